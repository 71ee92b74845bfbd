// The phases of the step that the statement driver and the BY-group loop
// call in other subsystems: model-variable preparation and the one-time
// outputs, SCORE requests, plot, odds-ratio, ROC and exact requests, the
// bridges' hand-over, the per-group data pass and model building, and the
// per-group and fit clean-up.
#pragma once
#include <cstdint>

#include "module/analysis/analysis.h"
#include "module/assessment/assessment.h"
#include "module/score/score.h"
#include "module/frame/context.h"
#include "platform/grammar.h"

// Model-variable preparation, one-time output set-up, SCORE requests.
void prepare_model_variables(ProcedureContext* context);
void prepare_outputs(ProcedureContext* context);
int32_t add_score_request(ProcedureContext* context, StatementNode* node, double default_alpha);
void read_inmodel_data_set(ProcedureContext* context);

// Per BY group.
int32_t process_by_group_data(ProcedureContext* context);
// The group's OUTDESIGN= rows were written and OUTDESIGNONLY ends it.
constexpr int32_t kGroupDesignRowsOnly = -4;
void release_by_group_resources(ProcedureContext* context);
void release_fit_work_arrays(ProcedureContext* context);

// Requests of the PROC statement and of the statements after MODEL.
void process_rocoptions(ProcedureContext* context, StatementNode* proc);
void process_roccontrast(ProcedureContext* context, StatementNode* node);
void process_plots_effect_options(ProcedureContext* context, StatementNode* proc, double alpha);
void process_oddsratio_statements(ProcedureContext* context);
void process_units_statement(ProcedureContext* context, StatementNode* node);
void process_roc_statement(ProcedureContext* context, StatementNode* node);
// Exact engine and optimisation bridge: 0 or the status the driver returns.
int32_t setup_exact_engine(ProcedureContext* context, int32_t exact_conflict);
int32_t setup_optimizer_bridge(ProcedureContext* context);
int32_t parse_nloptions_statement(ProcedureContext* context, StatementNode* node);

// Bridges and the exact engine at the step's ends: the engine's per-group
// reset, and the close of the engine and of the optimisation bridge, each
// a no-op when the step did not load it.
void reset_exact_engine_for_group(ProcedureContext* context);
void close_exact_engine(ProcedureContext* context);
void close_optimizer_bridge(RunFrame* frame);
