// Normal distribution functions. The error function core is a set of
// rational Chebyshev approximations on three ranges of |z|; the log-scale
// routine switches to the Mills ratio beyond |x| = 5 so that a tail that
// would underflow is only ever handled as a logarithm.
#include "module/numeric/normal.h"

#include <cmath>

#include "module/numeric/expow.h"
#include "module/numeric/loggamma.h"

namespace {

constexpr double kHalfLog2Pi = 0.9189385332046728;
constexpr double kSqrtHalf = 0.7071067811865476;

// erf(z) for |z| <= 0.46875.
double erf_small(double z) {
  // At or below 4.2e-16 the square is replaced by 0, which avoids an underflow and costs no
  // accuracy: the result becomes z * a4 / b4, about 1.128379 z, the slope 2/sqrt(pi) of erf at 0.
  const double t = std::fabs(z) <= 4.2e-16 ? 0.0 : z * z;
  constexpr double a1 = 3.16112374387056560e0, a2 = 1.13864154151050156e2, a3 = 3.77485237685302021e2,
                   a4 = 3.20937758913846947e3, a5 = 1.85777706184603153e-1;
  constexpr double b1 = 2.36012909523441209e1, b2 = 2.44024637934444173e2, b3 = 1.28261652607737228e3,
                   b4 = 2.84423683343917062e3;
  const double num = (((a5 * t + a1) * t + a2) * t + a3) * t + a4;
  const double den = (((t + b1) * t + b2) * t + b3) * t + b4;
  return z * num / den;
}

// erfc(y) for y > 0.46875.
double erfc_large(double y) {
  if (y <= 4.0) {
    constexpr double c[] = {5.64188496988670089e-1, 8.88314979438837594e0, 6.61191906371416295e1,
                            2.98635138197400131e2,  8.81952221241769090e2, 1.71204761263407058e3,
                            2.05107837782607147e3,  1.23033935479799725e3, 2.15311535474403846e-8};
    constexpr double d[] = {1.57449261107098347e1, 1.17693950891312499e2, 5.37181101862009858e2,
                            1.62138957456669019e3, 3.29079923573345963e3, 4.36261909014324716e3,
                            3.43936767414372164e3, 1.23033935480374942e3};
    // The leading numerator coefficient is c[8] and the constant term c[7], so the loop takes c[0]
    // to c[6]. The denominator's leading coefficient is 1.
    double num = c[8] * y, den = y;
    for (int i = 0; i < 7; ++i) {
      num = (num + c[i]) * y;
      den = (den + d[i]) * y;
    }
    return compute_exp_checked(-y * y) * (num + c[7]) / (den + d[7]);
  }
  // exp(-708.3964185) is about 2.2e-308, the smallest normal double, so the result is 0 once y
  // passes about 26.6. compute_normal_cdf therefore gives 0 below x of about -37.64.
  if (y > 1003.7843389117924 || -y * y < -708.3964185) return 0.0;
  constexpr double p[] = {3.05326634961232344e-1, 3.60344899949804439e-1, 1.25781726111229246e-1,
                          1.60837851487422766e-2, 6.58749161529837803e-4, 1.63153871373020978e-2};
  constexpr double q[] = {2.56852019228982242e0, 1.8729528499234604, 5.27905102951428412e-1,
                          6.05183413124413191e-2, 2.33520497626869185e-3};
  const double t = 1.0 / (y * y);
  double num = p[5] * t, den = t;
  for (int i = 0; i < 4; ++i) {
    num = (num + p[i]) * t;
    den = (den + q[i]) * t;
  }
  const double r = t * (num + p[4]) / (den + q[4]);
  // As y grows, r tends to 0 and leaves the leading term exp(-y * y) / (y sqrt(pi)); the constant
  // is 1/sqrt(pi).
  return compute_exp_checked(-y * y) / y * (5.6418958354775628695e-1 - r);
}

// erfc(y) for y >= 0 by the core.
double erfc_nonnegative(double y) { return y <= 0.46875 ? 1.0 - erf_small(y) : erfc_large(y); }

// Horner's rule with the coefficients stored lowest power first.
template <int N>
double ascending(const double (&c)[N], double x) {
  double s = c[N - 1];
  for (int i = N - 2; i >= 0; --i) s = s * x + c[i];
  return s;
}

}  // namespace

double compute_erf(double x) {
  if (std::isnan(x)) return x;
  const double y = std::fabs(x);
  if (y <= 0.46875) return erf_small(x);
  const double r = 1.0 - erfc_large(y);
  return x < 0 ? -r : r;
}

// A positive tail beyond the small range comes straight from erfc_large, because 1 - erf would
// cancel its digits. Negative x uses erfc(-y) = 2 - erfc(y).
double compute_erfc(double x) {
  if (std::isnan(x)) return x;
  const double y = std::fabs(x);
  if (y <= 0.46875) return 1.0 - erf_small(x);
  const double v = erfc_large(y);
  return x < 0 ? 2.0 - v : v;
}

// Uses Phi(x) = erfc(-x / sqrt(2)) / 2: v holds twice the probability and the last line halves it,
// so x = 0 gives v = 1 and returns 0.5.
double compute_normal_cdf(double x) {
  if (std::isnan(x)) return x;
  const double z = kSqrtHalf * x;
  const double y = std::fabs(z);
  double v;
  if (x > 0) {
    v = y <= 0.46875 ? 1.0 + erf_small(z) : 1.0 + (1.0 - erfc_large(y));
  } else {
    v = y <= 0.46875 ? 1.0 - erf_small(-z) : erfc_large(y);
  }
  return scale_by_power_of_two(v, -1);
}

int32_t compute_mills_ratio(double x, double* ratio) {
  if (std::isnan(x)) {
    *ratio = x;
    return 1;
  }
  if (x < 5.0) {
    // Phi(-x) replaces 1 - Phi(x) to avoid cancellation. Below -10 it differs from 1 by less than
    // 1e-23, so 1 is used.
    const double tail = x < -10.0 ? 1.0 : compute_normal_cdf(-x);
    *ratio = compute_exp_checked(x * x / 2 + kHalfLog2Pi) * tail;
    return 0;
  }
  // Laplace's continued fraction in the scaled variable b = 1/x^2.
  const double b = 1.0 / (x * x);
  // Numerators and denominators of successive convergents, with the powers of x divided out. For x
  // = 5 the quotients start 0.2, 0.192308, 0.192857, 0.192802, closing in from both sides.
  double a_prev = 0.0, a_cur = 1.0 / x;
  double b_prev = 1.0, b_cur = 1.0;
  double m_prev = 1.0 / x;
  for (int n = 1; n <= 101; ++n) {
    const double c = n * b;
    const double a_next = a_cur + c * a_prev;
    const double b_next = b_cur + c * b_prev;
    a_prev = a_cur;
    a_cur = a_next;
    b_prev = b_cur;
    b_cur = b_next;
    const double m = a_cur / b_cur;
    // Step 101 stores its last quotient but reports failure, so a caller must check the status and
    // not just the value.
    if (std::fabs(m - m_prev) <= 5.551115123125785e-16 * m || n == 101) {
      *ratio = m;
      return n <= 100 ? 0 : 1;
    }
    m_prev = m;
  }
  return 1;  // not reached
}

// Works out the smaller tail from |x|, derives the larger one from it, and assigns the two by the
// sign of x. If the Mills ratio fails, only the density has been written.
int32_t compute_normal_log_probs(double x, double* log_lower, double* log_upper, double* log_density) {
  *log_density = -0.5 * x * x - kHalfLog2Pi;
  if (std::isnan(x)) {
    *log_lower = *log_upper = x;
    return 1;
  }
  const double ax = std::fabs(x);
  double log_small;
  if (ax >= 5.0) {
    double r;
    if (compute_mills_ratio(ax, &r) != 0) return 1;
    // The tail is ratio times density, added here as logs. For |x| = 40 that is -3.69 - 800.92 =
    // -804.61, although the probability itself is too small for a double.
    log_small = std::log(r) + *log_density;
  } else {
    log_small = std::log(erfc_nonnegative(ax * kSqrtHalf) / 2);
  }
  // The smaller tail is at most one half, so the argument stays at or above -0.5, and log1p keeps
  // the digits when the tail is tiny.
  const double log_large = compute_log1p(-compute_exp_checked(log_small));
  if (x <= 0) {
    *log_lower = log_small;
    *log_upper = log_large;
  } else {
    *log_upper = log_small;
    *log_lower = log_large;
  }
  return 0;
}

double compute_normal_quantile(double p) {
  if (std::isnan(p)) return p;
  if (p < 0.0 || p > 1.0) return numeric_missing_value();
  // The end points return finite values instead of infinities.
  if (p == 0.0) return -37.64030867301702;
  if (p == 1.0) return 7.941345326170997;
  constexpr double kFailure = -37.51776241585513;
  if (p < 1e-16) {
    // Newton's method on log Phi(z) = log p.
    const double target = std::log(p);
    // The start comes from log Phi(z) being roughly -z * z / 2 far out, and lies somewhat too far
    // left. For p = 1e-20 it is -9.597, and the first step moves it to -9.268.
    double z = -std::sqrt(-2.0 * target);
    const double tolerance = 1e-12 * std::fabs(target);
    for (int evaluation = 1; evaluation < 30; ++evaluation) {
      double lower, upper, density;
      if (compute_normal_log_probs(z, &lower, &upper, &density) != 0) return kFailure;
      // The slope of log Phi is density / Phi, so its inverse is the exponential of a difference
      // of logs and neither tiny number is formed.
      z = z - compute_exp_checked(lower - density) * (lower - target);
      // The test uses the error before the step just taken, so the returned z is one step better
      // than the one tested.
      if (std::fabs(lower - target) < tolerance) return z;
    }
    return kFailure;
  }
  const double q = p > 0.5 ? 1.0 - p : p;
  // The constant is sqrt(2 log 2), which makes s = 0 at the median. For p = 0.975, q = 0.025 and s
  // = 1.5388, giving z = 1.96.
  const double s = std::sqrt(-2.0 * std::log(q)) - 1.1774100225154747;
  double z;
  if (q > 0.01) {
    static constexpr double n1[] = {1.4756646266356057, 3.827787912267809,  3.926527220876258,
                                    2.0524292014826053, 0.5906175347671243, 0.09433047102597236,
                                    0.007748014532123519, 0.00023850990628812184};
    static constexpr double d1[] = {1, 2.757985744718407, 3.0193046324086072, 1.6853868285749263,
                                    0.5155497927835685, 0.08675117268832777, 0.007472090148248392,
                                    0.00023846672191006805};
    z = s * ascending(n1, s) / ascending(d1, s);
  } else {
    static constexpr double n2[] = {1.3896718225467155e-05, 0.0009933095513250212, 0.021322238814693088,
                                    0.1971184884114817,     0.9208235553699621,    2.302486886454419,
                                    2.9349133839409465,     1.4756630668977935,    2.2366406817573622e-07};
    static constexpr double d2[] = {1.389640654034189e-05, 0.000977052221781334, 0.020255719894916695,
                                    0.1775558927085442,    0.7785719242838022,   1.8195065884540687,
                                    2.152916059924272,     1};
    // Here q is at most 0.01, so s is at least 1.857 and the division cannot meet a zero.
    const double u = 1.0 / s;
    z = s * ascending(n2, u) / ascending(d2, u);
  }
  return p > 0.5 ? z : -z;
}
