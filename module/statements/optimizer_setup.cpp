// Loading the optimisation bridge for the optimiser-driven and conditional
// fits, the NLOPTIONS statement (parsed by the bridge) and the bridge's close
// at the end of the step.
#include <cstring>

#include "module/conditional/optimizer.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/statements/pending_neighbours.h"
#include "platform/nlo_bridge.h"

namespace {

constexpr const char* kLibrary = "qornlobr";

// Creates the bridge record and the two option blocks and loads the
// library; false (after the log line) when the library cannot be used.
bool load_optimizer_bridge(ProcedureContext* c) {
  RunFrame* frame = c->run_frame;
  if (frame->optimizer) return true;
  auto* bridge = static_cast<OptimizerBridge*>(pool_alloc_zeroed(c->step_pool, sizeof(OptimizerBridge)));
  auto* options = static_cast<NloOptions*>(pool_alloc_zeroed(c->step_pool, sizeof(NloOptions)));
  void* frame_block = pool_alloc_zeroed(c->step_pool, sizeof(NloOptions));
  if (!bridge || !options || !frame_block) host_stop_procedure(kStopMemoryExhausted, 0);
  bridge->options = options;
  void* handle = nullptr;
  void* entry = nullptr;
  void* out = nullptr;
  bool loaded = host_load_extension(&handle, kLibrary, 3, 1, 0, 1) == 0 && handle;
  bridge->library = handle;
  if (loaded) loaded = host_get_extension_entry(handle, &entry) == 0;
  if (loaded && entry) loaded = reinterpret_cast<NloEntryFn>(entry)(bridge, &out) == 0;
  // A library without an entry counts as loaded, but offers no operation:
  // the fits that need it are refused when they run.
  if (!loaded) {
    host_log_printf("%2zcould not load %s bridge: Your installation of QOR is likely not correct.", kLibrary);
    return false;
  }
  frame->optimizer = bridge;
  frame->nloptions_block = frame_block;
  if (bridge->operations && bridge->run) frame->maximize = maximize_likelihood;
  return true;
}

}  // namespace

int32_t setup_optimizer_bridge(ProcedureContext* c) {
  if (c->exactonly) return 0;
  if (!load_optimizer_bridge(c)) return 1;
  if (c->strata_count > 0 && c->run_frame->technique_given) host_issue_message(372, 234, "TECHNIQUE=");
  return 0;
}

int32_t parse_nloptions_statement(ProcedureContext* c, StatementNode* node) {
  if (!load_optimizer_bridge(c)) return 0;
  RunFrame* frame = c->run_frame;
  OptimizerBridge* bridge = frame->optimizer;
  if (!bridge->operations || !bridge->operations->parse_nloptions) return 0;
  NloOptions* options = bridge->options;
  options->run_frame = frame;
  options->parsing = 1;
  bridge->operations->parse_nloptions(bridge, frame->nloptions_block, node, options);
  std::memcpy(options, frame->nloptions_block, sizeof(NloOptions));
  if (options->refused == kNloRefused) {
    host_issue_message(372, 836);
    raise_worst_status(c, kStopDataSetError);
    host_stop_procedure(kStopDataSetError, 0);
  }
  return 0;
}

void close_optimizer_bridge(RunFrame* frame) {
  OptimizerBridge* bridge = frame->optimizer;
  if (bridge && bridge->operations && bridge->operations->close) bridge->operations->close(bridge);
  frame->optimizer = nullptr;
  frame->maximize = nullptr;
}
