// The exact conditional analysis does not depend on a covariate's units:
// vrel runs tests/programs/exact_units.vrel, the same analysis with x in
// units of 10^k (k = -9, -7, -6, 0, 9, 12) with STRATA, without STRATA and
// with the observed statistic at its largest value (a median-unbiased
// estimate). The exact tests and p-values equal the k = 0 values, the
// estimates and limits the k = 0 values times 10^-k; k = 0 is R's
// enumeration (tests/reference/exact_units_reference.R, output in
// exact_units_reference.out). A column no power of ten makes whole is
// rounded with a NOTE that names it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::number;
using qor_programs::Report;
using qor_programs::run_program;

constexpr double kPowers[] = {-9, -7, -6, 0, 9, 12};
constexpr size_t kSteps = 6, kUnitStep = 3;

struct Expected {
  const char* what;
  double score, score_p, probability, probability_p;
  double estimate, lower, upper, p;  // upper NaN: no upper limit
  const char* indicator;             // "*" for a median-unbiased estimate
};
const Expected kCases[] = {
    {"STRATA", 9.63650094116028, 0.00168607780050157, 0.00015777853433382, 0.00183155274992142, -0.162560579678406,
     -0.276014986119385, -0.0571268625343308, 0.00196183871165236, ""},
    {"no STRATA", 6.6625450942538, 0.0100675315210724, 0.00068458393318163, 0.0106932957273119, -0.10914352914871,
     -0.194982053167535, -0.0240162130709421, 0.0118733139092099, ""},
    {"median unbiased", 5.67998911883488, 0.00833333333333333, 0.00833333333333333, 0.366666666666667,
     2.07016151421942, 0.236387286522486, NAN, 0.0166666666666667, "*"},
};

void expect_same(double actual, double expected, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << " " << actual;
    return;
  }
  ASSERT_FALSE(std::isnan(actual)) << what << " is missing";
  EXPECT_NEAR(actual, expected, 1e-6 * std::fabs(expected)) << what;
}

TEST(ExactUnits, TestsEstimatesAndLimitsDoNotDependOnTheUnitsAndAgreeWithTheEnumeration) {
  const Report r = run_program("tests/programs/exact_units.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto tests = r.tables("ExactTests"), estimates = r.tables("ExactParmEst");
  ASSERT_EQ(tests.size(), 3 * kSteps + 1);
  ASSERT_EQ(estimates.size(), 3 * kSteps + 1);
  for (size_t c = 0; c < 3; ++c) {
    const Expected& e = kCases[c];
    for (size_t s = 0; s < kSteps; ++s) {
      const auto& t = *tests[c * kSteps + s];
      const auto& p = *estimates[c * kSteps + s];
      const double f = std::pow(10.0, -kPowers[s]);
      const std::string what = std::string(e.what) + " k=" + std::to_string(static_cast<int>(kPowers[s]));
      ASSERT_EQ(t["rows"].size(), 2u) << what;
      ASSERT_EQ(p["rows"].size(), 1u) << what;
      expect_same(number(t, 0, "Statistic"), e.score, what + " score");
      expect_same(number(t, 0, "ExactPValue"), e.score_p, what + " score p");
      expect_same(number(t, 1, "Statistic"), e.probability, what + " probability");
      expect_same(number(t, 1, "ExactPValue"), e.probability_p, what + " probability p");
      expect_same(number(p, 0, "Estimate"), f * e.estimate, what + " estimate");
      expect_same(number(p, 0, "LowerCL"), f * e.lower, what + " lower");
      expect_same(number(p, 0, "UpperCL"), f * e.upper, what + " upper");
      expect_same(number(p, 0, "PValue"), e.p, what + " p");
      EXPECT_EQ(qor_programs::text(p, 0, "Indicator"), e.indicator) << what;
    }
  }
  // Whole keys at every scale: only the last step's x / 3 is rounded, and
  // the NOTE says so once, naming it.
  const std::string note =
      "NOTE: The exact analysis rounds the values of xr to multiples of 1e-07 (8 significant digits of its largest "
      "value) to form its whole-number statistics.";
  const size_t at = r.log.find(note);
  EXPECT_NE(at, std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("rounds the values"), r.log.find("rounds the values", at)) << r.log;
  EXPECT_EQ(r.log.find("rounds the values", at + note.size()), std::string::npos) << r.log;
}

}  // namespace
