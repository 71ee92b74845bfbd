// Profile-likelihood limits of Firth's penalised likelihood on separated
// data, where its profile has more than one valley, against R
// (tests/reference/firth_valleys_reference.R, output
// firth_valleys_reference.out: the limits of the global profile, its inner
// maximum taken over the whole plane of the other two parameters).
//
// FirthValleys: four small separated data sets (y ~ x + z, 10 to 22 rows,
// y = 1 exactly where x is large), each with x times 1, 1e6 and 1e-6, under
// the logit, probit and complementary log-log links with Fisher scoring and
// Newton-Raphson: every limit of CLPARM=PL is R's (x's scaled back) to 2e-4
// relative (below), so none stops where the valley that holds the estimate reaches
// the level while another reaches farther (under the complementary
// log-log, z's upper limit on the first set, x's upper limit on the second,
// the intercept's upper limit on the third and its lower one on the fourth
// did; under the logit link, x's upper limit on the second set lies where a
// valley 11 standard errors of z away from every start crosses the level).
// Under the logit link the odds ratios of CLODDS=PL, per standard
// deviation of x and per unit of z, are exp of the same limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

const int kScales[] = {-6, 0, 6};  // x times 10^k, in BY order

// The default PLCONV=1e-4 ends a search within 1e-4 of the level in -log L
// (2e-4 in the statistic), which on these flat profiles moves a limit by
// up to 1.3e-4 of itself (z's lower limit on the second set under the
// probit link: -4.068077, where R's statistic is 3.84115, against
// -4.068535); a tighter PLCONV runs some searches out of MAXITER= on them.
constexpr double kRelative = 2e-4;

// Writes d.csv into `work`: the four sets, each once per scale of x, in the
// order of BY set k.
void write_data(const std::string& work) {
  const auto data = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/firth_valleys.csv");
  std::string out = "set,k,x,z,y\n";
  for (const char* set : {"1", "2", "3", "4"})
    for (int k : kScales)
      for (const auto& row : data.rows) {
        if (row[0] != set) continue;
        char x[40];
        std::snprintf(x, sizeof x, "%.17g", std::stod(row[1]) * std::pow(10.0, k));
        out += row[0] + "," + std::to_string(k) + "," + x + "," + row[2] + "," + row[3] + "\n";
      }
  qor_test::write_file(work + "/d.csv", out);
}

struct ValleyCase {
  const char* name;
  const char* link;
  bool newton;
};

const ValleyCase kCases[] = {
    {"logit", "logit", false},     {"logit_newton", "logit", true},     {"probit", "probit", false},
    {"probit_newton", "probit", true}, {"cloglog", "cloglog", false}, {"cloglog_newton", "cloglog", true},
};

// R's limits per set: lower and upper of Intercept, x and z ("pl" lines;
// the logit's one information serves both routes).
const std::vector<std::vector<double>>& limits(const std::string& link, bool observed) {
  static const std::vector<std::vector<double>> logit = {
      {-20.64060674, -0.5980870554, 0.1496653065, 3.127373586, -2.941401329, 6.877450944},  // set 1
      {-7.667445991, 1.051662947, 1.477625732, 23.94823449, -7.828779403, 3.792320804},  // set 2
      {-0.6463944723, 8.655795654, 1.468400768, 20.62061694, -19.81089383, 2.514350273},  // set 3
      {-5.897711769, 1.594443576, 2.342976662, 31.19112516, -0.5037863761, 3.916843008},  // set 4
  };
  static const std::vector<std::vector<double>> probit_expected = {
      {-12.77094835, -0.4871629594, 0.116606328, 2.014779877, -1.784681574, 3.711454866},  // set 1
      {-4.285729601, 0.6347221274, 0.945664846, 14.02710421, -4.068534571, 2.099948},  // set 2
      {-0.3854307872, 4.875731199, 0.9734068961, 12.3706832, -11.51890083, 1.230567525},  // set 3
      {-3.335287718, 0.9410034963, 1.499136312, 19.41636967, -0.271991193, 2.131149164},  // set 4
  };
  static const std::vector<std::vector<double>> probit_observed = {
      {-12.73167675, -0.4414184472, 0.1094307477, 2.013652186, -1.946122937, 3.940153618},  // set 1
      {-4.385594807, 0.6849446018, 0.934461258, 14.05848516, -4.1344861, 2.138770795},  // set 2
      {-0.426172983, 4.868496366, 0.9641203759, 12.34393545, -11.5195586, 1.273181044},  // set 3
      {-3.316266028, 1.009377121, 1.493863313, 19.28284453, -0.3244605412, 2.187567243},  // set 4
  };
  static const std::vector<std::vector<double>> cloglog_expected = {
      {-20.0092514, -0.6325426475, 0.1158643771, 2.992451366, -2.042074671, 4.920218213},  // set 1
      {-7.627636873, 0.2095152209, 1.204310045, 15.47215329, -3.380560815, 1.897047493},  // set 2
      {-0.8213996423, 5.14439528, 1.115615656, 17.65162229, -15.33575717, 1.6550352},  // set 3
      {-4.877661874, 0.3719593672, 1.804395277, 24.140147, -0.2167749453, 2.255400458},  // set 4
  };
  static const std::vector<std::vector<double>> cloglog_observed = {
      {-19.02788615, -0.4930247061, 0.1045972353, 2.863500199, -2.235571081, 5.693984608},  // set 1
      {-6.790853946, 0.3983007198, 1.148534769, 15.08061292, -3.268174148, 2.440210099},  // set 2
      {-0.7706536924, 5.022434894, 1.090284734, 16.70919636, -14.53950026, 1.930988592},  // set 3
      {-4.56616028, 0.5524025949, 1.783457754, 23.19643998, -0.2327481051, 2.174509863},  // set 4
  };
  if (link == "logit") return logit;
  if (link == "probit") return observed ? probit_observed : probit_expected;
  return observed ? cloglog_observed : cloglog_expected;
}

// The sample standard deviation of x per set ("sd" lines).
const double kSdX[] = {
    3.027650354, 0.8754929517, 1.166282443, 0.7374150476,
};

class FirthValleys : public ::testing::TestWithParam<ValleyCase> {};

TEST_P(FirthValleys, LimitsOfTheGlobalProfile) {
  const ValleyCase& c = GetParam();
  const bool logit = std::string(c.link) == "logit";
  const std::string work = qor_test::make_temp_dir();
  write_data(work);
  qor_test::write_file(work + "/f.vrel",
                       std::string("proc pelkanor data=d;\n  by set k;\n  model y(event='1') = x z / firth link=") +
                           c.link + " clparm=pl gconv=1e-12" + (c.newton ? " technique=newton" : "") +
                           (logit ? " clodds=pl;\n  units x = sd" : "") + ";\nrun;\n");
  const Report r = qor_programs::run_with_report(work + "/f.vrel", work, work + "/f.json");
  EXPECT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  const auto parameters = r.tables("ClparmPL");
  const auto odds = r.tables("CLoddsPL");
  const auto& R = limits(c.link, c.newton);
  ASSERT_EQ(parameters.size(), 12u) << r.log;
  ASSERT_EQ(odds.size(), logit ? 12u : 0u);
  for (size_t g = 0; g < parameters.size(); ++g) {
    const size_t set = g / 3;
    const int k = kScales[g % 3];
    const std::string where = "set " + std::to_string(set + 1) + " k " + std::to_string(k);
    const auto& t = *parameters[g];
    ASSERT_EQ(t["rows"].size(), 3u) << where;
    ASSERT_EQ(R[set].size(), 6u) << where;
    for (size_t i = 0; i < 3; ++i) {
      // x's limits in x's units times 10^k.
      const double unit = i == 1 ? std::pow(10.0, -k) : 1.0;
      const double lower = R[set][2 * i] * unit, upper = R[set][2 * i + 1] * unit;
      const std::string name = text(t, i, "Parameter");
      EXPECT_NEAR(number(t, i, "LowerCL"), lower, kRelative * std::fabs(lower)) << where << " " << name;
      EXPECT_NEAR(number(t, i, "UpperCL"), upper, kRelative * std::fabs(upper)) << where << " " << name;
      if (!logit || i == 0) continue;
      // Per standard deviation of x, per unit of z: the same whatever x's units.
      const double per = i == 1 ? kSdX[set] : 1.0;
      const auto& o = *odds[g];
      // Compared as logarithms, to the limits' own precision.
      const double lo = per * R[set][2 * i], up = per * R[set][2 * i + 1];
      EXPECT_NEAR(std::log(number(o, i - 1, "LowerCL")), lo, kRelative * std::fabs(lo)) << where << " odds ratio of " << name;
      EXPECT_NEAR(std::log(number(o, i - 1, "UpperCL")), up, kRelative * std::fabs(up)) << where << " odds ratio of " << name;
    }
  }
  std::filesystem::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirthValleys, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ValleyCase>& info) { return std::string(info.param.name); });

}  // namespace
