// Starting values from INEST= or INITIAL. The INEST= data set's variables
// are bound once per step to one value per parameter of the step's model;
// a call reads the data set up to its first PARMS observation (or takes the
// first observation when there is no _TYPE_ variable). With BY groups the
// rows of the current group are searched first, so that the OUTEST= data
// set of a BY step reads back as its INEST= with each group starting from
// its own row; a group that the data set does not hold starts from the
// data set's first PARMS row.
#include "module/fit/initial.h"

#include <cmath>
#include <cstring>

#include "module/fit/history.h"
#include "module/data/fit_fields.h"
#include "module/fit/parameter_arrays.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/inest_record.h"
#include "module/model/parameter_names.h"
#include "module/numeric/expow.h"
#include "platform/dataset.h"

namespace {

// Reads on from the current position to the next PARMS observation and loads
// its bound values; false when there is none (or the data set cannot be
// read: the host reports why).
bool next_parms_observation(InestRecord* rec) {
  DataSetObject* ds = rec->data_set;
  for (;;) {
    DataSetReadRequest request{};
    request.data_set = ds;
    request.operation = kReadOpNext;
    const int32_t status = host_ds_read_next(&request);
    if (status == kDsEndOfData || (status == 0 && request.row == nullptr)) return false;
    if (status != 0) {
      host_ds_report_io(&request, status, 1, ds);
      return false;
    }
    host_ds_load_bound_values(rec->binding, nullptr);
    if (!rec->type_present || std::memcmp(rec->type_value, "PARMS", 5) == 0) return true;
  }
}

// Positions the INEST= data set on the first PARMS observation of its
// current group (every row when it is not in BY-group mode) and loads it.
bool load_parms_observation(InestRecord* rec) {
  if (host_ds_control(rec->data_set, kDsControlRewindGroup) != 0) return false;
  return next_parms_observation(rec);
}

// The first PARMS observation among the INEST= rows of the current BY group,
// else of the whole data set.
bool load_group_parms_observation(const ProcedureContext* c, InestRecord* rec) {
  DataSetObject* ds = rec->data_set;
  if (c->by_count > 0 && c->data != nullptr && c->data != ds) {
    if (host_ds_same_data(c->data, ds) == 0 && load_parms_observation(rec)) return true;
    // Every row again: the data set has no BY variables of its own, so its
    // one group is the whole data set.
    if (host_ds_control(ds, kDsControlByGroups) != 0 || host_ds_next_by_group(ds) == 0) return false;
  }
  return load_parms_observation(rec);
}

// The loaded values into the estimates. With BY variables a group may lack
// some of the step's parameters (levels it does not have): the step's names
// are walked with a cursor on the group's names, which keep the step's order.
void copy_inest_values(ProcedureContext* c, const InestRecord* rec, double* b) {
  const int32_t p = c->parameter_count;
  const int32_t n = rec->intercept_count + rec->slope_count;
  const auto* step_names = static_cast<const ParameterText*>(c->parameter_names);
  const ParameterNameRecord* group_names = c->fit->parameter_names;
  if (c->by_count == 0 || step_names == nullptr || group_names == nullptr) {
    for (int32_t i = 0; i < p; ++i) b[i] = i < n ? rec->values[i] : numeric_missing_value();
    return;
  }
  int32_t cursor = 0;
  for (int32_t i = 0; i < n && cursor < p; ++i) {
    const ParameterNameRecord& g = group_names[cursor];
    const bool same = g.length == step_names[i].length &&
                      (g.text == step_names[i].text ||
                       std::memcmp(g.text, step_names[i].text, static_cast<size_t>(g.length)) == 0);
    if (same) b[cursor++] = rec->values[i];
  }
  for (; cursor < p; ++cursor) b[cursor] = numeric_missing_value();
}

// Whether parameter i is an intercept that the model does not have: under
// NOINT (and so under STRATA) the first intercept, and every intercept
// unless the response is ordinal. Without the model-membership string (an
// exact-only analysis) the NOINT rule of INEST= decides.
bool intercept_left_out(const ProcedureContext* c, int32_t i) {
  if (!c->noint || i >= c->intercept_count) return false;
  const FitFields* f = c->fit;
  if (f != nullptr && f->flag_strings != nullptr) return f->flag_strings[i] == '3';
  return i == 0 || !c->ordinal_response;
}

// INITIAL values go, in order, to the parameters the model has: an
// intercept that NOINT or STRATA leaves out takes none. Missing values
// start at 0 and extra ones are ignored, with a note naming both counts.
void copy_initial_values(ProcedureContext* c, double* b) {
  const int32_t p = c->parameter_count;
  int32_t given = 0, slots = 0;
  for (int32_t i = 0; i < p; ++i) {
    if (intercept_left_out(c, i)) continue;
    ++slots;
    if (given < c->initial_count) b[i] = c->initial_values[given++];
  }
  if (c->initial_count != slots && c->initial_count_noted != c->by_group_counter + 1) {
    c->initial_count_noted = c->by_group_counter + 1;
    host_issue_message(372, c->initial_count < slots ? 5700 : 5701, c->initial_count, slots);
  }
}

}  // namespace

int32_t check_initial_estimates(ProcedureContext* c, int32_t clear_covariance) {
  FitFields* f = c->fit;
  const int32_t p = c->parameter_count;
  const int32_t k = c->intercept_count;
  const bool printing = !c->noprint;
  double* b = c->estimates;
  fill_doubles(0.0, b, p);
  if (c->start_source == 1) {
    InestRecord* rec = c->inest;
    if (rec == nullptr || rec->binding == nullptr || !load_group_parms_observation(c, rec)) {
      if (printing) host_print_message(372, 420);
      host_issue_message(372, 420);
      raise_worst_status(c, group_failure_status(c, 112));
      return 112;
    }
    copy_inest_values(c, rec, b);
    if (c->noint) {
      b[0] = 0.0;
      if (!c->ordinal_response)
        for (int32_t i = 1; i < k; ++i) b[i] = 0.0;
    }
  } else if (c->start_source == 3 && c->initial_values) {
    copy_initial_values(c, b);
  }
  int32_t code = 0;
  for (int32_t i = 0; i < p; ++i) {
    if (f->flag_strings && f->flag_strings[i] > '1') {
      b[i] = 0.0;
    } else if (!std::isfinite(b[i])) {
      code = 4;
      break;
    }
  }
  if (code == 0 && c->ordinal_response) {
    for (int32_t i = c->noint ? 2 : 1; i < k; ++i)
      if (b[i - 1] >= b[i]) {
        code = 3;
        break;
      }
  }
  if (code == 0) return 0;
  const int32_t message = code == 4 ? 237 : 238;
  if (printing) {
    f->convergence_status = 3;
    f->null_model = 0;
    FIT_SET_REASON(c, message);
    emit_convergence_row(c, "Vrel.Pelkanor.MConvergenceStatus");
    if (code == 3) {
      char text[256];
      const int32_t n = host_get_message_text(text, sizeof text, 372, message);
      host_log_printf("%1z%*s", n, text);
    }
  }
  if (c->outest) {
    f->convergence_status = 3;
    f->neg2_loglik = numeric_missing_value();
    if (clear_covariance && c->covariance) fill_doubles(0.0, c->covariance, static_cast<int64_t>(p) * (p + 1) / 2);
  }
  return code;
}
