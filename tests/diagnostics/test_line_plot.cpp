// The line-printer plot engine: axis scaling against cases worked out by
// hand from the scaling rules, the value sequence, the grid's frame and
// labels, symbol placement and the page of stacked plots.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "module/diagnostics/line_plot.h"
#include "platform/shown_text.h"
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

// Scalings worked by hand from the rules, step by step.
struct WorkedCase {
  const char* what;
  double lo, hi;
  int32_t positions, per_interval, intervals;
  double increment;
  uint32_t flags;
  int32_t want_result;
  double want_lo, want_hi, want_increment;
  int32_t want_intervals, want_per_interval;
};

class WorkedScaling : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(WorkedScaling, EndsIncrementAndIntervals) {
  const WorkedCase& k = GetParam();
  PlotAxis a;
  a.lo = k.lo;
  a.hi = k.hi;
  a.positions = k.positions;
  a.per_interval = k.per_interval;
  a.intervals = k.intervals;
  a.increment = k.increment;
  a.flags = k.flags;
  EXPECT_EQ(compute_axis_ticks(&a), k.want_result);
  EXPECT_NEAR(a.lo, k.want_lo, 1e-9);
  EXPECT_NEAR(a.hi, k.want_hi, 1e-9);
  EXPECT_NEAR(a.increment, k.want_increment, 1e-9);
  EXPECT_EQ(a.intervals, k.want_intervals);
  EXPECT_EQ(a.per_interval, k.want_per_interval);
  EXPECT_EQ(a.positions, a.intervals * a.per_interval);
  EXPECT_NEAR(a.unit, (a.hi - a.lo) / a.positions, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkedScaling,
    ::testing::Values(
        // Forced increment 2 on data 0..100 and 20 positions (2 x 20 < the
        // span, so it stays forced). From q = 5: increment 2 x 15 = 30 on
        // 0..120, coverage 100/6/20; the search tries P = 4 (24 on
        // 0..120), 6 (36 on 0..108), 3 (18 on 0..108), all with the same
        // coverage, restarts from q = 5 at iteration 12, and the best (the
        // first, P = 5 before the restart) is taken back at iteration 15.
        WorkedCase{"forced_search_returns_to_best", 0, 100, 20, 0, 0, -2, 0, 0, 0, 120, 30, 4, 5},
        // The same with P = 4 given: q = 4, the search restarts at once
        // (candidate 4 again), then jumps to iteration 14 with the best.
        WorkedCase{"forced_with_given_p", 0, 100, 20, 4, 0, -2, 0, 0, 0, 120, 24, 5, 4},
        // Forced 1 on 0..13 with 10 positions: P = 5 gives 10 on 0..20;
        // 4 (8 on 0..16), 6 (24 on 0..24: worse) and 3 (6 on 0..18) do not
        // improve the coverage 0.65.
        WorkedCase{"forced_worse_candidate", 0, 13, 10, 0, 0, -1, 0, 0, 0, 20, 10, 2, 5},
        // Forced 1 on 0..13 with 4 positions: q = 2; candidates 1, 3, 0
        // (skipped, below the minimum), 4.
        WorkedCase{"forced_skips_below_minimum", 0, 13, 4, 0, 0, -1, 0, 0, 0, 12, 6, 2, 2},
        // T = 8 given on data 0..10 with 20 positions: 2 x 5 intervals are
        // spread to -2..14. Adaptive: that end a whole increment beyond the
        // data is refitted; after four refinements the mantissa 1.25 (between
        // e = 1.19 and u = 1.35) replaces 2, and 0..10 by 1.25 settles.
        WorkedCase{"given_t_spread", 0, 10, 20, 0, 8, 0, 0, 0, -2, 14, 2, 8, 2},
        WorkedCase{"given_t_adaptive", 0, 10, 20, 0, 8, 0, 0x1, 0, 0, 10, 1.25, 8, 2},
        // Forced 1 on 0..9 with 4 positions: P = 1 (increment 2, widened
        // to 3 on 0..8, coverage 0.84) is met at iteration 4 and beats the
        // later candidates 2, 3, 4 and the restart from q = 2; it is taken
        // back at iteration 16 and settles as 0..9 by 3 with G = T = 3.
        WorkedCase{"forced_best_taken_back", 0, 9, 4, 0, 0, -1, 0, 0, 0, 9, 3, 3, 1},
        // Increment 1 covers 0..7 on 6 positions, so it is a given one; T
        // swings between 6 and G = 7 and the scaling does not settle: an
        // even division of the ends into one interval. Adaptive: after
        // seven refinements T = G = 7 is kept and the axis settles.
        WorkedCase{"unsettled_even_division", 0, 7, 6, 0, 0, -1, 0, -1, 0, 7, 7, 1, 6},
        WorkedCase{"adaptive_settles_late", 0, 7, 6, 0, 0, -1, 0x1, 0, 0, 7, 1, 7, 1},
        // T = 9 given on 0.3..7 with 10 positions: spread to -1..8 by 1.
        // Adaptive: that end is refitted, the finer mantissa 7 (0.7) gives
        // G = 10 intervals for the 9 asked, nothing settles, and the axis
        // keeps the data ends: 0.3..7 in 9 intervals, result 1.
        WorkedCase{"given_t_nine", 0.3, 7, 10, 0, 9, 0, 0, 0, -1, 8, 1, 9, 1},
        WorkedCase{"given_t_nine_adaptive", 0.3, 7, 10, 0, 9, 0, 0x1, 1, 0.3, 7, 6.7 / 9, 9, 1}),
    [](const auto& info) { return std::string(info.param.what); });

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
  const std::string top_row = pct_grid_row(plot, top);
  EXPECT_NE(top_row.find('#'), std::string::npos) << all;
  const std::string axis_row = pct_grid_row(plot, plot.origin_row + 1);
  EXPECT_EQ(axis_row[static_cast<size_t>(plot.origin_col + plot.axis[1].first_tick)], '+') << all;
  // The value 0.5 of case 5 is on the row of the tick labelled 0.50, in the
  // column of the tick labelled 5.
  const int32_t row_of_half = plot.origin_row - (plot.axis[0].first_tick + 2 * plot.axis[0].label_step);
  const std::string half = pct_grid_row(plot, row_of_half);
  EXPECT_EQ(half.find('*'), static_cast<size_t>(plot.origin_col + plot.axis[1].first_tick + plot.axis[1].label_step))
      << all;
}

// A plot of the index-plot kind drawn into the layout's current cell.
int32_t draw(PctPageLayout* layout, int32_t lines, int32_t width, const std::string& title, PctPlot* plot) {
  PlotAxis h, v;
  h.lo = 1;
  h.hi = 25;
  h.increment = 5;
  h.per_interval = 5;
  h.flags = kAxisBox | kAxisIntegerIncrement;
  v.lo = -1;
  v.hi = 1;
  v.flags = kAxisBox;
  return setup_pct_plot_grid(plot, layout, lines, width, {"Case Number", "INDEX", 12}, &h, {title, "R", 12}, &v);
}

int count_lines_with(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const auto& l : lines) n += l.find(text) != std::string::npos;
  return n;
}

// Two cells stacked on a page of 60 lines (the index plots' layout): cells
// of 29 lines two apart; a third plot goes to the next page of the chain,
// and a flush prints both pages and starts over on blank pages.
TEST_F(CharacterGrid, ChainOfPagesHoldsEveryPlotUntilFlushed) {
  PctPageLayout layout;
  create_pct_plot(&layout, 60, 132, -1, {0.5, 0.5}, {1, 0}, "m");
  ASSERT_TRUE(layout.active);
  EXPECT_EQ(layout.mode, -1);
  EXPECT_EQ(layout.vertical.cell_size, 29);
  EXPECT_EQ(layout.vertical.cell_start, 0);
  EXPECT_EQ(layout.horizontal.cell_size, 132);
  flush_pct_plot(&layout);  // a page that received no plot prints nothing
  EXPECT_TRUE(layout.printed.empty());
  const char* titles[3] = {"First", "Second", "Third"};
  for (int i = 0; i < 3; ++i) {
    PctPlot plot;
    ASSERT_EQ(draw(&layout, 60, 132, titles[i], &plot), 0);
    plot_pct_point(&plot, 3, 0, '*');
    EXPECT_EQ(fill_pct_cycle(&layout), 0);
    if (i == 0) {
      EXPECT_EQ(layout.vertical.cell_start, 31);
    }
  }
  // Plots one and two filled the first page; the third is on the second.
  EXPECT_EQ(layout.buffers.size(), 2u);
  EXPECT_EQ(layout.current_buffer, 1u);
  flush_pct_plot(&layout);
  const std::vector<std::string>& lines = layout.printed;
  for (const char* t : titles) EXPECT_EQ(count_lines_with(lines, t), 1) << t;
  EXPECT_EQ(count_lines_with(lines, "Case Number"), 3);
  // Each page is printed from its first non-blank line to the page end:
  // the third plot stands on the second page where the first stood on the
  // first.
  size_t first = 0, third = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find("First") != std::string::npos) first = i;
    if (lines[i].find("Third") != std::string::npos) third = i;
  }
  EXPECT_EQ(lines.size() % 2, 0u);
  EXPECT_EQ(third - first, lines.size() / 2);
  // Flushed: blank pages, the first cell of the first buffer again.
  EXPECT_EQ(layout.current_buffer, 0u);
  EXPECT_EQ(layout.vertical.cell_start, 0);
  layout.printed.clear();
  flush_pct_plot(&layout);
  EXPECT_TRUE(layout.printed.empty());
}

// A buffer sized for three plots holds two pages of two cells: the fourth
// plot's page does not exist (-1). One page printed when full (mode 0).
TEST_F(CharacterGrid, FixedBufferAndSinglePageModes) {
  PctPageLayout fixed;
  create_pct_plot(&fixed, 60, 132, 3, {0.5, 0.5}, {1, 0}, "m");
  EXPECT_EQ(fixed.mode, 1);
  EXPECT_EQ(fixed.units, 2);
  const int32_t want[4] = {0, 0, 0, -1};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(fill_pct_cycle(&fixed), want[i]) << i;
  PctPageLayout single;
  create_pct_plot(&single, 60, 132, 0, {0.5, 0.5}, {1, 0}, "m");
  EXPECT_EQ(single.mode, 0);
  for (int i = 0; i < 2; ++i) {
    PctPlot plot;
    ASSERT_EQ(draw(&single, 60, 132, i == 0 ? "Upper" : "Lower", &plot), 0);
    EXPECT_EQ(fill_pct_cycle(&single), 0);
    EXPECT_EQ(count_lines_with(single.printed, "Lower"), i);  // printed once the page is full
  }
  EXPECT_EQ(count_lines_with(single.printed, "Upper"), 1);
}

// Fractions: below the smallest cell (9 rows of 60) they are raised; a 0
// ends a band of cells across the page.
TEST_F(CharacterGrid, FractionsAreRaisedAndZeroEndsABand) {
  PctPageLayout layout;
  create_pct_plot(&layout, 60, 132, -1, {0.1, 0.9}, {1}, "m");
  EXPECT_DOUBLE_EQ(layout.vertical.fractions[0], 0.15);
  EXPECT_DOUBLE_EQ(layout.vertical.fractions[1], 0.9);
  create_pct_plot(&layout, 60, 132, -1, {0.1}, {1}, "m");
  EXPECT_DOUBLE_EQ(layout.vertical.fractions[0], 1.0 / 6);
  // 0.3, 0, 0.3 across: the 0 ends the first band of rows after one cell
  // of 0.3; the next cell opens the second band.
  create_pct_plot(&layout, 60, 100, -1, {0.5, 0.5}, {0.3, 0, 0.3}, "m");
  EXPECT_EQ(layout.horizontal.cell_start, 0);
  EXPECT_EQ(layout.horizontal.cell_size, 27);  // 0.3 of 100 less 0.7 of the gap of 4
  EXPECT_EQ(layout.vertical.cell_start, 0);
  EXPECT_FALSE(advance_pct_cell(&layout));
  EXPECT_EQ(layout.horizontal.index, 2);
  EXPECT_EQ(layout.horizontal.cell_start, 0);
  EXPECT_EQ(layout.vertical.cell_start, 31);
}

// A page wider than the line (a cell of 1.5 lines of 64 columns) is printed
// in vertical strips of 64 columns: the right part of every line comes
// after the left parts.
TEST_F(CharacterGrid, PageWiderThanTheLineIsPrintedInStrips) {
  PctPageLayout layout;
  create_pct_plot(&layout, 30, 64, -1, {1}, {1.5}, "m");
  ASSERT_TRUE(layout.active);
  EXPECT_EQ(layout.horizontal.buffer_size, 96);
  EXPECT_EQ(layout.horizontal.cell_size, 96);
  PctPlot plot;
  ASSERT_EQ(draw(&layout, 30, 64, "Wide", &plot), 0);
  EXPECT_EQ(plot.cols, 96);
  // The box's right border is in the last column, beyond the line.
  const int32_t row = plot.origin_row - 2;
  ASSERT_EQ(pct_grid_row(plot, row).substr(95), "|");
  flush_pct_plot(&layout);
  const std::vector<std::string>& lines = layout.printed;
  for (const auto& l : lines) EXPECT_LE(l.size(), 65u) << l;
  // The left strip (with the vertical title) comes first; the right strip
  // shows the border in its column 95 - 64, after the indent.
  size_t title = lines.size(), border = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (title == lines.size() && lines[i].find("Wide") != std::string::npos) title = i;
    if (border == lines.size() && lines[i].size() == 33 && lines[i][32] == '|') border = i;
  }
  ASSERT_LT(title, lines.size());
  ASSERT_LT(border, lines.size());
  EXPECT_GT(border, title);
  EXPECT_EQ(lines[border].find_first_not_of(' '), lines[border].size() - 1) << lines[border];
}

// Texts are placed by character: a title with accented letters ends one
// column before the axis line, wide characters take two columns, and a
// title cut to the room never splits a character.
TEST_F(CharacterGrid, MultiByteTitlesArePlacedByCharacter) {
  // Columns as the host's listing counts them (the one shared count).
  auto columns = [](std::string_view s) { return static_cast<int32_t>(text_columns(s)); };
  EXPECT_EQ(columns("été"), 3);
  EXPECT_EQ(columns("残差a"), 5);
  auto columns_before = [&](const std::string& s, size_t bytes) {
    // Columns of the text before a byte position (CJK: two each).
    return columns(s.substr(0, bytes));
  };
  for (const std::string title : {"Résidu d'été", "残差 été"}) {
    PctPlot plot;
    ASSERT_EQ(draw(nullptr, 40, 80, title, &plot), 0);
    const int32_t axis_col = plot.origin_col - 1;
    bool found = false;
    for (int32_t r = 0; r < plot.rows; ++r) {
      const std::string row = pct_grid_row(plot, r);
      const size_t at = row.find(title);
      if (at == std::string::npos) continue;
      found = true;
      // Title, one blank, then the axis line in the axis column.
      const size_t after = at + title.size();
      EXPECT_EQ(row.substr(after, 2), " |") << row;
      EXPECT_EQ(columns_before(row, after + 1), axis_col) << row;
    }
    EXPECT_TRUE(found) << title;
    // The left margin makes room for the title's columns.
    EXPECT_GE(plot.origin_col, columns(title) + 2);
  }
  // A horizontal title longer than the axis is cut to whole characters.
  PctPlot plot;
  PlotAxis h, v;
  h.lo = 1;
  h.hi = 25;
  h.increment = 5;
  h.per_interval = 5;
  h.flags = kAxisBox | kAxisIntegerIncrement;
  v.lo = -1;
  v.hi = 1;
  v.flags = kAxisBox;
  std::string long_title;
  for (int i = 0; i < 40; ++i) long_title += "残";
  ASSERT_EQ(setup_pct_plot_grid(&plot, nullptr, 40, 64, {long_title, "", 12}, &h, {"R", "R", 12}, &v), 0);
  bool cut = false;
  for (int32_t r = 0; r < plot.rows; ++r) {
    const std::string row = pct_grid_row(plot, r);
    const size_t at = row.find("残");
    if (at == std::string::npos) continue;
    cut = true;
    std::string text = row.substr(at);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    EXPECT_EQ(text.size() % 3, 0u);                   // whole characters only
    EXPECT_LE(columns(text), plot.axis[1].length);  // within the axis
    EXPECT_GE(columns(text), plot.axis[1].length - 1);
    EXPECT_LE(columns_before(row, at) + columns(text), plot.cols);
  }
  EXPECT_TRUE(cut);
}

}  // namespace
