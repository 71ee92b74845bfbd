// Numbers at the edges of what a double or an integer holds: statistics of
// fits whose variances are tiny because of the units or the frequencies, and
// frequency totals beyond the 64-bit integers. Expected values come from R
// (tests/reference/reliability_reference.R, output in
// reliability_reference.out).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::find_row;
using qor_programs::number;

TEST(TinyVariances, GlobalWaldTestIsComputedRelativeToTheScale) {
  auto r = qor_programs::run_program("tests/reliability/wald_income.vrel", "tests/reliability/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto& global = r.table("GlobalTests");
  const int wald = find_row(global, "Test", "Wald");
  const int lr = find_row(global, "Test", "Likelihood Ratio");
  ASSERT_GE(wald, 0);
  ASSERT_GE(lr, 0);
  EXPECT_NEAR(number(global, lr, "ChiSq") / 3095968416.8019023, 1, 1e-6);
  EXPECT_NEAR(number(global, wald, "ChiSq") / 2850375971.3714738, 1, 1e-6);
  EXPECT_EQ(number(global, wald, "DF"), 1);
  EXPECT_LT(number(global, wald, "ProbChiSq"), 1e-10);
}

}  // namespace

namespace {

TEST(HugeFrequencies, OrderByFrequencyDoesNotWrap) {
  // Level "big" totals 1e19, beyond the 64-bit integers; "small" totals 7.
  auto r = qor_programs::run_program("tests/reliability/order_freq.vrel", "tests/reliability/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto& levels = r.table("ClassLevelInfo");
  EXPECT_EQ(qor_programs::text(levels, 0, "Value"), "big");
  EXPECT_EQ(qor_programs::text(levels, 1, "Value"), "small");
}

}  // namespace
