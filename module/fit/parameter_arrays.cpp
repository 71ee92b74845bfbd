// The full-layout expansion of conditional results and a plain fill of a
// run of doubles (the per-parameter arrays grow in the data pass's work
// arrays).
#include "module/fit/parameter_arrays.h"

#include <algorithm>
#include <cstring>

#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"

void fill_doubles(double value, double* array, int64_t n) {
  for (int64_t i = 0; i < n; ++i) array[i] = value;
}

void expand_estimates_to_full_layout(double* matrix, double* estimates, int32_t m, int32_t a, int32_t g) {
  if (m >= 1) {
    for (int32_t i = m - 1; i >= 0; --i) matrix[g + i + 1] = matrix[g + i];
    for (int32_t i = m - 1; i >= 0; --i) estimates[i + 1] = estimates[i];
  }
  matrix[g] = 0.0;
  estimates[0] = 0.0;
  if (a >= 1) {
    // Target rows of the new triangle, from the last up: row r (r = m .. 1)
    // gets a leading 0 followed by old row r - 1.
    int64_t j = a - 1;
    for (int64_t r = m; r >= 1 && j >= 0; --r) {
      const int64_t start = r * (r + 1) / 2;
      for (int64_t col = r; col >= 1; --col) matrix[start + col] = matrix[j--];
      matrix[start] = 0.0;
    }
  }
  if (m >= 1) matrix[1] = 0.0;
  matrix[0] = 0.0;
}
