// Stand-ins for the per-BY-group data pass and its clean-up until their own
// definitions are part of the build (this file goes when they are). The data
// pass ends the step with an error that names it; the clean-up routines
// release the pools they own, so that every path stays clean.
#include "module/frame/host_access.h"
#include "module/frame/pending_neighbours.h"

int32_t process_by_group_data(ProcedureContext*) {
  host_log_printf("%1zThe BY-group data pass is not available in this build.");
  host_stop_procedure(kStopSetupFailure, 0);
  return 1;
}

void release_by_group_resources(ProcedureContext* context) {
  if (context->by_pool) host_destroy_pool(context->by_pool);
  context->by_pool = nullptr;
}

void release_fit_work_arrays(ProcedureContext* context) {
  if (context->fit_pool) host_destroy_pool(context->fit_pool);
  context->fit_pool = nullptr;
}
