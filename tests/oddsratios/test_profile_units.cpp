// Profile-likelihood limits do not depend on a covariate's units: vrel runs
// a binary, a cumulative, a generalized logit, an adjacent-category and a
// Williams-reweighted events/trials fit with x in units of 10^k (k = -7, -6,
// -5, 0, 6, 12; one step each) and CLPARM=PL, CLODDS=PL ORPVALUE and the
// ODDSRATIO statement. Every limit is present, x's parameter limits are the
// k = 0 limits times 10^-k and every other value (the odds ratios are per
// 10^k units of x, so per unit of x0) equals k = 0's. The k = 0 values are
// R's: tests/reference/profile_units_reference.R (output in
// profile_units_reference.out), the roots of the refitted -2 log L found by
// uniroot. A limit that stays missing is named in a WARNING with its reason.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::number;
using qor_programs::Report;
using qor_programs::run_program;
using qor_programs::text;

constexpr double kPowers[] = {-7, -6, -5, 0, 6, 12};
constexpr size_t kSteps = 6, kUnitStep = 3;

// R's limits and p-value of one parameter, in the order of the ClparmPL
// rows (intercepts first; per response function for the generalized logit).
struct Limits {
  double lower, upper, p;
};
struct Kind {
  const char* name;
  const char* program;
  size_t intercepts;
  std::vector<Limits> r;  // profile_units_reference.out, section of the kind
  // Rows of the parameters in the ODDSRATIO table, in its order.
  std::vector<size_t> statement_rows;
};
void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

const Kind kKinds[] = {
    {"binary", "profile_units_binary.vrel", 1,
     {{-2.9159750808344, -1.07922117625231, 1.26183833093882e-05},
      {-1.21816400831877, -0.241548877636688, 0.0032149046218419},
      {1.73290071547242, 4.64254496964368, 1.14196249858064e-05},
      {0.227225310406397, 0.493184110661204, 4.0814143599668e-08},
      {-0.866389181824856, -0.00326469059596244, 0.0482841506033167}},
     {1, 4}},
    {"cumulative", "profile_units_cumulative.vrel", 2,
     {{0.381983695503225, 1.99826663918577, 0.0036789298409937},
      {1.58355953828159, 3.25336738737053, 6.29554580478611e-09},
      {0.0306916788734645, 0.894479288780372, 0.0357243878570843},
      {-2.45499356422044, 0.0127444979730812, 0.0524308436044521},
      {-0.454018326813896, -0.219341710677761, 9.05124704075224e-09},
      {-0.901350666443758, -0.137700158601556, 0.00750027903681819}},
     {2, 5}},
    {"generalized logit", "profile_units_glogit.vrel", 2,
     {{1.08322234946652, 3.21721448868896, 5.25488528999056e-05},
      {-0.776541686953326, 1.57872219724926, 0.507095411563281},
      {0.0556725138265058, 1.19349819150884, 0.0312492706941307},
      {-0.286599837007337, 0.945207375782513, 0.296851947946712},
      {-3.06646266698006, 0.207273865818687, 0.0873869508157783},
      {-2.13507584114802, 1.41405025134569, 0.692042277041268},
      {-0.551458643342875, -0.242312431504303, 2.12171239475707e-07},
      {-0.207306059903398, 0.125877472276603, 0.633588357947841},
      {-1.26470256928345, -0.236092237499737, 0.00394108339619265},
      {-1.22416828034263, -0.116477229453905, 0.017428424061299}},
     {2, 3, 8, 9}},
    {"adjacent-category", "profile_units_alogit.vrel", 2,
     {{0.783428896281977, 1.88395924844241, 1.94319512189579e-06},
      {0.28315396319196, 1.49982586163838, 0.00348021172023754},
      {0.0259804194011838, 0.591869073414796, 0.0321927418040656},
      {-1.54498641000506, 0.082987079503534, 0.0787289967329622},
      {-0.286035957993908, -0.131793943201611, 3.77281178952544e-08},
      {-0.602000179003818, -0.097046792139685, 0.00638136899663637}},
     {2, 5}},
    {"SCALE=WILLIAMS", "profile_units_williams.vrel", 1,
     {{-0.965755623099389, 0.32046839311257, 0.328109081112804},
      {-0.0443457554182253, 0.826620648994567, 0.0787606712847502},
      {-0.66689676764958, 0.518384972952793, 0.80715913771804},
      {-0.0840494741687958, 1.1415961825616, 0.0913711911705072}},
     {1, 2, 3}},
};

// |a - b| within 1e-6 of |b|, both present.
void expect_same(double a, double b, const std::string& what) {
  ASSERT_FALSE(std::isnan(a)) << what << " is missing";
  EXPECT_NEAR(a, b, 1e-6 * std::fabs(b)) << what;
}

// The parameter rows of x (the rescaled column) in a ClparmPL table.
bool is_x(const qor_json::Value& t, size_t row) {
  const std::string name = text(t, row, "Parameter");
  return name.rfind("x", 0) == 0;
}

class ProfileUnits : public testing::TestWithParam<Kind> {};

TEST_P(ProfileUnits, LimitsAndPValuesDoNotDependOnTheUnitsAndAgreeWithR) {
  const Kind& kind = GetParam();
  const Report r = run_program(std::string("tests/oddsratios/") + kind.program, "tests/oddsratios");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // Where every limit exists, no limit is named missing.
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  const auto parameters = r.tables("ClparmPL"), odds = r.tables("CLoddsPL"), statement = r.tables("OddsRatiosPL");
  ASSERT_EQ(parameters.size(), kSteps);
  ASSERT_EQ(odds.size(), kSteps);
  ASSERT_EQ(statement.size(), kSteps);

  // k = 0 against R: the parameters' limits, the odds ratios' limits and
  // likelihood-ratio p-values (one odds ratio per slope parameter).
  const auto& p0 = *parameters[kUnitStep];
  ASSERT_EQ(p0["rows"].size(), kind.r.size());
  for (size_t i = 0; i < kind.r.size(); ++i) {
    const std::string what = std::string(kind.name) + " parameter row " + std::to_string(i);
    expect_same(number(p0, i, "LowerCL"), kind.r[i].lower, what + " lower");
    expect_same(number(p0, i, "UpperCL"), kind.r[i].upper, what + " upper");
  }
  const auto& o0 = *odds[kUnitStep];
  ASSERT_EQ(o0["rows"].size(), kind.r.size() - kind.intercepts);
  for (size_t i = 0; i < o0["rows"].size(); ++i) {
    const Limits& e = kind.r[kind.intercepts + i];
    const std::string what = std::string(kind.name) + " CLODDS row " + std::to_string(i);
    expect_same(number(o0, i, "LowerCL"), std::exp(e.lower), what + " lower");
    expect_same(number(o0, i, "UpperCL"), std::exp(e.upper), what + " upper");
    expect_same(number(o0, i, "pValue"), e.p, what + " p");
  }
  const auto& s0 = *statement[kUnitStep];
  ASSERT_EQ(s0["rows"].size(), kind.statement_rows.size());
  for (size_t i = 0; i < kind.statement_rows.size(); ++i) {
    const Limits& e = kind.r[kind.statement_rows[i]];
    const std::string what = std::string(kind.name) + " ODDSRATIO row " + std::to_string(i);
    expect_same(number(s0, i, "LowerCL"), std::exp(e.lower), what + " lower");
    expect_same(number(s0, i, "UpperCL"), std::exp(e.upper), what + " upper");
    expect_same(number(s0, i, "pValue"), e.p, what + " p");
  }

  // Every other power of ten against k = 0.
  for (size_t s = 0; s < kSteps; ++s) {
    if (s == kUnitStep) continue;
    const std::string step = std::string(kind.name) + " k=" + std::to_string(static_cast<int>(kPowers[s]));
    const auto& pt = *parameters[s];
    ASSERT_EQ(pt["rows"].size(), p0["rows"].size()) << step;
    for (size_t i = 0; i < pt["rows"].size(); ++i) {
      const double f = is_x(pt, i) ? std::pow(10.0, -kPowers[s]) : 1.0;
      const std::string what = step + " parameter " + text(pt, i, "Parameter") + " row " + std::to_string(i);
      expect_same(number(pt, i, "LowerCL"), f * number(p0, i, "LowerCL"), what + " lower");
      expect_same(number(pt, i, "UpperCL"), f * number(p0, i, "UpperCL"), what + " upper");
    }
    for (const auto& [tables, name] : {std::pair{&odds, "CLODDS"}, std::pair{&statement, "ODDSRATIO"}}) {
      const auto& t = *(*tables)[s];
      const auto& t0 = *(*tables)[kUnitStep];
      ASSERT_EQ(t["rows"].size(), t0["rows"].size()) << step << " " << name;
      for (size_t i = 0; i < t["rows"].size(); ++i)
        for (const char* column : {"OddsRatioEst", "LowerCL", "UpperCL", "pValue"})
          expect_same(number(t, i, column), number(t0, i, column),
                      step + " " + name + " row " + std::to_string(i) + " " + column);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ProfileUnits, testing::ValuesIn(kKinds), [](const testing::TestParamInfo<Kind>& info) {
  std::string name;
  for (const char* c = info.param.program + std::string("profile_units_").size(); *c && *c != '.'; ++c) name += *c;
  return name;
});

// Limits that stay missing are shown as "." and counted in one WARNING per
// table, with the count of each reason, on the CLPARM=/CLODDS= path and the
// ODDSRATIO statement alike: a separated column's likelihood levels off (R's
// profile of glm has no upper limit either), a search given one iteration
// stops at PLMAXITER=, an odds ratio per 0 units has nothing to search.
// Tables whose limits all exist get no WARNING.
TEST(ProfileUnits, MissingLimitsAreCountedPerTableWithTheirReasons) {
  const Report r = run_program("tests/oddsratios/profile_units_messages.vrel", "tests/oddsratios");
  EXPECT_EQ(r.exit_status, 1) << r.log;
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = r.log.find(what); at != std::string::npos; at = r.log.find(what, at + 1)) ++n;
    return n;
  };
  const std::string start = "WARNING: Profile-likelihood confidence limits set to missing in ";
  const std::string flat = "the likelihood levels off beyond 1 of them, staying within the limit's level a thousand "
                           "times farther out than the search reached (as when the data are separated), so no finite "
                           "limit was found.";
  // Step 1: the parameter table, the odds ratios of CLODDS=PL and those of
  // the ODDSRATIO statements (sep's upper limit, gender's two sides);
  // step 2: the odds ratios of CLODDS=PL; step 3: both sides of x0 per 0
  // units.
  EXPECT_EQ(count(start + "the parameter estimates: 1, each shown as \".\"; " + flat), 1u) << r.log;
  EXPECT_EQ(count(start + "the odds ratios: 1, each shown as \".\"; " + flat), 2u) << r.log;
  EXPECT_EQ(count(start + "the odds ratios of the ODDSRATIO statements: 3, each shown as \".\"; the search did not "
                          "reach 2 of them within PLMAXITER=1 iterations; " + flat),
            1u)
      << r.log;
  EXPECT_EQ(count(start + "the odds ratios of the ODDSRATIO statements: 2, each shown as \".\"; for 2 of them the "
                          "contrast is zero: it does not change with any estimated parameter, so there is nothing to "
                          "search."),
            1u)
      << r.log;
  EXPECT_EQ(count("Profile-likelihood confidence limits set to missing"), 5u) << r.log;
  EXPECT_EQ(r.log.find("did not converge within PLMAXITER"), std::string::npos) << r.log;

  const auto parameters = r.tables("ClparmPL");
  ASSERT_EQ(parameters.size(), 1u);
  // The per-0-units odds ratio is 1, without limits.
  const auto statement = r.tables("OddsRatiosPL");
  ASSERT_EQ(statement.size(), 2u);
  EXPECT_EQ(number(*statement[1], 0, "OddsRatioEst"), 1.0);
  EXPECT_TRUE(std::isnan(number(*statement[1], 0, "LowerCL")));
  const auto& t = *parameters[0];
  for (size_t i = 0; i < t["rows"].size(); ++i) {
    const bool separated = text(t, i, "Parameter") == "sep";
    EXPECT_FALSE(std::isnan(number(t, i, "LowerCL"))) << text(t, i, "Parameter");
    EXPECT_EQ(std::isnan(number(t, i, "UpperCL")), separated) << text(t, i, "Parameter");
  }
}

}  // namespace
