// Generated variable names that would repeat: DFBETA names of models with a
// parameter per response function, and P_/IP_ names of response levels that
// agree in the characters a name keeps. Each output data set must be
// written, its names distinct.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_reliability::run_shell;
using qor_reliability::TempDir;
using qor_test::read_file;
using qor_test::write_file;

std::vector<std::string> header(const std::string& path) {
  std::istringstream in(read_file(path));
  std::string line;
  std::getline(in, line);
  return qor_test::split_csv_line(line);
}

// The DFBETA names follow the parameter names (OUTEST= columns), response
// function included, for generalized logits (under either reference level)
// and unequal slopes.
TEST(GeneratedNames, DfbetasAreNamedPerResponseFunction) {
  TempDir dir;
  std::string csv = "s,x\n";
  for (int i = 0; i < 30; ++i) csv += std::string(i % 3 == 0 ? "lo" : i % 3 == 1 ? "mid" : "hi") + "," +
                                      std::to_string((i * 37 % 101) / 10.0) + "\n";
  write_file(dir.path + "/d.csv", csv);
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=d outest=e1;\n  model s = x / link=glogit;\n  output out=o1 dfbetas=_all_;\nrun;\n"
             "proc pelkanor data=d outest=e2;\n  model s(ref='hi') = x / link=glogit;\n  output out=o2 dfbetas=_all_;\nrun;\n"
             "proc pelkanor data=d outest=e3;\n  model s = x / unequalslopes;\n  output out=o3 dfbetas=_all_;\nrun;\n");
  auto r = run_shell(dir.path, "\"$VREL\" --work . p.vrel >/dev/null");
  EXPECT_LE(r.exit_status, 1) << r.err;
  EXPECT_EQ(r.err.find("defined twice"), std::string::npos) << r.err;
  for (const char* n : {"1", "2", "3"}) {
    std::vector<std::string> want;
    for (const std::string& name : header(dir.path + "/e" + n + ".csv"))
      if (name[0] != '_') want.push_back("DFBETA_" + name);
    ASSERT_EQ(want.size(), 4u) << n;
    std::vector<std::string> got;
    for (const std::string& name : header(dir.path + "/o" + n + ".csv"))
      if (name.rfind("DFBETA_", 0) == 0) got.push_back(name);
    EXPECT_EQ(got, want) << n;
  }
  EXPECT_EQ(header(dir.path + "/e2.csv")[4], "Intercept_lo");
}

// Three response levels of 32 characters that share their first 31: the
// SCORE OUT= and OUTPUT PREDPROBS= variables get distinct names.
TEST(GeneratedNames, LongResponseLevelsGiveDistinctProbabilityNames) {
  TempDir dir;
  const std::string stem(31, 'L');
  std::string csv = "y,x\n";
  for (int i = 0; i < 30; ++i)
    csv += stem + (i % 3 == 0 ? "c" : i % 2 ? "a" : "b") + "," + std::to_string((i * 37 % 101) / 10.0) + "\n";
  write_file(dir.path + "/d.csv", csv);
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=d;\n  model y = x / link=glogit;\n  output out=o predprobs=i;\n"
             "  score out=s clm;\nrun;\n");
  auto r = run_shell(dir.path, "\"$VREL\" --work . p.vrel >/dev/null");
  EXPECT_LE(r.exit_status, 1) << r.err;
  for (const char* set : {"o", "s"}) {
    const std::vector<std::string> names = header(dir.path + "/" + set + ".csv");
    std::set<std::string> distinct;
    for (std::string n : names) {
      std::transform(n.begin(), n.end(), n.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
      distinct.insert(n);
      EXPECT_LE(n.size(), 32u) << n;
    }
    EXPECT_EQ(distinct.size(), names.size()) << set;
    EXPECT_GE(names.size(), std::string(set) == "o" ? 7u : 13u) << set;
  }
}

}  // namespace
