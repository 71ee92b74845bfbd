// Output data-set definers of the one-time output set-up whose owners
// (ROC analysis, observation diagnostics, OUTDESIGN=, scoring, OUTEST=) this
// build does not have. Each stops the step with an error that names it,
// never a silent success.
#include "module/frame/host_access.h"
#include "module/statements/prep_neighbours.h"

void define_outroc_variables(ProcedureContext*, DataSetObject*, DataSetObject*, int32_t, OutputBinding**,
                                         int32_t) {
  stop_not_available("The OUTROC= data set");
}
void define_output_dataset_variables(ProcedureContext*, StatementNode*) {
  stop_not_available("The OUTPUT statement's OUT= data set");
}
void define_outdesign_variables(ProcedureContext*, int32_t, char**, char**, DataSetObject*, DataSetObject*,
                                            OutputBinding**) {
  stop_not_available("The OUTDESIGN= data set");
}
void bind_scoring_input(ProcedureContext*, int32_t*) { stop_not_available("Scoring with the SCORE statement"); }
void define_outest_data_set(ProcedureContext*) { stop_not_available("The OUTEST= data set"); }
