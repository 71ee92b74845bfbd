// Line-printer plots: a grid of characters with a frame, tick marks, tick
// labels and axis titles, into which plotting symbols are placed, and pages
// that gather several such plots one above the other. The axis scaler
// chooses the axis ends, the number of tick intervals, the positions per
// interval and a nice increment (1, 2, 2.5 or 5 times a power of ten).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Scaling and lay-out bits of a PlotAxis.
enum : uint32_t {
  kAxisIntegerIncrement = 0x2,
  kAxisNoLowMargin = 0x4,
  kAxisNoHighMargin = 0x8,
  kAxisSpreadIntervals = 0x10,
  kAxisIncludeZero = 0x20,
  kAxisExtendedSearch = 0x40,
  kAxisTenPerInterval = 0x80,
  kAxisDefaultPerInterval = 0x100,
  kAxisFirstTickNearZero = 0x10000,
  kAxisWidenForLabels = 0x20000,
  kAxisOppositeSide = 0x40000,
  kAxisReversed = 0x100000,
  kAxisBox = 0x200000,
  kAxisSharedPage = 0x800000,
  kAxisFirstTickNear = 0x1000000,
  kAxisHasTitle = 0x4000000,
  kAxisHasSecondText = 0x8000000,
};

// One axis to scale. On entry lo and hi are the data ends; positions (N),
// per_interval (P), intervals (T) and increment are constraints (0: free;
// a negative N or P is a minimum, a negative increment a forced one).
struct PlotAxis {
  double lo = 0, hi = 0;
  int32_t positions = 0;
  int32_t per_interval = 0;
  int32_t intervals = 0;
  double increment = 0;
  uint32_t flags = 0;
  double unit = 0;
  const double* multipliers = nullptr;  // ascending, the last at least 10; default 1, 2, 2.5, 5, 10
  int32_t multiplier_count = 0;
};

// Scales the axis: 0 when the scaling settled, else -1 (the fields are
// still usable). A forced increment is honoured by the increment rule; the
// search of positions per interval that improves the data coverage under a
// forced increment is not made.
int32_t compute_axis_ticks(PlotAxis* axis);
// start, start + step, ... up to end (covering: until end is reached);
// values within a relative 1e-8 of a whole number are snapped to it, and
// tiny values to 0. Appends to `values`.
void make_value_sequence(double start, double end, double step, bool covering, std::vector<double>* values);

// Axis titles of a plot: the title and a second text (the vertical axis
// writes the second text down its left margin, the horizontal axis before
// its title), and the width of the tick labels.
struct PlotAxisLabels {
  std::string title;
  std::string second;
  int32_t width = 12;
};

// A plot in a character grid of `rows` lines of `stride` characters, which
// may be a cell of a page (grid points into the page).
struct PctPlot {
  char* grid = nullptr;
  int32_t rows = 0;
  int32_t stride = 0;
  std::vector<char> own;      // the grid when the plot is not in a page
  char frame[12];             // FORMCHAR: 1 vertical, 2 horizontal, 3/5 upper corners, 7 tick, 9/11 lower corners
  int32_t origin_row = 0, origin_col = 0;
  struct Axis {
    int32_t length = 0;       // positions along the axis
    int32_t reserved = 0;     // rows above (vertical) or columns left of (horizontal) the plot area
    int32_t total = 0;        // rows of the grid (vertical) or line width (horizontal)
    bool shown = false;
    double low = 0, unit = 1; // placement of values: low end and value per position
    int32_t first_tick = 0;   // positions before the first tick
    int32_t label_step = 1;   // positions between labels
    int32_t tick_step = 1;    // positions between tick marks
    std::vector<std::string> labels;
    int32_t extent = 0;       // widest label after common leading blanks are cut
  } axis[2];                  // 0 vertical, 1 horizontal
};

// A page of `lines` lines of `width` characters holding `cells` plots one
// above the other, separated by two blank lines.
struct PctPage {
  int32_t lines = 0, width = 0, cells = 1;
  int32_t cell_height = 0;
  int32_t next_cell = 0;
  bool holds_output = false;
  std::vector<char> buffer;
};

// A page for k plots stacked on a page of `lines` lines and `width` columns.
void create_pct_page(PctPage* page, int32_t lines, int32_t width, int32_t k);
// Sets a plot up in the page's next cell (or, without a page, in its own
// grid of page_lines - 2 rows and line_width columns): scales both axes and
// draws the frame, ticks, tick labels and titles. -1 when an axis cannot
// be scaled.
int32_t setup_pct_plot_grid(PctPlot* plot, PctPage* page, int32_t page_lines, int32_t line_width,
                            const PlotAxisLabels& hlabels, PlotAxis* haxis, const PlotAxisLabels& vlabels,
                            PlotAxis* vaxis);
// Puts a symbol at (x, y); a cell that already holds a character keeps it.
void plot_pct_point(PctPlot* plot, double x, double y, char symbol);
// The lines of a plot that is not in a page, or of a page (then emptied):
// leading blank lines are left out, trailing blanks cut, each line
// indented by one blank.
std::vector<std::string> pct_plot_lines(const PctPlot& plot);
std::vector<std::string> flush_pct_page(PctPage* page);
