// The score-contribution kernels against finite differences: the score of
// one observation is the derivative of its weighted log likelihood, D holds
// the derivatives of its category probabilities, and D' W D / (f w) is the
// inverse-covariance form of the multinomial information. Also the vector
// kernels' missing-value rules and the sweep inversion's status handling.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <vector>

#include "module/numeric/normal.h"
#include "module/survey/survey.h"
#include "tests/support/host_fixture.h"

namespace {

double cdf(int link, double eta) {
  if (link == 1) return compute_normal_cdf(eta);
  if (link == 2) return 1 - std::exp(-std::exp(eta));
  return 1 / (1 + std::exp(-eta));
}

// Category probabilities of the cumulative model P(Y <= k) = F(a_k + x'b).
std::vector<double> cumulative_probs(int link, const std::vector<double>& beta, const double* x, int R, int s) {
  std::vector<double> pi(R + 1);
  double previous = 0;
  for (int k = 0; k <= R; ++k) {
    double eta = beta[k < R ? k : 0];
    for (int j = 0; j < s; ++j) eta += beta[R + j] * x[j];
    const double F = k < R ? cdf(link, eta) : 1.0;
    pi[k] = F - previous;
    previous = F;
  }
  return pi;
}

TEST(SurveyKernels, CumulativeScoreAndDerivativesAreFiniteDifferences) {
  const int R = 2, s = 2, q = R + s;
  const double x[] = {0.7, -1.3};
  const std::vector<double> beta = {-0.4, 0.9, 0.5, -0.3};
  const double w = 2.5, h = 1e-6;
  for (int link : {0, 1, 2}) {
    for (int level = 0; level <= R; ++level) {
      SCOPED_TRACE(testing::Message() << "link " << link << " level " << level);
      std::vector<double> density(R + 1), pi(R + 1), F(R + 1), D(q * R), score(q, 0.0), W(R * (R + 1) / 2);
      const int32_t map[] = {0, 1, 2};
      accumulate_cumulative_derivs(x, 0, 1, w, level, beta.data(), density.data(), q, s, R, pi.data(), F.data(), D.data(),
                                   score.data(), W.data(), link, 0, 0, 0, map);
      for (int k = 0; k < q; ++k) {
        std::vector<double> up = beta, down = beta;
        up[k] += h;
        down[k] -= h;
        const auto pu = cumulative_probs(link, up, x, R, s), pd = cumulative_probs(link, down, x, R, s);
        EXPECT_NEAR(score[k], w * (std::log(pu[level]) - std::log(pd[level])) / (2 * h), 1e-6) << k;
        for (int l = 0; l < R; ++l) EXPECT_NEAR(D[k * R + l], (pu[l] - pd[l]) / (2 * h), 1e-7) << k << " " << l;
      }
      // W = f w (diag(1/pi) + 1/pi_R): inverse of the indicators' covariance.
      const auto p = cumulative_probs(link, beta, x, R, s);
      const double V[2][2] = {{p[0] * (1 - p[0]), -p[0] * p[1]}, {-p[0] * p[1], p[1] * (1 - p[1])}};
      const double Wf[2][2] = {{W[0], W[1]}, {W[1], W[2]}};
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
          EXPECT_NEAR((Wf[i][0] * V[0][j] + Wf[i][1] * V[1][j]) / w, i == j ? 1.0 : 0.0, 1e-9);
    }
  }
}

TEST(SurveyKernels, GeneralizedLogitScoreAndDerivativesAreFiniteDifferences) {
  const int d = 2, s = 2, g = s + 1, q = d * g;
  const double row[] = {1.0, 0.4, -0.8};
  // Full order: intercepts of the two logits, then per column one slope per logit.
  const std::vector<double> beta = {0.3, -0.2, 0.6, -0.5, 0.1, 0.8};
  auto probs = [&](const std::vector<double>& b) {
    std::vector<double> e(d + 1, 0.0);
    double sum = 1;
    for (int j = 0; j < d; ++j) {
      double eta = b[j];
      for (int k = 0; k < s; ++k) eta += row[k + 1] * b[d + j + k * d];
      e[j] = std::exp(eta);
      sum += e[j];
    }
    e[d] = 1;
    for (double& v : e) v /= sum;
    return e;
  };
  const double w = 1.7, h = 1e-6;
  for (int level = 0; level <= d; ++level) {
    SCOPED_TRACE(level);
    std::vector<double> pi(d + 1), D(q * d), score(q, 0.0), W(d * (d + 1) / 2);
    const int32_t map[] = {0, 1, 2};
    accumulate_glogit_derivs(row, 0, 1, w, level, beta.data(), map, s, d, pi.data(), D.data(), score.data(), W.data(), 0, 0,
                             0, 0);
    for (int kernel = 0; kernel < q; ++kernel) {
      const int j = kernel / g, k = kernel % g;
      const int slot = k == 0 ? j : d + j + (k - 1) * d;
      std::vector<double> up = beta, down = beta;
      up[slot] += h;
      down[slot] -= h;
      const auto pu = probs(up), pd = probs(down);
      EXPECT_NEAR(score[kernel], w * (std::log(pu[level]) - std::log(pd[level])) / (2 * h), 1e-6) << kernel;
      for (int l = 0; l < d; ++l) EXPECT_NEAR(D[kernel * d + l], (pu[l] - pd[l]) / (2 * h), 1e-7) << kernel << " " << l;
    }
  }
}

TEST(SurveyKernels, VectorKernelsFollowTheMissingValueRules) {
  const double dot = std::bit_cast<double>(0xFFFFD10000000000ULL);
  std::vector<double> x = {1, dot, 3};
  scale_vector_skip_missing(x.data(), 2, 3);
  EXPECT_EQ(x[0], 2);
  EXPECT_EQ(std::bit_cast<uint64_t>(x[1]), 0xFFFFD10000000000ULL);
  EXPECT_EQ(x[2], 6);
  scale_vector_skip_missing(x.data(), dot, 3);
  for (double v : x) EXPECT_EQ(std::bit_cast<uint64_t>(v), 0xFFFFD10000000000ULL);
  std::vector<double> y = {1, 2, 3, 4};
  combine_vectors_skip_missing(y.data() + 1, y.data(), 2, 3, 3);  // overlapping: element by element
  EXPECT_EQ(y[1], 2 * 2 + 3 * 1);
  EXPECT_EQ(y[2], 2 * 3 + 3 * 7);
  EXPECT_EQ(y[3], 2 * 4 + 3 * 27);
  combine_vectors_skip_missing(y.data(), y.data(), dot, 1, 2);
  EXPECT_TRUE(std::isnan(y[0]) && std::isnan(y[1]));
}

TEST(SurveyKernels, SweepInversionSkipsPivotsNotInTheModel) {
  qor_test::install_host();
  double none[1] = {5};
  char no_status[1] = {'0'};
  EXPECT_EQ(invert_packed_by_sweep(0, 0, none, no_status, nullptr, nullptr, 1e-12), -1);
  EXPECT_EQ(none[0], 5);
  // [[4, 1, 2], [1, 3, 1], [2, 1, 5]] with the middle pivot marked '2'.
  double a[6] = {4, 1, 3, 2, 1, 5};
  char status[3] = {'0', '2', '0'};
  double tolerances[3], work[4];
  invert_packed_by_sweep(3, 1, a, status, tolerances, work, 1e-12);
  EXPECT_EQ(status[1], '0');
  EXPECT_EQ(a[1], 0.0);  // row 1 left of its diagonal
  // The swept pivots 0 and 2 hold the inverse of [[4, 2], [2, 5]].
  EXPECT_NEAR(a[0], 5.0 / 16, 1e-14);
  EXPECT_NEAR(a[3], -2.0 / 16, 1e-14);
  EXPECT_NEAR(a[5], 4.0 / 16, 1e-14);
}

}  // namespace
