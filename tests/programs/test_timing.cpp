// The Timing table of PERFORMANCE DETAILS through the runner: which phases
// each kind of analysis reports, under their own labels. The seconds
// themselves are not checked, only that they are times and shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::Report;

TEST(TimingTable, EachAnalysisReportsItsPhases) {
  const Report r = qor_programs::run_program("tests/programs/timing.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto tables = r.tables("Timing");
  ASSERT_EQ(tables.size(), 4u) << r.listing;
  const struct {
    const char* analysis;
    std::vector<std::string> present;  // rows that must be there, in this order
    std::vector<std::string> absent;
  } kCases[] = {
      {"ordinary fit", {"Model Building"}, {"Data Preparation", "Collinearity Check", "Exact Distributions"}},
      {"conditional fit", {"Data Preparation", "Collinearity Check", "Model Building"}, {"Exact Distributions"}},
      {"exact analysis",
       {"Data Preparation", "Model Building", "Exact Distributions", "Exact Tests", "Exact Parameter Estimates"},
       {"Monte Carlo Sampling", "Markov Chain Sampling"}},
      {"Markov chain exact analysis", {"Markov Chain Sampling"}, {"Model Building", "Exact Distributions"}},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const auto& k = kCases[i];
    SCOPED_TRACE(k.analysis);
    const qor_json::Value& t = *tables[i];
    EXPECT_EQ(t["label"].text, "Timing Breakdown (in seconds)");
    std::vector<std::string> labels;
    for (const auto& row : t["rows"].items) {
      labels.push_back(row[0].text);
      EXPECT_EQ(row[0].text.find("372/"), std::string::npos) << "a label without its text";
      EXPECT_GT(row[1].number, 0) << row[0].text;
      EXPECT_GT(row[2].number, 0) << row[0].text;
      EXPECT_LE(row[2].number, 1) << row[0].text;
    }
    auto at = labels.begin();
    for (const std::string& label : k.present) {
      at = std::find(at, labels.end(), label);
      EXPECT_NE(at, labels.end()) << label << " missing or out of order";
    }
    for (const std::string& label : k.absent)
      EXPECT_EQ(std::find(labels.begin(), labels.end(), label), labels.end()) << label;
  }
}

}  // namespace
