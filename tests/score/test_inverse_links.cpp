// The inverse-link callbacks of the scoring limits: probability and density
// against R (plogis/dlogis, pnorm/dnorm, 1 - exp(-exp(x)) and its density
// exp(x - exp(x))), and the bounds where the complementary log-log callback
// stops exponentiating.
#include <gtest/gtest.h>

#include <cmath>

#include "module/score/score.h"

namespace {

struct LinkCase {
  void (*link)(double, double*, double*);
  double x, F, f;
};

// R: plogis(c(-3, 0.5)), dlogis(...); pnorm(c(-1.2, 2)), dnorm(...);
// -expm1(-exp(c(-2, 1))), exp(c(-2, 1) - exp(c(-2, 1))).
const LinkCase kCases[] = {
    {compute_inverse_logit, -3, 0.0474258731775668, 0.0451766597309121},
    {compute_inverse_logit, 0.5, 0.6224593312018546, 0.2350037122015945},
    {compute_inverse_probit, -1.2, 0.1150696702217083, 0.1941860549832130},
    {compute_inverse_probit, 2, 0.9772498680518208, 0.0539909665131881},
    {compute_inverse_cloglog, -2, 0.1265769815068834, 0.1182049515931431},
    {compute_inverse_cloglog, 1, 0.9340119641546875, 0.1793740787340172},
};

TEST(InverseLinks, ProbabilityAndDensityAgreeWithR) {
  for (const LinkCase& c : kCases) {
    double F = -1, f = -1;
    c.link(c.x, &F, &f);
    EXPECT_NEAR(F, c.F, 1e-14) << c.x;
    EXPECT_NEAR(f, c.f, 1e-14) << c.x;
    double G = -1;
    c.link(c.x, &G, nullptr);  // no density wanted
    EXPECT_EQ(G, F);
  }
}

TEST(InverseLinks, ExtremeArgumentsGiveExactBoundsWithoutOverflow) {
  for (const double x : {709.782712893384, 800.0, 700.0}) {
    double F = -1, f = -1;
    compute_inverse_cloglog(x, &F, &f);
    EXPECT_EQ(F, 1.0) << x;
    EXPECT_EQ(f, 0.0) << x;
  }
  double F = -1, f = -1;
  compute_inverse_cloglog(-800, &F, &f);
  EXPECT_EQ(F, 0.0);
  EXPECT_EQ(f, 0.0);
  compute_inverse_logit(-800, &F, &f);
  EXPECT_EQ(F, 0.0);
  EXPECT_EQ(f, 0.0);
  compute_inverse_logit(800, &F, &f);
  EXPECT_EQ(F, 1.0);
  EXPECT_EQ(f, 0.0);
}

}  // namespace
