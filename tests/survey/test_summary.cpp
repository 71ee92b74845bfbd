// The "VarianceEstimation" summary for every variance method: the entries of
// a method record, in their order, as the host's output system receives
// them from print_survey_design_summary (selector 4).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/output/output.h"
#include "host/output/report.h"
#include "module/frame/context.h"
#include "module/survey/survey.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_context.h"

namespace {

using host::output::Block;

// One entry: its label and its value as text (numbers with their display
// width and decimals).
struct Entry {
  std::string label, value;
  bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Entry& e) { return out << e.label << " = " << e.value; }

class VarianceSummary : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::output::reset_run();
    host::output::set_listing_enabled(false);
    host::output::begin_step("PELKANOR");
    context_ = make_test_context();
    context_->root_output = qor_test::create_output_manager(area_);
    ASSERT_NE(context_->root_output, nullptr);
    state_.context = context_.get();
  }
  void TearDown() override { host::output::reset_run(); }

  std::vector<Entry> summary() {
    const size_t before = host::output::emitted_blocks().size();
    EXPECT_EQ(print_survey_design_summary(&state_, 4), 0);
    std::vector<Entry> out;
    const auto& blocks = host::output::emitted_blocks();
    for (size_t i = before; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      if (b.name != "VarianceEstimation") continue;
      for (const auto& e : b.entries) {
        std::string value = e.values.empty() ? "" : e.values[0].as_text();
        if (e.width >= 0) value += " [" + std::to_string(e.width) + "/" + std::to_string(e.decimals) + "]";
        out.push_back({e.label, value});
      }
    }
    return out;
  }

  alignas(8) unsigned char area_[256] = {};
  TestContextPtr context_;
  SurveyState state_{};
};

TEST_F(VarianceSummary, ReplicationMethodsShowTheirRecord) {
  struct Case {
    const char* what;
    SurveyVarianceMethod method;
    int32_t subtracted;
    std::vector<Entry> want;
  };
  static const char kFay[] = "repwts";
  const Case cases[] = {
      {"balanced repeated replication, counts only",
       {2, 0, 80, 0, 0, nullptr, 0, 0, 0, 0, 0},
       0,
       {{"Method", "Balanced Repeated Replication"}, {"Number of Replicates", "80 [10/0]"}}},
      {"method 5: its count, the fixed two texts and the state's text, replicates used",
       {5, 15, 60, 0, 0, nullptr, 0, 0, 1, 1, 0},
       4,
       {{"Method", "Taylor Series"},
        {"Number of Strata", "15 [10/0]"},
        {"Replicate Weights", "From the Data Set"},
        {"Replicate Weights Data Set", "WORK.REP"},
        {"Number of Replicates", "60 [10/0]"},
        {"Number of Replicates Used", "56 [10/0]"}}},
      {"jackknife with its text and double",
       {6, 0, 40, 1, 6, kFay, 1, 0.5, 0, 0, 0},
       0,
       {{"Method", "Jackknife"},
        {"Number of Replicates", "40 [10/0]"},
        {"Replicate Weights", "repwts"},
        {"Fay Coefficient", "0.5 [10/99]"}}},
      {"another method text",
       {6, 0, 12, 0, 0, nullptr, 0, 0, 0, 0, 1},
       0,
       {{"Method", "Replication with Supplied Weights"}, {"Number of Replicates", "12 [10/0]"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_.variance_method = &c.method;
    state_.subtracted_count = c.subtracted;
    state_.method_text = "WORK.REP";
    state_.method_text_length = 8;
    EXPECT_EQ(summary(), c.want);
  }
}

TEST_F(VarianceSummary, MissingLevelsAndNomcarFollowTheMethodEntries) {
  const SurveyVarianceMethod jackknife{6, 0, 30, 0, 0, nullptr, 0, 0, 0, 0, 0};
  state_.variance_method = &jackknife;
  state_.keep_missing = 1;
  state_.use_alt_obs_count = 1;
  state_.variance_adjustment = 2;  // a Taylor-series setting: not shown
  const std::vector<Entry> want = {{"Method", "Jackknife"},
                                   {"Number of Replicates", "30 [10/0]"},
                                   {"Missing Levels", "Treated as Levels"},
                                   {"Missing Values", "NOMCAR"}};
  EXPECT_EQ(summary(), want);
}

}  // namespace
