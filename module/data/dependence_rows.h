// The rows of a BY group as the linear predictors and the conditional
// likelihood see them, and how exactly a dependence among their columns
// holds: the share of a column's sum of squares that the computed
// dependence leaves, read off the used rows. The sweep's own residual is the
// difference of two sums of squares and cannot go below their rounding; a
// dependence that holds to the stored digits of a derived column, or to a
// column in small units, is told from one that holds to a few decimals
// only by this reading.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "module/numeric/dependence_solve.h"

struct ProcedureContext;

// The linear predictors of a row: their number (one per intercept, at
// least one), and the coefficients over the p parameters of function i's
// at design row x (the slope columns, without intercepts) in the
// parameter layout of the model.
int32_t linear_predictor_functions(const ProcedureContext* c);
void linear_predictor_coefficients(const ProcedureContext* c, const double* x, int32_t i, double* l);

// Fills row (n values) with the coefficients of linear predictor `function`
// at design row x over the columns the null vectors are written in.
using DependenceRowMaker = std::function<void(const double* x, int32_t function, double* row)>;

// For each null vector z[k] (n values, 1 at column own[k]): the sum over the
// used rows (read with the context's readers, as the likelihood reads
// them) and the linear predictors of w (row z)^2, over the same sum of
// w row[own]^2, w the row's frequency times its weight. NaN where the
// column is 0 on every row. With `products`, the n products of each column
// with the residual instead (DependenceShareReader).
std::vector<double> read_dependence_residuals(ProcedureContext* c, const std::vector<std::vector<double>>& z,
                                              const std::vector<int32_t>& own, int32_t n, int32_t functions,
                                              const DependenceRowMaker& rows, bool products = false);

// The products a DependenceShareReader returns: cross (count x columns) the
// residuals' products with the columns, squares the columns' sums of
// squares, whole the own columns'.
std::vector<double> column_products(const std::vector<double>& cross, const std::vector<double>& squares,
                                    const std::vector<double>& whole, const std::vector<int32_t>& own);

// Hands each stratum that holds both events and non-events to the visitor
// as its rows of the first L explanatory columns (L values each, each
// taken relative to the stratum's first row) and their subjects.
using StratumVisit = std::function<void(const std::vector<double>& rows, const std::vector<double>& weights)>;
void walk_informative_strata(ProcedureContext* c, int32_t L, const StratumVisit& visit);

// Cross-products (dense, L x L) of the first L explanatory columns centred
// within each informative stratum, weighted by the rows' subjects.
std::vector<double> centred_crossproducts(ProcedureContext* c, int32_t L);

// The residual shares of dependencies among the first L explanatory columns
// read off the rows of the informative strata centred within their stratum:
// for each null vector z[k] (L values, 1 at own[k]) the weighted sum of
// squares of the centred row products, over the same for column own[k]
// (NaN where that is 0).
std::vector<double> read_centred_dependence_residuals(ProcedureContext* c, const std::vector<std::vector<double>>& z,
                                                      const std::vector<int32_t>& own, int32_t L,
                                                      bool products = false);

// The same for null vectors of n values whose position 0 is the intercept
// (conditioned away, in no dependence) and position j + 1 explanatory
// column j.
std::vector<double> read_conditional_dependence_residuals(ProcedureContext* c,
                                                          const std::vector<std::vector<double>>& z,
                                                          const std::vector<int32_t>& own, int32_t n,
                                                          bool products = false);

// Reads the residual shares of dependencies in the fit's parameter layout
// (null vectors of p values) off the rows: the linear predictors of the
// used observations, or in a conditional analysis the rows of the
// informative strata centred within their stratum (the intercept, which the
// conditional likelihood does not hold, in no dependence).
DependenceShareReader fit_share_reader(ProcedureContext* c);

// The roles (dependence_solve.h) of the p parameters: the parameters of the
// model from `first` on that `status` marks swept are terms, those it
// marks unswept dependent.
std::vector<char> dependence_roles(const ProcedureContext* c, const char* status, int32_t first);

// The bytes the solve of the dependences marked in `role` holds at most
// (0 without a dependent column).
double dependence_solve_need(const std::vector<char>& role);

// Solves the dependencies the sweep at the start of the fit found from the
// information before that sweep (`unswept`, packed order p): their
// coefficients go into FitFields::saved_matrix, their allowances into
// FitFields::saved_allowances.
void measure_fit_dependencies(ProcedureContext* c, const double* unswept);
