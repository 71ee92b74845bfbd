// Normal distribution functions against 50-digit references computed with
// Boost.Multiprecision (cpp_bin_float_50) and Boost.Math's erfc, plus the
// fixed values and symmetries of each routine.
#include <gtest/gtest.h>

#include <bit>
#include <boost/math/special_functions/erf.hpp>
#include <boost/multiprecision/cpp_bin_float.hpp>
#include <cmath>

#include "module/numeric/normal.h"
#include "tests/support/host_fixture.h"

namespace {

using Big = boost::multiprecision::cpp_bin_float_50;

Big big_phi(const Big& x) { return boost::math::erfc(-x / boost::multiprecision::sqrt(Big(2))) / 2; }
Big big_log_density(const Big& x) { return -x * x / 2 - log(boost::math::constants::root_two_pi<Big>()); }

double rel(double got, const Big& want) { return static_cast<double>(abs((Big(got) - want) / want)); }

class Normal : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

TEST_F(Normal, CdfAgainstReference) {
  // The exponential of -x^2/2 is taken in one piece, so the relative error
  // grows with x^2 in the lower tail.
  for (double x = -37.5; x <= 8.25; x += 0.0625 * 1.37) {
    const double got = compute_normal_cdf(x);
    const Big want = big_phi(Big(x));
    EXPECT_LE(rel(got, want), 4e-16 * (4 + x * x)) << "x = " << x;
  }
  EXPECT_EQ(compute_normal_cdf(0), 0.5);
  EXPECT_EQ(compute_normal_cdf(-40), 0);
  EXPECT_EQ(compute_normal_cdf(9), 1);
  // Deep in the lower tail the halving keeps subnormal results.
  const double deep = compute_normal_cdf(-37.55);
  EXPECT_GT(deep, 0);
  EXPECT_LE(rel(deep, big_phi(Big(-37.55))), 1e-12);
  EXPECT_TRUE(std::isnan(compute_normal_cdf(NAN)));
}

TEST_F(Normal, ErfAndErfc) {
  for (double x = -6; x <= 6; x += 0.0737) {
    const Big bx(x);
    EXPECT_LE(std::fabs(compute_erf(x) - static_cast<double>(boost::math::erf(bx))), 4e-16) << x;
    EXPECT_LE(rel(compute_erfc(x), boost::math::erfc(bx)), 4e-16 * (4 + 2 * x * x)) << x;
    EXPECT_EQ(compute_erf(-x), -compute_erf(x));
    if (x > 0.46875) {
      EXPECT_EQ(compute_erfc(-x), 2 - compute_erfc(x));
    } else if (x > 0) {
      EXPECT_NEAR(compute_erfc(-x), 2 - compute_erfc(x), 4.5e-16);
    }
  }
  EXPECT_LE(rel(compute_erfc(26), boost::math::erfc(Big(26))), 1e-12);
  EXPECT_EQ(compute_erfc(27), 0);
  EXPECT_NEAR(compute_erf(1e-300) / 1e-300, 2 / std::sqrt(M_PI), 4e-16);
}

TEST_F(Normal, LogProbsAgainstReference) {
  for (double x = -60; x <= 60; x += 0.291) {
    double lo, up, d;
    ASSERT_EQ(compute_normal_log_probs(x, &lo, &up, &d), 0) << x;
    const Big bx(x);
    const Big want_lo = log(big_phi(bx)), want_up = log(big_phi(-bx));
    // Absolute error on the log scale, relative for large logs.
    EXPECT_LE(std::fabs(lo - static_cast<double>(want_lo)), 2e-15 * std::max(1.0, std::fabs(lo)) + 1e-300) << x;
    EXPECT_LE(std::fabs(up - static_cast<double>(want_up)), 2e-15 * std::max(1.0, std::fabs(up)) + 1e-300) << x;
    EXPECT_LE(std::fabs(d - static_cast<double>(big_log_density(bx))), 1e-15 * std::max(1.0, std::fabs(d))) << x;
  }
  double lo, up, d;
  EXPECT_EQ(compute_normal_log_probs(0, &lo, &up, &d), 0);
  EXPECT_EQ(lo, std::log(0.5));
  EXPECT_EQ(up, std::log(0.5));
  EXPECT_EQ(d, -0.9189385332046728);
  EXPECT_EQ(compute_normal_log_probs(40, &lo, &up, &d), 0);
  EXPECT_NEAR(up, static_cast<double>(log(big_phi(Big(-40)))), 1e-12);
  EXPECT_NEAR(up, -804.6084420137538, 1e-9);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(compute_normal_log_probs(NAN, &lo, &up, &d), 1);
}

TEST_F(Normal, MillsRatio) {
  for (double x = -9; x <= 40; x += 0.29) {
    double r = 0;
    ASSERT_EQ(compute_mills_ratio(x, &r), 0) << x;
    const Big bx(x);
    const Big want = big_phi(-bx) / exp(big_log_density(bx));
    EXPECT_LE(rel(r, want), x < 5 ? 4e-16 * (8 + x * x) : 2e-15) << x;
  }
  double r5 = 0;
  ASSERT_EQ(compute_mills_ratio(5, &r5), 0);
  EXPECT_LE(rel(r5, big_phi(Big(-5)) / exp(big_log_density(Big(5)))), 2e-15);
}

TEST_F(Normal, QuantileAgainstReference) {
  // Relative error of Phi at the computed quantile.
  for (double lp = -15; lp <= -0.302; lp += 0.0737) {
    for (double p : {std::pow(10.0, lp), 1 - std::pow(10.0, lp)}) {
      if (p >= 1 - 1e-6) continue;
      const double z = compute_normal_quantile(p);
      const Big pz = big_phi(Big(z));
      const Big dens = exp(big_log_density(Big(z)));
      // Error in z scaled by the density, relative to min(p, 1-p).
      const double q = std::min(p, 1 - p);
      EXPECT_LE(static_cast<double>(abs(pz - Big(p)) / q), 1e-14 + static_cast<double>(dens) * 4e-16 * std::fabs(z) / q)
          << "p = " << p;
    }
  }
  EXPECT_EQ(compute_normal_quantile(0.5), 0);
  EXPECT_TRUE(std::signbit(compute_normal_quantile(0.5)));
  // 1.95996398454005423552 (50 digits: tests/reference/normal.R).
  EXPECT_NEAR(compute_normal_quantile(0.975), 1.9599639845400542, 1e-15);
  EXPECT_EQ(compute_normal_quantile(0), -37.64030867301702);
  EXPECT_EQ(compute_normal_quantile(1), 7.941345326170997);
  // The far tail comes from the Newton iteration on the log scale.
  for (double p : {1e-20, 1e-50, 1e-100, 1e-300}) {
    const double z = compute_normal_quantile(p);
    EXPECT_LE(std::fabs(static_cast<double>(log(big_phi(Big(z)))) / std::log(p) - 1), 1e-12) << p;
  }
  EXPECT_TRUE(std::isnan(compute_normal_quantile(-0.1)));
}

}  // namespace
