// End-to-end: a fit whose link derivatives cannot be computed at the data
// fails its step with an ERROR that says whether the starting values were
// supplied, in the Newton-Raphson iterations, through the optimiser and
// under the default Fisher scoring (where the likelihood is only a capped
// value, never a converged fit), and prints no estimates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/programs/program_support.h"

using namespace qor_programs;

TEST(LinkFailure, FailedDerivativesStopTheFitWithTheirMessage) {
  const Report r = run_program("tests/programs/link_failure.vrel", "examples");
  EXPECT_EQ(r.exit_status, 2) << r.log;
  const auto& steps = r.json["steps"];
  ASSERT_EQ(steps.size(), 6u) << r.log;
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(steps[i]["status"].number, 112) << "step " << i;
  // The ERRORs in step order: Newton-Raphson without and with INEST=, then
  // the optimiser without and with INEST=. The optimiser fits the
  // intercept-only model with the offset too: it fails the same way and
  // leaves no intercept-only estimates (448) before the model's own fit.
  // Fisher scoring without and with INEST= last.
  std::vector<int> errors;
  for (const auto& e : r.json["log"].items)
    if (e["severity"].text == "ERROR") errors.push_back(static_cast<int>(e["number"].number));
  EXPECT_EQ(errors, (std::vector<int>{870, 869, 1230, 448, 1230, 1229, 448, 1229, 870, 869})) << r.log;
  EXPECT_TRUE(r.tables("ParameterEstimates").empty());
  EXPECT_TRUE(r.tables("FitStatistics").empty());
  EXPECT_EQ(r.listing.find("satisfied"), std::string::npos);
}
