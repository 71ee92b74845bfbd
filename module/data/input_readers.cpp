// Conversion of input rows into observation records. The design reads the
// row and maps its CLASS values; this code checks the response, offset,
// frequency and events/trials values, computes the design row of usable
// observations and fills the frequency, weight, response and trials slots.
#include "module/data/input_readers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module/data/pass_support.h"
#include "module/data/strata_pass.h"
#include "module/model/design_row.h"
#include "platform/dataset.h"
#include "module/data/pass_fields.h"
#include "module/data/fit_fields.h"
#include "module/frame/survey_record.h"

using namespace data_pass;

DataSetObject* input_data_set(ProcedureContext* c) {
  return c->design->access != nullptr ? c->design->access->data_set : nullptr;
}

namespace {

// The design row of an observation with unusable explanatory values, for
// passes that want one anyway (reader mode nonzero, no constructed
// effects): missing levels and values stand in as the reference level and
// value, the row is computed, and then the block of every design function
// that uses a missing variable is set to the missing value.
void compute_partial_row(ProcedureContext* c, double* record) {
  DesignObject* design = c->design;
  DesignSpec* spec = design->spec;
  const int32_t k = c->slope_column_count;
  int32_t* saved_levels = take_array<int32_t>(c->step_pool2, spec->class_count + 1);
  double* saved_values = take_array<double>(c->step_pool2, spec->other_count + 1);
  // A model without CLASS or without other variables has no array to save.
  if (spec->class_count > 0)
    std::memcpy(saved_levels, design->level_indexes, sizeof(int32_t) * static_cast<size_t>(spec->class_count));
  if (spec->other_count > 0)
    std::memcpy(saved_values, design->numeric_values, sizeof(double) * static_cast<size_t>(spec->other_count));
  for (int32_t j = 0; j < spec->class_count; ++j) {
    if (design->level_indexes[j] != -1) continue;
    const DesignVariable& v = spec->classes[j];
    design->level_indexes[j] = v.ref_index >= 0 ? v.ref_index : v.level_count - 1;
  }
  for (int32_t j = 0; j < spec->other_count; ++j)
    if (is_missing_value(design->numeric_values[j])) design->numeric_values[j] = spec->others[j].centre;
  bool complete = true;
  for (int32_t fi = 0; fi < spec->function_count && complete; ++fi) {
    const DesignFunction& f = spec->functions[fi];
    double factor = 1.0;
    for (int32_t m = 0; m < f.continuous_count; ++m) factor *= design->numeric_values[f.continuous[m]];
    if (is_missing_value(factor)) complete = false;
    spec->row_states[fi].factor = factor;
    if ((spec->flags & kSpecFullRank) == 0) {
      const int32_t cell = f.class_count > 0 ? find_cell_index(&f, design->level_indexes) : 0;
      if (f.class_count > 0 && cell >= f.observed_cell_count) complete = false;
      spec->row_states[fi].cell = cell;
    }
  }
  if (!complete) {
    for (int32_t j = 0; j < k; ++j) record[j] = ordinary_missing();
  } else {
    compute_design_row(design, design->numeric_values, design->level_indexes, record);
    const DesignUsageMask* mask = spec->usage_mask;
    for (int32_t fi = 0; fi < spec->function_count; ++fi) {
      if (mask != nullptr && mask->active == '1' && mask->functions != nullptr && mask->functions[fi] == '0') continue;
      const DesignFunction& f = spec->functions[fi];
      bool missing = false;
      for (int32_t m = 0; m < f.class_count; ++m) missing |= saved_levels[f.all_classes[m]] == -1;
      for (int32_t m = 0; m < f.continuous_count; ++m) missing |= is_missing_value(saved_values[f.continuous[m]]);
      if (!missing) continue;
      for (int32_t j = 0; j < f.column_count && f.first_column + j < k; ++j) record[f.first_column + j] = ordinary_missing();
    }
  }
  if (spec->class_count > 0)
    std::memcpy(design->level_indexes, saved_levels, sizeof(int32_t) * static_cast<size_t>(spec->class_count));
  if (spec->other_count > 0)
    std::memcpy(design->numeric_values, saved_values, sizeof(double) * static_cast<size_t>(spec->other_count));
  free_from_pool(c->step_pool2, saved_levels);
  free_from_pool(c->step_pool2, saved_values);
}

}  // namespace

void build_partial_design_row(ProcedureContext* c, double* record) {
  if (c->design->spec->effect_count == 0) {
    compute_partial_row(c, record);
    return;
  }
  for (int32_t j = 0; j < c->slope_column_count; ++j) record[j] = ordinary_missing();
}

int32_t row_skip_reasons(const ProcedureContext* c, const DesignObject* design, int32_t found,
                         const double* responses, double* frequency, double* events, double* trials,
                         int32_t* frequency_kind) {
  int32_t flags = found;
  if (flags != 0 && (flags & kReasonExplanatory) == 0)
    flags &= ~(kReasonNotALevel | kReasonContinuousMissing | kReasonConstructed);
  if (!c->events_trials) {
    const int32_t level = c->response_index >= 0 ? design->level_indexes[c->response_index] : -1;
    if (level < 0) flags |= kReasonResponse;
    else flags &= ~kReasonResponse;
    if ((flags & kReasonResponse) && c->response_variable != nullptr && c->response_variable->missing == 1)
      flags &= ~kReasonResponse;
  } else {
    *events = responses != nullptr ? responses[0] : ordinary_missing();
    *trials = design->trials != nullptr ? design->trials->value : ordinary_missing();
    flags &= ~kReasonResponse;
    if (is_missing_value(*events) || is_missing_value(*trials)) flags |= kReasonResponse;
    else if (*events < 0 || *trials <= 0 || *events > *trials) flags |= kReasonResponse | kReasonEventsTrials;
  }
  if (c->offset_given && design->offset != nullptr && is_missing_value(design->offset->value))
    flags |= kReasonOffsetMissing;
  if (frequency_kind != nullptr) *frequency_kind = kFrequencyWhole;
  if (!is_missing_value(*frequency)) {
    const double whole = std::floor(*frequency);
    if (frequency_kind != nullptr && whole != *frequency)
      *frequency_kind = *frequency > 0 && *frequency < 1 ? kFrequencyFraction : kFrequencyTruncated;
    *frequency = whole;
    if (*frequency < 1) flags |= kReasonFrequencyWeight;
  }
  return flags & ~kReasonAllMembersMissing;
}

void fill_record_slots(const ProcedureContext* c, const DesignObject* design, int32_t flags, double weight,
                       double frequency, double events, double trials, double* record) {
  const FitFields* f = c->fit;
  if (f->offset_slot >= 0) record[f->offset_slot] = design->offset != nullptr ? design->offset->value : 0.0;
  record[f->frequency_slot] = frequency;
  record[f->weight_slot] =
      (f->weight_times_frequency && (flags & kReasonFrequencyWeight) == 0) ? weight * frequency : weight;
  if (!c->events_trials) {
    record[f->response_slot] = c->response_index >= 0 ? design->level_indexes[c->response_index] : -1;
  } else {
    record[f->response_slot] = events;
    if (f->trials_slot >= 0) record[f->trials_slot] = trials;
    if (is_missing_value(events) || is_missing_value(trials)) {
      record[f->weight_slot] = ordinary_missing();
      record[f->frequency_slot] = ordinary_missing();
    }
  }
}

int32_t process_input_observation(ProcedureContext* c, double* record, void* response_buffer) {
  DesignObject* design = c->design;
  DataPassFields* d = c->pass;
  FitFields* f = c->fit;
  auto* responses = static_cast<double*>(response_buffer);
  d->current_weight = 1;
  d->current_frequency = 1;
  const int32_t found = map_observation_levels(design, responses, &d->current_weight, &d->current_frequency);
  double events = 0, trials = 0;
  int32_t flags =
      row_skip_reasons(c, design, found, responses, &d->current_frequency, &events, &trials, &d->current_frequency_kind);
  if (c->events_trials && (flags & kReasonResponse) == 0 && (c->pass->weight_mode & 2)) {
    // A weight whose divisor is not positive has no meaning: the group
    // fails after the pass (the bound goes with the message).
    const double w = (trials - 1) * c->williams_scale + 1;
    if (trials > d->williams_largest_trials) d->williams_largest_trials = trials;
    if (!(w > 0)) d->williams_invalid = 1;
    else if (!is_missing_value(d->current_weight)) d->current_weight /= w;
  }

  // The design columns are written once: the design row where there is one,
  // the fill value elsewhere.
  const int32_t k = c->slope_column_count;
  const double fill = f->zero_fill ? 0.0 : ordinary_missing();
  const int32_t other = flags & ~(kReasonFrequencyWeight | kReasonResponse | kReasonEventsTrials);
  if (flags == 0 || (other == 0 && f->reader_mode != 0)) {
    compute_design_row(design, design->numeric_values, design->level_indexes, record);
    for (int32_t j = std::max(design->spec->total_columns, 0); j < k; ++j) record[j] = fill;
  } else {
    for (int32_t j = 0; j < k; ++j) record[j] = fill;
    if (other != 0) {
      if (f->reader_mode != 0 && design->spec->effect_count == 0) compute_partial_row(c, record);
      else d->observation_used = 0;
    }
  }

  // A domain analysis keeps an observation outside the current domain among
  // the design's observations, with the marker weight in place of its own.
  if (const SurveyRecord* survey = c->survey_design;
      survey && survey->domain_analysis && survey->operations->observation_outside_domain(c))
    d->current_weight = kSurveyMarkerWeight;
  fill_record_slots(c, design, flags, d->current_weight, d->current_frequency, events, trials, record);
  // A survey design gives an observation its stratum and cluster.
  SurveyRecord* survey = c->survey_design;
  if (survey && (survey->stratum_index_column > 0 || survey->cluster_index_column > 0)) {
    int32_t stratum = -1, cluster = -1;
    const int32_t status = survey->operations->find_observation_stratum_cluster(c, &stratum, &cluster);
    if (status > 4) {
      raise_worst_status(c, 1012);
      host_stop_procedure(1012, 0);
    }
    if (stratum == -99 || cluster == -99) flags |= kReasonSurveyDesign;
    else {
      if (stratum >= 0 && survey->stratum_index_column > 0) record[survey->stratum_index_column] = stratum;
      if (cluster >= 0 && survey->cluster_index_column > 0) record[survey->cluster_index_column] = cluster;
    }
  }
  // In a survey analysis an observation that would otherwise be dropped
  // stays among the design's observations (its unit counts) with the marker
  // weight: unusable values stand in as 0 and the response as the first
  // level, so that its contributions are negligible and finite. Only rows
  // without a usable stratum or cluster leave the design.
  if (survey && flags != 0 && (flags & kReasonSurveyDesign) == 0) {
    const int32_t k = c->slope_column_count;
    for (int32_t j = 0; j < k; ++j)
      if (is_missing_value(record[j])) record[j] = 0;
    if (f->offset_slot >= 0 && is_missing_value(record[f->offset_slot])) record[f->offset_slot] = 0;
    if (is_missing_value(d->current_frequency) || d->current_frequency < 1) d->current_frequency = 1;
    d->current_weight = kSurveyMarkerWeight;
    record[f->frequency_slot] = d->current_frequency;
    record[f->weight_slot] = f->weight_times_frequency ? d->current_weight * d->current_frequency : d->current_weight;
    if (!c->events_trials) {
      if (is_missing_value(record[f->response_slot]) || record[f->response_slot] < 0) record[f->response_slot] = 0;
    } else if (flags & (kReasonResponse | kReasonEventsTrials)) {
      record[f->response_slot] = 0;
      if (f->trials_slot >= 0) record[f->trials_slot] = 1;
    }
    flags = 0;
    d->observation_used = 1;
  }
  ++d->observation_counter;
  if (flags == 0 && !key_stratum_of_observation(c, record)) flags |= kReasonExplanatory;
  if (flags != 0) d->observation_used = 0;
  return flags;
}

namespace {

// Fetches the next row of the input data set into the host's current row;
// false at the end of the group.
bool fetch_input_row(DataSetObject* ds) {
  DataSetReadRequest request{};
  request.data_set = ds;
  if (ds->host_flags & kDsFlagInMemory) {
    host_ds_read_next(&request);
  } else {
    request.operation = kReadOpNext;
    request.flags = kReadCountRow;
    const int32_t status = ds->operations->fetch(&request);
    ds->status = status;
    if (status == 0 && (ds->host_flags & kDsFlagFetchFails) == 0) {
      ++ds->row_count;
      ds->current_row = request.row;
    } else {
      host_ds_report_io(&request, status, 1, ds);
    }
  }
  return ds->current_row != nullptr;
}

}  // namespace

int32_t read_first_observation(ProcedureContext* c, double* record, void* response_values) {
  c->pass->observation_counter = 0;
  DataSetObject* ds = input_data_set(c);
  if (ds == nullptr || host_ds_control(ds, kDsControlRewindGroup) != 0) return -1;
  return read_next_observation(c, record, response_values);
}

int32_t read_next_observation(ProcedureContext* c, double* record, void* response_values) {
  c->pass->observation_used = 1;
  DataSetObject* ds = input_data_set(c);
  if (ds == nullptr || !fetch_input_row(ds)) return -1;
  return process_input_observation(c, record, response_values);
}

bool fetch_group_row(ProcedureContext* c, bool first) {
  DataSetObject* ds = input_data_set(c);
  if (ds == nullptr) return false;
  if (first && host_ds_control(ds, kDsControlRewindGroup) != 0) return false;
  return fetch_input_row(ds);
}
