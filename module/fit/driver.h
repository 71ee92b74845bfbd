// The model fit driver: the global score test at the intercept-only
// estimates, the choice of starting values, the iterations and the
// reporting of their outcome in notes, the log and the procedure status.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct ParameterNameRecord;

int32_t fit_model(ProcedureContext* context);
// The parameter names of the current model, one record per parameter in
// parameter order: the intercepts, then the parameters of each effect in
// the model (effect status below '2'). Built in the group pool on first use
// and rebuilt by each call; null when the group has no name list.
ParameterNameRecord* build_compact_name_list(ProcedureContext* context);
int32_t run_model_fit(ProcedureContext* context, int32_t ridging);
