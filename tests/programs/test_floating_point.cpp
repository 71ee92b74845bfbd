// End-to-end: a floating-point exception inside the accumulation of the
// information matrix fails the step with an ERROR, and no estimates print.
#include "tests/programs/program_support.h"

using namespace qor_programs;

TEST(FloatingPoint, OverflowInTheInformationMatrixFailsTheStep) {
  const Report r = run_program("tests/programs/overflow.vrel", "tests/programs/data");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.step_status(), 0);
  EXPECT_NE(r.log.find("A computation overflowed"), std::string::npos) << r.log;
  // The ERROR line holds the user's sentence only; the routine and the
  // exception follow on a NOTE line.
  EXPECT_NE(r.log.find("rescaling them may help.\nNOTE: The computation that failed: floating-point overflow in "),
            std::string::npos)
      << r.log;
  EXPECT_TRUE(r.tables("ParameterEstimates").empty());
  EXPECT_TRUE(r.tables("FitStatistics").empty());
}
