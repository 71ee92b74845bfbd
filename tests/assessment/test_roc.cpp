// End-to-end tests of the ROC statements and their comparison: vrel runs
// roc.vrel and roc_rules.vrel on the low-birth-weight data and the JSON report
// is compared with tests/reference/roc_comparison_reference.R (output in
// roc_comparison_reference.out): pROC's areas and DeLong variances and
// covariances of glm fits (and of a raw variable as predictor), the contrast
// chi-square L a' (L V L')^-1 L a, the single-contrast tests (which agree
// with roc.test), and the sub-models' estimates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_json::Value;
using qor_programs::expect_close;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

struct Area {
  const char* label;
  double area, se;
};

void expect_areas(const Value& t, const std::vector<Area>& expected, const std::string& what) {
  ASSERT_EQ(t["rows"].size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(text(t, i, "ROCModel"), expected[i].label) << what;
    expect_close(number(t, i, "Area"), expected[i].area, what + " area", 1e-9);
    expect_close(number(t, i, "StdErr"), expected[i].se, what + " se", 1e-8);
    expect_close(number(t, i, "SomersD"), 2 * expected[i].area - 1, what + " Somers' D", 1e-8);
  }
}

bool logged(const Report& r, int number) {
  for (size_t i = 0; i < r.json["log"].size(); ++i)
    if (r.json["log"][i]["number"].number == number) return true;
  return false;
}

TEST(RocStatements, SubModelsAndPredictorAgreeWithPROCDeLong) {
  const Report r = qor_programs::run_program("tests/assessment/roc.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // "## areas": the model, age + lwt, smoke (probit) and lwt itself.
  expect_areas(r.table("ROCAssociation"),
               {{"Model", 0.68370273794, 0.0392539976626},
                {"agelwt", 0.626336375489, 0.0436650208283},
                {"smoke", 0.585006518905, 0.038874177727},
                {"pred", 0.613102998696, 0.0452182548841}},
               "birthwt");
  // "## covariance": the packed lower triangle.
  const Value& cov = r.table("ROCCov");
  const double V[4][4] = {{0.00154087633249},
                          {0.00108663020653, 0.00190663404393},
                          {0.000595639934701, -4.44797642448e-05, 0.00151120169395},
                          {0.00101409688475, 0.00168697691198, -6.04167373601e-06, 0.00204469057476}};
  const char* names[4] = {"Model", "agelwt", "smoke", "pred"};
  for (size_t i = 0; i < 4; ++i)
    for (size_t j = 0; j <= i; ++j) {
      EXPECT_NEAR(number(cov, i, names[j]), V[i][j], 1e-10) << i << "," << j;
      EXPECT_NEAR(number(cov, j, names[i]), V[i][j], 1e-10) << j << "," << i;
    }
  // "## contrast": every curve against agelwt, three rows.
  const Value& test = r.table("ROCContrastTest");
  EXPECT_EQ(text(test, 0, "Contrast"), "Reference = agelwt");
  EXPECT_EQ(number(test, 0, "DF"), 3);
  expect_close(number(test, 0, "ChiSquare"), 9.21879978416, "contrast chi-square", 1e-8);
  expect_close(number(test, 0, "ProbChiSq"), 0.0265189251014, "contrast p", 1e-7);
  const Value& coeff = r.table("ROCContrastCoeff");
  EXPECT_EQ(number(coeff, 1, "Row1"), -1);
  EXPECT_EQ(number(coeff, 2, "Row2"), 1);
  // "## estimates"; the first equals roc.test(model, agelwt).
  const Value& est = r.table("ROCContrastEstimate");
  const struct {
    const char* label;
    double estimate, se, chisq, p;
  } rows[3] = {{"Model - agelwt", 0.0573663624511, 0.0356966379841, 2.58261693975, 0.108042906364},
               {"smoke - agelwt", -0.0413298565841, 0.0592182004655, 0.487099164768, 0.48522416202},
               {"pred - agelwt", -0.0132333767927, 0.0240285412527, 0.303309871117, 0.58181483085}};
  ASSERT_EQ(est["rows"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(text(est, i, "Contrast"), rows[i].label);
    expect_close(number(est, i, "Estimate"), rows[i].estimate, "estimate", 1e-8);
    expect_close(number(est, i, "StdErr"), rows[i].se, "se", 1e-8);
    expect_close(number(est, i, "ChiSquare"), rows[i].chisq, "chi-square", 1e-7);
    expect_close(number(est, i, "ProbChiSq"), rows[i].p, "p", 1e-7);
  }
  const Value& ccov = r.table("ROCContrastCov");
  EXPECT_NEAR(number(ccov, 0, "Row1"), 0.0356966379841 * 0.0356966379841, 1e-10);
  // "## sub-model estimates": each ROC statement's model is refitted and
  // printed (event low = 0, so R's signs are turned).
  const auto pe = r.tables("ParameterEstimates");
  ASSERT_EQ(pe.size(), 3u);
  const double agelwt[3] = {-1.74877349432, 0.0397879326851, 0.0127754141504};
  for (size_t i = 0; i < 3; ++i) expect_close(number(*pe[1], i, "Estimate"), agelwt[i], "agelwt estimate", 1e-6);
  expect_close(number(*pe[2], 0, "Estimate"), 0.667664420705, "smoke probit intercept", 1e-6);
  expect_close(number(*pe[2], 1, "Estimate"), -0.428284258034, "smoke probit slope", 1e-6);
  // How the curves' models differ from the MODEL statement's.
  const auto info = r.tables("ROCModelInfo");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(text(*info[0], 0, "Value1"), "binary probit");
  EXPECT_EQ(text(*info[1], 0, "Value1"), "lwt");
}

TEST(RocStatements, RequestRulesAndComparisonKinds) {
  const Report r = qor_programs::run_program("tests/assessment/roc_rules.vrel", "examples");
  // Steps 3 and 4 warn (a single curve to compare, options a PRED= curve
  // ignores); steps 5 to 7 stop: two ROCCONTRAST statements, an unknown
  // reference, contrast rows of the wrong length.
  ASSERT_EQ(r.json["steps"].size(), 7u) << r.log;
  const int status[7] = {0, 0, 4, 4, 3000, 3000, 3000};  // steps 3 and 4 warn
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(r.json["steps"][i]["status"].number, status[i]) << "step " << i + 1;
  for (int message : {995, 997, 1003, 944, 952}) EXPECT_TRUE(logged(r, message)) << message << "\n" << r.log;
  EXPECT_NE(r.log.find("options LINK= do not apply"), std::string::npos) << r.log;

  const auto assoc = r.tables("ROCAssociation");
  ASSERT_EQ(assoc.size(), 4u);
  // ROCCI alone: the model's curve only ("## rocci").
  expect_areas(*assoc[0], {{"Model", 0.653129074316, 0.0417685595424}}, "rocci");
  expect_close(number(*assoc[0], 0, "Gamma"), 0.306457925636, "gamma", 1e-9);
  expect_close(number(*assoc[0], 0, "TauA"), 0.132218844985, "tau-a", 1e-9);
  // NOFIT, three curves, the third labelled by its number ("## adjacent"),
  // limits at ROCOPTIONS ALPHA=0.1.
  expect_areas(*assoc[1], {{"age", 0.552542372881, 0.0438234550141},
                           {"lwt smoke", 0.640482398957, 0.042763795554},
                           {"ROC3", 0.585006518905, 0.038874177727}},
               "nofit");
  const Value& test = r.table("ROCContrastTest");
  EXPECT_EQ(number(test, 0, "DF"), 2);
  expect_close(number(test, 0, "ChiSquare"), 3.89760259879, "adjacent chi-square", 1e-8);
  const Value& est = r.table("ROCContrastEstimate");
  ASSERT_EQ(est["rows"].size(), 3u);
  const double pairs[3][5] = {{-0.0879400260756, 0.0575458017597, -0.182594446816, 0.00671439466458, 0.126469221491},
                              {-0.0324641460235, 0.059347269896, -0.130081718162, 0.0651534261146, 0.584364963549},
                              {0.0554758800522, 0.0348364898571, -0.00182504663963, 0.112776806744, 0.111280330701}};
  const char* cols[5] = {"Estimate", "StdErr", "LowerCL", "UpperCL", "ProbChiSq"};
  for (size_t i = 0; i < 3; ++i)
    for (size_t k = 0; k < 5; ++k) expect_close(number(est, i, cols[k]), pairs[i][k], cols[k], 1e-7);
  EXPECT_EQ(text(est, 2, "Contrast"), "lwt smoke - ROC3");
  // NOFIT with one curve: the ROCCONTRAST statement is dropped (995) and the
  // curve is reported alone.
  EXPECT_EQ(assoc[2]->operator[]("rows").size(), 1u);
  // A PRED= curve next to the fitted model.
  EXPECT_EQ(text(*assoc[3], 1, "ROCModel"), "lwt");
  expect_close(number(*assoc[3], 1, "Area"), 0.613102998696, "lwt area", 1e-9);
}

// "## weighted": ROCOPTIONS(WEIGHTED) counts every observation by its weight.
TEST(RocStatements, WeightedCurvesCountObservationsByTheirWeight) {
  const Report r = qor_programs::run_program("tests/assessment/roc_weighted.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  expect_areas(r.table("ROCAssociation"), {{"Model", 0.65305880708, 0.00877417340402}, {"lwt", 0.618650469761, 0.00951346183736}},
               "weighted");
}

// A missing PRED= value in an observation the analysis uses stops the step
// with the statement's label (the curve would otherwise count it in the
// pairs but not in the area). Without that observation: 4 events and 3
// nonevents, all 12 pairs concordant, Tau-a = 12 / (7 * 6 / 2) = 0.5714
// (by hand).
TEST(RocStatements, AMissingPredictedValueStopsTheStep) {
  const Report r = qor_programs::run_program("tests/assessment/roc_pred_missing.vrel", "tests/assessment");
  ASSERT_EQ(r.json["steps"].size(), 2u) << r.log;
  EXPECT_EQ(r.json["steps"][0]["status"].number, 1012) << r.log;
  EXPECT_EQ(r.json["steps"][1]["status"].number, 0) << r.log;
  EXPECT_TRUE(logged(r, 987)) << r.log;
  EXPECT_NE(r.log.find("ROC statement given"), std::string::npos) << r.log;
  const auto assoc = r.tables("ROCAssociation");
  ASSERT_EQ(assoc.size(), 1u);
  expect_close(number(*assoc[0], 0, "TauA"), 12.0 / 21.0, "tau-a", 1e-9);
  expect_close(number(*assoc[0], 0, "Area"), 1.0, "area", 1e-12);
}

// A ROC statement's NOINT differing from the MODEL statement's, both ways:
// the refit is the model with (or without) its own intercept, equal to glm,
// and its curve is pROC's (tests/reference/roc_noint_reference.R). The
// factoid names the difference, and a statement with the MODEL's settings
// gets none.
TEST(RocStatements, RefitsTakeTheirOwnIntercept) {
  const Report r = qor_programs::run_program("tests/assessment/roc_noint.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const double with[3] = {-1.74877349432, 0.0397879326851, 0.0127754141504};
  const double with_se[3] = {0.9970966156, 0.0322873180073, 0.00621122405705};
  const double without[2] = {0.00404606005408, 0.00577724167912};
  const double without_se[2] = {0.0239743701092, 0.00434875638581};
  const auto pe = r.tables("ParameterEstimates");
  // Step 1: the model, 'noint', 'age'; step 2: the model, 'with'.
  ASSERT_EQ(pe.size(), 5u);
  for (size_t t : {size_t{0}, size_t{4}}) {
    ASSERT_EQ((*pe[t])["rows"].size(), 3u) << t;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(number(*pe[t], i, "DF"), 1) << t;
      expect_close(number(*pe[t], i, "Estimate"), with[i], "with intercept", 1e-7);
      expect_close(number(*pe[t], i, "StdErr"), with_se[i], "with intercept se", 1e-7);
    }
  }
  for (size_t t : {size_t{1}, size_t{3}}) {
    ASSERT_EQ((*pe[t])["rows"].size(), 2u) << t;
    EXPECT_EQ(text(*pe[t], 0, "Variable"), "age");
    for (size_t i = 0; i < 2; ++i) {
      expect_close(number(*pe[t], i, "Estimate"), without[i], "without intercept", 1e-7);
      expect_close(number(*pe[t], i, "StdErr"), without_se[i], "without intercept se", 1e-7);
    }
  }
  const auto assoc = r.tables("ROCAssociation");
  ASSERT_EQ(assoc.size(), 2u);
  expect_areas(*assoc[0], {{"Model", 0.626336375489, 0.0436650208283},
                           {"noint", 0.62112125163, 0.0448950064118},
                           {"age", 0.552542372881, 0.0438234550141}},
               "model with an intercept");
  expect_areas(*assoc[1], {{"Model", 0.62112125163, 0.0448950064118}, {"with", 0.626336375489, 0.0436650208283}},
               "model without an intercept");
  const auto info = r.tables("ROCModelInfo");
  ASSERT_EQ(info.size(), 2u);
  ASSERT_EQ((*info[0])["rows"].size(), 1u);
  EXPECT_EQ(text(*info[0], 0, "Label1"), "No Intercept");
  ASSERT_EQ((*info[1])["rows"].size(), 1u);
  EXPECT_EQ(text(*info[1], 0, "Label1"), "Intercept Included");
}

// The plot data of the model's ROC curve: the points' counts, rates,
// predictive values and group weights with their labels, and the curve's
// label with its area (pROC's, "with area" of
// tests/reference/roc_noint_reference.R).
// The model's curve and a ROC statement's carry the same columns; the areas
// are pROC's (tests/reference/roc_plot_data_reference.R), met by the
// trapezoids of each curve's points.
TEST(RocStatements, CurvePlotDataCarriesEveryColumnWithItsLabel) {
  const Report r = qor_programs::run_program("tests/assessment/roc_plot_data.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  std::vector<const Value*> curves;
  for (size_t i = 0; i < r.json["graphs"].size(); ++i)
    if (r.json["graphs"][i]["name"].text == "ROCCurve") curves.push_back(&r.json["graphs"][i]["data"][0]);
  const struct {
    const char* roc;
    double group, area;
    size_t points;  // 0: not checked
  } expected[] = {{"Model (0.6263)", 1, 0.626336375489, 0}, {"age (0.5525)", 2, 0.552542372881, 25}};
  ASSERT_EQ(curves.size(), std::size(expected)) << r.log;
  const struct {
    const char* name;
    const char* label;
  } columns[] = {{"_PROB_", "Estimated Probability"},
                 {"_CASENUM_", "Case Number"},
                 {"_THINCASENUM_", "Case Number"},
                 {"_ROC_", "ROC Curve (Area)"},
                 {"_GROUP_", ""},
                 {"_SENSIT_", "Sensitivity"},
                 {"_1MSPEC_", "1 - Specificity"},
                 {"_POS_", "Number of Correctly Predicted Events"},
                 {"_NEG_", "Number of Correctly Predicted Nonevents"},
                 {"_FALPOS_", "Number of Falsely Predicted Events"},
                 {"_FALNEG_", "Number of Falsely Predicted Nonevents"},
                 {"_POSPRED_", "Positive Predictive Value"},
                 {"_NEGPRED_", "Negative Predictive Value"},
                 {"_FREQ_", "Frequency"}};
  for (size_t c = 0; c < curves.size(); ++c) {
    const Value& data = *curves[c];
    SCOPED_TRACE(expected[c].roc);
    ASSERT_EQ(data["columns"].size(), std::size(columns));
    for (size_t i = 0; i < std::size(columns); ++i) {
      EXPECT_EQ(data["columns"][i]["name"].text, columns[i].name);
      EXPECT_EQ(data["columns"][i]["label"].text, columns[i].label);
    }
    const Value& rows = data["rows"];
    ASSERT_GT(rows.size(), 2u);
    if (expected[c].points) {
      EXPECT_EQ(rows.size(), expected[c].points);
    }
    EXPECT_EQ(text(data, 0, "_ROC_"), expected[c].roc);
    double frequency = 0, area = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(number(data, i, "_GROUP_"), expected[c].group);
      const double pos = number(data, i, "_POS_"), falpos = number(data, i, "_FALPOS_");
      const double neg = number(data, i, "_NEG_"), falneg = number(data, i, "_FALNEG_");
      // 130 events (low = 0) and 59 nonevents.
      EXPECT_EQ(pos + falneg, 130) << i;
      EXPECT_EQ(neg + falpos, 59) << i;
      EXPECT_NEAR(number(data, i, "_SENSIT_"), pos / 130, 1e-12) << i;
      EXPECT_NEAR(number(data, i, "_1MSPEC_"), falpos / 59, 1e-12) << i;
      const double positive = pos + falpos > 0 ? pos / (pos + falpos) : NAN;
      const double negative = neg + falneg > 0 ? neg / (neg + falneg) : NAN;
      EXPECT_EQ(std::isnan(number(data, i, "_POSPRED_")), std::isnan(positive)) << i;
      EXPECT_EQ(std::isnan(number(data, i, "_NEGPRED_")), std::isnan(negative)) << i;
      if (!std::isnan(positive)) {
        EXPECT_NEAR(number(data, i, "_POSPRED_"), positive, 1e-12) << i;
      }
      if (!std::isnan(negative)) {
        EXPECT_NEAR(number(data, i, "_NEGPRED_"), negative, 1e-12) << i;
      }
      if (i > 0) {
        frequency += number(data, i, "_FREQ_");
        area += (number(data, i, "_1MSPEC_") - number(data, i - 1, "_1MSPEC_")) *
                (number(data, i, "_SENSIT_") + number(data, i - 1, "_SENSIT_")) / 2;
      }
    }
    // The groups' frequencies add up to the 189 observations, and the curve
    // ends at (1, 1).
    EXPECT_EQ(frequency, 189);
    EXPECT_EQ(number(data, rows.size() - 1, "_SENSIT_"), 1);
    EXPECT_EQ(number(data, rows.size() - 1, "_1MSPEC_"), 1);
    EXPECT_NEAR(area, expected[c].area, 1e-9);
  }
}

}  // namespace
