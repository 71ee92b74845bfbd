// The multivariate log-gamma function and the modified Bessel function of
// the first kind on the log scale: the power series for small arguments,
// backward recurrence from higher orders, the large-argument expansion, and
// Debye's uniform expansion for large orders.
#include <cmath>
#include <vector>

#include "module/numeric/expow.h"
#include "module/numeric/loggamma.h"

namespace {

constexpr double kLogZero = -1.3407807929943e154;
constexpr double kHuge = 1.3407807929943e154;
constexpr double kLogLargest = 709.782712893384;

// Debye's polynomials u_1 .. u_11 (Abramowitz and Stegun 9.3.9, 9.3.10),
// built once by their recurrence u_(k+1)(t) = t^2 (1 - t^2) u_k'(t) / 2 +
// (1/8) integral_0^t (1 - 5 s^2) u_k(s) ds; coefficient j of u_k is that of
// t^j.
const std::vector<std::vector<double>>& debye_polynomials() {
  static const std::vector<std::vector<double>> table = [] {
    std::vector<std::vector<double>> u(12);
    u[0] = {1.0};
    for (int k = 0; k < 11; ++k) {
      const auto& a = u[k];
      std::vector<double> next(a.size() + 3, 0.0);
      for (size_t j = 1; j < a.size(); ++j) {
        // t^2 (1 - t^2) j a_j t^(j-1) / 2
        next[j + 1] += 0.5 * j * a[j];
        next[j + 3] -= 0.5 * j * a[j];
      }
      for (size_t j = 0; j < a.size(); ++j) {
        // (1/8) (a_j t^(j+1)/(j+1) - 5 a_j t^(j+3)/(j+3))
        next[j + 1] += a[j] / (8.0 * (j + 1));
        next[j + 3] -= 5.0 * a[j] / (8.0 * (j + 3));
      }
      u[k + 1] = next;
    }
    return u;
  }();
  return table;
}

double log_gamma_any(double x) {
  return x >= 15.0 ? 0.9189385332046728 - x + (x - 0.5) * std::log(x) + compute_stirling_tail(x) : compute_log_gamma(x);
}

// Power series: log I_nu(x); *limited when 100 terms were not enough.
double series_log(double nu, double half_x, double quarter, bool* limited) {
  const double prefactor = nu * std::log(half_x) - log_gamma_any(nu + 1.0);
  double t = 1.0, s = 0.0;
  *limited = true;
  for (int k = 1; k <= 100; ++k) {
    t = t * quarter / (k * (nu + k));
    s += t;
    if (std::fabs(t) <= 1.110223024625157e-17 * (s + std::fabs(prefactor))) {
      *limited = false;
      break;
    }
  }
  return prefactor + compute_log1p(s);
}

// Debye's uniform expansion for large order.
double debye_log(double nu, double x) {
  const double z = x / nu;
  const double s = std::sqrt(1.0 + z * z);
  const double p = 1.0 / s;
  const auto& u = debye_polynomials();
  double sum = 0.0, scale = 1.0;
  for (int k = 1; k <= 11; ++k) {
    scale /= nu;
    double poly = 0.0;
    for (size_t j = u[k].size(); j-- > 0;) poly = poly * p + u[k][j];
    sum += poly * scale;
  }
  return nu * (s + std::log(z / (1.0 + s))) - 0.5 * std::log(6.283185307179586 * nu * s) + compute_log1p(sum);
}

// Backward recurrence I_(mu-1) = (2 mu / x) I_mu + I_(mu+1) from the orders
// mu0 and mu0 + 1 (given as logs) down to nu; rescaled by powers of two.
double recur_down(double mu0, double log_low, double log_high, double nu, double x) {
  double offset = log_high;
  double high = 1.0, low = std::exp(log_low - offset);
  for (double mu = mu0; mu > nu + 0.5;) {
    const double next = (2.0 * mu / x) * low + high;
    high = low;
    low = next;
    mu -= 1.0;
    if (low > kHuge) {
      int e = 0;
      std::frexp(low, &e);
      low = std::ldexp(low, -e);
      high = std::ldexp(high, -e);
      offset += e * 0.6931471805599453;
    }
  }
  return std::log(low) + offset;
}

}  // namespace

int32_t compute_log_multigamma(double a, int32_t p, double* out) {
  const double x0 = a - (p - 1) / 2.0;
  if (!(x0 > 0.0) || p <= 0) {
    *out = numeric_missing_value();
    return 1;
  }
  const double g0 = compute_log_gamma(x0);
  if (g0 == -99.0) {
    *out = numeric_missing_value();
    return 1;
  }
  double s = 0.28618247146235004 * p * (p - 1.0) + g0;
  if (p >= 2) {
    const double g1 = compute_log_gamma(x0 + 0.5);
    if (g1 == -99.0) {
      *out = numeric_missing_value();
      return 1;
    }
    s += g1;
    // log Gamma(y + 1) = log Gamma(y) + log y, alternating between the chains
    // that start at x0 and x0 + 0.5.
    double chain[2] = {g0, g1};
    for (int32_t j = 2; j < p; ++j) {
      const double y = x0 + (j - 2) / 2.0;
      chain[j % 2] += std::log(y);
      s += chain[j % 2];
    }
  }
  *out = s;
  return 0;
}

int32_t compute_bessel_i_log(BesselRequest* r) {
  const double x = r->x, nu = r->order;
  r->warning = 0;
  r->large_argument = 0;
  if (!(nu >= 0.0) || !(x >= 0.0)) {
    r->result = -1.7976931348623157e308;
    r->warning = 1;
    return 1;
  }
  r->half_x = x / 2;
  r->quarter_x_squared = r->half_x * r->half_x;
  r->integer_order = static_cast<int32_t>(std::fmin(std::trunc(nu), 2147483647.0));
  r->fraction = nu - std::trunc(nu);
  r->two_over_x = x > 0.0 ? 2.0 / x : 0.0;
  double log_i;
  bool limited = false;
  if (x == 0.0) {
    log_i = nu == 0.0 ? 0.0 : kLogZero;
  } else if (x < 2.0 || r->quarter_x_squared < nu + 1.0) {
    log_i = series_log(nu, r->half_x, r->quarter_x_squared, &limited);
  } else if ((x < 17.0 || nu >= 1.348 * std::sqrt(x)) && nu <= 35.0) {
    double mu0;
    if (x <= 12.0) {
      const double n = std::ceil(r->quarter_x_squared + 1.0);
      mu0 = r->fraction + n;
      bool l1 = false, l2 = false;
      r->log_low = series_log(mu0, r->half_x, r->quarter_x_squared, &l1);
      r->log_high = series_log(mu0 + 1.0, r->half_x, r->quarter_x_squared, &l2);
      limited = l1 || l2;
    } else {
      mu0 = 35.0 + r->fraction;
      r->log_low = debye_log(mu0, x);
      r->log_high = debye_log(mu0 + 1.0, x);
    }
    r->start_order = static_cast<int32_t>(mu0);
    log_i = recur_down(mu0, r->log_low, r->log_high, nu, x);
  } else if (x >= 17.0 && nu < 1.348 * std::sqrt(x)) {
    r->large_argument = 1;
    const double mu = 4.0 * nu * nu;
    double v = (1.0 - mu) * (0.125 / x), sum = 1.0 + v;
    limited = true;
    for (int k = 2; k <= 50; ++k) {
      if (std::fabs(v) <= 1e-12 * std::fabs(sum)) {
        limited = false;
        break;
      }
      v = v * (mu - (2.0 * k - 1) * (2.0 * k - 1)) * (-0.125 / x) / k;
      sum += v;
    }
    log_i = x - 0.5 * std::log(6.283185307179586 * x) + std::log(sum);
  } else {
    log_i = debye_log(nu, x);
  }
  if (limited) r->warning = 1;
  double value;
  if (r->form == 2) {
    value = log_i;
  } else {
    const double e = r->form == 1 ? log_i - x : log_i;
    if (e >= kLogLargest) {
      r->result = e;
      r->warning = 1;
      return 1;
    }
    value = e < -708.3964185 ? 0.0 : std::exp(e);
  }
  r->result = value;
  return r->warning ? 1 : 0;
}
