// Confidence limits of the MODEL options CLPARM= and CLODDS= for the fit
// just reported: Wald and profile-likelihood limits of every estimated
// parameter, and of the odds ratios of the eligible main effects (per unit
// of the UNITS statement for continuous effects), or, for UNITS alone, the
// odds-ratio estimates per unit. One odds-ratio row is turned from the log
// scale into the odds ratio and its limits by compute_odds_ratio_limits.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module/frame/oddsratio_requests.h"
#include "module/frame/message_word.h"
#include "module/model/data_access.h"
#include "module/model/design_records.h"
#include "module/numeric/expow.h"
#include "module/numeric/normal.h"
#include "module/oddsratios/oddsratios.h"
#include "module/conditional/optimizer.h"
#include "module/oddsratios/profile.h"
#include "module/oddsratios/units.h"
#include "module/report/report.h"
#include "module/report/support.h"
#include "module/report/report_fields.h"
#include "module/data/pass_fields.h"

using namespace report;

namespace {

constexpr double kOddsBound = 354.891356446692;        // 512 ln 2
constexpr double kDisplayCap = 1.3407807929942596e154;  // exp(kOddsBound)
constexpr double kDisplayFloor = 1.491668147e-154;

bool is_nan(double x) { return std::isnan(x); }


// The response level of response function j; blank for a row that serves
// every response function (an effect with common slopes in a partial model).
void put_response_text(ProcedureContext* c, int32_t j, int32_t functions) {
  if (!c->unequal_slopes) return;
  ReportFields& r = *c->report;
  std::memset(r.response_text, ' ', sizeof r.response_text);
  if (functions <= 1) return;
  std::string_view level = response_level_text(c, j);
  std::memcpy(r.response_text, level.data(), whole_characters(level, sizeof r.response_text));
}

// Parameters the profile search leaves to the CLASS odds ratios (mode 1):
// those of effects with a CLASS variable or several continuous variables.
bool left_to_class_odds(const ProcedureContext* c, int32_t parameter) {
  for (int32_t e = 0; e < block_count(c); ++e) {
    const int32_t first = block_first_parameter(c, e), count = block_parameter_count(c, e);
    if (parameter >= first && parameter < first + count) {
      const DesignFunction& fn = block(c, e);
      return fn.class_count > 0 || fn.continuous_count > 1;
    }
  }
  return false;
}

struct ProfileLimits {
  std::vector<double> lower, upper;
  std::vector<ProfileOutcome> lower_outcome, upper_outcome;  // why a limit is missing
  std::vector<double> pvalue;  // ORPVALUE: likelihood-ratio p-value of each contrast
};

// Modes 0 and 1: the profile-likelihood limits of the parameters.
void profile_parameter_limits(ProcedureContext* c, const ClOptions* cl, int32_t mode, ProfileLimits* out) {
  const int32_t p = c->parameter_count;
  out->lower.assign(static_cast<size_t>(p), missing());
  out->upper.assign(static_cast<size_t>(p), missing());
  out->pvalue.assign(static_cast<size_t>(p), missing());
  out->lower_outcome.assign(static_cast<size_t>(p), ProfileOutcome::kFound);
  out->upper_outcome.assign(static_cast<size_t>(p), ProfileOutcome::kFound);
  ProfileSearch search;
  prepare_profile_search(c, &search);
  search.iteration_limit = c->maxiter;
  search.convergence = cl->plconv;
  search.alpha = cl->alpha;
  std::vector<double> contrast(static_cast<size_t>(p), 0.0);
  for (int32_t j : search.free) {
    if (mode == 1 && left_to_class_odds(c, j)) continue;
    contrast[static_cast<size_t>(j)] = 1;
    search_profile_limits(c, &search, contrast.data());
    if (c->orpvalue) out->pvalue[static_cast<size_t>(j)] = profile_likelihood_ratio_pvalue(c, search.target, contrast.data());
    contrast[static_cast<size_t>(j)] = 0;
    out->lower[static_cast<size_t>(j)] = search.lower;
    out->upper[static_cast<size_t>(j)] = search.upper;
    out->lower_outcome[static_cast<size_t>(j)] = search.lower_outcome;
    out->upper_outcome[static_cast<size_t>(j)] = search.upper_outcome;
  }
  // A limit searched before a later search of the fit met a point of the
  // region beyond it is searched again from that point.
  for (int32_t j : search.free) {
    if (mode == 1 && left_to_class_odds(c, j)) continue;
    const size_t k = static_cast<size_t>(j);
    contrast[k] = 1;
    extend_profile_limits(c, &search, contrast.data(), &out->lower[k], &out->lower_outcome[k], &out->upper[k],
                          &out->upper_outcome[k]);
    contrast[k] = 0;
  }
}

// Mode 2: the profile search of the level odds ratios of CLASS main effects.
void prepare_class_odds_search(ProcedureContext* c, const ClOptions* cl, ProfileSearch* search) {
  prepare_profile_search(c, search);
  search->iteration_limit = c->maxiter;
  search->convergence = cl->plconv;
  search->alpha = cl->alpha;
}

// Profile-likelihood limits (record[1], record[2]) and, with ORPVALUE, the
// likelihood-ratio p-value of the odds ratio of column col of CLASS effect
// e against its reference level in response function j. A shared slope
// given by values enters through its multiplier for j.
void profile_class_odds_row(ProcedureContext* c, ProfileSearch* search, int32_t e, int32_t col, int32_t j,
                            double* record, double* pvalue, ProfileOutcome* lower_outcome, ProfileOutcome* upper_outcome) {
  const int32_t p = c->parameter_count;
  const DesignFunction& fn = block(c, e);
  const int32_t first = block_first_parameter(c, e), columns = fn.column_count;
  const int32_t functions = block_functions(c, e), own = functions > 1 ? j : 0;
  const DesignVariable& v = working_spec(c)->classes[fn.crossed_count > 0 ? fn.crossed[0] : fn.nesting[0]];
  auto free_parameter = [&](int32_t k) { return k < p && c->parameter_status[k] == '1' && membership(c, k) < '2'; };
  auto parameter = [&](int32_t o) { return first + o * functions + own; };
  auto scale = [&](int32_t o) { return odds_ratio_multiplier(c, e, o, j); };
  record[1] = record[2] = missing();
  const int32_t k = parameter(col);
  if (!free_parameter(k)) return;
  bool all_free = true;
  for (int32_t o = 0; o < columns; ++o) all_free = all_free && free_parameter(parameter(o));
  std::vector<double> contrast(static_cast<size_t>(p), 0.0);
  contrast[static_cast<size_t>(k)] = scale(col);
  if (c->coding == 1) {
    const int32_t last = parameter(columns - 1);
    if (c->noint && free_parameter(last)) contrast[static_cast<size_t>(last)] -= scale(columns - 1);
  } else if (v.param == kParamEffect && all_free) {
    for (int32_t o = 0; o < columns; ++o) contrast[static_cast<size_t>(parameter(o))] += scale(o);
  }
  search_profile_limits(c, search, contrast.data());
  record[1] = search->lower;
  record[2] = search->upper;
  *lower_outcome = search->lower_outcome;
  *upper_outcome = search->upper_outcome;
  if (c->orpvalue) *pvalue = profile_likelihood_ratio_pvalue(c, search->target, contrast.data());
}

// The odds-ratio plot's texts of one row: its label (the effect, its
// response level and comparison; "glu units=10" for a unit other than 1)
// and the label's two lines of TYPE=VERTICALBLOCK (the effect, then the
// comparison or the unit).
struct PlotRowTexts {
  std::string label, first, second;
  bool unit = false;  // a unit other than 1 gave the second line
};

PlotRowTexts plot_row_texts(const std::string& name, const std::string& comparison, double u) {
  PlotRowTexts t{comparison.empty() ? name : name + " " + comparison, name, comparison};
  if (std::fabs(u - 1) > 1e-8) {
    char text[512] = {};
    host_get_message_text(text, sizeof text - 1, 372, 899, static_cast<int32_t>(t.label.size()), t.label.c_str(), u);
    t.label = text;
    char unit[64];
    std::snprintf(unit, sizeof unit, "%-6g", u);
    t.second = unit;
    t.unit = true;
  }
  return t;
}

// The effect's name in the plot's label, with the response level of a
// function of its own ("age(black)").
std::string plot_effect_name(const ProcedureContext* c, int32_t e, int32_t j, int32_t functions) {
  std::string name(block_name(c, e));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  if (functions > 1) {
    std::string level(response_level_text(c, j));
    while (!level.empty() && level.back() == ' ') level.pop_back();
    name += "(" + level + ")";
  }
  return name;
}

// The texts of the row about to be added into the table's plot columns.
void set_plot_columns(ProcedureContext* c, const PlotRowTexts& t, const std::string& statistics) {
  ReportFields& r = *c->report;
  // Trailing blanks (of a unit in "%-6g" form) are dropped, as the plot's
  // fixed-width texts drop them.
  auto text = [](const std::string& s) {
    const size_t n = s.find_last_not_of(' ') + 1;
    return n == 0 ? nullptr : host_make_string(s.data(), static_cast<int64_t>(n));
  };
  r.plot_effect_label = text(t.label);
  r.plot_statistics = text(statistics);
  r.plot_effect_lines[0] = text(t.first);
  r.plot_effect_lines[1] = text(t.second);
}

void start_limits_output(ProcedureContext* c, OutputObject* t, const char* path, const char* confidence_name,
                         double alpha, bool with_type) {
  OutputAttribute dyn[4];
  item_host_string(&dyn[0], ATTR_DYNAMIC_NAME, host_make_string(confidence_name, -1));
  item_double(&dyn[1], ATTR_DYNAMIC_VALUE, 100.0 * (1 - alpha));
  item_host_string(&dyn[2], ATTR_DYNAMIC_NAME, host_make_string("cltype", -1));
  item_host_string(&dyn[3], ATTR_DYNAMIC_VALUE, host_make_string(path, -1));
  start_output(c, t, path, with_type ? 4 : 2, dyn);
}

void print_parameter_table(ProcedureContext* c, const ClOptions* cl, bool profile, const ProfileLimits& limits) {
  OutputObject* t = define_clparm_table(c, profile ? 1 : 0, cl->alpha, chisq_row(c));
  EstimateTables& tables = c->report->estimate_tables;
  double* row = chisq_row(c);
  const double z = compute_normal_quantile(1 - cl->alpha / 2);
  const double* se = c->report->std_errors;
  set_class_value_labels(&tables, t);
  start_limits_output(c, t, profile ? "Vrel.Pelkanor.ClparmPL" : "Vrel.Pelkanor.ClparmWald", "confid1", cl->alpha, true);
  MissingProfileLimits missing_limits(MissingProfileLimits::kParameters);
  auto put_row = [&](int32_t k) {
    row[0] = c->estimates[k];
    if (!(se[k] > 0)) {
      row[5] = row[6] = missing();
    } else if (profile) {
      row[5] = limits.lower[static_cast<size_t>(k)];
      row[6] = limits.upper[static_cast<size_t>(k)];
      missing_limits.add(limits.lower_outcome[static_cast<size_t>(k)], "MAXITER=", c->maxiter);
      missing_limits.add(limits.upper_outcome[static_cast<size_t>(k)], "MAXITER=", c->maxiter);
    } else {
      row[5] = c->estimates[k] - z * se[k];
      row[6] = c->estimates[k] + z * se[k];
    }
    add_row(t);
  };
  const int32_t g = c->intercept_count;
  for (int32_t i = 0; i < g; ++i) {
    if (c->parameter_status[i] != '1' || membership(c, i) >= '2') continue;
    std::memset(tables.row_text, ' ', static_cast<size_t>(tables.text_width));
    const std::string_view name = parameter_name(c, i).empty() || g > 1 ? std::string_view("Intercept") : parameter_name(c, i);
    std::memcpy(tables.row_text, name.data(), whole_characters(name, tables.variable_width));
    // The intercept's response level: in the response column when the
    // model has several sets of slopes, else in the first class value.
    if (g > 1 && tables.class_value_count > 0 && !c->unequal_slopes) {
      const std::string_view level = response_level_text(c, i);
      std::memcpy(tables.row_text + tables.variable_width, level.data(),
                  std::min<size_t>(level.size(), tables.class_value_widths[0]));
    }
    put_response_text(c, i, c->intercept_count);
    put_row(i);
  }
  for (int32_t e = 0; e < block_count(c); ++e) {
    if (!block_in_model(c, e)) continue;
    const int32_t first = block_first_parameter(c, e);
    const int32_t functions = block_functions(c, e);
    for (int32_t col = 0; col < block(c, e).column_count; ++col) {
      for (int32_t j = 0; j < functions; ++j) {
        const int32_t k = first + col * functions + j;
        if (k >= c->parameter_count || c->parameter_status[k] != '1' || membership(c, k) >= '2') continue;
        put_parameter_row_text(c, &tables, e, col);
        put_response_text(c, j, functions);
        put_row(k);
      }
    }
  }
  finish_output(c, t);
  release_output_object(t);
  missing_limits.report();
}

void print_odds_table(ProcedureContext* c, const ClOptions* cl, bool profile, ProfileLimits& limits) {
  OutputObject* t = define_clodds_table(c, profile ? 1 : 0, 0, cl->alpha, chisq_row(c));
  EstimateTables& tables = c->report->estimate_tables;
  double* row = chisq_row(c);
  const double z = compute_normal_quantile(1 - cl->alpha / 2);
  const int32_t log_axis = c->orplot_logbase != 0 ? 1 : 0;
  set_effect_width_dynamic(t, tables.effect_width);
  start_limits_output(c, t, profile ? "Vrel.Pelkanor.CloddsPL" : "Vrel.Pelkanor.CloddsWald", "confid2", cl->alpha, false);
  OddsRatioPlotCollector plot_rows;
  MissingProfileLimits missing_limits(MissingProfileLimits::kOddsRatios);
  bool any_not_estimable = false;
  for (int32_t e = 0; e < block_count(c); ++e) {
    if (!block_in_model(c, e) || classify_effect_for_odds_ratio(c, e) != 0) continue;
    const DesignFunction& fn = block(c, e);
    const bool is_class = fn.class_count == 1;
    ProfileSearch search;
    if (profile && is_class) prepare_class_odds_search(c, cl, &search);
    const int32_t first = block_first_parameter(c, e);
    const int32_t functions = block_functions(c, e), rows = odds_ratio_functions(c, e);
    for (int32_t at = 0; at < fn.column_count * rows; ++at) {
      // One row per column, and per response function when the column's
      // odds ratio differs by response function.
      const int32_t col = at / rows, j = at % rows;
      double log_or = 0, se = 0;
      bool estimable = true;
      if (!parameter_log_odds_ratio(c, e, col, c->estimates, c->covariance, &log_or, &se, j, &estimable) || !(se > 0))
        continue;
      const int32_t k = first + col * functions + (functions > 1 ? j : 0);
      // A shared slope given by values: its limits scale with the multiplier.
      const double m = odds_ratio_multiplier(c, e, col, j);
      put_odds_ratio_effect_text(c, &tables, e, col);
      put_response_text(c, j, rows);
      double record[3] = {log_or, log_or - z * se, log_or + z * se};
      double pvalue = missing();
      ProfileOutcome lower_outcome = ProfileOutcome::kFound, upper_outcome = ProfileOutcome::kFound;
      if (!estimable) {
        // A comparison the fit does not determine: .A, as in the Odds Ratio
        // Estimates table, which says so unless it was not printed.
        any_not_estimable = true;
        record[0] = record[1] = record[2] = get_special_missing_a();
        if (tables.odds_ratios_table == nullptr)
          host_log_printf("%3zThe odds ratio %s is not estimable; its estimate and limits are .A.",
                          odds_ratio_row_text(c, e, col, rows > 1 ? j : -1).c_str());
      } else if (profile && is_class) {
        profile_class_odds_row(c, &search, e, col, j, record, &pvalue, &lower_outcome, &upper_outcome);
      } else if (profile) {
        if (static_cast<size_t>(k) < limits.lower_outcome.size()) {
          lower_outcome = limits.lower_outcome[static_cast<size_t>(k)];
          upper_outcome = limits.upper_outcome[static_cast<size_t>(k)];
        }
        // The profile limits of a multiple of one parameter are the
        // multiples of its limits.
        record[1] = m * (m < 0 ? limits.upper : limits.lower)[static_cast<size_t>(k)];
        record[2] = m * (m < 0 ? limits.lower : limits.upper)[static_cast<size_t>(k)];
        if (c->orpvalue && static_cast<size_t>(k) < limits.pvalue.size()) pvalue = limits.pvalue[static_cast<size_t>(k)];
      } else if (c->orpvalue) {
        const DesignVariable* v = is_class ? &working_spec(c)->classes[fn.crossed_count > 0 ? fn.crossed[0] : fn.nesting[0]] : nullptr;
        if (v && c->coding != 1 && v->param == kParamEffect)
          pvalue = log_or == 0 ? 1.0 : 2 * compute_normal_cdf(-std::fabs(log_or) / se);
        else
          pvalue = c->report->wald_pvalue ? c->report->wald_pvalue[k] : missing();
      }
      const std::vector<double> units = is_class ? std::vector<double>{1.0} : units_of(c, fn.continuous[0]);
      // Each row of a unit shows the limits.
      const int32_t shown = static_cast<int32_t>(units.size());
      missing_limits.add(lower_outcome, "MAXITER=", c->maxiter, shown);
      missing_limits.add(upper_outcome, "MAXITER=", c->maxiter, shown);
      // The plot's label: the effect and its comparison with trimmed levels,
      // the response level of a function of its own ("age(black)"), and a
      // unit other than 1 ("glu units=10"); under TYPE=VERTICALBLOCK the
      // effect on the first line, the comparison or the unit on the second.
      const std::string name = plot_effect_name(c, e, j, rows);
      const std::string comparison = odds_ratio_comparison_text(c, e, col);
      for (double u : units) {
        row[0] = u;
        compute_odds_ratio_limits(row, record, log_axis);
        if (!estimable) row[1] = get_special_missing_a();
        row[8] = pvalue;
        row[9] = !estimable ? row[1] : std::isnan(row[1]) ? missing() : row[1] - 1;
        const PlotRowTexts texts = plot_row_texts(name, comparison, u);
        // The statistics text shows the odds ratio and limits themselves (.I
        // as a word), not their display values.
        const std::string statistics = c->orplot_horizontalstat ? format_interval_label(row[1], row[2], row[3]) : "";
        set_plot_columns(c, texts, statistics);
        add_row(t);
        if (texts.unit) plot_rows.units = true;
        else if (!comparison.empty()) plot_rows.comparisons = true;
        collect_odds_ratio_row(&plot_rows, texts.label.data(), static_cast<int32_t>(texts.label.size()), row[7], row[5],
                               row[6]);
        set_odds_ratio_row_lines(&plot_rows, texts.first, texts.second);
        if (c->orplot_horizontalstat) plot_rows.stats.push_back(statistics);
      }
    }
  }
  OutputObject* footnote = not_estimable_footnote(c, any_not_estimable ? 1 : 0);
  finish_output(c, t, footnote);
  if (footnote) release_output_object(footnote);
  release_output_object(t);
  missing_limits.report();
  plot_odds_ratio_rows(c, plot_rows, host_make_message_string(372, profile ? 1045 : 1046, 100.0 * (1 - cl->alpha)));
}

// UNITS without CLPARM=/CLODDS=: the odds-ratio estimates per unit of the
// continuous main effects that have units.
void print_estimates_table(ProcedureContext* c, const ClOptions* cl) {
  auto has_units = [&](int32_t e) {
    const DesignFunction& fn = block(c, e);
    if (fn.class_count != 0 || fn.continuous_count != 1 || classify_effect_for_odds_ratio(c, e) != 0) return false;
    const UnitsRequest* u = c->units;
    if (u == nullptr) return false;
    const int32_t v = fn.continuous[0];
    return (u->entries && u->entries != u->default_entry && v < working_spec(c)->other_count && u->entries[v].count > 0) ||
           (u->default_entry && u->default_entry->count > 0);
  };
  int32_t count = 0;
  for (int32_t e = 0; e < block_count(c); ++e) count += block_in_model(c, e) && has_units(e);
  if (count == 0) return;
  OutputObject* t = define_clodds_table(c, 0, 1, cl->alpha, chisq_row(c));
  EstimateTables& tables = c->report->estimate_tables;
  double* row = chisq_row(c);
  set_effect_width_dynamic(t, std::max(tables.effect_name_width, 1));
  start_output(c, t, "Vrel.Pelkanor.OddsEst");
  for (int32_t e = 0; e < block_count(c); ++e) {
    if (!block_in_model(c, e) || !has_units(e)) continue;
    const int32_t first = block_first_parameter(c, e);
    const int32_t functions = block_functions(c, e), rows = odds_ratio_functions(c, e);
    const std::string_view name = block_name(c, e);
    for (int32_t j = 0; j < rows; ++j) {
      const int32_t k = first + (functions > 1 ? j : 0);
      if (k >= c->parameter_count || c->parameter_status[k] != '1') continue;
      put_effect_name(&tables, name);
      put_response_text(c, j, rows);
      // A shared slope given by values acts through its multiplier.
      const double slope = c->estimates[k] * odds_ratio_multiplier(c, e, 0, j);
      for (double u : units_of(c, block(c, e).continuous[0])) {
        row[0] = u;
        row[1] = is_nan(u) ? missing() : compute_clamped_exp_limit(u * slope, kExpBound);
        // The plot columns, labelled as the limit tables label the row; the
        // estimate has no limits to show.
        row[7] = is_nan(row[1]) ? missing() : std::min(row[1], kDisplayCap);
        set_plot_columns(c, plot_row_texts(plot_effect_name(c, e, j, rows), "", u), "");
        add_row(t);
      }
    }
  }
  finish_output(c, t);
  release_output_object(t);
}

}  // namespace

std::vector<double> units_of(const ProcedureContext* c, int32_t variable) {
  std::vector<double> units;
  const UnitsRequest* u = c->units;
  const UnitsEntry* entry = nullptr;
  if (u && u->entries && variable >= 0 && variable < working_spec(c)->other_count && u->entries[variable].count > 0 &&
      u->entries != u->default_entry)
    entry = &u->entries[variable];
  if (entry == nullptr && u) entry = u->default_entry;
  if (entry == nullptr || entry->count == 0) return {1.0};
  const double* sd = c->pass->variable_std;
  for (int32_t i = 0; i < entry->count; ++i) {
    double value = entry->values[i];
    if (entry->codes[i] == -1) value *= sd ? sd[variable] : missing();
    units.push_back(value);
  }
  return units;
}

void compute_odds_ratio_limits(double* row, const double* log_record, int32_t log_axis) {
  const double u = row[0], b = log_record[0];
  double lower = log_record[1], upper = log_record[2];
  if (u < 0) std::swap(lower, upper);
  if (!is_nan(lower)) lower *= u;
  if (!is_nan(upper)) upper *= u;
  const double log_or = is_nan(b) || is_nan(u) ? missing() : u * b;
  // Odds ratio and its display value.
  if (is_nan(log_or)) {
    row[1] = row[7] = missing();
  } else if (log_or > kOddsBound) {
    row[1] = missing_i();
    row[7] = kDisplayCap;
  } else {
    row[1] = compute_exp_checked(log_or);
    row[7] = log_axis && row[1] < kDisplayFloor ? kDisplayFloor : row[1];
  }
  // Each limit and its display value.
  auto limit = [&](double x, double* value, double* display) {
    if (is_nan(x)) {
      *value = x;
      *display = missing();
    } else if (x <= -kOddsBound && log_axis) {
      *value = compute_exp_checked(x);
      *display = kDisplayFloor;
    } else if (x < kOddsBound) {
      *value = *display = compute_exp_checked(x);
    } else {
      *value = missing_i();
      *display = kDisplayCap;
    }
  };
  limit(lower, &row[2], &row[5]);
  limit(upper, &row[3], &row[6]);
}

void print_confidence_limits(ProcedureContext* c) {
  ClOptions* cl = c->cl_options;
  if (cl == nullptr || c->noprint) return;
  bool any_eligible = false;
  for (int32_t e = 0; e < block_count(c); ++e)
    any_eligible = any_eligible || (block_in_model(c, e) && classify_effect_for_odds_ratio(c, e) == 0);
  const bool clodds = cl->profile_oddsratios || cl->wald_oddsratios;
  const bool clparm = cl->profile_parameters || cl->wald_parameters;

  ProfileLimits limits;
  if (cl->profile_parameters) profile_parameter_limits(c, cl, 0, &limits);
  else if (cl->profile_oddsratios && any_eligible) profile_parameter_limits(c, cl, 1, &limits);

  if (cl->profile_parameters) print_parameter_table(c, cl, true, limits);
  if (cl->wald_parameters) print_parameter_table(c, cl, false, limits);
  if (clodds && any_eligible && c->link_code == 0) {
    if (cl->profile_oddsratios) print_odds_table(c, cl, true, limits);
    if (cl->wald_oddsratios) print_odds_table(c, cl, false, limits);
  }
  if (!clodds && !clparm && cl->units_given && any_eligible && c->link_code == 0) print_estimates_table(c, cl);
}
