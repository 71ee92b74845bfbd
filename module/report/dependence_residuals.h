// How exactly a dependence among columns holds, read off the BY group's used
// rows: the share of a column's sum of squares that the computed dependence
// leaves. The sweep's own residual is the difference of two sums of squares
// and cannot go below their rounding; a dependence that holds to the
// stored digits of a derived column, or to a column in small units, is told
// from one that holds to a few decimals only by this reading.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

struct ProcedureContext;

// Fills row (n values) with the coefficients of linear predictor `function`
// at design row x over the columns the null vectors are written in.
using DependenceRowMaker = std::function<void(const double* x, int32_t function, double* row)>;

// For each null vector z[k] (n values, 1 at column own[k]): the sum over the
// used rows and the linear predictors of w (row z)^2, over the same sum of
// w row[own]^2, w the row's frequency times its weight. NaN where the
// column is 0 on every row.
std::vector<double> read_dependence_residuals(ProcedureContext* c, const std::vector<std::vector<double>>& z,
                                              const std::vector<int32_t>& own, int32_t n, int32_t functions,
                                              const DependenceRowMaker& rows);

// The residual shares of the dependencies the sweep at the start of the fit
// found (FitFields::saved_residuals), read off the rows after that sweep.
void measure_fit_dependencies(ProcedureContext* c);
