// The graph builder every plot of the procedure goes through: a GraphObject
// collects a graph's names and texts, its template, the names of the data
// objects it draws from and two lists of named values ("dynamics") that the
// host's graph template reads, then hands everything to the host's output
// system in one message. Panels of several plots are counted and laid out
// here too. Callers reach the setters and renderers through the object's own
// tables; the tables are filled by create_graph_object.
#pragma once
#include <cstdint>

#include "platform/host_string.h"
#include "platform/output.h"

struct MemoryPool;
struct GraphObject;
struct FitPlotDescriptor;
struct DataSetObject;

// Layout of a panel series (begin_graph_panels .. the last panel).
struct PanelLayout {
  int32_t panel_number;
  int32_t cells_done;
  int32_t cells_per_panel;
  int32_t cells_in_panel;
  int32_t plot_count;
  int32_t panel_count;
  HostString* group_name;
  HostString* label;
  HostString* template_path;
};

// The 76 setters, in table order.
struct GraphSetters {
  void (*set_graph_output_parent)(GraphObject*, OutputObject*);
  void (*open_unlabelled_graph_group)(GraphObject*, HostString*);
  void (*open_graph_group)(GraphObject*, HostString*, HostString*);
  void (*open_detached_graph_group)(GraphObject*, OutputObject**, HostString*, HostString*);
  void (*set_graph_client_data)(GraphObject*, void*);
  void (*set_graph_data_object)(GraphObject*, HostString*, int32_t);
  void (*set_graph_data_set)(GraphObject*, HostString*);
  void (*set_graph_product_path)(GraphObject*, HostString*);
  void (*set_graph_object_path)(GraphObject*, HostString*);
  void (*set_graph_full_object_path)(GraphObject*, HostString*);
  void (*set_graph_name)(GraphObject*, HostString*);
  void (*set_panel_group_name)(GraphObject*, HostString*);
  void (*set_graph_label)(GraphObject*, HostString*);
  void (*set_panel_label)(GraphObject*, HostString*);
  void (*set_graph_description)(GraphObject*, HostString*);
  void (*set_graph_title)(GraphObject*, HostString*);
  void (*set_graph_title_and_label)(GraphObject*, HostString*);
  void (*set_graph_title_and_description)(GraphObject*, HostString*);
  void (*set_legend_title)(GraphObject*, HostString*);
  void (*set_response_index)(GraphObject*, int32_t);
  void (*set_diagnostics_option_a)(GraphObject*, int32_t);
  void (*set_diagnostics_option_b)(GraphObject*, int32_t);
  void (*set_graph_alpha)(GraphObject*, double);
  void (*set_external_coefficients)(GraphObject*, double*);
  void (*set_cluster_width)(GraphObject*, double);
  void (*set_external_constant)(GraphObject*, double);
  void (*set_graph_model)(GraphObject*, void*);
  void (*set_panel_cell)(GraphObject*, int32_t);
  void (*set_id_variables)(GraphObject*, int32_t, int32_t*);
  void (*set_residual_smoothing)(GraphObject*, int32_t);
  void (*set_max_group_levels)(GraphObject*, int32_t);
  void (*set_max_x_levels)(GraphObject*, int32_t);
  void (*set_fit_grid_intervals)(GraphObject*, int32_t);
  void (*set_two_class_interaction)(GraphObject*);
  void (*set_last_panel)(GraphObject*, int32_t);
  void (*set_box_width)(GraphObject*, double);
  void (*set_cluster_width_value)(GraphObject*, double);
  void (*set_nest_plot_switch)(GraphObject*);
  void (*set_inset_switch)(GraphObject*);
  void (*request_box_plot)(GraphObject*);
  void (*set_fit_switch_c)(GraphObject*, uint8_t);
  void (*set_classification_x_switch)(GraphObject*, int32_t);
  void (*set_fit_mode)(GraphObject*, int32_t);
  void (*set_id_record_value)(GraphObject*, const char*, void*);
  void (*set_influence_cutoff)(GraphObject*, const char*, double);
  void (*set_continuous_label_form)(GraphObject*);
  void (*set_fit_limit_switch)(GraphObject*, int32_t);
  void (*set_display_missing)(GraphObject*);
  void (*set_classify_only)(GraphObject*, int32_t);
  void (*set_standardization)(GraphObject*, double*, double*);
  void (*suppress_fit_limits)(GraphObject*);
  void (*bypass_prediction_hook)(GraphObject*);
  void (*set_prediction_hook)(GraphObject*, void*);
  void (*suppress_diagnostics_panel)(GraphObject*);
  void (*set_diagnostics_switch_d)(GraphObject*);
  void (*set_diagnostics_switch_e)(GraphObject*);
  void (*suppress_residual_plots)(GraphObject*);
  void (*set_diagnostics_option_d)(GraphObject*, int32_t);
  void (*set_panel_mode)(GraphObject*);
  void (*set_panel_switch_a)(GraphObject*);
  void (*set_panel_switch_b)(GraphObject*);
  void (*set_diagnostics_switch_f)(GraphObject*);
  void (*clear_panel_mode)(GraphObject*);
  void (*set_panel_graph_name)(GraphObject*, HostString*);
  void (*set_panel_graph_label)(GraphObject*, HostString*);
  void (*set_panel_graph_description)(GraphObject*, HostString*);
  void (*set_panel_graph_title)(GraphObject*, HostString*);
  void (*set_panel_columns)(GraphObject*, int32_t);
  void (*set_panel_rows)(GraphObject*, int32_t);
  void (*set_panel_grouping)(GraphObject*);
  void (*emit_panel_layout_dynamics)(GraphObject*);
  void (*set_overlay_name_1)(GraphObject*, HostString*);
  void (*set_overlay_name_2)(GraphObject*, HostString*);
  void (*set_overlay_objects)(GraphObject*, HostString**, int32_t);
  void (*set_graph_response_name)(GraphObject*, HostString*);
  void (*set_graph_response_label)(GraphObject*, HostString*);
};
static_assert(sizeof(GraphSetters) == 76 * sizeof(void*));

struct GraphRenderers {
  void (*render_graph)(GraphObject*, HostString* template_name);
  void (*render_diagnostic_plots)(GraphObject*);
  void (*render_fit_plots)(GraphObject*);
  void (*render_surface_plot)(GraphObject*, HostString* template_name);
  void (*begin_graph_panels)(GraphObject*, int32_t plot_count, int32_t layout_type, HostString* label,
                             HostString* group_name);
};

// The graph record. Data objects are named by host strings: the host keeps
// each data object under its name and the graph template reads it by that
// name.
// The prediction callback of the fit curves (set_prediction_hook): called
// for each grid point with the response index, the continuous values, the
// CLASS level indexes and the point's design row. A nonzero result makes the
// point missing; with 0 the point takes the hook's results, left in the
// graph's work record as five doubles: predicted value, lower and upper mean
// limits, lower and upper individual limits (the record is set missing
// before the call).
using FitPredictionHook = int32_t (*)(GraphObject* graph, int32_t response, const double* values,
                                      const int32_t* levels, double* design_row);

struct GraphObject {
  MemoryPool* pool;
  HostString* data_source;
  OutputObject* open_group;
  OutputObject* panel_group;
  OutputObject* output_parent;
  void* client_data;
  OutputAttribute* cell_dynamics;
  OutputAttribute* dynamics;
  HostString** data_objects;
  HostString** overlay_objects;
  HostString* product_path;
  HostString* object_path;
  HostString* name;
  HostString* label;
  HostString* description;
  HostString* title;
  HostString* legend_title;
  HostString* overlay_name_1;
  HostString* overlay_name_2;
  HostString* response_name;
  HostString* response_label;
  HostString* class_x_dynamic;     // the fit-plot form's CLASS x column
  int32_t data_object_count;
  int32_t data_object_capacity;
  int32_t overlay_count;
  int32_t cell_dynamic_count;
  int32_t dynamic_count;
  int32_t panel_columns, panel_rows;
  int32_t id_variable_count;
  int32_t max_group_levels;
  int32_t max_x_levels;
  int32_t fit_grid_intervals;
  int32_t panel_grouping;
  int32_t panel_cell;
  int32_t response_index;
  int32_t residual_smoothing;
  int32_t fit_mode;
  int32_t classification_x;
  int32_t last_panel;
  int32_t diagnostics_option_a, diagnostics_option_b;
  int32_t fit_limits_suppressed, prediction_hook_bypassed;
  int32_t diagnostics_switch_e, diagnostics_panel_suppressed, diagnostics_switch_d, residual_plots_suppressed,
      diagnostics_option_d;
  int32_t panel_mode;
  int32_t panel_switch_a;
  int32_t external_estimates_used;
  int32_t panel_switch_b;
  int32_t diagnostics_switch_f, continuous_label_form, standardize;
  uint8_t two_class_interaction, box_plot_requested, fit_switch_c, clustering, display_missing, mean_limits,
      individual_limits, nest_plot, classify_only, diagnostics_form, inset_off;
  int32_t* id_variables;
  double alpha;
  double cluster_width;
  double box_width;
  double* centres;
  double* scales;
  PanelLayout* panel_layout;
  double* external_coefficients;   // ExternalEstimates: coefficients
  double external_constant;        // and constant
  bool has_external_estimates;
  void* model;                     // linear-model graphs: the caller's FitPlotModel
  void* work_record;
  GraphSetters* setters;
  void* (**utilities)(GraphObject*);
  GraphRenderers* renderers;
  void* prediction_hook;           // a FitPredictionHook, or null
  const char* x_id_name;           // GraphIdRecord fields the setters write
  void* x_values;
  void* obsnum_values;
  double leverage_cutoff, rstudent_cutoff, cooks_d_cutoff;
  // The ID variables' values of the current observation (set_id_variables,
  // load_id_values): each in a slot of its width rounded up to 8 bytes,
  // numbers as doubles, other values as blank-padded formatted text; the
  // first variable's rounded width and type (1 numeric, 2 character).
  bool has_id_record;
  char* id_values;
  int32_t id_width, id_type;
  FitPlotDescriptor* fit_plot_spec;  // the fit-plot classification, made on first use
};

// Creates a graph for the product path ("Vrel.Pelkanor"); null when its pool
// cannot be made.
GraphObject* create_graph_object(HostString* product_path);
void destroy_graph_object(GraphObject* g);
// A graph of the procedure ("Vrel.Pelkanor") under the parent; when none can
// be made, the message of the calling builder (catalogue, number) is issued
// and null returned.
GraphObject* create_procedure_graph(OutputObject* parent, int32_t catalogue, int32_t message);
void reset_graph_object(GraphObject* g);
void close_graph_output(GraphObject* g);
void clear_graph_fields(GraphObject* g);
// Reads the current row's values of the graph's ID variables into its ID
// value buffer (the model's data set must be positioned on the row).
void load_id_values(GraphObject* g);
// The data set of the graph's model that holds its ID variables; null
// without a model or data set.
DataSetObject* graph_id_data_set(const GraphObject* g);
// Width of an ID slot: the variable's width rounded up to a multiple of 8.
int32_t id_slot_width(int32_t width);

void add_dynamic_string(GraphObject* g, HostString* name, HostString* value);
void add_dynamic_number(GraphObject* g, HostString* name, double value);
void clear_dynamics(GraphObject* g);
void add_cell_dynamic_string(GraphObject* g, HostString* name, HostString* value);
void add_cell_dynamic_number(GraphObject* g, HostString* name, double value);
void clear_cell_dynamics(GraphObject* g);

// Short forms used by the builders: C-text names and values.
HostString* hs(const char* text);
void dyn_text(GraphObject* g, const char* name, const char* value);
void dyn_text(GraphObject* g, const char* name, HostString* value);
void dyn_number(GraphObject* g, const char* name, double value);
void cell_text(GraphObject* g, const char* name, const char* value);
void cell_number(GraphObject* g, const char* name, double value);
// A dynamic whose name carries the graph's current panel cell ("_YVAR%d").
void dyn_cell_text(GraphObject* g, const char* name_format, const char* value);
void dyn_cell_text(GraphObject* g, const char* name_format, HostString* value);
void dyn_cell_number(GraphObject* g, const char* name_format, double value);

// ---- graph data objects ----------------------------------------------------
// The rows a graph draws: a named data object of numeric and text columns,
// written through the output system like a table but shown only in graphs.
// Columns are bound to caller storage; each add_graph_data_row copies the
// bound values.
struct GraphDataColumn {
  const char* name;
  bool text;            // fixed-width text (width bytes) rather than a double
  int32_t width;
  const void* bound;
  HostString* label = nullptr;  // the column's label, when it has one
  int32_t format_width = 0;     // numeric: display width and decimals of
  int32_t format_decimals = -1; // the column's format (0: none)
};
// Writes a whole data object in one call from column arrays of n rows
// (labelled when a label is given: legends of overlays show it):
// numeric columns point at n doubles, text columns at n texts of `width`
// bytes each. Returns the data object's name.
HostString* write_graph_data(OutputObject* parent, const char* name, int32_t column_count,
                             const GraphDataColumn* columns, int64_t rows, HostString* label = nullptr);
