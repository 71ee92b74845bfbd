// Neighbours of the model-variable preparation and the output set-up that
// this build does not have yet. Each definer stops the step with an error
// that names it, never a silent success. The INEST= binding, the OFFSET=
// role check and the used-variable mask are small enough to be given in full
// until the MODEL statement set-up brings its own. Each definition here goes
// as soon as its owner's is in the build.
#include <cstring>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/prep_neighbours.h"
#include "module/frame/slopes_layout.h"
#include "module/model/parameter_names.h"
#include "module/model/design_records.h"

namespace {
[[noreturn]] void not_available(const char* what) {
  host_log_printf("%1z%s is not available in this build.", what);
  host_stop_procedure(kStopSetupFailure, 0);
  __builtin_unreachable();
}
}  // namespace

void define_outroc_variables(ProcedureContext*, DataSetObject*, DataSetObject*, int32_t, OutputBinding**,
                                         int32_t) {
  not_available("The OUTROC= data set");
}
void define_output_dataset_variables(ProcedureContext*, StatementNode*) {
  not_available("The OUTPUT statement's OUT= data set");
}
void define_outdesign_variables(ProcedureContext*, int32_t, char**, char**, DataSetObject*, DataSetObject*,
                                            OutputBinding**) {
  not_available("The OUTDESIGN= data set");
}
void bind_scoring_input(ProcedureContext*, int32_t*) { not_available("Scoring with the SCORE statement"); }
void define_outest_data_set(ProcedureContext*) { not_available("The OUTEST= data set"); }
