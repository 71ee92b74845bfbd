// The analysis of one BY group: fits of the intercept-only model and the
// model, the printing of the fitted model and the steps that follow it.
#pragma once
#include <cstdint>

struct ProcedureContext;

int32_t run_model_building(ProcedureContext* context, int32_t data_pass_result);
int32_t build_models(ProcedureContext* context, int32_t data_pass_result);
