// Normal mixtures, the inverse Gaussian and normal interval probabilities
// (see mixture.h). Tails are formed on the log scale from the smaller tail
// (through the Mills ratio far out), and mixture terms are added as
// log(e^a + e^b) with the larger exponent factored out.
#include "module/numeric/mixture.h"

#include <cmath>
#include <utility>

#include "module/numeric/expow.h"
#include "module/numeric/loggamma.h"
#include "module/numeric/normal.h"

namespace {

constexpr double kLogOfZero = -9007199254740992.0;
constexpr double kHalfLog2Pi = 0.9189385332046728;

double add_logs(double a, double b) {
  if (a == kLogOfZero) return b;
  if (b == kLogOfZero) return a;
  if (a == b) return a + 0.6931471805599453;
  const double hi = std::fmax(a, b), lo = std::fmin(a, b);
  return hi + compute_log1p(std::exp(lo - hi));
}

// log Phi(z) and log(1 - Phi(z)); false when the Mills ratio fails.
bool log_tails(double z, double* lower, double* upper) {
  const double az = std::fabs(z);
  double small;
  if (az >= 5.0) {
    double ratio;
    if (compute_mills_ratio(az, &ratio) != 0) return false;
    small = std::log(ratio) - 0.5 * az * az - kHalfLog2Pi;
  } else {
    small = std::log(compute_normal_cdf(-az));
  }
  const double large = compute_log1p(-std::exp(small));
  if (z < 0) {
    *lower = small;
    *upper = large;
  } else {
    *lower = large;
    *upper = small;
  }
  return true;
}

// Mixture log CDF, log survival and log density at x (without touching the
// record's outputs).
bool evaluate(const NormalMixture* m, double x, double* lc, double* ls, double* ld) {
  *lc = *ls = *ld = kLogOfZero;
  for (int32_t i = 0; i < m->count; ++i) {
    const double w = m->weights[i];
    if (!(w > 0.0)) continue;
    const double s = std::fmax(m->deviations[i], 1.053671212772351e-08);
    const double z = (x - m->means[i]) / s;
    double lo, up;
    if (!log_tails(z, &lo, &up)) return false;
    const double lw = std::log(w);
    *lc = std::fmin(add_logs(*lc, lw + lo), 0.0);
    *ls = std::fmin(add_logs(*ls, lw + up), 0.0);
    *ld = add_logs(*ld, lw - std::log(s) - z * z / 2 - kHalfLog2Pi);
  }
  return true;
}

}  // namespace

int32_t eval_normal_mixture_log_probs(NormalMixture* m) {
  if (!evaluate(m, m->x, &m->log_cdf, &m->log_survival, &m->log_density)) {
    m->log_cdf = m->log_survival = m->log_density = numeric_missing_value();
    return 1;
  }
  return 0;
}

int32_t eval_distribution_mixture(NormalMixture* m) {
  const int32_t n = m->count;
  if (!(m->flags & 1)) {
    double largest = -1.0;
    for (int32_t i = 0; i < n; ++i) {
      if (m->weights[i] < 0.0) return n + i;
      largest = std::fmax(largest, m->weights[i]);
    }
    if (n > 0) {
      if (largest <= 0.0) return 10 * n;
      const double d = largest >= 1.7976931348623157e308 / n ? largest : 1.0;
      double total = 0.0;
      for (int32_t i = 0; i < n; ++i) {
        m->weights[i] /= d;
        if (m->deviations[i] < 0.0) return 2 * n + i;
        total += m->weights[i];
      }
      if (!(total > 0.0)) return 10 * n;
      for (int32_t i = 0; i < n; ++i) m->weights[i] /= total;
    }
    if ((m->mode == 2 || m->mode == 4) && n > 1) {
      // Shell sort by ascending mean; weights and deviations move along.
      for (int32_t gap = n / 2; gap > 0; gap /= 2)
        for (int32_t i = gap; i < n; ++i)
          for (int32_t j = i - gap; j >= 0 && m->means[j] > m->means[j + gap]; j -= gap) {
            std::swap(m->means[j], m->means[j + gap]);
            std::swap(m->weights[j], m->weights[j + gap]);
            std::swap(m->deviations[j], m->deviations[j + gap]);
          }
    }
    m->flags |= 1;
  }
  if (m->mode == 2 || m->mode == 4) return solve_normal_mixture_quantile(m);
  if (m->mode == 0) return eval_normal_mixture_log_probs(m);
  return 1;
}

int32_t solve_normal_mixture_quantile(NormalMixture* m) {
  double target_lc, target_ls;
  if (m->mode == 2) {
    target_lc = std::log(m->p);
    target_ls = compute_log1p(-m->p);
  } else if (m->mode == 4) {
    target_lc = compute_log1p(-m->q);
    target_ls = std::log(m->q);
  } else {
    return 1;
  }
  const int32_t n = m->count;
  if (n <= 0) return 1;
  double lc, ls, ld;
  int32_t above = -1;  // first mean whose log CDF exceeds the target
  for (int32_t i = 0; i < n; ++i) {
    if (!evaluate(m, m->means[i], &lc, &ls, &ld)) return 1;
    if (lc > target_lc) {
      above = i;
      break;
    }
  }
  const double z = m->mode == 2 ? compute_normal_quantile(m->p) : -compute_normal_quantile(m->q);
  double lo = -INFINITY, hi = INFINITY, x;
  if (above == 0) {
    m->state = 1;
    x = m->means[0] + m->deviations[0] * z;
    hi = m->means[0];
  } else if (above < 0) {
    m->state = 3;
    x = m->means[n - 1] + m->deviations[n - 1] * z;
    lo = m->means[n - 1];
  } else {
    m->state = 2;
    // The root lies between the two adjacent means. (Narrowing the bracket
    // to five standard deviations of either component would cut off the
    // root whenever the other component carries the missing probability.)
    lo = m->means[above - 1];
    hi = m->means[above];
    x = 0.5 * (lo + hi);
  }
  // Newton steps on the log CDF (or log survival above the largest mean),
  // kept inside the bracket; then false position on the bracket.
  const bool use_survival = m->state == 3;
  const double target = use_survival ? target_ls : target_lc;
  double x_prev = x;
  for (int cycle = 0; cycle < 40; ++cycle) {
    if (!evaluate(m, x, &lc, &ls, &ld)) return 1;
    const double v = use_survival ? ls : lc;
    if ((use_survival ? v > target : v < target)) lo = std::fmax(lo, x);
    else hi = std::fmin(hi, x);
    if (std::fabs(v - target) < 1e-5 && std::fabs(x - x_prev) < 1e-5 && cycle > 0) {
      m->x = x;
      return 0;
    }
    const double slope = std::exp(ld - v) * (use_survival ? -1.0 : 1.0);
    double next = x - (v - target) / slope;
    if (!std::isfinite(next) || next <= lo || next >= hi) {
      if (std::isfinite(lo) && std::isfinite(hi)) next = 0.5 * (lo + hi);
      else if (!std::isfinite(next)) return 1;
      else next = std::fmin(std::fmax(next, lo), hi);
    }
    x_prev = x;
    x = next;
  }
  if (!std::isfinite(lo) || !std::isfinite(hi)) return 1;
  for (int i = 0; i < 40; ++i) {
    if (hi - lo < 1e-5) {
      m->x = 0.5 * (lo + hi);
      return 0;
    }
    x = 0.5 * (lo + hi);
    if (!evaluate(m, x, &lc, &ls, &ld)) return 1;
    const double v = use_survival ? ls : lc;
    if (std::fabs(v - target) < 1e-5) {
      m->x = x;
      return 0;
    }
    if ((use_survival ? v > target : v < target)) lo = x;
    else hi = x;
  }
  return 1;
}

double compute_inverse_gaussian_cdf(double x, double shape) {
  if (!(x > 0.0)) return 0.0;
  const double sx = std::sqrt(x), sl = std::sqrt(shape);
  const double first = compute_normal_cdf(sl * (sx - 1.0 / sx));
  const double d = (sx + 1.0 / sx) * sl / std::sqrt(2.0);
  double second;
  if (d > 4.0) {
    // e^(2 lambda) erfc(d) / 2 with the exponentials combined; erfc(d) e^(d^2)
    // is 2 R(d sqrt 2) / sqrt(2 pi) with R the Mills ratio.
    const double e = 2.0 * shape - d * d;
    const double factor = e < -708.3964185 ? 0.0 : std::exp(e);
    double ratio = 0.0;
    if (compute_mills_ratio(d * 1.4142135623730951, &ratio) != 0) return numeric_missing_value();
    second = factor * ratio * 0.3989422804014327;
  } else {
    second = std::exp(2.0 * shape) * compute_erfc(d) / 2.0;
  }
  return first + second;
}

double compute_normal_interval_prob(double u, double l, double w) {
  if (std::fabs(u - l) < 1e-4) {
    const double phi = 0.3989422804014327 * std::exp(-l * l / 2);
    const double l2 = l * l;
    return phi * w *
           (1.0 - l * w / 2 + (l2 - 1.0) * w * w / 6 - (l2 * l - 3.0 * l) * w * w * w / 24 +
            (l2 * l2 - 6.0 * l2 + 3.0) * w * w * w * w / 120);
  }
  if (u > 0.0 && l > 0.0) return compute_normal_cdf(-l) - compute_normal_cdf(-u);
  return compute_normal_cdf(u) - compute_normal_cdf(l);
}
