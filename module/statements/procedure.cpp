// The procedure entry: the step's parse state, run frame and context, the
// one-time set-up, the loop over the BY groups of the input data set, the
// hand-back of the step's worst status, and the clean-up the host runs at the
// end of every step, normal or not. Also the per-group Timing factoid.
#include <cstring>
#include <iterator>
#include <new>
#include <span>

#include "module/survey/entry.h"
#include "module/fit/firth.h"
#include "module/statements/adapters.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/statements/parse_state.h"
#include "module/statements/pending_neighbours.h"
#include "module/statements/context_records.h"
#include "module/data/observation_store.h"
#include "module/statements/statements.h"
#include "platform/dataset.h"
#include "platform/exact_bridge.h"

namespace {

// Printing order of the timing record's phases: element, label, and whether
// the value is kept negated (printed when below 0).
struct TimingRow {
  int32_t element;
  int32_t label;
  bool negated;
};
constexpr TimingRow kTimingRows[] = {{1, 31, false},    {3, 36, false},   {2, 33, false},  {5, 39, true},
                                     {7, 1235, false},  {8, 1236, false}, {6, 40, false},  {9, 80, false},
                                     {10, 110, false},  {11, 140, false}, {4, 37, false}};
// The rows of an exact analysis by the Markov chain Monte Carlo method.
constexpr TimingRow kMcmcTimingRows[] = {{12, 1243, false}, {13, 1241, false}, {10, 1242, false}};

bool exact_by_markov_chain(const ProcedureContext* context) {
  const ExactEngine* engine = context->exact_engine;
  return engine && engine->operations && engine->settings && engine->settings->method == kExactMethodMcmc;
}

// The step's frame: the run frame with the context directly behind it.
struct StepFrame {
  RunFrame run;
  ProcedureContext context;
  ContextRecords records;
};

void destroy_pool(MemoryPool*& pool) {
  if (pool) host_destroy_pool(pool);
  pool = nullptr;
}

}  // namespace

void print_timing_table(ProcedureContext* context) {
  double* t = context->run_frame->timing_record;
  if (!t || !(t[0] > 0) || !context->root_output) return;
  const double total = host_get_time() - t[0];
  OutputObject* factoid = create_factoid(context->root_output, "Timing", host_make_label_string(372, 24), "Vrel.Pelkanor.Timing");
  if (factoid) {
    const bool mcmc = exact_by_markov_chain(context);
    const TimingRow* rows = mcmc ? kMcmcTimingRows : kTimingRows;
    const size_t count = mcmc ? std::size(kMcmcTimingRows) : std::size(kTimingRows);
    for (const TimingRow& row : std::span(rows, count)) {
      const double v = t[row.element];
      if (row.negated ? !(v < 0) : !(v > 0)) continue;
      const double seconds = row.negated ? -v : v;
      OutputAttribute e[3];
      item_host_string(&e[0], ATTR_LABEL, host_make_label_string(372, row.label));
      item_double(&e[1], ATTR_DYNAMIC_VALUE, seconds);
      item_double(&e[2], ATTR_DYNAMIC_VALUE, total > 0 ? seconds / total : 0.0);
      send_object_message(factoid, MSG_ADD_ENTRY, 3, e);
    }
    send_object_message(factoid, MSG_END_ROWS, 0, nullptr);
    release_output_object(factoid);
  }
  std::memset(t, 0, 14 * sizeof(double));
}

int32_t init_context_and_parse(ProcedureContext* context) {
  RunFrame* frame = context->run_frame;
  clear_context_and_records(context);
  context->run_frame = frame;
  std::memset(frame, 0, sizeof *frame);
  frame->context = context;
  context->step_pool = create_pool_or_stop(0x1002);
  context->step_pool2 = create_pool_or_stop(0x1004);
  std::memcpy(context->procedure_name, "PELKANOR", 8);
  context->procedure_name_length = 8;
  announce_survey_design(context);
  if (process_statements(context) != 0) return 1;
  prepare_model_variables(context);
  prepare_outputs(context);
  return 0;
}

void on_procedure_abort(void* procedure, void*, void*) {
  auto* record = static_cast<HostProcedureRecord*>(procedure ? procedure : host_procedure_record());
  auto* context = static_cast<ProcedureContext*>(record->context);
  if (!context) return;
  finish_store_faulting(context);
  release_pending_capture();
  if (context->postfit) {
    close_postfit_bridge(context->postfit, 0);
    context->postfit = nullptr;
  }
  if (context->run_frame && context->run_frame->optimizer) close_optimizer_bridge(context->run_frame);
  if (context->exact_engine) close_exact_engine(context);
  if (context->root_output) {
    OutputObject* root = context->root_output;
    context->root_output = nullptr;
    release_output_object(root);
  }
  destroy_pool(context->by_pool);
  destroy_pool(context->step_pool2);
  destroy_pool(context->step_pool);
  if (context->fit_pool) release_fit_work_arrays(context);
  if (context->effect_plot) context->effect_plot = nullptr;
  // The context dies with the entry's frame; the host must not find it again.
  record->context = nullptr;
}

void run_procedure(void* a, void* b, void* c, void* d) {
  init_parse_state(a, b, c, d);
  install_host_adapters();
  StepFrame step;
  std::memset(&step, 0, sizeof step);
  ProcedureContext* context = &step.context;
  attach_context_records(context, &step.records);
  step.run.context = context;
  context->run_frame = &step.run;
  HostProcedureRecord* record = host_procedure_record();
  record->context = context;
  host_register_cleanup(on_procedure_abort, record);
  // Memory that runs out in the module's own containers or in a bridge ends
  // the step with the out-of-memory stop while the step's frame is alive,
  // so that the clean-up still finds the context.
  try {
    if (init_context_and_parse(context) != 0) host_stop_procedure(kStopSetupFailure, 0);
    attach_survey_design(context);
    run_by_group_loop(context);
  } catch (const std::bad_alloc&) {
    host_report_alloc_failure(0);
    raise_worst_status(context, kStopMemoryExhausted);
    host_stop_procedure(kStopMemoryExhausted, 0);
  }
  host_stop_procedure(context->worst_status, 0);
}

void run_by_group_loop(ProcedureContext* context) {
  DataSetObject* data = context->data;
  host_ds_control(data, kDsControlByGroups);
  context->first_group = 1;
  context->by_group_counter = 0;
  RunFrame* frame = context->run_frame;
  frame->penalize_williams_equations = penalize_williams_equations;
  while (host_ds_next_by_group(data) != 0) {
    ++context->by_group_counter;
    context->group_failed = 0;
    context->group_analysis_flag = 0;
    context->first_fit = 1;
    if (context->postfit)
      if (void** m = context->postfit->methods; m && m[kPostfitGroupReset])
        reinterpret_cast<PostfitResetFn>(m[kPostfitGroupReset])(context->postfit);
    if (context->exact_engine) reset_exact_engine_for_group(context);
    if (frame->timing && frame->timing_record) frame->timing_record[0] = host_get_time();
    context->by_pool = host_create_pool(0, 1024, 2);
    if (!context->by_pool) host_stop_procedure(kStopPoolNotCreated, 0);
    const int32_t r = process_by_group_data(context);
    if (r != 0) context->group_failed = 1;
    else context->first_group = 0;
    if (r != kGroupDesignRowsOnly) run_model_building(context, r);
    note_group_without_roc_rows(context);
    if (frame->timing) print_timing_table(context);
    release_by_group_resources(context);
  }
  if (frame->optimizer) close_optimizer_bridge(frame);
  release_outroc_without_rows(context);
  write_groups_without_model(context);
  release_score_outroc_without_rows(context);
}
