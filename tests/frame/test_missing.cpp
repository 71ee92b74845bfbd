// Quotient and product with special missing values: the class tables, the
// overflow of finite results into .I and .M, and the class helpers.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <string>

#include "module/frame/missing.h"

namespace {

const double kI = std::bit_cast<double>(0xFFFFB60000000000ull);
const double kM = std::bit_cast<double>(0xFFFFB20000000000ull);
const double kDot = std::bit_cast<double>(0xFFFFD10000000000ull);
const double kUnder = std::bit_cast<double>(0xFFFFD20000000000ull);
const double kA = make_missing_value('A');

// Expected results are compared bit for bit, so classes and the sign of zero
// both count.
std::string show(double v) {
  if (is_missing_value(v)) return std::string(".") + missing_class_char(v);
  return std::to_string(v) + (std::signbit(v) ? " (neg)" : "");
}

struct Case {
  double a, b, expected;
};

void check(void (*op)(double*, double, double), const Case& c, const char* sym) {
  double out = 12345.0;
  op(&out, c.a, c.b);
  EXPECT_EQ(std::bit_cast<uint64_t>(out), std::bit_cast<uint64_t>(c.expected))
      << show(c.a) << " " << sym << " " << show(c.b) << " gave " << show(out) << ", expected " << show(c.expected);
}

TEST(MissingArithmetic, Division) {
  const Case cases[] = {
      {6, 0, kI},         {-6, 0, kM},       {6, -0.0, kI},     {0, 0, kDot},
      {5, kI, 0.0},       {-5, kM, 0.0},     {0, kM, kDot},     {kI, -2, kM},
      {kM, -2, kI},       {kI, 2, kI},       {kM, 0, kDot},     {kI, kI, kDot},
      {kI, kM, kDot},     {kA, 2, kDot},     {2, kA, kDot},     {kUnder, 2, kDot},
      {2, kUnder, kDot},  {kDot, kI, kDot},  {7, 2, 3.5},       {-1, 4, -0.25},
      // The quotient has no overflow guard: IEEE infinities, and IEEE
      // underflow.
      {1e308, 1e-10, INFINITY}, {-1e308, 1e-10, -INFINITY}, {1e308, -1e-10, -INFINITY},
      {DBL_MAX, 1.0, DBL_MAX}, {1e-308, 1e10, 1e-318},
  };
  for (const auto& c : cases) check(divide_with_missing, c, "/");
}

TEST(MissingArithmetic, Multiplication) {
  const Case cases[] = {
      {kI, kM, kM},          {kM, kI, kM},          {kM, kM, kI},        {kI, kI, kI},
      {kM, -3, kI},          {kI, 2, kI},           {kI, -2, kM},        {-2, kI, kM},
      {3, kM, kM},           {kI, 0, kDot},         {0, kM, kDot},       {kA, 2, kDot},
      {2, kA, kDot},         {kUnder, kI, kDot},    {kDot, 0, kDot},
      {1e308, 1.5, 1.5e308}, {1e308, 2, kI},        {-1e308, 2, kM},     {-1e308, -2, kI},
      {0.5, 0.25, 0.125},    {0, 0, 0.0},           {-0.0, 0.0, 0.0},    {3, -4, -12},
      {0, -5, -0.0},
      // The guard compares the largest double divided by the larger factor
      // with the smaller one: a product at the largest double counts as an
      // overflow, one just below it does not.
      {1.0, DBL_MAX, kI}, {DBL_MAX, -1.0, kM}, {0.5, DBL_MAX, DBL_MAX / 2}, {1e154, 1e154, 1e154 * 1e154},
      {1, 0.75, 0.75},         // factors up to 1 need no guard
      {1e-200, 1e-200, 0.0},   // underflow keeps the IEEE result
  };
  for (const auto& c : cases) check(multiply_with_missing, c, "x");
}

TEST(MissingArithmetic, ClassHelpers) {
  struct { double v; int32_t index; char ch; } cases[] = {
      {kUnder, 1, '_'}, {kDot, 2, '.'}, {kA, 3, 'A'}, {kI, 11, 'I'}, {kM, 15, 'M'},
      {make_missing_value('Z'), 28, 'Z'}, {1.0, 0, ' '},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(missing_class_index(c.v), c.index) << c.ch;
    EXPECT_EQ(missing_class_char(c.v), c.ch);
  }
  EXPECT_EQ(std::bit_cast<uint64_t>(make_missing_value('I')), 0xFFFFB60000000000ull);
  EXPECT_EQ(std::bit_cast<uint64_t>(make_missing_value('-')), 0xFFFFD20000000000ull);
  EXPECT_EQ(missing_class_char(std::bit_cast<double>(0x7FF0000000000000ull)), '?');  // IEEE infinity: no class
}

}  // namespace
