// The name, titles and template dynamics of a linear model's fit plot, kind
// by kind: which columns of the observation data ("_OBS" columns and the
// plain statistic columns) and of the fit data ("_FIT" columns, "_XCONT%d",
// "_XCLAS") the graph template draws, with the limit and legend texts.
#pragma once

#include "module/graphics/fit_plot_classification.h"

struct GraphObject;

// What the dynamics need beyond the model and its classification.
struct FitPlotTexts {
  std::string response_name, response_label;  // N and the label (empty: none)
  bool frequency = false;                      // the model has a frequency variable
};

// Adds the kind's name, titles and dynamics to the graph and gives the
// template ("Graphics.Fit", ...), or null for a kind outside 0-7.
const char* add_fit_plot_dynamics(GraphObject* graph, const FitPlotModel& model, const FitPlotDescriptor& fit,
                                  const FitPlotTexts& texts);
