// Firth's penalized likelihood for the models with one intercept.
#pragma once
#include <cstdint>

struct LoglikState;

// Adds c ln det I to *log_likelihood (I the information matrix the state
// points to, which is only read) and, when the state asks for a gradient,
// the penalty's derivative to it. 0, or -1 when a third-derivative weight
// overflows while the iterations run.
int32_t apply_firth_penalty(LoglikState* state, double* log_likelihood);

struct ProcedureContext;

// The penalty's gradient at estimates (all p parameters) added to the p
// values that follow the packed p x p information matrix, for the Williams
// iteration's normal equations; the likelihood state is left as it was.
// The context's readers, reader switches and weights must be set for a
// likelihood pass. 0, or -1 as apply_firth_penalty.
int32_t penalize_williams_equations(ProcedureContext* context, double* matrix, double* estimates);
