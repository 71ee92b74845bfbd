// Draws an EFFECTPLOT statement that the post-fitting bridge read: the
// variables it names are looked up in the working specification, the
// statement becomes an effect-plot request, and the module's effect-plot
// driver draws it for the BY group just fitted.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "module/data/pass_fields.h"
#include "module/frame/missing.h"
#include "module/graphics/effect_plots.h"
#include "module/model/design_object.h"
#include "module/model/effect_term.h"
#include "module/report/support.h"
#include "module/analysis/analysis.h"
#include "platform/postfit_bridge.h"

namespace {

// Turns a parsed plot statement into a drawing request, checking it step by step and giving up at
// the first thing that cannot be honoured. Names are resolved to an index into either the CLASS or
// the continuous variables of the working specification, and later checks compare those indexes,
// not the names. Options are copied first, then the SLICEBY=, PLOTBY= and X= lists are filled,
// because the overlap, response and confidence-limit checks need them complete; AT settings come
// last. A refusal writes one log line and returns this code, and the partly filled request is
// dropped. Only a request that passes everything reaches the driver, whose return code is passed
// on.
constexpr int32_t kNotDrawn = 1012;

// Compares without regard to case. The lengths are compared first, so the loop cannot run past the
// end of b, which must not be null. The casts to unsigned char are needed because toupper is
// undefined for negative char values.
bool same_text(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A variable is named by its own name or, a variable named "intercept", by
// the distinct name the model shows it under (intercept2).
bool same_name(const DesignVariable& v, const char* name) {
  const ModelVariableInfo* d = v.descriptor;
  if (!d || !name) return false;
  // The stored name may be padded with blanks, which count in name_length: "AGE  " with length 5
  // is compared as "AGE". An all-blank name becomes empty.
  int32_t n = d->name_length;
  while (n > 0 && d->name[n - 1] == ' ') --n;
  const std::string own(d->name, static_cast<size_t>(n));
  return same_text(own, name) || same_text(model_variable_name(own), name);
}

// kind 1 CLASS, 2 continuous, 0 not a variable of the model.
struct Found {
  // The index counts within the list that kind selects, so CLASS 2 and continuous 2 are different
  // variables. It means nothing while kind is 0.
  int32_t kind = 0, index = -1;
};
Found find_variable(const DesignSpec* s, const char* name) {
  // CLASS variables are searched first, so a name that matches in both lists is taken as CLASS.
  for (int32_t j = 0; j < s->class_count; ++j)
    if (same_name(s->classes[j], name)) return {1, j};
  for (int32_t j = 0; j < s->other_count; ++j)
    if (same_name(s->others[j], name)) return {2, j};
  return {};
}

// When `name` is a constructed effect of the model (EFFECT statement), the
// names of its variables joined by blanks; empty otherwise.
std::string constructed_effect_variables(const DesignSpec* s, const char* name) {
  // Unlike same_name, this compares the stored length as it is, without trimming blanks. The equal
  // lengths also keep name[i] within bounds.
  auto same = [name](const char* text, int32_t length) {
    if (text == nullptr || static_cast<size_t>(length) != std::strlen(name)) return false;
    for (int32_t i = 0; i < length; ++i)
      if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(name[i])))
        return false;
    return true;
  };
  auto variable = [](const DesignVariable& v) {
    const ModelVariableInfo* d = v.descriptor;
    if (d == nullptr) return std::string();
    int32_t n = d->name_length;
    while (n > 0 && d->name[n - 1] == ' ') --n;
    return std::string(d->name, static_cast<size_t>(n));
  };
  for (int32_t e = 0; e < s->effect_count; ++e) {
    const DesignEffect& d = s->effects[e];
    // Either the group name or the effect's own name may match, so several effects can answer to
    // one name; the first that yields variable names is used.
    if (!same(d.group_name, d.group_name_length) && !same(d.name, d.name_length)) continue;
    std::string names;
    for (int32_t k = 0; k < d.class_count; ++k)
      if (d.classes[k] >= 0 && d.classes[k] < s->class_count) names += (names.empty() ? "" : " ") + variable(s->classes[d.classes[k]]);
    for (int32_t k = 0; k < d.continuous_count; ++k)
      if (d.continuous[k] >= 0 && d.continuous[k] < s->other_count)
        names += (names.empty() ? "" : " ") + variable(s->others[d.continuous[k]]);
    if (!names.empty()) return names;
  }
  return {};
}

// The value of a continuous variable that AT names by a statistic: 0 its
// mean over the observations used, 1 its maximum, 2 its minimum, 3 the
// midpoint of its range.
double continuous_statistic(const ProcedureContext* c, const DesignSpec* s, int32_t j, int32_t code) {
  const DesignVariable& v = s->others[j];
  // The range is stored as centre and half width: with centre 50 and half_range 20 the maximum is
  // 70 and the minimum 30. Any code other than 1, 2 or 3 asks for the mean, which falls back to
  // the centre when the data pass kept no means.
  if (code == 1) return v.centre + v.half_range;
  if (code == 2) return v.centre - v.half_range;
  if (code == 3) return v.centre;
  return c->pass && c->pass->variable_mean ? c->pass->variable_mean[j] : v.centre;
}

int32_t refuse(const std::string& why) {
  host_log_printf("%1zEFFECTPLOT: %s; the plot is not drawn.", why.c_str());
  return kNotDrawn;
}

// Keeps vars laid out as the CLASS indexes followed by the continuous ones, at most 16 together;
// further ones are left out. Adding CLASS 2 to {0 | 5} moves 5 up one place and gives {0, 2 | 5}.
// Callers must turn away kind 0 first, since whatever is not CLASS is stored as continuous.
void add(EffectVariableList& l, const Found& f) {
  if (l.class_count + l.cont_count >= 16) return;
  if (f.kind == 1) {
    // CLASS part first: shift the continuous part up by one.
    for (int32_t k = l.class_count + l.cont_count; k > l.class_count; --k) l.vars[k] = l.vars[k - 1];
    l.vars[l.class_count++] = f.index;
  } else {
    l.vars[l.class_count + l.cont_count++] = f.index;
  }
}

// Looks only at the CLASS part of the list, because a continuous variable may carry the same index
// number.
bool listed(const EffectVariableList& l, int32_t class_index) {
  for (int32_t i = 0; i < l.class_count; ++i)
    if (l.vars[i] == class_index) return true;
  return false;
}

// A list of CLASS variables (SLICEBY=, PLOTBY=).
std::string class_list(const DesignSpec* s, const char* const* names, int32_t count, const char* option,
                       EffectVariableList* out) {
  // An empty result means success; otherwise it is the reason for refusal, and out may already
  // hold the earlier names. A variable named twice is stored once.
  for (int32_t i = 0; i < count; ++i) {
    const Found f = find_variable(s, names[i]);
    if (f.kind == 0) return std::string(names[i]) + " of " + option + " is not a variable of the model";
    if (f.kind == 2) return std::string("the continuous variable ") + names[i] + " cannot be listed in " + option;
    if (!listed(*out, f.index)) add(*out, f);
  }
  return {};
}

}  // namespace

int32_t draw_postfit_effect_plot(void* context, const PostfitEffectPlot* p) {
  auto* c = static_cast<ProcedureContext*>(context);
  if (!c || !p) return kNotDrawn;
  // Switched-off graphics are not an error: the statement gets a log line and returns 0, not
  // kNotDrawn.
  if (c->noprint || c->plots_none || !c->graphics_enabled) {
    host_log_printf("%3zGraphics are off for the step; the EFFECTPLOT statement draws nothing.");
    return 0;
  }
  const DesignSpec* s = report::working_spec(c);
  if (!s) return refuse("the model has no variables to plot");
  auto r = std::make_unique<EffectPlotRequest>();
  *r = EffectPlotRequest{};
  r->show_obs = p->obs;
  // A negative clm is passed on as -1. A positive one leaves 0 here, and the choice between band
  // and bars waits until the X axis is known.
  r->cl_band = p->clm < 0 ? -1 : 0;
  r->cl_given = p->clm > 0 ? 1 : 0;
  r->jitter = p->jitter ? 1 : 0;
  r->connect = p->connect ? 1 : 0;
  // Smoothing, like the polygon bars below, is dropped without a message when the plot is on the
  // link scale.
  r->smooth = p->smooth && !p->link_scale ? 1 : 0;
  r->poly_bar = p->polybar && !p->link_scale ? 1 : 0;
  r->link_scale = p->link_scale ? 1 : 0;
  r->individual = p->individual && c->ordinal_response ? 1 : 0;
  r->check_estimability = 1;
  // The statement's alpha counts only strictly between 0 and 1; otherwise the context's positive
  // alpha is used, and failing that 0.05.
  r->alpha = p->alpha > 0 && p->alpha < 1 ? p->alpha : (c->alpha > 0 ? c->alpha : 0.05);
  // A negative extend means none was given: type 2 then gets 0 and the other types 0.2. An
  // explicit 0 is kept.
  r->extend = p->extend >= 0 ? p->extend : p->type == 2 ? 0 : 0.2;
  // A bound that is not finite counts as not given and becomes a missing value. The order check
  // below therefore applies only when both are finite, and equal bounds fail it too.
  r->y_view_min = std::isfinite(p->y_min) ? p->y_min : missing_dot();
  r->y_view_max = std::isfinite(p->y_max) ? p->y_max : missing_dot();
  if (std::isfinite(p->y_min) && std::isfinite(p->y_max) && !(p->y_min < p->y_max))
    return refuse("the YRANGE= minimum is not below its maximum");
  // A contour is drawn over a grid of GRIDSIZE= points per axis.
  r->grid_size = p->grid_size >= 2 ? p->grid_size : p->type == 2 ? 50 : 200;
  r->max_at_len = p->at_length > 0 ? p->at_length : 255;
  r->y_var_len = 255;
  // The value -2 turns clustering off; any other value turns it on and is passed through as the
  // width.
  r->cluster_on = p->cluster != -2 ? 1 : 0;
  r->cluster_width = p->cluster == -2 ? 0 : p->cluster;
  r->cluster_grid = 1;
  r->at_cont_default = p->at_continuous >= 0 ? p->at_continuous : 0;
  r->at_class_all = p->at_class == 1 ? 1 : 0;
  r->at_order = static_cast<uint8_t>(p->at_order);
  r->no_offset = p->no_offset ? 1 : 0;
  if (p->check_estimability == 0) r->check_estimability = 0;
  auto label = [](char* to, const char* from) {
    // Text longer than 255 characters is cut to leave room for the terminator. A null label leaves
    // the field as the cleared request had it.
    if (from) std::snprintf(to, 256, "%s", from);
  };
  label(r->pred_label, p->pred_label);
  label(r->x_label, p->x_label);
  label(r->y_label, p->y_label);
  label(r->x2_label, p->x2_label);
  r->plotby_length = p->plotby_length > 0 ? p->plotby_length : 0;
  if (p->individual && !c->ordinal_response) host_issue_message(372, 1013);

  if (std::string why = class_list(s, p->sliceby, p->sliceby_count, "SLICEBY=", &r->slices); !why.empty())
    return refuse(why);
  if (std::string why = class_list(s, p->plotby, p->plotby_count, "PLOTBY=", &r->plotby); !why.empty())
    return refuse(why);
  if (p->x_count > 0) {
    EffectVariableList& g = r->x_groups[0];
    for (int32_t i = 0; i < p->x_count; ++i) {
      const Found f = find_variable(s, p->x[i]);
      if (f.kind == 0) return refuse(std::string(p->x[i]) + " of X= is not a variable of the model");
      if (f.kind == 1 && f.index == c->response_index) return refuse("the response cannot be an X= variable");
      // The test looks at what the list held before this variable, so a mixture is caught at the
      // first variable of the other kind. After the loop the list is purely CLASS or purely
      // continuous, which the type checks below rely on.
      if ((f.kind == 1 && g.cont_count > 0) || (f.kind == 2 && g.class_count > 0))
        return refuse("X= mixes CLASS and continuous variables");
      add(g, f);
    }
    r->x_group_count = 1;
    // The plot type asks for a kind of X axis.
    if ((p->type == 1 || p->type == 3) && g.cont_count == 0)
      return refuse(std::string(p->type == 1 ? "FIT" : "SLICEFIT") + " needs a continuous X= variable");
    if (p->type == 6 && g.class_count == 0) return refuse("INTERACTION needs a CLASS X= variable");
    if ((p->type == 4 || p->type == 7) && g.cont_count > 0)
      return refuse(std::string(p->type == 4 ? "BOX" : "MOSAIC") + " needs CLASS X= variables");
    if (p->type == 7 && g.class_count > 2) return refuse("MOSAIC takes one or two CLASS X= variables");
    if (p->type == 2) {
      if (g.class_count > 0 || g.cont_count != 1 || p->y_count != 1)
        return refuse("CONTOUR needs one continuous X= variable and one continuous Y= variable");
      const Found y = find_variable(s, p->y[0]);
      if (y.kind == 0) return refuse(std::string(p->y[0]) + " of Y= is not a variable of the model");
      if (y.kind == 1) return refuse("CONTOUR needs one continuous X= variable and one continuous Y= variable");
      // Both are known to be continuous by now, so equal indexes mean the same variable.
      if (y.index == g.vars[0]) return refuse("the X= and Y= variables of CONTOUR are the same");
      r->y_cont = y.index;
    }
    // The other types have only been checked against the axis; for them statement_type keeps its
    // cleared value.
    if (p->type == 2 || p->type == 4 || p->type == 7) r->statement_type = p->type;
    if (p->type == 4 && p->box_width > 0) r->box_width = p->box_width;
    if (p->type == 7) r->mosaic_equal = p->equal ? 1 : 0;
    for (int32_t i = 0; i < g.class_count; ++i) {
      if (listed(r->slices, g.vars[i])) return refuse("a CLASS variable cannot be listed both in SLICEBY= and in X=");
      if (listed(r->plotby, g.vars[i])) return refuse("a CLASS variable cannot be listed both in PLOTBY= and in X=");
    }
  } else if (p->type != 0) {
    return refuse("the plot definition names no X= variable");
  }
  for (int32_t i = 0; i < r->slices.class_count; ++i)
    if (listed(r->plotby, r->slices.vars[i])) return refuse("a CLASS variable cannot be listed both in SLICEBY= and in PLOTBY=");
  // The response of a several-intercept model needs a free place: slices or
  // panels, unless it is on the X axis or already listed.
  const int32_t ri = c->response_index;
  if (c->intercept_count > 1 && ri >= 0 && r->slices.class_count > 0 && r->plotby.class_count > 0 &&
      !listed(r->slices, ri) && !listed(r->plotby, ri))
    return refuse("with SLICEBY= and PLOTBY= both given, one of them must list the response");
  // Confidence limits: a band along a continuous axis, bars at CLASS levels.
  if (p->clm > 0) {
    // Without X= there is no group to inspect, so the limits go to the band.
    const bool class_axis = r->x_group_count > 0 && r->x_groups[0].cont_count == 0;
    if (class_axis) r->cl_bar = 1;
    else r->cl_band = 1;
  }
  // Individual probabilities are drawn without limits: say so when CLM asked
  // for them.
  if (p->clm == 2 && r->individual) host_issue_message(372, 1012);
  // AT: the values at which the other variables are held.
  for (int32_t a = 0; a < p->at_count && a < 16; ++a) {
    const PostfitEffectPlotAt& at = p->at[a];
    const Found f = find_variable(s, at.name);
    if (f.kind == 0) {
      const std::string members = constructed_effect_variables(s, at.name);
      if (!members.empty())
        return refuse(std::string(at.name) + " of AT is a constructed effect: AT takes the effect's variables (" + members +
                      ")");
      return refuse(std::string(at.name) + " of AT is not a variable of the model");
    }
    // Duplicates are found by kind and index, so the same variable written in another case or
    // under its other name is caught too.
    for (int32_t k = 0; k < r->at_count; ++k)
      if (r->at[k].is_class == (f.kind == 1) && r->at[k].index == f.index)
        return refuse(std::string(at.name) + " is given twice in AT");
    if (f.kind == 2 && at.kind != 0 && at.kind != 4)
      return refuse(std::string("the continuous AT variable ") + at.name + " takes numbers, MEAN, MIN, MAX or MIDRANGE");
    if (f.kind == 1 && (at.kind == 0 || at.kind == 4))
      return refuse(std::string("the CLASS AT variable ") + at.name + " takes quoted levels, ALL or REF");
    EffectAtSetting& e = r->at[r->at_count++];
    e.is_class = f.kind == 1;
    e.index = f.index;
    // A count of -1 stands for ALL, and the value loop further down is skipped for it.
    e.count = at.kind == 2 ? -1 : 0;
    if (at.kind == 3) {
      // REF: the reference level of the coding.
      const DesignVariable& v = s->classes[f.index];
      // Under coding 1 the reference is the last level, index 3 of 4 levels; other codings ask
      // reference_level.
      const int32_t ref = c->coding == 1 ? v.level_count - 1 : report::reference_level(v);
      const std::string_view t = report::level_text(c, f.index, ref);
      // Only the pointer and length are stored, here and for quoted levels below, so the texts
      // must stay in place until draw_effect_plots returns.
      e.texts[0] = t.data();
      e.text_lengths[0] = static_cast<int32_t>(t.size());
      e.count = 1;
      continue;
    }
    for (int32_t v = 0; at.kind != 2 && v < at.count && e.count < 16; ++v) {
      if (at.kind == 4) {
        // For this kind the number is a statistic code, not a value: 2 stores the variable's
        // minimum.
        e.numbers[e.count++] = continuous_statistic(c, s, f.index, static_cast<int32_t>(at.numbers[v]));
      } else if (at.kind == 0) {
        e.numbers[e.count++] = at.numbers[v];
      } else {
        // A quoted level must equal a level's text exactly, case included, unlike variable names.
        bool level = false;
        for (int32_t l = 0; l < s->classes[f.index].level_count && !level; ++l)
          level = report::level_text(c, f.index, l) == at.texts[v];
        if (!level) return refuse("the AT value '" + cut_for_message(at.texts[v]) + "' is not a level of " + at.name);
        e.texts[e.count] = at.texts[v];
        // The count moves on only here, so that text and length land in the same slot.
        e.text_lengths[e.count++] = static_cast<int32_t>(std::strlen(at.texts[v]));
      }
    }
  }
  // The drawer notes its automatic choices in the context's effect-plot
  // switches; those of the PLOTS=EFFECT request stay as they were.
  const auto bits = c->effect_plot_bits;
  const int32_t rc = draw_effect_plots(c, r.get());
  // Restored whatever the driver returned, so a failed drawing leaves the switches unchanged as
  // well.
  c->effect_plot_bits = bits;
  return rc;
}
