// Waits for a folder's lock end: with a reader of data set q held inside
// its open (the test-only pause "open", holding the folder's lock shared,
// as a reader stopped by Ctrl-Z or a hung mount would), a writer of q, a
// writer of another data set o of the folder, and a reader and a writer of
// o that must first put right what a killed run left each end within their
// limit (a writer's set small by the test-only QOR_TEST_LOCK_WAIT_MS, a
// reader's 2 seconds) with an ERROR naming the data set and the held-up
// run, the writers saying that the data set was not written and leaving
// the previous files as they were. And a data set whose CSV gets a link or
// a new mode while it is read (the reader held at the test-only pause
// "read", once the file is open) is read: only its size and modification
// time tell a change, as an append shows.
#include <gtest/gtest.h>

#include <string>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_reliability::contains;
using qor_reliability::leftovers;
using qor_reliability::run_shell;
using qor_reliability::TempDir;
using qor_reliability::trimmed;
using qor_test::read_file;
using qor_test::write_file;

// o written twice over (p; pnew and xb), q once; readers of each.
void write_programs(const std::string& dir) {
  const std::string fit = "proc pelkanor data=beetles;\n  model killed/n = dose;\n";
  write_file(dir + "/a.vrel", fit + "  output out=o p=p;\nrun;\n");
  write_file(dir + "/b.vrel", fit + "  output out=o p=pnew xbeta=xb;\nrun;\n");
  write_file(dir + "/q.vrel", fit + "  output out=q p=p;\nrun;\n");
  write_file(dir + "/ro.vrel", "proc pelkanor data=o;\n  model killed/n = dose;\nrun;\n");
  write_file(dir + "/rq.vrel", "proc pelkanor data=q;\n  model killed/n = dose;\nrun;\n");
}

const std::string kSetup = "cp " + std::string(QOR_SOURCE_DIR) + "/examples/beetles.csv .\n"
                           "\"$VREL\" --work . a.vrel >/dev/null 2>&1 && \"$VREL\" --work . q.vrel >/dev/null 2>&1 || exit 90\n";

// The writer b killed between the renames of its commit of o: o half
// replaced, its files left for a repair.
const std::string kKilledCommit =
    "QOR_TEST_PAUSE_FILE=k.paused QOR_TEST_PAUSE_POINT=commit \"$VREL\" --work . b.vrel >/dev/null 2>&1 &\nk=$!\n"
    "echo $k > k.pid\nwhile [ ! -e k.paused ]; do kill -0 $k 2>/dev/null || exit 91; sleep 0.02; done\n"
    "kill -KILL $k\nwait $k\n";

struct HeldUpCase {
  const char* name;
  bool killed_commit;   // o left by a killed commit first
  const char* program;  // the run held up
  const char* said;     // its ERROR up to the held-up reader's number
  const char* after;    // and after it
};
void PrintTo(const HeldUpCase& c, std::ostream* os) { *os << c.name; }

class HeldUp : public ::testing::TestWithParam<HeldUpCase> {};

TEST_P(HeldUp, AWaitForTheFoldersLockEndsInAnError) {
  const HeldUpCase& c = GetParam();
  TempDir dir;
  write_programs(dir.path);
  const auto r = run_shell(
      dir.path,
      kSetup + (c.killed_commit ? kKilledCommit : "") +
          "cp o.csv o.ref; cp o.csv.meta meta.ref; cp q.csv q.ref; cp q.csv.meta qmeta.ref\n"
          "QOR_TEST_PAUSE_FILE=s.paused QOR_TEST_PAUSE_POINT=open \"$VREL\" --work . rq.vrel >/dev/null 2>s.err &\ns=$!\n"
          "echo $s > s.pid\nwhile [ ! -e s.paused ]; do kill -0 $s 2>/dev/null || exit 92; sleep 0.02; done\n"
          "QOR_TEST_LOCK_WAIT_MS=300 timeout 60 \"$VREL\" --work . " +
          c.program +
          ".vrel >/dev/null 2>held.err\necho $? > held.status\nls > held.ls\n"
          "touch s.paused.release\nwait $s\necho $? > s.status\n"
          // Released, the reader of q reads; a later reader of o puts right
          // what the killed run left and reads.
          "\"$VREL\" --work . ro.vrel >/dev/null 2>later.err\necho $? > later.status\n");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string said = read_file(dir.path + "/held.err");
  EXPECT_EQ(read_file(dir.path + "/held.status"), "2\n") << said;
  std::string expected = std::string("ERROR: ") + c.said + trimmed(read_file(dir.path + "/s.pid")) + c.after;
  if (const size_t at = expected.find("$k"); at != std::string::npos)
    expected.replace(at, 2, trimmed(read_file(dir.path + "/k.pid")));
  EXPECT_TRUE(contains(said, expected)) << said << "\nexpected: " << expected;
  // Nothing the held-up run made is left, and the files it waited for are
  // as they were.
  const std::string held_ls = read_file(dir.path + "/held.ls");
  EXPECT_EQ(read_file(dir.path + "/o.csv"), read_file(dir.path + "/o.ref"));
  EXPECT_EQ(read_file(dir.path + "/q.csv"), read_file(dir.path + "/q.ref"));
  EXPECT_EQ(read_file(dir.path + "/q.csv.meta"), read_file(dir.path + "/qmeta.ref"));
  if (!c.killed_commit) {
    EXPECT_EQ(read_file(dir.path + "/o.csv.meta"), read_file(dir.path + "/meta.ref"));
    EXPECT_FALSE(contains(held_ls, ".tmp") || contains(held_ls, ".old")) << held_ls;
  }
  EXPECT_EQ(read_file(dir.path + "/s.status"), "0\n") << read_file(dir.path + "/s.err");
  EXPECT_EQ(read_file(dir.path + "/later.status"), "0\n") << read_file(dir.path + "/later.err");
  EXPECT_EQ(leftovers(dir.path), "");
}

INSTANTIATE_TEST_SUITE_P(
    LockWaits, HeldUp,
    ::testing::Values(
        HeldUpCase{"writer_of_the_same_data_set", false, "q",
                   "The lock of folder . stayed held by run ",
                   " for the 0.3 seconds a writer waits. Data set WORK.Q was not written; the previous one, if any, is "
                   "unchanged."},
        HeldUpCase{"writer_of_another_data_set", false, "a",
                   "The lock of folder . stayed held by run ",
                   " for the 0.3 seconds a writer waits. Data set WORK.O was not written; the previous one, if any, is "
                   "unchanged."},
        HeldUpCase{"reader_that_must_repair", true, "ro",
                   "Data set WORK.O cannot be read: run $k ended while it replaced it, and what it left cannot be put "
                   "right: the lock of folder . stayed held by run ",
                   " for the 2 seconds a reader waits."},
        HeldUpCase{"writer_that_must_repair", true, "a",
                   "The lock of folder . stayed held by run ",
                   " for the 0.3 seconds a writer waits. Data set WORK.O was not written; the previous one, if any, is "
                   "unchanged."}),
    [](const ::testing::TestParamInfo<HeldUpCase>& info) { return std::string(info.param.name); });

// A reader of o held once o.csv is open while something is done to the
// file: a hard link made, its mode changed, a writer's backup of it (a
// hard link, the writer held before its first rename) leave what is read
// as it was; an append changes it.
struct DuringReadCase {
  const char* name;
  const char* act;
  bool changed;
};
void PrintTo(const DuringReadCase& c, std::ostream* os) { *os << c.name; }

class DuringARead : public ::testing::TestWithParam<DuringReadCase> {};

TEST_P(DuringARead, OnlyASizeOrModificationTimeChangeFailsIt) {
  const DuringReadCase& c = GetParam();
  TempDir dir;
  write_programs(dir.path);
  const auto r = run_shell(
      dir.path,
      kSetup + "QOR_TEST_PAUSE_FILE=r.paused QOR_TEST_PAUSE_POINT=read \"$VREL\" --work . ro.vrel >/dev/null 2>r.err &\n"
               "r=$!\nwhile [ ! -e r.paused ]; do kill -0 $r 2>/dev/null || exit 91; sleep 0.02; done\n" +
          c.act + "touch r.paused.release\nwait $r\necho $? > r.status\n"
                  "if [ -n \"$w\" ]; then touch w.paused.release; wait $w || exit 93; fi\n");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string said = read_file(dir.path + "/r.err");
  EXPECT_EQ(read_file(dir.path + "/r.status"), c.changed ? "2\n" : "0\n") << said;
  EXPECT_EQ(contains(said, "ERROR: File ./o.csv changed while it was read."), c.changed) << said;
}

INSTANTIATE_TEST_SUITE_P(
    LockWaits, DuringARead,
    ::testing::Values(
        DuringReadCase{"link", "ln o.csv o2.csv\n", false}, DuringReadCase{"mode", "chmod g+w o.csv\n", false},
        DuringReadCase{"writers_backup",
                       "QOR_TEST_PAUSE_FILE=w.paused QOR_TEST_PAUSE_POINT=commit-start \"$VREL\" --work . b.vrel "
                       ">/dev/null 2>w.err &\nw=$!\n"
                       "while [ ! -e w.paused ]; do kill -0 $w 2>/dev/null || exit 92; sleep 0.02; done\n",
                       false},
        DuringReadCase{"append", "tail -1 o.csv >> o.csv\n", true}),
    [](const ::testing::TestParamInfo<DuringReadCase>& info) { return std::string(info.param.name); });

}  // namespace
