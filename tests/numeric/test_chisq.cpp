// Incomplete gamma function and chi-square upper tails against Boost.Math
// (gamma_p, gamma_q, gamma_p_derivative), which serve as the independent
// reference, with the fixed values of the chi-square functions (R's pchisq:
// tests/reference/chisq.R) and their failure values.
#include <gtest/gtest.h>

#include <bit>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>

#include "module/numeric/chisq.h"
#include "tests/support/host_fixture.h"

namespace {

bool is_ordinary_missing(double v) { return std::bit_cast<uint64_t>(v) == 0xFFFFD10000000000ull; }

class Chisq : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

double rel(double got, double want) { return want == 0 ? std::fabs(got) : std::fabs(got / want - 1); }

// Error model of the computed tail and density: the log of the density is a
// sum of terms of the size of (a - 1) log x, x and log Gamma(a), each rounded
// in double precision, and the series or fraction adds a rounding per term
// (a few times sqrt(a) terms).
double tolerance(double a, double x) {
  const double terms = std::fabs(a - 1) * std::fabs(std::log(x)) + x + std::fabs(std::lgamma(a));
  return 2.2e-16 * (terms + 20 * std::sqrt(a) + 50);
}

TEST_F(Chisq, UpperTailForOneToThousandDegreesOfFreedom) {
  int checked = 0;
  for (int df = 1; df <= 1000; df += (df < 30 ? 1 : 7)) {
    const double sd = std::sqrt(2.0 * df);
    for (double k : {-2.5, -1.0, 0.0, 0.7, 2.0, 4.0, 8.0, 15.0}) {
      for (double x : {df + k * sd, df * 0.02 * (k + 3.0)}) {
        if (x <= 0) continue;
        const double got = compute_chisq_upper_prob(x, df);
        const double want = boost::math::gamma_q(df / 2.0, x / 2);
        // Relative error of the p-value down to the smallest normal double.
        if (want > 1e-300) {
          EXPECT_LE(rel(got, want), tolerance(df / 2.0, x / 2) + 4e-15) << "x = " << x << " df = " << df;
        }
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 2000);
}

TEST_F(Chisq, IncompleteGammaAgainstReference) {
  for (double a : {1e-8, 1e-3, 0.1, 0.5, 0.9, 1.0, 1.5, 3.0, 9.5, 10.0, 37.0, 180.0, 2500.0, 40000.0}) {
    for (double f : {1e-6, 0.01, 0.3, 0.8, 0.95, 1.0, 1.05, 1.3, 2.5, 8.0, 40.0}) {
      const double x = a * f + (f - 1) * std::sqrt(a) * 0.5 * (f < 1);
      if (x <= 0) continue;
      double p = 0, q = 0, d = 0;
      ASSERT_EQ(compute_incomplete_gamma(x, a, &p, &q, &d), 0) << "a = " << a << " x = " << x;
      const double wp = boost::math::gamma_p(a, x), wq = boost::math::gamma_q(a, x);
      const double wd = boost::math::gamma_p_derivative(a, x);
      // The tail computed directly has a relative error within the model;
      // the other one comes by complement (absolute error).
      const double r = a < 1 ? a + 1 : a;
      const double tol = tolerance(a, x);
      if (x <= r || x <= 1) {
        if (wp > 1e-300) {
          EXPECT_LE(rel(p, wp), tol) << "P a = " << a << " x = " << x;
        }
      } else if (wq > 1e-300) {
        // A shape below 1 takes Q(a + 1, x) less a term: x/a times the
        // rounding of either.
        EXPECT_LE(rel(q, wq), tol * (a < 1 ? 1 + x / a : 1)) << "Q a = " << a << " x = " << x;
      }
      EXPECT_LE(std::fabs(p - wp), tol) << "a = " << a << " x = " << x;
      EXPECT_LE(std::fabs(p + q - 1), 2e-16);
      if (wd > 1e-300 && wd < 1e300) {
        EXPECT_LE(rel(d, wd), tol) << "density a = " << a << " x = " << x;
      }
    }
  }
}

TEST_F(Chisq, HugeShapesUseTheNormalApproximation) {
  for (double a : {1e9, 4e9}) {
    for (double k : {-3.0, -1.0, 0.0, 0.5, 2.0, 4.0}) {
      const double x = a + k * std::sqrt(a);
      double p, q, d;
      ASSERT_EQ(compute_incomplete_gamma(x, a, &p, &q, &d), 0);
      EXPECT_LE(std::fabs(p - boost::math::gamma_p(a, x)), 1e-9) << a << " " << k;
      EXPECT_LE(rel(d, boost::math::gamma_p_derivative(a, x)), 1e-9) << a << " " << k;
    }
  }
}

TEST_F(Chisq, FixedValuesAndFailures) {
  EXPECT_NEAR(compute_chisq_upper_prob(3.841458820694124, 1), 0.05, 1e-12);
  EXPECT_NEAR(compute_chisq1_upper_prob(3.841458820694124), 0.05, 1e-12);
  EXPECT_NEAR(compute_chisq_upper_prob_real_df(7.5, 2.5), 0.038169088215206814, 1e-14);  // R
  EXPECT_EQ(compute_chisq_upper_prob(0, 5), 1);
  EXPECT_EQ(compute_chisq1_upper_prob(0), 1);
  EXPECT_TRUE(is_ordinary_missing(compute_chisq_upper_prob(-1, 5)));
  EXPECT_TRUE(is_ordinary_missing(compute_chisq_upper_prob(3, -2)));
  // No degrees of freedom: missing, not a p-value of 0.
  EXPECT_TRUE(is_ordinary_missing(compute_chisq_upper_prob(3, 0)));
  EXPECT_TRUE(is_ordinary_missing(compute_chisq_upper_prob_real_df(3, 0)));
  EXPECT_TRUE(is_ordinary_missing(compute_chisq_upper_prob(NAN, 3)));
  EXPECT_TRUE(is_ordinary_missing(compute_chisq1_upper_prob(NAN)));
  EXPECT_TRUE(is_ordinary_missing(compute_chisq_upper_prob_real_df(2, NAN)));
  EXPECT_EQ(compute_chisq_upper_prob(INFINITY, 3), 0);
  // Far tail: no underflow to a wrong 0 above the smallest double.
  // (Relative error grows like x for one degree of freedom: the shape 1/2 is
  // raised to 3/2 and the correction term nearly cancels.)
  EXPECT_LE(rel(compute_chisq_upper_prob(1300, 1), 1.1303728441492744e-284), 1e-10);  // R
  EXPECT_LE(rel(compute_chisq_upper_prob(60, 1), 9.4857375710738494e-15), 1e-13);      // R

  double p, q, d;
  EXPECT_EQ(compute_incomplete_gamma(-1, 2, &p, &q, &d), 1);
  EXPECT_EQ(p, -2);
  EXPECT_EQ(q, -2);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(compute_incomplete_gamma(1, -0.5, &p, &q, &d), 1);
  EXPECT_EQ(compute_incomplete_gamma(0, 1, &p, &q, &d), 0);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(q, 1);
  EXPECT_EQ(d, 1);
  EXPECT_EQ(compute_incomplete_gamma(2, 0, &p, &q, &d), 0);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(q, 0);
  // Beyond what the series and fractions can reach: a failure, not a number.
  EXPECT_EQ(compute_incomplete_gamma(1e8, 1e8, &p, &q, &d), 1);
  EXPECT_EQ(p, -2);
}

}  // namespace
