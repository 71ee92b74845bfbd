// Numerical integration on integrals with closed forms, the CDF root solver,
// and the gamma request, noncentral chi-square and chi-square quantile
// against Boost.Math (gamma_p, gamma_q, non_central_chi_squared,
// chi_squared quantiles). Each test prints the worst error it saw.
#include <gtest/gtest.h>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/non_central_chi_squared.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <cmath>
#include <cstdio>

#include "module/frame/missing.h"
#include "module/numeric/cdfroot.h"
#include "module/numeric/gammadist.h"
#include "module/numeric/integrate.h"
#include "module/numeric/noncentral_chisq.h"
#include "tests/numeric/numeric_test_support.h"
#include "tests/support/host_fixture.h"

namespace {

namespace bm = boost::math;

// Installs the host before each test through qor_test::install_host. The tests share no other
// state: each one builds its own zero-initialised requests, so a field that a test does not set is
// 0.
class GammaIntegration : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

using numtest::rel;
using numtest::Worst;

using Fn = double (*)(double);
// Adapts a plain one-argument function to the integrator's callback signature. The function
// pointer travels in the void* user data and is cast back here, so user_data must hold an Fn
// whenever this is the integrand. It returns 0, so an integrand passed this way cannot report a
// failure.
int32_t call(double x, void* f, double* v) {
  *v = reinterpret_cast<Fn>(f)(x);
  return 0;
}

// Builds a request with first step 1 and at most 20 passes. The cases use mode 1 for the whole
// line, 2 for a half-line and 3 for a finite interval. Callers adjust individual fields
// afterwards, as the result is returned by value.
IntegrationRequest request(uint32_t mode, Fn f, double a, double b, double scale, double eps) {
  IntegrationRequest r{};
  r.mode = mode;
  r.lower = a;
  r.upper = b;
  r.scale_point = scale;
  r.first_step = 1;
  r.tolerance = eps;
  r.max_passes = 20;
  r.test_mode = 0;
  r.integrand = call;
  r.user_data = reinterpret_cast<void*>(f);
  return r;
}

TEST_F(GammaIntegration, IntegralsWithClosedForms) {
  struct Case {
    const char* what;
    uint32_t mode;
    Fn f;
    double a, b, scale, exact;
  };
  const Case cases[] = {
      {"gaussian on the line", 1, [](double x) { return std::exp(-x * x); }, 0, 0, 0, std::sqrt(M_PI)},
      {"peaked on the line", 1, [](double x) { return std::exp(-1e4 * x * x); }, 0, 0, 0, std::sqrt(M_PI) / 100},
      {"exponential on a half-line", 2, [](double x) { return std::exp(-x); }, 0, 0, 1, 1},
      {"x^-1/2 e^-x, singular at 0", 2, [](double x) { return std::exp(-x) / std::sqrt(x); }, 0, 0, 1, std::sqrt(M_PI)},
      {"constant on [0, 2]", 3, [](double) { return 1.0; }, 0, 2, 1, 2},
      {"log x on [0, 1], singular at 0", 3, [](double x) { return std::log(x); }, 0, 1, 0.5, -1},
      {"x^-1/2 on [0, 1], singular at 0", 3, [](double x) { return 1 / std::sqrt(x); }, 0, 1, 0.5, 2},
      {"smooth cosine on [0, pi/2]", 3, [](double x) { return std::cos(x); }, 0, M_PI / 2, 0.7, 1},
  };
  Worst worst{"integration against closed forms"};
  for (const auto& c : cases) {
    auto r = request(c.mode, c.f, c.a, c.b, c.scale, 1e-12);
    // This peak is about 0.01 wide. With a first step of 1, the nodes next to 0 would give
    // exp(-1e4), which underflows to 0, and the sum would see a single term. The case is
    // recognised by its function pointer, so it must stay at index 1.
    if (c.f == cases[1].f) r.first_step = 0.01;
    double v = 0;
    ASSERT_EQ(integrate_with_callback(&r, &v), 0) << c.what;
    EXPECT_LT(rel(v, c.exact), 1e-12) << c.what << " " << v;
    worst.see(rel(v, c.exact));
  }
  auto g = request(1, cases[0].f, 0, 0, 0, 1e-12);
  double v = 0;
  ASSERT_EQ(integrate_with_callback(&g, &v), 0);
  // Pins the number of passes the plain gaussian takes, so a change that still converges but costs
  // more work shows up here.
  EXPECT_EQ(g.passes, 2);
  auto e = request(2, cases[2].f, 0, 0, -1, 1e-12);
  ASSERT_EQ(integrate_with_callback(&e, &v), 0);
  EXPECT_EQ(e.scale_point, 1);  // a scale point at or below a starts at the first step
  // The scale point lies 1e-12 from the upper end and is replaced by 1. On [0, 2] that is both the
  // midpoint and one first step above the lower end, so this check does not tell those two rules
  // apart.
  auto i = request(3, cases[4].f, 0, 2, 2 - 1e-12, 1e-12);
  ASSERT_EQ(integrate_with_callback(&i, &v), 0);
  EXPECT_EQ(i.scale_point, 1);
}

TEST_F(GammaIntegration, IntegrationFailures) {
  // The 42 is a sentinel: the last check of the test requires that none of the failed integrations
  // wrote to the result.
  double v = 42;
  auto r = request(1, [](double x) { return std::exp(-x * x); }, 0, 0, 0, 1e-12);
  r.max_passes = 0;
  EXPECT_EQ(integrate_with_callback(&r, &v), 1);
  // An integrand that is zero everywhere is reported as a failure, not as an integral of 0.
  auto z = request(1, [](double) { return 0.0; }, 0, 0, 0, 1e-12);
  EXPECT_EQ(integrate_with_callback(&z, &v), 1);
  auto f = request(1, [](double x) { return std::exp(-x * x); }, 0, 0, 0, 1e-12);
  // The integrand is the constant 1, so its terms do not decay and the walk to the right gets past
  // x = 2, where the callback returns 1. That status has to come back as a failure of the whole
  // integration, even though a value was written.
  f.integrand = [](double x, void*, double* out) -> int32_t {
    *out = 1;
    return x > 2 ? 1 : 0;
  };
  EXPECT_EQ(integrate_with_callback(&f, &v), 1);
  auto m = request(4, [](double) { return 1.0; }, 0, 0, 0, 1e-12);
  EXPECT_EQ(integrate_with_callback(&m, &v), 1);
  EXPECT_EQ(v, 42);
}

// One trapezoid pass: with the flag, from the mapped scale point with the
// tail rule; without it, from the stored t0 with exactly count + 1 terms
// per tail. Sums: R, sum(exp(-(-8:8)^2)), 0.5 * sum(exp(-((-9:9) / 2)^2))
// and t <- exp(-6:6); sum(t * exp(-t)).
TEST_F(GammaIntegration, SingleTrapezoidPass) {
  auto r = request(1, [](double x) { return std::exp(-x * x); }, 0, 0, 0, 1e-12);
  // A direct call to the pass bypasses integrate_with_callback, so the tail tolerance, term limits
  // and step are filled in by hand. The 10000 is a limit on entry; after a pass with the flag, the
  // same fields hold the number of terms used.
  r.tail_tolerance = 1e-12 / 3;
  r.left_terms = r.right_terms = 10000;
  r.half_step = 1;
  ASSERT_EQ(integrate_trapezoid_pass(&r, 1), 0);
  // Each tail ends at |x| = 8: the terms at 6, 7 and 8 are below eps / 3 of the sum.
  EXPECT_EQ(r.right_terms, 8);
  EXPECT_EQ(r.left_terms, 8);
  // The reference is the discrete sum, not the integral: at step 1 the trapezoid rule exceeds
  // sqrt(pi) by about 1.8e-4.
  EXPECT_LT(rel(r.estimate, 1.7726372048266521), 1e-15);
  EXPECT_EQ(r.step, 1);
  // The pass takes its step from half_step and then halves that field, so consecutive calls refine
  // the grid: 1 on this call, 0.5 on the next. The pass counter stays at 0, so counting is left to
  // the caller.
  EXPECT_EQ(r.half_step, 0.5);
  EXPECT_EQ(r.passes, 0);
  ASSERT_EQ(integrate_trapezoid_pass(&r, 0), 0);
  EXPECT_EQ(r.step, 0.5);
  EXPECT_EQ(r.right_terms, 8);
  // Nine terms per tail at step 0.5 reach |x| = 4.5. The first terms left out, at |x| = 5,
  // contribute 0.5 * 2 * exp(-25), about 1.4e-11, which is how far this reference lies below
  // sqrt(pi).
  EXPECT_LT(rel(r.estimate, 1.772453850891555), 1e-15);

  // Half-line from a stored t0 = 1: terms t e^-t at t = e^k, |k| <= 6.
  auto h = request(2, [](double x) { return std::exp(-x); }, 0, 0, 1, 1e-12);
  // Without the flag a tail has count + 1 terms, so 5 gives the six terms on each side of k = 0.
  h.left_terms = h.right_terms = 5;
  h.half_step = 1;
  ASSERT_EQ(integrate_trapezoid_pass(&h, 0), 0);
  EXPECT_LT(rel(h.estimate, 0.99918872559291017), 1e-15);
  EXPECT_EQ(h.left_terms, 5);

  auto bad = request(4, [](double) { return 1.0; }, 0, 0, 0, 1e-12);
  bad.half_step = 1;
  EXPECT_EQ(integrate_trapezoid_pass(&bad, 1), 1);
  EXPECT_EQ(integrate_trapezoid_pass(&bad, 0), 1);
}

// Log upper tail of the exponential distribution.
int32_t exponential_log_q(CdfRootRequest* r) {
  // Outside the support the callback fails instead of returning log 1 = 0. Inside it, log Q(x) =
  // -x, so the root for a target L is simply -L.
  if (r->current_x < 0) return 1;
  *r->value_cell = -r->current_x;
  return 0;
}

TEST_F(GammaIntegration, CdfRootSolver) {
  // The cell has two roles: it holds the target when the solver is called, and the callback then
  // overwrites it with the function value at current_x. It must therefore be loaded again before
  // each solve.
  double cell = std::log(0.5);
  CdfRootRequest r{};
  // Kind 2 makes the target a log upper tail and step mode 2 moves the start by factors; the later
  // logistic case uses kind 0 for a plain probability and step mode 1 for additive steps.
  r.target_kind = 2;
  r.step_mode = 2;
  r.value_cell = &cell;
  r.second_tolerance = 1e-13;
  r.start_value = 1;
  r.expansion_factor = 1.5;
  r.contraction_factor = 0.9;
  r.cdf_callback = exponential_log_q;
  ASSERT_EQ(solve_cdf_root(&r), 0);
  EXPECT_NEAR(r.current_x, std::log(2.0), 1.053671212772351e-8 * std::log(2.0));
  // Far tail: Q = 1e-300.
  cell = std::log(1e-300);
  // The request is used a second time, so the converged flag and the start are reset along with
  // the target. The root is 690.8, far from the start of 1, which exercises a long run of
  // expansions.
  r.converged = 0;
  r.start_value = 1;
  ASSERT_EQ(solve_cdf_root(&r), 0);
  EXPECT_NEAR(r.current_x, 300 * std::log(10.0), 1e-7 * 690);
  // Additive steps, probability target, a logistic CDF with its root at -3.
  double p = 1 / (1 + std::exp(3.0 - 0.0));
  // This is the value that the callback below gives at x = -3: 1 / (1 + e^2), about 0.119.
  p = 1 / (1 + std::exp(-(-3.0 + 1.0)));
  CdfRootRequest s{};
  s.target_kind = 0;
  s.step_mode = 1;
  s.value_cell = &p;
  s.start_value = 1;
  s.expansion_factor = 2;
  s.contraction_factor = 0.5;
  s.second_tolerance = 1e-13;
  // The root is negative, so the minimum is moved far below the 0 left by the initialiser.
  // Additive steps can cross zero from the start at 1, which multiplying by positive factors
  // cannot do.
  s.minimum_start = -1e300;
  s.cdf_callback = [](CdfRootRequest* q) -> int32_t {
    *q->value_cell = 1 / (1 + std::exp(-(q->current_x + 1)));
    return 0;
  };
  const double target = p;
  ASSERT_EQ(solve_cdf_root(&s), 0) << s.reason << " " << s.current_x;
  EXPECT_NEAR(s.current_x, -3, 1e-6);
  p = target;
  // Failures: a bad kind calls nothing; a constant never brackets; a start
  // below the minimum is invalid.
  CdfRootRequest bad{};
  bad.target_kind = 3;
  bad.value_cell = &cell;
  bad.cdf_callback = [](CdfRootRequest*) -> int32_t { ADD_FAILURE(); return 1; };
  EXPECT_EQ(solve_cdf_root(&bad), 1);
  CdfRootRequest flat{};
  flat.target_kind = 2;
  flat.step_mode = 2;
  cell = std::log(0.5);
  flat.value_cell = &cell;
  flat.start_value = 1;
  flat.expansion_factor = 1.5;
  flat.contraction_factor = 0.7;
  // The value stays at -5 while the target is log 0.5, about -0.69, so no step can change the sign
  // of the difference. The search has to give up with reason 1 instead of looping.
  flat.cdf_callback = [](CdfRootRequest* q) -> int32_t {
    *q->value_cell = -5;
    return 0;
  };
  EXPECT_EQ(solve_cdf_root(&flat), 1);
  EXPECT_EQ(flat.reason, 1);
  flat.minimum_start = 2;
  EXPECT_EQ(solve_cdf_root(&flat), 1);
  // Both failures return 1, so the reason field is what separates a start of 1 below the minimum
  // of 2 from a failed bracket.
  EXPECT_EQ(flat.reason, kCdfRootInvalidStart);
  // A callback that meets the target at the start ends there.
  CdfRootRequest exact{};
  // The step factors are left at 0 here, since log Q(1) = -1 equals the target and the solver
  // should return before it needs a step.
  exact.target_kind = 2;
  exact.step_mode = 2;
  cell = -1;
  exact.value_cell = &cell;
  exact.start_value = 1;
  exact.cdf_callback = exponential_log_q;
  EXPECT_EQ(solve_cdf_root(&exact), 0);
  EXPECT_EQ(exact.current_x, 1);
}

TEST_F(GammaIntegration, GammaRequestLogTails) {
  Worst worst{"gamma request log P, log Q"};
  for (double a : {0.01, 0.3, 0.5, 1.0, 2.5, 10.0, 150.0, 1e4, 2e9})
    for (double k : {1e-6, 0.01, 0.3, 0.9, 1.0, 1.1, 2.0, 5.0, 40.0, 300.0}) {
      // For a = 2e9 the standard deviation is about 4.5e4, or 2.2e-5 of the mean, so multiples
      // such as 0.3 or 2 would lie hopelessly far in a tail. Scaling the offset by 1e-5 puts k = 2
      // at about 0.45 standard deviations above the mean and k = 5 at about 1.8.
      const double x = a >= 1e9 ? a * (1 + (k - 1) * 1e-5) : a * k;
      GammaDistRequest r{};
      // The flags are bits that select the outputs: 1 gives both log tails and 2 the log density,
      // from x; 4 gives x from p and 8 gives x from q.
      r.flags = 1;
      r.x = x;
      r.a = a;
      ASSERT_EQ(eval_gamma_distribution(&r), 0) << a << " " << x;
      const double lp = std::log(bm::gamma_p(a, x)), lq = std::log(bm::gamma_q(a, x));
      // Log tails: relative error of the tail below one, absolute in the log.
      const double tol = a >= 1e9 ? 1e-6 : 1e-11;
      for (auto [got, want] : {std::pair{r.log_p, lp}, std::pair{r.log_q, lq}}) {
        // Boost's tails below the smallest normal double are subnormal and
        // lose their digits; the far tail is checked in closed form below.
        if (!std::isfinite(want) || want < -700) continue;
        // For a log tail of -50 this allows an error of 5e-10 in the log at a tolerance of 1e-11;
        // for logs between -1 and 0 the error is taken as absolute.
        const double e = std::fabs(got - want) / std::fmax(1.0, std::fabs(want));
        EXPECT_LT(e, tol) << a << " " << x << " " << got << " " << want;
        if (a < 1e9) worst.see(e);
      }
    }
  GammaDistRequest far{};
  far.flags = 1;
  far.x = 1000;
  far.a = 2;
  ASSERT_EQ(eval_gamma_distribution(&far), 0);
  // For shape 2, Q = (1 + x) e^-x, so the log is log(1001) - 1000, about -993. Q itself underflows
  // a double, so the result cannot come from taking the log of a computed tail.
  EXPECT_NEAR(far.log_q, std::log(1001.0) - 1000, 1e-10);
  EXPECT_EQ(far.log_p, 0);
  GammaDistRequest both{};
  both.flags = 3;
  both.x = 0;
  both.a = 2;
  ASSERT_EQ(eval_gamma_distribution(&both), 0);
  // At x = 0 the density for shape 2 is 0 and its log has no finite value. The request still
  // succeeds and marks that output as missing.
  EXPECT_TRUE(is_missing_value(both.log_density));
  for (uint32_t flags : {0u, 16u}) {
    GammaDistRequest bad{};
    bad.flags = flags;
    bad.x = 1;
    bad.a = 1;
    EXPECT_EQ(eval_gamma_distribution(&bad), 1);
  }
  GammaDistRequest neg{};
  neg.flags = 1;
  neg.x = -1;
  neg.a = 1;
  EXPECT_EQ(eval_gamma_distribution(&neg), 1);
  double d = 0;
  // The arguments are x, then shape, the reverse of Boost's order below. Here the density is 2
  // e^-2, with log about -1.307.
  EXPECT_EQ(compute_gamma_log_density(2, 3, &d), 0);
  EXPECT_NEAR(d, std::log(bm::gamma_p_derivative(3.0, 2.0)), 1e-14);
  EXPECT_EQ(compute_gamma_log_density(-1, 3, &d), 1);
}

TEST_F(GammaIntegration, GammaRequestQuantiles) {
  Worst worst{"gamma quantiles (relative)"};
  for (double a : {0.05, 0.5, 1.0, 3.0, 40.0, 5000.0})
    for (double p : {1e-200, 1e-12, 0.01, 0.5, 0.9, 0.999999}) {
      // The lower quantile of 1e-200 underflows for shapes below 1.
      if (p == 1e-200 && a < 1) continue;
      GammaDistRequest r{};
      r.flags = 4;
      r.a = a;
      r.p = p;
      ASSERT_EQ(eval_gamma_distribution(&r), 0) << a << " " << p;
      const double want = bm::gamma_p_inv(a, p);
      EXPECT_LT(rel(r.x, want), 1e-7) << a << " " << p << " " << r.x;
      worst.see(rel(r.x, want));
      // The upper search brackets with at most 68 contractions from its
      // start; a quantile beyond their reach is reported as a failure.
      if (bm::gamma_q_inv(a, p) < 1e-60) {
        GammaDistRequest u{};
        u.flags = 8;
        u.a = a;
        u.q = p;
        EXPECT_EQ(eval_gamma_distribution(&u), 1);
        EXPECT_TRUE(is_missing_value(u.x));
        continue;
      }
      GammaDistRequest u{};
      u.flags = 8;
      u.a = a;
      u.q = p;
      ASSERT_EQ(eval_gamma_distribution(&u), 0) << a << " " << p;
      const double wq = bm::gamma_q_inv(a, p);
      EXPECT_LT(rel(u.x, wq), 1e-7) << a << " " << p << " " << u.x;
      worst.see(rel(u.x, wq));
    }
  GammaDistRequest zero{};
  zero.flags = 4;
  zero.a = 1;
  zero.p = 0;
  // A quantile request with p = 0 is refused, unlike compute_chisq_quantile, which accepts 0 and
  // returns x = 0.
  EXPECT_EQ(eval_gamma_distribution(&zero), 1);
  GammaDistRequest half{};
  half.flags = 4;
  half.a = 1;
  half.p = 0.5;
  ASSERT_EQ(eval_gamma_distribution(&half), 0);
  // Shape 1 is the exponential distribution, whose median is log 2.
  EXPECT_NEAR(half.x, std::log(2.0), 1e-8);
}

TEST_F(GammaIntegration, NoncentralChisqAndChisqQuantile) {
  Worst worst{"noncentral chi-square P"}, worst_q{"chi-square quantile"};
  for (double df : {0.5, 1.0, 3.0, 12.0, 90.0})
    for (double nc : {0.0, 0.3, 2.0, 15.0, 120.0})
      for (double k : {0.05, 0.5, 1.0, 1.6, 3.0}) {
        const double x = (df + nc) * k;
        double p = 0, q = 0;
        ASSERT_EQ(compute_noncentral_chisq_cdf(x, df, nc, &p, &q), 0) << x << " " << df << " " << nc;
        // With nc = 0 the distribution is the central chi-square, whose lower tail is gamma_p(df /
        // 2, x / 2), so that case is checked against the incomplete gamma function.
        const double want = nc == 0 ? bm::gamma_p(df / 2, x / 2) : bm::cdf(bm::non_central_chi_squared(df, nc), x);
        // The error is relative down to P = 1e-6 and is then measured against that floor, so for
        // smaller P the bound of 1e-10 means an absolute error of 1e-16.
        const double e = std::fabs(p - want) / std::fmax(want, 1e-6);
        EXPECT_LT(e, 1e-10) << x << " " << df << " " << nc << " " << p << " " << want;
        worst.see(e);
        EXPECT_NEAR(p + q, 1, 1e-15);
      }
  double p = 0, q = 0;
  EXPECT_EQ(compute_noncentral_chisq_cdf(-1, 3, 1, &p, &q), 1);
  // A refused call marks both outputs as missing instead of leaving the zeros set above.
  EXPECT_TRUE(is_missing_value(p) && is_missing_value(q));
  EXPECT_EQ(compute_noncentral_chisq_cdf(0, 3, 1, &p, &q), 0);
  EXPECT_EQ(p, 0);
  EXPECT_EQ(q, 1);
  for (double df : {0.3, 1.0, 2.0, 7.0, 55.0, 1e4})
    for (double pr : {1e-8, 0.01, 0.05, 0.5, 0.95, 0.999}) {
      double x = 0;
      ASSERT_EQ(compute_chisq_quantile(pr, df, &x), 0) << pr << " " << df;
      // The iteration stops when P is within 1e-7 min(p, 1-p) of p.
      const double back = bm::gamma_p(df / 2, x / 2);
      const double e = std::fabs(back - pr) / std::fmin(pr, 1 - pr);
      EXPECT_LT(e, 1e-7) << pr << " " << df << " " << x;
      worst_q.see(e);
    }
  double x = 0;
  ASSERT_EQ(compute_chisq_quantile(0.95, 1, &x), 0);
  // With one degree of freedom this is the square of the normal 0.975 quantile, 1.959964^2.
  EXPECT_NEAR(x, 3.841458820694124, 4e-8);
  // Here 1 - p is about 1e-13, and a probability this close to 1 is refused, while p = 0 below is
  // accepted with the exact answer 0.
  EXPECT_EQ(compute_chisq_quantile(0.9999999999999, 1, &x), 1);
  EXPECT_EQ(compute_chisq_quantile(0.5, 0, &x), 1);
  EXPECT_EQ(compute_chisq_quantile(0, 3, &x), 0);
  EXPECT_EQ(x, 0);
}

}  // namespace

namespace {

TEST_F(GammaIntegration, NoncentralChisqRequest) {
  Worst worst{"noncentral chi-square request log tails"}, worst_q{"noncentral chi-square request quantiles"};
  for (double df : {0.7, 3.0, 20.0})
    for (double nc : {0.0, 1.5, 30.0, 700.0})
      for (double k : {0.2, 0.8, 1.0, 1.5, 2.5}) {
        NoncentralChisqRequest r{};
        r.flags = 3;
        r.df = df;
        r.nc = nc;
        r.x = (df + nc) * k;
        // Despite its name, the function also evaluates tails and density at a given x; the flags
        // decide, with the same bits as in the gamma request.
        ASSERT_EQ(solve_noncentral_chisq_quantile(&r), 0) << df << " " << nc << " " << r.x;
        const bm::non_central_chi_squared d(df, nc);
        const double x = (df + nc) * k;
        const double lp = nc == 0 ? std::log(bm::gamma_p(df / 2, x / 2)) : std::log(bm::cdf(d, x));
        // The complement form has Boost compute the upper tail directly; 1 - cdf would lose its
        // digits when the tail is small.
        const double lq = nc == 0 ? std::log(bm::gamma_q(df / 2, x / 2)) : std::log(bm::cdf(bm::complement(d, x)));
        // gamma_p_derivative differentiates with respect to x / 2, so the chain rule brings in the
        // extra factor of 1 / 2.
        const double ld = nc == 0 ? std::log(bm::gamma_p_derivative(df / 2, x / 2) / 2) : std::log(bm::pdf(d, x));
        for (auto [got, want] : {std::pair{r.log_p, lp}, std::pair{r.log_q, lq}, std::pair{r.log_density, ld}}) {
          // Logs below -700 belong to tails under about 1e-304, close to the end of the normal
          // double range, where the log of Boost's value is no longer a good reference.
          if (!std::isfinite(want) || want < -700) continue;
          const double e = std::fabs(got - want) / std::fmax(1.0, std::fabs(want));
          EXPECT_LT(e, 1e-9) << df << " " << nc << " " << x << " " << got << " " << want;
          worst.see(e);
        }
      }
  for (double df : {2.0, 9.0})
    for (double nc : {0.0, 4.0, 60.0})
      for (double p : {1e-6, 0.05, 0.5, 0.99}) {
        NoncentralChisqRequest r{};
        r.flags = 4;
        r.df = df;
        r.nc = nc;
        r.p = p;
        ASSERT_EQ(solve_noncentral_chisq_quantile(&r), 0) << df << " " << nc << " " << p;
        // The gamma quantile is in units of x / 2, hence the factor 2 for the central case.
        const double want = nc == 0 ? 2 * bm::gamma_p_inv(df / 2, p) : bm::quantile(bm::non_central_chi_squared(df, nc), p);
        EXPECT_LT(rel(r.x, want), 1e-7) << df << " " << nc << " " << p;
        worst_q.see(rel(r.x, want));
        NoncentralChisqRequest u{};
        u.flags = 8;
        u.df = df;
        u.nc = nc;
        // The same number now serves as an upper tail, so u.x is a different point from r.x unless
        // p is 0.5.
        u.q = p;
        ASSERT_EQ(solve_noncentral_chisq_quantile(&u), 0) << df << " " << nc << " " << p;
        const double wq = nc == 0 ? 2 * bm::gamma_q_inv(df / 2, p)
                                  : bm::quantile(bm::complement(bm::non_central_chi_squared(df, nc), p));
        EXPECT_LT(rel(u.x, wq), 1e-7) << df << " " << nc << " " << p;
        worst_q.see(rel(u.x, wq));
      }
  NoncentralChisqRequest bad{};
  bad.flags = 16;
  EXPECT_EQ(solve_noncentral_chisq_quantile(&bad), 1);
  bad.flags = 1;
  bad.x = -1;
  bad.df = 2;
  EXPECT_EQ(solve_noncentral_chisq_quantile(&bad), 1);
}

}  // namespace
