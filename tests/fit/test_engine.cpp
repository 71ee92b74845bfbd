// Behaviour of the fitting engine around the fits: separation, MAXITER,
// starting values, the repair strategies, the tables and notes it emits and
// the sound handling of the cases where the plain rules would report a
// converged fit that failed or produce infinities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "host/host.h"
#include "host/log/log.h"
#include "host/output/output.h"
#include "module/fit/driver.h"
#include "module/fit/intercept_only.h"
#include "module/fit/iterations.h"
#include "module/fit/likelihood.h"
#include "module/data/work_arrays.h"
#include "module/fit/parameter_arrays.h"
#include "tests/fit/fit_harness.h"
#include "module/data/fit_fields.h"

namespace {

using fit_test::Harness;
using fit_test::Layout;
using fit_test::Link;
using fit_test::Obs;

bool logged(int32_t number) {
  for (const auto& e : host::log::entries())
    if (e.catalogue == 372 && e.number == number) return true;
  return false;
}

std::string reason(ProcedureContext* c) {
  std::string r(c->fit->reason, sizeof c->fit->reason);
  return r.substr(0, r.find_last_not_of(' ') + 1);
}

const host::output::Block* find_block(const std::string& template_path, int nth = 0) {
  for (const auto& b : host::output::emitted_blocks())
    if (b.template_path == template_path && nth-- == 0) return &b;
  return nullptr;
}

Layout beetle_layout() {
  Layout l;
  l.slopes = 1;
  l.events_trials = true;
  return l;
}

// Binary response split by x: level 0 for x < 0, level 1 for x > 0, and in
// the quasi-complete form both levels at x = 0.
std::vector<Obs> separated(bool quasi) {
  std::vector<Obs> d;
  for (double x : {-3.0, -2.0, -1.0}) d.push_back(Obs{{x}, 0});
  for (double x : {1.0, 2.0, 3.0}) d.push_back(Obs{{x}, 1});
  if (quasi) {
    d.push_back(Obs{{0.0}, 0});
    d.push_back(Obs{{0.0}, 1});
  }
  return d;
}

TEST(Separation, CompleteAndQuasiCompleteAreReportedAndNeverShownAsConverged) {
  struct Case {
    bool quasi;
    int32_t status;
    int32_t log_number;
    const char* note;
  } cases[] = {{false, 1, 394, "Complete separation of data points detected."},
               {true, 1, 395, "Quasi-complete separation of data points detected."}};
  for (const Case& k : cases) {
    Layout l;
    l.slopes = 1;
    Harness h(l, separated(k.quasi));
    host::log::clear_entries();
    EXPECT_EQ(h.fit(), 0);
    ProcedureContext* c = h.context();
    EXPECT_EQ(c->fit->convergence_status, k.status);
    EXPECT_EQ(reason(c), std::string(k.note)) << k.quasi;
    EXPECT_TRUE(logged(k.log_number));
    EXPECT_TRUE(logged(415));
    EXPECT_FALSE(logged(541));
    EXPECT_GE(c->worst_status, 4);
    bool note = false;
    for (const auto& b : host::output::emitted_blocks())
      note = note || (b.kind == host::output::Block::kNote && b.text == k.note);
    EXPECT_TRUE(note);
  }
}

TEST(Iterations, MaxiterZeroGivesOneHistoryRowAndCode2) {
  Harness h(beetle_layout(), fit_test::beetles());
  ProcedureContext* c = h.context();
  c->maxiter = 0;
  c->itprint = 1;
  host::log::clear_entries();
  EXPECT_EQ(h.fit(), 0);
  EXPECT_EQ(c->fit->iteration, 0);
  EXPECT_EQ(c->fit->convergence_status, 2);
  EXPECT_TRUE(logged(41));
  const auto* hist = find_block("Vrel.Pelkanor.IterHistory");
  ASSERT_NE(hist, nullptr);
  EXPECT_EQ(hist->rows.size(), 1u);
  EXPECT_EQ(find_block("Vrel.Pelkanor.Factoid"), nullptr);
  EXPECT_NE(find_block("Vrel.Pelkanor.LastGradient"), nullptr);
  EXPECT_NE(find_block("Vrel.Pelkanor.ConvergenceStatus"), nullptr);
  // The estimates stay at the intercept-only start: the slope is 0.
  EXPECT_EQ(c->estimates[1], 0.0);
  EXPECT_NEAR(h.neg2(), 645.441024927, 1e-6);
}

TEST(Iterations, HistoryHasOneRowPerIterationAndTheFactoidTheLastChange) {
  Harness h(beetle_layout(), fit_test::beetles());
  ProcedureContext* c = h.context();
  c->itprint = 1;
  ASSERT_EQ(h.fit(), 0);
  const auto* hist = find_block("Vrel.Pelkanor.IterHistory");
  ASSERT_NE(hist, nullptr);
  EXPECT_EQ(hist->rows.size(), static_cast<size_t>(c->fit->iteration) + 1);
  // Iteration, Ridge, Neg2LogLike and one column per parameter.
  ASSERT_EQ(hist->columns.size(), 5u);
  EXPECT_EQ(hist->columns[1].name, "Ridge");
  EXPECT_NEAR(*hist->rows.front()[2].as_number(), 645.441024927, 1e-6);
  EXPECT_NEAR(*hist->rows.back()[2].as_number(), h.neg2(), 1e-9);
  ASSERT_NE(find_block("Vrel.Pelkanor.Factoid"), nullptr);
  const auto* status = find_block("Vrel.Pelkanor.ConvergenceStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->rows.size(), 1u);
}

TEST(Iterations, StepHalvingAndRidgingReachTheSameOptimum) {
  std::vector<double> results[2];
  for (int halving = 0; halving < 2; ++halving) {
    Harness h(beetle_layout(), fit_test::beetles());
    ProcedureContext* c = h.context();
    c->ridging = halving ? 0 : 1;
    c->gconv = 1e-18;
    c->itprint = 1;
    ASSERT_EQ(h.fit(), 0);
    results[halving] = h.estimates();
    if (halving) {
      const auto* hist = find_block("Vrel.Pelkanor.IterHistory");
      ASSERT_NE(hist, nullptr);
      EXPECT_EQ(hist->columns[1].name, "Step");
      EXPECT_EQ(hist->rows.front()[1].as_text().substr(0, 7), "INITIAL");
      EXPECT_EQ(hist->rows.back()[1].as_text().substr(0, 4), "IRLS");
    }
  }
  EXPECT_NEAR(results[0][0], results[1][0], 1e-9 * 60.7);
  EXPECT_NEAR(results[0][1], results[1][1], 1e-9 * 34.3);
}

TEST(StartingValues, InitialValuesAtTheOptimumConvergeAtIterationZero) {
  Harness h(beetle_layout(), fit_test::beetles());
  ProcedureContext* c = h.context();
  double initial[] = {-60.7174545616353, 34.2703257341469};
  c->start_source = 3;
  c->initial_values = initial;
  c->initial_count = 2;
  ASSERT_EQ(h.fit(), 0);
  EXPECT_EQ(c->fit->iteration, 0);
  EXPECT_EQ(c->fit->convergence_status, 0);
  EXPECT_EQ(c->estimates[0], initial[0]);
}

TEST(StartingValues, FailuresOfTheGivenValues) {
  struct Case {
    const char* name;
    int32_t source;
    bool ordinal;
    std::vector<double> values;
    int32_t log_number;
    int32_t status_message;  // 0: no convergence-status row
  } cases[] = {
      {"missing_initial", 3, false, {std::nan(""), 1.0}, 551, 237},
      {"intercepts_out_of_order", 3, true, {1.0, 0.5, 0, 0, 0, 0, 0, 0}, 554, 238},
      {"equal_intercepts", 3, true, {0.5, 0.5, 0, 0, 0, 0, 0, 0}, 554, 238},
      {"inest_without_parms", 1, false, {}, 420, 0},
  };
  for (const Case& k : cases) {
    Layout l = k.ordinal ? Layout{2, 6, false, false, Link::kLogit} : beetle_layout();
    Harness h(l, k.ordinal ? fit_test::housing() : fit_test::beetles());
    ProcedureContext* c = h.context();
    c->start_source = k.source;
    std::vector<double> v = k.values;
    c->initial_values = v.data();
    c->initial_count = static_cast<uint8_t>(v.size());
    host::log::clear_entries();
    EXPECT_EQ(h.fit(), 112) << k.name;
    EXPECT_GE(c->worst_status, 112) << k.name;
    EXPECT_TRUE(logged(k.log_number)) << k.name;
    const auto* row = find_block("Vrel.Pelkanor.MConvergenceStatus");
    EXPECT_EQ(row != nullptr, k.status_message != 0) << k.name;
    if (k.status_message) {
      EXPECT_EQ(c->fit->convergence_status, 3) << k.name;
    }
    // No iteration was made.
    EXPECT_EQ(find_block("Vrel.Pelkanor.IterHistory"), nullptr) << k.name;
  }
}

// INEST= values are read from the data set: see tests/programs (Inest).
TEST(StartingValues, ShortInitialLists) {
  {
    // One INITIAL value for two parameters: the slope starts at 0.
    Harness h(beetle_layout(), fit_test::beetles());
    ProcedureContext* c = h.context();
    double values[] = {-1.0};
    c->start_source = 3;
    c->initial_values = values;
    c->initial_count = 1;
    c->maxiter = 0;
    h.fit();
    EXPECT_EQ(c->estimates[0], -1.0);
    EXPECT_EQ(c->estimates[1], 0.0);
  }
}

// Starting values that meet the relative gradient test while a slope's
// gradient is large in its own terms: its score statistic U / sqrt(I) is
// 0.01 (the start is about a hundredth of a standard error away). The start
// is not taken as the optimum: the Newton step is taken and the fit
// converges at glm's optimum, with no warning. A start whose score is 1e-5
// is taken as the optimum at iteration 0. Both with dose in its own units
// and times 1e6, where the gradient itself is 1e6 times as large. The
// starts: glm's optimum moved along V e_dose, so that the intercept's
// gradient stays near 0 (tests/reference/start_score_reference.R).
TEST(Engine, ConvergenceAtTheStartIsJudgedByTheSlopesScoreInItsOwnUnits) {
  struct Start {
    double intercept, dose;
    bool moved;
  };
  const Start starts[] = {{-62.769370973848559, 35.42410014024351, true},
                          {-60.71950647804767, 34.271479508553107, false}};
  const double optimum[] = {-60.717454561635456, 34.270325734147008};
  for (const double scale : {1.0, 1e6}) {
    for (const Start& s : starts) {
      SCOPED_TRACE("scale " + std::to_string(scale) + (s.moved ? " far" : " near"));
      auto data = fit_test::beetles();
      for (auto& o : data) o.x[0] *= scale;
      Harness h(beetle_layout(), data);
      ProcedureContext* c = h.context();
      double initial[] = {s.intercept, s.dose / scale};
      c->start_source = 3;
      c->initial_values = initial;
      c->initial_count = 2;
      c->gconv = 0.1;
      host::log::clear_entries();
      EXPECT_EQ(h.fit(), 0);
      EXPECT_EQ(c->fit->convergence_status, 0);
      EXPECT_NE(reason(c).find("satisfied"), std::string::npos);
      EXPECT_TRUE(logged(541));
      EXPECT_FALSE(logged(546));
      EXPECT_LT(c->worst_status, 4);
      if (s.moved) {
        // The loose GCONV= then stops the fit after a step that brings it
        // many times closer to the optimum.
        EXPECT_GE(c->fit->iteration, 1);
        EXPECT_LT(std::fabs(c->estimates[0] - optimum[0]), 0.1 * std::fabs(s.intercept - optimum[0]));
        EXPECT_LT(std::fabs(c->estimates[1] * scale - optimum[1]), 0.1 * std::fabs(s.dose - optimum[1]));
      } else {
        EXPECT_EQ(c->fit->iteration, 0);
        EXPECT_EQ(c->estimates[0], s.intercept);
      }
    }
  }
}

TEST(SoundBehaviour, ZeroWeightTotalsInTheClosedFormGiveFiniteValuesAndAMessage) {
  {
    // Every level-1 observation has weight 0: the likelihood's supremum is
    // 1, so -2 log L is 0, and the intercept is finite (clamped).
    auto data = separated(false);
    for (auto& o : data)
      if (o.response == 1) o.weight = 0;
    Layout l;
    l.slopes = 1;
    Harness h(l, data);
    host::log::clear_entries();
    copy_context_to_loglik_state(h.context());
    fit_intercept_only_model(h.context());
    EXPECT_EQ(h.io_neg2(), 0.0);
    EXPECT_TRUE(std::isfinite(h.context()->fit->intercept_only_estimates[0]));
    EXPECT_TRUE(logged(1901));
  }
  {
    auto data = separated(false);
    for (auto& o : data) o.weight = 0;
    Layout l;
    l.slopes = 1;
    Harness h(l, data);
    host::log::clear_entries();
    copy_context_to_loglik_state(h.context());
    fit_intercept_only_model(h.context());
    EXPECT_EQ(h.io_neg2(), 0.0);
    EXPECT_EQ(h.context()->fit->intercept_only_estimates[0], 0.0);
    EXPECT_TRUE(logged(1900));
  }
}

TEST(SoundBehaviour, SweepToleranceStorageNeverOverlapsTheWorkVector) {
  Layout l;
  l.slopes = 3;
  Harness h(l, {Obs{{1, 2, 3}, 0}, Obs{{2, 1, 0}, 1}});
  ProcedureContext* c = h.context();
  // The bordered matrix of order p + 1 uses p + 1 work doubles.
  const int32_t order = c->parameter_count + 1;
  EXPECT_GE(c->fit->tolerances - c->fit->work_area, order);
  grow_parameter_arrays(c, 12);
  EXPECT_GE(c->fit->tolerances - c->fit->work_area, 12);
  EXPECT_EQ(c->fit->capacity, 12);
}

TEST(Likelihood, WeightTwoEqualsTheObservationTwiceAndZeroCountsAreSkipped) {
  std::vector<Obs> once = {Obs{{0.5}, 3, 7}, Obs{{1.5}, 0, 4}, Obs{{2.5}, 5, 5}};
  std::vector<Obs> doubled = once;
  doubled[1].weight = 2;
  std::vector<Obs> twice = once;
  twice.push_back(once[1]);
  double neg2[2];
  double info[2][3];
  int i = 0;
  for (auto* d : {&doubled, &twice}) {
    Layout l;
    l.slopes = 1;
    l.events_trials = true;
    l.link = Link::kCloglog;
    Harness h(l, *d);
    ProcedureContext* c = h.context();
    copy_context_to_loglik_state(c);
    c->estimates[0] = -0.3;
    c->estimates[1] = 0.4;
    ASSERT_EQ(evaluate_likelihood(c->loglik), 0);
    neg2[i] = h.neg2();
    for (int j = 0; j < 3; ++j) info[i][j] = c->covariance[j];
    ++i;
  }
  EXPECT_NEAR(neg2[0], neg2[1], 1e-12);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(info[0][j], info[1][j], 1e-12);
}

TEST(Likelihood, CrossedCutPointsStopTheStepOrReturnMinusOneWhenTolerated) {
  Layout l{2, 6, false, false, Link::kLogit};
  for (int tolerate = 0; tolerate < 2; ++tolerate) {
    for (int given = 0; given < 2; ++given) {
      Harness h(l, fit_test::housing());
      ProcedureContext* c = h.context();
      copy_context_to_loglik_state(c);
      c->fit->tolerate_failure = static_cast<uint8_t>(tolerate);
      c->loglik->starting_values_given = static_cast<uint8_t>(given);
      c->estimates[0] = 1.0;
      c->estimates[1] = 0.0;
      host::log::clear_entries();
      if (tolerate) {
        EXPECT_EQ(evaluate_likelihood(c->loglik), -1);
        EXPECT_FALSE(logged(871) || logged(872));
      } else {
        try {
          evaluate_likelihood(c->loglik);
          ADD_FAILURE() << "the step was not stopped";
        } catch (const host::StepStop& stop) {
          EXPECT_EQ(stop.code, 112);
        }
        EXPECT_TRUE(logged(given ? 871 : 872));
        EXPECT_GE(c->worst_status, 112);
      }
    }
  }
}

// A link derivative that cannot be computed (the complementary log-log
// upper tail far out) ends a Newton-Raphson pass: the step stops with the
// message for computed or supplied starting values, or the pass gives -1
// under the tolerate-failure switch. In a fit through the optimiser the
// failure is handed back to it (112, the link-failure switch set, no
// message) until its iterations are past their limit.
TEST(Likelihood, FailedLinkDerivativesEndTheNewtonPass) {
  struct Case {
    bool optimizer, past_limit, tolerate, given;
    int32_t result;   // when the step is not stopped
    int32_t message;  // 0: none, the step goes on
  };
  const Case cases[] = {
      {false, false, true, false, -1, 0},   {false, false, false, false, 0, 870},
      {false, false, false, true, 0, 869},  {true, false, false, false, 112, 0},
      {true, false, false, true, 112, 0},   {true, true, true, false, -1, 0},
      {true, true, false, false, 0, 1230},  {true, true, false, true, 0, 1229},
  };
  Layout l;
  l.slopes = 1;
  l.link = Link::kCloglog;
  for (const Case& k : cases) {
    Harness h(l, separated(false));
    ProcedureContext* c = h.context();
    copy_context_to_loglik_state(c);
    LoglikState* s = c->loglik;
    s->newton = 1;
    c->optimizer_fit = k.optimizer;
    c->fit->optimizer_past_limit = k.past_limit;
    c->fit->tolerate_failure = k.tolerate;
    s->starting_values_given = k.given;
    c->estimates[0] = 0.0;
    c->estimates[1] = 800.0;  // x = 1, 2, 3 are non-events
    host::log::clear_entries();
    const int32_t before = c->worst_status;
    if (k.message == 0) {
      EXPECT_EQ(evaluate_likelihood(s), k.result);
      EXPECT_EQ(s->derivative_failed, k.optimizer ? 1 : 0);
      for (int32_t n : {869, 870, 1229, 1230}) EXPECT_FALSE(logged(n)) << n;
      EXPECT_EQ(c->worst_status, before);
    } else {
      try {
        evaluate_likelihood(s);
        ADD_FAILURE() << "the step was not stopped: " << k.message;
      } catch (const host::StepStop& stop) {
        EXPECT_EQ(stop.code, 112);
      }
      EXPECT_TRUE(logged(k.message)) << k.message;
      EXPECT_GE(c->worst_status, 112);
    }
  }
  // Without derivatives nothing fails: -2 log L is the capped value.
  Harness h(l, separated(false));
  ProcedureContext* c = h.context();
  copy_context_to_loglik_state(c);
  c->loglik->newton = 1;
  c->loglik->gradient = nullptr;
  c->loglik->information = nullptr;
  c->estimates[1] = 800.0;
  EXPECT_EQ(evaluate_likelihood(c->loglik), 0);
}

// Cumulative logit, several linear predictors, with the intercepts crossed
// (eta_0 = 1 + b x above eta_1 = b x): an observation of the middle
// category takes, under the barrier of threshold Q, log p = ln Q + (Y - Q)/Q
// with Y = u(eta_1) - u(eta_0), u(e) = log(1 + e^e), and the score
// F(eta_1)/Q on eta_1, -F(eta_0)/Q on eta_0, no information; without the
// barrier the floor of the log probability and no score. The other
// categories keep their ordinary terms.
TEST(Likelihood, CrossedPredictorsOfTheObservedCategoryFollowTheBarrier) {
  Layout l;
  l.intercepts = 2;
  l.slopes = 1;
  const std::vector<Obs> middle = {Obs{{0.5}, 1}, Obs{{-1.0}, 1, 0, 1, 2}};
  const double q = 0.01, b = 0.3;
  auto u = [](double e) { return std::log1p(std::exp(e)); };
  auto F = [](double e) { return 1 / (1 + std::exp(-e)); };
  double expect_neg2 = 0, expect_grad[3] = {0, 0, 0};
  for (const Obs& o : middle) {
    const double x = o.x[0], e0 = 1 + b * x, e1 = b * x, w = o.weight;
    expect_neg2 += -2 * w * (std::log(q) + (u(e1) - u(e0) - q) / q);
    expect_grad[0] += -w * F(e0) / q;
    expect_grad[1] += w * F(e1) / q;
    expect_grad[2] += w * x * (F(e1) - F(e0)) / q;
  }
  for (int barrier = 0; barrier < 2; ++barrier) {
    Harness h(l, middle);
    ProcedureContext* c = h.context();
    c->unequal_slopes = 1;
    c->allowc1_tolerance = q;
    copy_context_to_loglik_state(c);
    LoglikState* s = c->loglik;
    std::vector<double> scratch(16);
    s->densities = scratch.data();
    s->intercept_barrier = static_cast<uint8_t>(barrier);
    c->estimates[0] = 1.0;
    c->estimates[1] = 0.0;
    c->estimates[2] = b;
    ASSERT_EQ(evaluate_likelihood(s), 0);
    EXPECT_TRUE(c->fit->order_violation);
    const double* grad = c->covariance + 6;
    if (barrier) {
      EXPECT_NEAR(h.neg2(), expect_neg2, 1e-9 * std::fabs(expect_neg2));
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(grad[i], expect_grad[i], 1e-9 * std::fabs(expect_grad[i])) << i;
    } else {
      EXPECT_NEAR(h.neg2(), 2 * 3 * 708.3964185, 1e-6);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(grad[i], 0.0) << i;
    }
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c->covariance[i], 0.0) << i;
  }
}

// The linear-predictor hook of the Newton-Raphson pass moves the predictor
// of an observation in the first or last category: with only such
// observations, a hook adding 0.3 equals the evaluation with both
// intercepts moved by 0.3.
TEST(Likelihood, NewtonPassCallsTheLinearPredictorHookAtTheEndCategories) {
  Layout l;
  l.intercepts = 2;
  l.slopes = 1;
  l.link = Link::kProbit;
  const std::vector<Obs> ends = {Obs{{0.5}, 0}, Obs{{-1.0}, 2}, Obs{{1.5}, 2}, Obs{{0.2}, 0, 0, 1, 3}};
  double neg2[2], grad[2][3];
  for (int hooked = 0; hooked < 2; ++hooked) {
    Harness h(l, ends);
    ProcedureContext* c = h.context();
    copy_context_to_loglik_state(c);
    LoglikState* s = c->loglik;
    s->newton = 1;
    if (hooked) s->linear_predictor_hook = [](LoglikState*, double*, double* eta) { *eta += 0.3; };
    c->estimates[0] = -0.4 + (hooked ? 0.0 : 0.3);
    c->estimates[1] = 0.6 + (hooked ? 0.0 : 0.3);
    c->estimates[2] = 0.7;
    ASSERT_EQ(evaluate_likelihood(s), 0);
    neg2[hooked] = h.neg2();
    for (int i = 0; i < 3; ++i) grad[hooked][i] = c->covariance[6 + i];
  }
  EXPECT_NEAR(neg2[1], neg2[0], 1e-12);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(grad[1][i], grad[0][i], 1e-12) << i;
}

// The optimiser path belongs to the optimisation bridge: a fit that asks
// for it is refused, not fitted by the procedure's own iterations instead.
TEST(SoundBehaviour, RequestsThatCannotBeHonouredAreRefusedNotFittedOtherwise) {
  Harness h(beetle_layout(), fit_test::beetles());
  ProcedureContext* c = h.context();
  c->optimizer_fit = 1;
  EXPECT_EQ(h.fit(), 112);
  EXPECT_GE(c->worst_status, 112);
  EXPECT_EQ(find_block("Vrel.Pelkanor.MConvergenceStatus"), nullptr);
}

TEST(Iterations, NoprintSetsTheStatusAndLogsButEmitsNothing) {
  Harness h(beetle_layout(), fit_test::beetles());
  ProcedureContext* c = h.context();
  c->noprint = 1;
  c->itprint = 1;
  c->maxiter = 1;
  host::log::clear_entries();
  EXPECT_EQ(h.fit(), 0);
  EXPECT_EQ(c->fit->convergence_status, 2);
  EXPECT_EQ(reason(c), "The maximum number of iterations was reached before convergence.");
  EXPECT_TRUE(logged(41));
  EXPECT_TRUE(host::output::emitted_blocks().empty());
}

}  // namespace
