// Names that must read as what they stand for, over binary and cumulative
// models: a data variable named "intercept" is "intercept2" in every table,
// OUTEST= and the names TEST and UNEQUALSLOPES= accept, while the words
// INTERCEPT and INTERCEPT1 reach the model's intercepts; TEST INTERCEPT1 is
// the first intercept whatever the levels call it, and a name that reads as
// an intercept's but is none gets an error that lists the intercepts; REF=
// on an ordinal response (ignored) leaves the intercepts' names alone in the
// listing, the forced-effects list, OUTEST=, TEST and INEST=. Split
// constructed effects with long names keep their members apart. ODDSRATIO,
// UNITS and EFFECTPLOT take the variable by either name (ODDSRATIO's AT, a
// variable list, by its own), and
// the rows of odds ratios and of interactions name it intercept2.
//
// Expected numbers: tests/reference/names_messages.R (R's glm and VGAM's
// cumulative family, output in names_messages.out).
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

// Holds a finished run entirely in memory. run_names deletes its working directory before
// returning, so the checks can read the data sets from here but not from disk.
struct NamesRun {
  Report report;
  // The key is the file name without its extension: outest=est writes est.csv, found here as
  // "est". A data set the program did not write has no entry, so the checks assert count() before
  // at(), which throws on a missing key.
  std::map<std::string, qor_test::CsvData> written;  // output data sets by name
};

// Runs the program on copies of the two fixtures and keeps every CSV data
// set it writes.
NamesRun run_names(const std::string& program) {
  // Fixtures, program, report and output data sets share one directory per run, so DATA=, OUTEST=
  // and INEST= find their CSV files side by side and cases leave nothing for each other.
  const std::string dir = qor_test::make_temp_dir();
  // The list is used twice: to copy the fixtures in, and in the scan below to leave them out of
  // the results. That scan tests entries 0 and 1 by index, so a third fixture needs its own test
  // there, or it is returned as an output of the program.
  const std::vector<std::string> inputs = {"intercept_names.csv", "cells_messages.csv"};
  for (const std::string& f : inputs)
    std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/" + f, dir + "/" + f);
  qor_test::write_file(dir + "/p.vrel", program);
  NamesRun out;
  out.report = run_with_report(dir + "/p.vrel", dir, dir + "/report.json");
  // The scan has to follow the run, when the output files exist. The extension test passes over
  // p.vrel and report.json, which lie in the same directory.
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".csv" || name == inputs[0] || name == inputs[1]) continue;
    out.written[entry.path().stem().string()] = qor_test::parse_csv(qor_test::read_file(entry.path().string()));
  }
  // Removal comes last because the loop above still reads the files; by now their contents are
  // parsed into `out`.
  std::filesystem::remove_all(dir);
  return out;
}

// The estimate of the row whose Variable (and, when given, response level)
// is as named.
double estimate(const Report& r, const std::string& name, const std::string& level = "", size_t which = 0) {
  // `which` counts the ParameterEstimates tables of the whole report from 0, so in a program whose
  // steps print one each it is the step. A missing table or row gives NaN, not a test failure;
  // callers use that both to make comparisons fail and, through isnan, to ask whether a row
  // exists.
  const auto tables = r.tables("ParameterEstimates");
  if (which >= tables.size()) return NAN;
  const qor_json::Value& t = *tables[which];
  // The level is looked up under Response where the table has that column and under ClassVal0
  // otherwise, so callers need not know which layout the model printed.
  const int row = level.empty() ? find_row(t, "Variable", name)
                                : find_row(t, "Variable", name, column(t, "Response") >= 0 ? "Response" : "ClassVal0", level);
  return row < 0 ? NAN : number(t, static_cast<size_t>(row), "Estimate");
}

// The Wald chi-square of TEST statement `s` (from 1) of the step.
double test_statistic(const Report& r, size_t s, size_t step_table = 0) {
  // Statement numbers start at 1 but rows and tables at 0. The test for s == 0 must stay ahead of
  // s - 1, which would wrap around to a huge unsigned index. NaN for a missing row fails EXPECT_GT
  // and EXPECT_EQ alike, even against another NaN.
  const auto tables = r.tables("TestStmts");
  if (step_table >= tables.size() || s == 0 || s > (*tables[step_table])["rows"].size()) return NAN;
  return number(*tables[step_table], s - 1, "WaldChiSq");
}

// Names come back in row order with duplicates kept, so comparing with a literal list checks the
// order and number of the rows as well as their names. A table without rows gives an empty list.
std::vector<std::string> names_in(const qor_json::Value& t, const std::string& col) {
  std::vector<std::string> names;
  for (size_t i = 0; i < t["rows"].size(); ++i) names.push_back(text(t, i, col));
  return names;
}

double csv_number(const qor_test::CsvData& d, const std::string& col, size_t row = 0) {
  // A missing column or row gives NaN, while a cell that holds no number makes std::stod throw and
  // ends the test with an exception.
  const int c = d.column(col);
  return c < 0 || row >= d.rows.size() ? NAN : std::stod(d.rows[row][static_cast<size_t>(c)]);
}

// One program with what its run must show. The parts are checked independently, so a case can rest
// on log messages alone, on numbers alone or on both.
struct NameCase {
  const char* what;
  std::string program;
  // Compared exactly. The cases here use 0 for programs that must finish without an ERROR and 2
  // for those whose log must contain one.
  int exit;
  std::vector<std::string> log;     // each in the log
  std::vector<std::string> absent;  // none in the log
  // May be null when the log says all there is to check; the test body looks before calling it.
  std::function<void(const NamesRun&)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NameCase. Without it a failing case would be shown as a dump of the struct's bytes instead of
// its description.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

// A function-local static is built on the first call, so the list is ready whenever GoogleTest
// asks for the parameters, whatever the order of static initialization. The position in the list
// becomes the test's name: inserting a case in the middle renames those after it.
const std::vector<NameCase>& name_cases() {
  // From names_messages.out.
  static const std::vector<NameCase> all = {
      {"binary: the variable intercept is intercept2 everywhere; INTERCEPT and INTERCEPT1 are the intercept",
       "proc pelkanor data=intercept_names outest=est;\n model y(event='1') = intercept x / gconv=1e-12;\n"
       " output out=out dfbetas=_all_;\n test intercept = 0;\n test intercept1 = 0;\n test intercept2 = 0;\nrun;\n",
       0,
       {},
       {"ERROR", "defined twice"},
       [](const NamesRun& run) {
         const Report& r = run.report;
         EXPECT_EQ(names_in(r.table("ParameterEstimates"), "Variable"),
                   (std::vector<std::string>{"Intercept", "intercept2", "x"}));
         expect_close(estimate(r, "Intercept"), 0.183914387, "Intercept", 1e-6);
         expect_close(estimate(r, "intercept2"), -0.0966051301, "intercept2", 1e-6);
         expect_close(estimate(r, "x"), 0.510579885, "x", 1e-6);
         EXPECT_EQ(names_in(r.table("OddsRatios"), "Effect"), (std::vector<std::string>{"intercept2", "x"}));
         // A binary model has one intercept, so the first two statements must give the same
         // statistic. The third must differ: intercept2 is the variable's slope, since no second
         // intercept exists.
         expect_close(test_statistic(r, 1), 0.930461778, "TEST intercept", 1e-5);
         expect_close(test_statistic(r, 2), 0.930461778, "TEST intercept1", 1e-5);
         expect_close(test_statistic(r, 3), 0.305006255, "TEST intercept2", 1e-5);
         // A failed ASSERT returns from the lambda, which therefore must return void, and keeps
         // at() from throwing on the next line.
         ASSERT_EQ(run.written.count("est"), 1u);
         const qor_test::CsvData& est = run.written.at("est");
         expect_close(csv_number(est, "Intercept"), 0.183914387, "OUTEST Intercept", 1e-6);
         expect_close(csv_number(est, "intercept2"), -0.0966051301, "OUTEST intercept2", 1e-6);
         ASSERT_EQ(run.written.count("out"), 1u);
         EXPECT_GE(run.written.at("out").column("DFBETA_intercept2"), 0);
         EXPECT_GE(run.written.at("out").column("intercept"), 0);  // the variable itself keeps its name
       }},
      {"binary: ODDSRATIO and UNITS take the variable by either name and label its rows intercept2",
       "proc pelkanor data=intercept_names;\n model y(event='1') = intercept x / clodds=wald gconv=1e-12;\n"
       " oddsratio intercept2;\n units intercept2=2;\nrun;\n"
       "proc pelkanor data=intercept_names;\n model y(event='1') = intercept x / gconv=1e-12;\n"
       " oddsratio 'own' intercept;\n units intercept=2;\nrun;\n",
       0,
       {},
       {"ERROR", "WARNING", "ignores"},
       [](const NamesRun& run) {
         const Report& r = run.report;
         // The first step writes intercept2 and the second intercept in both ODDSRATIO and UNITS;
         // the tables have to agree in label and numbers.
         std::vector<const qor_json::Value*> tables = r.tables("OddsRatiosWald");  // one per step
         ASSERT_EQ(tables.size(), 2u);
         for (const qor_json::Value* t : tables)
           EXPECT_EQ(names_in(*t, "Effect"), (std::vector<std::string>{"intercept2 units=2"}));
         // The quoted label goes in front of the variable's distinct name, although the statement
         // spelled it intercept.
         EXPECT_EQ(text(*tables[1], 0, "OddsRatioLabel"), "own intercept2");
         // This table comes from CLODDS=WALD in the first step. UNITS names one variable, so x
         // carries no "units=" suffix.
         const qor_json::Value& model = r.table("CLoddsWald");
         EXPECT_EQ(names_in(model, "_EffectLabel"), (std::vector<std::string>{"intercept2 units=2", "x"}));
         // The model's own table joins the two from ODDSRATIO because its first row is the same
         // odds ratio and must show the same limits.
         tables.push_back(&model);
         for (const qor_json::Value* t : tables) {
           // exp(2 * -0.0966051301) = 0.8243. The limits follow from the Wald statistic of the
           // first case: the standard error is 0.0966 / sqrt(0.3050) = 0.1749, and exp(-0.1932 -
           // 1.96 * 2 * 0.1749) = 0.4152.
           expect_close(number(*t, 0, "OddsRatioEst"), 0.824308637, "odds ratio per 2 units", 1e-6);
           expect_close(number(*t, 0, "LowerCL"), 0.415241881, "lower limit", 1e-6);
           expect_close(number(*t, 0, "UpperCL"), 1.63635885, "upper limit", 1e-6);
         }
       }},
      {"binary: an interaction is intercept2*x, and AT (a variable list) takes the variable by its own name",
       "proc pelkanor data=intercept_names;\n model y(event='1') = intercept x intercept*x / gconv=1e-12;\n"
       " oddsratio x / at(intercept=1);\nrun;\n",
       0,
       {},
       {"ERROR", "not found"},
       [](const NamesRun& run) {
         const Report& r = run.report;
         EXPECT_EQ(names_in(r.table("ParameterEstimates"), "Variable"),
                   (std::vector<std::string>{"Intercept", "intercept2", "x", "intercept2*x"}));
         expect_close(estimate(r, "intercept2*x"), -0.436570497, "intercept2*x", 1e-5);
         const std::vector<const qor_json::Value*> tables = r.tables("OddsRatiosWald");
         ASSERT_EQ(tables.size(), 1u);
         for (const qor_json::Value* t : tables) {
           // AT was given the name intercept, yet the row label shows the distinct name.
           EXPECT_EQ(names_in(*t, "Effect"), (std::vector<std::string>{"x at intercept2=1"}));
           // With the interaction the log odds ratio of x is its slope plus 1 * -0.4366. The
           // expected ratio has logarithm 0.1008, so the slope of x in this model is about 0.5373,
           // not the 0.5106 of the model without interaction.
           expect_close(number(*t, 0, "OddsRatioEst"), 1.10602763, "odds ratio of x at intercept=1", 1e-5);
           expect_close(number(*t, 0, "LowerCL"), 0.602766719, "lower limit", 1e-5);
           expect_close(number(*t, 0, "UpperCL"), 2.02947024, "upper limit", 1e-5);
         }
       }},
      {"cumulative: ODDSRATIO intercept2 per the units UNITS gives the variable's own name",
       "proc pelkanor data=intercept_names;\n model o = intercept x / gconv=1e-12;\n oddsratio intercept2;\n"
       " units intercept=2;\nrun;\n",
       0,
       {},
       {"ERROR", "WARNING"},
       [](const NamesRun& run) {
         const qor_json::Value& t = run.report.table("OddsRatiosWald");
         EXPECT_EQ(names_in(t, "Effect"), (std::vector<std::string>{"intercept2 units=2"}));
         // exp(2 * -0.0556226735) = 0.8947, from the slope that the cumulative TEST case below
         // checks. ODDSRATIO and UNITS use different names for the variable here, so the factor 2
         // shows that they were matched.
         expect_close(number(t, 0, "OddsRatioEst"), 0.894719205, "odds ratio per 2 units", 1e-5);
         expect_close(number(t, 0, "LowerCL"), 0.464395878, "lower limit", 1e-5);
         expect_close(number(t, 0, "UpperCL"), 1.7237932, "upper limit", 1e-5);
       }},
      {"EFFECTPLOT: X= and AT take the variable by its distinct name",
       "proc pelkanor data=intercept_names;\n model y(event='1') = intercept x / gconv=1e-12;\n"
       " effectplot fit(x=intercept2);\n effectplot fit(x=x) / at(intercept2=1);\nrun;\n",
       0,
       {},
       {"ERROR", "not drawn"},
       [](const NamesRun& run) {
         const qor_json::Value& graphs = run.report.json["graphs"];
         // Collects the fitted curves in report order, one for each EFFECTPLOT statement, so
         // fits[1] belongs to the plot with AT.
         std::vector<const qor_json::Value*> fits;
         for (size_t g = 0; g < graphs.size(); ++g) {
           if (graphs[g]["name"].text != "EffectPlot") continue;
           for (size_t d = 0; d < graphs[g]["data"].size(); ++d)
             if (graphs[g]["data"][d]["name"].text == "PhantomFit") fits.push_back(&graphs[g]["data"][d]);
         }
         ASSERT_EQ(fits.size(), 2u);
         // The second curve is over x at intercept = 1 (R's glm coefficients).
         const qor_json::Value& curve = *fits[1];
         // Guards the loop below, which would check nothing on an empty curve. The loop samples
         // every tenth point, starting with the first.
         ASSERT_GT(curve["rows"].size(), 2u);
         for (size_t i = 0; i < curve["rows"].size(); i += 10) {
           const double x = number(curve, i, "_XVAR");
           // Intercept plus the variable's slope times 1 plus the slope of x times x. At x = 0
           // this is 0.0873, a probability of 0.5218; had AT been ignored, the second term would
           // not fit.
           const double eta = 0.183914387 - 0.0966051301 + 0.510579885 * x;
           expect_close(number(curve, i, "_PROB"), 1 / (1 + std::exp(-eta)), "P(y=1) at x=" + std::to_string(x), 1e-6);
         }
       }},
      {"cumulative: TEST INTERCEPT1 is the first intercept, not the variable intercept",
       "proc pelkanor data=intercept_names;\n model o = intercept x / gconv=1e-12;\n test intercept1 = 0;\n"
       " test intercept_1 = 0;\n test intercept2 = 0;\nrun;\n",
       0,
       {},
       {"ERROR"},
       [](const NamesRun& run) {
         const Report& r = run.report;
         expect_close(estimate(r, "intercept2"), -0.0556226735, "intercept2", 1e-5);
         // The model has two intercepts, so intercept2 could be taken for the second one. The
         // small third statistic, 0.11 against 29.07, shows that it reaches the variable's slope.
         expect_close(test_statistic(r, 1), 29.0679379, "TEST intercept1", 1e-5);
         expect_close(test_statistic(r, 2), 29.0679379, "TEST intercept_1", 1e-5);
         expect_close(test_statistic(r, 3), 0.110548643, "TEST intercept2", 1e-5);
       }},
      {"cumulative, unequal slopes: OUTEST= names the variable's parameters intercept2_1 and intercept2_2",
       "proc pelkanor data=intercept_names outest=est;\n model o = intercept x / unequalslopes gconv=1e-12;\n"
       " test intercept1 = 0;\n test intercept2_2 = 0;\nrun;\n",
       0,
       {},
       {"ERROR", "defined twice"},
       [](const NamesRun& run) {
         // The effect table has one row per effect without a suffix, though each effect has two
         // slopes here; the suffixes _1 and _2 belong to parameters.
         EXPECT_EQ(names_in(run.report.table("ModelANOVA"), "Effect"), (std::vector<std::string>{"intercept2", "x"}));
         expect_close(estimate(run.report, "intercept2", "1"), 0.154752181, "intercept2 1", 1e-5);
         expect_close(estimate(run.report, "intercept2", "2"), -0.286332228, "intercept2 2", 1e-5);
         ASSERT_EQ(run.written.count("est"), 1u);
         const qor_test::CsvData& est = run.written.at("est");
         for (const char* c : {"Intercept_1", "Intercept_2", "intercept2_1", "intercept2_2", "x_1", "x_2"})
           EXPECT_GE(est.column(c), 0) << c;
         expect_close(csv_number(est, "intercept2_2"), -0.286332228, "OUTEST intercept2_2", 1e-5);
         // _LNLIKE_ stores the log likelihood itself, about -105.868, hence the factor -2.
         expect_close(-2 * csv_number(est, "_LNLIKE_"), 211.7363, "-2 log L", 1e-6);
         // A loose bound, because the reference is quoted rounded: (1.217 / 0.26) squared is about
         // 21.9.
         EXPECT_GT(test_statistic(run.report, 1), 20.0);  // the first intercept, -1.217 (0.26)
       }},
      {"cumulative: UNEQUALSLOPES= takes the variable by its distinct name",
       "proc pelkanor data=intercept_names;\n model o = intercept x / unequalslopes=(intercept2) gconv=1e-12;\nrun;\n",
       0,
       {},
       {"ERROR"},
       [](const NamesRun& run) {
         const Report& r = run.report;
         // estimate returns NaN when there is no row for the level, so two numbers mean that the
         // slope was split by response level.
         EXPECT_FALSE(std::isnan(estimate(r, "intercept2", "1")));
         EXPECT_FALSE(std::isnan(estimate(r, "intercept2", "2")));
         const qor_json::Value& t = r.table("ParameterEstimates");
         EXPECT_EQ(find_row(t, "Variable", "x", "Response", "2"), -1);  // x keeps one slope
       }},
      {"cumulative: the word INTERCEPT in UNEQUALSLOPES= is the intercepts, which are no slopes",
       "proc pelkanor data=intercept_names;\n model o = intercept x / unequalslopes=(intercept);\nrun;\n",
       2,
       {"ERROR: INTERCEPT cannot be listed among the slopes."},
       {},
       nullptr},
      {"cumulative without such a variable: INTERCEPT1 and Intercept_1 agree; INTERCEPT names the intercepts",
       "proc pelkanor data=cells_messages;\n model o = x z;\n test intercept1 = 0;\n test intercept_1 = 0;\n"
       " test intercept = 0;\n test 'slip' intercept_3 = 0;\nrun;\n",
       2,
       {"ERROR: The name intercept in TEST statement 3 is not a parameter of the model; the intercepts it estimates "
        "are named Intercept_1, Intercept_2.",
        "ERROR: The name intercept_3 in the TEST statement slip is not a parameter of the model; the intercepts it "
        "estimates are named Intercept_1, Intercept_2."},
       {"The name intercept1"},
       [](const NamesRun& run) {
         // Statements 3 and 4 are in error, but the two before them must still be reported.
         // Equality is exact because both names select the same parameter, and a missing row fails
         // as NaN.
         EXPECT_EQ(test_statistic(run.report, 1), test_statistic(run.report, 2));
         EXPECT_GT(test_statistic(run.report, 1), 0.0);
       }},
      {"levels ordered by frequency: INTERCEPT1 is the intercept of the first ordered level",
       "proc pelkanor data=cells_messages;\n model o(order=freq descending) = x z;\n test intercept1 = 0;\n"
       " test intercept_3 = 0;\nrun;\n",
       0,
       {"NOTE: The response o has 3 levels: 3, 2, 1."},
       {"ERROR"},
       [](const NamesRun& run) {
         // With the levels ordered 3, 2, 1 the first intercept belongs to level 3, so INTERCEPT1
         // and intercept_3 are the same parameter. Numbering by level value would pick another.
         EXPECT_EQ(test_statistic(run.report, 1), test_statistic(run.report, 2));
         EXPECT_GT(test_statistic(run.report, 1), 0.0);
       }},
      {"REF= on an ordinal response leaves the intercepts' names in the forced list, OUTEST= and TEST",
       "proc pelkanor data=cells_messages outest=est;\n model o(ref=first) = x z / selection=forward include=2;\n"
       " test intercept_1 = 0;\nrun;\n"
       "proc pelkanor data=cells_messages outest=est2;\n"
       " model o(order=freq descending ref=first) = x z / selection=forward include=2;\n test intercept_3 = 0;\nrun;\n"
       "proc pelkanor data=cells_messages inest=est2;\n model o(order=freq descending ref=first) = x z / maxiter=0;\nrun;\n",
       0,
       {"NOTE: The PELKANOR procedure ignores the REF= option here."},
       {"ERROR"},
       [](const NamesRun& run) {
         const Report& r = run.report;
         // INCLUDE=2 forces x and z in, and the list puts the intercepts before them, named in the
         // order of the response levels: 1, 2 in the first step and 3, 2 in the second.
         EXPECT_NE(r.listing.find("Intercept_1  Intercept_2  x  z"), std::string::npos) << r.listing;
         EXPECT_NE(r.listing.find("Intercept_3  Intercept_2  x  z"), std::string::npos) << r.listing;
         ASSERT_EQ(run.written.count("est"), 1u);
         ASSERT_EQ(run.written.count("est2"), 1u);
         EXPECT_GE(run.written.at("est").column("Intercept_1"), 0);
         EXPECT_GE(run.written.at("est").column("Intercept_2"), 0);
         // The last ordered level has no intercept of its own: level 3 in the first step, level 1
         // once the order is 3, 2, 1.
         EXPECT_EQ(run.written.at("est").column("Intercept_3"), -1);
         EXPECT_GE(run.written.at("est2").column("Intercept_3"), 0);
         EXPECT_GE(run.written.at("est2").column("Intercept_2"), 0);
         EXPECT_EQ(run.written.at("est2").column("Intercept_1"), -1);
         // The stored estimates start the third step where the second ended.
         for (const char* level : {"3", "2"})
           EXPECT_NEAR(estimate(r, "Intercept", level, 2), estimate(r, "Intercept", level, 1), 1e-12) << level;
         // Tables 1 and 2 are the second and third steps. MAXITER=0 keeps the starting values, so
         // a parameter whose name was not matched in est2 would not show the fitted value.
         EXPECT_NEAR(estimate(r, "x", "", 2), estimate(r, "x", "", 1), 1e-12);
         EXPECT_GT(test_statistic(r, 1, 0), 0.0);
         EXPECT_GT(test_statistic(r, 1, 1), 0.0);
       }},
  };
  return all;
}

// Needs no members; it exists to bind the parameter type for TEST_P.
class InterceptNames : public ::testing::TestWithParam<NameCase> {};

// The checks before the callback are EXPECTs, so a wrong exit status or log message does not hide
// what the tables show, and each failure prints the log.
TEST_P(InterceptNames, ReadAsWhatTheyStandFor) {
  const NameCase& c = GetParam();
  const NamesRun run = run_names(c.program);
  EXPECT_EQ(run.report.exit_status, c.exit) << run.report.log;
  for (const std::string& t : c.log) EXPECT_NE(run.report.log.find(t), std::string::npos) << t << "\n" << run.report.log;
  for (const std::string& t : c.absent)
    EXPECT_EQ(run.report.log.find(t), std::string::npos) << t << "\n" << run.report.log;
  // Calling an empty std::function throws std::bad_function_call, hence the test.
  if (c.check) c.check(run);
}

INSTANTIATE_TEST_SUITE_P(Cases, InterceptNames, ::testing::ValuesIn(name_cases()),
                         [](const ::testing::TestParamInfo<NameCase>& info) {
                           // The descriptions contain spaces and punctuation, which GoogleTest
                           // does not accept in test names, so the index is used and PrintTo
                           // supplies the text.
                           return "case" + std::to_string(info.index);
                         });

// A split spline with a long name crossed with A: each member keeps its
// ":j" and the "*A" within the 20 characters of an effect name, in Type 3,
// the estimates and the selection summary; the stored names keep the whole
// name.
TEST(SplitEffectNames, LongNamesStayDistinct) {
  // The first step stores its estimates and the second runs a backward selection, so one report
  // covers the tables, the stored names and the selection summary.
  const NamesRun run = run_names(
      "proc pelkanor data=intercept_names outest=est;\n class A;\n"
      " effect longeffectname17189 = spline(x / split degree=1 knotmethod=list(0));\n"
      " model y(event='1') = longeffectname17189*A;\nrun;\n"
      "proc pelkanor data=intercept_names;\n class A;\n"
      " effect longeffectname17189 = spline(x / split degree=1 knotmethod=list(0));\n"
      " model y(event='1') = longeffectname17189*A / selection=backward;\nrun;\n");
  const Report& r = run.report;
  ASSERT_LE(r.exit_status, 1) << r.log;
  // The name has 19 characters and ":1*A" adds 4, which is 3 over the limit. Cutting the base to
  // its first 16 makes exactly 20; cutting the end instead would drop the member number and leave
  // three equal names.
  const std::vector<std::string> members = {"longeffectname17:1*A", "longeffectname17:2*A", "longeffectname17:3*A"};
  EXPECT_EQ(names_in(r.table("ModelANOVA"), "Effect"), members);
  const std::vector<std::string> rows = names_in(r.table("ParameterEstimates"), "Variable");
  // Two rows for each member, one for each of the levels a and b of A.
  for (const std::string& m : members) EXPECT_EQ(std::count(rows.begin(), rows.end(), m), 2) << m;
  const auto removed = r.tables("ModelBuildingSummary");
  ASSERT_FALSE(removed.empty());
  std::vector<std::string> steps = names_in(*removed.front(), "EffectRemoved");
  // The order of removal depends on the data, so the steps are sorted before comparing; `members`
  // is already in sorted order. Equality also requires that all three were removed, each once.
  std::sort(steps.begin(), steps.end());
  EXPECT_EQ(steps, members);
  ASSERT_EQ(run.written.count("est"), 1u);
  // Stored names are not cut: the full base, the member number after an underscore, then A with
  // its level, so member 1 at level a ends in _1Aa.
  EXPECT_GE(run.written.at("est").column("longeffectname17189_1Aa"), 0);
  EXPECT_GE(run.written.at("est").column("longeffectname17189_3Ab"), 0);
}

}  // namespace
