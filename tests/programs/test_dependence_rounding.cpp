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

}  // namespace
