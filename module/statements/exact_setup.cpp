// The exact-analysis engine at statement time: creates the engine record,
// loads the engine library into it, fills the settings the driver knows,
// runs the engine's set-up (which counts the EXACT and STRATA statements),
// and applies the rules that decide whether the exact analysis can be done;
// EXACTOPTIONS settings are applied by apply_exact_options. The per-group
// reset and the step's close are here too.
#include <cstring>

#include "module/frame/host_access.h"
#include "module/statements/exact_setup.h"
#include "module/statements/pending_neighbours.h"
#include "module/statements/statements.h"
#include "platform/exact_bridge.h"

namespace {

constexpr const char* kExactLibrary = "qorxclbr";

void release_engine(ProcedureContext* c) {
  ExactEngine* e = c->exact_engine;
  if (!e) return;
  if (e->operations && e->operations->close) e->operations->close(e);
  c->exact_engine = nullptr;
}

// Loading protocol shared by the bridges: handle, entry, entry call.
bool load_engine(ExactEngine* e) {
  void* handle = nullptr;
  void* entry = nullptr;
  void* out = nullptr;
  if (host_load_extension(&handle, kExactLibrary, 3, 1, 0, 1) != 0 || !handle) return false;
  e->library = handle;
  if (host_get_extension_entry(handle, &entry) != 0) return false;
  if (!entry) return true;
  return reinterpret_cast<ExactEntryFn>(entry)(e, &out) == 0;
}

}  // namespace

int32_t setup_exact_engine(ProcedureContext* c, int32_t exact_conflict) {
  // 1. Post-fitting statements cannot run beside an exact-only analysis.
  if (c->postfit && c->exact_count > 0) {
    if (c->exactonly) {
      warn_postfit_statement_ignored("EXACTONLY", 588);
      close_postfit_bridge(c->postfit, 1);
      c->postfit = nullptr;
      host_stop_procedure(kStopStatementError, 0);
    }
    host_issue_message(372, 1119);
  }
  // 2-3. The record and the library.
  auto* e = static_cast<ExactEngine*>(pool_alloc_zeroed(c->step_pool, sizeof(ExactEngine)));
  if (!e) host_stop_procedure(kStopMemoryExhausted, 0);
  c->exact_engine = e;
  if (!load_engine(e)) {
    host_log_printf("%2zFailed to load %s bridge.", kExactLibrary);
    e->return_code = 1;
  }
  if (e->return_code != 0 || !e->settings || !e->operations || !e->requests) {
    release_engine(c);
    host_stop_procedure(kStopSetupFailure, 0);
  }
  // 4. Output record and the two names.
  if (!c->noprint && c->root_output) {
    auto* output = static_cast<void**>(e->pool->allocate(e->pool, 48, kPoolZeroed));
    if (!output) host_stop_procedure(kStopMemoryExhausted, 0);
    output[0] = c->root_output;
    e->output = output;
  }
  std::memcpy(e->family, "Vrel", 4);
  e->family_length = 4;
  std::memcpy(e->procedure, "Pelkanor", 8);
  e->procedure_length = 8;
  // 5. EXACTOPTIONS of the PROC statement.
  StatementNode* proc = current_parse_state() ? current_parse_state()->first : nullptr;
  if (c->exact_count > 0 && proc && statement_flag(proc, 10))
    if (const int32_t rc = apply_exact_options(c, proc, exact_conflict); rc != 0) return rc;
  // 6. Settings the driver knows.
  ExactSettings* s = e->settings;
  s->confidence = c->alpha;
  s->noint = c->noint;
  s->log_scale = c->run_frame && c->run_frame->rescaled_conditional ? 1 : 0;
  s->driver_filled = 1;
  s->design = c->design;
  s->context = c;
  s->statements = proc;
  // 7. The engine's set-up.
  if (const int32_t rc = e->operations->setup(e); rc != 0) {
    const int32_t code = e->return_code;
    release_engine(c);
    return rc > code ? rc : code;
  }
  // 8. The engine's counts replace the driver's.
  c->exact_count = e->requests->exact_count;
  c->strata_count = e->requests->strata_count;
  c->conditional = e->requests->conditional;
  if (c->run_frame) c->run_frame->exact_count = c->exact_count;
  // 9.
  if (c->exact_count == 0 && c->exactonly) {
    host_issue_message(372, 950);
    host_stop_procedure(kStopSetupFailure, 0);
  }
  // 10. A conditional analysis.
  if (c->strata_count > 0) s->conditional = 1;
  // 11. Nominal responses are analysed by the direct method only.
  if (c->exact_count > 0 && c->nominal_response) {
    const int32_t number = s->method == 2 ? 838 : s->method == 3 ? 821 : s->method == 4 ? 3005 : 0;
    if (number) {
      host_issue_message(372, number);
      raise_worst_status(c, kStopDataSetError);
      host_stop_procedure(kStopDataSetError, 0);
    }
  }
  return 0;
}

void reset_exact_engine_for_group(ProcedureContext* c) {
  ExactEngine* e = c->exact_engine;
  if (e && e->operations && e->operations->reset_group) e->operations->reset_group(e);
}

void close_exact_engine(ProcedureContext* c) { release_engine(c); }
