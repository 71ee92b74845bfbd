// Fit-plot dynamics by kind.
#include "module/graphics/fit_plot_dynamics.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "module/frame/host_access.h"
#include "module/graphics/graph.h"

namespace {

HostString* text(const std::string& s) { return host_make_string(s.c_str(), static_cast<int64_t>(s.size())); }
HostString* message(int32_t number) { return host_make_label_string(981, number); }
// The buffer caps the result at 63 characters, ample for names such as "_SHORTXLABEL2". Being a
// std::string, an unstored result's c_str() ends with the full expression that uses it.
std::string numbered(const char* format, int32_t k) {
  char b[64];
  std::snprintf(b, sizeof b, format, k);
  return b;
}

}  // namespace

// render_fit_plots calls this after both tables are built, because the descriptor's ranges and
// group count are completed by build_observation_table and build_fit_table. The lambdas below each
// add one family of dynamics, and the switch picks and orders them per kind.
const char* add_fit_plot_dynamics(GraphObject* g, const FitPlotModel& m, const FitPlotDescriptor& d,
                                  const FitPlotTexts& t) {
  GraphSetters& s = *g->setters;
  const int32_t kind = d.kind;
  // An unknown kind leaves the graph untouched, and the null result makes render_fit_plots return
  // before it renders.
  if (kind < 0 || kind > 7) return nullptr;
  const std::string& N = t.response_name;
  const std::string L = t.response_label.empty() ? N : t.response_label;
  // True only when a label exists and is strictly shorter than the name: label "Ht" for name
  // "Height" wins, while at equal length the name is used as the short text.
  const bool S = t.response_label.size() < N.size() && !t.response_label.empty();
  // The confidence level in percent for the legend texts: an alpha of 0.05 gives 95.
  const double P = (1 - g->alpha) * 100;
  // With the model's own estimates both kinds of limits are drawn; with external estimates only
  // those the graph asks for.
  const bool individual = !g->has_external_estimates || g->individual_limits;
  const bool mean = !g->has_external_estimates || g->mean_limits;
  const auto nc = static_cast<int32_t>(m.continuous.size());
  // The continuous variables in use: their observation column, label and short text.
  struct Xvar {
    std::string column, label, short_text;
  };
  std::vector<Xvar> xs;
  for (int32_t j = 0; j < nc; ++j) {
    // The usage vector lists the continuous variables before the CLASS variables, so j indexes it
    // directly here.
    if (d.usage[static_cast<size_t>(j)] == 0) continue;
    const FitPlotVariable& v = m.continuous[static_cast<size_t>(j)];
    const std::string label = v.label.empty() ? v.name : v.label;
    const std::string short_text = !v.label.empty() && v.label.size() < v.name.size() ? v.label : v.name;
    // The column number counts every continuous variable, unused ones included, and must match the
    // "_X" columns build_observation_table fills with raw values. With 4 design columns, variable
    // j = 1 is in "_X6".
    xs.push_back({numbered("_X%d", m.design_columns + 1 + j), label, short_text});
  }
  auto dependent = [&] {
    dyn_text(g, "_DEPLABEL", text(L));
    dyn_text(g, "_DEPNAME", text(N));
    if (kind == 1 || kind == 2) {
      if (S) dyn_text(g, "_SHORTDEPLABEL", text(L));
      else dyn_text(g, "_SHORTDEPNAME", text(N));
    }
  };
  auto response = [&] {
    dyn_text(g, "_RESPONSELABEL", text(L));
    dyn_text(g, "_RESPONSENAME", text(N));
    dyn_text(g, "_YLABEL", text(L));
    dyn_text(g, "_SHORTYLABEL", text(S ? L : N));
  };
  auto one_x = [&] {
    if (xs.empty()) return;
    dyn_text(g, "_XVAR_OBS", xs[0].column.c_str());
    // Fit-data columns are numbered by position among the variables in use, so a single regressor
    // is "_XCONT1" whatever its index in the model.
    dyn_text(g, "_XVAR", "_XCONT1");
    dyn_text(g, kind == 0 ? "_INDLABEL" : "_XLABEL", text(xs[0].label));
    dyn_text(g, kind == 0 ? "_SHORTINDLABEL" : "_SHORTXLABEL", text(xs[0].short_text));
  };
  // Here k numbers the used variables from 1 in model order, the same count build_fit_table keeps
  // when it sets its "_XCONT" columns. Changing one order without the other would swap the axes.
  auto numbered_x = [&] {
    for (size_t j = 0; j < xs.size(); ++j) {
      const auto k = static_cast<int32_t>(j + 1);
      dyn_text(g, numbered("_XVAR_OBS%d", k).c_str(), xs[j].column.c_str());
      dyn_text(g, numbered("_XVAR%d", k).c_str(), numbered("_XCONT%d", k).c_str());
      dyn_text(g, numbered("_XLABEL%d", k).c_str(), text(xs[j].label));
      dyn_text(g, numbered("_SHORTXLABEL%d", k).c_str(), text(xs[j].short_text));
    }
  };
  // For these kinds the limit columns of the observation data are named as well as those of the
  // fit data. Kind 2 also has limits, but only from the fit data.
  const bool obs_limits = kind == 0 || kind == 3 || kind == 5 || kind == 6;
  auto individual_limits = [&](bool cluster) {
    if (!individual) return;
    dyn_text(g, "_UCL", "_UCL_FIT");
    dyn_text(g, "_LCL", "_LCL_FIT");
    if (obs_limits) {
      dyn_text(g, "_UCL_OBS", "UCL");
      dyn_text(g, "_LCL_OBS", "LCL");
    }
    dyn_text(g, "_PREDLABEL", host_make_message_string(981, kind == 0 && m.weighted ? 530 : 520, P));
    // Only kinds 5 and 6 pass cluster as true; the other callers never get the cluster dynamics,
    // even when clustering is on.
    if (cluster && g->clustering) {
      dyn_number(g, "_CLUSTER", 1);
      dyn_number(g, "_CLUSTERWIDTH", g->cluster_width);
    }
  };
  auto mean_limits = [&] {
    if (!mean) return;
    dyn_text(g, "_UCLM", "_UCLM_FIT");
    dyn_text(g, "_LCLM", "_LCLM_FIT");
    if (obs_limits) {
      dyn_text(g, "_UCLM_OBS", "UCLM");
      dyn_text(g, "_LCLM_OBS", "LCLM");
    }
    dyn_text(g, "_CONFLABEL", host_make_message_string(981, 521, P));
  };
  auto limit_level = [&] {
    if (individual || mean) dyn_number(g, "_LIMITLABEL", P);
  };
  auto weight = [&] {
    if (m.weighted) dyn_text(g, "_WEIGHT", "Weight");
  };
  auto y_range = [&] {
    // A constant prediction has no range and sets neither bound. Otherwise the axis covers both
    // ranges: observed 2 to 9 and predicted 3 to 11 give 2 and 11.
    if (d.predicted_max > d.predicted_min) {
      dyn_number(g, "_YMIN", std::min(d.observed_min, d.predicted_min));
      dyn_number(g, "_YMAX", std::max(d.observed_max, d.predicted_max));
    }
  };
  auto class_x = [&] {
    dyn_text(g, "_XVAR_OBS", "_XCLAS_OBS");
    // Kind 5 shares this lambda but adds its "_XVAR" later, after the limits.
    if (kind == 6) dyn_text(g, "_XVAR", "_XCLAS");
    dyn_text(g, "_XLABEL", text(d.xclass_label));
    dyn_text(g, "_SHORTXLABEL", text(d.xclass_names));
  };
  auto groups = [&] {
    dyn_text(g, "_INDEX_OBS", "_INDEX_OBS");
    dyn_text(g, "_INDEX", "_INDEX_FIT");
    dyn_text(g, "_GROUP_OBS", "_GROUP_OBS");
    dyn_text(g, "_GROUP", "_GROUP_FIT");
  };
  // Kinds 0 and 3 put this in the graph label; the guard keeps a model without a used regressor
  // from indexing an empty vector.
  const std::string first_label = xs.empty() ? std::string() : xs[0].label;
  switch (kind) {
    case 0:
      s.set_graph_name(g, hs("FitPlot"));
      dependent();
      one_x();
      s.set_graph_title_and_description(g, message(519));
      s.set_graph_label(g, host_make_message_string(981, 566, text(N), text(first_label)));
      dyn_text(g, "_Y", "_Predicted_FIT");
      dyn_text(g, "_Y_OBS", "_YVAR");
      dyn_text(g, "_PREDICTED", "Predicted");
      weight();
      dyn_text(g, "_OBSNUM", "Observation");
      individual_limits(false);
      mean_limits();
      return "Graphics.Fit";
    case 1: {
      s.set_graph_name(g, hs("ContourFit"));
      dependent();
      numbered_x();
      s.set_graph_title_and_description(g, message(598));
      s.set_graph_label(g, host_make_message_string(981, 599, text(N)));
      dyn_text(g, "_Y", "_Predicted_FIT");
      dyn_text(g, "_Y2", "_Predicted2_FIT");
      dyn_text(g, "_Y_OBS", "_YVAR");
      // One row per fit mode 1 to 6, holding the values for residuals, markers, outline and
      // gradient. A -1 means the dynamic is not set at all, which differs from setting it to 0;
      // mode 6 leaves out the last two this way.
      static const int kMarkers[6][4] = {{0, 1, 1, 1}, {1, 1, 1, 1}, {0, 1, 0, 1},
                                          {1, 1, 0, 1}, {0, 1, 1, 0}, {0, 0, -1, -1}};
      const int32_t mode = g->fit_mode;
      // A mode outside 1 to 6 would index past the table, so it adds none of the marker dynamics.
      if (mode >= 1 && mode <= 6) {
        const int* k = kMarkers[mode - 1];
        dyn_number(g, "_SHOWRESID", k[0]);
        dyn_number(g, "_SHOWMARKER", k[1]);
        if (k[2] >= 0) dyn_number(g, "_OUTLINEMARKER", k[2]);
        if (k[3] >= 0) dyn_number(g, "_GRADIENTMARKER", k[3]);
        // Modes 2 and 4 are the rows with residuals switched on, so only they need the residual
        // and predicted columns and a legend title.
        if (mode == 2 || mode == 4) {
          dyn_text(g, "_RESIDUAL", "Residual");
          dyn_text(g, "_PREDICTED", "Predicted");
          dyn_text(g, "_LEGENDTITLE", message(597));
        }
      }
      y_range();
      weight();
      dyn_text(g, "_OBSNUM", "Observation");
      return "Graphics.ContourFit";
    }
    case 2:
      s.set_graph_name(g, hs("FitPlot"));
      dependent();
      numbered_x();
      s.set_graph_title_and_description(g, message(519));
      // The label names the last regressor in use, the one build_fit_table varies in its inner
      // loop, where kind 0 names the first.
      s.set_graph_label(g, host_make_message_string(981, 566, text(N), text(xs.empty() ? "" : xs.back().label)));
      dyn_text(g, "_Y", "_Predicted_FIT");
      dyn_text(g, "_Y_OBS", "_YVAR");
      dyn_number(g, "_SHOWRESID", 0);
      y_range();
      weight();
      dyn_text(g, "_OBSNUM", "Observation");
      individual_limits(false);
      mean_limits();
      limit_level();
      return "Graphics.ConditionalFit";
    case 3:
      s.set_graph_name(g, hs("ANCOVAPlot"));
      response();
      one_x();
      s.set_graph_title(g, message(592));
      s.set_graph_description(g, message(594));
      dyn_text(g, "_LEGENDTITLE", text(d.group_names));
      s.set_graph_label(g, host_make_message_string(981, 593, text(L), text(first_label), text(d.group_label)));
      groups();
      dyn_text(g, "_Y", "_Predicted_FIT");
      dyn_text(g, "_Y_OBS", "_YVAR");
      dyn_text(g, "_PREDICTED", "Predicted");
      weight();
      dyn_text(g, "_OBSNUM", "Observation");
      // More groups make the bands more transparent: one group gives 0.1, three give 1 - 0.9 / 3 =
      // 0.7. The maximum keeps a group count of 0 from dividing by zero.
      dyn_number(g, "_TRANSPARENCY", 1 - 0.9 / std::max(1, d.group_index));
      individual_limits(false);
      mean_limits();
      limit_level();
      return "Graphics.ANCOVAPlot";
    case 4:
      s.set_graph_name(g, hs("BoxPlot"));
      response();
      dyn_text(g, "_XVAR_OBS", "_XCLAS_OBS");
      // The form set here lasts for this one graph: render_fit_plots puts diagnostics_form back to
      // 0 after rendering kind 4.
      if (g->classification_x) {
        g->class_x_dynamic = hs("_XCLAS_OBS");
        g->diagnostics_form = 1;
      }
      dyn_text(g, "_XLABEL", text(d.xclass_label));
      dyn_text(g, "_SHORTXLABEL", text(d.xclass_names));
      s.set_graph_title(g, host_make_message_string(981, 587, text(N), text(d.xclass_names)));
      s.set_graph_description(g, message(591));
      s.set_graph_label(g, host_make_message_string(981, 566, text(L), text(d.xclass_label)));
      dyn_text(g, "_DATALABEL", g->id_variable_count >= 1 ? "_ID1" : "Observation");
      dyn_text(g, "_Y_OBS", "_YVAR");
      weight();
      if (g->inset_off) {
        dyn_number(g, "_SHOWINSET", 0);
      } else {
        dyn_number(g, "_SHOWINSET", 1);
        // An F of -1 is the descriptor's initial value and means that no test was stored, so the
        // inset gets no F or p.
        if (d.overall_f != -1) {
          dyn_number(g, "_OVERALLF", d.overall_f);
          dyn_number(g, "_OVERALLP", d.overall_p);
        }
      }
      return "Graphics.FitBoxPlot";
    case 5:
    case 6:
      // The two kinds share a template and the limit dynamics after this block. Kind 6 adds group
      // columns and a legend title; kind 5 has no groups.
      if (kind == 6) {
        s.set_graph_name(g, hs("IntPlot"));
        s.set_graph_title_and_description(g, message(595));
        response();
        class_x();
        s.set_graph_label(g, host_make_message_string(981, 596, text(L), text(d.xclass_label)));
        dyn_text(g, "_LEGENDTITLE", text(d.group_names));
        groups();
        dyn_text(g, "_Y", "_Predicted_FIT");
        dyn_text(g, "_Y_OBS", "_YVAR");
        dyn_text(g, "_OBSNUM", "Observation");
        dyn_number(g, "_TRANSPARENCY", 0.5);
        weight();
      } else {
        s.set_graph_name(g, hs("FitPlot"));
        response();
        class_x();
        s.set_graph_title_and_description(g, message(519));
        s.set_graph_label(g, host_make_message_string(981, 566, text(L), text(d.xclass_label)));
        dyn_text(g, "_Y_OBS", "_YVAR");
        weight();
      }
      individual_limits(true);
      mean_limits();
      // The offset is left out only when clustering is on and no mean limits are drawn.
      if (!g->clustering || mean) dyn_number(g, "_XOFFSET", 0.05);
      limit_level();
      if (kind == 5) {
        dyn_text(g, "_XVAR", "_XCLAS");
        dyn_text(g, "_Y", "_Predicted_FIT");
        dyn_text(g, "_OBSNUM", "Observation");
        dyn_number(g, "_TRANSPARENCY", 0.5);
      }
      return "Graphics.IntPlot";
    default: {
      s.set_graph_name(g, hs("NestPlot"));
      response();
      dyn_text(g, "_XVAR_OBS", "_XCLAS_OBS");
      dyn_text(g, "_XLABEL", text(d.xclass_label));
      dyn_text(g, "_SHORTXLABEL", text(d.xclass_names));
      // One string serves as both title and graph label, so the two cannot differ.
      HostString* title = host_make_message_string(981, 601, text(L), text(d.group_label), text(d.xclass_label));
      s.set_graph_title(g, title);
      s.set_graph_description(g, message(602));
      s.set_graph_label(g, title);
      dyn_text(g, "_LEGENDTITLE", text(d.group_names));
      dyn_text(g, "_INDEX_OBS", "_INDEX_OBS");
      dyn_text(g, "_GROUP_OBS", "_GROUP_OBS");
      dyn_text(g, "_Y_OBS", "_YVAR");
      dyn_text(g, "_OBSNUM", "Observation");
      dyn_number(g, "_TRANSPARENCY", 0.5);
      if (t.frequency) dyn_text(g, "_FREQ", "Frequency");
      weight();
      dyn_number(g, "_CLUSTERWIDTH", g->cluster_width);
      dyn_number(g, "_BOXWIDTH", g->box_width);
      if (g->nest_plot) {
        dyn_text(g, "_LABELFAR", "FALSE");
        dyn_text(g, "_DATALABEL", g->id_variable_count >= 1 ? "_ID1" : "Observation");
      }
      return "Graphics.NestPlot";
    }
  }
}
