// The odds-ratio plot: main dynamics from the plot record, then one graph (single
// form), one graph per panel of rows (paged form) or the rows sorted by odds
// ratio first (sorted form). Each panel's rows go to the host as a graph
// data object with the columns the "Graphics.ORPlot" template reads.
#include "module/graphics/oddsratio_plot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/graphics/graph.h"

namespace {

// Draws odds ratios with their confidence limits as one graph, or as a group of graphs holding a
// page or a row group each. A spec is created with defaults, filled in by the caller, drawn once
// and then destroyed with its pool. Drawing settles the panel sizes, sends the settings common to
// all panels, and puts the row indexes in order. It then writes the data of each panel, sends that
// panel's own settings and renders it. Settings for the whole plot are plain dynamics, while those
// of one panel are cell dynamics, cleared between panels. The spec is also working storage:
// drawing changes its row count, panel size and possibly its bar width.
bool is_missing(double v) { return std::isnan(v); }

// Writes the given rows, in their order, as the panel's data object; with a
// common odds ratio its row is appended and flagged in the column `common_or`
// names.
HostString* write_panel(OddsRatioPlotSpec* s, std::vector<int32_t> rows) {
  // The caller has already taken the common row out of row_count, so row_count is now that row's
  // index. The vector is a copy, so appending here leaves the caller's order alone.
  if (s->common_or) rows.push_back(s->row_count);
  const size_t count = rows.size();
  const int32_t w = s->rows.label_width > 0 ? s->rows.label_width : 1;
  std::vector<double> est(count), lo(count), hi(count), group(count), common(count);
  // Fixed-width text columns taken row by row in the panel's order.
  auto texts = [&](const char* source, int32_t width) {
    // The buffer keeps at least one byte per row, so a missing source with width 0 still gives a
    // valid, blank buffer. Such a column is not added below.
    std::vector<char> out(count * static_cast<size_t>(std::max(width, 1)), ' ');
    for (size_t i = 0; source && i < count; ++i)
      std::memcpy(out.data() + i * static_cast<size_t>(width),
                  source + static_cast<size_t>(rows[i]) * static_cast<size_t>(width), static_cast<size_t>(width));
    return out;
  };
  for (size_t i = 0; i < count; ++i) {
    const int32_t r = rows[i];
    est[i] = s->rows.estimate[r];
    lo[i] = s->rows.lower[r];
    hi[i] = s->rows.upper[r];
    group[i] = s->rows.group[r];
    // The flag is 1 for the appended common row and 0 for the others, letting the template tell
    // them apart.
    common[i] = r == s->row_count && s->common_or ? 1 : 0;
  }
  const std::vector<char> labels = texts(s->rows.labels, w);
  // The columns point into these local vectors and strings, which therefore have to live until
  // write_graph_data has run.
  std::vector<GraphDataColumn> columns = {{"_EffectLabel", true, w, labels.data()},
                                          {"OddsRatioEstDisplay", false, 0, est.data()},
                                          {"LowerCLDisplay", false, 0, lo.data()},
                                          {"UpperCLDisplay", false, 0, hi.data()}};
  const std::vector<char> line1 = texts(s->rows.line1, s->rows.line_width), line2 = texts(s->rows.line2, s->rows.line_width),
                          stats = texts(s->rows.stats, s->rows.stats_width);
  // Optional text columns are added just when their source exists. The main dynamics test the same
  // pointers for _Effect1 and _Effect2, so names and conditions must stay in step.
  if (s->rows.line1) columns.push_back({"_Effect1", true, s->rows.line_width, line1.data()});
  if (s->rows.line2) columns.push_back({"_Effect2", true, s->rows.line_width, line2.data()});
  if (s->rows.stats) columns.push_back({"_OR_Stats", true, s->rows.stats_width, stats.data()});
  const std::vector<char> cluster = texts(s->rows.cluster, s->rows.cluster_width);
  if (s->rows.cluster) columns.push_back({"_CLUSTER", true, s->rows.cluster_width, cluster.data()});
  // Host strings carry a length, while a column name is passed as a terminated string, hence the
  // local copies.
  const std::string group_name = s->group_column ? std::string(s->group_column->text, static_cast<size_t>(s->group_column->length)) : "";
  const std::string common_name = s->common_or ? std::string(s->common_or->text, static_cast<size_t>(s->common_or->length)) : "";
  // The group column needs both a group count and a name; group values alone do not add it.
  if (s->group_count != 0 && s->group_column) columns.push_back({group_name.c_str(), false, 0, group.data()});
  if (s->common_or) columns.push_back({common_name.c_str(), false, 0, common.data()});
  return write_graph_data(s->parent, "ORPlotData", static_cast<int32_t>(columns.size()), columns.data(),
                          static_cast<int64_t>(count));
}

// Grid, cluster and legend dynamics of panel k (0: the only panel).
void grid_and_legend(OddsRatioPlotSpec* s, GraphObject* g, int32_t k = 0) {
  const bool grid = s->show_grid != 0;
  // In the paged form a panel can have its own cluster flag. The single form, or a spec without
  // such flags, counts as clustered when a cluster column is named.
  const bool clustered =
      k >= 1 && s->panel_cluster ? s->panel_cluster[k - 1] != 0 : s->cluster_column != nullptr;
  const bool grouped = s->group_count != 0 && k >= 1;
  // In clustered panels the grid across the effects follows cluster_grid: on X for orientation 1
  // and on Y for the horizontal form. Orientation 2 ignores clustering in both grid settings.
  const char* cluster_grid_display = s->cluster_grid ? "auto_on" : "off";
  if (grid) {
    if (s->orientation == 1) {
      cell_text(g, "_YGRIDDISPLAY", "auto_off");
      cell_text(g, "_XGRIDDISPLAY", clustered ? cluster_grid_display : "auto_on");
    } else if (s->orientation == 2) {
      cell_text(g, "_YGRIDDISPLAY", "auto_off");
      cell_text(g, "_XGRIDDISPLAY", "auto_on");
    } else {
      cell_text(g, "_YGRIDDISPLAY", clustered ? cluster_grid_display : "auto_on");
      cell_text(g, "_XGRIDDISPLAY", "auto_off");
    }
  } else if (s->orientation == 2) {
    cell_text(g, "_YGRIDDISPLAY", "auto_on");
    cell_text(g, "_XGRIDDISPLAY", "auto_off");
  } else if (s->orientation == 1) {
    cell_text(g, "_YGRIDDISPLAY", "auto_on");
    cell_text(g, "_XGRIDDISPLAY", clustered ? cluster_grid_display : "auto_on");
  } else {
    cell_text(g, "_YGRIDDISPLAY", clustered ? cluster_grid_display : "auto_on");
    cell_text(g, "_XGRIDDISPLAY", "auto_on");
  }
  auto axis_label = [&] {
    if (!s->panel_axis_labels) return;
    // Panel numbers start at 1 and the array at 0; the single form uses the first entry. A null
    // entry leaves just the tick values on the axis.
    HostString* label = s->panel_axis_labels[k >= 1 ? k - 1 : 0];
    if (label) add_cell_dynamic_string(g, hs("_EFFECTAXISLABEL"), label);
    cell_text(g, "_DISPLAYLABEL", label ? "LABEL TICKVALUES" : "TICKVALUES");
  };
  // A panel flagged as clustered still takes this path when no cluster column is named. The
  // switches are sent as 0 explicitly, and the return skips the legend settings, which have no
  // meaning here.
  if (!clustered || !s->cluster_column) {
    cell_text(g, "_CLUSTER", "");
    cell_number(g, "_doClusterAndCommon", 0);
    cell_number(g, "_doCluster", 0);
    cell_text(g, "_TICKTYPE", "MIDPOINT");
    if (k >= 1) axis_label();
    return;
  }
  add_cell_dynamic_string(g, hs("_CLUSTER"), s->cluster_column);
  cell_number(g, "_CLUSTERWIDTH", s->cluster_width);
  // One of the two switches is set, depending on whether the template must also draw a common odds
  // ratio.
  cell_number(g, s->common_or ? "_doClusterAndCommon" : "_doCluster", 1);
  // The legend's location: as asked, else below for vertical plots, else by
  // the length of the legend title and the width of the labels.
  const char* location = "RIGHT";
  // Titles and widths are kept per group, so pages of an ungrouped plot all read entry 0.
  const int32_t entry = grouped ? k - 1 : 0;
  // A title for the whole plot takes precedence over the panel's own.
  HostString* title = s->legend_title ? s->legend_title : s->panel_legend_titles ? s->panel_legend_titles[entry] : nullptr;
  if (s->legend_location == 1) {
    location = "RIGHT";
  } else if (s->legend_location == 2 || s->orientation == 1 || s->orientation == 2) {
    location = "BOTTOM";
  } else if (s->legend_title || s->panel_legend_titles) {
    const int64_t length = title ? title->length : 0;
    const int32_t width = s->panel_label_widths ? s->panel_label_widths[s->legend_title ? 0 : entry] : 0;
    // Both limits are inclusive for the right side: a 42-character title with labels of width 32
    // stays RIGHT, while 43 characters or width 33 moves the legend to BOTTOM.
    location = length > 42 || (s->panel_label_widths && width > 32) ? "BOTTOM" : "RIGHT";
  }
  cell_text(g, "_LEGENDLOCATION", location);
  // With per-panel cluster flags the legend title is taken from the panel list; the title for the
  // whole plot is sent just when those flags are absent.
  if (s->panel_cluster) {
    if (s->panel_legend_titles && s->panel_legend_titles[entry])
      add_cell_dynamic_string(g, hs("_LEGENDTITLE"), s->panel_legend_titles[entry]);
    axis_label();
  } else if (s->legend_title) {
    add_cell_dynamic_string(g, hs("_LEGENDTITLE"), s->legend_title);
  }
  // A cluster grid puts the ticks between the effects, so that its lines separate the clusters,
  // and gives this panel its own grid colour.
  if (s->cluster_grid) {
    cell_text(g, "_TICKTYPE", "INBETWEEN");
    cell_text(g, "_GRIDCOLOR", "GraphAxisLines:Color");
  } else {
    cell_text(g, "_TICKTYPE", "MIDPOINT");
  }
}

// Applies to the bar display with the automatic width of -1; an explicit width has already been
// sent with the main dynamics.
void bar_size(OddsRatioPlotSpec* s, GraphObject* g, int32_t rows) {
  if (s->cl_display != 2 || s->bar_width != -1) return;
  // The size grows with the rows up to a cap. Ten rows give 70 / 386, about 0.18, and a common bar
  // of about 1.09; from 42 rows on the size is 0.75.
  const double size = std::min(0.75, rows * 7.0 / 386.0);
  cell_number(g, "_SIZE", size);
  if (s->common_or) cell_number(g, "_COMMONSIZE", 6 * size);
}

}  // namespace

// The count n must include the row of a common odds ratio when there is one, since drawing takes
// it off again. Returns null when the pool cannot be created.
OddsRatioPlotSpec* create_odds_ratio_plot_spec(int32_t n, int32_t label_width) {
  MemoryPool* pool = host_create_session_pool(1024, 6);
  if (!pool) return nullptr;
  auto* s = static_cast<OddsRatioPlotSpec*>(alloc_or_stop(pool, sizeof(OddsRatioPlotSpec), 0x10));
  // Zeroing makes every optional pointer null and every switch off; the lines below set just the
  // defaults that differ from zero.
  std::memset(s, 0, sizeof *s);
  s->pool = pool;
  // A missing limit means that the axis end was not given, so zero remains a usable value.
  s->axis_min = s->axis_max = missing_dot();
  s->reference_line = 1.0;
  s->bar_width = -1;
  s->cluster_width = 0.8;
  s->row_count = n;
  // At least one row is allocated, so the arrays exist even for n = 0.
  const int64_t rows = n > 0 ? n : 1;
  s->rows.label_width = label_width > 0 ? label_width : 1;
  s->rows.labels = static_cast<char*>(alloc_or_stop(pool, rows * s->rows.label_width, 0x10));
  std::memset(s->rows.labels, ' ', static_cast<size_t>(rows * s->rows.label_width));
  // The estimates and limits get no values here and must be filled in before drawing. Labels start
  // blank and groups start at 0.
  s->rows.estimate = static_cast<double*>(alloc_or_stop(pool, rows * 8, 0x10));
  s->rows.lower = static_cast<double*>(alloc_or_stop(pool, rows * 8, 0x10));
  s->rows.upper = static_cast<double*>(alloc_or_stop(pool, rows * 8, 0x10));
  s->rows.group = static_cast<int32_t*>(alloc_or_stop(pool, rows * 4, 0x10));
  std::memset(s->rows.group, 0, static_cast<size_t>(rows * 4));
  return s;
}

void destroy_odds_ratio_plot_spec(OddsRatioPlotSpec* s) {
  // The spec itself lives in the pool, so this one call releases it with its arrays, and s must
  // not be used afterwards. Null is accepted.
  if (s) host_destroy_pool(s->pool);
}

void emit_odds_ratio_plot(OddsRatioPlotSpec* s) {
  if (s->row_count <= 0) return;
  // A common odds ratio is the last row; it is not counted among the rows.
  if (s->common_or) --s->row_count;
  const int32_t n = s->row_count;
  // A common odds ratio with no other rows draws nothing.
  if (n <= 0) return;
  // Rows and panels.
  int32_t panels, m, per_panel;
  double V;
  if (s->group_count != 0) {
    // With groups each group is a panel, whatever its size. The value 1 keeps the later
    // single-form test from matching unless there is one group or one row.
    s->rows_per_panel = 1;
    panels = s->group_count;
    m = n;
    per_panel = n;
    V = n == 1 ? 0 : 1.0 / (2.0 * n);
  } else {
    int32_t p = s->rows_per_panel;
    if (s->balance_panels == 0 || p == 0) {
      p = std::min(p, n);
      // No panel size given means that all rows go into one panel.
      if (p == 0) p = n;
    }
    s->rows_per_panel = p;
    panels = (n + p - 1) / p;
    // Balancing keeps the number of panels and evens out their rows. With 25 rows and 10 per panel
    // there are 34 / 10 = 3 panels; then p = 27 / 3 = 9, giving 9, 9 and 7 instead of 10, 10 and
    // 5.
    if (s->balance_panels != 0 && p != 0) p = (n + panels - 1) / panels;
    s->rows_per_panel = p;
    m = std::min(p, n);
    per_panel = panels > 1 ? m : n;
    // V is half a row's share of the axis, used to pad its ends: 1/18 for 9 rows. A single row
    // gets no padding.
    V = m == 1 ? 0 : 1.0 / (2.0 * m);
  }
  GraphObject* g = create_graph_object(s->product_path ? s->product_path : hs("Vrel.Pelkanor"));
  if (!g) {
    host_issue_message(981, 545);
    return;
  }
  GraphSetters& set = *g->setters;
  set.set_graph_output_parent(g, s->parent);
  set.set_graph_title(g, s->title);
  HostString* panel_label = host_make_format_string("%k %k", -1, host_make_label_string(981, 573), s->title);
  HostString* panel_description = s->description ? s->description : s->title;
  // Main dynamics.
  dyn_text(g, "_ORIENT", s->orientation == 1 ? "VERTICAL" : s->orientation == 2 ? "VERTICALBLOCK" : "HORIZONTAL");
  // Bases 1, 2 and 10 are named, 1 standing for E. Another nonzero value still gives a LOG axis,
  // but without a _BASE.
  if (s->log_base == 1) dyn_text(g, "_BASE", "E");
  else if (s->log_base == 2) dyn_text(g, "_BASE", "2");
  else if (s->log_base == 10) dyn_text(g, "_BASE", "10");
  dyn_text(g, "_TYPE", s->log_base != 0 ? "LOG" : "LINEAR");
  set.set_last_panel(g, panels <= 1 ? 1 : 0);
  if (!is_missing(s->axis_min) && !is_missing(s->axis_max)) {
    // When both limits are given they are sent just if they form a real interval; otherwise
    // neither is. One limit alone is sent as it is.
    if (s->axis_max > s->axis_min) {
      dyn_number(g, "_ORMIN", s->axis_min);
      dyn_number(g, "_ORMAX", s->axis_max);
    }
  } else if (!is_missing(s->axis_min)) {
    dyn_number(g, "_ORMIN", s->axis_min);
  } else if (!is_missing(s->axis_max)) {
    dyn_number(g, "_ORMAX", s->axis_max);
  }
  if (!is_missing(s->reference_line)) dyn_number(g, "_REFLINE", s->reference_line);
  // These values are names of columns that write_panel creates, so the two places must agree.
  dyn_text(g, "_LOWER", "LowerCLDisplay");
  dyn_text(g, "_ODDSRATIO", "OddsRatioEstDisplay");
  dyn_text(g, "_UPPER", "UpperCLDisplay");
  dyn_text(g, "_EFFECT", "_EffectLabel");
  if (s->footnote) dyn_text(g, "_FOOTNOTE", s->footnote);
  if (s->rows.line1) dyn_text(g, "_EFFECT1", "_Effect1");
  if (s->rows.line2) dyn_text(g, "_EFFECT2", "_Effect2");
  if (s->rows.line2 && s->line2_label) dyn_text(g, "_EFFECTLABEL2", s->line2_label);
  if (s->common_or) dyn_text(g, "_COMMONODDSRATIO", s->common_or);
  if (s->common_effect) dyn_text(g, "_COMMONEFFECT", s->common_effect);
  if (s->title2) dyn_text(g, "_TITLE2", s->title2);
  if (s->title2_bold) dyn_text(g, "_TITLE2BOLD", "1");
  if (s->stats_column) dyn_text(g, "_STATS", s->stats_column);
  dyn_text(g, "_ORLABEL", s->or_label ? s->or_label : host_make_label_string(981, 583));
  if (s->strata_text) dyn_text(g, "_STRATATEXT", s->strata_text);
  if (s->common_text) dyn_text(g, "_COMMONTEXT", s->common_text);
  if (s->common_or) {
    dyn_number(g, "_MARKERSIZE", 9);
    dyn_number(g, "_COMMONMARKERSIZE", 13);
  } else if (s->footnote && s->title2) {
    dyn_number(g, "_MARKERSIZE", 9);
  }
  switch (s->cl_display) {
    case 0: dyn_text(g, "_SERIF", "SERIF"), dyn_text(g, "_CLDISPLAY", "LINE"); break;
    case 1: dyn_text(g, "_SERIF", "NONE"), dyn_text(g, "_CLDISPLAY", "LINE"); break;
    case 2:
      dyn_text(g, "_SERIF", "NONE"), dyn_text(g, "_CLDISPLAY", "BAR");
      dyn_number(g, "_USESIZE", 1);
      // A zero width is reported and replaced by -1, so bar_size later chooses the width. A
      // positive width is sent here once for the whole plot, with the common bar six times as
      // wide.
      if (s->bar_width == 0) {
        host_issue_message(981, 531);
        s->bar_width = -1;
      } else if (s->bar_width > -1) {
        dyn_number(g, "_SIZE", s->bar_width);
        dyn_number(g, "_COMMONSIZE", 6 * s->bar_width);
      }
      break;
    case 3: dyn_text(g, "_SERIF", "SERIF"), dyn_text(g, "_CLDISPLAY", "LINE"), dyn_text(g, "_CLIPCAP", "TRUE"); break;
    case 4: dyn_text(g, "_SERIF", "NONE"), dyn_text(g, "_CLDISPLAY", "LINE"), dyn_text(g, "_CLIPCAP", "TRUE"); break;
    default: break;
  }
  if (s->clip_cap) dyn_text(g, "_CLIPCAP", "TRUE");
  if (s->no_min_offset != 0) dyn_number(g, "_OROFFMIN", 0);
  if (s->no_max_offset != 0) dyn_number(g, "_OROFFMAX", 0);
  if (s->effect_axis_label) {
    dyn_text(g, "_EFFECTAXISLABEL", s->effect_axis_label);
    dyn_text(g, "_DISPLAYLABEL", "LABEL TICKVALUES");
  } else if (!s->panel_axis_labels) {
    dyn_text(g, "_DISPLAYLABEL", "TICKVALUES");
  }
  set.set_graph_name(g, s->graph_name ? s->graph_name : hs("ORPlot"));
  if (s->show_grid) {
    dyn_text(g, "_GRIDPATTERN", "dot");
    dyn_text(g, "_GRIDCOLOR", "GraphReference:ContrastColor");
  }
  if (s->display_missing) dyn_number(g, "_DISPLAYMISSING", 1);
  HostString* template_name =
      s->graph_name ? host_make_format_string("Graphics.%k", -1, s->graph_name) : hs("Graphics.ORPlot");

  const int32_t rows_marker = s->common_or ? 2 : 1;
  // Row order: data order, or sorted by odds ratio (by group first); rows
  // without an odds ratio go last, and a common odds ratio after them all.
  std::vector<int32_t> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  // Indexes are sorted, not the rows, and the sort is stable, so equal odds ratios keep their data
  // order.
  if (s->order != 0) {
    std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
      if (s->group_count != 0 && s->rows.group[a] != s->rows.group[b]) return s->rows.group[a] < s->rows.group[b];
      const double x = s->rows.estimate[a], y = s->rows.estimate[b];
      // Missing values need their own rule, because comparing them as numbers would break the
      // strict ordering the sort requires. For ascending order 2.0, missing, 0.5 becomes 0.5, 2.0,
      // missing; descending gives 2.0, 0.5, missing.
      if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
      return s->order > 0 ? x < y : x > y;
    });
  }
  if (panels <= 1 || n <= s->rows_per_panel) {
    // Single form.
    set.set_graph_label(g, panel_label);
    set.set_graph_description(g, panel_description);
    if (per_panel > 1 && !s->cluster_column) {
      // Half a row is left at both ends, so four rows give 0.125. Clustered plots and single rows
      // send no offsets.
      cell_number(g, "_OFFSETMIN", 1.0 / (2.0 * per_panel));
      cell_number(g, "_OFFSETMAX", 1.0 / (2.0 * per_panel));
    }
    cell_number(g, "_ROWS", rows_marker);
    if (!s->cluster_column) bar_size(s, g, per_panel);
    grid_and_legend(s, g);
    // A last panel with just one row is marked 2 instead of 1; the paged form follows the same
    // rule.
    cell_number(g, "_LASTPANEL", per_panel == 1 ? 2 : 1);
    set.set_graph_data_object(g, write_panel(s, order), 0);
    g->renderers->render_graph(g, template_name);
  } else {
    // Paged form: one graph per panel, in a group.
    set.open_graph_group(g, s->group_name ? s->group_name : hs("OddsRatioPlot"), panel_description);
    // In the ungrouped form t and m bound the panel's slice of the order, m excluded. For 25 rows
    // at 9 per panel the slices are 0 to 9, 9 to 18 and 18 to 25.
    int32_t t = 0;
    for (int32_t i = 1; i <= panels; ++i) {
      int32_t first = t, count;
      if (s->group_count != 0) {
        // The rows of group i - 1, in the chosen order.
        std::vector<int32_t> rows;
        for (int32_t r : order)
          if (s->rows.group[r] == i - 1) rows.push_back(r);
        count = static_cast<int32_t>(rows.size());
        // A group without rows produces no graph.
        if (count == 0) continue;
        if (count > 1 && !s->cluster_column) {
          cell_number(g, "_OFFSETMIN", 1.0 / (2.0 * count));
          cell_number(g, "_OFFSETMAX", 1.0 / (2.0 * count));
        }
        if (!s->cluster_column) bar_size(s, g, count);
        set.set_graph_data_set(g, write_panel(s, rows));
      } else {
        count = std::min(m, n) - t;
        if (count > 1 && !s->cluster_column) {
          // The far end also leaves room for the rows a short page lacks, so row spacing matches
          // the full pages. For the slice 18 to 25 with 9 per panel this is (2 * 2 + 1) / 18,
          // about 0.28; a full page gets 1/18.
          cell_number(g, "_OFFSETMAX", (2.0 * (t + s->rows_per_panel - m) + 1) * V);
          cell_number(g, "_OFFSETMIN", V);
        }
        // The nominal page size is used rather than count, so bars on a short last page are as
        // wide as on the others.
        if (!s->cluster_column) bar_size(s, g, s->rows_per_panel);
        set.set_graph_data_set(g, write_panel(s, std::vector<int32_t>(order.begin() + first, order.begin() + first + count)));
      }
      if (!s->cluster_column) cell_number(g, "_ROWS", rows_marker);
      grid_and_legend(s, g, i);
      HostString* text = host_make_message_string(981, 524, i);
      set.set_graph_description(g, text);
      set.set_graph_label(g, host_make_format_string("%k: %k", -1, panel_label, text));
      // This must come before _LASTPANEL is sent, which reads the value back from the graph
      // object.
      if (i == panels) set.set_last_panel(g, count == 1 ? 2 : 1);
      cell_number(g, "_LASTPANEL", g->last_panel);
      g->renderers->render_graph(g, template_name);
      // The data set is detached and the cell dynamics are cleared, so that settings sent
      // conditionally, such as offsets or a legend title, do not carry over to the next panel. The
      // main dynamics stay.
      set.set_graph_data_set(g, nullptr);
      clear_cell_dynamics(g);
      if (s->group_count == 0) {
        // The next slice starts where this one ended, and its end is limited to n for the last
        // page.
        t = m;
        m = std::min(n, m + s->rows_per_panel);
      }
    }
    close_graph_output(g);
  }
  clear_cell_dynamics(g);
  clear_dynamics(g);
  destroy_graph_object(g);
}
