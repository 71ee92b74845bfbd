// The PLOTS= option group of the PROC statement and the plot defaults added
// later in the statement driver: which graphs the step draws (the context's
// requested-plot, explicitly-requested, unpack and plot-option words) and
// the options of the DPC, calibration, ROC and odds-ratio plots. The graphics
// subsystems read these words for every BY group.
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/oddsratio_requests.h"
#include "module/statements/model_setup.h"
#include "module/statements/pending_neighbours.h"
#include "module/statements/plot_requests.h"

using model_setup::flag;
using model_setup::slot;
using model_setup::slot_given;
using model_setup::slot_number;

namespace {

// PROC statement flags and slots of the PLOTS= group.
enum : int32_t {
  kFlagStdres = 18, kFlagGlobalUnpack = 23, kFlagPlots = 27, kFlagInfluence = 28, kFlagDfbetas = 29,
  kFlagPhat = 30, kFlagLeverage = 31, kFlagOnly = 32, kFlagRoc = 33, kFlagEffect = 34, kFlagAll = 35,
  kFlagLabel = 36, kFlagOddsratio = 37, kFlagNone = 40, kFlagUnpackDfbetas = 42, kFlagUnpackInfluence = 43,
  kFlagUnpackPhat = 44, kFlagUnpackLeverage = 45, kFlagUnpackDpc = 49, kFlagDpc = 50, kFlagOrHorizontalStat = 56,
  kFlagOrClip = 57, kFlagOrGroup = 58, kFlagOrDotplot = 59, kFlagRocId = 60, kFlagCalibration = 63,
  kFlagUnpackCalibration = 64, kFlagCalibClm = 65, kFlagCalibShowobs = 66, kFlagCalibClip = 67,
  kFlagCovout = 1,
};
enum : int32_t {
  kSlotRocId = 53, kSlotDpcType = 62, kSlotOrNpanelpos = 76, kSlotOrLogbase = 77, kSlotOrRangeMin = 78,
  kSlotOrRangeMax = 79, kSlotOrType = 80, kSlotOrOrder = 81, kSlotDpcMaxsize = 92, kSlotDpcMinsize = 93,
  kSlotDpcMaxvalue = 95, kSlotOrCldisplay = 96, kSlotOrBarWidth = 98, kSlotMaxpoints = 99,
  kSlotOrClusterwidth = 107, kSlotOrLegend = 108, kSlotOrClustergrid = 110, kSlotCalibAlpha = 112,
  kSlotCalibLow = 113, kSlotCalibHigh = 114, kSlotCalibSmooth = 115, kSlotCalibNbins = 116,
};

// Byte of the post-fit bridge record told that all plots (319) or the
// global UNPACK (318) are wanted.
constexpr size_t kPostfitAllPlotsByte = 319;
constexpr size_t kPostfitUnpackByte = 318;

// Writes straight into the post-fit record by byte offset, so the offsets must match that record's
// layout. Without a record the call does nothing.
void tell_postfit(ProcedureContext* c, size_t byte) {
  if (c->postfit) reinterpret_cast<uint8_t*>(c->postfit)[byte] = 1;
}

// Marks the plots as both wanted and asked for by name. Code that adds plots on its own, such as
// ALL or the odds-ratio default, sets plot_request alone so that plot_explicit stays a list of
// named requests.
void request(ProcedureContext* c, int32_t bits) {
  c->plot_request |= bits;
  c->plot_explicit |= bits;
}

// A value slot's number when its given byte is set.
bool given_value(const StatementNode* n, int32_t s, double* v) {
  // When the slot is absent or not given, *v is left untouched, so the caller keeps the default it
  // stored beforehand.
  const OptionValueSlot* x = slot(n, s);
  if (!x || !x->given) return false;
  *v = x->value.number;
  return true;
}

}  // namespace

// Four gates come first: NOPRINT, an INMODEL= data set, NONE and graphics already off. The first
// that applies returns before a plot word is written, so at most one message appears. After them
// the order matters: requests are collected first, and the label, ONLY and ROC rules then test the
// finished word.
void process_plots_options(ProcedureContext* c, StatementNode* proc) {
  const StatementNode* n = proc;
  if (c->noprint) {
    c->graphics_enabled = 0;
    host_issue_message(210, 1102);
    return;
  }
  if (c->inmodel_data_set) {
    c->graphics_enabled = 0;
    host_issue_message(372, 1100);
    return;
  }
  if (flag(n, kFlagNone)) {
    c->graphics_enabled = 0;
    c->plots_none = 1;
    // COVOUT shares bit 1 with the first plot bit the test looks at; the
    // test below names the plot requests only, so COVOUT draws no message.
    for (int32_t f : {kFlagGlobalUnpack, kFlagUnpackDfbetas, kFlagUnpackInfluence, kFlagUnpackPhat,
                      kFlagUnpackLeverage, kFlagUnpackDpc, kFlagOnly, kFlagDfbetas, kFlagDpc, kFlagEffect,
                      kFlagLeverage, kFlagInfluence, kFlagOddsratio, kFlagPhat, kFlagRoc, kFlagAll})
      if (flag(n, f)) {
        host_issue_message(210, 1100);
        break;
      }
    return;
  }
  // With EXACTONLY the missing graphics pass without a message; otherwise the step gets a message
  // and a status of at least 4.
  if (!c->graphics_enabled) {
    if (!c->exactonly) {
      host_issue_message(210, 1104);
      raise_worst_status(c, 4);
    }
    return;
  }
  // The two marks part ways below: the word can be cleared again, while the byte stays and keeps
  // apply_oddsratio_plot_defaults from adding its default plot.
  if (flag(n, kFlagOnly)) c->only_byte = 1, c->only_word = 1;
  if (flag(n, kFlagAll)) {
    // The mask covers the plot bits 0x1 to 0x40 and 0x100 to 0x400. It leaves out 0x80, which
    // finish_plot_requests adds, and the label bit 0x4000. These plots do not count as explicit.
    c->plot_request |= 0x77f;
    c->plots_all = 1;
    tell_postfit(c, kPostfitAllPlotsByte);
  }
  if (flag(n, kFlagInfluence)) request(c, 0x4);
  if (flag(n, kFlagInfluence) && flag(n, kFlagStdres)) request(c, 0x8);
  if (flag(n, kFlagDfbetas)) request(c, 0x2);
  if (flag(n, kFlagPhat)) request(c, 0x10);
  if (flag(n, kFlagLeverage)) request(c, 0x20);
  if (flag(n, kFlagDpc)) {
    request(c, 0x100);
    // Type 2 sets 0x1000 and 0x400, type 1 sets 0x400 with a scale of 0.5, and any other value,
    // including an absent slot, sets 0x800.
    const int32_t type = static_cast<int32_t>(slot_number(n, kSlotDpcType, 0));
    if (type == 2) c->plot_options |= 0x1400, c->dpc_scale = 1.0;
    else if (type == 1) c->plot_options |= 0x400, c->dpc_scale = 0.5;
    else c->plot_options |= 0x800, c->dpc_scale = 1.0;
    // Here -1 means not given. Sizes and maximum are read for types 1 and 2 alone, so with another
    // type they stay at -1 even if the user gave them.
    c->dpc_maxsize = c->dpc_minsize = c->dpc_maxvalue = -1;
    if (type == 1 || type == 2) {
      c->dpc_maxsize = slot_given(n, kSlotDpcMaxsize) ? slot_number(n, kSlotDpcMaxsize, -1) : -1;
      c->dpc_minsize = slot_given(n, kSlotDpcMinsize) ? slot_number(n, kSlotDpcMinsize, -1) : -1;
      c->dpc_maxvalue = slot_given(n, kSlotDpcMaxvalue) ? slot_number(n, kSlotDpcMaxvalue, -1) : -1;
    }
  }
  if (flag(n, kFlagEffect)) request(c, 0x40);
  if (flag(n, kFlagOddsratio)) request(c, 0x200);
  if (flag(n, kFlagRoc)) request(c, 0x1);
  // Set outside the calibration test, so the field holds the step's alpha even when no calibration
  // plot is requested.
  c->calib_alpha = c->alpha;
  if (flag(n, kFlagCalibration)) {
    request(c, 0x400);
    c->calib_clm = flag(n, kFlagCalibClm);
    if (slot_given(n, kSlotCalibAlpha)) c->calib_alpha = slot_number(n, kSlotCalibAlpha, c->alpha);
    c->calib_showobs = flag(n, kFlagCalibShowobs);
    c->calib_range_clip = flag(n, kFlagCalibClip);
  }
  c->calib_range_low = slot_given(n, kSlotCalibLow) ? slot_number(n, kSlotCalibLow, -1) : -1;
  c->calib_range_high = slot_given(n, kSlotCalibHigh) ? slot_number(n, kSlotCalibHigh, -1) : -1;
  // The negated comparison also rejects equal bounds and NaN. Bounds 0.6 and 0.4 both become -1,
  // and so does a low bound of 0.2 alone, since 0.2 is not below -1. A high bound of 0.8 alone
  // stays, with low at -1.
  if (!(c->calib_range_low < c->calib_range_high)) c->calib_range_low = c->calib_range_high = -1;
  c->calib_smooth = slot_given(n, kSlotCalibSmooth) ? slot_number(n, kSlotCalibSmooth, 0) : 0;
  c->calib_nbins = slot_given(n, kSlotCalibNbins) ? static_cast<int32_t>(slot_number(n, kSlotCalibNbins, 200)) : 200;
  c->any_plot = c->plot_request > 0 ? 1 : 0;
  // 0x136 is DPC, leverage, PHAT, influence and DFBETAS together (0x100, 0x20, 0x10, 0x4, 0x2).
  // LABEL with just a ROC or effect plot therefore changes nothing.
  if (flag(n, kFlagLabel) && (c->plot_request & 0x136)) request(c, 0x4000);
  // Influence or DFBETAS plots, also when they come from ALL, cancel the word form of ONLY but not
  // the byte.
  if (c->plot_request & 0x6) c->only_word = 0;
  if (slot_given(n, kSlotMaxpoints)) {
    // A negative limit means no limit: -1 becomes the largest double. Without the option,
    // maxpoints keeps the value it already had.
    const double v = slot_number(n, kSlotMaxpoints, 5000);
    c->maxpoints = v < 0 ? std::numeric_limits<double>::max() : v;
  }
  if (flag(n, kFlagGlobalUnpack)) {
    // The global form sets every unpack bit up to 0x40 and informs the post-fit record; the single
    // options below set their own bit and do not inform it.
    c->plot_unpack |= 0x7f;
    tell_postfit(c, kPostfitUnpackByte);
  } else {
    if (flag(n, kFlagUnpackDfbetas)) c->plot_unpack |= 0x1;
    if (flag(n, kFlagUnpackInfluence)) c->plot_unpack |= 0x2;
    if (flag(n, kFlagUnpackLeverage)) c->plot_unpack |= 0x4;
    if (flag(n, kFlagUnpackPhat)) c->plot_unpack |= 0x8;
    if (flag(n, kFlagUnpackDpc)) c->plot_unpack |= 0x10;
    if (flag(n, kFlagUnpackCalibration)) c->plot_unpack |= 0x40;
  }
  if (c->plot_request & 0x1) {
    // A non-zero roc_options also makes create_work_files create the sort and fit assessment
    // files, so this bit must be set before the output set-up runs.
    c->roc_options |= 0x4;
    // A bare ID without a value leaves 0 here, which apply_roc_id_default later replaces.
    c->roc_id_code = flag(n, kFlagRocId) ? static_cast<int32_t>(slot_number(n, kSlotRocId, 0)) : 0;
  }
}

// Needs the confidence-limit options and the ODDSRATIO list to be complete, because either can
// request the plot by default.
void apply_oddsratio_plot_defaults(ProcedureContext* c, const StatementNode* proc) {
  const StatementNode* n = proc;
  const bool plots = flag(n, kFlagPlots);
  const bool clodds = c->cl_options && c->cl_options->oddsratio_limits;
  if (c->graphics_enabled && !c->only_byte && (clodds || c->oddsratio_head)) c->plot_request |= 0x200;
  // These defaults are stored before the first return, so they hold even when the plot is dropped
  // or was requested without PLOTS=.
  c->orplot_range_min = c->orplot_range_max = missing_dot();
  c->orplot_bar_width = -1;
  c->orplot_clusterwidth = 0.8;
  c->orplot_clustergrid = -1;
  if (!(c->plot_request & 0x200)) return;
  // The conflicts form one chain, so just the first that applies is reported. Each clears the
  // request bit, which the test after the chain uses to skip the options.
  if (c->link_code == 1 || c->link_code == 2) {
    host_issue_message(372, 1248);
    c->plot_request &= ~0x200;
  } else if (c->selection == 4) {
    host_issue_message(372, 1249);
    c->plot_request &= ~0x200;
  } else if (c->exactonly) {
    host_issue_message(372, 1250, 9, "EXACTONLY");
    c->plot_request &= ~0x200;
  } else if (c->nofit) {
    host_issue_message(372, 1250, 5, "NOFIT");
    c->plot_request &= ~0x200;
  }
  if (!(c->plot_request & 0x200) || !plots) return;
  // The sign carries the panel choice and the size the count: 10 gives panel 1 with 10 positions,
  // -10 gives panel 0 with 10 positions, and 0 gives 0 for both.
  const int32_t npanel = static_cast<int32_t>(slot_number(n, kSlotOrNpanelpos, 0));
  c->orplot_panel = npanel > 0 ? 1 : 0;
  c->orplot_npanelpos = npanel > 0 ? npanel : -npanel;
  double v;
  if (given_value(n, kSlotOrRangeMin, &v)) c->orplot_range_min = v;
  if (given_value(n, kSlotOrRangeMax, &v)) c->orplot_range_max = v;
  // The order is checked when both bounds are numbers; one bound alone is accepted. Bounds 2 and 2
  // fail as well, and both go back to missing.
  if (std::isfinite(c->orplot_range_min) && std::isfinite(c->orplot_range_max) &&
      !(c->orplot_range_min < c->orplot_range_max)) {
    host_issue_message(372, 1019, 6, "RANGE=");
    c->orplot_range_min = c->orplot_range_max = missing_dot();
  }
  c->orplot_range_clip = flag(n, kFlagOrClip);
  c->orplot_order = static_cast<int32_t>(slot_number(n, kSlotOrOrder, 0));
  if (slot_given(n, kSlotOrLogbase)) {
    const int32_t base = static_cast<int32_t>(slot_number(n, kSlotOrLogbase, 0));
    if (base != 0 && base != 1 && base != 2 && base != 10) {
      host_issue_message(372, 444);
      host_stop_procedure(kStopSetupFailure, 0);
    }
    c->orplot_logbase = base;
  }
  c->orplot_type = static_cast<int32_t>(slot_number(n, kSlotOrType, 0));
  // This is a message alone: the type stays 2 and the plot stays requested.
  if (c->orplot_type == 2 && c->oddsratio_head) host_issue_message(372, 1088);
  c->orplot_horizontalstat = flag(n, kFlagOrHorizontalStat);
  c->orplot_group = flag(n, kFlagOrGroup);
  c->orplot_dotplot = flag(n, kFlagOrDotplot);
  c->orplot_cldisplay = static_cast<int32_t>(slot_number(n, kSlotOrCldisplay, 0));
  if (given_value(n, kSlotOrBarWidth, &v)) c->orplot_bar_width = v;
  if (slot_given(n, kSlotOrClusterwidth)) c->orplot_clusterwidth = slot_number(n, kSlotOrClusterwidth, 0.8);
  if (slot_given(n, kSlotOrClustergrid)) c->orplot_clustergrid = static_cast<int8_t>(slot_number(n, kSlotOrClustergrid, -1));
  c->orplot_legendlocation = static_cast<int32_t>(slot_number(n, kSlotOrLegend, 0));
}

// Must follow apply_oddsratio_plot_defaults, which can clear the last bit. With PLOTS=ODDSRATIO
// and NOFIT, 0x200 is dropped, the word is 0 and graphics go off. The word is tested before 0x80
// is added, so that bit cannot keep graphics on by itself.
void finish_plot_requests(ProcedureContext* c, const StatementNode* proc) {
  if (!c->graphics_enabled || !flag(proc, kFlagPlots)) return;
  if (c->plot_request != 0) {
    c->plot_request |= 0x80;
  } else {
    c->graphics_enabled = 0;
    host_issue_message(210, 1108);
  }
}

// A code that is already non-zero came from an explicit choice and is kept. The ID statement must
// have been read, since id_variables decides between the two defaults.
void apply_roc_id_default(ProcedureContext* c, const StatementNode* proc) {
  if (c->roc_id_code != 0 || !flag(proc, kFlagRocId)) return;
  c->roc_id_code = c->id_variables ? 11 : 2;
}
