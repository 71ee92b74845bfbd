// The backward elimination step of effect selection: the effect to remove
// is chosen from the Wald chi-squares of the effects in the model (the Type 3
// tests the printing of the fit computed), under SLSTAY, the hierarchy rule,
// SEQUENTIAL and STOP. FAST removes a run of effects without refitting by
// sweeping the covariance of the estimates bordered by the estimates;
// STOPRES only marks a tentative removal that the next score tests confirm.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "module/conditional/conditional.h"
#include "module/data/fit_fields.h"
#include "module/fit/driver.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/hypotheses/hypotheses.h"
#include "module/numeric/chisq.h"
#include "module/numeric/expow.h"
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

// Level 0 puts no hierarchy limit on removals, and any other level holds an effect while one
// containing it is in the model. Level 2 also tests an effect jointly with the effects it
// contains. The forced flag returns 1 whatever the option says, so that joint test is not made.
int32_t removal_hierarchy_level(const ProcedureContext* c) {
  return c->forced_single_class_hierarchy ? 1 : c->hierarchy_level;
}

// '0' is an effect forced in and '1' one that may leave. The other marks set here, '2' for
// removed, '9' for tentatively removed and 'X' for leaving in this step, all count as out of the
// model.
bool in_model_status(char s) { return s == '0' || s == '1'; }

// Whether an effect containing e is in the model.
bool contained_in_model(const ProcedureContext* c, int32_t e) {
  // With A, B and A*B in the model, A is held as long as A*B has status '0' or '1'. Once A*B is
  // marked '2' the same call returns false and A becomes a candidate.
  int32_t count = 0;
  const int32_t* list = containing_effects(c, e, &count);
  for (int32_t k = 0; k < count; ++k)
    if (in_model_status(c->fit->effect_status[list[k]])) return true;
  return false;
}

// The length is passed ahead of the pointer because a string_view need not end in a zero byte.
void name_note(ProcedureContext* c, int32_t message, int32_t digits, int32_t step, int32_t e, int32_t level) {
  const std::string_view name = block_name(c, e);
  selection_note(c, host_make_message_string(372, message, digits, step, static_cast<int32_t>(name.size()), name.data()),
                 level, false);
}

// Refits the model after an effect left it, without printing (the fit is
// the one just printed: the effect had no degrees of freedom), and
// recomputes the Wald tests the next choice reads.
int32_t refit_silently(ProcedureContext* c, const SelectionState& S) {
  c->fit->iteration = 0;
  const uint8_t noprint = c->noprint;
  // The caller's setting is put back below whether or not the fit succeeds, so a failed refit does
  // not leave printing switched off.
  c->noprint = 1;
  int32_t result = 0;
  if (S.conditional) {
    result = refit_conditional_model(c);
    if (result == 0)
      std::memcpy(c->run_frame->step_status, c->run_frame->column_status,
                  static_cast<size_t>(c->slope_column_count) + 1);
  } else {
    result = fit_model(c);
  }
  c->noprint = noprint;
  // After a failed fit the Wald results are not recomputed and no longer describe the model. The
  // caller must stop on a nonzero result before reading them.
  if (result == 0) compute_type3_wald_tests(c);
  return result;
}

// The best candidate so far. The starting values lose to any ordinary first candidate: its DF
// differs from -1, so its p-value is compared with -1. An index of -2 means that no candidate was
// taken, and -1 that SEQUENTIAL allows no removal.
struct Best {
  int32_t index = -2;
  int32_t df = -1;
  double chisq = 1.7976931348623157e308;
  double p = -1;
  bool together = false;
};

// The candidate rule: equal DF compare chi-squares, otherwise p-values; ties keep the earlier effect.
// Chi-squares tie within a relative 1e-8: equal statistics computed along
// different pivots differ by rounding in proportion to their size (and to
// the conditioning of the covariance), which an absolute bound does not
// allow for.
bool better(const Best& best, double chisq, double p, int32_t df) {
  // The less significant effect wins. With equal DF, 3.9 replaces 4.0 because the gap of 0.1
  // exceeds 4e-8. With unequal DF the chi-squares are not comparable, so a p-value of 0.30
  // replaces one of 0.25.
  if (df == best.df) return best.chisq - chisq > std::max(1e-12, 1e-8 * std::fabs(best.chisq));
  return p - best.p > 1e-12;
}

// Copies all that a tentative removal may change, so it must run before any status is marked. A
// later call overwrites the earlier snapshot: there is one level of undo.
void save_snapshot(ProcedureContext* c, SelectionState& S) {
  const int64_t p = c->parameter_count;
  const int32_t n = selection_effect_count(c);
  // Element count of a packed triangle of order p + 1, the covariance bordered by the estimates.
  // For p = 3 it is 4 * 5 / 2 = 10 doubles.
  const int64_t size = (p + 1) * (p + 2) / 2;
  FitFields& f = *c->fit;
  // The five arrays are made together, so testing one pointer covers them all. The status strings
  // get one zeroed byte more than is copied, which keeps them terminated.
  if (S.saved_covariance == nullptr) {
    S.saved_covariance = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * size));
    S.saved_estimates = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * p + 8));
    S.saved_flags = static_cast<char*>(pool_alloc_zeroed(c->by_pool, p + 1));
    S.saved_effect_status = static_cast<char*>(pool_alloc_zeroed(c->by_pool, n + 1));
    S.saved_parameter_status = static_cast<char*>(pool_alloc_zeroed(c->by_pool, p + 1));
  }
  std::memcpy(S.saved_covariance, c->covariance, sizeof(double) * static_cast<size_t>(size));
  std::memcpy(S.saved_estimates, c->estimates, sizeof(double) * static_cast<size_t>(p));
  std::memcpy(S.saved_flags, f.flag_strings, static_cast<size_t>(p));
  std::memcpy(S.saved_effect_status, f.effect_status, static_cast<size_t>(n));
  std::memcpy(S.saved_parameter_status, c->parameter_status, static_cast<size_t>(p));
  S.saved_slope_count = f.estimated_slope_count;
  S.saved_neg2 = f.neg2_loglik;
  S.saved_fitted_neg2 = f.fitted_neg2_loglik;
  S.saved_effects_in_model = f.effects_in_model;
}

// Step 0: the starting model.
int32_t record_starting_model(ProcedureContext* c, SelectionState& S) {
  FitFields& f = *c->fit;
  record_stepwise_start(c);
  if (!c->noprint) {
    open_step_group(c, f.selection_step);
    // With forced effects present, the first note lists only those, as their status is below '1'.
    // The second note is added when no free effect starts in the model.
    if (any_effect_with_status(c, '0')) {
      selection_note(c, host_make_label_string(0, 719), 2, false);
      print_effects_in_model_note(c, "LESS", '1');
      if (!any_effect_with_status(c, '1')) selection_note(c, host_make_label_string(0, 721), 2, false);
    } else {
      int64_t length = 0;
      if (c->ordinal_response) {
        for (int32_t i = c->noint ? 1 : 0; i < c->intercept_count; ++i)
          length += static_cast<int64_t>(report::parameter_name(c, i).size()) + 2;
      } else if (!c->noint) {
        length += 11;
      }
      int32_t terms = 0;
      for (int32_t e = 0; e < selection_effect_count(c); ++e)
        if (f.effect_status[e] < '2') {
          length += static_cast<int64_t>(block_name(c, e).size()) + 2;
          ++terms;
        }
      // The names are listed only while the estimated text stays within 500 characters, each name
      // counting its length plus 2. With an intercept counted as 11, 48 effects with 8-letter
      // names give 491 and are listed, while 50 give 511 and only their number is shown.
      if (length < 501) {
        selection_note(c, host_make_label_string(0, 723), 1, false);
        print_effects_in_model_note(c, "LESS", '2');
      } else {
        selection_note(c, host_make_message_string(372, 996, terms), 1, false);
      }
    }
  }
  ++f.selection_step;
  ++S.record_count;
  return 0;
}

// Reads the step number and the model size at the time of the call. Callers must therefore lower
// effects_in_model first and advance the step afterwards. They also fill in the DF, the Wald
// chi-square and the p-value.
SelectionStep* removal_record(ProcedureContext* c, SelectionState& S, int32_t e) {
  SelectionStep* r = append_step_record(c);
  r->step = c->fit->selection_step;
  r->in_model = c->fit->effects_in_model;
  r->effect = e;
  r->removed = e;
  r->score_chisq = special_missing();
  ++S.record_count;
  return r;
}

// The request of the subset Wald tests on the current fit.
SubsetWaldRequest subset_request(ProcedureContext* c, double* tolerances, std::vector<double>& workspace) {
  const int32_t p = c->parameter_count;
  workspace.assign(static_cast<size_t>((p + 1) * (p + 2) / 2), 0.0);
  SubsetWaldRequest request{};
  request.first = c->intercept_count;
  request.parameter_count = p;
  request.parameter_status = c->parameter_status;
  request.estimates = c->estimates;
  request.covariance = c->covariance;
  request.tolerances = tolerances;
  request.sweep_work = c->report->sweep_work;
  // The request only borrows this buffer and the tolerances. Both must outlive it, and the vector
  // must not be resized while the request is in use.
  request.workspace = workspace.data();
  return request;
}

// Mask positions count from the first parameter after the intercepts. With 2 intercepts, an effect
// of 3 parameters starting at parameter 5 sets positions 3 to 5. Marks already present stay, so
// repeated calls build up a joint hypothesis.
void add_effect_to_mask(const ProcedureContext* c, std::vector<uint8_t>& mask, int32_t e) {
  const int32_t a = block_first_parameter(c, e), count = block_parameter_count(c, e);
  for (int32_t q = a; q < a + count && q < c->parameter_count; ++q) mask[static_cast<size_t>(q - c->intercept_count)] = 1;
}

// Fast elimination: one call removes a run of effects without refitting.
// The residual chi-square is the joint Wald test of the effects removed so
// far, and a candidate's chi-square what adding it to them adds; each test
// is on the part of its hypothesis the fit determines.
int32_t fast_elimination(ProcedureContext* c, SelectionState& S, const Best& first) {
  FitFields& f = *c->fit;
  const int32_t p = c->parameter_count, n = selection_effect_count(c);
  std::vector<double> tolerances(static_cast<size_t>(p + 1)), workspace;
  compute_sweep_tolerances(tolerances.data(), c->covariance, p, c->singular, c->intercept_count);
  SubsetWaldRequest request = subset_request(c, tolerances.data(), workspace);
  // At least one element is kept so that data() points to real storage even when the model has
  // nothing but intercepts.
  std::vector<uint8_t> removed_mask(static_cast<size_t>(std::max(1, p - c->intercept_count)), 0);
  double* row = report::chisq_row(c);
  double cur_chisq = first.chisq, cur_p = first.p;
  int32_t cur_df = first.df, current = first.index;
  double residual = 0;
  int32_t residual_df = 0, removals = 0;
  // The counter is advanced once, after the run, so all the records of one run carry the same step
  // number.
  const int32_t step = f.selection_step;
  const int32_t level = removal_hierarchy_level(c);
  std::vector<int32_t> removed;
  bool table = false;
  while (current >= 0) {
    // A missing p-value does not protect an effect. Otherwise the run goes on only while the
    // p-value is strictly above SLSTAY.
    if (!(std::isnan(cur_p) || cur_p > c->slstay)) break;
    // Checked before each removal, not just at the start of the run. With STOP=3 and 4 effects in
    // the model, one effect leaves and the next pass ends the loop.
    if (c->selection == 2 && c->stop >= f.effects_in_model) break;
    // The removed effects' parameters are marked out of the model after the
    // run: until then the tests read the dependencies of the fit as it is.
    f.effect_status[current] = '2';
    add_effect_to_mask(c, removed_mask, current);
    double joint[3];
    compute_subset_wald_chisq(c, &request, removed_mask.data(), joint);
    // The joint test covers everything removed so far, so this effect's own DF is the growth since
    // the last pass. If the joint DF goes from 1 to 3, the record gets 2.
    const int32_t df = static_cast<int32_t>(joint[2]) - residual_df;
    residual = joint[2] > 0 ? joint[0] : 0;
    residual_df = static_cast<int32_t>(joint[2]);
    row[0] = cur_chisq;
    row[1] = cur_p;
    row[2] = residual;
    row[3] = cur_df;
    row[4] = compute_chisq_upper_prob(residual, residual_df);
    row[5] = residual_df;
    put_effect_label(c, current, false);
    if (!c->noprint) {
      // The step group and the table are opened at the first removal, so a run that removes
      // nothing leaves neither behind.
      if (removals == 0) {
        open_step_group(c, step);
        selection_note(c, host_make_message_string(372, 23, step_digits(step), step), 1, false);
        if (c->report->fast_elimination_table) {
          report::start_output(c, c->report->fast_elimination_table, "Vrel.Pelkanor.FastElimination");
          table = true;
        }
      }
      if (table) report::add_row(c->report->fast_elimination_table);
    }
    --f.effects_in_model;
    SelectionStep* r = removal_record(c, S, current);
    r->df = df;
    r->wald_chisq = cur_chisq;
    r->p_value = cur_p;
    removed.push_back(current);
    ++removals;
    // When the first effect to go is the very one that entered last, the run ends with that single
    // removal.
    if (removals == 1 && current == S.last_entered) break;
    // The next candidate: largest p-value of the effects left.
    Best next;
    next.p = -1;
    next.index = -1;
    for (int32_t e = 0; e < n; ++e) {
      if (f.effect_status[e] != '1') continue;
      // Asked again on each pass, because an effect removed a moment ago may have been the last
      // one holding e in the model.
      if (level != 0 && contained_in_model(c, e)) continue;
      std::vector<uint8_t> mask = removed_mask;
      add_effect_to_mask(c, mask, e);
      double with[3];
      compute_subset_wald_chisq(c, &request, mask.data(), with);
      const int32_t edf = static_cast<int32_t>(with[2]) - residual_df;
      // Suppose the removed effects have a joint chi-square of 1.2 on 1 DF, and 3.0 on 2 DF once e
      // is added. Then e is judged by 1.8 on 1 DF, without a refit.
      const double chisq = (with[2] > 0 ? with[0] : 0) - residual;
      const double pv = compute_chisq_upper_prob(chisq, edf);
      if (pv - next.p > 1e-12) {
        next.index = e;
        next.p = pv;
        next.chisq = chisq;
        next.df = edf;
      }
    }
    if (next.index < 0) break;
    current = next.index;
    cur_chisq = next.chisq;
    cur_p = next.p;
    cur_df = next.df;
  }
  for (int32_t e : removed) mark_effect_parameters(c, e, '2');
  if (table) report::finish_output(c, c->report->fast_elimination_table);
  if (removals > 0) {
    host_put_message_line(0);
    if (removals == 1) S.last_removed = removed[0];
    // A run that removes exactly the effects entered just before it ends the selection.
    int32_t records = 0;
    // The run's own records are the last ones in the list, and the same number just before them is
    // searched for entries. With 8 records and 3 removals, indexes 2 to 4 are searched and 5 to 7
    // are the run itself.
    for (SelectionStep* r = c->selection_steps_head; r; r = r->next) ++records;
    if (removals >= 2 && records >= 2 * removals) {
      std::vector<int32_t> entered;
      int32_t index = 0;
      for (SelectionStep* r = c->selection_steps_head; r; r = r->next, ++index)
        if (index >= records - 2 * removals && index < records - removals && r->removed < 0)
          entered.push_back(r->effect);
      // Testing one direction is enough. The removed effects are distinct and the window holds no
      // more entries than there were removals, so if each removed effect is found the two sets are
      // equal, in whatever order.
      bool all = true;
      for (int32_t e : removed) all = all && std::find(entered.begin(), entered.end(), e) != entered.end();
      if (all) {
        // selection_note is silent under NOPRINT, so the message is issued directly in that case.
        if (c->noprint) host_issue_message(372, 713, removals);
        else selection_note(c, host_make_message_string(372, 713, removals), 1, false);
        ++f.selection_step;
        return 3;
      }
    }
    ++f.selection_step;
    return 0;
  }
  if (c->selection == 2) selection_note(c, host_make_message_string(372, 709, c->slstay), 2, false);
  else if (c->selection == 3) selection_note(c, host_make_message_string(372, 492, f.selection_step - 1), 2, false);
  return 1;
}

}  // namespace

// Needs the Type 3 results of the current fit. Returns 0 after a removal, a tentative one or the
// recording of the starting model; 1 when no effect qualifies; 2 when the model is empty, STOP is
// reached or no effect is free to leave; 3 when a FAST run took out just what had entered before
// it; and 4 when a refit failed.
int32_t run_backward_elimination_step(ProcedureContext* c) {
  SelectionState& S = selection_state(c);
  FitFields& f = *c->fit;
  ReportFields& rf = *c->report;
  const int32_t n = selection_effect_count(c);
  const int32_t p = c->parameter_count;
  // A reference, so the increment at the end moves the shared counter. Until then it is the number
  // of the removal being attempted, and step - 1 is the step last completed.
  int32_t& step = f.selection_step;
  if (step == 0) return record_starting_model(c, S);
  const int32_t digits = step_digits(step);
  const bool backward = c->selection == 2;
  if (f.effects_in_model == 0) {
    if (backward) selection_note(c, host_make_label_string(0, 703), 2, false);
    return 2;
  }
  if (backward && c->stop >= f.effects_in_model) {
    selection_note(c, host_make_message_string(372, 701, c->stop), 1, false);
    return 2;
  }
  bool any_free = false;
  // Only status '1' may leave by its p-value. Forced effects alone leave nothing to choose from.
  for (int32_t e = 0; e < n; ++e) any_free = any_free || f.effect_status[e] == '1';
  if (!any_free) {
    if (backward) selection_note(c, host_make_label_string(0, 704), 1, false);
    return 2;
  }
  const int32_t level = removal_hierarchy_level(c);

  // Effects whose Wald test has no degrees of freedom go first, one at a
  // time: the last in the MODEL statement that the hierarchy lets go. Of a
  // set of collinear effects every member tests 0 DF on the part of its
  // hypothesis the fit determines; once one is out, the refit gives the
  // others their own tests again.
  for (;;) {
    // Read again on each pass because the refit recomputes the tests. Each effect has three
    // values: chi-square, p-value and DF, so effect 2 has its DF at index 8. Forced effects are
    // included here, unlike in the choice by p-value below. Each pass takes one effect out, so the
    // loop ends.
    const double* w = rf.type3_wald_results;
    int32_t e = -1;
    for (int32_t k = 0; k < n; ++k)
      if (in_model_status(f.effect_status[k]) && w[3 * k + 2] == 0 && (level == 0 || !contained_in_model(c, k)))
        e = k;
    if (e < 0) break;
    f.effect_status[e] = '2';
    mark_effect_parameters(c, e, '2');
    --f.effects_in_model;
    const std::string_view name = block_name(c, e);
    selection_note(c, host_make_message_string(372, 607, static_cast<int32_t>(name.size()), name.data()), 2, false);
    host_issue_message(372, 609, static_cast<int32_t>(name.size()), name.data(), step - 1);
    S.refit_result = refit_silently(c, S);
    if (S.refit_result != 0) return 4;
    S.refit_unprinted = 1;
  }
  const double* wald = rf.type3_wald_results;

  // Candidates.
  std::vector<double> tolerances(static_cast<size_t>(p + 1));
  // Computed after the loop above, since its refits change the covariance the tolerances are based
  // on.
  compute_sweep_tolerances(tolerances.data(), c->covariance, p, c->singular, c->intercept_count);
  const bool table = c->details && !c->noprint && c->effect_in_model_table;
  OutputObject* t = c->effect_in_model_table;
  if (table) report::start_output(c, t, "Vrel.Pelkanor.EffectsInModel");
  double* row = report::chisq_row(c);
  Best best;
  int32_t one_flag = 0, several_flag = 0;
  std::vector<double> workspace;
  SubsetWaldRequest request{};
  if (level == 2) request = subset_request(c, tolerances.data(), workspace);
  std::vector<uint8_t> mask(static_cast<size_t>(std::max(1, p - c->intercept_count)));
  auto show = [&](int32_t e, bool together, double chisq, double pv, double df) {
    if (!table) return;
    put_effect_label(c, e, together);
    row[0] = chisq;
    row[1] = pv;
    row[2] = df;
    report::add_row(t);
  };
  for (int32_t j = 0; j < n; ++j) {
    if (f.effect_status[j] != '1') continue;
    if (level != 0 && contained_in_model(c, j)) continue;
    if (level != 2) {
      const double* w = wald + 3 * j;
      const int32_t df = static_cast<int32_t>(w[2]);
      // A DF of -1 is shown as a missing chi-square and p-value with 0 DF. The step record below
      // treats it the same way.
      if (df == -1) show(j, false, special_missing(), special_missing(), 0);
      else show(j, false, w[0], w[1], w[2]);
      // Under SEQUENTIAL each candidate replaces the one before, whatever its p-value, so the last
      // one in effect order remains.
      if (c->sequential || better(best, w[0], w[1], df)) {
        best.index = j;
        best.chisq = w[0];
        best.p = w[1];
        best.df = df;
        best.together = false;
        one_flag = 1;
      }
      continue;
    }
    // Multiple hierarchy: j alone, then j with the effects only it needs.
    double result[3];
    std::fill(mask.begin(), mask.end(), 0);
    add_effect_to_mask(c, mask, j);
    compute_subset_wald_chisq(c, &request, mask.data(), result);
    show(j, false, result[0], result[1], result[2]);
    if (better(best, result[0], result[1], static_cast<int32_t>(result[2]))) {
      best = {j, static_cast<int32_t>(result[2]), result[0], result[1], false};
      std::copy(result, result + 3, S.extra_wald);
      several_flag = 0;
      one_flag = 1;
    }
    int32_t count = 0;
    const int32_t* list = contained_effects(c, j, &count);
    // The joint test is dropped if a contained effect is forced in or is needed elsewhere. With A,
    // B and A*B in the model, A*B is tested together with A and B. If A*C is there too, it also
    // contains A, and A*B is tested only alone.
    bool joint = true;
    int32_t joined = 0;
    for (int32_t k = 0; k < count && joint; ++k) {
      const int32_t e = list[k];
      if (f.effect_status[e] == '0') joint = false;
      // Another effect in the model that also contains e keeps it.
      for (int32_t o = 0; o < n && joint; ++o) {
        if (o == j || !in_model_status(f.effect_status[o])) continue;
        int32_t oc = 0;
        const int32_t* ol = contained_effects(c, o, &oc);
        if (std::find(ol, ol + oc, e) != ol + oc) joint = false;
      }
    }
    if (!joint) continue;
    for (int32_t k = 0; k < count; ++k)
      if (f.effect_status[list[k]] == '1') {
        add_effect_to_mask(c, mask, list[k]);
        ++joined;
      }
    if (joined == 0) continue;
    // The joint removal takes out joined + 1 effects at once and must not go below STOP. With 5
    // effects, 2 joined and STOP=3, only 2 would remain, so the test is skipped with a message.
    // Stepwise selection does not apply this limit.
    if (c->stepwise || f.effects_in_model - joined - 1 >= c->stop) {
      compute_subset_wald_chisq(c, &request, mask.data(), result);
      show(j, true, result[0], result[1], result[2]);
      // The rival may be j's own single test. The joint test usually has more DF, so p-values
      // decide: 0.42 jointly beats 0.30 alone, and the whole set becomes the candidate.
      if (better(best, result[0], result[1], static_cast<int32_t>(result[2]))) {
        best = {j, static_cast<int32_t>(result[2]), result[0], result[1], true};
        std::copy(result, result + 3, S.extra_wald);
        several_flag = 1;
        one_flag = 0;
      }
    } else {
      const std::string_view name = block_name(c, j);
      host_issue_message(372, 470, static_cast<int32_t>(name.size()), name.data(), step, c->stop);
    }
  }
  if (table) report::finish_output(c, t);
  if (c->sequential) {
    // Only the last free effect may go. With free effects 0, 1 and 2, where the hierarchy holds 2,
    // the best candidate is 1 but the last is 2. The index becomes -1, so effect 1 is not removed
    // in its place.
    int32_t last = -1;
    for (int32_t e = 0; e < n; ++e)
      if (f.effect_status[e] == '1') last = e;
    if (last != best.index) {
      best.index = -1;
      best.p = -1;
    }
  }
  // Reached when the hierarchy holds every free effect, or when the loop for effects without DF
  // took out the last one. The model may be empty by then, hence the two notes.
  if (best.index == -2) {
    if (backward)
      selection_note(c, f.effects_in_model > 0 ? host_make_message_string(372, 469, c->slstay)
                                                : host_make_label_string(0, 703),
                     2, false);
    return 1;
  }

  // Tentative removal under STOPRES.
  if (c->stopres) {
    // The snapshot comes before the '9' marks so that it holds the statuses to return to. On this
    // path no record is added, and neither the step counter nor effects_in_model changes.
    save_snapshot(c, S);
    S.several_removed = several_flag;
    S.last_removed = best.index + (best.together ? 10000 : 0);
    f.effect_status[best.index] = '9';
    mark_effect_parameters(c, best.index, '2');
    S.one_removed = one_flag;
    if (best.together) {
      int32_t count = 0;
      const int32_t* list = contained_effects(c, best.index, &count);
      for (int32_t k = 0; k < count; ++k)
        if (f.effect_status[list[k]] == '1') {
          f.effect_status[list[k]] = '9';
          mark_effect_parameters(c, list[k], '2');
        }
    }
    return 0;
  }
  if (c->fast) return fast_elimination(c, S, best);

  // Regular removal.
  if (best.index < 0 || (!std::isnan(best.p) && best.p < c->slstay)) {
    if (backward) {
      if (c->sequential)
        selection_note(c, host_make_message_string(372, best.index == -1 ? 712 : 711, c->slstay), 2, true);
      else
        selection_note(c, host_make_message_string(372, best.p > 0 ? 709 : 469, c->slstay), 2, false);
    } else {
      selection_note(c, host_make_message_string(372, 492, step - 1), 2, false);
    }
    return 1;
  }
  mark_effect_parameters(c, best.index, '2');
  S.last_removed = best.index;
  if (!c->noprint) open_step_group(c, step);
  int32_t kind = 0;
  if (!best.together) {
    f.effect_status[best.index] = '2';
    name_note(c, 705, digits, step, best.index, 2);
  } else {
    // 'X' sets this step's effects apart from those removed earlier, so the note can list just
    // them. It is turned into '2' right after the note, before the model set is built.
    f.effect_status[best.index] = 'X';
    int32_t count = 0;
    const int32_t* list = contained_effects(c, best.index, &count);
    for (int32_t k = 0; k < count; ++k)
      if (f.effect_status[list[k]] == '1') {
        f.effect_status[list[k]] = 'X';
        mark_effect_parameters(c, list[k], '2');
        // Counts only the contained effects; the chosen effect itself is taken off further down.
        // With 5 effects in the model and 2 contained ones leaving, the count goes to 3 here and
        // then to 2.
        --f.effects_in_model;
      }
    selection_note(c, host_make_message_string(372, 605, step), 2, false);
    if (!c->noprint) print_effects_in_model_note(c, "EQUAL", 'X');
    for (int32_t e = 0; e < n; ++e)
      if (f.effect_status[e] == 'X') f.effect_status[e] = '2';
    S.last_removed += 10000;
    kind = 1;
  }
  --f.effects_in_model;
  SelectionStep* r = removal_record(c, S, best.index);
  r->df = best.df < 0 ? 0 : best.df;
  r->kind = kind;
  r->wald_chisq = best.df == -1 ? special_missing() : best.chisq;
  r->p_value = best.df == -1 ? special_missing() : best.p;
  // Built from the effect statuses, so it has to follow the change to '2' above.
  if (c->stepwise && !c->fast) r->model_set = model_effect_set(c, -1);
  ++step;
  return 0;
}
