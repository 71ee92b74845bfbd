// Firth's penalized likelihood for the models with one intercept.
#pragma once
#include <cstdint>

struct LoglikState;

// Adds c ln det I to *log_likelihood (I the information matrix the state
// points to, which is only read) and, when the state asks for a gradient,
// the penalty's derivative to it. 0, or -1 when a third-derivative weight
// overflows while the iterations run.
int32_t apply_firth_penalty(LoglikState* state, double* log_likelihood);
