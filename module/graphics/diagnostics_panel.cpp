// The diagnostics panel of a linear-model graph and its single graphs.
#include "module/graphics/diagnostics_panel.h"

#include <string>

#include "module/frame/host_access.h"
#include "module/graphics/graph.h"

namespace {

// Renders a linear model's fit diagnostics, either as one summary panel or as a group of single
// graphs. The shared dynamics, which tell the templates the column names and response texts, are
// added first and serve whichever form follows. A table gives each single graph its name, message
// numbers and template, and one lambda draws an entry of it. The graph object carries the switches
// and response texts in, and its fields and dynamics are cleared at the end.
HostString* text(int32_t number) { return host_make_label_string(981, number); }
HostString* with_y(int32_t number, HostString* y) { return host_make_message_string(981, number, y); }
HostString* joined(HostString* a, HostString* b) { return host_make_format_string("%k %k", -1, a, b); }

struct SingleGraph {
  const char* name;
  int32_t title;        // catalogue 981 message of the title
  int32_t description;  // of the description (0: as the title)
  // The title's message has a place for the response name; of the entries below,
  // ObservedByPredicted sets this.
  bool title_takes_y;
  const char* template_name;
};

}  // namespace

void emit_diagnostics_panel(GraphObject* g) {
  GraphSetters& s = *g->setters;
  // The response's texts: set on the graph by the caller.
  HostString* y_name = g->response_name ? g->response_name : hs("");
  // Falls back from label to name, and the name has already fallen back to an empty text, so
  // neither pointer is null from here on.
  HostString* y_label = g->response_label ? g->response_label : y_name;
  // When set, the Cook's D, RStudent and leverage columns are not announced to the templates, so
  // graphs that need them must not be drawn.
  const bool no_influence = g->diagnostics_switch_d != 0;
  dyn_text(g, "Residual", "Residual");
  dyn_text(g, "Predicted", "Predicted");
  dyn_text(g, "Dependent", "_YVAR");
  add_dynamic_string(g, hs("_DEPLABEL"), g->diagnostics_option_b != 0 && !g->panel_mode ? y_name : y_label);
  add_dynamic_string(g, hs("_DEPNAME"), y_name);
  if (!no_influence) dyn_text(g, "CooksD", "CooksD");
  dyn_text(g, "Observation", "Observation");
  dyn_text(g, "_OutCooksDLabel", "_OutCooksDLabel");
  dyn_text(g, "_OutLevLabel", "_OutLevLabel");
  dyn_text(g, "_RsByLevGroup", "_RsByLevGroup");
  // Chooses the extra plot. For single graphs 1 adds the box plot and 2 the absolute residuals,
  // while 3 is passed on just as _LASTPLOT.
  const int32_t last = g->diagnostics_option_d;
  if (last == 1) {
    dyn_number(g, "_LASTPLOT", 1.0);
    dyn_text(g, "_DATALABEL", g->id_variable_count > 0 ? "_ID1" : "Observation");
  } else if (last == 2 || last == 3) {
    dyn_number(g, "_LASTPLOT", static_cast<double>(last));
  }
  if (!no_influence) {
    dyn_text(g, "RStudent", "RStudent");
    dyn_text(g, "Leverage", "Leverage");
  }
  if (!g->panel_switch_a) {
    s.set_graph_name(g, hs("DiagnosticsPanel"));
    s.set_graph_title_and_description(g, text(600));
    s.set_graph_label(g, with_y(no_influence ? 579 : 565, y_name));
    g->renderers->render_graph(g, hs("Graphics.FitSummary"));
  } else {
    s.open_graph_group(g, hs("DiagnosticPlots"), text(518));
    // short_list picks entries from this table by position, so inserting or reordering rows here
    // changes which graphs it holds.
    static const SingleGraph full[] = {
        {"ResidualByPredicted", 511, 0, false, "Graphics.ResidualByPredicted"},
        {"RStudentByPredicted", 512, 0, false, "Graphics.RStudentByPredicted"},
        {"RStudentByLeverage", 563, 517, false, "Graphics.RStudentByLeverage"},
        {"QQPlot", 529, 0, false, "Graphics.QQ"},
        {"ObservedByPredicted", 513, 0, true, "Graphics.ObservedByPredicted"},
        {"CooksDPlot", 514, 0, false, "Graphics.CooksD"},
        {"ResidualHistogram", 515, 546, false, "Graphics.ResidualHistogram"},
        {"RFPlot", 516, 0, false, "Graphics.RF"}};
    static const SingleGraph box = {"ResidualBoxplot", 584, 0, false, "Graphics.ResidualBoxplot"};
    static const SingleGraph absolute = {"AbsResidualByPredicted", 534, 0, false, "Graphics.AbsoluteResidual"};
    // Leaves out entries 1, 2 and 5, the RStudent and Cook's D graphs, and includes the absolute
    // residuals whatever the extra plot asked for.
    static const SingleGraph short_list[] = {full[0], full[6], full[3], full[7], full[4], absolute};
    auto draw = [&](const SingleGraph& k) {
      s.set_graph_name(g, hs(k.name));
      HostString* title = k.title_takes_y ? with_y(k.title, y_name) : text(k.title);
      if (k.description == 0) {
        s.set_graph_title_and_description(g, title);
      } else {
        s.set_graph_title(g, title);
        s.set_graph_description(g, text(k.description));
      }
      // Labels: the plot's own text with the response's name.
      HostString* label = nullptr;
      // Copied to a std::string so that the comparisons below test the characters; == on two const
      // char pointers would compare addresses.
      const std::string name = k.name;
      if (name == "RStudentByLeverage")
        label = host_make_message_string(981, 569, joined(text(573), text(517)), y_name);
      else if (name == "ObservedByPredicted")
        label = joined(text(573), with_y(513, y_name));
      else {
        // Any name not listed gets 564, the label of the absolute residual graph, so a new table
        // entry needs its own case here.
        const int32_t number = name == "ResidualByPredicted" ? 557 : name == "RStudentByPredicted" ? 558
                               : name == "QQPlot" ? 561 : name == "CooksDPlot" ? 559
                               : name == "ResidualHistogram" ? 560 : name == "RFPlot" ? 562
                               : name == "ResidualBoxplot" ? 585 : 564;
        label = with_y(number, y_name);
      }
      s.set_graph_label(g, label);
      g->renderers->render_graph(g, hs(k.template_name));
    };
    if (!no_influence) {
      for (const SingleGraph& k : full) draw(k);
      if (last == 1) draw(box);
      else if (last == 2) draw(absolute);
    } else {
      for (const SingleGraph& k : short_list) draw(k);
    }
    // Closes the group opened in this branch; the single panel opens none.
    close_graph_output(g);
  }
  clear_graph_fields(g);
  clear_dynamics(g);
}
