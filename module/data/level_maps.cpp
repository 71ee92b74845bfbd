// Response-level maps and the design-column map. The column map finds, for
// each parameter of the group, the parameter of the step's layout it is; a
// group column that matches nothing ends the group with a message rather
// than shifting every later name onto the wrong parameter.
#include "module/data/level_maps.h"
#include "module/model/slopes_layout.h"

#include <algorithm>

#include "module/data/pass_support.h"
#include "module/frame/text.h"
#include "module/model/design_row.h"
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

// Whether group column gj of function g and master column mj of function m
// stand for the same levels of every CLASS variable.
bool columns_match(const DesignSpec* gs, const DesignFunction& g, int32_t gj, const DesignSpec* ms,
                   const DesignFunction& m, int32_t mj, int32_t* a, int32_t* b) {
  const int32_t na = list_column_levels(&g, gj, a);
  const int32_t nb = list_column_levels(&m, mj, b);
  if (na != nb || na != g.class_count) return false;
  for (int32_t q = 0; q < g.class_count; ++q)
    if (!same_level(gs->classes[g.all_classes[q]], a[q], ms->classes[m.all_classes[q]], b[q])) return false;
  return true;
}

}  // namespace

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
  build_master_layout(c, ms, step_intercepts);
  // The group's column tables tell which levels each column codes; the
  // group's build leaves them out, so they are made here when missing.
  for (int32_t i = 0; i < gs->function_count; ++i) {
    if (gs->functions[i].class_count > 0 && gs->functions[i].column_table == nullptr) {
      build_function_tables(c->design, 0, nullptr);
      break;
    }
  }
  const auto* step_names = static_cast<const ParameterText*>(c->parameter_names);
  const auto* step_labels = static_cast<const ParameterText*>(c->parameter_labels);
  const int32_t p = c->parameter_count;

  // Index of every group parameter in the step's layout.
  int32_t* index = take_array<int32_t>(c->step_pool2, std::max(p, 1));
  int32_t count = 0;
  int32_t* intercept_map = index;
  if (u == step_intercepts || master_response == nullptr) {
    for (int32_t j = 0; j < u; ++j) index[count++] = j;
  } else {
    const DesignVariable* rv = c->response_variable;
    for (int32_t j = 0; j < u; ++j) {
      for (int32_t t = 0; t < step_intercepts; ++t) {
        if (rv != nullptr && same_level(*rv, j, *master_response, t)) {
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

  int32_t* levels_a = take_array<int32_t>(c->step_pool2, 64 + 2 * static_cast<int64_t>(gs->class_count));
  int32_t* levels_b = take_array<int32_t>(c->step_pool2, 64 + 2 * static_cast<int64_t>(ms->class_count));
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
          if (columns_match(gs, g, j, ms, m, mj, levels_a, levels_b)) {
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
      for (int32_t t = 0; t < mg; ++t) index[count++] = mg > 1 ? position + intercept_map[t] : position;
    }
    ++mi;
  }
  free_from_pool(c->step_pool2, levels_a);
  free_from_pool(c->step_pool2, levels_b);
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
