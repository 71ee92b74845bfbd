// Orthogonalization of the columns of a dense row-major matrix: modified
// Gram-Schmidt with a packed triangular factor (dependent columns dropped),
// and Householder QR with optional column pivoting, initial and final
// columns, a rank tolerance, and the reflections applied to a second matrix.
#pragma once
#include <cstdint>

// X (m by n, read only) = Q T' for the kept columns; returns the number of
// dropped columns.
int32_t orthonormalize_packed(int32_t m, int32_t n, const double* x, double* q, double* t);

// QR of X (n rows, p columns, row stride ldx) in place; Y (n by m, row
// stride ldy) receives the reflections. jpvt (optional) classifies the
// columns on entry (0 free, v > 0 initial at position v, -v final at
// position v) and holds the column order on return. Returns the number of
// negligible steps, or ~j when no entry names position j.
int32_t decompose_qr_pivoted(int32_t n, int32_t p, int32_t m, int32_t ldx, int32_t ldy, int32_t* jpvt,
                             double tolerance, double* x, double* y, double* qraux, double* work);
