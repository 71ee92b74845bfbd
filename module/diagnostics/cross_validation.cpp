// One-step deletion probabilities: the leverage-like quadratic form x'Vx of
// the observation's design row with the covariance of the estimates, and the
// link's deletion terms, move the linear predictor by one Newton step of the
// fit without the observation. The observation's score is x w (y - p) g with
// g = f(eta)/(p q), which is 1 only under the logit.
#include "module/diagnostics/cross_validation.h"

#include <algorithm>
#include <cmath>

#include "module/data/fit_fields.h"
#include "module/data/pass_fields.h"
#include "module/frame/assessment_requests.h"
#include "module/frame/context.h"
#include "module/frame/missing.h"
#include "module/frame/scale_record.h"
#include "module/numeric/expow.h"
#include "module/numeric/links.h"
#include "module/numeric/packed.h"

namespace {

constexpr double kLargest = 1.7976931348623157e308;
// When the magnitude of a deletion denominator is below this, the predictor keeps its full-fit
// value instead of being divided by a number near zero.
constexpr double kSmallDelta = 1.053671212772351e-08;

// exp(-x) guarded at both ends.
double G(double x) {
  // The argument is used with its own sign, so callers negate their logarithms first. Below this
  // bound exp would be subnormal and becomes exactly 0; above the upper one it would overflow and
  // is capped.
  if (x < -708.3964185) return 0.0;
  if (x >= 709.782712893384) return kLargest;
  return std::exp(x);
}

double event_probability(ProcedureContext* c, double eta) {
  double a = 0;
  c->link_callback(kLinkLowerTail, &eta, nullptr, &a);
  return G(-a);
}

}  // namespace

// The terms functions receive a = -log p and b = -log q. W is the expected information weight and
// t the factor of the residual in the observed weight W + (y - p) t. Under the logit the two
// weights agree, so t is 0 and the Newton flag is not needed. At eta = 0, p = q = 0.5 and W =
// 0.25.
int32_t loo_logit_terms(int32_t, double, double a, double b, double* p, double* q, double* pq, double* t, double* W) {
  *p = G(-a);
  *q = G(-b);
  *pq = G(-(a + b));
  *t = 0;
  *W = *pq;
  return 0;
}

int32_t loo_probit_terms(int32_t newton, double eta, double a, double b, double* p, double* q, double* pq, double* t,
                         double* W) {
  *p = G(-a);
  *q = G(-b);
  const double s = a + b;
  *pq = G(-s);
  // c is -2 log of the normal density, so exp(s - c) is density squared over pq. Working in
  // logarithms delays underflow in the tails. At eta = 0, W = 0.1592 / 0.25 = 0.637.
  const double c = eta * eta + 1.8378770664093456;
  *W = s - c < 709.782712893384 ? std::exp(s - c) : kLargest;
  *t = 0;
  // Without the Newton flag t stays 0, so the deletion step uses the expected information.
  if (newton) {
    const double g = G(s - c / 2);
    const double u = eta + (*q - *p) * g;
    // A product that would overflow is not formed and t stays 0; for |u| <= 1 it cannot overflow,
    // because g is capped.
    if (std::fabs(u) <= 1 || g < kLargest / std::fabs(u)) *t = u * g;
  }
  return 0;
}

int32_t loo_cloglog_terms(int32_t newton, double, double a, double b, double* p, double* q, double* pq, double* t,
                          double* W) {
  // Here b = -log(1 - F) = exp(eta).
  *p = G(-a);
  *q = G(-b);
  *pq = G(-(a + b));
  // b squared is set to 0 where it would underflow and capped where it would overflow. W is then
  // b^2 q/p, with q/p = exp(a - b).
  double B = b < 1.491668147e-154 ? 0.0 : b >= 1.3407807929942596e154 ? kLargest : b * b;
  if (a - b < -708.3964185 || B == 0) {
    *W = 0;
  } else if (a - b < 709.782712893384) {
    const double e = std::exp(a - b);
    *W = (B > 1 && e > kLargest / B) ? kLargest : B * e;
  }
  *t = 0;
  if (newton) {
    // The floor keeps the logarithm finite when b is 0. With c1 = log(b/p), t is b^2 q/p^2 - b/p;
    // at b = 1, p = 0.632 and t = 0.921 - 1.582 = -0.661.
    const double bb = std::max(b, 1.110223024625157e-16);
    const double c1 = std::log(bb) + a;
    *t = c1 > 709.782712893384 ? kLargest : G(2 * c1 - bb) - std::exp(c1);
  }
  return 0;
}

double loo_score_factor(int32_t link_code, double eta, double a, double b) {
  if (link_code == 1) {
    // phi/(pq) = phi/p + phi/q, each ratio formed from its logarithms so
    // that neither the density nor a tail underflows first.
    const double log_density = 0.5 * eta * eta + 0.9189385332046728;
    // The sum works because 1/p + 1/q = 1/(pq) when p + q = 1. At eta = 0 each term is 0.3989 /
    // 0.5 = 0.798, giving 1.596.
    return G(a - log_density) + G(b - log_density);
  }
  if (link_code == 2) {
    // Here b = exp(eta): f/(pq) = b/p with p = 1 - exp(-b), which tends
    // to 1 in the lower tail and to b in the upper.
    if (!(b > 0)) return 1.0;
    if (b >= kLargest) return kLargest;
    // expm1 keeps p accurate for tiny b, where 1 - exp(-b) would round to 0 and the division would
    // fail.
    return b / -compute_expm1(-b);
  }
  return 1.0;
}

// V holds the lower triangle by rows, so element (2,1) is at 2 * 3 / 2 + 1 = 4. The optional
// product receives Vx and needs n entries.
double packed_quadratic_with_product(const double* V, const double* x, int32_t n, double* product) {
  double v = 0;
  for (int32_t i = 0; i < n; ++i) {
    double inner = 0;
    for (int32_t j = 0; j < n; ++j) {
      // Skipping zeros also keeps a non-finite entry of V in an excluded column out of the sum,
      // since 0 times infinity is NaN.
      if (x[j] == 0) continue;
      const int64_t hi = std::max(i, j), lo = std::min(i, j);
      inner += V[hi * (hi + 1) / 2 + lo] * x[j];
    }
    if (product) product[i] = inner;
    if (x[i] != 0) v += x[i] * inner;
  }
  return v;
}

// The unscaled covariance is used only if the scale record exists, marks it valid and holds a
// pointer to it; otherwise the ordinary covariance serves.
const double* diagnostics_covariance(const ProcedureContext* c) {
  const ScaleRecord* s = c->scale;
  return s != nullptr && s->unscaled_valid && s->unscaled_covariance != nullptr ? s->unscaled_covariance
                                                                                 : c->covariance;
}

double loo_single_trial_probability(ProcedureContext* c, const LooObservation& o, double y) {
  if (is_missing_value(o.v)) return missing_dot();
  // y - p of an event is q, exact in the upper tail.
  const double residual = y == 1 ? o.q : y - o.p;
  // d is the factor by which removing the observation shrinks the information along its design
  // row. With the logit, eta = 0, v = 0.4, w = 1 and y = 1, d = 1 - 0.4 * 0.25 = 0.9, eta moves to
  // -0.2 / 0.9 = -0.222 and the probability falls from 0.5 to 0.445.
  const double d = 1 - o.v * (residual * o.t + o.W) * o.w;
  return event_probability(c, std::fabs(d) < kSmallDelta ? o.eta : o.eta - o.v * residual * o.w * o.g / d);
}

void loo_events_trials_probabilities(ProcedureContext* c, const LooObservation& o, double* event, double* nonevent) {
  if (is_missing_value(o.v)) {
    *event = *nonevent = missing_dot();
    return;
  }
  // One trial is removed, not the whole observation, so w must be the weight of a single trial. A
  // removed event has residual q.
  const double d1 = 1 - o.v * (o.q * o.t + o.W) * o.w;
  *event = event_probability(c, std::fabs(d1) < kSmallDelta ? o.eta : o.eta - o.v * o.q * o.w * o.g / d1);
  // A removed nonevent has residual -p, which turns the sign of both the t term and the step.
  const double d0 = 1 - (o.W - o.p * o.t) * o.v * o.w;
  *nonevent = event_probability(c, std::fabs(d0) < kSmallDelta ? o.eta : o.eta + o.p * o.v * o.w * o.g / d0);
}

void intercept_only_event_totals(const ProcedureContext* c, double* E, double* N) {
  const FitFields& f = *c->fit;
  *E = *N = 0;
  if (f.level_weight_totals == nullptr) return;
  // Events/trials data keep the event total in slot 0; otherwise the inverse category map tells
  // which slot holds it.
  const int32_t event = !c->events_trials && f.category_inverse != nullptr ? f.category_inverse[0] : 0;
  *E = f.level_weight_totals[event == 1 ? 1 : 0];
  *N = f.level_weight_totals[0] + f.level_weight_totals[1];
}

bool model_has_slopes(const ProcedureContext* c) {
  const FitFields& f = *c->fit;
  // Starts at 1 because slot 0 is the intercept. Without flag strings each further parameter
  // counts as in the model.
  for (int32_t j = 1; j < c->parameter_count; ++j)
    if (f.flag_strings == nullptr || f.flag_strings[j] < '2') return true;
  return false;
}

void cross_validated_probabilities(ProcedureContext* c, bool slopes, double events, double w, double* event,
                                   double* nonevent) {
  FitFields& f = *c->fit;
  LoglikState& s = *c->loglik;
  const int32_t m = c->slope_column_count, p = c->parameter_count;
  *event = *nonevent = missing_dot();
  if (!slopes) {
    // Intercept-only model: the event share of the others.
    double E = 0, N = 0;
    // w leaves the total in both cases, but the event sum only when an event is removed. With E =
    // 30, N = 100 and w = 1 the results are 29/99 and 30/99.
    intercept_only_event_totals(c, &E, &N);
    *event = (E - w) / (N - w);
    *nonevent = E / (N - w);
    return;
  }
  using Terms = int32_t (*)(int32_t, double, double, double, double*, double*, double*, double*, double*);
  const Terms terms = c->link_code == 1 ? loo_probit_terms : c->link_code == 2 ? loo_cloglog_terms : loo_logit_terms;
  const double* b = c->estimates;
  double* rec = s.record;
  double* row = s.record_with_constant;
  // Design row (1, x) with the columns of parameters not estimated, or
  // outside the current model, at 0.
  row[0] = c->noint ? 0.0 : 1.0;
  // Only the constant and the excluded columns are written here; the other entries must already
  // hold the current observation's values.
  for (int32_t j = 1; j < p; ++j)
    if (c->parameter_status[j] == '0' || (f.flag_strings != nullptr && f.flag_strings[j] >= '2')) row[j] = 0.0;
  double eta = (c->noint ? 0.0 : b[0]) + compute_dot_product(b + 1, rec, m);
  if (c->offset_given) eta += rec[f.offset_slot];
  double v = packed_quadratic_with_product(diagnostics_covariance(c), row, p, nullptr);
  // A clearly negative form leaves both results missing, while rounding noise just below zero is
  // raised to 0.
  if (v < -1.110223024625157e-13) return;
  v = std::max(v, 0.0);
  double a = 0, u = 0;
  c->link_callback(kLinkLowerTail, &eta, nullptr, &a);
  c->link_callback(kLinkUpperTail, &eta, nullptr, &u);
  double pp, qq, pq, t, W = 0;
  terms(c->newton_raphson, eta, a, u, &pp, &qq, &pq, &t, &W);
  // The initializer is positional, so its order must follow the fields of LooObservation.
  const LooObservation o{eta, pp, qq, t, W, v, w, loo_score_factor(c->link_code, eta, a, u)};
  if (c->events_trials) {
    loo_events_trials_probabilities(c, o, event, nonevent);
  } else {
    *event = *nonevent = loo_single_trial_probability(c, o, events);
  }
}

int64_t collect_cross_validated_records(ProcedureContext* c, PredictedProbRecord* out, int64_t capacity) {
  FitFields& f = *c->fit;
  LoglikState& s = *c->loglik;
  const bool slopes = model_has_slopes(c);
  // The reader settings must be in place before the first read, because the weight is recovered
  // below from the product they request.
  f.reader_mode = s.reader_mode;
  f.zero_fill = 1;
  f.weight_times_frequency = 1;
  double* rec = s.record;
  int64_t n = 0;
  auto add = [&](double event, double probability, double frequency) {
    // Records beyond the capacity are dropped silently, and the returned count covers only those
    // stored.
    if (n < capacity && !std::isnan(probability) && frequency > 0) out[n++] = {event, probability, frequency};
  };
  for (int32_t r = c->read_first(c, rec, s.reader_aux); r >= 0; r = c->read_next(c, rec, s.reader_aux)) {
    if (r > 0) continue;
    // The weight slot holds weight x frequency; the frequency only counts.
    const double frequency = std::floor(rec[f.frequency_slot]);
    // Weight 0.5 with frequency 3 arrives as 1.5 and gives back 0.5 before scaling. A zero
    // frequency may yield infinity or NaN here, but the next check skips that row.
    const double w = rec[f.weight_slot] / rec[f.frequency_slot] * f.weight_scale;
    if (!(frequency > 0) || !(w > 0) || !std::isfinite(w)) continue;
    double events = 0, trials = 1;
    if (c->events_trials) {
      events = rec[f.response_slot];
      trials = rec[f.trials_slot];
      if (!(trials > 0) || events < 0 || events > trials) continue;
    } else {
      // Rounds to the nearest integer, so a level stored as 0.9999999 indexes the map at 1, not 0.
      const auto level = static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
      events = (f.category_map != nullptr ? f.category_map[level] : level) == 0 ? 1 : 0;
    }
    const double nonevents = trials - events;
    double p1 = 0, p0 = 0;
    cross_validated_probabilities(c, slopes, events, w, &p1, &p0);
    if (c->events_trials) {
      // With 3 events in 10 trials and frequency 2, this adds an event record of frequency 6 and a
      // nonevent record of frequency 14.
      if (events > 0) add(1, p1, events * frequency);
      if (nonevents > 0) add(0, p0, nonevents * frequency);
    } else {
      // The choice matters for the intercept-only model, whose two probabilities differ; with
      // slopes both hold the same value.
      add(events, events > 0 ? p1 : p0, frequency);
    }
  }
  return n;
}
