// Smaller pieces of model fitting: the sweep with tolerances, the
// full-layout expansion, the prediction kernel, the estimability check and
// a fit with an offset (against tests/reference/glm_reference.R, the
// "beetles offset" line of its output).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "module/fit/link_functions.h"
#include "module/data/fit_fields.h"
#include "module/fit/parameter_arrays.h"
#include "module/fit/prediction.h"
#include "module/fit/sweep_tolerances.h"
#include "tests/fit/fit_harness.h"
#include "tests/support/host_fixture.h"

namespace {

bool is_missing(double v) { return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull; }

struct SweepFixture {
  double work[8] = {};
  double tolerances[8] = {};
  char status[8] = {};
  char subset[8] = "1111111";
  SweepRequest r{};
  SweepFixture(int32_t main, int32_t extra, int32_t forced, int32_t intercepts, double factor) {
    r.work = work;
    r.tolerances = tolerances;
    r.status_out = status;
    r.subset = subset;
    r.candidates = subset;
    r.main_pivots = main;
    r.extra_rows = extra;
    r.forced_pivots = forced;
    r.intercept_pivots = intercepts;
    r.tolerance_factor = factor;
  }
};

TEST(SweepWithTolerances, TolerancesFollowTheDiagonalAndTheClampedFactor) {
  qor_test::install_host();
  // diag(4, 1e9, 0, -1) with no off-diagonal terms.
  double m[10] = {4, 0, 1e9, 0, 0, 0, 0, 0, 0, -1};
  SweepFixture f(4, 0, 0, 1, 1e-8);
  EXPECT_EQ(sweep_with_tolerances(&f.r, m, 0), 2);
  EXPECT_EQ(f.tolerances[0], 4e-8);
  EXPECT_EQ(f.tolerances[1], 1e9 * 1e-8);
  EXPECT_EQ(f.tolerances[2], 1.110223024625157e-16);
  EXPECT_EQ(f.tolerances[3], 1.110223024625157e-16);
  EXPECT_EQ(std::string(f.status, 4), "1100");
  EXPECT_EQ(m[0], 0.25);
  // An intercept pivot is judged against its diagonal like every other,
  // however large (weights in large units); factors are clamped.
  double big[1] = {2e8};
  SweepFixture g(1, 0, 0, 1, 1e-8);
  sweep_with_tolerances(&g.r, big, 0);
  EXPECT_EQ(g.tolerances[0], 2e8 * 1e-8);
  double one[1] = {1};
  SweepFixture low(1, 0, 0, 0, 0.0), high(1, 0, 0, 0, 5.0);
  sweep_with_tolerances(&low.r, one, 0);
  EXPECT_EQ(low.tolerances[0], 1.110223024625157e-16);
  one[0] = 2;
  sweep_with_tolerances(&high.r, one, 0);
  EXPECT_EQ(high.tolerances[0], 2.0);
}

TEST(SweepWithTolerances, ForcedRowsAndSubsetSelection) {
  qor_test::install_host();
  // Order 3: two parameters and one constraint row behind them.
  double m[6] = {2, 0, 3, 1, 1, 0};
  SweepFixture f(2, 1, 1, 0, 1e-8);
  std::memcpy(f.subset, "111", 3);
  EXPECT_EQ(sweep_with_tolerances(&f.r, m, 0), 3);
  // The constraint pivot's tolerance: 1.11e-16 times the sum of its
  // coefficients squared over the diagonals (1/2 + 1/3), negative.
  EXPECT_DOUBLE_EQ(f.tolerances[2], -(1.0 / 2 + 1.0 / 3) * 1.110223024625157e-16);
  double n[3] = {2, 0, 3};
  SweepFixture g(2, 0, 0, 0, 1e-8);
  std::memcpy(g.subset, "01", 2);
  EXPECT_EQ(sweep_with_tolerances(&g.r, n, 0), 1);
  EXPECT_EQ(std::string(g.status, 2), "01");
  EXPECT_EQ(n[0], 2.0);
}

TEST(FullLayout, ExpansionInsertsAZeroInterceptPosition) {
  // m = 2: triangle (x00), (x10 x11) in a buffer of the order-4 bordered layout.
  double matrix[10] = {1, 2, 3, 0, 0, 0, 7, 8, 0, 99};
  const int32_t g = 6;  // (m+1)(m+2)/2
  double est[3] = {5, 6, 0};
  expand_estimates_to_full_layout(matrix, est, 2, 3, g);
  const double want[] = {0, 0, 1, 0, 2, 3, 0, 7, 8, 99};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(matrix[i], want[i]) << i;
  EXPECT_EQ(est[0], 0);
  EXPECT_EQ(est[1], 5);
  EXPECT_EQ(est[2], 6);
}

struct PredictionFixture {
  int32_t inverse[3] = {0, 1, 2};
  double estimates[3] = {0, 0, 0};
  double covariance[6] = {};
  double work[6] = {};
  double individual[3] = {}, cumulative[3] = {}, lower[3] = {}, upper[3] = {}, eta[3] = {}, se[3] = {};
  double x[1] = {1};
  double offset = 0;
  PredictionRequest r{};
  PredictionFixture(int32_t v) {
    r.inverse_link = inverse_logit;
    r.intercept_count = v;
    r.slope_column_count = 1;
    r.parameter_count = v + 1;
    r.category_inverse = inverse;
    r.estimated_slope_count = 1;
    r.parameter_status = "111";
    r.estimates = estimates;
    r.design_row = x;
    r.offset = &offset;
    r.individual_probs = individual;
    r.cumulative_probs = cumulative;
    r.lower_limits = lower;
    r.upper_limits = upper;
    r.work = work;
    r.covariance = covariance;
    r.linear_predictors = eta;
    r.std_errors = se;
    r.z_quantile = 1.9599639845400536;
  }
};

TEST(Prediction, BinaryTiesKeepTheFirstLevelAndTheLastLevelHasNoPredictor) {
  qor_test::install_host();
  PredictionFixture f(1);
  EXPECT_EQ(predict_one_observation(&f.r), 0);
  EXPECT_EQ(f.individual[0], 0.5);
  EXPECT_EQ(f.individual[1], 0.5);
  EXPECT_TRUE(is_missing(f.eta[1]));
  EXPECT_TRUE(is_missing(f.se[1]));
  EXPECT_EQ(f.lower[1], 1.0);
  f.estimates[0] = -0.1;
  EXPECT_EQ(predict_one_observation(&f.r), 1);
  f.r.single_level = 1;
  EXPECT_EQ(predict_one_observation(&f.r), -2);
}

TEST(Prediction, VarianceRoundingAndLinearPredictorLimits) {
  qor_test::install_host();
  PredictionFixture f(1);
  // Var(a + b) = 1 + 2 * 0.5 + 2 = 4 with x = 1.
  f.covariance[0] = 1;
  f.covariance[1] = 0.5;
  f.covariance[2] = 2;
  f.estimates[0] = 0.3;
  f.estimates[1] = 0.2;
  f.r.no_probabilities = 1;
  EXPECT_EQ(predict_one_observation(&f.r), 0);
  EXPECT_DOUBLE_EQ(f.eta[0], 0.5);
  EXPECT_DOUBLE_EQ(f.se[0], 2.0);
  EXPECT_DOUBLE_EQ(f.lower[0], 0.5 - 2 * 1.9599639845400536);
  // Variances of -1e-14 and -1e-12.
  f.covariance[1] = 0;
  f.covariance[2] = 0;
  f.covariance[0] = -1e-14;
  predict_one_observation(&f.r);
  EXPECT_EQ(f.se[0], 0.0);
  EXPECT_EQ(f.lower[0], f.eta[0]);
  f.covariance[0] = -1e-12;
  predict_one_observation(&f.r);
  EXPECT_TRUE(is_missing(f.se[0]));
  EXPECT_TRUE(is_missing(f.upper[0]));
}

TEST(Prediction, CumulativeProbabilitiesAndUnclippedNegativeIndividuals) {
  qor_test::install_host();
  PredictionFixture f(2);
  f.estimates[0] = 1.0;  // intercepts out of order
  f.estimates[1] = 0.0;
  f.r.lower_limits = f.r.upper_limits = nullptr;
  f.r.std_errors = nullptr;
  predict_one_observation(&f.r);
  EXPECT_DOUBLE_EQ(f.cumulative[0], inverse_logit(1.0));
  EXPECT_DOUBLE_EQ(f.individual[1], inverse_logit(0.0) - inverse_logit(1.0));
  EXPECT_LT(f.individual[1], 0.0);
  EXPECT_EQ(f.cumulative[2], 1.0);
}

TEST(Estimability, MissingValuesAndRowsOutsideTheEstimableSpace) {
  fit_test::Layout l;
  l.slopes = 2;
  fit_test::Harness h(l, {fit_test::Obs{{1, 2}, 0}, fit_test::Obs{{2, 1}, 1}});
  ProcedureContext* c = h.context();
  // H of a design whose second slope column equals the first: a row L is
  // estimable when L H = L, here when its two slope entries are equal.
  int32_t dim = 3;
  double hbuf[18] = {1, 0, 0, 0, 1, 1, 0, 0, 0,   // H
                     1, 0, 0, 0, 1, 1, 0, 0, 0};  // saved copy
  ContrastWorkspace ws{&dim, hbuf, nullptr};
  PredictionRequest r{};
  r.check_estimable = 1;
  r.contrast_workspace = &ws;
  r.intercept_count = 1;
  r.slope_column_count = 2;
  r.singular_tolerance = 1e-8;
  double estimable[2] = {2, 2};
  double not_estimable[2] = {2, 0};
  double missing[2] = {std::bit_cast<double>(0xFFFFD10000000000ull), 0};
  r.design_row = estimable;
  EXPECT_EQ(check_prediction_estimable(c, &r), 0);
  r.design_row = not_estimable;
  EXPECT_EQ(check_prediction_estimable(c, &r), 1);
  r.design_row = missing;
  EXPECT_EQ(check_prediction_estimable(c, &r), 1);
  r.contrast_workspace = nullptr;
  EXPECT_EQ(check_prediction_estimable(c, &r), 0);
  // An intercept aliased with the sum of two level indicators (a2 = 1 - a1):
  // a setting at one level is estimable together with the intercept, which
  // the coefficient row carries; both indicators at once are not.
  double alias[18] = {1, 0, 1, 0, 1, -1, 0, 0, 0,
                      1, 0, 1, 0, 1, -1, 0, 0, 0};
  ContrastWorkspace aliased{&dim, alias, nullptr};
  r.contrast_workspace = &aliased;
  struct Case {
    double row[2];
    int32_t expected;
  };
  for (const Case& k : {Case{{1, 0}, 0}, Case{{0, 1}, 0}, Case{{1, 1}, 1}}) {
    r.design_row = k.row;
    EXPECT_EQ(check_prediction_estimable(c, &r), k.expected) << k.row[0] << " " << k.row[1];
  }
}

TEST(Offset, IteratedInterceptOnlyFitAndFullFitMatchGlm) {
  auto data = fit_test::beetles();
  for (auto& o : data) o.offset = std::log(o.trials) / 10;
  fit_test::Layout l;
  l.slopes = 1;
  l.events_trials = true;
  l.offset = true;
  fit_test::Harness h(l, data);
  ProcedureContext* c = h.context();
  c->gconv = 1e-18;
  ASSERT_EQ(h.fit(), 0);
  EXPECT_NEAR(c->fit->intercept_only_estimates[0], 0.0165972128203153, 1e-9);
  EXPECT_NEAR(h.io_neg2(), 645.158033170717, 1e-8);
  EXPECT_NEAR(c->estimates[0], -61.1161797678417, 1e-6 * 61.1);
  EXPECT_NEAR(c->estimates[1], 34.2643121446663, 1e-6 * 34.3);
  EXPECT_NEAR(h.neg2(), 372.397031373348, 1e-8);
}

}  // namespace
