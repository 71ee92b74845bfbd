// Gram-Schmidt and pivoted Householder QR (see qr.h). Column norms come from
// compute_euclidean_norm, which scales by the largest magnitude so that it
// neither overflows nor underflows.
#include "module/numeric/qr.h"

#include <cmath>
#include <cstdlib>
#include <utility>
#include <vector>

#include "module/numeric/packed.h"

namespace {

// Turns the columns of a row-major matrix into an orthogonal basis in two independent ways.
// orthonormalize_packed leaves X alone and fills q and t, projecting each kept column out of the
// ones after it. decompose_qr_pivoted first settles the requested column order, then at each step
// chooses a column, builds its reflection in place and applies it to the later columns and to y.
// Once the column norms are taken, a column that changes place must take its qraux, work and jpvt
// entries along.
inline int64_t tpos(int64_t i, int64_t j) { return i * (i + 1) / 2 + j; }

// Exchanges columns a and b of X (all n rows).
void swap_columns(double* x, int32_t n, int32_t ldx, int32_t a, int32_t b) {
  if (a == b) return;
  for (int64_t i = 0; i < n; ++i) std::swap(x[i * ldx + a], x[i * ldx + b]);
}

}  // namespace

int32_t orthonormalize_packed(int32_t m, int32_t n, const double* x, double* q, double* t) {
  if (n <= 0) return 0;
  for (int64_t i = 0; i < int64_t{n} * (n + 1) / 2; ++i) t[i] = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    // Columns are brought to unit length first, so the second pass measures what is left of each
    // relative to its original norm, which waits on the diagonal of t.
    const double b = compute_euclidean_norm(m, n, x + i);
    if (b > 1.491668147e-154) {
      t[tpos(i, i)] = b;
      for (int64_t r = 0; r < m; ++r) q[r * n + i] = x[r * n + i] / b;
    } else {
      for (int64_t r = 0; r < m; ++r) q[r * n + i] = 0.0;
    }
  }
  int32_t dropped = 0;
  for (int32_t j = 0; j < n; ++j) {
    const double b = compute_euclidean_norm(m, n, q + j);
    if (b > 1.110223024625157e-13) {
      t[tpos(j, j)] *= b;
      for (int64_t r = 0; r < m; ++r) q[r * n + j] /= b;
      for (int32_t k = j + 1; k < n; ++k) {
        double s = 0.0;
        for (int64_t r = 0; r < m; ++r) s += q[r * n + j] * q[r * n + k];
        // t(k,k) still holds column k's original norm, since it is multiplied by the residual
        // length only when j reaches k. Columns (3,4) and (4,3) both have norm 5: s = 0.96 gives
        // t(1,0) = 4.8, and the residual length 0.28 gives t(1,1) = 1.4.
        t[tpos(k, j)] = s * t[tpos(k, k)];
        for (int64_t r = 0; r < m; ++r) q[r * n + k] -= s * q[r * n + j];
      }
    } else {
      // Only column j of t is cleared; row j keeps its earlier coefficients, which express the
      // dropped column through the kept ones.
      for (int32_t k = j; k < n; ++k) t[tpos(k, j)] = 0.0;
      for (int64_t r = 0; r < m; ++r) q[r * n + j] = 0.0;
      ++dropped;
    }
  }
  return dropped;
}

int32_t decompose_qr_pivoted(int32_t n, int32_t p, int32_t m, int32_t ldx, int32_t ldy, int32_t* jpvt,
                             double tolerance, double* x, double* y, double* qraux, double* work) {
  auto X = [x, ldx](int64_t i, int64_t j) -> double& { return x[i * ldx + j]; };
  const bool pivoting = jpvt != nullptr;
  int32_t free_first = 0, free_last = p - 1;
  if (pivoting) {
    // Targets: |entry| names a 1-based position; initial columns (positive)
    // go first in the order of their positions, final columns (negative)
    // to the positions they name at the end.
    std::vector<int32_t> target(p);
    int32_t initial = 0;
    for (int32_t j = 0; j < p; ++j) {
      // The request must be copied and counted before jpvt is overwritten with the identity order.
      target[j] = jpvt[j];
      if (jpvt[j] > 0) ++initial;
      jpvt[j] = j;
    }
    for (int32_t pos = 1; pos <= initial; ++pos) {
      int32_t found = -1;
      for (int32_t j = pos - 1; j < p; ++j)
        if (target[j] == pos) { found = j; break; }
      // Requests 2, 2, 0 leave position 1 unnamed and give ~0 = -1. On a later failure x and jpvt
      // are already partly rearranged.
      if (found < 0) return ~(pos - 1);
      swap_columns(x, n, ldx, pos - 1, found);
      std::swap(jpvt[pos - 1], jpvt[found]);
      std::swap(target[pos - 1], target[found]);
    }
    int32_t finals = 0;
    for (int32_t j = 0; j < p; ++j)
      if (target[j] < 0) ++finals;
    for (int32_t pos = p - finals + 1; pos <= p; ++pos) {
      int32_t found = -1;
      for (int32_t j = initial; j < p; ++j)
        if (target[j] == -pos) { found = j; break; }
      if (found < 0) return ~(pos - 1);
      swap_columns(x, n, ldx, pos - 1, found);
      std::swap(jpvt[pos - 1], jpvt[found]);
      std::swap(target[pos - 1], target[found]);
    }
    // With p = 4 and requests -4, 0, 1, 0 the order becomes 2, 1, 3, 0, and only positions 1 to 2
    // take part in pivoting.
    free_first = initial;
    free_last = p - finals - 1;
  }
  for (int32_t j = 0; j < p; ++j) {
    // Until step j is reached, qraux[j] is the working norm that pivoting compares; the step then
    // replaces it.
    qraux[j] = compute_euclidean_norm(n, ldx, x + j);
    if (pivoting) work[j] = qraux[j];
  }
  auto move_column = [&](int32_t from, int32_t to) {
    // Moves column `from` to position `to` (> from), shifting the others left.
    for (int64_t i = 0; i < n; ++i) {
      const double v = X(i, from);
      for (int32_t j = from; j < to; ++j) X(i, j) = X(i, j + 1);
      X(i, to) = v;
    }
    const double qa = qraux[from], wk = work[from];
    const int32_t jp = jpvt[from];
    for (int32_t j = from; j < to; ++j) {
      qraux[j] = qraux[j + 1];
      work[j] = work[j + 1];
      jpvt[j] = jpvt[j + 1];
    }
    qraux[to] = qa;
    work[to] = wk;
    jpvt[to] = jp;
  };

  const int32_t steps = n < p ? n : p;
  int32_t negligible = 0;
  int32_t moved = 0;  // columns moved to the end as negligible
  for (int32_t l = 0; l < steps; ++l) {
    if (pivoting && l >= free_first && l <= free_last) {
      int32_t best = l;
      double best_norm = qraux[l];
      for (int32_t j = l + 1; j <= free_last; ++j)
        if (qraux[j] >= best_norm) { best = j; best_norm = qraux[j]; }
      if (best != l) {
        swap_columns(x, n, ldx, l, best);
        std::swap(qraux[l], qraux[best]);
        std::swap(work[l], work[best]);
        std::swap(jpvt[l], jpvt[best]);
      }
    }
    double s;
    for (;;) {
      qraux[l] = 0.0;
      if (pivoting) work[l] = 0.0;
      s = compute_euclidean_norm(n - l, ldx, x + int64_t{l} * ldx + l);
      if (s > tolerance) break;
      // Each move is counted, so the retry ends once every column not yet sent to the end has been
      // tried at this step.
      if (pivoting && l + 1 + moved < p) {
        move_column(l, p - 1);
        ++moved;
        continue;
      }
      break;
    }
    if (!(s > tolerance)) {
      // No reflection is made here, and the zero in qraux[l] marks the step. The count is of
      // steps, so a moved column beyond the first min(n, p) positions is not included.
      X(l, l) = 0.0;
      ++negligible;
      continue;
    }
    // Giving s the sign of the pivot makes the scaled pivot nonnegative, so u0 is at least 1 and
    // dividing by it is harmless.
    if (X(l, l) != 0.0) s = std::copysign(s, X(l, l));
    for (int64_t i = l; i < n; ++i) X(i, l) /= s;
    X(l, l) = 1.0 + X(l, l);
    // R's diagonal goes to qraux because X(l,l) now belongs to the reflection vector. Column (3,4)
    // gives s = 5, vector (1.6, 0.8) and diagonal -5.
    qraux[l] = -s;
    if (pivoting) work[l] = -X(l, l);
    const double u0 = X(l, l);
    for (int32_t j = l + 1; j < p; ++j) {
      double dot = 0.0;
      for (int64_t i = l; i < n; ++i) dot += X(i, l) * X(i, j);
      // The vector's squared length is 2 u0, so dividing by u0 already includes the reflection's
      // factor 2.
      const double t = -dot / u0;
      for (int64_t i = l; i < n; ++i) X(i, j) += t * X(i, l);
      if (pivoting && l + 1 < n && qraux[j] != 0.0) {
        // An entry as large as the working norm means rounding has used that norm up, so it is
        // measured again from the rows below. Otherwise it is shortened: norm 5 with entry 3 gives
        // r = 0.6 and a new norm of 4.
        if (std::fabs(X(l, j)) >= std::fabs(qraux[j])) {
          qraux[j] = work[j] = compute_euclidean_norm(n - l - 1, ldx, x + int64_t{l + 1} * ldx + j);
        } else {
          const double r = X(l, j) / qraux[j];
          qraux[j] *= std::sqrt(std::fmax(0.0, 1.0 - r * r));
        }
      }
    }
    if (y)
      for (int32_t j = 0; j < m; ++j) {
        double dot = 0.0;
        for (int64_t i = l; i < n; ++i) dot += X(i, l) * y[i * ldy + j];
        const double t = -dot / u0;
        for (int64_t i = l; i < n; ++i) y[i * ldy + j] += t * X(i, l);
      }
  }
  return negligible;
}
