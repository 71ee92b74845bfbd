// The statsmodels column of the README's "For R and Python users" table,
// each row checked by a run of its own: the program the table gives beside
// the statsmodels call, and its numbers against that call's
// (tests/reference/statsmodels_mapping.py, output in
// statsmodels_mapping.out). The tight criterion that section recommends,
// XCONV=1e-8, gives every printed digit; GCONV=1e-12 stops a digit short on
// the 36 parameters of the generalized logit.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

// A number the run must print: the row of `table` whose Variable is
// `variable` (and, when `key` is given, whose column `key` holds `level`).
struct Expected {
  const char* table;
  const char* variable;
  const char* key;
  const char* level;
  const char* column;
  double value;
};

struct MappingRow {
  const char* what;
  std::vector<std::string> files;  // below the source tree, copied into WORK
  std::string program;
  std::vector<Expected> expected;
  double tolerance;  // relative
};
void PrintTo(const MappingRow& c, std::ostream* os) { *os << c.what; }

Report run_in_work(const MappingRow& c, std::string* work) {
  *work = qor_test::make_temp_dir();
  for (const std::string& f : c.files)
    std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/" + f,
                               *work + "/" + std::filesystem::path(f).filename().string());
  qor_test::write_file(*work + "/p.vrel", c.program);
  return run_with_report(*work + "/p.vrel", *work, *work + "/report.json");
}

double value_in(const Report& r, const Expected& e) {
  const auto& t = r.table(e.table);
  for (size_t row = 0; row < t["rows"].size(); ++row)
    if (text(t, row, "Variable") == e.variable && (*e.key == '\0' || text(t, row, e.key) == e.level))
      return number(t, row, e.column);
  ADD_FAILURE() << "no row " << e.variable << " " << e.level << " in " << e.table;
  return NAN;
}

const char* kSpector = "tests/programs/data/spector.csv";
const std::string kSpectorModel = "proc pelkanor data=spector;\n  model GRADE(event='1') = GPA TUCE PSI / ";

class StatsmodelsMapping : public ::testing::TestWithParam<MappingRow> {};

TEST_P(StatsmodelsMapping, GivesStatsmodelsNumbers) {
  const MappingRow& c = GetParam();
  std::string work;
  const Report r = run_in_work(c, &work);
  EXPECT_EQ(r.exit_status, 0) << r.log;
  for (const Expected& e : c.expected)
    expect_close(value_in(r, e), e.value, std::string(e.variable) + " " + e.level + " " + e.column, c.tolerance);
  std::filesystem::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StatsmodelsMapping,
    ::testing::Values(
        // smf.logit on a 0/1 response models 1: EVENT='1' (the default
        // models the first ordered level, 0).
        MappingRow{"logit_event_1",
                   {kSpector},
                   kSpectorModel + "xconv=1e-8;\nrun;\n",
                   {{"ParameterEstimates", "Intercept", "", "", "Estimate", -13.021346858116},
                    {"ParameterEstimates", "GPA", "", "", "Estimate", 2.826112594889},
                    {"ParameterEstimates", "PSI", "", "", "StdErr", 1.064564254497}},
                   1e-7},
        // Probit's standard errors come from the observed information:
        // TECHNIQUE=NEWTON.
        MappingRow{"probit_newton",
                   {kSpector},
                   kSpectorModel + "link=probit technique=newton xconv=1e-8;\nrun;\n",
                   {{"ParameterEstimates", "Intercept", "", "", "Estimate", -7.452319648220},
                    {"ParameterEstimates", "Intercept", "", "", "StdErr", 2.542472321478},
                    {"ParameterEstimates", "TUCE", "", "", "StdErr", 0.083890261427}},
                   1e-7},
        // GLM's IRLS is Fisher scoring, the default (R's glm too);
        // fit(method="newton") is TECHNIQUE=NEWTON.
        MappingRow{"probit_irls",
                   {kSpector},
                   kSpectorModel + "link=probit xconv=1e-8;\nrun;\n",
                   {{"ParameterEstimates", "Intercept", "", "", "Estimate", -7.452319610873},
                    {"ParameterEstimates", "Intercept", "", "", "StdErr", 2.571558039460},
                    {"ParameterEstimates", "TUCE", "", "", "StdErr", 0.081194840639}},
                   1e-6},
        MappingRow{"cloglog_irls",
                   {kSpector},
                   kSpectorModel + "link=cloglog xconv=1e-8;\nrun;\n",
                   {{"ParameterEstimates", "Intercept", "", "", "Estimate", -10.031418673643},
                    {"ParameterEstimates", "Intercept", "", "", "StdErr", 3.436044319885}},
                   1e-6},
        MappingRow{"cloglog_newton",
                   {kSpector},
                   kSpectorModel + "link=cloglog technique=newton xconv=1e-8;\nrun;\n",
                   {{"ParameterEstimates", "Intercept", "", "", "Estimate", -10.031418788348},
                    {"ParameterEstimates", "Intercept", "", "", "StdErr", 3.479058319572},
                    {"ParameterEstimates", "GPA", "", "", "StdErr", 1.035001092903}},
                   1e-6},
        // MNLogit takes the first level as the base: REF=FIRST with
        // LINK=GLOGIT. Its 36 parameters at XCONV=1e-8.
        MappingRow{"mnlogit",
                   {"tests/programs/data/anes96.csv"},
                   "proc pelkanor data=anes96;\n  model PID(ref=first) = logpopul selfLR age educ income / link=glogit "
                   "xconv=1e-8;\nrun;\n",
                   {{"ParameterEstimates", "Intercept", "Response", "6", "Estimate", -12.105750900463},
                    {"ParameterEstimates", "Intercept", "Response", "6", "StdErr", 1.059954821353},
                    {"ParameterEstimates", "selfLR", "Response", "6", "Estimate", 2.070080135041},
                    {"ParameterEstimates", "educ", "Response", "3", "Estimate", -0.007152419042},
                    {"ParameterEstimates", "logpopul", "Response", "1", "StdErr", 0.034282365811}},
                   1e-8},
        // ConditionalLogit(groups=) is STRATA.
        MappingRow{"conditional_logit",
                   {"examples/infert.csv"},
                   "proc pelkanor data=infert;\n  strata stratum;\n  model case(event='1') = spontaneous induced / "
                   "xconv=1e-8;\nrun;\n",
                   {{"ParameterEstimates", "spontaneous", "", "", "Estimate", 1.985876492485},
                    {"ParameterEstimates", "induced", "", "", "Estimate", 1.409012462314},
                    {"ParameterEstimates", "induced", "", "", "StdErr", 0.360712545034}},
                   1e-5},
        // GLM(Binomial) with successes + failures ~ is events/trials with
        // the trials n = s + f.
        MappingRow{"successes_plus_failures",
                   {"examples/beetles.csv"},
                   "proc pelkanor data=beetles;\n  model killed/n = dose / xconv=1e-8;\nrun;\n",
                   {{"ParameterEstimates", "Intercept", "", "", "Estimate", -60.717454561636},
                    {"ParameterEstimates", "dose", "", "", "StdErr", 2.912140069482}},
                   1e-7},
        // C(x, Treatment(reference='a')) is CLASS x(REF='a') / PARAM=REF.
        MappingRow{"treatment_reference",
                   {"examples/birthwt.csv"},
                   "proc pelkanor data=birthwt;\n  class race(ref='white') / param=ref;\n"
                   "  model low(event='1') = lwt race / xconv=1e-8;\nrun;\n",
                   {{"ParameterEstimates", "race", "ClassVal0", "black", "Estimate", 1.081066190113},
                    {"ParameterEstimates", "race", "ClassVal0", "other", "StdErr", 0.356673729800},
                    {"ParameterEstimates", "Intercept", "", "", "Estimate", 0.805753470439}},
                   1e-7},
        // C(x) alone takes the first level as the reference.
        MappingRow{"treatment_first_level",
                   {"examples/birthwt.csv"},
                   "proc pelkanor data=birthwt;\n  class race / param=ref ref=first;\n"
                   "  model low(event='1') = lwt race / xconv=1e-8;\nrun;\n",
                   {{"ParameterEstimates", "race", "ClassVal0", "other", "Estimate", -0.600462930421},
                    {"ParameterEstimates", "race", "ClassVal0", "white", "Estimate", -1.081066190113},
                    {"ParameterEstimates", "Intercept", "", "", "StdErr", 0.998852817021}},
                   1e-7},
        // OrderedModel: the slopes with the opposite sign, the same first
        // cut; its second threshold is the first plus exp(increment); its
        // standard errors are the observed information's (TECHNIQUE=NEWTON).
        MappingRow{"ordered_model",
                   {"tests/programs/data/birthwt_classes.csv"},
                   "proc pelkanor data=birthwt_classes;\n  model bwc = lwt smoke / technique=newton xconv=1e-8;\n"
                   "run;\n",
                   {{"ParameterEstimates", "lwt", "", "", "Estimate", -0.014952865588},
                    {"ParameterEstimates", "smoke", "", "", "Estimate", 0.672689991831},
                    {"ParameterEstimates", "smoke", "", "", "StdErr", 0.286965194020},
                    {"ParameterEstimates", "Intercept", "ClassVal0", "1", "Estimate", 0.8199366081746983},
                    {"ParameterEstimates", "Intercept", "ClassVal0", "2", "Estimate", 1.7235047075116248}},
                   1e-6}),
    [](const ::testing::TestParamInfo<MappingRow>& i) { return std::string(i.param.what); });

// get_influence() of a GLM: dfbetas are the DFBETA_ columns of OUTPUT and
// cooks_distance times the number of parameters is C (row 1 of spector).
TEST(StatsmodelsMappingInfluence, DfbetasAndCooksDistance) {
  const MappingRow c{
      "influence", {kSpector}, kSpectorModel + "xconv=1e-8;\n  output out=o dfbetas=_all_ c=c h=h;\nrun;\n", {}, 0};
  std::string work;
  const Report r = run_in_work(c, &work);
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const std::string csv = qor_test::read_file(work + "/o.csv");
  std::filesystem::remove_all(work);
  const size_t first_end = csv.find('\n');
  const std::vector<std::string> names = qor_test::split_csv_line(csv.substr(0, first_end));
  const std::vector<std::string> row1 =
      qor_test::split_csv_line(csv.substr(first_end + 1, csv.find('\n', first_end + 1) - first_end - 1));
  auto value = [&](const std::string& name) -> double {
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return std::stod(row1[i]);
    ADD_FAILURE() << "no column " << name;
    return NAN;
  };
  expect_close(value("DFBETA_Intercept"), -0.02931846291699644, "DFBETA_Intercept", 1e-7);
  expect_close(value("DFBETA_GPA"), 0.023413689726953516, "DFBETA_GPA", 1e-7);
  expect_close(value("DFBETA_PSI"), 0.023991724096049858, "DFBETA_PSI", 1e-7);
  expect_close(value("c"), 4 * 0.0002886268604886782, "C = 4 cooks_distance", 1e-7);
  expect_close(value("h"), 0.03904636151275275, "h", 1e-7);
}

// The tight setting of the README's "For R and Python users" section:
// XCONV=1e-8 gives statsmodels' MNLogit to every printed digit, where
// GCONV=1e-12 stops in the 7th significant digit of an intercept
// (-12.105737916), with Newton-Raphson as well.
TEST(StatsmodelsMappingConvergence, XconvGivesEveryPrintedDigitOfTheGeneralizedLogit) {
  const struct {
    const char* options;
    bool every_digit;
  } cases[] = {{"xconv=1e-8", true}, {"gconv=1e-12", false}, {"gconv=1e-12 technique=newton", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    const MappingRow c{"anes96",
                       {"tests/programs/data/anes96.csv"},
                       std::string("proc pelkanor data=anes96;\n  model PID(ref=first) = logpopul selfLR age educ income "
                                   "/ link=glogit ") +
                           k.options + ";\nrun;\n",
                       {},
                       0};
    std::string work;
    const Report r = run_in_work(c, &work);
    std::filesystem::remove_all(work);
    ASSERT_EQ(r.exit_status, 0) << r.log;
    const double intercept = value_in(r, {"ParameterEstimates", "Intercept", "Response", "6", "Estimate", 0});
    // Four decimals, as the listing prints it: -12.1058.
    EXPECT_EQ(std::round(intercept * 1e4) == std::round(-12.105750900463 * 1e4), k.every_digit) << intercept;
    EXPECT_NEAR(intercept, -12.105750900463, 1e-4);
  }
}

}  // namespace
