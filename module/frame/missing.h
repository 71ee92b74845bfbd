// Special missing values and the quotient and product that keep their
// classes. A missing value is a double whose exponent bits are all ones; the
// complement of its byte 5 is its class code ('-' for "_", '.' for the
// ordinary missing value, 'A' to 'Z' for the lettered classes). Classes I and
// M stand for plus and minus infinity. Every subsystem builds and tests
// missing values through these helpers.
#pragma once
#include <bit>
#include <cstdint>

// Bit patterns the module writes: bytes 6 and 7 all ones, byte 5 the
// complemented class code, bytes 0 to 4 zero.
constexpr uint64_t kMissingBitsUnderscore = 0xFFFFD20000000000ull;
constexpr uint64_t kMissingBitsDot = 0xFFFFD10000000000ull;
constexpr uint64_t kMissingBitsI = 0xFFFFB60000000000ull;
constexpr uint64_t kMissingBitsM = 0xFFFFB20000000000ull;

constexpr uint64_t kExponentMask = 0x7FF0000000000000ull;

// The missing value of a class code ('-', '.', 'A'..'Z').
constexpr double make_missing_value(uint8_t class_code) {
  return std::bit_cast<double>(0xFFFF000000000000ull | (static_cast<uint64_t>(static_cast<uint8_t>(~class_code)) << 40));
}

// The ordinary missing value ".".
constexpr double missing_dot() { return std::bit_cast<double>(kMissingBitsDot); }

constexpr bool is_missing_value(double v) { return (std::bit_cast<uint64_t>(v) & kExponentMask) == kExponentMask; }

// Class code of a missing value: the complement of byte 5.
constexpr uint8_t missing_class_code(double v) {
  return static_cast<uint8_t>(~(std::bit_cast<uint64_t>(v) >> 40));
}

// Class index: 0 for a number, 1 for "_", 2 for ".", 3 to 28 for A to Z.
// A missing value with a code outside those classes gets code - 62 like the
// letters do, so it may fall outside 1..28; callers that order values test
// is_missing_value first.
constexpr int32_t missing_class_index(double v) {
  if (!is_missing_value(v)) return 0;
  const uint8_t c = missing_class_code(v);
  if (c == 0x2D) return 1;
  if (c == 0x2E) return 2;
  return static_cast<int32_t>(c) - 62;
}

// Class character (" _.ABC...Z" by index); '?' for a code of no class.
constexpr char missing_class_char(double v) {
  constexpr char kClasses[] = " _.ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const int32_t i = missing_class_index(v);
  return i >= 0 && i <= 28 ? kClasses[i] : '?';
}

// a / b and a * b where .I and .M act as plus and minus infinity and every
// other missing operand gives ".". A product that would reach the largest
// double becomes .I or .M by its sign; a quotient has no such guard.
void divide_with_missing(double* out, double a, double b);
void multiply_with_missing(double* out, double a, double b);
