// The response's levels: its reference level under every CLASS coding, the
// labels of the response functions in the post-fitting tables, parameter
// names of BY groups whose response levels differ (estimates, CovB, OUTEST=,
// the E option, TEST names, LS-means, OUTPUT), and the log notes of nominal and
// adjacent-category models. Expected values from
// tests/reference/response_levels_reference.R (glm, VGAM::vglm, MASS::polr
// with the expected information), quoted as "## <tag>".
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/programs/selection_checks.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();

struct ProgramRun {
  Report report;
  std::map<std::string, std::string> files;  // data sets written, by name
};

// Runs a program of tests/programs with the data it reads copied into a
// fresh WORK directory; keeps the CSV data sets named in `outputs`.
ProgramRun run_with_data(const std::string& program, const std::vector<std::string>& outputs) {
  const std::string root = QOR_SOURCE_DIR;
  const std::string work = qor_test::make_temp_dir();
  namespace fs = std::filesystem;
  fs::copy_file(root + "/examples/housing.csv", work + "/housing.csv");
  fs::copy_file(root + "/examples/birthwt.csv", work + "/birthwt.csv");
  fs::copy_file(root + "/tests/programs/data/housing_by_levels.csv", work + "/housb.csv");
  fs::copy_file(root + "/tests/programs/data/glogit_missing_level.csv", work + "/gm.csv");
  const std::string json = work + "/report.json";
  const qor_test::RunResult result =
      qor_test::run_vrel("--work " + work + " --json " + json + " " + root + "/tests/programs/" + program);
  ProgramRun run;
  run.report.exit_status = result.exit_status;
  run.report.log = result.err;
  run.report.json = qor_json::parse(qor_test::read_file(json));
  for (const std::string& name : outputs) run.files[name] = qor_test::read_file(work + "/" + name + ".csv");
  fs::remove_all(work);
  return run;
}

// A CSV data set: its header and its rows, each as column name -> text.
struct CsvTable {
  std::vector<std::string> header;
  std::vector<std::map<std::string, std::string>> rows;
};
CsvTable csv_table(const std::string& csv) {
  CsvTable t;
  std::stringstream in(csv);
  std::string line;
  std::getline(in, line);
  t.header = qor_test::split_csv_line(line);
  while (std::getline(in, line)) {
    const std::vector<std::string> cells = qor_test::split_csv_line(line);
    std::map<std::string, std::string>& row = t.rows.emplace_back();
    for (size_t i = 0; i < t.header.size() && i < cells.size(); ++i) row[t.header[i]] = cells[i];
  }
  return t;
}

// The row of a CSV data set whose first column is `key` and whose _TYPE_ and
// _NAME_ are as given, as column name -> text.
std::map<std::string, std::string> csv_row(const std::string& csv, const std::string& key, const std::string& type,
                                           const std::string& name = "") {
  CsvTable t = csv_table(csv);
  for (auto& row : t.rows)
    if (row[t.header[0]] == key && row["_TYPE_"] == type && (name.empty() || row["_NAME_"] == name)) return row;
  return {};
}

std::vector<std::string> csv_names(const std::string& csv, const std::string& key) {
  std::vector<std::string> names;
  CsvTable t = csv_table(csv);
  for (auto& row : t.rows)
    if (row[t.header[0]] == key && row["_TYPE_"] == "COV") names.push_back(row["_NAME_"]);
  return names;
}

// The tables of that name made by step `step` for the BY group `group`
// (every table of the step when the group is empty).
std::vector<const qor_json::Value*> in_group(const Report& r, const std::string& name, int step,
                                             const std::string& by, const std::string& group) {
  std::vector<const qor_json::Value*> found;
  for (const qor_json::Value* t : in_step(r, name, step))
    if (group.empty() || (*t)["by"][by].text == group) found.push_back(t);
  return found;
}

std::vector<std::string> first_column(const qor_json::Value& t) {
  std::vector<std::string> out;
  for (size_t i = 0; i < t["rows"].size(); ++i) out.push_back(t["rows"][i][0].text);
  return out;
}

std::vector<std::string> column_names(const qor_json::Value& t) {
  std::vector<std::string> out;
  for (size_t i = 1; i < t["columns"].size(); ++i) out.push_back(t["columns"][i]["name"].text);
  return out;
}

int log_count(const Report& r, int number, const std::string& fragment = "") {
  int n = 0;
  for (const auto& line : r.json["log"].items)
    if (static_cast<int>(line["number"].number) == number && line["text"].text.find(fragment) != std::string::npos) ++n;
  return n;
}

double fit_statistic(const qor_json::Value& t, const std::string& criterion) {
  const int row = find_row(t, "Criterion", criterion);
  return row < 0 ? kMissing : number(t, static_cast<size_t>(row), "InterceptAndCovariates");
}

}  // namespace

TEST(ResponseLevels, TheReferenceLevelIsTheOneAskedForUnderEveryCoding) {
  const ProgramRun run = run_with_data("response_levels.vrel", {"gm_est"});
  const Report& r = run.report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // ## binary: P(low=1), race reference white. The same event, slope and
  // -2 Log L under PARAM=REF, EFFECT and GLM (steps 0-2).
  EXPECT_EQ(log_count(r, 623, "low=1"), 3);
  EXPECT_EQ(log_count(r, 623, "low=0"), 0);
  for (int step = 0; step < 3; ++step) {
    const auto est = in_step(r, "ParameterEstimates", step);
    ASSERT_EQ(est.size(), 1u) << step;
    const int lwt = find_row(*est[0], "Variable", "lwt");
    ASSERT_GE(lwt, 0) << step;
    expect_close(number(*est[0], static_cast<size_t>(lwt), "Estimate"), -0.0152231023728, "lwt", 1e-5);
    expect_close(fit_statistic(*in_step(r, "FitStatistics", step)[0], "-2 Log L"), 223.259090511, "-2 Log L");
  }
  // ## glogit: reference Medium. Functions Low and High under every coding
  // (steps 3-5); the odds ratios and -2 Log L do not depend on the coding,
  // the intercepts are those of R under REF and GLM (Infl Medium, Cont Low
  // as the zero level).
  EXPECT_EQ(log_count(r, 581, "Sat='Medium'"), 3);
  for (int step = 3; step < 6; ++step) {
    const std::string what = "step " + std::to_string(step);
    const qor_json::Value& est = *in_step(r, "ParameterEstimates", step)[0];
    ASSERT_EQ(text(est, 0, "Variable"), "Intercept") << what;
    EXPECT_EQ(text(est, 0, "Response"), "Low") << what;
    EXPECT_EQ(text(est, 1, "Response"), "High") << what;
    if (step != 4) {
      expect_close(number(est, 0, "Estimate"), 0.2604226062808, what + " Intercept Low", 1e-6);
      expect_close(number(est, 1, "Estimate"), 0.3051644916322, what + " Intercept High", 1e-6);
    }
    expect_close(fit_statistic(*in_step(r, "FitStatistics", step)[0], "-2 Log L"), 3532.31078848, what);
    const qor_json::Value& odds = *in_step(r, "OddsRatios", step)[0];
    const int low = find_row(odds, "Effect", "Infl High vs Medium", "Response", "Low");
    const int high = find_row(odds, "Effect", "Infl High vs Medium", "Response", "High");
    ASSERT_GE(low, 0) << what;
    ASSERT_GE(high, 0) << what;
    expect_close(number(odds, static_cast<size_t>(low), "OddsRatioEst"), 0.808858891521, what + " OR Low", 1e-6);
    expect_close(number(odds, static_cast<size_t>(high), "OddsRatioEst"), 1.892935186619, what + " OR High", 1e-6);
  }
}

TEST(ResponseLevels, PostFittingRowsOfGeneralizedLogitsCarryTheirFunctionsLevel) {
  const ProgramRun run = run_with_data("response_levels.vrel", {});
  const Report& r = run.report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // ## post-fitting: reference High (the first level); the functions are Low
  // and Medium, and ILINK gives each one's probability.
  const qor_json::Value& ls = *in_step(r, "LSMeans", 6)[0];
  struct Mean { const char* infl; const char* sat; double mu; };
  const Mean means[] = {{"High", "Low", 0.2}, {"High", "Medium", 0.220253164557}, {"Low", "Low", 0.449760765550},
                        {"Low", "Medium", 0.271132376396}, {"Medium", "Low", 0.312594840668},
                        {"Medium", "Medium", 0.286798179059}};
  ASSERT_EQ(ls["rows"].size(), std::size(means));
  for (const Mean& m : means) {
    const int row = find_row(ls, "Infl", m.infl, "Sat", m.sat);
    ASSERT_GE(row, 0) << m.infl << " " << m.sat;
    expect_close(number(ls, static_cast<size_t>(row), "Mu"), m.mu, std::string(m.infl) + " " + m.sat, 1e-6);
  }
  const qor_json::Value& est = *in_step(r, "Estimate", 6)[0];
  ASSERT_EQ(est["rows"].size(), 2u);
  EXPECT_EQ(text(est, 0, "Sat"), "Low");
  EXPECT_EQ(text(est, 1, "Sat"), "Medium");
  expect_close(number(est, 0, "Estimate"), -1.06427415109, "Low", 1e-6);
  expect_close(number(est, 0, "StdErr"), 0.130480052184, "Low SE", 1e-6);
  expect_close(number(est, 1, "Estimate"), -0.967813884899, "Medium", 1e-6);
  expect_close(number(est, 1, "StdErr"), 0.125940686033, "Medium SE", 1e-6);
}

TEST(ResponseLevels, AGroupWithOneFunctionNamesItsSlopeAfterThatFunction) {
  const ProgramRun run = run_with_data("response_levels.vrel", {"gm_est"});
  ASSERT_EQ(run.report.exit_status, 0) << run.report.log;
  // ## group 2 of gm: y = 2 against y = 3
  const auto parms = csv_row(run.files.at("gm_est"), "2", "PARMS");
  ASSERT_FALSE(parms.empty());
  EXPECT_EQ(parms.at("Intercept_1"), ".");
  EXPECT_EQ(parms.at("x_1"), ".");
  expect_close(std::stod(parms.at("Intercept_2")), -0.285421072698, "Intercept_2", 1e-6);
  expect_close(std::stod(parms.at("x_2")), 0.157465119197, "x_2", 1e-6);
  EXPECT_EQ(csv_names(run.files.at("gm_est"), "2"), (std::vector<std::string>{"Intercept_2", "x_2"}));
}

TEST(ResponseLevels, NominalAndAdjacentModelsSayWhatTheyModel) {
  const ProgramRun run = run_with_data("response_levels.vrel", {});
  const Report& r = run.report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // EVENT= is ignored by generalized logits, with a note: the function is
  // y=0 against y=1 (## EVENT= ignored under generalized logits).
  EXPECT_EQ(log_count(r, 582), 1);
  EXPECT_EQ(log_count(r, 578, "(low=1)"), 1);
  const qor_json::Value& est = *in_step(r, "ParameterEstimates", 8)[0];
  const int lwt = find_row(est, "Variable", "lwt");
  ASSERT_GE(lwt, 0);
  expect_close(number(est, static_cast<size_t>(lwt), "Estimate"), 0.0140582611615, "lwt", 1e-6);
  // Adjacent-category logits under DESCENDING; the slopes row of a partial
  // model (probit: parallel lines).
  EXPECT_EQ(log_count(r, 1215), 1);
  EXPECT_EQ(log_count(r, 1214), 0);
  auto model_rows = [&](int step) {
    std::vector<std::string> values;
    const qor_json::Value& info = *in_step(r, "ModelInfo", step)[0];
    for (size_t i = 0; i < info["rows"].size(); ++i)
      if (text(info, i, "Label1") == "Model") values.push_back(text(info, i, "Value1"));
    return values;
  };
  EXPECT_EQ(model_rows(9), (std::vector<std::string>{"adjacent-category logit"}));
  EXPECT_EQ(model_rows(10), (std::vector<std::string>{"cumulative probit", "partial parallel lines"}));
}

// BY groups whose response levels differ (housb: group High has no Sat=Low),
// under each response option and CLASS coding: every channel that names
// parameters or response functions.
TEST(ResponseLevels, ByGroupsWithDifferentResponseLevelsNameEveryParameterRight) {
  const ProgramRun run = run_with_data("response_levels_by.vrel", {"by0", "by1", "by2", "by3", "by4", "by2out"});
  const Report& r = run.report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  struct LsMean { const char* infl; const char* sat; double mu; };
  struct GroupCase {
    int step;
    const char* group;
    std::vector<std::pair<const char*, double>> outest;  // column -> estimate (NaN: missing)
    std::vector<std::string> names;                      // CovB rows and columns
    bool coef;                                           // an E option table with those names
    std::vector<double> tests;                           // TEST t1, t2 ...
    std::vector<LsMean> lsmeans;                         // ILINK means ("" Sat: one function)
  };
  const std::vector<std::string> cum3 = {"Intercept_Low", "Intercept_Medium", "InflHigh", "InflLow"};
  const std::vector<GroupCase> cases = {
      // ## step 0, group Low / High: ORDER=DATA, every level in both groups.
      {0, "Low", {{"Intercept_Low", -0.610691804728}, {"Intercept_Medium", 0.459918984356},
                  {"InflHigh", -0.616532104942}, {"InflLow", 0.548731042318}},
       cum3, true, {33.4964083704, 29.449401071}, {}},
      {0, "High", {{"Intercept_Low", -0.969336086618}, {"Intercept_Medium", 0.249579151029},
                   {"InflHigh", -0.705575459827}, {"InflLow", 0.675682410633}},
       cum3, true, {44.4244526907, 62.3053669117}, {}},
      // ## step 1: group Low as in step 0; group High is P(Sat = Medium).
      {1, "Low", {{"Intercept_Low", -0.610691804728}, {"Intercept_Medium", 0.459918984356},
                  {"InflHigh", -0.616532104942}, {"InflLow", 0.548731042318}},
       cum3, true, {29.449401071}, {}},
      {1, "High", {{"Intercept_Low", kMissing}, {"Intercept_Medium", -0.450853237735},
                   {"InflHigh", -0.499628858576}, {"InflLow", 0.432995620335}},
       {"Intercept_Medium", "InflHigh", "InflLow"}, true, {14.456507033}, {}},
      // ## step 2: generalized logits, reference High (REF=FIRST), PARAM=GLM.
      {2, "Low", {{"Intercept_Low", -0.00995033085317}, {"Intercept_Medium", -0.25841169015167},
                  {"InflHigh_Low", -0.79870973682831}, {"InflHigh_Medium", -0.72849660893651},
                  {"InflLow_Low", 0.61020376452042}, {"InflLow_Medium", 0.20881474901230},
                  {"InflMedium_Low", 0}, {"InflMedium_Medium", 0}},
       {"Intercept_Low", "Intercept_Medium", "InflHigh_Low", "InflHigh_Medium", "InflLow_Low", "InflLow_Medium",
        "InflMedium_Low", "InflMedium_Medium"},
       true, {0.781430887829},
       {{"High", "Low", 0.245}, {"Low", "Low", 0.482905982906}, {"Medium", "Low", 0.358422939068},
        {"High", "Medium", 0.205}, {"Low", "Medium", 0.252136752137}, {"Medium", "Medium", 0.279569892473}}},
      {2, "High", {{"Intercept_Low", kMissing}, {"Intercept_Medium", -0.384219999494}, {"InflHigh_Low", kMissing},
                   {"InflHigh_Medium", -0.566262096817}, {"InflLow_Low", kMissing},
                   {"InflLow_Medium", 0.366362382094}, {"InflMedium_Low", kMissing}, {"InflMedium_Medium", 0}},
       {"Intercept_Medium", "InflHigh_Medium", "InflLow_Medium", "InflMedium_Medium"}, true, {4.06700181114},
       {{"High", "", 0.278787878788}, {"Low", "", 0.495535714286}, {"Medium", "", 0.405109489051}}},
      // ## step 3: generalized logits, ORDER=DATA REF='Medium', PARAM=REF.
      {3, "Low", {{"Intercept_Low", 0.2484613592985}, {"Intercept_High", 0.2584116901517},
                  {"InflHigh_Low", -0.0702131278918}, {"InflHigh_High", 0.7284966089365},
                  {"InflLow_Low", 0.4013890155081}, {"InflLow_High", -0.2088147490123}},
       {"Intercept_Low", "Intercept_High", "InflHigh_Low", "InflHigh_High", "InflLow_Low", "InflLow_High"}, false,
       {0.781430887829},
       {{"High", "Low", 0.245}, {"High", "High", 0.55}, {"Low", "Low", 0.482905982906},
        {"Low", "High", 0.264957264957}, {"Medium", "Low", 0.358422939068}, {"Medium", "High", 0.362007168459}}},
      {3, "High", {{"Intercept_Low", kMissing}, {"Intercept_High", 0.384219999494}, {"InflHigh_Low", kMissing},
                   {"InflHigh_High", 0.566262096817}, {"InflLow_Low", kMissing}, {"InflLow_High", -0.366362382094}},
       {"Intercept_High", "InflHigh_High", "InflLow_High"}, false, {4.06700181114},
       {{"High", "", 0.721212121212}, {"Low", "", 0.504464285714}, {"Medium", "", 0.594890510949}}},
      // ## step 4: cumulative, DESCENDING (Medium, Low, High), PARAM=REF.
      {4, "Low", {{"Intercept_Medium", -1.007243273945}, {"Intercept_Low", 0.613172608449},
                  {"InflHigh", -0.697425663386}, {"InflLow", 0.168951622180}},
       {"Intercept_Medium", "Intercept_Low", "InflHigh", "InflLow"}, true, {1.06888010492}, {}},
      {4, "High", {{"Intercept_Medium", -0.384219999494}, {"Intercept_Low", kMissing},
                   {"InflHigh", -0.566262096817}, {"InflLow", 0.366362382094}},
       {"Intercept_Medium", "InflHigh", "InflLow"}, true, {4.06700181114}, {}},
  };
  for (const GroupCase& c : cases) {
    const std::string what = "step " + std::to_string(c.step) + " Cont=" + c.group;
    // OUTEST=: every estimate under its own parameter's name, missing where
    // the group has no such parameter; its COV rows are named the same way.
    const std::string& outest = run.files.at("by" + std::to_string(c.step));
    const auto parms = csv_row(outest, c.group, "PARMS");
    ASSERT_FALSE(parms.empty()) << what;
    for (const auto& [name, value] : c.outest) {
      ASSERT_TRUE(parms.count(name)) << what << " " << name;
      if (std::isnan(value)) {
        EXPECT_EQ(parms.at(name), ".") << what << " " << name;
      } else if (value == 0) {
        EXPECT_EQ(std::stod(parms.at(name)), 0.0) << what << " " << name;
      } else {
        expect_close(std::stod(parms.at(name)), value, what + " " + name, 1e-5);
      }
    }
    // CovB and the E option's coefficient table.
    const auto covb = in_group(r, "CovB", c.step, "Cont", c.group);
    ASSERT_EQ(covb.size(), 1u) << what;
    EXPECT_EQ(first_column(*covb[0]), c.names) << what;
    EXPECT_EQ(column_names(*covb[0]), c.names) << what;
    const auto coef = in_group(r, "Coef", c.step, "Cont", c.group);
    if (c.coef) {
      ASSERT_EQ(coef.size(), 1u) << what;
      EXPECT_EQ(first_column(*coef[0]), c.names) << what;
    }
    // TEST statements name their parameters.
    const auto tests = in_group(r, "TestStmts", c.step, "Cont", c.group);
    ASSERT_EQ(tests.size(), 1u) << what;
    ASSERT_EQ((*tests[0])["rows"].size(), c.tests.size()) << what;
    for (size_t i = 0; i < c.tests.size(); ++i)
      expect_close(number(*tests[0], i, "WaldChiSq"), c.tests[i], what + " TEST " + std::to_string(i + 1), 1e-5);
    // LS-means with ILINK: each function's level and its probability.
    if (!c.lsmeans.empty()) {
      const auto ls = in_group(r, "LSMeans", c.step, "Cont", c.group);
      ASSERT_EQ(ls.size(), 1u) << what;
      ASSERT_EQ((*ls[0])["rows"].size(), c.lsmeans.size()) << what;
      for (const LsMean& m : c.lsmeans) {
        const int row = std::string(m.sat).empty() ? find_row(*ls[0], "Infl", m.infl)
                                                   : find_row(*ls[0], "Infl", m.infl, "Sat", m.sat);
        ASSERT_GE(row, 0) << what << " " << m.infl << " " << m.sat;
        expect_close(number(*ls[0], static_cast<size_t>(row), "Mu"), m.mu, what + " " + m.infl + " " + m.sat, 1e-6);
      }
      if (std::string(c.lsmeans[0].sat).empty()) {
        EXPECT_EQ(column(*ls[0], "Sat"), -1) << what;
      }
    }
  }
  // OUTPUT PREDPROBS=I of step 2, an Infl=Low row of each group: the level
  // group High lacks is missing (## steps 2 and 3: P(Sat | Infl)).
  std::map<std::string, std::map<std::string, std::string>> first_low;
  for (auto& row : csv_table(run.files.at("by2out")).rows)
    if (row["Infl"] == "Low" && !first_low.count(row["Cont"])) first_low[row["Cont"]] = row;
  ASSERT_EQ(first_low.size(), 2u);
  expect_close(std::stod(first_low["Low"]["IP_High"]), 0.264957264957, "Low IP_High", 1e-6);
  expect_close(std::stod(first_low["Low"]["IP_Low"]), 0.482905982906, "Low IP_Low", 1e-6);
  expect_close(std::stod(first_low["Low"]["IP_Medium"]), 0.252136752137, "Low IP_Medium", 1e-6);
  expect_close(std::stod(first_low["High"]["IP_High"]), 0.504464285714, "High IP_High", 1e-6);
  EXPECT_EQ(first_low["High"]["IP_Low"], ".");
  expect_close(std::stod(first_low["High"]["IP_Medium"]), 0.495535714286, "High IP_Medium", 1e-6);
}
