// Link distribution functions and safeguarded callbacks of model fitting.
// Expected values: tests/reference/fit_links.R (output fit_links.out).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "module/fit/link_functions.h"
#include "module/numeric/links.h"
#include "tests/support/host_fixture.h"

namespace {

// Tests the exponent bits: all ones means a NaN of any payload, and an infinity as well.
bool is_missing(double v) { return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull; }

TEST(FitLinks, DistributionFunctionsStayFiniteInTheTails) {
  qor_test::install_host();
  // exp(-800) is below the smallest double, so exactly 0 is expected; exp(-700) is still a normal
  // number and is held to a relative 1e-12.
  EXPECT_EQ(inverse_logit(-800), 0.0);
  EXPECT_EQ(inverse_logit(800), 1.0);
  EXPECT_NEAR(inverse_logit(-700), 9.8596765437597708e-305, 1e-12 * 9.86e-305);
  // exp(710) overflows to infinity, which must still end as probability 1.
  EXPECT_EQ(inverse_cloglog(710), 1.0);
  // Near 4e-18, 1 - exp(-t) computed literally would round to 0.
  EXPECT_NEAR(inverse_cloglog(-40), 4.2483542552915889e-18, 1e-12 * 4.25e-18);
}

TEST(FitLinks, ProbitFarTailsAndCrossedCutPoints) {
  qor_test::install_host();
  double out = 0;
  const double lo = -40, hi = 40;
  EXPECT_EQ(probit_link_logprob_safe(kLinkLowerTail, &lo, nullptr, &out), 0);
  // The result is -log of the probability: 800 + log(40 sqrt(2 pi)) is about 804.608, though the
  // probability itself underflows.
  EXPECT_NEAR(out, 804.6084420137538, 1e-6);
  EXPECT_EQ(probit_link_logprob_safe(kLinkUpperTail, &hi, nullptr, &out), 0);
  EXPECT_NEAR(out, 804.6084420137538, 1e-6);
  // The upper cut point lies below the lower, so the interval has no positive probability to take
  // a log of.
  const double crossed[2] = {0.0, -0.5};
  EXPECT_EQ(probit_link_logprob_safe(kLinkInterval, crossed, nullptr, &out), 0);
  EXPECT_EQ(out, 100.0);
  // exp(800) overflows; the callback returns 1 with a huge finite value.
  const double wide[2] = {0.0, 800.0};
  EXPECT_EQ(cloglog_link_logprob_safe(kLinkInterval, wide, nullptr, &out), 1);
  EXPECT_EQ(out, 1.7976931348623156e305);
}

TEST(FitLinks, ProbabilityToLinearPredictor) {
  qor_test::install_host();
  EXPECT_EQ(apply_link_to_probability(0, 0.5), 0.0);
  // log(0.2 / 0.8).
  EXPECT_NEAR(apply_link_to_probability(0, 0.2), -1.3862943611198906, 1e-15);
  EXPECT_NEAR(apply_link_to_probability(1, 0.975), 1.9599639845400536, 1e-12);
  // log(-log(1 - 0.5)).
  EXPECT_NEAR(apply_link_to_probability(2, 0.5), -0.36651292058166435, 1e-15);
  for (int type : {0, 1, 2}) {
    EXPECT_TRUE(is_missing(apply_link_to_probability(type, 0.0)));
    EXPECT_TRUE(is_missing(apply_link_to_probability(type, 1.0)));
  }
  EXPECT_TRUE(is_missing(apply_link_to_probability(3, 0.5)));
}

}  // namespace
