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

// A DATA= data set that cannot be opened gives its one error (which says
// why) and no more: the OUTEST= name after it is still read as a data-set
// name.
TEST(Runner, UnopenedDataSetGivesNoFalseSyntaxError) {
  std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/p.vrel", "proc pelkanor data=nosuch outest=est1;\n model y = x;\nrun;\n");
  auto r = run_vrel("--work " + dir + " " + dir + "/p.vrel");
  std::system(("rm -rf " + dir).c_str());
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_NE(r.err.find("Data set WORK.NOSUCH does not exist (file "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("cannot be opened"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Syntax error"), std::string::npos) << r.err;
  size_t errors = 0;
  for (size_t at = r.err.find("ERROR:"); at != std::string::npos; at = r.err.find("ERROR:", at + 1)) ++errors;
  EXPECT_EQ(errors, 1u) << r.err;
}

// A step whose log has a WARNING ends with at least a warning's status (here
// the conditional analysis leaves out the XBETA= statistic of OUTPUT).
TEST(Runner, AWarningGivesTheStepAWarningStatus) {
  std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/p.vrel",
                       "proc pelkanor data=d.infert;\n strata stratum;\n"
                       " model case(event='1') = spontaneous induced;\n output out=o xbeta=xb;\nrun;\n");
  auto r = run_vrel("--work " + dir + " --lib d=" + std::string(QOR_SOURCE_DIR) + "/tests/programs/data --json " + dir +
                    "/r.json " + dir + "/p.vrel");
  const std::string json = qor_test::read_file(dir + "/r.json");
  std::system(("rm -rf " + dir).c_str());
  EXPECT_NE(r.err.find("WARNING:"), std::string::npos) << r.err;
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_NE(json.find("\"status\":4"), std::string::npos) << json.substr(0, 400);
}

// An error of a BY group's data pass carries the group's BY values: the
// listing shows the group's BY heading (before the error in a terminal) and
// the JSON log entry names the group.
TEST(Runner, ErrorsOfAByGroupCarryItsByValues) {
  std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/bg.csv", "g,y,x\n1,1,0.5\n2,1,0.1\n2,1,0.7\n3,0,0.2\n3,1,0.9\n3,0,-0.4\n3,1,1.3\n");
  qor_test::write_file(dir + "/p.vrel", "proc pelkanor data=bg;\n by g;\n model y(event='1') = x;\nrun;\n");
  auto r = run_vrel("--work " + dir + " --json " + dir + "/r.json " + dir + "/p.vrel");
  const std::string json = qor_test::read_file(dir + "/r.json");
  std::system(("rm -rf " + dir).c_str());
  EXPECT_EQ(r.exit_status, 2) << r.err;
  for (const char* g : {"g=1", "g=2", "g=3"}) EXPECT_NE(r.out.find(std::string(" ") + g + " "), std::string::npos) << g << r.out;
  // A numeric BY value is a number here, as in the tables.
  for (const char* g : {"1.0", "2.0"})
    EXPECT_NE(json.find(std::string("\"text\":\"The response has only one level with valid observations.\",\"by\":{\"g\":") +
                        g + "}"),
              std::string::npos)
        << g << json;
}

TEST(Runner, UnknownOptionAndMissingProgram) {
  EXPECT_EQ(run_vrel("--bogus").exit_status, 3);
  EXPECT_EQ(run_vrel("/nonexistent/program.vrel").exit_status, 3);
}

// A user's first ./vrel runs scripts/install-deps: with packages missing,
// the package manager's chatter (here a debconf notice on standard error)
// must not reach the terminal; when the installation fails it is shown.
TEST(InstallDeps, QuietWhenPackagesInstallAndLoudWhenTheyFail) {
  const std::string dir = qor_test::make_temp_dir();
  // Every package looks missing; apt-get and sudo are stand-ins.
  qor_test::write_file(dir + "/dpkg-query", "#!/bin/sh\nexit 1\n");
  qor_test::write_file(dir + "/sudo", "#!/bin/sh\nexec \"$@\"\n");
  qor_test::write_file(dir + "/apt-get",
                       "#!/bin/sh\necho 'Selecting previously unselected package g++.'\n"
                       "echo 'debconf: delaying package configuration, since apt-utils is not installed' >&2\n"
                       "[ -e \"$(dirname \"$0\")/fail\" ] && exit 100\nexit 0\n");
  std::system(("chmod +x " + dir + "/dpkg-query " + dir + "/sudo " + dir + "/apt-get").c_str());
  const std::string run = "PATH=" + dir + ":$PATH " + QOR_SOURCE_DIR "/scripts/install-deps >" + dir + "/out 2>&1";
  EXPECT_EQ(std::system(run.c_str()), 0);
  EXPECT_EQ(qor_test::read_file(dir + "/out"), "");
  qor_test::write_file(dir + "/fail", "");
  EXPECT_NE(std::system(run.c_str()), 0);
  EXPECT_NE(qor_test::read_file(dir + "/out").find("debconf"), std::string::npos);
  std::system(("rm -rf " + dir).c_str());
}
