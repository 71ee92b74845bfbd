// End-to-end checks of the vrel runner: loading the module, the version
// texts, program reading, global statements and step outcomes.
#include <gtest/gtest.h>

#include "tests/support/host_fixture.h"

using qor_test::run_vrel;

TEST(Runner, VersionPrintsTheModulesTexts) {
  auto r = run_vrel("--version");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("qorpelka QOR 1.0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("built "), std::string::npos);
}

struct ProgramCase {
  const char* name;
  const char* program;
  int exit_status;
  const char* expected_in_log;
};

void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class RunnerPrograms : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(RunnerPrograms, GiveTheirStatusAndMessage) {
  const ProgramCase& c = GetParam();
  std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/p.vrel", c.program);
  auto r = run_vrel("--work " + dir + " " + dir + "/p.vrel");
  EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
  EXPECT_NE(r.err.find(c.expected_in_log), std::string::npos) << r.err;
  std::system(("rm -rf " + dir).c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunnerPrograms,
    ::testing::Values(
        ProgramCase{"options_and_comments", "/* a comment; */ options validvarname=any;\n* comment statement;\n", 0, ""},
        ProgramCase{"libname_missing_dir", "libname mine '/nonexistent/dir';\n", 2, "does not exist"},
        ProgramCase{"unknown_procedure", "proc nosuch; run;\n", 2, "Procedure NOSUCH not found."},
        ProgramCase{"unterminated_string", "options x='abc;\n", 2, "is not closed"},
        ProgramCase{"missing_semicolon", "options x=1", 2, "does not end with \";\""},
        ProgramCase{"data_step_refused", "data a; x=1; run;\n", 2, "DATA steps are not supported"},
        ProgramCase{"procedure_step_without_data", "proc pelkanor; model y = x; run;\n", 2, "name one with DATA="},
        // The other spellings of the procedure run it too.
        ProgramCase{"procedure_alias_pelkan", "proc pelkan; model y = x; run;\n", 2, "name one with DATA="},
        ProgramCase{"procedure_alias_tpelkanor", "proc tpelkanor; model y = x; run;\n", 2, "name one with DATA="},
        ProgramCase{"stray_statement", "title 'x';\n", 2, "not valid outside a procedure step"}),
    [](const ::testing::TestParamInfo<ProgramCase>& i) { return std::string(i.param.name); });

TEST(Runner, UnknownOptionAndMissingProgram) {
  EXPECT_EQ(run_vrel("--bogus").exit_status, 3);
  EXPECT_EQ(run_vrel("/nonexistent/program.vrel").exit_status, 3);
}
