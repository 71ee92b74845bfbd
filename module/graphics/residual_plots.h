// Residuals of a linear model against each of its continuous regressors,
// one plot per effect without CLASS variables, laid out in panels of four
// (or as separate graphs). The plots read the regressor columns "_X1",
// "_X2", ... of the graph's observation data. Graphs of linear fits use it.
#pragma once

#include "module/graphics/fit_plot_classification.h"

struct GraphObject;

void emit_residual_plots(GraphObject* graph, const FitPlotModel& model);
