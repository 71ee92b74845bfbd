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

#include <cstdint>

// log of the multivariate gamma function of dimension p; status 1 with the
// ordinary missing value in *out when a - (p - 1)/2 <= 0 or p <= 0.
int32_t compute_log_multigamma(double a, int32_t p, double* out);

// Request of the modified Bessel function of the first kind I_nu(x), nu >= 0,
// x >= 0, computed on the log scale.
struct BesselRequest {
  double x;
  double half_x;
  double quarter_x_squared;
  double order;          // nu
  double fraction;       // fractional part of nu
  double two_over_x;
  double series_order;   // work
  double log_low, log_high;  // work: log values at two adjacent orders
  double result;
  int32_t integer_order;
  int32_t start_order;   // work
  int32_t large_argument;
  int32_t form;          // 1: I e^-x, 2: log I, otherwise I
  int32_t warning;       // a series stopped at its term limit, or the result overflowed
};
// Status 0 done, 1 invalid argument, a series at its limit or an overflow.
int32_t compute_bessel_i_log(BesselRequest* request);
