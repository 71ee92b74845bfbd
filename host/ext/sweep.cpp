// The host's sweep service: one pivot step of the sweep operator on a packed
// symmetric matrix (lower triangle by rows), on the calling thread. The
// module sweeps pivot by pivot through it; its sweep driver and the
// dependency-recording sweep build on it.
#include <cmath>
#include <cstdint>
#include <string>

#include "host/log/log.h"
#include "host/vector/services.h"

namespace hostimpl {

// With D the pivot's diagonal and s(i) = +1 when row i is on the same side
// (swept or not) as the pivot, -1 otherwise: the pivot becomes 1/D, its row
// left of the diagonal -A(k,m)/D, its column below the diagonal A(j,k)/D, and
// every other element (j, m) loses s * A(j,k) A(k,m) / D with the sign of the
// row or column that lies before the pivot. Positions are 64-bit, so no order
// wraps the index arithmetic.
void host_sweep_packed(double* a, int32_t pivot, int32_t order, char* status, double* work, double tolerance) {
  if (order <= 0 || pivot < 0 || pivot >= order) {
    host::log::write(host::log::kError, 0, 0,
                     "Internal error: sweep pivot " + std::to_string(pivot) + " is outside a matrix of order " +
                         std::to_string(order) + "; nothing was swept.");
    return;
  }
  const int64_t n = order;
  const int64_t k = pivot;
  const int64_t row_k = k * (k + 1) / 2;
  const double d = a[row_k + k];
  const bool passes = tolerance >= 0.0 ? d > tolerance : std::fabs(d) > std::fabs(tolerance);
  if (!passes) return;

  const double b = 1.0 / d;
  const bool pivot_swept = status[k] == '1';
  auto same_side = [&](int64_t i) { return (status[i] == '1') == pivot_swept; };

  // work[m] keeps the old A(k,m): as it stands left of the pivot, with the
  // sign s(m) below it. The new row k (negated) and column k then carry the
  // multipliers of the rows before and after the pivot.
  for (int64_t m = 0; m < k; ++m) {
    const double v = a[row_k + m];
    work[m] = v;
    const double w = v * b;
    a[row_k + m] = -w;
  }
  a[row_k + k] = b;
  {
    int64_t pos = row_k + k;  // walks down column k
    for (int64_t j = k + 1; j < n; ++j) {
      pos += j;
      const double v = a[pos];
      work[j] = same_side(j) ? v : -v;
      a[pos] = v * b;
    }
  }

  // Every row except k: A(j,m) -= mult(j) * work[m], where mult(j) is the
  // signed A(k,j)/D for j < k and the new A(j,k) for j > k. Column k of the
  // rows below the pivot keeps the values written above.
  for (int64_t j = 0; j < n; ++j) {
    if (j == k) continue;
    double* row = a + j * (j + 1) / 2;
    if (j < k) {
      const double w = -a[row_k + j];  // old A(k,j) * b
      const double mult = same_side(j) ? w : -w;
      for (int64_t m = 0; m <= j; ++m) row[m] = row[m] - mult * work[m];
    } else {
      const double mult = row[k];
      for (int64_t m = 0; m < k; ++m) row[m] = row[m] - mult * work[m];
      for (int64_t m = k + 1; m <= j; ++m) row[m] = row[m] - mult * work[m];
    }
  }
  status[k] = pivot_swept ? '0' : '1';
}

}  // namespace hostimpl
