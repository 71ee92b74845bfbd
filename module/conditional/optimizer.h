// Likelihood maximization through the optimisation bridge: the bounds and
// linear constraints of the fit, the evaluation callbacks on the module's
// likelihood, the outcome handling and the covariance matrix.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct OptimizerBridge;
struct NloOptions;

// Fits the current model through the bridge. mode 0: the full model;
// 1: the intercepts with every slope fixed at 0; 2: the same without linear
// constraints. Returns a code of the fit engine's vocabulary (0 usable
// estimates, 2 iteration limit, 112 failed) and leaves the estimates,
// -2 log L, the covariance and the status strings in the context.
int32_t maximize_likelihood(ProcedureContext* context, int32_t mode);

// Fills the convergence criteria, the iteration and function-call limits and
// the singularity tolerance that NLOPTIONS left unset from the MODEL options.
// The default ABSCONV of 0 is set only when the objective cannot go below 0
// (`objective_nonnegative`: an unpenalised -2 log L with nothing taken off);
// otherwise an unset ABSCONV stays out of force.
void fill_unset_options(ProcedureContext* context, NloOptions* options, bool objective_nonnegative);

struct NloRun;
// The log's criteria line (372/485 or 486) when the bridge stopped on a
// criterion the user did not ask for while the user asked for others.
void report_unrequested_criterion(ProcedureContext* context, int32_t code, const NloRun* run);

// Creates the step's optimisation bridge record and its two option blocks
// and loads the library, once per step; false (after the log line) when the
// library cannot be used.
bool load_optimizer_bridge(ProcedureContext* context);

// Likelihood-ratio p-value of c'b = 0: the model refitted under the
// constraint through the bridge, its -2 log L against twice the target
// (half of -2 log L of the full fit), both divided by the scale of SCALE=
// (the target already is), 1 df. "." for a missing target or a
// failed refit, 1.0 when the bridge cannot be loaded. The estimates and
// -2 log L of the context are left as they were.
double likelihood_ratio_pvalue(ProcedureContext* context, double target, const double* contrast);

// Minimises -log L under c'b = rhs (and the fit's own bounds and
// constraints) through the bridge: with `technique` (0 the fit's), from
// `point` (all parameters; null: the estimates, as a refit starts), which
// then receives the point reached. Gives the refit's sign (0 usable
// estimates, -1 failed or no bridge) and in *neg2 the last -2 log L the
// bridge evaluated. The estimates, -2 log L and iteration count of the
// context are left as they were.
int32_t minimize_on_hyperplane(ProcedureContext* context, const double* contrast, double rhs, int32_t technique,
                               double* point, double* neg2);

// A constraint node a'b = c (the first E of the list) or a'b >= c.
struct LinearConstraint {
  LinearConstraint* next;
  double* coefficients;
  double rhs;
};
// Rebuilds the list of the fit's linear constraints and the intercept
// bounds; adds to *equalities and *inequalities.
void build_linear_constraints(ProcedureContext* context, double* lower, double* upper, int32_t* equalities,
                              int32_t* inequalities);
// The fit's equality constraints (the list's first nodes) copied into the
// fit fields' constraint rows for the inversions of the information matrix;
// gives their number.
int32_t build_constraint_rows(ProcedureContext* context);
int32_t get_linear_constraint(OptimizerBridge* bridge, int32_t index, double* coefficients, double* rhs);
