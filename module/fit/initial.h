// User-given starting values (the first PARMS observation of INEST=, or the
// INITIAL values) copied into the parameter estimates and checked.
#pragma once
#include <cstdint>

struct ProcedureContext;

// 0 usable; 112 no PARMS observation; 4 a missing or infinite value of a
// parameter in the model; 3 ordinal intercepts not strictly increasing.
int32_t check_initial_estimates(ProcedureContext* context, int32_t clear_covariance);
