// Link-distribution callbacks of the likelihood: for the logit, normal and
// extreme-value distributions, the negative log of a density, a tail or an
// interval probability, and its derivatives. Model set-up stores the pair of
// the chosen link; model fitting, the ROC refits and the stored-model reader
// call them once or twice per observation and iteration.
#pragma once
#include <cstdint>

// Modes of a callback.
enum : int32_t {
  kLinkDensity = 0,
  kLinkUpperTail = -1,
  kLinkLowerTail = -2,
  kLinkInterval = -3,
};

// args points to x (the linear predictor, or the interval's midpoint) and,
// in interval mode, the half-width w. A probability callback writes one value,
// a derivative callback two (five in interval mode: d/dx, d2/dx2, d/dw,
// d2/dx dw, d2/dw2). Returns 0, or 1 when the value cannot be computed.
using LinkProbCallback = int32_t (*)(int32_t mode, const double* args, void* reserved, double* out);

int32_t logit_link_logprob(int32_t mode, const double* args, void* reserved, double* out);
int32_t logit_link_derivs(int32_t mode, const double* args, void* reserved, double* out);
int32_t normal_link_logprob(int32_t mode, const double* args, void* reserved, double* out);
int32_t normal_link_derivs(int32_t mode, const double* args, void* reserved, double* out);
int32_t cloglog_link_logprob(int32_t mode, const double* args, void* reserved, double* out);
int32_t cloglog_link_derivs(int32_t mode, const double* args, void* reserved, double* out);
