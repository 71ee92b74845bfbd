// Records built by worker threads give the run of records built on one
// thread: vrel runs the same programs over 20 000 rows (about twenty chunks
// of rows) with one, two, three and eight workers and with threads off, and
// the listing, the log, the JSON report and the OUTPUT data set must be the
// same bytes. Over 80 000 rows (more stored records than the likelihood
// passes share among threads) the fit's sums must also have the same bits
// with threads off, one processor and several. The rows skipped for every
// reason are spread over the chunks: a missing response, covariate, offset
// and CLASS value, a frequency below 1, a weight of 0, a response value and
// a CLASS value that are no level (they occur only in rows that are skipped
// anyway), and under the events/trials syntax rows without trials or with
// more events than trials. Under a TSAN build the vrel these tests run is
// instrumented too: a race ends it with a status other than 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::Report;

constexpr int kRows = 20000;
constexpr int kLargeRows = 80000;

std::string make_csv(int rows) {
  qor_test::Xorshift next(0x9E3779B97F4A7C15ull);
  const char* a_values[] = {"p", "q", "r", "s"};
  std::ostringstream out;
  out << "y,x1,x2,a,b,f,w,off,r,n\n";
  for (int i = 0; i < rows; ++i) {
    const double x1 = static_cast<double>(next() % 4001) / 1000.0 - 2.0;
    const double x2 = static_cast<double>(next() % 2001) / 1000.0;
    std::string a = a_values[next() % 4];
    const int b = 1 + static_cast<int>(next() % 5);
    const double eta = -0.3 + 0.8 * x1 - 0.6 * x2 + (a == "q" ? 0.5 : 0.0) - 0.1 * b;
    const double u = static_cast<double>(next() % 1000000) / 1e6;
    std::string y = u < 1.0 / (1.0 + std::exp(-eta)) ? "1" : "0";
    std::string f = std::to_string(1 + next() % 3);
    const char* w_values[] = {"0.5", "1", "1.5", "2"};
    std::string w = w_values[next() % 4];
    const char* off_values[] = {"-0.2", "0", "0.3"};
    std::string off = off_values[next() % 3];
    std::string x1_text = std::to_string(x1), x2_text = std::to_string(x2);
    const int trials = 1 + static_cast<int>(next() % 5);
    std::string n = std::to_string(trials), r = std::to_string(next() % static_cast<uint64_t>(trials + 1));
    if (i % 59 == 31) n = "0";   // no trials
    if (i % 53 == 37) r = "9";   // more events than trials
    if (i % 47 == 41) r = "";
    if (i % 97 == 5) y = "";
    if (i % 89 == 7) {
      x1_text = "";
      y = "7";  // a response value that is no level
    }
    if (i % 61 == 29) {
      x1_text = "";
      a = "zz";  // a CLASS value that is no level
    }
    if (i % 83 == 11) x2_text = "";
    if (i % 79 == 13) f = "0";
    if (i % 73 == 17) off = "";
    if (i % 71 == 19) a = "";
    if (i % 67 == 23) w = "0";
    out << y << ',' << x1_text << ',' << x2_text << ',' << a << ',' << b << ',' << f << ',' << w << ',' << off
        << ',' << r << ',' << n << '\n';
  }
  return out.str();
}

// A work folder for the suite, its data and the runs of vrel.
class RecordRuns : public ::testing::Test {
 protected:
  static void make_folder(const std::string& file, int rows) {
    dir_ = new std::string(qor_test::make_temp_dir());
    std::ofstream(*dir_ + "/" + file) << make_csv(rows);
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }

  struct Run {
    Report report;
    std::string json;    // the report's bytes
    std::string output;  // the OUTPUT data set's CSV
  };

  // Runs `step` after `options`; the program file, report and output are
  // at the same paths in every run, so that nothing but the options differs.
  static Run run(const std::string& options, const std::string& step) {
    const std::string program = *dir_ + "/p.vrel", json = *dir_ + "/p.json", output = *dir_ + "/o.csv";
    std::filesystem::remove(output);
    std::ofstream(program) << "options " << options << ";\n" << step;
    Run r;
    r.report = qor_programs::run_with_report(program, *dir_, json);
    r.json = read(json);
    r.output = read(output);
    return r;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The log without its first lines, which echo the options statement.
  static std::string log_after_options(const std::string& log) {
    const size_t at = log.find("proc pelkanor");
    return at == std::string::npos ? log : log.substr(at);
  }

  static std::string* dir_;
};

std::string* RecordRuns::dir_ = nullptr;

class ThreadedRecords : public RecordRuns, public ::testing::WithParamInterface<std::tuple<int, int>> {
 protected:
  static void SetUpTestSuite() { make_folder("d.csv", kRows); }
};

// Each step is a case of its own, so that the cases run side by side.
const char* const kSteps[] = {
    "proc pelkanor data=d;\n   class a b / param=ref;\n   freq f;\n   weight w;\n"
    "   model y(event='1') = x1 x2 a b / offset=off;\n   output out=o p=p xbeta=xb;\nrun;\n",
    "proc pelkanor data=d;\n   class a b / param=glm;\n   freq f;\n   weight w;\n"
    "   model y = x1 a b a*b x2;\n   output out=o p=p;\nrun;\n",
    // Events/trials: rows without trials, with more events than trials or
    // without events are skipped as well.
    "proc pelkanor data=d;\n   class a b / param=ref;\n   freq f;\n   weight w;\n"
    "   model r/n = x1 x2 a b / offset=off;\n   output out=o p=p;\nrun;\n",
    // Several response functions: a cumulative model with unequal slopes
    // and generalized logits, under effect coding and frequency order.
    "proc pelkanor data=d;\n   class a / param=effect order=freq;\n   freq f;\n"
    "   model b(descending) = x1 a / unequalslopes=(x1);\n   output out=o p=p;\nrun;\n",
    "proc pelkanor data=d;\n   class a / param=ref;\n   weight w;\n"
    "   model b(order=freq ref='1') = x1 x2 a / link=glogit;\n   output out=o p=p;\nrun;\n",
};

// The worker counts in two halves, each against threads off: a case of its
// own with each step, so that the cases run side by side.
const std::vector<const char*> kWorkerCounts[] = {{"cpucount=2", "cpucount=3"}, {"cpucount=4", "cpucount=9"}};

TEST_P(ThreadedRecords, WorkerCountsGiveTheBytesOfTheOneThreadPass) {
  const char* step = kSteps[std::get<0>(GetParam())];
  // The binary response y holds a value that is no level.
  const bool single_trial = std::string(step).find("model y") != std::string::npos;
  // Events/trials rows with more events than trials end the step with a
  // warning, which names the first such row whatever the worker count.
  const bool events_trials = std::string(step).find("model r/n") != std::string::npos;
  const int exit_status = events_trials ? 1 : 0;
  SCOPED_TRACE(step);
  const Run one = run("threads=no", step);
  ASSERT_EQ(one.report.exit_status, exit_status) << one.report.log;
  if (events_trials) {
    EXPECT_NE(one.report.log.find("WARNING: Observations not used because their events/trials values cannot be counts "
                                  "(events greater than trials): "),
              std::string::npos)
        << one.report.log;
  }
  ASSERT_FALSE(one.output.empty());
  // Every kind of skipped row occurs, and the values that are no level
  // are noted.
  const qor_json::Value& n = one.report.table("NObs");
  EXPECT_EQ(qor_programs::number(n, 0, "NObsRead"), kRows);
  EXPECT_LT(qor_programs::number(n, 0, "NObsUsed"), kRows - 1000);
  if (single_trial) {
    EXPECT_NE(one.report.listing.find("outside the response levels"), std::string::npos);
  }
  for (const char* cpus : kWorkerCounts[std::get<1>(GetParam())]) {
    SCOPED_TRACE(cpus);
    const Run many = run(cpus, step);
    EXPECT_EQ(many.report.exit_status, exit_status) << many.report.log;
    EXPECT_EQ(many.report.listing, one.report.listing);
    EXPECT_EQ(log_after_options(many.report.log), log_after_options(one.report.log));
    EXPECT_EQ(many.json, one.json);
    EXPECT_EQ(many.output, one.output);
  }
}

INSTANTIATE_TEST_SUITE_P(Steps, ThreadedRecords,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kSteps))),
                                            ::testing::Range(0, static_cast<int>(std::size(kWorkerCounts)))),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return "step" + std::to_string(std::get<0>(info.param)) + "_workers" +
                                  std::to_string(std::get<1>(info.param));
                         });

// Over more records than the likelihood passes share among threads: the
// binary logit (Fisher scoring), the cumulative logit and the generalized
// logit add the same chunk sums in the same order under every setting.
class ThreadedFitSums : public RecordRuns,
                        public ::testing::WithParamInterface<std::tuple<int, int>> {
 protected:
  static void SetUpTestSuite() { make_folder("big.csv", kLargeRows); }
};

const char* const kLargeSteps[] = {
    "proc pelkanor data=big;\n   class a / param=ref;\n   freq f;\n"
    "   model y(event='1') = x1 x2 a / offset=off;\n   output out=o p=p;\nrun;\n",
    "proc pelkanor data=big;\n   class a / param=ref;\n   weight w;\n"
    "   model b = x1 x2 a;\n   output out=o p=p;\nrun;\n",
    "proc pelkanor data=big;\n   class a / param=ref;\n   weight w;\n"
    "   model b(ref='1') = x1 x2 a / link=glogit;\n   output out=o p=p;\nrun;\n",
};

// Each step under one processor and under three, against threads off: a
// case of its own, so that the cases run side by side.
const char* const kLargeSettings[] = {"cpucount=1", "cpucount=3"};

TEST_P(ThreadedFitSums, ThreadsOffOneAndSeveralProcessorsGiveTheSameBits) {
  const char* step = kLargeSteps[std::get<0>(GetParam())];
  const char* cpus = kLargeSettings[std::get<1>(GetParam())];
  SCOPED_TRACE(step);
  SCOPED_TRACE(cpus);
  const Run one = run("threads=no", step);
  ASSERT_EQ(one.report.exit_status, 0) << one.report.log;
  ASSERT_FALSE(one.output.empty());
  EXPECT_GE(qor_programs::number(one.report.table("NObs"), 0, "NObsUsed"), 65536);
  const Run many = run(cpus, step);
  EXPECT_EQ(many.report.exit_status, 0) << many.report.log;
  EXPECT_EQ(many.report.listing, one.report.listing);
  // Large texts: say that they differ rather than print them.
  EXPECT_TRUE(many.json == one.json) << "the JSON reports differ";
  EXPECT_TRUE(many.output == one.output) << "the OUTPUT data sets differ";
}

INSTANTIATE_TEST_SUITE_P(Steps, ThreadedFitSums,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kLargeSteps))),
                                            ::testing::Range(0, static_cast<int>(std::size(kLargeSettings)))),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           const std::string cpus = kLargeSettings[std::get<1>(info.param)];
                           return "step" + std::to_string(std::get<0>(info.param)) + "_cpucount" + cpus.substr(cpus.find('=') + 1);
                         });

}  // namespace
