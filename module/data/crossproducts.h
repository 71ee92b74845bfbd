// Weighted sums of squares and cross-products of the intercept indicators
// and the design columns over the BY group's input observations, for the
// Type 3 analysis through the L-matrix and the post-fitting bridge.
#pragma once
#include <cstdint>

struct ProcedureContext;

// single_intercept 0: one intercept column per response function where the
// model has them; 1: a single intercept column. Leaves the packed matrix in
// the context and the data-set readers installed.
void accumulate_design_crossproducts(ProcedureContext* context, int32_t single_intercept);
