// The influence graphs of a BY group, in the order INFLUENCE, DFBETAS, PHAT,
// LEVERAGE, DPC. Each family is a panel series (or, unpacked, one graph per
// plot) built on one GraphObject; every plot names its y column of the
// "Influence" data object through the _YVAR%d dynamic.
#include "module/graphics/influence_plots.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/graphics/graph.h"
#include "module/model/data_access.h"
#include "module/model/design_records.h"

namespace {

// Turns a BY group's observation diagnostics into a named table of columns, then draws the
// requested influence plots by pointing templates at those columns. The table is written first,
// and its returned name is what the drawing function attaches to its single graph object. A shared
// builder starts a family, sends one plot at a time and resets the object before the next family.
// Plot tables supply the texts and column names, so these must match the columns written. DFBETAS
// columns are matched by rebuilding the same name from the parameter on both sides.
constexpr int32_t kMaxNameLength = 32;

HostString* lab(int32_t catalogue, int32_t number) { return host_make_label_string(catalogue, number); }
HostString* versus(HostString* a, HostString* b) { return host_make_message_string(372, 1082, a, b); }

// One plot of a family: texts are catalogue numbers (catalogue, number);
// zero means none.
struct Text {
  // A number of zero is what marks an absent text. Catalogue 0 is a real catalogue, so {0, 1076}
  // still yields a label.
  int32_t catalogue, number;
};
struct PlotSpec {
  // The name also selects behaviour: plot() compares it with "DifChisqPlot", so renaming that
  // entry would drop its _INDEX dynamic.
  const char* name;
  Text title, label_a, label_b, description;
  const char* yvar;
  // ylabel_single is used when the plot stands alone, ylabel_else when it shares a panel. The
  // short label is sent in both cases.
  Text ylabel_single, ylabel_else, short_label;
  bool zero_reference;  // _YZEROTRANS%d, else _YVIEWMIN%d
};

HostString* text_of(Text t) { return t.number ? lab(t.catalogue, t.number) : nullptr; }

struct Builder {
  ProcedureContext* c;
  GraphObject* g;
  HostString* r0;  // response text
  HostString* r;   // "Predicted Probability of ..."
  bool label;      // LABEL requested

  // A plot stands alone in unpacked mode, or when the panel layout holds just one plot. The layout
  // pointer may be null, which counts as not single.
  bool single() const { return g->panel_mode || (g->panel_layout && g->panel_layout->plot_count == 1); }

  void obs_label() {
    // The value is a column name in the data object, not a text to show. "_ID" is used when ID
    // variables exist, otherwise the case numbers label the points.
    if (label) dyn_text(g, "_OBSLABEL", c->id_variables ? "_ID" : "CaseNum");
  }
  void legend() {
    // Events/trials data get no legend title, because there is no single response variable to
    // name.
    if (!c->events_trials) g->setters->set_legend_title(g, r0);
  }
  // Title and label text are passed in because the families build them differently; everything
  // else comes from the spec. The dynamics must be set before the closing
  // emit_panel_layout_dynamics call, which sends them for this plot.
  void plot(const PlotSpec& p, HostString* title, HostString* label_text) {
    GraphSetters& s = *g->setters;
    s.set_panel_graph_name(g, hs(p.name));
    s.set_panel_graph_title(g, title);
    s.set_panel_graph_label(g, label_text);
    s.set_panel_graph_description(g, text_of(p.description));
    dyn_cell_text(g, "_YVAR%d", p.yvar);
    if (single() && p.ylabel_single.number) dyn_cell_text(g, "_YLABEL%d", text_of(p.ylabel_single));
    else if (!single() && p.ylabel_else.number) dyn_cell_text(g, "_YLABEL%d", text_of(p.ylabel_else));
    dyn_cell_text(g, "_SHORTYAXISLABEL%d", text_of(p.short_label));
    dyn_cell_number(g, p.zero_reference ? "_YZEROTRANS%d" : "_YVIEWMIN%d", 0);
    // The index plot of DifChisq alone receives this dynamic. The comparison is exact, so
    // PhatDifChisqPlot and LeverageDifChisqPlot do not match.
    if (std::strcmp(p.name, "DifChisqPlot") == 0) dyn_text(g, "_INDEX", "CaseNum");
    obs_label();
    s.emit_panel_layout_dynamics(g);
  }
  void start(bool unpack, const char* single_template, const char* panel_template) {
    // Panel mode has to be set before the plots are sent, since single() reads it to choose the
    // y-axis label.
    if (unpack) g->setters->set_panel_mode(g);
    g->setters->set_graph_object_path(g, hs(unpack ? single_template : panel_template));
  }
  void end() {
    // Panel mode is cleared separately after the reset, so an unpacked family does not make the
    // next one unpacked too.
    reset_graph_object(g);
    g->setters->clear_panel_mode(g);
  }
};

// The order matters: the drawing loop skips entries 2 to 4, the standardized and likelihood
// residuals, by index when they are not requested. A plot inserted before or among them needs that
// test and the panel counts changed.
const PlotSpec kInfluence[] = {
    {"PearsonResidualPlot", {0, 1076}, {372, 896}, {372, 122}, {0, 1067}, "ResChi", {372, 1086}, {0, 0}, {372, 123}, true},
    {"DevianceResidualPlot", {0, 1076}, {0, 1059}, {0, 122}, {0, 1059}, "ResDev", {372, 432}, {0, 0}, {372, 125}, true},
    {"StdPearsonResidualPlot", {0, 1076}, {372, 1173}, {372, 122}, {0, 1175}, "StdResChi", {372, 1174}, {372, 1175}, {372, 1176}, true},
    {"StdDevianceResidualPlot", {0, 1076}, {0, 1177}, {0, 122}, {0, 1179}, "StdResDev", {372, 1178}, {372, 1179}, {372, 1180}, true},
    {"LikelihoodResidualPlot", {0, 1076}, {0, 1182}, {0, 122}, {0, 1182}, "ResLik", {372, 1181}, {0, 0}, {372, 1183}, true},
    {"LeveragePlot", {0, 1077}, {0, 1060}, {0, 122}, {0, 903}, "HATDIAG", {372, 903}, {372, 903}, {372, 127}, false},
    {"CPlot", {0, 1079}, {0, 1061}, {0, 122}, {0, 131}, "C", {0, 0}, {0, 0}, {372, 131}, false},
    {"CBarPlot", {0, 1079}, {0, 1062}, {0, 122}, {0, 133}, "CBar", {0, 0}, {0, 0}, {372, 133}, false},
    {"DifChisqPlot", {0, 1078}, {0, 894}, {0, 122}, {0, 1094}, "DifChisq", {372, 1065}, {372, 1089}, {372, 137}, false},
    {"DifDeviancePlot", {0, 1078}, {0, 1063}, {0, 122}, {0, 1093}, "DifDev", {372, 1066}, {372, 1066}, {372, 135}, false},
};
// A y-axis label sent only for an unpacked plot or a single-plot panel has
// no "else" text (number 0): inside a panel the cell keeps its short label.

const PlotSpec kPhat[] = {
    {"PhatDifChisqPlot", {}, {0, 894}, {}, {0, 1094}, "DifChisq", {372, 1068}, {372, 1089}, {372, 137}, false},
    {"PhatDifDevPlot", {}, {0, 1063}, {}, {0, 1093}, "DifDev", {372, 1068}, {372, 1066}, {372, 135}, false},
    {"PhatCPlot", {}, {0, 1061}, {}, {0, 131}, "C", {}, {}, {372, 131}, false},
    {"PhatLeveragePlot", {}, {0, 1060}, {}, {372, 903}, "HATDIAG", {372, 903}, {372, 903}, {372, 128}, false},
};
// The last entry has no label_a, which makes the family code use the predicted probability text
// for its y side.
const PlotSpec kLeverage[] = {
    {"LeverageDifChisqPlot", {}, {0, 894}, {0, 1060}, {0, 1094}, "DifChisq", {372, 1068}, {372, 1089}, {372, 137}, false},
    {"LeverageDifDevPlot", {}, {0, 1063}, {0, 1060}, {0, 1093}, "DifDev", {372, 1068}, {372, 1066}, {372, 135}, false},
    {"LeverageCPlot", {}, {0, 1061}, {0, 1060}, {0, 131}, "C", {}, {}, {372, 131}, false},
    {"LeveragePhatPlot", {}, {}, {0, 1060}, {0, 1069}, "EstProb", {0, 1069}, {0, 1069}, {372, 905}, false},
};

}  // namespace

// Builds the column name that ties a DFBETAS plot to its data. The out buffer needs 64 bytes, as L
// is at most 63 and a terminator follows. Returns the length without the terminator.
int32_t dfbeta_column_name(const char* name, int32_t k, int32_t L, bool upper, char* out) {
  k = std::clamp(k, 0, 63);
  L = std::clamp(L, 3, 63);
  std::memcpy(out, name, static_cast<size_t>(k));
  int32_t n;
  if (k < L - 1) {
    const char* suffix = upper ? "DFBETA" : "DfBeta";
    // The suffix is cut to the room left. With L = 32, a 5-character name takes all 6 characters
    // and gives length 11; a 30-character name takes 2, ending in "Df" at length 32.
    const int32_t take = std::min(L - k, 6);
    std::memcpy(out + k, suffix, static_cast<size_t>(take));
    n = k + take;
  } else {
    // The name's characters at L - 2 and L - 1 become "Df", cut to L.
    n = std::min(k, L);
    out[L - 2] = upper ? 'D' : 'D';
    out[L - 1] = upper ? 'F' : 'f';
    n = L;
    // Characters that a variable name cannot hold become underscores.
    for (int32_t i = 0; i < n; ++i)
      if (!std::isalnum(static_cast<unsigned char>(out[i])) && out[i] != '_') out[i] = '_';
    // A variable name cannot start with a digit either, so a leading 1, for example, is
    // overwritten with an underscore rather than shifted.
    if (n > 0 && std::isdigit(static_cast<unsigned char>(out[0]))) out[0] = '_';
  }
  out[n] = '\0';
  return n;
}

// The column records hold plain pointers into the vectors below and the caller's arrays, so these
// must all stay alive until write_graph_data is called at the end.
HostString* write_influence_data(ProcedureContext* c, const InfluenceArrays& d, const InfluenceParameters& p) {
  const size_t n = static_cast<size_t>(std::max<int64_t>(d.n, 0));
  // One column of missing values stands in for every null array, which keeps the table's column
  // set the same whatever was computed.
  std::vector<double> missing_column(n, missing_dot());
  std::vector<double> cases(n);
  // Without case numbers the observations are numbered from 1.
  for (size_t i = 0; i < n; ++i) cases[i] = d.case_number ? d.case_number[i] : static_cast<double>(i + 1);
  auto col = [&](const double* v) { return v ? v : missing_column.data(); };
  std::vector<GraphDataColumn> columns = {
      {"CaseNum", false, 0, cases.data()},      {"ResChi", false, 0, col(d.reschi)},
      {"ResDev", false, 0, col(d.resdev)},      {"StdResChi", false, 0, col(d.stdreschi)},
      {"StdResDev", false, 0, col(d.stdresdev)}, {"ResLik", false, 0, col(d.reslik)},
      {"HATDIAG", false, 0, col(d.hatdiag)},    {"C", false, 0, col(d.c)},
      {"CBar", false, 0, col(d.cbar)},          {"DifChisq", false, 0, col(d.difchisq)},
      {"DifDev", false, 0, col(d.difdev)},      {"EstProb", false, 0, col(d.estprob)}};
  if (d.id_texts && d.id_width > 0) columns.push_back({"_ID", true, d.id_width, d.id_texts});
  // Growing the outer vector moves the inner ones but leaves their character buffers in place, so
  // name pointers already stored in the columns stay valid.
  std::vector<std::vector<char>> names;
  const bool upper = c->uppercase_names != 0;
  if (d.dfbetas) {
    // The table stops at 60 columns. Twelve are fixed, so 48 remain for DFBETAS, or 47 when the
    // _ID column is present.
    for (int32_t i = 0; i < p.count && columns.size() < 60; ++i) {
      // The same activity and status tests select the parameters to plot later. Both must change
      // together, or a plot would name a column that was not written. A null array means the test
      // is not applied.
      if (p.activity && p.activity[i] >= '2') continue;
      if (p.status && p.status[i] != '1') continue;
      names.emplace_back(72);
      dfbeta_column_name(p.names[i], p.name_lengths[i], kMaxNameLength, upper, names.back().data());
      columns.push_back({names.back().data(), false, 0, col(d.dfbetas[i])});
    }
  }
  return write_graph_data(c->root_output, "Influence", static_cast<int32_t>(columns.size()), columns.data(),
                          static_cast<int64_t>(n));
}

void emit_influence_plots(ProcedureContext* c, HostString* data_object, const InfluenceParameters& params,
                          int32_t unconditional, double c_min, double c_max) {
  (void)unconditional;
  // One graph object serves all the families in turn; without it nothing is drawn.
  GraphObject* g = create_procedure_graph(c->root_output, 372, 819);
  if (!g) return;
  GraphSetters& s = *g->setters;
  s.set_graph_data_object(g, data_object, 0);
  Builder b{c, g, nullptr, nullptr, (c->plot_request & 0x4000) != 0};
  if (c->events_trials) {
    b.r0 = lab(372, 1075);
  } else {
    const ModelVariableInfo* d = c->response_variable ? c->response_variable->descriptor : nullptr;
    // The variable's own name is used when its descriptor is known, otherwise the general label
    // also used for events/trials.
    b.r0 = d ? host_make_string(d->name, d->name_length) : lab(372, 1075);
  }
  b.r = host_make_message_string(372, 1072, b.r0);
  // The two words number the families differently: INFLUENCE is 0x4 in the request but 0x2 in the
  // unpack word, DFBETAS 0x2 and 0x1, PHAT 0x10 and 0x8, LEVERAGE 0x20 and 0x4, DPC 0x100 and
  // 0x10.
  const int32_t req = c->plot_request, unpack = c->plot_unpack;

  // INFLUENCE.
  if (req & 0x4) {
    const bool stdres = (req & 0x8) != 0;
    b.start(unpack & 0x2, "Graphics.Influence", "Graphics.InfluencePanel");
    s.set_graph_title(g, lab(0, 895));
    // The plot count announced here must equal what the loop sends: ten, or seven once the three
    // optional residual plots are left out.
    g->renderers->begin_graph_panels(g, stdres ? 10 : 7, 4, lab(0, 1090), hs("InfluencePlots"));
    b.legend();
    for (int32_t i = 0; i < 10; ++i) {
      if (!stdres && i >= 2 && i <= 4) continue;
      const PlotSpec& p = kInfluence[i];
      b.plot(p, text_of(p.title), versus(text_of(p.label_a), text_of(p.label_b)));
    }
    b.end();
  }
  // DFBETAS.
  if ((req & 0x2) && params.count > 0) {
    // The eligible parameters are counted first, because the count chooses the template and is
    // needed to begin the panels.
    int32_t n = 0;
    for (int32_t i = 0; i < params.count; ++i)
      if ((!params.activity || params.activity[i] < '2') && (!params.status || params.status[i] == '1')) ++n;
    if (n > 0) {
      const bool upper = c->uppercase_names != 0;
      // A lone parameter is drawn with the single-plot template even when unpacking was not
      // requested.
      b.start((unpack & 0x1) || n == 1, "Graphics.DfBetas", "Graphics.DfBetasPanel");
      s.set_graph_title(g, lab(0, 895));
      g->renderers->begin_graph_panels(g, n, 4, lab(0, 1064), hs("DfBetasPlot"));
      b.legend();
      s.set_panel_graph_name(g, hs("DfBetasPlot"));
      for (int32_t i = 0; i < params.count; ++i) {
        if (params.activity && params.activity[i] >= '2') continue;
        if (params.status && params.status[i] != '1') continue;
        const char* name = params.names[i];
        const int32_t k = params.name_lengths[i];
        HostString* nm = host_make_string(name, k);
        s.set_panel_graph_label(g, versus(host_make_message_string(372, 898, k, name), lab(0, 122)));
        dyn_cell_text(g, "_YLABEL%d", nm);
        s.set_panel_graph_title(g, host_make_message_string(372, 1080, k, name));
        s.set_panel_graph_description(g, nm);
        char column[72];
        // The name, length limit and case must be the ones write_influence_data used, or _YVAR
        // would name a column that does not exist.
        dfbeta_column_name(name, k, kMaxNameLength, upper, column);
        dyn_cell_text(g, "_YVAR%d", column);
        if (k < kMaxNameLength - 1) {
          char shortl[72];
          std::memcpy(shortl, name, static_cast<size_t>(k));
          // The label takes the plural suffix, cut to 32 characters: a 5-character name gives 12.
          // From 31 characters on, the column name serves as the label instead.
          const int32_t take = std::min(kMaxNameLength - k, 7);
          std::memcpy(shortl + k, upper ? "DFBETAS" : "DfBetas", static_cast<size_t>(take));
          shortl[k + take] = '\0';
          dyn_cell_text(g, "_SHORTYAXISLABEL%d", shortl);
        } else {
          dyn_cell_text(g, "_SHORTYAXISLABEL%d", column);
        }
        dyn_cell_number(g, "_YZEROTRANS%d", 0);
        b.obs_label();
        s.emit_panel_layout_dynamics(g);
      }
      b.end();
    }
  }
  // PHAT and LEVERAGE.
  auto family = [&](const PlotSpec* plots, bool unpacked, const char* single_template, const char* panel_template,
                    int32_t title, int32_t label, const char* group, bool against_phat) {
    clear_graph_fields(g);
    if (unpacked) {
      s.set_panel_mode(g);
      s.set_graph_object_path(g, hs(single_template));
      s.set_graph_title(g, lab(0, title));
      g->renderers->begin_graph_panels(g, 4, 4, lab(0, label), hs(group));
    } else {
      s.set_graph_object_path(g, hs(panel_template));
      g->renderers->begin_graph_panels(g, 4, 4, nullptr, nullptr);
      s.set_panel_group_name(g, hs(group));
      s.set_panel_label(g, lab(0, label));
      s.set_graph_title(g, lab(0, title));
      s.set_graph_description(g, lab(0, label));
    }
    b.legend();
    for (int32_t i = 0; i < 4; ++i) {
      const PlotSpec& p = plots[i];
      // An absent y text means the predicted probability. LeveragePhatPlot therefore gets the
      // probability as a and the leverage text as x.
      HostString* a = p.label_a.number ? text_of(p.label_a) : b.r;
      HostString* x = against_phat ? b.r : text_of(p.label_b);
      b.plot(p, host_make_message_string(372, 1081, a, x), versus(a, x));
    }
    b.end();
  };
  if (req & 0x10) family(kPhat, unpack & 0x8, "Graphics.Phat", "Graphics.PhatPanel", 897, 1091, "PhatPlots", true);
  if (req & 0x20)
    family(kLeverage, unpack & 0x4, "Graphics.HatDiag", "Graphics.HatDiagPanel", 901, 1092, "LeveragePlots", false);

  // DPC.
  if (req & 0x100) {
    // Bit 0x400 alone asks for bubbles, and together with 0x1000 for labels. Bit 0x1000 on its own
    // selects neither, leaving the plain plot.
    const bool bubble = (c->plot_options & 0x1400) == 0x400, labels = (c->plot_options & 0x1400) == 0x1400;
    bool draw = true;
    const char* single = "Graphics.DPC";
    const char* panel = "Graphics.DPCPanel";
    b.legend();
    if (bubble || labels) {
      add_cell_dynamic_string(g, hs("_AreaOrText"), lab(0, labels ? 1155 : 1152));
      cell_number(g, "_Cmin", c_min);
      cell_number(g, "_Cmax", c_max);
      if (labels) {
        // The label form needs its text column whether or not LABEL was requested; the bubble form
        // names it just when LABEL was.
        cell_text(g, "_OBSLABEL", c->id_variables ? "_ID" : "CaseNum");
        cell_number(g, "_DoLabelBubble", 1);
      } else if (b.label) {
        cell_text(g, "_OBSLABEL", c->id_variables ? "_ID" : "CaseNum");
      }
      const double M = c->dpc_maxsize > 0 ? c->dpc_maxsize : labels ? 20 : 21;
      const double V = c->dpc_maxvalue > 0 ? c->dpc_maxvalue : c_max;
      // Zero is a valid minimum size, so a negative value is what selects the default; for the
      // maximum size and value, zero or less does.
      const double mn = c->dpc_minsize >= 0 ? c->dpc_minsize : labels ? 2 : 3.5;
      cell_number(g, "_BubbleSizeMax", M);
      cell_number(g, "_ValueMax", V);
      cell_number(g, "_BubbleSizeMin", mn);
      // The smallest value shown follows from the size ratio, squared for bubbles and linear for
      // labels. With V = 0.72, the bubble defaults 21 and 3.5 give 0.72 * 12.25 / 441 = 0.02, and
      // the label defaults 20 and 2 give 0.072.
      cell_number(g, "_ValueMin", bubble ? V * (1 - (M * M - mn * mn) / (M * M)) : V * mn / M);
      // A minimum above the maximum issues a message, raises the status and skips the plot, but
      // the cleanup at the end still runs. Equal sizes pass.
      if (bubble ? mn * mn > M * M : mn > M) {
        host_issue_message(372, 1158);
        raise_worst_status(c, 4);
        draw = false;
      }
      single = labels ? "Graphics.DPClabel" : "Graphics.DPCbubble";
      panel = labels ? "Graphics.DPClabelPanel" : "Graphics.DPCbubblePanel";
    } else {
      cell_number(g, "_CMax", c_max);
    }
    // Unpacked, DifChisq and DifDev become two graphs in one group. Otherwise a single panel
    // template is rendered once.
    if (draw && (unpack & 0x10)) {
      s.open_graph_group(g, hs("DPCPlot"), lab(0, 1053));
      const int32_t firsts[2] = {894, 1063}, descriptions[2] = {1094, 1093}, ylabels[2] = {1065, 1066};
      const char* yvars[2] = {"DifChisq", "DifDev"};
      for (int32_t k = 0; k < 2; ++k) {
        s.set_graph_name(g, hs("DPCPlot"));
        s.set_graph_title(g, lab(372, 1006));
        s.set_graph_label(g, host_make_message_string(372, 1083, lab(0, firsts[k]), b.r, lab(0, 435)));
        s.set_graph_description(g, lab(0, descriptions[k]));
        dyn_text(g, "_YVAR", yvars[k]);
        dyn_text(g, "_YLABEL", lab(372, ylabels[k]));
        // The bubble and label forms have already dealt with _OBSLABEL as a cell dynamic, so just
        // the plain form sends it here.
        if (!bubble && !labels) b.obs_label();
        g->renderers->render_graph(g, hs(single));
        // The per-graph dynamics are cleared after each rendering so that the second graph starts
        // with its own, and the legend title is then set again.
        clear_dynamics(g);
        if (k == 0) b.legend();
      }
      close_graph_output(g);
    } else if (draw) {
      s.set_graph_name(g, hs("DPCPlot"));
      s.set_graph_title(g, lab(372, 1006));
      s.set_graph_label(g, host_make_message_string(372, 1074, b.r0));
      s.set_graph_description(g, lab(0, 1053));
      if (!bubble && !labels) b.obs_label();
      g->renderers->render_graph(g, hs(panel));
    }
  }
  clear_dynamics(g);
  clear_cell_dynamics(g);
  destroy_graph_object(g);
}
