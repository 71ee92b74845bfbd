// Link distribution functions and safeguarded callbacks of model fitting.
#include "module/fit/link_functions.h"

#include <cmath>

#include "module/numeric/expow.h"
#include "module/numeric/links.h"
#include "module/numeric/loggamma.h"
#include "module/numeric/normal.h"

namespace {
constexpr double kLnSqrtTwoPi = 0.9189385332046728;
constexpr double kLargestLog = 709.782712893384;
constexpr double kBarrier = 1.053671212772351e-8;

// -ln Phi(z), with a continued fraction for Mills' ratio far in the lower tail.
double probit_lower_tail(double z) {
  // Beyond ten deviations the cdf is too small to rely on, so the tail is rebuilt from its
  // logarithm.
  if (z > -10.0) return -std::log(compute_normal_cdf(z));
  const double t = -z;
  const double r = 1.0 / (t + 1.0 / (t + 2.0 / (t + 3.0 / t)));
  // The tail is density times Mills' ratio r, and summing the logs never forms the tiny product: z
  // = -10 gives r = 0.09903 and 0.919 + 50 + 2.312 = 53.23.
  return kLnSqrtTwoPi + t * t / 2.0 - std::log(r);
}
}  // namespace

double inverse_logit(double x) {
  // Splitting on the sign keeps the exponent at or below zero, so the exponential cannot overflow.
  if (x < 0.0) {
    const double e = compute_exp_checked(x);
    return e / (1.0 + e);
  }
  return 1.0 / (1.0 + compute_exp_checked(-x));
}

double inverse_cloglog(double x) {
  if (x > kLargestLog) return 1.0;
  // expm1 keeps small results: at x = -40 this gives about 4.2e-18, where 1 - exp(-exp(x)) would
  // round to 0.
  return -compute_expm1(-compute_exp_checked(x));
}

int32_t probit_link_logprob_safe(int32_t mode, const double* x, void* reserved, double* out) {
  const int32_t r = normal_link_logprob(mode, x, reserved, out);
  // Only result 1 is recomputed below; other codes pass through with the callback's output.
  if (r != 1) return r;
  switch (mode) {
    case kLinkUpperTail:
      *out = probit_lower_tail(-x[0]);
      return 0;
    case kLinkLowerTail:
      *out = probit_lower_tail(x[0]);
      return 0;
    case kLinkInterval: {
      // Reflecting the centre below zero leaves the probability unchanged but avoids subtracting
      // two cdf values near 1.
      const double b = -std::fabs(x[0]);
      const double h = x[1];
      // Crossed or coincident cut points give a fixed, very small probability
      // instead of a failure.
      if (b + h < -10.0 || !(h >= kBarrier)) {
        *out = 100.0;
      } else {
        *out = -std::log(compute_normal_cdf(b + h) - compute_normal_cdf(b - h));
      }
      return 0;
    }
    default:
      return 1;
  }
}

int32_t cloglog_link_logprob_safe(int32_t mode, const double* x, void* reserved, double* out) {
  const int32_t r = cloglog_link_logprob(mode, x, reserved, out);
  // The output becomes a huge finite value, yet 1 is still returned, so callers can still detect
  // the failure.
  if (mode == kLinkInterval && r == 1) *out = 1.7976931348623156e305;
  return r;
}

double apply_link_to_probability(int32_t type, double p) {
  // Both endpoints have infinite links, so they give missing.
  if (p <= 0.0 || p >= 1.0) return numeric_missing_value();
  switch (type) {
    case 0: return std::log(p) - compute_log1p(-p);
    case 1: return compute_normal_quantile(p);
    case 2: return std::log(-compute_log1p(-p));
    default: return numeric_missing_value();
  }
}
