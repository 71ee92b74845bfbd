// Overflow-checked elementary functions of the numerical library: the
// exponential and power used throughout the module, e^x - 1, rounding to a
// unit and scaling by a power of two. Their behaviour at overflow and
// underflow is fixed here rather than left to the platform's math library.
#pragma once
#include <initializer_list>
#include <bit>
#include <cstdint>

#include "platform/arithmetic_exception.h"

// The host's ordinary missing value "." (a NaN payload).
inline constexpr uint64_t kNumericMissingBits = 0xFFFFD10000000000ull;
inline double numeric_missing_value() { return std::bit_cast<double>(kNumericMissingBits); }

// The largest finite double, returned after a reported exception.
inline constexpr double kLargestDouble = 1.7976931348623157e308;

// e^x; +0 below -708.3964185; overflow above 709.78271289339 is reported
// (report_arithmetic_fault: the step or the BY group ends), just below it the result is +infinity. Within about 3 + 1.25 |x| units in the last place.
double compute_exp_checked(double x);
// x * 2^k by the exponent field: past the largest double the overflow
// product (an infinity with the sign of x), below the normal range +0.
double scale_by_power_of_two(double x, int32_t k);
// e^x for x <= 0, bit for bit as compute_exp_checked gives it, inline for
// the likelihood loops that take the exponential of -|eta| only (and so
// never overflow): +0 below -708.3964185, a missing value passed through.
inline double exp_of_nonpositive(double x) {
  if (x != x) return x;
  if (x < -708.3964185) return 0.0;
  if (x > -2.710505e-20) return 1.0;
  const int32_t n = -static_cast<int32_t>(-x * 1.4426950408889634 + 0.5);
  const double g = n * -0.6931471805599453 + x;
  const double z = g * g;
  const double gp = g * ((1.6520330026827912e-05 * z + 0.006943600015117929) * z + 0.25);
  const double q = (0.0004958628849054413 * z + 0.05555386669690012) * z + 0.5;
  const double r = 0.5 + gp / (q - gp);
  // r lies in [0.35, 0.71]: the result is normal unless the scaled
  // exponent field reaches 0, which scale_by_power_of_two settles.
  const uint64_t bits = std::bit_cast<uint64_t>(r);
  const int64_t e = static_cast<int64_t>((bits >> 52) & 0x7FF) + n + 1;
  if (e >= 1) return std::bit_cast<double>((bits & 0x800FFFFFFFFFFFFFull) | (static_cast<uint64_t>(e) << 52));
  return scale_by_power_of_two(r, n + 1);
}

// a^b; 0 to any non-zero power is 0 and 0^0 is 1. Overflow of a huge
// exponent and a negative base with a non-integer exponent are reported
// (report_arithmetic_fault); integer powers are repeated products that overflow to
// infinity; the general path (within 2 units) gives the missing value on
// overflow and +0 on underflow.
double compute_power_checked(double a, double b);
// a^b with status 0 computed, 1 overflow, 2 negative base with a non-integer
// exponent, 3 zero base with a non-positive exponent (missing value for 1-3).
double compute_power_with_status(double a, double b, uint32_t* status);
double compute_expm1(double x);
// Rounds a to a multiple of unit (> 0), half away from zero; returns 0.
int32_t round_to_unit(double a, double unit, double* out);

// Keeps the running terms of a series in range: when the sum or the largest
// term passes 2^512, every value is divided by the same power of two and the
// logarithm of that power is added to *log_scale.
void rescale_series_terms(double sum_magnitude, double term_magnitude, double* log_scale,
                          std::initializer_list<double*> values);
