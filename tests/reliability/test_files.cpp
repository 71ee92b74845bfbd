// Files that go wrong: output data sets that cannot be written, report and
// log paths that would replace the program or a data set, special files
// given as data or program, and a listing that cannot be written. In every
// case the run must say so and end with a failing exit status, and nothing
// the user had may be lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_reliability::contains;
using qor_reliability::run_shell;
using qor_test::read_file;
using qor_test::write_file;

const char* kStoreProgram = "proc pelkanor data=d outmodel=m;\n  class g;\n  model y = x g;\nrun;\n";

using qor_reliability::TempDir;

bool is_directory(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ---- 1. Output data sets that cannot be written -----------------------------

struct WriteFailure {
  const char* name;
  const char* prepare;   // shell commands run before vrel
  const char* prefix;    // put before the vrel command in the same shell
};
void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class OutputWriteFailure : public ::testing::TestWithParam<WriteFailure> {};

TEST_P(OutputWriteFailure, FailsTheStepAndKeepsThePreviousPair) {
  const WriteFailure& c = GetParam();
  if (std::string(c.name) == "read_only_directory" && ::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  TempDir dir;
  write_file(dir.path + "/d.csv", qor_reliability::logistic_csv(60, 1));
  write_file(dir.path + "/p.vrel", kStoreProgram);
  const std::string old_csv = "y,x\n1,2\n", old_meta = "memtype=PELKAMOD\n";
  write_file(dir.path + "/m.csv", old_csv);
  write_file(dir.path + "/m.csv.meta", old_meta);
  auto r = run_shell(dir.path, std::string(c.prepare) + "\n(" + c.prefix + " exec \"$VREL\" --work . p.vrel >/dev/null)");
  std::system(("chmod u+w " + dir.path).c_str());
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_NE(r.err.find("was not written"), std::string::npos) << r.err;
  // The previous pair is whole: both files as they were (or the directory
  // that stood in the way still there).
  if (!is_directory(dir.path + "/m.csv")) {
    EXPECT_EQ(read_file(dir.path + "/m.csv"), old_csv);
  }
  if (!is_directory(dir.path + "/m.csv.meta")) {
    EXPECT_EQ(read_file(dir.path + "/m.csv.meta"), old_meta);
  }
  EXPECT_EQ(std::system(("ls " + dir.path + " | grep -q tmp").c_str()) != 0, true) << "a temporary file was left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputWriteFailure,
    ::testing::Values(WriteFailure{"target_is_directory", "rm m.csv; mkdir m.csv", ""},
                      WriteFailure{"sidecar_is_directory", "rm m.csv.meta; mkdir m.csv.meta", ""},
                      // The stored model (about 70 kB) does not fit; the step's
                      // work file (under 32 kB) does.
                      WriteFailure{"disk_full", "", "trap '' XFSZ; ulimit -f 48;"},
                      WriteFailure{"read_only_directory", "chmod a-w .", ""}),
    [](const ::testing::TestParamInfo<WriteFailure>& i) { return std::string(i.param.name); });

// ---- 2. Report and log paths --------------------------------------------------

struct ReportPath {
  const char* name;
  const char* prepare;
  const char* options;      // vrel options; the program is p.vrel, the data d.csv
  int exit_status;
  const char* message;      // expected on standard error
  const char* check;        // shell test that must succeed afterwards
};
void PrintTo(const ReportPath& c, std::ostream* os) { *os << c.name; }

class ReportPaths : public ::testing::TestWithParam<ReportPath> {};

TEST_P(ReportPaths, NeverReplaceWhatTheRunReads) {
  const ReportPath& c = GetParam();
  TempDir dir;
  const std::string program = "proc pelkanor data=d;\n  model y = x;\nrun;\n";
  const std::string data = qor_reliability::logistic_csv(2, 10);
  write_file(dir.path + "/d.csv", data);
  write_file(dir.path + "/p.vrel", program);
  auto r = run_shell(dir.path, std::string(c.prepare) + "\n\"$VREL\" --work . " + c.options + " p.vrel >out.txt");
  EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.path + "/p.vrel"), program);
  EXPECT_EQ(read_file(dir.path + "/d.csv"), data);
  EXPECT_EQ(std::system(("cd " + dir.path + " && " + c.check).c_str()), 0) << c.check;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportPaths,
    ::testing::Values(
        ReportPath{"json_is_program", "", "--json p.vrel", 3, "is the program file", "true"},
        ReportPath{"log_is_program", "", "--log ./p.vrel", 3, "is the program file", "true"},
        ReportPath{"html_links_to_program", "ln -s p.vrel link.html", "--html link.html", 3, "is the program file",
                   "test -L link.html"},
        // An input the program names, and its sidecar (which does not exist
        // yet: written there, the report would make the data set
        // unreadable), are refused before the run.
        ReportPath{"json_is_input", "", "--json d.csv", 3, "\"d.csv\" of --json is the data set WORK.D", "true"},
        ReportPath{"log_is_input", "", "--log d.csv", 3, "\"d.csv\" of --log is the data set WORK.D", "true"},
        ReportPath{"log_is_input_sidecar", "", "--log d.csv.meta", 3, "of --log is the sidecar of data set WORK.D",
                   "test ! -e d.csv.meta"},
        ReportPath{"json_is_input_sidecar", "", "--json d.csv.meta", 3, "of --json is the sidecar of data set WORK.D",
                   "test ! -e d.csv.meta"},
        ReportPath{"html_is_input_sidecar", "", "--html ./d.csv.meta", 3, "of --html is the sidecar of data set WORK.D",
                   "test ! -e d.csv.meta"},
        ReportPath{"log_through_link", "touch real.log; ln -s real.log link.log", "--log link.log", 0, "",
                   "test -L link.log && grep -q NOTE real.log"},
        ReportPath{"json_to_device_link", "ln -s /dev/null null.json", "--json null.json", 0, "",
                   "test -L null.json && test -c /dev/null"},
        ReportPath{"log_is_directory", "mkdir logs", "--log logs", 3, "is a directory", "test -d logs"},
        ReportPath{"json_link_loop", "ln -s a.json b.json; ln -s b.json a.json", "--json a.json", 3,
                   "symbolic link loop", "test -L a.json"},
        ReportPath{"log_fifo_without_reader", "mkfifo f.log", "--log f.log", 3, "f.log", "test -p f.log"}),
    [](const ::testing::TestParamInfo<ReportPath>& i) { return std::string(i.param.name); });

// A standard stream or log file that cannot be written (closed, or a full
// device) fails the run with exit status 2 and an ERROR saying which; for a
// standard stream the ERROR is logged before the reports are written, so
// that the --log file, the JSON and the HTML say why the run failed.
struct StreamFailure {
  const char* name;
  const char* redirections;  // of vrel's run
  std::string message;       // the ERROR
  bool in_reports;           // in the --log file, the JSON and the HTML too
};
void PrintTo(const StreamFailure& c, std::ostream* os) { *os << c.name; }

class FailedStream : public ::testing::TestWithParam<StreamFailure> {};

TEST_P(FailedStream, FailsTheRunAndSaysWhy) {
  const StreamFailure& c = GetParam();
  TempDir dir;
  write_file(dir.path + "/d.csv", qor_reliability::logistic_csv(2, 10));
  write_file(dir.path + "/p.vrel", "proc pelkanor data=d;\n  model y = x;\nrun;\n");
  // Standard error is copied to e.txt where the case leaves it open.
  auto r = run_shell(dir.path, std::string("ln -s /dev/full full.log\n\"$VREL\" --work . ") +
                                   (c.in_reports ? "--log r.log " : "") + "--json r.json --html r.html p.vrel " +
                                   c.redirections);
  EXPECT_EQ(r.exit_status, 2) << r.err;
  const std::string error = "ERROR: " + c.message;
  if (!c.in_reports) {
    EXPECT_TRUE(contains(r.err, error)) << r.err;
    return;
  }
  const std::string log = read_file(dir.path + "/r.log");
  EXPECT_TRUE(contains(log, error)) << log;
  EXPECT_TRUE(contains(log, "NOTE: Convergence criterion")) << log;
  EXPECT_TRUE(contains(read_file(dir.path + "/r.json"), "\"text\":\"" + c.message + "\"")) << c.message;
  EXPECT_TRUE(contains(read_file(dir.path + "/r.html"), c.message)) << c.message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedStream,
    ::testing::Values(
        StreamFailure{"listing_full", ">/dev/full", "The listing could not be written completely to standard output.",
                      true},
        StreamFailure{"listing_closed", ">&-", "The listing could not be written completely to standard output.", true},
        StreamFailure{"stderr_closed", ">/dev/null 2>&-", "The log could not be written to standard error.", true},
        StreamFailure{"stderr_full", ">/dev/null 2>/dev/full", "The log could not be written to standard error.", true},
        StreamFailure{"log_file_full", "--log full.log >/dev/null",
                      "The log could not be written to the file \"full.log\".", false}),
    [](const ::testing::TestParamInfo<StreamFailure>& i) { return std::string(i.param.name); });

// ERROR lines of the log that name the file, and each names it once.
int error_lines_naming(const std::string& log, const std::string& file) {
  int lines = 0;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ERROR", 0) != 0 || !contains(line, file)) continue;
    ++lines;
    EXPECT_EQ(line.find(file), line.rfind(file)) << "named twice: " << line;
  }
  return lines;
}

// A log file that cannot be written completely (here a file-size limit;
// a full disk is the same to the writer) is not renamed into place: the
// previous log stays whole, and the run says why and fails.
TEST(ReportPaths, ALogThatCannotBeWrittenKeepsThePreviousOne) {
  TempDir dir;
  write_file(dir.path + "/d.csv", qor_reliability::logistic_csv(2, 10));
  std::string program;
  // About 3 kB of NOTEs against a 1 kB limit.
  for (int i = 0; i < 24; ++i) program += "proc pelkanor data=d;\n  model y(event='1') = x;\nrun;\n";
  write_file(dir.path + "/p.vrel", program);
  // Standard error goes through a pipe, which the limit does not cut.
  auto r = run_shell(dir.path, "echo 'OLD LOG' > r.log\n(ulimit -f 1; exec \"$VREL\" --work . --log r.log p.vrel 2>&1 "
                               ">/dev/null) | cat >&2\nexit ${PIPESTATUS[0]}");
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "ERROR: The log file \"r.log\" could not be written completely; the previous one, if any, "
                              "is unchanged."))
      << r.err;
  EXPECT_EQ(read_file(dir.path + "/r.log"), "OLD LOG\n");
  EXPECT_EQ(std::system(("ls " + dir.path + " | grep -q tmp").c_str()) != 0, true) << "a temporary file was left";
  EXPECT_EQ(error_lines_naming(r.err, "r.log"), 1) << r.err;
}

// Reports on a device that is full (the disk full to the writer) fail the
// run, each with one ERROR that names its file once, as the user named it.
TEST(ReportPaths, AReportThatCannotBeWrittenIsNamedOnce) {
  TempDir dir;
  write_file(dir.path + "/d.csv", qor_reliability::logistic_csv(2, 10));
  write_file(dir.path + "/p.vrel", "proc pelkanor data=d;\n  model y = x;\nrun;\n");
  auto r = run_shell(dir.path, "for f in full.json full.html full.log; do ln -s /dev/full $f; done\n"
                               "\"$VREL\" --work . --json full.json --html full.html --log full.log p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 2) << r.err;
  for (const char* report : {"full.json", "full.html"}) {
    EXPECT_TRUE(contains(r.err, std::string("ERROR: The report file \"") + report +
                                    "\" could not be written completely (No space left on device).\n"))
        << r.err;
    EXPECT_EQ(error_lines_naming(r.err, report), 1) << r.err;
  }
  EXPECT_EQ(error_lines_naming(r.err, "full.log"), 1) << r.err;
}

// Graph files have names anyone can foresee: a symbolic link planted under
// one is replaced by the graph, and the file it pointed to is untouched
// (the SVG and the PNG alike).
TEST(ReportPaths, AGraphNameThatIsALinkIsReplacedNotFollowed) {
  TempDir dir;
  write_file(dir.path + "/d.csv", qor_reliability::logistic_csv(2, 10));
  write_file(dir.path + "/p.vrel", "proc pelkanor data=d plots=all;\n  model y = x / influence;\nrun;\n");
  auto r = run_shell(dir.path, "echo victim > victim.txt; mkdir G\nln -s ../victim.txt G/0001-ORPlot.svg\n"
                               "ln -s ../victim.txt G/0001-ORPlot.png\n"
                               "\"$VREL\" --work . --graphs G -o GRAPHFORMAT=PNG p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(read_file(dir.path + "/victim.txt"), "victim\n");
  for (const char* graph : {"G/0001-ORPlot.svg", "G/0001-ORPlot.png"}) {
    SCOPED_TRACE(graph);
    struct stat st {};
    ASSERT_EQ(::lstat((dir.path + "/" + graph).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_GT(st.st_size, 100);
  }
  EXPECT_EQ(read_file(dir.path + "/G/0001-ORPlot.svg").rfind("<svg", 0), 0u);
}

// A graph file that cannot be written under --graphs fails the run and says
// which file it was (or, where the directory is a regular file, that the
// directory cannot be made), or the files outgrow
// the file-size limit (a full disk to the writer).
TEST(ReportPaths, AFailedGraphFileFailsTheRun) {
  TempDir dir;
  write_file(dir.path + "/d.csv", qor_reliability::logistic_csv(2, 10));
  write_file(dir.path + "/p.vrel", "proc pelkanor data=d plots=all;\n  model y = x / influence;\nrun;\n");
  auto file = run_shell(dir.path, "touch G; \"$VREL\" --work . --graphs G p.vrel >/dev/null");
  EXPECT_EQ(file.exit_status, 2) << file.err;
  EXPECT_NE(file.err.find("The graphs folder \"G\" cannot be made (Not a directory)"), std::string::npos) << file.err;
  auto full = run_shell(dir.path, "(trap '' XFSZ; ulimit -f 8; exec \"$VREL\" --work . --graphs H p.vrel >/dev/null)");
  EXPECT_EQ(full.exit_status, 2) << full.err;
  EXPECT_NE(full.err.find("could not be written"), std::string::npos) << full.err;
  auto fine = run_shell(dir.path, "\"$VREL\" --work . --graphs K p.vrel >/dev/null && test -s K/0001-ORPlot.svg");
  EXPECT_EQ(fine.exit_status, 0) << fine.err;
}

// ---- 3. Special files as data set or program -----------------------------------

struct SpecialFile {
  const char* name;
  const char* prepare;   // makes d.csv (or the sidecar, or the program q.vrel) special
  const char* program;   // the program file to run
  int exit_status;
  const char* message;
};
void PrintTo(const SpecialFile& c, std::ostream* os) { *os << c.name; }

class SpecialFiles : public ::testing::TestWithParam<SpecialFile> {};

TEST_P(SpecialFiles, GiveAnErrorNamingTheFile) {
  const SpecialFile& c = GetParam();
  TempDir dir;
  write_file(dir.path + "/p.vrel", "proc pelkanor data=d;\n  model y = x;\nrun;\n");
  auto r = run_shell(dir.path, std::string(c.prepare) + "\n\"$VREL\" --work . " + c.program);
  EXPECT_EQ(r.exit_status, c.exit_status) << r.err;   // 124 would be a hang, 134 an abort
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpecialFiles,
    ::testing::Values(
        SpecialFile{"data_link_loop", "ln -s d.csv e.csv; ln -s e.csv d.csv", "p.vrel", 2, "d.csv is a symbolic link loop"},
        SpecialFile{"data_fifo", "mkfifo d.csv", "p.vrel", 2, "d.csv is a FIFO"},
        SpecialFile{"data_directory", "mkdir d.csv", "p.vrel", 2, "d.csv is a directory"},
        SpecialFile{"data_device", "ln -s /dev/zero d.csv", "p.vrel", 2, "d.csv is a device"},
        SpecialFile{"sidecar_fifo", "printf 'y,x\\n1,2\\n0,3\\n' > d.csv; mkfifo d.csv.meta", "p.vrel", 2,
                    "d.csv.meta is a FIFO"},
        SpecialFile{"program_fifo", "mkfifo q.vrel", "q.vrel", 3, "\"q.vrel\" is a FIFO"},
        SpecialFile{"program_link_loop", "ln -s q.vrel r.vrel; ln -s r.vrel q.vrel", "q.vrel", 3,
                    "\"q.vrel\" is a symbolic link loop"},
        SpecialFile{"program_directory", "mkdir q.vrel", "q.vrel", 3, "\"q.vrel\" is a directory"},
        // A path with a line break is spelled out in vrel's own message: no
        // line of standard error starts with the path's second line.
        SpecialFile{"program_path_with_a_line_break", "true", "$'no\\nERROR: fake.vrel'", 3,
                    "ERROR: The program file \"no\\nERROR: fake.vrel\" does not exist."}),
    [](const ::testing::TestParamInfo<SpecialFile>& i) { return std::string(i.param.name); });

}  // namespace
