// Output data-set definers of the one-time output set-up whose owners
// (scoring, OUTEST=) this
// build does not have. Each stops the step with an error that names it,
// never a silent success.
#include "module/frame/host_access.h"
#include "module/statements/prep_neighbours.h"

void bind_scoring_input(ProcedureContext*, int32_t*) { stop_not_available("Scoring with the SCORE statement"); }
void define_outest_data_set(ProcedureContext*) { stop_not_available("The OUTEST= data set"); }
