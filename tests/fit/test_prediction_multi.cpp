// The prediction kernel of the generalized and adjacent-category logits:
// probabilities from the definitions of the two models, standard errors of
// the probabilities against a finite-difference delta method, and the most
// probable level.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "module/fit/prediction.h"

namespace {

constexpr int32_t kV = 2;  // response functions; level 2 is the reference
constexpr int32_t kM = 1;  // one design column
constexpr int32_t kP = kV * (kM + 1);

struct Outputs {
  std::vector<double> probs = std::vector<double>(kV + 1), se = std::vector<double>(kV + 1),
                      lower = std::vector<double>(kV + 1), upper = std::vector<double>(kV + 1);
  int32_t best = -1;
};

// Parameters in the generalized logit's layout: the two intercepts, then the
// column's slope for each response function. The adjacent-category model
// here shares one slope (the last parameter is then unused).
Outputs predict(int32_t model, const std::vector<double>& b, double x, const std::vector<double>& cov) {
  static int32_t identity[kV + 1] = {0, 1, 2};
  std::vector<double> work(2 * kP + kV + 1);
  Outputs o;
  PredictionRequest r{};
  r.intercept_count = kV;
  r.slope_column_count = kM;
  r.parameter_count = model == 4 ? kP : kV + 1;
  r.category_map = r.category_inverse = r.category_inverse_copy = identity;
  r.estimates = b.data();
  r.design_row = &x;
  r.individual_probs = o.probs.data();
  r.prob_std_errors = o.se.data();
  r.lower_limits = o.lower.data();
  r.upper_limits = o.upper.data();
  r.work = work.data();
  r.covariance = cov.data();
  r.intercept_scale = 1.0;
  r.z_quantile = 1.959963984540054;
  r.model_code = model;
  o.best = predict_one_observation_multi(&r);
  return o;
}

std::vector<double> probabilities(int32_t model, const std::vector<double>& b, double x) {
  double eta[kV];
  for (int32_t i = 0; i < kV; ++i) eta[i] = b[i] + x * (model == 4 ? b[kV + i] : b[kV]);
  // Generalized logit: log(p_i / p_ref) = eta_i. Adjacent categories:
  // log(p_i / p_(i+1)) = eta_i.
  std::vector<double> theta(kV + 1, 0.0);
  for (int32_t i = kV - 1; i >= 0; --i) theta[i] = model == 4 ? eta[i] : eta[i] + theta[i + 1];
  double sum = 0;
  for (double t : theta) sum += std::exp(t);
  std::vector<double> p;
  for (double t : theta) p.push_back(std::exp(t) / sum);
  return p;
}

TEST(PredictionMulti, ProbabilitiesAndDeltaMethodErrors) {
  for (int32_t model : {4, 5}) {
    const int32_t p = model == 4 ? kP : kV + 1;
    const std::vector<double> b = {0.3, -0.4, 0.8, -1.1};
    const double x = 1.7;
    // A positive definite covariance (packed lower triangle, order p).
    std::vector<double> full(static_cast<size_t>(p * p));
    for (int32_t i = 0; i < p; ++i)
      for (int32_t j = 0; j < p; ++j) full[static_cast<size_t>(i * p + j)] = (i == j ? 0.05 * (i + 1) : 0.01);
    std::vector<double> cov;
    for (int32_t i = 0; i < p; ++i)
      for (int32_t j = 0; j <= i; ++j) cov.push_back(full[static_cast<size_t>(i * p + j)]);
    const Outputs o = predict(model, b, x, cov);
    const std::vector<double> expected = probabilities(model, b, x);
    for (int32_t l = 0; l <= kV; ++l) {
      EXPECT_NEAR(o.probs[static_cast<size_t>(l)], expected[static_cast<size_t>(l)], 1e-14) << model << " " << l;
      // Central differences of p_l in each parameter.
      std::vector<double> g(static_cast<size_t>(p));
      for (int32_t q = 0; q < p; ++q) {
        std::vector<double> up = b, down = b;
        up[static_cast<size_t>(q)] += 1e-6;
        down[static_cast<size_t>(q)] -= 1e-6;
        g[static_cast<size_t>(q)] =
            (probabilities(model, up, x)[static_cast<size_t>(l)] - probabilities(model, down, x)[static_cast<size_t>(l)]) / 2e-6;
      }
      double q = 0;
      for (int32_t i = 0; i < p; ++i)
        for (int32_t j = 0; j < p; ++j) q += g[static_cast<size_t>(i)] * g[static_cast<size_t>(j)] * full[static_cast<size_t>(i * p + j)];
      EXPECT_NEAR(o.se[static_cast<size_t>(l)], std::sqrt(q), 1e-8) << model << " " << l;
      EXPECT_GE(o.lower[static_cast<size_t>(l)], 0.0);
      EXPECT_LE(o.upper[static_cast<size_t>(l)], 1.0);
    }
  }
}

TEST(PredictionMulti, EqualPredictorsGiveEqualProbabilitiesAndTheDocumentedBestLevel) {
  const std::vector<double> zero(kP, 0.0), cov(kP * (kP + 1) / 2, 0.0);
  for (int32_t model : {4, 5}) {
    const Outputs o = predict(model, zero, 0.5, cov);
    for (double p : o.probs) EXPECT_DOUBLE_EQ(p, 1.0 / 3);
    // A zero linear predictor does not beat the reference of the generalized
    // logit; the adjacent-category logit takes the lowest largest level.
    EXPECT_EQ(o.best, model == 4 ? 2 : 0);
    // A zero variance gives limits equal to the probability.
    EXPECT_DOUBLE_EQ(o.lower[0], 1.0 / 3);
  }
  const Outputs positive = predict(4, {0.0, 1e-9, 0.0, 0.0}, 0.5, cov);
  EXPECT_EQ(positive.best, 1);
}

}  // namespace
