// Likelihood kernels of the responses whose k + 1 category probabilities are
// a normalized exponential of k linear predictors: the generalized logit of a
// nominal response and the adjacent-category logit. The score and the
// information are formed in the linear predictors and carried to the
// parameters through the design, so one kernel serves every parameter layout.
#pragma once
#include <cstdint>

struct LoglikState;

int32_t evaluate_likelihood_glogit(LoglikState* state);
int32_t evaluate_likelihood_alogit(LoglikState* state);
// One linear predictor per response function: the cumulative model with
// unequal (or partial) slopes and the continuation-ratio logit.
int32_t evaluate_likelihood_cumulative_unequal(LoglikState* state);
int32_t evaluate_likelihood_cratio(LoglikState* state);
// The pass of these four kernels on worker threads (the state's model code
// picks the kernel): fills the state's gradient and information (cleared by
// the caller) and *log_likelihood. False, with nothing changed, when the
// pass stays on the calling thread (records not in memory, threads off, too
// few records, too many response functions or columns, or a chunk that met
// a value that is not finite or a crossed interval under the barrier).
bool evaluate_nominal_shared(LoglikState* state, double* log_likelihood);

// One observation's gradient terms (weight w, response category c, the k + 1
// category probabilities `probs` and the design row (1, x)) added to
// `gradient` in the parameter layout of the state.
void accumulate_obs_derivs_glogit(double* gradient, const LoglikState* state, int32_t category, const double* probs,
                                  const double* design_row, double weight);
void accumulate_obs_derivs_alogit(double* gradient, const LoglikState* state, int32_t category, const double* probs,
                                  const double* design_row, double weight);
