// End-to-end fits with constructed effects: B-spline effects under each knot
// method, a truncated power basis, a natural cubic spline, polynomials
// (raw, range-standardized with MDEGREE=, moment-standardized), a collection
// and a multimember effect. Each design was built by hand in
// tests/reference/effects_reference.R (output in effects_reference.out) from
// the knot placement rules and fitted with glm; equal estimates and -2 log L
// show that the design columns are the same. Aliased columns (a B-spline
// basis sums to one, like the intercept) are estimated as 0 by both.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::expect_close;
using qor_programs::find_row;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::run_program;
using qor_programs::text;

struct Expected {
  const char* what;
  double m2logl;
  std::vector<double> estimates;  // intercept first, then the effect's columns
  std::vector<std::string> names = {};  // of the split effects' parameters, when checked
  std::vector<std::string> labels = {};  // ClassVal0 of the effect's rows: each column's label, when checked
};

const Expected kSteps[] = {
    {"bspline equal", 96.812888909407, {24.6384626271860, -66.8450984219661, -22.6928996961643, -22.9565141593681, -25.6821649324283, -23.0260851426137, -31.3638677666420, 0.0000000000000}},
    {"bspline list", 96.6822020843161, {-0.6755616879681694, -3.3967082302800686, 4.4612984009431473, -0.0660664335520662, 1.6605714215130420, -1.4098791562481656, 0.0000000000000000}},
    {"bspline percentiles", 95.777935943924, {-0.509232466882482, -3.309683691817820, 0.418905128516222, 4.102450266298778, -1.081524846889378, 2.152938525310757, -1.342467393353565, -1.145511857936466, 0.000000000000000}},
    {"bspline rangefractions", 101.741730707626, {-1.1844538114902221, 0.0243576137249167, 2.4506882703306574, 0.9602428266938549, 0.0000000000000000}},
    {"bspline listwithboundary", 99.511196588122, {-1.54103303459838, -4.00729325715318, 4.24639374277454, 1.26664962073267, 1.26134871410514, 0.00000000000000}},
    {"bspline knotmin", 100.393289174426, {-1.92305533352079, -7.74830524659394, 4.27640468649733, 1.60546288821592, 1.33543365309533, 0.00000000000000}},
    {"bspline multiscale", 96.2689498422102, {2.83374441853998, -13.06508558505545, -1.15786627356414, -1.63579400225121, -3.57965901557949, -1.75770994769838, -6.16992604026763, 0.00000000000000}},
    {"bspline two variables", 86.9351117908948, {-51.88417547107332, -92.26311121463215, 1.95605288356215, -9.47307693230316, -6.00770040870968, -11.62193992350185, 0.00000000000000, 67.80953997384297, 56.57148593979437, 59.91304489807154, 58.56059901936572, 68.68201250226139, 0.00000000000000}, {}, {"x:1", "x:2", "x:3", "x:4", "x:5", "x:6", "z:1", "z:2", "z:3", "z:4", "z:5", "z:6"}},
    {"bspline two variables split", 86.9351117908948, {-51.88417547107332, -92.26311121463215, 1.95605288356215, -9.47307693230316, -6.00770040870968, -11.62193992350185, 0.00000000000000, 67.80953997384297, 56.57148593979437, 59.91304489807154, 58.56059901936572, 68.68201250226139, 0.00000000000000}, {"spl_x:1", "spl_x:2", "spl_x:3", "spl_x:4", "spl_x:5", "spl_x:6", "spl_z:1", "spl_z:2", "spl_z:3", "spl_z:4", "spl_z:5", "spl_z:6"}},
    {"tpf", 100.393289174426, {-2.626061640581274, 0.000000000000000, 2.966979666920693, -0.558819798293762, 0.669501281089573, -0.146933635190984}},
    {"natural cubic", 104.64995675682, {-0.119991411954963, 0.000000000000000, 0.237995123909278, -0.183348157027232, 0.283733147897410}},
    {"poly degree 2", 97.8169357472483, {-0.0335837180960715, 0.3657879567410133, -0.5005793728195590, -0.0584331812827904, 0.2304390636608799, -0.1233287230123638}, {"x", "z", "x^2", "x*z", "z^2"}},
    {"poly standardized mdegree 1", 100.930399208631, {0.0163862211059357, -0.8163565547569699, 1.1988592623917411, 1.8986878647901384}, {"s_x", "s_z", "s_x*s_z"}},
    {"poly moments degree 3", 102.189771186166, {0.254268764507544, -1.313700597275045, -0.353411583398849, 0.459032315939691}},
    {"collection", 106.516740799686, {0.8685908305478303, -0.1660818717578397, -0.1707719886557053, -0.0012512819556629}, {}, {"x", "g:a", "g:b"}},
    {"multimember", 109.84431036563, {0.392991812580994, -0.434681313743898, -0.296765655284824, -0.148264252011149, 0.000000000000000}, {}, {"p", "q", "r", "s"}},
};

TEST(ConstructedEffects, FitsAgreeWithHandBuiltDesignsInGlm) {
  const Report r = run_program("tests/programs/effects.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  const auto fits = r.tables("FitStatistics");
  ASSERT_EQ(estimates.size(), std::size(kSteps)) << r.log;
  ASSERT_EQ(fits.size(), std::size(kSteps)) << r.log;
  for (size_t s = 0; s < std::size(kSteps); ++s) {
    const Expected& k = kSteps[s];
    const auto& pe = *estimates[s];
    ASSERT_EQ(pe["rows"].size(), k.estimates.size()) << k.what;
    for (size_t i = 0; i < k.estimates.size(); ++i) {
      double b = number(pe, i, "Estimate");
      if (std::isnan(b)) b = 0;
      EXPECT_NEAR(b, k.estimates[i], 1e-6 * std::max(1.0, std::fabs(k.estimates[i]))) << k.what << " row " << i;
    }
    for (size_t i = 0; i < k.names.size(); ++i) {
      EXPECT_EQ(text(pe, i + 1, "Variable"), k.names[i]) << k.what;
    }
    // An unsplit constructed effect: the effect's name in Variable, the
    // column's label beside it.
    for (size_t i = 0; i < k.labels.size(); ++i) {
      EXPECT_EQ(text(pe, i + 1, "ClassVal0"), k.labels[i]) << k.what << " row " << i + 1;
    }
    const auto& fit = *fits[s];
    const int row = find_row(fit, "Criterion", "-2 Log L");
    ASSERT_GE(row, 0) << k.what;
    EXPECT_NEAR(number(fit, row, "InterceptAndCovariates"), k.m2logl, 1e-7 * k.m2logl) << k.what;
  }
}

int logged(const Report& r, int catalogue, int number, const std::string& severity) {
  int count = 0;
  const auto& log = r.json["log"];
  for (size_t i = 0; i < log.size(); ++i)
    if (static_cast<int>(log[i]["catalogue"].number) == catalogue && static_cast<int>(log[i]["number"].number) == number &&
        log[i]["severity"].text == severity)
      ++count;
  return count;
}

// Conflicting options are corrected with a warning and the step fits;
// impossible requests end their step with an error and no estimates.
TEST(ConstructedEffects, ConflictsWarnAndImpossibleRequestsFailTheirStep) {
  const Report r = run_program("tests/programs/effects_checks.vrel", "tests/programs/data");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(logged(r, 174, 88, "WARNING"), 1) << r.log;  // BSPLINE with NATURALCUBIC: TPF basis
  EXPECT_EQ(logged(r, 174, 87, "WARNING"), 1) << r.log;  // natural cubic is of degree 3
  EXPECT_EQ(logged(r, 174, 62, "WARNING"), 1) << r.log;  // 3 given five times, degree 1 keeps two
  EXPECT_EQ(logged(r, 174, 69, "ERROR"), 1) << r.log;    // polynomial over a CLASS variable
  EXPECT_EQ(logged(r, 174, 81, "ERROR"), 1) << r.log;    // STARTLEVEL above ENDSCALE
  EXPECT_EQ(logged(r, 174, 90, "ERROR"), 1) << r.log;    // natural cubic with equal knots
  EXPECT_EQ(logged(r, 174, 63, "ERROR"), 1) << r.log;    // knots outside the data range
  const auto& steps = r.json["steps"];
  ASSERT_EQ(steps.size(), 6u);
  // The steps with conflicting requests warn: a warning's status.
  EXPECT_EQ(static_cast<int>(steps[0]["status"].number), 4);
  EXPECT_EQ(static_cast<int>(steps[1]["status"].number), 4);
  for (size_t s = 2; s < 6; ++s) EXPECT_NE(static_cast<int>(steps[s]["status"].number), 0) << "step " << s + 1;
  EXPECT_EQ(r.tables("ParameterEstimates").size(), 2u);
}

// Scaling by the moments of one observation fails with the name of the
// EFFECT statement, not that of one of the polynomial's split members.
TEST(ConstructedEffects, MomentScalingOfOneObservationNamesTheEffect) {
  const Report r = run_program("tests/programs/effects_moments.vrel", "tests/programs/data");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(logged(r, 174, 71, "ERROR"), 1) << r.log;
  EXPECT_NE(r.log.find("The polynomial effect p cannot be scaled"), std::string::npos) << r.log;
}

// The Type 3 test of a spline covers its estimable columns (5 of 6: the
// basis sums to one); CONTRAST rows and TEST equations reach its columns.
TEST(ConstructedEffects, HypothesesOnASplineAgreeWithWaldTestsFromGlm) {
  const Report r = run_program("tests/programs/effects_hypotheses.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 1) << r.log;  // a CONTRAST row of the spline warns
  const auto& type3 = r.table("ModelANOVA");
  const int spl = find_row(type3, "Effect", "spl");
  ASSERT_GE(spl, 0);
  EXPECT_EQ(number(type3, spl, "DF"), 5);
  expect_close(number(type3, spl, "WaldChiSq"), 11.6245048430017, "type 3 spl", 1e-7);
  expect_close(number(type3, find_row(type3, "Effect", "z"), "WaldChiSq"), 4.05135108836017,
                             "type 3 z", 1e-7);
  const auto& contrast = r.table("ContrastTest");
  expect_close(number(contrast, 0, "WaldChiSq"), 5.75114811818854, "contrast", 1e-7);
  const auto& test = r.table("TestStmts");
  expect_close(number(test, 0, "WaldChiSq"), 4.05135108836017, "test", 1e-7);
  // "constructed contrasts": one value for a spline or polynomial of one
  // variable evaluates its columns there; values for a polynomial of two
  // variables are coefficients of its monomial columns.
  struct Expected {
    const char* label;
    int df;
    double wald;
    std::vector<double> estimates, errors;
  };
  const Expected expected[] = {
      {"spline at 5", 1, 0.082796425648708, {-0.1267633562839}, {0.440542624874183}},
      {"poly rows", 2, 2.21542754718732, {0.424221138023804, 0.353767786673244}, {0.388234141370936, 0.310776515007057}},
      {"poly at 2", 1, 2.85295380196605, {2.01290162865974}, {1.19172261709159}}};
  const auto tests = r.tables("ContrastTest");
  const auto estimates = r.tables("ContrastEstimate");
  ASSERT_EQ(tests.size(), 3u);
  ASSERT_EQ(estimates.size(), 3u);
  for (size_t m = 0; m < 3; ++m) {
    const Expected& e = expected[m];
    const int row = find_row(*tests[m], "Contrast", e.label);
    ASSERT_GE(row, 0) << e.label;
    EXPECT_EQ(number(*tests[m], row, "DF"), e.df) << e.label;
    expect_close(number(*tests[m], row, "WaldChiSq"), e.wald, e.label, 1e-7);
    ASSERT_EQ((*estimates[m])["rows"].size(), e.estimates.size()) << e.label;
    for (size_t k = 0; k < e.estimates.size(); ++k) {
      expect_close(number(*estimates[m], k, "Estimate"), e.estimates[k], e.label, 1e-7);
      expect_close(number(*estimates[m], k, "StdErr"), e.errors[k], e.label, 1e-7);
    }
  }
  EXPECT_NE(r.log.find("takes one value of its variable"), std::string::npos) << r.log;
  // "poly test": TEST x = z, z = 0 over the polynomial's parameters.
  const auto tests_stmts = r.tables("TestStmts");
  ASSERT_EQ(tests_stmts.size(), 2u);
  expect_close(number(*tests_stmts[1], 0, "WaldChiSq"), 1.54403960233618, "poly test", 1e-7);
  EXPECT_EQ(number(*tests_stmts[1], 0, "DF"), 2);
}

// Period 1 has no earlier period (zero columns); the three observations
// whose earlier period is missing from the data are not used.
TEST(ConstructedEffects, LagEffectOnAPanelAgreesWithHandBuiltLaggedColumns) {
  const Report r = run_program("tests/programs/effects_lag.vrel", "tests/programs/data");
  // Step 3 (two WITHIN variables, the role-0 observations now duplicates
  // of their group's last period) fails with message 77.
  EXPECT_NE(r.exit_status, 0);
  ASSERT_EQ(r.json["steps"].size(), 5u);
  EXPECT_NE(r.log.find("two observations with the same WITHIN group and period"), std::string::npos) << r.log;
  // Step 5: a response on an observation of design role 0 (message 92).
  EXPECT_NE(r.log.find("of design role 0 of the lag effect ls (DESIGNROLE=role) has a response"), std::string::npos)
      << r.log;
  EXPECT_NE(static_cast<int>(r.json["steps"][4]["status"].number), 0);
  // Steps 1 and 2: one WITHIN variable, and two WITHIN variables with a
  // DESIGNROLE variable, give the same groups and the same fit.
  const auto nobs = r.tables("NObs");
  const auto estimates = r.tables("ParameterEstimates");
  const auto fits = r.tables("FitStatistics");
  ASSERT_EQ(estimates.size(), 3u) << r.log;
  const double kEstimates[] = {0.0909717782057266, 0.7357067949787413, -0.0168638060520052};
  for (size_t s = 0; s < 2; ++s) {
    EXPECT_EQ(number(*nobs[s], 1, "N"), 94) << s;
    const auto& pe = *estimates[s];
    ASSERT_EQ(pe["rows"].size(), std::size(kEstimates));
    for (size_t i = 0; i < std::size(kEstimates); ++i)
      EXPECT_NEAR(number(pe, i, "Estimate"), kEstimates[i], 1e-7) << s << " " << i;
    const auto& fit = *fits[s];
    EXPECT_NEAR(number(fit, find_row(fit, "Criterion", "-2 Log L"), "InterceptAndCovariates"), 126.566066442982, 1e-7);
  }
  // Step 4, DETAILS: the twenty (site, sub) groups of role 1 in key order,
  // then the four groups of role 0, each with its state per period; the
  // panel's first subject is b b a a a, its second has no period 3.
  const auto& design = r.table("LagDesign");
  ASSERT_EQ(design["rows"].size(), 24u);
  const std::vector<std::string> first = {"b", "b", "a", "a", "a"};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(text(design, 0, "Period" + std::to_string(i + 1)), first[i]) << i;
  EXPECT_EQ(text(design, 1, "Period3"), "");
  EXPECT_EQ(text(design, 10, "site"), "s");
  EXPECT_EQ(number(design, 10, "sub"), 1);
  EXPECT_EQ(number(design, 19, "Role"), 1);
  EXPECT_EQ(number(design, 20, "Role"), 0);
  EXPECT_EQ(text(design, 20, "Period4"), "");
  EXPECT_EQ(text(design, 20, "Period5"), "a");
  EXPECT_EQ(r.table("LagInfo")["rows"].size(), 6u);
}

// The knots, basis supports, polynomial scaling and multimember levels as
// the knot placement and the moment sums give them.
TEST(ConstructedEffects, DetailsTablesShowKnotsBasisScalingAndLevels) {
  const Report r = run_program("tests/programs/effects_details.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // EQUAL(3), degree 3, x from 0.087 to 9.967 (s = 2.47): 9 knots, the
  // first and last three are boundary knots.
  const auto& knots = r.table("SplineKnots");
  ASSERT_EQ(knots["rows"].size(), 9u);
  const double min = 0.087, max = 9.967, s = (max - min) / 4;
  const double kKnots[] = {min - 2 * s, min - s, min, min + s, min + 2 * s, min + 3 * s, max, max + s, max + 2 * s};
  for (size_t k = 0; k < 9; ++k) {
    EXPECT_NEAR(number(knots, k, "x"), kKnots[k], 1e-9) << k;
    EXPECT_EQ(number(knots, k, "Boundary"), k < 3 || k >= 6 ? 1 : 0) << k;
  }
  const auto& basis = r.tables("BSplineDetails");
  ASSERT_EQ(basis.size(), 1u);
  ASSERT_EQ((*basis[0])["rows"].size(), 7u);
  EXPECT_EQ(text(*basis[0], 0, "SupportingKnots"), "1-4");
  EXPECT_EQ(text(*basis[0], 6, "SupportingKnots"), "6-9");
  EXPECT_NEAR(number(*basis[0], 6, "Right"), kKnots[8], 1e-9);

  // Moments: centre the mean, scale the standard deviation (R: mean(x),
  // sd(x) of tests/programs/data/effects.csv).
  const auto& scaling = r.table("PolynomialScaling");
  ASSERT_EQ(scaling["rows"].size(), 2u);
  EXPECT_EQ(text(scaling, 0, "Variable"), "x");
  EXPECT_EQ(number(scaling, 0, "nObs"), 80);
  EXPECT_NEAR(number(scaling, 0, "Center"), 5.1798125, 1e-9);
  EXPECT_NEAR(number(scaling, 0, "Scale"), 2.814083766594625, 1e-9);
  EXPECT_NEAR(number(scaling, 1, "Center"), 0.0957625, 1e-9);
  EXPECT_NEAR(number(scaling, 1, "Scale"), 0.887215531072326, 1e-9);

  const auto& levels = r.table("MMLevelInfo");
  EXPECT_EQ(number(levels, 0, "Levels"), 4);
  EXPECT_EQ(text(levels, 0, "Values"), "p,q,r,s");

  // TPF, degree 2, 2 knots: intercept, two powers, two break knots.
  const auto& tpf = r.table("TPFSplineDetails");
  ASSERT_EQ(tpf["rows"].size(), 5u);
  const int kPowers[] = {0, 1, 2, 2, 2};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(number(tpf, i, "Power"), kPowers[i]) << i;
  EXPECT_NEAR(number(tpf, 3, "BreakKnot"), min + (max - min) / 3, 1e-9);
}

}  // namespace

namespace {

// effects_options.vrel: DATABOUNDARY, TPF(NOPOWERS) and a multimember effect
// with WEIGHT= and STDIZE agree with glm on the hand-built columns
// ("databoundary", "nopowers", "multimember weight stdize"); LABELSTYLE=
// (EXPAND) writes each power as a product.
TEST(ConstructedEffects, OptionsAgreeWithHandBuiltColumns) {
  const Report r = run_program("tests/programs/effects_options.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const Expected steps[] = {
      {"databoundary", 96.7205608302511, {-0.410043517882004, -5.759147050184761, 5.188140518053263, -1.568522466440350, 2.537270377285374, -2.668994135884563, 0}},
      {"nopowers", 105.024447781781, {0.4294642127406560, -0.0694300303306104, 0.1483355336152047}},
      {"multimember weight stdize", 102.501063022282, {-0.0280652036333423, -0.7302202163661067, -0.1674939017509738, 1.0123387693987485, 0}},
      {"poly degree 2 expanded", 97.8169357472483, {-0.0335837180960715, 0.3657879567410133, -0.5005793728195590, -0.0584331812827904, 0.2304390636608799, -0.1233287230123638}, {"x", "z", "x*x", "x*z", "z*z"}},
  };
  const auto estimates = r.tables("ParameterEstimates");
  const auto fits = r.tables("FitStatistics");
  ASSERT_EQ(estimates.size(), std::size(steps));
  for (size_t s = 0; s < std::size(steps); ++s) {
    const Expected& k = steps[s];
    const auto& pe = *estimates[s];
    ASSERT_EQ(pe["rows"].size(), k.estimates.size()) << k.what;
    for (size_t i = 0; i < k.estimates.size(); ++i) {
      double b = number(pe, i, "Estimate");
      if (std::isnan(b)) b = 0;
      EXPECT_NEAR(b, k.estimates[i], 1e-6 * std::max(1.0, std::fabs(k.estimates[i]))) << k.what << " row " << i;
    }
    for (size_t i = 0; i < k.names.size(); ++i) EXPECT_EQ(text(pe, i + 1, "Variable"), k.names[i]) << k.what;
    const int row = find_row(*fits[s], "Criterion", "-2 Log L");
    ASSERT_GE(row, 0) << k.what;
    EXPECT_NEAR(number(*fits[s], row, "InterceptAndCovariates"), k.m2logl, 1e-7 * k.m2logl) << k.what;
  }
}

}  // namespace
