// Firth's penalty's derivatives: at a point away from the optimum, the
// penalised gradient must be the derivative of the penalised log L, and the
// observed information plus the penalty's curvature its negative Hessian
// (both by central differences of the evaluation itself, for every link and
// either information the penalty can be built on); the curvature's
// semidefinite part must leave a positive semidefinite matrix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "module/fit/likelihood.h"
#include "tests/fit/fit_harness.h"

namespace {

using fit_test::Harness;
using fit_test::Layout;
using fit_test::Link;

struct CurvatureCase {
  const char* name;
  Link link;
  bool observed;  // the penalty on the observed information (Newton-Raphson)
  double weight;  // every weight: small weights make the penalty dominate
};

const CurvatureCase kCases[] = {
    {"logit", Link::kLogit, false, 0.02},          {"logit_unit", Link::kLogit, false, 1},
    {"probit_expected", Link::kProbit, false, 0.02}, {"probit_observed", Link::kProbit, true, 0.02},
    {"cloglog_expected", Link::kCloglog, false, 0.02}, {"cloglog_observed", Link::kCloglog, true, 0.02},
};

// The penalty's arrays the work-array set-up lays out under FIRTH.
struct FirthArrays {
  std::vector<double> matrix, derivs, work, curvature, info;
  std::vector<char> status;
  FirthArrays(LoglikState* s, int32_t p) {
    const size_t t = static_cast<size_t>(p) * (p + 1) / 2;
    matrix.assign(t, 0.0);
    derivs.assign(t, 0.0);
    work.assign(static_cast<size_t>(firth_curvature_work_size(p)), 0.0);
    curvature.assign(2 * t, 0.0);
    info.assign(t + p + 1, 0.0);
    status.assign(static_cast<size_t>(p) + 1, '0');
    s->firth = 1;
    s->firth_factor = 0.5;
    s->firth_matrix = matrix.data();
    s->firth_derivs = derivs.data();
    s->firth_curvature_work = work.data();
    s->fit_status = status.data();
  }
};

class FirthCurvature : public ::testing::TestWithParam<CurvatureCase> {};

TEST_P(FirthCurvature, IsTheNegativeHessianOfThePenalisedLikelihood) {
  const CurvatureCase& k = GetParam();
  std::vector<fit_test::Obs> data = fit_test::birthwt();
  for (auto& o : data) {
    o.weight = k.weight;
    o.x.resize(2);  // age, lwt
  }
  Layout layout;
  layout.slopes = 2;
  layout.link = k.link;
  Harness h(layout, data);
  ProcedureContext* c = h.context();
  c->newton_raphson = k.observed ? 1 : 0;
  copy_context_to_loglik_state(c);
  LoglikState* s = c->loglik;
  const int32_t p = 3;
  FirthArrays arrays(s, p);
  // Evaluations with the observed information, as the profile search makes
  // them; the penalty keeps the information of the fit's technique.
  s->newton = 1;
  const size_t t = static_cast<size_t>(p) * (p + 1) / 2;
  auto evaluate = [&](std::vector<double> b, std::vector<double>* info, bool curvature) {
    s->parameters = b.data();
    s->information = info->data();
    s->gradient = info->data() + t;
    s->corner = info->data() + t + p;
    s->firth_curvature = curvature ? arrays.curvature.data() : nullptr;
    s->firth_curvature_made = 0;
    EXPECT_EQ(evaluate_likelihood(s), 0);
    s->firth_curvature = nullptr;
    return c->fit->neg2_loglik / -2;  // penalised log L
  };
  // A point off the optimum: -1 + 0.02 age - 0.01 lwt, away from 0 in eta.
  const std::vector<double> b = {-1.0, 0.02, -0.01};
  std::vector<double> at(t + p + 1);
  evaluate(b, &at, true);
  ASSERT_EQ(s->firth_curvature_made, 1) << "the curvature was not formed";
  const std::vector<double> exact(arrays.curvature.begin(), arrays.curvature.begin() + static_cast<long>(t));
  const std::vector<double> semidefinite(arrays.curvature.begin() + static_cast<long>(t), arrays.curvature.end());
  // Each parameter stepped by a share of its own scale (age ~ 23, lwt ~ 130).
  const double scale[3] = {1.0, 1.0 / 23, 1.0 / 130};
  for (int32_t j = 0; j < p; ++j) {
    const double e = 1e-5 * scale[j];
    std::vector<double> plus = b, minus = b, gp(t + p + 1), gm(t + p + 1), dummy(t + p + 1);
    plus[static_cast<size_t>(j)] += e;
    minus[static_cast<size_t>(j)] -= e;
    const double fp = evaluate(plus, &gp, false), fm = evaluate(minus, &gm, false);
    // The gradient against the change of the penalised log L.
    const double slope = (fp - fm) / (2 * e);
    EXPECT_NEAR(at[t + static_cast<size_t>(j)], slope, 1e-6 * std::fabs(slope) + 1e-9) << "gradient " << j;
    // Observed information plus curvature against the change of the
    // gradient.
    for (int32_t i = 0; i < p; ++i) {
      const double second = -(gp[t + static_cast<size_t>(i)] - gm[t + static_cast<size_t>(i)]) / (2 * e);
      const size_t ij = static_cast<size_t>(std::max(i, j)) * (std::max(i, j) + 1) / 2 + std::min(i, j);
      const double mine = at[ij] + exact[ij];
      const double size = std::sqrt(std::fabs((at[i * (i + 3) / 2] + exact[i * (i + 3) / 2]) *
                                              (at[j * (j + 3) / 2] + exact[j * (j + 3) / 2])));
      EXPECT_NEAR(mine, second, 1e-5 * size) << "curvature " << i << "," << j;
    }
  }
  // The semidefinite part: no negative eigenvalue (leading minors of the
  // 3 x 3 packed matrix, with a rounding allowance).
  const double* a = semidefinite.data();
  const double d1 = a[0], d2 = a[0] * a[2] - a[1] * a[1];
  const double d3 = a[0] * (a[2] * a[5] - a[4] * a[4]) - a[1] * (a[1] * a[5] - a[4] * a[3]) +
                    a[3] * (a[1] * a[4] - a[2] * a[3]);
  const double size = std::fabs(a[0]) + std::fabs(a[2]) + std::fabs(a[5]);
  EXPECT_GE(d1, -1e-12 * size);
  EXPECT_GE(d2, -1e-10 * size * size);
  EXPECT_GE(d3, -1e-8 * size * size * size);
}

INSTANTIATE_TEST_SUITE_P(Links, FirthCurvature, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CurvatureCase>& info) { return std::string(info.param.name); });

}  // namespace
