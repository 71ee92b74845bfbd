// Stand-ins for the phases of other subsystems that are not part of this
// build yet. A phase that a step actually needs ends the step with an error
// naming it ("... is not available in this build") and status 1012; the
// clean-up routines release what they own so that every path stays clean.
#include "module/frame/host_access.h"
#include "module/statements/pending_neighbours.h"
#include "module/score/inmodel_reader.h"

void run_score_statements(ProcedureContext*) { stop_not_available("Scoring a data set with a stored model (SCORE)"); }


void process_rocoptions(ProcedureContext*, StatementNode*) { stop_not_available("The ROCOPTIONS option"); }
void process_roccontrast(ProcedureContext*, StatementNode*) { stop_not_available("The ROCCONTRAST statement"); }
void process_plots_effect_options(ProcedureContext*, StatementNode*, double) { stop_not_available("The effect plot"); }
void process_roc_statement(ProcedureContext*, StatementNode*) { stop_not_available("The ROC statement"); }
int32_t setup_exact_engine(ProcedureContext*, int32_t) { stop_not_available("Exact and conditional analysis"); }
int32_t setup_optimizer_bridge(ProcedureContext*) { stop_not_available("The optimisation bridge"); }
int32_t parse_nloptions_statement(ProcedureContext*, StatementNode*) { stop_not_available("The NLOPTIONS statement"); }

void reset_exact_engine_for_group(ProcedureContext*) {}
void close_exact_engine(ProcedureContext* context) { context->exact_engine = nullptr; }
void close_optimizer_bridge(RunFrame* frame) { frame->optimizer = nullptr; }
