// The link pieces that belong to model fitting: the distribution functions
// of the logit and complementary log-log links, the safeguarded probability
// callbacks of the probit and complementary log-log links (the basic
// callbacks are the numerical library's), and the map from a probability to
// the linear-predictor scale used for starting values.
#pragma once
#include <cstdint>

double inverse_logit(double x);
double inverse_cloglog(double x);
int32_t probit_link_logprob_safe(int32_t mode, const double* x, void* reserved, double* out);
int32_t cloglog_link_logprob_safe(int32_t mode, const double* x, void* reserved, double* out);
// Link type 0 logit, 1 probit, 2 complementary log-log; the missing value
// for p <= 0, p >= 1 or another type.
double apply_link_to_probability(int32_t type, double p);
