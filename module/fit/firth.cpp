// Firth's penalty: log L* = log L + c ln det I. The log determinant comes
// from sweeping a copy of the information matrix pivot by pivot (the sum of
// the logarithms of the accepted pivots); the penalty's gradient
// c tr(I^-1 dI/dbeta_i) needs the third derivative of the log likelihood in
// the linear predictor, one pass over the observations per parameter, or a
// single pass for the binary logit, where the familiar h (1/2 - P) score
// adjustment does the same.
#include "module/fit/firth.h"

#include <cmath>
#include <cstring>

#include "module/data/fit_fields.h"
#include "module/fit/likelihood.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/numeric/expow.h"
#include "module/numeric/links.h"
#include "module/numeric/packed.h"
#include "module/numeric/products.h"
#include "module/numeric/sweep.h"

#include <vector>

#include "module/data/pass_fields.h"

namespace {

constexpr double kThirdDerivativeCap = 1.3407807929942596e154;

// Marks the parameters that enter the determinant ('0') and those left out
// ('2'); gives their number.
int32_t select_parameters(LoglikState* s) {
  const ProcedureContext* c = s->context;
  const FitFields* f = c->fit;
  const int32_t k = s->intercept_count, p = s->parameter_count;
  char* status = s->fit_status;
  int32_t entering = 0;
  for (int32_t i = 0; i < k && i < p; ++i) {
    const bool enters = !s->no_intercept || (!s->nominal && i > 0);
    status[i] = enters ? '0' : '2';
    entering += enters;
  }
  // A column of an empty level, fixed at 0 before the fit, is left out of
  // the determinant, which is then the same under every coding.
  std::vector<char> empty_level(static_cast<size_t>(std::max(p, 1)), 0);
  if (c->pass != nullptr && c->parameter_status != nullptr && !c->unequal_slopes && !s->nominal)
    for (const ZeroColumnNode* z = c->pass->zero_columns; z != nullptr; z = z->next)
      if (k + z->column < p && c->parameter_status[k + z->column] == '0') empty_level[static_cast<size_t>(k + z->column)] = 1;
  for (int32_t i = k; i < p; ++i) status[i] = empty_level[static_cast<size_t>(i)] ? '2' : '0';
  if ((s->submodel_number != 0 || s->selection_on) && f->effect_first_parameter != nullptr) {
    for (int32_t e = 0; e < f->effect_count; ++e) {
      if (s->effect_status == nullptr || s->effect_status[e] <= '1') continue;
      const int32_t first = f->effect_first_parameter[e];
      for (int32_t q = 0; q < f->effect_parameter_count[e] && first + q < p; ++q) status[first + q] = '2';
    }
  }
  for (int32_t i = k; i < p; ++i) entering += status[i] == '0';
  return entering;
}

// Third derivative weight dW/d(eta) of one term: W is the weight of v v' in
// the information the fit uses (expected under Fisher scoring, observed
// under Newton-Raphson) for an event (true) or a non-event.
double third_derivative_weight(const LoglikState* s, double eta, bool event) {
  double d = 0, u = 0, l = 0;
  s->link_callback(kLinkDensity, &eta, nullptr, &d);
  s->link_callback(kLinkUpperTail, &eta, nullptr, &u);
  s->link_callback(kLinkLowerTail, &eta, nullptr, &l);
  if (s->link_family == 0) {
    // W = PQ under both techniques.
    const double p = compute_exp_checked(-l), q = compute_exp_checked(-u);
    return p * q * (1.0 - 2.0 * p);
  }
  const double a = compute_exp_checked(l - d);  // f / F
  const double b = compute_exp_checked(u - d);  // f / (1 - F)
  if (!s->newton) {
    // W = f^2 / (F (1 - F)); d ln W = 2 d ln f - f/F + f/(1-F).
    const double slope = s->link_family == 1 ? -eta : 1.0 - compute_exp_checked(eta);
    return a * b * (2.0 * slope - a + b);
  }
  if (s->link_family == 1) {
    if (event) return -a * (2.0 * a * a + 3.0 * a * eta + eta * eta - 1.0);
    return b * (2.0 * b * b - 3.0 * b * eta + eta * eta - 1.0);
  }
  // Complementary log-log, u = e^eta: -ln(1 - F) = u has every derivative u;
  // -ln F = -ln(1 - e^-u) has derivative -r(u) with r = u / (e^u - 1).
  const double x = compute_exp_checked(eta);
  if (!event) return x;
  const double em1 = std::expm1(x);
  const double ex = em1 + 1.0;
  const double r1 = (em1 - x * ex) / (em1 * em1);
  const double r2 = (-x * ex * em1 - 2.0 * ex * (em1 - x * ex)) / (em1 * em1 * em1);
  return -x * r1 - x * x * r2;
}

// Design row v: 1 (0 under NOINT) in the constant slot in front of the
// record, then the design values; entries of parameters that did not enter
// are set to 0 once the linear predictor is formed.
template <typename Term>
void for_each_term(LoglikState* s, Term term) {
  ProcedureContext* c = s->context;
  const int32_t m = s->slope_count, p = s->parameter_count;
  double* v = s->record_with_constant;
  double* rec = s->record;
  for (int32_t r = c->read_first(c, rec, s->reader_aux); r >= 0; r = c->read_next(c, rec, s->reader_aux)) {
    if (r > 0) continue;
    const double w = rec[s->weight_slot] * *s->weight_scale;
    rec[s->weight_slot] = w;
    double eta = (s->no_intercept ? 0.0 : s->parameters[0]) + compute_dot_product(s->parameters + 1, rec, m);
    if (s->has_offset) eta += rec[s->offset_slot];
    v[0] = s->no_intercept ? 0.0 : 1.0;
    for (int32_t i = 0; i < p; ++i)
      if (s->fit_status[i] != '1') v[i] = 0.0;
    if (s->events_trials) {
      const double events = rec[s->response_slot];
      const double nonevents = rec[c->fit->trials_slot] - events;
      if (nonevents != 0.0) term(eta, false, nonevents, w);
      if (events != 0.0) term(eta, true, events, w);
    } else {
      const int32_t level = static_cast<int32_t>(std::floor(rec[s->response_slot] + 0.5));
      term(eta, s->category_map[level] == 0, 1.0, w);
    }
  }
}

}  // namespace

int32_t apply_firth_penalty(LoglikState* s, double* log_likelihood) {
  ProcedureContext* c = s->context;
  const int32_t p = s->parameter_count;
  const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
  double* matrix = s->firth_matrix;
  if (matrix != s->information) std::memcpy(matrix, s->information, sizeof(double) * static_cast<size_t>(tri));
  if (select_parameters(s) == 0) return 0;

  // Log determinant over the entering pivots, each judged against its own
  // diagonal as the fit's sweep judges it, so that the determinant takes
  // exactly the columns the fit estimates whatever their units.
  double log_det = 0.0;
  for (int64_t i = 0; i < p; ++i)
    s->pivot_tolerances[i] = relative_pivot_tolerance(matrix[i * (i + 3) / 2], s->singular);
  for (int32_t j = 0; j < p; ++j) {
    if (s->fit_status[j] >= '2') continue;
    const double d = matrix[static_cast<int64_t>(j) * (j + 3) / 2];
    if (d > s->pivot_tolerances[j]) log_det += std::log(d);
    host_sweep_packed(matrix, j, p, s->fit_status, s->sweep_work, s->pivot_tolerances[j]);
  }
  *log_likelihood += s->firth_factor * log_det;
  if (s->gradient == nullptr) return 0;

  const double factor = s->firth_factor;
  const bool running = c->fit->iterations_running != 0;
  const double* v = s->record_with_constant;
  if (s->link_family == 0 && s->intercept_count <= 1 && !c->newfirth) {
    // Binary logit: gradient += 2c PQ (1/2 - P) h w n v with h = v'I^-1 v.
    for_each_term(s, [&](double eta, bool, double count, double w) {
      double l = 0;
      if (s->link_callback(kLinkLowerTail, &eta, nullptr, &l) != 0) fail_evaluation(s, 4883);
      const double prob = compute_exp_checked(-l);
      double h = 0;
      compute_packed_quadratic_form(matrix, p, v, 1, &h, s->sweep_work, 0);
      add_scaled_vector(s->gradient, v, p, 2.0 * factor * prob * (1.0 - prob) * (0.5 - prob) * h * w * count);
    });
    return 0;
  }
  double* derivs = s->firth_derivs;
  for (int32_t i = 0; i < p; ++i) {
    std::memset(derivs, 0, sizeof(double) * static_cast<size_t>(tri));
    bool overflow = false;
    for_each_term(s, [&](double eta, bool event, double count, double w) {
      if (overflow || v[i] == 0.0) return;
      const double a = third_derivative_weight(s, eta, event);
      if (std::fabs(a) > kThirdDerivativeCap && running) {
        overflow = true;
        return;
      }
      add_scaled_outer_product_packed(v, p, a * w * count * v[i], derivs);
    });
    if (overflow) return -1;
    for (int64_t r = 0; r < p; ++r)
      for (int64_t q = 0; q <= r; ++q)
        if (s->fit_status[r] != '1' || s->fit_status[q] != '1') derivs[r * (r + 1) / 2 + q] = 0.0;
    s->gradient[i] += factor * compute_packed_trace_product(matrix, derivs, p);
  }
  return 0;
}

int32_t penalize_williams_equations(ProcedureContext* c, double* matrix, double* estimates) {
  LoglikState* s = c->loglik;
  const LoglikState saved = *s;
  copy_context_to_loglik_state(c);
  const int64_t p = c->parameter_count;
  s->parameters = estimates;
  s->information = matrix;
  s->gradient = matrix + p * (p + 1) / 2;
  s->corner = nullptr;
  // The iteration weighs every parameter the rank pass kept; no effect is
  // left out by a selection at this point.
  s->selection_on = 0;
  s->submodel_number = 0;
  double log_likelihood = 0.0;
  const int32_t result = apply_firth_penalty(s, &log_likelihood);
  *s = saved;
  return result;
}
