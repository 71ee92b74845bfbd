// The memory need STEPMEMORY= refuses by: everything that grows as the
// square of the parameter count, measured against the peak resident memory
// of a run, and the need stated to two significant digits rather than
// rounded up to a whole megabyte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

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

// A CLASS variable with a level for every two rows: the stated need is
// within 20% of what the run's peak resident memory grows by over a
// 10-level model of the same kind.
TEST(StepMemoryNeed, FollowsThePeakOfAManyLevelModel) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's shadow memory is part of the resident peak";
#endif
  TempDir dir;
  auto has_time = run_shell(dir.path, "test -x /usr/bin/time");
  if (has_time.exit_status != 0) GTEST_SKIP() << "/usr/bin/time is not installed";
  write_file(dir.path + "/big.csv", logistic_csv(700, 2));
  write_file(dir.path + "/small.csv", logistic_csv(10, 140));
  for (const char* data : {"big", "small"})
    write_file(dir.path + "/" + data + ".vrel", std::string("proc pelkanor data=") + data +
                                                    ";\n  class g;\n  model y(event='1') = g x / maxiter=2;\nrun;\n");
  auto refused = run_shell(dir.path, "\"$VREL\" --work . -o STEPMEMORY=1K big.vrel >/dev/null");
  const double need = stated_need(refused.err);
  ASSERT_GT(need, 0) << refused.err;
  auto peak = run_shell(dir.path,
                        "/usr/bin/time -f %M -o big.rss \"$VREL\" --work . -o STEPMEMORY=64G big.vrel >/dev/null 2>&1\n"
                        "/usr/bin/time -f %M -o small.rss \"$VREL\" --work . small.vrel >/dev/null 2>&1\ntrue");
  ASSERT_EQ(peak.exit_status, 0) << peak.err;  // a warning (MAXITER=2) is no failure of the shell
  // The last line is the peak in kB (a line before it may give the exit status).
  auto kilobytes = [&](const char* file) {
    std::string text = read_file(dir.path + "/" + file);
    text.erase(text.find_last_not_of("\n") + 1);
    return std::atof(text.c_str() + (text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1));
  };
  const double grown = (kilobytes("big.rss") - kilobytes("small.rss")) / 1024.0;
  EXPECT_GT(need, 0.8 * grown) << "need " << need << " MB, peak grew by " << grown << " MB";
  EXPECT_LT(need, 1.2 * grown) << "need " << need << " MB, peak grew by " << grown << " MB";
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
