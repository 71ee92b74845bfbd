// The set-up rules of a conditional (STRATA) analysis, run through vrel
// (tests/programs/strata_setup.vrel): an option the conditional analysis
// cannot give stops the step naming it; NOINT and FIRTH are overridden with
// a warning each; a CONTRAST asking for probabilities stops the step; data
// whose strata all lack one of the outcomes end the group.
#include <gtest/gtest.h>

#include <string>

#include "tests/programs/program_support.h"

namespace {

TEST(StrataSetup, ConflictsOverridesAndContrastRule) {
  const qor_programs::Report r = qor_programs::run_program("tests/programs/strata_setup.vrel", "tests/programs/data");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_NE(r.log.find("LINK=NORMIT cannot be used with the STRATA statement."), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("The NOINT option is ignored: a conditional (STRATA) analysis"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("The FIRTH option is ignored: a conditional (STRATA) analysis"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("ESTIMATE=ALL options of the CONTRAST spont are not available"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("All strata are uninformative"), std::string::npos) << r.log;
  // WEIGHT is a conditional conflict of the statement kind; TECHNIQUE= of
  // the MODEL statement is ignored (the optimiser chooses) and the fit goes
  // on with clogit's estimates (the first step of conditional_reference.out).
  EXPECT_NE(r.log.find("The WEIGHT statement cannot be used with the STRATA statement."), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("The TECHNIQUE= option is ignored in this analysis."), std::string::npos) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_FALSE(estimates.empty());
  qor_programs::expect_close(qor_programs::number(*estimates.back(), 0, "Estimate"), 1.98587551667772,
                             "spontaneous after TECHNIQUE=", 1e-6);
}

}  // namespace
