// A data set's folder and the identity of its CSV, and the files and
// messages of a run that cannot all be had:
// - a folder that can be written but not opened or listed (mode 0333, as
//   an unprivileged user): no writer commits and no reader reads there,
//   each failing with an ERROR that names the folder, whether two writers
//   meet (held at the test-only pauses, not by timing) or a writer killed
//   between its renames left the pair half-replaced; never a mixed pair
//   with exit 0;
// - the checksum that tells a committed CSV, the same however its bytes
//   come in pieces;
// - a writer killed between its renames, then its CSV touched, given an
//   old time, or copied with its times and moved back (the same bytes): the
//   next reader completes the pair; with the CSV's bytes edited (also in
//   place with its time put back), the reader fails with an ERROR naming
//   both sidecars, the run's set aside as o.csv.meta.orphanN, which the
//   next writer of o clears; where the run wrote o's first version, the
//   ERROR names the one sidecar there is and never advises removing it;
// - a CONTRAST of 20,000 rows under an address-space limit or a small
//   STEPMEMORY=, and one of 70,000 rows: that CONTRAST alone refused with
//   an ERROR naming it, the fit's estimates kept;
// - a graphs folder that cannot be made: one ERROR for the run; an HTML
//   report in a folder where no file can be made: the ERROR says it is the
//   temporary that could not be made there, and why;
// - a message repeated past the log's limit: counted in one NOTE, the HTML
//   summary counting every one.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "host/files.h"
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

// The inputs in a folder of their own (library src), o written to library
// w (the folder w): wn from the numbered ids, wc from the text ids (the
// run killed in its commit), wx from the numbered ids as px; rd reads o.
const std::string kFit = "  class id;\n  model y(event='1') = x id;\n";
const std::string kLibraries = "libname src 'src';\nlibname w 'w';\n";
const std::map<std::string, std::string> kPrograms = {
    {"wn", kLibraries + "proc pelkanor data=src.numids;\n" + kFit + "  output out=w.o p=p;\nrun;\n"},
    {"wc", kLibraries + "proc pelkanor data=src.charids;\n" + kFit + "  output out=w.o p=p;\nrun;\n"},
    {"wx", kLibraries + "proc pelkanor data=src.numids;\n" + kFit + "  output out=w.o p=px;\nrun;\n"},
    {"rd", kLibraries + "proc pelkanor data=w.o;\n" + kFit + "run;\n"},
};

// tests/reference/char_ids_reference.R: x on the text ids' whole pair.
constexpr double kX = -0.0725088052759;

// The folder set up: the programs, the inputs, the folder w, and the whole
// version each writer leaves when it runs alone (ref_wn/, ref_wc/,
// ref_wx/). The folder is open to all, so that an unprivileged run can make
// its files (and its pause files) there.
std::string setup_script(const std::string& dir) {
  for (const auto& [name, text] : kPrograms) write_file(dir + "/" + name + ".vrel", text);
  std::string script = "chmod 0777 .\nmkdir src w && cp " + std::string(QOR_SOURCE_DIR) +
                       "/tests/reliability/data/charids.csv* " + QOR_SOURCE_DIR +
                       "/tests/reliability/data/numids.csv src/ || exit 90\nchmod 0777 w\n";
  for (const char* v : {"wn", "wc", "wx"})
    script += "\"$VREL\" --work . " + std::string(v) + ".vrel >/dev/null 2>&1 || exit 91\nmkdir ref_" + v +
              " && mv w/o.csv w/o.csv.meta ref_" + v + "/\n";
  return script;
}

// Which whole version w/o is ("" when none, "mixed" when no one version).
std::string version_in(const std::string& dir) {
  const std::string csv = read_file(dir + "/w/o.csv"), meta = read_file(dir + "/w/o.csv.meta");
  if (csv.empty() && meta.empty()) return "";
  for (const char* v : {"wn", "wc", "wx"})
    if (csv == read_file(dir + "/ref_" + std::string(v) + "/o.csv") &&
        meta == read_file(dir + "/ref_" + std::string(v) + "/o.csv.meta"))
      return v;
  return "mixed";
}

// A writer paused at a point of its commit (its pause file p.paused), its
// process number in $w; the script goes on once it is paused or has ended.
std::string paused_writer(const std::string& as, const std::string& program, const std::string& point,
                          const std::string& name) {
  return "QOR_TEST_PAUSE_FILE=" + name + ".paused QOR_TEST_PAUSE_POINT=" + point + " " + as + " \"$VREL\" --work . " +
         program + ".vrel >/dev/null 2>" + name + ".err &\n" + name + "=$!\necho $" + name + " > " + name +
         ".pid\nwhile [ ! -e " + name + ".paused ] && kill -0 $" + name + " 2>/dev/null; do sleep 0.02; done\n";
}

// The x estimate of a JSON report (NaN when none).
double x_in(const std::string& json_path) {
  const std::string text = read_file(json_path);
  if (text.empty()) return NAN;
  const auto report = nlohmann::json::parse(text);
  for (const auto& t : report["tables"])
    if (t["name"] == "ParameterEstimates")
      for (const auto& row : t["rows"])
        if (row[0] == "x") return row[3].get<double>();
  return NAN;
}

// The lines of a text holding a part.
int lines_holding(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

// The checksum of a committed CSV is made as it is written, a block at a
// time, and again when the file is read back in other pieces: it must not
// depend on the pieces, and must tell a changed byte, two words swapped and
// a trailing zero byte.
TEST(PairFolders, TheChecksumOfTheBytesDoesNotDependOnTheirPieces) {
  std::string text(3 * 1048576 + 5, '\0');
  uint64_t seed = 88172645463325252ULL;
  for (char& c : text) {
    seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
    c = static_cast<char>(seed);
  }
  auto whole = [](const std::string& t) {
    host::files::Checksum sum;
    sum.add(t);
    return sum.value();
  };
  host::files::Checksum pieces;
  for (size_t at = 0, n = 1; at < text.size(); at += n, n = n * 3 % 1000003 + 1)
    pieces.add(std::string_view(text).substr(at, n));
  EXPECT_EQ(pieces.value(), whole(text));
  std::string changed = text;
  changed[1234567] ^= 1;
  EXPECT_NE(whole(changed), whole(text));
  std::string swapped = text;
  std::swap_ranges(swapped.begin(), swapped.begin() + 8, swapped.begin() + 8);
  EXPECT_NE(whole(swapped), whole(text));
  EXPECT_NE(whole(text + std::string(1, '\0')), whole(text));
}

struct UnlistedCase {
  const char* name;
  bool killed;  // a writer killed between its renames before the folder lost its read permission
};
void PrintTo(const UnlistedCase& c, std::ostream* os) { *os << c.name; }

class UnlistedFolder : public ::testing::TestWithParam<UnlistedCase> {};

TEST_P(UnlistedFolder, NoRunCommitsOrReadsThereAndTheErrorNamesTheFolder) {
  const UnlistedCase& c = GetParam();
  // Root reads and lists any folder: the runs in the folder drop to the
  // user nobody.
  std::string as;
  if (::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "running as root without setpriv: a run cannot be made to lack the folder's read permission";
    as = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  TempDir dir;
  std::string script = setup_script(dir.path) + "\"$VREL\" --work . wn.vrel >/dev/null 2>&1 || exit 92\n";
  if (c.killed) {
    // wc killed between its renames: its CSV beside wn's sidecar.
    script += paused_writer("", "wc", "commit", "k") + "kill -KILL $k\nwait $k\nls w > killed.ls\nchmod 0333 w\n" +
              as + " \"$VREL\" --work . --json r1.json rd.vrel >/dev/null 2>r1.err\necho $? > r1.status\n" + as +
              " \"$VREL\" --work . wx.vrel >/dev/null 2>a.err\necho $? > a.status\n";
  } else {
    // wc held before its renames, wx waiting for the lock beside it: both
    // fail before either pauses.
    script += "chmod 0333 w\n" + paused_writer(as, "wc", "commit-start", "a") +
              paused_writer(as, "wx", "lock-wait", "b") +
              "touch a.paused.release b.paused.release\nwait $a\necho $? > a.status\nwait $b\necho $? > b.status\n" + as +
              " \"$VREL\" --work . --json r1.json rd.vrel >/dev/null 2>r1.err\necho $? > r1.status\n";
  }
  script += "chmod 0755 w\n";
  const auto r = run_shell(dir.path, script);
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string denied = "folder w cannot be opened (Permission denied); a folder of data sets needs read, write "
                             "and search permission and a working lock";
  // Each writer: one ERROR naming the folder, nothing written.
  for (const char* w : {"a", "b"}) {
    if (c.killed && std::string(w) == "b") continue;
    SCOPED_TRACE(w);
    const std::string said = read_file(dir.path + "/" + w + ".err");
    EXPECT_EQ(read_file(dir.path + "/" + w + ".status"), "2\n") << said;
    // The folder could not be listed (the writer looks for a killed run's
    // files first) or opened.
    EXPECT_EQ(lines_holding(said, "ERROR: Folder w cannot be "), 1) << said;
    EXPECT_EQ(lines_holding(said, " (Permission denied); a folder of data sets needs read, write and search permission "
                                  "and a working lock. Data set W.O was not written; the previous one, if any, is "
                                  "unchanged."),
              1)
        << said;
  }
  // The reader: the ERROR, no estimates.
  const std::string read_said = read_file(dir.path + "/r1.err");
  EXPECT_EQ(read_file(dir.path + "/r1.status"), "2\n") << read_said;
  EXPECT_TRUE(contains(read_said, "ERROR: Data set W.O cannot be read: " + denied + ".")) << read_said;
  EXPECT_TRUE(std::isnan(x_in(dir.path + "/r1.json")));
  if (!c.killed) {
    // The previous pair whole, nothing left behind.
    EXPECT_EQ(version_in(dir.path), "wn");
    EXPECT_EQ(leftovers(dir.path + "/w"), "");
    return;
  }
  // The half-replaced pair waited for a run that can lock the folder: a
  // reader with the folder readable completes it and fits the killed run's
  // whole pair.
  const std::string k = trimmed(read_file(dir.path + "/k.pid"));
  EXPECT_TRUE(contains(read_file(dir.path + "/killed.ls"), "o.csv.meta.tmp" + k)) << read_file(dir.path + "/killed.ls");
  const auto later = run_shell(dir.path, "\"$VREL\" --work . --json r2.json rd.vrel >/dev/null 2>r2.err\necho $? > r2.status\n");
  ASSERT_EQ(later.exit_status, 0) << later.err;
  const std::string said = read_file(dir.path + "/r2.err");
  EXPECT_EQ(read_file(dir.path + "/r2.status"), "0\n") << said;
  EXPECT_TRUE(contains(said, "NOTE: Data set W.O was left half-replaced by run " + k) &&
              contains(said, "which completes the data set"))
      << said;
  EXPECT_EQ(version_in(dir.path), "wc");
  EXPECT_NEAR(x_in(dir.path + "/r2.json"), kX, 1e-3 * std::abs(kX));
}

INSTANTIATE_TEST_SUITE_P(PairFolders, UnlistedFolder,
                         ::testing::Values(UnlistedCase{"two_writers", false},
                                           UnlistedCase{"a_writer_killed_between_its_renames", true}),
                         [](const ::testing::TestParamInfo<UnlistedCase>& info) { return std::string(info.param.name); });

struct ChangedCase {
  const char* name;
  const char* change;  // what is done to w/o.csv after the kill
  bool same_bytes;
  bool first = false;  // the killed run wrote o's first version (no previous sidecar)
};
void PrintTo(const ChangedCase& c, std::ostream* os) { *os << c.name; }

class KilledThenChanged : public ::testing::TestWithParam<ChangedCase> {};

TEST_P(KilledThenChanged, TheSameBytesCompleteThePairOthersSetTheRunsSidecarAside) {
  const ChangedCase& c = GetParam();
  TempDir dir;
  const auto r = run_shell(
      dir.path, setup_script(dir.path) + (c.first ? "" : "\"$VREL\" --work . wn.vrel >/dev/null 2>&1 || exit 92\n") +
                    paused_writer("", "wc", "commit", "k") + "kill -KILL $k\nwait $k\n" + c.change +
                    "\n\"$VREL\" --work . --json r1.json rd.vrel >/dev/null 2>r1.err\necho $? > r1.status\n"
                    "ls w > r1.ls\n\"$VREL\" --work . rd.vrel >/dev/null 2>r2.err\necho $? > r2.status\n");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const std::string k = trimmed(read_file(dir.path + "/k.pid"));
  const std::string said = read_file(dir.path + "/r1.err"), again = read_file(dir.path + "/r2.err");
  if (c.same_bytes) {
    EXPECT_EQ(read_file(dir.path + "/r1.status"), "0\n") << said;
    // A first version had no sidecar before the run's.
    EXPECT_TRUE(contains(said, "NOTE: Data set W.O was left half-replaced by run " + k + ", which has ended: its new data in "
                               "w/o.csv " + (c.first ? "without a sidecar" : "beside the previous sidecar") + ". ") &&
                contains(said, "which completes the data set"))
        << said;
    EXPECT_NEAR(x_in(dir.path + "/r1.json"), kX, 1e-3 * std::abs(kX));
    EXPECT_EQ(read_file(dir.path + "/w/o.csv.meta"), read_file(dir.path + "/ref_wc/o.csv.meta"));
    EXPECT_EQ(leftovers(dir.path + "/w"), "");
    EXPECT_FALSE(contains(read_file(dir.path + "/r1.ls"), "orphan"));
    EXPECT_EQ(read_file(dir.path + "/r2.status"), "0\n") << again;
    return;
  }
  // Which sidecar fits the edited CSV is not known: both are named, each
  // reader fails, and the pair stays as it was left. Where the run wrote
  // the first version, its sidecar is the only one: the ERROR says so and
  // never advises removing it (the CSV would then be read untyped: 01 and
  // 1 one level, a wrong fit without a message).
  const std::string orphan = "w/o.csv.meta.orphan" + k;
  const std::string head = "ERROR: Data set W.O cannot be read: run " + k +
                           " ended between its renames, and w/o.csv has been changed since by another program";
  const std::string error =
      c.first ? head + ": the run wrote the data set's first version, and its sidecar, set aside as " + orphan +
                    ", may no longer fit w/o.csv, which has no other. Write the data set again, or, if the change kept "
                    "the data as the run wrote them, rename " + orphan + " to w/o.csv.meta."
              : head + ", so it is not known which sidecar fits it: the previous w/o.csv.meta or the run's, set aside as " +
                    orphan + ". Remove the one that does not fit, or write the data set again.";
  for (const auto& [status, text] : {std::pair{"r1", said}, std::pair{"r2", again}}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(read_file(dir.path + "/" + status + ".status"), "2\n") << text;
    EXPECT_EQ(lines_holding(text, error), 1) << text;
  }
  EXPECT_TRUE(std::isnan(x_in(dir.path + "/r1.json")));
  EXPECT_EQ(read_file(dir.path + "/w/o.csv.meta"), c.first ? "" : read_file(dir.path + "/ref_wn/o.csv.meta"));
  // The run's sidecar, kept without its identity line.
  EXPECT_EQ(read_file(dir.path + "/" + orphan), read_file(dir.path + "/ref_wc/o.csv.meta"));
  EXPECT_EQ(leftovers(dir.path + "/w"), "");
  // The next writer of o clears it.
  const auto w = run_shell(dir.path, "\"$VREL\" --work . wx.vrel >/dev/null 2>wx.err || exit 93\nls w > wx.ls\n"
                                     "\"$VREL\" --work . rd.vrel >/dev/null 2>r3.err || exit 94\n");
  EXPECT_EQ(w.exit_status, 0) << read_file(dir.path + "/wx.err") << read_file(dir.path + "/r3.err");
  EXPECT_FALSE(contains(read_file(dir.path + "/wx.ls"), "orphan")) << read_file(dir.path + "/wx.ls");
  EXPECT_EQ(version_in(dir.path), "wx");
}

// An edit in place that keeps the size: its bytes differ, so the run's
// sidecar is set aside, also where the modification time is put back (to
// the second, or to the nanosecond as a copy's `touch -r` does).
#define QOR_EDIT_IN_PLACE "tr 1 2 < w/o.csv > edited && cat edited > w/o.csv"
INSTANTIATE_TEST_SUITE_P(
    PairFolders, KilledThenChanged,
    ::testing::Values(ChangedCase{"touched", "touch w/o.csv", true},
                      ChangedCase{"given_an_old_time", "touch -d '1 hour ago' w/o.csv", true},
                      ChangedCase{"copied_with_its_times_and_moved_back", "cp -p w/o.csv w/o.copy && mv w/o.copy w/o.csv", true},
                      // The same size, other bytes, written in place.
                      ChangedCase{"edited", QOR_EDIT_IN_PLACE, false},
                      ChangedCase{"edited_its_time_put_back_to_the_second",
                                  "t=$(stat -c %Y w/o.csv)\n" QOR_EDIT_IN_PLACE "\ntouch -d @$t w/o.csv", false},
                      ChangedCase{"edited_its_time_put_back_to_the_nanosecond",
                                  "t=$(stat -c %.9Y w/o.csv)\n" QOR_EDIT_IN_PLACE "\ntouch -d @$t w/o.csv", false},
                      ChangedCase{"first_version_touched", "touch w/o.csv", true, true},
                      ChangedCase{"first_version_edited", QOR_EDIT_IN_PLACE, false, true},
                      ChangedCase{"first_version_edited_its_time_put_back",
                                  "t=$(stat -c %.9Y w/o.csv)\n" QOR_EDIT_IN_PLACE "\ntouch -d @$t w/o.csv", false, true}),
    [](const ::testing::TestParamInfo<ChangedCase>& info) { return std::string(info.param.name); });
#undef QOR_EDIT_IN_PLACE

// One CONTRAST of many rows "lwt 1" beside the fit of low on lwt: its
// bordered matrix of order rows + 1 does not fit under a 1 GB address-space
// limit or a 256 MB STEPMEMORY=, and at 70,000 rows has more elements than
// a CONTRAST's matrix may: the CONTRAST alone is refused, with an ERROR
// naming it, and the step keeps its estimates (warning status, exit 1).
// Under an address-space limit: not under the sanitizers (build/plain runs
// it).
TEST(AddressSpaceLimit, ACONTRASTOfManyRowsIsRefusedAloneAndTheFitStands) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  // tests/reference/large_contrast_reference.R: glm(low ~ lwt, binomial).
  constexpr double kIntercept = 0.998314323508, kLwt = -0.0140582611615;
  struct Case {
    const char* name;
    int rows;
    const char* limit;  // the shell's limit and vrel's options
    const char* error;  // the ERROR after "The CONTRAST 'big' has N rows"
  };
  const Case cases[] = {
      {"address_space", 20000, "ulimit -v 1048576;", ": its test needs 1600240008 bytes, more memory than the system could give."},
      {"stepmemory", 20000, "export STEPMEMORY_OPTION='-o STEPMEMORY=256M';",
       ": its test needs 1600240008 bytes, more than the 256 MB the step may use (system option STEPMEMORY=)."},
      {"too_many_rows", 70000, "", ", more than the 65534 rows a CONTRAST can have."},
  };
  TempDir dir;
  write_file(dir.path + "/birthwt.csv", read_file(std::string(QOR_SOURCE_DIR) + "/examples/birthwt.csv"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rows = "lwt 1";
    for (int i = 1; i < c.rows; ++i) rows += ", lwt 1";
    write_file(dir.path + "/p.vrel", "proc pelkanor data=birthwt;\n  model low(event='1') = lwt;\n  contrast 'big' " +
                                         rows + ";\n  contrast 'one' lwt 1;\nrun;\n");
    const auto r = run_shell(dir.path, std::string("rm -f r.json\n(") + c.limit +
                                           " exec \"$VREL\" --work . $STEPMEMORY_OPTION --json r.json p.vrel >/dev/null)");
    EXPECT_EQ(r.exit_status, 1) << r.err;
    const std::string error = "ERROR: The CONTRAST big has " + std::to_string(c.rows) + " rows" + c.error +
                              " The contrast is not tested.";
    EXPECT_EQ(lines_holding(r.err, "ERROR"), 1) << r.err;
    EXPECT_TRUE(contains(r.err, error)) << r.err;
    const auto report = nlohmann::json::parse(read_file(dir.path + "/r.json"));
    std::map<std::string, double> estimates;
    double one = NAN;
    for (const auto& t : report["tables"]) {
      if (t["name"] == "ParameterEstimates")
        for (const auto& row : t["rows"]) estimates[row[0].get<std::string>()] = row[2].get<double>();
      if (t["name"] == "ContrastTest")
        for (const auto& row : t["rows"])
          if (row[0] == "one") one = row[2].get<double>();
    }
    EXPECT_NEAR(estimates["Intercept"], kIntercept, 1e-4 * std::abs(kIntercept));
    EXPECT_NEAR(estimates["lwt"], kLwt, 1e-4 * std::abs(kLwt));
    // The other CONTRAST is tested: R's Wald chi-square of lwt.
    EXPECT_NEAR(one, 5.19219368964, 1e-4 * 5.19219368964);
  }
#endif
}

// A graphs folder that cannot be made (a file stands in its path): one
// ERROR for the run naming the folder and the reason, no graph tried, the
// run failed as for a graph that cannot be written. An HTML report in a
// folder where no file can be made: its ERROR says that the temporary
// could not be made there and why.
TEST(PairFolders, AGraphsFolderOrAReportTemporaryThatCannotBeMadeIsNamedOnce) {
  TempDir dir;
  write_file(dir.path + "/birthwt.csv", read_file(std::string(QOR_SOURCE_DIR) + "/examples/birthwt.csv"));
  write_file(dir.path + "/g.vrel", "proc pelkanor data=birthwt plots=all;\n  class race;\n"
                                   "  model low(event='1') = lwt race / influence;\nrun;\n");
  auto r = run_shell(dir.path, "echo file > f\n\"$VREL\" --work . --graphs f/g g.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_EQ(lines_holding(r.err, "ERROR"), 1) << r.err;
  EXPECT_TRUE(contains(r.err, "ERROR: The graphs folder \"f/g\" cannot be made (Not a directory); the run's graphs are "
                              "not written."))
      << r.err;
  // /proc takes no new file.
  r = run_shell(dir.path, "\"$VREL\" --work . --html /proc/version g.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "ERROR: The report file \"/proc/version\" cannot be written: its temporary file cannot be "
                              "made in folder /proc ("))
      << r.err;
}

// The lines of a text that begin with a prefix.
int lines_starting(const std::string& text, const std::string& prefix) {
  int n = 0;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    if (text.compare(at, prefix.size(), prefix) == 0) ++n;
    if (text.find('\n', at) == std::string::npos) break;
  }
  return n;
}

// 150 identical WARNINGs outside steps (OPTIONS naming an option that does
// not exist, on lines of their own) and 150 in a step (a CONTRAST with more
// values than its effect has coefficients, each with a NOTE): 100 of each
// written, one NOTE for the rest of each at the end of the step or of the
// run; the HTML summary counts all 150 of each.
TEST(PairFolders, RepeatsOfAMessageBeyondTheLimitAreCountedInOneNote) {
  TempDir dir;
  write_file(dir.path + "/birthwt.csv", read_file(std::string(QOR_SOURCE_DIR) + "/examples/birthwt.csv"));
  std::string program;
  for (int i = 0; i < 150; ++i) program += "options nosuchoption;\n";
  program += "proc pelkanor data=birthwt;\n  class race;\n  model low(event='1') = lwt race;\n";
  for (int i = 0; i < 150; ++i) program += "  contrast 'c' race 1 -1 0 0;\n";
  program += "run;\n";
  write_file(dir.path + "/p.vrel", program);
  const auto r = run_shell(dir.path, "\"$VREL\" --work . --html r.html p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 1) << r.err;
  EXPECT_EQ(lines_starting(r.err, "WARNING: Option NOSUCHOPTION is not known"), 100) << r.err;
  EXPECT_EQ(lines_starting(r.err, "WARNING: More values are given for the effect race"), 100) << r.err;
  EXPECT_EQ(lines_starting(r.err, "NOTE: The effect race has 2 design columns"), 100) << r.err;
  const std::string rest = "came 150 times (the same text but for a file, line or column): the 50 after the first 100 "
                           "were not written.";
  EXPECT_EQ(lines_holding(r.err, rest), 3) << r.err;
  EXPECT_TRUE(contains(r.err, "NOTE: The WARNING \"Option NOSUCHOPTION is not known; it is ignored. (p.vrel, line 1, "
                              "column 1)\" " + rest))
      << r.err;
  // The step's NOTEs come at its end, the run's after the last step.
  EXPECT_LT(r.err.find("NOTE: The NOTE \"The effect race"), r.err.find("NOTE: The WARNING \"Option"));
  const std::string html = read_file(dir.path + "/r.html");
  EXPECT_EQ(lines_holding(html, "<span class=\"warn\">150 WARNINGs</span>"), 2) << html.substr(0, 2000);
}

}  // namespace
