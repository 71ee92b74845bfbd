// Checked exponential and power, e^x - 1, rounding to a unit and scaling by a
// power of two. Overflow of the exponential, of a power with a huge exponent
// and a negative base that a power cannot take are reported through the host
// (which logs an error and ends the step); the power's general path reports
// overflow as a missing value instead, and integer powers by repeated
// products overflow to infinity. Missing values in the arguments are passed
// through unchanged.
#include "module/numeric/expow.h"

#include <cmath>

#include "module/frame/arithmetic_fault.h"

namespace {

constexpr double kExpUpper = 709.78271289339;      // above this e^x does not fit a double
constexpr double kExpLower = -708.3964185;         // below this e^x is treated as 0
constexpr double kLogLargest = 709.782712893384;   // log of the largest double

inline uint32_t high_word(double x) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(x) >> 32); }
inline uint32_t low_word(double x) { return static_cast<uint32_t>(std::bit_cast<uint64_t>(x)); }
inline double with_words(uint32_t hi, uint32_t lo) {
  return std::bit_cast<double>((static_cast<uint64_t>(hi) << 32) | lo);
}
inline double clear_low_word(double x) { return with_words(high_word(x), 0); }

// The largest double times itself: an overflow that gives +infinity while
// overflow is masked.
double overflow_product() {
  volatile double big = kLargestDouble;
  return big * big;
}

// a^k by square and multiply from the lowest bit of |k|, on 1/a for k < 0.
// The products overflow or underflow as the floating-point setting gives.
double integer_power(double a, int64_t k) {
  double base = k < 0 ? 1.0 / a : a;
  uint64_t bits = static_cast<uint64_t>(k < 0 ? -k : k);
  double r = 1.0;
  while (bits != 0) {
    if (bits & 1u) r *= base;
    bits >>= 1;
    // No squaring past the highest bit: it could overflow needlessly.
    if (bits != 0) base *= base;
  }
  return r;
}

// a^b for a > 0 and b finite, not an integer, |b| <= 2147483647: 2^(b log2 a)
// with log2 a and the product carried in extra precision. Overflow gives the
// missing value, underflow +0.
double power_general(double a, double b) {
  static constexpr double bp[] = {1.0, 1.5};
  static constexpr double dp_h[] = {0.0, 5.84962487220764160156e-01};
  static constexpr double dp_l[] = {0.0, 1.35003920212974897128e-08};
  constexpr double two53 = 9007199254740992.0;
  constexpr double L1 = 5.99999999999994648725e-01, L2 = 4.28571428578550184252e-01,
                   L3 = 3.33333329818377432918e-01, L4 = 2.72728123808534006489e-01,
                   L5 = 2.30660745775561754067e-01, L6 = 2.06975017800338417784e-01;
  constexpr double P1 = 1.66666666666666019037e-01, P2 = -2.77777777770155933842e-03,
                   P3 = 6.61375632143793436117e-05, P4 = -1.65339022054652515390e-06,
                   P5 = 4.13813679705723846039e-08;
  constexpr double lg2 = 6.93147180559945286227e-01, lg2_h = 6.93147182464599609375e-01,
                   lg2_l = -1.90465429995776804525e-09;
  constexpr double ovt = 8.0085662595372944372e-17;
  constexpr double cp = 9.61796693925975554329e-01, cp_h = 9.61796700954437255859e-01,
                   cp_l = -7.02846165095275826516e-09;

  if (a == 1.0) return 1.0;
  if (std::isinf(a)) return b > 0 ? a : 0.0;
  if (b == 0.5) return std::sqrt(a);

  // log2(a) = n + log2(ax), ax in [sqrt(3/2)/2, sqrt(3)), as t1 + t2.
  double ax = a;
  int32_t ix = static_cast<int32_t>(high_word(ax));
  int32_t n = 0;
  if (ix < 0x00100000) {  // subnormal a
    ax *= two53;
    n -= 53;
    ix = static_cast<int32_t>(high_word(ax));
  }
  n += (ix >> 20) - 0x3ff;
  const int32_t j = ix & 0x000fffff;
  int32_t k;
  ix = j | 0x3ff00000;
  if (j <= 0x3988E) {
    k = 0;
  } else if (j < 0xBB67A) {
    k = 1;
  } else {
    k = 0;
    n += 1;
    ix -= 0x00100000;
  }
  ax = with_words(static_cast<uint32_t>(ix), low_word(ax));

  double u = ax - bp[k];
  double v = 1.0 / (ax + bp[k]);
  const double ss = u * v;
  const double s_h = clear_low_word(ss);
  double t_h = with_words(static_cast<uint32_t>(((ix >> 1) | 0x20000000) + 0x00080000 + (k << 18)), 0);
  double t_l = ax - (t_h - bp[k]);
  const double s_l = v * ((u - s_h * t_h) - s_h * t_l);
  double s2 = ss * ss;
  double r = s2 * s2 * (L1 + s2 * (L2 + s2 * (L3 + s2 * (L4 + s2 * (L5 + s2 * L6)))));
  r += s_l * (s_h + ss);
  s2 = s_h * s_h;
  t_h = clear_low_word(3.0 + s2 + r);
  t_l = r - ((t_h - 3.0) - s2);
  u = s_h * t_h;
  v = s_l * t_h + t_l * ss;
  double p_h = clear_low_word(u + v);
  double p_l = v - (p_h - u);
  const double z_h = cp_h * p_h;
  const double z_l = cp_l * p_h + p_l * cp + dp_l[k];
  double t = static_cast<double>(n);
  const double t1 = clear_low_word(((z_h + z_l) + dp_h[k]) + t);
  const double t2 = z_l - (((t1 - t) - dp_h[k]) - z_h);

  // (y1 + y2) * (t1 + t2) as p_h + p_l.
  const double y1 = clear_low_word(b);
  p_l = (b - y1) * t1 + b * t2;
  p_h = y1 * t1;
  double z = p_l + p_h;
  int32_t jz = static_cast<int32_t>(high_word(z));
  const uint32_t iz = low_word(z);
  if (jz >= 0x40900000) {  // z >= 1024
    if (((static_cast<uint32_t>(jz) - 0x40900000u) | iz) != 0) return numeric_missing_value();
    if (p_l + ovt > z - p_h) return numeric_missing_value();
  } else if ((jz & 0x7fffffff) >= 0x4090cc00) {  // z <= -1075
    if (((static_cast<uint32_t>(jz) - 0xc090cc00u) | iz) != 0) return 0.0;
    if (p_l <= z - p_h) return 0.0;
  }

  // 2^(p_h + p_l) = 2^m * 2^(remainder), m the nearest integer when |z| > 0.5.
  const int32_t i = jz & 0x7fffffff;
  k = (i >> 20) - 0x3ff;
  int32_t m = 0;
  if (i > 0x3fe00000) {
    m = jz + (0x00100000 >> (k + 1));
    k = ((m & 0x7fffffff) >> 20) - 0x3ff;
    t = with_words(static_cast<uint32_t>(m & ~(0x000fffff >> k)), 0);
    m = ((m & 0x000fffff) | 0x00100000) >> (20 - k);
    if (jz < 0) m = -m;
    p_h -= t;
  }
  t = clear_low_word(p_l + p_h);
  u = t * lg2_h;
  v = (p_l - (t - p_h)) * lg2 + t * lg2_l;
  z = u + v;
  const double w = v - (z - u);
  t = z * z;
  const double c1 = z - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
  r = (z * c1) / (c1 - 2.0) - (w + z * w);
  z = 1.0 - (r - z);
  return std::ldexp(z, m);
}

}  // namespace

double scale_by_power_of_two(double x, int32_t k) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const int64_t field = static_cast<int64_t>((bits >> 52) & 0x7FF);
  // A normal x: replace the exponent field; a result beyond the largest
  // double overflows (keeping the sign of x), one below the normal range
  // underflows to +0. The cases the exponent field alone cannot settle
  // (zeros, subnormals, infinities, missing values, and a result just
  // below the smallest normal) go through ldexp.
  if (field != 0 && field != 0x7FF) {
    const int64_t e = field + k;
    if (e >= 1 && e <= 2046) {
      return std::bit_cast<double>((bits & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(e) << 52));
    }
    if (e >= 2047) return std::signbit(x) ? -overflow_product() : overflow_product();
    if (e < 0) return 0.0;
  }
  return std::ldexp(x, k);
}

double compute_exp_checked(double x) {
  if (std::isnan(x)) return x;
  if (x > kExpUpper) {
    report_arithmetic_fault(kExceptionFloatOverflow, "compute_exp_checked");
    return overflow_product();
  }
  if (x < kExpLower) return 0.0;
  if (std::fabs(x) < 2.710505e-20) return 1.0;
  int32_t n = static_cast<int32_t>(std::fabs(x) * 1.4426950408889634 + 0.5);
  if (x < 0) n = -n;
  const double g = n * -0.6931471805599453 + x;
  const double z = g * g;
  const double gp = g * ((1.6520330026827912e-05 * z + 0.006943600015117929) * z + 0.25);
  const double q = (0.0004958628849054413 * z + 0.05555386669690012) * z + 0.5;
  const double r = 0.5 + gp / (q - gp);
  // Between the log of the largest double and the threshold above, the
  // scaling itself overflows to +infinity.
  return scale_by_power_of_two(r, n + 1);
}

double compute_power_checked(double a, double b) {
  if (std::isnan(a)) return a;
  if (std::isnan(b)) return b;
  if (a == 0.0) return b == 0.0 ? 1.0 : 0.0;
  if (b < -2147483647.0 || b > 2147483647.0) {
    if (a < 0.0) {
      report_arithmetic_fault(kExceptionNegativeBase, "compute_power_checked");
      return kLargestDouble;
    }
    const double t = std::log(a) * b;
    if (std::isnan(t)) return 1.0;  // 1 to an infinite power
    if (t > kLogLargest) {
      report_arithmetic_fault(kExceptionFloatOverflow, "compute_power_checked");
      return kLargestDouble;
    }
    if (t < kExpLower) return 0.0;
    return compute_exp_checked(t);
  }
  const double whole = std::trunc(b);
  if (b == whole) return integer_power(a, static_cast<int64_t>(whole));
  if (a < 0.0) {
    report_arithmetic_fault(kExceptionNegativeBase, "compute_power_checked");
    return kLargestDouble;
  }
  return power_general(a, b);
}

double compute_power_with_status(double a, double b, uint32_t* status) {
  *status = 0;
  if (std::isnan(a)) return a;
  if (std::isnan(b)) return b;
  if (b > 0.0) {
    if (a == 0.0) return 0.0;
    if (b == 1.0) return a;
  } else {
    if (a == 0.0) {
      *status = 3;
      return numeric_missing_value();
    }
    if (b == 0.0) return 1.0;
  }
  const double d = std::fabs(a);
  const double c = std::fabs(b);
  bool is_integer = false;
  bool is_odd = false;
  int64_t k = 0;
  if (c < 2147483647.0) {
    const double whole = std::trunc(c);
    if (c == whole) {
      is_integer = true;
      k = static_cast<int64_t>(whole);
      is_odd = (k & 1) != 0;
    }
  }
  if (!is_integer) {
    if (a < 0.0) {
      *status = 2;
      return numeric_missing_value();
    }
    if (d == 1.0) return 1.0;
  } else if (d == 1.0) {
    return (a < 0.0 && is_odd) ? -1.0 : 1.0;
  }
  if (c >= 1.3407807929943e154) {
    if ((d > 1.0) == (b > 0.0)) {
      *status = 1;
      return numeric_missing_value();
    }
    return 0.0;
  }
  const double l = (1.0000000000000007 * b) * std::log(d);
  if (l >= kLogLargest) {
    *status = 1;
    return numeric_missing_value();
  }
  if (l <= kExpLower) return 0.0;
  double r;
  if (is_integer && std::fabs(l) < 72.0873067782343) {
    r = integer_power(d, k);
    if (b < 0.0) r = 1.0 / r;
  } else {
    r = compute_power_checked(d, b);
  }
  // The test above keeps the result in range; should the last rounding still
  // leave it (an infinite product, or the general path's missing value), the
  // result is reported as an overflow rather than as a computed power.
  if (!std::isfinite(r)) {
    *status = 1;
    return numeric_missing_value();
  }
  if (a < 0.0 && is_odd) r = -r;
  return r;
}

double compute_expm1(double x) {
  if (std::fabs(x) > 0.01) return compute_exp_checked(x) - 1.0;
  return x * (1.0 + (0.5 * x) * (1.0 + (x / 3) * (1.0 + (0.25 * x) * (1.0 + (x / 5) * (1.0 + x / 6)))));
}

int32_t round_to_unit(double a, double unit, double* out) {
  if (a == 0.0) {
    *out = 0.0;
    return 0;
  }
  if (std::isnan(a)) {
    *out = a;
    return 0;
  }
  if (!(unit > 0.0) || std::isinf(unit)) {
    *out = numeric_missing_value();
    return 0;
  }
  if (std::isinf(a) || static_cast<int64_t>(std::ilogb(a)) - std::ilogb(unit) >= 52) {
    *out = a;
    return 0;
  }
  const double q = std::fabs(a) / unit;
  const double tolerance = std::fmin(0x1p-24, 0x1p-40 * q);
  *out = std::floor(q + (tolerance + 0.5)) * (a > 0.0 ? unit : -unit);
  return 0;
}

void rescale_series_terms(double sum_magnitude, double term_magnitude, double* log_scale,
                          std::initializer_list<double*> values) {
  if (!(sum_magnitude > 1.3407807929943e154 || term_magnitude > 1.3407807929943e154)) return;
  int e = 0;
  std::frexp(std::fmax(sum_magnitude, term_magnitude), &e);
  for (double* v : values) *v = std::ldexp(*v, -e);
  *log_scale += e * 0.6931471805599453;
}
