// de Boor's BSPLVB recursion (see bspline.h). Coincident knots give zero
// terms instead of divisions by zero; the last interval is closed on the
// right, so x at the right end is evaluated there.
#include "module/numeric/bspline.h"

int32_t eval_bspline_basis(double x, int32_t d, int32_t m, int32_t* index, const double* t, double* values,
                           double* right, double* left) {
  int32_t i = *index;
  const int32_t limit = m - (d > 1 ? d : 1);
  while (i < limit && x >= t[i]) ++i;
  *index = i;
  const double r = t[i];
  double y = x;
  int32_t result = 0;
  if (x > r) {
    y = r;
    result = 1;
  } else if (d >= 1 && x < t[d - 1]) {
    y = t[d - 1];
    result = -1;
  }
  values[0] = 1.0;
  for (int32_t j = 0; j < d; ++j) {
    right[j] = t[i + j] - y;
    left[j] = y - t[i - 1 - j];
    double saved = 0.0;
    for (int32_t s = 0; s <= j; ++s) {
      const double den = right[s] + left[j - s];
      const double term = den != 0.0 ? values[s] / den : 0.0;  // a NaN counts as nonzero
      values[s] = saved + right[s] * term;
      saved = left[j - s] * term;
    }
    values[j + 1] = saved;
  }
  return result;
}
