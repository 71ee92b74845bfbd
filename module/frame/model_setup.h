// MODEL statement set-up: the response, link, estimation, selection, slopes,
// scale and output options of the MODEL statement recorded in the procedure
// context, with the CLASS statement options applied to the variable records.
#pragma once
#include <cstdint>

#include "module/frame/context.h"
#include "platform/grammar.h"

// 0 when the statement was accepted; the non-zero status of the model
// specification build, or 1 after an empty or out-of-range PPROB=/PEVENT=
// list. Both out-values are preset to 0 by the caller.
int32_t setup_model(ProcedureContext* context, StatementNode* node, double procedure_alpha, int32_t* exact_conflict,
                    int32_t* conditional_conflict);
