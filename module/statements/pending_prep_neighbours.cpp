// Output data-set definers of the one-time output set-up whose owner
// (observation diagnostics) this build does not have. Each stops the step
// with an error that names it, never a silent success.
#include "module/frame/host_access.h"
#include "module/statements/prep_neighbours.h"

void define_output_dataset_variables(ProcedureContext*, StatementNode*) {
  stop_not_available("The OUTPUT statement's OUT= data set");
}
