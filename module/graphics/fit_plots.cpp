// Fit plots of a linear model registered on a graph: the least-squares fit,
// the observation and fit data objects and the graph of the chosen kind.
#include "module/graphics/fit_plots.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>

#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/output_datasets.h"
#include "module/graphics/fit_plot_dynamics.h"
#include "module/graphics/graph.h"
#include "module/graphics/regression_influence.h"
#include "module/model/design_matrix.h"
#include "module/numeric/tdist.h"

namespace {

// An absolute floor for sums of squares: rounding can leave a tiny or negative remainder where the
// exact result is 0, and that is taken as 0.
constexpr double kTiny = 1.110223024625157e-16;
// A pivot below this share of its original diagonal marks an aliased column.
constexpr double kAliased = 1e-9;

// Strips trailing blanks only; a text of nothing but blanks becomes empty.
std::string trimmed(const std::string& s) {
  const size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? "" : s.substr(0, end + 1);
}

// The number of design columns an effect takes: classes of 3 and 4 levels give 12, and an effect
// without CLASS variables gives 1. A class without levels counts as 1. The width and the row
// builder both rely on this count, so they stay aligned.
int64_t cells_of(const FitPlotModel& m, const FitPlotEffect& e) {
  int64_t cells = 1;
  for (int32_t v : e.classes) cells *= std::max<int64_t>(1, static_cast<int64_t>(m.classes[static_cast<size_t>(v)].levels.size()));
  return cells;
}

// Rows of a data object kept in memory until it is written: numeric
// columns and fixed-width text columns.
struct Table {
  // The vectors from here to the labels run in parallel, one entry per column. A numeric column
  // keeps its values in its entry of numbers, a text column its cells in texts; the other entry
  // stays empty.
  std::vector<std::string> names;
  std::vector<int32_t> width;     // 0: numeric
  std::vector<std::vector<double>> numbers;
  // Each text column is one string of fixed-width cells without separators: at width 8 the third
  // row starts at byte 16.
  std::vector<std::string> texts;
  std::vector<int32_t> format_width, format_decimals;
  std::vector<HostString*> labels;
  int64_t rows = 0;
  // The caller's width function decides the type of each column from its name. Columns whose type
  // depends on the data are retyped afterwards through configure.
  explicit Table(const std::vector<std::string>& columns, int32_t (*width_of)(const std::string&, const FitPlotDescriptor&),
                 const FitPlotDescriptor& d) {
    for (const std::string& n : columns) {
      names.push_back(n);
      width.push_back(width_of(n, d));
    }
    numbers.resize(names.size());
    texts.resize(names.size());
    format_width.assign(names.size(), 0);
    format_decimals.assign(names.size(), -1);
    labels.assign(names.size(), nullptr);
  }
  // An empty table without columns, to be replaced by assignment in the build functions.
  Table() = default;
  // Types a column before its first row: text of a width (0: numeric) and,
  // for a number, its format's width and decimals; and its label.
  void configure(const std::string& name, int32_t text_width, int32_t fw, int32_t fd, HostString* label) {
    // Cells already added are not converted, so a width changed after the first row would leave
    // the column's storage out of step with the row count. A name the table lacks is ignored.
    const int32_t j = column(name.c_str());
    if (j < 0) return;
    const auto k = static_cast<size_t>(j);
    width[k] = text_width;
    format_width[k] = fw;
    format_decimals[k] = fd;
    labels[k] = label;
  }
  // Adds a copy of the last row.
  void repeat_last_row() {
    if (rows == 0) return;
    ++rows;
    for (size_t j = 0; j < names.size(); ++j) {
      if (width[j] > 0) {
        std::string& t = texts[j];
        // The last cell is copied out before the append, since the string may move its storage as
        // it grows.
        const std::string last = t.substr(t.size() - static_cast<size_t>(width[j]));
        t += last;
      } else {
        numbers[j].push_back(numbers[j].back());
      }
    }
  }
  void set_bytes(const std::string& name, const char* bytes) {
    const int32_t j = column(name.c_str());
    // Exactly the column's width is read from the source, with no terminator expected, so the
    // source must hold that many bytes.
    if (j < 0 || width[static_cast<size_t>(j)] == 0) return;
    set_text(name.c_str(), std::string(bytes, static_cast<size_t>(width[static_cast<size_t>(j)])));
  }
  int32_t column(const char* name) const {
    // A missing column gives -1, and every setter then does nothing. The build functions can
    // therefore set all their values without asking which columns the switches left out.
    for (size_t j = 0; j < names.size(); ++j)
      if (names[j] == name) return static_cast<int32_t>(j);
    return -1;
  }
  void add_row() {
    // A new row starts with missing numbers and blank texts. The setters write to the last row
    // only, so this has to come before them.
    ++rows;
    for (size_t j = 0; j < names.size(); ++j) {
      if (width[j] > 0) texts[j].append(static_cast<size_t>(width[j]), ' ');
      else numbers[j].push_back(missing_dot());
    }
  }
  void set(const char* name, double v) {
    const int32_t j = column(name);
    if (j >= 0 && width[static_cast<size_t>(j)] == 0) numbers[static_cast<size_t>(j)].back() = v;
  }
  void set(const std::string& name, double v) { set(name.c_str(), v); }
  void set_text(const char* name, const std::string& v) {
    const int32_t j = column(name);
    if (j < 0 || width[static_cast<size_t>(j)] == 0) return;
    const auto w = static_cast<size_t>(width[static_cast<size_t>(j)]);
    std::string& t = texts[static_cast<size_t>(j)];
    const size_t at = t.size() - w;
    // Short texts are padded with blanks and long ones cut: at width 5, "AB" is stored with three
    // blanks and "ABCDEFG" as "ABCDE".
    for (size_t k = 0; k < w; ++k) t[at + k] = k < v.size() ? v[k] : ' ';
  }
  HostString* write(OutputObject* parent, const char* name) const {
    // The column descriptions point into this table's own names and storage, so the table must
    // stay alive and unchanged until the write returns.
    std::vector<GraphDataColumn> columns;
    for (size_t j = 0; j < names.size(); ++j)
      columns.push_back(width[j] > 0 ? GraphDataColumn{names[j].c_str(), true, width[j], texts[j].data(), labels[j]}
                                     : GraphDataColumn{names[j].c_str(), false, 0, numbers[j].data(), labels[j],
                                                       format_width[j], format_decimals[j]});
    return write_graph_data(parent, name, static_cast<int32_t>(columns.size()), columns.data(), rows);
  }
};

int32_t text_width(const std::string& name, const FitPlotDescriptor& d) {
  // The width is at least 1 because 0 would make the column numeric.
  if (name == "_XCLAS_OBS" || name == "_XCLAS") return std::max(1, d.xclass_width);
  if (name == "_GROUP_OBS" || name == "_GROUP_FIT") return std::max(1, d.group_width);
  // Names not listed here start as numeric; the ID and outlier-label columns may become text later
  // through type_like_id.
  if (name == "_RsByLevGroup") return 64;
  return 0;
}

// The ID variables that get a column: the leading ones whose description
// the host gives, each with its slot in the graph's ID value buffer.
struct IdColumn {
  VariableDescriptor info;
  int32_t offset, width;
};
std::vector<IdColumn> id_columns(GraphObject* g) {
  std::vector<IdColumn> out;
  DataSetObject* ds = graph_id_data_set(g);
  if (!ds || g->id_variable_count <= 0 || !g->id_variables || !g->id_values) return out;
  int32_t offset = 0;
  for (int32_t i = 0; i < g->id_variable_count; ++i) {
    IdColumn c{};
    // Reading stops at the first variable without a description, because the offsets of later
    // slots depend on its width.
    if (host_ds_get_variable_info(ds, g->id_variables[i], &c.info) != 0) break;
    c.width = id_slot_width(c.info.type == kVarNumeric ? 8 : c.info.length);
    c.offset = offset;
    // The offsets add up the slot widths in variable order and must agree with the layout
    // load_id_values leaves in the ID buffer.
    offset += c.width;
    out.push_back(c);
  }
  return out;
}

// Types a column like an ID variable: a number with the variable's format
// when it has one, or text of the variable's slot width.
void type_like_id(Table* t, const std::string& name, const IdColumn& c, HostString* label) {
  if (c.info.type == kVarNumeric)
    t->configure(name, 0, c.info.has_format ? c.info.format_width : 0, c.info.format_decimals, label);
  else
    t->configure(name, c.width, 0, -1, label);
}

// An ID value that is not there: missing for a number, blanks for text.
void set_id_missing(Table* t, const std::string& name, const IdColumn* c) {
  // Without an ID variable the outlier-label columns are numeric, so a null column description
  // takes the numeric branch.
  if (c && c->info.type != kVarNumeric) t->set_text(name.c_str(), "");
  else t->set(name, missing_dot());
}

// The level texts of the CLASS variables of one role, each trimmed and
// followed by a blank between variables.
std::string role_text(const FitPlotModel& m, const FitPlotDescriptor& d, int32_t role, const int32_t* levels) {
  std::string t;
  const size_t nc = m.continuous.size();
  for (size_t j = 0; j < m.classes.size(); ++j) {
    // The usage entries of the CLASS variables follow those of the continuous ones, hence the
    // shift by nc.
    if (d.usage[nc + j] != role) continue;
    const auto& lv = m.classes[j].levels;
    const int32_t k = levels[j];
    if (!t.empty()) t += ' ';
    // An unknown level adds no text of its own. Observation and fit rows both take their texts
    // from here, so equal levels give equal group texts in the two data objects.
    if (k >= 0 && static_cast<size_t>(k) < lv.size()) t += trimmed(lv[static_cast<size_t>(k)]);
  }
  return t;
}

// The 1-based number of the level combination of the group variables (the
// last variable fastest).
int32_t group_number(const FitPlotModel& m, const FitPlotDescriptor& d, const int32_t* levels) {
  int32_t at = 0;
  const size_t nc = m.continuous.size();
  for (size_t j = 0; j < m.classes.size(); ++j)
    if (d.usage[nc + j] == 2) at = at * static_cast<int32_t>(m.classes[j].levels.size()) + std::max(0, levels[j]);
  return at + 1;
}

// Advances the levels of the CLASS variables of one role like an odometer;
// false once all have wrapped.
bool advance(const FitPlotModel& m, const FitPlotDescriptor& d, int32_t role, std::vector<int32_t>* levels) {
  const size_t nc = m.continuous.size();
  // The last variable moves fastest, the order group_number assumes. On false, all variables of
  // the role are back at 0, ready for another pass; a role without variables returns false at
  // once, so a do-while loop around it runs once.
  for (size_t j = m.classes.size(); j-- > 0;) {
    if (d.usage[nc + j] != role) continue;
    if (++(*levels)[j] < static_cast<int32_t>(m.classes[j].levels.size())) return true;
    (*levels)[j] = 0;
  }
  return false;
}

FitPlotModel* model_of(GraphObject* g) { return static_cast<FitPlotModel*>(g->model); }

// The frequency of observation i: 1 without a frequency variable; an
// observation whose frequency is missing or not positive is not used.
double observation_frequency(const FitPlotModel& m, size_t i) {
  if (m.frequencies.empty()) return 1;
  // An observation beyond the end of the vector counts as missing, hence as 0. A negative value is
  // returned as it is, so callers test for greater than 0.
  const double f = i < m.frequencies.size() ? m.frequencies[i] : missing_dot();
  return is_missing_value(f) ? 0 : f;
}

// The graph's classification, made on first use. The centres and scales of
// the continuous variables and the design's width come from the data.
int32_t ensure_spec(GraphObject* g) {
  FitPlotModel* m = model_of(g);
  // Only a successful classification is kept; a failure code is worked out afresh on each call.
  if (g->fit_plot_spec) return g->fit_plot_spec->kind;
  const size_t nobs = m->response.size();
  for (size_t j = 0; j < m->continuous.size() && j < m->values.size(); ++j) {
    double lo = DBL_MAX, hi = -DBL_MAX;
    for (size_t i = 0; i < nobs && i < m->values[j].size(); ++i) {
      const double v = m->values[j][i];
      // Only observations with a response and a positive frequency widen the range, so an excluded
      // extreme value does not stretch the plotted grid.
      if (is_missing_value(v) || is_missing_value(m->response[i]) || !(observation_frequency(*m, i) > 0)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    // Without a usable value lo stays above hi, and the variable keeps the centre and scale it
    // had.
    if (lo <= hi) {
      m->continuous[j].centre = (lo + hi) / 2;
      // The scale is half the range: values from 10 to 30 give centre 20 and scale 10. A single
      // distinct value gives 0, which marks a regressor without spread.
      m->continuous[j].scale = (hi - lo) / 2;
    }
  }
  if (nobs > 0) m->design_columns = fit_plot_design_columns(*m);
  FitPlotSettings st;
  st.max_x_levels = g->max_x_levels > 0 ? g->max_x_levels : 25;
  st.max_group_levels = g->max_group_levels > 0 ? g->max_group_levels : 10;
  st.x_axis_only = g->two_class_interaction != 0;
  st.box_plot = g->box_plot_requested != 0;
  st.contour = g->fit_mode != 0;
  st.classify_only = g->classify_only != 0;
  // A size of 0 is settled by the classification and written back to the graph below, where
  // build_fit_table picks it up.
  st.grid_size = g->fit_grid_intervals;
  FitPlotDescriptor d;
  const int32_t kind = classify_fit_plot(*m, &st, &d);
  // With classify_only the kind is returned but no descriptor is stored, so callers check the
  // pointer as well as the sign of the result.
  if (kind < 0 || st.classify_only) return kind;
  g->fit_grid_intervals = st.grid_size;
  // The graph holds the descriptor from here on. The table builders update its ranges and group
  // count in place, and the dynamics read them later.
  g->fit_plot_spec = new FitPlotDescriptor(std::move(d));
  return kind;
}

double dot(const std::vector<double>& a, const double* row) {
  double s = 0;
  for (size_t k = 0; k < a.size(); ++k) s += a[k] * row[k];
  return s;
}
double quadratic(const LinearModelFit& f, const double* row) {
  // Computes row * inverse * row', the factor behind an observation's leverage and a prediction's
  // variance. Zero entries are skipped because CLASS effects leave most of a design row at 0.
  double s = 0;
  for (int32_t i = 0; i < f.p; ++i) {
    if (row[i] == 0) continue;
    double r = 0;
    for (int32_t j = 0; j < f.p; ++j) r += f.inverse[static_cast<size_t>(i) * f.p + j] * row[j];
    s += row[i] * r;
  }
  return s;
}

double t_quantile(double alpha, double edf) {
  double t = missing_dot();
  // Two-sided limits: alpha 0.05 asks for the 0.975 quantile. Without error degrees of freedom, or
  // when the computation fails, the result is missing.
  if (edf > 0 && compute_t_quantile(1 - alpha / 2, edf, &t) != 0) t = missing_dot();
  return t;
}

// The observation data object's rows in memory; -1 when no observation
// was used.
int32_t build_observation_table(GraphObject* g, Table* out) {
  FitPlotModel& m = *model_of(g);
  if (m.response.empty()) return -1;
  FitPlotDescriptor none;
  none.usage.assign(m.continuous.size() + m.classes.size(), 0);
  FitPlotDescriptor& d = g->fit_plot_spec ? *g->fit_plot_spec : none;
  // An alpha of 0 counts as not set. The default is stored on the graph because the limits, the
  // inset and the legend texts must all use one level.
  if (g->alpha == 0) g->alpha = 0.05;
  LinearModelFit fit;
  // The fit is needed even with external coefficients: leverage, rank, mean squared error and
  // error degrees of freedom still come from the data.
  if (!fit_linear_model(m, &fit)) return -1;
  const bool fixed = g->has_external_estimates && g->external_coefficients != nullptr;
  PhantomObsSwitches sw;
  sw.no_diagnostics_panel = g->diagnostics_panel_suppressed != 0;
  sw.fit_record = fixed;
  sw.limits_forced_off = g->fit_limits_suppressed != 0;
  sw.mean_band = g->mean_limits != 0;
  sw.individual_band = g->individual_limits != 0;
  sw.observation_types = g->panel_switch_a != 0 && !g->diagnostics_panel_suppressed && !fixed;
  sw.label_columns = g->diagnostics_switch_f != 0;
  // The ID columns are found before the table is made, because their number decides which column
  // names it gets.
  const std::vector<IdColumn> ids = id_columns(g);
  sw.id_variables = static_cast<int32_t>(ids.size());
  *out = Table(phantom_obs_columns(m, d, sw), text_width, d);
  Table& t = *out;
  // The ID columns, and the outlier-label columns typed like the first ID
  // variable (numbers without one).
  for (size_t k = 0; k < ids.size(); ++k) {
    // The columns are typed here, before the first row is added; the label falls back to the
    // variable's name.
    const VariableDescriptor& v = ids[k].info;
    type_like_id(&t, "_ID" + std::to_string(k + 1), ids[k],
                 host_make_string(v.label_length > 0 ? v.label : v.name, v.label_length > 0 ? v.label_length : v.name_length));
  }
  const IdColumn* first_id = ids.empty() ? nullptr : &ids[0];
  for (const char* name : {"_OutCooksDLabel", "_OutLevLabel"})
    if (first_id) type_like_id(&t, name, *first_id, nullptr);
  // Every row carries the response index; the ID and outlier-label values
  // of rows without an observation are missing.
  auto no_ids = [&] {
    for (size_t k = 0; k < ids.size(); ++k) set_id_missing(&t, "_ID" + std::to_string(k + 1), &ids[k]);
    set_id_missing(&t, "_OutCooksDLabel", first_id);
    set_id_missing(&t, "_OutLevLabel", first_id);
  };
  // Rows with every number missing that make each legend group occur.
  if (d.kind >= 0)
    for (const PhantomObsRow& r : phantom_obs_rows(m, &d, sw.observation_types)) {
      // These rows precede the observations and carry no response.
      t.add_row();
      t.set("RespNum", g->response_index);
      no_ids();
      t.set_text("_XCLAS_OBS", r.xclass);
      t.set_text("_GROUP_OBS", r.group);
      t.set("_INDEX_OBS", r.group_index);
      t.set("_RsByLevIndex", r.type);
      if (r.type_label != 0) t.set_text("_RsByLevGroup", host_make_label_string(981, r.type_label)->text);
    }
  const double tq = t_quantile(g->alpha, fit.edf);
  const size_t nc = m.continuous.size(), nk = m.classes.size();
  std::vector<double> values(nc), row(static_cast<size_t>(std::max(1, fit.p)));
  std::vector<int32_t> levels(nk);
  // The default cutoff is twice the rank over the number of observations: rank 3 with 30
  // observations gives 0.2. A cutoff of 0 on the graph means not set.
  const double leverage_cut = g->leverage_cutoff != 0 ? g->leverage_cutoff
                                                       : 2.0 * fit.rank / static_cast<double>(std::max<int64_t>(1, fit.n));
  const double rstudent_cut = g->rstudent_cutoff != 0 ? g->rstudent_cutoff : 2;
  int64_t used = 0;
  double total_frequency = 0;
  // The ID values come from the model's data set, read row by row in step
  // with the observations.
  DataSetObject* id_data = ids.empty() ? nullptr : graph_id_data_set(g);
  // If the data set cannot be rewound, no IDs are read and the observations keep missing ID
  // values.
  if (id_data && host_ds_control(id_data, kDsControlRewindGroup) != 0) id_data = nullptr;
  for (size_t i = 0; i < m.response.size(); ++i) {
    // The fetch comes before any observation is skipped, so data set row i stays paired with
    // observation i. After the first failed fetch no further row is read.
    const bool id_row = id_data && fetch_next_row(id_data);
    if (!id_row) id_data = nullptr;
    for (size_t j = 0; j < nc; ++j) values[j] = i < m.values[j].size() ? m.values[j][i] : missing_dot();
    for (size_t j = 0; j < nk; ++j) levels[j] = i < m.level_of[j].size() ? m.level_of[j][i] : -1;
    const double frequency = observation_frequency(m, i);
    if (!(frequency > 0)) continue;
    // A missing regressor or level drops the observation. A missing response does not: its row is
    // added with whatever statistics can be had without it.
    if (!fit_plot_design_row(m, values.data(), levels.data(), row.data())) continue;
    ++used;
    const double y = m.response[i];
    double w = m.weights.empty() ? 1 : m.weights[i];
    // A zero weight goes into the influence computation as missing, while the Weight column below
    // still shows the original value.
    if (w == 0) w = missing_dot();
    InfluenceStatistics s{};
    s.request[0] = 0xE8;
    s.request[1] = 0x34;
    // The steps build on one another: the requests are completed first, then the fit, the
    // observation and the response are supplied, and only then are the statistics computed.
    // build_fit_table follows the same order.
    close_influence_requests(&s);
    set_influence_fit(&s, tq, fit.edf, fit.rank);
    // The external coefficients must cover all fit.p design columns in the order of
    // fit_plot_design_row; their constant is added separately.
    const double predicted = fixed ? g->external_constant + dot(std::vector<double>(g->external_coefficients,
                                                                                     g->external_coefficients + fit.p), row.data())
                                   : dot(fit.estimates, row.data());
    set_influence_observation(&s, quadratic(fit, row.data()), w, 1);
    set_influence_response(&s, y, predicted, fit.mse);
    compute_influence_statistics(&s);
    t.add_row();
    // The regressor columns: the products of effects without CLASS variables.
    int32_t number = 0;
    for (const FitPlotEffect& e : m.effects) {
      // Only effects without CLASS variables get a number. For effects A, x and x*z with x = 2 and
      // z = 3, "_X1" is 2 and "_X2" is 6.
      if (!e.classes.empty() || e.continuous.empty()) continue;
      double v = 1;
      for (int32_t k : e.continuous) v *= values[static_cast<size_t>(k)];
      t.set("_X" + std::to_string(++number), v);
    }
    for (size_t j = 0; j < nc; ++j) t.set("_X" + std::to_string(m.design_columns + 1 + static_cast<int32_t>(j)), values[j]);
    // This is the position in the input, so skipped observations leave gaps in the numbering.
    t.set("Observation", static_cast<double>(i + 1));
    t.set("_YVAR", y);
    if (d.kind >= 0) {
      t.set_text("_XCLAS_OBS", role_text(m, d, 1, levels.data()));
      t.set_text("_GROUP_OBS", role_text(m, d, 2, levels.data()));
      if (d.group_width > 0) t.set("_INDEX_OBS", group_number(m, d, levels.data()));
    }
    t.set("RespNum", g->response_index);
    // The ID columns are set to missing first, and the values read from the data set then replace
    // them when a row was fetched.
    no_ids();
    if (id_row) {
      load_id_values(g);
      for (size_t k = 0; k < ids.size(); ++k) {
        const std::string name = "_ID" + std::to_string(k + 1);
        const char* slot = g->id_values + ids[k].offset;
        if (ids[k].info.type == kVarNumeric) {
          double v;
          // The slot is part of a character buffer and need not be aligned for a double, hence the
          // byte copy.
          std::memcpy(&v, slot, sizeof v);
          t.set(name, v);
        } else {
          t.set_bytes(name, slot);
        }
      }
    }
    t.set("Weight", m.weights.empty() ? 1 : m.weights[i]);
    t.set("Predicted", s.predicted);
    t.set("Residual", s.residual);
    t.set("Leverage", s.leverage);
    t.set("RStudent", s.rstudent);
    t.set("CooksD", s.cooks_d);
    t.set("LCL", s.lcl);
    t.set("UCL", s.ucl);
    t.set("LCLM", s.lclm);
    t.set("UCLM", s.uclm);
    double type = 1;
    // The type adds 1 for a large RStudent and 2 for a high leverage, so 2 is the first alone, 3
    // the second alone and 4 both. The label messages are 588 to 590, and type 1 gets no label.
    if (!is_missing_value(s.rstudent) && std::fabs(s.rstudent) > rstudent_cut) type += 1;
    if (!is_missing_value(s.leverage) && s.leverage > leverage_cut) type += 2;
    t.set("_RsByLevIndex", type);
    if (type > 1) t.set_text("_RsByLevGroup", host_make_label_string(981, 586 + static_cast<int32_t>(type))->text);
    if (!is_missing_value(y)) {
      // The axis range and the shared colour scale of a contour use this range, so the observation
      // table has to be built before they are worked out.
      d.observed_min = std::min(d.observed_min, y);
      d.observed_max = std::max(d.observed_max, y);
    }
    // An observation of frequency f stands for f rows.
    if (!m.frequencies.empty())
      for (double copies = 1; copies < frequency; ++copies) t.repeat_last_row();
    // Rows come in whole numbers while the total keeps fractions: a frequency of 2.5 makes three
    // rows but adds 2.5.
    total_frequency += m.frequencies.empty() ? 1 : frequency;
  }
  // The inset: counts and, from the fit, its statistics.
  const bool frequency_variable = !m.frequencies.empty();
  add_cell_dynamic_number(g, hs("_NOBS"), static_cast<double>(fit.n));
  add_cell_dynamic_number(g, hs("_SHOWTOTFREQ"), frequency_variable ? 1 : 0);
  add_cell_dynamic_number(g, hs("_TOTFREQ"), frequency_variable ? total_frequency : static_cast<double>(fit.n));
  add_cell_dynamic_number(g, hs("_NPARM"), fit.rank);
  add_cell_dynamic_number(g, hs("_ALPHA"), g->alpha);
  // With external coefficients these least-squares statistics would not describe the line drawn,
  // so the inset gets only the counts, the parameter number and alpha.
  if (!fixed) {
    const InsetFitStatistics f =
        compute_inset_fit_statistics(static_cast<double>(fit.n), fit.rank, fit.sse, fit.sst, fit.mse, fit.edf);
    const std::pair<const char*, double> stats[] = {
        {"_EDF", f.edf},   {"_MSE", f.mse},     {"_ADJRSQ", f.adjrsq},   {"_AIC", f.aic},         {"_BIC", f.bic},
        {"_CP", f.cp},     {"_GMSEP", f.gmsep}, {"_JP", f.jp},           {"_PC", f.pc},           {"_RMSE", f.rmse},
        {"_RSQUARE", f.rsquare}, {"_SBC", f.sbc}, {"_SIGMAFULL", f.sigmafull}, {"_SP", f.sp}, {"_SST", f.sst}};
    for (const auto& [name, value] : stats) add_cell_dynamic_number(g, hs(name), value);
  }
  return used > 0 ? 0 : -1;
}

// The fit data object's rows over the kind's grid.
int32_t build_fit_table(GraphObject* g, Table* out) {
  FitPlotModel& m = *model_of(g);
  // The descriptor is dereferenced unchecked; both callers first make sure that the classification
  // was stored.
  FitPlotDescriptor& d = *g->fit_plot_spec;
  if (g->alpha == 0) g->alpha = 0.05;
  const bool fixed = g->has_external_estimates && g->external_coefficients != nullptr;
  // With its own estimates the fit computes both sets of limits unless they are suppressed;
  // otherwise only explicit requests count.
  const bool with_limits = !fixed && !g->fit_limits_suppressed;
  const bool mean = g->mean_limits || with_limits, individual = g->individual_limits || with_limits;
  if (d.kind == 4) return 0;
  LinearModelFit fit;
  const bool fitted = fit_linear_model(m, &fit);
  if (!fixed && !fitted) return -1;
  // External coefficients can be drawn without a fit of the data, in which case the model's design
  // width gives the number of columns.
  const int32_t p = fitted ? fit.p : fit_plot_design_columns(m);
  if (p <= 0) return -1;
  const double tq = with_limits ? t_quantile(g->alpha, fit.edf) : missing_dot();
  PhantomFitSwitches sw;
  sw.individual_band = g->individual_limits != 0;
  sw.mean_band = g->mean_limits != 0;
  sw.fit_record = fixed;
  sw.limits_forced_off = g->fit_limits_suppressed != 0;
  *out = Table(phantom_fit_columns(m, d, sw), text_width, d);
  Table& t = *out;
  const size_t nc = m.continuous.size(), nk = m.classes.size();
  std::vector<double> values(nc), row(static_cast<size_t>(p));
  // Continuous variables that are not on the plot stay at the middle of their range and CLASS
  // variables at their first level; the grid loops below move only the plotted ones.
  for (size_t j = 0; j < nc; ++j) values[j] = m.continuous[j].centre;
  std::vector<int32_t> levels(nk, 0);
  std::vector<size_t> in_use;
  for (size_t j = 0; j < nc; ++j)
    if (d.usage[j] != 0) in_use.push_back(j);
  int32_t N = g->fit_grid_intervals > 0 ? g->fit_grid_intervals : (d.kind == 1 ? 49 : 199);
  // A fit linear in its regressors and without limits is fully drawn by its end points, so one
  // interval, two points, is enough.
  if ((d.kind == 0 || d.kind == 2 || d.kind == 3) && d.linear_effects && !mean && !individual) N = 1;
  const std::vector<double> external = fixed ? std::vector<double>(g->external_coefficients, g->external_coefficients + p)
                                             : std::vector<double>();
  // One point at the current values and levels.
  auto point = [&] {
    t.add_row();
    int32_t k = 0;
    for (size_t j : in_use) t.set("_XCONT" + std::to_string(++k), values[j]);
    if (d.xclass_width > 0) t.set_text("_XCLAS", role_text(m, d, 1, levels.data()));
    // If the design row cannot be formed, the grid row stays with its predictions missing, so the
    // number of grid rows does not change.
    if (!fit_plot_design_row(m, values.data(), levels.data(), row.data())) return;
    InfluenceStatistics s{};
    const double missing = missing_dot();
    s.predicted = missing;
    s.lcl = s.ucl = s.lclm = s.uclm = missing;
    // A prediction hook takes precedence over both external coefficients and the model's own fit.
    if (g->prediction_hook && !g->prediction_hook_bypassed) {
      // The caller's prediction: its results stand, or the point is missing.
      auto* record = static_cast<double*>(g->utilities[1](g));
      // Filling the record with missing values first means that anything the hook leaves unset
      // stays missing. It holds the prediction, the two mean limits, then the two individual
      // limits; a nonzero return discards them all.
      for (int32_t k = 0; k < 5; ++k) record[k] = missing;
      if (reinterpret_cast<FitPredictionHook>(g->prediction_hook)(g, 0, values.data(), levels.data(), row.data()) == 0) {
        s.predicted = record[0];
        s.lclm = record[1];
        s.uclm = record[2];
        s.lcl = record[3];
        s.ucl = record[4];
      }
    } else if (fixed) {
      s.predicted = g->external_constant + dot(external, row.data());
    } else if (!with_limits) {
      s.predicted = dot(fit.estimates, row.data());
    } else {
      s.request[0] = 0xBE;
      s.request[1] = 0x90;
      close_influence_requests(&s);
      set_influence_fit(&s, tq, fit.edf, fit.rank);
      // A grid point has no observed response, so it gets unit weight and a missing response; the
      // limits are those of an unweighted new observation.
      set_influence_observation(&s, quadratic(fit, row.data()), 1, 1);
      set_influence_response(&s, missing, dot(fit.estimates, row.data()), fit.mse);
      compute_influence_statistics(&s);
    }
    t.set("_Predicted_FIT", s.predicted);
    // The same prediction goes into both columns, and a table without the second one ignores this
    // call.
    t.set("_Predicted2_FIT", s.predicted);
    t.set("_LCL_FIT", s.lcl);
    t.set("_UCL_FIT", s.ucl);
    t.set("_LCLM_FIT", s.lclm);
    t.set("_UCLM_FIT", s.uclm);
    // Only these two kinds track the predicted range, which sets their y axis bounds and, for a
    // contour, the shared colour scale.
    if ((d.kind == 1 || d.kind == 2) && !is_missing_value(s.predicted)) {
      d.predicted_min = std::min(d.predicted_min, s.predicted);
      d.predicted_max = std::max(d.predicted_max, s.predicted);
    }
  };
  auto line = [&](size_t j, double lo, double step, int32_t count, auto&& inner) {
    double v = lo;
    // The count is an integer rather than a comparison with the upper end, so rounding in the
    // repeated additions cannot gain or lose a point.
    for (int32_t i = 0; i < count; ++i, v += step) {
      values[j] = v;
      inner();
    }
  };
  const auto centre = [&](size_t j) { return m.continuous[j].centre; };
  const auto scale = [&](size_t j) { return m.continuous[j].scale; };
  switch (d.kind) {
    case 0:
      if (in_use.empty()) break;
      // With centre 20, scale 10 and 199 intervals, this gives 200 points from 10 to 30.
      line(in_use[0], centre(in_use[0]) - scale(in_use[0]), 2 * scale(in_use[0]) / N, N + 1, point);
      break;
    case 1: {
      if (in_use.size() < 2) break;
      const size_t a = in_use[0], b = in_use[1];
      // This is the descriptor's alpha, used as a margin around the data, not the graph's
      // confidence level. With centre 20, scale 10 and a margin of 0.1 the axis runs from 9 to 31.
      // A grid of 49 intervals each way has 50 * 50 = 2500 points.
      const double e = d.alpha;
      line(a, centre(a) - scale(a) - scale(a) * e, 2 * (scale(a) + scale(a) * e) / N, N + 1, [&] {
        line(b, centre(b) - scale(b) - scale(b) * e, 2 * (scale(b) + scale(b) * e) / N, N + 1, point);
      });
      break;
    }
    case 2: {
      if (in_use.size() < 2) break;
      const size_t a = in_use[0], b = in_use[1];
      // The first regressor runs along the whole grid, while the second takes nine values a
      // quarter of its scale apart: at scale 8 they run from centre - 8 to centre + 8 in steps of
      // 2.
      line(a, centre(a) - scale(a), 2 * scale(a) / N, N + 1,
           [&] { line(b, centre(b) - scale(b), scale(b) / 4, 9, point); });
      break;
    }
    case 3: {
      if (in_use.empty()) break;
      const size_t a = in_use[0];
      int32_t counter = 0;
      do {
        // All levels start at 0 and advance in the order group_number uses, so this counter gives
        // a group the same number here as in the observation data.
        ++counter;
        const std::string group = role_text(m, d, 2, levels.data());
        line(a, centre(a) - scale(a), 2 * scale(a) / N, N + 1, [&] {
          // The point adds the row, so the group columns must be set after it.
          point();
          t.set_text("_GROUP_FIT", group);
          t.set("_INDEX_FIT", counter);
        });
      } while (advance(m, d, 2, &levels));
      d.group_index = counter;
      break;
    }
    case 5:
      // One point per combination of the x-axis levels; with no such variable the loop still makes
      // one point.
      do point();
      while (advance(m, d, 1, &levels));
      break;
    case 6: {
      // The inner loop leaves the x-axis levels at 0 when it ends, so each group starts from the
      // first x level: 2 groups and 3 x levels give 6 rows.
      int32_t counter = 0;
      do {
        ++counter;
        const std::string group = role_text(m, d, 2, levels.data());
        do {
          point();
          t.set_text("_GROUP_FIT", group);
          t.set("_INDEX_FIT", counter);
        } while (advance(m, d, 1, &levels));
      } while (advance(m, d, 2, &levels));
      d.group_index = counter;
      break;
    }
    default:
      break;
  }
  if (d.kind == 0 && with_limits) {
    // The overall F test of the line.
    const double df1 = fit.rank - 1;
    // Rounding can put the residual sum slightly above the total, so the model sum is held at 0 or
    // more.
    const double model_ss = std::max(0.0, fit.sst - fit.sse);
    if (df1 <= 0) {
      d.overall_f = d.overall_p = missing_dot();
    } else if (fit.mse != 0) {
      // With a total of 100, a residual sum of 20, rank 2 and a mean squared error of 2, F is 80 /
      // 1 / 2 = 40.
      d.overall_f = model_ss / df1 / fit.mse;
      d.overall_p = compute_f_upper_prob(d.overall_f, df1, fit.edf);
    } else if (model_ss != 0) {
      // A zero mean squared error with a nonzero model sum leaves no finite ratio, so F is stored
      // as a fixed bit pattern and p as 0.
      d.overall_f = std::bit_cast<double>(0xFFFFB60000000000ull);
      d.overall_p = 0;
    } else {
      d.overall_f = d.overall_p = missing_dot();
    }
  }
  return 0;
}

}  // namespace

int32_t fit_plot_design_columns(const FitPlotModel& m) {
  // Starts with the intercept and gives each effect its full set of cells: A with 3 levels, x and
  // A*x need 1 + 3 + 1 + 3 = 8 columns. The redundant ones are found later by the sweep.
  int64_t p = 1;
  for (const FitPlotEffect& e : m.effects) {
    // A result of 0 says that no design row can be built from the data, here because of a
    // constructed effect and below because the design is too wide.
    if (!e.constructed.empty()) return 0;
    p += cells_of(m, e);
    if (p > 100000) return 0;
  }
  return static_cast<int32_t>(p);
}

bool fit_plot_design_row(const FitPlotModel& m, const double* values, const int32_t* levels, double* row) {
  // The row must have room for fit_plot_design_columns values, in the order intercept, then the
  // effects as listed. On a false return it may be partly overwritten and must not be used.
  row[0] = 1;
  int64_t at = 1;
  for (const FitPlotEffect& e : m.effects) {
    // An effect without continuous variables keeps the product at 1, which makes its entry a plain
    // 0/1 indicator.
    double product = 1;
    for (int32_t v : e.continuous) {
      const double x = values[v];
      if (is_missing_value(x)) return false;
      product *= x;
    }
    int64_t cell = 0;
    for (int32_t v : e.classes) {
      const auto count = static_cast<int64_t>(m.classes[static_cast<size_t>(v)].levels.size());
      const int32_t k = levels[v];
      // Rejects the -1 that callers pass for a missing level, which would otherwise give a cell
      // outside the effect's columns.
      if (k < 0 || k >= count) return false;
      // The last CLASS variable moves fastest: with 2 and 3 levels, indexes 1 and 2 give cell 1 *
      // 3 + 2 = 5, the last of six.
      cell = cell * count + k;
    }
    const int64_t cells = cells_of(m, e);
    std::fill(row + at, row + at + cells, 0.0);
    row[at + cell] = product;
    at += cells;
  }
  return true;
}

namespace {

// The fit of a model fitted in its design object, from the object's
// cross-product cache: the rank from the diagonal of the fully swept
// matrix, the coefficients and the generalized inverse from the estimate
// record of the identity request, the residual and total sums of squares of
// the response, and its sums from the cross-products.
bool fit_from_design_cache(const FitPlotModel& m, LinearModelFit* f) {
  DesignObject* design = m.design;
  const int32_t r = std::max(m.response_index, 0);
  const auto* crossproducts = static_cast<const double*>(get_design_matrix(design, DM_CROSSPRODUCTS));
  const auto* swept = static_cast<const double*>(get_design_matrix(design, DM_INVERSE_FACTOR));
  if (!crossproducts || !swept) return false;
  const int32_t p = design->x_column_count;
  const int64_t n = static_cast<int64_t>(design->observation_count);
  if (p <= 0 || n <= 0) return false;
  int32_t rank = 0;
  // The matrix is a packed lower triangle, so diagonal j sits at j * (j + 3) / 2, element 5 for j
  // = 2. A nonzero diagonal counts as one independent column.
  for (int32_t j = 0; j < p; ++j) rank += swept[static_cast<int64_t>(j) * (j + 3) / 2] != 0;
  // With the identity as hypothesis, each row picks out one coefficient, so the estimates are the
  // coefficients themselves.
  std::vector<double> identity(static_cast<size_t>(p) * p, 0.0);
  for (int32_t j = 0; j < p; ++j) identity[static_cast<size_t>(j) * p + j] = 1;
  HypothesisRows request{nullptr, p, identity.data()};
  auto* estimate = static_cast<HypothesisResult*>(get_design_matrix(design, DM_HYPOTHESIS, &request, -1, "ev"));
  if (!estimate || !estimate->estimates || !estimate->variance) return false;
  f->p = p;
  f->rank = rank;
  f->n = n;
  // The estimates are stored response by response in blocks of p, and only the block of response r
  // is copied.
  f->estimates.assign(estimate->estimates + static_cast<int64_t>(r) * p, estimate->estimates + static_cast<int64_t>(r + 1) * p);
  // The packed triangle is unfolded into a full symmetric matrix, as quadratic reads whole rows.
  // Element (2, 1) comes from position 2 * 3 / 2 + 1 = 4.
  f->inverse.assign(static_cast<size_t>(p) * p, 0.0);
  for (int32_t i = 0; i < p; ++i)
    for (int32_t j = 0; j <= i; ++j)
      f->inverse[static_cast<size_t>(i) * p + j] = f->inverse[static_cast<size_t>(j) * p + i] =
          estimate->variance[static_cast<int64_t>(i) * (i + 1) / 2 + j];
  // The values needed have been copied by now. The record goes last because its pointers are read
  // to release the arrays.
  MemoryPool* pool = design->access->pool;
  pool->release(pool, estimate->estimates, -1, 4);
  pool->release(pool, estimate->variance, -1, 4);
  if (estimate->sscp) pool->release(pool, estimate->sscp, -1, 4);
  pool->release(pool, estimate, -1, 4);
  const double sse = *static_cast<const double*>(get_design_matrix(design, DM_RESIDUAL_SSCP, r));
  const double total = *static_cast<const double*>(get_design_matrix(design, DM_TOTAL_SSCP, r));
  f->sse = sse < kTiny ? 0 : sse;
  // The response's sums: s00, the weighted count, and s0y, in the column of
  // the intercept of the response's row.
  const int64_t y = static_cast<int64_t>(p) + r;
  // The responses follow the p design columns in the packed matrix: with p = 4 and r = 0, the
  // product with the intercept is at 4 * 5 / 2 = 10.
  const double s00 = crossproducts[0], s0y = crossproducts[y * (y + 1) / 2];
  // Subtracting s0y * s0y / s00 turns the raw total into the total about the weighted mean.
  const double sst = total < kTiny ? 0 : total - s0y * s0y / s00;
  f->sst = sst < kTiny ? 0 : sst;
  f->edf = static_cast<double>(n - rank);
  f->mse = f->edf > 0 && f->sse / f->edf >= 0 ? f->sse / f->edf : 0;
  return true;
}

}  // namespace

bool fit_linear_model(const FitPlotModel& m, LinearModelFit* f) {
  // A model with a design object is fitted entirely from its cache, and the data vectors are then
  // not read for the fit.
  if (m.design != nullptr) return fit_from_design_cache(m, f);
  const int32_t p = fit_plot_design_columns(m);
  if (p <= 0 || m.response.empty()) return false;
  // One extra row and column hold the response, so a single sweep yields the inverse, the
  // coefficients and the residual sum together.
  const size_t q = static_cast<size_t>(p) + 1;
  std::vector<double> a(q * q, 0.0), row(q);
  std::vector<double> values(m.continuous.size());
  std::vector<int32_t> levels(m.classes.size());
  double sw = 0, swy = 0, swyy = 0;
  int64_t n = 0;
  for (size_t i = 0; i < m.response.size(); ++i) {
    const double y = m.response[i];
    const double f = observation_frequency(m, i);
    const double w = (m.weights.empty() ? 1 : m.weights[i]) * f;
    // An observation without a response, or without a positive weight and frequency, does not take
    // part. The weight already includes the frequency.
    if (is_missing_value(y) || is_missing_value(w) || w <= 0 || !(f > 0)) continue;
    for (size_t j = 0; j < values.size(); ++j) values[j] = i < m.values[j].size() ? m.values[j][i] : missing_dot();
    for (size_t j = 0; j < levels.size(); ++j) levels[j] = i < m.level_of[j].size() ? m.level_of[j][i] : -1;
    if (!fit_plot_design_row(m, values.data(), levels.data(), row.data())) continue;
    row[q - 1] = y;
    for (size_t r = 0; r < q; ++r)
      for (size_t c = 0; c < q; ++c) a[r * q + c] += w * row[r] * row[c];
    // This counts observations, not frequencies, and the error degrees of freedom are taken from
    // it.
    ++n;
    sw += w;
    swy += w * y;
    swyy += w * y * y;
  }
  if (n == 0) return false;
  // Sweep the design columns in order; a column whose pivot has vanished
  // is a linear combination of those before it.
  std::vector<double> diagonal(q);
  // The original diagonal is saved because sweeping one column changes the diagonals of the rest,
  // and the alias test compares each pivot with its starting size.
  for (size_t k = 0; k < q; ++k) diagonal[k] = a[k * q + k];
  std::vector<bool> aliased(static_cast<size_t>(p), false);
  int32_t rank = 0;
  for (size_t k = 0; k < static_cast<size_t>(p); ++k) {
    const double pivot = a[k * q + k];
    // The test is relative: a column that started at 500 is aliased once its pivot is 5e-7 or
    // less. After the intercept, the last of three occurring levels falls out this way. A level
    // that never occurs has a zero diagonal and is caught by the first condition.
    if (!(diagonal[k] > 0) || !(pivot > kAliased * diagonal[k])) {
      aliased[k] = true;
      continue;
    }
    ++rank;
    for (size_t j = 0; j < q; ++j) a[k * q + j] /= pivot;
    for (size_t i = 0; i < q; ++i) {
      if (i == k) continue;
      // The factor is saved because the loop below overwrites this element. For example, sums 4, 8
      // and 20 for weight, y and y squared sweep to coefficient 2, inverse 0.25 and residual 20 -
      // 8 * 2 = 4.
      const double b = a[i * q + k];
      if (b == 0) continue;
      for (size_t j = 0; j < q; ++j) a[i * q + j] -= b * a[k * q + j];
      a[i * q + k] = -b / pivot;
    }
    a[k * q + k] = 1 / pivot;
  }
  f->p = p;
  f->rank = rank;
  f->n = n;
  f->inverse.assign(static_cast<size_t>(p) * p, 0.0);
  f->estimates.assign(static_cast<size_t>(p), 0.0);
  for (size_t i = 0; i < static_cast<size_t>(p); ++i) {
    // Aliased columns were not swept, so what is left in them is not part of the solution. Their
    // coefficients, rows and columns stay 0, giving a generalized inverse.
    if (aliased[i]) continue;
    f->estimates[i] = a[i * q + q - 1];
    for (size_t j = 0; j < static_cast<size_t>(p); ++j)
      if (!aliased[j]) f->inverse[i * p + j] = a[i * q + j];
  }
  // After the sweep the response's corner element holds the residual sum of squares.
  f->sse = a[q * q - 1] < kTiny ? 0 : a[q * q - 1];
  const double sst = swyy - swy * swy / sw;
  f->sst = sst < kTiny ? 0 : sst;
  f->edf = static_cast<double>(n - rank);
  // Without error degrees of freedom the mean squared error is 0, which the overall F test treats
  // as a case of its own.
  f->mse = f->edf > 0 && f->sse / f->edf >= 0 ? f->sse / f->edf : 0;
  return true;
}

int32_t emit_diagnostics_inset(GraphObject* g) {
  if (!model_of(g)) return -1;
  if (g->alpha == 0) g->alpha = 0.05;
  // Observation data already attached are reused, and only the dynamic count is reset.
  if (g->data_object_count > 0 && g->data_objects && g->data_objects[0]) {
    g->dynamic_count = 0;
    return 0;
  }
  // The result is ignored on purpose of the call: without a fitting kind, the observation table is
  // still built, just without its CLASS information.
  ensure_spec(g);
  Table t;
  const int32_t r = build_observation_table(g, &t);
  // A failed build may still have added legend rows, and those are written; a build that failed
  // before its first row writes nothing.
  if (t.rows > 0 || r == 0) g->setters->set_graph_data_object(g, t.write(g->output_parent, "PhantomObs"), 0);
  if (r != 0) return -1;
  g->dynamic_count = 0;
  return 0;
}

int32_t emit_phantom_fit_curve(GraphObject* g) {
  if (!model_of(g)) return 0;
  const int32_t kind = ensure_spec(g);
  // Only a classification failure is passed to the caller; from here on 0 is returned whether or
  // not a fit table is made.
  if (kind < 0) return kind;
  if (!g->fit_plot_spec) return 0;
  if (g->data_object_count > 1 && g->data_objects[1]) return 0;
  if (kind == 4) return 0;
  Table t;
  // A kind without a grid, such as 7, still gives a table here, with columns but no rows.
  if (build_fit_table(g, &t) != 0) return 0;
  g->setters->set_graph_data_object(g, t.write(g->output_parent, "PhantomFit"), 1);
  g->dynamic_count = 0;
  return 0;
}

void render_fit_plots(GraphObject* g) {
  FitPlotModel* m = model_of(g);
  if (!m) return;
  if (ensure_spec(g) < 0 || !g->fit_plot_spec) return;
  FitPlotDescriptor& d = *g->fit_plot_spec;
  if (d.kind < 0) return;
  if (g->alpha == 0) g->alpha = 0.05;
  const bool have_obs = g->data_object_count > 0 && g->data_objects && g->data_objects[0];
  const bool have_fit = g->data_object_count > 1 && g->data_objects[1];
  HostString* obs_name = have_obs ? g->data_objects[0] : nullptr;
  HostString* fit_name = have_fit ? g->data_objects[1] : nullptr;
  Table obs, fit;
  int32_t r = 0;
  // The observations come first because they settle the observed range, and a failure here also
  // stops the fit table from being built.
  if (!have_obs) r = build_observation_table(g, &obs);
  bool built_fit = false;
  if (!have_fit && r == 0 && d.kind != 4 && d.kind != 7) {
    if (build_fit_table(g, &fit) != 0) r = -1;
    else built_fit = true;
  }
  // A contour's observations and surface share one colour scale: each
  // data object gets rows that stretch it over the union of both ranges.
  const char* obs_object = "PhantomObs";
  const char* fit_object = "PhantomFit";
  // Rows can be added only while both tables are still in memory, so a data object written earlier
  // is not stretched.
  if (!have_obs && built_fit) {
    const RangeExtension ext = range_extension_rows(d, g->fit_mode, true);
    for (double v : ext.observed_rows) {
      // The added row carries nothing but the response; its other numbers stay missing.
      obs.add_row();
      obs.set("_YVAR", v);
    }
    for (double v : ext.fit_rows) {
      fit.add_row();
      fit.set("_Predicted_FIT", v);
    }
    if (!ext.observed_rows.empty()) obs_object = "PhantomObs2";
    if (!ext.fit_rows.empty()) fit_object = "PhantomFit2";
  }
  if (!have_obs) obs_name = obs.write(g->output_parent, obs_object);
  if (built_fit) fit_name = fit.write(g->output_parent, fit_object);
  g->setters->set_graph_data_object(g, obs_name, 0);
  if (fit_name) g->setters->set_graph_data_object(g, fit_name, 1);
  // The observation data have been written and attached even when building failed; only the graph
  // itself is given up.
  if (r != 0) return;
  g->data_object_count = d.kind == 4 || d.kind == 7 ? 1 : 2;
  FitPlotTexts texts;
  // Names set on the graph take precedence over the model's own.
  texts.response_name = g->response_name ? g->response_name->text : m->response_name;
  texts.response_label = g->response_label ? g->response_label->text : m->response_label;
  texts.frequency = !m->frequencies.empty();
  dyn_number(g, "_DISPLAYMISSING", g->display_missing ? 1 : 0);
  const char* tmpl = add_fit_plot_dynamics(g, *m, d, texts);
  if (!tmpl) return;
  g->renderers->render_graph(g, hs(tmpl));
  // The dynamics belong to this graph alone and would otherwise carry over into the next one
  // rendered from the same object.
  clear_dynamics(g);
  if (d.kind == 4) g->diagnostics_form = 0;
}
