// Request-driven gamma distribution (log tails, log density, quantiles on
// the log scale), the noncentral chi-square distribution function and the
// chi-square quantile. The plain incomplete gamma function and the
// chi-square tails are in chisq.h.
#pragma once
#include <cstdint>

struct IntegrationRequest;
struct CdfRootRequest;

// Caller-owned; the caller zeroes it, fills the inputs and calls
// eval_gamma_distribution. Flags: 1 log P and log Q at x, 2 log density,
// 4 quantile of p, 8 quantile of q.
struct GammaDistRequest {
  uint32_t flags;
  double p;
  double x;
  double a;
  double log_p, log_q;
  double log_density;
  double tolerance;
  double q;
  double shape_less_one;
  double fraction_value;
  double work;
  int32_t method;  // 0 series, 2 normal approximation, 3 fraction for Q, 4 fraction for P
  double expansion_factor, contraction_factor;
  IntegrationRequest* integration;
  double absolute_floor;
};

int32_t eval_gamma_distribution(GammaDistRequest* request);
int32_t compute_gamma_log_probs(GammaDistRequest* request);
int32_t integrate_gamma_log_probs(GammaDistRequest* request);
int32_t gamma_density_integrand(double t, void* request, double* value);
int32_t compute_gamma_log_density(double x, double a, double* value);
int32_t gamma_solver_cdf(CdfRootRequest* request);
int32_t gamma_solver_start(CdfRootRequest* request);

// P and Q of the noncentral chi-square; status 0, 1 invalid or underflow,
// -1 the mixture did not converge.
int32_t compute_noncentral_chisq_cdf(double x, double df, double nc, double* p, double* q);
// The chi-square quantile of the lower-tail probability p.
int32_t compute_chisq_quantile(double p, double df, double* quantile);
