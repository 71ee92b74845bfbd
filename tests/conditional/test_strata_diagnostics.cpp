// The observation diagnostics and the post-fitting statements of the
// conditional analysis end to end through vrel (tests/conditional/
// strata_diagnostics.vrel, strata_postfit.vrel) against values computed in R
// from survival::clogit's estimates and covariance
// (tests/reference/conditional_diagnostics_reference.R, output in
// conditional_diagnostics_reference.out): the predicted probability, Pearson
// residual, leverage, standardized residual and DFBETAs of each observation
// from indicator derivatives of the exact conditional likelihood, single
// trial and events/trials; ESTIMATE and LS-means of the clogit coefficients.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"
#include "tests/support/json_reader.h"

namespace {

using qor_programs::find_row;
using qor_programs::number;

struct Csv {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
  double num(size_t row, const std::string& name) const {
    for (size_t c = 0; c < names.size(); ++c)
      if (names[c] == name) {
        if (row >= rows.size()) return NAN;
        const std::string& t = rows[row][c];
        return t.empty() || t[0] == '.' ? NAN : std::stod(t);
      }
    ADD_FAILURE() << "no variable " << name;
    return NAN;
  }
  bool has(const std::string& name) const {
    for (const std::string& n : names)
      if (n == name) return true;
    return false;
  }
};

Csv read_csv(const std::string& path) {
  Csv csv;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) {
    ADD_FAILURE() << "cannot read " << path;
    return csv;
  }
  csv.names = qor_test::split_csv_line(line);
  while (std::getline(in, line))
    if (!line.empty()) csv.rows.push_back(qor_test::split_csv_line(line));
  return csv;
}

struct VrelRun {
  std::string work;
  qor_test::RunResult result;
  qor_json::Value json;
  ~VrelRun() { std::filesystem::remove_all(work); }
};

// Runs a program of this folder in a fresh WORK directory holding copies of
// the infert data sets.
void run(const std::string& program, VrelRun* r) {
  r->work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  for (const char* d : {"infert.csv", "infert_et.csv"})
    std::filesystem::copy_file(root + "/tests/programs/data/" + d, r->work + "/" + d);
  const std::string json = r->work + "/report.json";
  r->result = qor_test::run_vrel("--work " + r->work + " --json " + json + " " + root + "/tests/conditional/" + program);
  if (std::filesystem::exists(json)) r->json = qor_json::parse(qor_test::read_file(json));
}

void close(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, 1e-6 * std::max(std::fabs(expected), 1e-2)) << what;
}

// Row (1-based), then p, Pearson residual, leverage, standardized residual,
// DFBETA of spontaneous and of induced.
struct Expected {
  int row;
  double p, reschi, h, streschi, dfb_spontaneous, dfb_induced;
};

const Expected kSingle[] = {
    {1, 0.866411086979, 0.392665917844, 0.0296389532903, 0.398617655406, 0.0608213001088, 0.0211203792925},
    {2, 0.671695691825, 0.69912045583, 0.0286926972563, 0.709371412482, 0.0889265261084, 0.121921709533},
    {3, 0.333333333333, 1.41421356237, 0, 1.41421356237, 0, 0},
    {4, 0.217150472022, 1.89871052659, 0.0445592538917, 1.94248144466, -0.111564609738, 0.195273471366},
    {5, 0.626880104303, 0.771492947518, 0.014525952511, 0.777158076278, 0.0450573283518, -0.0238497244452},
    {6, 0.595415843308, 0.824316973992, 0.0496819580688, 0.845589838719, 0.0876503799905, 0.181824740922},
    {84, 0.0667944565105, -0.267535584627, 0.0137587683208, -0.269395277155, 0.0277793829031, 0.00964647421831},
    {85, 0.164152154088, -0.443159107737, 0.0115288692961, -0.445735972234, 0.0351106872836, 0.0481381113583},
    {86, 0.333333333333, -0.707106781187, 0, -0.707106781187, 0, 0},
    {248, 0.333333333333, -0.707106781187, 0, -0.707106781187, 0, 0},
};

// Events/trials records (row 5 holds its whole stratum and is left out).
const Expected kGrouped[] = {
    {1, 0.866411086979, 0.392665917844, 0.0296389532903, 0.398617655406, 0.0608213001088, 0.0211203792925},
    {2, 0.0667944565105, -0.378352452197, 0.0296389532903, -0.384087236906, 0.0608213001088, 0.0211203792925},
    {3, 0.164152154088, -0.626721620451, 0.0286926972563, -0.635911018516, 0.0889265261084, 0.121921709533},
    {4, 0.671695691825, 0.69912045583, 0.0286926972563, 0.709371412482, 0.0889265261084, 0.121921709533},
    {6, 0.094485160046, -0.323023423398, 0.00939884318587, -0.324552231903, 0.0295292059321, 0.0292607194791},
    {7, 0.688364367933, -1.48622867606, 0.0368550434251, -1.5143972389, -0.165365887769, 0.0475337350985},
    {8, 0.217150472022, 1.89871052659, 0.0445592538917, 1.94248144466, -0.111564609738, 0.195273471366},
};

void expect_rows(const Csv& out, const Expected* rows, size_t count, const std::string& where) {
  for (size_t k = 0; k < count; ++k) {
    const Expected& e = rows[k];
    const auto i = static_cast<size_t>(e.row - 1);
    const std::string at = where + " row " + std::to_string(e.row) + " ";
    close(out.num(i, "phat"), e.p, at + "P");
    close(out.num(i, "rc"), e.reschi, at + "RESCHI");
    close(out.num(i, "lev"), e.h, at + "H");
    close(out.num(i, "src"), e.streschi, at + "STDRESCHI");
    close(out.num(i, "DFBETA_spontaneous"), e.dfb_spontaneous, at + "DFBETA spontaneous");
    close(out.num(i, "DFBETA_induced"), e.dfb_induced, at + "DFBETA induced");
  }
}

class StrataDiagnostics : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    run_ = new VrelRun;
    run("strata_diagnostics.vrel", run_);
  }
  static void TearDownTestSuite() { delete run_; }
  static VrelRun* run_;
};
VrelRun* StrataDiagnostics::run_ = nullptr;

TEST_F(StrataDiagnostics, OutputStatisticsAgreeWithTheIndicatorDerivatives) {
  const VrelRun& r = *run_;
  ASSERT_EQ(r.result.exit_status, 1) << r.result.err;  // the warning on LOWER and RESDEV
  const Csv single = read_csv(r.work + "/cdiag.csv");
  ASSERT_EQ(single.rows.size(), 248u);
  expect_rows(single, kSingle, std::size(kSingle), "single trial");
  // LOWER and RESDEV are not provided by the conditional analysis.
  EXPECT_FALSE(single.has("lo"));
  EXPECT_FALSE(single.has("rd"));
  EXPECT_NE(r.result.err.find("The conditional analysis does not provide these OUTPUT statistics"), std::string::npos);
  EXPECT_NE(r.result.err.find(" LOWER RESDEV."), std::string::npos) << r.result.err;

  const Csv grouped = read_csv(r.work + "/cdiag_et.csv");
  expect_rows(grouped, kGrouped, std::size(kGrouped), "events/trials");
  expect_rows(read_csv(r.work + "/cdiag_mp.csv"), kGrouped, std::size(kGrouped), "MULTIPASS");
  // The record holding its whole stratum: p is its share, the leverage 0,
  // and the one-step change is not defined (missing DFBETAs).
  close(grouped.num(4, "phat"), 1.0 / 3, "events/trials row 5 P");
  EXPECT_NEAR(grouped.num(4, "lev"), 0, 1e-9);
  EXPECT_TRUE(std::isnan(grouped.num(4, "DFBETA_induced")));
}

// The influence listing has the conditional columns only, with the same
// values as OUT=; IPLOTS draws the index plots without deviance statistics.
TEST_F(StrataDiagnostics, InfluenceListingAndIndexPlots) {
  const VrelRun& r = *run_;
  ASSERT_EQ(r.result.exit_status, 1) << r.result.err;
  const qor_json::Value* listing = nullptr;
  for (const auto& t : r.json["tables"].items)
    if (t["name"].text == "Influence") listing = &t;
  ASSERT_NE(listing, nullptr);
  EXPECT_GE(qor_programs::column(*listing, "ResChi"), 0);
  EXPECT_GE(qor_programs::column(*listing, "HatDiag"), 0);
  EXPECT_GE(qor_programs::column(*listing, "spontaneousDfBeta"), 0);
  EXPECT_LT(qor_programs::column(*listing, "ResDev"), 0);
  EXPECT_LT(qor_programs::column(*listing, "C"), 0);
  EXPECT_LT(qor_programs::column(*listing, "DifDev"), 0);
  close(number(*listing, 3, "ResChi"), kSingle[3].reschi, "listing row 4 ResChi");
  close(number(*listing, 3, "HatDiag"), kSingle[3].h, "listing row 4 HatDiag");
  close(number(*listing, 3, "inducedDfBeta"), kSingle[3].dfb_induced, "listing row 4 DFBETA induced");
  EXPECT_NE(r.result.out.find("Index Plots of the Regression Diagnostics"), std::string::npos);
  EXPECT_NE(r.result.out.find("Pearson Residual |"), std::string::npos);
  EXPECT_EQ(r.result.out.find("Deviance Residual"), std::string::npos);
  EXPECT_EQ(r.result.out.find("Confidence Interval Displacement"), std::string::npos);
}

// With graphics on, IPLOTS is first taken as a request for the influence
// graphics; the conditional analysis drops those, and the index plots are
// drawn on the line printer instead of being lost.
TEST(StrataIndexPlots, GraphicsOnStillGivesTheIndexPlots) {
  VrelRun r;
  run("strata_iplots_graphics.vrel", &r);
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  EXPECT_NE(r.result.out.find("Index Plots of the Regression Diagnostics"), std::string::npos) << r.result.out;
  EXPECT_NE(r.result.out.find("Pearson Residual |"), std::string::npos);
  EXPECT_EQ(r.result.out.find("Deviance Residual"), std::string::npos);
  // The influence request the plots implied is not a listing request.
  for (const auto& t : r.json["tables"].items) EXPECT_NE(t["name"].text, "Influence");
}

// ESTIMATE rows, LS-means at the mean of induced and their differences:
// rows "estimate ...", "lsmean ..." and "diff ..." of the reference output.
TEST(StrataPostfit, EstimateAndLsmeansAgreeWithClogit) {
  VrelRun r;
  run("strata_postfit.vrel", &r);
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  struct Row {
    const char* key;
    double est, se, z, p, lower, upper;
  };
  const Row kEstimates[] = {
      {"s0-s1", -2.04686029591, 0.45081035517, -4.54040212793, 5.61470378473e-06, -2.9304323559, -1.16328823592},
      {"induced", 1.40523130651, 0.361170305153, 3.8907719889, 9.99257983025e-05, 0.697350516126, 2.1131120969}};
  const Row kMeans[] = {
      {"0", -3.12883355242, 0.592624056711, -5.27962629426, 1.29447629385e-07, -4.29035535995, -1.96731174489},
      {"1", -1.08197325651, 0.504983674156, -2.14259056656, 0.0321459893084, -2.07172307064, -0.0922234423874},
      {"2", 0.804608248083, 0.206799126338, 3.8907719889, 9.99257983025e-05, 0.399289408427, 1.20992708774}};
  const Row kDiffs[] = {
      {"0/1", -2.04686029591, 0.45081035517, -4.54040212793, 5.61470378473e-06, -2.9304323559, -1.16328823592},
      {"0/2", -3.9334418005, 0.723907339782, -5.43362607939, 5.5220234313e-08, -5.35227411462, -2.51460948639},
      {"1/2", -1.8865815046, 0.571562462008, -3.30074424057, 0.000964287419664, -3.00682334505, -0.766339664146}};
  auto check = [&](const qor_json::Value& t, int row, const Row& e, const std::string& what) {
    ASSERT_GE(row, 0) << what;
    close(number(t, row, "Estimate"), e.est, what + " Estimate");
    close(number(t, row, "StdErr"), e.se, what + " StdErr");
    close(number(t, row, "zValue"), e.z, what + " zValue");
    close(number(t, row, "Probz"), e.p, what + " Probz");
    close(number(t, row, "Lower"), e.lower, what + " Lower");
    close(number(t, row, "Upper"), e.upper, what + " Upper");
  };
  qor_programs::Report report;
  report.json = r.json;
  const auto& estimates = report.table("Estimate");
  for (const Row& e : kEstimates) check(estimates, find_row(estimates, "Label", e.key), e, e.key);
  const auto& means = report.table("LSMeans");
  for (const Row& e : kMeans) check(means, find_row(means, "spontaneous", e.key), e, std::string("LS-mean ") + e.key);
  const auto& diffs = report.table("Diffs");
  for (const Row& e : kDiffs) {
    const std::string key = e.key;
    check(diffs, find_row(diffs, "spontaneous", key.substr(0, 1), "_spontaneous", key.substr(2)), e, "diff " + key);
  }
}

// ILINK after a conditional fit (strata_ilink.vrel): the inverse link of a
// predictor without the stratum intercepts is no probability. ESTIMATE and
// LSMEANS asking for it are refused by name, alone (exit 1); the ESTIMATE
// without it runs (its row is the "estimate induced" one of the reference
// output).
TEST(StrataPostfit, IlinkIsRefusedAfterAConditionalFit) {
  VrelRun r;
  run("strata_ilink.vrel", &r);
  EXPECT_EQ(r.result.exit_status, 1) << r.result.err;
  size_t refusals = 0;
  for (size_t at = r.result.err.find("ILINK of the"); at != std::string::npos; at = r.result.err.find("ILINK of the", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 2u) << r.result.err;
  EXPECT_NE(r.result.err.find("ILINK of the LSMEANS statement is not available after a conditional (STRATA) fit"),
            std::string::npos)
      << r.result.err;
  qor_programs::Report report;
  report.json = r.json;
  const auto estimates = report.tables("Estimate");
  ASSERT_EQ(estimates.size(), 1u);
  EXPECT_EQ(qor_programs::text(*estimates[0], 0, "Label"), "induced");
  close(number(*estimates[0], 0, "Estimate"), 1.40523130651, "induced Estimate");
  EXPECT_EQ(qor_programs::column(*estimates[0], "Mu"), -1);
  EXPECT_TRUE(report.tables("LSMeans").empty());
  // Step 2: EFFECTPLOT on the probability scale is refused the same way;
  // with LINK it draws x'b at the mean of spontaneous (143/248) with
  // clogit's coefficients ("infert 1:m" of conditional_reference.out).
  EXPECT_NE(r.result.err.find("The EFFECTPLOT statement cannot show probabilities after a conditional (STRATA) fit"),
            std::string::npos)
      << r.result.err;
  ASSERT_EQ(r.json["graphs"].size(), 1u);
  const auto& plot = r.json["graphs"][0];
  EXPECT_EQ(plot["name"].text, "EffectPlot");
  EXPECT_EQ(plot["step"].number, 1);
  const auto& fit = plot["data"][0];
  const double x = number(fit, 0, "_XVAR");
  close(number(fit, 0, "_PROB"), 1.98587551667772 * 143.0 / 248.0 + 1.40901163187514 * x, "x'b on the LINK scale");
}

}  // namespace
