// End-to-end tests of the post-fitting statements served by the post-fitting
// bridge: ESTIMATE, LSMEANS (DIFF, ILINK, CL, AT), LSMESTIMATE and SLICE on
// logistic fits with CLASS effects and a covariate, against linear
// combinations of R's coef() and vcov() (tests/reference/postfit_logistic.R,
// output in postfit_logistic.out); the model store read back by the bridge's
// loader; and statements the bridge refuses.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <tuple>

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
  // The report goes to r.json inside the WORK directory itself, next to the files that the program
  // leaves there. It is parsed into memory before the function returns, so the Report stays usable
  // after the caller removes *work, but a store or data set in that directory must be read or
  // tested for existence before the removal.
  const std::string root = QOR_SOURCE_DIR;
  const qor_test::RunResult run = qor_test::run_vrel("--work " + *work + " --lib pf=" + root +
                                                     "/tests/programs/postfit --json " + *work + "/r.json " + program);
  Report r;
  r.exit_status = run.exit_status;
  r.listing = run.out;
  r.log = run.err;
  const std::string json = qor_test::read_file(*work + "/r.json");
  // An empty report text is not handed to the parser, so r.json then keeps its default value. That
  // is why the tests below check the number of steps or tables, with the log as the message,
  // before they index into the results.
  if (!json.empty()) r.json = qor_json::parse(json);
  return r;
}

// Runs a program text with the examples folder as library ex.
Report run_with_work_lib(const std::string& text, std::string* work) {
  *work = qor_test::make_temp_dir();
  // The program text is saved in the WORK directory too, so this helper needs a single temporary
  // directory and the caller's remove_all(work) clears the program, the report and the outputs
  // together. The next helper keeps the program apart instead.
  qor_test::write_file(*work + "/p.vrel", text);
  const qor_test::RunResult run = qor_test::run_vrel("--work " + *work + " --lib ex=" + std::string(QOR_SOURCE_DIR) +
                                                     "/examples --json " + *work + "/r.json " + *work + "/p.vrel");
  Report r;
  r.exit_status = run.exit_status;
  r.listing = run.out;
  r.log = run.err;
  const std::string json = qor_test::read_file(*work + "/r.json");
  if (!json.empty()) r.json = qor_json::parse(json);
  return r;
}

// Two temporary directories are in play: dir holds the program text and is removed here, while
// *work is made by run_with_work and is left to the caller. Removing dir is fine at that point
// because the run has finished and the report is in memory.
Report run_text(const std::string& text, std::string* work) {
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/p.vrel", text);
  Report r = run_with_work(dir + "/p.vrel", work);
  std::filesystem::remove_all(dir);
  return r;
}

// The tolerance is relative above 1 and absolute below it. An expected 1.618 is allowed an error
// of about 1.6e-8, while an expected p-value of 0.00015 is still allowed 1e-8, which is some 7e-5
// of its size. Small p-values are therefore held less tightly in relative terms than the estimates
// are.
void near(double actual, double expected, const std::string& what) {
  EXPECT_NEAR(actual, expected, 1e-8 * std::max(1.0, std::fabs(expected))) << what;
}

// One row of R's values, shared by several tables. A test compares the members that its table has:
// the rows of differences carry 0 in mu and semu because those columns are not looked at there,
// and the ESTIMATE rows use lower to work out the limit on the probability scale.
struct Expected {
  const char* key;            // level text (LSMeans), "first/second" (Diffs) or label
  double est, se, z, p, lower, upper, mu, semu;
};

// Counts log entries, not occurrences within an entry: the comparison yields 0 or 1 and is added
// to n. An empty part is found at position 0 of any text, so log_count(r, "ERROR", "") gives the
// number of all errors, which is how the tests ask for a log without errors.
int log_count(const Report& r, const std::string& severity, const std::string& part) {
  int n = 0;
  for (const auto& e : r.json["log"].items) n += e["severity"].text == severity && e["text"].text.find(part) != std::string::npos;
  return n;
}

// The program runs once for the suite and its report and WORK directory are shared by the tests
// through static members. The tests read the shared report without changing it. The store test
// does overwrite the store file in the directory, so a new test that reads this store cannot count
// on finding it intact, whatever the order of the tests.
class PostfitEstimates : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { report_ = new Report(run_with_work("tests/programs/postfit/estimates.vrel", &work_)); }
  // The directory has to live until the suite ends, since the store test opens a file in it long
  // after the run is over.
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
  // The count is a fatal check because the loop after it would pass without testing anything if
  // the list of steps were empty.
  ASSERT_EQ(r.json["steps"].size(), 2u) << r.log;
  for (const auto& s : r.json["steps"].items) EXPECT_EQ(s["status"].number, 0) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", ""), 0) << r.log;
}

TEST_F(PostfitEstimates, LsmeansWithDiffIlinkAndClAgreeWithR) {
  const Report& r = *report_;
  const auto means = r.tables("LSMeans");
  const auto diffs = r.tables("Diffs");
  // The tables are taken by position, a first and b second. A lower bound is enough here; the test
  // of AT and slices below, which reads the third and fourth table, checks the exact number.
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
  // The columns of a row hang together, which helps when one of them fails. For hi the estimate is
  // -0.036985 with standard error 0.376349. Their ratio is z = -0.0983, the lower limit is
  // -0.036985 - 1.96 * 0.376349 = -0.7746, and Mu is 1 / (1 + exp(0.036985)) = 0.4908. StdErrMu is
  // the delta method's 0.4908 * 0.5092 * 0.376349 = 0.0941.
  for (const Expected& e : kMeans) {
    // The level text alone decides the table: p and q are levels of b, the other three are levels
    // of a. A new row with another level of b would have to be added to this test, or it would be
    // looked up in the table of a.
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
  // Differences are first minus second: hi/lo is -0.036985 - 0.258870 = -0.295855. The standard
  // error 0.499131 is a little below the 0.499313 that independent means would give, so a bridge
  // that ignored the covariance of the two LS-means would fail here.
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
    // The key is cut at the slash: for "hi/lo" the slash is at position 2, so first is "hi" and
    // second starts at position 3 with "lo". The second level is looked up in a column named after
    // the variable with an underscore in front, _a or _b.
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
  // The first ESTIMATE statement has a single row and asks for the exponentiated columns; the
  // second has two rows and is the one with the inverse link and the Bonferroni adjustment. The
  // family that the adjustment counts is the rows of one statement, so the two tables cannot be
  // merged or reordered.
  ASSERT_EQ(tables.size(), 2u);
  const qor_json::Value& one = *tables[0];
  near(number(one, 0, "Estimate"), -0.295854596898399, "hi vs lo");
  near(number(one, 0, "StdErr"), 0.499131333687159, "hi vs lo");
  near(number(one, 0, "Lower"), -1.27413403448067, "hi vs lo");
  near(number(one, 0, "ExpEstimate"), 0.743895584882126, "hi vs lo");
  // The limits of the exponentiated estimate are the exponentials of the limits on the link scale.
  // They are not built from a standard error around 0.7439 and so are not symmetric about it.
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
  // The columns are the adjusted p-value and the adjusted limits. With two rows Bonferroni doubles
  // the p-value: 0.00484204 becomes 0.00968408. The limits use the normal quantile for 0.05 / 2,
  // about 2.2414, in place of 1.96: 1.305779 - 2.2414 * 0.463476 = 0.2669.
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
    // The limit of the probability is the inverse logit of the link-scale limit. For 'at x=2' this
    // is 1 / (1 + exp(-0.397382)) = 0.598, whereas Mu - 1.96 * StdErrMu would give 0.634.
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
  // The model behind this table has no interaction with x, so fixing x moves the three LS-means by
  // the same amount. Against the table at the mean of x, hi goes from -0.03698 to -0.39917, lo
  // from 0.25887 to -0.10331 and mid from 1.61824 to 1.25605, a shift of -0.36218 in each case.
  for (const auto& [level, est] : kAt) near(number(at, static_cast<size_t>(find_row(at, "a", level)), "Estimate"), est, level);
  near(number(at, static_cast<size_t>(find_row(at, "a", "mid")), "StdErr"), 0.403613416933575, "mid x=1.5");
  // LSMESTIMATE a 'hi+lo vs mid' 1 1 -2 / DIVISOR=2: "lsme hi+lo-mid".
  const qor_json::Value& lsme = r.table("LSMEstimates");
  // The estimate follows from the LS-means at the mean of x: (-0.0369846 + 0.2588700) / 2 -
  // 1.6182361 = -1.5072934. The divisor has to reach the standard error and the limits as well,
  // which the next lines check; the z value and the p-value would not show a missing one.
  near(number(lsme, 0, "Estimate"), -1.50729338275972, "lsmestimate");
  near(number(lsme, 0, "StdErr"), 0.4975037773108, "lsmestimate");
  near(number(lsme, 0, "Probz"), 0.00244786682740779, "lsmestimate");
  near(number(lsme, 0, "Lower"), -2.48238286846152, "lsmestimate");
  // The interaction model: "lsm a*b" and "slice b=".
  const qor_json::Value& cells = *means[3];
  near(number(cells, static_cast<size_t>(find_row(cells, "a", "mid", "b", "q")), "Estimate"), 1.83927350410877, "mid q");
  near(number(cells, static_cast<size_t>(find_row(cells, "a", "hi", "b", "p")), "StdErr"), 0.530612057334343, "hi p");
  const qor_json::Value& slices = r.table("SliceTests");
  // Each slice compares the three levels of a within one level of b, hence the 2 degrees of
  // freedom. With 2 degrees of freedom the p-value is exp(-ChiSq / 2), so the pairs can be checked
  // by hand: exp(-6.367948 / 2) = 0.04142 and exp(-3.594208 / 2) = 0.16578.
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
  // The loader and the other bridge functions used here report failure by a returned text and
  // success by an empty one; their results come back through the pointers. The single group below
  // is what a step without BY groups stores.
  std::vector<postfit::Model> groups;
  std::string label;
  const std::string path = work_ + "/pfstore.qorstore";
  ASSERT_EQ(postfit::read_store(path, &groups, &label), "");
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(label, "two factors and x");
  const postfit::Model& m = groups[0];
  // Seven parameters: the intercept, three levels of a, two of b and x. The GLM coding keeps a
  // parameter for each level, and the coefficient lists in the statements below are written in
  // that order.
  EXPECT_EQ(m.size(), 7);
  EXPECT_EQ(m.distribution, 4);
  EXPECT_EQ(m.link, 2);
  const postfit::Statement s =
      postfit::parse_statement("estimate 'at x=2' intercept 1 a 0 0 1 b 1 0 x 2, 'b p-q' b 1 -1 / ilink cl adjust=bon;");
  // The steps have a fixed order: parse the statement and look at its error, let estimate_rows
  // turn it into coefficient rows for the model, then let evaluate fill the estimates and standard
  // errors into those rows in place. Reading rows[0].estimate before evaluate would not test
  // anything.
  ASSERT_EQ(s.error, "");
  std::vector<postfit::Combination> rows;
  ASSERT_EQ(postfit::estimate_rows(m, s, &rows), "");
  postfit::evaluate(m, &rows);
  ASSERT_EQ(rows.size(), 2u);
  near(rows[0].estimate, 1.30577861160149, "loaded at x=2");
  near(rows[0].std_err, 0.463476163630831, "loaded at x=2");
  near(rows[1].estimate, -0.74743100492059, "loaded b p-q");
  const qor_json::Value& printed = *report_->tables("Estimate")[1];
  // These two comparisons are exact on purpose, unlike the ones with R. A store or a report that
  // rounded the parameters or the covariance matrix on the way out would still pass near but would
  // fail here.
  EXPECT_EQ(rows[0].estimate, number(printed, 0, "Estimate"));
  EXPECT_EQ(rows[0].std_err, number(printed, 0, "StdErr"));
  // DIVISOR= divides every coefficient: a 2 -2 0 / DIVISOR=2 is hi - lo.
  const postfit::Statement half = postfit::parse_statement("estimate 'half' a 2 -2 0 / divisor=2;");
  // Halving 2, -2, 0 gives back 1, -1, 0, so both the estimate and the standard error must equal
  // those of hi against lo in the tests above.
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
  // With a parameter for every level, a row is estimable when the coefficients of a and those of b
  // each add up to the coefficient of the intercept. "a 1 0 0" fails as 1 is not 0, and "a 1 -1 0"
  // passes with sums of 0. "intercept 1 a 1 0 0" fails because b adds up to 0 rather than 1, which
  // "b 0 1" puts right in the row before it. The slope of x is free of this rule.
  for (const auto& [text, expected] : kEstimable) {
    std::vector<postfit::Combination> one;
    // A row that is not estimable is not an error: estimate_rows still returns an empty text and
    // marks the row through its estimable member. The mark is there before evaluate has run.
    ASSERT_EQ(postfit::estimate_rows(m, postfit::parse_statement(text), &one), "") << text;
    EXPECT_EQ(one[0].estimable, expected) << text;
  }
  // LS-means need the coded cells and covariate means of the store.
  std::vector<double> x;
  // A Statement without any options stands for an LSMEANS without AT, so the covariates take the
  // means kept in the store. The vector x filled here is what lsmeans_of needs to build its rows.
  ASSERT_EQ(postfit::covariate_values(m, postfit::Statement{}, &x), "");
  std::vector<postfit::Combination> means;
  ASSERT_EQ(postfit::lsmeans_of(m, postfit::find_effect(m, "a"), x, &means), "");
  postfit::evaluate(m, &means);
  // The LS-means come in the order of the levels, hi, lo, mid, so index 2 is mid. The value must
  // match the printed table of the fitting step.
  near(means[2].estimate, 1.61823607244262, "loaded LS-mean mid");

  // A damaged store is refused, not half read.
  const std::string text = qor_test::read_file(path);
  // The file is cut to half of its length, then replaced by text of another kind, so both a store
  // that starts well and one that is wrong from the first line are covered. This has to stay
  // behind the reads above, as the good copy of the file is gone from here on.
  qor_test::write_file(path, text.substr(0, text.size() / 2));
  EXPECT_NE(postfit::read_store(path, &groups, &label), "");
  qor_test::write_file(path, "not a store\n");
  EXPECT_NE(postfit::read_store(path, &groups, &label), "");
}

// Statements and options the bridge does not serve are named in the log and
// refused alone: the step's status is a warning's, the statements it serves
// still print and the step's data sets are written, in every BY group.
TEST(PostfitRefusals, RefusedStatementsAreNamedAndTheStatusSaysSo) {
  std::string work;
  // The program mixes two statements that must work, the first ESTIMATE and OUTPUT, with four that
  // must be refused, and it places refused ones between them. A bridge that gave up at its first
  // refusal would lose o.csv, which comes last.
  const Report r = run_text(
      "proc pelkanor data=pf.pfdata;\n class a b / param=glm;\n model y(event='1') = a x;\n"
      " estimate 'ok' a 1 -1 0;\n estimate 'tukey' a 1 -1 0 / adjust=tukey;\n lsmeans a / pdiff;\n"
      " code file='x.txt';\n estimate 'too many' x 1 2;\n output out=o p=p;\nrun;\n",
      &work);
  // The existence of the data set is noted before the directory goes and is asserted afterwards,
  // so a failing check does not leave the directory behind.
  const bool written = std::filesystem::exists(work + "/o.csv");
  std::filesystem::remove_all(work);
  ASSERT_EQ(r.json["steps"].size(), 1u) << r.log;
  // The refusals are logged with severity ERROR, yet the step ends with 4 and the program with 1.
  // A caller that looks at the statuses alone can tell this from the 1012 of a step that is
  // stopped, which the next test checks.
  EXPECT_EQ(r.json["steps"][0]["status"].number, 4) << r.log;
  EXPECT_EQ(r.exit_status, 1) << r.log;
  EXPECT_TRUE(written) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", "ADJUST=TUKEY"), 1) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", "option PDIFF of the LSMEANS"), 1) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", "CODE statement"), 1) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", "X takes at most 1 coefficient,"), 1) << r.log;
  const auto estimates = r.tables("Estimate");
  // One table shows that the two refused ESTIMATE statements left no empty table behind, and the
  // label shows that the one left is the right one.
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
  // The run assigns the library pf and not nolib, so the name in STORE has no place to go. The
  // missing ParameterEstimates table below is what shows that the step ended before its results,
  // rather than after a fit whose store could not be written.
  EXPECT_EQ(r.json["steps"][0]["status"].number, 1012) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", "NOLIB.M"), 1) << r.log;
  EXPECT_EQ(r.tables("ParameterEstimates").size(), 0u);
}

// ---- covariate means of the post-fitting statements ---------------------------

// LS-means hold x at its frequency x weight weighted mean over the rows the
// fit uses: a row with a missing response, weight 0 or x missing is left
// out; events/trials rows count once each, whatever their trials, an
// invalid row left out. Values: tests/reference/postfit_means.R (output
// beside it).
TEST(PostfitMeans, LsmeansHoldTheCovariateAtTheWeightedMeanOfTheGroup) {
  std::string work;
  const Report r = run_text(
      "proc pelkanor data=pf.pfmeans;\n class g / param=glm;\n model y(event='1') = g x / xconv=1e-12;\n"
      " weight w;\n freq f;\n lsmeans g;\n store out=meansstore;\nrun;\n"
      "proc pelkanor data=pf.pfmeans_et;\n class g / param=glm;\n model e/n = g x / xconv=1e-12;\n"
      " lsmeans g;\nrun;\n",
      &work);
  std::vector<postfit::Model> groups;
  std::string label;
  // The store is read while WORK still exists and the message is kept in stored, to be asserted
  // after the directory has been removed and the log has been checked.
  const std::string stored = postfit::read_store(work + "/meansstore.qorstore", &groups, &label);
  std::filesystem::remove_all(work);
  ASSERT_EQ(r.json["steps"].size(), 2u) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", ""), 0) << r.log;
  // By hand: sum f w x = 57.25 over sum f w = 21.
  ASSERT_EQ(stored, "");
  ASSERT_EQ(groups.size(), 1u);
  ASSERT_EQ(groups[0].covariates.size(), 1u);
  // The stored mean is checked directly, at 57.25 / 21 = 2.72619, because a wrong mean would
  // otherwise show up merely as LS-means that are slightly off. The tolerance is close to rounding
  // error, since the mean is a plain ratio of sums and does not depend on how far the fit has
  // converged.
  EXPECT_NEAR(groups[0].covariates[0].mean, 57.25 / 21, 1e-13);
  const auto means = r.tables("LSMeans");
  ASSERT_EQ(means.size(), 2u) << r.log;
  const struct {
    size_t table;
    const char* level;
    double est, se;
  } kExpected[] = {
      {0, "a", 0.606730883265109, 0.75073531877649}, {0, "b", -0.321693156106286, 1.05639831218331},
      {1, "a", 0.104302384500354, 0.376682208805937}, {1, "b", -0.788296826321913, 0.430643800652582}};
  // Table 0 belongs to the fit with WEIGHT and FREQ, table 1 to the events/trials fit. Both have
  // the variable g with levels a and b, so the table index is the one thing that keeps their rows
  // apart.
  for (const auto& e : kExpected) {
    const int row = find_row(*means[e.table], "g", e.level);
    ASSERT_GE(row, 0) << e.level;
    qor_programs::expect_close(number(*means[e.table], static_cast<size_t>(row), "Estimate"), e.est, e.level, 1e-7);
    qor_programs::expect_close(number(*means[e.table], static_cast<size_t>(row), "StdErr"), e.se, e.level, 1e-7);
  }
}

// ---- AT for CLASS variables, SLICE levels and simple differences -----------------

// Values: tests/reference/postfit_slice_at.R (output beside it).
TEST(PostfitSliceAt, ClassAtAndSimpleDifferencesAgreeWithR) {
  std::string work;
  // The first step has four LSMEANS statements, of which the first two are served; the second step
  // has two SLICE statements, of which the first is served. The level 'r' appears once in each
  // step, which makes the two messages counted below, and the served LSMEANS make the two tables.
  const Report r = run_text(
      "proc pelkanor data=pf.pfdata;\n class a b / param=glm;\n model y(event='1') = a b x / xconv=1e-12;\n"
      " lsmeans a / at b='q';\n lsmeans a / at b='p' x=1.5;\n lsmeans a / at b='r';\n lsmeans b / at b='p';\nrun;\n"
      "proc pelkanor data=pf.pfdata;\n class a b / param=glm;\n model y(event='1') = a b a*b x / xconv=1e-12;\n"
      " slice a*b / sliceby=b='q' diff cl adjust=tukey nof;\n slice a*b / sliceby=b='r';\nrun;\n",
      &work);
  std::filesystem::remove_all(work);
  ASSERT_EQ(r.json["steps"].size(), 2u) << r.log;
  // A level that the variable lacks and AT on the effect's own variable are
  // refused by name.
  EXPECT_EQ(log_count(r, "ERROR", "'r' is not a level of B"), 2) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", "AT cannot fix b, a variable of the effect b"), 1) << r.log;
  const auto means = r.tables("LSMeans");
  ASSERT_EQ(means.size(), 2u) << r.log;
  const std::tuple<size_t, const char*, double, double> kMeans[] = {
      {0, "hi", 0.336730893693994, 0.432637865342209},   {0, "mid", 1.99195157490291, 0.494155621751321},
      {1, "lo", -0.477030156712468, 0.409062035991232},  {1, "mid", 0.882335927598052, 0.441338666130191}};
  // AT b='q' gives the level q the full coefficient instead of one half for each level of b. For
  // hi the ordinary LS-mean is -0.036985; half of the q - p difference, 0.747431 / 2 = 0.373716,
  // is added and gives 0.336731. For lo at x=1.5 the same half is taken off for b='p': -0.103315 -
  // 0.373716 = -0.477030.
  for (const auto& [table, level, est, se] : kMeans) {
    const int row = find_row(*means[table], "a", level);
    ASSERT_GE(row, 0) << level;
    near(number(*means[table], static_cast<size_t>(row), "Estimate"), est, std::string("at ") + level);
    near(number(*means[table], static_cast<size_t>(row), "StdErr"), se, std::string("at ") + level);
  }
  // NOF: no slice tests; the simple differences within b = q only.
  EXPECT_TRUE(r.tables("SliceTests").empty());
  const qor_json::Value& diffs = r.table("SimpleDiffs");
  struct Simple {
    const char *first, *second;
    double est, se, p, lower, adjp, adj_lower, adj_upper;
  };
  const Simple kSimple[] = {
      {"hi", "lo", -0.331254029450151, 0.714163081701425, 0.642765768193941, -1.73098794867308, 0.888197762337764,
       -2.00503846280778, 1.34253040390748},
      {"hi", "mid", -1.46847424539186, 0.805893543845174, 0.0684293443810907, -3.04799656670176, 0.162305758177661,
       -3.3572474166651, 0.420298925881373},
      {"lo", "mid", -1.13722021594171, 0.762041304369296, 0.135611584342542, -2.63079372723746, 0.294573617016611,
       -2.92321686784107, 0.648776435957643},
  };
  for (const Simple& e : kSimple) {
    const int row = find_row(diffs, "a", e.first, "_a", e.second);
    ASSERT_GE(row, 0) << e.first << e.second;
    // The slice level appears twice in a row, as the text "b q" in Slice and as the level of b on
    // the second side of the difference. Both are checked because the differences are formed
    // between cells of a*b, where a pairing across levels of b would also be possible.
    const auto k = static_cast<size_t>(row);
    const std::string what = std::string("b=q ") + e.first + "-" + e.second;
    EXPECT_EQ(qor_programs::text(diffs, k, "Slice"), "b q");
    EXPECT_EQ(qor_programs::text(diffs, k, "_b"), "q");
    near(number(diffs, k, "Estimate"), e.est, what);
    near(number(diffs, k, "StdErr"), e.se, what);
    near(number(diffs, k, "Probz"), e.p, what);
    near(number(diffs, k, "Lower"), e.lower, what);
    // The adjusted columns are held to an absolute 1e-7, looser than the 1e-8 of near, because the
    // studentized range distribution behind them has to be integrated numerically.
    EXPECT_NEAR(number(diffs, k, "Adjp"), e.adjp, 1e-7) << what;
    EXPECT_NEAR(number(diffs, k, "AdjLower"), e.adj_lower, 1e-7) << what;
    EXPECT_NEAR(number(diffs, k, "AdjUpper"), e.adj_upper, 1e-7) << what;
  }
  EXPECT_EQ(find_row(diffs, "b", "p", "_b", "p"), -1) << "only the slice b = q";
}

// ---- LS-means of several response functions ------------------------------------

// Cumulative logits: one LS-mean per ordered value, the inverse link their
// cumulative probability, and the differences once (the slopes are shared);
// generalized logits: one per logit, differences within each logit. Values:
// tests/reference/postfit_multinomial.R (output beside it).
TEST(PostfitMultinomial, LsmeansPerResponseFunctionAgreeWithR) {
  std::string work;
  // The settings of the convergence criteria are far tighter than usual, because the values are
  // compared with R to 1e-6 or 1e-7 and a fit that stops earlier would differ by more than that.
  // The first step has cumulative logits, the second generalized logits, and the tables below are
  // told apart by that order.
  const Report r = run_with_work_lib(
      "proc pelkanor data=ex.birthwt;\n class race smoke / param=ref;\n"
      " model ptl = lwt race smoke / technique=newton gconv=1e-18;\n lsmeans race / diff ilink cl;\n"
      " lsmestimate race 'b-o' 1 -1;\nrun;\n"
      "proc pelkanor data=ex.birthwt;\n class smoke ui / param=ref;\n"
      " model race = lwt smoke ui / link=glogit gconv=1e-18;\n lsmeans smoke / diff cl;\n"
      " lsmeans smoke / ilink cl;\n lsmestimate smoke 'a' 1 -1;\nrun;\n",
      &work);
  std::filesystem::remove_all(work);
  ASSERT_EQ(r.json["steps"].size(), 2u) << r.log;
  EXPECT_EQ(r.json["steps"][0]["status"].number, 0) << r.log;
  EXPECT_EQ(r.json["steps"][1]["status"].number, 0) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", ""), 0) << r.log;
  // LSMESTIMATE rows apply to the LS-means of each response function: the
  // difference black - other for every ordered value, smoke 0 - 1 per logit.
  const auto estimates = r.tables("LSMEstimates");
  ASSERT_EQ(estimates.size(), 2u) << r.log;
  // ptl has three cumulative functions, so the one LSMESTIMATE row appears three times. The loop
  // expects the same estimate in each: the functions differ by their intercepts, which cancel in a
  // difference of two levels.
  ASSERT_EQ((*estimates[0])["rows"].size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    qor_programs::expect_close(number(*estimates[0], k, "Estimate"), 0.305195795623293, "b-o", 1e-7);
    qor_programs::expect_close(number(*estimates[0], k, "StdErr"), 0.682809897630074, "b-o", 1e-7);
  }
  for (const auto& [logit, est, se] : std::vector<std::tuple<const char*, double, double>>{
           {"black", 0.571057729997879, 0.459076325841138}, {"other", 1.93615894167441, 0.405591657400984}}) {
    const int row = find_row(*estimates[1], "race", logit, "Label", "a");
    ASSERT_GE(row, 0) << logit;
    qor_programs::expect_close(number(*estimates[1], static_cast<size_t>(row), "Estimate"), est, logit, 1e-6);
    qor_programs::expect_close(number(*estimates[1], static_cast<size_t>(row), "StdErr"), se, logit, 1e-6);
  }
  const auto means = r.tables("LSMeans");
  const auto diffs = r.tables("Diffs");
  // In order: the cumulative model with DIFF, ILINK and CL, the generalized logits with DIFF and
  // CL, and the generalized logits once more with ILINK and CL. The probabilities are therefore
  // read from index 2 and the logits from index 1.
  ASSERT_EQ(means.size(), 3u) << r.log;
  // ILINK of generalized logits: the probability of each response level
  // at each smoke level, from both logits of the level.
  const struct {
    const char* smoke;
    const char* race;
    double mu, semu, lower, upper;
  } kProbabilities[] = {
      {"0", "black", 0.117778115639887, 0.0399952459441684, 0.0590746127972322, 0.221108253650962},
      {"0", "other", 0.512887223042842, 0.0663200832589658, 0.384918010342919, 0.639188985632741},
      {"1", "black", 0.130499203011151, 0.0490021753891249, 0.0604848213232734, 0.259199613215639},
      {"1", "other", 0.145113966903611, 0.0454200809359179, 0.0764885348314712, 0.258102337392274},
  };
  // At smoke 0 the logits are -1.142901 for black and 0.328353 for other, with exponentials
  // 0.318893 and 1.388678. Dividing by 1 + 0.318893 + 1.388678 = 2.707571 gives 0.117778 and
  // 0.512887. Applying the inverse logit to one logit alone would give 0.2418 for black. The
  // limits belong to the logit of the probability itself: -2.0136 - 1.96 * 0.3849 = -2.7681, which
  // maps to 0.0591.
  for (const auto& e : kProbabilities) {
    const int row = find_row(*means[2], "smoke", e.smoke, "race", e.race);
    ASSERT_GE(row, 0) << e.smoke << " " << e.race;
    const auto k = static_cast<size_t>(row);
    const std::string what = std::string(e.smoke) + " " + e.race;
    qor_programs::expect_close(number(*means[2], k, "Mu"), e.mu, what + " Mu", 1e-6);
    qor_programs::expect_close(number(*means[2], k, "StdErrMu"), e.semu, what + " StdErrMu", 1e-6);
    qor_programs::expect_close(number(*means[2], k, "LowerMu"), e.lower, what + " LowerMu", 1e-6);
    qor_programs::expect_close(number(*means[2], k, "UpperMu"), e.upper, what + " UpperMu", 1e-6);
  }
  ASSERT_EQ(diffs.size(), 2u) << r.log;
  struct Mean {
    const char* level;
    const char* response;
    double est, se, p, lower, mu, semu;   // mu NaN without ILINK
  };
  // The rows are a selection from the levels and functions. Mu is the cumulative probability, 1 /
  // (1 + exp(-1.625127)) = 0.8355 for black at 0. White lies 0.333224 above black both at 0
  // (1.958351 - 1.625127) and at 2 (5.599305 - 5.266081), as shared slopes require.
  const Mean kCumulative[] = {
      {"black", "0", 1.62512708297494, 0.563105068131457, 0.0039015926429767, 0.52146142992531, 0.835501004014831, 0.0773926404266745},
      {"white", "0", 1.9583513237989, 0.321767705864178, 1.15602454299033e-09, 1.32769820891703, 0.876354417065313, 0.0348658968096297},
      {"other", "1", 3.12777488434166, 0.507398409032305, 7.07789762419971e-10, 2.13329227682542, 0.958024003252386, 0.0204045259352247},
      {"black", "2", 5.26608115876061, 1.13523388787311, 3.50500400793716e-06, 3.04106362449994, 0.994862720804919, 0.00580205275244309},
      {"white", "2", 5.59930539958457, 1.03728959886753, 6.73820232853937e-08, 3.56625514426621, 0.996313209575076, 0.00381017008131626},
  };
  const Mean kGlogit[] = {
      {"0", "black", -1.1429006958507, 0.405317430870446, 0.00480585386070306, -1.93730826266308, NAN, NAN},
      {"1", "black", -1.71395842584858, 0.43820104652673, 9.17809906760777e-05, -2.57281669502873, NAN, NAN},
      {"0", "other", 0.328352808622678, 0.280391468690255, 0.241578136333989, -0.221204371582511, NAN, NAN},
      {"1", "other", -1.60780613305173, 0.37167680346009, 1.5196699615817e-05, -2.33627928172248, NAN, NAN},
  };
  // The effect and the response column differ between the two models, so both names are
  // parameters. A fatal check inside the lambda leaves the lambda alone: the loops below go on
  // with the next expected row.
  auto check = [](const qor_json::Value& t, const char* effect, const char* response, const Mean& e, double tol) {
    const int row = find_row(t, effect, e.level, response, e.response);
    ASSERT_GE(row, 0) << e.level << " " << e.response;
    const auto k = static_cast<size_t>(row);
    const std::string what = std::string(e.level) + " " + e.response;
    qor_programs::expect_close(number(t, k, "Estimate"), e.est, what + " Estimate", tol);
    qor_programs::expect_close(number(t, k, "StdErr"), e.se, what + " StdErr", tol);
    // The p-value gets ten times the tolerance, because a small error in z turns into a larger
    // relative error far out in the tail, and some of these p-values are below 1e-8.
    qor_programs::expect_close(number(t, k, "Probz"), e.p, what + " Probz", 10 * tol);
    qor_programs::expect_close(number(t, k, "Lower"), e.lower, what + " Lower", tol);
    // A NaN stands for a table without ILINK columns. It has to be tested with isnan, since NaN
    // compares unequal to everything, itself included.
    if (!std::isnan(e.mu)) {
      qor_programs::expect_close(number(t, k, "Mu"), e.mu, what + " Mu", tol);
      qor_programs::expect_close(number(t, k, "StdErrMu"), e.semu, what + " StdErrMu", tol);
    }
  };
  for (const Mean& e : kCumulative) check(*means[0], "race", "ptl", e, 1e-7);
  for (const Mean& e : kGlogit) check(*means[1], "smoke", "race", e, 1e-6);
  // Differences: three for the cumulative model, two (one per logit) for
  // the generalized one.
  EXPECT_EQ(find_row(*diffs[0], "race", "black", "_race", "other"), 0);
  // The differences of the cumulative model are the same for each function, so the table has no
  // column for the response. A column named ptl would mean that the rows had been repeated per
  // function.
  EXPECT_EQ(qor_programs::column(*diffs[0], "ptl"), -1);
  qor_programs::expect_close(number(*diffs[0], 0, "Estimate"), 0.305195795623293, "black-other", 1e-7);
  qor_programs::expect_close(number(*diffs[0], 0, "StdErr"), 0.682809897630074, "black-other", 1e-7);
  const int other_white = find_row(*diffs[0], "race", "other", "_race", "white");
  ASSERT_GE(other_white, 0);
  qor_programs::expect_close(number(*diffs[0], static_cast<size_t>(other_white), "Probz"), 0.200048541971584, "other-white", 1e-7);
  const std::tuple<const char*, double, double> kLogitDiffs[] = {{"black", 0.571057729997879, 0.459076325841138},
                                                                 {"other", 1.93615894167441, 0.405591657400984}};
  // The table of the generalized model has one difference per logit, smoke 0 minus smoke 1, so the
  // logit and the first level identify the row. For black this is -1.142901 + 1.713958 = 0.571058,
  // the same value that the LSMESTIMATE row 'a' gives above.
  for (const auto& [logit, est, se] : kLogitDiffs) {
    const int row = find_row(*diffs[1], "race", logit, "smoke", "0");
    ASSERT_GE(row, 0) << logit;
    qor_programs::expect_close(number(*diffs[1], static_cast<size_t>(row), "Estimate"), est, logit, 1e-6);
    qor_programs::expect_close(number(*diffs[1], static_cast<size_t>(row), "StdErr"), se, logit, 1e-6);
  }
}

// SLICE of generalized logits: per logit and slice, the joint test and the
// simple differences (tests/reference/postfit_multinomial.R, last part);
// cumulative logits are sliced once, their slopes being shared.
TEST(PostfitMultinomial, SlicesPerResponseFunctionAgreeWithR) {
  std::string work;
  const Report r = run_with_work_lib(
      "proc pelkanor data=ex.birthwt;\n class smoke low / param=ref;\n"
      " model race = lwt smoke low smoke*low / link=glogit gconv=1e-18;\n slice smoke*low / sliceby=low diff;\nrun;\n"
      "proc pelkanor data=ex.birthwt;\n class race smoke / param=ref;\n"
      " model ptl = lwt race smoke race*smoke / technique=newton;\n slice race*smoke / sliceby=smoke;\nrun;\n",
      &work);
  std::filesystem::remove_all(work);
  ASSERT_EQ(r.json["steps"].size(), 2u) << r.log;
  for (const auto& s : r.json["steps"].items) EXPECT_EQ(s["status"].number, 0) << r.log;
  const auto tests = r.tables("SliceTests");
  const auto diffs = r.tables("SimpleDiffs");
  ASSERT_EQ(tests.size(), 2u) << r.log;
  ASSERT_EQ(diffs.size(), 1u) << r.log;
  const struct {
    const char* race;
    const char* slice;
    double est, se, chisq, p;
  } kSlices[] = {
      {"black", "low 0", 0.78609006917584, 0.64459860699703, 1.48718807458954, 0.222653258978294},
      {"black", "low 1", 1.37042602596085, 0.829458127576216, 2.72974614634026, 0.0984949393403867},
      {"other", "low 0", 1.60017204053142, 0.493916065941449, 10.4960780050448, 0.00119628199170658},
      {"other", "low 1", 3.00252792506566, 0.755133927322778, 15.8097915688049, 7.00391144789711e-05},
  };
  // smoke has two levels, so a slice tests a single difference and its chi-square is the square of
  // that difference's z: (0.786090 / 0.644599)^2 = 1.48719. The test and the difference come from
  // separate tables, so this is also a check that both build the same coefficients for a logit and
  // a slice.
  for (const auto& e : kSlices) {
    const std::string what = std::string(e.race) + " " + e.slice;
    const int t = find_row(*tests[0], "race", e.race, "Slice", e.slice);
    const int d = find_row(*diffs[0], "race", e.race, "Slice", e.slice);
    ASSERT_GE(t, 0) << what;
    ASSERT_GE(d, 0) << what;
    qor_programs::expect_close(number(*tests[0], static_cast<size_t>(t), "ChiSq"), e.chisq, what + " ChiSq", 1e-6);
    qor_programs::expect_close(number(*tests[0], static_cast<size_t>(t), "ProbChiSq"), e.p, what + " ProbChiSq", 1e-5);
    qor_programs::expect_close(number(*diffs[0], static_cast<size_t>(d), "Estimate"), e.est, what + " Estimate", 1e-6);
    qor_programs::expect_close(number(*diffs[0], static_cast<size_t>(d), "StdErr"), e.se, what + " StdErr", 1e-6);
  }
  // Two rows, one per level of smoke, and no response column: the three cumulative functions do
  // not multiply the slices.
  EXPECT_EQ((*tests[1])["rows"].size(), 2u);
  EXPECT_EQ(qor_programs::column(*tests[1], "ptl"), -1);
}

// ---- multiplicity adjustments of LS-mean differences --------------------------

// TUKEY, SCHEFFE, DUNNETT (DIFF=CONTROL) and SIMULATE against
// tests/reference/postfit_adjust.R (output beside it).
TEST(PostfitAdjustments, AdjustedPValuesAndLimitsAgreeWithR) {
  std::string work;
  const Report r = run_text(
      "proc pelkanor data=pf.pfdata;\n class a b / param=glm;\n model y(event='1') = a b x / xconv=1e-12;\n"
      " lsmeans a / diff adjust=tukey cl;\n lsmeans a / diff adjust=scheffe cl;\n"
      " lsmeans a / diff=control('lo') adjust=dunnett cl;\n"
      " lsmeans a / diff adjust=simulate(nsamp=20000) seed=7;\n lsmeans a / diff adjust=simulate(nsamp=20000) seed=7;\n"
      " lsmeans a / diff adjust=dunnett;\nrun;\n",
      &work);
  std::filesystem::remove_all(work);
  ASSERT_EQ(r.json["steps"].size(), 1u) << r.log;
  EXPECT_EQ(log_count(r, "ERROR", "ADJUST=DUNNETT compares with a control"), 1) << r.log;
  const auto diffs = r.tables("Diffs");
  // Six LSMEANS statements give five tables, as the last one asks for DUNNETT without a control
  // and is refused. The positions are 0 for Tukey, 1 for Scheffe, 2 for Dunnett and 3 and 4 for
  // the two simulated runs.
  ASSERT_EQ(diffs.size(), 5u) << r.log;
  struct Adjusted {
    size_t table;
    const char *first, *second;
    double adjp, lower, upper;   // limits NaN when not asked for
  };
  const Adjusted kRows[] = {
      // "tukey .."
      {0, "hi", "lo", 0.82402004815617, -1.46566899634376, 0.873959802546961},
      {0, "hi", "mid", 0.0107415419410437, -2.99734297105289, -0.313098391364953},
      {0, "lo", "mid", 0.031741234400807, -2.62508806490022, -0.0936441037208227},
      // "scheffe .."
      {1, "hi", "lo", 0.838894984044041, -1.51760173702463, 0.925892543227833},
      {1, "hi", "mid", 0.0153389508243542, -3.05692514825427, -0.253516214163569},
      {1, "lo", "mid", 0.0420922008890678, -2.68127852675742, -0.0374536418636175},
      // "dunnett .."
      {2, "hi", "lo", 0.786997063331914, -1.40500567391335, 0.813296480116552},
      {2, "mid", "lo", 0.0228848816827187, 0.15928092666656, 2.55945124195448},
  };
  // For hi against lo the unadjusted p-value is 0.553. Scheffe's value refers z^2 to a chi-square
  // with 2 degrees of freedom, three levels less one: exp(-0.592739^2 / 2) = 0.8389. Dunnett's is
  // the smallest of the three adjustments at 0.7870, since it covers two comparisons instead of
  // three. Its rows are level minus control, so mid/lo has positive limits where lo/mid under
  // Tukey has negative ones.
  for (const Adjusted& e : kRows) {
    const qor_json::Value& t = *diffs[e.table];
    const int row = find_row(t, "a", e.first, "_a", e.second);
    ASSERT_GE(row, 0) << e.table << e.first << e.second;
    const std::string what = std::to_string(e.table) + " " + e.first + "-" + e.second;
    EXPECT_NEAR(number(t, static_cast<size_t>(row), "Adjp"), e.adjp, 1e-7) << what;
    EXPECT_NEAR(number(t, static_cast<size_t>(row), "AdjLower"), e.lower, 1e-7) << what;
    EXPECT_NEAR(number(t, static_cast<size_t>(row), "AdjUpper"), e.upper, 1e-7) << what;
  }
  EXPECT_LT(find_row(*diffs[2], "a", "hi", "_a", "mid"), 0) << "DIFF=CONTROL compares with the control only";
  // SIMULATE: within four standard errors of the exact value ("simulate .."),
  // and the same seed gives the same values.
  const std::tuple<const char*, const char*, double> kExact[] = {
      {"hi", "lo", 0.823543733168169}, {"hi", "mid", 0.0106872684398478}, {"lo", "mid", 0.0315832286205924}};
  for (const auto& [first, second, exact] : kExact) {
    const size_t row = static_cast<size_t>(find_row(*diffs[3], "a", first, "_a", second));
    const double p = number(*diffs[3], row, "Adjp");
    // The allowance follows the sampling error of a proportion from 20000 draws. For 0.8235 it is
    // 4 * sqrt(0.8235 * 0.1765 / 20000) + 0.0001, about 0.0109; for 0.0107 it is about 0.0030. If
    // nsamp in the program changes, the 20000 here has to change with it.
    EXPECT_NEAR(p, exact, 4 * std::sqrt(exact * (1 - exact) / 20000) + 1e-4) << first << second;
    // Exact equality: both statements give seed=7, so the second must start its random numbers
    // afresh and not carry on where the first one stopped.
    EXPECT_EQ(p, number(*diffs[4], row, "Adjp"));
  }
}

// ---- EFFECTPLOT ---------------------------------------------------------------

// A graph's data object as rows of column name -> cell.
struct GraphRows {
  // The rows are pointers into the parsed report, and a cell is found by the position of its name
  // in columns. A GraphRows is therefore usable only as long as the report it was taken from is
  // neither destroyed nor changed.
  std::vector<std::string> columns;
  std::vector<const qor_json::Value*> rows;
  int at(const std::string& name) const {
    for (size_t k = 0; k < columns.size(); ++k)
      if (columns[k] == name) return static_cast<int>(k);
    return -1;
  }
  // A cell that is not a number, such as a missing value or a text, gives NaN. Comparisons with
  // NaN are false, so a search by value passes over such a row, and an EXPECT_NEAR on it fails.
  double num(size_t row, const std::string& name) const {
    const int k = at(name);
    const qor_json::Value& v = (*rows[row])[static_cast<size_t>(k)];
    return k >= 0 && v.kind == qor_json::Value::kNumber ? v.number : NAN;
  }
  // Trailing blanks are dropped, so a level that is padded to the length of its variable still
  // equals the plain text of the expected row. Leading blanks are kept.
  std::string str(size_t row, const std::string& name) const {
    const int k = at(name);
    std::string t = k >= 0 ? (*rows[row])[static_cast<size_t>(k)].text : "";
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t;
  }
};
// An object that the graph does not have gives a result without columns and rows, which the NOOBS
// test relies on. The object name is matched exactly, and the addresses of the row elements are
// stored, not copies of them.
GraphRows graph_rows(const qor_json::Value& graph, const std::string& object) {
  GraphRows out;
  for (const auto& d : graph["data"].items) {
    if (d["name"].text != object) continue;
    for (const auto& c : d["columns"].items) out.columns.push_back(c["name"].text);
    for (const auto& r : d["rows"].items) out.rows.push_back(&r);
  }
  return out;
}

// The plots member points into the report beside it. A copy of a PlotRun would hold pointers into
// the report of the original, so the struct should be passed by reference once collect_plots has
// filled it.
struct PlotRun {
  Report report;
  std::string html;
  std::vector<const qor_json::Value*> plots;   // the "EffectPlot" graphs
};
// Both the report and the HTML are read into memory and the directory is removed here, so no
// caller has to clean up. The plots are left empty for collect_plots, which a test calls after its
// checks of the step, and report.listing is not set by this helper.
PlotRun run_plot(const std::string& program) {
  PlotRun out;
  const std::string work = qor_test::make_temp_dir();
  qor_test::write_file(work + "/p.vrel", program);
  const qor_test::RunResult run = qor_test::run_vrel("--work " + work + " --lib ex=" + std::string(QOR_SOURCE_DIR) +
                                                     "/examples --json " + work + "/r.json --html " + work +
                                                     "/r.html " + work + "/p.vrel");
  out.report.exit_status = run.exit_status;
  out.report.log = run.err;
  const std::string json = qor_test::read_file(work + "/r.json");
  if (!json.empty()) out.report.json = qor_json::parse(json);
  out.html = qor_test::read_file(work + "/r.html");
  std::filesystem::remove_all(work);
  return out;
}
// This appends to plots without clearing them, so a second call on the same run would list the
// graphs twice. run_kind already makes the call; a test that uses run_plot directly has to make it
// itself.
void collect_plots(PlotRun* r) {
  for (const auto& g : r->report.json["graphs"].items)
    if (g["name"].text == "EffectPlot") r->plots.push_back(&g);
}

struct PlotPoint {
  const char* x;       // the X value (a number as text) or the CLASS level
  const char* group;   // the slice
  double p, lo, hi;    // limits NaN when the plot has none
};
struct PlotCase {
  const char* what;
  const char* program;
  std::vector<PlotPoint> points;
};

// One test body serves both plots with a continuous X and plots with a CLASS X; the cases differ
// in the program and in the points they list.
class EffectPlotStatement : public ::testing::TestWithParam<PlotCase> {};

// The statement draws one graph whose fitted values are R's predictions
// (tests/reference/postfit_effectplot.R, output beside it), and the graph is
// in the HTML report.
TEST_P(EffectPlotStatement, DrawsRPredictionsOnTheGrid) {
  const PlotCase& k = GetParam();
  PlotRun r = run_plot(k.program);
  ASSERT_EQ(r.report.json["steps"].size(), 1u) << r.report.log;
  EXPECT_EQ(r.report.json["steps"][0]["status"].number, 0) << r.report.log;
  collect_plots(&r);
  ASSERT_EQ(r.plots.size(), 1u) << r.report.log;
  EXPECT_NE(r.html.find("data-name=\"EffectPlot\""), std::string::npos);
  const GraphRows fit = graph_rows(*r.plots[0], "PhantomFit");
  ASSERT_FALSE(fit.rows.empty());
  for (const PlotPoint& pt : k.points) {
    int hit = -1;
    char* end = nullptr;
    const double x = std::strtod(pt.x, &end);
    // strtod stops at the first character it cannot read. For "63" that is the end of the text, so
    // the point is numeric; for "black" it is the b, so the point is compared as text alone.
    const bool numeric = *end == 0;
    for (size_t i = 0; i < fit.rows.size() && hit < 0; ++i) {
      const bool same_x = fit.str(i, "_XVAR") == pt.x ||
                          (numeric && std::fabs(fit.num(i, "_XVAR") - x) < 1e-9 * std::max(1.0, std::fabs(x)));
      // The X value and the group must both match, and the loop ends at the first hit. Numbers are
      // compared with a relative tolerance because grid values such as 165.507462686567 are
      // written with rounded decimals in the cases.
      if (same_x && fit.str(i, "_GROUP") == pt.group) hit = static_cast<int>(i);
    }
    ASSERT_GE(hit, 0) << k.what << " " << pt.x << " " << pt.group;
    const size_t row = static_cast<size_t>(hit);
    EXPECT_NEAR(fit.num(row, "_PROB"), pt.p, 1e-6) << k.what << " " << pt.x << " " << pt.group;
    // A case without limits must leave the template's _LOWER unset, which is what keeps the band
    // from being drawn. Checking the fitted values alone would not notice a band that NOCLM should
    // have turned off.
    if (std::isnan(pt.lo)) {
      EXPECT_TRUE((*r.plots[0])["dynamics"]["_LOWER"].is_null()) << k.what << ": no limits drawn";
    } else {
      EXPECT_NEAR(fit.num(row, "_LOWER"), pt.lo, 1e-6) << k.what << " " << pt.x;
      EXPECT_NEAR(fit.num(row, "_UPPER"), pt.hi, 1e-6) << k.what << " " << pt.x;
    }
  }
}

// The last argument names the tests after what, so these names must differ from one another and
// consist of letters, digits and underscores. The group is the SLICEBY level in the slice fits and
// the response level in the other two models. There the cumulative probabilities rise with the
// level, 0.797 to 0.993 at lwt 63, while those of the generalized logits add up to 1: 0.357401 +
// 0.101110 + 0.541489.
INSTANTIATE_TEST_SUITE_P(
    Models, EffectPlotStatement,
    ::testing::Values(
        PlotCase{"binary_slicefit_at_clm",
                 "proc pelkanor data=ex.birthwt;\n class race smoke / param=ref;\n"
                 " model low(event='1') = lwt race smoke / gconv=1e-18;\n"
                 " effectplot slicefit(x=lwt sliceby=race) / at(smoke='1') clm;\nrun;\n",
                 {{"63", "black", 0.803060581142461, 0.517980288773029, 0.939295699935335},
                  {"165.507462686567", "black", 0.511583209117029, 0.28116004147321, 0.737186634041175},
                  {"113.746268656716", "other", 0.601827769680764, 0.406897827262878, 0.769054108064347},
                  {"267", "other", 0.165346421996955, 0.025280762865524, 0.602084420612638},
                  {"63", "white", 0.528827876343234, 0.30746916394234, 0.739400895559496},
                  {"267", "white", 0.0698179720913937, 0.0116999852473543, 0.322440456116541}}},
        PlotCase{"cumulative_fit_noclm",
                 "proc pelkanor data=ex.birthwt;\n class smoke / param=ref;\n"
                 " model ptl = lwt smoke / technique=newton gconv=1e-18;\n"
                 " effectplot fit(x=lwt) / at(smoke='0') noclm;\nrun;\n",
                 {{"63", "0", 0.796923603666672, NAN, NAN},
                  {"63", "2", 0.993306004226442, NAN, NAN},
                  {"113.746268656716", "1", 0.977723460265814, NAN, NAN},
                  {"165.507462686567", "0", 0.931682516270494, NAN, NAN},
                  {"267", "1", 0.996473796038159, NAN, NAN},
                  {"267", "2", 0.999435380808389, NAN, NAN}}},
        // tests/reference/postfit_effectplot_kinds.R, part 6: AT by statistics.
        PlotCase{"binary_slicefit_at_max",
                 "proc pelkanor data=ex.birthwt;\n class smoke / param=ref;\n"
                 " model low(event='1') = lwt age smoke / gconv=1e-18;\n"
                 " effectplot slicefit(x=lwt sliceby=smoke) / at(age=max) noclm;\nrun;\n",
                 {{"63", "0", 0.240259174374901, NAN, NAN},
                  {"165.507462686567", "0", 0.0835126384512727, NAN, NAN},
                  {"267", "1", 0.0494180789008908, NAN, NAN}}},
        PlotCase{"binary_slicefit_at_midrange",
                 "proc pelkanor data=ex.birthwt;\n class smoke / param=ref;\n"
                 " model low(event='1') = lwt age smoke / gconv=1e-18;\n"
                 " effectplot slicefit(x=lwt sliceby=smoke) / at midrange noclm;\nrun;\n",
                 {{"63", "1", 0.530940578400385, NAN, NAN},
                  {"165.507462686567", "0", 0.142933715492376, NAN, NAN},
                  {"267", "0", 0.0463928816205915, NAN, NAN}}},
        PlotCase{"glogit_interaction_at",
                 "proc pelkanor data=ex.birthwt;\n class smoke / param=ref;\n"
                 " model race = lwt smoke / link=glogit gconv=1e-18;\n"
                 " effectplot interaction(x=smoke) / at(lwt=120);\nrun;\n",
                 {{"0", "white", 0.357401262108177, NAN, NAN},
                  {"0", "black", 0.101109908084291, NAN, NAN},
                  {"0", "other", 0.541488829807533, NAN, NAN},
                  {"1", "white", 0.720638059458377, NAN, NAN},
                  {"1", "black", 0.115477747167143, NAN, NAN},
                  {"1", "other", 0.163884193374481, NAN, NAN}}}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- CONTOUR, BOX and MOSAIC ------------------------------------------------------

// Values: tests/reference/postfit_effectplot_kinds.R (output beside it).
const std::string kBirthwt = "proc pelkanor data=ex.birthwt;\n";

// The row of a data object whose numeric columns hold the given values.
int find_plot_row(const GraphRows& g, const std::vector<std::pair<std::string, double>>& keys,
                  const std::vector<std::pair<std::string, std::string>>& texts = {}) {
  // The first row that meets all the conditions is returned, or -1. An empty list of keys puts no
  // condition on a row, so a call without numbers and texts would return row 0. A cell that is not
  // a number yields NaN and fails the comparison, so it cannot match by accident.
  for (size_t i = 0; i < g.rows.size(); ++i) {
    bool same = true;
    for (const auto& [name, v] : keys) same = same && std::fabs(g.num(i, name) - v) < 1e-9 * std::max(1.0, std::fabs(v));
    for (const auto& [name, t] : texts) same = same && g.str(i, name) == t;
    if (same) return static_cast<int>(i);
  }
  return -1;
}

PlotRun run_kind(const std::string& statements, size_t graphs) {
  PlotRun r = run_plot(kBirthwt + statements + "run;\n");
  // The checks here are not fatal, because GoogleTest allows its ASSERT macros only in functions
  // that return void. The run is thus returned even after a failure, which is why the tests repeat
  // the check of plots.size() as an ASSERT before they use an index.
  EXPECT_EQ(r.report.json["steps"].size(), 1u) << r.report.log;
  if (r.report.json["steps"].size() == 1u) {
    EXPECT_EQ(r.report.json["steps"][0]["status"].number, 0) << r.report.log;
  }
  collect_plots(&r);
  EXPECT_EQ(r.plots.size(), graphs) << r.report.log;
  return r;
}

// The contour's grid runs from the minimum to the maximum of X and Y with
// GRIDSIZE= points each; its values are R's predictions, the observations
// are drawn on top.
TEST(EffectPlotKinds, ContourPredictsOverTheGridOfBothVariables) {
  PlotRun r = run_kind(" class smoke / param=ref;\n model low(event='1') = lwt age smoke / gconv=1e-18;\n"
                       " effectplot contour(x=lwt y=age) / at(smoke='1') gridsize=5 xlabel='Weight' predlabel='P(low)';\n",
                       1);
  ASSERT_EQ(r.plots.size(), 1u);
  EXPECT_EQ((*r.plots[0])["dynamics"]["_XLABEL"].text, "Weight");
  EXPECT_EQ((*r.plots[0])["dynamics"]["_ZLABEL"].text, "P(low)");
  const GraphRows fit = graph_rows(*r.plots[0], "PhantomFit");
  // GRIDSIZE=5 gives 5 * 5 = 25 points. lwt runs from 80 to 250 in steps of 42.5 and age from 14
  // to 45 in steps of 7.75, so the second grid value of lwt is 122.5 and the third of age is 29.5.
  // The points below take both ends and some inner values.
  EXPECT_EQ(fit.rows.size(), 25u);
  const struct {
    double lwt, age, p;
  } kPoints[] = {{80, 14, 0.627610981951174},        {122.5, 14, 0.501523348868522},
                 {250, 14, 0.176307052298416},        {80, 29.5, 0.479403020307133},
                 {122.5, 29.5, 0.35472754598942},     {250, 45, 0.0600639056336382}};
  for (const auto& k : kPoints) {
    const int i = find_plot_row(fit, {{"_XVAR1", k.lwt}, {"_XVAR2", k.age}});
    ASSERT_GE(i, 0) << k.lwt << " " << k.age;
    EXPECT_NEAR(fit.num(static_cast<size_t>(i), "_PROB"), k.p, 1e-6) << k.lwt << " " << k.age;
  }
  // One row per observation of the data set. The same count is expected of the box plot below,
  // whereas NOOBS must bring it to zero.
  EXPECT_EQ(graph_rows(*r.plots[0], "PhantomObs").rows.size(), 189u);
  EXPECT_NE(r.html.find("class=\"tile\""), std::string::npos);
  // NOOBS leaves the observations out.
  PlotRun n = run_kind(" class smoke / param=ref;\n model low(event='1') = lwt age smoke;\n"
                       " effectplot contour(x=lwt y=age) / noobs gridsize=3;\n",
                       1);
  ASSERT_EQ(n.plots.size(), 1u);
  EXPECT_TRUE(graph_rows(*n.plots[0], "PhantomObs").rows.empty());
}

// Box plots hold every observation's own predicted value at its X level:
// one graph for a binary response, one per cumulative level of an ordinal
// one (ptl has four levels: three graphs).
TEST(EffectPlotKinds, BoxPlotsHoldTheObservationsPredictions) {
  PlotRun r = run_kind(" class race smoke / param=ref;\n model low(event='1') = lwt race smoke / gconv=1e-18;\n"
                       " effectplot box(x=race) / boxwidth=0.5;\n",
                       1);
  ASSERT_EQ(r.plots.size(), 1u);
  const GraphRows obs = graph_rows(*r.plots[0], "PhantomObs");
  EXPECT_EQ(obs.rows.size(), 189u);
  const struct {
    double number;
    const char* race;
    double p;
  } kObs[] = {{1, "black", 0.2257709470866}, {2, "other", 0.232558376255092},
              {50, "other", 0.688742397465831}, {189, "white", 0.315842646444635}};
  // The rows are found by observation number and not by position, so the order in which the graph
  // lists its observations does not matter.
  for (const auto& k : kObs) {
    const int i = find_plot_row(obs, {{"_OBSNUM", k.number}});
    ASSERT_GE(i, 0) << k.number;
    EXPECT_EQ(obs.str(static_cast<size_t>(i), "_XVAR"), k.race);
    EXPECT_NEAR(obs.num(static_cast<size_t>(i), "_PROB"), k.p, 1e-6) << k.number;
  }
  // The medians R finds are the drawn boxes' medians.
  std::vector<double> medians;
  // 13 is the length of the searched text including its opening quote, so strtod starts at the
  // first digit and stops at the closing quote. The next search starts one character later,
  // otherwise it would find the same place again.
  for (size_t at = r.html.find("data-median=\""); at != std::string::npos; at = r.html.find("data-median=\"", at + 1))
    medians.push_back(std::strtod(r.html.c_str() + at + 13, nullptr));
  ASSERT_EQ(medians.size(), 3u);
  const double kMedians[] = {0.421298658168565, 0.339944168711776, 0.202950747102975};
  for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(medians[k], kMedians[k], 1e-6) << k;
  PlotRun c = run_kind(" class smoke / param=ref;\n model ptl = lwt smoke / technique=newton gconv=1e-18;\n"
                       " effectplot box(x=smoke);\n",
                       3);
  ASSERT_EQ(c.plots.size(), 3u);
  const struct {
    double number, le0, le1;
  } kCum[] = {{1, 0.943387127982494, 0.990156953685889},
              {7, 0.884476847862348, 0.978821924361527},
              {100, 0.906056617447549, 0.983114451121389}};
  // The first graph holds the probability of the lowest level and the second that of the lowest
  // two, so for one observation the second value is the larger: 0.9434 and 0.9902 for observation
  // 1. The third graph is counted but its values are not compared.
  for (const auto& k : kCum)
    for (size_t g = 0; g < 2; ++g) {
      const GraphRows o = graph_rows(*c.plots[g], "PhantomObs");
      const int i = find_plot_row(o, {{"_OBSNUM", k.number}});
      ASSERT_GE(i, 0);
      EXPECT_NEAR(o.num(static_cast<size_t>(i), "_PROB"), g == 0 ? k.le0 : k.le1, 1e-6) << k.number << " " << g;
    }
}

// The mosaic's tiles are the predicted probabilities of the response levels
// at each X level, in columns as wide as the levels' shares (or equal).
TEST(EffectPlotKinds, MosaicTilesAreThePredictedProbabilities) {
  PlotRun r = run_kind(" class smoke / param=ref;\n model race = lwt smoke / link=glogit gconv=1e-18;\n"
                       " effectplot mosaic(x=smoke) / at(lwt=120);\n",
                       1);
  ASSERT_EQ(r.plots.size(), 1u);
  const GraphRows fit = graph_rows(*r.plots[0], "PhantomFit");
  EXPECT_EQ(fit.rows.size(), 6u);
  const struct {
    const char* smoke;
    const char* race;
    double p, width;
  } kTiles[] = {{"0", "white", 0.357401262108177, 1.15608465608466}, {"0", "black", 0.101109908084291, 1.15608465608466},
                {"0", "other", 0.541488829807533, 1.15608465608466}, {"1", "white", 0.720638059458377, 0.743915343915344},
                {"1", "black", 0.115477747167143, 0.743915343915344}, {"1", "other", 0.163884193374481, 0.743915343915344}};
  // The widths share out 0.95 per column according to the observations at each level: with two
  // levels, 0.95 * 2 * 115 / 189 = 1.156085 and 0.95 * 2 * 74 / 189 = 0.743915. Tiles of one
  // column have the same width, and their probabilities add up to 1.
  for (const auto& k : kTiles) {
    const int i = find_plot_row(fit, {}, {{"_XVAR", k.smoke}, {"_RESPONSE", k.race}});
    ASSERT_GE(i, 0) << k.smoke << " " << k.race;
    EXPECT_NEAR(fit.num(static_cast<size_t>(i), "_PROB"), k.p, 1e-6) << k.smoke << " " << k.race;
    EXPECT_NEAR(fit.num(static_cast<size_t>(i), "_WIDTH"), k.width, 1e-12) << k.smoke;
  }
  PlotRun b = run_kind(" class race smoke / param=ref;\n model low(event='1') = lwt race smoke / gconv=1e-18;\n"
                       " effectplot mosaic(x=race) / at(smoke='0') equal;\n",
                       1);
  ASSERT_EQ(b.plots.size(), 1u);
  const GraphRows bin = graph_rows(*b.plots[0], "PhantomFit");
  const struct {
    const char* race;
    double p1;
  } kBinary[] = {{"black", 0.368094586574271}, {"other", 0.297343656346266}, {"white", 0.138179405019354}};
  for (const auto& k : kBinary) {
    const int one = find_plot_row(bin, {}, {{"_XVAR", k.race}, {"_RESPONSE", "1"}});
    const int zero = find_plot_row(bin, {}, {{"_XVAR", k.race}, {"_RESPONSE", "0"}});
    ASSERT_GE(one, 0) << k.race;
    ASSERT_GE(zero, 0) << k.race;
    EXPECT_NEAR(bin.num(static_cast<size_t>(one), "_PROB"), k.p1, 1e-6) << k.race;
    // A binary response still has two tiles per column, so the level that is not modelled must be
    // drawn with the rest of the probability. With EQUAL the width is 0.95 whatever the share of
    // the level, which the next line checks.
    EXPECT_NEAR(bin.num(static_cast<size_t>(zero), "_PROB"), 1 - k.p1, 1e-6) << k.race;
    EXPECT_NEAR(bin.num(static_cast<size_t>(one), "_WIDTH"), 0.95, 1e-12) << k.race;
  }
}

// ATORDER= orders the graphs of several AT settings; ALL under AT draws
// every level of the held CLASS variables.
TEST(EffectPlotKinds, AtOrderAndAtAllChooseTheSettingsDrawn) {
  // The AT texts are put in lower case so that the comparison does not depend on how the graph
  // spells the variable. The cast to unsigned char is needed because tolower is undefined for
  // negative values, which a plain char may hold.
  auto at_texts = [](const PlotRun& r) {
    std::vector<std::string> v;
    for (const auto* g : r.plots) {
      std::string t = (*g)["dynamics"]["_ATVALUES"].text;
      for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      v.push_back(t);
    }
    return v;
  };
  PlotRun d = run_kind(" class smoke / param=ref;\n model low(event='1') = lwt smoke;\n"
                       " effectplot interaction(x=smoke) / at(lwt=100 150 120) atorder=descending;\n",
                       3);
  const std::vector<std::string> texts = at_texts(d);
  ASSERT_EQ(texts.size(), 3u);
  // The statement lists 100, 150, 120, which is neither ascending nor descending. The expected
  // order 150, 120, 100 thus shows that the settings were sorted, not just taken over or reversed.
  EXPECT_NE(texts[0].find("lwt=150"), std::string::npos) << texts[0];
  EXPECT_NE(texts[1].find("lwt=120"), std::string::npos) << texts[1];
  EXPECT_NE(texts[2].find("lwt=100"), std::string::npos) << texts[2];
  PlotRun a = run_kind(" class race smoke / param=ref;\n model low(event='1') = lwt race smoke;\n"
                       " effectplot fit(x=lwt) / at all noclm;\n",
                       6);
  // Three levels of race times two of smoke make six settings, with one graph for each. The count
  // is also checked inside run_kind.
  EXPECT_EQ(a.plots.size(), 6u);
}

// Plot types without a graph, options the drawer does not serve and names
// that are not model variables are refused by name; the step's status says
// a warning was given and the other statements still run.
TEST(EffectPlotStatementRefusals, AreNamedAndRefusedAlone) {
  struct Case {
    const char* statement;
    const char* message;
  };
  const Case kCases[] = {
      {"effectplot contour(x=lwt y=race);", "CONTOUR needs one continuous X= variable and one continuous Y= variable"},
      {"effectplot mosaic(x=race) / bin;", "option BIN of the EFFECTPLOT statement"},
      {"effectplot mosaic(x=race) / type=parquet;", "option TYPE=PARQUET of the EFFECTPLOT statement"},
      {"effectplot box(x=lwt);", "BOX needs CLASS X= variables"},
      {"effectplot fit(x=lwt) / cli;", "option CLI of the EFFECTPLOT statement"},
      {"effectplot fit(x=age);", "A variable listed in X= is not a variable of the model"},
      {"effectplot fit(x=race);", "FIT needs a continuous X= variable"},
      {"effectplot fit(x=lwt) / at(lwt=100 lwt=120);", "LWT is given twice in AT"},
      {"effectplot fit(x=lwt) / at(race='purple');", "'purple' is not a level of RACE"},
  };
  for (const Case& k : kCases) {
    // The ESTIMATE statement is added behind the refused EFFECTPLOT in every case, so its table
    // shows that the refusal did not end the step. The messages are matched in part; variable
    // names in them are in upper case even though the statements write them in lower case.
    PlotRun r = run_plot(std::string("proc pelkanor data=ex.birthwt;\n class race / param=ref;\n"
                                     " model low(event='1') = lwt race;\n ") +
                         k.statement + "\n estimate 'lwt' lwt 1;\nrun;\n");
    ASSERT_EQ(r.report.json["steps"].size(), 1u) << k.statement << r.report.log;
    EXPECT_EQ(r.report.json["steps"][0]["status"].number, 4) << k.statement << r.report.log;
    EXPECT_EQ(log_count(r.report, "ERROR", k.message), 1) << k.statement << "\n" << r.report.log;
    collect_plots(&r);
    EXPECT_TRUE(r.plots.empty()) << k.statement;
    EXPECT_EQ(r.report.tables("Estimate").size(), 1u) << k.statement;
  }
}

}  // namespace

namespace {

// A store of a model with slopes given by values keeps each column's
// multipliers: the LS-means of Cont computed from the read store are those
// of the fitting step, which agree with
// tests/reference/slope_values_links_reference.R ("## lsmeans glogit").
TEST(PostfitStore, SlopeValuesSurviveTheStore) {
  std::string work;
  const Report r = run_with_work_lib(
      "proc pelkanor data=ex.housing;\n freq Freq;\n class Infl Type Cont / param=ref order=data ref=first;\n"
      " model Sat(order=data) = Infl Type Cont / link=glogit unequalslopes=(Infl=1 0.5 1 2 Cont=1 2.5) "
      "gconv=1e-15;\n store out=values;\nrun;\n",
      &work);
  // The exit status is asserted first, so that a failed fit is reported with its log and not as a
  // store that could not be opened.
  ASSERT_EQ(r.exit_status, 0) << r.log;
  std::vector<postfit::Model> groups;
  std::string label;
  ASSERT_EQ(postfit::read_store(work + "/values.qorstore", &groups, &label), "");
  std::filesystem::remove_all(work);
  ASSERT_EQ(groups.size(), 1u);
  const postfit::Model& m = groups[0];
  std::vector<double> x;
  ASSERT_EQ(postfit::covariate_values(m, postfit::Statement{}, &x), "");
  std::vector<postfit::Combination> means;
  ASSERT_EQ(postfit::lsmeans_of(m, postfit::find_effect(m, "Cont"), x, &means), "");
  postfit::evaluate(m, &means);
  ASSERT_EQ(means.size(), 4u);
  const double expected[4][2] = {{-0.146441788978554, 0.0730191058452296}, {-0.189945431377325, 0.0699802759760236},
                                 {-0.382568747565588, 0.1029240782691780}, {-0.491327853562515, 0.0909283828064546}};
  // The four rows are two response functions with two levels of Cont each. The multipliers 1 and
  // 2.5 can be seen in them: the difference within the first function is -0.189945 + 0.146442 =
  // -0.043504, within the second -0.491328 + 0.382569 = -0.108759, which is 2.5 times as much. A
  // store that dropped the multipliers would give equal differences.
  for (size_t i = 0; i < 4; ++i) {
    qor_programs::expect_close(means[i].estimate, expected[i][0], "stored LS-mean " + std::to_string(i), 1e-6);
    qor_programs::expect_close(means[i].std_err, expected[i][1], "stored LS-mean SE " + std::to_string(i), 1e-5);
  }
}

// In a model with unequal slopes for one effect, a shared column has one
// parameter: an ESTIMATE row with more coefficients than that is refused
// (it used to be written past the end of the coefficient row), and one that
// fits is estimated.
TEST(PostfitStore, EstimateCoefficientsOfASharedColumnAreCounted) {
  std::string work;
  const Report r = run_with_work_lib(
      "proc pelkanor data=ex.housing;\n freq Freq;\n class Infl Type Cont / param=ref order=data ref=first;\n"
      " model Sat(order=data) = Infl Type Cont / unequalslopes=(Type);\n"
      " estimate 'two' Cont 1 1;\n estimate 'one' Cont 1;\nrun;\n",
      &work);
  std::filesystem::remove_all(work);
  // Cont is not listed in UNEQUALSLOPES, so its column is shared by the response functions and
  // 'two' has one coefficient too many. The single table below shows that the refusal is limited
  // to that statement.
  EXPECT_EQ(log_count(r, "ERROR", "the effect CONT takes at most 1 coefficient, not 2"), 1) << r.log;
  const auto estimates = r.tables("Estimate");
  ASSERT_EQ(estimates.size(), 1u) << r.log;
  EXPECT_EQ(qor_programs::text(*estimates[0], 0, "Label"), "one");
}

}  // namespace

// ---- ESTIMATE per response function ---------------------------------------------

namespace functions {

// label holds the text of the key column, which is the label of an ESTIMATE row or, for LS-means,
// the level of the CLASS variable.
struct Row {
  const char* label;
  const char* response;   // "" for a row common to every function
  double est, se, mu, lower_mu, upper_mu;   // mu NaN without ILINK
};

// Absolute tolerance: the values are of order 1.
void check_rows(const qor_json::Value& t, const std::vector<Row>& rows, const char* key, double tol) {
  // The number of rows is compared first, so that together with the lookups below an extra row is
  // noticed as well as a missing one. A fatal failure returns from this function only; the calling
  // test goes on with its next table.
  ASSERT_EQ(t["rows"].size(), rows.size());
  for (const Row& e : rows) {
    const int at = find_row(t, key, e.label, "bwtd", e.response);
    ASSERT_GE(at, 0) << e.label << " " << e.response;
    const auto k = static_cast<size_t>(at);
    const std::string what = std::string(e.label) + " " + e.response;
    EXPECT_NEAR(number(t, k, "Estimate"), e.est, tol) << what;
    EXPECT_NEAR(number(t, k, "StdErr"), e.se, tol) << what;
    // Rows without ILINK values end here. This also covers the common row 'b-o' of the second
    // step, where the reference gives no probabilities, as a difference of two logits is not the
    // logit of one.
    if (std::isnan(e.mu)) continue;
    EXPECT_NEAR(number(t, k, "Mu"), e.mu, tol) << what;
    EXPECT_NEAR(number(t, k, "LowerMu"), e.lower_mu, tol) << what;
    EXPECT_NEAR(number(t, k, "UpperMu"), e.upper_mu, tol) << what;
  }
}

}  // namespace functions

// Generalized logits and unequal slopes give an ESTIMATE row per response
// function, each effect's coefficients stepping through that function's
// parameters, and estimability is checked per function; a cumulative model
// with equal slopes gives a row per function only for a row with an
// intercept. ILINK of a cumulative model with unequal slopes (logit and
// probit) is the inverse link of each function's LS-mean. Under NOINT the
// model has no intercept parameter. Values: tests/reference/postfit_functions.R
// (output beside it).
TEST(PostfitFunctions, EstimateAndIlinkPerResponseFunctionAgreeWithR) {
  std::string work;
  const Report r = run_text(
      "proc pelkanor data=pf.pfbw;\n class race / param=glm;\n model bwtd = race lwt / link=glogit gconv=1e-12;\n"
      " estimate 'b-w' race 1 0 -1, 'lwt10' lwt 10;\n estimate 'black alone' race 1;\nrun;\n"
      "proc pelkanor data=pf.pfbw;\n class race / param=ref;\n model bwtd = race lwt / gconv=1e-12;\n"
      " estimate 'int' intercept 1 race 1 0 lwt 130, 'b-o' race 1 -1 / ilink cl;\nrun;\n"
      "proc pelkanor data=pf.pfbw;\n class race / param=ref;\n model bwtd = race lwt / unequalslopes=race gconv=1e-12;\n"
      " estimate 'b-o' race 1 -1;\n lsmeans race / ilink cl;\nrun;\n"
      "proc pelkanor data=pf.pfbw;\n class race / param=ref;\n"
      " model bwtd = race lwt / link=probit unequalslopes=race gconv=1e-12;\n lsmeans race / ilink cl;\nrun;\n"
      "proc pelkanor data=pf.pfbw;\n class race / param=glm;\n model low(event='1') = race lwt / noint gconv=1e-12;\n"
      " estimate 'black at 130' race 1 0 0 lwt 130;\n lsmeans race / e;\nrun;\n",
      &work);
  std::filesystem::remove_all(work);
  ASSERT_EQ(r.json["steps"].size(), 5u) << r.log;
  for (const auto& s : r.json["steps"].items) EXPECT_EQ(s["status"].number, 0) << r.log;
  EXPECT_EQ(log_count(r, "NOTE", "black alone (1) is not estimable"), 1) << r.log;
  EXPECT_EQ(log_count(r, "NOTE", "black alone (2) is not estimable"), 1) << r.log;
  EXPECT_EQ(log_count(r, "NOTE", "not estimable"), 2) << r.log;
  const auto estimates = r.tables("Estimate");
  // Two tables come from the first step and one each from the second, third and fifth; the fourth
  // step has no ESTIMATE. The LSMEANS tables come from steps three, four and five, so their
  // indices do not run in parallel with these.
  ASSERT_EQ(estimates.size(), 5u) << r.log;
  using functions::check_rows;
  check_rows(*estimates[0],
             {{"b-w", "1", 1.71259456482, 0.633038812942, NAN, NAN, NAN},
              {"b-w", "2", 1.14045783669, 0.628815872635, NAN, NAN, NAN},
              {"lwt10", "1", -0.234799068494, 0.0726416345168, NAN, NAN, NAN},
              {"lwt10", "2", -0.184642321879, 0.0679374512029, NAN, NAN, NAN}},
             "Label", 1e-6);
  // A row that is not estimable is still printed, with a missing estimate, once per logit. The
  // notes counted above name the same two rows, and their total of two shows that 'b-w' and
  // 'lwt10' were accepted.
  ASSERT_EQ((*estimates[1])["rows"].size(), 2u);
  for (size_t k = 0; k < 2; ++k) EXPECT_TRUE(std::isnan(number(*estimates[1], k, "Estimate"))) << k;
  // The row 'int' includes the intercept and so differs between the functions, and its Mu is the
  // inverse logit of the estimate: 0.018983 gives 0.504746. In 'b-o' the intercepts do not take
  // part, which leaves one row with an empty response.
  check_rows(*estimates[2],
             {{"int", "1", 0.0189830948142, 0.387932431949, 0.504745631194, 0.322708897161, 0.685532826279},
              {"int", "2", 1.34613112677, 0.400313710861, 0.793496394976, 0.636806633981, 0.893854439917},
              {"b-o", "", 0.902662154971, 0.463193252504, NAN, NAN, NAN}},
             "Label", 1e-6);
  // With unequal slopes for race the same difference has a value per function. It can be checked
  // against the LS-means of that step: -0.089479 + 0.730511 = 0.641032 for the first function and
  // 1.557992 - 0.292820 = 1.265172 for the second.
  check_rows(*estimates[3],
             {{"b-o", "1", 0.641032140463, 0.501331387088, NAN, NAN, NAN},
              {"b-o", "2", 1.26517190968, 0.574454385618, NAN, NAN, NAN}},
             "Label", 1e-5);
  const auto means = r.tables("LSMeans");
  ASSERT_EQ(means.size(), 3u) << r.log;
  check_rows(*means[0],
             {{"white", "1", -1.19481869147, 0.244242139394, 0.232398224609, 0.157954838594, 0.328249523619},
              {"black", "1", -0.0894787832841, 0.416243467093, 0.477645217398, 0.287962362142, 0.674002349169},
              {"other", "1", -0.730510923747, 0.264464191552, 0.325082618733, 0.222899062461, 0.4471554324},
              {"white", "2", 0.286474098827, 0.211492750372, 0.571132715661, 0.468032645504, 0.668407735038},
              {"black", "2", 1.55799196423, 0.500401860684, 0.826065024068, 0.640428016562, 0.926814870701},
              {"other", "2", 0.292820054547, 0.260363270467, 0.572686388374, 0.445842651518, 0.690642057706}},
             "race", 1e-5);
  // The same layout with the probit link: Mu is now the normal distribution function of the
  // estimate, so -0.718180 gives 0.236323. The logistic function would give 0.328, so a bridge
  // that used the wrong inverse link would fail on Mu while the estimates still agreed.
  check_rows(*means[1],
             {{"white", "1", -0.718180290424, 0.142490641087, 0.236323064501, 0.159271412734, 0.330365633996},
              {"black", "1", -0.0430454121243, 0.254702731008, 0.48283266687, 0.293821910537, 0.675863531481},
              {"other", "1", -0.449075881664, 0.162426653943, 0.326688459101, 0.221414056168, 0.447996233714},
              {"white", "2", 0.18459649385, 0.130793202867, 0.573227231907, 0.47139905017, 0.670374121435},
              {"black", "2", 0.948679774667, 0.287894843268, 0.828608248157, 0.649665021032, 0.934852968886},
              {"other", "2", 0.186125194407, 0.16068336908, 0.573826707581, 0.448754620667, 0.69183513309}},
             "race", 1e-5);
  // NOINT: the row without an intercept is estimable, and the coefficients
  // of the LS-means list no intercept.
  ASSERT_EQ((*estimates[4])["rows"].size(), 1u);
  qor_programs::expect_close(number(*estimates[4], 0, "Estimate"), -0.0921836479169, "noint", 1e-6);
  qor_programs::expect_close(number(*estimates[4], 0, "StdErr"), 0.417945372925, "noint", 1e-6);
  const auto coef = r.tables("Coef");
  ASSERT_EQ(coef.size(), 1u) << r.log;
  EXPECT_EQ(find_row(*coef[0], "Parameter", "Intercept"), -1);
  // Three levels of race and lwt make the four rows. A row for an intercept with coefficient 0
  // would be caught here as well.
  EXPECT_EQ((*coef[0])["rows"].size(), 4u);
}

// ESTIMATE and LSMEANS name a nested effect, and ESTIMATE a split polynomial
// by its EFFECT name (its coefficients run over the effects it is split
// into), as CONTRAST does. Values: tests/reference/postfit_names.R (output
// beside it).
TEST(PostfitEffectNames, NestedAndSplitEffectsAreNamedAsInContrast) {
  std::string work;
  const Report r = run_text(
      "proc pelkanor data=pf.pfbw;\n class race smoke / param=glm;\n"
      " model low(event='1') = race smoke(race) lwt / gconv=1e-12;\n estimate 'ne' smoke( race ) 1 -1 0 0 0 0;\n"
      " lsmeans smoke(race);\nrun;\n"
      "proc pelkanor data=pf.pfbw;\n effect p = poly(lwt age / degree=2);\n model low(event='1') = p / gconv=1e-12;\n"
      " estimate 'e1' intercept 1 p 130 25 16900 3250 625;\nrun;\n",
      &work);
  std::filesystem::remove_all(work);
  ASSERT_EQ(r.json["steps"].size(), 2u) << r.log;
  for (const auto& s : r.json["steps"].items) EXPECT_EQ(s["status"].number, 0) << r.log;
  const auto estimates = r.tables("Estimate");
  ASSERT_EQ(estimates.size(), 2u) << r.log;
  // smoke(race) has 2 * 3 = 6 coefficients, with smoke running fastest within race, so 1 -1
  // compares no and yes for black: -0.599451 - 0.579053 = -1.178504, which agrees with the
  // LS-means below. The blanks inside the parentheses of the statement must not keep the name from
  // being recognised.
  qor_programs::expect_close(number(*estimates[0], 0, "Estimate"), -1.17850379697, "ne", 1e-6);
  qor_programs::expect_close(number(*estimates[0], 0, "StdErr"), 0.859723311667, "ne", 1e-6);
  // The five coefficients of p follow the terms of the polynomial at lwt 130 and age 25: 130, 25,
  // 130^2 = 16900, 130 * 25 = 3250 and 25^2 = 625. They have to be handed on to the separate
  // effects in exactly this order.
  qor_programs::expect_close(number(*estimates[1], 0, "Estimate"), -0.813359016625, "e1", 1e-6);
  qor_programs::expect_close(number(*estimates[1], 0, "StdErr"), 0.25188772397, "e1", 1e-6);
  const struct {
    const char* smoke;
    const char* race;
    double est, se;
  } kMeans[] = {{"no", "black", -0.599450595364, 0.556107140752}, {"no", "other", -0.700171065789, 0.292265771503},
                {"no", "white", -2.22903808679, 0.526552121456},  {"yes", "black", 0.579053201603, 0.66564297354},
                {"yes", "other", -0.446773169894, 0.6047526804},  {"yes", "white", -0.618365071924, 0.295554774253}};
  const auto means = r.tables("LSMeans");
  ASSERT_EQ(means.size(), 1u) << r.log;
  for (const auto& e : kMeans) {
    const int row = find_row(*means[0], "smoke", e.smoke, "race", e.race);
    ASSERT_GE(row, 0) << e.smoke << " " << e.race;
    qor_programs::expect_close(number(*means[0], static_cast<size_t>(row), "Estimate"), e.est, "lsmean", 1e-5);
    qor_programs::expect_close(number(*means[0], static_cast<size_t>(row), "StdErr"), e.se, "lsmean", 1e-5);
  }
}

namespace {

// The bridge's own reading of a statement refuses a quoted text over the
// 65,535 bytes any quoted string of a program holds (the parser refuses it
// first; a stored statement reaches the bridge too), on any row, and keeps
// the longest one whole.
TEST(PostfitStatements, QuotedTextsOverTheLimitAreRefusedOnEveryRow) {
  // The two lengths lie on either side of the limit, so a check that is off by one fails in one of
  // the two cases.
  const std::string longest(65535, 'a'), over(65536, 'a');
  const std::string texts[] = {"estimate '@' x 1;", "estimate 'a' x 1, '@' x 2;", "lsmestimate g 'a' 1 -1, '@' -1 1;",
                               "lsmeans g / at g='@';"};
  for (const std::string& text : texts) {
    for (const std::string* word : {&longest, &over}) {
      std::string statement = text;
      // Each text holds a single @, which is swapped for the long word. In two of the texts it
      // stands in the second row, so a check applied to the first row alone would let those
      // through, and in the last one it is an AT level rather than a label.
      statement.replace(statement.find('@'), 1, *word);
      const postfit::Statement s = postfit::parse_statement(statement);
      if (word == &longest) {
        EXPECT_EQ(s.error, "") << text;
      } else {
        // The message has to give the actual length. The failure output is cut to 200 characters,
        // as the error text may quote the long word.
        EXPECT_NE(s.error.find("(65536 bytes)' is longer than the 65535 bytes a quoted string can hold"), std::string::npos)
            << text << ": " << s.error.substr(0, 200);
      }
    }
  }
}

}  // namespace
