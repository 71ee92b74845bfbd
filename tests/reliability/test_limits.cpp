// Limits on time and memory: MAXTIME= stops an exact enumeration inside a
// stage of many splits, the step's memory budget (system option STEPMEMORY=)
// refuses fit work arrays that would outgrow it and caps the association
// bins, and memory that runs out under an address-space limit ends the step
// with the out-of-memory stop and its message instead of an abort.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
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

// The three Infl patterns of the housing data hold about 560 trials each,
// so a generalized-logit pattern tries some 157,000 splits per state: the
// first two patterns are done within about two seconds, and the time limit
// must be seen while the third one runs, not only after it.
TEST(ExactLimits, MaxtimeStopsAGeneralizedLogitWithinAPattern) {
  TempDir dir;
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=housing exactoptions(maxtime=2);\n  freq Freq;\n  class Infl / param=ref;\n"
             "  model Sat(ref='High') = Infl / link=glogit;\n  exact Infl;\nrun;\n");
  auto r = run_shell(dir.path, "cp " + std::string(QOR_SOURCE_DIR) + "/examples/housing.csv .\n\"$VREL\" --work . p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "ERROR: The exact analysis stopped: it reached the time limit of MAXTIME=.")) << r.err;
}

// A CLASS variable with a level per pair of rows (an ID put in CLASS by
// mistake) gives 2,001 parameters: the work arrays that grow as p squared
// take about 96 MB, so a budget of 20 MB refuses the group before they are
// built, naming the effect.
TEST(StepMemory, RefusesWorkArraysBeyondTheBudget) {
  TempDir dir;
  write_file(dir.path + "/ids.csv", logistic_csv(2000, 2));
  write_file(dir.path + "/p.vrel",
             "options stepmemory=20M;\nproc pelkanor data=ids;\n  class g;\n  model y(event='1') = g x / maxiter=1;\nrun;\n");
  auto refused = run_shell(dir.path, "\"$VREL\" --work . --json out.json p.vrel >/dev/null");
  EXPECT_EQ(refused.exit_status, 2) << refused.err;
  EXPECT_TRUE(contains(refused.err, "ERROR: The fit's work arrays for the 2001 parameters of the model need about ")) << refused.err;
  EXPECT_TRUE(contains(refused.err, "more than the 20 MB the step may use (system option STEPMEMORY=); the effect g has "
                                    "1999 of the parameters."))
      << refused.err;
  EXPECT_FALSE(contains(read_file(dir.path + "/out.json"), "ParameterEstimates"));

  // Values that are not a size are refused and leave the budget alone.
  auto bad = run_shell(dir.path, "\"$VREL\" --work . -o STEPMEMORY=12X -o STEPMEMORY=100 p.vrel >/dev/null");
  EXPECT_TRUE(contains(bad.err, "The value \"12X\" of option STEPMEMORY is not valid")) << bad.err;
  EXPECT_TRUE(contains(bad.err, "The value \"100\" of option STEPMEMORY is not valid")) << bad.err;
  EXPECT_TRUE(contains(bad.err, "more than the 20 MB the step may use")) << bad.err;
}

// A GLM-coded interaction (12 x 10 levels, every cell observed: 143
// parameters, 21 of them dependent) also needs the solve of its
// dependences beside the fit's work arrays. A budget that the work arrays
// alone pass (the need the set-up states at 1 KB) refuses the step when the
// dependences are found, with the budget's ERROR and the larger need, and
// the OUTPUT data set of an earlier run stays as it was; a budget of that
// larger need fits the model.
TEST(StepMemory, CountsTheSolveOfTheDependences) {
  TempDir dir;
  std::string data = "y,a,b\n";
  for (int i = 0; i < 1200; ++i) {
    const int cell = i % 120;
    data += std::to_string(((i / 120) + (i % 7 == 0)) % 2) + ",A" + std::to_string(cell / 10) + ",B" +
            std::to_string(cell % 10) + "\n";
  }
  write_file(dir.path + "/glm.csv", data);
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=glm;\n  class a b / param=glm;\n  model y(event='1') = a b a*b;\n"
             "  output out=o p=p;\nrun;\n");
  auto need = [](const std::string& err) {
    const std::string lead = "need about ";
    const size_t at = err.find(lead);
    return at == std::string::npos ? -1.0 : std::stod(err.substr(at + lead.size()));
  };
  auto run = [&](const std::string& budget) {
    return run_shell(dir.path, "\"$VREL\" --work . -o STEPMEMORY=" + budget + " p.vrel >/dev/null");
  };
  const auto whole = run("1G");
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  const std::string before = read_file(dir.path + "/o.csv");
  ASSERT_FALSE(before.empty());

  const double arrays = need(run("1K").err);
  ASSERT_GT(arrays, 0);
  const std::string below = std::to_string(static_cast<int>(std::ceil(arrays * 1024))) + "K";
  const auto refused = run(below);
  EXPECT_EQ(refused.exit_status, 2) << refused.err;
  EXPECT_TRUE(contains(refused.err, "ERROR: The fit's work arrays for the 143 parameters of the model need about "))
      << refused.err;
  EXPECT_TRUE(contains(refused.err, "the effect a*b has 120 of the parameters.")) << refused.err;
  const double with_solve = need(refused.err);
  EXPECT_GT(with_solve, arrays) << refused.err;
  EXPECT_EQ(read_file(dir.path + "/o.csv"), before);

  const auto fitted = run(std::to_string(static_cast<int>(std::ceil(with_solve * 1024))) + "K");
  EXPECT_EQ(fitted.exit_status, 0) << fitted.err;
}

// The bins of the association statistics cost 8 + 8 (k + 1) bytes each
// (k intercepts): with a budget of 64 KB a binary model holds at most
// floor(64 x 1024 / 24 - 1 + 0.5) = 2730 bins, so BINWIDTH=0.0001 (10,000
// bins) is capped with a note giving the width 1/2730.
TEST(StepMemory, CapsTheAssociationBins) {
  TempDir dir;
  write_file(dir.path + "/tiny.csv", "y,x\n0,1\n0,2\n1,3\n0,4\n1,5\n0,6\n0,2.5\n1,4.5\n");
  write_file(dir.path + "/p.vrel", "proc pelkanor data=tiny;\n  model y(event='1') = x / binwidth=0.0001;\nrun;\n");
  auto r = run_shell(dir.path, "\"$VREL\" --work . -o STEPMEMORY=64K p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "NOTE: The association statistics ask for more bins than the step's memory limit allows; "
                              "the predicted probabilities are binned into 0.0003663-wide intervals (2730 bins)."))
      << r.err;
}

// Under an address-space limit the many-level model runs out of memory
// part-way; whichever allocation fails (a pool block, a host container, the
// module's own), the step ends with the out-of-memory ERROR and status
// 1016, the run with exit 2 and its reports written, never an abort. The
// budget is set high so that it does not refuse the model first.
TEST(OutOfMemory, EndsTheStepWithTheMemoryStop) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
  TempDir dir;
  write_file(dir.path + "/ids.csv", logistic_csv(3000, 2));
  write_file(dir.path + "/p.vrel", "proc pelkanor data=ids;\n  class g;\n  model y(event='1') = g x;\nrun;\n");
  auto r = run_shell(dir.path, "ulimit -v 400000\n\"$VREL\" --work . -o STEPMEMORY=64G --json out.json p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, "ERROR: Out of memory: ")) << r.err;
  const auto report = nlohmann::json::parse(read_file(dir.path + "/out.json"));
  ASSERT_EQ(report["steps"].size(), 1u);
  EXPECT_EQ(report["steps"][0]["status"], 1016);
#endif
}

// One CLASS value of 5 MB among 20,000 rows: each row costs its own value's
// length, not the variable's width, in the reading, the levels and the
// design rows (at the width it took 20,000 x 5 MB per pass, minutes of CPU).
// The run gets 30 s of CPU. The estimates are those of the same data with
// the long value written as "L", which orders the same way.
TEST(LongValues, ARowCostsItsOwnValuesLength) {
  TempDir dir;
  std::string data = "y,x,a\n", short_data = data;
  const char* levels[] = {"p", "q", "r"};
  for (int i = 0; i < 20000; ++i) {
    const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
    const std::string row = std::to_string((h >> 13) & 1) + "," + std::to_string((h >> 17) % 101) + ",";
    const bool long_row = i == 10000 || i == 10001;
    data += row + (long_row ? std::string(5000000, 'L') : levels[(i * 13) % 3]) + "\n";
    short_data += row + (long_row ? "L" : levels[(i * 13) % 3]) + "\n";
  }
  write_file(dir.path + "/longv.csv", data);
  write_file(dir.path + "/shortv.csv", short_data);
  write_file(dir.path + "/long.vrel", "proc pelkanor data=longv;\n  class a;\n  model y(event='1') = x a;\nrun;\n");
  write_file(dir.path + "/short.vrel", "proc pelkanor data=shortv;\n  class a;\n  model y(event='1') = x a;\nrun;\n");
  auto r = run_shell(dir.path,
                     "ulimit -t 30\n\"$VREL\" --work . --json long.json long.vrel >/dev/null &&"
                     " \"$VREL\" --work . --json short.json short.vrel >/dev/null");
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto long_report = nlohmann::json::parse(read_file(dir.path + "/long.json"));
  const auto short_report = nlohmann::json::parse(read_file(dir.path + "/short.json"));
  auto table = [](const nlohmann::json& report, const std::string& name) {
    for (const auto& t : report["tables"])
      if (t["name"] == name) return t;
    return nlohmann::json();
  };
  const auto levels_table = table(long_report, "ClassLevelInfo");
  ASSERT_EQ(levels_table["rows"].size(), 4u);
  // The long level first, as long as the table shows it (never its text in a
  // failure message).
  const std::string long_level = levels_table["rows"][0][2].get<std::string>();
  EXPECT_TRUE(long_level.size() >= 256 && long_level.find_first_not_of('L') == std::string::npos);
  EXPECT_EQ(levels_table["rows"][3][2], "r");
  const auto estimates = table(long_report, "ParameterEstimates")["rows"];
  const auto expected = table(short_report, "ParameterEstimates")["rows"];
  ASSERT_EQ(estimates.size(), 5u);
  ASSERT_EQ(expected.size(), 5u);
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(estimates[k][3], expected[k][3]) << k;
    EXPECT_EQ(estimates[k][4], expected[k][4]) << k;
  }
}

}  // namespace
