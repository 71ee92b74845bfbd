// Fit of the current unconditional model of a BY group.
#include "module/fit/driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "module/fit/design_pivots.h"
#include "module/fit/history.h"
#include "module/fit/initial.h"
#include "module/fit/inversion.h"
#include "module/fit/intercept_only.h"
#include "module/fit/iterations.h"
#include "module/fit/likelihood.h"
#include "module/data/fit_fields.h"
#include "module/data/work_arrays.h"
#include "module/fit/parameter_arrays.h"
#include "module/fit/starting_values.h"
#include "module/fit/sweep_tolerances.h"
#include "module/fit/tail_records.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/context.h"
#include "module/numeric/expow.h"
#include "module/numeric/packed.h"
#include "module/data/dependence_rows.h"

namespace {

void label_note(ProcedureContext* c, const char* key, int32_t label, int32_t kind) {
  emit_fit_note(c, key, host_make_label_string(0, label), kind);
}

void note_415(ProcedureContext* c, int32_t kind) {
  emit_fit_note(c, "NOTE0415", host_make_message_string(372, 415, c->procedure_name_length, c->procedure_name),
                kind);
}

void validity_line(ProcedureContext* c) { emit_fit_note(c, "", host_make_label_string(0, 416), 2); }

// Log message, or its selection-step form under SELECTION=.
void log_step(ProcedureContext* c, int32_t plain, int32_t stepped) {
  if (c->selection != 0) host_issue_message(372, stepped, c->fit->selection_step - 1);
  else host_issue_message(372, plain);
}

void build_sweep_control(ProcedureContext* c) {
  FitFields* f = c->fit;
  const int32_t k = c->intercept_count, p = c->parameter_count;
  auto group_char = [&](int32_t i) { return f->group_parameter_chars ? f->group_parameter_chars[i] : '1'; };
  for (int32_t i = 0; i < k; ++i) f->sweep_control[i] = group_char(i);
  if (f->effect_count > 0 && f->effect_first_parameter) {
    for (int32_t e = 0; e < f->effect_count; ++e) {
      const int32_t first = f->effect_first_parameter[e];
      const int32_t count = f->effect_parameter_count[e];
      const bool in = !f->effect_status || f->effect_status[e] < '2';
      for (int32_t q = 0; q < count && first + q < p; ++q) f->sweep_control[first + q] = in ? group_char(first + q) : '0';
    }
  } else {
    for (int32_t i = k; i < p; ++i) f->sweep_control[i] = group_char(i);
  }
}

// The intercept-only model under Firth's penalty: the intercepts are fitted
// from the unpenalised intercept-only estimates with the slopes held at 0;
// its estimates and -2 log L become the intercept-only values. A fit that
// stops short says so as the iterated intercept-only fit does.
void fit_penalised_intercepts(ProcedureContext* c) {
  FitFields* f = c->fit;
  const int32_t p = c->parameter_count;
  if (c->itprint && !c->noprint && !c->optimizer_fit) define_iteration_history_table(c, 1, 1);
  std::memcpy(c->estimates, f->unpenalized_io_estimates, sizeof(double) * static_cast<size_t>(p));
  const int32_t code = fit_newton_raphson(c, 1, 1);
  if (code == 1 || code == 2) report_intercept_only_shortfall(c, code);
  std::memcpy(f->intercept_only_estimates, c->estimates, sizeof(double) * static_cast<size_t>(p));
  f->intercept_only_neg2 = f->neg2_loglik;
}

// Starting values of a model with an offset from weighted seeds over the
// columns of the effects in the model: up to four attempts with 5 more seeds
// each. 0 with the estimates set, or 3 when no attempt gave increasing
// intercepts.
int32_t start_from_seeds(ProcedureContext* c) {
  FitFields* f = c->fit;
  const int32_t p = c->parameter_count, m = c->slope_column_count;
  const bool stepped = c->selection >= 1 && c->selection <= 3 && f->selection_step > 1;
  const int32_t s = stepped ? default_seed_count(c) : f->seed_count;
  std::vector<uint8_t> mask(static_cast<size_t>(m) + 1, 0);
  for (int32_t e = 0; e < f->effect_count; ++e) {
    if (f->effect_status && f->effect_status[e] >= '2') continue;
    const int32_t first = f->effect_first_column[e];
    for (int32_t j = 0; j < f->effect_column_count[e]; ++j)
      if (first + j >= 0 && first + j < m) mask[first + j] = 1;
  }
  mask[m] = 1;
  double* working = c->covariance;
  const int64_t order = p + 1;
  // The seeds' sweep marks its own pivots; the slopes the score test's sweep
  // could not estimate stay marked as such.
  std::vector<char> status(c->parameter_status, c->parameter_status + p + 1);
  int32_t result = 3;
  for (int32_t attempt = 0; attempt < 4 && result != 0; ++attempt) {
    fill_doubles(0.0, working, order * (order + 1) / 2);
    compute_starting_values(c, s + 5 * attempt, mask.data(), working);
    fill_doubles(0.0, c->estimates, p);
    if (compute_newton_step(c, 0, working, p, c->estimates, c->estimates) >= 0) result = 0;
  }
  std::copy(status.begin(), status.end(), c->parameter_status);
  // Seeds that find no start, or one worse than the intercept-only
  // estimates with the slopes at 0, give way to those (seeds formed on a
  // far-off offset can land where every predicted probability is 0 or 1).
  const double* io = f->intercept_only_estimates;
  if (io != nullptr && !contains_nan_value(io, c->intercept_count)) {
    std::vector<double> plain(static_cast<size_t>(p), 0.0);
    std::copy(io, io + c->intercept_count, plain.begin());
    if (result != 0 || seeded_start_is_worse(c, c->estimates, plain.data())) {
      std::copy(plain.begin(), plain.end(), c->estimates);
      result = 0;
    }
  }
  if (result != 0 && !c->noprint) {
    f->convergence_status = 3;
    f->null_model = 0;
    FIT_SET_REASON(c, 447);
    emit_convergence_row(c, "Vrel.Pelkanor.MConvergenceStatus");
  }
  return result;
}

}  // namespace

int32_t run_model_fit(ProcedureContext* c, int32_t ridging) {
  FitFields* f = c->fit;
  LoglikState* s = c->loglik;
  const int32_t p = c->parameter_count, k = c->intercept_count, m = c->slope_column_count;
  const bool printing = !c->noprint;
  // The optimiser path goes through the optimisation bridge that the
  // statement set-up loaded; without it the fit is refused rather than
  // printed as unconstrained Newton estimates.
  const bool optimizer = c->optimizer_fit != 0;
  if (optimizer && (c->run_frame == nullptr || c->run_frame->maximize == nullptr)) {
    host_internal_error("the optimisation bridge is not loaded; the model is not fitted");
    raise_worst_status(c, 112);
    return 112;
  }
  if (c->offset_given && m == 0 && c->selection == 0) {
    f->estimated_slope_count = 0;
    return 0;
  }
  build_sweep_control(c);
  f->information_wald = numeric_missing_value();

  // Equality constraints of the optimiser path (tied intercepts): the
  // inversions border the information matrix with their rows.
  f->constraint_row_count = 0;
  f->constraint_rows = nullptr;
  bool constrained = false;
  if (optimizer && c->run_frame->build_constraint_rows != nullptr) {
    const int32_t rows = c->run_frame->build_constraint_rows(c);
    if (rows > 0) {
      grow_parameter_arrays(c, p + rows + 1);
      constrained = true;
    }
  }

  // Global score test at the intercept-only estimates.
  double* io = f->intercept_only_estimates;
  const bool io_available = !contains_nan_value(io, p);
  if (!io_available) f->global_score = numeric_missing_value();
  if (c->firth == 1) {
    fit_penalised_intercepts(c);
  } else if (!io_available) {
    fill_doubles(0.0, io, p);
    compute_analytic_intercepts(c, io);
  }
  const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
  double* working = c->covariance;
  s->parameters = io;
  s->information = working;
  s->gradient = working + tri;
  s->corner = working + tri + p;
  evaluate_likelihood(s);
  // The fit starts at these estimates unless told otherwise: its first
  // iteration takes this evaluation instead of repeating the pass.
  const double io_neg2 = f->neg2_loglik;
  const bool reusable = c->start_source == 0 && c->firth != 1 && f->current_matrix != nullptr && !constrained;
  if (reusable) std::memcpy(f->current_matrix, working, sizeof(double) * static_cast<size_t>(tri + p + 1));
  // The information before the sweep: each dependence the sweep finds is
  // solved again from it on its own terms.
  std::vector<double> unswept(working, working + tri);
  int32_t accepted;
  if (constrained) {
    accepted = io_available ? invert_information_matrix(c) : invert_information_matrix_basic(c);
  } else {
    SweepRequest r = f->sweep_template;
    r.subset = f->sweep_control;
    r.status_out = c->parameter_status;
    r.main_pivots = p;
    r.extra_rows = 1;
    r.forced_pivots = 0;
    accepted = sweep_with_tolerances(&r, working, 0);
    if (io_available) f->global_score = -working[tri + p];
  }
  int32_t slopes = 0;
  for (int32_t i = k; i < p; ++i) slopes += c->parameter_status[i] == '1';
  f->estimated_slope_count = slopes;
  std::memcpy(f->sweep_control, c->parameter_status, static_cast<size_t>(p));
  if ((accepted < p || constrained) && f->saved_matrix) {
    std::memcpy(f->saved_matrix, working, sizeof(double) * static_cast<size_t>(tri + p + 1));
    measure_fit_dependencies(c, unswept.data());
  }
  s->parameters = c->estimates;
  if (c->nofit) return -1;

  // Starting values.
  int32_t code;
  bool iterate = true;
  if (c->start_source != 0) {
    code = check_initial_estimates(c, 1);
    if (code != 0) iterate = false;
  } else if (c->offset_given && (c->offsetstart == 2 || (c->offsetstart == 0 && !optimizer))) {
    code = start_from_seeds(c);
    if (code != 0) iterate = false;
  } else {
    std::memcpy(c->estimates, io, sizeof(double) * static_cast<size_t>(p));
    f->neg2_loglik = f->intercept_only_neg2;
    for (int32_t i = 0; i < p; ++i)
      if (f->flag_strings && f->flag_strings[i] > '1') c->estimates[i] = 0.0;
  }
  if (iterate) {
    if (c->itprint && printing && !optimizer) define_iteration_history_table(c, ridging, 0);
    for (int32_t i = k; i < p; ++i)
      if (c->parameter_status[i] == '0') c->estimates[i] = 0.0;
    if (optimizer) {
      code = c->run_frame->maximize(c, 0);
    } else {
      // The first iteration reuses the global score test's evaluation when it
      // starts at the same estimates.
      if (reusable && std::memcmp(c->estimates, io, sizeof(double) * static_cast<size_t>(p)) == 0) {
        f->neg2_loglik = io_neg2;
        f->current_matrix_ready = 1;
      }
      code = fit_newton_raphson(c, ridging, 0);
      f->current_matrix_ready = 0;
      // The estimated slopes are those the design determines, not those
      // the final information still shows: at estimates that run away (a
      // cell without one of the response levels) it vanishes in directions
      // the used rows determine.
      const bool usable = code == 0 || code == 1 || code == 2 || code == 5 || code == 6;
      if (usable && !constrained) keep_design_pivots(c, f->current_matrix);
    }
  }

  // Outcome handling. An evaluation that failed with its ERROR ends a BY
  // group's fit, wherever it happened.
  if (f->group_fit_failed) code = kFitEndedWithError;
  const bool flag_f = f->offset_varies && f->largest_last_step > -1 && f->largest_last_step < 0.1 &&
                      f->last_change < 0.1 && f->largest_gradient < 0.1;
  int32_t result = code;
  switch (code) {
    case 0:
      if (offset_fit_unsettled(c)) warn_far_tail_records(c);
      result = 0;
      break;
    case 1:
      if (printing) {
        if (ridging == 0) label_note(c, "NOTE0560", 560, 1);
        else label_note(c, "NOTE0546", 546, 1);
        note_415(c, 1);
        validity_line(c);
      }
      if (ridging == 0) log_step(c, 560, 561);
      else log_step(c, 546, 547);
      host_issue_message(372, 415, c->procedure_name_length, c->procedure_name);
      raise_worst_status(c, 4);
      warn_far_tail_records(c);
      result = 0;
      break;
    case 2:
      if (printing) {
        emit_fit_note(c, "NOTE0041", host_make_message_string(372, 41, c->maxiter), 1);
        note_415(c, 1);
        validity_line(c);
      }
      if (c->selection != 0) host_issue_message(372, 549, c->maxiter, f->selection_step - 1);
      else host_issue_message(372, 41, c->maxiter);
      host_issue_message(372, 415, c->procedure_name_length, c->procedure_name);
      raise_worst_status(c, 4);
      warn_far_tail_records(c);
      result = 0;
      break;
    case 5:
    case 6:
      if (printing) {
        if (code == 5 || flag_f) label_note(c, "NOTE0317", 317, 1);
        else label_note(c, "NOTE0316", 316, 1);
        note_415(c, 0);
        validity_line(c);
      }
      if (code == 5) log_step(c, 395, 545);
      else if (flag_f) log_step(c, 946, 947);
      else log_step(c, 394, 544);
      if (flag_f) host_issue_message(372, 948);
      host_issue_message(372, 415, c->procedure_name_length, c->procedure_name);
      raise_worst_status(c, 4);
      result = 0;
      break;
    case 3:
      if (c->start_source == 0 && c->offset_given) log_step(c, 449, 450);
      else log_step(c, 554, 555);
      result = group_failure_status(c, 112);
      raise_worst_status(c, result);
      break;
    case 4:
      log_step(c, 551, 552);
      result = group_failure_status(c, 112);
      raise_worst_status(c, result);
      break;
    case 7:
      log_step(c, 557, 558);
      result = group_failure_status(c, 112);
      raise_worst_status(c, result);
      break;
    case kFitEndedWithError:
      result = group_failure_status(c, 112);
      raise_worst_status(c, result);
      break;
    default:
      break;
  }
  return result;
}

ParameterNameRecord* build_compact_name_list(ProcedureContext* c) {
  FitFields* f = c->fit;
  const int32_t k = c->intercept_count, p = c->parameter_count;
  if (f->parameter_names == nullptr || p <= 0) return nullptr;
  if (f->compact_names == nullptr) {
    MemoryPool* pool = c->by_pool ? c->by_pool : c->step_pool;
    f->compact_names = static_cast<ParameterNameRecord*>(
        pool_alloc_zeroed(pool, static_cast<int64_t>(sizeof(ParameterNameRecord)) * p));
  }
  ParameterNameRecord* list = f->compact_names;
  int32_t n = 0;
  for (int32_t i = 0; i < k && i < p; ++i) list[n++] = f->parameter_names[i];
  if (f->effect_count > 0 && f->effect_first_parameter) {
    for (int32_t e = 0; e < f->effect_count; ++e) {
      if (f->effect_status && f->effect_status[e] >= '2') continue;
      const int32_t first = f->effect_first_parameter[e];
      for (int32_t q = 0; q < f->effect_parameter_count[e] && first + q < p && n < p; ++q)
        list[n++] = f->parameter_names[first + q];
    }
  } else {
    for (int32_t i = k; i < p; ++i) list[n++] = f->parameter_names[i];
  }
  // The records past the model's parameters stay those of the full list.
  for (int32_t i = n; i < p; ++i) list[i] = f->parameter_names[i];
  return list;
}

int32_t fit_model(ProcedureContext* c) {
  FitFields* f = c->fit;
  if (!c->nofit) {
    // Under a stepwise-type selection the tables that list the model's
    // parameters by name read the names of the model being fitted.
    f->active_names = c->any_stepping ? build_compact_name_list(c) : f->parameter_names;
    if (f->active_names == nullptr) f->active_names = f->parameter_names;
    if (c->noint && f->active_names)
      f->active_names += (c->ordinal_response && !c->unequal_slopes) ? 1 : c->intercept_count;
  }
  const int32_t r = run_model_fit(c, c->ridging);
  f->fitted_neg2_loglik = f->neg2_loglik;
  return r;
}
