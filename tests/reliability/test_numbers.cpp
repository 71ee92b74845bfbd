// Numbers at the edges of what a double or an integer holds: statistics of
// fits whose variances are tiny because of the units or the frequencies, and
// frequency totals beyond the 64-bit integers. Expected values come from R
// (tests/reference/reliability_reference.R, output in
// reliability_reference.out).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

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

namespace {

// A variance that overflows (a coefficient of 1e308, an LS-mean at
// x=1e308) or a coefficient that does (DIVISOR=1e-320): the standard error
// is missing, and so is every statistic and limit computed from it.
TEST(OverflowedVariances, StatisticsFromAMissingStandardErrorAreMissing) {
  auto r = qor_programs::run_program("tests/reliability/missing_statistics.vrel", "tests/reliability/data");
  ASSERT_EQ(r.json["steps"].size(), 2u) << r.log;
  EXPECT_LE(r.json["steps"][0]["status"].number, 4) << r.log;
  const auto estimates = r.tables("Estimate");
  ASSERT_EQ(estimates.size(), 2u);
  const auto& means = r.table("LSMeans");
  ASSERT_EQ(means["rows"].size(), 3u);
  struct Row {
    const qor_json::Value* table;
    size_t row;
  };
  std::vector<Row> rows = {{estimates[0], 0}, {estimates[1], 0}};
  for (size_t i = 0; i < 3; ++i) rows.push_back({&means, i});
  for (const Row& x : rows)
    for (const char* name : {"StdErr", "zValue", "Probz", "Lower", "Upper", "LowerExp", "UpperExp", "StdErrMu",
                             "LowerMu", "UpperMu"})
      if (qor_programs::column(*x.table, name) >= 0) {
        EXPECT_TRUE(std::isnan(number(*x.table, x.row, name))) << name << " row " << x.row;
      }
  EXPECT_TRUE(std::isnan(number(*estimates[1], 0, "Estimate")));
  EXPECT_FALSE(std::isnan(number(*estimates[0], 0, "Estimate")));
  // The test's equation is no combination of others: its footnote says
  // that the coefficients overflow.
  const auto& test = r.table("TestStmts");
  EXPECT_TRUE(std::isnan(number(test, 0, "WaldChiSq")));
  EXPECT_NE(r.listing.find("The coefficients of the test are too large"), std::string::npos) << r.listing;
  EXPECT_EQ(r.listing.find("linearly dependent"), std::string::npos);
  // The second step: a ROC statement whose predictor is missing everywhere
  // stops its step with a message instead of printing statistics of no area.
  EXPECT_EQ(r.exit_status, 2) << r.log;
  EXPECT_NE(r.log.find("The ROC statement a has an observation whose PRED= variable is missing"), std::string::npos)
      << r.log;
  EXPECT_TRUE(r.tables("ROCAssociation").empty());
}

}  // namespace
