// Fit-plot classification of a linear model.
#include "module/graphics/fit_plot_classification.h"

#include <algorithm>
#include <cfloat>

namespace {

// Multiplies the level counts of the CLASS variables whose usage mark equals the given one; marks
// sit behind the continuous ones, at nc + j. With marks on variables of 3 and 4 levels the result
// is 12. A variable without levels counts as 1, and so does a mark nobody carries.
int64_t level_product(const FitPlotModel& m, const std::vector<int32_t>& usage, int32_t mark) {
  const auto nc = static_cast<int32_t>(m.continuous.size());
  int64_t product = 1;
  for (size_t j = 0; j < m.classes.size(); ++j)
    if (usage[static_cast<size_t>(nc) + j] == mark)
      product *= static_cast<int64_t>(std::max<size_t>(1, m.classes[j].levels.size()));
  return product;
}

// Strips trailing blanks only; leading ones stay and count toward the text widths.
std::string trimmed(const std::string& s) {
  const size_t end = s.find_last_not_of(' ');
  return end == std::string::npos ? "" : s.substr(0, end + 1);
}

}  // namespace

// The kind from classify_fit_plot indexes the table directly, so the order of names must follow
// the kind numbers. Kinds 5 and 6 share a template, and the negative result codes give a null
// pointer.
const char* fit_plot_template(int32_t kind) {
  static const char* const names[8] = {"Graphics.Fit",        "Graphics.ContourFit", "Graphics.ConditionalFit",
                                       "Graphics.ANCOVAPlot", "Graphics.FitBoxPlot", "Graphics.IntPlot",
                                       "Graphics.IntPlot",    "Graphics.NestPlot"};
  return kind >= 0 && kind < 8 ? names[kind] : nullptr;
}

// Marks the variables the effects use, counts them, picks a kind from the counts and then fills
// the descriptor. A negative result, or classify_only, returns before either the descriptor or the
// settings are written, so the caller must test the result before reading out.
int32_t classify_fit_plot(const FitPlotModel& m, FitPlotSettings* settings, FitPlotDescriptor* out) {
  const auto nc = static_cast<int32_t>(m.continuous.size());
  const auto nk = static_cast<int32_t>(m.classes.size());
  // One mark per variable, continuous first: 0 unused, 1 used or, for a CLASS variable, on the x
  // axis, 2 grouping, 5 nesting. The later steps rewrite 1 and 5 into the final roles.
  std::vector<int32_t> usage(static_cast<size_t>(nc + nk), 0);
  auto mark_class = [&](int32_t j, int32_t value) { usage[static_cast<size_t>(nc + j)] = value; };
  // 1. What the effects use; a lag effect ends the classification.
  for (const FitPlotEffect& e : m.effects) {
    for (int32_t v : e.continuous) usage[static_cast<size_t>(v)] = 1;
    for (int32_t v : e.classes) mark_class(v, 1);
    for (const FitPlotConstructedEffect& k : e.constructed) {
      if (k.lag) return -3;
      for (int32_t v : k.continuous) usage[static_cast<size_t>(v)] = 1;
      for (int32_t v : k.classes) mark_class(v, 1);
    }
    // The nesting variables are the leading entries of the effect's CLASS list. This has to follow
    // the loop that writes 1 for the same entries, or the 5 would be lost.
    for (int32_t i = 0; i < e.nesting_count && i < static_cast<int32_t>(e.classes.size()); ++i)
      mark_class(e.classes[static_cast<size_t>(i)], 5);
  }
  // 2. Only simple CLASS effects (with two variables: one nested in the other).
  bool simple = true;
  // A crossing of two CLASS variables has a nesting count of 0 and so is not simple, which keeps
  // kind 7 for truly nested models.
  for (const FitPlotEffect& e : m.effects)
    if (!e.continuous.empty() || !e.constructed.empty() || e.classes.size() > 2 ||
        (e.classes.size() == 2 && e.nesting_count != 1))
      simple = false;
  // 3. Counts.
  if (nc + nk == 0) return -3;
  int32_t c = 0, k = 0;
  for (int32_t j = 0; j < nc; ++j) c += usage[static_cast<size_t>(j)] != 0;
  for (int32_t j = 0; j < nk; ++j) k += usage[static_cast<size_t>(nc + j)] > 0;
  int32_t kind = -3;
  double alpha = 0;
  if (c == 1) {
    if (k == 0) {
      kind = 0;
    } else if (k <= 2) {
      // With a continuous x axis the CLASS variables can only form groups, so mark 1 becomes 2
      // before the levels are multiplied. Two variables of 3 and 4 levels need max_group_levels of
      // at least 12, otherwise the result is -1.
      for (int32_t j = 0; j < nk; ++j)
        if (usage[static_cast<size_t>(nc + j)] == 1) mark_class(j, 2);
      kind = level_product(m, usage, 2) <= settings->max_group_levels ? 3 : -1;
    }
  } else if (c == 2) {
    if (k > 0) {
      kind = -2;
    } else {
      // A used continuous variable with scale 0 rules out both two-variable plots, whatever the
      // contour setting.
      bool flat = false;
      for (int32_t j = 0; j < nc; ++j)
        if (usage[static_cast<size_t>(j)] != 0 && m.continuous[static_cast<size_t>(j)].scale == 0) flat = true;
      if (flat) {
        kind = -4;
      } else if (!settings->contour) {
        kind = 2;
      } else {
        kind = 1;
        // Contours start from an alpha of 0.05; one spline effect on a continuous variable is
        // enough to set it to 0.
        alpha = 0.05;
        for (const FitPlotEffect& e : m.effects)
          for (const FitPlotConstructedEffect& x : e.constructed)
            if (x.spline && !x.continuous.empty()) alpha = 0;
      }
    }
  } else if (c == 0 && (k == 1 || (k == 2 && settings->x_axis_only))) {
    // All the CLASS variables share the x axis here, so the limit applies to the product of their
    // levels. This branch also takes the two-variable case when x_axis_only is set, leaving the
    // next one only models that need a group.
    kind = level_product(m, usage, 1) <= settings->max_x_levels ? (settings->box_plot ? 4 : 5) : -2;
  } else if (c == 0 && k == 2) {
    std::vector<int32_t> used;
    for (int32_t j = 0; j < nk; ++j)
      if (usage[static_cast<size_t>(nc + j)] > 0) used.push_back(j);
    const int32_t first = used[0], second = used[1];
    const auto levels = [&](int32_t j) { return static_cast<int32_t>(m.classes[static_cast<size_t>(j)].levels.size()); };
    // Both nesting flags are read before mark_class below overwrites the 5 marks they depend on.
    const bool first_nesting = usage[static_cast<size_t>(nc + first)] == 5;
    const bool second_nesting = usage[static_cast<size_t>(nc + second)] == 5;
    if (levels(first) > settings->max_x_levels) {
      kind = -2;
    } else {
      kind = 6;
      // For a second variable nested in the first, the nesting variable becomes the group and the
      // nested one the x axis. Otherwise the first takes the axis and the second the group, which
      // already suits a first variable nested in the second.
      if (first_nesting && simple) {
        mark_class(first, 2);
        mark_class(second, 1);
        kind = 7;
      } else {
        mark_class(first, 1);
        mark_class(second, 2);
      }
      if (levels(second) > settings->max_group_levels) kind = -1;
      else if (second_nesting && simple) kind = 7;
    }
  } else if (c > 2) {
    // Tests the CLASS variables the model has, not the ones its effects use.
    kind = nk > 0 ? -2 : -3;
  }
  if (kind == 4 && m.weighted) kind = -5;
  if (kind < 0 || settings->classify_only) return kind;

  FitPlotDescriptor d;
  d.kind = kind;
  d.continuous_count = c;
  d.class_count = k;
  d.usage = usage;
  d.level_counters.assign(static_cast<size_t>(nk), 0);
  d.alpha = alpha;
  // The ranges start inverted, so the first value folded in with min and max replaces both ends.
  d.predicted_min = d.observed_min = DBL_MAX;
  d.predicted_max = d.observed_max = -DBL_MAX;
  // Linear means no contour, no spline or polynomial, and at most one continuous variable per
  // effect. Separate effects x1 and x2 stay linear, while x1*x2 counts 2 and does not.
  if (c == 1 || c == 2) {
    bool linear = kind != 1;
    for (const FitPlotEffect& e : m.effects) {
      size_t count = e.continuous.size();
      for (const FitPlotConstructedEffect& x : e.constructed) {
        count += x.continuous.size();
        if (x.spline || x.polynomial) linear = false;
      }
      if (count > 1) linear = false;
    }
    d.linear_effects = linear;
  }
  // Only a grid size of 0 is replaced, and the choice is written back to the caller's settings.
  if (settings->grid_size == 0) settings->grid_size = kind == 1 ? 49 : 199;
  // Texts of the x-axis (1) and group (2) CLASS variables.
  auto texts = [&](int32_t mark, int32_t* width, std::string* names, std::string* labels) {
    // The width is the longest trimmed level of each variable plus one blank between variables:
    // longest levels of 4 and 1 characters give 4 + 1 + 1 = 6. It must match the joining in
    // phantom_obs_rows, which also puts a single blank between level texts.
    for (int32_t j = 0; j < nk; ++j) {
      if (usage[static_cast<size_t>(nc + j)] != mark) continue;
      const FitPlotVariable& v = m.classes[static_cast<size_t>(j)];
      size_t longest = 0;
      for (const std::string& level : v.levels) longest = std::max(longest, trimmed(level).size());
      *width += (*width > 0 ? 1 : 0) + static_cast<int32_t>(longest);
      *names += (names->empty() ? "" : " * ") + v.name;
      *labels += (labels->empty() ? "" : " * ") + (v.label.empty() ? v.name : v.label);
    }
  };
  texts(1, &d.xclass_width, &d.xclass_names, &d.xclass_label);
  texts(2, &d.group_width, &d.group_names, &d.group_label);
  d.xclass_text.assign(static_cast<size_t>(d.xclass_width), ' ');
  d.group_text.assign(static_cast<size_t>(d.group_width), ' ');
  *out = std::move(d);
  return kind;
}

// Builds the column names in order; the switches and the descriptor's widths decide which groups
// of columns appear.
std::vector<std::string> phantom_obs_columns(const FitPlotModel& m, const FitPlotDescriptor& d,
                                             const PhantomObsSwitches& s) {
  std::vector<std::string> out;
  const auto nc = static_cast<int32_t>(m.continuous.size());
  const bool regressors = !s.no_regressor_plots && (nc < 3 || s.regressor_override);
  const bool influence = !s.no_diagnostics_panel && !s.no_influence_columns;
  const bool classes = !s.no_class_information && d.kind >= 0;
  // Without a fit record the limits always accompany the class information, even when forced off.
  // With one, they need observation data and no forcing off, or either band; a single band brings
  // in all four columns.
  const bool limits = classes && ((!s.fit_record || (s.has_observation_data && !s.limits_forced_off)) ||
                                  s.mean_band || s.individual_band);
  if (regressors) {
    int32_t number = 0;
    for (const FitPlotEffect& e : m.effects)
      if (e.classes.empty() && !e.continuous.empty()) out.push_back("_X" + std::to_string(++number));
  }
  // The raw values of the continuous variables, numbered after the design
  // columns.
  if (classes)
    for (int32_t j = 0; j < nc; ++j) out.push_back("_X" + std::to_string(m.design_columns + 1 + j));
  out.insert(out.end(), {"Observation", "_YVAR"});
  if (classes && d.xclass_width > 0) out.push_back("_XCLAS_OBS");
  if (classes && d.group_width > 0) out.insert(out.end(), {"_GROUP_OBS", "_INDEX_OBS"});
  out.push_back("RespNum");
  if (m.weighted) out.push_back("Weight");
  out.insert(out.end(), {"Predicted", "Residual"});
  if (influence) {
    out.insert(out.end(), {"Leverage", "RStudent", "CooksD"});
    if (s.label_columns) out.insert(out.end(), {"_OutCooksDLabel", "_OutLevLabel"});
    if (s.observation_types) out.insert(out.end(), {"_RsByLevGroup", "_RsByLevIndex"});
  }
  if (limits) out.insert(out.end(), {"LCL", "UCL", "LCLM", "UCLM"});
  for (int32_t i = 0; i < s.id_variables; ++i) out.push_back("_ID" + std::to_string(i + 1));
  return out;
}

// Lists the x-axis level texts, the group texts and the type rows side by side, not crossed: 5 x
// levels, 2 groups and the 3 type rows give 5 rows. The descriptor's level counters are reset even
// when no row results, and its group_index ends as the number of groups.
std::vector<PhantomObsRow> phantom_obs_rows(const FitPlotModel& m, FitPlotDescriptor* d, bool type_rows) {
  std::vector<PhantomObsRow> rows;
  const auto nc = static_cast<int32_t>(m.continuous.size());
  const auto nk = static_cast<int32_t>(m.classes.size());
  bool xclass = d->xclass_width > 0, group = d->group_width > 0;
  std::fill(d->level_counters.begin(), d->level_counters.end(), 0);
  d->level_counters.resize(static_cast<size_t>(nk), 0);
  if (!xclass && !group && !type_rows) return rows;
  // Counting starts at 0 because the index is raised before each group row, making the first group
  // 1. Without groups every row carries 2147483647.
  d->group_index = group ? 0 : 2147483647;
  std::vector<int32_t> counters(static_cast<size_t>(nk), 0);
  auto text = [&](int32_t mark) {
    std::string t;
    for (int32_t j = 0; j < nk; ++j)
      if (d->usage[static_cast<size_t>(nc + j)] == mark) {
        if (!t.empty()) t += ' ';
        t += trimmed(m.classes[static_cast<size_t>(j)].levels[static_cast<size_t>(counters[static_cast<size_t>(j)])]);
      }
    return t;
  };
  // Advances the counters of one role like an odometer; false once all wrapped.
  auto advance = [&](int32_t mark) {
    // The last variable of the role moves fastest: with 2 and 3 levels the counters run 0 0, 0 1,
    // 0 2, 1 0 and so on for six rows. A full wrap leaves them all at 0.
    for (int32_t j = nk - 1; j >= 0; --j) {
      if (d->usage[static_cast<size_t>(nc + j)] != mark) continue;
      if (++counters[static_cast<size_t>(j)] < static_cast<int32_t>(m.classes[static_cast<size_t>(j)].levels.size()))
        return true;
      counters[static_cast<size_t>(j)] = 0;
    }
    return false;
  };
  bool xdone = !xclass, gdone = !group;
  int32_t types_done = type_rows ? 0 : 3;
  PhantomObsRow row{std::string(static_cast<size_t>(d->xclass_width), ' '),
                    std::string(static_cast<size_t>(d->group_width), ' '), d->group_index, 1.0, 0};
  // The row object is kept between passes, so a list that ends early repeats its last text and
  // index in the remaining rows.
  while (!xdone || !gdone || types_done < 3) {
    if (!xdone) row.xclass = text(1);
    if (!gdone) {
      row.group = text(2);
      row.group_index = ++d->group_index;
    }
    if (types_done < 3) {
      // The first three rows get types 2, 3 and 4 with labels 588 to 590; later rows fall back to
      // type 1 and label 0.
      row.type = 2.0 + types_done;
      row.type_label = 588 + types_done;
      ++types_done;
    } else {
      row.type = 1.0;
      row.type_label = 0;
    }
    rows.push_back(row);
    // Advancing comes after the row is stored, so the combination with all counters at 0 is
    // written too.
    if (!xdone && !advance(1)) xdone = true;
    if (!gdone && !advance(2)) gdone = true;
  }
  return rows;
}

std::vector<std::string> phantom_fit_columns(const FitPlotModel& m, const FitPlotDescriptor& d,
                                             const PhantomFitSwitches& s) {
  std::vector<std::string> out;
  // Both bands appear by default only without a fit record and when not forced off; a band
  // requested by its own switch appears regardless.
  const bool by_default = !s.fit_record && !s.limits_forced_off;
  const bool individual = s.individual_band || by_default;
  const bool mean = s.mean_band || by_default;
  // Numbers count used variables, not positions: if the first continuous variable is unused, the
  // second becomes _XCONT1.
  int32_t number = 0;
  for (size_t j = 0; j < m.continuous.size(); ++j)
    if (d.usage[j] != 0) out.push_back("_XCONT" + std::to_string(++number));
  if (d.xclass_width > 0) out.push_back("_XCLAS");
  if (d.group_width > 0) out.insert(out.end(), {"_GROUP_FIT", "_INDEX_FIT"});
  out.push_back("_Predicted_FIT");
  if (d.kind == 1) out.push_back("_Predicted2_FIT");
  if (individual) out.insert(out.end(), {"_LCL_FIT", "_UCL_FIT"});
  if (mean) out.insert(out.end(), {"_LCLM_FIT", "_UCLM_FIT"});
  return out;
}

// Gives each data object the range ends that only the other one reaches, so that both span the
// same values. Observed 2 to 10 against predicted 3 to 12 adds 12 to the observed rows and 2 to
// the fit rows.
RangeExtension range_extension_rows(const FitPlotDescriptor& d, int32_t contour_switch, bool both) {
  RangeExtension r;
  // A NaN end counts as different.
  const bool differ = !(d.observed_min == d.predicted_min) || !(d.observed_max == d.predicted_max);
  if (!both || !differ || d.kind != 1 || (contour_switch != 1 && contour_switch != 3)) return r;
  // A NaN end gets past the test above but fails these comparisons, so it adds no row.
  if (d.predicted_min < d.observed_min) r.observed_rows.push_back(d.predicted_min);
  if (d.predicted_max > d.observed_max) r.observed_rows.push_back(d.predicted_max);
  if (d.observed_min < d.predicted_min) r.fit_rows.push_back(d.observed_min);
  if (d.observed_max > d.predicted_max) r.fit_rows.push_back(d.observed_max);
  return r;
}
