// Incomplete beta function by a continued fraction evaluated in the
// orientation in which it converges fast, with power-of-two rescaling of the
// recurrence; the beta quantile by Newton or Halley steps from the start of
// algorithm AS 109; and the request routine on the log scale.
#include "module/numeric/beta.h"

#include <cmath>

#include "module/numeric/expow.h"
#include "module/numeric/loggamma.h"
#include "module/numeric/normal.h"

namespace {

// Computes the lower tail, density, log tails and quantiles of the beta distribution. The plain
// and the log-scale routine both form the log density with compute_log_beta, orient the continued
// fraction, and multiply argument, density and tail factor; the other tail is the complement. The
// quantile routines fold the target to at most one half, take a start from a normal deviate and
// repeat next_iterate on compute_incomplete_beta. The request routine also records its
// intermediate results in the caller's request and turns to a bracketed search when the iteration
// gives no answer.
constexpr double kExpUnderflow = -708.3964185;
constexpr double kMaxShape = 2147483647.0;
// Finite, so that the difference of two log tails, which the fallback search uses as a logit,
// stays finite when one tail is zero.
constexpr double kLogZero = -1.3407807929943e154;
constexpr double kLowerLimit = 2.225073858507202e-293;
constexpr double kUpperLimit = 0.999999999999889;

// Orientation, shift and the continued fraction of I_y(p, q) shared by the
// plain routine and the log-scale request.
struct Fraction {
  bool complemented = false;
  double p = 0, q = 0, y = 0, p1 = 0;
  double value = 1.0;
  bool converged = false;

  void orient(double x, double a, double b) {
    // s is the standard deviation times a + b, so the first test asks whether x lies more than two
    // standard deviations above the mean. With a = 2, b = 3, x = 0.9, s is 1 and 4.5 > 4: the
    // fraction runs for the upper tail with p = 3, q = 2, y = 0.1.
    const double s = std::sqrt(a * b / (a + b + 1.0));
    complemented = x * (a + b) > a + 2.0 * s || (a + b + 6.0) * x > a + 3.0;
    if (complemented) {
      p = b; q = a; y = 1.0 - x;
    } else {
      p = a; q = b; y = x;
    }
    p1 = p < 1.0 ? p + 1.0 : p;
  }

  // 1/(1 + d1/(1 + d2/(1 + ...))) with at most 399 updates.
  void run(double tolerance) {
    // y must lie strictly between 0 and 1, so callers settle both ends of the range first.
    const double r = (1.0 - y) / y;
    double k = 1.0, l = 1.0, s = 0.0, n = 1.0;
    double e = 1.0, e_prev = 0.0;
    converged = false;
    for (int i = 1; i <= 399; ++i) {
      if (tolerance * e > std::fabs(e - e_prev)) {
        converged = true;
        break;
      }
      // For a whole q this is zero at i = q, which leaves n / l unchanged and ends the loop at the
      // next test. With q = 1 the value is 1.
      const double d_odd = (p1 + i - 1) * (i - q) / (r * (p1 + 2.0 * i - 2) * (p1 + 2.0 * i - 1));
      const double d_even = i * (p1 + q + i - 1) / (r * (p1 + 2.0 * i - 1) * (p1 + 2.0 * i));
      k = d_odd * k + l;
      l = d_even * l + k;
      s = d_odd * s + n;
      n = d_even * n + s;
      e_prev = e;
      e = l == 0.0 ? 1.7976931348623157e308 : n / l;
      int ex = 0;
      const double m = std::frexp(l, &ex);
      // All four terms take the same power of two, so n / l keeps its value while the terms stay
      // in range.
      if (ex > 354 || ex < -354) {
        l = m;
        k = std::ldexp(k, -ex);
        s = std::ldexp(s, -ex);
        n = std::ldexp(n, -ex);
      }
    }
    value = e;
  }

  // The factor by which y times the density gives the directly computed tail.
  double tail_factor() const {
    if (p >= 1.0) return value / p;
    // For p below 1 the fraction ran with p + 1; this applies I_y(p, q) = I_y(p + 1, q) + y^p (1 -
    // y)^q / (p B(p, q)). With p = 0.5, q = 1 the factor is 2 and the tail comes out as sqrt(y).
    return ((1.0 - y) + (p1 + q - 1.0) * y * value / p1) / p;
  }
};

double exp_or_zero(double v) { return v < kExpUnderflow ? 0.0 : compute_exp_checked(v); }

// log1p(-e^v) with the log of zero for v = 0.
double log_complement(double v) {
  const double e = exp_or_zero(v);
  return e >= 1.0 ? kLogZero : compute_log1p(-e);
}

// Normal deviate of an upper tail p (Abramowitz and Stegun 26.2.22).
double rough_upper_deviate(double p) {
  // Meant for p up to 0.5, to which both callers fold their target: 0.025 gives about 1.96 and 0.5
  // about 0.
  double y = std::sqrt(-2.0 * std::log(p));
  return y - (2.30753 + 0.27061 * y) / (1.0 + (0.99229 + 0.04481 * y) * y);
}

// Start of the quantile iteration for the lower tail p of Beta(a, b), and
// whether Halley steps are taken.
double quantile_start(double p, double a, double b, bool* halley) {
  const double y = rough_upper_deviate(p);
  if (a > 1.0 && b > 1.0) {
    *halley = true;
    // With both shapes above 1, h exceeds 1 and r is at least -0.5, so the square root below has a
    // positive argument.
    const double r = (y * y - 3.0) / 6.0, s = 1.0 / (2.0 * a - 1.0), t = 1.0 / (2.0 * b - 1.0);
    const double h = 2.0 / (s + t);
    const double w = y * std::sqrt(h + r) / h - (t - s) * (r + 0.8333 - 0.6666 / h);
    return a / (a + b * std::exp(2.0 * w));
  }
  *halley = false;
  double x0 = a / (a + b) - y * std::sqrt(a * b / ((a + b) * (1.0 + a + b)));
  // The normal start can fall below zero; p^(1/a) cannot. For p = 0.01, a = 0.5 it is 0.0001.
  if (x0 < 1e-9) x0 = std::exp(std::log(p) / a);
  return x0;
}

double next_iterate(double x, double diff, double f, double a, double b, bool halley, double P, double p) {
  double next;
  // Tested first because the other branches divide by f. The end chosen here is then turned into a
  // halving step toward it.
  if (f < 5.562684646268004e-305) next = P > p ? 0.0 : 1.0;
  else if (halley) next = x - diff / (f - 0.5 * diff * ((a - 1.0) / x - (b - 1.0) / (1.0 - x)));
  else next = x - diff / f;
  // A step past an end goes half the way there instead: from x = 0.4, a result of 1.2 becomes 0.7
  // and one of -0.1 becomes 0.2.
  if (next >= 1.0) next = (x + 1.0) / 2.0;
  else if (next <= 0.0) next = x / 2.0;
  return next;
}

// Log tails of Beta(a, b) at x into the request.
int32_t compute_beta_log_probs(BetaDistRequest* r) {
  const double x = r->x, a = r->a, b = r->b;
  if (a > kMaxShape || b > kMaxShape || !(x >= 0.0 && x <= 1.0)) return 1;
  // At an end where the shape is not 1 the log density is infinite or undefined, so the request
  // fails.
  if ((x == 0.0 && a != 1.0) || (x == 1.0 && b != 1.0)) return 1;
  r->saved_x = x;
  r->saved_a = a;
  r->saved_b = b;
  const double lb = compute_log_beta(a, b);
  // The ends: the whole mass lies on one side; the density there is finite
  // only for a = 1 (at 0: b) and b = 1 (at 1: a).
  if (x == 0.0) {
    r->log_p = kLogZero;
    r->log_q = 0.0;
    r->log_density = std::log(b);
    return 0;
  }
  if (x == 1.0) {
    r->log_p = 0.0;
    r->log_q = kLogZero;
    r->log_density = std::log(a);
    return 0;
  }
  r->log_density = (a - 1.0) * std::log(x) + (b - 1.0) * compute_log1p(-x) - lb;
  Fraction f;
  f.orient(x, a, b);
  f.run(r->tolerance);
  r->last_fraction = f.value;
  r->one_minus_x = 1.0 - x;
  const double factor = f.tail_factor();
  // Adding logs keeps tails far too small for a double, which compute_incomplete_beta would return
  // as 0.
  double log_tail = factor > 0.0 ? std::log(f.y) + std::log(factor) + r->log_density : kLogZero;
  if (log_tail > 0.0) log_tail = 0.0;
  if (f.complemented) {
    r->log_q = log_tail;
    r->log_p = log_complement(log_tail);
  } else {
    r->log_p = log_tail;
    r->log_q = log_complement(log_tail);
  }
  r->x = r->saved_x;
  r->a = r->saved_a;
  r->b = r->saved_b;
  return 0;
}

// Log P at x without disturbing the request's point.
bool log_p_at(BetaDistRequest* r, double x, double* log_p, double* log_q) {
  const double keep = r->x;
  r->x = x;
  const int32_t st = compute_beta_log_probs(r);
  // Restored on failure too. The log tails, log density and saved_x keep the values of the probed
  // point.
  r->x = keep;
  if (st != 0) return false;
  *log_p = r->log_p;
  *log_q = r->log_q;
  return true;
}

// Complementary log-log search with false position on the logit: the
// fallback when the Newton iteration fails.
int32_t solve_beta_quantile_fallback(BetaDistRequest* r, double target_p) {
  if (r->a < 1e-12 || r->b < 0.001 || target_p == 0.0 || target_p > 0.9999999894632878) return 1;
  const double log_target = std::log(target_p);
  const double target_logit = std::log(target_p) - compute_log1p(-target_p);
  // Maps L = -log(-log x) back to x, increasing in L: L = 0 gives 0.368, L = 1 gives 0.692.
  // clamp_state tells the caller that a limit was hit, which ends the search.
  auto to_x = [&](double L) {
    double x = std::exp(-std::exp(-L));
    r->clamp_state = 0;
    if (x <= kLowerLimit) { x = kLowerLimit; r->clamp_state = 1; }
    if (x >= kUpperLimit) { x = kUpperLimit; r->clamp_state = 2; }
    return x;
  };
  double x0 = r->start > 0.0 && r->start < 1.0 ? r->start : r->mean;
  x0 = std::fmin(std::fmax(x0, kLowerLimit), kUpperLimit);
  double L0 = -std::log(-std::log(x0));
  double lp0, lq0;
  if (!log_p_at(r, to_x(L0), &lp0, &lq0)) return 1;
  const double dir = lp0 < log_target ? 1.0 : -1.0;
  double L1 = L0, lp1 = lp0, lq1 = lq0;
  bool bracketed = false;
  for (int i = 0; i < 30; ++i) {
    // The previous point is kept, so at the crossing L0 and L1 enclose the target one unit apart.
    L0 = L1; lp0 = lp1; lq0 = lq1;
    L1 = L0 + dir;
    const double x = to_x(L1);
    if (r->clamp_state != 0) return 1;
    if (!log_p_at(r, x, &lp1, &lq1)) return 1;
    if ((dir > 0.0) == (lp1 >= log_target)) {
      bracketed = true;
      break;
    }
  }
  if (!bracketed) return 1;
  double la = L0, ga = lp0 - lq0, lb = L1, gb = lp1 - lq1;
  for (int i = 0; i < 30; ++i) {
    if (gb == ga) return 1;
    const double L = lb - (gb - target_logit) * (lb - la) / (gb - ga);
    const double x = to_x(L);
    if (r->clamp_state != 0) return 1;
    double lp, lq;
    if (!log_p_at(r, x, &lp, &lq)) return 1;
    const double g = lp - lq;
    // The absolute bound is needed near p = 0.5, where the target logit is about 0 and the
    // relative bound vanishes.
    if (std::fabs(g - target_logit) < r->tolerance * std::fabs(target_logit) ||
        std::fabs(g - target_logit) < 1e-13) {
      r->x = x;
      return 0;
    }
    // Replaces the end on the same side of the target as the new point, so the two ends still
    // enclose it.
    if ((g < target_logit) == (ga < target_logit)) { la = L; ga = g; }
    else { lb = L; gb = g; }
  }
  return 1;
}

}  // namespace

double compute_log_beta(double a, double b) {
  if (a <= 0.0 || b <= 0.0) return 99.0;
  const double s = std::fmin(a, b), g = std::fmax(a, b);
  if (g < 15.0) return compute_log_gamma(g) + compute_log_gamma(s) - compute_log_gamma(g + s);
  // For a large g, log gamma of g and of g + s nearly cancel; their Stirling forms are subtracted
  // term by term, leaving small quantities.
  return compute_log_gamma(s) + s - s * std::log(g) + (g + s - 0.5) * compute_log1p(-s / (g + s)) +
         compute_stirling_tail(g) - compute_stirling_tail(g + s);
}

int32_t compute_incomplete_beta(double x, double a, double b, double* p, double* density) {
  if (a > kMaxShape || b > kMaxShape) return 1;
  // The negated comparisons also catch NaN.
  if (!(x >= 0.0) || !(x <= 1.0) || !(a > 0.0) || !(b > 0.0)) {
    *p = -1.0;
    *density = 0.0;
    return -1;
  }
  if (x == 0.0 || x == 1.0) {
    *p = x;
    *density = 0.0;
    return 0;
  }
  const double l = (a - 1.0) * std::log(x) + (b - 1.0) * compute_log1p(-x) - compute_log_beta(a, b);
  // The density underflows this far out, so P is set to 0 or 1 by the side of the mean on which x
  // lies.
  if (l < kExpUnderflow) {
    *p = x > a / (a + b) ? 1.0 : 0.0;
    *density = 0.0;
    return 0;
  }
  const double f = compute_exp_checked(l);
  *density = f;
  Fraction cf;
  cf.orient(x, a, b);
  cf.run(8.881784197001256e-16);
  double value;
  if (cf.converged) {
    // For a = 1, b = 2, x = 0.9 the upper tail is computed: y = 0.1, f = 0.2, factor 0.5, giving
    // 0.01 and P = 0.99.
    value = cf.y * f * cf.tail_factor();
    if (cf.complemented) value = 1.0 - value;
  } else if ((a > 5000 && b > 100) || (b > 5000 && a > 100)) {
    // Paulson's cube-root normal approximation.
    const double u = std::cbrt(b * x / (a * (1.0 - x)));
    const double alpha = 0.1111111111111111 / a, beta = 0.1111111111111111 / b;
    const double z = ((1.0 - beta) * u - 1.0 + alpha) / std::sqrt(alpha + beta * u * u);
    value = compute_normal_cdf(z);
  } else {
    *p = -1.0;
    *density = 0.0;
    return -1;
  }
  *p = std::fmin(1.0, std::fmax(0.0, value));
  return 0;
}

int32_t compute_beta_quantile(double p, double a, double b, double* x) {
  if (p == 0.0 || p == 1.0) {
    *x = p;
    return 0;
  }
  // The p quantile of (a, b) is one minus the 1 - p quantile of (b, a).
  const bool exchanged = p > 0.5;
  if (exchanged) {
    p = 1.0 - p;
    const double t = a;
    a = b;
    b = t;
  }
  bool halley = false;
  double xk = quantile_start(p, a, b, &halley);
  *x = -1.0;
  for (int k = 1; k <= 30; ++k) {
    double P, f;
    if (compute_incomplete_beta(xk, a, b, &P, &f) != 0) return 1;
    const double diff = P - p;
    // Computed before the test, so the accepted answer is one step better than the point that
    // passed it.
    const double next = next_iterate(xk, diff, f, a, b, halley, P, p);
    if (std::fabs(diff) < 1e-7 * p) {
      *x = exchanged ? 1.0 - next : next;
      return 0;
    }
    xk = next;
  }
  *x = -1.0;
  return 1;
}

int32_t compute_beta_log_density(double x, double a, double b, double* value) {
  if (!(x >= 0.0) || !(x <= 1.0) || !(a > 0.0) || !(b > 0.0)) return 1;
  // At an end the log density is finite only if the shape there is 1; otherwise the missing value
  // is returned with status 0.
  if (x == 0.0) *value = a == 1.0 ? std::log(b) : numeric_missing_value();
  else if (x == 1.0) *value = b == 1.0 ? std::log(a) : numeric_missing_value();
  else *value = (a - 1.0) * std::log(x) + (b - 1.0) * compute_log1p(-x) - compute_log_beta(a, b);
  return 0;
}

int32_t eval_beta_distribution(BetaDistRequest* r) {
  if (r->flags == 0) r->flags = 1;
  if (!(r->a > 0.0) || !(r->b > 0.0)) return 1;
  if (r->tolerance < 5.551115123125785e-16) r->tolerance = 5.551115123125785e-16;
  const uint32_t fl = r->flags;
  // Bit 1 takes precedence: with it set, the log tails at x are returned and no quantile is
  // sought.
  if (fl & 1) {
    if (!(r->x >= 0.0 && r->x <= 1.0)) return 1;
    if (!(fl & 4)) return compute_beta_log_probs(r);
  }
  if (fl & 4) {
    if (!(r->p >= 0.0 && r->p <= 1.0)) return 1;
    if (fl & 1) return compute_beta_log_probs(r);
  }
  if (!(fl & 12)) {
    if (fl & 2) return compute_beta_log_density(r->x, r->a, r->b, &r->log_density);
    return 0;
  }

  // Quantile: of q (bit 8) or of p (bit 4).
  double target_p;
  if (fl & 8) {
    if (!(r->q >= 0.0 && r->q <= 1.0)) return 1;
    if (r->q == 0.0) { r->x = 1.0; return 0; }
    if (r->q == 1.0) { r->x = 0.0; return 0; }
    target_p = 1.0 - r->q;
    // For q = 1e-20, 1 - q rounds to 1, but log1p still gives -1e-20.
    r->log_target = compute_log1p(-r->q);
  } else {
    if (r->p == 0.0) { r->x = 0.0; return 0; }
    if (r->p == 1.0) { r->x = 1.0; return 0; }
    target_p = r->p;
    r->log_target = std::log(r->p);
  }
  r->lower_limit = kLowerLimit;
  r->upper_limit = kUpperLimit;
  double lp, lq;
  // The target must lie between the log probabilities at the two search limits, or the request
  // fails.
  if (!log_p_at(r, kLowerLimit, &lp, &lq)) return 1;
  r->p_at_lower = lp;
  if (lp > r->log_target) return 1;
  if (!log_p_at(r, kUpperLimit, &lp, &lq)) return 1;
  r->p_at_upper = lp;
  if (lp < r->log_target) return 1;
  // The moments are kept between calls, so a caller that changes a or b must clear moments_known.
  if (!r->moments_known) {
    const double s = r->a + r->b;
    r->mean = r->a / s;
    r->standard_deviation = std::sqrt(r->a * r->b / (s * s * (s + 1.0)));
    r->moments_known = 1;
  }
  double a = r->a, b = r->b, p = target_p;
  r->upper_side = 0;
  if (p > 0.5) {
    r->upper_side = 1;
    // Takes q as given, because 1 - (1 - q) would lose the digits of a small q.
    p = fl & 8 ? r->q : 1.0 - p;
    a = r->b;
    b = r->a;
  }
  r->tail = p;
  r->solved_a = a;
  r->solved_b = b;
  bool halley = false;
  double xk = quantile_start(p, a, b, &halley);
  r->halley = halley;
  // Stored on the original scale of x, where the fallback search reads it.
  r->start = r->upper_side ? 1.0 - xk : xk;
  // Leaving this loop without an answer is no error here; the fallback then works on the
  // unexchanged target.
  for (int k = 1; k <= 30 && a <= kMaxShape && b <= kMaxShape && xk > 0.0 && xk < 1.0; ++k) {
    double P, f;
    if (compute_incomplete_beta(xk, a, b, &P, &f) != 0) break;
    const double diff = P - p;
    const double next = next_iterate(xk, diff, f, a, b, halley, P, p);
    if (std::fabs(diff) < 1e-7 * p) {
      r->x = r->upper_side ? 1.0 - next : next;
      return 0;
    }
    xk = next;
  }
  return solve_beta_quantile_fallback(r, target_p);
}
