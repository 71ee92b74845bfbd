// The continuation-ratio logit without intercepts: the model without
// covariates (every parameter 0: level probabilities 1/2, 1/4, 1/4) gives
// -2 log L, the likelihood-ratio test and the criteria. Expected values:
// tests/reference/crlogit_noint_reference.R (VGAM::vglm sratio, numDeriv
// score).
#include "tests/programs/program_support.h"

using namespace qor_programs;

TEST(CrlogitNoint, ModelWithoutCovariatesHasEveryParameterZero) {
  const Report r = run_program("tests/programs/crlogit_noint.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const qor_json::Value& fit = r.table("FitStatistics");
  const int row = find_row(fit, "Criterion", "-2 Log L");
  ASSERT_GE(row, 0);
  expect_close(number(fit, static_cast<size_t>(row), "WithoutCovariates"), 27.7258872224, "-2 log L without");
  expect_close(number(fit, static_cast<size_t>(row), "WithCovariates"), 20.7912388702, "-2 log L with");
  const int aic = find_row(fit, "Criterion", "AIC");
  ASSERT_GE(aic, 0);
  expect_close(number(fit, static_cast<size_t>(aic), "WithoutCovariates"), 27.7258872224, "AIC without");
  const qor_json::Value& tests = r.table("GlobalTests");
  expect_close(number(tests, 0, "ChiSq"), 6.93464835219, "likelihood ratio");
  expect_close(number(tests, 1, "ChiSq"), 6.00162369474, "score", 1e-5);
}
