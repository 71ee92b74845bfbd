// The likelihood state and its evaluation: copying the context's layout into
// the state once per BY group, and one pass over the BY group's stored
// observations giving -2 log L, the gradient of log L and the expected
// (Fisher scoring) or observed (Newton-Raphson) information matrix of the
// binary and cumulative models. The iterations, the intercept-only fit and
// the fit driver evaluate through these.
#pragma once
#include <cmath>
#include <cstdint>

#include "module/numeric/expow.h"

struct ProcedureContext;
struct LoglikState;

// One binary logit observation at linear predictor eta: the event and
// non-event probabilities and its negative log likelihood, computed from
// exp(-|eta|) so that nothing overflows.
struct LogisticTerm {
  double p, q, neg_log;
};
// The probabilities alone, with e = exp(-|eta|).
struct LogisticProbabilities {
  double e, p, q;
};
inline LogisticProbabilities logistic_probabilities(double eta) {
  double e, p, q;
  if (eta > 0) {
    e = exp_of_nonpositive(-eta);
    p = 1.0 / (1.0 + e);
    q = e * p;
  } else {
    e = exp_of_nonpositive(eta);
    q = 1.0 / (1.0 + e);
    p = e * q;
  }
  return {e, p, q};
}
// The negative log likelihood from eta and its e = exp(-|eta|).
inline double logistic_neg_log(double eta, double e, bool event) {
  const double l = std::log1p(e);
  return event ? (eta > 0 ? l : l - eta) : (eta > 0 ? l + eta : l);
}
inline LogisticTerm logistic_term(double eta, bool event) {
  const LogisticProbabilities pr = logistic_probabilities(eta);
  return {pr.p, pr.q, logistic_neg_log(eta, pr.e, event)};
}

void copy_context_to_loglik_state(ProcedureContext* context);
// Sets the reader switches of a pass: zero-filled design slots and the
// weight slot holding weight x frequency.
void set_reader_switches(LoglikState* state);
int32_t evaluate_likelihood(LoglikState* state);
int32_t evaluate_likelihood_newton(LoglikState* state);
// An evaluation that cannot go on: its ERROR `number` (372, once per BY
// group) and -1. With BY groups the group's fit ends, without them the step
// stops.
int32_t fail_evaluation(LoglikState* state, int32_t number);

// Keeps the likelihood state's work pointers (parameters, information,
// gradient, corner) and puts them back when it goes out of scope, so that an
// evaluation at other parameters or into other arrays leaves the fit's
// state as it was.
class SavedLoglikPointers {
 public:
  explicit SavedLoglikPointers(LoglikState* state);
  ~SavedLoglikPointers();
  SavedLoglikPointers(const SavedLoglikPointers&) = delete;
  SavedLoglikPointers& operator=(const SavedLoglikPointers&) = delete;

 private:
  LoglikState* state_;
  double* parameters_;
  double* information_;
  double* gradient_;
  double* corner_;
};

// The value stored for -2 log L that overflowed or is not a number.
inline constexpr double kNeg2LoglikCap = 1.7976931348623157e308;
