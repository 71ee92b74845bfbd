// The optimisation bridge library on problems with known minima: every
// technique reaches the same optimum, bounds and linear equality and
// inequality constraints hold at the solution, the limits stop with their
// codes, and the NLOPTIONS parse refuses the techniques that cannot
// maximize a likelihood. The library is loaded as the module loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/nlo_bridge.h"

namespace {

// f(x) = sum w_i (x_i - t_i)^2 / 2 + rosen * Rosenbrock(x0, x1).
struct Problem {
  std::vector<double> target, weight;
  double rosen = 0;
  int32_t evaluations = 0;
  double wall = INFINITY;  // evaluations fail where x0 > wall
};

Problem* problem_of(OptimizerBridge* b) { return static_cast<Problem*>(b->options->user); }

int32_t evaluate(OptimizerBridge* b, bool grad, bool hess) {
  Problem* p = problem_of(b);
  NloRun* r = b->run;
  const int n = r->n;
  ++p->evaluations;
  r->evaluations += 1;
  if (r->x[0] > p->wall) return 1;
  double f = 0;
  std::vector<double> g(n, 0.0), h(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) {
    const double d = r->x[i] - p->target[i];
    f += 0.5 * p->weight[i] * d * d;
    g[i] = p->weight[i] * d;
    h[static_cast<size_t>(i) * n + i] = p->weight[i];
  }
  if (p->rosen > 0) {
    const double x = r->x[0], y = r->x[1];
    f += p->rosen * (100 * (y - x * x) * (y - x * x) + (1 - x) * (1 - x));
    g[0] += p->rosen * (-400 * x * (y - x * x) - 2 * (1 - x));
    g[1] += p->rosen * 200 * (y - x * x);
    h[0] += p->rosen * (1200 * x * x - 400 * y + 2);
    h[1] += p->rosen * -400 * x;
    h[static_cast<size_t>(n)] += p->rosen * -400 * x;
    h[static_cast<size_t>(n) + 1] += p->rosen * 200;
  }
  r->f = f;
  if (grad)
    for (int i = 0; i < n; ++i) r->gradient[i] = g[i];
  if (hess)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) r->hessian[i * (i + 1) / 2 + j] = h[static_cast<size_t>(i) * n + j];
  return 0;
}
int32_t eval_f(OptimizerBridge* b) { return evaluate(b, false, false); }
int32_t eval_fg(OptimizerBridge* b) { return evaluate(b, true, false); }
int32_t eval_fgh(OptimizerBridge* b) { return evaluate(b, true, true); }

// Constraints of the test: x0 + x1 + x2 = 0 (equality), x2 >= 0 and
// x0 - x2 >= -10 (inactive at the solution).
int32_t constraint(OptimizerBridge*, int32_t index, double* a, double* c) {
  std::memset(a, 0, sizeof(double) * 3);
  if (index == 0) a[0] = a[1] = a[2] = 1, *c = 0;
  else if (index == 1) a[2] = 1, *c = 0;
  else if (index == 2) a[0] = 1, a[2] = -1, *c = -10;
  else return 1;
  return 0;
}

class Bridge : public ::testing::Test {
 protected:
  void SetUp() override {
    handle_ = dlopen(QOR_NLO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    auto entry = reinterpret_cast<NloEntryFn>(dlsym(handle_, "qor_bridge_entry"));
    ASSERT_NE(entry, nullptr);
    std::memset(&bridge_, 0, sizeof bridge_);
    std::memset(&options_, 0, sizeof options_);
    bridge_.options = &options_;
    void* out = nullptr;
    ASSERT_EQ(entry(&bridge_, &out), 0);
    ASSERT_NE(bridge_.operations, nullptr);
    EXPECT_EQ(options_.init_mark, kNloInitMark);
    EXPECT_TRUE(std::isnan(options_.max_iterations));  // unset doubles are missing
  }
  void TearDown() override {
    if (bridge_.operations) bridge_.operations->close(&bridge_);
  }
  // One minimization from x; returns the run code.
  int32_t minimize(Problem& p, std::vector<double>& x, int32_t technique, int32_t derivatives = 2) {
    const NloOperations* ops = bridge_.operations;
    ops->init(&bridge_);
    options_.user = &p;
    options_.n = static_cast<int32_t>(x.size());
    options_.x = x.data();
    options_.technique = technique;
    options_.max_iterations = max_iterations;
    options_.max_function_calls = max_calls;
    for (int c = 0; c < kNloCriteria; ++c) options_.criteria[c] = criteria[c];
    options_.gradient_method = derivatives >= 1 ? 0 : 4;
    options_.hessian_method = derivatives >= 2 ? 0 : 6;
    bridge_.run->objective = eval_f;
    bridge_.run->objective_gradient = derivatives >= 1 ? eval_fg : nullptr;
    bridge_.run->objective_gradient_hessian = derivatives >= 2 ? eval_fgh : nullptr;
    if (!lower.empty()) {
      options_.bounds = 1;
      options_.lower = lower.data();
      options_.upper = upper.data();
    }
    if (constraints > 0) {
      options_.constraints = 1;
      options_.equality_count = equalities;
      options_.constraint_count = constraints;
      bridge_.run->constraint = constraint;
    }
    if (ops->setup(&bridge_) != 0) return 999;
    return ops->run(&bridge_);
  }
  void* handle_ = nullptr;
  OptimizerBridge bridge_{};
  NloOptions options_{};
  double max_iterations = 5000, max_calls = 1e7;
  double criteria[kNloCriteria] = {NAN, 0, 0, 0, 1e-15, 1e-14, 0, 0, 0};
  std::vector<double> lower, upper;
  int32_t constraints = 0, equalities = 0;
};

const int32_t kTechniques[] = {kNloNewrap, kNloNrridg, kNloOldrap, kNloTrureg, kNloDbldog,
                               kNloQuanew, kNloCongra, kNloNmsimp, kNloNmsim2};

TEST_F(Bridge, EveryTechniqueReachesTheRosenbrockMinimum) {
  for (int32_t t : kTechniques) {
    Problem p{{0, 0}, {0, 0}, 1.0};
    std::vector<double> x = {-1.2, 1.0};
    if (t == kNloNmsimp || t == kNloNmsim2) criteria[4] = 1e-20;
    const int32_t code = minimize(p, x, t);
    EXPECT_GT(code, 0) << "technique " << t;
    const double tol = (t == kNloNmsimp || t == kNloNmsim2) ? 1e-4 : 1e-5;
    EXPECT_NEAR(x[0], 1.0, tol) << "technique " << t;
    EXPECT_NEAR(x[1], 1.0, tol) << "technique " << t;
    EXPECT_GT(bridge_.run->iterations, 0);
  }
}

TEST_F(Bridge, BoundsAndLinearConstraintsHoldForEveryTechnique) {
  // Minimum of |x - (1, 2, -1)|^2 with x1 fixed at 0.5 by its bounds,
  // x0 + x1 + x2 = 0 and x2 >= 0: (-0.5, 0.5, 0); x0 - x2 >= -10 is inactive.
  for (int32_t t : kTechniques) {
    Problem p{{1, 2, -1}, {2, 2, 2}, 0};
    lower = {-1.7976931348623157e308, 0.5, -1.7976931348623157e308};
    upper = {1.7976931348623157e308, 0.5, 1.7976931348623157e308};
    constraints = 3;
    equalities = 1;
    if (t == kNloNmsimp || t == kNloNmsim2) criteria[4] = 1e-20;
    std::vector<double> x = {0.3, 0.1, 2.0};
    const int32_t code = minimize(p, x, t);
    EXPECT_GT(code, 0) << "technique " << t;
    const double tol = (t == kNloNmsimp || t == kNloNmsim2) ? 1e-5 : 1e-8;
    EXPECT_NEAR(x[0], -0.5, tol) << "technique " << t;
    EXPECT_EQ(x[1], 0.5) << "technique " << t;
    EXPECT_NEAR(x[2], 0.0, tol) << "technique " << t;
    EXPECT_GE(x[2], -1e-12) << "technique " << t;
    EXPECT_NEAR(x[0] + x[1] + x[2], 0.0, 1e-12) << "technique " << t;
  }
}

TEST_F(Bridge, AnActiveInequalityIsReleasedWhenTheMinimumLiesInside) {
  // Starting on x2 = 0 with the minimum at x2 > 0: the bound must let go.
  Problem p{{1, 2, 3}, {1, 1, 1}, 0};
  lower = {-1.7976931348623157e308, -1.7976931348623157e308, 0.0};
  upper = {1.7976931348623157e308, 1.7976931348623157e308, 1.7976931348623157e308};
  std::vector<double> x = {0, 0, -1};  // starts outside: held on the bound first
  EXPECT_GT(minimize(p, x, kNloNewrap), 0);
  EXPECT_NEAR(x[2], 3.0, 1e-10);
}

TEST_F(Bridge, DerivativesByFiniteDifferencesReachTheSameMinimum) {
  for (int derivatives : {0, 1}) {
    Problem p{{0, 0}, {0, 0}, 1.0};
    std::vector<double> x = {-1.2, 1.0};
    EXPECT_GT(minimize(p, x, kNloNrridg, derivatives), 0);
    EXPECT_NEAR(x[0], 1.0, 1e-5);
    EXPECT_NEAR(x[1], 1.0, 1e-5);
  }
}

TEST_F(Bridge, LimitsStopWithCodeMinus8AndCriteriaNameTheirCode) {
  Problem p{{0, 0}, {0, 0}, 1.0};
  std::vector<double> x = {-1.2, 1.0};
  max_iterations = 3;
  EXPECT_EQ(minimize(p, x, kNloCongra), -8);
  EXPECT_EQ(bridge_.run->iterations, 3);
  max_iterations = 5000;
  max_calls = 10;
  x = {-1.2, 1.0};
  EXPECT_EQ(minimize(p, x, kNloQuanew), -8);
  max_calls = 1e7;
  // A quadratic: one Newton step; the absolute gradient criterion (code 3)
  // stops before the relative one once only it is set.
  Problem q{{1, 2}, {1, 4}, 0};
  x = {0, 0};
  for (double& c : criteria) c = 0;
  criteria[0] = NAN;
  criteria[2] = 1e-9;
  EXPECT_EQ(minimize(q, x, kNloNewrap), 3);
  EXPECT_EQ(bridge_.run->iterations, 1);
  EXPECT_NEAR(x[1], 2.0, 1e-12);
}

// The line search of the gradient techniques meets evaluations that fail
// (beyond a wall at x0 = 2, short of the target 3): the failed steps count as
// too long, and each technique ends inside the domain, closer to the target.
TEST_F(Bridge, FailedEvaluationsInTheLineSearchShortenTheStep) {
  for (int32_t technique : {kNloQuanew, kNloCongra}) {
    Problem p{{3, 0}, {1, 1}, 0};
    p.wall = 2;
    std::vector<double> x = {0, 1};
    max_iterations = 50;
    minimize(p, x, technique);
    EXPECT_LE(x[0], 2.0) << technique;
    EXPECT_GT(x[0], 1.0) << technique;
    EXPECT_LT(std::fabs(x[1]), 0.5) << technique;
  }
}

// The simplex honours MAXITER=0 (the start is the result) and small
// limits, and reports iterations so that the limit that stopped it is the
// one named: MAXFUNC= below the iterations' budget leaves the iterations
// short of MAXITER=.
TEST_F(Bridge, SimplexStopsAtEitherLimitAndTellsWhich) {
  Problem p{{0, 0}, {0, 0}, 1.0};
  for (double limit : {0.0, 1.0}) {
    max_iterations = limit;
    std::vector<double> x = {-1.2, 1.0};
    EXPECT_EQ(minimize(p, x, kNloNmsimp), -8) << limit;
    EXPECT_EQ(bridge_.run->iterations, limit);
    if (limit == 0) {
      EXPECT_EQ(x[0], -1.2);
      EXPECT_EQ(x[1], 1.0);
    }
  }
  max_iterations = 3;
  max_calls = 5;
  std::vector<double> x = {-1.2, 1.0};
  EXPECT_EQ(minimize(p, x, kNloNmsimp), -8);
  EXPECT_LT(bridge_.run->iterations, 3);
  max_calls = 1e7;
  x = {-1.2, 1.0};
  EXPECT_EQ(minimize(p, x, kNloNmsimp), -8);
  EXPECT_EQ(bridge_.run->iterations, 3);
}

TEST_F(Bridge, SetUpRefusesAnUnusableTechniqueOrProblem) {
  Problem p{{0}, {1}, 0};
  std::vector<double> x = {1};
  EXPECT_EQ(minimize(p, x, kNloLevmar), 999);
  EXPECT_EQ(minimize(p, x, kNloNone), 999);
  lower = {1};
  upper = {0};
  EXPECT_LT(minimize(p, x, kNloNewrap), 0);  // empty feasible set
}

TEST_F(Bridge, NloptionsParseFillsTheCopyAndMarksRefusedTechniques) {
  struct Case {
    double technique;
    int32_t refused;
  } cases[] = {{kNloQuanew, 0}, {kNloNmsimp, 0}, {kNloLevmar, kNloRefused}, {kNloHyquan, kNloRefused},
               {kNloQuadas, kNloRefused}, {kNloLicomp, kNloRefused}, {kNloNone, kNloRefused}};
  for (const Case& c : cases) {
    std::vector<OptionValueSlot> slots(81);
    slots[41].kind = kSlotKeyword;
    slots[41].given = 1;
    slots[41].value.number = c.technique;
    slots[31].kind = kSlotNumber;
    slots[31].given = 1;
    slots[31].value.number = 77;
    slots[20].kind = kSlotNumber;
    slots[20].given = 1;
    slots[20].value.number = 1e-9;
    StatementNode node{};
    node.slots = slots.data();
    node.highest_slot = 80;
    NloOptions copy{};
    bridge_.operations->parse_nloptions(&bridge_, &copy, &node, &options_);
    EXPECT_EQ(copy.refused, c.refused) << c.technique;
    EXPECT_EQ(copy.technique, static_cast<int32_t>(c.technique));
    EXPECT_EQ(copy.max_iterations, 77);
    EXPECT_EQ(copy.criteria[5], 1e-9);
    EXPECT_TRUE(std::isnan(copy.criteria[1]));  // not given: still missing
    EXPECT_EQ(copy.init_mark, kNloInitMark);
  }
}

}  // namespace
