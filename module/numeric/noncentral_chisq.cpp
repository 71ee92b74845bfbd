// The noncentral chi-square request (see noncentral_chisq.h). The mixture
// is carried relative to its starting term so that tails far below the
// range of doubles keep their logarithms; the integration route runs on the
// logarithmic scale of the integrator.
#include "module/numeric/noncentral_chisq.h"

#include <cmath>

#include "module/numeric/cdfroot.h"
#include "module/numeric/chisq.h"
#include "module/numeric/expow.h"
#include "module/numeric/gammadist.h"
#include "module/numeric/integrate.h"
#include "module/numeric/loggamma.h"
#include "module/numeric/normal.h"

namespace {

// Represents log 0 by a finite number, so that later sums and differences of logs do not run into
// the NaN that two infinities can give.
constexpr double kLogZero = -1.3407807929943e154;
constexpr double kLog2 = 0.6931471805599453;

double log_add(double a, double b) {
  const double hi = std::fmax(a, b), lo = std::fmin(a, b);
  // Returning early also covers two minus infinities, whose difference below would be NaN.
  if (lo <= kLogZero) return hi;
  // With the larger term factored out the exponent is at most 0 and cannot overflow: for a = b =
  // -1000 the result is -1000 + log 2 = -999.307, although e^-1000 itself underflows.
  return hi + compute_log1p(std::exp(lo - hi));
}
// log(e^a - e^b) for a >= b; the log of zero when they are equal.
double log_sub(double a, double b) {
  if (b <= kLogZero) return a;
  // For a = 0 and b = -log 2, d is 0.5 and the result is log 0.5. Rounding that leaves b at or
  // above a gives d >= 1, which is reported as zero rather than passed to log1p.
  const double d = std::exp(b - a);
  return d >= 1.0 ? kLogZero : a + compute_log1p(-d);
}
// log(1 - e^v), which turns one log tail into the other. Below the cutoff e^v is taken as 0, so
// the complement is exactly log 1 = 0; v >= 0 gives the log of zero.
double log_complement(double v) {
  const double e = v < -708.3964185 ? 0.0 : std::exp(v);
  return e >= 1.0 ? kLogZero : compute_log1p(-e);
}

// Gamma log tails at (y, a) through the gamma request.
bool gamma_tails(double y, double a, double tol, double* log_p, double* log_q, double* log_density) {
  GammaDistRequest g{};
  g.flags = 1;
  g.x = y;
  g.a = a;
  g.tolerance = tol;
  if (eval_gamma_distribution(&g) != 0) return false;
  *log_p = g.log_p;
  *log_q = g.log_q;
  // The density is optional: the mixture passes a null pointer because it needs only the two
  // tails.
  if (log_density) *log_density = g.log_density;
  return true;
}

double log_bessel(double nu, double z) {
  BesselRequest b{};
  b.x = z;
  b.order = nu;
  b.form = 2;
  compute_bessel_i_log(&b);
  return b.result;
}

}  // namespace

// Log of the noncentral chi-square density at t > 0.
double compute_noncentral_chisq_log_density(double t, double df, double nc) {
  // The density is (1/2) e^(-(t + nc)/2) (t/nc)^(nu/2) I_nu(sqrt(nc t)), summed as logs. It
  // divides by nc, so nc = 0 has to take the central route in the callers.
  const double nu = df / 2 - 1.0;
  const double z = std::sqrt(nc * t);
  double log_i;
  // For df < 2 the order is negative, and the recurrence replaces it by two orders that are not.
  // With df = 1, nu = -0.5 and the orders used are 1.5 and 0.5; the factor nu + 1 = df/2 stays
  // positive, so its log exists.
  if (nu >= 0.0) {
    log_i = log_bessel(nu, z);
  } else {
    // I_nu = I_(nu+2) + (2 (nu + 1)/z) I_(nu+1).
    const double a = log_bessel(nu + 2.0, z), b = log_bessel(nu + 1.0, z);
    log_i = log_add(a, std::log(2.0 * (nu + 1.0) / z) + b);
  }
  return -kLog2 - (t + nc) / 2 + (nu / 2) * std::log(t / nc) + log_i;
}

namespace {

// Integrates the density over [0, x] or [x, infinity) and returns the log of the result. The
// integrand reports values relative to term_exponent, which it raises as it meets larger
// densities, so the final exponent is added back to the log at the end.
int32_t integrate_tail(NoncentralChisqRequest* r, bool lower, double* log_tail) {
  IntegrationRequest in{};
  in.tolerance = r->tolerance;
  in.first_step = 1.0;
  in.max_passes = 10;
  in.test_mode = 1;
  in.accept_small_log = 1;
  in.log_scale = 1;
  in.log_base = 2.718281828459045;
  in.common_exponent = in.term_exponent = kIntegrationStartExponent;
  in.integrand = noncentral_chisq_density_integrand;
  in.user_data = r;
  if (lower) {
    in.mode = 3;
    in.lower = 0.0;
    in.upper = r->x;
    in.scale_point = 0.999 * r->x;
  } else {
    in.mode = 2;
    in.lower = r->x;
    // Keeps the scale point beyond the lower limit x, and moves it out to nc when x lies well
    // below that.
    in.scale_point = std::fmax(r->x + 1.0, r->nc);
  }
  // The integrand finds term_exponent through r->integration. The request is local to this call,
  // so the caller's pointer has to be put back before returning, on failure too.
  IntegrationRequest* keep = r->integration;
  r->integration = &in;
  double value = 0.0;
  const int32_t st = integrate_with_callback(&in, &value);
  r->integration = keep;
  // The negated test rejects NaN as well as zero and negative integrals, none of which has a
  // usable log.
  if (st != 0 || !(value > 0.0)) return 1;
  *log_tail = std::fmin(in.term_exponent + std::log(value), 0.0);
  return 0;
}

// Patnaik's approximation: g chi-square(df') with g = 1 + nc/(df + nc).
void patnaik(double df, double nc, double* g, double* df_prime) {
  *g = 1.0 + nc / (df + nc);
  *df_prime = (df + nc) / *g;
}

// Starts from Patnaik's central approximation and refines it on both log tails. With df = 4 and nc
// = 6, g = 1.6 and df' = 6.25; a chi-square variable is twice a gamma variable of half the shape,
// hence the factor 2 g on the gamma quantile.
int32_t quantile_of_p(NoncentralChisqRequest* r) {
  const double df = r->df, nc = r->nc, p = r->p;
  if (!(df > 1e-8 && df <= 2147483647.0) || !(nc >= 0.0) || !(p > 0.0) || p > 0.9999999894632878) return 1;
  double g, dfp;
  patnaik(df, nc, &g, &dfp);
  GammaDistRequest start{};
  start.flags = 4;
  start.a = dfp / 2;
  start.p = p;
  double x0;
  if (eval_gamma_distribution(&start) == 0) x0 = 2.0 * g * start.x;
  else x0 = std::fabs(1.0 - (2.0 / 9.0) * g + compute_normal_quantile(p) * std::sqrt(2.0 * g));
  // Falls back on the mean when the approximation is zero or NaN, since the distribution lives on
  // x > 0.
  if (!(x0 > 0.0)) x0 = df + nc;
  // Each trial overwrites x, log_p and log_q in the caller's record. The answer is stored in x
  // afterwards, while the log tails stay those of the last trial.
  auto tails = [](double x, void* record, double* lp, double* lq) -> bool {
    auto* q = static_cast<NoncentralChisqRequest*>(record);
    q->x = x;
    if (eval_noncentral_chisq_log_probs(q) != 0) return false;
    *lp = q->log_p;
    *lq = q->log_q;
    return true;
  };
  r->expansion_factor = 1.5;
  r->contraction_factor = 0.7;
  double answer;
  if (!solve_logit_secant(p, x0, 1.5, 0.7, r->absolute_floor, tails, r, &answer)) return 1;
  r->x = answer;
  return 0;
}

int32_t quantile_of_q(NoncentralChisqRequest* r) {
  // log_q holds the target when the solver request is built; the evaluations during the search
  // then overwrite it with the log tail at each trial x.
  r->log_q = std::log(r->q);
  CdfRootRequest s = make_upper_quantile_request(
      &r->log_q, r, r->nc == 0.0 ? chisq_solver_start : noncentral_chisq_solver_start, noncentral_chisq_solver_cdf);
  const int32_t st = solve_cdf_root(&s);
  r->x = st == 0 ? s.current_x : numeric_missing_value();
  return st;
}

}  // namespace

int32_t noncentral_chisq_density_integrand(double t, void* record, double* value) {
  auto* r = static_cast<NoncentralChisqRequest*>(record);
  IntegrationRequest* in = r->integration;
  const double v = compute_noncentral_chisq_log_density(t, r->df, r->nc);
  // A density that is zero or cannot be evaluated adds nothing to the integral instead of stopping
  // it.
  if (!std::isfinite(v)) {
    *value = 0.0;
    return 0;
  }
  // Raises the shared exponent so that exp below stays small. With the exponent at -800 and v =
  // -750.3 it becomes -750, and the value returned is e^-0.3 = 0.741. The range test guards the
  // conversion to a 32-bit integer.
  if (v > in->term_exponent) {
    if (std::fabs(v) > 2147483647.0) return 1;
    in->term_exponent = static_cast<int32_t>(std::trunc(v));
  }
  *value = std::exp(v - in->term_exponent);
  return 0;
}

// Uses P(f + j, y) - P(f + j + 1, y) = T_j, so each difference from P(f + n, y) is a running sum
// of T terms: cd below n, du above it. For y = f = n = lambda = 1 the first cycle gives down = 1 *
// 2 and up = -0.5 * 1, so the sum is 1.5.
int32_t sweep_poisson_gamma_mixture(double y, double f, double n, double lambda, int32_t max_terms, double* sum_out,
                                     double* log_scale) {
  // T_(j-1) = T_j (f + j)/y and T_(j+1) = T_j y/(f + j + 1); the weights by
  // the Poisson recurrences; all relative to T_n and w_n.
  double sum = 0.0, scale = 0.0;
  double td = 1.0, cd = 0.0, wd = 1.0, tu = 1.0, du = 0.0, wu = 1.0;
  double jd = n, ju = n;
  // Counts the starting index, whose own difference is zero.
  int32_t terms = 1;
  for (;;) {
    double down = 0.0, up = 0.0;
    if (jd > 0.0) {
      // The order matters: td must step to T_(j-1) with the old index, and the weight uses jd + 1
      // because jd has already moved.
      td = td * (f + jd) / y;
      jd -= 1.0;
      cd += td;
      wd = wd * (jd + 1.0) / lambda;
      down = wd * cd;
      sum += down;
      ++terms;
    }
    ju += 1.0;
    // Adds the current T before tu advances, because the difference at index ju ends with
    // T_(ju-1).
    du += tu;
    wu = wu * lambda / ju;
    up = -wu * du;
    sum += up;
    tu = tu * y / (f + ju);
    ++terms;
    // Only the sum and the T quantities are rescaled. Each term is a weight times a T sum, so
    // scaling wd or wu as well would apply the factor twice.
    rescale_series_terms(std::fabs(sum), std::fabs(td * wd), &scale, {&sum, &td, &cd, &tu, &du});
    if (std::fabs(down + up) < 1.110223024625157e-16 * std::fabs(sum)) break;
    if (terms >= max_terms) {
      *sum_out = sum;
      *log_scale = scale;
      return -1;
    }
  }
  *sum_out = sum;
  *log_scale = scale;
  return 0;
}

int32_t sum_noncentral_chisq_log_series(NoncentralChisqRequest* r) {
  const double y = r->x / 2, f = r->df / 2, lambda = r->nc / 2;
  // Picks the starting index. h grows as y falls below the mean g, which pulls n down towards the
  // terms that matter in the lower tail. The floor of 1 keeps n at or below lambda: for lambda =
  // 100 and h <= 1, n = trunc(100/1.05) = 95.
  const double g = f + lambda;
  const double k = (1.0 + lambda / g) * 0.11111111111 / g;
  const double h = -1.2 * ((std::pow(y / g, 0.333333) - 1.0 + k) / std::sqrt(k)) * (lambda / g);
  const double nd = std::trunc(lambda / (1.0 + (0.5 / std::sqrt(lambda)) * std::fmax(1.0, h)));
  if (!(nd <= 2147483647.0)) return 1;
  const double n = nd < 0.0 ? 0.0 : nd;
  double lpn, lqn;
  if (!gamma_tails(y, f + n, r->tolerance, &lpn, &lqn, nullptr)) return 1;
  const double sn = f + n;
  // log T_n is the log gamma density of shape sn + 1 at y, taken from the helper for large shapes
  // and written out otherwise.
  const double log_t = sn > 15.0 ? gamma_log_density_term(y, sn + 1.0) : sn * std::log(y) - y - compute_log_gamma(sn + 1.0);
  const double log_w = n * std::log(lambda) - lambda - compute_log_gamma(n + 1.0);
  double sum = 0.0, scale = 0.0;
  if (sweep_poisson_gamma_mixture(y, f, n, lambda, 999, &sum, &scale) != 0) return -1;
  scale += log_t + log_w;
  if (sum == 0.0) {
    r->log_p = lpn;
    r->log_q = lqn;
    return 0;
  }
  // The Poisson weights add up to 1, so P = P(f + n, y) + r and Q = Q(f + n, y) - r, where r
  // carries the sign of the sum.
  const double log_r = scale + std::log(std::fabs(sum));
  if (sum > 0.0) {
    r->log_p = std::fmin(log_add(lpn, log_r), 0.0);
    // Subtracting a correction as large as the tail would leave nothing or less. The nonzero
    // status sends the evaluation on to integration, which overwrites the log_p already stored.
    if (log_r >= lqn) return 1;
    r->log_q = log_sub(lqn, log_r);
  } else {
    if (log_r >= lpn) return 1;
    r->log_p = log_sub(lpn, log_r);
    r->log_q = std::fmin(log_add(lqn, log_r), 0.0);
  }
  return 0;
}

// Evaluates both log tails at x. The central case goes straight to the gamma tails; otherwise the
// mixture is tried first and the integral is the fallback.
int32_t eval_noncentral_chisq_log_probs(NoncentralChisqRequest* r) {
  const double x = r->x, df = r->df, nc = r->nc;
  if (!(x > 0.0) || !(df >= 1e-8) || !(nc >= 0.0)) return 1;
  r->half_df_less_one = df / 2 - 1.0;
  r->half_of_it = r->half_df_less_one / 2;
  r->sqrt_nc = std::sqrt(nc);
  if (nc == 0.0) {
    double ld;
    if (!gamma_tails(x / 2, df / 2, r->tolerance, &r->log_p, &r->log_q, &ld)) return 1;
    // x is twice the gamma variable, so its density is half the gamma density.
    r->log_density = ld - kLog2;
    return 0;
  }
  const double m = df + nc;
  const double e = (1.0 + nc / m) * (2.0 / 9.0) / m;
  // An approximate normal score decides which tail is small enough to integrate directly; the
  // other follows as its complement without losing the small one. For df = 4, nc = 6, x = 1: m =
  // 10, e = 0.0356 and the score is about -3.4, so the lower tail is chosen.
  r->lower_switch = (std::sqrt(x / m) - 1.0 + e) / std::sqrt(e) <= -2.0;
  if (nc <= 500.0 && sum_noncentral_chisq_log_series(r) == 0) return 0;
  double log_tail;
  if (integrate_tail(r, r->lower_switch != 0, &log_tail) != 0) return 1;
  if (r->lower_switch) {
    r->log_p = log_tail;
    r->log_q = log_complement(log_tail);
  } else {
    r->log_q = log_tail;
    r->log_p = log_complement(log_tail);
  }
  return 0;
}

// Wilson-Hilferty start. z is the normal quantile of the upper probability, hence the minus sign.
// For df = 10 and q = 0.05, z = -1.645, c = 0.0222, w = 1.223 and x0 is about 18.29.
int32_t chisq_solver_start(CdfRootRequest* s) {
  auto* r = static_cast<NoncentralChisqRequest*>(s->user_record);
  const double df = r->df;
  const double z = compute_normal_quantile(r->q);
  const double c = 2.0 / (9.0 * df);
  const double w = 1.0 - c - z * std::sqrt(c);
  double x0 = df * w * w * w;
  // For small df the cube can be zero or negative; q^(2/df) is positive unless it underflows, and
  // then df itself is used.
  if (!(x0 > 0.0)) x0 = std::exp(std::log(r->q) / (df / 2));
  if (!(x0 > 0.0) || !std::isfinite(x0)) x0 = df;
  s->start_value = x0;
  s->expansion_factor = df < 0.5 ? 5.0 : 1.5;
  s->contraction_factor = df < 0.5 ? 0.2 : 0.7;
  return 0;
}

int32_t noncentral_chisq_solver_start(CdfRootRequest* s) {
  auto* r = static_cast<NoncentralChisqRequest*>(s->user_record);
  double g, dfp;
  patnaik(r->df, r->nc, &g, &dfp);
  // The zeroed record has nc = 0, so the nested solve evaluates gamma tails and uses the central
  // starter, and this function is not entered again. Its root is multiplied by g to return to the
  // noncentral scale.
  NoncentralChisqRequest central{};
  central.df = dfp;
  central.q = r->q;
  central.tolerance = r->tolerance;
  central.log_q = std::log(r->q);
  CdfRootRequest nested =
      make_upper_quantile_request(&central.log_q, &central, chisq_solver_start, noncentral_chisq_solver_cdf);
  if (solve_cdf_root(&nested) == 0) s->start_value = g * nested.current_x;
  else s->start_value = std::fabs(1.0 - (2.0 / 9.0) * g + compute_normal_quantile(r->q) * std::sqrt(2.0 * g));
  s->expansion_factor = 1.5;
  s->contraction_factor = 0.7;
  return 0;
}

int32_t noncentral_chisq_solver_cdf(CdfRootRequest* s) {
  auto* r = static_cast<NoncentralChisqRequest*>(s->user_record);
  r->x = s->current_x;
  if (eval_noncentral_chisq_log_probs(r) != 0) return 1;
  *s->value_cell = r->log_q;
  return 0;
}

// Entry point for requests. A quantile flag is served first and returns at once, 4 before 8; flags
// 1 and 2 may be combined.
int32_t solve_noncentral_chisq_quantile(NoncentralChisqRequest* r) {
  if (r->flags == 0 || r->flags > 15) return 1;
  if (r->tolerance < 8.881784197001256e-16) r->tolerance = 8.881784197001256e-16;
  // Keeps absolute_floor times tolerance at or above the smallest normal double; at the minimum
  // tolerance the floor is about 2.5e-293.
  const double floor = 2.225073858507202e-308 / r->tolerance;
  if (r->absolute_floor < floor) r->absolute_floor = floor;
  // Computed once per record. A caller that changes df or nc must clear moments_known to have them
  // renewed.
  if (!r->moments_known) {
    r->mean = r->df + r->nc;
    r->standard_deviation = std::sqrt(2.0 * (r->df + 2.0 * r->nc));
    r->moments_known = 1;
  }
  if (r->flags & 4) return quantile_of_p(r);
  if (r->flags & 8) {
    if (!(r->q > 0.0 && r->q < 1.0) || !(r->df > 1e-8) || !(r->nc >= 0.0)) return 1;
    return quantile_of_q(r);
  }
  if (r->flags & 1) {
    const int32_t st = eval_noncentral_chisq_log_probs(r);
    if (st != 0) return st;
  }
  if (r->flags & 2) {
    if (!(r->x > 0.0) || !(r->df >= 1e-8) || !(r->nc >= 0.0)) return 1;
    if (r->nc == 0.0) {
      double ld;
      if (compute_gamma_log_density(r->x / 2, r->df / 2, &ld) != 0) return 1;
      r->log_density = ld - kLog2;
    } else {
      r->log_density = compute_noncentral_chisq_log_density(r->x, r->df, r->nc);
    }
  }
  return 0;
}
