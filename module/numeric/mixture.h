// Finite mixtures of normal distributions (log CDF, log survival, log
// density and quantiles), the inverse Gaussian distribution function with
// mean 1, and the probability of a normal interval.
#pragma once
#include <cstdint>

// Caller-owned. mode 0 evaluates at x; 2 the quantile of p; 4 that of q.
struct NormalMixture {
  uint32_t flags;  // bit 0: weights normalized (and, for a quantile, sorted)
  int32_t mode;
  int32_t state;   // quantile search: 1 below the smallest mean, 2 between means, 3 above the largest
  double x;
  double current_target;
  double p, q;
  int32_t count;
  double* weights;
  double* means;
  double* deviations;
  double log_cdf, log_survival, log_density;
};

// 0, count + i for a negative weight at i, 2 count + i for a negative
// standard deviation at i, 10 count when no weight is positive, else the
// status of the evaluation or quantile.
int32_t eval_distribution_mixture(NormalMixture* mixture);
int32_t eval_normal_mixture_log_probs(NormalMixture* mixture);
int32_t solve_normal_mixture_quantile(NormalMixture* mixture);
double compute_inverse_gaussian_cdf(double x, double shape);
// Phi(u) - Phi(l); w = u - l as the caller holds it.
double compute_normal_interval_prob(double u, double l, double w);
