// End-to-end tests of the deviance and Pearson goodness of fit and of
// SCALE=: vrel runs gof.vrel on the example data sets; the expected values
// come from tests/reference/gof_reference.R (gof_reference.out): the
// deviance, Pearson sum and residual DF of the (aggregated) glm and polr
// fits, and standard errors of vcov times the scale. The housing standard
// errors are twice the expected-information ones of glm_reference.R
// ("## report housing" in glm_reference.out), its likelihood-ratio
// statistic a quarter of the one there.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_json::Value;
using qor_programs::find_row;
using qor_programs::number;
using qor_programs::Report;

void expect_rel(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, 1e-7 * std::fabs(expected)) << what;
}

struct Statistic {
  double df, deviance, pearson, p_deviance, p_pearson;
};

void expect_gof(const Value& t, const Statistic& e, const std::string& what) {
  ASSERT_EQ(t["rows"].size(), 2u) << what;
  const int dev = find_row(t, "Criterion", "Deviance"), pear = find_row(t, "Criterion", "Pearson");
  ASSERT_GE(dev, 0);
  ASSERT_GE(pear, 0);
  EXPECT_EQ(number(t, dev, "DF"), e.df) << what;
  expect_rel(number(t, dev, "ChiSq"), e.deviance, what + " deviance");
  expect_rel(number(t, pear, "ChiSq"), e.pearson, what + " Pearson");
  expect_rel(number(t, dev, "ChiSqDivDF"), e.deviance / e.df, what + " deviance/DF");
  expect_rel(number(t, dev, "ProbChiSq"), e.p_deviance, what + " deviance p");
  expect_rel(number(t, pear, "ProbChiSq"), e.p_pearson, what + " Pearson p");
}

void expect_std_errors(const Value& pe, const std::vector<double>& se, const std::string& what) {
  ASSERT_EQ(pe["rows"].size(), se.size()) << what;
  for (size_t i = 0; i < se.size(); ++i) expect_rel(number(pe, i, "StdErr"), se[i], what + " se " + std::to_string(i));
}

class GoodnessOfFitProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { report = new Report(qor_programs::run_program("tests/assessment/gof.vrel", "examples")); }
  static void TearDownTestSuite() { delete report; }
  static Report* report;
};
Report* GoodnessOfFitProgram::report = nullptr;

TEST_F(GoodnessOfFitProgram, DevianceAndPearsonOfTheProfilesAgreeWithTheAggregatedFit) {
  const Report& r = *report;
  ASSERT_EQ(r.exit_status, 1) << r.log;  // a step warns that SCALE=DEVIANCE is ignored
  const auto gof = r.tables("GoodnessOfFit");
  // A single-trial response without AGGREGATE has no profile statistics:
  // its step prints no table, only the warning.
  ASSERT_EQ(gof.size(), 3u);
  expect_gof(*gof[0], {6, 11.2322310974, 10.0268175856, 0.0814588099273, 0.123527206273}, "beetles");
  expect_gof(*gof[1], {6, 4.17784290612, 3.65622970997, 0.65262350287, 0.723081209283}, "birthwt aggregated");
  expect_gof(*gof[2], {40, 47.7276374383, 47.8867776134, 0.18744009969, 0.183220635981}, "housing aggregated");
  EXPECT_EQ(r.json["steps"].size(), 4u);
}

TEST_F(GoodnessOfFitProgram, TheScaleMultipliesTheCovarianceAndDividesTheLikelihoodStatistics) {
  const Report& r = *report;
  const auto pe = r.tables("ParameterEstimates");
  const auto global = r.tables("GlobalTests");
  ASSERT_EQ(pe.size(), 4u);
  ASSERT_EQ(global.size(), 4u);
  // SCALE=DEVIANCE: vcov x deviance/DF; the LR statistic / (deviance/DF).
  expect_std_errors(*pe[0], {7.08837679428, 3.98446164093}, "beetles");
  expect_rel(number(*global[0], 0, "ChiSq"), 145.814424231, "beetles LR / scale");
  // SCALE=PEARSON on the aggregated profiles; rows Intercept, race black,
  // race white, smoke, ht (R's race1 is white, race2 black).
  expect_std_errors(*pe[1], {0.196654374082, 0.236939734018, 0.196832774578, 0.291419063603, 0.486778031264},
                    "birthwt");
  // SCALE=2: the covariance times 4.
  std::vector<double> housing = {0.124540776612, 0.125212141122, 0.104963006483, 0.126704850229,
                                 0.118747368516, 0.15676585718,  0.151513706084, 0.0953574596678};
  for (double& se : housing) se *= 2;
  expect_std_errors(*pe[2], housing, "housing");
  expect_rel(number(*global[2], 0, "ChiSq"), 169.728321987 / 4, "housing LR / 4");
  // SCALE=DEVIANCE without profiles: a warning and no scaling (glm's SE).
  bool warned = false;
  for (size_t i = 0; i < r.json["log"].size(); ++i)
    warned = warned || r.json["log"][i]["number"].number == 379;
  EXPECT_TRUE(warned) << r.log;
}

// AGGREGATE alone prints the statistics of the profiles ("## birthwt
// aggregated") and leaves the covariance unscaled: the standard errors are
// the SCALE=PEARSON ones divided by the square root of Pearson/DF.
TEST(GoodnessOfFitAggregate, AggregateAlonePrintsTheProfileStatisticsUnscaled) {
  const Report r = qor_programs::run_program("tests/assessment/gof_aggregate.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto gof = r.tables("GoodnessOfFit");
  ASSERT_EQ(gof.size(), 1u) << r.log;
  expect_gof(*gof[0], {6, 4.17784290612, 3.65622970997, 0.65262350287, 0.723081209283}, "birthwt aggregated");
  std::vector<double> se = {0.196654374082, 0.236939734018, 0.196832774578, 0.291419063603, 0.486778031264};
  for (double& v : se) v /= std::sqrt(3.65622970997 / 6);
  expect_std_errors(*r.tables("ParameterEstimates")[0], se, "birthwt unscaled");
  EXPECT_EQ(r.log.find("has been multiplied by the heterogeneity factor"), std::string::npos) << r.log;
  for (size_t i = 0; i < r.json["log"].size(); ++i) EXPECT_NE(r.json["log"][i]["number"].number, 379) << r.log;
}

// Under MULTIPASS the profiles are the runs of consecutive observations
// with one design row (tests/reference/aggregate_runs_reference.R).
TEST(GoodnessOfFitAggregate, MultipassProfilesAreRunsOfConsecutiveObservations) {
  const Report r = qor_programs::run_program("tests/assessment/gof_multipass.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const Value& t = r.table("GoodnessOfFit");
  expect_gof(t, {4, 5.77363464674, 4.275, 0.216703185734, 0.370066079687}, "runs");
  ASSERT_EQ(t["footnotes"].size(), 1u);
  EXPECT_NE(t["footnotes"][0].text.find("6"), std::string::npos) << t["footnotes"][0].text;
}

}  // namespace
