// Forward selection of models with several response functions: the entry
// score tests condition on the intercepts (generalized logit, adjacent-
// category logit, cumulative logit with unequal slopes) and every entry is
// refitted, so the final estimates are those of the plain fit of the
// entered effects. Expected values: tests/reference/selection_links_reference.R
// (score statistics from the numDeriv information of the log likelihood at
// the current fit, or the closed form; fits from VGAM::vglm), quoted as
// "## <tag>".
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/programs/selection_checks.h"

using namespace qor_programs;

namespace {

const Report& links_report() {
  static const Report r = run_program("tests/programs/selection_links.vrel", "tests/programs/data");
  return r;
}

struct Score {
  const char* effect;
  int df;
  double chisq;
};

// The first candidates' rows of the step's `index`-th entry table.
void expect_candidates(const Report& r, int step, size_t index, const std::vector<Score>& rows, double tol) {
  const auto tables = in_step(r, "EffectNotInModel", step);
  ASSERT_GT(tables.size(), index) << "step " << step;
  const qor_json::Value& t = *tables[index];
  ASSERT_GE(t["rows"].size(), rows.size()) << "step " << step;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string what = "step " + std::to_string(step) + " table " + std::to_string(index) + " " + rows[i].effect;
    EXPECT_EQ(text(t, i, "Effect"), rows[i].effect) << what;
    EXPECT_EQ(number(t, i, "DF"), rows[i].df) << what;
    expect_close(number(t, i, "ScoreChiSq"), rows[i].chisq, what, tol);
  }
}

// The final ParameterEstimates of a step against the plain fit.
void expect_final_estimates(const Report& r, int step, const std::vector<double>& estimates) {
  const auto tables = in_step(r, "ParameterEstimates", step);
  ASSERT_FALSE(tables.empty()) << "step " << step;
  const qor_json::Value& t = *tables.back();
  ASSERT_EQ(t["rows"].size(), estimates.size()) << "step " << step;
  for (size_t i = 0; i < estimates.size(); ++i) {
    EXPECT_EQ(number(t, i, "DF"), 1) << "step " << step << " row " << i;
    expect_close(number(t, i, "Estimate"), estimates[i], "step " + std::to_string(step) + " row " + std::to_string(i), 1e-5);
  }
}

}  // namespace

TEST(SelectionLinks, EntryScoreTestsConditionOnTheIntercepts) {
  const Report& r = links_report();
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // ## glogit step 0, closed form; ## glogit after lwt10 (numDeriv).
  expect_candidates(r, 0, 0, {{"lwt10", 2, 9.93537865989}, {"ui", 2, 7.89196485635}}, 1e-6);
  expect_candidates(r, 0, 1, {{"ui", 2, 5.76151401502}}, 1e-4);
  // ## binary glogit = logit step 0 (glm Rao).
  expect_candidates(r, 1, 0, {{"lwt10", 1, 5.43815732059}, {"ui", 1, 5.40076912387}, {"age", 1, 2.67370038536}},
                    1e-6);
  // ## alogit step 0; ## alogit after ui.
  expect_candidates(r, 2, 0, {{"ui", 1, 7.7115122613}, {"ht", 1, 3.00616220548}, {"smoke", 1, 6.43408547195}}, 1e-4);
  expect_candidates(r, 2, 1, {{"ht", 1, 4.37014361579}, {"smoke", 1, 5.84857503786}}, 1e-4);
  // ## cumulative, unequal slopes for smoke, step 0.
  expect_candidates(r, 3, 0, {{"lwt10", 1, 9.834852285}, {"ui", 1, 7.77980686311}, {"smoke", 2, 6.48865101059}},
                    1e-4);
}

TEST(SelectionLinks, EveryEntryIsRefitted) {
  const Report& r = links_report();
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // ## alogit full fit ui ht smoke: the entry order is ui, smoke, ht.
  expect_final_estimates(r, 2, {0.0507681692082, -1.1475454738338, 0.6881113169793, 0.7083176758802, 0.4229931622774});
  // ## cumulative, unequal slopes for smoke, full fit lwt10 ui smoke.
  expect_final_estimates(r, 3, {0.473475543711, 1.397894674439, -0.134285636352, 0.922578456074, 0.670661122943,
                                0.677388135255});
}

// Without an intercept the selection starts from the empty model (every
// probability 1/2). Expected values: tests/reference/noint_selection_reference.R.
TEST(SelectionLinks, NointStartsFromTheEmptyModel) {
  const Report r = run_program("tests/programs/noint_selection.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // ## step 0; ## after the first entry (lwt10).
  expect_candidates(r, 0, 0, {{"lwt10", 1, 30.4912451035}, {"age", 1, 28.8578349171}}, 1e-6);
  expect_candidates(r, 0, 1, {{"age", 1, 0.0284865889521}, {"ui", 1, 4.90331119357}}, 1e-6);
  const auto residual = in_step(r, "ResidualChiSq", 0);
  ASSERT_FALSE(residual.empty());
  expect_close(number(*residual[0], 0, "ChiSq"), 34.8139945927, "residual chi-square at step 0");
}
