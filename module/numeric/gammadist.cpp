// The gamma request on the log scale: a series or continued-fraction route,
// a far-tail expansion, and, where those fail, the integral of the density
// on a logarithmic scale; quantiles by bracketing and logit secant steps or
// by the CDF root solver. Also the noncentral chi-square as a Poisson
// mixture summed outwards, and the chi-square quantile by Newton and Halley
// steps on the gamma scale.
#include "module/numeric/gammadist.h"

#include <cmath>

#include "module/numeric/cdfroot.h"
#include "module/numeric/chisq.h"
#include "module/numeric/expow.h"
#include "module/numeric/integrate.h"
#include "module/numeric/loggamma.h"
#include "module/numeric/noncentral_chisq.h"
#include "module/numeric/normal.h"

namespace {

// A finite logarithm for probability zero keeps differences such as log P - log Q finite in the
// logit steps.
constexpr double kLogZero = -1.3407807929943e154;
constexpr double kLargest = 1.7976931348623157e308;
constexpr double kExpUnderflow = -708.3964185;
constexpr double kHugeShape = 1e9;

double exp_or_zero(double v) { return v < kExpUnderflow ? 0.0 : compute_exp_checked(v); }

// Computes log(1 - e^v) through log1p, which keeps the digits when e^v is tiny. Rounding can leave
// v at or just above 0; then nothing remains and the result is kLogZero, not a NaN.
double log_complement(double v) {
  const double e = exp_or_zero(v);
  return e >= 1.0 ? kLogZero : compute_log1p(-e);
}

// Continued fraction on numerators and denominators rescaled by powers of
// two; value A/B.
struct Fraction {
  double a_prev = 1.0, a_cur = 1.0, b_prev = 0.0, b_cur = 1.0;
  // Advances the fraction 1 + h1/(1 + h2/(1 + ...)) by one partial numerator. Callers read b_cur /
  // a_cur, the reciprocal of that value.
  void step(double h) {
    const double an = a_cur + h * a_prev, bn = b_cur + h * b_prev;
    a_prev = a_cur; a_cur = an; b_prev = b_cur; b_cur = bn;
    const double m = std::fabs(a_prev);
    // Dividing all four numbers by the same power of two leaves the ratio unchanged and adds no
    // rounding error, while long recurrences stay within range.
    if (m != 0.0 && std::isfinite(m) && (m < 1.491668147e-154 || m > 1.3407807929943e154)) {
      const int e = std::ilogb(m);
      a_prev = std::ldexp(a_prev, -e); a_cur = std::ldexp(a_cur, -e);
      b_prev = std::ldexp(b_prev, -e); b_cur = std::ldexp(b_cur, -e);
    }
  }
};

// Finds P divided by the density at x. For x = 1, r = 2 the first two values are 0.75 and 0.7222,
// on the way to 0.7183; times the density e^-1 this gives P = 0.2642. Running out of steps returns
// false and leaves *v untouched.
bool lower_fraction(double x, double r, double tol, double* v) {
  const double t = x / r;
  Fraction cf;
  cf.step(-x / (r + 1.0));
  double prev = t * cf.b_cur / cf.a_cur;
  for (int j = 2; j < 1000; ++j) {
    const double w = r + j;
    const int k = j / 2;
    cf.step(j % 2 == 0 ? x * k / ((w - 1.0) * w) : -x * (r + k) / ((w - 1.0) * w));
    const double value = t * cf.b_cur / cf.a_cur;
    if (tol * std::fabs(value) > std::fabs(value - prev)) { *v = value; return true; }
    prev = value;
  }
  return false;
}

// Finds Q divided by the density at x. With r = 1 the first numerator is 0, so the value is
// exactly 1 at once, as it must be when Q and the density are both e^-x.
bool upper_fraction(double x, double r, double tol, double* v) {
  Fraction cf;
  double prev = 1.0;
  for (int j = 1; j < 1000; ++j) {
    const int k = (j + 1) / 2;
    cf.step(j % 2 == 1 ? (k - r) / x : k / x);
    const double value = cf.b_cur / cf.a_cur;
    if (tol * std::fabs(value) > std::fabs(value - prev)) { *v = value; return true; }
    prev = value;
  }
  return false;
}

// Bit-1 computation at the request's x: log P, log Q and the log density.
int32_t gamma_log_probs_at(GammaDistRequest* r) {
  const double x = r->x, a = r->a;
  // The negated comparisons also reject NaN.
  if (!(x >= 0.0) || !(a > 1e-9)) return 1;
  if (x == 0.0) {
    r->log_p = -kLargest;
    r->log_q = 0.0;
    r->log_density = a > 1.0 ? -kLargest : (a < 1.0 ? kLargest : 0.0);
    return 0;
  }
  int32_t st = 1;
  if (x / a >= 100.0 && a >= 0.5) {
    // Far upper tail: Q = f_a(x) (1 + sum of (a-1)...(a-i)/x^i).
    double term = 1.0, s = 0.0;
    int i = 1;
    for (; i <= 100; ++i) {
      // For a = 3 and x = 300 the terms are 2/300, then 2/90000, then 0, so a whole-number shape
      // ends the sum exactly. The test below uses <= because a = 1 makes both term and sum 0.
      term *= (a - i) / x;
      s += term;
      if (std::fabs(term) <= 1e-12 * std::fabs(s)) break;
    }
    const double lg = compute_log_gamma(a);
    const double l1p = s == -1.0 ? kLogZero : compute_log1p(s);
    r->log_q = (a - 1.0) * std::log(x) + l1p - lg - x;
    r->log_p = log_complement(r->log_q);
    r->log_density = (a - 1.0) * std::log(x) - lg - x;
    // A sum that has not settled by the last terms is discarded, and the integral overwrites all
    // three logs.
    st = i >= 99 ? integrate_gamma_log_probs(r) : 0;
  } else {
    st = compute_gamma_log_probs(r);
    if (st != 0) st = integrate_gamma_log_probs(r);
  }
  if (st != 0) return st;
  if (r->log_p > 0.0 || r->log_q > 0.0) return 1;
  return 0;
}

int32_t gamma_quantile_of_p(GammaDistRequest* r) {
  const double a = r->a, p = r->p;
  if (!(a > 1e-9) || !(p > 0.0) || p > 0.9999999894632878) return 1;
  const double z = compute_normal_quantile(p);
  // Starts from the normal approximation with mean a and variance a, held at 1 or more. For p =
  // 0.5 and a = 10, z is 0 and x0 is 10; g is then raised from 1.01 to 1.5, and c is 2/3.
  double x0 = std::fmax(1.0, a + z * std::sqrt(a));
  const double g = std::fmin(3.0, std::fmax(1.5, 1.0 + 1.0 / (a * x0)));
  const double c = std::fmin(0.9, 1.0 / g);
  r->expansion_factor = g;
  r->contraction_factor = c;
  const double log_p = std::log(p);
  const double target = std::log(p / (1.0 - p));
  r->x = x0;
  if (gamma_log_probs_at(r) != 0) return 1;
  if (r->log_p == log_p) return 0;
  double x_prev = x0, l_prev = r->log_p - r->log_q;
  double x_last = x0, l_last = l_prev;
  // Walks x geometrically towards the target until log P changes side, so that x_prev and x_last
  // straddle the quantile. Landing exactly on log_p ends the walk too.
  for (int i = 0; i < 50; ++i) {
    const bool high = r->log_p > log_p;
    if (!high && !(r->log_p < log_p)) break;
    x_prev = x_last;
    l_prev = l_last;
    r->x = x_last * (high ? c : g);
    if (gamma_log_probs_at(r) != 0) return 1;
    x_last = r->x;
    l_last = r->log_p - r->log_q;
    if ((r->log_p > log_p) != high) break;
  }
  // Secant steps on the logit: anchor the point before the last, second the
  // last; then the newest point anchors and the old anchor is second.
  double xa = x_prev, la = l_prev, xb = x_last, lb = l_last;
  for (int i = 0; i < 70; ++i) {
    // A logit difference this small would overflow the division below, so the anchor is taken as
    // the answer.
    if (std::fabs(lb - la) <= std::fmax(2.0, std::fabs(target - la)) * 2.225073858507202e-308) {
      r->x = xa;
      return 0;
    }
    // Interpolates ln x linearly in the logit, which keeps x positive. With xa = 10, xb = 15,
    // logits -1 and 1 and target 0, the new point is 10 * sqrt(1.5), about 12.25.
    const double x_new = xa * std::exp((std::log(xb) - std::log(xa)) * (target - la) / (lb - la));
    if (!(x_new >= 2.225073858507202e-308)) return 1;
    r->x = x_new;
    if (gamma_log_probs_at(r) != 0) return 1;
    if (std::fabs(x_new - xa) < 1.053671212772351e-8 * std::fmax(std::fabs(x_new), r->absolute_floor)) return 0;
    // The old anchor must move to the second place before the new point overwrites it.
    xb = xa;
    lb = la;
    xa = x_new;
    la = r->log_p - r->log_q;
  }
  return 1;
}

int32_t gamma_quantile_of_q(GammaDistRequest* r) {
  r->log_q = std::log(r->q);
  CdfRootRequest s = make_upper_quantile_request(&r->log_q, r, gamma_solver_start, gamma_solver_cdf);
  const int32_t st = solve_cdf_root(&s);
  r->x = st == 0 ? s.current_x : numeric_missing_value();
  return st;
}

}  // namespace

int32_t compute_gamma_log_probs(GammaDistRequest* r) {
  const double x = r->x, a = r->a, tol = r->tolerance;
  // Shapes below 1 are worked at a + 1, where e^u = x^a e^-x / Gamma(a+1). The recurrence then
  // gives P(a) = P(a+1) + e^u and Q(a) = Q(a+1) - e^u, which become the v + 1 and v - 1 below.
  const bool shifted = a < 1.0;
  const double rr = shifted ? a + 1.0 : a;
  r->shape_less_one = shifted ? a : a - 1.0;
  const double u = gamma_log_density_term(x, rr);
  r->log_density = u;
  const bool lower = x <= rr || x <= 1.0;
  double v = 0.0;
  bool tail_is_lower = lower;
  if (rr >= kHugeShape && std::fabs(x - rr) <= 0.7 * std::sqrt(rr) + 0.02 * rr) {
    r->method = 2;
    const double m = 9.0 * rr;
    // Wilson-Hilferty: the cube root of x / rr is nearly normal with mean 1 - 1/m and variance
    // 1/m. The density of z goes to ld and is dropped, since the request wants the density of x.
    const double z = (std::cbrt(x / rr) - 1.0 + 1.0 / m) * std::sqrt(m);
    double ld;
    const int32_t st = compute_normal_log_probs(z, &r->log_p, &r->log_q, &ld);
    r->log_density = u;
    return st;
  }
  if (rr >= kHugeShape) {
    r->method = lower ? 4 : 3;
    if (!(lower ? lower_fraction(x, rr, tol, &v) : upper_fraction(x, rr, tol, &v))) return 1;
  } else if (lower) {
    // Sums 1/rr + x/(rr(rr+1)) + ...; as x <= rr, the terms are positive and shrink. For x = 1, rr
    // = 2 the sum tends to 0.7183, which is P over the density.
    double w = 1.0 / rr, s = w;
    bool done = false;
    for (int j = 1; j < 2000; ++j) {
      w = w * x / (rr + j);
      s += w;
      if (w / s <= tol) { done = true; break; }
    }
    if (done) {
      r->method = 0;
      v = x * s;
    } else {
      r->method = 4;
      if (!lower_fraction(x, rr, tol, &v)) return 1;
    }
  } else {
    r->method = 3;
    if (!upper_fraction(x, rr, tol, &v)) return 1;
  }
  r->fraction_value = v;
  double log_tail;
  if (shifted && lower) {
    log_tail = u + (v == -1.0 ? kLogZero : compute_log1p(v));
  } else if (shifted) {
    // Here Q(a) is e^u (v - 1), so v must exceed 1. Otherwise the subtraction has lost the result,
    // and the status sends gamma_log_probs_at to the integral.
    if (v <= 1.0) return 1;
    log_tail = u + std::log(v - 1.0);
  } else {
    if (v <= 0.0) return 1;
    log_tail = u + std::log(v);
  }
  // Turns the density for shape a + 1 back into that for shape a, by the factor a / x.
  if (shifted) r->log_density = std::log(a) - std::log(x) + u;
  if (tail_is_lower) {
    r->log_p = log_tail;
    r->log_q = log_complement(log_tail);
  } else {
    r->log_q = log_tail;
    r->log_p = log_complement(log_tail);
  }
  return 0;
}

int32_t gamma_density_integrand(double t, void* record, double* value) {
  auto* r = static_cast<GammaDistRequest*>(record);
  IntegrationRequest* in = r->integration;
  const double v = r->shape_less_one * std::log(t) - t;
  // The shared exponent is only ever raised, so the returned value stays below e. If v = 250.7
  // exceeds it, the exponent becomes 250 and the value e^0.7, about 2.01; the integrator then
  // rescales its sums to match.
  if (v > in->term_exponent) {
    if (std::fabs(v) > 2147483647.0) return 1;
    in->term_exponent = static_cast<int32_t>(std::trunc(v));
  }
  *value = std::exp(v - in->term_exponent);
  return 0;
}

int32_t integrate_gamma_log_probs(GammaDistRequest* r) {
  const double x = r->x, a = r->a;
  const bool shifted = a < 1.0;
  const double ap = shifted ? a + 1.0 : a;
  const double s = ap - 1.0;
  r->shape_less_one = s;
  IntegrationRequest in{};
  in.mode = 2;
  in.lower = x;
  in.first_step = 1.0 / std::fmax(1.0, std::log(ap));
  const double mode_point = std::fmax(s, 0.0);
  // Centres the trapezoid on the integrand's peak at s, or just beyond x when the peak lies below
  // the range. For a = 5, x = 2 gives 4 and x = 10 gives 12.
  in.scale_point = x > mode_point ? x * (1.0 + 1.0 / ap) : mode_point;
  in.tolerance = r->tolerance;
  in.max_passes = 30;
  in.test_mode = 1;
  in.accept_small_log = 1;
  in.fail_on_collapse = 1;
  in.log_scale = 1;
  in.log_base = 2.718281828459045;
  in.common_exponent = in.term_exponent = kIntegrationStartExponent;
  in.integrand = gamma_density_integrand;
  in.user_data = r;
  // The integrand reaches the exponent through this pointer. It is put back before any return
  // because `in` lives on this stack frame.
  IntegrationRequest* keep = r->integration;
  r->integration = &in;
  double integral = 0.0;
  const int32_t st = integrate_with_callback(&in, &integral);
  r->integration = keep;
  r->shape_less_one = shifted ? a : a - 1.0;
  if (st != 0 || !(integral > 0.0)) return 1;
  const double lg = compute_log_gamma(ap);
  const double log_q = in.term_exponent + std::log(integral) - lg;
  r->work = log_q;
  r->log_density = s * std::log(x) - lg - x;
  if (!shifted) {
    r->log_q = std::fmin(log_q, 0.0);
    r->log_p = log_complement(r->log_q);
    return 0;
  }
  const double d = a * std::log(x) - compute_log_gamma(a + 1.0) - x;
  // Q(a) is e^log_q - e^d, so with log_q at or below d no positive tail is left to take the log
  // of.
  if (log_q <= d) {
    r->log_q = log_q;
    return 1;
  }
  r->log_q = std::fmin(log_q + compute_log1p(-std::exp(d - log_q)), 0.0);
  r->log_p = log_complement(r->log_q);
  r->log_density = std::log(a) - std::log(x) + d;
  return 0;
}

int32_t compute_gamma_log_density(double x, double a, double* value) {
  if (!(x >= 0.0) || !(a > 0.0)) return 1;
  // At x = 0 the log density is finite only for a = 1. Other shapes report a missing value with
  // status 0, unlike gamma_log_probs_at, which stores plus or minus kLargest.
  if (x == 0.0) *value = a == 1.0 ? 0.0 : numeric_missing_value();
  else *value = gamma_log_density_term(x, a);
  return 0;
}

int32_t eval_gamma_distribution(GammaDistRequest* r) {
  if (r->flags == 0 || r->flags >= 16) return 1;
  if (r->tolerance < 8.881784197001256e-16) r->tolerance = 8.881784197001256e-16;
  const double floor = 2.225073858507202e-305 / r->tolerance;
  if (r->absolute_floor < floor) r->absolute_floor = floor;
  // Quantile flags take precedence, p before q, and then flags 1 and 2 are not looked at. With
  // flags 1 and 2 together, the direct density replaces the one found with the tails.
  if (r->flags & 4) return gamma_quantile_of_p(r);
  if (r->flags & 8) return gamma_quantile_of_q(r);
  if (r->flags & 1) {
    const int32_t st = gamma_log_probs_at(r);
    if (st != 0) return st;
  }
  if (r->flags & 2) return compute_gamma_log_density(r->x, r->a, &r->log_density);
  return 0;
}

int32_t gamma_solver_start(CdfRootRequest* s) {
  auto* r = static_cast<GammaDistRequest*>(s->user_record);
  const double a = r->a;
  const double z = compute_normal_quantile(r->q);
  // q is an upper tail, so z enters with a minus sign. The expansion factor has no upper cap here:
  // a = 0.01 with x0 = 1 gives g = 101.
  const double x0 = std::fmax(1.0, a - z * std::sqrt(a));
  const double g = std::fmax(1.5, 1.0 + 1.0 / (a * x0));
  const double c = std::fmin(0.9, 1.0 / g);
  r->expansion_factor = s->expansion_factor = g;
  r->contraction_factor = s->contraction_factor = c;
  s->start_value = x0;
  return 0;
}

int32_t gamma_solver_cdf(CdfRootRequest* s) {
  auto* r = static_cast<GammaDistRequest*>(s->user_record);
  r->x = s->current_x;
  if (!(r->x >= 0.0) || !(r->a > 1e-9)) return 1;
  if (r->tolerance < 5.551115123125785e-16) r->tolerance = 5.551115123125785e-16;
  const int32_t st = gamma_log_probs_at(r);
  return st != 0 ? 1 : 0;
}

int32_t compute_noncentral_chisq_cdf(double x, double df, double nc, double* p, double* q) {
  *q = numeric_missing_value();
  if (!(x >= 0.0) || !(df > 0.0) || !(nc >= 0.0)) {
    *p = numeric_missing_value();
    return 1;
  }
  if (x == 0.0) {
    *p = 0.0;
    *q = 1.0;
    return 0;
  }
  *p = numeric_missing_value();
  // Halving turns a chi-square with df + 2j degrees of freedom into a gamma variable of shape f +
  // j at y, with Poisson weights of mean lambda.
  const double y = x / 2, f = df / 2, lambda = nc / 2;
  double n = 0.0;
  if (lambda != 0.0) {
    const double g = f + lambda;
    const double k = (1.0 + lambda / g) * 0.11111111111 / g;
    const double h = -1.2 * ((compute_power_checked(y / g, 0.333333) - 1.0 + k) / std::sqrt(k)) * (lambda / g);
    // Picks the index to sum outwards from, a little below lambda. With lambda = 50 and h at most
    // 1 it is 50 / 1.0707, cut to 46; a y well below the mean makes h larger and moves n down.
    n = std::trunc(lambda / (1.0 + (0.5 / std::sqrt(lambda)) * std::fmax(1.0, h)));
    if (n > 2147483647.0) return 1;
  }
  double pn, qn, dens;
  if (compute_incomplete_gamma(y, f + n, &pn, &qn, &dens) != 0) {
    *p = pn;
    *q = qn;
    return 1;
  }
  if (lambda == 0.0) {
    *p = pn;
    *q = qn;
    return 0;
  }
  const double sn = f + n;
  // log of y^(f+n) e^-y / Gamma(f+n+1).
  double log_t;
  if (sn > 15.0) log_t = gamma_log_density_term(y, sn + 1.0);
  else log_t = sn * std::log(y) - y - compute_log_gamma(sn + 1.0);
  const double log_w = n * std::log(lambda) - lambda - compute_log_gamma(n + 1.0);
  // The correction would underflow, so p and q keep their missing values.
  if (log_t + log_w <= kExpUnderflow) return 1;
  double sum = 0.0, scale = 0.0;
  if (sweep_poisson_gamma_mixture(y, f, n, lambda, 1000, &sum, &scale) != 0) {
    *p = pn;
    *q = qn;
    return -1;
  }
  // Adding the logs first keeps large and small factors from overflowing or underflowing
  // separately. The result corrects pn, the central probability at index n.
  const double r = sum * std::exp(log_t + log_w + scale);
  *p = std::fmin(1.0, std::fmax(0.0, pn + r));
  *q = 1.0 - *p;
  return 0;
}

int32_t compute_chisq_quantile(double p, double df, double* quantile) {
  if (!(p >= 0.0) || p >= 0.9999999999999 || !(df > 0.0) || df >= 1e14) return 1;
  if (p == 0.0) {
    *quantile = 0.0;
    return 0;
  }
  const double k = df / 2;
  const double q = std::fmin(p, 1.0 - p);
  const double tol = 1e-7 * q;
  const double s = std::sqrt(-2.0 * std::log(q));
  // A rational approximation to the normal quantile of the smaller tail: p = 0.025 gives s = 2.716
  // and z = 1.960, negated next for the lower half.
  double z = s - (2.30753 + 0.27061 * s) / (1.0 + (0.99229 + 0.04481 * s) * s);
  if (p < 0.5) z = -z;
  const double w = 1.0 - 1.0 / (9.0 * k) + z / std::sqrt(9.0 * k);
  // Cubes the Wilson-Hilferty value; for p = 0.5 and k = 5, w is about 0.978 and x about 4.67. If
  // w is not positive, x solves x^k / Gamma(k+1) = p, the leading term of P for small x.
  double x = w > 0.0 ? k * w * w * w : std::exp((compute_log_gamma(k) + std::log(k * p)) / k);
  if (x <= 2.225073858507202e-308) x = k;
  for (int i = 0; i < 11; ++i) {
    if (x <= 2.225073858507202e-308) return 1;
    double P, Q, f;
    if (compute_incomplete_gamma(x, k, &P, &Q, &f) != 0) return 1;
    // The point is too far out for a useful slope, so x is halved, or doubled when P is 0. These
    // moves use up iterations too.
    if (Q == 0.0 || f == 0.0) {
      x /= 2;
      continue;
    }
    if (P == 0.0) {
      x *= 2;
      continue;
    }
    if (P == 1.0) return 1;
    const double d = p - P;
    // Newton on ln P against ln x in the lower tail, on ln Q in the upper tail, and Halley
    // between. For p = 0.5, k = 1, x = 0.5 the Halley step gives 0.6926, against ln 2 = 0.6931.
    if (p < 0.2) x = x * std::pow(p / P, P / (x * f));
    else if (p > 0.8) x = x - compute_log1p(-d / (1.0 - P)) * (1.0 - P) / f;
    else x = x + d / (f + 0.5 * (std::fmax(k - 1.0, 0.0) / x - 1.0) * d);
    // The test uses P before the update; the updated point is the answer.
    if (std::fabs(d) <= tol) {
      if (!(x > 2.225073858507202e-308)) return 1;
      *quantile = 2.0 * x;
      return 0;
    }
  }
  return 1;
}
