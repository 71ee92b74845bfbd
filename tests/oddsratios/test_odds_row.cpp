// One odds-ratio row from its log-scale estimate and limits: the unit
// scales (and, when negative, exchanges) the limits; exponentials beyond
// 512 ln 2 become .I with the display cap; on a log axis tiny values show at
// the display floor.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "module/oddsratios/oddsratios.h"

namespace {

bool is_special_i(double x) { return std::bit_cast<uint64_t>(x) == 0xFFFFB60000000000ull; }

// The module's checked exponential is within a few units in the last place.
void expect_exp(double actual, double x) { EXPECT_NEAR(actual, std::exp(x), 1e-12 * std::exp(x)) << x; }

TEST(OddsRatioRow, UnitsOverflowAndDisplayValues) {
  double row[10] = {};
  // A negative unit exchanges the limits: u = -1 with (0.2, 0.5).
  row[0] = -1;
  const double swapped[3] = {0.3, 0.2, 0.5};
  compute_odds_ratio_limits(row, swapped, 0);
  expect_exp(row[1], -0.3);
  expect_exp(row[2], -0.5);
  expect_exp(row[3], -0.2);
  // u b = 400: the odds ratio is .I, displayed at the cap.
  row[0] = 2;
  const double large[3] = {200, 100, 300};
  compute_odds_ratio_limits(row, large, 0);
  EXPECT_TRUE(is_special_i(row[1]));
  EXPECT_DOUBLE_EQ(row[7], 1.3407807929942596e154);
  expect_exp(row[2], 200.0);
  EXPECT_TRUE(is_special_i(row[3]));
  EXPECT_DOUBLE_EQ(row[6], 1.3407807929942596e154);
  // A lower limit of -400 on a log axis: exp(-400), shown at the floor.
  row[0] = 1;
  const double small[3] = {-1, -400, 1};
  compute_odds_ratio_limits(row, small, 1);
  expect_exp(row[2], -400.0);
  EXPECT_DOUBLE_EQ(row[5], 1.491668147e-154);
  // A missing limit stays missing.
  const double open[3] = {0.1, std::nan(""), 0.4};
  compute_odds_ratio_limits(row, open, 0);
  EXPECT_TRUE(std::isnan(row[2]));
  EXPECT_TRUE(std::isnan(row[5]));
  expect_exp(row[3], 0.4);
}

}  // namespace
