// The fit diagnostics of a linear model drawn from a graph's observation
// data (one row per observation: observed and predicted response,
// residual, leverage, RStudent, Cook's D): one "Graphics.FitSummary" panel,
// or, in panel mode, a group "DiagnosticPlots" of single graphs. Graphs of
// linear fits use it; the procedure's own logistic fits draw influence
// plots instead.
#pragma once

struct GraphObject;

// Adds the column dynamics and renders the panel or the single graphs;
// leaves the graph's names and texts null and its dynamics list empty.
void emit_diagnostics_panel(GraphObject* graph);
