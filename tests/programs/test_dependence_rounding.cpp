// What a dependence holds, and every statement's decision beside it, in one
// table: on tests/programs/data/units_fit.csv (y, g3, npreg, ped, st),
//   axis 1: s = 37.13 npreg + 412.9 ped / 3 written exactly (17 digits) and
//           rounded to 2, 4 and 6 decimals: at 2 to 6 decimals the fit's
//           dependence of s also regresses the rounding on g3 and the
//           intercept, which is no part of it (lm's |t| below 1 there,
//           above 1e5 for npreg and ped);
//   axis 2: x3 = x1 + x2 with x1 = npreg (whole numbers) and x2 = 10^-j ped,
//           j = 4, 6, 8, 9: a genuine term in small units (lm's |t| above
//           3e6 for x2), and under STRATA alone x2 = 1e8 + ped: a large
//           origin, which the strata absorb (x2's slope is ped's);
// under REF, EFFECT and GLM coding, with and without STRATA. The printed
// dependence holds exactly the genuine terms; Type 3, CONTRAST, TEST,
// ODDSRATIO, the Odds Ratio Estimates table, a CLODDS= table and the
// post-fitting ESTIMATE and LSMEANS differences decide as R does (g3
// tested on 2 DF, the effects inside the dependence 0 DF and .A, x1 - x2
// tested, x1 alone not, a TEST naming the parameter set to 0 '#' whatever
// its coefficient's size, but for the cancellation of the statement's own
// numbers); the values are R's on the kept model, glm and
// clogit (tests/reference/dependence_rounding_reference.R). The rows of the
// data, each on its dependence as rounded, are scored (by the step and
// through INMODEL=) with R's fitted values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::expect_close;
using qor_programs::find_row;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

struct Data {
  const char* name;
  int digits;  // axis 1: decimals of s, -1 written exactly; 0 for axis 2
  int j;       // axis 2: x2 = 10^-j ped; 0 for axis 1
  bool origin = false;  // axis 2, STRATA alone: x2 = 1e8 + ped
};

const Data kData[] = {{"exact", -1, 0}, {"d2", 2, 0}, {"d4", 4, 0}, {"d6", 6, 0}, {"j4", 0, 4},
                      {"j6", 0, 6},     {"j8", 0, 8}, {"j9", 0, 9}, {"o8", 0, 0, true}};

// R's values on the kept model (dependence_rounding_reference.out).
struct Route {
  const char* statement;
  double g3, t12, x1_x3;
  double odds[3][3];  // 1 vs 2, 1 vs 3, 2 vs 3: estimate, lower, upper
  double x1_x2[5];    // j = 4, 6, 8, 9, and x2 = 1e8 + ped
};

const Route kRoutes[] = {
    {"",
     24.1438177862,
     5.62079872222,
     10.8512986179,
     {{0.308738101131, 0.116851251085, 0.815731232701},
      {0.0989879223029, 0.0381089195544, 0.257121137949},
      {0.320621011596, 0.150411294654, 0.683444905604}},
     {10.5212953569, 10.5214399022, 10.5214413477, 10.5214413608, 9.02312064606}},
    {"strata st;\n  ",
     20.2476422777,
     4.44697407981,
     6.44349403674,
     {{0.336472420769, 0.122259615803, 0.926010516181},
      {0.118637420628, 0.0452401991661, 0.311113519232},
      {0.352591812301, 0.161552338611, 0.769539996576}},
     {8.96645426208, 8.96655145852, 8.96655243048, 8.96655243931, 7.94875992186}},
};

const char* const kCodings[] = {"ref", "effect", "glm"};

std::string format(const char* pattern, double v) {
  char b[48];
  std::snprintf(b, sizeof b, pattern, v);
  return b;
}

int j_index(const Data& d) { return d.origin ? 4 : d.j == 4 ? 0 : d.j == 6 ? 1 : d.j == 8 ? 2 : 3; }

// A cell that is the special missing value .A.
bool is_a(const qor_json::Value& t, size_t row, const std::string& column) {
  const int c = qor_programs::column(t, column);
  if (c < 0) return false;
  const qor_json::Value& cell = t["rows"][row][static_cast<size_t>(c)];
  return cell.kind == qor_json::Value::kObject && cell["missing"].text == "A";
}

// The terms (name, coefficient) of the printed dependence of `lhs`.
std::vector<std::pair<std::string, double>> dependence_terms(const qor_json::Value& e, const std::string& lhs) {
  std::vector<std::pair<std::string, double>> terms;
  const int at = find_row(e, "Term", lhs);
  if (at < 0) return terms;
  const double equation = number(e, static_cast<size_t>(at), "Equation");
  for (size_t r = 0; r < e["rows"].size(); ++r)
    if (number(e, r, "Equation") == equation && text(e, r, "Side") == "right")
      terms.emplace_back(text(e, r, "Term"), number(e, r, "Coefficient"));
  return terms;
}

// The row whose Effect text is `effect` with its blanks collapsed (the
// Odds Ratio Estimates table pads the levels to a common width).
int find_effect(const qor_json::Value& t, const std::string& effect) {
  for (size_t r = 0; r < t["rows"].size(); ++r) {
    std::string compact;
    for (char ch : text(t, r, "Effect"))
      if (ch != ' ' || (!compact.empty() && compact.back() != ' ')) compact += ch;
    if (compact == effect) return static_cast<int>(r);
  }
  return -1;
}

void expect_untested(const qor_json::Value& t, const char* key, const std::string& row, const std::string& where) {
  const int at = find_row(t, key, row);
  ASSERT_GE(at, 0) << where << " " << row;
  EXPECT_EQ(number(t, static_cast<size_t>(at), "DF"), 0) << where << " " << row;
  EXPECT_TRUE(std::isnan(number(t, static_cast<size_t>(at), "WaldChiSq"))) << where << " " << row;
}

void expect_tested(const qor_json::Value& t, const char* key, const std::string& row, double df, double chisq,
                   const std::string& where) {
  const int at = find_row(t, key, row);
  ASSERT_GE(at, 0) << where << " " << row;
  EXPECT_EQ(number(t, static_cast<size_t>(at), "DF"), df) << where << " " << row;
  expect_close(number(t, static_cast<size_t>(at), "WaldChiSq"), chisq, where + " " + row, 1e-4);
}

class DependenceRounding : public ::testing::TestWithParam<Data> {};

TEST_P(DependenceRounding, EveryStatementDecidesAsRAndTheDependenceHoldsItsGenuineTerms) {
  const Data& d = GetParam();
  const bool axis1 = d.j == 0 && !d.origin;
  const std::string work = qor_test::make_temp_dir();
  const auto data = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/units_fit.csv");
  // y, npreg, ped, g3, agecat, st, w
  std::string csv = axis1 ? "y,g3,npreg,ped,st,s\n" : "y,g3,npreg,ped,st,x2,x3\n";
  for (const auto& r : data.rows) {
    const double npreg = std::stod(r[1]), ped = std::stod(r[2]);
    csv += r[0] + "," + r[3] + "," + r[1] + "," + r[2] + "," + r[5] + ",";
    if (axis1) {
      const double s = 37.13 * npreg + 412.9 * ped / 3;
      csv += d.digits < 0 ? format("%.17g", s) : format(("%." + std::to_string(d.digits) + "f").c_str(), s);
    } else {
      const double x2 = std::stod(format("%.17g", d.origin ? 1e8 + ped : std::pow(10.0, -d.j) * ped));
      csv += format("%.17g", x2) + "," + format("%.17g", npreg + x2);
    }
    csv += "\n";
  }
  qor_test::write_file(work + "/d.csv", csv);
  // A large origin is the strata's to absorb: that row runs under STRATA
  // alone (without it the intercept holds the origin).
  const std::vector<Route> routes =
      d.origin ? std::vector<Route>{kRoutes[1]} : std::vector<Route>(std::begin(kRoutes), std::end(kRoutes));
  const bool ordinary = !d.origin;
  std::string program;
  for (const Route& route : routes)
    for (const char* coding : kCodings) {
      const bool glm = std::string(coding) == "glm";
      // The first step also scores its own rows and stores the model.
      const bool first = program.empty() && ordinary;
      program += std::string("proc pelkanor data=d") + (first ? " outmodel=m" : "") + ";\n  class g3 / param=" +
                 coding + ";\n  " + route.statement + (first ? "score data=d out=s;\n  " : "") +
                 (axis1 ? "model y(event='1') = g3 npreg ped s / gconv=1e-12"
                        : "model y(event='1') = g3 npreg x2 x3 / gconv=1e-12") +
                 (glm && route.statement[0] == '\0' ? " clodds=wald;\n" : ";\n") +
                 (glm ? "  contrast 'g3' g3 1 0 -1, g3 0 1 -1;\n" : "  contrast 'g3' g3 1 0, g3 0 1;\n") +
                 "  contrast 'x1' npreg 1;\n  t12: test g31 - g32 = 0;\n" +
                 (axis1 ? "  tz: test s = 0;\n  tf: test npreg + 1e-17*s = 0;\n"
                          "  tc: test npreg + 0.1*s + 0.2*s - 0.3*s = 0;\n"
                        : "  contrast 'x1-x2' npreg 1 x2 -1;\n  contrast 'x1+x3' npreg 1 x3 1;\n"
                          "  tz: test npreg + x3 = 0;\n  tx: test npreg - x2 = 0;\n") +
                 "  oddsratio g3;\n  oddsratio npreg;\n" +
                 (axis1 ? "  estimate 'x1' npreg 1;\n" : "  estimate 'x1' npreg 1, 'x1-x2' npreg 1 x2 -1;\n") +
                 "  lsmeans g3 / diff;\nrun;\n";
    }
  if (ordinary) program += "proc pelkanor inmodel=m;\n  score data=d out=t;\nrun;\n";
  qor_test::write_file(work + "/p.vrel", program);
  const Report r = qor_programs::run_with_report(work + "/p.vrel", work, work + "/r.json");
  if (ordinary) {
    // Every row of the data is on the dependence as the data hold it: the
    // step and the stored model predict each, as R's fitted values.
    const std::string scored = qor_test::read_file(work + "/s.csv");
    EXPECT_EQ(qor_test::read_file(work + "/t.csv"), scored) << d.name;
    const auto predictions = qor_test::parse_csv(scored);
    const int p1 = predictions.column("P_1");
    ASSERT_GE(p1, 0) << d.name << "\n" << r.log;
    ASSERT_EQ(predictions.rows.size(), data.rows.size()) << d.name;
    for (const auto& row : predictions.rows) EXPECT_NE(row[static_cast<size_t>(p1)], ".") << d.name;
    const double fitted[] = {0.118458931015, 0.562335151283, 0.0817791043984};
    for (size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(std::stod(predictions.rows[i][static_cast<size_t>(p1)]), fitted[i], 1e-6) << d.name << " row " << i;
  }
  std::filesystem::remove_all(work);
  EXPECT_EQ(r.exit_status, 1) << r.log;  // the warnings of the contrasts on x1 alone
  EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << r.log;
  const auto type3 = r.tables("ModelANOVA");
  const auto contrasts = r.tables("ContrastTest");
  const auto tests = r.tables("TestStmts");
  const auto statement_odds = r.tables("OddsRatiosWald");
  const auto default_odds = r.tables("OddsRatios");
  const auto equations = r.tables("Linear");
  const auto clodds = r.tables("CLoddsWald");
  const auto estimates = r.tables("Estimate");
  const auto differences = r.tables("Diffs");
  ASSERT_EQ(clodds.size(), ordinary ? 1u : 0u) << r.log;
  const size_t steps = routes.size() * std::size(kCodings);
  ASSERT_EQ(type3.size(), steps) << r.log;
  ASSERT_EQ(contrasts.size(), steps);
  ASSERT_EQ(tests.size(), steps);
  ASSERT_EQ(statement_odds.size(), steps);
  // The CLODDS= step prints its table in place of the Odds Ratio Estimates.
  ASSERT_EQ(default_odds.size(), ordinary ? steps - 1 : steps);
  ASSERT_EQ(equations.size(), steps) << r.log;
  ASSERT_EQ(estimates.size(), steps);
  ASSERT_EQ(differences.size(), steps);
  const std::string aliased = axis1 ? "s" : "x3", small = axis1 ? "ped" : "x2";
  size_t step = 0;
  const size_t clodds_step = ordinary ? 2 : steps;
  for (const Route& route : routes)
    for (const char* coding : kCodings) {
      const std::string where = std::string(d.name) + " " + coding + (route.statement[0] ? " strata" : "");
      // The dependence holds npreg and the small (or rounded) term, and
      // nothing of g3 or the intercept.
      const auto terms = dependence_terms(*equations[step], aliased);
      ASSERT_EQ(terms.size(), 2u) << where;
      EXPECT_EQ(terms[0].first, "npreg") << where;
      EXPECT_EQ(terms[1].first, small) << where;
      if (d.digits < 0 || !axis1) {
        EXPECT_NEAR(terms[0].second, axis1 ? 37.13 : 1.0, 1e-6 * std::fabs(terms[0].second)) << where;
        EXPECT_NEAR(terms[1].second, axis1 ? 412.9 / 3 : 1.0, 1e-4 * std::fabs(terms[1].second)) << where;
      }
      // Type 3: g3 on 2 DF, the effects inside the dependence on 0.
      const auto& t3 = *type3[step];
      expect_tested(t3, "Effect", "g3", 2, route.g3, where + " Type 3");
      for (const std::string& effect : {std::string("npreg"), small, aliased})
        expect_untested(t3, "Effect", effect, where + " Type 3");
      // CONTRAST.
      const auto& c = *contrasts[step];
      expect_tested(c, "Contrast", "g3", 2, route.g3, where + " CONTRAST");
      expect_untested(c, "Contrast", "x1", where + " CONTRAST");
      if (!axis1) {
        expect_tested(c, "Contrast", "x1-x2", 1, route.x1_x2[j_index(d)], where + " CONTRAST");
        expect_tested(c, "Contrast", "x1+x3", 1, route.x1_x3, where + " CONTRAST");
      }
      // TEST: a parameter set to 0 with any nonzero coefficient is '#'.
      const auto& t = *tests[step];
      expect_tested(t, "Label", "t12", 1, route.t12, where + " TEST");
      for (const char* label : axis1 ? std::vector<const char*>{"tz", "tf"} : std::vector<const char*>{"tz"}) {
        expect_untested(t, "Label", label, where + " TEST");
        EXPECT_EQ(text(t, static_cast<size_t>(find_row(t, "Label", label)), "Status"), "#") << where << " " << label;
      }
      // The cancellation of the statement's own numbers is no coefficient.
      if (axis1) expect_tested(t, "Label", "tc", 1, route.x1_x3, where + " TEST");
      if (!axis1) expect_tested(t, "Label", "tx", 1, route.x1_x2[j_index(d)], where + " TEST");
      // ODDSRATIO: g3's comparisons are R's, npreg's is not estimable.
      const auto& o = *statement_odds[step];
      const char* comparisons[] = {"g3 1 vs 2", "g3 1 vs 3", "g3 2 vs 3"};
      for (int k = 0; k < 3; ++k) {
        const int at = find_row(o, "Effect", comparisons[k]);
        ASSERT_GE(at, 0) << where << " " << comparisons[k];
        const char* columns[] = {"OddsRatioEst", "LowerCL", "UpperCL"};
        for (int m = 0; m < 3; ++m)
          expect_close(number(o, static_cast<size_t>(at), columns[m]), route.odds[k][m],
                       where + " ODDSRATIO " + comparisons[k] + " " + columns[m], 1e-4);
      }
      const int npreg_row = find_row(o, "Effect", "npreg");
      ASSERT_GE(npreg_row, 0) << where;
      EXPECT_TRUE(is_a(o, static_cast<size_t>(npreg_row), "OddsRatioEst")) << where << " ODDSRATIO npreg";
      // The post-fitting statements judge by the same dependence: ESTIMATE
      // x1 alone not estimable, x1 - x2 R's test; the differences of the
      // LS-means of g3 R's log odds ratios.
      {
        const auto& e = *estimates[step];
        const int x1 = find_row(e, "Label", "x1");
        ASSERT_GE(x1, 0) << where << " ESTIMATE";
        EXPECT_TRUE(std::isnan(number(e, static_cast<size_t>(x1), "Estimate"))) << where << " ESTIMATE x1";
        if (!axis1) {
          const int at = find_row(e, "Label", "x1-x2");
          ASSERT_GE(at, 0) << where << " ESTIMATE";
          const double z = number(e, static_cast<size_t>(at), "Estimate") / number(e, static_cast<size_t>(at), "StdErr");
          expect_close(z * z, route.x1_x2[j_index(d)], where + " ESTIMATE x1-x2", 1e-4);
        }
        const auto& f = *differences[step];
        ASSERT_EQ(f["rows"].size(), 3u) << where << " LSMEANS";
        for (size_t k = 0; k < 3; ++k)
          expect_close(number(f, k, "Estimate"), std::log(route.odds[k][0]), where + " LSMEANS diff " + comparisons[k],
                       1e-4);
      }
      // The Odds Ratio Estimates table (a CLODDS= table in the GLM step
      // without STRATA): g3 against its last level as R, the covariates
      // inside the dependence .A.
      {
        const auto& e = step == clodds_step ? *clodds[0] : *default_odds[step < clodds_step ? step : step - 1];
        const std::string name = where + (step == clodds_step ? " CLODDS" : " default");
        for (int k = 1; k < 3; ++k) {
          const int at = find_effect(e, comparisons[k]);
          ASSERT_GE(at, 0) << name << " " << comparisons[k];
          expect_close(number(e, static_cast<size_t>(at), "OddsRatioEst"), route.odds[k][0],
                       name + " " + comparisons[k], 1e-4);
        }
        for (const std::string& effect : {std::string("npreg"), small}) {
          const int at = find_effect(e, effect);
          ASSERT_GE(at, 0) << name << " " << effect;
          EXPECT_TRUE(is_a(e, static_cast<size_t>(at), "OddsRatioEst")) << name << " " << effect;
          EXPECT_TRUE(is_a(e, static_cast<size_t>(at), "UpperCL")) << name << " " << effect;
        }
      }
      ++step;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DependenceRounding, ::testing::ValuesIn(kData),
                         [](const ::testing::TestParamInfo<Data>& info) { return std::string(info.param.name); });


// Which terms a dependence holds beside a column the fit keeps although it
// is nearly collinear with some of them, and every statement's decision
// beside it (tests/programs/data/mroz_dependence.csv and
// medicaid_dependence.csv; R's values in
// tests/reference/dependence_terms_reference.out, from
// dependence_terms_reference.R):
//   a1000 = 1000 [agegrp = a30] exactly, beside a40s (nearly collinear with
//     lwg and the a40 dummy, kept), under every CLASS coding: the equation
//     holds the intercept and agegrp's columns alone and reproduces a1000
//     on every level; the rows off it (ESTIMATE, LSMEANS AT, SCORE in the
//     step and through INMODEL=) are not estimable, the row on it is R's;
//   s4 = round(0.3713 age + 1.2913 lwg, 4) beside lwgx = round(0.3713 lwg,
//     4), kept: s4 holds lwg and age (dropping lwgx raises its residual
//     least, after which lwg cannot go), so lwg's rows and the joint row
//     'both' are refused and lwgx's are R's on the kept model, for binary,
//     conditional, cumulative and generalized logits;
//   z9 = lwg + t9 with t9 in units of 1e-9: t9's coefficient is lm's;
//   score2 = round(0.3713 income + 0.1291 age, 4): the CLASS effects keep
//     their Type 3 tests.

// A row's expected decision: its table, the row, the degrees of freedom
// (-1: an ESTIMATE, LSMEANS or odds-ratio row, estimable when `value` is
// not NaN) and R's chi-square or estimate (NaN: not tested, or not
// estimable).
struct Decision {
  const char* table;
  const char* row;
  double df;
  double value;
};

constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

struct TermsCase {
  std::string name;
  const char* data;
  std::string statements;  // between the PROC and RUN statements
  const char* aliased;     // the left side of the equation checked
  std::vector<std::pair<std::string, double>> terms;  // R's lm coefficients (NaN: checked on the levels)
  double tolerance;        // relative, of the coefficients
  std::vector<Decision> decisions;
  // For a1000 on agegrp: the suffixes of agegrp's design columns X1, X2, ...
  std::vector<std::string> columns = {};
  bool score = false;  // scores moved rows in the step and through INMODEL=
};

std::string f1_step(const std::string& coding) {
  return "  class agegrp / param=" + coding +
         ";\n  model lfp(event='yes') = agegrp lwg a1000 a40s k5 / gconv=1e-12;\n"
         "  lsmeans agegrp / at a1000=0.1;\n";
}

std::string f2_step(const std::string& options, const std::string& strata) {
  return strata + "  model " + (options.empty() ? "lfp(event='yes')" : "kc") +
         " = lwg lwgx age s4 k5 / gconv=1e-12" + options +
         ";\n  contrast 'lwg' lwg 1;\n  contrast 'lwgx' lwgx 1;\n  contrast 'both' lwg 1, lwgx 1;\n"
         "  contrast 'k5' k5 1;\n  estimate 'lwg' lwg 1;\n  estimate 'lwgx' lwgx 1;\n  oddsratio lwg;\n"
         "  oddsratio lwgx;\n";
}

std::vector<Decision> f2_rows(double lwgx, double k5, double df, double estimate) {
  std::vector<Decision> d = {{"ContrastTest", "lwg", 0, kNone},
                             {"ContrastTest", "both", 0, kNone},
                             {"ContrastTest", "lwgx", df, lwgx},
                             {"ContrastTest", "k5", df, k5},
                             {"Estimate", "lwg", -1, kNone}};
  if (!std::isnan(estimate)) {
    d.push_back({"Estimate", "lwgx", -1, estimate});
    d.push_back({"OddsRatiosWald", "lwg", -1, kNone});
    d.push_back({"OddsRatiosWald", "lwgx", -1, 1});
  }
  return d;
}

const std::vector<std::string> kCodingColumns[] = {
    {"a30", "a40"}, {"a30", "a40"}, {"a30", "a40", "a50"}, {"POLY1", "POLY2"}, {"OPOLY1", "OPOLY2"},
    {"a40", "a50"}, {"OREF1", "OREF2"}, {"OORD1", "OORD2"}, {"OORD1", "OORD2"}, {"OEFF1", "OEFF2"}};
const char* const kAllCodings[] = {"ref",    "effect",  "glm",        "polynomial", "orthpoly",
                                   "ordinal", "orthref", "orthordinal", "orthotherm", "ortheffect"};

std::vector<TermsCase> terms_cases() {
  std::vector<TermsCase> cases;
  const std::vector<Decision> off_rows = {
      {"LSMeans", "a30", -1, kNone}, {"LSMeans", "a40", -1, kNone}, {"LSMeans", "a50", -1, kNone}};
  for (size_t i = 0; i < std::size(kAllCodings); ++i) {
    const std::string coding = kAllCodings[i];
    TermsCase c{"f1_" + coding, "mroz", f1_step(coding), "a1000", {}, 1e-9, off_rows, kCodingColumns[i]};
    if (coding == "polynomial") {
      c.terms = {{"Intercept", 3000}, {"agegrpPOLY1", -2500}, {"agegrpPOLY2", 500}};
      c.statements += "  estimate 'a40 on' intercept 1 agegrp 2 4 lwg 1 k5 1;\n"
                      "  estimate 'a40 a1000=0.001' intercept 1 agegrp 2 4 lwg 1 a1000 0.001 k5 1;\n"
                      "  estimate 'a40 a1000=0.1' intercept 1 agegrp 2 4 lwg 1 a1000 0.1 k5 1;\n"
                      "  score data=moved out=s;\n";
      c.decisions.push_back({"Estimate", "a40 on", -1, -170.085807801});
      c.decisions.push_back({"Estimate", "a40 a1000=0.001", -1, kNone});
      c.decisions.push_back({"Estimate", "a40 a1000=0.1", -1, kNone});
      c.score = true;
    } else if (coding == "effect") {
      c.terms = {{"Intercept", 333.333333333}, {"agegrpa30", 666.666666667}, {"agegrpa40", -333.333333333}};
    } else if (coding == "glm") {
      c.terms = {{"agegrpa30", 1000}};
    }
    cases.push_back(c);
  }
  // An unstandardised degree-4 polynomial beside GLM-coded CLASS effects.
  cases.push_back({"f1_poly4", "mroz",
                   "  effect pa = poly(age / degree=4);\n  class agegrp wc / param=glm;\n"
                   "  model lfp(event='yes') = wc agegrp pa lwg k5 / gconv=1e-12;\n",
                   "wcyes",
                   {{"Intercept", 1}, {"wcno", -1}},
                   1e-12,
                   {}});
  // s4 beside lwgx: binary, conditional, cumulative and generalized logits.
  cases.push_back({"f2_binary", "mroz", f2_step("", ""), "s4", {{"lwg", 1.29129899529}, {"age", 0.37129999713}},
                   1e-8, f2_rows(0.000182235053297, 50.8380974587, 1, 36.1089329396)});
  // TEST judges on the kept model: the parameter set to 0 is '#'.
  cases.back().statements += "  ts: test s4 = 0;\n  tx: test lwgx = 0;\n";
  cases.back().decisions.push_back({"OddsRatios", "lwg", -1, kNone});
  cases.back().decisions.push_back({"TestStmts", "ts", 0, kNone});
  cases.back().decisions.push_back({"TestStmts", "tx", 1, 0.000182235053297});
  // Under STRATA the equation is the collinearity check's, which keeps the
  // constant (the strata absorb it).
  cases.push_back({"f2_strata", "mroz", f2_step("", "  strata hc;\n"), "s4",
                   {{"lwg", 1.29129850745}, {"age", 0.371299893783}}, 1e-8,
                   f2_rows(0.000790118285572, 51.2146933036, 1, 75.135248829)});
  // The observed information of the cumulative model weighs the rows by
  // their responses: the rounded dependence's coefficients, fixed by the
  // data to about 6e-7 (lm's standard errors), are lm's to that.
  cases.push_back({"f2_cumulative", "mroz", f2_step(" technique=newton", ""), "s4",
                   {{"lwg", 1.29129899529}, {"age", 0.37129999713}}, 2e-6,
                   f2_rows(3.26735795039, 10.9473840176, 1, kNone)});
  cases.push_back({"f2_glogit", "mroz", f2_step(" link=glogit", ""), "s4_c0",
                   {{"lwg_c0", 1.29129899529}, {"age_c0", 0.37129999713}}, 1e-8,
                   f2_rows(3.04966307314, 9.98892209228, 2, kNone)});
  // A genuine term in units of 1e-9.
  cases.push_back({"f3", "mroz",
                   "  model lfp(event='yes') = lwg t9 z9 k5 / gconv=1e-12;\n"
                   "  contrast 'lwg-t9' lwg 1 t9 -1;\n  contrast 'lwg' lwg 1;\n",
                   "z9",
                   {{"lwg", 1}, {"t9", 0.999999999139}},
                   1e-8,
                   {{"ContrastTest", "lwg-t9", 1, 14.0786698714}, {"ContrastTest", "lwg", 0, kNone}}});
  // The same under an offset: the information at the start weighs the rows
  // unevenly, and the dependence is still lm's.
  cases.push_back({"f3_offset", "mroz",
                   "  model lfp(event='yes') = lwg t9 z9 k5 / gconv=1e-12 offset=off;\n"
                   "  contrast 'lwg-t9' lwg 1 t9 -1;\n  contrast 'lwg' lwg 1;\n",
                   "z9",
                   {{"lwg", 1}, {"t9", 0.999999999139}},
                   1e-8,
                   {{"ContrastTest", "lwg-t9", 1, 15.1238606851}, {"ContrastTest", "lwg", 0, kNone}}});
  cases.push_back({"score2", "medicaid",
                   "  class program ethnicity kids / param=ref ref=first;\n"
                   "  model enroll(event='yes') = program ethnicity kids income age score2 / gconv=1e-12;\n",
                   "score2",
                   {{"income", 0.371299284298}, {"age", 0.129100030958}},
                   1e-8,
                   {{"ModelANOVA", "program", 1, 3.19561172428},
                    {"ModelANOVA", "ethnicity", 1, 0.605539226639},
                    {"ModelANOVA", "kids", 3, 9.38913720274},
                    {"ModelANOVA", "income", 0, kNone},
                    {"ModelANOVA", "age", 0, kNone}}});
  return cases;
}

// The table among `tables` that has a row `row` under `key`.
const qor_json::Value* table_with(const std::vector<const qor_json::Value*>& tables, const char* key,
                                  const std::string& row) {
  for (const qor_json::Value* t : tables)
    if (find_row(*t, key, row) >= 0 || (std::string(key) == "Effect" && find_effect(*t, row) >= 0)) return t;
  return nullptr;
}

void PrintTo(const TermsCase& c, std::ostream* os) { *os << c.name; }

class DependenceTerms : public ::testing::TestWithParam<TermsCase> {};

TEST_P(DependenceTerms, TheDependenceHoldsWhatTheDataFixAndEveryRowDecidesAsR) {
  const TermsCase& d = GetParam();
  const std::string work = qor_test::make_temp_dir();
  const std::string source = std::string(QOR_SOURCE_DIR) + "/tests/programs/data/" + d.data + "_dependence.csv";
  const std::string csv = qor_test::read_file(source);
  qor_test::write_file(work + "/d.csv", csv);
  std::string program = std::string("proc pelkanor data=d") + (d.score ? " outmodel=m" : "") + ";\n" + d.statements +
                        "run;\n";
  if (d.score) {
    // The first eight rows, the last four moved off a1000 = 1000 [a30] by
    // 0.001, 0.01, 0.1 and 1.
    const auto rows = qor_test::parse_csv(csv);
    const int a1000 = rows.column("a1000");
    std::string moved = csv.substr(0, csv.find('\n') + 1);
    for (size_t r = 0; r < 8; ++r) {
      std::vector<std::string> row = rows.rows[r];
      if (r >= 4) row[static_cast<size_t>(a1000)] = format("%.17g", std::stod(row[static_cast<size_t>(a1000)]) +
                                                                        std::vector<double>{0.001, 0.01, 0.1, 1}[r - 4]);
      for (size_t i = 0; i < row.size(); ++i) moved += (i ? "," : "") + row[i];
      moved += "\n";
    }
    qor_test::write_file(work + "/moved.csv", moved);
    program += "proc pelkanor inmodel=m;\n  score data=moved out=t;\nrun;\n";
  }
  qor_test::write_file(work + "/p.vrel", program);
  const Report r = qor_programs::run_with_report(work + "/p.vrel", work, work + "/r.json");
  EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << d.name << "\n" << r.log;
  const auto equations = r.tables("Linear");
  ASSERT_FALSE(equations.empty()) << d.name << "\n" << r.log;
  const auto terms = dependence_terms(*equations[0], d.aliased);
  ASSERT_FALSE(terms.empty()) << d.name;
  if (!d.terms.empty()) {
    ASSERT_EQ(terms.size(), d.terms.size()) << d.name;
    for (size_t i = 0; i < terms.size(); ++i) {
      EXPECT_EQ(terms[i].first, d.terms[i].first) << d.name;
      EXPECT_NEAR(terms[i].second, d.terms[i].second, d.tolerance * std::fabs(d.terms[i].second))
          << d.name << " " << terms[i].first;
    }
  }
  if (!d.columns.empty()) {
    // The equation holds the intercept and agegrp's columns alone, and
    // gives a1000 on every level of agegrp.
    const auto levels = r.tables("ClassLevelInfo");
    ASSERT_EQ(levels.size(), 1u) << d.name;
    const qor_json::Value& info = *levels[0];
    ASSERT_EQ(info["rows"].size(), 3u) << d.name;
    for (size_t level = 0; level < 3; ++level) {
      double sum = 0;
      for (const auto& [name, coefficient] : terms) {
        if (name == "Intercept") {
          sum += coefficient;
          continue;
        }
        size_t x = 0;
        while (x < d.columns.size() && name != "agegrp" + d.columns[x]) ++x;
        ASSERT_LT(x, d.columns.size()) << d.name << " term " << name;
        sum += coefficient * number(info, level, "X" + std::to_string(x + 1));
      }
      EXPECT_NEAR(sum, level == 0 ? 1000 : 0, 1e-9 * 1000) << d.name << " level " << level;
    }
  }
  for (const Decision& row : d.decisions) {
    const std::string where = d.name + " " + row.table + " " + row.row;
    const std::string name = row.table;
    const char* key = name == "ContrastTest"                    ? "Contrast"
                      : name == "Estimate" || name == "TestStmts" ? "Label"
                      : name == "LSMeans"                         ? "agegrp"
                                                                  : "Effect";
    const qor_json::Value* t = table_with(r.tables(row.table), key, row.row);
    ASSERT_NE(t, nullptr) << where;
    if (row.df >= 0) {
      if (row.df == 0) expect_untested(*t, key, row.row, where);
      else expect_tested(*t, key, row.row, row.df, row.value, where);
      continue;
    }
    const int at = name == "OddsRatios" ? find_effect(*t, row.row) : find_row(*t, key, row.row);
    ASSERT_GE(at, 0) << where;
    if (name == "OddsRatios" || name == "OddsRatiosWald") {
      EXPECT_EQ(is_a(*t, static_cast<size_t>(at), "OddsRatioEst"), std::isnan(row.value)) << where;
    } else if (std::isnan(row.value)) {
      EXPECT_TRUE(std::isnan(number(*t, static_cast<size_t>(at), "Estimate"))) << where;
    } else {
      expect_close(number(*t, static_cast<size_t>(at), "Estimate"), row.value, where, 1e-4);
    }
  }
  if (d.score) {
    // R's fitted values of the kept model on the rows on the dependence;
    // nothing on the rows moved off it, in the step and from the stored
    // model alike.
    const std::string scored = qor_test::read_file(work + "/s.csv");
    EXPECT_EQ(qor_test::read_file(work + "/t.csv"), scored) << d.name;
    const auto predictions = qor_test::parse_csv(scored);
    const int yes = predictions.column("P_yes");
    ASSERT_GE(yes, 0) << d.name;
    ASSERT_EQ(predictions.rows.size(), 8u) << d.name;
    const double fitted[] = {0.491685833332, 0.658358149635, 0.548000687259};
    for (size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(std::stod(predictions.rows[i][static_cast<size_t>(yes)]), fitted[i], 1e-6) << d.name << " " << i;
    for (size_t i = 4; i < 8; ++i) EXPECT_EQ(predictions.rows[i][static_cast<size_t>(yes)], ".") << d.name << " " << i;
  }
  std::filesystem::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Table, DependenceTerms, ::testing::ValuesIn(terms_cases()),
                         [](const ::testing::TestParamInfo<TermsCase>& info) { return info.param.name; });

}  // namespace
