// The programs in examples/ as a new user runs them (WORK = examples): each
// ends cleanly (the Firth example warns on purpose) and its headline numbers
// agree with R. Expected values: tests/reference/examples_reference.R (output
// in examples_reference.out). The examples run at the default convergence
// criterion, so numbers agree to about 1e-4 relative; 1e-3 is the tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::expect_close;
using qor_programs::find_row;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::run_program;
using qor_programs::text;

// The -2 log L checks use 1e-6 or 1e-5 instead: at the maximum the log likelihood is flat, so a
// coefficient error of about 1e-4 moves it only by about the square of that. The Pearson residuals
// and the DeLong p-value get wider limits.
constexpr double kTol = 1e-3;

// Runs an example and checks that it ended with the expected status and that
// the log holds no ERROR, and no WARNING unless the example warns on purpose.
Report run_example(const std::string& name, int expected_exit = 0) {
  // The second argument makes examples/ the work directory, so data sets the steps write, such as
  // scored.csv, land there and the tests can read them back after the run.
  Report r = run_program("examples/" + name + ".vrel", "examples");
  EXPECT_EQ(r.exit_status, expected_exit) << name << "\n" << r.log;
  EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << name << "\n" << r.log;
  // With a nonzero expected status the WARNING search is skipped, but the ERROR search above still
  // applies. These checks are non-fatal, so the caller gets the report and goes on even after a
  // mismatch.
  if (expected_exit == 0) {
    EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << name << "\n" << r.log;
  }
  return r;
}

// With an empty level the row is found by variable name alone, which suits a covariate with one
// row. A class variable has a row per level under the same name, so its level must be given and is
// matched in ClassVal0.
double estimate_of(const qor_json::Value& pe, const std::string& variable, const std::string& level = "") {
  const int row = level.empty() ? find_row(pe, "Variable", variable)
                                : find_row(pe, "Variable", variable, "ClassVal0", level);
  // ASSERT_GE needs a void function, so a missing row is recorded here as a failure and 0.0 is
  // returned. The check for a negative row must stay, since -1 cast to size_t would be a huge
  // index.
  EXPECT_GE(row, 0) << variable << " " << level;
  return row < 0 ? 0.0 : number(pe, static_cast<size_t>(row), "Estimate");
}

// Reads -2 log L from the M2LOGL row; the column chooses the model it belongs to. A missing row is
// handled as in estimate_of.
double fit_statistic(const qor_json::Value& fit, const std::string& column) {
  const int row = find_row(fit, "RowId", "M2LOGL");
  EXPECT_GE(row, 0);
  return row < 0 ? 0.0 : number(fit, static_cast<size_t>(row), column);
}

// A CSV data set written by a step: rows of fields, the header first.
std::vector<std::vector<std::string>> read_csv(const std::string& path) {
  // The header stays in as row 0, so data row i is at index i + 1 and the size is one more than
  // the number of observations. A final newline adds no empty row, because getline then finds
  // nothing more to read.
  std::vector<std::vector<std::string>> rows;
  std::stringstream in(qor_test::read_file(path));
  std::string line;
  while (std::getline(in, line)) rows.push_back(qor_test::split_csv_line(line));
  return rows;
}

TEST(Examples, FirstProgramGivesGlmsTreatmentContrasts) {
  const Report r = run_example("first_program");
  const auto& pe = r.table("ParameterEstimates");
  // glm(low ~ age + lwt + race + smoke, binomial, d), race's levels black,
  // other, white ("## first_program").
  const struct {
    const char* variable;
    const char* level;
    double estimate, se;
  } rows[] = {{"Intercept", "", 1.56412294502, 1.167004543631}, {"age", "", -0.02247827987, 0.034170475594},
              {"lwt", "", -0.01252566402, 0.006385829207},      {"race", "other", -0.28840871979, 0.526756398762},
              {"race", "white", -1.23167137307, 0.517151542201}, {"smoke", "", 1.05443864781, 0.379999604611}};
  for (const auto& row : rows) {
    // For an empty level, level[0] is the terminating zero and thus false, so the lookup uses the
    // name alone. The two race rows share a Variable and can be told apart only by ClassVal0.
    const int i = row.level[0] ? find_row(pe, "Variable", row.variable, "ClassVal0", row.level)
                               : find_row(pe, "Variable", row.variable);
    // Fatal on purpose of the index: a row of -1 must not reach number() below.
    ASSERT_GE(i, 0) << row.variable << " " << row.level;
    expect_close(number(pe, i, "Estimate"), row.estimate, std::string(row.variable) + row.level, kTol);
    expect_close(number(pe, i, "StdErr"), row.se, std::string(row.variable) + row.level + " se", kTol);
  }
  const auto& odds = r.table("OddsRatios");
  // This ratio is the exponential of the race white estimate above, exp(-1.23167) = 0.29180, and
  // the one for smoke is exp(1.05444) = 2.87036, so the two tables must agree with each other as
  // well as with R.
  expect_close(number(odds, find_row(odds, "Effect", "race  white vs black"), "OddsRatioEst"), 0.2918044558,
               "race white vs black", kTol);
  expect_close(number(odds, find_row(odds, "Effect", "smoke"), "OddsRatioEst"), 2.8703634168, "smoke", kTol);
}

TEST(Examples, BeetlesOddsRatioPerTenthOfAUnit) {
  const Report r = run_example("beetles");
  // exp(0.1 * (coef(m)["dose"] + c(0, -1, 1) * qnorm(0.975) * se)) of
  // glm(cbind(killed, n - killed) ~ dose, binomial) ("## beetles").
  const auto& odds = r.table("CLoddsWald");
  ASSERT_EQ(odds["rows"].size(), 1u);
  // The unit fixes the scale of the three values below: with a slope of 34.2703 per unit of dose,
  // the ratio is exp(0.1 * 34.2703) = 30.785.
  expect_close(number(odds, 0, "Unit"), 0.1, "unit", 1e-12);
  expect_close(number(odds, 0, "OddsRatioEst"), 30.78515439, "OR per 0.1", kTol);
  expect_close(number(odds, 0, "LowerCL"), 17.39642574, "OR lower", kTol);
  expect_close(number(odds, 0, "UpperCL"), 54.47818678, "OR upper", kTol);
  // A ratio for a whole unit of dose would be exp(34.27), about 7.6e14, far beyond the bound in
  // this marker, so the listing must not contain it.
  EXPECT_EQ(r.listing.find(">999.999"), std::string::npos);
}

TEST(Examples, DoseResponseProfileLimitsAndGoodnessOfFit) {
  const Report r = run_example("dose_response");
  const auto& pl = r.table("ClparmPL");
  const int dose = find_row(pl, "Parameter", "dose");
  ASSERT_GE(dose, 0);
  // confint(glm(cbind(killed, n - killed) ~ dose, binomial))
  expect_close(number(pl, dose, "Estimate"), 34.27032573, "dose", kTol);
  // Profile limits are not symmetric about the estimate: this one is 5.42 below it and the upper
  // one 6.03 above. Wald limits would be about 28.56 and 39.98, which differ by far more than the
  // tolerance, so a mix-up of the two methods fails here.
  expect_close(number(pl, dose, "LowerCL"), 28.85402778, "dose lower", kTol);
  expect_close(number(pl, dose, "UpperCL"), 40.30068898, "dose upper", kTol);
  // The odds ratio limits are the profile limits carried to the 0.1 unit: exp(0.1 * 28.854) =
  // 17.911 and exp(0.1 * 40.3007) = 56.265.
  const auto& odds = r.table("CLoddsPL");
  expect_close(number(odds, 0, "OddsRatioEst"), 30.78515439, "OR per 0.1", kTol);
  expect_close(number(odds, 0, "LowerCL"), 17.91078022, "OR lower", kTol);
  expect_close(number(odds, 0, "UpperCL"), 56.26478764, "OR upper", kTol);
  const auto& gof = r.table("GoodnessOfFit");
  expect_close(number(gof, find_row(gof, "Criterion", "Deviance"), "ChiSq"), 11.2322311, "deviance", kTol);
  expect_close(number(gof, find_row(gof, "Criterion", "Pearson"), "ChiSq"), 10.02681759, "Pearson", kTol);
}

TEST(Examples, MatchedCaseControlConditionalAndExact) {
  const Report r = run_example("matched_case_control");
  // clogit(case ~ spontaneous + induced + strata(stratum), method = "exact")
  const auto& pe = r.table("ParameterEstimates");
  expect_close(estimate_of(pe, "spontaneous"), 1.985875517, "spontaneous", kTol);
  expect_close(estimate_of(pe, "induced"), 1.409011632, "induced", kTol);
  expect_close(number(pe, find_row(pe, "Variable", "induced"), "StdErr"), 0.3607124362, "se induced", kTol);
  // For the exact analysis the test asks that each of the two tables appears exactly once; the
  // reference values above belong to the conditional fit.
  EXPECT_EQ(r.tables("ExactParmEst").size(), 1u);
  EXPECT_EQ(r.tables("ExactTests").size(), 1u);
}

TEST(Examples, SelectionThenScoringThroughTheStoredModel) {
  const Report r = run_example("selection_and_scoring");
  const auto& summary = r.table("ModelBuildingSummary");
  // The order is part of the result: row i of the summary must name the effect that entered at
  // step i.
  const char* entered[] = {"ptl", "ht", "lwt", "race", "smoke", "ui"};
  ASSERT_EQ(summary["rows"].size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(text(summary, i, "EffectEntered"), entered[i]);
  // glm(low ~ lwt + race + smoke + ptl + ht + ui, binomial), race reference black
  const auto estimates = r.tables("ParameterEstimates");
  // The last ParameterEstimates table is the one compared, as the run may hold more than one.
  const auto& pe = *estimates.back();
  expect_close(estimate_of(pe, "lwt"), -0.01590528638, "lwt", kTol);
  expect_close(estimate_of(pe, "race", "white"), -1.32571934567, "race white", kTol);
  expect_close(estimate_of(pe, "ht"), 1.85504156924, "ht", kTol);
  // predict(fit, birthwt_new, type = "response")
  const auto scored = read_csv(std::string(QOR_SOURCE_DIR) + "/examples/scored.csv");
  ASSERT_EQ(scored.size(), 5u);
  // P_1 is found by its header name, so the column may stand anywhere in the file. If it is absent
  // the loop ends at the header's size, and the assertion stops the test before that index is
  // used.
  size_t p1 = 0;
  while (p1 < scored[0].size() && scored[0][p1] != "P_1") ++p1;
  ASSERT_LT(p1, scored[0].size());
  const double expected[] = {0.71738559493, 0.64517176393, 0.21339132834, 0.07781996249};
  // The index i + 1 skips the header. std::stod throws on a field that does not start with a
  // number, so a blank prediction fails the test too.
  for (size_t i = 0; i < 4; ++i) expect_close(std::stod(scored[i + 1][p1]), expected[i], "P_1", kTol);
}

TEST(Examples, PartialProportionalOdds) {
  const Report r = run_example("partial_proportional_odds");
  const auto fit = r.tables("FitStatistics");
  ASSERT_EQ(fit.size(), 2u);
  // vglm(Sat ~ Infl + Type + Cont, cumulative(parallel = TRUE / FALSE ~ Type), weights = Freq)
  expect_close(fit_statistic(*fit[0], "InterceptAndCovariates"), 3479.149299, "-2 log L equal slopes", 1e-6);
  // The two fits differ by about 5.73 in -2 log L, while the tolerance allows about 0.0035, so a
  // second model that kept equal slopes would not pass.
  expect_close(fit_statistic(*fit[1], "InterceptAndCovariates"), 3473.415562, "-2 log L partial", 1e-6);
  const auto& pe = *r.tables("ParameterEstimates")[1];
  // Where slopes are not held equal, a level has one row per cumulative logit, so ClassVal0 and
  // Response are both needed to pick a row. The two Atrium estimates, 0.179 and 0.495, show the
  // slopes really differ.
  const int atrium_low = find_row(pe, "ClassVal0", "Atrium", "Response", "Low");
  const int atrium_medium = find_row(pe, "ClassVal0", "Atrium", "Response", "Medium");
  ASSERT_GE(atrium_low, 0);
  ASSERT_GE(atrium_medium, 0);
  expect_close(number(pe, atrium_low, "Estimate"), 0.1787367307, "Atrium 1", kTol);
  expect_close(number(pe, atrium_medium, "Estimate"), 0.4949374489, "Atrium 2", kTol);
  EXPECT_EQ(r.tables("CumulativeModelTest").size(), 1u);
}

TEST(Examples, NominalResponseGeneralizedLogits) {
  const Report r = run_example("nominal_response");
  // multinom(Sat ~ Infl + Type + Cont, weights = Freq)
  expect_close(fit_statistic(r.table("FitStatistics"), "InterceptAndCovariates"), 3470.083866, "-2 log L", 1e-6);
  const auto& pe = r.table("ParameterEstimates");
  // Generalized logits give each level a separate estimate per response category, so the row is
  // again chosen by level and response together.
  const int terrace_high = find_row(pe, "ClassVal0", "Terrace", "Response", "High");
  ASSERT_GE(terrace_high, 0);
  expect_close(number(pe, terrace_high, "Estimate"), -1.4123276801, "Terrace High", kTol);
  const auto& odds = r.table("OddsRatios");
  // The three spaces after High are part of the label being looked up, so tidying the string
  // changes the key.
  const int high_high = find_row(odds, "Effect", "Infl High   vs Low", "Response", "High");
  ASSERT_GE(high_high, 0);
  expect_close(number(odds, high_high, "OddsRatioEst"), 5.015991303, "OR High vs Low, High", kTol);
}

TEST(Examples, SplineEffect) {
  const Report r = run_example("spline_effects");
  // glm(low ~ bs(lwt, knots = c(110, 130, 150), degree = 3) + factor(smoke) + race, binomial)
  expect_close(fit_statistic(r.table("FitStatistics"), "InterceptAndCovariates"), 211.8225215, "-2 log L", 1e-5);
  const auto& type3 = r.table("ModelANOVA");
  // A cubic spline with three knots has 3 + 3 = 6 columns besides the intercept, hence 6 degrees
  // of freedom.
  EXPECT_EQ(number(type3, find_row(type3, "Effect", "spl"), "DF"), 6);
  EXPECT_EQ(r.tables("SplineKnots").size(), 1u);
}

TEST(Examples, HypothesesAboutAFittedModel) {
  const Report r = run_example("hypotheses");
  // Wald statistics of L b from glm(low ~ race + smoke + ht + lwt, binomial)
  const auto& tests = r.table("ContrastTest");
  expect_close(number(tests, find_row(tests, "Contrast", "black vs white"), "WaldChiSq"), 6.093196973, "black vs white", kTol);
  expect_close(number(tests, find_row(tests, "Contrast", "non-white vs white"), "WaldChiSq"), 8.09521635, "non-white", kTol);
  // The reference is on the log scale and is exponentiated here, giving about 9.312; the table
  // must hold the exponentiated contrast, not the contrast itself.
  expect_close(number(r.table("ContrastEstimate"), 0, "Estimate"), std::exp(2.231307177), "exp contrast", kTol);
  expect_close(number(r.table("TestStmts"), 0, "WaldChiSq"), 13.80396587, "smoke_ht", kTol);
  const auto& est = r.table("Estimate");
  expect_close(number(est, 0, "Estimate"), -0.9042388428, "estimate", kTol);
  // Mu is the inverse logit of the estimate just checked: 1 / (1 + exp(0.90424)) = 0.28818.
  expect_close(number(est, 0, "Mu"), 0.2881801934, "probability", kTol);
  EXPECT_EQ(r.table("Diffs")["rows"].size(), 3u);
}

TEST(Examples, DiagnosticsOfADoseResponseFit) {
  const Report r = run_example("diagnostics");
  // hatvalues and residuals(type = "pearson") of the cloglog glm
  const double hat[] = {0.25222090119, 0.28133481715, 0.26597314069, 0.20601458435,
                        0.27116260721, 0.35145128416, 0.29613069498, 0.07571197027};
  const double pearson[] = {0.1825133177, 0.5680872035, -0.7931734543, -0.6355384857,
                            1.2430432146, -0.5412558746, -0.1212053758, 0.2298287580};
  const auto& infl = r.table("Influence");
  ASSERT_EQ(infl["rows"].size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    // The eight reference leverages add up to 2, the number of parameters in a model with an
    // intercept and one slope.
    expect_close(number(infl, i, "HatDiag"), hat[i], "hat", kTol);
    // A residual rests on the difference between observed and fitted values, so a small error in
    // the fit is larger relative to it; the tolerance is doubled here.
    expect_close(number(infl, i, "ResChi"), pearson[i], "Pearson residual", 2 * kTol);
  }
  // The written data set must have the header and one row for each of the eight observations in
  // the Influence table.
  const auto data = read_csv(std::string(QOR_SOURCE_DIR) + "/examples/beetles_diag.csv");
  EXPECT_EQ(data.size(), 9u);
}

TEST(Examples, RocComparisonAndCalibration) {
  const Report r = run_example("roc_comparison");
  // pROC::auc of the glm fits; roc.test(full, glucose, method = "delong")
  const auto& roc = r.table("ROCAssociation");
  expect_close(number(roc, find_row(roc, "ROCModel", "Model"), "Area"), 0.8456996435, "full", kTol);
  expect_close(number(roc, find_row(roc, "ROCModel", "glucose"), "Area"), 0.7889928699, "glucose", kTol);
  expect_close(number(roc, find_row(roc, "ROCModel", "glucose and BMI"), "Area"), 0.8082664884, "glu bmi", kTol);
  const auto& contrast = r.table("ROCContrastEstimate");
  // The p-value comes from a chi-square, so the direction of the difference matters only for the
  // label. A tail probability magnifies small relative errors in the statistic, and 1e-2 here
  // allows about 0.0002 around 0.01915.
  expect_close(number(contrast, find_row(contrast, "Contrast", "glucose - Model"), "ProbChiSq"), 0.01915430441,
               "DeLong p", 1e-2);
  EXPECT_EQ(r.tables("LackFitChiSq").size(), 1u);
}

TEST(Examples, EffectPlotsOfFittedProbabilities) {
  const Report r = run_example("effect_plots");
  // glm(low ~ lwt + race + factor(smoke), binomial), race reference black
  expect_close(estimate_of(r.table("ParameterEstimates"), "lwt"), -0.01325945281, "lwt", kTol);
  // The plotted points are read from the report's JSON: graph, then data set, then rows whose
  // cells are addressed by position. A change in column order would break the checks on cells 0, 2
  // and 3 below.
  const auto& graphs = r.json["graphs"];
  ASSERT_EQ(graphs.size(), 2u);
  // The black curve's first point: predict(fit, lwt = 63, black, non-smoker)
  const auto& fit = graphs[0]["data"][0];
  ASSERT_GT(fit["rows"].size(), 0u);
  const auto& first = fit["rows"][0];
  EXPECT_EQ(first[0].text, "black");
  // 63 is exactly representable, so the curve must start at that value itself; the probability
  // below is only comparable with R at this weight.
  EXPECT_DOUBLE_EQ(first[2].number, 63.0);
  expect_close(first[3].number, 0.5855327357, "probability at lwt 63", kTol);
}

TEST(Examples, FirthUnderSeparation) {
  // Status 1 is expected because of the separation warning, which also turns off the WARNING
  // search in run_example; the next line then requires that warning by its text.
  const Report r = run_example("firth", 1);
  EXPECT_NE(r.log.find("Quasi-complete separation"), std::string::npos) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  // The run fits twice, and it is the second table, index 1, that is compared with the penalized
  // fit from R.
  ASSERT_EQ(estimates.size(), 2u);
  // glm(HG ~ NV + PI + EH, binomial, method = "brglmFit", type = "MPL_Jeffreys")
  expect_close(estimate_of(*estimates[1], "NV"), 2.92927325858, "NV", kTol);
  expect_close(estimate_of(*estimates[1], "EH"), -2.60416382414, "EH", kTol);
  expect_close(number(*estimates[1], find_row(*estimates[1], "Variable", "NV"), "StdErr"), 1.550763691, "se NV", kTol);
}

}  // namespace
