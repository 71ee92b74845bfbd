// One-step deletion (cross-validated) predicted probabilities of a model
// with one response function: for each observation the event probability
// the model would give it when fitted without it, approximated by one
// Newton step from the full fit. The classification table counts these.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct PredictedProbRecord;

// Terms of one linear predictor for the one-step deletion: p, 1 - p, p(1 - p),
// the Newton term t (0 without Newton-Raphson) and the weight W. a and b are
// -log F(eta) and -log(1 - F(eta)) of the link. Return 0.
int32_t loo_logit_terms(int32_t newton, double eta, double a, double b, double* p, double* q, double* pq, double* t,
                        double* W);
int32_t loo_probit_terms(int32_t newton, double eta, double a, double b, double* p, double* q, double* pq, double* t,
                         double* W);
int32_t loo_cloglog_terms(int32_t newton, double eta, double a, double b, double* p, double* q, double* pq, double* t,
                          double* W);

// The cross-validated event probability of one observation from its linear
// predictor eta, the deletion terms p, q, t, W of its link, v = x'Vx and its
// weight w. Single-trial: y is 1 for an event. Events/trials: the
// probability with one of its events removed (*event) and with one of its
// nonevents removed (*nonevent). A missing v gives missing probabilities.
// x'Vx of a packed symmetric V of order n, with Vx left in product (n
// doubles) when given. Positions where x is 0 are skipped, so that the rows
// of parameters that were not estimated (which may hold missing values)
// do not reach the result.
double packed_quadratic_with_product(const double* V, const double* x, int32_t n, double* product);

// The covariance the regression diagnostics and the cross-validated
// probabilities use: the inverse information of the fit, that is the
// covariance before a SCALE= factor was applied to it.
const double* diagnostics_covariance(const ProcedureContext* context);

// g = f(eta)/(p q) of the link (1 for the logit), which turns the residual
// y - p into the observation's score; a and b as for the terms.
double loo_score_factor(int32_t link_code, double eta, double a, double b);

// g is the score factor above.
struct LooObservation {
  double eta, p, q, t, W, v, w, g;
};
double loo_single_trial_probability(ProcedureContext* context, const LooObservation& o, double y);
void loo_events_trials_probabilities(ProcedureContext* context, const LooObservation& o, double* event,
                                     double* nonevent);

// The weighted total of the event level (E) and of both levels (N) of the
// data pass, which the intercept-only model's cross-validated
// probabilities use. The event need not be the first ordered level: EVENT=
// or REF= may pick the second.
void intercept_only_event_totals(const ProcedureContext* context, double* E, double* N);

// True when a slope parameter of the model is in the current model.
bool model_has_slopes(const ProcedureContext* context);
// The cross-validated event probabilities of the observation in the
// likelihood state's record, of weight w (weight x normalisation factor).
// Single trial (events 1 for an event, else 0): both outputs receive the
// probability. Events/trials: *event with one event removed, *nonevent with
// one nonevent removed. Missing when they cannot be formed.
void cross_validated_probabilities(ProcedureContext* context, bool slopes, double events, double w, double* event,
                                   double* nonevent);

// One pass over the group's observations: one record per single-trial
// observation, and for events/trials one for the events and one for the
// nonevents (each when its count is positive), with the cross-validated
// event probability; records whose probability cannot be formed are left
// out. Returns the number of records written into `out` (at most capacity).
int64_t collect_cross_validated_records(ProcedureContext* context, PredictedProbRecord* out, int64_t capacity);
