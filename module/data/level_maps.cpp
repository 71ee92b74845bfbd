// Response-level maps and the design-column map. The column map finds, for
// each parameter of the group, the parameter of the step's layout it is; a
// group column that matches nothing ends the group with a message rather
// than shifting every later name onto the wrong parameter.
#include "module/data/level_maps.h"
#include "module/model/slopes_layout.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "module/data/pass_support.h"
#include "module/frame/text.h"
#include "module/model/design_row.h"
#include "module/model/labels.h"
#include "module/model/naming_support.h"
#include "module/model/parameter_names.h"
#include "module/data/pass_fields.h"
#include "module/data/fit_fields.h"

using namespace data_pass;

namespace {

bool is_intercept_function(const DesignFunction& f) {
  return f.continuous_count == 0 && f.class_count == 0 && f.effect_count == 0;
}

// First parameter of every (non-intercept) design function of the step's
// master specification; made once per step in the step pool.
void build_master_layout(ProcedureContext* c, const DesignSpec* master, int32_t step_intercepts) {
  DataPassFields* d = c->pass;
  if (d->master_first_parameter != nullptr) return;
  d->master_first_parameter = take_array<int32_t>(c->step_pool, master->function_count);
  d->master_parameter_count = take_array<int32_t>(c->step_pool, master->function_count);
  int64_t p = step_intercepts;
  for (int32_t i = 0; i < master->function_count; ++i) {
    const DesignFunction& f = master->functions[i];
    if (is_intercept_function(f)) continue;
    const int32_t m = slope_copies(c->slopes_layout, c->unequal_slopes, i, step_intercepts);
    d->master_first_parameter[i] = static_cast<int32_t>(p);
    d->master_parameter_count[i] = m * f.column_count;
    p += static_cast<int64_t>(m) * f.column_count;
  }
}

const char* level_text(const DesignVariable& v, int32_t level) {
  return (v.level_texts != nullptr && level >= 0 && level < v.level_count) ? v.level_texts[level] : nullptr;
}

bool same_level(const DesignVariable& a, int32_t la, const DesignVariable& b, int32_t lb) {
  const char* ta = level_text(a, la);
  const char* tb = level_text(b, lb);
  if (ta == nullptr || tb == nullptr) return la == lb;
  return compare_blank_padded_bytes(ta, a.formatted_width, tb, b.formatted_width) == 0;
}

// The column of constructed effect k of function f that column j of f
// stands for (-1 when the function's column table does not tell).
int32_t effect_column_of(const DesignFunction& f, int32_t j, int32_t k) {
  if (f.column_table != nullptr && f.column_row_width > k)
    return f.column_table[static_cast<int64_t>(j) * f.column_row_width + k];
  if (f.effect_count == 1 && f.class_count == 0) return j;
  return -1;
}

// The level text of a constructed effect's column: its column label.
bool same_effect_column(const DesignEffect& a, int32_t ja, const DesignEffect& b, int32_t jb) {
  if (ja < 0 || jb < 0 || ja >= a.column_count || jb >= b.column_count) return false;
  if (a.labels == nullptr || b.labels == nullptr) return ja == jb && a.column_count == b.column_count;
  const int32_t la = a.label_lengths[ja], lb = b.label_lengths[jb];
  if (la != lb) return false;
  return la == 0 ? ja == jb : std::memcmp(a.labels[ja], b.labels[jb], static_cast<size_t>(la)) == 0;
}

// Whether group column gj of function g and master column mj of function m
// stand for the same column of every constructed effect (matched through
// the effects' column labels) and the same level of every CLASS variable of
// the function.
bool columns_match(const DesignSpec* gs, const DesignFunction& g, int32_t gj, const DesignSpec* ms,
                   const DesignFunction& m, int32_t mj) {
  if (g.effect_count != m.effect_count || g.class_count != m.class_count) return false;
  for (int32_t k = 0; k < g.effect_count; ++k) {
    if (gs->effects == nullptr || ms->effects == nullptr) return false;
    if (!same_effect_column(gs->effects[g.effects[k]], effect_column_of(g, gj, k), ms->effects[m.effects[k]],
                            effect_column_of(m, mj, k)))
      return false;
  }
  if (g.class_count == 0) return true;
  if (g.column_table == nullptr || m.column_table == nullptr) return false;
  const int32_t* a = g.column_table + static_cast<int64_t>(gj) * g.column_row_width + (g.column_row_width - g.class_count);
  const int32_t* b = m.column_table + static_cast<int64_t>(mj) * m.column_row_width + (m.column_row_width - m.class_count);
  for (int32_t q = 0; q < g.class_count; ++q)
    if (!same_level(gs->classes[g.all_classes[q]], a[q], ms->classes[m.all_classes[q]], b[q])) return false;
  return true;
}

// Under BY the levels of the CLASS variables of collection, spline and lag
// effects change from group to group: their column labels are made afresh
// for the group (multimember and unsplit polynomial effects keep the labels
// their expansion gave them), and the column tables are rebuilt.
void relabel_group_effects(ProcedureContext* c, DesignSpec* gs) {
  for (int32_t e = 0; e < gs->effect_count; ++e) {
    DesignEffect& effect = gs->effects[e];
    if (effect.kind == kEffectMultimember || (effect.kind == kEffectPolynomial && !effect.split_member)) continue;
    effect.labels = nullptr;
    effect.label_lengths = nullptr;
    effect.longest_label = 0;
  }
  build_effect_column_names(c->design, 0, nullptr);
  build_function_tables(c->design, 0, nullptr);
}

// The group's column tables tell which levels each column codes; the
// group's build leaves them out, so they are made here when missing.
void prepare_group_column_tables(ProcedureContext* c, const DesignSpec* ms) {
  DesignSpec* gs = c->design->spec;
  if (c->by_count > 0 && gs->effect_count > 0 && gs != ms) {
    relabel_group_effects(c, gs);
    return;
  }
  for (int32_t i = 0; i < gs->function_count; ++i) {
    if (gs->functions[i].class_count > 0 && gs->functions[i].column_table == nullptr) {
      build_function_tables(c->design, 0, nullptr);
      return;
    }
  }
}

}  // namespace

void map_group_design_columns(ProcedureContext* c, int32_t k, int32_t* map) {
  const DesignSpec* gs = c->design->spec;
  const DesignSpec* ms = c->specifications != nullptr ? &c->specifications[0] : gs;
  for (int32_t v = 0; v < k; ++v) map[v] = gs == ms ? v : -1;
  if (gs == ms) return;
  prepare_group_column_tables(c, ms);
  int32_t group_column = 0, master_column = 0, mi = 0;
  for (int32_t gi = 0; gi < gs->function_count; ++gi) {
    const DesignFunction& g = gs->functions[gi];
    if (is_intercept_function(g)) continue;
    while (mi < ms->function_count && is_intercept_function(ms->functions[mi])) ++mi;
    if (mi >= ms->function_count) return;
    const DesignFunction& m = ms->functions[mi];
    for (int32_t j = 0; j < g.column_count && group_column + j < k; ++j) {
      int32_t match = -1;
      if (g.column_count == m.column_count) {
        match = j;
      } else {
        for (int32_t mj = 0; mj < m.column_count && match < 0; ++mj)
          if (columns_match(gs, g, j, ms, m, mj)) match = mj;
      }
      map[group_column + j] = match >= 0 ? master_column + match : -1;
    }
    group_column += g.column_count;
    master_column += m.column_count;
    ++mi;
  }
}

int32_t build_response_level_maps(ProcedureContext* c, MemoryPool* pool) {
  FitFields* f = c->fit;
  const DesignVariable* rv = c->response_variable;
  int32_t n = 2, r = 1;
  if (!c->events_trials && rv != nullptr && rv->level_count != 1) {
    n = rv->level_count;
    r = rv->ref_index >= 0 && rv->ref_index < n ? rv->ref_index : n - 1;
  }
  if (n < 1) n = 1;
  f->category_map = take_array<int32_t>(pool, 2 * static_cast<int64_t>(n), false);
  f->category_inverse = f->category_map + n;
  f->category_inverse_copy = take_array<int32_t>(pool, n, false);
  for (int32_t i = 0; i < n; ++i) f->category_map[i] = i < r ? i : i == r ? n - 1 : i - 1;
  for (int32_t i = 0; i < n; ++i) {
    f->category_inverse[f->category_map[i]] = i;
    f->category_inverse_copy[f->category_map[i]] = i;
  }
  f->level_count = n;
  f->reference_level = r;
  return 0;
}

int32_t build_design_column_map(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  FitFields* f = c->fit;
  const DesignSpec* gs = c->design->spec;
  const DesignSpec* ms = c->specifications != nullptr ? &c->specifications[0] : gs;
  const int32_t u = c->intercept_count;
  int32_t step_intercepts = u;
  const DesignVariable* master_response = nullptr;
  if (!c->events_trials && c->response_index >= 0 && c->response_index < ms->class_count) {
    master_response = &ms->classes[c->response_index];
    step_intercepts = std::max(1, master_response->level_count - 1);
  } else if (c->events_trials) {
    step_intercepts = 1;
  }
  const auto* step_names = static_cast<const ParameterText*>(c->parameter_names);
  const auto* step_labels = static_cast<const ParameterText*>(c->parameter_labels);
  // The step's name list decides how many intercept positions the full
  // layout has: one per response level (no level skipped) when the levels
  // of a data-ordered response may come in another order in each group.
  bool master_skips_reference = true;
  if (step_names != nullptr && c->first_slope_name != nullptr) {
    const auto named = static_cast<int32_t>(static_cast<const ParameterText*>(c->first_slope_name) - step_names);
    if (master_response != nullptr && named == master_response->level_count && named > step_intercepts) {
      step_intercepts = named;
      master_skips_reference = false;
    }
  }
  build_master_layout(c, ms, step_intercepts);
  prepare_group_column_tables(c, ms);
  const int32_t p = c->parameter_count;

  // Index of every group parameter in the step's layout.
  int32_t* index = take_array<int32_t>(c->step_pool2, std::max(p, 1));
  int32_t count = 0;
  int32_t* intercept_map = index;
  if (u == step_intercepts || master_response == nullptr) {
    for (int32_t j = 0; j < u; ++j) index[count++] = j;
  } else {
    // Intercept j of the group belongs to the group's j-th non-reference
    // level; it is the step's intercept of the same level.
    const DesignVariable* rv = c->response_variable;
    const int32_t group_reference = rv != nullptr ? reference_level_index(rv) : INT32_MAX;
    const int32_t master_reference = master_skips_reference ? reference_level_index(master_response) : INT32_MAX;
    for (int32_t j = 0; j < u; ++j) {
      const int32_t gl = j >= group_reference ? j + 1 : j;
      for (int32_t t = 0; t < step_intercepts; ++t) {
        const int32_t ml = t >= master_reference ? t + 1 : t;
        if (rv != nullptr && same_level(*rv, gl, *master_response, ml)) {
          index[count++] = t;
          break;
        }
      }
    }
  }
  int32_t result = 0;
  if (count != u) {
    host_issue_message(372, 1921, 9, "Intercept");
    result = -3;
  }

  int32_t mi = 0;
  for (int32_t gi = 0; gi < gs->function_count && result == 0; ++gi) {
    while (mi < ms->function_count && is_intercept_function(ms->functions[mi])) ++mi;
    if (mi >= ms->function_count) {
      result = -3;
      break;
    }
    const DesignFunction& g = gs->functions[gi];
    const DesignFunction& m = ms->functions[mi];
    const int32_t mg = slope_copies(c->slopes_layout, c->unequal_slopes, mi, u);
    const int32_t mm = slope_copies(c->slopes_layout, c->unequal_slopes, mi, step_intercepts);
    const int32_t base = d->master_first_parameter[mi];
    for (int32_t j = 0; j < g.column_count && result == 0; ++j) {
      int32_t match = -1;
      if (g.column_count == m.column_count) {
        match = j;
      } else {
        for (int32_t mj = 0; mj < m.column_count; ++mj) {
          if (columns_match(gs, g, j, ms, m, mj)) {
            match = mj;
            break;
          }
        }
      }
      if (match < 0) {
        host_issue_message(372, 1921, g.name != nullptr ? static_cast<int32_t>(get_text_length(g.name)) : 0,
                           g.name != nullptr ? g.name : "");
        result = -3;
        break;
      }
      const int32_t position = base + match * mm;
      // A column repeated per response function in the step's layout takes
      // the copy of each of the group's functions, also when the group has
      // only one.
      for (int32_t t = 0; t < mg; ++t) index[count++] = mm > 1 ? position + intercept_map[t] : position;
    }
    ++mi;
  }
  if (result != 0) {
    free_from_pool(c->step_pool2, index);
    raise_worst_status(c, 108);
    return result;
  }
  // The group's name and label records, in the group's parameter order.
  auto* records = take_array<ParameterNameRecord>(c->by_pool, 2 * static_cast<int64_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    if (step_names != nullptr) {
      records[i].length = static_cast<int32_t>(step_names[index[i]].length);
      records[i].text = step_names[index[i]].text;
    }
    if (step_labels != nullptr) {
      records[count + i].length = static_cast<int32_t>(step_labels[index[i]].length);
      records[count + i].text = step_labels[index[i]].text;
    }
  }
  d->group_names = records;
  d->group_labels = records + count;
  d->group_name_count = count;
  f->parameter_names = step_names != nullptr ? records : nullptr;
  // The step position of every group parameter, for the data sets laid out
  // by the step's parameters.
  d->group_step_positions = take_array<int32_t>(c->by_pool, std::max(count, 1));
  std::copy(index, index + count, d->group_step_positions);
  free_from_pool(c->step_pool2, index);
  return 0;
}
