// Request-driven noncentral chi-square distribution: log tail
// probabilities, log density and quantiles on the log scale, by a Poisson
// mixture of gamma tails or, where that fails, by integrating the density.
#pragma once
#include <cstdint>

struct IntegrationRequest;
struct CdfRootRequest;

// Caller-owned, zeroed by the caller. Flags: 1 log P and log Q at x, 2 log
// density, 4 quantile of p, 8 quantile of q.
struct NoncentralChisqRequest {
  double p;
  double x;
  double df;
  double nc;
  double log_p, log_q, log_density;
  double tolerance;
  double q;
  int32_t lower_switch;
  uint32_t flags;
  double half_df_less_one, half_of_it, sqrt_nc;
  double expansion_factor, contraction_factor;
  IntegrationRequest* integration;
  int32_t moments_known;
  double mean, standard_deviation;
  double absolute_floor;
};

int32_t solve_noncentral_chisq_quantile(NoncentralChisqRequest* request);
int32_t eval_noncentral_chisq_log_probs(NoncentralChisqRequest* request);
int32_t sum_noncentral_chisq_log_series(NoncentralChisqRequest* request);
int32_t noncentral_chisq_density_integrand(double t, void* record, double* value);
int32_t noncentral_chisq_solver_cdf(CdfRootRequest* solver);
int32_t chisq_solver_start(CdfRootRequest* solver);
int32_t noncentral_chisq_solver_start(CdfRootRequest* solver);
// Log of the noncentral chi-square density at t > 0 (nc > 0).
double compute_noncentral_chisq_log_density(double t, double df, double nc);

// The outward sweep of the Poisson mixture of gamma functions from index n:
// the sum over j of w_j (P(f + j, y) - P(f + n, y)) relative to T_n w_n,
// with T_n = y^(f+n) e^-y / Gamma(f + n + 1) and w_n the Poisson(lambda)
// weight of n. Partial sums are rescaled by powers of two, whose log goes to
// *log_scale. 0, or -1 when max_terms terms were not enough.
int32_t sweep_poisson_gamma_mixture(double y, double f, double n, double lambda, int32_t max_terms, double* sum,
                                    double* log_scale);
