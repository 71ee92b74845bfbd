// Fit plots of linear models registered on a graph (render operation 2):
// the fit curves and their limits over the grid of each kind against R's
// lm() and predict() (tests/reference/fit_plots_reference.R), the
// observation statistics and inset of a weighted line, which kinds carry
// which data objects, the two-point line, and the contour's shared range.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/data/datasets.h"
#include "host/data/libraries.h"
#include "host/output/output.h"
#include "host/output/report.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/graphics/fit_plots.h"
#include "module/graphics/graph.h"
#include "module/model/design_matrix.h"
#include "tests/graphics/svg_check.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_context.h"

namespace {

using host::output::Block;

const std::vector<double> kX = {1.2, 2.5, 3.1, 4.8, 5.0, 6.3, 7.7, 8.1, 9.4, 10.0};
const std::vector<int32_t> kG = {0, 1, 0, 1, 2, 0, 2, 1, 2, 0};  // a b c
const std::vector<int32_t> kH = {0, 0, 1, 1, 0, 1, 0, 1, 0, 1};  // u v
const std::vector<double> kY = {3.1, 4.9, 5.2, 8.8, 7.5, 9.9, 11.8, 13.1, 13.0, 15.6};
const std::vector<double> kW = {1, 2, 1, 1.5, 1, 2, 1, 1, 0.5, 1};

// The data with x (continuous 0), g and h (CLASS 0 and 1) and the effects
// named by the letters of `effects`.
FitPlotModel model_of(const std::string& effects, bool weighted = false) {
  FitPlotModel m;
  m.continuous = {FitPlotVariable{"x", "Dose", {}, 1}};
  m.classes = {FitPlotVariable{"g", "", {"a", "b", "c"}, 1}, FitPlotVariable{"h", "", {"u", "v"}, 1}};
  for (char e : effects) {
    if (e == 'x') m.effects.push_back(FitPlotEffect{{0}, {}, 0, {}});
    if (e == 'g') m.effects.push_back(FitPlotEffect{{}, {0}, 0, {}});
    if (e == 'h') m.effects.push_back(FitPlotEffect{{}, {1}, 0, {}});
  }
  m.values = {kX};
  m.level_of = {kG, kH};
  m.response = kY;
  if (weighted) m.weights = kW, m.weighted = true;
  m.response_name = "y";
  return m;
}

std::vector<Block> graphs() {
  std::vector<Block> out;
  for (const Block& b : host::output::emitted_blocks())
    if (b.kind == Block::kGraph) out.push_back(b);
  return out;
}

std::vector<double> column(const Block& d, const std::string& name) {
  std::vector<double> out;
  size_t j = 0;
  while (j < d.columns.size() && d.columns[j].name != name) ++j;
  EXPECT_LT(j, d.columns.size()) << name;
  if (j == d.columns.size()) return out;
  for (const auto& r : d.rows) out.push_back(r[j].as_number().value_or(NAN));
  return out;
}
std::vector<std::string> texts(const Block& d, const std::string& name) {
  std::vector<std::string> out;
  size_t j = 0;
  while (j < d.columns.size() && d.columns[j].name != name) ++j;
  if (j == d.columns.size()) return out;
  for (const auto& r : d.rows) {
    std::string t = r[j].as_text();
    t.erase(t.find_last_not_of(' ') + 1);
    out.push_back(t);
  }
  return out;
}

void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-8 * (1 + std::fabs(want[i]))) << what << " " << i;
}

class FitPlots : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::output::reset_run();
    host::output::set_listing_enabled(false);
    host::output::begin_step("PELKANOR");
    context_ = make_test_context();
    context_->root_output = qor_test::create_output_manager(area_);
    ASSERT_NE(context_->root_output, nullptr);
  }
  void TearDown() override { host::output::reset_run(); }
  GraphObject* graph(FitPlotModel* m, int32_t intervals) {
    GraphObject* g = create_graph_object(hs("Vrel.Pelkanor"));
    g->setters->set_graph_output_parent(g, context_->root_output);
    g->setters->set_graph_model(g, m);
    if (intervals > 0) g->setters->set_fit_grid_intervals(g, intervals);
    return g;
  }
  alignas(8) unsigned char area_[256] = {};
  TestContextPtr context_;
};

// The fit data of each kind: predicted values with mean and individual
// limits at the grid points, in the kind's order (groups, then cells).
struct KindCase {
  const char* effects;
  const char* name;
  const char* tmpl;
  std::vector<double> fit, lclm, uclm, lcl, ucl;
  std::vector<std::string> cells;   // "_XCLAS" or "_GROUP_FIT" of the rows
};

TEST_F(FitPlots, CurvesAndLimitsOfEachKindAreTheReferenceValues) {
  const KindCase cases[] = {
      {"xg", "ANCOVAPlot", "Graphics.ANCOVAPlot",
       {2.8468511586, 5.96759228546, 9.08833341231, 12.2090745392, 15.329815666, 3.35382647017, 6.47456759702,
        9.59530872388, 12.7160498507, 15.8367909776, 2.01913472018, 5.13987584704, 8.26061697389, 11.3813581007,
        14.5020992276},
       {2.08314509593, 5.3652046932, 8.52921840924, 11.5514551384, 14.4798557376, 2.52681081054, 5.79275566418,
        8.95040947868, 11.9832214429, 14.9266839353, 0.979729849383, 4.31006702386, 7.57730314056, 10.7368677433,
        13.7713921994},
       {3.61055722128, 6.56997987772, 9.64744841538, 12.8666939399, 16.1797755945, 4.1808421298, 7.15637952986,
        10.2402079691, 13.4488782586, 16.7468980199, 3.05853959098, 5.96968467022, 8.94393080722, 12.0258484582,
        15.2328062558},
       {1.49798108538, 4.70304717532, 7.84382020992, 10.9173056742, 13.9303031065, 1.9681286584, 5.17031645708,
        8.30996886192, 11.384418896, 14.3999547473, 0.497107778991, 3.75250920217, 6.95558007055, 10.0962233432,
        13.1716345399},
       {4.19572123183, 7.2321373956, 10.3328466147, 13.5008434041, 16.7293282255, 4.73952428194, 7.77881873696,
        10.8806485858, 14.0476808055, 17.2736272079, 3.54116166137, 6.52724249191, 9.56565387723, 12.6664928583,
        15.8325639153},
       {"a", "a", "a", "a", "a", "b", "b", "b", "b", "b", "c", "c", "c", "c", "c"}},
      {"g", "FitPlot", "Graphics.IntPlot",
       {8.45, 8.93333333333, 10.7666666667},
       {3.11023822643, 2.76750753858, 4.60084087191},
       {13.7897617736, 15.0991591281, 16.9324924614},
       {-3.49007030935, -3.39831825618, -1.56498492284},
       {20.3900703094, 21.2649849228, 23.0983182562},
       {"a", "b", "c"}},
      {"gh", "IntPlot", "Graphics.IntPlot",
       {3.48235294118, 4.51764705882, 10.7666666667, 10.1058823529, 11.1411764706, 17.3901960784},
       {-3.73320262872, -2.69790851107, 5.58776975271, 5.24115578012, 5.38515436503, 8.24589028995},
       {10.6979085111, 11.7332026287, 15.9455635806, 14.9706089258, 16.8971985761, 26.5345018669},
       {-8.02969126993, -6.99439715228, 0.408872838749, -0.0984541940636, 0.483094550474, 4.58077579141},
       {14.9943971523, 16.0296912699, 21.1244604946, 20.3102188999, 21.7992583907, 30.1996163655},
       {"u", "u", "u", "v", "v", "v"}},
  };
  for (const KindCase& k : cases) {
    SCOPED_TRACE(k.effects);
    FitPlotModel m = model_of(k.effects);
    GraphObject* g = graph(&m, 4);
    g->renderers->render_fit_plots(g);
    const auto all = graphs();
    ASSERT_FALSE(all.empty());
    const Block& b = all.back();
    EXPECT_EQ(b.name, k.name);
    EXPECT_EQ(b.template_path, std::string("Vrel.Pelkanor.") + k.tmpl);
    ASSERT_EQ(b.data.size(), 2u);
    const Block& fit = b.data[1];
    expect_near_all(column(fit, "_Predicted_FIT"), k.fit, "predicted");
    expect_near_all(column(fit, "_LCLM_FIT"), k.lclm, "lclm");
    expect_near_all(column(fit, "_UCLM_FIT"), k.uclm, "uclm");
    expect_near_all(column(fit, "_LCL_FIT"), k.lcl, "lcl");
    expect_near_all(column(fit, "_UCL_FIT"), k.ucl, "ucl");
    const std::string cells = k.cells[0] == "u" || std::string(k.effects) == "xg" ? "_GROUP_FIT" : "_XCLAS";
    EXPECT_EQ(texts(fit, cells), k.cells);
    if (std::string(k.effects) == "gh") {
      EXPECT_EQ(texts(fit, "_XCLAS"), (std::vector<std::string>{"a", "b", "c", "a", "b", "c"}));
      EXPECT_EQ(column(fit, "_INDEX_FIT"), (std::vector<double>{1, 1, 1, 2, 2, 2}));
    }
    // The observations follow the rows that make every legend entry occur.
    const Block& obs = b.data[0];
    const std::vector<double> y = column(obs, "_YVAR");
    ASSERT_GE(y.size(), kY.size());
    for (size_t i = 0; i < kY.size(); ++i) EXPECT_EQ(y[y.size() - kY.size() + i], kY[i]);
    expect_clean_svg(host::output::render_graph_svg(b));
    destroy_graph_object(g);
  }
}

// The same data as a design object that hands out its observations: the
// intercept, x and the indicators of g (the columns of the effects "xg").
size_t g_next = 0;
int32_t start_observations(DesignObject*) {
  g_next = 0;
  return 1;
}
int32_t next_observation(DesignObject* d) {
  if (g_next >= kX.size()) return 0;
  FunctionRowEntry* s = d->spec->row_states;
  s[0] = {1.0, 0};
  s[1] = {kX[g_next], 0};
  s[2] = {1.0, kG[g_next]};
  ++g_next;
  return 1;
}
int32_t observation_weight(DesignObject*, double* w, void*) {
  *w = kW[g_next - 1];
  return 1;
}
int32_t observation_response(DesignObject*, double* y, void*) {
  *y = kY[g_next - 1];
  return 1;
}

// A model fitted in its design object takes its fit from the object's
// cross-product cache; the fit curve, its limits, the overall F test and the
// observation statistics are the ones of the model's own data (a line, and
// lines by group with an aliased indicator).
TEST_F(FitPlots, ModelFittedInItsDesignObjectGivesTheSameFit) {
  for (const char* effects : {"x", "xg"}) {
    SCOPED_TRACE(effects);
    DesignDataAccess access{};
    access.pool = g_service_vector->global_pool;
    DesignFunction functions[3]{};
    FunctionRowEntry states[3]{};
    functions[1].first_column = 1;
    functions[2].first_column = 2;
    DesignSpec spec{};
    spec.total_columns = effects == std::string("x") ? 2 : 5;
    spec.function_count = effects == std::string("x") ? 2 : 3;
    spec.functions = functions;
    spec.row_states = states;
    double y = 0;
    DesignObject design{};
    design.access = &access;
    design.spec = &spec;
    design.response_count_copy = 1;
    design.response_values = &y;
    design.start_callback = &start_observations;
    design.next_callback = &next_observation;
    design.weight_callback = &observation_weight;
    design.response_callback = &observation_response;
    install_design_matrix_methods(&design);

    std::vector<Block> drawn[2];
    double overall_f[2] = {};
    g_next = 0;
    for (int cached = 0; cached < 2; ++cached) {
      FitPlotModel m = model_of(effects, true);
      if (cached) m.design = &design;
      GraphObject* g = graph(&m, 4);
      g->renderers->render_fit_plots(g);
      drawn[cached] = graphs();
      ASSERT_FALSE(drawn[cached].empty());
      overall_f[cached] = g->fit_plot_spec->overall_f;
      destroy_graph_object(g);
    }
    EXPECT_EQ(g_next, kX.size());  // the cache read the design object's observations
    get_design_matrix(&design, DM_RELEASE);
    const Block& plain = drawn[0].back();
    const Block& cached = drawn[1].back();
    ASSERT_EQ(cached.data.size(), 2u);
    for (const char* name : {"_Predicted_FIT", "_LCLM_FIT", "_UCLM_FIT", "_LCL_FIT", "_UCL_FIT"})
      expect_near_all(column(cached.data[1], name), column(plain.data[1], name), name);
    // The line's observation statistics and overall F test (the lines by
    // group carry neither).
    if (effects == std::string("x")) {
      for (const char* name : {"Leverage", "RStudent", "CooksD"})
        expect_near_all(column(cached.data[0], name), column(plain.data[0], name), name);
      EXPECT_GT(overall_f[0], 0);
      EXPECT_NEAR(overall_f[1], overall_f[0], 1e-9 * overall_f[0]);
    }
  }
}

// A weighted line: its fit, the observation statistics (hat values,
// RStudent, Cook's D) and the inset's R-square and root MSE.
TEST_F(FitPlots, WeightedLineWithObservationStatisticsAndInset) {
  FitPlotModel m = model_of("x", true);
  GraphObject* g = graph(&m, 4);
  g->renderers->render_fit_plots(g);
  const auto all = graphs();
  ASSERT_EQ(all.size(), 1u);
  const Block& b = all[0];
  EXPECT_EQ(b.name, "FitPlot");
  EXPECT_EQ(b.template_path, "Vrel.Pelkanor.Graphics.Fit");
  EXPECT_EQ(b.label, "Fit Plot for y by Dose");
  const Block& fit = b.data[1];
  expect_near_all(column(fit, "_XCONT1"), {1.2, 3.4, 5.6, 7.8, 10.0}, "grid");
  expect_near_all(column(fit, "_Predicted_FIT"), {3.03314970965, 6.0659155994, 9.09868148914, 12.1314473789, 15.1642132686}, "fit");
  expect_near_all(column(fit, "_LCLM_FIT"), {2.23646150536, 5.53392087716, 8.67175890941, 11.5548664144, 14.3077282757}, "lclm");
  expect_near_all(column(fit, "_UCLM_FIT"), {3.82983791394, 6.59791032163, 9.52560406888, 12.7080283434, 16.0206982616}, "uclm");
  expect_near_all(column(fit, "_LCL_FIT"), {1.35766074643, 4.49888989588, 7.56414114751, 10.5487292171, 13.4594793556}, "lcl");
  expect_near_all(column(fit, "_UCL_FIT"), {4.70863867286, 7.63294130291, 10.6332218308, 13.7141655407, 16.8689471816}, "ucl");
  const Block& obs = b.data[0];
  expect_near_all(column(obs, "Leverage"),
                  {0.292150584679, 0.365066422719, 0.145543313977, 0.131090406491, 0.0850867075014, 0.186719433617,
                   0.147372921804, 0.171396468061, 0.137921605282, 0.337652135868}, "hat");
  expect_near_all(column(obs, "RStudent"),
                  {0.116394327593, 0.1947062846, -0.743941247092, 1.90548731103, -1.31906363239, -0.379417037179,
                   -0.308910379455, 0.947788883511, -1.803531533, 0.820440484153}, "rstudent");
  expect_near_all(column(obs, "CooksD"),
                  {0.00318897969264, 0.0123885302106, 0.0499222554378, 0.206110035531, 0.0740568725947,
                   0.0185056321545, 0.00929833339826, 0.0941032164793, 0.203026937049, 0.17888148032}, "cooksd");
  expect_near_all(column(obs, "_X1"), kX, "regressor column");
  expect_near_all(column(obs, "_X3"), kX, "x values after the two design columns");
  EXPECT_NEAR(*b.cell_dynamics.at("_RSQUARE").as_number(), 0.97989026709, 1e-9);
  EXPECT_NEAR(*b.cell_dynamics.at("_ADJRSQ").as_number(), 0.977376550477, 1e-9);
  EXPECT_NEAR(*b.cell_dynamics.at("_RMSE").as_number(), 0.639182572688, 1e-9);
  EXPECT_EQ(*b.cell_dynamics.at("_NOBS").as_number(), 10);
  EXPECT_EQ(*b.cell_dynamics.at("_SHOWTOTFREQ").as_number(), 0);
  EXPECT_EQ(*b.cell_dynamics.at("_TOTFREQ").as_number(), 10);
  EXPECT_EQ(g->dynamic_count, 0);
  // Drawn again, the graph reuses both data objects.
  const size_t blocks = host::output::emitted_blocks().size();
  g->renderers->render_fit_plots(g);
  EXPECT_EQ(host::output::emitted_blocks().size(), blocks + 1);
  destroy_graph_object(g);
}

// Render operation 1 without an observation data object: the diagnostics
// inset makes it (the weighted line's statistics, as above) and the
// FitSummary panel draws its nine cells from it: the Q-Q cell plots the
// sorted residuals at R's normal quantiles (tests/reference/
// fit_plots_reference.R), the histogram counts every residual, and the text
// cell shows the fit statistics.
TEST_F(FitPlots, DiagnosticsPanelIsDrawnFromTheInsetData) {
  FitPlotModel m = model_of("x", true);
  GraphObject* g = graph(&m, 4);
  g->setters->set_graph_response_name(g, hs("y"));
  g->renderers->render_diagnostic_plots(g);
  const auto all = graphs();
  ASSERT_FALSE(all.empty());
  const Block& b = all[0];
  EXPECT_EQ(b.name, "DiagnosticsPanel");
  EXPECT_EQ(b.template_path, "Vrel.Pelkanor.Graphics.FitSummary");
  ASSERT_EQ(b.data.size(), 1u);
  expect_near_all(column(b.data[0], "Leverage"),
                  {0.292150584679, 0.365066422719, 0.145543313977, 0.131090406491, 0.0850867075014, 0.186719433617,
                   0.147372921804, 0.171396468061, 0.137921605282, 0.337652135868}, "hat");
  EXPECT_NEAR(*b.cell_dynamics.at("_RSQUARE").as_number(), 0.97989026709, 1e-9);
  const std::string svg = host::output::render_graph_svg(b);
  expect_clean_svg(svg);
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.Parse(svg.c_str()), tinyxml2::XML_SUCCESS);
  std::vector<double> residuals = column(b.data[0], "Residual");
  std::sort(residuals.begin(), residuals.end());
  const std::vector<double> quantiles = {-1.54663527139923, -1.00049054561932, -0.655423505234427, -0.375461770235518,
                                         -0.122580843888802, 0.122580843888803, 0.375461770235518, 0.655423505234427,
                                         1.00049054561932,  1.54663527139923};
  std::vector<double> qx, qy;
  double counted = 0;
  int cells = 0;
  bool statistics = false;
  std::vector<const tinyxml2::XMLElement*> stack{doc.RootElement()};
  while (!stack.empty()) {
    const tinyxml2::XMLElement* e = stack.back();
    stack.pop_back();
    if (e->Attribute("data-cell")) {
      ++cells;
      // The scatter cells plot every observation.
      const int k = e->IntAttribute("data-cell");
      if (k == 1 || k == 2 || k == 3 || k == 5) {
        int n = 0;
        std::vector<const tinyxml2::XMLElement*> inner{e};
        while (!inner.empty()) {
          const tinyxml2::XMLElement* x = inner.back();
          inner.pop_back();
          if (x->Attribute("class", "point")) ++n;
          for (auto* c = x->FirstChildElement(); c; c = c->NextSiblingElement()) inner.push_back(c);
        }
        EXPECT_EQ(n, 10) << "cell " << k;
      }
    }
    if (e->Attribute("data-cell", "4") && e->Attribute("class", "cell"))
      for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
        if (c->Name() == std::string("g"))
          for (auto* p = c->FirstChildElement("circle"); p; p = p->NextSiblingElement("circle"))
            qx.push_back(p->DoubleAttribute("data-x")), qy.push_back(p->DoubleAttribute("data-y"));
    if (e->Attribute("class", "bar")) counted += e->DoubleAttribute("data-count");
    if (e->Attribute("class", "inset") && e->GetText() && std::string(e->GetText()).find("R-Square 0.97") == 0)
      statistics = true;
    for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) stack.push_back(c);
  }
  EXPECT_EQ(cells, 9);
  expect_near_all(qx, quantiles, "normal quantiles");
  expect_near_all(qy, residuals, "sorted residuals");
  EXPECT_EQ(counted, 10);
  EXPECT_TRUE(statistics) << svg.substr(svg.find("textcell"), 600);
  destroy_graph_object(g);
  // The single graphs and the residual plots: each draws the observations.
  GraphObject* single = graph(&m, 4);
  single->setters->set_panel_mode(single);
  single->renderers->render_diagnostic_plots(single);
  const auto drawn = graphs();
  ASSERT_GT(drawn.size(), 2u);
  for (size_t i = 1; i < drawn.size(); ++i) {
    SCOPED_TRACE(drawn[i].name);
    const std::string one = host::output::render_graph_svg(drawn[i]);
    expect_clean_svg(one);
    EXPECT_TRUE(host::output::has_graph_template(drawn[i].template_path)) << drawn[i].template_path;
    EXPECT_TRUE(one.find("class=\"point\"") != std::string::npos || one.find("class=\"bar\"") != std::string::npos ||
                one.find("class=\"box\"") != std::string::npos);
    if (drawn[i].name == "AbsResidualByPredicted") {
      // The points are the residuals' absolute values.
      std::vector<double> ys, expected;
      for (size_t at = one.find("<circle"); at != std::string::npos; at = one.find("<circle", at + 1)) {
        const size_t y = one.find("data-y=\"", at);
        ys.push_back(std::stod(one.substr(y + 8)));
      }
      for (double r : residuals) expected.push_back(std::fabs(r));
      std::sort(ys.begin(), ys.end());
      std::sort(expected.begin(), expected.end());
      expect_near_all(ys, expected, "absolute residuals");
    }
  }
  destroy_graph_object(single);
}

// Without limits (an external fit) a straight line is drawn from its two
// end points; the box and nested plots carry only the observations; a
// model no kind fits draws nothing.
TEST_F(FitPlots, TwoPointLineOneDataObjectKindsAndRefusedShapes) {
  FitPlotModel line = model_of("x");
  GraphObject* g = graph(&line, 0);
  double coefficients[2] = {1.0, 2.0};
  g->setters->set_external_coefficients(g, coefficients);
  g->setters->set_external_constant(g, 0.5);
  g->renderers->render_fit_plots(g);
  auto all = graphs();
  ASSERT_EQ(all.size(), 1u);
  const Block& fit = all[0].data[1];
  expect_near_all(column(fit, "_XCONT1"), {1.2, 10.0}, "ends");
  expect_near_all(column(fit, "_Predicted_FIT"), {0.5 + 1 + 2 * 1.2, 0.5 + 1 + 2 * 10.0}, "external line");
  for (const auto& c : fit.columns) EXPECT_EQ(c.name.find("CL"), std::string::npos) << c.name;  // no limit columns
  destroy_graph_object(g);

  FitPlotModel box = model_of("g");
  g = graph(&box, 0);
  g->setters->request_box_plot(g);
  g->renderers->render_fit_plots(g);
  all = graphs();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].name, "BoxPlot");
  EXPECT_EQ(all[1].data.size(), 1u);
  expect_clean_svg(host::output::render_graph_svg(all[1]));
  destroy_graph_object(g);

  FitPlotModel nested = model_of("g");
  nested.effects.push_back(FitPlotEffect{{}, {0, 1}, 1, {}});  // h(g)
  g = graph(&nested, 0);
  g->renderers->render_fit_plots(g);
  all = graphs();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].name, "NestPlot");
  EXPECT_EQ(all[2].data.size(), 1u);
  expect_clean_svg(host::output::render_graph_svg(all[2]));
  destroy_graph_object(g);

  FitPlotModel three = model_of("xg");
  three.classes.push_back(FitPlotVariable{"k", "", {"p", "q"}, 1});
  three.effects.push_back(FitPlotEffect{{}, {1}, 0, {}});
  three.effects.push_back(FitPlotEffect{{}, {2}, 0, {}});
  three.level_of.push_back(kH);
  g = graph(&three, 0);
  g->renderers->render_fit_plots(g);
  EXPECT_EQ(graphs().size(), 3u);  // one continuous with three CLASS variables: no fit plot
  destroy_graph_object(g);
}

// The box plot with a CLASS x axis goes out in the fit-plot form: its named
// values travel as items of their own (the dynamics lists stay behind), the
// overall F test shows only when there is one and the inset is on (else it
// travels under hidden names), and the graph returns to the ordinary form.
TEST_F(FitPlots, BoxPlotOfAClassAxisUsesTheFitPlotForm) {
  FitPlotModel box = model_of("g");
  GraphObject* g = graph(&box, 0);
  g->setters->request_box_plot(g);
  g->setters->set_classification_x_switch(g, 1);
  g->renderers->render_fit_plots(g);
  EXPECT_EQ(g->diagnostics_form, 0);
  auto all = graphs();
  ASSERT_EQ(all.size(), 1u);
  const Block& b = all[0];
  EXPECT_EQ(b.name, "BoxPlot");
  EXPECT_EQ(b.template_path, "Vrel.Pelkanor.Graphics.FitBoxPlot");
  ASSERT_EQ(b.data.size(), 1u);
  EXPECT_EQ(b.data_names[0], "PhantomObs");
  EXPECT_TRUE(b.cell_dynamics.empty());
  const std::map<std::string, std::string> texts_sent = {
      {"_Y_OBS", "_YVAR"},   {"_XVAR_OBS", "_XCLAS_OBS"}, {"_RESPONSELABEL", "y"},      {"_RESPONSENAME", "y"},
      {"_YLABEL", "y"},      {"_SHORTYLABEL", "y"},       {"_XLABEL", "g"},             {"_SHORTXLABEL", "g"},
      {"_DATALABEL", "Observation"}, {"_WEIGHT", "Weight"}, {"_TITLE", b.label}};
  for (const auto& [name, value] : texts_sent) EXPECT_EQ(b.dynamics.at(name).as_text(), value) << name;
  EXPECT_EQ(b.dynamics.size(), texts_sent.size() + 3);  // and the inset switch with the F test
  expect_clean_svg(host::output::render_graph_svg(b));
  // The inset switch and the names of the F test.
  struct Case {
    double f;
    bool inset_off;
    double shown;
    const char* f_name;
  } cases[] = {{-1, false, 0, "_KNUJF"}, {3.5, false, 1, "_OVERALLF"}, {3.5, true, 0, "_KNUJF"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f_name);
    g->fit_plot_spec->overall_f = c.f;
    g->fit_plot_spec->overall_p = 0.04;
    g->inset_off = c.inset_off;
    g->diagnostics_form = 1;
    g->renderers->render_graph(g, hs("Graphics.FitBoxPlot"));
    const Block last = graphs().back();
    EXPECT_EQ(*last.dynamics.at("_SHOWINSET").as_number(), c.shown);
    EXPECT_EQ(*last.dynamics.at(c.f_name).as_number(), c.f);
    const std::string p_name = std::string(c.f_name) == "_KNUJF" ? "_KNUJP" : "_OVERALLP";
    EXPECT_EQ(*last.dynamics.at(p_name).as_number(), 0.04);
    EXPECT_EQ(last.dynamics.count(std::string(c.f_name) == "_KNUJF" ? "_OVERALLF" : "_KNUJF"), 0u);
  }
  destroy_graph_object(g);
}

// Two continuous regressors: the conditional fit runs nine lines of the
// second variable; the contour widens its grid by 5% and both data objects
// are stretched over the union of the observed and fitted ranges.
TEST_F(FitPlots, ConditionalAndContourGrids) {
  auto two = [] {
    FitPlotModel m = model_of("x");
    m.continuous.push_back(FitPlotVariable{"z", "", {}, 1});
    m.effects.push_back(FitPlotEffect{{1}, {}, 0, {}});
    m.values.push_back({0, 1, 3, 2, 5, 4, 8, 6, 9, 7});
    return m;
  };
  FitPlotModel m = two();
  GraphObject* g = graph(&m, 4);
  g->renderers->render_fit_plots(g);
  auto all = graphs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].template_path, "Vrel.Pelkanor.Graphics.ConditionalFit");
  EXPECT_EQ(all[0].data[1].rows.size(), 45u);
  const std::vector<double> z = column(all[0].data[1], "_XCONT2");
  expect_near_all({z[0], z[4], z[8]}, {0, 4.5, 9}, "inner line");
  destroy_graph_object(g);

  FitPlotModel c = two();
  g = graph(&c, 4);
  g->setters->set_fit_mode(g, 1);
  g->renderers->render_fit_plots(g);
  all = graphs();
  ASSERT_EQ(all.size(), 2u);
  const Block& b = all[1];
  EXPECT_EQ(b.name, "ContourFit");
  const Block& fit = b.data[1];
  const std::vector<double> x = column(fit, "_XCONT1");
  ASSERT_GE(x.size(), 25u);
  EXPECT_NEAR(x[0], 1.2 - 0.05 * 4.4, 1e-12);
  EXPECT_NEAR(x[24], 10.0 + 0.05 * 4.4, 1e-12);
  // Both data objects reach the same smallest and largest response.
  auto range = [](const std::vector<double>& v) {
    double lo = INFINITY, hi = -INFINITY;
    for (double d : v)
      if (std::isfinite(d)) lo = std::min(lo, d), hi = std::max(hi, d);
    return std::pair{lo, hi};
  };
  const auto obs_range = range(column(b.data[0], "_YVAR"));
  const auto fit_range = range(column(fit, "_Predicted_FIT"));
  EXPECT_DOUBLE_EQ(obs_range.first, fit_range.first);
  EXPECT_DOUBLE_EQ(obs_range.second, fit_range.second);
  // The fitted surface reaches beyond the observed responses: the
  // observations get the rows that stretch them.
  EXPECT_EQ(b.data[0].name, "PhantomObs2");
  EXPECT_EQ(fit.rows.size(), 25u);
  expect_clean_svg(host::output::render_graph_svg(b));
  destroy_graph_object(g);
}

// The prediction hook: each grid point takes the hook's predicted value and
// limits from the work record; a point the hook refuses is missing; when the
// hook is bypassed the curve is the fitted line again.
int32_t halved_line_hook(GraphObject* g, int32_t response, const double* values, const int32_t*, double* row) {
  auto* record = static_cast<double*>(g->utilities[1](g));
  if (response != 0 || row[0] != 1 || values[0] > 9) return 1;
  record[0] = 0.5 * values[0];
  record[1] = record[0] - 1, record[2] = record[0] + 1, record[3] = record[0] - 2, record[4] = record[0] + 2;
  return 0;
}

TEST_F(FitPlots, PredictionHookGivesThePointsValues) {
  for (const bool bypass : {false, true}) {
    SCOPED_TRACE(bypass ? "bypassed" : "hook");
    FitPlotModel line = model_of("x");
    GraphObject* g = graph(&line, 3);
    g->setters->set_prediction_hook(g, reinterpret_cast<void*>(&halved_line_hook));
    if (bypass) g->setters->bypass_prediction_hook(g);
    g->renderers->render_fit_plots(g);
    auto all = graphs();
    ASSERT_EQ(all.size(), bypass ? 2u : 1u);
    const Block& fit = all.back().data[1];
    const std::vector<double> x = column(fit, "_XCONT1"), p = column(fit, "_Predicted_FIT"),
                              lclm = column(fit, "_LCLM_FIT"), ucl = column(fit, "_UCL_FIT");
    ASSERT_EQ(x.size(), 4u);
    for (size_t i = 0; i < x.size(); ++i) {
      if (bypass) {
        EXPECT_FALSE(std::isnan(p[i]));
        EXPECT_NE(p[i], 0.5 * x[i]);
      } else if (x[i] > 9) {
        EXPECT_TRUE(std::isnan(p[i])) << x[i];
      } else {
        EXPECT_DOUBLE_EQ(p[i], 0.5 * x[i]);
        EXPECT_DOUBLE_EQ(lclm[i], 0.5 * x[i] - 1);
        EXPECT_DOUBLE_EQ(ucl[i], 0.5 * x[i] + 2);
      }
    }
    destroy_graph_object(g);
  }
}


// A frequency variable: an observation counts f times in the fit (R's lm
// with the frequencies as weights, tests/reference/fit_plots_reference.R),
// its row of the observation data is repeated f times, an observation of
// frequency 0 is left out (also from the grid's range), and the inset shows
// the total frequency.
TEST_F(FitPlots, FrequencyCountsInTheFitAndRepeatsTheRows) {
  FitPlotModel m = model_of("x");
  m.frequencies = {1, 2, 1, 3, 1, 1, 2, 1, 1, 0};
  GraphObject* g = graph(&m, 4);
  g->renderers->render_fit_plots(g);
  const auto all = graphs();
  ASSERT_EQ(all.size(), 1u);
  const Block& b = all[0];
  const Block& fit = b.data[1];
  expect_near_all(column(fit, "_XCONT1"), {1.2, 3.25, 5.3, 7.35, 9.4}, "grid");
  expect_near_all(column(fit, "_Predicted_FIT"), {3.34271580712, 6.01377935856, 8.68484291, 11.3559064614, 14.0269700129}, "fit");
  expect_near_all(column(fit, "_LCLM_FIT"), {2.31567057649, 5.33203322786, 8.15740655588, 10.6523043946, 12.9708554029}, "lclm");
  expect_near_all(column(fit, "_UCL_FIT"), {5.50317590999, 8.03307223901, 10.6573933043, 13.3826826747, 16.2013995978}, "ucl");
  const Block& obs = b.data[0];
  EXPECT_EQ(column(obs, "Observation"), (std::vector<double>{1, 2, 2, 3, 4, 4, 4, 5, 6, 7, 7, 8, 9}));
  // Leverage of one copy: R's hat value over the frequency.
  const std::vector<double> hat = {0.291970728317, 0.17544612743, 0.136812411848, 0.0793013225404, 0.0775842685145,
                                   0.0923325361297, 0.158439116126, 0.186893154269, 0.308732446189};
  const std::vector<double> leverage = column(obs, "Leverage");
  std::vector<double> first_copies;
  double last = -1;
  const std::vector<double> numbers = column(obs, "Observation");
  for (size_t i = 0; i < numbers.size(); ++i)
    if (numbers[i] != last) first_copies.push_back(leverage[i]), last = numbers[i];
  expect_near_all(first_copies, hat, "leverage");
  EXPECT_EQ(*b.cell_dynamics.at("_SHOWTOTFREQ").as_number(), 1);
  EXPECT_EQ(*b.cell_dynamics.at("_TOTFREQ").as_number(), 13);
  EXPECT_EQ(*b.cell_dynamics.at("_NOBS").as_number(), 9);
  EXPECT_NEAR(*b.cell_dynamics.at("_RSQUARE").as_number(), 0.965812775435, 1e-9);
  EXPECT_NEAR(*b.cell_dynamics.at("_RMSE").as_number(), 0.80381808696, 1e-9);
  destroy_graph_object(g);
}

// ID variables of a graph read from its model's data set: one _ID column
// per variable, typed like the variable (a number keeps its format and
// label); the outlier-label columns take the first ID variable's type
// (numbers without one) and hold no value; every row carries the response
// index. A list the host cannot prepare (a variable the data set does not
// have) leaves the graph without ID variables; so does a graph without a
// model or with an empty list.
TEST_F(FitPlots, IdColumnsFollowTheIdVariables) {
  const std::string work = qor_test::make_temp_dir();
  host::set_work_dir(work);
  qor_test::write_file(work + "/ids.csv",
                       "name,code\nann,1.5\nbob,2.25\ncy,3\ndee,4\neve,5\nfay,6\ngus,7\nhal,8\nivy,9\njo,10\n");
  qor_test::write_file(work + "/ids.csv.meta", "var.code.format=6.2\nvar.code.label=Code\n");
  DataSetOpenRequest request{};
  request.name = "ids";
  request.name_length = -1;
  request.mode = kOpenInput;
  DataSetObject* ds = nullptr;
  ASSERT_EQ(host_ds_open(&ds, &request), 0);
  const std::vector<double> codes = {1.5, 2.25, 3, 4, 5, 6, 7, 8, 9, 10};
  struct Case {
    std::vector<int32_t> numbers;
    int32_t columns;       // _ID columns made
    int32_t label_type;    // column type of the outlier labels
  } cases[] = {{{1, 2}, 2, 6}, {{2}, 1, 5}, {{1, 9}, 0, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.numbers.size() * 10 + static_cast<size_t>(c.columns));
    const size_t before = graphs().size();
    FitPlotModel m = model_of("x");
    m.data_set = ds;
    GraphObject* g = graph(&m, 4);
    std::vector<int32_t> numbers = c.numbers;
    g->setters->set_id_variables(g, static_cast<int32_t>(numbers.size()), numbers.data());
    g->setters->set_diagnostics_switch_f(g);
    g->setters->set_response_index(g, 2);
    EXPECT_EQ(g->id_variable_count, c.columns);
    if (c.columns > 0) {
      EXPECT_EQ(g->id_width, 8);
      EXPECT_EQ(g->id_type, c.label_type == 6 ? 2 : 1);
      EXPECT_NE(g->utilities[0](g), nullptr);
    }
    g->renderers->render_fit_plots(g);
    const auto all = graphs();
    ASSERT_EQ(all.size(), before + 1);
    const Block& obs = all.back().data[0];
    auto info = [&](const std::string& name) -> const host::output::ColumnInfo* {
      for (const auto& col : obs.columns)
        if (col.name == name) return &col;
      return nullptr;
    };
    ASSERT_EQ(obs.rows.size(), 10u);
    EXPECT_EQ(info("_ID" + std::to_string(c.columns + 1)), nullptr);
    if (c.columns > 0) {
      const std::string code_column = "_ID" + std::to_string(c.columns);
      ASSERT_NE(info(code_column), nullptr);
      EXPECT_EQ(info(code_column)->label, "Code");
      EXPECT_EQ(info(code_column)->decimals, 2);
      EXPECT_EQ(info(code_column)->width, 6);
      EXPECT_EQ(column(obs, code_column), codes);
    }
    if (c.columns == 2) {
      EXPECT_EQ(texts(obs, "_ID1"),
                (std::vector<std::string>{"ann", "bob", "cy", "dee", "eve", "fay", "gus", "hal", "ivy", "jo"}));
    }
    for (const char* label : {"_OutCooksDLabel", "_OutLevLabel"}) {
      ASSERT_NE(info(label), nullptr) << label;
      EXPECT_EQ(info(label)->type, c.label_type) << label;
      if (c.label_type == 6) EXPECT_EQ(texts(obs, label), std::vector<std::string>(10, ""));
      else for (double v : column(obs, label)) EXPECT_TRUE(std::isnan(v));
    }
    EXPECT_EQ(column(obs, "RespNum"), std::vector<double>(10, 2));
    destroy_graph_object(g);
  }
  // Without a model, or with no ID variable, the graph has no ID record.
  FitPlotModel m = model_of("x");
  m.data_set = ds;
  int32_t one[] = {1};
  GraphObject* bare = create_graph_object(hs("Vrel.Pelkanor"));
  bare->setters->set_id_variables(bare, 1, one);
  EXPECT_EQ(bare->id_variable_count, 0);
  bare->setters->set_graph_model(bare, &m);
  bare->setters->set_id_variables(bare, 0, one);
  EXPECT_EQ(bare->id_variable_count, 0);
  EXPECT_EQ(bare->utilities[0](bare), nullptr);
  destroy_graph_object(bare);
  host::data::end_step(0);
  std::filesystem::remove_all(work);
}

}  // namespace
