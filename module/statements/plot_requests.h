// The plot requests of a step: PLOTS= (read with the PROC options) and the
// defaults and checks the statement driver adds once the MODEL, ODDSRATIO
// and ID statements are known.
#pragma once
#include "module/frame/context.h"

struct StatementNode;

// The PLOTS= group of the PROC statement, read once before the MODEL statement.
void process_plots_options(ProcedureContext* context, StatementNode* proc);

// The ROC point-label default: a bare ID (in PLOTS=ROC or ROCOPTIONS) labels
// points by the ID variables when the step has an ID statement, else by the
// observation number.
void apply_roc_id_default(ProcedureContext* context, const StatementNode* proc);
// The odds-ratio plot: its default request, the conflicts that drop it and
// its PLOTS=ODDSRATIO options (a bad LOGBASE= stops the step).
void apply_oddsratio_plot_defaults(ProcedureContext* context, const StatementNode* proc);
// Closing rule: graphics stay on only when some plot is left requested.
void finish_plot_requests(ProcedureContext* context, const StatementNode* proc);
