// Firth's penalized likelihood for the models with one intercept.
#pragma once
#include <cstdint>
#include <vector>

struct LoglikState;
struct ProcedureContext;

// Adds c ln det I to *log_likelihood (I the information matrix the state
// points to, which is only read) and, when the state asks for a gradient,
// the penalty's derivative to it; with a gradient and the state's curvature
// blocks set, also the penalty's negative Hessian where it is not negligible
// beside I (state->firth_curvature_made tells). 0, or -1 when a
// third-derivative weight overflows while the iterations run.
int32_t apply_firth_penalty(LoglikState* state, double* log_likelihood);

// Which information the penalty is built on, in the fit and in every
// evaluation after it (profile limits, likelihood-ratio refits): the
// observed one under Newton-Raphson and through the optimiser, the expected
// one under Fisher scoring.
bool firth_uses_observed_information(const ProcedureContext* context);

// The penalty's gradient at estimates (all p parameters) added to the p
// values that follow the packed p x p information matrix, for the Williams
// iteration's normal equations; the likelihood state is left as it was.
// The context's readers, reader switches and weights must be set for a
// likelihood pass. 0, or -1 as apply_firth_penalty.
int32_t penalize_williams_equations(ProcedureContext* context, double* matrix, double* estimates);

// The design rows of the observations a binary fit's pass reads, each
// signed by its response: the row of an event, minus the row of a
// non-event (an events/trials row with both gives both); rows of no
// weight are left out. Only the parameters `columns` names are kept, in
// that order; the rows are appended to `rows`. The state's parameters must
// point to a parameter vector (the pass forms linear predictors).
void signed_design_rows(LoglikState* state, const std::vector<int32_t>& columns, std::vector<double>& rows);
