// The "VarianceEstimation" summary for every variance method: the entries of
// a method record, in their order, as the host's output system receives
// them from print_survey_design_summary (selector 4).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/output/output.h"
#include "host/output/report.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "platform/dataset.h"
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

// GoogleTest finds this operator by argument-dependent lookup and prints mismatching entries with
// it, so a failed comparison shows labels and values in place of raw bytes.
std::ostream& operator<<(std::ostream& out, const Entry& e) { return out << e.label << " = " << e.value; }

// Holds a survey state wired to a fresh context and output manager for each test. A test fills in
// the state's fields and calls summary(), which runs the printing code and returns what it
// emitted, or drives the output calls itself.
class VarianceSummary : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::output::reset_run();
    host::output::set_listing_enabled(false);
    host::output::begin_step("PELKANOR");
    context_ = make_test_context();
    context_->root_output = qor_test::create_output_manager(area_);
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a null
    // manager.
    ASSERT_NE(context_->root_output, nullptr);
    // The state borrows the context, while context_ keeps ownership and frees it when the fixture
    // is destroyed.
    state_.context = context_.get();
  }
  void TearDown() override { host::output::reset_run(); }

  std::vector<Entry> summary() {
    // Remembering the block count lets one test call this repeatedly: the loop starts at the first
    // block emitted by this call and never sees those of earlier calls.
    const size_t before = host::output::emitted_blocks().size();
    // This has to be an EXPECT: GoogleTest's ASSERT macros need a function returning void.
    EXPECT_EQ(print_survey_design_summary(&state_, 4), 0);
    std::vector<Entry> out;
    const auto& blocks = host::output::emitted_blocks();
    for (size_t i = before; i < blocks.size(); ++i) {
      const Block& b = blocks[i];
      if (b.name != "VarianceEstimation") continue;
      for (const auto& e : b.entries) {
        std::string value = e.values.empty() ? "" : e.values[0].as_text();
        // A negative width marks an entry without display width, such as the method's text, and
        // adds no suffix. A count of 80 with width 10 and 0 decimals becomes "80 [10/0]".
        if (e.width >= 0) value += " [" + std::to_string(e.width) + "/" + std::to_string(e.decimals) + "]";
        out.push_back({e.label, value});
      }
    }
    return out;
  }

  // The output manager is built inside this buffer, so it has to live as long as the context that
  // points to the manager. The helper asks for 64 bytes aligned to 8.
  alignas(8) unsigned char area_[256] = {};
  TestContextPtr context_;
  SurveyState state_{};
};

TEST_F(VarianceSummary, ReplicationMethodsShowTheirRecord) {
  struct Case {
    const char* what;
    SurveyVarianceMethod method;
    // Taken off the replicate count to give the number used: in the method 5 case, 60 - 4 = 56.
    int32_t subtracted;
    // Compared as a whole vector, so a missing, extra or reordered entry fails the case.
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
    // Set for all the cases although only the method 5 one expects it, so the others also check
    // that this text stays out of their summaries. The length below is that of "WORK.REP", 8
    // characters.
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
  // The list is complete, which is what proves that the variance adjustment set above adds no
  // entry.
  const std::vector<Entry> want = {{"Method", "Jackknife"},
                                   {"Number of Replicates", "30 [10/0]"},
                                   {"Missing Levels", "Treated as Levels"},
                                   {"Missing Values", "NOMCAR"}};
  EXPECT_EQ(summary(), want);
}

// The domain columns of a table: a character variable is a text column of
// its length labelled with its label; a formatted number shows with its
// format's width and decimals, an unformatted one at its display width
// unformatted (decimals 99); a number without a label is labelled with its
// name. Every row shows the current domain's values.
TEST_F(VarianceSummary, DomainColumnsDescribeEachDomainVariable) {
  auto descriptor = [](const char* name, uint8_t type, int32_t length, const char* label) {
    VariableDescriptor d{};
    std::snprintf(d.name_text, sizeof d.name_text, "%s", name);
    d.name = d.name_text;
    d.name_length = static_cast<int16_t>(std::strlen(name));
    std::snprintf(d.label_text, sizeof d.label_text, "%s", label);
    d.label = d.label_text;
    d.label_length = static_cast<int16_t>(std::strlen(label));
    d.type = type;
    d.length = length;
    // The year column, having no format, is expected to show this 12 as its width. The share
    // column has 12 here too, but its format's width of 6 takes precedence.
    d.formatted_width = type == kVarNumeric ? 12 : length;
    return d;
  };
  VariableDescriptor region = descriptor("region", kVarCharacter, 7, "Sales region");
  VariableDescriptor share = descriptor("share", kVarNumeric, 8, "Market share");
  share.has_format = 1;
  share.format_width = 6;
  share.format_decimals = 2;
  VariableDescriptor year = descriptor("year", kVarNumeric, 8, "");
  SurveyVariable vars[3] = {};
  // This order fixes the order of the columns and matches the positions in the value array: 0.125
  // belongs to share at index 1 and 2024 to year at index 2.
  const VariableDescriptor* infos[3] = {&region, &share, &year};
  for (int i = 0; i < 3; ++i) {
    vars[i].character = infos[i]->type == kVarCharacter;
    vars[i].length = infos[i]->length;
    vars[i].name = infos[i]->name;
    vars[i].name_length = infos[i]->name_length;
    vars[i].descriptor = infos[i];
  }
  double values[3] = {0, 0.125, 2024};
  // Room for 256 characters per variable, filled with blanks and not null bytes, so "north" is
  // followed by padding. Only the first variable is a character one, and its text sits at the
  // start.
  char texts[3 * 256];
  std::memset(texts, ' ', sizeof texts);
  std::memcpy(texts, "north", 5);
  SurveyDomain domain{};
  domain.variable_count = 3;
  domain.variables = vars;
  domain.values = values;
  domain.texts = texts;
  state_.current_domain = &domain;

  OutputObject* manager = context_->root_output;
  OutputObject* table = create_named_object(manager, "data", "Domains", host_make_string("Domains", -1));
  ASSERT_NE(table, nullptr);
  EXPECT_GE(add_domain_columns(&state_, table), 0);
  EXPECT_EQ(state_.error_code, 0);
  // The columns must be complete before output starts, and rows come after that.
  send_object_message(table, MSG_END_COLUMNS, 0, nullptr);
  OutputObject* handle = start_table_output(manager, table, "Vrel.Pelkanor.Domains");
  // The row message carries no attributes, so the values checked below have to come from the
  // current domain through the columns added earlier.
  send_object_message(table, MSG_ADD_ROW, 0, nullptr);
  end_rows_and_finish(manager, table, handle);

  const Block* b = nullptr;
  // No early exit: if several blocks had this name, the last one emitted would be checked.
  for (const Block& x : host::output::emitted_blocks())
    if (x.name == "Domains") b = &x;
  ASSERT_NE(b, nullptr);
  // Fatal on purpose, since the loop below indexes three columns without checking again.
  ASSERT_EQ(b->columns.size(), 3u);
  struct Want {
    const char* name;
    const char* label;
    // The text column expects -1 decimals, meaning none apply, while 99 is what an unformatted
    // number carries.
    int32_t type, width, decimals;
  } want[] = {{"region", "Sales region", COLUMN_TEXT, 7, -1},
              {"share", "Market share", COLUMN_NUMBER, 6, 2},
              {"year", "year", COLUMN_NUMBER, 12, 99}};
  for (size_t i = 0; i < 3; ++i) {
    const auto& c = b->columns[i];
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(c.name, want[i].name);
    EXPECT_EQ(c.label, want[i].label);
    EXPECT_EQ(c.type, want[i].type);
    EXPECT_EQ(c.width, want[i].width);
    EXPECT_EQ(c.decimals, want[i].decimals);
    EXPECT_EQ(c.role, "DomainVar");
  }
  ASSERT_EQ(b->rows.size(), 1u);
  // The column is 7 wide and its text may carry trailing blanks, so the comparison stops after the
  // five letters of "north".
  EXPECT_EQ(b->rows[0][0].text.substr(0, 5), "north");
  // Exact comparison works because 0.125 and 2024 are both exactly representable as doubles.
  EXPECT_EQ(b->rows[0][1].as_number(), 0.125);
  EXPECT_EQ(b->rows[0][2].as_number(), 2024);
  // The domain is a local of this test while the state belongs to the fixture and outlives it, so
  // the pointer is cleared before the domain goes out of scope.
  state_.current_domain = nullptr;
}

}  // namespace
