// FAST backward elimination and STOPRES in the conditional (STRATA)
// analysis, end to end through vrel (tests/programs/strata_fast_stopres.vrel)
// on infert with six candidate effects, against a step-by-step computation
// with survival::coxph's exact conditional likelihood
// (tests/reference/strata_fast_stopres_reference.R and its .out, "## <tag>").
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/programs/program_support.h"
#include "tests/programs/selection_checks.h"

namespace {

using namespace qor_programs;

const Report& fast_stopres_report() {
  static const Report r = run_program("tests/programs/strata_fast_stopres.vrel", "tests/programs/data");
  return r;
}

}  // namespace

TEST(StrataFastStopres, FastEliminationSweepsTheConditionalCovariance) {
  const Report& r = fast_stopres_report();
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto fast = in_step(r, "FastElimination", 0);
  ASSERT_EQ(fast.size(), 1u);
  const auto& t = *fast[0];
  // ## fast: effect, DF, chi-square, p, residual chi-square, residual DF, residual p.
  expect_fast_rows(t, {{"induced", 1, 0.00867681881816, 0.925784837948, 0.00867681881816, 1, 0.925784837948},
               {"spontaneous", 2, 1.75294088774, 0.416249497926, 1.76161770656, 3, 0.623322753598},
               {"induced*spontaneous", 2, 1.20850978679, 0.546481461927, 2.97012749335, 5, 0.70459147407}});
  // One step, one refit: the summary lists the three removals under step 1,
  // and the final model's Wald tests are those of its own conditional fit.
  expect_summary(r, 0, "EffectRemoved", "WaldChiSq",
                 {{"induced", 1, 5, 0.00867681881816, 0.925784837948},
                  {"spontaneous", 2, 4, 1.75294088774, 0.416249497926},
                  {"induced*spontaneous", 2, 3, 1.20850978679, 0.546481461927}});
  const auto& anova = *in_step(r, "ModelANOVA", 0).back();
  ASSERT_EQ(anova["rows"].size(), 3u);
  expect_close(number(anova, 0, "WaldChiSq"), 7.32633335262, "final induced*age");
  expect_close(number(anova, 1, "WaldChiSq"), 5.60833913526, "final induced*education");
  expect_close(number(anova, 2, "WaldChiSq"), 27.0147607171, "final age*spontaneous");
}

TEST(StrataFastStopres, StopresConfirmsRemovalsUntilTheResidualTestUndoesOne) {
  const Report& r = fast_stopres_report();
  // ## stopres: four removals stand; removing induced*age would make the
  // residual chi-square significant, so it is undone.
  expect_summary(r, 1, "EffectRemoved", "WaldChiSq",
                 {{"induced", 1, 5, 0.00867681881816, 0.925784837948},
                  {"spontaneous", 2, 4, 1.75222171543, 0.416399202398},
                  {"induced*spontaneous", 2, 3, 1.39074826579, 0.498887762742},
                  {"induced*education", 2, 2, 5.60833913526, 0.0605570388231}});
  const auto residual = in_step(r, "ResidualChiSq", 1);
  ASSERT_EQ(residual.size(), 5u);
  const struct {
    const char* effect;
    double chisq;
    int df;
    double p;
  } kResidual[] = {{"induced", 0.00867916069137, 1, 0.925774852226},
                   {"spontaneous", 1.83340355729, 3, 0.607693064722},
                   {"induced*spontaneous", 3.28774327686, 5, 0.655718697142},
                   {"induced*education", 9.6600062706, 7, 0.20867308962},
                   {"induced*age", 31.5981687758, 8, 0.000109906664214}};
  for (size_t i = 0; i < std::size(kResidual); ++i) {
    EXPECT_EQ(text(*residual[i], 0, "EffectRemoved"), kResidual[i].effect);
    expect_close(number(*residual[i], 0, "ChiSq"), kResidual[i].chisq, kResidual[i].effect);
    EXPECT_EQ(number(*residual[i], 0, "DF"), kResidual[i].df);
    expect_close(number(*residual[i], 0, "ProbChiSq"), kResidual[i].p, kResidual[i].effect);
  }
  EXPECT_NE(r.listing.find("the removal is undone"), std::string::npos);
  // The model kept is the one before the undone removal.
  const auto& anova = *in_step(r, "ModelANOVA", 1).back();
  ASSERT_EQ(anova["rows"].size(), 2u);
  expect_close(number(anova, 0, "WaldChiSq"), 15.058588384, "final induced*age");
  expect_close(number(anova, 1, "WaldChiSq"), 30.8855284035, "final age*spontaneous");
}

TEST(StrataFastStopres, EveryLogNoteCarriesText) {
  // The fast run ends its log block without a pending message: no empty
  // "NOTE:" line may appear.
  const Report& r = fast_stopres_report();
  std::istringstream lines(r.log);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(':');
    if (line.rfind("NOTE", 0) == 0 && colon != std::string::npos) {
      EXPECT_NE(line.find_first_not_of(' ', colon + 1), std::string::npos) << "empty note in the log";
    }
  }
}
