// Internals of the optimisation bridge: the option defaults and the
// NLOPTIONS parse, the minimization techniques and the small dense kernels
// they share.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/nlo_bridge.h"

namespace nlo {

// The host's missing value "." and its test (any NaN counts as missing).
double missing();
bool is_missing(double v);

// Option block defaults: every double missing, the initialisation mark.
void set_default_options(NloOptions* o);
int32_t parse_nloptions(OptimizerBridge* bridge, void* frame_block, StatementNode* node, void* bridge_block);

// Whether the technique is one this library runs.
bool technique_supported(int32_t technique);

// One minimization (the run operation) and the final derivatives.
int32_t run_minimization(OptimizerBridge* bridge);
int32_t compute_final_derivatives(OptimizerBridge* bridge);

// Symmetric eigen-decomposition of an n x n matrix (column-major, lower
// triangle read): eigenvalues ascending into w (at least one element, 0 for
// an empty matrix), orthonormal eigenvectors into the columns of a. False
// when an element is not finite or the iteration does not converge.
bool symmetric_eigen(std::vector<double>& a, int32_t n, std::vector<double>& w);

// Nelder-Mead simplex in the reduced space (through NLopt): minimizes f over
// y from y0; returns the number of evaluations or -1 on failure.
struct SimplexProblem {
  int32_t dimension;
  double (*objective)(const double* y, void* data);
  void* data;
  double ftol_rel, ftol_abs, xtol_rel;
  int32_t max_evaluations;
};
int32_t nelder_mead(const SimplexProblem& problem, std::vector<double>& y, double* f);

}  // namespace nlo
