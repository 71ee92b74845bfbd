// A run killed outright (SIGKILL) at each step of a data set's commit,
// held there by a test-only pause ("commit-start": its backup made, before
// the first rename; "commit": between the renames; "commit-end": after the
// second), while a second run (a reader, a writer, a writer through SCORE
// OUT=) waits for the folder's lock, held at its own test-only pause
// "lock-wait" until the first is killed: the second run puts the pair right
// before it reads or replaces it, so that what it reads and what is left
// is always one whole version, the previous or the new, never the new CSV
// beside the previous sidecar; the pair is completed only while its CSV is
// still the killed run's own (otherwise the run's sidecar is set aside
// and the data set not read). The backup is a hard link or, with link()
// failing (a preloaded library), a copy. Last, a race of writers and
// readers with one writer killed at a random step of its commit in every
// round. Pauses and kills, not timing, decide what each test sees.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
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

// tests/reference/char_ids_reference.R: y ~ x + factor(id) on charids.csv
// (id as the texts 1, 01, 2) and on numids.csv (the same groups numbered
// 1, 3, 2) gives x = -0.0725088052759 with three levels; with 1 and 01
// merged (the texts read as numbers, as beside the other version's
// sidecar) x = -0.0866266846614 with two.
constexpr double kX = -0.0725088052759;

// o from the numbered ids (wn: the previous version), from the text ids
// (wc: the killed run's), from the numbered ids as px (wx: a second
// writer's) and through SCORE OUT= (ws); rd reads o. The inputs are in a
// library of their own folder, so that a writer waits for the work
// folder's lock only to commit o.
const std::string kFit = "  class id;\n  model y(event='1') = x id;\n";
const std::map<std::string, std::string> kPrograms = {
    {"wn", "libname src 'src';\nproc pelkanor data=src.numids;\n" + kFit + "  output out=o p=p;\nrun;\n"},
    {"wc", "libname src 'src';\nproc pelkanor data=src.charids;\n" + kFit + "  output out=o p=p;\nrun;\n"},
    {"wx", "libname src 'src';\nproc pelkanor data=src.numids;\n" + kFit + "  output out=o p=px;\nrun;\n"},
    {"ws", "libname src 'src';\nproc pelkanor data=src.numids;\n" + kFit + "  score data=src.numids out=o;\nrun;\n"},
    {"rd", "proc pelkanor data=o;\n" + kFit + "run;\n"},
};

void write_programs(const std::string& dir) {
  for (const auto& [name, text] : kPrograms) write_file(dir + "/" + name + ".vrel", text);
}

const std::string kInputs = "mkdir src && cp " + std::string(QOR_SOURCE_DIR) + "/tests/reliability/data/charids.csv* " +
                            QOR_SOURCE_DIR + "/tests/reliability/data/numids.csv src/ || exit 90\n";

// A data set's two files.
struct Pair {
  std::string csv, meta;
  bool operator==(const Pair&) const = default;
};
Pair pair_in(const std::string& dir) { return {read_file(dir + "/o.csv"), read_file(dir + "/o.csv.meta")}; }

// The whole versions of o: each writer run alone.
const std::map<std::string, Pair>& versions() {
  static const std::map<std::string, Pair> made = [] {
    TempDir dir;
    write_programs(dir.path);
    std::string script = kInputs;
    for (const char* w : {"wn", "wc", "wx", "ws"})
      script += "\"$VREL\" --work . " + std::string(w) + ".vrel >/dev/null 2>&1 || exit 91\nmkdir " + w + " && mv o.csv o.csv.meta " +
                w + "/\n";
    const auto r = run_shell(dir.path, script);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    std::map<std::string, Pair> pairs;
    for (const char* w : {"wn", "wc", "wx", "ws"}) pairs[w] = pair_in(dir.path + "/" + w);
    return pairs;
  }();
  return made;
}

// Which version o's files are ("" when neither file is there, "mixed" when
// they are no one version).
std::string version_of(const Pair& pair) {
  if (pair.csv.empty() && pair.meta.empty()) return "";
  for (const auto& [name, whole] : versions())
    if (pair == whole) return name;
  return "mixed";
}

// What a reader's JSON report says it fitted: the levels of id, whether
// they are the texts (01 among them), and the x estimate.
struct Fit {
  size_t levels = 0;
  bool text_ids = false;
  double x = NAN;
};
Fit fit_in(const std::string& json_path) {
  Fit fit;
  const std::string text = read_file(json_path);
  if (text.empty()) return fit;
  const auto report = nlohmann::json::parse(text);
  for (const auto& t : report["tables"]) {
    if (t["name"] == "ClassLevelInfo") {
      fit.levels = t["rows"].size();
      for (const auto& row : t["rows"])
        for (const auto& cell : row) fit.text_ids = fit.text_ids || cell == "01";
    }
    if (t["name"] == "ParameterEstimates")
      for (const auto& row : t["rows"])
        if (row[0] == "x") fit.x = row[3].get<double>();
  }
  return fit;
}

struct KilledCase {
  const char* name;
  const char* point;  // where the killed writer (wc) pauses
  bool copy;          // its backup a copy (link() failing)
  bool first;         // o's first version (no previous o)
  const char* second; // "rd", "wx" or "ws" waiting for the lock; "restored": o.csv put back by cp, then rd
};
void PrintTo(const KilledCase& c, std::ostream* os) { *os << c.name; }

class KilledCommits : public ::testing::TestWithParam<KilledCase> {};

TEST_P(KilledCommits, TheNextRunReadsOrLeavesOneWholeVersion) {
  const KilledCase& c = GetParam();
  const std::string second = c.second;
  const bool restored = second == "restored";
  const std::string waiting = restored ? "rd" : second;
  ASSERT_EQ(versions().size(), 4u);
  TempDir dir;
  write_programs(dir.path);
  const std::string preload = c.copy ? "LD_PRELOAD=" QOR_NOLINK_SHIM " " : "";
  const std::string script =
      kInputs + (c.first ? "" : "\"$VREL\" --work . wn.vrel >/dev/null 2>&1 || exit 92\n") +
      // The sanitizer runtime would refuse to start behind a preloaded library.
      "export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\n" + preload +
      "QOR_TEST_PAUSE_FILE=w.paused QOR_TEST_PAUSE_POINT=" + c.point +
      " \"$VREL\" --work . wc.vrel >/dev/null 2>w.err &\nw=$!\necho $w > w.pid\n"
      "while [ ! -e w.paused ]; do kill -0 $w 2>/dev/null || exit 93; sleep 0.02; done\n" +
      (restored ? "kill -KILL $w\nwait $w\ncp o.csv.old$w o.csv\n\"$VREL\" --work . --json x.json rd.vrel >/dev/null 2>x.err\n"
                  "echo $? > x.status\n"
                : "QOR_TEST_PAUSE_FILE=x.paused QOR_TEST_PAUSE_POINT=lock-wait \"$VREL\" --work . --json x.json " +
                      waiting + ".vrel >/dev/null 2>x.err &\nx=$!\n"
                      "while [ ! -e x.paused ] && kill -0 $x 2>/dev/null; do sleep 0.02; done\n"
                      "kill -KILL $w\nwait $w\ntouch x.paused.release\nwait $x\necho $? > x.status\n") +
      "ls > after.ls\n\"$VREL\" --work . --json after.json rd.vrel >/dev/null 2>after.err\necho $? > after.status\n";
  const auto r = run_shell(dir.path, script);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string w = trimmed(read_file(dir.path + "/w.pid"));
  const std::string said = read_file(dir.path + "/x.err"), point = c.point;
  // The version the second run leaves: its own when it writes; else the
  // killed run's once it has renamed its CSV into place, unless that CSV
  // was put back since.
  const bool new_read = point != "commit-start" && !restored;
  const std::string expected = waiting != "rd" ? waiting : new_read ? "wc" : c.first ? "" : "wn";
  EXPECT_EQ(version_of(pair_in(dir.path)), expected) << said;
  // What the second run said about the killed run's files.
  const std::string note = "NOTE: Data set WORK.O ";
  if (restored) {
    // Another CSV than the run's: which sidecar fits it is not known, so
    // the run's is set aside and named beside the previous one, and the
    // data set is not read.
    EXPECT_TRUE(contains(said, "ERROR: Data set WORK.O cannot be read: run " + w + " ended between its renames, and "
                               "./o.csv has been changed since by another program, so it is not known which sidecar fits "
                               "it: the previous ./o.csv.meta or the run's, set aside as ./o.csv.meta.orphan" + w + "."))
        << said;
    EXPECT_EQ(read_file(dir.path + "/x.status"), "2\n") << said;
    EXPECT_EQ(read_file(dir.path + "/after.status"), "2\n") << read_file(dir.path + "/after.err");
    EXPECT_TRUE(contains(read_file(dir.path + "/after.ls"), "o.csv.meta.orphan" + w)) << read_file(dir.path + "/after.ls");
    EXPECT_EQ(leftovers(dir.path), "") << read_file(dir.path + "/after.ls");
    return;
  } else if (point == "commit-start" && !(c.first && waiting == "rd")) {
    EXPECT_TRUE(contains(said, note + "was being replaced by run " + w + ", which has ended before its new files were in "
                                      "place; the data set is as it was"))
        << said;
  } else if (point == "commit") {
    EXPECT_TRUE(contains(said, note + "was left half-replaced by run " + w + ", which has ended") &&
                contains(said, "which completes the data set"))
        << said;
  } else if (point == "commit-end" && !c.first) {
    EXPECT_TRUE(contains(said, note + "was replaced by run " + w + ", which has ended before it removed the previous data"))
        << said;
  }
  if (c.first && point == "commit-start" && waiting == "rd") {
    // No o yet: the reader says so, and the killed run's temporaries wait
    // for the next writer of o.
    EXPECT_EQ(read_file(dir.path + "/x.status"), "2\n") << said;
    EXPECT_TRUE(contains(said, "ERROR: Data set WORK.O does not exist")) << said;
    return;
  }
  EXPECT_EQ(read_file(dir.path + "/x.status"), "0\n") << said;
  EXPECT_FALSE(contains(said, "ERROR")) << said;
  EXPECT_EQ(leftovers(dir.path), "") << read_file(dir.path + "/after.ls");
  // Both readers fitted one whole version: three levels of id and R's x
  // (1 and 01 merged would give two levels and -0.0866).
  for (const std::string run : {"x", "after"}) {
    if (run == "x" && waiting != "rd") continue;
    SCOPED_TRACE(run);
    const Fit fit = fit_in(dir.path + "/" + run + ".json");
    EXPECT_EQ(read_file(dir.path + "/" + run + ".status"), "0\n") << read_file(dir.path + "/" + run + ".err");
    EXPECT_EQ(fit.levels, 3u);
    EXPECT_EQ(fit.text_ids, expected == "wc");
    // Within the fit's convergence criterion (R's is tighter).
    EXPECT_NEAR(fit.x, kX, 1e-3 * std::abs(kX));
  }
  // Nothing was left to put right after the second run.
  EXPECT_FALSE(contains(read_file(dir.path + "/after.err"), "NOTE: Data set WORK.O")) << read_file(dir.path + "/after.err");
}

INSTANTIATE_TEST_SUITE_P(
    PairRepairs, KilledCommits,
    ::testing::Values(KilledCase{"before_the_renames_then_a_reader", "commit-start", false, false, "rd"},
                      KilledCase{"between_the_renames_then_a_reader", "commit", false, false, "rd"},
                      KilledCase{"after_the_renames_then_a_reader", "commit-end", false, false, "rd"},
                      KilledCase{"before_the_renames_then_a_writer", "commit-start", false, false, "wx"},
                      KilledCase{"between_the_renames_then_a_writer", "commit", false, false, "wx"},
                      KilledCase{"after_the_renames_then_a_writer", "commit-end", false, false, "wx"},
                      KilledCase{"copied_before_the_renames_then_a_reader", "commit-start", true, false, "rd"},
                      KilledCase{"copied_between_the_renames_then_a_reader", "commit", true, false, "rd"},
                      KilledCase{"copied_after_the_renames_then_a_reader", "commit-end", true, false, "rd"},
                      KilledCase{"copied_before_the_renames_then_a_writer", "commit-start", true, false, "wx"},
                      KilledCase{"copied_between_the_renames_then_a_writer", "commit", true, false, "wx"},
                      KilledCase{"copied_after_the_renames_then_a_writer", "commit-end", true, false, "wx"},
                      KilledCase{"first_before_the_renames_then_a_reader", "commit-start", false, true, "rd"},
                      KilledCase{"first_between_the_renames_then_a_reader", "commit", false, true, "rd"},
                      KilledCase{"first_after_the_renames_then_a_reader", "commit-end", false, true, "rd"},
                      KilledCase{"first_before_the_renames_then_a_writer", "commit-start", false, true, "wx"},
                      KilledCase{"first_between_the_renames_then_a_writer", "commit", false, true, "wx"},
                      KilledCase{"first_after_the_renames_then_a_writer", "commit-end", false, true, "wx"},
                      KilledCase{"between_the_renames_then_a_score_writer", "commit", false, false, "ws"},
                      // The previous CSV copied back over the killed run's:
                      // which sidecar fits it is not known.
                      KilledCase{"between_the_renames_then_the_csv_put_back", "commit", false, false, "restored"}),
    [](const ::testing::TestParamInfo<KilledCase>& info) { return std::string(info.param.name); });

// Round after round, two writers of o (two of three versions chosen at
// random: beetles with p; pnew and xb; xd) and two readers started at
// once; one writer, chosen at random, pauses at a step of its commit chosen
// at random and is killed there. No reader reads a mixed pair (which it
// would refuse: a variable of one sidecar missing from the other's CSV),
// and a reader after each round finds one whole version with nothing left.
// (Rounds are few, each a handful of runs, to keep the test short under
// the sanitizers.)
TEST(PairRepairs, WritersAndReadersWithKilledCommitsLeaveNoMixedPair) {
  constexpr int kRounds = 3;
  std::random_device device;
  const unsigned seed = device();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  TempDir dir;
  const std::string fit = "proc pelkanor data=beetles;\n  model killed/n = dose;\n";
  write_file(dir.path + "/w0.vrel", fit + "  output out=o p=p;\nrun;\n");
  write_file(dir.path + "/w1.vrel", fit + "  output out=o p=pnew xbeta=xb;\nrun;\n");
  write_file(dir.path + "/w2.vrel", fit + "  output out=o xbeta=xd;\nrun;\n");
  write_file(dir.path + "/r.vrel", "proc pelkanor data=o;\n  model killed/n = dose;\nrun;\n");
  // The whole versions, each written alone (in a folder of its own).
  auto setup = run_shell(dir.path, "cp " + std::string(QOR_SOURCE_DIR) +
                                       "/examples/beetles.csv .\nfor w in w0 w1 w2; do\n"
                                       "  (mkdir v$w && cd v$w && cp ../beetles.csv . && \"$VREL\" --work . ../$w.vrel "
                                       ">/dev/null 2>&1 && mv o.csv ../$w.csv && mv o.csv.meta ../$w.meta) &\ndone\nwait\n"
                                       "cp w2.csv o.csv && cp w2.meta o.csv.meta\n");
  ASSERT_EQ(setup.exit_status, 0) << setup.err;
  const char* points[] = {"commit-start", "commit", "commit-end"};
  for (int round = 0; round < kRounds; ++round) {
    const int killed = static_cast<int>(random() % 3), other = (killed + 1 + static_cast<int>(random() % 2)) % 3;
    const std::string point = points[random() % 3];
    SCOPED_TRACE("round " + std::to_string(round) + ": w" + std::to_string(killed) + " killed at " + point + " beside w" +
                 std::to_string(other));
    std::string script = "rm -f *.err *.status *.paused*\n";
    for (const int w : {killed, other}) {
      const std::string name = "w" + std::to_string(w);
      script += (w == killed ? "QOR_TEST_PAUSE_FILE=k.paused QOR_TEST_PAUSE_POINT=" + point + " " : std::string()) +
                "\"$VREL\" --work . " + name + ".vrel >/dev/null 2>" + name + ".err &\n" +
                (w == killed ? "k=$!\n" : "pids=\"$pids $!\"\n");
      script += "\"$VREL\" --work . r.vrel >/dev/null 2>r" + std::string(w == killed ? "0" : "1") +
                ".err &\nreaders=\"$readers $!\"\n";
    }
    script +=
        "while [ ! -e k.paused ] && kill -0 $k 2>/dev/null; do sleep 0.02; done\nkill -KILL $k\nwait $k\n"
        "for p in $pids; do wait $p || echo \"writer $p $?\" >> failed; done\n"
        "n=0\nfor p in $readers; do wait $p; echo $? > r$n.status; n=$((n + 1)); done\n"
        "\"$VREL\" --work . r.vrel >/dev/null 2>after.err || echo \"after $?\" >> failed\n"
        "for w in w0 w1 w2; do cmp -s o.csv $w.csv && cmp -s o.csv.meta $w.meta && echo $w > whole; done\n"
        "ls > after.ls\n";
    const auto r = run_shell(dir.path, script);
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(read_file(dir.path + "/failed"), "") << read_file(dir.path + "/after.err");
    EXPECT_NE(read_file(dir.path + "/whole"), "") << read_file(dir.path + "/after.ls");
    EXPECT_EQ(leftovers(dir.path), "");
    // A reader reads one whole version, or says that a commit is under
    // way or cannot be put right; never a mixed pair.
    for (int n = 0; n < 2; ++n) {
      const std::string said = read_file(dir.path + "/r" + std::to_string(n) + ".err");
      if (read_file(dir.path + "/r" + std::to_string(n) + ".status") == "0\n") continue;
      EXPECT_TRUE(contains(said, "ERROR: Data set WORK.O is being replaced by run") ||
                  contains(said, "ERROR: Data set WORK.O is being written by run") ||
                  contains(said, "ERROR: Data set WORK.O cannot be read: run"))
          << said;
    }
    std::filesystem::remove(dir.path + "/failed");
    std::filesystem::remove(dir.path + "/whole");
  }
}

}  // namespace
