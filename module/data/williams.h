// Williams' overdispersion parameter of an events/trials response.
#pragma once
#include <cstdint>

struct ProcedureContext;

// Estimates phi for the BY group into the scale record (nothing to do when
// phi was given). 0 success; 1 no usable observation, no residual degrees of
// freedom or no observation with more than one trial; 2 no convergence; 3
// an estimate above 1; 4 an estimate at its lower bound with a Pearson
// chi-square far from its degrees of freedom.
int32_t estimate_williams_scale(ProcedureContext* context);
