// Graphs end to end: vrel runs a program with --json and --graphs, and the
// test reads the SVG files back with an XML parser. The plotted points must
// be the numbers of the tables and data sets they come from (the OUTROC=
// points, the CLODDS= odds ratios), the area under the drawn curve must be
// the reference area from R (tests/reference/graphics_birthwt.R), and
// PLOTS= must select exactly the requested graphs.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/graphics/dejavu.h"
#include "tests/graphics/program_run.h"
#include "tests/support/host_fixture.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using Outcome = ProgramOutcome;

Outcome run(const std::string& program, const std::vector<std::string>& data, const std::string& extra = "") {
  return run_graph_program(program, data, extra);
}

std::vector<std::string> graph_names(const Outcome& r) {
  std::vector<std::string> names;
  if (r.report.contains("graphs"))
    for (const auto& g : r.report["graphs"]) names.push_back(g["name"].get<std::string>());
  return names;
}

const Json* table(const Outcome& r, const std::string& name) {
  for (const auto& t : r.report["tables"])
    if (t["name"] == name) return &t;
  return nullptr;
}

double cell(const Json& t, size_t row, const std::string& column) {
  const auto& cols = t["columns"];
  for (size_t j = 0; j < cols.size(); ++j)
    if (cols[j]["name"] == column) return t["rows"][row][j].is_number() ? t["rows"][row][j].get<double>() : NAN;
  return NAN;
}

// The elements of a class of an SVG file, in document order.
std::vector<const tinyxml2::XMLElement*> points(const tinyxml2::XMLDocument& doc, const char* kind = "point") {
  std::vector<const tinyxml2::XMLElement*> out;
  std::vector<const tinyxml2::XMLElement*> stack{doc.RootElement()};
  while (!stack.empty()) {
    const tinyxml2::XMLElement* e = stack.back();
    stack.pop_back();
    if (e->Attribute("class", kind)) out.push_back(e);
    std::vector<const tinyxml2::XMLElement*> kids;
    for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) kids.push_back(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

std::vector<std::vector<double>> read_csv_columns(const std::string& path, const std::vector<std::string>& names) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> header;
  std::stringstream hs(line);
  for (std::string h; std::getline(hs, h, ',');) header.push_back(h);
  std::vector<int> pos;
  for (const auto& n : names) pos.push_back(static_cast<int>(std::find(header.begin(), header.end(), n) - header.begin()));
  std::vector<std::vector<double>> cols(names.size());
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
    for (size_t k = 0; k < names.size(); ++k) cols[k].push_back(std::stod(f[static_cast<size_t>(pos[k])]));
  }
  return cols;
}

TEST(GraphPrograms, RocCurveAndOddsRatioPlotDrawTheNumbersOfTheirTables) {
  const std::string program = qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/tests/graphics/programs/roc_or.vrel");
  Outcome r = run(program, {"examples/birthwt.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  EXPECT_EQ(graph_names(r), (std::vector<std::string>{"ROCCurve", "ORPlot"}));
  const Json& roc = r.report["graphs"][0];
  EXPECT_EQ(roc["template"], "Vrel.Pelkanor.Graphics.ROC");
  ASSERT_FALSE(roc["file"].is_null());

  // ROC: the drawn points are the OUTROC= rows, after the origin.
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile(roc["file"].get<std::string>().c_str()), tinyxml2::XML_SUCCESS);
  auto pts = points(doc);
  auto outroc = read_csv_columns(r.dir + "/rocpts.csv", {"_1MSPEC_", "_SENSIT_"});
  ASSERT_EQ(pts.size(), outroc[0].size() + 1);
  // With EVENT='1' the event level is the second ordered level: the curve
  // still ends at (1, 1).
  EXPECT_EQ(outroc[0].back(), 1.0);
  EXPECT_EQ(outroc[1].back(), 1.0);
  EXPECT_EQ(pts[0]->DoubleAttribute("data-x"), 0.0);
  EXPECT_EQ(pts[0]->DoubleAttribute("data-y"), 0.0);
  double area = 0;
  for (size_t i = 1; i < pts.size(); ++i) {
    const double x = pts[i]->DoubleAttribute("data-x"), y = pts[i]->DoubleAttribute("data-y");
    EXPECT_NEAR(x, outroc[0][i - 1], 1e-12) << "point " << i;
    EXPECT_NEAR(y, outroc[1][i - 1], 1e-12) << "point " << i;
    const double x0 = pts[i - 1]->DoubleAttribute("data-x"), y0 = pts[i - 1]->DoubleAttribute("data-y");
    area += (x - x0) * (y + y0) / 2;
  }
  EXPECT_NEAR(area, 0.683702737940, 1e-9);  // pROC
  EXPECT_NEAR(roc["dynamics"]["_cValue"].get<double>(), 0.683702737940, 1e-9);
  // The curve is a line; markers are drawn only where they stand 10 pixels
  // apart (the others keep their values, with no radius), and the area is
  // shown in four decimals.
  const std::string svg = qor_test::read_file(roc["file"].get<std::string>());
  EXPECT_NE(svg.find("<polyline"), std::string::npos);
  EXPECT_NE(svg.find(">Area under the curve = 0.6837<"), std::string::npos);
  std::vector<std::pair<double, double>> drawn;
  for (const auto* p : pts) {
    if (p->DoubleAttribute("r") > 0) {
      drawn.emplace_back(p->DoubleAttribute("cx"), p->DoubleAttribute("cy"));
    } else {
      EXPECT_EQ(p->DoubleAttribute("r", -1), 0.0);
    }
  }
  ASSERT_GE(drawn.size(), 10u);
  EXPECT_LT(drawn.size(), pts.size());
  EXPECT_EQ(drawn.front(), std::make_pair(pts[0]->DoubleAttribute("cx"), pts[0]->DoubleAttribute("cy")));
  for (size_t i = 1; i < drawn.size(); ++i)
    EXPECT_GE(std::hypot(drawn[i].first - drawn[i - 1].first, drawn[i].second - drawn[i - 1].second), 10 - 0.02) << i;

  // Odds ratios: the markers and intervals are the CLODDS= table's values,
  // and those are the reference odds ratios.
  const Json& orplot = r.report["graphs"][1];
  EXPECT_EQ(orplot["template"], "Vrel.Pelkanor.Graphics.ORPlot");
  EXPECT_EQ(orplot["dynamics"]["_TYPE"], "LOG");
  EXPECT_EQ(orplot["dynamics"]["_BASE"], "10");
  const Json* clodds = table(r, "CLoddsWald");
  ASSERT_NE(clodds, nullptr);
  tinyxml2::XMLDocument ordoc;
  ASSERT_EQ(ordoc.LoadFile(orplot["file"].get<std::string>().c_str()), tinyxml2::XML_SUCCESS);
  auto markers = points(ordoc);
  ASSERT_EQ(markers.size(), clodds->at("rows").size());
  const double reference[5] = {0.977772474304, 0.987552455606, 1.334302548544, 0.389355429009, 2.870363416791};
  for (size_t i = 0; i < markers.size(); ++i) {
    EXPECT_NEAR(markers[i]->DoubleAttribute("data-x"), cell(*clodds, i, "OddsRatioEst"), 1e-12);
    EXPECT_NEAR(markers[i]->DoubleAttribute("data-x"), reference[i], 1e-7);
  }
  // Intervals (one line each), in the same order.
  std::vector<std::pair<double, double>> intervals;
  std::vector<const tinyxml2::XMLElement*> stack{ordoc.RootElement()};
  std::vector<const tinyxml2::XMLElement*> order;
  while (!stack.empty()) {
    const tinyxml2::XMLElement* e = stack.back();
    stack.pop_back();
    if (e->Attribute("class", "interval")) order.push_back(e);
    std::vector<const tinyxml2::XMLElement*> kids;
    for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) kids.push_back(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  ASSERT_EQ(order.size(), markers.size());
  for (size_t i = 0; i < order.size(); ++i) {
    EXPECT_NEAR(order[i]->DoubleAttribute("data-lower"), cell(*clodds, i, "LowerCL"), 1e-12);
    EXPECT_NEAR(order[i]->DoubleAttribute("data-upper"), cell(*clodds, i, "UpperCL"), 1e-12);
  }
}

struct Selection {
  const char* what;
  std::string plots;        // PROC options
  std::string model_options;
  std::string extra;        // vrel options
  std::vector<std::string> graphs;
  int status;               // 0 success; otherwise the step ends with a warning (4) or fails
  const char* log_text;     // a text the log must hold ("" none)
};

class PlotSelection : public ::testing::TestWithParam<Selection> {};

TEST_P(PlotSelection, DrawsExactlyTheRequestedGraphs) {
  const Selection& k = GetParam();
  const std::string program = "proc pelkanor data=birthwt " + k.plots +
                              ";\n class race(ref='other') / param=ref;\n model low(event='1') = age lwt race smoke" +
                              (k.model_options.empty() ? "" : " / " + k.model_options) + ";\nrun;\n";
  Outcome r = run(program, {"examples/birthwt.csv"}, k.extra);
  EXPECT_EQ(graph_names(r), k.graphs) << r.log;
  EXPECT_EQ(r.status != 0, k.status != 0) << r.log;
  if (*k.log_text) {
    EXPECT_NE(r.log.find(k.log_text), std::string::npos) << r.log;
  }
  // Every graph written is well-formed XML.
  if (r.report.contains("graphs")) {
    for (const auto& g : r.report["graphs"]) {
      tinyxml2::XMLDocument doc;
      EXPECT_EQ(doc.LoadFile(g["file"].get<std::string>().c_str()), tinyxml2::XML_SUCCESS);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PlotSelection,
    ::testing::Values(
        Selection{"none", "plots=none", "clodds=wald", "", {}, 0, ""},
        Selection{"no_plots_no_defaults", "", "", "", {}, 0, ""},
        Selection{"clodds_default", "", "clodds=wald", "", {"ORPlot"}, 0, ""},
        Selection{"only_roc", "plots(only)=roc", "clodds=wald", "", {"ROCCurve"}, 0, ""},
        Selection{"roc_and_default_or", "plots=roc", "clodds=wald", "", {"ROCCurve", "ORPlot"}, 0, ""},
        Selection{"probit_drops_or", "plots=oddsratio", "link=probit", "", {}, 0, "not drawn for the PROBIT"},
        Selection{"graphics_off", "plots=roc", "", "-o graphics=off", {}, 4, "graphics are switched off"},
        Selection{"bad_logbase", "plots=oddsratio(logbase=3)", "", "", {}, 1, "LOGBASE="},
        Selection{"influence_drawn", "plots=influence", "", "", {"InfluencePlots", "InfluencePlots"}, 0, ""},
        Selection{"model_or_table", "plots=oddsratio", "", "", {"ORPlot"}, 0, ""}),
    [](const auto& info) { return std::string(info.param.what); });

// ROC statements: each statement's curve gets its own ROCCurve graph in its
// group, and the overlay draws the model's curve with every statement's; the
// area under each drawn series is the pROC area of that curve
// (tests/reference/roc_comparison_reference.R).
TEST(GraphPrograms, RocStatementCurvesAreDrawnAndOverlaid) {
  std::string program = qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/tests/assessment/roc.vrel");
  const std::string proc = "proc pelkanor data=birthwt;";
  program.replace(program.find(proc), proc.size(), "proc pelkanor data=birthwt plots(only)=roc;");
  Outcome r = run(program, {"examples/birthwt.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  ASSERT_EQ(graph_names(r), (std::vector<std::string>{"ROCCurve", "ROCCurve", "ROCCurve", "ROCCurve", "ROCOverlay"}));
  EXPECT_EQ(r.report["graphs"][1]["label"], "ROC Curve for agelwt");
  EXPECT_EQ(r.report["graphs"][1]["path"][0], "ROC1");
  const Json& overlay = r.report["graphs"][4];
  EXPECT_EQ(overlay["template"], "Vrel.Pelkanor.Graphics.ROCOverlay");
  EXPECT_EQ(overlay["label"], "ROC Curves for Comparisons");
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile(overlay["file"].get<std::string>().c_str()), tinyxml2::XML_SUCCESS);
  std::vector<std::vector<std::pair<double, double>>> series(4);
  for (const auto* p : points(doc)) {
    const int k = p->IntAttribute("data-series", -1);
    ASSERT_TRUE(k >= 0 && k < 4);
    series[static_cast<size_t>(k)].emplace_back(p->DoubleAttribute("data-x"), p->DoubleAttribute("data-y"));
  }
  const double areas[4] = {0.68370273794, 0.626336375489, 0.585006518905, 0.613102998696};
  for (size_t k = 0; k < 4; ++k) {
    double area = 0;
    for (size_t i = 1; i < series[k].size(); ++i)
      area += (series[k][i].first - series[k][i - 1].first) * (series[k][i].second + series[k][i - 1].second) / 2;
    EXPECT_NEAR(area, areas[k], 1e-9) << "curve " << k;
  }
  // The legend names the curves by their labels.
  const std::string svg = qor_test::read_file(overlay["file"].get<std::string>());
  for (const char* label : {">Model<", ">agelwt<", ">smoke<", ">pred<"}) EXPECT_NE(svg.find(label), std::string::npos) << label;
}

// ID variables: the influence listing carries their formatted values in
// "_ID", and under PLOTS(LABEL) the points of the influence graphs are
// labelled with those values, in observation order.
TEST(GraphPrograms, IdVariablesLabelTheInfluencePoints) {
  Outcome r = run("proc pelkanor data=birthwt plots(only label)=leverage;\n id bwt race;\n"
                  " model low = age lwt / influence;\nrun;\n",
                  {"examples/birthwt.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  const Json* listing = table(r, "Influence");
  ASSERT_NE(listing, nullptr);
  ASSERT_EQ((*listing)["columns"][1]["name"], "_ID");
  EXPECT_EQ((*listing)["columns"][1]["label"], "bwt race");
  EXPECT_EQ((*listing)["rows"][0][1], "2523 black");
  EXPECT_EQ((*listing)["rows"][1][1], "2551 other");
  ASSERT_EQ(graph_names(r), std::vector<std::string>{"LeveragePlots"});
  EXPECT_EQ(r.report["graphs"][0]["dynamics"]["_OBSLABEL"], "_ID");
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile(r.report["graphs"][0]["file"].get<std::string>().c_str()), tinyxml2::XML_SUCCESS);
  std::vector<std::string> labels;
  std::vector<const tinyxml2::XMLElement*> stack{doc.RootElement()};
  while (!stack.empty()) {
    const tinyxml2::XMLElement* e = stack.back();
    stack.pop_back();
    if (e->Attribute("class", "pointlabel")) labels.emplace_back(e->GetText() ? e->GetText() : "");
    for (auto* k = e->LastChildElement(); k; k = k->PreviousSiblingElement()) stack.push_back(k);
  }
  // Four cells of 189 points each, every point labelled.
  ASSERT_EQ(labels.size(), 4u * 189u);
  for (size_t i = 0; i < 189; ++i) EXPECT_EQ(labels[i], (*listing)["rows"][i][1].get<std::string>()) << i;
}

// The influence panel of a real fit: cell k draws the statistic its _YVARk
// names, and each needle's point is that statistic's value in the
// "Influence" table for the observation of its case number, cells in order.
TEST(GraphPrograms, InfluencePanelDrawsTheInfluenceTable) {
  // The program of the screenshot test, with the listing of the statistics.
  std::string program = qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/tests/graphics/programs/influence.vrel");
  program.replace(program.find("age lwt;"), 8, "age lwt / influence;");
  Outcome r = run(program, {"examples/birthwt.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  ASSERT_EQ(graph_names(r), (std::vector<std::string>{"InfluencePlots", "InfluencePlots", "DfBetasPlot"}));
  const Json* listing = table(r, "Influence");
  ASSERT_NE(listing, nullptr);
  ASSERT_EQ((*listing)["rows"].size(), 189u);
  for (size_t panel = 0; panel < 3; ++panel) {
    const Json& g = r.report["graphs"][panel];
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(g["file"].get<std::string>().c_str()), tinyxml2::XML_SUCCESS);
    std::vector<const tinyxml2::XMLElement*> cells;
    std::vector<const tinyxml2::XMLElement*> stack{doc.RootElement()};
    while (!stack.empty()) {
      const tinyxml2::XMLElement* e = stack.back();
      stack.pop_back();
      if (e->Attribute("class", "cell")) cells.push_back(e);
      for (auto* k = e->LastChildElement(); k; k = k->PreviousSiblingElement()) stack.push_back(k);
    }
    ASSERT_FALSE(cells.empty());
    for (size_t k = 0; k < cells.size(); ++k) {
      EXPECT_EQ(cells[k]->IntAttribute("data-cell"), static_cast<int>(k) + 1);
      const std::string yvar = g["dynamics"]["_YVAR" + std::to_string(k + 1)].get<std::string>();
      std::string lower = yvar;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      size_t j = 0;
      const auto& cols = (*listing)["columns"];
      auto folded = [](std::string t) {
        for (auto& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return t;
      };
      while (j < cols.size() && folded(cols[j]["name"].get<std::string>()) != lower) ++j;
      ASSERT_LT(j, cols.size()) << yvar;
      size_t drawn = 0;
      std::vector<const tinyxml2::XMLElement*> marks{cells[k]};
      while (!marks.empty()) {
        const tinyxml2::XMLElement* e = marks.back();
        marks.pop_back();
        if (e->Attribute("class", "point")) {
          const int n = static_cast<int>(e->DoubleAttribute("data-x"));
          ASSERT_TRUE(n >= 1 && n <= 189);
          EXPECT_NEAR(e->DoubleAttribute("data-y"), (*listing)["rows"][static_cast<size_t>(n - 1)][j].get<double>(), 1e-12)
              << yvar << " case " << n;
          ++drawn;
        }
        for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) marks.push_back(c);
      }
      EXPECT_EQ(drawn, 189u) << yvar;
    }
  }
}

// A data object's column as numbers (missing values NaN).
std::vector<double> data_column(const Json& data, const std::string& name) {
  std::vector<double> out;
  const auto& cols = data["columns"];
  size_t j = 0;
  while (j < cols.size() && cols[j]["name"] != name) ++j;
  if (j == cols.size()) return out;
  for (const auto& row : data["rows"]) out.push_back(row[j].is_number() ? row[j].get<double>() : NAN);
  return out;
}

// ROC point labels: the identification code names the label column, and
// only the points where the curve turns carry a label, whose values are
// those of tests/reference/roc_steps_reference.R (pROC's curve of low ~ lwt).
TEST(GraphPrograms, RocPointLabelsSitWhereTheCurveTurns) {
  Outcome r = run("proc pelkanor data=birthwt plots=roc(id=obs);\n model low = age lwt;\nrun;\n", {"examples/birthwt.csv"});
  ASSERT_EQ(graph_names(r), std::vector<std::string>{"ROCCurve"}) << r.log;
  EXPECT_EQ(r.report["graphs"][0]["dynamics"]["_ROCID"], "_THINCASENUM_");
  EXPECT_EQ(r.report["graphs"][0]["dynamics"]["_ROCIDNOTE"], "Points are labelled by the observation number.");
  const Json& obs = r.report["graphs"][0]["data"][0];
  const std::vector<double> cases = data_column(obs, "_CASENUM_"), thin = data_column(obs, "_THINCASENUM_");
  ASSERT_EQ(cases.size(), thin.size());
  for (size_t i = 1; i < cases.size(); ++i) {
    EXPECT_TRUE(cases[i] >= 1 && cases[i] <= 189) << i;
    if (!std::isnan(thin[i])) {
      EXPECT_EQ(thin[i], cases[i]) << i;
    }
  }
  struct LabelCase {
    const char* id;
    const char* column;
    std::vector<double> values;
  };
  const std::vector<double> sensit = {0.0169491525424, 0.0508474576271, 0.101694915254, 0.152542372881, 0.237288135593,
                                      0.254237288136, 0.338983050847, 0.35593220339, 0.423728813559, 0.440677966102,
                                      0.474576271186, 0.491525423729, 0.576271186441, 0.593220338983, 0.610169491525,
                                      0.627118644068, 0.64406779661, 0.762711864407, 0.779661016949, 0.796610169492,
                                      0.830508474576, 0.847457627119, 0.881355932203, 0.898305084746, 0.915254237288,
                                      0.932203389831, 0.966101694915, 1};
  const std::vector<double> pospred = {1, 0.75, 0.6, 0.5, 0.518518518519, 0.5, 0.540540540541, 0.5, 0.471698113208,
                                       0.456140350877, 0.417910447761, 0.414285714286, 0.369565217391, 0.364583333333,
                                       0.367346938776, 0.349056603774, 0.348623853211, 0.365853658537, 0.362204724409,
                                       0.338129496403, 0.337931034483, 0.337837837838, 0.339869281046, 0.339743589744,
                                       0.339622641509, 0.335365853659, 0.31843575419, 0.322404371585};
  for (const LabelCase& k : {LabelCase{"sensit", "_THIN_", sensit}, LabelCase{"pospred", "_THIN_", pospred}}) {
    SCOPED_TRACE(k.id);
    Outcome q = run(std::string("proc pelkanor data=birthwt plots(only)=roc(id=") + k.id +
                        ");\n model low(event='1') = lwt;\nrun;\n",
                    {"examples/birthwt.csv"});
    ASSERT_EQ(graph_names(q), std::vector<std::string>{"ROCCurve"}) << q.log;
    EXPECT_EQ(q.report["graphs"][0]["dynamics"]["_ROCID"], k.column);
    std::vector<double> labels;
    for (double v : data_column(q.report["graphs"][0]["data"][0], k.column))
      if (!std::isnan(v)) labels.push_back(v);
    ASSERT_EQ(labels.size(), k.values.size());
    for (size_t i = 0; i < labels.size(); ++i) EXPECT_NEAR(labels[i], k.values[i], 1e-10) << i;
    // The drawing labels the same points.
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(q.report["graphs"][0]["file"].get<std::string>().c_str()), tinyxml2::XML_SUCCESS);
    size_t drawn = 0;
    std::vector<const tinyxml2::XMLElement*> stack{doc.RootElement()};
    while (!stack.empty()) {
      const tinyxml2::XMLElement* e = stack.back();
      stack.pop_back();
      if (e->Attribute("class", "pointlabel")) ++drawn;
      for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) stack.push_back(c);
    }
    EXPECT_EQ(drawn, k.values.size());
    // Labelled points keep every marker.
    for (const auto* p : points(doc)) EXPECT_EQ(p->DoubleAttribute("r"), 3.0);
  }
}

// ROC(ID=ID): the points labelled are those of ROC(ID=OBS), each with the
// ID values of the observation whose number that run shows (blanks inside
// a value collapsed), and the note names the ID variables. The row with a
// missing x is not an observation of the fit and takes no number.
TEST(GraphPrograms, RocPointsLabelledByTheIdVariables) {
  const std::vector<std::string> data = {"tests/graphics/programs/roc_id.csv"};
  const std::string head = "proc pelkanor data=roc_id plots(only)=roc(id=";
  const std::string tail = ");\n id name code;\n model y(event='1') = x;\nrun;\n";
  Outcome by_obs = run(head + "obs" + tail, data), by_id = run(head + "id" + tail, data);
  ASSERT_EQ(graph_names(by_id), std::vector<std::string>{"ROCCurve"}) << by_id.log;
  ASSERT_EQ(graph_names(by_obs), std::vector<std::string>{"ROCCurve"}) << by_obs.log;
  const Json& g = by_id.report["graphs"][0];
  EXPECT_EQ(g["dynamics"]["_ROCID"], "_THINID_");
  EXPECT_EQ(g["dynamics"]["_ROCIDNOTE"], "Points are labelled by name code.");
  const std::vector<std::string> names = {"Ann Lee A1", "Bo B2", "Cy C3", "Ed E5", "Flo F6", "Gus G7",
                                          "Hal H8", "Ivy I9", "Jo J10", "Kim K11", "Lu L12"};
  const std::vector<double> cases = data_column(by_obs.report["graphs"][0]["data"][0], "_THINCASENUM_");
  const Json& obs = g["data"][0];
  size_t j = 0;
  while (j < obs["columns"].size() && obs["columns"][j]["name"] != "_THINID_") ++j;
  ASSERT_LT(j, obs["columns"].size());
  ASSERT_EQ(obs["rows"].size(), cases.size());
  size_t labelled = 0;
  std::string drawn;
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string text = obs["rows"][i][j].is_string() ? obs["rows"][i][j].get<std::string>() : "";
    text.erase(text.find_last_not_of(' ') + 1);
    if (std::isnan(cases[i])) {
      EXPECT_EQ(text, "") << i;
      continue;
    }
    ++labelled;
    ASSERT_TRUE(cases[i] >= 1 && cases[i] <= 11) << i;
    EXPECT_EQ(text, names[static_cast<size_t>(cases[i]) - 1]) << i;
    drawn = text;
  }
  EXPECT_GE(labelled, 3u);
  const std::string svg = qor_test::read_file(g["file"].get<std::string>());
  EXPECT_NE(svg.find(">" + drawn + "<"), std::string::npos);
}

// The ROC curve of scored data: its curve text carries the area once, and
// its point-label dynamics are those of the model's curve: every point
// shown and the note naming the ID variables when the points are labelled
// by them, the standard points without a label code. Area: pROC's
// auc(roc(y, fitted(glm(y ~ x, binomial)))) on roc_id.csv, 0.8.
TEST(GraphPrograms, ScoredRocCurveLabelsItsPointsAsTheModelCurveDoes) {
  struct Case {
    const char* plots;
    const char* showid;
    const char* rocid;  // "" when no label column is named
    const char* note;   // "" when no note
  };
  const Case cases[] = {{"roc(id=id)", "ALL", "_THINID_", "Points are labelled by name code."},
                        {"roc", "STANDARD", "", ""}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.plots);
    Outcome r = run(std::string("proc pelkanor data=roc_id plots(only)=") + k.plots +
                        ";\n id name code;\n model y(event='1') = x;\n score data=roc_id out=s outroc=sr;\nrun;\n",
                    {"tests/graphics/programs/roc_id.csv"});
    ASSERT_EQ(graph_names(r), (std::vector<std::string>{"ROCCurve", "ROCCurve"})) << r.log;
    const Json& scored = r.report["graphs"][1];
    EXPECT_EQ(scored["label"], "ROC Curve for WORK.ROC_ID");
    const Json& dyn = scored["dynamics"];
    EXPECT_EQ(dyn.value("_SHOWID", Json()), k.showid);
    EXPECT_EQ(dyn.value("_ROCID", Json("")), k.rocid);
    EXPECT_EQ(dyn.value("_ROCIDNOTE", Json("")), k.note);
    // The model's own curve has the same note.
    EXPECT_EQ(r.report["graphs"][0]["dynamics"].value("_ROCIDNOTE", Json("")), k.note);
    EXPECT_NEAR(dyn["_cValue"].get<double>(), 0.8, 1e-12);
    const Json& data = scored["data"][0];
    size_t j = 0;
    while (j < data["columns"].size() && data["columns"][j]["name"] != "_ROC_") ++j;
    ASSERT_LT(j, data["columns"].size());
    std::string text = data["rows"][0][j].get<std::string>();
    text.erase(text.find_last_not_of(' ') + 1);
    EXPECT_EQ(text, "Score (0.8000)");
  }
}

// Forward selection with an ROC plot: after the final model's curve, one
// overlay of the curves of every step, each with the pROC area of the
// step's model (tests/reference/roc_steps_reference.R).
TEST(GraphPrograms, SelectionStepsAreOverlaid) {
  Outcome r = run("proc pelkanor data=birthwt plots(only)=roc;\n class race / param=ref;\n"
                  " model low(event='1') = age lwt race smoke ptl ht ui / selection=forward slentry=0.2;\nrun;\n",
                  {"examples/birthwt.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  ASSERT_EQ(graph_names(r), (std::vector<std::string>{"ROCCurve", "ROCOverlay"}));
  const Json* summary = table(r, "ModelBuildingSummary");
  ASSERT_NE(summary, nullptr);
  std::vector<std::string> entered;
  for (const auto& row : (*summary)["rows"]) entered.push_back(row[1].get<std::string>());
  ASSERT_EQ(entered, (std::vector<std::string>{"ptl", "ht", "lwt", "race", "smoke", "ui"}));
  const Json& overlay = r.report["graphs"][1];
  EXPECT_EQ(overlay["label"], "ROC Curves for All Model Building Steps");
  const double areas[7] = {0.5, 0.603129074316, 0.626140808344, 0.719295958279,
                           0.718187744459, 0.740286831812, 0.745567144720};
  ASSERT_EQ(overlay["data"].size(), 7u);
  for (size_t k = 0; k < 7; ++k) {
    const std::vector<double> x = data_column(overlay["data"][k], "_1MSPEC_"), y = data_column(overlay["data"][k], "_SENSIT_");
    double area = 0;
    for (size_t i = 1; i < x.size(); ++i) area += (x[i] - x[i - 1]) * (y[i] + y[i - 1]) / 2;
    EXPECT_NEAR(area, areas[k], 1e-9) << "step " << k;
    // Each step's curve is numbered and labelled by its step and area.
    const std::vector<double> group = data_column(overlay["data"][k], "_GROUP_");
    ASSERT_FALSE(group.empty());
    EXPECT_EQ(group[0], static_cast<double>(k + 1)) << "step " << k;
  }
  const Json& last = overlay["data"][6];
  size_t roc = 0;
  while (roc < last["columns"].size() && last["columns"][roc]["name"] != "_ROC_") ++roc;
  ASSERT_LT(roc, last["columns"].size());
  const std::string label = last["rows"][0][roc].get<std::string>();
  EXPECT_EQ(label.substr(0, label.find_last_not_of(' ') + 1), "Step 6 (0.7456)");
  const std::string svg = qor_test::read_file(overlay["file"].get<std::string>());
  EXPECT_NE(svg.find(">Step 6 (0.7456)<"), std::string::npos);
}

TEST(GraphPrograms, ByGroupsDrawTheirGraphsInGroupOrder) {
  const std::string program = qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/tests/graphics/programs/by_roc.vrel");
  Outcome r = run(program, {"tests/graphics/programs/birthwt_by.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  ASSERT_EQ(graph_names(r), (std::vector<std::string>{"ROCCurve", "ROCCurve"}));
  EXPECT_EQ(r.report["graphs"][0]["by"]["smoke"], 0);
  EXPECT_EQ(r.report["graphs"][1]["by"]["smoke"], 1);
  // Each curve is its own group's: the files are numbered in run order and
  // the second curve is not the first one drawn again.
  const std::string f0 = r.report["graphs"][0]["file"], f1 = r.report["graphs"][1]["file"];
  EXPECT_LT(f0, f1);
  EXPECT_NE(r.report["graphs"][0]["data"][0]["rows"], r.report["graphs"][1]["data"][0]["rows"]);
}

// DFBETAS plots: each plot is named after its own parameter and draws that
// parameter's DFBETAS, the values OUTPUT DFBETAS= writes under the same
// name, also when the model has no intercept or selection dropped an effect;
// the upper-case naming switch makes the suffixes upper case.
TEST(GraphPrograms, DfbetasPlotsNameTheirOwnParameters) {
  struct Case {
    const char* what;
    const char* model;
    const char* extra;
    std::vector<std::string> labels, yvars, shorts;
  };
  const std::vector<Case> cases = {
      {"noint", "a b / noint", "", {"a", "b"}, {"aDfBeta", "bDfBeta"}, {"aDfBetas", "bDfBetas"}},
      {"dropped",
       "z a b / selection=backward slstay=0.05",
       "",
       {"Intercept", "a", "b"},
       {"InterceptDfBeta", "aDfBeta", "bDfBeta"},
       {"InterceptDfBetas", "aDfBetas", "bDfBetas"}},
      {"upcase",
       "a b / noint",
       "-o VALIDVARNAME=UPCASE",
       {"A", "B"},
       {"ADFBETA", "BDFBETA"},
       {"ADFBETAS", "BDFBETAS"}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Outcome r = run(std::string("proc pelkanor data=dfbetas plots(only)=dfbetas;\n model y(event='1') = ") + k.model +
                        ";\n output out=dfb dfbetas=_all_;\nrun;\n",
                    {"tests/graphics/programs/dfbetas.csv"}, k.extra);
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(graph_names(r), std::vector<std::string>{"DfBetasPlot"}) << r.log;
    const Json& g = r.report["graphs"][0];
    std::vector<std::string> out_names;
    for (const std::string& label : k.labels) out_names.push_back("DFBETA_" + label);
    const auto out = read_csv_columns(r.dir + "/dfb.csv", out_names);
    for (size_t i = 0; i < k.labels.size(); ++i) {
      const std::string cell = std::to_string(i + 1);
      EXPECT_EQ(g["dynamics"]["_YLABEL" + cell], k.labels[i]);
      EXPECT_EQ(g["dynamics"]["_YVAR" + cell], k.yvars[i]);
      EXPECT_EQ(g["dynamics"]["_SHORTYAXISLABEL" + cell], k.shorts[i]);
      const std::vector<double> drawn = data_column(g["data"][0], k.yvars[i]);
      ASSERT_EQ(drawn.size(), 40u) << k.yvars[i];
      for (size_t row = 0; row < drawn.size(); ++row) EXPECT_DOUBLE_EQ(drawn[row], out[i][row]) << k.yvars[i] << " " << row;
    }
    EXPECT_FALSE(g["dynamics"].contains("_YLABEL" + std::to_string(k.labels.size() + 1)));
  }
}

// Odds-ratio plot labels: each row names its own odds ratio as the table
// does, with trimmed levels, the unit of a UNITS row and the response level
// of a generalized logit; TYPE=VERTICALBLOCK keeps its two label lines for
// the model's table and is drawn vertically for the ODDSRATIO statements,
// whose single continuous row is labelled by its effect; with GROUP each
// statement's rows are a panel with the statement's variable on the axis.
TEST(GraphPrograms, OddsRatioPlotLabelsNameEachOddsRatio) {
  struct Case {
    const char* what;
    const char* program;
    const char* data;
    std::vector<std::vector<std::string>> labels;  // per graph
    std::vector<std::string> orient;
  };
  const std::vector<Case> cases = {
      {"units",
       "proc pelkanor data=pima plots(only)=oddsratio;\n model y(event='1') = glu bmi / clodds=wald;\n"
       " units glu=10 20;\nrun;\n",
       "tests/graphics/programs/pima.csv",
       {{"glu units=10", "glu units=20", "bmi"}},
       {"HORIZONTAL"}},
      {"glogit",
       "proc pelkanor data=birthwt plots(only)=oddsratio;\n class smoke / param=ref;\n"
       " model race(ref='white') = age smoke / link=glogit;\nrun;\n",
       "examples/birthwt.csv",
       {{"age(black)", "age(other)", "smoke 0 vs 1(black)", "smoke 0 vs 1(other)"}},
       {"HORIZONTAL"}},
      {"verticalblock",
       "proc pelkanor data=dfbetas plots(only)=oddsratio(type=verticalblock);\n class a;\n"
       " model y(event='1') = a b / clodds=wald;\n units b=2;\n oddsratio b;\nrun;\n",
       "tests/graphics/programs/dfbetas.csv",
       {{"b units=2"},
        {"a -5 vs 5", "a -4 vs 5", "a -3 vs 5", "a -2 vs 5", "a -1 vs 5", "a 0 vs 5", "a 1 vs 5", "a 2 vs 5", "a 3 vs 5",
         "a 4 vs 5", "b units=2"}},
       {"VERTICAL", "VERTICALBLOCK"}},
      {"group",
       "proc pelkanor data=birthwt plots(only)=oddsratio(group);\n class race smoke / param=ref;\n"
       " model low(event='1') = race smoke lwt;\n oddsratio race;\n oddsratio lwt;\nrun;\n",
       "examples/birthwt.csv",
       {{"race black vs white", "race other vs white", "smoke 0 vs 1", "lwt"},
        {"black vs other", "black vs white", "other vs white"},
        {""}},
       {"HORIZONTAL", "HORIZONTAL", "HORIZONTAL"}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Outcome r = run(k.program, {k.data});
    // (The CLASS variable of the vertical-block case separates the data:
    // a warning, and still the plots.)
    ASSERT_LE(r.status, 1) << r.log;
    ASSERT_EQ(graph_names(r), std::vector<std::string>(k.labels.size(), "ORPlot")) << r.log;
    for (size_t i = 0; i < k.labels.size(); ++i) {
      const Json& g = r.report["graphs"][i];
      EXPECT_EQ(g["dynamics"]["_ORIENT"], k.orient[i]) << i;
      const Json& data = g["data"][0];
      std::vector<std::string> got;
      for (const auto& row : data["rows"]) {
        std::string t = row[0].get<std::string>();
        while (!t.empty() && t.back() == ' ') t.pop_back();
        got.push_back(t);
      }
      EXPECT_EQ(got, k.labels[i]) << i;
    }
    if (std::string(k.what) == "group") {
      EXPECT_EQ(r.report["graphs"][1]["cell_dynamics"]["_EFFECTAXISLABEL"], "race");
      EXPECT_EQ(r.report["graphs"][2]["cell_dynamics"]["_EFFECTAXISLABEL"], "lwt");
      EXPECT_EQ(r.report["graphs"][2]["cell_dynamics"]["_DISPLAYLABEL"], "LABEL TICKVALUES");
    }
  }
}

// The two label lines of the vertical block: the effect, and the comparison
// or the unit, with the second line's heading.
TEST(GraphPrograms, OddsRatioPlotVerticalBlockHasTwoLabelLines) {
  Outcome r = run(
      "proc pelkanor data=pima plots(only)=oddsratio(type=verticalblock);\n class agegrp / param=ref;\n"
      " model y(event='1') = agegrp glu / clodds=wald;\n units glu=10;\nrun;\n",
      {"tests/graphics/programs/pima.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  ASSERT_EQ(graph_names(r), (std::vector<std::string>{"ORPlot"})) << r.log;
  const Json& clodds = r.report["graphs"][0];
  EXPECT_EQ(clodds["dynamics"]["_EFFECT1"], "_Effect1");
  EXPECT_EQ(clodds["dynamics"]["_EFFECT2"], "_Effect2");
  EXPECT_EQ(clodds["dynamics"]["_EFFECTLABEL2"], "Comparison");
  auto column = [](const Json& data, const std::string& name) {
    std::vector<std::string> out;
    size_t j = 0;
    while (j < data["columns"].size() && data["columns"][j]["name"] != name) ++j;
    if (j == data["columns"].size()) return out;
    for (const auto& row : data["rows"]) {
      std::string t = row[j].get<std::string>();
      while (!t.empty() && t.back() == ' ') t.pop_back();
      out.push_back(t);
    }
    return out;
  };
  EXPECT_EQ(column(clodds["data"][0], "_Effect1"), (std::vector<std::string>{"agegrp", "agegrp", "glu"}));
  EXPECT_EQ(column(clodds["data"][0], "_Effect2"), (std::vector<std::string>{"a vs c", "b vs c", "10"}));
}

// TYPE=HORIZONTALSTAT: each row's statistics text is its odds ratio and
// limits in "%-6g" form, "OR (lower, upper)".
TEST(GraphPrograms, OddsRatioPlotStatisticsTextIsTheRowsValues) {
  Outcome r = run("proc pelkanor data=birthwt plots(only)=oddsratio(type=horizontalstat);\n class smoke / param=ref;\n"
                  " model low(event='1') = smoke lwt;\n oddsratio smoke;\nrun;\n",
                  {"examples/birthwt.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  ASSERT_EQ(graph_names(r), (std::vector<std::string>{"ORPlot", "ORPlot"})) << r.log;
  for (const auto& g : r.report["graphs"]) {
    EXPECT_EQ(g["dynamics"]["_STATS"], "_OR_Stats");
    const Json& data = g["data"][0];
    ASSERT_EQ(data["columns"][4]["name"], "_OR_Stats");
    for (const auto& row : data["rows"]) {
      char want[128];
      std::snprintf(want, sizeof want, "%-6g (%-6g, %-6g)", row[1].get<double>(), row[2].get<double>(), row[3].get<double>());
      std::string got = row[4].get<std::string>();
      while (!got.empty() && got.back() == ' ') got.pop_back();
      EXPECT_EQ(got, want);
    }
  }
}

// A missing odds ratio or limit in the statistics text: .I is the word
// "Infinity", any other missing value prints as the host shows it ("." for
// a profile limit that does not exist, "A" for a comparison that is not
// estimable), in the table's _OR_Stats column, in the plot's data and in the
// text drawn beside the row; never "nan" or "inf". The texts of the rows
// with a number are built from the table's own values.
TEST(GraphPrograms, OddsRatioStatisticsTextShowsMissingValuesAsTheHostDoes) {
  auto trimmed = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
  auto g6 = [](double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%-6g", v);
    return std::string(b);
  };
  auto stats_of = [&](const Json& t, size_t row) {
    for (size_t j = 0; j < t["columns"].size(); ++j)
      if (t["columns"][j]["name"] == "_OR_Stats") return trimmed(t["rows"][row][j].get<std::string>());
    return std::string("(no _OR_Stats column)");
  };
  struct Case {
    const char* what;
    std::string program;
    std::vector<std::string> data;
    int status;
    const char* table;   // the table with the _OR_Stats column; "" when none
    size_t graph;        // the plot of that table among the graphs
    std::vector<std::pair<size_t, std::string>> rows;  // row and its text ("#" filled from the table)
    std::vector<std::pair<std::string, Json>> cells;    // the first row's missing values in the table
  };
  const std::vector<Case> cases = {
      // Quasi-complete separation: x's upper profile limit does not exist
      // (R's confint gives NA too).
      {"profile limit not found",
       "proc pelkanor data=quasi_separated plots(only)=oddsratio(type=horizontalstat);\n"
       " model y(event='1') = x z / clodds=pl;\nrun;\n",
       {"tests/graphics/programs/quasi_separated.csv"}, 1, "CLoddsPL", 0, {{0, "#"}}, {{"UpperCL", nullptr}}},
      // R: b, se <- coef(summary(glm(y ~ glu, binomial, pima)))[2, 1:2] gives
      // 0.0377837183156265, 0.00627751723411708; 20000 * (b - 1.959964 * se) =
      // 509.6 is beyond 354.891356446692, so the odds ratio and both limits
      // are .I, and for -20000 all three lie below 1.491668147e-154 (printed 0).
      {"beyond the exponential's range",
       "proc pelkanor data=pima plots(only)=oddsratio(type=horizontalstat);\n"
       " model y(event='1') = glu / clodds=wald;\n units glu=20000 -20000;\nrun;\n",
       {"tests/graphics/programs/pima.csv"}, 0, "CLoddsWald", 0,
       {{0, "Infinity (Infinity, Infinity)"}, {1, "0      (0     , 0     )"}},
       {{"OddsRatioEst", {{"missing", "I"}}}, {"LowerCL", {{"missing", "I"}}}}},
      // The ODDSRATIO statement's comparisons with level z, which only rows of
      // frequency 0 have, are .A (the statement's table has no _OR_Stats).
      {"not estimable",
       "proc pelkanor data=fz plots(only)=oddsratio(type=horizontalstat);\n freq f;\n class c / param=ref ref=first;\n"
       " model y(event='1') = c x;\n oddsratio c;\nrun;\n",
       {"tests/oddsratios/fz.csv"}, 0, "", 1, {{2, "A      (A     , A     )"}, {4, "A      (A     , A     )"}}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Outcome r = run(k.program, k.data);
    ASSERT_EQ(r.status, k.status) << r.log;
    ASSERT_GT(r.report["graphs"].size(), k.graph) << r.log;
    const Json& g = r.report["graphs"][k.graph];
    const Json* t = *k.table ? table(r, k.table) : nullptr;
    if (*k.table) {
      ASSERT_NE(t, nullptr);
    }
    for (const auto& [column, value] : k.cells)
      for (size_t j = 0; j < (*t)["columns"].size(); ++j)
        if ((*t)["columns"][j]["name"] == column) {
          EXPECT_EQ((*t)["rows"][0][j], value) << column;
        }
    const std::string svg = qor_test::read_file(g["file"].get<std::string>());
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.Parse(svg.c_str()), tinyxml2::XML_SUCCESS);
    std::vector<std::string> drawn;
    for (const auto* e : points(doc, "stats")) drawn.push_back(e->GetText() ? e->GetText() : "");
    ASSERT_EQ(drawn.size(), g["data"][0]["rows"].size());
    for (const auto& [row, given] : k.rows) {
      std::string want = given;
      if (want == "#") want = trimmed(g6(cell(*t, row, "OddsRatioEst")) + " (" + g6(cell(*t, row, "LowerCL")) + ", .     )");
      if (t) {
        EXPECT_EQ(stats_of(*t, row), want) << row;
      }
      EXPECT_EQ(stats_of(g["data"][0], row), want) << row;
      EXPECT_EQ(trimmed(drawn[row]), want) << row;
    }
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(g["data"][0].dump().find("nan"), std::string::npos);
  }
}

// The odds-ratio limit tables carry the plot's rows in their hidden
// columns: with graphics on and the odds-ratio plot asked for, the display
// values and label texts of each row are those of the plot's data, row for
// row (the statistics text with TYPE=HORIZONTALSTAT, the two label lines
// with TYPE=VERTICALBLOCK); the combined OddsEst table of UNITS alone has
// the display estimate and the label. Without graphics or without the plot,
// none of these columns.
TEST(GraphPrograms, OddsRatioLimitTablesCarryThePlotsRows) {
  const std::vector<std::string> pima = {"tests/graphics/programs/pima.csv"};
  auto column = [](const Json& t, const std::string& name) -> std::vector<Json> {
    std::vector<Json> out;
    for (size_t j = 0; j < t["columns"].size(); ++j)
      if (t["columns"][j]["name"] == name)
        for (const auto& row : t["rows"]) {
          Json v = row[j];
          if (v.is_string()) {  // the plot's texts are fixed width
            std::string text = v.get<std::string>();
            text.erase(text.find_last_not_of(' ') + 1);
            v = text;
          }
          out.push_back(v);
        }
    return out;
  };
  auto tables = [](const Outcome& r, const std::string& name) {
    std::vector<const Json*> out;
    for (const auto& t : r.report["tables"])
      if (t["name"] == name) out.push_back(&t);
    return out;
  };
  const std::vector<std::string> plot_columns = {"OddsRatioEstDisplay", "LowerCLDisplay", "UpperCLDisplay",
                                                 "_EffectLabel", "_OR_Stats", "_AT", "_UNIT", "_Effect1", "_Effect2"};
  struct Case {
    const char* what;
    const char* plots;
    const char* model;
    std::vector<std::string> tables;   // each with its plot, in order
    std::vector<std::string> compared;  // besides the display values and _EffectLabel
    std::vector<std::string> labels;    // _EffectLabel of the first table
  };
  const std::vector<Case> cases = {
      {"horizontalstat", "oddsratio(type=horizontalstat)", "agegrp glu / clodds=both", {"CLoddsPL", "CLoddsWald"},
       {"_OR_Stats"}, {"agegrp a vs c", "agegrp b vs c", "glu units=10", "glu"}},
      {"verticalblock", "oddsratio(type=verticalblock)", "agegrp glu / clodds=wald", {"CLoddsWald"},
       {"_Effect1", "_Effect2"}, {"agegrp a vs c", "agegrp b vs c", "glu units=10", "glu"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Outcome r = run(std::string("proc pelkanor data=pima plots(only)=") + k.plots + ";\n class agegrp / param=ref;\n model y(event='1') = " +
                        k.model + ";\n units glu=10 1;\nrun;\n",
                    pima);
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(graph_names(r), std::vector<std::string>(k.tables.size(), "ORPlot")) << r.log;
    for (size_t i = 0; i < k.tables.size(); ++i) {
      const Json* t = table(r, k.tables[i]);
      ASSERT_NE(t, nullptr) << k.tables[i];
      const Json& data = r.report["graphs"][i]["data"][0];
      ASSERT_EQ(data["name"], "ORPlotData");
      std::vector<std::string> compared = {"_EffectLabel", "OddsRatioEstDisplay", "LowerCLDisplay", "UpperCLDisplay"};
      compared.insert(compared.end(), k.compared.begin(), k.compared.end());
      for (const std::string& name : compared) {
        EXPECT_FALSE(column(*t, name).empty()) << k.tables[i] << " " << name;
        EXPECT_EQ(column(*t, name), column(data, name)) << k.tables[i] << " " << name;
      }
      std::vector<std::string> labels;
      for (const Json& v : column(*t, "_EffectLabel")) labels.push_back(v.get<std::string>());
      EXPECT_EQ(labels, k.labels) << k.tables[i];
      EXPECT_EQ(column(*t, "OddsRatioEstDisplay"), column(*t, "OddsRatioEst")) << k.tables[i];
      EXPECT_EQ(column(*t, "LowerCLDisplay"), column(*t, "LowerCL")) << k.tables[i];
    }
    // The vertical block's setting and unit texts stay blank here.
    if (std::string(k.what) == "verticalblock") {
      EXPECT_EQ(column(*table(r, "CLoddsWald"), "_AT"), std::vector<Json>(4, ""));
      EXPECT_EQ(column(*table(r, "CLoddsWald"), "_UNIT"), std::vector<Json>(4, ""));
    } else {
      EXPECT_TRUE(column(*table(r, "CLoddsWald"), "_Effect1").empty());
    }
  }

  // UNITS alone with the plot: the OddsEst table.
  {
    Outcome r = run("proc pelkanor data=pima plots(only)=oddsratio;\n model y(event='1') = glu bmi;\n units glu=10 1;\nrun;\n",
                    pima);
    ASSERT_EQ(r.status, 0) << r.log;
    const Json* t = table(r, "OddsEst");
    ASSERT_NE(t, nullptr) << r.log;
    EXPECT_EQ(column(*t, "OddsRatioEstDisplay"), column(*t, "OddsRatioEst"));
    EXPECT_EQ(column(*t, "_EffectLabel"), (std::vector<Json>{"glu units=10", "glu"}));
    EXPECT_TRUE(column(*t, "LowerCLDisplay").empty());
  }

  // Graphics off, or PLOTS without the odds-ratio plot: no plot columns.
  for (const auto& [plots, extra] : std::vector<std::pair<std::string, std::string>>{
           {"oddsratio(type=horizontalstat)", "-o graphics=off"}, {"(only)=roc", ""}}) {
    SCOPED_TRACE(plots + " " + extra);
    Outcome r = run("proc pelkanor data=pima plots" + std::string(plots[0] == '(' ? "" : "=") + plots +
                        ";\n model y(event='1') = glu / clodds=wald;\n units glu=10;\nrun;\n",
                    pima, extra);
    ASSERT_LE(r.status, 1) << r.log;
    const auto wald = tables(r, "CLoddsWald");
    ASSERT_EQ(wald.size(), 1u) << r.log;
    for (const std::string& name : plot_columns) EXPECT_TRUE(column(*wald[0], name).empty()) << name;
  }
}

// The residual plots' y-axis labels are sent only for unpacked plots or
// single-plot panels; in a packed panel the cells keep their short labels.
TEST(GraphPrograms, ResidualYLabelsOnlyOutsidePanels) {
  for (const bool unpack : {false, true}) {
    SCOPED_TRACE(unpack ? "unpacked" : "panel");
    Outcome r = run(std::string("proc pelkanor data=birthwt plots(only") + (unpack ? " unpack" : "") +
                        ")=influence(stdres);\n model low(event='1') = lwt;\nrun;\n",
                    {"examples/birthwt.csv"});
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_FALSE(graph_names(r).empty()) << r.log;
    const Json& first = r.report["graphs"][0]["dynamics"];
    EXPECT_EQ(first["_YVAR1"], "ResChi");
    EXPECT_EQ(first.contains("_YLABEL1"), unpack);
    EXPECT_TRUE(first.contains("_SHORTYAXISLABEL1"));
    if (!unpack) {
      // Cell 3 (the standardized Pearson residual) has its panel text.
      EXPECT_EQ(first["_YVAR3"], "StdResChi");
      EXPECT_TRUE(first.contains("_YLABEL3"));
      EXPECT_FALSE(first.contains("_YLABEL2"));
    }
  }
}

// The drawn layout of legends and the odds-ratio axis: a sliced effect
// plot (six slices) and a ROC overlay put their legend below the plot area,
// the title on the line of the first entries; the odds-ratio plot of a
// three-level CLASS variable ends its largest limit inside the frame and
// labels the reference value 1 on its axis.
TEST(GraphPrograms, LegendsSitBelowThePlotAndTheOddsRatioAxisIsPadded) {
  Outcome r = run(
      "proc pelkanor data=birthwt plots(only)=(effect(sliceby=race*smoke) oddsratio);\n class race smoke / param=ref;\n"
      " model low(event='1') = lwt race smoke;\nrun;\n"
      "proc pelkanor data=birthwt plots(only)=roc;\n class race;\n model low(event='1') = lwt age race smoke;\n"
      " roc 'lwt' lwt;\n roc 'age' age;\nrun;\n",
      {"examples/birthwt.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  struct Found {
    double frame_right = 0, frame_bottom = 0;
    std::vector<std::pair<double, std::string>> legend;  // y, text
    double title_y = -1;
    std::vector<double> interval_ends;
    std::vector<std::string> ticks;
  };
  auto read = [](const std::string& file) {
    Found f;
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS);
    std::vector<const tinyxml2::XMLElement*> stack{doc.RootElement()};
    while (!stack.empty()) {
      const tinyxml2::XMLElement* e = stack.back();
      stack.pop_back();
      const std::string name = e->Name();
      const char* cls = e->Attribute("class");
      if (name == "rect" && e->Attribute("fill", "#fbfbfd") && f.frame_right == 0) {
        f.frame_right = e->DoubleAttribute("x") + e->DoubleAttribute("width");
        f.frame_bottom = e->DoubleAttribute("y") + e->DoubleAttribute("height");
      }
      if (cls && std::string(cls) == "legend") f.legend.emplace_back(e->DoubleAttribute("y"), e->GetText() ? e->GetText() : "");
      if (cls && std::string(cls) == "legendtitle") f.title_y = e->DoubleAttribute("y");
      if (cls && std::string(cls) == "interval") f.interval_ends.push_back(std::max(e->DoubleAttribute("x1"), e->DoubleAttribute("x2")));
      if (name == "text" && (!cls || std::string(cls) == "tick") && e->Attribute("text-anchor", "middle") && e->GetText()) f.ticks.emplace_back(e->GetText());
      for (auto* k = e->LastChildElement(); k; k = k->PreviousSiblingElement()) stack.push_back(k);
    }
    return f;
  };
  int checked = 0;
  for (const auto& g : r.report["graphs"]) {
    const std::string name = g["name"];
    if (name != "EffectPlot" && name != "ROCOverlay" && name != "ORPlot") continue;
    SCOPED_TRACE(name);
    const Found f = read(g["file"].get<std::string>());
    ASSERT_GT(f.frame_right, 0);
    if (name == "ORPlot") {
      ASSERT_EQ(f.interval_ends.size(), 4u);
      for (double x : f.interval_ends) EXPECT_LT(x, f.frame_right - 5);
      EXPECT_NE(std::find(f.ticks.begin(), f.ticks.end(), "1"), f.ticks.end());
    } else {
      ASSERT_EQ(f.legend.size(), name == "EffectPlot" ? 6u : 3u);
      for (const auto& [y, text] : f.legend) EXPECT_GT(y, f.frame_bottom + 20) << text;
      if (name == "EffectPlot") {
        EXPECT_EQ(f.title_y, f.legend.front().first);
        EXPECT_EQ(f.legend.front().second, "black 0");
      }
    }
    ++checked;
  }
  EXPECT_EQ(checked, 3);
}

// CLUSTER= in two ODDSRATIO statements groups the plot by statement; the
// clustered panel draws its rows by their cluster texts with the cluster
// variable as the legend title, at the asked legend location and cluster
// width, and the other panel does not cluster.
TEST(GraphPrograms, OddsRatioPlotClustersAStatementsRows) {
  Outcome r = run(
      "proc pelkanor data=birthwt plots(only)=oddsratio(legendlocation=bottom clusterwidth=0.5);\n"
      " class race smoke / param=ref;\n model low(event='1') = race smoke race*smoke lwt;\n"
      " oddsratio race / diff=ref at(smoke=all) cluster=(smoke);\n oddsratio lwt;\nrun;\n",
      {"examples/birthwt.csv"});
  ASSERT_LE(r.status, 1) << r.log;
  const auto names = graph_names(r);
  ASSERT_EQ(names.size(), 3u) << r.log;
  const Json& clustered = r.report["graphs"][1];
  const Json& plain = r.report["graphs"][2];
  EXPECT_EQ(clustered["cell_dynamics"]["_CLUSTER"], "_CLUSTER");
  EXPECT_EQ(clustered["cell_dynamics"]["_doCluster"], 1);
  EXPECT_EQ(clustered["cell_dynamics"]["_CLUSTERWIDTH"], 0.5);
  EXPECT_EQ(clustered["cell_dynamics"]["_LEGENDTITLE"], "smoke");
  EXPECT_EQ(clustered["cell_dynamics"]["_LEGENDLOCATION"], "BOTTOM");
  EXPECT_EQ(clustered["cell_dynamics"]["_EFFECTAXISLABEL"], "race");
  EXPECT_EQ(plain["cell_dynamics"]["_doCluster"], 0);
  EXPECT_EQ(plain["cell_dynamics"]["_EFFECTAXISLABEL"], "lwt");
  const Json& data = clustered["data"][0];
  std::vector<std::string> labels, clusters;
  size_t cj = 0;
  while (cj < data["columns"].size() && data["columns"][cj]["name"] != "_CLUSTER") ++cj;
  ASSERT_LT(cj, data["columns"].size());
  for (const auto& row : data["rows"]) {
    std::string a = row[0].get<std::string>(), b = row[cj].get<std::string>();
    while (!a.empty() && a.back() == ' ') a.pop_back();
    while (!b.empty() && b.back() == ' ') b.pop_back();
    labels.push_back(a);
    clusters.push_back(b);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"black vs white", "other vs white", "black vs white", "other vs white"}));
  EXPECT_EQ(clusters, (std::vector<std::string>{"0", "0", "1", "1"}));
}

}  // namespace

namespace {

// The values of one column of a table or data object (numbers; texts as NaN).
std::vector<double> numbers(const Json& block, const std::string& column) {
  std::vector<double> out;
  size_t j = 0;
  while (j < block["columns"].size() && block["columns"][j]["name"] != column) ++j;
  if (j == block["columns"].size()) return out;
  for (const auto& row : block["rows"]) out.push_back(row[j].is_number() ? row[j].get<double>() : NAN);
  return out;
}

}  // namespace

// PLOTS=ODDSRATIO(GROUP) numbers the statements' rows by statement: the
// table carries ORGroup (and keeps a statement's rows that repeat an
// earlier statement's), each statement is a panel whose data carry its
// group number, and the panels' axis ends are left to the plot unless
// RANGE= gives them. Without GROUP, RANGE=CLIP takes the axis from the odds
// ratios alone, padded for the arrows.
TEST(GraphPrograms, OddsRatioPlotGroupsByStatement) {
  // tests/reference/orplot_groups_reference.R: odds ratio, lower, upper.
  const std::vector<std::vector<double>> race = {{1.376548915290911, 0.491359535935232, 3.85641628503645},
                                                 {3.633129719702935, 1.334821545655069, 9.88868632151944},
                                                 {2.639303027553607, 1.176506149616731, 5.92085342989743}};
  const std::vector<double> lwt = {0.986828066491149, 0.974698411098162, 0.99910866964221};
  const std::string model = " class race smoke / param=ref;\n model low(event='1') = race smoke lwt / gconv=1e-14;\n";
  auto close = [](double got, double want) { return std::fabs(got - want) <= 1e-7 * std::fabs(want); };
  {
    Outcome r = run("proc pelkanor data=birthwt plots(only)=oddsratio(group);\n" + model +
                        " oddsratio race;\n oddsratio race;\n oddsratio lwt;\nrun;\n"
                        "proc pelkanor data=birthwt plots(only)=oddsratio(group range=(0.5,));\n" + model +
                        " oddsratio race;\nrun;\n"
                        "proc pelkanor data=birthwt plots(only)=oddsratio(group);\n" + model + " oddsratio lwt;\nrun;\n",
                    {"examples/birthwt.csv"});
    ASSERT_EQ(r.status, 0) << r.log;
    const Json* t = table(r, "OddsRatiosWald");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(numbers(*t, "ORGroup"), (std::vector<double>{0, 0, 0, 1, 1, 1, 2}));
    const std::vector<double> est = numbers(*t, "OddsRatioEst"), lo = numbers(*t, "LowerCL"), hi = numbers(*t, "UpperCL");
    ASSERT_EQ(est.size(), 7u);
    for (size_t i = 0; i < 7; ++i) {
      const std::vector<double>& want = i == 6 ? lwt : race[i % 3];
      EXPECT_TRUE(close(est[i], want[0]) && close(lo[i], want[1]) && close(hi[i], want[2]))
          << i << ": " << est[i] << " " << lo[i] << " " << hi[i];
    }
    // The model's table first, then one panel per statement, then the
    // second step's model table and its one statement's panel.
    ASSERT_EQ(graph_names(r), std::vector<std::string>(8, "ORPlot")) << r.log;
    const std::vector<std::string> axis = {"race", "race", "lwt"};
    for (size_t k = 0; k < 3; ++k) {
      SCOPED_TRACE(k);
      const Json& g = r.report["graphs"][k + 1];
      EXPECT_FALSE(g["dynamics"].contains("_ORMIN"));
      EXPECT_FALSE(g["dynamics"].contains("_ORMAX"));
      EXPECT_EQ(g["cell_dynamics"]["_EFFECTAXISLABEL"], axis[k]);
      const Json& data = g["data"][0];
      const size_t rows = k == 2 ? 1 : 3;
      EXPECT_EQ(numbers(data, "ORGroup"), std::vector<double>(rows, static_cast<double>(k)));
      const std::vector<double> shown = numbers(data, "OddsRatioEstDisplay"), upper = numbers(data, "UpperCLDisplay");
      ASSERT_EQ(shown.size(), rows);
      for (size_t i = 0; i < rows; ++i) {
        const std::vector<double>& want = k == 2 ? lwt : race[i];
        EXPECT_TRUE(close(shown[i], want[0]) && close(upper[i], want[2])) << i;
      }
    }
    EXPECT_TRUE(r.report["graphs"][0]["dynamics"].contains("_ORMAX"));
    const Json& ranged = r.report["graphs"][5]["dynamics"];
    EXPECT_EQ(ranged["_ORMIN"], 0.5);
    EXPECT_FALSE(ranged.contains("_ORMAX"));
    // A lone row is still a group, labelled by its effect.
    const Json& lone = r.report["graphs"][7]["data"][0];
    EXPECT_EQ(numbers(lone, "ORGroup"), std::vector<double>{0});
    EXPECT_EQ(lone["rows"][0][0], "lwt");
  }
  {
    // A continuous variable's panel with a unit other than 1 names the unit
    // on its axis (its row has no label of its own), and its odds ratio is
    // that of the unit: R, exp(10 * coef) and exp(10 * confint.default) of
    // glm(low ~ race + smoke + lwt, binomial).
    Outcome r = run("proc pelkanor data=birthwt plots(only)=oddsratio(group);\n" + model +
                        " units lwt=10;\n oddsratio race;\n oddsratio lwt;\nrun;\n",
                    {"examples/birthwt.csv"});
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(graph_names(r), std::vector<std::string>(3, "ORPlot")) << r.log;
    const Json& g = r.report["graphs"][2];
    EXPECT_EQ(g["cell_dynamics"]["_EFFECTAXISLABEL"], "lwt units=10");
    EXPECT_EQ(r.report["graphs"][1]["cell_dynamics"]["_EFFECTAXISLABEL"], "race");
    const std::vector<double> shown = numbers(g["data"][0], "OddsRatioEstDisplay"),
                              lower = numbers(g["data"][0], "LowerCLDisplay"),
                              upper = numbers(g["data"][0], "UpperCLDisplay");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(close(shown[0], 0.875820140606901) && close(lower[0], 0.773931602741670) &&
                close(upper[0], 0.991122362719601))
        << shown[0] << " " << lower[0] << " " << upper[0];
  }
  {
    Outcome r = run("proc pelkanor data=birthwt plots(only)=oddsratio(range=clip cldisplay=linearrow);\n" + model +
                        " oddsratio race;\nrun;\n",
                    {"examples/birthwt.csv"});
    ASSERT_EQ(r.status, 0) << r.log;
    ASSERT_EQ(graph_names(r), std::vector<std::string>(2, "ORPlot")) << r.log;
    const Json& d = r.report["graphs"][1]["dynamics"];
    // The largest and smallest odds ratio, padded by 2.5% of their span; the
    // lower end stays at 1.
    const double span = race[1][0] - race[0][0];
    EXPECT_TRUE(close(d["_ORMAX"].get<double>(), race[1][0] + 0.025 * span)) << d["_ORMAX"];
    EXPECT_EQ(d["_ORMIN"], 1.0);
    EXPECT_FALSE(r.report["graphs"][1]["data"][0]["columns"].dump().find("ORGroup") != std::string::npos);
  }
}

namespace {

// The elements of an SVG file in document order, with their class.
struct Element {
  std::string name, cls, text;
  const tinyxml2::XMLElement* e;
  double at(const char* a) const { return e->DoubleAttribute(a); }
};
std::vector<Element> elements(const tinyxml2::XMLDocument& doc) {
  std::vector<Element> out;
  std::vector<const tinyxml2::XMLElement*> stack{doc.RootElement()};
  while (!stack.empty()) {
    const tinyxml2::XMLElement* e = stack.back();
    stack.pop_back();
    out.push_back({e->Name(), e->Attribute("class") ? e->Attribute("class") : "", e->GetText() ? e->GetText() : "", e});
    for (auto* k = e->LastChildElement(); k; k = k->PreviousSiblingElement()) stack.push_back(k);
  }
  return out;
}
std::vector<Element> of_class(const std::vector<Element>& all, const std::string& cls) {
  std::vector<Element> out;
  for (const auto& e : all)
    if (e.cls == cls) out.push_back(e);
  return out;
}

}  // namespace

// How the odds-ratio plot reads: clustered rows of one label share its row,
// side by side in their cluster's colour, with the label between them, a
// line parting the rows and a legend naming the clusters below the plot, its title on the entries' line;
// each panel names its effect on the rows' axis; the vertical block stands
// its intervals upright over two label lines, the first line once over each
// run of equal effects, with the second line's heading beside it.
TEST(GraphPrograms, OddsRatioPlotDrawsClustersAxisLabelsAndLabelBlocks) {
  Outcome r = run(
      "proc pelkanor data=birthwt plots(only)=oddsratio(legendlocation=bottom);\n class race smoke / param=ref;\n"
      " model low(event='1') = race smoke race*smoke lwt;\n"
      " oddsratio race / diff=ref at(smoke=all) cluster=(smoke);\n oddsratio lwt;\nrun;\n"
      "proc pelkanor data=pima plots(only)=oddsratio(type=verticalblock);\n class agegrp / param=ref;\n"
      " model y(event='1') = agegrp glu / clodds=wald;\n units glu=10;\nrun;\n",
      {"examples/birthwt.csv", "tests/graphics/programs/pima.csv"});
  ASSERT_LE(r.status, 1) << r.log;
  ASSERT_EQ(graph_names(r).size(), 4u) << r.log;
  auto load = [&](size_t k, tinyxml2::XMLDocument* doc) {
    EXPECT_EQ(doc->LoadFile(r.report["graphs"][k]["file"].get<std::string>().c_str()), tinyxml2::XML_SUCCESS);
    return elements(*doc);
  };
  auto frame = [](const std::vector<Element>& all) {
    for (const auto& e : all)
      if (e.name == "rect" && e.e->Attribute("fill", "#fbfbfd")) return e;
    return all.front();
  };
  {
    SCOPED_TRACE("clusters");
    tinyxml2::XMLDocument doc;
    const auto all = load(1, &doc);
    const Element box = frame(all);
    const double left = box.at("x"), bottom = box.at("y") + box.at("height");
    auto pts = of_class(all, "point");
    ASSERT_EQ(pts.size(), 4u);
    // From the top: black vs white (smoke 0, 1), other vs white (smoke 0, 1).
    std::stable_sort(pts.begin(), pts.end(), [](const Element& a, const Element& b) { return a.at("cy") < b.at("cy"); });
    std::vector<double> y;
    for (const auto& p : pts) y.push_back(p.at("cy"));
    EXPECT_LT(y[0], y[1]);
    EXPECT_LT(y[1], y[2]);
    EXPECT_LT(y[2], y[3]);
    EXPECT_NEAR(y[1] - y[0], y[3] - y[2], 0.02);   // the same offset in both rows
    EXPECT_LT(y[1] - y[0], (y[2] - y[0]) * 0.8);   // closer within a row than between rows
    EXPECT_STREQ(pts[0].e->Attribute("fill"), pts[2].e->Attribute("fill"));
    EXPECT_STRNE(pts[0].e->Attribute("fill"), pts[1].e->Attribute("fill"));
    // The clusters' grid parts the two rows.
    const auto parting = of_class(all, "rowgrid");
    ASSERT_EQ(parting.size(), 1u);
    EXPECT_GT(parting[0].at("y1"), y[1]);
    EXPECT_LT(parting[0].at("y1"), y[2]);
    const auto categories = of_class(all, "category");
    ASSERT_EQ(categories.size(), 2u);
    EXPECT_EQ(categories[0].text, "black vs white");
    EXPECT_GT(categories[0].at("y"), y[0]);
    EXPECT_LT(categories[0].at("y"), y[1] + 4);
    const auto label = of_class(all, "effectlabel");
    ASSERT_EQ(label.size(), 1u);
    EXPECT_EQ(label[0].text, "race");
    const auto title = of_class(all, "legendtitle"), entries = of_class(all, "legend");
    ASSERT_EQ(title.size(), 1u);
    EXPECT_EQ(title[0].text, "smoke");
    ASSERT_EQ(entries.size(), 2u);
    for (const auto& e : entries) {
      EXPECT_EQ(e.at("y"), title[0].at("y"));
      EXPECT_GT(e.at("y"), bottom + 20);
      EXPECT_GT(e.at("x"), title[0].at("x"));
    }
    // The rows' axis label stands upright left of the row labels.
    double lx = 1e9;
    ASSERT_NE(label[0].e->Attribute("transform"), nullptr);
    std::sscanf(label[0].e->Attribute("transform"), "translate(%lf,", &lx);
    EXPECT_LT(lx, categories[0].at("x") - 60);
    EXPECT_LT(categories[0].at("x"), left);
  }
  {
    SCOPED_TRACE("one continuous row");
    tinyxml2::XMLDocument doc;
    const auto all = load(2, &doc);
    const auto label = of_class(all, "effectlabel");
    ASSERT_EQ(label.size(), 1u);
    EXPECT_EQ(label[0].text, "lwt");
    EXPECT_TRUE(of_class(all, "legend").empty());
  }
  {
    SCOPED_TRACE("vertical block");
    tinyxml2::XMLDocument doc;
    const auto all = load(3, &doc);
    const Element box = frame(all);
    const double bottom = box.at("y") + box.at("height");
    for (const auto& iv : of_class(all, "interval")) EXPECT_EQ(iv.at("x1"), iv.at("x2"));
    const auto pts = of_class(all, "point");
    ASSERT_EQ(pts.size(), 3u);
    const auto second = of_class(all, "category"), first = of_class(all, "block");
    ASSERT_EQ(second.size(), 3u);
    std::vector<std::string> texts;
    for (size_t i = 0; i < 3; ++i) {
      texts.push_back(second[i].text);
      EXPECT_EQ(second[i].at("x"), pts[i].at("cx"));
      EXPECT_GT(second[i].at("y"), bottom);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"a vs c", "b vs c", "10"}));
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].text, "agegrp");
    EXPECT_NEAR(first[0].at("x"), (pts[0].at("cx") + pts[1].at("cx")) / 2, 0.02);
    EXPECT_EQ(first[1].text, "glu");
    EXPECT_NEAR(first[1].at("x"), pts[2].at("cx"), 0.02);
    EXPECT_GT(first[0].at("y"), second[0].at("y"));
    const auto heading = of_class(all, "blockheading");
    ASSERT_EQ(heading.size(), 1u);
    EXPECT_EQ(heading[0].text, "Comparison");
    EXPECT_EQ(heading[0].at("y"), second[0].at("y"));
    EXPECT_LT(heading[0].at("x"), box.at("x"));
  }
}

// The odds-ratio plot's texts stay readable and inside the graph: a base-2
// axis labels its ticks with their values (0.125, not 0.1) and leaves out a
// text that would run into its neighbour, keeping the reference value's;
// slanted row texts of an upright plot start inside the graph; a row text
// too long for its room loses its middle to an ellipsis, keeps its ends
// and carries the whole text as its title; the rows of a labelled
// statement of several rows are named by their comparisons.
TEST(GraphPrograms, OddsRatioPlotTextsStayReadableInsideTheGraph) {
  const std::string model =
      " class race smoke ht / param=ref;\n model low(event='1') = race smoke lwt race*smoke ht race*ht;\n";
  Outcome r = run("proc pelkanor data=birthwt plots(only)=oddsratio(logbase=2);\n" + model +
                      " oddsratio race / diff=all at(smoke=all ht=all) cluster=(smoke ht);\nrun;\n"
                      "proc pelkanor data=birthwt plots(only)=oddsratio(type=vertical);\n" + model +
                      " oddsratio race / diff=all at(smoke=all ht=all);\n oddsratio lwt;\nrun;\n"
                      "proc pelkanor data=birthwt plots(only)=oddsratio;\n" + model +
                      " oddsratio 'a rather long statement label for the rows of this plot' race / diff=all"
                      " at(smoke=all ht=all);\n oddsratio 'a long label of a single odds ratio, that of the weight of the"
                      " mother per pound' lwt;\nrun;\n"
                      "proc pelkanor data=birthwt plots(only)=oddsratio(logbase=e type=vertical);\n" + model +
                      " oddsratio race / diff=all at(smoke=all ht=all) cluster=(smoke ht);\nrun;\n",
                  {"examples/birthwt.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  // Each step draws its model table's odds ratios first.
  ASSERT_EQ(graph_names(r).size(), 8u) << r.log;
  auto load = [&](size_t k, tinyxml2::XMLDocument* doc) {
    EXPECT_EQ(doc->LoadFile(r.report["graphs"][k]["file"].get<std::string>().c_str()), tinyxml2::XML_SUCCESS);
    return elements(*doc);
  };
  {
    SCOPED_TRACE("upright base-e axis");
    tinyxml2::XMLDocument doc;
    const auto all = load(7, &doc);
    const auto ticks = of_class(all, "tick"), label = of_class(all, "xlabel");
    ASSERT_GE(ticks.size(), 5u);
    ASSERT_EQ(label.size(), 1u);
    double lx = 0;
    std::sscanf(label[0].e->Attribute("transform"), "translate(%lf,", &lx);
    for (const auto& t : ticks) {
      // e to a whole power, to four digits; the text ends right of the axis label.
      const double v = std::stod(t.text), k = std::log(v);
      EXPECT_NEAR(v, std::exp(std::round(k)), 5e-4 * v) << t.text;
      EXPECT_GT(t.at("x") - 6.2 * static_cast<double>(t.text.size()), lx + 8) << t.text;
    }
  }
  {
    SCOPED_TRACE("base-2 axis");
    tinyxml2::XMLDocument doc;
    const auto ticks = of_class(load(1, &doc), "tick");
    ASSERT_GE(ticks.size(), 6u);
    bool one = false;
    for (size_t i = 0; i < ticks.size(); ++i) {
      const double v = std::stod(ticks[i].text), k = std::log2(v);
      EXPECT_NEAR(k, std::round(k), 1e-12) << ticks[i].text;
      one = one || v == 1;
      // Neighbouring texts (about 6 px a character at 11 px) do not meet.
      if (i > 0) {
        EXPECT_GT(ticks[i].at("x") - ticks[i - 1].at("x"),
                  3.0 * static_cast<double>(ticks[i].text.size() + ticks[i - 1].text.size()))
            << ticks[i - 1].text << " " << ticks[i].text;
      }
    }
    EXPECT_TRUE(one);
  }
  {
    SCOPED_TRACE("slanted row texts");
    tinyxml2::XMLDocument doc;
    const auto all = load(3, &doc);
    const auto texts = of_class(all, "category");
    ASSERT_EQ(texts.size(), 13u);
    const double height = all.front().at("height");
    for (const auto& t : texts) {
      double x = 0, y = 0;
      ASSERT_NE(t.e->Attribute("transform"), nullptr);
      std::sscanf(t.e->Attribute("transform"), "translate(%lf,%lf", &x, &y);
      // Ending at (x, y) and running down to the left at 40 degrees, about
      // 5.5 px a character at 10 px.
      const double w = 5.5 * static_cast<double>(t.text.size());
      EXPECT_GE(x - w * std::cos(0.6981), 0) << t.text;
      EXPECT_LE(y + w * std::sin(0.6981), height) << t.text;
    }
  }
  {
    SCOPED_TRACE("long row texts");
    tinyxml2::XMLDocument doc;
    const auto texts = of_class(load(5, &doc), "category");
    ASSERT_EQ(texts.size(), 13u);
    std::vector<std::string> shown;
    const DejaVu font;
    for (const auto& t : texts) {
      // Ending at x, as wide as in DejaVu Sans 11 px.
      if (font.ok()) {
        EXPECT_GE(t.at("x") - font.width(t.text, 11, false), 0) << t.text;
      }
      shown.push_back(t.text);
    }
    // The labelled statement of twelve rows names each by its comparison,
    // not by its label and a counter.
    EXPECT_EQ(shown[1], "race black vs white at smoke=0 ht=0");
    EXPECT_EQ(texts[1].e->FirstChildElement("title"), nullptr);
    const auto* title = texts.back().e->FirstChildElement("title");
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title->GetText(), "a long label of a single odds ratio, that of the weight of the mother per pound lwt");
    EXPECT_NE(shown.back().find("\u2026"), std::string::npos);
    EXPECT_EQ(shown.back().substr(shown.back().size() - 9), "pound lwt");
    EXPECT_EQ(shown.back().substr(0, 6), "a long");
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(std::unique(shown.begin(), shown.end()), shown.end());
  }
}

// The odds-ratio plots of one step say where their odds ratios come from
// (the model's effects or the ODDSRATIO statements) and which limits they
// draw, each title within the graph. Their value axis runs between the ends
// the plot is given and, by default, stands a twentieth of the frame off
// each side, so the largest limit ends short of the frame; under RANGE=CLIP
// with arrow limits the upper end is at the frame and limits beyond it are
// cut there.
TEST(GraphPrograms, OddsRatioPlotsNameTheirSourceAndStandOffTheFrame) {
  const std::string model = " class race smoke / param=ref;\n model low(event='1') = race smoke lwt";
  Outcome r = run("proc pelkanor data=birthwt plots(only)=oddsratio;\n" + model + " / clodds=pl;\n oddsratio race / cl=both;\nrun;\n"
                  "proc pelkanor data=birthwt plots(only)=oddsratio(range=clip cldisplay=serifarrow);\n" + model +
                  ";\n oddsratio race;\nrun;\n",
                  {"examples/birthwt.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  ASSERT_EQ(graph_names(r), std::vector<std::string>(5, "ORPlot")) << r.log;
  struct Drawn {
    std::string title;
    double left = 0, right = 0, width = 0, largest_end = 0, graph_width = 0;
    size_t longest_title = 0;
  };
  auto drawn = [&](size_t k) {
    Drawn d;
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.LoadFile(r.report["graphs"][k]["file"].get<std::string>().c_str()), tinyxml2::XML_SUCCESS);
    const auto all = elements(doc);
    d.graph_width = all.front().at("width");
    for (const auto& t : of_class(all, "title")) {
      d.title += (d.title.empty() ? "" : " ") + t.text;
      d.longest_title = std::max(d.longest_title, t.text.size());
    }
    for (const auto& e : all)
      if (e.name == "rect" && e.e->Attribute("fill", "#fbfbfd")) {
        d.left = e.at("x"), d.width = e.at("width"), d.right = d.left + d.width;
        break;
      }
    for (const auto& e : of_class(all, "interval")) d.largest_end = std::max({d.largest_end, e.at("x1"), e.at("x2")});
    return d;
  };
  const std::vector<std::string> titles = {
      "Odds Ratios of the ODDSRATIO Statements with 95% Wald Confidence Limits",
      "Odds Ratios of the ODDSRATIO Statements with 95% Profile-Likelihood Confidence Limits",
      "Odds Ratios of the Model Effects with 95% Profile-Likelihood Confidence Limits",
      "Odds Ratios of the Model Effects with 95% Wald Confidence Limits",
      "Odds Ratios of the ODDSRATIO Statements with 95% Wald Confidence Limits"};
  for (size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const Drawn d = drawn(k);
    EXPECT_EQ(d.title, titles[k]);
    // A bold 15-pixel character is at most about 8 pixels wide.
    EXPECT_LE(8.0 * static_cast<double>(d.longest_title), d.graph_width);
    ASSERT_GT(d.width, 0);
    const Json& dyn = r.report["graphs"][k]["dynamics"];
    if (k < 3) {
      // The axis ends at the largest upper limit (no RANGE=), drawn a
      // twentieth of the frame inside it.
      EXPECT_FALSE(dyn.contains("_OROFFMAX"));
      EXPECT_NEAR(d.largest_end, d.right - 0.05 * d.width, 0.02);
    } else if (k == 4) {
      // The odds ratios alone set the axis: the largest upper limit (9.9)
      // runs past its end and is cut at the frame.
      EXPECT_EQ(dyn["_OROFFMAX"], 0.0);
      EXPECT_FALSE(dyn.contains("_OROFFMIN"));
      EXPECT_LT(dyn["_ORMAX"].get<double>(), 4);
      EXPECT_NEAR(d.largest_end, d.right, 0.02);
    }
  }
}

// The influence family's graphs as a reader sees them: no legend title that
// names no entries, no title repeated as a panel label, value axes of
// quantities that cannot be negative (the plots that send _YVIEWMINk) and
// case-number axes that start at or above zero.
TEST(GraphPrograms, InfluenceGraphsKeepTheirAxesAtZeroAndDrawNoEmptyLegend) {
  Outcome r = run("proc pelkanor data=birthwt plots(only label)=(phat dpc leverage influence(unpack));\n id bwt;\n"
                  " model low(event='1') = age lwt / influence;\nrun;\n",
                  {"examples/birthwt.csv"});
  ASSERT_EQ(r.status, 0) << r.log;
  size_t viewmin_cells = 0, case_axes = 0;
  for (const auto& g : r.report["graphs"]) {
    const std::string file = g["file"].get<std::string>();
    SCOPED_TRACE(file);
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(doc.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS);
    std::vector<std::string> titles;
    size_t legend_titles = 0, legend_entries = 0;
    struct CellAxes {
      int cell = 0;
      std::vector<double> x, y;
      std::string xlabel;
    };
    std::vector<CellAxes> cells;
    // Depth-first walk that knows the cell an element belongs to.
    std::vector<std::pair<const tinyxml2::XMLElement*, int>> stack{{doc.RootElement(), 0}};
    while (!stack.empty()) {
      auto [e, cell] = stack.back();
      stack.pop_back();
      const char* cls = e->Attribute("class");
      const std::string c = cls ? cls : "";
      if (c == "cell") {
        cell = e->IntAttribute("data-cell");
        cells.push_back({cell, {}, {}, {}});
      }
      const std::string text = e->GetText() ? e->GetText() : "";
      if (c == "title") titles.push_back(text);
      if (c == "legendtitle") ++legend_titles;
      if (c == "legend") ++legend_entries;
      if (c == "xlabel" && cell) cells.back().xlabel = text;
      if (std::string(e->Name()) == "text" && c.empty() && cell && !text.empty()) {
        if (e->Attribute("text-anchor", "end")) cells.back().y.push_back(std::atof(text.c_str()));
        if (e->Attribute("text-anchor", "middle")) cells.back().x.push_back(std::atof(text.c_str()));
      }
      for (auto* k = e->LastChildElement(); k; k = k->PreviousSiblingElement()) stack.push_back({k, cell});
    }
    if (legend_titles) {
      EXPECT_GT(legend_entries, 0u);
    }
    for (size_t i = 0; i < titles.size(); ++i)
      for (size_t j = 0; j < i; ++j) {
        std::string a = titles[i], b = titles[j];
        for (auto& ch : a) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (auto& ch : b) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_NE(a, b) << "title repeated: " << titles[i];
      }
    for (const auto& a : cells) {
      if (g["dynamics"].contains("_YVIEWMIN" + std::to_string(a.cell))) {
        ASSERT_FALSE(a.y.empty());
        EXPECT_GE(*std::min_element(a.y.begin(), a.y.end()), 0.0) << "cell " << a.cell;
        ++viewmin_cells;
      }
      if (a.xlabel == "Case Number" || a.xlabel == "Leverage" || a.xlabel == "Predicted Probability") {
        ASSERT_FALSE(a.x.empty());
        EXPECT_GE(*std::min_element(a.x.begin(), a.x.end()), 0.0) << a.xlabel;
        case_axes += a.xlabel == "Case Number";
      }
    }
  }
  // Leverage, C, CBar and the two deletion differences against case number,
  // the four PHAT and the four leverage cells at least.
  EXPECT_GE(viewmin_cells, 13u);
  EXPECT_GE(case_axes, 5u);
}
