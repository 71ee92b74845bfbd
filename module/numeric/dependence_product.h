// The rule that says whether a linear combination of the parameters moves
// along a dependence of the design columns, shared by every estimability
// check of the module's statements and by the post-fitting bridge (header
// only, so that the bridge library compiles the same rule).
//
// A dependence is a null vector z of the design (X z = 0: 1 at the column
// the fit left unestimated, minus the coefficients that express it through
// the others) with an allowance a_j beside each coefficient: how far the
// data leave that coefficient unfixed, in its own units (0 where the
// dependence fixes it to the rounding of the computation; see
// dependence_solve.h). A combination l vanishes on the dependence when
// |l.z| <= sum |l_j| a_j + tolerance * sum |l_j z_j|: what the dependence
// does not fix, plus the rounding of the product's own terms (or a
// statement's own tolerance for them). Each term carries the units of the
// dependence's own column, so the judgement holds in any units.
#pragma once
#include <cmath>
#include <cstdint>

// The share of the terms of l.z below which their sum is their rounding.
inline constexpr double kDependenceShare = 1e-8;

// Whether a product of a row with a dependence vanishes: its size within
// `allowance` (sum |l_j| a_j) plus `tolerance` times `terms` (sum
// |l_j z_j|). A product that is not a number does not vanish. Every
// estimability judgement of a row against a dependence is this one.
inline bool product_vanishes(double product, double allowance, double terms, double tolerance) {
  if (std::isnan(product)) return false;
  return std::fabs(product) <= allowance + tolerance * terms;
}

// Whether `dot`, a sum of terms whose magnitudes add up to `terms`, is more
// than those terms' rounding (no allowance).
inline bool beyond_rounding(double dot, double terms) { return !product_vanishes(dot, 0.0, terms, kDependenceShare); }

// A row against a dependence: the product l.z, the sum of its terms
// |l_j z_j| and the allowance sum |l_j| a_j.
struct DependenceProduct {
  double product = 0, terms = 0, allowance = 0;
  // Whether the product vanishes (product_vanishes) at `tolerance`.
  bool vanishes(double tolerance = kDependenceShare) const {
    return product_vanishes(product, allowance, terms, tolerance);
  }
};

// The product of a combination l (n entries) with the null vector z and
// its allowances a (null: none). `size`, when given, holds for each entry of
// l a magnitude at least |l_j| that the entry was computed from (a row that
// came out of eliminations carries the rounding of what was subtracted
// from it, and what the dependence leaves unfixed in each row used), and
// the terms and the allowance are measured with it.
inline DependenceProduct dependence_product(const double* l, const double* z, const double* a, int32_t n,
                                            const double* size = nullptr) {
  DependenceProduct d;
  for (int32_t j = 0; j < n; ++j) {
    const double allowed = a != nullptr ? a[j] : 0.0;
    if (z[j] == 0 && allowed == 0) continue;
    const double magnitude = size != nullptr ? size[j] : std::fabs(l[j]);
    d.product += l[j] * z[j];
    d.terms += std::fabs(magnitude * z[j]);
    d.allowance += magnitude * allowed;
  }
  return d;
}

// Whether the combination l moves along the dependence (z, a): l.z beyond
// what the dependence leaves unfixed and the rounding of its terms.
inline bool moves_along(const double* l, const double* z, const double* a, int32_t n) {
  return !dependence_product(l, z, a, n).vanishes();
}
