// End-to-end tests of the classification table (CTABLE): vrel runs
// ctable.vrel on the example data sets and the table is compared with
// tests/reference/classification_reference.R (classification_reference.out):
// counts of the one-step cross-validated probabilities of the glm fit at
// each cutpoint and the percentages derived from them, with and without
// PEVENT=.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_json::Value;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::column;
using qor_programs::text;

struct Row {
  double cut, correct_events, correct_nonevents, incorrect_events, incorrect_nonevents;
  double correct, sensitivity, specificity, false_positive, false_negative;  // NAN: missing
};

void expect_row(const Value& t, size_t r, const Row& e, const std::string& what) {
  auto near = [&](const char* column, double expected) {
    const double actual = number(t, r, column);
    if (std::isnan(expected)) EXPECT_TRUE(std::isnan(actual)) << what << " " << column;
    else EXPECT_NEAR(actual, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << what << " " << column;
  };
  near("ProbLevel", e.cut);
  near("CorrectEvents", e.correct_events);
  near("CorrectNonevents", e.correct_nonevents);
  near("IncorrectEvents", e.incorrect_events);
  near("IncorrectNonevents", e.incorrect_nonevents);
  near("Correct", e.correct);
  near("Sensitivity", e.sensitivity);
  near("Specificity", e.specificity);
  near("FalsePositive", e.false_positive);
  near("FalseNegative", e.false_negative);
  near("PPV", std::isnan(e.false_positive) ? NAN : 100 - e.false_positive);
  near("NPV", std::isnan(e.false_negative) ? NAN : 100 - e.false_negative);
}

class ClassificationProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { report = new Report(qor_programs::run_program("tests/assessment/ctable.vrel", "examples")); }
  static void TearDownTestSuite() { delete report; }
  static Report* report;
};
Report* ClassificationProgram::report = nullptr;

TEST_F(ClassificationProgram, GridOfCutpointsOverTheCrossValidatedProbabilities) {
  const Report& r = *report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto tables = r.tables("Classification");
  ASSERT_EQ(tables.size(), 3u);
  const Value& t = *tables[0];
  // "## birthwt grid 35 cutpoints": rows 1, 12 and 35.
  ASSERT_EQ(t["rows"].size(), 35u);
  EXPECT_EQ(column(t, "ProbEvent"), -1) << "no PEVENT= column without PEVENT=";
  expect_row(t, 0, {0.28, 130, 0, 59, 0, 68.7830687831, 100, 0, 31.2169312169, NAN}, "row 1");
  expect_row(t, 11, {0.5, 121, 9, 50, 9, 68.7830687831, 93.0769230769, 15.2542372881, 29.2397660819, 50}, "row 12");
  expect_row(t, 34, {0.96, 0, 59, 0, 130, 31.2169312169, 0, 100, NAN, 68.7830687831}, "row 35");
}

TEST_F(ClassificationProgram, PprobCutpointsUnderEachPrior) {
  const Report& r = *report;
  const auto tables = r.tables("Classification");
  ASSERT_EQ(tables.size(), 3u);
  const Value& t = *tables[1];
  ASSERT_EQ(t["rows"].size(), 6u);
  // "## birthwt pprob pevent 0.5" and "... 0.2".
  const Row rows[6] = {
      {0.3, 129, 0, 59, 1, 49.6153846154, 99.2307692308, 0, 50.1930501931, 100},
      {0.5, 121, 9, 50, 9, 54.1655801825, 93.0769230769, 15.2542372881, 47.6574528924, 31.2169312169},
      {0.7, 60, 45, 14, 70, 61.2125162973, 46.1538461538, 76.2711864407, 33.9552238806, 41.3827655311},
      {0.3, 129, 0, 59, 1, 19.8461538462, 99.2307692308, 0, 80.1232665639, 100},
      {0.5, 121, 9, 50, 9, 30.8187744459, 93.0769230769, 15.2542372881, 78.4574066809, 10.1899827288},
      {0.7, 60, 45, 14, 70, 70.2477183833, 46.1538461538, 76.2711864407, 67.2828096118, 15.0018162005}};
  for (size_t i = 0; i < 6; ++i) {
    expect_row(t, i, rows[i], "row " + std::to_string(i + 1));
    EXPECT_EQ(number(t, i, "ProbEvent"), i < 3 ? 0.5 : 0.2);
    EXPECT_EQ(text(t, i, "control_var"), i == 3 ? "1" : "0");
  }
  // "## beetles pprob 0.5": events and nonevents of every dose group.
  const Value& b = *tables[2];
  ASSERT_EQ(b["rows"].size(), 1u);
  expect_row(b, 0, {0.5, 254, 144, 46, 37, 82.7442827443, 87.2852233677, 75.7894736842, 15.3333333333, 20.4419889503},
             "beetles");
}

// A cumulative model cannot serve CTABLE, INFLUENCE or IPLOTS: one warning
// lists them (no format directive left in it), and CTABLE alone is listed
// by itself.
TEST(ClassificationTable, RequestsOfSeveralLevelsAreListedOnce) {
  const qor_programs::Report r = qor_programs::run_program("tests/assessment/ctable_levels.vrel", "examples");
  std::vector<std::string> lines;
  for (size_t i = 0; i < r.json["log"].size(); ++i)
    if (r.json["log"][i]["number"].number == 258) lines.push_back(r.json["log"][i]["text"].text);
  ASSERT_EQ(lines.size(), 2u) << r.log;
  EXPECT_EQ(lines[0], "These requests need a binary response and are ignored: CTABLE INFLUENCE IPLOTS.");
  EXPECT_EQ(lines[1], "These requests need a binary response and are ignored: CTABLE.");
}

}  // namespace
