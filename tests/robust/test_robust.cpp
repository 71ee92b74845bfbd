// Bad user input through the runner: each case is a small program and CSV
// file that once crashed, hung, tripped a sanitizer or printed results as if
// nothing were wrong. vrel runs each one with --json; the test checks the
// exit status, the log entry that must explain the failure (catalogue and
// number, or severity), and that no sanitizer report reached standard error.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/json_reader.h"
#include "tests/support/host_fixture.h"

namespace {

struct Case {
  const char* name;
  const char* program;
  std::string csv;   // written as d.csv in the WORK directory
  int exit_status;   // 0 clean, 1 warning, 2 failed step
  int catalogue;     // the log entry that must appear (0: none required)
  int number;
  const char* severity;
  int absent_catalogue = 0;  // a log entry that must not appear (the old, misleading one)
  int absent_number = 0;
};

struct Outcome {
  int exit_status = -1;
  std::string err;
  qor_json::Value json;
};

Outcome run_case(const Case& c) {
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/prog.vrel", c.program);
  qor_test::write_file(dir + "/d.csv", c.csv);
  const qor_test::RunResult run = qor_test::run_vrel("--work " + dir + " --json " + dir + "/r.json " + dir + "/prog.vrel");
  Outcome o;
  o.exit_status = run.exit_status;
  o.err = run.err;
  if (std::filesystem::exists(dir + "/r.json")) o.json = qor_json::parse(qor_test::read_file(dir + "/r.json"));
  std::filesystem::remove_all(dir);
  return o;
}

int logged(const Outcome& o, int catalogue, int number, const std::string& severity) {
  int count = 0;
  const qor_json::Value& log = o.json["log"];
  for (size_t i = 0; i < log.size(); ++i)
    if (static_cast<int>(log[i]["catalogue"].number) == catalogue && static_cast<int>(log[i]["number"].number) == number &&
        log[i]["severity"].text == severity)
      ++count;
  return count;
}

int severities(const Outcome& o, const std::string& severity) {
  int count = 0;
  for (size_t i = 0; i < o.json["log"].size(); ++i) count += o.json["log"][i]["severity"].text == severity;
  return count;
}

void expect_no_sanitizer_report(const Outcome& o, const char* name) {
  for (const char* mark : {"runtime error:", "AddressSanitizer", "LeakSanitizer"})
    EXPECT_EQ(o.err.find(mark), std::string::npos) << name << ": " << o.err;
}

const std::string kBinary = "y,x,c\n0,1,a\n1,2,b\n0,3,a\n1,4,b\n0,5,a\n1,6,b\n1,2,a\n0,7,b\n";
const std::string kTrials = "e,t,x,o\n1,3,1,0.1\n1,2,2,0.2\n0,3,3,0\n2,4,4,0.5\n";
const std::string kTrialsText = "e,t,x\n1,a,1\n1,b,2\n0,c,3\n2,d,4\n";

// Two character levels of 5000 bytes each, as a CLASS variable c and as a
// character response r.
std::string long_levels() {
  const std::string a(5000, 'a'), b(5000, 'b');
  std::string csv = "y,x,c,r\n";
  for (int i = 0; i < 12; ++i)
    csv += std::to_string(i % 2) + "," + std::to_string(i % 5) + "," + (i % 3 ? a : b) + "," + (i % 2 ? a : b) + "\n";
  return csv;
}

// Input that once crashed, hung or misled: each case's exit status and log.
const std::vector<Case>& bad_input_cases() {
  static const std::string longs = long_levels();
  static const std::vector<Case> all = {
      // Formatted values longer than the table row buffer were written past it.
      {"long CLASS levels", "proc pelkanor data=d simple; class c; model y=c; run;", longs, 0, 0, 0, ""},
      {"long response levels", "proc pelkanor data=d simple; model r=x; run;", longs, 0, 0, 0, ""},
      // Squares of 1e300 overflow: the variable was declared a multiple of
      // the intercept and the step ended cleanly.
      {"values too large", "proc pelkanor data=d; model y=x; run;", "y,x\n0,1e300\n1,2e300\n0,3e300\n1,1e300\n1,5e300\n0,2e300\n", 2,
       0, 0, "ERROR"},
      // With offsets of +-800 every predicted probability is 0 or 1: the
      // information vanished, nothing could be swept, and the fit reported
      // convergence with "x = 0" and an intercept of 0 on 0 DF.
      {"offset far outside the data", "proc pelkanor data=d; model y=x / offset=o; run;",
       "y,x,o\n1,1,800\n1,2,-800\n0,3,800\n0,1,-800\n1,5,800\n0,2,-800\n", 2, 0, 0, "ERROR"},
      {"ordinal offset far outside the data", "proc pelkanor data=d; model y=x / offset=o; run;",
       "y,x,o\n1,1,800\n2,2,-800\n3,3,40\n1,1,-40\n2,5,800\n3,2,-40\n", 2, 0, 0, "ERROR"},
      // A CSV number beyond the range of a double turned its whole column
      // into text, and the error then blamed a "character variable".
      {"CSV number overflows", "proc pelkanor data=d; model y=x; run;", "y,x\n0,1e400\n1,2\n0,3\n1,1\n", 2, 0, 0, "ERROR", 174, 8},
      {"CSV number underflows", "proc pelkanor data=d; model y=x; run;", "y,x\n0,1e-400\n1,2\n0,3\n1,1\n", 2, 0, 0, "ERROR", 174, 8},
      // Null statements (";;") are legal: outside a step they failed the run,
      // inside one they were a syntax error.
      {"null statements", "proc pelkanor data=d;; model y=x;;; run;;\n;\n", kBinary, 0, 0, 0, ""},
      // A program saved with a UTF-8 byte-order mark failed its first statement.
      {"program with a byte-order mark", "\xEF\xBB\xBF" "proc pelkanor data=d; model y=x; run;", kBinary, 0, 0, 0, ""},
      // The response nested in itself, with a level whose only observation
      // has a missing frequency: its column had no level text and a null
      // pointer reached memcpy.
      {"level without observations in a nested effect", "proc pelkanor data=d; class c; freq f; model c=x(c); run;",
       "x,f,c\n2.5,.A,long\n3,5,A\n3,4,a\n", 1, 0, 0, ""},
      // A BY group whose CLASS variable has no level, with an events/trials
      // response: the group's design was never built and its reading went
      // through a null pointer.
      {"BY group without CLASS levels", "proc pelkanor data=d; class h; by g; model e/t=x; run;",
       "e,t,x,h,g\n1,3,4,0,b\n2,3,1,1,b\n0,3,2,0,b\n4,3,0,.,c\n1,3,4,0,d\n2,3,1,1,d\n0,3,2,0,d\n", 2, 372, 632, "ERROR"},
      // No intercept and one observed response level, with a nested CLASS
      // effect: the level totals were read past their end (see also
      // NoInterceptWithOneResponseLevel below).
      {"no intercept, one level, nested effect", "proc pelkanor data=d; class c / param=ref; model y=x(c) / noint; run;",
       "y,x,c\n1,3,A\n1,1,c\n", 1, 0, 0, ""},
      // A literal that overflows to infinity was taken as GCONV=inf, and an
      // integer beyond 32 bits was narrowed into MAXITER=.
      {"infinite option value", "proc pelkanor data=d; model y=x / gconv=1e999; run;", kBinary, 2, 0, 0, "ERROR"},
      {"integer option too long", "proc pelkanor data=d; model y=x / maxiter=99999999999999999999999; run;", kBinary, 2, 0, 0,
       "ERROR"},
      {"ordinal values too large", "proc pelkanor data=d; model y=x; run;", "y,x\n1,1e300\n2,2e300\n3,3e300\n1,2e300\n2,1e300\n3,4e300\n",
       2, 0, 0, "ERROR"},
      // An intercept-only model once passed a null pointer to memset.
      {"empty right-hand side", "proc pelkanor data=d; model y=; run;", kBinary, 0, 0, 0, ""},
      // A character offset was read as missing and the fit went ahead.
      {"character offset", "proc pelkanor data=d; model y=x / offset=c; run;", kBinary, 2, 174, 8, "ERROR"},
      {"character trials", "proc pelkanor data=d; model e/t=x; run;", kTrialsText, 2, 174, 8, "ERROR"},
      {"numeric offset still fits", "proc pelkanor data=d; model e/t=x / offset=o; run;", kTrials, 0, 0, 0, ""},
  };
  return all;
}

// One test per case.
class BadInput : public ::testing::TestWithParam<size_t> {};

TEST_P(BadInput, FailsWithAMessage) {
  const Case& c = bad_input_cases()[GetParam()];
  const Outcome o = run_case(c);
  EXPECT_EQ(o.exit_status, c.exit_status) << c.name << ": " << o.err;
  expect_no_sanitizer_report(o, c.name);
  if (c.catalogue != 0) {
    EXPECT_GE(logged(o, c.catalogue, c.number, c.severity), 1) << c.name << ": " << o.err;
  } else if (*c.severity != '\0') {
    EXPECT_GE(severities(o, c.severity), 1) << c.name << ": " << o.err;
  }
  if (c.absent_catalogue != 0) {
    EXPECT_EQ(logged(o, c.absent_catalogue, c.absent_number, "ERROR"), 0) << c.name << ": " << o.err;
  }
  if (c.exit_status == 0) {
    EXPECT_EQ(o.err.find("ERROR"), std::string::npos) << c.name << ": " << o.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BadInput, ::testing::Range<size_t>(0, bad_input_cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return qor_test::param_name(bad_input_cases()[info.param].name);
                         });

// Paths that are not the files the runner needs: a directory given as the
// program ran as an empty program with status 0, a log file that cannot be
// written lost the log silently, and a directory named like a data set was
// reported as an empty file.
TEST(Robust, PathsThatAreNoFiles) {
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/prog.vrel", "proc pelkanor data=d; model y=x; run;");
  qor_test::write_file(dir + "/d.csv", kBinary);
  EXPECT_EQ(qor_test::run_vrel("--work " + dir + " " + dir).exit_status, 3);
  EXPECT_EQ(qor_test::run_vrel("--work " + dir + " --log " + dir + "/no/such/dir/log " + dir + "/prog.vrel").exit_status, 3);
  EXPECT_EQ(qor_test::run_vrel("--work " + dir + " --log " + dir + "/log " + dir + "/prog.vrel").exit_status, 0);
  EXPECT_NE(qor_test::read_file(dir + "/log").find("NOTE"), std::string::npos);
  std::filesystem::create_directory(dir + "/e.csv");
  qor_test::write_file(dir + "/e.vrel", "proc pelkanor data=e; model y=x; run;");
  const qor_test::RunResult r = qor_test::run_vrel("--work " + dir + " " + dir + "/e.vrel");
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_NE(r.err.find("ERROR"), std::string::npos) << r.err;
  std::filesystem::remove_all(dir);
}

// A model without intercept whose response has a single observed level:
// the level totals were read one past their end (the total sits after the
// levels found, not after k + 1 of them). The fit itself is checked against
// R: tests/reference/robust_reference.R (robust_reference.out).
TEST(Robust, NoInterceptWithOneResponseLevel) {
  const Case c{"no intercept, one level", "proc pelkanor data=d; model y=x / noint; run;", "y,x\n1,1\n1,2\n1,-1\n1,0.5\n", 0, 0, 0, ""};
  const Outcome o = run_case(c);
  ASSERT_EQ(o.exit_status, 0) << o.err;
  expect_no_sanitizer_report(o, c.name);
  const qor_json::Value* estimates = nullptr;
  const qor_json::Value* fit = nullptr;
  for (size_t i = 0; i < o.json["tables"].size(); ++i) {
    const qor_json::Value& t = o.json["tables"][i];
    if (t["name"].text == "ParameterEstimates") estimates = &t;
    if (t["name"].text == "FitStatistics") fit = &t;
  }
  ASSERT_TRUE(estimates != nullptr && fit != nullptr);
  // Columns: Variable, DF, Estimate, StdErr, ...; Criterion rows AIC, SC, -2 Log L.
  EXPECT_NEAR((*estimates)["rows"][0][2].number, 0.96066898, 2e-4);
  EXPECT_NEAR((*estimates)["rows"][0][3].number, 1.05120520, 2e-4);
  EXPECT_NEAR((*fit)["rows"][2][2].number, 5.54517744, 1e-6);
  EXPECT_NEAR((*fit)["rows"][2][3].number, 4.45367397, 1e-6);
}

// A header of tens of thousands of names was checked for duplicates pair by
// pair and took minutes. The file must be read and fitted; a pairwise check
// would run into the test's time-out (speed itself is the benchmark's job,
// not a wall-clock bound on a shared machine).
TEST(Robust, WideFileReadsQuickly) {
  std::string csv = "y,x";
  const int extra = 30000;
  for (int i = 0; i < extra; ++i) csv += ",v" + std::to_string(i);
  for (int r = 0; r < 6; ++r) {
    csv += "\n" + std::to_string(r % 2) + "," + std::to_string(r == 2 ? 9 : r);
    for (int i = 0; i < extra; ++i) csv += ",1";
  }
  csv += "\n";
  const Case c{"wide file", "proc pelkanor data=d; model y=x; run;", csv, 0, 0, 0, ""};
  const Outcome o = run_case(c);
  EXPECT_EQ(o.exit_status, 0) << o.err;
  expect_no_sanitizer_report(o, c.name);
}

}  // namespace

// The JSON reader of the end-to-end tests, built into this executable.

