// Effect selection in the conditional (STRATA) analysis: the same entry and
// removal steps as the unconditional selection, with every refit made by the
// conditional fit behind the collinearity check. The conditional driver
// hands the group over here once its observations are in stratum order; the
// method's loop, the selection summary and the final model are printed here,
// the tail of the analysis is the driver's.
#include <cstring>

#include "module/conditional/conditional.h"
#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/report/report.h"
#include "module/report/report_fields.h"
#include "module/selection/selection_state.h"

namespace {

// The mask of the model just fitted becomes the last fitted model's.
void keep_fitted_mask(ProcedureContext* c, const char* mask) {
  RunFrame* frame = c->run_frame;
  std::memcpy(frame->fitted_status, mask, static_cast<size_t>(c->slope_column_count) + 1);
}

void print_if_any_effect(ProcedureContext* c) {
  if (c->fit->effects_in_model > 0) print_step_fit(c);
}

}  // namespace

int32_t select_conditional_backward(ProcedureContext* c, int32_t) {
  RunFrame* frame = c->run_frame;
  const int32_t n = selection_effect_count(c);
  const bool confirm = c->stopres && !c->fast;
  const size_t bytes = static_cast<size_t>(c->slope_column_count) + 1;
  for (int32_t i = 0;; ++i) {
    c->fit->iteration = 0;
    const int32_t step = run_backward_elimination_step(c);
    if (step == 4) return selection_state(c).refit_result;
    if (step != 0) return 0;
    const int32_t result = refit_conditional_model(c);
    if (result != 0) return result;
    std::memcpy(frame->step_status, frame->column_status, bytes);
    if (!confirm) {
      print_if_any_effect(c);
      if (c->fit->effects_in_model < n && !c->noreschi) run_forward_entry_step(c, 2);
    } else if (i == 0) {
      print_step_fit(c);
    } else if (run_forward_entry_step(c, 2) >= 1) {
      return 0;
    }
    keep_fitted_mask(c, frame->step_status);
    if (i >= 1 && c->fast) return 0;
  }
}

int32_t select_conditional_effects(ProcedureContext* c) {
  RunFrame* frame = c->run_frame;
  c->selection_steps_head = c->selection_steps_tail = nullptr;
  c->selection_state = nullptr;
  c->fit->selection_step = 0;
  selection_state(c).conditional = 1;
  int32_t result = 0;
  switch (c->selection) {
    case 1:
      while (run_forward_entry_step(c, 0) == 0) {
        c->fit->iteration = 0;
        result = refit_conditional_model(c);
        if (result != 0) break;
        print_if_any_effect(c);
        keep_fitted_mask(c, frame->column_status);
      }
      break;
    case 2: result = select_conditional_backward(c, 0); break;
    case 3: result = select_stepwise(c, 0); break;
    default:
      // Best subsets print their own table; their failures raise the step's
      // status themselves, and no tail follows.
      run_best_subsets_selection(c);
      return 0;
  }
  c->report->final_model = 1;
  keep_fitted_mask(c, frame->column_status);
  if (c->any_stepping && !c->noprint) {
    close_step_group(c);
    print_selection_summary(c);
    if (result == 0) {
      const int32_t mode = final_model_print_mode(c, c->details);
      if (frame->print_final_fit) frame->print_final_fit(c, mode);
      else print_fit_results(c, c->covariance, mode);
    }
  }
  return result;
}
