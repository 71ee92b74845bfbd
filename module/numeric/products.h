// Products with packed symmetric matrices computed without unpacking them:
// quadratic forms x'Ax and X'AX (variances of linear combinations from a
// packed covariance matrix), trace(AB), single rows and row-times-vector
// products, and the sandwich P Q P.
#pragma once
#include <cstdint>

void compute_packed_quadratic_form(const double* packed, int32_t n, const double* x, int32_t m, double* out,
                                   double* work, int32_t accumulate);
double compute_packed_trace_product(const double* a, const double* b, int32_t n);
double compute_packed_rows_dot_product(const double* row_i, int32_t i, const double* row_j, int32_t j, int32_t n);
void compute_packed_sandwich_product(int32_t n, const double* p, const double* q, double* c, double* work);
void extract_packed_row(double* out, const double* row, int32_t r, int32_t n);
double compute_packed_row_dot_product(const double* row, int64_t r, const double* x, int64_t n);

// trace(inv(L) T T' inv(L')) for packed lower-triangular L and T of order n,
// one unit vector at a time; work holds 2n doubles.
double compute_inverse_factor_trace(int32_t n, const double* factor, const double* t, double* work);
