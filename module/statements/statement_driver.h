// The request record the statement driver builds for ID (those of TEST and
// CONTRAST belong to the linear hypotheses), and the driver's phases that
// tests and the MODEL set-up reach directly.
#pragma once
#include <cstdint>

#include "module/frame/context.h"
#include "module/frame/id_variables.h"
#include "module/hypotheses/requests.h"
#include "module/statements/model_setup.h"
#include "platform/dataset.h"
#include "platform/grammar.h"


struct ModelVariableInfo;
// PROC statement options read before the model specification is built; the
// FREQ and WEIGHT variables' descriptions (null when not given).
void process_proc_first_options(ProcedureContext* context, StatementNode* proc, ModelVariableInfo** freq,
                                ModelVariableInfo** weight);
// Phases 16 onwards, after the MODEL statement's set-up.
int32_t process_statements_after_model(ProcedureContext* context, int32_t exact_conflict, int32_t conditional_conflict,
                                       int32_t model_count);
void record_test_statement(ProcedureContext* context, StatementNode* node);
void record_contrast_statement(ProcedureContext* context, StatementNode* node, int32_t coding_selection);
// Every OUTPUT statement from `first` on; 1 when the step must stop.
int32_t record_output_statements(ProcedureContext* context, StatementNode* first);
void record_performance_statement(ProcedureContext* context, StatementNode* node);
void record_id_statement(ProcedureContext* context, StatementNode* proc);
void record_starting_values(ProcedureContext* context, StatementNode* proc);
