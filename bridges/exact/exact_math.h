// The statistics the engine draws from a conditional distribution: the
// exact score and probability tests of a (possibly multivariate) sufficient
// statistic, and for a single parameter the conditional maximum-likelihood
// or median-unbiased estimate, exact limits and the exact p-value. The
// distribution is given by its support points and their log counts.
#pragma once
#include <cstdint>
#include <vector>

namespace exact {

struct TestValues {
  double score, score_p, score_mid_p;
  double probability, probability_p, probability_mid_p;
};

// dimension d; points: support x d; observed: d values (a support point).
// midp: the weight of the probability of the statistics that tie with the
// observed one in the mid-p values (P(beyond) + midp P(tied); 1 gives the
// p-value), as in the parameter's mid-p value and limits below.
// The optional tails receive, per support point, 1 when the point counts
// toward the score or the probability test's p-value.
TestValues exact_tests(int32_t dimension, const std::vector<double>& points, const std::vector<double>& log_count,
                       const std::vector<double>& observed, double midp, std::vector<char>* score_tail = nullptr,
                       std::vector<char>* probability_tail = nullptr);

struct ParameterValues {
  double estimate;       // NaN when the distribution has a single point
  bool median_unbiased;  // the observed statistic is extreme: no conditional MLE
  double lower, upper;   // +-infinity when unbounded
  double p_value, mid_p;
};

// level: tail probability of each limit (alpha/2, or alpha one-sided);
// limit_factor: weight of P(T = t) in the limits' tails (1 exact, the mid-p
// factor for CLTYPE=MIDP); midp: the mid-p factor of the p-value, the weight
// of P(T = t) in each tail.
ParameterValues exact_parameter(const std::vector<double>& points, const std::vector<double>& log_count,
                                double observed, double level, double limit_factor, double midp, bool one_sided);

}  // namespace exact
