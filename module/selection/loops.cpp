// The backward and stepwise selection loops, which alternate single
// selection steps with refits, and the summary table of the steps taken.
#include <algorithm>
#include <cstring>

#include "module/conditional/conditional.h"
#include "module/data/fit_fields.h"
#include "module/fit/driver.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/model/design_records.h"
#include "module/report/report.h"
#include "module/report/report_fields.h"
#include "module/report/support.h"
#include "module/selection/selection_state.h"

namespace {

// Starting the iteration count at zero gives each refit a fresh count rather than one carried on
// from the previous model.
int32_t refit(ProcedureContext* c) {
  c->fit->iteration = 0;
  return fit_model(c);
}

void maxstep_note(ProcedureContext* c) {
  if (c->noprint) host_issue_message(372, 53, c->maxstep);
  else print_output_note(c->root_output, nullptr, host_make_message_string(372, 53, c->maxstep), 1);
}

// A record without a stored set matches nothing, not even another record without one.
bool same_set(const uint8_t* a, const uint8_t* b, int32_t bytes) {
  return a && b && std::memcmp(a, b, static_cast<size_t>(bytes)) == 0;
}

}  // namespace

// Each pass takes one elimination step, refits, then score-tests the effects left out. A step code
// of 4 returns the refit result kept in the selection state; other nonzero codes return the result
// of the last refit, or 0 when none has run.
int32_t select_backward(ProcedureContext* c, int32_t) {
  const int32_t n = selection_effect_count(c);
  int32_t result = 0;
  for (int32_t i = 0;; ++i) {
    c->fit->iteration = 0;
    const int32_t r = run_backward_elimination_step(c);
    if (r == 4) return selection_state(c).refit_result;
    if (r != 0) return result;
    result = refit(c);
    if (result != 0) return result;
    if (c->stopres) {
      // Under STOPRES the score step itself prints the fit once it confirms a removal, so only the
      // first pass prints here. A positive return means the removal was rejected and the saved
      // model restored.
      if (i == 0) print_step_fit(c);
      else if (run_forward_entry_step(c, 2) > 0) return result;
    } else {
      print_step_fit(c);
      // Mode 2 skips the entry step's own full-model check, so the count is compared first.
      // Without STOPRES this call only reports the residual chi-square, and its return is always
      // 0.
      if (c->fit->effects_in_model < n && !c->noreschi) run_forward_entry_step(c, 2);
    }
    if (c->fast && i > 0) return result;
  }
}

int32_t select_stepwise(ProcedureContext* c, int32_t unconditional) {
  FitFields& f = *c->fit;
  // Conditional refits (flag 0) go through the conditional fit behind the
  // collinearity check; their column mask is saved after each accepted
  // refit and becomes the last fitted model's after a removal phase.
  RunFrame* frame = c->run_frame;
  const size_t mask_bytes = static_cast<size_t>(c->slope_column_count) + 1;
  auto refit_model = [&]() {
    if (unconditional) return refit(c);
    f.iteration = 0;
    const int32_t r = refit_conditional_model(c);
    // A failed refit leaves step_status holding the mask of the last accepted model, which is what
    // the copy after the removal phase relies on.
    if (r == 0) std::memcpy(frame->step_status, frame->column_status, mask_bytes);
    return r;
  };
  auto print_model = [&]() {
    if (unconditional || f.effects_in_model > 0) print_step_fit(c);
  };
  const int32_t n = selection_effect_count(c);
  // One bit per effect, sized by the same formula as in the entry step: 7 effects take 1 byte, 8
  // take 2.
  const int32_t bytes = c->effect_set_bytes > 0 ? c->effect_set_bytes : (n + 8) / 8;
  int32_t result = 0, entry_mode = 0;
  bool maxstep_reached = false;
  int32_t base = f.effects_in_model;
  SelectionState& S = selection_state(c);
  for (;;) {
    f.iteration = 0;
    if (run_forward_entry_step(c, entry_mode) != 0) break;
    result = refit_model();
    if (result != 0) break;
    const int32_t entered = f.effects_in_model - base;
    print_model();
    // The step counter has already moved on: with maxstep 3, finishing step 3 leaves it at 4 and
    // ends the selection.
    if (f.selection_step > c->maxstep) {
      maxstep_note(c);
      return result;
    }
    // An empty model has nothing to remove, so control goes straight to the next entry.
    if (f.effects_in_model == 0) continue;
    const int32_t before = f.effects_in_model;
    int32_t refits = 0;
    bool end = false;
    for (;;) {
      f.iteration = 0;
      // A STOPRES stop is not acted on here; the next entry step recomputes the statistic for the
      // model then in force.
      if (f.effects_in_model < n && (c->stopres || !c->noreschi)) run_forward_entry_step(c, 2);
      const int32_t r = run_backward_elimination_step(c);
      if (r == 4) {
        result = S.refit_result;
        end = true;
        break;
      }
      if (r == 3) {
        result = refit_model();
        if (unconditional || result == 0) print_model();
        end = true;
        break;
      }
      if (r != 0) {
        // Nothing more can be removed. Mode 1 keeps the next entry step from printing the residual
        // table again for this unchanged model.
        entry_mode = 1;
        break;
      }
      result = refit_model();
      if (result != 0) {
        entry_mode = 0;
        break;
      }
      print_model();
      ++refits;
      if (f.selection_step > c->maxstep) {
        maxstep_reached = true;
        entry_mode = 0;
        break;
      }
      if (c->fast) {
        entry_mode = 0;
        break;
      }
    }
    // Copied before the end test, so that a final removal phase updates the mask too.
    if (!unconditional) std::memcpy(frame->fitted_status, frame->step_status, mask_bytes);
    if (end) break;
    const int32_t removed = before - f.effects_in_model;
    // The effect just entered is removed at once: the selection would cycle.
    const int32_t last_entered = S.last_entered >= 10000 ? S.last_entered - 10000 : S.last_entered;
    // 10000 is added when contained effects move along with the effect, so 10007 means effect 7.
    const int32_t last_removed = S.last_removed >= 10000 ? S.last_removed - 10000 : S.last_removed;
    // Under hierarchy level 2 the model is back where it was only if one effect came in and one
    // went out; two in and one out leaves a new model.
    if (refits == 1 && last_removed == last_entered &&
        (c->hierarchy_level != 2 || (entered == 1 && removed == 1))) {
      if (c->noprint) host_issue_message(372, 739);
      else print_output_note_alt(c->root_output, nullptr, host_make_label_string(0, 739), 2);
      break;
    }
    // Stopping short of the tail keeps the newest set from matching itself. Fast mode skips the
    // search.
    if (!c->fast && c->selection_steps_tail && c->selection_steps_tail->model_set) {
      bool repeated = false;
      for (SelectionStep* r = c->selection_steps_head; r && r != c->selection_steps_tail; r = r->next)
        repeated = repeated || same_set(r->model_set, c->selection_steps_tail->model_set, bytes);
      if (repeated) {
        if (c->noprint) host_issue_message(372, 740);
        else print_output_note(c->root_output, nullptr, host_make_label_string(0, 740), 2);
        break;
      }
    }
    base = f.effects_in_model;
    if (maxstep_reached) {
      maxstep_note(c);
      return result;
    }
  }
  // Reached when a cycle or a repeated model ended the loop on the same round as the step limit,
  // so the limit is still reported.
  if (maxstep_reached) maxstep_note(c);
  return result;
}

void print_selection_summary(ProcedureContext* c) {
  SelectionState& S = selection_state(c);
  ReportFields& rf = *c->report;
  OutputObject* table = rf.model_building_summary_table;
  if (table == nullptr) return;
  const char* path = c->selection == 1   ? "Vrel.Pelkanor.ForwardSummary"
                     : c->selection == 2 ? "Vrel.Pelkanor.BackwardSummary"
                                         : "Vrel.Pelkanor.StepwiseSummary";
  SelectionStep* first = c->selection_steps_head;
  // The head record of a stepwise selection gets no row, and the stored count is lowered to match
  // before nsteps and the row limit read it.
  if (c->selection == 3) {
    if (first) first = first->next;
    --S.record_count;
  }
  OutputAttribute dyn[2];
  item_host_string(&dyn[0], ATTR_DYNAMIC_NAME, host_make_string("nsteps", -1));
  item_int(&dyn[1], ATTR_DYNAMIC_VALUE, S.record_count);
  report::start_output(c, table, path, 2, dyn);
  SummaryRow& row = rf.summary_row;
  int32_t width = c->longest_effect_name;
  for (int32_t e = 0; e < selection_effect_count(c); ++e)
    width = std::max(width, static_cast<int32_t>(report::block_name(c, e).size()));
  // Leaves room for the marker indent within the label buffer.
  width = std::min(width, kReportLabelBuffer - c->extra_effect_name_width);
  // Fields are blank-padded to 200 characters, and a negative effect stays blank. With an indent
  // of 3, a marked name starts at offset 3, is cut at 197 characters and has "<=" in front.
  auto put = [&](char* text, int32_t e, bool marked) {
    std::memset(text, ' ', 200);
    if (e < 0) return;
    const std::string_view name = report::block_name(c, e);
    const int32_t at = marked ? c->extra_effect_name_width : 0;
    const int32_t count = std::min<int32_t>(static_cast<int32_t>(name.size()), std::min(width, 200 - at));
    std::memcpy(text + at, name.data(), static_cast<size_t>(count));
    if (marked && at >= 2) std::memcpy(text, "<=", 2);
  };
  const DesignSpec* spec = report::working_spec(c);
  int32_t k = 0;
  for (SelectionStep* r = first; r && k < S.record_count - 1; r = r->next, ++k) {
    row.step = r->step;
    row.df = r->df;
    row.number_in_model = r->in_model;
    row.score_chisq = r->score_chisq;
    row.wald_chisq = r->wald_chisq;
    row.prob_chisq = r->p_value;
    // Kind 2 marks an entry that brought contained effects along, kind 1 a joint removal.
    put(row.entered, r->entered, r->kind == 2);
    put(row.removed, r->removed, r->kind == 1);
    std::memset(rf.label, ' ', 256);
    const int32_t e = r->entered >= 0 ? r->entered : r->removed;
    if (e >= 0 && spec) {
      const DesignFunction& fn = report::block(c, e);
      const DesignVariable* v = nullptr;
      // Only an effect made of a single variable can show that variable's label; interactions
      // leave the column blank.
      if (fn.continuous_count == 1 && fn.class_count == 0 && fn.effect_count == 0) v = &spec->others[fn.continuous[0]];
      else if (fn.class_count == 1 && fn.continuous_count == 0 && fn.effect_count == 0)
        v = &spec->classes[fn.crossed_count ? fn.crossed[0] : fn.nesting[0]];
      // The clamp fits the copy to the 256-byte field: a length of 300 copies 256 bytes, a
      // negative one none.
      if (v && v->descriptor && v->descriptor->label)
        std::memcpy(rf.label, v->descriptor->label,
                    static_cast<size_t>(std::clamp(v->descriptor->label_length, 0, 256)));
    }
    report::add_row(table);
  }
  report::finish_output(c, table);
}
