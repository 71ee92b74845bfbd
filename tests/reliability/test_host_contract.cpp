// A host that offers only the procedure's original services: with the slots
// of the data-pass services the module adds (row reads by index, the range
// watch, positioned utility-file reads) left empty, every example program
// and a threaded large step give the same listing, log, JSON report and
// output data sets as with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using qor_reliability::run_shell;
using qor_reliability::TempDir;

// Every file below `dir` by its relative path, with its bytes.
std::map<std::string, std::string> files_below(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = qor_test::read_file(e.path().string());
  return out;
}

// Runs `program` (a path below `dir`/w) in the library `dir`/w, first with
// the full host, then with the pass services' slots empty, in the same
// directory (so that paths in the log agree), and compares everything the
// two runs leave behind.
void expect_same_runs(const std::string& dir, const std::string& setup, const std::string& program) {
  const std::string run = "\"$VREL\" --work . --json report.json " + program + " >listing.txt 2>log.txt; echo $? >status.txt";
  auto full = run_shell(dir, "rm -rf w a && " + setup + " && cd w && " + run + "\ncd .. && mv w a");
  ASSERT_EQ(full.exit_status, 0) << full.err;
  auto lean = run_shell(dir, setup + " && cd w && QOR_TEST_WITHOUT_PASS_SERVICES=1 " + run);
  ASSERT_EQ(lean.exit_status, 0) << lean.err;
  const auto with = files_below(dir + "/a"), without = files_below(dir + "/w");
  EXPECT_NE(with.at("status.txt"), "") << "no run";
  EXPECT_LT(std::stoi(with.at("status.txt")), 3) << with.at("log.txt");
  EXPECT_FALSE(with.at("listing.txt").empty());
  std::vector<std::string> names_with, names_without;
  for (const auto& [name, bytes] : with) names_with.push_back(name);
  for (const auto& [name, bytes] : without) names_without.push_back(name);
  EXPECT_EQ(names_with, names_without);
  for (const auto& [name, bytes] : with) {
    auto it = without.find(name);
    if (it == without.end()) continue;
    EXPECT_TRUE(it->second == bytes) << name << " differs without the pass services";
  }
}

std::vector<std::string> example_programs() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(std::string(QOR_SOURCE_DIR) + "/examples"))
    if (e.path().extension() == ".vrel") names.push_back(e.path().stem().string());
  std::sort(names.begin(), names.end());
  return names;
}

class HostWithoutPassServices : public ::testing::TestWithParam<std::string> {};

TEST_P(HostWithoutPassServices, ExampleGivesTheSameOutputs) {
  TempDir dir;
  // One copy of the folder serves both runs: the examples' own test runs in
  // the folder itself and may add a data set there between two copies.
  ASSERT_EQ(run_shell(dir.path, "cp -r " + std::string(QOR_SOURCE_DIR) + "/examples src").exit_status, 0);
  expect_same_runs(dir.path, "cp -r src w", GetParam() + ".vrel");
}

INSTANTIATE_TEST_SUITE_P(Examples, HostWithoutPassServices, ::testing::ValuesIn(example_programs()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// A step large enough for the threaded record pass, with continuous
// variables under the range watch, missing values and a CLASS variable.
TEST(HostWithoutPassServicesLarge, ThreadedStepGivesTheSameOutputs) {
  TempDir dir;
  std::ostringstream csv;
  csv << "y,x1,x2,a\n";
  qor_test::Xorshift next(0x2545F4914F6CDD1Dull);
  for (int i = 0; i < 20000; ++i) {
    const double x1 = static_cast<double>(next() % 4001) / 1000.0 - 2.0;
    const double x2 = static_cast<double>(next() % 2001) / 1000.0;
    const char* a = i % 3 == 0 ? "p" : i % 3 == 1 ? "q" : "r";
    const double eta = -0.2 + 0.7 * x1 - 0.5 * x2 + (i % 3 == 1 ? 0.4 : 0.0);
    const double u = static_cast<double>(next() % 1000000) / 1e6;
    csv << (u < 1.0 / (1.0 + std::exp(-eta)) ? 1 : 0) << ',';
    if (i % 97 != 3) csv << x1;
    csv << ',' << x2 << ',' << (i % 89 == 5 ? "" : a) << '\n';
  }
  qor_test::write_file(dir.path + "/d.csv", csv.str());
  qor_test::write_file(dir.path + "/p.vrel",
                       "options cpucount=4;\nproc pelkanor data=d;\n   class a / param=ref;\n"
                       "   model y(event='1') = x1 x2 a;\n   output out=o p=p;\nrun;\n");
  expect_same_runs(dir.path, "mkdir w && cp d.csv p.vrel w/", "p.vrel");
}

}  // namespace
