// The likelihood state and its evaluation: copying the context's layout into
// the state once per BY group, and one pass over the BY group's stored
// observations giving -2 log L, the gradient of log L and the expected
// (Fisher scoring) or observed (Newton-Raphson) information matrix of the
// binary and cumulative models. The iterations, the intercept-only fit and
// the fit driver evaluate through these.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct LoglikState;

void copy_context_to_loglik_state(ProcedureContext* context);
int32_t evaluate_likelihood(LoglikState* state);
int32_t evaluate_likelihood_newton(LoglikState* state);

// The value stored for -2 log L that overflowed or is not a number.
inline constexpr double kNeg2LoglikCap = 1.7976931348623157e308;
