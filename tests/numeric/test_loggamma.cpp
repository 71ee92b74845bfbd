// Log-gamma, the Stirling remainder and log1p against 50-digit references
// (Boost.Math lgamma and log1p on cpp_bin_float_50) and the fixed values.
#include <gtest/gtest.h>

#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/log1p.hpp>
#include <boost/multiprecision/cpp_bin_float.hpp>
#include <cmath>

#include "module/numeric/loggamma.h"

namespace {

using Big = boost::multiprecision::cpp_bin_float_50;

TEST(LogGamma, AgainstReference) {
  for (double x = 1e-6; x < 2e6; x *= 1.047) {
    const double got = compute_log_gamma(x);
    // Big(x) holds the double exactly, so the rounding built up by the repeated multiplication
    // shifts both sides alike and adds no error.
    const Big want = boost::math::lgamma(Big(x));
    // Absolute error near the zeros at 1 and 2, relative elsewhere.
    const double err = std::fabs(got - static_cast<double>(want));
    EXPECT_LE(err, 6e-16 * std::max(1.0, std::fabs(got))) << "x = " << x;
  }
  // The factor 1.047 steps by almost 0.5 near x = 10; a fixed step samples this range, with the
  // zeros at 1 and 2, evenly.
  for (double x = 0.05; x < 15; x += 0.05) {
    const double err = std::fabs(compute_log_gamma(x) - static_cast<double>(boost::math::lgamma(Big(x))));
    EXPECT_LE(err, 6e-16 * std::max(1.0, std::fabs(compute_log_gamma(x)))) << "x = " << x;
  }
}

TEST(LogGamma, FixedValues) {
  // Zero and negative arguments give the marker -99, not an infinity, while NaN must pass through.
  EXPECT_EQ(compute_log_gamma(0), -99);
  EXPECT_EQ(compute_log_gamma(-3), -99);
  EXPECT_EQ(compute_log_gamma(1), 0);
  EXPECT_EQ(compute_log_gamma(2), 0);
  EXPECT_EQ(compute_log_gamma(0.5), std::log(2.0) - 0.12078223763524522);
  EXPECT_NEAR(compute_log_gamma(0.5), 0.5 * std::log(M_PI), 4e-16);
  EXPECT_NEAR(compute_log_gamma(14.9), std::lgamma(14.9), 2e-14);
  // Gamma(15) = 14! = 87178291200.
  EXPECT_NEAR(compute_log_gamma(15), std::log(87178291200.0), 2e-14);
  EXPECT_TRUE(std::isnan(compute_log_gamma(NAN)));
}

TEST(LogGamma, StirlingTail) {
  // The tolerance allows one unit in the last place, about 8.7e-19 here.
  EXPECT_NEAR(compute_stirling_tail(15), 0.0055547335519627985, 1e-18);
  for (double x = 10; x < 1e5; x *= 1.3) {
    const Big bx(x);
    // Needs the 50 digits: at x = 1e5 terms near 1e6 cancel to about 8.3e-7, which costs some 12
    // digits.
    const Big want = boost::math::lgamma(bx) - (log(boost::math::constants::root_two_pi<Big>()) - bx + (bx - 0.5) * log(bx));
    EXPECT_LE(std::fabs(compute_stirling_tail(x) / static_cast<double>(want) - 1), 5e-13) << x;
  }
}

TEST(LogGamma, Log1p) {
  // Steps from -0.9 pass zero between about -0.0022 and 0.0015, so want is never 0 in the
  // division.
  for (double x = -0.9; x < 3; x += 0.00371) {
    const double want = static_cast<double>(boost::math::log1p(Big(x)));
    // log(1 + x) just above |x| = 0.03125 loses the rounding of 1 + x.
    EXPECT_LE(std::fabs(compute_log1p(x) / want - 1), std::fabs(x) <= 0.03125 ? 4e-16 : 4e-15) << x;
  }
  for (double x = 1e-300; x < 0.03; x *= 3.7) {
    EXPECT_LE(std::fabs(compute_log1p(x) / static_cast<double>(boost::math::log1p(Big(x))) - 1), 4e-16) << x;
    EXPECT_LE(std::fabs(compute_log1p(-x) / static_cast<double>(boost::math::log1p(Big(-x))) - 1), 4e-16) << x;
  }
  EXPECT_EQ(compute_log1p(-0.5), std::log(0.5));
  EXPECT_EQ(compute_log1p(0.03126), std::log(1.03126));
  // The bound itself stays off the plain-log path. 1.03125 is exact in binary, so the difference
  // comes from the method, not from rounding 1 + x.
  EXPECT_NE(compute_log1p(0.03125), std::log(1.03125));
  EXPECT_EQ(compute_log1p(0), 0);
}

}  // namespace
