// Fits of the example data sets against R (tests/reference/glm_reference.R,
// whose output glm_reference.out holds every expected value below): binary
// events/trials fits under the three links, a single-trial logit with an
// effect-coded CLASS variable, and a cumulative logit with frequencies.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/fit/fit_harness.h"
#include "module/data/fit_fields.h"

namespace {

using fit_test::Harness;
using fit_test::Layout;
using fit_test::Link;

// The default GCONV=1e-8 stops within about 1e-4 of the optimum in relative
// terms; the comparisons ask for 1e-6, so they fit with GCONV=1e-18.
constexpr double kTightGconv = 1e-18;

void expect_rel(double actual, double expected, double tol, const char* what) {
  EXPECT_NEAR(actual, expected, tol * std::fabs(expected)) << what;
}

struct BeetleCase {
  const char* name;
  Link link;
  double b0, se0, b1, se1, neg2;
};

// glm(cbind(killed, n - killed) ~ dose, family = binomial(link)), the
// "## tight" section of the reference output (deviance change 1e-14).
const BeetleCase kBeetles[] = {
    {"logit", Link::kLogit, -60.7174545616353, 5.18071146331916, 34.2703257341469, 2.91214007062348, 372.470806544},
    {"probit", Link::kProbit, -34.9352588978296, 2.64791779946623, 19.7279342105748, 1.48723504135336,
     371.358333559},
    {"cloglog", Link::kCloglog, -39.5723106061374, 3.2402726196725, 22.0411698207576, 1.79935519098109,
     364.685014179},
};
constexpr double kBeetleNull = 645.441024927;

class Beetles : public ::testing::TestWithParam<std::tuple<BeetleCase, bool>> {};

TEST_P(Beetles, EstimatesErrorsAndMinus2LogLMatchGlm) {
  const auto& [k, newton] = GetParam();
  Layout l;
  l.slopes = 1;
  l.events_trials = true;
  l.link = k.link;
  Harness h(l, fit_test::beetles());
  h.context()->newton_raphson = newton;
    h.context()->gconv = kTightGconv;
  ASSERT_EQ(h.fit(), 0);
  EXPECT_EQ(h.context()->fit->convergence_status, 0);
  const auto b = h.estimates();
  const auto se = h.std_errors();
  expect_rel(b[0], k.b0, 1e-6, "intercept");
  expect_rel(b[1], k.b1, 1e-6, "dose");
  // glm's standard errors come from the expected information; Newton-Raphson
  // uses the observed one, which equals it only for the logit link.
  if (!newton || k.link == Link::kLogit) {
    expect_rel(se[0], k.se0, 1e-6, "se intercept");
    expect_rel(se[1], k.se1, 1e-6, "se dose");
  }
  expect_rel(h.neg2(), k.neg2, 1e-9, "-2 log L");
  expect_rel(h.io_neg2(), kBeetleNull, 1e-9, "intercept-only -2 log L");
}

INSTANTIATE_TEST_SUITE_P(Links, Beetles,
                         ::testing::Combine(::testing::ValuesIn(kBeetles), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_newton" : "_scoring");
                         });

// glm(low ~ age + lwt + race + smoke, binomial) with contr.sum for race. The
// procedure models the first ordered level (low = 0), so every estimate
// changes sign.
TEST(Birthwt, EffectCodedLogitMatchesGlmWithSignsFlipped) {
  // The "## tight" birthwt lines of the reference output.
  const double est[] = {1.05742958074213,   -0.0224782798746429, -0.0125256640164384,
                        -0.724978008785168, 0.506693364286349,   1.05443864781853};
  const double se[] = {1.06191593077159,  0.0341704945836013, 0.00638583430680175,
                       0.259040514755644, 0.319128614743381,  0.379999873510193};
  for (bool newton : {false, true}) {
    Layout l;
    l.slopes = 5;
    Harness h(l, fit_test::birthwt());
    h.context()->newton_raphson = newton;
    h.context()->gconv = kTightGconv;
    ASSERT_EQ(h.fit(), 0);
    const auto b = h.estimates();
    const auto s = h.std_errors();
    for (int i = 0; i < 6; ++i) {
      expect_rel(b[static_cast<size_t>(i)], -est[i], 1e-6, "estimate");
      expect_rel(s[static_cast<size_t>(i)], se[i], 1e-6, "standard error");
    }
    expect_rel(h.neg2(), 214.577234534, 1e-9, "-2 log L");
    expect_rel(h.io_neg2(), 234.671996193, 1e-9, "intercept-only -2 log L");
  }
}

// MASS::polr(Sat ~ Infl + Type + Cont, weights = Freq): logit P(Y <= k) =
// zeta_k - eta, so the intercepts are the zetas and the slopes change sign.
// Values from the "## tight" section: polr's estimates (its quasi-Newton
// optimiser stops near 1e-6 relative, hence the tolerance of 2e-6 on them),
// its observed-information standard errors (Newton-Raphson) and the
// expected-information ones computed at its estimates (Fisher scoring).
TEST(Housing, CumulativeLogitWithFrequenciesMatchesPolr) {
  const double est[] = {-0.49613513844868,  0.690708260091438, -0.566393737969712, -1.28881911099488,
                        0.572350001879875,  0.366186370358083, 1.09101465872808,   -0.360284004329207};
  const double observed_se[] = {0.124847245036737, 0.12547193947179,  0.104652784393044, 0.127156147693855,
                                0.119238011910199, 0.155173336410197, 0.15148602253139,  0.0955357977486544};
  const double expected_se[] = {0.124540776611875, 0.1252121411222,   0.104963006482506, 0.126704850228822,
                                0.118747368515901, 0.156765857179549, 0.151513706083828, 0.0953574596677629};
  for (bool newton : {false, true}) {
    Layout l;
    l.intercepts = 2;
    l.slopes = 6;
    Harness h(l, fit_test::housing());
    h.context()->newton_raphson = newton;
    h.context()->gconv = kTightGconv;
    ASSERT_EQ(h.fit(), 0);
    const auto b = h.estimates();
    const auto s = h.std_errors();
    for (int i = 0; i < 8; ++i) {
      expect_rel(b[static_cast<size_t>(i)], est[i], 2e-6, "estimate");
      expect_rel(s[static_cast<size_t>(i)], newton ? observed_se[i] : expected_se[i], 1e-6, "standard error");
    }
    expect_rel(h.neg2(), 3479.14929905895, 1e-10, "-2 log L");
  }
}

}  // namespace
