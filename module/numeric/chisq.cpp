// Incomplete gamma function and chi-square tails. The tail that is small is
// computed directly (power series for the lower function, Legendre's
// continued fraction for the upper one, a normal approximation for huge
// shapes) and the other one by complement; shapes below 1 are raised by one
// and corrected with the recurrence so that the series stays well behaved.
#include "module/numeric/chisq.h"

#include <cmath>

#include "module/numeric/expow.h"
#include "module/numeric/loggamma.h"
#include "module/numeric/normal.h"

namespace {

constexpr double kHalfLog2Pi = 0.9189385332046728;
constexpr double kSeriesTolerance = 5.551115123125785e-16;
constexpr double kLogLargest = 709.782712893384;
constexpr double kHugeShape = 1e9;

// Forward evaluation of 1 + h(1)/(1 + h(2)/(1 + ...)) by numerators A and
// denominators B, rescaled by powers of two to stay in range.
struct ContinuedFraction {
  double a_prev = 1.0, a_cur = 1.0, b_prev = 0.0, b_cur = 1.0;

  void step(double h) {
    const double a_next = a_cur + h * a_prev;
    const double b_next = b_cur + h * b_prev;
    a_prev = a_cur;
    a_cur = a_next;
    b_prev = b_cur;
    b_cur = b_next;
    const double m = std::fabs(a_prev);
    if (m != 0.0 && std::isfinite(m) && (m < 1.491668147e-154 || m > 1.3407807929943e154)) {
      const int e = std::ilogb(m);
      a_prev = std::ldexp(a_prev, -e);
      a_cur = std::ldexp(a_cur, -e);
      b_prev = std::ldexp(b_prev, -e);
      b_cur = std::ldexp(b_cur, -e);
    }
  }
  double reciprocal() const { return b_cur / a_cur; }
};

bool converged(double v, double v_prev) { return kSeriesTolerance * std::fabs(v) > std::fabs(v - v_prev); }

// x/r / (1 - (x/(r+1))/(1 + h2/(1 + ...))): the lower function's series as a
// continued fraction. False when it does not converge by index 1000.
bool lower_fraction(double x, double r, double* v) {
  const double t = x / r;
  ContinuedFraction cf;
  cf.step(-x / (r + 1.0));
  double v_prev = t * cf.reciprocal();
  for (int j = 2; j <= 1000; ++j) {
    const double w = r + j;
    const int k = j / 2;
    const double h = (j % 2 == 0) ? x * k / ((w - 1.0) * w) : -x * (r + k) / ((w - 1.0) * w);
    cf.step(h);
    const double value = t * cf.reciprocal();
    if (converged(value, v_prev)) {
      *v = value;
      return true;
    }
    v_prev = value;
  }
  return false;
}

// Legendre's continued fraction for the upper function:
// 1/(1 + ((1-r)/x)/(1 + (1/x)/(1 + ((2-r)/x)/(1 + ...)))).
bool upper_fraction(double x, double r, double* v) {
  ContinuedFraction cf;
  double v_prev = 1.0;
  for (int j = 1; j <= 1000; ++j) {
    const int k = (j + 1) / 2;
    cf.step(j % 2 == 1 ? (k - r) / x : k / x);
    const double value = cf.reciprocal();
    if (converged(value, v_prev)) {
      *v = value;
      return true;
    }
    v_prev = value;
  }
  return false;
}

double exp_of_log(double u) {
  if (u < -kLogLargest) return 0.0;
  if (u > kLogLargest) return kLargestDouble;
  return compute_exp_checked(u);
}

int32_t incomplete_gamma_failed(double* lower, double* upper, double* density) {
  *lower = *upper = -2.0;
  *density = 0.0;
  return 1;
}

}  // namespace

double gamma_log_density_term(double x, double r) {
  if (r < 10.0 || std::fabs(x / r - 1.0) > 0.3) return (r - 1.0) * std::log(x) - x - compute_log_gamma(r);
  // r - x and log(x/r) through log1p of (x - r)/r: both small where they
  // nearly cancel, so no rounding of r-sized terms is left over.
  return (r - x) + (r - 1.0) * compute_log1p((x - r) / r) - 0.5 * std::log(r) - compute_stirling_tail(r) -
         kHalfLog2Pi;
}

int32_t compute_incomplete_gamma(double x, double a, double* lower, double* upper, double* density) {
  if (!(a >= 0.0) || !(x >= 0.0) || std::isinf(a)) return incomplete_gamma_failed(lower, upper, density);
  if (a == 0.0) {
    *lower = 1.0;
    *upper = 0.0;
    *density = 0.0;
    return 0;
  }
  if (x == 0.0) {
    *lower = 0.0;
    *upper = 1.0;
    *density = a == 1.0 ? 1.0 : 0.0;
    return 0;
  }
  if (std::isinf(x)) {
    *lower = 1.0;
    *upper = 0.0;
    *density = 0.0;
    return 0;
  }
  const bool shifted = a < 1.0;
  const double r = shifted ? a + 1.0 : a;
  const double u = gamma_log_density_term(x, r);
  bool is_lower = x <= r || x <= 1.0;
  double tail;

  if (r >= kHugeShape && std::fabs(x - r) <= 0.7 * std::sqrt(r) + 0.02 * r) {
    // Wilson and Hilferty's cube-root normal approximation with a correction.
    const double t = x / r;
    double p, q;
    if (t > 1000.0) {
      p = 1.0;
      q = 0.0;
    } else if (t < 0.001) {
      p = 0.0;
      q = 1.0;
    } else {
      const double m = 9.0 * r;
      const double sm = std::sqrt(m);
      const double z = (std::cbrt(t) - 1.0 + 1.0 / m) * sm;
      const double z2 = z * z;
      const double phi = 0.3989422804014327 * compute_exp_checked(-z2 / 2);
      const double c = phi * ((z2 / 3 - 1.0) * z / 4 - (7.0 - z2 * (4.0 + z2)) / (15.0 * sm)) / m;
      const double small = compute_normal_cdf(-std::fabs(z));
      if (z > 0) {
        q = small - c;
        p = 1.0 - q;
      } else {
        p = small + c;
        q = 1.0 - p;
      }
    }
    is_lower = p <= q;
    tail = is_lower ? p : q;
    *density = exp_of_log(u);
  } else {
    double v = 0.0;
    if (r < kHugeShape && is_lower) {
      double w = 1.0 / r, s = w;
      bool done = false;
      for (int j = 1; j <= 2000; ++j) {
        w = w * x / (r + j);
        s += w;
        if (w / s <= kSeriesTolerance) {
          done = true;
          break;
        }
      }
      if (!done) return incomplete_gamma_failed(lower, upper, density);
      v = x * s;
    } else if (is_lower) {
      if (!lower_fraction(x, r, &v)) return incomplete_gamma_failed(lower, upper, density);
    } else {
      if (!upper_fraction(x, r, &v)) return incomplete_gamma_failed(lower, upper, density);
    }
    tail = v <= 0.0 ? 0.0 : exp_of_log(std::log(v) + u);
    *density = exp_of_log(u);
    if (shifted) {
      // P(a, x) = P(a + 1, x) + x^a e^-x / Gamma(a + 1); the last term is the
      // density of shape a + 1.
      tail += is_lower ? *density : -*density;
      *density = *density * a / x;
    }
  }
  tail = std::fmin(1.0, std::fmax(0.0, tail));
  if (is_lower) {
    *lower = tail;
    *upper = 1.0 - tail;
  } else {
    *upper = tail;
    *lower = 1.0 - tail;
  }
  return 0;
}

double compute_chisq_upper_prob_real_df(double x, double df) {
  // No degrees of freedom: there is no distribution, so no p-value.
  if (!(df > 0.0)) return numeric_missing_value();
  double p, q, d;
  if (compute_incomplete_gamma(x / 2, df / 2, &p, &q, &d) != 0) return numeric_missing_value();
  return q;
}

double compute_chisq_upper_prob(double x, int32_t df) {
  return compute_chisq_upper_prob_real_df(x, static_cast<double>(df));
}

double compute_chisq1_upper_prob(double x) {
  if (x <= 2.225073858507202e-308) return 1.0;
  double p, q, d;
  if (compute_incomplete_gamma(x / 2, 0.5, &p, &q, &d) != 0) return numeric_missing_value();
  return q;
}
