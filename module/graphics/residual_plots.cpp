// Residual-by-regressor plots of a linear-model graph.
#include "module/graphics/residual_plots.h"

#include <string>

#include "module/frame/host_access.h"
#include "module/graphics/graph.h"

// Draws one residual plot for each effect made only of continuous regressors, after a first pass
// has counted them for the panel layout. The graph object carries the state: names and labels are
// set on it, each plot adds its dynamics, and the layout call closes that plot. The panel mode is
// changed for the duration and put back before the graph is reset.
void emit_residual_plots(GraphObject* g, const FitPlotModel& m) {
  GraphSetters& s = *g->setters;
  HostString* y_name = g->response_name ? g->response_name : hs("");
  HostString* y_label = g->response_label ? g->response_label : y_name;
  const bool override_either = g->diagnostics_option_a != 0 || g->diagnostics_option_b != 0;
  // Three or more regressors suppress these plots unless one of the two options is set; nothing on
  // the graph has changed yet, so there is nothing to restore.
  if (m.continuous.size() >= 3 && !override_either) return;
  const bool single_variable = g->diagnostics_option_b != 0;
  const bool separate = g->panel_switch_b != 0;
  const bool smoother = g->residual_smoothing != 0;
  const int32_t saved_mode = g->panel_mode;
  g->panel_mode = separate ? 1 : 0;
  int32_t n = 0;
  // This test must select the same effects as the drawing loop below, since n fixes the layout.
  for (const FitPlotEffect& e : m.effects)
    if (e.classes.empty() && !e.continuous.empty() && (!single_variable || e.continuous.size() == 1)) ++n;
  s.set_graph_name(g, hs("ResidualPlots"));
  s.set_graph_object_path(g, hs(separate || n == 1 ? "Graphics.Residual" : "Graphics.ResidualPanel"));
  g->renderers->begin_graph_panels(g, n, 4, host_make_label_string(981, 522), hs("ResidualPlots"));
  s.set_graph_description(g, host_make_label_string(981, 522));
  s.set_panel_label(g, host_make_message_string(981, smoother ? 572 : 568, y_name));
  int32_t number = 0;
  for (const FitPlotEffect& e : m.effects) {
    add_dynamic_string(g, hs("_DEPLABEL"), y_label);
    add_dynamic_string(g, hs("_DEPNAME"), y_name);
    if (!separate && n == 2) dyn_number(g, "_HEIGHT", 360.0);
    if (!e.classes.empty() || e.continuous.empty()) continue;
    // Counts skipped interactions too, so the number stays in step with the "_X" columns. For
    // effects x1, x1*x2, x3 with single_variable, the plots read _X1 and _X3.
    ++number;
    if (single_variable && e.continuous.size() > 1) continue;  // numbered, not drawn
    const FitPlotVariable& v = m.continuous[static_cast<size_t>(e.continuous[0])];
    std::string description = v.name;
    if (e.continuous.size() > 1) {
      description.clear();
      for (int32_t j : e.continuous) description += (description.empty() ? "" : "*") + m.continuous[static_cast<size_t>(j)].name;
    }
    HostString* about = host_make_string(description.c_str(), static_cast<int64_t>(description.size()));
    HostString* plot_text = host_make_message_string(981, smoother ? 571 : 567, about, y_name);
    if (smoother) {
      dyn_text(g, "_SMOOTH", "Residual");
      dyn_text(g, "_SMOOTHTITLE", host_make_label_string(981, separate || n == 1 ? 527 : 526));
    }
    dyn_cell_text(g, "_XVAR%d", ("_X" + std::to_string(number)).c_str());
    // The label is used only when it is nonempty and strictly shorter than the name. For an
    // interaction this is the first regressor's text alone.
    const std::string& short_label = !v.label.empty() && v.label.size() < v.name.size() ? v.label : v.name;
    dyn_cell_text(g, "_SHORTXAXISLABEL%d", short_label.c_str());
    s.set_panel_graph_description(g, about);
    s.set_panel_graph_label(g, host_make_format_string("%k %k", -1, host_make_label_string(981, 573), plot_text));
    s.set_panel_graph_title(g, host_make_label_string(981, 523));
    s.emit_panel_layout_dynamics(g);
  }
  g->panel_mode = saved_mode;
  reset_graph_object(g);
}
