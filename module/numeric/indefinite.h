// Factorization of a symmetric, possibly indefinite matrix in packed storage
// by diagonal pivoting with 1 by 1 and 2 by 2 blocks (Bunch and Kaufman),
// counting pivots that are negligible against a tolerance, and the solve
// with those factors.
#pragma once
#include <cstdint>

// Optional output: determinant mantissa and base-10 exponent, then the
// numbers of positive, negative and negligible eigenvalues of D.
struct DeterminantAndInertia {
  double mantissa;
  double exponent;
  double positive;
  double negative;
  double negligible;
};

// Factors the packed lower triangle of order n in place; pivots receives n
// entries (>= 0: 1 by 1 with that row interchanged; < 0: a 2 by 2 block,
// the interchanged row ~v). Returns the number of negligible pivots.
int32_t factor_packed_symmetric(int32_t n, double tolerance, DeterminantAndInertia* record, double* packed,
                                int32_t* pivots);
// Solves A x = b for m right-hand sides held as the columns of a row-major
// block with row stride `stride`; each is overwritten by its solution.
void solve_packed_symmetric(int32_t n, int32_t m, int32_t stride, const double* packed, double* rhs,
                            const int32_t* pivots);
