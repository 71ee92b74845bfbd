// Outputs that would overwrite each other: two report options naming one
// file are refused before the run, and two output data sets of different
// kinds given one name in a step (or one file under two names, through two
// librefs of one directory) are refused before the step runs, naming both
// options; several OUTPUT statements naming one data set stay allowed, and
// so do several SCORE statements, with a warning. Output data sets a step
// does not write keep their earlier contents.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_reliability::contains;
using qor_reliability::run_shell;
using qor_reliability::TempDir;
using qor_test::read_file;
using qor_test::write_file;

const std::string kSetup = "cp " + std::string(QOR_SOURCE_DIR) + "/examples/beetles.csv .\n";

TEST(OutputClashes, TwoReportOptionsNamingOneFileAreRefusedBeforeTheRun) {
  TempDir dir;
  write_file(dir.path + "/p.vrel", "proc pelkanor data=beetles plots=roc;\n  model killed/n = dose;\n  output out=o p=p;\n"
                                   "  score data=beetles out=b2;\nrun;\n");
  struct Case {
    const char* options;
    const char* message;
  } cases[] = {
      {"--json r.json --html ./r.json", "vrel: the report file \"./r.json\" of --html is the report file of --json"},
      {"--json r.json --log sub/../r.json", "vrel: the report file \"sub/../r.json\" of --log is the report file of --json"},
      {"--html r.html --log link.html", "vrel: the report file \"link.html\" of --log is the report file of --html"},
      // A report on a file the run makes, known before the run from the
      // names of the graph files (NNNN-name.svg or .png in the --graphs
      // directory) and of the data sets the program names, and their
      // sidecars.
      {"--graphs g --json g/0001-ROCCurve.svg",
       "vrel: the report file \"g/0001-ROCCurve.svg\" of --json has the name of a graph file of the --graphs directory"},
      {"--graphs g --html ./g/../g/0002-EffectPlot.png", "of --html has the name of a graph file"},
      {"--log b2.csv.meta", "vrel: the report file \"b2.csv.meta\" of --log is the sidecar of data set WORK.B2"},
      {"--json sub2/../b2.csv", "of --json is the data set WORK.B2"},
      // A hard link is the data set's file under another name.
      {"--log hl", "vrel: the report file \"hl\" of --log is the data set WORK.BEETLES"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto r = run_shell(dir.path, kSetup + "mkdir -p sub g; ln -sfn sub sub2; echo old > r.html; ln -sf r.html link.html; ln -f beetles.csv hl\n"
                                          "rm -f r.json o.csv b2.csv; echo old > g/0001-ROCCurve.svg\n"
                                          "\"$VREL\" --work . " + c.options + " p.vrel >/dev/null");
    EXPECT_EQ(r.exit_status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    // Nothing ran: no data set, no report, the existing files untouched.
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/o.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/b2.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/r.json"));
    EXPECT_EQ(read_file(dir.path + "/r.html"), "old\n");
    EXPECT_EQ(read_file(dir.path + "/g/0001-ROCCurve.svg"), "old\n");
  }
  // Other names in the graph directory are the user's to choose.
  auto other = run_shell(dir.path, kSetup + "\"$VREL\" --work . --graphs g --json g/0001-notes.json --log g/r.svg p.vrel >/dev/null");
  EXPECT_EQ(other.exit_status, 0) << other.err;
  EXPECT_TRUE(contains(read_file(dir.path + "/g/0001-ROCCurve.svg"), "<svg"));

  // Distinct files, and a device any number of options may write to.
  auto r = run_shell(dir.path, kSetup + "\"$VREL\" --work . --json /dev/null --html /dev/null --log r.log p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

TEST(OutputClashes, TwoKindsOfOutputDataSetUnderOneNameRefuseTheStep) {
  TempDir dir;
  struct Case {
    const char* program;
    const char* message;
  } cases[] = {
      {"proc pelkanor data=beetles outest=o;\n  model killed/n = dose;\n  output out=o p=p;\nrun;\n",
       "ERROR: Line 3, column 14: The data set WORK.O is named by OUTEST= of the PROC PELKANOR statement and by OUT= of "
       "the OUTPUT statement: one step cannot write two different data sets under one name."},
      {"proc pelkanor data=beetles outmodel=o;\n  model killed/n = dose;\n  output out=o p=p;\nrun;\n",
       "The data set WORK.O is named by OUTMODEL= of the PROC PELKANOR statement and by OUT= of the OUTPUT statement"},
      {"proc pelkanor data=beetles;\n  model killed/n = dose / outroc=o;\n  output out=o p=p;\nrun;\n",
       "The data set WORK.O is named by OUTROC= of the MODEL statement and by OUT= of the OUTPUT statement"},
      {"proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o p=p;\n  score data=beetles out=o;\nrun;\n",
       "The data set WORK.O is named by OUT= of the OUTPUT statement and by OUT= of the SCORE statement"},
      // Two librefs of one directory, the second through a link to it:
      // two names of one file.
      {"libname w2 '.';\nproc pelkanor data=beetles outest=w2.o;\n  model killed/n = dose;\n  output out=o p=p;\nrun;\n",
       "The data set WORK.O named by OUT= of the OUTPUT statement is the file "},
      {"libname s1 'sub';\nlibname s2 'sub2';\nproc pelkanor data=beetles outest=s1.o;\n  model killed/n = dose;\n"
       "  output out=s2.o p=p;\nrun;\n",
       "The data set S2.O named by OUT= of the OUTPUT statement is the file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    write_file(dir.path + "/p.vrel", c.program);
    auto r = run_shell(dir.path, kSetup + "mkdir -p sub; ln -sfn sub sub2; echo previous > o.csv; echo previous > sub/o.csv\n"
                                          "\"$VREL\" --work . --json r.json p.vrel >/dev/null");
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(contains(read_file(dir.path + "/r.json"), "ParameterEstimates"));
    EXPECT_EQ(read_file(dir.path + "/o.csv"), "previous\n");
    EXPECT_EQ(read_file(dir.path + "/sub/o.csv"), "previous\n");
  }
  // Several OUTPUT statements keep the last one, as before.
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o p=p;\n  output out=o xbeta=xb;\nrun;\n");
  auto r = run_shell(dir.path, kSetup + "\"$VREL\" --work . p.vrel >/dev/null");
  EXPECT_FALSE(contains(r.err, "ERROR")) << r.err;
  EXPECT_TRUE(contains(read_file(dir.path + "/o.csv"), "xb")) << read_file(dir.path + "/o.csv");
  // ROCOPTIONS(OUT=) and OUTROC= name one data set of ROC points.
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=beetles rocoptions(out=o);\n  model killed/n = dose / outroc=o;\nrun;\n");
  r = run_shell(dir.path, kSetup + "\"$VREL\" --work . p.vrel >/dev/null");
  EXPECT_FALSE(contains(r.err, "ERROR")) << r.err;
}


// Two SCORE statements naming one OUT= data set: the last is used, as with
// several OUTPUT statements, and a WARNING names both statements.
TEST(OutputClashes, TwoScoreStatementsOfOneOutKeepTheLastWithAWarning) {
  TempDir dir;
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=beetles;\n  model killed/n = dose;\n  score data=beetles out=o;\n"
             "  score data=beetles4 out=o;\nrun;\n");
  auto r = run_shell(dir.path, kSetup + "head -4 beetles.csv > beetles4.csv\n\"$VREL\" --work . p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "WARNING: The SCORE statements in lines 3 and 4 both name OUT=WORK.O: only the last one "
                              "is used; the one in line 3 is ignored."))
      << r.err;
  EXPECT_TRUE(contains(r.err, "The data set WORK.O has 3 observations")) << r.err;
  EXPECT_FALSE(contains(r.err, "has 8 observations")) << r.err;
  const qor_test::CsvData o = qor_test::read_csv(dir.path + "/o.csv");
  ASSERT_EQ(o.rows.size(), 3u);
  EXPECT_EQ(o.rows[2][0], "1.7552");  // the third row of beetles4
  // Two statements on one line are told apart by their columns.
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=beetles;\n  model killed/n = dose;\n  score data=beetles out=o; score data=beetles4 out=o;"
             "\nrun;\n");
  r = run_shell(dir.path, kSetup + "head -4 beetles.csv > beetles4.csv\n\"$VREL\" --work . p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_TRUE(contains(r.err, "WARNING: The SCORE statements in line 3, columns 3 and 29, both name OUT=WORK.O: only "
                              "the last one is used; the one in column 3 is ignored."))
      << r.err;
}

// Data sets the step announces it does not write (OUTEST=, OUTMODEL=,
// OUTPUT and OUTROC= under SELECTION=SCORE or NOFIT; SCORE there too, which
// then has no model; OUTROC= of a response with more than two levels) keep
// their earlier contents, plain, with STRATA and with BY, and one that did
// not exist is not made (fresh).
TEST(OutputClashes, DataSetsTheStepDoesNotWriteKeepTheirContents) {
  TempDir dir;
  const std::string data = "cp " + std::string(QOR_SOURCE_DIR) + "/tests/programs/data/by_cs3s.csv cs.csv\n";
  struct Case {
    const char* program;
    std::vector<const char*> messages;
  } cases[] = {
      {"proc pelkanor data=cs outest=e outmodel=m;\n model y(event='1') = s / selection=score outroc=r;\n"
       " output out=o p=p;\n score data=cs out=sc;\nrun;\n",
       {"WARNING: OUTEST= is not written under SELECTION=SCORE.", "WARNING: OUTMODEL= is not written under SELECTION=SCORE.",
        "WARNING: The OUTPUT statement is ignored with SELECTION=SCORE.",
        "NOTE: The SCORE statement is ignored with SELECTION=SCORE.",
        "WARNING: OUTROC=WORK.R is not written under SELECTION=SCORE: no ROC curve is computed."}},
      {"proc pelkanor data=cs outest=e;\n strata st;\n model y(event='1') = s / selection=score;\n output out=o p=p;\n"
       "run;\n",
       {"WARNING: OUTEST= is not written under SELECTION=SCORE.",
        "WARNING: The OUTPUT statement is ignored with SELECTION=SCORE."}},
      {"proc pelkanor data=cs outest=e outmodel=m;\n by g;\n model y(event='1') = s / selection=score outroc=r;\n"
       " output out=o p=p;\n score data=cs out=sc;\nrun;\n",
       {"WARNING: OUTEST= is not written under SELECTION=SCORE.", "WARNING: The OUTPUT statement is ignored with SELECTION=SCORE.",
        "WARNING: OUTROC=WORK.R is not written under SELECTION=SCORE"}},
      {"proc pelkanor data=cs outest=e outmodel=m nofit;\n model y(event='1') = s / outroc=r;\n output out=o p=p;\n"
       " score data=cs out=sc;\nrun;\n",
       {"WARNING: OUTEST= is not written under NOFIT.", "WARNING: OUTMODEL= is not written under NOFIT.",
        "WARNING: The OUTPUT statement is ignored with NOFIT.", "NOTE: The SCORE statement is ignored because of NOFIT.",
        "WARNING: OUTROC=WORK.R is not written under NOFIT: no ROC curve is computed."}},
      {"proc pelkanor data=cs;\n model c = s / outroc=r;\nrun;\nproc pelkanor data=cs;\n model c = s / outroc=fresh;\n"
       "run;\n",
       {"WARNING: OUTROC=WORK.R is not written because the response has more than two levels: no ROC curve is computed.",
        "WARNING: OUTROC=WORK.FRESH is not written because the response has more than two levels"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    write_file(dir.path + "/p.vrel", c.program);
    // cs.csv with a BY variable g (1 for strata 0-4, else 2), and the
    // earlier data sets.
    auto r = run_shell(dir.path, data +
                                     "awk -F, 'NR==1{print \"g,\"$0; next}{print ($4<5?1:2)\",\"$0}' cs.csv > t && mv t cs.csv\n"
                                     "for f in e m o sc r; do echo previous > $f.csv; done\n"
                                     "\"$VREL\" --work . p.vrel >/dev/null");
    EXPECT_EQ(r.exit_status, 1) << r.err;
    for (const char* message : c.messages) EXPECT_TRUE(contains(r.err, message)) << message << "\n" << r.err;
    EXPECT_FALSE(contains(r.err, "observations and")) << r.err;
    for (const char* name : {"e", "m", "o", "sc", "r"}) EXPECT_EQ(read_file(dir.path + "/" + name + ".csv"), "previous\n") << name;
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/fresh.csv"));
  }
}

// A second path of the WORK directory that no link resolution reveals (a
// bind mount, made in a mount namespace of the test's own): a file reached
// through it, existing or not, is the same file. Skipped where no mount
// namespace can be made.
TEST(OutputClashes, ABindMountOfTheDirectoryNamesTheSameFiles) {
  TempDir dir;
  if (run_shell(dir.path, "unshare -rm true").exit_status != 0) GTEST_SKIP() << "no mount namespace can be made here";
  write_file(dir.path + "/p.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\nrun;\n");
  write_file(dir.path + "/q.vrel", "libname b 'bind';\nproc pelkanor data=beetles outest=b.o;\n  model killed/n = dose;\n"
                                   "  output out=o p=p;\nrun;\n");
  struct Case {
    const char* command;
    int exit_status;
    const char* message;
  } cases[] = {
      {"--log bind/beetles.csv.meta p.vrel", 3,
       "vrel: the report file \"bind/beetles.csv.meta\" of --log is the sidecar of data set WORK.BEETLES"},
      {"--json d/r.json --html bind/r.json p.vrel", 3,
       "vrel: the report file \"bind/r.json\" of --html is the report file of --json"},
      {"q.vrel", 2, "The data set WORK.O named by OUT= of the OUTPUT statement is the file "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = run_shell(dir.path, "mkdir -p d bind; cp " + std::string(QOR_SOURCE_DIR) +
                                     "/examples/beetles.csv d/\necho previous > d/o.csv\n"
                                     "exec unshare -rm sh -c 'mount --bind d bind && exec \"$0\" --work d " +
                                     c.command + " >/dev/null' \"$VREL\"");
    EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/d/beetles.csv.meta"));
    EXPECT_EQ(read_file(dir.path + "/d/o.csv"), "previous\n");
  }
}

}  // namespace
