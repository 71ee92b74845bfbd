// Request-driven noncentral t and F distributions: log tail probabilities,
// log densities and quantiles on the log scale, for tails far below the
// range of doubles. The plain distribution functions are in tdist.h and
// noncentral_f.h.
#pragma once
#include <cstdint>

struct IntegrationRequest;
struct CdfRootRequest;

// Flags: 1 log P and log Q at x, 2 log density, 4 quantile of p, 8 quantile
// of q; 0 or 16 and more are refused.
struct NoncentralTRequest {
  uint32_t flags;
  double x;
  double df;
  double nc;
  double log_p, log_q, log_density;
  double p;
  double tolerance;
  double q;
  int32_t small_tail_upper;
  int32_t reflected;
  double abs_x, x_squared, x_squared_over_df, scaled_x, half_df, half_df_less_one, log_gamma_half_df;
  double first_factor, second_factor;
  IntegrationRequest* integration;
  int32_t term_cap;
  int32_t moments_known;
  double mean, standard_deviation;
  double absolute_floor;
  double x_tolerance;
  int32_t allow_small_df;
};

struct NoncentralFRequest {
  double x;
  double df1, df2;
  double nc;
  double log_p, log_q, log_density;
  double tolerance;
  int32_t lower_tail;
  double work[8];
  double expansion_factor, contraction_factor;
  double p;
  IntegrationRequest* integration;
  int32_t moments_known;
  double mean, standard_deviation;
  double absolute_floor;
  double x_tolerance;
};

int32_t solve_noncentral_t_quantile(NoncentralTRequest* request);
int32_t eval_noncentral_t_log_probs(NoncentralTRequest* request);
int32_t noncentral_t_log_cdf_integrand(double u, void* request, double* value);
int32_t compute_noncentral_t_log_density(double t, double df, double nc, double* value);
int32_t noncentral_t_density_integrand(double u, void* record, double* value);
int32_t noncentral_t_solver_cdf(CdfRootRequest* solver);
int32_t noncentral_t_solver_start(CdfRootRequest* solver);

int32_t solve_noncentral_f_quantile(NoncentralFRequest* request);
int32_t eval_noncentral_f_log_probs(NoncentralFRequest* request);
int32_t sum_noncentral_f_log_series(NoncentralFRequest* request);
int32_t noncentral_f_mixing_integrand(double v, void* request, double* value);
int32_t compute_noncentral_f_log_density(double x, double df1, double df2, double nc, double* value);
