// The noncentral F distribution function: a Poisson mixture of incomplete
// beta terms summed outwards from near its largest term. With nc = 0 it is
// the central F, whose upper tail is the p-value of the F tests.
#pragma once
#include <cstdint>

// P(F <= x); status 1 for invalid arguments or a failed sum (P then 0 or
// the partial sum).
int32_t compute_noncentral_f_cdf(double x, double df1, double df2, double nc, double* p);

// The outward sweep of the Poisson mixture of incomplete beta functions from
// index k: the sum over m of w_m (I_y(a + m, b) - I_y(a + k, b)) relative to
// T_k w_k, with T_k = y^(a+k) (1-y)^b / ((a + k) B(a + k, b)) and w_k the
// Poisson(lambda) weight of k, stopping when a cycle's terms fall below
// tolerance times the sum. Rescaled by powers of two (log in *log_scale).
// 0, or 1 after 1000 terms.
int32_t sweep_poisson_beta_mixture(double y, double a, double b, double k, double lambda, double tolerance,
                                   double* sum, double* log_scale);
