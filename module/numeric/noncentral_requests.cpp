// Noncentral t and F requests (see noncentral_requests.h). The t tails are
// integrals over the chi-square variable of a normal tail, the F tails a
// Poisson mixture of beta tails or an integral over the noncentral
// chi-square numerator; both integrals run on the integrator's logarithmic
// scale with a running exponent.
#include "module/numeric/noncentral_requests.h"

#include <bit>
#include <cmath>

#include "module/numeric/beta.h"
#include "module/numeric/cdfroot.h"
#include "module/numeric/expow.h"
#include "module/numeric/gammadist.h"
#include "module/numeric/integrate.h"
#include "module/numeric/loggamma.h"
#include "module/numeric/noncentral_chisq.h"
#include "module/numeric/noncentral_f.h"
#include "module/numeric/normal.h"

namespace {

constexpr double kLogZero = -1.3407807929943e154;
constexpr double kLog2 = 0.6931471805599453;
// Lower bound for the tolerances and the t quantile's df. The largest p accepted by the quantiles
// is 1 minus this number.
constexpr double kSmall = 1.053671212772351e-08;

double log_add(double a, double b) {
  const double hi = std::fmax(a, b), lo = std::fmin(a, b);
  if (lo <= kLogZero) return hi;
  return hi + compute_log1p(std::exp(lo - hi));
}
// True for infinities as well as NaN.
bool is_missing_or(double v) { return !std::isfinite(v) || (std::bit_cast<uint64_t>(v) >> 52 & 0x7FF) == 0x7FF; }

// Called with the log of the tail that was computed directly. For v = log 0.025 it gives log
// 0.975, and for a tail too small for a double it gives 0.
double log_complement(double v) {
  const double e = v < -708.3964185 ? 0.0 : std::exp(v);
  return e >= 1.0 ? kLogZero : compute_log1p(-e);
}

// Integrand on the integrator's running exponent: v is the log value.
int32_t scaled(IntegrationRequest* in, double v, double* value) {
  // Minus infinity and NaN count as a zero contribution; plus infinity is an error.
  if (!std::isfinite(v)) {
    *value = 0.0;
    return v > 0 ? 1 : 0;
  }
  // Lifting the exponent to the new largest log value keeps exp from overflowing; log_integral
  // adds the final exponent back.
  if (v > in->term_exponent) {
    if (std::fabs(v) > 2147483647.0) return 1;
    in->term_exponent = static_cast<int32_t>(std::trunc(v));
  }
  *value = std::exp(v - in->term_exponent);
  return 0;
}

// log of the integral of `f` over [0, infinity) on the log scale.
bool log_integral(IntegrandFn f, void* record, IntegrationRequest** slot, double scale, int32_t passes,
                  double tolerance, double* out) {
  // The integrand needs this request for its running exponent and reaches it through *slot, a
  // field of its own record. The slot must be set before the integrator runs and restored
  // afterwards, because the request is gone when this function returns.
  IntegrationRequest in{};
  in.mode = 2;
  in.lower = 0.0;
  in.scale_point = scale;
  in.first_step = 1.0;
  in.tolerance = tolerance;
  in.max_passes = passes;
  in.test_mode = 1;
  in.accept_small_log = 1;
  in.log_scale = 1;
  in.log_base = 2.718281828459045;
  in.common_exponent = in.term_exponent = kIntegrationStartExponent;
  in.integrand = f;
  in.user_data = record;
  IntegrationRequest* keep = *slot;
  *slot = &in;
  double v = 0.0;
  const int32_t st = integrate_with_callback(&in, &v);
  *slot = keep;
  // A zero, negative or NaN integral has no usable log, so it counts as a failure and *out is left
  // alone.
  if (st != 0 || !(v > 0.0)) return false;
  *out = in.term_exponent + std::log(v);
  return true;
}

// --- noncentral t ---------------------------------------------------------

struct TDensityRecord {
  // Keeps the density's parameters apart from the request and carries the slot that log_integral
  // fills.
  double t, df, nc;
  IntegrationRequest* integration;
};

bool t_tails(double x, void* record, double* lp, double* lq) {
  auto* r = static_cast<NoncentralTRequest*>(record);
  // The search moves x in the record it is given, so callers store the final answer themselves.
  r->x = x;
  if (eval_noncentral_t_log_probs(r) != 0) return false;
  *lp = r->log_p;
  *lq = r->log_q;
  return true;
}

// Expansion of the t quantile in powers of 1/df around z + nc, used only as a starting value. For
// z = 1.645, nc = 0, df = 10 the corrections are 0.152 and 0.014, giving 1.811.
double cornish_fisher(double z, double nc, double df) {
  const double z2 = z * z, n2 = nc * nc;
  return z + nc + ((1 + z2 + n2) * z + (1 + 2 * z2) * nc) / (4 * df) +
         (((6 * z2 + 24 - 3 * n2) * n2 + (16 * z2 + 3 + 5 * z2 * z2)) * z +
          (3 + 36 * z2 + 12 * z2 * z2 - 4 * (z2 - 1) * n2) * nc) /
             (96 * df * df);
}

// --- noncentral F ---------------------------------------------------------

bool f_tails(double x, void* record, double* lp, double* lq) {
  auto* r = static_cast<NoncentralFRequest*>(record);
  r->x = x;
  if (eval_noncentral_f_log_probs(r) != 0) return false;
  *lp = r->log_p;
  *lq = r->log_q;
  return true;
}

bool beta_tails(double y, double a, double b, double tol, double* lp, double* lq) {
  BetaDistRequest q{};
  q.flags = 1;
  q.x = y;
  q.a = a;
  q.b = b;
  q.tolerance = tol;
  if (eval_beta_distribution(&q) != 0) return false;
  *lp = q.log_p;
  *lq = q.log_q;
  return true;
}

}  // namespace

// u is half the chi-square variable, so x sqrt(2u/df) equals scaled_x sqrt(u). Relies on
// eval_noncentral_t_log_probs having set scaled_x, small_tail_upper and the gamma constants, and
// on r->nc holding the reflected, positive value during the integral.
int32_t noncentral_t_log_cdf_integrand(double u, void* record, double* value) {
  auto* r = static_cast<NoncentralTRequest*>(record);
  // Phi(+-(s sqrt(u) - nc)) times the gamma(df/2) density at u; the sign
  // picks the tail being integrated.
  const double z = r->scaled_x * std::sqrt(u) - r->nc;
  double lo, up, ld;
  if (compute_normal_log_probs(z, &lo, &up, &ld) != 0) return 1;
  const double tail = r->small_tail_upper ? up : lo;
  const double v = tail + r->half_df_less_one * std::log(u) - u - r->log_gamma_half_df;
  return scaled(r->integration, v, value);
}

// Computes both log tails at x: closed forms for x = 0 and nc = 0, otherwise an integral for the
// smaller tail, with a normal approximation if that fails.
int32_t eval_noncentral_t_log_probs(NoncentralTRequest* r) {
  const double df = r->df;
  if (!(df > 0.0)) return 1;
  if (!r->moments_known) {
    r->moments_known = 1;
    // Both moments are reported as missing unless df exceeds 2, where the variance is finite. They
    // use the original sign of nc, so they must come before the reflection.
    if (df > 2.000000010536712) {
      r->mean = r->nc * std::sqrt(df / 2) * std::exp(compute_log_gamma((df - 1) / 2) - compute_log_gamma(df / 2));
      const double var = df * (1 + r->nc * r->nc) / (df - 2) - r->mean * r->mean;
      r->standard_deviation = var < 1.110223024625157e-16 ? numeric_missing_value() : std::sqrt(var);
    } else {
      r->mean = r->standard_deviation = numeric_missing_value();
    }
  }
  double x = r->x, nc = r->nc;
  r->abs_x = std::fabs(x);
  r->x_squared = x * x;
  r->x_squared_over_df = r->x_squared / df;
  // T <= 0 exactly when its normal numerator is, so the result is Phi(-nc) whatever df is.
  if (x == 0.0) {
    double ld;
    return compute_normal_log_probs(-nc, &r->log_p, &r->log_q, &ld);
  }
  // T^2/(T^2 + df) follows a beta distribution with parameters 1/2 and df/2. Its upper tail is
  // P(|T| > |x|), and symmetry gives half to each side: a two-sided 0.05 becomes 0.025 beyond x,
  // on the side x lies on.
  if (nc == 0.0) {
    const double y = r->x_squared / (r->x_squared + df);
    BetaDistRequest b{};
    b.flags = 1;
    b.x = y;
    b.a = 0.5;
    b.b = df / 2;
    b.tolerance = r->tolerance;
    if (eval_beta_distribution(&b) != 0) return 1;
    const double small = b.log_q - kLog2;
    if (x > 0) {
      r->log_q = small;
      r->log_p = log_complement(small);
    } else {
      r->log_p = small;
      r->log_q = log_complement(small);
    }
    // Multiplies the beta density by dy/dx = (2|x|/df)/(1 + x^2/df)^2 and halves it, since x and
    // -x share the same y.
    r->log_density = b.log_density + std::log(2 * r->abs_x / df) - 2 * compute_log1p(r->x_squared_over_df) - kLog2;
    return 0;
  }
  // Below df = 0.5 the integral is attempted only when the caller allows it, and not at all for df
  // of 0.01 or less.
  if (!(df >= 0.5 || (df > 0.01 && r->allow_small_df))) return 1;
  // P(T <= x; nc) = Q(-x; -nc): make nc positive.
  r->reflected = nc < 0.0;
  if (r->reflected) {
    x = -x;
    nc = -nc;
  }
  // A normal score for x that tells which tail is the small one. For x = 3, nc = 1, df = 10 it is
  // 2/sqrt(1.45) = 1.66, so the upper tail is integrated.
  const double z = (x - nc) / std::sqrt(1 + x * x / (2 * df));
  r->small_tail_upper = z > 0.0;
  r->scaled_x = 1.4142135623730951 * x / std::sqrt(df);
  r->half_df = df / 2;
  r->half_df_less_one = df / 2 - 1;
  r->log_gamma_half_df = compute_log_gamma(df / 2);
  // The integrand reads nc from the record, so the reflected value is put there for the integral
  // only. Without the restore, the next trial of a quantile search would start from the wrong
  // sign.
  const double keep_nc = r->nc;
  r->nc = nc;
  double small;
  // The gamma variable has mean df/2, which sets the scale of the integral, with 1 as the least
  // value.
  const bool ok = log_integral(noncentral_t_log_cdf_integrand, r, &r->integration, std::fmax(df / 2, 1.0), 20,
                               std::fmax(r->tolerance, 1e-14), &small);
  r->nc = keep_nc;
  double lp, lq;
  // The log of a probability cannot exceed 0. A result above it is treated like a failed integral,
  // and both tails then come from the normal score z.
  if (ok && small <= 0.0) {
    if (r->small_tail_upper) {
      lq = small;
      lp = log_complement(small);
    } else {
      lp = small;
      lq = log_complement(small);
    }
  } else {
    double ld;
    if (compute_normal_log_probs(z, &lp, &lq, &ld) != 0) return 1;
  }
  // Undoes the reflection: the lower tail at -x with -nc is the upper tail at x with nc.
  if (r->reflected) {
    r->log_p = lq;
    r->log_q = lp;
  } else {
    r->log_p = lp;
    r->log_q = lq;
  }
  return 0;
}

int32_t noncentral_t_density_integrand(double u, void* record, double* value) {
  auto* r = static_cast<TDensityRecord*>(record);
  // sqrt(2u/df) phi(t sqrt(2u/df) - nc) times the gamma(df/2) density at u.
  const double s = std::sqrt(2 * u / r->df);
  const double z = r->t * s - r->nc;
  const double v = std::log(s) - z * z / 2 - 0.9189385332046728 + (r->df / 2 - 1) * std::log(u) - u -
                   compute_log_gamma(r->df / 2);
  return scaled(r->integration, v, value);
}

int32_t compute_noncentral_t_log_density(double t, double df, double nc, double* value) {
  if (!(df > 0.0)) return 1;
  // At t = 0 the integral has the closed form Gamma((df + 1)/2) e^(-nc^2/2) / (Gamma(df/2) sqrt(pi
  // df)), which holds for every positive df; the limit of 0.5 below concerns the integral only.
  if (t == 0.0) {
    *value = compute_log_gamma((df + 1) / 2) - compute_log_gamma(df / 2) - nc * nc / 2 - std::log(M_PI * df) / 2;
    return 0;
  }
  if (df < 0.5) return 1;
  // The record starts with a null integration pointer; log_integral sets it for the duration of
  // the integral.
  TDensityRecord rec{t, df, nc, nullptr};
  double v;
  if (!log_integral(noncentral_t_density_integrand, &rec, &rec.integration, std::fmax(df / 2, 1.0), 20, 1e-14, &v))
    return 1;
  *value = v;
  return 0;
}

// Phi(-nc) is P(T <= 0). If it exceeds 1 - q the quantile is negative, so a start of the wrong
// sign is replaced by -1, and in the other case by 1. With nc = 0 and q = 0.95, 0.5 > 0.05 and the
// start is negative.
int32_t noncentral_t_solver_start(CdfRootRequest* s) {
  auto* r = static_cast<NoncentralTRequest*>(s->user_record);
  const double z = compute_normal_quantile(1.0 - r->q);
  double x0 = cornish_fisher(z, r->nc, r->df);
  if (compute_normal_cdf(-r->nc) > 1.0 - r->q) x0 = x0 < 0.0 ? x0 : -1.0;
  else x0 = x0 > 0.0 ? x0 : 1.0;
  s->start_value = x0;
  s->expansion_factor = 1.5;
  s->contraction_factor = 0.7;
  return 0;
}

// Evaluates the trial in the caller's record, so x and both log tails there change with each step.
int32_t noncentral_t_solver_cdf(CdfRootRequest* s) {
  auto* r = static_cast<NoncentralTRequest*>(s->user_record);
  r->x = s->current_x;
  if (eval_noncentral_t_log_probs(r) != 0) return 1;
  *s->value_cell = r->log_q;
  return 0;
}

// Entry point for t requests. Flag 8 is looked at before flag 4, and either one returns without
// serving flags 1 and 2.
int32_t solve_noncentral_t_quantile(NoncentralTRequest* r) {
  if (r->flags == 0 || r->flags >= 16) return 1;
  if (r->tolerance < 8.881784197001256e-16) r->tolerance = 8.881784197001256e-16;
  if (r->absolute_floor < kSmall) r->absolute_floor = kSmall;
  if (r->x_tolerance < kSmall) r->x_tolerance = kSmall;
  if (r->flags & 8) {
    if (!(r->q > 0.0 && r->q < 1.0) || !(r->df >= kSmall)) return 1;
    r->log_q = std::log(r->q);
    const double target = r->log_q;
    CdfRootRequest s{};
    // The solver's cell is a local that begins as the target. r->log_q cannot keep the target,
    // because each evaluation overwrites it.
    double cell = target;
    s.target_kind = 2;
    s.step_mode = 1;
    s.tolerance = r->x_tolerance;
    s.second_tolerance = 1e-13;
    s.value_cell = &cell;
    // The t quantile may be negative, so the start is allowed anywhere down to the most negative
    // double.
    s.minimum_start = -1.7976931348623157e308;
    s.user_record = r;
    s.start_callback = noncentral_t_solver_start;
    s.cdf_callback = noncentral_t_solver_cdf;
    const int32_t st = solve_cdf_root(&s);
    r->x = st == 0 ? s.current_x : numeric_missing_value();
    return st;
  }
  if (r->flags & 4) {
    const double p = r->p;
    if (!(r->df >= kSmall) || !(p > 0.0) || p > 0.9999999894632878) return 1;
    double x0 = cornish_fisher(compute_normal_quantile(p), r->nc, r->df);
    // The quantile's sign follows Phi(-nc) against p; the search runs on
    // |x| with the tails of the mirrored problem when it is negative.
    const bool negative = compute_normal_cdf(-r->nc) > p;
    // The search works on a positive variable, so the start is mirrored as well, with 1 used when
    // its sign disagrees with the test above.
    if (negative) x0 = x0 < 0.0 ? -x0 : 1.0;
    else x0 = x0 > 0.0 ? x0 : 1.0;
    r->first_factor = negative ? 0.7 : 1.5;
    r->second_factor = negative ? 1.5 : 0.7;
    double answer;
    if (!negative) {
      if (!solve_logit_secant(p, x0, 1.5, 0.7, r->absolute_floor, t_tails, r, &answer)) return 1;
      r->x = answer;
    } else {
      // P(T <= -y; nc) = Q(y; -nc) = p, that is P(T <= y; -nc) = 1 - p.
      NoncentralTRequest mirror = *r;
      // Works on a copy with the opposite nc; the moments are cleared because the mean changes
      // sign with nc. The trial tails stay in the copy, and of the results only x goes back to the
      // caller. With nc = 0, df = 10, p = 0.05 the search finds 1.81 for 0.95, and x becomes
      // -1.81.
      mirror.nc = -r->nc;
      mirror.moments_known = 0;
      if (!solve_logit_secant(1.0 - p, x0, 1.5, 0.7, r->absolute_floor, t_tails, &mirror, &answer)) return 1;
      r->x = -answer;
    }
    return 0;
  }
  if (r->flags & 1) {
    const int32_t st = eval_noncentral_t_log_probs(r);
    if (st != 0) return st;
  }
  // Runs after flag 1, so when both are set this density replaces the one the central case stored.
  if (r->flags & 2) return compute_noncentral_t_log_density(r->x, r->df, r->nc, &r->log_density);
  return 0;
}

// The same decomposition as compute_noncentral_f_cdf, but T_k, w_k and the sum are combined as
// logs, so tails below the range of doubles survive. Any nonzero status makes the caller integrate
// instead.
int32_t sum_noncentral_f_log_series(NoncentralFRequest* r) {
  const double x = r->x, df1 = r->df1, df2 = r->df2, lambda = r->nc / 2;
  const double a = df1 / 2, b = df2 / 2;
  const double yc = df2 / (df1 * x + df2), y = df1 * x / (df1 * x + df2);
  const double k = std::trunc(std::fmax(1.16 * lambda, 0.0));
  if (k > 2147483647.0) return 1;
  const double tol = std::fmax(r->tolerance, 5.551115123125785e-16);
  double lpk, lqk;
  if (!beta_tails(y, a + k, b, tol, &lpk, &lqk)) return 1;
  const double log_y = y > yc ? compute_log1p(-yc) : std::log(y);
  const double log_yc = y > yc ? std::log(yc) : compute_log1p(-y);
  // The sweep returns its sum relative to T_k w_k; these two logs restore the true size.
  const double log_t = (a + k) * log_y + b * log_yc - std::log(a + k) - compute_log_beta(a + k, b);
  const double log_w = k * std::log(lambda) - lambda - compute_log_gamma(k + 1.0);
  double sum = 0.0, scale = 0.0;
  if (sweep_poisson_beta_mixture(y, a, b, k, lambda, tol, &sum, &scale) != 0) return 1;
  scale += log_t + log_w;
  if (sum == 0.0) return 1;
  const double log_r = scale + std::log(std::fabs(sum));
  // A positive sum moves probability from the upper to the lower tail at index k, a negative one
  // the other way. If the correction is not smaller than the tail it is taken from, the difference
  // has no log and the series gives up.
  if (sum > 0.0) {
    if (log_r >= lqk) return 1;
    r->log_p = std::fmin(log_add(lpk, log_r), 0.0);
    r->log_q = lqk + compute_log1p(-std::exp(log_r - lqk));
  } else {
    if (log_r >= lpk) return 1;
    r->log_p = lpk + compute_log1p(-std::exp(log_r - lpk));
    r->log_q = std::fmin(log_add(lqk, log_r), 0.0);
  }
  return 0;
}

int32_t noncentral_f_mixing_integrand(double v, void* record, double* value) {
  auto* r = static_cast<NoncentralFRequest*>(record);
  // Density of the noncentral chi-square numerator at v times the gamma
  // tail of the denominator: P(F <= x) = integral f1(v) P(X2 >= v df2/(x df1)).
  const double d = compute_noncentral_chisq_log_density(v, r->df1, r->nc);
  GammaDistRequest g{};
  g.flags = 1;
  // The gamma variable is half the chi-square variable, hence the 2 in the divisor.
  g.x = v * r->df2 / (2 * r->x * r->df1);
  g.a = r->df2 / 2;
  if (eval_gamma_distribution(&g) != 0) return 1;
  // The lower F tail needs the denominator to be large, so it takes the gamma upper tail; the
  // upper F tail takes the lower one.
  return scaled(r->integration, d + (r->lower_tail ? g.log_q : g.log_p), value);
}

// Computes both log tails at x: directly for x = 0, from beta tails for nc = 0, by the series for
// nc up to 500, and by the mixing integral beyond that or when the series fails.
int32_t eval_noncentral_f_log_probs(NoncentralFRequest* r) {
  const double df1 = r->df1, df2 = r->df2, nc = r->nc, x = r->x;
  if (!(df1 > 0.0009765625 && df1 <= 2147483647.0) || !(df2 > 0.0009765625 && df2 <= 2147483647.0) ||
      !(nc >= 0.0) || !(x >= 0.0))
    return 1;
  if (!r->moments_known) {
    r->moments_known = 1;
    // The mean exists for df2 > 2 and the variance for df2 > 4; otherwise they are reported as
    // missing. For df1 = 4, df2 = 10, nc = 6 the mean is 2.5 * 10/8 = 3.125.
    r->mean = df2 > 2.000000010536712 ? (df2 / df1) * (df1 + nc) / (df2 - 2) : numeric_missing_value();
    r->standard_deviation =
        df2 > 4.000000010536712
            ? r->mean * std::sqrt(2.0) *
                  std::sqrt(((df1 + 2 * nc) * (df2 - 2) / ((df1 + nc) * (df1 + nc)) + 1) / (df2 - 4))
            : numeric_missing_value();
  }
  if (x == 0.0) {
    r->log_p = -1.7976931348623157e308;
    r->log_q = 0.0;
    r->log_density = df1 < 2 ? 1.7976931348623157e308 : df1 == 2 ? 0.0 : -1.7976931348623157e308;
    return 0;
  }
  if (nc == 0.0) {
    const double ratio = df2 / df1;
    BetaDistRequest b{};
    b.flags = 1;
    b.x = x / (x + ratio);
    b.a = df1 / 2;
    b.b = df2 / 2;
    b.tolerance = r->tolerance;
    if (eval_beta_distribution(&b) != 0) return 1;
    r->log_p = b.log_p;
    r->log_q = b.log_q;
    // Adds the log of dy/dx for y = x/(x + ratio), which turns the beta density into the density
    // of x.
    r->log_density = b.log_density + std::log(ratio / ((x + ratio) * (x + ratio)));
    return 0;
  }
  // A cube-root normal score chooses the tail to integrate. For df1 = 4, df2 = 10, nc = 6, x =
  // 0.1: alpha = 0.0356, beta = 0.0222, g = 0.342 and the score is about -3.2, so the lower tail
  // is integrated and the upper is its complement.
  const double alpha = 0.222222222222222 * (df1 + 2 * nc) / ((df1 + nc) * (df1 + nc));
  const double beta = 0.2222222222222222 / df2;
  const double g = std::pow(x * df1 / (df1 + nc), 0.3333333333333);
  r->lower_tail = ((1 - beta) * g - 1 + alpha) / std::sqrt(alpha + beta * g * g) <= -2;
  if (nc <= 500.0 && sum_noncentral_f_log_series(r) == 0) return 0;
  double v;
  // The integration variable is the noncentral chi-square numerator, whose mean is df1 + nc.
  const double scale = std::fmax(df1 + nc, 1.0);
  if (!log_integral(noncentral_f_mixing_integrand, r, &r->integration, scale, 10, 1.110223024625157e-15, &v))
    return 1;
  // Quadrature error can push the log slightly above 0, which no probability allows.
  v = std::fmin(v, 0.0);
  if (r->lower_tail) {
    r->log_p = v;
    r->log_q = log_complement(v);
  } else {
    r->log_q = v;
    r->log_p = log_complement(v);
  }
  return 0;
}

// Sums Poisson-weighted beta densities of y = df1 x/(df1 x + df2) in logs, then adds the log of
// dy/dx = df1 df2/(df1 x + df2)^2.
int32_t compute_noncentral_f_log_density(double x, double df1, double df2, double nc, double* value) {
  if (!(x >= 0.0) || !(df1 > 0.0) || !(df2 > 0.0) || !(nc >= 0.0)) return 1;
  const double y = df1 * x / (df1 * x + df2);
  const double log_jacobian = std::log(df1 * df2) - 2 * std::log(df1 * x + df2);
  double d;
  if (nc == 0.0) {
    if (compute_beta_log_density(y, df1 / 2, df2 / 2, &d) != 0) return 1;
    *value = is_missing_or(d) ? d : d + log_jacobian;
    return 0;
  }
  const double lambda = nc / 2;
  const int64_t j0 = static_cast<int64_t>(lambda);
  double total = kLogZero;
  int terms = 0;
  auto term = [&](int64_t j, double* out) -> bool {
    double bd, wd;
    if (compute_beta_log_density(y, df1 / 2 + j, df2 / 2, &bd) != 0) return false;
    // The gamma density of shape j + 1 at lambda is lambda^j e^-lambda / j!, which is the Poisson
    // weight of j.
    if (compute_gamma_log_density(lambda, j + 1.0, &wd) != 0) return false;  // Poisson weight
    *out = bd + wd;
    return true;
  };
  // Goes down from j0 to 0, then up from j0 + 1, so no index is counted twice: lambda = 5.3 gives
  // 5, 4, ..., 0 and then 6, 7 and on. Starting near the largest weight lets each direction stop
  // early.
  for (int dir = -1; dir <= 1; dir += 2) {
    for (int64_t j = dir < 0 ? j0 : j0 + 1; j >= 0; j += dir) {
      double t;
      if (!term(j, &t)) return 1;
      if (is_missing_or(t)) {
        *value = numeric_missing_value();
        return 0;
      }
      total = log_add(total, t);
      // The limit is shared by both directions, since terms is not reset between them.
      if (++terms > 1001) return 1;
      // Ends a direction once a term is below about 1.1e-16 of the total, a gap of 36.7 in logs.
      if (t < total + std::log(1.110223024625157e-16)) break;
    }
  }
  *value = total + log_jacobian;
  return 0;
}

// Finds x with P(F <= x) = p. A quadratic in the cube-root variable w, based on the normal score
// used in eval_noncentral_f_log_probs, supplies the start; the secant search then refines it on
// the exact log tails.
int32_t solve_noncentral_f_quantile(NoncentralFRequest* r) {
  const double df1 = r->df1, df2 = r->df2, nc = r->nc, p = r->p;
  if (!(df1 > 0.0009765625 && df1 <= 2147483647.0) || !(df2 > 0.0009765625 && df2 <= 2147483647.0) ||
      !(nc >= 0.0) || !(p > 0.0) || p > 0.9999999894632878)
    return 1;
  if (r->tolerance < 5.551115123125785e-16) r->tolerance = 5.551115123125785e-16;
  if (r->absolute_floor < kSmall) r->absolute_floor = kSmall;
  if (r->x_tolerance < kSmall) r->x_tolerance = kSmall;
  const double z = compute_normal_quantile(p);
  const double alpha = 0.2222222222222222 * (df1 + 2 * nc) / ((df1 + nc) * (df1 + nc));
  const double beta = 0.2222222222222222 / df2;
  const double h = 1 - beta, l = (1 - alpha) / h;
  const double o = beta * z * z / (h * h) + 2 * l;
  const double d = o * o - 4 * (l * l - z * z * alpha / h);
  double x0;
  if (d >= 0) {
    // The two roots belong to the two signs of z. The larger serves p above 0.5; for p up to 0.5
    // the smaller is used if it is positive. Cubing and multiplying by (nc + df1)/df1 turns w back
    // into x.
    double root = (o + std::sqrt(d)) / 2;
    if (p <= 0.5 && (o - std::sqrt(d)) / 2 > 0) root = (o - std::sqrt(d)) / 2;
    x0 = (nc + df1) * root * root * root / df1;
  } else {
    x0 = o / 2;
  }
  // The search needs a positive finite start, so a zero, negative, infinite or NaN estimate
  // becomes 1.
  if (!(x0 > 0.0) || !std::isfinite(x0)) x0 = 1.0;
  r->expansion_factor = 1.5;
  r->contraction_factor = 0.7;
  double answer;
  if (!solve_logit_secant(p, x0, 1.5, 0.7, r->absolute_floor, f_tails, r, &answer)) return 1;
  r->x = answer;
  return 0;
}
