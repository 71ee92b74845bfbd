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

// Expands, in place, the packed matrix of the k active parameters (status
// '1'), the k-vector that follows it and one spare value into the packed
// matrix of all p parameters followed by a p-vector; the entries of the
// other parameters become 0. The context's estimates receive the active
// estimates in their places and 0 elsewhere.
void expand_active_covariance(ProcedureContext* context, double* matrix, double* vector, const double* estimates,
                              int32_t k, int32_t p);
