// The conditional (STRATA) analysis of a BY group: the conditional
// likelihood over the strata, the conditional fit through the optimisation
// bridge and the model building that drives it.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct RunFrame;

// -2 log L of the current conditional model (into the fit's -2 log L field)
// at beta (p active parameters); with `gradient` the gradient of -log L,
// with `hessian` (which needs `gradient`) its packed Hessian, elements below
// SINGULAR= set to 0. The log-scale form unless NOLOGSCALE chose the
// rescaled one. Returns 0.
int32_t eval_conditional_loglik(RunFrame* frame, const double* beta, double* hessian, double* gradient, int32_t p,
                                int32_t h);
int32_t eval_conditional_loglik_logscale(RunFrame* frame, const double* beta, double* hessian, double* gradient,
                                         int32_t p, int32_t h);
int32_t eval_conditional_loglik_rescaled(RunFrame* frame, const double* beta, double* hessian, double* gradient,
                                         int32_t p, int32_t h);

// Fits the current conditional model (the columns the run frame's column
// status string keeps) by maximum conditional likelihood and leaves the
// results in the context in the full parameter layout. 0 once the bridge
// has run, 1 when the bridge refuses the problem, else a failure status.
int32_t fit_conditional_model(RunFrame* frame);

// The analysis of one BY group of a STRATA model.
int32_t build_conditional_models(ProcedureContext* context);
// Marks in the run frame's column status ('1' kept, '0' left out) the
// explanatory columns in the model that do not depend linearly on earlier
// ones over the group's observations; notes and equations for the others.
int32_t find_collinear_columns(ProcedureContext* context);

