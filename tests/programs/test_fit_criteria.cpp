// End-to-end checks of the fit criteria that depend on the data's layout
// (events/trials constant, models without effects, WEIGHT), of NOFIT and of
// starting values from INEST=. Expected numbers come from
// tests/reference/fit_statistics_reference.R (output beside it).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::find_row;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::run_program;
using qor_programs::text;

using qor_programs::expect_close;

TEST(FitCriteria, ConstantModelsWithoutEffectsAndWeights) {
  const Report r = run_program("tests/programs/fit_statistics.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto fit = r.tables("FitStatistics");
  ASSERT_EQ(fit.size(), 4u) << r.log;

  // Beetles, events/trials: R's logLik of the glm fit includes the log
  // binomial coefficients ("## beetles with constant").
  const auto& beetles = *fit[0];
  const struct { const char* id; double with_constant; } kConstant[] = {
      {"AIC", 41.4302693145}, {"SBC", 49.7820038547}, {"M2LOGL", 37.4302693145}};
  for (const auto& k : kConstant) {
    const int row = find_row(beetles, "RowId", k.id);
    ASSERT_GE(row, 0) << k.id;
    expect_close(number(beetles, row, "WithConstant"), k.with_constant, k.id, 1e-5);
  }

  // Models without effects print their -2 log L under Neg2LogLike; under
  // events/trials a second row adds the constant back.
  const auto& none_trials = *fit[1];
  EXPECT_EQ(none_trials["template"].text, "Vrel.Pelkanor.Neg2LogLike");
  ASSERT_EQ(none_trials["rows"].size(), 2u);
  EXPECT_EQ(text(none_trials, 0, "Criterion"), "-2 Log L");
  EXPECT_EQ(text(none_trials, 0, "Equals"), "=");
  expect_close(number(none_trials, 0, "InterceptAndCovariates"), 645.441024927, "events/trials -2 log L");
  EXPECT_EQ(text(none_trials, 1, "Criterion"), "-2 Log L (with constant)");
  expect_close(number(none_trials, 1, "InterceptAndCovariates"), 310.400487698, "with constant");
  const auto& none_binary = *fit[2];
  EXPECT_EQ(none_binary["template"].text, "Vrel.Pelkanor.Neg2LogLike");
  ASSERT_EQ(none_binary["rows"].size(), 1u);
  expect_close(number(none_binary, 0, "InterceptAndCovariates"), 234.671996193, "single trial -2 log L");
  EXPECT_EQ(r.tables("GlobalTests").size(), 2u);

  // WEIGHT: -2 log L sums w log p, while SC and the R-square take the 189
  // observations, not the 244.5 of the weights ("## birthwt weighted").
  const auto& weighted = *fit[3];
  const struct { const char* id; double io, full; } kWeighted[] = {
      {"AIC", 295.723649848, 270.127616702}, {"SBC", 298.965396863, 279.852857747}, {"M2LOGL", 293.723649848, 264.127616702}};
  for (const auto& k : kWeighted) {
    const int row = find_row(weighted, "RowId", k.id);
    ASSERT_GE(row, 0) << k.id;
    expect_close(number(weighted, row, "InterceptOnly"), k.io, k.id);
    expect_close(number(weighted, row, "InterceptAndCovariates"), k.full, k.id);
  }
  const auto& rsquare = r.table("RSquare");
  expect_close(number(rsquare, 0, "Value1"), 0.144947807433, "R-square");
  expect_close(number(rsquare, 0, "Value2"), 0.183799522738, "rescaled R-square");
}

TEST(Nofit, OnlyTheGlobalScoreTestIsReported) {
  const Report r = run_program("tests/programs/nofit.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  for (size_t s = 0; s < r.json["steps"].size(); ++s)
    EXPECT_EQ(static_cast<int>(r.json["steps"][s]["status"].number), 0) << s;
  EXPECT_TRUE(r.tables("ParameterEstimates").empty());
  EXPECT_TRUE(r.tables("FitStatistics").empty());
  // Only the intercept-only fit with the offset iterates and reports.
  EXPECT_EQ(r.tables("ConvergenceStatus").size(), 1u);
  // Score statistics at the exact intercept-only estimates (R, U'I^-1U):
  // beetles, birthwt age + race, beetles per BY group, birthwt with an offset.
  const struct { double chisq, df, p; } kScore[] = {{227.580096468, 1, 2.00953274334e-51},
                                                    {6.43207346225, 3, 0.0923801977033},
                                                    {227.580096468, 1, 2.00953274334e-51},
                                                    {227.580096468, 1, 2.00953274334e-51},
                                                    {3.70023423349, 1, 0.0544048299663}};
  const auto score = r.tables("GlobalScore");
  ASSERT_EQ(score.size(), 5u) << r.log;  // nothing under NOPRINT
  for (size_t i = 0; i < score.size(); ++i) {
    expect_close(number(*score[i], 0, "ChiSq"), kScore[i].chisq, "score " + std::to_string(i));
    EXPECT_EQ(number(*score[i], 0, "DF"), kScore[i].df) << i;
    expect_close(number(*score[i], 0, "ProbChiSq"), kScore[i].p, "p " + std::to_string(i), 1e-5);
  }
  EXPECT_EQ((*score[3])["by"]["g"].number, 2);
}

TEST(Inest, StartingValuesComeFromTheFirstParmsRowAndAreMatchedByName) {
  const Report r = run_program("tests/programs/inest.vrel", "examples");
  EXPECT_EQ(static_cast<int>(r.json["steps"][0]["status"].number), 0) << r.log;
  EXPECT_EQ(static_cast<int>(r.json["steps"][1]["status"].number), 0);
  const auto history = r.tables("IterHistory");
  ASSERT_EQ(history.size(), 2u) << r.log;
  // From R's optimum (glm, "## beetles logit") the fit converges at once;
  // from the intercept-only start it needs several iterations.
  EXPECT_EQ((*history[0])["rows"].size(), 1u);
  EXPECT_GT((*history[1])["rows"].size(), 3u);
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 4u);
  expect_close(number(*estimates[0], 1, "Estimate"), 34.2703257341469, "dose from INEST=", 1e-9);

  // MAXITER=0 keeps the starting values: group 2 has no level a of c, so its
  // one CLASS parameter is "c b" and takes the value of cb, not of ca.
  const auto& g1 = *estimates[2];
  const auto& g2 = *estimates[3];
  EXPECT_EQ(number(g1, find_row(g1, "Variable", "c", "ClassVal0", "a"), "Estimate"), -0.75);
  EXPECT_EQ(number(g1, find_row(g1, "Variable", "c", "ClassVal0", "b"), "Estimate"), 0.125);
  ASSERT_EQ(g2["rows"].size(), 3u);
  EXPECT_EQ(number(g2, find_row(g2, "Variable", "c", "ClassVal0", "b"), "Estimate"), 0.125);
  EXPECT_EQ(number(g2, find_row(g2, "Variable", "x"), "Estimate"), 0.25);
}

// RSQUARE with GOF: the extended table carries the R-square rows (R:
// glm(low ~ age + lwt), 1 - exp((D - D0)/n) and its max-rescaled form), and
// the R-square factoid is not printed beside it.
TEST(FitStatistics, GofTableReplacesTheRSquareFactoid) {
  const Report r = run_program("tests/programs/gof_rsquare.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  EXPECT_TRUE(r.tables("RSquare").empty());
  const auto& fit = r.table("FitStatistics");
  expect_close(number(fit, find_row(fit, "RowId", "RSQUARE"), "Value"), 0.0391526461519, "R-square", 1e-8);
  expect_close(number(fit, find_row(fit, "RowId", "ADJRSQ"), "Value"), 0.055059803539, "rescaled R-square", 1e-8);
}

}  // namespace
