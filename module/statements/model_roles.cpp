// Three set-up operations of the model-variables preparation: the OFFSET=
// role check (an offset cannot also be an effect of its own), the mask of
// CLASS variables the model uses, and the binding of the INEST= data set's
// variables to one starting value per parameter.
#include <algorithm>
#include <bit>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/frame/roc_request.h"
#include "module/statements/model_setup.h"
#include "module/model/parameter_names.h"
#include "module/model/slopes_layout.h"
#include "platform/dataset.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"

using namespace model_setup;

namespace {
constexpr uint64_t kOrdinaryMissing = 0xFFFFD10000000000ULL;
}  // namespace

void check_variable_roles(ProcedureContext* context) {
  if (!context->offset_given || context->design->offset == nullptr) return;
  const ModelVariableInfo* offset = context->design->offset->descriptor;
  const DesignSpec* spec = context->design->spec;
  const int32_t v = offset->number;
  for (int32_t f = 0; spec != nullptr && f < spec->function_count; ++f) {
    const DesignFunction& fn = spec->functions[f];
    if (fn.class_count + fn.continuous_count != 1) continue;
    const DesignVariable* record = fn.continuous_count == 1 ? &spec->others[fn.continuous[0]]
                                                            : &spec->classes[fn.all_classes[0]];
    if (record->descriptor != nullptr && record->descriptor->number == v) {
      host_issue_message(372, 21, offset->name_length, offset->name);
      host_stop_procedure(kStopSetupFailure, 0);
    }
  }
  if (!context->events_trials && context->response_variable != nullptr &&
      context->response_variable->descriptor != nullptr && context->response_variable->descriptor->number == v)
    host_issue_message(372, 429, offset->name_length, offset->name);
}

void mark_used_variables(ProcedureContext* context) {
  const DesignSpec* spec = context->design->spec;
  context->used_variable_mask = nullptr;
  if (spec == nullptr || spec->class_count == 0) return;
  auto* mask = static_cast<uint8_t*>(step_alloc(context, spec->class_count));
  bool any = false;
  auto mark = [&](int32_t index) {
    if (index >= 0 && index < spec->class_count) {
      mask[index] = 1;
      any = true;
    }
  };
  for (int32_t f = 0; f < spec->function_count; ++f) {
    const DesignFunction& fn = spec->functions[f];
    for (int32_t k = 0; k < fn.class_count; ++k) mark(fn.all_classes[k]);
    for (int32_t e = 0; e < fn.effect_count; ++e) {
      const DesignEffect& effect = spec->effects[fn.effects[e]];
      for (int32_t k = 0; k < effect.class_count; ++k) mark(effect.classes[k]);
    }
  }
  if (any)
    context->used_variable_mask = mask;
  else
    step_free(context, mask);
}

void bind_inest_variables(ProcedureContext* context) {
  if (context->start_source != 1 || context->inest == nullptr) return;
  InestRecord* rec = context->inest;
  const DesignSpec* spec = context->design->spec;
  int64_t k = context->response_level_count;
  if (k > 1) k -= 1;
  int64_t n;
  if (!context->unequal_slopes) {
    n = k + spec->total_columns;
  } else if (const SlopesLayout* layout = context->slopes_layout;
             layout != nullptr && (layout->equal_slopes != nullptr || layout->kinds != nullptr)) {
    // One set of columns for an equal-slopes function, k sets otherwise.
    // The kinds of a partial list give the marker string's answer before
    // the string itself is made.
    n = k;
    for (int32_t f = 0; f < spec->function_count; ++f) {
      const bool equal = layout->equal_slopes != nullptr ? layout->equal_slopes[f] == '1'
                                                         : slope_copies(layout, true, f, 2) == 1;
      n += equal ? spec->functions[f].column_count : k * spec->functions[f].column_count;
    }
  } else {
    n = k * (spec->total_columns + 1LL);
  }
  if (n > INT32_MAX - 1) {
    host_issue_message(174, 21, 2147483647);
    host_stop_procedure(kStopSetupFailure, 0);
  }
  if (const int32_t status = host_ds_create_binding(rec->data_set, static_cast<int32_t>(n + 1), &rec->binding);
      status < 0)
    check_host_status(status);
  int32_t number = 0;
  if (host_ds_find_variable(rec->data_set, "_TYPE_", 6, &number, 0) == 0 && number > 0) {
    rec->type_present = 1;
    host_ds_bind_variable(rec->binding, number, 0, rec->type_value, 8, kBindRaw, 0, 0);
  } else {
    rec->type_present = 0;
  }
  double* values = n > 0 ? static_cast<double*>(step_alloc(context, n * 8)) : nullptr;
  rec->intercept_count = static_cast<int32_t>(k);
  rec->values = values;
  rec->slope_count = context->unequal_slopes ? static_cast<int32_t>(n - k) : spec->total_columns;
  rec->slopes = values != nullptr ? values + k : nullptr;
  for (int64_t i = 0; i < n; ++i) values[i] = std::bit_cast<double>(kOrdinaryMissing);

  const auto* names = static_cast<const ParameterText*>(context->parameter_names);
  auto bind = [&](const char* text, int64_t length, int64_t index) {
    int32_t found = 0;
    if (host_ds_find_variable(rec->data_set, text, length, &found, 0) != 0 || found <= 0) return false;
    host_ds_bind_variable(rec->binding, found, 0, &values[index], 8, kBindRaw, 0, 0);
    return true;
  };
  if (n > 0 && names != nullptr) {
    // Under NOINT the first parameter is bound only when some ROC request
    // refits a sub-model with an intercept (neither NOINT nor PRED=).
    bool refit_with_intercept = false;
    for (const RocRequest* r = context->roc_requests; r != nullptr; r = r->next)
      refit_with_intercept = refit_with_intercept || (!r->noint && !r->pred_given);
    const bool skip_first = context->noint && !refit_with_intercept;
    if (!skip_first) {
      if (!bind(names[0].text, names[0].length, 0) && !bind("Intercept1", 10, 0))
        host_issue_message(372, 653, static_cast<int32_t>(names[0].length), names[0].text);
    }
    // The names are the model's parameters: a count that disagrees with
    // them must not read past their end.
    const int64_t named = std::min<int64_t>(n, context->parameter_count);
    for (int64_t i = 1; i < named; ++i)
      if (!bind(names[i].text, names[i].length, i))
        host_issue_message(372, 653, static_cast<int32_t>(names[i].length), names[i].text);
  }
  if (const int32_t status = host_ds_finish_binding(rec->binding); status < 0) check_host_status(status);
}
