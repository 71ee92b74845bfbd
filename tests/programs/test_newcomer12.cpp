// What a user coming from R meets with R's y ~ ., the _NUMERIC_ list, a
// matched analysis whose column drops out, a misspelt TEST name, factor(x)
// beside a "+", predict and anova, a text-coded ordinal response under
// DESCENDING, and odds ratios that are not estimable: each case a program,
// the messages and listing texts it must print and, where numbers are
// involved, the numbers R gives (tests/reference/newcomer12.R, its output
// in newcomer12.Rout).
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

// A cell that is the special missing value .A.
bool is_a(const qor_json::Value& t, size_t row, const std::string& name) {
  const int c = column(t, name);
  if (c < 0) return false;
  const qor_json::Value& cell = t["rows"][row][static_cast<size_t>(c)];
  return cell.kind == qor_json::Value::kObject && cell["missing"].text == "A";
}

// The row of a parameter in a Parameter Estimates table.
size_t parameter_row(const qor_json::Value& t, const std::string& name) {
  const int row = find_row(t, "Variable", name);
  EXPECT_GE(row, 0) << name;
  return static_cast<size_t>(std::max(row, 0));
}

struct Case {
  const char* what;
  std::string program;
  std::vector<std::string> data;  // files of tests/programs/data
  int exit;
  std::vector<std::string> log;      // in this order
  std::vector<std::string> listing;  // in this order
  std::vector<std::string> absent;   // from the log
  std::function<void(const Report&)> numbers = nullptr;
  std::vector<std::pair<std::string, std::string>> footnotes = {};  // table, its footnote
};

const std::string kFactorNote =
    "NOTE: R's factor(x) and as.factor(x) are written CLASS x: name x in a CLASS statement before the MODEL "
    "statement and x among the effects (PARAM=REF REF=FIRST gives R's treatment contrasts).";
const std::string kNotEstimableFootnote =
    "A: not estimable: the data and the model do not determine this odds ratio (a linear dependence among the "
    "model's columns, or a CLASS level without observations; the log names the rows).";

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"R's y ~ . points to listing the effects and to what _NUMERIC_ takes in",
       "proc pelkanor data=newcomer12_roles;\n model y(event='1') = .;\nrun;\n",
       {"newcomer12_roles.csv"},
       2,
       {"Syntax error at \".\" in the MODEL statement: R's y ~ . (every other column) is not written here: list the "
        "effects. _NUMERIC_ stands for the numeric variables other than the response, the OFFSET=, FREQ, WEIGHT, STRATA "
        "and BY variables and R's row names (the column whose header was empty, read as X)"},
       {},
       {"expected one of"}},
      // The row names would enter as a row number, the response, the FREQ
      // and the BY variable as effects of their own: all are left out, and
      // each BY group fits x1 and x2 as R's glm(y ~ x1 + x2, weights = f).
      {"_NUMERIC_ in MODEL leaves out the row names, the response, FREQ and BY",
       "proc pelkanor data=newcomer12_roles;\n by site;\n model y(event='1') = _numeric_;\n freq f;\nrun;\n",
       {"newcomer12_roles.csv"},
       0,
       {"NOTE: Variables left out of the MODEL statement's _NUMERIC_: X (R's row names, the column whose header was "
        "empty), y (the response), f (the FREQ variable), site (a BY variable)."},
       {},
       {"Complete separation", "WARNING"},
       [](const Report& r) {
         const auto estimates = r.tables("ParameterEstimates");
         ASSERT_EQ(estimates.size(), 2u);
         const double expected[2][3][2] = {{{-2.1258633327, 0.8859453958}, {0.6691657343, 0.4604636021}, {0.3739817344, 0.1551403090}},
                                           {{-1.8078969060, 1.1918634455}, {1.6878733067, 0.6633745145}, {0.1028954765, 0.1765355513}}};
         for (size_t g = 0; g < 2; ++g) {
           const qor_json::Value& t = *estimates[g];
           ASSERT_EQ(t["rows"].size(), 3u);
           const char* names[] = {"Intercept", "x1", "x2"};
           for (size_t k = 0; k < 3; ++k) {
             const size_t row = parameter_row(t, names[k]);
             EXPECT_NEAR(number(t, row, "Estimate"), expected[g][k][0], 1e-6) << g << names[k];
             EXPECT_NEAR(number(t, row, "StdErr"), expected[g][k][1], 1e-6) << g << names[k];
           }
         }
       }},
      // An effect named as such stays, whatever its part; other parts keep
      // their variables out.
      {"a variable named beside _NUMERIC_ stays in the model",
       "proc pelkanor data=newcomer12_roles;\n freq f;\n model y(event='1') = f _numeric_;\nrun;\n",
       {"newcomer12_roles.csv"},
       0,
       {"NOTE: Variables left out of the MODEL statement's _NUMERIC_: X (R's row names, the column whose header was "
        "empty), y (the response)."},
       {},
       {"the FREQ variable"},
       [](const Report& r) {
         const qor_json::Value& t = r.table("ParameterEstimates");
         for (const char* name : {"f", "x1", "x2", "site"}) EXPECT_GE(find_row(t, "Variable", name), 0) << name;
         EXPECT_EQ(t["rows"].size(), 5u);
       }},
      // R's clogit says "X matrix deemed to be singular" and gives NA for a
      // person's covariate in a matched analysis: the NOTE names it and why.
      {"a column constant within every stratum is named when it is left out",
       "proc pelkanor data=newcomer12_strata;\n strata id;\n model case(event='1') = edu;\nrun;\n",
       {"newcomer12_strata.csv"},
       2,
       {"NOTE: Columns that are linearly dependent within the strata are left out and the conditional model is "
        "refitted: edu (constant within every stratum).",
        "ERROR: No explanatory column is left in the conditional model."},
       {},
       {}},
      // c = a + 2 b + a constant of each matched set: dependent within the
      // strata only, so it passes the check against the constant and the
      // fit finds it; a and b are clogit's estimates.
      {"a column dependent within the strata is named with the columns it depends on",
       "proc pelkanor data=newcomer12_strata;\n strata id;\n model case(event='1') = a b c;\nrun;\n",
       {"newcomer12_strata.csv"},
       -1,
       {"NOTE: Columns that are linearly dependent within the strata are left out and the conditional model is "
        "refitted: c (linearly dependent on a, b)."},
       {},
       {"ERROR"},
       [](const Report& r) {
         const qor_json::Value& t = r.table("ParameterEstimates");
         EXPECT_NEAR(number(t, parameter_row(t, "a"), "Estimate"), 1.134541807, 1e-6);
         EXPECT_NEAR(number(t, parameter_row(t, "a"), "StdErr"), 0.3405498071, 1e-6);
         EXPECT_NEAR(number(t, parameter_row(t, "b"), "Estimate"), -0.273275407, 1e-6);
         EXPECT_NEAR(number(t, parameter_row(t, "b"), "StdErr"), 0.2194920917, 1e-6);
       }},
      // edu's own effect is conditioned away: at the reference t=A the odds
      // ratio involves no parameter and is not estimable; at B and C it is
      // clogit's exp of the interaction's coefficient.
      {"under STRATA an odds ratio at a conditioned-away reference is not estimable",
       "proc pelkanor data=newcomer12_strata;\n strata id;\n class t / param=ref ref=first;\n"
       " model case(event='1') = t t*edu / xconv=1e-10;\n oddsratio edu / at(t=all);\nrun;\n",
       {"newcomer12_strata.csv"},
       0,
       {"NOTE: The odds ratio edu at t=A is not estimable: it involves no parameter of the conditional model (the "
        "effects it rests on are conditioned away by the STRATA statement); its estimate and limits are .A."},
       {"edu at t=A"},
       {},
       [](const Report& r) {
         const qor_json::Value& t = r.table("OddsRatiosWald");
         ASSERT_EQ(t["rows"].size(), 3u);
         EXPECT_TRUE(is_a(t, 0, "OddsRatioEst") && is_a(t, 0, "LowerCL") && is_a(t, 0, "UpperCL"));
         const double expected[2][3] = {{0.9340640493, 0.7389169535, 1.180749263},
                                        {0.8111725016, 0.6203805509, 1.060640644}};
         for (size_t k = 0; k < 2; ++k) {
           EXPECT_NEAR(number(t, k + 1, "OddsRatioEst"), expected[k][0], 1e-6) << k;
           EXPECT_NEAR(number(t, k + 1, "LowerCL"), expected[k][1], 1e-6) << k;
           EXPECT_NEAR(number(t, k + 1, "UpperCL"), expected[k][2], 1e-6) << k;
         }
       },
       {{"OddsRatiosWald", "A: not estimable: the odds ratio involves no parameter of the conditional model; the "
                           "STRATA statement conditions away the effects it rests on."}}},
      // R's parameter names (wcyes) and ours differ by underscores and case.
      {"an unknown TEST name gets the nearest parameter names and fails the step",
       "proc pelkanor data=newcomer12_roles;\n class grp / param=ref ref=first;\n model y(event='1') = x1 grp;\n"
       " test x1 = grp_B;\nrun;\n",
       {"newcomer12_roles.csv"},
       2,
       {"ERROR: The name grp_B in TEST statement 1 is not a parameter of the model; the nearest parameter name is "
        "grpb."},
       {},
       {}},
      {"a CLASS reference level in TEST is said to have no parameter",
       "proc pelkanor data=newcomer12_roles;\n class grp / param=ref ref=first;\n model y(event='1') = x1 grp;\n"
       " test grp_a = x1;\nrun;\n",
       {"newcomer12_roles.csv"},
       2,
       {"ERROR: The name grp_a in TEST statement 1 is not a parameter of the model; the reference level a of the "
        "CLASS variable grp has no parameter."},
       {},
       {"nearest"}},
      {"the response's reference category in TEST is said to have no parameters",
       "proc pelkanor data=newcomer_typo;\n model survived(ref='no') = age / link=glogit;\n test age_no = age_yes;\nrun;\n",
       {"newcomer_typo.csv"},
       2,
       {"ERROR: The name age_no in TEST statement 1 is not a parameter of the model; the reference category no of the "
        "response survived has no parameters (the other categories are contrasted with it)."},
       {},
       {}},
      // The grammar is read before the data set is opened: the note on R's
      // factor() comes with the "+" error.
      {"R's factor(x) + z gets the CLASS note with the + error",
       "proc pelkanor data=nosuch;\n model enroll = factor(program) + age;\nrun;\n",
       {},
       2,
       {"Syntax error at \"+\" in the MODEL statement: effects are separated by blanks, not by \"+\"", kFactorNote},
       {},
       {"does not exist", "NOSUCH"}},
      {"R's predict() points to SCORE and OUTPUT",
       "proc pelkanor data=newcomer12_roles;\n model y(event='1') = x1;\n predict out=p;\nrun;\n",
       {"newcomer12_roles.csv"},
       2,
       {"Syntax error at \"predict\": PREDICT is not a statement name of the PELKANOR step; R's predict() is the SCORE "
        "statement (SCORE DATA=new OUT=scored; for other rows) or the OUTPUT statement (OUTPUT OUT=o P=p; for the "
        "rows fitted)."},
       {},
       {"nearest is"}},
      {"R's anova() points to Type 3, TEST and CONTRAST",
       "proc pelkanor data=newcomer12_roles;\n model y(event='1') = x1;\n anova;\nrun;\n",
       {"newcomer12_roles.csv"},
       2,
       {"ANOVA is not a statement name of the PELKANOR step; R's anova() and car::Anova() tests are the Wald tests "
        "of the \"Type 3 Analysis of Effects\" table (printed when an effect has several parameters; an effect of "
        "one parameter has its test in the estimates table), the TEST statement (equations in the parameters) and "
        "the CONTRAST statement."},
       {},
       {"nearest is"}},
      {"a text-coded ordinal response under DESCENDING",
       "proc pelkanor data=newcomer_typo descending;\n model survived = age;\nrun;\n",
       {"newcomer_typo.csv"},
       0,
       {"NOTE: The response survived has 3 levels: yes, no, Yes. They are ordered by their text, reversed by "
        "DESCENDING; for another order use ORDER=DATA (the order in which the levels first appear in the data) or "
        "numeric codes that sort in that order."},
       {},
       {}},
      // lwt2 = 2 lwt: lwt's coefficient alone is no estimable function, so
      // its odds ratio is .A, and the tables say why under them.
      {"odds-ratio tables with .A rows carry a footnote",
       "proc pelkanor data=birthwt_collinear;\n model low(event='1') = age lwt lwt2;\nrun;\n"
       "proc pelkanor data=birthwt_collinear;\n model low(event='1') = age lwt lwt2 / clodds=wald;\nrun;\n",
       {"birthwt_collinear.csv"},
       -1,
       {"NOTE: The odds ratio lwt is not estimable; its estimate and limits are .A."},
       {"Odds Ratio Estimates", "Odds Ratio Estimates and 95% Wald Confidence Intervals"},
       {},
       nullptr,
       {{"OddsRatios", kNotEstimableFootnote}, {"CLoddsWald", kNotEstimableFootnote}}},
  };
  return all;
}

}  // namespace

class NewcomerPointer : public ::testing::TestWithParam<size_t> {};

TEST_P(NewcomerPointer, SaysWhatIsWrittenHere) {
  const Case& c = cases()[GetParam()];
  SCOPED_TRACE(c.what);
  const WorkRun run = run_in_fresh_work(c.program, c.data, {});
  const Report& r = run.report;
  if (c.exit >= 0) EXPECT_EQ(r.exit_status, c.exit) << r.log;
  else EXPECT_LE(r.exit_status, 1) << r.log;
  expect_in_order(r.log, c.log, "the log");
  expect_in_order(r.listing, c.listing, "the listing");
  for (const std::string& t : c.absent) EXPECT_EQ(r.log.find(t), std::string::npos) << t << "\n" << r.log;
  if (c.numbers) c.numbers(r);
  for (const auto& [name, footnote] : c.footnotes) {
    const qor_json::Value& t = r.table(name);
    ASSERT_EQ(t["footnotes"].size(), 1u) << name;
    EXPECT_EQ(t["footnotes"][0].text, footnote) << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, NewcomerPointer, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return qor_test::param_name(cases()[info.param].what);
                         });
