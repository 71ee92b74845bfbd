// Profile-likelihood limits of Firth's penalised likelihood where the
// estimate is a local maximum (the profile falls below the estimate's own
// value before it rises to the level) or where the valley that holds the
// estimate crosses the level short of the profile, against R
// (tests/reference/firth_continuation_reference.R, output
// firth_continuation_reference.out: the profile followed from the estimate by
// continuation, each inner maximum also started from the estimate moved
// there and from a fixed cloud of points around it; the outermost crossing;
// where another limit's point lies on a far branch of the region, followed
// from that point too).
//
// FirthContinuation: WEIGHT (0.02 to 82) on quasi-complete and complete
// separation under the logit and complementary log-log links, FREQ (1-4),
// an OFFSET= under the probit link, four covariates under TECHNIQUE=NEWTON:
// each limit is R's to 1e-3 relative. Before, a valley lower than the
// estimate's own value ended the search where it stood (x1's upper limit
// of the weighted logit fit 7.7453; x2's of the weighted
// cloglog fit 3.7627, R's 37.2073), and a valley the check did not reach
// left x4's upper limit at 11.9250 (R's 13.1387); and where the profile
// rises above the level and falls below it again farther out, the limit is
// the outer crossing (x2's lower limit of the weighted logit fit -62.5501,
// not -11.5768; x3's upper one 25.1235, not 13.4009). The weighted logit fit
// is a local maximum of its penalised likelihood: the step says so once,
// with a point of higher penalised likelihood the search met. With weight
// 100 on every row (the same covariates) the profile of x2 crosses the level
// at -13.5451 and falls below it again in a valley far out (R: 3.7742 at
// -32.85, the other parameters 15-30 standard errors from the estimate;
// R's reference takes a wider cloud of starts for this case): the lower
// limit is -34.4186, and x1's and x3's upper limits reach the level through
// the same valley (107.8056, 57.5792): the points of the region one search
// of a fit meets serve the others. Likewise x1's upper limit of the weighted
// logit fit lies on the branch of its x2 lower limit (57.8951; R followed
// from the estimate stops at 25.6499 on the near branch), and the weighted
// cloglog fit's x2 lower limits (-18.0349, -18.8624 under TECHNIQUE=NEWTON).
// The weighted logit fit's intercept upper limit is R's 4.2711: the search
// reaches the level at 3.9656 from the estimate, and the valley beyond it
// comes from a limit searched again. Six covariates on quasi-separated data
// under the probit link (x1's upper limit 6.7629, before 6.6880) and weights
// 0.01 under the complementary log-log with TECHNIQUE=NEWTON (x3's lower
// limit -3.6301, before -3.5284): the lowest valley of the crossing's
// hyperplane is the one reached from the lowest point along the direction
// of separation, although that point lies several level heights above it.
// Weights 0.01 under the probit link with TECHNIQUE=NEWTON (x1's upper limit
// 2.0664, before 2.0193) and weight 100 on completely separated rows under
// the probit link (x1's upper limit -7.0274, -7.0411 under TECHNIQUE=NEWTON;
// before -7.1126, -7.1247): the valley of the estimate and a lower one lie
// along a curved trough of the crossing's hyperplane, a low ridge between
// them; the look along its flattest axis meets a point lower than both its
// neighbours beyond the ridge (R's reference finds it with starts out to 16
// standard errors).
//
// FirthClassCodings: the odds-ratio limits of a CLASS effect beside a
// covariate, in two BY groups (in the first, one level holds only events),
// are R's profile limits (tests/reference/firth_class_reference.R, output
// firth_class_reference.out) under every coding, with the effects in either
// order and the same event named by EVENT=, by the other level, or by
// DESCENDING (the odds ratios and their limits inverted where the other
// level is modelled), and with x times 1e12 or 1e-9 and UNITS x= that
// factor: the odds ratio of one unit of x as written.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::g17;
using qor_programs::number;
using qor_programs::text;

constexpr double kRelative = 1e-3;

struct Limit {
  const char* parameter;
  bool upper;
  double r;  // R's limit
};

struct ContinuationCase {
  const char* name;
  const char* data;
  const char* statements;  // before MODEL
  const char* model;
  std::vector<Limit> limits;
  // Limits of the fit the search does not reach within MAXITER= (shown as
  // ".", with the step's WARNING); none where 0.
  int32_t missing = 0;
};

const ContinuationCase kCases[] = {
    {"weighted_logit", "firth_cont_wq", "weight w;", "x1 x2 x3 / firth clparm=pl",
     {{"Intercept", false, -11.05497516},
      {"Intercept", true, 4.271092911},
      {"x1", false, 2.314812194},
      // R from the estimate stops at 25.64992007 on the near branch; followed
      // from R's own x2 lower limit (x1 = 57.886 there) it reaches this.
      {"x1", true, 57.89508755},
      {"x2", false, -62.55012838},
      {"x2", true, -2.191040892},
      {"x3", false, 1.055955245},
      {"x3", true, 25.1234962}}},
    {"weighted_cloglog_quasi", "firth_cont_wq", "weight w;", "x1 x2 x3 / firth link=cloglog clparm=pl",
     {{"x1", true, 15.25061197}}},
    {"weighted_cloglog_complete", "firth_cont_wc", "weight w;", "x1 x2 / firth link=cloglog clparm=pl",
     {{"x2", false, -18.03492945}, {"x2", true, 37.20728767}}},
    {"weighted_cloglog_complete_newton", "firth_cont_wc", "weight w;",
     "x1 x2 / firth link=cloglog clparm=pl technique=newton", {{"x2", false, -18.86241213}, {"x2", true, 39.98649628}}},
    {"freq_cloglog", "firth_cont_fq", "freq f;", "x1 x2 x3 / firth link=cloglog clparm=pl",
     {{"x2", false, -21.71216999}}},
    {"freq_cloglog_newton", "firth_cont_fq", "freq f;", "x1 x2 x3 / firth link=cloglog clparm=pl technique=newton",
     {{"x2", false, -12.38032623}}},
    {"four_cloglog_newton", "firth_cont_c4", "", "x1 x2 x3 x4 / firth link=cloglog clparm=pl technique=newton",
     {{"x4", true, 13.13868345}}},
    {"offset_probit", "firth_cont_oq", "", "x1 x2 x3 / firth link=probit clparm=pl offset=o",
     {{"x1", true, 7.745529575}}},
    {"six_probit", "firth_cont_q6", "", "x1 x2 x3 x4 x5 x6 / firth link=probit clparm=pl", {{"x1", true, 6.762948029}}, 1},
    {"weight001_cloglog_newton", "firth_cont_w001", "weight w;",
     "x1 x2 x3 / firth link=cloglog clparm=pl technique=newton", {{"x3", false, -3.630079874}}, 1},
    {"weight001_probit_newton", "firth_cont_w001", "weight w;",
     "x1 x2 x3 / firth link=probit clparm=pl technique=newton", {{"x1", true, 2.066383358}}},
    {"weight100_complete_probit", "firth_cont_cw100", "weight w;", "x1 x2 / firth link=probit clparm=pl",
     {{"x1", true, -7.027377707}}},
    {"weight100_complete_probit_newton", "firth_cont_cw100", "weight w;",
     "x1 x2 / firth link=probit clparm=pl technique=newton", {{"x1", true, -7.041086463}}},
    {"weight100_logit", "firth_cont_w100", "weight w;", "x1 x2 x3 / firth clparm=pl",
     {{"Intercept", false, -4.967635845},
      {"Intercept", true, 15.17141193},
      {"x1", false, 20.49538905},
      {"x1", true, 107.8056298},
      {"x2", false, -34.41858257},
      {"x2", true, -3.546367588},
      {"x3", false, 6.830492727},
      {"x3", true, 57.57923001}}},
};

class FirthContinuation : public ::testing::TestWithParam<ContinuationCase> {};

TEST_P(FirthContinuation, LimitsOfTheProfileFollowedOutwards) {
  const ContinuationCase& c = GetParam();
  const std::string program = std::string("proc pelkanor data=") + c.data + ";\n  " + c.statements +
                              "\n  model y(event='1') = " + c.model + ";\nrun;\n";
  const auto run = qor_programs::run_in_fresh_work(program, {std::string(c.data) + ".csv"}, {});
  const auto& r = run.report;
  if (c.missing == 0) {
    EXPECT_EQ(r.exit_status, 0) << r.log;
    EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  } else {
    EXPECT_EQ(r.exit_status, 1) << r.log;
    EXPECT_NE(r.log.find("set to missing in the parameter estimates: " + std::to_string(c.missing) + ","),
              std::string::npos)
        << r.log;
  }
  const auto& t = r.table("ClparmPL");
  for (const Limit& l : c.limits) {
    bool seen = false;
    for (size_t i = 0; i < t["rows"].size(); ++i) {
      if (text(t, i, "Parameter") != l.parameter) continue;
      seen = true;
      const double printed = number(t, i, l.upper ? "UpperCL" : "LowerCL");
      EXPECT_NEAR(printed, l.r, kRelative * std::fabs(l.r)) << l.parameter << (l.upper ? " upper" : " lower");
    }
    EXPECT_TRUE(seen) << l.parameter;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FirthContinuation, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ContinuationCase>& info) { return std::string(info.param.name); });

// The weighted logit fit is a local maximum: one NOTE for the step (two
// tables of profile limits), with -2 Log L at a point the search met below
// the estimate's 9.1231 (R: the other maximum has 6.2382), and the limits
// stay those of the printed estimate (x1's upper limit as above).
TEST(FirthContinuation, LocalMaximumIsNotedOnce) {
  const auto run = qor_programs::run_in_fresh_work(
      "proc pelkanor data=firth_cont_wq;\n  weight w;\n  model y(event='1') = x1 x2 x3 / firth clparm=pl clodds=pl;\nrun;\n",
      {"firth_cont_wq.csv"}, {});
  const auto& r = run.report;
  EXPECT_EQ(r.exit_status, 0) << r.log;
  const std::string key = "the estimate is a local maximum of the penalised likelihood";
  const size_t at = r.log.find(key);
  ASSERT_NE(at, std::string::npos) << r.log;
  EXPECT_EQ(r.log.find(key, at + 1), std::string::npos) << r.log;
  const size_t is = r.log.rfind("penalised -2 Log L is ", at);
  ASSERT_NE(is, std::string::npos);
  const double there = std::stod(r.log.substr(is + 22));
  EXPECT_LT(there, 9.1231 - 1e-3);
  EXPECT_GE(there, 6.2382 - 1e-3);
  EXPECT_NE(r.log.find("INEST= from that point (Intercept="), std::string::npos) << r.log;
  const auto& t = r.table("ClparmPL");
  EXPECT_NEAR(number(t, 1, "UpperCL"), 57.89508755, kRelative * 57.9);
  const auto& o = r.table("CLoddsPL");
  EXPECT_NEAR(std::log(number(o, 0, "UpperCL")), 57.89508755, kRelative * 57.9);
}

// ---- CLASS codings, effect order and the event named another way ------------

struct OddsLimit {
  const char* effect;
  double estimate, lower, upper;  // R's, for the event y = 1
};

// R's limits per BY group, against the first level (a) and the last (c).
const std::vector<OddsLimit> kAgainstFirst[2] = {
    {{"g b vs a", 2.76492219, 0.507128515, 19.4331105},
     {"g c vs a", 82.2523635, 4.66477483, 15592.7992},
     {"x", 3.36886051, 1.25248232, 14.2591416}},
    {{"g b vs a", 0.336117805, 0.0667432573, 1.50179898},
     {"g c vs a", 1.074035, 0.235487543, 4.90999501},
     {"x", 1.35975434, 0.818805663, 2.35243363}}};
const std::vector<OddsLimit> kAgainstLast[2] = {
    {{"g a vs c", 0.0121577054, 6.4132167e-05, 0.21437262},
     {"g b vs c", 0.0336151093, 0.000200529238, 0.518147496},
     {"x", 3.36886051, 1.25248232, 14.2591416}},
    {{"g a vs c", 0.93106835, 0.203666195, 4.24650912},
     {"g b vs c", 0.31294865, 0.0603338707, 1.43678607},
     {"x", 1.35975434, 0.818805663, 2.35243363}}};

struct CodingCase {
  const char* name;
  const char* proc_options;
  const char* class_options;
  const char* response;  // with its options
  const char* effects;
  bool against_first;  // the odds ratios against level a (else c)
  bool other_event;    // y = 0 modelled: odds ratios inverted
  const char* x_scale = nullptr;  // x multiplied by this, and UNITS x= this
};

const CodingCase kCodingCases[] = {
    {"ref_first", "", "/ param=ref ref=first", "y(event='1')", "g x", true, false},
    {"ref_last", "", "/ param=ref", "y(event='1')", "g x", false, false},
    {"effect_covariate_first", "", "/ param=effect", "y(event='1')", "x g", false, false},
    {"glm", "", "/ param=glm", "y(event='1')", "g x", false, false},
    {"glm_other_event", "", "/ param=glm", "y(event='0')", "x g", false, true},
    {"effect_first_other_event", "", "/ param=effect ref=first", "y(event='0')", "g x", true, true},
    {"descending", " descending", "", "y", "x g", false, false},
    {"x_times_1e12", "", "", "y(event='1')", "g x", false, false, "1e12"},
    {"x_times_1e_minus9_other_event", "", "/ param=ref ref=first", "y(event='0')", "x g", true, true, "1e-9"},
};

// firth_class.csv with x multiplied by `scale`.
std::string scaled_class_data(const char* scale) {
  const qor_test::CsvData d = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/firth_class.csv");
  std::string out = "k,g,x,y\n";
  for (const auto& row : d.rows)
    out += row[0] + "," + row[1] + "," + g17(std::stod(row[2]) * std::stod(scale)) + "," + row[3] + "\n";
  return out;
}

class FirthClassCodings : public ::testing::TestWithParam<CodingCase> {};

TEST_P(FirthClassCodings, OddsRatioLimitsAreRs) {
  const CodingCase& c = GetParam();
  const std::string data = c.x_scale == nullptr ? "firth_class" : "scaled";
  const std::string units =
      c.x_scale == nullptr ? "" : "  units x=" + std::string(c.x_scale) + ";\n";
  const std::string program = "proc pelkanor data=" + data + c.proc_options + ";\n  by k;\n  class g " + c.class_options +
                              ";\n  model " + c.response + " = " + c.effects + " / firth clodds=pl;\n" + units + "run;\n";
  const auto run = c.x_scale == nullptr
                       ? qor_programs::run_in_fresh_work(program, {"firth_class.csv"}, {})
                       : qor_programs::run_in_fresh_work(program, {}, {{"scaled.csv", scaled_class_data(c.x_scale)}});
  const auto& r = run.report;
  EXPECT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  const auto tables = r.tables("CLoddsPL");
  ASSERT_EQ(tables.size(), 2u) << r.log;
  for (size_t k = 0; k < 2; ++k) {
    const auto& t = *tables[k];
    const auto& expected = c.against_first ? kAgainstFirst[k] : kAgainstLast[k];
    ASSERT_EQ(t["rows"].size(), expected.size()) << "group " << k + 1;
    for (const OddsLimit& e : expected) {
      const int row = qor_programs::find_row(t, "Effect", e.effect);
      ASSERT_GE(row, 0) << e.effect << " in group " << k + 1;
      const auto i = static_cast<size_t>(row);
      const double estimate = c.other_event ? 1 / e.estimate : e.estimate;
      const double lower = c.other_event ? 1 / e.upper : e.lower, upper = c.other_event ? 1 / e.lower : e.upper;
      EXPECT_NEAR(number(t, i, "OddsRatioEst"), estimate, kRelative * estimate) << e.effect << " group " << k + 1;
      EXPECT_NEAR(number(t, i, "LowerCL"), lower, kRelative * lower) << e.effect << " group " << k + 1;
      EXPECT_NEAR(number(t, i, "UpperCL"), upper, kRelative * upper) << e.effect << " group " << k + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FirthClassCodings, ::testing::ValuesIn(kCodingCases),
                         [](const ::testing::TestParamInfo<CodingCase>& info) { return std::string(info.param.name); });

}  // namespace
