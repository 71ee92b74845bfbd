// What a refit leaves behind: the ROC statements refit sub-models of the
// MODEL effects, effect selection fits one model per step, and BY groups
// follow one another in one context. Every statement that reads a fit must
// read its own: the MODEL's fit, this step's fit, this group's fit.
// R values: tests/reference/refit_state_reference.R (output in
// refit_state_reference.out).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/graphics/program_run.h"
#include "tests/support/host_fixture.h"

namespace {

using Json = nlohmann::json;

// The lines of a data set the runner wrote (CSV), empty when absent.
std::vector<std::string> csv_lines(const ProgramOutcome& r, const std::string& name) {
  std::vector<std::string> lines;
  std::ifstream in(r.dir + "/" + name + ".csv");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The OUTROC= rows of the MODEL's own curve, without the _SOURCE_ column
// that names the curve of each row when ROC statements add theirs.
std::vector<std::string> model_curve_rows(const ProgramOutcome& r) {
  const std::vector<std::string> lines = csv_lines(r, "r");
  if (lines.empty()) return lines;
  const std::vector<std::string> header = qor_test::split_csv_line(lines[0]);
  size_t source = header.size();
  for (size_t j = 0; j < header.size(); ++j)
    if (header[j] == "_SOURCE_") source = j;
  std::vector<std::string> out;
  for (const std::string& line : lines) {
    std::vector<std::string> fields = qor_test::split_csv_line(line);
    if (source < fields.size()) {
      if (&line != &lines[0] && fields[source] != "Model") continue;
      fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(source));
    }
    std::string joined;
    for (const std::string& f : fields) joined += f + ",";
    out.push_back(joined);
  }
  return out;
}

// Every table (or graph) of that name, in output order, without the fields
// that name its place in the report.
std::vector<Json> named(const ProgramOutcome& r, const char* key, const std::string& name) {
  std::vector<Json> out;
  for (const Json& t : r.report[key])
    if (t["name"] == name) {
      Json copy = t;
      // The file name and the report's running sequence number count every
      // object of the run, so they differ once the ROC tables are there.
      copy.erase("file");
      copy.erase("sequence");
      out.push_back(copy);
    }
  return out;
}

// The Association factoid printed after a step's fit in a BY group: its
// four numbers (percent concordant, discordant, tied, c).
struct AssociationRow {
  double concordant, discordant, tied, c;
};
std::vector<AssociationRow> association_tables(const ProgramOutcome& r, double group) {
  std::vector<AssociationRow> out;
  for (const Json& t : r.report["tables"]) {
    if (t["name"] != "Association" || !t["by"].is_object() || t["by"]["g"] != group) continue;
    const Json& rows = t["rows"];
    out.push_back({rows[0][1].get<double>(), rows[1][1].get<double>(), rows[2][1].get<double>(), rows[3][3].get<double>()});
  }
  return out;
}

}  // namespace

// One step with every statement that reads the fitted model, run as it
// stands and with a ROC statement whose sub-model has fewer effects than
// MODEL: the ROC refits must not change what any of them shows, in either
// BY group.
TEST(RefitState, EveryConsumerOfTheFitIgnoresTheRocRefits) {
  const std::string program = R"(
proc pelkanor data=bwby2 outest=e plots=(effect calibration);
  by g;
  class race / param=ref;
  model low(event='1') = race lwt age / influence iplots outroc=r;
  output out=o p=p xbeta=xb stdxbeta=sx h=h c=c difdev=dd dfbetas=_all_;
  score data=bwby2 out=s clm;
  lsmeans race / ilink;
  oddsratio race;
  ROC
run;
)";
  auto with = [&](const std::string& roc) {
    std::string text = program;
    text.replace(text.find("ROC\n"), 3, roc);
    return run_graph_program(text, {"tests/programs/data/bwby2.csv"});
  };
  const ProgramOutcome plain = with("");
  const ProgramOutcome roc = with("roc 'lwt' lwt;");
  ASSERT_EQ(plain.status, 0) << plain.log;
  ASSERT_EQ(roc.status, 0) << roc.log;
  // The ROC statement did run: its sub-model's comparison is there.
  EXPECT_EQ(named(roc, "tables", "ROCAssociation").size(), 2u);

  struct Consumer {
    const char* what;
    const char* kind;  // "data" (a data set), "table" or "graph"
    const char* name;
  };
  const Consumer consumers[] = {
      {"OUTPUT statistics", "data", "o"},       {"INFLUENCE", "table", "Influence"},
      {"IPLOTS", "graph", "InfluencePlots"},    {"IPLOTS DFBETAS", "graph", "DfBetasPlot"},
      {"effect plot", "graph", "EffectPlot"},   {"calibration plot", "graph", "CalibrationPlot"},
      {"SCORE", "data", "s"},                   {"OUTEST=", "data", "e"},
      {"LSMEANS", "table", "LSMeans"},          {"ODDSRATIO", "table", "OddsRatiosWald"},
  };
  for (const Consumer& k : consumers) {
    SCOPED_TRACE(k.what);
    if (std::string(k.kind) == "data") {
      const std::vector<std::string> a = csv_lines(plain, k.name), b = csv_lines(roc, k.name);
      ASSERT_GT(a.size(), 2u);
      EXPECT_EQ(a, b);
    } else {
      const char* key = std::string(k.kind) == "table" ? "tables" : "graphs";
      const std::vector<Json> a = named(plain, key, k.name), b = named(roc, key, k.name);
      ASSERT_GE(a.size(), 2u);
      ASSERT_EQ(a.size(), b.size());
      for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << "occurrence " << i;
    }
  }
  {
    SCOPED_TRACE("OUTROC=");
    const std::vector<std::string> a = model_curve_rows(plain), b = model_curve_rows(roc);
    ASSERT_GT(a.size(), 2u);
    EXPECT_EQ(a, b);
  }
  // No OUT= statistic is missing.
  for (const std::string& line : csv_lines(roc, "o")) EXPECT_EQ(line.find(",."), std::string::npos) << line;
}

// The example of the report: a ROC statement on age alone left every OUT=
// statistic missing. Row 1 against R:
//   m <- glm(low ~ age + lwt, binomial, read.csv("examples/birthwt.csv"))
//   fitted(m)[1] 0.20877543912, predict(m)[1] -1.33232260206,
//   hatvalues(m)[1] 0.02955607195
// (the fit stops at GCONV=1e-8, a few 1e-6 short of R's optimum).
TEST(RefitState, RocStatementOnFewerEffectsKeepsTheOutputStatistics) {
  const ProgramOutcome r = run_graph_program(R"(
proc pelkanor data=birthwt;
  model low(event='1') = age lwt;
  roc 'age' age;
  output out=o p=p xbeta=xb h=h;
run;
)",
                                             {"examples/birthwt.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  const std::vector<std::string> lines = csv_lines(r, "o");
  ASSERT_EQ(lines.size(), 190u);
  const std::vector<std::string> header = qor_test::split_csv_line(lines[0]);
  const std::vector<std::string> first = qor_test::split_csv_line(lines[1]);
  auto value = [&](const std::string& name) -> double {
    for (size_t j = 0; j < header.size(); ++j)
      if (header[j] == name) return std::strtod(first[j].c_str(), nullptr);
    return NAN;
  };
  EXPECT_NEAR(value("p"), 0.20877543912, 1e-5);
  EXPECT_NEAR(value("xb"), -1.33232260206, 5e-5);
  EXPECT_NEAR(value("h"), 0.02955607195, 1e-6);
}

// Forward selection with DETAILS over two BY groups whose responses differ
// (three levels, then two): each step's association table counts the pairs
// of its own fit in its own group. The second group used to show the first
// group's final counts over its own 840 pairs (311% concordant).
// R (refit_state_reference.R): group 1 step 1 (polr(y3 ~ ui), mean score)
//   21.8093285495 / 5.8175294721 / 72.3731419785, c 0.5799589954;
// group 2 step 1 (glm(y3 == 1 ~ lwt10))
//   57.857142857 / 39.166666667 / 2.976190476, c 0.593452381.
TEST(RefitState, SelectionDetailsCountEachGroupsOwnPairs) {
  const ProgramOutcome r = run_graph_program(R"(
proc pelkanor data=bwby2;
  by g;
  model y3 = lwt10 ui / selection=forward slentry=0.2 details;
run;
)",
                                             {"tests/programs/data/bwby2.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  const std::vector<AssociationRow> first = association_tables(r, 1), second = association_tables(r, 2);
  ASSERT_EQ(first.size(), 2u);  // one per step
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NEAR(first[0].concordant, 21.8093285495, 1e-6);
  EXPECT_NEAR(first[0].discordant, 5.8175294721, 1e-6);
  EXPECT_NEAR(first[0].tied, 72.3731419785, 1e-6);
  EXPECT_NEAR(first[0].c, 0.5799589954, 1e-8);
  EXPECT_NEAR(second[0].concordant, 57.857142857, 1e-6);
  EXPECT_NEAR(second[0].discordant, 39.166666667, 1e-6);
  EXPECT_NEAR(second[0].tied, 2.976190476, 1e-6);
  EXPECT_NEAR(second[0].c, 0.593452381, 1e-8);
}

// Each ROC statement's refit prints under its own title line, in the
// listing, the HTML report and the JSON report's notes, whether or not its
// model differs from MODEL in link, intercept or offset.
TEST(RefitState, EachRocRefitPrintsUnderItsTitle) {
  const std::string dir = qor_test::make_temp_dir();
  std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/examples/birthwt.csv", dir + "/birthwt.csv");
  qor_test::write_file(dir + "/p.vrel", R"(
proc pelkanor data=birthwt;
  model low(event='1') = age lwt;
  roc 'age' age;
  roc 'age and lwt' age lwt / link=probit;
run;
)");
  const qor_test::RunResult run = qor_test::run_vrel("--work " + dir + " --json " + dir + "/r.json --html " + dir +
                                                     "/r.html " + dir + "/p.vrel");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const Json report = Json::parse(qor_test::read_file(dir + "/r.json"));
  const std::string html = qor_test::read_file(dir + "/r.html");
  std::vector<std::string> headings;
  for (const Json& n : report["notes"])
    if (n["kind"] == "heading" && n["text"].get<std::string>().rfind("ROC", 0) == 0)
      headings.push_back(n["text"].get<std::string>());
  EXPECT_EQ(headings, (std::vector<std::string>{"ROC Model: age", "ROC Model: age and lwt"}));
  size_t model_estimates = run.out.find("Analysis of Maximum Likelihood Estimates");
  for (const char* title : {"ROC Model: age", "ROC Model: age and lwt"}) {
    SCOPED_TRACE(title);
    EXPECT_NE(html.find(std::string("<p class=\"head\">") + title + "</p>"), std::string::npos);
    // In the listing each title comes after the MODEL's estimates and
    // before its refit's estimates.
    const size_t at = run.out.find(std::string(title) + "\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_LT(model_estimates, at);
    model_estimates = run.out.find("Analysis of Maximum Likelihood Estimates", at);
    EXPECT_NE(model_estimates, std::string::npos);
  }
  std::filesystem::remove_all(dir);
}

// The association tables and the MODEL's ROC curve are the same whichever
// of OUTROC= and PLOTS=ROC ask for the curve, in both BY groups, with and
// without effect selection (a table and a curve per step); ROC statements
// leave the MODEL's curve as it is.
// A ROC statement repeating MODEL's effects draws MODEL's curve; the same
// effects under another link draw their own.
TEST(RefitState, AssociationAndRocCurveDoNotDependOnWhatAsksForThem) {
  auto run = [](const std::string& plots, const std::string& options, const std::string& roc) {
    const std::string text = "proc pelkanor data=bwby2" + plots + ";\n  by g;\n  model low(event='1') = lwt age ui" +
                             options + ";\n" + roc + "run;\n";
    ProgramOutcome r = run_graph_program(text, {"tests/programs/data/bwby2.csv"});
    EXPECT_EQ(r.status, 0) << text << r.log;
    return r;
  };
  auto same_association = [](const ProgramOutcome& a, const ProgramOutcome& b) {
    for (const double g : {1.0, 2.0}) {
      std::vector<AssociationRow> x = association_tables(a, g), y = association_tables(b, g);
      ASSERT_FALSE(x.empty()) << g;
      ASSERT_FALSE(y.empty()) << g;
      ASSERT_EQ(x.size(), y.size()) << g;
      for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_EQ(x[i].concordant, y[i].concordant) << g << " " << i;
        EXPECT_EQ(x[i].discordant, y[i].discordant) << g << " " << i;
        EXPECT_EQ(x[i].tied, y[i].tied) << g << " " << i;
        EXPECT_EQ(x[i].c, y[i].c) << g << " " << i;
      }
    }
  };
  {
    SCOPED_TRACE("one model");
    const ProgramOutcome plain = run("", "", "");
    const ProgramOutcome outroc = run("", " / outroc=r", "");
    const ProgramOutcome plotted = run(" plots=roc", " / outroc=r", "");
    const ProgramOutcome statements =
        run("", " / outroc=r", "  roc 'same' lwt age ui;\n  roc 'probit' lwt age ui / link=probit;\n");
    same_association(plain, outroc);
    same_association(plain, plotted);
    const std::vector<std::string> curve = model_curve_rows(outroc);
    ASSERT_GT(curve.size(), 20u);
    EXPECT_EQ(model_curve_rows(plotted), curve);
    EXPECT_EQ(model_curve_rows(statements), curve);
    // The statements' curves, by _SOURCE_.
    std::vector<std::string> same, probit;
    const std::vector<std::string> lines = csv_lines(statements, "r");
    const std::vector<std::string> header = qor_test::split_csv_line(lines.at(0));
    const size_t source = static_cast<size_t>(std::find(header.begin(), header.end(), "_SOURCE_") - header.begin());
    ASSERT_LT(source, header.size());
    for (size_t i = 1; i < lines.size(); ++i) {
      std::vector<std::string> fields = qor_test::split_csv_line(lines[i]);
      const std::string name = fields.at(source);
      fields.erase(fields.begin() + static_cast<std::ptrdiff_t>(source));
      std::string joined;
      for (const std::string& f : fields) joined += f + ",";
      if (name == "same") same.push_back(joined);
      if (name == "probit") probit.push_back(joined);
    }
    const std::vector<std::string> model_rows(curve.begin() + 1, curve.end());
    EXPECT_EQ(same, model_rows);
    ASSERT_FALSE(probit.empty());
    EXPECT_NE(probit, model_rows);
  }
  {
    SCOPED_TRACE("selection");
    const std::string selection = " / selection=forward slentry=0.99 details";
    const ProgramOutcome plain = run("", selection, "");
    const ProgramOutcome outroc = run("", selection + " outroc=r", "");
    const ProgramOutcome plotted = run(" plots=roc", selection + " outroc=r", "");
    ASSERT_GE(association_tables(plain, 1).size(), 2u);
    same_association(plain, outroc);
    same_association(plain, plotted);
    const std::vector<std::string> curve = csv_lines(outroc, "r");
    ASSERT_GT(curve.size(), 40u);
    EXPECT_EQ(csv_lines(plotted, "r"), curve);
  }
}
