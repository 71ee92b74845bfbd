// The exact-analysis engine at statement time: creates the engine record,
// loads the engine library into it, fills the settings the driver knows,
// runs the engine's set-up (which counts the EXACT and STRATA statements),
// and applies the rules that decide whether the exact analysis can be done;
// EXACTOPTIONS settings are applied by apply_exact_options. The per-group
// reset and the step's close are here too.
#include <cstring>

#include "module/frame/host_access.h"
#include "module/frame/oddsratio_requests.h"
#include "module/frame/scale_record.h"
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
  // 5. EXACTOPTIONS of the PROC statement and the EXACTOPTIONS statement.
  StatementNode* proc = current_parse_state() ? current_parse_state()->first : nullptr;
  StatementNode* options = nullptr;
  int32_t option_statements = 0;
  for (StatementNode* n = proc; n; n = n->next)
    if (std::memcmp(n->keyword, "EXACTOPTIONS", 12) == 0 &&
        (n->keyword[12] == ' ' || n->keyword[12] == '\0')) {
      options = n;
      ++option_statements;
    }
  // Options are not merged across statements: the last one is used.
  if (option_statements > 1) host_issue_message(372, 1187, option_statements);
  if (c->exact_count > 0 && proc && (statement_flag(proc, 10) || options))
    if (const int32_t rc = apply_exact_options(c, proc, options, exact_conflict); rc != 0) return rc;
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
  // MIDPFACTOR= of an EXACT statement, which takes precedence over
  // EXACTOPTIONS' for that statement's results.
  for (ExactRequest* q = e->requests->first; q; q = q->next)
    if (q->midp_given && q->node) settle_midp_factors(q->node, 8, 9, "an EXACT statement", q->midp_factor);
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

namespace {

// The option that keeps the exact analysis from running: the first of the
// model's settings that it cannot honour.
const char* exact_blocking_option(const ProcedureContext* c) {
  if (c->link_code == 1) return "LINK=NORMIT";
  if (c->link_code == 2) return "LINK=CLOGLOG";
  if (c->model_code == 5) return "LINK=ALOGIT";
  if (c->multipass) return "MULTIPASS";
  if (c->nofit) return "NOFIT";
  if (c->offset_given) return "OFFSET=";
  if (c->scale && c->scale->kind != -1) return "SCALE=";
  static const char* const kSelection[] = {"SELECTION=FORWARD", "SELECTION=BACKWARD", "SELECTION=STEPWISE",
                                           "SELECTION=SCORE"};
  if (c->selection >= 1 && c->selection <= 4) return kSelection[c->selection - 1];
  return nullptr;
}

// Under EXACTONLY: the first request of an ordinary fit that is in force.
const char* exactonly_ignored_request(const ProcedureContext* c) {
  const ClOptions* cl = c->cl_options;
  if (cl && cl->oddsratio_limits) return "CLODDS=";
  if (cl && cl->parameter_limits) return "CLPARM=";
  if (c->corrb) return "CORRB";
  if (c->covb) return "COVB";
  if (c->ctable) return "CTABLE";
  if (c->expb) return "EXPB";
  if (c->influence == 1) return "INFLUENCE";
  if (c->iplots == 1) return "IPLOTS";
  if (c->gof) return "GOF";
  if (c->lackfit_request > 0) return "LACKFIT";
  if (c->outmodel_data_set) return "OUTMODEL=";
  if (c->outroc) return "OUTROC=";
  if (c->parmlabel) return "PARMLABEL";
  if (c->ridging_given) return "RIDGING=";
  if (c->rsquare) return "RSQUARE";
  if (c->stb) return "STB";
  if (c->pcorr) return "PCORR";
  if (c->run_frame && c->run_frame->technique_given) return "TECHNIQUE=";
  if (c->firth) return "FIRTH";
  return nullptr;
}

void cancel_exact_analysis(ProcedureContext* c) {
  c->exact_count = 0;
  if (c->exact_engine && c->exact_engine->requests) c->exact_engine->requests->exact_count = 0;
}

int32_t length_of(const char* text) { return static_cast<int32_t>(std::strlen(text)); }

}  // namespace

void apply_exact_closing_rules(ProcedureContext* c, int32_t exact_conflict) {
  if (c->exactonly && c->exact_count == 0) {
    host_issue_message(372, 950);
    raise_worst_status(c, kStopDataSetError);
    host_stop_procedure(kStopDataSetError, 0);
  }
  if (exact_conflict == 0 || (c->exact_count == 0 && !c->exactonly)) return;
  if (const char* name = exact_blocking_option(c)) {
    if (c->exactonly) {
      host_issue_message(372, 589, length_of(name), name, 9, "EXACTONLY");
      host_stop_procedure(kStopDataSetError, 0);
    }
    host_issue_message(372, c->exact_count <= 1 ? 572 : 571, length_of(name), name);
    cancel_exact_analysis(c);
    return;
  }
  if (c->weight_given) {
    if (c->exactonly) {
      host_issue_message(372, 584, 9, "EXACTONLY", 6, "WEIGHT");
      host_stop_procedure(kStopDataSetError, 0);
    }
    host_issue_message(372, c->exact_count <= 1 ? 880 : 879, 6, "WEIGHT");
    cancel_exact_analysis(c);
    return;
  }
  if (!c->exactonly) {
    cancel_exact_analysis(c);
    return;
  }
  if (const char* name = exactonly_ignored_request(c)) {
    host_issue_message(372, 878, length_of(name), name);
    if (std::strcmp(name, "FIRTH") == 0) c->firth = 0;
    return;
  }
  host_issue_message(372, 589, 0, "", 9, "EXACTONLY");
  host_stop_procedure(kStopDataSetError, 0);
}
