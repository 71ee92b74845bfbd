// Loading the optimisation bridge for the optimiser-driven and conditional
// fits, the NLOPTIONS statement (parsed by the bridge) and the bridge's close
// at the end of the step.
#include <cstring>

#include "module/conditional/optimizer.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/statements/pending_neighbours.h"
#include "platform/nlo_bridge.h"


int32_t setup_optimizer_bridge(ProcedureContext* c) {
  if (c->exactonly) return 0;
  if (!load_optimizer_bridge(c)) return 1;
  if (c->strata_count > 0 && c->run_frame->technique_given) host_issue_message(372, 234, "TECHNIQUE=");
  return 0;
}

int32_t parse_nloptions_statement(ProcedureContext* c, StatementNode* node) {
  // SOCKET= is read and used by no part of this build.
  constexpr int32_t kSlotSocket = 48;
  if (node != nullptr && node->slots != nullptr && kSlotSocket <= node->highest_slot &&
      node->slots[kSlotSocket].kind != kSlotAbsent && node->slots[kSlotSocket].given)
    host_log_printf("%3zSOCKET= of the NLOPTIONS statement has no effect in this build; it is ignored.");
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
  frame->build_constraint_rows = nullptr;
}
