// Conditional-analysis support of the data pass. The exact engine numbers
// the strata and counts their subjects; the pass hands it each observation,
// then builds the stratum table (a host associative array keyed by the
// stratum number, holding each stratum's counts), checks that some stratum
// is informative, sizes the work blocks of the conditional likelihood and
// prints the stratum summary.
#include "module/data/strata_pass.h"

#include <cstring>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/output_call.h"
#include "module/data/fit_fields.h"
#include "module/data/pass_fields.h"
#include "module/model/design_records.h"
#include "platform/exact_bridge.h"
#include "platform/output.h"
#include "platform/strata.h"

// Collects the strata of a conditional analysis over one BY group and prepares the memory its
// likelihood works in. Control runs from start_strata_group, through key_stratum_of_observation
// and then file_stratum_observation for an observation, to finish_strata_group, which calls the
// table and workspace helpers. The steps share the run frame's StrataRecord: its node list and
// maxima are read at the end, so the filing must be complete by then. Without a conditional
// analysis the four steps return early and leave the pass unaffected.
OutputObject* create_stratum_table(ProcedureContext* c) {
  RunFrame* frame = c->run_frame;
  OutputAttribute it[7];
  item_counted_text(&it[0], ATTR_FAMILY, "collection", 10);
  item_counted_text(&it[1], ATTR_KIND, "AssociativeArray", 16);
  item_object(&it[2], ATTR_NEW_OBJECT, nullptr);
  item_int(&it[3], 157, 8);
  item_int(&it[4], 159, 53);
  item_int(&it[5], 160, 100);
  set_item(&it[6], 118, ITEM_BOUND);
  it[6].value.pointer = c->by_pool;
  send_object_message(c->root_output, MSG_CREATE_OBJECT, 7, it);
  // The new object comes back through the item that went in as null, so it can be read only after
  // the message is sent.
  frame->stratum_table = it[2].value.object;
  return frame->stratum_table;
}

void add_stratum_entry(ProcedureContext* c, double number, const int32_t* counts, int32_t count) {
  OutputAttribute it[2];
  item_double(&it[0], 0, number);
  set_item(&it[1], 0, ITEM_COUNTED_INTS);
  it[1].length = count;
  it[1].data = counts;
  send_object_message(c->run_frame->stratum_table, MSG_ADD_ENTRY, 2, it);
}

// Sizes everything from the largest event count and the parameter count, and refuses a request
// that is too large before allocating the cells.
int32_t allocate_conditional_workspace(ProcedureContext* c, int32_t largest_events, int32_t parameters) {
  RunFrame* frame = c->run_frame;
  StrataRecord* s = frame->strata;
  const int64_t k = c->slope_column_count;
  // The column status strings (k + 2 bytes each).
  char** strings[3] = {&frame->column_status, &frame->fitted_status, &frame->step_status};
  for (char** p : strings) {
    *p = static_cast<char*>(pool_alloc_zeroed(c->by_pool, k + 2));
    if (!*p) return 1016;
    // The two bytes beyond the k ones stay zero, which terminates the string.
    std::memset(*p, '1', static_cast<size_t>(k));
  }
  const int64_t p = parameters;
  // Packed triangle of a symmetric p by p matrix: p = 3 gives 6 values.
  const int64_t h = p * (p + 1) / 2;
  // One cell for each possible number of events, 0 through largest_events.
  const int64_t d = static_cast<int64_t>(largest_events) + 1;
  const int64_t per_cell = 1 + p + h;
  // Keeps the cells plus the two weight arrays (the + 2) within 2147483647 bytes. With p = 3 a
  // cell has 10 values, so each step of d costs 96 bytes and d may reach 22369621. Dividing avoids
  // forming the full product.
  if (2147483647 / ((per_cell + 2) * 8) < d) {
    host_issue_message(372, 629, largest_events);
    raise_worst_status(c, 1016);
    return 1016;
  }
  s->cell_count = static_cast<int32_t>(d);
  s->cells = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * per_cell * d));
  s->w0 = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 16 * d));
  frame->conditional_work_g = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * (p + 1)));
  frame->conditional_work_h = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * (h + 1)));
  if (!s->cells || !s->w0 || !frame->conditional_work_g || !frame->conditional_work_h) {
    host_issue_message(372, 629, largest_events);
    raise_worst_status(c, 1016);
    return 1016;
  }
  // w1 is the second half of the w0 block, d doubles further on, and has no allocation of its own.
  s->w1 = s->w0 + d;
  return 0;
}

namespace {

// Null when the group has no engine; callers also test the single operation they need.
ExactOperations* engine_operations(ProcedureContext* c) {
  return c->exact_engine ? c->exact_engine->operations : nullptr;
}

}  // namespace

void start_strata_group(ProcedureContext* c) {
  RunFrame* frame = c->run_frame;
  if (!c->conditional || !frame || !frame->strata) return;
  ExactOperations* ops = engine_operations(c);
  if (ops && ops->strata_setup) ops->strata_setup(c->exact_engine);
  // The pointer set while filing refers to a caller's record, so one from an earlier group must
  // not survive.
  frame->strata->trials = nullptr;
}

// Returns true when there is nothing to key, so the observation stays usable. All stratum values
// are tested before the record is written.
bool key_stratum_of_observation(ProcedureContext* c, double* record) {
  RunFrame* frame = c->run_frame;
  FitFields* f = c->fit;
  if (!c->conditional || !frame || !frame->strata || f->stratum_slot < 0) return true;
  host_ds_load_bound_values(frame->stratum_binding, nullptr);
  // A missing numeric value or an all-blank character value names no
  // stratum.
  const auto* bytes = reinterpret_cast<const unsigned char*>(frame->stratum_values);
  // The values lie packed one after another, so a width of 3 moves the next value by 3 bytes.
  // Without a width array each takes 8.
  for (int32_t i = 0; i < frame->stratum_variable_count; ++i) {
    const int32_t width = frame->stratum_widths ? frame->stratum_widths[i] : 8;
    if (frame->stratum_numeric[i]) {
      double v = 0;
      // Copied rather than dereferenced, because a preceding character value can leave the number
      // unaligned.
      std::memcpy(&v, bytes, sizeof v);
      if (is_missing_value(v)) return false;
    } else {
      bool blank = true;
      for (int32_t b = 0; b < width && blank; ++b) blank = bytes[b] == ' ' || bytes[b] == '\0';
      if (blank) return false;
    }
    bytes += width;
  }
  // The key follows the stratum and observation-number slots.
  std::memcpy(record + f->observation_slot + 1, frame->stratum_values,
              sizeof(double) * static_cast<size_t>(frame->stratum_key_doubles));
  ExactOperations* ops = engine_operations(c);
  // The engine receives the address of the stratum slot, so the key behind it has to be in place
  // first.
  if (ops && ops->stratum_key) ops->stratum_key(c->exact_engine, record + f->stratum_slot);
  record[f->observation_slot] = c->pass->observation_counter;
  return true;
}

void file_stratum_observation(ProcedureContext* c, const double* record) {
  RunFrame* frame = c->run_frame;
  FitFields* f = c->fit;
  if (!c->conditional || !frame || !frame->strata || f->stratum_slot < 0) return;
  ExactOperations* ops = engine_operations(c);
  if (!ops || !ops->file_observation) return;
  // Re-read input (MULTIPASS) cannot serve an engine request that needs the
  // stored observations.
  const ExactRequests* requests = c->exact_engine->requests;
  if (c->multipass && requests && requests->current && requests->current->flag == 0) {
    host_issue_message(372, 867, 9, "MULTIPASS");
    raise_worst_status(c, kStopSetupFailure);
    host_stop_procedure(kStopSetupFailure, 0);
  }
  // Set before the engine call and null for single-trial data. It points into the caller's record
  // and is valid no longer than that record.
  frame->strata->trials = f->trials_slot >= 0 ? record + f->trials_slot : nullptr;
  double scratch = 0;
  ops->file_observation(c->exact_engine, record[f->response_slot], record[f->frequency_slot], 1.0, &scratch,
                        static_cast<int64_t>(c->pass->stored));
}

int32_t finish_strata_group(ProcedureContext* c) {
  RunFrame* frame = c->run_frame;
  StrataRecord* s = frame ? frame->strata : nullptr;
  if (!c->conditional || !s) return 0;
  if (!create_stratum_table(c)) return 1016;
  int32_t informative = 0;
  for (const StratumNode* n = s->first; n; n = n->next) {
    add_stratum_entry(c, n->number, n->counts, kStratumCountSlots);
    // A stratum whose subjects all share one outcome has a conditional likelihood of 1 whatever
    // the slopes. Counts of 2 and 5 are informative, 3 and 0 are not.
    if (n->counts[kStratumLevel0] > 0 && n->counts[kStratumLevel1] > 0) ++informative;
  }
  // A group without any strata ends here too.
  if (informative == 0) {
    host_issue_message(372, 641);
    raise_worst_status(c, 108);
    return 108;
  }
  if (informative == 1) host_issue_message(372, 1254);
  // Events are the level-0 subjects (events/trials, or an event level of 0).
  const DesignVariable* rv = c->response_variable;
  // Level 1 holds the events only for single-trial data whose reference index is 0.
  const bool events_first = c->events_trials || !rv || rv->ref_index != 0;
  const int32_t largest = s->maxima[events_first ? kStratumLevel0 : kStratumLevel1];
  // Room for the model's columns and the two observation indicators of the
  // diagnostics pass.
  const int32_t parameters = c->slope_column_count + 2;
  // With 3 slope columns p is 5, so a cell takes 1 + 5 + 15 = 21 values, while the status strings
  // still cover just the 3 columns.
  return allocate_conditional_workspace(c, largest, parameters);
}
