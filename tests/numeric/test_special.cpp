// The Bessel function and the multivariate log-gamma against Boost.Math
// (cyl_bessel_i, lgamma), and the normal mixtures, inverse Gaussian and
// normal interval probabilities against Boost's normal and inverse Gaussian
// distributions and closed forms.
#include <gtest/gtest.h>

#include <boost/math/distributions/inverse_gaussian.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/special_functions/bessel.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstdio>
#include <vector>

#include "module/frame/missing.h"
#include "module/numeric/loggamma.h"
#include "module/numeric/mixture.h"
#include "tests/support/host_fixture.h"

namespace {

namespace bm = boost::math;

class Special : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

TEST_F(Special, BesselAgainstBoost) {
  double worst = 0;
  // Every region: the series (small x or large order), the recurrence from
  // series (x <= 12) and from Debye (x > 12), the large-argument expansion
  // and Debye's expansion.
  for (double nu : {0.0, 0.3, 1.0, 2.5, 7.0, 20.0, 34.5, 35.5, 60.0, 300.0})
    for (double x : {1e-3, 0.5, 1.9, 3.0, 8.0, 11.9, 12.5, 16.0, 17.0, 30.0, 100.0, 600.0}) {
      BesselRequest r{};
      r.x = x;
      r.order = nu;
      r.form = 2;
      ASSERT_EQ(compute_bessel_i_log(&r), 0) << nu << " " << x;
      const double want = x < 700 ? std::log(bm::cyl_bessel_i(nu, x))
                                  : x + std::log(bm::cyl_bessel_i(nu, 700.0) * std::exp(-700.0)) - 700;
      if (!std::isfinite(want) || x >= 700) continue;
      const double e = std::fabs(r.result - want) / std::fmax(1.0, std::fabs(want));
      EXPECT_LT(e, 1e-10) << nu << " " << x << " " << r.result << " " << want;
      worst = std::max(worst, e);
    }
  std::printf("[ worst ] log Bessel I against Boost: %.3g\n", worst);
  BesselRequest scaled{};
  scaled.x = 20;
  scaled.order = 1;
  scaled.form = 1;
  ASSERT_EQ(compute_bessel_i_log(&scaled), 0);
  EXPECT_NEAR(scaled.result, bm::cyl_bessel_i(1, 20.0) * std::exp(-20.0), 1e-12);
  BesselRequest plain{};
  plain.x = 3;
  plain.order = 0.5;
  ASSERT_EQ(compute_bessel_i_log(&plain), 0);
  EXPECT_NEAR(plain.result, bm::cyl_bessel_i(0.5, 3.0), 1e-12);
  BesselRequest zero{};
  zero.order = 0;
  zero.form = 2;
  EXPECT_EQ(compute_bessel_i_log(&zero), 0);
  EXPECT_EQ(zero.result, 0);
  BesselRequest over{};
  over.x = 800;
  over.order = 1;
  EXPECT_EQ(compute_bessel_i_log(&over), 1);
  EXPECT_EQ(over.warning, 1);
  EXPECT_GT(over.result, 709);  // kept as its logarithm
  BesselRequest bad{};
  bad.x = -1;
  EXPECT_EQ(compute_bessel_i_log(&bad), 1);
  EXPECT_EQ(bad.result, -1.7976931348623157e308);
}

TEST_F(Special, LogMultigamma) {
  for (double a : {0.7, 2.0, 5.5, 40.0})
    for (int p : {1, 2, 3, 6}) {
      double out = 0;
      if (a - (p - 1) / 2.0 <= 0) {
        EXPECT_EQ(compute_log_multigamma(a, p, &out), 1);
        EXPECT_TRUE(is_missing_value(out));
        continue;
      }
      ASSERT_EQ(compute_log_multigamma(a, p, &out), 0);
      double want = p * (p - 1) / 4.0 * std::log(M_PI);
      for (int j = 1; j <= p; ++j) want += bm::lgamma(a - (j - 1) / 2.0);
      EXPECT_NEAR(out, want, 1e-12 * std::fmax(1, std::fabs(want))) << a << " " << p;
    }
  double out = 0;
  EXPECT_EQ(compute_log_multigamma(1, 3, &out), 1);
  EXPECT_EQ(compute_log_multigamma(3, 0, &out), 1);
  ASSERT_EQ(compute_log_multigamma(4.2, 1, &out), 0);
  EXPECT_EQ(out, compute_log_gamma(4.2));
}

TEST_F(Special, NormalMixtures) {
  std::vector<double> w{5}, mu{0}, sd{1};
  NormalMixture one{};
  one.count = 1;
  one.weights = w.data();
  one.means = mu.data();
  one.deviations = sd.data();
  ASSERT_EQ(eval_distribution_mixture(&one), 0);
  EXPECT_EQ(w[0], 1);
  EXPECT_NEAR(one.log_cdf, std::log(0.5), 1e-15);
  EXPECT_NEAR(one.log_survival, std::log(0.5), 1e-15);
  EXPECT_NEAR(one.log_density, -0.9189385332046728, 1e-15);

  std::vector<double> w3{0.2, 0.5, 0.3}, mu3{4, -1, 9}, sd3{2, 0.5, 1.5};
  const std::vector<double> w3c = w3, mu3c = mu3, sd3c = sd3;
  for (double x : {-30.0, -1.5, 0.0, 3.0, 8.0, 40.0}) {
    NormalMixture m{};
    m.count = 3;
    m.weights = w3.data();
    m.means = mu3.data();
    m.deviations = sd3.data();
    m.flags = 0;
    w3 = w3c;
    m.x = x;
    ASSERT_EQ(eval_distribution_mixture(&m), 0);
    double cdf = 0, sf = 0, pdf = 0;
    for (int i = 0; i < 3; ++i) {
      bm::normal d(mu3c[i], sd3c[i]);
      cdf += w3c[i] * bm::cdf(d, x);
      sf += w3c[i] * bm::cdf(bm::complement(d, x));
      pdf += w3c[i] * bm::pdf(d, x);
    }
    EXPECT_NEAR(m.log_cdf, std::log(cdf), 1e-12 * std::fmax(1, std::fabs(std::log(cdf)))) << x;
    EXPECT_NEAR(m.log_survival, std::log(sf), 1e-12 * std::fmax(1, std::fabs(std::log(sf)))) << x;
    EXPECT_NEAR(m.log_density, std::log(pdf), 1e-12 * std::fmax(1, std::fabs(std::log(pdf)))) << x;
  }
  for (double p : {1e-6, 0.05, 0.4, 0.5, 0.93, 0.999999}) {
    for (int mode : {2, 4}) {
      w3 = w3c;
      mu3 = mu3c;
      sd3 = sd3c;
      NormalMixture m{};
      m.count = 3;
      m.weights = w3.data();
      m.means = mu3.data();
      m.deviations = sd3.data();
      m.mode = mode;
      m.p = p;
      m.q = p;
      ASSERT_EQ(eval_distribution_mixture(&m), 0) << p << " " << mode;
      EXPECT_TRUE(mu3[0] <= mu3[1] && mu3[1] <= mu3[2]);
      double cdf = 0;
      for (int i = 0; i < 3; ++i) cdf += w3c[i] * bm::cdf(bm::normal(mu3c[i], sd3c[i]), m.x);
      const double target = mode == 2 ? p : 1 - p;
      EXPECT_NEAR(std::log(cdf), std::log(target), 2e-5) << p << " " << mode << " " << m.x;
    }
  }
  std::vector<double> wb{1, -1}, mb{0, 1}, sb{1, 1};
  NormalMixture bad{};
  bad.count = 2;
  bad.weights = wb.data();
  bad.means = mb.data();
  bad.deviations = sb.data();
  EXPECT_EQ(eval_distribution_mixture(&bad), 3);
  wb = {1, 1};
  sb = {1, -1};
  EXPECT_EQ(eval_distribution_mixture(&bad), 5);
  wb = {0, 0};
  sb = {1, 1};
  EXPECT_EQ(eval_distribution_mixture(&bad), 20);
}

TEST_F(Special, InverseGaussianAndNormalInterval) {
  double worst = 0;
  for (double lambda : {0.1, 1.0, 4.0, 30.0, 300.0})
    for (double x : {0.01, 0.3, 1.0, 2.5, 9.0}) {
      const double got = compute_inverse_gaussian_cdf(x, lambda);
      const double want = bm::cdf(bm::inverse_gaussian(1.0, lambda), x);
      const double e = std::fabs(got - want) / std::fmax(want, 1e-8);
      EXPECT_LT(e, 1e-9) << x << " " << lambda << " " << got << " " << want;
      worst = std::max(worst, e);
    }
  std::printf("[ worst ] inverse Gaussian CDF against Boost: %.3g\n", worst);
  EXPECT_EQ(compute_inverse_gaussian_cdf(0, 2), 0);
  EXPECT_NEAR(compute_inverse_gaussian_cdf(1, 1e6), 0.5, 1e-3);
  EXPECT_NEAR(compute_normal_interval_prob(1.96, -1.96, 3.92), 0.9500042097035591, 1e-15);
  EXPECT_NEAR(compute_normal_interval_prob(5, 4, 1), bm::cdf(bm::complement(bm::normal(), 4.0)) - bm::cdf(bm::complement(bm::normal(), 5.0)), 1e-18);
  const double l = 0.7, w = 3e-5;
  const double want = bm::cdf(bm::normal(), l + w) - bm::cdf(bm::normal(), l);
  // The reference is a difference of two CDFs near 0.76: good to 1e-16.
  EXPECT_NEAR(compute_normal_interval_prob(l + w, l, w), want, 1e-16);
}

}  // namespace
