// Incomplete beta, beta quantile, t, F and their noncentral forms against
// Boost.Math (ibeta, ibeta_derivative, students_t, fisher_f, non_central_t,
// non_central_f) over grids that cover the body, both tails, extreme shapes
// and the boundaries. Each test prints the worst relative error it saw.
#include <gtest/gtest.h>

#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/non_central_f.hpp>
#include <boost/math/distributions/non_central_t.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <cmath>
#include <cstdio>

#include "module/frame/missing.h"
#include "module/numeric/beta.h"
#include "module/numeric/noncentral_f.h"
#include "module/numeric/noncentral_requests.h"
#include "module/numeric/tdist.h"
#include "tests/numeric/numeric_test_support.h"
#include "tests/support/host_fixture.h"

namespace {

namespace bm = boost::math;

// The tests in this class sweep grids of shapes, noncentralities and arguments, and compare the
// module's probabilities, densities and quantiles with Boost. SetUp installs the host before a
// test body runs. A grid step checks the returned status first, then measures an error, holds it
// to a bound and passes it to a Worst object, which prints the largest one when the test leaves
// scope. After the grids come fixed points with known answers and arguments that must be refused,
// where leftover output values matter, so the order of those calls counts.
class BetaTF : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

using numtest::rel;
using numtest::Worst;

// The missing test comes first and short-circuits, so the class code is read only from a value
// known to be missing. An ordinary number gives false whatever class is asked for.
bool is_class(double v, char c) { return is_missing_value(v) && missing_class_code(v) == static_cast<uint8_t>(c); }

TEST_F(BetaTF, IncompleteBetaAgainstBoost) {
  Worst worst_p{"incomplete beta (smaller tail)"}, worst_f{"beta density"};
  const double shapes[] = {0.05, 0.3, 0.5, 1, 1.5, 2, 3.7, 10, 25, 100, 1000, 20000};
  const double xs[] = {1e-12, 1e-6, 0.001, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99, 0.999999};
  for (double a : shapes)
    for (double b : shapes)
      for (double x : xs) {
        // No probability can equal 9, so a call that reported success without writing p would show
        // up in the comparison below.
        double p = 9, f = 9;
        ASSERT_EQ(compute_incomplete_beta(x, a, b, &p, &f), 0) << x << " " << a << " " << b;
        // The upper tail comes from ibetac and not from 1 - lo, which would lose its digits once
        // lo is close to 1.
        const double lo = bm::ibeta(a, b, x), hi = bm::ibetac(a, b, x);
        const double dens = bm::ibeta_derivative(a, b, x);
        // Only P is returned: below the median its error is relative to
        // itself down to the underflow limit of the density, above it the
        // error is absolute.
        if (dens == 0 || std::log(dens) < -700) continue;
        // With lo = 0.01 a result of 0.0101 counts as an error of 0.01, while with lo = 0.99 a
        // result of 0.9901 counts as 0.0001.
        const double e = lo <= hi ? rel(p, lo) : std::fabs(p - lo);
        // The allowance grows with the square root of the shape sum: a = b = 0.5 gives 2e-13, and
        // a = b = 20000 gives 201e-13, about 2e-11.
        const double scale = 1e-13 * (1 + std::sqrt(a + b));
        // A smaller tail under 1e-290 is close to the bottom of the double range, so p is not
        // judged there. The density is still checked for the same point.
        if (std::fmin(lo, hi) > 1e-290) {
          EXPECT_LT(e, scale) << x << " " << a << " " << b;
          worst_p.see(e);
        }
        EXPECT_LT(rel(f, dens), scale) << x << " " << a << " " << b;
        worst_f.see(rel(f, dens));
      }
}

// p and f are shared by the calls below, so what a refused call leaves in them depends on the call
// or assignment before it.
TEST_F(BetaTF, IncompleteBetaFixedValuesAndFailures) {
  double p = 7, f = 7;
  EXPECT_EQ(compute_incomplete_beta(0.5, 0.5, 0.5, &p, &f), 0);
  EXPECT_NEAR(p, 0.5, 1e-15);
  // With both shapes 0.5 the density is 1 / (pi sqrt(x (1 - x))), and at x = 0.5 the root is 0.5,
  // which gives 2 / pi.
  EXPECT_NEAR(f, 2 / M_PI, 1e-15);
  EXPECT_EQ(compute_incomplete_beta(0.3, 2, 3, &p, &f), 0);
  // For whole shapes I_x(2, 3) is the chance of at least 2 successes in 4 trials: 0.2646 + 0.0756
  // + 0.0081 = 0.3483 at x = 0.3. The density is 12 x (1 - x)^2 = 12 * 0.3 * 0.49 = 1.764.
  EXPECT_NEAR(p, 0.3483, 1e-12);
  EXPECT_NEAR(f, 1.764, 1e-12);
  EXPECT_EQ(compute_incomplete_beta(0, 2, 3, &p, &f), 0);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(compute_incomplete_beta(1, 2, 3, &p, &f), 0);
  EXPECT_EQ(p, 1);
  EXPECT_EQ(f, 0);
  // Both outputs are set to 7 so that the next checks can tell an untouched output from a written
  // one. A shape of 2^31 must return 1 and write neither.
  p = f = 7;
  EXPECT_EQ(compute_incomplete_beta(0.5, 2147483648.0, 3, &p, &f), 1);
  EXPECT_EQ(p, 7);
  EXPECT_EQ(f, 7);
  // A zero shape is treated differently from one that is too large: the status is -1 and p is
  // overwritten with -1. An x outside 0 to 1 and a NaN give the same status.
  EXPECT_EQ(compute_incomplete_beta(0.5, 0, 3, &p, &f), -1);
  EXPECT_EQ(p, -1);
  EXPECT_EQ(compute_incomplete_beta(1.5, 1, 3, &p, &f), -1);
  EXPECT_EQ(compute_incomplete_beta(std::nan(""), 1, 3, &p, &f), -1);
  // Far from the mean the density underflows: the mass lies on one side.
  EXPECT_EQ(compute_incomplete_beta(0.9, 2000, 2000, &p, &f), 0);
  // The standard deviation is sqrt(0.25 / 4001), about 0.0079, so 0.9 lies some 50 deviations
  // above the mean of 0.5. The log density is near -2000, far below what a double can hold after
  // exp, and p has to be exactly 1.
  EXPECT_EQ(p, 1);
  EXPECT_EQ(f, 0);
  // Too many updates for the fraction: the normal approximation.
  EXPECT_EQ(compute_incomplete_beta(0.5, 1e6, 1e6, &p, &f), 0);
  EXPECT_NEAR(p, 0.5, 1e-6);
  // The reference is the identity log B(a, b) = log G(a) + log G(b) - log G(a + b), G being the
  // gamma function. This function has no status, so a zero shape is signalled by the return value
  // 99.
  EXPECT_NEAR(compute_log_beta(20, 30), std::lgamma(20) + std::lgamma(30) - std::lgamma(50), 1e-12);
  EXPECT_EQ(compute_log_beta(0, 1), 99);
  double v = 0;
  // At x = 0 the first shape decides the outcome. With a = 1 the density is 3 (1 - x)^2, so its
  // log is log 3. With a = 2 the density is 0 and has no finite log, which is reported as a '.'
  // missing value with status 0, not as a failure.
  EXPECT_EQ(compute_beta_log_density(0, 1, 3, &v), 0);
  EXPECT_NEAR(v, std::log(3.0), 1e-15);
  EXPECT_EQ(compute_beta_log_density(0, 2, 3, &v), 0);
  EXPECT_TRUE(is_class(v, '.'));
  EXPECT_EQ(compute_beta_log_density(-0.1, 2, 3, &v), 1);
}

TEST_F(BetaTF, BetaQuantileInvertsTheIncompleteBeta) {
  Worst worst{"beta quantile (I_x(a,b) against p)"};
  for (double a : {0.3, 1.0, 2.5, 40.0})
    for (double b : {0.5, 1.0, 3.0, 200.0})
      for (double p : {1e-10, 1e-4, 0.05, 0.5, 0.9, 0.999}) {
        double x = 0;
        ASSERT_EQ(compute_beta_quantile(p, a, b, &x), 0) << p << " " << a << " " << b;
        // Boost's own quantile appears in the failure message only. The check puts x back through
        // Boost's incomplete beta and compares probabilities.
        const double want = bm::ibeta_inv(a, b, p);
        // The iteration stops when I_x is within 1e-7 p of the target.
        const double back = p <= 0.5 ? bm::ibeta(a, b, x) : bm::ibetac(a, b, x);
        // Above the median the upper tail is compared, which is the stricter test: for p = 0.999
        // the target is 0.001, so the bound of 2e-7 allows an absolute error of 2e-10.
        const double target = p <= 0.5 ? p : 1 - p;
        EXPECT_LT(rel(back, target), 2e-7) << p << " " << a << " " << b << " " << x << " " << want;
        worst.see(rel(back, target));
      }
  // 7 lies outside the range of x, so the exact 0 and 1 expected at the two ends must have been
  // written by the calls.
  double x = 7;
  EXPECT_EQ(compute_beta_quantile(0, 2, 3, &x), 0);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(compute_beta_quantile(1, 2, 3, &x), 0);
  EXPECT_EQ(x, 1);
  // Beta(1, 1) is the uniform distribution, whose quantile is p itself.
  EXPECT_EQ(compute_beta_quantile(0.5, 1, 1, &x), 0);
  EXPECT_NEAR(x, 0.5, 1e-12);
}

TEST_F(BetaTF, BetaRequestLogTailsAndQuantiles) {
  Worst worst{"beta request log tails"};
  for (double a : {0.5, 2.0, 30.0})
    for (double b : {0.7, 4.0, 80.0})
      for (double x : {1e-8, 0.02, 0.4, 0.93}) {
        BetaDistRequest r{};
        // Flag 1 asks for the log of both tails at x. The braces above zero the remaining fields,
        // so nothing else is requested.
        r.flags = 1;
        r.x = x;
        r.a = a;
        r.b = b;
        ASSERT_EQ(eval_beta_distribution(&r), 0);
        const double lp = std::log(bm::ibeta(a, b, x)), lq = std::log(bm::ibetac(a, b, x));
        // Errors in a log are relative once its size passes 1 and absolute below that. A log of
        // -40 off by 4e-12 counts as 1e-13, while a log of -0.001 is divided by 1, so values near
        // 0 do not inflate the result.
        const double e = std::fmax(std::fabs(r.log_p - lp) / std::fmax(1, std::fabs(lp)),
                                   std::fabs(r.log_q - lq) / std::fmax(1, std::fabs(lq)));
        EXPECT_LT(e, 1e-12) << x << " " << a << " " << b;
        worst.see(e);
      }
  // Bit 4 inverts the lower tail from p and bit 8 the upper tail from q. Both fields hold 0.2, so
  // the bit alone selects the answer, and a mix-up would return the quantile of the opposite tail.
  for (uint32_t bit : {4u, 8u}) {
    BetaDistRequest r{};
    r.flags = bit;
    r.a = 3;
    r.b = 5;
    r.p = 0.2;
    r.q = 0.2;
    ASSERT_EQ(eval_beta_distribution(&r), 0);
    const double want = bit == 4 ? bm::ibeta_inv(3.0, 5.0, 0.2) : bm::ibetac_inv(3.0, 5.0, 0.2);
    EXPECT_NEAR(r.x, want, 1e-6 * want);
  }
  BetaDistRequest bad{};
  bad.flags = 1;
  bad.a = -1;
  bad.b = 2;
  bad.x = 0.5;
  EXPECT_EQ(eval_beta_distribution(&bad), 1);
}

TEST_F(BetaTF, CentralTAndF) {
  Worst worst_t{"t quantile"}, worst_p{"two-sided t p-value"}, worst_f{"F upper tail"};
  // The values 0.4999 and 0.5004 sit on either side of the median, where t passes through 0. A
  // relative error in t would be meaningless there, so the check below compares probabilities.
  for (double df : {0.3, 0.7, 1.0, 2.0, 5.0, 10.0, 30.0, 200.0, 1e5})
    for (double p : {1e-10, 1e-4, 0.025, 0.3, 0.4999, 0.5004, 0.7, 0.975, 0.9999}) {
      double t = 0;
      ASSERT_EQ(compute_t_quantile(p, df, &t), 0) << p << " " << df;
      const double want = bm::quantile(bm::students_t(df), p);
      // The iteration stops at a probability error of 1e-7 p.
      const double got_p = bm::cdf(bm::students_t(df), t);
      EXPECT_LT(rel(got_p, p), 3e-7) << p << " " << df << " " << t << " " << want;
      worst_t.see(rel(got_p, p));
    }
  for (double df : {0.6, 1.0, 3.0, 17.0, 1000.0})
    for (double t : {0.0, 0.1, 1.0, 2.5, 8.0, 60.0}) {
      double v = 0;
      compute_t_two_sided_pvalue(&v, t, df);
      // The t distribution is symmetric and the grid has no negative t, so the two-sided value is
      // twice the upper tail.
      const double want = 2 * bm::cdf(bm::complement(bm::students_t(df), t));
      EXPECT_LT(rel(v, want), 1e-12) << t << " " << df << " " << v << " " << want;
      worst_p.see(rel(v, want));
      for (double df1 : {1.0, 4.0, 40.0}) {
        // The t grid is reused to spread the F arguments: t = 60 gives x = 1200 and t = 0 gives x
        // = 0, where the upper tail is the whole mass, 1.
        const double x = t * t / 3;
        const double f = compute_f_upper_prob(x, df1, df);
        const double wf = x == 0 ? 1 : bm::cdf(bm::complement(bm::fisher_f(df1, df), x));
        EXPECT_LT(rel(f, wf), 1e-12) << x << " " << df1 << " " << df;
        worst_f.see(rel(f, wf));
      }
    }
  double t = 0;
  EXPECT_EQ(compute_t_quantile(0.975, 10, &t), 0);
  EXPECT_NEAR(t, 2.228138851986273, 1e-6);
  EXPECT_EQ(compute_t_quantile(0.5, 0.5, &t), 0);
  EXPECT_EQ(t, 0);
  // 9 marks t as untouched. The quantile at p = 1 is infinite and zero degrees of freedom are
  // invalid, so both calls return 1 and leave t as it was.
  t = 9;
  EXPECT_EQ(compute_t_quantile(1, 10, &t), 1);
  EXPECT_EQ(compute_t_quantile(0.5, 0, &t), 1);
  EXPECT_EQ(t, 9);
  // The argument is t squared. Since 2.228... is the 0.975 quantile for 10 degrees of freedom,
  // 0.025 lies beyond it on each side, 0.05 together.
  EXPECT_NEAR(compute_t2_upper_prob(2.228138851986273 * 2.228138851986273, 10), 0.05, 1e-12);
  EXPECT_EQ(compute_t2_upper_prob(0, 7), 1);
  EXPECT_EQ(compute_f_upper_prob(0, 3, 10), 1);
  // The F function returns its result directly, so bad arguments are signalled by -1, a value no
  // probability can take.
  EXPECT_EQ(compute_f_upper_prob(-1, 3, 10), -1);
  EXPECT_EQ(compute_f_upper_prob(1, 0, 10), -1);
}

TEST_F(BetaTF, MissingValueFrontDoors) {
  // Class 'I' stands in for plus infinity and 'M' for minus infinity in these calls, as the
  // results at p = 1 and p = 0 show.
  const double dot = missing_dot(), inf = make_missing_value('I'), minf = make_missing_value('M');
  EXPECT_TRUE(is_class(compute_scaled_t_quantile(0, 10, 1, 2), 'M'));
  EXPECT_TRUE(is_class(compute_scaled_t_quantile(1, 10, 1, 2), 'I'));
  // The result is location plus scale times the quantile, here 1 + 2 * 1.96. Infinite degrees of
  // freedom, and also 3e9 of them, must give the normal quantile.
  EXPECT_NEAR(compute_scaled_t_quantile(0.975, inf, 1, 2), 1 + 2 * 1.959963984540054, 1e-12);
  EXPECT_NEAR(compute_scaled_t_quantile(0.975, 3e9, 1, 2), 1 + 2 * 1.959963984540054, 1e-12);
  EXPECT_NEAR(compute_scaled_t_quantile(0.975, 10, 1, 2), 1 + 2 * 2.228138851986273, 1e-5);
  // These cases go wrong in one argument at a time: p, the degrees of freedom, the location or the
  // scale. Infinite classes are accepted for the degrees of freedom on the plus side only, and the
  // answer is a '.' missing value.
  for (double v : {compute_scaled_t_quantile(0.975, -1, 1, 2), compute_scaled_t_quantile(0.975, 10, inf, 2),
                   compute_scaled_t_quantile(0.975, minf, 1, 2), compute_scaled_t_quantile(dot, 10, 1, 2),
                   compute_scaled_t_quantile(0.975, 10, 1, inf), compute_scaled_t_quantile(0.975, 10, 1, minf),
                   compute_scaled_t_quantile(1.5, 10, 1, 2)})
    EXPECT_TRUE(is_class(v, '.'));
  double v = 3;
  // A statistic at minus infinity leaves nothing further out, so its p-value is exactly 0.
  compute_t_two_sided_pvalue(&v, minf, 10);
  EXPECT_EQ(v, 0);
  compute_t_two_sided_pvalue(&v, 0, 10);
  EXPECT_EQ(v, 1);
  compute_t_two_sided_pvalue(&v, 1, minf);
  EXPECT_TRUE(is_class(v, '.'));
  compute_t_two_sided_pvalue(&v, 1, -2);
  EXPECT_TRUE(is_class(v, '.'));
  compute_t_two_sided_pvalue(&v, 1.96, inf);
  EXPECT_NEAR(v, 0.04999579029644087, 1e-12);
}

TEST_F(BetaTF, NoncentralTAgainstBoost) {
  Worst worst{"noncentral t CDF"};
  for (double df : {0.6, 1.0, 3.0, 10.0, 50.0})
    for (double nc : {-3.0, -0.5, 0.0, 0.5, 1.0, 4.0, 12.0, 25.0})
      for (double t : {-20.0, -3.0, -1.0, -0.1, 0.0, 0.3, 1.0, 3.0, 8.0, 40.0}) {
        double p = 0;
        const int32_t st = compute_noncentral_t_cdf(t, df, nc, &p);
        const bm::non_central_t d(df, nc);
        const double lo = bm::cdf(d, t), hi = bm::cdf(bm::complement(d, t));
        // This predicts which arguments are computed by the integral and not by the series: t = -1
        // with nc = 0.5 is one, t = 1 with nc = 0.5 is not. The two have different failure rules,
        // so it must agree with the routine's own choice.
        const bool integral = std::fabs(nc) > 20 || (t < 0 && nc > 0);
        // The integral needs a scale point among x = 1, 2, ..., 256 where
        // the integrand is not negligible; far in the lower tail there is
        // none and the value is missing rather than wrong.
        bool scale_point = false;
        for (double x = 1; x <= 256; x *= 2) {
          const double s = std::sqrt(2.0) * t / std::sqrt(df);
          // The integrand at x is the chance that a normal variable stays below t sqrt(2x / df) -
          // nc, times the gamma density of shape df / 2, x being half the chi-square variable.
          const double g = bm::cdf(bm::normal(), s * std::sqrt(x) - nc) * bm::gamma_p_derivative(df / 2, x);
          scale_point = scale_point || g >= 4.0083367200179447e-292;
        }
        if (integral && !scale_point) {
          EXPECT_EQ(st, 1);
          EXPECT_TRUE(is_class(p, '.'));
          continue;
        }
        ASSERT_EQ(st, 0) << t << " " << df << " " << nc << " " << lo;
        // The series is Phi(-nc) plus or minus a sum, and both sides are
        // carried to about 1e-15 absolutely: the error is relative above
        // 1e-5 and absolute (below 1e-14) further out in either tail.
        const double e = std::fabs(p - lo) / std::fmax(lo, 1e-5);
        EXPECT_LT(e, 1e-9) << t << " " << df << " " << nc << " " << p << " " << lo << " " << hi;
        worst.see(e);
      }
  double p = 0;
  EXPECT_EQ(compute_noncentral_t_cdf(1, 10, 1, &p), 0);
  EXPECT_NEAR(p, 0.4902401, 1e-7);
  EXPECT_EQ(compute_noncentral_t_cdf(3, 20, 4, &p), 0);
  EXPECT_NEAR(p, 0.1739914, 1e-7);
  // The same nc = 25 is accepted at t = 1 in the grid above from 0.6 degrees of freedom up, but
  // with 0.4 the call must give status 1 and a '.' missing value.
  EXPECT_EQ(compute_noncentral_t_cdf(1, 0.4, 25, &p), 1);
  EXPECT_TRUE(is_class(p, '.'));
  double t = 0;
  EXPECT_EQ(compute_noncentral_t_quantile(0.5, 5, 2, &t), 0);
  EXPECT_NEAR(t, bm::quantile(bm::non_central_t(5, 2), 0.5), 1e-5);
  for (double q : {0.01, 0.3, 0.95}) {
    ASSERT_EQ(compute_noncentral_t_quantile(q, 8, -1.5, &t), 0);
    // The bound shrinks with q, so the small tail is held as tightly as the middle: q = 0.01
    // allows 2e-8.
    EXPECT_NEAR(bm::cdf(bm::non_central_t(8, -1.5), t), q, 2e-6 * q);
  }
}

TEST_F(BetaTF, NoncentralFAgainstBoost) {
  Worst worst{"noncentral F CDF"};
  for (double df1 : {1.0, 3.0, 10.0})
    for (double df2 : {2.0, 10.0, 80.0})
      for (double nc : {0.0, 0.5, 4.0, 10.0, 60.0, 400.0})
        for (double x : {0.01, 0.3, 1.0, 2.5, 7.0, 40.0}) {
          double p = 0;
          const int32_t st = compute_noncentral_f_cdf(x, df1, df2, nc, &p);
          // With nc = 0 the reference is Boost's central F distribution, which the noncentral one
          // reduces to.
          const double want = nc == 0 ? bm::cdf(bm::fisher_f(df1, df2), x) : bm::cdf(bm::non_central_f(df1, df2, nc), x);
          // A starting term below the exponential's range fails the sum;
          // that happens only where P itself is far below any printed value.
          if (st == 1 && want < 1e-30) continue;
          ASSERT_EQ(st, 0) << x << " " << df1 << " " << df2 << " " << nc << " " << want;
          // Down to 1e-3 the error is absolute and below that relative, so a P of 1e-6 has to be
          // right to 1e-17.
          const double e = want > 1e-3 ? std::fabs(p - want) : rel(p, want);
          EXPECT_LT(e, 1e-11) << x << " " << df1 << " " << df2 << " " << nc << " " << p << " " << want;
          worst.see(e);
        }
  double p = 7;
  EXPECT_EQ(compute_noncentral_f_cdf(1, 10, 10, 0, &p), 0);
  // With equal degrees of freedom F and 1/F have the same distribution, so exactly half of the
  // mass lies below 1.
  EXPECT_NEAR(p, 0.5, 1e-14);
  EXPECT_EQ(compute_noncentral_f_cdf(0, 3, 10, 4, &p), 0);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(compute_noncentral_f_cdf(-1, 3, 10, 4, &p), 1);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(compute_noncentral_f_cdf(1, 3, 10, -1, &p), 1);
  EXPECT_EQ(compute_noncentral_f_cdf(1, 3, 10, 1e10, &p), 1);
  EXPECT_EQ(compute_noncentral_f_cdf(1, 3, 10, 4, &p), 0);
  EXPECT_NEAR(p, 0.2070405, 1e-7);
}

}  // namespace

namespace {

// The log-scale requests against Boost: log tails, log densities and both
// quantiles.
TEST_F(BetaTF, NoncentralTAndFRequests) {
  Worst worst_t{"noncentral t request log tails and density"}, worst_f{"noncentral F request log tails and density"};
  for (double df : {1.0, 4.0, 30.0})
    for (double nc : {0.0, -1.5, 2.0, 9.0})
      for (double x : {-12.0, -1.0, 0.0, 0.5, 3.0, 25.0}) {
        NoncentralTRequest r{};
        // Flags 3 sets bits 1 and 2 together, and the three logs compared below are read from this
        // one call. Despite its name, the function evaluates at a given x here and inverts only in
        // the requests further down.
        r.flags = 3;
        r.x = x;
        r.df = df;
        r.nc = nc;
        ASSERT_EQ(solve_noncentral_t_quantile(&r), 0) << x << " " << df << " " << nc;
        const bm::non_central_t d(df, nc);
        const double lp = std::log(bm::cdf(d, x)), lq = std::log(bm::cdf(bm::complement(d, x)));
        const double ld = std::log(bm::pdf(d, x));
        for (auto [got, want] : {std::pair{r.log_p, lp}, std::pair{r.log_q, lq}, std::pair{r.log_density, ld}}) {
          // Boost's noncentral t is itself accurate to about 1e-15
          // absolutely: compare logs where the value exceeds 1e-12.
          if (!std::isfinite(want) || want < std::log(1e-12)) continue;
          const double e = std::fabs(got - want) / std::fmax(1.0, std::fabs(want));
          EXPECT_LT(e, 1e-8) << x << " " << df << " " << nc << " " << got << " " << want;
          worst_t.see(e);
        }
      }
  for (double p : {0.01, 0.4, 0.97}) {
    for (double nc : {-2.0, 0.0, 3.0}) {
      NoncentralTRequest r{};
      r.flags = 4;
      r.df = 6;
      r.nc = nc;
      r.p = p;
      ASSERT_EQ(solve_noncentral_t_quantile(&r), 0) << p << " " << nc;
      // The tolerance is relative for a large quantile and absolute near 0: x = 9 allows 1e-5, x =
      // 0 allows 1e-6.
      EXPECT_NEAR(r.x, bm::quantile(bm::non_central_t(6, nc), p), 1e-6 * (1 + std::fabs(r.x))) << p << " " << nc;
      NoncentralTRequest u{};
      u.flags = 8;
      u.df = 6;
      u.nc = nc;
      // The same probability is now an upper tail, so the expected quantile comes from Boost's
      // complement.
      u.q = p;
      ASSERT_EQ(solve_noncentral_t_quantile(&u), 0) << p << " " << nc;
      EXPECT_NEAR(u.x, bm::quantile(bm::complement(bm::non_central_t(6, nc), p)), 1e-6 * (1 + std::fabs(u.x)));
    }
  }
  for (double df1 : {2.0, 5.0})
    for (double df2 : {3.0, 20.0})
      for (double nc : {0.0, 3.0, 40.0, 800.0})
        for (double k : {0.1, 0.7, 1.0, 2.0, 6.0}) {
          // The factor (df1 + nc) / df1 moves x along with the bulk of the distribution. With df1
          // = 2 and nc = 800 it is 401, so k = 0.1 to 6 still covers both sides and not just the
          // far lower tail.
          const double x = k * (df1 + nc) / df1;
          NoncentralFRequest r{};
          r.x = x;
          r.df1 = df1;
          r.df2 = df2;
          r.nc = nc;
          ASSERT_EQ(eval_noncentral_f_log_probs(&r), 0) << x << " " << df1 << " " << df2 << " " << nc;
          const double lp = nc == 0 ? std::log(bm::cdf(bm::fisher_f(df1, df2), x)) : std::log(bm::cdf(bm::non_central_f(df1, df2, nc), x));
          const double lq = nc == 0 ? std::log(bm::cdf(bm::complement(bm::fisher_f(df1, df2), x)))
                                    : std::log(bm::cdf(bm::complement(bm::non_central_f(df1, df2, nc), x)));
          double ld = 0;
          // The F request yields the two tails only, so the log density comes from a separate
          // function and joins them in the comparison loop.
          ASSERT_EQ(compute_noncentral_f_log_density(x, df1, df2, nc, &ld), 0);
          const double wd = nc == 0 ? std::log(bm::pdf(bm::fisher_f(df1, df2), x)) : std::log(bm::pdf(bm::non_central_f(df1, df2, nc), x));
          for (auto [got, want] : {std::pair{r.log_p, lp}, std::pair{r.log_q, lq}, std::pair{ld, wd}}) {
            if (!std::isfinite(want) || want < std::log(1e-12)) continue;
            const double e = std::fabs(got - want) / std::fmax(1.0, std::fabs(want));
            EXPECT_LT(e, 1e-8) << x << " " << df1 << " " << df2 << " " << nc << " " << got << " " << want;
            worst_f.see(e);
          }
        }
  for (double p : {0.02, 0.5, 0.95}) {
    NoncentralFRequest r{};
    r.df1 = 4;
    r.df2 = 15;
    r.nc = 5;
    r.p = p;
    ASSERT_EQ(solve_noncentral_f_quantile(&r), 0) << p;
    const double want = bm::quantile(bm::non_central_f(4, 15, 5), p);
    EXPECT_NEAR(r.x, want, 1e-6 * want) << p;
  }
  // The zeroed request has no flag set and no degrees of freedom, and must be refused with 1.
  NoncentralTRequest bad{};
  bad.flags = 0;
  EXPECT_EQ(solve_noncentral_t_quantile(&bad), 1);
  NoncentralFRequest badf{};
  badf.df1 = 0;
  badf.df2 = 3;
  badf.p = 0.5;
  EXPECT_EQ(solve_noncentral_f_quantile(&badf), 1);
}

}  // namespace
