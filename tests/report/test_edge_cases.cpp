// Result tables in the cases a statistician checks by eye: a duplicated
// column (dependency note, equation, singular parameter), an exponential
// that would overflow, NOFIT, the driver's refusal of unbuilt requests, and
// the listing of the standard tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "host/output/output.h"
#include "module/analysis/analysis.h"
#include "module/frame/context.h"
#include "module/model/parameter_names.h"
#include "module/model/design_records.h"
#include "module/report/report.h"
#include "tests/report/report_fixture.h"
#include "module/report/report_fields.h"

namespace {

using namespace report_test;

// Takes the fixture's model through the fit and the printing, then checks the emitted blocks and
// the log. Some tests call the harness's fit and pass the context's covariance to
// print_fit_results, which lets them alter estimates or the specification in between; the Driver
// tests call build_models, which does both steps. Options such as nofit or pcorr are set on the
// context before the step that reads them. By default find_block returns the first block of a
// template, so after two printings it reads the earlier one.
TEST(Dependencies, DuplicatedColumnGivesNoteEquationAndSingularRow) {
  BirthWeight bw(true);
  ProcedureContext* c = bw.c();
  c->expb = 1;
  ASSERT_EQ(bw.harness->fit(), 0);
  // Values an earlier fit left for the duplicate must not survive as its
  // Wald statistics.
  print_fit_results(c, c->covariance, 0);
  // Slot 6 is the duplicate: the intercept is 0, age 1, lwt 2, the two race columns 3 and 4, smoke
  // 5. The planted 123 must be replaced by a missing value in the second printing.
  c->report->wald_chisq[6] = 123;
  print_fit_results(c, c->covariance, 0);
  EXPECT_TRUE(std::isnan(c->report->wald_chisq[6]));
  bool note = false;
  const host::output::Block* equation = nullptr;
  for (const auto& b : host::output::emitted_blocks()) {
    if (b.kind == host::output::Block::kNote && b.text.find("linear combination") != std::string::npos) note = true;
    if (b.kind == host::output::Block::kEquation) equation = &b;
  }
  EXPECT_TRUE(note);
  ASSERT_NE(equation, nullptr);
  ASSERT_EQ(equation->equations.size(), 1u);  // the last of the two printings
  EXPECT_EQ(equation->equations[0].left.name, "lwt2");
  // The column is an exact copy, so the equation is lwt2 = 1 * lwt, with no intercept or other
  // term on the right.
  ASSERT_EQ(equation->equations[0].right.size(), 1u);
  EXPECT_EQ(equation->equations[0].right[0].name, "lwt");
  EXPECT_NEAR(equation->equations[0].right[0].coefficient, 1.0, 1e-9);
  std::string listing;
  for (const auto& b : host::output::emitted_blocks()) listing += host::output::render_listing(b, 100);
  // The listing is written out only on request through the environment; no check depends on it.
  if (std::getenv("QOR_DUMP_LISTING")) std::fputs(listing.c_str(), stdout);
  const auto* pe = find_block("Vrel.Pelkanor.ParameterEstimates");
  ASSERT_NE(pe, nullptr);
  // Intercept plus six slopes: the dependent column keeps its row, with DF 0, estimate 0 and a
  // missing standard error.
  ASSERT_EQ(pe->rows.size(), 7u);
  EXPECT_EQ(text(*pe, 6, "Variable"), "lwt2");
  EXPECT_EQ(number(*pe, 6, "DF"), 0);
  EXPECT_EQ(number(*pe, 6, "Estimate"), 0);
  EXPECT_TRUE(std::isnan(number(*pe, 6, "StdErr")));
  // The other estimates are those of the model without the duplicate.
  EXPECT_REL(number(*pe, 2, "Estimate"), 0.0125256640164);
  // The global Wald test counts the estimable slopes only.
  const auto* gt = find_block("Vrel.Pelkanor.GlobalTests");
  ASSERT_NE(gt, nullptr);
  // Row 2 is the Wald test. Of the six slopes one is dependent, which leaves 5 degrees of freedom.
  EXPECT_EQ(number(*gt, 2, "DF"), 5);
  EXPECT_REL(number(*gt, 2, "ChiSq"), 16.4985957418);
}

TEST(Exponentials, EstimateAbove709ShowsI) {
  BirthWeight bw;
  ProcedureContext* c = bw.c();
  c->expb = 1;
  ASSERT_EQ(bw.harness->fit(), 0);
  // Set after the fit, which would otherwise overwrite it. A double holds exp(x) up to about x =
  // 709.78, so exp(710) would overflow.
  c->estimates[1] = 710.0;  // age
  print_fit_results(c, c->covariance, 0);
  const auto* pe = find_block("Vrel.Pelkanor.ParameterEstimates");
  ASSERT_NE(pe, nullptr);
  const int col = column_index(*pe, "ExpEst");
  // The cell holds a special missing value, so the test looks at the class coded in the stored
  // number, not at its size. Age is row 1 here, after the intercept, but row 0 in the odds ratio
  // table, which has no intercept row.
  EXPECT_EQ(host::output::missing_class(pe->rows[1][static_cast<size_t>(col)].number), 'I');
  const auto* orr = find_block("Vrel.Pelkanor.OddsRatios");
  ASSERT_NE(orr, nullptr);
  const int oc = column_index(*orr, "OddsRatioEst");
  EXPECT_EQ(host::output::missing_class(orr->rows[0][static_cast<size_t>(oc)].number), 'I');
}

TEST(Nofit, OnlyTheGlobalScoreTableIsPrinted) {
  BirthWeight bw;
  ProcedureContext* c = bw.c();
  c->nofit = 1;
  bw.harness->fit();
  print_fit_results(c, c->covariance, 0);
  const auto* gs = find_block("Vrel.Pelkanor.GlobalScore");
  ASSERT_NE(gs, nullptr);
  ASSERT_EQ(gs->rows.size(), 1u);
  EXPECT_REL(number(*gs, 0, "ChiSq"), 18.6377175836);
  // One degree of freedom for each slope: age, lwt, two race columns and smoke.
  EXPECT_EQ(number(*gs, 0, "DF"), 5);
  EXPECT_REL(number(*gs, 0, "ProbChiSq"), 0.00224474257874);
  EXPECT_EQ(find_block("Vrel.Pelkanor.ParameterEstimates"), nullptr);
  EXPECT_EQ(find_block("Vrel.Pelkanor.FitStatistics"), nullptr);
}

TEST(Driver, UnbuiltRequestsFailTheStepWithAnError) {
  struct Case {
    const char* what;
    void (*set)(ProcedureContext*);
  };
  const Case cases[] = {
      // The step stops before the data set is touched.
      {"OUTMODEL= with an intercept in a slopes list",
       [](ProcedureContext* c) {
         // Only a non-null address is needed to request the data set. The marker is no real
         // DataSetObject, so the request must be refused before anything reads through the
         // pointer.
         static char marker;
         c->outmodel_data_set = reinterpret_cast<DataSetObject*>(&marker);
         // This case sets both flags together: unequal slopes and an intercept among them.
         c->unequal_slopes = 1;
         c->intercepts_in_slopes = 1;
       }},
      {"OUTMODEL= of a continuation-ratio model",
       [](ProcedureContext* c) {
         static char marker;
         c->outmodel_data_set = reinterpret_cast<DataSetObject*>(&marker);
         c->model_code = 6;
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BirthWeight bw;
    // Without this, the message logged by the first case could satisfy the check in the second.
    host::log::clear_entries();
    ProcedureContext* c = bw.c();
    k.set(c);
    // The refusal leaves build_models as an exception and not as a return code, so the log and the
    // status are checked after it has been caught.
    EXPECT_THROW(build_models(c, 0), host::StepStop);
    EXPECT_TRUE(logged(372, 1902));
    EXPECT_GE(c->worst_status, 1012);
    EXPECT_EQ(find_block("Vrel.Pelkanor.ParameterEstimates"), nullptr);
  }
}

TEST(Driver, NonePathFitsAndPrintsTheStandardTables) {
  BirthWeight bw;
  ProcedureContext* c = bw.c();
  // No call to the harness's fit comes before this, because build_models runs the fit itself.
  EXPECT_EQ(build_models(c, 0), 0);
  EXPECT_EQ(c->report->model_building_failed, 0);
  for (const char* t : {"Vrel.Pelkanor.FitStatistics", "Vrel.Pelkanor.GlobalTests", "Vrel.Pelkanor.Type3Analysis",
                        "Vrel.Pelkanor.ParameterEstimates", "Vrel.Pelkanor.OddsRatios"})
    EXPECT_NE(find_block(t), nullptr) << t;
  const auto* pe = find_block("Vrel.Pelkanor.ParameterEstimates");
  // Row 3 is racewhite, after the intercept, age and lwt.
  EXPECT_REL(number(*pe, 3, "Estimate"), 0.724978008785);
  // The group's fit work pool is released once its models are built.
  EXPECT_EQ(c->fit_pool, nullptr);
  EXPECT_EQ(c->covariance, nullptr);
  // A group the data pass did not analyse prints nothing.
  const size_t before = host::output::emitted_blocks().size();
  // The return value 1 marks the skipped group, in contrast to 0 for the group built above. The
  // block count is taken first because the earlier tables are still in the list.
  EXPECT_EQ(build_models(c, -2), 1);
  EXPECT_EQ(host::output::emitted_blocks().size(), before);
}

TEST(Listing, StandardTablesReadAsExpected) {
  BirthWeight bw;
  ProcedureContext* c = bw.c();
  ASSERT_EQ(bw.harness->fit(), 0);
  print_fit_results(c, c->covariance, 0);
  std::string listing;
  // Rendering joins all blocks into one text, so the checks below find a heading wherever its
  // table stands.
  for (const auto& b : host::output::emitted_blocks()) listing += host::output::render_listing(b, 100) + "\n";
  EXPECT_NE(listing.find("Analysis of Maximum Likelihood Estimates"), std::string::npos);
  EXPECT_NE(listing.find("Testing Global Null Hypothesis"), std::string::npos);
  EXPECT_NE(listing.find("Type 3 Analysis of Effects"), std::string::npos);
  EXPECT_NE(listing.find("Odds Ratio Estimates"), std::string::npos);
  EXPECT_NE(listing.find("Pr > ChiSq"), std::string::npos);
  if (const char* dump = std::getenv("QOR_DUMP_LISTING")) (void)dump, std::fputs(listing.c_str(), stdout);
}

}  // namespace

namespace {

TEST(Type3, ClassInteractionsSwitchToTheJointTestsForm) {
  BirthWeight bw;
  ProcedureContext* c = bw.c();
  ASSERT_EQ(bw.harness->fit(), 0);
  // Make the race block a CLASS-by-continuous block.
  static int32_t lwt[1] = {1};
  DesignFunction& fn = c->design->spec->functions[2];
  fn.continuous_count = 1;
  fn.continuous = lwt;
  fn.name = const_cast<char*>("race*lwt");
  // The fixture defined this table while function 2 was still plain race. The form is chosen when
  // the table is defined, so it has to be defined again after the change.
  define_effect_test_table(c, 0, &c->report->model_anova_table);
  host::log::clear_entries();
  print_fit_results(c, c->covariance, 0);
  // Printed twice on purpose: the count below shows that note 1218 is logged once, not once per
  // printing.
  print_fit_results(c, c->covariance, 0);
  const auto* t = find_block("Vrel.Pelkanor.ModelANOVA");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->label, "Joint Tests");
  ASSERT_EQ(t->footnotes.size(), 1u);
  EXPECT_NE(t->footnotes[0].find("Joint tests"), std::string::npos);
  EXPECT_EQ(text(*t, 2, "Effect"), "race*lwt");
  // The fit ran before the block was relabelled, so this is the Wald statistic of the two race
  // columns as fitted.
  EXPECT_REL(number(*t, 2, "WaldChiSq"), 7.84258198042);
  int logged_1218 = 0;
  for (const auto& e : host::log::entries()) logged_1218 += e.catalogue == 372 && e.number == 1218;
  EXPECT_EQ(logged_1218, 1);
  // The interaction forms no odds ratios, and neither does lwt, which it
  // contains.
  const auto* orr = find_block("Vrel.Pelkanor.OddsRatios");
  ASSERT_NE(orr, nullptr);
  // Four effects are in the model, but only age and smoke are left to form ratios.
  ASSERT_EQ(orr->rows.size(), 2u);
  EXPECT_EQ(text(*orr, 0, "Effect"), "age");
  EXPECT_EQ(text(*orr, 1, "Effect"), "smoke");
}

TEST(Driver, NofitPathPrintsTheGlobalScoreTest) {
  BirthWeight bw;
  ProcedureContext* c = bw.c();
  c->nofit = 1;
  c->selection = 1;  // selection is not run under NOFIT
  // Returns 0 as on the ordinary path, although only the score test is printed and no estimates
  // follow.
  EXPECT_EQ(build_models(c, 0), 0);
  const auto* gs = find_block("Vrel.Pelkanor.GlobalScore");
  ASSERT_NE(gs, nullptr);
  EXPECT_REL(number(*gs, 0, "ChiSq"), 18.6377175836);
  EXPECT_EQ(find_block("Vrel.Pelkanor.ParameterEstimates"), nullptr);
}

}  // namespace

namespace {

TEST(Estimates, ParameterLabelsAndPartialCorrelations) {
  BirthWeight bw;
  ProcedureContext* c = bw.c();
  c->parmlabel = 1;
  c->pcorr = 1;
  // The label records point into these texts and the context points at the records, so both arrays
  // are static.
  static char texts[6][16] = {"Intercept", "Age (years)", "Weight (lb)", "race white", "race black", "Smokes"};
  static ParameterText labels[6];
  for (int i = 0; i < 6; ++i) labels[i] = ParameterText{static_cast<int64_t>(std::strlen(texts[i])), texts[i]};
  c->parameter_labels = labels;
  // Must match the texts above: "Age (years)" and "Weight (lb)" have 11 characters each.
  c->longest_parameter_label = 11;
  ASSERT_EQ(bw.harness->fit(), 0);
  print_fit_results(c, c->covariance, 0);
  const auto* pe = find_block("Vrel.Pelkanor.ParameterEstimates");
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(text(*pe, 1, "Label"), "Age (years)");
  EXPECT_EQ(text(*pe, 5, "Label"), "Smokes");
  // Partial correlation: 0 for a chi-square of 2 or less, else
  // sign(b) sqrt((chi-square - 2) / (-2 log L of the intercept-only model)).
  EXPECT_EQ(number(*pe, 1, "PartialCorr"), 0.0);
  // For smoke, (7.6997 - 2) / 234.672 is about 0.0243, whose root is about 0.156; the sign is
  // negative because the estimate is.
  EXPECT_REL(number(*pe, 5, "PartialCorr"), -std::sqrt((7.6997340873 - 2) / 234.671996193));
}

}  // namespace
