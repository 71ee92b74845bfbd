// Line-printer index plots (IPLOTS): one character plot per regression
// diagnostic of the last diagnostics pass, the statistic against the case
// number. A group with more cases than fit on a line gets several panels per
// statistic; as many plots as fit (21 lines each) are stacked on a page.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/diagnostics/diagnostics.h"
#include "module/diagnostics/diagnostics_fields.h"
#include "module/diagnostics/line_plot.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/report/support.h"
#include "platform/shown_text.h"

namespace {

constexpr double kLargest = 1.7976931348623157e308;
constexpr int32_t kRawLine = 1961;   // catalogue 372: a line printed as it stands

void print_line(const std::string& text) {
  std::string line = text;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  host_print_message(372, kRawLine, static_cast<int32_t>(line.size()), line.c_str());
}

std::string message_text(int32_t number) {
  char text[257] = {};
  host_get_message_text(text, sizeof text - 1, 372, number);
  return text;
}

// One plotted statistic: its position in the diagnostics record, name,
// axis label and the two heading lines of a plot printed on its own.
struct Plotted {
  int32_t position;
  std::string name, label;
  int32_t first_line, second_line;
  int32_t parameter;     // DFBETA: the parameter, else -1
  int32_t dfbeta_index;  // DFBETA: its index among the plotted DFBETAs
};

}  // namespace

void print_index_plots(ProcedureContext* c) {
  const DiagnosticsFields* g = last_diagnostics(c);
  if (g == nullptr || g->count == 0) return;
  const int32_t P = g->parameters;
  const FitFields& f = *c->fit;
  // The conditional analysis has no deviance statistics: its plots end with
  // the DFBETAs.
  const bool conditional = c->conditional != 0;
  std::vector<Plotted> plotted = {{kDiagResChi, "RESCHI", message_text(124), 145, 63, -1, 0}};
  if (!conditional) plotted.push_back({kDiagResDev, "RESDEV", message_text(126), 146, 64, -1, 0});
  plotted.push_back({kDiagHat, "H", message_text(128), 150, 65, -1, 0});
  int32_t dfbetas = 0;
  for (int32_t j = 0; j < P; ++j)
    if ((f.flag_strings == nullptr || f.flag_strings[j] < '2') && c->parameter_status[j] != '0') {
      const std::string_view pname = report::parameter_name(c, j);
      char label[257] = {};
      host_get_message_text(label, sizeof label - 1, 372, 130, static_cast<int32_t>(pname.size()), pname.data());
      plotted.push_back({kDiagDfbeta + j, "DFBETA" + std::to_string(j), label, 147, 66, j, dfbetas++});
    }
  if (!conditional) {
    plotted.push_back({10 + P + kDiagC, "C", message_text(132), 148, 141, -1, 0});
    plotted.push_back({10 + P + kDiagCbar, "CBAR", message_text(134), 148, 142, -1, 0});
    plotted.push_back({10 + P + kDiagDifDev, "DIFDEV", message_text(136), 236, 143, -1, 0});
    plotted.push_back({10 + P + kDiagDifChisq, "DIFCHISQ", message_text(138), 149, 144, -1, 0});
  }

  double line_size = 132, page_size = 60;
  if (host_get_option_number("LINESIZE", 8, &line_size) != 0 || !(line_size >= 64)) line_size = 132;
  if (host_get_option_number("PAGESIZE", 8, &page_size) != 0 || !(page_size >= 15)) page_size = 60;
  // Each printed row is the grid indented by one blank: the grid is one
  // column narrower than the line, so that the row fits it.
  const auto lines = static_cast<int32_t>(page_size), width = static_cast<int32_t>(line_size) - 1;
  // Plots per page: 21 lines each; the last page not nearly empty.
  int32_t k = static_cast<int32_t>(std::floor((page_size + 0.5) / 21));
  const int32_t s = c->slope_column_count + 8;
  if (s < k) k = s;
  else if (k > 1 && s % k != 0) k = (s + (s + k - 1) / k - 1) / ((s + k - 1) / k);
  // Cases per panel: as many as fit on a line.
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
  const int64_t c5 = (static_cast<int64_t>(line_size) - 14) / 5 * 5;
  const PlotAxisLabels hlabels{message_text(122), "INDEX", 12};

  // The group's heading opens the first page of the plots: it follows the
  // page break that the layout, or the first plot on its own, asks for.
  bool headed = false;
  auto heading = [&] {
    if (!headed) host_print_message(372, 430);
    headed = true;
  };
  // Several plots to a page: k cells stacked, kept in a chain of pages.
  PctPageLayout layout;
  const bool gathered = k > 1;
  if (gathered) {
    create_pct_plot(&layout, lines, width, -1, std::vector<double>(static_cast<size_t>(k), 1.0 / k),
                    [&] {
                      std::vector<double> h(static_cast<size_t>(k), 0.0);
                      h[0] = 1;
                      return h;
                    }(),
                    "m");
    heading();
  }
  auto pass_on = [&] {
    for (const std::string& line : layout.printed) {
      if (line == kPctPageBreak) host_print_new_page(0);
      else print_line(line);
    }
    layout.printed.clear();
  };
  int32_t on_page = 0;
  for (const Plotted& st : plotted) {
    double lo = g->minima[st.position], hi = g->maxima[st.position];
    if (lo == kLargest && hi == -kLargest) lo = hi = 0;
    // A long parameter name in the heading takes a line from the plot.
    const bool long_name =
        st.parameter >= 0 && static_cast<int32_t>(text_columns(report::parameter_name(c, st.parameter))) > width - 55;
    const int32_t plot_lines = long_name ? lines - 1 : lines;
    for (int64_t first = 1; first <= n; first += per_panel) {
      const int64_t last = std::min(n, first + per_panel - 1);
      PctPlot plot;
      PlotAxis haxis;
      haxis.lo = static_cast<double>(first);
      haxis.hi = static_cast<double>(first + per_panel - 1);
      haxis.increment = 5;
      haxis.flags = kAxisBox | kAxisIntegerIncrement;
      haxis.per_interval = std::max<int64_t>(c5, per_panel) < n ? 5 : static_cast<int32_t>(5 * (c5 / per_panel));
      PlotAxis vaxis;
      vaxis.lo = lo;
      vaxis.hi = hi;
      vaxis.flags = kAxisBox;
      const PlotAxisLabels vlabels{st.label, st.name, 12};
      if (setup_pct_plot_grid(&plot, gathered ? &layout : nullptr, plot_lines, width, hlabels, &haxis, vlabels,
                              &vaxis) != 0)
        continue;
      heading();
      // The next plot's cell is prepared while this one is filled.
      if (gathered) fill_pct_cycle(&layout);
      for (int64_t i = first; i <= last; ++i) {
        const double y = g->records[(i - 1) * g->record_doubles + st.position];
        if (!is_missing_value(y)) plot_pct_point(&plot, static_cast<double>(i), y, '*');
      }
      if (gathered) {
        if (++on_page == k) {
          flush_pct_plot(&layout);
          pass_on();
          on_page = 0;
        }
        continue;
      }
      if (st.parameter >= 0) {
        const std::string_view name = report::parameter_name(c, st.parameter);
        host_print_message(372, st.first_line, static_cast<int32_t>(name.size()), name.data());
        host_print_message(372, st.second_line, st.dfbeta_index);
      } else {
        host_print_message(372, st.first_line);
        host_print_message(372, st.second_line);
      }
      print_line("");
      for (const std::string& line : pct_plot_lines(plot)) print_line(line);
      print_line("");
    }
  }
  if (gathered) {
    flush_pct_plot(&layout);
    pass_on();
  }
  heading();
}
