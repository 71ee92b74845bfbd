// Unit tests of the hypothesis services on hand-made records: effect
// containment by the list rules, the span test, the estimability check of
// coefficient rows against H and the Wald test of a subset of slopes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "module/report/report_fields.h"
#include "module/hypotheses/hypotheses.h"
#include "module/hypotheses/type3_request.h"
#include "module/model/design_records.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_context.h"

namespace {

class Hypotheses : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

// A function of continuous variables `cont` and CLASS variables `classes`
// (indexes), over columns [first, first + count).
struct Function {
  std::vector<int32_t> cont, classes;
  DesignFunction f{};
  Function(std::vector<int32_t> c, std::vector<int32_t> k, int32_t first = 0, int32_t count = 1)
      : cont(std::move(c)), classes(std::move(k)) {
    f.continuous = cont.data();
    f.continuous_count = static_cast<int32_t>(cont.size());
    f.all_classes = classes.data();
    f.class_count = static_cast<int32_t>(classes.size());
    f.first_column = first;
    f.column_count = count;
  }
};

TEST_F(Hypotheses, ContainmentOfEffectsWithoutConstructedEffects) {
  Function intercept({}, {}), a({}, {0}), b({}, {1}), ab({}, {0, 1}), ba({}, {1, 0}), x({0}, {}), xx({0, 0}, {}),
      xa({0}, {0});
  struct Case {
    const char* what;
    const DesignFunction* first;
    const DesignFunction* second;
    int32_t code;
  } cases[] = {
      {"A with itself", &a.f, &a.f, kRelationSame},
      {"A*B against A", &ab.f, &a.f, kRelationContains},
      {"A against A*B", &a.f, &ab.f, kRelationContained},
      {"A*B against B*A", &ab.f, &ba.f, kRelationSame},
      {"A against B", &a.f, &b.f, kRelationUnrelated},
      {"x against x*x", &x.f, &xx.f, kRelationUnrelated},
      {"x against x*A", &x.f, &xa.f, kRelationContained},
      {"A against x*A", &a.f, &xa.f, kRelationUnrelated},
      {"intercept against A", &intercept.f, &a.f, kRelationContained},
      {"intercept against x", &intercept.f, &x.f, kRelationUnrelated},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_effect_containment(c.first, c.second), c.code) << c.what;
}

TEST_F(Hypotheses, SpanTestDecidesFromTheCrossProducts) {
  // Columns 0, 1: a block of two indicators; column 2: their sum; column 3:
  // a column outside their span.
  const double x[4][4] = {{1, 0, 1, 1}, {0, 1, 1, 2}, {1, 0, 1, 0}, {0, 1, 1, 5}};
  std::vector<double> packed;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0;
      for (int r = 0; r < 4; ++r) s += x[r][i] * x[r][j];
      packed.push_back(s);
    }
  ContainmentCache cache{};
  cache.matrix = packed.data();
  cache.order = 4;
  Function block({}, {}, 0, 2), sum({}, {}, 2, 1), other({}, {}, 3, 1), same({}, {}, 0, 2);
  EXPECT_EQ(test_span_containment(&block.f, &sum.f, &cache), kRelationContains);
  EXPECT_EQ(test_span_containment(&sum.f, &block.f, &cache), kRelationUnrelated);
  EXPECT_EQ(test_span_containment(&block.f, &other.f, &cache), kRelationUnrelated);
  EXPECT_EQ(test_span_containment(&block.f, &same.f, &cache), kRelationSame);
  EXPECT_EQ(test_span_containment(&block.f, &sum.f, nullptr), kRelationUnrelated);
}

// H = G^- G of an intercept and a two-level CLASS effect in indicator
// coding, whose second indicator is the intercept minus the first: a row
// L is estimable exactly when L2 = L0 - L1, within the tolerance times the
// terms of that comparison (|L2| + |L0| + |L1|).
TEST_F(Hypotheses, EstimabilityReproducesEachCoefficientFromH) {
  DesignSpec spec{};
  spec.total_columns = 3;
  std::vector<double> h = {1, 0, 1, 0, 1, -1, 0, 0, 0};
  HypothesisWorkspace ws{};
  ws.spec = &spec;
  ws.h = h.data();
  ws.columns = 3;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> values = {
      1, 0, 1,       // intercept of the first level: estimable
      0, 1, -1,      // difference of the levels: estimable
      0, 1, 0,       // the first level's effect alone: not estimable
      0, 0, 0,       // zeros: estimable
      0, 1, nan,     // a missing coefficient: not estimable
      0, 1, -0.4,    // off by 0.6, within the tolerance times its terms (0.4 + 1): estimable
      0, 1, -0.2,    // off by 0.8, more than that times its terms (0.2 + 1): not estimable
  };
  CoefficientRows rows{&spec, 7, values.data()};
  std::vector<int32_t> flags(7, -1);
  EXPECT_EQ(count_nonestimable_rows(&rows, &ws, 0.5, flags.data()), 3);
  EXPECT_EQ(flags, (std::vector<int32_t>{0, 0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(count_nonestimable_rows(&rows, nullptr, 0.5, flags.data()), 7);
  EXPECT_EQ(flags, std::vector<int32_t>(7, 1));
}

// Columns x1, x2, x3 with x3 = x1 + x2 / u (x2 in units u times those of
// x1): H reproduces x3's coefficient as L1 + L2 / u. Each difference is
// measured against the terms of its own comparison (all in the units of
// x3's coefficient), so a row gets the same decision in every unit: x2
// alone and x3 - x1 leave the dependence, x1 + x3 and x2 + x3 / u (u times
// x2's coefficient in units of 1) follow it. With u = 1e11, x2 alone
// differs from its reproduction by 1e-11 of its largest coefficient and
// passed a test against that coefficient.
TEST_F(Hypotheses, EstimabilityMeasuresEachCoefficientInItsColumnsScale) {
  DesignSpec spec{};
  spec.total_columns = 3;
  for (double u : {1e-9, 1.0, 1e11}) {
    std::vector<double> h = {1, 0, 1, 0, 1, 1 / u, 0, 0, 0};
    std::vector<double> scale = {1, u, 1.5};
    HypothesisWorkspace ws{};
    ws.spec = &spec;
    ws.h = h.data();
    ws.columns = 3;
    ws.scale = scale.data();
    std::vector<double> values = {
        0, 1, 0,      // x2 alone
        -1, 0, 1,     // x3 - x1
        1, 0, 1,      // x1 + x3
        0, 1, 1 / u,  // x2 + x3 / u
    };
    CoefficientRows rows{&spec, 4, values.data()};
    std::vector<int32_t> flags(4, -1);
    EXPECT_EQ(count_nonestimable_rows(&rows, &ws, 1e-8, flags.data()), 2) << u;
    EXPECT_EQ(flags, (std::vector<int32_t>{1, 1, 0, 0})) << u;
  }
}

}  // namespace

namespace {

// b' V^-1 b over the masked slopes: with V = [[4, 1, 0], [1, 2, 0], [0, 0, 9]]
// and b = (1, 2, 3), the pair (0, 1) gives (b0, b1) [[4, 1], [1, 2]]^-1 (b0, b1)'
// = (2 - 4 + 16) / 7 = 2; with one intercept in front, nothing of it is tested.
TEST_F(Hypotheses, SubsetWaldChiSquareSweepsTheMaskedSlopes) {
  TestContextPtr context = make_test_context();
  ProcedureContext* c = context.get();
  char status[8] = "1111";
  char sweep[8] = {};
  c->parameter_status = status;
  c->report->sweep_status = sweep;
  const double estimates[4] = {5, 1, 2, 3};
  const double covariance[10] = {1, 0, 4, 0, 1, 2, 0, 0, 0, 9};
  const double tolerances[4] = {1e-12, 1e-12, 1e-12, 1e-12};
  double work[5] = {}, workspace[15] = {};
  SubsetWaldRequest r{1, 4, status, estimates, covariance, tolerances, work, workspace};
  const uint8_t pair[3] = {1, 1, 0};
  double result[3];
  EXPECT_EQ(compute_subset_wald_chisq(c, &r, pair, result), 2);
  EXPECT_NEAR(result[0], 2.0, 1e-12);
  EXPECT_NEAR(result[1], std::exp(-1.0), 1e-12);  // chi-square 2 with 2 df
  const uint8_t last[3] = {0, 0, 1};
  compute_subset_wald_chisq(c, &r, last, result);
  EXPECT_NEAR(result[0], 1.0, 1e-12);
  status[3] = '0';  // a parameter that was not estimated is not swept
  EXPECT_EQ(compute_subset_wald_chisq(c, &r, last, result), 0);
  r.first = 4;
  EXPECT_EQ(compute_subset_wald_chisq(c, &r, pair, result), 0);
}

}  // namespace
