// The forward entry step of effect selection and the score statistics it
// rests on. The information matrix of the current fit, bordered by its
// gradient, is swept once on the model's pivots; every effect out of the
// model is then tested by copying that matrix and sweeping the effect's own
// pivots: minus the corner is U' I^-1 U at the restricted fit. The same step,
// in its score-tests-only mode, follows every removal of backward and
// stepwise selection (residual chi-square, STOPRES confirmation).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "module/conditional/conditional.h"
#include "module/data/fit_fields.h"
#include "module/fit/iterations.h"
#include "module/fit/likelihood.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/numeric/chisq.h"
#include "module/numeric/expow.h"
#include "module/numeric/gammadist.h"
#include "module/numeric/sweep.h"
#include "module/report/report.h"
#include "module/report/report_fields.h"
#include "module/report/support.h"
#include "module/selection/selection_state.h"

using report::block_first_parameter;
using report::block_name;
using report::block_parameter_count;

namespace {

double special_missing() { return numeric_missing_value(); }

// Equality constraints of the fit (tied intercepts) border the information
// matrix between the parameters and the gradient row.
int32_t constraint_count(const ProcedureContext* c) { return ::constraint_count(c->fit); }

int32_t order_of(const ProcedureContext* c) { return c->parameter_count + constraint_count(c) + 1; }
int64_t packed_size(int64_t order) { return order * (order + 1) / 2; }

void ensure_score_arrays(ProcedureContext* c, SelectionState& S) {
  if (S.in_model && S.score_order >= order_of(c)) return;
  S.score_order = order_of(c);
  const int64_t size = packed_size(order_of(c));
  S.in_model = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * size));
  S.working = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * size));
  S.tolerances = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * (order_of(c) + 1)));
  S.sweep_work = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * (order_of(c) + 1)));
  S.sweep_status = static_cast<char*>(pool_alloc_zeroed(c->by_pool, order_of(c) + 2));
}

void reset_status(ProcedureContext* c, SelectionState& S) {
  std::memset(S.sweep_status, '0', static_cast<size_t>(order_of(c)));
}

// Sweeps parameter i of the matrix; 1 when the pivot was accepted.
int32_t sweep(ProcedureContext* c, SelectionState& S, double* m, int32_t i) {
  host_sweep_packed(m, i, order_of(c), S.sweep_status, S.sweep_work, S.tolerances[i]);
  return S.sweep_status[i] == '1' ? 1 : 0;
}

// Under STRATA only the columns testable within the strata are swept.
bool testable(const ProcedureContext* c, const SelectionState& S, int32_t q) {
  const int32_t j = q - c->intercept_count;
  return !S.testable_checked || j < 0 || j >= c->slope_column_count || S.testable[j] == '1';
}

int32_t sweep_effect(ProcedureContext* c, SelectionState& S, double* m, int32_t e) {
  int32_t df = 0;
  const int32_t first = block_first_parameter(c, e), count = block_parameter_count(c, e);
  for (int32_t q = first; q < first + count && q < c->parameter_count; ++q)
    if (testable(c, S, q)) df += sweep(c, S, m, q);
  return df;
}

void sweep_intercepts(ProcedureContext* c, SelectionState& S, double* m) {
  for (int32_t i = 0; i < c->intercept_count; ++i)
    if (intercept_is_fitted(c, i)) sweep(c, S, m, i);
}

// The tolerances of the matrix before any sweep: the parameters' from
// SINGULAR=, and the constraint pivots', whose diagonal is zero until the
// parameters they tie are swept, relative to what their rows add.
void set_tolerances(ProcedureContext* c, SelectionState& S, const double* m) {
  const int32_t p = c->parameter_count;
  compute_sweep_tolerances(S.tolerances, m, p, c->singular, c->intercept_count);
  for (int32_t j = 0; j < constraint_count(c); ++j) S.tolerances[p + j] = constraint_pivot_tolerance(m, p, p + j);
}

// The constraint pivots, after the model's own.
void sweep_constraints(ProcedureContext* c, SelectionState& S, double* m) {
  const int32_t p = c->parameter_count;
  for (int32_t j = 0; j < constraint_count(c); ++j) sweep(c, S, m, p + j);
}

// Moves the gradient row of a (p + 1)-order matrix below the constraint
// rows and writes those rows.
void border_with_constraints(ProcedureContext* c, double* matrix) {
  const int32_t e = constraint_count(c);
  if (e == 0) return;
  const int64_t p = c->parameter_count, tri = p * (p + 1) / 2;
  const std::vector<double> gradient(matrix + tri, matrix + tri + p + 1);
  border_with_constraint_rows(c->fit, static_cast<int32_t>(p), matrix);
  double* row = matrix + packed_size(p + e);
  std::memcpy(row, gradient.data(), sizeof(double) * static_cast<size_t>(p));
  std::memset(row + p, 0, sizeof(double) * static_cast<size_t>(e));
  row[p + e] = gradient[static_cast<size_t>(p)];
}

bool in_model(const ProcedureContext* c, int32_t e) { return c->fit->effect_status[e] < '2'; }

// Information matrix and gradient at the current estimates into `matrix`.
void evaluate_derivatives(ProcedureContext* c, double* matrix) {
  LoglikState* s = c->loglik;
  const int64_t p = c->parameter_count, tri = p * (p + 1) / 2;
  std::memset(matrix, 0, sizeof(double) * static_cast<size_t>(tri + p + 1));
  const SavedLoglikPointers saved(s);
  double* neg2 = s->neg2_loglik;
  double scratch = 0;
  s->parameters = c->estimates;
  s->information = matrix;
  s->gradient = matrix + tri;
  s->corner = matrix + tri + p;
  s->neg2_loglik = &scratch;
  evaluate_likelihood(s);
  s->neg2_loglik = neg2;
  border_with_constraints(c, matrix);
}

// What a quiet penalised refit changes of the model in force, put back
// afterwards: the score tests must not disturb the fitted model.
struct FitSnapshot {
  ProcedureContext* c;
  std::vector<double> estimates, covariance;
  std::string status;
  double neg2, fitted_neg2;
  int32_t slopes;
  explicit FitSnapshot(ProcedureContext* context) : c(context) {
    const int64_t p = c->parameter_count;
    estimates.assign(c->estimates, c->estimates + p);
    covariance.assign(c->covariance, c->covariance + (p + 1) * (p + 2) / 2);
    status.assign(c->parameter_status, static_cast<size_t>(p));
    neg2 = c->fit->neg2_loglik;
    fitted_neg2 = c->fit->fitted_neg2_loglik;
    slopes = c->fit->estimated_slope_count;
  }
  ~FitSnapshot() {
    std::copy(estimates.begin(), estimates.end(), c->estimates);
    std::copy(covariance.begin(), covariance.end(), c->covariance);
    std::memcpy(c->parameter_status, status.data(), status.size());
    c->fit->neg2_loglik = neg2;
    c->fit->fitted_neg2_loglik = fitted_neg2;
    c->fit->estimated_slope_count = slopes;
  }
};

// Firth's penalised fit of the current model from the kept starting values,
// quietly; the estimates it leaves are those of the model whose effects the
// effect status string marks as in.
void refit_penalised_quietly(ProcedureContext* c) {
  const uint8_t itprint = c->itprint, noprint = c->noprint;
  OutputObject* history = c->fit->history_table;
  c->itprint = 0;
  c->noprint = 1;
  c->fit->history_table = nullptr;
  std::memcpy(c->estimates, c->fit->unpenalized_io_estimates, sizeof(double) * static_cast<size_t>(c->parameter_count));
  fit_newton_raphson(c, c->ridging, 1);
  fit_newton_raphson(c, c->ridging, 0);
  c->itprint = itprint;
  c->noprint = noprint;
  c->fit->history_table = history;
}

struct Residual {
  double chisq, p;
  int32_t df;
};

// Model derivatives and the residual statistic of every effect out of the model.
Residual score_model(ProcedureContext* c, SelectionState& S, int32_t mode) {
  ensure_score_arrays(c, S);
  const int32_t n = selection_effect_count(c);
  if (c->firth == 1) {
    // The penalised fit in which every effect counts as in the model.
    std::string saved(c->fit->effect_status, static_cast<size_t>(n));
    if (mode == 0)
      for (int32_t e = 0; e < n; ++e)
        if (c->fit->effect_status[e] == '2') c->fit->effect_status[e] = '1';
    {
      FitSnapshot keep(c);
      refit_penalised_quietly(c);
      evaluate_derivatives(c, S.in_model);
    }
    if (mode == 0) std::memcpy(c->fit->effect_status, saved.data(), static_cast<size_t>(n));
  } else if (c->conditional) {
    // The conditional information and score of every column at the
    // restricted fit, and which columns out of the model can be tested.
    eval_conditional_score_matrix(c, c->estimates, S.in_model);
    if (S.testable == nullptr)
      S.testable = static_cast<char*>(pool_alloc_zeroed(c->by_pool, c->slope_column_count + 1));
    S.testable_checked = S.testable != nullptr && find_testable_columns(c, S.testable) == 0;
  } else {
    evaluate_derivatives(c, S.in_model);
  }
  reset_status(c, S);
  set_tolerances(c, S, S.in_model);
  sweep_intercepts(c, S, S.in_model);
  for (int32_t e = 0; e < n; ++e)
    if (in_model(c, e)) sweep_effect(c, S, S.in_model, e);
  sweep_constraints(c, S, S.in_model);
  const int64_t size = packed_size(order_of(c));
  std::memcpy(S.working, S.in_model, sizeof(double) * static_cast<size_t>(size));
  int32_t df = 0;
  for (int32_t e = 0; e < n; ++e)
    if (!in_model(c, e)) df += sweep_effect(c, S, S.working, e);
  Residual r{0.0, special_missing(), df};
  if (df > 0) {
    r.chisq = -S.working[size - 1];
    r.p = compute_chisq_upper_prob(r.chisq, df);
  }
  return r;
}

struct Candidate {
  double chisq, p, log_p;
  int32_t df;
};

// Score statistic of one pivot set against the swept in-model matrix.
Candidate score_candidate(ProcedureContext* c, SelectionState& S, const std::vector<int32_t>& effects,
                          const std::string& saved_status) {
  const int64_t size = packed_size(order_of(c));
  const int32_t n = selection_effect_count(c);
  if (c->firth == 1) {
    // Refit with the tested effects marked in, derivatives there, then the
    // model's own pivots swept as the plain statistic does.
    {
      FitSnapshot keep(c);
      refit_penalised_quietly(c);
      evaluate_derivatives(c, S.working);
    }
    set_tolerances(c, S, S.working);
    std::memcpy(c->fit->effect_status, saved_status.data(), static_cast<size_t>(n));
    reset_status(c, S);
    sweep_intercepts(c, S, S.working);
    for (int32_t e = 0; e < n; ++e)
      if (in_model(c, e)) sweep_effect(c, S, S.working, e);
    sweep_constraints(c, S, S.working);
  } else {
    std::memcpy(S.working, S.in_model, sizeof(double) * static_cast<size_t>(size));
  }
  reset_status(c, S);
  int32_t df = 0;
  for (int32_t e : effects) df += sweep_effect(c, S, S.working, e);
  Candidate r{special_missing(), special_missing(), 0.0, df};
  if (df == 0) return r;
  r.chisq = std::max(0.0, -S.working[size - 1]);
  GammaDistRequest q{};
  q.flags = 1;
  q.x = r.chisq / 2;
  q.a = df / 2.0;
  eval_gamma_distribution(&q);
  r.log_p = q.log_q;
  r.p = compute_exp_checked(q.log_q);
  return r;
}

void print_residual_table(ProcedureContext* c, const Residual& res) {
  double* row = report::chisq_row(c);
  row[0] = res.chisq;
  row[1] = res.df;
  row[2] = res.p;
  report::start_output(c, c->residual_chisq_table, "Vrel.Pelkanor.ResidualChiSq");
  report::add_row(c->residual_chisq_table);
  report::finish_output(c, c->residual_chisq_table);
}

int32_t entry_hierarchy_level(const ProcedureContext* c) {
  return c->forced_single_class_hierarchy ? 2 : c->hierarchy_level;
}

// Step 0: the starting model.
int32_t record_starting_model(ProcedureContext* c, SelectionState& S) {
  FitFields& f = *c->fit;
  record_stepwise_start(c);
  if (!c->noprint) {
    open_step_group(c, f.selection_step);
    if (f.effects_in_model == 0) {
      const int32_t message = c->noint ? 43 : c->intercept_count == 1 ? 32 : 38;
      selection_note(c, host_make_label_string(0, message), 2, false);
    } else if (any_effect_with_status(c, '0')) {
      selection_note(c, host_make_label_string(0, 719), 2, false);
      print_effects_in_model_note(c, "LESS", '1');
      if (!any_effect_with_status(c, '1')) selection_note(c, host_make_label_string(0, 721), 1, false);
      else {
        selection_note(c, host_make_label_string(0, 723), 1, false);
        print_effects_in_model_note(c, "LESS", '2');
      }
    } else {
      selection_note(c, host_make_label_string(0, 723), 1, false);
      print_effects_in_model_note(c, "LESS", '2');
    }
  }
  ++f.selection_step;
  ++S.record_count;
  return 0;
}

// Copies the model saved before a tentative removal back.
void restore_snapshot(ProcedureContext* c, SelectionState& S) {
  FitFields& f = *c->fit;
  const int64_t p = c->parameter_count;
  const int32_t n = selection_effect_count(c);
  std::memcpy(c->covariance, S.saved_covariance, sizeof(double) * static_cast<size_t>(packed_size(p + 1)));
  std::memcpy(c->estimates, S.saved_estimates, sizeof(double) * static_cast<size_t>(p));
  std::memcpy(f.flag_strings, S.saved_flags, static_cast<size_t>(p));
  std::memcpy(f.effect_status, S.saved_effect_status, static_cast<size_t>(n));
  std::memcpy(c->parameter_status, S.saved_parameter_status, static_cast<size_t>(p));
  f.estimated_slope_count = S.saved_slope_count;
  f.neg2_loglik = S.saved_neg2;
  f.fitted_neg2_loglik = S.saved_fitted_neg2;
  f.effects_in_model = S.saved_effects_in_model;
}

// A scored candidate: the effect, the effects tested with it, its statistic.
struct Scored {
  int32_t effect;
  std::vector<int32_t> tested;
  Candidate stat;
};

// Whether two candidates add the same space to the model in force: the
// pivots of either add none after the other's. Their statistics are then
// equal but for rounding, which can set their log p-values further apart
// than any absolute tolerance (and differently under each coding), so such
// candidates are a tie whatever their statistics say. Only candidates of
// equal DF whose statistics agree to a relative 1e-6 are examined.
bool same_span(ProcedureContext* c, SelectionState& S, const Scored& a, const Scored& b) {
  if (a.stat.df != b.stat.df || std::isnan(a.stat.chisq) || std::isnan(b.stat.chisq)) return false;
  if (std::fabs(a.stat.chisq - b.stat.chisq) > 1e-6 * std::max(1.0, std::max(a.stat.chisq, b.stat.chisq)))
    return false;
  const int64_t size = packed_size(order_of(c));
  auto adds_nothing_after = [&](const Scored& first, const Scored& second) {
    std::memcpy(S.working, S.in_model, sizeof(double) * static_cast<size_t>(size));
    reset_status(c, S);
    for (int32_t e : first.tested) sweep_effect(c, S, S.working, e);
    int32_t added = 0;
    for (int32_t e : second.tested) added += sweep_effect(c, S, S.working, e);
    return added == 0;
  };
  return adds_nothing_after(a, b) && adds_nothing_after(b, a);
}

// Candidates that tie with the entering effect (the same space, or log
// p-values within 1e-12) and come after it in effect order would have
// entered had they been written first; the step says so, in its output and
// in the log.
void note_order_decided_tie(ProcedureContext* c, SelectionState& S, const Scored& best,
                            const std::vector<Scored>& scored) {
  std::vector<std::string_view> names{block_name(c, best.effect)};
  const double chisq = best.stat.chisq;
  for (const Scored& other : scored)
    if (other.effect > best.effect &&
        (std::fabs(other.stat.log_p - best.stat.log_p) <= 1e-12 || same_span(c, S, best, other)))
      names.push_back(block_name(c, other.effect));
  if (names.size() < 2) return;
  std::string list;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k > 0) list += k + 1 == names.size() ? " and " : ", ";
    list += names[k];
  }
  const auto length = static_cast<int32_t>(names[0].size());
  selection_note(c, host_make_message_string(372, 4930, list.c_str(), chisq, length, names[0].data()), 2, false);
  host_issue_message(372, 4930, list.c_str(), chisq, length, names[0].data());
}

}  // namespace

int32_t run_forward_entry_step(ProcedureContext* c, int32_t mode) {
  SelectionState& S = selection_state(c);
  FitFields& f = *c->fit;
  const int32_t n = selection_effect_count(c);
  int32_t& step = f.selection_step;
  if (mode != 2 && step == 0) return record_starting_model(c, S);
  if (mode != 2) {
    if (f.effects_in_model >= n) {
      selection_note(c, host_make_label_string(0, 727), 1, false);
      return 2;
    }
    if (c->stop <= f.effects_in_model) {
      selection_note(c, host_make_message_string(372, 34, c->stop), 1, false);
      return 2;
    }
  }
  const int32_t digits = step_digits(step);
  const bool backward_stopres = c->stopres && c->selection == 2;
  const Residual res = score_model(c, S, mode);

  // Residual chi-square and STOPRES.
  if (!c->noprint && mode != 1 && !c->noreschi && !backward_stopres) print_residual_table(c, res);
  if (backward_stopres) {
    const int32_t removed = S.last_removed >= 10000 ? S.last_removed - 10000 : S.last_removed;
    if (!c->noprint) {
      if (removed >= 0) put_effect_label(c, removed, S.several_removed != 0);
      print_residual_table(c, res);
    }
    if ((std::isnan(res.p) || res.p <= c->slstay) && res.df != 0) {
      if (c->selection_steps_head == nullptr) {
        selection_note(c, host_make_message_string(372, 731, c->slstay), 2, true);
      } else {
        selection_note(c, host_make_message_string(372, 733, c->slstay), 2, true);
      }
      restore_snapshot(c, S);
      return 4;
    }
    if (!c->noprint) {
      open_step_group(c, step);
      if (S.several_removed == 0) {
        const std::string_view name = removed >= 0 ? block_name(c, removed) : std::string_view();
        selection_note(c,
                       host_make_message_string(372, 705, digits, step, static_cast<int32_t>(name.size()), name.data()),
                       1, false);
      } else {
        selection_note(c, host_make_message_string(372, 605, step), 1, false);
        print_effects_in_model_note(c, "EQUAL", '9');
      }
    }
    for (int32_t e = 0; e < n; ++e)
      if (f.effect_status[e] == '9') {
        f.effect_status[e] = '2';
        --f.effects_in_model;
      }
    SelectionStep* r = append_step_record(c);
    r->step = step;
    r->in_model = f.effects_in_model;
    r->effect = removed;
    r->removed = removed;
    r->kind = S.several_removed;
    S.several_removed = 0;
    // The backward step keeps its own joint tests under the multiple hierarchy.
    const double* triple = c->hierarchy_level == 2 && !c->forced_single_class_hierarchy
                               ? S.extra_wald
                               : c->report->type3_wald_results + 3 * static_cast<int64_t>(removed >= 0 ? removed : 0);
    r->wald_chisq = triple[0];
    r->p_value = triple[1];
    r->df = triple[2] < 0 ? 0 : static_cast<int32_t>(triple[2]);
    r->score_chisq = special_missing();
    ++S.record_count;
    ++step;
    print_step_fit(c);
    return 0;
  }
  if (c->stopres && !std::isnan(res.p) && res.p > c->slentry) {
    selection_note(c, host_make_message_string(372, 729, c->slentry), 1, true);
    return 3;
  }
  if (mode == 2) return 0;

  // Candidates.
  const bool table = (c->details || c->printq) && !c->noprint && c->effect_not_in_model_table;
  OutputObject* t = c->effect_not_in_model_table;
  if (table) report::start_output(c, t, "Vrel.Pelkanor.VariablesNotInModel");
  const int32_t level = entry_hierarchy_level(c);
  const std::string saved(f.effect_status, static_cast<size_t>(n));
  double best_log = 0.6931471805599453, best_p = 2.0, best_chisq = 0;
  int32_t best = -1, best_df = 0;
  size_t best_scored = 0;
  bool best_together = false;
  // Every candidate with a statistic, in effect order: a later one that
  // ties with the chosen one lost to the MODEL order alone.
  std::vector<Scored> scored;
  double* row = report::chisq_row(c);
  for (int32_t j = 0; j < n; ++j) {
    if (c->firth == 1) std::memcpy(f.effect_status, saved.data(), static_cast<size_t>(n));
    if (f.effect_status[j] != '2') continue;
    int32_t count = 0;
    const int32_t* list = contained_effects(c, j, &count);
    std::vector<int32_t> tested{j};
    bool listed = true;
    if (level == 1) {
      bool ok = true;
      for (int32_t k = 0; k < count; ++k) ok = ok && (saved[list[k]] == '0' || saved[list[k]] == '1');
      if (!ok) continue;
    } else if (level == 2) {
      for (int32_t k = 0; k < count; ++k)
        if (saved[list[k]] != '0' && saved[list[k]] != '1') tested.push_back(list[k]);
      const int32_t extra = static_cast<int32_t>(tested.size()) - 1;
      if (extra > 0 && extra + 1 + f.effects_in_model > c->stop) {
        const std::string_view name = block_name(c, j);
        host_issue_message(372, 520, static_cast<int32_t>(name.size()), name.data(), step);
        listed = false;
      }
    }
    if (!listed) continue;
    if (c->firth == 1)
      for (int32_t e : tested) f.effect_status[e] = '1';
    const Candidate cand = score_candidate(c, S, tested, saved);
    if (cand.df == 0) f.effect_status[j] = '*';
    const bool together = tested.size() > 1;
    if (table) {
      put_effect_label(c, j, together);
      row[0] = cand.chisq;
      row[1] = cand.p;
      row[2] = cand.df;
      report::add_row(t);
    }
    if (std::isnan(cand.chisq)) continue;
    scored.push_back(Scored{j, tested, cand});
    auto choose = [&]() {
      best_scored = scored.size() - 1;
      best_log = cand.log_p;
      best_p = cand.p;
      best = j;
      best_df = cand.df;
      best_chisq = cand.chisq;
      best_together = together;
    };
    if (!c->sequential) {
      // A candidate that adds the same space as the best so far ties with
      // it, and the earlier effect stays.
      if (best_log - cand.log_p > 1e-12 && !(best >= 0 && same_span(c, S, scored[best_scored], scored.back())))
        choose();
    } else if (best == -1) {
      // Only the first effect in order that is still out may enter.
      bool first = true;
      for (int32_t k = 0; k < j; ++k) first = first && f.effect_status[k] != '2';
      if (first) {
        choose();
      } else {
        best = -2;
        best_p = 2.0;
      }
    }
  }
  if (c->firth == 1) std::memcpy(f.effect_status, saved.data(), static_cast<size_t>(n));
  for (int32_t e = 0; e < n; ++e)
    if (f.effect_status[e] == '*') f.effect_status[e] = '2';
  if (table) report::finish_output(c, t);

  // Entry.
  if (best_p >= c->slentry && (!c->stopres || best < 0)) {
    if (!c->sequential) selection_note(c, host_make_message_string(372, 737, c->slentry), 2, false);
    else if (best == -2) selection_note(c, host_make_message_string(372, 736), 2, true);
    else selection_note(c, host_make_message_string(372, 735, c->slentry), 2, true);
    S.finished = 1;
    return 1;
  }
  S.last_entered = best;
  int32_t list_count = 0;
  const int32_t* list = contained_effects(c, best, &list_count);
  if (c->stepwise && !c->fast) {
    uint8_t* set = model_effect_set(c, best);
    if (level == 2)
      for (int32_t k = 0; k < list_count; ++k)
        if (f.effect_status[list[k]] > '1') set[list[k] / 8] |= static_cast<uint8_t>(0x80u >> (list[k] % 8));
    const int32_t bytes = c->effect_set_bytes > 0 ? c->effect_set_bytes : (n + 8) / 8;
    for (SelectionStep* r = c->selection_steps_head; r; r = r->next) {
      if (r->model_set && std::memcmp(r->model_set, set, static_cast<size_t>(bytes)) == 0) {
        if (c->noprint) host_issue_message(372, 1269);
        else selection_note(c, host_make_label_string(0, 1269), 2, false);
        free_from_pool(c->by_pool, set);
        return 1;
      }
    }
    free_from_pool(c->by_pool, set);
  }
  mark_effect_parameters(c, best, '1');
  f.effect_status[best] = '1';
  ++f.effects_in_model;
  if (!c->noprint) open_step_group(c, step);
  int32_t kind = 0;
  if (level != 2 || !best_together) {
    const std::string_view name = block_name(c, best);
    selection_note(c, host_make_message_string(372, 725, digits, step, static_cast<int32_t>(name.size()), name.data()),
                   2, false);
  } else {
    f.effect_status[best] = 'X';
    for (int32_t k = 0; k < list_count; ++k) {
      const int32_t e = list[k];
      if (f.effect_status[e] <= '1') continue;
      f.effect_status[e] = 'X';
      mark_effect_parameters(c, e, '1');
      ++f.effects_in_model;
    }
    S.last_entered = best + 10000;
    kind = 2;
    selection_note(c, host_make_message_string(372, 603, step), 2, false);
    if (!c->noprint) print_effects_in_model_note(c, "EQUAL", 'X');
    for (int32_t e = 0; e < n; ++e)
      if (f.effect_status[e] == 'X') f.effect_status[e] = '1';
  }
  if (!c->sequential) note_order_decided_tie(c, S, scored[best_scored], scored);
  SelectionStep* r = append_step_record(c);
  r->step = step;
  r->in_model = f.effects_in_model;
  r->effect = best;
  r->entered = best;
  r->df = best_df;
  r->kind = kind;
  r->score_chisq = best_chisq;
  r->wald_chisq = special_missing();
  r->p_value = best_p;
  if (c->stepwise && !c->fast) r->model_set = model_effect_set(c, -1);
  ++S.record_count;
  ++step;
  return 0;
}
