// Records kept in the spill file (DATA_ON_DISK: the store the records take
// past the in-memory limit) give the listing and report of the records kept
// in memory, bit for bit: a binary logit with its association statistics, a
// cumulative logit with its equal-slopes test and a generalized logit, each
// on one thread (THREADS=NO) and on 3 and 8 workers. 70 000 rows: enough for
// the likelihood passes to be shared among workers, read from the spill file
// in waves, and for the record-at-a-time readers to cross several blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::Report;

// 70 000 rows from a 64-bit xorshift stream: b binary, o ordinal (3
// levels), n nominal (4 levels and one without usable rows), x1 and x2 with
// three decimals, g in 0..2.
std::string make_csv() {
  uint64_t state = 0x2545F4914F6CDD1Dull;
  auto uniform = [&]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  std::ostringstream out;
  out << "b,o,n,x1,x2,g\n";
  char line[96];
  for (int i = 0; i < 70000; ++i) {
    const int a = static_cast<int>(uniform() * 4000.0) - 2000, c = static_cast<int>(uniform() * 2000.0);
    const int g = static_cast<int>(uniform() * 3.0);
    const double x1 = a / 1000.0, x2 = c / 1000.0;
    const double eta = 0.2 + 0.7 * x1 - 0.4 * x2 + 0.3 * g;
    const int b = uniform() < 1.0 / (1.0 + std::exp(-eta)) ? 1 : 0;
    const double v = (uniform() + 1e-9) / (1.0 + 2e-9);
    const double u = std::log(v / (1.0 - v));
    const int o = eta + u < -0.5 ? 1 : eta + u < 0.8 ? 2 : 3;
    const int n = 1 + static_cast<int>(uniform() * 4.0 * (0.5 + 0.5 / (1.0 + std::exp(-x1)))) % 4;
    // Every 1000th row has n = 5 and no x2: a level of n with no usable row,
    // which the stored records' levels are renumbered for.
    if (i % 1000 == 999) std::snprintf(line, sizeof line, "%d,%d,5,%.3f,,%d\n", b, o, x1, g);
    else std::snprintf(line, sizeof line, "%d,%d,%d,%.3f,%.3f,%d\n", b, o, n, x1, x2, g);
    out << line;
  }
  return out.str();
}

// The report's tables as text, their places in the output's sequence left
// out (the spilled run's log has one more note).
std::string tables_text(const std::string& path) {
  std::ifstream in(path);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t begin = all.find("\"tables\":"), end = all.find(",\"notes\":");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
  const std::string tables = all.substr(begin, end - begin);
  const std::string key = "\"sequence\":";
  std::string out;
  for (size_t at = 0;;) {
    const size_t found = tables.find(key, at);
    if (found == std::string::npos) {
      out += tables.substr(at);
      break;
    }
    out += tables.substr(at, found - at) + key + "_";
    at = found + key.size();
    while (at < tables.size() && tables[at] >= '0' && tables[at] <= '9') ++at;
  }
  return out;
}

class SpilledRecords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(qor_test::make_temp_dir());
    std::ofstream(*dir_ + "/d.csv") << make_csv();
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
  }
  // The run and its JSON report's text.
  static Report run(const std::string& options, const std::string& model, std::string* json) {
    static int count = 0;
    const std::string name = *dir_ + "/p" + std::to_string(++count);
    std::ofstream(name + ".vrel") << "options " << options << ";\nproc pelkanor data=d;\n   class g;\n   model "
                                  << model << ";\nrun;\n";
    Report r = qor_programs::run_with_report(name + ".vrel", *dir_, name + ".json");
    *json = tables_text(name + ".json");
    return r;
  }
  static std::string* dir_;
};

std::string* SpilledRecords::dir_ = nullptr;

// One case per model, so that ctest runs them side by side.
class SpilledModels : public SpilledRecords, public ::testing::WithParamInterface<const char*> {};

const char* const kSpilledModels[] = {
    "b(event='1') = x1 x2 g",
    "o = x1 x2 g",
    "n(ref='1') = x1 x2 g / link=glogit",
};

TEST_P(SpilledModels, GiveTheInMemoryListingAndReportForAnyWorkerCount) {
  const std::string m = GetParam();
  for (const char* options : {"threads=no", "cpucount=3", "cpucount=8"}) {
    SCOPED_TRACE(m + " / " + options);
    std::string memory_json, spilled_json;
    const Report memory = run(options, m, &memory_json);
    const Report spilled = run(options, m + (m.find('/') == std::string::npos ? " /" : "") + " data_on_disk", &spilled_json);
    ASSERT_EQ(memory.exit_status, 0) << memory.log;
    EXPECT_EQ(spilled.exit_status, 0) << spilled.log;
    EXPECT_NE(spilled.log.find("Data are spilled to disk."), std::string::npos);
    EXPECT_FALSE(memory.tables("ParameterEstimates").empty());
    EXPECT_EQ(spilled.listing, memory.listing);
    EXPECT_FALSE(memory_json.empty());
    EXPECT_EQ(spilled_json, memory_json);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, SpilledModels, ::testing::ValuesIn(kSpilledModels));

}  // namespace
