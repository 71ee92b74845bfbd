// Which fit plot a linear model allows, from the variables its effects use:
// a fitted line over one continuous regressor, a contour or conditional
// plot over two, an analysis-of-covariance plot (one continuous regressor
// with CLASS groups), a box, interaction or nested-effects plot over CLASS
// variables; and which CLASS variables go on the x axis and which form the
// groups, with the texts and buffers the data objects and templates need.
// Graphs of linear fits use it; the procedure's own logistic fits have no
// fit plots.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct DesignObject;
struct DataSetObject;

// The model as the classification sees it. Variable indexes of an effect
// point into `continuous` or `classes`.
struct FitPlotVariable {
  std::string name, label;
  std::vector<std::string> levels;  // CLASS: formatted levels in sorted order
  double scale = 1;                 // continuous: its scale (0: no spread)
  double centre = 0;                // continuous: the middle of its range
};
struct FitPlotConstructedEffect {
  bool lag = false, spline = false, polynomial = false;
  std::vector<int32_t> continuous, classes;
};
struct FitPlotEffect {
  std::vector<int32_t> continuous, classes;  // for a nested effect, the nesting variables first
  int32_t nesting_count = 0;
  std::vector<FitPlotConstructedEffect> constructed;
};
struct FitPlotModel {
  std::vector<FitPlotVariable> continuous;
  std::vector<FitPlotVariable> classes;
  std::vector<FitPlotEffect> effects;
  bool weighted = false;
  int32_t design_columns = 0;       // columns of the design row
  // The fitted data, for the fit plots and their observation data: per
  // observation the values of the continuous variables and the level
  // indexes of the CLASS variables, the response and the weights (empty:
  // unweighted); the response's name and label.
  std::vector<std::vector<double>> values{};    // [continuous variable][observation]
  std::vector<std::vector<int32_t>> level_of{}; // [CLASS variable][observation]
  std::vector<double> response{}, weights{};
  // The frequency variable's values (empty: no frequency variable): an
  // observation counts this many times in the fit, and its row of the
  // observation data is repeated as often.
  std::vector<double> frequencies{};
  std::string response_name{}, response_label{};
  // The data set the observations were read from, row i holding
  // observation i: the graph's ID variables are read from it (null: the
  // design object's data set, if any).
  DataSetObject* data_set = nullptr;
  // The model fitted in its design object: when set, the fit's statistics
  // come from the design object's cross-product cache (response
  // `response_index`) instead of the data above.
  DesignObject* design = nullptr;
  int32_t response_index = 0;
};
struct FitPlotSettings {
  int32_t max_x_levels = 25;
  int32_t max_group_levels = 10;
  bool x_axis_only = false;
  bool box_plot = false;
  bool contour = false;
  bool classify_only = false;
  int32_t grid_size = 0;            // 0: set to 49 for a contour, else 199
};

// Usage of a variable: 0 unused, 1 used (a CLASS variable on the x axis),
// 2 group variable, 5 nesting variable of a nested effect.
struct FitPlotDescriptor {
  int32_t kind = -1;
  int32_t continuous_count = 0, class_count = 0;
  int32_t group_index = 0;
  int32_t group_width = 0, xclass_width = 0;
  std::vector<int32_t> usage;       // continuous variables, then CLASS variables
  std::vector<int32_t> level_counters;
  bool linear_effects = false;
  std::string xclass_text, group_text;   // buffers of the two widths
  std::string group_label, xclass_label, group_names, xclass_names;
  double predicted_min = 0, predicted_max = 0, observed_min = 0, observed_max = 0;
  double overall_f = -1, overall_p = -1;
  double alpha = 0;
};

// Fit-plot kinds and their templates.
const char* fit_plot_template(int32_t kind);

// The kind (0 to 7) or a failure code: -1 too many group levels, -2 too
// many x-axis levels (or CLASS variables that no kind fits), -3 a lag
// effect or a model no kind fits, -4 a regressor without spread in a
// two-variable plot, -5 a box plot of weighted data. A success fills the
// descriptor unless the settings ask to classify only; the grid size is
// settled when it was 0.
int32_t classify_fit_plot(const FitPlotModel& model, FitPlotSettings* settings, FitPlotDescriptor* out);

// ---- the observation data of linear-model graphs ----------------------------
// Which columns the observation data object ("PhantomObs") of a graph has.
struct PhantomObsSwitches {
  bool no_regressor_plots = false;
  bool regressor_override = false;      // either override switch
  bool no_diagnostics_panel = false;
  bool no_influence_columns = false;
  bool no_class_information = false;
  bool fit_record = false;              // external coefficients given
  bool has_observation_data = false;    // data-object 0 already held
  bool limits_forced_off = false;       // switch 50
  bool mean_band = false, individual_band = false;
  bool label_columns = false;
  bool observation_types = false;       // single graphs: outlier types
  int32_t id_variables = 0;
};
// The column names in order; `descriptor` is the classification (kind < 0:
// none, and no class information).
std::vector<std::string> phantom_obs_columns(const FitPlotModel& model, const FitPlotDescriptor& descriptor,
                                             const PhantomObsSwitches& switches);

// One phantom row: every number missing; the level texts of the x-axis and
// group variables, the group index and the observation type with its label.
struct PhantomObsRow {
  std::string xclass, group;
  int32_t group_index;
  double type;
  int32_t type_label;   // catalogue 981 message, 0 for none
};
// The rows that make every legend group occur in the data: each level
// combination of the x-axis variables and of the group variables (the last
// variable fastest), and the observation types 2, 3 and 4 when wanted.
std::vector<PhantomObsRow> phantom_obs_rows(const FitPlotModel& model, FitPlotDescriptor* descriptor, bool type_rows);

// ---- the fit data of linear-model graphs -------------------------------------
struct PhantomFitSwitches {
  bool individual_band = false, mean_band = false;
  bool fit_record = false;              // external coefficients given
  bool limits_forced_off = false;       // switch 50
};
// The column names of the fit data object ("PhantomFit") in order.
std::vector<std::string> phantom_fit_columns(const FitPlotModel& model, const FitPlotDescriptor& descriptor,
                                             const PhantomFitSwitches& switches);

// A contour plot's observed responses and predicted surface share one
// colour scale: the rows each side gets so that both cover the union of the
// two ranges (observed responses added to the observation data, predicted
// values to the fit data). Nothing unless both data objects exist, the
// ranges differ, the kind is 1 and the contour switch is 1 or 3.
struct RangeExtension {
  std::vector<double> observed_rows;
  std::vector<double> fit_rows;
};
RangeExtension range_extension_rows(const FitPlotDescriptor& descriptor, int32_t contour_switch,
                                    bool both_data_objects);
