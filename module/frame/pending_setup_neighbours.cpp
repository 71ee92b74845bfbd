// Stand-ins for the model-variable preparation, the one-time output set-up,
// the SCORE requests and model building until their own definitions are part
// of the build (this file goes when they are): each ends the step with an
// error that names it, never a silent success.
#include "module/frame/host_access.h"
#include "module/frame/pending_neighbours.h"

namespace {
[[noreturn]] void not_available(const char* what) {
  host_log_printf("%1z%s is not available in this build.", what);
  host_stop_procedure(kStopSetupFailure, 0);
  __builtin_unreachable();
}
}  // namespace

void prepare_model_variables(ProcedureContext*) { not_available("Model variables preparation"); }
void prepare_outputs(ProcedureContext*) { not_available("The one-time output set-up"); }
int32_t add_score_request(ProcedureContext*, StatementNode*, double) { not_available("The SCORE statement"); }
int32_t run_model_building(ProcedureContext*, int32_t) { not_available("Model building"); }
