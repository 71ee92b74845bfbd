// ESTIMATE after a model with a spline effect whose last column is aliased
// with the intercept: rows along the dependency are not estimable (missing,
// with a note), and one value given for the spline is its variable's value,
// as CONTRAST reads it. Expected values: tests/reference/estimate_spline_reference.R
// (glm on the splines::bs basis), quoted as "## <tag>".
#include <cmath>
#include <string>

#include "tests/programs/program_support.h"

using namespace qor_programs;

TEST(EstimateSpline, EstimabilityAndSplineValuesAgreeWithR) {
  const Report r = run_program("tests/programs/estimate_spline.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto tables = r.tables("Estimate");
  ASSERT_EQ(tables.size(), 5u);
  // ## a_est (a flat direction of the fit: 1e-5).
  expect_close(number(*tables[0], 0, "Estimate"), -15.3671576659, "a_est", 1e-5);
  expect_close(number(*tables[0], 0, "StdErr"), 22.9798268326, "a_est se", 1e-5);
  // ## b_at120: intercept, the spline at glu 120, bmi 32.
  expect_close(number(*tables[1], 0, "Estimate"), -0.996660441866, "b_at120");
  expect_close(number(*tables[1], 0, "StdErr"), 0.326665841111, "b_at120 se");
  expect_close(number(*tables[1], 0, "Mu"), 0.269598524783, "b_at120 mu");
  expect_close(number(r.table("ContrastEstimate"), 0, "Estimate"), -0.996660441866, "the CONTRAST reading");
  // ## c, d, e: not estimable.
  for (size_t i = 2; i < 5; ++i) {
    const std::string label = text(*tables[i], 0, "Label");
    EXPECT_TRUE(std::isnan(number(*tables[i], 0, "Estimate"))) << label;
    EXPECT_TRUE(std::isnan(number(*tables[i], 0, "Mu"))) << label;
    EXPECT_NE(r.log.find("The ESTIMATE row " + label + " is not estimable"), std::string::npos) << label;
  }
}
