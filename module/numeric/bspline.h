// Values of the B-spline basis functions of degree d that can be nonzero at
// a point, by de Boor's recursion. Design construction evaluates B-spline
// effects with it, one observation at a time.
#pragma once
#include <cstdint>

// Knots t[0..m-1] nondecreasing; *index starts the search (callers pass d)
// and returns the first knot to the right of x. values receives d + 1
// numbers; right and left are work arrays of d doubles. Result 0 inside the
// range [t[d-1], t[m-d]], -1 below it, 1 beyond it (values at the end).
int32_t eval_bspline_basis(double x, int32_t degree, int32_t knot_count, int32_t* index, const double* knots,
                           double* values, double* right, double* left);
