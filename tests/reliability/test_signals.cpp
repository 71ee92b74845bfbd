// Signals and file-size limits: a file-size limit or a closed pipe fails
// writes like a full disk (ERROR, exit 2, no partial file, the previous
// data set kept) instead of killing the run; SIGTERM, SIGINT and SIGHUP
// remove the run's temporary files (the log's too) and the step's work
// directory before ending it; after SIGKILL, a later run removes the
// temporaries and work directories of runs that no longer exist and keeps
// those a live run holds locked (from another PID namespace too), and puts
// right a data set and sidecar that such a run left half-replaced. The
// signals are sent once the run has reached a test-only pause (before its
// step, or once the step's work directory is made: QOR_TEST_PAUSE_FILE and
// QOR_TEST_PAUSE_POINT), so no timing is involved.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_reliability::contains;
using qor_reliability::run_shell;
using qor_reliability::TempDir;
using qor_test::read_file;
using qor_test::write_file;

// Files of the directory whose names contain ".tmp".
std::string temporaries(const std::string& dir) {
  std::string names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (contains(e.path().filename().string(), ".tmp")) names += e.path().filename().string() + " ";
  return names;
}

// The names in a directory.
std::string listing(const std::string& dir) {
  std::string names;
  if (!std::filesystem::exists(dir)) return names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names += e.path().filename().string() + " ";
  return names;
}

// birthwt's rows repeated 40 times (7,560 rows): its OUT= data set with
// DFBETAS is a few megabytes.
const std::string kBigBirthwt = "awk 'NR == 1 { print; next } { rows[NR] = $0 } END { for (k = 0; k < 40; ++k) for (i = 2; "
                                "i <= NR; ++i) print rows[i] }' " +
                                std::string(QOR_SOURCE_DIR) + "/examples/birthwt.csv > bw.csv\n";

TEST(FileSizeLimit, FailsTheWriteLikeAFullDisk) {
  TempDir dir;
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=bw;\n  class race;\n  model low(event='1') = age lwt race smoke ptl ht ui;\n"
             "  output out=o p=p xbeta=xb h=h dfbetas=_all_;\nrun;\n");
  auto r = run_shell(dir.path, kBigBirthwt + "echo previous > o.csv\n(ulimit -f 200; exec \"$VREL\" --work . p.vrel >/dev/null)");
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "ERROR: File ./o.csv could not be written completely (File too large). Data set WORK.O was "
                              "not written; the previous one, if any, is unchanged."))
      << r.err;
  EXPECT_EQ(read_file(dir.path + "/o.csv"), "previous\n");
  EXPECT_EQ(temporaries(dir.path), "");

  // A report over the limit is refused by name and leaves no partial file.
  write_file(dir.path + "/p.vrel", "proc pelkanor data=bw;\n  class race;\n  model low(event='1') = age lwt race;\nrun;\n");
  r = run_shell(dir.path, "(ulimit -f 4; exec \"$VREL\" --work . --html r.html p.vrel >/dev/null)");
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "r.html")) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/r.html"));
  EXPECT_EQ(temporaries(dir.path), "");

  // A BY step's work file over the limit is named with the reason.
  r = run_shell(dir.path, "mkdir -p tmp\nawk 'BEGIN { print \"g,y,x\"; for (i = 0; i < 20000; ++i) print int(i / 10000) \",\" "
                          "(i * 7 % 3 == 0) \",\" (i % 101) / 10 }' > bg.csv\n"
                          "printf 'proc pelkanor data=bg;\\n  by g;\\n  model y(event=\"1\") = x;\\nrun;\\n' > bg.vrel\n"
                          "(ulimit -f 100; TMPDIR=$PWD/tmp exec \"$VREL\" --work . bg.vrel >/dev/null)");
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "/work1.dat failed (File too large).")) << r.err;
  EXPECT_EQ(listing(dir.path + "/tmp"), "");

  // A listing that reaches the limit ends the run with a message and exit 2;
  // the steps after it are not run.
  std::string program;
  for (int i = 0; i < 8; ++i) program += "proc pelkanor data=bw;\n  class race;\n  model low(event='1') = age lwt race;\nrun;\n";
  write_file(dir.path + "/p.vrel", program);
  r = run_shell(dir.path, "(ulimit -f 8; exec \"$VREL\" --work . p.vrel >listing.lst)");
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "ERROR: The listing could not be written completely to standard output.")) << r.err;
  EXPECT_LT(std::count(r.err.begin(), r.err.end(), '\n'), 16) << r.err;
}

TEST(Signals, TerminationSignalsRemoveTheLogTemporary) {
  TempDir dir;
  write_file(dir.path + "/p.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o p=p;\nrun;\n");
  const std::string setup = "cp " + std::string(QOR_SOURCE_DIR) + "/examples/beetles.csv .\n";
  // Job control, so that a run started in the background keeps SIGINT.
  const struct {
    const char* signal;
    int exit_status;
  } cases[] = {{"TERM", 128 + 15}, {"INT", 128 + 2}, {"HUP", 128 + 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    auto r = run_shell(dir.path, setup + "set -m\nrm -f paused\nQOR_TEST_PAUSE_FILE=paused \"$VREL\" --work . --log r.log "
                                         "--json r.json p.vrel >/dev/null 2>&1 &\npid=$!\n"
                                         "while [ ! -e paused ]; do sleep 0.02; done\nls > seen.txt\nkill -" +
                                             std::string(c.signal) + " $pid\nwait $pid\nexit $?");
    EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
    EXPECT_TRUE(contains(read_file(dir.path + "/seen.txt"), "r.log.tmp")) << read_file(dir.path + "/seen.txt");
    EXPECT_EQ(temporaries(dir.path), "");
  }
}

// A model store (STORE) is written through a temporary file of the host's
// own: SIGTERM while it is there (the run paused before its rename by the
// test-only pause "store") removes it, and no store is left half written.
TEST(Signals, TerminationSignalsRemoveAModelStoresTemporary) {
  TempDir dir;
  write_file(dir.path + "/p.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\n  store m;\nrun;\n");
  auto r = run_shell(dir.path, "cp " + std::string(QOR_SOURCE_DIR) + "/examples/beetles.csv .\n"
                               "QOR_TEST_PAUSE_FILE=paused QOR_TEST_PAUSE_POINT=store \"$VREL\" --work . p.vrel "
                               ">/dev/null 2>&1 &\npid=$!\nwhile [ ! -e paused ]; do sleep 0.02; done\nls > seen.txt\n"
                               "kill -TERM $pid\nwait $pid");
  EXPECT_EQ(r.exit_status, 128 + 15) << r.err;
  EXPECT_TRUE(contains(read_file(dir.path + "/seen.txt"), "m.qorstore.tmp")) << read_file(dir.path + "/seen.txt");
  EXPECT_EQ(temporaries(dir.path), "");
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/m.qorstore"));
}

TEST(Signals, ALaterRunRemovesOnlyTheTemporariesOfDeadRuns) {
  TempDir dir;
  write_file(dir.path + "/p.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o p=p;\nrun;\n");
  auto r = run_shell(dir.path, "cp " + std::string(QOR_SOURCE_DIR) +
                                   "/examples/beetles.csv .\n"
                                   "QOR_TEST_PAUSE_FILE=paused \"$VREL\" --work . --log r.log p.vrel >/dev/null 2>&1 &\n"
                                   "pid=$!\nwhile [ ! -e paused ]; do sleep 0.02; done\nkill -KILL $pid\nwait $pid\n"
                                   "ls > killed.txt\n"
                                   // A live process's temporaries (this shell's) beside the log and the data set.
                                   "touch r.log.tmp$$ o.csv.tmp$$\n"
                                   "\"$VREL\" --work . --log r.log p.vrel >/dev/null 2>&1\necho $$ > shell.txt");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(contains(read_file(dir.path + "/killed.txt"), "r.log.tmp")) << read_file(dir.path + "/killed.txt");
  std::string shell = read_file(dir.path + "/shell.txt");
  shell.erase(shell.find_last_not_of("\n") + 1);
  EXPECT_EQ(temporaries(dir.path).size(), std::string("r.log.tmp" + shell + " o.csv.tmp" + shell + " ").size())
      << temporaries(dir.path);
  EXPECT_TRUE(std::filesystem::exists(dir.path + "/r.log.tmp" + shell));
  EXPECT_TRUE(std::filesystem::exists(dir.path + "/o.csv.tmp" + shell));
}

// A listing into a pipe whose reader has gone (vrel p.vrel | head) takes
// the path of a full disk: the step's data sets and the reports are
// written, the listing's failure is an ERROR and the run ends with exit 2.
// The pipe's reader is closed before the run starts.
TEST(Signals, AClosedPipeForTheListingFailsTheRunAndKeepsTheOutputs) {
  TempDir dir;
  write_file(dir.path + "/p.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o p=p;\nrun;\n"
                                   "proc pelkanor data=beetles;\n  model killed/n = dose;\nrun;\n");
  auto r = run_shell(dir.path, "cp " + std::string(QOR_SOURCE_DIR) + "/examples/beetles.csv .\necho OLD > o.csv\n"
                                   "mkfifo f\nexec 4<>f 5>f 4<&-\n"
                                   "\"$VREL\" --work . --json r.json --log r.log p.vrel >&5");
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "ERROR: The listing could not be written completely to standard output.")) << r.err;
  EXPECT_TRUE(contains(read_file(dir.path + "/o.csv"), "killed")) << read_file(dir.path + "/o.csv");
  EXPECT_TRUE(contains(read_file(dir.path + "/r.json"), "ParameterEstimates"));
  EXPECT_TRUE(contains(read_file(dir.path + "/r.log"), "ERROR: The listing could not be written")) << read_file(dir.path + "/r.log");
  EXPECT_EQ(temporaries(dir.path), "");
}

// A by-group step keeps its records in work files of its own directory
// under TMPDIR.
const std::string kByProgram = "proc pelkanor data=d;\n  by g;\n  model y(event='1') = x;\nrun;\n";

TEST(Signals, TerminationSignalsRemoveTheStepsWorkDirectory) {
  TempDir dir;
  write_file(dir.path + "/d.csv", qor_reliability::logistic_csv(1, 40));
  write_file(dir.path + "/p.vrel", kByProgram);
  for (const char* signal : {"TERM", "INT", "HUP"}) {
    SCOPED_TRACE(signal);
    auto r = run_shell(dir.path, "set -m\nrm -rf paused tmp; mkdir tmp\n"
                                 "TMPDIR=$PWD/tmp QOR_TEST_PAUSE_FILE=paused QOR_TEST_PAUSE_POINT=work-directory "
                                 "\"$VREL\" --work . p.vrel >/dev/null 2>&1 &\npid=$!\n"
                                 "while [ ! -e paused ]; do sleep 0.02; done\nls tmp > seen.txt\nkill -" +
                                     std::string(signal) + " $pid\nwait $pid");
    EXPECT_GT(r.exit_status, 128) << r.err;
    EXPECT_TRUE(contains(read_file(dir.path + "/seen.txt"), "qorwork.")) << read_file(dir.path + "/seen.txt");
    EXPECT_EQ(listing(dir.path + "/tmp"), "");
  }
}

// A run killed outright leaves its work directory; the next run that makes
// one removes it, but not a directory whose lock a live process holds.
TEST(Signals, ALaterRunRemovesTheWorkDirectoriesOfDeadRunsOnly) {
  TempDir dir;
  write_file(dir.path + "/d.csv", qor_reliability::logistic_csv(1, 40));
  write_file(dir.path + "/p.vrel", kByProgram);
  auto r = run_shell(dir.path, "mkdir tmp\n"
                               "TMPDIR=$PWD/tmp QOR_TEST_PAUSE_FILE=paused QOR_TEST_PAUSE_POINT=work-directory "
                               "\"$VREL\" --work . p.vrel >/dev/null 2>&1 &\npid=$!\n"
                               "while [ ! -e paused ]; do sleep 0.02; done\nkill -KILL $pid\nwait $pid\n"
                               "ls tmp > killed.txt\n"
                               "mkdir tmp/qorwork.live && touch tmp/qorwork.live/lock\n"
                               "flock tmp/qorwork.live/lock env TMPDIR=$PWD/tmp \"$VREL\" --work . p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(contains(read_file(dir.path + "/killed.txt"), "qorwork.")) << read_file(dir.path + "/killed.txt");
  EXPECT_EQ(listing(dir.path + "/tmp"), "qorwork.live ");
}

// Temporaries beside the outputs: one held locked by a live process whose
// number means nothing here (a run of another PID namespace) is kept; one
// named with this run's own number but not made by it (a dead process of
// the same number) is removed rather than blocking the write.
TEST(Signals, TemporariesAreKeptWhileLockedAndRemovedWhenStale) {
  TempDir dir;
  write_file(dir.path + "/p.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o p=p;\nrun;\n");
  const std::string setup = "cp " + std::string(QOR_SOURCE_DIR) + "/examples/beetles.csv .\n";
  // The same for the backup of a data set kept while it and its sidecar
  // are replaced (o.csv.oldPID), and for a report's temporary.
  auto locked = run_shell(dir.path, setup + "echo live > r.log.tmp999999999\necho dead > o.csv.tmp999999999\n"
                                            "echo live > o.csv.old999999998\necho dead > o.csv.old999999999\n"
                                            "echo dead > r.log.tmp999999999.report\n"
                                            "flock r.log.tmp999999999 flock -s o.csv.old999999998 "
                                            "\"$VREL\" --work . --log r.log p.vrel >/dev/null");
  EXPECT_EQ(locked.exit_status, 0) << locked.err;
  EXPECT_EQ(read_file(dir.path + "/r.log.tmp999999999"), "live\n");
  EXPECT_EQ(read_file(dir.path + "/o.csv.old999999998"), "live\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/o.csv.tmp999999999"));
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/o.csv.old999999999"));
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/r.log.tmp999999999.report"));
  std::filesystem::remove(dir.path + "/r.log.tmp999999999");
  std::filesystem::remove(dir.path + "/o.csv.old999999998");

  auto own = run_shell(dir.path, setup + "sh -c 'for f in o.csv o.csv.meta r.json r.log; do echo stale > $f.tmp$$; done; "
                                         "exec \"$0\" --work . --json r.json --log r.log p.vrel' \"$VREL\" >/dev/null");
  EXPECT_EQ(own.exit_status, 0) << own.err;
  EXPECT_TRUE(contains(read_file(dir.path + "/o.csv"), "killed"));
  EXPECT_TRUE(contains(read_file(dir.path + "/r.json"), "ParameterEstimates"));
  EXPECT_EQ(temporaries(dir.path), "");
}

// A run killed while it wrote a data set's new file (before either rename)
// leaves that temporary alone, as big as the data set: the next run that
// reads the data set removes it once no process holds it locked, as a
// writer of the data set does; one a live run holds stays.
TEST(Signals, AReaderRemovesADeadRunsLoneTemporaryOfItsDataSet) {
  TempDir dir;
  write_file(dir.path + "/a.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o p=p;\nrun;\n");
  write_file(dir.path + "/c.vrel", "proc pelkanor data=o;\n  model killed/n = dose p;\nrun;\n");
  auto r = run_shell(dir.path, "cp " + std::string(QOR_SOURCE_DIR) + "/examples/beetles.csv .\n"
                               "\"$VREL\" --work . a.vrel >/dev/null 2>&1 || exit 90\ncp o.csv o.ref\n"
                               "head -c 100000 /dev/zero > o.csv.tmp999999999\necho live > o.csv.tmp999999998\n"
                               "flock o.csv.tmp999999998 \"$VREL\" --work . c.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/o.csv.tmp999999999"));
  EXPECT_EQ(read_file(dir.path + "/o.csv.tmp999999998"), "live\n");
  EXPECT_EQ(read_file(dir.path + "/o.csv"), read_file(dir.path + "/o.ref"));
}

// A signal that comes between the renames of a data set and of its sidecar
// (the run paused there by the test-only pause "commit") takes effect only
// once both are renamed: the new data set beside its own sidecar, readable,
// and no backup or temporary left.
TEST(Signals, ASignalDuringADataSetsRenamesWaitsUntilThePairIsWhole) {
  TempDir dir;
  write_file(dir.path + "/a.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o p=p;\nrun;\n");
  write_file(dir.path + "/b.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o p=pnew xbeta=xb;\nrun;\n");
  write_file(dir.path + "/c.vrel", "proc pelkanor data=o;\n  model killed/n = dose xb;\nrun;\n");
  auto r = run_shell(dir.path, "cp " + std::string(QOR_SOURCE_DIR) + "/examples/beetles.csv .\n"
                                   "\"$VREL\" --work . a.vrel >/dev/null 2>&1 || exit 90\n"
                                   "QOR_TEST_PAUSE_FILE=paused QOR_TEST_PAUSE_POINT=commit \"$VREL\" --work . b.vrel "
                                   ">/dev/null 2>&1 &\npid=$!\nwhile [ ! -e paused ]; do sleep 0.02; done\n"
                                   "head -1 o.csv > seen.txt; ls >> seen.txt\nkill -TERM $pid\nwait $pid");
  EXPECT_EQ(r.exit_status, 128 + 15) << r.err;
  // Paused with the new data set in place and the old one kept aside.
  const std::string seen = read_file(dir.path + "/seen.txt");
  EXPECT_TRUE(contains(seen, "dose,n,killed,xb,pnew\n")) << seen;
  EXPECT_TRUE(contains(seen, "o.csv.old")) << seen;
  EXPECT_TRUE(contains(read_file(dir.path + "/o.csv.meta"), "var.pnew.type=num"));
  EXPECT_EQ(temporaries(dir.path), "");
  EXPECT_FALSE(contains(listing(dir.path), ".old")) << listing(dir.path);
  auto later = run_shell(dir.path, "\"$VREL\" --work . c.vrel >/dev/null");
  EXPECT_EQ(later.exit_status, 0) << later.err;
}

// SIGKILL, which no handler sees, between the renames of a data set and of
// its sidecar (the run paused there): o.csv is new, o.csv.meta old, and the
// run's backup (o.csv.oldPID), new sidecar (o.csv.meta.tmpPID) and log
// temporary are left. The next run that reads or writes o completes the
// pair with the new sidecar and says so, naming the run; one that writes
// any report removes the log temporary. Where the folder cannot be
// written, reading o fails with an ERROR that says what happened and leaves
// the files; a reader while the writer lives leaves them too and waits for
// the writer's commit, which the writer then completes itself: the reader
// reads the new pair, or, when the writer stays paused past its wait, says
// that the data set is being replaced by that run.
struct KilledCommit {
  const char* name;
  const char* signal;   // sent to the writer paused between its renames ("": none)
  const char* later;    // the runs after it, the last one's status being the script's
  int exit_status;
  const char* message;  // in the later run's log, followed by the run's number
  int reader_status = -1;      // a reader while the writer lived (its status in reader.status): its status
  const char* reader_said = "";  // and what it said, followed by the writer's number and "."
};

class SignalsBetweenRenames : public ::testing::TestWithParam<KilledCommit> {};

TEST_P(SignalsBetweenRenames, ARunKilledThereIsCompletedByTheNextRun) {
  const KilledCommit& c = GetParam();
  TempDir dir;
  write_file(dir.path + "/a.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o p=p;\nrun;\n");
  write_file(dir.path + "/b.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o p=pnew xbeta=xb;\nrun;\n");
  write_file(dir.path + "/c.vrel", "proc pelkanor data=o;\n  model killed/n = dose xb;\nrun;\n");
  std::string later = c.later;
  if (later == "read-only") {
    // A folder that cannot be written: read-only through a bind mount of a
    // mount namespace of the test's own (root writes anywhere else), or by
    // its mode.
    if (run_shell(dir.path, "unshare -rm true").exit_status == 0)
      later = "unshare -rm sh -c 'mount --bind . . && mount -o remount,bind,ro . && cd \"$PWD\" && "
              "exec \"$0\" --work . c.vrel' \"$VREL\" >/dev/null";
    else if (::geteuid() != 0)
      later = "chmod a-w .\n\"$VREL\" --work . c.vrel >/dev/null; status=$?\nchmod u+w .\n(exit $status)";
    else
      GTEST_SKIP() << "root writes anywhere and no mount namespace can be made here";
  }
  // The new o (pnew, xb) half in place under a run that then gets the signal.
  auto r = run_shell(dir.path, "cp " + std::string(QOR_SOURCE_DIR) + "/examples/beetles.csv .\n"
                               "\"$VREL\" --work . a.vrel >/dev/null 2>&1 || exit 90\n"
                               "QOR_TEST_PAUSE_FILE=paused QOR_TEST_PAUSE_POINT=commit \"$VREL\" --work . --log r.log b.vrel "
                               ">/dev/null 2>&1 &\npid=$!\necho $pid > pid.txt\nwhile [ ! -e paused ]; do sleep 0.02; done\n"
                               "rm paused\n" +
                                   (*c.signal ? "kill -" + std::string(c.signal) + " $pid\nwait $pid\n" : "") + later);
  EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
  std::string pid = read_file(dir.path + "/pid.txt");
  pid.erase(pid.find_last_not_of("\n") + 1);
  const std::string backup = "./o.csv.old" + pid, sidecar = "./o.csv.meta.tmp" + pid;
  const bool written_again = c.name == std::string("kill_then_write");
  const std::string o = read_file(dir.path + "/o.csv");
  EXPECT_EQ(o.substr(0, o.find('\n')), written_again ? "dose,n,killed,p" : "dose,n,killed,xb,pnew");
  if (c.exit_status == 0) {
    EXPECT_TRUE(contains(r.err, c.message + pid + ", which has ended") || !*c.message) << r.err;
    // The pair whole and readable, new or (written again) old, and nothing
    // of the killed run left, its log temporary neither.
    EXPECT_TRUE(contains(read_file(dir.path + "/o.csv.meta"), written_again ? "var.p." : "var.pnew."));
    EXPECT_FALSE(contains(listing(dir.path), ".old")) << listing(dir.path);
    EXPECT_EQ(temporaries(dir.path), "");
  } else {
    EXPECT_TRUE(contains(r.err, std::string(c.message) + pid + ": its new data in ./o.csv beside the previous sidecar "
                                "./o.csv.meta. The run's new sidecar " + sidecar + " cannot be renamed to ./o.csv.meta (") &&
                contains(r.err, "; the previous data is in " + backup + "."))
        << r.err;
    EXPECT_FALSE(contains(r.err, "is not in the data set")) << r.err;
    EXPECT_TRUE(std::filesystem::exists(dir.path + "/" + backup) && std::filesystem::exists(dir.path + "/" + sidecar));
  }
  // A reader while the writer lived left the writer's files alone, and read
  // the new pair or said that the data set is being replaced by the writer,
  // never a variable of the one missing from the sidecar of the other.
  if (const std::string seen = read_file(dir.path + "/reader.ls"); !seen.empty()) {
    EXPECT_TRUE(contains(seen, "o.csv.old" + pid) && contains(seen, "o.csv.meta.tmp" + pid)) << seen;
  }
  if (c.reader_status >= 0) {
    const std::string said = read_file(dir.path + "/reader.err");
    EXPECT_EQ(read_file(dir.path + "/reader.status"), std::to_string(c.reader_status) + "\n") << said;
    EXPECT_TRUE(*c.reader_said ? contains(said, c.reader_said + pid + ".") : !contains(said, "ERROR")) << said;
    EXPECT_FALSE(contains(said, "half-replaced") || contains(said, "is not in the data set")) << said;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalsBetweenRenames,
    ::testing::Values(
        KilledCommit{"kill_then_read", "KILL", "\"$VREL\" --work . --json c.json c.vrel >/dev/null", 0,
                     "NOTE: Data set WORK.O was left half-replaced by run "},
        KilledCommit{"kill_then_write", "KILL", "\"$VREL\" --work . a.vrel >/dev/null", 0,
                     "NOTE: Data set WORK.O was left half-replaced by run "},
        KilledCommit{"kill_then_read_a_read_only_folder", "KILL", "read-only", 2,
                     "ERROR: Data set WORK.O was left half-replaced by run "},
        // The writer still paused between its renames, its files locked,
        // past the reader's wait; then it gets SIGTERM, which completes the
        // pair.
        KilledCommit{"read_while_the_writer_lives", "",
                     "\"$VREL\" --work . --json c.json c.vrel >/dev/null 2>reader.err\necho $? > reader.status\n"
                     "ls > reader.ls\nkill -TERM $pid\nwait $pid\n\"$VREL\" --work . c.vrel >/dev/null",
                     0, "", 2, "ERROR: Data set WORK.O is being replaced by run "},
        // The writer goes on (released from its pause) while the reader
        // waits: the reader reads the new pair (c.vrel needs its xb).
        KilledCommit{"read_while_the_writer_ends", "",
                     "\"$VREL\" --work . --json c.json c.vrel >/dev/null 2>reader.err &\nreader=$!\nsleep 0.3\n"
                     "touch paused.release\nwait $pid || exit 91\nwait $reader\necho $? > reader.status\n"
                     "(exit $(cat reader.status))",
                     0, "", 0, ""}),
    [](const ::testing::TestParamInfo<KilledCommit>& info) { return std::string(info.param.name); });

// What a run killed outright left tells how far it came, whatever its
// number now stands for (this shell's own: after a power cut a number may
// belong to a live process; the lock alone decides): the data set the same
// file as the backup (killed before the first rename) is kept and the
// run's files removed, also when another run has replaced the data set
// since; a backup of other data and no new sidecar (killed
// after the second rename) is removed; a new sidecar without a backup (a
// data set that had none before, killed between the renames) completes the
// pair when its last line names the CSV there as the run's (device, inode,
// size and modification time in the line of four fields of earlier
// versions, the line then cut off), and is set aside as o.csv.meta.orphanN
// when it names another file, the data set then not read.
TEST(Signals, TheFilesAKilledRunLeftDecideTheRepair) {
  TempDir dir;
  write_file(dir.path + "/a.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o p=p;\nrun;\n");
  write_file(dir.path + "/c.vrel", "proc pelkanor data=o;\n  model killed/n = dose p;\nrun;\n");
  struct Case {
    const char* left;
    const char* message;
    bool set_aside = false;  // the run's sidecar set aside: the message an ERROR
  } cases[] = {
      {"ln o.csv o.csv.old$$\necho partial > o.csv.tmp$$\necho partial > o.csv.meta.tmp$$",
       "was being replaced by run $$, which has ended before its new files were in place; the data set is as it was, and "
       "the files the run left (./o.csv.old$$, ./o.csv.tmp$$, ./o.csv.meta.tmp$$) were removed."},
      // Killed before its first rename while another run replaced the data
      // set after it: that run's pair stays.
      {"echo older > o.csv.old$$\necho partial > o.csv.tmp$$\necho partial > o.csv.meta.tmp$$",
       "was being replaced by run $$, which has ended before its new files were in place; the data set is as it was, and "
       "the files the run left (./o.csv.old$$, ./o.csv.tmp$$, ./o.csv.meta.tmp$$) were removed."},
      {"echo older > o.csv.old$$",
       "was replaced by run $$, which has ended before it removed the previous data (./o.csv.old$$); the data set is whole"},
      {"mv o.csv.meta o.csv.meta.tmp$$\nstat -c '#first-file %d %i %s %.9Y' o.csv >> o.csv.meta.tmp$$",
       "was left half-replaced by run $$, which has ended: its new data in ./o.csv without a sidecar. The run's "
       "new sidecar ./o.csv.meta.tmp$$ was renamed to ./o.csv.meta, which completes the data set."},
      {"cp o.csv.meta o.csv.meta.tmp$$\necho 'var.p.label=Not this one' >> o.csv.meta.tmp$$\n"
       "stat -c '#first-file %d %i %s %.9Y' o.csv | sed 's/ [0-9.]*$/ 1.000000000/' >> o.csv.meta.tmp$$",
       "cannot be read: run $$ ended between its renames, and ./o.csv has been changed since by another program, so it "
       "is not known which sidecar fits it: the previous ./o.csv.meta or the run's, set aside as ./o.csv.meta.orphan$$.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    auto r = run_shell(dir.path, "cp " + std::string(QOR_SOURCE_DIR) + "/examples/beetles.csv .\n"
                                 "\"$VREL\" --work . a.vrel >/dev/null 2>&1 || exit 90\ncp o.csv o.ref; cp o.csv.meta meta.ref\n" +
                                     c.left + "\necho $$ > shell.txt\n\"$VREL\" --work . c.vrel >/dev/null");
    EXPECT_EQ(r.exit_status, c.set_aside ? 2 : 0) << r.err;
    std::string shell = read_file(dir.path + "/shell.txt");
    shell.erase(shell.find_last_not_of("\n") + 1);
    std::string message = c.message;
    for (size_t at; (at = message.find("$$")) != std::string::npos;) message.replace(at, 2, shell);
    EXPECT_TRUE(contains(r.err, (c.set_aside ? "ERROR: Data set WORK.O " : "NOTE: Data set WORK.O ") + message)) << r.err;
    if (c.set_aside) {
      EXPECT_EQ(read_file(dir.path + "/o.csv.meta.orphan" + shell),
                read_file(dir.path + "/meta.ref") + "var.p.label=Not this one\n");
    }
    EXPECT_EQ(read_file(dir.path + "/o.csv"), read_file(dir.path + "/o.ref"));
    EXPECT_EQ(read_file(dir.path + "/o.csv.meta"), read_file(dir.path + "/meta.ref"));
    EXPECT_FALSE(contains(listing(dir.path), ".old")) << listing(dir.path);
    EXPECT_EQ(temporaries(dir.path), "");
  }
}

}  // namespace
