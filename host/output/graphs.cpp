// Graph rendering of the host: the graph templates (data files in
// host/output/graphs/*.gtpl) and the SVG they draw from a graph block's
// dynamics and data objects: axes with nice ticks, titles, legends,
// reference lines, panels of cells, markers, needles, intervals and insets.
// Every coordinate written is finite: values that are missing or not finite
// are left out, and degenerate ranges (one point, all values equal) are
// widened. PNG files are made from the SVG by the renderer vrelpng, a
// child process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <optional>
#include <sstream>
#include <thread>

#include "host/files.h"
#include "host/options/options.h"
#include "host/output/output.h"
#include "host/output/text_widths.h"
#include "host/text.h"

namespace host::output {
namespace {

// ---- templates -------------------------------------------------------------
// A template is a list of directives, one a line:
//   graph PATH            starts a template (several paths may share one)
//   size W H              picture size in pixels
//   title TEXT            title lines (repeatable)
//   panel                 cells laid out by _NROWS/_NCOLS, drawn while _MAKEPLOT# is set
//   panel all             the same, every cell up to _NPLOTS drawn
//   cell xy|forest        the kind of every cell
//   xlabel / ylabel TEXT  axis labels ("A || B": the first non-empty)
//   xrange / yrange LO HI fixed ends (texts; empty or missing: automatic)
//   xlog BASE             log axis (forest cells)
//   xoffset LO HI         forest cells: the room between each end of the value
//                         axis and the frame, as a fraction of the frame (texts;
//                         empty or missing: a twentieth)
//   orient TEXT           forest cells: HORIZONTAL (intervals across, the
//                         default), VERTICAL or VERTICALBLOCK (intervals upright)
//   legendat TEXT         forest cells: RIGHT or BOTTOM (the default)
//   layer KIND key=value… series, scatter, needle, refline, diagonal, interval, overlay,
//                         band, errbar, smooth; data=N draws from the N-th data
//                         object, group=COLUMN splits a layer into one colour per
//                         group, xtext=COLUMN names the x positions on the axis,
//                         scale=V height=H draw needles at H * y / V (without
//                         scale=, scalecols=A,B: the largest size of a value
//                         of those columns); level=TEXT appends the number
//                         that ends TEXT to the x, y and scalecols names (a
//                         panel cell's level); a series
//                         with nomarkers is a line alone; split=COLUMN draws one
//                         line per value of the column; cluster=W sets the
//                         groups side by side within W around each x;
//                         tiles x= y= z= colours a grid by z (w= h= columns
//                         size each tile); box x= y= [width=] draws
//                         the quartiles of y at each x. An x column of texts
//                         places its values at 1, 2, ... and names them.
//                         qq y= plots the sorted values of y against normal
//                         quantiles, with the line of their mean and standard
//                         deviation; histogram y= draws bars of the values'
//                         counts; spread y= plots the sorted values (less their
//                         mean with centre=1) against the proportion below them.
//                         cell=N draws the layer in cell N alone; unless=NAME
//                         leaves it out while the dynamic is on; sorted draws a
//                         series or band along x rather than in row order;
//                         spaced (series, overlay) draws an unlabelled point's
//                         marker only where it stands apart from the last one
//                         drawn, so that a curve of many points reads as a line.
//                         smooth x= y= [freq= weight= trials= span= clm=
//                         alpha= label=] draws a smoothed curve of y over x
//                         (see smooth_curve; a row of trials= n, whose y is
//                         a proportion, counts as n observations) and, when
//                         clm is on, its confidence band at level 1 - alpha,
//                         named label in the legend.
//   grid R C              a fixed layout of R x C cells
//   textcell N            cell N holds only the insets, as a text box
//   inset TEXT            a line in the plot area's lower right corner (more
//                         insets stack upwards)
//   footnote TEXT         a line under the x-axis label, broken at blanks into
//                         lines that fit the cell (the plot area gives way)
//   legend TEXT           legend title
// A forest cell draws one interval layer: label= est= lower= upper= columns,
// cluster= a column whose texts set rows of the same label side by side
// within width= of a row (a legend names them), line1= line2= the two label
// lines of an upright block axis (equal neighbouring first lines share one
// text) with line2label= its heading; ticktype=INBETWEEN with the rows'
// grid on (xgrid= upright, ygrid= across) parts the rows by lines; stats= a
// column of texts shown beside each row at the right (across only); ylabel
// is the axis of the rows.
// In texts, {name} is a dynamic ({name:f.4} a number under a format) and '#'
// in a dynamic name the cell number.
struct Layer {
  std::string kind;
  std::map<std::string, std::string> args;
};
struct GraphTemplate {
  std::vector<std::string> paths;
  double width = 640, height = 480;
  std::vector<std::string> titles;
  bool panel = false;
  bool panel_all = false;
  int grid_rows = 0, grid_cols = 0;  // a fixed layout of cells
  int text_cell = 0;                 // a cell of insets alone
  std::string cell_kind = "xy";
  std::string xlabel, ylabel, xlo, xhi, ylo, yhi, xlog, legend;
  std::string xoffset_lo, xoffset_hi;  // forest cells: room at the value axis's ends
  std::string orient, legend_at;  // forest cells: orientation and legend location
  std::vector<Layer> layers;
  std::vector<std::string> insets;
  std::vector<std::string> footnotes;
};

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Splits "key=value key2="quoted value"" into pairs.
std::map<std::string, std::string> parse_args(const std::string& s, std::string* first) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  bool have_first = false;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    if (i >= s.size()) break;
    size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '=') ++i;
    std::string key = s.substr(start, i - start);
    std::string value;
    if (i < s.size() && s[i] == '=') {
      ++i;
      if (i < s.size() && s[i] == '"') {
        size_t close = s.find('"', i + 1);
        value = s.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        i = close == std::string::npos ? s.size() : close + 1;
      } else {
        size_t st = i;
        while (i < s.size() && s[i] != ' ') ++i;
        value = s.substr(st, i - st);
      }
    } else if (!have_first) {
      *first = key;
      have_first = true;
      continue;
    } else {
      value = "1";
    }
    out[key] = value;
  }
  return out;
}

std::vector<GraphTemplate> parse_graph_templates(const std::string& text) {
  std::vector<GraphTemplate> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#') continue;
    size_t sp = line.find(' ');
    std::string word = line.substr(0, sp), rest = sp == std::string::npos ? "" : trim(line.substr(sp + 1));
    if (word == "graph") {
      out.emplace_back();
      std::istringstream ps(rest);
      std::string p;
      while (ps >> p) out.back().paths.push_back(p);
      continue;
    }
    if (out.empty()) continue;
    GraphTemplate& t = out.back();
    if (word == "size") {
      std::istringstream ss(rest);
      ss >> t.width >> t.height;
    } else if (word == "title") {
      t.titles.push_back(rest);
    } else if (word == "panel") {
      t.panel = true;
      t.panel_all = rest == "all";
    } else if (word == "grid") {
      std::istringstream ss(rest);
      ss >> t.grid_rows >> t.grid_cols;
    } else if (word == "textcell") {
      t.text_cell = std::atoi(rest.c_str());
    } else if (word == "cell") {
      t.cell_kind = rest;
    } else if (word == "xlabel") {
      t.xlabel = rest;
    } else if (word == "ylabel") {
      t.ylabel = rest;
    } else if (word == "xrange" || word == "yrange") {
      std::istringstream ss(rest);
      std::string lo, hi;
      ss >> lo >> hi;
      (word == "xrange" ? t.xlo : t.ylo) = lo;
      (word == "xrange" ? t.xhi : t.yhi) = hi;
    } else if (word == "xoffset") {
      std::istringstream ss(rest);
      ss >> t.xoffset_lo >> t.xoffset_hi;
    } else if (word == "xlog") {
      t.xlog = rest;
    } else if (word == "legend") {
      t.legend = rest;
    } else if (word == "orient") {
      t.orient = rest;
    } else if (word == "legendat") {
      t.legend_at = rest;
    } else if (word == "inset") {
      t.insets.push_back(rest);
    } else if (word == "footnote") {
      t.footnotes.push_back(rest);
    } else if (word == "layer") {
      Layer l;
      l.args = parse_args(rest, &l.kind);
      t.layers.push_back(std::move(l));
    }
  }
  return out;
}

const std::vector<GraphTemplate>& graph_templates() {
  static std::once_flag once;
  static std::vector<GraphTemplate> all;
  std::call_once(once, [] {
    for (const std::string& text : read_data_files("host/output/graphs", ".gtpl"))
      for (auto& t : parse_graph_templates(text)) all.push_back(std::move(t));
  });
  return all;
}

const GraphTemplate* find_graph_template(const std::string& path) {
  for (const auto& t : graph_templates())
    for (const auto& p : t.paths)
      if (p == path) return &t;
  return nullptr;
}

// ---- text --------------------------------------------------------------------

// A text of the graph: spelled out as on the listing (valid UTF-8, no
// character that starts a line of the page), markup characters escaped.
std::string xml_escape(const std::string& s) {
  std::string o;
  for (const char c : host::text::spelled_out(s)) {
    switch (c) {
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '&': o += "&amp;"; break;
      case '"': o += "&quot;"; break;
      default: o += c;
    }
  }
  return o;
}

// Number text for coordinates: finite by construction, two decimals.
std::string px(double v) {
  if (!std::isfinite(v)) v = 0;
  // Points far outside the picture are kept far outside, not at 300 digits.
  v = std::clamp(v, -1e6, 1e6);
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}
// Exact text of a plotted value (read back by tests).
std::string exact(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}
std::string tick_text(double v, double step) {
  char b[40];
  if (std::fabs(v) < step * 1e-9) v = 0;
  const int dec = step >= 1 ? 0 : std::min(10, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  if (std::fabs(v) >= 1e6 || (v != 0 && std::fabs(v) < 1e-4)) std::snprintf(b, sizeof b, "%.3g", v);
  else std::snprintf(b, sizeof b, "%.*f", dec, v);
  return b;
}

// Text of a tick of a log axis: the shortest text that gives its value
// (0.125 on a base-2 axis, not 0.1), at most four significant digits (the
// powers of e).
// Powers of ten read as 10, 100, 1000 rather than in exponent form, up to a
// million.
std::string log_tick_text(double v) {
  char b[40];
  int digits = 1;
  for (; digits <= 4; ++digits) {
    std::snprintf(b, sizeof b, "%.*g", digits, v);
    if (std::fabs(std::strtod(b, nullptr) - v) <= 1e-9 * std::fabs(v)) break;
  }
  const double a = std::fabs(v);
  if (std::strchr(b, 'e') != nullptr && a >= 1e-4 && a < 1e6) {
    const int magnitude = static_cast<int>(std::floor(std::log10(a)));
    std::snprintf(b, sizeof b, "%.*f", std::max(0, std::min(digits, 4) - 1 - magnitude), v);
  }
  return b;
}

struct Expander {
  const Block& g;
  std::map<std::string, Value> all;  // cell dynamics, then the graph's (which win)
  explicit Expander(const Block& graph) : g(graph) {
    all = graph.cell_dynamics;
    for (const auto& [k, v] : graph.dynamics) all[k] = v;
  }
  // Expands a text for a cell: '#' inside braces becomes the cell number;
  // "A || B" gives the first non-empty alternative.
  std::string text(const std::string& in, int cell) const {
    // "a;b": the alternative of the cell.
    std::string t = in;
    if (in.find(';') != std::string::npos) {
      std::vector<std::string> parts;
      std::stringstream ss(in);
      std::string part;
      while (std::getline(ss, part, ';')) parts.push_back(part);
      t = parts[static_cast<size_t>(std::clamp(cell, 1, static_cast<int>(parts.size())) - 1)];
    }
    std::string s;
    int depth = 0;
    for (char ch : t) {
      if (ch == '{') ++depth;
      if (ch == '}') --depth;
      s += (ch == '#' && depth > 0) ? std::to_string(cell) : std::string(1, ch);
    }
    size_t start = 0;
    for (;;) {
      size_t bar = s.find("||", start);
      std::string alt = trim(expand(trim(s.substr(start, bar == std::string::npos ? std::string::npos : bar - start)), all));
      if (!alt.empty() || bar == std::string::npos) return alt;
      start = bar + 2;
    }
  }
  std::optional<double> number(const std::string& t, int cell) const {
    std::string s = text(t, cell);
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || !std::isfinite(v)) return std::nullopt;
    return v;
  }
  bool has(const std::string& name, int cell) const {
    std::string n = name;
    for (auto& ch : n)
      if (ch == '#') ch = static_cast<char>('0' + cell);
    return all.count(n) != 0;
  }
  bool on(const std::string& name, int cell) const {
    std::string n = name;
    for (auto& ch : n)
      if (ch == '#') ch = static_cast<char>('0' + cell);
    auto it = all.find(n);
    if (it == all.end()) return false;
    auto v = it->second.as_number();
    return v ? std::isfinite(*v) && *v != 0 : !it->second.as_text().empty();
  }
};

// ---- data --------------------------------------------------------------------

int column_index(const Block& d, const std::string& name) {
  for (size_t j = 0; j < d.columns.size(); ++j) {
    std::string a = d.columns[j].name, b = name;
    std::transform(a.begin(), a.end(), a.begin(), ::toupper);
    std::transform(b.begin(), b.end(), b.begin(), ::toupper);
    if (a == b) return static_cast<int>(j);
  }
  return -1;
}
double cell_number(const Block& d, size_t r, int j) {
  if (j < 0 || r >= d.rows.size() || static_cast<size_t>(j) >= d.rows[r].size()) return NAN;
  auto v = d.rows[r][static_cast<size_t>(j)].as_number();
  return v && std::isfinite(*v) ? *v : NAN;
}
std::string cell_text(const Block& d, size_t r, int j) {
  if (j < 0 || r >= d.rows.size() || static_cast<size_t>(j) >= d.rows[r].size()) return "";
  return trim(d.rows[r][static_cast<size_t>(j)].as_text());
}

// A point's label: a text, or a number in at most four places (missing
// numbers give none).
std::string label_text(const Block& d, size_t r, int j) {
  if (j < 0 || r >= d.rows.size() || static_cast<size_t>(j) >= d.rows[r].size()) return "";
  const Value& v = d.rows[r][static_cast<size_t>(j)];
  if (v.kind == Value::kText) return trim(v.text);
  const auto n = v.as_number();
  if (!n || !std::isfinite(*n)) return "";
  char b[32];
  if (*n == std::floor(*n) && std::fabs(*n) < 1e6) std::snprintf(b, sizeof b, "%.0f", *n);
  else if (std::fabs(*n) < 1) std::snprintf(b, sizeof b, "%.2f", *n);
  else std::snprintf(b, sizeof b, "%.3g", *n);
  return b;
}

// ---- axes --------------------------------------------------------------------

struct Axis {
  double lo = 0, hi = 1;
  bool log = false;
  double base = 10;
  std::vector<double> ticks;
  double step = 0.2;
  double map(double v, double a, double b) const {  // value -> pixel between a and b
    double t = log ? (std::log(v) - std::log(lo)) / (std::log(hi) - std::log(lo)) : (v - lo) / (hi - lo);
    return a + t * (b - a);
  }
};

double nice_step(double span, int target) {
  double raw = span / std::max(1, target);
  double mag = std::pow(10.0, std::floor(std::log10(raw)));
  double f = raw / mag;
  double nice = f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10;
  return nice * mag;
}

// Axis from the data range and fixed ends; degenerate ranges are widened.
Axis make_axis(double lo, double hi, std::optional<double> fixed_lo, std::optional<double> fixed_hi, bool log,
               double base) {
  Axis a;
  a.log = log;
  a.base = base;
  if (fixed_lo) lo = *fixed_lo;
  if (fixed_hi) hi = *fixed_hi;
  if (log) {
    if (!(lo > 0) || !std::isfinite(lo)) lo = hi > 0 && std::isfinite(hi) ? hi / base : 1 / base;
    if (!(hi > 0) || !std::isfinite(hi)) hi = lo * base;
    if (hi <= lo * (1 + 1e-9)) lo /= base, hi *= base;
    double elo = std::floor(std::log(lo) / std::log(base) + 1e-9), ehi = std::ceil(std::log(hi) / std::log(base) - 1e-9);
    if (!fixed_lo) lo = std::pow(base, elo);
    if (!fixed_hi) hi = std::pow(base, ehi);
    a.lo = lo;
    a.hi = hi;
    // Powers of the base; over a short range (at most two powers) the
    // ticks are 1, 2 and 5 times the powers of ten inside the range.
    if (ehi - elo <= 2) {
      for (double e = std::floor(std::log10(lo)) - 1; e <= std::ceil(std::log10(hi)); ++e)
        for (double f : {1.0, 2.0, 5.0}) {
          const double v = f * std::pow(10.0, e);
          if (v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9)) a.ticks.push_back(v);
        }
    } else {
      int guard = 0;
      for (double e = elo; e <= ehi && guard < 60; ++e, ++guard) {
        const double v = std::pow(base, e);
        if (v >= lo * (1 - 1e-9) && v <= hi * (1 + 1e-9)) a.ticks.push_back(v);
      }
    }
    a.step = 1;
    return a;
  }
  if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0, hi = 1;
  if (hi < lo) std::swap(lo, hi);
  if (hi - lo <= 1e-12 * std::max(1.0, std::fabs(lo))) {
    double w = lo == 0 ? 1 : std::fabs(lo) * 0.5;
    if (!fixed_lo) lo -= w;
    if (!fixed_hi) hi += w;
    if (hi <= lo) hi = lo + 1;
  }
  // A margin of 4% keeps the outermost marks off the frame.
  const double margin = 0.04 * (hi - lo);
  if (!fixed_lo) lo -= margin;
  if (!fixed_hi) hi += margin;
  double step = nice_step(hi - lo, 5);
  if (!fixed_lo) lo = std::floor(lo / step + 1e-9) * step;
  if (!fixed_hi) hi = std::ceil(hi / step - 1e-9) * step;
  a.lo = lo;
  a.hi = hi;
  a.step = step;
  double first = std::ceil(lo / step - 1e-9) * step;
  for (int k = 0; k < 40; ++k) {
    double v = first + k * step;
    if (v > hi + step * 1e-9) break;
    a.ticks.push_back(v);
  }
  return a;
}

const char* kColours[] = {"#2a5599", "#c0392b", "#27864a", "#8e44ad", "#d35400", "#16808a", "#7f6a00", "#444444"};

struct Rect {
  double x, y, w, h;
};

// Ids of the elements a graph refers to (clip paths). An HTML page holds many
// graphs, so each graph's ids carry a prefix of its own: a reference resolves
// to the first element of that id in the whole document.
struct GraphIds {
  std::string prefix;
  int count = 0;
  std::string next(const std::string& kind) { return prefix + kind + std::to_string(++count); }
};

// ---- cells -------------------------------------------------------------------

struct PlanBand {
  std::vector<double> x, lo, hi;
  int series = 0;
};

struct CellPlan {
  // Collected marks in data units, drawn once the axes are known.
  struct Point {
    double x, y;
    int series;
    std::string label;
    bool spaced = false;  // the marker is drawn only where it stands apart
  };
  std::vector<Point> points;        // markers
  std::vector<std::vector<std::pair<double, double>>> lines;  // polylines
  std::vector<int> line_series;
  std::vector<Point> needles;
  struct Interval {
    std::string label;
    double est, lo, hi;
  };
  std::vector<double> hlines, vlines;
  bool diagonal = false;
  std::vector<std::string> series_names;
  std::vector<PlanBand> bands;
  std::vector<Interval> errbars;   // label holds the series number
  std::map<double, std::string> xnames;  // x positions named on the axis
  std::map<std::string, double> categories;  // x texts and their positions
  struct Tile {
    double x, y, w, h, z;
  };
  std::vector<Tile> tiles;
  struct Box {
    double x, lo, q1, median, q3, hi;
    double width = 0.4;  // of one category
  };
  std::vector<Box> boxes;
  struct Bar {
    double x0, x1, count;
  };
  std::vector<Bar> bars;
  // Smoothed curves: the points of the curve, the effective number of
  // observations behind each and, with confidence limits, their band.
  struct Smooth {
    std::vector<double> x, y, n, lo, hi;
    int series = 1;
    bool limits = false;
  };
  std::vector<Smooth> smooths;
  std::vector<std::pair<std::string, int>> band_names;  // legend entries of bands: text, colour
};

// Standard normal quantile (the calibration band's z, plotting positions of
// the normal Q-Q layer): a rational approximation (relative error below
// 1.2e-9) refined by one Halley step on the normal distribution function
// (computed with erfc, accurate in the tail), which makes it exact to double
// precision. The upper half is the lower one's mirror: 1 - p is exact there.
double normal_quantile(double p) {
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02,
                             1.383577518672690e+02, -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                             6.680131188771972e+01, -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                             -2.549732539343734e+00, 4.374664141464968e+00, 2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00, 3.754408661907416e+00};
  if (!(p > 0 && p < 1)) return NAN;
  if (p > 0.5) return -normal_quantile(1 - p);
  double x;
  if (p < 0.02425) {
    const double q = std::sqrt(-2 * std::log(p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
  } else {
    const double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
        (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  }
  // Halley's step on Phi(x) - p = 0: u = (Phi(x) - p) / phi(x).
  const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
  const double u = e * std::sqrt(2 * std::numbers::pi) * std::exp(x * x / 2);
  return x - u / (1 + x * u / 2);
}

// Quantile of sorted values (linear between order statistics).
double quantile_of(const std::vector<double>& v, double q) {
  const double at = q * static_cast<double>(v.size() - 1);
  const auto i = static_cast<size_t>(std::floor(at));
  return i + 1 < v.size() ? v[i] + (at - static_cast<double>(i)) * (v[i + 1] - v[i]) : v.back();
}

// Colour of a value on a blue-to-red ramp.
std::string ramp(double t) {
  t = std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.5;
  char b[16];
  std::snprintf(b, sizeof b, "#%02x%02x%02x", static_cast<int>(40 + 200 * t), static_cast<int>(90 + 80 * (1 - std::fabs(2 * t - 1))),
                static_cast<int>(220 - 180 * t));
  return b;
}

// A text of the picture; a text shortened to its room keeps the whole as
// its title (shown when the pointer rests on it).
std::string text_element(const std::string& whole, const std::string& shown, const std::string& attributes) {
  std::string e = "<text " + attributes + ">" + xml_escape(shown);
  if (shown != whole) e += "<title>" + xml_escape(whole) + "</title>";
  return e + "</text>\n";
}

// A legend: entries of a sample (a line, a marker, a patch) with its name
// at 11 pixels name_at to the right of the entry's start, and a bold title.
// Each entry takes its sample, its name and a gap before the next one's
// sample; names and title wider than the room are shortened. Below the
// data area the entries run in lines as wide as the room, the title opening
// the first.
struct Legend {
  std::string title;
  std::vector<std::string> whole, names;  // the names given and as shown
  std::vector<double> widths;             // of each entry, with the gap after it
  double name_at = 0;
  double title_width = 0;                 // of the title and the gap after it
  std::vector<std::vector<size_t>> lines;
};
constexpr double kLegendSize = 11, kLegendGap = 12;

Legend lay_out_legend(const std::vector<std::string>& names, const std::string& title, double name_at, double room) {
  Legend l;
  l.title = shortened(title, room - kLegendGap, kLegendSize, Face::bold);
  l.title_width = l.title.empty() ? 0 : text_width(l.title, kLegendSize, Face::bold) + 14;
  l.name_at = name_at;
  l.whole = names;
  for (const std::string& name : names) {
    l.names.push_back(shortened(name, room - name_at - kLegendGap, kLegendSize));
    l.widths.push_back(name_at + text_width(l.names.back(), kLegendSize) + kLegendGap);
  }
  if (names.empty()) return l;
  double used = l.title_width;
  l.lines.emplace_back();
  for (size_t k = 0; k < names.size(); ++k) {
    if (used > 0 && used + l.widths[k] - kLegendGap > room) {
      l.lines.emplace_back();
      used = 0;
    }
    l.lines.back().push_back(k);
    used += l.widths[k];
  }
  return l;
}

std::string legend_title_text(const Legend& l, double x, double y) {
  return l.title.empty() ? std::string()
                         : "<text class=\"legendtitle\" x=\"" + px(x) + "\" y=\"" + px(y) +
                               "\" font-size=\"11\" font-weight=\"bold\">" + xml_escape(l.title) + "</text>\n";
}

std::string legend_name_text(const Legend& l, size_t k, double x, double y) {
  return text_element(l.whole[k], l.names[k], "class=\"legend\" x=\"" + px(x + l.name_at) + "\" y=\"" + px(y) + "\" font-size=\"11\"");
}

// The legend's lines from (x0, y) down; `draw_sample` draws entry k's
// sample at (x, y), y the names' baseline.
template <class DrawSample>
void draw_legend_lines(std::string& out, const Legend& l, double x0, double y, DrawSample draw_sample) {
  for (size_t line = 0; line < l.lines.size(); ++line, y += 18) {
    double x = x0;
    if (line == 0) {
      out += legend_title_text(l, x, y);
      x += l.title_width;
    }
    for (size_t k : l.lines[line]) {
      draw_sample(k, x, y);
      out += legend_name_text(l, k, x, y);
      x += l.widths[k];
    }
  }
}

void add_range(double v, double* lo, double* hi) {
  if (!std::isfinite(v)) return;
  *lo = std::min(*lo, v);
  *hi = std::max(*hi, v);
}

// A forest cell: the rows of one interval layer as odds ratios with their
// intervals against the reference lines, across (rows down the left side)
// or upright (rows along the bottom, optionally with a two-line block axis);
// clustered rows share the row of their label, side by side, in the colour
// of their cluster, with a legend naming the clusters.
std::string draw_forest_cell(const GraphTemplate& t, const Block& g, const Expander& ex, int cell, Rect r, GraphIds* ids) {
  std::string out;
  const Block* d = g.data.empty() ? nullptr : &g.data.front();
  const Layer* layer = nullptr;
  std::vector<double> reflines;
  for (const Layer& l : t.layers) {
    if (l.kind == "interval" && !layer) layer = &l;
    if (l.kind == "refline")
      if (auto v = ex.number(l.args.count("x") ? l.args.at("x") : "", cell)) reflines.push_back(*v);
  }
  auto arg = [&](const char* k) {
    if (!layer) return std::string();
    auto it = layer->args.find(k);
    return it == layer->args.end() ? std::string() : ex.text(it->second, cell);
  };
  auto column = [&](const char* k) {
    const std::string name = arg(k);
    return d && !name.empty() ? column_index(*d, name) : -1;
  };
  struct Row {
    std::string label, line1, line2, stats;
    double est, lo, hi;
    size_t category;
    int series;
  };
  std::vector<Row> rows;
  const int lj = column("label"), ej = column("est"), loj = column("lower"), hij = column("upper"), cj = column("cluster"),
            l1j = column("line1"), l2j = column("line2"), sj = column("stats");
  const bool clustered = cj >= 0;
  std::vector<std::string> series_names, category_names;
  std::map<std::string, int> series_of;
  std::map<std::string, size_t> category_of;
  std::vector<size_t> category_first;  // the first row of each category
  for (size_t i = 0; d && i < d->rows.size(); ++i) {
    Row row{cell_text(*d, i, lj),     cell_text(*d, i, l1j),   cell_text(*d, i, l2j),   cell_text(*d, i, sj),
            cell_number(*d, i, ej), cell_number(*d, i, loj), cell_number(*d, i, hij), 0, 0};
    if (clustered) {
      const std::string c = cell_text(*d, i, cj);
      auto s = series_of.emplace(c, static_cast<int>(series_names.size()));
      if (s.second) series_names.push_back(c);
      row.series = s.first->second;
      auto k = category_of.emplace(row.label, category_first.size());
      if (k.second) category_first.push_back(rows.size());
      row.category = k.first->second;
    } else {
      row.category = category_first.size();
      category_first.push_back(rows.size());
    }
    rows.push_back(std::move(row));
  }
  const size_t C = std::max<size_t>(1, category_first.size());
  const int K = std::max(1, static_cast<int>(series_names.size()));
  const double width = std::clamp(ex.number(layer && layer->args.count("width") ? layer->args.at("width") : "", cell).value_or(0.8), 0.05, 1.0);
  auto offset = [&](int k) { return K > 1 ? (k - (K - 1) / 2.0) * width / K : 0.0; };

  // The odds-ratio axis: from the given ends (else the data's), and a
  // reference value inside the range a labelled tick. Between each end and
  // the frame lies the axis offset, so that the outermost limit does not end
  // on the frame: the template's (0 where the plot turns it off), else a
  // twentieth of the frame.
  const bool log = !t.xlog.empty() && !ex.text(t.xlog, cell).empty();
  double base = 10;
  if (log) {
    const std::string b = ex.text(t.xlog, cell);
    base = b == "E" ? std::exp(1.0) : b == "2" ? 2 : 10;
  }
  double vlo = INFINITY, vhi = -INFINITY;
  for (const Row& row : rows)
    for (double v : {row.est, row.lo, row.hi})
      if (!log || v > 0) add_range(v, &vlo, &vhi);
  for (double v : reflines)
    if (!log || v > 0) add_range(v, &vlo, &vhi);
  const std::optional<double> fixed_lo = ex.number(t.xlo, cell), fixed_hi = ex.number(t.xhi, cell);
  Axis va = make_axis(vlo, vhi, fixed_lo, fixed_hi, log, base);
  auto axis_offset = [&](const std::string& given) {
    return std::clamp(ex.number(given, cell).value_or(0.05), 0.0, 0.25);
  };
  const double offset_lo = axis_offset(t.xoffset_lo), offset_hi = axis_offset(t.xoffset_hi);
  // Odds ratios are not negative: an automatic linear axis stops at 0.
  if (!log && !fixed_lo && vlo >= 0 && va.lo < 0) {
    va.lo = 0;
    va.ticks.erase(std::remove_if(va.ticks.begin(), va.ticks.end(), [](double v) { return v < 0; }), va.ticks.end());
  }
  // A reference value is a tick; ticks too close to it to be read apart
  // (within a twentieth of the axis) give way.
  for (double v : reflines) {
    if (!(v >= va.lo && v <= va.hi) || (log && !(v > 0))) continue;
    const double at = va.map(v, 0, 1);
    va.ticks.erase(std::remove_if(va.ticks.begin(), va.ticks.end(),
                                  [&](double tick) { return tick != v && std::fabs(va.map(tick, 0, 1) - at) < 0.05; }),
                   va.ticks.end());
    bool near = false;
    for (double tick : va.ticks) near = near || std::fabs(tick - v) <= 1e-9 * std::max(1.0, std::fabs(v));
    if (!near) va.ticks.push_back(v);
  }
  std::sort(va.ticks.begin(), va.ticks.end());
  auto tick_label = [&](double v) { return log ? log_tick_text(v) : tick_text(v, va.step); };

  std::string orient = ex.text(t.orient, cell);
  std::transform(orient.begin(), orient.end(), orient.begin(), ::toupper);
  const bool upright = orient.rfind("VERTICAL", 0) == 0;
  const bool block = upright && orient == "VERTICALBLOCK" && l1j >= 0;
  const bool two_lines = block && l2j >= 0;
  const std::string value_label = ex.text(t.xlabel, cell), effect_label = ex.text(t.ylabel, cell);
  const std::string heading = two_lines ? arg("line2label") : std::string();

  // The legend of the clusters: at the right of the plot area, one entry a
  // line under its title, or below the axes with the title on the line of
  // the first entries.
  std::string at = ex.text(t.legend_at, cell);
  std::transform(at.begin(), at.end(), at.begin(), ::toupper);
  const bool legend = clustered && !series_names.empty();
  const bool legend_right = legend && at == "RIGHT";
  const std::string legend_title = legend ? ex.text(t.legend, cell) : std::string();
  // An entry is a marker on a line 16 pixels long and its name.
  constexpr double kNameAt = 22;
  double right_width = 0;
  Legend key;
  if (legend_right) {
    right_width = text_width(legend_title, kLegendSize, Face::bold);
    for (const auto& s : series_names) right_width = std::max(right_width, kNameAt + text_width(s, kLegendSize));
    right_width = std::min(right_width + 16, r.w * 0.35);
    key = lay_out_legend(series_names, legend_title, kNameAt, right_width - 16 + kLegendGap);
  } else if (legend) {
    key = lay_out_legend(series_names, legend_title, kNameAt, r.w - 24);
  }
  const double legend_height = legend_right ? 0 : 18.0 * static_cast<double>(key.lines.size());

  // Category texts (11 pixels) and the room they take; across, each row's
  // statistics text stands at the right of the plot area, before the legend.
  double widest = 0, widest_stats = 0;
  for (const Row& row : rows) {
    widest = std::max(widest, text_width(block ? (two_lines ? row.line2 : row.line1) : row.label, 11));
    widest_stats = std::max(widest_stats, text_width(row.stats, 11));
  }
  const double stats_width = upright || widest_stats == 0 ? 0 : std::min(widest_stats + 16, r.w * 0.35);
  Rect a{};
  bool slanted = false;
  double below = 0;      // height of the texts under an upright plot's axis
  double fit = widest;   // the room of a row's text along its line
  // Slanted texts run down to the left of their row at 40 degrees.
  const double slant_down = std::sin(40 * std::numbers::pi / 180), slant_across = std::cos(40 * std::numbers::pi / 180);
  if (!upright) {
    const double room = std::min(r.w * 0.45, std::max(50.0, widest + 14));
    fit = room - 10;
    const double left = room + (effect_label.empty() ? 0 : 20);
    a = Rect{r.x + left, r.y + 28, r.w - left - 18 - right_width - stats_width, r.h - 28 - 52 - legend_height};
  } else {
    // Room for the heading of the label lines and for the widest tick text
    // between the upright axis label and the axis.
    double widest_tick = 0;
    for (double v : va.ticks) widest_tick = std::max(widest_tick, text_width(tick_label(v), 11));
    double left = std::max({62.0, text_width(heading, 10) + 16, widest_tick + 32});
    double plot_w = r.w - left - 18 - right_width;
    if (block) {
      below = two_lines ? 40 : 22;
    } else {
      slanted = widest > plot_w / static_cast<double>(C) - 4;
      if (slanted) {
        // Slanted texts (10 pixels): the room below the axis bounds their
        // length, and the plot moves right until the first rows' texts
        // start inside the cell.
        const double most = std::max(120.0, r.h * 0.4);
        fit = 0;
        for (const Row& row : rows) fit = std::max(fit, text_width(row.label, 10));
        fit = std::min(fit, std::max(24.0, (most - 18) / slant_down));
        below = slant_down * fit + 18;
        for (int pass = 0; pass < 4; ++pass) {
          plot_w = r.w - left - 18 - right_width;
          const double sp = plot_w / static_cast<double>(C);
          double need = left;
          for (size_t c = 0; c < category_first.size(); ++c) {
            const double length = std::min(fit, text_width(rows[category_first[c]].label, 10));
            need = std::max(need, slant_across * length + 4 - sp * (static_cast<double>(c) + 0.5));
          }
          need = std::min(need, r.w * 0.5);
          if (need <= left + 0.5) break;
          left = need;
        }
        plot_w = r.w - left - 18 - right_width;
      } else {
        below = 22;
      }
    }
    a = Rect{r.x + left, r.y + 28, plot_w, r.h - 28 - below - 24 - (effect_label.empty() ? 0 : 18) - legend_height};
  }
  // A text longer than its room loses its middle to an ellipsis (its ends
  // tell rows apart); the whole text stays as the element's title.
  auto row_text = [&](const std::string& text, double size, const std::string& attributes) {
    return text_element(text, block ? text : shortened(text, fit, size), "class=\"category\" " + attributes);
  };
  if (a.w < 10) a.w = 10;
  if (a.h < 10) a.h = 10;
  // Position of a value on the odds-ratio axis and of a row on the other.
  auto V = [&](double v) {
    return upright ? va.map(v, a.y + a.h * (1 - offset_lo), a.y + a.h * offset_hi)
                   : va.map(v, a.x + a.w * offset_lo, a.x + a.w * (1 - offset_hi));
  };
  auto centre = [&](double c) {
    return upright ? a.x + a.w * (c + 0.5) / static_cast<double>(C) : a.y + a.h * (c + 0.5) / static_cast<double>(C);
  };
  const double spacing = (upright ? a.w : a.h) / static_cast<double>(C);

  out += "<g class=\"cell\" data-cell=\"" + std::to_string(cell) + "\">\n";
  out += "<rect x=\"" + px(a.x) + "\" y=\"" + px(a.y) + "\" width=\"" + px(a.w) + "\" height=\"" + px(a.h) +
         "\" fill=\"#fbfbfd\" stroke=\"#888\"/>\n";
  // Clustered rows: with ticks between the rows and the rows' grid on,
  // lines part the rows.
  std::string rows_grid = arg(upright ? "xgrid" : "ygrid");
  std::transform(rows_grid.begin(), rows_grid.end(), rows_grid.begin(), ::tolower);
  if (arg("ticktype") == "INBETWEEN" && (rows_grid == "auto_on" || rows_grid == "on"))
    for (size_t c = 1; c < category_first.size(); ++c) {
      const double p = (upright ? a.x : a.y) + spacing * static_cast<double>(c);
      out += upright ? "<line class=\"rowgrid\" x1=\"" + px(p) + "\" y1=\"" + px(a.y) + "\" x2=\"" + px(p) + "\" y2=\"" + px(a.y + a.h)
                     : "<line class=\"rowgrid\" x1=\"" + px(a.x) + "\" y1=\"" + px(p) + "\" x2=\"" + px(a.x + a.w) + "\" y2=\"" + px(p);
      out += "\" stroke=\"#c8c8d0\"/>\n";
    }
  // Ticks and the label of the odds-ratio axis. A tick's text that would
  // run into another's is left out, the reference values' texts first kept.
  std::vector<std::pair<double, double>> taken;  // the spans of the texts kept
  auto span = [&](double v) {
    const double p = V(v), half = upright ? 7.0 : text_width(tick_label(v), 11) / 2 + 3;
    return std::make_pair(p - half, p + half);
  };
  auto keep = [&](double v) {
    const auto sp = span(v);
    for (const auto& t : taken)
      if (sp.first < t.second && t.first < sp.second) return false;
    taken.push_back(sp);
    return true;
  };
  std::vector<char> labelled(va.ticks.size(), 0);
  for (size_t i = 0; i < va.ticks.size(); ++i)
    for (double ref : reflines)
      if (!labelled[i] && std::fabs(va.ticks[i] - ref) <= 1e-9 * std::max(1.0, std::fabs(ref))) labelled[i] = keep(va.ticks[i]);
  for (size_t i = 0; i < va.ticks.size(); ++i)
    if (!labelled[i]) labelled[i] = keep(va.ticks[i]) ? 1 : 2;
  for (size_t i = 0; i < va.ticks.size(); ++i) {
    const double v = va.ticks[i], p = V(v);
    const bool text = labelled[i] == 1;
    if (upright) {
      out += "<line x1=\"" + px(a.x - 5) + "\" y1=\"" + px(p) + "\" x2=\"" + px(a.x) + "\" y2=\"" + px(p) + "\" stroke=\"#555\"/>";
      if (text)
        out += "<text class=\"tick\" x=\"" + px(a.x - 8) + "\" y=\"" + px(p + 4) + "\" font-size=\"11\" text-anchor=\"end\">" +
               xml_escape(tick_label(v)) + "</text>\n";
    } else {
      out += "<line x1=\"" + px(p) + "\" y1=\"" + px(a.y + a.h) + "\" x2=\"" + px(p) + "\" y2=\"" + px(a.y + a.h + 5) +
             "\" stroke=\"#555\"/>";
      if (text)
        out += "<text class=\"tick\" x=\"" + px(p) + "\" y=\"" + px(a.y + a.h + 18) + "\" font-size=\"11\" text-anchor=\"middle\">" +
               xml_escape(tick_label(v)) + "</text>\n";
    }
  }
  if (upright)
    out += "<text class=\"xlabel\" transform=\"translate(" + px(r.x + 14) + "," + px(a.y + a.h / 2) +
           ") rotate(-90)\" font-size=\"12\" text-anchor=\"middle\">" + xml_escape(value_label) + "</text>\n";
  else
    out += "<text class=\"xlabel\" x=\"" + px(a.x + a.w / 2) + "\" y=\"" + px(a.y + a.h + 38) +
           "\" font-size=\"12\" text-anchor=\"middle\">" + xml_escape(value_label) + "</text>\n";
  // The texts of the rows.
  for (size_t c = 0; c < category_first.size(); ++c) {
    const Row& row = rows[category_first[c]];
    const double p = centre(static_cast<double>(c));
    const std::string text = block ? (two_lines ? row.line2 : row.line1) : row.label;
    if (!upright) {
      out += row_text(text, 11, "x=\"" + px(a.x - 6) + "\" y=\"" + px(p + 4) + "\" font-size=\"11\" text-anchor=\"end\"");
    } else if (slanted) {
      out += row_text(text, 10, "transform=\"translate(" + px(p + 3) + "," + px(a.y + a.h + 12) +
                                    ") rotate(-40)\" font-size=\"10\" text-anchor=\"end\"");
    } else {
      out += "<text class=\"category\" x=\"" + px(p) + "\" y=\"" + px(a.y + a.h + 16) +
             "\" font-size=\"11\" text-anchor=\"middle\">" + xml_escape(text) + "</text>\n";
    }
  }
  if (two_lines) {
    // The first lines under the second: one text over each run of equal
    // neighbours, the runs parted by lines down from the axis.
    if (!heading.empty())
      out += "<text class=\"blockheading\" x=\"" + px(a.x - 8) + "\" y=\"" + px(a.y + a.h + 16) +
             "\" font-size=\"10\" font-style=\"italic\" text-anchor=\"end\">" + xml_escape(heading) + "</text>\n";
    size_t start = 0;
    for (size_t c = 1; c <= category_first.size(); ++c) {
      if (c < category_first.size() && rows[category_first[c]].line1 == rows[category_first[start]].line1) continue;
      const double x0 = a.x + spacing * static_cast<double>(start), x1 = a.x + spacing * static_cast<double>(c);
      out += "<text class=\"block\" x=\"" + px((x0 + x1) / 2) + "\" y=\"" + px(a.y + a.h + 34) +
             "\" font-size=\"11\" font-weight=\"bold\" text-anchor=\"middle\">" + xml_escape(rows[category_first[start]].line1) +
             "</text>\n";
      if (c < category_first.size())
        out += "<line class=\"blocksep\" x1=\"" + px(x1) + "\" y1=\"" + px(a.y + a.h) + "\" x2=\"" + px(x1) + "\" y2=\"" +
               px(a.y + a.h + 38) + "\" stroke=\"#999\"/>\n";
      start = c;
    }
  }
  // The label of the rows' axis.
  if (!effect_label.empty()) {
    if (upright)
      out += "<text class=\"effectlabel\" x=\"" + px(a.x + a.w / 2) + "\" y=\"" + px(a.y + a.h + below + 30) +
             "\" font-size=\"12\" text-anchor=\"middle\">" + xml_escape(effect_label) + "</text>\n";
    else
      out += "<text class=\"effectlabel\" transform=\"translate(" + px(r.x + 14) + "," + px(a.y + a.h / 2) +
             ") rotate(-90)\" font-size=\"12\" text-anchor=\"middle\">" + xml_escape(effect_label) + "</text>\n";
  }
  // Reference lines, intervals and estimates, clipped to the plot area.
  const std::string clip = ids->next("clip");
  out += "<clipPath id=\"" + clip + "\"><rect x=\"" + px(a.x) + "\" y=\"" + px(a.y) + "\" width=\"" + px(a.w) +
         "\" height=\"" + px(a.h) + "\"/></clipPath>\n<g clip-path=\"url(#" + clip + ")\">\n";
  for (double v : reflines) {
    if (!(v >= va.lo && v <= va.hi) || (log && !(v > 0))) continue;
    const double p = V(v);
    out += upright ? "<line class=\"refline\" x1=\"" + px(a.x) + "\" y1=\"" + px(p) + "\" x2=\"" + px(a.x + a.w) + "\" y2=\"" + px(p)
                   : "<line class=\"refline\" x1=\"" + px(p) + "\" y1=\"" + px(a.y) + "\" x2=\"" + px(p) + "\" y2=\"" + px(a.y + a.h);
    out += "\" stroke=\"#777\" stroke-dasharray=\"5 3\"/>\n";
  }
  auto inside = [&](double v) { return std::isfinite(v) && (!log || v > 0); };
  auto clamped = [&](double v) { return V(std::clamp(v, va.lo, va.hi)); };
  const double cap = std::min(4.0, spacing * 0.25 / K + 1);
  for (const Row& row : rows) {
    const std::string colour = kColours[row.series % 8];
    const double p = centre(static_cast<double>(row.category) + offset(row.series));
    if (inside(row.lo) && inside(row.hi)) {
      const double v1 = clamped(row.lo), v2 = clamped(row.hi);
      const std::string ends = "\" stroke=\"" + colour + "\" stroke-width=\"1.5\" data-series=\"" + std::to_string(row.series) +
                               "\" data-lower=\"" + exact(row.lo) + "\" data-upper=\"" + exact(row.hi) + "\"/>";
      out += upright ? "<line class=\"interval\" x1=\"" + px(p) + "\" y1=\"" + px(v1) + "\" x2=\"" + px(p) + "\" y2=\"" + px(v2) + ends
                     : "<line class=\"interval\" x1=\"" + px(v1) + "\" y1=\"" + px(p) + "\" x2=\"" + px(v2) + "\" y2=\"" + px(p) + ends;
      for (double v : {v1, v2})
        out += upright ? "<line x1=\"" + px(p - cap) + "\" y1=\"" + px(v) + "\" x2=\"" + px(p + cap) + "\" y2=\"" + px(v) +
                             "\" stroke=\"" + colour + "\"/>"
                       : "<line x1=\"" + px(v) + "\" y1=\"" + px(p - cap) + "\" x2=\"" + px(v) + "\" y2=\"" + px(p + cap) +
                             "\" stroke=\"" + colour + "\"/>";
    }
    if (inside(row.est)) {
      const double v = clamped(row.est);
      out += "<circle class=\"point\" cx=\"" + px(upright ? p : v) + "\" cy=\"" + px(upright ? v : p) + "\" r=\"4\" fill=\"" +
             colour + "\" data-series=\"" + std::to_string(row.series) + "\" data-label=\"" + xml_escape(row.label) +
             (upright ? "\" data-y=\"" : "\" data-x=\"") + exact(row.est) + "\"/>\n";
    }
  }
  out += "</g>\n";
  if (stats_width > 0)
    for (const Row& row : rows)
      if (!row.stats.empty())
        out += text_element(row.stats, shortened(row.stats, stats_width - 16, 11),
                            "class=\"stats\" x=\"" + px(a.x + a.w + 8) + "\" y=\"" +
                                px(centre(static_cast<double>(row.category) + offset(row.series)) + 4) + "\" font-size=\"11\"");
  // The legend.
  auto sample = [&](size_t k, double x, double y) {
    out += "<circle cx=\"" + px(x + 8) + "\" cy=\"" + px(y - 4) + "\" r=\"4\" fill=\"" + kColours[k % 8] + "\"/>";
    out += "<line x1=\"" + px(x) + "\" y1=\"" + px(y - 4) + "\" x2=\"" + px(x + 16) + "\" y2=\"" + px(y - 4) + "\" stroke=\"" +
           kColours[k % 8] + "\" stroke-width=\"1.5\"/>";
  };
  if (legend_right) {
    const double x = a.x + a.w + stats_width + 16;
    double y = a.y + 12;
    if (!key.title.empty()) {
      out += legend_title_text(key, x, y);
      y += 18;
    }
    for (size_t k = 0; k < series_names.size(); ++k, y += 18) {
      sample(k, x, y);
      out += legend_name_text(key, k, x, y);
    }
  } else if (!key.lines.empty()) {
    const double ly = upright ? a.y + a.h + below + 24 + (effect_label.empty() ? 0 : 18) + 14 : a.y + a.h + 58;
    draw_legend_lines(out, key, r.x + 12, ly, sample);
  }
  out += "</g>\n";
  return out;
}

// ---- smoothed curves ---------------------------------------------------------

// A point of a smoothed layer: x, the observed y, its frequency and weight.
struct SmoothPoint {
  double x, y, f, w;
};

// The span of the smoothed curve when none is given (SMOOTH=0, "AUTO").
constexpr double kAutomaticSpan = 0.75;
// Points of the smoothed curve, evenly spaced over the range of x.
constexpr int kSmoothPoints = 101;

// The curve through the points by local linear regression with tricube
// weights (loess of degree 1): at each of its x the observations nearest to
// it that hold the share `span` of the total frequency (the
// floor(span * frequency) nearest, each counted as often as its frequency
// says) make the neighbourhood, each weighted by frequency x weight x
// (1 - (distance / farthest distance)^3)^3; where the neighbourhood's x do
// not vary, the weighted mean. The fit is a linear combination of the y,
// sum f_i l_i y_i with sum f_i l_i = 1; its effective number of
// observations 1 / sum f_i l_i^2 gives the binomial (Wilson score) limits
// at level 1 - alpha around it, cut to [0, 1] as the curve is. An
// observation of frequency f counts as f observations of its own, so a FREQ
// variable and its rows written out give one curve (and a row of events/
// trials, sent with f times its trials, that of its trials written out as
// binary rows); the weights' scale cancels.
CellPlan::Smooth smooth_curve(const std::vector<SmoothPoint>& pts, double span, bool limits, double alpha) {
  CellPlan::Smooth sm;
  sm.limits = limits;
  if (pts.size() < 2) return sm;
  double xmin = INFINITY, xmax = -INFINITY, total = 0;
  for (const SmoothPoint& p : pts) xmin = std::min(xmin, p.x), xmax = std::max(xmax, p.x), total += p.f;
  if (!(xmax > xmin)) return sm;
  const double q = std::max(1.0, std::floor(span * total));
  const double z = -normal_quantile(alpha / 2);
  std::vector<std::pair<double, size_t>> by_distance(pts.size());
  std::vector<double> kernel(pts.size());
  for (int g = 0; g < kSmoothPoints; ++g) {
    const double x0 = g + 1 == kSmoothPoints ? xmax : xmin + (xmax - xmin) * g / (kSmoothPoints - 1);
    for (size_t i = 0; i < pts.size(); ++i) by_distance[i] = {std::fabs(pts[i].x - x0), i};
    std::sort(by_distance.begin(), by_distance.end());
    double h = by_distance.back().first, held = 0;
    for (const auto& [d, i] : by_distance)
      if ((held += pts[i].f) >= q) {
        h = d;
        break;
      }
    double s0 = 0, s1 = 0, s2 = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
      const double d = std::fabs(pts[i].x - x0);
      const double u = h > 0 ? d / h : (d == 0 ? 0 : 1);
      kernel[i] = u < 1 ? std::pow(1 - u * u * u, 3) * pts[i].w : 0;
      const double v = pts[i].f * kernel[i], dx = pts[i].x - x0;
      s0 += v, s1 += v * dx, s2 += v * dx * dx;
    }
    if (!(s0 > 0)) continue;
    // A straight line where the neighbourhood's x vary (the determinant
    // judged against its own terms), else their mean.
    const double det = s0 * s2 - s1 * s1;
    const bool line = s2 > 0 && det > 1e-9 * s0 * s2;
    double m = 0, ss = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
      if (kernel[i] == 0) continue;
      const double li = line ? kernel[i] * (s2 - (pts[i].x - x0) * s1) / det : kernel[i] / s0;
      m += pts[i].f * li * pts[i].y;
      ss += pts[i].f * li * li;
    }
    if (!std::isfinite(m) || !(ss > 0)) continue;
    const double p = std::clamp(m, 0.0, 1.0), n = 1 / ss;
    sm.x.push_back(x0), sm.y.push_back(p), sm.n.push_back(n);
    if (limits) {
      // Wilson's score interval of a proportion p from n observations.
      const double z2n = z * z / n;
      const double centre = (p + z2n / 2) / (1 + z2n);
      const double half = z / (1 + z2n) * std::sqrt(p * (1 - p) / n + z2n / (4 * n));
      sm.lo.push_back(std::clamp(centre - half, 0.0, 1.0)), sm.hi.push_back(std::clamp(centre + half, 0.0, 1.0));
    }
  }
  return sm;
}

std::string draw_cell(const GraphTemplate& t, const Block& g, const Expander& ex, int cell, Rect r, GraphIds* ids) {
  if (t.cell_kind == "forest") return draw_forest_cell(t, g, ex, cell, r, ids);
  CellPlan plan;
  std::string out;
  const Block* first = g.data.empty() ? nullptr : &g.data.front();
  for (const Layer& l : t.layers) {
    auto arg = [&](const char* k) {
      auto it = l.args.find(k);
      return it == l.args.end() ? std::string() : ex.text(it->second, cell);
    };
    // when=NAME: drawn when the dynamic is sent (its value does not matter:
    // the reference dynamics carry 0).
    if (l.args.count("when") && !ex.has(l.args.at("when"), cell)) continue;
    // if=NAME: drawn when the dynamic is on (nonzero or a text).
    if (l.args.count("if") && !ex.on(l.args.at("if"), cell)) continue;
    if (l.args.count("cell") && std::atoi(l.args.at("cell").c_str()) != cell) continue;
    // unless=NAME: drawn when the dynamic is off or not sent.
    if (l.args.count("unless") && ex.on(l.args.at("unless"), cell)) continue;
    // The data object of the layer (data=N), its group column and its x names.
    const Block* src = first;
    if (l.args.count("data")) {
      const size_t k = static_cast<size_t>(std::atoi(l.args.at("data").c_str()));
      src = k < g.data.size() ? &g.data[k] : nullptr;
    }
    const int gj = src && l.args.count("group") ? column_index(*src, arg("group")) : -1;
    auto series_of = [&](size_t i) {
      if (gj < 0) return 0;
      const double v = cell_number(*src, i, gj);
      return std::isfinite(v) && v >= 1 ? static_cast<int>(v) - 1 : 0;
    };
    // The x of a row: its number, or for a text the position of the text.
    auto xval = [&](size_t i, int xj) {
      const double x = cell_number(*src, i, xj);
      if (std::isfinite(x) || xj < 0 || i >= src->rows.size() || static_cast<size_t>(xj) >= src->rows[i].size() ||
          src->rows[i][static_cast<size_t>(xj)].kind != Value::kText)
        return x;
      const std::string name = cell_text(*src, i, xj);
      if (name.empty()) return x;
      auto it = plan.categories.find(name);
      if (it == plan.categories.end()) {
        it = plan.categories.emplace(name, static_cast<double>(plan.categories.size() + 1)).first;
        plan.xnames[it->second] = name;
      }
      return it->second;
    };
    // cluster=W: the groups of the layer side by side within W of each x.
    int series_count = 1;
    if (src && gj >= 0)
      for (size_t i = 0; i < src->rows.size(); ++i) series_count = std::max(series_count, series_of(i) + 1);
    const double cluster = series_count > 1 ? ex.number(l.args.count("cluster") ? l.args.at("cluster") : "", cell).value_or(0) : 0;
    auto offset = [&](int k) {
      return cluster > 0 ? (k - (series_count - 1) / 2.0) * std::min(cluster, 0.9) / series_count : 0.0;
    };
    if (src && l.args.count("xtext")) {
      const int xj = column_index(*src, arg("x")), tj = column_index(*src, arg("xtext"));
      for (size_t i = 0; i < src->rows.size(); ++i) {
        const double x = cell_number(*src, i, xj);
        if (std::isfinite(x) && tj >= 0 && !cell_text(*src, i, tj).empty()) plan.xnames[x] = cell_text(*src, i, tj);
      }
    }
    if (src && gj >= 0 && l.args.count("names")) {
      const int nj = column_index(*src, arg("names"));
      for (size_t i = 0; i < src->rows.size(); ++i) {
        const int k = series_of(i);
        if (static_cast<size_t>(k) >= plan.series_names.size()) plan.series_names.resize(static_cast<size_t>(k) + 1);
        if (plan.series_names[static_cast<size_t>(k)].empty()) plan.series_names[static_cast<size_t>(k)] = cell_text(*src, i, nj);
      }
    }
    if (l.kind == "series" || l.kind == "scatter" || l.kind == "needle") {
      if (!src) continue;
      // level=TEXT: the number that ends the text (a cell's "P3") ends the
      // x and y column names, so that a cell draws the columns of its level.
      std::string suffix;
      if (l.args.count("level")) {
        const std::string level = arg("level");
        size_t digits = level.size();
        while (digits > 0 && std::isdigit(static_cast<unsigned char>(level[digits - 1]))) --digits;
        suffix = level.substr(digits);
        if (suffix.empty()) continue;
      }
      const int xj = column_index(*src, arg("x") + suffix), yj = column_index(*src, arg("y") + suffix);
      const int lj = l.args.count("label") ? column_index(*src, arg("label")) : -1;
      auto scale = ex.number(l.args.count("scale") ? l.args.at("scale") : "", cell);
      // scalecols=A,B: without scale=, the largest size of a value of those
      // columns (with the level's number) is the scale.
      if (!scale && l.args.count("scalecols")) {
        std::stringstream names(l.args.at("scalecols"));
        double largest = 0;
        for (std::string name; std::getline(names, name, ',');) {
          const int j = column_index(*src, name + suffix);
          for (size_t i = 0; j >= 0 && i < src->rows.size(); ++i)
            if (const double v = cell_number(*src, i, j); std::isfinite(v)) largest = std::max(largest, std::fabs(v));
        }
        if (largest > 0) scale = largest;
      }
      const auto height = ex.number(l.args.count("height") ? l.args.at("height") : "", cell);
      const int sj = l.args.count("split") ? column_index(*src, arg("split")) : -1;
      std::map<double, int> splits;
      std::map<std::pair<int, double>, std::vector<std::pair<double, double>>> lines;
      for (size_t i = 0; i < src->rows.size(); ++i) {
        double x = xval(i, xj), y = cell_number(*src, i, yj);
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        if (scale && height && *scale != 0) y = *height * y / std::fabs(*scale);
        if (l.args.count("abs")) y = std::fabs(y);
        int k = series_of(i);
        double split = 0;
        if (sj >= 0) {
          split = cell_number(*src, i, sj);
          k = splits.emplace(split, static_cast<int>(splits.size())).first->second;
        }
        x += offset(k);
        if (l.kind == "needle") plan.needles.push_back({x, y, k, label_text(*src, i, lj)});
        else if (l.kind == "scatter" || !l.args.count("nomarkers"))
          plan.points.push_back({x, y, k, label_text(*src, i, lj), l.args.count("spaced") != 0 && lj < 0});
        lines[{k, split}].emplace_back(x, y);
      }
      if (l.kind == "series")
        for (auto& [key, line] : lines) {
          // sorted: the line runs along x rather than in row order.
          if (l.args.count("sorted")) std::stable_sort(line.begin(), line.end());
          plan.lines.push_back(std::move(line));
          plan.line_series.push_back(key.first);
        }
    } else if (l.kind == "band" || l.kind == "errbar") {
      if (!src) continue;
      const int xj = column_index(*src, arg("x")), loj = column_index(*src, arg("lower")),
                hij = column_index(*src, arg("upper"));
      if (loj < 0 || hij < 0) continue;
      std::map<int, PlanBand> bands;
      for (size_t i = 0; i < src->rows.size(); ++i) {
        const int k = series_of(i);
        const double x = xval(i, xj) + offset(k), lo = cell_number(*src, i, loj), hi = cell_number(*src, i, hij);
        if (!std::isfinite(x) || !std::isfinite(lo) || !std::isfinite(hi)) continue;
        if (l.kind == "errbar") {
          plan.errbars.push_back({std::to_string(k), x, lo, hi});
        } else {
          PlanBand& b = bands[k];
          b.series = k;
          b.x.push_back(x), b.lo.push_back(lo), b.hi.push_back(hi);
        }
      }
      for (auto& entry : bands) {
        PlanBand& b = entry.second;
        if (l.args.count("sorted")) {
          std::vector<size_t> order(b.x.size());
          for (size_t i = 0; i < order.size(); ++i) order[i] = i;
          std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t c) { return b.x[a] < b.x[c]; });
          PlanBand s2;
          s2.series = b.series;
          for (size_t i : order) s2.x.push_back(b.x[i]), s2.lo.push_back(b.lo[i]), s2.hi.push_back(b.hi[i]);
          b = std::move(s2);
        }
        plan.bands.push_back(std::move(b));
      }
    } else if (l.kind == "tiles") {
      // A grid of values: each row a tile centred on (x, y), as wide as the
      // spacing of the grid, coloured by z.
      if (!src) continue;
      // w= and h= columns give each tile its own size (a mosaic).
      const int xj = column_index(*src, arg("x")), yj = column_index(*src, arg("y")), zj = column_index(*src, arg("z"));
      const int wj = l.args.count("w") ? column_index(*src, arg("w")) : -1;
      const int hj = l.args.count("h") ? column_index(*src, arg("h")) : -1;
      std::vector<double> xs, ys;
      std::vector<CellPlan::Tile> tiles;
      for (size_t i = 0; i < src->rows.size(); ++i) {
        const double x = cell_number(*src, i, xj), y = cell_number(*src, i, yj), z = cell_number(*src, i, zj);
        if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
        xs.push_back(x), ys.push_back(y);
        tiles.push_back({x, y, wj >= 0 ? cell_number(*src, i, wj) : 0, hj >= 0 ? cell_number(*src, i, hj) : 0, z});
      }
      auto spacing = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        v.erase(std::unique(v.begin(), v.end()), v.end());
        return v.size() > 1 ? (v.back() - v.front()) / static_cast<double>(v.size() - 1) : 1.0;
      };
      const double w = spacing(xs), h = spacing(ys);
      for (auto& tile : tiles) {
        if (wj < 0 || !std::isfinite(tile.w)) tile.w = w;
        if (hj < 0 || !std::isfinite(tile.h)) tile.h = h;
      }
      plan.tiles.insert(plan.tiles.end(), tiles.begin(), tiles.end());
    } else if (l.kind == "box") {
      // Quartiles of y at each x; whiskers to the extremes within 1.5
      // interquartile ranges of the box.
      if (!src) continue;
      const int xj = column_index(*src, arg("x")), yj = column_index(*src, arg("y"));
      std::map<double, std::vector<double>> at;
      for (size_t i = 0; i < src->rows.size(); ++i) {
        const double x = xval(i, xj), y = cell_number(*src, i, yj);
        if (std::isfinite(x) && std::isfinite(y)) at[x].push_back(y);
      }
      const double box_width = std::clamp(ex.number(l.args.count("width") ? l.args.at("width") : "", cell).value_or(0.4), 0.05, 1.0);
      for (auto& [x, v] : at) {
        std::sort(v.begin(), v.end());
        const double q1 = quantile_of(v, 0.25), q3 = quantile_of(v, 0.75), reach = 1.5 * (q3 - q1);
        double lo = q1, hi = q3;
        for (double y : v) {
          if (y >= q1 - reach) lo = std::min(lo, y);
          if (y <= q3 + reach) hi = std::max(hi, y);
        }
        plan.boxes.push_back({x, lo, q1, quantile_of(v, 0.5), q3, hi, box_width});
        for (double y : v)
          if (y < lo || y > hi) plan.points.push_back({x, y, 0, ""});
      }
    } else if (l.kind == "qq" || l.kind == "spread" || l.kind == "histogram") {
      // The finite values of y, sorted.
      if (!src) continue;
      const int yj = column_index(*src, arg("y"));
      std::vector<double> v;
      for (size_t i = 0; i < src->rows.size(); ++i)
        if (const double y = cell_number(*src, i, yj); std::isfinite(y)) v.push_back(y);
      if (v.empty()) continue;
      std::sort(v.begin(), v.end());
      const double n = static_cast<double>(v.size());
      double mean = 0, ss = 0;
      for (double y : v) mean += y / n;
      for (double y : v) ss += (y - mean) * (y - mean);
      const double sd = v.size() > 1 ? std::sqrt(ss / (n - 1)) : 0;
      const int k = l.args.count("series") ? std::atoi(l.args.at("series").c_str()) : 0;
      if (l.kind == "qq") {
        for (size_t i = 0; i < v.size(); ++i) {
          const double q = normal_quantile((static_cast<double>(i) + 1 - 0.375) / (n + 0.25));
          if (std::isfinite(q)) plan.points.push_back({q, v[i], k, ""});
        }
        const double q0 = normal_quantile(0.625 / (n + 0.25)), q1 = -q0;
        if (std::isfinite(q0) && q1 > q0) plan.lines.push_back({{q0, mean + sd * q0}, {q1, mean + sd * q1}}), plan.line_series.push_back(1);
      } else if (l.kind == "spread") {
        const double shift = l.args.count("centre") ? mean : 0;
        for (size_t i = 0; i < v.size(); ++i) plan.points.push_back({(static_cast<double>(i) + 0.5) / n, v[i] - shift, k, ""});
      } else {
        // Sturges' number of bins over the range of the values.
        const int bins = std::max(1, static_cast<int>(std::ceil(std::log2(n) + 1)));
        double lo = v.front(), hi = v.back();
        if (!(hi > lo)) lo -= 0.5, hi += 0.5;
        const double w = (hi - lo) / bins;
        std::vector<double> counts(static_cast<size_t>(bins), 0);
        for (double y : v) counts[static_cast<size_t>(std::clamp(static_cast<int>((y - lo) / w), 0, bins - 1))] += 1;
        for (int b = 0; b < bins; ++b) plan.bars.push_back({lo + b * w, lo + (b + 1) * w, counts[static_cast<size_t>(b)]});
      }
    } else if (l.kind == "smooth") {
      if (!src) continue;
      const int xj = column_index(*src, arg("x")), yj = column_index(*src, arg("y"));
      const int fj = l.args.count("freq") ? column_index(*src, arg("freq")) : -1;
      const int wj = l.args.count("weight") ? column_index(*src, arg("weight")) : -1;
      // trials=: a row's y is the proportion of its trials (events/trials),
      // each trial an observation of its own.
      const int tj = l.args.count("trials") ? column_index(*src, arg("trials")) : -1;
      std::vector<SmoothPoint> pts;
      for (size_t i = 0; i < src->rows.size(); ++i) {
        const double x = cell_number(*src, i, xj), y = cell_number(*src, i, yj);
        const double trials = tj >= 0 ? cell_number(*src, i, tj) : 1;
        const double f = (fj >= 0 ? cell_number(*src, i, fj) : 1) * trials, w = wj >= 0 ? cell_number(*src, i, wj) : 1;
        if (std::isfinite(x) && std::isfinite(y) && f > 0 && w > 0) pts.push_back({x, y, f, w});
      }
      const std::optional<double> span = ex.number(l.args.count("span") ? l.args.at("span") : "", cell);
      const std::optional<double> alpha = ex.number(l.args.count("alpha") ? l.args.at("alpha") : "", cell);
      CellPlan::Smooth sm = smooth_curve(pts, span && *span > 0 ? std::min(*span, 1.0) : kAutomaticSpan,
                                         l.args.count("clm") && ex.on(l.args.at("clm"), cell),
                                         alpha && *alpha > 0 && *alpha < 1 ? *alpha : 0.05);
      if (sm.x.size() < 2) continue;
      if (sm.limits && l.args.count("label")) {
        const std::string name = arg("label");
        if (!name.empty()) plan.band_names.emplace_back(name, sm.series);
      }
      plan.smooths.push_back(std::move(sm));
    } else if (l.kind == "overlay") {
      for (size_t k = 0; k < g.data.size(); ++k) {
        const Block& d = g.data[k];
        const int xj = column_index(d, arg("x")), yj = column_index(d, arg("y"));
        std::vector<std::pair<double, double>> line;
        for (size_t i = 0; i < d.rows.size(); ++i) {
          double x = cell_number(d, i, xj), y = cell_number(d, i, yj);
          if (!std::isfinite(x) || !std::isfinite(y)) continue;
          plan.points.push_back({x, y, static_cast<int>(k), "", l.args.count("spaced") != 0});
          line.emplace_back(x, y);
        }
        plan.lines.push_back(std::move(line));
        plan.line_series.push_back(static_cast<int>(k));
        plan.series_names.push_back(d.label.empty() ? d.name : d.label);
      }
    } else if (l.kind == "refline") {
      if (auto v = ex.number(l.args.count("y") ? l.args.at("y") : "", cell)) plan.hlines.push_back(*v);
      if (auto v = ex.number(l.args.count("x") ? l.args.at("x") : "", cell)) plan.vlines.push_back(*v);
    } else if (l.kind == "diagonal") {
      plan.diagonal = true;
    }
  }
  // Ranges.
  double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
  for (const auto& p : plan.points) add_range(p.x, &xlo, &xhi), add_range(p.y, &ylo, &yhi);
  for (const auto& p : plan.needles) add_range(p.x, &xlo, &xhi), add_range(p.y, &ylo, &yhi), add_range(0, &ylo, &yhi);
  for (const auto& line : plan.lines)
    for (const auto& [x, y] : line) add_range(x, &xlo, &xhi), add_range(y, &ylo, &yhi);
  for (double v : plan.hlines) add_range(v, &ylo, &yhi);
  for (double v : plan.vlines) add_range(v, &xlo, &xhi);
  for (const auto& b : plan.bands)
    for (size_t i = 0; i < b.x.size(); ++i) add_range(b.x[i], &xlo, &xhi), add_range(b.lo[i], &ylo, &yhi), add_range(b.hi[i], &ylo, &yhi);
  for (const auto& sm : plan.smooths)
    for (size_t i = 0; i < sm.x.size(); ++i) {
      add_range(sm.x[i], &xlo, &xhi), add_range(sm.y[i], &ylo, &yhi);
      if (sm.limits) add_range(sm.lo[i], &ylo, &yhi), add_range(sm.hi[i], &ylo, &yhi);
    }
  for (const auto& e : plan.errbars) add_range(e.est, &xlo, &xhi), add_range(e.lo, &ylo, &yhi), add_range(e.hi, &ylo, &yhi);
  for (const auto& [x, name] : plan.xnames) add_range(x - 0.5, &xlo, &xhi), add_range(x + 0.5, &xlo, &xhi);
  double zlo = INFINITY, zhi = -INFINITY;
  for (const auto& tile : plan.tiles) {
    add_range(tile.x - tile.w / 2, &xlo, &xhi), add_range(tile.x + tile.w / 2, &xlo, &xhi);
    add_range(tile.y - tile.h / 2, &ylo, &yhi), add_range(tile.y + tile.h / 2, &ylo, &yhi);
    add_range(tile.z, &zlo, &zhi);
  }
  for (const auto& b : plan.boxes) add_range(b.x, &xlo, &xhi), add_range(b.lo, &ylo, &yhi), add_range(b.hi, &ylo, &yhi);
  for (const auto& b : plan.bars) add_range(b.x0, &xlo, &xhi), add_range(b.x1, &xlo, &xhi), add_range(0, &ylo, &yhi), add_range(b.count, &ylo, &yhi);
  const std::optional<double> fixed_xlo = ex.number(t.xlo, cell), fixed_xhi = ex.number(t.xhi, cell);
  Axis xa = make_axis(xlo, xhi, fixed_xlo, fixed_xhi, false, 10);
  Axis ya = make_axis(ylo, yhi, ex.number(t.ylo, cell), ex.number(t.yhi, cell), false, 10);
  // The legend: below the plot area, its title and entries on one line
  // (more lines when they do not fit the cell's width).
  const std::string legend_title = plan.series_names.empty() ? std::string() : ex.text(t.legend, cell);
  // The entries: the lines of the series, then the bands.
  std::vector<std::string> entry_names = plan.series_names;
  for (const auto& band : plan.band_names) entry_names.push_back(band.first);
  // An entry is a line or a patch 20 pixels long and its name.
  const Legend key = lay_out_legend(entry_names, legend_title, 25, r.w - 24);
  const double legend_height = 18.0 * static_cast<double>(key.lines.size());
  // Footnotes: lines under the x-axis label, as wide as the cell less a
  // margin.
  std::vector<std::string> foot_lines;
  for (const auto& f : t.footnotes)
    for (std::string& line : broken_lines(ex.text(f, cell), r.w - 24, 11)) foot_lines.push_back(std::move(line));
  const double foot_height = 14.0 * static_cast<double>(foot_lines.size());
  // Plot area inside the cell.
  const double left = 62;
  Rect a{r.x + left, r.y + 28, r.w - left - 18, r.h - 28 - 52 - legend_height - foot_height};
  if (a.w < 10) a.w = 10;
  if (a.h < 10) a.h = 10;
  auto X = [&](double v) { return xa.map(v, a.x, a.x + a.w); };
  auto Y = [&](double v) { return ya.map(v, a.y + a.h, a.y); };
  out += "<g class=\"cell\" data-cell=\"" + std::to_string(cell) + "\">\n";
  out += "<rect x=\"" + px(a.x) + "\" y=\"" + px(a.y) + "\" width=\"" + px(a.w) + "\" height=\"" + px(a.h) +
         "\" fill=\"#fbfbfd\" stroke=\"#888\"/>\n";
  // X ticks and grid; named positions replace the numbers.
  if (!plan.xnames.empty()) {
    xa.ticks.clear();
    for (const auto& [x, name] : plan.xnames) xa.ticks.push_back(x);
  }
  for (double v : xa.ticks) {
    double x = X(v);
    out += "<line x1=\"" + px(x) + "\" y1=\"" + px(a.y + a.h) + "\" x2=\"" + px(x) + "\" y2=\"" + px(a.y + a.h + 5) +
           "\" stroke=\"#555\"/>";
    out += "<text x=\"" + px(x) + "\" y=\"" + px(a.y + a.h + 18) + "\" font-size=\"11\" text-anchor=\"middle\">" +
           xml_escape(plan.xnames.count(v) ? plan.xnames.at(v) : tick_text(v, xa.step)) + "</text>\n";
  }
  for (double v : ya.ticks) {
    double y = Y(v);
    out += "<line x1=\"" + px(a.x - 5) + "\" y1=\"" + px(y) + "\" x2=\"" + px(a.x) + "\" y2=\"" + px(y) +
           "\" stroke=\"#555\"/>";
    out += "<text x=\"" + px(a.x - 8) + "\" y=\"" + px(y + 4) + "\" font-size=\"11\" text-anchor=\"end\">" +
           xml_escape(tick_text(v, ya.step)) + "</text>\n";
  }
  // Axis labels.
  std::string xl = ex.text(t.xlabel, cell), yl = ex.text(t.ylabel, cell);
  out += "<text class=\"xlabel\" x=\"" + px(a.x + a.w / 2) + "\" y=\"" + px(a.y + a.h + 38) +
         "\" font-size=\"12\" text-anchor=\"middle\">" + xml_escape(xl) + "</text>\n";
  out += "<text class=\"ylabel\" transform=\"translate(" + px(r.x + 14) + "," + px(a.y + a.h / 2) +
           ") rotate(-90)\" font-size=\"12\" text-anchor=\"middle\">" + xml_escape(yl) + "</text>\n";
  for (size_t i = 0; i < foot_lines.size(); ++i)
    out += "<text class=\"footnote\" x=\"" + px(r.x + r.w / 2) + "\" y=\"" + px(a.y + a.h + 38 + 14.0 * static_cast<double>(i + 1)) +
           "\" font-size=\"11\" text-anchor=\"middle\">" + xml_escape(foot_lines[i]) + "</text>\n";
  // Clip to the plot area.
  const std::string clip = ids->next("clip");
  out += "<clipPath id=\"" + clip + "\"><rect x=\"" + px(a.x) + "\" y=\"" + px(a.y) + "\" width=\"" + px(a.w) +
         "\" height=\"" + px(a.h) + "\"/></clipPath>\n<g clip-path=\"url(#" + clip + ")\">\n";
  if (plan.diagonal)
    out += "<line class=\"diagonal\" x1=\"" + px(X(std::max(xa.lo, ya.lo))) + "\" y1=\"" + px(Y(std::max(xa.lo, ya.lo))) +
           "\" x2=\"" + px(X(std::min(xa.hi, ya.hi))) + "\" y2=\"" + px(Y(std::min(xa.hi, ya.hi))) +
           "\" stroke=\"#999\" stroke-dasharray=\"4 3\"/>\n";
  for (double v : plan.hlines)
    out += "<line class=\"refline\" x1=\"" + px(a.x) + "\" y1=\"" + px(Y(v)) + "\" x2=\"" + px(a.x + a.w) + "\" y2=\"" +
           px(Y(v)) + "\" stroke=\"#777\" stroke-dasharray=\"5 3\"/>\n";
  for (double v : plan.vlines)
    out += "<line class=\"refline\" x1=\"" + px(X(v)) + "\" y1=\"" + px(a.y) + "\" x2=\"" + px(X(v)) + "\" y2=\"" +
           px(a.y + a.h) + "\" stroke=\"#777\" stroke-dasharray=\"5 3\"/>\n";
  for (const auto& tile : plan.tiles) {
    const double x1 = X(tile.x - tile.w / 2), x2 = X(tile.x + tile.w / 2), y1 = Y(tile.y + tile.h / 2),
                 y2 = Y(tile.y - tile.h / 2);
    out += "<rect class=\"tile\" x=\"" + px(std::min(x1, x2)) + "\" y=\"" + px(std::min(y1, y2)) + "\" width=\"" +
           px(std::fabs(x2 - x1) + 0.5) + "\" height=\"" + px(std::fabs(y2 - y1) + 0.5) + "\" fill=\"" +
           ramp(zhi > zlo ? (tile.z - zlo) / (zhi - zlo) : 0.5) + "\" data-z=\"" + exact(tile.z) + "\"/>\n";
  }
  for (const auto& b : plan.boxes) {
    const double half = std::fabs(X(b.x + b.width / 2) - X(b.x));
    const double x = X(b.x);
    out += "<rect class=\"box\" x=\"" + px(x - half) + "\" y=\"" + px(Y(b.q3)) + "\" width=\"" + px(2 * half) +
           "\" height=\"" + px(std::fabs(Y(b.q1) - Y(b.q3))) + "\" fill=\"" + kColours[0] +
           "\" fill-opacity=\"0.15\" stroke=\"" + kColours[0] + "\" data-median=\"" + exact(b.median) + "\"/>";
    out += "<line x1=\"" + px(x - half) + "\" y1=\"" + px(Y(b.median)) + "\" x2=\"" + px(x + half) + "\" y2=\"" +
           px(Y(b.median)) + "\" stroke=\"" + kColours[0] + "\" stroke-width=\"2\"/>";
    out += "<line x1=\"" + px(x) + "\" y1=\"" + px(Y(b.q3)) + "\" x2=\"" + px(x) + "\" y2=\"" + px(Y(b.hi)) +
           "\" stroke=\"" + kColours[0] + "\"/>";
    out += "<line x1=\"" + px(x) + "\" y1=\"" + px(Y(b.q1)) + "\" x2=\"" + px(x) + "\" y2=\"" + px(Y(b.lo)) +
           "\" stroke=\"" + kColours[0] + "\"/>\n";
  }
  for (const auto& b : plan.bars)
    out += "<rect class=\"bar\" x=\"" + px(X(b.x0)) + "\" y=\"" + px(Y(b.count)) + "\" width=\"" +
           px(std::fabs(X(b.x1) - X(b.x0))) + "\" height=\"" + px(std::fabs(Y(0) - Y(b.count))) + "\" fill=\"" +
           kColours[0] + "\" fill-opacity=\"0.35\" stroke=\"" + kColours[0] + "\" data-count=\"" + exact(b.count) +
           "\" data-lower=\"" + exact(b.x0) + "\" data-upper=\"" + exact(b.x1) + "\"/>\n";
  for (const auto& b : plan.bands) {
    std::string pts;
    for (size_t i = 0; i < b.x.size(); ++i) pts += px(X(b.x[i])) + "," + px(Y(b.hi[i])) + " ";
    for (size_t i = b.x.size(); i-- > 0;) pts += px(X(b.x[i])) + "," + px(Y(b.lo[i])) + " ";
    out += "<polygon class=\"band\" fill=\"" + std::string(kColours[b.series % 8]) + "\" fill-opacity=\"0.2\" stroke=\"none\" points=\"" +
           trim(pts) + "\"/>\n";
  }
  for (const auto& e : plan.errbars) {
    const int k = std::atoi(e.label.c_str());
    out += "<line class=\"errbar\" x1=\"" + px(X(e.est)) + "\" y1=\"" + px(Y(e.lo)) + "\" x2=\"" + px(X(e.est)) + "\" y2=\"" +
           px(Y(e.hi)) + "\" stroke=\"" + kColours[k % 8] + "\" stroke-width=\"1.5\" data-lower=\"" + exact(e.lo) +
           "\" data-upper=\"" + exact(e.hi) + "\"/>\n";
  }
  // A smoothed curve and its band carry their values (data-x, data-y, the
  // effective number of observations data-n, data-lower, data-upper).
  auto value_list = [](const std::vector<double>& v) {
    std::string o;
    for (double d : v) o += (o.empty() ? "" : " ") + exact(d);
    return o;
  };
  for (const auto& sm : plan.smooths) {
    const std::string colour = kColours[sm.series % 8];
    if (sm.limits) {
      std::string pts;
      for (size_t i = 0; i < sm.x.size(); ++i) pts += px(X(sm.x[i])) + "," + px(Y(sm.hi[i])) + " ";
      for (size_t i = sm.x.size(); i-- > 0;) pts += px(X(sm.x[i])) + "," + px(Y(sm.lo[i])) + " ";
      out += "<polygon class=\"band clm\" fill=\"" + colour + "\" fill-opacity=\"0.2\" stroke=\"none\" points=\"" + trim(pts) +
             "\" data-x=\"" + value_list(sm.x) + "\" data-lower=\"" + value_list(sm.lo) + "\" data-upper=\"" + value_list(sm.hi) +
             "\"/>\n";
    }
    std::string pts;
    for (size_t i = 0; i < sm.x.size(); ++i) pts += px(X(sm.x[i])) + "," + px(Y(sm.y[i])) + " ";
    out += "<polyline class=\"smooth\" fill=\"none\" stroke=\"" + colour + "\" stroke-width=\"1.8\" points=\"" + trim(pts) +
           "\" data-x=\"" + value_list(sm.x) + "\" data-y=\"" + value_list(sm.y) + "\" data-n=\"" + value_list(sm.n) + "\"/>\n";
  }
  for (size_t k = 0; k < plan.lines.size(); ++k) {
    if (plan.lines[k].size() < 2) continue;
    std::string pts;
    for (const auto& [x, y] : plan.lines[k]) pts += px(X(x)) + "," + px(Y(y)) + " ";
    out += "<polyline fill=\"none\" stroke=\"" + std::string(kColours[plan.line_series[k] % 8]) +
           "\" stroke-width=\"1.8\" points=\"" + trim(pts) + "\"/>\n";
  }
  for (const auto& p : plan.needles) {
    out += "<line x1=\"" + px(X(p.x)) + "\" y1=\"" + px(Y(std::clamp(0.0, ya.lo, ya.hi))) + "\" x2=\"" + px(X(p.x)) +
           "\" y2=\"" + px(Y(p.y)) + "\" stroke=\"" + kColours[p.series % 8] + "\" stroke-width=\"2\"/>";
    out += "<circle class=\"point\" cx=\"" + px(X(p.x)) + "\" cy=\"" + px(Y(p.y)) + "\" r=\"2.5\" fill=\"" + kColours[0] +
           "\" data-x=\"" + exact(p.x) + "\" data-y=\"" + exact(p.y) + "\"/>\n";
    if (!p.label.empty())
      out += "<text class=\"pointlabel\" x=\"" + px(X(p.x) + 4) + "\" y=\"" + px(Y(p.y) - 4) + "\" font-size=\"9\">" +
             xml_escape(p.label) + "</text>\n";
  }
  // A spaced marker closer than this (pixels) to the last one drawn of its
  // series is left out; it keeps its element, with no radius, so that the
  // plotted values stay readable in the file.
  constexpr double kMarkersApart = 10;
  std::map<int, std::pair<double, double>> last_marker;
  for (const auto& p : plan.points) {
    const double cx = X(p.x), cy = Y(p.y);
    bool drawn = true;
    if (p.spaced) {
      const auto last = last_marker.find(p.series);
      drawn = last == last_marker.end() || std::hypot(cx - last->second.first, cy - last->second.second) >= kMarkersApart;
    }
    if (drawn) last_marker[p.series] = {cx, cy};
    out += "<circle class=\"point\" cx=\"" + px(cx) + "\" cy=\"" + px(cy) + "\" r=\"" + (drawn ? "3" : "0") +
           "\" fill=\"none\" stroke=\"" +
           kColours[p.series % 8] + "\" data-series=\"" + std::to_string(p.series) + "\" data-x=\"" + exact(p.x) +
           "\" data-y=\"" + exact(p.y) + "\"/>\n";
    if (!p.label.empty())
      out += "<text class=\"pointlabel\" x=\"" + px(X(p.x) + 4) + "\" y=\"" + px(Y(p.y) - 4) + "\" font-size=\"9\">" +
             xml_escape(p.label) + "</text>\n";
  }
  out += "</g>\n";
  // Insets and the overlay legend.
  double iy = a.y + 16;
  for (const auto& inset : t.insets) {
    std::string s = ex.text(inset, cell);
    if (s.empty()) continue;
    out += "<text class=\"inset\" x=\"" + px(a.x + a.w - 8) + "\" y=\"" + px(a.y + a.h - 10 - (iy - a.y - 16)) +
           "\" font-size=\"11\" text-anchor=\"end\">" + xml_escape(s) + "</text>\n";
    iy += 14;
  }
  draw_legend_lines(out, key, r.x + 12, a.y + a.h + 58 + foot_height, [&](size_t k, double x, double y) {
    if (k < plan.series_names.size())
      out += "<line x1=\"" + px(x) + "\" y1=\"" + px(y - 4) + "\" x2=\"" + px(x + 20) + "\" y2=\"" + px(y - 4) + "\" stroke=\"" +
             kColours[k % 8] + "\" stroke-width=\"2\"/>";
    else
      out += "<rect x=\"" + px(x) + "\" y=\"" + px(y - 10) + "\" width=\"20\" height=\"12\" fill=\"" +
             kColours[plan.band_names[k - plan.series_names.size()].second % 8] + "\" fill-opacity=\"0.2\"/>";
  });
  out += "</g>\n";
  return out;
}

}  // namespace

bool has_graph_template(const std::string& path) { return find_graph_template(path) != nullptr; }

std::string render_graph_svg(const Block& g, const std::string& id_prefix) {
  const GraphTemplate* t = find_graph_template(g.template_path);
  static const GraphTemplate plain = [] {
    GraphTemplate p;
    p.titles.push_back("{_TITLE}");
    return p;
  }();
  if (!t) t = &plain;
  Expander ex(g);
  int rows = 1, cols = 1, cells = 1;
  if (t->grid_rows > 0 && t->grid_cols > 0) {
    rows = std::clamp(t->grid_rows, 1, 3);
    cols = std::clamp(t->grid_cols, 1, 3);
    cells = rows * cols;
  } else if (t->panel) {
    rows = std::clamp(static_cast<int>(ex.number("{_NROWS}", 1).value_or(1)), 1, 3);
    cols = std::clamp(static_cast<int>(ex.number("{_NCOLS}", 1).value_or(1)), 1, 3);
    cells = std::clamp(static_cast<int>(ex.number("{_NPLOTS}", 1).value_or(rows * cols)), 1, rows * cols);
  }
  const bool several = rows * cols > 1;
  const double cw = several ? std::max(t->width / cols, 300.0) : t->width;
  const double ch = several ? std::max(t->height / rows, 240.0) : t->height;
  const double W = cw * cols;
  // A title that repeats an earlier one (ignoring case), such as a panel
  // label equal to the graph's title, is shown once.
  std::vector<std::string> titles, shown;
  for (const auto& s : t->titles) {
    std::string text = ex.text(s, 1), folded = text;
    for (auto& ch : folded) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (std::find(shown.begin(), shown.end(), folded) != shown.end()) continue;
    shown.push_back(std::move(folded));
    // A title wider than the picture breaks into lines of about even width.
    for (std::string& line : broken_lines(text, W - 24, 15, Face::bold)) titles.push_back(std::move(line));
  }
  const double top = 12 + 20.0 * static_cast<double>(titles.size());
  const double H = top + ch * rows;
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"graph\" width=\"" + px(W) + "\" height=\"" +
                    px(H) + "\" viewBox=\"0 0 " + px(W) + " " + px(H) + "\" font-family=\"Arial, Helvetica, sans-serif\"" +
                    " data-name=\"" + xml_escape(g.name) + "\" data-template=\"" + xml_escape(g.template_path) + "\">\n";
  out += "<title>" + xml_escape(g.label.empty() ? g.name : g.label) + "</title>\n";
  out += "<rect width=\"" + px(W) + "\" height=\"" + px(H) + "\" fill=\"#ffffff\"/>\n";
  double ty = 24;
  for (const auto& s : titles) {
    out += "<text class=\"title\" x=\"" + px(W / 2) + "\" y=\"" + px(ty) +
           "\" font-size=\"15\" font-weight=\"bold\" text-anchor=\"middle\">" + xml_escape(s) + "</text>\n";
    ty += 20;
  }
  if (t == &plain) {
    out += "</svg>\n";
    return out;
  }
  GraphIds ids{id_prefix, 0};
  // A legend is drawn by the cells beside its entries; a legend title
  // without entries is not drawn at all.
  for (int k = 1; k <= cells; ++k) {
    if (t->panel && !t->panel_all && !ex.on("_MAKEPLOT#", k)) continue;
    const int row = (k - 1) / cols, col = (k - 1) % cols;
    if (k == t->text_cell) {
      // The insets of the cell as lines of a framed text box.
      const Rect r{col * cw, top + row * ch, cw, ch};
      out += "<g class=\"cell textcell\" data-cell=\"" + std::to_string(k) + "\">\n<rect x=\"" + px(r.x + 20) +
             "\" y=\"" + px(r.y + 28) + "\" width=\"" + px(r.w - 40) + "\" height=\"" + px(r.h - 80) +
             "\" fill=\"#fbfbfd\" stroke=\"#888\"/>\n";
      double y = r.y + 50;
      for (const auto& inset : t->insets) {
        const std::string s = ex.text(inset, k);
        if (s.empty()) continue;
        out += "<text class=\"inset\" x=\"" + px(r.x + 32) + "\" y=\"" + px(y) + "\" font-size=\"11\">" +
               xml_escape(s) + "</text>\n";
        y += 15;
      }
      out += "</g>\n";
      continue;
    }
    out += draw_cell(*t, g, ex, k, Rect{col * cw, top + row * ch, cw, ch}, &ids);
  }
  out += "</svg>\n";
  return out;
}

namespace {

// The renderer sits beside the program that runs it.
std::string renderer_path() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("vrelpng") : (exe.parent_path() / "vrelpng").string();
}

// The renderer of the run: started for the first PNG file and kept for the
// others (loading its libraries and fonts is most of its work), started
// again after one that ended. It takes requests "NAME-LENGTH SVG-LENGTH\n"
// followed by the name and the SVG on its standard input, and answers each
// with "STATUS LENGTH\n" and the PNG bytes (status 0) or the reason on its
// standard output; at the end of its input it ends. No renderer outlives
// the run: it is ended and waited for when the run ends (end_at_exit), the
// termination handler kills it (files::set_child_for_signals), and it ends
// itself when vrel does (its parent-death signal).
struct Renderer {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;  // its standard input, output and error, as this process sees them
  std::string said;                 // the end of what it wrote to its standard error
  // Graphs in a row that the renderer lost (it ended, even in a second
  // renderer, hung or garbled its answer; each start under a tight memory
  // limit takes seconds before its libraries give up): after two, no other
  // is started, and the reason of the last one stands.
  int lost_in_a_row = 0;
  std::string lost_why;
};
Renderer g_renderer;
std::mutex g_renderer_mutex;

void close_fd(int* fd) {
  if (*fd >= 0) ::close(*fd);
  *fd = -1;
}

void end_at_exit();

// Starts the renderer; false with errno set when it cannot be.
bool start_renderer(Renderer* r) {
  int fd[6] = {-1, -1, -1, -1, -1, -1};  // its stdin read/write, stdout read/write, stderr read/write
  auto close_all = [&fd] {
    for (int& f : fd) close_fd(&f);
  };
  for (int i = 0; i < 6; i += 2)
    if (::pipe2(fd + i, O_CLOEXEC) != 0) {
      const int saved = errno;
      close_all();
      errno = saved;
      return false;
    }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // The child gets the pipes as its standard streams and no other
  // descriptor of this run (no lock of a data set or a folder), with every
  // signal unblocked and at its default action.
  posix_spawn_file_actions_adddup2(&actions, fd[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fd[3], 1);
  posix_spawn_file_actions_adddup2(&actions, fd[5], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // The renderer is told this process's number: it ends at once when its
  // parent is another (this run ended before it could ask for the signal
  // that ends it with its parent). That signal comes when the thread that
  // started it ends: graphs are drawn on the step's thread, which lives as
  // long as the run; a renderer ended so anyway loses no graph (one whose
  // renderer ended is drawn again in a new one).
  const std::string path = renderer_path(), parent = std::to_string(::getpid());
  char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("--parent"), const_cast<char*>(parent.c_str()),
                  nullptr};
  const int spawned = posix_spawn(&r->pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    close_all();
    r->pid = -1;
    errno = spawned;
    return false;
  }
  files::set_child_for_signals(r->pid);
  static const bool ended_at_exit = std::atexit(&end_at_exit) == 0;
  (void)ended_at_exit;
  close_fd(&fd[0]);
  close_fd(&fd[3]);
  close_fd(&fd[5]);
  r->in = fd[1];
  r->out = fd[2];
  r->err = fd[4];
  for (int f : {r->in, r->out, r->err}) ::fcntl(f, F_SETFL, O_NONBLOCK);
  return true;
}

// Ends the renderer and drops it; its wait status. Its input is closed
// first, at whose end it ends by itself; unless asked to wait so long for
// that, it is killed. The termination handler forgets it before the wait
// that frees its process number, so that it never signals another process
// of that number.
int end_renderer(Renderer* r, std::chrono::milliseconds patience = std::chrono::milliseconds(0)) {
  close_fd(&r->in);
  close_fd(&r->out);
  close_fd(&r->err);
  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    // Whether it has ended, without collecting it (the number stays its own).
    siginfo_t info{};
    const int waited = ::waitid(P_PID, static_cast<id_t>(r->pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (waited != 0 && errno == EINTR) continue;
    if (waited != 0 || info.si_pid == r->pid) break;
    if (std::chrono::steady_clock::now() >= until) {
      ::kill(r->pid, SIGKILL);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  files::set_child_for_signals(-1);
  int status = 0;
  while (::waitpid(r->pid, &status, 0) < 0 && errno == EINTR) {
  }
  r->pid = -1;
  return status;
}

// At the end of the run (exit 0 to 3, after the out-of-memory stop of a
// step too) the renderer is waited for: its input closed, killed after a
// short wait.
void end_at_exit() {
  std::unique_lock lock(g_renderer_mutex, std::try_to_lock);
  if (lock.owns_lock() && g_renderer.pid > 0) end_renderer(&g_renderer, std::chrono::milliseconds(2000));
}

// How an exchange with the renderer ended.
enum class Exchange { kAnswered, kEnded, kGarbled, kSilent };

// How long a renderer may go without a byte before it is taken as hung
// (system option GRAPHWAIT=, in seconds; 0: no limit).
int renderer_patience_seconds() {
  const auto v = options::get("GRAPHWAIT");
  return v ? std::atoi(v->c_str()) : 120;
}

// Sends a request and reads its answer, the request going in while answers
// and messages come out so that no pipe fills up with both sides waiting.
Exchange exchange(Renderer* r, const std::string& request, int patience_seconds, int* code, std::string* answer) {
  size_t written = 0;
  std::string got;
  size_t header = std::string::npos, length = 0;
  char buffer[65536];
  r->said.clear();
  const int patience_ms = patience_seconds > 0 ? patience_seconds * 1000 : -1;
  for (;;) {
    pollfd watch[3] = {{written < request.size() ? r->in : -1, POLLOUT, 0}, {r->out, POLLIN, 0}, {r->err, POLLIN, 0}};
    const int ready = ::poll(watch, 3, patience_ms);
    if (ready == 0) return Exchange::kSilent;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Exchange::kEnded;
    }
    if (watch[0].revents != 0) {
      const ssize_t n = ::write(r->in, request.data() + written, request.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A renderer that stops reading has ended; its output tells the rest.
      else if (errno != EINTR && errno != EAGAIN) written = request.size();
    }
    if (watch[2].revents != 0) {
      const ssize_t n = ::read(r->err, buffer, sizeof buffer);
      if (n > 0) {
        r->said.append(buffer, static_cast<size_t>(n));
        if (r->said.size() > 8192) r->said.erase(0, r->said.size() - 4096);
      } else if (n == 0) {
        close_fd(&r->err);
      }
    }
    if (watch[1].revents != 0) {
      const ssize_t n = ::read(r->out, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return Exchange::kEnded;
      if (n > 0) got.append(buffer, static_cast<size_t>(n));
      if (header == std::string::npos && (header = got.find('\n')) != std::string::npos &&
          std::sscanf(got.c_str(), "%d %zu", code, &length) != 2)
        return Exchange::kGarbled;
      if (header != std::string::npos && got.size() >= header + 1 + length) {
        *answer = got.substr(header + 1, length);
        return Exchange::kAnswered;
      }
    }
  }
}

// The last line a renderer that ended wrote, cut to a line's length at a
// character's boundary (the renderer writes its libraries' messages
// without a process number or a time, so equal runs give equal words).
std::string last_line(std::string said) {
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
  const size_t at = said.rfind('\n');
  if (at != std::string::npos) said.erase(0, at + 1);
  if (said.size() > 200) {
    size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(said[cut]) & 0xC0) == 0x80) --cut;
    said = said.substr(0, cut) + "...";
  }
  return said;
}

}  // namespace

bool png_from_svg(const std::string& svg, const std::string& name, std::string* png, std::string* why) {
  std::lock_guard lock(g_renderer_mutex);
  Renderer& r = g_renderer;
  png->clear();
  if (r.pid < 0 && r.lost_in_a_row >= 2) {
    *why = r.lost_why + " The renderer is not started again: two graphs in a row were lost to it.";
    return false;
  }
  const int patience = renderer_patience_seconds();
  const std::string request = std::to_string(name.size()) + " " + std::to_string(svg.size()) + "\n" + name + svg;
  // A graph whose renderer ended (by a signal, or closing its output) is
  // drawn once more in a new renderer, whatever the one that ended drew
  // before: the end may have come from outside (a signal, a killer of
  // processes under memory pressure) or from a start that failed. One it
  // refused, garbled or did not answer within the time limit is not.
  for (int attempt = 0;; ++attempt) {
    if (r.pid < 0 && !start_renderer(&r)) {
      *why = "the renderer " + renderer_path() + " could not be started (" + std::strerror(errno) + ").";
      return false;
    }
    int code = 1;
    std::string answer;
    Exchange outcome = Exchange::kEnded;
    try {
      outcome = exchange(&r, request, patience, &code, &answer);
    } catch (const std::bad_alloc&) {
      // Memory that runs out here ends the step; the renderer goes first.
      end_renderer(&r);
      throw;
    }
    if (outcome == Exchange::kAnswered) {
      r.lost_in_a_row = 0;
      if (code == 0 && !answer.empty()) {
        *png = std::move(answer);
        return true;
      }
      *why = answer.empty() ? std::string("the renderer failed.") : answer;
      return false;
    }
    // The renderer ended, hung or garbled its answer: the next request gets
    // a new renderer (one still running is ended first).
    const int status = end_renderer(&r);
    const std::string said = last_line(r.said);
    if (outcome == Exchange::kSilent) {
      *why = "the renderer did not answer within " + std::to_string(patience) + " s (system option GRAPHWAIT=).";
    } else if (outcome == Exchange::kGarbled) {
      *why = "the renderer's answer could not be read" + (said.empty() ? std::string() : " (" + said + ")") + ".";
    } else if (WIFSIGNALED(status)) {
      const char* signal_name = sigabbrev_np(WTERMSIG(status));
      *why = "the renderer ended by signal " +
             (signal_name ? "SIG" + std::string(signal_name) : std::to_string(WTERMSIG(status))) +
             (said.empty() ? "" : " (" + said + ")") + ".";
    } else {
      *why = said.empty() ? "the renderer ended before it drew the image." : said;
    }
    if (outcome == Exchange::kEnded && attempt == 0) continue;
    ++r.lost_in_a_row;
    r.lost_why = *why;
    return false;
  }
}

namespace {
std::map<std::string, Block>& data_objects() {
  static std::map<std::string, Block> all;
  return all;
}
}  // namespace

void keep_data_object(const Block& data) { data_objects()[data.name] = data; }
const Block* find_data_object(const std::string& name) {
  auto it = data_objects().find(name);
  return it == data_objects().end() ? nullptr : &it->second;
}
void forget_data_objects() { data_objects().clear(); }

}  // namespace host::output
