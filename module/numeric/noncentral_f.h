// The noncentral F distribution function: a Poisson mixture of incomplete
// beta terms summed outwards from near its largest term. With nc = 0 it is
// the central F, whose upper tail is the p-value of the F tests.
#pragma once
#include <cstdint>

// P(F <= x); status 1 for invalid arguments or a failed sum (P then 0 or
// the partial sum).
int32_t compute_noncentral_f_cdf(double x, double df1, double df2, double nc, double* p);
