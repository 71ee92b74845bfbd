// Small dense linear algebra next to the packed kernels: row-major matrix
// products, the product of two packed symmetric matrices, a packed triangular
// matrix-vector product, forward and back substitution with a packed lower
// factor, and the extension of a packed Cholesky factor by one row. A zero
// divisor gives 0 in the affected component; nothing is reported.
#pragma once
#include <cstdint>

void multiply_matrices(double* c, const double* a, const double* b, int32_t m, int32_t k, int32_t n);
void multiply_packed_symmetric(double* c, const double* a, const double* b, int32_t n);
// mode 0 or 3: y = L x; mode 1 or 2: y = L' x; other modes do nothing.
void multiply_packed_triangular(int32_t mode, int32_t n, const double* factor, const double* x, double* y);
void solve_packed_lower(int32_t n, const double* factor, double* b);
void solve_packed_lower_transposed(int32_t n, const double* factor, double* b);
// On entry the n + 1 doubles after the n rows of the factor hold row n of A;
// on return they hold row n of the factor (0 on the diagonal when the new
// pivot is not above the tolerance).
void append_cholesky_row(int32_t n, double* factor, double tolerance);
