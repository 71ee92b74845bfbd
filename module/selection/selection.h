// The analysis of one BY group: fits of the intercept-only model and the
// model, the printing of the fitted model and the steps that follow it.
#pragma once
#include <cstdint>

struct ProcedureContext;

int32_t run_model_building(ProcedureContext* context, int32_t data_pass_result);
int32_t build_models(ProcedureContext* context, int32_t data_pass_result);
// Hands the group's fitted model to the post-fitting bridge and lets it run
// the step's post-fitting statements; max(0, the bridge's result code).
int32_t export_model_to_bridge(ProcedureContext* context);
