// Link-distribution callbacks of the three links in all four modes, values
// and derivatives, against references computed in 50-digit arithmetic
// (Boost.Multiprecision cpp_bin_float_50 with Boost.Math's erfc) from the
// distribution functions themselves: -log of the density, tail or interval
// probability, and its derivatives by the chain rule from F, f, f' and f''.
// Also the fixed values, refusals and symmetries of each callback.
#include <gtest/gtest.h>

#include <boost/math/special_functions/erf.hpp>
#include <boost/multiprecision/cpp_bin_float.hpp>
#include <cmath>
#include <string>
#include <vector>

#include "module/numeric/links.h"
#include "tests/support/host_fixture.h"

namespace {

using Big = boost::multiprecision::cpp_bin_float_50;

// A distribution: lower tail F, upper tail 1 - F (computed without
// cancellation), density f and its first two derivatives.
struct BigDist {
  virtual ~BigDist() = default;
  virtual Big lower(const Big& y) const = 0;
  virtual Big upper(const Big& y) const = 0;
  virtual Big f(const Big& y) const = 0;
  virtual Big f1(const Big& y) const = 0;
  virtual Big f2(const Big& y) const = 0;
};

struct BigLogistic : BigDist {
  Big lower(const Big& y) const override { return 1 / (1 + exp(-y)); }
  Big upper(const Big& y) const override { return 1 / (1 + exp(y)); }
  Big f(const Big& y) const override { return lower(y) * upper(y); }
  Big f1(const Big& y) const override { return f(y) * (upper(y) - lower(y)); }
  Big f2(const Big& y) const override {
    const Big d = upper(y) - lower(y);
    return f(y) * d * d - 2 * f(y) * f(y);
  }
};

struct BigNormal : BigDist {
  Big lower(const Big& y) const override { return boost::math::erfc(-y / sqrt(Big(2))) / 2; }
  Big upper(const Big& y) const override { return boost::math::erfc(y / sqrt(Big(2))) / 2; }
  Big f(const Big& y) const override { return exp(-y * y / 2) / boost::math::constants::root_two_pi<Big>(); }
  Big f1(const Big& y) const override { return -y * f(y); }
  Big f2(const Big& y) const override { return (y * y - 1) * f(y); }
};

struct BigExtremeValue : BigDist {
  Big lower(const Big& y) const override { return -boost::multiprecision::expm1(-exp(y)); }
  Big upper(const Big& y) const override { return exp(-exp(y)); }
  Big f(const Big& y) const override { return exp(y - exp(y)); }
  Big f1(const Big& y) const override { return f(y) * (1 - exp(y)); }
  Big f2(const Big& y) const override {
    const Big e = exp(y);
    return f(y) * ((1 - e) * (1 - e) - e);
  }
};

struct Reference {
  double value;
  double d[5];
  double magnitude[5];  // size of the terms each derivative is formed from
  double condition;     // tail probability over the interval probability
};

double to_d(const Big& b) { return static_cast<double>(b); }

// -log S and its derivatives for S = f (mode 0), 1 - F (mode -1), F (mode -2).
Reference point_reference(const BigDist& dist, int mode, double x) {
  const Big bx(x);
  Big s, s1, s2;
  if (mode == 0) {
    s = dist.f(bx), s1 = dist.f1(bx), s2 = dist.f2(bx);
  } else if (mode == -1) {
    s = dist.upper(bx), s1 = -dist.f(bx), s2 = -dist.f1(bx);
  } else {
    s = dist.lower(bx), s1 = dist.f(bx), s2 = dist.f1(bx);
  }
  Reference r{};
  r.value = to_d(-log(s));
  r.d[0] = to_d(-s1 / s);
  r.d[1] = to_d((s1 * s1 - s2 * s) / (s * s));
  r.magnitude[0] = std::fabs(r.d[0]);
  r.magnitude[1] = to_d((s1 * s1 + abs(s2 * s)) / (s * s));
  r.condition = 1;
  return r;
}

Reference interval_reference(const BigDist& dist, double x, double w) {
  const Big u = Big(x) + w, l = Big(x) - w;
  const Big p = l > 0 ? dist.upper(l) - dist.upper(u) : dist.lower(u) - dist.lower(l);
  const Big fu = dist.f(u), fl = dist.f(l), gu = dist.f1(u), gl = dist.f1(l);
  const Big px = fu - fl, pw = fu + fl, pxx = gu - gl, pxw = gu + gl;
  const Big p2 = p * p;
  Reference r{};
  r.value = to_d(-log(p));
  r.d[0] = to_d(-px / p);
  r.d[1] = to_d((px * px - pxx * p) / p2);
  r.d[2] = to_d(-pw / p);
  r.d[3] = to_d((px * pw - pxw * p) / p2);
  r.d[4] = to_d((pw * pw - pxx * p) / p2);
  // Sizes of the terms: each difference of densities or slopes is as large
  // as its terms for rounding purposes.
  const Big dm = abs(gu) + abs(gl);
  r.magnitude[0] = to_d(pw / p);
  r.magnitude[1] = to_d((pw * pw + dm * p) / p2);
  r.magnitude[2] = to_d(pw / p);
  r.magnitude[3] = to_d((pw * pw + dm * p) / p2);
  r.magnitude[4] = to_d((pw * pw + dm * p) / p2);
  // A difference of two tail probabilities loses the ratio of the smaller
  // tail to the difference; forming x + w and x - w in double moves P by
  // the density times the rounding of each end.
  const Big lu = dist.lower(u), ul = dist.upper(l);
  r.condition = to_d((lu < ul ? lu : ul) / p + (abs(u) * fu + abs(l) * fl) / p);
  return r;
}

bool finite_reference(const Reference& r, int nd) {
  if (!std::isfinite(r.value) || !std::isfinite(r.condition)) return false;
  for (int k = 0; k < nd; ++k) {
    if (!std::isfinite(r.d[k]) || !std::isfinite(r.magnitude[k])) return false;
  }
  return true;
}

struct Link {
  const char* name;
  LinkProbCallback logprob;
  LinkProbCallback derivs;
  const BigDist* dist;
};

const BigLogistic kLogistic;
const BigNormal kNormal;
const BigExtremeValue kExtreme;
const Link kLinks[] = {
    {"logit", logit_link_logprob, logit_link_derivs, &kLogistic},
    {"normal", normal_link_logprob, normal_link_derivs, &kNormal},
    {"cloglog", cloglog_link_logprob, cloglog_link_derivs, &kExtreme},
};

std::vector<double> x_grid() {
  std::vector<double> xs;
  for (double x = -800; x <= 800; x += 100) xs.push_back(x);
  for (double x = -40; x <= 40; x += 5) xs.push_back(x);
  for (double x = -6; x <= 6; x += 0.75) xs.push_back(x);
  for (double x : {-22.0, -21.0, -20.5, -18.0, -0.01, 0.01, 354.0, 700.0}) xs.push_back(x);
  return xs;
}

class Links : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

void check(const std::string& where, const Reference& ref, double value, const double* d, int nd, double rel) {
  EXPECT_LE(std::fabs(value - ref.value), rel * std::max(1.0, std::fabs(ref.value))) << where << " value";
  for (int k = 0; k < nd; ++k) {
    EXPECT_LE(std::fabs(d[k] - ref.d[k]), rel * std::max(ref.magnitude[k], 1e-300) + 1e-300)
        << where << " derivative " << k + 1 << " got " << d[k] << " want " << ref.d[k];
  }
}

TEST_F(Links, PointModesAgainstReference) {
  int computed = 0;
  for (const Link& link : kLinks) {
    for (double x : x_grid()) {
      for (int mode : {0, -1, -2}) {
        const Reference ref = point_reference(*link.dist, mode, x);
        const double args[2] = {x, 0};
        double value = NAN, d[2] = {NAN, NAN};
        const int sv = link.logprob(mode, args, nullptr, &value);
        const int sd = link.derivs(mode, args, nullptr, d);
        const std::string where = std::string(link.name) + " mode " + std::to_string(mode) + " x " + std::to_string(x);
        // Refused only where the extreme-value link's exponential would
        // not fit a double.
        const bool may_refuse = link.dist == &kExtreme && x >= 354 && mode != -2;
        if (!may_refuse) {
          EXPECT_EQ(sv, 0) << where;
          EXPECT_EQ(sd, 0) << where;
        }
        if (sv != 0 || sd != 0 || !finite_reference(ref, 2)) continue;
        // Every exponential of x carries a rounding of about |x| units; the
        // normal tails are differences of logarithms of size x^2/2.
        double rel = 1e-13 + 3e-16 * std::fabs(x);
        if (link.dist == &kNormal && mode != 0) rel += 2e-16 * x * x;
        // The extreme-value lower tail is -x below -21 (an error of e^x / 2)
        // and loses digits of 1 - e^(-e^x) above it.
        if (link.dist == &kExtreme && mode == -2 && x < -5) rel += 1e-16 / std::exp(x);
        check(where, ref, value, d, 2, rel);
        ++computed;
      }
    }
  }
  EXPECT_GT(computed, 400);
}

TEST_F(Links, IntervalModeAgainstReference) {
  int computed = 0;
  for (const Link& link : kLinks) {
    for (double x : x_grid()) {
      for (double w : {1e-7, 3e-6, 2e-5, 3e-4, 0.5, 7.0, 100.0}) {
        const Reference ref = interval_reference(*link.dist, x, w);
        const double args[2] = {x, w};
        double value = NAN, d[5] = {NAN, NAN, NAN, NAN, NAN};
        const int sv = link.logprob(-3, args, nullptr, &value);
        const int sd = link.derivs(-3, args, nullptr, d);
        const std::string where = std::string(link.name) + " x " + std::to_string(x) + " w " + std::to_string(w);
        if (std::fabs(x) <= 30 && w >= 2e-5 && w <= 30 && ref.value < 340) {
          EXPECT_EQ(sv, 0) << where;
          EXPECT_EQ(sd, 0) << where;
        }
        // Far in the lower tail (an offset hundreds of units from the cut
        // points) the logistic and extreme-value intervals are computed on
        // the log scale, however small their probability.
        const double upper_end = link.dist == &kLogistic ? -std::fabs(x) + w : x + w;
        if (link.dist != &kNormal && upper_end < -36) {
          EXPECT_EQ(sv, 0) << where;
          EXPECT_EQ(sd, 0) << where;
        }
        if (!finite_reference(ref, 5)) continue;
        // Rounding of the difference of two probabilities (condition), of
        // the exponentials, of the normal link's logarithms and, for the
        // logit link's small widths, of 1 - e^(-2w).
        double rel = 1e-13 + 3e-16 * (std::fabs(x) + w) + 6e-16 * ref.condition;
        if (link.dist == &kLogistic) rel += 1e-16 / w;
        if (link.dist == &kNormal) rel += 2e-16 * (x * x + w * w);
        if (sv == 0) {
          check(where, ref, value, d, 0, rel);
          ++computed;
        }
        if (sd == 0) {
          check(where, ref, ref.value, d, 5, rel);
          ++computed;
        }
      }
    }
  }
  EXPECT_GT(computed, 1500);
}

TEST_F(Links, FixedValues) {
  double v = 0, d[5] = {};
  double a[2] = {0, 0};
  EXPECT_EQ(logit_link_logprob(0, a, nullptr, &v), 0);
  EXPECT_DOUBLE_EQ(v, 2 * std::log(2.0));
  EXPECT_EQ(logit_link_derivs(0, a, nullptr, d), 0);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[1], 0.5);
  a[0] = 800;
  EXPECT_EQ(logit_link_logprob(-1, a, nullptr, &v), 0);
  EXPECT_EQ(v, 800);
  a[0] = -800;
  EXPECT_EQ(logit_link_logprob(-2, a, nullptr, &v), 0);
  EXPECT_EQ(v, 800);
  // Normal interval by the small-width series.
  double b[2] = {0, 1e-6};
  EXPECT_EQ(normal_link_logprob(-3, b, nullptr, &v), 0);
  EXPECT_NEAR(v, -std::log(2e-6 * 0.3989422804014327), 1e-12);
  b[0] = 2000;
  EXPECT_EQ(normal_link_logprob(-3, b, nullptr, &v), 1);
  EXPECT_EQ(normal_link_derivs(-3, b, nullptr, d), 1);
  // Extreme value.
  a[0] = -30;
  EXPECT_EQ(cloglog_link_logprob(-2, a, nullptr, &v), 0);
  EXPECT_EQ(v, 30);
  a[0] = 400;
  EXPECT_EQ(cloglog_link_logprob(-2, a, nullptr, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(cloglog_link_logprob(-1, a, nullptr, &v), 1);
  EXPECT_EQ(v, 1.3407807929943e154);
  double c[2] = {0, 710};
  EXPECT_EQ(cloglog_link_logprob(-3, c, nullptr, &v), 1);
  EXPECT_EQ(v, 1.7976931348623156e305);
  a[0] = -75;
  EXPECT_EQ(cloglog_link_derivs(-2, a, nullptr, d), 0);
  EXPECT_EQ(d[0], -1);
  EXPECT_EQ(d[1], 0);
  a[0] = -20;
  EXPECT_EQ(cloglog_link_derivs(-2, a, nullptr, d), 0);
  EXPECT_NEAR(d[0], -1, 1e-8);
  EXPECT_NEAR(d[1], 0, 1e-8);
  a[0] = 800;
  EXPECT_EQ(cloglog_link_derivs(-2, a, nullptr, d), 0);
  EXPECT_EQ(cloglog_link_derivs(0, a, nullptr, d), 1);
  // Far in the lower tail the interval probability is about 1e-15: its
  // derivatives must not come from a difference of two numbers near 1.
  const double far[2] = {-35, 0.5};
  const Reference ref = interval_reference(kExtreme, -35, 0.5);
  ASSERT_EQ(cloglog_link_derivs(-3, far, nullptr, d), 0);
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(d[k], ref.d[k], 1e-12 * ref.magnitude[k]) << k;
}

TEST_F(Links, RefusalsAndReflection) {
  double v, d[5];
  for (const Link& link : kLinks) {
    // A half-width of 0 (or a missing argument, or an unknown mode) is refused.
    for (double w : {0.0, -1.0, double(NAN)}) {
      const double a[2] = {0.3, w};
      EXPECT_EQ(link.logprob(-3, a, nullptr, &v), 1) << link.name << " w " << w;
      EXPECT_EQ(link.derivs(-3, a, nullptr, d), 1) << link.name << " w " << w;
    }
    const double m[2] = {NAN, 1};
    for (int mode : {0, -1, -2, -3}) {
      EXPECT_EQ(link.logprob(mode, m, nullptr, &v), 1) << link.name;
      EXPECT_EQ(link.derivs(mode, m, nullptr, d), 1) << link.name;
    }
    const double ok[2] = {0.3, 1};
    EXPECT_EQ(link.logprob(-4, ok, nullptr, &v), 1);
    EXPECT_EQ(link.derivs(1, ok, nullptr, d), 1);
  }
  // Symmetric links: x and -x differ only in the signs of outputs 1 and 4.
  for (const Link* link : {&kLinks[0], &kLinks[1]}) {
    for (double x : {0.7, 3.0, 45.0}) {
      for (double w : {1e-6, 0.2, 5.0}) {
        const double ap[2] = {x, w}, an[2] = {-x, w};
        double dp[5], dn[5], vp, vn;
        ASSERT_EQ(link->derivs(-3, ap, nullptr, dp), 0);
        ASSERT_EQ(link->derivs(-3, an, nullptr, dn), 0);
        ASSERT_EQ(link->logprob(-3, ap, nullptr, &vp), 0);
        ASSERT_EQ(link->logprob(-3, an, nullptr, &vn), 0);
        EXPECT_EQ(vp, vn);
        EXPECT_EQ(dp[0], -dn[0]);
        EXPECT_EQ(dp[1], dn[1]);
        EXPECT_EQ(dp[2], dn[2]);
        EXPECT_EQ(dp[3], -dn[3]);
        EXPECT_EQ(dp[4], dn[4]);
      }
    }
  }
}

}  // namespace
