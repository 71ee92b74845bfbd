// A data set and its sidecar are committed (renamed into place) one run at
// a time: a second run writing the same data set waits for the first's
// commit (and still ends at once on SIGTERM, its temporaries removed), so
// the pair left is one run's; a reader never opens a commit half done, a
// data set's first version included (its types come from the sidecar);
// and where the data set cannot be hard-linked (a file system without hard
// links, stood for by a preloaded library) the previous pair is kept by a
// copy, so that a failed replacement leaves it whole. The runs are held
// between their two renames by the test-only pause "commit"
// (QOR_TEST_PAUSE_FILE, QOR_TEST_PAUSE_POINT), so no timing decides what a
// test sees.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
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

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The data set o written three ways: a.vrel (p), b.vrel (pnew, xb) and
// d.vrel (xd); c.vrel reads b's, e.vrel d's.
void write_programs(const std::string& dir) {
  write_file(dir + "/a.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o p=p;\nrun;\n");
  write_file(dir + "/b.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o p=pnew xbeta=xb;\nrun;\n");
  write_file(dir + "/d.vrel", "proc pelkanor data=beetles;\n  model killed/n = dose;\n  output out=o xbeta=xd;\nrun;\n");
  write_file(dir + "/c.vrel", "proc pelkanor data=o;\n  model killed/n = dose xb;\nrun;\n");
  write_file(dir + "/e.vrel", "proc pelkanor data=o;\n  model killed/n = dose xd;\nrun;\n");
}

const std::string kSetup = "cp " + std::string(QOR_SOURCE_DIR) + "/examples/beetles.csv .\n"
                           "\"$VREL\" --work . a.vrel >/dev/null 2>&1 || exit 90\n";

// The first writer (b) paused between its renames; the second (d) started
// then: it writes its temporaries and waits for the folder's lock. Left
// alone, it commits once the first has: d's pair stands. Sent SIGTERM while
// it waits, it ends at once (the first still paused) with its temporaries
// gone, and b's pair stands.
TEST(PairCommits, TwoWritersOfOneDataSetCommitOneAfterTheOther) {
  for (const std::string signal : {"", "TERM"}) {
    SCOPED_TRACE(signal.empty() ? "no signal" : signal);
    TempDir dir;
    write_programs(dir.path);
    auto r = run_shell(
        dir.path,
        kSetup +
            "QOR_TEST_PAUSE_FILE=paused QOR_TEST_PAUSE_POINT=commit \"$VREL\" --work . b.vrel >/dev/null 2>first.err &\n"
            "first=$!\nwhile [ ! -e paused ]; do sleep 0.02; done\n"
            "\"$VREL\" --work . d.vrel >/dev/null 2>second.err &\nsecond=$!\necho $second > second.pid\n"
            "while [ ! -e o.csv.meta.tmp$second ] && kill -0 $second 2>/dev/null; do sleep 0.02; done\nsleep 0.5\n"
            "ls > waiting.ls\n" +
            (signal.empty() ? "touch paused.release\nwait $second; echo $? > second.status\n"
                            : "kill -" + signal + " $second\nwait $second; echo $? > second.status\n"
                              "kill -0 $first && echo paused > first.alive\nls > ended.ls\ntouch paused.release\n") +
            "wait $first; echo $? > first.status\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string second = trimmed(read_file(dir.path + "/second.pid"));
    // While the first was paused the second had not committed.
    EXPECT_TRUE(contains(read_file(dir.path + "/waiting.ls"), "o.csv.meta.tmp" + second)) << read_file(dir.path + "/waiting.ls");
    EXPECT_EQ(read_file(dir.path + "/first.status"), "0\n") << read_file(dir.path + "/first.err");
    const std::string header = first_line(read_file(dir.path + "/o.csv")), meta = read_file(dir.path + "/o.csv.meta");
    if (signal.empty()) {
      EXPECT_EQ(read_file(dir.path + "/second.status"), "0\n") << read_file(dir.path + "/second.err");
      EXPECT_EQ(header, "dose,n,killed,xd");
      EXPECT_TRUE(contains(meta, "var.xd.type=num") && !contains(meta, "var.pnew.")) << meta;
    } else {
      EXPECT_EQ(read_file(dir.path + "/second.status"), "143\n") << read_file(dir.path + "/second.err");
      EXPECT_EQ(read_file(dir.path + "/first.alive"), "paused\n");
      EXPECT_FALSE(contains(read_file(dir.path + "/ended.ls"), ".tmp" + second)) << read_file(dir.path + "/ended.ls");
      EXPECT_EQ(header, "dose,n,killed,xb,pnew");
      EXPECT_TRUE(contains(meta, "var.pnew.type=num") && !contains(meta, "var.xd.")) << meta;
    }
    EXPECT_EQ(leftovers(dir.path), "");
    auto reader = run_shell(dir.path, std::string("\"$VREL\" --work . ") + (signal.empty() ? "e" : "c") + ".vrel >/dev/null");
    EXPECT_EQ(reader.exit_status, 0) << reader.err;
  }
}

// A reader started while the first version of o is committed (o.csv in
// place, its sidecar not yet): charids.csv's id is text of digits ("1",
// "01", "2"), which only the sidecar says. Released, the writer ends its
// commit and the reader, which waited, fits id as text; kept paused past
// the reader's wait, the reader says the data set is being written, and
// fits nothing. Never the fit of id as numbers (1 and 01 merged). (The
// writer is released a second after the reader starts, within the reader's
// wait of 2 s.)
TEST(PairCommits, AReaderInsideAFirstCommitGetsTheNewPairWithItsTypes) {
  // tests/reference/char_ids_reference.R: glm(y ~ x + factor(id)) with id
  // as text; as numbers x is -0.0866266846614.
  constexpr double kXAsText = -0.0725088052759;
  for (const bool released : {true, false}) {
    SCOPED_TRACE(released ? "released" : "kept paused");
    TempDir dir;
    write_file(dir.path + "/w.vrel",
               "proc pelkanor data=charids;\n  class id;\n  model y(event='1') = x id;\n  output out=o p=p;\nrun;\n");
    write_file(dir.path + "/r.vrel", "proc pelkanor data=o;\n  class id;\n  model y(event='1') = x id;\nrun;\n");
    auto r = run_shell(dir.path, "cp " + std::string(QOR_SOURCE_DIR) + "/tests/reliability/data/charids.csv* .\n"
                                 "QOR_TEST_PAUSE_FILE=paused QOR_TEST_PAUSE_POINT=commit \"$VREL\" --work . w.vrel "
                                 ">/dev/null 2>&1 &\nwriter=$!\necho $writer > writer.pid\n"
                                 "while [ ! -e paused ]; do sleep 0.02; done\nls o.csv* > window.ls\n"
                                 "\"$VREL\" --work . --json r.json r.vrel >/dev/null 2>reader.err &\nreader=$!\n" +
                                     std::string(released ? "sleep 1\ntouch paused.release\n" : "") +
                                     "wait $reader; echo $? > reader.status\n" +
                                     (released ? "" : "kill -TERM $writer\n") + "wait $writer; echo $? > writer.status\n");
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.path + "/window.ls"), "o.csv\no.csv.meta.tmp" + trimmed(read_file(dir.path + "/writer.pid")) + "\n");
    const std::string said = read_file(dir.path + "/reader.err");
    if (released) {
      EXPECT_EQ(read_file(dir.path + "/reader.status"), "0\n") << said;
      EXPECT_EQ(read_file(dir.path + "/writer.status"), "0\n");
      const auto report = nlohmann::json::parse(read_file(dir.path + "/r.json"));
      bool found = false;
      for (const auto& t : report["tables"]) {
        if (t["name"] == "ClassLevelInfo") {
          EXPECT_EQ(t["rows"].size(), 3u) << t["rows"];
        }
        if (t["name"] != "ParameterEstimates") continue;
        for (const auto& row : t["rows"])
          if (row[0] == "x") {
            found = true;
            EXPECT_NEAR(row[3].get<double>(), kXAsText, 1e-3 * std::abs(kXAsText));
          }
      }
      EXPECT_TRUE(found) << said;
    } else {
      EXPECT_EQ(read_file(dir.path + "/reader.status"), "2\n") << said;
      EXPECT_TRUE(contains(said, "ERROR: Data set WORK.O is being written by run " +
                                     trimmed(read_file(dir.path + "/writer.pid")) + "."))
          << said;
      // SIGTERM completed the held commit.
      EXPECT_EQ(read_file(dir.path + "/writer.status"), "143\n");
      EXPECT_TRUE(contains(read_file(dir.path + "/o.csv.meta"), "var.id.type=char"));
    }
    EXPECT_EQ(leftovers(dir.path), "");
  }
}

// link() failing as on a file system without hard links (the preloaded
// library): a replacement keeps a copy of the previous data set. A sidecar
// that cannot be renamed into place then leaves the previous pair whole
// and says so; a reader during the commit waits and reads the new pair;
// a run killed between the renames is completed by the next reader from
// what it left (its copy removed).
struct NoLinkCase {
  const char* name;
  const char* run;  // the writer (b.vrel) and what follows, after "$PRELOAD" is set
};

class WithoutHardLinks : public ::testing::TestWithParam<NoLinkCase> {};

TEST_P(WithoutHardLinks, ThePreviousPairStaysWhole) {
  const NoLinkCase& c = GetParam();
  TempDir dir;
  write_programs(dir.path);
  // The sanitizer runtime would refuse to start behind a preloaded library.
  auto r = run_shell(dir.path, kSetup + "cp o.csv o.ref; cp o.csv.meta meta.ref\n"
                                        "export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\n"
                                        "PRELOAD=" QOR_NOLINK_SHIM "\n" + c.run);
  const std::string name = c.name;
  const std::string said = read_file(dir.path + "/writer.err");
  if (name == "sidecar_rename_fails") {
    EXPECT_EQ(r.exit_status, 2) << said;
    EXPECT_TRUE(contains(said, "ERROR: File ./o.csv.meta cannot be replaced (Input/output error). Data set WORK.O was not "
                               "written; the previous one, if any, is unchanged."))
        << said;
    EXPECT_EQ(read_file(dir.path + "/o.csv"), read_file(dir.path + "/o.ref"));
    EXPECT_EQ(read_file(dir.path + "/o.csv.meta"), read_file(dir.path + "/meta.ref"));
  } else {
    ASSERT_EQ(r.exit_status, 0) << r.err << said;
    const std::string pid = trimmed(read_file(dir.path + "/writer.pid"));
    // Paused between the renames with a copy of the previous data kept.
    const std::string window = read_file(dir.path + "/window.ls");
    EXPECT_TRUE(contains(window, "o.csv.old" + pid + "\n")) << window;
    EXPECT_EQ(read_file(dir.path + "/copy.csv"), read_file(dir.path + "/o.ref"));
    EXPECT_EQ(first_line(read_file(dir.path + "/o.csv")), "dose,n,killed,xb,pnew");
    EXPECT_TRUE(contains(read_file(dir.path + "/o.csv.meta"), "var.pnew.type=num"));
    if (name == "killed_between_the_renames") {
      EXPECT_TRUE(contains(r.err, "NOTE: Data set WORK.O was left half-replaced by run " + pid + ", which has ended") &&
                  contains(r.err, "and the previous data (./o.csv.old" + pid + ") was removed."))
          << r.err;
    }
  }
  EXPECT_EQ(leftovers(dir.path), "");
}

INSTANTIATE_TEST_SUITE_P(
    PairCommits, WithoutHardLinks,
    ::testing::Values(
        NoLinkCase{"sidecar_rename_fails",
                   "LD_PRELOAD=$PRELOAD QOR_SHIM_FAIL_SIDECAR=1 \"$VREL\" --work . b.vrel >/dev/null 2>writer.err"},
        // The reader (c.vrel needs b's xb) waits for the commit to end.
        NoLinkCase{"read_during_the_commit",
                   "LD_PRELOAD=$PRELOAD QOR_TEST_PAUSE_FILE=paused QOR_TEST_PAUSE_POINT=commit \"$VREL\" --work . b.vrel "
                   ">/dev/null 2>writer.err &\nwriter=$!\necho $writer > writer.pid\n"
                   "while [ ! -e paused ]; do sleep 0.02; done\nls > window.ls\ncp o.csv.old$writer copy.csv\n"
                   "\"$VREL\" --work . c.vrel >/dev/null &\nreader=$!\nsleep 1\ntouch paused.release\n"
                   "wait $writer || exit 91\nwait $reader"},
        NoLinkCase{"killed_between_the_renames",
                   "LD_PRELOAD=$PRELOAD QOR_TEST_PAUSE_FILE=paused QOR_TEST_PAUSE_POINT=commit \"$VREL\" --work . b.vrel "
                   ">/dev/null 2>writer.err &\nwriter=$!\necho $writer > writer.pid\n"
                   "while [ ! -e paused ]; do sleep 0.02; done\nls > window.ls\ncp o.csv.old$writer copy.csv\n"
                   "kill -KILL $writer\nwait $writer\n\"$VREL\" --work . c.vrel >/dev/null"}),
    [](const ::testing::TestParamInfo<NoLinkCase>& info) { return std::string(info.param.name); });

}  // namespace
