// Scoring and the OUTEST= data set end to end: vrel fits the models of
// binary.vrel and ordinal.vrel in a temporary WORK library and scores data
// with them; the test compares the written data sets and the ScoreFitStat
// rows with the values in tests/score/expected, produced by
// tests/reference/score_reference.R (glm with predict.glm se.fit, polr with
// its expected information, vglm, the Bayes prior adjustment and the delta
// method through numDeriv). Refusals of unusable scoring data are checked
// from the log of errors.vrel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <cctype>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"
#include "tests/support/json_reader.h"

namespace {

const std::string kSource = QOR_SOURCE_DIR;

// A CSV data set: header and rows of text fields.
struct Table : qor_test::CsvData {
  double number(size_t row, const std::string& name) const {
    const int c = column(name);
    if (c < 0 || row >= rows.size()) return NAN;
    const std::string& s = rows[row][static_cast<size_t>(c)];
    return s.empty() || s[0] == '.' ? NAN : std::stod(s);
  }
  std::string text(size_t row, const std::string& name) const {
    const int c = column(name);
    return c < 0 || row >= rows.size() ? std::string("<absent>") : rows[row][static_cast<size_t>(c)];
  }
};

Table read_csv(const std::string& path) { return {qor_test::read_csv(path)}; }

Table expected(const std::string& name) { return read_csv(kSource + "/tests/score/expected/" + name); }

struct ScoringRun {
  std::string dir;
  std::map<std::string, qor_json::Value> reports;
  std::map<std::string, int> status;
};
ScoringRun* g_run = nullptr;

class Scoring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_run = new ScoringRun;
    g_run->dir = qor_test::make_temp_dir();
    for (const char* name : {"examples/birthwt.csv", "examples/housing.csv", "examples/beetles.csv", "tests/score/data/bwnew.csv",
                             "tests/score/data/housing_prior.csv", "tests/score/data/bwbad.csv", "tests/score/data/bwnolwt.csv",
                             "tests/score/data/bygroups.csv", "tests/score/data/bwnoresp.csv",
                             "tests/score/data/housing_prior_short.csv", "tests/score/data/bwnoage.csv", "tests/score/data/ltfr.csv",
                             "tests/score/data/ltfrnew.csv", "tests/score/data/bwevents.csv",
                             "tests/score/data/members.csv", "tests/score/data/bm_fit.csv",
                             "tests/score/data/bm_new.csv", "tests/score/data/bmby.csv",
                             "tests/score/data/bmby2.csv", "tests/score/data/bmby_new.csv",
                             "tests/score/data/cross2.csv", "tests/score/data/failed_group.csv",
                             "tests/score/data/failed_group_new.csv",
                             "tests/score/data/nominal3.csv", "tests/programs/data/panel.csv",
                             "tests/score/data/panel_new.csv", "tests/score/data/roc_ids.csv",
                             "tests/score/data/roc_ids_reversed.csv", "tests/score/data/roc_new.csv",
                             "tests/score/data/bylength.csv", "tests/score/data/bylength_new.csv",
                             "tests/score/data/cs3.csv", "tests/score/data/cs3_new.csv", "tests/score/data/bw_freq0.csv",
                             "tests/score/data/bw_freq0_new.csv", "tests/score/data/lag_panel.csv",
                             "tests/score/data/members_noh.csv", "tests/score/data/bwmiss.csv",
                             "tests/score/data/bwmiss_new.csv", "tests/score/data/roc_groups.csv",
                             "tests/score/data/roc_group_a.csv", "tests/score/data/bygroups_g1.csv",
                             "tests/score/data/lm_fit.csv", "tests/score/data/lm_fit_cut.csv",
                             "tests/score/data/lm_new.csv", "tests/score/data/lm_cut_new.csv",
                             "tests/score/data/lm_prior.csv", "tests/score/data/lm_prior_long.csv",
                             "tests/score/data/lm_old_model.csv", "tests/score/data/lm_old_model.csv.meta",
                             "tests/score/data/mc_fit.csv", "tests/score/data/mc_new.csv",
                             "tests/score/data/mc_unknown.csv", "tests/score/data/bo_fit_first.csv",
                             "tests/score/data/bo_fit_middle.csv", "tests/score/data/bo_fit_last.csv",
                             "tests/score/data/bo_new_first_short.csv", "tests/score/data/bo_new_first_equal.csv",
                             "tests/score/data/bo_new_first_long.csv", "tests/score/data/bo_new_middle_short.csv",
                             "tests/score/data/bo_new_middle_equal.csv", "tests/score/data/bo_new_middle_long.csv",
                             "tests/score/data/bo_new_last_short.csv", "tests/score/data/bo_new_last_equal.csv",
                             "tests/score/data/bo_new_last_long.csv", "tests/score/data/bo_unsorted.csv",
                             "tests/score/data/bo_prior.csv", "tests/score/data/bo_ns_fit.csv",
                             "tests/score/data/bo_ns_mixed.csv", "tests/score/data/bo_ns_ordered.csv",
                             "tests/score/data/bo_est_unsorted.csv", "tests/score/data/bo_prior_unsorted.csv",
                             "tests/score/data/bo_desc_fit.csv", "tests/score/data/bo_desc_new.csv",
                             "tests/score/data/bo_split_fit.csv", "tests/score/data/bo_split_new.csv"})
      std::filesystem::copy_file(kSource + "/" + name,
                                 g_run->dir + "/" + std::filesystem::path(name).filename().string());
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(g_run->dir);
    delete g_run;
    g_run = nullptr;
  }
  // A program runs the first time a test asks for its report, status or
  // data sets (under ctest each test is a process of its own). The
  // programs read only the copied data and what they write themselves.
  static void ensure(const std::string& program) {
    if (g_run->reports.count(program) != 0) return;
    const std::string json = g_run->dir + "/" + program + ".json";
    const bool with_html = program.rfind("rocplot", 0) == 0;
    const std::string html = with_html ? " --html " + g_run->dir + "/" + program + ".html" : "";
    const auto r = qor_test::run_vrel("--work " + g_run->dir + " --json " + json + html + " " + kSource +
                                      "/tests/score/" + program + ".vrel");
    g_run->status[program] = r.exit_status;
    g_run->reports[program] = qor_json::parse(qor_test::read_file(json));
  }
  static const qor_json::Value& report_of(const std::string& program) {
    ensure(program);
    return g_run->reports[program];
  }
  static int status_of(const std::string& program) {
    ensure(program);
    return g_run->status[program];
  }
  static std::string html_of(const std::string& program) {
    ensure(program);
    return qor_test::read_file(g_run->dir + "/" + program + ".html");
  }
  // The data set `name` as written by the program whose text names it
  // after OUT=, OUTEST=, OUTROC= or OUTDESIGN=.
  static Table output(const std::string& name) {
    std::string writer;
    for (const char* program : kPrograms)
      if (names_output(qor_test::read_file(kSource + "/tests/score/" + program + ".vrel"), name)) writer = program;
    EXPECT_FALSE(writer.empty()) << "no program writes " << name;
    if (!writer.empty()) ensure(writer);
    return read_csv(g_run->dir + "/" + name + ".csv");
  }
  // Whether `text` has OUT=, OUTEST=, OUTROC= or OUTDESIGN= followed by
  // `name` (any case, spaces around the sign).
  static bool names_output(std::string text, const std::string& name) {
    auto identifier = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
      if (at + name.size() < text.size() && identifier(text[at + name.size()])) continue;
      size_t i = at;
      while (i > 0 && text[i - 1] == ' ') --i;
      if (i == 0 || text[i - 1] != '=') continue;
      --i;
      while (i > 0 && text[i - 1] == ' ') --i;
      size_t start = i;
      while (start > 0 && identifier(text[start - 1])) --start;
      const std::string option = text.substr(start, i - start);
      if (option == "out" || option == "outest" || option == "outroc" || option == "outdesign") return true;
    }
    return false;
  }
  static constexpr const char* kPrograms[] = {"binary", "ordinal", "errors", "design", "inmodel", "crossvalidate",
                                              "rocplot", "members", "cumulative", "crossing", "failed_group",
                                              "inmodel_cumulative", "lag", "rocids", "rocplot_requests",
                                              "by_lengths", "estimability", "lag_cells", "unscored", "roc_kept",
                                              "level_match", "missing_class", "by_order", "prior_skip",
                                              "blank_members", "by_members"};
};

void expect_near_rel(double actual, double wanted, double tol, const std::string& what) {
  if (std::isnan(wanted)) {
    EXPECT_TRUE(std::isnan(actual)) << what;
    return;
  }
  EXPECT_NEAR(actual, wanted, tol * std::max(1.0, std::fabs(wanted))) << what;
}

// Every column of `want` compared with the same column of `got`, row by row.
void compare_columns(const Table& got, const Table& want, double tol, const std::string& what) {
  ASSERT_GE(got.rows.size(), want.rows.size()) << what;
  for (const std::string& name : want.header) {
    ASSERT_GE(got.column(name), 0) << what << ": no column " << name;
    for (size_t i = 0; i < want.rows.size(); ++i)
      expect_near_rel(got.number(i, name), want.number(i, name), tol,
                      what + " " + name + " row " + std::to_string(i + 1));
  }
}

const qor_json::Value* table(const qor_json::Value& report, const std::string& name) {
  const qor_json::Value& all = report["tables"];
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i]["name"].text == name) return &all[i];
  return nullptr;
}

double cell(const qor_json::Value& t, size_t row, const std::string& column) {
  const qor_json::Value& columns = t["columns"];
  for (size_t c = 0; c < columns.size(); ++c)
    if (columns[c]["name"].text == column) {
      const qor_json::Value& v = t["rows"][row][c];
      return v.kind == qor_json::Value::kNumber ? v.number : NAN;
    }
  ADD_FAILURE() << "no column " << column;
  return NAN;
}

std::vector<std::pair<int, int>> errors(const qor_json::Value& report) {
  std::vector<std::pair<int, int>> found;
  const qor_json::Value& log = report["log"];
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i]["severity"].text == "ERROR")
      found.emplace_back(static_cast<int>(log[i]["catalogue"].number), static_cast<int>(log[i]["number"].number));
  return found;
}

// The notes of rows without a prediction (4900-4902) of a program, per step.
std::vector<std::vector<std::string>> prediction_notes(const qor_json::Value& report, size_t steps) {
  std::vector<std::vector<std::string>> said(steps);
  const qor_json::Value& log = report["log"];
  for (size_t i = 0; i < log.size(); ++i) {
    const auto step = static_cast<size_t>(log[i]["step"].number);
    const int number = static_cast<int>(log[i]["number"].number);
    if (step < steps && number >= 4900 && number <= 4902) said[step].push_back(log[i]["text"].text);
  }
  return said;
}

// ---- OUTEST= ------------------------------------------------------------------

TEST_F(Scoring, OutestHoldsEstimatesCovarianceAndLogLikelihoodOfTheFit) {
  ASSERT_EQ(status_of("binary"), 1);  // unknown levels in the scored data warn
  const Table est = output("est");
  const std::vector<std::string> order = {"_LINK_", "_TYPE_", "_STATUS_", "_NAME_", "Intercept", "age", "lwt",
                                          "raceblack", "raceother", "smoke", "_LNLIKE_", "_ESTTYPE_"};
  EXPECT_EQ(est.header, order);
  const Table want = expected("binary_outest.csv");
  ASSERT_EQ(est.rows.size(), 7u);
  const std::vector<std::string> params = {"Intercept", "age", "lwt", "raceblack", "raceother", "smoke"};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(est.text(i, "_LINK_"), "LOGIT");
    EXPECT_EQ(est.text(i, "_TYPE_"), i == 0 ? "PARMS" : "COV");
    EXPECT_EQ(est.text(i, "_STATUS_"), "0 Converged");
    EXPECT_EQ(est.text(i, "_NAME_"), i == 0 ? "low" : params[i - 1]);
    EXPECT_EQ(est.text(i, "_ESTTYPE_"), "MLE");
    expect_near_rel(est.number(i, "_LNLIKE_"), want.number(i, "lnlike"), 1e-9, "_LNLIKE_");
    const std::vector<std::string> r_names = {"X.Intercept.", "age", "lwt", "raceblack", "raceother", "smoke"};
    for (size_t j = 0; j < params.size(); ++j)
      expect_near_rel(est.number(i, params[j]), want.number(i, r_names[j]), 1e-6,
                      "OUTEST row " + std::to_string(i) + " " + params[j]);
  }
}

// ---- SCORE OUT= --------------------------------------------------------------------

TEST_F(Scoring, BinaryLimitsFollowTheLinearPredictorThroughTheInverseLink) {
  const Table scored = output("scored");
  // The scored data set's own variables first, then F_, I_, P_ and limits.
  const std::vector<std::string> tail = {"F_low", "I_low", "P_0", "P_1", "LCL_0", "UCL_0", "LCL_1", "UCL_1"};
  ASSERT_GE(scored.header.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(scored.header.end() - 8, scored.header.end()), tail);
  EXPECT_EQ(scored.header.front(), "low");
  const Table want = expected("binary_scored.csv");
  Table probabilities = want;
  probabilities.header.pop_back();  // I_low compared as text below
  compare_columns(scored, probabilities, 1e-6, "binary OUT=");
  for (size_t i = 0; i < want.rows.size(); ++i) {
    EXPECT_EQ(scored.text(i, "I_low"), want.text(i, "I_low")) << "row " << i + 1;
    EXPECT_EQ(scored.text(i, "F_low"), scored.text(i, "low")) << "row " << i + 1;
  }
  // One row per row read: the unseen race and the missing age keep their
  // place with missing predictions and a blank I_.
  ASSERT_EQ(scored.rows.size(), 32u);
  for (size_t i : {30u, 31u}) {
    for (const char* v : {"P_0", "P_1", "LCL_0", "UCL_1"}) EXPECT_TRUE(std::isnan(scored.number(i, v))) << v << " " << i;
    EXPECT_EQ(scored.text(i, "I_low"), "");
  }
  EXPECT_EQ(scored.text(30, "race"), "asian");
  // The log says why those predictions are missing.
  bool warned = false;
  const qor_json::Value& log = report_of("binary")["log"];
  for (size_t i = 0; i < log.size(); ++i)
    warned |= log[i]["severity"].text == "WARNING" && log[i]["number"].number == 990;
  EXPECT_TRUE(warned);
}

TEST_F(Scoring, PriorEventAdjustsByBayesRuleWithTheFittedLevelCounts) {
  compare_columns(output("priorevent"), expected("binary_priorevent.csv"), 1e-6, "PRIOREVENT=0.3");
}

TEST_F(Scoring, CumulativeAndGeneralizedLogitLimitsAreDeltaMethodLimitsOfTheProbabilities) {
  // The PRIOR= statement without every level is skipped with a warning.
  ASSERT_EQ(status_of("ordinal"), 1);
  compare_columns(output("cumulative"), expected("cumulative_scored.csv"), 1e-6, "cumulative CLM CUMULATIVE");
  compare_columns(output("cumprior"), expected("cumulative_prior.csv"), 1e-6, "cumulative PRIOR=");
  compare_columns(output("glogit"), expected("glogit_scored.csv"), 1e-6, "glogit CLM");
  // Slopes given by values (score_slope_values_reference.R): SCORE and
  // OUTPUT PREDPROBS=I apply the multipliers.
  compare_columns(output("slopevalues"), expected("slope_values_scored.csv"), 1e-6, "slope values CLM");
  const Table given = output("slopevalues_out"), want = expected("slope_values_scored.csv");
  ASSERT_GE(given.rows.size(), want.rows.size());
  for (size_t i = 0; i < want.rows.size(); ++i)
    for (const char* level : {"Low", "Medium", "High"})
      expect_near_rel(given.number(i, std::string("IP_") + level), want.number(i, std::string("P_") + level), 1e-6,
                      std::string("slope values OUTPUT IP_") + level + " row " + std::to_string(i + 1));
  // The continuation-ratio logit with the same values
  // (slope_values_links_reference.R).
  compare_columns(output("crvalues"), expected("slope_values_crlogit_scored.csv"), 1e-6, "crlogit slope values CLM");
  const Table c = output("cumulative");
  EXPECT_EQ(c.text(0, "F_Sat"), "Low");
  EXPECT_EQ(c.text(1, "F_Sat"), "Medium");
}

// ---- FITSTAT --------------------------------------------------------------------

void compare_fitstat(const qor_json::Value& report, const std::string& file, double tol, size_t which = 0,
                     size_t rows = 1) {
  const auto& all = report["tables"];
  std::vector<const qor_json::Value*> found;
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i]["name"].text == "ScoreFitStat") found.push_back(&all[i]);
  ASSERT_GT(found.size(), which);
  const qor_json::Value* t = found[which];
  ASSERT_EQ((*t)["rows"].size(), rows) << "a row per SCORE statement with FITSTAT that was scored";
  const Table want = expected(file);
  for (const std::string& name : want.header)
    expect_near_rel(cell(*t, 0, name), want.number(0, name), tol, file + " " + name);
}

TEST_F(Scoring, FitStatisticsOfScoredDataAgreeWithTheirDefinitions) {
  compare_fitstat(report_of("binary"), "binary_fitstat.csv", 1e-6, 0, 2);
  compare_fitstat(report_of("ordinal"), "cumulative_fitstat.csv", 1e-6);
}

// Scored data without the response: every row is scored, F_ is not
// defined, and the statistics row shows frequency 0 and nothing else. A
// PRIOR= data set without a prior for every level skips its statement
// (message 764): its OUT= rows are written without predictions (a note
// counts them) and it has no statistics row.
TEST_F(Scoring, FitStatisticsNeedTheResponseAndPriorsForEveryLevel) {
  const qor_json::Value* t = table(report_of("binary"), "ScoreFitStat");
  ASSERT_NE(t, nullptr);
  ASSERT_EQ((*t)["rows"].size(), 2u);
  EXPECT_EQ(cell(*t, 1, "Freq"), 0);
  for (const char* name : {"LogLike", "MisClass", "AUC", "AIC", "BIC", "RSquare", "BrierScore"})
    EXPECT_TRUE(std::isnan(cell(*t, 1, name))) << name;
  const Table noresp = output("noresp");
  ASSERT_EQ(noresp.rows.size(), 3u);
  EXPECT_EQ(noresp.column("F_low"), -1);
  EXPECT_FALSE(std::isnan(noresp.number(0, "P_1")));

  const auto& log = report_of("ordinal")["log"];
  int skipped = 0;
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i]["number"].number == 764) {
      ++skipped;
      EXPECT_EQ(log[i]["severity"].text, "WARNING");
    }
  EXPECT_EQ(skipped, 1);
  const Table shortprior = output("shortprior");
  ASSERT_EQ(shortprior.rows.size(), 72u);
  for (size_t i = 0; i < shortprior.rows.size(); ++i)
    for (const char* p : {"P_Low", "P_Medium", "P_High"})
      EXPECT_TRUE(std::isnan(shortprior.number(i, p))) << "shortprior row " << i + 1 << " " << p;
  int counted = 0;
  for (size_t i = 0; i < log.size(); ++i)
    counted += log[i]["number"].number == 5802 &&
               log[i]["text"].text ==
                   "Observations of the SCORE data set WORK.HOUSING without a prediction because the SCORE "
                   "statement is skipped: 72.";
  EXPECT_EQ(counted, 1);
  // The skipped statement leaves the step with a warning; the others ran.
  EXPECT_EQ(report_of("ordinal")["steps"][0]["status"].number, 4);
  EXPECT_EQ(status_of("ordinal"), 1);
}

TEST_F(Scoring, EventsTrialsScoringWritesEventAndNoneventWithFullLikelihoodAndBrierReliability) {
  const Table t = output("trials");
  const std::vector<std::string> tail = {"_INTO_", "P_Event", "P_Nonevent", "LCL_Event", "UCL_Event",
                                         "LCL_Nonevent", "UCL_Nonevent"};
  ASSERT_GE(t.header.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(t.header.end() - 7, t.header.end()), tail);
  compare_columns(t, expected("trials_scored.csv"), 1e-6, "events/trials OUT=");
  EXPECT_EQ(t.text(0, "_INTO_"), "Nonevent");
  EXPECT_EQ(t.text(7, "_INTO_"), "Event");
  // The birth-weight step comes first in the report.
  compare_fitstat(report_of("binary"), "trials_fitstat.csv", 1e-6, 1);
}

// ---- INMODEL= and OUTROC= ------------------------------------------------------

// A model stored with OUTMODEL= and read back with INMODEL= scores as the
// fitted model does: the OUT= data set of the later step equals the one
// written in the fitting step, column by column, and both agree with the R
// predictions (glm, polr and vglm of tests/reference/score_reference.R; the
// partial proportional odds model with its delta-method limits from vglm
// and the observed information: tests/reference/score_partial_reference.R;
// the GLM-coded model with an unobserved cell from glm:
// tests/reference/score_ltfr_reference.R; the complementary log-log,
// cumulative probit and adjacent-category models from glm, polr and vglm:
// tests/reference/score_links_reference.R; the generalized and
// adjacent-category logits with slopes given by values from vglm with
// constraint matrices: tests/reference/slope_values_links_reference.R).
// Under BY groups the OUTROC= rows
// of the stored model's groups start with the BY variable, as after a fit.
TEST_F(Scoring, ScoringWithAStoredModelGivesTheOutDataSetOfTheFittingStep) {
  const qor_json::Value& steps = report_of("inmodel")["steps"];
  ASSERT_EQ(steps.size(), 30u);
  // The steps that score WORK.BWNEW warn about its unknown levels.
  for (size_t i = 0; i < steps.size(); ++i) {
    const bool warned = i == 0 || i == 1 || i == 10 || i == 11 || i == 18 || i == 19;
    EXPECT_EQ(steps[i]["status"].number, warned ? 4 : 0) << "step " << i + 1;
  }
  struct Case { const char* fitted; const char* stored; const char* reference; };
  const Case cases[] = {{"fit_binary", "in_binary", "binary_scored.csv"},
                        {"fit_cumulative", "in_cumulative", "cumulative_scored.csv"},
                        {"fit_glogit", "in_glogit", "glogit_scored.csv"},
                        {"fit_trials", "in_trials", "trials_scored.csv"},
                        {"fit_partial", "in_partial", "partial_scored.csv"},
                        {"fit_selected", "in_selected", nullptr},
                        {"fit_equal", "in_equal", nullptr},
                        {"fit_ltfr", "in_ltfr", "ltfr_scored.csv"},
                        {"fit_byscored", "in_byscored", nullptr},
                        {"fit_byroc", "in_byroc", nullptr},
                        {"fit_cloglog", "in_cloglog", "cloglog_scored.csv"},
                        {"fit_probit", "in_probit", "probit_scored.csv"},
                        {"fit_alogit", "in_alogit", "alogit_scored.csv"},
                        {"fit_values", "in_values", "slope_values_scored.csv"},
                        {"fit_values_glogit", "in_values_glogit", "slope_values_glogit_scored.csv"},
                        {"fit_values_alogit", "in_values_alogit", "slope_values_alogit_scored.csv"}};
  for (const Case& k : cases) {
    const Table fitted = output(k.fitted), stored = output(k.stored);
    ASSERT_EQ(fitted.header, stored.header) << k.stored;
    ASSERT_EQ(fitted.rows.size(), stored.rows.size()) << k.stored;
    for (size_t i = 0; i < fitted.rows.size(); ++i)
      for (const std::string& name : fitted.header) {
        // Equal texts, or numbers equal to the last bits that a CSV holds.
        const std::string a = fitted.text(i, name), b = stored.text(i, name);
        if (a == b) continue;
        char *ea = nullptr, *eb = nullptr;
        const double x = std::strtod(a.c_str(), &ea), y = std::strtod(b.c_str(), &eb);
        const std::string what = std::string(k.stored) + " " + name + " row " + std::to_string(i + 1);
        ASSERT_TRUE(!a.empty() && !b.empty() && *ea == '\0' && *eb == '\0') << what << ": " << a << " vs " << b;
        expect_near_rel(y, x, 1e-12, what);
      }
    if (!k.reference) continue;
    Table want = expected(k.reference);
    if (want.header.back() == "I_low") want.header.pop_back();
    compare_columns(stored, want, 1e-6, k.stored);
  }
  EXPECT_EQ(output("in_byroc").header.front(), "g");
  EXPECT_EQ(output("in_byroc").rows.size(), 10u);
  // A variable that selection left out of the stored model may be absent
  // from the scored data: the births without age score as with it.
  const Table selected = output("fit_selected"), without_age = output("in_noage");
  ASSERT_EQ(without_age.rows.size(), 30u);
  EXPECT_EQ(without_age.column("age"), -1);
  for (size_t i = 0; i < 30; ++i)
    for (const char* name : {"P_0", "P_1"})
      expect_near_rel(without_age.number(i, name), selected.number(i, name), 1e-12, "without age " + std::string(name));
  // FITSTAT of the scored births, after the fit and after INMODEL=.
  compare_fitstat(report_of("inmodel"), "binary_fitstat.csv", 1e-6, 0);
  compare_fitstat(report_of("inmodel"), "binary_fitstat.csv", 1e-6, 1);
}

// OUTROC= of a SCORE statement: one row per distinct predicted event
// probability of the scored births, from the highest down, with the counts,
// sensitivity and 1 - specificity of classifying at that probability (hand
// counts in R checked against pROC: tests/reference/score_roc_reference.R).
TEST_F(Scoring, OutrocOfScoredDataHoldsTheRocPointsOfTheScoredObservations) {
  const Table roc = output("in_roc");
  const Table want = expected("binary_roc.csv");
  ASSERT_EQ(roc.rows.size(), want.rows.size());
  compare_columns(roc, want, 1e-9, "OUTROC= of scored births");
}

// PLOTS=ROC draws the ROCCurve graph of the scored births: the curve from
// (0, 0) through the OUTROC= points (R: score_roc_reference.R) with the
// area under it that FITSTAT reports (score_reference.R). The births that
// are all events have no curve (warning 1153) and keep their OUTROC= rows.
TEST_F(Scoring, RocGraphOfScoredDataDrawsTheScoredRocPoints) {
  ASSERT_EQ(status_of("rocplot"), 1);  // the curve that is not drawn warns
  const std::string html = html_of("rocplot");
  const std::string title = "<title>ROC Curve for WORK.BWNEW</title>";
  const size_t at = html.find(title);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(html.find(title, at + 1), std::string::npos);
  EXPECT_EQ(html.find("ROC Curve for WORK.BWEVENTS"), std::string::npos);
  const size_t start = html.rfind("<svg", at);
  EXPECT_NE(html.substr(start, at - start).find("data-name=\"ROCCurve\""), std::string::npos);
  const std::string graph = html.substr(start, html.find("</svg>", at) - start);
  std::vector<std::pair<double, double>> points;
  for (size_t p = graph.find("data-x=\""); p != std::string::npos; p = graph.find("data-x=\"", p + 1)) {
    const double x = std::strtod(graph.c_str() + p + 8, nullptr);
    const size_t q = graph.find("data-y=\"", p);
    points.emplace_back(x, std::strtod(graph.c_str() + q + 8, nullptr));
  }
  const Table want = expected("binary_roc.csv");
  ASSERT_EQ(points.size(), want.rows.size() + 1);
  EXPECT_EQ(points[0], std::make_pair(0.0, 0.0));
  for (size_t i = 0; i < want.rows.size(); ++i) {
    expect_near_rel(points[i + 1].first, want.number(i, "_1MSPEC_"), 1e-9, "1 - specificity " + std::to_string(i));
    expect_near_rel(points[i + 1].second, want.number(i, "_SENSIT_"), 1e-9, "sensitivity " + std::to_string(i));
  }
  // The area: exact among the graph's dynamics, in four decimals on the curve.
  const double area = expected("binary_fitstat.csv").number(0, "AUC");
  const qor_json::Value& graphs = report_of("rocplot")["graphs"];
  int curves = 0;
  for (size_t i = 0; i < graphs.size(); ++i)
    if (graphs[i]["dynamics"]["_TITLE"].text == "ROC Curve for WORK.BWNEW") {
      ++curves;
      expect_near_rel(graphs[i]["dynamics"]["_cValue"].number, area, 1e-9, "area");
    }
  EXPECT_EQ(curves, 1);
  const size_t inset = graph.find("Area under the curve = ");
  ASSERT_NE(inset, std::string::npos);
  EXPECT_EQ(graph.substr(inset + 23, 7), "0.5244<");
  EXPECT_NEAR(area, 0.5244, 5e-5);
  compare_columns(output("plot_roc"), want, 1e-9, "OUTROC= with the plot");
  EXPECT_EQ(output("events_roc").rows.size(), 15u);  // fifteen distinct probabilities
  bool warned = false;
  const qor_json::Value& log = report_of("rocplot")["log"];
  for (size_t i = 0; i < log.size(); ++i)
    warned |= log[i]["severity"].text == "WARNING" && log[i]["number"].number == 1153;
  EXPECT_TRUE(warned);
}

// SCORE FITSTAT without OUTROC= under each PLOTS= request: every step ends
// cleanly and the steps asking for ROC curves (ROC, ALL, ROC with ONLY) draw
// the scored curve with the area of the fitted beetles (R: the weighted
// concordance of fitted(glm(cbind(killed, n - killed) ~ dose, binomial)),
// ties counted one half: 0.901085187195).
TEST_F(Scoring, RocGraphOfScoredDataNeedsNoOutrocUnderAnyPlotRequest) {
  ASSERT_EQ(status_of("rocplot_requests"), 0);
  EXPECT_TRUE(errors(report_of("rocplot_requests")).empty());
  const std::string html = html_of("rocplot_requests");
  int curves = 0;
  for (size_t at = html.find("<title>ROC Curve for WORK.BEETLES</title>"); at != std::string::npos;
       at = html.find("<title>ROC Curve for WORK.BEETLES</title>", at + 1)) {
    ++curves;
    const std::string graph = html.substr(at, html.find("</svg>", at) - at);
    const size_t inset = graph.find("Area under the curve = ");
    ASSERT_NE(inset, std::string::npos);
    EXPECT_EQ(graph.substr(inset + 23, 7), "0.9011<");
  }
  EXPECT_EQ(curves, 3);
  const qor_json::Value& graphs = report_of("rocplot_requests")["graphs"];
  for (size_t i = 0; i < graphs.size(); ++i) {
    if (graphs[i]["name"].text != "ROCCurve") continue;
    EXPECT_NEAR(graphs[i]["dynamics"]["_cValue"].number, 0.901085187195, 1e-9);
  }
}

// ROCOPTIONS(CROSSVALIDATE): the scored input data set's area and ROC
// points come from the one-step leave-one-out probabilities (R: areas of
// tests/reference/cross_validated_roc_reference.R, points of
// score_roc_reference.R); another data set keeps the predicted
// probabilities, with warning 1299.
TEST_F(Scoring, CrossValidatedRocOfTheScoredInputDataSet) {
  const qor_json::Value& report = report_of("crossvalidate");
  std::vector<const qor_json::Value*> stats;
  for (size_t i = 0; i < report["tables"].size(); ++i)
    if (report["tables"][i]["name"].text == "ScoreFitStat") stats.push_back(&report["tables"][i]);
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_NEAR(cell(*stats[0], 0, "AUC"), 0.606518904824, 1e-9);
  EXPECT_NEAR(cell(*stats[1], 0, "AUC"), 0.869831795985, 1e-9);
  compare_columns(output("cv_roc"), expected("crossvalidated_roc.csv"), 1e-8, "cross-validated OUTROC=");
  EXPECT_EQ(output("cv_roc").rows.size(), expected("crossvalidated_roc.csv").rows.size());
  int warned = 0;
  for (size_t i = 0; i < report["log"].size(); ++i) warned += report["log"][i]["number"].number == 1299;
  EXPECT_EQ(warned, 1);
}

// ---- OUTDESIGN= ----------------------------------------------------------------

TEST_F(Scoring, OutdesignHoldsTheDesignMatrixOfEveryObservation) {
  ASSERT_EQ(status_of("design"), 0);
  const Table design = output("bwdesign");
  EXPECT_EQ(design.header, (std::vector<std::string>{"low", "Intercept", "age", "raceblack", "raceother", "smoke"}));
  Table want = expected("birthwt_design.csv");
  want.header[1] = "Intercept";
  ASSERT_EQ(design.rows.size(), want.rows.size());
  compare_columns(design, want, 0, "OUTDESIGN=");
  // OUTDESIGNONLY: no model is fitted.
  EXPECT_EQ(table(report_of("design"), "ParameterEstimates"), nullptr);
}

TEST_F(Scoring, OutdesignLeavesColumnsOfLevelsAbsentFromAGroupMissing) {
  const Table design = output("bydesign");
  EXPECT_EQ(design.header, (std::vector<std::string>{"g", "y", "Intercept", "x", "ca", "cb"}));
  ASSERT_EQ(design.rows.size(), 11u);
  // Group 1 codes c against its last level; group 2 has no level c, so its
  // reference is b and the column cb does not exist for it.
  const double ca[] = {1, 0, 0, 1, 0, 0, 1, 0, 1, 0, 1};
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(design.number(i, "ca"), ca[i]) << "row " << i + 1;
    EXPECT_EQ(std::isnan(design.number(i, "cb")), i >= 6) << "row " << i + 1;
  }
  // The row whose x is missing is written, with x missing.
  EXPECT_TRUE(std::isnan(design.number(10, "x")));
  EXPECT_EQ(design.text(10, "g"), "2");
  // With c before x, each value still goes under its own column.
  const Table swapped = output("bydesign2");
  EXPECT_EQ(swapped.header, (std::vector<std::string>{"g", "y", "Intercept", "ca", "cb", "x"}));
  ASSERT_EQ(swapped.rows.size(), 11u);
  for (size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(swapped.number(i, "ca"), ca[i]) << "row " << i + 1;
    EXPECT_EQ(std::isnan(swapped.number(i, "cb")), i >= 6) << "row " << i + 1;
    if (i < 10) {
      EXPECT_EQ(swapped.number(i, "x"), design.number(i, "x")) << "row " << i + 1;
    }
  }
  EXPECT_TRUE(std::isnan(swapped.number(10, "x")));
}

// ---- constructed effects ------------------------------------------------------------

// CLASS variables used only inside a collection or multimember effect: the
// scored probabilities equal OUTPUT's and R's predict.glm
// (tests/reference/score_members_reference.R).
TEST_F(Scoring, CollectionAndMultimemberRowsAreScoredAtTheirOwnLevels) {
  ASSERT_EQ(status_of("members"), 0);
  const std::vector<double> want[2] = {
      {0.4, 0.4, 0.4, 0.4, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.4, 0.6, 0.6},
      {0.427422152018882, 0.347398912169995, 0.0620286638536222, 0.427422152018882, 0.427422152018882,
       0.857325754573338, 0.893914970694449, 0.427422152018882, 0.810787938585835, 0.347398912169995,
       0.857325754573338, 0.810787938585835, 0.0620286638536222, 0.893914970694449, 0.347398912169995}};
  for (int k = 0; k < 2; ++k) {
    const Table scored = output("members_score" + std::to_string(k + 1));
    const Table predicted = output("members_out" + std::to_string(k + 1));
    ASSERT_EQ(scored.rows.size(), 15u);
    ASSERT_EQ(predicted.rows.size(), 15u);
    for (size_t i = 0; i < 15; ++i) {
      const std::string what = "model " + std::to_string(k + 1) + " row " + std::to_string(i + 1);
      expect_near_rel(scored.number(i, "P_1"), want[k][i], 1e-6, what);
      expect_near_rel(scored.number(i, "P_1"), predicted.number(i, "p"), 1e-9, what + " against OUTPUT");
    }
  }
}

// A multimember effect with blank members, under NOEFFECT or not, with
// WEIGHT= and STDIZE or not: SCORE of the input data set (with and without
// DATA=) predicts every row the fit used, equal to OUTPUT's prediction of
// it, and new rows with one or every member blank as the fit would; all
// equal R's predict on the hand-built design
// (tests/reference/score_blank_members_reference.R). The note of rows
// without a prediction counts only rows the fit leaves out: every member
// blank without NOEFFECT, STDIZE weights that sum to 0.
TEST_F(Scoring, BlankMultimemberMembersAreScoredAsTheFitUsesThem) {
  const qor_json::Value& report = report_of("blank_members");
  ASSERT_EQ(status_of("blank_members"), 0);
  const Table want = expected("blank_members.csv");
  const char* models[] = {"noeffect", "plain", "weight_stdize_noeffect", "weight"};
  for (const char* model : models) {
    const std::string base = std::string("bm_") + model;
    const Table fitted = output(base + "_out");
    for (const char* set : {"input", "data", "new"}) {
      const Table scored = output(base + "_" + set);
      const std::string wanted_set = std::string(set) == "new" ? "new" : "fit";
      size_t checked = 0;
      for (size_t r = 0; r < want.rows.size(); ++r) {
        if (want.text(r, "model") != model || want.text(r, "set") != wanted_set) continue;
        const auto i = static_cast<size_t>(want.number(r, "row")) - 1;
        const std::string what = base + "_" + set + " row " + std::to_string(i + 1);
        const double p = scored.number(i, "P_1");
        expect_near_rel(p, want.number(r, "p"), 1e-6, what);
        EXPECT_EQ(scored.text(i, "I_y").empty(), std::isnan(p)) << what;
        if (wanted_set == "fit") expect_near_rel(p, fitted.number(i, "p"), 1e-9, what + " against OUTPUT");
        ++checked;
      }
      EXPECT_EQ(checked, wanted_set == "fit" ? 60u : 6u) << base << "_" << set;
      EXPECT_EQ(scored.rows.size(), checked) << base << "_" << set;
    }
  }
  // The notes of rows without a prediction, step by step.
  const std::vector<std::vector<std::string>> said = prediction_notes(report, 4);
  const std::string lead = "Observations of the SCORE data set ";
  const std::string missing = " without a prediction because a model variable is missing: ";
  const std::string fit = lead + "WORK.BM_FIT" + missing + "3; the first is observation 18, m1='' (a missing value).";
  const std::string all_blank =
      lead + "WORK.BM_NEW" + missing + "1; the first is observation 4, m1='' (a missing value).";
  const std::string zero_sum = lead + "WORK.BM_NEW" + missing +
                               "1; the first is observation 5, the multimember effect mm, whose present members' "
                               "weights sum to 0.";
  EXPECT_EQ(said[0], std::vector<std::string>{}) << "NOEFFECT";
  EXPECT_EQ(said[1], (std::vector<std::string>{fit, fit, all_blank})) << "without NOEFFECT";
  EXPECT_EQ(said[2], (std::vector<std::string>{zero_sum})) << "WEIGHT= STDIZE NOEFFECT";
  EXPECT_EQ(said[3], (std::vector<std::string>{fit, fit, all_blank})) << "WEIGHT=";
}

// The multimember effect of blank_members.vrel under BY g (by_members.vrel;
// group 2 is bm_fit.csv with x rescaled and y permuted): every row a group's
// fit used is scored, by SCORE without DATA= and with it, equal to OUTPUT's
// prediction and to the group fitted alone; new rows as the fit would. All
// equal R's predict per group on the hand-built design
// (tests/reference/score_by_members_reference.R), as does a CLASS model
// scored directly and through INMODEL=. The notes of rows without a
// prediction name the observation of the scored data set, not the row's
// place in its BY group.
TEST_F(Scoring, BlankMultimemberMembersAreScoredUnderByAsEachGroupAlone) {
  const qor_json::Value& report = report_of("by_members");
  ASSERT_EQ(status_of("by_members"), 1);  // m1='d' of bmby_new is no level: a WARNING
  const Table want = expected("by_members.csv");
  struct Case {
    const char* scored;
    const char* model;
    const char* set;
    const char* fitted;  // OUTPUT of the same fit, for the rows of the fitted data
  };
  const Case cases[] = {
      {"bmby_noeffect_input", "noeffect", "fit", "bmby_noeffect_out"},
      {"bmby_noeffect_data", "noeffect", "fit", "bmby_noeffect_out"},
      {"bmby_noeffect_new", "noeffect", "new", nullptr},
      {"bmby_plain_input", "plain", "fit", "bmby_plain_out"},
      {"bmby_plain_data", "plain", "fit", "bmby_plain_out"},
      {"bmby_plain_new", "plain", "new", nullptr},
      {"bmby_class_new", "class", "new", nullptr},
      {"bmby_class_inmodel_new", "class", "new", nullptr},
  };
  for (const Case& k : cases) {
    const Table scored = output(k.scored);
    const Table fitted = k.fitted ? output(k.fitted) : Table{};
    size_t checked = 0, predicted = 0;
    for (size_t r = 0; r < want.rows.size(); ++r) {
      if (want.text(r, "model") != k.model || want.text(r, "set") != k.set) continue;
      const auto i = static_cast<size_t>(want.number(r, "row")) - 1;
      const std::string what = std::string(k.scored) + " observation " + std::to_string(i + 1);
      const double p = scored.number(i, "P_1");
      expect_near_rel(p, want.number(r, "p"), 1e-6, what);
      if (k.fitted) expect_near_rel(p, fitted.number(i, "p"), 1e-9, what + " against OUTPUT");
      ++checked;
      predicted += !std::isnan(p);
    }
    EXPECT_EQ(scored.rows.size(), checked) << k.scored;
    // Under NOEFFECT every fitted row has a prediction; without it the
    // three rows per group whose members are all blank have none.
    if (std::string(k.set) == "fit") {
      EXPECT_EQ(predicted, std::string(k.model) == "noeffect" ? 120u : 114u) << k.scored;
    }
  }
  // The same group fitted alone scores its rows to the same bits.
  const Table by = output("bmby_noeffect_input");
  for (size_t g = 0; g < 2; ++g) {
    const Table alone = output("bmby_noeffect_alone" + std::to_string(g + 1));
    ASSERT_EQ(alone.rows.size(), 60u);
    for (size_t i = 0; i < 60; ++i)
      EXPECT_EQ(by.text(60 * g + i, "P_1"), alone.text(i, "P_1")) << "group " << g + 1 << " row " << i + 1;
  }
  const auto note = [](const std::string& data, const std::string& why, int count, int observation,
                       const std::string& cause) {
    return "Observations of the SCORE data set WORK." + data + " without a prediction because " + why + ": " +
           std::to_string(count) + "; the first is observation " + std::to_string(observation) + ", " + cause + ".";
  };
  const std::string missing = "a model variable is missing", unknown = "a CLASS value is not a level of the model";
  const std::string blank_m1 = "m1='' (a missing value)", d = "m1='d'";
  const std::vector<std::string> class_notes = {note("BMBY_NEW", missing, 2, 3, blank_m1),
                                                note("BMBY_NEW", missing, 2, 9, blank_m1),
                                                note("BMBY_NEW", unknown, 1, 13, d)};
  const std::vector<std::vector<std::string>> wanted = {
      {note("BMBY_NEW", unknown, 1, 13, d)},
      {note("BMBY", missing, 3, 18, blank_m1), note("BMBY", missing, 3, 18, blank_m1),
       note("BMBY_NEW", missing, 1, 4, blank_m1), note("BMBY", missing, 3, 78, blank_m1),
       note("BMBY", missing, 3, 78, blank_m1), note("BMBY_NEW", missing, 1, 10, blank_m1),
       note("BMBY_NEW", unknown, 1, 13, d)},
      class_notes,
      class_notes,
      {},
      {}};
  const std::vector<std::vector<std::string>> said = prediction_notes(report, wanted.size());
  for (size_t step = 0; step < wanted.size(); ++step) EXPECT_EQ(said[step], wanted[step]) << "step " << step + 1;
}

// 65,536 rows in two BY groups, members blank in about a tenth of the rows
// and both in about one in a hundred: with threads off and on two
// processors the fit and SCORE of the input data set give the same bytes,
// and every row has a prediction, OUTPUT's.
TEST(ScoringThreads, BlankMembersUnderByScoreTheSameBitsWithAndWithoutThreads) {
  const std::string dir = qor_test::make_temp_dir();
  {
    qor_test::Xorshift next(0x2545F4914F6CDD1Dull);
    const char* levels[] = {"a", "b", "c"};
    const double effect[] = {0.8, -0.3, -0.6};
    std::ofstream out(dir + "/big.csv");
    out << "g,y,m1,m2,x\n";
    for (int i = 0; i < 65536; ++i) {
      const int g = i < 32768 ? 1 : 2;
      const uint64_t a = next() % 3, b = next() % 3;
      const bool blank1 = next() % 10 == 0, blank2 = next() % 10 == 0;
      const double x = static_cast<double>(next() % 4001) / 1000.0 - 2.0;
      const double eta = 0.2 * g + (blank1 ? 0 : effect[a]) + (blank2 ? 0 : effect[b]) + 0.9 * x;
      const double u = static_cast<double>(next() % 1000000) / 1e6;
      out << g << ',' << (u < 1 / (1 + std::exp(-eta)) ? 1 : 0) << ',' << (blank1 ? "" : levels[a]) << ','
          << (blank2 ? "" : levels[b]) << ',' << x << '\n';
    }
  }
  const std::string step =
      "proc pelkanor data=big;\n   by g;\n   class m1 m2;\n   effect mm = mm(m1 m2 / noeffect);\n"
      "   model y(event='1') = mm x;\n   output out=o p=p;\n   score out=s;\nrun;\n";
  struct Run {
    int status;
    std::string listing, output, scored;
  };
  auto run = [&](const std::string& options) {
    std::ofstream(dir + "/p.vrel") << "options " << options << ";\n" << step;
    const auto r = qor_test::run_vrel("--work " + dir + " " + dir + "/p.vrel");
    return Run{r.exit_status, r.out, qor_test::read_file(dir + "/o.csv"), qor_test::read_file(dir + "/s.csv")};
  };
  const Run off = run("threads=no"), two = run("cpucount=2");
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(two.status, 0);
  EXPECT_EQ(two.listing, off.listing);
  EXPECT_TRUE(two.output == off.output) << "the OUTPUT data sets differ";
  EXPECT_TRUE(two.scored == off.scored) << "the SCORE data sets differ";
  const Table scored = read_csv(dir + "/s.csv"), fitted = read_csv(dir + "/o.csv");
  ASSERT_EQ(scored.rows.size(), 65536u);
  ASSERT_EQ(fitted.rows.size(), 65536u);
  size_t unlike = 0;
  for (size_t i = 0; i < scored.rows.size(); ++i) {
    const double p = scored.number(i, "P_1"), q = fitted.number(i, "p");
    if (std::isnan(p) || !(std::fabs(p - q) <= 1e-12)) ++unlike;
  }
  EXPECT_EQ(unlike, 0u) << "rows without OUTPUT's prediction";
  std::filesystem::remove_all(dir);
}

// CUMULATIVE on a binary single-trial response: the warning says so, not
// that the response is events/trials.
TEST_F(Scoring, CumulativeOnABinaryResponseIsIgnoredWithItsOwnWarning) {
  const qor_json::Value& log = report_of("cumulative")["log"];
  int binary = 0, trials = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (static_cast<int>(log[i]["catalogue"].number) != 372) continue;
    binary += static_cast<int>(log[i]["number"].number) == 1225;
    trials += static_cast<int>(log[i]["number"].number) == 938;
  }
  EXPECT_EQ(binary, 1);
  EXPECT_EQ(trials, 0);
  EXPECT_EQ(output("cumulative_binary").rows.size(), 189u);
}

// ---- refusals ---------------------------------------------------------------------

TEST_F(Scoring, ScoringDataWithoutAModelVariableOrWithAnotherTypeStops) {
  const auto found = errors(report_of("errors"));
  // The third step stores a continuation-ratio model, which the stored
  // format cannot tell from a cumulative logit. The last two lack a
  // variable of a spline and of a multimember effect. The sixth scores a
  // data set that lacks the second BY group: that group's SCORE is skipped
  // with a WARNING (as a scored group without a model gets), and the step's
  // status is a warning's.
  // The steps fit the model they score: the messages say that SCORE binds
  // its variables before the fit.
  const std::vector<std::pair<int, int>> want = {{372, 5762}, {372, 5763}, {372, 1902}, {372, 5762}, {372, 5762}};
  EXPECT_EQ(found, want);
  const qor_json::Value& log = report_of("errors")["log"];
  int mismatch = 0;
  for (size_t i = 0; i < log.size(); ++i)
    if (static_cast<int>(log[i]["number"].number) == 762) {
      ++mismatch;
      EXPECT_EQ(log[i]["severity"].text, "WARNING");
    }
  EXPECT_EQ(mismatch, 1);
  const qor_json::Value& steps = report_of("errors")["steps"];
  ASSERT_EQ(steps.size(), 6u);
  for (size_t i : {0u, 1u, 3u, 4u}) EXPECT_EQ(steps[i]["status"].number, 2000) << "step " << i + 1;
  EXPECT_EQ(steps[2]["status"].number, 1012);
  EXPECT_EQ(steps[5]["status"].number, 4);
}

}  // namespace

namespace {

// Cumulative predictors that cross inside the data. VGAM's valid optimum
// (vglm(ordered(y) ~ x, cumulative(parallel = FALSE), data = cross2):
// -2 log L 28.88952624, slopes 0.3686 and 0.1543 just touching at x = 6)
// is the lowest -2 log L any valid model reaches; the unconstrained fit goes
// below it by leaving the valid space, so it must not pass as a clean fit.
TEST_F(Scoring, CrossingCumulativePredictorsAreFlaggedAndTheirScoresAreInvalid) {
  const qor_json::Value& report = report_of("crossing");
  EXPECT_EQ(status_of("crossing"), 1);
  EXPECT_EQ(report["steps"][0]["status"].number, 4);
  std::vector<int> warnings;
  const qor_json::Value& log = report["log"];
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i]["severity"].text == "WARNING") warnings.push_back(static_cast<int>(log[i]["number"].number));
  EXPECT_EQ(warnings, (std::vector<int>{1332, 415}));
  const qor_json::Value* fit = table(report, "FitStatistics");
  ASSERT_NE(fit, nullptr);
  EXPECT_LT((*fit)["rows"][2][3].number, 28.88952624);

  // The row at x = 6 has P_2 < 0: every value missing, I_ blank; the
  // other rows are scored.
  const Table out = output("crossed");
  ASSERT_EQ(out.rows.size(), 14u);
  for (const char* name : {"P_1", "P_2", "P_3", "LCL_1", "UCL_2", "UCL_3"})
    EXPECT_TRUE(std::isnan(out.number(13, name))) << name;
  EXPECT_EQ(out.text(13, "I_y"), "");
  EXPECT_EQ(out.text(13, "F_y"), "1");
  for (size_t i = 0; i < 13; ++i) {
    const double sum = out.number(i, "P_1") + out.number(i, "P_2") + out.number(i, "P_3");
    EXPECT_NEAR(sum, 1.0, 1e-12) << "row " << i + 1;
    EXPECT_GE(out.number(i, "P_2"), 0.0) << "row " << i + 1;
    EXPECT_NE(out.text(i, "I_y"), "") << "row " << i + 1;
  }
}

}  // namespace

namespace {

// A BY group whose data pass fails (one response level) has no model: its
// observations are still written to every SCORE OUT= data set, with the
// predictions missing, I_ blank and F_ as read. One rule on every route: the
// rows of a group the fitted data lack (grp=3), and through INMODEL= those of
// both groups without a stored model, are written the same way; a warning
// names each such group and a note counts its rows, and the stored model's
// step ends with a warning's status.
TEST_F(Scoring, RowsOfAGroupWithoutAModelAreWrittenUnscored) {
  EXPECT_EQ(status_of("failed_group"), 2) << "the group's own failure";
  for (const char* name : {"failed_scored", "failed_external", "failed_stored"}) {
    const Table out = output(name);
    ASSERT_EQ(out.rows.size(), 12u) << name;
    for (size_t i = 0; i < out.rows.size(); ++i) {
      const std::string what = std::string(name) + " row " + std::to_string(i + 1);
      const bool second = out.text(i, "grp") == "2";
      EXPECT_EQ(out.text(i, "F_resp"), out.text(i, "resp")) << what;
      if (second) {
        EXPECT_TRUE(std::isnan(out.number(i, "P_yes"))) << what;
        EXPECT_TRUE(std::isnan(out.number(i, "P_no"))) << what;
        EXPECT_EQ(out.text(i, "I_resp"), "") << what;
      } else if (!std::isnan(out.number(i, "x1"))) {
        EXPECT_NEAR(out.number(i, "P_yes") + out.number(i, "P_no"), 1.0, 1e-12) << what;
      }
    }
    EXPECT_EQ(out.text(11, "grp"), "2") << name;
  }
  const Table external = output("failed_external");
  EXPECT_TRUE(std::isnan(external.number(11, "LCL_yes")));
  const Table in_step = output("failed_scored"), stored = output("failed_stored");
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(stored.text(i, "P_yes"), in_step.text(i, "P_yes")) << "row " << i + 1;
  for (const char* name : {"failed_new", "failed_new_stored"}) {
    const Table out = output(name);
    ASSERT_EQ(out.rows.size(), 6u) << name;
    for (size_t i = 0; i < out.rows.size(); ++i) {
      const std::string what = std::string(name) + " row " + std::to_string(i + 1);
      EXPECT_EQ(std::isnan(out.number(i, "P_yes")), out.text(i, "grp") != "1") << what;
      EXPECT_EQ(out.text(i, "F_resp"), out.text(i, "resp")) << what;
    }
    EXPECT_EQ(out.text(5, "grp"), "3") << name;
  }
  const qor_json::Value& report = report_of("failed_group");
  EXPECT_EQ(report["steps"][1]["status"].number, 4);
  std::vector<std::string> warned, counted;
  const qor_json::Value& log = report["log"];
  for (size_t i = 0; i < log.size(); ++i) {
    const int number = static_cast<int>(log[i]["number"].number);
    if (number == 4720) warned.push_back(log[i]["severity"].text + ": " + log[i]["text"].text);
    if (number == 5151) counted.push_back(log[i]["text"].text);
  }
  auto warning = [](const char* group, const char* data) {
    return std::string("WARNING: The BY group grp=") + group + " of the SCORE data set WORK." + data +
           " has no model; its observations are written with missing predictions.";
  };
  auto note = [](const char* data, int rows, const char* group) {
    return std::string("Observations of the SCORE data set WORK.") + data +
           " without a prediction because their BY group has no model: " + std::to_string(rows) +
           ", those of BY group grp=" + group + ".";
  };
  EXPECT_EQ(warned, (std::vector<std::string>{warning("2", "FAILED_GROUP"), warning("2", "FAILED_GROUP"),
                                              warning("2", "FAILED_GROUP_NEW"), warning("3", "FAILED_GROUP_NEW"),
                                              warning("2", "FAILED_GROUP"), warning("2", "FAILED_GROUP_NEW"),
                                              warning("3", "FAILED_GROUP_NEW")}));
  EXPECT_EQ(counted, (std::vector<std::string>{note("FAILED_GROUP", 6, "2"), note("FAILED_GROUP", 6, "2"),
                                               note("FAILED_GROUP_NEW", 1, "2"), note("FAILED_GROUP_NEW", 3, "3"),
                                               note("FAILED_GROUP", 6, "2"), note("FAILED_GROUP_NEW", 1, "2"),
                                               note("FAILED_GROUP_NEW", 3, "3")}));
}

}  // namespace

namespace {

// CUMULATIVE is dropped for a stored generalized-logit (939) or
// adjacent-category (1225) model as in the step that fitted it: both OUT=
// data sets have the same variables, without CP_.
TEST_F(Scoring, StoredNominalModelsDropCumulativeAsTheFittingStepDoes) {
  const qor_json::Value& log = report_of("inmodel_cumulative")["log"];
  std::vector<int> dropped;
  for (size_t i = 0; i < log.size(); ++i) {
    const int number = static_cast<int>(log[i]["number"].number);
    if (number == 939 || number == 1225) dropped.push_back(number);
  }
  EXPECT_EQ(dropped, (std::vector<int>{939, 939, 1225, 1225}));
  for (const char* kind : {"glogit", "alogit"}) {
    const Table fitted = output(std::string("fit_nominal_") + kind), stored = output(std::string("in_nominal_") + kind);
    EXPECT_EQ(fitted.header, stored.header) << kind;
    EXPECT_EQ(stored.column("CP_1"), -1) << kind;
    ASSERT_EQ(stored.rows.size(), 12u) << kind;
    for (size_t i = 0; i < 12; ++i)
      for (const char* name : {"P_1", "P_2", "P_3"})
        expect_near_rel(stored.number(i, name), fitted.number(i, name), 1e-12, std::string(kind) + " " + name);
  }
}

}  // namespace

namespace {

// The lags of a lag effect come from the order of the fitted data: the
// fitted data are scored, another data set is refused with a warning.
TEST_F(Scoring, AnotherDataSetIsNotScoredWithALagEffect) {
  const qor_json::Value& report = report_of("lag");
  const qor_json::Value& log = report["log"];
  int refused = 0;
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i]["number"].number == 1151) {
      ++refused;
      EXPECT_EQ(log[i]["severity"].text, "WARNING");
    }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(report["steps"][0]["status"].number, 4);
  EXPECT_FALSE(output("lag_self").rows.empty());
  EXPECT_TRUE(output("lag_other").rows.empty());
}

// An OUTROC= data set (the model's or a SCORE statement's) that no curve is
// written to in a step is not written, with a warning, and keeps what an
// earlier step wrote: under BY when no group has a binary response, without
// BY for a response of three levels, with a stored model. Under BY each group
// without a curve says so in a note, and the groups with one write their
// rows: those of group a alone, whose points are R's (glm;
// tests/reference/score_roc_groups_reference.R and its .out).
TEST_F(Scoring, OutrocDataSetsWithoutACurveAreKept) {
  for (const char* name : {"roc_kept_model", "roc_kept_score"}) {
    const Table kept = output(name);
    ASSERT_EQ(kept.rows.size(), 48u) << name << ": the rows of step 1";
    std::vector<std::string> groups;
    for (size_t i = 0; i < kept.rows.size(); ++i)
      if (groups.empty() || groups.back() != kept.text(i, "g")) groups.push_back(kept.text(i, "g"));
    EXPECT_EQ(groups, (std::vector<std::string>{"a", "b", "c"})) << name;
  }
  const std::vector<double> prob = {0.793739717376, 0.731563840006, 0.725630944334, 0.707351523336, 0.641646169796,
                                    0.540526142906, 0.50311027031,  0.432269838367, 0.388738047269, 0.336786122052,
                                    0.282380715055, 0.270380910707, 0.239083176051, 0.171111855312, 0.12588809038,
                                    0.035468603478, 0.023247137349, 0.020370844305, 0.020073611145, 0.010632440467};
  const std::vector<double> pos = {1, 1, 2, 3, 3, 4, 5, 5, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7};
  const std::vector<double> falpos = {0, 1, 1, 1, 2, 2, 2, 3, 3, 4, 5, 6, 7, 7, 8, 9, 10, 11, 12, 13};
  for (const char* kind : {"model", "score"}) {
    const Table mixed = output(std::string("roc_mixed_") + kind), alone = output(std::string("roc_alone_") + kind);
    ASSERT_EQ(mixed.rows.size(), prob.size()) << kind;
    ASSERT_EQ(alone.rows.size(), prob.size()) << kind;
    for (size_t i = 0; i < prob.size(); ++i) {
      const std::string what = std::string(kind) + " row " + std::to_string(i + 1);
      EXPECT_EQ(mixed.text(i, "g"), "a") << what;
      expect_near_rel(mixed.number(i, "_PROB_"), prob[i], 1e-6, what);
      EXPECT_EQ(mixed.number(i, "_POS_"), pos[i]) << what;
      EXPECT_EQ(mixed.number(i, "_FALPOS_"), falpos[i]) << what;
      for (const std::string& column : alone.header)
        expect_near_rel(mixed.number(i, column), alone.number(i, column), 1e-12, what + " " + column);
    }
  }
  // The warnings name each data set not written; the notes each group
  // without rows (b's three levels and c's missing model in step 3, every
  // group in steps 2 and 6).
  std::map<int, std::vector<std::string>> said;
  const qor_json::Value& log = report_of("roc_kept")["log"];
  for (size_t i = 0; i < log.size(); ++i) {
    const int number = static_cast<int>(log[i]["number"].number);
    if (number >= 4903 && number <= 4907) said[number].push_back(log[i]["severity"].text + ": " + log[i]["text"].text);
  }
  EXPECT_EQ(said[4903], (std::vector<std::string>{
                            "WARNING: OUTROC=WORK.ROC_KEPT_MODEL is not written: no BY group has a ROC curve.",
                            "WARNING: OUTROC=WORK.ROC_KEPT_SCORE is not written: no BY group has a ROC curve.",
                            "WARNING: OUTROC=WORK.ROC_KEPT_SCORE is not written: no BY group has a ROC curve."}));
  EXPECT_EQ(said[4907], (std::vector<std::string>{"WARNING: OUTROC=WORK.ROC_KEPT_SCORE is not written because the "
                                                  "response has more than two levels: no ROC curve is computed."}));
  EXPECT_EQ(said[4904].size(), 11u);
  EXPECT_EQ(said[4905], (std::vector<std::string>{
                            "NOTE: OUTROC=WORK.ROC_MIXED_SCORE has no rows for this BY group: no usable model was "
                            "fitted for it.",
                            "NOTE: OUTROC=WORK.ROC_MIXED_MODEL has no rows for this BY group: no usable model was "
                            "fitted for it."}));
  EXPECT_EQ(said.count(4906), 0u);
}

// Rows without a prediction are counted once, under their first reason: a
// missing value (a blank CLASS value that is not a level among them), then
// a CLASS value that is not a level. A blank race is a level under MISSING
// and is scored; a blank in ui, which no effect uses, does not matter, with
// the fitted model or the stored one. Probabilities: glm
// (tests/reference/score_unscored_reference.R and its .out).
TEST_F(Scoring, RowsWithoutAPredictionAreCountedOnceUnderTheirFirstReason) {
  EXPECT_EQ(status_of("unscored"), 1);
  const double x = NAN;
  const struct {
    const char* out;
    double p1[6];
  } cases[] = {
      {"unscored_missing", {0.243465973880644, 0.232681895522025, x, x, x, 0.205310809461138}},
      {"unscored_plain", {0.241966823947783, x, x, x, x, 0.198482539817238}},
      {"unscored_stored", {0.243465973880644, 0.232681895522025, x, x, x, 0.205310809461138}},
  };
  for (const auto& c : cases) {
    const Table t = output(c.out);
    ASSERT_EQ(t.rows.size(), 6u) << c.out;
    for (size_t i = 0; i < 6; ++i) {
      const std::string what = std::string(c.out) + " row " + std::to_string(i + 1);
      expect_near_rel(t.number(i, "P_1"), c.p1[i], 1e-7, what);
      EXPECT_EQ(t.text(i, "I_low").empty(), std::isnan(c.p1[i])) << what;
    }
  }
  const std::string lead = "NOTE: Observations of the SCORE data set WORK.BWMISS_NEW without a prediction because ";
  const std::string by_missing = lead + "a model variable is missing: ";
  const std::string by_level =
      lead + "a CLASS value is not a level of the model: 1; the first is observation 3, race='asian'.";
  const std::vector<std::string> want = {
      by_missing + "2; the first is observation 4, age=. (a missing value).", by_level,
      by_missing + "3; the first is observation 2, race='' (a missing value).", by_level,
      by_missing + "2; the first is observation 4, age=. (a missing value).", by_level};
  std::vector<std::string> notes;
  int warnings = 0;
  const qor_json::Value& log = report_of("unscored")["log"];
  for (size_t i = 0; i < log.size(); ++i) {
    const int number = static_cast<int>(log[i]["number"].number);
    if (number == 4900 || number == 4901) notes.push_back(log[i]["severity"].text + ": " + log[i]["text"].text);
    warnings += number == 990;
  }
  EXPECT_EQ(notes, want);
  EXPECT_EQ(warnings, 3) << "the WARNING stays for every blank or unknown CLASS value";
}

// A lag model scores its own input data set row by row as the fit and
// OUTPUT see it: each row's lag is its unit's state in the year before (0
// columns in a first year), under every response kind, coding and BY, with
// DATA= naming the input or not. The row of unit 5 in year 4 (no row in
// year 3) has no lag value: no prediction in OUT= and OUTPUT alike, counted
// in a note. Expected probabilities, log likelihoods and c statistics:
// tests/reference/score_lag_reference.R (expected/lag_scored.csv and the .out).
TEST_F(Scoring, LagModelsScoreTheirInputDataSetAsTheFitAndOutputDo) {
  EXPECT_EQ(status_of("lag_cells"), 0);
  const Table want = expected("lag_scored.csv");
  const std::vector<std::string> cells = {"binary_ref", "cumulative_ref", "glogit_ref", "binary_ref_by",
                                          "cumulative_ref_by", "glogit_ref_by", "binary_effect", "cumulative_effect",
                                          "glogit_effect", "binary_effect_by", "cumulative_effect_by",
                                          "glogit_effect_by"};
  constexpr size_t kRows = 149, kGapRow = 22;
  ASSERT_EQ(want.rows.size(), cells.size() * kRows);
  for (size_t k = 0; k < cells.size(); ++k) {
    const std::string& cell = cells[k];
    const bool binary = cell.rfind("binary", 0) == 0;
    const std::vector<std::string> levels =
        binary ? std::vector<std::string>{"0", "1"} : std::vector<std::string>{"1", "2", "3"};
    const Table fitted = output("o_" + cell), named = output("sd_" + cell), bare = output("sb_" + cell);
    ASSERT_EQ(fitted.rows.size(), kRows) << cell;
    ASSERT_EQ(named.rows.size(), kRows) << cell;
    ASSERT_EQ(bare.rows.size(), kRows) << cell;
    for (size_t i = 0; i < kRows; ++i) {
      ASSERT_EQ(want.text(k * kRows + i, "cell"), cell);
      for (size_t l = 0; l < levels.size(); ++l) {
        const std::string what = cell + " row " + std::to_string(i + 1) + " level " + levels[l];
        const double r = want.number(k * kRows + i, "p" + std::to_string(l + 1));
        EXPECT_EQ(std::isnan(r), i == kGapRow) << what;
        expect_near_rel(fitted.number(i, "IP_" + levels[l]), r, 2e-6, "OUTPUT " + what);
        expect_near_rel(named.number(i, "P_" + levels[l]), fitted.number(i, "IP_" + levels[l]), 1e-12, "DATA= " + what);
        expect_near_rel(bare.number(i, "P_" + levels[l]), fitted.number(i, "IP_" + levels[l]), 1e-12, "SCORE " + what);
      }
    }
    if (!binary) continue;
    // The scored input's ROC points are the fit's.
    const Table fit_roc = output("fr_" + cell), score_roc = output("sr_" + cell);
    EXPECT_EQ(score_roc.header, fit_roc.header) << cell;
    ASSERT_EQ(score_roc.rows.size(), fit_roc.rows.size()) << cell;
    for (size_t i = 0; i < fit_roc.rows.size(); ++i)
      for (const std::string& name : fit_roc.header) {
        const std::string what = cell + " OUTROC= " + name + " row " + std::to_string(i + 1);
        if (name == "region") EXPECT_EQ(score_roc.text(i, name), fit_roc.text(i, name)) << what;
        else expect_near_rel(score_roc.number(i, name), fit_roc.number(i, name), 1e-12, what);
      }
  }

  // ScoreFitStat: two rows (DATA= and bare) per step and BY group, each with
  // the fit's log likelihood and, binary, its c statistic; the row without a
  // lag value does not count.
  struct Fit { double log_likelihood, c, frequency; };
  const Fit fits[] = {{-95.7917700799582, 0.656668501192442, 148}, {-146.49811577751, NAN, 148},
                      {-146.639901810925, NAN, 148},               {-41.475549460253, 0.744360902255639, 73},
                      {-50.4503318687231, 0.621233859397417, 75},  {-72.5114518688624, NAN, 73},
                      {-70.4054389761048, NAN, 75},                {-72.118419109445, NAN, 73},
                      {-69.8149606650849, NAN, 75},                {-92.2349335875635, 0.700513667217024, 148},
                      {-143.578081051381, NAN, 148},               {-143.942226130349, NAN, 148},
                      {-39.4245285731931, 0.788721804511278, 73},  {-48.4521553815178, 0.647776183644189, 75},
                      {-69.7643257052549, NAN, 73},                {-70.3811400567833, NAN, 75},
                      {-69.417606673487, NAN, 73},                 {-69.1521680624233, NAN, 75}};
  const qor_json::Value& report = report_of("lag_cells");
  const qor_json::Value& tables = report["tables"];
  size_t next = 0;
  for (size_t t = 0; t < tables.size(); ++t) {
    if (tables[t]["name"].text != "ScoreFitStat") continue;
    ASSERT_LT(next, std::size(fits));
    const Fit& f = fits[next++];
    ASSERT_EQ(tables[t]["rows"].size(), 2u);
    for (size_t row = 0; row < 2; ++row) {
      const std::string what = "ScoreFitStat " + std::to_string(next) + " row " + std::to_string(row + 1);
      expect_near_rel(cell(tables[t], row, "LogLike"), f.log_likelihood, 1e-8, what);
      expect_near_rel(cell(tables[t], row, "AUC"), f.c, 1e-9, what);
      EXPECT_EQ(cell(tables[t], row, "Freq"), f.frequency) << what;
    }
  }
  EXPECT_EQ(next, std::size(fits));
  // Both SCORE statements of every group with unit 5 say which row lacks a value.
  int notes = 0;
  const qor_json::Value& log = report["log"];
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i]["number"].number == 4900) {
      ++notes;
      EXPECT_NE(log[i]["text"].text.find(": 1; the first is observation 23, the lag effect ls, whose unit has no row"),
                std::string::npos)
          << log[i]["text"].text;
    }
  EXPECT_EQ(notes, 24);
}

}  // namespace

namespace {

// The ROC curve of a scored data set labels its points with the ID values
// of the scored rows (each labelled point with the first row of its
// probability), and with none when the scored data set has no ID variable.
TEST_F(Scoring, ScoredRocPointsCarryTheScoredDataSetsOwnIds) {
  const qor_json::Value& graphs = report_of("rocids")["graphs"];
  const qor_json::Value* fresh = nullptr;
  const qor_json::Value* reversed = nullptr;
  for (size_t i = 0; i < graphs.size(); ++i) {
    const std::string title = graphs[i]["dynamics"]["_TITLE"].text;
    if (title == "ROC Curve for WORK.ROC_NEW") fresh = &graphs[i];
    if (title == "ROC Curve for WORK.ROC_IDS_REVERSED") reversed = &graphs[i];
  }
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(reversed, nullptr);
  EXPECT_EQ((*fresh)["dynamics"]["_ROCID"].kind, qor_json::Value::kNull);
  const qor_json::Value& fresh_columns = (*fresh)["data"][0]["columns"];
  for (size_t j = 0; j < fresh_columns.size(); ++j) EXPECT_NE(fresh_columns[j]["name"].text, "_THINID_");

  EXPECT_EQ((*reversed)["dynamics"]["_ROCID"].text, "_THINID_");
  const qor_json::Value& data = (*reversed)["data"][0];
  const qor_json::Value& rows = data["rows"];
  const Table scored = output("roc_reversed_scored");
  size_t thinid = 0;
  while (thinid < data["columns"].size() && data["columns"][thinid]["name"].text != "_THINID_") ++thinid;
  ASSERT_LT(thinid, data["columns"].size());
  int labelled = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string label = rows[i][thinid].text;
    if (label.empty()) continue;
    ++labelled;
    const double p = rows[i][0].number;
    size_t first = 0;
    while (first < scored.rows.size() && std::fabs(scored.number(first, "P_1") - p) > 1e-12) ++first;
    ASSERT_LT(first, scored.rows.size()) << "probability " << p;
    EXPECT_EQ(label, scored.text(first, "id")) << "probability " << p;
  }
  EXPECT_GT(labelled, 10);
}

}  // namespace

namespace {

// A scored data set whose BY variable g is longer than the step's is
// matched to the BY groups by value: each row is scored once, by its own
// group's model, and keeps its own g; bb has no model. Expected
// probabilities and limits: predict of the glm of each group
// (tests/reference/score_by_lengths_reference.R and its .out).
TEST_F(Scoring, ADataSetWithLongerByVariablesIsMatchedToTheGroupsByValue) {
  EXPECT_EQ(status_of("by_lengths"), 1) << "bb has no model";
  const double x = NAN;
  const double p1[4] = {0.343791622537, 0.854637378972, 0.270170925114, x};
  const double lcl[4] = {0.144513250287, 0.517941706230, 0.137065936251, x};
  const double ucl[4] = {0.619025513466, 0.969854019278, 0.463158165951, x};
  const char* groups[4] = {"a", "a", "b", "bb"};
  const double xs[4] = {-1, 1.5, 0.5, 2};
  for (const char* name : {"bylength_scored", "bylength_inmodel"}) {
    const Table out = output(name);
    ASSERT_EQ(out.rows.size(), 4u) << name;
    EXPECT_EQ(std::count(out.header.begin(), out.header.end(), std::string("g")), 1) << name;
    for (size_t i = 0; i < 4; ++i) {
      const std::string what = std::string(name) + " row " + std::to_string(i + 1);
      EXPECT_EQ(out.text(i, "g"), groups[i]) << what;
      EXPECT_EQ(out.number(i, "x"), xs[i]) << what;
      expect_near_rel(out.number(i, "P_1"), p1[i], 1e-8, what);
      if (std::string(name) == "bylength_scored") {
        expect_near_rel(out.number(i, "LCL_1"), lcl[i], 1e-7, what);
        expect_near_rel(out.number(i, "UCL_1"), ucl[i], 1e-7, what);
      }
    }
  }
}

// Rows outside the estimable functions of the fit score as missing, with a
// note, under every coding: the empty cell (r, 1) of cs3 (it scored 0.6667
// under EFFECT and 0.75 under REF coding), and a level whose frequencies
// are all 0 (it scored as the reference level). The other rows are R's
// predictions (tests/reference/score_estimability.R).
TEST_F(Scoring, RowsTheFitCannotEstimateScoreAsMissingUnderEveryCoding) {
  EXPECT_EQ(status_of("estimability"), 0);
  for (const char* name : {"est_effect", "est_ref", "est_glm"}) {
    const Table t = output(name);
    ASSERT_EQ(t.rows.size(), 4u) << name;
    const double want[] = {0.4, NAN, 0.75, 0.6};
    for (size_t i = 0; i < 4; ++i) expect_near_rel(t.number(i, "P_1"), want[i], 1e-6, std::string(name) + " row " + std::to_string(i + 1));
  }
  const Table f = output("est_freq0");
  ASSERT_EQ(f.rows.size(), 3u);
  const double want[] = {0.190240151967, 0.494616914170, NAN};
  for (size_t i = 0; i < 3; ++i) expect_near_rel(f.number(i, "P_1"), want[i], 1e-6, "freq 0 row " + std::to_string(i + 1));
  // One note per scored data set, counting its one such row.
  std::vector<std::string> counts;
  const qor_json::Value& log = report_of("estimability")["log"];
  const std::string note = "without a prediction because the model cannot estimate their settings: ";
  for (size_t i = 0; i < log.size(); ++i)
    if (const size_t at = log[i]["text"].text.find(note); at != std::string::npos)
      counts.push_back(log[i]["text"].text.substr(at + note.size()));
  EXPECT_EQ(counts, (std::vector<std::string>{"1; the first is observation 2.", "1; the first is observation 2.",
                                              "1; the first is observation 2.", "1; the first is observation 3."}));
}

}  // namespace

namespace {

// A scored value is a level only when it equals one whole (trailing blanks
// aside), for CLASS values, the observed response and PRIOR= values, on the
// fitting step's SCORE and through INMODEL= alike: yesterday is not yes, and
// an observed yesterday or nope has a blank F_ and no part in FITSTAT (3 of
// 6 rows count: row 2 has no prediction). A TRUNCATE=3 fit formed yes from
// "yes please", so its values are cut as the fit cut them, on both routes.
// A stored model without the record of its cut leaves a value equal to a
// level only in its first characters unscored, with a note. P(yes): glm
// (tests/reference/score_level_match_reference.R and its .out).
TEST_F(Scoring, ScoredValuesAreLevelsOnlyWhenWholeUnlessTheFitCutItsOwn) {
  EXPECT_EQ(status_of("level_match"), 1) << "warnings only";
  const double x = NAN;
  const double yes1 = 0.679872079576535, no2 = 0.39642086391625, yes3 = 0.551103918144462, no1 = 0.463471518225943;
  const double prior_yes1 = 0.832085720291353, prior_no2 = 0.605132489898681, prior_yes3 = 0.74124122086129,
               prior_no1 = 0.668392413594648;
  const std::vector<std::string> observed = {"yes", "yes", "", "", "no", "no"};
  const struct {
    const char* out;
    std::vector<double> p_yes;
  } cases[] = {
      {"lm_step", {yes1, x, no2, yes3, yes1, no1}},
      {"lm_stored", {yes1, x, no2, yes3, yes1, no1}},
      {"lm_prior_step", {prior_yes1, x, prior_no2, prior_yes3, prior_yes1, prior_no1}},
      {"lm_prior_stored", {prior_yes1, x, prior_no2, prior_yes3, prior_yes1, prior_no1}},
      {"lm_cut_step", {yes1, yes3, no1, yes3}},
      {"lm_cut_stored", {yes1, yes3, no1, yes3}},
      {"lm_old_stored", {x, x, no1, yes3}},
  };
  for (const auto& c : cases) {
    const Table t = output(c.out);
    ASSERT_EQ(t.rows.size(), c.p_yes.size()) << c.out;
    for (size_t i = 0; i < c.p_yes.size(); ++i) {
      const std::string what = std::string(c.out) + " row " + std::to_string(i + 1);
      expect_near_rel(t.number(i, "P_yes"), c.p_yes[i], 1e-7, what);
      if (t.column("F_y") >= 0) {
        EXPECT_EQ(t.text(i, "F_y"), observed[i]) << what;
      }
    }
  }
  // PRIOR= without a prior for yes (its yesterday row is no level): the
  // statement is skipped, and its rows are written without predictions.
  const Table skipped_rows = output("lm_prior_long_step");
  ASSERT_EQ(skipped_rows.rows.size(), observed.size());
  for (size_t i = 0; i < observed.size(); ++i) {
    EXPECT_TRUE(std::isnan(skipped_rows.number(i, "P_yes"))) << "lm_prior_long_step row " << i + 1;
    EXPECT_EQ(skipped_rows.text(i, "I_y"), "") << "lm_prior_long_step row " << i + 1;
  }
  const qor_json::Value& report = report_of("level_match");
  int fit_tables = 0;
  for (size_t i = 0; i < report["tables"].size(); ++i)
    if (report["tables"][i]["name"].text == "ScoreFitStat") {
      ++fit_tables;
      EXPECT_EQ(cell(report["tables"][i], 0, "Freq"), 3.0);
    }
  EXPECT_EQ(fit_tables, 2);
  std::vector<std::string> notes;
  int skipped = 0;
  const qor_json::Value& log = report["log"];
  for (size_t i = 0; i < log.size(); ++i) {
    const int number = static_cast<int>(log[i]["number"].number);
    if (number == 4901 || number == 5150) notes.push_back(log[i]["text"].text);
    skipped += number == 764;
  }
  const std::string lead = "Observations of the SCORE data set ";
  const std::string level = "WORK.LM_NEW without a prediction because a CLASS value is not a level of the model: 1; "
                            "the first is observation 2, g='yesterday'.";
  EXPECT_EQ(notes, (std::vector<std::string>{lead + level, lead + level, lead + level, lead + level,
                                             lead + "WORK.LM_CUT_NEW without a prediction because a CLASS value "
                                                    "equals a level of the stored model only in its first "
                                                    "characters, and the model does not say whether its fit cut "
                                                    "its values there: 2; the first is observation 1, "
                                                    "g='yes please'."}));
  EXPECT_EQ(skipped, 1);
}

}  // namespace

namespace {

// A blank character CLASS value and a missing numeric one (".") leave a
// scored row without a prediction as a missing value: the note of missing
// values alone and no warning of unknown levels, on the input data set,
// SCORE DATA= and INMODEL= alike. Only a value that is no level warns,
// beside the note of the blanks. P(y = 1) of the other rows: glm
// (tests/reference/score_missing_class_reference.R and its .out).
TEST_F(Scoring, MissingClassValuesAreMissingNotUnknownLevels) {
  const qor_json::Value& report = report_of("missing_class");
  const double x = NAN;
  const struct {
    const char* out;
    int step;
    std::vector<double> p1;
  } cases[] = {
      {"mc_c_new", 0, {0.471458192295, x, 0.259011669543, 0.505487595293, x, 0.145909542958}},
      {"mc_c_inmodel", 1, {0.471458192295, x, 0.259011669543, 0.505487595293, x, 0.145909542958}},
      {"mc_n_new", 2, {0.463409731549, 0.358313838897, x, 0.375484942555, x, 0.230740321970}},
      {"mc_n_inmodel", 3, {0.463409731549, 0.358313838897, x, 0.375484942555, x, 0.230740321970}},
      {"mc_c_unknown", 4, {x, x, 0.571112769281, x}},
  };
  for (const auto& c : cases) {
    const Table t = output(c.out);
    ASSERT_EQ(t.rows.size(), c.p1.size()) << c.out;
    for (size_t i = 0; i < c.p1.size(); ++i)
      expect_near_rel(t.number(i, "P_1"), c.p1[i], 1e-8, std::string(c.out) + " row " + std::to_string(i + 1));
  }
  // The input data set's own blank and "." rows, scored by its fit.
  for (const char* name : {"mc_c_input", "mc_n_input"}) {
    const Table t = output(name);
    ASSERT_EQ(t.rows.size(), 36u) << name;
    int unscored = 0;
    for (size_t i = 0; i < t.rows.size(); ++i) unscored += std::isnan(t.number(i, "P_1"));
    EXPECT_EQ(unscored, 2) << name;
  }
  // Per step: its status, then its warnings and notes of unscored rows.
  const qor_json::Value& steps = report["steps"];
  ASSERT_EQ(steps.size(), 5u);
  std::vector<std::vector<std::string>> said(5);
  const qor_json::Value& log = report["log"];
  for (size_t i = 0; i < log.size(); ++i) {
    const auto step = static_cast<size_t>(log[i]["step"].number);
    const int number = static_cast<int>(log[i]["number"].number);
    if (step < 5 && (log[i]["severity"].text == "WARNING" || number == 4900 || number == 4901))
      said[step].push_back(log[i]["severity"].text + ": " + log[i]["text"].text);
  }
  const std::string lead = "NOTE: Observations of the SCORE data set ";
  const std::string missing = " without a prediction because a model variable is missing: ";
  const std::string input_c = lead + "WORK.MC_FIT" + missing + "2; the first is observation 5, cc='' (a missing value).";
  const std::string new_c = lead + "WORK.MC_NEW" + missing + "2; the first is observation 2, cc='' (a missing value).";
  const std::string input_n = lead + "WORK.MC_FIT" + missing + "2; the first is observation 8, cn='.' (a missing value).";
  const std::string new_n = lead + "WORK.MC_NEW" + missing + "2; the first is observation 3, cn='.' (a missing value).";
  EXPECT_EQ(said[0], (std::vector<std::string>{input_c, new_c}));
  EXPECT_EQ(said[1], (std::vector<std::string>{new_c}));
  EXPECT_EQ(said[2], (std::vector<std::string>{input_n, new_n}));
  EXPECT_EQ(said[3], (std::vector<std::string>{new_n}));
  EXPECT_EQ(said[4], (std::vector<std::string>{
                         "WARNING: The SCORE data set WORK.MC_UNKNOWN has observations with CLASS levels or values "
                         "the model does not know; their predictions are missing.",
                         lead + "WORK.MC_UNKNOWN" + missing + "2; the first is observation 1, cc='' (a missing value).",
                         lead + "WORK.MC_UNKNOWN without a prediction because a CLASS value is not a level of the "
                                "model: 1; the first is observation 2, cc='z'."}));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(steps[i]["status"].number, 0) << "step " << i + 1;
  EXPECT_EQ(steps[4]["status"].number, 4) << "a warning";
  EXPECT_EQ(status_of("missing_class"), 1) << "the warning of the last step";
}

}  // namespace

namespace {

// Scored rows keep the scored data set's order and their own BY values, on
// the three scoring routes (the fitting step's SCORE of its input and of new
// data, INMODEL=), with a group without a model first, in the middle and
// last, and the scored BY variable g shorter than, as long as and longer
// than the fitted one: every row once, in input order (rid), P(y = 1) of
// its own group's model (glm, tests/reference/score_by_order_reference.R)
// or missing, each group without a model named once, and a BY step reads
// each result. Rows out of BY order are refused.
TEST_F(Scoring, ScoredRowsKeepTheirOrderAndByValuesOnEveryRoute) {
  const qor_json::Value& report = report_of("by_order");
  const std::map<std::string, std::pair<double, double>> models = {
      {"b", {-0.142152379753686, 2.61112053023014}},
      {"dd", {-0.0209887656384748, -1.21891751047427}},
      {"f", {-0.171015443383448, 0.549959097297671}}};
  // predict() at the scored x values, beside the coefficients.
  const std::map<std::string, std::vector<double>> predicted = {
      {"b", {0.0599020744253955, 0.464521628455698, 0.761951393786255, 0.977566883177952}},
      {"dd", {0.768156113804003, 0.494753001209914, 0.347409070733452, 0.135947466839563}},
      {"f", {0.327178418539579, 0.457350034597968, 0.525967641181727, 0.657894002025818}}};
  const double scored_x[4] = {-1, 0, 0.5, 1.5};
  const qor_json::Value& steps = report["steps"];
  const qor_json::Value& log = report["log"];
  ASSERT_EQ(steps.size(), 36u);
  const char* places[3] = {"first", "middle", "last"};
  const char* without[3][2] = {{"a", "aaa"}, {"c", "ccc"}, {"g", "ggg"}};
  const char* routes[7] = {"input", "short_step", "equal_step", "long_step", "short_inmodel", "equal_inmodel",
                           "long_inmodel"};
  auto step_groups = [&](size_t step) {
    std::vector<std::string> listed;
    for (size_t j = 0; j < steps[step]["by"].size(); ++j) listed.push_back(steps[step]["by"][j]["g"].text);
    return listed;
  };
  for (size_t k = 0; k < 3; ++k) {
    const std::string place = places[k];
    // The fitting step lists its input's groups, and the INMODEL= step
    // (which walks the stored model's groups to check it, survey its levels
    // and score) the stored groups: each once, in order.
    const Table fitted = read_csv(g_run->dir + "/bo_fit_" + place + ".csv");
    std::vector<std::string> fitted_groups;
    for (size_t i = 0; i < fitted.rows.size(); ++i)
      if (fitted_groups.empty() || fitted_groups.back() != fitted.text(i, "g")) fitted_groups.push_back(fitted.text(i, "g"));
    EXPECT_EQ(step_groups(9 * k), fitted_groups) << place;
    EXPECT_EQ(step_groups(9 * k + 1), (std::vector<std::string>{"b", "dd", "f"})) << place;
    for (size_t r = 0; r < 7; ++r) {
      const std::string route = routes[r];
      const std::string length = route == "input" ? "" : route.substr(0, route.find('_'));
      const std::string source = route == "input" ? "bo_fit_" + place : "bo_new_" + place + "_" + length;
      const std::string name = "bo_" + place + "_" + route;
      const Table in = read_csv(g_run->dir + "/" + source + ".csv");
      const Table out = output(name);
      ASSERT_EQ(out.rows.size(), in.rows.size()) << name;
      std::vector<std::string> groups;
      for (size_t i = 0; i < in.rows.size(); ++i) {
        const std::string what = name + " row " + std::to_string(i + 1);
        const std::string g = in.text(i, "g");
        EXPECT_EQ(out.text(i, "rid"), in.text(i, "rid")) << what;
        EXPECT_EQ(out.text(i, "g"), g) << what;
        const double x = in.number(i, "x");
        EXPECT_EQ(out.number(i, "x"), x) << what;
        if (groups.empty() || groups.back() != g) groups.push_back(g);
        const auto model = models.find(g);
        if (model == models.end()) {
          EXPECT_TRUE(std::isnan(out.number(i, "P_1"))) << what;
          continue;
        }
        const double eta = model->second.first + model->second.second * x;
        expect_near_rel(out.number(i, "P_1"), 1 / (1 + std::exp(-eta)), 1e-6, what);
        for (size_t j = 0; j < 4 && route != "input"; ++j) {
          if (x == scored_x[j]) expect_near_rel(out.number(i, "P_1"), predicted.at(g)[j], 1e-6, what);
        }
      }
      // The BY step that reads the result: its groups in order, none
      // refused for the order of the rows.
      const size_t by_step = 9 * k + 2 + r;
      EXPECT_EQ(step_groups(by_step), groups) << name;
      for (size_t i = 0; i < log.size(); ++i) {
        if (static_cast<size_t>(log[i]["step"].number) != by_step) continue;
        EXPECT_EQ(log[i]["text"].text.find("is not sorted"), std::string::npos) << name;
      }
      // The fitting and INMODEL= steps name each group without a model of
      // each scored data set once.
      const size_t scoring_step = 9 * k + (r >= 4 ? 1 : 0);
      std::string data_set = source;
      for (char& ch : data_set) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      const std::string missing_group = length == "long" ? without[k][1] : without[k][0];
      const std::string warning = "The BY group g=" + missing_group + " of the SCORE data set WORK." + data_set +
                                  " has no model; its observations are written with missing predictions.";
      int named = 0, others = 0;
      for (size_t i = 0; i < log.size(); ++i) {
        if (static_cast<size_t>(log[i]["step"].number) != scoring_step || log[i]["number"].number != 4720) continue;
        const std::string& text = log[i]["text"].text;
        if (text == warning) {
          ++named;
          // Of the group where the step has it; a group the step does not
          // have (its heading stands in the text log only) is no message's.
          const std::vector<std::string> listed = step_groups(scoring_step);
          if (std::find(listed.begin(), listed.end(), missing_group) != listed.end())
            EXPECT_EQ(log[i]["by"]["g"].text, missing_group) << name;
          else
            EXPECT_TRUE(log[i]["by"].is_null()) << name;
        } else if (text.find("WORK." + data_set + " ") != std::string::npos) {
          ++others;
        }
      }
      EXPECT_EQ(named, 1) << name;
      EXPECT_EQ(others, 0) << name;
    }
  }
  EXPECT_EQ(steps[27]["status"].number, 2000);
  bool refused = false;
  for (size_t i = 0; i < log.size(); ++i)
    refused = refused || log[i]["text"].text.rfind("Data set WORK.BO_UNSORTED is not sorted in ascending sequence of "
                                                   "the BY variable G: observation 2",
                                                   0) == 0;
  EXPECT_TRUE(refused);
  EXPECT_FALSE(std::filesystem::exists(g_run->dir + "/bo_unsorted_scored.csv"));

  // BY ... NOTSORTED: a group is a run of rows, and values come again
  // (the fit has b twice: models b1 and b2). Each row is written once with
  // its own BY values and scored by the model its column m names
  // (tests/reference/score_by_order_reference.R), on the three routes. The
  // rows come group by group as the models score them, the rows without a
  // model before the next scored group's rows: a data set whose groups come
  // in the fit's order keeps its order; bo_ns_mixed (runs b, ccc, dd, c, f,
  // b, dd, b, four rows each) comes in the order of the step's groups
  // (f, c, b, dd, b in the fit, where c fails; f, b, dd, b stored). Under
  // DESCENDING (f, dd, ccc, b) the group without a model keeps its place.
  // bo_split_fit has the runs b (b1), c (no model) and b (b2): the stored
  // model holds b1 and b2 next to each other, and INMODEL= under NOTSORTED
  // still scores each run of bo_split_new (b, c, dd, b) with its own model.
  std::map<std::string, std::pair<double, double>> ns_models = {
      {"b1", models.at("b")}, {"dd", models.at("dd")}, {"f", models.at("f")},
      {"b2", {0.98833261202714, 0.392262871235838}}};
  std::map<std::string, std::vector<double>> ns_predicted = {
      {"b1", predicted.at("b")}, {"dd", predicted.at("dd")}, {"f", predicted.at("f")},
      {"b2", {0.644756610970184, 0.728758456232147, 0.765749501878972, 0.828740470272758}}};
  struct RunRoute {
    const char* out;
    const char* scored;
    size_t step;
    std::vector<int> runs;  // the order of the four-row runs written; empty: the scored order
  };
  const RunRoute run_routes[] = {{"bo_ns_input", "bo_ns_fit", 28, {}},
                                 {"bo_ns_mixed_step", "bo_ns_mixed", 28, {2, 5, 4, 1, 3, 7, 6, 8}},
                                 {"bo_ns_ordered_step", "bo_ns_ordered", 28, {}},
                                 {"bo_ns_mixed_inmodel", "bo_ns_mixed", 29, {2, 4, 5, 1, 3, 7, 6, 8}},
                                 {"bo_ns_ordered_inmodel", "bo_ns_ordered", 29, {}},
                                 {"bo_ns_fit_inmodel", "bo_ns_fit", 29, {}},
                                 {"bo_desc_step", "bo_desc_new", 31, {}},
                                 {"bo_desc_inmodel", "bo_desc_new", 32, {}},
                                 {"bo_split_step", "bo_split_new", 33, {}},
                                 {"bo_split_inmodel", "bo_split_new", 34, {}}};
  for (const RunRoute& route : run_routes) {
    const std::string name = route.out;
    const Table in = read_csv(g_run->dir + "/" + route.scored + ".csv");
    const Table out = output(name);
    ASSERT_EQ(out.rows.size(), in.rows.size()) << name;
    std::vector<size_t> order;
    if (route.runs.empty())
      for (size_t i = 0; i < in.rows.size(); ++i) order.push_back(i);
    for (int run : route.runs)
      for (size_t j = 0; j < 4; ++j) order.push_back(4 * static_cast<size_t>(run - 1) + j);
    ASSERT_EQ(order.size(), in.rows.size()) << name;
    std::set<std::string> without;
    for (size_t i = 0; i < out.rows.size(); ++i) {
      const size_t r = order[i];
      const std::string what = name + " row " + std::to_string(i + 1);
      EXPECT_EQ(out.text(i, "rid"), in.text(r, "rid")) << what;
      EXPECT_EQ(out.text(i, "g"), in.text(r, "g")) << what;
      const double x = in.number(r, "x");
      EXPECT_EQ(out.number(i, "x"), x) << what;
      const std::string m = in.text(r, "m");
      if (m.empty()) {
        EXPECT_TRUE(std::isnan(out.number(i, "P_1"))) << what;
        without.insert(in.text(r, "g"));
        continue;
      }
      const auto& [a, b] = ns_models.at(m);
      expect_near_rel(out.number(i, "P_1"), 1 / (1 + std::exp(-(a + b * x))), 1e-6, what);
      for (size_t j = 0; j < 4; ++j)
        if (route.scored != std::string("bo_ns_fit") && x == scored_x[j])
          expect_near_rel(out.number(i, "P_1"), ns_predicted.at(m)[j], 1e-6, what);
    }
    // Each group without a model is named once, the message of its group
    // where the step has it.
    std::vector<std::string> listed;
    for (size_t j = 0; j < steps[route.step]["by"].size(); ++j) listed.push_back(steps[route.step]["by"][j]["g"].text);
    std::string data_set = route.scored;
    for (char& ch : data_set) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const std::string& g : without) {
      int named = 0;
      for (size_t i = 0; i < log.size(); ++i)
        if (static_cast<size_t>(log[i]["step"].number) == route.step && log[i]["number"].number == 4720 &&
            log[i]["text"].text == "The BY group g=" + g + " of the SCORE data set WORK." + data_set +
                                       " has no model; its observations are written with missing predictions.") {
          ++named;
          if (std::find(listed.begin(), listed.end(), g) != listed.end())
            EXPECT_EQ(log[i]["by"]["g"].text, g) << name;
          else
            EXPECT_TRUE(log[i]["by"].is_null()) << name;
        }
      EXPECT_EQ(named, 1) << name << " " << g;
    }
  }

  // The stored groups b1 and b2 are two groups of the INMODEL= step; under a
  // sorted BY list their models cannot be told apart, and the step fails.
  EXPECT_EQ(steps[34]["by"].size(), 2u);
  EXPECT_EQ(steps[35]["status"].number, 2000);
  EXPECT_FALSE(std::filesystem::exists(g_run->dir + "/bo_split_sorted.csv"));
  int refused_models = 0;
  for (size_t i = 0; i < log.size(); ++i)
    if (static_cast<size_t>(log[i]["step"].number) == 35 && log[i]["number"].number == 5890) {
      ++refused_models;
      EXPECT_EQ(log[i]["text"].text,
                "The model data set WORK.BO_SPLIT_MODEL holds more than one model of the BY group g=b, one after the "
                "other, as a step with BY ... NOTSORTED stores them: a BY statement with NOTSORTED reads each in its "
                "place.");
    }
  EXPECT_EQ(refused_models, 1);

  // The BY group of every message is one of its step's groups, or none.
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i]["by"].is_null()) continue;
    const size_t step = static_cast<size_t>(log[i]["step"].number);
    bool listed = false;
    for (size_t j = 0; j < steps[step]["by"].size(); ++j) listed = listed || steps[step]["by"][j]["g"].text == log[i]["by"]["g"].text;
    EXPECT_TRUE(listed) << "step " << step + 1 << ": " << log[i]["text"].text;
  }

  // INEST= is looked up by value: its rows need not be in BY order (f, dd,
  // b here); at MAXITER=0 each group starts, and stays, at its own row.
  const Table started = output("bo_inest_out");
  ASSERT_EQ(started.rows.size(), 3u);
  for (size_t i = 0; i < started.rows.size(); ++i) {
    const auto& [a, b] = models.at(started.text(i, "g"));
    expect_near_rel(started.number(i, "Intercept"), a, 1e-12, "INEST= " + started.text(i, "g"));
    expect_near_rel(started.number(i, "x"), b, 1e-12, "INEST= " + started.text(i, "g"));
  }
  for (size_t i = 0; i < log.size(); ++i) {
    if (static_cast<size_t>(log[i]["step"].number) != 30) continue;
    EXPECT_EQ(log[i]["text"].text.find("is not sorted"), std::string::npos) << log[i]["text"].text;
  }
}

// A BY group whose PRIOR= probabilities cannot be used (dd: no prior for
// y = 1) skips the SCORE statement there, and its rows are written all the
// same in their place with missing predictions, on the three routes, with
// a WARNING naming the group and a NOTE counting its rows; the other
// groups get P(y = 1) adjusted to their priors
// (tests/reference/score_prior_skip_reference.R).
TEST_F(Scoring, RowsOfAGroupSkippedForItsPriorsAreWrittenOnEveryRoute) {
  const qor_json::Value& report = report_of("prior_skip");
  const std::map<std::string, std::vector<double>> adjusted = {
      {"b", {0.0253027332613, 0.261131862176782, 0.565979549546288, 0.946676829492523}},
      {"f", {0.660454397895468, 0.771231659679487, 0.81611706380069, 0.884955419821284}}};
  const double scored_x[4] = {-1, 0, 0.5, 1.5};
  struct Route {
    const char* out;
    const char* scored;
    size_t step;
    bool new_data;  // scored at the x values R predicts at
    int64_t skipped_rows;
  };
  // ps_unsorted reads the same priors with the groups interleaved: PRIOR=
  // is looked up by value wherever its rows are.
  const Route routes[] = {{"ps_input", "bo_fit_middle", 0, false, 20},
                          {"ps_step", "bo_new_middle_equal", 0, true, 4},
                          {"ps_inmodel", "bo_new_middle_equal", 1, true, 4},
                          {"ps_unsorted", "bo_new_middle_equal", 3, true, 4}};
  const qor_json::Value& log = report["log"];
  for (const Route& route : routes) {
    const std::string name = route.out;
    const Table in = read_csv(g_run->dir + "/" + route.scored + ".csv");
    const Table out = output(route.out);
    ASSERT_EQ(out.rows.size(), in.rows.size()) << name;
    for (size_t i = 0; i < in.rows.size(); ++i) {
      const std::string what = name + " row " + std::to_string(i + 1);
      const std::string g = in.text(i, "g");
      EXPECT_EQ(out.text(i, "rid"), in.text(i, "rid")) << what;
      EXPECT_EQ(out.text(i, "g"), g) << what;
      EXPECT_EQ(out.text(i, "F_y"), in.text(i, "y")) << what;
      const auto model = adjusted.find(g);
      if (model == adjusted.end()) {
        for (const char* p : {"P_0", "P_1"}) EXPECT_TRUE(std::isnan(out.number(i, p))) << what << " " << p;
        EXPECT_EQ(out.text(i, "I_y"), "") << what;
        continue;
      }
      EXPECT_FALSE(std::isnan(out.number(i, "P_1"))) << what;
      for (size_t j = 0; j < 4; ++j)
        if (route.new_data && out.number(i, "x") == scored_x[j])
          expect_near_rel(out.number(i, "P_1"), model->second[j], 1e-6, what);
    }
    std::string data_set = route.scored;
    for (char& ch : data_set) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string warning = "The BY group g=dd of the SCORE data set WORK." + data_set +
                                " is not scored, as the SCORE statement is skipped for it; its observations are "
                                "written with missing predictions.";
    const std::string note = "Observations of the SCORE data set WORK." + data_set +
                             " without a prediction because the SCORE statement is skipped for their BY group: " +
                             std::to_string(route.skipped_rows) + ", those of BY group g=dd.";
    int warned = 0, noted = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      if (static_cast<size_t>(log[i]["step"].number) != route.step) continue;
      warned += log[i]["severity"].text == "WARNING" && log[i]["text"].text == warning;
      noted += log[i]["severity"].text == "NOTE" && log[i]["text"].text == note;
    }
    EXPECT_EQ(warned, 1) << name;
    EXPECT_EQ(noted, 1) << name;
    // Through INMODEL= the rows of group c (no model), which come before
    // dd's, are written before dd's statement is skipped: the messages
    // come in the groups' order; c is no group of the step (its heading
    // stands in the text log only), dd's messages are dd's.
    if (route.step == 0) continue;
    size_t c_warning = log.size(), dd_skip = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
      if (static_cast<size_t>(log[i]["step"].number) != route.step) continue;
      if (log[i]["number"].number == 4720 && c_warning == log.size()) {
        c_warning = i;
        EXPECT_TRUE(log[i]["by"].is_null()) << name;
      }
      if (log[i]["severity"].text == "WARNING" && log[i]["text"].text.find("does not give a usable prior") !=
                                                       std::string::npos && dd_skip == log.size()) {
        dd_skip = i;
        EXPECT_EQ(log[i]["by"]["g"].text, "dd") << name;
      }
    }
    EXPECT_LT(c_warning, dd_skip) << name;
    EXPECT_LT(dd_skip, log.size()) << name;
  }
  EXPECT_EQ(report["steps"][1]["status"].number, 4);
  // PRIOREVENT= under NOINT ends the scoring of group c (one response
  // level) at its statement: the rows of that statement and of the next one
  // are written without predictions, the other groups' rows are scored.
  for (const auto& [out_name, scored] : {std::pair<const char*, const char*>{"pe_input", "bo_fit_middle"},
                                         std::pair<const char*, const char*>{"pe_new", "bo_new_middle_equal"}}) {
    const Table in = read_csv(g_run->dir + "/" + scored + ".csv");
    const Table out = output(out_name);
    ASSERT_EQ(out.rows.size(), in.rows.size()) << out_name;
    for (size_t i = 0; i < in.rows.size(); ++i) {
      EXPECT_EQ(out.text(i, "rid"), in.text(i, "rid")) << out_name << " row " << i + 1;
      EXPECT_EQ(std::isnan(out.number(i, "P_1")), in.text(i, "g") == "c") << out_name << " row " << i + 1;
    }
  }
}

}  // namespace
