// The effect plots of one BY group: roles of the model's variables (X axis,
// slices, panels, covariates held at their settings), the plot type, and per
// panel the fitted values over a grid of the X variable (or over the X
// levels) with their confidence limits, the observations beside them, and
// the graph that names the columns its template draws.
#include "module/graphics/effect_plots.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <limits>
#include <string>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/data/input_readers.h"
#include "module/data/pass_fields.h"
#include "module/fit/link_functions.h"
#include "module/fit/prediction.h"
#include "module/frame/arithmetic_fault.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "module/frame/missing.h"
#include "module/frame/output_call.h"
#include "module/graphics/effect_support.h"
#include "module/graphics/graph.h"
#include "module/hypotheses/hypothesis_fields.h"
#include "module/model/design_object.h"
#include "module/model/design_row.h"
#include "module/numeric/normal.h"
#include "module/numeric/random.h"
#include "module/report/report.h"
#include "module/report/support.h"

namespace {

// The parts of the warning that an effect plot whose curve follows a
// varying offset is not drawn above MAXPOINTS=: the plot, and the advice.
constexpr int32_t kOffsetCurvePlot = 5766, kOffsetCurveAdvice = 5767;

std::string catalogue_fragment(int32_t number) {
  const char* text = nullptr;
  const int64_t length = catalogue_text_or_stop(372, number, &text);
  return std::string(text, static_cast<size_t>(length));
}

constexpr double kLargest = std::numeric_limits<double>::max();
double dot() { return missing_dot(); }
// The special missing value .Z: an observation whose value cannot be predicted.
double missing_z() { return std::bit_cast<double>(0xFFFFA50000000000ull); }
double missing_a() { return std::bit_cast<double>(0xFFFFBE0000000000ull); }
bool is_missing(double v) { return !std::isfinite(v); }

using effect_support::trimmed;
std::string name_of(const DesignVariable& v) {
  return v.descriptor ? trimmed(v.descriptor->name, v.descriptor->name_length) : std::string();
}
std::string label_of(const DesignVariable& v) {
  if (v.descriptor && v.descriptor->label && v.descriptor->label_length > 0) {
    std::string l = trimmed(v.descriptor->label, v.descriptor->label_length);
    if (!l.empty()) return l;
  }
  return name_of(v);
}
HostString* text(const std::string& s) { return host_make_string(s.c_str(), static_cast<int64_t>(s.size())); }
HostString* message(int32_t number, const std::string& arg) {
  return host_make_message_string(372, number, static_cast<int32_t>(arg.size()), arg.c_str());
}
std::string format_g(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%-5g", v);
  return trimmed(b, static_cast<int32_t>(std::strlen(b)));
}
std::string joined(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

int32_t class_variable_of(const DesignFunction& fn, int32_t q) {
  return q < fn.crossed_count ? fn.crossed[q] : fn.nesting[q - fn.crossed_count];
}

// Everything one BY group's plots share.
struct Plots {
  ProcedureContext* c;
  // With CHECKEST, grid settings are tested against the dependencies the
  // fit found among the parameters.
  bool dependency_check = false;
  // After a conditional (STRATA) fit no setting is estimable: its linear
  // predictor has the intercept 1, which the fit conditioned away.
  bool conditional_fit = false;
  EffectPlotRequest* r;
  const DesignSpec* s;
  DesignObject* d;
  int32_t nc = 0, no = 0;
  std::vector<char> roles;         // per variable: CLASS first, then continuous
  std::vector<int32_t> setting;    // CLASS setting level, per CLASS variable
  std::vector<double> cont_setting;
  std::vector<int32_t> panel_level;
  int32_t kind = 0;                // response kind
  int32_t ri = -1;                 // response CLASS index
  int32_t event_level = 0;         // level predicted for a single-trial one-intercept model
  bool several = false;            // several-response-function kernel
  bool link = false;
  bool response_sliced = false;
  bool stacked = false;            // POLYBAR: individual probabilities stacked in bars
  bool offset_follows = false;     // varying offset: the curve runs through the observations
  int32_t plot_type = 0;
  int32_t show_obs = 0;
  int32_t cl_band = 0;
  double y_min = kLargest, y_max = -kLargest;
  int32_t x_cell_max = 0;
  // Prediction.
  PredictionRequest pr{};
  std::vector<double> row, prob, cum, lower, upper, eta, se, work;
  double offset = 0;
  GraphObject* g = nullptr;
  int32_t x_group = 0;

  int32_t level_count(int32_t j) const { return s->classes[j].level_count; }
  char role(int32_t var) const { return roles[static_cast<size_t>(var)]; }
  std::string level_of(int32_t j, int32_t l) const { return std::string(report::level_text(c, j, l)); }
  int32_t reference(int32_t j) const {
    return c->coding == 1 ? s->classes[j].level_count - 1 : report::reference_level(s->classes[j]);
  }
  std::vector<int32_t> class_with(char role_char) const {
    std::vector<int32_t> v;
    for (int32_t j = 0; j < nc; ++j)
      if (roles[static_cast<size_t>(j)] == role_char) v.push_back(j);
    return v;
  }
  std::vector<int32_t> cont_with(char role_char) const {
    std::vector<int32_t> v;
    for (int32_t j = 0; j < no; ++j)
      if (roles[static_cast<size_t>(nc + j)] == role_char) v.push_back(j);
    return v;
  }
};

// How a plotted response level relates to the probability shown: a
// cumulative model's first level stands alone ("o=0"), each later one
// gathers the levels before it ("o<=1", in the response's own order, so
// the first level under a descending order is the highest value); other
// models, and INDIVIDUAL probabilities, show the one level ("=").
std::string level_relation(const Plots& P, int32_t level) {
  if (P.kind != 2 || P.r->individual || P.ri < 0) return "=";
  const int32_t ref = report::reference_level(P.s->classes[P.ri]);
  const bool alone = (level == 0 && ref != 0) || (level == 1 && ref == 0);
  return alone ? "=" : "<=";
}

// ---- prediction ------------------------------------------------------------

void setup_prediction(Plots& P) {
  ProcedureContext* c = P.c;
  const int32_t L = c->intercept_count + 1, p = c->parameter_count;
  P.row.assign(static_cast<size_t>(std::max(c->slope_column_count, 1)), 0.0);
  for (auto* v : {&P.prob, &P.cum, &P.lower, &P.upper, &P.eta, &P.se}) v->assign(static_cast<size_t>(L), dot());
  P.work.assign(static_cast<size_t>(4 * p + L + 8), 0.0);
  P.pr = context_prediction_request(c, c->estimates, c->covariance);
  P.pr.design_row = P.row.data();
  P.pr.individual_probs = P.prob.data();
  P.pr.linear_predictors = P.eta.data();
  P.pr.std_errors = P.se.data();
  P.pr.work = P.work.data();
  P.pr.no_probabilities = P.link ? 1 : 0;
  P.pr.z_quantile = compute_normal_quantile(1 - P.r->alpha / 2);
  P.several = c->nominal_response || c->model_code == 5 || c->model_code == 6;
  if (!P.several) P.pr.cumulative_probs = P.cum.data();
  P.offset = c->offset_given && !P.r->no_offset ? c->pass->constant_offset : 0.0;
  P.pr.offset = &P.offset;
  // A setting can be a combination of levels that the model does not
  // estimate (an empty cell or level, confounded CLASS variables); with
  // CHECKEST such settings are left out of the fitted curves. The one
  // estimability test judges every response function's row.
  if (P.r->check_estimability) P.dependency_check = true;
  P.conditional_fit = P.r->check_estimability && c->conditional;
}

// Whether the design row of a grid setting is an estimable function of
// the model for every response function.
bool setting_estimable(Plots& P) { return report::prediction_row_estimable(P.c, P.row.data()); }

// The design row of the design object's current values, then the value and
// limits of one response level. 2 when there is no row, 1 when the value
// is missing, 3 when a grid setting (`grid`) is not estimable.
int32_t predict_setting(Plots& P, int32_t level, double* value, double* lo, double* hi, bool grid = false) {
  *value = *lo = *hi = dot();
  const int32_t built = build_design_row_for_setting(P.d, P.row.data());
  // Under the less-than-full-rank coding a level combination the fit never
  // saw has no design row: a grid setting there is not estimable, as it is
  // under the full-rank codings, and is left out with the same note.
  if (built == 2 && grid && P.r->check_estimability) {
    *value = missing_a();
    P.r->outcome_bits |= 8;
    return 3;
  }
  if (built != 0) return 2;
  // A grid setting outside the estimable functions of the model is marked
  // .A and left out.
  if ((grid && P.conditional_fit) || (grid && P.dependency_check && !setting_estimable(P))) {
    *value = missing_a();
    P.r->outcome_bits |= 8;
    return 3;
  }
  const bool limits = P.cl_band || P.r->cl_bar || P.show_obs;
  const bool individual_multi = P.r->individual && P.c->intercept_count > 1;
  P.pr.lower_limits = limits && !individual_multi ? P.lower.data() : nullptr;
  P.pr.upper_limits = limits && !individual_multi ? P.upper.data() : nullptr;
  if (P.several) predict_one_observation_multi(&P.pr);
  else predict_one_observation(&P.pr);
  const size_t l = static_cast<size_t>(level);
  if (P.link) *value = P.eta[l];
  else if (P.several) *value = P.prob[l];
  else *value = P.c->intercept_count > 1 && !P.r->individual && !P.stacked ? P.cum[l] : P.prob[l];
  if (P.pr.lower_limits) {
    *lo = P.lower[l];
    *hi = P.upper[l];
  }
  return is_missing(*value) ? 1 : 0;
}

// Fixed covariates at their settings; variables of no effect at 0.
void hold_covariates(Plots& P) {
  for (int32_t j = 0; j < P.nc; ++j) {
    const char r = P.role(j);
    if (r == '0') P.d->level_indexes[j] = 0;
    else if (r == '1' && j != P.ri) P.d->level_indexes[j] = P.setting[static_cast<size_t>(j)];
  }
  for (int32_t j = 0; j < P.no; ++j) {
    const char r = P.role(P.nc + j);
    if (r == '0') P.d->numeric_values[j] = 0;
    else if (r == '1') P.d->numeric_values[j] = P.cont_setting[static_cast<size_t>(j)];
  }
}

// Odometer over the levels of CLASS variables (last fastest); false at the end.
bool advance(const Plots& P, const std::vector<int32_t>& vars, std::vector<int32_t>& levels) {
  for (size_t k = vars.size(); k-- > 0;) {
    if (++levels[k] < P.level_count(vars[k])) return true;
    levels[k] = 0;
  }
  return false;
}

int32_t mixed_radix(const Plots& P, const std::vector<int32_t>& vars, const std::vector<int32_t>& levels) {
  int32_t n = 0;
  for (size_t k = 0; k < vars.size(); ++k) n = n * P.level_count(vars[k]) + levels[k];
  return n;
}

std::string level_texts(const Plots& P, const std::vector<int32_t>& vars, const std::vector<int32_t>& levels) {
  std::vector<std::string> parts;
  for (size_t k = 0; k < vars.size(); ++k) parts.push_back(P.level_of(vars[k], levels[k]));
  return joined(parts, " ");
}

// Fixed-width text columns for the graph data objects.
struct TextColumn {
  int32_t width = 1;
  std::vector<std::string> values;
  std::vector<char> block() const {
    std::vector<char> b(values.size() * static_cast<size_t>(width), ' ');
    for (size_t i = 0; i < values.size(); ++i)
      std::memcpy(b.data() + i * static_cast<size_t>(width), values[i].data(),
                  std::min(values[i].size(), static_cast<size_t>(width)));
    return b;
  }
};
int32_t widest(const std::vector<std::string>& v) {
  size_t w = 1;
  for (const auto& s : v) w = std::max(w, s.size());
  return static_cast<int32_t>(w);
}

struct DataObjectBuilder {
  std::vector<std::string> names;
  std::vector<std::vector<double>> numbers;
  std::vector<TextColumn> texts;
  std::vector<int32_t> kind;  // index into numbers (>= 0) or -(1 + index into texts)
  int32_t number(const std::string& n) {
    names.push_back(n);
    numbers.emplace_back();
    kind.push_back(static_cast<int32_t>(numbers.size() - 1));
    return static_cast<int32_t>(numbers.size() - 1);
  }
  int32_t textual(const std::string& n) {
    names.push_back(n);
    texts.emplace_back();
    kind.push_back(-static_cast<int32_t>(texts.size()));
    return static_cast<int32_t>(texts.size() - 1);
  }
  HostString* write(OutputObject* parent, const char* name) {
    std::vector<std::vector<char>> blocks;
    for (auto& t : texts) {
      t.width = widest(t.values);
      blocks.push_back(t.block());
    }
    std::vector<GraphDataColumn> cols;
    int64_t rows = 0;
    for (size_t k = 0; k < names.size(); ++k) {
      if (kind[k] >= 0) {
        cols.push_back({names[k].c_str(), false, 0, numbers[static_cast<size_t>(kind[k])].data()});
        rows = static_cast<int64_t>(numbers[static_cast<size_t>(kind[k])].size());
      } else {
        const size_t t = static_cast<size_t>(-kind[k] - 1);
        cols.push_back({names[k].c_str(), true, texts[t].width, blocks[t].data()});
        rows = static_cast<int64_t>(texts[t].values.size());
      }
    }
    return write_graph_data(parent, name, static_cast<int32_t>(cols.size()), cols.data(), rows);
  }
};

// ---- PhantomFit ------------------------------------------------------------

// The level combinations of the CLASS variables `vars` that occur among the
// BY group's usable observations (FITOBSONLY), in ascending order; every
// combination without FITOBSONLY.
std::vector<std::vector<int32_t>> combinations_to_draw(Plots& P, const std::vector<int32_t>& vars) {
  std::vector<std::vector<int32_t>> out;
  if (!P.r->fit_obs_only) {
    std::vector<int32_t> l(vars.size(), 0);
    do out.push_back(l);
    while (!vars.empty() && advance(P, vars, l));
    return out;
  }
  ProcedureContext* c = P.c;
  FitFields& f = *c->fit;
  std::vector<int32_t> seen;
  double* rec = f.record_block + 1;
  ObservationRereading rereading(f);
  for (int32_t status = read_first_observation(c, rec, f.response_values); status >= 0;
       status = read_next_observation(c, rec, f.response_values)) {
    if (status != 0) continue;
    // The response stands at the observation's own level.
    const int32_t response = c->events_trials ? -1 : static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
    std::vector<int32_t> l;
    for (int32_t j : vars) l.push_back(j == P.ri && response >= 0 ? response : P.d->level_indexes[j]);
    seen.push_back(mixed_radix(P, vars, l));
  }
  std::sort(seen.begin(), seen.end());
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  for (int32_t n : seen) {
    std::vector<int32_t> l(vars.size(), 0);
    for (size_t k = vars.size(); k-- > 0;) {
      l[k] = n % P.level_count(vars[k]);
      n /= P.level_count(vars[k]);
    }
    out.push_back(l);
  }
  return out;
}

// The fitted values of one panel. Returns 0 drawn, 1 no row.
int32_t build_fit(Plots& P, const EffectVariableList& xg, HostString** object) {
  const std::vector<int32_t> slices = P.class_with('3');
  const std::vector<int32_t> xclass = P.class_with('2');
  const std::vector<int32_t> xcont = P.cont_with('2');
  const bool limits_wanted = P.pr.lower_limits || P.cl_band || P.r->cl_bar;
  DataObjectBuilder b;
  const bool grouped = !slices.empty();
  int32_t group_col = -1, index_col = -1, x_col = -1, xtext_col = -1, xnum_col = -1;
  if (grouped) group_col = b.textual("_GROUP"), index_col = b.number("_INDEX");
  if (!xcont.empty()) x_col = b.number("_XVAR");
  else xtext_col = b.textual("_XVAR"), xnum_col = b.number("_XVARNUM");
  // The box form of a one-CLASS plot with a band: MEAN, Q1 and Q3 rows.
  const bool box = P.plot_type == 5 && P.cl_band && !P.r->cl_bar && !P.r->poly_bar;
  int32_t prob_col = -1, value_col = -1, mean_col = -1, stat_col = -1;
  int32_t lo_col = -1, hi_col = -1;
  const bool individual_multi = P.r->individual && P.c->intercept_count > 1;
  if (box) {
    value_col = b.number("_VALUE"), mean_col = b.number("_MEAN"), stat_col = b.textual("_STAT");
  } else {
    prob_col = b.number("_PROB");
    if (limits_wanted) lo_col = b.number("_LOWER"), hi_col = b.number("_UPPER");
  }
  // POLYBAR's stacked bars: each level's segment of its X cell's bar, from
  // the sum of the levels before it.
  int32_t stack_mid_col = -1, stack_height_col = -1, stack_width_col = -1;
  std::map<int32_t, double> stack_base;
  if (P.stacked && xcont.empty() && !box)
    stack_mid_col = b.number("_STACKMID"), stack_height_col = b.number("_STACKHEIGHT"),
    stack_width_col = b.number("_STACKWIDTH");
  (void)xg;
  // With a varying offset the curve of a continuous X runs through the
  // predictions at the observations, each at its own offset (their data
  // object, whose range the caller has taken): a grid would be at no
  // offset the data have, so the fit data object has no rows.
  const bool through_observations = P.offset_follows && !xcont.empty();
  // Grid of a continuous X.
  std::vector<double> grid;
  if (!xcont.empty() && !through_observations) {
    const DesignVariable& v = P.s->others[xcont[0]];
    double h = v.half_range;
    if (!(h > 0)) h = 0.4166666666666667;
    const double e = h * P.r->extend;
    const double step = 2 * (e + h) / (P.r->grid_size + 1);
    const double start = v.centre - e - h;
    for (int32_t k = 0; k <= P.r->grid_size + 1; ++k) grid.push_back(start + k * step);
  }
  double u = P.y_min, w = P.y_max;
  bool rows = through_observations && u <= w;
  // FITOBSONLY: only the slice and X combinations the data have.
  const std::vector<std::vector<int32_t>> slice_combos = combinations_to_draw(P, slices);
  const std::vector<std::vector<int32_t>> x_combos = xcont.empty() ? combinations_to_draw(P, xclass)
                                                                    : std::vector<std::vector<int32_t>>{};
  int32_t group = 1;
  P.x_cell_max = 0;
  for (const std::vector<int32_t>& slevels : slice_combos) {
    hold_covariates(P);
    for (int32_t j : P.class_with('4')) P.d->level_indexes[j] = P.panel_level[static_cast<size_t>(j)];
    for (size_t k = 0; k < slices.size(); ++k) P.d->level_indexes[slices[k]] = slevels[k];
    const std::string slice_text = level_texts(P, slices, slevels);
    const int32_t level = P.kind == 1 ? 0
                          : P.kind == 0 ? P.event_level
                                        : P.d->level_indexes[P.ri];
    auto emit_row = [&](double x, const std::string& xt, int32_t xn) {
      double value, lo, hi;
      if (predict_setting(P, level, &value, &lo, &hi, true) != 0) return;
      if (individual_multi) lo = hi = dot();
      auto keys = [&] {
        if (grouped) {
          b.texts[static_cast<size_t>(group_col)].values.push_back(slice_text);
          b.numbers[static_cast<size_t>(index_col)].push_back(group);
        }
        if (x_col >= 0) b.numbers[static_cast<size_t>(x_col)].push_back(x);
        else b.texts[static_cast<size_t>(xtext_col)].values.push_back(xt), b.numbers[static_cast<size_t>(xnum_col)].push_back(xn);
      };
      if (box) {
        const double values[3] = {value, lo, hi};
        const char* stats[3] = {"MEAN  ", "Q1    ", "Q3    "};
        for (int32_t k = 0; k < 3; ++k) {
          keys();
          b.numbers[static_cast<size_t>(value_col)].push_back(values[k]);
          b.numbers[static_cast<size_t>(mean_col)].push_back(k == 0 ? value : dot());
          b.texts[static_cast<size_t>(stat_col)].values.push_back(stats[k]);
          if (!is_missing(values[k])) u = std::min(u, values[k]), w = std::max(w, values[k]);
        }
        rows = true;
        return;
      }
      keys();
      b.numbers[static_cast<size_t>(prob_col)].push_back(value);
      if (stack_mid_col >= 0) {
        double& base = stack_base[xn];
        const double height = std::isfinite(value) ? value : 0.0;
        b.numbers[static_cast<size_t>(stack_mid_col)].push_back(base + height / 2);
        b.numbers[static_cast<size_t>(stack_height_col)].push_back(height);
        b.numbers[static_cast<size_t>(stack_width_col)].push_back(0.6);
        base += height;
        w = std::max(w, base);
      }
      if (lo_col >= 0) {
        b.numbers[static_cast<size_t>(lo_col)].push_back(lo);
        b.numbers[static_cast<size_t>(hi_col)].push_back(hi);
      }
      if (!P.cl_band && !P.r->cl_bar) {
        u = std::min(u, value);
        w = std::max(w, value);
      } else {
        if (!is_missing(hi)) w = std::max(w, hi);
        if (!is_missing(lo)) u = std::min(u, lo);
      }
      rows = true;
    };
    if (!xcont.empty()) {
      for (double x : grid) {
        P.d->numeric_values[xcont[0]] = x;
        emit_row(x, "", 0);
      }
    } else {
      int32_t counter = 1;
      for (const std::vector<int32_t>& xl : x_combos) {
        for (size_t k = 0; k < xclass.size(); ++k) P.d->level_indexes[xclass[k]] = xl[k];
        emit_row(0, level_texts(P, xclass, xl), counter);
        ++counter;
      }
      P.x_cell_max = std::max(P.x_cell_max, counter - 1);
    }
    ++group;
  }
  *object = b.write(P.c->root_output, "PhantomFit");
  if (w > -kLargest) P.y_max = w;
  if (u < kLargest) P.y_min = u;
  if (!P.link) {
    if (is_missing(P.r->y_view_min)) P.y_min = std::min(0.0, P.y_min);
    if (is_missing(P.r->y_view_max)) P.y_max = std::max(1.0, P.y_max);
  }
  if (!rows) P.r->outcome_bits |= 4;
  return rows ? 0 : 1;
}

// ---- the observation pass and PhantomObs -----------------------------------

// Calls fn(number, record, frequency, weight) for every observation the fit
// used, numbered as read (unused ones count too).
template <class Fn>
void for_each_used_observation(Plots& P, Fn&& fn) {
  ProcedureContext* c = P.c;
  FitFields& f = *c->fit;
  double* rec = f.record_block + 1;
  int64_t number = 0;
  ObservationRereading rereading(f);
  for (int32_t status = read_first_observation(c, rec, f.response_values); status >= 0;
       status = read_next_observation(c, rec, f.response_values)) {
    ++number;
    if (status != 0) continue;
    const double frequency = std::floor(rec[f.frequency_slot]);
    const double weight = rec[f.weight_slot] * f.weight_scale;
    if (!(frequency > 0) || !(weight > 0)) continue;
    fn(number, rec, frequency, weight);
  }
}

struct ObsRecord {
  double panel, slice, x, number, value, group, frequency, weight, predicted, lower, upper;
};

// Reads the BY group's observations again: one record per usable
// observation (continuous X) or per observed cell proportion (CLASS X).
std::vector<ObsRecord> observation_pass(Plots& P) {
  ProcedureContext* c = P.c;
  FitFields& f = *c->fit;
  std::vector<ObsRecord> out;
  const std::vector<int32_t> slices = P.class_with('3'), panels = P.class_with('4'), xclass = P.class_with('2');
  const std::vector<int32_t> xcont = P.cont_with('2');
  // Cells of the CLASS X plots: binary proportions (types 5 and 6), or the
  // proportions of every response level (types 7 without POLYBAR and 8).
  const bool level_cells = P.plot_type == 8 || (P.plot_type == 7 && !P.r->poly_bar);
  const bool cells = P.plot_type == 5 || P.plot_type == 6 || level_cells;
  int32_t nX = 1, nS = 1, nP = 1;
  for (int32_t j : xclass) nX *= P.level_count(j);
  for (int32_t j : slices) nS *= P.level_count(j);
  for (int32_t j : panels) nP *= P.level_count(j);
  const int32_t nL = level_cells ? c->intercept_count + 1 : 0;
  std::vector<double> events, others, levels;
  if (cells) events.assign(static_cast<size_t>(nX) * nS * nP, 0.0), others = events;
  if (level_cells) levels.assign(events.size() * static_cast<size_t>(nL), 0.0);
  const bool has_weight = P.d->weights != nullptr, has_frequency = P.d->frequency != nullptr;
  for_each_used_observation(P, [&](int64_t number, const double* rec, double frequency, double weight) {
    const int32_t response = c->events_trials ? -1 : static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
    // The response, as a slice or panel variable, stands at its own level;
    // its level counts (types 7 and 8) are kept once, at its first level,
    // and serve every level's cell.
    auto level_of = [&](int32_t j) {
      if (j == P.ri && level_cells) return 0;
      return j == P.ri && response >= 0 ? response : P.d->level_indexes[j];
    };
    std::vector<int32_t> sl, pl, xl;
    for (int32_t j : slices) sl.push_back(level_of(j));
    for (int32_t j : panels) pl.push_back(level_of(j));
    for (int32_t j : xclass) xl.push_back(level_of(j));
    const double x = xcont.empty() ? mixed_radix(P, xclass, xl) : P.d->numeric_values[xcont[0]];
    hold_covariates(P);
    const int32_t panel = mixed_radix(P, panels, pl), slice = mixed_radix(P, slices, sl);
    bool is_event = false;
    double observed;
    if (c->events_trials) {
      const double r = rec[f.response_slot], n = f.trials_slot >= 0 ? rec[f.trials_slot] : dot();
      observed = r / n;
      if (P.link) observed = apply_link_to_probability(c->link_code, observed);
      if (cells) {
        const size_t k = static_cast<size_t>(static_cast<int32_t>(x) + nX * slice + nX * nS * panel);
        const double amount = has_weight ? weight : 1.0;
        events[k] += r * frequency * amount;
        others[k] += (n - r) * frequency * amount;
        return;
      }
    } else {
      is_event = (f.category_map ? f.category_map[response] : response) == 0;
      observed = is_event ? 1 : 0;
      if (level_cells) {
        const size_t k = static_cast<size_t>(static_cast<int32_t>(x) + nX * slice + nX * nS * panel);
        if (response >= 0 && response < nL) levels[k * static_cast<size_t>(nL) + static_cast<size_t>(response)] +=
            has_weight ? frequency * weight : frequency;
        return;
      }
      if (cells) {
        const size_t k = static_cast<size_t>(static_cast<int32_t>(x) + nX * slice + nX * nS * panel);
        const double amount = has_weight ? frequency * weight : frequency;
        (is_event ? events : others)[k] += amount;
        return;
      }
    }
    double value, lo, hi;
    if (P.offset_follows && f.offset_slot >= 0) P.offset = rec[f.offset_slot];
    const int32_t level = P.kind == 1 ? 0 : P.kind == 0 ? P.event_level : response;
    const int32_t failed = predict_setting(P, level, &value, &lo, &hi);
    if (failed == 2 || (failed != 0 && P.kind <= 1)) return;
    // Several intercepts: the point is the predicted value of the
    // observation's own level (.Z when it cannot be predicted).
    if (P.kind >= 2) observed = std::isfinite(value) ? value : missing_z();
    out.push_back({static_cast<double>(panel), static_cast<double>(slice), x, static_cast<double>(number), observed,
                   static_cast<double>(slice + 1), has_frequency ? frequency : 1.0, has_weight ? weight : 1.0, value, lo,
                   hi});
  });
  if (level_cells) {
    // Per cell the proportion of each level (cumulative for an ordinal
    // response unless INDIVIDUAL; on the link scale the generalized or
    // adjacent logit of the level against the last or the next level).
    const bool cumulative = P.kind == 2 && !P.r->individual;
    const char rr = P.ri >= 0 ? P.role(P.ri) : ' ';
    auto index_with = [&](const std::vector<int32_t>& vars, int32_t idx, int32_t level) {
      std::vector<int32_t> l(vars.size(), 0);
      for (size_t q = vars.size(); q-- > 0;) {
        l[q] = idx % P.level_count(vars[q]);
        idx /= P.level_count(vars[q]);
      }
      for (size_t q = 0; q < vars.size(); ++q)
        if (vars[q] == P.ri) l[q] = level;
      return mixed_radix(P, vars, l);
    };
    int32_t written = 0;
    for (size_t k = 0; k < events.size(); ++k) {
      const int32_t ci = static_cast<int32_t>(k);
      const int32_t panel = ci / (nX * nS), slice = (ci % (nX * nS)) / nX, xi = ci % nX;
      if ((rr == '3' && index_with(slices, slice, 0) != slice) || (rr == '4' && index_with(panels, panel, 0) != panel))
        continue;
      const double* n = &levels[k * static_cast<size_t>(nL)];
      double total = 0;
      for (int32_t L = 0; L < nL; ++L) total += n[L];
      if (!(total > 0)) continue;
      double running = 0;
      for (int32_t L = 0; L < nL; ++L) {
        running = cumulative ? running + n[L] : n[L];
        if (n[L] == 0) continue;
        double proportion = running / total;
        if (P.link && (P.kind == 3 || P.kind == 4)) {
          if (L == nL - 1) continue;
          const double denominator = n[L] + (P.kind == 3 ? n[nL - 1] : n[L + 1]);
          if (!(denominator > 0)) continue;
          proportion = running / denominator;
        }
        const bool last = cumulative && proportion >= 1;
        if (P.link) proportion = proportion >= 1 ? dot() : apply_link_to_probability(c->link_code, proportion);
        if (!std::isfinite(proportion)) proportion = dot();
        const int32_t s = rr == '3' ? index_with(slices, slice, L) : slice;
        const int32_t p = rr == '4' ? index_with(panels, panel, L) : panel;
        const double group = P.response_sliced ? L + 1 : s + 1;
        out.push_back({static_cast<double>(p), static_cast<double>(s), static_cast<double>(xi),
                       static_cast<double>(++written), proportion, group, has_frequency ? total : 1.0,
                       has_weight ? total : 1.0, dot(), dot(), dot()});
        if (last) break;
      }
    }
  } else if (cells) {
    int32_t written = 0;
    for (size_t k = 0; k < events.size(); ++k) {
      const double total = events[k] + others[k];
      if (!(total > 0)) continue;
      double proportion = events[k] / total;
      if (P.link) {
        if (proportion == 0) continue;
        proportion = apply_link_to_probability(c->link_code, proportion);
      }
      const int32_t ci = static_cast<int32_t>(k);
      const int32_t panel = ci / (nX * nS), slice = (ci % (nX * nS)) / nX, xi = ci % nX;
      out.push_back({static_cast<double>(panel), static_cast<double>(slice), static_cast<double>(xi),
                     static_cast<double>(++written), proportion, static_cast<double>(slice + 1),
                     has_frequency ? total : 1.0, 1.0, dot(), dot(), dot()});
    }
  }
  // FITOBSONLY numbers the slice groups that the data have from 1.
  if (P.r->fit_obs_only && !slices.empty() && !P.response_sliced) {
    std::vector<int32_t> position(static_cast<size_t>(nS), 0);
    int32_t k = 0;
    for (const std::vector<int32_t>& l : combinations_to_draw(P, slices)) position[static_cast<size_t>(mixed_radix(P, slices, l))] = ++k;
    for (ObsRecord& r : out) r.group = position[static_cast<size_t>(r.slice)];
  }
  // By panel and value (both descending for the unsliced curves of several
  // intercepts), then slice, x and observation number.
  const bool descending = (P.plot_type == 2 || P.plot_type == 4) && !P.response_sliced;
  std::stable_sort(out.begin(), out.end(), [descending](const ObsRecord& a, const ObsRecord& b) {
    if (a.panel != b.panel) return descending ? a.panel > b.panel : a.panel < b.panel;
    if (a.value != b.value) return descending ? a.value > b.value : a.value < b.value;
    if (a.slice != b.slice) return a.slice < b.slice;
    if (a.x != b.x) return a.x < b.x;
    return a.number < b.number;
  });
  if (out.empty()) P.r->outcome_bits |= 2;
  return out;
}

// The starting state of the jitter generator, in 1 .. 2^31 - 2, from the
// plot's limits code, its bar switch and its X group.
int32_t jitter_seed(int32_t limits_code, int32_t bar, int32_t group) {
  const int64_t s = 1 + (static_cast<int64_t>(limits_code) * 1000003 + bar * 7919 + 12 * 131 + group * 17) % 2147483645;
  return static_cast<int32_t>(s);
}

// One displacement: z s with z a normal deviate, drawn again while it lies
// beyond two standard deviations.
double displacement(int32_t* state, double s) {
  for (;;) {
    const double z = compute_normal_quantile(draw_lehmer_uniform(state));
    if (std::fabs(z) <= 2) return z * s;
  }
}

// The observations of one panel. Returns the object's name, or null when
// the panel has no observation.
HostString* build_obs(Plots& P, const std::vector<ObsRecord>& records, int32_t panel, int32_t* obs_mode) {
  const std::vector<int32_t> slices = P.class_with('3'), xclass = P.class_with('2');
  const std::vector<int32_t> xcont = P.cont_with('2');
  const bool continuous = P.plot_type <= 4;
  const bool proportions = P.kind == 1 || !continuous;
  const int32_t limits_code = P.cl_band + 2 * P.r->cl_bar;
  const bool jitter = continuous && P.r->jitter;
  int32_t state = jitter_seed(limits_code, P.r->cl_bar, P.x_group);
  DataObjectBuilder b;
  int32_t xv = -1, xt = -1, xn = -1;
  if (!xcont.empty()) xv = b.number("_XVAR_OBS");
  else xt = b.textual("_XVAR_OBS"), xn = b.number("_XVARNUM_OBS");
  const int32_t num = b.number("_OBSNUM");
  int32_t gt = -1, gi = -1;
  if (!slices.empty()) gt = b.textual("_GROUP_OBS"), gi = b.number("_INDEX_OBS");
  const int32_t val = proportions ? b.number("_PROPORTION") : P.plot_type == 1 || P.plot_type == 3 ? b.number("_EVENT_OBS") : -1;
  const int32_t pos = proportions ? -1 : b.number("_OBS_POSITION");
  const int32_t pred = b.number("_PROB_OBS");
  int32_t lo = -1, hi = -1;
  if (limits_code != 0) lo = b.number("_LOWER_OBS"), hi = b.number("_UPPER_OBS");
  const int32_t fq = P.d->frequency ? b.number("_FREQ") : -1;
  const int32_t wt = P.d->weights ? b.number("_WEIGHT") : -1;
  auto put = [&](int32_t col, double v) {
    if (col >= 0) b.numbers[static_cast<size_t>(col)].push_back(v);
  };
  auto put_text = [&](int32_t col, const std::string& v) {
    if (col >= 0) b.texts[static_cast<size_t>(col)].values.push_back(v);
  };
  const double xrange = jitter && !xcont.empty() ? 2 * P.s->others[xcont[0]].half_range : 0;
  // Bounds of the vertical positions.
  double bottom, top;
  if (!is_missing(P.r->y_view_min) || !is_missing(P.r->y_view_max)) {
    bottom = is_missing(P.r->y_view_min) ? 0 : P.r->y_view_min;
    top = is_missing(P.r->y_view_max) ? 0 : P.r->y_view_max;
  } else if (P.link) {
    bottom = P.y_min, top = P.y_max;
  } else {
    top = std::max(1.0, P.y_max);
    bottom = std::min(0.0, P.y_min);
  }
  auto write = [&](const ObsRecord& r, double x, double position, const std::string& xtext, const std::string& stext) {
    put(xv, x);
    put_text(xt, xtext);
    put(xn, xt >= 0 ? r.x + 1 : 0);
    put(num, r.number);
    put_text(gt, stext);
    put(gi, r.group);
    put(val, r.value);
    put(pos, position);
    put(pred, r.predicted);
    put(lo, r.lower);
    put(hi, r.upper);
    put(fq, r.frequency);
    put(wt, r.weight);
  };
  // Level rows: every slice level is in the legend.
  std::vector<std::string> slice_texts;
  if (!slices.empty()) {
    std::vector<int32_t> sl(slices.size(), 0);
    int32_t k = 1;
    do {
      slice_texts.push_back(level_texts(P, slices, sl));
      if (P.c->coding != 1) {
        ObsRecord level_row{dot(), dot(), dot(), dot(), dot(), static_cast<double>(k), 1.0, dot(), dot(), dot(), dot()};
        write(level_row, dot(), dot(), "", slice_texts.back());
        if (xt >= 0) b.numbers[static_cast<size_t>(xn)].back() = 0;
      }
      ++k;
    } while (advance(P, slices, sl));
  }
  auto x_text = [&](int32_t cell) {
    std::vector<int32_t> xl(xclass.size(), 0);
    for (size_t k = xclass.size(); k-- > 0;) {
      xl[k] = cell % P.level_count(xclass[k]);
      cell /= P.level_count(xclass[k]);
    }
    return level_texts(P, xclass, xl);
  };
  int32_t accepted = 0;
  for (const ObsRecord& r : records) {
    if (static_cast<int32_t>(r.panel) != panel) continue;
    ++accepted;
    const std::string stext = slices.empty() ? "" : slice_texts[static_cast<size_t>(r.slice)];
    const std::string xtext = xt >= 0 ? x_text(static_cast<int32_t>(r.x)) : "";
    double position = r.value;
    if (continuous && P.kind == 0) position = r.value != 0 ? top : bottom;
    else if (continuous && std::bit_cast<uint64_t>(r.value) == std::bit_cast<uint64_t>(missing_z())) position = bottom;
    double x = r.x;
    write(r, x, position, xtext, stext);
    if (!jitter) continue;
    for (int32_t m = 2; r.frequency >= m; ++m) {
      position += displacement(&state, (top - bottom) * 0.0125);
      if (P.kind == 1) x += displacement(&state, xrange * 0.009375000000000001);
      write(r, x, position, xtext, stext);
    }
  }
  HostString* name = b.write(P.c->root_output, "PhantomObs");
  *obs_mode = accepted > 0 ? P.show_obs : 0;
  return accepted > 0 ? name : nullptr;
}

// ---- the graph -------------------------------------------------------------

void emit_graph(Plots& P, HostString* fit, HostString* obs, int32_t obs_mode) {
  GraphObject* g = P.g;
  ProcedureContext* c = P.c;
  GraphSetters& set = *g->setters;
  const int32_t type = P.plot_type;
  if (type < 1 || type > 8) return;
  const char* tpl = type == 1 ? "Graphics.EffectCont"
                    : type <= 4 ? "Graphics.EffectContWithClass"
                    : (type == 5 || type == 7) ? "Graphics.EffectOneClass"
                                               : "Graphics.EffectManyClass";
  const std::vector<int32_t> slices = P.class_with('3');
  if (type == 2 && slices.empty()) tpl = "Graphics.EffectCont";
  ++P.r->plot_counter;
  // Texts of the variables.
  std::vector<std::string> x_labels, x_names, slice_labels, slice_names, panel_parts, at_parts;
  double S = 1;
  std::string response_text;
  for (int32_t v = 0; v < P.nc + P.no; ++v) {
    const bool cls = v < P.nc;
    const DesignVariable& dv = cls ? P.s->classes[v] : P.s->others[v - P.nc];
    const char r = P.role(v);
    if (r == '1' && P.r->max_at_len >= 1 && !(cls && v == P.ri)) {
      const std::string value = cls ? P.level_of(v, P.d->level_indexes[v]) : format_g(P.cont_setting[static_cast<size_t>(v - P.nc)]);
      at_parts.push_back(name_of(dv) + "=" + value);
    } else if (r == '2') {
      x_labels.push_back(label_of(dv));
      x_names.push_back(name_of(dv));
    } else if (r == '3' && !(cls && v == P.ri && P.kind <= 1)) {
      slice_labels.push_back(label_of(dv));
      slice_names.push_back(name_of(dv));
      if (cls) S *= dv.level_count;
    } else if (r == '4' && cls) {
      const std::string level = P.level_of(v, P.panel_level[static_cast<size_t>(v)]);
      if (v == P.ri && !P.response_sliced)
        response_text = name_of(dv) + level_relation(P, P.panel_level[static_cast<size_t>(v)]) + level;
      else panel_parts.push_back(name_of(dv) + "=" + level);
    }
  }
  // Setting text A within MAXATLEN=.
  std::string at_text;
  for (const auto& part : at_parts) {
    if (at_text.empty()) {
      at_text = part;
    } else if (static_cast<int32_t>(at_text.size() + part.size() + 1) <= P.r->max_at_len) {
      at_text += " " + part;
    } else {
      at_text += " ...";
      break;
    }
  }
  std::string panel_text = joined(panel_parts, " ");
  if (P.r->plotby_length > 0 && static_cast<int32_t>(panel_text.size()) > P.r->plotby_length)
    panel_text.resize(whole_characters(panel_text, static_cast<size_t>(P.r->plotby_length)));
  std::string at_all = joined({panel_text, at_text}, " ");
  if (panel_text.empty()) at_all = at_text;
  if (at_text.empty()) at_all = panel_text;
  // Limits display.
  int32_t limits = P.cl_band + 2 * P.r->cl_bar;
  if (P.kind == 2 && (P.r->individual || P.stacked)) limits = 0;
  else if (limits == 3 && type == 5) limits = 2;
  else if (limits == 2 && type <= 4) limits = 1, host_issue_message(372, 1010);
  else if (limits == 1 && !slices.empty() && !P.r->connect && type >= 6) {
    limits = 2;
    if (!P.r->cl_given) host_issue_message(372, 1011);
  }
  const double alpha_pct = 100 * (1 - P.r->alpha);
  set.set_graph_name(g, hs("EffectPlot"));
  // Response texts and title.
  const DesignVariable* rv = P.ri >= 0 ? &P.s->classes[P.ri] : nullptr;
  const std::string response_name = P.kind == 1 ? "" : rv ? name_of(*rv) : "";
  std::string title, reference;
  int32_t form = 0;
  const int32_t link_code = c->link_code;
  if (P.kind == 0) {
    title = P.link ? std::string(link_code == 0 ? "Predicted Logits for" : link_code == 1 ? "Predicted Probits for"
                                                                                           : "Predicted Complementary Log-Logs for")
                   : "Predicted Probabilities for";
    reference = rv ? P.level_of(P.ri, P.event_level) : "";
    form = 1;
  } else if (P.kind == 1) {
    title = P.link ? "Predicted Logits" : "Predicted Probabilities";
  } else if (P.kind == 2) {
    title = P.r->individual ? "Predicted Individual Probabilities for" : "Predicted Cumulative Probabilities for";
    if (P.link) title = "Predicted Cumulative Logits for";
    form = P.response_sliced || P.role(P.ri) == '2' ? 0 : 1;
    if (form) {
      const int32_t v = P.panel_level[static_cast<size_t>(P.ri)];
      reference = P.level_of(P.ri, v);
      if (level_relation(P, v) == "<=") form = 2;
    }
  } else {
    title = P.link ? "Predicted Generalized Logits for" : "Predicted Probabilities for";
    form = P.response_sliced || P.role(P.ri) == '2' ? 0 : 1;
    if (form) reference = P.level_of(P.ri, P.panel_level[static_cast<size_t>(P.ri)]);
  }
  std::string label;
  if (P.kind == 1) label = title;
  else if (form == 1) label = title + " " + response_name + "=" + reference;
  else if (form == 2) label = title + " " + response_name + "<=" + reference;
  else label = title + " " + response_name;
  set.set_graph_title(g, text(label));
  std::string description = label;
  if (!x_names.empty()) description += " by " + joined(x_names, "*");
  if (!slice_names.empty()) description += " sliced by " + joined(slice_names, "*");
  if (!at_all.empty()) description += " at " + at_all;
  set.set_graph_label(g, text(label));
  set.set_graph_description(g, text(description));
  // Y range.
  double ymin, ymax, view_min = dot(), view_max = dot();
  std::string ticks;
  if (P.link) {
    ymin = P.y_min, ymax = P.y_max;
    if (!is_missing(P.r->y_view_min)) ymin = view_min = P.r->y_view_min;
    if (!is_missing(P.r->y_view_max)) ymax = view_max = P.r->y_view_max;
  } else {
    ymin = std::min(0.0, P.y_min);
    ymax = view_max = std::max(1.0, P.y_max);
    if (!is_missing(P.r->y_view_min)) ymin = view_min = P.r->y_view_min;
    if (!is_missing(P.r->y_view_max)) ymax = view_max = P.r->y_view_max;
    if (is_missing(P.r->y_view_min) && is_missing(P.r->y_view_max)) {
      ticks = "0 .25 .5 .75 1";
      view_min = std::min(0.0, ymin);
      view_max = std::max(1.0, ymax);
    }
  }
  // Style.
  int32_t style = 0;
  const bool connect = P.r->connect;
  if (type == 5) {
    style = connect ? (limits == 3 ? 6 : limits == 2 ? 1 : limits == 1 ? 5 : 4) : (limits >= 2 ? 2 : limits == 1 ? 10 : 3);
  } else if (type == 7) {
    // Individual probabilities of an ordinal response are shown as such.
    const bool individual = P.kind == 2 && P.r->individual;
    const bool response_panel = P.ri >= 0 && P.role(P.ri) == '4';
    if (P.r->poly_bar) style = individual ? 8 : limits != 0 ? 9 : P.link || response_panel ? 8 : 7;
    else if (connect) style = individual ? 4 : limits == 3 ? 6 : limits == 2 ? 1 : limits == 1 ? 5 : 4;
    else style = !individual && limits != 0 ? 2 : 3;
  }
  if (style == 7 || style == 10) tpl = "Graphics.EffectOneClassBox";
  if (style == 8 || style == 9) tpl = "Graphics.EffectOneClassBar";
  // Clustering of the points of several slices around each X position.
  g->clustering = 0;
  if (P.r->cluster_on && S > 1) {
    const double computed = std::clamp(P.x_cell_max * 0.025 * S, 0.1, 0.9);
    double width = -1;
    if (P.r->cluster_width != -3) width = P.r->cluster_width > 0 ? P.r->cluster_width : computed;
    else if (type == 5 && P.cl_band && !P.r->cl_bar && !connect) width = -1;
    else if (style == 1) width = -1;
    else if (style == 2 || ((type == 6 || type == 8) && limits == 2 && !connect)) width = computed;
    if (width > 0) set.set_cluster_width(g, width);
  }
  // Dynamics, in the order of the graph set-up.
  dyn_number(g, "_YMIN", ymin);
  dyn_number(g, "_YMAX", ymax);
  if (!is_missing(view_min)) dyn_number(g, "_VIEWMIN", view_min), dyn_number(g, "_VIEWMINTICK", 0);
  if (!is_missing(view_max)) dyn_number(g, "_VIEWMAX", view_max), dyn_number(g, "_VIEWMAXTICK", 0);
  if (style == 10 && is_missing(view_min)) dyn_number(g, "_VIEWMIN", ymin);
  set.set_graph_data_object(g, fit, 0);
  if (obs_mode && obs) set.set_graph_data_object(g, obs, 1);
  dyn_text(g, "_XLABEL", P.r->x_label[0] ? P.r->x_label : joined(x_labels, " * ").c_str());
  if (!slice_labels.empty()) dyn_text(g, "_LEGENDTITLE", joined(slice_labels, " * ").c_str());
  if (limits > 0) {
    dyn_number(g, "_TRANSPARENCY", type == 1 || type == 5 ? 0.5 : 1 - 0.9 / S);
    dyn_text(g, "_LIMITLABEL", host_make_message_string(372, 387, alpha_pct));
    dyn_number(g, "_ON_LIMITLABEL", 1);
  }
  if (style == 8 || style == 9) {
    // The bars of each X cell: the X names above them, in rows by the
    // number of cells.
    dyn_text(g, "_TITLE2", joined(x_names, "*").c_str());
    dyn_number(g, "_ON_TITLE2", 1);
  } else {
    dyn_number(g, "_ON_TITLE2", 0);
  }
  if (!at_all.empty()) {
    dyn_text(g, "_ATVALUES", message(1024, at_all));
    dyn_number(g, "_ON_ATVALUES", 1);
  } else {
    dyn_number(g, "_ON_ATVALUES", 0);
  }
  if (!response_name.empty()) dyn_text(g, "_RESPONSENAME", response_name.c_str());
  if (rv && P.kind != 1) dyn_text(g, "_RESPONSELABEL", label_of(*rv).c_str());
  if (P.r->pred_label[0]) dyn_text(g, "_PREDLABEL", P.r->pred_label);
  else dyn_text(g, "_PREDLABEL", P.kind >= 2 && rv ? host_make_string(label_of(*rv).c_str(), -1) : host_make_label_string(372, 905));
  // The Y axis shows the predicted values: YLABEL=, else PREDLABEL=.
  if (P.r->y_label[0] || P.r->pred_label[0]) dyn_text(g, "_YLABEL", P.r->y_label[0] ? P.r->y_label : P.r->pred_label);
  else
    dyn_text(g, "_YLABEL", P.link ? host_make_string(link_code == 0 ? "Logit" : link_code == 1 ? "Probit" : "CLogLog", -1)
                                  : host_make_label_string(372, 660));
  if (!ticks.empty()) dyn_text(g, "_TICKS", ticks.c_str());
  dyn_number(g, "_RESPONSEREFTITLE", form);
  dyn_number(g, "_FULLTITLE", P.kind == 1 ? 1 : 0);
  dyn_text(g, "_RESPONSEREF", reference.c_str());
  if (limits == 1 || limits == 3) dyn_number(g, "_LIMITS", 1);
  if (limits >= 2) dyn_number(g, "_LIMITBARS", 1);
  dyn_number(g, "_OFFSET", P.offset_follows ? 1 : 0);
  static const char* const kStyles[] = {"",     "ERRBARCONNECT", "ERRBAR",     "PLOT",  "SERIES", "BAND",
                                        "ERRBARBAND", "STACKED",  "SIDEBYSIDE", "BARERR", "BOX"};
  if (style >= 1 && style <= 10) dyn_text(g, "_STYLE", kStyles[style]);
  if (style == 8 || style == 9) {
    dyn_number(g, "_ON_BARERR", style == 9 ? 1 : 0);
    dyn_number(g, "_ROWS", P.x_cell_max < 5 ? 1 : P.x_cell_max <= 10 ? 2 : 3);
  }
  dyn_number(g, "_CONNECT", connect ? 1 : 0);
  if (g->clustering) {
    dyn_text(g, "_CLUSTER", "CLUSTER");
    dyn_number(g, "_CLUSTERWIDTH", g->cluster_width);
    if (P.r->cluster_grid && S > 1 && style != 8 && style != 9 && type >= 5) dyn_text(g, "_CLUSTERGRID", "_XVAR");
  } else {
    dyn_number(g, "_XOFFSET", 0.05);
  }
  if (obs_mode == 1 || obs_mode == 3) dyn_number(g, "_SHOWOBS", 1);
  // SMOOTH draws a smoothed curve of the binary observations of a plain curve.
  const bool event_obs = obs_mode && type == 1 && P.kind != 1;
  if (P.r->smooth && type == 1 && event_obs) dyn_number(g, "_SMOOTH", 1), dyn_text(g, "_SMOOTH_OBS", "_EVENT_OBS");
  else if (P.r->smooth && type != 1) host_issue_message(372, 1008);
  if (P.d->frequency) dyn_text(g, "_FREQ", "_FREQ");
  if (P.d->weights) dyn_text(g, "_WEIGHT", "_WEIGHT");
  dyn_text(g, "_XVAR", "_XVAR");
  dyn_text(g, "_YVAR", "_PROB");
  if (!x_names.empty() && joined(x_names, "*").size() < joined(x_labels, " * ").size())
    dyn_text(g, "_SHORTXLABEL", joined(x_names, "*").c_str());
  if (limits > 0) dyn_text(g, "_UPPER", "_UPPER"), dyn_text(g, "_LOWER", "_LOWER");
  if (P.cont_with('2').empty()) dyn_text(g, "_XVARNUM", "_XVARNUM"), dyn_text(g, "_XVARNUM_OBS", "_XVARNUM_OBS");
  if (!slices.empty()) {
    dyn_text(g, "_GROUP", "_GROUP");
    dyn_text(g, "_INDEX", "_INDEX");
    dyn_text(g, "_GROUP_OBS", "_GROUP_OBS");
    dyn_text(g, "_INDEX_OBS", "_INDEX_OBS");
  }
  if (obs_mode) {
    dyn_text(g, "_XVAR_OBS", "_XVAR_OBS");
    const bool proportions = P.kind == 1 || type >= 5;
    dyn_text(g, "_YVAR_OBS", proportions && type >= 5 ? "_PROPORTION" : "_PROB_OBS");
    dyn_text(g, "_YVAROBS_OBS", proportions ? "_PROPORTION" : "_OBS_POSITION");
    if (limits > 0) dyn_text(g, "_UPPER_OBS", "_UPPER_OBS"), dyn_text(g, "_LOWER_OBS", "_LOWER_OBS");
    if (event_obs) dyn_text(g, "_EVENT_OBS", "_EVENT_OBS");
  }
  g->renderers->render_graph(g, hs(tpl));
  clear_dynamics(g);
  set.set_graph_data_object(g, nullptr, 1);
}

// ---- the size of one request's plots ---------------------------------------

// The most fitted points one request draws in a BY group across its panels,
// slices and grids: ten contour panels at the largest grid. Beyond it the
// drawing takes minutes and the graphs hundreds of megabytes.
constexpr double kMostPlotPoints = 1000000;

struct PlotSize {
  double panels = 0, slices = 0, points = 0;
  double total() const { return panels * slices * points; }
};

// Refuses plots whose points, summed over the X groups, pass the bound:
// the message names the panels, slices and points of the largest group.
bool refuse_oversized(const std::vector<PlotSize>& sizes) {
  double total = 0;
  const PlotSize* largest = nullptr;
  for (const PlotSize& z : sizes) {
    total += z.total();
    if (!largest || z.total() > largest->total()) largest = &z;
  }
  if (!largest || !(total > kMostPlotPoints)) return false;
  host_issue_message(372, 1177, total, largest->panels, largest->slices, largest->points,
                     static_cast<int32_t>(kMostPlotPoints));
  return true;
}

// Panels of the held settings: every combination of the values of the
// variables held at their settings.
double held_combinations(const Plots& P, const std::vector<char>& roles, const std::vector<std::vector<double>>& values) {
  double n = 1;
  for (int32_t v = 0; v < P.nc + P.no; ++v)
    if (roles[static_cast<size_t>(v)] == '1' && v != P.ri) n *= static_cast<double>(values[static_cast<size_t>(v)].size());
  return n;
}

// The level combinations of the CLASS variables of one role.
double role_combinations(const Plots& P, const std::vector<char>& roles, char role) {
  double n = 1;
  for (int32_t j = 0; j < P.nc; ++j)
    if (roles[static_cast<size_t>(j)] == role && j != P.ri) n *= P.level_count(j);
  return n;
}

// The size of the fit plots of one X group, with the roles its drawing
// loop gives: the response of a several-intercept model becomes a slice
// or a panel variable unless it is the X axis or already one of them.
PlotSize x_group_size(const Plots& P, const std::vector<std::vector<double>>& values, const EffectVariableList& xg) {
  std::vector<char> roles = P.roles;
  for (auto& ch : roles)
    if (ch == '2') ch = '1';
  bool continuous = false;
  double x_cells = 1;
  for (int32_t k = 0; k < xg.class_count + xg.cont_count; ++k) {
    const int32_t v = k < xg.class_count ? xg.vars[k] : P.nc + xg.vars[k];
    roles[static_cast<size_t>(v)] = '2';
    if (k < xg.class_count) x_cells *= P.level_count(v);
    else continuous = true;
  }
  PlotSize z;
  // A group of more level combinations than an int holds is skipped.
  if (x_cells > 2147483647.0) return z;
  z.points = continuous ? P.r->grid_size + 2.0 : x_cells;
  z.panels = held_combinations(P, roles, values) * role_combinations(P, roles, '4');
  z.slices = role_combinations(P, roles, '3');
  if (P.ri >= 0) {
    const double levels = P.level_count(P.ri);
    const char rr = roles[static_cast<size_t>(P.ri)];
    const bool x_is_response = xg.class_count == 1 && xg.cont_count == 0 && xg.vars[0] == P.ri;
    if (rr == '3') z.slices *= levels;
    else if (rr == '4') z.panels *= levels;
    else if (P.kind >= 2 && !x_is_response) {
      if (z.slices > 1 || !P.class_with('3').empty()) z.panels *= levels;
      else z.slices *= levels;
    }
  }
  return z;
}

// ---- contour, box and mosaic plots of the EFFECTPLOT statement -------------

// The response levels whose value a plot shows: the event of a binary
// model, the one value of events/trials, the cumulative probabilities of
// an ordinal model (all but the last level), every level otherwise (on the
// link scale the levels of the response functions). A mosaic shows the
// individual probabilities of every level.
std::vector<int32_t> plotted_levels(const Plots& P, bool every) {
  const int32_t L = P.c->intercept_count + 1;
  if (P.kind == 0 && !every) return {P.event_level};
  if (P.kind == 1 && !every) return {0};
  std::vector<int32_t> v;
  const int32_t n = every ? L : (P.kind == 2 || P.link) ? L - 1 : L;
  for (int32_t l = 0; l < n; ++l) v.push_back(l);
  return v;
}

// The name of a plotted response level (empty for one level).
std::string plotted_level_text(const Plots& P, int32_t level, bool every) {
  if (P.kind == 1) return every ? (level == 0 ? "Event" : "Nonevent") : "";
  if (P.ri < 0 || (P.kind == 0 && !every)) return "";
  return P.level_of(P.ri, level);
}

// Title of a plot of one response level.
std::string kind_title(const Plots& P, int32_t level) {
  const DesignVariable* rv = P.ri >= 0 ? &P.s->classes[P.ri] : nullptr;
  const std::string name = rv ? name_of(*rv) : "";
  if (P.kind == 1) return P.link ? "Predicted Logits" : "Predicted Probabilities";
  const std::string what = P.link ? (P.kind == 3 ? "Predicted Generalized Logits for" : P.kind == 2 ? "Predicted Cumulative Logits for" : "Predicted Logits for")
                                  : P.kind == 2 ? "Predicted Cumulative Probabilities for"
                                                : "Predicted Probabilities for";
  return what + " " + name + level_relation(P, level) + P.level_of(P.ri, level);
}

// The setting text of the held variables (AT values) and panel levels,
// within MAXATLEN=; box plots, whose predictions are at the observations'
// own values, name only their panel levels.
std::string setting_text(const Plots& P) {
  std::string out;
  for (int32_t v = 0; v < P.nc + P.no; ++v) {
    const bool cls = v < P.nc;
    const char r = P.role(v);
    if ((r != '1' && r != '4') || (cls && v == P.ri) || (r == '1' && P.r->statement_type == 4)) continue;
    const DesignVariable& dv = cls ? P.s->classes[v] : P.s->others[v - P.nc];
    const std::string part = name_of(dv) + "=" + (cls ? P.level_of(v, P.d->level_indexes[v]) : format_g(P.d->numeric_values[v - P.nc]));
    if (out.empty()) out = part;
    else if (static_cast<int32_t>(out.size() + part.size() + 1) <= P.r->max_at_len) out += " " + part;
    else {
      out += " ...";
      break;
    }
  }
  return out;
}

// One value of a setting: the prediction of `level` at the design object's
// current values (missing when it cannot be predicted).
double predicted(Plots& P, int32_t level, bool individual) {
  double value, lo, hi;
  int32_t rc = 0;
  {
    const ScopedSetting<uint8_t> setting(P.r->individual, individual ? 1 : P.r->individual);
    rc = predict_setting(P, level, &value, &lo, &hi, true);
  }
  return rc == 0 ? value : dot();
}

void kind_graph(Plots& P, const char* tpl, const std::string& title, HostString* fit, HostString* obs,
                const std::vector<std::pair<const char*, std::string>>& texts,
                const std::vector<std::pair<const char*, double>>& numbers) {
  GraphObject* g = P.g;
  GraphSetters& set = *g->setters;
  ++P.r->plot_counter;
  set.set_graph_name(g, hs("EffectPlot"));
  set.set_graph_title(g, text(title));
  set.set_graph_label(g, text(title));
  std::string description = title;
  const std::string at = setting_text(P);
  if (!at.empty()) description += " at " + at;
  set.set_graph_description(g, text(description));
  set.set_graph_data_object(g, fit, 0);
  if (obs) set.set_graph_data_object(g, obs, 1);
  if (!at.empty()) dyn_text(g, "_ATVALUES", message(1024, at));
  // Labels the statement gives replace the drawer's.
  auto given = [&](const char* name) -> const char* {
    const std::string n = name;
    if (n == "_XLABEL" && P.r->x_label[0]) return P.r->x_label;
    if (n == "_X2LABEL" && P.r->x2_label[0]) return P.r->x2_label;
    if (n == "_YLABEL" && (P.r->y_label[0] || P.r->pred_label[0])) return P.r->y_label[0] ? P.r->y_label : P.r->pred_label;
    if (n == "_ZLABEL" && P.r->pred_label[0]) return P.r->pred_label;
    return nullptr;
  };
  for (const auto& [name, value] : texts) {
    const char* own = given(name);
    dyn_text(g, name, own ? own : value.c_str());
  }
  for (const auto& [name, value] : numbers) dyn_number(g, name, value);
  if (!is_missing(P.r->y_view_min)) dyn_number(g, "_VIEWMIN", P.r->y_view_min);
  if (!is_missing(P.r->y_view_max)) dyn_number(g, "_VIEWMAX", P.r->y_view_max);
  g->renderers->render_graph(g, hs(tpl));
  clear_dynamics(g);
  set.set_graph_data_object(g, nullptr, 1);
}

// One usable observation of the BY group as the design object holds it
// after reading: its CLASS levels, continuous values and frequency.
struct KindObservation {
  int64_t number;
  std::vector<int32_t> levels;
  std::vector<double> values;
  double frequency;
};
std::vector<KindObservation> kind_observations(Plots& P) {
  std::vector<KindObservation> out;
  for_each_used_observation(P, [&](int64_t number, const double*, double frequency, double) {
    out.push_back({number, std::vector<int32_t>(P.d->level_indexes, P.d->level_indexes + P.nc),
                   std::vector<double>(P.d->numeric_values, P.d->numeric_values + P.no), frequency});
  });
  return out;
}
void load_observation(Plots& P, const KindObservation& o) {
  std::copy(o.levels.begin(), o.levels.end(), P.d->level_indexes);
  std::copy(o.values.begin(), o.values.end(), P.d->numeric_values);
}

// The settings of one graph: held covariates and panel levels are in the
// design object; draws the graphs of the statement's plot type.
void draw_kind_panel(Plots& P, const std::vector<KindObservation>& obs, const std::vector<int32_t>& panels,
                     const std::vector<int32_t>& pl) {
  EffectPlotRequest* r = P.r;
  const std::vector<int32_t> xclass = P.class_with('2');
  const std::vector<int32_t> slices = P.class_with('3');
  auto in_panel = [&](const KindObservation& o) {
    for (size_t k = 0; k < panels.size(); ++k)
      if (o.levels[static_cast<size_t>(panels[k])] != pl[k]) return false;
    return true;
  };
  auto set_held = [&] {
    hold_covariates(P);
    for (size_t k = 0; k < panels.size(); ++k) P.d->level_indexes[panels[k]] = pl[k];
  };
  const std::string ylabel = P.link ? "Linear Predictor" : "Probability";
  if (r->statement_type == 2) {
    // Contour: the prediction over a grid of X and Y, the observations'
    // X and Y values on top.
    const int32_t xv = r->x_groups[0].vars[0], yv = r->y_cont;
    auto axis = [&](int32_t j) {
      const DesignVariable& v = P.s->others[j];
      const double h = v.half_range > 0 ? v.half_range : 0.5, e = h * r->extend;
      std::vector<double> a;
      for (int32_t k = 0; k < r->grid_size; ++k) a.push_back(v.centre - h - e + k * 2 * (h + e) / (r->grid_size - 1));
      return a;
    };
    const std::vector<double> xs = axis(xv), ys = axis(yv);
    for (int32_t level : plotted_levels(P, false)) {
      DataObjectBuilder b;
      const int32_t cx = b.number("_XVAR1"), cy = b.number("_XVAR2"), cz = b.number("_PROB");
      double zlo = kLargest, zhi = -kLargest;
      for (double y : ys)
        for (double x : xs) {
          set_held();
          P.d->numeric_values[xv] = x;
          P.d->numeric_values[yv] = y;
          const double z = predicted(P, level, false);
          b.numbers[static_cast<size_t>(cx)].push_back(x);
          b.numbers[static_cast<size_t>(cy)].push_back(y);
          b.numbers[static_cast<size_t>(cz)].push_back(z);
          if (!is_missing(z)) zlo = std::min(zlo, z), zhi = std::max(zhi, z);
        }
      HostString* fit = b.write(P.c->root_output, "PhantomFit");
      HostString* o = nullptr;
      if (P.show_obs) {
        DataObjectBuilder ob;
        const int32_t ox = ob.number("_XVAR_OBS1"), oy = ob.number("_XVAR_OBS2"), on = ob.number("_OBSNUM");
        for (const KindObservation& k : obs) {
          if (!in_panel(k)) continue;
          ob.numbers[static_cast<size_t>(ox)].push_back(k.values[static_cast<size_t>(xv)]);
          ob.numbers[static_cast<size_t>(oy)].push_back(k.values[static_cast<size_t>(yv)]);
          ob.numbers[static_cast<size_t>(on)].push_back(static_cast<double>(k.number));
        }
        if (!ob.numbers[0].empty()) o = ob.write(P.c->root_output, "PhantomObs");
      }
      std::vector<std::pair<const char*, double>> numbers;
      if (o) numbers.emplace_back("_SHOWOBS", 1);
      if (zhi >= zlo) numbers.emplace_back("_ZMIN", zlo), numbers.emplace_back("_ZMAX", zhi);
      kind_graph(P, "Graphics.EffectContour", kind_title(P, level), fit, o,
                 {{"_XLABEL", label_of(P.s->others[xv])}, {"_X2LABEL", label_of(P.s->others[yv])}, {"_ZLABEL", ylabel}},
                 numbers);
    }
    return;
  }
  auto category = [&](const std::vector<int32_t>& levels) {
    std::vector<std::string> parts;
    for (int32_t j : xclass) parts.push_back(P.level_of(j, levels[static_cast<size_t>(j)]));
    std::string t = joined(parts, " ");
    if (!slices.empty()) {
      std::vector<std::string> sp;
      for (int32_t j : slices) sp.push_back(P.level_of(j, levels[static_cast<size_t>(j)]));
      t += " | " + joined(sp, " ");
    }
    return t;
  };
  std::vector<std::string> x_labels;
  for (int32_t j : xclass) x_labels.push_back(label_of(P.s->classes[j]));
  for (int32_t j : slices) x_labels.push_back(label_of(P.s->classes[j]));
  if (r->statement_type == 4) {
    // Box plots of the observations' predicted values at each X level
    // (with SLICEBY= at each X and slice combination).
    for (int32_t level : plotted_levels(P, false)) {
      DataObjectBuilder b;
      const int32_t ct = b.textual("_XVAR"), cn = b.number("_OBSNUM"), cp = b.number("_PROB");
      std::vector<std::pair<std::vector<int32_t>, size_t>> order;
      for (size_t i = 0; i < obs.size(); ++i) {
        if (!in_panel(obs[i])) continue;
        std::vector<int32_t> key;
        for (int32_t j : xclass) key.push_back(obs[i].levels[static_cast<size_t>(j)]);
        for (int32_t j : slices) key.push_back(obs[i].levels[static_cast<size_t>(j)]);
        order.emplace_back(std::move(key), i);
      }
      // Categories in level order on the axis.
      std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& [key, i] : order) {
        load_observation(P, obs[i]);
        b.texts[static_cast<size_t>(ct)].values.push_back(category(obs[i].levels));
        b.numbers[static_cast<size_t>(cn)].push_back(static_cast<double>(obs[i].number));
        b.numbers[static_cast<size_t>(cp)].push_back(predicted(P, level, false));
      }
      if (order.empty()) {
        r->outcome_bits |= 2;
        continue;
      }
      HostString* fit = b.write(P.c->root_output, "PhantomObs");
      std::vector<std::pair<const char*, double>> numbers;
      if (r->box_width > 0) numbers.emplace_back("_BOXWIDTH", r->box_width);
      set_held();
      kind_graph(P, "Graphics.EffectBox", kind_title(P, level), fit, nullptr,
                 {{"_XLABEL", joined(x_labels, " * ")}, {"_YLABEL", ylabel}}, numbers);
    }
    return;
  }
  // Mosaic: one column per X level combination, as wide as its share of
  // the observations (or all equal), split by the predicted probability of
  // each response level.
  std::vector<int32_t> xl(xclass.size(), 0);
  std::vector<std::vector<int32_t>> cells;
  do cells.push_back(xl);
  while (!xclass.empty() && advance(P, xclass, xl));
  std::vector<double> counts(cells.size(), 0.0);
  double total = 0;
  for (const KindObservation& o : obs) {
    if (!in_panel(o)) continue;
    std::vector<int32_t> key;
    for (int32_t j : xclass) key.push_back(o.levels[static_cast<size_t>(j)]);
    const size_t k = static_cast<size_t>(std::find(cells.begin(), cells.end(), key) - cells.begin());
    if (k < counts.size()) counts[k] += o.frequency, total += o.frequency;
  }
  const bool equal = r->mosaic_equal || !(total > 0);
  const double n = static_cast<double>(cells.size()), gap = 0.05;
  DataObjectBuilder b;
  const int32_t ct = b.textual("_XVAR"), cr = b.textual("_RESPONSE"), cl = b.number("_LEVEL"), cx = b.number("_XCENTER"),
                cw = b.number("_WIDTH"), cy = b.number("_YCENTER"), cp = b.number("_PROB"), cc = b.number("_COUNT");
  const std::vector<int32_t> levels = plotted_levels(P, true);
  double start = 0.5;
  bool any = false;
  for (size_t k = 0; k < cells.size(); ++k) {
    const double share = equal ? 1.0 / n : counts[k] / total;
    const double width = share * n;
    set_held();
    for (size_t q = 0; q < xclass.size(); ++q) P.d->level_indexes[xclass[q]] = cells[k][q];
    std::vector<int32_t> at(static_cast<size_t>(P.nc), 0);
    for (size_t q = 0; q < xclass.size(); ++q) at[static_cast<size_t>(xclass[q])] = cells[k][q];
    std::vector<double> p(levels.size(), dot());
    if (P.kind <= 1) {
      const double e = predicted(P, P.kind == 0 ? P.event_level : 0, false);
      if (!is_missing(e)) p[0] = e, p[1] = 1 - e;
    } else {
      for (size_t l = 0; l < levels.size(); ++l) p[l] = predicted(P, levels[l], true);
    }
    double below = 0;
    for (size_t l = 0; l < levels.size(); ++l) {
      int32_t shown = levels[l];
      if (P.kind == 0) shown = l == 0 ? P.event_level : (P.event_level == 0 ? 1 : 0);
      std::vector<std::string> parts;
      for (size_t q = 0; q < xclass.size(); ++q) parts.push_back(P.level_of(xclass[q], cells[k][q]));
      b.texts[static_cast<size_t>(ct)].values.push_back(joined(parts, " "));
      b.texts[static_cast<size_t>(cr)].values.push_back(plotted_level_text(P, shown, true));
      b.numbers[static_cast<size_t>(cl)].push_back(static_cast<double>(l + 1));
      b.numbers[static_cast<size_t>(cx)].push_back(start + width / 2);
      b.numbers[static_cast<size_t>(cw)].push_back(width * (1 - gap));
      b.numbers[static_cast<size_t>(cy)].push_back(is_missing(p[l]) ? dot() : below + p[l] / 2);
      b.numbers[static_cast<size_t>(cp)].push_back(p[l]);
      b.numbers[static_cast<size_t>(cc)].push_back(counts[k]);
      if (!is_missing(p[l])) below += p[l], any = true;
    }
    start += width;
  }
  if (!any) {
    r->outcome_bits |= 4;
    return;
  }
  HostString* fit = b.write(P.c->root_output, "PhantomFit");
  const DesignVariable* rv = P.ri >= 0 ? &P.s->classes[P.ri] : nullptr;
  std::string title = "Mosaic Plot of Predicted Probabilities";
  if (rv) title += " for " + name_of(*rv);
  std::string legend = "From bottom (blue) to top (red): ";
  for (size_t l = 0; l < levels.size(); ++l) {
    int32_t shown = levels[l];
    if (P.kind == 0) shown = l == 0 ? P.event_level : (P.event_level == 0 ? 1 : 0);
    legend += (l ? ", " : "") + (rv ? name_of(*rv) + "=" : std::string()) + plotted_level_text(P, shown, true);
  }
  kind_graph(P, "Graphics.EffectMosaic", title, fit, nullptr,
             {{"_XLABEL", joined(x_labels, " * ")}, {"_YLABEL", "Predicted Probability"}, {"_LEVELS", legend}},
             {{"_VIEWMIN", 0}, {"_VIEWMAX", 1}});
}

// Calls `each` once for every combination of the values of the variables
// held at settings (the response apart), with that combination set on the
// plot; the last variable's values change fastest.
template <class Each>
void for_each_held_setting(Plots& P, const std::vector<std::vector<double>>& values, Each each) {
  std::vector<int32_t> held;
  for (int32_t v = 0; v < P.nc + P.no; ++v)
    if (P.role(v) == '1' && v != P.ri) held.push_back(v);
  std::vector<size_t> current(held.size(), 0);
  for (;;) {
    for (size_t k = 0; k < held.size(); ++k) {
      const int32_t v = held[k];
      const double value = values[static_cast<size_t>(v)][current[k]];
      if (v < P.nc) P.setting[static_cast<size_t>(v)] = static_cast<int32_t>(value);
      else P.cont_setting[static_cast<size_t>(v - P.nc)] = value;
    }
    each();
    bool more = false;
    for (size_t k = held.size(); k-- > 0 && !more;) {
      if (++current[k] < values[static_cast<size_t>(held[k])].size()) more = true;
      else current[k] = 0;
    }
    if (!more) break;
  }
}

// The statement's contour, box or mosaic plots of the BY group: one graph
// per setting of the held variables and per panel.
int32_t draw_statement_kind(Plots& P, const std::vector<std::vector<double>>& values) {
  ProcedureContext* c = P.c;
  EffectPlotRequest* r = P.r;
  const EffectVariableList& xg = r->x_groups[0];
  for (auto& ch : P.roles)
    if (ch == '2') ch = '1';
  for (int32_t k = 0; k < xg.class_count + xg.cont_count; ++k) {
    const int32_t v = k < xg.class_count ? xg.vars[k] : P.nc + xg.vars[k];
    if (P.role(v) == '0') {
      host_issue_message(372, 985, 2, "X=");
      return 2000;
    }
    P.roles[static_cast<size_t>(v)] = '2';
  }
  if (r->statement_type == 2) {
    if (P.role(P.nc + r->y_cont) == '0') {
      host_issue_message(372, 985, 2, "Y=");
      return 2000;
    }
    P.roles[static_cast<size_t>(P.nc + r->y_cont)] = '2';
  }
  if (P.ri >= 0 && (P.role(P.ri) == '3' || P.role(P.ri) == '4')) {
    host_log_printf("%1zEFFECTPLOT: the response cannot be listed in SLICEBY= or PLOTBY= of a %s plot; the plot is not drawn.",
                    r->statement_type == 2 ? "CONTOUR" : r->statement_type == 4 ? "BOX" : "MOSAIC");
    return 1012;
  }
  // Observations: every one for box plots and mosaic widths; on a contour
  // only when asked or by default within MAXPOINTS=.
  const double nobs = c->fit->observations_used;
  P.show_obs = 0;
  if (r->statement_type == 2) {
    P.show_obs = r->show_obs != 0 ? 1 : 0;
    if (P.show_obs && nobs > c->maxpoints) {
      if (r->show_obs == 1) host_issue_message(372, 2011, c->maxpoints);
      P.show_obs = 0;
    }
  }
  // A contour draws its grid, a mosaic a cell per X level combination and
  // response level, in every panel; box plots draw the observations.
  if (r->statement_type != 4) {
    PlotSize z;
    z.panels = held_combinations(P, P.roles, values) * role_combinations(P, P.roles, '4');
    if (r->statement_type == 2) {
      z.panels *= static_cast<double>(plotted_levels(P, false).size());
      z.slices = 1;
      z.points = static_cast<double>(r->grid_size) * r->grid_size;
    } else {
      z.slices = static_cast<double>(plotted_levels(P, true).size());
      z.points = role_combinations(P, P.roles, '2');
    }
    if (refuse_oversized({z})) return 1012;
  }
  P.cl_band = 0;
  r->cl_bar = 0;
  P.plot_type = r->statement_type;
  setup_prediction(P);
  std::vector<KindObservation> obs;
  if (P.show_obs || r->statement_type != 2) obs = kind_observations(P);
  P.g = create_procedure_graph(c->root_output, 372, 824);
  if (!P.g) return 116;
  P.g->setters->open_graph_group(P.g, hs("EffectPlots"), host_make_label_string(372, 1073));
  r->outcome_bits = 0;
  const std::vector<int32_t> panels = P.class_with('4');
  for_each_held_setting(P, values, [&] {
    std::vector<int32_t> pl(panels.size(), 0);
    do draw_kind_panel(P, obs, panels, pl);
    while (!panels.empty() && advance(P, panels, pl));
  });
  if (r->outcome_bits & 4) host_issue_message(372, (r->outcome_bits & 9) ? 1150 : 1147);
  else if (r->outcome_bits & 9) host_issue_message(372, 1148);
  else if (r->outcome_bits & 2) host_issue_message(372, 1149);
  close_graph_output(P.g);
  destroy_graph_object(P.g);
  return 0;
}

// ---- choices of the driver ------------------------------------------------

void add_class(EffectVariableList& l, int32_t j) {
  if (l.class_count < 16) l.vars[l.class_count++] = j;
}

bool in_list(const EffectVariableList& l, int32_t j) {
  for (int32_t i = 0; i < l.class_count; ++i)
    if (l.vars[i] == j) return true;
  return false;
}

// The length of the response texts on the Y axis: enough to tell the
// first two formatted levels apart.
void set_y_text_length(Plots& P) {
  ProcedureContext* c = P.c;
  EffectPlotRequest* r = P.r;
  if (!c->events_trials && P.ri >= 0) {
    if (P.level_count(P.ri) < 2) {
      r->y_var_len = 1;
    } else {
      const std::string a = P.level_of(P.ri, 0), b = P.level_of(P.ri, 1);
      int32_t shared = 0;
      while (static_cast<size_t>(shared) < std::min(a.size(), b.size()) && a[static_cast<size_t>(shared)] == b[static_cast<size_t>(shared)])
        ++shared;
      r->y_var_len = std::max(r->y_var_len, shared + 1);
    }
  }
}

// The settings of the held covariates: CLASS covariates at their
// reference levels, continuous ones at their means.
void hold_at_defaults(Plots& P) {
  ProcedureContext* c = P.c;
  EffectPlotRequest* r = P.r;
  P.setting.assign(static_cast<size_t>(P.nc), 0);
  for (int32_t j = 0; j < P.nc; ++j) P.setting[static_cast<size_t>(j)] = P.reference(j);
  P.cont_setting.assign(static_cast<size_t>(P.no), 0.0);
  for (int32_t j = 0; j < P.no; ++j) {
    // The mean, or the maximum, minimum or midrange that AT asks for.
    const DesignVariable& v = P.s->others[j];
    double& x = P.cont_setting[static_cast<size_t>(j)];
    x = c->pass && c->pass->variable_mean ? c->pass->variable_mean[j] : 0.0;
    if (r->at_cont_default == 1) x = v.centre + v.half_range;
    else if (r->at_cont_default == 2) x = v.centre - v.half_range;
    else if (r->at_cont_default == 3) x = v.centre;
  }
}

// The values of every variable (CLASS first) into `values`: one by default
// (every level under AT ALL), those of AT, in ATORDER. Gives 3000 (after
// the message) when AT names a level the variable does not have.
int32_t variable_values(Plots& P, std::vector<std::vector<double>>& values) {
  EffectPlotRequest* r = P.r;
  values.assign(static_cast<size_t>(P.nc + P.no), {});
  for (int32_t j = 0; j < P.nc; ++j) {
    values[static_cast<size_t>(j)] = {static_cast<double>(P.setting[static_cast<size_t>(j)])};
    if (r->at_class_all) {
      values[static_cast<size_t>(j)].clear();
      for (int32_t l = 0; l < P.level_count(j); ++l) values[static_cast<size_t>(j)].push_back(l);
    }
  }
  for (int32_t j = 0; j < P.no; ++j) values[static_cast<size_t>(P.nc + j)] = {P.cont_setting[static_cast<size_t>(j)]};
  for (int32_t a = 0; a < r->at_count; ++a) {
    const EffectAtSetting& at = r->at[a];
    std::vector<double>& v = values[static_cast<size_t>(at.is_class ? at.index : P.nc + at.index)];
    v.clear();
    if (!at.is_class) {
      v.assign(at.numbers, at.numbers + at.count);
    } else if (at.count < 0) {
      for (int32_t l = 0; l < P.level_count(at.index); ++l) v.push_back(l);
    } else {
      for (int32_t t = 0; t < at.count; ++t) {
        const std::string wanted = trimmed(at.texts[t], at.text_lengths[t]);
        int32_t found = -1;
        for (int32_t l = 0; l < P.level_count(at.index) && found < 0; ++l)
          if (P.level_of(at.index, l) == wanted) found = l;
        if (found < 0) {
          const std::string name = name_of(P.s->classes[at.index]), shown = cut_for_message(wanted);
          host_issue_message(372, 1025, message_length(shown), shown.c_str(), static_cast<int32_t>(name.size()),
                             name.c_str());
          host_stop_procedure(kStopDataSetError, 0);
          return 3000;
        }
        v.push_back(found);
      }
    }
    if (v.empty()) v.push_back(at.is_class ? P.setting[static_cast<size_t>(at.index)] : P.cont_setting[static_cast<size_t>(at.index)]);
  }
  // ATORDER: the settings of each variable in descending or ascending order.
  if (r->at_order == 1 || r->at_order == 2)
    for (auto& v : values) {
      std::sort(v.begin(), v.end());
      if (r->at_order == 1) std::reverse(v.begin(), v.end());
    }
  return 0;
}

// Roles of the variables of the effects in the model (1), the response (5);
// 0 for the others. The variables of a spline, polynomial, collection or
// multimember effect count as variables of the design function that holds
// it: they take their means or AT values and may be the X axis.
void assign_model_roles(Plots& P) {
  ProcedureContext* c = P.c;
  P.roles.assign(static_cast<size_t>(P.nc + P.no), '0');
  for (int32_t e = 0; e < report::block_count(c); ++e) {
    if (!report::block_in_model(c, e)) continue;
    const DesignFunction& fn = report::block(c, e);
    for (int32_t q = 0; q < fn.class_count; ++q) P.roles[static_cast<size_t>(class_variable_of(fn, q))] = '1';
    for (int32_t q = 0; q < fn.continuous_count; ++q) P.roles[static_cast<size_t>(P.nc + fn.continuous[q])] = '1';
    const DesignEffect* table = fn.effect_base ? fn.effect_base->effects : nullptr;
    for (int32_t k = 0; table && k < fn.effect_count; ++k) {
      const DesignEffect& de = table[fn.effects[k]];
      if (de.kind == kEffectLag) continue;
      for (int32_t q = 0; q < de.class_count; ++q)
        if (de.classes[q] >= 0 && de.classes[q] < P.nc) P.roles[static_cast<size_t>(de.classes[q])] = '1';
      for (int32_t q = 0; q < de.continuous_count; ++q)
        if (de.continuous[q] >= 0 && de.continuous[q] < P.no) P.roles[static_cast<size_t>(P.nc + de.continuous[q])] = '1';
    }
  }
  if (P.ri >= 0) P.roles[static_cast<size_t>(P.ri)] = '5';
}

// The most combinations of levels a slice, panel or X axis may count: the
// largest int.
constexpr double kMostCombinations = 2147483647;

// Slices and panels are counted through every level combination of their
// CLASS variables: true (after the message) when a count is beyond the
// largest int.
bool too_many_combinations(const Plots& P) {
  for (const auto& [role, option] : {std::pair<char, const char*>{'3', "SLICEBY="}, {'4', "PLOTBY="}}) {
    double product = 1;
    for (int32_t j = 0; j < P.nc; ++j)
      if (P.role(j) == role && j != P.ri) product *= P.level_count(j);
    if (product > kMostCombinations) {
      host_issue_message(372, 1171, static_cast<int32_t>(std::strlen(option)), option,
                         static_cast<int32_t>(kMostCombinations));
      return true;
    }
  }
  return false;
}

// Without X=, the default X axis: the first continuous covariate (sliced by
// the CLASS covariates while their level combinations stay few, for a model
// of one intercept without SLICEBY= or PLOTBY=), else the first CLASS
// covariate, sliced by the next (or, for the bars of POLYBAR, the CLASS
// covariates while their cells stay few). False when the model has no
// covariate to draw; `plain` when the plot is of one continuous covariate
// alone.
bool choose_default_x(Plots& P, EffectVariableList& slices, int32_t ccount, int32_t kcount, bool& plain) {
  EffectPlotRequest* r = P.r;
  if (kcount >= 1) {
    EffectVariableList& g = r->x_groups[0];
    g = EffectVariableList{};
    for (int32_t j = 0; j < P.no; ++j)
      if (P.role(P.nc + j) == '1') {
        g.vars[g.cont_count++] = j;
        break;
      }
    r->x_group_count = 1;
    const bool auto_slice = r->slices.class_count == 0 && r->plotby.class_count == 0 && P.kind <= 1;
    if (ccount == 0 && auto_slice) plain = true;
    if (ccount >= 1 && auto_slice) {
      double product = 1;
      for (int32_t j = 0; j < P.nc; ++j) {
        if (P.role(j) != '1' || j == P.ri) continue;
        const double next = product * P.level_count(j);
        if (slices.class_count > 0 && !(product < 10 && next <= 10)) break;
        add_class(slices, j);
        P.roles[static_cast<size_t>(j)] = '3';
        product = next;
      }
      r->slices = slices;
    }
  } else if (ccount >= 1) {
    EffectVariableList& g = r->x_groups[0];
    g = EffectVariableList{};
    if (P.kind < 2 || !r->poly_bar || r->connect) {
      int32_t chosen = -1;
      for (int32_t j = 0; j < P.nc && chosen < 0; ++j)
        if (P.role(j) == '1' && j != P.ri) chosen = j;
      add_class(g, chosen);
      P.roles[static_cast<size_t>(chosen)] = '2';
      for (int32_t j = 0; j < P.nc; ++j)
        if (P.role(j) == '1' && j != P.ri) {
          slices = EffectVariableList{};
          add_class(slices, j);
          P.roles[static_cast<size_t>(j)] = '3';
          r->slices = slices;
          break;
        }
    } else {
      double product = 1;
      for (int32_t j = 0; j < P.nc; ++j) {
        if (P.role(j) != '1' || j == P.ri) continue;
        if (g.class_count > 0 && product * P.level_count(j) > 16) break;
        product *= P.level_count(j);
        add_class(g, j);
      }
    }
    r->x_group_count = 1;
  } else {
    return false;
  }
  return true;
}

// The range of what a curve through the predictions at the observations
// of a panel draws, as the fit data object's rows would give it: the
// predictions, or their limits under a band or bars.
void take_observed_range(Plots& P, const std::vector<ObsRecord>& records, int32_t panel) {
  for (const ObsRecord& r : records) {
    if (r.panel != panel || is_missing(r.predicted)) continue;
    if (!P.cl_band && !P.r->cl_bar) {
      P.y_min = std::min(P.y_min, r.predicted);
      P.y_max = std::max(P.y_max, r.predicted);
    } else {
      if (!is_missing(r.upper)) P.y_max = std::max(P.y_max, r.upper);
      if (!is_missing(r.lower)) P.y_min = std::min(P.y_min, r.lower);
    }
  }
}

// Draws the plots of one X axis: one per combination of the held
// covariates' values (an odometer, the last variable fastest) and, within
// it, one per level combination of the panel variables. `rr` is the
// response's role.
void draw_held_settings(Plots& P, const std::vector<std::vector<double>>& values, const EffectVariableList& xg,
                        char rr) {
  EffectPlotRequest* r = P.r;
  for_each_held_setting(P, values, [&] {
    std::vector<ObsRecord> records;
    if (P.show_obs) records = observation_pass(P);
    // Panels: every level combination of the panel variables.
    const std::vector<int32_t> panels = P.class_with('4');
    std::vector<int32_t> pl(panels.size(), 0);
    P.panel_level.assign(static_cast<size_t>(P.nc), 0);
    for (int32_t j = 0; j < P.nc; ++j)
      if (P.role(j) == '1') P.panel_level[static_cast<size_t>(j)] = P.setting[static_cast<size_t>(j)];
    if (P.kind == 0 && P.ri >= 0 && rr == '1') P.panel_level[static_cast<size_t>(P.ri)] = P.event_level;
    do {
      for (size_t k = 0; k < panels.size(); ++k) P.panel_level[static_cast<size_t>(panels[k])] = pl[k];
      const bool skip = rr == '4' && ((P.kind == 2 && !r->individual) || (P.kind == 3 && P.link) || P.kind <= 1) &&
                        pl[static_cast<size_t>(std::find(panels.begin(), panels.end(), P.ri) - panels.begin())] ==
                            P.s->classes[P.ri].level_count - 1;
      if (skip) continue;
      P.y_min = kLargest;
      P.y_max = -kLargest;
      const int32_t panel = mixed_radix(P, panels, pl);
      if (P.offset_follows) take_observed_range(P, records, panel);
      HostString* fit = nullptr;
      if (build_fit(P, xg, &fit) != 0) continue;
      int32_t obs_mode = 0;
      HostString* obs = nullptr;
      if (P.show_obs) obs = build_obs(P, records, panel, &obs_mode);
      emit_graph(P, fit, obs, obs_mode);
    } while (!panels.empty() && advance(P, panels, pl));
  });
}

// The type of plot the roles make (`rr` the response's role). Over a
// continuous X axis: 1 (a binary or events/trials response) or 2 (a response
// of more levels), 3 or 4 when other variables than the response slice it.
// Over CLASS cells: 5 or 6 (binary or events/trials, 6 when sliced), 7 or 8
// (more levels, 8 under CONNECT).
int32_t plot_type_of(const Plots& P, char rr) {
  int32_t b = 0, s3 = 0, x2 = 0, t3 = 0;
  for (int32_t j = 0; j < P.nc; ++j) s3 += P.role(j) == '3';
  for (int32_t j = 0; j < P.no; ++j) {
    const char ch = P.role(P.nc + j);
    b += ch != '0', x2 += ch == '2', t3 += ch == '3';
  }
  const bool cond = (s3 > 0 && rr != '3') || t3 > 0;
  if (P.kind <= 1) {
    if (b == 0) return s3 == 0 || rr == '3' ? 5 : 6;
    if (x2 > 0) return cond ? 3 : 1;
    return cond ? 6 : 5;
  }
  if (b == 0 || x2 == 0) return P.r->connect ? 8 : 7;
  return cond ? 4 : 2;
}

}  // namespace

int32_t produce_effect_plots(ProcedureContext* c) {
  if (!c->effect_plot) return 0;
  return draw_effect_plots(c, c->effect_plot);
}

int32_t draw_effect_plots(ProcedureContext* c, EffectPlotRequest* r) {
  Plots P;
  P.c = c;
  P.r = r;
  P.s = report::working_spec(c);
  P.d = c->design;
  if (!P.s || !P.d || !c->estimates) return 0;
  P.nc = P.s->class_count;
  P.no = P.s->other_count;
  P.ri = c->response_index;
  P.link = r->link_scale;
  FitFields& f = *c->fit;
  if (c->events_trials) P.kind = 1;
  else if (c->intercept_count == 1) P.kind = 0;
  else P.kind = c->model_code == 4 ? 3 : c->model_code == 5 ? 4 : c->model_code == 6 ? 5 : 2;
  P.event_level = f.category_inverse ? f.category_inverse[0] : 0;
  // INDIVIDUAL applies to ordinal models with several intercepts: a group
  // whose model has one intercept says so and draws without it.
  struct KeepIndividual {
    EffectPlotRequest* r;
    uint8_t saved;
    ~KeepIndividual() { r->individual = saved; }
  } keep{r, r->individual};
  if (r->individual && (c->intercept_count <= 1 || !c->ordinal_response)) {
    host_issue_message(372, 1013);
    r->individual = 0;
  }
  set_y_text_length(P);
  // A varying offset: the curve follows each observation's own offset, so
  // it is drawn only through the observations of a model with one
  // intercept and no CLASS covariate.
  if (f.offset_varies && !r->no_offset && c->intercept_count > 1) {
    host_issue_message(372, 991);
    return 0;
  }
  hold_at_defaults(P);
  std::vector<std::vector<double>> values;
  if (const int32_t status = variable_values(P, values); status != 0) return status;
  assign_model_roles(P);
  EffectVariableList slices = r->slices, plotby = r->plotby;
  // The SLICEBY= and PLOTBY= variables take their roles; the response of a
  // binary model gives its list up.
  auto claim = [&](EffectVariableList& list, const char* option, int32_t note, char role) {
    for (int32_t i = 0; i < list.class_count; ++i) {
      const int32_t j = list.vars[i];
      if (P.role(j) == '0') {
        host_issue_message(372, 985, static_cast<int32_t>(std::strlen(option)), option);
        return false;
      }
      if (c->intercept_count < 2 && j == P.ri) {
        host_issue_message(372, note);
        list.class_count = 0;
        P.roles[static_cast<size_t>(j)] = '1';
        break;
      }
      P.roles[static_cast<size_t>(j)] = role;
    }
    return true;
  };
  if (!claim(slices, "SLICEBY=", 1005, '3') || !claim(plotby, "PLOTBY=", 1004, '4')) return 2000;
  if (r->statement_type == 2 || r->statement_type == 4 || r->statement_type == 7) return draw_statement_kind(P, values);
  int32_t ccount = 0, kcount = 0;
  for (int32_t j = 0; j < P.nc; ++j) ccount += P.role(j) == '1' && j != P.ri;
  for (int32_t j = 0; j < P.no; ++j) kcount += P.role(P.nc + j) == '1';
  bool plain = false;
  if (r->x_group_count == 0 && !choose_default_x(P, slices, ccount, kcount, plain)) return 0;
  // Observations and bands.
  const double nobs = f.observations_used;
  // A curve that follows a varying offset is drawn through the
  // observations: above MAXPOINTS= no such plot is drawn, and the warning
  // alone says so (no note that its observations are left out).
  const bool offset_curve_refused = f.offset_varies && !r->no_offset && P.kind <= 1 && ccount == 0 && nobs > c->maxpoints;
  if (plain) {
    if (r->cl_band == -1) r->cl_band = 1, c->effect_plot_bits |= 4;
    if (r->show_obs == -1) {
      if (nobs <= c->maxpoints) {
        r->show_obs = 1;
        c->effect_plot_bits |= 1;
      } else {
        if (!offset_curve_refused) host_issue_message(372, 2011, c->maxpoints);
        r->show_obs = 0;
      }
    }
  }
  if (r->cl_band == -1) r->cl_band = 0;
  if (r->show_obs == -1) r->show_obs = 0;
  if (nobs > c->maxpoints) {
    if (r->show_obs >= 1 && !offset_curve_refused) host_issue_message(372, 2011, c->maxpoints);
    r->show_obs = 0;
    r->smooth = 0;
  }
  if (offset_curve_refused) {
    // A WARNING, as the step's status says.
    note_plots_over_maxpoints_limit(c, 2, catalogue_fragment(kOffsetCurvePlot), catalogue_fragment(kOffsetCurveAdvice));
    return 4;
  }
  if (r->x_group_count > 0 && too_many_combinations(P)) return 1012;
  {
    std::vector<PlotSize> sizes;
    for (int32_t gi = 0; gi < r->x_group_count; ++gi) sizes.push_back(x_group_size(P, values, r->x_groups[gi]));
    if (refuse_oversized(sizes)) return 1012;
  }
  P.cl_band = r->cl_band;
  setup_prediction(P);
  P.g = create_procedure_graph(c->root_output, 372, 824);
  if (!P.g) return 116;
  P.g->setters->open_graph_group(P.g, hs("EffectPlots"), host_make_label_string(372, 1073));
  r->outcome_bits = 0;
  for (int32_t gi = 0; gi < r->x_group_count; ++gi) {
    const EffectVariableList& xg = r->x_groups[gi];
    P.x_group = gi;
    for (auto& ch : P.roles)
      if (ch == '2') ch = '1';
    bool ok = true;
    double x_cells = 1;
    for (int32_t k = 0; k < xg.class_count + xg.cont_count; ++k) {
      const int32_t v = k < xg.class_count ? xg.vars[k] : P.nc + xg.vars[k];
      if (P.role(v) == '0') ok = false;
      else P.roles[static_cast<size_t>(v)] = '2';
      if (k < xg.class_count) x_cells *= P.level_count(v);
    }
    if (ok && x_cells > kMostCombinations) {
      if (!r->x_group_too_large_noted) host_issue_message(372, 1170, static_cast<int32_t>(kMostCombinations));
      r->x_group_too_large_noted = 1;
      for (auto& ch : P.roles)
        if (ch == '2') ch = '1';
      continue;
    }
    if (!ok) {
      host_issue_message(372, 985, 2, "X=");
      close_graph_output(P.g);
      destroy_graph_object(P.g);
      return 2000;
    }
    // The response of a several-intercept model slices or splits the plot.
    EffectVariableList sl = slices, pb = plotby;
    if (P.kind >= 2 && P.ri >= 0 && !in_list(sl, P.ri) && !in_list(pb, P.ri) &&
        !(xg.class_count == 1 && xg.cont_count == 0 && xg.vars[0] == P.ri)) {
      if (sl.class_count > 0 && pb.class_count > 0) {
        host_issue_message(372, 1017);
        host_stop_procedure(kStopDataSetError, 0);
      }
      if (sl.class_count > 0) {
        pb = EffectVariableList{};
        add_class(pb, P.ri);
        P.roles[static_cast<size_t>(P.ri)] = '4';
      } else {
        add_class(sl, P.ri);
        P.roles[static_cast<size_t>(P.ri)] = '3';
      }
    }
    if (P.kind == 0 && P.ri >= 0 && P.role(P.ri) != '3' && P.role(P.ri) != '4') P.roles[static_cast<size_t>(P.ri)] = '1';
    const char rr = P.ri >= 0 ? P.role(P.ri) : ' ';
    const int32_t type = plot_type_of(P, rr);
    P.plot_type = type;
    P.response_sliced = type != 6 && rr == '3' && P.kind >= 2;
    P.show_obs = r->show_obs;
    if (rr == '2' || rr == '4') {
      if (P.show_obs && (c->effect_plot_bits & 1)) host_issue_message(372, 1056);
      P.response_sliced = false;
      P.show_obs = 0;
    }
    // POLYBAR draws the level probabilities of the X cells as bars, without
    // observations; with no limits, on the probability scale and the
    // response not a panel variable, the bars stack the individual
    // probabilities of the levels.
    P.stacked = false;
    if (type == 7 && r->poly_bar) {
      P.show_obs = 0;
      P.stacked = !r->individual && !r->cl_bar && !r->cl_band && !P.link && rr != '4';
    }
    // A varying offset: with a CLASS covariate held at a setting there is
    // no curve to draw; otherwise the observations carry the curve (2 more:
    // their data are made even when they are not shown).
    P.offset_follows = false;
    if (f.offset_varies && !r->no_offset) {
      int32_t held_class = 0;
      for (int32_t j = 0; j < P.nc; ++j) held_class += P.role(j) != '0';
      if (held_class != 0 && (held_class != 1 || P.ri < 0 || P.role(P.ri) == '0')) {
        host_issue_message(372, 992);
        continue;
      }
      P.offset_follows = true;
      P.show_obs += 2;
    }
    // A smoothed curve of binary observations needs them even when they
    // are not shown (2 more).
    else if (P.show_obs <= 1 && r->smooth && type == 1 && P.kind == 0) P.show_obs += 2;
    draw_held_settings(P, values, xg, rr);
    if (rr == '3' || rr == '4') P.roles[static_cast<size_t>(P.ri)] = '5';
  }
  if (r->outcome_bits & 4) host_issue_message(372, (r->outcome_bits & 9) ? 1150 : 1147);
  else if (r->outcome_bits & 9) host_issue_message(372, 1148);
  else if (r->outcome_bits & 2) host_issue_message(372, 1149);
  close_graph_output(P.g);
  destroy_graph_object(P.g);
  return 0;
}
