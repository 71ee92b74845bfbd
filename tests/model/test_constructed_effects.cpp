// The binomial coefficient behind the effect counts of split polynomials,
// including the cap at the largest 32-bit count.
#include <gtest/gtest.h>

#include <climits>

#include "module/model/constructed_effects.h"

TEST(CountCombinations, SmallCasesAndTheCap) {
  const struct { int32_t a, k, expected; } kCases[] = {
      {5, 0, 1}, {5, 5, 1}, {5, 1, 5}, {6, 5, 6}, {10, 3, 120}, {6, 3, 20}, {7, 5, 21},
      {60, 30, INT_MAX},  // about 1.18e17
  };
  for (const auto& c : kCases) EXPECT_EQ(count_combinations(c.a, c.k), c.expected) << c.a << " choose " << c.k;
}
