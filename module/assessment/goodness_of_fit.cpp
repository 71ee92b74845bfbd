// Deviance and Pearson goodness of fit of the final model of a BY group and
// the overdispersion scale of SCALE=. The observations are grouped into
// covariate profiles (distinct design rows under AGGREGATE; every
// observation otherwise), the weighted count of each response level in a
// profile is compared with the count the model expects, and the scale that
// SCALE= asks for multiplies the covariance of the estimates, so that every
// later table of the group uses the scaled covariance.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "module/assessment/assessment.h"
#include "module/assessment/assessment_fields.h"
#include "module/assessment/group_pool.h"
#include "module/data/input_readers.h"
#include "module/data/pass_support.h"
#include "module/fit/iterations.h"
#include "module/fit/prediction.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/scale_record.h"
#include "module/numeric/chisq.h"
#include "module/numeric/expow.h"
#include "module/numeric/links.h"
#include "module/numeric/packed.h"
#include "module/report/report.h"
#include "module/report/report_fields.h"
#include "module/report/support.h"

namespace {

constexpr double kTinyExpected = 2.812644285236322e-102;
constexpr double kNegligible = 1.110223024625157e-16;

using report::missing;

double prob_of(ProcedureContext* c, int32_t mode, double eta) {
  double neg_log = 0;
  c->link_callback(mode, &eta, nullptr, &neg_log);
  return -neg_log < -708.3964185 ? 0.0 : compute_exp_checked(-neg_log);
}

// Event and non-event probabilities of a binary design row (slopes and
// offset given as the linear part s).
void level_probabilities(ProcedureContext* c, const double* estimates, double s, double* pi) {
  const double first = c->noint ? 0.0 : estimates[0];
  pi[0] = prob_of(c, kLinkLowerTail, first + s);
  pi[1] = prob_of(c, kLinkUpperTail, first + s);
}

// Level probabilities, by response level, of a profile of a response with
// more than two levels, for every model form (shared or several slopes,
// generalized, adjacent-category and continuation-ratio logits).
void profile_level_probabilities(ProcedureContext* c, const double* estimates, const double* design, double* pi) {
  PredictionRequest r = context_prediction_request(c, estimates, c->covariance);
  r.individual_probs = pi;
  r.design_row = design;
  const double zero = 0;
  r.offset = c->offset_given ? design + c->slope_column_count : &zero;
  if (c->model_code >= 4 && c->model_code <= 6) predict_one_observation_multi(&r);
  else predict_one_observation(&r);
}

// Pearson and half-deviance terms of one profile; a sum that became
// missing stays missing.
void accumulate_profile(ProcedureContext* c, const double* pi, const double* counts, double* pearson,
                        double* half_deviance) {
  const int32_t k = c->intercept_count;
  const double a = c->fit->weight_scale;
  double total = 0;
  for (int32_t i = 0; i <= k; ++i) total += counts[i];
  const double n = a * total;
  for (int32_t i = 0; i <= k; ++i) {
    if (std::isnan(*pearson) || std::isnan(*half_deviance)) return;
    double e = n * pi[i];
    const double y = a * counts[i];
    if (e < -kNegligible) {
      *pearson = *half_deviance = missing();
      return;
    }
    e = std::max(0.0, e);
    if (e < 1 && y > e * 1.7976931348623157e308) {
      *pearson = *half_deviance = report::missing_i();
      return;
    }
    if (y < kNegligible) {
      *pearson += e;
    } else {
      *pearson += (y - e) * (y / e - 1);
      *half_deviance += y * std::log(y / e);
    }
  }
}

void set_reader_controls(ProcedureContext* c) {
  c->fit->reader_mode = c->loglik->reader_mode;
  c->fit->zero_fill = 1;
  c->fit->weight_times_frequency = 1;
}

// Every observation is its own profile: only an events/trials response has
// statistics then.
void per_observation(ProcedureContext* c, const double* estimates, ScaleRecord* sr) {
  FitFields& f = *c->fit;
  const int32_t m = c->slope_column_count;
  double pearson = 0, half = 0;
  int64_t profiles = 0;
  set_reader_controls(c);
  double* rec = c->loglik->record;
  for (int32_t r = c->read_first(c, rec, c->loglik->reader_aux); r >= 0; r = c->read_next(c, rec, c->loglik->reader_aux)) {
    if (r > 0) continue;
    const double w = rec[f.weight_slot] * f.weight_scale;
    double eta = (c->noint ? 0.0 : estimates[0]) + compute_dot_product(estimates + 1, rec, m);
    if (c->offset_given) eta += rec[f.offset_slot];
    double neg_log = 0;
    c->link_callback(kLinkLowerTail, &eta, nullptr, &neg_log);
    const double pi = compute_exp_checked(-neg_log);
    const double n = rec[f.trials_slot], y = rec[f.response_slot];
    double mu = n * pi, nu = n - mu, v = nu * pi;
    if (v < kTinyExpected) {
      if (mu < kTinyExpected) {
        mu = v = kTinyExpected;
        nu = n;
      } else {
        nu = -n * std::expm1(-neg_log);
        if (nu < kTinyExpected) nu = v = kTinyExpected;
        else v = pi * nu;
      }
    }
    pearson += w * (y - mu) * (y - mu) / v;
    if (y > 0) half += w * y * std::log(y / mu);
    if (n - y > 0) half += w * (n - y) * std::log((n - y) / nu);
    profiles += static_cast<int64_t>(rec[f.frequency_slot]);
  }
  sr->profiles = static_cast<int32_t>(std::min<int64_t>(profiles, INT32_MAX));
  sr->pearson = std::isnan(pearson) ? pearson : std::max(0.0, pearson);
  sr->deviance = half < 0 ? 0.0 : 2 * half;
}

// The formatted AGGREGATE= values of the input row just read.
void load_aggregate_key(ProcedureContext* c) {
  InputBinding* b = c->aggregate_binding;
  if (b->flags & kBindingOwnRoutine) b->load(b, b->row_base);
  else host_ds_load_bound_values(b, nullptr);
}

// Profiles are the distinct design rows (with the offset), or with
// AGGREGATE=(variables) the distinct combinations of the variables'
// formatted values: the observations are gathered in the group pool, ordered
// by their key (kept in input order under MULTIPASS) and merged. Returns false when one AGGREGATE= key holds two
// different design rows (message issued).
bool by_design_row(ProcedureContext* c, const double* estimates, ScaleRecord* sr) {
  FitFields& f = *c->fit;
  const int32_t k = c->intercept_count, m = c->slope_column_count;
  const int32_t key = m + (c->offset_given ? 1 : 0);
  const int32_t stride = key + k + 1;
  // With a variable list the input rows are read again for their formatted
  // values; the key of observation i is at keys + i * width.
  const AggregateList* list = c->aggregate_list;
  const bool by_list = c->aggregate_count > 0 && list != nullptr && c->aggregate_binding != nullptr &&
                       list->buffer != nullptr && list->total_width > 0;
  const int32_t width = by_list ? list->total_width : 0;
  const int64_t capacity = static_cast<int64_t>(std::max(c->pass->stored, c->pass->observations_accepted)) + 1;
  double* rows = data_pass::take_array<double>(assessment_pool(c), capacity * stride, true);
  int64_t* order = data_pass::take_array<int64_t>(assessment_pool(c), capacity, false);
  char* keys = by_list ? data_pass::take_array<char>(assessment_pool(c), capacity * width, false) : nullptr;
  set_reader_controls(c);
  double* rec = c->loglik->record;
  const ObservationReader first = by_list ? read_first_observation : c->read_first;
  const ObservationReader next = by_list ? read_next_observation : c->read_next;
  int64_t n = 0;
  for (int32_t r = first(c, rec, c->loglik->reader_aux); r >= 0; r = next(c, rec, c->loglik->reader_aux)) {
    if (r > 0) continue;
    if (n >= capacity) break;
    double* row = rows + n * stride;
    std::memcpy(row, rec, sizeof(double) * static_cast<size_t>(m));
    if (c->offset_given) row[m] = rec[f.offset_slot];
    if (by_list) {
      load_aggregate_key(c);
      std::memcpy(keys + n * width, list->buffer, static_cast<size_t>(width));
    }
    double* counts = row + key;
    const double w = rec[f.weight_slot];
    if (c->events_trials) {
      const double events = rec[f.response_slot];
      counts[0] = w * events;
      counts[1] = w * (rec[f.trials_slot] - events);
    } else {
      int32_t level = static_cast<int32_t>(rec[f.response_slot]);
      if (k == 1 && f.category_map != nullptr) level = f.category_map[level];
      counts[std::clamp(level, 0, k)] = w;
    }
    ++n;
  }
  auto same_key = [&](int64_t x, int64_t y) {
    if (by_list) return std::memcmp(keys + x * width, keys + y * width, static_cast<size_t>(width)) == 0;
    return std::equal(rows + x * stride, rows + x * stride + key, rows + y * stride);
  };
  std::iota(order, order + n, int64_t{0});
  // Under MULTIPASS a profile is a run of consecutive observations with one
  // key, in input order.
  if (!c->multipass) std::sort(order, order + n, [&](int64_t x, int64_t y) {
    if (by_list) return std::memcmp(keys + x * width, keys + y * width, static_cast<size_t>(width)) < 0;
    return std::lexicographical_compare(rows + x * stride, rows + x * stride + key, rows + y * stride,
                                        rows + y * stride + key);
  });
  double* pi = data_pass::take_array<double>(assessment_pool(c), k + 1, false);
  double* counts = data_pass::take_array<double>(assessment_pool(c), k + 1, false);
  double pearson = 0, half = 0;
  int32_t profiles = 0;
  bool consistent = true;
  for (int64_t i = 0; i < n && consistent;) {
    const double* design = rows + order[i] * stride;
    std::fill(counts, counts + k + 1, 0.0);
    int64_t j = i;
    for (; j < n && same_key(order[i], order[j]); ++j) {
      // One AGGREGATE= key must stand for one design row.
      // (Under MULTIPASS a key over every model variable may hold several.)
      if (by_list && !(c->multipass && c->aggregate_covers_all) &&
          !std::equal(design, design + key, rows + order[j] * stride)) {
        consistent = false;
        break;
      }
      for (int32_t l = 0; l <= k; ++l) counts[l] += rows[order[j] * stride + key + l];
    }
    if (!consistent) break;
    if (!std::isnan(half)) {
      if (k > 1) {
        profile_level_probabilities(c, estimates, design, pi);
      } else {
        double s = compute_dot_product(estimates + k, design, m);
        if (c->offset_given) s += design[m];
        level_probabilities(c, estimates, s, pi);
      }
      accumulate_profile(c, pi, counts, &pearson, &half);
      add_osius_rojek_terms(c, design, counts, pi);
    }
    ++profiles;
    i = j;
  }
  free_from_pool(assessment_pool(c), counts);
  free_from_pool(assessment_pool(c), pi);
  if (keys) free_from_pool(assessment_pool(c), keys);
  free_from_pool(assessment_pool(c), order);
  free_from_pool(assessment_pool(c), rows);
  if (!consistent) {
    host_issue_message(372, 380);
    return false;
  }
  sr->profiles = profiles;
  sr->pearson = std::isnan(pearson) ? pearson : std::max(0.0, pearson);
  sr->deviance = std::isnan(half) ? half : (half < 0 ? 0.0 : 2 * half);
  return true;
}

}  // namespace

int32_t print_goodness_of_fit(ProcedureContext* c, const double* estimates) {
  ScaleRecord* sr = c->scale;
  if (sr == nullptr) return 0;
  sr->unscaled_valid = 0;
  const int32_t k = c->intercept_count;
  const bool every_observation = sr->aggregation != 0;
  // The further tests of GOF: a fit they cannot be computed for gets a
  // message, and GOF alone then prints nothing.
  if (!setup_extra_fit_tests(c) && (c->scale_given == -1 || k > 1)) return 0;
  const GofTests& tests = c->assessment->gof;
  sr->profiles = 0;
  sr->pearson = sr->deviance = 0;
  if (every_observation) {
    if (c->events_trials) per_observation(c, estimates, sr);
  } else if (c->slope_column_count + (c->offset_given ? 1 : 0) == 0) {
    sr->profiles = 1;
  } else if (!by_design_row(c, estimates, sr)) {
    sr->scale = missing();
    return 1;
  }

  c->report->gof_statistics = 0;
  if (tests.active) {
    if (!every_observation) {
      c->assessment->gof.profiles = sr->profiles;
      c->assessment->gof.pearson = sr->pearson;
    }
    compute_extra_fit_tests(c, every_observation);
    if (tests.statistics) {
      // For the extended FitStatistics table of this fit.
      ReportFields& r = *c->report;
      r.gof_statistics = 1;
      r.gof_misclassification = tests.misclassification;
      r.gof_ase = tests.ase;
      r.gof_wase = tests.wase;
      r.gof_efron = tests.efron;
      r.gof_mean_difference = tests.mean_difference;
    }
  }

  // Degrees of freedom and ratios.
  const int32_t s = c->fit->estimated_slope_count;
  const int32_t fixed = !c->noint ? k : (c->ordinal_response ? k - 1 : 0);
  const double df = static_cast<double>(k) * sr->profiles - s - fixed;
  const bool rows = !every_observation || c->events_trials;
  auto ratio = [&](double x) { return !std::isnan(x) && df > 0.1 ? x / df : missing(); };
  auto prob = [&](double x) {
    return !std::isnan(x) && df > 0.1 ? compute_chisq_upper_prob(x, static_cast<int32_t>(df)) : missing();
  };

  OutputObject* table = c->goodness_of_fit_table;
  // Without deviance and Pearson rows (a single-trial response without
  // AGGREGATE) and without further tests the table has nothing to show: it
  // is left out, and the warnings and the scaling note stand alone.
  const bool nothing_asked = !rows && !tests.done;
  if (!c->noprint && table != nullptr && !nothing_asked) {
    ReportFields& r = *c->report;
    double* row = report::chisq_row(c);
    OutputAttribute dyn[4];
    item_host_string(&dyn[0], ATTR_DYNAMIC_NAME, host_make_string("Title", -1));
    item_host_string(&dyn[1], ATTR_DYNAMIC_VALUE, host_make_label_string(372, tests.done ? 1276 : 1274));
    item_host_string(&dyn[2], ATTR_DYNAMIC_NAME, host_make_string("ShowDiv", -1));
    item_int(&dyn[3], ATTR_DYNAMIC_VALUE, tests.done ? 0 : 1);
    report::start_output(c, table, "Vrel.Pelkanor.GoodnessOfFit", 4, dyn);
    if (rows) {
      const struct {
        int32_t message;
        double value;
      } lines[2] = {{1104, sr->deviance}, {1105, sr->pearson}};
      for (const auto& line : lines) {
        report::put_message(r.label, 256, 372, line.message);
        row[0] = df;
        row[1] = line.value;
        row[2] = ratio(line.value);
        row[3] = prob(line.value);
        report::add_row(table);
      }
    }
    if (tests.done) {
      // The further tests: statistic, DF and p-value; no ratio.
      auto test_row = [&](int32_t message, double df_value, double statistic) {
        report::put_message(r.label, 256, 372, message);
        row[0] = df_value;
        row[1] = statistic;
        row[2] = report::not_applicable();
        row[3] = !std::isnan(statistic) && df_value > 0 ? compute_chisq_upper_prob(statistic, static_cast<int32_t>(df_value))
                                                        : missing();
        report::add_row(table);
      };
      auto square = [](double z) { return std::isnan(z) ? z : z * z; };
      if (tests.binary) {
        test_row(1281, tests.im_df, tests.im);
        test_row(1284, tests.im_diagonal_df, tests.im_diagonal);
        test_row(1277, 1, square(tests.osius_rojek_z));
        test_row(1272, 1, square(tests.rss_z));
        test_row(1286, 1, square(tests.spiegelhalter_z));
      }
      if (tests.stukel_done) test_row(1273, tests.stukel_df, tests.stukel);
    }
    OutputObject* footnote =
        rows ? report::create_title(c, host_make_message_string(372, every_observation ? 363 : 364, sr->profiles), 'c')
             : nullptr;
    // Under SCALE=WILLIAMS the statistics are those of the Williams weights.
    OutputObject* williams = sr->kind == -5 ? report::create_title(c, host_make_message_string(0, 407), 'l', 1) : nullptr;
    report::finish_output(c, table, footnote, williams);
    if (footnote) release_output_object(footnote);
    if (williams) release_output_object(williams);
    if (rows && df < 0.1 && (sr->kind == -3 || sr->kind == -4)) host_issue_message(372, 1021);
  }

  // The scale.
  double scale = missing();
  if (every_observation && !c->events_trials && !tests.done) {
    switch (sr->kind) {
      case -1:
        if (c->scale_given != -2) host_issue_message(372, 379, "NONE");
        break;
      case -3: host_issue_message(372, 379, "DEVIANCE"); break;
      case -4: host_issue_message(372, 379, "PEARSON"); break;
      case -5: host_issue_message(372, 386); break;
      case -2: scale = sr->value; break;
      default: break;
    }
  } else if (sr->kind == -2) {
    scale = sr->value;
  } else if (sr->kind == -3) {
    scale = ratio(sr->deviance);
  } else if (sr->kind == -4) {
    scale = ratio(sr->pearson);
  }
  sr->scale = scale;
  if (std::isnan(scale)) return 0;

  // The diagnostics of the observations keep the information of the fit:
  // the covariance is copied before it is scaled.
  const int64_t packed = int64_t{c->parameter_count} * (c->parameter_count + 1) / 2;
  if (sr->unscaled_capacity < packed) {
    sr->unscaled_covariance = static_cast<double*>(alloc_or_stop(c->step_pool, 8 * packed, 0));
    sr->unscaled_capacity = packed;
  }
  std::memcpy(sr->unscaled_covariance, c->covariance, sizeof(double) * static_cast<size_t>(packed));
  sr->unscaled_valid = 1;

  char label[257];
  std::memset(label, ' ', 256);
  label[256] = 0;
  int32_t length = 0;
  if (sr->kind == -2) length = host_get_message_text(label, 256, 372, 1106, std::sqrt(sr->value));
  else length = host_get_message_text(label, 256, 372, sr->kind == -4 ? 1107 : 1108);
  length = std::clamp(length, 0, 256);
  // Too small against the size of one observation's share of the
  // statistic (the average weight): weights times any constant scale the
  // chi-squares and the scale alike.
  if (scale < 1e-12 * weight_unit(c)) {
    host_issue_message(372, 365, length, label);
    sr->scale = 1.0;
    return 0;
  }
  if (!c->noprint)
    print_output_note(c->root_output, host_make_string("NOTE0366", -1),
                              host_make_message_string(372, 366, length, label, scale), 1);
  const int64_t p = c->parameter_count;
  for (int64_t i = 0; i < p * (p + 1) / 2; ++i) c->covariance[i] *= scale;
  return 0;
}
