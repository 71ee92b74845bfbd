// Survey-design variance through the procedure run: each case attaches a
// survey design (strata, clusters, rates) with the test entry and runs one
// step on the api schools data (tests/survey/api.csv, written by the R
// script). Expected covariances and Rao-Scott statistics come from R's
// survey package and hand computations: tests/reference/survey_reference.R
// (output in survey_reference.out) and, for the domain, t-statistic,
// small-sample-adjustment, NOINT, events/trials and ROC-refit cases,
// tests/reference/survey_more_reference.R (api_et.csv written by it).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/log/log.h"
#include "host/output/report.h"
#include "module/statements/statements.h"
#include "module/survey/entry.h"
#include "module/survey/survey.h"
#include "tests/support/host_fixture.h"
#include "tests/support/json_reader.h"

namespace {

// The api data with its rows in the file's order, or reversed.
std::string api_csv(bool reversed, const char* file = "api.csv") {
  std::ifstream in(std::string(QOR_SOURCE_DIR) + "/tests/survey/" + file);
  std::string header, line;
  std::getline(in, header);
  std::vector<std::string> rows;
  while (std::getline(in, line)) rows.push_back(line);
  if (reversed) std::reverse(rows.begin(), rows.end());
  std::string out = header + "\n";
  for (const auto& r : rows) out += r + "\n";
  return out;
}

// Distinct values of one column of the api data (as the host formats them).
std::vector<std::string> levels_of(const std::string& column) {
  std::ifstream in(std::string(QOR_SOURCE_DIR) + "/tests/survey/api.csv");
  std::string header, line;
  std::getline(in, header);
  std::vector<std::string> names;
  std::stringstream hs(header);
  for (std::string f; std::getline(hs, f, ',');) names.push_back(f);
  const size_t at = std::find(names.begin(), names.end(), column) - names.begin();
  std::set<std::string> seen;
  std::vector<std::string> out;
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    std::string f;
    for (size_t i = 0; i <= at; ++i) std::getline(ls, f, ',');
    if (seen.insert(f).second) out.push_back(f);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct StepRun {
  int32_t status = -1;
  qor_json::Value report;
  std::vector<host::log::Entry> log;
  // Lower triangle of the first table named `name`, column by column (as R lists it).
  std::vector<double> lower(const std::string& name, int32_t first_column) const {
    std::vector<double> out;
    for (const auto& t : report["tables"].items) {
      if (t["name"].text != name) continue;
      for (size_t c = 0; c < t["rows"].size(); ++c)
        for (size_t r = c; r < t["rows"].size(); ++r) out.push_back(t["rows"][r][first_column + c].number);
      break;
    }
    return out;
  }
  int count(int32_t catalogue, int32_t number) const {
    return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const host::log::Entry& e) {
      return e.catalogue == catalogue && e.number == number;
    }));
  }
};

StepRun run_in_survey_state(const std::string& data, const std::string& step, const SurveyDesignRequest* design) {
  const std::string work = qor_test::make_temp_dir();
  qor_test::write_file(work + "/api.csv", data);
  host::Settings settings;
  settings.work_dir = work;
  settings.log_to_stderr = false;
  host::initialize(settings);
  qor_test::install_host();
  host::output::reset_run();
  host::output::set_report_paths({"", work + "/r.json", ""});
  const size_t first = host::log::entries().size();
  host::StepSource source;
  source.procedure = "PELKANOR";
  source.text = step;
  host::output::begin_step("PELKANOR");
  set_survey_design_request(design);
  StepRun run;
  run.status = host::run_step(run_procedure, source);
  set_survey_design_request(nullptr);
  host::output::end_step(run.status);
  EXPECT_TRUE(host::output::write_reports());
  run.report = qor_json::parse(qor_test::read_file(work + "/r.json"));
  host::output::set_report_paths({});
  const auto& e = host::log::entries();
  run.log.assign(e.begin() + static_cast<std::ptrdiff_t>(first), e.end());
  std::filesystem::remove_all(work);
  return run;
}

const char* kBinaryStep = "proc pelkanor data=api; model y(event='1') = ell meals / covb gconv=1e-12; weight pw;";

struct Design {
  std::vector<std::string> strata_levels = levels_of("stype"), cluster_levels = levels_of("dnum");
  std::vector<const char*> strata_ptrs, cluster_ptrs;
  SurveyDesignVariable strata{}, clusters{};
  SurveyDesignRequest request{};
  Design(bool with_strata, bool with_clusters) {
    for (auto& s : strata_levels) strata_ptrs.push_back(s.c_str());
    for (auto& s : cluster_levels) cluster_ptrs.push_back(s.c_str());
    strata = {"stype", static_cast<int32_t>(strata_ptrs.size()), strata_ptrs.data()};
    clusters = {"dnum", static_cast<int32_t>(cluster_ptrs.size()), cluster_ptrs.data()};
    request.strata = with_strata ? &strata : nullptr;
    request.strata_count = with_strata ? 1 : 0;
    request.clusters = with_clusters ? &clusters : nullptr;
    request.cluster_count = with_clusters ? 1 : 0;
    request.variance_adjustment = 1;
    request.design_df = 100;
  }
};

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << i;
}

// vcov(svyglm(..., quasibinomial())) x (n - 1)/(n - p), lower triangles.
TEST(SurveyCovariance, MatchesDesignBasedCovarianceOfEachDesign) {
  struct Case {
    const char* name;
    bool strata, clusters, rates;
    std::vector<double> want;
  } cases[] = {
      {"strat", true, false, false,
       {1.043724546243e-01, 1.459156826904e-04, -1.646784064339e-03, 1.803336625326e-04, -9.014070409945e-05, 7.860085680898e-05}},
      {"clust", false, true, false,
       {1.026954940952e-01, -1.701616090658e-04, -1.417270779689e-03, 1.689189341325e-04, -7.623385907955e-05, 6.644867148816e-05}},
      {"stratclust", true, true, false,
       {9.708856381245e-02, 7.101377284805e-05, -1.644616200277e-03, 1.886906880304e-04, -9.000358805249e-05, 8.542286371833e-05}},
      {"stratfpc", true, false, true,
       {1.005701948953e-01, 1.251640758847e-04, -1.578556633404e-03, 1.746001960724e-04, -8.688867609550e-05, 7.558452697799e-05}},
  };
  const double rates[] = {0.0226193168966297, 0.0662251655629139, 0.0491159135559921};  // E H M
  for (const Case& c : cases) {
    for (bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (reversed ? " reversed" : ""));
      Design d(c.strata, c.clusters);
      d.request.rates_given = c.rates;
      d.request.stratum_rates = c.rates ? rates : nullptr;
      const StepRun r = run_in_survey_state(api_csv(reversed), kBinaryStep, &d.request);
      EXPECT_EQ(r.status, 0);
      for (const auto& e : r.log) if (e.severity == host::log::kError) ADD_FAILURE() << e.text;
      expect_near_all(r.lower("CovB", 1), c.want, 1e-8);
    }
  }
}

// The cumulative logit (Newton-Raphson, so that the bread is the inverse
// observed information, as in R): against the sandwich computed in R at
// polished estimates, and against svyolr within the three digits of its
// numerical Hessian (its slopes have the opposite sign). Four parameters in
// the (n - 1)/(n - p) factor.
TEST(SurveyCovariance, CumulativeLogitMatchesOrdinalDesignCovariance) {
  Design d(true, false);
  const StepRun r = run_in_survey_state(
      api_csv(false), "proc pelkanor data=api; model g = ell meals / covb gconv=1e-12 technique=newton; weight pw;",
      &d.request);
  EXPECT_EQ(r.status, 0);
  const std::vector<double> got = r.lower("CovB", 1);
  expect_near_all(got,
                  {1.996805585834e-01, 1.173890937436e-01, 1.818726869966e-03, -3.968477488586e-03, 1.148615766540e-01,
                   8.837209426726e-04, -2.660372442149e-03, 2.655622297161e-04, -1.501467525790e-04, 1.453681006290e-04},
                  1e-7);
  const double svyolr[] = {1.995709795268e-01, 1.173143663732e-01, 1.819406329727e-03, -3.966873243491e-03,
                           1.148105469290e-01, 8.843356867660e-04, -2.659351658439e-03, 2.655925830485e-04,
                           -1.501800292527e-04, 1.453590447772e-04};
  for (size_t i = 0; i < got.size() && i < 10; ++i) EXPECT_NEAR(got[i], svyolr[i], 2e-3 * std::fabs(svyolr[i])) << i;
}

// BY groups: each school type's clustered design on its own; every group
// gets its own covariance (and the arrays of its own pool).
TEST(SurveyCovariance, EachByGroupHasItsOwnDesign) {
  std::string csv = api_csv(false);
  std::stringstream in(csv);
  std::string header, line;
  std::getline(in, header);
  std::vector<std::string> rows;
  while (std::getline(in, line)) rows.push_back(line);
  std::stable_sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) { return a[0] < b[0]; });
  csv = header + "\n";
  for (const auto& r : rows) csv += r + "\n";
  Design d(false, true);
  const StepRun r = run_in_survey_state(
      csv, "proc pelkanor data=api; by stype; model y(event='1') = ell meals / covb gconv=1e-12; weight pw;", &d.request);
  EXPECT_EQ(r.status, 0);
  const std::vector<std::vector<double>> want = {
      {3.445410441543e-01, -2.341997505824e-03, -3.482403350760e-03, 5.344674222026e-04, -2.315903125469e-04, 1.995953057699e-04},
      {1.959853187995e-01, -3.779368659971e-03, -2.167353210334e-03, 1.227439162850e-03, -4.202930215303e-04, 2.621563208775e-04},
      {1.887117188518e+00, -5.225841385883e-03, -2.739507241155e-02, 5.426386253350e-04, -1.392034760679e-04, 5.228046148996e-04}};
  size_t group = 0;
  for (const auto& t : r.report["tables"].items) {
    if (t["name"].text != "CovB") continue;
    ASSERT_LT(group, want.size());
    std::vector<double> got;
    for (size_t c = 0; c < t["rows"].size(); ++c)
      for (size_t k = c; k < t["rows"].size(); ++k) got.push_back(t["rows"][k][1 + c].number);
    SCOPED_TRACE(group);
    expect_near_all(got, want[group++], 1e-7);
  }
  EXPECT_EQ(group, 3u);
}

// The generalized logit (reference level 3): against the same sandwich in R.
TEST(SurveyCovariance, GeneralizedLogitMatchesHandSandwich) {
  Design d(true, false);
  const StepRun r = run_in_survey_state(
      api_csv(true), "proc pelkanor data=api; model g = ell meals / link=glogit covb gconv=1e-12; weight pw;", &d.request);
  EXPECT_EQ(r.status, 0);
  expect_near_all(r.lower("CovB", 1),
                  {5.160852361017e-01, 1.041697234911e-01, 1.131427277761e-03, -2.121526345059e-04, -1.023950733423e-02,
                   -3.369515233627e-03, 1.633756930369e-01, -1.589810082045e-03, -1.873397929451e-03, -2.318949115146e-03,
                   -3.129946036186e-03, 9.953599072321e-04, 8.407512528195e-04, -3.793654339718e-04, -2.611640717626e-04,
                   8.764625162560e-04, -2.796838120890e-04, -2.684994297330e-04, 3.713160195049e-04, 1.965983527424e-04,
                   2.032693848452e-04},
                  1e-7);
}

// Without strata and clusters, the design-based sandwich asked for anyway is
// the simple-random-sampling one: inverse weighted information around the
// weighted covariance of the score contributions, computed by hand in R.
TEST(SurveyCovariance, UnstratifiedSandwichIsTheSimpleRandomSamplingCovariance) {
  Design d(false, false);
  d.request.force_sandwich = 1;
  const StepRun r = run_in_survey_state(api_csv(false), kBinaryStep, &d.request);
  EXPECT_EQ(r.status, 0);
  expect_near_all(r.lower("CovB", 1),
                  {1.091869842857e-01, 1.524623986742e-04, -1.690954712791e-03, 1.789536848254e-04, -8.967223796616e-05,
                   7.954824199744e-05},
                  1e-8);
}

// Global tests of the stratified design: the likelihood-ratio row divided by
// the mean design effect (first order), and also by 1 + a^2 with its degrees
// of freedom (second order); the design-effect matrix compares the design
// covariance with the simple-random-sampling one. The Wald row uses the
// design covariance, the score row the design-based covariance of the score
// contributions at the intercept-only estimates.
TEST(SurveyGlobalTests, RaoScottCorrectionsMatchHandComputation) {
  const double lr = 2.667392545527e-01, first = 2.698713166866e-01, second = 2.696608808843e-01,
               second_df = 1.998440473001e+00, wald = 2.591232674978e-01,
               score = 2.592659406583e-01;
  for (int order : {0, 1, 2}) {
    for (bool chisq_only : {true, false}) {
      SCOPED_TRACE(std::to_string(order) + (chisq_only ? " chi-square" : " F"));
      Design d(true, false);
      d.request.correction_order = order;
      d.request.chisq_only = chisq_only;
      const StepRun r = run_in_survey_state(api_csv(false), kBinaryStep, &d.request);
      EXPECT_EQ(r.status, 0);
      const qor_json::Value* table = nullptr;
      for (const auto& t : r.report["tables"].items)
        if (t["name"].text == "GlobalTests") table = &t;
      ASSERT_NE(table, nullptr);
      const auto& rows = (*table)["rows"];
      ASSERT_EQ(rows.size(), 3u);
      const double want_lr = order == 0 ? lr : order == 1 ? first : second;
      const double want_df = order == 2 ? second_df : 2;
      EXPECT_NEAR(rows[0][1].number, want_lr, 1e-7);
      EXPECT_NEAR(rows[0][2].number, want_df, 1e-7);
      EXPECT_NEAR(rows[1][1].number, score, 1e-7);
      EXPECT_NEAR(rows[2][1].number, wald, 1e-7);
      if (!chisq_only) {
        // Num DF, Den DF, F: the corrected row's denominator is df x design df.
        EXPECT_NEAR(rows[0][3].number, order == 0 ? 100 : want_df * 100, 1e-6);
        EXPECT_NEAR(rows[0][4].number, want_lr / want_df, 1e-7);
        EXPECT_NEAR(rows[2][4].number, wald / 2, 1e-7);
      }
    }
  }
}

// The Rao-Scott corrections do not depend on a covariate's units: with
// meals times 10^k the design-effect matrix's off-diagonal entries scale by
// 10^k and 10^-k, yet its rank (the corrected degrees of freedom) and its
// traces are those of the first units.
TEST(SurveyGlobalTests, RaoScottCorrectionsDoNotDependOnTheUnits) {
  const double second = 2.696608808843e-01, second_df = 1.998440473001e+00;
  for (int k : {-12, -6, 6, 12}) {
    SCOPED_TRACE("meals times 10^" + std::to_string(k));
    std::stringstream in(api_csv(false));
    std::string line, csv;
    std::getline(in, line);
    csv = line + "\n";  // stype,dnum,pw,fpc,y,ell,meals,g
    while (std::getline(in, line)) {
      std::vector<std::string> f;
      std::stringstream ls(line);
      for (std::string v; std::getline(ls, v, ',');) f.push_back(v);
      char meals[40];
      std::snprintf(meals, sizeof meals, "%.17g", std::stod(f[6]) * std::pow(10.0, k));
      f[6] = meals;
      for (size_t i = 0; i < f.size(); ++i) csv += (i ? "," : "") + f[i];
      csv += "\n";
    }
    Design d(true, false);
    d.request.correction_order = 2;
    d.request.chisq_only = true;
    const StepRun r = run_in_survey_state(csv, kBinaryStep, &d.request);
    EXPECT_EQ(r.status, 0);
    const qor_json::Value* table = nullptr;
    for (const auto& t : r.report["tables"].items)
      if (t["name"].text == "GlobalTests") table = &t;
    ASSERT_NE(table, nullptr);
    const auto& rows = (*table)["rows"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_NEAR(rows[0][1].number, second, 1e-7);
    EXPECT_NEAR(rows[0][2].number, second_df, 1e-7);
  }
}

// "StrataInfo" of the stratified clustered design with rates: one row per
// stratum with its level, observations, clusters (districts) and rate.
TEST(SurveyTables, StrataInfoListsEachStratum) {
  const double rates[] = {0.0226193168966297, 0.0662251655629139, 0.0491159135559921};  // E H M
  Design d(true, true);
  d.request.rates_given = 1;
  d.request.stratum_rates = rates;
  d.request.print_strata_info = 1;
  const StepRun r = run_in_survey_state(api_csv(false), kBinaryStep, &d.request);
  EXPECT_EQ(r.status, 0);
  const qor_json::Value* table = nullptr;
  for (const auto& t : r.report["tables"].items)
    if (t["name"].text == "StrataInfo") table = &t;
  ASSERT_NE(table, nullptr);
  const auto& rows = (*table)["rows"];
  ASSERT_EQ(rows.size(), 3u);
  const char* level[] = {"E", "H", "M"};
  const double obs[] = {100, 50, 50}, clusters[] = {75, 42, 45};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(rows[i][0].number, static_cast<double>(i + 1));
    EXPECT_EQ(rows[i][1].text, level[i]);
    EXPECT_EQ(rows[i][2].number, obs[i]);
    EXPECT_EQ(rows[i][3].number, clusters[i]);
    EXPECT_NEAR(rows[i][4].number, rates[i], 1e-15);
  }
}

// A small design: stratum A holds one observation in one cluster, stratum B
// two clusters, stratum C three; every cluster of B and C several rows.
std::string small_design_csv(bool one_cluster) {
  std::string out = "st,cl,y,x,w\n";
  int row = 0;
  auto add = [&](const char* st, int cl, int count) {
    for (int i = 0; i < count; ++i, ++row)
      out += std::string(st) + "," + std::to_string(one_cluster ? 1 : cl) + "," + std::to_string((row * 7 + 3) % 5 < 2 ? 1 : 0) +
             "," + std::to_string((row * 37) % 11) + "," + std::to_string(1 + row % 3) + "\n";
  };
  add("A", 1, 1);
  add("B", 2, 5);
  add("B", 3, 6);
  add("C", 4, 5);
  add("C", 5, 4);
  add("C", 6, 6);
  return out;
}

// Degenerate designs: a stratum with one unit is left out with a warning
// (one observation: 8121; one cluster: 8119), which gives the step a
// warning's status; an unstratified design with a single cluster keeps the
// model-based covariance, returns 4 and says 8120.
TEST(SurveyCovariance, DegenerateDesignsGiveTheirMessages) {
  const char* step = "proc pelkanor data=api; model y(event='1') = x / covb; weight w;";
  const char* st_levels[] = {"A", "B", "C"};
  const char* cl_levels[] = {"1", "2", "3", "4", "5", "6"};
  SurveyDesignVariable strata{"st", 3, st_levels}, clusters{"cl", 6, cl_levels};
  struct Case {
    bool strata, clusters, one_cluster;
    int32_t message, status;
  } cases[] = {{true, false, false, 8121, 4}, {true, true, false, 8119, 4}, {false, true, true, 8120, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    SurveyDesignRequest request{};
    request.strata = c.strata ? &strata : nullptr;
    request.strata_count = c.strata ? 1 : 0;
    request.clusters = c.clusters ? &clusters : nullptr;
    request.cluster_count = c.clusters ? 1 : 0;
    request.variance_adjustment = 1;
    const StepRun r = run_in_survey_state(small_design_csv(c.one_cluster), step, &request);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.count(718, c.message), 1);
    for (int32_t other : {8119, 8120, 8121, 8122}) {
      if (other != c.message) {
        EXPECT_EQ(r.count(718, other), 0) << other;
      }
    }
  }
}

// Tables of a run by name, and one column of a table by its name.
std::vector<const qor_json::Value*> tables_named(const StepRun& r, const std::string& name) {
  std::vector<const qor_json::Value*> out;
  for (const auto& t : r.report["tables"].items)
    if (t["name"].text == name) out.push_back(&t);
  return out;
}
int column_of(const qor_json::Value& t, const std::string& name) {
  for (size_t i = 0; i < t["columns"].size(); ++i)
    if (t["columns"][i]["name"].text == name) return static_cast<int>(i);
  ADD_FAILURE() << "no column " << name;
  return 0;
}

// A domain analysis (schools of type E in the clustered design) against
// svyglm on the subset of the design, which keeps every cluster: the
// covariance, the domain counts, the domain column of the tables and the
// likelihood-ratio statistic normalised by the domain's own weights.
TEST(SurveyDomain, DomainAnalysisMatchesTheSubsetOfTheDesign) {
  Design d(false, true);
  const char* stype_levels[] = {"E", "H", "M"};
  const SurveyDesignVariable domain{"stype", 3, stype_levels};
  const char* current[] = {"E"};
  d.request.domains = &domain;
  d.request.domain_count = 1;
  d.request.domain_levels = current;
  const StepRun r = run_in_survey_state(api_csv(true), kBinaryStep, &d.request);
  EXPECT_EQ(r.status, 0);
  for (const auto& e : r.log) if (e.severity == host::log::kError) ADD_FAILURE() << e.text;
  expect_near_all(r.lower("CovB", 1),
                  {3.389719657639e-01, -2.304142022649e-03, -3.426114622389e-03, 5.258284196168e-04, -2.278469425569e-04,
                   1.963690953574e-04},
                  1e-7);
  const auto estimates = tables_named(r, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 1u);
  const auto& pe = *estimates[0];
  const double coef[] = {2.163999279085e+00, -1.163438747546e-02, 8.806869953010e-03};
  ASSERT_EQ(pe["rows"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(pe["rows"][i][column_of(pe, "Estimate")].number, coef[i], 1e-6 * std::fabs(coef[i]));
    EXPECT_EQ(pe["rows"][i][column_of(pe, "stype")].text, "E");
  }
  const auto summary = tables_named(r, "DomainSummary");
  ASSERT_EQ(summary.size(), 1u);
  const auto& rows = (*summary[0])["rows"];
  ASSERT_EQ(rows.size(), 5u);
  const double want[] = {200, 100, 100, 100, 4.420999908447e+03};
  for (size_t i = 0; i < 5; ++i) {
    const auto& v = rows[i][1];
    const double got = v.text.empty() ? v.number : std::stod(v.text);
    EXPECT_NEAR(got, want[i], 1e-6) << i;
  }
  // "NObs" keeps the domain's sum of weights (the others carry the marker
  // weight), by which the likelihood-ratio statistic is normalised; the
  // domain summary comes with the descriptive tables, before the fit.
  const auto nobs = tables_named(r, "NObs");
  ASSERT_EQ(nobs.size(), 1u);
  const auto& nrows = (*nobs[0])["rows"];
  EXPECT_NEAR(nrows[nrows.size() - 1][column_of(*nobs[0], "N")].number, 4.420999908447e+03, 1e-6);
  std::vector<std::string> order;
  for (const auto& t : r.report["tables"].items) order.push_back(t["name"].text);
  const auto at = [&](const char* n) { return std::find(order.begin(), order.end(), n) - order.begin(); };
  EXPECT_LT(at("DomainSummary"), at("ConvergenceStatus"));
  EXPECT_LT(at("NObs"), at("DomainSummary"));
  const auto global = tables_named(r, "GlobalTests");
  ASSERT_EQ(global.size(), 1u);
  EXPECT_NEAR((*global[0])["rows"][0][1].number, 2.672499138444e-01, 1e-7);
  EXPECT_EQ((*global[0])["rows"][0][column_of(*global[0], "stype")].text, "E");
}

// The contrast and odds-ratio tables of a domain analysis carry the domain
// column too: stratum C of the small design as the domain, on the rows of C
// alone.
TEST(SurveyDomain, StatementTablesCarryTheDomainColumn) {
  const char* st_levels[] = {"A", "B", "C"};
  const char* cl_levels[] = {"1", "2", "3", "4", "5", "6"};
  SurveyDesignVariable clusters{"cl", 6, cl_levels};
  const SurveyDesignVariable domain{"st", 3, st_levels};
  const char* current[] = {"C"};
  SurveyDesignRequest request{};
  request.clusters = &clusters;
  request.cluster_count = 1;
  request.variance_adjustment = 1;
  request.domains = &domain;
  request.domain_count = 1;
  request.domain_levels = current;
  std::stringstream all(small_design_csv(false));
  std::string rows, line;
  while (std::getline(all, line))
    if (line[0] != 'A' && line[0] != 'B') rows += line + "\n";
  const StepRun r = run_in_survey_state(
      rows,
      "proc pelkanor data=api; model y(event='1') = x; contrast 'x' x 1 / estimate=exp; oddsratio x;",
      &request);
  for (const auto& e : r.log) if (e.severity == host::log::kError) ADD_FAILURE() << e.text;
  for (const char* name : {"ContrastTest", "ContrastEstimate", "OddsRatiosWald"}) {
    SCOPED_TRACE(name);
    const auto tables = tables_named(r, name);
    ASSERT_EQ(tables.size(), 1u);
    const auto& t = *tables[0];
    ASSERT_GT(t["rows"].size(), 0u);
    const int at = column_of(t, "st");
    for (size_t i = 0; i < t["rows"].size(); ++i) EXPECT_EQ(t["rows"][i][at].text, "C") << i;
  }
}

// A numeric domain (g = 3) without weights: "DomainSummary" has no weight
// entry, and the domain column shows the level's number.
TEST(SurveyDomain, NumericDomainWithoutWeights) {
  Design d(true, false);
  const char* g_levels[] = {"1", "2", "3"};
  const SurveyDesignVariable domain{"g", 3, g_levels};
  const char* current[] = {"3"};
  d.request.domains = &domain;
  d.request.domain_count = 1;
  d.request.domain_levels = current;
  const StepRun r = run_in_survey_state(api_csv(false), "proc pelkanor data=api; model y(event='1') = ell meals;",
                                        &d.request);
  const auto summary = tables_named(r, "DomainSummary");
  ASSERT_EQ(summary.size(), 1u);
  const auto& rows = (*summary[0])["rows"];
  ASSERT_EQ(rows.size(), 4u);
  const double want[] = {200, 127, 73, 73};
  for (size_t i = 0; i < 4; ++i) {
    const auto& v = rows[i][1];
    EXPECT_EQ(v.text.empty() ? v.number : std::stod(v.text), want[i]) << i;
  }
  const auto& pe = *tables_named(r, "ParameterEstimates").at(0);
  EXPECT_EQ(pe["rows"][0][column_of(pe, "g")].number, 3);
}

// Design-based t statistics of the stratified clustered design: the design
// degrees of freedom are the clusters within strata less the strata (159),
// the standard errors carry the (n - 1)/(n - p) factor.
TEST(SurveyTStatistics, EstimatesCarryTStatisticsWithTheDesignDegreesOfFreedom) {
  Design d(true, true);
  d.request.design_df = 0;
  d.request.parameter_limits = 1;
  const StepRun r = run_in_survey_state(api_csv(false), kBinaryStep, &d.request);
  EXPECT_EQ(r.status, 0);
  const auto estimates = tables_named(r, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 1u);
  const auto& pe = *estimates[0];
  const double t[] = {5.007883851853e+00, -4.972933444433e-01, 3.813665652245e-01},
               p[] = {1.448658437354e-06, 6.196691815133e-01, 7.034403976877e-01},
               lower[] = {9.450186066256e-01, -3.396053853040e-02, -1.472904075961e-02},
               upper[] = {2.175798240548e+00, 2.029842542102e-02, 2.177856282668e-02};
  ASSERT_EQ(pe["rows"].size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& row = pe["rows"][i];
    EXPECT_NEAR(row[column_of(pe, "tValue")].number, t[i], 1e-7 * std::fabs(t[i]));
    EXPECT_NEAR(row[column_of(pe, "Probt")].number, p[i], 1e-7 * p[i]);
    EXPECT_NEAR(row[column_of(pe, "LowerCL")].number, lower[i], 1e-7 * std::fabs(lower[i]));
    EXPECT_NEAR(row[column_of(pe, "UpperCL")].number, upper[i], 1e-7 * std::fabs(upper[i]));
  }
  const auto global = tables_named(r, "GlobalTests");
  ASSERT_EQ(global.size(), 1u);
  EXPECT_EQ((*global[0])["rows"][2][column_of(*global[0], "DenDF")].number, 159);
  // Wald (chi-square) form: no t columns.
  d.request.chisq_only = 1;
  const StepRun w = run_in_survey_state(api_csv(false), kBinaryStep, &d.request);
  const auto& pw = *tables_named(w, "ParameterEstimates").at(0);
  for (size_t i = 0; i < pw["columns"].size(); ++i) EXPECT_NE(pw["columns"][i]["name"].text, "tValue");
}

// The small-sample adjustment of the clustered design: A G A + kappa lambda A
// with kappa = max(tr(A G) / p, 1) and lambda = min(bound, p / (m - p)),
// computed in R; with the bound below p / (m - p) the bound decides.
TEST(SurveyCovariance, SmallSampleAdjustmentAddsTheScaledBread) {
  struct Case {
    double bound;
    std::vector<double> want;
  } cases[] = {
      {0.5, {1.054186752208e-01, -1.581652197359e-04, -1.464374053766e-03, 1.725883876423e-04, -7.828991725641e-05, 6.843633252611e-05}},
      {0.001, {1.028153140647e-01, -1.696337679353e-04, -1.419343323748e-03, 1.690803900870e-04, -7.632432563934e-05, 6.653612857383e-05}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bound);
    Design d(false, true);
    d.request.variance_adjustment = 2;
    d.request.adjust_bound = c.bound;
    d.request.deff_floor = 1;
    const StepRun r = run_in_survey_state(api_csv(false), kBinaryStep, &d.request);
    EXPECT_EQ(r.status, 0);
    expect_near_all(r.lower("CovB", 1), c.want, 1e-7);
    // The variance-estimation summary names the adjustment and gives its
    // two bounds as numbers.
    std::map<std::string, qor_json::Value> entries;
    for (const auto& t : r.report["tables"].items)
      if (t["name"].text == "VarianceEstimation")
        for (const auto& row : t["rows"].items) entries[row[0].text] = row[1];
    EXPECT_EQ(entries["Variance Adjustment"].text, "Morel");
    EXPECT_EQ(entries["Upper Bound of the Adjustment"].kind, qor_json::Value::kNumber);
    EXPECT_EQ(entries["Upper Bound of the Adjustment"].number, c.bound);
    EXPECT_EQ(entries["Lower Bound of the Design Effect"].number, 1);
  }
}

// NOINT (two slopes, stratified design), events/trials (clustered design,
// each row's events and non-events in its cluster) against svyglm; and a
// ROC statement's refit (y on ell) gets its own design-based covariance.
TEST(SurveyCovariance, NointEventsTrialsAndRocRefitMatchDesignCovariance) {
  struct Case {
    const char* name;
    const char* file;
    const char* step;
    bool strata, clusters;
    size_t table;  // which CovB table of the run
    std::vector<double> want;
  } cases[] = {
      {"noint", "api.csv", "proc pelkanor data=api; model y(event='1') = ell meals / noint covb gconv=1e-12; weight pw;",
       true, false, 0, {2.374872700095e-04, -1.167809290511e-04, 7.272727693048e-05}},
      {"events/trials", "api_et.csv", "proc pelkanor data=api; model ev/tr = ell meals / covb gconv=1e-12; weight pw;",
       false, true, 0,
       {5.067813328101e-02, 4.832412467256e-04, -1.036158908745e-03, 3.868637275577e-05, -2.977886140700e-05, 3.543811739083e-05}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Design d(c.strata, c.clusters);
    const StepRun r = run_in_survey_state(api_csv(false, c.file), c.step, &d.request);
    EXPECT_EQ(r.status, 0);
    for (const auto& e : r.log) if (e.severity == host::log::kError) ADD_FAILURE() << e.text;
    const auto covb = tables_named(r, "CovB");
    ASSERT_GT(covb.size(), c.table);
    const auto& t = *covb[c.table];
    std::vector<double> got;
    for (size_t col = 0; col < t["rows"].size(); ++col)
      for (size_t k = col; k < t["rows"].size(); ++k) got.push_back(t["rows"][k][1 + col].number);
    expect_near_all(got, c.want, 1e-7);
  }
  // The refit prints its estimates with the standard errors of its own
  // design covariance (its diagonal in R: 7.078079552794e-02, 7.919275035951e-05).
  Design d(true, false);
  const StepRun r = run_in_survey_state(
      api_csv(false), "proc pelkanor data=api; model y(event='1') = ell meals / gconv=1e-12; weight pw; roc 'ell' ell;",
      &d.request);
  EXPECT_EQ(r.status, 0);
  const auto estimates = tables_named(r, "ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  const auto& refit = *estimates[1];
  ASSERT_EQ(refit["rows"].size(), 2u);
  EXPECT_NEAR(refit["rows"][0][column_of(refit, "StdErr")].number, std::sqrt(7.078079552794e-02), 1e-8);
  EXPECT_NEAR(refit["rows"][1][column_of(refit, "StdErr")].number, std::sqrt(7.919275035951e-05), 1e-9);
}

// The api data with ell blanked in every 17th row (from the first) and y in
// row 6 and every 23rd after it (as tests/reference/survey_marker_reference.R
// does).
std::string api_with_unusable_rows() {
  std::stringstream in(api_csv(false));
  std::string header, line, out;
  std::getline(in, header);
  std::vector<std::string> names;
  std::stringstream hs(header);
  for (std::string f; std::getline(hs, f, ',');) names.push_back(f);
  const auto at = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  const auto ell = at("ell"), y = at("y");
  out = header + "\n";
  for (int i = 0; std::getline(in, line); ++i) {
    std::vector<std::string> fields;
    std::stringstream ls(line);
    for (std::string f; std::getline(ls, f, ',');) fields.push_back(f);
    if (i % 17 == 0) fields[static_cast<size_t>(ell)].clear();
    if (i % 23 == 5) fields[static_cast<size_t>(y)].clear();
    for (size_t j = 0; j < fields.size(); ++j) out += (j ? "," : "") + fields[j];
    out += "\n";
  }
  return out;
}

// Rows the model cannot use (a missing covariate or response) stay among the
// design's units with the marker weight: svyglm, which drops them from the
// model but keeps each stratum's number of units, gives the same covariance
// and estimates (tests/reference/survey_marker_reference.R).
TEST(SurveyCovariance, UnusableRowsStayInTheDesignWithTheMarkerWeight) {
  struct Case {
    const char* name;
    bool clusters;
    std::vector<double> want;
  } cases[] = {
      {"strat", false,
       {1.181901671375e-01, 9.107730363711e-05, -1.806142989207e-03, 1.843502595572e-04, -9.217890142029e-05, 8.302392448732e-05}},
      {"stratclust", true,
       {1.199352386611e-01, 1.775289248294e-05, -1.981606222833e-03, 1.920997950645e-04, -9.282122775033e-05, 9.250217729349e-05}},
  };
  const double coef[] = {1.432745507217e+00, -8.590753385998e-03, 5.991712091317e-03};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Design d(true, c.clusters);
    const StepRun r = run_in_survey_state(api_with_unusable_rows(), kBinaryStep, &d.request);
    EXPECT_EQ(r.status, 0);
    for (const auto& e : r.log) if (e.severity == host::log::kError) ADD_FAILURE() << e.text;
    expect_near_all(r.lower("CovB", 1), c.want, 1e-8);
    const auto& pe = *tables_named(r, "ParameterEstimates").at(0);
    for (size_t i = 0; i < 3; ++i)
      EXPECT_NEAR(pe["rows"][i][column_of(pe, "Estimate")].number, coef[i], 1e-8 * std::fabs(coef[i])) << i;
  }
}

// A survey analysis does no effect selection: SELECTION= is passed over and
// the full model gets the design-based covariance.
TEST(SurveyCovariance, EffectSelectionIsPassedOver) {
  Design d(true, false);
  const StepRun r = run_in_survey_state(
      api_csv(false), "proc pelkanor data=api; model y(event='1') = ell meals / selection=forward covb gconv=1e-12; weight pw;",
      &d.request);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(tables_named(r, "ModelBuildingSummary").empty());
  expect_near_all(r.lower("CovB", 1),
                  {1.043724546243e-01, 1.459156826904e-04, -1.646784064339e-03, 1.803336625326e-04, -9.014070409945e-05,
                   7.860085680898e-05},
                  1e-8);
}

// The global score test under the probit link: the design covariance of the
// score totals is taken at the intercept-only estimates, as for the logit,
// and the statistic is the hand computation's (it equals the logit one, the
// probit contributions there being the logit ones times a constant).
TEST(SurveyGlobalTests, ProbitScoreTestIsTakenAtTheInterceptOnlyEstimates) {
  Design d(true, false);
  const StepRun r = run_in_survey_state(
      api_csv(false), "proc pelkanor data=api; model y(event='1') = ell meals / link=probit gconv=1e-12; weight pw;",
      &d.request);
  EXPECT_EQ(r.status, 0);
  const auto tests = tables_named(r, "GlobalTests");
  ASSERT_EQ(tests.size(), 1u);
  const auto& score = (*tests[0])["rows"][1];
  EXPECT_NEAR(score[column_of(*tests[0], "ChiSq")].number, 2.592659406583e-01, 1e-7);
  EXPECT_NEAR(score[column_of(*tests[0], "ProbChiSq")].number, 0.8784177771, 1e-8);  // pchisq(0.2592659406583, 2, lower = FALSE)
}

// A design whose rows all have weight 0 has nothing to fit: the rows kept
// among the design's units with the stand-in weight are not observations of
// the fit, and the step fails as it does without a design.
TEST(SurveyCovariance, AllWeightsZeroHaveNoValidObservations) {
  const char* st_levels[] = {"A", "B", "C"};
  const char* cl_levels[] = {"c01", "c02", "c03"};
  SurveyDesignVariable strata{"st", 3, st_levels}, clusters{"cl", 3, cl_levels};
  SurveyDesignRequest request{};
  request.strata = &strata;
  request.strata_count = 1;
  request.clusters = &clusters;
  request.cluster_count = 1;
  request.variance_adjustment = 1;
  const std::string data = "st,cl,x1,y,w\nA,c01,1,0,0\nA,c02,2,1,0\nB,c03,3,0,0\n";
  const StepRun r = run_in_survey_state(data, "proc pelkanor data=api; model y(event='1') = x1 / covb; weight w;", &request);
  EXPECT_GE(r.status, 8);
  EXPECT_EQ(r.count(372, 50), 1);
  EXPECT_TRUE(tables_named(r, "ParameterEstimates").empty());
  EXPECT_TRUE(tables_named(r, "CovB").empty());
}

}  // namespace
