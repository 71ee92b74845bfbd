// The tables of a reported fit against R (tests/reference/glm_reference.R,
// section "report birthwt"): fit criteria, global tests, Type 3 analysis,
// parameter estimates with standardized and exponentiated estimates, and
// odds ratios with Wald limits.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "host/host.h"
#include "module/frame/context.h"
#include "module/report/report.h"
#include "tests/report/report_fixture.h"

namespace {

using namespace report_test;

// Checks a printed logistic fit of the birth weight data, cell by cell, against reference values.
// Before each test SetUp builds a new model, fits it and prints its results, so a test body only
// looks up emitted tables by path and compares them. The tables are different views of one fit:
// the criteria give the likelihood ratio test, the estimates and their errors give the Wald tests,
// and the odds ratios follow from the estimates.
class FitTables : public ::testing::Test {
 protected:
  void SetUp() override {
    bw = std::make_unique<BirthWeight>();
    ProcedureContext* c = bw->c();
    // The parameter test reads the StandardizedEst and ExpEst columns, so both requests are made
    // before the results are printed.
    c->stb = 1;
    c->expb = 1;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test reads the tables of
    // a failed fit.
    ASSERT_EQ(bw->harness->fit(), 0);
    print_fit_results(c, c->covariance, 0);
  }
  std::unique_ptr<BirthWeight> bw;
};

TEST_F(FitTables, FitStatisticsAndGlobalTestsMatchR) {
  const auto* fs = find_block("Vrel.Pelkanor.FitStatistics");
  ASSERT_NE(fs, nullptr);
  ASSERT_EQ(fs->rows.size(), 3u);
  // The columns have 1 and 6 parameters. AIC adds 2 for each to -2 Log L: 214.577 + 12 = 226.577.
  // SBC adds log(189) = 5.2417 for each: 214.577 + 31.450 = 246.028.
  const double expected[3][2] = {{236.671996193, 226.577234534}, {239.913743208, 246.027716624},
                                 {234.671996193, 214.577234534}};
  const char* ids[3] = {"AIC", "SBC", "M2LOGL"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(text(*fs, i, "RowId"), ids[i]);
    EXPECT_REL(number(*fs, i, "InterceptOnly"), expected[i][0]);
    EXPECT_REL(number(*fs, i, "InterceptAndCovariates"), expected[i][1]);
  }
  // Without a request for the binomial constant its column must be absent, which column_index
  // reports as -1.
  EXPECT_EQ(column_index(*fs, "WithConstant"), -1);
  const auto* gt = find_block("Vrel.Pelkanor.GlobalTests");
  ASSERT_NE(gt, nullptr);
  ASSERT_EQ(gt->rows.size(), 3u);
  // The first chi-square is the drop in -2 Log L, 234.672 - 214.577 = 20.095, with one DF for each
  // of the five slopes.
  const double tests[3][2] = {{20.0947616591, 0.00119957683038},
                              {18.6377175836, 0.00224474257874},
                              {16.4985957418, 0.00555576234558}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_REL(number(*gt, i, "ChiSq"), tests[i][0]);
    EXPECT_EQ(number(*gt, i, "DF"), 5);
    EXPECT_REL(number(*gt, i, "ProbChiSq"), tests[i][1]);
  }
  EXPECT_EQ(text(*gt, 0, "Test"), "Likelihood Ratio");
}

TEST_F(FitTables, Type3AnalysisMatchesWaldTestsFromTheCovariance) {
  const auto* t3 = find_block("Vrel.Pelkanor.Type3Analysis");
  ASSERT_NE(t3, nullptr);
  ASSERT_EQ(t3->rows.size(), 4u);
  // A one-column effect repeats the Wald test of its estimate: age gives (0.02248 / 0.03417)^2 =
  // 0.4327. Race is tested jointly on its two columns, so 7.843 is not the sum 7.833 + 2.521.
  const double expected[4][3] = {{0.432736590411, 1, 0.510649191172},
                                 {3.8473901158, 1, 0.0498234620659},
                                 {7.84258198042, 2, 0.0198154966123},
                                 {7.6997340873, 1, 0.00552289613107}};
  const char* effects[4] = {"age", "lwt", "race", "smoke"};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(text(*t3, i, "Effect"), effects[i]);
    EXPECT_REL(number(*t3, i, "WaldChiSq"), expected[i][0]);
    EXPECT_EQ(number(*t3, i, "DF"), expected[i][1]);
    EXPECT_REL(number(*t3, i, "ProbChiSq"), expected[i][2]);
  }
}

TEST_F(FitTables, ParameterEstimatesMatchR) {
  const auto* pe = find_block("Vrel.Pelkanor.ParameterEstimates");
  ASSERT_NE(pe, nullptr);
  ASSERT_EQ(pe->rows.size(), 6u);
  struct Row {
    const char* variable;
    const char* level;
    double est, se, wald, p, exp;
  };
  // The race rows are effect coded, so ExpEst for white, exp(0.7250) = 2.065, is not the odds
  // ratio against other.
  const Row expected[6] = {
      {"Intercept", "", -1.05742958074, 1.06191593077, 0.991568309689, 0.319359367778, 0.347347492525},
      {"age", "", 0.0224782798746, 0.0341704945836, 0.432736590411, 0.510649191172, 1.02273282004},
      {"lwt", "", 0.0125256640164, 0.0063858343068, 3.8473901158, 0.0498234620659, 1.0126044387},
      {"race", "white", 0.724978008785, 0.259040514756, 7.83275021585, 0.00513079735856, 2.06468569452},
      {"race", "black", -0.506693364286, 0.319128614743, 2.52091927791, 0.112345074871, 0.602484485422},
      {"smoke", "", -1.05443864782, 0.37999987351, 7.6997340873, 0.00552289613107, 0.348387940756},
  };
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text(*pe, i, "Variable"), expected[i].variable);
    EXPECT_EQ(text(*pe, i, "ClassVal0"), expected[i].level);
    EXPECT_EQ(number(*pe, i, "DF"), 1);
    EXPECT_REL(number(*pe, i, "Estimate"), expected[i].est);
    EXPECT_REL(number(*pe, i, "StdErr"), expected[i].se);
    EXPECT_REL(number(*pe, i, "WaldChiSq"), expected[i].wald);
    EXPECT_REL(number(*pe, i, "ProbChiSq"), expected[i].p);
    EXPECT_REL(number(*pe, i, "ExpEst"), expected[i].exp);
  }
  // Standardized estimates: estimate x sd(x) / (pi / sqrt(3)); none for the intercept.
  EXPECT_REL(number(*pe, 1, "StandardizedEst"), 0.0656661193632);
  EXPECT_REL(number(*pe, 2, "StandardizedEst"), 0.211173877157);
  EXPECT_REL(number(*pe, 5, "StandardizedEst"), -0.284503113495);
  // The intercept's standardized estimate is a cell that does not apply.
  const int col = column_index(*pe, "StandardizedEst");
  EXPECT_NE(host::output::missing_class(pe->rows[0][static_cast<size_t>(col)].number), 0);
}

TEST_F(FitTables, OddsRatiosWithWaldLimitsMatchR) {
  const auto* orr = find_block("Vrel.Pelkanor.OddsRatios");
  ASSERT_NE(orr, nullptr);
  ASSERT_EQ(orr->rows.size(), 5u);
  struct Row {
    const char* effect;
    double est, lower, upper;
  };
  // The estimate for other is minus the sum of the two race estimates, -0.2183, so white vs other
  // is exp(0.7250 + 0.2183) = 2.568. The limits are exp(estimate +- 1.96 x error).
  const Row expected[5] = {
      {"age", 1.02273282004, 0.956480708793, 1.09357398593},
      {"lwt", 1.0126044387, 1.00000965881, 1.02535784555},
      {"race  white vs other", 2.56834739032, 1.13594241163, 5.80699184203},
      {"race  black vs other", 0.749455212456, 0.266912983662, 2.10436790212},
      {"smoke", 0.348387940756, 0.165427091822, 0.733701813454},
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text(*orr, i, "Effect"), expected[i].effect);
    EXPECT_REL(number(*orr, i, "OddsRatioEst"), expected[i].est);
    EXPECT_REL(number(*orr, i, "LowerCL"), expected[i].lower);
    EXPECT_REL(number(*orr, i, "UpperCL"), expected[i].upper);
  }
}

}  // namespace
