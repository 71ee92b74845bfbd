// Procedure entry placeholder: the statement processing and BY-group loop are
// not part of this build yet, so a step ends with a clear error and a failed
// status instead of pretending to succeed.
#include "module/frame/exports.h"
#include "module/frame/host_access.h"

void run_procedure(void*, void*, void*, void*) {
  host_log_printf("%1zThe PELKANOR procedure is not available in this build.");
  host_stop_procedure(kStopSetupFailure, 0);
}
