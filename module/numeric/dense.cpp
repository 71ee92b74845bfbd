// Dense products, packed triangular products and solves, and the Cholesky
// row append (see dense.h). Positions are 64-bit; packed rows follow the
// lower-triangle-by-rows layout of packed.h.
#include "module/numeric/dense.h"

#include <cmath>

#include "module/numeric/packed.h"

namespace {
// Rows 0 to r-1 hold 1 + 2 + ... + r entries, so row 3 starts at offset 6.
inline const double* row_start(const double* packed, int64_t r) { return packed + r * (r + 1) / 2; }
}  // namespace

// c must not overlap a or b: entries are written while later sums still read both inputs.
void multiply_matrices(double* c, const double* a, const double* b, int32_t m, int32_t k, int32_t n) {
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j < n; ++j) {
      double s = 0.0;
      for (int64_t l = 0; l < k; ++l) s += a[i * k + l] * b[l * n + j];
      c[i * n + j] = s;
    }
}

// Fills all n * n entries of c, since the product of two symmetric matrices need not be symmetric.
void multiply_packed_symmetric(double* c, const double* a, const double* b, int32_t n) {
  for (int64_t i = 0; i < n; ++i) {
    const double* a_row = row_start(a, i);
    for (int64_t j = 0; j < n; ++j) {
      const double* b_row = row_start(b, j);
      double s = 0.0;
      int64_t a_pos = 0;  // offset of A(i, l) from the start of row i
      int64_t b_pos = 0;  // offset of B(l, j) from the start of row j
      for (int64_t l = 0; l < n; ++l) {
        // Up to the diagonal the entries lie along row i; past it A(i, l) is read as A(l, i),
        // which sits l places after A(l-1, i). For i = 1 the offsets run 0, 1, 3.
        if (l <= i) a_pos = l;
        else a_pos += l;
        if (l <= j) b_pos = l;
        else b_pos += l;
        s += a_row[a_pos] * b_row[b_pos];
      }
      c[i * n + j] = s;
    }
  }
}

// In modes 0 and 3, y must not be x: later rows still read the earlier entries of x.
void multiply_packed_triangular(int32_t mode, int32_t n, const double* factor, const double* x, double* y) {
  if (mode == 0 || mode == 3) {
    for (int64_t i = 0; i < n; ++i) {
      const double* row = row_start(factor, i);
      double s = 0.0;
      for (int64_t j = 0; j <= i; ++j) s += row[j] * x[j];
      y[i] = s;
    }
  } else if (mode == 1 || mode == 2) {
    for (int64_t i = 0; i < n; ++i) {
      double s = 0.0;
      int64_t pos = i * (i + 3) / 2;  // (i, i), then down column i
      for (int64_t k = i; k < n; ++k) {
        if (k > i) pos += k;
        s += factor[pos] * x[k];
      }
      y[i] = s;
    }
  }
}

void solve_packed_lower(int32_t n, const double* factor, double* b) {
  for (int64_t i = 0; i < n; ++i) {
    const double* row = row_start(factor, i);
    const double d = row[i];
    if (d == 0.0) {
      // A zero here also removes this component from every later row's sum.
      b[i] = 0.0;
      continue;
    }
    b[i] = (b[i] - compute_dot_product(b, row, i)) / d;
  }
}

void solve_packed_lower_transposed(int32_t n, const double* factor, double* b) {
  // Runs upwards because row i of L' involves only b[i] and the later components, which must
  // already be solved.
  for (int64_t i = int64_t{n} - 1; i >= 0; --i) {
    int64_t pos = i * (i + 3) / 2;
    const double d = factor[pos];
    double below = 0.0;
    for (int64_t k = i + 1; k < n; ++k) {
      pos += k;
      below += factor[pos] * b[k];
    }
    const double s = b[i] - below;
    b[i] = d == 0.0 ? 0.0 : s / d;
  }
}

// The buffer needs room for (n + 1)(n + 2) / 2 doubles.
void append_cholesky_row(int32_t n, double* factor, double tolerance) {
  if (n < 0) return;
  double* a = factor + int64_t{n} * (n + 1) / 2;
  for (int64_t i = 0; i <= n; ++i) {
    // Rows before n do a forward substitution; at i = n the new row meets itself, leaving its
    // diagonal minus the squares just computed. Factor (2) with new row (4, 13) gives 4 / 2 = 2,
    // then sqrt(13 - 4) = 3.
    const double* row = i < n ? row_start(factor, i) : a;
    const double s = a[i] - compute_dot_product(row, a, i);
    // A NaN pivot fails the comparison and also stores 0.
    if (i < n) a[i] = row[i] == 0.0 ? 0.0 : s / row[i];
    else a[n] = s > tolerance ? std::sqrt(s) : 0.0;
  }
}
