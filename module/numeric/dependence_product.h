// The rule that says whether a linear combination of the parameters moves
// along a dependence of the design columns, shared by the module's
// estimability checks and the post-fitting bridge (header only, so that the
// bridge library compiles the same rule).
#pragma once
#include <cmath>
#include <cstdint>

// The share of the terms of l.z below which their sum is their rounding.
inline constexpr double kDependenceShare = 1e-8;

// Whether `dot`, a sum of terms whose magnitudes add up to `terms`, is more
// than those terms' rounding. Each term l_j z_j carries the units of the
// dependence's own column, so the comparison holds in any units; a sum
// that is not a number counts as more.
inline bool beyond_rounding(double dot, double terms) { return !(std::fabs(dot) <= kDependenceShare * terms); }

// The product l.z of a combination l (n entries) with a null vector z of
// the design (X z = 0), and in `terms` the sum of |l_j z_j|. `size`, when
// given, holds for each entry of l a magnitude at least |l_j| that the
// entry was computed from (a row that came out of eliminations carries the
// rounding of what was subtracted from it), and the terms are measured with
// it.
inline double dependence_product(const double* l, const double* z, int32_t n, const double* size, double* terms) {
  double dot = 0;
  *terms = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (z[j] == 0) continue;
    dot += l[j] * z[j];
    *terms += std::fabs((size != nullptr ? size[j] : l[j]) * z[j]);
  }
  return dot;
}

// Whether the combination l moves along the null vector z: l.z beyond the
// rounding of its terms.
inline bool moves_along(const double* l, const double* z, int32_t n) {
  double terms = 0;
  const double dot = dependence_product(l, z, n, nullptr, &terms);
  return beyond_rounding(dot, terms);
}
