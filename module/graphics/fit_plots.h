// Fit plots of a linear model registered on a graph (render operation 2):
// the least-squares fit of the model's data, the observation data object
// with each observation's regression statistics and the fit-statistics
// inset, the fit data object over a grid of settings (a line, a surface,
// one line per group, or the cell means, with their confidence and
// prediction limits), and the graph of the kind the classification
// chose. The procedure's own logistic fits have no fit plots; graphs of
// linear fits use them.
#pragma once
#include <cstdint>
#include <vector>

#include "module/graphics/fit_plot_classification.h"

struct GraphObject;

// The least-squares fit of a model's data: the generalized inverse of
// X'WX (aliased columns zero), the estimates and the sums of squares.
struct LinearModelFit {
  int32_t p = 0;                   // design columns
  int32_t rank = 0;
  int64_t n = 0;                   // observations used
  std::vector<double> inverse;     // p x p
  std::vector<double> estimates;   // p
  double sse = 0, sst = 0, mse = 0, edf = 0;
};

// The design row of one setting (p doubles; the model's effects of
// continuous variables and CLASS cells, the intercept first); false when a
// value is missing or a level index lies outside its variable's levels.
bool fit_plot_design_row(const FitPlotModel& model, const double* values, const int32_t* levels, double* row);
// Columns of the model's design row; 0 for effects this design cannot form
// (constructed effects).
int32_t fit_plot_design_columns(const FitPlotModel& model);
// Fits the model's data; false when nothing can be fitted.
bool fit_linear_model(const FitPlotModel& model, LinearModelFit* fit);

// The observation data object ("PhantomObs") and the inset's cell
// dynamics; 0, or -1 when no observation was used or the model has no data.
int32_t emit_diagnostics_inset(GraphObject* graph);
// The fit data object ("PhantomFit") over the kind's grid; 0, or the
// classification's negative code.
int32_t emit_phantom_fit_curve(GraphObject* graph);
// Render operation 2.
void render_fit_plots(GraphObject* graph);
