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
#include <sstream>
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

// The matched sets of infert as given, with the subjects of every set in
// another order and the sets interleaved (the sets first appear in the same
// order), and that order kept on disk: the fit reads each set's subjects in
// one order, so the three fits agree to the last bit, and with clogit.
TEST(StrataInfert, TheOrderOfTheSubjectsInTheInputChangesNothing) {
  const qor_programs::Report r = qor_programs::run_program("tests/programs/strata_order.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  const auto fits = r.tables("FitStatistics");
  ASSERT_EQ(estimates.size(), 3u);
  ASSERT_EQ(fits.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    expect_close(number(*estimates[0], i, "Estimate"), kSteps[0].coef[i], "estimate", 1e-6);
    expect_close(number(*estimates[0], i, "StdErr"), kSteps[0].se[i], "SE", 1e-6);
  }
  expect_close(number(*fits[0], 2, "WithCovariates"), -2 * kSteps[0].loglik, "-2 log L", 1e-6);
  for (size_t step = 1; step < 3; ++step) {
    for (size_t i = 0; i < 2; ++i)
      for (const char* column : {"Estimate", "StdErr", "WaldChiSq"})
        EXPECT_EQ(number(*estimates[step], i, column), number(*estimates[0], i, column)) << "step " << step + 1 << " " << column;
    EXPECT_EQ(number(*fits[step], 2, "WithCovariates"), number(*fits[0], 2, "WithCovariates")) << "step " << step + 1;
  }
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
  EXPECT_NE(r.listing.find("twice = 2 * spontaneous + induced"), std::string::npos);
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

// The covariance and correlation tables of the conditional fit with a CLASS
// covariate carry the conditional parameters' names, no intercept:
// tests/reference/conditional_covb.R (clogit, method = "exact").
TEST(StrataInfert, CovBAndCorrBNameTheConditionalParameters) {
  const qor_programs::Report r = qor_programs::run_program("tests/programs/strata_infert.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const char* names[] = {"spontaneous1", "spontaneous2", "induced"};
  const double cov[3][3] = {{0.203229976328264, 0.200294082470566, 0.088339894161345},
                            {0.200294082470566, 0.524041836589896, 0.1882743020336},
                            {0.088339894161345, 0.1882743020336, 0.13044398932425}};
  const double cor[3][3] = {{1, 0.613749646932498, 0.542563976221109},
                            {0.613749646932498, 1, 0.720105337790906},
                            {0.542563976221109, 0.720105337790907, 1}};
  const auto& covb = r.table("CovB");
  const auto& corrb = r.table("CorrB");
  ASSERT_EQ(covb["rows"].size(), 3u);
  ASSERT_EQ(corrb["rows"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(qor_programs::text(covb, i, "RowName"), names[i]);
    EXPECT_EQ(qor_programs::text(corrb, i, "RowName"), names[i]);
    for (size_t j = 0; j < 3; ++j) {
      expect_close(number(covb, i, names[j]), cov[i][j], std::string("covb ") + names[i] + "," + names[j], 1e-6);
      expect_close(number(corrb, i, names[j]), cor[i][j], std::string("corrb ") + names[i] + "," + names[j], 1e-6);
    }
  }
}

}  // namespace


namespace {

// The Wald tables a conditional fit is asked for: CLPARM=WALD, CLODDS=WALD
// with UNITS, and the ODDSRATIO statement, against clogit
// (tests/reference/conditional_limits_reference.R). Profile-likelihood
// limits of an ODDSRATIO statement stop the step, as CLODDS=PL does.
TEST(StrataInfert, WaldLimitsAndOddsRatioStatementsOfTheConditionalFit) {
  const qor_programs::Report r = qor_programs::run_program("tests/programs/strata_limits.vrel", "tests/programs/data");
  struct Limits { double estimate, lower, upper; };
  const Limits parms[3] = {{2.04686029590558, 1.163288235915182, 2.93043235589597},
                           {3.93344180050286, 2.514609486386418, 5.35227411461929},
                           {1.40523130651088, 0.697350516125828, 2.11311209689594}};
  const Limits odds[3] = {{7.74355044234144, 3.20043979376929, 18.7357292487811},
                          {51.08249119855800, 12.36178039286674, 211.0877902795053},
                          {16.61760396087035, 4.03376842567810, 68.4582584469787}};
  const auto& clparm = r.table("CLparmWald");
  const auto& clodds = r.table("CLoddsWald");
  const auto& statement = r.table("OddsRatiosWald");
  ASSERT_EQ(clparm["rows"].size(), 3u);
  ASSERT_EQ(clodds["rows"].size(), 3u);
  ASSERT_EQ(statement["rows"].size(), 1u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string row = "row " + std::to_string(i + 1);
    expect_close(number(clparm, i, "Estimate"), parms[i].estimate, "CLPARM " + row, 1e-6);
    expect_close(number(clparm, i, "LowerCL"), parms[i].lower, "CLPARM lower " + row, 1e-6);
    expect_close(number(clparm, i, "UpperCL"), parms[i].upper, "CLPARM upper " + row, 1e-6);
    expect_close(number(clodds, i, "OddsRatioEst"), odds[i].estimate, "CLODDS " + row, 1e-6);
    expect_close(number(clodds, i, "LowerCL"), odds[i].lower, "CLODDS lower " + row, 1e-6);
    expect_close(number(clodds, i, "UpperCL"), odds[i].upper, "CLODDS upper " + row, 1e-6);
  }
  expect_close(number(statement, 0, "OddsRatioEst"), odds[2].estimate, "ODDSRATIO induced", 1e-6);
  expect_close(number(statement, 0, "LowerCL"), odds[2].lower, "ODDSRATIO induced lower", 1e-6);
  expect_close(number(statement, 0, "UpperCL"), odds[2].upper, "ODDSRATIO induced upper", 1e-6);
  ASSERT_EQ(r.json["steps"].size(), 2u);
  EXPECT_EQ(r.json["steps"][0]["status"].number, 0);
  EXPECT_EQ(r.json["steps"][1]["status"].number, 3000);
  EXPECT_NE(r.log.find("ODDSRATIO / CL=BOTH cannot be used with the STRATA statement."), std::string::npos) << r.log;
}

}  // namespace

namespace {

// Separated conditional likelihoods (tests/programs/strata_separated.vrel,
// tests/reference/conditional_separation_reference.R): the fit warns of
// complete or quasi-complete separation instead of reporting convergence or
// blaming dependent columns, prints the last iteration's estimates, and the
// step goes on to the other BY group and its OUTEST= row.
TEST(StrataInfert, SeparatedStrataAreReportedAndTheStepGoesOn) {
  const std::string work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  for (const char* name : {"strata_separated", "strata_quasi"})
    std::filesystem::copy_file(root + "/tests/programs/data/" + name + ".csv", work + "/" + name + ".csv");
  const qor_test::RunResult run = qor_test::run_vrel("--work " + work + " --json " + work + "/report.json " + root +
                                                     "/tests/programs/strata_separated.vrel");
  EXPECT_EQ(run.exit_status, 1) << run.err;
  const qor_json::Value report = qor_json::parse(qor_test::read_file(work + "/report.json"));
  std::vector<int> warnings;
  const qor_json::Value& log = report["log"];
  for (size_t i = 0; i < log.size(); ++i) {
    EXPECT_NE(log[i]["severity"].text, "ERROR") << log[i]["text"].text;
    if (log[i]["severity"].text == "WARNING") warnings.push_back(static_cast<int>(log[i]["number"].number));
  }
  EXPECT_EQ(warnings, (std::vector<int>{394, 415, 395, 415}));
  ASSERT_EQ(report["steps"].size(), 2u);
  EXPECT_EQ(report["steps"][0]["status"].number, 4);
  EXPECT_EQ(report["steps"][1]["status"].number, 4);

  // Group 1 at the last iteration: log L at the supremum log(1/3) that
  // clogit approaches (-1.09861230), both estimates large, not dropped.
  const std::string est = qor_test::read_file(work + "/strata_separated_est.csv");
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(est);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) rows.push_back(qor_test::split_csv_line(line));
  ASSERT_EQ(rows.size(), 3u) << est;
  auto col = [&](const std::string& name) {
    for (size_t i = 0; i < rows[0].size(); ++i)
      if (rows[0][i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return size_t{0};
  };
  EXPECT_EQ(rows[1][col("_STATUS_")], "1 Warning");
  expect_close(std::stod(rows[1][col("_LNLIKE_")]), -1.09861228866811, "group 1 log L", 1e-7);
  EXPECT_GT(std::stod(rows[1][col("spontaneous")]), 20);
  EXPECT_GT(std::stod(rows[1][col("induced")]), 20);
  EXPECT_EQ(rows[2][col("_STATUS_")], "0 Converged");
  expect_close(std::stod(rows[2][col("spontaneous")]), 1.98587551667772, "group 2 spontaneous", 1e-5);
  expect_close(std::stod(rows[2][col("induced")]), 1.40901163187514, "group 2 induced", 1e-5);
  expect_close(std::stod(rows[2][col("_LNLIKE_")]), -64.2022369244310, "group 2 log L", 1e-7);

  // Quasi-complete: z diverges, induced converges to clogit's value.
  const qor_json::Value& all = report["tables"];
  std::vector<const qor_json::Value*> estimates;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i]["name"].text == "ParameterEstimates") estimates.push_back(&all[i]);
  ASSERT_EQ(estimates.size(), 3u);
  EXPECT_EQ(number(*estimates[0], 0, "DF"), 1);
  EXPECT_EQ(number(*estimates[0], 1, "DF"), 1);
  expect_close(number(*estimates[2], 0, "Estimate"), 0.0162780528274239, "quasi induced", 1e-3);
  expect_close(number(*estimates[2], 0, "StdErr"), 0.220810524342666, "quasi induced SE", 1e-3);
  EXPECT_GT(number(*estimates[2], 1, "Estimate"), 10);
  std::filesystem::remove_all(work);
}

}  // namespace
