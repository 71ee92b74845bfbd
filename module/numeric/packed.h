// Packed symmetric storage and the vector kernels: index arithmetic of the
// packed lower triangle, dot products, norms, extremes, scaled updates (the
// long in-place ones under an exception guard) and the rank-one update of a packed matrix. Every other numerical routine and most
// of the analysis build on these.
#pragma once
#include <cmath>
#include <cstdint>

// A packed symmetric matrix of order p keeps its lower triangle row by row in
// p(p+1)/2 doubles; element (i, j), i >= j, lies at i(i+1)/2 + j. Positions
// are handed out as 32-bit values, so the largest row index is 46340.
constexpr int32_t kPackedMaxRowIndex = 46340;
constexpr int32_t kPackedMaxOrder = kPackedMaxRowIndex + 1;

// Position of element (i, j) in either order. Computed in 64 bits; an index
// beyond the 32-bit limit (or a negative one) stops the step with a message.
int32_t index_packed_lower(int32_t i, int32_t j);

// Stops the step with a message when a packed matrix of this order cannot be
// addressed with 32-bit positions; `where` names the caller in the message.
void check_packed_order(int64_t order, const char* where);

int32_t contains_nan_value(const double* x, int64_t n);
double compute_dot_product(const double* x, const double* y, int64_t n);
// The same contract in blocks of four terms, each summed as
// (x0 y0 + x1 y1) + (x2 y2 + x3 y3) before it joins the running sum, then a
// pair, then a single term (the grouping of 256-bit vector registers).
double compute_dot_product_wide(const double* x, const double* y, int64_t n);
double compute_column_dot_product(const double* x, uint64_t stride, const double* y, uint64_t n);
// The coefficient of swept parameter j in the combination of the swept
// parameters that equals unswept parameter k, from a packed swept matrix:
// the triangle keeps one entry per pair, row k's for an earlier swept
// pivot, the swept row's (of opposite sign) for a later one.
inline double packed_dependency_coefficient(const double* swept, int32_t k, int32_t j) {
  return k >= j ? swept[static_cast<int64_t>(k) * (k + 1) / 2 + j] : -swept[static_cast<int64_t>(j) * (j + 1) / 2 + k];
}

// Whether the row l of n coefficients is reproduced by l H (H by rows of
// `stride` doubles), the estimability test of a coefficient row: in each
// column j the difference l_j - (l H)_j (l times the null vector of a
// column that H does not reproduce) must vanish (product_vanishes of
// dependence_product.h) within the sum of |l_i| times `allowance` (the
// allowance of each entry of H, in H's layout: what the dependence leaves
// unfixed; null for none) plus `tolerance` times its terms, |l_j| and the
// |l_i H_ij|, each in the units of coefficient j.
bool row_reproduced_by(const double* l, int32_t n, const double* h, const double* allowance, int64_t stride,
                       double tolerance);
double compute_dot_product_blas(const double* x, const double* y, int32_t n);
double find_max_abs(const double* x, int32_t n);
double find_max_abs_strided(const double* x, int32_t stride, int32_t n);
double compute_euclidean_norm(int32_t n, int32_t stride, const double* x);
double find_vector_min(const double* x, int32_t n);
double find_vector_max(const double* x, int32_t n);
double sum_vector(const double* x, int32_t n);
void scale_vector(double* dst, const double* src, int32_t n, double a);
void combine_scaled_vector(double* z, double* y, const double* x, int32_t n, double a);
void add_scaled_vector(double* y, const double* x, int32_t n, double a);
void add_vector(double* z, double* y, const double* x, int32_t n);
int32_t add_scaled_outer_product_packed(const double* v, int32_t n, double a, double* packed);

// Sums a_i v_i v_i' over many rows into a packed lower triangle, for code
// on worker threads: no guard, no host service, and no BLAS (the serial
// BLAS shares one work buffer among its callers, so two threads in a
// level-3 routine at once corrupt each other's results). Rows are gathered
// into one block, scaled by the square roots of their weights: rows of
// positive weight from the front, rows of negative weight from the back; a
// full block is added as two rank-k updates (+ and -) computed in register
// tiles, so a negative weight is as exact as a positive one. Rows of zero
// weight are skipped. The block's sums are added to the triangle once per
// block, so results differ from the row-by-row update by summation order.
struct RankUpdateBlock {
  int32_t order;
  int32_t stride;    // order rounded up to a multiple of 8 (zero padding)
  int32_t capacity;  // rows per block
  int32_t positive;  // rows gathered at the front
  int32_t negative;  // rows gathered at the back
  double* rows;      // capacity x stride
  double* packed;    // where the sums go
};

// The widest vector form the processor has for the module's kernels: 2
// AVX-512, 1 AVX2, 0 SSE2. Every form does the same arithmetic in the same
// order (no fused multiply-add), so the results do not depend on the
// processor.
int32_t widest_tile_kernel();
// Doubles of storage for a block of this order (0 when order < 1).
int64_t rank_update_block_size(int32_t order);
// Lays the block out in storage; the sums go to packed (kept as it is).
void start_rank_update_block(RankUpdateBlock* b, double* storage, int32_t order, double* packed);
// Adds the gathered rows to the triangle and empties the block.
void flush_rank_update_block(RankUpdateBlock* b);
// The same through a given form of the register tiles (0 plain, 1 256-bit,
// 2 512-bit registers), so that tests can compare them; false, after a
// flush through the widest form, when the processor lacks that form.
bool flush_rank_update_block_with(RankUpdateBlock* b, int32_t kernel);
// The block's next row for a weight a other than zero: rows of positive
// weight fill from the front, the others from the back. *f receives the
// factor the row's values are scaled by. The caller fills the row's order
// values and then calls end_rank_update_row.
inline double* begin_rank_update_row(RankUpdateBlock* b, double a, double* f) {
  if (a > 0.0) {
    *f = std::sqrt(a);
    return b->rows + static_cast<int64_t>(b->positive++) * b->stride;
  }
  *f = std::sqrt(-a);
  return b->rows + static_cast<int64_t>(b->capacity - ++b->negative) * b->stride;
}
inline void end_rank_update_row(RankUpdateBlock* b) {
  if (b->positive + b->negative == b->capacity) flush_rank_update_block(b);
}
inline void add_rank_update_row(RankUpdateBlock* b, const double* v, double a) {
  if (a == 0.0) return;
  const int32_t n = b->order;
  double f;
  double* z = begin_rank_update_row(b, a, &f);
  for (int32_t j = 0; j < n; ++j) z[j] = f * v[j];
  end_rank_update_row(b);
}
// The same for the row (1, x), x of order - 1 values: the row is built in
// the block, with the bits add_rank_update_row gives it.
inline void add_rank_update_row_after_one(RankUpdateBlock* b, const double* x, double a) {
  if (a == 0.0) return;
  const int32_t m = b->order - 1;
  double f;
  double* z = begin_rank_update_row(b, a, &f);
  z[0] = f;
  for (int32_t j = 0; j < m; ++j) z[j + 1] = f * x[j];
  end_rank_update_row(b);
}
// Sums over many rows v_i of a_i v_i v_i' (a packed lower triangle) and of
// b_i v_i (a vector), as one pass of a likelihood accumulates its
// information matrix and gradient. Rows are gathered into blocks and each
// block is added as the register-tiled rank-k updates of RankUpdateBlock
// and one matrix-vector product, under one floating-point guard: an
// exception anywhere in the block's arithmetic fails the step as the
// per-call guard does. A row is skipped in the matrix where
// add_scaled_outer_product_packed would skip it (a zero or missing a_i, a
// missing element).
struct BlockedCrossProducts {
  int32_t order;
  int32_t capacity;  // rows per block
  int32_t count;     // rows gathered so far in the block
  double* rows;      // capacity x order, row by row
  RankUpdateBlock update;  // the block's rows scaled for the matrix sum
  double* matrix_weights;
  double* gradient_weights;
  double* packed;    // where the matrix sum goes (or null)
  double* gradient;  // where the vector sum goes (or null)
};

// Doubles of storage a blocked accumulator of this order needs; 0 when the
// order is too large for blocking (the caller then updates row by row).
int64_t blocked_cross_products_size(int32_t order);
// Starts a pass that adds into packed and gradient (either may be null);
// their previous contents are kept.
void start_blocked_cross_products(BlockedCrossProducts* b, double* storage, int32_t order, double* packed,
                                  double* gradient);
void add_blocked_row(BlockedCrossProducts* b, const double* v, double a, double g);
// Adds the last partial block to the outputs.
void finish_blocked_cross_products(BlockedCrossProducts* b);
void fill_strided(double* x, int32_t stride, int32_t n, double value);
void multiply_elementwise(double* z, const double* x, const double* y, int32_t n);
void copy_strided(double* dst, const double* src, int32_t stride, int32_t n);
void copy_with_strides(double* dst, int32_t dstride, const double* src, int32_t sstride, int32_t n);
int32_t find_index_of_max(const double* x, int32_t n);
void add_scalar(double* dst, const double* src, int32_t n, double c);
void gather_scaled(double* dst, const double* src, const int32_t* index, int32_t n, double a);
