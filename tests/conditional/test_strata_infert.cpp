// The conditional analysis end to end through vrel
// (tests/programs/strata_infert.vrel) against survival::clogit(method =
// "exact") (tests/reference/conditional_reference.R and .out): estimates,
// standard errors, -2 log L without and with covariates and the score test,
// for 1:m matching, a CLASS covariate, 1:1 matching, strata with two cases
// and the 1:m subjects grouped as events/trials, also with the rescaled form
// of the likelihood (NOLOGSCALE); the model information and
// the stratum summary of the matched design.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"
#include "tests/support/json_reader.h"

namespace {

using qor_programs::expect_close;
using qor_programs::number;

struct Expected {
  std::vector<double> coef, se;
  double loglik0, loglik, score;
};

const Expected kSteps[] = {
    {{1.98587551667772, 1.40901163187514}, {0.35244353980717, 0.360712436248923}, -90.7793548513448,
     -64.202236924431, 48.4386450788241},
    {{2.04686029590558, 3.93344180050286, 1.40523130651088}, {0.450810355169736, 0.723907339781754, 0.361170305152916},
     -90.7793548513448, -64.1783128993613, 48.4467778687603},
    {{1.87955628270239, 1.15123135729932}, {0.414852098894007, 0.370023265064092}, -57.5312159864755,
     -38.6224202901809, 31.1863734083016},
    {{1.29798165116354, 0.543795717729952}, {0.279635499633695, 0.273698366770447}, -90.7793548513448,
     -76.6391713611699, 26.5811674478057},
};

TEST(StrataInfert, ConditionalFitsAgreeWithClogit) {
  const qor_programs::Report r = qor_programs::run_program("tests/programs/strata_infert.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  const auto fits = r.tables("FitStatistics");
  const auto tests = r.tables("GlobalTests");
  ASSERT_EQ(estimates.size(), 6u);
  ASSERT_EQ(fits.size(), 6u);
  ASSERT_EQ(tests.size(), 6u);
  for (size_t step = 0; step < 6; ++step) {
    // Step 5 holds the subjects of the first as events/trials; step 6 is the
    // first in the rescaled form.
    const Expected& e = kSteps[step < 4 ? step : 0];
    const std::string where = "step " + std::to_string(step + 1);
    for (size_t i = 0; i < e.coef.size(); ++i) {
      expect_close(number(*estimates[step], i, "Estimate"), e.coef[i], where + " estimate", 1e-6);
      expect_close(number(*estimates[step], i, "StdErr"), e.se[i], where + " SE", 1e-6);
    }
    expect_close(number(*fits[step], 2, "WithoutCovariates"), -2 * e.loglik0, where + " -2 log L0", 1e-6);
    expect_close(number(*fits[step], 2, "WithCovariates"), -2 * e.loglik, where + " -2 log L", 1e-6);
    expect_close(number(*tests[step], 1, "ChiSq"), e.score, where + " score", 1e-6);
  }
  const auto& info = r.table("ModelInfo");
  EXPECT_EQ(qor_programs::text(info, qor_programs::find_row(info, "Label1", "Number of Strata"), "Value1"), "83");
  EXPECT_EQ(qor_programs::text(info, qor_programs::find_row(info, "Label1", "Optimization Technique"), "Value1"),
            "Newton-Raphson with Ridging");
  // 82 strata of one case and two controls, one of a case and a control.
  const auto& summary = r.table("StrataSummary");
  EXPECT_EQ(number(summary, 0, "Events"), 1);
  EXPECT_EQ(number(summary, 0, "NonEvents"), 1);
  EXPECT_EQ(number(summary, 0, "NumberOfStrata"), 1);
  EXPECT_EQ(number(summary, 1, "NonEvents"), 2);
  EXPECT_EQ(number(summary, 1, "NumberOfStrata"), 82);
}

// Rows without a stratum value are left out and counted with the missing
// values (clogit's na.omit gives the reference, the last line of
// conditional_reference.out).
TEST(StrataInfert, RowsWithoutAStratumAreLeftOut) {
  const qor_programs::Report r = qor_programs::run_program("tests/programs/strata_missing.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto& estimates = r.table("ParameterEstimates");
  const double coef[] = {1.9646218560, 1.4014851122}, se[] = {0.3536591717, 0.3593622504};
  for (size_t i = 0; i < 2; ++i) {
    expect_close(number(estimates, i, "Estimate"), coef[i], "estimate", 1e-6);
    expect_close(number(estimates, i, "StdErr"), se[i], "SE", 1e-6);
  }
  const auto& nobs = r.table("NObs");
  EXPECT_EQ(number(nobs, 1, "N"), 245.0);
  bool noted = false;
  for (size_t i = 0; i < r.json["notes"].size(); ++i)
    noted = noted || r.json["notes"][i]["text"].text ==
                         "3 observations were deleted due to missing values for the response, explanatory or strata "
                         "variables.";
  EXPECT_TRUE(noted);
}

// A covariate that is a linear combination of others (twice = 2 spontaneous
// + induced) is left out before the fit: the other estimates are those of
// the model without it (the first reference step), and the note names the
// dependence.
TEST(StrataInfert, ACollinearCovariateIsLeftOutBeforeTheFit) {
  const qor_programs::Report r =
      qor_programs::run_program("tests/programs/strata_collinear.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto& estimates = r.table("ParameterEstimates");
  for (size_t i = 0; i < 2; ++i) {
    expect_close(number(estimates, i, "Estimate"), kSteps[0].coef[i], "estimate", 1e-6);
    expect_close(number(estimates, i, "StdErr"), kSteps[0].se[i], "SE", 1e-6);
  }
  EXPECT_EQ(qor_programs::text(estimates, 2, "Variable"), "twice");
  EXPECT_EQ(number(estimates, 2, "DF"), 0.0);
  bool noted = false;
  for (size_t i = 0; i < r.json["notes"].size(); ++i)
    noted = noted || r.json["notes"][i]["text"].text.rfind("The following parameters were set to 0", 0) == 0;
  EXPECT_TRUE(noted);
  EXPECT_NE(r.listing.find("twice = 2 * spontaneous + 1 * induced"), std::string::npos);
}

// STRATA options and the fit's printing (expected values: the first step of
// conditional_reference.out). ITPRINT: the history starts at beta = 0 with
// the null -2 log L and ends at the estimates, followed by the last change
// and the gradient. MAXITER=1: the estimates of the last iteration with the
// note on their validity. age is constant within every matched set:
// CHECKDEPENDENCY=ALL leaves it out before the fit with the dependency note;
// under NONE the collinear twice is not checked but left to the refit after
// the singular fit; both give the estimates without the extra column.
// NOSUMMARY drops the stratum summary. MULTIPASS on input whose matched sets
// are apart gives the same fit. A matched set without an event is reported
// as uninformative and its observations are not informative.
TEST(StrataInfert, IterationHistoryLimitsAndDependencyChecks) {
  const qor_programs::Report r = qor_programs::run_program("tests/programs/strata_options.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 1) << r.log;  // the step with MAXITER=1 warns
  const Expected& e = kSteps[0];
  const auto& history = r.table("IterHistory");
  const size_t last = history["rows"].size() - 1;
  expect_close(number(history, 0, "Neg2LogLike"), -2 * e.loglik0, "history start", 1e-9);
  EXPECT_EQ(number(history, 0, "spontaneous"), 0.0);
  expect_close(number(history, last, "Neg2LogLike"), -2 * e.loglik, "history end", 1e-9);
  expect_close(number(history, last, "spontaneous"), e.coef[0], "history spontaneous", 1e-6);
  expect_close(number(history, last, "induced"), e.coef[1], "history induced", 1e-6);
  EXPECT_LT(std::fabs(number(r.table("LastGradient"), 0, "spontaneous")), 1e-6);
  EXPECT_EQ(r.tables("LoglikeChange").size(), 1u);

  bool validity_note = false;
  for (size_t i = 0; i < r.json["notes"].size(); ++i)
    validity_note = validity_note || (r.json["notes"][i]["step"].number == 1 &&
                                      r.json["notes"][i]["text"].text.rfind("The results shown are based on the last", 0) == 0);
  EXPECT_TRUE(validity_note);
  EXPECT_NE(r.log.find("The maximum number of iterations (1) was reached"), std::string::npos);

  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 6u);
  for (size_t i = 0; i < 2; ++i)
    expect_close(number(*estimates[4], i, "Estimate"), e.coef[i], "MULTIPASS", 1e-6);
  for (size_t step : {2u, 3u}) {
    for (size_t i = 0; i < 2; ++i)
      expect_close(number(*estimates[step], i, "Estimate"), e.coef[i], "step " + std::to_string(step + 1), 1e-6);
    EXPECT_EQ(number(*estimates[step], 2, "DF"), 0.0);
  }
  EXPECT_EQ(r.tables("Linear").size(), 1u);
  EXPECT_NE(r.log.find("Columns that are linearly dependent within the strata are left out"), std::string::npos);
  EXPECT_EQ(r.tables("StrataSummary").size(), 5u);

  // A matched set without an event: counted apart in ModelInfo and NObs.
  const auto infos = r.tables("ModelInfo");
  const auto& info = *infos.back();
  EXPECT_EQ(qor_programs::text(info, qor_programs::find_row(info, "Label1", "Number of Uninformative Strata"), "Value1"),
            "1");
  EXPECT_EQ(qor_programs::text(info, qor_programs::find_row(info, "Label1", "Frequency Sum of Uninformative Strata"),
                               "Value1"),
            "3");
  const auto& nobs = *r.tables("NObs").back();
  const int informative = qor_programs::find_row(nobs, "Label", "Number of Informative Observations");
  ASSERT_GE(informative, 0);
  EXPECT_EQ(number(nobs, static_cast<size_t>(informative), "N"), 245.0);
  EXPECT_EQ(number(nobs, 1, "NObsUsed"), 248.0);
}

// Only the odds-ratio plot may stay for a conditional fit; other requests
// are dropped with a warning (steps 1 and 2), none when it was the only one.
// The plot of steps 1 and 3 draws clogit's exp(coef) with the exponentiated
// Wald limits of confint() (tests/reference/conditional_orplot_reference.R
// and .out), and the HTML report carries it.
TEST(StrataInfert, OnlyTheOddsRatioPlotIsKeptAndDrawsClogitOddsRatios) {
  const std::string work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  std::filesystem::copy_file(root + "/tests/programs/data/infert.csv", work + "/infert.csv");
  const qor_test::RunResult run = qor_test::run_vrel("--work " + work + " --json " + work + "/r.json --html " + work +
                                                     "/r.html " + root + "/tests/programs/strata_plots.vrel");
  const qor_json::Value json = qor_json::parse(qor_test::read_file(work + "/r.json"));
  const std::string html = qor_test::read_file(work + "/r.html");
  std::filesystem::remove_all(work);
  ASSERT_EQ(run.exit_status, 1) << run.err;  // the ignored plot requests warn
  int warnings = 0;
  for (const auto& e : json["log"].items)
    warnings += e["text"].text.find("Only the odds ratio plot is available") != std::string::npos;
  EXPECT_EQ(warnings, 2);

  struct OddsRatio {
    const char* effect;
    double estimate, lower, upper;
  };
  const OddsRatio kClogit[] = {{"spontaneous", 7.28542310345375, 3.65135697352367, 14.536346399765},
                               {"induced", 4.09190909226113, 2.01784124235554, 8.2978381390319}};
  std::vector<int> steps;
  for (const auto& g : json["graphs"].items) {
    EXPECT_EQ(g["name"].text, "ORPlot");
    steps.push_back(static_cast<int>(g["step"].number));
    // The plotted rows: the effect, the odds ratio and its limits.
    const qor_json::Value* data = nullptr;
    for (const auto& d : g["data"].items)
      if (!d["rows"].items.empty()) data = &d;
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->operator[]("rows").items.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const OddsRatio& e = kClogit[i];
      EXPECT_EQ(qor_programs::text(*data, i, "_EffectLabel"), e.effect);
      qor_programs::expect_close(number(*data, i, "OddsRatioEstDisplay"), e.estimate, std::string(e.effect) + " OR", 1e-6);
      qor_programs::expect_close(number(*data, i, "LowerCLDisplay"), e.lower, std::string(e.effect) + " lower", 1e-6);
      qor_programs::expect_close(number(*data, i, "UpperCLDisplay"), e.upper, std::string(e.effect) + " upper", 1e-6);
    }
  }
  EXPECT_EQ(steps, (std::vector<int>{0, 2}));
  size_t svgs = 0;
  for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) ++svgs;
  EXPECT_EQ(svgs, 2u);
}

}  // namespace

