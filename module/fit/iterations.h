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
  kFitNoIterations = -1,
};

// ridging 0: step halving; otherwise ridging (absolute when RIDGING=ABSOLUTE).
// mode 0: all parameters; 1 and 2: the intercepts only, the slopes held.
int32_t fit_newton_raphson(ProcedureContext* context, int32_t ridging, int32_t mode);
int32_t compute_newton_step(ProcedureContext* context, int32_t mode, double* matrix, int32_t n, const double* from,
                            double* to);
void ridge_packed_diagonal(double* matrix, int32_t n, double r, int32_t absolute);
