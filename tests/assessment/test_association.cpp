// End-to-end tests of the association statistics and the equal-slopes score
// test: vrel runs association.vrel on the example data sets and the JSON
// report is compared with tests/reference/assessment_reference.R (output in
// assessment_reference.out): exact pair counts of the fitted probabilities
// for the binary and events/trials fits (the c statistic also equals pROC's
// area), pair counts of 500 bins of the rounded mean score for the ordinal
// fits, and the score statistic U' I^-1 U of the unequal-slopes likelihood
// at the equal-slopes estimates, with numDeriv's gradient and Hessian.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/programs/program_support.h"

namespace {

using qor_json::Value;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

struct Association {
  double concordant, discordant, tied, pairs, somers_d, gamma, tau_a, c;
};

// Values of the Association factoid: block 1 in Value1, block 2 in Value2.
void expect_association(const Value& f, const Association& e, const std::string& what) {
  ASSERT_EQ(f["rows"].size(), 4u) << what;
  const double first[4] = {e.concordant, e.discordant, e.tied, e.pairs};
  const double second[4] = {e.somers_d, e.gamma, e.tau_a, e.c};
  const char* labels[8] = {"Percent Concordant", "Percent Discordant", "Percent Tied", "Pairs",
                           "Somers' D",          "Gamma",              "Tau-a",        "c"};
  for (size_t r = 0; r < 4; ++r) {
    EXPECT_EQ(text(f, r, "Label1"), labels[r]) << what;
    EXPECT_EQ(text(f, r, "Label2"), labels[4 + r]) << what;
    EXPECT_NEAR(number(f, r, "Value1"), first[r], 1e-7 * std::fabs(first[r]) + 1e-9) << what << " " << labels[r];
    EXPECT_NEAR(number(f, r, "Value2"), second[r], 1e-7 * std::fabs(second[r]) + 1e-9) << what << " " << labels[4 + r];
  }
}

class AssociationProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { report = new Report(qor_programs::run_program("tests/assessment/association.vrel", "examples")); }
  static void TearDownTestSuite() { delete report; }
  static Report* report;
};
Report* AssociationProgram::report = nullptr;

TEST_F(AssociationProgram, EveryFitPrintsTheAssociationOfItsProbabilities) {
  const Report& r = *report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto tables = r.tables("Association");
  ASSERT_EQ(tables.size(), 4u);
  // "## birthwt association", "## beetles association", "## housing ... association".
  expect_association(*tables[0], {68.3572359844, 31.6166883963, 0.026075619296, 7670, 0.36740547588, 0.367501304121,
                                  0.158617584149, 0.68370273794},
                     "birthwt");
  expect_association(*tables[1], {86.9831795985, 6.76614215952, 6.250678242, 55290, 0.80217037439, 0.855654589652,
                                  0.3841995842, 0.901085187195},
                     "beetles");
  expect_association(*tables[2], {61.4497518197, 31.645843329, 6.9044048513, 929566, 0.298039084906, 0.320143057714,
                                  0.196203365344, 0.649019542453},
                     "housing logit");
  expect_association(*tables[3], {61.6402708361, 31.7542810301, 6.60544813386, 929566, 0.29885989806, 0.319997143397,
                                  0.196743718308, 0.64942994903},
                     "housing probit");
}

TEST_F(AssociationProgram, CumulativeFitsTestTheEqualSlopesAssumption) {
  const Report& r = *report;
  const auto tests = r.tables("CumulativeModelTest");
  ASSERT_EQ(tests.size(), 2u) << "only the two ordinal fits have the test";
  // "## housing logistic equal slopes", "## housing probit equal slopes".
  const struct {
    const char* templ;
    double chisq, p;
  } expected[2] = {{"Vrel.Pelkanor.ProportionalOdds", 8.21880682203, 0.222507300358},
                   {"Vrel.Pelkanor.EqualSlopes", 8.70823008095, 0.19066407968}};
  for (size_t i = 0; i < 2; ++i) {
    const Value& t = *tests[i];
    EXPECT_EQ(t["template"].text, expected[i].templ);
    ASSERT_EQ(t["rows"].size(), 1u);
    EXPECT_NEAR(number(t, 0, "ChiSq"), expected[i].chisq, 1e-6 * expected[i].chisq);
    EXPECT_EQ(number(t, 0, "DF"), 6);
    EXPECT_NEAR(number(t, 0, "ProbChiSq"), expected[i].p, 1e-6 * expected[i].p);
  }
}

}  // namespace
