// The design object's cross-product cache on a small weighted least-squares
// problem (intercept, a three-level CLASS variable coded as indicators, one
// covariate): coefficients, residual, total and model SSCP and linear
// hypotheses against R (tests/reference/design_matrix_cache.R), the rank and
// singularity seen by the sweep and the factor, caching, store and release,
// and the order guard.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "host/host.h"
#include "host/log/log.h"
#include "module/frame/host_access.h"
#include "module/model/design_matrix.h"
#include "tests/support/host_fixture.h"

namespace {

struct Obs {
  int32_t level;  // 0..2
  double x, y, w;
};
// The last observation has weight 0: it adds nothing but is counted.
const std::vector<Obs> kData = {{0, 0.5, 3.1, 1},  {0, 1.2, 4.0, 2},  {0, -0.3, 2.2, 1}, {1, 2.0, 5.9, 0.5},
                                {1, 0.7, 4.4, 1},  {1, 1.1, 4.8, 1},  {2, -1.0, 1.5, 2}, {2, 0.2, 2.9, 1},
                                {2, 1.6, 4.1, 1},  {1, 9.0, 7.0, 0}};

size_t g_next = 0;
int32_t start(DesignObject*) {
  g_next = 0;
  return 1;
}
int32_t next(DesignObject* d) {
  if (g_next >= kData.size()) return 0;
  const Obs& o = kData[g_next++];
  FunctionRowEntry* s = d->spec->row_states;
  s[0] = {1.0, 0};
  s[1] = {1.0, o.level};
  s[2] = {o.x, 0};
  return 1;
}
int32_t weight(DesignObject*, double* w, void*) {
  *w = kData[g_next - 1].w;
  return 1;
}
int32_t response(DesignObject*, double* y, void*) {
  *y = kData[g_next - 1].y;
  return 1;
}

class DesignMatrixCache : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::log::clear_entries();
    access.pool = g_service_vector->global_pool;
    functions[0].first_column = 0;
    functions[1].first_column = 1;
    functions[2].first_column = 4;
    spec.total_columns = 5;
    spec.function_count = 3;
    spec.functions = functions;
    spec.row_states = states;
    design.access = &access;
    design.spec = &spec;
    design.response_count_copy = 1;
    design.response_values = &y;
    design.start_callback = &start;
    design.next_callback = &next;
    design.weight_callback = &weight;
    design.response_callback = &response;
    install_design_matrix_methods(&design);
  }
  void TearDown() override { get_design_matrix(&design, DM_RELEASE); }

  DesignDataAccess access{};
  DesignFunction functions[3]{};
  FunctionRowEntry states[3]{};
  DesignSpec spec{};
  DesignObject design{};
  double y = 0;
};

TEST_F(DesignMatrixCache, LeastSquaresResultsAgreeWithR) {
  const auto* b = static_cast<const double*>(get_design_matrix(&design, DM_COEFFICIENTS, -1));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(design.x_column_count, 5);
  EXPECT_EQ(design.observation_count, 10);  // every observation handed to the sparse adder
  // The last level depends on the intercept and the other two: coefficient 0.
  const double want[5] = {2.553388689407541268, 0.077558348294434989, 1.110704667863555484, 0.0,
                          1.067773788150807146};
  for (int j = 0; j < 5; ++j) EXPECT_NEAR(b[j], want[j], 1e-12) << j;

  const double residual = *static_cast<double*>(get_design_matrix(&design, DM_RESIDUAL_SSCP, 0));
  const double total = *static_cast<double*>(get_design_matrix(&design, DM_TOTAL_SSCP, 0));
  const double model = *static_cast<double*>(get_design_matrix(&design, DM_MODEL_SSCP, 0));
  EXPECT_NEAR(residual, 0.082798473967683917, 1e-12);
  EXPECT_NEAR(total, 135.975, 1e-11);
  EXPECT_NEAR(model, 135.975 - 0.082798473967683917, 1e-11);
  EXPECT_NEAR(static_cast<double*>(get_design_matrix(&design, DM_CROSSPRODUCTS))[0], 10.5, 1e-14);

  // g1 - g2 alone, then jointly with x.
  double rows[10] = {0, 1, -1, 0, 0, 0, 0, 0, 0, 1};
  HypothesisRows one{nullptr, 1, rows}, two{nullptr, 2, rows};
  auto* h1 = static_cast<HypothesisResult*>(get_design_matrix(&design, DM_HYPOTHESIS, &one, 0, "sd"));
  EXPECT_NEAR(h1->sscp[0], 1.562686138889616, 1e-11);
  EXPECT_EQ(h1->df, 1);
  auto* h2 = static_cast<HypothesisResult*>(get_design_matrix(&design, DM_HYPOTHESIS, &two, -1, "sdev"));
  EXPECT_NEAR(h2->sscp[0], 11.245663064493851, 1e-10);
  EXPECT_EQ(h2->df, 2);
  EXPECT_EQ(h2->count, 2);
  EXPECT_NEAR(h2->estimates[0], -1.0331463195691204, 1e-12);
  EXPECT_NEAR(h2->estimates[1], 1.0677737881508071, 1e-12);
  const double lgl[3] = {0.68304907241172952, 0.070317175344105351, 0.14961101137043681};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(h2->variance[k], lgl[k], 1e-12) << k;
}

TEST_F(DesignMatrixCache, SingularityRankAndCaching) {
  auto* record = static_cast<SingularityRecord*>(get_design_matrix(&design, DM_SINGULARITY));
  ASSERT_NE(record, nullptr);
  const int32_t flags[5] = {1, 1, 1, 0, 1};
  for (int j = 0; j < 5; ++j) EXPECT_EQ(record->pivot_flags[j], flags[j]) << j;
  // Column 3 is column 0 minus columns 1 and 2.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::fabs(record->h[i * 5 + 3]), 1.0, 1e-12) << i;
  EXPECT_EQ(record->h[3 * 5 + 3], 0.0);
  EXPECT_EQ(record->h[4 * 5 + 4], 1.0);
  // Asking for the record first also made the swept matrix; no new pass.
  void* swept = get_design_matrix(&design, DM_SWEPT);
  EXPECT_NE(swept, nullptr);
  EXPECT_EQ(g_next, kData.size());
  g_next = 0;
  EXPECT_EQ(get_design_matrix(&design, DM_SWEPT), swept);
  EXPECT_EQ(get_design_matrix(&design, DM_SINGULARITY), record);
  EXPECT_EQ(g_next, 0u);

  const auto* l = static_cast<const double*>(get_design_matrix(&design, DM_CHOLESKY));
  EXPECT_NEAR(l[0], std::sqrt(10.5), 1e-13);
  EXPECT_EQ(l[3 * 4 / 2 + 3], 0.0);
  const auto* r = static_cast<const double*>(get_design_matrix(&design, DM_INVERSE_FACTOR));
  int rank = 0;
  for (int i = 0; i < 5; ++i) rank += r[i * (i + 1) / 2 + i] != 0.0;
  EXPECT_EQ(rank, 4);
  EXPECT_EQ(r[4 * 5 / 2 + 3], 0.0);  // below the zero pivot
  EXPECT_NEAR(r[0], 1.0 / std::sqrt(10.5), 1e-13);

  // Store replaces a block; release empties the cache; unknown kinds give null.
  auto* mine = static_cast<double*>(spec_alloc(sizeof(double)));
  *mine = 42;
  EXPECT_EQ(get_design_matrix(&design, DM_STORE, static_cast<int32_t>(DM_TOTAL_SSCP), mine), mine);
  EXPECT_EQ(*static_cast<double*>(get_design_matrix(&design, DM_TOTAL_SSCP, -2)), 42);  // negative: response 0
  get_design_matrix(&design, DM_STORE, static_cast<int32_t>(DM_TOTAL_SSCP), nullptr);
  spec_free(mine);
  EXPECT_EQ(get_design_matrix(&design, 11), nullptr);
  EXPECT_EQ(get_design_matrix(&design, -1), nullptr);
  EXPECT_EQ(get_design_matrix(&design, DM_RELEASE), nullptr);
  EXPECT_EQ(design.cache_list, nullptr);
}

TEST_F(DesignMatrixCache, SweepInPlaceAndWeightThreshold) {
  design.cache_flags = 0x01;
  design.weight_threshold = 0.5;  // the weight-0.5 observation counts as 0
  auto* swept = static_cast<double*>(get_design_matrix(&design, DM_SWEPT));
  ASSERT_NE(swept, nullptr);
  EXPECT_EQ(static_cast<DesignMatrixNode*>(design.cache_list)->kind, static_cast<uint32_t>(DM_SWEPT));
  // The cross-products were swept in place, so asking for them reads again.
  const auto* a = static_cast<double*>(get_design_matrix(&design, DM_CROSSPRODUCTS));
  EXPECT_NE(a, swept);
  EXPECT_NEAR(a[0], 10.0, 1e-14);
}

// Intercept, x and x2 = x + 1e-7 e (e a fixed pattern of -2..2), x and x2
// times g_scale: x2 is x to within rounding of its own size at every scale.
double g_scale = 1;
int32_t next_near(DesignObject* d) {
  if (g_next >= kData.size()) return 0;
  const size_t i = g_next++;
  const double x = kData[i].x;
  FunctionRowEntry* s = d->spec->row_states;
  s[0] = {1.0, 0};
  s[1] = {x * g_scale, 0};
  s[2] = {(x + 1e-7 * (static_cast<double>((i * 7) % 5) - 2)) * g_scale, 0};
  return 1;
}

// The sweep, the factor and the hypotheses judge a pivot against its own
// column: a covariate and its near copy, times 1e-12, 1 or 1e6, give the
// same singularity (x2 dependent), the same rank of the inverse factor and
// of a hypothesis on x, and x's coefficient times the inverse scale.
TEST_F(DesignMatrixCache, RankDoesNotDependOnTheUnits) {
  double first_coefficient = 0, first_inverse = 0;
  for (const double scale : {1.0, 1e-12, 1e6}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    get_design_matrix(&design, DM_RELEASE);
    g_scale = scale;
    design.next_callback = &next_near;
    functions[1].first_column = 1;
    functions[2].first_column = 2;
    spec.total_columns = 3;
    auto* record = static_cast<SingularityRecord*>(get_design_matrix(&design, DM_SINGULARITY));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->pivot_flags[0], 1);
    EXPECT_EQ(record->pivot_flags[1], 1);
    EXPECT_EQ(record->pivot_flags[2], 0);
    const auto* r = static_cast<const double*>(get_design_matrix(&design, DM_INVERSE_FACTOR));
    int rank = 0;
    for (int i = 0; i < 3; ++i) rank += r[i * (i + 1) / 2 + i] != 0.0;
    EXPECT_EQ(rank, 2);
    // x's diagonal of the inverse factor: 1 / its factor's diagonal.
    if (scale == 1.0) first_inverse = r[2];
    EXPECT_NEAR(r[2] * scale, first_inverse, 1e-9 * first_inverse);
    double rows[3] = {0, 1, 0};
    HypothesisRows one{nullptr, 1, rows};
    auto* h = static_cast<HypothesisResult*>(get_design_matrix(&design, DM_HYPOTHESIS, &one, 0, "d"));
    EXPECT_EQ(h->df, 1);
    const auto* b = static_cast<const double*>(get_design_matrix(&design, DM_COEFFICIENTS, 0));
    if (scale == 1.0) first_coefficient = b[1];
    EXPECT_NEAR(b[1] * scale, first_coefficient, 1e-9 * std::fabs(first_coefficient));
    EXPECT_EQ(b[2], 0.0);
  }
  design.next_callback = &next;
}

TEST_F(DesignMatrixCache, OrderTooLargeStopsTheStep) {
  spec.total_columns = 22937;  // with the response: order 22938
  int32_t code = -1;
  try {
    get_design_matrix(&design, DM_CROSSPRODUCTS);
  } catch (const host::StepStop& s) {
    code = s.code;
  }
  EXPECT_EQ(code, 1012);
  bool logged = false;
  for (const auto& e : host::log::entries()) logged |= e.catalogue == 172 && e.number == 405;
  EXPECT_TRUE(logged);
  design.cache_list = nullptr;  // the stop left a node without a block in the pool
}

}  // namespace
