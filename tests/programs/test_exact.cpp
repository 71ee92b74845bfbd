// End-to-end exact conditional analyses (tests/programs/exact.vrel). The
// expected values come from tests/reference/exact_reference.R, which builds
// every conditional distribution by listing all event-count vectors with the
// observed conditioning statistics and solves for estimates and limits at a
// tight tolerance (output in exact_reference.out); the stratified tables are
// also checked against mantelhaen.test(exact = TRUE) and the 2x2 table
// against fisher.test, whose limits R finds only to uniroot's default
// tolerance (hence the looser comparison there).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::expect_close;
using qor_programs::number;
using qor_programs::text;

struct ExactRun {
  qor_programs::Report report;
  std::string work;
};

// Runs a program on copies of the exact-analysis data sets, so that the
// OUTEST= data sets it writes stay in a temporary WORK directory.
ExactRun run_exact(const std::string& program, const std::string& options = "") {
  ExactRun run;
  run.work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  for (const char* name : {"exact_strata", "exact_small", "exact_separated", "exact_matched", "exact_nominal", "exact_tea",
                           "exact_strata_trials", "exact_noint"})
    std::filesystem::copy_file(root + "/tests/programs/data/" + name + ".csv", run.work + "/" + name + ".csv");
  const std::string json = run.work + "/report.json";
  const qor_test::RunResult r =
      qor_test::run_vrel(options + "--work " + run.work + " --json " + json + " " + root + "/" + program);
  run.report.exit_status = r.exit_status;
  run.report.listing = r.out;
  run.report.log = r.err;
  if (std::filesystem::exists(json)) run.report.json = qor_json::parse(qor_test::read_file(json));
  return run;
}

// Rows of a CSV data set written by the runner (header, then the values).
std::vector<std::vector<std::string>> read_csv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  const std::string content = qor_test::read_file(path);
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::vector<std::string> cells;
    std::string line = content.substr(start, end - start), cell;
    for (char ch : line) {
      if (ch == ',') {
        cells.push_back(cell);
        cell.clear();
      } else {
        cell += ch;
      }
    }
    cells.push_back(cell);
    if (!line.empty()) rows.push_back(cells);
    start = end + 1;
  }
  return rows;
}

struct TestRow {
  double score, score_p, probability, probability_p;
};

void expect_tests(const qor_json::Value& t, size_t first_row, const TestRow& e, const std::string& what) {
  expect_close(number(t, first_row, "Statistic"), e.score, what + " score", 1e-9);
  expect_close(number(t, first_row, "ExactPValue"), e.score_p, what + " score p", 1e-9);
  expect_close(number(t, first_row + 1, "Statistic"), e.probability, what + " probability", 1e-9);
  expect_close(number(t, first_row + 1, "ExactPValue"), e.probability_p, what + " probability p", 1e-9);
}

class ExactAnalysis : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { run_ = new ExactRun(run_exact("tests/programs/exact.vrel")); }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(run_->work);
    delete run_;
  }
  static ExactRun* run_;
};
ExactRun* ExactAnalysis::run_ = nullptr;

TEST_F(ExactAnalysis, StratifiedTablesMatchTheEnumerationAndTheMantelHaenszelExactTest) {
  const auto& r = run_->report;
  ASSERT_EQ(r.step_status(), 0) << r.log;
  const auto& tests = *r.tables("ExactTests")[0];
  ASSERT_EQ(tests["rows"].size(), 8u);
  expect_tests(tests, 0, {6.22024275799994, 0.0158009779221901, 0.012773421864331, 0.0158009779221901}, "x");
  expect_tests(tests, 2, {6.59970361625548, 0.0188364798902739, 0.0109423534632297, 0.0188364798902739}, "intercept");
  expect_tests(tests, 4, {1.45399287353527, 0.47019524593054, 0.0637597696421226, 0.47019524593054}, "s");
  expect_tests(tests, 6, {9.12973001158486, 0.0219760608958912, 0.000198470962631119, 0.0236803273935537}, "joint");
  EXPECT_EQ(text(tests, 6, "Effect"), "Joint");
  // mantelhaen.test(exact = TRUE): the same p-value.
  expect_close(number(tests, 1, "ExactPValue"), 0.0158009779221901, "mantelhaen p", 1e-12);
  const auto& est = *r.tables("ExactParmEst")[0];
  expect_close(number(est, 0, "Estimate"), 1.90090427935761, "x CMLE", 1e-9);
  expect_close(number(est, 0, "LowerCL"), 0.158424732233214, "x lower", 1e-8);
  expect_close(number(est, 0, "UpperCL"), 3.97588658139908, "x upper", 1e-9);
  expect_close(number(est, 0, "PValue"), 0.0287519719337901, "x p", 1e-9);
  EXPECT_EQ(text(est, 0, "Indicator"), "");
  const auto& odds = *r.tables("ExactOddsRatio")[0];
  expect_close(number(odds, 0, "Estimate"), std::exp(1.90090427935761), "odds ratio", 1e-9);
  // mantelhaen.test's estimate and limits, to the precision of its uniroot.
  expect_close(number(odds, 0, "Estimate"), 6.69194349134848, "mantelhaen OR", 1e-6);
  expect_close(number(odds, 0, "LowerCL"), 1.17166318472807, "mantelhaen lower", 1e-4);
  expect_close(number(odds, 0, "UpperCL"), 53.3026539088959, "mantelhaen upper", 1e-4);
}

TEST_F(ExactAnalysis, ContinuousCovariateJointTestAndMidPValues) {
  const auto& r = run_->report;
  const auto& tests = *r.tables("ExactTests")[1];
  ASSERT_EQ(tests["rows"].size(), 6u);
  expect_tests(tests, 0, {2.54583921015515, 0.15, 0.08, 0.21}, "x");
  expect_tests(tests, 2, {0.00573065902578793, 1, 0.615384615384615, 1}, "z");
  expect_tests(tests, 4, {3.0815331010453, 0.257575757575758, 0.0303030303030303, 0.401515151515151}, "joint");
  const double mid[6] = {0.11, 0.17, 0.692307692307692, 0.692307692307692, 0.231060606060606, 0.371212121212121};
  for (size_t i = 0; i < 6; ++i) expect_close(number(tests, i, "MidPValue"), mid[i], "mid-p " + std::to_string(i), 1e-9);
  const auto& est = *r.tables("ExactParmEst")[1];
  struct Parm { double estimate, lower, upper, p; };
  const Parm expected[2] = {{1.86424958473211, -0.680629322751979, 5.76115138504989, 0.2},
                            {0.109407462534905, -4.64639193332166, 3.34627549927804, 1}};
  for (size_t i = 0; i < 2; ++i) {
    expect_close(number(est, i, "Estimate"), expected[i].estimate, "estimate", 1e-8);
    expect_close(number(est, i, "LowerCL"), expected[i].lower, "lower", 1e-8);
    expect_close(number(est, i, "UpperCL"), expected[i].upper, "upper", 1e-8);
    expect_close(number(est, i, "PValue"), expected[i].p, "p", 1e-9);
  }
  // ESTIMATE=PARM: no odds-ratio table for this step (steps 1, 3 and 4 have one).
  EXPECT_EQ(r.tables("ExactOddsRatio").size(), 3u);
}

TEST_F(ExactAnalysis, SeparatedDataGiveMedianUnbiasedEstimatesAndOneSidedLimits) {
  const auto& r = run_->report;
  EXPECT_NE(r.log.find("separation"), std::string::npos);
  const auto& tests = *r.tables("ExactTests")[2];
  expect_tests(tests, 0, {6.4, 0.01, 0.01, 0.01}, "dose");
  const auto est = r.tables("ExactParmEst");
  ASSERT_GE(est.size(), 4u);
  for (size_t k : {2u, 3u}) {
    const auto& t = *est[k];
    expect_close(number(t, 0, "Estimate"), 1.64692215887177, "MUE", 1e-8);
    EXPECT_EQ(text(t, 0, "Indicator"), "*");
    EXPECT_TRUE(std::isnan(number(t, 0, "UpperCL"))) << "no upper limit";
    expect_close(number(t, 0, "PValue"), 0.02, "p", 1e-9);
  }
  expect_close(number(*est[2], 0, "LowerCL"), 0.20700839224499, "95% lower", 1e-8);
  expect_close(number(*est[3], 0, "LowerCL"), 0.392989296099679, "90% lower", 1e-8);
}

TEST_F(ExactAnalysis, ExactOnlyMatchesFisherExactTest) {
  const auto& r = run_->report;
  EXPECT_TRUE(r.tables("ParameterEstimates").size() == 3u) << "EXACTONLY fits no model";
  const auto& tests = *r.tables("ExactTests")[3];
  expect_close(number(tests, 1, "Statistic"), 0.476190476190476, "probability", 1e-9);
  expect_close(number(tests, 1, "ExactPValue"), 1.0, "fisher p", 1e-12);
  const auto& odds = *r.tables("ExactOddsRatio")[2];
  expect_close(number(odds, 0, "Estimate"), 1.0, "fisher OR", 1e-9);
  expect_close(number(odds, 0, "LowerCL"), std::exp(-3.16390063634593), "lower", 1e-8);
  expect_close(number(odds, 0, "UpperCL"), std::exp(3.16390063634593), "upper", 1e-8);
  expect_close(number(odds, 0, "LowerCL"), 0.0422456098717006, "fisher lower", 1e-3);
}

// OUTEST= rows: EPARMMLE when the estimate exists, EPARMMUE when it does
// not; parameters no EXACT statement estimates are missing.
TEST_F(ExactAnalysis, OutestCarriesTheExactEstimateRows) {
  const auto first = read_csv(run_->work + "/exact_est1.csv");
  ASSERT_EQ(first.size(), 3u);
  auto column_of = [](const std::vector<std::string>& header, const std::string& name) {
    for (size_t i = 0; i < header.size(); ++i)
      if (header[i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return size_t{0};
  };
  auto col = [&](const std::string& name) { return column_of(first[0], name); };
  EXPECT_EQ(first[2][col("_TYPE_")], "EPARMMLE");
  EXPECT_EQ(first[2][col("_ESTTYPE_")], "EMLE");
  expect_close(std::stod(first[2][col("x")]), 1.90090427935761, "EPARMMLE x", 1e-9);
  EXPECT_EQ(first[2][col("Intercept")], ".");
  EXPECT_EQ(first[2][col("sA")], ".");
  const auto third = read_csv(run_->work + "/exact_est3.csv");
  ASSERT_EQ(third.size(), 3u);
  auto col3 = [&](const std::string& name) { return column_of(third[0], name); };
  EXPECT_EQ(third[2][col3("_TYPE_")], "EPARMMUE");
  EXPECT_EQ(third[2][col3("_ESTTYPE_")], "EMUE");
  EXPECT_NE(third[2][col3("_STATUS_")].find("Warning"), std::string::npos) << "an infinite limit";
  expect_close(std::stod(third[2][col3("dose")]), 1.64692215887177, "EPARMMUE dose", 1e-8);
  EXPECT_EQ(third[2][col3("sex")], ".");
}

}  // namespace

namespace {

// exact_limits.vrel: the engine's own stops and the rules that refuse an
// exact analysis. A stop of the engine keeps the step's ordinary output.
TEST(ExactAnalysisStops, EachStepEndsWithItsOwnMessageAndStatus) {
  ExactRun run = run_exact("tests/programs/exact_limits.vrel");
  const auto& r = run.report;
  struct Case {
    const char* message;
    bool keeps_fit;
  };
  const Case cases[] = {
      {"time limit of MAXTIME=", true},
      {"more memory than the engine may use", true},
      {"time limit of MAXTIME=", true},
      {"METHOD=MCMC is not available for a nominal response", false},
      {"EXACTONLY needs at least one EXACT statement", false},
      {"SELECTION=STEPWISE option cannot be used with EXACTONLY", false},
      {"CORRB option does not apply", false},
      {"OUTDIST= option of the EXACT statement is not available in this build", true},
  };
  const auto& steps = r.json["steps"];
  ASSERT_EQ(steps.size(), std::size(cases)) << r.log;
  for (size_t k = 0; k < std::size(cases); ++k) {
    EXPECT_NE(r.log.find(cases[k].message), std::string::npos) << cases[k].message;
    const double status = steps[k]["status"].number;
    if (k != 6) {  // CORRB under EXACTONLY is only named
      EXPECT_GT(status, 4) << cases[k].message;
    }
  }
  // The three engine stops and the refused OUTDIST= follow complete
  // ordinary fits (the third a conditional one); the nominal response with
  // MCMC stops before any fit.
  EXPECT_EQ(r.tables("ParameterEstimates").size(), 4u);
  EXPECT_EQ(r.tables("ExactTests").size(), 1u) << "only the EXACTONLY step with CORRB analyses";
  EXPECT_EQ(steps[6]["status"].number, 4);  // the warning naming CORRB
  std::filesystem::remove_all(run.work);
}

}  // namespace

namespace {

// exact_more.vrel: STRATA, a nominal response and the Monte Carlo methods.
// Expected values: tests/reference/exact_more_reference.R (brute-force
// enumerations; output in exact_more_reference.out).
class ExactMore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { run_ = new ExactRun(run_exact("tests/programs/exact_more.vrel")); }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(run_->work);
    delete run_;
  }
  static ExactRun* run_;
};
ExactRun* ExactMore::run_ = nullptr;

TEST_F(ExactMore, MatchedSetsAsStrataMatchTheEnumeration) {
  const auto& r = run_->report;
  ASSERT_EQ(r.step_status(), 0) << r.log;
  ASSERT_EQ(r.json["steps"].size(), 9u) << r.log;
  for (size_t k = 0; k < 9; ++k) EXPECT_EQ(r.json["steps"][k]["status"].number, 0) << "step " << k + 1;
  // The conditional fit runs beside the exact analysis (the steps with
  // EXACTONLY fit nothing).
  EXPECT_EQ(r.tables("StrataSummary").size(), 2u) << "steps 1 and 9";
  const auto& tests = *r.tables("ExactTests")[0];
  ASSERT_EQ(tests["rows"].size(), 6u);
  expect_tests(tests, 0, {4.74090290082149, 0.0304054054054054, 0.0168918918918919, 0.0304054054054054}, "x");
  expect_tests(tests, 2, {0.346153846153847, 1, 0.714285714285714, 1}, "z");
  expect_tests(tests, 4, {5.26006833005487, 0.0625, 0.00578703703703704, 0.112268518518519}, "joint");
  const auto& est = *r.tables("ExactParmEst")[0];
  expect_close(number(est, 0, "Estimate"), 2.71393719837379, "x CMLE", 1e-8);
  expect_close(number(est, 0, "LowerCL"), 0.0545556983391974, "x lower", 1e-8);
  expect_close(number(est, 0, "UpperCL"), 10.560267855649, "x upper", 1e-8);
  expect_close(number(est, 0, "PValue"), 0.0405405405405405, "x p", 1e-9);
  // z's observed statistic is the smallest possible: a median-unbiased
  // estimate without a lower limit.
  expect_close(number(est, 1, "Estimate"), 0.582934829024493, "z MUE", 1e-8);
  EXPECT_EQ(text(est, 1, "Indicator"), "*");
  EXPECT_TRUE(std::isnan(number(est, 1, "LowerCL")));
  expect_close(number(est, 1, "UpperCL"), 2.60070168196928, "z upper", 1e-8);
}

// exact_multipass.vrel with the registry value MULTIPASS: the observations
// are filed from input read again, and the exact tests are those of the
// stored input (the enumeration of exact_more_reference.R, as above). The
// same request with MULTIPASS on the PROC statement is refused (589).
// An exact analysis is dropped, with a warning naming the first setting it
// cannot honour, rather than printed as if the setting applied; EXACTONLY
// turns the same setting into a stop.
TEST(ExactAnalysisStops, ConflictingModelSettingsDropTheExactAnalysis) {
  ExactRun run = run_exact("tests/programs/exact_conflicts.vrel");
  std::filesystem::remove_all(run.work);
  const auto& r = run.report;
  const auto& steps = r.json["steps"];
  ASSERT_EQ(steps.size(), 6u) << r.log;
  const char* warnings[] = {"The exact analysis is not done because of the OFFSET= option.",
                            "The exact analysis is not done because of the WEIGHT statement.",
                            "The exact analysis is not done because of the LINK=NORMIT option.",
                            "The exact analyses are not done because of the SELECTION=STEPWISE option."};
  for (const char* w : warnings) EXPECT_NE(r.log.find(w), std::string::npos) << w << "\n" << r.log;
  // The first step runs its exact analysis; the next four warn that theirs is dropped.
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(steps[k]["status"].number, k == 0 ? 0 : 4) << "step " << k + 1;
  EXPECT_NE(r.log.find("The OFFSET= option cannot be used with EXACTONLY."), std::string::npos) << r.log;
  EXPECT_GT(steps[5]["status"].number, 4);
  // Only the first step's exact tests; the others keep their ordinary fits.
  EXPECT_EQ(r.tables("ExactTests").size(), 1u);
  EXPECT_EQ(r.tables("ParameterEstimates").size(), 5u);
}

TEST(ExactAnalysisStops, RegistryMultipassReadsTheMatchedSetsAgain) {
  const std::string registry = qor_test::make_temp_dir();
  {
    std::ofstream out(registry + "/site.reg");
    out << "[\\PRODUCTS\\VREL\\PELKANOR]\nMULTIPASS = string:YES\n";
  }
  const ExactRun run = run_exact("tests/programs/exact_multipass.vrel", "--registry " + registry + "/site.reg ");
  std::filesystem::remove_all(registry);
  std::filesystem::remove_all(run.work);
  const auto& r = run.report;
  ASSERT_EQ(r.json["steps"].size(), 2u) << r.log;
  EXPECT_EQ(r.json["steps"][0]["status"].number, 0) << r.log;
  EXPECT_NE(r.json["steps"][1]["status"].number, 0) << r.log;
  EXPECT_NE(r.log.find("The MULTIPASS option cannot be used with EXACTONLY."), std::string::npos) << r.log;
  const auto tests = r.tables("ExactTests");
  ASSERT_EQ(tests.size(), 1u);
  expect_tests(*tests[0], 0, {4.74090290082149, 0.0304054054054054, 0.0168918918918919, 0.0304054054054054}, "x");
  expect_tests(*tests[0], 4, {5.26006833005487, 0.0625, 0.00578703703703704, 0.112268518518519}, "joint");
}

// Single-trial rows with frequencies (step 2) and events/trials rows (step 9).
TEST_F(ExactMore, StratifiedTablesAsStrataMatchTheMantelHaenszelExactTest) {
  const auto& r = run_->report;
  const auto tests = r.tables("ExactTests");
  const auto odds = r.tables("ExactOddsRatio");
  ASSERT_EQ(tests.size(), 9u);
  ASSERT_EQ(odds.size(), 5u);
  for (const auto& [t, o] : {std::pair{tests[1], odds[1]}, std::pair{tests[8], odds[4]}}) {
    expect_close(number(*t, 0, "ExactPValue"), 0.0158009779221901, "mantelhaen p", 1e-12);
    expect_close(number(*o, 0, "Estimate"), 6.69194349134848, "mantelhaen OR", 1e-6);
    expect_close(number(*o, 0, "LowerCL"), 1.17166318472807, "mantelhaen lower", 1e-4);
    expect_close(number(*o, 0, "UpperCL"), 53.3026539088959, "mantelhaen upper", 1e-4);
  }
}

TEST_F(ExactMore, NominalResponseMatchesTheMultinomialEnumeration) {
  const auto& r = run_->report;
  const auto& tests = *r.tables("ExactTests")[2];
  ASSERT_EQ(tests["rows"].size(), 4u);
  expect_tests(tests, 0, {2.93333333333333, 0.249062049062049, 0.025974025974026, 0.249062049062049}, "x");
  expect_tests(tests, 2, {0.625, 0.851851851851852, 0.123456790123457, 0.851851851851852}, "intercepts");
  const auto& est = *r.tables("ExactParmEst")[2];
  ASSERT_EQ(est["rows"].size(), 2u);
  struct Parm { double estimate, lower, upper, p; };
  const Parm expected[2] = {{-1.66686961807908, -5.64589238924857, 0.588291611778769, 0.220193340494092},
                            {-0.589126735014126, -2.90583112437552, 1.31574008755198, 0.746031746031746}};
  for (size_t i = 0; i < 2; ++i) {
    const std::string what = "x function " + std::to_string(i);
    expect_close(number(est, i, "Estimate"), expected[i].estimate, what + " estimate", 1e-8);
    expect_close(number(est, i, "LowerCL"), expected[i].lower, what + " lower", 1e-8);
    expect_close(number(est, i, "UpperCL"), expected[i].upper, what + " upper", 1e-8);
    expect_close(number(est, i, "PValue"), expected[i].p, what + " p", 1e-9);
  }
}

// The Monte Carlo p-values lie within three of their standard errors of
// the exact ones (mantelhaen.test and the matched-set enumeration), and a
// seed gives the same draws again. The stratified tables' statistic has a
// near tie (u = 2 scores 6.054 against the observed 6.220), across which an
// estimated score test may jump; their check uses the parameter's p-value.
TEST_F(ExactMore, MonteCarloPValuesAgreeWithTheExactOnesWithinTheirErrors) {
  const auto& r = run_->report;
  const auto tests = r.tables("ExactTests");
  const auto est = r.tables("ExactParmEst");
  ASSERT_EQ(tests.size(), 9u);
  ASSERT_EQ(est.size(), 8u);
  struct Case {
    const qor_json::Value* table;
    const char* column;
    double exact_p;
    bool independent;
    const char* what;
  };
  const Case cases[] = {{est[3], "PValue", 0.0287519719337901, true, "network draws"},
                        {est[5], "PValue", 0.0287519719337901, false, "chain"},
                        {tests[6], "ExactPValue", 0.0304054054054054, true, "network draws, matched sets"}};
  for (const Case& k : cases) {
    const double p = number(*k.table, 0, k.column), error = number(*k.table, 0, "MCStdErr");
    EXPECT_GT(error, 0) << k.what;
    EXPECT_LE(std::fabs(p - k.exact_p), 3 * error) << k.what << ": " << p;
    if (k.independent) {
      // A parameter's p-value is twice its smaller tail.
      const double tail = k.table == est[3] ? k.exact_p / 2 : k.exact_p;
      const double binomial = std::sqrt(tail * (1 - tail) / 20000) * (k.table == est[3] ? 2 : 1);
      EXPECT_NEAR(error, binomial, 0.35 * binomial) << k.what << " error";
    }
  }
  // Steps 4 and 5 share the seed: identical tables.
  for (const char* column : {"ExactPValue", "Statistic", "MCStdErr"}) {
    EXPECT_EQ(number(*tests[3], 0, column), number(*tests[4], 0, column)) << column;
    EXPECT_EQ(number(*tests[3], 1, column), number(*tests[4], 1, column)) << column;
  }
  EXPECT_EQ(number(*est[3], 0, "Estimate"), number(*est[4], 0, "Estimate"));
  // The estimate from the drawn distribution is near the exact one.
  EXPECT_NEAR(number(*est[3], 0, "Estimate"), 1.90090427935761, 0.3);
}

// Fisher's tea-tasting experiment as published in Agresti, Categorical Data
// Analysis (2nd ed., 2002), Section 3.5: the probability of the observed
// table is 0.229 and the one-sided P-value P(n11 >= 3) is 0.243 (twice
// that, 0.486, two-sided), to the printed precision.
TEST_F(ExactMore, TeaTastingMatchesThePublishedExactTest) {
  const auto& r = run_->report;
  const auto& tests = *r.tables("ExactTests")[7];
  EXPECT_NEAR(number(tests, 1, "Statistic"), 0.229, 0.0005);
  EXPECT_NEAR(number(tests, 1, "ExactPValue"), 0.486, 0.0005);
  const auto& est = *r.tables("ExactParmEst")[6];
  EXPECT_NEAR(number(est, 0, "PValue"), 0.243, 0.0005);
}

}  // namespace

namespace {

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// exact_options.vrel: the EXACTOPTIONS that steer the engine's run. Exact
// targets: exact_reference.R (the stratified tables), exact_more_reference.R
// (the matched sets) and exact_options_reference.R (the tea-tasting table
// by fisher.test and by its enumerated distribution).
class ExactOptions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { run_ = new ExactRun(run_exact("tests/programs/exact_options.vrel")); }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(run_->work);
    delete run_;
  }
  static double step_status(size_t k) { return run_->report.json["steps"][k]["status"].number; }
  static ExactRun* run_;
};
ExactRun* ExactOptions::run_ = nullptr;

// STATUSN= writes a note after every N draws (Monte Carlo) or every N
// covariate patterns (enumeration); the results stay those of the exact
// distribution.
TEST_F(ExactOptions, StatusNotesComeAfterEveryStatusnUnitsOfWork) {
  const auto& r = run_->report;
  ASSERT_EQ(r.json["steps"].size(), 9u) << r.log;
  EXPECT_EQ(step_status(0), 0);
  EXPECT_EQ(step_status(1), 0);
  EXPECT_EQ(occurrences(r.log, "samples drawn."), 4u) << r.log;
  for (const char* note : {"Exact analysis of x: 500 of 2000 samples drawn.", "Exact analysis of x: 2000 of 2000 samples drawn."})
    EXPECT_NE(r.log.find(note), std::string::npos) << note;
  // 18 matched subjects of distinct patterns: notes after 4, 8, 12 and 16.
  EXPECT_EQ(occurrences(r.log, "of 18 covariate patterns added."), 4u) << r.log;
  EXPECT_NE(r.log.find("Exact analysis of x: 16 of 18 covariate patterns added."), std::string::npos);
  const auto tests = r.tables("ExactTests");
  ASSERT_GE(tests.size(), 2u);
  expect_tests(*tests[1], 0, {4.74090290082149, 0.0304054054054054, 0.0168918918918919, 0.0304054054054054}, "matched x");
  const auto& est = *r.tables("ExactParmEst")[0];
  const double p = number(est, 0, "PValue"), error = number(est, 0, "MCStdErr");
  EXPECT_LE(std::fabs(p - 0.0287519719337901), 3 * error) << p;
}

// STATUSTIME= takes whole seconds from 0 up; a negative value is refused.
// The tea-tasting table's two-sided and mid-p limits come with it.
TEST_F(ExactOptions, StatusTimeAcceptsZeroAndPositiveSecondsOnly) {
  const auto& r = run_->report;
  EXPECT_GT(step_status(2), 4) << "STATUSTIME=-1";
  EXPECT_EQ(step_status(7), 0) << "STATUSTIME=1";
  const auto& est = *r.tables("ExactParmEst")[2];
  expect_close(number(est, 0, "Estimate"), 1.85759709276028, "tea CMLE", 1e-8);
  expect_close(number(est, 0, "LowerCL"), -1.55241697399017, "tea lower", 1e-8);
  expect_close(number(est, 0, "UpperCL"), 6.43973932194861, "tea upper", 1e-8);
  expect_close(number(est, 0, "PValue"), 0.485714285714286, "tea p", 1e-9);
  const auto& odds = *r.tables("ExactOddsRatio").back();
  expect_close(number(odds, 0, "Estimate"), 6.40830886700579, "fisher.test odds ratio", 1e-5);
  expect_close(number(odds, 0, "LowerCL"), 0.211732915305503, "fisher.test lower", 1e-4);
  // CLTYPE=MIDP: half the observed point's probability in each tail.
  const auto& mid = *r.tables("ExactParmEst")[3];
  expect_close(number(mid, 0, "LowerCL"), -1.1710059593688, "tea mid-p lower", 1e-8);
  expect_close(number(mid, 0, "UpperCL"), 5.73190585098924, "tea mid-p upper", 1e-8);
  expect_close(number(mid, 0, "MidPValue"), 0.257142857142857, "tea mid-p value", 1e-9);
}

// The chain is refused where the nuisance statistics do not fix the events
// of each group of alike subjects (a continuous covariate), and serves
// where they do (CLASS indicators), within its errors of the exact value.
// MAXCANDIDATE= stops a chain that refuses that many moves in a row; 0.5
// means the default 1000000.
TEST_F(ExactOptions, TheChainServesOnlyModelsItsExchangesConnect) {
  const auto& r = run_->report;
  EXPECT_GT(step_status(3), 4);
  EXPECT_NE(r.log.find("METHOD=MCMC cannot be used for this analysis"), std::string::npos);
  EXPECT_EQ(step_status(4), 0);
  EXPECT_GT(step_status(5), 4);
  EXPECT_NE(r.log.find("refused 1 candidate moves in a row (MAXCANDIDATE=)"), std::string::npos);
  // Steps 4 and 6 keep their ordinary fits; step 5 is EXACTONLY.
  EXPECT_EQ(r.tables("ParameterEstimates").size(), 2u);
  const auto est = r.tables("ExactParmEst");
  ASSERT_GE(est.size(), 2u);
  const double p = number(*est[1], 0, "PValue"), error = number(*est[1], 0, "MCStdErr");
  EXPECT_GT(error, 0);
  EXPECT_LE(std::fabs(p - 0.0287519719337901), 3 * error) << p;
}

// BUILDSUBSETS: the tests of x, of z and the joint test come from one joint
// sample; each effect's test uses the draws with the other's observed value
// (fewer than N=), so its error is above that of N= independent draws.
TEST_F(ExactOptions, BuildSubsetsTakesEachTestFromTheJointSample) {
  const auto& r = run_->report;
  EXPECT_EQ(step_status(6), 0);
  const auto tests = r.tables("ExactTests");
  ASSERT_EQ(tests.size(), 6u);
  const auto& t = *tests[3];
  ASSERT_EQ(t["rows"].size(), 6u);
  struct Case { size_t row; double exact_p; const char* what; };
  for (const Case& k : {Case{0, 0.0304054054054054, "x"}, Case{4, 0.0625, "joint"}}) {
    const double p = number(t, k.row, "ExactPValue"), error = number(t, k.row, "MCStdErr");
    EXPECT_GT(error, 0) << k.what;
    EXPECT_LE(std::fabs(p - k.exact_p), 3 * error) << k.what << ": " << p;
  }
  const double x_p = number(t, 0, "ExactPValue");
  EXPECT_GT(number(t, 0, "MCStdErr"), 1.2 * std::sqrt(x_p * (1 - x_p) / 20000)) << "x's test uses a subset of the draws";
}

}  // namespace

namespace {

// Without an intercept the engine gets no intercept column: each effect is
// still analysed under its own name, and OUTEST= keeps each estimate in its
// own column (tests/reference/exact_noint_reference.R). ESTIMATE=ODDS alone
// writes no exact estimate row.
TEST(ExactNoIntercept, EachEffectKeepsItsOwnEstimateInTheListingAndOutest) {
  ExactRun run = run_exact("tests/programs/exact_noint.vrel");
  EXPECT_EQ(run.report.exit_status, 0) << run.report.log;
  const auto& est = run.report.table("ExactParmEst");
  ASSERT_EQ(est["rows"].size(), 2u);
  struct Parm { const char* name; double estimate, lower, upper, p; };
  const Parm expected[2] = {{"x", 0.181425832098491, -1.07088850714848, 1.55420692600942, 0.9625},
                            {"z", 0.259817237025902, -2.09157226783449, 2.9021262974795, 1}};
  for (size_t i = 0; i < 2; ++i) {
    const std::string what = expected[i].name;
    EXPECT_EQ(text(est, i, "Parameter"), what);
    expect_close(number(est, i, "Estimate"), expected[i].estimate, what + " estimate", 1e-8);
    expect_close(number(est, i, "LowerCL"), expected[i].lower, what + " lower", 1e-8);
    expect_close(number(est, i, "UpperCL"), expected[i].upper, what + " upper", 1e-8);
    expect_close(number(est, i, "PValue"), expected[i].p, what + " p", 1e-9);
  }
  EXPECT_EQ((*run.report.tables("ExactTests")[0])["rows"].size(), 4u) << "both effects tested";
  const auto rows = read_csv(run.work + "/exact_noint_est.csv");
  ASSERT_EQ(rows.size(), 3u);
  auto col = [&](const std::string& name) {
    for (size_t i = 0; i < rows[0].size(); ++i)
      if (rows[0][i] == name) return i;
    ADD_FAILURE() << "no column " << name;
    return size_t{0};
  };
  EXPECT_EQ(rows[2][col("_TYPE_")], "EPARMMLE");
  EXPECT_EQ(rows[2][col("Intercept")], ".");
  expect_close(std::stod(rows[2][col("x")]), 0.181425832098491, "EPARMMLE x", 1e-8);
  expect_close(std::stod(rows[2][col("z")]), 0.259817237025902, "EPARMMLE z", 1e-8);
  const auto odds = read_csv(run.work + "/exact_odds_est.csv");
  ASSERT_EQ(odds.size(), 2u) << "header and the PARMS row only";
  std::filesystem::remove_all(run.work);
}

}  // namespace
