// The conditional fit of a STRATA model: the score test at beta = 0, the
// maximization of the conditional likelihood through the optimisation
// bridge, the covariance matrix at the estimates and the results in the
// full parameter layout (the intercept position first, never estimated).
// The bridge minimizes -2 log L but receives the derivatives of -log L;
// its stopping rules are set up for exactly that pair of scales.
#include "module/conditional/conditional.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "module/conditional/optimizer.h"
#include "module/data/fit_fields.h"
#include "module/fit/design_pivots.h"
#include "module/fit/history.h"
#include "module/fit/initial.h"
#include "module/frame/arithmetic_fault.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/output_call.h"
#include "module/numeric/expow.h"
#include "module/numeric/products.h"
#include "module/numeric/sweep.h"
#include "platform/arithmetic_exception.h"
#include "platform/nlo_bridge.h"
#include "platform/output.h"
#include "platform/strata.h"

namespace {

constexpr double kLargest = 1.7976931348623157e308;
constexpr double kLog5000 = 8.517193191416238;

RunFrame* frame_of(OptimizerBridge* b) { return static_cast<RunFrame*>(b->options->user); }

int32_t evaluate_at_point(OptimizerBridge* b, int32_t level) {
  RunFrame* frame = frame_of(b);
  NloRun* r = b->run;
  r->eval_state = 2;
  r->evaluations += 1;
  if (level >= 1) r->gradient_evaluations += 1;
  if (level >= 2) r->hessian_evaluations += 1;
  if (level == 0) r->objective_only = 1;
  const int32_t n = b->options->n;
  eval_conditional_loglik(frame, r->x, level >= 2 ? r->hessian : nullptr, level >= 1 ? r->gradient : nullptr, n,
                          n * (n + 1) / 2);
  // The bridge minimizes the part of -2 log L that the slopes move: its
  // relative criteria then measure that part, which a far offset would
  // otherwise swamp.
  r->f = frame->conditional_free_neg2;
  if (level == 0 && r->objective_location) *r->objective_location = r->f;
  return 0;
}

int32_t eval_cond_objective(OptimizerBridge* b) { return evaluate_at_point(b, 0); }
int32_t eval_cond_objective_grad(OptimizerBridge* b) { return evaluate_at_point(b, 1); }
int32_t eval_cond_objective_grad_hess(OptimizerBridge* b) { return evaluate_at_point(b, 2); }

// Iteration history (ITPRINT): -2 log L and the explanatory parameters in
// the model at the start and after every iteration of the bridge. The
// parameter columns are bound to the context's estimates, which receive the
// bridge's current point before each row (columns left out read 0).
bool shown_in_history(const ProcedureContext* c, int32_t position) {
  const char* activity = c->fit->flag_strings;
  return activity == nullptr || activity[position] < '2';
}

void add_history_row(OptimizerBridge* b) {
  RunFrame* frame = frame_of(b);
  ProcedureContext* c = frame->context;
  NloRun* r = b->run;
  r->counter_sum = r->counters[0] + r->counters[1];
  if (frame->strata) frame->strata->last_objective_change = r->previous_f - r->f;
  r->row_iteration = static_cast<int32_t>(r->iterations);
  r->row_objective = r->f + frame->conditional_offset_neg2;
  const int32_t k = c->slope_column_count;
  for (int32_t j = 0, a = 0; j < k; ++j)
    c->estimates[j + 1] = frame->column_status[j] != '0' ? r->x[a++] : 0.0;
  if (r->table) send_object_message(static_cast<OutputObject*>(r->table), MSG_ADD_ROW, 0, nullptr);
}

int32_t print_cond_iteration_history(OptimizerBridge* b) {
  RunFrame* frame = frame_of(b);
  ProcedureContext* c = frame->context;
  NloRun* r = b->run;
  OutputObject* table = create_named_object(c->root_output, "data", "IterHistory", host_make_label_string(0, 422));
  if (!table) return 0;
  auto column = [&](int32_t type, HostString* name, HostString* label, const void* bound, bool gvar) {
    OutputAttribute it[5];
    int32_t n = 0;
    item_int(&it[n++], ATTR_COLUMN_TYPE, type);
    item_host_string(&it[n++], ATTR_NAME, name);
    item_host_string(&it[n++], ATTR_LABEL, label);
    item_bound(&it[n++], ATTR_BOUND_ADDRESS, bound);
    if (gvar) item_host_string(&it[n++], ATTR_TEMPLATE, host_make_string("gvar", 4));
    send_object_message(table, MSG_ADD_COLUMN, n, it);
  };
  column(COLUMN_INTEGER, host_make_string("Iteration", -1), host_make_label_string(0, 107), &r->row_iteration, false);
  column(COLUMN_NUMBER, host_make_string("Neg2LogLike", -1), host_make_label_string(0, 109), &r->row_objective, false);
  const ParameterNameRecord* names = c->fit->parameter_names;
  for (int32_t j = 0; j < c->slope_column_count; ++j) {
    if (!shown_in_history(c, j + 1)) continue;
    HostString* name = names && names[j + 1].text ? host_make_string(names[j + 1].text, names[j + 1].length)
                                                  : host_make_string("Param", -1);
    column(COLUMN_NUMBER, name, name, &c->estimates[j + 1], true);
  }
  send_object_message(table, MSG_END_COLUMNS, 0, nullptr);
  r->table = table;
  r->output_handle = start_table_output(c->root_output, table, "Vrel.Pelkanor.IterHistory");
  add_history_row(b);
  return 0;
}

int32_t emit_cond_iteration_row(OptimizerBridge* b) {
  add_history_row(b);
  return 0;
}

int32_t finish_cond_iteration_history(OptimizerBridge* b) {
  NloRun* r = b->run;
  ProcedureContext* c = frame_of(b)->context;
  if (r->table)
    end_rows_and_finish(c->root_output, static_cast<OutputObject*>(r->table), static_cast<OutputObject*>(r->output_handle));
  r->table = nullptr;
  r->output_handle = nullptr;
  return 0;
}

// After a fit with a history: the last change of -2 log L and the gradient
// of log L at the estimates, one column per explanatory parameter in the
// model (0 for a column left out).
void print_history_close(ProcedureContext* c, RunFrame* frame, const double* gradient) {
  emit_loglike_change(c, frame->strata ? frame->strata->last_objective_change : 0.0);
  const int32_t k = c->slope_column_count;
  std::vector<double> values;
  std::vector<ParameterNameRecord> names;
  for (int32_t j = 0, a = 0; j < k; ++j) {
    const bool kept = frame->column_status[j] != '0';
    const double g = kept ? gradient[a++] : 0.0;
    if (!shown_in_history(c, j + 1)) continue;
    values.push_back(g);
    names.push_back(c->fit->parameter_names ? c->fit->parameter_names[j + 1] : ParameterNameRecord{});
  }
  if (values.empty()) return;
  OutputAttribute it[13];
  item_host_string(&it[0], ATTR_TEMPLATE, host_make_string("Vrel.Pelkanor.LastGradient", -1));
  item_host_string(&it[1], ATTR_NAME, host_make_string("LastGradient", -1));
  item_host_string(&it[2], ATTR_LABEL, host_make_label_string(0, 194));
  set_item(&it[3], ATTR_MATRIX_VALUES, ITEM_VALUES)->value.pointer = values.data();
  item_int(&it[4], 278, 0);
  item_int(&it[5], ATTR_ROWS, 1);
  item_int(&it[6], ATTR_COLUMNS, static_cast<int32_t>(values.size()));
  item_counted_text(&it[7], ATTR_STORAGE, "rb", 2);
  item_pointer(&it[8], ATTR_COLUMN_LABELS, names.data());
  item_int(&it[9], ATTR_LINE_KIND, 1);
  item_host_string(&it[10], 267, host_make_label_string(0, 191));
  item_int(&it[11], 280, 1);
  item_int(&it[12], 366, 1);
  send_object_message(c->root_output, MSG_EMIT_MATRIX, 13, it);
}

// Sweeps the n pivots of the packed matrix; status gets '1' for each pivot
// swept. The swept part then holds the inverse. The sweep runs on the
// matrix with its diagonal brought near 1 by powers of two (exact), so
// that its verdicts do not depend on the units of the columns; the result
// is put back in the columns' units.
void sweep_all(ProcedureContext* c, double* packed, int32_t n, char* status) {
  std::vector<double> tolerances(static_cast<size_t>(n) + 1), work(static_cast<size_t>(n) + 1);
  std::vector<int> shift(static_cast<size_t>(n), 0);
  for (int32_t i = 0; i < n; ++i) {
    const double d = packed[static_cast<int64_t>(i) * (i + 3) / 2];
    int e = 0;
    if (std::isfinite(d) && d > 0) std::frexp(d, &e);
    shift[static_cast<size_t>(i)] = -e / 2;
  }
  auto rescale = [&](bool back) {
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j <= i; ++j) {
        const int si = shift[static_cast<size_t>(i)], sj = shift[static_cast<size_t>(j)];
        // Before: D H D. After: a swept element carries D^-1 on its swept
        // sides, an unswept one D.
        int e = si + sj;
        if (back) {
          const bool wi = status[i] == '1', wj = status[j] == '1';
          e = (wi ? si : -si) + (wj ? sj : -sj);
        }
        double& v = packed[static_cast<int64_t>(i) * (i + 1) / 2 + j];
        v = std::ldexp(v, e);
      }
  };
  std::memset(status, '0', static_cast<size_t>(n));
  rescale(false);
  compute_sweep_tolerances(tolerances.data(), packed, n, c->singular, 0);
  for (int32_t i = 0; i < n; ++i) sweep_pivot_packed(packed, i, n, status, work.data(), tolerances[i], nullptr);
  rescale(true);
}

int64_t packed_index(int32_t i, int32_t j) {
  if (j > i) std::swap(i, j);
  return static_cast<int64_t>(i) * (i + 1) / 2 + j;
}

// The copies kept after a fit: the status string and the covariance block,
// and a second covariance copy when a post-fitting bridge will take the
// model. They come from the fit work pool on the group's first fit.
void keep_fit_copies(ProcedureContext* c, int64_t block) {
  FitFields* f = c->fit;
  if (c->fit_pool == nullptr) return;
  const size_t full = static_cast<size_t>(c->slope_column_count) + 1;
  if (!f->conditional_status_copy) f->conditional_status_copy = static_cast<char*>(pool_alloc_zeroed(c->fit_pool, full));
  if (!f->conditional_covariance_copy)
    f->conditional_covariance_copy = static_cast<double*>(pool_alloc_zeroed(c->fit_pool, 8 * block));
  if (c->postfit && !f->conditional_postfit_covariance)
    f->conditional_postfit_covariance = static_cast<double*>(pool_alloc_zeroed(c->fit_pool, 8 * block));
  if (f->conditional_status_copy) std::memcpy(f->conditional_status_copy, c->parameter_status, full);
  const size_t bytes = sizeof(double) * static_cast<size_t>(block);
  if (f->conditional_covariance_copy) std::memcpy(f->conditional_covariance_copy, c->covariance, bytes);
  if (c->postfit && f->conditional_postfit_covariance)
    std::memcpy(f->conditional_postfit_covariance, c->covariance, bytes);
}

// A start the conditional fit cannot leave: the likelihood is not finite
// there (an offset of a size no slope can balance), or the information
// matrix vanishes while the gradient does not, so that every stratum's
// conditional probabilities are 0 or 1 and the optimiser could only stop
// where it began, a stop its rules would read as convergence or separation.
// `information` holds the packed information at the start; `gradient` the
// gradient there. Returns the catalogue number of the ERROR, or 0.
int32_t unusable_start(ProcedureContext* c, double neg2_loglik, const std::vector<double>& information,
                       const std::vector<double>& gradient) {
  if (!std::isfinite(neg2_loglik)) return 4851;
  // Derivatives beyond the largest number (a covariate far beyond 1e154
  // squares to infinity): the group ends with the overflow ERROR rather
  // than read the lost information as a dependence or a separation.
  for (double v : information)
    if (!std::isfinite(v)) report_arithmetic_fault(kExceptionFloatOverflow, "the conditional likelihood");
  for (double v : gradient)
    if (!std::isfinite(v)) report_arithmetic_fault(kExceptionFloatOverflow, "the conditional likelihood");
  const auto n = static_cast<int32_t>(gradient.size());
  // Information below the normal range at slopes of 0 (a covariate far
  // below 1e-154) is no dependence either.
  for (int32_t i = 0; i < n && c->start_source == 0; ++i) {
    const double d = information[static_cast<size_t>(i) * (i + 3) / 2];
    const double g = gradient[static_cast<size_t>(i)];
    // (A gradient whose own square underflows while the information is 0:
    // rounding left by a column constant within strata is far larger.)
    if ((d > 0 && d < std::numeric_limits<double>::min()) || (d == 0 && g != 0 && g * g < std::numeric_limits<double>::min()))
      return 5000;
  }
  std::vector<double> swept(information);
  std::vector<char> status(static_cast<size_t>(n) + 1, '0');
  sweep_all(c, swept.data(), n, status.data());
  double largest = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (status[i] == '1') return 0;
    largest = std::max(largest, std::fabs(gradient[i]));
  }
  return largest > 1e-8 ? 4852 : 0;
}

// Ends a fit that produced no estimates with the ERROR `number` (and its
// argument): with BY groups the group alone fails.
int32_t fail_fit(ProcedureContext* c, int32_t number, int32_t argument = 0) {
  host_issue_message(372, number, argument);
  const int32_t status = group_failure_status(c, 112);
  raise_worst_status(c, status);
  return status;
}

}  // namespace

int32_t fit_conditional_model(RunFrame* frame) {
  ProcedureContext* c = frame->context;
  FitFields* f = c->fit;
  const int32_t k = c->slope_column_count;
  const int32_t full = k + 1;
  const int64_t hp = static_cast<int64_t>(full) * (full + 1) / 2;
  const char* columns = frame->column_status;
  int32_t n = 0;
  for (int32_t j = 0; j < k; ++j) n += columns[j] != '0';

  auto clear_covariance = [&]() { std::fill(c->covariance, c->covariance + hp + full + 1, 0.0); };
  if (n < 1) {
    std::memset(c->parameter_status, '0', static_cast<size_t>(full));
    f->estimated_slope_count = 0;
    clear_covariance();
    keep_fit_copies(c, hp + full + 1);
    if (c->selection != 0) return 0;
    host_issue_message(372, 645);
    const int32_t status = group_failure_status(c, 3000);
    raise_worst_status(c, status);
    return status;
  }

  OptimizerBridge* b = frame->optimizer;
  if (!b || !b->operations || !b->run) {
    host_internal_error("the optimisation bridge is not loaded; the conditional model is not fitted");
    raise_worst_status(c, 112);
    return 112;
  }
  NloOptions* o = b->options;
  NloRun* r = b->run;
  b->operations->init(b);
  if (!c->noprint) {
    r->output_manager = c->root_output;
    std::strncpy(r->family, "Vrel", sizeof r->family);
    std::strncpy(r->procedure, "Pelkanor", sizeof r->procedure);
  }

  const int32_t h = n * (n + 1) / 2;
  std::vector<double> beta(static_cast<size_t>(n), 0.0), gradient(static_cast<size_t>(n)), hessian(static_cast<size_t>(h));
  std::vector<char> status(static_cast<size_t>(n) + 1, '0');

  // Score test of beta = 0 and the null -2 log L.
  clear_covariance();
  f->neg2_loglik = -kLargest;
  std::fill(c->estimates, c->estimates + full, 0.0);
  eval_conditional_loglik(frame, beta.data(), hessian.data(), gradient.data(), n, h);
  for (double& g : gradient) g = -g;
  const double null_neg2 = f->neg2_loglik;
  f->conditional_null_free_neg2 = frame->conditional_free_neg2;
  std::vector<char> null_status(static_cast<size_t>(n) + 1, '0');
  {
    std::vector<double> swept(hessian);
    sweep_all(c, swept.data(), n, status.data());
    null_status = status;
    double q = 0;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j)
        if (status[i] == '1' && status[j] == '1') q += gradient[i] * swept[packed_index(i, j)] * gradient[j];
    f->global_score = q;
  }
  f->intercept_only_neg2 = null_neg2;

  // Starting values: INEST= or INITIAL in the full layout, then the active
  // columns moved to the front.
  o->user = frame;
  o->control[0] = o->control[1] = 1;
  o->n = n;
  if (c->start_source != 0) {
    const int32_t rc = check_initial_estimates(c, 1);
    if (rc != 0) {
      const int32_t number = rc == 3 ? 554 : rc == 4 ? 551 : rc == 7 ? 557 : 0;
      if (number) host_issue_message(372, number);
      const int32_t code = number ? group_failure_status(c, 112) : rc;
      raise_worst_status(c, code);
      return code;
    }
    int32_t a = 0;
    for (int32_t j = 0; j < k; ++j)
      if (columns[j] != '0') beta[static_cast<size_t>(a++)] = c->estimates[j + 1];
  }
  {
    // The start: beta = 0, evaluated above, or the given starting values.
    double start_neg2 = null_neg2;
    std::vector<double> start_information(hessian), start_gradient(gradient);
    if (c->start_source != 0 && std::isfinite(null_neg2)) {
      eval_conditional_loglik(frame, beta.data(), start_information.data(), start_gradient.data(), n, h);
      start_neg2 = f->neg2_loglik;
    }
    if (const int32_t number = unusable_start(c, start_neg2, start_information, start_gradient); number != 0)
      return fail_fit(c, number);
  }
  o->x = beta.data();
  o->bounds = 0;
  o->constraints = 0;
  o->constraint_count = o->equality_count = 0;
  r->constraint = nullptr;

  // Technique and the settings NLOPTIONS left unset.
  const bool given_technique = o->technique >= 1;
  if (!given_technique) o->technique = k < 40 ? kNloNrridg : k < 400 ? kNloQuanew : kNloCongra;
  // Less the offsets' part, -2 log L can be below 0.
  fill_unset_options(c, o, f->offset_slot < 0);

  r->objective = eval_cond_objective;
  const bool derivatives = frame->strata == nullptr || frame->strata->derivatives_unavailable == 0;
  r->objective_gradient = derivatives ? eval_cond_objective_grad : nullptr;
  r->objective_gradient_hessian = derivatives ? eval_cond_objective_grad_hess : nullptr;
  o->gradient_method = derivatives ? 0 : 4;
  o->hessian_method = derivatives ? 0 : 4;
  r->history_begin = r->history_row = r->history_end = nullptr;
  const bool history = c->itprint && !c->noprint && o->init_mark == kNloInitMark;
  if (b->operations->setup(b) != 0) {
    if (!given_technique) o->technique = 0;
    return 1;
  }
  clear_covariance();
  f->neg2_loglik = -kLargest;
  if (history) {
    r->history_begin = print_cond_iteration_history;
    r->history_row = emit_cond_iteration_row;
    r->history_end = finish_cond_iteration_history;
  }
  if (!c->noprint) r->output_level = 8;
  const int32_t code = b->operations->run(b);
  if (r->table) finish_cond_iteration_history(b);
  r->history_begin = r->history_row = r->history_end = nullptr;
  if (!given_technique) o->technique = 0;
  f->iteration = static_cast<int32_t>(r->iterations);
  // The optimiser failed (not a stop short of convergence): the point it
  // left is no estimate, so nothing of the fit is reported.
  if (code < 0 && code != -5 && code != -8 && code != -9)
    return fail_fit(c, code == -2 ? 4853 : code == -3 ? 4854 : 4855, code);

  // Derivatives at the estimates and the covariance matrix.
  eval_conditional_loglik(frame, beta.data(), hessian.data(), gradient.data(), n, h);
  f->conditional_fitted_free_neg2 = frame->conditional_free_neg2;
  std::vector<double> final_gradient(gradient);
  sweep_all(c, hessian.data(), n, status.data());

  // Separation of the conditional likelihood: the estimates order the
  // subjects of every stratum (complete), or of some strata while a
  // parameter's variance explodes or its pivot, usable at beta = 0, has
  // vanished (quasi-complete). The tiny information is then no linear
  // dependence, and the estimates are those of the last iteration.
  f->conditional_separation = 0;
  f->information_wald = numeric_missing_value();
  if (code >= 1 || code == -5 || code == -8 || code == -9) {
    std::vector<double> sd(static_cast<size_t>(n));
    const int32_t order = order_strata_by_predictor(frame, beta.data(), n, sd.data());
    bool exploded = false;
    for (int32_t a = 0; a < n && order == 1; ++a) {
      const double v = hessian[packed_index(a, a)];
      const double w = sd[static_cast<size_t>(a)];
      if (status[a] == '1') exploded = exploded || (v > 0 && w > 0 && std::log(v) + 2 * std::log(w) > kLog5000);
      else exploded = exploded || null_status[a] == '1';
    }
    f->conditional_separation = order == 2 ? 6 : exploded ? 5 : 0;
    if (f->conditional_separation != 0) {
      // The covariance of the last iteration's estimates: the information
      // is tiny but not zero, so its elements are kept whatever SINGULAR=.
      const double singular = c->singular;
      c->singular = 0.0;
      eval_conditional_loglik(frame, beta.data(), hessian.data(), gradient.data(), n, h);
      c->singular = singular;
      // Which columns are estimated comes from the design, not from the
      // information, which vanishes in the separated directions as the
      // estimates run away: every column the design determines is swept
      // while its pivot stays positive.
      std::vector<char> design(static_cast<size_t>(k) + 1, '0');
      find_conditional_design_columns(c, columns, design.data());
      std::vector<char> active(static_cast<size_t>(n), '0');
      for (int32_t j = 0, a = 0; j < k; ++j)
        if (columns[j] != '0') active[static_cast<size_t>(a++)] = design[static_cast<size_t>(j)];
      f->information_wald = information_wald(hessian.data(), n, 0, beta.data(), active.data());
      std::vector<double> work(static_cast<size_t>(n) + 1);
      sweep_determined_pivots(hessian.data(), n, n, active.data(), status.data(), work.data(), 0.0);
    }
  }
  int32_t result = 0;
  if (f->conditional_separation != 0) {
    const bool complete = f->conditional_separation == 6;
    report_convergence_status(c, f->conditional_separation, 0, 0, false, "", 0.0);
    if (!c->noprint) {
      emit_fit_note(c, complete ? "NOTE0316" : "NOTE0317", host_make_label_string(0, complete ? 316 : 317), 1);
      emit_fit_note(c, "NOTE0415", host_make_message_string(372, 415, c->procedure_name_length, c->procedure_name), 0);
      emit_fit_note(c, "", host_make_label_string(0, 416), 2);
    }
    if (c->selection != 0) host_issue_message(372, complete ? 544 : 545, f->selection_step - 1);
    else host_issue_message(372, complete ? 394 : 395);
    host_issue_message(372, 415, c->procedure_name_length, c->procedure_name);
    raise_worst_status(c, 4);
  } else if (code == -5 || code == -8 || code == -9) {
    if (!c->noprint) {
      if (code == -8 && r->iterations >= o->max_iterations) host_issue_message(372, 41, static_cast<int32_t>(r->iterations));
      else if (code == -8)
        host_issue_message(372, 635, static_cast<int32_t>(!is_missing_value(o->max_function_calls) ? o->max_function_calls
                                                                                                  : r->evaluations));
      else host_issue_message(372, 639);
      report_convergence_status(c, code != -8 ? 9 : r->iterations >= o->max_iterations ? 2 : 8, 0, 0, false, "", 0.0);
      emit_fit_note(c, "NOTE0415", host_make_message_string(372, 415, c->procedure_name_length, c->procedure_name), 1);
      emit_fit_note(c, "", host_make_label_string(0, 416), 2);
    }
    host_issue_message(372, 415, c->procedure_name_length, c->procedure_name);
  } else {
    static const char* const kNames[kNloCriteria] = {"ABSCONV", "ABSFCONV", "ABSGCONV", "ABSXCONV", "FCONV",
                                                     "GCONV",   "XCONV",    "FCONV2",   "GCONV2"};
    if (code >= 1) {
      report_unrequested_criterion(c, code, r);
      if (!c->noprint) report_convergence_status(c, 0, 0, 0, false, kNames[code - 1], r->effective_criteria[code - 1]);
    }
  }

  if (history) {
    std::vector<double> ascent(final_gradient);
    for (double& g : ascent) g = -g;
    print_history_close(c, frame, ascent.data());
  }
  f->fitted_neg2_loglik = f->neg2_loglik;

  // Expand into the full layout: position 0 the intercept, then column j at
  // j + 1; columns left out and singular pivots read 0.
  clear_covariance();
  std::fill(c->estimates, c->estimates + full, 0.0);
  std::memset(c->parameter_status, '0', static_cast<size_t>(full));
  std::vector<int32_t> position(static_cast<size_t>(n));
  for (int32_t j = 0, a = 0; j < k; ++j)
    if (columns[j] != '0') position[static_cast<size_t>(a++)] = j + 1;
  int32_t estimated = 0;
  for (int32_t a = 0; a < n; ++a) {
    const int32_t i = position[static_cast<size_t>(a)];
    c->estimates[i] = beta[static_cast<size_t>(a)];
    if (status[a] != '1') continue;
    c->parameter_status[i] = '1';
    ++estimated;
    for (int32_t e = 0; e <= a; ++e) {
      if (status[e] != '1') continue;
      // The swept Hessian of -log L holds its inverse.
      c->covariance[packed_index(i, position[static_cast<size_t>(e)])] = hessian[packed_index(a, e)];
    }
  }
  f->estimated_slope_count = estimated;
  keep_fit_copies(c, hp + full + 1);
  return result;
}
