// Overflow-checked elementary functions of the numerical library: the
// exponential and power used throughout the module, e^x - 1, rounding to a
// unit and scaling by a power of two. Their behaviour at overflow and
// underflow is fixed here rather than left to the platform's math library.
#pragma once
#include <bit>
#include <cstdint>

// The host's ordinary missing value "." (a NaN payload).
inline constexpr uint64_t kNumericMissingBits = 0xFFFFD10000000000ull;
inline double numeric_missing_value() { return std::bit_cast<double>(kNumericMissingBits); }

// Exception codes reported through the host when a checked routine fails.
inline constexpr uint32_t kExceptionFloatOverflow = 0xC0000091u;
inline constexpr uint32_t kExceptionNegativeBase = 0xE0000001u;
inline constexpr uint32_t kExceptionFloatDivideByZero = 0xC000008Eu;

// The largest finite double, returned after a reported exception.
inline constexpr double kLargestDouble = 1.7976931348623157e308;

double compute_exp_checked(double x);
double compute_power_checked(double a, double b);
double compute_power_with_status(double a, double b, uint32_t* status);
double compute_expm1(double x);
int32_t round_to_unit(double a, double unit, double* out);
double scale_by_power_of_two(double x, int32_t k);
