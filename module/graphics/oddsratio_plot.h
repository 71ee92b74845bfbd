// The odds-ratio plot: each odds ratio of a table as a point with its
// confidence interval against a reference line, one row per odds ratio,
// split into panels when there are many rows. The producers (the model's
// odds-ratio table, the CLODDS= limits and the ODDSRATIO statements) fill an
// OddsRatioPlotSpec with the rows and the plot options and call
// emit_odds_ratio_plot.
#pragma once
#include <cstdint>

#include "platform/host_string.h"
#include "platform/output.h"

struct MemoryPool;

// The rows of the plot, kept by the plot record: label texts (fixed width), the
// odds-ratio, lower and upper display values, and the group of each row
// (0-based; only read when group_count is nonzero).
struct OddsRatioPlotRows {
  int32_t label_width;
  char* labels;        // row_count texts of label_width bytes
  double* estimate;
  double* lower;
  double* upper;
  int32_t* group;
  // Optional: the two label lines of TYPE=VERTICALBLOCK ("_Effect1",
  // "_Effect2"), and the statistics texts ("_OR_Stats"), each of its width.
  int32_t line_width;
  char* line1;
  char* line2;
  int32_t stats_width;
  char* stats;
  // Optional: the cluster text of each row ("_CLUSTER").
  int32_t cluster_width;
  char* cluster;
};

// With `common_or` set, the last of the request's rows is a common odds ratio:
// it is not counted among the rows, is drawn in every panel, and the data
// carry a column named by `common_or` that is 1 on that row and 0 elsewhere.

struct OddsRatioPlotSpec {
  MemoryPool* pool;
  int32_t balance_panels;
  int32_t clip_cap;
  int32_t display_missing;
  int32_t show_grid;
  int32_t cl_display;
  int32_t log_base;
  int32_t rows_per_panel;
  int32_t row_count;
  int32_t group_count;
  int32_t orientation;
  int32_t order;
  int32_t title2_bold;
  int32_t legend_location;
  int32_t cluster_grid;
  int32_t dot_plot;  // DOTPLOT, handed on by the producers; no dynamic reads it
  double axis_min, axis_max;
  double no_min_offset, no_max_offset;
  double bar_width;
  double reference_line;
  double cluster_width;
  HostString* product_path;
  OutputObject* parent;
  HostString* title;
  HostString* title2;
  HostString* footnote;
  HostString* description;
  HostString* effect_axis_label;
  HostString* or_label;
  HostString* graph_name;
  HostString* group_name;
  HostString* stats_column;
  HostString* group_column;         // set with group_count: the rows' group numbers ("ORGroup")
  HostString* common_or;            // set: the last row is a common odds ratio
  HostString* common_effect;
  HostString* strata_text;
  HostString* common_text;
  HostString* line2_label;          // _EFFECTLABEL2 of the vertical block
  HostString** panel_axis_labels;   // per group: the effect-axis label (null entries allowed)
  HostString* cluster_column;       // set: the rows are clustered by their "_CLUSTER" texts
  HostString* legend_title;         // the legend title of every panel, when set
  int32_t* panel_cluster;           // per group: nonzero when its panel clusters its points
  HostString** panel_legend_titles; // per group: the legend title (the cluster variables)
  int32_t* panel_label_widths;      // per group: the widest label, for the legend location
  OddsRatioPlotRows rows;
};

// A zero-filled spec in its own pool with its rows' storage (n rows, labels
// of `label_width` bytes); axis ends missing, reference line 1, bar width -1.
// Null when no pool can be made.
OddsRatioPlotSpec* create_odds_ratio_plot_spec(int32_t n, int32_t label_width);
void destroy_odds_ratio_plot_spec(OddsRatioPlotSpec* spec);
// Draws the plot (nothing for zero rows); changes row_count and
// rows_per_panel as the panels need.
void emit_odds_ratio_plot(OddsRatioPlotSpec* spec);
