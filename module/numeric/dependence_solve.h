// What a dependence among design columns holds: the one rule every route
// (the fit, a conditional fit, the hypothesis workspace, the score
// selection and the collinearity check) uses to write a column the sweep
// rejected as a combination of the columns it kept.
//
// Each dependence is solved on its own terms in the columns' own scales
// (each column divided by the square root of its diagonal), by a sweep of
// only those terms' pivots of the unswept cross-products, never through the
// pivots of columns outside it: a nearly singular column that the fit keeps
// would otherwise lend its rounding to every coefficient. The terms are
// chosen one column at a time. Starting from every kept column (the full
// solve), the term whose removal raises the dependence's residual share
// least (its residual sum of squares over the column's sum of squares) is
// dropped, the later column on a tie, and the dependence is solved again;
// dropping stops at the first removal that would take the share past
// (1 + kappa^2) times the full solve's share plus the rounding of reading
// it, kappa = 4. What is left is what the data fix: each coefficient then
// carries an allowance kappa sqrt(r v_j), r the final share and v_j the
// column's variance inflation among the terms (for a dropped column, among
// the terms and itself), how far the data leave it unfixed.
//
// The shares are read off the rows when the caller can (the reader below):
// a share from the cross-products is a difference of two sums of squares
// and cannot go below their rounding, which would drop a genuine term in
// small units or keep a term that is only rounding. With a reader, the final
// terms' coefficients take one step of refinement from the rows' residual
// (read in one more pass for every dependence together): a solve of
// cross-products rounds with the square of the terms' condition.
//
// Cost: one sweep of every kept column for all dependences together, then
// per dependence a stop chosen from the full solve's share (read off the
// rows first) before anything is solved again. The terms whose removal
// together raises the share by less than half the stop allows (every term
// outside an exact dependence, the noise of a rounded one) leave at once
// where the rows confirm it, and only the rest leave one at a time; the
// chosen terms are then solved once, over the rows of the terms and the
// diagonal of the others. Only one dependence's own solve is held at a time
// (dependence_solve_bytes).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

// The residual shares of null vectors z (n values each, 1 at own[q]) read
// off the rows: NaN where a share is not read. With `products` set, instead
// n values for each z: the products of each column with the residual, over
// the square roots of the column's and the own column's sums of squares
// (0 for a column of zeros, NaN where not read).
using DependenceShareReader = std::function<std::vector<double>(
    const std::vector<std::vector<double>>& z, const std::vector<int32_t>& own, bool products)>;

// Role of a column in solve_dependences.
inline constexpr char kDependenceTerm = 't';       // a kept column, a term candidate
inline constexpr char kDependenceDependent = 'd';  // a rejected column whose dependence is solved
// A term that is never dropped: a constant that stands in for what the
// analysis absorbs (the strata of a conditional analysis).
inline constexpr char kDependenceFixedTerm = 'f';

// Solves the dependence of every column marked kDependenceDependent on the
// columns marked kDependenceTerm or kDependenceFixedTerm (other columns take
// no part) from G, the
// unswept cross-products of the n columns (packed lower triangle by rows)
// in the metric the reader reads the rows in (up to a constant factor).
// Writes, for each dependent k and term j, the coefficient of j (in the
// columns' units; 0 for a term the dependence does not hold) into
// `coefficients` and its allowance into `allowances` (may be null), both
// packed of order n at (max(j, k), min(j, k)), the coefficient negated
// when j > k (packed_dependency_coefficient reads it back). Other entries
// are left as they are. A null reader reads nothing: the shares are then
// those of the cross-products, with their rounding.
void solve_dependences(const double* g, int32_t n, const char* role, const DependenceShareReader& read,
                       double* coefficients, double* allowances);

// The most bytes solve_dependences holds at once for `terms` term columns
// and `dependents` dependent ones among n columns: the full solve of every
// dependence together, one dependence's own solve beside it, and each
// dependence's coefficients and null vectors.
double dependence_solve_bytes(int64_t terms, int64_t dependents, int64_t n);
