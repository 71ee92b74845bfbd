// End-to-end tests of the Hosmer-Lemeshow partition test: vrel runs
// lackfit.vrel on the example data sets and the partition and test tables
// are compared with tests/reference/hosmer_lemeshow_reference.R (output in
// hosmer_lemeshow_reference.out), which applies the test's grouping rule
// (tie pooling within HLTEPS, target group size, half-record rule, merge of
// a small last group) to glm and polr fits in R.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_json::Value;
using qor_programs::number;
using qor_programs::Report;

void expect_rel(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, 1e-7 * std::fabs(expected) + 1e-9) << what;
}

struct Test {
  double chisq;
  int df;
  double p;
  int groups;
};

void expect_test(const Value& t, const Test& e, const std::string& what) {
  ASSERT_EQ(t["rows"].size(), 1u) << what;
  expect_rel(number(t, 0, "ChiSq"), e.chisq, what + " chi-square");
  EXPECT_EQ(number(t, 0, "DF"), e.df) << what;
  expect_rel(number(t, 0, "ProbChiSq"), e.p, what + " p");
  EXPECT_EQ(number(t, 0, "NGroups"), e.groups) << what;
}

class LackFitProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { report = new Report(qor_programs::run_program("tests/assessment/lackfit.vrel", "examples")); }
  static void TearDownTestSuite() { delete report; }
  static Report* report;
};
Report* LackFitProgram::report = nullptr;

TEST_F(LackFitProgram, BinaryPartitionsAndTestsAgreeWithTheGroupingRule) {
  const Report& r = *report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto partitions = r.tables("LackFitPartition");
  const auto tests = r.tables("LackFitChiSq");
  ASSERT_EQ(partitions.size(), 3u);
  ASSERT_EQ(tests.size(), 3u);
  // "## birthwt": total, observed and expected events of every group.
  const double birthwt[10][3] = {{20, 11, 7.96740449402},  {19, 12, 10.8213898578}, {19, 8, 11.6238438956},
                                 {19, 11, 12.1444357982}, {19, 11, 12.6538800898}, {19, 17, 13.1105492313},
                                 {19, 11, 14.0909289243}, {19, 15, 15.5763785804}, {19, 17, 16.4944426986},
                                 {17, 17, 15.5167464299}};
  const Value& pb = *partitions[0];
  ASSERT_EQ(pb["rows"].size(), 10u);
  for (size_t g = 0; g < 10; ++g) {
    EXPECT_EQ(number(pb, g, "Group"), g + 1);
    EXPECT_EQ(number(pb, g, "Total"), birthwt[g][0]);
    EXPECT_EQ(number(pb, g, "EventsObserved"), birthwt[g][1]);
    expect_rel(number(pb, g, "EventsExpected"), birthwt[g][2], "birthwt group " + std::to_string(g + 1));
    expect_rel(number(pb, g, "NoneventsExpected"), birthwt[g][0] - birthwt[g][2], "birthwt nonevents");
  }
  expect_test(*tests[0], {14.2805991498, 8, 0.0747385681705, 10}, "birthwt");
  // "## beetles": eight groups of one observation each (59 to 63 trials).
  const Value& pe = *partitions[1];
  ASSERT_EQ(pe["rows"].size(), 8u);
  expect_rel(number(pe, 0, "EventsExpected"), 3.45746050544, "beetles group 1");
  expect_rel(number(pe, 7, "NoneventsExpected"), 1.2570393554, "beetles group 8");
  expect_test(*tests[1], {10.0268175856, 6, 0.123527206273, 8}, "beetles");
}

TEST_F(LackFitProgram, OrdinalPartitionComparesEveryLevel) {
  const Report& r = *report;
  const auto partitions = r.tables("LackFitPartition");
  const auto tests = r.tables("LackFitChiSq");
  ASSERT_EQ(partitions.size(), 3u);
  const Value& p = *partitions[2];
  ASSERT_EQ(p["rows"].size(), 10u);
  // "## housing" groups 1 and 10.
  const struct {
    size_t row;
    double total, obs[3], exp[3];
  } groups[2] = {{0, 124, {75, 29, 20}, {71.908470032, 29.5421660479, 22.54936392}},
                 {9, 126, {20, 26, 80}, {16.9265276049, 25.4217707657, 83.6517016294}}};
  for (const auto& g : groups) {
    EXPECT_EQ(number(p, g.row, "Total"), g.total);
    for (int l = 0; l < 3; ++l) {
      EXPECT_EQ(number(p, g.row, "Obs" + std::to_string(l + 1)), g.obs[l]);
      expect_rel(number(p, g.row, "Exp" + std::to_string(l + 1)), g.exp[l], "housing level " + std::to_string(l + 1));
    }
  }
  // DF = u (g - 2) + u - 1 with u = 2 response functions.
  expect_test(*tests[2], {22.2859622101, 17, 0.173970262698, 10}, "housing");
}

// Models with a linear predictor per response function (lackfit_links.vrel):
// the expected frequencies come from their own level probabilities. The
// "## housing slope values", "## housing alogit", "## housing crlogit
// values" and "## housing glogit" sections of the reference, whose
// probabilities are those of VGAM fits; the generalized logit's degrees of
// freedom have no u - 1 term.
TEST(LackFitLinks, ExpectedFrequenciesFollowEachModelsProbabilities) {
  const Report r = qor_programs::run_program("tests/assessment/lackfit_links.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto tests = r.tables("LackFitChiSq");
  ASSERT_EQ(tests.size(), 4u);
  expect_test(*tests[0], {40.3109051719, 17, 0.00116966664763, 10}, "slope values");
  expect_test(*tests[1], {11.0904325174, 17, 0.85182440993, 10}, "alogit");
  expect_test(*tests[2], {45.8067346215, 17, 0.000184487793904, 10}, "crlogit values");
  expect_test(*tests[3], {21.5290328863, 16, 0.159059706971, 10}, "glogit");
  const auto partitions = r.tables("LackFitPartition");
  ASSERT_EQ(partitions.size(), 4u);
  // "## housing crlogit values" group 1.
  expect_rel(number(*partitions[2], 0, "Exp2"), 50.5557006477, "crlogit group 1 level 2");
}

// GOF alone on 2000 observations: 34 groups by the sample-size rule ("## gof
// alone"); with LACKFIT beside GOF the usual 10. Beyond 25000 observations,
// or when the further tests of GOF are not computed, GOF alone shows no
// partition and no message.
TEST(LackFitGof, GofAloneTakesTheGroupsOfTheSampleSize) {
  const Report r = qor_programs::run_program("tests/assessment/lackfit_gof.vrel", "examples");
  // The intercept-only step warns that the further tests are not computed.
  ASSERT_EQ(r.exit_status, 1) << r.log;
  const auto partitions = r.tables("LackFitPartition");
  const auto tests = r.tables("LackFitChiSq");
  ASSERT_EQ(partitions.size(), 2u) << r.log;
  ASSERT_EQ(tests.size(), 2u);
  const Value& p = *partitions[0];
  ASSERT_EQ(p["rows"].size(), 34u);
  EXPECT_EQ(number(p, 0, "Total"), 59);
  EXPECT_EQ(number(p, 0, "EventsObserved"), 9);
  expect_rel(number(p, 0, "EventsExpected"), 7.52608001341, "group 1");
  EXPECT_EQ(number(p, 33, "Total"), 45);
  expect_rel(number(p, 33, "EventsExpected"), 40.7538609392, "group 34");
  expect_test(*tests[0], {31.4549044021, 32, 0.493998013939, 34}, "gof alone");
  EXPECT_EQ(number(*tests[1], 0, "NGroups"), 10);
  for (size_t i = 0; i < r.json["log"].size(); ++i) EXPECT_NE(r.json["log"][i]["number"].number, 362) << r.log;
}

// The partition's headings name the response levels: "low = 0" over the
// events and "low = 1" over the nonevents of a single-trial response, and
// "Sat = Low" and so on over each level's pair of a three-level response.
TEST_F(LackFitProgram, PartitionHeadingsNameTheResponseLevels) {
  const Report& r = *report;
  const std::string& out = r.listing;
  const size_t events = out.find("low = 0"), nonevents = out.find("low = 1");
  ASSERT_NE(events, std::string::npos) << out;
  ASSERT_NE(nonevents, std::string::npos);
  EXPECT_LT(events, nonevents);
  EXPECT_EQ(out.find("%*s"), std::string::npos);
  const Value& p = *r.tables("LackFitPartition")[2];
  const char* names[6] = {"Obs1", "Exp1", "Obs2", "Exp2", "Obs3", "Exp3"};
  const char* labels[6] = {"Sat = Low|Observed", "Sat = Low|Expected", "Sat = Medium|Observed",
                           "Sat = Medium|Expected", "Sat = High|Observed", "Sat = High|Expected"};
  ASSERT_EQ(p["columns"].size(), 8u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(p["columns"][i + 2]["name"].text, names[i]);
    EXPECT_EQ(p["columns"][i + 2]["label"].text, labels[i]);
  }
  EXPECT_NE(out.find("Sat = Medium"), std::string::npos);
}

// In BY groups a level keeps the number of its columns: group B has no
// observation of level 1 and shows Obs2 to Obs4.
TEST(LackFitByGroups, ColumnsKeepTheirLevelNumbers) {
  const Report r = qor_programs::run_program("tests/assessment/lackfit_by.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto partitions = r.tables("LackFitPartition");
  ASSERT_EQ(partitions.size(), 2u);
  const Value& b = *partitions[1];
  ASSERT_EQ(b["columns"].size(), 8u);
  EXPECT_EQ(b["columns"][2]["name"].text, "Obs2");
  EXPECT_EQ(b["columns"][2]["label"].text, "o = 2|Observed");
  EXPECT_EQ(b["columns"][7]["name"].text, "Exp4");
}

}  // namespace
