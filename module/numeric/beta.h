// Beta-function layer of the distribution library: log B(a, b), the
// regularized incomplete beta function with the beta density, the beta
// quantile and log density, and a request-driven beta distribution routine
// (log tails, log density, quantiles). Every t and F probability rests on it.
#pragma once
#include <cstdint>

// Caller-owned request of eval_beta_distribution (flags: 1 log P and log Q
// at x, 2 log density, 4 quantile of p, 8 quantile of q; 0 is taken as 1).
struct BetaDistRequest {
  uint32_t flags;
  double x;
  double a, b;
  double log_p, log_q;
  double log_density;
  double tolerance;
  double last_fraction, one_minus_x, a_less_one, a_plus_b, saved_x, saved_a, saved_b;
  double p;
  int32_t shifted, swapped, halley;
  int32_t moments_known;
  double mean, standard_deviation;
  double start;
  double tail;
  double q;
  double solved_a, solved_b;
  uint8_t clamp_state;
  uint8_t upper_side;
  double lower_limit, upper_limit;
  double log_target;
  double p_at_lower, p_at_upper;
};

double compute_log_beta(double a, double b);
// Status 0; -1 invalid (P = -1, density 0) or no convergence; 1 a shape above
// 2147483647 (outputs untouched).
int32_t compute_incomplete_beta(double x, double a, double b, double* p, double* density);
// x with I_x(a, b) = p; status 1 with x = -1 when the iteration fails.
int32_t compute_beta_quantile(double p, double a, double b, double* x);
int32_t compute_beta_log_density(double x, double a, double b, double* value);
int32_t eval_beta_distribution(BetaDistRequest* request);
