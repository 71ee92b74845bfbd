// Log-gamma, the Stirling remainder and log1p. Log-gamma reduces its argument
// to [1, 2] by the recurrence and applies a rational approximation there;
// from 15 on it uses Stirling's series.
#include "module/numeric/loggamma.h"

#include <cmath>

namespace {

constexpr double kHalfLog2Pi = 0.9189385332046728;
constexpr double kTinyDiff = 1.110223024625157e-16;

// Polynomial with coefficients in ascending powers.
template <int N>
double ascending(const double (&c)[N], double x) {
  double s = c[N - 1];
  for (int i = N - 2; i >= 0; --i) s = s * x + c[i];
  return s;
}

}  // namespace

double compute_stirling_tail(double x) {
  const double b = 1.0 / (x * x);
  return (1.0 / x) *
         (b * (b * (b * (b * (-0.0019175269175269176 * b + 0.0008417508417508417) - 0.0005952380952380953) +
                    0.0007936507936507937) -
               0.002777777777777778) +
          0.08333333333333333);
}

double compute_log_gamma(double x) {
  if (x <= 2.225073858507202e-308) return -99.0;
  if (std::fabs(x - 1.0) < kTinyDiff || std::fabs(x - 2.0) < kTinyDiff) return 0.0;
  if (x >= 15.0) return kHalfLog2Pi - x + (x - 0.5) * std::log(x) + compute_stirling_tail(x);
  if (std::isnan(x)) return x;
  // Gamma(x) = a Gamma(b) with b in [1, 2].
  double a = 1.0, b = x;
  while (b < 1.0) {
    a = a / b;
    b = b + 1.0;
  }
  while (b > 2.0) {
    b = b - 1.0;
    a = a * b;
  }
  if (std::fabs(x - 0.5 - std::trunc(x)) < kTinyDiff) return std::log(a) - 0.12078223763524522;
  static constexpr double n1[] = {-0.5772156649015329, -0.8017986934675778, 0.2079812846119617, 0.7494577256954738,
                                  0.36252537533106266, 0.05692342633165193, 0.002126546376940967};
  static constexpr double d1[] = {1, 2.8139668163177345, 2.9550965510668346, 1.4276752135116328,
                                  0.31469269123782706, 0.026724016735058816, 0.0005124543681927987};
  static constexpr double n2[] = {0.42278433509846713, 0.9712118746069075, 0.8058203645027399, 0.3098673634213962,
                                  0.05678875296955259, 0.004410493669232917, 9.627912858833401e-5};
  static constexpr double d2[] = {1, 1.5344580849517535, 0.8949255863507323, 0.24611091348667924,
                                  0.03194668377437606, 0.0016767266689027731, 0.000021326962979603636};
  double r;
  if (b < 1.5) {
    const double c = b - 1.0;
    r = c * ascending(n1, c) / ascending(d1, c);
  } else {
    const double d = b - 2.0;
    r = d * ascending(n2, d) / ascending(d2, d);
  }
  return std::log(a) + r;
}

double compute_log1p(double x) {
  if (std::fabs(x) > 0.03125) return std::log(1.0 + x);
  // Below 1e-16 the form below gives x itself (1 + x/2 rounds to 1 and the
  // correction is under half an ulp of x); returning it spares the cubes
  // that underflow, which are slow where the argument is a vanishing tail.
  if (std::fabs(x) < 1e-16) return x;
  const double u = x / (1.0 + x / 2);
  const double u2 = u * u;
  return u + u * u2 * (0.08333333333333427 - 0.0023812878804825234 * u2) / (1.0 - 0.178575454351365 * u2);
}
