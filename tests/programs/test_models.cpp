// End-to-end analyses of the response models and estimation methods beyond
// the binary and cumulative equal-slopes fits: generalized logits, the
// covariance and correlation matrices of the estimates, Firth's penalized
// likelihood and Newton-Raphson with the observed information. Every
// expected number comes from tests/reference/models_reference.R (output in
// models_reference.out): VGAM::vglm(multinomial) for the generalized logit,
// brglm2 for Firth's estimates, glm and the analytic observed Hessian for
// Newton-Raphson. The programs converge tightly, so estimates and standard
// errors agree to 1e-6 relative. Williams' iteration under Firth's penalty
// has its own hand computation in williams_firth_reference.R.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::find_row;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::run_program;
using qor_programs::text;

constexpr double kTight = 1e-6;

using qor_programs::expect_close;

// ---- generalized logit ------------------------------------------------------
// "## glogit housing": vglm(Sat ~ Infl + Type + Cont, multinomial(refLevel =
// "High"), weights = Freq); response function 1 is Low, 2 Medium.
struct GlogitRow {
  const char* variable;
  const char* level;
  const char* response;
  double est, se;
};
const GlogitRow kGlogit[] = {
    {"Intercept", "", "Low", 0.138742758995361, 0.1592295684673},
    {"Intercept", "", "Medium", -0.280485982183896, 0.166223004102353},
    {"Infl", "Medium", "Low", -0.734863219262883, 0.136937975874708},
    {"Infl", "Medium", "Medium", -0.2884673264413, 0.144769738730822},
    {"Infl", "High", "Low", -1.61263106611786, 0.167131709557612},
    {"Infl", "High", "Medium", -0.947695738406419, 0.168052280141729},
    {"Type", "Apartment", "Low", 0.735631740100152, 0.155271430411459},
    {"Type", "Apartment", "Medium", 0.299943041012144, 0.156282788764898},
    {"Type", "Atrium", "Low", 0.407978086327932, 0.211496621679088},
    {"Type", "Atrium", "Medium", 0.539348388797753, 0.199576213490621},
    {"Type", "Terrace", "Low", 1.41232768420722, 0.200149438491627},
    {"Type", "Terrace", "Medium", 0.745757226571901, 0.210516352499002},
    {"Cont", "High", "Low", -0.481827002622118, 0.124137065397058},
    {"Cont", "High", "Medium", -0.120975119978826, 0.129313686226763},
};

TEST(GeneralizedLogit, HousingMatchesMultinomialFitRowByResponseFunction) {
  const Report r = run_program("tests/programs/glogit_housing.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.step_status(), 0);
  const auto& info = r.table("ModelInfo");
  EXPECT_EQ(text(info, find_row(info, "Label1", "Model"), "Value1"), "generalized logit");

  // The response profile lists the three levels in data order.
  const auto& profile = r.table("ResponseProfile");
  const struct { const char* outcome; double count; } kProfile[] = {{"Low", 567}, {"Medium", 446}, {"High", 668}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(text(profile, i, "Outcome"), kProfile[i].outcome);
    EXPECT_EQ(number(profile, i, "Count"), kProfile[i].count);
  }

  // One row per parameter and response function, in the parameter order.
  const auto& pe = r.table("ParameterEstimates");
  ASSERT_EQ(pe["rows"].size(), std::size(kGlogit));
  for (size_t i = 0; i < std::size(kGlogit); ++i) {
    const GlogitRow& k = kGlogit[i];
    const std::string what = std::string(k.variable) + " " + k.level + " " + k.response;
    EXPECT_EQ(text(pe, i, "Variable"), k.variable) << what;
    if (*k.level) {
      EXPECT_EQ(text(pe, i, "ClassVal0"), k.level) << what;
    }
    EXPECT_EQ(text(pe, i, "Response"), k.response) << what;
    expect_close(number(pe, i, "Estimate"), k.est, what);
    expect_close(number(pe, i, "StdErr"), k.se, what);
  }

  const auto& fit = r.table("FitStatistics");
  const int m2 = find_row(fit, "RowId", "M2LOGL");
  ASSERT_GE(m2, 0);
  expect_close(number(fit, m2, "InterceptOnly"), 3648.87762104564, "-2 log L intercept only", 1e-9);
  expect_close(number(fit, m2, "InterceptAndCovariates"), 3470.08386634112, "-2 log L", 1e-9);
  const auto& global = r.table("GlobalTests");
  const int lr = find_row(global, "Test", "Likelihood Ratio");
  expect_close(number(global, lr, "ChiSq"), 3648.87762104564 - 3470.08386634112, "likelihood ratio", 1e-9);
  EXPECT_EQ(number(global, lr, "DF"), 12);

  // Odds ratios per response function: exp of the reference-coded estimate.
  const auto& odds = r.table("OddsRatios");
  ASSERT_EQ(odds["rows"].size(), 12u);
  EXPECT_EQ(text(odds, 1, "Response"), "Medium");
  expect_close(number(odds, 1, "OddsRatioEst"), std::exp(-0.2884673264413), "odds ratio Infl Medium, Medium");
}

// With two response levels the generalized logit is the binary logit of
// low = 0 against low = 1: glm's fit ("## birthwt" and "## tight" of
// glm_reference.out) with the signs flipped.
TEST(GeneralizedLogit, TwoLevelsReduceToTheBinaryLogit) {
  const Report r = run_program("tests/programs/glogit_binary.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto& pe = r.table("ParameterEstimates");
  const double est[] = {1.05742958074213, -0.0224782798746429, -0.0125256640164384};
  const double se[] = {1.06191593077159, 0.0341704945836013, 0.00638583430680175};
  for (size_t i = 0; i < 3; ++i) {
    expect_close(number(pe, i, "Estimate"), -est[i], "estimate");
    expect_close(number(pe, i, "StdErr"), se[i], "standard error");
  }
  const auto& fit = r.table("FitStatistics");
  const int m2 = find_row(fit, "RowId", "M2LOGL");
  expect_close(number(fit, m2, "InterceptAndCovariates"), 214.577234534, "-2 log L", 1e-9);
  expect_close(number(fit, m2, "InterceptOnly"), 234.671996193, "-2 log L intercept only", 1e-9);
}

// "## covb glogit housing": rows 1 and 14 of vcov and cov2cor of the fit.
TEST(GeneralizedLogit, CovarianceAndCorrelationMatricesMatchVcov) {
  const Report r = run_program("tests/programs/glogit_housing.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const double kCov1[] = {0.025354055474286,    0.0115388949575521,   -0.0102016995195404, -0.00604800378023243,
                          -0.0100933689351963,  -0.00596485617126143, -0.0143998887643551, -0.00466003558533987,
                          -0.0146888986005246,  -0.00476498940742251, -0.0142176229731343, -0.00472517795412987,
                          -0.00749356531593727, -0.00389680855322215};
  const double kCov14[] = {-0.00389680855322215, -0.00880127363441886, 0.00038992808915188, 0.00084389932157717,
                           0.00137398237040577,  0.00259966781024005,  -0.00118977846805879, -0.00252420044394815,
                           -0.0017607557478366,  -0.00356496106336309, -0.0016348916928195, -0.00353156919918476,
                           0.00730146424934755,  0.0167220294455469};
  const double kCorr14[] = {-0.189252166461031, -0.409458512813909, 0.0220199397038025, 0.0450783857058806,
                            0.0635737475316694, 0.11962692940573,   -0.0592556899490969, -0.124901655442784,
                            -0.064380032006458, -0.13813429652541,  -0.0631669807666414, -0.129729096033475,
                            0.454845598800983,  1};
  const auto& covb = r.table("CovB");
  const auto& corrb = r.table("CorrB");
  ASSERT_EQ(covb["rows"].size(), 14u);
  ASSERT_EQ(corrb["rows"].size(), 14u);
  EXPECT_EQ(text(covb, 0, "RowName"), "Intercept_Low");
  EXPECT_EQ(text(covb, 13, "RowName"), "ContHigh_Medium");
  for (size_t j = 0; j < 14; ++j) {
    const std::string column = covb["columns"][j + 1]["name"].text;
    expect_close(number(covb, 0, column), kCov1[j], "covb row 1 " + column);
    expect_close(number(covb, 13, column), kCov14[j], "covb row 14 " + column);
    expect_close(number(corrb, 13, column), kCorr14[j], "corrb row 14 " + column);
    // Symmetric, with the squared standard errors on the diagonal.
    EXPECT_EQ(number(covb, j, "Intercept_Low"), number(covb, 0, column)) << column;
    expect_close(number(covb, j, column), kGlogit[j].se * kGlogit[j].se, "variance " + column);
    EXPECT_EQ(number(corrb, j, column), 1.0) << column;
  }
}

// ---- Firth's penalized likelihood -----------------------------------------
TEST(Firth, BirthweightAndProbitMatchBrglm2) {
  const Report r = run_program("tests/programs/firth.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  const auto fits = r.tables("FitStatistics");
  ASSERT_EQ(estimates.size(), 4u) << r.log;
  // "## firth birthwt logit": brglm2 models Pr(low = 1), the procedure
  // Pr(low = 0), so the signs flip; race1 is white, race2 black.
  const struct { const char* variable; const char* level; double est, se; } kBirthwt[] = {
      {"Intercept", "", -0.946900172513213, 1.04789321313541},
      {"age", "", 0.0211947520096843, 0.033820495055169},
      {"lwt", "", 0.0115830169977641, 0.00625916841596591},
      {"race", "white", 0.699806479551987, 0.255951650941922},
      {"race", "black", -0.489970653889616, 0.316975315593595},
      {"smoke", "", -1.01645025191378, 0.375353851637301}};
  const auto& pe = *estimates[0];
  for (const auto& k : kBirthwt) {
    const int row = find_row(pe, "Variable", k.variable, "ClassVal0", k.level);
    ASSERT_GE(row, 0) << k.variable << " " << k.level;
    expect_close(number(pe, row, "Estimate"), k.est, k.variable);
    expect_close(number(pe, row, "StdErr"), k.se, k.variable);
    EXPECT_EQ(text(pe, row, "_ESTTYPE_"), "PMLE");
  }
  // The fit statistics carry the penalized -2 log L.
  const int m2 = find_row(*fits[0], "RowId", "M2LOGL");
  expect_close(number(*fits[0], m2, "InterceptAndCovariates"), 186.284447163492, "penalized -2 log L", 1e-9);
  const auto& info = r.table("ModelInfo");
  EXPECT_EQ(text(info, find_row(info, "Label1", "Likelihood Penalty"), "Value1"), "Firth's bias correction");

  // "## firth beetles probit": the Jeffreys penalty with the expected
  // information (Fisher scoring).
  const auto& probit = *estimates[1];
  expect_close(number(probit, 0, "Estimate"), -34.683183043703, "probit intercept");
  expect_close(number(probit, 1, "Estimate"), 19.5856157535774, "probit dose");
  expect_close(number(probit, 0, "StdErr"), 2.63074749409004, "probit se intercept");
  expect_close(number(probit, 1, "StdErr"), 1.47748671455682, "probit se dose");

  // "## firth beetles logit": events/trials, each trial counted.
  const auto& logit = *estimates[2];
  expect_close(number(logit, 0, "Estimate"), -60.1137713236178, "logit intercept");
  expect_close(number(logit, 1, "Estimate"), 33.9301304511431, "logit dose");
  expect_close(number(logit, 0, "StdErr"), 5.13114171941684, "logit se intercept");
  expect_close(number(logit, 1, "StdErr"), 2.88411866346515, "logit se dose");

  // Without an intercept (59 events of 189): tests/reference/firth_noint.R,
  // brglm2 MPL_Jeffreys of low ~ age + lwt - 1.
  const auto& noint = *estimates[3];
  ASSERT_EQ(noint["rows"].size(), 2u);
  expect_close(number(noint, 0, "Estimate"), -0.00445142246258373, "noint age");
  expect_close(number(noint, 1, "Estimate"), -0.00561247694870728, "noint lwt");
  expect_close(number(noint, 0, "StdErr"), 0.0238973650142551, "noint se age");
  expect_close(number(noint, 1, "StdErr"), 0.00433136963379545, "noint se lwt");
}

TEST(Firth, FiniteEstimatesOnCompletelySeparatedData) {
  const Report r = run_program("tests/programs/firth_separated.vrel", "tests/programs/data");
  ASSERT_EQ(r.json["steps"].size(), 2u) << r.log;
  // The ordinary fit reports complete separation (a warning, status 4).
  EXPECT_EQ(static_cast<int>(r.json["steps"][0]["status"].number), 4);
  // The penalized step also reports the convergence of its penalized
  // intercept-only fit (NullModel 1) before the model's.
  const auto status = r.tables("ConvergenceStatus");
  ASSERT_EQ(status.size(), 3u);
  EXPECT_EQ(number(*status[0], 0, "Status"), 1);
  EXPECT_NE(text(*status[0], 0, "Reason").find("Complete separation"), std::string::npos);
  // The penalized fit converges: "## firth separated logit".
  EXPECT_EQ(static_cast<int>(r.json["steps"][1]["status"].number), 0);
  EXPECT_EQ(number(*status[1], 0, "NullModel"), 1);
  EXPECT_EQ(number(*status[2], 0, "NullModel"), 0);
  EXPECT_EQ(number(*status[2], 0, "Status"), 0);
  const auto& pe = *r.tables("ParameterEstimates")[1];
  expect_close(number(pe, 0, "Estimate"), -4.64734976997889, "intercept");
  expect_close(number(pe, 1, "Estimate"), 1.03274439332864, "x");
  expect_close(number(pe, 0, "StdErr"), 3.19807984901188, "se intercept");
  expect_close(number(pe, 1, "StdErr"), 0.672664781062241, "se x");
}

// ---- Williams' overdispersion ----------------------------------------------
// "## williams seeds": phi by the hand computation of Williams' iteration,
// then glm with the weights 1 / (1 + phi (n - 1)).
TEST(Williams, SeedsScaleAndReweightedFitMatchTheHandComputation) {
  const Report r = run_program("tests/programs/williams.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const struct { double est, se; } kFit[] = {{-0.535410744887486, 0.19374463072349},
                                             {0.0700856167790778, 0.311463407229685},
                                             {1.32979406501771, 0.278170520969704},
                                             {-0.81955974305506, 0.435216603801232}};
  const double kCovRow4[] = {0.0375369819341815, -0.0970094540431246, -0.0773788387365563, 0.189413492224278};
  const auto infos = r.tables("ModelInfo");
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  for (size_t s = 0; s < 2; ++s) {
    // The weight formula shows phi (estimated in the first step, given in
    // the second) to the six digits of its format.
    const auto& info = *infos[s];
    const std::string weight = text(info, find_row(info, "Label1", "Weight Variable"), "Value1");
    EXPECT_NE(weight.find("1 / ( 1 + 0.0249379 * (n - 1) )"), std::string::npos) << weight;
    for (size_t i = 0; i < 4; ++i) {
      // The estimate of phi stops at a chi-square change below 1e-4, so the
      // estimated step agrees to 1e-6; the given one to the digits typed.
      expect_close(number(*estimates[s], i, "Estimate"), kFit[i].est, "estimate", s == 0 ? 1e-6 : 1e-9);
      expect_close(number(*estimates[s], i, "StdErr"), kFit[i].se, "se", s == 0 ? 1e-6 : 1e-9);
    }
  }
  const auto& covb = r.table("CovB");
  for (size_t j = 0; j < 4; ++j)
    expect_close(number(covb, 3, covb["columns"][j + 1]["name"].text), kCovRow4[j], "covb row 4");
  // The goodness of fit of the reweighted fit, nothing scaled
  // (williams_gof_reference.out).
  const auto gof = r.tables("GoodnessOfFit");
  ASSERT_EQ(gof.size(), 2u);
  for (size_t s = 0; s < 2; ++s) {
    EXPECT_EQ(number(*gof[s], 0, "DF"), 17);
    expect_close(number(*gof[s], 0, "ChiSq"), 18.4417758855, "williams deviance", s == 0 ? 1e-5 : 1e-9);
    expect_close(number(*gof[s], 1, "ChiSq"), 17.0000236702, "williams pearson", s == 0 ? 1e-5 : 1e-9);
  }
  // The Response Profile of events/trials: the Binary Outcome column and
  // the Williams-weighted totals beside the counts ("## williams seeds
  // response profile").
  const auto profiles = r.tables("ResponseProfile");
  ASSERT_EQ(profiles.size(), 2u);
  for (size_t s = 0; s < 2; ++s) {
    const auto& p = *profiles[s];
    EXPECT_EQ(p["columns"][1]["label"].text, "Binary Outcome");
    EXPECT_EQ(p["columns"][3]["name"].text, "TotalWeight");
    EXPECT_EQ(number(p, 0, "Count"), 424);
    EXPECT_EQ(number(p, 1, "Count"), 407);
    expect_close(number(p, 0, "TotalWeight"), 189.179078253, "event weight", s == 0 ? 1e-6 : 1e-9);
    expect_close(number(p, 1, "TotalWeight"), 189.393545484, "nonevent weight", s == 0 ? 1e-6 : 1e-9);
  }
}

// A negative Williams weight is fitted while every weight stays positive:
//   glm(cbind(r, n - r) ~ x1 + x2 + x12, binomial, seeds,
//       weights = 1 / (1 + (n - 1) * (-0.01)))
// One that makes a weight's divisor not positive fails the group with the
// bound -1 / (max(n) - 1) = -0.0125; one above 1 is refused.
TEST(Williams, NegativeWeightIsFittedUntilADivisorIsNotPositive) {
  const Report r = run_program("tests/programs/williams_negative.vrel", "tests/programs/data");
  EXPECT_EQ(r.exit_status, 2) << r.log;
  const auto& steps = r.json["steps"];
  ASSERT_EQ(steps.size(), 3u) << r.log;
  EXPECT_EQ(steps[0]["status"].number, 0);
  EXPECT_EQ(steps[1]["status"].number, 112);
  EXPECT_EQ(steps[2]["status"].number, 1012);
  const struct { double est, se; } kFit[] = {{-0.661509054392987, 0.0750001612528093},
                                             {0.300281582192754, 0.1676053425826839},
                                             {1.381579914401541, 0.1007265819670151},
                                             {-0.821040618278041, 0.2234109215917775}};
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 1u);
  for (size_t i = 0; i < 4; ++i) {
    expect_close(number(*estimates[0], i, "Estimate"), kFit[i].est, "estimate", 1e-8);
    expect_close(number(*estimates[0], i, "StdErr"), kFit[i].se, "se", 1e-8);
  }
  std::vector<int> errors;
  for (const auto& e : r.json["log"].items)
    if (e["severity"].text == "ERROR") errors.push_back(static_cast<int>(e["number"].number));
  EXPECT_EQ(errors, (std::vector<int>{402, 404})) << r.log;
  EXPECT_NE(r.log.find("above -0.0125 "), std::string::npos) << r.log;
}

// williams_firth_reference.out: phi by a hand computation of Williams'
// iteration with the penalized normal equations in every step, then brglm2's
// Firth fit (MPL_Jeffreys) with the weights 1 / (1 + phi (n - 1)).
TEST(Williams, FirthPenalizesEveryStepOfTheIteration) {
  const Report r = run_program("tests/programs/williams_firth.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const struct {
    const char* phi;
    std::vector<double> est, se;
  } kSteps[] = {
      {"1 / ( 1 + 0.0248638 * (n - 1) )",
       {-0.530577897722386, 0.0720484640136249, 1.31744768559151, -0.81442918866051},
       {0.19345942406935, 0.311024166159051, 0.277648573814998, 0.434617382725526}},
      {"1 / ( 1 + 0.0456734 * (n - 1) )",
       {-0.481871062377022, 0.802440228463138, -0.312150396803472},
       {0.281648971722758, 0.241587841039541, 0.456712475061638}}};
  const auto infos = r.tables("ModelInfo");
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  for (size_t s = 0; s < 2; ++s) {
    const auto& info = *infos[s];
    EXPECT_EQ(text(info, find_row(info, "Label1", "Weight Variable"), "Value1"), kSteps[s].phi);
    ASSERT_EQ((*estimates[s])["rows"].size(), kSteps[s].est.size());
    for (size_t i = 0; i < kSteps[s].est.size(); ++i) {
      expect_close(number(*estimates[s], i, "Estimate"), kSteps[s].est[i], "estimate", 1e-6);
      expect_close(number(*estimates[s], i, "StdErr"), kSteps[s].se[i], "se", 1e-6);
    }
  }
}

// ---- tied intercepts ---------------------------------------------------------
// tied_intercepts_reference.out: vglm with one intercept for both logits, its
// covariance expanded to the two intercepts; the global score test by hand
// at the tied intercept-only estimates, with the information bordered by the
// tie.
TEST(TiedIntercepts, CovarianceAndScoreTestRespectTheTie) {
  const Report r = run_program("tests/programs/tied_intercepts.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const double kEst[] = {-0.29021051880514,   -0.29021051880514, -0.774063632282078,
                         -0.677603366094516, 0.76733161581974,  0.261222981931888};
  const double kCovb[6][6] = {
      {0.00631952435749904, 0.00631952435749904, -0.00631952435749904, -0.00631952435749904, -0.00631952435749904,
       -0.00631952435749904},
      {0.00631952435749904, 0.00631952435749904, -0.00631952435749904, -0.00631952435749904, -0.00631952435749904,
       -0.00631952435749904},
      {-0.00631952435749904, -0.00631952435749904, 0.0233445644326758, 0.0106863365845736, 0.00631952435749904,
       0.00631952435749904},
      {-0.00631952435749904, -0.00631952435749904, 0.0106863365845736, 0.0221805894581338, 0.00631952435749904,
       0.00631952435749904},
      {-0.00631952435749904, -0.00631952435749904, 0.00631952435749904, 0.00631952435749904, 0.0155799093625649,
       0.0120338100717848},
      {-0.00631952435749904, -0.00631952435749904, 0.00631952435749904, 0.00631952435749904, 0.0120338100717848,
       0.0179161630129612}};
  const auto& pe = r.table("ParameterEstimates");
  const auto& covb = r.table("CovB");
  ASSERT_EQ(pe["rows"].size(), 6u);
  ASSERT_EQ(covb["rows"].size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    expect_close(number(pe, i, "Estimate"), kEst[i], "estimate", kTight);
    expect_close(number(pe, i, "StdErr"), std::sqrt(kCovb[i][i]), "se", kTight);
    for (size_t j = 0; j < 6; ++j)
      expect_close(number(covb, i, covb["columns"][j + 1]["name"].text), kCovb[i][j], "covb", kTight);
  }
  const auto& global = r.table("GlobalTests");
  expect_close(number(global, find_row(global, "Test", "Score"), "ChiSq"), 124.980441491977, "score", kTight);
  expect_close(number(global, find_row(global, "Test", "Wald"), "ChiSq"), 119.9019225525, "wald", kTight);
}

// tied_intercept_only_reference.out: the intercept-only model keeps the tie
// (also when an offset makes it iterate), so the fitted model is nested in it;
// the shared intercept counts once in AIC and SC.
TEST(TiedIntercepts, InterceptOnlyModelKeepsTheTie) {
  const Report r = run_program("tests/programs/tied_intercept_only.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const struct {
    const char* what;
    double neg2, null, lr, aic0, aic, sc0, sc, r2, r2max;
  } kCases[] = {
      {"alogit", 3680.7078729343, 3684.4257262047, 3.7178532704, 3686.4257262047, 3684.7078729343, 3691.8528703381,
       3695.5621612011, 0.0022092474, 0.0024870925},
      {"glogit", 3659.8870259610, 3663.3652968814, 3.4782709205, 3665.3652968814, 3665.8870259610, 3670.7924410148,
       3682.1684583612, 0.0020670285, 0.0023306829},
      {"crlogit", 3658.2704973226, 3660.3609268142, 2.0904294915, 3662.3609268142, 3662.2704973226, 3667.7880709476,
       3673.1247855895, 0.0012427901, 0.0014016308},
      {"alogit offset", 3775.8869174248, 3778.2673195192, 2.3804020944, 3780.2673195192, 3779.8869174248,
       3785.6944636526, 3790.7412056916, 0.0014150610, 0.0015822215}};
  const auto fits = r.tables("FitStatistics");
  const auto globals = r.tables("GlobalTests");
  const auto rsquares = r.tables("RSquare");
  ASSERT_EQ(fits.size(), 4u);
  ASSERT_EQ(globals.size(), 4u);
  ASSERT_EQ(rsquares.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const auto& c = kCases[i];
    const std::string what = c.what;
    const auto& fs = *fits[i];
    const struct {
      const char* row;
      double null, model;
    } rows[] = {{"M2LOGL", c.null, c.neg2}, {"AIC", c.aic0, c.aic}, {"SBC", c.sc0, c.sc}};
    for (const auto& row : rows) {
      const int at = find_row(fs, "RowId", row.row);
      ASSERT_GE(at, 0) << what << " " << row.row;
      expect_close(number(fs, at, "InterceptOnly"), row.null, what + " intercept-only " + row.row, 1e-8);
      expect_close(number(fs, at, "InterceptAndCovariates"), row.model, what + " " + row.row, 1e-8);
    }
    expect_close(number(*globals[i], find_row(*globals[i], "Test", "Likelihood Ratio"), "ChiSq"), c.lr, what + " LR",
                 1e-6);
    expect_close(number(*rsquares[i], 0, "Value1"), c.r2, what + " R-square", 1e-6);
    expect_close(number(*rsquares[i], 0, "Value2"), c.r2max, what + " max-rescaled", 1e-6);
  }
}

// A cumulative model's tied intercepts give the observed middle level no
// probability: the step warns and ends with a warning status, also when the
// fit meets its convergence criterion.
TEST(TiedIntercepts, CumulativeTieWithObservedMiddleLevelWarns) {
  const Report r = run_program("tests/programs/tied_cumulative.vrel", "examples");
  EXPECT_EQ(r.exit_status, 1) << r.log;
  EXPECT_EQ(r.step_status(), 4);
  int warned = 0;
  for (size_t i = 0; i < r.json["log"].size(); ++i)
    warned += r.json["log"][i]["severity"].text == "WARNING" && r.json["log"][i]["number"].number == 4061;
  EXPECT_EQ(warned, 1) << r.log;
}

// tied_intercepts_pl_reference.out: profiles of the model with one intercept
// for both logits; the two intercepts share its limits.
TEST(TiedIntercepts, ProfileLimitsKeepTheTie) {
  const Report r = run_program("tests/programs/tied_intercepts.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const double kLimits[6][2] = {{-0.445293780751, -0.133517695777}, {-0.445293780751, -0.133517695777},
                                {-1.07789601304, -0.478427946103},  {-0.973237507196, -0.388968008624},
                                {0.523094454787, 1.01256866914},    {-0.00159339893642, 0.523333249556}};
  const auto& pl = r.table("ClparmPL");
  ASSERT_EQ(pl["rows"].size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_NEAR(number(pl, i, "LowerCL"), kLimits[i][0], 1e-5) << "row " << i;
    EXPECT_NEAR(number(pl, i, "UpperCL"), kLimits[i][1], 1e-5) << "row " << i;
  }
}

// tied_intercepts_selection_reference.out: at each step's fit with the tie,
// U' V U with V the inverse of the information bordered by the tie.
TEST(TiedIntercepts, SelectionScoreTestsRespectTheTie) {
  const Report r = run_program("tests/programs/tied_intercepts_selection.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const struct {
    double residual;
    std::vector<std::pair<const char*, double>> effects;
  } kSteps[] = {
      {197.406597590766, {{"Infl", 124.980441491977}, {"Type", 77.7945699839854}, {"Cont", 3.43294740792158}}},
      {73.0826544045235, {{"Type", 56.3524029925515}, {"Cont", 6.45824634342719}}},
      {17.07270475016, {{"Cont", 17.07270475016}}}};
  const auto residuals = r.tables("ResidualChiSq");
  const auto entries = r.tables("EffectNotInModel");
  ASSERT_EQ(residuals.size(), 3u);
  ASSERT_EQ(entries.size(), 3u);
  for (size_t s = 0; s < 3; ++s) {
    expect_close(number(*residuals[s], 0, "ChiSq"), kSteps[s].residual, "residual", 1e-6);
    for (const auto& [effect, chisq] : kSteps[s].effects) {
      const int row = find_row(*entries[s], "Effect", effect);
      ASSERT_GE(row, 0) << effect;
      expect_close(number(*entries[s], row, "ScoreChiSq"), chisq, effect, 1e-6);
    }
  }
}

// ---- observed information ---------------------------------------------------
// "## newton beetles": glm's estimates, the standard errors from the inverse
// of the analytic observed Hessian (not glm's expected-information ones).
TEST(Newton, ProbitAndCloglogStandardErrorsFromTheObservedInformation) {
  const Report r = run_program("tests/programs/newton.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  const struct { double b0, b1, se0, se1; } kNewton[] = {
      {-34.9352588992114, 19.7279342113403, 2.63950369279818, 1.48405832295577},
      {-39.5723106061378, 22.0411698207579, 3.2290459731405, 1.79308800701156}};
  for (size_t s = 0; s < 2; ++s) {
    const auto& pe = *estimates[s];
    expect_close(number(pe, 0, "Estimate"), kNewton[s].b0, "intercept");
    expect_close(number(pe, 1, "Estimate"), kNewton[s].b1, "dose");
    expect_close(number(pe, 0, "StdErr"), kNewton[s].se0, "se intercept");
    expect_close(number(pe, 1, "StdErr"), kNewton[s].se1, "se dose");
  }
  const auto& info = r.table("ModelInfo");
  EXPECT_EQ(text(info, find_row(info, "Label1", "Optimization Technique"), "Value1"), "Newton-Raphson");
}

}  // namespace
