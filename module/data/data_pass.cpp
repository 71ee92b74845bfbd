// The data pass of a BY group: layout, one reading loop (events/trials or
// single-trial syntax), the response-level settlement, the checks that can
// end the group, the descriptive tables, column means and standard
// deviations, and the choice of the observation store.
#include "module/data/data_pass.h"
#include "module/data/strata_pass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "module/data/input_readers.h"
#include "module/frame/survey_record.h"
#include "module/frame/roc_request.h"
#include "module/data/level_maps.h"
#include "module/data/observation_layout.h"
#include "module/data/observation_store.h"
#include "module/data/pass_support.h"
#include "module/data/pass_tables.h"
#include "module/data/response_levels.h"
#include "module/data/threaded_records.h"
#include "module/data/williams.h"
#include "module/frame/message_word.h"
#include "module/frame/scale_record.h"
#include "module/frame/text.h"
#include "module/numeric/loggamma.h"
#include "platform/dataset.h"
#include "module/data/pass_fields.h"
#include "module/data/fit_fields.h"
#include "module/frame/survey_record.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/model/design_row.h"

using namespace data_pass;

namespace {

constexpr double kLargest = 1.7976931348623157e308;
constexpr double kShiftDistance = 90071992547.40988;
constexpr double kTinyWeight = 1.110223024625157e-13;
constexpr int32_t kTinyTotalWeightMessage = 4001;

// Clears what a pass accumulates; step-wide fields survive.
void reset_counters(DataPassFields* d) {
  d->observations_read = d->observations_accepted = d->event_observations = 0;
  d->missing_skips = d->low_frequency_skips = d->invalid_events_skips = 0;
  d->impossible_counts_skips = d->impossible_counts_reasons = d->first_impossible_counts_row = 0;
  d->first_impossible_events = d->first_impossible_trials = 0;
  d->no_trials_skips = d->first_no_trials_row = 0;
  d->truncated_frequencies = d->fractional_frequencies = 0;
  d->current_frequency_kind = kFrequencyWhole;
  d->skipped_frequency = d->skipped_weight = 0;
  d->stored = d->stored_own_weight = 0;
  d->store_form = 0;
  d->offset_known = 0;
  d->constant_offset = d->previous_offset = 0;
  d->binomial_constant = 0;
  d->not_levels = nullptr;
  d->not_level_count = d->not_level_capacity = 0;
  d->empty_levels = nullptr;
  d->zero_columns = nullptr;
  d->dropped_levels = 0;
  d->level_statistics = nullptr;
  d->class_tables = nullptr;
}

// Values of the continuous variables (and the offset, last) of the current
// observation, as the simple statistics see them.
void statistic_values(ProcedureContext* c, const double* record, double* x) {
  const DesignSpec* spec = c->design->spec;
  for (int32_t j = 0; j < spec->other_count; ++j) x[j] = c->design->numeric_values[j];
  if (c->offset_given && c->fit->offset_slot >= 0) x[spec->other_count] = record[c->fit->offset_slot];
}

// The shift of every variable for one response level, chosen from its first
// observation so that very large values keep their precision in the sums.
void choose_shift(DataPassFields* d, int32_t level, const double* x, const double* reference, int32_t k) {
  if (d->shift_state[level + 1] != 0 || d->shift_state[0] == 0) return;
  int32_t state = 1;
  for (int32_t j = 0; j < k; ++j) {
    if (std::fabs(x[j] - reference[j]) > kShiftDistance) {
      d->level_shifts[level][j] = x[j];
      state = 2;
    } else {
      d->level_shifts[level][j] = reference[j];
    }
  }
  d->shift_state[level + 1] = state;
  --d->shift_state[0];
}

void add_statistics(DataPassFields* d, int32_t level, const double* x, int32_t k, double weight) {
  double* block = d->level_statistics[level];
  const double* s = d->level_shifts[level];
#if defined(__SSE2__)
  // The same operations on the pairs (sum, sum of squares) and (minimum,
  // maximum): the sums get weight * v times 1 and v, the bounds v where it
  // is below or above them (never a NaN).
  for (int32_t j = 0; j < k; ++j) {
    const double v = x[j] - s[j];
    double* b = block + 4 * j;
    const __m128d wv = _mm_set1_pd(weight * v);
    const __m128d vv = _mm_set1_pd(v);
    _mm_storeu_pd(b, _mm_add_pd(_mm_loadu_pd(b), _mm_mul_pd(wv, _mm_set_pd(v, 1.0))));
    const __m128d bounds = _mm_loadu_pd(b + 2);
    _mm_storeu_pd(b + 2, _mm_move_sd(_mm_max_pd(vv, bounds), _mm_min_pd(vv, bounds)));
  }
#else
  for (int32_t j = 0; j < k; ++j) {
    const double v = x[j] - s[j];
    block[4 * j] += weight * v;
    block[4 * j + 1] += weight * v * v;
    if (v < block[4 * j + 2]) block[4 * j + 2] = v;
    if (v > block[4 * j + 3]) block[4 * j + 3] = v;
  }
#endif
}

bool is_level_text(const DesignVariable* v, const char* text, int32_t length) {
  for (int32_t l = 0; l < v->level_count; ++l)
    if (compare_blank_padded_bytes(v->level_texts[l], v->formatted_width, text, length) == 0) return true;
  return false;
}

// The formatted response value of a skipped observation without a level.
void collect_value_outside_levels(ProcedureContext* c) {
  const DesignVariable* rv = c->response_variable;
  if (rv == nullptr || c->design->formatted_values == nullptr) return;
  const char* raw = c->design->formatted_values[c->response_index];
  if (raw == nullptr) return;
  // Blanks are removed only to tell a missing value; the value listed is
  // the formatted value without leading and trailing blanks.
  char compact[264];
  int32_t n = 0;
  for (int32_t i = 0; i < rv->formatted_width && n < 263; ++i)
    if (raw[i] != ' ' && raw[i] != '\0') compact[n++] = raw[i];
  if ((n == 0 || (n == 1 && compact[0] == '.')) && rv->missing != 1) return;
  int32_t first = 0, end = rv->formatted_width;
  while (end > 0 && (raw[end - 1] == ' ' || raw[end - 1] == '\0')) --end;
  while (first < end && raw[first] == ' ') ++first;
  const int32_t length = std::min(end - first, 263);
  if (is_level_text(rv, raw + first, length)) return;
  note_value_outside_levels(c, raw + first, length);
}

// FREQ values made whole, counted once per row read; rows read back from the
// store carry whole values already.
void count_truncated_frequency(DataPassFields* d) {
  if (d->current_frequency_kind != kFrequencyWhole) ++d->truncated_frequencies;
  if (d->current_frequency_kind == kFrequencyFraction) ++d->fractional_frequencies;
  d->current_frequency_kind = kFrequencyWhole;
}

// Counts a row not used under its first reason; true when that reason is
// its events/trials values.
bool count_skip(DataPassFields* d, int32_t flags, bool events_trials) {
  const bool invalid = events_trials && (flags & kReasonEventsTrials);
  if ((flags & (kReasonExplanatory | kReasonOffsetMissing)) || ((flags & kReasonResponse) && !invalid)) {
    ++d->missing_skips;
  } else if (flags & kReasonFrequencyWeight) {
    ++d->low_frequency_skips;
  } else if (invalid) {
    ++d->invalid_events_skips;
    return true;
  }
  return false;
}

// A row not used for its events/trials values: one without trials and
// without events is an empty cell; any other has counts that cannot be
// (events above trials, events or trials below 0), which most often means
// that the second variable counts failures rather than trials.
void note_invalid_counts(DataPassFields* d, double events, double trials) {
  if (trials == 0 && events == 0) {
    if (d->no_trials_skips++ == 0) d->first_no_trials_row = d->observation_counter;
    return;
  }
  d->impossible_counts_reasons |= (events > trials ? 1 : 0) | (events < 0 ? 2 : 0) | (trials < 0 ? 4 : 0);
  if (d->impossible_counts_skips++ == 0) {
    d->first_impossible_counts_row = d->observation_counter;
    d->first_impossible_events = events;
    d->first_impossible_trials = trials;
  }
}

// Work areas of the pass.
void allocate_accumulators(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  FitFields* f = c->fit;
  const DesignSpec* spec = c->design->spec;
  const int32_t n = d->found_levels;
  const int32_t k = c->slope_column_count;
  const int32_t variables = spec->other_count + (c->offset_given ? 1 : 0);
  d->statistic_count = variables;
  d->column_summary = take_array<double>(c->by_pool, (spec->other_count + 1) + 2 * static_cast<int64_t>(k) + 1);
  for (int32_t j = 0; j < spec->other_count; ++j) d->column_summary[j] = spec->others[j].centre;
  f->level_frequency_totals = take_array<double>(c->by_pool, n + 1);
  f->level_weight_totals = take_array<double>(c->by_pool, n + 1);
  if (variables > 0) {
    d->level_statistics = take_array<double*>(c->step_pool2, n + 1);
    for (int32_t l = 0; l <= n; ++l) {
      double* block = take_array<double>(c->step_pool2, 4 * static_cast<int64_t>(variables));
      for (int32_t j = 0; j < variables; ++j) {
        block[4 * j + 2] = kLargest;
        block[4 * j + 3] = -kLargest;
      }
      d->level_statistics[l] = block;
    }
    d->level_shifts = take_array<double*>(c->by_pool, n);
    for (int32_t l = 0; l < n; ++l) d->level_shifts[l] = take_array<double>(c->by_pool, variables);
    d->shift_state = take_array<int32_t>(c->by_pool, n + 1);
    d->shift_state[0] = n;
  }
  if (spec->class_count > 0) {
    const int32_t columns = c->events_trials ? 3 : n + 1;
    d->class_tables = take_array<double*>(c->step_pool2, 2 * static_cast<int64_t>(spec->class_count));
    for (int32_t j = 0; j < spec->class_count; ++j) {
      const int64_t cells = static_cast<int64_t>(spec->classes[j].level_count) * columns;
      d->class_tables[j] = take_array<double>(c->step_pool2, cells > 0 ? cells : 1);
      d->class_tables[spec->class_count + j] = take_array<double>(c->step_pool2, cells > 0 ? cells : 1);
    }
  }
}

void release_pass_blocks(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  const DesignSpec* spec = c->design->spec;
  if (d->class_tables != nullptr) {
    for (int32_t j = 0; j < 2 * spec->class_count; ++j) free_from_pool(c->step_pool2, d->class_tables[j]);
    free_from_pool(c->step_pool2, d->class_tables);
    d->class_tables = nullptr;
  }
  if (d->level_statistics != nullptr) {
    for (int32_t l = 0; l <= d->found_levels; ++l) free_from_pool(c->step_pool2, d->level_statistics[l]);
    free_from_pool(c->step_pool2, d->level_statistics);
    d->level_statistics = nullptr;
  }
  if (d->not_levels != nullptr) free_from_pool(c->step_pool2, d->not_levels);
  d->not_levels = nullptr;
  d->not_level_count = d->not_level_capacity = 0;
}

void add_class_cells(ProcedureContext* c, int32_t column, int32_t columns, const double* frequency,
                     const double* weight, int32_t values) {
  DataPassFields* d = c->pass;
  const DesignSpec* spec = c->design->spec;
  for (int32_t j = 0; j < spec->class_count; ++j) {
    const int32_t level = c->design->level_indexes[j];
    if (level < 0) continue;
    double* ft = d->class_tables[j] + static_cast<int64_t>(level) * columns;
    double* wt = d->class_tables[spec->class_count + j] + static_cast<int64_t>(level) * columns;
    for (int32_t v = 0; v < values; ++v) {
      ft[column + v] += frequency[v];
      wt[column + v] += weight[v];
    }
  }
}

void add_column_sums(ProcedureContext* c, const double* record, double w) {
  DataPassFields* d = c->pass;
  const int32_t k = c->slope_column_count;
  double* sums = d->column_summary + (c->design->spec->other_count + 1);
  double* squares = sums + k;
  for (int32_t j = 0; j < k; ++j) {
    sums[j] += w * record[j];
    squares[j] += w * record[j] * record[j];
  }
  if (d->column_minimum != nullptr) {
    double* low = d->column_minimum;
    double* high = d->column_maximum;
    const int32_t n = c->record_doubles;
    int32_t j = 0;
#if defined(__SSE2__)
    // minpd(x, m) is x < m ? x : m and maxpd(x, m) is x > m ? x : m: the
    // comparisons below, missing values and zeros of either sign alike.
    for (; j + 2 <= n; j += 2) {
      const __m128d x = _mm_loadu_pd(record + j);
      _mm_storeu_pd(low + j, _mm_min_pd(x, _mm_loadu_pd(low + j)));
      _mm_storeu_pd(high + j, _mm_max_pd(x, _mm_loadu_pd(high + j)));
    }
#endif
    for (; j < n; ++j) {
      if (record[j] < low[j]) low[j] = record[j];
      if (record[j] > high[j]) high[j] = record[j];
    }
  }
}

void note_offset(DataPassFields* d, FitFields* f, const double* record) {
  if (f->offset_slot < 0 || f->offset_varies) return;
  const double o = record[f->offset_slot];
  if (!d->offset_known) {
    d->offset_known = 1;
    d->previous_offset = o;
  } else if (o != d->previous_offset) {
    f->offset_varies = 1;
  }
}

// The means the post-fitting bridge uses: arrays of the group pool, made
// only when the bridge is loaded.
void allocate_postfit_means(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  d->postfit_weight_total = d->postfit_frequency_total = 0;
  if (c->postfit == nullptr) return;
  const DesignSpec* spec = c->design->spec;
  const int32_t variables = std::max(spec->other_count, 1);
  d->postfit_weighted_means = take_array<double>(c->by_pool, variables);
  d->postfit_frequency_means = take_array<double>(c->by_pool, variables);
  if (c->coding == 1) {
    d->postfit_column_means = take_array<double>(c->by_pool, spec->total_columns + 1);
    d->empty_row_frequency = take_array<double>(c->step_pool2, std::max(spec->function_count, 1));
  }
}

// One observation's share of the bridge's means. The first means, where
// the LS-means hold the covariates, take the observations the fit uses
// (an observation skipped for its response would move them, and by a
// different amount under each coding); the second take every observation
// with a usable frequency, weight, explanatory values, offset and
// response, and so does the design row.
void add_postfit_means(ProcedureContext* c, int32_t flags, const double* record) {
  DataPassFields* d = c->pass;
  if (d->postfit_weighted_means == nullptr) return;
  if (flags & (kReasonFrequencyWeight | kReasonExplanatory | kReasonOffsetMissing | kReasonSurveyDesign)) return;
  // A survey analysis keeps rows it does not use with a stand-in weight.
  if (d->current_weight == kSurveyMarkerWeight) return;
  const DesignSpec* spec = c->design->spec;
  const double* x = c->design->numeric_values;
  const double fr = d->current_frequency, g = fr * d->current_weight;
  if (flags == 0) {
    for (int32_t j = 0; j < spec->other_count; ++j) d->postfit_weighted_means[j] += g * x[j];
    d->postfit_weight_total += g;
  }
  if (flags & kReasonResponse) return;
  for (int32_t j = 0; j < spec->other_count; ++j) d->postfit_frequency_means[j] += fr * x[j];
  d->postfit_frequency_total += fr;
  // A function with multimember effects is averaged over the rows of the
  // total that have one of its members.
  if (double* empty = d->empty_row_frequency)
    for (int32_t fi = 0; fi < spec->function_count; ++fi)
      if (spec->functions[fi].multimember_all_missing) empty[fi] += fr;
  if (double* sums = d->postfit_column_means) {
    const int32_t k = std::min(c->slope_column_count, spec->total_columns);
    for (int32_t j = 0; j < k; ++j) sums[j + 1] += fr * record[j];
  }
}

// The sums become means. Under less-than-full-rank coding every design
// function also gets its value and column weights from the column sums;
// a function whose multimember effects had no member in some observations
// is averaged over the others only.
void finish_postfit_means(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  if (d->postfit_weighted_means == nullptr) return;
  DesignSpec* spec = c->design->spec;
  for (int32_t j = 0; j < spec->other_count; ++j) {
    if (d->postfit_weight_total != 0) d->postfit_weighted_means[j] /= d->postfit_weight_total;
    if (d->postfit_frequency_total != 0) d->postfit_frequency_means[j] /= d->postfit_frequency_total;
  }
  if (double* means = d->postfit_column_means) {
    const double total = d->postfit_frequency_total;
    double* divisors = d->empty_row_frequency;
    if (total != 0)
      for (int32_t j = 0; j < spec->function_count; ++j) divisors[j] = (total - divisors[j]) / total;
    d->postfit_function_values = take_array<double>(c->by_pool, std::max(spec->function_count, 1));
    scale_function_columns(c->design, means + 1, d->postfit_function_values, total != 0 ? divisors : nullptr,
                           total != 0 ? 1.0 / total : 0.0);
    for (int32_t j = 1; j <= spec->total_columns; ++j) means[j] = total != 0 ? means[j] / total : 0.0;
    means[0] = 1.0;
    free_from_pool(c->step_pool2, divisors);
    d->empty_row_frequency = nullptr;
  }
}

// A ROC statement's PRED= variable must have a value for every observation
// the analysis uses: the curves are compared over the same observations.
void check_roc_predictors(ProcedureContext* c) {
  for (const RocRequest* r = c->roc_requests; r != nullptr; r = r->next) {
    if (!r->pred_given || r->predictor_number <= 0) continue;
    double value = 0;
    if (host_ds_get_number(c->data, r->predictor_number, &value) != 0 || is_missing_value(value)) {
      const std::string label = cut_for_message(r->label != nullptr ? r->label : "");
      host_issue_message(372, 987, message_length(label), label.c_str());
      raise_worst_status(c, 1012);
      host_stop_procedure(1012, 0);
    }
  }
}

// One observation of the events/trials syntax: its counts and sums, and
// its record stored when it is used with a positive weight.
void take_events_trials_row(ProcedureContext* c, int32_t r, double* record, double* x) {
  DataPassFields* d = c->pass;
  FitFields* f = c->fit;
  const int32_t k = d->statistic_count;
  const double* reference = d->column_summary;
  d->observations_read += 1;
  count_truncated_frequency(d);
  if (is_missing_value(d->current_frequency) || d->current_frequency < 0) d->current_frequency = 0;
  if (is_missing_value(d->current_weight) || d->current_weight < 0) d->current_weight = 0;
  add_postfit_means(c, r, record);
  double events = record[f->response_slot];
  double trials = f->trials_slot >= 0 ? record[f->trials_slot] : 0;
  double nonevents = trials - events;
  if (is_missing_value(events) || events < 0) events = 0;
  if (is_missing_value(nonevents) || nonevents < 0) nonevents = 0;
  if (r > 0) {
    if (count_skip(d, r, true)) note_invalid_counts(d, record[f->response_slot], record[f->trials_slot]);
    const double g = d->current_frequency * d->current_weight * (events + nonevents);
    record[f->weight_slot] = g;
    if (g > 0) {
      d->skipped_weight += g;
      d->skipped_frequency += d->current_frequency * (events + nonevents);
    }
    return;
  }
  check_roc_predictors(c);
  const double g = d->current_frequency * d->current_weight;
  add_column_sums(c, record, g * trials);
  d->observations_accepted += 1;
  if (g <= 0) return;
  if (d->binomial_switch == 1) {
    const double a = compute_log_gamma(events + 1), b = compute_log_gamma(nonevents + 1),
                 t = compute_log_gamma(events + nonevents + 1);
    if (a == -99 || b == -99 || t == -99) {
      d->binomial_switch = 2;
      d->binomial_constant = 0;
      host_issue_message(372, 1165, g);
    } else {
      d->binomial_constant += g * (t - a - b);
    }
  }
  const double fr = record[f->frequency_slot], w = record[f->weight_slot];
  f->level_frequency_totals[0] += fr * events;
  f->level_frequency_totals[1] += fr * nonevents;
  f->level_weight_totals[0] += w * events;
  f->level_weight_totals[1] += w * nonevents;
  if (k > 0) {
    statistic_values(c, record, x);
    choose_shift(d, 0, x, reference, k);
    if (d->shift_state[2] == 0) {
      for (int32_t j = 0; j < k; ++j) d->level_shifts[1][j] = d->level_shifts[0][j];
      d->shift_state[2] = d->shift_state[1];
      --d->shift_state[0];
    }
    if (events != 0) add_statistics(d, 0, x, k, events * w);
    if (nonevents != 0) add_statistics(d, 1, x, k, nonevents * w);
  }
  if (d->class_tables != nullptr) {
    const double fv[3] = {fr * events, fr * nonevents, fr * trials};
    const double wv[3] = {w * events, w * nonevents, w * trials};
    add_class_cells(c, 0, 3, fv, wv, 3);
  }
  file_stratum_observation(c, record);
  if (!c->multipass) write_spilled_record(c, record);
  note_offset(d, f, record);
  d->stored += 1;
  if (d->current_weight != kSurveyMarkerWeight) d->stored_own_weight += 1;
  if (events != 0) d->event_observations += 1;
}

// One observation of the single-trial syntax: its counts and sums, and its
// record stored when it is used.
void take_single_trial_row(ProcedureContext* c, int32_t r, double* record, double* x) {
  DataPassFields* d = c->pass;
  FitFields* f = c->fit;
  const int32_t k = d->statistic_count;
  const int32_t n = d->found_levels;
  const double* reference = d->column_summary;
  d->observations_read += 1;
  count_truncated_frequency(d);
  if (is_missing_value(d->current_frequency) || d->current_frequency < 0) d->current_frequency = 0;
  if (is_missing_value(d->current_weight) || d->current_weight < 0) d->current_weight = 0;
  add_postfit_means(c, r, record);
  if (r > 0) {
    count_skip(d, r, false);
    record[f->weight_slot] = d->current_frequency * d->current_weight;
    d->skipped_weight += d->current_frequency * d->current_weight;
    d->skipped_frequency += d->current_frequency;
    if (c->design->level_indexes[c->response_index] < 0) collect_value_outside_levels(c);
    return;
  }
  check_roc_predictors(c);
  d->observations_accepted += 1;
  const auto level = static_cast<int32_t>(record[f->response_slot]);
  const double fr = record[f->frequency_slot], w = record[f->weight_slot];
  f->level_frequency_totals[level] += fr;
  f->level_weight_totals[level] += w;
  add_column_sums(c, record, w);
  if (k > 0) {
    statistic_values(c, record, x);
    choose_shift(d, level, x, reference, k);
    add_statistics(d, level, x, k, w);
  }
  if (d->class_tables != nullptr) {
    add_class_cells(c, level, n + 1, &fr, &w, 1);
    add_class_cells(c, n, n + 1, &fr, &w, 1);
  }
  file_stratum_observation(c, record);
  if (!c->multipass) write_spilled_record(c, record);
  note_offset(d, f, record);
  d->stored += 1;
  if (d->current_weight != kSurveyMarkerWeight) d->stored_own_weight += 1;
  if (level == 0) d->event_observations += 1;
}

// What the threaded reading loop did: nothing (the rows are read on this
// thread), every row, or every row the block has room for, with one more
// row current (the data set had more rows than it said).
enum class ThreadedRead { kNotUsed, kDone, kRowsBeyond };

// The reading loop over records the worker threads convert: each chunk's
// rows in row order get what the loops below give them, from the values
// the workers kept. A row's record is at the block's place of its row; the
// store moves a used one down to its stored place once some row before it
// was not stored.
ThreadedRead read_rows_threaded(ProcedureContext* c, double* x) {
  DataPassFields* d = c->pass;
  DataSetObject* ds = input_data_set(c);
  if (c->multipass || d->pass_block == nullptr || ds == nullptr) return ThreadedRead::kNotUsed;
  d->observation_counter = 0;
  if (host_ds_control(ds, kDsControlRewindGroup) != 0) return ThreadedRead::kNotUsed;
  RecordBuilder* builder = start_record_builder(c);
  if (builder == nullptr) return ThreadedRead::kNotUsed;
  DesignObject* design = c->design;
  const DesignSpec* spec = design->spec;
  const auto others = static_cast<size_t>(spec->other_count), classes = static_cast<size_t>(spec->class_count);
  const int32_t doubles = c->record_doubles;
  bool more = true;
  while (more) {
    const RecordChunk* chunk = next_record_chunk(builder);
    if (chunk == nullptr) break;
    for (int32_t i = 0; i < chunk->rows; ++i) {
      if (!fetch_group_row(c, false)) {
        more = false;
        break;
      }
      d->observation_used = 1;
      const int32_t r = chunk->flags[i] & ~kRowMarks;
      if (chunk->flags[i] & kRowNotALevelMark) note_row_without_level(builder);
      d->current_frequency_kind = (chunk->flags[i] & kRowFractionalFrequencyMark)  ? kFrequencyFraction
                                  : (chunk->flags[i] & kRowTruncatedFrequencyMark) ? kFrequencyTruncated
                                                                                    : kFrequencyWhole;
      d->current_frequency = chunk->frequency[i];
      d->current_weight = chunk->weight[i];
      if (others > 0) std::memcpy(design->numeric_values, chunk->values + i * others, 8 * others);
      if (classes > 0) std::memcpy(design->level_indexes, chunk->levels + i * classes, 4 * classes);
      ++d->observation_counter;
      if (r != 0) d->observation_used = 0;
      if (const int32_t width = chunk->response_width;
          width > 0 && r > 0 && design->level_indexes[c->response_index] < 0)
        std::memcpy(design->formatted_values[c->response_index], chunk->response_texts + i * width,
                    static_cast<size_t>(width));
      double* record = d->pass_block + (chunk->first_row + i) * doubles;
      if (c->events_trials) take_events_trials_row(c, r, record, x);
      else take_single_trial_row(c, r, record, x);
    }
  }
  // The group's end, as the one-thread reader meets it.
  const bool beyond = more && fetch_group_row(c, false);
  finish_record_builder(c);
  return beyond ? ThreadedRead::kRowsBeyond : ThreadedRead::kDone;
}

// The rows of the group through `take`, each record read straight into the
// place it is stored in: on the worker threads where they can, and on this
// thread from the first row or from a row beyond the block.
void read_rows(ProcedureContext* c, double* scratch, double* x, void (*take)(ProcedureContext*, int32_t, double*, double*)) {
  FitFields* f = c->fit;
  const ThreadedRead threaded = read_rows_threaded(c, x);
  if (threaded == ThreadedRead::kDone) return;
  double* record = next_record_place(c, scratch);
  int32_t r = 0;
  if (threaded == ThreadedRead::kRowsBeyond) {
    c->pass->observation_used = 1;
    r = process_input_observation(c, record, f->response_values);
  } else {
    r = c->read_first(c, record, f->response_values);
  }
  for (; r >= 0; record = next_record_place(c, scratch), r = c->read_next(c, record, f->response_values))
    take(c, r, record, x);
}

// Reading loop, events/trials syntax.
void read_events_trials(ProcedureContext* c, double* scratch, double* x) {
  FitFields* f = c->fit;
  read_rows(c, scratch, x, take_events_trials_row);
  f->level_frequency_totals[2] = f->level_frequency_totals[0] + f->level_frequency_totals[1];
  f->level_weight_totals[2] = f->level_weight_totals[0] + f->level_weight_totals[1];
}

// Reading loop, single-trial syntax.
void read_single_trial(ProcedureContext* c, double* scratch, double* x) { read_rows(c, scratch, x, take_single_trial_row); }

// Means and standard deviations of the design columns.
void finish_column_statistics(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  FitFields* f = c->fit;
  const int32_t k = c->slope_column_count;
  const int32_t variables = c->design->spec->other_count;
  double* sums = d->column_summary + (variables + 1);
  double* squares = sums + k;
  const double total_frequency = d->total_frequency;
  const double total_weight = d->normalized_weight;
  const double factor = f->weight_scale;
  f->column_std = take_array<double>(c->by_pool, k);
  for (int32_t j = 0; j < k; ++j) {
    const double mean = total_weight > 0 ? factor * sums[j] / total_weight : 0.0;
    double sd = ordinary_missing();
    if (total_frequency > 1) {
      const double dev = std::fabs(squares[j] - sums[j] * mean);
      sd = 1e-12 * squares[j] >= dev ? 0.0 : std::sqrt(factor * dev / (total_frequency - 1));
    }
    sums[j] = mean;
    squares[j] = sd;
    f->column_std[j] = sd;
  }
  d->column_means = sums;
  d->column_summary[variables + 1 + 2 * k] = variables > 0 ? d->column_summary[variables - 1] : 0.0;
}

// Message 372/631 for every explanatory CLASS variable with one level
// (372/633 for a STRATA variable); a BY variable has one level in every
// group and is not noted.
void note_single_level_class_variables(ProcedureContext* c) {
  const DesignSpec* spec = c->design->spec;
  const RunFrame* frame = c->run_frame;
  auto listed = [](const int32_t* numbers, int32_t count, int32_t number) {
    return numbers != nullptr && std::find(numbers, numbers + count, number) != numbers + count;
  };
  for (int32_t j = 0; j < spec->class_count; ++j) {
    const DesignVariable& v = spec->classes[j];
    if (j == c->response_index || v.level_count != 1 || v.descriptor == nullptr) continue;
    if (listed(c->by_variable_numbers, c->by_count, v.descriptor->number)) continue;
    const bool stratum =
        frame != nullptr && listed(frame->stratum_variable_numbers, frame->stratum_variable_count, v.descriptor->number);
    const std::string level =
        cut_for_message(v.level_texts[0], get_trimmed_length(v.level_texts[0], v.formatted_width));
    host_issue_message(372, stratum ? 633 : 631, v.descriptor->name_length, v.descriptor->name, message_length(level),
                       level.c_str());
  }
}

// The PREDPROBS= probabilities that a model with several response functions
// does not give: cumulative ones of a generalized or adjacent-category logit
// model, cross-validated ones of every such model. Their OUT= variables stay
// missing, and a note says so.
void note_missing_predicted_probabilities(ProcedureContext* c) {
  const int32_t bits = c->pass->output_request_bits;
  if (c->intercept_count <= 1 || c->strata_count > 0 || c->root_output == nullptr || !(bits & 0x2)) return;
  const char* link = c->nominal_response ? "GLOGIT" : c->model_code == 5 ? "ALOGIT" : nullptr;
  if (link != nullptr && (bits & 0x8)) {
    host_issue_message(372, (bits & 0x10) ? 482 : 483, link);
    return;
  }
  if (bits & 0x10) host_issue_message(372, 484);
}

}  // namespace

int32_t process_by_group_data(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  FitFields* f = c->fit;
  reset_counters(d);
  c->observations_in_memory = 0;
  c->memory_observations = nullptr;
  f->offset_varies = 0;
  f->far_tail_warned = 0;
  f->vanished_told = 0;
  d->binomial_switch = c->events_trials ? 1 : 0;

  const int32_t layout = set_up_observation_layout(c);
  if (layout == -3 && !c->v8by) {
    if (c->intercept_count >= 1) build_response_level_maps(c, c->by_pool);
    return -3;
  }
  if (layout != 0 && layout != -3) return layout;

  allocate_accumulators(c);
  allocate_postfit_means(c);
  d->weight_mode = c->weight_given ? 1 : 0;
  d->williams_invalid = 0;
  d->williams_largest_trials = 0;
  // Williams' overdispersion: every observation's weight is divided by
  // 1 + phi (n - 1), phi given or estimated for the group.
  c->williams_scale = 0;
  if (c->events_trials && c->scale != nullptr && c->scale->kind == -5 && c->scale_given > 0) {
    if (estimate_williams_scale(c) != 0) return 1;
    c->williams_scale = c->scale->value;
    d->weight_mode |= 2;
  }
  {
    const DesignVariable* rv = c->response_variable;
    int32_t width = c->design->spec->largest_width;
    if (rv != nullptr && rv->formatted_width > width) width = rv->formatted_width;
    d->not_level_width = width > 0 ? width : 8;
  }

  // The design rows of OUTDESIGN=; with OUTDESIGNONLY the group ends there.
  if (d->write_design_rows && c->outdesign_binding) d->write_design_rows(c);
  if (c->outdesignonly && c->outdesign_binding) {
    release_pass_blocks(c);
    return kDesignRowsOnly;
  }

  // Reading.
  if (!c->multipass) {
    const int32_t status = host_util_position(c->spill_file, kUtilEmpty);
    if (status != 0) {
      host_issue_message(372, 1920, status);
      raise_worst_status(c, kStopFatalAnalysis);
      host_stop_procedure(kStopFatalAnalysis, 0);
    }
    begin_observation_store(c);
  }
  c->design->spec->flags |= 0x20;
  c->read_first = read_first_observation;
  c->read_next = read_next_observation;
  f->reader_mode = 0;
  f->zero_fill = 0;
  f->weight_times_frequency = 1;
  d->current_frequency = d->current_weight = 1;
  double* record = f->record_block + 1;
  start_strata_group(c);
  double* x = take_array<double>(c->step_pool2, d->statistic_count + 1);
  if (c->events_trials) read_events_trials(c, record, x);
  else read_single_trial(c, record, x);
  free_from_pool(c->step_pool2, x);
  finish_store_faulting(c);

  // A survey analysis reports how its variances are estimated.
  if (SurveyRecord* survey = c->survey_design) {
    const int32_t status = survey->operations->print_survey_design_summary(survey->state, 4);
    if (status > 4) {
      raise_worst_status(c, status);
      return 1;
    }
  }
  finish_postfit_means(c);
  int32_t result = 0;
  if (!c->events_trials) result = settle_response_levels(c);
  const int32_t n = c->events_trials ? 2 : (c->response_variable ? c->response_variable->level_count : 0);
  if (result == 0) {
    if (d->offset_known && !f->offset_varies) d->constant_offset = d->previous_offset;
    bool shifted = false;
    for (int32_t l = 0; d->shift_state != nullptr && l < d->found_levels; ++l) shifted |= d->shift_state[l + 1] == 2;
    if (!shifted && d->level_shifts != nullptr && d->statistic_count > 0) d->level_shifts[0][0] = ordinary_missing();
    // Firth's penalty applies to models with one intercept and without
    // unequal slopes only.
    if (c->firth != 0) {
      const bool applies = c->intercept_count <= 1 && !c->unequal_slopes;
      if (!applies && c->firth != 2) host_issue_message(372, c->nominal_response ? 323 : 957);
      c->firth = applies ? 1 : 2;
    }
    result = settle_event_level(c);
    if (result == 0) result = store_unequal_slope_values(c);
    if (result == 0 && c->intercept_count == 1 && !c->events_trials && c->fit->category_map != nullptr &&
        c->response_variable != nullptr && c->response_variable->ref_index == 0)
      d->event_observations = d->stored - d->event_observations;
  }
  // Checks that end the group.
  d->total_frequency = f->level_frequency_totals[n];
  d->total_weight = f->level_weight_totals[n];
  // A Williams weight so negative that some observation's divisor
  // 1 + (trials - 1) phi is not positive: the bound is -1 / (t - 1) for the
  // largest number of trials t.
  if (result == 0 && d->williams_invalid) {
    const ModelVariableInfo* trials = c->design->trials ? c->design->trials->descriptor : nullptr;
    const double t = d->williams_largest_trials;
    host_issue_message(372, 402, trials ? trials->name_length : 0, trials ? trials->name : "",
                       t > 1 ? -1.0 / (t - 1) : 0.0);
    result = group_failure_status(c, 112);
  }
  // A survey analysis keeps unusable rows with a stand-in weight; when no
  // row has a usable weight of its own there is nothing to fit.
  if (result == 0 && c->survey_design && d->stored_own_weight == 0) {
    host_issue_message(372, c->offset_given ? 10 : 50);
    result = 108;
  }
  if (result == 0 && d->total_weight < kTinyWeight) {
    // Positive weights that sum to almost nothing are used observations: say
    // so rather than that no observation was valid.
    if (d->total_weight > 0) host_issue_message(372, kTinyTotalWeightMessage, d->total_weight);
    else host_issue_message(372, c->offset_given ? 10 : 50);
    result = 108;
  }
  if (result == 0 && c->events_trials &&
      (f->level_weight_totals[1] < kTinyWeight || f->level_weight_totals[0] < kTinyWeight)) {
    host_issue_message(372, 139);
    result = 108;
  }
  if (result == 0 && c->noint && d->stored == 1) {
    host_issue_message(372, 12);
    result = 108;
  }
  if (result == 0) result = finish_strata_group(c);
  if (result != 0) {
    raise_worst_status(c, result);
    release_pass_blocks(c);
    return result;
  }

  // Normalization and group constants.
  f->weight_scale = 1.0;
  if (c->normalize && d->total_weight > 0) f->weight_scale = d->total_frequency / d->total_weight;
  for (int32_t l = 0; l <= n; ++l) f->level_weight_totals[l] *= f->weight_scale;
  d->normalized_weight = d->total_weight * f->weight_scale;
  if (d->binomial_switch == 1) d->binomial_constant *= f->weight_scale;
  double squares = 0;
  for (int32_t l = 0; l < n; ++l) squares += f->level_frequency_totals[l] * f->level_frequency_totals[l];
  d->pair_count = d->total_frequency * (d->total_frequency - 1);
  d->discordance_base = d->total_frequency * d->total_frequency - squares;
  f->total_frequency = d->total_frequency;
  f->observations_used = c->events_trials ? d->observations_accepted : d->stored;

  if (settle_parameter_status(c) != 0) {
    release_pass_blocks(c);
    return 1;
  }

  print_data_pass_tables(c);
  note_single_level_class_variables(c);
  // The group's parameter-name records are made for every group: the
  // step's names are kept in a different record form than the fit reads.
  {
    if (build_design_column_map(c) != 0) {
      release_pass_blocks(c);
      return 108;
    }
  }
  release_pass_blocks(c);
  finish_column_statistics(c);
  install_observation_store(c);
  // A domain analysis reports the domain's counts with the descriptive
  // tables, before the fit.
  if (SurveyRecord* survey = c->survey_design; survey && survey->domain_analysis) {
    const int32_t status = survey->operations->summarize_domain(c);
    if (status > 4) {
      raise_worst_status(c, status);
      return 1;
    }
  }
  note_missing_predicted_probabilities(c);
  return 0;
}
