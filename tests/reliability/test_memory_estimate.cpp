// The memory need STEPMEMORY= refuses by: everything that grows as the
// square of the parameter count, and the CLASS values held at their full
// widths, measured against the peak resident memory of a run, and the need
// stated to two significant digits rather than rounded up to a whole
// megabyte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_reliability::logistic_csv;
using qor_reliability::contains;
using qor_reliability::run_shell;
using qor_reliability::TempDir;
using qor_test::read_file;
using qor_test::write_file;

// d1 (120 rows) with c|m1|m2 x: 37 parameters, whose need lies between 64
// and 128 KB: a 64 KB budget refuses it stating the need in hundredths of
// a megabyte, and the limit to two significant digits as well (rounded
// down, 0.0625 to 0.062); 128 KB lets it run.
TEST(StepMemoryNeed, IsStatedToTwoSignificantDigits) {
  TempDir dir;
  write_file(dir.path + "/p.vrel", "proc pelkanor data=d1;\n  class c m1 m2;\n  model y(event='1') = c|m1|m2 x;\nrun;\n");
  const std::string copy = "cp " + std::string(QOR_SOURCE_DIR) + "/tests/reliability/data/d1.csv .\n";
  auto refused = run_shell(dir.path, copy + "\"$VREL\" --work . -o STEPMEMORY=64K p.vrel >/dev/null");
  EXPECT_EQ(refused.exit_status, 2) << refused.err;
  EXPECT_TRUE(contains(refused.err, "ERROR: The fit's work arrays for the 37 parameters of the model need about 0.0"))
      << refused.err;
  EXPECT_TRUE(contains(refused.err, " MB, more than the 0.062 MB the step may use (system option STEPMEMORY=); the "
                                    "effect c*m1*m2 has 12 of the parameters."))
      << refused.err;
  auto tiny = run_shell(dir.path, copy + "\"$VREL\" --work . -o STEPMEMORY=1K p.vrel >/dev/null");
  EXPECT_TRUE(contains(tiny.err, " MB, more than the 0.00097 MB the step may use")) << tiny.err;
  // One ERROR says why the step stopped: no second, generic one.
  EXPECT_FALSE(contains(refused.err, "Out of memory")) << refused.err;
  auto fitted = run_shell(dir.path, copy + "\"$VREL\" --work . -o STEPMEMORY=128K p.vrel >/dev/null");
  EXPECT_LE(fitted.exit_status, 1) << fitted.err;  // the data are separated: a warning
  EXPECT_FALSE(contains(fitted.err, "ERROR")) << fitted.err;
}

// Reads "need about X MB" from the refusal.
double stated_need(const std::string& err) {
  const std::string key = "need about ";
  const size_t at = err.find(key);
  return at == std::string::npos ? -1 : std::atof(err.c_str() + at + key.size());
}

// The peak resident memory (MB) of each run of `script` lines: every line
// runs vrel under /usr/bin/time; -1 where a run gave no figure.
std::vector<double> peak_megabytes(const TempDir& dir, const std::vector<std::string>& runs) {
  std::string script;
  for (size_t i = 0; i < runs.size(); ++i)
    script += "/usr/bin/time -f %M -o peak" + std::to_string(i) + ".rss \"$VREL\" --work . " + runs[i] +
              " >/dev/null 2>&1\n";
  run_shell(dir.path, script + "true");
  std::vector<double> peaks;
  for (size_t i = 0; i < runs.size(); ++i) {
    // The last line is the peak in kB (a line before it may give the exit status).
    std::string text = read_file(dir.path + "/peak" + std::to_string(i) + ".rss");
    text.erase(text.find_last_not_of("\n") + 1);
    const size_t line = text.rfind('\n');
    peaks.push_back(text.empty() ? -1 : std::atof(text.c_str() + (line == std::string::npos ? 0 : line + 1)) / 1024.0);
  }
  return peaks;
}

bool peaks_measurable(const TempDir& dir) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  (void)dir;
  return false;  // a sanitizer's shadow memory is part of the resident peak
#else
  return run_shell(dir.path, "test -x /usr/bin/time").exit_status == 0;
#endif
}

// A CLASS variable with a level for every two rows: the stated need is
// within 20% of what the run's peak resident memory grows by over a
// 10-level model of the same kind.
TEST(StepMemoryNeed, FollowsThePeakOfAManyLevelModel) {
  TempDir dir;
  if (!peaks_measurable(dir)) GTEST_SKIP() << "no resident peak to measure (sanitizer, or no /usr/bin/time)";
  write_file(dir.path + "/big.csv", logistic_csv(700, 2));
  write_file(dir.path + "/small.csv", logistic_csv(10, 140));
  for (const char* data : {"big", "small"})
    write_file(dir.path + "/" + data + ".vrel", std::string("proc pelkanor data=") + data +
                                                    ";\n  class g;\n  model y(event='1') = g x / maxiter=2;\nrun;\n");
  auto refused = run_shell(dir.path, "\"$VREL\" --work . -o STEPMEMORY=1K big.vrel >/dev/null");
  const double need = stated_need(refused.err);
  ASSERT_GT(need, 0) << refused.err;
  const auto peaks = peak_megabytes(dir, {"-o STEPMEMORY=64G big.vrel", "small.vrel"});
  ASSERT_GT(peaks[0], 0);
  ASSERT_GT(peaks[1], 0);
  const double grown = peaks[0] - peaks[1];
  EXPECT_GT(need, 0.8 * grown) << "need " << need << " MB, peak grew by " << grown << " MB";
  EXPECT_LT(need, 1.2 * grown) << "need " << need << " MB, peak grew by " << grown << " MB";
}

// The log keeps in memory only what its counts and the reports' summary
// need: 28,000 more BY groups (56,000 more log lines, about 48 MB when
// every line was kept) add only their data's few MB to the peak, with the
// reports too, whose JSON still holds every line.
TEST(StepMemoryNeed, TheLogDoesNotGrowWithItsLines) {
  TempDir dir;
  if (!peaks_measurable(dir)) GTEST_SKIP() << "no resident peak to measure (sanitizer, or no /usr/bin/time)";
  for (const int groups : {2000, 30000}) {
    const std::string name = "by" + std::to_string(groups);
    write_file(dir.path + "/" + name + ".csv", qor_reliability::by_groups_csv(groups));
    write_file(dir.path + "/" + name + ".vrel", qor_reliability::by_groups_program(name));
  }
  const auto peaks = peak_megabytes(dir, {"-o THREADS=NO by2000.vrel", "-o THREADS=NO by30000.vrel",
                                          "-o THREADS=NO --json r.json --html r.html by2000.vrel",
                                          "-o THREADS=NO --json r.json --html r.html by30000.vrel"});
  for (const double peak : peaks) ASSERT_GT(peak, 0);
  EXPECT_LT(peaks[1] - peaks[0], 20) << peaks[0] << " MB and " << peaks[1] << " MB";
  EXPECT_LT(peaks[3] - peaks[2], 20) << peaks[2] << " MB and " << peaks[3] << " MB";
  const std::string json = read_file(dir.path + "/r.json");
  size_t lines = 0;
  for (size_t at = json.find("\"log\":["); (at = json.find("\"severity\":", at + 1)) != std::string::npos;) ++lines;
  EXPECT_EQ(lines, 60001u);  // two NOTEs a group, and the data set's
}

// One CLASS value of 300,000 bytes among short ones: each level and the
// design hold the variable's values at that width, which the need counts,
// so a 2 MB budget refuses the step naming the variable, and the model
// without it (the same rows) runs. A wide variable keeps the levels and
// record passes on one thread: 17,000 rows (past the threaded records'
// minimum) fit with four processors as with one.
TEST(StepMemoryNeed, CountsALongClassValueAtItsWidth) {
  TempDir dir;
  std::string csv = "y,x,a\n";
  uint32_t state = 12345;
  auto next = [&]() { return (state = state * 1664525u + 1013904223u) >> 8; };
  for (int i = 0; i < 17000; ++i) {
    const std::string a = i == 8500 ? std::string(300000, 'L') : std::string(1, "pqr"[next() % 3]);
    const double x = (next() % 2000) / 1000.0 - 1.0;
    const bool event = (next() % 1000) / 1000.0 < 0.3 + 0.3 * x;
    csv += std::string(event ? "1," : "0,") + std::to_string(x) + "," + a + "\n";
  }
  write_file(dir.path + "/long.csv", csv);
  write_file(dir.path + "/class.vrel", "proc pelkanor data=long;\n  class a;\n  model y(event='1') = x a;\nrun;\n");
  write_file(dir.path + "/plain.vrel", "proc pelkanor data=long;\n  model y(event='1') = x;\nrun;\n");
  auto refused = run_shell(dir.path, "\"$VREL\" --work . -o STEPMEMORY=2M class.vrel >/dev/null");
  EXPECT_EQ(refused.exit_status, 2) << refused.err;
  EXPECT_TRUE(contains(refused.err, "ERROR: The CLASS variable a has values up to 300000 bytes wide")) << refused.err;
  EXPECT_TRUE(contains(refused.err, "more than the 2 MB it may use (system option STEPMEMORY=)")) << refused.err;
  EXPECT_FALSE(contains(refused.err, "Out of memory")) << refused.err;
  auto plain = run_shell(dir.path, "\"$VREL\" --work . -o STEPMEMORY=2M plain.vrel >/dev/null");
  EXPECT_EQ(plain.exit_status, 0) << plain.err;

  auto four = run_shell(dir.path, "\"$VREL\" --work . -o CPUCOUNT=4 class.vrel");
  auto one = run_shell(dir.path, "\"$VREL\" --work . -o CPUCOUNT=1 class.vrel");
  EXPECT_EQ(four.exit_status, 0) << four.err;
  EXPECT_EQ(four.out, one.out);
  EXPECT_TRUE(contains(four.out, "Analysis of Maximum Likelihood Estimates")) << four.out;
}

// One CLASS value of 10,000,000 bytes among 20,000 rows of three short
// values: its four levels are held once each at the variable's width, and
// the variable six times (the observation store, the design's value, the
// tables' text columns), about (4 + 6) x 10,000,000 bytes or 96 MB, as
// docs/reliability.md counts them. A budget a little above that lets the
// step run; below it the step is refused after the pass that finds the
// levels, before their lists are made, or, when one level each is already
// too much, before the pass; the peak stops growing there. Against the
// same rows fitted without CLASS, the peak of the run grows by about the
// stated need.
TEST(StepMemoryNeed, ALongClassValueIsRefusedBeforeItsCopiesAreMade) {
  TempDir dir;
  std::string csv = "y,x,a\n";
  for (int i = 0; i < 20000; ++i) {
    const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
    csv += std::to_string((h >> 13) & 1) + "," + std::to_string((h >> 17) % 101) + "," +
           (i == 10000 ? std::string(10000000, 'L') : std::string(1, "pqr"[i % 3])) + "\n";
  }
  write_file(dir.path + "/long.csv", csv);
  csv.clear();
  csv.shrink_to_fit();
  write_file(dir.path + "/class.vrel", "proc pelkanor data=long;\n  class a;\n  model y(event='1') = x a;\nrun;\n");
  write_file(dir.path + "/plain.vrel", "proc pelkanor data=long;\n  model y(event='1') = x;\nrun;\n");
  struct Case {
    const char* budget;
    int exit_status;
    const char* refusal;  // null: the step runs
  };
  const Case cases[] = {
      {"40M", 2,
       "ERROR: The CLASS variable a has values up to 10000000 bytes wide, and the design holds several at that "
       "width: the step needs at least 67 MB, more than the 40 MB it may use (system option STEPMEMORY=)."},
      {"90M", 2,
       "ERROR: The CLASS variable a has values up to 10000000 bytes wide, each level and the design holding one at "
       "that width: the step needs about 96 MB, more than the 90 MB it may use (system option STEPMEMORY=)."},
      {"100M", 0, nullptr},
  };
  for (const Case& k : cases) {
    auto r = run_shell(dir.path, std::string("\"$VREL\" --work . -o STEPMEMORY=") + k.budget + " class.vrel");
    EXPECT_EQ(r.exit_status, k.exit_status) << k.budget << "\n" << r.err;
    if (k.refusal != nullptr) {
      EXPECT_TRUE(contains(r.err, k.refusal)) << k.budget << "\n" << r.err;
      EXPECT_FALSE(contains(r.err, "Out of memory")) << r.err;
    } else {
      EXPECT_FALSE(contains(r.err, "ERROR")) << r.err;
      EXPECT_TRUE(contains(r.out, "Analysis of Maximum Likelihood Estimates")) << r.out;
    }
  }

  if (!peaks_measurable(dir)) GTEST_SKIP() << "no resident peak to measure (sanitizer, or no /usr/bin/time)";
  const auto peaks = peak_megabytes(dir, {"plain.vrel", "-o STEPMEMORY=40M class.vrel", "-o STEPMEMORY=90M class.vrel",
                                          "-o STEPMEMORY=100M class.vrel"});
  for (double peak : peaks) ASSERT_GT(peak, 0);
  // Refused before the pass: no copy of the value's width was made.
  EXPECT_LT(peaks[1] - peaks[0], 10) << "peak grew by " << peaks[1] - peaks[0] << " MB";
  // Refused after the pass: what the pass made stays within the budget.
  EXPECT_LT(peaks[2] - peaks[0], 90) << "peak grew by " << peaks[2] - peaks[0] << " MB";
  const double grown = peaks[3] - peaks[0];
  EXPECT_GT(grown, 0.85 * 96) << "peak grew by " << grown << " MB";
  EXPECT_LT(grown, 1.15 * 96) << "peak grew by " << grown << " MB";
}

// Each CLASS variable's levels are held at that variable's own width: a
// 200-level variable beside one 2 MB wide runs within 450 MB of address
// space, where levels as wide as the widest variable took 400 MB more.
TEST(StepMemoryNeed, LevelsOfAShortVariableBesideAWideOneKeepTheirWidth) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer reserves more address space than any limit here";
#endif
  TempDir dir;
  std::string csv = "y,x,a,k\n";
  for (int i = 0; i < 2000; ++i) {
    const std::string a = i == 1000 ? std::string(2000000, 'L') : std::string(1, "pqr"[i % 3]);
    csv += std::string(i % 7 < 3 ? "1," : "0,") + std::to_string((i % 100) / 50.0 - 1.0) + "," + a + "," +
           std::to_string(i % 200) + "\n";
  }
  write_file(dir.path + "/wide.csv", csv);
  write_file(dir.path + "/two.vrel", "options threads=no;\nproc pelkanor data=wide;\n  class a k;\n"
                                     "  model y(event='1') = x a k / maxiter=2;\nrun;\n");
  auto run = run_shell(dir.path, "ulimit -v 450000\n\"$VREL\" --work . two.vrel >/dev/null");
  EXPECT_LE(run.exit_status, 1) << run.err;   // MAXITER=2 warns
  EXPECT_FALSE(contains(run.err, "ERROR")) << run.err;
}

}  // namespace
