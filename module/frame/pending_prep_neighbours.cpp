// Neighbours of the model-variable preparation and the output set-up that
// this build does not have yet. Each definer stops the step with an error
// that names it, never a silent success. The INEST= binding, the OFFSET=
// role check and the used-variable mask are small enough to be given in full
// until the MODEL statement set-up brings its own. Each definition here goes
// as soon as its owner's is in the build.
#include <cstring>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/prep_neighbours.h"
#include "module/frame/slopes_layout.h"
#include "module/model/parameter_names.h"
#include "module/model/spec.h"

namespace {
[[noreturn]] void not_available(const char* what) {
  host_log_printf("%1z%s is not available in this build.", what);
  host_stop_procedure(kStopSetupFailure, 0);
  __builtin_unreachable();
}
}  // namespace

void define_outroc_variables(ProcedureContext*, DataSetObject*, DataSetObject*, int32_t, OutputBinding**,
                                         int32_t) {
  not_available("The OUTROC= data set");
}
void define_output_dataset_variables(ProcedureContext*, StatementNode*) {
  not_available("The OUTPUT statement's OUT= data set");
}
void define_outdesign_variables(ProcedureContext*, int32_t, char**, char**, DataSetObject*, DataSetObject*,
                                            OutputBinding**) {
  not_available("The OUTDESIGN= data set");
}
void bind_scoring_input(ProcedureContext*, int32_t*) { not_available("Scoring with the SCORE statement"); }
void define_outest_data_set(ProcedureContext*) { not_available("The OUTEST= data set"); }

void check_variable_roles(ProcedureContext* context) {
  DesignValueSlot* offset = context->design.offset;
  if (!context->offset_given || !offset || !offset->descriptor) return;
  const ModelVariableInfo* info = offset->descriptor;
  const DesignSpec* spec = context->design.spec;
  for (int32_t i = 0; i < spec->function_count; ++i) {
    const DesignFunction& f = spec->functions[i];
    if (f.class_count + f.continuous_count != 1) continue;
    const DesignVariable& v = f.continuous_count == 1 ? spec->others[f.continuous[0]]
                                                      : spec->classes[f.crossed_count ? f.crossed[0] : f.nesting[0]];
    if (v.descriptor && v.descriptor->number == info->number) {
      host_issue_message(372, 21, info->name_length, info->name);
      host_stop_procedure(kStopSetupFailure, 0);
    }
  }
  const DesignVariable* response = context->response_variable;
  if (!context->events_trials && response && response->descriptor && response->descriptor->number == info->number)
    host_issue_message(372, 429, info->name_length, info->name);
}

void mark_used_variables(ProcedureContext* context) {
  const DesignSpec* spec = context->design.spec;
  context->used_variable_mask = nullptr;
  if (spec->class_count <= 0) return;
  auto* mask = static_cast<uint8_t*>(pool_alloc_zeroed(context->step_pool, spec->class_count));
  if (!mask) {
    host_report_alloc_failure(spec->class_count);
    host_stop_procedure(kStopMemoryExhausted, 0);
  }
  bool any = false;
  auto mark = [&](const int32_t* list, int32_t count) {
    for (int32_t j = 0; j < count; ++j)
      if (list[j] >= 0 && list[j] < spec->class_count) mask[list[j]] = 1, any = true;
  };
  for (int32_t i = 0; i < spec->function_count; ++i) {
    const DesignFunction& f = spec->functions[i];
    mark(f.crossed, f.crossed_count);
    mark(f.nesting, f.nesting_count);
    for (int32_t j = 0; j < f.effect_count; ++j) {
      const DesignEffect& e = spec->effects[f.effects[j]];
      mark(e.classes, e.class_count);
    }
  }
  if (any) {
    context->used_variable_mask = mask;
  } else {
    free_from_pool(context->step_pool, mask);
  }
}

void bind_inest_variables(ProcedureContext* context) {
  InestRecord* inest = context->inest;
  if (context->start_source != 1 || !inest) return;
  const DesignSpec* spec = context->design.spec;
  const int32_t levels = context->response_level_count;
  const int32_t k = levels > 1 ? levels - 1 : levels;
  int64_t n = k + int64_t{spec->total_columns};
  if (context->unequal_slopes) {
    const SlopesLayout* slopes = context->slopes_layout;
    if (slopes && slopes->equal_slopes) {
      n = k;
      for (int32_t i = 0; i < spec->function_count; ++i)
        n += (slopes->equal_slopes[i] == '1' ? 1 : k) * int64_t{spec->functions[i].column_count};
    } else {
      n = int64_t{k} * (spec->total_columns + 1);
    }
  }
  if (n + 1 > INT32_MAX) {
    host_log_printf("%1zThe model has too many parameters for the INEST= data set.");
    host_stop_procedure(kStopSetupFailure, 0);
  }
  if (host_ds_create_binding(inest->data_set, static_cast<int32_t>(n + 1), &inest->binding) != 0 || !inest->binding) {
    host_log_printf("%1zThe INEST= data set cannot be bound.");
    host_stop_procedure(kStopMemoryExhausted, 0);
  }
  int32_t number = 0;
  inest->type_present = host_ds_find_variable(inest->data_set, "_TYPE_", 6, &number, 0) == 0 && number > 0;
  if (inest->type_present) host_ds_bind_variable(inest->binding, number, 0, inest->type_value, 8, kBindRaw, 0, 0);
  inest->values = nullptr;
  if (n > 0) {
    inest->values = static_cast<double*>(pool_alloc(context->step_pool, n * 8, kPoolPlain));
    if (!inest->values) {
      host_report_alloc_failure(n * 8);
      host_stop_procedure(kStopMemoryExhausted, 0);
    }
    for (int64_t i = 0; i < n; ++i) inest->values[i] = missing_dot();
  }
  inest->intercept_count = k;
  inest->slope_count = context->unequal_slopes ? static_cast<int32_t>(n - k) : spec->total_columns;
  inest->slopes = inest->values ? inest->values + k : nullptr;
  const auto* names = static_cast<const ParameterText*>(context->parameter_names);
  auto find = [&](const char* text, int64_t length) {
    int32_t found = 0;
    return host_ds_find_variable(inest->data_set, text, length, &found, 0) == 0 && found > 0 ? found : 0;
  };
  if (n > 0 && names) {
    if (!context->noint) {
      int32_t v = find(names[0].text, names[0].length);
      if (!v) v = find("Intercept1", 10);
      if (!v) {
        host_issue_message(372, 653, static_cast<int32_t>(names[0].length), names[0].text);
      } else {
        host_ds_bind_variable(inest->binding, v, 0, &inest->values[0], 8, kBindRaw, 0, 0);
      }
    }
    for (int64_t i = 1; i < n; ++i) {
      const int32_t v = find(names[i].text, names[i].length);
      if (!v) {
        host_issue_message(372, 653, static_cast<int32_t>(names[i].length), names[i].text);
      } else {
        host_ds_bind_variable(inest->binding, v, 0, &inest->values[i], 8, kBindRaw, 0, 0);
      }
    }
  }
  host_ds_finish_binding(inest->binding);
}
