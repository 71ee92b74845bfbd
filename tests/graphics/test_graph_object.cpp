// The graph object and the influence plots against the host's output system:
// what one render sends, how panel series split their plots, the graphs the
// influence plot requests make from fixture diagnostics, and the SVG the
// host draws from them (well-formed, finite coordinates, even for
// degenerate data).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/output/output.h"
#include "host/output/report.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/graphics/fit_plot_dynamics.h"
#include "module/graphics/graph.h"
#include "module/graphics/residual_plots.h"
#include "module/graphics/influence_plots.h"
#include "module/graphics/oddsratio_plot.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_context.h"
#include "tests/graphics/svg_check.h"

namespace {

using host::output::Block;

// Copies the graph blocks in the order they were emitted. The host's list keeps growing until
// reset_run, so a test that renders several times must skip the graphs it has already seen.
std::vector<Block> graphs() {
  std::vector<Block> out;
  for (const Block& b : host::output::emitted_blocks())
    if (b.kind == Block::kGraph) out.push_back(b);
  return out;
}

std::string dyn(const Block& b, const std::string& name) {
  auto it = b.dynamics.find(name);
  return it == b.dynamics.end() ? "<none>" : it->second.as_text();
}

// Each test starts with a freshly reset run inside one step, with graphics enabled and a root
// output that serves as parent for the graph objects. Tests can therefore count emitted graphs
// from zero.
class GraphObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::output::reset_run();
    host::output::set_listing_enabled(false);
    host::output::begin_step("PELKANOR");
    context_ = make_test_context();
    context_->root_output = qor_test::create_output_manager(area_);
    context_->graphics_enabled = 1;
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can pass
    // root_output on without checking it.
    ASSERT_NE(context_->root_output, nullptr);
  }
  void TearDown() override { host::output::reset_run(); }
  // Handed to the output manager that the context points to. Members are destroyed in reverse
  // order, so being declared before context_ keeps this storage alive while the context is torn
  // down.
  alignas(8) unsigned char area_[256] = {};
  TestContextPtr context_;
};

// dynamic_count counts items, not pairs: a name and its value take one slot each. The first render
// leaves two pairs, which makes 4, and the second adds one more pair, which makes 6.
TEST_F(GraphObjectTest, RenderSendsDummyAndTitleAndJoinsTheTemplatePath) {
  GraphObject* g = create_graph_object(hs("Vrel.Pelkanor"));
  ASSERT_NE(g, nullptr);
  g->setters->set_graph_output_parent(g, context_->root_output);
  g->setters->set_graph_name(g, hs("Plain"));
  g->setters->set_graph_title(g, hs("A title"));
  g->renderers->render_graph(g, hs("Graphics.ROC"));
  // Rendered twice without clearing: the earlier pairs go again with a
  // second _TITLE.
  EXPECT_EQ(g->dynamic_count, 4);
  g->renderers->render_graph(g, nullptr);
  EXPECT_EQ(g->dynamic_count, 6);
  const auto all = graphs();
  ASSERT_EQ(all.size(), 2u);
  // The name given at creation and the path given to the render call are joined with a dot:
  // "Vrel.Pelkanor" and "Graphics.ROC".
  EXPECT_EQ(all[0].template_path, "Vrel.Pelkanor.Graphics.ROC");
  EXPECT_EQ(all[0].label, "A title");        // no label: the title
  EXPECT_EQ(all[0].description, "A title");  // no description either
  EXPECT_EQ(dyn(all[0], "_TITLE"), "A title");
  // The dummy is expected in both maps: this line looks in the cell dynamics, the next one in the
  // plain dynamics.
  EXPECT_EQ(all[0].cell_dynamics.count("DummyZmovScalar"), 1u);
  EXPECT_EQ(dyn(all[0], "DummyZmovScalar"), "0");
  // The list grows in steps of 20 items: eleven pairs move it to 40.
  clear_dynamics(g);
  // The name built here is a temporary that dies at the end of the statement, so reading "_N10"
  // back below depends on the graph object holding its own copy.
  for (int i = 0; i < 11; ++i) dyn_number(g, ("_N" + std::to_string(i)).c_str(), i);
  EXPECT_EQ(g->dynamic_count, 22);
  // Names sit in the even slots and values in the odd ones, so pair 10 has its name in slot 2 * 10
  // = 20. That is the first slot past the initial 20 items, which shows that growing the list lost
  // nothing.
  EXPECT_EQ(std::string(static_cast<HostString*>(g->dynamics[20].value.pointer)->text), "_N10");
  destroy_graph_object(g);
}

// Setting index 3 first, with 0 to 2 never given, must make room for four entries and count four.
// Index 0 then restarts the count at 1 whatever was there before.
TEST_F(GraphObjectTest, DataObjectIndexGrowsTheArrayAndIndexZeroStartsANewSet) {
  GraphObject* g = create_graph_object(hs("Vrel.Pelkanor"));
  g->setters->set_graph_data_object(g, hs("d3"), 3);
  EXPECT_EQ(g->data_object_capacity, 4);
  EXPECT_EQ(g->data_object_count, 4);
  g->setters->set_graph_data_object(g, hs("d0"), 0);
  EXPECT_EQ(g->data_object_count, 1);
  // Conditional panel setters do nothing without panel mode or a one-plot series.
  g->setters->set_panel_graph_title(g, hs("x"));
  // No panel mode was set on this object, so the title passed to the panel setter must not arrive.
  EXPECT_EQ(g->title, nullptr);
  g->setters->set_cluster_width_value(g, 0.5);
  // The two width setters differ: set_cluster_width_value leaves clustering off, while
  // set_cluster_width also turns it on.
  EXPECT_EQ(g->clustering, 0);
  g->setters->set_cluster_width(g, 0.5);
  EXPECT_EQ(g->clustering, 1);
  destroy_graph_object(g);
}

// One panel series and the split expected from it. The cells add up to plots, as in 7 = 4 + 3, and
// rows and cols describe the layout shared by every panel of the series.
struct PanelCase {
  int32_t plots, type;
  std::vector<int32_t> cells;  // cells per rendered panel
  int32_t rows, cols;
};
class PanelSplit : public GraphObjectTest, public ::testing::WithParamInterface<PanelCase> {};

// Plays the part of a plot routine: open the series, then for each plot set its cell dynamics and
// call emit_panel_layout_dynamics, and finally reset the object. The blocks are read after the
// object is destroyed, so they must not depend on it.
TEST_P(PanelSplit, SplitsPlotsIntoPanelsOfTheLayout) {
  const PanelCase& k = GetParam();
  GraphObject* g = create_graph_object(hs("Vrel.Pelkanor"));
  g->setters->set_graph_output_parent(g, context_->root_output);
  g->setters->set_graph_object_path(g, hs("Graphics.InfluencePanel"));
  g->renderers->begin_graph_panels(g, k.plots, k.type, hs("Series"), hs("Group"));
  for (int32_t i = 0; i < k.plots; ++i) {
    // The %d in the name takes a cell number, giving names such as _YVAR1.
    dyn_cell_text(g, "_YVAR%d", "C");
    g->setters->emit_panel_layout_dynamics(g);
  }
  reset_graph_object(g);
  destroy_graph_object(g);
  const auto all = graphs();
  ASSERT_EQ(all.size(), k.cells.size());
  for (size_t p = 0; p < all.size(); ++p) {
    // _NPLOTS is the number of plots in this panel, not in the series. The layout does not shrink
    // for a part-filled last panel: with 7 plots the second panel reports 3 plots and still 2 rows
    // by 2 columns.
    EXPECT_EQ(dyn(all[p], "_NPLOTS"), std::to_string(k.cells[p])) << "panel " << p + 1;
    EXPECT_EQ(dyn(all[p], "_NROWS"), std::to_string(k.rows));
    EXPECT_EQ(dyn(all[p], "_NCOLS"), std::to_string(k.cols));
    EXPECT_EQ(all[p].template_path, "Vrel.Pelkanor.Graphics.InfluencePanel");
    // Calling back() on an empty vector is undefined, so an empty path has to end the test here.
    ASSERT_FALSE(all[p].path.empty());
    EXPECT_EQ(all[p].path.back(), "Group");
    // Fonts shrink from more than two layout cells on: 1 by 2 sends no such dynamic, 2 by 2 sends
    // "True". The layout decides, not the number of plots in the panel.
    EXPECT_EQ(dyn(all[p], "_SHRINKFONTS"), k.rows * k.cols > 2 ? "True" : "<none>");
    // Cells beyond the panel's plots are sent as missing.
    if (k.cells[p] < 6) {
      EXPECT_EQ(dyn(all[p], "_MAKEPLOT6"), ".");
    }
  }
  // A series that fits one panel has no second block to look at. In a longer one the label carries
  // the panel number after the series title.
  if (all.size() > 1) {
    EXPECT_EQ(all[1].label, "Series: Panel 2");
  }
}

// With type 4 a panel holds at most 2 by 2 cells, and a series of two plots or one gets a smaller
// layout, 1 by 2 or 1 by 1. With type 0 the layout is 2 by 3 even for five plots, and ten plots
// split into 6 and 4.
INSTANTIATE_TEST_SUITE_P(Layouts, PanelSplit,
                         ::testing::Values(PanelCase{7, 4, {4, 3}, 2, 2}, PanelCase{8, 4, {4, 4}, 2, 2},
                                           PanelCase{10, 0, {6, 4}, 2, 3}, PanelCase{2, 4, {2}, 1, 2},
                                           PanelCase{1, 4, {1}, 1, 1}, PanelCase{5, 0, {5}, 2, 3}));

// ---- influence plots from fixture diagnostics ---------------------------------

struct Fixture {
  // The vectors are parallel: element i of each belongs to observation i, and arrays() reports n =
  // 5, so a vector added or changed here must keep five elements.
  std::vector<double> cases{1, 2, 3, 4, 5};
  std::vector<double> reschi{0.5, -1.2, 2.0, -0.3, 0.1};
  std::vector<double> resdev{0.6, -1.1, 1.8, -0.4, 0.2};
  std::vector<double> hat{0.1, 0.2, 0.4, 0.15, 0.15};
  // The last value is missing on purpose, so the C plots and their SVG are exercised with a gap in
  // the data.
  std::vector<double> cstat{0.01, 0.2, 1.5, 0.02, std::nan("")};
  std::vector<double> difchisq{0.3, 1.6, 4.1, 0.1, 0.05};
  std::vector<double> phat{0.2, 0.7, 0.9, 0.3, 0.5};
  std::vector<double> df0{0.1, -0.2, 0.5, 0, 0.05}, df1{-0.3, 0.2, 0.9, 0.1, 0};
  // Points into df0 and df1 of this same object. Members are initialised in declaration order, so
  // those two must stay declared above, and a copied Fixture would still point at the vectors of
  // its source.
  const double* dfb[2] = {df0.data(), df1.data()};
  const char* names[2] = {"Intercept", "age"};
  // The lengths of "Intercept" and "age", passed next to the names. They must be changed together
  // with them.
  int32_t lengths[2] = {9, 3};
  // Hands out pointers into the fixture's vectors, so the fixture must outlive every use of the
  // result. Members not set below are zero or null through the empty braces.
  InfluenceArrays arrays() const {
    InfluenceArrays a{};
    a.n = 5;
    a.case_number = cases.data();
    a.reschi = reschi.data();
    a.resdev = resdev.data();
    a.hatdiag = hat.data();
    a.c = cstat.data();
    // C and CBar share one column of values, as do the chi-square and deviance differences below.
    // Tests tell these plots apart by graph or column name, not by their numbers.
    a.cbar = cstat.data();
    a.difchisq = difchisq.data();
    a.difdev = difchisq.data();
    a.estprob = phat.data();
    a.dfbetas = dfb;
    return a;
  }
  InfluenceParameters parameters() const { return InfluenceParameters{2, names, lengths, "11", "11"}; }
};

// A request and the graph names it must produce. A panelled family repeats its name once per
// panel: its seven plots under request 0x4 give "InfluencePlots" twice, while unpack 0x2 gives
// seven graphs with names of their own.
struct InfluenceCase {
  const char* name;
  int32_t request, unpack;
  std::vector<std::string> graphs;  // graph names in order
};
class InfluencePlots : public GraphObjectTest, public ::testing::WithParamInterface<InfluenceCase> {};

// The request and unpack bits go in through the context. The observation data is written first and
// the plots then refer to it by the name that write_influence_data returns.
TEST_P(InfluencePlots, DrawTheRequestedFamiliesInOrder) {
  const InfluenceCase& k = GetParam();
  Fixture f;
  context_->plot_request = k.request;
  context_->plot_unpack = k.unpack;
  HostString* data = write_influence_data(context_.get(), f.arrays(), f.parameters());
  emit_influence_plots(context_.get(), data, f.parameters(), 1, 0.01, 1.5);
  const auto all = graphs();
  std::vector<std::string> names;
  for (const Block& b : all) names.push_back(b.name);
  // Compares whole lists, so a graph that is missing, extra, repeated or out of order fails.
  EXPECT_EQ(names, k.graphs);
  for (const Block& b : all) {
    // Every graph must carry exactly one data block. The check is fatal because the next line
    // reads element 0.
    ASSERT_EQ(b.data.size(), 1u) << b.name;
    EXPECT_EQ(b.data[0].name, "Influence");
    const std::string svg = host::output::render_graph_svg(b);
    expect_clean_svg(svg);
    EXPECT_TRUE(host::output::has_graph_template(b.template_path)) << b.template_path;
    // QOR_GRAPH_DUMP=DIR keeps the pictures for a look.
    if (const char* dump = std::getenv("QOR_GRAPH_DUMP"))
      qor_test::write_file(std::string(dump) + "/" + k.name + "-" + std::to_string(&b - all.data()) + ".svg", svg);
  }
}

// Combined bits add their graphs: 0x4 alone gives two panels and 0x4 with 0x8 gives three. For
// request 0x100, unpack 0x10 turns one DPCPlot into two graphs of the same name.
INSTANTIATE_TEST_SUITE_P(
    Requests, InfluencePlots,
    ::testing::Values(
        InfluenceCase{"influence", 0x4, 0, {"InfluencePlots", "InfluencePlots"}},
        InfluenceCase{"stdres", 0x4 | 0x8, 0, {"InfluencePlots", "InfluencePlots", "InfluencePlots"}},
        InfluenceCase{"unpacked",
                      0x4,
                      0x2,
                      {"PearsonResidualPlot", "DevianceResidualPlot", "LeveragePlot", "CPlot", "CBarPlot",
                       "DifChisqPlot", "DifDeviancePlot"}},
        InfluenceCase{"dfbetas", 0x2, 0, {"DfBetasPlot"}},
        InfluenceCase{"phat_leverage", 0x10 | 0x20, 0, {"PhatPlots", "LeveragePlots"}},
        InfluenceCase{"dpc", 0x100, 0, {"DPCPlot"}},
        InfluenceCase{"dpc_unpacked", 0x100, 0x10, {"DPCPlot", "DPCPlot"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The seven plots of this request split into panels of 4 and 3 and the cell number restarts in
// each. HATDIAG is the third plot and so _YVAR3 of the first panel, while DifChisq is the sixth
// and becomes _YVAR2 of the second.
TEST_F(GraphObjectTest, InfluencePanelPlotsNameTheirColumnsAndReferenceLines) {
  Fixture f;
  context_->plot_request = 0x4;
  // The data has to be written before the plots are requested. Nesting the call as an argument
  // guarantees that order.
  emit_influence_plots(context_.get(), write_influence_data(context_.get(), f.arrays(), f.parameters()),
                       f.parameters(), 1, 0.01, 1.5);
  const auto all = graphs();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(dyn(all[0], "_YVAR1"), "ResChi");
  EXPECT_EQ(dyn(all[0], "_YVAR3"), "HATDIAG");
  EXPECT_EQ(dyn(all[0], "_YZEROTRANS1"), "0");
  EXPECT_EQ(dyn(all[0], "_NAXISCOMP"), "2");
  EXPECT_EQ(dyn(all[1], "_NAXISCOMP"), "0");
  EXPECT_EQ(dyn(all[1], "_YVAR2"), "DifChisq");
  EXPECT_EQ(dyn(all[1], "_INDEX"), "CaseNum");
  // The needles of the first cell are the Pearson residuals of the fixture.
  const std::string svg = host::output::render_graph_svg(all[0]);
  tinyxml2::XMLDocument doc;
  // Without a successful parse there may be no root element to start the walk from, so a failure
  // stops the test.
  ASSERT_EQ(doc.Parse(svg.c_str()), tinyxml2::XML_SUCCESS);
  std::vector<double> ys;
  // Walks the tree depth first with an explicit stack. Children are pushed in document order and
  // popped from the back, so elements are met in reverse order.
  std::vector<const tinyxml2::XMLElement*> stack{doc.RootElement()};
  while (!stack.empty()) {
    const tinyxml2::XMLElement* e = stack.back();
    stack.pop_back();
    // With a second argument, Attribute returns null unless the value matches too, so this picks
    // out elements of cell 1 and no other cell.
    if (e->Attribute("data-cell", "1")) {
      // A second walk below the cell finds points at any depth, however the renderer groups them.
      std::vector<const tinyxml2::XMLElement*> inner{e};
      while (!inner.empty()) {
        const tinyxml2::XMLElement* x = inner.back();
        inner.pop_back();
        if (x->Attribute("class", "point")) ys.push_back(x->DoubleAttribute("data-y"));
        for (auto* c = x->FirstChildElement(); c; c = c->NextSiblingElement()) inner.push_back(c);
      }
      // The inner walk has already covered this subtree. Descending into it again could count
      // points of nested elements twice.
      continue;
    }
    for (auto* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) stack.push_back(c);
  }
  // The walk does not keep the order of the observations, so both lists are sorted before they are
  // compared.
  std::sort(ys.begin(), ys.end());
  std::vector<double> want = f.reschi;
  std::sort(want.begin(), want.end());
  // The comparison is exact, so the SVG must write data-y with enough digits for values such as
  // -1.2 to read back as the same double.
  EXPECT_EQ(ys, want);
}

// The smallest bubble size, 10, is larger than the largest, 5. That must cost the DPC graph alone:
// the 0x4 family requested with it still gives its two panels, and the context records a status of
// 4 or higher.
TEST_F(GraphObjectTest, DpcBubbleSizesThatContradictEachOtherDrawNoDpcGraph) {
  Fixture f;
  context_->plot_request = 0x100 | 0x4;
  context_->plot_options = 0x400;  // TYPE=BUBBLE
  context_->dpc_minsize = 10;
  context_->dpc_maxsize = 5;
  context_->dpc_maxvalue = -1;
  emit_influence_plots(context_.get(), write_influence_data(context_.get(), f.arrays(), f.parameters()),
                       f.parameters(), 1, 0.01, 1.5);
  for (const Block& b : graphs()) EXPECT_NE(b.name, "DPCPlot");
  EXPECT_EQ(graphs().size(), 2u);  // the influence panels are still drawn
  EXPECT_GE(context_->worst_status, 4);
}

// Linear-model diagnostics (render operation 1): one FitSummary panel with
// the column dynamics, or the single graphs in a group; the short list
// without the influence columns; nothing without observation data.
TEST_F(GraphObjectTest, DiagnosticsPanelAndItsSingleGraphs) {
  // Builds a new object for each of the three passes, with the response name and label already
  // set. The caller destroys it.
  auto make = [&] {
    GraphObject* g = create_graph_object(hs("Vrel.Pelkanor"));
    g->setters->set_graph_output_parent(g, context_->root_output);
    g->setters->set_graph_response_name(g, hs("weight"));
    g->setters->set_graph_response_label(g, hs("Body weight"));
    return g;
  };
  GraphObject* g = make();
  // Nothing has been drawn in this run yet, so the list must still be empty after the call.
  g->renderers->render_diagnostic_plots(g);  // no observation data: nothing
  EXPECT_TRUE(graphs().empty());
  g->setters->set_graph_data_object(g, hs("PhantomObs"), 0);
  g->setters->set_diagnostics_option_d(g, 1);
  // With no ID variables the point labels fall back to the observation number, which shows below
  // as _DATALABEL "Observation".
  g->setters->set_id_variables(g, 0, nullptr);
  g->renderers->render_diagnostic_plots(g);
  auto all = graphs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "DiagnosticsPanel");
  EXPECT_EQ(all[0].template_path, "Vrel.Pelkanor.Graphics.FitSummary");
  // The label uses the response name "weight", while _DEPLABEL carries the response label "Body
  // weight".
  EXPECT_EQ(all[0].label, "Fit Diagnostics for weight");
  EXPECT_EQ(dyn(all[0], "Dependent"), "_YVAR");
  EXPECT_EQ(dyn(all[0], "_DEPLABEL"), "Body weight");
  EXPECT_EQ(dyn(all[0], "CooksD"), "CooksD");
  EXPECT_EQ(dyn(all[0], "_LASTPLOT"), "1");
  EXPECT_EQ(dyn(all[0], "_DATALABEL"), "Observation");
  // Unlike a plain render_graph, which leaves its dynamics in place, this call ends with the list
  // empty and the name cleared.
  EXPECT_EQ(g->dynamic_count, 0);
  EXPECT_EQ(g->name, nullptr);
  destroy_graph_object(g);

  g = make();
  g->setters->set_graph_data_object(g, hs("PhantomObs"), 0);
  // Together with option value 2 this replaces the single panel by nine graphs of their own.
  g->setters->set_panel_mode(g);
  g->setters->set_diagnostics_option_d(g, 2);
  g->renderers->render_diagnostic_plots(g);
  all = graphs();
  // The run still holds the panel from the first pass, so it is dropped before names are compared.
  all.erase(all.begin());
  std::vector<std::string> names;
  for (const Block& b : all) names.push_back(b.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ResidualByPredicted", "RStudentByPredicted", "RStudentByLeverage",
                                             "QQPlot", "ObservedByPredicted", "CooksDPlot", "ResidualHistogram",
                                             "RFPlot", "AbsResidualByPredicted"}));
  // Fatal because elements 0 and 4 are read next.
  ASSERT_EQ(all.size(), 9u);
  EXPECT_EQ(all[0].path.back(), "DiagnosticPlots");
  // Element 4 is ObservedByPredicted in the list above.
  EXPECT_EQ(all[4].label, "Panel of Observed weight by Predicted");
  destroy_graph_object(g);

  g = make();
  g->setters->set_graph_data_object(g, hs("PhantomObs"), 0);
  g->setters->set_panel_mode(g);
  // Used here in place of set_diagnostics_option_d, this switch selects the short list.
  g->setters->set_diagnostics_switch_d(g);
  g->renderers->render_diagnostic_plots(g);
  names.clear();
  all = graphs();
  // Skips the 1 panel and 9 single graphs of the two earlier passes.
  all.erase(all.begin(), all.begin() + 10);
  for (const Block& b : all) {
    names.push_back(b.name);
    EXPECT_EQ(b.dynamics.count("CooksD"), 0u);
    EXPECT_EQ(b.dynamics.count("Leverage"), 0u);
  }
  // Not just a subset of the long list: the histogram now comes second, ahead of QQPlot, so the
  // order has to be checked separately.
  EXPECT_EQ(names, (std::vector<std::string>{"ResidualByPredicted", "ResidualHistogram", "QQPlot", "RFPlot",
                                             "ObservedByPredicted", "AbsResidualByPredicted"}));
  destroy_graph_object(g);
}

// Fit-plot dynamics: what each kind names, with the edge rules of the
// limits, clustering, marker modes, the y range and the inset.
TEST_F(GraphObjectTest, FitPlotDynamicsByKind) {
  // Steps by two because names and values alternate in the list. The result keeps the order in
  // which the dynamics were added.
  auto names_of = [](GraphObject* g) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < g->dynamic_count; i += 2)
      out.emplace_back(static_cast<HostString*>(g->dynamics[i].value.pointer)->text);
    return out;
  };
  auto has = [&](GraphObject* g, const char* name) {
    const auto n = names_of(g);
    return std::find(n.begin(), n.end(), name) != n.end();
  };
  FitPlotVariable x{"dose", "Dose given", {}, 1};
  FitPlotVariable group{"site", "", {"A", "B"}, 1};
  FitPlotEffect ex, eg;
  // Effects refer to variables by position: continuous indexes the first list of the model and
  // classes the second, each counted from 0.
  ex.continuous = {0};
  eg.classes = {0};
  FitPlotModel line{{x}, {}, {ex}, true, 2};
  FitPlotSettings settings;
  FitPlotDescriptor d;
  // The returned number is the kind of plot: 0 for this line, and further down 6 for crossed CLASS
  // variables, 1 for the contour and 4 for the box plot. The descriptor it fills is what
  // add_fit_plot_dynamics reads.
  ASSERT_EQ(classify_fit_plot(line, &settings, &d), 0);
  const FitPlotTexts texts{"weight", "Body weight", false};
  GraphObject* g = create_graph_object(hs("Vrel.Pelkanor"));
  g->setters->set_graph_output_parent(g, context_->root_output);
  g->setters->set_graph_alpha(g, 0.05);
  // Returns the template path and leaves the dynamics in the list without rendering, which is why
  // each later step has to clear them before it starts.
  EXPECT_STREQ(add_fit_plot_dynamics(g, line, d, texts), "Graphics.Fit");
  EXPECT_EQ(names_of(g), (std::vector<std::string>{"_DEPLABEL", "_DEPNAME", "_XVAR_OBS", "_XVAR", "_INDLABEL",
                                                   "_SHORTINDLABEL", "_Y", "_Y_OBS", "_PREDICTED", "_WEIGHT",
                                                   "_OBSNUM", "_UCL", "_LCL", "_UCL_OBS", "_LCL_OBS", "_PREDLABEL",
                                                   "_UCLM", "_LCLM", "_UCLM_OBS", "_LCLM_OBS", "_CONFLABEL"}));
  // The x column follows the design columns; a weighted line's prediction
  // limits are those of a unit weight.
  EXPECT_STREQ(static_cast<HostString*>(g->dynamics[5].value.pointer)->text, "_X3");
  // Slot 31 is the value of pair 15, _PREDLABEL, since 2 * 15 + 1 = 31. The 95% follows from the
  // alpha of 0.05. In the same way slot 5 above is the value of _XVAR_OBS, and its _X3 comes from
  // 2 design columns plus one.
  EXPECT_STREQ(static_cast<HostString*>(g->dynamics[31].value.pointer)->text, "95% Prediction Limits for Unit Weight");
  EXPECT_STREQ(g->label->text, "Fit Plot for weight by Dose given");
  clear_dynamics(g);

  // External estimates without limit switches: no limits at all.
  double coefficients[2] = {1, 2};
  // The alpha of 0.05 is still set on this object, so it is the external estimates that take the
  // limits away.
  g->setters->set_external_coefficients(g, coefficients);
  g->setters->set_external_constant(g, 0.5);
  add_fit_plot_dynamics(g, line, d, texts);
  EXPECT_FALSE(has(g, "_UCL") || has(g, "_UCLM") || has(g, "_LIMITLABEL"));
  clear_dynamics(g);
  destroy_graph_object(g);

  // Two crossed CLASS variables: the title before the response block;
  // clustering only with the individual limits.
  FitPlotVariable other{"dose", "", {"lo", "hi"}, 1};
  // Position 1 in the CLASS list of the model below, which is "dose" with the levels lo and hi.
  // Position 0 is "site".
  FitPlotEffect e2;
  e2.classes = {1};
  FitPlotModel crossed{{}, {group, other}, {eg, e2}, false, 3};
  ASSERT_EQ(classify_fit_plot(crossed, &settings, &d), 6);
  g = create_graph_object(hs("Vrel.Pelkanor"));
  g->setters->set_graph_output_parent(g, context_->root_output);
  g->setters->set_graph_alpha(g, 0.1);
  // This setter also switches clustering on, which the three cluster dynamics checked below need.
  g->setters->set_cluster_width(g, 0.3);
  EXPECT_STREQ(add_fit_plot_dynamics(g, crossed, d, texts), "Graphics.IntPlot");
  EXPECT_STREQ(g->title->text, "Interaction Plot");
  // The interaction plot opens with _RESPONSELABEL, where the line plot opened with _DEPLABEL.
  EXPECT_EQ(names_of(g).front(), "_RESPONSELABEL");
  EXPECT_TRUE(has(g, "_CLUSTER") && has(g, "_CLUSTERWIDTH") && has(g, "_XOFFSET"));
  clear_dynamics(g);
  destroy_graph_object(g);

  // Contour, marker mode 6: only _SHOWRESID and _SHOWMARKER; the y range
  // only once the fit grid gave one; no limits.
  FitPlotVariable x2{"age", "", {}, 1};
  FitPlotEffect ea;
  ea.continuous = {1};
  FitPlotModel surface{{x, x2}, {}, {ex, ea}, false, 3};
  // The settings object is shared by the steps of this test, so contour stays true from here on.
  // The box plot further down is classified with it still set and must come out as kind 4 all the
  // same.
  settings.contour = true;
  ASSERT_EQ(classify_fit_plot(surface, &settings, &d), 1);
  g = create_graph_object(hs("Vrel.Pelkanor"));
  g->setters->set_graph_output_parent(g, context_->root_output);
  g->setters->set_fit_mode(g, 6);
  EXPECT_STREQ(add_fit_plot_dynamics(g, surface, d, texts), "Graphics.ContourFit");
  EXPECT_TRUE(has(g, "_SHOWRESID") && has(g, "_SHOWMARKER"));
  EXPECT_FALSE(has(g, "_OUTLINEMARKER") || has(g, "_GRADIENTMARKER") || has(g, "_YMIN") || has(g, "_UCL"));
  EXPECT_TRUE(has(g, "_XVAR_OBS2") && has(g, "_SHORTXLABEL2"));
  clear_dynamics(g);
  // Once both ranges are filled in, the same object and model gain _YMIN and _YMAX, which were
  // absent a moment ago.
  d.predicted_min = 1;
  d.predicted_max = 9;
  d.observed_min = 2;
  d.observed_max = 10;
  add_fit_plot_dynamics(g, surface, d, texts);
  EXPECT_TRUE(has(g, "_YMIN") && has(g, "_YMAX"));
  clear_dynamics(g);
  destroy_graph_object(g);

  // Box plot: the inset's overall F only when there is one.
  FitPlotModel boxes{{}, {group}, {eg}, false, 2};
  settings.box_plot = true;
  ASSERT_EQ(classify_fit_plot(boxes, &settings, &d), 4);
  g = create_graph_object(hs("Vrel.Pelkanor"));
  g->setters->set_graph_output_parent(g, context_->root_output);
  EXPECT_STREQ(add_fit_plot_dynamics(g, boxes, d, texts), "Graphics.FitBoxPlot");
  EXPECT_TRUE(has(g, "_SHOWINSET"));
  EXPECT_FALSE(has(g, "_OVERALLF"));
  clear_dynamics(g);
  // With F and its p-value present both are sent. Before that the inset was shown without them.
  d.overall_f = 3.5;
  d.overall_p = 0.04;
  add_fit_plot_dynamics(g, boxes, d, texts);
  EXPECT_TRUE(has(g, "_OVERALLF") && has(g, "_OVERALLP"));
  clear_dynamics(g);
  destroy_graph_object(g);
}

// Residual-by-regressor plots: one plot per effect without CLASS
// variables, numbered like the regressor columns of the observation data.
TEST_F(GraphObjectTest, ResidualPlotsPerRegressorEffect) {
  // The labels cover three cases for the short axis label: shorter than the name, longer than the
  // name, and empty.
  FitPlotVariable x1{"x1", "A", {}, 1}, x2{"x2", "Second regressor", {}, 1}, x3{"x3", "", {}, 1};
  FitPlotEffect e1, e2, e12;
  e1.continuous = {0};
  e2.continuous = {1};
  e12.continuous = {0, 1};
  auto make = [&] {
    GraphObject* g = create_graph_object(hs("Vrel.Pelkanor"));
    g->setters->set_graph_output_parent(g, context_->root_output);
    g->setters->set_graph_response_name(g, hs("y"));
    return g;
  };
  size_t seen = 0;
  // Returns the graphs drawn since the previous call. It has to be called after every emit whose
  // graphs matter, or they would turn up in the next result.
  auto fresh = [&] {
    auto all = graphs();
    std::vector<Block> out(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return out;
  };
  // x1, x2 and x1*x2: three plots in one panel.
  GraphObject* g = make();
  // The effects take the column numbers 1, 2 and 3 in model order, so the crossed effect gets _X3
  // although there are only two variables.
  emit_residual_plots(g, FitPlotModel{{x1, x2}, {}, {e1, e2, e12}});
  auto drawn = fresh();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(drawn[0].template_path, "Vrel.Pelkanor.Graphics.ResidualPanel");
  EXPECT_EQ(dyn(drawn[0], "_XVAR1"), "_X1");
  EXPECT_EQ(dyn(drawn[0], "_XVAR2"), "_X2");
  EXPECT_EQ(dyn(drawn[0], "_XVAR3"), "_X3");
  EXPECT_EQ(dyn(drawn[0], "_SHORTXAXISLABEL1"), "A");  // a label shorter than the name
  // The shorter of name and label wins: "x2" against "Second regressor", but "A" against "x1" for
  // the first plot. The crossed effect takes its text from its first variable.
  EXPECT_EQ(dyn(drawn[0], "_SHORTXAXISLABEL2"), "x2");
  EXPECT_EQ(dyn(drawn[0], "_SHORTXAXISLABEL3"), "A");
  EXPECT_EQ(g->dynamic_count, 0);
  destroy_graph_object(g);
  // The single-variable switch: the crossed effect keeps its number but
  // gets no plot; two plots are 360 high.
  g = make();
  g->setters->set_diagnostics_option_b(g, 1);
  // The crossed effect now stands second and uses up number 2. The plot of x2 therefore sits in
  // cell 2 but reads column _X3: cell numbers count plots, column numbers count effects.
  emit_residual_plots(g, FitPlotModel{{x1, x2}, {}, {e1, e12, e2}});
  drawn = fresh();
  ASSERT_EQ(drawn.size(), 1u);
  EXPECT_EQ(dyn(drawn[0], "_XVAR1"), "_X1");
  EXPECT_EQ(dyn(drawn[0], "_XVAR2"), "_X3");
  EXPECT_EQ(dyn(drawn[0], "_HEIGHT"), "360");
  destroy_graph_object(g);
  // One regressor with the smoother: a single graph.
  g = make();
  g->setters->set_residual_smoothing(g, 1);
  emit_residual_plots(g, FitPlotModel{{x1}, {}, {e1}});
  drawn = fresh();
  ASSERT_EQ(drawn.size(), 1u);
  // A lone plot uses the Residual template rather than ResidualPanel.
  EXPECT_EQ(drawn[0].template_path, "Vrel.Pelkanor.Graphics.Residual");
  EXPECT_EQ(dyn(drawn[0], "_SMOOTHTITLE"), "Loess Smoother");
  destroy_graph_object(g);
  // Three continuous variables without an override: nothing.
  g = make();
  FitPlotEffect e3;
  e3.continuous = {2};
  emit_residual_plots(g, FitPlotModel{{x1, x2, x3}, {}, {e1, e2, e3}});
  EXPECT_TRUE(fresh().empty());
  destroy_graph_object(g);
}

// The function writes into out and returns the length, and the string is built from that length
// rather than from a terminator. Both arguments are evaluated before the constructor reads the
// buffer, so it sees the finished name.
TEST(DfBetaColumnName, FollowsTheNameOrReplacesItsEnd) {
  char out[72];
  EXPECT_EQ(std::string(out, dfbeta_column_name("age", 3, 32, false, out)), "ageDfBeta");
  // The flag selects the spelling of the suffix, DFBETA instead of DfBeta. The name is 9 + 6 = 15
  // characters long, well under the limit of 32.
  EXPECT_EQ(std::string(out, dfbeta_column_name("Intercept", 9, 32, true, out)), "InterceptDFBETA");
  // 28 characters: only the first 4 of the suffix fit.
  const std::string n28(28, 'x');
  // 28 + 4 = 32, so "ta" is lost.
  EXPECT_EQ(std::string(out, dfbeta_column_name(n28.c_str(), 28, 32, false, out)), n28 + "DfBe");
  // 31 or more characters: the end becomes "Df", cut to 32.
  const std::string n40 = std::string(38, 'y') + "z1";
  // The name has 40 characters. Its first 30 stay and "Df" fills places 31 and 32, so the "z1" at
  // the end disappears.
  EXPECT_EQ(std::string(out, dfbeta_column_name(n40.c_str(), 40, 32, false, out)), std::string(30, 'y') + "Df");
}

// ---- the renderer on degenerate data ------------------------------------------

Block graph_with_points(const std::string& tmpl, const std::vector<double>& x, const std::vector<double>& y) {
  using host::output::Value;
  Block d;
  d.kind = Block::kData;
  d.name = "D";
  d.columns.resize(2);
  d.columns[0].name = "_1MSPEC_";
  d.columns[1].name = "_SENSIT_";
  // Indexes y by the length of x, so y must be at least as long.
  for (size_t i = 0; i < x.size(); ++i) d.rows.push_back({Value::of_number(x[i]), Value::of_number(y[i])});
  Block g;
  g.kind = Block::kGraph;
  g.name = "G";
  g.template_path = tmpl;
  // Holds the characters that XML reserves, so a title written without escaping would break the
  // document.
  g.dynamics["_TITLE"] = Value::of_text("T <&> \"quoted\"");
  g.dynamics["_cValue"] = Value::of_number(0.5);
  g.data.push_back(d);
  return g;
}

// Every template is drawn with every data set, 3 * 5 = 15 pictures. The unknown template name is
// included because the host must return a well-formed drawing for it too.
TEST(GraphSvg, IsWellFormedAndFiniteForDegenerateData) {
  const double nan = std::nan(""), inf = HUGE_VAL;
  struct Case {
    const char* what;
    std::vector<double> x, y;
  } cases[] = {{"no points", {}, {}},
               {"one point", {0.5}, {0.5}},
               {"all equal", {0.3, 0.3, 0.3}, {0.3, 0.3, 0.3}},
               {"missing and infinite values", {nan, 0.2, inf, 0.4}, {0.1, nan, 0.3, -inf}},
               {"huge values", {1e300, -1e300}, {1e-300, 1e300}}};
  for (const char* tmpl : {"Vrel.Pelkanor.Graphics.ROC", "Vrel.Pelkanor.Graphics.InfluencePanel", "Unknown.Template"})
    for (const auto& k : cases) {
      // Names the template and data set in any failure reported from inside expect_clean_svg.
      SCOPED_TRACE(std::string(tmpl) + ": " + k.what);
      expect_clean_svg(host::output::render_graph_svg(graph_with_points(tmpl, k.x, k.y)));
    }
}

}  // namespace

namespace {

// A spec of n rows whose last row is a common odds ratio; estimates 1..n.
OddsRatioPlotSpec* common_spec(OutputObject* parent, int32_t n) {
  // The second argument is the width of a label field, and the labels lie in one block at 8 * i.
  // The caller must destroy the returned spec.
  OddsRatioPlotSpec* s = create_odds_ratio_plot_spec(n, 8);
  s->parent = parent;
  s->title = hs("Odds Ratios");
  s->common_or = hs("_Common");
  for (int32_t i = 0; i < n; ++i) {
    const std::string label = i + 1 == n ? "common" : "row " + std::to_string(i + 1);
    // Copies the characters without a terminator, so a label may fill its field but must not
    // exceed 8 characters or it would run into the next row.
    std::memcpy(s->rows.labels + 8 * i, label.data(), label.size());
    // Row 0 gets 1 with limits 0.5 and 1.5, row 1 gets 2 with 1.5 and 2.5, and so on. An estimate
    // thus identifies its row after sorting.
    s->rows.estimate[i] = i + 1;
    s->rows.lower[i] = i + 0.5;
    s->rows.upper[i] = i + 1.5;
  }
  return s;
}

// A missing value becomes NaN, which compares unequal even to itself, so it fails any comparison
// with an expected list. An unknown column gives an empty list.
std::vector<double> column_values(const Block& d, const std::string& name) {
  std::vector<double> out;
  for (size_t j = 0; j < d.columns.size(); ++j)
    if (d.columns[j].name == name)
      for (const auto& row : d.rows) out.push_back(row[j].as_number().value_or(NAN));
  return out;
}

}  // namespace

// A common odds ratio (the last row) is not counted among the rows, is drawn
// in every panel after the panel's rows, flagged in its column, and stays
// last when the rows are sorted; its marker, row and bar dynamics go with it,
// and a clustered plot draws clusters and the common row together.
TEST_F(GraphObjectTest, OddsRatioPlotDrawsTheCommonOddsRatioInEveryPanel) {
  // Five rows are four ordinary ones and the common one. At two rows per panel that makes two
  // panels, each with the common row added.
  OddsRatioPlotSpec* s = common_spec(context_->root_output, 5);
  s->rows_per_panel = 2;
  s->order = -1;
  s->cl_display = 2;
  emit_odds_ratio_plot(s);
  // Emitting changes the spec itself: row_count goes from 5 to 4.
  EXPECT_EQ(s->row_count, 4);
  auto all = graphs();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(dyn(all[0], "_COMMONODDSRATIO"), "_Common");
  EXPECT_EQ(dyn(all[0], "_MARKERSIZE"), "9");
  EXPECT_EQ(dyn(all[0], "_COMMONMARKERSIZE"), "13");
  // The common row has the largest estimate, 5, and would lead a descending sort. Standing last in
  // both panels shows that it is kept out of the sort.
  const std::vector<std::vector<double>> want = {{4, 3, 5}, {2, 1, 5}};  // descending, then the common row
  for (size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    // _ROWS counts the ordinary rows, although the data block of the panel has three.
    EXPECT_EQ(all[k].cell_dynamics.at("_ROWS").as_text(), "2");
    const double size = all[k].cell_dynamics.at("_SIZE").as_number().value_or(0);
    EXPECT_DOUBLE_EQ(all[k].cell_dynamics.at("_COMMONSIZE").as_number().value_or(0), 6 * size);
    ASSERT_EQ(all[k].data.size(), 1u);
    EXPECT_EQ(column_values(all[k].data[0], "OddsRatioEstDisplay"), want[k]);
    EXPECT_EQ(column_values(all[k].data[0], "_Common"), (std::vector<double>{0, 0, 1}));
  }
  destroy_odds_ratio_plot_spec(s);

  s = common_spec(context_->root_output, 3);
  s->cluster_column = hs("_CLUSTER");
  emit_odds_ratio_plot(s);
  all = graphs();
  // Two graphs from the first spec and one from this, which sets no rows per panel and keeps its
  // two ordinary rows and the common one together.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[2].cell_dynamics.at("_doClusterAndCommon").as_text(), "1");
  // The combined flag replaces the plain cluster flag; the two must not be sent together.
  EXPECT_EQ(all[2].cell_dynamics.count("_doCluster"), 0u);
  EXPECT_EQ(all[2].cell_dynamics.at("_ROWS").as_text(), "2");
  EXPECT_EQ(column_values(all[2].data[0], "_Common"), (std::vector<double>{0, 0, 1}));
  destroy_odds_ratio_plot_spec(s);
}

// Where a clustered odds-ratio plot puts its legend: as asked, below for the
// upright orientations, else below when the legend title is longer than 42
// characters or the labels wider than 32, and at the right otherwise (also
// when the panel has no title of its own but its labels are wide).
TEST_F(GraphObjectTest, OddsRatioPlotLegendLocation) {
  struct Case {
    int32_t asked, orientation, title_length, width;
    const char* want;
  };
  // The pairs 43 and 42 for the title and 33 and 32 for the labels sit on either side of the
  // limits. The row that asks for 1 exceeds both and still gets RIGHT, so an explicit request
  // comes first.
  const Case cases[] = {{0, 0, 43, 10, "BOTTOM"}, {0, 0, 42, 32, "RIGHT"},  {0, 0, 42, 33, "BOTTOM"},
                        {0, 0, 0, 40, "BOTTOM"},  {0, 0, 0, 20, "RIGHT"},   {1, 0, 43, 40, "RIGHT"},
                        {0, 1, 5, 5, "BOTTOM"},   {0, 2, 5, 5, "BOTTOM"}};
  size_t drawn = 0;
  for (const Case& k : cases) {
    OddsRatioPlotSpec* s = create_odds_ratio_plot_spec(2, 4);
    s->parent = context_->root_output;
    s->title = hs("Odds Ratios");
    s->legend_location = k.asked;
    s->orientation = k.orientation;
    s->cluster_column = hs("_CLUSTER");
    // The per-panel arrays have one element because the two rows make one panel. They come from
    // the spec's own pool, so the test does not free them itself.
    s->panel_cluster = static_cast<int32_t*>(alloc_or_stop(s->pool, 4, 0x10));
    s->panel_cluster[0] = 1;
    s->panel_label_widths = static_cast<int32_t*>(alloc_or_stop(s->pool, 4, 0x10));
    s->panel_label_widths[0] = k.width;
    s->panel_legend_titles = static_cast<HostString**>(alloc_or_stop(s->pool, sizeof(HostString*), 0x10));
    const std::string title(static_cast<size_t>(k.title_length), 'x');
    // Length 0 stands for a panel without a legend title, which is a null pointer here and not an
    // empty string.
    s->panel_legend_titles[0] = k.title_length > 0 ? host_make_string(title.c_str(), k.title_length) : nullptr;
    for (int32_t i = 0; i < 2; ++i) s->rows.estimate[i] = s->rows.lower[i] = s->rows.upper[i] = 1 + i;
    emit_odds_ratio_plot(s);
    // The spec is gone before the graph is read, so the emitted block must hold its own copy of
    // what it needs.
    destroy_odds_ratio_plot_spec(s);
    const auto all = graphs();
    // Each case must add exactly one graph. The macro evaluates its arguments once, so the
    // increment is safe inside it, and back() below is then the graph of this case.
    ASSERT_EQ(all.size(), ++drawn);
    EXPECT_EQ(all.back().cell_dynamics.at("_LEGENDLOCATION").as_text(), k.want)
        << k.asked << " " << k.orientation << " " << k.title_length << " " << k.width;
  }
}
