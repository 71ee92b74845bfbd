// End-to-end tests of the linear hypotheses: vrel runs the programs of this
// folder on the example data sets and the JSON report's tables are compared
// with R. Expected numbers come from tests/reference/hypotheses_reference.R
// (output in hypotheses_reference.out): Wald statistics of L b + c = 0 from
// coef and vcov of glm fits, L built by hand. The fits converge tightly, so
// the statistics agree to 1e-6 relative.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_json::Value;
using qor_programs::column;
using qor_programs::find_row;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

constexpr double kTight = 1e-6;

Report run(const std::string& program) {
  return qor_programs::run_program("tests/hypotheses/" + program, "examples");
}

using qor_programs::expect_close;

struct EffectTest {
  const char* effect;
  int df;
  double chisq, p;
};

void expect_type3(const Value& table, const EffectTest* rows, size_t count, const std::string& model) {
  ASSERT_EQ(table["rows"].size(), count) << model;
  for (size_t i = 0; i < count; ++i) {
    const std::string what = model + " " + rows[i].effect;
    EXPECT_EQ(text(table, i, "Effect"), rows[i].effect) << what;
    EXPECT_EQ(number(table, i, "DF"), rows[i].df) << what;
    expect_close(number(table, i, "WaldChiSq"), rows[i].chisq, what);
    expect_close(number(table, i, "ProbChiSq"), rows[i].p, what);
  }
}

// ---- Type 3 under the less-than-full-rank coding --------------------------------
// "type3 m1" and "type3 m2": Wald tests of each term under sum-to-zero coding.
const EffectTest kModel1[] = {
    {"age", 1, 0.776544993355085, 0.378199890817574},
    {"race", 2, 6.67403032458121, 0.035542889304957},
    {"smoke", 1, 6.90242340601139, 0.00860789894875345},
    {"race*smoke", 2, 2.73490511077353, 0.254755108168937},
};
const EffectTest kModel2[] = {
    {"lwt", 1, 5.04207004729285, 0.0247389109976688},
    {"age", 1, 0.0126811888354871, 0.910339134471007},
    {"race", 2, 0.80244187982657, 0.669502124954612},
    {"age*race", 2, 1.75459216864883, 0.415905967338102},
};

TEST(Type3Glm, InteractionsOfClassAndContinuousEffectsAgreeWithR) {
  const Report r = run("type3_glm.vrel");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto tables = r.tables("Type3Analysis");
  ASSERT_EQ(tables.size(), 2u) << r.log;
  expect_type3(*tables[0], kModel1, 4, "model 1");
  expect_type3(*tables[1], kModel2, 4, "model 2");
  // "type3 hand m1": the Type 3 rows of race and smoke built by hand over
  // the GLM parameters, given as CONTRAST rows, test the same hypotheses.
  const auto& contrasts = r.table("ContrastTest");
  expect_close(number(contrasts, 0, "WaldChiSq"), 6.67403032458121, "hand-built race rows", 1e-7);
  EXPECT_EQ(number(contrasts, 0, "DF"), 2);
  expect_close(number(contrasts, 1, "WaldChiSq"), 6.90242340601138, "hand-built smoke row", 1e-7);
}

TEST(Type3Glm, CumulativeModelGivesTheSameTestsAsEffectCoding) {
  const Report r = run("type3_codings.vrel");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // Both tables are the ModelANOVA table; under the EFFECT coding it is
  // printed in its joint-tests form.
  const auto tables = r.tables("ModelANOVA");
  ASSERT_EQ(tables.size(), 2u) << r.log;
  const Value& a = *tables[0];
  const Value& b = *tables[1];
  EXPECT_NE(a["template"].text.find("Type3Analysis"), std::string::npos);
  ASSERT_EQ(a["rows"].size(), 4u);
  ASSERT_EQ(b["rows"].size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const std::string what = text(a, i, "Effect");
    EXPECT_EQ(what, text(b, i, "Effect"));
    EXPECT_EQ(number(a, i, "DF"), number(b, i, "DF")) << what;
    expect_close(number(a, i, "WaldChiSq"), number(b, i, "WaldChiSq"), what, 1e-9);
  }
}

// 302 design columns (the Type 3 projection is threaded from 300 on): the
// projection is shared among worker threads (default options, and
// CPUCOUNT=3 with its uneven last share) or runs on the calling thread
// (THREADS=NO). Each row gets the same operations in the same order, so the
// tests must agree to the last bit.
TEST(Type3Glm, ThreadedProjectionGivesTheSameTestsAsTheCallingThread) {
  const Report r = qor_programs::run_program("tests/hypotheses/type3_threads.vrel", "tests/hypotheses");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto tables = r.tables("ModelANOVA");
  ASSERT_EQ(tables.size(), 3u) << r.log;
  const Value& sequential = *tables[1];
  ASSERT_EQ(sequential["rows"].size(), 3u);
  EXPECT_EQ(number(sequential, 0, "DF"), 149);
  for (const size_t t : {size_t{0}, size_t{2}})
    for (size_t i = 0; i < 3; ++i) {
      const std::string what = text(sequential, i, "Effect") + " in step " + std::to_string(t + 1);
      EXPECT_EQ(number(*tables[t], i, "DF"), number(sequential, i, "DF")) << what;
      EXPECT_EQ(number(*tables[t], i, "WaldChiSq"), number(sequential, i, "WaldChiSq")) << what;
    }
}

}  // namespace

namespace {

// ---- TEST statements ------------------------------------------------------------
// "test eq", "test joint", "test test4", "test chain3" and "test print1".
TEST(TestStatement, LabelsChainsConstantsAndFailedTests) {
  const Report r = run("test_statements.vrel");
  EXPECT_EQ(r.exit_status, 2) << r.log;  // the unknown name is an error
  const auto tables = r.tables("TestStmts");
  ASSERT_EQ(tables.size(), 2u) << r.log;
  const Value& t = *tables[0];
  ASSERT_EQ(t["rows"].size(), 5u);
  struct Row {
    const char* label;
    const char* status;
    int df;
    double chisq, p;
  } rows[] = {
      {"eq", "", 1, 0.0773283514743034, 0.780951134398553},
      {"joint", "", 2, 7.84258198041905, 0.0198154966123332},
      {"Test 3", "", 2, 0.959341795840896, 0.618987068220504},
      {"Test 4", "*", 0, NAN, NAN},
      {"Test 5", "#", 0, NAN, NAN},
  };
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(text(t, i, "Label"), rows[i].label);
    EXPECT_EQ(text(t, i, "Status"), rows[i].status) << rows[i].label;
    EXPECT_EQ(number(t, i, "DF"), rows[i].df) << rows[i].label;
    if (std::isnan(rows[i].chisq)) {
      EXPECT_TRUE(std::isnan(number(t, i, "WaldChiSq"))) << rows[i].label;
      EXPECT_TRUE(std::isnan(number(t, i, "ProbChiSq"))) << rows[i].label;
    } else {
      expect_close(number(t, i, "WaldChiSq"), rows[i].chisq, rows[i].label);
      expect_close(number(t, i, "ProbChiSq"), rows[i].p, rows[i].label);
    }
  }
  EXPECT_NE(r.log.find("The name nosuch in TEST statement 5 is not a parameter of the model; the nearest parameter "
                       "names are age, lwt, smoke."),
            std::string::npos)
      << r.log;
  EXPECT_NE(r.listing.find("# A parameter of the test"), std::string::npos);
  EXPECT_NE(r.listing.find("* The equations of the test are linearly dependent"), std::string::npos);

  // PRINT: the bordered matrix before the sweep, then the test of the chain.
  const Value& one = *tables[1];
  ASSERT_EQ(one["rows"].size(), 1u);
  EXPECT_NE(one["template"].text.find("OneTestStmt"), std::string::npos);
  expect_close(number(one, 0, "WaldChiSq"), 7.98173744279966, "chain");
  EXPECT_EQ(number(one, 0, "DF"), 2);
  const Value& print1 = r.table("TestPrint1");
  const double expected[2][3] = {{0.00128096048257153, -7.7223530637313e-05, -0.00995261585820452},
                                 {-7.7223530637313e-05, 0.144189191781706, -1.06696431183497}};
  ASSERT_EQ(print1["rows"].size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(text(print1, i, "RowName"), "Equation " + std::to_string(i + 1));
    for (size_t j = 0; j < 3; ++j)
      expect_close(print1["rows"][i][j + 1].number, expected[i][j], "print1 " + std::to_string(i) + std::to_string(j));
  }
  EXPECT_EQ(r.tables("TestPrint2").size(), 1u);
}

}  // namespace

namespace {

// ---- CONTRAST statements --------------------------------------------------------
// "contrast effect/ref/glm": Wald tests, estimates and their transforms.
struct ContrastRow {
  double est, se, lower, upper, exp, expse, explower, expupper, prob, probse, problower, probupper;
};

void expect_rows(const Value& t, const std::string& label, const char* type, const ContrastRow* rows, int n) {
  int seen = 0;
  for (size_t i = 0; i < t["rows"].size(); ++i) {
    if (text(t, i, "Contrast") != label || text(t, i, "Type") != type) continue;
    const ContrastRow& e = rows[seen++];
    const std::string what = label + " " + type + " row " + std::to_string(seen);
    EXPECT_EQ(number(t, i, "Row"), seen) << what;
    const std::string tp = type;
    const double est = tp == "PARM" ? e.est : tp == "EXP" ? e.exp : e.prob;
    const double se = tp == "PARM" ? e.se : tp == "EXP" ? e.expse : e.probse;
    const double lo = tp == "PARM" ? e.lower : tp == "EXP" ? e.explower : e.problower;
    const double hi = tp == "PARM" ? e.upper : tp == "EXP" ? e.expupper : e.probupper;
    expect_close(number(t, i, "Estimate"), est, what + " estimate");
    expect_close(number(t, i, "StdErr"), se, what + " error");
    expect_close(number(t, i, "LowerLimit"), lo, what + " lower");
    expect_close(number(t, i, "UpperLimit"), hi, what + " upper");
    expect_close(number(t, i, "WaldChiSq"), e.est * e.est / (e.se * e.se), what + " chi-square");
    EXPECT_EQ(number(t, i, "Alpha"), 0.05) << what;
  }
  EXPECT_EQ(seen, n) << label << " " << type;
}

TEST(ContrastStatement, EffectRefAndGlmCodingsAgreeWithR) {
  const Report r = run("contrasts.vrel");
  EXPECT_EQ(r.exit_status, 1) << r.log;  // warnings of the last two statements
  const auto tests = r.tables("ContrastTest");
  ASSERT_EQ(tests.size(), 3u) << r.log;
  EXPECT_EQ((*tests[1])["rows"].size(), 3u);
  struct TestRow {
    size_t table, row;
    const char* label;
    int df;
    double chisq, p;
  } rows[] = {
      {0, 0, "effect", 1, 0.00852139816434956, 0.926450615687035},
      {1, 0, "ref", 2, 11.0223516324128, 0.00404135270045255},
      {2, 0, "glm", 2, 9.64152244028415, 0.00806064887482913},
  };
  for (const TestRow& t : rows) {
    const Value& table = *tests[t.table];
    EXPECT_EQ(text(table, t.row, "Contrast"), t.label);
    EXPECT_EQ(number(table, t.row, "DF"), t.df) << t.label;
    expect_close(number(table, t.row, "WaldChiSq"), t.chisq, t.label);
    expect_close(number(table, t.row, "ProbChiSq"), t.p, t.label);
  }
  // exp limits are exp of the linear limits.
  const ContrastRow ref[] = {
      {-0.779072424915747, 0.277225691032382, -1.32242479492844, -0.23572005490305, 0.458831414566013,
       0.127199855970428, std::exp(-1.32242479492844), std::exp(-0.23572005490305), 0.314519834152674,
       0.0597690572712984, 0.210415153672036, 0.44134134393698},
      {1.05673010423684, 0.405958293474407, 0.261066469801666, 1.85239373867202, 2.87694827104826, 1.1679210105289,
       std::exp(0.261066469801666), std::exp(1.85239373867202), 0.742065168249042, 0.0777022256393758,
       0.564898435607238, 0.864407910433265},
  };
  const auto estimates = r.tables("ContrastEstimate");
  ASSERT_EQ(estimates.size(), 2u);
  for (const char* type : {"PARM", "EXP", "PROB"}) expect_rows(*estimates[0], "ref", type, ref, 2);
  // ALPHA=0.1: the limits use the 95% normal quantile.
  const Value& e = *estimates[0];
  const int ref90 = find_row(e, "Contrast", "ref90");
  ASSERT_GE(ref90, 0);
  const double z = 1.6448536269514722;
  EXPECT_EQ(number(e, static_cast<size_t>(ref90), "Alpha"), 0.1);
  expect_close(number(e, static_cast<size_t>(ref90), "LowerLimit"), ref[1].est - z * ref[1].se, "ref90 lower");
  expect_close(number(e, static_cast<size_t>(ref90), "UpperLimit"), ref[1].est + z * ref[1].se, "ref90 upper");
  // An exponential beyond the largest double shows .I, with its error and limits.
  const int huge = find_row(e, "Contrast", "huge");
  ASSERT_GE(huge, 0);
  for (const char* name : {"Estimate", "StdErr", "LowerLimit", "UpperLimit"}) {
    const Value& cell = e["rows"][static_cast<size_t>(huge)][static_cast<size_t>(column(e, name))];
    EXPECT_EQ(cell["missing"].text, "I") << name;
  }
  const ContrastRow glm[] = {
      {1.1704265689529, 0.521436861941094, 0.148429099336769, 2.19242403856903, 3.22336733373486, 1.68078254738614,
       std::exp(0.148429099336769), std::exp(2.19242403856903), 0, 0, 0, 0},
      {-1.07238808816658, 0.408179494254399, -1.87240519613298, -0.272370980200189, 0.342190360141904,
       0.139675088141453, std::exp(-1.87240519613298), std::exp(-0.272370980200189), 0, 0, 0, 0},
  };
  for (const char* type : {"PARM", "EXP"}) expect_rows(*estimates[1], "glm", type, glm, 2);

  // The coefficients of the REF statement (E): one column per row.
  const Value& coeff = r.table("ContrastCoeff");
  ASSERT_EQ(coeff["rows"].size(), 5u);
  const double expected[5][2] = {{1, 0}, {25, 0}, {0, 1}, {1, -1}, {1, 0}};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(number(coeff, i, "Row1"), expected[i][0]) << i;
    EXPECT_EQ(number(coeff, i, "Row2"), expected[i][1]) << i;
  }
}

// Generalized logit: one row per response function; the probability rows
// read the statement's row as a design row. R: tests/reference/
// contrast_glogit_reference.R (VGAM multinomial, L b and L V L', delta method).
TEST(ContrastStatement, GeneralizedLogitRowsPerResponseFunctionAgreeWithR) {
  const Report r = run("contrast_glogit.vrel");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const Value& test = r.table("ContrastTest");
  ASSERT_EQ(test["rows"].size(), 2u);
  EXPECT_EQ(number(test, 0, "DF"), 4);
  expect_close(number(test, 0, "WaldChiSq"), 103.590168631, "infl");
  EXPECT_EQ(number(test, 1, "DF"), 2);
  expect_close(number(test, 1, "WaldChiSq"), 48.684986268, "row");
  const Value& coeff = r.table("ContrastCoeff");
  const int at = find_row(coeff, "Parameter", "InflHigh_Medium");
  ASSERT_GE(at, 0);
  EXPECT_EQ(number(coeff, static_cast<size_t>(at), "Row4"), 1);
  EXPECT_EQ(number(coeff, static_cast<size_t>(at), "Row3"), 0);
  const Value& est = r.table("ContrastEstimate");
  struct Expected {
    const char* type;
    int row;
    double estimate, std_err;
  };
  const Expected expected[] = {{"PARM", 1, -1.07794746289, 0.161908114034},
                               {"PARM", 2, -0.689928428604, 0.156384220392},
                               {"PROB", 1, 0.184750695095, 0.0226723528383},
                               {"PROB", 2, 0.272333210856, 0.028968772315}};
  for (const Expected& e : expected) {
    const std::string what = std::string(e.type) + " " + std::to_string(e.row);
    int at_row = -1;
    for (size_t i = 0; i < est["rows"].size(); ++i)
      if (text(est, i, "Contrast") == "row" && text(est, i, "Type") == e.type && number(est, i, "Row") == e.row)
        at_row = static_cast<int>(i);
    ASSERT_GE(at_row, 0) << what;
    expect_close(number(est, static_cast<size_t>(at_row), "Estimate"), e.estimate, what);
    expect_close(number(est, static_cast<size_t>(at_row), "StdErr"), e.std_err, what);
  }
}

// contrast_prob_slopes_reference.out: probability rows of models with sets
// of slopes and of the adjacent-category logit, which printed none before.
// The cumulative model with partial slopes takes the inverse link of each
// response function's row; the multi-logit models predict the level
// probabilities at the design row.
TEST(ContrastStatement, ProbabilityRowsOfModelsWithSetsOfSlopesAgreeWithR) {
  const Report r = run("contrast_prob_slopes.vrel");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto tables = r.tables("ContrastEstimate");
  ASSERT_EQ(tables.size(), 3u) << r.log;
  const struct {
    double prob, se;
  } expected[3][2] = {{{0.286006940961, 0.0185660883067}, {0.573861112646, 0.0211442949501}},
                      {{0.301052002528, 0.0185328543858}, {0.276207903553, 0.0179562927802}},
                      {{0.293080894129, 0.0185101943921}, {0.271485678653, 0.0111485647449}}};
  for (size_t m = 0; m < 3; ++m) {
    const Value& t = *tables[m];
    ASSERT_EQ(t["rows"].size(), 2u) << "model " << m;
    for (size_t e = 0; e < 2; ++e) {
      const std::string what = "model " + std::to_string(m) + " row " + std::to_string(e + 1);
      EXPECT_EQ(text(t, e, "Type"), "PROB") << what;
      EXPECT_EQ(number(t, e, "Row"), static_cast<double>(e + 1)) << what;
      expect_close(number(t, e, "Estimate"), expected[m][e].prob, what, 1e-6);
      expect_close(number(t, e, "StdErr"), expected[m][e].se, what, 1e-5);
    }
  }
  // The cumulative rows' limits are the inverse link at eta -/+ z se.
  expect_close(number(*tables[0], 0, "LowerLimit"), 0.251043785159, "lower", 1e-6);
  expect_close(number(*tables[0], 1, "UpperLimit"), 0.614694383547, "upper", 1e-6);
}

TEST(ContrastStatement, NonEstimableAndDependentRowsAreReportedNotTested) {
  const Report r = run("contrasts.vrel");
  const auto tests = r.tables("ContrastTest");
  ASSERT_EQ(tests.size(), 3u) << r.log;
  const Value& t = *tests[2];
  ASSERT_EQ(t["rows"].size(), 3u);
  // black alone needs the intercept under the GLM coding: not estimable.
  EXPECT_EQ(text(t, 1, "Contrast"), "alone");
  EXPECT_EQ(number(t, 1, "DF"), 0);
  EXPECT_TRUE(std::isnan(number(t, 1, "WaldChiSq")));
  EXPECT_NE(r.log.find("The CONTRAST alone is not estimable"), std::string::npos) << r.log;
  const Value& e = *r.tables("ContrastEstimate")[1];
  const int alone = find_row(e, "Contrast", "alone");
  ASSERT_GE(alone, 0);
  EXPECT_EQ(e["rows"][static_cast<size_t>(alone)][column(e, "Estimate")].members.size(), 1u);  // {"missing": "A"}
  // Two proportional rows: rank 1 and the test of the one direction
  // ("contrast twice").
  EXPECT_EQ(text(t, 2, "Contrast"), "twice");
  EXPECT_EQ(number(t, 2, "DF"), 1);
  expect_close(number(t, 2, "WaldChiSq"), 0.21345036534936, "twice");
  EXPECT_NE(r.log.find("The rows of the CONTRAST twice are linearly dependent"), std::string::npos);
}

// Without an intercept, "intercept 0" asks for nothing: 'zero' is tested
// like 'plain' ("contrast noint zero"); only 'one', with a nonzero intercept
// coefficient, is refused.
TEST(ContrastStatement, InterceptCoefficientZeroIsTestedUnderNoint) {
  const Report r = run("contrast_noint.vrel");
  EXPECT_EQ(r.exit_status, 2) << r.log;
  const Value& t = r.table("ContrastTest");
  ASSERT_EQ(t["rows"].size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(number(t, i, "DF"), 1) << i;
    expect_close(number(t, i, "WaldChiSq"), 0.00377508362681681, "noint zero");
    expect_close(number(t, i, "ProbChiSq"), 0.951007435965462, "noint zero p");
  }
  EXPECT_EQ(text(t, 2, "Contrast"), "one");
  EXPECT_EQ(number(t, 2, "DF"), 0);
  EXPECT_TRUE(std::isnan(number(t, 2, "WaldChiSq")));
  EXPECT_EQ(r.log.find("The CONTRAST zero"), std::string::npos) << r.log;
  EXPECT_NE(r.log.find("The CONTRAST one has an intercept coefficient"), std::string::npos) << r.log;
  const Value& e = r.table("ContrastEstimate");
  ASSERT_EQ(e["rows"].size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    expect_close(number(e, i, "Estimate"), 0.00173118162504086, "noint zero estimate");
    expect_close(number(e, i, "StdErr"), 0.028176000442988, "noint zero se");
  }
}

}  // namespace

namespace {

TEST(ContrastStatement, CumulativeModelReplicatesAPlainInterceptOverTheResponseFunctions) {
  const Report r = run("contrast_cumulative.vrel");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const Value& t = r.table("ContrastTest");
  ASSERT_EQ(t["rows"].size(), 3u);
  EXPECT_EQ(number(t, 0, "DF"), 2);
  expect_close(number(t, 0, "WaldChiSq"), 44.8951098215705, "slopes");
  EXPECT_EQ(number(t, 1, "DF"), 2);
  expect_close(number(t, 1, "WaldChiSq"), 549.971444630813, "first");
  EXPECT_EQ(number(t, 2, "DF"), 1);
  const ContrastRow first[] = {
      {-1.06252887734487, 0.121697782575237, 0, 0, 0, 0, 0, 0, 0.256826479627057, 0.023228046732602,
       0.213987995393799, 0.304914042978256},
      {0.124314525062828, 0.118731385432016, 0, 0, 0, 0, 0, 0, 0.531038668663936, 0.0295684606656583,
       0.47292782310751, 0.588319780887982},
  };
  const Value& e = r.table("ContrastEstimate");
  expect_rows(e, "first", "PROB", first, 2);
  expect_rows(e, "second", "PROB", first + 1, 1);
}

}  // namespace

namespace {

TEST(ByGroups, EachGroupTestsItsOwnFitUnderTheGlmCoding) {
  const Report r = qor_programs::run_program("tests/hypotheses/by_groups.vrel", "tests/hypotheses");
  ASSERT_EQ(r.exit_status, 1) << r.log;  // the second group is quasi-separated
  const auto type3 = r.tables("Type3Analysis");
  const auto contrasts = r.tables("ContrastTest");
  const auto tests = r.tables("TestStmts");
  ASSERT_EQ(type3.size(), 2u) << r.log;
  ASSERT_EQ(contrasts.size(), 2u);
  ASSERT_EQ(tests.size(), 2u);
  for (size_t g = 0; g < 2; ++g) {
    const std::string what = "group " + std::to_string(g + 1);
    EXPECT_EQ(number(*contrasts[g], 0, "DF"), 2) << what;
    expect_close(number(*contrasts[g], 0, "WaldChiSq"), number(*type3[g], 1, "WaldChiSq"), what + " race", 1e-9);
    expect_close(number(*tests[g], 0, "WaldChiSq"), number(*type3[g], 0, "WaldChiSq"), what + " age", 1e-9);
  }
  EXPECT_NE(number(*type3[0], 1, "WaldChiSq"), number(*type3[1], 1, "WaldChiSq"));
}

}  // namespace

namespace {

TEST(ContrastStatement, InterceptNumberOutsideTheInterceptsMatchesNothing) {
  const Report r = run("contrast_intercept_range.vrel");
  ASSERT_EQ(r.exit_status, 1) << r.log;  // the warnings of the two untested rows
  EXPECT_GE(r.step_status(), 4);
  const Value& t = r.table("ContrastTest");
  ASSERT_EQ(t["rows"].size(), 3u);
  for (size_t i : {size_t{0}, size_t{2}}) {
    EXPECT_EQ(number(t, i, "DF"), 0) << i;
    EXPECT_TRUE(std::isnan(number(t, i, "WaldChiSq"))) << i;
  }
  EXPECT_EQ(number(t, 1, "DF"), 1);
  const Value& e = r.table("ContrastEstimate");
  ASSERT_EQ(e["rows"].size(), 1u);
  EXPECT_EQ(text(e, 0, "Contrast"), "second");
  for (const char* name : {"third names the effect INTERCEPT(3)", "zeroth names the effect INTERCEPT(0)"})
    EXPECT_NE(r.log.find(name), std::string::npos) << name;
}

}  // namespace

// After a backward selection the CONTRAST rows are tested in the selected
// model. The h contrast, not estimable in the full GLM-coded model with an
// empty cell, is the h coefficient of glm(y ~ h + x)
// (tests/reference/selected_contrast_reference.R). In a cumulative model
// with its own slopes for x (one intercept column in the rows) the removed
// effect's columns, not h's, leave the rows
// (tests/reference/selected_contrast_slopes_reference.R).
TEST(ContrastStatement, RowsAfterSelectionAreTestedInTheSelectedModel) {
  const struct {
    const char* program;
    double chisq, estimate, stderr_;
  } kCases[] = {
      {"tests/hypotheses/selected_contrast.vrel", 7.413939018965097, -1.744509514419781, 0.640691316095365},
      {"tests/hypotheses/selected_contrast_slopes.vrel", 2.651662161586657, -0.532228128996282, 0.326842653864717},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.program);
    const Report r = qor_programs::run_program(k.program, "tests/hypotheses");
    ASSERT_EQ(r.exit_status, 0) << r.log;
    const Value& test = r.table("ContrastTest");
    ASSERT_EQ(test["rows"].size(), 1u);
    EXPECT_EQ(number(test, 0, "DF"), 1);
    expect_close(number(test, 0, "WaldChiSq"), k.chisq, "h chi-square", 1e-6);
    const Value& est = r.table("ContrastEstimate");
    expect_close(number(est, 0, "Estimate"), k.estimate, "h estimate", 1e-6);
    expect_close(number(est, 0, "StdErr"), k.stderr_, "h error", 1e-6);
  }
}

// A CONTRAST row that names a term twice keeps the last values, unlike
// ESTIMATE, which adds them; a NOTE says so once per statement, also over BY
// groups (tests/reference/contrast_repeats_reference.R, glm of low).
TEST(ContrastStatement, ARowThatRepeatsATermKeepsTheLastValuesAndSaysSo) {
  const Report r = qor_programs::run_program("tests/hypotheses/contrast_repeats.vrel", "tests/hypotheses");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  struct Row {
    int step;
    size_t table;  // the step's n-th ContrastEstimate (its BY group)
    const char* label;
    double estimate, stderr_, chisq;
  } rows[] = {
      {0, 0, "class", 0.943262653284, 0.416232152575, 5.135633574284},           // race 0 1 alone
      {0, 0, "constructed", -0.0125256640164, 0.0063858343068, 3.8473901158037},  // cl 0 1: lwt
      {0, 0, "mixed", 3.34054866871, 1.00367053352, 11.07779333531},             // black + 2 smoke
      {1, 0, "by", 1.492200218715, 0.605845544373, 6.066390489067},              // grp 1: other
      {1, 1, "by", 0.485749719645, 0.585968672759, 0.687189192576},              // grp 2: other
  };
  for (const Row& row : rows) {
    std::vector<const Value*> tables;
    for (const Value* t : r.tables("ContrastEstimate"))
      if (static_cast<int>((*t)["step"].number) == row.step) tables.push_back(t);
    ASSERT_GT(tables.size(), row.table) << row.label;
    const Value& t = *tables[row.table];
    const int i = find_row(t, "Contrast", row.label);
    ASSERT_GE(i, 0) << row.label;
    expect_close(number(t, static_cast<size_t>(i), "Estimate"), row.estimate, std::string(row.label) + " estimate");
    expect_close(number(t, static_cast<size_t>(i), "StdErr"), row.stderr_, std::string(row.label) + " error");
    expect_close(number(t, static_cast<size_t>(i), "WaldChiSq"), row.chisq, std::string(row.label) + " chi-square");
  }
  // Two rows that each name race once: no repeat (## rows: race, 2 DF).
  const Value& tests = *r.tables("ContrastTest").front();
  const int both = find_row(tests, "Contrast", "rows");
  ASSERT_GE(both, 0);
  EXPECT_EQ(number(tests, static_cast<size_t>(both), "DF"), 2);
  expect_close(number(tests, static_cast<size_t>(both), "WaldChiSq"), 7.84258198042, "rows");
  // ESTIMATE adds the repeats (## estimate sum: race black + 3 smoke).
  const Value& e = r.table("Estimate");
  expect_close(number(e, 0, "Estimate"), 4.39498731653, "estimate sum");
  expect_close(number(e, 0, "StdErr"), 1.34555138721, "estimate sum error");

  std::vector<std::string> notes;
  for (size_t i = 0; i < r.json["log"].size(); ++i)
    if (r.json["log"][i]["catalogue"].number == 183 && r.json["log"][i]["number"].number == 301)
      notes.push_back(r.json["log"][i]["text"].text);
  const std::vector<std::string> expected = {
      "The CONTRAST statement 'class' names race more than once in a row; the last values are used (ESTIMATE adds "
      "them).",
      "The CONTRAST statement 'constructed' names cl more than once in a row; the last values are used (ESTIMATE "
      "adds them).",
      "The CONTRAST statement 'mixed' names smoke more than once in a row; the last values are used (ESTIMATE adds "
      "them).",
      "The CONTRAST statement 'by' names race more than once in a row; the last values are used (ESTIMATE adds "
      "them).",
  };
  EXPECT_EQ(notes, expected) << r.log;
}
