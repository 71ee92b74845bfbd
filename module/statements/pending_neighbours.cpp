// Stand-ins for the phases of other subsystems that are not part of this
// build yet. A phase that a step actually needs ends the step with an error
// naming it ("... is not available in this build") and status 1012; the
// clean-up routines release what they own so that every path stays clean.
#include "module/frame/host_access.h"
#include "module/statements/pending_neighbours.h"



void process_plots_effect_options(ProcedureContext*, StatementNode*, double) { stop_not_available("The effect plot"); }
