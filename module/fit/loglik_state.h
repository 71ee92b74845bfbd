// The likelihood state embedded in the procedure context: parameters,
// log-likelihood, gradient and Hessian outputs, flags, link callbacks and the
// model code of the fit. The model-fitting subsystem completes this record;
// the procedure frame only reserves its place in the context.
#pragma once

struct LoglikState {
};
