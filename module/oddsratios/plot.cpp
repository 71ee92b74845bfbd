// The odds-ratio plot of an odds-ratio table: the rows each printer passes
// on, the axis range over them (widened to contain 1, padded for clipped
// arrows, safe on a log axis), and the plot drawn with the PLOTS=ODDSRATIO
// options of the step.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/graphics/oddsratio_plot.h"
#include "module/oddsratios/oddsratios.h"

namespace {
// Bounds on what the plot shows: a value at or below kFloor prints as 0 and cannot set an end of a
// log axis, and kCap limits displayed values and the axis maximum.
constexpr double kFloor = 1.491668147e-154;
constexpr double kCap = 1.3407807929942596e154;
// True for every NaN, so for every class of missing value; callers test it first because
// comparisons with a NaN are false and would let it slip through min and max.
bool missing(double v) { return std::isnan(v); }

// Base 1 stands for the natural logarithm; anything other than 1 and 2 is taken as 10, so callers
// must rule out base 0, the linear axis, first.
double log_b(double v, int32_t base) {
  if (base == 1) return std::log(v);
  if (base == 2) return std::log10(v) / 0.3010299956639812;
  return std::log10(v);
}
double base_value(int32_t base) { return base == 1 ? std::exp(1.0) : base; }
}  // namespace

// Widens the running *minimum and *maximum by one row. An interval end counts with its raw value,
// and the odds ratio stands in, with its display value, where the end cannot be used. On a log
// axis with lower 0 and odds ratio 2.5, the lower end's display value is only kFloor, so the
// minimum is compared with 2.5 instead.
void update_axis_range(double odds_ratio, double lower, double upper, double or_display, double lower_display,
                       double upper_display, double* minimum, double* maximum, int32_t log_axis) {
  const bool log = log_axis != 0;
  if (!missing(lower) && (!log || lower_display > kFloor)) *minimum = std::min(lower, *minimum);
  else if (!missing(odds_ratio) && or_display > kFloor) *minimum = std::min(or_display, *minimum);
  // On a linear axis the odds ratio replaces a missing upper end whatever its size, 0 included; on
  // a log axis it must also lie above kFloor.
  if (!missing(upper) && (!log || upper_display > kFloor)) *maximum = std::max(upper, *maximum);
  else if (!missing(odds_ratio) && ((missing(upper) && !log) || or_display > kFloor))
    *maximum = std::max(or_display, *maximum);
}

// Moves each end outwards by 2.5% of the range, only under range clipping with interval display 3
// or 4. Missing ends come out still NaN, and a base other than 0, 1, 2 or 10 leaves the range
// alone.
void pad_axis_range(const ProcedureContext* c, double* minimum, double* maximum) {
  if (!(c->plot_request & 0x200) || !c->orplot_range_clip || (c->orplot_cldisplay != 3 && c->orplot_cldisplay != 4))
    return;
  const int32_t base = c->orplot_logbase;
  if (base == 0) {
    // From 0.5 to 4.5 the pad is 0.1, giving 0.4 to 4.6. From 0.05 to 10.05 it is 0.25, more than
    // the minimum, so the low end stops at 0 rather than turning negative.
    const double pad = 0.025 * (*maximum - *minimum);
    *minimum = pad > *minimum ? 0 : *minimum - pad;
    *maximum += pad;
  } else if (base == 1 || base == 2 || base == 10) {
    // The pad is taken in log units so that both arrows get the same room on the drawn axis: in
    // base 10, 0.1 to 10 has logs -1 and 1 and a pad of 0.05, giving about 0.089 to 11.2.
    const double L = log_b(*minimum, base), U = log_b(*maximum, base), pad = 0.025 * (U - L);
    *minimum = std::pow(base_value(base), L - pad);
    *maximum = std::pow(base_value(base), U + pad);
  }
}

void choose_plot_axis_range(OddsRatioPlotSpec* s, double low, double high, int32_t fixed) {
  const int32_t base = s->log_base;
  const bool log = base != 0;
  double m = missing(low) ? missing_dot() : (fixed & 1) ? low : std::min(1.0, low);
  double M = missing(high) ? missing_dot() : (fixed & 2) ? high : std::max(1.0, high);
  // A range with practically no width cannot carry an axis, so it is opened up around its value,
  // even where the user fixed the ends.
  if (!missing(m) && !missing(M) && M - m < 1e-5) {
    if (!log) {
      // A range within 0 to 2 becomes exactly that; otherwise one unit is added on each side
      // without going below 0, so 5 to 5 becomes 4 to 6.
      if (m >= 0 && M <= 2) m = 0, M = 2;
      else m = std::max(0.0, m - 1), M = M + 1;
    } else {
      const double e = std::exp(1.0);
      const bool inside = (base == 1 && m >= 1 / e && M <= e) || (base == 2 && m >= 0.5 && M <= 2) ||
                          (base == 10 && m >= 0.1 && M <= 10);
      // Close to 1 the axis runs one power of the base either side of it, such as 0.1 to 10.
      if (inside) {
        m = base == 1 ? 0.36787944117144233 : base == 2 ? 0.5 : 0.1;
        M = base == 1 ? 2.718281828459045 : base == 2 ? 2 : 10;
      } else if (base == 1 || base == 2 || base == 10) {
        // Elsewhere the low end is rounded to its nearest whole exponent and the axis goes one
        // power either side: in base 10, 200 has log 2.30, so c is 2 and the axis is 10 to 1000.
        const double c = std::floor(log_b(m, base) + 0.5);
        const double lo = base == 1 ? -708.3964185 : base == 2 ? -1023.1538532253076 : -308;
        const double hi = base == 1 ? 709.782712893384 : base == 2 ? 1023.1538532253076 : 308;
        // An end whose new exponent falls outside the limits keeps its value, which stops pow from
        // overflowing to infinity or vanishing to 0.
        if (c - 1 > lo && c - 1 < hi) m = std::pow(base_value(base), c - 1);
        if (c + 1 > lo && c + 1 < hi) M = std::pow(base_value(base), c + 1);
      }
    }
  }
  if (!missing(M)) {
    // When no value exceeds 1 the high end sits at 1, the edge of the plot; 2 leaves space beyond
    // the reference value.
    if (!log && M > 0.999 && M < 1.01) M = 2;
    M = std::min(M, kCap);
  }
  // A log axis has no place for 0 or a negative minimum, so the low end is raised to the floor.
  if (!missing(m) && log && m < kFloor) m = kFloor;
  s->axis_min = m;
  s->axis_max = M;
}

// Decides which ends lose their axis offset. It reads s->axis_min, so choose_plot_axis_range must
// have run; for other interval displays the spec's flags are left untouched.
void set_plot_axis_offsets(const ProcedureContext* c, OddsRatioPlotSpec* s) {
  if (c->orplot_cldisplay != 3 && c->orplot_cldisplay != 4) return;
  const bool log = s->log_base != 0;
  if (c->orplot_range_clip) {
    s->no_min_offset = log ? 1 : 0;
    s->no_max_offset = 1;
    return;
  }
  // Without clipping only an end the user gave loses its offset, and a linear axis starting at 0
  // keeps it.
  if (!missing(c->orplot_range_min)) s->no_min_offset = log ? 1 : (s->axis_min != 0 ? 1 : 0);
  if (!missing(c->orplot_range_max)) s->no_max_offset = 1;
}

// "OR (lower, upper)", each value in "%-6g" form through the host's
// formatter, which prints any other missing value as the host shows it
// ("." or its class letter); .I is the word for infinity.
std::string format_interval_label(double odds_ratio, double lower, double upper) {
  auto text = [](double x) {
    char b[128] = {};
    // The bit pattern is compared because .I is a NaN like the other missing values, so missing()
    // cannot tell them apart. The buffer starts zeroed and its last byte is held back, which keeps
    // the text terminated.
    if (std::bit_cast<uint64_t>(x) == kMissingBitsI) host_get_message_text(b, sizeof b - 1, 372, 801);
    else host_format_text(b, sizeof b, "%-6g", !missing(x) && x <= kFloor ? 0.0 : x);
    return std::string(b);
  };
  return text(odds_ratio) + " (" + text(lower) + ", " + text(upper) + ")";
}

// Attaches the two label lines to the row added last, so the row must be collected before its
// lines. Resizing first gives empty lines to earlier rows that had none and keeps both vectors
// parallel to the labels.
void set_odds_ratio_row_lines(OddsRatioPlotCollector* rows, const std::string& first, const std::string& second) {
  rows->first_lines.resize(rows->labels.size());
  rows->second_lines.resize(rows->labels.size());
  if (rows->labels.empty()) return;
  rows->first_lines.back() = first;
  rows->second_lines.back() = second;
}

void collect_odds_ratio_lines(void* collector, const char* first, int32_t first_length, const char* second,
                              int32_t second_length) {
  auto* rows = static_cast<OddsRatioPlotCollector*>(collector);
  // A null pointer or a negative length gives an empty text; cast directly, a negative length
  // would become a huge size. One nonempty second line is enough to mark the whole plot as having
  // comparisons.
  const std::string b(second ? second : "", second ? static_cast<size_t>(std::max(0, second_length)) : 0);
  if (!b.empty()) rows->comparisons = true;
  set_odds_ratio_row_lines(rows, std::string(first ? first : "", first ? static_cast<size_t>(std::max(0, first_length)) : 0), b);
}

// Appends one row to the parallel vectors, which plot_odds_ratio_rows indexes together by the
// number of labels. Trailing blanks are dropped so that they do not widen the label column; an
// all-blank label still makes a row.
void collect_odds_ratio_row(void* collector, const char* label, int32_t length, double estimate, double lower,
                            double upper) {
  auto* rows = static_cast<OddsRatioPlotCollector*>(collector);
  std::string text(label ? label : "", label ? static_cast<size_t>(std::max(0, length)) : 0);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  rows->labels.push_back(std::move(text));
  rows->estimate.push_back(estimate);
  rows->lower.push_back(lower);
  rows->upper.push_back(upper);
}

bool odds_ratio_plot_wanted(const ProcedureContext* c) {
  return c->graphics_enabled && (c->plot_request & 0x200) && c->root_output;
}

// Builds a spec from the collected rows, fixes its axis, emits it and destroys it. Nothing is
// drawn when the plot is not wanted, there are no rows, or no spec can be created.
void plot_odds_ratio_rows(ProcedureContext* c, const OddsRatioPlotCollector& rows, HostString* title) {
  if (!odds_ratio_plot_wanted(c) || rows.labels.empty()) return;
  const auto n = static_cast<int32_t>(rows.labels.size());
  // Starting at 1 keeps the label width positive when every label is empty.
  int32_t width = 1;
  for (const auto& l : rows.labels) width = std::max(width, static_cast<int32_t>(l.size()));
  OddsRatioPlotSpec* s = create_odds_ratio_plot_spec(n, width);
  if (!s) return;
  s->parent = c->root_output;
  s->title = title;
  s->log_base = c->orplot_logbase;
  s->cl_display = c->orplot_cldisplay;
  // The ODDSRATIO statements' plot draws VERTICALBLOCK vertically; the
  // model's table and CLODDS= keep the block with its two label lines.
  s->orientation = c->orplot_type == 2 && rows.statement ? 1 : c->orplot_type;
  s->order = c->orplot_order;
  s->rows_per_panel = c->orplot_npanelpos;
  s->balance_panels = c->orplot_panel;
  s->bar_width = c->orplot_bar_width;
  s->legend_location = c->orplot_legendlocation;
  s->cluster_width = c->orplot_clusterwidth;
  s->dot_plot = c->orplot_dotplot;
  const bool log = s->log_base != 0;
  // Fixed-width text blocks from the pool of label texts, one text per row.
  auto block = [&](const std::vector<std::string>& texts, int32_t* width) {
    int32_t w = 1;
    for (const auto& t : texts) w = std::max(w, static_cast<int32_t>(t.size()));
    auto* out = static_cast<char*>(alloc_or_stop(s->pool, static_cast<int64_t>(n) * w, 0x10));
    // Row i starts at i * w with no terminator, so unused places must be blanks: "A" and "BCD"
    // give w = 3 and "A  BCD". Rows beyond the end of `texts` stay blank.
    std::memset(out, ' ', static_cast<size_t>(n) * static_cast<size_t>(w));
    for (int32_t i = 0; i < n && i < static_cast<int32_t>(texts.size()); ++i)
      std::memcpy(out + static_cast<size_t>(i) * static_cast<size_t>(w), texts[static_cast<size_t>(i)].data(),
                  texts[static_cast<size_t>(i)].size());
    *width = w;
    return out;
  };
  if (s->orientation == 2 && rows.first_lines.size() == static_cast<size_t>(n)) {
    // Both lines at one width; the second only when some row has one.
    size_t w = 1;
    for (const auto& t : rows.first_lines) w = std::max(w, t.size());
    for (const auto& t : rows.second_lines) w = std::max(w, t.size());
    // Padded copies make both block calls compute the same width; they share line_width, and a
    // different second width would misplace the rows of line1.
    std::vector<std::string> a = rows.first_lines, b = rows.second_lines;
    for (auto& t : a) t.resize(w, ' ');
    for (auto& t : b) t.resize(w, ' ');
    s->rows.line1 = block(a, &s->rows.line_width);
    if (rows.units || rows.comparisons) {
      s->rows.line2 = block(b, &s->rows.line_width);
      s->line2_label = host_make_label_string(372, rows.comparisons ? 1087 : 428);
    }
  }
  if (c->orplot_horizontalstat) {
    std::vector<std::string> stats = rows.stats;
    // Ready-made texts are used only when there is one for each row; otherwise all are formatted
    // from the raw values, not from the display values limited below.
    if (stats.size() != static_cast<size_t>(n)) {
      stats.clear();
      for (int32_t i = 0; i < n; ++i) stats.push_back(format_interval_label(rows.estimate[i], rows.lower[i], rows.upper[i]));
    }
    s->rows.stats = block(stats, &s->rows.stats_width);
    s->stats_column = host_make_string("_OR_Stats", -1);
  }
  // Clustered rows: the cluster texts, the cluster options, and per
  // statement the cluster flag, legend title and label width.
  if (rows.clusters.size() == static_cast<size_t>(n)) {
    s->rows.cluster = block(rows.clusters, &s->rows.cluster_width);
    s->cluster_column = host_make_string("_CLUSTER", -1);
    s->cluster_grid = c->orplot_clustergrid != 0 ? 1 : 0;
    const auto statements = static_cast<int64_t>(rows.cluster_flags.size());
    // At least one element is requested, so the allocation is never of size 0. The label widths
    // and titles are read by the same index and must be as long as cluster_flags.
    s->panel_cluster = static_cast<int32_t*>(alloc_or_stop(s->pool, 4 * std::max<int64_t>(statements, 1), 0x10));
    s->panel_label_widths = static_cast<int32_t*>(alloc_or_stop(s->pool, 4 * std::max<int64_t>(statements, 1), 0x10));
    s->panel_legend_titles = static_cast<HostString**>(
        alloc_or_stop(s->pool, static_cast<int64_t>(sizeof(HostString*)) * std::max<int64_t>(statements, 1), 0x10));
    for (int64_t k = 0; k < statements; ++k) {
      s->panel_cluster[k] = rows.cluster_flags[static_cast<size_t>(k)];
      s->panel_label_widths[k] = rows.label_widths[static_cast<size_t>(k)];
      const std::string& t = rows.cluster_titles[static_cast<size_t>(k)];
      s->panel_legend_titles[k] = t.empty() ? nullptr : host_make_string(t.c_str(), static_cast<int64_t>(t.size()));
    }
  }
  // Grouped rows: one panel per group, each with its effect-axis label.
  if (rows.group_count > 0 && rows.groups.size() == static_cast<size_t>(n)) {
    s->group_count = rows.group_count;
    s->group_column = host_make_string("ORGroup", -1);
    for (int32_t i = 0; i < n; ++i) s->rows.group[i] = rows.groups[static_cast<size_t>(i)];
    s->panel_axis_labels = static_cast<HostString**>(
        alloc_or_stop(s->pool, static_cast<int64_t>(sizeof(HostString*)) * rows.group_count, 0x10));
    for (int32_t k = 0; k < rows.group_count; ++k) {
      // A group without a label, or with an empty one, gets a null axis label.
      const std::string& t = k < static_cast<int32_t>(rows.group_labels.size()) ? rows.group_labels[static_cast<size_t>(k)]
                                                                               : std::string();
      s->panel_axis_labels[k] = t.empty() ? nullptr : host_make_string(t.c_str(), static_cast<int64_t>(t.size()));
    }
  } else if (!rows.axis_label.empty()) {
    s->effect_axis_label = host_make_string(rows.axis_label.c_str(), static_cast<int64_t>(rows.axis_label.size()));
  }
  // The ends start reversed so that the first usable value replaces both; lo > hi afterwards means
  // that no row supplied one.
  double lo = 1.7976931348623157e308, hi = -1.7976931348623157e308;
  for (int32_t i = 0; i < n; ++i) {
    std::memcpy(s->rows.labels + static_cast<size_t>(i) * static_cast<size_t>(width), rows.labels[i].data(),
                rows.labels[i].size());
    // Display values: on a log axis the ends are kept within the floor and
    // the cap; a missing value stays missing.
    auto display = [&](double v) { return missing(v) ? v : log ? std::clamp(v, kFloor, kCap) : std::min(v, kCap); };
    s->rows.estimate[i] = display(rows.estimate[i]);
    s->rows.lower[i] = display(rows.lower[i]);
    s->rows.upper[i] = display(rows.upper[i]);
    update_axis_range(rows.estimate[i], rows.lower[i], rows.upper[i], s->rows.estimate[i], s->rows.lower[i],
                      s->rows.upper[i], &lo, &hi, log);
  }
  if (rows.statement && rows.ordinals.size() == static_cast<size_t>(n) && rows.odds_ratios.size() == static_cast<size_t>(n) &&
      rows.raw_lower.size() == static_cast<size_t>(n) && rows.raw_upper.size() == static_cast<size_t>(n)) {
    // The statements' plot: each statement's range (of its odds ratios
    // alone under RANGE=CLIP) padded on its own, the union widened to
    // contain 1; with ORGroup the ends start missing.
    lo = hi = missing_dot();
    // The range gathered in the loop above is discarded here. With or_group the ends stay missing
    // unless the user's range sets them below.
    if (!rows.or_group) {
      int32_t statements = 0;
      // Ordinals count from 0, so the number of statements is the largest plus one.
      for (int32_t k : rows.ordinals) statements = std::max(statements, k + 1);
      lo = 1, hi = 1;
      for (int32_t k = 0; k < statements; ++k) {
        double a = 1.7976931348623157e308, b = -1.7976931348623157e308;
        for (int32_t i = 0; i < n; ++i) {
          if (rows.ordinals[static_cast<size_t>(i)] != k) continue;
          const auto j = static_cast<size_t>(i);
          const double odds = rows.odds_ratios[j];
          if (c->orplot_range_clip) {
            if (!missing(odds)) a = std::min(a, odds), b = std::max(b, odds);
          } else {
            update_axis_range(odds, rows.raw_lower[j], rows.raw_upper[j], s->rows.estimate[i], s->rows.lower[i],
                              s->rows.upper[i], &a, &b, log);
          }
        }
        // A statement without a usable value is skipped, since its reversed starting ends would
        // swamp the union.
        if (a > b) continue;
        // With clipping on a linear axis, statements spanning 2 to 4 and 0.5 to 1 are padded to
        // 1.95 to 4.05 and 0.4875 to 1.0125, and the union is 0.4875 to 4.05.
        pad_axis_range(c, &a, &b);
        lo = std::min(lo, a);
        hi = std::max(hi, b);
      }
    }
  } else {
    if (lo > hi) lo = hi = missing_dot();
    pad_axis_range(c, &lo, &hi);
  }
  int32_t fixed = 0;
  // The user's ends are put in after the padding, so they are not padded, and their bits keep
  // choose_plot_axis_range from stretching them to 1.
  if (!missing(c->orplot_range_min)) lo = c->orplot_range_min, fixed |= 1;
  if (!missing(c->orplot_range_max)) hi = c->orplot_range_max, fixed |= 2;
  choose_plot_axis_range(s, lo, hi, fixed);
  set_plot_axis_offsets(c, s);
  emit_odds_ratio_plot(s);
  destroy_odds_ratio_plot_spec(s);
}
