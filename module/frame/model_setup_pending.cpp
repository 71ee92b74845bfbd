// Stand-in for the MODEL statement set-up until it is part of the build: the
// step ends with an error that says so, never with a silent success.
#include "module/frame/host_access.h"
#include "module/frame/model_setup.h"

int32_t setup_model(ProcedureContext*, StatementNode*, double, int32_t*, int32_t*) {
  host_log_printf("%1zThe MODEL statement set-up is not available in this build.");
  host_stop_procedure(kStopSetupFailure, 0);
  return 1;
}
