// Packed quadratic forms, traces and products (see products.h). Row r of the
// full symmetric matrix is read from the start of row r of the triangle:
// (r,0)..(r,r) contiguously, then down column r, where (k,r) lies k positions
// after (k-1,r). Positions are 64-bit throughout.
#include "module/numeric/products.h"

#include "module/frame/host_access.h"
#include "module/numeric/dense.h"
#include "module/numeric/packed.h"

namespace {

// Element k of row r of the symmetric matrix whose packed row r starts at `row`.
inline double row_element(const double* row, int64_t r, int64_t k) {
  if (k <= r) return row[k];
  // (k, r) lies at k(k+1)/2 + r; the row starts at r(r+1)/2.
  return row[k * (k + 1) / 2 + r - r * (r + 1) / 2];
}

inline const double* row_start(const double* packed, int64_t r) { return packed + r * (r + 1) / 2; }

}  // namespace

void compute_packed_quadratic_form(const double* packed, int32_t n, const double* x, int32_t m, double* out,
                                   double* work, int32_t accumulate) {
  if (m <= 0) return;
  if (m == 1) {
    double s = 0.0;
    const double* row = packed;
    for (int64_t i = 0; i < n; row += i + 1, ++i) {
      double t = 0.0;
      for (int64_t j = 0; j < i; ++j) t += row[j] * x[j];
      s = s + x[i] * (2.0 * t + row[i] * x[i]);
    }
    out[0] = accumulate ? out[0] + s : s;
    return;
  }
  int64_t next = 0;
  for (int64_t v = 0; v < m; ++v) {
    const double* xv = x + v * n;
    for (int64_t j = 0; j < n; ++j) {
      const double* row = row_start(packed, j);
      double s = 0.0;
      for (int64_t l = 0; l < j; ++l) s += row[l] * xv[l];
      int64_t pos = j;  // offset of (j, j) from the row start, then down column j
      for (int64_t l = j; l < n; ++l) {
        if (l > j) pos += l;
        s += row[pos] * xv[l];
      }
      work[j] = s;
    }
    for (int64_t u = 0; u <= v; ++u, ++next) {
      const double value = n > 0 ? compute_dot_product(work, x + u * n, n) : 0.0;
      out[next] = accumulate ? out[next] + value : value;
    }
  }
}

double compute_packed_trace_product(const double* a, const double* b, int32_t n) {
  double diagonal = 0.0, off = 0.0;
  int64_t pos = 0;
  for (int64_t i = 0; i < n; ++i) {
    for (int64_t j = 0; j < i; ++j, ++pos) off += a[pos] * b[pos];
    diagonal += a[pos] * b[pos];
    ++pos;
  }
  return diagonal + 2.0 * off;
}

double compute_packed_rows_dot_product(const double* row_i, int32_t i, const double* row_j, int32_t j, int32_t n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; ++k) s += row_element(row_i, i, k) * row_element(row_j, j, k);
  return s;
}

void compute_packed_sandwich_product(int32_t n, const double* p, const double* q, double* c, double* work) {
  double* out = c;
  for (int64_t i = 0; i < n; ++i) {
    const double* p_row_i = row_start(p, i);
    for (int64_t j = 0; j < n; ++j)
      work[j] = compute_packed_rows_dot_product(row_start(q, j), static_cast<int32_t>(j), p_row_i,
                                                static_cast<int32_t>(i), n);
    for (int64_t m = 0; m <= i; ++m) {
      const double* p_row_m = row_start(p, m);
      double s = 0.0;
      for (int64_t l = 0; l < n; ++l) s += work[l] * row_element(p_row_m, m, l);
      *out++ = s;
    }
  }
}

void extract_packed_row(double* out, const double* row, int32_t r, int32_t n) {
  if (n <= 0) return;
  const int64_t rr = r < 0 ? 0 : r;
  out[0] = row[0];
  const int64_t contiguous_end = rr < n - 1 ? rr : int64_t{n} - 1;
  for (int64_t k = 1; k <= contiguous_end; ++k) out[k] = row[k];
  int64_t pos = rr;
  for (int64_t k = rr + 1; k < n; ++k) {
    pos += k;
    out[k] = row[pos];
  }
}

// The contiguous part is taken in blocks whose products are summed before
// they join the running sum: blocks of four when the host reports 256-bit
// vector support (bit 0x20 of the processor-feature word), else pairs.
double compute_packed_row_dot_product(const double* row, int64_t r, const double* x, int64_t n) {
  if (n <= 0) return 0.0;
  const int64_t q = r < n ? r : n - 1;
  double s = row[0] * x[0];
  int64_t k = 1;
  if (g_processor_features & 0x20u) {
    for (; q - k + 1 >= 4; k += 4)
      s = s + ((row[k] * x[k] + row[k + 1] * x[k + 1]) + (row[k + 2] * x[k + 2] + row[k + 3] * x[k + 3]));
    if (q - k + 1 >= 2) {
      s = s + (row[k] * x[k] + row[k + 1] * x[k + 1]);
      k += 2;
    }
  } else {
    for (; q - k + 1 >= 2; k += 2) s = s + (row[k] * x[k] + row[k + 1] * x[k + 1]);
  }
  if (k <= q) s = s + row[k] * x[k];
  int64_t pos = r;
  for (int64_t kk = r + 1; kk < n; ++kk) {
    pos += kk;
    s = s + row[pos] * x[kk];
  }
  return s;
}

double compute_inverse_factor_trace(int32_t n, const double* factor, const double* t, double* work) {
  double* y = work;
  double* z = work + (n > 0 ? n : 0);
  double total = 0.0;
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t k = 0; k < n; ++k) y[k] = k == i ? 1.0 : 0.0;
    solve_packed_lower_transposed(n, factor, y);
    multiply_packed_triangular(1, n, t, y, z);
    total += compute_dot_product_blas(z, z, n);
  }
  return total;
}
