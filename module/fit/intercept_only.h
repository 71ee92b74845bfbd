// The intercept-only model of a BY group: in closed form from the per-level
// weight totals, or iterated when an OFFSET= variable is given. Its -2 log L
// is the reference of the global likelihood-ratio test and its estimates the
// start of the full fit.
#pragma once
#include <cstdint>

struct ProcedureContext;

int32_t fit_intercept_only_model(ProcedureContext* context);
// The closed-form intercepts of the other model codes (cumulative and binary)
// from the weight totals, into out (k values); used by the fit driver too.
void compute_analytic_intercepts(ProcedureContext* context, double* out);
// The notes and log messages of an iterated intercept-only fit that did not
// converge: code 1 (no acceptable step) or 2 (MAXITER reached).
void report_intercept_only_shortfall(ProcedureContext* context, int32_t code);
