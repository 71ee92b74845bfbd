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
  kAxisAdaptive = 0x1,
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
// a negative N or P is a minimum, a negative increment a forced one: the
// increment chosen is a whole multiple of it).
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

// Scales the axis: 0 when the scaling settled, else 1 with the adaptive
// flag (the axis then spans the data ends) or -1; the fields are always
// usable. Under a forced increment the positions per interval are searched
// for the best coverage of the axis by the data.
int32_t compute_axis_ticks(PlotAxis* axis);
// start, start + step, ... up to end (covering: until end is reached);
// values within a relative 1e-8 of a whole number are snapped to it, and
// tiny values to 0. Appends to `values`.
void make_value_sequence(double start, double end, double step, bool covering, std::vector<double>* values);

// Axis titles of a plot: the title and a second text (the vertical axis
// writes the second text down its left margin, the horizontal axis before
// its title), and the width of the tick labels. Texts are UTF-8 and are
// placed by character, wide characters taking two columns.
struct PlotAxisLabels {
  std::string title;
  std::string second;
  int32_t width = 12;
};


struct PctPageLayout;

// A plot in a character grid of `rows` lines of `cols` cells, `stride`
// cells apart; in a page the grid is a cell of the page. A cell holds one
// character; a wide character also takes the cell after it.
struct PctPlot {
  char32_t* grid = nullptr;
  int32_t rows = 0;
  int32_t cols = 0;
  int32_t stride = 0;
  std::vector<char32_t> own;  // the grid when the plot is not in a page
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

// One direction of a page layout (vertical: rows, horizontal: columns).
struct PctDimension {
  bool multi = false;            // more than one cell in this direction
  std::vector<double> fractions; // cell sizes as fractions of the page; 0 ends a band
  int32_t page_size = 0;         // page lines or line width
  int32_t buffer_size = 0;       // page size, raised for a fraction above 1
  int32_t gap = 0;               // positions between cells
  int32_t index = 0;
  double cumulative = 0;
  int32_t cell_size = 0, cell_start = 0;
};

// A page layout: the page is divided into cells by the fractions, each plot
// is drawn into the next cell, and full pages are kept in a chain of page
// buffers (page mode -1), in one buffer of a fixed number of pages (1), or
// printed as soon as they are full (0). Pages wider than the line are
// printed in vertical strips.
struct PctPageLayout {
  bool active = false;
  bool holds_output = false;
  int32_t mode = 0;
  int32_t pages_per_buffer = 1;              // pages printed side by side, line by line
  int32_t units = 1;                          // page units of a fixed buffer (page mode 1)
  int32_t line_width = 0;                     // the printed line
  std::vector<std::vector<char32_t>> buffers; // the chain (one buffer otherwise)
  size_t current_buffer = 0;
  int32_t current_page = 0;                   // page within the current buffer
  PctDimension vertical, horizontal;
  std::vector<std::string> printed;           // lines printed, for the caller to pass on
};

// The entry of `PctPageLayout::printed` that stands for a page break: the
// caller asks the host for a new page there.
inline constexpr char kPctPageBreak[] = "\f";

// Creates a layout for pages of `page_lines` lines and `line_width`
// columns. Option letters: "%" fractions above 1 are percentages, "w" warn
// when fractions are adjusted, "m" raise fractions below the minimum cell
// (9 rows, 21 columns), "o" the option integer also carries the pages per
// buffer. The option integer: a plot count (page mode 1), negative for the
// chain (-1), 0 for one page printed when full.
void create_pct_plot(PctPageLayout* layout, int32_t page_lines, int32_t line_width, int32_t option,
                     const std::vector<double>& vertical, const std::vector<double>& horizontal,
                     const char* letters);
// The first cell of the first page.
void start_pct_page(PctPageLayout* layout);
// Moves to the next cell; true when the page is full.
bool advance_pct_cell(PctPageLayout* layout);
// Moves to the next cell and handles a full page: 0, or -1 when a fixed
// buffer has no page left.
int32_t fill_pct_cycle(PctPageLayout* layout);
// Prints the pages that hold output, blanks every buffer and starts again.
void flush_pct_plot(PctPageLayout* layout);
// Prints the `count` pages from `pages`: nothing when they are blank, else
// in strips of `width` columns, line by line of each page in turn, each
// line without trailing blanks indented by one; a page break follows each
// strip.
void print_pct_grid_line(PctPageLayout* layout, const char32_t* pages, int32_t count, int32_t lines,
                         int32_t page_width, int32_t width);

// Sets a plot up in the layout's current cell (or, without a layout, in its
// own grid of page_lines - 2 rows and line_width columns): scales both axes
// and draws the frame, ticks, tick labels and titles. -1 when an axis
// cannot be scaled or the cell is too small.
int32_t setup_pct_plot_grid(PctPlot* plot, PctPageLayout* layout, int32_t page_lines, int32_t line_width,
                            const PlotAxisLabels& hlabels, PlotAxis* haxis, const PlotAxisLabels& vlabels,
                            PlotAxis* vaxis);
// Puts a symbol at (x, y); a cell that already holds a character keeps it.
void plot_pct_point(PctPlot* plot, double x, double y, char symbol);
// The lines of a plot that is not in a page: leading and trailing blank
// lines are left out, trailing blanks cut, each line indented by one blank.
std::vector<std::string> pct_plot_lines(const PctPlot& plot);
// One grid row as UTF-8 text (blanks kept).
std::string pct_grid_row(const PctPlot& plot, int32_t row);
