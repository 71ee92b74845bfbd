// End-to-end tests of the post-fitting statements served by the post-fitting
// bridge: ESTIMATE, LSMEANS (DIFF, ILINK, CL, AT), LSMESTIMATE and SLICE on
// logistic fits with CLASS effects and a covariate, against linear
// combinations of R's coef() and vcov() (tests/reference/postfit_logistic.R,
// output in postfit_logistic.out); the model store read back by the bridge's
// loader; and statements the bridge refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "bridges/postfit/postfit.h"
#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::find_row;
using qor_programs::number;
using qor_programs::Report;

// Runs a program with the data library pf and a fresh WORK directory (kept
// in *work for the caller to read and remove).
Report run_with_work(const std::string& program, std::string* work) {
  *work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  const qor_test::RunResult run = qor_test::run_vrel("--work " + *work + " --lib pf=" + root +
                                                     "/tests/programs/postfit --json " + *work + "/r.json " + program);
  Report r;
  r.exit_status = run.exit_status;
  r.listing = run.out;
  r.log = run.err;
  const std::string json = qor_test::read_file(*work + "/r.json");
  if (!json.empty()) r.json = qor_json::parse(json);
  return r;
}

Report run_text(const std::string& text, std::string* work) {
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/p.vrel", text);
  Report r = run_with_work(dir + "/p.vrel", work);
  std::filesystem::remove_all(dir);
  return r;
}

void near(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, 1e-8 * std::max(1.0, std::fabs(expected))) << what;
}

struct Expected {
  const char* key;            // level text (LSMeans), "first/second" (Diffs) or label
  double est, se, z, p, lower, upper, mu, semu;
};

int log_count(const Report& r, const std::string& severity, const std::string& part) {
  int n = 0;
  for (const auto& e : r.json["log"].items) n += e["severity"].text == severity && e["text"].text.find(part) != std::string::npos;
  return n;
}

class PostfitEstimates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { report_ = new Report(run_with_work("tests/programs/postfit/estimates.vrel", &work_)); }
  static void TearDownTestSuite() {
    delete report_;
    std::filesystem::remove_all(work_);
  }
  static Report* report_;
  static std::string work_;
};
Report* PostfitEstimates::report_ = nullptr;
std::string PostfitEstimates::work_;

// The step statuses first: every statement of both steps ran.
TEST_F(PostfitEstimates, BothStepsRunClean) {
  const Report& r = *report_;
  ASSERT_EQ(r.json["steps"].size(), 2u) << r.log;
  for (const auto& s : r.json["steps"].items) EXPECT_EQ(s["status"].number, 0) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", ""), 0) << r.log;
}

TEST_F(PostfitEstimates, LsmeansWithDiffIlinkAndClAgreeWithR) {
  const Report& r = *report_;
  const auto means = r.tables("LSMeans");
  const auto diffs = r.tables("Diffs");
  ASSERT_GE(means.size(), 2u);
  ASSERT_EQ(diffs.size(), 2u);
  // postfit_logistic.out, "lsm a=..", "lsm b=.." and "diff ..".
  const Expected kMeans[] = {
      {"hi", -0.0369846087663007, 0.376349271211524, -0.0982720350360762, 0.921716283483344, -0.774615625948785,
       0.700646408416184, 0.490754901618747, 0.0940551505366528},
      {"lo", 0.258869988132099, 0.328138868669545, 0.788903762549374, 0.430168256456871, -0.384270376387927,
       0.902010352652124, 0.564358489595332, 0.0806755609912269},
      {"mid", 1.61823607244262, 0.427019265082977, 3.78960905224772, 0.000150884561882761, 0.781293692175222,
       2.45517845271002, 0.83455171895794, 0.0589607479443274},
      {"p", 0.239658314809177, 0.293342122104642, 0.816992503803069, 0.413932711943453, -0.335281679664472,
       0.814598309282826, 0.559629444605943, 0.0722925025480736},
      {"q", 0.987089319729767, 0.313601493990897, 3.14759125400857, 0.00164621712869512, 0.372441686009655,
       1.60173695344988, 0.728512625293953, 0.0620247244379627},
  };
  for (const Expected& e : kMeans) {
    const bool is_b = std::string(e.key) == "p" || std::string(e.key) == "q";
    const qor_json::Value& t = *means[is_b ? 1 : 0];
    const int row = find_row(t, is_b ? "b" : "a", e.key);
    ASSERT_GE(row, 0) << e.key;
    const std::string what = std::string("LS-mean ") + e.key + " ";
    near(number(t, row, "Estimate"), e.est, what + "Estimate");
    near(number(t, row, "StdErr"), e.se, what + "StdErr");
    near(number(t, row, "zValue"), e.z, what + "zValue");
    near(number(t, row, "Probz"), e.p, what + "Probz");
    near(number(t, row, "Lower"), e.lower, what + "Lower");
    near(number(t, row, "Upper"), e.upper, what + "Upper");
    near(number(t, row, "Mu"), e.mu, what + "Mu");
    near(number(t, row, "StdErrMu"), e.semu, what + "StdErrMu");
  }
  const Expected kDiffs[] = {
      {"hi/lo", -0.295854596898399, 0.499131333687159, -0.592738978562769, 0.55335585118117, -1.27413403448067,
       0.682424840683876, 0, 0},
      {"hi/mid", -1.65522068120892, 0.572650916947763, -2.89045321018827, 0.00384686792094345, -2.77759585414037,
       -0.532845508277466, 0, 0},
      {"lo/mid", -1.35936608431052, 0.540052764394439, -2.51709865023055, 0.01183256936578, -2.41785005227492,
       -0.300882116346124, 0, 0},
      {"p/q", -0.74743100492059, 0.423488085708189, -1.76493986524008, 0.0775738728041323, -1.57745240079045,
       0.0825903909492719, 0, 0},
  };
  for (const Expected& e : kDiffs) {
    const std::string key = e.key;
    const std::string first = key.substr(0, key.find('/')), second = key.substr(key.find('/') + 1);
    const bool is_b = first == "p";
    const qor_json::Value& t = *diffs[is_b ? 1 : 0];
    const int row = find_row(t, is_b ? "b" : "a", first, is_b ? "_b" : "_a", second);
    ASSERT_GE(row, 0) << key;
    near(number(t, row, "Estimate"), e.est, "diff " + key);
    near(number(t, row, "StdErr"), e.se, "diff " + key);
    near(number(t, row, "zValue"), e.z, "diff " + key);
    near(number(t, row, "Probz"), e.p, "diff " + key);
    near(number(t, row, "Lower"), e.lower, "diff " + key);
    near(number(t, row, "Upper"), e.upper, "diff " + key);
  }
}

TEST_F(PostfitEstimates, EstimateRowsWithExpIlinkAndBonferroniAgreeWithR) {
  const auto tables = report_->tables("Estimate");
  ASSERT_EQ(tables.size(), 2u);
  const qor_json::Value& one = *tables[0];
  near(number(one, 0, "Estimate"), -0.295854596898399, "hi vs lo");
  near(number(one, 0, "StdErr"), 0.499131333687159, "hi vs lo");
  near(number(one, 0, "Lower"), -1.27413403448067, "hi vs lo");
  near(number(one, 0, "ExpEstimate"), 0.743895584882126, "hi vs lo");
  near(number(one, 0, "LowerExp"), std::exp(-1.27413403448067), "hi vs lo");
  near(number(one, 0, "UpperExp"), std::exp(0.682424840683876), "hi vs lo");
  const qor_json::Value& two = *tables[1];
  // "est at x=2", "est p-q" and the two "adj" lines.
  const Expected kRows[] = {
      {"at x=2", 1.30577861160149, 0.463476163630831, 2.81735872104432, 0.00484204118874681, 0.397382023192266,
       2.21417520001071, 0.786805907506215, 0.0777445907838647},
      {"b p-q", -0.74743100492059, 0.423488085708189, -1.76493986524008, 0.0775738728041323, -1.57745240079045,
       0.0825903909492719, 0.321381329469741, 0.0923607909709571},
  };
  const double kAdj[][3] = {{0.00968408237749361, 0.266941874259466, 2.34461534894351},
                            {0.155147745608265, -1.69663835533512, 0.201776345493942}};
  for (int k = 0; k < 2; ++k) {
    const Expected& e = kRows[k];
    const int row = find_row(two, "Label", e.key);
    ASSERT_GE(row, 0) << e.key;
    near(number(two, row, "Estimate"), e.est, e.key);
    near(number(two, row, "StdErr"), e.se, e.key);
    near(number(two, row, "Probz"), e.p, e.key);
    near(number(two, row, "Upper"), e.upper, e.key);
    near(number(two, row, "Mu"), e.mu, e.key);
    near(number(two, row, "StdErrMu"), e.semu, e.key);
    near(number(two, row, "LowerMu"), 1 / (1 + std::exp(-e.lower)), e.key);
    near(number(two, row, "Adjp"), kAdj[k][0], e.key);
    near(number(two, row, "AdjLower"), kAdj[k][1], e.key);
    near(number(two, row, "AdjUpper"), kAdj[k][2], e.key);
  }
}

TEST_F(PostfitEstimates, AtLsmestimateAndSlicesAgreeWithR) {
  const Report& r = *report_;
  const auto means = r.tables("LSMeans");
  ASSERT_EQ(means.size(), 4u);
  // LSMEANS a / AT x=1.5: "lsm a=.. x=1.5".
  const qor_json::Value& at = *means[2];
  const std::pair<const char*, double> kAt[] = {{"hi", -0.399169251150572}, {"lo", -0.103314654252173}, {"mid", 1.25605143005835}};
  for (const auto& [level, est] : kAt) near(number(at, static_cast<size_t>(find_row(at, "a", level)), "Estimate"), est, level);
  near(number(at, static_cast<size_t>(find_row(at, "a", "mid")), "StdErr"), 0.403613416933575, "mid x=1.5");
  // LSMESTIMATE a 'hi+lo vs mid' 1 1 -2 / DIVISOR=2: "lsme hi+lo-mid".
  const qor_json::Value& lsme = r.table("LSMEstimates");
  near(number(lsme, 0, "Estimate"), -1.50729338275972, "lsmestimate");
  near(number(lsme, 0, "StdErr"), 0.4975037773108, "lsmestimate");
  near(number(lsme, 0, "Probz"), 0.00244786682740779, "lsmestimate");
  near(number(lsme, 0, "Lower"), -2.48238286846152, "lsmestimate");
  // The interaction model: "lsm a*b" and "slice b=".
  const qor_json::Value& cells = *means[3];
  near(number(cells, static_cast<size_t>(find_row(cells, "a", "mid", "b", "q")), "Estimate"), 1.83927350410877, "mid q");
  near(number(cells, static_cast<size_t>(find_row(cells, "a", "hi", "b", "p")), "StdErr"), 0.530612057334343, "hi p");
  const qor_json::Value& slices = r.table("SliceTests");
  const double kSlices[][2] = {{6.36794770278028, 0.0414207278230837}, {3.59420763100961, 0.165778318222477}};
  for (int k = 0; k < 2; ++k) {
    const int row = find_row(slices, "Slice", k == 0 ? "b p" : "b q");
    ASSERT_GE(row, 0);
    EXPECT_EQ(number(slices, static_cast<size_t>(row), "NumDF"), 2);
    near(number(slices, static_cast<size_t>(row), "ChiSq"), kSlices[k][0], "slice");
    near(number(slices, static_cast<size_t>(row), "ProbChiSq"), kSlices[k][1], "slice");
  }
}

// The store written by STORE reads back into the same model: the ESTIMATE
// statement run on the loaded model gives R's values and the printed ones.
TEST_F(PostfitEstimates, StoreReadsBackIntoTheSameModel) {
  std::vector<postfit::Model> groups;
  std::string label;
  const std::string path = work_ + "/pfstore.qorstore";
  ASSERT_EQ(postfit::read_store(path, &groups, &label), "");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(label, "two factors and x");
  const postfit::Model& m = groups[0];
  EXPECT_EQ(m.size(), 7);
  EXPECT_EQ(m.distribution, 4);
  EXPECT_EQ(m.link, 2);
  const postfit::Statement s =
      postfit::parse_statement("estimate 'at x=2' intercept 1 a 0 0 1 b 1 0 x 2, 'b p-q' b 1 -1 / ilink cl adjust=bon;");
  ASSERT_EQ(s.error, "");
  std::vector<postfit::Combination> rows;
  ASSERT_EQ(postfit::estimate_rows(m, s, &rows), "");
  postfit::evaluate(m, &rows);
  ASSERT_EQ(rows.size(), 2u);
  near(rows[0].estimate, 1.30577861160149, "loaded at x=2");
  near(rows[0].std_err, 0.463476163630831, "loaded at x=2");
  near(rows[1].estimate, -0.74743100492059, "loaded b p-q");
  const qor_json::Value& printed = *report_->tables("Estimate")[1];
  EXPECT_EQ(rows[0].estimate, number(printed, 0, "Estimate"));
  EXPECT_EQ(rows[0].std_err, number(printed, 0, "StdErr"));
  // DIVISOR= divides every coefficient: a 2 -2 0 / DIVISOR=2 is hi - lo.
  const postfit::Statement half = postfit::parse_statement("estimate 'half' a 2 -2 0 / divisor=2;");
  ASSERT_EQ(half.error, "");
  std::vector<postfit::Combination> halves;
  ASSERT_EQ(postfit::estimate_rows(m, half, &halves), "");
  postfit::evaluate(m, &halves);
  near(halves[0].estimate, -0.295854596898399, "divisor");
  near(halves[0].std_err, 0.499131333687159, "divisor");
  // Under less-than-full-rank coding one level's parameter alone is not
  // estimable; differences of levels and the intercept with one level are.
  const std::pair<const char*, bool> kEstimable[] = {
      {"estimate 'e' a 1 0 0;", false}, {"estimate 'e' a 1 -1 0;", true},
      {"estimate 'e' intercept 1 a 0 1 0 b 0 1;", true}, {"estimate 'e' intercept 1 a 1 0 0;", false},
      {"estimate 'e' x 1;", true}};
  for (const auto& [text, expected] : kEstimable) {
    std::vector<postfit::Combination> one;
    ASSERT_EQ(postfit::estimate_rows(m, postfit::parse_statement(text), &one), "") << text;
    EXPECT_EQ(one[0].estimable, expected) << text;
  }
  // LS-means need the coded cells and covariate means of the store.
  std::vector<double> x;
  ASSERT_EQ(postfit::covariate_values(m, postfit::Statement{}, &x), "");
  std::vector<postfit::Combination> means;
  ASSERT_EQ(postfit::lsmeans_of(m, postfit::find_effect(m, "a"), x, &means), "");
  postfit::evaluate(m, &means);
  near(means[2].estimate, 1.61823607244262, "loaded LS-mean mid");

  // A damaged store is refused, not half read.
  const std::string text = qor_test::read_file(path);
  qor_test::write_file(path, text.substr(0, text.size() / 2));
  EXPECT_NE(postfit::read_store(path, &groups, &label), "");
  qor_test::write_file(path, "not a store\n");
  EXPECT_NE(postfit::read_store(path, &groups, &label), "");
}

// Statements and options the bridge does not serve are named in the log and
// fail the step; the statements it serves still print.
TEST(PostfitRefusals, RefusedStatementsAreNamedAndTheStatusSaysSo) {
  std::string work;
  const Report r = run_text(
      "proc pelkanor data=pf.pfdata;\n class a b / param=glm;\n model y(event='1') = a x;\n"
      " estimate 'ok' a 1 -1 0;\n estimate 'tukey' a 1 -1 0 / adjust=tukey;\n lsmeans a / pdiff;\n"
      " code file='x.txt';\n effectplot;\n estimate 'too many' x 1 2;\nrun;\n",
      &work);
  std::filesystem::remove_all(work);
  ASSERT_EQ(r.json["steps"].size(), 1u) << r.log;
  EXPECT_EQ(r.json["steps"][0]["status"].number, 1012) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", "ADJUST=TUKEY"), 1) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", "option PDIFF of the LSMEANS"), 1) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", "CODE statement"), 1) << r.log;
  EXPECT_EQ(log_count(r, "WARNING", "EFFECTPLOT"), 1) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", "X takes at most 1 coefficients"), 1) << r.log;
  const auto estimates = r.tables("Estimate");
  ASSERT_EQ(estimates.size(), 1u);
  EXPECT_EQ(qor_programs::text(*estimates[0], 0, "Label"), "ok");
  EXPECT_EQ(r.tables("ParameterEstimates").size(), 1u);
}

// A store whose name cannot be placed fails the step before the fit.
TEST(PostfitRefusals, StoreInAnUnassignedLibraryStopsTheStep) {
  std::string work;
  const Report r = run_text("proc pelkanor data=pf.pfdata;\n model y(event='1') = x;\n store nolib.m;\nrun;\n", &work);
  std::filesystem::remove_all(work);
  ASSERT_EQ(r.json["steps"].size(), 1u) << r.log;
  EXPECT_EQ(r.json["steps"][0]["status"].number, 1012) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", "NOLIB.M"), 1) << r.log;
  EXPECT_EQ(r.tables("ParameterEstimates").size(), 0u);
}

}  // namespace
