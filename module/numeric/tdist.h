// Student t and F distributions: the t quantile (central and noncentral),
// the two-sided t p-value and the scaled t quantile for callers holding
// values that may be special missing values, the squared-t and F upper
// tails, and the noncentral t distribution function behind them.
#pragma once
#include <cstdint>

int32_t compute_t_quantile(double p, double df, double* t);
int32_t compute_noncentral_t_quantile(double p, double df, double nc, double* t);
// loc + scale * (t quantile of p); "." , .I or .M where a missing-value
// argument or an end probability decides.
double compute_scaled_t_quantile(double p, double df, double loc, double scale);
void compute_t_two_sided_pvalue(double* out, double t, double df);
// P(F(1, df) > x); -2 on failure.
double compute_t2_upper_prob(double x, int32_t df);
// P(F(df1, df2) > x); -1 invalid arguments, -2 failure.
double compute_f_upper_prob(double x, double df1, double df2);

// P(T <= t) for the noncentral t; status 1 leaves P at ".".
int32_t compute_noncentral_t_cdf(double t, double df, double nc, double* p);
// Half of the noncentral t series from index k (even: the p_j terms, odd:
// the q_j terms with |nc|); S the weighted differences, B the base term.
int32_t sum_noncentral_t_series(int32_t k, double t, double df, double nc, double* s, double* b);

struct NoncentralTIntegrandParams {
  double s;             // sqrt(2) t / sqrt(df)
  double nc;
  double shape_less_one;  // df/2 - 1
  double log_gamma_half_df;
};
int32_t noncentral_t_cdf_integrand(double x, void* params, double* value);
