// t and F probabilities through the incomplete beta function, and the
// noncentral t distribution function: a Poisson-weighted series of
// incomplete beta terms summed outwards from its largest term, or for large
// noncentrality (and t < 0 < nc) an integral over the chi-square variable.
#include "module/numeric/tdist.h"

#include <algorithm>
#include <cmath>

#include "module/frame/missing.h"
#include "module/numeric/beta.h"
#include "module/numeric/expow.h"
#include "module/numeric/integrate.h"
#include "module/numeric/loggamma.h"
#include "module/numeric/normal.h"

namespace {

// The logarithm of the smallest normal double. Exponents below it count as a zero density in the
// integrand, and as a failed start in the series.
constexpr double kExpUnderflow = -708.3964185;
constexpr double kSmallTolerance = 1.053671212772351e-08;
constexpr double kMaxInt = 2147483647.0;

bool is_class(double v, char c) { return is_missing_value(v) && missing_class_code(v) == static_cast<uint8_t>(c); }
bool is_infinite_class(double v) { return is_class(v, 'I') || is_class(v, 'M'); }

}  // namespace

// Returns 1 without writing *t when p is not strictly inside (0, 1) or df is not positive, NaN
// included; a later failure leaves *t at 0.
int32_t compute_t_quantile(double p, double df, double* t) {
  if (!(p > 0.0) || !(p < 1.0) || !(df > 0.0)) return 1;
  *t = 0.0;
  if (std::fabs(p - 0.5) < 0.001 && df >= 1.0) {
    // Near the median: invert the first terms of the series of the CDF.
    const double z = (p - 0.5) * std::exp(compute_log_beta(0.5, df / 2) + 0.5 * std::log(df));
    // With df >= 1 the factor c1 is at most 1/3, so below this size the cubic term changes z by
    // less than its rounding. It also settles p = 0.5, where z is 0.
    if (std::fabs(z) < kSmallTolerance) {
      *t = z;
      return 0;
    }
    const double c1 = (1.0 + 1.0 / df) / 6.0, c2 = (1.0 - 1.0 / df) * (1.0 + 1.0 / df) / 40.0;
    double x = z;
    for (;;) {
      const double x2 = x * x;
      const double g = x - c1 * x2 * x - c2 * x2 * x2 * x - z;
      const double d = 1.0 - 0.5 * (1.0 + 1.0 / df) * x2 - 0.125 * (1.0 - 1.0 / df) * (1.0 + 1.0 / df) * x2 * x2;
      const double next = x - g / d;
      const bool done = std::fabs(x - next) <= std::fabs(1e-7 * next);
      x = next;
      if (done || !std::isfinite(x)) break;
    }
    if (!std::isfinite(x)) return 1;
    *t = x;
    return 0;
  }
  double x;
  // df / (df + t^2) is beta(df/2, 1/2) distributed, and its lower tail is the two-sided t tail.
  // For p = 0.75 and df = 1 the tail is 0.5, x is 0.5 and t is sqrt(1 * 0.5 / 0.5) = 1.
  if (compute_beta_quantile(2.0 * std::fmin(p, 1.0 - p), df / 2, 0.5, &x) != 0) return 1;
  const double v = std::sqrt(df * (1.0 - x) / x);
  *t = p <= 0.5 ? -v : v;
  return 0;
}

// Secant search on the log-odds of compute_noncentral_t_cdf, started from the central quantile.
// When the search fails, *t still holds that central value, so callers must look at the status.
int32_t compute_noncentral_t_quantile(double p, double df, double nc, double* t) {
  double t0;
  if (compute_t_quantile(p, df, &t0) != 0) return 1;
  *t = t0;
  if (nc == 0.0) return 0;
  double x0, x1;
  if (df > 10.0) {
    x1 = t0 + nc;
    x0 = x1 + 0.1;
  } else if (compute_normal_cdf(-nc) > p) {
    x1 = -1.0;
    x0 = -1.0 - std::fabs(nc);
  } else {
    x0 = std::fabs(nc) + 1.0;
    x1 = x0 / 2;
  }
  // A tiny nc makes the two negative starting points coincide, which would leave the secant
  // without a slope.
  if (std::fabs(x0 - x1) < kSmallTolerance) x0 = x1 + 0.1;
  double p0;
  if (compute_noncentral_t_cdf(x0, df, nc, &p0) != 0 || p0 < 4.450147717014404e-306) return 1;
  const double tol = 1e-6 * std::fmin(p, 1.0 - p);
  for (int i = 0; i < 71; ++i) {
    double p1;
    if (compute_noncentral_t_cdf(x1, df, nc, &p1) != 0 || p1 < 4.450147717014404e-306) return 1;
    // So close to 1 the difference 1 - p1 has few digits left or is 0, and it is a divisor below.
    // The point is moved to the left instead, and the older point x0 is kept.
    if (p1 > 0.999999999999) {
      x1 = x1 > 0.0 ? x1 / 2 : x1 * 2;
    } else {
      // a is logit(p1) - logit(p) and b is logit(p1) - logit(p0). With p = 0.5, p0 = 0.8 at x0 = 2
      // and p1 = 0.6 at x1 = 1, a = 0.405 and b = -0.981, so the next point is 0.587.
      const double a = std::log(((1.0 - p) / (1.0 - p1)) * (p1 / p));
      const double b = std::log(((1.0 - p0) / (1.0 - p1)) * (p1 / p0));
      // Two equal probabilities give no secant: the search cannot go on.
      if (b == 0.0 || !std::isfinite(b)) return 1;
      const double x_new = x1 + (x0 - x1) * a / b;
      x0 = x1;
      p0 = p1;
      x1 = x_new;
    }
    if (std::fabs(p1 - p) <= tol) {
      *t = x1;
      return 0;
    }
  }
  return 1;
}

double compute_scaled_t_quantile(double p, double df, double loc, double scale) {
  const double dot = missing_dot();
  // A df of .I passes this test because it selects the normal limit below; other missing df values
  // give ".".
  if ((is_missing_value(df) && !is_infinite_class(df)) || is_class(df, 'M')) return dot;
  if (is_missing_value(loc) || is_missing_value(p) || (is_missing_value(scale) && !is_infinite_class(scale)) ||
      is_class(scale, 'I'))
    return dot;
  // A scale of .M would carry an infinite class into a finite limit; no
  // limit can be formed from it.
  if (is_class(scale, 'M')) return dot;
  if (p < 0.0 || p > 1.0) return dot;
  if (p == 0.0) return make_missing_value('M');
  if (p == 1.0) return make_missing_value('I');
  if (is_class(df, 'I')) return loc + scale * compute_normal_quantile(p);
  if (df < 0.0) return dot;
  // A df of 0 also gets here and comes back as ".", since the quantile routine rejects it.
  if (df < kMaxInt) {
    double t;
    if (compute_noncentral_t_quantile(p, df, 0.0, &t) != 0) return dot;
    return loc + scale * t;
  }
  return loc + scale * compute_normal_quantile(p);
}

void compute_t_two_sided_pvalue(double* out, double t, double df) {
  if ((is_missing_value(df) && !is_infinite_class(df)) || (is_missing_value(t) && !is_infinite_class(t)) ||
      is_class(df, 'M')) {
    *out = missing_dot();
    return;
  }
  if (is_infinite_class(t)) {
    *out = 0.0;
    return;
  }
  if (is_class(df, 'I') || df >= kMaxInt) {
    *out = 2.0 * (1.0 - compute_normal_cdf(std::fabs(t)));
    return;
  }
  if (df < 0.0) {
    *out = missing_dot();
    return;
  }
  // 2 (1 - P(T <= |t|)) is the central beta tail I_y(df/2, 1/2) itself;
  // taking it directly keeps the relative accuracy of small p-values that
  // the difference 1 - P would lose.
  if (t == 0.0) {
    *out = 1.0;
    return;
  }
  // For t = 1 and df = 1 the argument is 0.5 and I_0.5(1/2, 1/2) = 0.5, the two-sided tail.
  double i, f;
  if (compute_incomplete_beta(df / (t * t + df), df / 2, 0.5, &i, &f) != 0) {
    *out = missing_dot();
    return;
  }
  *out = i;
}

// x is the squared t value, so this is the two-sided tail of sqrt(x).
double compute_t2_upper_prob(double x, int32_t df) {
  const double r = df / (x + df);
  double p, f;
  if (compute_incomplete_beta(r, df / 2.0, 0.5, &p, &f) != 0) return -2.0;
  return p;
}

double compute_f_upper_prob(double x, double df1, double df2) {
  // The negated comparisons also send NaN arguments to -1.
  if (!(x >= 0.0) || !(df2 > 0.0) || !(df1 > 0.0)) return -1.0;
  if (x == 0.0) return 1.0;
  const double r = df2 / (x * df1 + df2);
  // An x * df1 large enough to drive the ratio to 0 leaves no tail, so the beta function is not
  // called.
  if (r == 0.0) return 0.0;
  double p, f;
  if (compute_incomplete_beta(r, df2 / 2, df1 / 2, &p, &f) != 0) return -2.0;
  return p;
}

// x stands for half the chi-square variable: its gamma(df/2) density, formed in logs, times the
// normal probability that T <= t given x.
int32_t noncentral_t_cdf_integrand(double x, void* params, double* value) {
  const auto* q = static_cast<const NoncentralTIntegrandParams*>(params);
  const double e = std::log(x) * q->shape_less_one - x - q->log_gamma_half_df;
  *value = compute_normal_cdf(std::sqrt(x) * q->s - q->nc) * (e < kExpUnderflow ? 0.0 : std::exp(e));
  return 0;
}

// Writes each beta term as i0 plus its difference from i0. The differences, weighted, are summed
// into S in both directions from k; i0 times the sum of all weights is B. nc enters only through
// its square and magnitude, so the caller applies the sign.
int32_t sum_noncentral_t_series(int32_t k, double t, double df, double nc, double* s_out, double* b_out) {
  *s_out = 0.0;
  *b_out = 0.0;
  const double t2 = t * t;
  const double y = t2 / (t2 + df);
  if (1.0 - y < 1e-15) return 1;
  const double m = k / 2.0, h = m + 0.5, f = df / 2, lambda = nc * nc / 2;
  double i0, dens;
  if (compute_incomplete_beta(y, h, f, &i0, &dens) != 0) return 1;
  double log_y, log_1my;
  // The smaller of y and 1 - y should not come from a subtraction, so the logs are formed from
  // whichever ratio is accurate.
  if (t2 > df / 2) {
    log_1my = std::log(df / (t2 + df));
    log_y = compute_log1p(-(df / (t2 + df)));
  } else {
    log_y = std::log(y);
    log_1my = compute_log1p(-y);
  }
  const double t0 = std::exp(h * log_y + f * log_1my - std::log(h) - compute_log_beta(h, f));
  const double log_w = m * std::log(lambda) - lambda - compute_log_gamma(m + 1.0);
  // lambda can underflow to 0 for a tiny nc, and with k = 0 log_w is then NaN, which the second
  // comparison alone would let through.
  if (lambda == 0.0 || log_w < kExpUnderflow) return 1;
  const double w0 = std::exp(log_w) / 2;
  const int64_t v = static_cast<int64_t>(std::trunc(m));
  // 0 for even k and 0.5 for odd k, so the same recurrences serve both halves.
  const double d = m - static_cast<double>(v);

  double s = 0.0;
  double td = t0, cd = 0.0, wd = w0;
  double tu = t0, cu = 0.0, wu = w0;
  int64_t nd = v, nu = v;
  // Starting at 1 lets both directions run on the first pass, while s and eps are still 0.
  double last_down = 1.0, last_up = 1.0;
  const int64_t floor_down = std::max<int64_t>(v - 1000, 0);
  for (;;) {
    double eps = std::fabs(2e-15 * s);
    double down = 0.0, up = 0.0;
    if (nd > floor_down && std::fabs(last_down) > eps) {
      const double n = static_cast<double>(nd);
      // Steps the gap between neighbouring beta terms down one index; cd then holds the term at n
      // - 1 minus i0.
      td = td * (d + n + 0.5) / ((d - 0.5 + f + n) * y);
      cd += td;
      wd = wd * (d + n) / lambda;
      down = cd * wd;
      s += down;
      --nd;
      last_down = down;
      eps = std::fabs(2e-15 * s);
    }
    if (nu < v + 1000 && std::fabs(last_up) > eps) {
      ++nu;
      const double n = static_cast<double>(nu);
      // Beta terms fall as the index rises, so cu is negative; tu must be subtracted before it is
      // advanced to the next gap.
      cu -= tu;
      wu = wu * lambda / (d + n);
      up = cu * wu;
      s += up;
      tu = tu * (d - 0.5 + f + n) * y / (d + 0.5 + n);
      last_up = up;
      eps = std::fabs(2e-15 * s);
    }
    if (std::fabs(down + up) <= eps) break;
  }
  *s_out = s;
  if (nu >= v + 1000) return 1;
  *b_out = k % 2 == 0 ? i0 / 2 : i0 * compute_erf(std::fabs(nc) / std::sqrt(2.0)) / 2;
  return 0;
}

int32_t compute_noncentral_t_cdf(double t, double df, double nc, double* p) {
  *p = missing_dot();
  if (t == 0.0) {
    *p = compute_normal_cdf(-nc);
    return 0;
  }
  double value;
  if (nc == 0.0) {
    double i, f;
    if (compute_incomplete_beta(df / (t * t + df), df / 2, 0.5, &i, &f) != 0) return 1;
    // i is the two-sided tail: for df = 1 and t = 1 it is 0.5, giving 0.75, and t = -1 gives 0.25.
    value = t > 0.0 ? 1.0 - i / 2 : i / 2;
  } else if (std::fabs(nc) > 20.0 || (t < 0.0 && nc > 0.0)) {
    if (!(df >= 0.5)) return 1;
    NoncentralTIntegrandParams q{1.4142135623730951 * t / std::sqrt(df), nc, df / 2 - 1.0, compute_log_gamma(df / 2)};
    double x0 = 0.0;
    // Looks for a point where the integrand is not negligible, to give the integrator its scale;
    // if none of 1, 2, 4 up to 256 qualifies, the call fails.
    for (double x = 1.0; x <= 256.0; x *= 2.0) {
      double g;
      noncentral_t_cdf_integrand(x, &q, &g);
      if (g >= 4.0083367200179447e-292) {
        x0 = x;
        break;
      }
    }
    if (x0 == 0.0) return 1;
    IntegrationRequest r{};
    r.mode = 2;
    r.lower = 0.0;
    r.scale_point = x0;
    r.first_step = 1.0;
    r.tolerance = 2e-15;
    r.max_passes = 8;
    r.test_mode = 1;
    r.integrand = noncentral_t_cdf_integrand;
    r.user_data = &q;
    if (integrate_with_callback(&r, &value) != 0) return 1;
  } else {
    const double e = 0.55 * (nc * nc - 1.0);
    if (e > kMaxInt) return 1;
    const int64_t te = static_cast<int64_t>(std::trunc(e));
    // Rounded down to even, so that k0 starts the even half and k0 + 1 the odd one. For nc = 3, e
    // is 4.4 and k0 is 4.
    const int32_t k0 = te < 0 ? 0 : static_cast<int32_t>(te - te % 2);
    double s0, b0, s1, b1;
    if (sum_noncentral_t_series(k0, t, df, nc, &s0, &b0) != 0) return 1;
    if (sum_noncentral_t_series(k0 + 1, t, df, std::fabs(nc), &s1, &b1) != 0) return 1;
    // r is the probability between 0 and t; the odd half counts against it when nc and t have
    // opposite signs.
    const double r = nc * t > 0.0 ? s0 + b0 + s1 + b1 : s0 + b0 - s1 - b1;
    value = t > 0.0 ? compute_normal_cdf(-nc) + r : compute_normal_cdf(-nc) - r;
  }
  *p = std::fmin(1.0, std::fmax(0.0, value));
  return 0;
}
