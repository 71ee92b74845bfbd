// The iterative maximum-likelihood engine: Fisher scoring or Newton-Raphson
// steps over the bordered information matrix, repaired by ridging or step
// halving, ended by the convergence criteria, MAXITER, a failed repair or the
// separation check; with the iteration history and the convergence status.
#pragma once
#include <cstdint>

struct ProcedureContext;

// Result codes of fit_newton_raphson.
enum : int32_t {
  kFitConverged = 0,
  kFitNoAcceptableStep = 1,
  kFitMaxIterations = 2,
  kFitQuasiSeparation = 5,
  kFitCompleteSeparation = 6,
  // The fit ended with an ERROR already issued (the information vanished,
  // an evaluation failed): only with BY groups, otherwise the step stopped.
  kFitEndedWithError = 8,
  kFitNoIterations = -1,
};

// The size of one observation's share of -2 log L: the average weight per
// unit of frequency (after NORMALIZE), exactly 1 without a WEIGHT
// statement. The small guards of the relative criteria scale with it, so
// that weights times any constant leave every verdict as it is.
double weight_unit(const ProcedureContext* context);

// ridging 0: step halving; otherwise ridging (absolute when RIDGING=ABSOLUTE).
// mode 0: all parameters; 1 and 2: the intercepts only, the slopes held.
int32_t fit_newton_raphson(ProcedureContext* context, int32_t ridging, int32_t mode);
int32_t compute_newton_step(ProcedureContext* context, int32_t mode, double* matrix, int32_t n, const double* from,
                            double* to);
// True when the seeded starting estimates `seeded` should give way to
// `fallback`: -2 log L is not finite at the seeds or is larger there than at
// the fallback. Seeds formed on a far-off offset can land where every
// predicted probability is 0 or 1 and nothing can be fitted. Leaves the
// context's estimates and -2 log L as they were.
bool seeded_start_is_worse(ProcedureContext* context, const double* seeded, const double* fallback);
void ridge_packed_diagonal(double* matrix, int32_t n, double r, int32_t absolute);
