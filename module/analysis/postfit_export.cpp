// Hands a BY group's fitted model to the post-fitting bridge: the response
// distribution and link codes, the switches, a description of the model's
// effects (CLASS levels, the coded block of every level combination,
// covariate means), the estimates and their covariance restricted to the
// effects in the model, and the observed response proportions; then lets
// the bridge run the step's post-fitting statements. Everything handed over
// lives in a temporary pool that is destroyed before returning: the bridge
// copies what it keeps.
#include "module/analysis/analysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "module/data/pass_fields.h"
#include "module/data/response_levels.h"
#include "module/fit/driver.h"
#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/model/design_object.h"
#include "module/model/design_row.h"
#include "module/report/report.h"
#include "module/report/support.h"
#include "platform/postfit_bridge.h"

namespace {

template <class Fn>
Fn slot(PostfitBridge* b, int32_t k) {
  return b->methods ? reinterpret_cast<Fn>(b->methods[k]) : nullptr;
}

std::string variable_name(const DesignVariable& v) {
  const ModelVariableInfo* d = v.descriptor;
  return d ? std::string(d->name, static_cast<size_t>(d->name_length)) : std::string();
}

// The name a split constructed effect is written with in the MODEL
// statement: the constructed effect's own name, crossed with the CLASS and
// continuous variables of the term (pa*smoke runs over age*smoke and
// age^2*smoke), nested variables in parentheses.
std::string split_effect_name(const DesignSpec* spec, const DesignFunction& f) {
  std::string name;
  auto add = [&name](const std::string& part) {
    if (part.empty()) return;
    if (!name.empty()) name += '*';
    name += part;
  };
  for (int32_t k = 0; k < f.effect_count; ++k) {
    const DesignEffect& d = spec->effects[f.effects[k]];
    if (d.group_name && d.group_name_length > 0) add(std::string(d.group_name, static_cast<size_t>(d.group_name_length)));
    else if (d.name && d.name_length > 0) add(std::string(d.name, static_cast<size_t>(d.name_length)));
  }
  auto class_name = [spec](int32_t v) {
    return v >= 0 && v < spec->class_count ? variable_name(spec->classes[v]) : std::string();
  };
  for (int32_t k = 0; k < f.crossed_count; ++k) add(class_name(f.crossed[k]));
  for (int32_t k = 0; k < f.continuous_count; ++k)
    if (f.continuous[k] >= 0 && f.continuous[k] < spec->other_count) add(variable_name(spec->others[f.continuous[k]]));
  if (f.nesting_count > 0) {
    name += '(';
    for (int32_t k = 0; k < f.nesting_count; ++k) {
      if (k > 0) name += ' ';
      name += class_name(f.nesting[k]);
    }
    name += ')';
  }
  return name;
}

// What the bridge's reading of constructed-effect values needs: the
// context and the working design function of each effect handed over.
struct ColumnsContext {
  ProcedureContext* c = nullptr;
  std::vector<int32_t> functions;
};

// Everything the description points into; it lives until the hand-off ends.
struct Exported {
  std::vector<PostfitClassVariable> classes;
  std::vector<PostfitContinuousVariable> continuous;
  std::vector<PostfitEffect> effects;
  std::vector<double> dependencies, allowances;
  ColumnsContext columns;
  PostfitModel model{};
};

// A function made of one spline or polynomial of one continuous variable:
// one value given for it is that variable's value.
bool single_variable_function(const DesignSpec* spec, const DesignFunction& f) {
  if (f.effect_count != 1 || f.class_count != 0 || f.continuous_count != 0) return false;
  const DesignEffect& e = spec->effects[f.effects[0]];
  if (e.class_count != 0 || e.continuous_count < 1) return false;
  if (e.kind == kEffectSpline) return e.continuous_count == 1;
  return e.kind == kEffectPolynomial && e.polynomial && e.polynomial->variable_count == 1;
}

// The columns of effect `effect` (as handed over) with its variable at
// `value`; -1 when the effect is not a spline or polynomial of one variable.
// The first term of a split polynomial writes the columns of every term
// from its own: its own are the first.
int32_t effect_columns_at(void* context, int32_t effect, double value, double* columns) {
  auto* x = static_cast<ColumnsContext*>(context);
  if (x == nullptr || effect < 0 || effect >= static_cast<int32_t>(x->functions.size())) return -1;
  DesignObject* design = x->c->design;
  DesignSpec* spec = design->spec;
  const int32_t w = x->functions[static_cast<size_t>(effect)];
  const DesignFunction& f = spec->functions[w];
  // The first term of a split polynomial is the variable itself.
  if (!single_variable_function(spec, f) || !std::isfinite(value)) return -1;
  const int32_t variable = spec->effects[f.effects[0]].continuous[0];
  const int32_t others = spec->other_count;
  std::vector<double> saved(design->numeric_values, design->numeric_values + others);
  for (int32_t j = 0; j < others; ++j) design->numeric_values[j] = std::numeric_limits<double>::quiet_NaN();
  design->numeric_values[variable] = value;
  std::vector<double> full(static_cast<size_t>(std::max(spec->total_columns, 1)), 0.0);
  const int32_t total = compute_function_rows(design, w, 0, full.data());
  std::copy(saved.begin(), saved.end(), design->numeric_values);
  if (total < f.column_count) return -1;
  for (int32_t j = 0; j < f.column_count; ++j) columns[j] = full[static_cast<size_t>(f.first_column + j)];
  return f.column_count;
}

// One vector per handed parameter that the fit left unestimated: 1 at it
// and minus the coefficients that express it through the swept parameters,
// over the handed parameters, and beside it (in `allowances`) how far the
// data leave each coefficient unfixed. Both are the dependence the module's
// own statements judge by (parameter_dependence: the listing's dependence
// rows, with the rounding cut), so the bridge judges a combination by the
// same rule.
std::vector<double> design_dependencies(const ProcedureContext* c, const std::vector<int32_t>& handed,
                                        std::vector<double>* allowances) {
  const double* swept = c->fit == nullptr ? nullptr
                        : c->conditional ? c->fit->conditional_dependencies
                                         : c->fit->saved_matrix;
  const char* status = c->parameter_status;
  std::vector<double> out;
  allowances->clear();
  if (swept == nullptr || status == nullptr) return out;
  const int32_t n = static_cast<int32_t>(handed.size());
  const int32_t first = c->noint ? c->intercept_count : 0;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t k = handed[static_cast<size_t>(i)];
    if (k < first || status[k] != '0') continue;
    const report::Dependence d = report::parameter_dependence(c, status, swept, k, first);
    std::vector<double> z(static_cast<size_t>(n), 0.0), a(static_cast<size_t>(n), 0.0);
    z[static_cast<size_t>(i)] = 1;
    for (int32_t j = 0; j < n; ++j) {
      const auto l = static_cast<size_t>(handed[static_cast<size_t>(j)]);
      if (static_cast<int32_t>(l) == k) continue;
      z[static_cast<size_t>(j)] = -d.coefficients[l];
      a[static_cast<size_t>(j)] = d.allowances[l];
    }
    out.insert(out.end(), z.begin(), z.end());
    allowances->insert(allowances->end(), a.begin(), a.end());
  }
  return out;
}

// The coded CLASS block of every combination of the function's CLASS levels.
std::vector<double> coded_cells(ProcedureContext* c, int32_t fi, int32_t* cell_count) {
  DesignObject* design = c->design;
  DesignSpec* spec = design->spec;
  const DesignFunction& f = spec->functions[fi];
  *cell_count = 0;
  if (f.effect_count > 0 || f.column_count <= 0) return {};
  std::vector<int32_t> vars(static_cast<size_t>(f.class_count));
  int64_t cells = 1;
  for (int32_t k = 0; k < f.class_count; ++k) {
    vars[static_cast<size_t>(k)] = f.all_classes ? f.all_classes[k] : f.crossed[k];
    cells *= spec->classes[vars[static_cast<size_t>(k)]].level_count;
  }
  if (cells <= 0 || cells * f.column_count > (int64_t{1} << 24)) return {};
  std::vector<int32_t> saved(design->level_indexes, design->level_indexes + spec->class_count);
  const FunctionRowEntry saved_state = spec->row_states[fi];
  std::vector<double> out(static_cast<size_t>(cells * f.column_count), 0.0);
  const bool full_rank = (spec->flags & kSpecFullRank) != 0;
  for (int64_t cell = 0; cell < cells; ++cell) {
    int64_t rest = cell;
    for (int32_t k = f.class_count - 1; k >= 0; --k) {
      const int32_t n = spec->classes[vars[static_cast<size_t>(k)]].level_count;
      design->level_indexes[vars[static_cast<size_t>(k)]] = static_cast<int32_t>(rest % n);
      rest /= n;
    }
    double* row = out.data() + cell * f.column_count;
    spec->row_states[fi].factor = 1.0;
    bool present = true;
    if (!full_rank) {
      const int32_t at = find_cell_index(&f, design->level_indexes);
      present = at >= 0 && at < f.observed_cell_count && at < f.column_count;
      spec->row_states[fi].cell = at;
    }
    if (!present || compute_class_block(design, fi, row) == 0)
      for (int32_t j = 0; j < f.column_count; ++j) row[j] = std::numeric_limits<double>::quiet_NaN();
  }
  spec->row_states[fi] = saved_state;
  if (!saved.empty()) std::memcpy(design->level_indexes, saved.data(), sizeof(int32_t) * saved.size());
  *cell_count = static_cast<int32_t>(cells);
  return out;
}

}  // namespace

int32_t export_model_to_bridge(ProcedureContext* c) {
  PostfitBridge* b = c->postfit;
  if (b == nullptr || b->methods == nullptr) return 0;
  const DesignSpec* spec = report::working_spec(c);
  const int32_t ic = c->intercept_count;

  // Switches, codes and ALPHA=.
  postfit_switch(b, kPostfitAlways297) = 1;
  postfit_switch(b, kPostfitPlotsNone) = c->plots_none ? 1 : 0;
  postfit_switch(b, kPostfitGraphicsOff) = c->graphics_enabled ? 0 : 1;
  postfit_switch(b, kPostfitNoprint) = c->noprint ? 1 : 0;
  postfit_switch(b, kPostfitNoint) = c->noint ? 1 : 0;
  postfit_switch(b, kPostfitSecondMatrix) = 0;
  const int32_t binary_link[] = {2, 3, 5}, ordinal_link[] = {11, 10, 12};
  const int32_t lk = c->link_code >= 0 && c->link_code <= 2 ? c->link_code : 0;
  if (ic > 1 && c->nominal_response) {
    b->distribution = 11;
    b->link = 14;
  } else if (c->events_trials || ic == 1) {
    b->distribution = c->events_trials ? 3 : 4;
    b->link = binary_link[lk];
  } else {
    b->distribution = 11;
    b->link = ordinal_link[lk];
  }
  b->alpha = c->alpha > 0 ? c->alpha : 0.05;
  postfit_switch(b, kPostfitGraphics307) = postfit_switch(b, kPostfitGraphics308) = c->graphics_enabled ? 1 : 0;
  postfit_switch(b, kPostfitAlways301) = postfit_switch(b, kPostfitAlways313) = 1;
  b->result = 0;
  b->effect_plot = draw_postfit_effect_plot;
  b->effect_plot_context = c;
  // A conditional model has no intercept: the bridge is told so.
  b->flags = c->conditional ? (b->flags | 0x80 | 0x20 | 0x100) : (b->flags & ~(0x80 | 0x20 | 0x100));

  // A singular parameter's covariance row and column are zero.
  const int32_t p = c->parameter_count;
  if (c->parameter_status)
    for (int32_t i = 0; i < p; ++i) {
      if (c->parameter_status[i] != '0') continue;
      for (int32_t j = 0; j < p; ++j) {
        const int32_t a = std::max(i, j), d = std::min(i, j);
        c->covariance[static_cast<int64_t>(a) * (a + 1) / 2 + d] = 0.0;
      }
    }

  // The parameters handed over: intercepts, then each block in the model.
  // A model without intercepts (NOINT with a binary or generalized-logit
  // response) hands over none; a cumulative response keeps its intercepts,
  // the first held at 0.
  Exported x;
  std::vector<int32_t> handed;
  const int32_t intercepts = c->noint && (ic <= 1 || c->nominal_response) ? 0 : ic;
  for (int32_t i = 0; i < intercepts && i < p; ++i) handed.push_back(i);
  const int32_t blocks = report::block_count(c);
  const int32_t functions = c->unequal_slopes && ic > 1 ? ic : 1;
  // Texts are collected first and pointed to once every list is complete.
  std::vector<std::string> names, labels;
  for (int32_t i = 0; i < intercepts && i < p; ++i) {
    names.emplace_back(report::parameter_name(c, i));
    labels.emplace_back(report::parameter_label(c, i));
  }
  struct BlockInfo {
    int32_t function, first, count, cells;
    std::vector<int32_t> classes, continuous;
    std::vector<double> coded, multipliers;
    std::string split_name;
    int32_t split_count = 1;
  };
  std::vector<BlockInfo> kept;
  for (int32_t e = 0; e < blocks; ++e) {
    if (!report::block_in_model(c, e)) continue;
    const DesignFunction& f = report::block(c, e);
    const int32_t first = report::block_first_parameter(c, e), count = report::block_parameter_count(c, e);
    BlockInfo bi;
    bi.function = e;
    bi.first = static_cast<int32_t>(handed.size());
    bi.count = f.column_count;
    bi.cells = 0;
    for (int32_t j = 0; j < count && first + j < p; ++j) {
      handed.push_back(first + j);
      names.emplace_back(report::parameter_name(c, first + j));
      labels.emplace_back(report::parameter_label(c, first + j));
    }
    for (int32_t k = 0; k < f.class_count; ++k) bi.classes.push_back(f.all_classes ? f.all_classes[k] : f.crossed[k]);
    for (int32_t k = 0; k < f.continuous_count; ++k) bi.continuous.push_back(f.continuous[k]);
    bi.coded = coded_cells(c, e, &bi.cells);
    // A split constructed effect: its name (as CONTRAST reads it) and the
    // effects of its run that are in the model.
    if (const int32_t run = f.effect_count > 0 && !f.copy ? function_run_length(spec, e) : 1; run > 1) {
      int32_t kept_run = 0;
      for (int32_t k = e; k < e + run; ++k) kept_run += report::block_in_model(c, k) ? 1 : 0;
      bi.split_name = split_effect_name(spec, f);
      bi.split_count = kept_run;
    }
    // A shared slope given by values: each column's multiplier per response
    // function.
    if (functions > 1 && count == f.column_count)
      for (int32_t j = 0; j < f.column_count; ++j)
        if (const double* mult = slope_multipliers(c, f.first_column + j)) {
          if (bi.multipliers.empty()) bi.multipliers.assign(static_cast<size_t>(f.column_count) * functions, 1.0);
          std::copy(mult, mult + functions, bi.multipliers.begin() + static_cast<ptrdiff_t>(j) * functions);
        }
    kept.push_back(std::move(bi));
  }
  const int32_t n = static_cast<int32_t>(handed.size());
  if (functions > 1 && n != p - (ic - intercepts)) return 0;  // the generalized-logit layout is handed whole only

  // Texts: build every string first, then take pointers (no reallocation after).
  std::vector<std::string> class_names, level_texts, cont_names, effect_names, response_levels;
  for (int32_t v = 0; v < spec->class_count; ++v) {
    class_names.push_back(variable_name(spec->classes[v]));
    for (int32_t l = 0; l < spec->classes[v].level_count; ++l) level_texts.emplace_back(report::level_text(c, v, l));
  }
  for (int32_t v = 0; v < spec->other_count; ++v) cont_names.push_back(variable_name(spec->others[v]));
  for (const BlockInfo& bi : kept) effect_names.emplace_back(report::block_name(c, bi.function));
  // One text per response function: the function's own level, the
  // reference level left out, as the parameter table labels them.
  if (const DesignVariable* rv = c->response_variable; rv && rv->level_texts && !c->events_trials)
    for (int32_t l = 0; l + 1 < rv->level_count; ++l) response_levels.emplace_back(response_level_text(c, l));
  const std::string response_name = c->response_variable ? variable_name(*c->response_variable) : std::string();

  auto pointers = [](const std::vector<std::string>& v, size_t from, size_t count) {
    std::vector<const char*> out;
    for (size_t i = from; i < from + count; ++i) out.push_back(v[i].c_str());
    return out;
  };
  std::vector<const char*> name_ptrs = pointers(names, 0, names.size()), label_ptrs = pointers(labels, 0, labels.size());
  std::vector<const char*> response_ptrs = pointers(response_levels, 0, response_levels.size());
  std::vector<std::vector<const char*>> level_ptrs;
  size_t at = 0;
  for (int32_t v = 0; v < spec->class_count; ++v) {
    level_ptrs.push_back(pointers(level_texts, at, static_cast<size_t>(spec->classes[v].level_count)));
    at += static_cast<size_t>(spec->classes[v].level_count);
  }
  for (int32_t v = 0; v < spec->class_count; ++v)
    x.classes.push_back({class_names[static_cast<size_t>(v)].c_str(), spec->classes[v].level_count,
                         level_ptrs[static_cast<size_t>(v)].data()});
  // The covariate means are the data pass's frequency x weight weighted
  // means; the frequency-weighted means and, under less-than-full-rank
  // coding, the value of every block handed over go along as items.
  const double* means = c->pass ? c->pass->postfit_weighted_means : nullptr;
  const double* frequency_means = c->pass ? c->pass->postfit_frequency_means : nullptr;
  std::vector<double> block_values;
  if (c->coding == 1 && c->pass && c->pass->postfit_function_values)
    for (const BlockInfo& bi : kept) block_values.push_back(c->pass->postfit_function_values[bi.function]);
  for (int32_t v = 0; v < spec->other_count; ++v)
    x.continuous.push_back({cont_names[static_cast<size_t>(v)].c_str(), means ? means[v] : std::nan("")});
  for (size_t k = 0; k < kept.size(); ++k) {
    const BlockInfo& bi = kept[k];
    x.effects.push_back({effect_names[k].c_str(), bi.first, bi.count, static_cast<int32_t>(bi.classes.size()),
                         bi.classes.data(), static_cast<int32_t>(bi.continuous.size()), bi.continuous.data(),
                         bi.cells, bi.coded.empty() ? nullptr : bi.coded.data(),
                         bi.multipliers.empty() ? nullptr : bi.multipliers.data(),
                         bi.split_name.empty() ? nullptr : bi.split_name.c_str(), bi.split_count});
  }
  PostfitModel& m = x.model;
  m.parameter_count = n;
  m.intercept_count = intercepts;
  m.response_functions = functions;
  m.glm_coding = (spec->flags & kSpecFullRank) == 0 ? 1 : 0;
  m.parameter_names = name_ptrs.data();
  m.parameter_labels = label_ptrs.data();
  m.response_name = response_name.c_str();
  m.response_level_count = static_cast<int32_t>(response_ptrs.size());
  m.response_levels = response_ptrs.data();
  m.class_count = static_cast<int32_t>(x.classes.size());
  m.classes = x.classes.data();
  m.continuous_count = static_cast<int32_t>(x.continuous.size());
  m.continuous = x.continuous.data();
  m.effect_count = static_cast<int32_t>(x.effects.size());
  m.effects = x.effects.data();
  m.stratified = c->conditional ? 1 : 0;
  x.dependencies = design_dependencies(c, handed, &x.allowances);
  m.dependency_count = n > 0 ? static_cast<int32_t>(x.dependencies.size() / static_cast<size_t>(n)) : 0;
  m.dependencies = x.dependencies.empty() ? nullptr : x.dependencies.data();
  m.dependency_allowances = x.allowances.empty() ? nullptr : x.allowances.data();
  x.columns.c = c;
  for (const BlockInfo& bi : kept) x.columns.functions.push_back(bi.function);
  m.effect_columns_at = effect_columns_at;
  m.effect_columns_context = &x.columns;

  // Estimates and covariance restricted to the parameters handed over.
  std::vector<double> estimates(static_cast<size_t>(n)), covariance(static_cast<size_t>(n) * (n + 1) / 2);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t a = handed[static_cast<size_t>(i)];
    estimates[static_cast<size_t>(i)] = c->estimates[a];
    for (int32_t j = 0; j <= i; ++j) {
      const int32_t d = handed[static_cast<size_t>(j)];
      const int32_t hi = std::max(a, d), lo = std::min(a, d);
      covariance[static_cast<size_t>(i) * (i + 1) / 2 + j] = c->covariance[static_cast<int64_t>(hi) * (hi + 1) / 2 + lo];
    }
  }

  // A conditional fit kept a second copy of its covariance for the bridge:
  // it goes over as the second model matrix, restricted the same way.
  const double* kept_covariance = c->conditional ? c->fit->conditional_postfit_covariance : nullptr;
  std::vector<double> second;
  if (kept_covariance) {
    second.resize(covariance.size());
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j <= i; ++j) {
        const int32_t a = handed[static_cast<size_t>(i)], d = handed[static_cast<size_t>(j)];
        const int32_t hi = std::max(a, d), lo = std::min(a, d);
        second[static_cast<size_t>(i) * (i + 1) / 2 + j] = kept_covariance[static_cast<int64_t>(hi) * (hi + 1) / 2 + lo];
      }
  }

  // Observed response proportions.
  std::vector<double> proportions;
  if (const double* counts = c->fit->level_frequency_totals) {
    double total = 0;
    const int32_t levels = c->events_trials ? 2 : ic + 1;
    for (int32_t k = 0; k < levels; ++k) total += counts[k];
    if (total > 0)
      for (int32_t k = 0; k < levels; ++k) proportions.push_back(counts[k] / total);
  }
  uint8_t options[80] = {};
  const int32_t words[] = {0, 25};
  std::memcpy(options, words, sizeof words);
  const int32_t count = static_cast<int32_t>(proportions.size()), eight = 8;
  std::memcpy(options + 24, &count, 4);
  std::memcpy(options + 28, &eight, 4);
  const double* props = proportions.empty() ? nullptr : proportions.data();
  std::memcpy(options + 48, &props, sizeof props);

  if (auto start = slot<PostfitStartFn>(b, kPostfitStart)) start(b);
  if (auto item = slot<PostfitItemFn>(b, kPostfitItem)) {
    item(b, kPostfitItemModel, &m, 0);
    if (!block_values.empty()) item(b, kPostfitItemBlockValues, block_values.data(), 0);
    if (means) item(b, kPostfitItemMeans, means, 0);
    if (frequency_means) item(b, kPostfitItemFrequencyMeans, frequency_means, 0);
    item(b, kPostfitItemEstimates, estimates.data(), 0);
    item(b, kPostfitItemCovariance, covariance.data(), 0);
    if (kept_covariance) {
      postfit_switch(b, kPostfitSecondMatrix) = 1;
      item(b, kPostfitItemSecondMatrix, second.data(), 0);
    }
  }
  if (auto opts = slot<PostfitOptionsFn>(b, kPostfitOptions)) opts(b, options);
  postfit_switch(b, kPostfitOptionsGiven) = 1;
  postfit_switch(b, kPostfitStepwise) = c->selection >= 1 && c->selection <= 3 ? 1 : 0;
  if (b->model && b->model->store_active)
    if (auto store = slot<PostfitStoreFn>(b, kPostfitStore)) store(b);
  if (auto run = slot<PostfitRunFn>(b, kPostfitRun)) run(b, 0);
  return b->result > 0 ? b->result : 0;
}
