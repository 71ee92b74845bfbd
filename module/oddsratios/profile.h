// Profile-likelihood confidence limits of a linear function c'b of the
// parameters: the smallest and largest c'b over the parameter vectors whose
// -log L lies within half the 1-df chi-square quantile of its minimum, found
// from the estimate by a constrained Newton iteration with step halving.
#pragma once
#include <cstdint>
#include <vector>

struct ProcedureContext;

struct ProfileSearch {
  int32_t n = 0;                  // free parameters (the search space)
  int32_t iteration_limit = 25;   // evaluations per endpoint
  int32_t evaluations = 0;        // evaluations of the current endpoint
  std::vector<int32_t> free;      // full-vector index of each search coordinate
  std::vector<double> start;      // the estimate reduced to the free parameters
  std::vector<double> contrast;   // c over the search space
  // Equality constraints of the fit (tied intercepts): the search moves
  // within their null space, spanned by the m orthonormal columns of
  // `basis` (n values each); empty when the fit has none.
  int32_t m = 0;
  std::vector<double> basis;
  double lower = 0, upper = 0;    // c'x at both endpoints ("." when not found)
  double singular = 1e-8;         // pivot tolerance of the factorization
  double convergence = 1e-4;      // PLCONV=
  double target = 0;              // half of -2 log L at the estimate, over the scale of SCALE=
  double alpha = 0.05;
};

// Sets up the search for the fitted model of the context: the free
// parameters, the start and the target.
void prepare_profile_search(ProcedureContext* context, ProfileSearch* search);

// 0 both endpoints found; 2 at least one reached the iteration limit (its
// value is "."). The contrast is given over all parameters; its entries at
// parameters that are not free are ignored.
int32_t search_profile_limits(ProcedureContext* context, ProfileSearch* search, const double* full_contrast);
