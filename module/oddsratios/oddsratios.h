// Odds ratios and confidence limits: the confidence-limit tables of the
// MODEL options CLPARM= and CLODDS= (Wald and profile likelihood, with
// UNITS), and the tables of the ODDSRATIO statements, from the requests that
// statement processing builds (frame/oddsratio_requests.h). The
// model-building driver calls the printers after each reported fit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "module/frame/oddsratio_requests.h"

struct ProcedureContext;


// ---- one odds-ratio row ----------------------------------------------------------
// row[0] holds the unit u; log_record the estimate per unit, lower and upper
// log limit. Fills row[1] odds ratio, row[2..3] limits, row[5..6] limit
// display values and row[7] the odds-ratio display value.
void compute_odds_ratio_limits(double* row, const double* log_record, int32_t log_axis);

// ---- printers ------------------------------------------------------------------------
// The CLPARM=/CLODDS=/OddsEst tables of the fit just reported.
void print_confidence_limits(ProcedureContext* context);
// The tables of all ODDSRATIO statements for the fit just reported.
void print_oddsratio_statements(ProcedureContext* context);

// ---- odds-ratio plot (PLOTS=ODDSRATIO) --------------------------------------------
struct HostString;
struct OddsRatioPlotSpec;
// The rows of one odds-ratio table, as its printer passes them on.
struct OddsRatioPlotCollector {
  std::vector<std::string> labels;
  std::vector<double> estimate, lower, upper;
  // The two lines of each label under TYPE=VERTICALBLOCK (the model's
  // odds-ratio table and CLODDS=): first line and second line; `units` when a
  // unit other than 1 gave a second line, `comparisons` when a comparison did.
  std::vector<std::string> first_lines, second_lines;
  bool units = false, comparisons = false;
  // The rows' statistics texts when the printer made them from the odds
  // ratios and limits themselves (else they are made from the display values).
  std::vector<std::string> stats;
  // The ODDSRATIO statements' plot: VERTICALBLOCK is drawn vertically; with
  // groups (ORGroup) the rows' statement ordinals and one effect-axis label
  // per group, else one axis label for all rows (empty: none).
  bool statement = false;
  // The statements' rows: each row's statement ordinal, odds ratio and
  // limits (the values above are the display values); with `or_group`
  // (ORGroup) the axis ends are left to the plot.
  std::vector<int32_t> ordinals;
  std::vector<double> odds_ratios, raw_lower, raw_upper;
  bool or_group = false;
  int32_t group_count = 0;
  std::vector<int32_t> groups;
  std::vector<std::string> group_labels;
  std::string axis_label;
  // Clusters of the statements' rows (CLUSTER=): each row's cluster text,
  // and per statement whether it clusters, its legend title and the width
  // of its widest label.
  std::vector<std::string> clusters;
  std::vector<int32_t> cluster_flags, label_widths;
  std::vector<std::string> cluster_titles;
};
// A row sink for the printers (the collector is the data word).
void collect_odds_ratio_row(void* collector, const char* label, int32_t length, double estimate, double lower,
                            double upper);
// A line sink for the printers: the two label lines of the row collected
// last (a nonempty second line is a comparison).
void collect_odds_ratio_lines(void* collector, const char* first, int32_t first_length, const char* second,
                              int32_t second_length);
// The two label lines of the row collected last (VERTICALBLOCK).
void set_odds_ratio_row_lines(OddsRatioPlotCollector* collector, const std::string& first, const std::string& second);
// The statistics text of a row: the odds ratio and its limits in "%-6g"
// form, "OR (lower, upper)".
std::string format_interval_label(double odds_ratio, double lower, double upper);
// Whether the odds-ratio plot is requested and can be drawn: the rows are
// worth collecting only then.
bool odds_ratio_plot_wanted(const ProcedureContext* context);
// Draws the odds-ratio plot of the rows when it is requested.
void plot_odds_ratio_rows(ProcedureContext* context, const OddsRatioPlotCollector& rows, HostString* title);
// Axis of the plot: the running range of one row (start at the largest and
// the most negative double), padding for clipped arrows, the final range
// (fixed: bit 1 low end, bit 2 high end given by the user) and the offsets.
void update_axis_range(double odds_ratio, double lower, double upper, double or_display, double lower_display,
                       double upper_display, double* minimum, double* maximum, int32_t log_axis);
void pad_axis_range(const ProcedureContext* context, double* minimum, double* maximum);
void choose_plot_axis_range(OddsRatioPlotSpec* spec, double low, double high, int32_t fixed);
void set_plot_axis_offsets(const ProcedureContext* context, OddsRatioPlotSpec* spec);
