// The conditional (STRATA) analysis of a BY group: the conditional
// likelihood over the strata, the conditional fit through the optimisation
// bridge and the model building that drives it.
#pragma once
#include <cstdint>
#include <vector>

struct ProcedureContext;
struct RunFrame;

// -2 log L of the current conditional model (into the fit's -2 log L field)
// at beta (p active parameters); with `gradient` the gradient of -log L,
// with `hessian` (which needs `gradient`) its packed Hessian, elements below
// SINGULAR= set to 0. The log-scale form unless NOLOGSCALE chose the
// rescaled one. The run frame receives the value's two parts: what the
// slopes move and what the offsets fix. Returns 0.
int32_t eval_conditional_loglik(RunFrame* frame, const double* beta, double* hessian, double* gradient, int32_t p,
                                int32_t h);
int32_t eval_conditional_loglik_logscale(RunFrame* frame, const double* beta, double* hessian, double* gradient,
                                         int32_t p, int32_t h);
int32_t eval_conditional_loglik_rescaled(RunFrame* frame, const double* beta, double* hessian, double* gradient,
                                         int32_t p, int32_t h);

// How the strata order their subjects by x'beta (beta over the p active
// columns, offsets left out), over the strata with events and non-events
// whose subjects do not all share one row: 2 when every such stratum puts
// each event strictly above each non-event (beta separates the data
// completely), 1 when some do, 0 when none does. `column_sd` receives the
// standard deviation of each active column over the subjects (p values).
int32_t order_strata_by_predictor(RunFrame* frame, const double* beta, int32_t p, double* column_sd);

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
// The columns of the current model (those `columns`, a column status
// string, keeps) that the conditional likelihood determines whatever the
// estimates: swept in column order over the cross-products of the columns
// centred within the informative strata, weighted by the subjects, with
// tolerances from SINGULAR=. estimable[j] := '1' or '0' (k characters).
// Separation makes the fit's information vanish in directions the design
// determines; this judgement does not move with the estimates.
void find_conditional_design_columns(ProcedureContext* context, const char* columns, char* estimable);
// After the final conditional fit: the directions of the parameters that
// the conditional likelihood does not determine, for the estimability test
// of the statements that evaluate combinations of the parameters (see
// FitFields::conditional_dependencies). The intercept, conditioned away,
// is one of them.
void keep_conditional_dependencies(ProcedureContext* context);
// The NOTE that the columns `left_out` (column indexes) which a conditional
// fit found singular are left out and the model refitted, naming each with
// its reason: constant within every stratum, or linearly dependent on the
// columns that stay (columns[j] == '1').
void note_conditional_columns_left_out(ProcedureContext* context, const std::vector<int32_t>& left_out,
                                       const char* columns);


// Effect selection in the conditional analysis.
// Refits the current model: the collinearity check (unless CHECKDEPENDENCY=
// NONE), the columns of effects out of the model left out, and refits
// without the columns a fit finds singular. 0, or the failing fit's status.
int32_t refit_conditional_model(ProcedureContext* context);
// Information matrix of -log L over every explanatory column at `estimates`
// (full parameter layout) with the score vector in its border row, in the
// full layout (the intercept rows stay 0); the packed matrix has order p + 1.
void eval_conditional_score_matrix(ProcedureContext* context, const double* estimates, double* matrix);
// testable[j] := '1' when column j can be tested within the strata (it does
// not depend on the stratum indicators and the columns in the model), else
// '0'. 1 when the testability is not checked (CHECKDEPENDENCY=NONE or no
// memory), else 0.
int32_t find_testable_columns(ProcedureContext* context, char* testable);
// The group's kept crossproduct matrix `which` (0 or 1) of at least
// `doubles` doubles, cleared; null when memory runs out.
double* kept_selection_matrix(ProcedureContext* context, int32_t which, int64_t doubles);
