// Table definers of the output set-up: the columns each table gets in the
// situations that change its layout, and the rows of the NObs table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/frame/assessment_requests.h"
#include "module/frame/context.h"
#include "module/frame/output_call.h"
#include "module/report/report.h"
#include "tests/report/report_fixture.h"
#include "module/report/report_fields.h"

namespace {

using namespace report_test;

// Runs the table definers on a fixture context and reads back the names, widths and rows of the
// emitted blocks. NObs is printed by its own routine; the other tables are defined and then pushed
// out empty through show, because the checks read columns from an emitted block. One test emits
// the same table name several times, so table_named keeps the last match, while find_block from
// the fixture returns the first by default.
const host::output::Block* table_named(const std::string& name) {
  const host::output::Block* found = nullptr;
  for (const auto& b : host::output::emitted_blocks())
    if (b.name == name) found = &b;
  return found;
}

std::vector<std::string> column_names(const host::output::Block& b) {
  std::vector<std::string> names;
  for (const auto& c : b.columns) names.push_back(c.name);
  return names;
}

// Emits one empty output of a defined table so that its columns can be read.
void show(ProcedureContext* c, OutputObject* table) {
  // Slot 0 goes in null and is read after the start message as the output to finish, so the two
  // messages must keep this order.
  OutputAttribute it[3];
  item_object(&it[0], 0, nullptr);
  item_object(&it[1], 0, table);
  item_host_string(&it[2], ATTR_TEMPLATE, host_make_string("Vrel.Pelkanor.Test", -1));
  send_object_message(c->root_output, MSG_START_OUTPUT, 3, it);
  OutputAttribute fin[1];
  item_object(&fin[0], 0, it[0].value.object);
  send_object_message(c->root_output, MSG_FINISH_OUTPUT, 1, fin);
}

TEST(NObs, RowsFollowTheCountsThatApply) {
  struct Case {
    bool freq, weighted, normalize;
    std::vector<std::string> labels;
  };
  const std::vector<Case> cases = {
      {false, false, false, {"Number of Observations Read", "Number of Observations Used"}},
      {true, true, true,
       {"Number of Observations Read", "Number of Observations Used", "Sum of Frequencies Read",
        "Sum of Frequencies Used", "Sum of Weights Read", "Sum of Weights Used", "Normalized Sum of Weights Used"}},
  };
  for (const Case& k : cases) {
    BirthWeight bw;
    ProcedureContext* c = bw.c();
    // A non-zero name length stands for a FREQ variable. The loop below sets the counts to 101
    // through 107, all different, so that a row filled from the wrong element shows.
    c->freq_name_length = k.freq ? 4 : 0;
    double* row = c->chisq_row->element;
    for (int i = 1; i <= 7; ++i) row[i] = 100 + i;
    print_nobs_table(c, k.weighted, k.normalize);
    const auto* t = find_block("Vrel.Pelkanor.NObs");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->rows.size(), k.labels.size());
    size_t longest = 0;
    for (size_t i = 0; i < k.labels.size(); ++i) {
      EXPECT_EQ(text(*t, i, "Label"), k.labels[i]);
      longest = std::max(longest, k.labels[i].size());
    }
    EXPECT_EQ(number(*t, 0, "N"), 101);
    EXPECT_EQ(number(*t, 1, "N"), 102);
    if (k.freq) {
      EXPECT_EQ(number(*t, 2, "N"), 103);
    }
    // The label column is as wide as the longest label in use: 27 characters in the first case, 30
    // with the normalized weights row.
    EXPECT_EQ(t->columns[0].width, static_cast<int32_t>(longest));
    // Counts are reset after the table.
    EXPECT_EQ(row[1], 0);
    // The frequency columns exist even without a FREQ variable.
    EXPECT_NE(column_index(*t, "SumFreqsUsed"), -1);
    EXPECT_EQ(column_index(*t, "SumWeightsRead") != -1, k.weighted);
  }
}

TEST(Definitions, ClassLevelInfoHasOneDesignColumnPerCodedLevel) {
  for (int32_t coding : {0, 1}) {
    BirthWeight bw;
    ProcedureContext* c = bw.c();
    uint8_t mask[1] = {1};
    c->used_variable_mask = mask;
    c->coding = coding;
    // step_pool only borrows by_pool for the definer. It goes back to null at the end of the pass,
    // before the fixture is destroyed, so that two fields do not name one pool by then.
    c->step_pool = c->by_pool;
    define_class_level_info_table(c);
    show(c, c->report->class_level_info_table);
    const auto* t = table_named("ClassLevelInfo");
    ASSERT_NE(t, nullptr);
    std::vector<std::string> expected = {"Class", "control_var", "Value", "X1", "X2"};
    // Race has three levels: coding 0 gives two design columns, coding 1 gives three.
    if (coding == 1) expected.push_back("X3");
    EXPECT_EQ(column_names(*t), expected);
    EXPECT_EQ(t->columns[0].width, 4);  // "race"
    EXPECT_EQ(t->columns[2].width, 5);  // "white", "black", "other"
    c->step_pool = nullptr;
  }
}

TEST(Definitions, LayoutsThatDependOnTheRequest) {
  BirthWeight bw;
  ProcedureContext* c = bw.c();
  double* row = c->chisq_row->element;
  // Every observation its own profile: no ratio column; aggregated: shown.
  ScaleRecord scale{};
  scale.aggregation = 1;
  // The context holds the address of a local record, so the later change to scale.aggregation
  // reaches the definer without setting the pointer again. The pointer is cleared once this table
  // is done.
  c->scale = &scale;
  c->scale_given = 1;
  show(c, define_goodness_of_fit_table(c, row));
  EXPECT_EQ(column_index(*table_named("GoodnessOfFit"), "ChiSqDivDF"), -1);
  scale.aggregation = 0;
  show(c, define_goodness_of_fit_table(c, row));
  EXPECT_NE(column_index(*table_named("GoodnessOfFit"), "ChiSqDivDF"), -1);
  EXPECT_GE(table_named("GoodnessOfFit")->columns[0].width, 8);
  c->scale = nullptr;

  c->selection = 1;
  define_model_building_summary_table(c);
  show(c, c->report->model_building_summary_table);
  EXPECT_EQ(column_names(*table_named("ModelBuildingSummary")),
            (std::vector<std::string>{"Step", "EffectEntered", "DF", "NumberInModel", "ScoreChiSq", "ProbChiSq"}));
  // Selection 3 adds EffectRemoved and WaldChiSq to the columns seen under selection 1. The
  // definer has to run again, since it chooses the columns from the selection code.
  c->selection = 3;
  define_model_building_summary_table(c);
  show(c, c->report->model_building_summary_table);
  EXPECT_EQ(column_names(*table_named("ModelBuildingSummary")),
            (std::vector<std::string>{"Step", "EffectEntered", "EffectRemoved", "DF", "NumberInModel", "ScoreChiSq",
                                      "WaldChiSq", "ProbChiSq"}));

  define_test_stmts_table(c, 1, 8);
  show(c, c->report->test_stmts_table);
  EXPECT_EQ(column_index(*table_named("TestStmts"), "Label"), -1);

  // With noint set, the baseline column is WithoutCovariates. The flag stays set in the context,
  // so this check comes last.
  c->noint = 1;
  define_fit_statistics_table(c, 0);
  show(c, c->report->fit_statistics_table);
  EXPECT_EQ(column_names(*table_named("FitStatistics")),
            (std::vector<std::string>{"RowId", "Criterion", "WithoutCovariates", "WithCovariates"}));
}

}  // namespace
