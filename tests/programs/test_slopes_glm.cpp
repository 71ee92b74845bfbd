// A CLASS variable under PARAM=GLM in models fitted through the optimiser
// (adjacent-category logit; cumulative logit with unequal slopes on a
// continuous or on the CLASS variable): estimates, OUTPUT XBETA and Type 3
// tests against tests/reference/slopes_glm_reference.R (maximum likelihood
// with the observed information; sum-coded Wald tests; VGAM::vglm), quoted
// as "## <tag>".
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/programs/selection_checks.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

struct Test3 {
  const char* effect;
  int df;
  double chisq;
};

void expect_type3(const Report& r, int step, const std::vector<Test3>& rows) {
  const auto tables = in_step(r, "ModelANOVA", step);
  ASSERT_EQ(tables.size(), 1u) << "step " << step;
  const qor_json::Value& t = *tables[0];
  ASSERT_EQ(t["rows"].size(), rows.size()) << "step " << step;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string what = "step " + std::to_string(step) + " " + rows[i].effect;
    EXPECT_EQ(text(t, i, "Effect"), rows[i].effect) << what;
    EXPECT_EQ(number(t, i, "DF"), rows[i].df) << what;
    expect_close(number(t, i, "WaldChiSq"), rows[i].chisq, what, 1e-5);
  }
}

}  // namespace

TEST(SlopesGlm, EstimatesXbetaAndType3AgreeWithTheFullRankFit) {
  const std::string work = qor_test::make_temp_dir();
  std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/bw_links.csv", work + "/bw_links.csv");
  const std::string json = work + "/report.json";
  const qor_test::RunResult run = qor_test::run_vrel("--work " + work + " --json " + json + " " +
                                                     std::string(QOR_SOURCE_DIR) + "/tests/programs/slopes_glm.vrel");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  Report r;
  r.exit_status = run.exit_status;
  r.json = qor_json::parse(qor_test::read_file(json));
  const std::string xbeta = qor_test::read_file(work + "/slopes_glm_xb.csv");
  std::filesystem::remove_all(work);

  // ## alogit: y3 = age race smoke (the same as under PARAM=REF).
  expect_type3(r, 0, {{"age", 1, 0.29307635485}, {"race", 2, 9.06542212779}, {"smoke", 1, 10.353125526}});
  // ## alogit: y3 = age race smoke race*smoke.
  expect_type3(r, 1, {{"age", 1, 0.0427530096999}, {"race", 2, 11.6181850142}, {"smoke", 1, 5.60169548851},
                      {"smoke*race", 2, 6.50774147733}});
  // ## cumulative, unequal slopes for age: race and smoke keep their DF.
  expect_type3(r, 2, {{"age", 2, 2.24823481304}, {"race", 2, 12.8027281484}, {"smoke", 1, 5.11370145679},
                      {"smoke*race", 2, 6.69616299068}});
  // ## cumulative, unequal slopes for race: white, aliased with the
  // intercepts, is 0 and the others are the fit with white as reference.
  expect_type3(r, 3, {{"race", 4, 8.83616113554}, {"lwt10", 1, 10.85177913375}});
  const auto estimates = in_step(r, "ParameterEstimates", 3);
  ASSERT_EQ(estimates.size(), 1u);
  const double expected[] = {1.144574190671, 2.136033303747, 1.092260664696, 1.322781384929, 0.464969089507,
                             0.173745354467, 0, 0, -0.179922962023};
  ASSERT_EQ((*estimates[0])["rows"].size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i)
    EXPECT_NEAR(number(*estimates[0], i, "Estimate"), expected[i], 1e-6) << "row " << i;
  // The first white row (row 3, lwt10 10.5): its two linear predictors.
  std::istringstream lines(xbeta);
  std::string line;
  std::vector<double> white;
  while (std::getline(lines, line))
    if (line.find(",white,") != std::string::npos && white.size() < 2) white.push_back(std::stod(line.substr(line.rfind(',') + 1)));
  ASSERT_EQ(white.size(), 2u);
  EXPECT_NEAR(white[0], -0.744616910568, 1e-6);
  EXPECT_NEAR(white[1], 0.246842202509, 1e-6);
}
