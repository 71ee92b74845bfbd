// The line-printer plot engine: axis scaling against cases worked out by
// hand from the scaling rules, the value sequence, the grid's frame and
// labels, symbol placement and the page of stacked plots.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "module/diagnostics/line_plot.h"
#include "tests/support/host_fixture.h"

namespace {

struct ScaleCase {
  const char* what;
  double lo, hi;
  int32_t positions, per_interval;
  double increment;
  uint32_t flags;
  double want_lo, want_hi, want_increment;
  int32_t want_intervals, want_per_interval;
};

class AxisScaling : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(AxisScaling, SettlesOnTheWorkedEnds) {
  const ScaleCase& k = GetParam();
  PlotAxis a;
  a.lo = k.lo;
  a.hi = k.hi;
  a.positions = k.positions;
  a.per_interval = k.per_interval;
  a.increment = k.increment;
  a.flags = k.flags;
  EXPECT_EQ(compute_axis_ticks(&a), 0);
  EXPECT_DOUBLE_EQ(a.lo, k.want_lo);
  EXPECT_DOUBLE_EQ(a.hi, k.want_hi);
  EXPECT_DOUBLE_EQ(a.increment, k.want_increment);
  EXPECT_EQ(a.intervals, k.want_intervals);
  EXPECT_EQ(a.per_interval, k.want_per_interval);
  EXPECT_EQ(a.positions, a.intervals * a.per_interval);
  EXPECT_DOUBLE_EQ(a.unit, (a.hi - a.lo) / a.positions);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AxisScaling,
    ::testing::Values(
        // Residuals from -1.2 to 2 on 22 rows: the ends -2 and 2, four
        // intervals of 1 with 5 rows each.
        ScaleCase{"residuals", -1.2, 2.0, 21, 0, 0, 0x40, -2, 2, 1, 4, 5},
        // Case numbers 1 to 25 with the increment 5 and 20 columns per
        // interval on 111 columns: 0 to 25 in five intervals.
        ScaleCase{"case_numbers", 1, 25, 110, 20, 5, 0x42, 0, 25, 5, 5, 20},
        // All values 3: the range is widened to 0..6 first; three
        // intervals of 2 with 7 positions each.
        ScaleCase{"all_equal", 3, 3, 21, 0, 0, 0x40, 0, 6, 2, 3, 7},
        // All values 0: the axis runs from -1 to 1.
        ScaleCase{"all_zero", 0, 0, 21, 0, 0, 0x40, -1, 1, 1, 2, 10},
        // Zero included: data from 5 to 9 start at 0.
        ScaleCase{"zero_included", 5, 9, 21, 0, 0, 0x60, 0, 10, 2.5, 4, 5}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(AxisScaling, ForcedIncrementGivesAWholeMultiple) {
  PlotAxis a;
  a.lo = 0.3;
  a.hi = 17.2;
  a.positions = 40;
  a.increment = -2;
  a.flags = 0x40;
  compute_axis_ticks(&a);
  ASSERT_GT(a.increment, 0);
  EXPECT_DOUBLE_EQ(a.increment / 2, std::floor(a.increment / 2));
  EXPECT_LE(a.lo, 0.3);
  EXPECT_GE(a.hi, 17.2);
}

TEST(ValueSequence, SnapsWholeNumbersAndCoversOnRequest) {
  std::vector<double> v;
  make_value_sequence(0, 1, 0.1, false, &v);
  ASSERT_EQ(v.size(), 11u);
  EXPECT_EQ(v.back(), 1.0);
  v.clear();
  make_value_sequence(-0.2, 0.2, 0.1, false, &v);
  ASSERT_EQ(v.size(), 5u);
  EXPECT_EQ(v[2], 0.0);
  v.clear();
  make_value_sequence(0, 1, 0.3, false, &v);
  EXPECT_EQ(v.size(), 4u);
  v.clear();
  make_value_sequence(0, 1, 0.3, true, &v);
  EXPECT_EQ(v.size(), 5u);
}

class CharacterGrid : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

// A plot of its own on a page of 30 lines: the frame, tick labels with one
// common number of decimals, the titles, and symbols that keep their cell.
TEST_F(CharacterGrid, FrameLabelsAndSymbols) {
  PctPlot plot;
  PlotAxis h, v;
  h.lo = 1;
  h.hi = 10;
  h.increment = 5;
  h.per_interval = 20;
  h.flags = kAxisBox | kAxisIntegerIncrement;
  v.lo = 0;
  v.hi = 1;
  v.flags = kAxisBox;
  ASSERT_EQ(setup_pct_plot_grid(&plot, nullptr, 30, 80, {"Case Number", "INDEX", 12}, &h, {"Leverage", "H", 12}, &v), 0);
  // 28 rows: 1 reserved, 23 positions, the axis line, labels and title.
  EXPECT_EQ(plot.rows, 28);
  EXPECT_EQ(plot.axis[0].length, 28 - 2 - 1 - 2);
  EXPECT_EQ(plot.axis[0].labels, (std::vector<std::string>{"0.00", "0.25", "0.50", "0.75", "1.00"}));
  EXPECT_EQ(plot.axis[1].labels, (std::vector<std::string>{"0", "5", "10"}));
  plot_pct_point(&plot, 5, 0.5, '*');
  plot_pct_point(&plot, 5, 0.5, 'x');     // same cell: the first symbol stays
  plot_pct_point(&plot, 10, 7.0, '#');    // above the axis: the top row
  const std::vector<std::string> lines = pct_plot_lines(plot);
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  EXPECT_NE(all.find("*"), std::string::npos);
  EXPECT_EQ(all.find("x"), std::string::npos);
  EXPECT_NE(all.find("Case Number"), std::string::npos);
  EXPECT_NE(all.find("Leverage"), std::string::npos);
  // The top row of the plot area holds the clamped point, right of the
  // frame; the row below the area is the horizontal axis with tick marks.
  const int32_t top = plot.origin_row - plot.axis[0].length + 1;
  const std::string top_row(plot.grid + top * plot.stride, static_cast<size_t>(plot.stride));
  EXPECT_NE(top_row.find('#'), std::string::npos) << all;
  const std::string axis_row(plot.grid + (plot.origin_row + 1) * plot.stride, static_cast<size_t>(plot.stride));
  EXPECT_EQ(axis_row[static_cast<size_t>(plot.origin_col + plot.axis[1].first_tick)], '+') << all;
  // The value 0.5 of case 5 is on the row of the tick labelled 0.50, in the
  // column of the tick labelled 5.
  const int32_t row_of_half = plot.origin_row - (plot.axis[0].first_tick + 2 * plot.axis[0].label_step);
  const std::string half(plot.grid + row_of_half * plot.stride, static_cast<size_t>(plot.stride));
  EXPECT_EQ(half.find('*'), static_cast<size_t>(plot.origin_col + plot.axis[1].first_tick + plot.axis[1].label_step))
      << all;
}

TEST_F(CharacterGrid, PageStacksPlotsAndPrintsNothingWhenEmpty) {
  PctPage page;
  create_pct_page(&page, 60, 132, 2);
  EXPECT_EQ(page.cell_height, 29);
  EXPECT_TRUE(flush_pct_page(&page).empty());
  for (int i = 0; i < 2; ++i) {
    PctPlot plot;
    PlotAxis h, v;
    h.lo = 1;
    h.hi = 25;
    h.increment = 5;
    h.per_interval = 20;
    h.flags = kAxisBox | kAxisIntegerIncrement;
    v.lo = -1;
    v.hi = 1;
    v.flags = kAxisBox;
    ASSERT_EQ(setup_pct_plot_grid(&plot, &page, 60, 132, {"Case Number", "INDEX", 12}, &h, {"R", "R", 12}, &v), 0);
  }
  PctPlot third;
  PlotAxis h, v;
  EXPECT_EQ(setup_pct_plot_grid(&third, &page, 60, 132, {}, &h, {}, &v), -1);  // the page is full
  const std::vector<std::string> lines = flush_pct_page(&page);
  int titles = 0;
  for (const auto& l : lines) titles += l.find("Case Number") != std::string::npos;
  EXPECT_EQ(titles, 2);
  EXPECT_LE(lines.size(), 60u);
}

}  // namespace
