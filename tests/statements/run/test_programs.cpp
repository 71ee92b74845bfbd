// End-to-end steps through vrel: the PROC statement's options, the order
// rules of the statement hooks, the input data set and the post-fitting
// bridge's absence, checked by the log's message numbers and the step status.
// A step that gets past statement processing reaches the data pass (which
// notes the modelled response level) or ends at the first phase this build
// does not have, with an error that names it; either marks "the step went
// on".
#include <gtest/gtest.h>

#include "tests/statements/run/run_support.h"
#include "tests/support/host_fixture.h"

namespace {

using run_test::ProgramResult;

// Runs complete program texts through run_test::run_program over small in-memory CSV files and
// judges each run by its log entries, step status and exit status. Most steps are rows of one
// table driven through the Steps fixture; the rest are separate tests for an empty input and for
// the bridge. went_on is the shared test of how far a step got. The programs depend on this data:
// c holds letters and so serves as the character variable, and empty.csv has a header but no rows.
const std::map<std::string, std::string> kFiles = {
    {"a.csv", "y,x,f,c,g\n1,2,1,p,1\n0,3,2,q,1\n1,4,1,p,2\n0,1,3,q,2\n"},
    {"m.csv", "y,x\n1,2\n"},
    {"empty.csv", "y,x\n"},
};

// One program with its expected outcome. Numbers in present must be logged exactly once and those
// in absent not at all; a message in neither list is not checked.
struct Case {
  const char* name;
  const char* program;
  int32_t status;
  std::vector<std::pair<int32_t, int32_t>> present;  // (catalogue, number)
  std::vector<std::pair<int32_t, int32_t>> absent;
  bool goes_on;  // gets past statement processing
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Either sign is enough, and the text is matched whatever the entry's severity, so a step that
// ends with an error can still count as having gone on.
bool went_on(const ProgramResult& r) {
  for (const auto& e : r.log)
    if ((e.catalogue == 372 && e.number == 621) || e.text.find("is not available in this build") != std::string::npos)
      return true;
  return false;
}

class Steps : public ::testing::TestWithParam<Case> {};

TEST_P(Steps, GiveTheirMessagesAndStatus) {
  const Case& c = GetParam();
  const ProgramResult r = run_test::run_program(c.program, kFiles);
  // An assertion rather than an expectation, because the next line reads element 0.
  ASSERT_EQ(r.step_status.size(), 1u) << r.err;
  EXPECT_EQ(r.step_status[0], c.status) << r.err;
  // The exit status condenses the step status: 0 stays 0, 1 to 4 give 1 and anything higher gives
  // 2, so 1012, 2000 and 3000 all expect 2.
  EXPECT_EQ(r.exit_status, c.status > 4 ? 2 : c.status > 0 ? 1 : 0);
  for (auto [cat, num] : c.present) EXPECT_EQ(r.count(cat, num), 1) << cat << "/" << num << "\n" << r.err;
  for (auto [cat, num] : c.absent) EXPECT_EQ(r.count(cat, num), 0) << cat << "/" << num << "\n" << r.err;
  // Compared for equality, so a step that should have been stopped but carried on fails as well.
  EXPECT_EQ(went_on(r), c.goes_on) << r.err;
}

// Status 4 goes together with going on: alpha=0 and alpha=1 are reported and the step continues,
// while 0.0001 must raise neither message. The rows class_variables_built and syntax_error list no
// numbers, so they are held to their status and to goes_on alone.
INSTANTIATE_TEST_SUITE_P(
    Run, Steps,
    ::testing::Values(
        Case{"alpha_zero_clamped", "proc pelkanor data=a alpha=0; model y = x; run;\n", 4, {{372, 566}}, {{372, 567}}, true},
        Case{"alpha_one_clamped", "proc pelkanor data=a alpha=1; model y = x; run;\n", 4, {{372, 567}}, {{372, 566}}, true},
        Case{"alpha_limits_pass", "proc pelkanor data=a alpha=0.0001; model y = x; run;\n", 0, {}, {{372, 566}, {372, 567}}, true},
        Case{"second_model", "proc pelkanor data=a; model y = x; model y = f; run;\n", 1012, {{372, 246}}, {}, false},
        Case{"freq_not_in_data", "proc pelkanor data=a; freq nosuch; model y = x; run;\n", 3000, {{372, 791}}, {}, false},
        Case{"freq_character", "proc pelkanor data=a; freq c; model y = x; run;\n", 2000, {{372, 777}}, {}, false},
        Case{"weight_character", "proc pelkanor data=a; weight c; model y = x; run;\n", 2000, {{372, 776}}, {}, false},
        Case{"freq_numeric_passes", "proc pelkanor data=a; freq f; weight x; model y = x; run;\n", 0, {}, {{372, 791}}, true},
        Case{"class_variables_built", "proc pelkanor data=a; class c g / param=ref; model y = x c x*g; run;\n", 4, {}, {}, true},
        Case{"class_after_model", "proc pelkanor data=a; model y = x; class c; run;\n", 2000, {{372, 802}}, {}, false},
        Case{"effect_after_model", "proc pelkanor data=a; model y = x; effect s = poly(x / degree=2); run;\n", 2000, {{372, 802}}, {}, false},
        Case{"contrast_before_model", "proc pelkanor data=a; contrast 'c' x 1; model y = x; run;\n", 2000, {{372, 803}}, {}, false},
        Case{"model_refused_with_inmodel", "proc pelkanor inmodel=m; model y = x; run;\n", 2000, {{372, 588}}, {}, false},
        Case{"units_refused_with_inmodel", "proc pelkanor inmodel=m; units x = 1; run;\n", 2000, {{372, 588}}, {}, false},
        Case{"data_and_inmodel", "proc pelkanor data=a inmodel=m; run;\n", 2000, {{372, 795}}, {}, false},
        Case{"no_input_data_set", "proc pelkanor; model y = x; run;\n", 3000, {{372, 794}}, {}, false},
        Case{"inmodel_not_a_model", "proc pelkanor inmodel=m; score data=a; run;\n", 2000, {{372, 792}}, {}, false},
        Case{"syntax_error", "proc pelkanor data=a; model y = x / nosuch; run;\n", 3000, {}, {}, false}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

TEST(Input, EmptyDataSetFailsWithAMessageNotSilently) {
  const ProgramResult r = run_test::run_program("proc pelkanor data=empty; model y = x; run;\n", kFiles);
  ASSERT_EQ(r.step_status.size(), 1u) << r.err;
  EXPECT_EQ(r.step_status[0], 3000);
  EXPECT_EQ(r.count_severity("ERROR"), 1) << r.err;
  EXPECT_EQ(r.exit_status, 2);
}

TEST(Bridge, MissingPostfitBridgeWarnsAndNamesTheStatements) {
  // Declared before the run and alive until the test ends, so the whole program executes within
  // its lifetime.
  const qor_test::WithoutBridges without;
  const ProgramResult r =
      run_test::run_program("proc pelkanor data=a; model y = x; estimate 'e' x 1; lsmeans; run;\n", kFiles);
  int failed = 0, named = 0;
  for (const auto& e : r.log)
    if (e.severity == "WARNING" && e.catalogue == 0) {
      failed += e.text.find("Failed to load qorlmrbr bridge") != std::string::npos;
      // Both statement names must stand in the same warning; two warnings naming one statement
      // each would leave the count at 0.
      named += e.text.find("ESTIMATE") != std::string::npos && e.text.find("LSMEANS") != std::string::npos;
    }
  EXPECT_EQ(failed, 1) << r.err;
  EXPECT_EQ(named, 1) << r.err;
  EXPECT_TRUE(went_on(r)) << r.err;
}

// Unlike ESTIMATE and LSMEANS, which cost a warning, STORE without the bridge ends the step with a
// single error and status 1012.
TEST(Bridge, StoreWithoutTheBridgeStopsTheStep) {
  const qor_test::WithoutBridges without;
  const ProgramResult r = run_test::run_program("proc pelkanor data=a; model y = x; store out=s; run;\n", kFiles);
  ASSERT_EQ(r.step_status.size(), 1u);
  EXPECT_EQ(r.step_status[0], 1012);
  EXPECT_EQ(r.count_severity("ERROR"), 1) << r.err;
  EXPECT_FALSE(went_on(r)) << r.err;
}

TEST(Bridge, TestAndScoreNeverLoadTheBridge) {
  for (const char* p : {"proc pelkanor data=a; model y = x; test x = 0; run;\n",
                        "proc pelkanor data=a; model y = x; score data=a out=sc; run;\n"}) {
    const ProgramResult r = run_test::run_program(p, kFiles);
    for (const auto& e : r.log) EXPECT_EQ(e.text.find("bridge"), std::string::npos) << p << r.err;
    // Guards the check above: a step stopped early would also have no bridge message in its log.
    EXPECT_TRUE(went_on(r)) << p << r.err;
  }
}

}  // namespace
