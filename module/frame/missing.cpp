// Quotient and product with special missing values (.I and .M as infinities,
// any other missing operand giving the ordinary missing value).
#include "module/frame/missing.h"

#include <cmath>

namespace {

enum class Operand { kNumber, kPlusInf, kMinusInf, kOther };

Operand classify(double v) {
  if (!is_missing_value(v)) return Operand::kNumber;
  switch (missing_class_code(v)) {
    case 'I': return Operand::kPlusInf;
    case 'M': return Operand::kMinusInf;
    default: return Operand::kOther;
  }
}

bool is_infinite_class(Operand o) { return o == Operand::kPlusInf || o == Operand::kMinusInf; }

double flip(Operand o) { return std::bit_cast<double>(o == Operand::kPlusInf ? kMissingBitsM : kMissingBitsI); }
double same(Operand o) { return std::bit_cast<double>(o == Operand::kPlusInf ? kMissingBitsI : kMissingBitsM); }

// A product that would leave the double range: .I or .M by the operands' signs.
double overflow_class(double a, double b) {
  return std::bit_cast<double>(std::signbit(a) == std::signbit(b) ? kMissingBitsI : kMissingBitsM);
}

constexpr double kLargestFinite = 1.7976931348623157e308;

}  // namespace

void divide_with_missing(double* out, double a, double b) {
  const Operand ca = classify(a);
  const Operand cb = classify(b);
  if (ca == Operand::kOther || cb == Operand::kOther) {
    *out = missing_dot();
  } else if (is_infinite_class(ca) && is_infinite_class(cb)) {
    *out = missing_dot();
  } else if (is_infinite_class(cb)) {
    *out = a != 0.0 ? 0.0 : missing_dot();
  } else if (is_infinite_class(ca)) {
    *out = b > 0.0 ? same(ca) : b < 0.0 ? flip(ca) : missing_dot();
  } else if (b == 0.0) {
    *out = a > 0.0 ? std::bit_cast<double>(kMissingBitsI) : a < 0.0 ? std::bit_cast<double>(kMissingBitsM) : missing_dot();
  } else {
    // No overflow guard here: a quotient too large for a double is the IEEE
    // result.
    *out = a / b;
  }
}

void multiply_with_missing(double* out, double a, double b) {
  const Operand ca = classify(a);
  const Operand cb = classify(b);
  if (ca == Operand::kOther || cb == Operand::kOther) {
    *out = missing_dot();
  } else if (is_infinite_class(ca) && is_infinite_class(cb)) {
    *out = std::bit_cast<double>(ca == cb ? kMissingBitsI : kMissingBitsM);
  } else if (is_infinite_class(ca)) {
    *out = b > 0.0 ? same(ca) : b < 0.0 ? flip(ca) : missing_dot();
  } else if (is_infinite_class(cb)) {
    *out = a > 0.0 ? same(cb) : a < 0.0 ? flip(cb) : missing_dot();
  } else {
    // Overflow guard: the product is formed only when the largest double
    // divided by the larger factor exceeds the smaller one.
    const double big = std::fmax(std::fabs(a), std::fabs(b));
    const double small = std::fmin(std::fabs(a), std::fabs(b));
    if (big == 0.0) *out = 0.0;
    else if (big <= 1.0 || kLargestFinite / big > small) *out = a * b;
    else *out = overflow_class(a, b);
  }
}
