// End-to-end tests of the further goodness-of-fit tests of GOF, of
// AGGREGATE= by a variable list and of the noncentral Hosmer-Lemeshow
// p-value: vrel runs gof_tests.vrel and the JSON report is compared with the
// hand computations of tests/reference/gof_tests_reference.R (output in
// gof_tests_reference.out).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_json::Value;
using qor_programs::expect_close;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

class GofTestsProgram : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { report = new Report(qor_programs::run_program("tests/assessment/gof_tests.vrel", "examples")); }
  static void TearDownTestSuite() { delete report; }
  static Report* report;
};
Report* GofTestsProgram::report = nullptr;

struct Tests {
  double im, im_df, diag, diag_df, osius_rojek_z, rss_z, spiegelhalter_z, stukel;
};

void expect_tests(const Value& t, const Tests& e, const std::string& what) {
  ASSERT_EQ(t["rows"].size(), 8u) << what;
  const struct {
    const char* label;
    double df, value;
  } rows[6] = {{"Information Matrix", e.im_df, e.im},
               {"Information Matrix Diagonal", e.diag_df, e.diag},
               {"Osius and Rojek", 1, e.osius_rojek_z * e.osius_rojek_z},
               {"Unweighted Residual Sum of Squares", 1, e.rss_z * e.rss_z},
               {"Spiegelhalter", 1, e.spiegelhalter_z * e.spiegelhalter_z},
               {"Stukel Test", 2, e.stukel}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(text(t, i + 2, "Criterion"), rows[i].label) << what;
    EXPECT_EQ(number(t, i + 2, "DF"), rows[i].df) << what << " " << rows[i].label;
    expect_close(number(t, i + 2, "ChiSq"), rows[i].value, what + " " + rows[i].label, 1e-7);
    EXPECT_TRUE(std::isnan(number(t, i + 2, "ChiSqDivDF"))) << what;
  }
}

TEST_F(GofTestsProgram, FurtherTestsAgreeWithTheHandComputations) {
  const Report& r = *report;
  ASSERT_EQ(r.exit_status, 1) << r.log;  // a step warns about its AGGREGATE= profiles
  const auto gof = r.tables("GoodnessOfFit");
  ASSERT_EQ(gof.size(), 3u);
  // "## birthwt": single trial, 171 covariate profiles.
  expect_tests(*gof[0], {4.38145904597, 9, 3.29399228498, 4, 1.1107477725, 1.13060307107, 0.0753885252875, 1.61504848278},
               "birthwt");
  expect_close(number(*gof[0], 1, "ChiSq"), 177.1285409, "birthwt Pearson over the profiles", 1e-9);
  // "## beetles": events/trials.
  expect_tests(*gof[1], {8.3857320086, 3, 8.22673913262, 2, 0.505392187145, 0.838791150523, 0.156861137057, 7.73104248417},
               "beetles");
}

TEST_F(GofTestsProgram, AggregationByAVariableList) {
  const Report& r = *report;
  const auto gof = r.tables("GoodnessOfFit");
  ASSERT_EQ(gof.size(), 3u);
  // "## aggregate by race and smoke": six profiles although the model has
  // two design rows; the key that spans two design rows gives no table.
  const Value& t = *gof[2];
  ASSERT_EQ(t["rows"].size(), 2u);
  EXPECT_EQ(number(t, 0, "DF"), 4);
  expect_close(number(t, 0, "ChiSq"), 12.9868256654, "deviance", 1e-9);
  expect_close(number(t, 1, "ChiSq"), 11.9227236518, "pearson", 1e-9);
  expect_close(number(t, 0, "ProbChiSq"), 0.0113403458029, "p deviance", 1e-8);
  bool warned = false;
  for (size_t i = 0; i < r.json["log"].size(); ++i) warned = warned || r.json["log"][i]["number"].number == 380;
  EXPECT_TRUE(warned) << r.log;
}

TEST_F(GofTestsProgram, NoncentralHosmerLemeshowPValue) {
  const auto hl = report->tables("LackFitChiSq");
  ASSERT_EQ(hl.size(), 3u);
  // "## noncentral lackfit".
  expect_close(number(*hl[2], 0, "ChiSq"), 10.0268175856, "chi-square", 1e-9);
  expect_close(number(*hl[2], 0, "ProbChiSq"), 0.275326254855, "noncentral p", 1e-7);
}

TEST_F(GofTestsProgram, FitStatisticsOfGofInTheOneColumnTable) {
  const Report& r = *report;
  const auto fs = r.tables("FitStatistics");
  ASSERT_EQ(fs.size(), 5u);
  auto value = [](const Value& t, const std::string& id) {
    const int row = qor_programs::find_row(t, "RowId", id);
    EXPECT_GE(row, 0) << id;
    return row < 0 ? NAN : number(t, static_cast<size_t>(row), "Value");
  };
  // "## birthwt statistics".
  const struct {
    const char* id;
    double value;
  } birthwt[] = {{"AICC", 231.09674428},           {"MISCLASS", 0.31746031746}, {"ASE", 0.202650010246},
                 {"RSQUARE", 0.060488235067},      {"ADJRSQ", 0.0850637355721}, {"ALDRICH", 0.058730454606},
                 {"EFRON", 0.0562110800547},       {"ESTRELLA", 0.0620111745766}, {"ESTREADJ", 0.020027549168},
                 {"MCFADDEN", 0.050251599718},     {"DIFFMEAN", 0.0584872861259}, {"VEALL", 0.106030755028}};
  for (const auto& e : birthwt) expect_close(value(*fs[0], e.id), e.value, std::string("birthwt ") + e.id, 1e-8);
  // "## beetles statistics": events/trials.
  const struct {
    const char* id;
    double value;
  } beetles[] = {{"MISCLASS", 0.172557172557}, {"ASE", 4.79686614727e-05}, {"EFRON", 0.99979927514},
                 {"DIFFMEAN", 0.488301618342}};
  for (const auto& e : beetles) expect_close(value(*fs[1], e.id), e.value, std::string("beetles ") + e.id, 1e-8);
  // Without GOF the ordinary table.
  EXPECT_EQ(qor_programs::column(*fs[2], "Value"), -1);
}

// A three-level response under EXPERIMENTAL: the deviance and Pearson rows
// over the 24 profiles, Stukel's test (the only further test) and the fit
// statistics, for every model form; checked against the numerical-derivative
// computation of tests/reference/gof_several_levels_reference.R (output in
// gof_several_levels_reference.out). Without EXPERIMENTAL the tests are
// refused with their message and no table; a descending cumulative fit has
// the deviance and Pearson chi-square of the ascending one.
TEST(GofSeveralLevels, StukelAndStatisticsOfCumulativeGeneralizedAndContinuationRatioLogits) {
  const Report r = qor_programs::run_program("tests/assessment/gof_several_levels.vrel", "examples");
  ASSERT_EQ(r.exit_status, 1) << r.log;  // the refused requests warn
  const auto gof = r.tables("GoodnessOfFit");
  ASSERT_EQ(gof.size(), 4u) << r.log;
  const auto fs = r.tables("FitStatistics");
  ASSERT_EQ(fs.size(), 5u);
  // The continuation-ratio logit's Stukel test is the score test of each
  // level's pair of added covariates in the binary logits of the model.
  const struct {
    const char* what;
    size_t gof_table, fit_table;
    double deviance, pearson, stukel, df, misclass, ase, diffmean;
  } cases[] = {{"cumulative", 0, 0, 47.7276374383, 47.8867776134, 8.38346935864, 3, 0.511600237954, 0.621585168298,
                0.052385675997},
               {"glogit", 1, 1, 38.6622047205, 38.9104260473, 2.59929355074, 4, 0.5098155859607, 0.6197823361672,
                0.0550670967083},
               {"crlogit", 3, 4, 51.8272427277, 52.6569318164, 9.4347718569416, 4, 0.5116002379536, 0.6223354171000,
                0.0513088126318}};
  for (size_t k = 0; k < 3; ++k) {
    const size_t i = cases[k].gof_table;
    const Value& t = *gof[i];
    const std::string what = cases[k].what;
    ASSERT_EQ(t["rows"].size(), 3u) << what;
    expect_close(number(t, 0, "ChiSq"), cases[k].deviance, what + " deviance", 1e-7);
    expect_close(number(t, 1, "ChiSq"), cases[k].pearson, what + " Pearson", 1e-7);
    EXPECT_EQ(text(t, 2, "Criterion"), "Stukel Test") << what;
    EXPECT_EQ(number(t, 2, "DF"), cases[k].df) << what;
    expect_close(number(t, 2, "ChiSq"), cases[k].stukel, what + " Stukel", 1e-5);
    const Value& f = *fs[cases[k].fit_table];
    auto value = [&](const std::string& id) {
      const int row = qor_programs::find_row(f, "RowId", id);
      EXPECT_GE(row, 0) << what << " " << id;
      return row < 0 ? NAN : number(f, static_cast<size_t>(row), "Value");
    };
    expect_close(value("MISCLASS"), cases[k].misclass, what + " MISCLASS", 1e-8);
    expect_close(value("ASE"), cases[k].ase, what + " ASE", 1e-6);
    expect_close(value("DIFFMEAN"), cases[k].diffmean, what + " DIFFMEAN", 1e-6);
  }
  bool refused = false;
  for (size_t i = 0; i < r.json["log"].size(); ++i) refused = refused || r.json["log"][i]["number"].number == 1351;
  EXPECT_TRUE(refused) << r.log;
  // Descending: the fourth step's table.
  expect_close(number(*gof[2], 0, "ChiSq"), 47.7276374383, "descending deviance", 1e-7);
  expect_close(number(*gof[2], 1, "ChiSq"), 47.8867776134, "descending Pearson", 1e-7);
}


// FIRTH ignored with its warning (two intercepts; a nominal response) leaves
// nothing penalised behind: OUTEST= marks the estimates MLE, and the
// goodness-of-fit table keeps Stukel's test, with the values of the fits
// without FIRTH (gof_several_levels_reference.R). The intercepts are R's:
//   polr(Sat ~ Infl + Type + Cont, weights = Freq)$zeta[1]        -0.496135139186
//   coef(multinom(relevel(Sat, "High") ~ ...))["Low", 1]            0.138742757040
TEST(GofSeveralLevels, IgnoredFirthLeavesMaximumLikelihoodAndStukelTest) {
  const std::string work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  const qor_test::RunResult run = qor_test::run_vrel("--work " + work + " --lib ex=" + root + "/examples --json " +
                                                     work + "/r.json " + root + "/tests/assessment/gof_ignored_firth.vrel");
  ASSERT_EQ(run.exit_status, 1) << run.err;  // the warnings of the ignored option
  const qor_json::Value json = qor_json::parse(qor_test::read_file(work + "/r.json"));
  int warnings = 0;
  for (size_t i = 0; i < json["log"].size(); ++i) {
    const double number = json["log"][i]["number"].number;
    warnings += number == 957 || number == 323;
  }
  EXPECT_EQ(warnings, 2) << run.err;
  std::vector<const qor_json::Value*> gof;
  for (size_t i = 0; i < json["tables"].size(); ++i)
    if (json["tables"][i]["name"].text == "GoodnessOfFit") gof.push_back(&json["tables"][i]);
  ASSERT_EQ(gof.size(), 2u);
  const struct {
    const char* data_set;
    double stukel, df, intercept;
  } cases[] = {{"cumest", 8.38346935864, 3, -0.496135139186}, {"glogest", 2.59929355074, 4, 0.138742757040}};
  for (size_t i = 0; i < 2; ++i) {
    const std::string what = cases[i].data_set;
    const qor_json::Value& t = *gof[i];
    ASSERT_EQ(t["rows"].size(), 3u) << what;
    EXPECT_EQ(text(t, 2, "Criterion"), "Stukel Test") << what;
    EXPECT_EQ(number(t, 2, "DF"), cases[i].df) << what;
    expect_close(number(t, 2, "ChiSq"), cases[i].stukel, what + " Stukel", 1e-5);
    const auto rows = qor_test::read_file(work + "/" + what + ".csv");
    const size_t eol = rows.find('\n');
    ASSERT_NE(eol, std::string::npos) << what;
    const auto names = qor_test::split_csv_line(rows.substr(0, eol));
    const auto values = qor_test::split_csv_line(rows.substr(eol + 1, rows.find('\n', eol + 1) - eol - 1));
    ASSERT_EQ(names.size(), values.size()) << what;
    int found = 0;
    for (size_t j = 0; j < names.size(); ++j) {
      if (names[j] == "_ESTTYPE_") {
        EXPECT_EQ(values[j], "MLE") << what;
        ++found;
      } else if (names[j] == "Intercept_Low") {
        expect_close(std::stod(values[j]), cases[i].intercept, what + " intercept", 1e-6);
        ++found;
      }
    }
    EXPECT_EQ(found, 2) << what;
  }
  std::filesystem::remove_all(work);
}

}  // namespace
