// The axis of the odds-ratio plot: the running range over the rows, the
// final range that contains 1 unless the user fixed that end, the widening
// of degenerate ranges on linear and log axes, and the padding for clipped
// arrows.
#include <gtest/gtest.h>

#include <cmath>

#include "module/frame/missing.h"
#include "module/graphics/oddsratio_plot.h"
#include "module/oddsratios/oddsratios.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_context.h"

namespace {

struct AxisCase {
  const char* what;
  int32_t log_base;
  double low, high;
  int32_t fixed;
  double want_min, want_max;
};

class PlotAxis : public ::testing::TestWithParam<AxisCase> {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

TEST_P(PlotAxis, ChoosesTheRange) {
  const AxisCase& k = GetParam();
  OddsRatioPlotSpec* s = create_odds_ratio_plot_spec(1, 1);
  ASSERT_NE(s, nullptr);
  s->log_base = k.log_base;
  choose_plot_axis_range(s, k.low, k.high, k.fixed);
  EXPECT_NEAR(s->axis_min, k.want_min, 1e-12 * std::max(1.0, k.want_min));
  EXPECT_NEAR(s->axis_max, k.want_max, 1e-12 * std::max(1.0, k.want_max));
  destroy_odds_ratio_plot_spec(s);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, PlotAxis,
    ::testing::Values(AxisCase{"one_linear", 0, 1, 1, 0, 0, 2}, AxisCase{"one_log10", 10, 1, 1, 0, 0.1, 10},
                      AxisCase{"fixed_50_log10", 10, 50, 50, 1, 10, 1000},
                      AxisCase{"fixed_5_log10", 10, 5, 5, 1, 0.1, 10},
                      AxisCase{"contains_one", 0, 2, 3, 0, 1, 3}, AxisCase{"below_one", 0, 0.2, 0.5, 0, 0.2, 2},
                      AxisCase{"log_floor", 2, 1e-200, 4, 1, 1.491668147e-154, 4}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PlotAxisRange, ALowerLimitOfZeroOnALogAxisDoesNotMoveTheMinimum) {
  double lo = 1.7976931348623157e308, hi = -1.7976931348623157e308;
  update_axis_range(0.5, 0, 2, 0.5, 0, 2, &lo, &hi, 1);
  EXPECT_EQ(lo, 0.5);  // the odds ratio's display value, not the limit
  EXPECT_EQ(hi, 2);
  lo = 1.7976931348623157e308, hi = -1.7976931348623157e308;
  update_axis_range(0.5, 0, 2, 0.5, 0, 2, &lo, &hi, 0);
  EXPECT_EQ(lo, 0);
}

TEST(PlotAxisRange, LinearPaddingNeverGoesBelowZero) {
  auto c = make_test_context();
  c->plot_request = 0x200;
  c->orplot_range_clip = 1;
  c->orplot_cldisplay = 3;
  double lo = 0.01, hi = 4;
  pad_axis_range(c.get(), &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_DOUBLE_EQ(hi, 4 + 0.025 * 3.99);
  c->orplot_logbase = 10;
  lo = 0.1, hi = 10;
  pad_axis_range(c.get(), &lo, &hi);
  EXPECT_NEAR(std::log10(lo), -1.05, 1e-12);
  EXPECT_NEAR(std::log10(hi), 1.05, 1e-12);
}

}  // namespace
