// The GraphObject: its pool and tables, the two dynamics lists, the setters,
// render_graph (one output message per graph), the panel series
// (begin_graph_panels and emit_panel_layout_dynamics) and the graph data
// objects the plots draw from.
#include "module/graphics/graph.h"

#include "module/graphics/diagnostics_panel.h"
#include "module/graphics/fit_plots.h"
#include "module/graphics/residual_plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "module/frame/missing.h"
#include "module/frame/output_call.h"
#include "module/model/design_object.h"

namespace {

// Must stay even: append_pair adds two items at a time and grows only when the count is an exact
// multiple of this step. With 21, the pair added at count 20 would write one item past the end.
constexpr int32_t kListStep = 20;
constexpr uint8_t kItemCountedStrings = 27;  // a count and an array of host strings
constexpr uint8_t kItemAttributeList = 28;   // a count and an array of OutputAttribute

// Takes memory from the graph's own pool, so g->pool must be set before the first call. Callers
// write through the result without a null test and rely on alloc_or_stop for that.
void* zalloc(GraphObject* g, int64_t bytes) { return alloc_or_stop(g->pool, bytes, 0x10); }

// Appends one name/value pair, growing the list in steps of 20 items.
void append_pair(GraphObject* g, OutputAttribute** list, int32_t* count, HostString* name, const OutputAttribute& value) {
  // The count alone tells when the array is full, as no capacity is stored. At count 18 the pair
  // still fits; at count 20 an array of 40 is made, the 20 old items are copied and the old array
  // goes back to the pool.
  const int32_t n = *count;
  if (n % kListStep == 0) {
    auto* grown = static_cast<OutputAttribute*>(zalloc(g, static_cast<int64_t>(n + kListStep) * sizeof(OutputAttribute)));
    if (n > 0) std::memcpy(grown, *list, static_cast<size_t>(n) * sizeof(OutputAttribute));
    if (*list) free_from_pool(g->pool, *list);
    *list = grown;
  }
  // A pair is two neighbouring items, the name first and then its value. The value keeps the kind
  // that string_value or number_value gave it, while its tag is forced here, so a caller's tag
  // does not matter.
  item_host_string(&(*list)[n], ATTR_DYNAMIC_NAME, name);
  (*list)[n + 1] = value;
  (*list)[n + 1].tag = ATTR_DYNAMIC_VALUE;
  *count = n + 2;
}

OutputAttribute string_value(HostString* v) {
  OutputAttribute a;
  item_host_string(&a, ATTR_DYNAMIC_VALUE, v);
  return a;
}
OutputAttribute number_value(double v) {
  OutputAttribute a;
  item_double(&a, ATTR_DYNAMIC_VALUE, v);
  return a;
}

// Both the count and the pointer must be reset. Count 0 makes the next append_pair allocate a new
// array, and the null pointer keeps it from freeing the old one a second time.
void release_list(GraphObject* g, OutputAttribute** list, int32_t* count) {
  *count = 0;
  if (*list) {
    free_from_pool(g->pool, *list);
    *list = nullptr;
  }
}

// Opens an output group under the graph's parent and hands its handle back through out. The output
// parent must therefore be set before a group is opened.
void open_group_items(GraphObject* g, OutputObject** out, HostString* name, HostString* label, bool labelled) {
  OutputAttribute it[4];
  int32_t n = 0;
  // This item must stay first: it goes out empty and the new group's handle is read back from
  // it[0] after the call.
  item_object(&it[n++], ATTR_NEW_OBJECT, nullptr);
  item_host_string(&it[n++], ATTR_NAME, name);
  // The flag decides whether a label item is sent, not the label itself, so a labelled group with
  // a null label still sends the item. The call carries three or four items accordingly.
  if (labelled) item_host_string(&it[n++], ATTR_LABEL, label);
  item_int_high(&it[n++], 435, 0);
  const int32_t rc = invoke_object_method(g->output_parent, nullptr, MSG_OPEN_GROUP, n, it);
  if (rc < 0) check_host_status(rc);
  *out = it[0].value.object;
}

// Clearing the caller's handle makes a repeated release harmless, which matters because a group
// can be released from more than one place.
void release_group(OutputObject** group) {
  if (*group) {
    release_output_object(*group);
    *group = nullptr;
  }
}

// True in panel mode or when the current series has exactly one plot. In a series of several plots
// emit_panel_layout_dynamics builds the name, label and description itself, so the
// set_panel_graph_... setters leave those fields alone.
bool panel_setter_applies(const GraphObject* g) {
  return g->panel_mode || (g->panel_layout && g->panel_layout->plot_count == 1);
}

// ---- setters ---------------------------------------------------------------
#define FIELD_SETTER(fn, type, field) \
  void fn(GraphObject* g, type v) { g->field = v; }
// These setters can only turn a field on. Of the fields set this way, clear_panel_mode turns the
// two panel switches off again and reset_graph_object clears panel_grouping; the others keep their
// value through a reset.
#define SWITCH_SETTER(fn, field) \
  void fn(GraphObject* g) { g->field = 1; }

// Pointer fields take the caller's pointer as it is, with no copy made here, so what it points at
// must stay valid for as long as the graph uses it.
FIELD_SETTER(set_graph_output_parent, OutputObject*, output_parent)
FIELD_SETTER(set_graph_client_data, void*, client_data)
FIELD_SETTER(set_graph_data_set, HostString*, data_source)
FIELD_SETTER(set_graph_product_path, HostString*, product_path)
FIELD_SETTER(set_graph_full_object_path, HostString*, object_path)
FIELD_SETTER(set_graph_name, HostString*, name)
FIELD_SETTER(set_graph_label, HostString*, label)
FIELD_SETTER(set_graph_description, HostString*, description)
FIELD_SETTER(set_graph_title, HostString*, title)
FIELD_SETTER(set_response_index, int32_t, response_index)
FIELD_SETTER(set_diagnostics_option_a, int32_t, diagnostics_option_a)
FIELD_SETTER(set_diagnostics_option_b, int32_t, diagnostics_option_b)
FIELD_SETTER(set_graph_model, void*, model)
FIELD_SETTER(set_panel_cell, int32_t, panel_cell)
FIELD_SETTER(set_residual_smoothing, int32_t, residual_smoothing)
FIELD_SETTER(set_max_group_levels, int32_t, max_group_levels)
FIELD_SETTER(set_max_x_levels, int32_t, max_x_levels)
FIELD_SETTER(set_fit_grid_intervals, int32_t, fit_grid_intervals)
FIELD_SETTER(set_last_panel, int32_t, last_panel)
FIELD_SETTER(set_box_width, double, box_width)
FIELD_SETTER(set_cluster_width_value, double, cluster_width)
FIELD_SETTER(set_fit_switch_c, uint8_t, fit_switch_c)
FIELD_SETTER(set_classification_x_switch, int32_t, classification_x)
FIELD_SETTER(set_fit_mode, int32_t, fit_mode)
FIELD_SETTER(set_prediction_hook, void*, prediction_hook)
FIELD_SETTER(set_diagnostics_option_d, int32_t, diagnostics_option_d)
FIELD_SETTER(set_panel_columns, int32_t, panel_columns)
FIELD_SETTER(set_panel_rows, int32_t, panel_rows)
FIELD_SETTER(set_overlay_name_1, HostString*, overlay_name_1)
FIELD_SETTER(set_overlay_name_2, HostString*, overlay_name_2)
FIELD_SETTER(set_graph_response_name, HostString*, response_name)
FIELD_SETTER(set_graph_response_label, HostString*, response_label)
SWITCH_SETTER(set_two_class_interaction, two_class_interaction)
SWITCH_SETTER(set_nest_plot_switch, nest_plot)
SWITCH_SETTER(set_inset_switch, inset_off)
SWITCH_SETTER(request_box_plot, box_plot_requested)
SWITCH_SETTER(set_continuous_label_form, continuous_label_form)
SWITCH_SETTER(set_display_missing, display_missing)
SWITCH_SETTER(suppress_fit_limits, fit_limits_suppressed)
SWITCH_SETTER(bypass_prediction_hook, prediction_hook_bypassed)
SWITCH_SETTER(suppress_diagnostics_panel, diagnostics_panel_suppressed)
SWITCH_SETTER(set_diagnostics_switch_d, diagnostics_switch_d)
SWITCH_SETTER(set_diagnostics_switch_e, diagnostics_switch_e)
SWITCH_SETTER(suppress_residual_plots, residual_plots_suppressed)
SWITCH_SETTER(set_panel_switch_a, panel_switch_a)
SWITCH_SETTER(set_panel_switch_b, panel_switch_b)
SWITCH_SETTER(set_diagnostics_switch_f, diagnostics_switch_f)
SWITCH_SETTER(set_panel_grouping, panel_grouping)
#undef FIELD_SETTER
#undef SWITCH_SETTER

void open_unlabelled_graph_group(GraphObject* g, HostString* name) { open_group_items(g, &g->open_group, name, nullptr, false); }
void open_graph_group(GraphObject* g, HostString* name, HostString* label) { open_group_items(g, &g->open_group, name, label, true); }
// The handle goes to the caller's variable and not into the graph, so close_graph_output and
// destroy_graph_object do not release this group; its holder has to.
void open_detached_graph_group(GraphObject* g, OutputObject** out, HostString* name, HostString* label) {
  open_group_items(g, out, name, label, true);
}

// Stores the name of one data object in the slot the caller chooses. Slots are meant to be filled
// from 0 upwards, because writing slot 0 starts a new list.
void set_graph_data_object(GraphObject* g, HostString* object, int32_t index) {
  if (index < 0) return;
  // Grows to exactly index + 1 slots, so with the initial three slots index 3 makes an array of
  // four. The old capacity, not the count, is copied, which keeps names that lie beyond a
  // shortened count.
  if (index >= g->data_object_capacity) {
    auto* grown = static_cast<HostString**>(zalloc(g, static_cast<int64_t>(index + 1) * sizeof(HostString*)));
    if (g->data_objects) {
      std::memcpy(grown, g->data_objects, static_cast<size_t>(g->data_object_capacity) * sizeof(HostString*));
      free_from_pool(g->pool, g->data_objects);
    }
    g->data_objects = grown;
    g->data_object_capacity = index + 1;
  }
  g->data_objects[index] = object;
  // Index 0 cuts the count back to 1; a higher index can only raise it. With three objects set,
  // storing index 0 gives 1, then index 1 gives 2, and storing index 0 again gives 1.
  g->data_object_count = index == 0 ? 1 : (g->data_object_count > index + 1 ? g->data_object_count : index + 1);
}

void set_graph_object_path(GraphObject* g, HostString* name) {
  if (!g->product_path) host_log_printf("Set ZLEV_SET_PRODUCTPROC First");
  g->object_path = host_make_format_string("%k.%k", -1, g->product_path, name);
}

// The layout exists only after begin_graph_panels, and a call before that is ignored. The name
// becomes the graph's name when a panel of a series with several plots is rendered.
void set_panel_group_name(GraphObject* g, HostString* name) {
  if (g->panel_layout) g->panel_layout->group_name = name;
}
void set_panel_label(GraphObject* g, HostString* label) {
  if (g->panel_layout) g->panel_layout->label = label;
}
void set_graph_title_and_label(GraphObject* g, HostString* t) { g->title = g->label = t; }
void set_graph_title_and_description(GraphObject* g, HostString* t) { g->title = g->description = t; }
// The title is kept in the field as well as in the dynamics because the list is cleared after each
// panel; emit_panel_layout_dynamics adds it again from the field.
void set_legend_title(GraphObject* g, HostString* t) {
  g->legend_title = t;
  append_pair(g, &g->dynamics, &g->dynamic_count, host_make_string("_LEGENDTITLE", 12), string_value(t));
}
// Alpha goes to the cell dynamics, which clear_dynamics does not touch, so it is sent with every
// later panel until clear_cell_dynamics is called.
void set_graph_alpha(GraphObject* g, double a) {
  g->alpha = a;
  append_pair(g, &g->cell_dynamics, &g->cell_dynamic_count, host_make_string("_ALPHA", 6), number_value(a));
}
// Either this call or set_external_constant marks the estimates as present. Whichever part is not
// given keeps the null or zero that the record was created with.
void set_external_coefficients(GraphObject* g, double* v) {
  g->has_external_estimates = true;
  g->external_coefficients = v;
}
void set_external_constant(GraphObject* g, double v) {
  g->has_external_estimates = true;
  g->external_constant = v;
}
// Turns clustering on as well as setting the width, whereas set_cluster_width_value changes the
// width alone. That is why the default width given at creation does not switch clustering on.
void set_cluster_width(GraphObject* g, double w) {
  g->clustering = 1;
  g->cluster_width = w;
}
// The ID variables of the graph's model: formatted access is prepared in
// its data set and the value buffer sized to hold one slot per variable
// whose description the host gives. Without a model, or when the host
// cannot prepare the formats, the graph has no ID variables.
void set_id_variables(GraphObject* g, int32_t count, int32_t* numbers) {
  // Stored even when the checks below fail; a count of 0 is what tells load_id_values to do
  // nothing.
  g->id_variables = numbers;
  DataSetObject* ds = graph_id_data_set(g);
  if (!g->model || count <= 0 || !numbers) {
    g->id_variable_count = 0;
    return;
  }
  g->id_variable_count = count;
  if (!ds || host_prepare_formats(ds, 70, numbers, count) != 0) {
    g->id_variable_count = 0;
    return;
  }
  int64_t total = 0;
  int32_t first_width = 0, first_type = 0;
  for (int32_t i = 0; i < count; ++i) {
    VariableDescriptor info;
    // A variable without a description gets no slot. load_id_values skips in the same way, which
    // keeps the later slots at the same offsets in both places.
    if (host_ds_get_variable_info(ds, numbers[i], &info) != 0) continue;
    // A number takes 8 bytes and text its length rounded up. A numeric variable followed by a
    // 10-byte text variable needs 8 + 16 = 24 bytes.
    const int32_t width = id_slot_width(info.type == kVarNumeric ? 8 : info.length);
    total += width;
    // Only variable number 0 in the list sets these. If the host cannot describe it, width and
    // type stay 0 even when later variables have slots.
    if (i == 0) first_width = width, first_type = info.type;
  }
  g->has_id_record = true;
  g->id_values = total > 0 ? static_cast<char*>(zalloc(g, total)) : nullptr;
  g->id_width = first_width;
  g->id_type = first_type;
}
// Keeps the address of a value, not the value itself. Any name starting with x selects the x
// values, and for the other only the first six characters count; an unknown or null name still
// marks the ID record as present.
void set_id_record_value(GraphObject* g, const char* name, void* value) {
  g->has_id_record = true;
  if (!name) return;
  if (name[0] == 'x') g->x_values = value;
  else if (std::strncmp(name, "obsnum", 6) == 0) g->obsnum_values = value;
}
// Names are compared by their leading characters, so a longer name with the same start matches
// too. An unknown name changes no cutoff but still marks the ID record as present.
void set_influence_cutoff(GraphObject* g, const char* name, double value) {
  g->has_id_record = true;
  if (!name) return;
  if (std::strncmp(name, "CooksDCutoff", 12) == 0) g->cooks_d_cutoff = value;
  else if (std::strncmp(name, "LeverageCutoff", 14) == 0) g->leverage_cutoff = value;
  else if (std::strncmp(name, "RstudentCutoff", 14) == 0) g->rstudent_cutoff = value;
}
// Each call adds one kind of limit, 1 for the mean and 2 for individual values, so both are shown
// after two calls. Other numbers are ignored.
void set_fit_limit_switch(GraphObject* g, int32_t k) {
  if (k == 1) g->mean_limits = 1;
  else if (k == 2) g->individual_limits = 1;
}
void set_classify_only(GraphObject* g, int32_t v) { g->classify_only = v != 0; }
void set_standardization(GraphObject* g, double* centres, double* scales) {
  g->standardize = 1;
  g->centres = centres;
  g->scales = scales;
}
// The two panel switches follow the mode here and in clear_panel_mode, so a switch set on its own
// earlier is lost when the mode is cleared.
void set_panel_mode(GraphObject* g) { g->panel_mode = g->panel_switch_a = g->panel_switch_b = 1; }
void clear_panel_mode(GraphObject* g) { g->panel_mode = g->panel_switch_a = g->panel_switch_b = 0; }
void set_panel_graph_name(GraphObject* g, HostString* v) {
  if (panel_setter_applies(g)) g->name = v;
}
void set_panel_graph_label(GraphObject* g, HostString* v) {
  if (panel_setter_applies(g)) g->label = v;
}
void set_panel_graph_description(GraphObject* g, HostString* v) {
  if (panel_setter_applies(g)) g->description = v;
}
void set_panel_graph_title(GraphObject* g, HostString* v) {
  if (panel_setter_applies(g)) g->title = v;
}
void set_overlay_objects(GraphObject* g, HostString** objects, int32_t count) {
  g->overlay_objects = objects;
  g->overlay_count = count;
}
void emit_panel_layout_dynamics(GraphObject* g);

// ---- renderers -------------------------------------------------------------

// The fit-plot form of a graph: the four leading items, then the first
// data object, the CLASS x column and switch, and the fit plot's texts and
// overall F test as named values of their own (the dynamics lists are not
// sent). Without an overall F, or with the inset off, the F test travels
// under names the template does not show.
void render_fit_plot_form(GraphObject* g, OutputAttribute* lead) {
  // The array is filled exactly: 7 fixed items, 10 text pairs (20 items) and 3 inset pairs (6
  // items) make 33. A further pair needs a larger array.
  OutputAttribute it[33];
  for (int32_t k = 0; k < 4; ++k) it[k] = lead[k];
  const auto* m = static_cast<const FitPlotModel*>(g->model);
  const FitPlotDescriptor* d = g->fit_plot_spec;
  auto text = [](const std::string& t) { return host_make_string(t.c_str(), static_cast<int64_t>(t.size())); };
  // The graph's own response name wins over the model's, and without either the name is an empty
  // string. The label falls back in the same order and then to the name, so an axis is not left
  // without text when only a name is known.
  HostString* name = g->response_name ? g->response_name : text(m ? m->response_name : std::string());
  HostString* label = g->response_label ? g->response_label
                      : m && !m->response_label.empty() ? text(m->response_label)
                                                        : name;
  item_host_string(&it[4], 2829, g->data_object_count > 0 && g->data_objects ? g->data_objects[0] : nullptr);
  item_host_string(&it[5], 4662, g->class_x_dynamic);
  item_int(&it[6], 4661, g->classification_x);
  int32_t n = 7;
  auto pair = [&](const char* dynamic, HostString* value) {
    item_host_string(&it[n++], ATTR_DYNAMIC_NAME, hs(dynamic));
    item_host_string(&it[n++], ATTR_DYNAMIC_VALUE, value);
  };
  pair("_Y_OBS", hs("_YVAR"));
  pair("_XVAR_OBS", hs("_XCLAS_OBS"));
  pair("_RESPONSELABEL", label);
  pair("_RESPONSENAME", name);
  pair("_YLABEL", label);
  pair("_SHORTYLABEL", name);
  pair("_XLABEL", text(d ? d->xclass_label : std::string()));
  pair("_SHORTXLABEL", text(d ? d->xclass_names : std::string()));
  pair("_DATALABEL", hs(g->id_variable_count > 0 ? "_ID1" : "Observation"));
  pair("_WEIGHT", hs("Weight"));
  // The value -1 stands for no overall F test, either from the classification or because there is
  // none. It is compared exactly, so the same value must be used wherever the test is left out.
  const double f = d ? d->overall_f : -1, p = d ? d->overall_p : -1;
  const bool hidden = g->inset_off || f == -1;
  item_host_string(&it[n++], ATTR_DYNAMIC_NAME, hs("_SHOWINSET"));
  item_int(&it[n++], ATTR_DYNAMIC_VALUE, hidden ? 0 : 1);
  item_host_string(&it[n++], ATTR_DYNAMIC_NAME, hs(hidden ? "_KNUJF" : "_OVERALLF"));
  item_double(&it[n++], ATTR_DYNAMIC_VALUE, f);
  item_host_string(&it[n++], ATTR_DYNAMIC_NAME, hs(hidden ? "_KNUJP" : "_OVERALLP"));
  item_double(&it[n++], ATTR_DYNAMIC_VALUE, p);
  const int32_t rc = invoke_object_method(g->output_parent, nullptr, MSG_KEY_4660, n, it);
  if (rc < 0) check_host_status(rc);
}

// Builds the leading name, label, description and template items, then the data source and both
// dynamics lists, and sends them together. It adds pairs to the lists but does not clear them, so
// a caller that renders again should call clear_dynamics first or the earlier pairs, _TITLE among
// them, go out again.
void render_graph(GraphObject* g, HostString* template_name) {
  // An empty list gets a placeholder pair, so the message below always carries two lists with at
  // least one pair each.
  if (g->dynamic_count == 0)
    append_pair(g, &g->dynamics, &g->dynamic_count, hs("DummyZmovScalar"), number_value(0.0));
  if (g->cell_dynamic_count == 0)
    append_pair(g, &g->cell_dynamics, &g->cell_dynamic_count, hs("DummyZmovScalar"), number_value(0.0));
  append_pair(g, &g->dynamics, &g->dynamic_count, hs("_TITLE"), string_value(g->title));
  // The overlay form fills this exactly: 4 leading items, 3 for the overlays, 2 for the
  // placeholder pair and 2 lists make 11. The two other data forms use 9.
  OutputAttribute it[11];
  item_host_string(&it[0], ATTR_NAME, g->name);
  // Missing texts fall back step by step: the label to the title, and the description to the label
  // and then the title. With only a title set, all three texts are the same.
  item_host_string(&it[1], ATTR_LABEL, g->label ? g->label : g->title);
  item_host_string(&it[2], ATTR_TAG_310, g->description ? g->description : g->label ? g->label : g->title);
  // A template name given by the caller is put under the product path; without one, the full path
  // already in object_path is used, which is how panels are rendered.
  item_host_string(&it[3], ATTR_TEMPLATE,
                   template_name ? host_make_format_string("%k.%k", -1, g->product_path, template_name) : g->object_path);
  // The branch comes after the four leading items because the fit-plot form copies them into its
  // own message.
  if (g->diagnostics_form) {
    render_fit_plot_form(g, it);
    return;
  }
  int32_t n = 4;
  auto strings = [&](uint16_t tag, int32_t count, HostString** names) {
    set_item(&it[n], tag, kItemCountedStrings);
    it[n].length = count;
    it[n].data = names;
    ++n;
  };
  auto dummy = [&] {
    item_host_string(&it[n++], ATTR_DYNAMIC_NAME, hs("DummyZmovScalar"));
    item_int(&it[n++], ATTR_DYNAMIC_VALUE, 1);
  };
  // Only one source of data is sent: overlays win over a data set, and a data set wins over the
  // list of data objects.
  if (g->overlay_count != 0) {
    strings(2978, g->overlay_count, g->overlay_objects);
    // Both overlay names default to the first overlay object, so a nonzero count needs an array
    // with at least one entry.
    item_host_string(&it[n++], 2979, g->overlay_name_1 ? g->overlay_name_1 : g->overlay_objects[0]);
    item_host_string(&it[n++], 2980, g->overlay_name_2 ? g->overlay_name_2 : g->overlay_objects[0]);
  } else if (g->data_source) {
    item_host_string(&it[n++], 307, g->data_source);
  } else {
    strings(2829, g->data_object_count, g->data_objects);
  }
  dummy();
  // Both lists go out under the same tag, cell dynamics first. The items point straight into the
  // graph's arrays, so the lists must not be released before the call returns.
  set_item(&it[n], 174, kItemAttributeList);
  it[n].length = g->cell_dynamic_count;
  it[n].data = g->cell_dynamics;
  ++n;
  set_item(&it[n], 174, kItemAttributeList);
  it[n].length = g->dynamic_count;
  it[n].data = g->dynamics;
  ++n;
  const int32_t rc = invoke_object_method(g->output_parent, nullptr, MSG_KEY_2826, n, it);
  if (rc < 0) check_host_status(rc);
}

// The diagnostics of a linear-model graph (render operation 1); the
// procedure's own graphs never call it. The graph's model is the caller's
// FitPlotModel: without an observation data object the diagnostics inset
// makes one ("PhantomObs", with the fit statistics in the cell dynamics);
// with neither a data object nor a model nothing is drawn.
void render_diagnostic_plots(GraphObject* g) {
  const auto* model = static_cast<const FitPlotModel*>(g->model);
  // Residual plots are drawn for up to two continuous variables; from three on, option a or b must
  // ask for them. A model with four and both options 0 gets none. The test also ensures that the
  // model exists before it is dereferenced below.
  const bool residual_plots = model != nullptr && !g->residual_plots_suppressed &&
                              (model->continuous.size() < 3 || g->diagnostics_option_a != 0 || g->diagnostics_option_b != 0);
  if (g->data_object_count == 0 || g->data_objects == nullptr || g->data_objects[0] == nullptr) {
    // A nonzero result from the inset ends the whole rendering, as there would be no observation
    // data for the panel or the residual plots.
    if (model == nullptr || emit_diagnostics_inset(g) != 0) return;
  }
  if (!g->diagnostics_panel_suppressed) emit_diagnostics_panel(g);
  if (residual_plots) emit_residual_plots(g, *model);
}
void render_surface_plot(GraphObject* g, HostString*) {
  if (!g->name) g->name = hs("Surface");
  if (!g->title) g->title = hs("Surface Plot");
  host_log_printf("Not Enabled Yet");
}

// Starts a panel series: chooses the grid, resets the counters and optionally opens a group.
// emit_panel_layout_dynamics must then be called once for each of the n plots, as it does the
// counting and renders each full panel.
void begin_graph_panels(GraphObject* g, int32_t n, int32_t type, HostString* label, HostString* group) {
  int32_t cells, rows, cols;
  // Panel mode, a single plot or an explicit type decides first. Otherwise the choice is between
  // six and four cells by how well n fills them: 9 plots use six cells (6 + 3), 10 use six (6 +
  // 4), while 7 use four (4 + 3) and 8 use four (4 + 4).
  if (g->panel_mode || n == 1 || type == 1) cells = 1, rows = 1, cols = 1;
  else if (type == 2 || n == 2) cells = 2, rows = 1, cols = 2;
  else if (type == 3) cells = 3, rows = 1, cols = 3;
  else if (type == 4) cells = 4, rows = 2, cols = 2;
  else if (n % 6 == 0 || (n % 4 != 0 && (n % 6 >= 4 || n % 4 <= 2))) cells = 6, rows = 2, cols = 3;
  else cells = 4, rows = 2, cols = 2;
  g->panel_columns = cols;
  g->panel_rows = rows;
  g->panel_cell = 1;
  // The layout record is made once and reused by later series until reset_graph_object frees it,
  // so the counters are set again here each time.
  if (!g->panel_layout) g->panel_layout = static_cast<PanelLayout*>(zalloc(g, sizeof(PanelLayout)));
  PanelLayout* p = g->panel_layout;
  p->plot_count = n;
  p->panel_number = 1;
  p->cells_done = 0;
  p->cells_per_panel = cells;
  // The first panel may be the only one and not full: 5 plots in a six-cell panel give 5 here, and
  // the panel is then rendered after the fifth plot.
  p->cells_in_panel = n < cells ? n : cells;
  p->template_path = nullptr;
  // Rounds up, so a last, partly filled panel counts too: 7 plots at four cells give (7 + 3) / 4 =
  // 2 panels.
  p->panel_count = (n + cells - 1) / cells;
  if (group) open_group_items(g, &g->panel_group, group, label, true);
  if (!g->title && !g->panel_mode && n > 1 && label) g->title = label;
  if (group) {
    p->group_name = group;
    p->label = label;
  }
}

// Called once after a plot's own dynamics are added. It marks the current cell as used and moves
// to the next one; on the panel's last cell it adds the layout values, renders the panel and
// starts the next. Because it advances panel_cell, names built from the cell number must be added
// before the call.
void emit_panel_layout_dynamics(GraphObject* g) {
  PanelLayout* p = g->panel_layout;
  if (!p) return;
  // The template path is taken once, at the first cell of the first panel, and put back before
  // each render, so a change of object_path by a later plot does not reach the panel.
  if (g->panel_cell == 1 && p->cells_done == 0 && !p->template_path)
    p->template_path = host_make_format_string("%k", -1, g->object_path);
  dyn_cell_number(g, "_MAKEPLOT%d", 1);
  // Until the last cell the dynamics only pile up, which is how the values of several plots end up
  // in one message.
  if (g->panel_cell < p->cells_in_panel) {
    ++g->panel_cell;
    return;
  }
  const int32_t rows = g->panel_rows, cols = g->panel_columns;
  dyn_number(g, "_NROWS", rows);
  dyn_number(g, "_NCOLS", cols);
  if (rows * cols > 2) dyn_text(g, "_SHRINKFONTS", "True");
  dyn_number(g, "_GROUP", g->panel_grouping);
  dyn_text(g, "_LEGENDTITLE", g->legend_title);
  // A full panel gives the number of columns, a partly filled one 0. For a full grid of 2 by 3
  // this is 6 - 3 * 1 = 3; with five plots it is 0.
  dyn_number(g, "_NAXISCOMP", p->cells_in_panel >= rows * cols ? p->cells_in_panel - cols * (rows - 1) : 0);
  // Texts for a series of several plots. A single panel takes a catalogue text when a group is
  // open, or else the graph's own description or title; with several panels the text carries the
  // panel number. Panel mode and single plots skip this and keep the texts set by the caller.
  if (!g->panel_mode && p->plot_count > 1) {
    HostString* text;
    bool from_catalogue = true;
    if (p->panel_count == 1) {
      if (g->open_group || g->panel_group) text = host_make_label_string(981, 574);
      else {
        text = g->description ? g->description : g->title;
        from_catalogue = false;
      }
    } else {
      text = host_make_message_string(981, 524, p->panel_number);
    }
    dyn_text(g, "_PANELLABEL", text);
    g->description = text;
    HostString* label = text;
    // A catalogue text says nothing about the graph itself, so the series label or the title is
    // put in front of it. A text taken from the graph's own description or title is used as it
    // stands.
    if (from_catalogue)
      label = p->label ? host_make_format_string("%k: %k", -1, p->label, text)
                       : host_make_format_string("%k %k: %k", -1, host_make_label_string(981, 573), g->title, text);
    g->label = label;
    g->name = p->group_name;
  }
  dyn_number(g, "_NPLOTS", p->cells_in_panel);
  // Cells the panel does not use are set to missing, up to the six of the largest grid: a panel
  // with three plots gets _MAKEPLOT4 to _MAKEPLOT6.
  for (int32_t k = p->cells_in_panel + 1; k <= 6; ++k) {
    char name[24];
    std::snprintf(name, sizeof name, "_MAKEPLOT%d", k);
    dyn_number(g, name, missing_dot());
  }
  g->object_path = p->template_path;
  render_graph(g, nullptr);
  // The next panel must start with an empty list, or it would repeat this panel's cell values. The
  // cell dynamics are kept and go out with the next panel as well.
  clear_dynamics(g);
  g->panel_cell = 1;
  ++p->panel_number;
  p->cells_done += p->cells_per_panel;
  if (!g->panel_mode && p->cells_done == p->plot_count) release_group(&g->panel_group);
  // Sets the size of the coming panel when it is the last. With 7 plots at four cells, 4 are done
  // after the first panel and 3 remain, so the second is rendered after its third plot.
  if (p->cells_done + p->cells_per_panel >= p->plot_count) p->cells_in_panel = p->plot_count - p->cells_done;
}

// Null until an ID record is present, and also null when a record was marked by the value or
// cutoff setters but no ID variables were set.
void* get_id_value_buffer(GraphObject* g) { return g->has_id_record ? g->id_values : nullptr; }
// Made on first request and then reused, so what one caller leaves there is overwritten by the
// next. The five doubles a prediction hook returns take the first 40 of its 256 bytes.
void* get_graph_work_record(GraphObject* g) {
  if (!g->work_record) g->work_record = zalloc(g, 256);
  return g->work_record;
}

}  // namespace

HostString* hs(const char* text) { return host_make_string(text, -1); }

// Each graph has a pool of its own that holds the record, its tables, lists and buffers, so
// destroying the pool frees them all together. The record is cleared before use because the code
// treats null and zero fields as not set.
GraphObject* create_graph_object(HostString* product_path) {
  MemoryPool* pool = host_create_session_pool(1024, 6);
  if (!pool) return nullptr;
  auto* g = static_cast<GraphObject*>(alloc_or_stop(pool, sizeof(GraphObject), 0x10));
  std::memset(g, 0, sizeof *g);
  g->pool = pool;
  g->renderers = static_cast<GraphRenderers*>(zalloc(g, sizeof(GraphRenderers)));
  // This table is filled below by position. The assertion in the header checks only its size, so
  // two entries of the same type in the wrong order would compile and call the wrong setter; a new
  // setter needs the same place in both lists.
  g->setters = static_cast<GraphSetters*>(zalloc(g, sizeof(GraphSetters)));
  g->utilities = static_cast<void* (**)(GraphObject*)>(zalloc(g, 2 * sizeof(void*)));
  // Room for three data objects at the start; set_graph_data_object enlarges the array when a
  // higher slot is used.
  g->data_objects = static_cast<HostString**>(zalloc(g, 3 * sizeof(HostString*)));
  g->data_object_capacity = 3;
  *g->renderers = GraphRenderers{render_graph, render_diagnostic_plots, render_fit_plots, render_surface_plot,
                                 begin_graph_panels};
  g->utilities[0] = get_id_value_buffer;
  g->utilities[1] = get_graph_work_record;
  *g->setters = GraphSetters{
      set_graph_output_parent, open_unlabelled_graph_group, open_graph_group, open_detached_graph_group,
      set_graph_client_data, set_graph_data_object, set_graph_data_set, set_graph_product_path,
      set_graph_object_path, set_graph_full_object_path, set_graph_name, set_panel_group_name, set_graph_label,
      set_panel_label, set_graph_description, set_graph_title, set_graph_title_and_label,
      set_graph_title_and_description, set_legend_title, set_response_index, set_diagnostics_option_a,
      set_diagnostics_option_b, set_graph_alpha, set_external_coefficients, set_cluster_width,
      set_external_constant, set_graph_model, set_panel_cell, set_id_variables, set_residual_smoothing,
      set_max_group_levels, set_max_x_levels, set_fit_grid_intervals, set_two_class_interaction, set_last_panel,
      set_box_width, set_cluster_width_value, set_nest_plot_switch, set_inset_switch, request_box_plot,
      set_fit_switch_c, set_classification_x_switch, set_fit_mode, set_id_record_value, set_influence_cutoff,
      set_continuous_label_form, set_fit_limit_switch, set_display_missing, set_classify_only,
      set_standardization, suppress_fit_limits, bypass_prediction_hook, set_prediction_hook,
      suppress_diagnostics_panel, set_diagnostics_switch_d, set_diagnostics_switch_e, suppress_residual_plots,
      set_diagnostics_option_d, set_panel_mode, set_panel_switch_a, set_panel_switch_b, set_diagnostics_switch_f,
      clear_panel_mode, set_panel_graph_name, set_panel_graph_label, set_panel_graph_description,
      set_panel_graph_title, set_panel_columns, set_panel_rows, set_panel_grouping, emit_panel_layout_dynamics,
      set_overlay_name_1, set_overlay_name_2, set_overlay_objects, set_graph_response_name,
      set_graph_response_label};
  // Defaults the caller can override through the same setters: 10 group levels, 25 x levels and a
  // width of 0.8 for both boxes and clusters.
  g->setters->set_graph_product_path(g, product_path);
  g->setters->set_max_group_levels(g, 10);
  g->setters->set_max_x_levels(g, 25);
  g->setters->set_box_width(g, 0.8);
  g->setters->set_cluster_width_value(g, 0.8);
  return g;
}

GraphObject* create_procedure_graph(OutputObject* parent, int32_t catalogue, int32_t message) {
  GraphObject* g = create_graph_object(hs("Vrel.Pelkanor"));
  if (!g) {
    host_issue_message(catalogue, message);
    return nullptr;
  }
  // The parent must be in place before a group is opened or a graph rendered, since both send
  // their message to it.
  g->setters->set_graph_output_parent(g, parent);
  return g;
}

// The group handle and fit_plot_spec are not pool memory and are released first, while the record
// that holds them still exists. Destroying the pool frees the record itself, so g must not be used
// afterwards.
void destroy_graph_object(GraphObject* g) {
  if (!g) return;
  release_group(&g->open_group);
  delete g->fit_plot_spec;
  host_destroy_pool(g->pool);
}

// Ends a panel series so that the graph can be used again. Without a layout,
// emit_panel_layout_dynamics and the panel name and label setters do nothing until
// begin_graph_panels is called. Names, data objects, the open group and the cell dynamics stay as
// they are.
void reset_graph_object(GraphObject* g) {
  if (g->panel_layout) {
    free_from_pool(g->pool, g->panel_layout);
    g->panel_layout = nullptr;
  }
  release_group(&g->panel_group);
  g->panel_rows = g->panel_columns = g->panel_cell = g->panel_grouping = 0;
  release_list(g, &g->dynamics, &g->dynamic_count);
}

void close_graph_output(GraphObject* g) { release_group(&g->open_group); }

void clear_graph_fields(GraphObject* g) { g->name = g->title = g->label = g->description = nullptr; }

// A width of 1 gives 8, 8 stays 8 and 10 gives 16; zero or a negative width gives 0.
// set_id_variables and load_id_values must both use it, or the slots would not line up.
int32_t id_slot_width(int32_t width) { return (std::max(width, 0) + 7) / 8 * 8; }

// A data set named by the model itself wins; otherwise the one the model's design reads from is
// used. Each link is tested, so an incomplete model gives null.
DataSetObject* graph_id_data_set(const GraphObject* g) {
  const auto* m = static_cast<const FitPlotModel*>(g->model);
  if (!m) return nullptr;
  if (m->data_set) return m->data_set;
  return m->design && m->design->access ? m->design->access->data_set : nullptr;
}

// Walks the variables in the order set_id_variables used when it sized the buffer. No bounds are
// checked here, so the variables' types and lengths must not have changed since that call.
void load_id_values(GraphObject* g) {
  DataSetObject* ds = graph_id_data_set(g);
  if (g->id_variable_count <= 0 || !g->id_variables || !g->model || !ds || !g->id_values) return;
  char* at = g->id_values;
  for (int32_t i = 0; i < g->id_variable_count; ++i) {
    VariableDescriptor info;
    if (host_ds_get_variable_info(ds, g->id_variables[i], &info) != 0) continue;
    const int32_t width = id_slot_width(info.type == kVarNumeric ? 8 : info.length);
    if (info.type == kVarNumeric) {
      double v = missing_dot();
      // A value that cannot be read becomes missing, or blanks for text, so that the slot does not
      // keep the value of the row before.
      if (host_ds_get_number(ds, g->id_variables[i], &v) != 0) v = missing_dot();
      std::memcpy(at, &v, sizeof v);
    } else if (host_ds_get_formatted(ds, g->id_variables[i], width, at) != 0) {
      std::memset(at, ' ', static_cast<size_t>(width));
    }
    // Moves on by the rounded width even when the read failed, which keeps the following values in
    // their own slots.
    at += width;
  }
}

void add_dynamic_string(GraphObject* g, HostString* name, HostString* value) {
  append_pair(g, &g->dynamics, &g->dynamic_count, name, string_value(value));
}
void add_dynamic_number(GraphObject* g, HostString* name, double value) {
  append_pair(g, &g->dynamics, &g->dynamic_count, name, number_value(value));
}
void clear_dynamics(GraphObject* g) { release_list(g, &g->dynamics, &g->dynamic_count); }
void add_cell_dynamic_string(GraphObject* g, HostString* name, HostString* value) {
  append_pair(g, &g->cell_dynamics, &g->cell_dynamic_count, name, string_value(value));
}
void add_cell_dynamic_number(GraphObject* g, HostString* name, double value) {
  append_pair(g, &g->cell_dynamics, &g->cell_dynamic_count, name, number_value(value));
}
// A zero count means the list is already null, since an array is only made together with its first
// pair.
void clear_cell_dynamics(GraphObject* g) {
  if (g->cell_dynamic_count == 0) return;
  release_list(g, &g->cell_dynamics, &g->cell_dynamic_count);
}

void dyn_text(GraphObject* g, const char* name, const char* value) { add_dynamic_string(g, hs(name), hs(value)); }
void dyn_text(GraphObject* g, const char* name, HostString* value) { add_dynamic_string(g, hs(name), value); }
void dyn_number(GraphObject* g, const char* name, double value) { add_dynamic_number(g, hs(name), value); }
void cell_text(GraphObject* g, const char* name, const char* value) { add_cell_dynamic_string(g, hs(name), hs(value)); }
void cell_number(GraphObject* g, const char* name, double value) { add_cell_dynamic_number(g, hs(name), value); }

namespace {
// Puts the current cell number into the name: with panel_cell 2, "_YVAR%d" gives "_YVAR2". The
// format must hold exactly one integer conversion, and a name beyond 63 characters is cut.
HostString* cell_name(const GraphObject* g, const char* format) {
  char name[64];
  std::snprintf(name, sizeof name, format, g->panel_cell);
  return hs(name);
}
}  // namespace
void dyn_cell_text(GraphObject* g, const char* f, const char* value) { add_dynamic_string(g, cell_name(g, f), hs(value)); }
void dyn_cell_text(GraphObject* g, const char* f, HostString* value) { add_dynamic_string(g, cell_name(g, f), value); }
void dyn_cell_number(GraphObject* g, const char* f, double value) { add_dynamic_number(g, cell_name(g, f), value); }

// Defines the columns, then sends one message per row while the bound storage is refilled in
// between. The name is returned even when the table cannot be created, so a result does not prove
// that the data exists.
HostString* write_graph_data(OutputObject* parent, const char* name, int32_t column_count,
                             const GraphDataColumn* columns, int64_t rows, HostString* label) {
  HostString* data_name = hs(name);
  OutputObject* table = create_named_object(parent, "graphdata", name, label);
  if (!table) return data_name;
  // One row of storage the host copies at each row message.
  double numbers[64];
  // One 256-byte buffer for each of up to 64 columns. Their addresses are given to the host when
  // the columns are defined, so they must stay in place until the output is finished.
  char texts[64][256];
  // Columns after the 64th are left out, since there is no storage to bind them to.
  const int32_t n = column_count < 64 ? column_count : 64;
  for (int32_t j = 0; j < n; ++j) {
    const GraphDataColumn& c = columns[j];
    OutputAttribute it[7];
    const int32_t width = c.width < 256 ? c.width : 256;
    item_int(&it[0], ATTR_COLUMN_TYPE, c.text ? COLUMN_TEXT : COLUMN_NUMBER);
    item_host_string(&it[1], ATTR_NAME, hs(c.name));
    item_bound(&it[2], ATTR_BOUND_ADDRESS, c.text ? static_cast<const void*>(texts[j]) : &numbers[j]);
    // A text column is at least one byte wide, so a column of width 0 is still defined and shows a
    // blank. Numeric columns send 0.
    item_int(&it[3], ATTR_WIDTH, c.text ? (width > 0 ? width : 1) : 0);
    int32_t items = 4;
    if (c.label) item_host_string(&it[items++], ATTR_LABEL, c.label);
    // The two format items go out together or not at all; without a format width, the decimals
    // given are not used.
    if (!c.text && c.format_width > 0) {
      item_int(&it[items++], ATTR_FORMAT_WIDTH, c.format_width);
      item_int(&it[items++], ATTR_FORMAT_DECIMALS, c.format_decimals);
    }
    send_object_message(table, MSG_ADD_COLUMN, items, it);
  }
  // The column definitions are closed before the output starts and the first row is sent.
  send_object_message(table, MSG_END_COLUMNS, 0, nullptr);
  OutputObject* handle = start_table_output(parent, table, "Graphics.Data");
  for (int64_t r = 0; r < rows; ++r) {
    for (int32_t j = 0; j < n; ++j) {
      const GraphDataColumn& c = columns[j];
      if (c.text) {
        // A text column holds 256 bytes: a longer text is cut between
        // characters.
        std::memset(texts[j], ' ', sizeof texts[j]);
        if (c.width > 0) {
          // Values lie one after another at the column's full width, without terminators. The step
          // uses the uncut width: with a width of 300, row 2 starts at byte 600 although at most
          // 256 bytes of it are copied.
          const std::string_view text(static_cast<const char*>(c.bound) + r * c.width, static_cast<size_t>(c.width));
          std::memcpy(texts[j], text.data(), whole_characters(text, 256));
        }
      } else {
        numbers[j] = static_cast<const double*>(c.bound)[r];
      }
    }
    send_object_message(table, MSG_ADD_ROW, 0, nullptr);
  }
  // The rows are ended and the output finished while the table object still exists; only then is
  // it released.
  end_rows_and_finish(parent, table, handle);
  release_output_object(table);
  return data_name;
}
