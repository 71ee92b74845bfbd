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
// Draws an EFFECTPLOT statement handed back by the bridge (context: the
// procedure context); 0 when drawn or nothing to draw, else a status.
struct PostfitEffectPlot;
int32_t draw_postfit_effect_plot(void* context, const PostfitEffectPlot* plot);
