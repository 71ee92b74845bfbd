// Coefficient rows from effect specifications: each row of a CONTRAST
// statement is a sequence of terms, each an effect of the model with its
// values, which go to the effect's design columns. Under the
// less-than-full-rank coding a row is completed: the coefficients of each
// effect are spread over the cells of the effects that contain it (and that
// no other effect of the row already accounts for), so that the row stays
// estimable.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "module/frame/namelist.h"
#include "module/hypotheses/hypotheses.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/model/design_row.h"
#include "module/frame/missing.h"

namespace {

// How many coefficients a CLASS main effect takes under its coding.
constexpr int32_t kDesignColumnsNote = 5351;

// Level indices of a function's cell, in its CLASS-list order; null for a
// function without CLASS variables.
const int32_t* cell_levels(const DesignFunction& f, int32_t cell) {
  if (f.class_count == 0 || f.observed_cells == nullptr) return nullptr;
  return f.observed_cells + static_cast<int64_t>(cell) * f.class_count;
}

int32_t shared_classes(const DesignFunction& a, const DesignFunction& b) {
  return match_name_lists(reinterpret_cast<const char*>(a.all_classes), a.class_count, nullptr,
                          reinterpret_cast<const char*>(b.all_classes), b.class_count, nullptr, 4);
}

// Spreads L's coefficients over M's columns; false when it cannot.
bool spread(const DesignFunction& l, const DesignFunction& m, double* row) {
  if (l.effect_count > 0 || m.effect_count > 0) return false;
  // A function without CLASS variables has one cell; the intercepts of a
  // model with several of them each pair with the whole of the other effect,
  // so their coefficients spread together.
  if (l.class_count == 0 && l.continuous_count + l.column_count >= 1 && (l.column_count == 1 || l.continuous_count == 0)) {
    double value = 0;
    for (int32_t a = 0; a < l.column_count; ++a) value += row[l.first_column + a];
    if (value != 0)
      for (int32_t j = 0; j < m.column_count; ++j) row[m.first_column + j] += value / m.column_count;
    return true;
  }
  std::vector<int32_t> in_l(static_cast<size_t>(l.class_count) * std::max(m.class_count, 1) + 1);
  std::vector<int32_t> in_m(in_l.size());
  const int32_t pairs = match_name_lists(reinterpret_cast<const char*>(l.all_classes), l.class_count, in_l.data(),
                                         reinterpret_cast<const char*>(m.all_classes), m.class_count, in_m.data(), 4);
  for (int32_t a = 0; a < l.column_count; ++a) {
    const double value = row[l.first_column + a];
    if (value == 0) continue;
    const int32_t* la = cell_levels(l, a);
    if (la == nullptr) return false;
    std::vector<int32_t> matches;
    for (int32_t b = 0; b < m.column_count; ++b) {
      const int32_t* mb = cell_levels(m, b);
      if (mb == nullptr) return false;
      bool same = true;
      for (int32_t k = 0; k < pairs && same; ++k) same = la[in_l[static_cast<size_t>(k)]] == mb[in_m[static_cast<size_t>(k)]];
      if (same) matches.push_back(b);
    }
    for (int32_t b : matches) row[m.first_column + b] += value / static_cast<double>(matches.size());
  }
  return true;
}

// Completes one row; gives the number of failures.
int32_t complete_row(const DesignSpec* spec, const int32_t* listed, int32_t listed_count, const uint8_t* taken,
                     double* row) {
  int32_t failures = 0;
  for (int32_t i = 0; i < listed_count; ++i) {
    const DesignFunction& l = spec->functions[listed[i]];
    for (int32_t mi = 0; mi < spec->function_count; ++mi) {
      const DesignFunction& m = spec->functions[mi];
      if (taken[mi] || compare_effect_containment(&l, &m) != kRelationContained) continue;
      const int32_t c = l.class_count;
      if (c + l.continuous_count == 0 && m.continuous_count != 0) continue;
      bool covered = false;
      for (int32_t k = 0; k < listed_count && !covered; ++k) {
        const DesignFunction& kf = spec->functions[listed[k]];
        if (listed[k] == listed[i] || compare_effect_containment(&l, &kf) != kRelationContained) continue;
        covered = shared_classes(m, kf) > c;
      }
      if (covered) continue;
      if (!spread(l, m, row)) ++failures;
    }
  }
  return failures;
}

// Coefficients a function with constructed effects takes: its columns
// times, for the lead of a split (linked) group, the group's size, since
// the group's functions follow it with their columns.
int32_t count_effect_levels(const DesignSpec* spec, const DesignFunction& f) {
  int64_t m = f.column_count;
  for (int32_t k = 0; k < f.effect_count; ++k) {
    const DesignEffect& e = spec->effects[f.effects[k]];
    if (e.split_member && !e.later_column) m *= std::max(e.group_size, 1);
  }
  return static_cast<int32_t>(std::min<int64_t>(m, INT32_MAX));
}

// Variables a function involves, its constructed effects counted by kind.
int32_t count_function_variables(const DesignSpec* spec, const DesignFunction& f) {
  int32_t v = f.class_count + f.continuous_count;
  for (int32_t k = 0; k < f.effect_count; ++k) {
    const DesignEffect& e = spec->effects[f.effects[k]];
    switch (e.kind) {
      case kEffectMultimember: v += e.class_count; break;
      case kEffectCollection: v += e.class_count + e.continuous_count; break;
      case kEffectSpline: v += e.continuous_count; break;
      case kEffectPolynomial: v += e.polynomial ? e.polynomial->variable_count : e.continuous_count; break;
      case kEffectLag: v += (e.lag ? e.lag->within_count : 0) + 2; break;
      default: break;
    }
  }
  return v;
}

// A function made of one constructed effect of one continuous variable
// (a spline or polynomial of x): given one value, it stands for x.
bool single_variable_effect(const DesignSpec* spec, const DesignFunction& f) {
  if (f.effect_count != 1 || f.class_count != 0 || f.continuous_count != 0) return false;
  const DesignEffect& e = spec->effects[f.effects[0]];
  const bool one = e.kind == kEffectPolynomial ? (e.polynomial && e.polynomial->variable_count == 1)
                                              : e.continuous_count == 1;
  return one && e.class_count == 0 && count_function_variables(spec, f) == 1;
}

// The columns of F's run at x = value, written at F's columns of the row.
void evaluate_at_value(CoefficientSpec* s, int32_t function, double value, double* row) {
  DesignObject* design = s->design;
  DesignSpec* working = design->spec;
  const int32_t w = function - s->function_shift;
  const DesignFunction& f = working->functions[w];
  const DesignEffect& e = working->effects[f.effects[0]];
  const int32_t variable = e.continuous[0];
  const int32_t others = working->other_count;
  std::vector<double> saved(design->numeric_values, design->numeric_values + others);
  for (int32_t j = 0; j < others; ++j) design->numeric_values[j] = missing_dot();
  design->numeric_values[variable] = value;
  std::vector<double> full(static_cast<size_t>(std::max(working->total_columns, 1)), 0.0);
  const int32_t total = compute_function_rows(design, w, 0, full.data());
  std::copy(saved.begin(), saved.end(), design->numeric_values);
  const int32_t to = s->spec->functions[function].first_column;
  for (int32_t c = 0; c < total; ++c) row[to + c] = full[static_cast<size_t>(f.first_column + c)];
}

}  // namespace

CoefficientRows* build_coefficient_rows(CoefficientSpec* s) {
  const DesignSpec* spec = s->spec;
  const int32_t nf = spec->function_count;
  for (int32_t t = 0; t < s->term_count; ++t) {
    const int32_t f = s->term_functions[t];
    if (f < 0 || f >= nf || spec->functions[f].column_count <= 0) return nullptr;
  }
  const int32_t columns = spec->total_columns;
  const int32_t rows = std::max(s->rows, 1);
  auto* result = static_cast<CoefficientRows*>(take_zeroed(s->pool, sizeof(CoefficientRows)));
  result->spec = s->spec;
  result->row_count = rows;
  result->values = take_zeroed_array<double>(s->pool, std::max<int64_t>(int64_t{rows} * columns, 1));
  if (s->term_count == 0) return result;
  std::vector<uint8_t> taken(static_cast<size_t>(nf));
  std::vector<int32_t> listed;
  // The (function, first column) of each term of the row: a term that names
  // them again overwrites the values before it, as a copy does.
  std::vector<std::pair<int32_t, int32_t>> named;
  const char* repeated = nullptr;
  int32_t term = 0, value_at = 0, failures = 0;
  for (int32_t r = 0; r < rows && term < s->term_count; ++r) {
    const int32_t terms_in_row = s->row_term_counts ? s->row_term_counts[r] : s->term_count;
    if (terms_in_row <= 0) continue;
    double* row = result->values + static_cast<int64_t>(r) * columns;
    std::fill(taken.begin(), taken.end(), 0);
    listed.clear();
    named.clear();
    for (int32_t k = 0; k < terms_in_row && term < s->term_count; ++k, ++term) {
      const int32_t fi = s->term_functions[term];
      const DesignFunction& f = spec->functions[fi];
      const int32_t offset = s->term_offsets ? s->term_offsets[term] : 0;
      const int32_t n = s->value_counts[term];
      // Under the less-than-full-rank coding the main effect of a CLASS
      // variable has columns only for the levels with used observations;
      // its coefficients are still given per level, as the class levels
      // list them.
      // The levels are those of the model's design (the CONTRAST copy
      // keeps no level counts).
      const DesignSpec* working = s->design != nullptr ? s->design->spec : nullptr;
      const int32_t wf = fi - s->function_shift;
      const int32_t variable = f.class_count == 1 ? (f.all_classes ? f.all_classes[0] : f.crossed[0]) : -1;
      const bool per_level = working != nullptr && (spec->flags & kSpecFullRank) == 0 && offset == 0 &&
                             f.effect_count == 0 && f.continuous_count == 0 && variable >= 0 &&
                             variable < working->class_count && wf >= 0 && wf < working->function_count &&
                             working->functions[wf].column_count == f.column_count &&
                             working->classes[variable].level_count > f.column_count;
      const int32_t m = per_level ? working->classes[variable].level_count
                        : offset > 0 ? 1
                        : f.effect_count > 0 ? count_effect_levels(spec, f)
                                             : f.column_count;
      const char* name = f.label && f.label[0] ? f.label : (f.name ? f.name : "");
      if (n > m && !s->quiet) {
        host_issue_message(172, 236, name, m);
        // R's habit of one coefficient per level, under a coding with fewer
        // columns than levels.
        if ((spec->flags & kSpecFullRank) != 0 && offset == 0 && f.effect_count == 0 && f.continuous_count == 0 &&
            f.class_count == 1)
          host_issue_message(172, kDesignColumnsNote, name, m, m == 1 ? "" : "s");
      }
      const std::pair<int32_t, int32_t> key{fi, offset};
      if (std::find(named.begin(), named.end(), key) != named.end()) {
        if (repeated == nullptr) repeated = name;
      } else {
        named.push_back(key);
      }
      // A split group's functions follow its lead and are given with it.
      const int32_t run = f.effect_count > 0 ? function_run_length(spec, fi) : 1;
      for (int32_t j = fi; j < fi + run; ++j) {
        taken[static_cast<size_t>(j)] = 1;
        listed.push_back(j);
      }
      const bool single = f.effect_count > 0 && single_variable_effect(spec, f);
      if (per_level) {
        // Weight on a level without a column makes the row not estimable.
        const DesignFunction& wfn = working->functions[wf];
        std::vector<int32_t> levels(static_cast<size_t>(working->class_count), 0);
        for (int32_t j = 0; j < std::min(n, m); ++j) {
          const double value = s->values[value_at + j];
          levels[static_cast<size_t>(variable)] = j;
          const int32_t cell = find_cell_index(&wfn, levels.data());
          if (cell >= 0 && cell < wfn.observed_cell_count && cell < f.column_count) row[f.first_column + cell] = value;
          else if (value != 0) row[f.first_column] = missing_dot();
        }
      } else if (single && n == 1 && s->design != nullptr) {
        evaluate_at_value(s, fi, s->values[value_at], row);
      } else {
        if (single && n >= 2 && !s->quiet) host_issue_message(174, 38, name);
        for (int32_t j = 0; j < std::min(n, m); ++j) row[f.first_column + offset + j] = s->values[value_at + j];
      }
      value_at += n;
    }
    if (s->complete_containing)
      failures += complete_row(spec, listed.data(), static_cast<int32_t>(listed.size()), taken.data(), row);
  }
  if (failures > 0 && !s->quiet) host_issue_message(183, 300);
  // Last values win here, while ESTIMATE adds the repeats: the same text
  // means two things, so the statement says which it is.
  if (repeated != nullptr && !s->quiet && s->repeat_noted != nullptr && *s->repeat_noted == 0) {
    const std::string label = cut_for_message(s->label ? s->label : "");
    host_issue_message(183, 301, message_length(label), label.c_str(), repeated);
    *s->repeat_noted = 1;
  }
  return result;
}
