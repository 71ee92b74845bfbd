// The EFFECT request of the PROC statement's PLOTS= option: its sub-options
// become the step's effect-plot request, checked against the model's
// variables (SLICEBY=, PLOTBY= and X= name model variables; a CLASS variable
// is used by one of them at most).
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/text.h"
#include "module/graphics/effect_plots.h"
#include "module/model/design_object.h"
#include "module/report/support.h"
#include "module/statements/model_setup.h"
#include "module/statements/pending_neighbours.h"

using model_setup::flag;
using model_setup::slot;
using model_setup::slot_count;
using model_setup::slot_given;
using model_setup::slot_ints;
using model_setup::slot_number;

namespace {

// The ALPHA= clamps of the effect plots (the OUTPUT statement has its own).
constexpr int32_t kEffectPlotAlphaAbove = 5201;
constexpr int32_t kEffectPlotAlphaBelow = 5202;

// Numbers passed to flag(). They are counted apart from the slot numbers below, so equal values do
// not clash: 54 is kFlagPolybar here and kSlotGridsize there.
enum : int32_t {
  kFlagIndividual = 38, kFlagLink = 39, kFlagClbar = 41, kFlagSmooth = 51, kFlagJitter = 52, kFlagFitObsOnly = 53,
  kFlagPolybar = 54, kFlagAt = 55,
};
// AT(...): variable names, value kind of each (0 numbers, -1 texts, -2 ALL),
// the numbers and the texts with the 1-based position of their variable.
enum : int32_t { kSlotAtNames = 64, kSlotAtNumbers = 65, kSlotAtKinds = 66, kSlotAtNumberOwners = 82,
                 kSlotAtTexts = 84, kSlotAtTextOwners = 85 };
enum : int32_t {
  kSlotGridsize = 54, kSlotAlpha = 55, kSlotExtend = 63, kSlotMaxAtLen = 67, kSlotSliceBy = 68, kSlotPlotBy = 69,
  kSlotX = 70, kSlotXGroup = 71, kSlotYMin = 72, kSlotYMax = 73, kSlotYVarLen = 75, kSlotShowObs = 87,
  kSlotConnect = 88, kSlotClband = 89, kSlotCheckEst = 91, kSlotCl = 97, kSlotCluster = 101, kSlotClusterGrid = 109,
};

// Callers carry on as if this never returns: the builtin makes any return from the host call
// undefined, so code after a stop() needs no fallback path.
[[noreturn]] void stop(int32_t code) {
  host_stop_procedure(code, 0);
  __builtin_unreachable();
}

// Compares without regard to case. Trailing blanks are dropped from the stored name only, so "AGE
// " matches "age" with length 3, while a length that counts blanks in the text does not match.
bool same_name(const ModelVariableInfo* d, const char* text, int32_t length) {
  if (!d) return false;
  int32_t n = d->name_length;
  while (n > 0 && d->name[n - 1] == ' ') --n;
  if (n != length) return false;
  for (int32_t i = 0; i < n; ++i)
    if (std::toupper(static_cast<unsigned char>(d->name[i])) != std::toupper(static_cast<unsigned char>(text[i])))
      return false;
  return true;
}

// Where a name stands among the model's variables: kind 1 CLASS, 2
// continuous, 0 not a model variable.
struct Found {
  int32_t kind = 0;
  // Position in s->classes or s->others, depending on kind. The same index can stand for two
  // different variables, so compare kind and index together.
  int32_t index = -1;
};
// CLASS variables are searched first, so a name present in both lists is taken as CLASS.
Found find_model_variable(const DesignSpec* s, const char* text, int32_t length) {
  for (int32_t j = 0; j < s->class_count; ++j)
    if (same_name(s->classes[j].descriptor, text, length)) return {1, j};
  for (int32_t j = 0; j < s->other_count; ++j)
    if (same_name(s->others[j].descriptor, text, length)) return {2, j};
  return {};
}

// The names of a list slot, looked up in the model; a name that is not in
// the input data set stops the step with 909, one that is no model variable
// with 985.
Found look_up(ProcedureContext* c, const DesignSpec* s, const StatementNode* n, int32_t list, int32_t i,
              const char* option) {
  const char* text = nullptr;
  int32_t length = 0;
  const auto* names = static_cast<const NameBlockList*>(slot(n, list)->second);
  if (get_listed_name(names, i, &text, &length) != 0 || !text) stop(kStopSetupFailure);
  Found f = find_model_variable(s, text, length);
  if (f.kind == 0) {
    int32_t number = 0;
    // The data set is consulted only to choose between the two messages; the step stops either
    // way.
    const DataSetObject* ds = c->data;
    if (!ds || host_ds_find_variable(const_cast<DataSetObject*>(ds), text, length, &number, 0) != 0 || number <= 0)
      host_issue_message(372, 909, static_cast<int32_t>(std::strlen(option)), option);
    else
      host_issue_message(372, 985, static_cast<int32_t>(std::strlen(option)), option);
    stop(kStopSetupFailure);
  }
  return f;
}

// Insertion sort in place, enough for lists that hold 16 entries at most.
void sort_part(int32_t* v, int32_t count) {
  for (int32_t i = 1; i < count; ++i)
    for (int32_t k = i; k > 0 && v[k - 1] > v[k]; --k) std::swap(v[k - 1], v[k]);
}

// SLICEBY= and PLOTBY=: CLASS variables (the response among them).
void read_class_list(ProcedureContext* c, const DesignSpec* s, const StatementNode* n, int32_t list, const char* option,
                     EffectVariableList* out) {
  // Names past the sixteenth are ignored without being looked up.
  const int32_t count = std::min(slot_count(n, list), 16);
  out->class_count = out->cont_count = 0;
  for (int32_t i = 0; i < count; ++i) {
    const Found f = look_up(c, s, n, list, i, option);
    if (f.kind == 2) {
      host_issue_message(372, 1023, static_cast<int32_t>(std::strlen(option)), option);
      stop(kStopSetupFailure);
    }
    out->vars[out->class_count++] = f.index;
  }
  // Variables are kept in model order, not in the order written: indexes 2 and 0 are stored as 0
  // and 2.
  sort_part(out->vars, out->class_count);
}

// Looks at the CLASS entries only. A group of continuous variables has class_count 0 and so never
// matches.
bool listed(const EffectVariableList& l, int32_t class_index) {
  for (int32_t i = 0; i < l.class_count; ++i)
    if (l.vars[i] == class_index) return true;
  return false;
}

void conflict(const char* a, const char* b) {
  host_issue_message(372, 1015, static_cast<int32_t>(std::strlen(a)), a, static_cast<int32_t>(std::strlen(b)), b);
  stop(kStopDataSetError);
}

// AT(...): the values at which covariates are held.
void read_at_settings(ProcedureContext* c, const DesignSpec* s, const StatementNode* n, EffectPlotRequest* r) {
  // The lists run in parallel: entry i of the names has its kind at kinds[i], while its values lie
  // in flat lists whose owner entries hold i + 1.
  const int32_t count = slot_count(n, kSlotAtNames);
  const int32_t* kinds = slot_ints(n, kSlotAtKinds);
  const double* numbers = model_setup::slot_doubles(n, kSlotAtNumbers);
  const int32_t* number_owners = slot_ints(n, kSlotAtNumberOwners);
  const int32_t text_count = slot_count(n, kSlotAtTexts);
  const auto* texts = text_count > 0 ? static_cast<const void* const*>(slot(n, kSlotAtTexts)->second) : nullptr;
  const int32_t* text_owners = slot_ints(n, kSlotAtTextOwners);
  for (int32_t i = 0; i < count && i < 16; ++i) {
    const Found f = look_up(c, s, n, kSlotAtNames, i, "AT");
    // A variable may be set once only. Both the kind and the index must agree, since a CLASS and a
    // continuous variable can share an index.
    for (int32_t k = 0; k < r->at_count; ++k)
      if (r->at[k].is_class == (f.kind == 1) && r->at[k].index == f.index) {
        host_issue_message(372, 1096);
        stop(kStopSetupFailure);
      }
    const int32_t kind = kinds && i < slot_count(n, kSlotAtKinds) ? kinds[i] : 0;
    // A continuous variable takes numbers only; ALL and texts each have their own message. The
    // next check is the reverse: a CLASS variable takes texts or ALL, not numbers.
    if (f.kind == 2 && kind != 0) {
      host_issue_message(372, kind == -2 ? 1034 : 1051);
      stop(kStopSetupFailure);
    }
    if (f.kind == 1 && kind == 0) {
      host_issue_message(372, 1052);
      stop(kStopSetupFailure);
    }
    EffectAtSetting& a = r->at[r->at_count++];
    a.is_class = f.kind == 1;
    a.index = f.index;
    // A count of -1 stands for ALL. Neither branch below runs for that kind, so the mark stays.
    a.count = kind == -2 ? -1 : 0;
    if (kind == 0) {
      // Picks this variable's values out of the flat list. With numbers 1, 2, 5 and owners 1, 1,
      // 2, the first variable gets 1 and 2 and the second gets 5. Values past the sixteenth are
      // dropped.
      for (int32_t v = 0; v < slot_count(n, kSlotAtNumbers) && a.count < 16; ++v)
        if (number_owners && number_owners[v] == i + 1) a.numbers[a.count++] = numbers[v];
    } else if (kind == -1) {
      for (int32_t t = 0; t < text_count && a.count < 16; ++t) {
        if (!text_owners || text_owners[t] != i + 1) continue;
        // A text block starts with a two-byte length, followed by the characters. The setting
        // keeps a pointer into the block, not a copy.
        const auto* block = static_cast<const uint8_t*>(texts[t]);
        uint16_t length = 0;
        std::memcpy(&length, block, 2);
        // The statement's text blocks last for the step.
        a.texts[a.count] = reinterpret_cast<const char*>(block + 2);
        a.text_lengths[a.count++] = length;
      }
    }
  }
}

}  // namespace

// Works in two stages: first the options that need no model, then the variable lists, which need
// the design. Some choices depend on earlier ones, so the order matters: the link scale is settled
// before SMOOTH, POLYBAR and INDIVIDUAL, and smoothing before the EXTEND= default. Many choices
// are also mirrored as bits in c->effect_plot_bits, and the two must be kept in step.
void process_plots_effect_options(ProcedureContext* c, StatementNode* proc, double default_alpha) {
  const StatementNode* n = proc;
  if (c->plots_none || !c->graphics_enabled || !(c->plot_request & 0x40)) return;
  // at_count, x_group_count and the counts of the X= groups are raised below without being set
  // first, so this relies on the memory arriving zeroed.
  auto* r = static_cast<EffectPlotRequest*>(model_setup::step_alloc(c, sizeof(EffectPlotRequest)));
  c->effect_plot = r;
  c->effect_plot_bits |= 2;
  // -1 records that the option was not given, which keeps it distinct from an explicit 0.
  r->show_obs = slot_given(n, kSlotShowObs) ? static_cast<int32_t>(slot_number(n, kSlotShowObs, -1)) : -1;
  if (r->show_obs == 1) c->effect_plot_bits |= 1;
  r->jitter = flag(n, kFlagJitter);
  r->cl_band = slot_given(n, kSlotClband) ? static_cast<int32_t>(slot_number(n, kSlotClband, -1)) : -1;
  if (r->cl_band == 1) c->effect_plot_bits |= 4;
  r->connect = slot_given(n, kSlotConnect) && slot_number(n, kSlotConnect, 0) != 0;
  if (r->connect) c->effect_plot_bits |= 0x80;
  // The sense is inverted: a nonzero slot value turns the check off, and leaving the option out
  // keeps it on.
  r->check_estimability = !(slot_given(n, kSlotCheckEst) && slot_number(n, kSlotCheckEst, 0) != 0);
  r->cl_bar = flag(n, kFlagClbar);
  if (r->cl_bar) c->effect_plot_bits |= 0x20;
  // CL is only a fallback. An explicit CLBAND value, even 0, or CLBAR takes precedence over it.
  if (r->cl_band == -1 && !r->cl_bar && slot_given(n, kSlotCl) && slot_number(n, kSlotCl, 0) != 0) {
    r->cl_band = 1;
    r->cl_given = 1;
    c->effect_plot_bits |= 4;
  }
  r->link_scale = flag(n, kFlagLink);
  if (r->link_scale) c->effect_plot_bits |= 0x10;
  // A frequency variable or the link scale rules smoothing out; a message is issued and the step
  // goes on without it.
  if (flag(n, kFlagSmooth)) {
    if (c->design && c->design->frequency) host_issue_message(372, 1009);
    else if (r->link_scale) host_issue_message(372, 1018);
    else r->smooth = 1, c->effect_plot_bits |= 0x40;
  }
  r->fit_obs_only = flag(n, kFlagFitObsOnly);
  if (r->fit_obs_only) c->effect_plot_bits |= 0x100;
  if (flag(n, kFlagPolybar)) {
    if (r->link_scale) host_issue_message(372, 1020);
    else r->poly_bar = 1;
  }
  if (flag(n, kFlagIndividual)) {
    if (r->link_scale) host_issue_message(372, 984);
    if (c->ordinal_response) {
      r->individual = 1;
      c->effect_plot_bits |= 8;
      if (r->cl_band == 1 || r->cl_bar) host_issue_message(372, 1012);
    } else {
      host_issue_message(372, 1013);
    }
  }
  r->y_view_min = slot_given(n, kSlotYMin) ? slot_number(n, kSlotYMin, 0) : missing_dot();
  r->y_view_max = slot_given(n, kSlotYMax) ? slot_number(n, kSlotYMax, 0) : missing_dot();
  // Checked only when both limits are finite, so a single limit stands alone. Equal limits fail
  // too: 5 and 5 discard both.
  if (std::isfinite(r->y_view_min) && std::isfinite(r->y_view_max) && !(r->y_view_min < r->y_view_max)) {
    host_issue_message(372, 1019, 6, "YVIEW=");
    r->y_view_min = r->y_view_max = missing_dot();
  }
  // The default is 0 only when smoothing was really accepted and the response is not
  // events/trials; otherwise it is 0.2.
  r->extend = slot_given(n, kSlotExtend) ? slot_number(n, kSlotExtend, 0.2) : (r->smooth && !c->events_trials ? 0 : 0.2);
  r->max_at_len = slot_given(n, kSlotMaxAtLen) ? static_cast<int32_t>(slot_number(n, kSlotMaxAtLen, 255)) : 255;
  r->y_var_len = slot_given(n, kSlotYVarLen) ? static_cast<int32_t>(slot_number(n, kSlotYVarLen, 255)) : 255;
  double alpha = slot_given(n, kSlotAlpha) ? slot_number(n, kSlotAlpha, default_alpha) : default_alpha;
  if (alpha > 0.9999) {
    alpha = 0.9999;
    host_issue_message(372, kEffectPlotAlphaAbove);
  } else if (alpha < 0.0001) {
    alpha = 0.0001;
    host_issue_message(372, kEffectPlotAlphaBelow);
  }
  // Tested after the clamps, with the confidence level in percent as second value: alpha 0.9
  // reports 10.
  if (alpha > 0.5) host_issue_message(372, 245, alpha, (1 - alpha) * 100);
  r->alpha = alpha;
  r->grid_size = slot_given(n, kSlotGridsize) ? static_cast<int32_t>(slot_number(n, kSlotGridsize, 200)) : 200;
  if (r->grid_size < 1) r->grid_size = 1;
  // Negative values are codes: -1 keeps clustering on with width 0, -2 turns it off, and others
  // leave the width at -3. A value from 0 up is the width itself, raised to at least 0.1, so 0.05
  // becomes 0.1 with a message.
  const double cluster = slot_given(n, kSlotCluster) ? slot_number(n, kSlotCluster, -3) : -3;
  r->cluster_on = 1;
  r->cluster_width = -3;
  if (cluster == -1) {
    r->cluster_width = 0;
  } else if (cluster == -2) {
    r->cluster_width = 0;
    r->cluster_on = 0;
  } else if (cluster >= 0) {
    r->cluster_width = cluster;
    if (cluster < 0.1) {
      r->cluster_width = 0.1;
      host_issue_message(372, 1212);
    }
  }
  r->cluster_grid = slot_given(n, kSlotClusterGrid) ? slot_number(n, kSlotClusterGrid, 1) != 0 : 1;

  // Without a design the request stays attached with the settings made so far, and no variable
  // list is read.
  const DesignSpec* s = report::working_spec(c);
  if (!s) return;
  read_class_list(c, s, n, kSlotSliceBy, "SLICEBY=", &r->slices);
  read_class_list(c, s, n, kSlotPlotBy, "PLOTBY=", &r->plotby);
  // X=: groups of variables, each either all CLASS or all continuous.
  const int32_t names = slot_count(n, kSlotX);
  const int32_t* groups = slot_ints(n, kSlotXGroup);
  const int32_t group_items = slot_count(n, kSlotXGroup);
  for (int32_t i = 0; i < names; ++i) {
    const int32_t gnum = groups && i < group_items ? groups[i] : 1;
    // Group numbers outside 1 to 8 would index past x_groups, so such names are skipped before any
    // lookup.
    if (gnum < 1 || gnum > 8) continue;
    EffectVariableList& g = r->x_groups[gnum - 1];
    // This is the highest group number used, not how many groups have names: a lone group 3 gives
    // 3, with groups 1 and 2 empty.
    r->x_group_count = std::max(r->x_group_count, gnum);
    const Found f = look_up(c, s, n, kSlotX, i, "X=");
    if (f.kind == 1 && f.index == c->response_index) {
      host_issue_message(372, 986);
      stop(kStopSetupFailure);
    }
    // Both kinds share g.vars, each with its own counter from 0, so a mixed group would overwrite
    // its own entries.
    if ((f.kind == 1 && g.cont_count > 0) || (f.kind == 2 && g.class_count > 0)) {
      host_issue_message(372, 1014);
      stop(kStopSetupFailure);
    }
    // The limit is applied after the checks, so surplus names are still validated before being
    // dropped.
    if (g.class_count + g.cont_count >= 16) continue;
    if (f.kind == 1) g.vars[g.class_count++] = f.index;
    else g.vars[g.cont_count++] = f.index;
  }
  for (int32_t k = 0; k < r->x_group_count; ++k) {
    EffectVariableList& g = r->x_groups[k];
    // One of the two counts is zero here, so the sum is the length of the list.
    sort_part(g.vars, g.class_count + g.cont_count);
  }
  if (flag(n, kFlagAt)) {
    c->effect_plot_bits |= 0x200;
    read_at_settings(c, s, n, r);
  }
  // Runs once all lists are complete. Groups with continuous variables are passed over, as their
  // indexes refer to the other variable list.
  for (int32_t i = 0; i < r->slices.class_count; ++i) {
    for (int32_t k = 0; k < r->x_group_count; ++k)
      if (r->x_groups[k].cont_count == 0 && listed(r->x_groups[k], r->slices.vars[i])) conflict("SLICEBY=", "X=");
    if (listed(r->plotby, r->slices.vars[i])) conflict("SLICEBY=", "PLOTBY=");
  }
  for (int32_t i = 0; i < r->plotby.class_count; ++i)
    for (int32_t k = 0; k < r->x_group_count; ++k)
      if (r->x_groups[k].cont_count == 0 && listed(r->x_groups[k], r->plotby.vars[i])) conflict("PLOTBY=", "X=");
}
