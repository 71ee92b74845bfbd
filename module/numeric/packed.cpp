// Vector kernels and packed-storage index arithmetic (see packed.h). The long
// dot product and the long in-place scaled updates are the module's own
// loops, run under a guard that turns an overflow, a division by zero or an
// invalid operation into a failure of the step or of its BY group (see
// arithmetic_fault.h); only the search for the largest absolute value goes
// to the BLAS (level 1, exact whichever code runs it).
// Summing in our own code on every path makes the results the same bytes
// with and without a memory limit, as they are for every thread setting.
#include "module/numeric/packed.h"

#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__SSE2_MATH__)
#include <immintrin.h>
#endif

#include <sys/resource.h>

#include "module/frame/arithmetic_fault.h"
#include "module/frame/host_access.h"
#include "module/numeric/dependence_product.h"
#include "module/numeric/sweep.h"

extern "C" int idamax_(const int* n, const double* x, const int* incx);

namespace {

// A BLAS routine that takes a work buffer retries a refused allocation for
// ever rather than fail (a threaded BLAS may do so even in its level-1
// routines). Under a limit on the process's address space (or data
// segment) that refusal is likely, so the BLAS is then not called at all.
bool address_space_limited() {
  static const bool limited = [] {
    struct rlimit r{};
    for (int resource : {RLIMIT_AS, RLIMIT_DATA})
      if (::getrlimit(resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY) return true;
    return false;
  }();
  return limited;
}

// The host's ordinary missing value ".".
const double kOrdinaryMissing = std::bit_cast<double>(uint64_t{0xFFFFD10000000000});

// A host missing value has its top 16 bits all ones.
bool is_host_missing(double value) {
  return (std::bit_cast<uint64_t>(value) >> 48) == 0xFFFF;
}

// Clears the status flags before a BLAS call; after it, reports at most one
// exception, in the order overflow, division by zero, invalid operation.
// The flags the call raised are left set.
void begin_guard() { std::feclearexcept(FE_ALL_EXCEPT); }

void report_raised(int raised, const char* where) {
  if (raised == 0) return;
  const uint32_t code = (raised & FE_OVERFLOW)    ? kExceptionFloatOverflow
                        : (raised & FE_DIVBYZERO) ? kExceptionFloatDivideByZero
                                                  : kExceptionFloatInvalid;
  report_arithmetic_fault(code, where);
}

void end_guard(const char* where) { report_raised(std::fetestexcept(FE_OVERFLOW | FE_DIVBYZERO | FE_INVALID), where); }

// The guard of the module's own short loops, run once per observation in a
// likelihood pass: on x86-64 their double arithmetic is SSE, whose flags are
// all in MXCSR, and clearing and reading that register alone costs a few
// cycles where the whole floating-point environment costs hundreds. Only the
// three flags the guards read are cleared, and only when one is set: the
// register is read far faster than it is written, and the inexact flag,
// which nearly every operation raises, is read by no one.
#if defined(__x86_64__) && defined(__SSE2_MATH__)
void begin_loop_guard() {
  const unsigned flags = _mm_getcsr();
  if (flags & 0x0Du) _mm_setcsr(flags & ~0x0Du);
}
void end_loop_guard(const char* where) {
  const unsigned flags = _mm_getcsr();
  int raised = 0;
  if (flags & 0x08u) raised |= FE_OVERFLOW;
  if (flags & 0x04u) raised |= FE_DIVBYZERO;
  if (flags & 0x01u) raised |= FE_INVALID;
  report_raised(raised, where);
}
#else
void begin_loop_guard() { begin_guard(); }
void end_loop_guard(const char* where) { end_guard(where); }
#endif

// y += a x under the guard.
void guarded_daxpy(int32_t n, double a, const double* x, double* y) {
  begin_loop_guard();
  for (int64_t k = 0; k < n; ++k) y[k] += a * x[k];
  end_loop_guard("daxpy");
}

}  // namespace

void check_packed_order(int64_t order, const char* where) {
  if (order <= kPackedMaxOrder) return;
  host_log_printf("%1zThe symmetric matrix of order %li in %s exceeds the largest supported order, %i.",
                  static_cast<long>(order), where ? where : "a matrix routine", kPackedMaxOrder);
  host_stop_procedure(kStopFatalAnalysis, 0);
}

int32_t index_packed_lower(int32_t i, int32_t j) {
  const int64_t hi = i > j ? i : j;
  const int64_t lo = i > j ? j : i;
  if (lo < 0 || hi > kPackedMaxRowIndex) {
    host_log_printf("%1zThe position of element (%i, %i) of a symmetric matrix is out of range: row indexes run from 0 to %i.",
                    i, j, kPackedMaxRowIndex);
    host_stop_procedure(kStopFatalAnalysis, 0);
    return -1;
  }
  return static_cast<int32_t>(lo + hi * (hi + 1) / 2);
}

int32_t contains_nan_value(const double* x, int64_t n) {
  for (int64_t k = 0; k < n; ++k)
    if (x[k] != x[k]) return 1;
  return 0;
}

// Unrolled by eight; each pair of products is summed before it joins the
// running sum. The grouping fixes the result to the last bit, so callers get
// the same value whichever path they come through.
double compute_dot_product(const double* x, const double* y, int64_t n) {
  double s = 0.0;
  int64_t k = 0;
  for (; n - k >= 8; k += 8) {
    s = s + (x[k] * y[k] + x[k + 1] * y[k + 1]);
    s = s + (x[k + 2] * y[k + 2] + x[k + 3] * y[k + 3]);
    s = s + (x[k + 4] * y[k + 4] + x[k + 5] * y[k + 5]);
    s = s + (x[k + 6] * y[k + 6] + x[k + 7] * y[k + 7]);
  }
  if (n - k >= 4) {
    s = s + (x[k] * y[k] + x[k + 1] * y[k + 1]);
    s = s + (x[k + 2] * y[k + 2] + x[k + 3] * y[k + 3]);
    k += 4;
  }
  if (n - k >= 2) {
    s = s + (x[k] * y[k] + x[k + 1] * y[k + 1]);
    k += 2;
  }
  if (n - k >= 1) s = s + x[k] * y[k];
  return s;
}

double compute_dot_product_wide(const double* x, const double* y, int64_t n) {
  double s = 0.0;
  int64_t k = 0;
  for (; n - k >= 4; k += 4) s = s + ((x[k] * y[k] + x[k + 1] * y[k + 1]) + (x[k + 2] * y[k + 2] + x[k + 3] * y[k + 3]));
  if (n - k >= 2) {
    s = s + (x[k] * y[k] + x[k + 1] * y[k + 1]);
    k += 2;
  }
  if (n - k >= 1) s = s + x[k] * y[k];
  return s;
}

double compute_column_dot_product(const double* x, uint64_t stride, const double* y, uint64_t n) {
  double s = 0.0;
  for (uint64_t k = 0; k < n; ++k) s += x[k * stride] * y[k];
  return s;
}

bool row_reproduced_by(const double* l, int32_t n, const double* h, const double* allowance, int64_t stride,
                       double tolerance) {
  for (int32_t j = 0; j < n; ++j) {
    double s = 0, terms = std::fabs(l[j]), allowed = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (l[i] == 0.0) continue;
      const double e = h[static_cast<int64_t>(i) * stride + j];
      s += l[i] * e;
      terms += std::fabs(l[i] * e);
      if (allowance != nullptr) allowed += std::fabs(l[i]) * allowance[static_cast<int64_t>(i) * stride + j];
    }
    if (!product_vanishes(l[j] - s, allowed, terms, tolerance)) return false;
  }
  return true;
}

// The module's own dot product, under the guard.
double compute_dot_product_blas(const double* x, const double* y, int32_t n) {
  if (n <= 0) return 0.0;
  begin_loop_guard();
  const double r = compute_dot_product(x, y, n);
  end_loop_guard("ddot");
  return r;
}

double find_max_abs(const double* x, int32_t n) {
  if (n <= 0) return 0.0;
  const int one = 1;
  if (address_space_limited()) {
    int32_t best = 0;
    for (int32_t k = 1; k < n; ++k)
      if (std::fabs(x[k]) > std::fabs(x[best])) best = k;
    return std::fabs(x[best]);
  }
  const int k = idamax_(&n, x, &one);  // 1-based
  return std::fabs(x[k >= 1 && k <= n ? k - 1 : 0]);
}

// An empty vector reads nothing and gives 0.
double find_max_abs_strided(const double* x, int32_t stride, int32_t n) {
  if (n <= 0) return 0.0;
  double m = std::fabs(x[0]);
  for (int64_t k = 1; k < n; ++k) {
    const double v = std::fabs(x[k * stride]);
    if (!(m > v)) m = v;
  }
  return m;
}

// Scaled so that neither the squares nor their sum can overflow; terms too
// small to change the result against the largest one are skipped.
double compute_euclidean_norm(int32_t n, int32_t stride, const double* x) {
  if (n <= 0) return 0.0;
  const double m = stride == 1 ? find_max_abs(x, n) : find_max_abs_strided(x, stride, n);
  if (m == 0.0) return 0.0;
  const double t = m > 1.0 ? std::sqrt(m) : m;
  double s = 0.0;
  for (int64_t k = 0; k < n; ++k) {
    const double e = x[k * stride];
    if (std::fabs(e) + t == t) continue;
    const double q = e / m;
    if (1.0 + q != 1.0) s = s + q * q;
  }
  return m * std::sqrt(s);
}

double find_vector_min(const double* x, int32_t n) {
  if (n <= 0) return kOrdinaryMissing;
  double m = x[0];
  for (int32_t k = 1; k < n; ++k)
    if (x[k] < m) m = x[k];
  return m;
}

double find_vector_max(const double* x, int32_t n) {
  if (n <= 0) return kOrdinaryMissing;
  double m = x[0];
  for (int32_t k = 1; k < n; ++k)
    if (x[k] > m) m = x[k];
  return m;
}

double sum_vector(const double* x, int32_t n) {
  double s = 0.0;
  for (int32_t k = 0; k < n; ++k) s += x[k];
  return s;
}

void scale_vector(double* dst, const double* src, int32_t n, double a) {
  for (int32_t k = 0; k < n; ++k) dst[k] = a * src[k];
}

void combine_scaled_vector(double* z, double* y, const double* x, int32_t n, double a) {
  if (n <= 0) return;
  if (z == y) {
    if (a == 0.0) return;
    if (n <= 2) {
      for (int32_t k = 0; k < n; ++k) y[k] = x[k] * a + y[k];
    } else {
      guarded_daxpy(n, a, x, y);
    }
    return;
  }
  if (a != 0.0) {  // a NaN takes this branch too
    for (int32_t k = 0; k < n; ++k) z[k] = x[k] * a + y[k];
  } else {
    std::memmove(z, y, static_cast<size_t>(n) * sizeof(double));
  }
}

void add_scaled_vector(double* y, const double* x, int32_t n, double a) {
  if (n <= 0 || a == 0.0) return;
  if (n <= 2) {
    for (int32_t k = 0; k < n; ++k) y[k] = x[k] * a + y[k];
  } else {
    guarded_daxpy(n, a, x, y);
  }
}

void add_vector(double* z, double* y, const double* x, int32_t n) {
  if (n <= 0) return;
  if (z == y) {
    if (n <= 2) {
      for (int32_t k = 0; k < n; ++k) y[k] = x[k] * 1.0 + y[k];
    } else {
      guarded_daxpy(n, 1.0, x, y);
    }
    return;
  }
  for (int32_t k = 0; k < n; ++k) z[k] = y[k] + x[k];
}

int32_t add_scaled_outer_product_packed(const double* v, int32_t n, double a, double* packed) {
  if (n <= 0) return 1;
  if (is_host_missing(a) || a == 0.0) return 0;
  for (int32_t k = 0; k < n; ++k)
    if (is_host_missing(v[k])) return 0;
  double* row = packed;
  for (int64_t i = 0; i < n; row += i + 1, ++i) {
    if (v[i] == 0.0) continue;
    combine_scaled_vector(row, row, v, static_cast<int32_t>(i + 1), a * v[i]);
  }
  return 1;
}

void fill_strided(double* x, int32_t stride, int32_t n, double value) {
  for (int64_t k = 0; k < n; ++k) x[k * stride] = value;
}

void multiply_elementwise(double* z, const double* x, const double* y, int32_t n) {
  for (int32_t k = 0; k < n; ++k) z[k] = x[k] * y[k];
}

void copy_strided(double* dst, const double* src, int32_t stride, int32_t n) {
  for (int64_t k = 0; k < n; ++k) dst[k] = src[k * stride];
}

void copy_with_strides(double* dst, int32_t dstride, const double* src, int32_t sstride, int32_t n) {
  for (int64_t k = 0; k < n; ++k) dst[k * dstride] = src[k * sstride];
}

int32_t find_index_of_max(const double* x, int32_t n) {
  int32_t best = 0;
  for (int32_t k = 1; k < n; ++k)
    if (x[k] > x[best]) best = k;
  return best;
}

void add_scalar(double* dst, const double* src, int32_t n, double c) {
  for (int32_t k = 0; k < n; ++k) dst[k] = src[k] + c;
}

void gather_scaled(double* dst, const double* src, const int32_t* index, int32_t n, double a) {
  for (int32_t k = 0; k < n; ++k) dst[k] = src[index[k]] * a;
}

namespace {

int32_t block_rows(int32_t order) {
  const int32_t rows = 32768 / (order > 0 ? order : 1);
  return rows < 16 ? 16 : rows > 256 ? 256 : rows;
}

using Lanes = double __attribute__((vector_size(32)));

// Adds (sign) z_r z_r' over k rows of the given stride to the packed lower
// triangle of order n, one tile of 4 rows by 8 columns of the triangle at a
// time: the tile's sums stay in registers over the k rows, then join the
// triangle. Columns n..stride-1 of the rows are zeros.
[[gnu::always_inline]] inline void add_tiles(const double* rows, int32_t k, int32_t n, int32_t stride, bool negative,
                                             double* packed) {
  for (int32_t i = 0; i < n; i += 4) {
    for (int32_t j = 0; j <= i; j += 8) {
      Lanes s0 = {0.0, 0.0, 0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0, t0 = s0, t1 = s0, t2 = s0, t3 = s0;
      const double* z = rows;
      for (int32_t r = 0; r < k; ++r, z += stride) {
        Lanes left, right;
        std::memcpy(&left, z + j, sizeof left);
        std::memcpy(&right, z + j + 4, sizeof right);
        s0 += z[i] * left;
        t0 += z[i] * right;
        s1 += z[i + 1] * left;
        t1 += z[i + 1] * right;
        s2 += z[i + 2] * left;
        t2 += z[i + 2] * right;
        s3 += z[i + 3] * left;
        t3 += z[i + 3] * right;
      }
      const Lanes sums[4][2] = {{s0, t0}, {s1, t1}, {s2, t2}, {s3, t3}};
      for (int32_t a = 0; a < 4 && i + a < n; ++a) {
        const int64_t row = i + a;
        double* out = packed + row * (row + 1) / 2;
        for (int32_t b = 0; b < 8 && j + b <= row; ++b) {
          const double sum = sums[a][b / 4][b % 4];
          out[j + b] += negative ? -sum : sum;
        }
      }
    }
  }
}

using Lanes8 = double __attribute__((vector_size(64)));

// One tile of R rows (from row i) by 8 columns (from column j) of the
// triangle in 512-bit registers: each element the same products added in
// the same order as in add_tiles.
template <int32_t R>
[[gnu::target("avx512f"), gnu::always_inline]] inline void add_tile_512(const double* rows, int32_t k, int32_t i,
                                                                         int32_t j, int32_t stride, bool negative,
                                                                         double* packed) {
  Lanes8 s[R];
  for (Lanes8& lane : s) lane = Lanes8{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const double* z = rows;
  for (int32_t r = 0; r < k; ++r, z += stride) {
    Lanes8 right;
    std::memcpy(&right, z + j, sizeof right);
#pragma GCC unroll 8
    for (int32_t a = 0; a < R; ++a) s[a] += z[i + a] * right;
  }
  for (int32_t a = 0; a < R; ++a) {
    const int64_t row = i + a;
    double* out = packed + row * (row + 1) / 2;
    for (int32_t b = 0; b < 8 && j + b <= row; ++b) out[j + b] += negative ? -s[a][b] : s[a][b];
  }
}

// The sums of add_tiles with tiles of 8 rows by 8 columns; the last rows
// of the triangle (fewer than 8) take a tile of their own height.
[[gnu::target("avx512f")]] void add_tiles_512(const double* rows, int32_t k, int32_t n, int32_t stride, bool negative,
                                              double* packed) {
  for (int32_t i = 0; i < n; i += 8) {
    for (int32_t j = 0; j <= i; j += 8) {
      switch (std::min(8, n - i)) {
        case 1: add_tile_512<1>(rows, k, i, j, stride, negative, packed); break;
        case 2: add_tile_512<2>(rows, k, i, j, stride, negative, packed); break;
        case 3: add_tile_512<3>(rows, k, i, j, stride, negative, packed); break;
        case 4: add_tile_512<4>(rows, k, i, j, stride, negative, packed); break;
        case 5: add_tile_512<5>(rows, k, i, j, stride, negative, packed); break;
        case 6: add_tile_512<6>(rows, k, i, j, stride, negative, packed); break;
        case 7: add_tile_512<7>(rows, k, i, j, stride, negative, packed); break;
        default: add_tile_512<8>(rows, k, i, j, stride, negative, packed); break;
      }
    }
  }
}

[[gnu::target("avx2")]] void add_tiles_wide(const double* rows, int32_t k, int32_t n, int32_t stride, bool negative,
                                             double* packed) {
  add_tiles(rows, k, n, stride, negative, packed);
}

void add_tiles_plain(const double* rows, int32_t k, int32_t n, int32_t stride, bool negative, double* packed) {
  add_tiles(rows, k, n, stride, negative, packed);
}

void add_rank_tiles(int32_t kernel, const double* rows, int32_t k, int32_t n, int32_t stride, bool negative,
                    double* packed) {
  if (kernel == 2) {
    add_tiles_512(rows, k, n, stride, negative, packed);
  } else if (kernel == 1) {
    add_tiles_wide(rows, k, n, stride, negative, packed);
  } else {
    add_tiles_plain(rows, k, n, stride, negative, packed);
  }
}

int32_t padded_order(int32_t order) { return (order + 7) / 8 * 8; }

// Orders above this accumulate row by row (a block of such rows holds 32
// or fewer).
constexpr int32_t kBlockedMaxOrder = 1024;

// y += A x for the n x k column-major block A of rows.
void add_matrix_vector_plain(const double* rows, int n, int k, const double* x, double* y) {
  for (int r = 0; r < k; ++r) {
    const double a = x[r];
    if (a == 0.0) continue;
    const double* v = rows + static_cast<int64_t>(r) * n;
    for (int64_t i = 0; i < n; ++i) y[i] += a * v[i];
  }
}

// Adds the gathered rows to the triangle and the gradient, all under one
// guard (the scaling too, so an overflow there is caught): the rows go
// through the rank-update block, scaled by the square roots of their
// weights.
void flush_block(BlockedCrossProducts* b) {
  const int k = b->count;
  if (k == 0) return;
  const int n = b->order;
  begin_guard();
  if (b->packed != nullptr) {
    for (int r = 0; r < k; ++r) {
      const double w = b->matrix_weights[r];
      if (w == 0.0) continue;
      const double* v = b->rows + static_cast<int64_t>(r) * n;
      double f;
      double* z = begin_rank_update_row(&b->update, w, &f);
      for (int j = 0; j < n; ++j) z[j] = f * v[j];
    }
    flush_rank_update_block(&b->update);
  }
  if (b->gradient != nullptr) add_matrix_vector_plain(b->rows, n, k, b->gradient_weights, b->gradient);
  end_guard(b->packed != nullptr ? "dsyrk" : "dgemv");
  b->count = 0;
}

}  // namespace

int32_t widest_tile_kernel() {
  static const int32_t widest = __builtin_cpu_supports("avx512f") ? 2 : __builtin_cpu_supports("avx2") ? 1 : 0;
  return widest;
}

// A bound that grows with the order, so storage laid out for one order
// serves every smaller one: the rows as given and the scaled rows (the
// order padded by up to 7 columns) of one block, and two weights a row.
int64_t blocked_cross_products_size(int32_t order) {
  if (order <= 0 || order > kBlockedMaxOrder) return 0;
  const int64_t o = order;
  const int64_t block = std::max<int64_t>(std::min<int64_t>(256 * o, 32768), 16 * o);
  return 2 * block + 9 * 256;
}

void start_blocked_cross_products(BlockedCrossProducts* b, double* storage, int32_t order, double* packed,
                                  double* gradient) {
  b->order = order;
  b->capacity = block_rows(order);
  b->count = 0;
  b->rows = storage;
  double* scaled = b->rows + static_cast<int64_t>(b->capacity) * order;
  b->matrix_weights = scaled + rank_update_block_size(order);
  b->gradient_weights = b->matrix_weights + b->capacity;
  b->packed = packed;
  b->gradient = gradient;
  b->update = {};
  if (packed != nullptr) start_rank_update_block(&b->update, scaled, order, packed);
}

void add_blocked_row(BlockedCrossProducts* b, const double* v, double a, double g) {
  const int32_t n = b->order;
  if (b->packed != nullptr && !(is_host_missing(a) || a == 0.0)) {
    for (int32_t k = 0; k < n; ++k)
      if (is_host_missing(v[k])) {
        a = 0.0;
        break;
      }
  } else {
    a = 0.0;
  }
  if (a == 0.0 && (b->gradient == nullptr || g == 0.0)) return;
  std::memcpy(b->rows + static_cast<int64_t>(b->count) * n, v, sizeof(double) * static_cast<size_t>(n));
  b->matrix_weights[b->count] = a;
  b->gradient_weights[b->count] = b->gradient != nullptr ? g : 0.0;
  if (++b->count == b->capacity) flush_block(b);
}

void finish_blocked_cross_products(BlockedCrossProducts* b) { flush_block(b); }

int64_t rank_update_block_size(int32_t order) {
  if (order < 1) return 0;
  return static_cast<int64_t>(block_rows(order)) * padded_order(order);
}

void start_rank_update_block(RankUpdateBlock* b, double* storage, int32_t order, double* packed) {
  b->order = order;
  b->stride = padded_order(order);
  b->capacity = block_rows(order);
  b->positive = 0;
  b->negative = 0;
  b->rows = storage;
  b->packed = packed;
  std::memset(storage, 0, sizeof(double) * static_cast<size_t>(b->capacity) * b->stride);
}

void flush_rank_update_block(RankUpdateBlock* b) { flush_rank_update_block_with(b, widest_tile_kernel()); }

bool flush_rank_update_block_with(RankUpdateBlock* b, int32_t kernel) {
  const bool available = kernel >= 0 && kernel <= widest_tile_kernel();
  if (!available) kernel = widest_tile_kernel();
  if (b->positive > 0) add_rank_tiles(kernel, b->rows, b->positive, b->order, b->stride, false, b->packed);
  if (b->negative > 0) {
    const double* back = b->rows + static_cast<int64_t>(b->capacity - b->negative) * b->stride;
    add_rank_tiles(kernel, back, b->negative, b->order, b->stride, true, b->packed);
  }
  b->positive = 0;
  b->negative = 0;
  return available;
}
