// Likelihood kernels of the binary and cumulative models. The binary kernel
// works on the design row (1, x) in front of the observation record; the
// cumulative kernel keeps the slope-by-slope block in its own packed
// accumulator so each observation costs one packed rank-one update.
#include "module/fit/likelihood.h"

#include <cmath>
#include <cstring>

#include "module/data/fit_fields.h"
#include "module/fit/cumulative_terms.h"
#include "module/fit/firth.h"
#include "module/fit/nominal.h"
#include "module/fit/threaded_pass.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/numeric/expow.h"
#include "module/numeric/links.h"
#include "module/numeric/packed.h"

// With BY groups the iterations see the flag and the group's rows are
// written as unanalysed.
int32_t fail_evaluation(LoglikState* s, int32_t number) {
  ProcedureContext* c = s->context;
  FitFields* f = c->fit;
  if (!f->group_fit_failed) host_issue_message(372, number);
  if (c->by_count > 0) {
    f->group_fit_failed = 1;
    raise_worst_status(c, group_failure_status(c, kStopFatalAnalysis));
    return -1;
  }
  if (*s->status < kStopFatalAnalysis) *s->status = kStopFatalAnalysis;
  host_stop_procedure(kStopFatalAnalysis, 0);
  return -1;
}

namespace {

constexpr double kExpCap = 1.3407807929942596e154;
constexpr double kHalfLargest = 8.988465674311579e307;

void store_neg2(LoglikState* s, double t) {
  if (s->neg2_loglik) *s->neg2_loglik = (t >= kHalfLargest || std::isnan(t)) ? kNeg2LoglikCap : 2.0 * t;
}

void clear_outputs(LoglikState* s, int32_t p) {
  if (s->information && p > 0) std::memset(s->information, 0, sizeof(double) * (static_cast<size_t>(p) * (p + 1) / 2));
  if (s->gradient && p > 0) std::memset(s->gradient, 0, sizeof(double) * static_cast<size_t>(p));
  if (s->corner) *s->corner = 0.0;
}


int32_t evaluate_binary(LoglikState* s, bool newton);

// Firth's penalty on the negative log likelihood sum t of a pass that
// computed the information matrix; gives the penalty's result, 0 when it
// does not apply. The penalty is built on the information the fit uses
// whichever the pass formed: where a caller asks for the other one (the
// observed information of a Fisher-scoring fit, for a Hessian), a second
// pass forms the penalty's own into the penalty's matrix (the binary logit
// has one information for both).
int32_t penalize(LoglikState* s, double* t) {
  if (s->firth != 1 || s->information == nullptr) return 0;
  double log_likelihood = -*t;
  const bool observed = firth_uses_observed_information(s->context);
  int32_t result;
  if (s->link_family == 0 || s->intercept_count > 1 || (s->newton != 0) == observed) {
    result = apply_firth_penalty(s, &log_likelihood);
  } else {
    LoglikState pass = *s;
    double neg2 = 0;
    pass.firth = 0;
    pass.newton = observed ? 1 : 0;
    pass.information = s->firth_matrix;
    pass.gradient = nullptr;
    pass.corner = nullptr;
    pass.neg2_loglik = &neg2;
    const int32_t status = evaluate_binary(&pass, observed);
    if (status != 0) return status;
    LoglikState own = *s;
    own.newton = pass.newton;
    own.information = s->firth_matrix;
    result = apply_firth_penalty(&own, &log_likelihood);
    s->firth_curvature_made = own.firth_curvature_made;
    s->firth_rank = own.firth_rank;
  }
  *t = -log_likelihood;
  return result;
}

double capped_exp(double a) { return a > 308.0 ? kExpCap : compute_exp_checked(a); }

// A failed interval probability of the cumulative kernels: -1 under the
// tolerate-failure switch, otherwise the evaluation fails.
int32_t interval_failure(LoglikState* s) {
  if (s->context->fit->tolerate_failure) return -1;
  return fail_evaluation(s, s->starting_values_given ? 871 : 872);
}

// A failed derivative callback ends the pass. In a fit through the
// optimiser the failure is left to the optimiser (the link-failure switch
// tells it after the run) unless its iterations are already past their
// limit; in any other fit the evaluation fails, or gives -1 under the
// tolerate-failure switch.
int32_t derivative_failure(LoglikState* s) {
  ProcedureContext* c = s->context;
  FitFields* f = c->fit;
  if (c->optimizer_fit) {
    s->derivative_failed = 1;
    if (!f->optimizer_past_limit) return 112;
    if (f->tolerate_failure) return -1;
    if (*s->status < kStopFatalAnalysis) *s->status = kStopFatalAnalysis;
    host_issue_message(372, s->starting_values_given ? 1229 : 1230);
    host_stop_procedure(kStopFatalAnalysis, 0);
    return 112;
  }
  if (f->tolerate_failure) return -1;
  return fail_evaluation(s, s->starting_values_given ? 869 : 870);
}

// Adds one row's terms a v v' to the information and g v to the gradient:
// through the blocked accumulator of the pass when there is one, else at
// once. In an evaluation that may fail (a trial point of a profile search
// or of a constrained refit), a row whose terms would overflow fails it
// (false) rather than the guarded products: such a point lies far out,
// where the derivatives leave the range of doubles sooner the larger a
// covariate's units are.
bool accumulate_row(LoglikState* s, BlockedCrossProducts* blk, const double* v, int32_t n, double a, double g) {
  if (s->context->fit->tolerate_failure) {
    double largest = 0;
    for (int32_t j = 0; j < n; ++j) largest = std::fmax(largest, std::fabs(v[j]));
    constexpr double kBound = 1e290;
    if (!(std::fabs(a) * largest <= kBound / std::fmax(largest, 1.0)) || !(std::fabs(g) * largest <= kBound))
      return false;
  }
  if (blk != nullptr) {
    add_blocked_row(blk, v, a, g);
    return true;
  }
  if (s->gradient) add_scaled_vector(s->gradient, v, n, g);
  if (s->information) add_scaled_outer_product_packed(v, n, a, s->information);
  return true;
}

// Starts the blocked accumulator of a pass over rows of this order, adding
// into info and grad; null (row-by-row updates) when the work area was not
// laid out for it.
BlockedCrossProducts* start_block(LoglikState* s, BlockedCrossProducts* blk, int32_t order, double* info,
                                  double* grad) {
  if (s->block_storage == nullptr || order > s->block_order || (info == nullptr && grad == nullptr)) return nullptr;
  start_blocked_cross_products(blk, s->block_storage, order, info, grad);
  return blk;
}

// One binary term with count a and weight w: event (true) or non-event.
// False when the derivatives are wanted and the negative log probability of
// the term could not be computed (the link gave only a capped value): the
// likelihood at this point is not the model's, as for the observed
// information's failed derivatives.
bool binary_term_fisher(LoglikState* s, BlockedCrossProducts* blk, const double* row, int32_t n, double eta, bool event,
                        double aw, double* t) {
  if (s->link_family == 0) {
    const LogisticTerm term = logistic_term(eta, event);
    *t += aw * term.neg_log;
    return accumulate_row(s, blk, row, n, aw * term.p * term.q, event ? aw * term.q : -aw * term.p);
  }
  double d = 0, u = 0, l = 0;
  s->link_callback(kLinkDensity, &eta, nullptr, &d);
  const int32_t upper = s->link_callback(kLinkUpperTail, &eta, nullptr, &u);
  const int32_t lower = s->link_callback(kLinkLowerTail, &eta, nullptr, &l);
  if ((event ? lower : upper) != 0 && (s->gradient || s->information)) return false;
  const double a = l - d, b = u - d;
  const double v = capped_exp(a + b);
  *t += aw * (event ? l : u);
  const double g = s->gradient ? (event ? aw * capped_exp(a) : -aw * capped_exp(b)) : 0.0;
  return accumulate_row(s, blk, row, n, aw * v, g);
}

// False when the derivative callback failed.
bool binary_term_newton(LoglikState* s, BlockedCrossProducts* blk, const double* row, int32_t n, double eta, bool event,
                        double aw, double* t) {
  const int32_t mode = event ? kLinkLowerTail : kLinkUpperTail;
  double nl = 0, der[2] = {0, 0};
  s->link_callback(mode, &eta, nullptr, &nl);
  *t += aw * nl;
  if (s->gradient || s->information) {
    if (s->deriv_callback(mode, &eta, nullptr, der) != 0) return false;
    return accumulate_row(s, blk, row, n, aw * der[1], -aw * der[0]);
  }
  return true;
}

// Binary model: one intercept, the design row (1, x).
int32_t evaluate_binary(LoglikState* s, bool newton) {
  ProcedureContext* c = s->context;
  const int32_t m = s->slope_count;
  const int32_t n = m + 1;
  clear_outputs(s, n);
  double t = 0;
  double* rec = s->record;
  double* row = s->record_with_constant;
  const bool no_int = s->no_intercept != 0;
  if (!newton && evaluate_binary_threaded(s, &t)) {
    const int32_t result = penalize(s, &t);
    store_neg2(s, t);
    return result;
  }
  BlockedCrossProducts block;
  BlockedCrossProducts* blk = start_block(s, &block, n, s->information, s->gradient);
  for (int32_t r = c->read_first(c, rec, s->reader_aux); r >= 0; r = c->read_next(c, rec, s->reader_aux)) {
    if (r > 0) continue;
    row[0] = 1.0;
    const double w = rec[s->weight_slot] * *s->weight_scale;
    rec[s->weight_slot] = w;
    double eta = (no_int ? 0.0 : s->parameters[0]) + compute_dot_product(s->parameters + 1, rec, m);
    if (s->has_offset) eta += rec[s->offset_slot];
    if (s->linear_predictor_hook) s->linear_predictor_hook(s, rec, &eta);
    auto term = [&](bool event, double count) {
      if (newton) return binary_term_newton(s, blk, row, n, eta, event, count * w, &t);
      return binary_term_fisher(s, blk, row, n, eta, event, count * w, &t);
    };
    bool derived = true;
    if (s->events_trials) {
      const double events = rec[s->response_slot];
      const double nonevents = rec[c->fit->trials_slot] - events;
      if (nonevents != 0.0) derived = term(false, nonevents);
      if (derived && events != 0.0) derived = term(true, events);
    } else {
      const int32_t level = static_cast<int32_t>(std::floor(rec[s->response_slot] + 0.5));
      derived = term(s->category_map[level] == 0, 1.0);
    }
    if (!derived) {
      if (blk != nullptr) finish_blocked_cross_products(blk);
      return derivative_failure(s);
    }
  }
  if (blk != nullptr) finish_blocked_cross_products(blk);
  const int32_t result = penalize(s, &t);
  store_neg2(s, t);
  return result;
}

// Cumulative model, Fisher scoring: P(Y <= j) = F(alpha_j + o + x'beta).
int32_t evaluate_cumulative(LoglikState* s) {
  ProcedureContext* c = s->context;
  const int32_t k = s->intercept_count, m = s->slope_count, p = s->parameter_count;
  clear_outputs(s, p);
  if (double shared = 0; evaluate_cumulative_threaded(s, &shared)) {
    const int32_t result = penalize(s, &shared);
    store_neg2(s, shared);
    return result;
  }
  double* cross = s->cross_terms;
  double* slopes = cross + k;  // packed m x m accumulator
  if (s->information) std::memset(slopes, 0, sizeof(double) * (static_cast<size_t>(m) * (m + 1) / 2));
  double* f = s->densities;       // k + 1 (f[k] = 0)
  double* r = s->inverse_probs;   // k + 1
  double* ell = s->category_sums; // k + 1 negative log probabilities
  double* phi = ell + (k + 1);    // k negative log densities
  double t = 0;
  double* rec = s->record;
  const double* a = s->parameters;
  const double* beta = s->parameters + k;
  BlockedCrossProducts block;
  BlockedCrossProducts* blk =
      start_block(s, &block, m, s->information ? slopes : nullptr, s->gradient ? s->gradient + k : nullptr);
  for (int32_t rr = c->read_first(c, rec, s->reader_aux); rr >= 0; rr = c->read_next(c, rec, s->reader_aux)) {
    if (rr > 0) continue;
    const int32_t cat = static_cast<int32_t>(std::floor(rec[s->response_slot] + 0.5));
    const double w = rec[s->weight_slot] * *s->weight_scale;
    rec[s->weight_slot] = w;
    double sl = compute_dot_product(beta, rec, m);
    if (s->has_offset) sl += rec[s->offset_slot];
    double slope_gradient = 0.0, slope_information = 0.0;
    const cumulative::Terms terms = cumulative::record_terms(s->link_callback, k, a, sl, w, f, ell, r, phi);
    if (terms == cumulative::Terms::failed) return interval_failure(s);
    t += w * ell[cat];
    if (terms == cumulative::Terms::far) {
      if (s->gradient) slope_gradient = cumulative::add_intercept_gradient_far(k, cat, w, phi, ell, s->gradient);
      if (s->information)
        slope_information = cumulative::add_intercept_information_far(k, m, w, phi, ell, rec, s->information);
    } else {
      if (s->gradient) slope_gradient = cumulative::add_intercept_gradient(k, cat, f, r, s->gradient);
      if (s->information) slope_information = cumulative::add_intercept_information(k, m, f, r, rec, s->information);
    }
    if (blk != nullptr) {
      add_blocked_row(blk, rec, slope_information, slope_gradient);
    } else {
      if (s->gradient) add_scaled_vector(s->gradient + k, rec, m, slope_gradient);
      if (s->information) add_scaled_outer_product_packed(rec, m, slope_information, slopes);
    }
  }
  if (blk != nullptr) finish_blocked_cross_products(blk);
  if (s->information) {
    for (int32_t i = 0; i < m; ++i)
      for (int32_t j = 0; j <= i; ++j)
        s->information[static_cast<int64_t>(k + i) * (k + i + 1) / 2 + k + j] +=
            slopes[static_cast<int64_t>(i) * (i + 1) / 2 + j];
  }
  const int32_t result = penalize(s, &t);
  store_neg2(s, t);
  return result;
}

// Adds a * (u v' + v u') to a packed matrix of order n (a * u u' when u == v).
void add_symmetric_pair(double* packed, const double* u, const double* v, int32_t n, double a) {
  if (a == 0.0) return;
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) packed[i * (i + 1) / 2 + j] += a * (u[i] * v[j] + v[i] * u[j]);
}

// Cumulative model, observed information from the derivative callback.
int32_t evaluate_cumulative_newton(LoglikState* s) {
  ProcedureContext* c = s->context;
  const int32_t k = s->intercept_count, m = s->slope_count, p = s->parameter_count;
  clear_outputs(s, p);
  double* dc = s->cross_terms;   // p: derivative of the centre (or predictor)
  double* dh = dc + p;           // p: derivative of the half-width
  double t = 0;
  double* rec = s->record;
  const double* a = s->parameters;
  const double* beta = s->parameters + k;
  int32_t last = 0;
  for (int32_t rr = c->read_first(c, rec, s->reader_aux); rr >= 0; rr = c->read_next(c, rec, s->reader_aux)) {
    if (rr > 0) continue;
    const int32_t cat = static_cast<int32_t>(std::floor(rec[s->response_slot] + 0.5));
    const double w = rec[s->weight_slot] * *s->weight_scale;
    rec[s->weight_slot] = w;
    double sl = compute_dot_product(beta, rec, m);
    if (s->has_offset) sl += rec[s->offset_slot];
    std::memset(dc, 0, sizeof(double) * static_cast<size_t>(2 * p));
    for (int32_t i = 0; i < m; ++i) dc[k + i] = rec[i];
    double nl = 0, der[5] = {0, 0, 0, 0, 0};
    if (cat == 0 || cat == k) {
      const int32_t j = cat == 0 ? 0 : k - 1;
      const int32_t mode = cat == 0 ? kLinkLowerTail : kLinkUpperTail;
      double eta = a[j] + sl;
      if (s->linear_predictor_hook) s->linear_predictor_hook(s, rec, &eta);
      dc[j] = 1.0;
      s->link_callback(mode, &eta, nullptr, &nl);
      t += w * nl;
      if (!s->gradient && !s->information) continue;
      if (s->deriv_callback(mode, &eta, nullptr, der) != 0) return derivative_failure(s);
      if (s->gradient) add_scaled_vector(s->gradient, dc, p, -w * der[0]);
      if (s->information) add_scaled_outer_product_packed(dc, p, w * der[1], s->information);
      continue;
    }
    const double interval[2] = {(a[cat - 1] + a[cat]) / 2 + sl, (a[cat] - a[cat - 1]) / 2};
    // A failed interval probability is the end of an evaluation without
    // derivatives; with derivatives their callback fails at the same
    // interval and ends the pass as a derivative failure.
    last = s->link_callback(kLinkInterval, interval, nullptr, &nl);
    if (last != 0 && !s->gradient && !s->information) return interval_failure(s);
    t += w * nl;
    if (!s->gradient && !s->information) continue;
    if (s->deriv_callback(kLinkInterval, interval, nullptr, der) != 0) return derivative_failure(s);
    dc[cat - 1] = 0.5;
    dc[cat] = 0.5;
    dh[cat - 1] = -0.5;
    dh[cat] = 0.5;
    if (s->gradient) {
      add_scaled_vector(s->gradient, dc, p, -w * der[0]);
      add_scaled_vector(s->gradient, dh, p, -w * der[2]);
    }
    if (s->information) {
      add_symmetric_pair(s->information, dc, dc, p, 0.5 * w * der[1]);
      add_symmetric_pair(s->information, dc, dh, p, w * der[3]);
      add_symmetric_pair(s->information, dh, dh, p, 0.5 * w * der[4]);
    }
  }
  const int32_t result = penalize(s, &t);
  store_neg2(s, t);
  if (s->firth == 1 && s->information) return result;
  return (s->gradient || s->information) ? 0 : last;
}

}  // namespace

void copy_context_to_loglik_state(ProcedureContext* c) {
  LoglikState* s = c->loglik;
  FitFields* f = c->fit;
  s->context = c;
  s->parameters = c->estimates;
  const int64_t p = c->parameter_count;
  s->information = c->covariance;
  s->gradient = c->covariance ? c->covariance + p * (p + 1) / 2 : nullptr;
  s->corner = c->covariance ? c->covariance + p * (p + 1) / 2 + p : nullptr;
  s->neg2_loglik = &f->neg2_loglik;
  s->starting_values_given = c->start_source != 0;
  s->derivative_failed = 0;
  s->fit_status = f->status_block ? f->status_block + f->capacity : nullptr;
  s->effect_status = f->effect_status;
  s->firth = c->firth;
  s->selection_on = c->selection >= 1 && c->selection <= 3;
  s->nominal = c->nominal_response;
  s->unequal_slopes = c->unequal_slopes;
  s->no_intercept = c->noint;
  s->has_offset = c->offset_given;
  s->singular = c->singular;
  s->barrier_level = c->allowc1_tolerance > 0 ? c->allowc1_tolerance : 1.053671212772351e-8;
  s->pivot_tolerances = f->tolerances;
  s->firth_factor = c->firth_factor;
  s->weight_scale = &f->weight_scale;
  s->sweep_work = f->work_area;
  s->record = f->record_block + 1;
  s->record_with_constant = f->record_block;
  s->reader_aux = f->response_values;
  s->coding = c->coding;
  s->reader_mode = f->reader_mode;
  s->intercept_count = c->intercept_count;
  s->parameter_count = c->parameter_count;
  s->link_family = c->link_code;
  s->status = &c->worst_status;
  s->record_slots = c->record_doubles;
  s->offset_slot = f->offset_slot;
  s->response_slot = f->response_slot;
  s->category_map = f->category_map;
  s->category_inverse = f->category_inverse;
  s->category_inverse_copy = f->category_inverse_copy;
  s->slope_count = c->slope_column_count;
  s->weight_slot = f->weight_slot;
  s->events_trials = c->events_trials;
  s->newton = c->newton_raphson;
  s->deriv_callback = c->link_derivative;
  s->link_callback = c->link_callback;
  s->model_code = c->model_code;
}

// Data values so large that their squares (times the weights) overflow leave
// an infinite or missing value in the gradient or information: the sweep
// would then take such a variable for a linear combination of the others
// and print that as a result. The evaluation fails with an ERROR instead.
int32_t stop_on_nonfinite_derivatives(LoglikState* s, int32_t code) {
  const int64_t order = s->intercept_count <= 1 ? s->slope_count + 1 : s->parameter_count;
  bool finite = true;
  if (s->information)
    for (int64_t i = 0; i < order * (order + 1) / 2; ++i) finite = finite && std::isfinite(s->information[i]);
  if (s->gradient)
    for (int64_t i = 0; i < order; ++i) finite = finite && std::isfinite(s->gradient[i]);
  if (finite) return code;
  return fail_evaluation(s, 4882);
}

void set_reader_switches(LoglikState* s) {
  ProcedureContext* c = s->context;
  c->fit->reader_mode = s->reader_mode;
  c->fit->zero_fill = 1;
  c->fit->weight_times_frequency = 1;
}

int32_t evaluate_likelihood(LoglikState* s) {
  set_reader_switches(s);
  if (s->model_code == 4) return stop_on_nonfinite_derivatives(s, evaluate_likelihood_glogit(s));
  if (s->model_code == 5) return stop_on_nonfinite_derivatives(s, evaluate_likelihood_alogit(s));
  if (s->model_code == 6) return stop_on_nonfinite_derivatives(s, evaluate_likelihood_cratio(s));
  if (s->unequal_slopes && s->model_code >= 1 && s->model_code <= 3 && s->intercept_count > 1)
    return stop_on_nonfinite_derivatives(s, evaluate_likelihood_cumulative_unequal(s));
  if (s->newton) return evaluate_likelihood_newton(s);
  if (s->intercept_count <= 1) return stop_on_nonfinite_derivatives(s, evaluate_binary(s, false));
  return stop_on_nonfinite_derivatives(s, evaluate_cumulative(s));
}

int32_t evaluate_likelihood_newton(LoglikState* s) {
  s->derivative_failed = 0;
  set_reader_switches(s);
  const int32_t result = s->intercept_count <= 1 ? evaluate_binary(s, true) : evaluate_cumulative_newton(s);
  // A pass ended by a failed derivative left its outputs incomplete.
  if (s->derivative_failed) return result;
  return stop_on_nonfinite_derivatives(s, result);
}

SavedLoglikPointers::SavedLoglikPointers(LoglikState* state)
    : state_(state), parameters_(state->parameters), information_(state->information), gradient_(state->gradient),
      corner_(state->corner) {}

SavedLoglikPointers::~SavedLoglikPointers() {
  state_->parameters = parameters_;
  state_->information = information_;
  state_->gradient = gradient_;
  state_->corner = corner_;
}
