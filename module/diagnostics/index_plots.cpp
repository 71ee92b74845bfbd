// Line-printer index plots (IPLOTS): one character plot per regression
// diagnostic of the last diagnostics pass, the statistic against the case
// number, drawn in a grid of characters and printed line by line. A group
// with more cases than fit on a line gets several panels per statistic.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/diagnostics/diagnostics.h"
#include "module/diagnostics/diagnostics_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/report/support.h"

namespace {

constexpr double kLargest = 1.7976931348623157e308;
constexpr int32_t kRawLine = 1961;   // catalogue 372: a line printed as it stands

void print_line(const std::string& text) {
  std::string line = text;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  host_print_message(372, kRawLine, static_cast<int32_t>(line.size()), line.c_str());
}

// A nice axis over [lo, hi]: ends on multiples of an increment of 1, 2,
// 2.5 or 5 times a power of ten, with about `target` intervals.
struct Axis {
  double lo, hi, increment;
  int32_t intervals;
};

Axis nice_axis(double lo, double hi, int32_t target) {
  if (lo == kLargest && hi == -kLargest) lo = hi = 0;
  if (hi - lo <= 1.053671212772351e-8 * std::max(std::fabs(lo), std::fabs(hi)) || hi - lo <= 2.2250738585072014e-305) {
    double half = std::fabs((lo + hi) / 2);
    if (half <= 2.2250738585072014e-305) half = 1;
    const double m = (lo + hi) / 2;
    lo = m - half;
    hi = m + half;
  }
  const double raw = (hi - lo) / target;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  const double mantissa = raw / power - 1.110223024625157e-13;
  double step = 10;
  for (double candidate : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (candidate >= mantissa) {
      step = candidate;
      break;
    }
  Axis a;
  a.increment = step * power;
  a.lo = std::floor(lo / a.increment + 1e-9) * a.increment;
  a.hi = std::ceil(hi / a.increment - 1e-9) * a.increment;
  a.intervals = std::max(1, static_cast<int32_t>(std::lround((a.hi - a.lo) / a.increment)));
  return a;
}

std::string tick_text(double v, double increment) {
  if (std::fabs(v) < increment * 1e-9) v = 0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", v);
  return buffer;
}

struct Plotted {
  int32_t position;
  int32_t first_line, second_line;
  int32_t parameter;     // DFBETA: the parameter, else -1
  int32_t dfbeta_index;  // DFBETA: its index among the plotted DFBETAs
};

// One panel: cases first..last (1-based) of the statistic at `position`.
void print_panel(const ProcedureContext* c, const DiagnosticsFields* g, const Plotted& s, int64_t first, int64_t last,
                 int32_t columns_per_case) {
  const Axis v = nice_axis(g->minima[s.position], g->maxima[s.position], 8);
  const int32_t per_interval = std::max(1, std::min(5, 40 / v.intervals));
  const int32_t rows = v.intervals * per_interval + 1;
  const int64_t cases = last - first + 1;
  const auto width = static_cast<int32_t>(cases * columns_per_case);
  constexpr int32_t kLabel = 11;   // tick label field, then the frame
  std::vector<std::string> grid(static_cast<size_t>(rows), std::string(static_cast<size_t>(kLabel + 1 + width + 1), ' '));
  for (int32_t r = 0; r < rows; ++r) {
    std::string& line = grid[static_cast<size_t>(r)];
    const bool tick = (rows - 1 - r) % per_interval == 0;
    line[kLabel] = tick ? '+' : '|';
    if (tick) {
      const double value = v.lo + v.increment * ((rows - 1 - r) / per_interval);
      const std::string text = tick_text(value, v.increment);
      const auto at = static_cast<size_t>(std::max(0, kLabel - 1 - static_cast<int32_t>(text.size())));
      line.replace(at, text.size(), text.substr(0, static_cast<size_t>(kLabel - 1)));
    }
  }
  const double unit = v.increment / per_interval;
  for (int64_t i = first; i <= last; ++i) {
    const double y = g->records[(i - 1) * g->record_doubles + s.position];
    if (is_missing_value(y)) continue;
    const auto row = static_cast<int32_t>(std::floor((y - v.lo) / unit + 0.5000000105367122));
    const int32_t r = rows - 1 - std::clamp(row, 0, rows - 1);
    const auto col = static_cast<size_t>(kLabel + 1 + (i - first) * columns_per_case + columns_per_case / 2);
    char& cell = grid[static_cast<size_t>(r)][col];
    if (cell == ' ') cell = '*';
  }
  // Headings, the grid, the case-number axis.
  if (s.parameter >= 0) {
    const std::string_view name = report::parameter_name(c, s.parameter);
    host_print_message(372, s.first_line, static_cast<int32_t>(name.size()), name.data());
    host_print_message(372, s.second_line, s.dfbeta_index);
  } else {
    host_print_message(372, s.first_line);
    host_print_message(372, s.second_line);
  }
  print_line("");
  for (const std::string& line : grid) print_line(line);
  std::string axis(static_cast<size_t>(kLabel + 1 + width + 1), ' ');
  std::string labels(axis.size() + 8, ' ');
  for (size_t k = static_cast<size_t>(kLabel); k < axis.size(); ++k) axis[k] = '-';
  axis[kLabel] = '+';
  for (int64_t i = first; i <= last; ++i) {
    const auto col = static_cast<size_t>(kLabel + 1 + (i - first) * columns_per_case + columns_per_case / 2);
    if (i % 5 == 0) axis[col] = '+';
    // Case numbers under every fifth tick that has room.
    if (i % 5 == 0 && (columns_per_case >= 2 || i % 10 == 0)) {
      const std::string text = std::to_string(i);
      const size_t at = col >= text.size() / 2 ? col - text.size() / 2 : 0;
      if (at + text.size() <= labels.size() && labels.compare(at > 0 ? at - 1 : 0, text.size() + 1, std::string(text.size() + 1, ' ')) == 0)
        labels.replace(at, text.size(), text);
    }
  }
  print_line(axis);
  print_line(labels);
  print_line(std::string(static_cast<size_t>(std::max(0, kLabel + 1 + width / 2 - 8)), ' ') + "Case Number INDEX");
  print_line("");
}

}  // namespace

void print_index_plots(ProcedureContext* c) {
  const DiagnosticsFields* g = last_diagnostics(c);
  if (g == nullptr || g->count == 0) return;
  const int32_t P = g->parameters;
  const FitFields& f = *c->fit;
  std::vector<Plotted> plotted = {{kDiagResChi, 145, 63, -1, 0}, {kDiagResDev, 146, 64, -1, 0}, {kDiagHat, 150, 65, -1, 0}};
  int32_t dfbetas = 0;
  for (int32_t j = 0; j < P; ++j)
    if ((f.flag_strings == nullptr || f.flag_strings[j] < '2') && c->parameter_status[j] != '0')
      plotted.push_back({kDiagDfbeta + j, 147, 66, j, dfbetas++});
  plotted.push_back({10 + P + kDiagC, 148, 141, -1, 0});
  plotted.push_back({10 + P + kDiagCbar, 148, 142, -1, 0});
  plotted.push_back({10 + P + kDiagDifDev, 236, 143, -1, 0});
  plotted.push_back({10 + P + kDiagDifChisq, 149, 144, -1, 0});

  // Cases per panel: as many as fit on a line of the host's line size.
  double line_size = 132;
  if (host_get_option_number("LINESIZE", 8, &line_size) != 0 || !(line_size >= 64)) line_size = 132;
  const int64_t n = g->count;
  int64_t capacity = static_cast<int64_t>(line_size) - 14;
  int64_t per_panel;
  if (n > capacity) {
    capacity = capacity / 5 * 5;
    const int64_t panels = (n + capacity - 1) / capacity;
    per_panel = (n + 5 * panels - 1) / (5 * panels) * 5;
  } else {
    per_panel = (n + 4) / 5 * 5;
  }
  const auto columns_per_case = static_cast<int32_t>(std::max<int64_t>(1, (capacity / 5 * 5) / per_panel));
  host_print_message(372, 430);
  for (const Plotted& s : plotted)
    for (int64_t first = 1; first <= n; first += per_panel)
      print_panel(c, g, s, first, std::min(n, first + per_panel - 1), columns_per_case);
}
