// Effect selection in the conditional (STRATA) analysis, end to end through
// vrel (tests/programs/strata_selection.vrel) on infert, against a
// step-by-step computation of the same rules with survival::coxph's exact
// conditional likelihood (tests/reference/strata_selection_reference.R and
// its .out, quoted as "## <tag>"): the score chi-squares of entry at the
// restricted conditional fit, the Wald chi-squares of removal, the residual
// score tests, best subsets at beta = 0, a column that cannot be tested
// within the strata, and a collinear column left out before the first fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/programs/selection_checks.h"

namespace {

using namespace qor_programs;

const Report& strata_selection_report() {
  static const Report r = run_program("tests/programs/strata_selection.vrel", "tests/programs/data");
  return r;
}

}  // namespace

TEST(StrataSelection, EveryMethodRunsToTheEnd) {
  const Report& r = strata_selection_report();
  ASSERT_EQ(r.exit_status, 0) << r.log;
  for (size_t s = 0; s < r.json["steps"].size(); ++s) EXPECT_EQ(r.json["steps"][s]["status"].number, 0) << s;
}

TEST(StrataSelection, ForwardEntersByConditionalScoreTests) {
  const Report& r = strata_selection_report();
  // ## forward-single: the interaction is eligible once both its effects are in.
  expect_summary(r, 0, "EffectEntered", "ScoreChiSq",
                 {{"spontaneous", 2, 1, 34.2744634771, 3.60906597226e-08},
                  {"induced", 1, 2, 18.2451311902, 1.94221766898e-05},
                  {"induced*spontaneous", 2, 3, 1.71299917756, 0.424645919123}});
  // The first step's candidates: age is constant within every stratum, so it
  // cannot be tested (DF 0, missing statistics).
  const auto candidates = in_step(r, "EffectNotInModel", 0);
  ASSERT_FALSE(candidates.empty());
  const auto& first = *candidates[0];
  ASSERT_EQ(first["rows"].size(), 3u);
  EXPECT_EQ(text(first, 0, "Effect"), "age");
  EXPECT_EQ(number(first, 0, "DF"), 0);
  EXPECT_TRUE(first["rows"][static_cast<size_t>(0)][static_cast<size_t>(2)].is_null());
  expect_close(number(first, 2, "ScoreChiSq"), 0.123762376238, "induced alone", 1e-6);
  // ## residual: every effect out of the empty model (age adds no DF).
  const auto residual = in_step(r, "ResidualChiSq", 0);
  ASSERT_FALSE(residual.empty());
  expect_close(number(*residual[0], 0, "ChiSq"), 50.0587448857, "residual chi-square", 1e-6);
  EXPECT_EQ(number(*residual[0], 0, "DF"), 5);
}

TEST(StrataSelection, BackwardRemovesByWaldTestsOfTheConditionalRefits) {
  const Report& r = strata_selection_report();
  // ## backward-single: induced stays while an interaction holds it.
  expect_summary(r, 1, "EffectRemoved", "WaldChiSq",
                 {{"induced*age", 1, 3, 0.18788023598, 0.664686765642},
                  {"induced*spontaneous", 2, 2, 1.57451954922, 0.455090137795}});
  const auto residual = in_step(r, "ResidualChiSq", 1);
  ASSERT_EQ(residual.size(), 2u);
  expect_close(number(*residual[0], 0, "ChiSq"), 0.188259147251, "residual after step 1", 1e-6);
  expect_close(number(*residual[1], 0, "ChiSq"), 1.90019191942, "residual after step 2", 1e-6);
  EXPECT_EQ(number(*residual[1], 0, "DF"), 3);
  // ## backward-none.
  expect_summary(r, 2, "EffectRemoved", "WaldChiSq",
                 {{"induced", 1, 3, 0.137785188701, 0.710492837993},
                  {"induced*spontaneous", 2, 2, 1.41025445913, 0.494045713036}});
  // The final model of the backward run: spontaneous and induced*age.
  const auto anova = in_step(r, "ModelANOVA", 2);
  ASSERT_FALSE(anova.empty());
  const auto& last = *anova.back();
  expect_close(number(last, 0, "WaldChiSq"), 32.3150983068, "final spontaneous", 1e-6);
  expect_close(number(last, 1, "WaldChiSq"), 15.1884617023, "final induced*age", 1e-6);
}

TEST(StrataSelection, StepwiseAndBestSubsets) {
  const Report& r = strata_selection_report();
  // ## stepwise-none: nothing is removed, nothing more enters at 0.3.
  expect_summary(r, 3, "EffectEntered", "ScoreChiSq",
                 {{"spontaneous", 2, 1, 34.2744634771, 3.60906597226e-08},
                  {"induced*age", 1, 2, 18.432961621, 1.75987314014e-05}});
  // ## score: the conditional score statistics of every subset at beta = 0.
  const auto subsets = in_step(r, "BestSubsets", 4);
  ASSERT_EQ(subsets.size(), 1u);
  const auto& t = *subsets[0];
  struct Subset {
    const char* variables;
    double chisq;
  };
  const Subset kRows[] = {{"spontaneous", 34.1290322581},
                          {"induced*age", 0.314584922671},
                          {"induced", 0.123762376238},
                          {"spontaneous induced*age", 48.7325674597},
                          {"spontaneous induced", 48.4386450788},
                          {"induced induced*age", 2.40101674641},
                          {"spontaneous induced induced*age", 48.7364319854}};
  ASSERT_EQ(t["rows"].size(), std::size(kRows));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    EXPECT_EQ(text(t, i, "VariablesInModel"), kRows[i].variables);
    expect_close(number(t, i, "ScoreChiSq"), kRows[i].chisq, kRows[i].variables, 1e-6);
  }
}

// twice = 2 spontaneous + induced: the collinearity check before the first
// fit leaves it out with the note and its equation; without a Wald test it
// is removed first, and the model left is the one without it (the first
// reference step of conditional_reference.R).
TEST(StrataSelection, ACollinearColumnIsLeftOutAndRemovedFirst) {
  const Report& r = strata_selection_report();
  EXPECT_NE(r.listing.find("twice = 2 * spontaneous + induced"), std::string::npos);
  EXPECT_NE(r.listing.find("Effect twice is removed"), std::string::npos);
  const auto estimates = in_step(r, "ParameterEstimates", 5);
  ASSERT_FALSE(estimates.empty());
  const auto& last = *estimates.back();
  ASSERT_EQ(last["rows"].size(), 2u);
  expect_close(number(last, 0, "Estimate"), 1.98587551667772, "spontaneous", 1e-6);
  expect_close(number(last, 1, "Estimate"), 1.40901163187514, "induced", 1e-6);
  expect_close(number(last, 1, "StdErr"), 0.360712436248923, "induced SE", 1e-6);
}

// strata_selection_final_reference.out: clogit on the model the stepwise
// selection keeps (spontaneous and induced*age; induced and
// spontaneous*induced, listed between them, stay out). The final model's
// estimates and covariance matrix carry the kept effects' names.
TEST(StrataSelection, FinalModelOfAStepwiseSelectionMatchesClogit) {
  const Report r = run_program("tests/programs/strata_selection_final.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  struct Row {
    const char* variable;
    const char* level;
    const char* covb_name;
    double est, se;
    double covb[3];
  };
  const Row kRows[] = {
      {"spontaneous", "1", "spontaneous1", 1.99647138355919, 0.444268430163206,
       {0.197374438039679, 0.185477596623005, 0.00259061380248194}},
      {"spontaneous", "2", "spontaneous2", 3.85947579965117, 0.706288158473927,
       {0.185477596623005, 0.498842962800491, 0.00560489546355968}},
      {"induced*age", "", "inducedage", 0.0440347271584348, 0.0112989585266896,
       {0.00259061380248194, 0.00560489546355968, 0.000127666463787852}}};
  const auto& pe = r.table("ParameterEstimates");
  const auto& covb = r.table("CovB");
  ASSERT_EQ(pe["rows"].size(), 3u);
  ASSERT_EQ(covb["rows"].size(), 3u);
  ASSERT_EQ(covb["columns"].size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(text(pe, i, "Variable"), kRows[i].variable);
    EXPECT_EQ(text(pe, i, "ClassVal0"), kRows[i].level);
    expect_close(number(pe, i, "Estimate"), kRows[i].est, kRows[i].variable, 1e-6);
    expect_close(number(pe, i, "StdErr"), kRows[i].se, kRows[i].variable, 1e-6);
    EXPECT_EQ(text(covb, i, "RowName"), kRows[i].covb_name);
    EXPECT_EQ(covb["columns"][i + 1]["name"].text, kRows[i].covb_name);
    for (size_t j = 0; j < 3; ++j)
      expect_close(number(covb, i, kRows[j].covb_name), kRows[i].covb[j], "covb", 1e-6);
  }
}
