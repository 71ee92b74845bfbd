// Models at the edge of what their statements expect: an events/trials
// model without CLASS variables handed to the post-fitting statements, a lag
// of a CLASS variable with one level, an intercept-only model compared with
// a ROC statement. Each must run without undefined behaviour (the sanitized
// build prints "runtime error" for it) and end with its usual status.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_reliability::run_shell;
using qor_reliability::TempDir;
using qor_test::write_file;

struct EdgeCase {
  const char* name;
  const char* program;
  int exit_status;
};
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class EdgeModels : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeModels, RunCleanly) {
  const EdgeCase& c = GetParam();
  TempDir dir;
  write_file(dir.path + "/seeds.csv", "r,n,x1\n10,39,0\n23,62,0\n23,81,0\n26,51,1\n17,39,1\n5,6,1\n53,74,1\n");
  std::string panel = "g,t,a,y,z\n";
  for (int i = 0; i < 24; ++i)
    panel += std::to_string(i / 4) + "," + std::to_string(i % 4) + ",k," + std::to_string((i * 7 + i / 3) % 2) + "," +
             std::to_string((i * 37 % 11) / 3.0) + "\n";
  write_file(dir.path + "/panel.csv", panel);
  write_file(dir.path + "/p.vrel", c.program);
  auto r = run_shell(dir.path, "\"$VREL\" --work . p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
  EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeModels,
    ::testing::Values(
        EdgeCase{"events_trials_without_class_then_estimate",
                 "proc pelkanor data=seeds;\n  model r/n = x1;\n  estimate 'e' x1 1;\n"
                 "  effectplot fit(x=x1);\nrun;\n",
                 0},
        EdgeCase{"lag_of_a_one_level_class_variable",
                 "proc pelkanor data=panel;\n  class a;\n  effect l = lag(a / period=t within=g);\n"
                 "  model y(event='1') = l z;\nrun;\n",
                 0},
        EdgeCase{"intercept_only_model_with_a_roc_statement",
                 "proc pelkanor data=panel;\n  model y(event='1') = ;\n  roc 'r2' pred=z;\nrun;\n", 0}),
    [](const ::testing::TestParamInfo<EdgeCase>& i) { return std::string(i.param.name); });

// The EXACTOPTIONS statement steers the exact analysis as EXACTOPTIONS(...)
// of the PROC statement does: its MAXTIME= stops the analysis, and its
// METHOD=NETWORKMC samples with the same draws as the PROC form.
TEST(ExactOptionsStatement, IsAppliedAsTheProcedureFormIs) {
  TempDir dir;
  const std::string data = std::string(QOR_SOURCE_DIR) + "/tests/programs/data/";
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=exact_matched exactonly;\n  exactoptions maxtime=0;\n  strata set;\n"
             "  model y(event='1') = x z;\n  exact x z / joint;\nrun;\n");
  auto stopped = run_shell(dir.path, "cp " + data + "exact_matched.csv .\n\"$VREL\" --work . p.vrel >/dev/null");
  EXPECT_EQ(stopped.exit_status, 2) << stopped.err;
  EXPECT_NE(stopped.err.find("it reached the time limit of MAXTIME="), std::string::npos) << stopped.err;

  const std::string model = "  strata s;\n  freq n;\n  model y(event='1') = x;\n  exact x / estimate=parm;\nrun;\n";
  write_file(dir.path + "/q.vrel",
             "proc pelkanor data=exact_strata exactonly;\n  exactoptions method=networkmc n=2000 seed=11;\n" + model +
                 "proc pelkanor data=exact_strata exactonly exactoptions(method=networkmc n=2000 seed=11);\n" + model);
  auto sampled = run_shell(dir.path, "cp " + data + "exact_strata.csv .\n\"$VREL\" --work . q.vrel");
  EXPECT_EQ(sampled.exit_status, 0) << sampled.err;
  std::vector<std::string> rows;
  for (size_t at = sampled.out.find("MCStdErr"); at != std::string::npos; at = sampled.out.find("MCStdErr", at + 1)) {
    const size_t row = sampled.out.find("x ", sampled.out.find('\n', at));
    rows.push_back(sampled.out.substr(row, sampled.out.find('\n', row) - row));
  }
  // The tests and the estimates of each step, with their Monte Carlo errors.
  ASSERT_EQ(rows.size(), 4u) << sampled.out;
  EXPECT_EQ(rows[0], rows[2]);
  EXPECT_EQ(rows[1], rows[3]);
}

}  // namespace
