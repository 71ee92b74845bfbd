// The generalized-logit, adjacent-category, continuation-ratio and
// unequal-slopes cumulative fits on 70 000 records, enough for the
// likelihood pass to be shared among worker threads: with 2 and with 8
// workers they give the same bits as the fit whose passes run on the
// calling thread (THREADS=NO). The generalized
// logit also agrees with R (VGAM) on the same data.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::Report;

// v / 1000 with three decimals.
std::string thousandths(int v) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%d.%03d", v < 0 ? "-" : "", std::abs(v) / 1000, std::abs(v) % 1000);
  return text;
}

// 70 000 rows: y in 1..4 drawn from a generalized logit in x1, x2 and a 0/1
// g, from a 64-bit xorshift stream (the same file on every platform).
std::string make_csv() {
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto uniform = [&]() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<double>(state >> 11) * 0x1.0p-53;
  };
  std::ostringstream out;
  out << "y,x1,x2,g\n";
  for (int i = 0; i < 70000; ++i) {
    const int a = static_cast<int>(uniform() * 4000.0) - 2000;  // x1 = a / 1000
    const int b = static_cast<int>(uniform() * 2000.0);          // x2 = b / 1000
    const int g = uniform() < 0.4 ? 1 : 0;
    const double x1 = a / 1000.0, x2 = b / 1000.0;
    const double e2 = std::exp(0.3 + 0.8 * x1 - 0.5 * x2 + 0.4 * g);
    const double e3 = std::exp(-0.2 - 0.6 * x1 + 0.7 * x2);
    const double e4 = std::exp(0.1 + 0.2 * x1 + 0.3 * x2 - 0.5 * g);
    const double total = 1.0 + e2 + e3 + e4;
    const double u = uniform() * total;
    const int y = u < 1.0 ? 1 : u < 1.0 + e2 ? 2 : u < 1.0 + e2 + e3 ? 3 : 4;
    out << y << ',' << thousandths(a) << ',' << thousandths(b) << ',' << g << '\n';
  }
  return out.str();
}

int warnings(const std::string& log) {
  int count = 0;
  for (size_t at = log.find("WARNING"); at != std::string::npos; at = log.find("WARNING", at + 1)) ++count;
  return count;
}

class ThreadedNominalFits : public ::testing::Test {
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
  // The continuation-ratio logit is among the procedure's experimental models.
  static Report run(const std::string& options, const std::string& model) {
    static int count = 0;
    const std::string name = *dir_ + "/p" + std::to_string(++count);
    const bool experimental = model.find("crlogit") != std::string::npos;
    std::ofstream(name + ".vrel") << "options " << options << ";\nproc pelkanor data=d"
                                  << (experimental ? " experimental" : "") << ";\n   model " << model << ";\nrun;\n";
    return qor_programs::run_with_report(name + ".vrel", *dir_, name + ".json");
  }
  static std::vector<double> column(const Report& r, const std::string& table, const std::string& name) {
    const qor_json::Value& t = r.table(table);
    std::vector<double> out;
    for (size_t i = 0; i < t["rows"].size(); ++i) out.push_back(qor_programs::number(t, i, name));
    return out;
  }
  static std::string* dir_;
};

std::string* ThreadedNominalFits::dir_ = nullptr;

// One case per model, so that ctest runs them side by side.
class ThreadedNominalModels : public ThreadedNominalFits, public ::testing::WithParamInterface<const char*> {};

const char* const kNominalModels[] = {
    "y(ref='1') = x1 x2 g / link=glogit gconv=1e-12",
    "y = x1 x2 g / link=alogit gconv=1e-12",
    "y = x1 x2 g / link=crlogit gconv=1e-12",
    "y = x1 x2 g / unequalslopes=(x1 g) gconv=1e-12",
    // A slope given by values: x1's slope in response function j is v_j
    // times one parameter.
    "y = x1 x2 g / unequalslopes=(x1=1 0.5 2) gconv=1e-12",
    // Predictors out of order at the estimates: the same warning each way.
    "y = x1 x2 g / link=probit unequalslopes gconv=1e-12",
};

TEST_P(ThreadedNominalModels, WorkerCountsGiveTheSameBitsAndAgreeWithTheCallingThread) {
  const char* model = GetParam();
  const Report two = run("cpucount=2", model);
  const Report eight = run("cpucount=8", model);
  const Report one = run("threads=no", model);
  ASSERT_LE(two.exit_status, 1) << two.log;
  for (const Report* r : {&eight, &one}) {
    EXPECT_EQ(r->exit_status, two.exit_status) << r->log;
    EXPECT_EQ(warnings(r->log), warnings(two.log));
  }
  const std::vector<double> b2 = column(two, "ParameterEstimates", "Estimate");
  const std::vector<double> se2 = column(two, "ParameterEstimates", "StdErr");
  EXPECT_EQ(b2, column(eight, "ParameterEstimates", "Estimate"));
  EXPECT_EQ(se2, column(eight, "ParameterEstimates", "StdErr"));
  EXPECT_EQ(two.listing, eight.listing);
  // From 65,536 records on the calling thread adds the same chunk sums in
  // the same order as the workers: the same bits.
  const std::vector<double> b1 = column(one, "ParameterEstimates", "Estimate");
  ASSERT_GE(b1.size(), 6u);
  EXPECT_EQ(b1, b2);
  EXPECT_EQ(column(one, "ParameterEstimates", "StdErr"), se2);
  EXPECT_EQ(one.listing, two.listing);
}

INSTANTIATE_TEST_SUITE_P(Models, ThreadedNominalModels, ::testing::ValuesIn(kNominalModels));

// R, on the file the test writes (d.csv):
//   library(VGAM); d <- read.csv("d.csv"); d$y <- factor(d$y)
//   f <- vglm(y ~ x1 + x2 + g, family = multinomial(refLevel = 1), data = d,
//             control = vglm.control(epsilon = 1e-14, maxit = 100))
//   print(as.vector(coef(f)), digits = 15)
// (nnet::multinom with reltol = 1e-14 agrees with these to 1.1e-7.)
TEST_F(ThreadedNominalFits, GeneralizedLogitAgreesWithR) {
  const Report r = run("cpucount=4", "y(ref='1') = x1 x2 g / link=glogit gconv=1e-15");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const double expected[] = {0.2569081072030747, -0.2455864868808939, 0.0535696197794931, 0.8102339965820521,
                             -0.6127766231480390, 0.1924292661135978,  -0.4934122791093737, 0.7236884990881687,
                             0.3117189567545397,  0.4331165731572664,  0.0222358696454205,  -0.4484550055269593};
  const std::vector<double> b = column(r, "ParameterEstimates", "Estimate");
  ASSERT_EQ(b.size(), std::size(expected));
  for (size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(b[i], expected[i], 1e-9) << i;
}

}  // namespace
