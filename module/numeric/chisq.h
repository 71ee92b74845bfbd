// Regularized incomplete gamma function and the chi-square upper-tail
// probabilities built on it: the p-value of every Wald, score and
// likelihood-ratio chi-square the procedure prints.
#pragma once
#include <cstdint>

// log of the gamma density of shape r >= 1 at x > 0, formed through
// Stirling's series when x is near r and r is large (no cancellation of two
// large log-gamma terms).
double gamma_log_density_term(double x, double r);

// P(a, x), Q(a, x) = 1 - P(a, x) and the density x^(a-1) e^-x / Gamma(a).
// Status 0 done; 1 invalid argument or no convergence, with P = Q = -2.
int32_t compute_incomplete_gamma(double x, double a, double* lower, double* upper, double* density);

// Q(df/2, x/2); the ordinary missing value for x < 0, df <= 0, a missing
// argument or no convergence.
double compute_chisq_upper_prob(double x, int32_t df);
double compute_chisq_upper_prob_real_df(double x, double df);
// Q(1/2, x/2); 1 for x <= the smallest normal double.
double compute_chisq1_upper_prob(double x);
