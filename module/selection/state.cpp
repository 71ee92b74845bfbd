// The per-group selection state and the small services every selection
// step shares: step groups, step records, effect sets, notes and the
// hierarchy lists.
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "module/assessment/assessment.h"
#include "module/data/fit_fields.h"
#include "module/frame/containment_entry.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/numeric/expow.h"
#include "module/report/report.h"
#include "module/report/report_fields.h"
#include "module/report/support.h"
#include "module/selection/selection_state.h"

// Creates the selection state in the context's pool on first use and returns that same object
// afterwards, so callers never set it up. The two last_ indices start at -1 because the zeroed
// value would be a valid effect position. Helpers below share this state: opening a step group
// closes the one it holds, and printing a step clears its mark for an unprinted refit. Step
// records are chained through head and tail pointers in the context, and the fit's status
// characters decide which effects enter a record's set.
SelectionState& selection_state(ProcedureContext* c) {
  if (c->selection_state == nullptr) {
    c->selection_state = static_cast<SelectionState*>(pool_alloc_zeroed(c->by_pool, sizeof(SelectionState)));
    c->selection_state->last_entered = -1;
    c->selection_state->last_removed = -1;
  }
  return *c->selection_state;
}

int32_t selection_effect_count(const ProcedureContext* c) { return report::block_count(c); }

// Without a status array the answer is false; the null test has to precede the search, which the
// short-circuit guarantees.
bool any_effect_with_status(const ProcedureContext* c, char status) {
  const char* states = c->fit->effect_status;
  const int32_t n = selection_effect_count(c);
  return states != nullptr && std::find(states, states + n, status) != states + n;
}

void close_step_group(ProcedureContext* c) {
  SelectionState& S = selection_state(c);
  if (S.open_group == nullptr) return;
  release_output_object(S.open_group);
  // Clearing the pointer makes a repeated close do nothing instead of releasing the same object
  // twice.
  S.open_group = nullptr;
}

void open_step_group(ProcedureContext* c, int32_t step) {
  close_step_group(c);
  SelectionState& S = selection_state(c);
  char name[32];
  std::snprintf(name, sizeof name, "Step%i", step);
  OutputAttribute it[7];
  item_host_string(&it[0], ATTR_NAME, host_make_string(name, -1));
  item_host_string(&it[1], ATTR_LABEL, host_make_message_string(372, 68, step));
  item_int(&it[2], 286, 1);
  item_double(&it[3], 437, step);
  item_host_string(&it[4], 288, host_make_string("Step", -1));
  item_int_high(&it[5], 435, 0);
  // Goes in as null and is read back after the message as the new group, so its position must
  // match the index used below.
  item_object(&it[6], ATTR_NEW_OBJECT, nullptr);
  send_object_message(c->root_output, MSG_OPEN_GROUP, 7, it);
  S.open_group = it[6].value.object;
}

SelectionStep* append_step_record(ProcedureContext* c) {
  auto* r = static_cast<SelectionStep*>(pool_alloc_zeroed(c->by_pool, sizeof(SelectionStep)));
  r->entered = r->removed = -1;
  if (c->selection_steps_tail) c->selection_steps_tail->next = r;
  else c->selection_steps_head = r;
  c->selection_steps_tail = r;
  return r;
}

uint8_t* model_effect_set(ProcedureContext* c, int32_t extra) {
  const int32_t n = selection_effect_count(c);
  // The fallback size always leaves a spare bit and is never zero: 7 effects take 1 byte, 8 take
  // 2.
  const int32_t bytes = c->effect_set_bytes > 0 ? c->effect_set_bytes : (n + 8) / 8;
  auto* set = static_cast<uint8_t*>(pool_alloc_zeroed(c->by_pool, bytes));
  const char* status = c->fit->effect_status;
  // Status characters below '2' count as in the model. Bits run from the high end of each byte, so
  // effect 10 is 0x20 in byte 1. An extra of -1 matches no effect.
  for (int32_t e = 0; e < n; ++e)
    if (status[e] < '2' || e == extra) set[e / 8] |= static_cast<uint8_t>(0x80u >> (e % 8));
  return set;
}

void record_stepwise_start(ProcedureContext* c) {
  if (!c->stepwise) return;
  SelectionStep* r = append_step_record(c);
  // Under fast the set stays null from the zeroed record.
  if (!c->fast) r->model_set = model_effect_set(c, -1);
  r->step = c->fit->selection_step;
  r->in_model = c->fit->effects_in_model;
  // No effect is tested at the start, so the statistic is missing rather than zero.
  r->wald_chisq = numeric_missing_value();
  ++selection_state(c).record_count;
}

bool intercept_is_fitted(const ProcedureContext* c, int32_t i) {
  const char* flags = c->fit->flag_strings;
  if (flags != nullptr) return flags[i] < '2';
  const bool several = c->unequal_slopes || c->model_code == 4 || c->model_code == 5 || c->model_code == 6;
  // Without flags, NOINT drops just the first intercept, unless one of the cases above holds,
  // where it drops them all.
  return !c->noint || (i > 0 && !several);
}

void mark_effect_parameters(ProcedureContext* c, int32_t e, char mark) {
  const int32_t first = report::block_first_parameter(c, e), count = report::block_parameter_count(c, e);
  for (int32_t q = first; q < first + count && q < c->parameter_count; ++q) c->fit->flag_strings[q] = mark;
}

void put_effect_label(ProcedureContext* c, int32_t e, bool together) {
  char* buffer = c->report->label;
  std::memset(buffer, ' ', kReportLabelBuffer);
  const std::string_view name = report::block_name(c, e);
  // The name is cut to the room left after its offset, and the buffer gets no terminating null.
  // The "<=" is written last over columns 0 and 1, so an offset below 2 would lose the start of
  // the name.
  const int32_t at = together ? c->extra_effect_name_width : 0;
  const int32_t n = std::min<int32_t>(static_cast<int32_t>(name.size()), kReportLabelBuffer - at);
  if (n > 0) std::memcpy(buffer + at, name.data(), static_cast<size_t>(n));
  if (together) std::memcpy(buffer, "<=", 2);
}

int32_t step_digits(int32_t step) {
  // Two digits is the minimum, which also keeps step 0 away from the logarithm; 100 gives floor(2)
  // + 1 = 3.
  return step < 100 ? 2 : static_cast<int32_t>(std::floor(std::log10(static_cast<double>(step)))) + 1;
}

void selection_note(ProcedureContext* c, HostString* text, int32_t level, bool left) {
  if (c->noprint) return;
  if (left) print_output_note_alt(c->root_output, nullptr, text, level);
  else print_output_note(c->root_output, nullptr, text, level);
}

void print_step_fit(ProcedureContext* c) {
  // The step's own association counts (a printout with DETAILS shows
  // them), never those of an earlier fit or an earlier BY group.
  if (!c->conditional) compute_equal_slopes_and_association(c, c->estimates);
  // Each step's model is a curve of OUTROC=, its _STEP_ the step's number.
  if (!c->conditional && outroc_wanted(c) && c->intercept_count == 1 && c->fit->roc_statement == 0) {
    compute_roc_and_association(c, 0, nullptr);
    write_roc_points(c);
  }
  print_fit_results(c, c->covariance, 0);
  // Cleared only after printing, since final_model_print_mode returns 2 only when no refit is
  // still unprinted.
  selection_state(c).refit_unprinted = 0;
  // And a curve of the steps' ROC overlay.
  if (!c->conditional) record_selection_step_curve(c);
}

int32_t final_model_print_mode(ProcedureContext* c, bool details) {
  return details && !selection_state(c).refit_unprinted ? 2 : 1;
}

namespace {
const ContainmentEntry* entry(const ProcedureContext* c, int32_t i) {
  return c->containment_table ? static_cast<const ContainmentEntry*>(c->containment_table) + i : nullptr;
}
}  // namespace

// The count is 0 whenever the returned list is null, so callers can loop on it without a separate
// test.
const int32_t* contained_effects(const ProcedureContext* c, int32_t e, int32_t* count) {
  const ContainmentEntry* x = entry(c, e);
  *count = x && x->functions ? x->count : 0;
  return x ? x->functions : nullptr;
}

const int32_t* containing_effects(const ProcedureContext* c, int32_t e, int32_t* count) {
  // The containing lists follow the contained ones in the same table: with 5 effects, effect 2
  // reads entry 7. The table therefore needs two entries per effect.
  const ContainmentEntry* x = entry(c, selection_effect_count(c) + e);
  *count = x && x->functions ? x->count : 0;
  return x ? x->functions : nullptr;
}
