// Checked exponential and power, e^x - 1, rounding to a unit and scaling by a
// power of two: accuracy against the C library (std::exp, std::pow,
// std::expm1, std::ldexp), the fixed values at the edges, and the failures
// that must end the step instead of returning a number.
#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "host/host.h"
#include "module/numeric/expow.h"
#include "tests/support/host_fixture.h"

namespace {

class Expow : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

// Distance in units in the last place between two finite doubles.
double ulps(double got, double want) {
  if (got == want) return 0;
  return std::fabs(got - want) / (std::nextafter(std::fabs(want), INFINITY) - std::fabs(want));
}

bool is_ordinary_missing(double v) { return std::bit_cast<uint64_t>(v) == 0xFFFFD10000000000ull; }

// Runs f and returns the stop code, or -1 when it returned normally.
template <class F>
int32_t stop_code(F f) {
  try {
    f();
  } catch (const host::StepStop& s) {
    return s.code;
  }
  return -1;
}

TEST_F(Expow, ExponentialAgreesWithTheLibraryAcrossItsRange) {
  // The reduction by one constant loses about |x| units of 2^-53 absolutely
  // in the reduced argument; the bound follows that error model.
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> wide(-708.39, 709.78), narrow(-1, 1);
  double worst_small = 0;
  for (int i = 0; i < 20000; ++i) {
    const double x = i % 2 ? wide(gen) : narrow(gen);
    const double u = ulps(compute_exp_checked(x), std::exp(x));
    ASSERT_LE(u, 3 + 1.5 * std::fabs(x)) << "x = " << x;
    if (std::fabs(x) < 1) worst_small = std::max(worst_small, u);
  }
  EXPECT_LE(worst_small, 3);
}

TEST_F(Expow, ExponentialEdges) {
  EXPECT_NEAR(compute_exp_checked(709.78) / 1.7928227943945645e308, 1, 1e-12);  // tests/reference/expow.py
  EXPECT_NEAR(compute_exp_checked(-708.3964185) / 2.2250739e-308, 1, 1e-7);
  EXPECT_EQ(compute_exp_checked(-708.3964186), 0.0);
  EXPECT_FALSE(std::signbit(compute_exp_checked(-708.3964186)));
  EXPECT_EQ(compute_exp_checked(1e-20), 1.0);
  EXPECT_EQ(compute_exp_checked(0.0), 1.0);
  const double m = compute_exp_checked(std::bit_cast<double>(0xFFFFC20000000000ull));  // missing class "="
  EXPECT_EQ(std::bit_cast<uint64_t>(m), 0xFFFFC20000000000ull);
}

// The inline exponential of the likelihood loops is the checked one, bit
// for bit, over the whole non-positive range and at its edges (the cut to
// zero, the subnormal results just above it, the tiny arguments that give
// 1, zeros of both signs, infinity and a missing value).
TEST_F(Expow, NonPositiveExponentialIsTheCheckedOneBitForBit) {
  std::mt19937_64 gen(19);
  std::uniform_real_distribution<double> wide(-709.0, 0.0), narrow(-1, 0);
  std::vector<double> xs = {-708.3964185, -708.3964186, std::nextafter(-708.3964185, 0.0), -708.39, -708.0, -707.9,
                            -2.710505e-20, std::nextafter(-2.710505e-20, -1.0), -1e-300, -0.0, 0.0, -0.5, -0.34657359,
                            -745.0, -INFINITY, std::bit_cast<double>(0xFFFFD10000000000ull)};
  for (int i = 0; i < 200000; ++i) xs.push_back(i % 2 ? wide(gen) : narrow(gen));
  for (int i = 0; i < 2000; ++i) xs.push_back(-708.3964185 + i * 1e-3);
  for (const double x : xs)
    ASSERT_EQ(std::bit_cast<uint64_t>(exp_of_nonpositive(x)), std::bit_cast<uint64_t>(compute_exp_checked(x)))
        << "x = " << x;
}

TEST_F(Expow, ExponentialOverflowEndsTheStep) {
  EXPECT_EQ(stop_code([] { compute_exp_checked(710); }), 112);
  EXPECT_EQ(stop_code([] { compute_exp_checked(1e300); }), 112);
  EXPECT_EQ(stop_code([] { compute_exp_checked(709.78271289338); }), -1);
  // Between the log of the largest double and the threshold the scaling
  // overflows to +infinity without a report.
  EXPECT_EQ(stop_code([] { EXPECT_EQ(compute_exp_checked(709.7827128933845), INFINITY); }), -1);
}

TEST_F(Expow, PowerAgreesWithTheLibraryWithinTwoUlps) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> lg(-30, 30), ex(-40, 40);
  int checked = 0;
  for (int i = 0; i < 20000; ++i) {
    const double a = std::exp(lg(gen));
    double b = ex(gen);
    if (i % 5 == 0) b = std::ldexp(b, -30);  // tiny exponents
    if (i % 7 == 0) b *= 1e6;                 // large ones (over or underflow)
    const double want = std::pow(a, b);
    const double got = compute_power_checked(a, b);
    if (std::isinf(want)) {
      EXPECT_TRUE(is_ordinary_missing(got)) << a << "^" << b;
      continue;
    }
    if (want < DBL_MIN) {  // underflow: 0 or the subnormal
      EXPECT_LE(std::fabs(got - want), DBL_MIN) << a << "^" << b;
      continue;
    }
    ASSERT_LE(ulps(got, want), 2) << a << "^" << b;
    ++checked;
  }
  EXPECT_GT(checked, 15000);
  // Subnormal bases and results near both ends of the range.
  EXPECT_LE(ulps(compute_power_checked(4.9e-324, 0.5), std::pow(4.9e-324, 0.5)), 2);
  EXPECT_LE(ulps(compute_power_checked(1e-310, -0.9), std::pow(1e-310, -0.9)), 2);
  EXPECT_LE(ulps(compute_power_checked(1e300, 1.02), std::pow(1e300, 1.02)), 2);
}

TEST_F(Expow, PowerFixedCases) {
  EXPECT_EQ(compute_power_checked(0, 0), 1);
  EXPECT_EQ(compute_power_checked(-0.0, 3), 0);
  EXPECT_EQ(compute_power_checked(2, 10), 1024);
  EXPECT_EQ(compute_power_checked(2, -2), 0.25);
  EXPECT_EQ(compute_power_checked(-2, 3), -8);
  EXPECT_EQ(compute_power_checked(3, 0), 1);
  EXPECT_TRUE(is_ordinary_missing(compute_power_checked(10, 400.5)));
  EXPECT_EQ(compute_power_checked(10, -400.5), 0);
  EXPECT_EQ(compute_power_checked(4, 0.5), 2);
  EXPECT_EQ(compute_power_checked(0.5, 3e9), 0);
  EXPECT_EQ(compute_power_checked(1, 2.5), 1);
  EXPECT_EQ(compute_power_checked(INFINITY, 2.5), INFINITY);
  EXPECT_EQ(compute_power_checked(INFINITY, -2.5), 0);
  EXPECT_LE(ulps(compute_power_checked(1.0000001, 3e9), std::pow(1.0000001, 3e9)), 1e4);
  EXPECT_TRUE(std::isnan(compute_power_checked(NAN, 2)));
  EXPECT_TRUE(std::isnan(compute_power_checked(2, NAN)));
  // Zero to a missing power stays missing; zero to a negative power is 0.
  EXPECT_TRUE(std::isnan(compute_power_checked(0, NAN)));
  EXPECT_EQ(compute_power_checked(0, -2), 0);
  EXPECT_EQ(compute_power_checked(-0.0, -0.5), 0);
  // Integer powers overflow to infinity (and underflow to 0) as the products
  // give, without a report.
  EXPECT_EQ(compute_power_checked(10, 400), INFINITY);
  EXPECT_EQ(compute_power_checked(-1e200, 3), -INFINITY);
  EXPECT_EQ(compute_power_checked(1e-200, -2), INFINITY);
  EXPECT_EQ(compute_power_checked(10, -400), 0);
  // Integer powers are exact where the result is representable.
  EXPECT_EQ(compute_power_checked(3, 33), 5559060566555523.0);
  EXPECT_EQ(compute_power_checked(-0.5, -1021), -std::ldexp(1, 1021));
}

TEST_F(Expow, PowerFailuresEndTheStep) {
  EXPECT_EQ(stop_code([] { compute_power_checked(-2, 0.5); }), 112);
  EXPECT_EQ(stop_code([] { compute_power_checked(2, 3e9); }), 112);
  EXPECT_EQ(stop_code([] { compute_power_checked(-2, 3e9); }), 112);
  // No square of the base is taken beyond the last bit, where it would
  // overflow needlessly.
  EXPECT_EQ(stop_code([] { EXPECT_EQ(compute_power_checked(1e200, 1), 1e200); }), -1);
  EXPECT_EQ(stop_code([] { EXPECT_EQ(compute_power_checked(2, 1023), std::ldexp(1, 1023)); }), -1);
}

struct StatusCase {
  double a, b, value;
  uint32_t status;
};

TEST_F(Expow, PowerWithStatusTable) {
  const double M = std::bit_cast<double>(0xFFFFD10000000000ull);
  const StatusCase cases[] = {
      {0, 0, M, 3},       {0, -1, M, 3},     {0, 2, 0, 0},        {-8, 1.0 / 3, M, 2}, {-1, 1e300, M, 2},
      {-1, 3, -1, 0},     {-1, 4, 1, 0},     {1, 1e300, 1, 0},    {10, 400, M, 1},     {0.1, 400, 0, 0},
      {-2, 3, -8, 0},     {5, 1, 5, 0},      {7, 0, 1, 0},        {2, -3, 0.125, 0},   {-2, -3, -0.125, 0},
      {10, 308, 1e308, 0}, {10, -400, 0, 0}, {2, 1e160, M, 1},    {0.5, 1e160, 0, 0},  {2, 1024.5, M, 1}, {2, 1023.5, 1.2711610061536464e308, 0},
      {10, 22, 1e22, 0},   {-10, 301, -1e301, 0},
  };
  for (const StatusCase& c : cases) {
    uint32_t status = 99;
    const double v = compute_power_with_status(c.a, c.b, &status);
    EXPECT_EQ(status, c.status) << c.a << "^" << c.b;
    if (c.status != 0) {
      EXPECT_TRUE(is_ordinary_missing(v)) << c.a << "^" << c.b;
    } else {
      // Integer powers by repeated products: a few units per product.
      EXPECT_LE(ulps(v, c.value), 8) << c.a << "^" << c.b << " gave " << v;
    }
  }
  uint32_t status = 9;
  EXPECT_LE(ulps(compute_power_with_status(2, 0.5, &status), std::sqrt(2.0)), 0);
  EXPECT_EQ(status, 0u);
  // Close to the overflow limit: either the value or status 1, never an exception.
  for (double b = 307.9; b < 308.6; b += 0.01) {
    const double v = compute_power_with_status(10, b, &status);
    if (status == 0) {
      EXPECT_LE(ulps(v, std::pow(10, b)), 2) << b;
    } else {
      EXPECT_EQ(status, 1u);
      EXPECT_GT(b, 308.2);
    }
  }
}

TEST_F(Expow, Expm1) {
  EXPECT_EQ(compute_expm1(1e-10), 1.00000000005e-10);
  EXPECT_EQ(compute_expm1(0.0), 0.0);
  // 0.01 takes the polynomial (a few units); just above, the difference
  // e^x - 1 (about 100 units at 0.01).
  EXPECT_LE(ulps(compute_expm1(0.01), std::expm1(0.01)), 2);
  EXPECT_LE(ulps(compute_expm1(-0.01), std::expm1(-0.01)), 2);
  EXPECT_LE(ulps(compute_expm1(0.0100001), std::expm1(0.0100001)), 200);
  for (double x = -0.01; x <= 0.01; x += 1.7e-4) EXPECT_LE(ulps(compute_expm1(x), std::expm1(x)), 2) << x;
  for (double x = -30; x <= 30; x += 0.37) EXPECT_LE(std::fabs(compute_expm1(x) / std::expm1(x) - 1), 2e-14) << x;
}

TEST_F(Expow, RoundToUnit) {
  const struct {
    double a, unit, want;
  } cases[] = {
      {2.5, 1, 3},      {-2.5, 1, -3},         {2.4999999, 1, 2},        {2.499999999999, 1, 3},
      {0.15, 0.1, 0.2}, {1e20, 1e-3, 1e20},    {0, 0.5, 0},              {7.3, 0.5, 7.5},
      {-7.2, 0.5, -7},  {123456.7, 100, 123500}, {1e-300, 1e-301, 1e-300}, {4.9e-324, 1, 0},
  };
  for (const auto& c : cases) {
    double out = -1;
    EXPECT_EQ(round_to_unit(c.a, c.unit, &out), 0);
    EXPECT_DOUBLE_EQ(out, c.want) << c.a << " to " << c.unit;
  }
  double out = 0;
  EXPECT_EQ(round_to_unit(NAN, 1, &out), 0);
  EXPECT_TRUE(std::isnan(out));
  EXPECT_EQ(round_to_unit(2, 0, &out), 0);
  EXPECT_TRUE(is_ordinary_missing(out));
}

TEST_F(Expow, ScaleByPowerOfTwo) {
  const double sub = std::numeric_limits<double>::denorm_min();
  // Normal results, and the cases ldexp settles: zeros, subnormal x,
  // infinities and a result exactly one step below the normal range.
  const struct {
    double x;
    int32_t k;
  } cases[] = {
      {1, 1023},      {1, -1022},      {3, -1},          {-3, 5},        {1, -1023},     {0.0, 5},
      {-0.0, 5},      {-0.0, -5},      {sub, 3},         {sub, 1074},    {sub * 77, -2}, {DBL_MIN, -1},
      {DBL_MIN * 3, -2}, {1e-310, 2000}, {INFINITY, -3}, {-INFINITY, 4}, {DBL_MAX, -2046},
  };
  for (const auto& c : cases) {
    const double got = scale_by_power_of_two(c.x, c.k);
    const double want = std::ldexp(c.x, c.k);
    EXPECT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << c.x << " * 2^" << c.k;
  }
  // Below the normal range: +0, whatever the sign of x.
  const struct {
    double x;
    int32_t k;
  } underflows[] = {{1, -1024}, {1, -1074}, {1, -1075}, {1.5, -1074}, {-1, -1030}, {0.75, -1074}, {1, -2000000000}};
  for (const auto& c : underflows)
    EXPECT_EQ(std::bit_cast<uint64_t>(scale_by_power_of_two(c.x, c.k)), 0u) << c.x << " * 2^" << c.k;
  EXPECT_EQ(scale_by_power_of_two(1, 1024), INFINITY);
  EXPECT_EQ(scale_by_power_of_two(1, 2000000000), INFINITY);
  EXPECT_EQ(scale_by_power_of_two(-1, 1024), -INFINITY);
  EXPECT_EQ(std::bit_cast<uint64_t>(scale_by_power_of_two(std::bit_cast<double>(0xFFFFD10000000000ull), 3)),
            0xFFFFD10000000000ull);
}

}  // namespace
