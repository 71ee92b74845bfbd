// Fits that do not depend on units. Each case runs one program whose BY
// groups hold the same data with one covariate in other units (times 10^k),
// or the weights times 10^k, or a conditional fit's offsets at other sizes;
// every group must converge to the first units' fit: the estimates and
// standard errors rescaled, -2 log L and every test the same (weights: times
// 10^k; Firth's penalised -2 log L: less 2k ln 10 per rescaled column), and
// the first units' fit is R's.
//
// FirthUnits: Firth's penalised logit and probit, in the module and through
// the optimisation bridge, on examples/pima.csv (ped times 10^k, k in -9,
// -6, -4, 0, 3, 12) and on a nearly separated sample (x and z times 1, 10,
// 1e3, 1e9), against brglm2 (tests/reference/firth_units_reference.R).
//
// FitUnits: the binary logit (module and bridge, with a CONTRAST and the
// Type 3 tests; and with an offset, whose start comes from seeds), the
// cumulative and the generalized logit, also with its
// intercepts tied (with ped times 10^k, k in -12, -9, -6, 0, 6, 12, and the
// weights times 10^k, k in -15, -12, 0, 6, 12, 15) and the conditional fit
// (ped rescaled), against glm, VGAM and
// clogit; and the conditional fit with offsets of +-O, O from 30 to 1e300
// (tests/reference/units_fit_reference.R).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::column;
using qor_programs::find_row;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

const double kLn10 = std::log(10.0);

std::string g17(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// One BY group of a panel: its BY values, the factor that brings each
// rescaled column's estimate back to the first units (10^k for a column
// times 10^k), the factor the weights were multiplied by, and the shift of
// a penalised -2 log L.
struct Group {
  int set = 1, k = 0;
  double unit = 1;    // of the rescaled columns
  double weight = 1;  // of every weight
  double shift = 0;   // -2 log L less this, over `weight`, is the first units'
};

struct RValues {
  std::vector<std::string> names;  // slope rows compared, in table order
  std::vector<double> est, se;
  double m2logl = NAN, null = NAN, lr = NAN, score = NAN, wald = NAN;
  std::vector<std::pair<std::string, double>> type3;  // effect, Wald chi-square
};

double neg2(const qor_json::Value& fit, bool without) {
  const int row = find_row(fit, "Criterion", "-2 Log L");
  if (row < 0) return NAN;
  const bool conditional = column(fit, "WithCovariates") >= 0;
  const char* name = conditional ? (without ? "WithoutCovariates" : "WithCovariates")
                                 : (without ? "InterceptOnly" : "InterceptAndCovariates");
  return number(fit, static_cast<size_t>(row), name);
}

double test_value(const qor_json::Value& tests, const std::string& name) {
  const int row = find_row(tests, "Test", name);
  return row < 0 ? NAN : number(tests, static_cast<size_t>(row), "ChiSq");
}

bool rescaled(const std::string& variable, const std::vector<std::string>& columns) {
  for (const auto& c : columns)
    if (variable == c) return true;
  return false;
}

// The checks of one report: `groups` in BY order, each compared with group
// `base_of(g)`, and the bases with R.
struct Expectation {
  std::vector<Group> groups;
  std::vector<std::string> rescaled_columns;
  std::function<size_t(size_t)> base_of;
  std::function<const RValues*(size_t)> r_of;  // R's values of a base group, or null
};

// GCONV=1e-12 leaves the estimates within about 1e-5 of a standard error
// of the optimum, and where one group stops an iteration earlier than
// another they differ by that much: estimates, standard errors and the
// Wald statistics (first order in the estimates) are compared at that
// precision; -2 log L and the likelihood-ratio statistic (second order)
// much closer.
constexpr double kEstimate = 5e-5;  // of a standard error
constexpr double kFirstOrder = 1e-4;
constexpr double kSecondOrder = 1e-7;

void check(const Report& r, const Expectation& e) {
  EXPECT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  for (const auto* status : r.tables("ConvergenceStatus"))
    EXPECT_EQ(number(*status, 0, "Status"), 0) << text(*status, 0, "Reason");
  const auto estimates = r.tables("ParameterEstimates");
  const auto fits = r.tables("FitStatistics");
  const auto globals = r.tables("GlobalTests");
  const auto type3 = r.tables("ModelANOVA");
  const auto contrasts = r.tables("ContrastTest");
  const size_t n = e.groups.size();
  ASSERT_EQ(estimates.size(), n) << r.log;
  ASSERT_EQ(fits.size(), n);
  ASSERT_EQ(globals.size(), n);
  for (size_t g = 0; g < n; ++g) {
    const Group& G = e.groups[g];
    const size_t b = e.base_of(g);
    const std::string where = "set " + std::to_string(G.set) + " k " + std::to_string(G.k);
    const auto& t = *estimates[g];
    const auto& t0 = *estimates[b];
    ASSERT_EQ(t["rows"].size(), t0["rows"].size()) << where;
    for (size_t i = 0; i < t["rows"].size(); ++i) {
      const double se0 = number(t0, i, "StdErr");
      if (std::isnan(se0)) {  // a parameter set to 0 (the aliased level): so at every scale
        EXPECT_TRUE(std::isnan(number(t, i, "StdErr"))) << where << " row " << i;
        EXPECT_EQ(number(t, i, "Estimate"), 0.0) << where << " row " << i;
        continue;
      }
      const double unit = rescaled(text(t, i, "Variable"), e.rescaled_columns) ? G.unit : 1.0;
      EXPECT_NEAR(number(t, i, "Estimate") * unit, number(t0, i, "Estimate"), kEstimate * se0) << where << " row " << i;
      EXPECT_NEAR(number(t, i, "StdErr") * unit * std::sqrt(G.weight), se0, kEstimate * se0) << where << " row " << i;
    }
    for (bool without : {false, true}) {
      const double f0 = neg2(*fits[b], without);
      EXPECT_NEAR((neg2(*fits[g], without) - G.shift) / G.weight, f0, 1e-9 * std::fabs(f0) + 1e-8) << where;
    }
    for (const char* test : {"Likelihood Ratio", "Score", "Wald"}) {
      const double v0 = test_value(*globals[b], test);
      // The score statistic is taken at the intercept-only estimates, which
      // the same criterion leaves as close.
      const double tol = std::string(test) == "Likelihood Ratio" ? kSecondOrder : kFirstOrder;
      EXPECT_NEAR(test_value(*globals[g], test) / G.weight, v0, tol * v0) << where << " " << test;
    }
    if (!type3.empty()) {
      ASSERT_EQ(type3.size(), n);
      for (size_t i = 0; i < (*type3[b])["rows"].size(); ++i) {
        const double v0 = number(*type3[b], i, "WaldChiSq");
        EXPECT_NEAR(number(*type3[g], i, "WaldChiSq") / G.weight, v0, kFirstOrder * v0) << where << " Type 3 row " << i;
      }
    }
    if (!contrasts.empty()) {
      ASSERT_EQ(contrasts.size(), n);
      const double v0 = number(*contrasts[b], 0, "WaldChiSq");
      EXPECT_NEAR(number(*contrasts[g], 0, "WaldChiSq") / G.weight, v0, kFirstOrder * v0) << where << " CONTRAST";
    }
    // The first units against R.
    const RValues* R = e.r_of(g);
    if (R == nullptr) continue;
    size_t next = 0;
    for (size_t i = 0; i < t["rows"].size() && next < R->names.size(); ++i) {
      if (text(t, i, "Variable") != R->names[next]) continue;
      EXPECT_NEAR(number(t, i, "Estimate"), R->est[next], kEstimate * R->se[next]) << where << " " << R->names[next];
      EXPECT_NEAR(number(t, i, "StdErr"), R->se[next], kEstimate * R->se[next]) << where << " " << R->names[next];
      ++next;
    }
    EXPECT_EQ(next, R->names.size()) << where;
    EXPECT_NEAR(neg2(*fits[g], false), R->m2logl, 1e-9 * std::fabs(R->m2logl) + 1e-8) << where;
    EXPECT_NEAR(neg2(*fits[g], true), R->null, 1e-9 * std::fabs(R->null) + 1e-8) << where;
    EXPECT_NEAR(test_value(*globals[g], "Likelihood Ratio"), R->lr, 1e-8 + 1e-9 * R->null) << where;
    if (!std::isnan(R->score)) {
      EXPECT_NEAR(test_value(*globals[g], "Score"), R->score, kFirstOrder * R->score) << where;
    }
    if (!std::isnan(R->wald)) {
      EXPECT_NEAR(test_value(*globals[g], "Wald"), R->wald, kFirstOrder * R->wald) << where;
    }
    for (const auto& [effect, chisq] : R->type3) {
      const int row = type3.empty() ? -1 : find_row(*type3[g], "Effect", effect);
      ASSERT_GE(row, 0) << where << " " << effect;
      EXPECT_NEAR(number(*type3[g], static_cast<size_t>(row), "WaldChiSq"), chisq, kFirstOrder * chisq) << where << " " << effect;
    }
    if (!contrasts.empty() && !R->type3.empty()) {
      EXPECT_NEAR(number(*contrasts[g], 0, "WaldChiSq"), R->type3[0].second, kFirstOrder * R->type3[0].second) << where;
    }
  }
}

// Writes `name`.csv into `work`: one copy of the base data per group, with
// the columns `by` (the group's set and k) in front and each row made by
// `row` (the base row and the group) after them.
void write_panel(const std::string& work, const std::string& name, const std::string& header,
                 const qor_test::CsvData& base, const std::vector<Group>& groups,
                 const std::function<std::string(const std::vector<std::string>&, const Group&)>& row) {
  std::string out = "set,k," + header + "\n";
  for (const Group& g : groups)
    for (const auto& r : base.rows) out += std::to_string(g.set) + "," + std::to_string(g.k) + "," + row(r, g) + "\n";
  qor_test::write_file(work + "/" + name + ".csv", out);
}

Report run(const std::string& work, const std::string& name, const std::string& body) {
  qor_test::write_file(work + "/" + name + ".vrel", body);
  return qor_programs::run_with_report(work + "/" + name + ".vrel", work, work + "/" + name + ".json");
}

// ---- Firth ------------------------------------------------------------------

struct FirthCase {
  const char* name;
  bool separated;  // the sep sample (x and z rescaled), else pima (ped)
  bool probit;
  bool bridge;
};

const FirthCase kFirthCases[] = {
    {"pima_logit", false, false, false},  {"pima_probit", false, true, false},
    {"pima_logit_nlo", false, false, true}, {"pima_probit_nlo", false, true, true},
    {"sep_logit", true, false, false},    {"sep_probit", true, true, false},
    {"sep_logit_nlo", true, false, true},  {"sep_probit_nlo", true, true, true},
};

// brglm2 (tests/reference/firth_units_reference.out). Through the bridge
// a probit fit's penalty takes the observed information, the bridge's
// Hessian, and so do its standard errors (the "observed" rows).
const RValues& firth_r(bool separated, bool probit, bool bridge) {
  static const RValues pima_logit{{"ped", "npreg"}, {1.74130146888, 0.194546498971}, {0.541986005843, 0.0486995078239},
                                  218.856217601, 244.954305386, 26.0980877849, NAN, NAN, {}};
  static const RValues pima_probit{{"ped", "npreg"}, {1.0534849329, 0.116579492225}, {0.319943472115, 0.0288168985385},
                                   216.193862934, 242.015712268, 25.8218493343, NAN, NAN, {}};
  static const RValues sep_logit{{"Intercept", "x", "z"}, {-14.7771561539, 2.81625723593, 1.02602443108},
                                 {5.92178445792, 1.12686300741, 1.17178475462}, 4.80318685166, 72.933499154, 68.1303123024, NAN, NAN, {}};
  static const RValues sep_probit{{"Intercept", "x", "z"}, {-8.39539073081, 1.61215569364, 0.456214333197},
                                  {3.0567240096, 0.589084787092, 0.619045952542}, 1.14561776885, 70.1240562486,
                                  68.9784384798, NAN, NAN, {}};
  static const RValues pima_probit_observed{{"ped", "npreg"}, {1.06038163875, 0.117106581525},
                                            {0.322505975141, 0.0286848419753}, 216.199617335, 241.920896566,
                                            25.7212792304, NAN, NAN, {}};
  static const RValues sep_probit_observed{{"Intercept", "x", "z"}, {-8.38982002734, 1.60994840575, 0.456006761425},
                                           {3.28338554732, 0.632611049721, 0.664999096561}, 1.56783632054,
                                           70.1146772791, 68.5468409586, NAN, NAN, {}};
  if (probit && bridge) return separated ? sep_probit_observed : pima_probit_observed;
  return separated ? (probit ? sep_probit : sep_logit) : (probit ? pima_probit : pima_logit);
}

class FirthUnits : public ::testing::TestWithParam<FirthCase> {};

TEST_P(FirthUnits, EveryUnitGivesTheFitOfTheFirst) {
  const FirthCase& c = GetParam();
  const std::string work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  Expectation e;
  const int scales_pima[] = {-9, -6, -4, 0, 3, 12}, scales_sep[] = {0, 1, 3, 9};
  const int columns = c.separated ? 2 : 1;
  for (int k : c.separated ? std::vector<int>(std::begin(scales_sep), std::end(scales_sep))
                           : std::vector<int>(std::begin(scales_pima), std::end(scales_pima))) {
    Group g;
    g.k = k;
    g.unit = std::pow(10.0, k);
    g.shift = -2.0 * k * kLn10 * columns;
    e.groups.push_back(g);
  }
  size_t base = 0;
  while (e.groups[base].k != 0) ++base;
  e.base_of = [base](size_t) { return base; };
  e.r_of = [&, base](size_t g) { return g == base ? &firth_r(c.separated, c.probit, c.bridge) : nullptr; };
  std::string model;
  if (c.separated) {
    e.rescaled_columns = {"x", "z"};
    const auto data = qor_test::read_csv(root + "/tests/programs/data/firth_separated_units.csv");
    write_panel(work, "d", "y,x,z", data, e.groups, [](const std::vector<std::string>& r, const Group& g) {
      return r[0] + "," + g17(std::stod(r[1]) * std::pow(10.0, g.k)) + "," + g17(std::stod(r[2]) * std::pow(10.0, g.k));
    });
    model = "model y(event='1') = x z";
  } else {
    e.rescaled_columns = {"ped"};
    const auto data = qor_test::read_csv(root + "/tests/programs/data/units_fit.csv");
    // y, npreg, ped
    write_panel(work, "d", "y,npreg,ped", data, e.groups, [](const std::vector<std::string>& r, const Group& g) {
      return r[0] + "," + r[1] + "," + g17(std::stod(r[2]) * std::pow(10.0, g.k));
    });
    model = "model y(event='1') = ped npreg";
  }
  model += std::string(" / firth gconv=1e-12 maxiter=200") + (c.probit ? " link=probit" : "") + (c.bridge ? " nlo" : "");
  const Report r = run(work, "f", "proc pelkanor data=d;\n  by k;\n  " + model + ";\nrun;\n");
  check(r, e);
  std::filesystem::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirthUnits, ::testing::ValuesIn(kFirthCases),
                         [](const ::testing::TestParamInfo<FirthCase>& info) { return std::string(info.param.name); });

// ---- Covariates and weights --------------------------------------------------

struct FitCase {
  const char* name;
  const char* statements;  // after the BY statement
  bool weights;            // the weighted groups too
  const char* options = "";  // of the PROC statement
};

const FitCase kFitCases[] = {
    {"logit", "class agecat / param=glm;\n  model y(event='1') = ped npreg agecat / gconv=1e-12;\n  weight w;\n"
              "  contrast 'p' ped 1;", true},
    {"logit_nlo", "class agecat / param=glm;\n  model y(event='1') = ped npreg agecat / nlo gconv=1e-12;\n  weight w;\n"
                  "  contrast 'p' ped 1;", true},
    // An offset: the fit starts from seeds formed on standardised columns.
    {"offset", "model y(event='1') = ped npreg / offset=off gconv=1e-12;\n  weight w;", true},
    {"cumulative", "model g3 = ped npreg / gconv=1e-12;\n  weight w;", true},
    {"glogit", "model g3(ref=last) = ped npreg / link=glogit gconv=1e-12;\n  weight w;", true},
    // Tied intercepts: an equality constraint held through the bridge,
    // whose row the weights' scale makes small in the scaled parameters.
    {"tied", "model g3(ref=last) = ped npreg / link=glogit equalslopes=(intercept) gconv=1e-12;\n  weight w;", true,
     " experimental"},
    {"strata", "strata st;\n  model y(event='1') = ped npreg / gconv=1e-12;", false},
};

// glm, VGAM and clogit (tests/reference/units_fit_reference.out); [0]
// without weights, [1] with.
const RValues& fit_r(const std::string& kind, bool weighted) {
  static const RValues logit[2] = {
      {{"ped", "npreg"}, {2.00538052764, 0.0399108839101}, {0.60207424665, 0.0585194019349}, 206.72724588,
       256.414191152, 49.6869452724, 46.5612239683, 37.493959047, {{"ped", 11.0941359966}, {"agecat", 20.9095869817}}},
      {{"ped", "npreg"}, {1.93089038969, 0.041661444478}, {0.53829473652, 0.0528432081404}, 258.96493203,
       318.590146308, 59.6252142787, 55.9323990987, 45.4995400958, {{"ped", 12.8669311017}, {"agecat", 24.7704428507}}}};
  static const RValues offset[2] = {
      {{"ped", "npreg"}, {1.80052818708, -0.100969432845}, {0.546650497297, 0.0489976736891}, 229.82933067,
       249.453721268, 19.6243905972, 23.8320815055, 19.1982531724, {}},
      {{"ped", "npreg"}, {1.75209571686, -0.100250815589}, {0.487504462961, 0.0441404389145}, 286.164983306,
       309.669851678, 23.5048683723, 28.3078068317, 23.186289673, {}}};
  static const RValues cumulative[2] = {
      {{"ped", "npreg"}, {-0.328658632238, -0.115885080205}, {0.430733341516, 0.0407283455491}, 431.006440943,
       439.132225556, 8.12578461276, NAN, 8.25320646151, {}},
      {{"ped", "npreg"}, {-0.304140130278, -0.113828920422}, {0.387761026421, 0.036779650765}, 527.29850709,
       536.697106566, 9.39859947579, NAN, 9.71039038762, {}}};
  static const RValues glogit[2] = {
      {{"ped", "ped", "npreg", "npreg"},
       {-0.372509459152, -1.02747954485, -0.139854077485, -0.122653495163},
       {0.55279599891, 0.608725203099, 0.0552262537719, 0.0526261808761}, 428.135542465, 439.132225556,
       10.9966830908, NAN, 10.4092098858, {}},
      {{"ped", "ped", "npreg", "npreg"},
       {-0.309516431592, -0.929602984772, -0.133335464921, -0.119169707189},
       {0.505436207587, 0.531948814506, 0.0505975552918, 0.0466024233378}, 524.305426036, 536.697106566,
       12.3916805305, NAN, 11.8077014092, {}}};
  static const RValues tied[2] = {
      {{"ped", "ped", "npreg", "npreg"},
       {-0.546290233086, -0.821961538747, -0.153892680222, -0.110312339553},
       {0.51801604341, 0.538695308819, 0.0530917279974, 0.0499501431961}, 428.80083435, 439.323111613, 10.522277263,
       NAN, 9.92246524603, {}},
      {{"ped", "ped", "npreg", "npreg"},
       {-0.569943948612, -0.669623179444, -0.154284571927, -0.102893754788},
       {0.471327009259, 0.473348441672, 0.0486625381456, 0.0441740550613}, 525.861140231, 538.302958126,
       12.4418178951, NAN, 11.5514996722, {}}};
  static const RValues strata{{"ped", "npreg"}, {1.62330171259, 0.155210600223}, {0.570290169756, 0.0478818110355},
                              169.964763427, 187.611772759, 17.6470093322, 17.3543295244, 15.5673847833, {}};
  const int w = weighted ? 1 : 0;
  if (kind == "cumulative") return cumulative[w];
  if (kind == "offset") return offset[w];
  if (kind == "glogit") return glogit[w];
  if (kind == "tied") return tied[w];
  if (kind == "strata") return strata;
  return logit[w];
}

class FitUnits : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitUnits, EveryUnitAndWeightScaleGivesTheFitOfTheFirst) {
  const FitCase& c = GetParam();
  const std::string kind = std::string(c.name) == "logit_nlo" ? "logit" : c.name;
  const std::string work = qor_test::make_temp_dir();
  Expectation e;
  e.rescaled_columns = {"ped"};
  for (int k : {-12, -9, -6, 0, 6, 12}) {
    Group g;
    g.set = 1;
    g.k = k;
    g.unit = std::pow(10.0, k);
    e.groups.push_back(g);
  }
  if (c.weights)
    for (int k : {-15, -12, 0, 6, 12, 15}) {
      Group g;
      g.set = 2;
      g.k = k;
      g.weight = std::pow(10.0, k);
      e.groups.push_back(g);
    }
  auto base = [&](int set) {
    size_t b = 0;
    while (e.groups[b].set != set || e.groups[b].k != 0) ++b;
    return b;
  };
  const size_t base1 = base(1), base2 = c.weights ? base(2) : 0;
  e.base_of = [&, base1, base2](size_t g) { return e.groups[g].set == 1 ? base1 : base2; };
  e.r_of = [&, base1, base2](size_t g) -> const RValues* {
    if (g == base1) return &fit_r(kind, false);
    if (c.weights && g == base2) return &fit_r(kind, true);
    return nullptr;
  };
  const auto data = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/units_fit.csv");
  // y, npreg, ped, g3, agecat, st, w
  write_panel(work, "d", "y,npreg,ped,g3,agecat,st,w,off", data, e.groups, [](const std::vector<std::string>& r, const Group& g) {
    const double ped = std::stod(r[2]) * (g.set == 1 ? std::pow(10.0, g.k) : 1.0);
    const double w = g.set == 1 ? 1.0 : std::stod(r[6]) * std::pow(10.0, g.k);
    return r[0] + "," + r[1] + "," + g17(ped) + "," + r[3] + "," + r[4] + "," + r[5] + "," + g17(w) + "," +
           g17(0.3 * std::stod(r[1]) - 1);
  });
  const Report r =
      run(work, "f", std::string("proc pelkanor data=d") + c.options + ";\n  by set k;\n  " + c.statements + "\nrun;\n");
  check(r, e);
  std::filesystem::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Cases, FitUnits, ::testing::ValuesIn(kFitCases),
                         [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

// An exact dependence is found at every scale, and its equation is written
// in the columns' units without terms that are rounding: mix = ped +
// 3 npreg with ped and mix times 10^k (so mix = ped + 3 10^k npreg), in the
// module's fit, through the bridge and in the conditional fit.
TEST(FitUnitsDependence, AnExactDependenceIsFoundAtEveryScale) {
  const std::string work = qor_test::make_temp_dir();
  const auto data = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/units_fit.csv");
  std::vector<Group> groups;
  for (int k : {-12, 0, 12}) {
    Group g;
    g.k = k;
    groups.push_back(g);
  }
  // y, npreg, ped, g3, agecat, st, w
  write_panel(work, "d", "y,npreg,ped,mix,st", data, groups, [](const std::vector<std::string>& r, const Group& g) {
    const double u = std::pow(10.0, g.k), ped = std::stod(r[2]);
    return r[0] + "," + r[1] + "," + g17(ped * u) + "," + g17((ped + 3 * std::stod(r[1])) * u) + "," + r[5];
  });
  for (const char* statements : {"model y(event='1') = ped npreg mix;", "model y(event='1') = ped npreg mix / nlo;",
                                 "strata st;\n  model y(event='1') = ped npreg mix;"}) {
    const Report r = run(work, "f", std::string("proc pelkanor data=d;\n  by k;\n  ") + statements + "\nrun;\n");
    EXPECT_EQ(r.exit_status, 0) << r.log;
    const auto equations = r.tables("Linear");
    const auto estimates = r.tables("ParameterEstimates");
    ASSERT_EQ(equations.size(), groups.size()) << statements << "\n" << r.log;
    ASSERT_EQ(estimates.size(), groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
      const auto& t = *equations[g];
      const std::string where = std::string(statements) + " k " + std::to_string(groups[g].k);
      ASSERT_EQ(t["rows"].size(), 3u) << where;
      EXPECT_EQ(text(t, 0, "Term"), "mix") << where;
      EXPECT_EQ(text(t, 1, "Term"), "ped") << where;
      EXPECT_NEAR(number(t, 1, "Coefficient"), 1.0, 1e-9) << where;
      EXPECT_EQ(text(t, 2, "Term"), "npreg") << where;
      const double three = 3 * std::pow(10.0, groups[g].k);
      EXPECT_NEAR(number(t, 2, "Coefficient"), three, 1e-9 * three) << where;
      const int row = find_row(*estimates[g], "Variable", "mix");
      ASSERT_GE(row, 0) << where;
      EXPECT_EQ(number(*estimates[g], static_cast<size_t>(row), "DF"), 0) << where;
    }
  }
  std::filesystem::remove_all(work);
}

// Scoring judges a row's estimability in the columns' own units: with ped,
// npreg and mix = ped + 3 npreg all times 10^k, a row on the dependence
// (mix = 6.5 10^k at ped 0.5 10^k, npreg 2 10^k) is predicted as R's glm
// without mix predicts it, one off it (mix = 7.5 10^k) is not estimable,
// at every k (an absolute floor took the second row as estimable at
// k = -12: its departure from the dependence, 1e-12, was below 1e-8).
TEST(FitUnitsDependence, ScoringJudgesEstimabilityInTheColumnsUnits) {
  const std::string work = qor_test::make_temp_dir();
  const auto data = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/units_fit.csv");
  std::string program;
  const int powers[] = {-12, 0, 12};
  for (int k : powers) {
    const double u = std::pow(10.0, k);
    const std::string name = std::to_string(k + 12);
    std::string out = "y,ped,npreg,mix\n";
    // y, npreg, ped, g3, agecat, st, w
    for (const auto& r : data.rows) {
      const double ped = std::stod(r[2]), npreg = std::stod(r[1]);
      out += r[0] + "," + g17(ped * u) + "," + g17(npreg * u) + "," + g17((ped + 3 * npreg) * u) + "\n";
    }
    qor_test::write_file(work + "/d" + name + ".csv", out);
    qor_test::write_file(work + "/n" + name + ".csv", "ped,npreg,mix\n" + g17(0.5 * u) + "," + g17(2 * u) + "," +
                                                          g17(6.5 * u) + "\n" + g17(0.5 * u) + "," + g17(2 * u) +
                                                          "," + g17(7.5 * u) + "\n");
    program += "proc pelkanor data=d" + name + ";\n  model y(event='1') = ped npreg mix / gconv=1e-12;\n  score data=n" +
               name + " out=s" + name + ";\nrun;\n";
  }
  const Report r = run(work, "e", program);
  EXPECT_EQ(r.exit_status, 0) << r.log;
  for (int k : powers) {
    const std::string where = "k " + std::to_string(k);
    const auto scored = qor_test::read_csv(work + "/s" + std::to_string(k + 12) + ".csv");
    const int p1 = scored.column("P_1");
    ASSERT_GE(p1, 0) << where;
    ASSERT_EQ(scored.rows.size(), 2u) << where;
    EXPECT_NEAR(std::stod(scored.rows[0][static_cast<size_t>(p1)]), 0.273420930122282, 1e-6) << where;
    EXPECT_EQ(scored.rows[1][static_cast<size_t>(p1)], ".") << where;
  }
  std::filesystem::remove_all(work);
}

// A model stored with OUTMODEL= keeps the dependence the fit found at every
// scale: mix = ped + 3 npreg with npreg times 10^k, so the coefficient of
// npreg in mix's dependence is 3 10^-k (3e-8 at k = 8, which an absolute
// floor of 1e-6 would leave out). Scoring through INMODEL= then judges the
// rows estimable as the step's own SCORE does and gives its predictions,
// R's glm(y ~ ped + npreg) (estimability_units_reference.R, "stored"). At
// k = 11 the reader measured the stored coefficient 3e-11 against a raw
// cut of its own and scored no row.
TEST(FitUnitsDependence, AStoredModelKeepsTheDependenceAtEveryScale) {
  const std::string work = qor_test::make_temp_dir();
  const auto data = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/units_fit.csv");
  const int powers[] = {-9, 0, 8, 11};
  const double glm[] = {0.34861902717307447, 0.35687351398335199, 0.26901519019240938};
  std::string program;
  for (int k : powers) {
    // y, npreg, ped, g3, agecat, st, w
    std::string out = "y,ped,npreg,mix\n";
    for (const auto& r : data.rows) {
      const double ped = std::stod(r[2]), npreg = std::stod(r[1]);
      out += r[0] + "," + r[2] + "," + g17(npreg * std::pow(10.0, k)) + "," + g17(ped + 3 * npreg) + "\n";
    }
    const std::string name = "d" + std::to_string(k + 9);
    qor_test::write_file(work + "/" + name + ".csv", out);
    program += "proc pelkanor data=" + name + " outmodel=om" + name + ";\n  model y(event='1') = ped npreg mix;\n"
               "  score data=" + name + " out=s" + name + ";\nrun;\nproc pelkanor inmodel=om" + name +
               ";\n  score data=" + name + " out=t" + name + ";\nrun;\n";
  }
  const Report r = run(work, "om", program);
  EXPECT_EQ(r.exit_status, 0) << r.log;
  for (int k : powers) {
    const std::string name = "d" + std::to_string(k + 9), where = "k " + std::to_string(k);
    // The dependence rows: mix's diagonal, then its coefficients on ped and
    // npreg (parameters 1 and 2 of Intercept, ped, npreg, mix).
    const auto model = qor_test::read_csv(work + "/om" + name + ".csv");
    const int category = model.column("_CATEGORY_"), index = model.column("_CATIDX_"), value = model.column("_MISC_");
    ASSERT_GE(category, 0) << where;
    std::vector<std::pair<int, double>> rows;
    for (const auto& row : model.rows)
      if (row[static_cast<size_t>(category)] == "D")
        rows.emplace_back(std::stoi(row[static_cast<size_t>(index)]), std::stod(row[static_cast<size_t>(value)]));
    ASSERT_EQ(rows.size(), 3u) << where;
    EXPECT_EQ(rows[0].first, 9) << where;  // packed (3, 3)
    EXPECT_EQ(rows[1].first, 7) << where;  // packed (3, 1): ped
    EXPECT_NEAR(rows[1].second, 1.0, 1e-9) << where;
    EXPECT_EQ(rows[2].first, 8) << where;  // packed (3, 2): npreg
    const double three = 3 * std::pow(10.0, -k);
    EXPECT_NEAR(rows[2].second, three, 1e-9 * three) << where;
    const std::string step = qor_test::read_file(work + "/s" + name + ".csv");
    EXPECT_EQ(qor_test::read_file(work + "/t" + name + ".csv"), step) << where;
    const auto scored = qor_test::parse_csv(step);
    const int p1 = scored.column("P_1");
    ASSERT_GE(p1, 0) << where;
    for (const auto& row : scored.rows) EXPECT_NE(row[static_cast<size_t>(p1)], ".") << where;
    ASSERT_GE(scored.rows.size(), 3u) << where;
    for (size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(std::stod(scored.rows[i][static_cast<size_t>(p1)]), glm[i], 1e-6) << where << " row " << i;
  }
  std::filesystem::remove_all(work);
}

// CONTRAST rows are judged estimable in the columns' own units, in the
// module's fit and in the conditional one: x1 = npreg, x2 = agecat 10^k and
// x3 = x1 + agecat = x1 + 10^-k x2, which the fit sets to 0. 'x2 alone' and
// 'x3 - x1' leave the dependence at every k and are not tested; 'x1 + x3'
// and 'x2 + 10^-k x3' follow it and are npreg's and agecat's Wald tests in
// glm(y ~ npreg + agecat) and clogit(... + strata(st))
// (estimability_units_reference.R, "contrast"). The odds ratio of x2 (x3
// cannot stay fixed) is not estimable either. At k = 11 'x2 alone' was
// tested and the module's fit gave x2 an odds ratio: the departure from the
// dependence, 1e-11 in x3's coefficient, was below an absolute 1e-8 (the
// module's fit) or below the raw cut of a conditional fit's dependencies.
TEST(FitUnitsDependence, ContrastsAreJudgedInTheColumnsUnits) {
  const std::string work = qor_test::make_temp_dir();
  const auto data = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/units_fit.csv");
  const int powers[] = {-9, 0, 11};
  struct Fit {
    const char* statements;
    double x1_x3, x2_x3;  // R's Wald chi-squares
  } fits[] = {{"", 0.17707249808451453, 19.334832731121466},
              {"strata st;\n  ", 0.069442249029178171, 17.178548369983456}};
  std::string program;
  for (int k : powers) {
    // y, npreg, ped, g3, agecat, st, w
    std::string out = "y,x1,x2,x3,st\n";
    for (const auto& r : data.rows) {
      const double npreg = std::stod(r[1]), agecat = std::stod(r[4]);
      out += r[0] + "," + r[1] + "," + g17(agecat * std::pow(10.0, k)) + "," + g17(npreg + agecat) + "," + r[5] + "\n";
    }
    qor_test::write_file(work + "/d" + std::to_string(k + 9) + ".csv", out);
    for (const Fit& f : fits)
      program += "proc pelkanor data=d" + std::to_string(k + 9) + ";\n  " + f.statements +
                 "model y(event='1') = x1 x2 x3 / gconv=1e-14;\n  contrast 'x2 alone' x2 1;\n"
                 "  contrast 'x3 - x1' x3 1 x1 -1;\n  contrast 'x1 + x3' x1 1 x3 1;\n"
                 "  contrast 'x2 + x3' x2 1 x3 " + g17(std::pow(10.0, -k)) + ";\n  oddsratio x2;\nrun;\n";
  }
  const Report r = run(work, "c", program);
  EXPECT_EQ(r.exit_status, 1) << r.log;  // the warnings of the untested rows
  const auto equations = r.tables("Linear");
  const auto tests = r.tables("ContrastTest");
  const auto odds = r.tables("OddsRatiosWald");
  ASSERT_EQ(equations.size(), 6u) << r.log;
  ASSERT_EQ(tests.size(), 6u) << r.log;
  ASSERT_EQ(odds.size(), 6u) << r.log;
  size_t step = 0;
  for (int k : powers)
    for (const Fit& f : fits) {
      const std::string where = std::string(f.statements) + "k " + std::to_string(k);
      const auto& e = *equations[step];
      ASSERT_EQ(e["rows"].size(), 3u) << where;
      EXPECT_EQ(text(e, 0, "Term"), "x3") << where;
      EXPECT_NEAR(number(e, 1, "Coefficient"), 1.0, 1e-9) << where;
      const double unit = std::pow(10.0, -k);
      EXPECT_NEAR(number(e, 2, "Coefficient"), unit, 1e-9 * unit) << where;
      ASSERT_EQ((*odds[step])["rows"].size(), 1u) << where;
      EXPECT_TRUE(std::isnan(number(*odds[step], 0, "OddsRatioEst"))) << where << " odds ratio of x2";
      const auto& t = *tests[step++];
      ASSERT_EQ(t["rows"].size(), 4u) << where;
      for (size_t row : {0u, 1u}) {
        EXPECT_EQ(number(t, row, "DF"), 0) << where << " " << text(t, row, "Contrast");
        EXPECT_TRUE(std::isnan(number(t, row, "WaldChiSq"))) << where << " " << text(t, row, "Contrast");
      }
      EXPECT_EQ(number(t, 2, "DF"), 1) << where;
      qor_programs::expect_close(number(t, 2, "WaldChiSq"), f.x1_x3, where + " x1 + x3", 1e-6);
      EXPECT_EQ(number(t, 3, "DF"), 1) << where;
      qor_programs::expect_close(number(t, 3, "WaldChiSq"), f.x2_x3, where + " x2 + x3", 1e-6);
    }
  std::filesystem::remove_all(work);
}

// The Type 3 table and CONTRAST rows of x1, x2 = w 10^k and x3 beside a
// CLASS effect, under two codings, with and without STRATA, for two
// dependences: x3 = x1 + w, where a test of x1 or x2 alone reaches the
// dependence only through x2's units (x2 at 1e11 was tested on its own
// parameter), and x3 = x1 + x2, where x1's share of the dependence is small
// in the columns' scales at k = 6 and x2's at k = -6 (each was cut as
// rounding and tested; at 1e-9 or 1e11 it is read as rounding still). Neither has a determined part at any k. g3's test
// is R's Wald chi-square (estimability_units_reference.R): the columns span
// npreg and agecat either way.
TEST(FitUnitsDependence, TypeThreeTestsAreJudgedInTheColumnsUnits) {
  const std::string work = qor_test::make_temp_dir();
  const auto data = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/units_fit.csv");
  struct Design {
    int k;
    bool sum_of_x1_x2;  // x3 = x1 + x2, else x3 = x1 + w
  } designs[] = {{-9, false}, {0, false}, {11, false}, {-6, true}, {0, true}, {6, true}};
  struct Fit {
    const char* statements;
    double g3;
  } fits[] = {{"class g3;\n  ", 20.294389344105689},
              {"class g3 / param=glm;\n  ", 20.294389344105689},
              {"class g3;\n  strata st;\n  ", 16.053417750726563}};
  std::string program;
  for (size_t d = 0; d < std::size(designs); ++d) {
    // y, npreg, ped, g3, agecat, st, w
    std::string out = "y,g3,x1,x2,x3,st\n";
    for (const auto& r : data.rows) {
      const double npreg = std::stod(r[1]), agecat = std::stod(r[4]);
      const double x2 = agecat * std::pow(10.0, designs[d].k);
      out += r[0] + "," + r[3] + "," + r[1] + "," + g17(x2) + "," +
             g17(designs[d].sum_of_x1_x2 ? npreg + x2 : npreg + agecat) + "," + r[5] + "\n";
    }
    qor_test::write_file(work + "/d" + std::to_string(d) + ".csv", out);
    for (const Fit& f : fits)
      program += "proc pelkanor data=d" + std::to_string(d) + ";\n  " + f.statements +
                 "model y(event='1') = g3 x1 x2 x3 / gconv=1e-14;\n  contrast 'x1' x1 1;\n  contrast 'x2' x2 1;\nrun;\n";
  }
  const Report r = run(work, "t", program);
  EXPECT_EQ(r.exit_status, 1) << r.log;  // the warnings of the untested rows
  const auto tables = r.tables("ModelANOVA");
  const auto contrasts = r.tables("ContrastTest");
  ASSERT_EQ(tables.size(), std::size(designs) * std::size(fits)) << r.log;
  ASSERT_EQ(contrasts.size(), std::size(designs) * std::size(fits)) << r.log;
  size_t step = 0;
  for (const Design& design : designs)
    for (const Fit& f : fits) {
      const std::string where = std::string(f.statements) + (design.sum_of_x1_x2 ? "x3 = x1 + x2" : "x3 = x1 + w") +
                                ", k " + std::to_string(design.k);
      const auto& c = *contrasts[step];
      const auto& t = *tables[step++];
      const int g3 = find_row(t, "Effect", "g3");
      ASSERT_GE(g3, 0) << where;
      EXPECT_EQ(number(t, g3, "DF"), 2) << where;
      qor_programs::expect_close(number(t, g3, "WaldChiSq"), f.g3, where + " g3", 1e-6);
      for (const char* effect : {"x1", "x2", "x3"}) {
        const int row = find_row(t, "Effect", effect);
        ASSERT_GE(row, 0) << where << " " << effect;
        EXPECT_EQ(number(t, row, "DF"), 0) << where << " " << effect;
        EXPECT_TRUE(std::isnan(number(t, row, "WaldChiSq"))) << where << " " << effect;
      }
      ASSERT_EQ(c["rows"].size(), 2u) << where;
      for (size_t row : {0u, 1u}) {
        EXPECT_EQ(number(c, row, "DF"), 0) << where << " contrast " << text(c, row, "Contrast");
        EXPECT_TRUE(std::isnan(number(c, row, "WaldChiSq"))) << where << " contrast " << text(c, row, "Contrast");
      }
    }
  std::filesystem::remove_all(work);
}

// Starting values that pass GCONV= at once are not taken as the optimum
// when a slope's score statistic U / sqrt(I) there is large: INEST= puts
// the start at glm(y ~ ped)'s optimum moved along V e_ped until that score
// is 1e-2 (far) or 1e-5 (near), with ped times 10^k. From the far start
// the fit takes the Newton step and converges at R's optimum, at every k;
// the near one is kept at iteration 0, though ped's gradient itself is
// 10^k times as large (units_fit_reference.R, estimability_units_reference.R).
// Neither warns: the start used to be kept and the fit called questionable.
TEST(FitUnitsStart, ConvergenceAtTheStartIsJudgedInTheSlopesOwnTerms) {
  const std::string work = qor_test::make_temp_dir();
  const auto data = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/units_fit.csv");
  const int powers[] = {-6, 0, 6};
  std::vector<Group> groups;
  for (int k : powers) {
    Group g;
    g.k = k;
    groups.push_back(g);
  }
  // y, npreg, ped, g3, agecat, st, w
  write_panel(work, "d", "y,ped", data, groups, [](const std::vector<std::string>& r, const Group& g) {
    return r[0] + "," + g17(std::stod(r[2]) * std::pow(10.0, g.k));
  });
  struct Start {
    const char* name;
    double intercept, ped;
    bool moved;
  };
  const Start starts[] = {{"far", -1.3406238647805506, 1.4295414091785226, true},
                          {"near", -1.3359113730369827, 1.4197133428609443, false}};
  const double optimum = 1.4197035049567226, se = 0.51618408879055833;
  for (const Start& s : starts) {
    std::string inest = "set,k,Intercept,ped\n";
    for (int k : powers) inest += "1," + std::to_string(k) + "," + g17(s.intercept) + "," + g17(s.ped * std::pow(10.0, -k)) + "\n";
    qor_test::write_file(work + "/" + s.name + ".csv", inest);
    const Report r = run(work, s.name,
                         std::string("proc pelkanor data=d inest=") + s.name +
                             ";\n  by set k;\n  model y(event='1') = ped / gconv=1e-4 itprint;\nrun;\n");
    EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << s.name << "\n" << r.log;
    EXPECT_EQ(r.exit_status, 0) << s.name;
    const auto statuses = r.tables("ConvergenceStatus");
    ASSERT_EQ(statuses.size(), std::size(powers)) << r.log;
    for (const auto* status : statuses) EXPECT_EQ(number(*status, 0, "Status"), 0) << s.name;
    const auto estimates = r.tables("ParameterEstimates");
    const auto histories = r.tables("IterHistory");
    ASSERT_EQ(estimates.size(), std::size(powers));
    ASSERT_EQ(histories.size(), std::size(powers));
    for (size_t g = 0; g < std::size(powers); ++g) {
      const std::string where = std::string(s.name) + " k " + std::to_string(powers[g]);
      const double ped = number(*estimates[g], 1, "Estimate") * std::pow(10.0, powers[g]);
      if (s.moved) {
        EXPECT_GE((*histories[g])["rows"].size(), 2u) << where;
        EXPECT_NEAR(ped, optimum, 1e-4 * se) << where;
      } else {  // no step was taken
        EXPECT_EQ((*histories[g])["rows"].size(), 1u) << where;
        EXPECT_NEAR(ped, s.ped, 1e-12 * s.ped) << where;
      }
    }
  }
  std::filesystem::remove_all(work);
}

// A large sample whose start lies between a thousandth of a standard error
// and the GCONV= bound: the FREQ-weighted 2x2 table 49997/50003 against
// 50003/49997 (y by x, x times 10^k), started at 0, where the relative
// gradient is 5e-9. The fit takes its step to R's estimates (x -0.00024
// times 10^-k) without a warning; fed back through INEST= (OUTEST=), the
// converged fit is kept at iteration 0 (estimability_units_reference.R).
TEST(FitUnitsStart, ALargeSampleLeavesAStartNearTheBoundAndKeepsItsOptimum) {
  const std::string work = qor_test::make_temp_dir();
  const int powers[] = {-6, 0, 6};
  std::string out = "k,x,y,n\n";
  for (int k : powers)
    for (const char* row : {"0,0,49997", "0,1,50003", "1,0,50003", "1,1,49997"}) {
      const std::string r = row;
      out += std::to_string(k) + "," + g17((r[0] == '1' ? 1.0 : 0.0) * std::pow(10.0, k)) + r.substr(1) + "\n";
    }
  qor_test::write_file(work + "/t.csv", out);
  const Report r = run(work, "t",
                       "proc pelkanor data=t outest=e;\n  by k;\n  freq n;\n  model y(event='1') = x / itprint;\nrun;\n"
                       "proc pelkanor data=t inest=e;\n  by k;\n  freq n;\n  model y(event='1') = x / itprint;\nrun;\n");
  EXPECT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  const auto histories = r.tables("IterHistory");
  const auto fits = r.tables("FitStatistics");
  ASSERT_EQ(estimates.size(), 2 * std::size(powers)) << r.log;
  ASSERT_EQ(histories.size(), 2 * std::size(powers));
  const double est[] = {0.00012000000014402057, -0.000240000000287787};
  const double se[] = {0.0063245553317209579, 0.0089442719260988488};
  for (size_t g = 0; g < estimates.size(); ++g) {
    const bool again = g >= std::size(powers);
    const int k = powers[g % std::size(powers)];
    const std::string where = std::string(again ? "INEST= " : "") + "k " + std::to_string(k);
    for (size_t i = 0; i < 2; ++i) {
      const double unit = i == 1 ? std::pow(10.0, k) : 1.0;
      EXPECT_NEAR(number(*estimates[g], i, "Estimate") * unit, est[i], 1e-6 * se[i]) << where << " row " << i;
      EXPECT_NEAR(number(*estimates[g], i, "StdErr") * unit, se[i], 1e-6 * se[i]) << where << " row " << i;
    }
    EXPECT_NEAR(neg2(*fits[g], false), 277258.87150397809, 1e-6) << where;
    if (again) {
      EXPECT_EQ((*histories[g])["rows"].size(), 1u) << where;
    } else {
      EXPECT_GE((*histories[g])["rows"].size(), 2u) << where;
    }
  }
  std::filesystem::remove_all(work);
}

// ODDSRATIO for a continuous variable whose unit is far below its value
// where the odds ratio is taken: the contrast of the design rows at x0 + u
// and x0 keeps u's digits. A main effect with UNITS 1e-17 (below the
// spacing of doubles at ped's mean: the row difference was 0 and the
// p-value missing), an interaction at npreg = 1e13 with UNITS 1e-13, and
// ped*ped at ped = 1e7 with UNITS 1e-7; each with ped in its own units and
// times 1e6 (UNITS and AT values alike), against R
// (tests/reference/oddsratio_digits_reference.R): the log odds ratio and its
// limits within 1e-4 of a standard error (the main effect's are 1 in
// doubles), the p-value 1e-4 relative.
TEST(OddsRatioDigits, AUnitFarBelowTheValueKeepsItsDigits) {
  const std::string work = qor_test::make_temp_dir();
  const auto data = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/units_fit.csv");
  // y, npreg, ped, g3, agecat, st, w
  std::string out = "y,npreg,x0,x6\n";
  for (const auto& r : data.rows) out += r[0] + "," + r[1] + "," + r[2] + "," + g17(std::stod(r[2]) * 1e6) + "\n";
  qor_test::write_file(work + "/o.csv", out);
  struct Case {
    const char* name;
    const char* model;  // X stands for the covariate
    double unit, at;    // UNITS of X in its own units, the AT value of `at_name` (0: none)
    const char* at_name;
    bool at_scales;     // the AT value is X's (times 1e6 with X)
    double logor, se, p;
  };
  const Case cases[] = {
      {"main", "X", 1e-17, 0, "", false, 1.4197035049567227e-17, 5.1618408879055838e-18, 0.0059525798748466235},
      {"interaction", "X npreg X*npreg", 1e-13, 1e13, "npreg", false, 0.60288131636912279, 0.23468040049084024,
       0.010200830137875903},
      {"polynomial", "X X*X", 1e-7, 1e7, "X", true, -0.97165545466991277, 1.4966194229720533, 0.51618746650559344},
  };
  auto with = [](std::string text, const std::string& x) {
    for (size_t at = text.find('X'); at != std::string::npos; at = text.find('X', at + x.size())) text.replace(at, 1, x);
    return text;
  };
  std::string program;
  for (const Case& c : cases)
    for (int k : {0, 6}) {
      const std::string x = "x" + std::to_string(k);
      const double f = std::pow(10.0, k);
      program += "proc pelkanor data=o;\n  model y(event='1') = " + with(c.model, x) + " / orpvalue gconv=1e-12;\n"
                 "  units " + x + "=" + g17(c.unit * f) + ";\n  oddsratio " + x + " /" +
                 (c.at != 0 ? " at(" + with(c.at_name, x) + "=" + g17(c.at * (c.at_scales ? f : 1.0)) + ")" : "") +
                 " cl=wald;\nrun;\n";
    }
  const Report r = run(work, "o", program);
  EXPECT_EQ(r.exit_status, 0) << r.log;
  const auto tables = r.tables("OddsRatiosWald");
  ASSERT_EQ(tables.size(), 2 * std::size(cases)) << r.log;
  const double z = 1.959963984540054;
  for (size_t i = 0; i < tables.size(); ++i) {
    const Case& c = cases[i / 2];
    const std::string what = std::string(c.name) + (i % 2 ? " times 1e6" : "");
    const auto& t = *tables[i];
    ASSERT_EQ(t["rows"].size(), 1u) << what;
    // The main effect's odds ratio and limits are 1 to double precision;
    // its p-value still shows the contrast.
    const double tolerance = std::max(1e-4 * c.se, 1e-15);
    EXPECT_NEAR(std::log(number(t, 0, "OddsRatioEst")), c.logor, tolerance) << what;
    EXPECT_NEAR(std::log(number(t, 0, "LowerCL")), c.logor - z * c.se, tolerance) << what;
    EXPECT_NEAR(std::log(number(t, 0, "UpperCL")), c.logor + z * c.se, tolerance) << what;
    EXPECT_NEAR(number(t, 0, "pValue"), c.p, 1e-4 * c.p) << what;
  }
  std::filesystem::remove_all(work);
}

// SCALE=PEARSON with weights times 10^k: the scale (Pearson's chi-square
// over its degrees of freedom) moves with the weights, so the scaled
// standard errors stay those of the first units; a scale below 1e-12 of the
// average weight only counts as too small (an absolute 1e-12 left the
// covariance unscaled at k = -15). x0's estimate and standard error against
// R's quasi-binomial fit (units_fit_reference.R).
TEST(FitUnitsScale, ThePearsonScaleFollowsTheWeights) {
  const std::string work = qor_test::make_temp_dir();
  const auto data = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/oddsratios/pl_units_grouped.csv");
  // r, n, grp, xm7, xm6, xm5, x0, x6, x12
  std::string out = "k,r,n,grp,x0,w\n";
  const int powers[] = {-15, 0, 15};
  for (int k : powers)
    for (size_t i = 0; i < data.rows.size(); ++i) {
      const auto& r = data.rows[i];
      out += std::to_string(k) + "," + r[0] + "," + r[1] + "," + r[2] + "," + r[6] + "," +
             g17((0.5 + static_cast<double>(i % 4) * 0.5) * std::pow(10.0, k)) + "\n";
    }
  qor_test::write_file(work + "/g.csv", out);
  const Report r = run(work, "g",
                       "proc pelkanor data=g;\n  by k;\n  class grp / param=ref;\n"
                       "  model r/n = x0 grp / scale=pearson gconv=1e-12;\n  weight w;\nrun;\n");
  EXPECT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), std::size(powers)) << r.log;
  for (size_t g = 0; g < std::size(powers); ++g) {
    const std::string where = "k " + std::to_string(powers[g]);
    const int row = find_row(*estimates[g], "Variable", "x0");
    ASSERT_GE(row, 0) << where;
    const double se = 0.216533091013;
    EXPECT_NEAR(number(*estimates[g], static_cast<size_t>(row), "Estimate"), 0.21283583358, kEstimate * se) << where;
    EXPECT_NEAR(number(*estimates[g], static_cast<size_t>(row), "StdErr"), se, kEstimate * se) << where;
  }
  std::filesystem::remove_all(work);
}

// A conditional fit whose strata hold one offset of +O and one of -O: from
// O = 30 to 1e300 the estimate, its standard error and the three global
// tests are the same, and -2 log L is reported in full, the offsets' fixed
// part included. R: the conditional likelihood with each stratum's largest
// linear predictor taken out (clogit agrees at O = 30 and 200). Both forms
// of the likelihood (the log scale and NOLOGSCALE).
TEST(FitUnitsOffsets, EveryOffsetGivesTheConditionalFit) {
  const std::string work = qor_test::make_temp_dir();
  const auto data = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/strata_far_offset.csv");
  // o, st, y, x, off: the rows of O = 1e3 with the offsets' sign kept.
  const double sizes[] = {30, 200, 1e5, 1e12, 1e15, 1e17, 1e20, 1e100, 1e300};
  const double m2logl[] = {199.82727657605, 879.82727657604937, 400079.82727657608, 4000000000079.8271,
                           4000000000000080, 4.0000000000000006e+17, 4e+20, 4.0000000000000001e+100,
                           4.0000000000000002e+300};
  std::string out = "o,st,y,x,off\n";
  for (double o : sizes)
    for (const auto& r : data.rows) {
      if (std::stod(r[0]) != 1e3) continue;
      const double off = std::stod(r[4]);
      out += g17(o) + "," + r[1] + "," + r[2] + "," + r[3] + "," + g17(off > 0 ? o : off < 0 ? -o : 0.0) + "\n";
    }
  qor_test::write_file(work + "/far.csv", out);
  for (const char* form : {"", " nologscale"}) {
    const Report r = run(work, "far", std::string("proc pelkanor data=far;\n  by o;\n  strata st;\n"
                                                  "  model y(event='1') = x / offset=off gconv=1e-12") +
                                          form + ";\nrun;\n");
    EXPECT_EQ(r.exit_status, 0) << r.log;
    EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
    for (const auto* status : r.tables("ConvergenceStatus")) EXPECT_EQ(number(*status, 0, "Status"), 0) << form;
    const auto estimates = r.tables("ParameterEstimates");
    const auto fits = r.tables("FitStatistics");
    const auto globals = r.tables("GlobalTests");
    ASSERT_EQ(estimates.size(), std::size(sizes)) << r.log;
    ASSERT_EQ(globals.size(), std::size(sizes));
    for (size_t g = 0; g < std::size(sizes); ++g) {
      const std::string where = std::string(form) + " O " + g17(sizes[g]);
      const double se = 0.226587428687;
      EXPECT_NEAR(number(*estimates[g], 0, "Estimate"), 0.0111801544357, 1e-6 * se) << where;
      EXPECT_NEAR(number(*estimates[g], 0, "StdErr"), se, 1e-6 * se) << where;
      EXPECT_NEAR(test_value(*globals[g], "Likelihood Ratio"), 0.0024322240007, 1e-6 * 0.0024322240007) << where;
      EXPECT_NEAR(test_value(*globals[g], "Score"), 0.00243464388549, 1e-6 * 0.00243464388549) << where;
      EXPECT_NEAR(test_value(*globals[g], "Wald"), 0.00243457962556, 1e-6 * 0.00243457962556) << where;
      EXPECT_NEAR(neg2(*fits[g], false), m2logl[g], 1e-13 * m2logl[g]) << where;
      EXPECT_NEAR(neg2(*fits[g], true), m2logl[g] + 0.0024322240007, 1e-13 * m2logl[g]) << where;
    }
  }
  std::filesystem::remove_all(work);
}

}  // namespace
