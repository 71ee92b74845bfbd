// The exact conditional analysis does not depend on a covariate's units:
// vrel runs tests/programs/exact_units.vrel, the same analysis with x in
// units of 10^k (k = -9, -7, -6, 0, 9, 12) with STRATA, without STRATA and
// with the observed statistic at its largest value (a median-unbiased
// estimate). The exact tests and p-values equal the k = 0 values, the
// estimates and limits the k = 0 values times 10^-k; k = 0 is R's
// enumeration (tests/reference/exact_units_reference.R, output in
// exact_units_reference.out). Columns whose keys need more than 8
// significant digits (whole numbers from 1 to 3e8, the same times 1e-9
// and 1e-300, decimals of 9 significant digits) are taken whole, against
// the same enumeration, and so are thirtieths and x times 4/3 written to 17
// digits (their own step, not a power of ten), and 9-digit decimals in
// events/trials with 200 and with 300 trials each (keys within the
// distribution's budget, or below 1e7 past it): no column is rounded.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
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

// The columns beyond 8 significant digits, one step each after the xr
// step: xw (1 to 3e8), xw9 and xw300 (xw times 1e-9 and 1e-300, whose
// squares would underflow) and xd (1234567 + xw / 100), with their
// estimate's factor against xw's.
struct Wide {
  const char* what;
  double factor;
};
const Wide kWide[] = {{"xw", 1}, {"xw9", 1e9}, {"xw300", 1e300}, {"xd", 100}};
const Expected kWideCase = {"wide",
                            0.00690022756150556,
                            0.738594738594739,
                            0.000999000999000999,
                            0.0186480186480186,
                            4.87515626456316e-10,
                            -7.85999000007359e-09,
                            1.82810957509474e-08,
                            0.62004662004662,
                            ""};

// Events/trials with x of 9 significant digits, 200 and 300 trials each.
struct Budget {
  const char* group;
  Expected e;
};
const Budget kBudget[] = {
    {"n=200", {"200 trials", 0.497800268262636, 0.486073735343485, 6.084702198554e-05, 0.0109271180278283,
                      -0.783699190095552, -2.95357385676807, 1.40386523508908, 0.485957419214976, ""}},
    {"n=300", {"300 trials", 0.828390813189684, 0.365743397491847, 4.21451684604925e-06, 0.00114238304708675,
                     -0.825659022747187, -2.60443461943362, 0.953618697469282, 0.363304239724378, ""}},
};

void expect_same(double actual, double expected, const std::string& what) {
  if (std::isnan(expected)) {
    EXPECT_TRUE(std::isnan(actual)) << what << " " << actual;
    return;
  }
  ASSERT_FALSE(std::isnan(actual)) << what << " is missing";
  EXPECT_NEAR(actual, expected, 1e-6 * std::fabs(expected)) << what;
}

// The tests and the estimate of one case, the estimate and its limits in
// units of 1 / f.
void expect_case(const qor_json::Value& t, const qor_json::Value& p, const Expected& e, double f,
                 const std::string& what) {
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
}

TEST(ExactUnits, TestsEstimatesAndLimitsDoNotDependOnTheUnitsAndAgreeWithTheEnumeration) {
  const Report r = run_program("tests/programs/exact_units.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  const auto tests = r.tables("ExactTests"), estimates = r.tables("ExactParmEst");
  ASSERT_EQ(tests.size(), 3 * kSteps + 1 + std::size(kWide) + std::size(kBudget) + 1);
  ASSERT_EQ(estimates.size(), 3 * kSteps + 1 + std::size(kWide) + std::size(kBudget) + 1);
  for (size_t c = 0; c < 3; ++c) {
    const Expected& e = kCases[c];
    for (size_t s = 0; s < kSteps; ++s) {
      const auto& t = *tests[c * kSteps + s];
      const auto& p = *estimates[c * kSteps + s];
      const double f = std::pow(10.0, -kPowers[s]);
      const std::string what = std::string(e.what) + " k=" + std::to_string(static_cast<int>(kPowers[s]));
      expect_case(t, p, e, f, what);
      EXPECT_EQ(qor_programs::text(p, 0, "Indicator"), e.indicator) << what;
    }
  }
  // x0 / 3 (xr, step 19) and x0 x 4/3 at full precision (xt, the last
  // step): the median-unbiased case with estimates times 3 and 3/4.
  expect_case(*tests[3 * kSteps], *estimates[3 * kSteps], kCases[2], 3, "xr");
  expect_case(*tests.back(), *estimates.back(), kCases[2], 0.75, "xt");
  for (size_t w = 0; w < std::size(kWide); ++w) {
    const Expected& e = kWideCase;
    const auto& t = *tests[3 * kSteps + 1 + w];
    const auto& p = *estimates[3 * kSteps + 1 + w];
    expect_case(t, p, e, kWide[w].factor, kWide[w].what);
  }
  for (size_t b = 0; b < std::size(kBudget); ++b) {
    const Expected& e = kBudget[b].e;
    const auto& t = *tests[3 * kSteps + 1 + std::size(kWide) + b];
    const auto& p = *estimates[3 * kSteps + 1 + std::size(kWide) + b];
    expect_case(t, p, e, 1.0, e.what);
  }
}

}  // namespace
