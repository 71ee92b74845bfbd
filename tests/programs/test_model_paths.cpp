// End-to-end tests of model paths that once printed a wrong number or
// refused what they should take: score statistics of selection without
// intercepts, the intercept-only model whose event is the second level,
// ESTIMATE of a crossed constructed effect, offset fits whose seeds start far
// from the maximum, the modelled-level notes, and the messages of smaller
// statements. Expected numbers come from R (tests/reference/
// model_paths_reference.R, output beside it) or are computed by hand where
// the comment says so.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::column;
using qor_programs::find_row;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

// A program run with the test data as library d and a WORK directory of its
// own, removed with the run.
struct ProgramRun {
  Report report;
  std::string work;
  explicit ProgramRun(const std::string& program) {
    work = qor_test::make_temp_dir();
    qor_test::write_file(work + "/p.vrel", program);
    const std::string root = QOR_SOURCE_DIR;
    const qor_test::RunResult run = qor_test::run_vrel("--work " + work + " --lib d=" + root +
                                                       "/tests/programs/data --json " + work + "/r.json " + work +
                                                       "/p.vrel");
    report.exit_status = run.exit_status;
    report.listing = run.out;
    report.log = run.err;
    const std::string json = qor_test::read_file(work + "/r.json");
    if (!json.empty()) report.json = qor_json::parse(json);
  }
  ~ProgramRun() { std::filesystem::remove_all(work); }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // The rows of a data set written to WORK, as text fields by column name.
  std::vector<std::map<std::string, std::string>> data_set(const std::string& name) const {
    std::vector<std::map<std::string, std::string>> rows;
    const std::string content = qor_test::read_file(work + "/" + name + ".csv");
    std::vector<std::string> header;
    size_t at = 0;
    while (at < content.size()) {
      size_t end = content.find('\n', at);
      if (end == std::string::npos) end = content.size();
      std::string line = content.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      at = end + 1;
      if (line.empty()) continue;
      const std::vector<std::string> fields = qor_test::split_csv_line(line);
      if (header.empty()) {
        header = fields;
        continue;
      }
      std::map<std::string, std::string> row;
      for (size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
      rows.push_back(row);
    }
    return rows;
  }
};

// Log entries of a severity whose text holds `part`.
int log_count(const Report& r, const std::string& severity, const std::string& part) {
  int n = 0;
  for (const auto& e : r.json["log"].items)
    n += e["severity"].text == severity && e["text"].text.find(part) != std::string::npos;
  return n;
}

// The tables of one name of program step `step` whose path holds `path`.
std::vector<const qor_json::Value*> step_tables(const Report& r, const std::string& name, int step,
                                                const std::string& path = "") {
  std::vector<const qor_json::Value*> out;
  for (const qor_json::Value* t : r.tables(name)) {
    if (static_cast<int>((*t)["step"].number) != step) continue;
    bool found = path.empty();
    for (const auto& p : (*t)["path"].items) found = found || p.text == path;
    if (found) out.push_back(t);
  }
  return out;
}

void near(double actual, double expected, const std::string& what, double tol = 1e-7) {
  EXPECT_NEAR(actual, expected, tol * std::max(1.0, std::fabs(expected))) << what;
}

}  // namespace

// ---- score statistics of selection without intercepts -------------------

// Generalized logits under NOINT have no intercept at all: the entry score
// chi-square of a candidate is U' I^-1 U at the fit of the current model,
// which at step 0 is the model's own global score test. Continuation-ratio
// logits under NOINT (best subsets) likewise. R: model_paths_reference.R,
// "noint" section.
TEST(ModelPaths, SelectionWithoutInterceptsScoresOnlyTheFittedParameters) {
  const ProgramRun run(
      "proc pelkanor data=d.model_paths_bw;\n"
      " model bwtc = lwt smoke / link=glogit noint selection=forward slentry=0.5 details gconv=1e-12;\n"
      "run;\n"
      "proc pelkanor data=d.model_paths_bw;\n class race / param=ref;\n"
      " model bwtc = race smoke lwt ht / link=glogit noint selection=forward slentry=0.5 gconv=1e-12;\n"
      "run;\n"
      "proc pelkanor data=d.model_paths_bw experimental;\n"
      " model bwtc = lwt smoke ht / link=crlogit noint selection=score;\n"
      "run;\n");
  const Report& r = run.report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(log_count(r, "WARNING", ""), 0) << r.log;
  struct Entry {
    int step;
    const char* path;
    const char* effect;
    double chisq;
  };
  const Entry entries[] = {{0, "Step 0", "lwt", 28.90265457},
                           {0, "Step 0", "smoke", 4.648648649},
                           {0, "Step 1", "smoke", 8.229987911}};
  for (const Entry& e : entries) {
    const auto t = step_tables(r, "EffectNotInModel", e.step, e.path);
    ASSERT_EQ(t.size(), 1u) << e.path;
    const int row = find_row(*t[0], "Effect", e.effect);
    ASSERT_GE(row, 0) << e.effect;
    near(number(*t[0], static_cast<size_t>(row), "ScoreChiSq"), e.chisq, std::string(e.path) + " " + e.effect, 1e-6);
  }
  const auto residual = step_tables(r, "ResidualChiSq", 0, "Step 0");
  ASSERT_EQ(residual.size(), 1u);
  near(number(*residual[0], 0, "ChiSq"), 38.41924447, "residual chi-square of step 0");
  // The larger model: the entry statistics of its summary (the fits stop at
  // GCONV, a few units in the seventh digit from R's Newton limit).
  const auto summary = step_tables(r, "ModelBuildingSummary", 1);
  ASSERT_EQ(summary.size(), 1u);
  const double entered[] = {28.90265457, 8.229987911, 14.93361158, 6.528428123};  // lwt, smoke, race, ht
  ASSERT_EQ((*summary[0])["rows"].size(), 4u);
  for (size_t i = 0; i < 4; ++i) near(number(*summary[0], i, "ScoreChiSq"), entered[i], "summary row " + std::to_string(i), 1e-6);
  // Best subsets of the continuation-ratio model.
  const auto subsets = step_tables(r, "BestSubsets", 2);
  ASSERT_EQ(subsets.size(), 1u);
  const std::map<std::string, double> subset_chisq = {
      {"lwt", 55.80676718},        {"smoke", 5.728813559},        {"ht", 0.05882352941},
      {"lwt smoke", 61.61242208},  {"lwt ht", 59.46708662},       {"smoke ht", 5.746550843},
      {"lwt smoke ht", 65.34317157}};
  const qor_json::Value& rows = (*subsets[0])["rows"];
  ASSERT_EQ(rows.size(), subset_chisq.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string names = text(*subsets[0], i, "VariablesInModel");
    ASSERT_EQ(subset_chisq.count(names), 1u) << names;
    near(number(*subsets[0], i, "ScoreChiSq"), subset_chisq.at(names), "subset " + names, 1e-6);
  }
}

// ---- the intercept-only binary model whose event is the second level ----

// Every spelling that makes low=1 (lowc=yes) the event gives the same
// cross-validated probabilities and classification counts. By hand, from
// the 59 events among 189 rows: a nonevent row's XP_ of the event is
// 59/188, an event row's 58/188; every XP_ is below 0.31, so at 0.31 no row
// is classified an event (0 0 130 59) and at 0.69 the nonevents are right
// (0 130 0 59).
TEST(ModelPaths, InterceptOnlyModelCountsTheEventLevelWhicheverOrderedLevelItIs) {
  struct Case {
    const char* response;
    const char* options;
    const char* event;  // the event level's text (XP_<event>)
    const char* response_name;
  };
  const Case cases[] = {{"low(event='1')", "", "1", "low"},
                        {"low(descending)", "", "1", "low"},
                        {"low(ref=first)", " link=probit", "1", "low"},
                        {"lowc(event='yes')", "", "yes", "lowc"},
                        {"lowc(ref='no')", "", "yes", "lowc"},
                        {"lowc(ref=first)", " link=cloglog", "yes", "lowc"},
                        {"lowc(event='yes')", " firth", "yes", "lowc"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.response) + k.options);
    const ProgramRun run(std::string("proc pelkanor data=d.model_paths_bwt;\n model ") + k.response +
                         " = / ctable pprob=(0.31 0.69)" + k.options +
                         ";\n output out=oio predprobs=(i x);\nrun;\n");
    const Report& r = run.report;
    ASSERT_EQ(r.exit_status, 0) << r.log;
    const auto rows = run.data_set("oio");
    ASSERT_EQ(rows.size(), 189u);
    const std::string xp = std::string("XP_") + k.event;
    for (const auto& row : rows) {
      const bool event = row.at(k.response_name) == k.event;
      near(std::stod(row.at(xp)), event ? 58.0 / 188 : 59.0 / 188, xp, 1e-12);
    }
    const qor_json::Value& t = r.table("Classification");
    ASSERT_EQ(t["rows"].size(), 2u);
    const double counts[2][4] = {{0, 0, 130, 59}, {0, 130, 0, 59}};
    const char* names[] = {"CorrectEvents", "CorrectNonevents", "IncorrectEvents", "IncorrectNonevents"};
    for (size_t i = 0; i < 2; ++i)
      for (size_t j = 0; j < 4; ++j) EXPECT_EQ(number(t, i, names[j]), counts[i][j]) << names[j] << " row " << i;
  }
}

// ---- offset fits whose seeds start far from the maximum ------------------

// One event carries an offset of -800: the seeds formed on the offset start
// where every other probability is 1, and the fit starts from the
// intercepts without the offset instead, reaching R's maximum (Newton's
// method on the exact likelihood, model_paths_reference.R "offset"). The
// fits stop at GCONV, relative to a -2 log L of about 1600.
TEST(ModelPaths, OffsetFitFarFromTheSeedsStartsFromThePlainIntercepts) {
  struct Case {
    const char* options;
    double intercept, x, neg2, io_neg2;
  };
  const Case cases[] = {{"", -1.773360678, 0.4062666561, 1608.859343, 1609.560713},
                        {" technique=newton", -1.773360678, 0.4062666561, 1608.859343, 1609.560713},
                        {" link=cloglog", -1.72758867, 0.2799597606, 1609.441626, 1610.116715}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    const ProgramRun run(std::string("proc pelkanor data=d.model_paths_offset;\n model y(event='1') = x / offset=off "
                                     "gconv=1e-12") +
                         k.options + ";\nrun;\n");
    const Report& r = run.report;
    ASSERT_EQ(r.exit_status, 0) << r.log;
    EXPECT_EQ(log_count(r, "WARNING", ""), 0) << r.log;
    const qor_json::Value& pe = r.table("ParameterEstimates");
    near(number(pe, 0, "Estimate"), k.intercept, "intercept", 5e-5);
    near(number(pe, 1, "Estimate"), k.x, "x", 5e-5);
    const qor_json::Value& fit = r.table("FitStatistics");
    const int row = find_row(fit, "Criterion", "-2 Log L");
    ASSERT_GE(row, 0);
    near(number(fit, static_cast<size_t>(row), "InterceptAndCovariates"), k.neg2, "-2 log L", 1e-9);
    near(number(fit, static_cast<size_t>(row), "InterceptOnly"), k.io_neg2, "intercept-only -2 log L", 1e-9);
  }
}

// ---- ESTIMATE of a constructed effect crossed with a CLASS variable -----

// pa*smoke runs over age*smoke and age^2*smoke: ESTIMATE finds it under
// either order of its parts, gives two values to its two columns and one
// value to the first column alone, as CONTRAST does. R:
// model_paths_reference.R "estimate".
TEST(ModelPaths, EstimateTakesAPolynomialCrossedWithAClassVariable) {
  const ProgramRun run(
      "proc pelkanor data=d.model_paths_bw;\n class smoke / param=ref;\n"
      " effect pa = polynomial(age / degree=2);\n"
      " model low(event='1') = pa smoke pa*smoke / gconv=1e-12;\n"
      " estimate 'both' intercept 1 pa 25 smoke 1 pa*smoke 25 625;\n"
      " estimate 'reversed' intercept 1 pa 25 smoke 1 smoke*pa 25 625;\n"
      " estimate 'one' pa*smoke 25;\n"
      "run;\n");
  const Report& r = run.report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto tables = r.tables("Estimate");
  ASSERT_EQ(tables.size(), 3u) << r.log;
  const struct {
    const char* label;
    double estimate, se;
  } expected[] = {{"both", -1.066679664, 0.2959025506},
                  {"reversed", -1.066679664, 0.2959025506},
                  {"one", 5.16076093, 15.88805085}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(text(*tables[i], 0, "Label"), expected[i].label);
    near(number(*tables[i], 0, "Estimate"), expected[i].estimate, expected[i].label, 1e-5);
    near(number(*tables[i], 0, "StdErr"), expected[i].se, expected[i].label, 1e-5);
  }
}

// ---- the modelled-level note and footnote of ordinal models -------------

// A cumulative model sums the probabilities over the lower Ordered Values,
// with DESCENDING too (which only reverses the Ordered Values), and says so
// in the log and under the Response Profile; a continuation-ratio model
// has a footnote of its own. The intercept-only estimates show which
// probabilities are modelled (by hand from the counts 59, 38 and 92 of
// bwtc 1, 2, 3): logit(92/189) first under DESCENDING, and for continuation
// ratios logit(59/189), then logit(38/130), each Ordered Value given it or
// a higher one.
TEST(ModelPaths, ModelledLevelNoteAndFootnoteSayWhatTheModelFits) {
  const double l = std::log(92.0 / 97), c1 = std::log(59.0 / 130), c2 = std::log(38.0 / 92);
  struct Case {
    const char* model;
    int note;  // the log note on the modelled level, 0 for none
    const char* footnote;
    double first_intercept, second_intercept;
  };
  const char* cumulated = "Probabilities modeled are cumulated over the lower Ordered Values.";
  const char* continuation =
      "Probabilities modeled are those of each Ordered Value given that Ordered Value or a higher one.";
  const Case cases[] = {{"bwtc(descending) = /", 577, cumulated, l, std::log(130.0 / 59)},
                        {"bwtc = /", 576, cumulated, std::log(59.0 / 130), std::log(97.0 / 92)},
                        {"bwtc = / link=crlogit", 0, continuation, c1, c2},
                        {"bwtc(descending) = / link=crlogit", 0, continuation, l, std::log(38.0 / 59)}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.model);
    const ProgramRun run(std::string("proc pelkanor data=d.model_paths_bw experimental;\n model ") + k.model +
                         " gconv=1e-12;\nrun;\n");
    const Report& r = run.report;
    ASSERT_EQ(r.exit_status, 0) << r.log;
    const qor_json::Value& profile = r.table("ResponseProfile");
    ASSERT_EQ(profile["footnotes"].size(), 1u);
    EXPECT_EQ(profile["footnotes"][0].text, k.footnote);
    int notes = 0;
    for (const auto& e : r.json["log"].items) {
      const int number = static_cast<int>(e["number"].number);
      if (number != 576 && number != 577) continue;
      ++notes;
      EXPECT_EQ(number, k.note);
      EXPECT_NE(e["text"].text.find("summed over the responses having the lower Ordered Values"), std::string::npos)
          << e["text"].text;
      EXPECT_EQ(e["text"].text.find("higher"), std::string::npos) << e["text"].text;
    }
    EXPECT_EQ(notes, k.note != 0 ? 1 : 0);
    const qor_json::Value& pe = r.table("ParameterEstimates");
    near(number(pe, 0, "Estimate"), k.first_intercept, "first intercept", 1e-6);
    near(number(pe, 1, "Estimate"), k.second_intercept, "second intercept", 1e-6);
  }
}

// ---- messages of smaller statements --------------------------------------

// Each program gives one statement's message, with the exit status it
// earns: a statement refused alone leaves the step's other output, an
// option that does nothing says so in a NOTE, a second OUTPUT statement
// sets the first's data set aside without a warning, and a statistic
// keyword given twice says which name is written.
TEST(ModelPaths, SmallerStatementsSayWhatTheyDoAndRefuseOnlyThemselves) {
  struct Case {
    const char* name;
    const char* body;  // statements after PROC
    int exit_status;
    const char* severity;  // the one log line that is not a NOTE (or the NOTE looked for)
    const char* text;
    int graphs;  // graphs drawn (-1: not checked)
    const char* written;  // data set written to WORK, or "" for none checked
  };
  const Case cases[] = {
      {"EFFECTPLOT AT naming a constructed effect",
       " effect p = poly(lwt/degree=2);\n model low(event='1') = p age;\n"
       " effectplot fit(x=age) / at(p=120);\n effectplot fit(x=age) / at(lwt=120);\n",
       1, "ERROR", "P of AT is a constructed effect: AT takes the effect's variables (lwt)", 1, ""},
      {"INDIVIDUAL CLM of a cumulative model",
       " class race / param=ref;\n model bwtc = race lwt;\n"
       " effectplot interaction(x=race) / individual clm;\n effectplot interaction(x=race) / individual;\n",
       1, "WARNING", "The confidence limits of the effect plots are not drawn for individual probabilities.", 2, ""},
      {"two OUTPUT statements", " model low(event='1') = lwt;\n output out=oa p=pa;\n output out=ob p=pb;\n", 0,
       "NOTE", "Only the last OUTPUT statement is used.", -1, "ob"},
      {"a statistic keyword given twice", " model low(event='1') = lwt;\n output out=ob p=pb p=q;\n", 1, "WARNING",
       "The OUTPUT statement gives P= 2 times; only its first variable, pb, is written.", -1, "ob"},
      {"SCORE DFACT=", " model low(event='1') = lwt;\n score data=d.model_paths_bw out=sc dfact=5;\n", 0, "NOTE",
       "DFACT= of the SCORE statement has no effect in this build; it is ignored.", -1, "sc"},
      {"NLOPTIONS SOCKET=", " model low(event='1') = lwt / nlo;\n nloptions socket='nosuchsock';\n", 0, "NOTE",
       "SOCKET= of the NLOPTIONS statement has no effect in this build; it is ignored.", -1, ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const ProgramRun run(std::string("proc pelkanor data=d.model_paths_bw;\n") + k.body + "run;\n");
    const Report& r = run.report;
    EXPECT_EQ(r.exit_status, k.exit_status) << r.log;
    int found = 0, others = 0;
    for (const auto& e : r.json["log"].items) {
      const bool it = e["severity"].text == k.severity && e["text"].text.find(k.text) != std::string::npos;
      found += it;
      others += !it && e["severity"].text != "NOTE";
    }
    EXPECT_EQ(found, 1) << r.log;
    EXPECT_EQ(others, 0) << r.log;
    // The step's own output is there: the statement was refused alone.
    EXPECT_FALSE(r.tables("ParameterEstimates").empty()) << r.log;
    if (k.graphs >= 0) {
      EXPECT_EQ(static_cast<int>(r.json["graphs"].size()), k.graphs);
    }
    if (*k.written) {
      EXPECT_FALSE(run.data_set(k.written).empty()) << k.written;
    }
  }
  // The set-aside data set of the first OUTPUT statement is not written; the
  // repeated keyword's second name is not a variable.
  {
    const ProgramRun run("proc pelkanor data=d.model_paths_bw;\n model low(event='1') = lwt;\n output out=oa p=pa;\n"
                         " output out=ob p=pb p=q;\nrun;\n");
    EXPECT_FALSE(std::filesystem::exists(run.work + "/oa.csv"));
    const auto rows = run.data_set("ob");
    ASSERT_EQ(rows.size(), 189u);
    EXPECT_EQ(rows[0].count("pb"), 1u);
    EXPECT_EQ(rows[0].count("q"), 0u);
  }
}

// DFBETAS= as a list of names under unequal slopes: the names go to the
// parameters that exist, in order (the first intercept, then lwt, the two
// slopes of smoke and age), labelled by them.
TEST(ModelPaths, DfbetasListUnderUnequalSlopesNamesTheParametersThatExist) {
  const ProgramRun run("proc pelkanor data=d.model_paths_bw;\n model bwtc = lwt smoke age / unequalslopes=(smoke);\n"
                       " output out=la dfbetas=d1 d2 d3 d4 d5 d6 d7;\nrun;\n");
  const Report& r = run.report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const std::string meta = qor_test::read_file(run.work + "/la.csv.meta");
  const char* prefix = "Standardized Change in the Estimate of ";
  const std::map<std::string, std::string> labels = {
      {"d1", "the Intercept"}, {"d2", "lwt"}, {"d3", "smoke_1"}, {"d4", "smoke_2"}, {"d5", "age"}};
  for (const auto& [name, what] : labels)
    EXPECT_NE(meta.find("var." + name + ".label=" + prefix + what + "\n"), std::string::npos) << name << "\n" << meta;
  EXPECT_EQ(meta.find("var.d6."), std::string::npos) << meta;
}
