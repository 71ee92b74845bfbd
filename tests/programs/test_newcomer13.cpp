// Listing points a user coming from R meets: one convergence table after a
// STRATA fit refitted without a column; coefficients too small for the
// printed decimals in E notation, as R's summary prints them, with their
// column; one format per column of an odds-ratio table whose ratios span
// 1e-15 to 2 (a Firth fit); the ODDSRATIO table's label column headed as a
// heading and its plot rows named by what they compare; which of several
// tied best subsets spanning the same columns is listed. Each case a
// program, the listing texts it must print and, where numbers are involved,
// R's numbers (tests/reference/newcomer13.R, its output in newcomer13.Rout;
// newcomer12.R for the matched sets).
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

// Occurrences of a text.
size_t count(const std::string& where, const std::string& text) {
  size_t n = 0;
  for (size_t at = where.find(text); at != std::string::npos; at = where.find(text, at + text.size())) ++n;
  return n;
}

struct Case {
  const char* what;
  std::string program;
  std::vector<std::string> data;      // files of tests/programs/data
  std::vector<std::string> examples;  // files of examples/
  std::vector<std::string> listing;   // in this order
  std::vector<std::string> absent;    // from the listing
  std::function<void(const Report&)> numbers = nullptr;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // c = a + 2 b + a constant of each matched set: the first fit finds c
      // singular and the model is refitted without it.
      {"a STRATA fit refitted without a column prints one convergence table",
       "proc pelkanor data=newcomer12_strata;\n strata id;\n model case(event='1') = a b c;\nrun;\n",
       {"newcomer12_strata.csv"},
       {},
       {"Model Convergence Status", "Convergence criterion (GCONV=1e-08) satisfied.", "Model Fit Statistics"},
       {},
       [](const Report& r) {
         EXPECT_EQ(count(r.listing, "Model Convergence Status"), 1u) << r.listing;
         EXPECT_EQ(r.tables("ConvergenceStatus").size(), 1u);
       }},
      // lwt in milligrams: R's summary prints -2.676e-08 (1.353e-08); the
      // column, estimates and standard errors, is in E notation throughout.
      {"coefficients below the printed decimals print in E notation",
       "proc pelkanor data=newcomer13_units;\n model low(event='1') = age lwt_mg smoke / xconv=1e-10;\nrun;\n",
       {"newcomer13_units.csv"},
       {},
       {"Analysis of Maximum Likelihood Estimates", "Intercept   1   1.3682E+00  1.0143E+00",
        "age         1  -3.8995E-02  3.2726E-02", "lwt_mg      1  -2.6761E-08  1.3525E-08",
        "smoke       1   6.7076E-01  3.2588E-01"},
       {" 0.0000 "},
       [](const Report& r) {
         const qor_json::Value& t = r.table("ParameterEstimates");
         const char* names[] = {"Intercept", "age", "lwt_mg", "smoke"};
         const double estimate[] = {1.368225269e+00, -3.899458274e-02, -2.676090504e-08, 6.707637407e-01};
         const double se[] = {1.014261693e+00, 3.272611303e-02, 1.352505978e-08, 3.258777823e-01};
         for (size_t k = 0; k < 4; ++k) {
           const int row = find_row(t, "Variable", names[k]);
           ASSERT_GE(row, 0) << names[k];
           EXPECT_NEAR(number(t, static_cast<size_t>(row), "Estimate") / estimate[k], 1.0, 1e-6) << names[k];
           EXPECT_NEAR(number(t, static_cast<size_t>(row), "StdErr") / se[k], 1.0, 1e-6) << names[k];
         }
       }},
      // Firth's odds ratios per unit of lwt_3000 (1.4e-15, limits 5.6e-31 and
      // 3.65) beside age's and smoke's: the estimate and lower-limit columns
      // are in E notation throughout, the upper limits (all at least 1.027)
      // in three decimals.
      {"an odds-ratio column whose values do not all show in three decimals is in E notation throughout",
       "proc pelkanor data=newcomer13_units;\n model low(event='1') = age lwt_3000 smoke / firth clodds=wald xconv=1e-10;\nrun;\n",
       {"newcomer13_units.csv"},
       {},
       {"Odds Ratio Estimates and 95% Wald Confidence Intervals", "age          1  9.634E-01   9.040E-01  1.027",
        "lwt_3000     1  1.428E-15   5.585E-31  3.653", "smoke        1  1.937E+00   1.026E+00  3.658"},
       {},
       [](const Report& r) {
         const qor_json::Value& t = r.table("CLoddsWald");
         const char* names[] = {"age", "lwt_3000", "smoke"};
         const double expected[3][3] = {{9.633740635e-01, 9.039926294e-01, 1.026656143},
                                        {1.428388895e-15, 5.585325063e-31, 3.652956294},
                                        {1.937282361e+00, 1.026047403e+00, 3.657787092}};
         for (size_t k = 0; k < 3; ++k) {
           const int row = find_row(t, "Effect", names[k]);
           ASSERT_GE(row, 0) << names[k];
           const char* columns[] = {"OddsRatioEst", "LowerCL", "UpperCL"};
           for (size_t j = 0; j < 3; ++j)
             EXPECT_NEAR(number(t, static_cast<size_t>(row), columns[j]) / expected[k][j], 1.0, 1e-5)
                 << names[k] << " " << columns[j];
         }
       }},
      // A labelled ODDSRATIO statement of a generalized logit: six rows, two
      // response functions. The table numbers the label; the plot names each
      // row by its comparison and response category.
      {"the ODDSRATIO table's label column has a heading and its plot rows say what they compare",
       "proc pelkanor data=housing plots(only)=oddsratio;\n freq Freq;\n"
       " class Infl Type Cont / param=ref order=data ref=first;\n"
       " model Sat(order=data ref='Low') = Infl Type Cont / link=glogit xconv=1e-10;\n oddsratio 'Influence' Infl;\nrun;\n",
       {},
       {"housing.csv"},
       {"Odds Ratio Estimates and Wald Confidence Intervals", "Label", "Effect", "Sat Medium: Infl Medium vs Low",
        "Sat High: Infl High vs Low"},
       {"OddsRatioLabel"},
       [](const Report& r) {
         const qor_json::Value* plot = nullptr;
         for (const auto& g : r.json["graphs"].items)
           if (g["template"].text == "Vrel.Pelkanor.Graphics.ORPlot") plot = &g;
         ASSERT_NE(plot, nullptr);
         std::vector<std::string> labels;
         for (const auto& row : (*plot)["data"][0]["rows"].items) labels.push_back(row[0].text);
         EXPECT_EQ(labels, (std::vector<std::string>{"Sat Medium: Infl Medium vs Low", "Sat High: Infl Medium vs Low",
                                                     "Sat Medium: Infl High vs Low", "Sat High: Infl High vs Low",
                                                     "Sat Medium: Infl Medium vs High", "Sat High: Infl Medium vs High"}));
         // MASS's housing, multinom(Sat ~ Infl + Type + Cont, weights = Freq):
         // exp of InflHigh's coefficients.
         const qor_json::Value& t = r.table("OddsRatiosWald");
         EXPECT_NEAR(number(t, 2, "OddsRatioEst") / 1.944364780, 1.0, 1e-6);
         EXPECT_NEAR(number(t, 3, "OddsRatioEst") / 5.015991303, 1.0, 1e-6);
       }},
      // d3 = x1 + 2 x2 - 0.5 x3: the column written after those it depends
      // on is set aside, so of the four subsets of four columns that span
      // the same columns (R: 64.368236 each) the one of kept columns is
      // listed, and the five columns together are not.
      {"best subsets list the tied subset of the columns kept, d3 written first",
       "proc pelkanor data=newcomer13_subsets;\n model y(event='1') = d3 x1 x2 x3 x5 / selection=score best=3;\nrun;\n",
       {"newcomer13_subsets.csv"},
       {},
       {"Regression Models Selected by Score Criterion", "4     64.3682  d3 x1 x2 x5"},
       {},
       [](const Report& r) {
         const qor_json::Value& t = r.table("BestSubsets");
         EXPECT_NEAR(number(t, t["rows"].size() - 1, "ScoreChiSq"), 64.368236, 1e-5);
         for (size_t k = 0; k < t["rows"].size(); ++k) EXPECT_EQ(text(t, k, "VariablesInModel").find("x3"), std::string::npos);
       }},
      {"best subsets list the tied subset of the columns kept, d3 written last",
       "proc pelkanor data=newcomer13_subsets;\n model y(event='1') = x1 x2 x3 d3 x5 / selection=score best=3;\nrun;\n",
       {"newcomer13_subsets.csv"},
       {},
       {"Regression Models Selected by Score Criterion", "4     64.3682  x1 x2 x3 x5"},
       {},
       [](const Report& r) {
         const qor_json::Value& t = r.table("BestSubsets");
         EXPECT_NEAR(number(t, t["rows"].size() - 1, "ScoreChiSq"), 64.368236, 1e-5);
         for (size_t k = 0; k < t["rows"].size(); ++k) EXPECT_EQ(text(t, k, "VariablesInModel").find("d3"), std::string::npos);
       }},
  };
  return all;
}

}  // namespace

class NewcomerListing : public ::testing::TestWithParam<size_t> {};

TEST_P(NewcomerListing, PrintsWhatRPrints) {
  const Case& c = cases()[GetParam()];
  SCOPED_TRACE(c.what);
  std::map<std::string, std::string> written;
  for (const std::string& name : c.examples)
    written[name] = qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/examples/" + name);
  const WorkRun run = run_in_fresh_work(c.program, c.data, written);
  const Report& r = run.report;
  EXPECT_EQ(r.exit_status, 0) << r.log;
  expect_in_order(r.listing, c.listing, "the listing");
  for (const std::string& t : c.absent) EXPECT_EQ(r.listing.find(t), std::string::npos) << t << "\n" << r.listing;
  if (c.numbers) c.numbers(r);
}

INSTANTIATE_TEST_SUITE_P(Cases, NewcomerListing, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return qor_test::param_name(cases()[info.param].what);
                         });
