// The observation diagnostics and the post-fitting statements of the
// conditional analysis end to end through vrel (tests/conditional/
// strata_diagnostics.vrel, strata_sweep.vrel, strata_postfit.vrel) against
// values computed in R from survival::clogit's estimates and covariance
// (tests/reference/conditional_diagnostics_reference.R and
// conditional_strata_sweep_reference.R, outputs in the .out files beside
// them): the predicted probability, Pearson residual, leverage,
// standardized residual and DFBETAs of each observation from indicator
// derivatives of the exact conditional likelihood, single trial and
// events/trials, over strata of every shape; ESTIMATE and LS-means of the
// clogit coefficients.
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
  for (const char* d : {"strata_mix.csv", "strata_et.csv"})
    std::filesystem::copy_file(root + "/tests/conditional/data/" + d, r->work + "/" + d);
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

// Row (1-based) and stratum, then as Expected; NAN for a missing statistic.
struct StratumCase {
  int row, stratum;
  double p, reschi, h, streschi, dfb_x1, dfb_x2;
};

// strata_mix.csv: 1:1 (stratum 1), 1:3 whose last two rows come after the
// large stratum (2), 3 events among 7 with tied rows (3), FREQ (4), a single
// member (5), all events (6), no event (7) and 300 rows with 2 events (8).
// Rows of conditional_strata_sweep_reference.out, "single trial".
const StratumCase kMix[] = {
    {1, 1, 0.838107622442, 0.439504479, 0.164630914626, 0.480866038409, 0.15113260249, -0.189991874633},
    {2, 1, 0.161892377558, -0.439504479, 0.164630914626, -0.480866038409, 0.15113260249, -0.189991874633},
    {3, 2, 0.189164832201, 2.0703610501, 0.0334178449708, 2.10584645579, -0.0746549429401, 0.388678486202},
    {4, 2, 0.216322270635, -0.525390074382, 0.0602979081059, -0.541984375894, 0.067802809242, 0.0926829564528},
    {5, 3, 0.379545210945, 1.27856647459, 0.0347529463231, 1.30137982669, -0.00438528487152, 0.236235609881},
    {6, 3, 0.379545210945, 1.27856647459, 0.0347529463231, 1.30137982669, -0.00438528487152, 0.236235609881},
    {7, 3, 0.379545210945, -0.78212593547, 0.0347529463231, -0.796081341548, 0.00268257075452, -0.144510278536},
    {8, 3, 0.315576548241, 1.47268573577, 0.10446954253, 1.55621608484, -0.35420758909, -0.267894398659},
    {9, 3, 0.315576548241, -0.679031497156, 0.10446954253, -0.71754598576, 0.163319372003, 0.123521760402},
    {10, 3, 0.674034470293, -1.4379878455, 0.154053735079, -1.56344938719, -0.595676618643, -0.102369516742},
    {11, 3, 0.556176800389, -1.11944158145, 0.0754317237295, -1.16421164964, -0.0993466235144, 0.332520614116},
    {12, 4, 0.454298309111, 1.09599125665, 0.0977869274099, 1.15385844186, 0.219231437296, -0.362681207002},
    {13, 4, 0.133200034751, -0.392006010938, 0.040161161638, -0.400123046621, 0.0581785874098, -0.0726919128361},
    {14, 4, 0.164727182659, -0.44408741029, 0.0657271231616, -0.459442948951, 0.0945337722583, 0.0440334332547},
    {15, 4, 0.263538047433, -0.598200131868, 0.0394895718026, -0.610373208031, -0.027756540515, -0.10618993102},
    {16, 5, NAN, NAN, NAN, NAN, NAN, NAN},
    {17, 6, NAN, NAN, NAN, NAN, NAN, NAN},
    {19, 6, NAN, NAN, NAN, NAN, NAN, NAN},
    {20, 7, NAN, NAN, NAN, NAN, NAN, NAN},
    {22, 7, NAN, NAN, NAN, NAN, NAN, NAN},
    {23, 8, 0.00616919342036, -0.0787876171635, 0.00198966378935, -0.0788661147552, 0.000792481911278, -0.00350830396215},
    {26, 8, 0.0036485370635, -0.0605136152674, 0.00195693103202, -0.0605729127983, 0.00255295243921, -3.9944196177e-06},
    {39, 8, 0.00511071886029, 13.9523184574, 0.00187189350509, 13.9653954465, -0.244954994754, 0.601528367159},
    {225, 8, 0.019786362495, 7.038455831, 0.00354481124055, 7.05096409408, 0.35646265626, -0.322119690876},
    {322, 8, 0.0038529216655, -0.0621918329746, 0.00186291467219, -0.0622498430771, 0.00162862852564, -0.00253774783801},
    {323, 2, 0.333249961557, -0.706974141648, 0.108115513891, -0.748598968681, -0.156789158243, -0.149770906647},
    {324, 2, 0.261262935608, -0.594694547352, 0.0629690740454, -0.614351600765, 0.0428406344079, 0.132727743628},
};

// strata_et.csv, events/trials with FREQ: records with 0 < r < n (two
// indicators, with frequency 2 one unit of the record carries them), r = 0
// and r = n in informative strata; all events (4); no event (5); a record of
// frequency 3 alone in its stratum (6: leverage 0, DFBETAs 0). Rows of the
// reference output, "events/trials".
const StratumCase kEventsTrials[] = {
    {1, 1, 0.392631781119, -0.210322238752, 0.0107882344529, -0.211466004337, -0.00407305413535, -0.0361083133391},
    {2, 1, 0.626958535883, -0.371260666457, 0.29553821857, -0.442333897044, 0.68511101216, 0.663721449951},
    {3, 1, 0.463430747173, 0.705920478067, 0.121926453418, 0.75333879627, 0.518167822474, 0.219502024647},
    {4, 2, 0.485304182067, 0.0415840154981, 0.102995957712, 0.0439065409618, -0.00477861046373, -0.0326486140321},
    {5, 2, 0.154374088759, 0.529333326595, 0.0636410136548, 0.54702609788, -0.105055456513, 0.214823979797},
    {6, 2, 0.205947640415, -0.720226070524, 0.119104819347, -0.767373364515, -0.223991766896, -0.227043400543},
    {7, 3, 0.78013665851, -0.474547725362, 0.270781882166, -0.555713786077, -0.584141462521, 0.430838748244},
    {8, 3, 0.297537400937, 0.135616309223, 0.0852809115739, 0.141797328896, -0.0610431809491, 0.032835497118},
    {9, 3, 0.359825257569, -0.457653866606, 0.0481244692685, -0.469080149127, -0.0430515968772, -0.170827185593},
    {10, 3, 0.717532294284, 0.887316735863, 0.182794782098, 0.981551536963, 0.12910567778, -0.445476202219},
    {11, 4, NAN, NAN, NAN, NAN, NAN, NAN},
    {12, 5, NAN, NAN, NAN, NAN, NAN, NAN},
    {13, 6, 0.4, 0, 3.2728035498e-28, 0, -4.18387281801e-15, -5.47104072052e-15},
};

void expect_cases(const Csv& out, const StratumCase* rows, size_t count, size_t total, const std::string& where) {
  ASSERT_EQ(out.rows.size(), total) << where;
  for (size_t k = 0; k < count; ++k) {
    const StratumCase& e = rows[k];
    const auto i = static_cast<size_t>(e.row - 1);
    const std::string at = where + " row " + std::to_string(e.row) + " ";
    ASSERT_EQ(out.num(i, "stratum"), e.stratum) << at;
    const std::pair<const char*, double> values[] = {{"phat", e.p},          {"rc", e.reschi},
                                                     {"lev", e.h},           {"src", e.streschi},
                                                     {"DFBETA_x1", e.dfb_x1}, {"DFBETA_x2", e.dfb_x2}};
    for (const auto& [name, expected] : values) {
      const double actual = out.num(i, name);
      if (std::isnan(expected)) EXPECT_TRUE(std::isnan(actual)) << at << name << " = " << actual;
      else if (std::fabs(expected) < 1e-9) EXPECT_NEAR(actual, 0, 1e-9) << at << name;
      else close(actual, expected, at + name);
    }
  }
}

// Every stratum's statistics come from one sweep over the stratum; each
// shape of stratum, in the log-scale and the rescaled form and read again
// under MULTIPASS, agrees with the statistics R derives by enumerating
// every subset of the stratum's events.
TEST(StrataDiagnosticsShapes, EveryStratumShapeAgreesWithEnumeration) {
  VrelRun r;
  run("strata_sweep.vrel", &r);
  ASSERT_EQ(r.result.exit_status, 0) << r.result.err;
  expect_cases(read_csv(r.work + "/smix.csv"), kMix, std::size(kMix), 324, "single trial");
  expect_cases(read_csv(r.work + "/smix_rs.csv"), kMix, std::size(kMix), 324, "single trial NOLOGSCALE");
  expect_cases(read_csv(r.work + "/set.csv"), kEventsTrials, std::size(kEventsTrials), 13, "events/trials");
  expect_cases(read_csv(r.work + "/set_rs.csv"), kEventsTrials, std::size(kEventsTrials), 13,
               "events/trials MULTIPASS NOLOGSCALE");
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

// ESTIMATE rows and differences of LS-means: rows "estimate ..." and
// "diff ..." of the reference output. The LS-means themselves are not
// estimable after a conditional fit (their intercept is conditioned away):
// missing, with a note.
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
  ASSERT_EQ(means["rows"].size(), 3u);
  for (size_t i = 0; i < 3; ++i)
    for (const char* column : {"Estimate", "StdErr", "zValue", "Probz", "Lower", "Upper"})
      EXPECT_TRUE(std::isnan(number(means, i, column))) << "LS-mean " << i << " " << column;
  EXPECT_NE(r.result.err.find("The LS-means of spontaneous are not estimable after a conditional (STRATA) fit"),
            std::string::npos)
      << r.result.err;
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
  // on the LINK scale no setting is estimable (x'b leaves out the stratum
  // intercepts), so nothing is drawn, with a note.
  EXPECT_NE(r.result.err.find("The EFFECTPLOT statement cannot show probabilities after a conditional (STRATA) fit"),
            std::string::npos)
      << r.result.err;
  EXPECT_NE(r.result.err.find("The settings of the EFFECTPLOT statement are not estimable after a conditional (STRATA) fit"),
            std::string::npos)
      << r.result.err;
  EXPECT_EQ(r.json["graphs"].size(), 0u);
}

}  // namespace
