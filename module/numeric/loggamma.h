// Log-gamma family of the numerical library: log Gamma(x), the remainder of
// Stirling's series and log(1 + x) accurate near 0. Every gamma, chi-square,
// beta, t and F computation of the module rests on them.
#pragma once

// log Gamma(x); -99 (the module's marker) for x <= 0.
double compute_log_gamma(double x);
// log Gamma(x) - (0.9189385332046728 - x + (x - 0.5) log x), for x >= 10.
double compute_stirling_tail(double x);
// log(1 + x), accurate for small |x|.
double compute_log1p(double x);
