// ROCOPTIONS(CROSSVALIDATE): the association statistics are counted from
// one-step leave-one-out probabilities, for single-trial data one per
// observation and for events/trials data one for the events (one event
// removed) and one for the nonevents (one nonevent removed). Expected areas:
// tests/reference/cross_validated_roc_reference.R (.out beside it).
#include <gtest/gtest.h>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::number;
using qor_programs::Report;

TEST(CrossValidatedRoc, AreasAgreeWithOneStepDeletionInR) {
  const Report r = qor_programs::run_program("tests/assessment/roc_crossvalidate.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto association = r.tables("Association");
  ASSERT_EQ(association.size(), 2u);
  // Row 3 holds Pairs and c.
  EXPECT_NEAR(number(*association[0], 3, "Value2"), 0.606518904824, 1e-11);
  EXPECT_NEAR(number(*association[1], 3, "Value2"), 0.869831795985, 1e-11);
  // Events/trials pairs are still events x nonevents: 291 x 190.
  EXPECT_EQ(number(*association[1], 3, "Value1"), 291.0 * 190.0);
}

}  // namespace
