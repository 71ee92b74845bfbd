// Model-variable preparation: run once per step after statement processing
// and before the one-time output set-up. Binds the AGGREGATE= variables and
// the response value of the OUTPUT data set, checks the SCORE data sets
// against the BY variables, fixes the number of response levels, finishes
// the model specification (labels, roles, containment, used variables,
// parameter names), builds the effect-name table and prepares OUTEST= and
// INEST=. The steps are callable on their own for tests.
#pragma once
#include <cstdint>

#include "module/frame/containment_entry.h"

struct ProcedureContext;


// One entry of the effect-name table (24 bytes).
struct EffectNameEntry {
  int64_t reserved;
  int64_t length;
  const char* name;
};
static_assert(sizeof(EffectNameEntry) == 24);

void prepare_model_variables(ProcedureContext* context);

// The steps, in the order prepare_model_variables runs them.
void bind_aggregate_and_response(ProcedureContext* context);
void check_score_data_sets(ProcedureContext* context);
void allocate_level_label_buffer(ProcedureContext* context);
void set_response_levels(ProcedureContext* context);
void build_selection_containment(ProcedureContext* context);
void allocate_unequal_slopes_storage(ProcedureContext* context);
void resolve_equalslopes_counts(ProcedureContext* context);
void build_effect_name_table(ProcedureContext* context);
