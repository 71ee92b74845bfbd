// vrel --dump-statements: every node of the step with its flags and slots,
// and syntax errors on the log with their line and column.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/host_fixture.h"

namespace {

// Runs the vrel program on small step files in a temporary directory and looks for pieces of its
// output. A good step must print its nodes with flags and slots, a misspelt option must end the
// run with status 2, and error positions must count from the start of the program line.
TEST(DumpStatements, PrintsEveryNodeAndReportsMistakes) {
  std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/d.csv", "y,x1,a\n1,2.5,p\n0,1,q\n");
  qor_test::write_file(dir + "/p.vrel",
                       "proc pelkanor data=d nocov;\n"
                       "  class a / param=ref;\n"
                       "  model y(event='1') = x1 a / link=probit;\n"
                       "run;\n");
  qor_test::write_file(dir + "/bad.vrel",
                       "proc pelkanor data=d;\n"
                       "  model y = x1 / lnk=probit;\n"
                       "run;\n");
  qor_test::RunResult r = qor_test::run_vrel("--work " + dir + " --dump-statements " + dir + "/p.vrel");
  for (const char* line : {"Statement PELKANOR (line 1)\n  flags: 4\n", "  slot 2: variables a\n", "  slot 5: codes -2\n",
                           "  slot 26: data set WORK.D\n", "Statement MODEL (line 3)\n", "  slot 17: value 1\n",
                           "  slot 26: variables y\n", "  slot 43: codes -3\n", "  slot 44: texts '1'\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  qor_test::RunResult bad = qor_test::run_vrel("--work " + dir + " --dump-statements " + dir + "/bad.vrel");
  EXPECT_EQ(bad.exit_status, 2);
  // Columns count from 1 and include the indent: two blanks, "model" in 3 to 7, y at 9, = at 11,
  // x1 at 13, the slash at 16, so lnk starts at 18.
  EXPECT_NE(bad.err.find("ERROR: Line 2, column 18: Syntax error at \"lnk\" in the MODEL statement: LNK is not an option here; the "
                         "nearest is LINK; expected one of: \";\""),
            std::string::npos)
      << bad.err;
  // Columns on the PROC statement's line are those of the program.
  qor_test::write_file(dir + "/indented.vrel", "options x=1;   proc pelkanor nosuch;\nrun;\n");
  qor_test::RunResult ind = qor_test::run_vrel("--work " + dir + " " + dir + "/indented.vrel");
  // "options x=1;" fills columns 1 to 12 and PROC starts at 16, which puts nosuch at 30; counted
  // from PROC it would be 15.
  EXPECT_NE(ind.err.find("ERROR: Line 1, column 30: Syntax error at \"nosuch\""), std::string::npos) << ind.err;
  std::filesystem::remove_all(dir);
}

}  // namespace
