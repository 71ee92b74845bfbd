// The calibration plots of one BY group: for every plotted response level,
// each usable observation's observed outcome against the probability the
// fitted model predicts for it ("PhantomCal"), and on request a two-sided
// histogram of the predicted probabilities ("PhantomCalObs"): the weight of
// the observations with the level above the axis, the others below.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/data/input_readers.h"
#include "module/data/pass_fields.h"
#include "module/fit/prediction.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/graphics/effect_plots.h"
#include "module/graphics/effect_support.h"
#include "module/graphics/graph.h"
#include "module/model/design_object.h"
#include "module/numeric/chisq.h"
#include "module/report/support.h"

namespace {

using effect_support::trimmed;
// Rereads a fitted BY group's observations, predicts each one from the group's estimates and draws
// observed against predicted values through graph templates. One pass over the input collects the
// usable observations in a vector, and the later steps work from that vector: the clipped bin
// ranges, the data columns, the last probabilities and the histogram. The histogram step also
// leaves the tallest bar of each level for the layout step, so it has to run first. The layout
// then renders a single graph, a group with one graph per level, or a group of panels, binding
// data columns to the template's cells by name.
HostString* text(const std::string& s) { return host_make_string(s.c_str(), static_cast<int64_t>(s.size())); }
HostString* msg2(int32_t number, const std::string& a, const std::string& b) {
  return host_make_message_string(372, number, static_cast<int32_t>(a.size()), a.c_str(), static_cast<int32_t>(b.size()),
                                  b.c_str());
}
HostString* msg1(int32_t number, const std::string& a) {
  return host_make_message_string(372, number, static_cast<int32_t>(a.size()), a.c_str());
}

}  // namespace

// Returns 0 on every path, so the caller cannot tell a skipped plot from a drawn one. A gof_z that
// is not finite leaves the statistic and its p-value off the graph.
int32_t produce_calibration_plots(ProcedureContext* c, bool gof_done, double gof_z) {
  // With gof set, nothing is drawn unless bit 0x400 of plot_explicit is set or the caller passes
  // gof_done.
  if (c->gof && !(c->plot_explicit & 0x400) && !gof_done) return 0;
  const DesignSpec* spec = report::working_spec(c);
  if (!spec || !c->estimates || !c->fit) return 0;
  GraphObject* g = create_procedure_graph(c->root_output, 372, 1290);
  if (!g) return 0;
  FitFields& f = *c->fit;
  const int32_t V = c->intercept_count;
  const bool et = c->events_trials != 0;
  // C counts the plotted curves and L the entries of the last-probability table. One intercept or
  // events/trials gives one curve but two entries, the event and its complement; three intercepts
  // give C = L = 4.
  const int32_t C = et || V == 1 ? 1 : V + 1;
  const int32_t L = et || V == 1 ? 2 : V + 1;
  const int32_t* inverse = f.category_inverse;
  // k counts from 1 while response levels count from 0, so without a map plotted level 1 is
  // response level 0.
  auto plotted = [&](int32_t k) { return inverse ? inverse[k - 1] : k - 1; };  // response level of plotted level k
  // The same test picks the prediction routine for the effect plots, so the two kinds of plot must
  // agree on it.
  const bool several = c->nominal_response || c->model_code == 5 || c->model_code == 6;
  // Prediction of one observation's probabilities.
  const int32_t p = c->parameter_count;
  std::vector<double> prob(static_cast<size_t>(V + 1)), work(static_cast<size_t>(4 * p + V + 8));
  PredictionRequest pr = context_prediction_request(c, c->estimates, c->covariance);
  // The request keeps pointers into prob, work and offset. These must not be resized or go out of
  // scope while predictions are made.
  pr.individual_probs = prob.data();
  pr.work = work.data();
  pr.individual_wanted = 1;
  double offset = 0;
  // The prediction reads the offset through this pointer, so assigning the variable inside the
  // observation loop is enough to change it.
  pr.offset = &offset;
  // Names.
  const DesignVariable* rv = c->response_index >= 0 ? &spec->classes[c->response_index] : nullptr;
  std::string response_name, response_label, et_text, trials_name;
  if (et) {
    HostString* l = host_make_label_string(0, 1075);
    (void)l;
    response_name = response_label = "Events/Trials";
    const ModelVariableInfo* ev = c->design && c->design->responses ? c->design->responses[0].descriptor : nullptr;
    const ModelVariableInfo* tr = c->design && c->design->trials ? c->design->trials->descriptor : nullptr;
    trials_name = tr ? trimmed(tr->name, tr->name_length) : std::string("trials");
    // Variables r and n give "r / n"; a missing descriptor is replaced by the plain words events
    // or trials.
    et_text = (ev ? trimmed(ev->name, ev->name_length) : std::string("events")) + " / " + trials_name;
  } else if (rv && rv->descriptor) {
    response_name = trimmed(rv->descriptor->name, rv->descriptor->name_length);
    response_label = rv->descriptor->label && rv->descriptor->label_length > 0
                         ? trimmed(rv->descriptor->label, rv->descriptor->label_length)
                         : response_name;
  }
  auto level_text = [&](int32_t level) { return std::string(report::level_text(c, c->response_index, level)); };
  // Range and bins.
  const int32_t bins = c->calib_nbins > 0 ? c->calib_nbins : 200;
  // Clipping fits the bins to the predicted values, so it matters just when the histogram is asked
  // for.
  const bool clip = c->calib_range_clip && c->calib_showobs;
  // A low bound of -1 stands for a range not given and becomes 0 to 1. It is stored in the context
  // because the view limits below are read from there.
  if (!c->calib_range_clip && c->calib_range_low == -1) c->calib_range_low = 0, c->calib_range_high = 1;
  // The default 200 bins over 0 to 1 are each 0.005 wide.
  double low = c->calib_range_low, width = (c->calib_range_high - c->calib_range_low) / bins;
  std::vector<double> level_low(static_cast<size_t>(L), low), level_width(static_cast<size_t>(L), width);
  // Observations.
  struct Obs {
    // The observed and predicted vectors are indexed by plotted level from 1, so entry 0 stays
    // unused. The response is -1 for events/trials rows, which carry events and trials instead.
    double number, frequency, weight;
    std::vector<double> observed, predicted;
    int32_t response;
    double events, trials;
  };
  std::vector<Obs> rows;
  {
    // The enclosing braces end this object's life as soon as the rows are collected; nothing after
    // them reads the input.
    ObservationRereading rereading(f);
    double* rec = f.record_block + 1;
    int64_t number = 0;
    // A negative status ends the input. A positive one marks an observation that is skipped but
    // still counted, so _OBSNUM_ keeps the position as read: if the second of three is unusable,
    // the rows are numbered 1 and 3.
    for (int32_t status = read_first_observation(c, rec, f.response_values); status >= 0;
         status = read_next_observation(c, rec, f.response_values)) {
      ++number;
      if (status != 0) continue;
      const double frequency = rec[f.frequency_slot], weight = rec[f.weight_slot];
      // Rows with a missing, infinite, zero or negative weight or frequency are left out of the
      // curves as well as the histogram.
      if (!std::isfinite(weight) || !(weight > 0) || !std::isfinite(frequency) || !(frequency > 0)) continue;
      Obs o{static_cast<double>(number), frequency, weight, std::vector<double>(static_cast<size_t>(C + 1), 0.0),
            std::vector<double>(static_cast<size_t>(C + 1), 0.0), -1, 0, 0};
      if (et) {
        o.events = rec[f.response_slot];
        o.trials = f.trials_slot >= 0 ? rec[f.trials_slot] : missing_dot();
        // The negated comparisons are also true for NaN, so missing events or trials drop the row,
        // as do 5 events in 4 trials.
        if (!(o.events >= 0) || !(o.trials > 0) || o.events > o.trials) continue;
        o.observed[1] = o.events / o.trials;
      } else {
        // Rounds to the nearest whole level, so 1.9999999 becomes level 2 and not 1.
        o.response = static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
        if (o.response < 0) continue;
      }
      pr.design_row = rec;
      // The observation's own offset comes first, then the constant one, then 0. It must be set
      // before the prediction call below.
      offset = f.offset_slot >= 0 ? rec[f.offset_slot] : c->offset_given ? c->pass->constant_offset : 0.0;
      if (several) predict_one_observation_multi(&pr);
      else predict_one_observation(&pr);
      if (et || V == 1) {
        o.predicted[1] = prob[static_cast<size_t>(plotted(1))];
        if (!et) o.observed[1] = o.response == plotted(1) ? 1 : 0;
      } else {
        // The observed values are indicators: with three plotted levels and a response at the
        // second, they are 0, 1, 0, beside the three predicted probabilities.
        for (int32_t k = 1; k <= C; ++k) {
          o.predicted[static_cast<size_t>(k)] = prob[static_cast<size_t>(plotted(k))];
          o.observed[static_cast<size_t>(k)] = o.response == plotted(k) ? 1 : 0;
        }
      }
      rows.push_back(std::move(o));
    }
  }
  // Each level gets its own bins between its smallest and largest predicted probability: 0.2 to
  // 0.7 with 200 bins gives a width of 0.0025. With no rows the start values 2 and -1 remain, but
  // then nothing is binned with them.
  if (clip) {
    for (int32_t k = 1; k <= C; ++k) {
      double lo = 2, hi = -1;
      for (const Obs& o : rows) lo = std::min(lo, o.predicted[static_cast<size_t>(k)]), hi = std::max(hi, o.predicted[static_cast<size_t>(k)]);
      level_low[static_cast<size_t>(k - 1)] = lo;
      level_width[static_cast<size_t>(k - 1)] = (hi - lo) / bins;
    }
    // The histogram calls for a single curve use low and width instead of the per-level vectors,
    // so the clipped range is copied there.
    if (C == 1) low = level_low[0], width = level_width[0];
  }
  // PhantomCal.
  // An events/trials row's observed value is its proportion; its trials go
  // with it (_TRIALS_), so that the smoothed curve counts each trial as an
  // observation, as the same animals written as binary rows would.
  std::vector<std::vector<double>> columns(static_cast<size_t>(2 * C + (et ? 4 : 3)));
  for (const Obs& o : rows) {
    for (int32_t k = 1; k <= C; ++k) {
      columns[static_cast<size_t>(2 * (k - 1))].push_back(o.observed[static_cast<size_t>(k)]);
      columns[static_cast<size_t>(2 * (k - 1) + 1)].push_back(o.predicted[static_cast<size_t>(k)]);
    }
    columns[static_cast<size_t>(2 * C)].push_back(o.number);
    columns[static_cast<size_t>(2 * C + 1)].push_back(o.frequency);
    columns[static_cast<size_t>(2 * C + 2)].push_back(o.weight);
    if (et) columns[static_cast<size_t>(2 * C + 3)].push_back(o.trials);
  }
  std::vector<std::string> names;
  for (int32_t k = 1; k <= C; ++k) names.push_back("Y" + std::to_string(k)), names.push_back("P" + std::to_string(k));
  names.push_back("_OBSNUM_");
  names.push_back("_FREQ_");
  names.push_back("_WEIGHT_");
  if (et) names.push_back("_TRIALS_");
  // Labels: the observed value and the probability of each plotted level.
  std::vector<HostString*> labels(names.size(), nullptr);
  for (int32_t k = 1; k <= C; ++k) {
    const size_t y = static_cast<size_t>(2 * (k - 1));
    if (et) {
      labels[y] = text(et_text);
      labels[y + 1] = host_make_label_string(0, 1293);
    } else {
      std::string level = level_text(plotted(k));
      // Strips the blanks at both ends. For a text that is all blanks the first erase already
      // empties it, and the second then has nothing to remove.
      level.erase(0, level.find_first_not_of(' '));
      level.erase(level.find_last_not_of(' ') + 1);
      labels[y] = msg2(1291, response_name, level);
      labels[y + 1] = msg2(1294, response_name, level);
    }
  }
  labels[static_cast<size_t>(2 * C)] = host_make_label_string(0, 1295);
  labels[static_cast<size_t>(2 * C + 1)] = host_make_label_string(0, 945);
  labels[static_cast<size_t>(2 * C + 2)] = host_make_label_string(0, 922);
  if (et) labels[static_cast<size_t>(2 * C + 3)] = text(trials_name);
  std::vector<GraphDataColumn> cols;
  // The descriptors point into names and columns, so both must be complete before this loop and
  // unchanged until the data are written.
  for (size_t j = 0; j < names.size(); ++j) cols.push_back({names[j].c_str(), false, 0, columns[j].data(), labels[j]});
  HostString* cal = write_graph_data(c->root_output, "PhantomCal", static_cast<int32_t>(cols.size()), cols.data(),
                                     static_cast<int64_t>(rows.size()));
  g->setters->set_graph_data_object(g, cal, 0);
  // The last probability of each plotted level: that of the last observation
  // having it.
  std::vector<double> last(static_cast<size_t>(L), missing_dot());
  for (const Obs& o : rows) {
    if (et) {
      last[0] = o.predicted[1];
      last[1] = 1 - o.predicted[1];
    } else if (V == 1) {
      // Entry 0 follows the last event and entry 1 the last nonevent, so the two may come from
      // different observations.
      last[static_cast<size_t>(o.response == plotted(1) ? 0 : 1)] =
          o.response == plotted(1) ? o.predicted[1] : 1 - o.predicted[1];
    } else {
      for (int32_t k = 1; k <= C; ++k)
        if (o.response == plotted(k)) last[static_cast<size_t>(k - 1)] = o.predicted[static_cast<size_t>(k)];
    }
  }
  // Histogram.
  std::vector<double> hmax(static_cast<size_t>(C), 0.0);
  if (c->calib_showobs) {
    const double miss = missing_dot();
    // Two rows per level: 2(k-1) for observations at the level and 2(k-1)+1 for the rest. Cells
    // start missing rather than 0, so an untouched bin has no bar.
    std::vector<std::vector<double>> hist(static_cast<size_t>(2 * C), std::vector<double>(static_cast<size_t>(bins), miss));
    auto add = [&](int32_t row, double pv, double lo, double wd, double amount) {
      // When a clipped level has equal predicted probabilities throughout, the width is 0;
      // returning here avoids dividing by it.
      if (!(wd > 0)) return;
      int64_t b = static_cast<int64_t>((pv - lo) / wd);
      // A probability at the top of the range gives an index of bins, one past the end, and
      // belongs in the last bin: 1 over 200 bins of 0.005 goes from 200 to 199.
      if (b == bins) b = bins - 1;
      if (b < 0 || b >= bins || !std::isfinite(pv)) return;
      double& cell = hist[static_cast<size_t>(row)][static_cast<size_t>(b)];
      // Adding to a missing cell would leave it missing, so the first amount replaces it.
      cell = std::isnan(cell) ? amount : cell + amount;
    };
    for (const Obs& o : rows) {
      const double w = o.weight * o.frequency;
      // One row feeds both sides of the same bin. With 3 events in 10 trials, weight 1 and
      // frequency 2, it adds 6 above the axis and 14 below.
      if (et) {
        add(0, o.predicted[1], low, width, w * o.events);
        add(1, o.predicted[1], low, width, w * (o.trials - o.events));
      } else if (C == 1) {
        add(o.observed[1] == 1 ? 0 : 1, o.predicted[1], low, width, w);
      } else {
        for (int32_t k = 1; k <= C; ++k) {
          const double lo = clip ? level_low[static_cast<size_t>(k - 1)] : low;
          const double wd = clip ? level_width[static_cast<size_t>(k - 1)] : width;
          add(o.response == plotted(k) ? 2 * (k - 1) : 2 * (k - 1) + 1, o.predicted[static_cast<size_t>(k)], lo, wd, w);
        }
      }
    }
    // Column 0 is ZERO; level k, here counted from 0, has its midpoint, upper height and lower
    // height at 1+3k, 2+3k and 3+3k, matching hnames below.
    std::vector<std::vector<double>> hc(static_cast<size_t>(3 * C + 1));
    // Kept outside the bin loop, so a level with no weight in a written bin repeats its previous
    // midpoint beside missing or zero heights.
    std::vector<double> hx(static_cast<size_t>(C), miss);
    for (int32_t b = 0; b < bins; ++b) {
      bool any = false;
      std::vector<double> he(static_cast<size_t>(C)), hn(static_cast<size_t>(C));
      for (int32_t k = 0; k < C; ++k) {
        const double e = hist[static_cast<size_t>(2 * k)][static_cast<size_t>(b)];
        const double n = hist[static_cast<size_t>(2 * k + 1)][static_cast<size_t>(b)];
        he[static_cast<size_t>(k)] = e;
        // Heights below the axis are stored negative; a missing one stays missing.
        hn[static_cast<size_t>(k)] = std::isnan(n) ? n : -n;
        bool count = false;
        // The maximum is taken over both sides, which gives the two halves of the histogram the
        // same scale.
        if (!std::isnan(e) && e > 0) count = true, hmax[static_cast<size_t>(k)] = std::max(hmax[static_cast<size_t>(k)], e);
        if (!std::isnan(n) && n > 0) count = true, hmax[static_cast<size_t>(k)] = std::max(hmax[static_cast<size_t>(k)], n);
        if (count) {
          const double lo = clip ? level_low[static_cast<size_t>(k)] : low;
          const double wd = clip ? level_width[static_cast<size_t>(k)] : width;
          // The bar stands at the middle of its bin: bin 146 of width 0.005 from 0 is at 0.7325.
          hx[static_cast<size_t>(k)] = lo + (b + 0.5) * wd;
          any = true;
        }
      }
      // Bins empty for every level are dropped, except the first four, which keep the data object
      // from being without rows.
      if (!any && b >= 4) continue;
      hc[0].push_back(0.0);
      for (int32_t k = 0; k < C; ++k) {
        hc[static_cast<size_t>(1 + 3 * k)].push_back(hx[static_cast<size_t>(k)]);
        hc[static_cast<size_t>(2 + 3 * k)].push_back(he[static_cast<size_t>(k)]);
        hc[static_cast<size_t>(3 + 3 * k)].push_back(hn[static_cast<size_t>(k)]);
      }
    }
    std::vector<std::string> hnames{"ZERO"};
    for (int32_t k = 1; k <= C; ++k)
      for (const char* pfx : {"HX", "HE", "HN"}) hnames.push_back(pfx + std::to_string(k));
    std::vector<GraphDataColumn> hcols;
    for (size_t j = 0; j < hnames.size(); ++j) hcols.push_back({hnames[j].c_str(), false, 0, hc[j].data()});
    HostString* histo = write_graph_data(c->root_output, "PhantomCalObs", static_cast<int32_t>(hcols.size()),
                                         hcols.data(), static_cast<int64_t>(hc[0].size()));
    g->setters->set_graph_data_object(g, histo, 1);
  }
  // Layout.
  const bool unpack = (c->plot_unpack & 0x40) || C == 1;
  int32_t nrows = 1, ncols = 1, per_panel = 1;
  double design_height = 0, design_width = 0;
  if (!unpack) {
    if (C == 2) nrows = 1, ncols = 2, per_panel = 2, design_height = 360;
    else if (C <= 4) nrows = 2, ncols = 2, per_panel = 4, design_width = 480;
    else if (C <= 6) nrows = 2, ncols = 3, per_panel = 6;
    else if (C <= 8) nrows = 2, ncols = 2, per_panel = 4, design_width = 480;
    else nrows = 2, ncols = 3, per_panel = 6;
  }
  // Rounds up: 7 levels at 4 per panel need (7 + 3) / 4 = 2 panels.
  const int32_t panels = unpack ? C : (C + per_panel - 1) / per_panel;
  GraphSetters& set = *g->setters;
  set.set_graph_name(g, hs("CalibrationPlot"));
  dyn_text(g, "_XLABEL", host_make_label_string(0, et ? 1293 : 1297));
  dyn_text(g, "_SHORTXLABEL", host_make_label_string(0, 1296));
  // Unpacked graphs of several levels name their own level on the Y axis, so these two are set for
  // each graph in the loop below.
  if (!(unpack && C > 1)) {
    if (et) dyn_text(g, "_YLABEL", text(et_text)), dyn_text(g, "_SHORTYLABEL", host_make_label_string(0, 1292));
    else dyn_text(g, "_YLABEL", text(response_label)), dyn_text(g, "_SHORTYLABEL", text(response_name));
  }
  dyn_number(g, "_NROWS", nrows);
  dyn_number(g, "_NCOLS", ncols);
  if (design_height > 0) dyn_number(g, "_DESIGNHEIGHT", design_height);
  if (design_width > 0) dyn_number(g, "_DESIGNWIDTH", design_width);
  if (c->calib_smooth > 0) dyn_number(g, "_SMOOTH", c->calib_smooth);
  else dyn_text(g, "_SMOOTH", "AUTO");
  if (c->calib_clm) {
    dyn_number(g, "_CLM", 1);
    dyn_number(g, "_ALPHA", c->calib_alpha);
    // The label takes the confidence level in percent: an alpha of 0.05 gives 95.
    dyn_text(g, "_CONFLABEL", host_make_message_string(372, 1289, 100 * (1 - c->calib_alpha)));
  }
  if (!c->calib_range_clip) {
    dyn_number(g, "_VIEWMIN", c->calib_range_low);
    dyn_number(g, "_VIEWMAX", c->calib_range_high);
  }
  if (c->calib_showobs) {
    const double n = bins;
    // The bar width shrinks as the usual bin counts grow: about 0.80 for 100 bins and 0.60 for
    // 200.
    dyn_number(g, "_BARWIDTH", 0.0398462961 * std::log(n) + 0.8887490937 + n * (2.4162e-6 * n - 0.0029801936));
  }
  const bool clm = c->calib_clm != 0, showobs = c->calib_showobs != 0;
  // Binds the template's histogram variables, named with the suffix, to the columns of level k.
  // The two maxima are equal and opposite, so the axis lies in the middle.
  auto histogram_cells = [&](int32_t k, const char* suffix) {
    if (!showobs) return;
    cell_text(g, (std::string("HX") + suffix).c_str(), ("HX" + std::to_string(k)).c_str());
    cell_text(g, (std::string("HE") + suffix).c_str(), ("HE" + std::to_string(k)).c_str());
    cell_text(g, (std::string("HN") + suffix).c_str(), ("HN" + std::to_string(k)).c_str());
    cell_number(g, "HEMAX", hmax[static_cast<size_t>(k - 1)]);
    cell_number(g, "HNMAX", -hmax[static_cast<size_t>(k - 1)]);
  };
  if (C == 1) {
    const char* tpl = showobs ? (clm ? "Graphics.CalibrationObsPlot" : "Graphics.CalibrationObsPlotNoCLM")
                              : (clm ? "Graphics.CalibrationPlot" : "Graphics.CalibrationPlotNoCLM");
    set.set_graph_object_path(g, hs(tpl));
    dyn_text(g, "_RESPONSENAME", text(response_name));
    dyn_text(g, "_RESPONSELABEL", text(response_label));
    cell_text(g, "Y1", "Y1");
    cell_text(g, "P1", "P1");
    cell_number(g, "L1", last[0]);
    if (c->gof && std::isfinite(gof_z)) {
      cell_number(g, "_Z", gof_z);
      // The upper chi-square probability of z squared with one degree of freedom is the two-sided
      // normal p-value: z = 1.96 gives about 0.05.
      cell_number(g, "_P", compute_chisq1_upper_prob(gof_z * gof_z));
    }
    histogram_cells(1, "1");
    set.set_graph_label(g, msg1(1320, et ? et_text : response_name));
    set.set_graph_description(g, host_make_label_string(0, 1298));
    g->renderers->render_graph(g, nullptr);
    clear_cell_dynamics(g);
  } else if (unpack) {
    const char* tpl = showobs ? (clm ? "Graphics.CalibrationObsPlot" : "Graphics.CalibrationObsPlotNoCLM")
                              : (clm ? "Graphics.CalibrationPlot" : "Graphics.CalibrationPlotNoCLM");
    set.open_graph_group(g, hs("CalibrationPlots"), host_make_label_string(0, 1288));
    set.set_graph_object_path(g, hs(tpl));
    for (int32_t k = 1; k <= C; ++k) {
      // The template for one curve knows just Y1 and P1, so each pass points these names at the
      // columns of level k.
      cell_text(g, "Y1", ("Y" + std::to_string(k)).c_str());
      cell_text(g, "P1", ("P" + std::to_string(k)).c_str());
      cell_number(g, "L1", last[static_cast<size_t>(k - 1)]);
      histogram_cells(k, "1");
      const std::string t = level_text(k - 1);
      dyn_text(g, "_YLABEL", text(response_name + " = " + t));
      dyn_text(g, "_SHORTYLABEL", text(t));
      dyn_text(g, "_RESPONSELABEL", text(response_label + " = " + t));
      cell_text(g, "_RESPONSENAME", (response_name + " = " + t).c_str());
      set.set_graph_label(g, msg1(1320, response_name + " = " + t));
      set.set_graph_description(g, text(response_name + " = " + t));
      g->renderers->render_graph(g, nullptr);
      // Cell settings belong to one rendering and are cleared before the next level binds its own.
      clear_cell_dynamics(g);
    }
    close_graph_output(g);
  } else {
    const char* tpl = clm ? "Graphics.CalibrationPanel" : "Graphics.CalibrationPanelNoCLM";
    set.open_graph_group(g, hs("CalibrationPlot"), host_make_label_string(0, 1288));
    set.set_graph_object_path(g, hs(tpl));
    dyn_text(g, "_RESPONSENAME", text(response_name));
    dyn_text(g, "_RESPONSELABEL", text(response_label));
    int32_t k = 1;
    for (int32_t panel = 1; panel <= panels; ++panel) {
      int32_t filled = 0;
      // i restarts in each panel while k runs on. Seven levels at four per panel put levels 1 to 4
      // in the first panel and 5 to 7 in the second.
      for (int32_t i = 1; i <= per_panel && k <= C; ++i, ++k) {
        const std::string si = std::to_string(i), sk = std::to_string(k);
        cell_text(g, ("Y" + si).c_str(), ("Y" + sk).c_str());
        cell_text(g, ("P" + si).c_str(), ("P" + sk).c_str());
        cell_number(g, ("L" + si).c_str(), last[static_cast<size_t>(k - 1)]);
        cell_text(g, ("N" + si).c_str(), level_text(k - 1).c_str());
        filled = i;
      }
      // Tells the template how many cells are in use, since the last panel may be partly filled.
      cell_number(g, "_NPLOTS", filled);
      if (panels == 1) {
        set.set_graph_label(g, msg1(1321, response_name));
        set.set_graph_description(g, host_make_label_string(0, 1345));
      } else {
        set.set_graph_label(g, host_make_message_string(372, 1323, static_cast<int32_t>(response_name.size()),
                                                         response_name.c_str(), panel));
        set.set_graph_description(g, host_make_message_string(372, 1344, panel));
      }
      g->renderers->render_graph(g, nullptr);
      clear_cell_dynamics(g);
    }
    close_graph_output(g);
  }
  (void)msg2;
  clear_dynamics(g);
  // No path returns between the creation of the graph and this point; an early exit added there
  // would have to destroy the graph itself.
  destroy_graph_object(g);
  return 0;
}
