// Fits through the optimisation bridge do not depend on the units of a
// covariate: the state population in persons (0.4 to 33 million) times
// 10^k, k in {-6, 0, 6, 9, 12}, one BY group per k, through every fit kind
// of the bridge and every technique. Each group's estimates and standard
// errors equal the k = 0 group's times 10^-k for the population and as they
// are for the rest, -2 log L is the same (a Firth fit's penalised -2 log L
// shifts by 2k ln 10 for the rescaled column), every fit converges, and the
// k = 0 fit gives R's numbers where R fits the model
// (tests/reference/bridge_units_reference.R, output in
// bridge_units_reference.out; R fits the population in millions, so the
// population's numbers are R's times 1e-6).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

struct Cell {
  double est, se;
};

struct Kind {
  const char* name;
  const char* statements;  // between the PROC and NLOPTIONS statements
  std::vector<Cell> r;     // R's estimates in the table's row order; empty: no R fit
  double neg2;             // R's -2 log L; NaN when not compared
  bool firth;
};

constexpr double kM = 1e-6;  // millions to persons

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"alogit", "model vcat = pop lpris afam / link=alogit;",
       {{7.9978397914916979, 0.7235010946046135}, {9.3077171818437989, 0.8271046904430021},
        {-0.1809975270093780 * kM, 0.0210077910429671 * kM}, {-1.4488551791653803, 0.1452404277207187},
        {-0.0522278818777573, 0.0156389576078957}},
       981.4396912142, false},
      {"crlogit", "model vcat = pop lpris afam / link=crlogit;",
       {{8.8219588705830692, 0.8079974452497767}, {10.6623564434762521, 0.8852065030762657},
        {-0.1986692641869732 * kM, 0.0229388500079876 * kM}, {-1.6469266424226789, 0.1621803649875770},
        {-0.0780203856590402, 0.0211195827023368}},
       986.426058974795, false},
      // R's cumulative(parallel = FALSE) has no fit on these data.
      {"unequalslopes", "model vcat = pop lpris afam / unequalslopes;", {}, NAN, false},
      {"partialslopes", "model vcat = pop lpris afam / unequalslopes=pop;",
       {{9.9211693700824064, 0.8824388924947251}, {11.3131798028031749, 0.9292909265241082},
        {-0.4245586418522873 * kM, 0.0557066072700507 * kM}, {-0.1705549371301442 * kM, 0.0244479009769044 * kM},
        {-1.7408355992660856, 0.1737814042367730}, {-0.0727834923083536, 0.0214109357552489}},
       959.220896258445, false},
      {"nlo", "model hiviol(event='1') = pop lpris afam / nlo;",
       {{-11.565732685739317, 1.2008256349406090}, {0.176261465382477 * kM, 0.0248589576075852 * kM},
        {1.738885183695049, 0.2200303492221066}, {0.105489248975363, 0.0237956406244661}},
       527.91464394709, false},
      {"firth", "model hiviol(event='1') = pop lpris afam / nlo firth;",
       {{-11.415027446760295, 1.1901049480734427}, {0.173759351896870 * kM, 0.0246806605835657 * kM},
        {1.714867823799567, 0.2183785348026345}, {0.104732767148005, 0.0236955338198082}},
       NAN, true},
      {"strata", "strata st; model hiviol(event='1') = pop lpris afam;",
       {{0.256048630497972 * kM, 0.394305327038897 * kM}, {1.980931030610972, 0.880796737461662},
        {-0.017426255415261, 0.744535545709673}},
       144.450389327678, false},
  };
  return k;
}

const char* const kTechniques[] = {"newrap", "nrridg", "trureg", "dbldog", "quanew", "congra", "nmsimp"};
const int kScales[] = {-6, 0, 6, 9, 12};

// The data set with one copy of the panel per scale, written once.
const std::string& work_dir() {
  static const std::string dir = [] {
    const std::string work = qor_test::make_temp_dir();
    const qor_test::CsvData base = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/bridge_units.csv");
    std::string out = "k,st,vcat,hiviol,pop,lpris,afam\n";
    char buffer[64];
    for (int k : kScales)
      for (const auto& row : base.rows) {
        // st, vcat, hiviol, popn, lpris, afam
        std::snprintf(buffer, sizeof buffer, "%.17g", std::stod(row[3]) * std::pow(10.0, k));
        out += std::to_string(k) + "," + row[0] + "," + row[1] + "," + row[2] + "," + buffer + "," + row[4] + "," +
               row[5] + "\n";
      }
    qor_test::write_file(work + "/u.csv", out);
    return work;
  }();
  return dir;
}

double neg2_loglik(const qor_json::Value& fit) {
  const int row = qor_programs::find_row(fit, "Criterion", "-2 Log L");
  if (row < 0) return NAN;
  // A conditional fit's table names its columns without and with covariates.
  const bool conditional = qor_programs::column(fit, "WithCovariates") >= 0;
  return number(fit, static_cast<size_t>(row), conditional ? "WithCovariates" : "InterceptAndCovariates");
}

using Param = std::tuple<size_t, size_t>;  // kind, technique

class BridgeUnits : public ::testing::TestWithParam<Param> {};

TEST_P(BridgeUnits, EveryScaleGivesTheFitOfTheFirstUnits) {
  const Kind& kind = kinds()[std::get<0>(GetParam())];
  const std::string technique = kTechniques[std::get<1>(GetParam())];
  const std::string work = work_dir();
  const std::string program = work + "/" + kind.name + "_" + technique + ".vrel";
  qor_test::write_file(program, std::string("proc pelkanor data=u") + (std::string(kind.name) == "crlogit" ? " experimental" : "") +
                                    ";\n  by k;\n  " + kind.statements + "\n  nloptions tech=" + technique +
                                    " maxiter=1000;\nrun;\n");
  const Report r = qor_programs::run_with_report(program, work, program + ".json");
  const auto estimates = r.tables("ParameterEstimates");
  const auto fits = r.tables("FitStatistics");
  ASSERT_EQ(estimates.size(), 5u) << r.log;
  ASSERT_EQ(fits.size(), 5u) << r.log;
  // Every fit converges (the intercept-only fits of a Firth model too).
  for (const auto* status : r.tables("ConvergenceStatus"))
    EXPECT_EQ(number(*status, 0, "Status"), 0) << text(*status, 0, "Reason") << "\n" << r.log;
  EXPECT_EQ(r.log.find("WARNING: The maximum number of iterations"), std::string::npos) << r.log;

  const size_t base = 1;  // k = 0
  const auto& t0 = *estimates[base];
  const size_t rows = t0["rows"].size();
  const double f0 = neg2_loglik(*fits[base]);
  for (size_t g = 0; g < 5; ++g) {
    const int k = kScales[g];
    const auto& t = *estimates[g];
    ASSERT_EQ(t["rows"].size(), rows);
    for (size_t i = 0; i < rows; ++i) {
      const double unit = text(t, i, "Variable") == "pop" ? std::pow(10.0, k) : 1.0;
      const double se0 = number(t0, i, "StdErr");
      // Within a hundredth of a standard error (and the standard errors
      // within 1e-3): the techniques stop at GCONV=1e-8, not at the
      // optimum itself, and conjugate gradients take their own path there.
      EXPECT_NEAR(number(t, i, "Estimate") * unit, number(t0, i, "Estimate"), 0.01 * se0) << "k=" << k << " row " << i;
      EXPECT_NEAR(number(t, i, "StdErr") * unit, se0, 1e-3 * se0) << "k=" << k << " row " << i;
    }
    const double shift = kind.firth ? 2.0 * k * std::log(10.0) : 0.0;
    EXPECT_NEAR(neg2_loglik(*fits[g]) + shift, f0, 2e-5) << "k=" << k;
  }
  // The first units against R.
  if (kind.r.empty()) return;
  ASSERT_EQ(rows, kind.r.size());
  for (size_t i = 0; i < rows; ++i) {
    EXPECT_NEAR(number(t0, i, "Estimate"), kind.r[i].est, 0.01 * kind.r[i].se) << "row " << i;
    EXPECT_NEAR(number(t0, i, "StdErr"), kind.r[i].se, 1e-3 * kind.r[i].se) << "row " << i;
  }
  if (!std::isnan(kind.neg2)) {
    EXPECT_NEAR(f0, kind.neg2, 2e-5);
  }
}

std::string name_of(const ::testing::TestParamInfo<Param>& info) {
  return std::string(kinds()[std::get<0>(info.param)].name) + "_" + kTechniques[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(KindsAndTechniques, BridgeUnits,
                         ::testing::Combine(::testing::Range<size_t>(0, 7), ::testing::Range<size_t>(0, 7)), name_of);

}  // namespace

namespace {

double by_value(const qor_json::Value& table, const std::string& name) { return table["by"][name].number; }

// A conditional fit whose one row has an offset of +O and another -O: the
// offsets fix a part of -2 log L of about 4 O, which must not swamp the
// relative criteria (tests/reference/strata_far_offset_reference.R).
TEST(BridgeUnitsConditional, FarOffsetsGiveTheFitOfNearOnes) {
  const std::string work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  std::filesystem::copy_file(root + "/tests/programs/data/strata_far_offset.csv", work + "/far.csv");
  qor_test::write_file(work + "/far.vrel",
                       "proc pelkanor data=far;\n  by o;\n  strata st;\n  model y(event='1') = x / offset=off;\nrun;\n");
  const Report r = qor_programs::run_with_report(work + "/far.vrel", work, work + "/far.json");
  EXPECT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  const auto fits = r.tables("FitStatistics");
  ASSERT_EQ(estimates.size(), 3u) << r.log;
  ASSERT_EQ(fits.size(), 3u);
  const double neg2[] = {4079.827277, 400079.827277, 400000079.827277};
  for (size_t g = 0; g < 3; ++g) {
    EXPECT_NEAR(number(*estimates[g], 0, "Estimate"), 0.01118013, 0.01 * 0.22658742) << by_value(*estimates[g], "o");
    EXPECT_NEAR(number(*estimates[g], 0, "StdErr"), 0.22658742, 1e-3 * 0.22658742) << by_value(*estimates[g], "o");
    EXPECT_NEAR(neg2_loglik(*fits[g]), neg2[g], 1e-4) << by_value(*fits[g], "o");
  }
  for (const auto* status : r.tables("ConvergenceStatus")) EXPECT_EQ(number(*status, 0, "Status"), 0);
}

// A covariate whose squares leave the range of the arithmetic, one BY group
// per scale: beyond 1e154 the group ends alone with the overflow ERROR,
// far below 1e-154 with the ERROR of the lost information, never with a
// dependence it does not have; within the range the group gives the fit of
// the first units (R: the "strata" rows of bridge_units_reference.out).
TEST(BridgeUnitsConditional, CovariatesBeyondTheRangeEndTheirGroupAloneWithoutAFalseDependence) {
  const std::string work = qor_test::make_temp_dir();
  const qor_test::CsvData base = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/bridge_units.csv");
  const int scales[] = {-160, -100, 0, 160};
  std::string out = "k,st,hiviol,x,lpris,afam\n";
  char buffer[64];
  for (int k : scales)
    for (const auto& row : base.rows) {
      std::snprintf(buffer, sizeof buffer, "%.17g", std::stod(row[3]) * 1e-6 * std::pow(10.0, k));
      out += std::to_string(k) + "," + row[0] + "," + row[2] + "," + buffer + "," + row[4] + "," + row[5] + "\n";
    }
  qor_test::write_file(work + "/e.csv", out);
  qor_test::write_file(work + "/e.vrel",
                       "proc pelkanor data=e;\n  by k;\n  strata st;\n  model hiviol(event='1') = x lpris afam;\nrun;\n");
  const Report r = qor_programs::run_with_report(work + "/e.vrel", work, work + "/e.json");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.log.find("ERROR: A computation overflowed"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("ERROR: The squares of a covariate's values fall below"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("linearly dependent"), std::string::npos) << r.log;
  EXPECT_EQ(r.listing.find("linear combination"), std::string::npos);
  EXPECT_EQ(r.log.find("separation"), std::string::npos) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u) << r.log;
  EXPECT_EQ(by_value(*estimates[0], "k"), -100);
  EXPECT_EQ(by_value(*estimates[1], "k"), 0);
  const Cell expected[] = {{0.256048630497972, 0.394305327038897}, {1.980931030610972, 0.880796737461662},
                           {-0.017426255415261, 0.744535545709673}};
  for (size_t g = 0; g < 2; ++g)
    for (size_t i = 0; i < 3; ++i) {
      const double unit = i == 0 && g == 0 ? 1e-100 : 1.0;
      EXPECT_NEAR(number(*estimates[g], i, "Estimate") * unit, expected[i].est, 0.01 * expected[i].se) << g << " " << i;
      EXPECT_NEAR(number(*estimates[g], i, "StdErr") * unit, expected[i].se, 1e-3 * expected[i].se) << g << " " << i;
    }
}

}  // namespace
