// Likelihood maximization through the optimisation bridge. The bridge
// minimizes -log L (half of -2 log L); the callbacks hand it the gradient of
// -log L (the negated score) and the information matrix as its Hessian.
#include "module/conditional/optimizer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/fit/design_pivots.h"
#include "module/fit/driver.h"
#include "module/fit/history.h"
#include "module/fit/inversion.h"
#include "module/fit/likelihood.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/scale_record.h"
#include "module/numeric/chisq.h"
#include "module/numeric/expow.h"
#include "platform/nlo_bridge.h"

namespace {

constexpr double kLargest = 1.7976931348623157e308;
constexpr double kGap = 1.0536712127723509e-08;

// Per-group state of the optimiser fits, in the fit work pool.
struct OptimizerState {
  double* lower;
  double* upper;
  LinearConstraint* head;
  int32_t equalities;
  int32_t inequalities;
  char* last_status;        // status copy of the last full fit
  char* last_membership;    // '1' over its model's parameters, '2' over the others
  int32_t estimated_slopes; // its count of estimated slopes
  OutputObject* history_group;  // ITPRINT: the "Itprint" group of the running fit
};

OptimizerState* state_of(ProcedureContext* c) {
  FitFields* f = c->fit;
  if (f->optimizer_state == nullptr) {
    const int64_t p = c->parameter_count;
    auto* s = static_cast<OptimizerState*>(pool_alloc_zeroed(c->fit_pool, sizeof(OptimizerState)));
    s->lower = static_cast<double*>(pool_alloc_zeroed(c->fit_pool, 8 * (p + 1)));
    s->upper = static_cast<double*>(pool_alloc_zeroed(c->fit_pool, 8 * (p + 1)));
    s->last_status = static_cast<char*>(pool_alloc_zeroed(c->fit_pool, p + 1));
    s->last_membership = static_cast<char*>(pool_alloc_zeroed(c->fit_pool, p + 1));
    if (!s->lower || !s->upper || !s->last_status || !s->last_membership)
      host_stop_procedure(kStopMemoryExhausted, 0);
    f->optimizer_state = s;
  }
  return static_cast<OptimizerState*>(f->optimizer_state);
}

ProcedureContext* context_of(OptimizerBridge* b) { return static_cast<ProcedureContext*>(b->options->user); }

// One evaluation at the bridge's current point: objective always, gradient
// and Hessian when asked.
int32_t evaluate_at_point(OptimizerBridge* b, bool gradient, bool hessian) {
  ProcedureContext* c = context_of(b);
  NloRun* r = b->run;
  LoglikState* s = c->loglik;
  r->eval_state = 2;
  r->evaluations += 1;
  if (gradient) r->gradient_evaluations += 1;
  if (hessian) r->hessian_evaluations += 1;
  if (!gradient) r->objective_only = 1;
  const int32_t p = c->parameter_count;
  int32_t status;
  {
    const SavedLoglikPointers saved(s);
    s->parameters = r->x;
    s->gradient = gradient ? r->gradient : nullptr;
    s->information = (hessian || c->firth == 1) ? r->hessian : nullptr;
    s->corner = nullptr;
    c->fit->order_violation = 0;
    c->fit->optimizer_past_limit = r->iterations > b->options->max_iterations ? 1 : 0;
    // The bridge's Hessian is that of -log L: the observed information,
    // under FIRTH with the penalty's curvature added where it matters while
    // the fit iterates (the final one, which the covariance is read from,
    // is the information alone).
    const int32_t saved_newton = s->newton;
    s->newton = 1;
    double* curvature = hessian && c->firth == 1 && !r->final_derivatives ? c->fit->firth_step_curvature : nullptr;
    s->firth_curvature = curvature;
    s->firth_curvature_made = 0;
    status = evaluate_likelihood(s);
    s->firth_curvature = nullptr;
    s->newton = saved_newton;
    c->fit->optimizer_past_limit = 0;
    if (status == 0 && curvature != nullptr && s->firth_curvature_made)
      for (int64_t i = 0; i < static_cast<int64_t>(p) * (p + 1) / 2; ++i) r->hessian[i] += curvature[i];
  }
  if (status != 0) return status;
  if (gradient)
    for (int32_t i = 0; i < p; ++i) r->gradient[i] = -r->gradient[i];
  r->f = 0.5 * c->fit->neg2_loglik;
  if (!gradient && r->objective_location) *r->objective_location = r->f;
  return 0;
}

int32_t eval_nlo_objective(OptimizerBridge* b) { return evaluate_at_point(b, false, false); }
int32_t eval_nlo_objective_grad(OptimizerBridge* b) { return evaluate_at_point(b, true, false); }
int32_t eval_nlo_objective_grad_hess(OptimizerBridge* b) { return evaluate_at_point(b, true, true); }

// Iteration history (ITPRINT): the history table of the fit engine, one row
// before the first iteration and one after each, showing -2 log L and the
// estimates that the bridge updates in place.
void history_row(OptimizerBridge* b) {
  ProcedureContext* c = context_of(b);
  FitFields* f = c->fit;
  f->iteration = static_cast<int32_t>(b->run->iterations);
  f->neg2_loglik = 2.0 * b->run->f;
  f->ridge_value = b->run->ridge;
  add_history_row(c);
}
int32_t print_nlo_iteration_history(OptimizerBridge* b) {
  ProcedureContext* c = context_of(b);
  OptimizerState* st = state_of(c);
  st->history_group = open_itprint_group(c);
  start_history_output(c);
  history_row(b);
  return 0;
}
int32_t emit_nlo_iteration_row(OptimizerBridge* b) {
  history_row(b);
  return 0;
}
int32_t finish_nlo_iteration_history(OptimizerBridge* b) {
  end_history_output(context_of(b));
  return 0;
}

// Whether the linear predictors of some observation's response functions
// are out of order at the estimates (an evaluation without derivatives; -2
// log L of the fit is kept).
bool predictors_out_of_order(ProcedureContext* c) {
  LoglikState* s = c->loglik;
  FitFields* f = c->fit;
  const double neg2 = f->neg2_loglik;
  {
    const SavedLoglikPointers saved(s);
    s->parameters = c->estimates;
    s->information = nullptr;
    s->gradient = nullptr;
    s->corner = nullptr;
    f->order_violation = 0;
    evaluate_likelihood(s);
  }
  f->neg2_loglik = neg2;
  return f->order_violation != 0;
}

LinearConstraint* new_constraint(ProcedureContext* c, LinearConstraint** tail, LinearConstraint** head) {
  auto* node = static_cast<LinearConstraint*>(pool_alloc_zeroed(c->fit_pool, sizeof(LinearConstraint)));
  if (!node) host_stop_procedure(kStopMemoryExhausted, 0);
  node->coefficients = static_cast<double*>(pool_alloc_zeroed(c->fit_pool, 8 * static_cast<int64_t>(c->parameter_count)));
  if (!node->coefficients) host_stop_procedure(kStopMemoryExhausted, 0);
  if (*tail) (*tail)->next = node;
  else *head = node;
  *tail = node;
  return node;
}

// Intercept j's position among the parameters after a reordering of the
// response levels (identity unless the levels were reordered).
int32_t intercept_position(const ProcedureContext*, int32_t j) { return j; }

// The rounded starting intercepts: 37.4 -> 40, 3.74 -> 3.7, 0.0374 -> 0.037.
void round_intercepts(ProcedureContext* c) {
  for (int32_t j = 0; j < c->intercept_count; ++j) {
    double& b = c->estimates[j];
    if (b == 0.0) {
      b = kGap;
      continue;
    }
    int32_t e = static_cast<int32_t>(std::floor(std::log10(std::fabs(b))));
    if (e <= 0) e -= 1;
    uint32_t status = 0;
    double unit = compute_power_with_status(10.0, e, &status);
    if (status != 0) unit = 0.1;
    double rounded = b;
    round_to_unit(b, unit, &rounded);
    b = rounded == 0.0 ? b + kGap : rounded;
  }
}

// The covariance matrix of a full fit from the final Hessian of -log L:
// parameters fixed by bounds are not pivoted.
void compute_covariance(ProcedureContext* c, OptimizerBridge* b, OptimizerState* st) {
  FitFields* f = c->fit;
  LoglikState* s = c->loglik;
  const int32_t p = c->parameter_count;
  const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
  NloRun* r = b->run;
  r->final_derivatives = 1;
  b->operations->final_derivatives(b);
  std::memcpy(c->covariance, r->hessian, sizeof(double) * static_cast<size_t>(tri));
  for (int32_t i = 0; i < p; ++i) c->covariance[tri + i] = -r->gradient[i];
  // Fixed parameters take no part in the inversion.
  char* saved = f->flag_strings;
  char* activity = static_cast<char*>(pool_alloc_zeroed(c->fit_pool, p + 1));
  for (int32_t i = 0; i < p; ++i) {
    activity[i] = saved ? saved[i] : '1';
    if (st->lower[i] == st->upper[i]) activity[i] = '2';
  }
  f->flag_strings = activity;
  // The information kept unswept: a pivot the design determines that the
  // inversion rejects at estimates that run away is swept from it again.
  std::vector<double> information(c->covariance, c->covariance + tri + p + 1);
  information[static_cast<size_t>(tri + p)] = 0;
  double* info = s->information;
  s->information = c->covariance;
  invert_information_matrix_basic(c);
  s->information = info;
  if (constraint_count(f) == 0 && keep_design_pivots(c, information.data()) != 0) {
    // As the inversion leaves them: rows of unswept pivots hold 0.
    for (int64_t i = 0; i < p; ++i)
      for (int64_t j = 0; j <= i; ++j)
        if (c->parameter_status[i] != '1' || c->parameter_status[j] != '1') c->covariance[i * (i + 1) / 2 + j] = 0.0;
  }
  f->flag_strings = saved;
  std::memcpy(st->last_status, c->parameter_status, static_cast<size_t>(p));
  // A parameter outside this fit's model was not found singular: an effect
  // that enters later is estimated.
  for (int32_t i = 0; i < p; ++i) {
    const bool outside = saved && saved[i] > '1';
    if (outside) st->last_status[i] = '2';
    st->last_membership[i] = outside ? '2' : '1';
  }
  int32_t slopes = 0;
  for (int32_t i = c->intercept_count; i < p; ++i) slopes += c->parameter_status[i] == '1';
  st->estimated_slopes = slopes;
  f->estimated_slope_count = slopes;
}

}  // namespace

void build_linear_constraints(ProcedureContext* c, double* lower, double* upper, int32_t* equalities,
                              int32_t* inequalities) {
  OptimizerState* st = state_of(c);
  const int32_t k = c->intercept_count;
  const bool cumulative = c->model_code >= 1 && c->model_code <= 3;
  const bool ordered = k >= 2 && !c->events_trials && !c->unequal_slopes && cumulative;
  // The old nodes stay in the fit pool until the group ends.
  st->head = nullptr;
  const bool equal_intercepts = c->intercepts_in_slopes != 0;
  bool all_fixed = false;
  if (c->noint) {
    if (k >= 2 && (c->model_code >= 4 || equal_intercepts)) {
      for (int32_t j = 0; j < k; ++j) lower[j] = upper[j] = 0.0;
      all_fixed = true;
    } else {
      lower[0] = upper[0] = 0.0;
    }
  }
  LinearConstraint* tail = nullptr;
  LinearConstraint* head = nullptr;
  if (equal_intercepts && !c->noint && k >= 2) {
    for (int32_t j = 1; j < k; ++j) {
      LinearConstraint* n = new_constraint(c, &tail, &head);
      n->coefficients[intercept_position(c, j - 1)] = -1.0;
      n->coefficients[intercept_position(c, j)] = 1.0;
      n->rhs = c->ordinal_response ? kGap : 0.0;
      ++*equalities;
    }
  }
  if (c->fit->refit_coefficients != nullptr) {
    LinearConstraint* n = new_constraint(c, &tail, &head);
    std::memcpy(n->coefficients, c->fit->refit_coefficients, sizeof(double) * static_cast<size_t>(c->parameter_count));
    n->rhs = c->fit->refit_rhs;
    ++*equalities;
  }
  if (!equal_intercepts && ordered && !all_fixed) {
    for (int32_t j = 1; j < k; ++j) {
      LinearConstraint* n = new_constraint(c, &tail, &head);
      n->coefficients[intercept_position(c, j - 1)] = -1.0;
      n->coefficients[intercept_position(c, j)] = 1.0;
      n->rhs = 0.0;
      ++*inequalities;
    }
  }
  st->head = head;
}

int32_t build_constraint_rows(ProcedureContext* c) {
  FitFields* f = c->fit;
  const int32_t p = c->parameter_count;
  std::vector<double> lower(static_cast<size_t>(p) + 1, -kLargest), upper(static_cast<size_t>(p) + 1, kLargest);
  int32_t equalities = 0, inequalities = 0;
  build_linear_constraints(c, lower.data(), upper.data(), &equalities, &inequalities);
  if (f->constraint_rows) free_from_pool(c->fit_pool, f->constraint_rows);
  f->constraint_rows = nullptr;
  f->constraint_row_count = 0;
  // Only the equalities restrict the covariance: an ordering of the
  // intercepts is an inequality the estimates satisfy without being held
  // to it.
  if (equalities == 0 || p == 0) return 0;
  f->constraint_rows =
      static_cast<double*>(pool_alloc_zeroed(c->fit_pool, 8 * static_cast<int64_t>(equalities) * p));
  if (!f->constraint_rows) host_stop_procedure(kStopMemoryExhausted, 0);
  const LinearConstraint* n = state_of(c)->head;
  for (int32_t j = 0; j < equalities && n; ++j, n = n->next)
    std::memcpy(f->constraint_rows + static_cast<int64_t>(j) * p, n->coefficients, sizeof(double) * static_cast<size_t>(p));
  f->constraint_row_count = equalities;
  return equalities;
}

int32_t get_linear_constraint(OptimizerBridge* b, int32_t index, double* coefficients, double* rhs) {
  ProcedureContext* c = context_of(b);
  const LinearConstraint* n = state_of(c)->head;
  for (int32_t i = 0; i < index && n; ++i) n = n->next;
  if (!n) return 1;
  std::memcpy(coefficients, n->coefficients, sizeof(double) * static_cast<size_t>(b->options->n));
  *rhs = n->rhs;
  return 0;
}

// The criteria line of the log when the bridge stopped on a criterion the
// user did not ask for while the user asked for others.
void report_unrequested_criterion(ProcedureContext* c, int32_t code, const NloRun* r) {
  const uint32_t bits = c->convergence_bits;
  const bool requested_any = (bits & (1 | 4 | 8 | 0x20)) != 0;
  const bool unrequested = (code == 2 && !(bits & 1)) || (code == 5 && !(bits & 4)) || (code == 6 && !(bits & 0x20)) ||
                           (code == 7 && !(bits & 8));
  if (!requested_any || !unrequested) return;
  struct Piece {
    uint32_t bit;
    const char* format;
    int32_t code;
  };
  static const Piece pieces[4] = {{1, " ABSFCONV=%8g", 2}, {4, " FCONV=%8g", 5}, {0x20, " GCONV=%8g", 6}, {8, " XCONV=%8g", 7}};
  int32_t count = 0;
  for (const Piece& p : pieces) count += (bits & p.bit) != 0;
  host_begin_message(372, count >= 2 ? 485 : 486);
  bool first = true;
  for (const Piece& p : pieces) {
    if (!(bits & p.bit)) continue;
    if (!first) host_append_message(",");
    host_append_message(p.format, r->effective_criteria[p.code - 1]);
    first = false;
  }
  host_append_message(".");
  host_put_message_line(0);
}

constexpr const char* kNloLibrary = "qornlobr";

// Creates the bridge record and the two option blocks and loads the
// library; false (after the log line) when the library cannot be used.
bool load_optimizer_bridge(ProcedureContext* c) {
  RunFrame* frame = c->run_frame;
  if (frame->optimizer) return true;
  auto* bridge = static_cast<OptimizerBridge*>(pool_alloc_zeroed(c->step_pool, sizeof(OptimizerBridge)));
  auto* options = static_cast<NloOptions*>(pool_alloc_zeroed(c->step_pool, sizeof(NloOptions)));
  void* frame_block = pool_alloc_zeroed(c->step_pool, sizeof(NloOptions));
  if (!bridge || !options || !frame_block) host_stop_procedure(kStopMemoryExhausted, 0);
  bridge->options = options;
  void* handle = nullptr;
  void* entry = nullptr;
  void* out = nullptr;
  bool loaded = host_load_extension(&handle, kNloLibrary, 3, 1, 0, 1) == 0 && handle;
  bridge->library = handle;
  if (loaded) loaded = host_get_extension_entry(handle, &entry) == 0;
  if (loaded && entry) loaded = reinterpret_cast<NloEntryFn>(entry)(bridge, &out) == 0;
  // A library without an entry counts as loaded, but offers no operation:
  // the fits that need it are refused when they run.
  if (!loaded) {
    host_log_printf("%2zcould not load %s bridge: Your installation of QOR is likely not correct.", kNloLibrary);
    return false;
  }
  frame->optimizer = bridge;
  frame->nloptions_block = frame_block;
  if (bridge->operations && bridge->run) {
    frame->maximize = maximize_likelihood;
    frame->build_constraint_rows = build_constraint_rows;
  }
  return true;
}

int32_t minimize_on_hyperplane(ProcedureContext* c, const double* contrast, double rhs, int32_t technique,
                               double* point, double* neg2) {
  *neg2 = missing_dot();
  if (!load_optimizer_bridge(c) || c->run_frame->maximize == nullptr) return -1;
  FitFields* f = c->fit;
  NloOptions* o = c->run_frame->optimizer->options;
  const int32_t p = c->parameter_count;
  std::vector<double> estimates(c->estimates, c->estimates + p);
  const double saved_neg2 = f->neg2_loglik;
  const int32_t iteration = f->iteration;
  const uint8_t noprint = c->noprint;
  const auto tolerate = f->tolerate_failure;
  const int32_t saved_technique = o->technique;
  std::vector<double> coefficients(contrast, contrast + p);
  f->refit_coefficients = coefficients.data();
  f->refit_rhs = rhs;
  f->refit_keeps_start = point != nullptr;
  if (point != nullptr) std::memcpy(c->estimates, point, sizeof(double) * static_cast<size_t>(p));
  if (technique != 0) o->technique = technique;
  c->noprint = 1;
  f->tolerate_failure = 1;
  const int32_t result = maximize_likelihood(c, 0);
  *neg2 = f->neg2_loglik;
  if (point != nullptr) std::memcpy(point, c->estimates, sizeof(double) * static_cast<size_t>(p));
  o->technique = saved_technique;
  f->refit_coefficients = nullptr;
  f->refit_rhs = 0;
  f->refit_keeps_start = 0;
  f->tolerate_failure = tolerate;
  c->noprint = noprint;
  std::memcpy(c->estimates, estimates.data(), sizeof(double) * static_cast<size_t>(p));
  f->neg2_loglik = saved_neg2;
  f->iteration = iteration;
  return result;
}

double likelihood_ratio_pvalue(ProcedureContext* c, double target, const double* contrast) {
  if (is_missing_value(target)) return missing_dot();
  if (!load_optimizer_bridge(c) || c->run_frame->maximize == nullptr) return 1.0;
  double refit = 0;
  const int32_t result = minimize_on_hyperplane(c, contrast, 0.0, 0, nullptr, &refit);
  if (result < 0 || is_missing_value(refit) || refit <= -kLargest) return missing_dot();
  // The target is scaled already; the constrained fit's -2 log L is scaled here.
  const double scaled = refit / scale_factor_in_force(c->scale, c->scale_given);
  return compute_chisq_upper_prob(std::max(0.0, scaled - 2.0 * target), 1);
}

void fill_unset_options(ProcedureContext* c, NloOptions* o, bool objective_nonnegative) {
  uint32_t bits = c->convergence_bits & 0xF;
  if (bits == 0) bits = 2;
  auto fill = [](double& v, double value) {
    if (is_missing_value(v)) v = value;
  };
  // ABSCONV: the value NLOPTIONS gave, else 0 only for an objective that
  // cannot fall below it. A penalised -2 log L, or one less a constant, can
  // be below 0 well before the optimum, and an ABSCONV of 0 would end such a
  // fit there. (The option block outlives the fit, so the default is set
  // afresh for each.)
  const auto* given = c->run_frame ? static_cast<const NloOptions*>(c->run_frame->nloptions_block) : nullptr;
  if (!(given && given->nloptions_seen && !is_missing_value(given->criteria[0])))
    o->criteria[0] = objective_nonnegative ? 0.0 : numeric_missing_value();
  fill(o->criteria[2], 0.0);
  fill(o->criteria[3], 0.0);
  fill(o->criteria[7], 0.0);
  fill(o->criteria[8], 0.0);
  fill(o->criteria[1], (bits & 1) ? c->absfconv : 0.0);
  fill(o->criteria[4], (bits & 4) ? std::max(c->fconv, 0.0) : 0.0);
  fill(o->criteria[5], (bits & 2) ? c->gconv : 0.0);
  fill(o->criteria[6], (bits & 8) ? c->xconv : 0.0);
  fill(o->max_iterations, c->maxiter);
  if (c->maxfunction >= 0) fill(o->max_function_calls, c->maxfunction);
  fill(o->singular, c->singular);
}

int32_t maximize_likelihood(ProcedureContext* c, int32_t mode) {
  OptimizerBridge* b = c->run_frame ? c->run_frame->optimizer : nullptr;
  if (!b || !b->operations || !b->run) return 112;
  FitFields* f = c->fit;
  NloOptions* o = b->options;
  NloRun* r = b->run;
  OptimizerState* st = state_of(c);
  const int32_t p = c->parameter_count, k = c->intercept_count;
  b->operations->init(b);
  st->equalities = st->inequalities = 0;
  // Bounds: parameters outside the model, and the slopes of the
  // intercept-only fits, are fixed at 0; so are those the last full fit
  // found singular, and the slopes the sweep before this fit found
  // dependent on the others (a fit that moved them would leave estimates
  // that are not the fit once they are shown as 0). What the last full fit
  // found singular holds for a fit of the same model only: once an effect
  // left (effect selection), a parameter that depended on it is estimable,
  // and the sweep before this fit says which still are not.
  bool same_model = st->estimated_slopes != 0;
  for (int32_t i = 0; i < p && same_model; ++i)
    same_model = (f->flag_strings && f->flag_strings[i] > '1') == (st->last_membership[i] == '2');
  for (int32_t i = 0; i < p; ++i) {
    st->lower[i] = -kLargest;
    st->upper[i] = kLargest;
    const bool outside = f->flag_strings && f->flag_strings[i] > '1';
    const bool dependent = mode == 0 && i >= k && c->parameter_status && c->parameter_status[i] == '0';
    const bool singular = dependent || (mode == 0 && same_model && st->last_status[i] == '0');
    const bool slope_fixed = mode > 0 && i >= k;
    if (outside || singular || slope_fixed) st->lower[i] = st->upper[i] = 0.0;
  }
  // The intercept-only fit keeps the tie of tied intercepts of the
  // multi-logit models: the model it is the reference of is nested in it only
  // then. (A cumulative model's tie leaves levels without probability; its
  // intercept-only model stays the untied one.)
  const bool tied = c->intercepts_in_slopes && !c->noint && k >= 2 && c->model_code >= 4;
  if (mode != 2 || tied) build_linear_constraints(c, st->lower, st->upper, &st->equalities, &st->inequalities);
  else st->head = nullptr;
  o->user = c;
  o->control[0] = o->control[1] = 1;
  o->n = p;
  o->x = c->estimates;
  o->bounds = 1;
  o->lower = st->lower;
  o->upper = st->upper;
  const int32_t constraints = st->equalities + st->inequalities;
  r->constraint = constraints > 0 ? get_linear_constraint : nullptr;
  o->constraints = constraints > 0 ? 1 : 0;
  o->equality_count = st->equalities;
  o->constraint_count = constraints;
  // Technique and the settings NLOPTIONS left unset.
  const bool given_technique = o->technique >= 1;
  // The size of the problem is that of the parameters the fit moves: those
  // the bounds hold at 0 (outside the model, or aliased: the columns of a
  // less-than-full-rank coding, the equal-slopes copy beside its
  // unequal-slopes copy) would otherwise make the technique, and so the
  // iterations a fit needs, depend on the coding and on the effects
  // selection left out.
  int32_t moved = 0;
  for (int32_t i = 0; i < p; ++i) moved += st->lower[i] != st->upper[i];
  if (!given_technique)
    o->technique = moved < 40 ? (c->ridging == 0 ? kNloNewrap : kNloNrridg) : moved < 400 ? kNloQuanew : kNloCongra;
  fill_unset_options(c, o, c->firth != 1);
  if (c->ridging != 0 && is_missing_value(o->ridge_init)) o->ridge_init = c->ridgeinit;
  // Callbacks by the derivative technique of NLO=.
  const int32_t technique = c->derivative_technique;
  r->objective = eval_nlo_objective;
  r->objective_gradient = technique == 1 ? nullptr : eval_nlo_objective_grad;
  r->objective_gradient_hessian = technique == 0 ? eval_nlo_objective_grad_hess : nullptr;
  o->gradient_method = technique == 1 ? 4 : 0;
  o->hessian_method = technique == 1 || technique == 3 ? 4 : technique == 2 ? 6 : 0;
  f->neg2_loglik = -kLargest;
  // The history is wanted with ITPRINT unless NLOPTIONS took the printing over.
  const bool history = c->itprint && !c->noprint && o->init_mark == kNloInitMark && c->fit->refit_coefficients == nullptr;
  if (history) {
    std::memset(f->step_label, ' ', sizeof f->step_label);
    // The bridge has no step halving: no Step column under RIDGING=NONE.
    define_iteration_history_table(c, c->ridging != 0 ? c->ridging : -1, mode > 0 ? 1 : 0);
    r->history_begin = print_nlo_iteration_history;
    r->history_row = emit_nlo_iteration_row;
    r->history_end = finish_nlo_iteration_history;
  }
  if (b->operations->setup(b) != 0) {
    if (!given_technique) o->technique = 0;
    // Nothing was fitted: the fit fails rather than print the start.
    if (c->fit->refit_coefficients == nullptr) {
      host_internal_error("the optimisation bridge refused the problem; the model is not fitted");
      raise_worst_status(c, 112);
    }
    return c->fit->refit_coefficients != nullptr ? -1 : 112;
  }
  const bool round = c->start_source == 0 && f->effects_in_model == 0 && !f->refit_keeps_start;
  if (round) round_intercepts(c);
  LoglikState* s = c->loglik;
  s->intercept_barrier = c->allowc1_positive;
  s->derivative_failed = 0;
  int32_t code = b->operations->run(b);
  s->intercept_barrier = 0;
  // Constrained refit: only the sign of the outcome matters.
  if (c->fit->refit_coefficients != nullptr) {
    st->head = nullptr;
    if (!given_technique) o->technique = 0;
    return code < 0 ? -1 : 0;
  }
  auto qualifies = [&](int32_t n) {
    return n == -10000000 || (n <= -1 && n >= -4) || (n == -5 && r->iterations <= 0);
  };
  // A group whose evaluation failed with its ERROR is not restarted.
  if (!c->noint && qualifies(code) && !f->group_fit_failed) {
    for (int32_t i = k; i < p; ++i) c->estimates[i] = 0.0;
    round_intercepts(c);
    host_issue_message(372, 1233);
    b->operations->setup(b);
    s->intercept_barrier = c->allowc1_positive;
    s->derivative_failed = 0;
    code = b->operations->run(b);
    if (qualifies(code)) {
      for (int32_t i = 0; i < p; ++i) c->estimates[i] = 0.0;
      for (int32_t j = 0; j < k; ++j) c->estimates[j] = (j + 1) * kGap;
      b->operations->setup(b);
      s->derivative_failed = 0;
      code = b->operations->run(b);
    }
    s->intercept_barrier = 0;
  }
  if (!given_technique) o->technique = 0;
  if (history) {
    if (r->iterations > 0) emit_loglike_change(c, r->previous_f - r->f);
    std::vector<double> gradient(r->gradient, r->gradient + p);
    // The intercept-only fits list the gradient under the names of the
    // parameters they collect.
    emit_last_gradient(c, mode != 0 ? 0 : c->ridging, mode, mode == 2 ? k : p, gradient.data());
    release_group(st->history_group);
    st->history_group = nullptr;
    f->history_table = nullptr;
  }
  f->iteration = static_cast<int32_t>(r->iterations);
  if (c->ridging != 0) f->ridge_value = r->ridge;
  // The link's derivatives failed at the last point evaluated: the fit
  // fails. Its estimates and covariance are not shown, so no covariance is
  // computed at that point.
  if (s->derivative_failed && r->iterations <= o->max_iterations) {
    s->derivative_failed = 0;
    host_issue_message(372, c->start_source != 0 ? 1229 : 1230);
    const int32_t status = group_failure_status(c, 112);
    raise_worst_status(c, status);
    return status;
  }
  static const char* const kNames[kNloCriteria] = {"ABSCONV", "ABSFCONV", "ABSGCONV", "ABSXCONV", "FCONV",
                                                   "GCONV",   "XCONV",    "FCONV2",   "GCONV2"};
  int32_t result = 0;
  if (code == -5 || code == -9 || code == -8) {
    // Not converged, estimates usable: the limit reached or no progress.
    const bool iteration_limit = code == -8 && r->iterations >= o->max_iterations;
    if (iteration_limit) host_issue_message(372, 41, static_cast<int32_t>(r->iterations));
    else if (code == -8)
      host_issue_message(372, 635, static_cast<int32_t>(!is_missing_value(o->max_function_calls) ? o->max_function_calls
                                                                                                : r->evaluations));
    else host_issue_message(372, 639);
    host_issue_message(372, 415, c->procedure_name_length, c->procedure_name);
    raise_worst_status(c, 4);
    report_convergence_status(c, iteration_limit ? 2 : code == -8 ? 8 : 9, c->ridging, mode, false, "", 0.0);
    if (!c->noprint)
      emit_fit_note(c, "NOTE0415", host_make_message_string(372, 415, c->procedure_name_length, c->procedure_name), 1);
  } else if (code < 0 || code == 0) {
    if (code == 0) {
      // The bridge named no criterion: not converged.
      host_issue_message(372, 639);
      raise_worst_status(c, 4);
      report_convergence_status(c, 9, c->ridging, mode, false, "", 0.0);
    } else {
      report_convergence_status(c, 3, c->ridging, mode, false, "", 0.0);
      const int32_t status = group_failure_status(c, 112);
      raise_worst_status(c, status);
      return status;
    }
  } else {
    const char* name = kNames[code - 1];
    report_unrequested_criterion(c, code, r);
    report_convergence_status(c, 0, c->ridging, mode, false, name, r->effective_criteria[code - 1]);
  }
  // Crossing cumulative predictors: the likelihood counted only each
  // observation's own category, so the fit is not a valid model's.
  if (c->model_code >= 1 && c->model_code <= 3 && k > 1 && predictors_out_of_order(c)) {
    if (c->selection != 0) host_issue_message(372, 1331, f->selection_step - 1);
    else host_issue_message(372, 1332);
    if (!c->noprint)
      emit_fit_note(c, "NOTE0415", host_make_message_string(372, 415, c->procedure_name_length, c->procedure_name), 1);
    host_issue_message(372, 415, c->procedure_name_length, c->procedure_name);
    raise_worst_status(c, 4);
  }
  if (mode != 0) {
    f->largest_last_step = -1;
    f->last_change = 0;
    f->largest_gradient = 0;
    return result;
  }
  compute_covariance(c, b, st);
  f->largest_last_step = 0;
  f->last_change = std::fabs(r->previous_f - r->f);
  f->largest_gradient = r->largest_gradient;
  return result;
}
