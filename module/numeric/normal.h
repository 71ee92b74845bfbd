// Standard normal distribution functions of the numerical library: Phi, the
// error function and its complement, the log tails and log density in one
// call, the quantile and the Mills ratio. The probit link, the gamma and beta
// families and the confidence limits of the module build on them.
#pragma once
#include <cstdint>

double compute_normal_cdf(double x);
double compute_erf(double x);
double compute_erfc(double x);
// Log of Phi(x), of 1 - Phi(x) and of the density; 0 done, 1 failed.
int32_t compute_normal_log_probs(double x, double* log_lower, double* log_upper, double* log_density);
double compute_normal_quantile(double p);
// (1 - Phi(x)) / phi(x); 0 done, 1 the continued fraction did not converge.
int32_t compute_mills_ratio(double x, double* ratio);
