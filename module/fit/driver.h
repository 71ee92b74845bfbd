// The model fit driver: the global score test at the intercept-only
// estimates, the choice of starting values, the iterations and the
// reporting of their outcome in notes, the log and the procedure status.
#pragma once
#include <cstdint>

struct ProcedureContext;

int32_t fit_model(ProcedureContext* context);
int32_t run_model_fit(ProcedureContext* context, int32_t ridging);
