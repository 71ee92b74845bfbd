// End-to-end fits through the optimisation bridge. Expected numbers of the
// adjacent-category logit come from tests/reference/bridge_reference.R
// (VGAM::vglm(acat(reverse = TRUE, parallel = TRUE)), output in
// bridge_reference.out); the cumulative logit sent through the bridge with
// NLO must reproduce the Newton-Raphson fit of the same model.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <utility>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::expect_close;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::run_program;

struct Row {
  double est, se;
};
// "## acat housing": intercepts Low, Medium, then InflMedium, InflHigh,
// TypeApartment, TypeAtrium, TypeTerrace, ContHigh.
const Row kAcat[] = {
    {0.315773402729108, 0.0967430538917087},   {-0.183676595396220, 0.0979519829058238},
    {-0.363317088933461, 0.0679806048394818},  {-0.827663078020617, 0.0835846651523355},
    {0.369839154185632, 0.0775228754168292},   {0.224568059130075, 0.1021569016039071},
    {0.705968606177880, 0.0992025239224917},   {-0.238954131221761, 0.0621818576119734},
};
constexpr double kAcatNeg2LogL = 3479.93043969335;

// Steps of bridge_fits.vrel: the default technique at GCONV=1e-15, then
// NEWRAP, TRUREG, DBLDOG, QUANEW, CONGRA, NMSIMP at GCONV=FCONV=1e-15 (a
// relative gradient met without the true Hessian is judged again with it);
// then the cumulative logit by Newton-Raphson, through the bridge (NLO) and
// with NLO=FINITEHESS.
TEST(BridgeFits, AdjacentCategoryLogitMatchesVgamWithEveryTechnique) {
  const Report r = run_program("tests/programs/bridge_fits.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  const auto fits = r.tables("FitStatistics");
  ASSERT_EQ(estimates.size(), 10u);
  const char* names[] = {"NRRIDG", "NEWRAP", "TRUREG", "DBLDOG", "QUANEW", "CONGRA", "NMSIMP"};
  for (size_t step = 0; step < 7; ++step) {
    // GCONV=1e-15 puts the Newton-type and quasi-Newton techniques within
    // 1e-6 of the optimum, conjugate gradients within 1e-5; the simplex,
    // stopped by FCONV, within 1e-4.
    const double tol = step == 6 ? 1e-4 : step == 5 ? 1e-5 : 1e-6;
    const auto& t = *estimates[step];
    for (size_t i = 0; i < 8; ++i) {
      expect_close(number(t, i, "Estimate"), kAcat[i].est, std::string(names[step]) + " estimate " + std::to_string(i), tol);
      expect_close(number(t, i, "StdErr"), kAcat[i].se, std::string(names[step]) + " SE " + std::to_string(i), tol);
    }
    expect_close(number(*fits[step], 2, "InterceptAndCovariates"), kAcatNeg2LogL, names[step], 1e-9);
  }
}

TEST(BridgeFits, CumulativeLogitThroughTheBridgeKeepsTheNewtonFit) {
  const Report r = run_program("tests/programs/bridge_fits.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 10u);
  const auto& newton = *estimates[7];
  for (size_t step : {8u, 9u}) {
    const double tol = step == 8 ? 1e-8 : 1e-5;  // finite-difference Hessian
    for (size_t i = 0; i < 8; ++i) {
      expect_close(number(*estimates[step], i, "Estimate"), number(newton, i, "Estimate"), "estimate", 1e-7);
      expect_close(number(*estimates[step], i, "StdErr"), number(newton, i, "StdErr"), "SE", tol);
    }
  }
  // The ordered intercepts stay ordered.
  EXPECT_LT(number(*estimates[8], 0, "Estimate"), number(*estimates[8], 1, "Estimate"));
  // Model information names the technique that fitted each model: the
  // optimiser's for fits through the bridge, whether forced by the link or
  // asked for with NLO.
  const auto infos = r.tables("ModelInfo");
  ASSERT_EQ(infos.size(), 10u);
  const char* technique[] = {"Newton-Raphson with Ridging", "Newton-Raphson", "Trust Region", "Double Dogleg",
                             "Dual Quasi-Newton", "Conjugate Gradient", "Nelder-Mead Simplex",
                             "Newton-Raphson", "Newton-Raphson with Ridging", "Newton-Raphson with Ridging"};
  for (size_t step = 0; step < 10; ++step) {
    const auto& info = *infos[step];
    EXPECT_EQ(qor_programs::text(info, qor_programs::find_row(info, "Label1", "Optimization Technique"), "Value1"),
              technique[step])
        << "step " << step;
  }
}

// ordinal_bridge.vrel. "## cumulative unequal housing", "## cumulative
// partial housing" and "## cratio housing" of bridge_reference.out: the
// estimates of VGAM (cumulative(parallel = FALSE), cumulative(parallel =
// FALSE ~ Cont), sratio(parallel = TRUE)) and the standard errors from the
// observed information (numDeriv), which the bridge's covariance uses.
const Row kUnequal[] = {
    {-0.446174252424957, 0.143262901555445}, {0.646595933978462, 0.135832517857061},
    {-0.592462544737815, 0.118304839737364}, {-0.549802944993210, 0.121062961941407},
    {-1.219169065896442, 0.152033829212466}, {-1.307750423179444, 0.138439123788681},
    {0.601159020416853, 0.142160879496163},  {0.537937382205022, 0.129102180950985},
    {0.191174567340835, 0.191890463515566},  {0.483053125868111, 0.171855127577815},
    {1.078996991936228, 0.172695963065910},  {1.118997922235034, 0.175496973416739},
    {-0.430486640744832, 0.110099510150464}, {-0.295660289956964, 0.106696251490745},
};
const Row kPartial[] = {
    {-0.449377956280376, 0.127853508337241}, {0.647985802064414, 0.127899951782016},
    {-0.569466183067071, 0.104758506398768}, {-1.288360895337483, 0.127093692223512},
    {0.570588532664077, 0.119160243882416},  {0.364303207673978, 0.155169272144063},
    {1.097995375211174, 0.151618125824026},  {-0.443969652689681, 0.109469275343427},
    {-0.286087537293236, 0.106326406729488},
};
const Row kCratio[] = {
    {-0.531650172131169, 0.1118708402923357}, {-0.137893850434896, 0.1185749243712142},
    {-0.490207902794322, 0.0916409123239534}, {-1.133328718439510, 0.1127124204834912},
    {0.496153746147232, 0.1054333349772028},  {0.349427001797074, 0.1372645501391530},
    {0.957671292342391, 0.1327433891433575},  {-0.285907741860073, 0.0838231978160728},
};

TEST(BridgeFits, UnequalPartialSlopesAndContinuationRatioMatchVgam) {
  const Report r = run_program("tests/programs/ordinal_bridge.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  const auto fits = r.tables("FitStatistics");
  ASSERT_EQ(estimates.size(), 3u);
  struct Model {
    const char* name;
    const Row* rows;
    size_t count;
    double neg2;
  } models[] = {{"unequal", kUnequal, std::size(kUnequal), 3470.57870007614},
                {"partial", kPartial, std::size(kPartial), 3476.7047463996},
                {"cratio", kCratio, std::size(kCratio), 3483.24890434836}};
  for (size_t m = 0; m < 3; ++m) {
    const auto& t = *estimates[m];
    ASSERT_EQ(t["rows"].size(), models[m].count) << models[m].name;
    for (size_t i = 0; i < models[m].count; ++i) {
      expect_close(number(t, i, "Estimate"), models[m].rows[i].est, std::string(models[m].name) + " estimate " + std::to_string(i));
      expect_close(number(t, i, "StdErr"), models[m].rows[i].se, std::string(models[m].name) + " SE " + std::to_string(i));
    }
    expect_close(number(*fits[m], 2, "InterceptAndCovariates"), models[m].neg2, models[m].name, 1e-10);
  }
  // ITPRINT of the continuation-ratio fit: the history starts at the
  // intercept-only model (iteration 0) and ends at the fitted -2 log L.
  const auto& history = r.table("IterHistory");
  const size_t rows = history["rows"].size();
  ASSERT_GE(rows, 3u);
  EXPECT_EQ(number(history, 0, "Iteration"), 0);
  expect_close(number(history, 0, "Neg2LogLike"), number(*fits[2], 2, "InterceptOnly"), "history start", 1e-12);
  expect_close(number(history, rows - 1, "Neg2LogLike"), models[2].neg2, "history end", 1e-10);
  EXPECT_EQ(number(history, rows - 1, "Iteration"), static_cast<double>(rows - 1));
  EXPECT_FALSE(r.tables("LastGradient").empty());
  // Under partial slopes only Cont's rows name a response level.
  EXPECT_EQ(qor_programs::text(*estimates[1], 2, "Response"), "");
  EXPECT_EQ(qor_programs::text(*estimates[1], 7, "Response"), "Low");
}

// "## orpvalue birthwt": p-values of the deviance increase when glm drops
// the single design column.
TEST(BridgeFits, OrpvalueMatchesRefitsWithoutTheColumn) {
  const Report r = run_program("tests/programs/orpvalue.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const std::pair<const char*, double> expected[] = {{"age", 0.508368940031763},
                                                     {"lwt", 0.0384509225835219},
                                                     {"race  black vs other", 0.584393814066686},
                                                     {"race  white vs other", 0.0211316187887332},
                                                     {"smoke", 0.00446724820155316}};
  const auto& clodds = r.table("CLoddsPL");
  for (const auto& [effect, p] : expected) {
    const int row = qor_programs::find_row(clodds, "Effect", effect);
    ASSERT_GE(row, 0) << effect;
    expect_close(number(clodds, static_cast<size_t>(row), "pValue"), p, effect);
  }
  // The ODDSRATIO statements give the same refits; the estimates of the
  // model are left as they were.
  const auto& statements = r.table("OddsRatiosPL");
  expect_close(number(statements, 0, "pValue"), 0.00446724820155316, "ODDSRATIO smoke");
  expect_close(number(statements, 2, "pValue"), 0.0211316187887332, "ODDSRATIO race white");
  const auto& estimates = r.table("ParameterEstimates");
  const int smoke = qor_programs::find_row(estimates, "Variable", "smoke");
  ASSERT_GE(smoke, 0);
  expect_close(std::exp(number(estimates, static_cast<size_t>(smoke), "Estimate")),
               number(clodds, static_cast<size_t>(qor_programs::find_row(clodds, "Effect", "smoke")), "OddsRatioEst"),
               "estimates restored", 1e-12);
}

TEST(BridgeFits, IterationAndFunctionCallLimitsStopWithTheirWarnings) {
  const Report r = run_program("tests/programs/bridge_limits.vrel", "examples");
  // A fit that stops at a limit ends its step with the warning status.
  EXPECT_EQ(r.step_status(), 4) << r.log;
  bool iterations = false, calls = false;
  for (const auto& entry : r.json["log"].items) {
    if (entry["number"].number == 41) iterations = entry["text"].text.find("(2)") != std::string::npos;
    if (entry["number"].number == 635) calls = true;
  }
  EXPECT_TRUE(iterations) << r.log;
  EXPECT_TRUE(calls) << r.log;
  // Both fits keep their (unconverged) estimates.
  EXPECT_EQ(r.tables("ParameterEstimates").size(), 2u);
  const auto status = r.tables("ConvergenceStatus");
  ASSERT_EQ(status.size(), 2u);
  EXPECT_NE(number(*status[0], 0, "Status"), 0);
}

// bridge_bounds.vrel against tests/reference/bridge_bounds_reference.R
// (.out): NOINT through the bridge holds the intercept at 0 by its bounds
// and gives glm's fit without intercept.
TEST(BridgeFits, BoundsHoldTheInterceptOfANointFit) {
  const Report r = run_program("tests/programs/bridge_bounds.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto& t = r.table("ParameterEstimates");
  const std::pair<const char*, Row> expected[] = {{"age", {-0.00404606005407691, 0.0239743701091974}},
                                                  {"lwt", {-0.00577724167911776, 0.00434875638580717}}};
  for (const auto& [name, e] : expected) {
    const int row = qor_programs::find_row(t, "Variable", name);
    ASSERT_GE(row, 0) << name;
    expect_close(number(t, static_cast<size_t>(row), "Estimate"), e.est, std::string(name) + " estimate");
    expect_close(number(t, static_cast<size_t>(row), "StdErr"), e.se, std::string(name) + " SE");
  }
  EXPECT_LT(qor_programs::find_row(t, "Variable", "Intercept"), 0);
  expect_close(number(r.table("FitStatistics"), 2, "WithCovariates"), 230.369534097346, "-2 log L", 1e-9);
}

TEST(BridgeFits, RefusedNloptionsTechniqueStopsTheStep) {
  const Report r = run_program("tests/programs/nloptions_refused.vrel", "examples");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(r.step_status(), 3000);
  EXPECT_NE(r.log.find("NLOPTIONS"), std::string::npos) << r.log;
  EXPECT_TRUE(r.tables("ParameterEstimates").empty());
}

}  // namespace

namespace {

using qor_json::Value;
using qor_programs::text;

// contrast_slopes.vrel against tests/reference/contrast_slopes_reference.R:
// L b, sqrt(diag(L V L')) and the Wald chi-square of L b = 0 with V the
// inverse observed information at VGAM's estimates. A row over columns with
// their own slopes is repeated per response function; over common-slope
// columns it stays one row; INTERCEPT(2) names the second response function.
struct ContrastCase {
  const char* label;
  double wald;
  int df;
  std::vector<double> estimate, stderr_;
};

TEST(BridgeFits, ContrastsOverUnequalAndPartialSlopesMatchR) {
  const Report r = run_program("tests/programs/contrast_slopes.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto tests = r.tables("ContrastTest");
  const auto estimates = r.tables("ContrastEstimate");
  ASSERT_EQ(tests.size(), 2u);
  ASSERT_EQ(estimates.size(), 2u);
  const std::vector<ContrastCase> cases[2] = {
      {{"High vs Medium", 34.1395693441217, 2, {-0.626706521158627, -0.757947478186234}, {0.15341567636301, 0.131587296956732}},
       {"intercept and cont", 86.1987841018261, 2, {-0.876660893169789, 0.350935644021498}, {0.146495131368505, 0.13449322099355}},
       {"type rows", 27.5972540494993, 4, {}, {}}},
      {{"type", 2.23016889691066, 1, {0.206285324990098}, {0.13813364004312}},
       {"infl and cont", 42.9492308327434, 2, {-1.01343583575675, -0.855553720360307}, {0.155881722171881, 0.152039648132155}},
       {"second intercept", 8.2292334198132, 1, {0.361898264771179}, {0.12615568038855}}}};
  for (size_t m = 0; m < 2; ++m)
    for (const ContrastCase& k : cases[m]) {
      const int t = qor_programs::find_row(*tests[m], "Contrast", k.label);
      ASSERT_GE(t, 0) << k.label;
      expect_close(number(*tests[m], static_cast<size_t>(t), "WaldChiSq"), k.wald, k.label);
      EXPECT_EQ(number(*tests[m], static_cast<size_t>(t), "DF"), k.df) << k.label;
      const int first = qor_programs::find_row(*estimates[m], "Contrast", k.label, "Type", "PARM");
      if (!k.estimate.empty()) {
        ASSERT_GE(first, 0) << k.label;
      }
      for (size_t i = 0; i < k.estimate.size(); ++i) {
        const size_t e = static_cast<size_t>(first) + i;
        EXPECT_EQ(number(*estimates[m], e, "Row"), static_cast<double>(i + 1)) << k.label;
        expect_close(number(*estimates[m], e, "Estimate"), k.estimate[i], k.label);
        expect_close(number(*estimates[m], e, "StdErr"), k.stderr_[i], k.label);
      }
    }
  // ESTIMATE=BOTH: the EXP rows follow the PARM rows of the statement.
  const int exp_row = qor_programs::find_row(*estimates[0], "Contrast", "High vs Medium", "Type", "EXP");
  ASSERT_GE(exp_row, 0);
  expect_close(number(*estimates[0], static_cast<size_t>(exp_row), "Estimate"), 0.534348772520699, "EXP row");
  // E: the coefficients of the partial-slopes row 'infl and cont' put the
  // shared Infl coefficient in both rows and Cont's in one column each.
  const auto coefficients = r.tables("ContrastCoeff");
  ASSERT_EQ(coefficients.size(), 2u);
  const auto& e = *coefficients[1];
  ASSERT_EQ(e["rows"].size(), 9u);
  const double expected[9][2] = {{0, 0}, {0, 0}, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {1, 0}, {0, 1}};
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(number(e, i, "Row1"), expected[i][0]) << i;
    EXPECT_EQ(number(e, i, "Row2"), expected[i][1]) << i;
  }
}

// Rows naming different intercepts (INTERCEPT(1) and INTERCEPT(2)) under
// several sets of slopes: each row belongs to the response function its
// intercept names and is not repeated; a row naming two intercepts puts each
// coefficient at its own; a row naming none is repeated per response
// function, in the test, the coefficients and the estimate rows; a row naming
// two intercepts beside slopes of their own refuses that statement alone,
// with a warning status ("## partial type", "## partial intercept2 cont",
// "## partial two intercepts", "## partial intercept difference", "## partial
// open row", "## partial intercept1 and cont" of
// tests/reference/contrast_slopes_reference.R).
TEST(BridgeFits, ContrastRowsNamingDifferentIntercepts) {
  const Report r = run_program("tests/programs/contrast_mixed_intercepts.vrel", "examples");
  EXPECT_EQ(r.exit_status, 1) << r.log;
  EXPECT_NE(r.log.find("ERROR: The CONTRAST statement 'undefined' has a row naming several intercepts"),
            std::string::npos)
      << r.log;
  EXPECT_EQ(r.log.find("not available in this build"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  const Value& t = r.table("ContrastTest");
  ASSERT_EQ(t["rows"].size(), 7u);
  struct Test {
    const char* label;
    int df;
    double wald;
  };
  const Test tests[] = {{"type", 1, 2.23016889691066},
                        {"two intercepts", 2, 335.285881524908},
                        {"second intercept", 1, 8.2292334198132},
                        {"intercept difference", 1, 218.166346836679},
                        {"open row", 4, 549.568535024518},
                        {"first intercept and cont", 3, 49.9449177233248}};
  for (size_t i = 0; i < std::size(tests); ++i) {
    EXPECT_EQ(text(t, i, "Contrast"), tests[i].label);
    EXPECT_EQ(number(t, i, "DF"), tests[i].df) << tests[i].label;
    expect_close(number(t, i, "WaldChiSq"), tests[i].wald, tests[i].label, 1e-6);
  }
  EXPECT_EQ(text(t, 6, "Contrast"), "undefined");
  EXPECT_EQ(number(t, 6, "DF"), 0);
  EXPECT_TRUE(std::isnan(number(t, 6, "WaldChiSq")));
  const Value& e = r.table("ContrastEstimate");
  ASSERT_EQ(e["rows"].size(), 7u);
  const double estimates[7][2] = {{0.206285324990098, 0.13813364004312},
                                  {-0.893347608970056, 0.128354785685517},
                                  {0.361898264771178, 0.126155680399311},
                                  {-1.09736375834479, 0.0742945118096827},
                                  {-0.449377956280375, 0.127853508341073},
                                  {-0.443969652689681, 0.109469275343965},
                                  {-0.286087537293236, 0.106326406743843}};
  for (size_t i = 0; i < 7; ++i) {
    expect_close(number(e, i, "Estimate"), estimates[i][0], "estimate " + std::to_string(i), 1e-6);
    expect_close(number(e, i, "StdErr"), estimates[i][1], "stderr " + std::to_string(i), 1e-5);
  }
  EXPECT_EQ(text(e, 1, "Contrast"), "two intercepts");
  EXPECT_EQ(number(e, 2, "Row"), 2);
  EXPECT_EQ(text(e, 6, "Contrast"), "first intercept and cont");
  EXPECT_EQ(number(e, 6, "Row"), 3);
  // E of 'first intercept and cont': Intercept_Low in row 1, the Cont row
  // once per response function.
  const Value& coefficients = r.table("ContrastCoeff");
  ASSERT_EQ(coefficients["rows"].size(), 9u);
  const double expected[9][3] = {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0},
                                 {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (size_t i = 0; i < 9; ++i)
    for (size_t k = 0; k < 3; ++k)
      EXPECT_EQ(number(coefficients, i, "Row" + std::to_string(k + 1)), expected[i][k]) << i << " " << k;
}

}  // namespace

namespace {

// oddsratio_slopes.vrel against tests/reference/oddsratio_slopes_reference.R
// ("## partial", "## unequal"): odds ratios with Wald limits from the inverse
// observed information and profile-likelihood limits from the profile of
// -log L. A common-slope effect of the partial model gives one row with a
// blank response; an effect with its own slopes one row per response level.
struct OddsRow {
  const char* effect;
  const char* response;
  double estimate, lower, upper;
};

void expect_odds_rows(const qor_json::Value& t, const std::string& response_column, const std::vector<OddsRow>& rows,
                      const std::string& what, double tol) {
  for (const OddsRow& e : rows) {
    const int i = response_column.empty() ? qor_programs::find_row(t, "Effect", e.effect)
                                          : qor_programs::find_row(t, "Effect", e.effect, response_column, e.response);
    ASSERT_GE(i, 0) << what << " " << e.effect << " " << e.response;
    const size_t k = static_cast<size_t>(i);
    expect_close(number(t, k, "OddsRatioEst"), e.estimate, what + " " + e.effect);
    expect_close(number(t, k, "LowerCL"), e.lower, what + " lower " + e.effect, tol);
    expect_close(number(t, k, "UpperCL"), e.upper, what + " upper " + e.effect, tol);
  }
}

TEST(BridgeFits, OddsRatiosOfPartialAndUnequalSlopesMatchR) {
  const Report r = run_program("tests/programs/oddsratio_slopes.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  expect_odds_rows(r.table("CLoddsWald"), "Sat",
                   {{"Infl Medium vs Low", "", 0.565827406345267, 0.460800961652629, 0.694791635467034},
                    {"Type Terrace   vs Tower", "", 2.99814983038514, 2.22738735556667, 4.03562603647427},
                    {"Cont High vs Low", "Low", 0.64148488787289, 0.517613999208719, 0.794999482236496},
                    {"Cont High vs Low", "Medium", 0.751196855329272, 0.609885853284204, 0.925249720776238}},
                   "CLODDS=WALD", 1e-6);
  const std::vector<OddsRow> profile = {
      {"Infl Medium vs Low", "", 0.565827406345267, 0.460591877407771, 0.69453311366075},
      {"Infl High   vs Low", "", 0.275722350695953, 0.214597652968878, 0.353234069154354},
      {"Cont High vs Low", "Low", 0.64148488787289, 0.517426462441509, 0.794817956976967},
      {"Cont High vs Low", "Medium", 0.751196855329272, 0.609477074686823, 0.924737094480429}};
  expect_odds_rows(r.table("CLoddsPL"), "Sat", profile, "CLODDS=PL", 1e-6);
  // The ODDSRATIO statements: Infl (common slopes, all pairs) gives three
  // rows without a response; Cont one per response level, with the same
  // profile limits as CLODDS=PL.
  const auto wald = r.tables("OddsRatiosWald");
  ASSERT_EQ(wald.size(), 2u);
  ASSERT_EQ((*wald[0])["rows"].size(), 5u);
  expect_odds_rows(*wald[0], "", {{"Infl Medium vs High", "", 1 / 0.487290554688522,
                                         1 / 0.621549431583443, 1 / 0.382032502360626}},
                   "ODDSRATIO Infl", 1e-6);
  expect_odds_rows(r.table("OddsRatiosPL"), "",
                   {{"Sat Low: Cont High vs Low", "", profile[2].estimate, profile[2].lower,
                     profile[2].upper},
                    {"Sat Medium: Cont High vs Low", "", profile[3].estimate,
                     profile[3].lower, profile[3].upper}},
                   "ODDSRATIO Cont PL", 1e-6);
  // Unequal slopes: every comparison per response level.
  ASSERT_EQ((*wald[1])["rows"].size(), 6u);
  expect_odds_rows(*wald[1], "",
                   {{"Sat Low: Type Atrium vs Tower", "", 1.21067077721373,
                     0.831167591371432, 1.76345149403727},
                    {"Sat Medium: Type Terrace vs Tower", "", 3.06178451933091,
                     2.17065762566415, 4.31874853591715}},
                   "ODDSRATIO Type", 1e-6);
  // "## noint": CLPARM=PL of the cumulative logit without intercept, second
  // intercept first.
  const auto& clparm = r.table("ClparmPL");
  const double limits[7][2] = {{1.05747622952201, 1.24970712395368},   {-0.938105689068818, -0.572156822644414},
                               {-1.70588525439273, -1.2416941397014},  {0.110034013377201, 0.490341535843063},
                               {-0.178195150122291, 0.369288863587978}, {0.551248844328048, 1.0789954806279},
                               {-0.677981269747976, -0.330434831133894}};
  ASSERT_EQ(clparm["rows"].size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    expect_close(number(clparm, i, "LowerCL"), limits[i][0], "NOINT lower " + std::to_string(i));
    expect_close(number(clparm, i, "UpperCL"), limits[i][1], "NOINT upper " + std::to_string(i));
  }
}

}  // namespace

namespace {

TEST(BridgeFits, HistoryColumnsAndTheUnrequestedCriterionLine) {
  const Report r = run_program("tests/programs/bridge_history.vrel", "examples");
  ASSERT_EQ(r.exit_status, 1) << r.log;
  ASSERT_EQ(r.json["steps"].size(), 3u);
  EXPECT_EQ(r.json["steps"][0]["status"].number, 0);
  EXPECT_EQ(r.json["steps"][1]["status"].number, 0);
  EXPECT_EQ(r.json["steps"][2]["status"].number, 4);
  // The third step's listing carries the questionable-validity note.
  const qor_json::Value& notes = r.json["notes"];
  bool questionable = false;
  for (size_t i = 0; i < notes.size(); ++i)
    questionable |= notes[i]["step"].number == 2 && notes[i]["text"].text.find("validity of the model fit is questionable") !=
                                                        std::string::npos;
  EXPECT_TRUE(questionable);
  const auto& history = r.table("IterHistory");
  EXPECT_EQ(qor_programs::column(history, "Step"), -1);
  EXPECT_EQ(qor_programs::column(history, "Ridge"), -1);
  EXPECT_EQ(qor_programs::column(history, "Iteration"), 0);
  EXPECT_EQ(qor_programs::column(history, "Neg2LogLike"), 1);
  EXPECT_NE(r.log.find("Convergence was reached by a criterion that was not requested; the requested criterion is "
                       "XCONV=   1e-10."),
            std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("Convergence criterion (GCONV=0.0001) satisfied."), std::string::npos) << r.log;
}

}  // namespace

namespace {

// The intercept-only fits of bridge_intercept_only.vrel against
// tests/reference/bridge_intercept_only_reference.R (glm, polr and vglm with
// the offset and the intercepts alone; Firth's penalised intercept with the
// slope held at 0 by optimize).
struct InterceptOnlyCase {
  const char* label;
  size_t history;              // index of its IterHistory table in the report
  std::vector<std::string> intercepts;
  std::vector<double> estimates;
  double neg2;
  int null_model;              // the fit's mode in the status table
  size_t gradient_columns;     // parameters listed by LastGradient
};

TEST(BridgeFits, InterceptOnlyFitsGoThroughTheBridgeWithTheirOwnHistory) {
  const Report r = run_program("tests/programs/bridge_intercept_only.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto histories = r.tables("IterHistory");
  const auto gradients = r.tables("LastGradient");
  const auto statuses = r.tables("ConvergenceStatus");
  const auto fits = r.tables("FitStatistics");
  // Per step: the intercept-only history, then the full fit's; the FIRTH step
  // has the unpenalised and then the penalised intercept-only fit first.
  ASSERT_EQ(histories.size(), 9u);
  ASSERT_EQ(gradients.size(), 9u);
  ASSERT_EQ(statuses.size(), 9u);
  ASSERT_EQ(fits.size(), 4u);
  const InterceptOnlyCase cases[] = {
      {"binary", 0, {"Intercept"}, {0.463854210264}, 52.504894585910, 2, 1},
      {"cumulative", 2, {"Intercept_1", "Intercept_2"}, {-0.351827038830, 0.644492744318}, 96.349662269263, 2, 2},
      {"glogit", 4, {"Intercept_1", "Intercept_2"}, {0.209443398040, -0.260560226947}, 95.111560042796, 2, 2},
      {"firth unpenalised", 6, {"Intercept"}, {0.463854210264}, 52.504894585910, 2, 1},
      // Mode 1 still lists the gradient of every parameter of the model.
      {"firth penalised", 7, {"Intercept"}, {0.443968308767}, 48.085709078777, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const qor_json::Value& h = *histories[c.history];
    ASSERT_EQ(h["columns"].size(), 3 + c.intercepts.size());
    EXPECT_EQ(h["columns"][1]["name"].text, "Ridge");
    for (size_t j = 0; j < c.intercepts.size(); ++j) EXPECT_EQ(h["columns"][3 + j]["name"].text, c.intercepts[j]);
    const size_t rows = h["rows"].size();
    ASSERT_GE(rows, 2u);
    for (size_t i = 0; i < rows; ++i) EXPECT_EQ(number(h, i, "Iteration"), static_cast<double>(i));
    EXPECT_LT(number(h, rows - 1, "Neg2LogLike"), number(h, 0, "Neg2LogLike"));
    expect_close(number(h, rows - 1, "Neg2LogLike"), c.neg2, "-2 log L", 1e-9);
    for (size_t j = 0; j < c.intercepts.size(); ++j)
      expect_close(number(h, rows - 1, c.intercepts[j]), c.estimates[j], c.intercepts[j], 1e-6);
    EXPECT_EQ((*gradients[c.history])["columns"].size(), 1 + c.gradient_columns);
    const qor_json::Value& s = *statuses[c.history];
    EXPECT_EQ(s["template"].text, "Vrel.Pelkanor.IConvergenceStatus");
    EXPECT_EQ(number(s, 0, "NullModel"), c.null_model);
    EXPECT_EQ(number(s, 0, "Status"), 0);
  }
  // The intercept-only -2 log L of the global tests; under FIRTH the penalised one.
  const double intercept_only[] = {52.504894585910, 96.349662269263, 95.111560042796, 48.085709078777};
  for (size_t step = 0; step < 4; ++step)
    expect_close(number(*fits[step], 2, "InterceptOnly"), intercept_only[step], "intercept-only -2 log L", 1e-9);
  EXPECT_NE(r.log.find("satisfied for the intercept-only model"), std::string::npos) << r.log;
}

}  // namespace
