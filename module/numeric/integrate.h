// Numerical integration of a callback over the real line, a half-line or an
// interval: the range is mapped onto the real line, the mapped integrand is
// summed by the trapezoidal rule outwards from a scale point until the tails
// are negligible, and the step is halved until two estimates agree. Sums may
// be held on a logarithmic scale for integrands far outside double range.
#pragma once
#include <cstdint>

using IntegrandFn = int32_t (*)(double x, void* user_data, double* value);

// Filled by the caller (zeroed first), updated by the integrator.
struct IntegrationRequest {
  double sum;
  double tolerance;       // requested relative precision eps
  double tail_tolerance;
  double last_term;
  double reference;       // size against which a term at a collapsed abscissa is judged
  double lower;           // a (modes 2 and 3)
  double upper;           // b (mode 3)
  double width;
  double estimate;
  int32_t left_terms;
  int32_t right_terms;
  int32_t failed;         // any nonzero value fails the integration at the next check
  uint32_t fail_on_collapse;
  double scale_point;     // in x units; replaced by its image t0
  double first_step;
  double step;
  double half_step;
  int32_t max_passes;
  int32_t passes;
  uint32_t mode;          // 1 real line, 2 [a, infinity), 3 [a, b]
  int32_t test_mode;      // 0 or 1
  double relative_change;
  double log_base;
  double inverse_log_base;
  int32_t common_exponent;
  int32_t term_exponent;  // exponent of the value the integrand last returned
  uint32_t log_scale;
  void* user_data;
  IntegrandFn integrand;
  uint64_t unused_a[3];
  double ln_log_base;
  int32_t max_evaluations;
  uint32_t accept_small_log;
  uint64_t unused_b;
  uint32_t tolerance_kind;  // 1234567: eps^(3/4) instead of sqrt(eps)
  int32_t collapsed;
  double collapsed_at;
  double collapsed_term;
};

// Status 0 with the estimate in *result (scaled to log_base^term_exponent on
// the logarithmic scale), 1 on failure with *result untouched.
int32_t integrate_with_callback(IntegrationRequest* request, double* result);

// One trapezoid pass at step half_step (which becomes the step) from the
// scale point outwards, leaving the estimate in the request: with flag
// nonzero the scale point is mapped to t0 and the tail rule ends each tail
// (its count of terms replaces the stored one); with flag 0 the stored t0
// is used and each tail takes exactly its stored count + 1 terms. The
// tolerances, counts and logarithmic constants are the caller's. 0 for
// success, 1 on failure.
int32_t integrate_trapezoid_pass(IntegrationRequest* request, int32_t flag);

// Starting exponent of the logarithmic scale.
inline constexpr int32_t kIntegrationStartExponent = -2147483647;
