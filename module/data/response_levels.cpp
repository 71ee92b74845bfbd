// Response levels and parameter bookkeeping of a BY group.
#include "module/data/response_levels.h"
#include "module/model/slopes_layout.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "module/data/level_maps.h"
#include "module/data/observation_store.h"
#include "module/data/pass_support.h"
#include "module/frame/containment_entry.h"
#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "module/frame/text.h"
#include "module/model/design_row.h"
#include "module/model/levelize.h"
#include "platform/dataset.h"
#include "module/data/pass_fields.h"
#include "module/data/fit_fields.h"

using namespace data_pass;

namespace {

bool cumulative_model(const ProcedureContext* c) {
  return !c->nominal_response && c->model_code != 4 && c->model_code != 5 && c->model_code != 6;
}

// The lookup view: the level texts in ascending byte order with each text's
// level index alongside (Shell sort with halving gaps).
void rebuild_lookup_view(DesignVariable* v) {
  const int32_t n = v->level_count;
  if (v->lookup_texts == nullptr || v->lookup_index == nullptr) return;
  for (int32_t i = 0; i < n; ++i) {
    v->lookup_texts[i] = v->level_texts[i];
    v->lookup_index[i] = i;
  }
  const auto width = static_cast<size_t>(v->formatted_width);
  for (int32_t gap = n / 2; gap > 0; gap /= 2)
    for (int32_t i = gap; i < n; ++i)
      for (int32_t j = i - gap; j >= 0 && std::memcmp(v->lookup_texts[j], v->lookup_texts[j + gap], width) > 0;
           j -= gap) {
        std::swap(v->lookup_texts[j], v->lookup_texts[j + gap]);
        std::swap(v->lookup_index[j], v->lookup_index[j + gap]);
      }
  build_lookup_hash(nullptr, v);
}

// Rewrites the response slot of every stored record with its new level.
// Spilled records are read, renumbered and written back in place a block
// at a time (one record at a time when no block can be had); the file's
// place is left at its end, where the store's writes leave it.
void renumber_spilled_records(ProcedureContext* c, const int32_t* map) {
  flush_spilled_records(c);
  const int32_t slot = c->fit->response_slot;
  const int64_t count = static_cast<int64_t>(c->pass->stored);
  auto renumber = [&](double* record) {
    const auto old = static_cast<int32_t>(record[slot]);
    record[slot] = old >= 0 ? map[old] : old;
  };
  int64_t i = 0;
  for (; i < count; ++i) {
    double* kept = stored_record_in_memory(c, i);
    if (kept == nullptr) break;
    renumber(kept);
  }
  if (i >= count) return;
  constexpr int64_t kBlockBytes = int64_t{4} << 20;
  const int64_t bytes = c->record_bytes;
  int64_t block_records = std::min<int64_t>(count - i, std::max<int64_t>(1, kBlockBytes / bytes));
  double* const single = c->fit->record_block + 1;
  auto* block = block_records > 1 ? static_cast<double*>(pool_alloc(c->by_pool, block_records * bytes, 8228)) : nullptr;
  if (block == nullptr) {
    host_clear_alloc_failure();
    block = single;
    block_records = 1;
  }
  int32_t status = 0;
  for (; status == 0 && i < count; i += block_records) {
    const int64_t n = std::min(block_records, count - i);
    status = host_util_position(c->spill_file, i * bytes);
    if (status == 0) status = host_util_read(c->spill_file, block, n * bytes);
    if (status != 0) break;
    for (int64_t k = 0; k < n; ++k) renumber(block + k * c->record_doubles);
    status = host_util_position(c->spill_file, i * bytes);
    if (status == 0) status = host_util_write(c->spill_file, block, n * bytes);
  }
  if (block != single) free_from_pool(c->by_pool, block);
  if (status != 0) {
    host_issue_message(372, 1920, status);
    raise_worst_status(c, kStopFatalAnalysis);
    host_stop_procedure(kStopFatalAnalysis, 0);
  }
}

// Parameters of the group from the intercept count and the effects.
void recount_parameters(ProcedureContext* c) {
  FitFields* f = c->fit;
  const DesignSpec* spec = c->design->spec;
  const int32_t u = c->intercept_count;
  int64_t p = u;
  for (int32_t i = 0; i < spec->function_count; ++i) {
    const DesignFunction& fn = spec->functions[i];
    const int32_t m = slope_copies(c->slopes_layout, c->unequal_slopes, i, u);
    for (int32_t j = 0; j < fn.column_count && f->column_parameter_counts != nullptr; ++j)
      if (fn.first_column + j >= 0 && fn.first_column + j < c->slope_column_count)
        f->column_parameter_counts[fn.first_column + j] = m;
    f->effect_first_parameter[i] = static_cast<int32_t>(p);
    f->effect_parameter_count[i] = m * fn.column_count;
    p += static_cast<int64_t>(m) * fn.column_count;
  }
  c->parameter_count = static_cast<int32_t>(p);
}

}  // namespace

void note_value_outside_levels(ProcedureContext* c, const char* text, int32_t length) {
  DataPassFields* d = c->pass;
  const int32_t w = d->not_level_width;
  if (w <= 0) return;
  for (int32_t i = 0; i < d->not_level_count; ++i)
    if (compare_blank_padded_bytes(d->not_levels + static_cast<int64_t>(i) * w, w, text, length) == 0) return;
  if (d->not_level_count == d->not_level_capacity) {
    const int32_t capacity = d->not_level_capacity == 0 ? 8 : 2 * d->not_level_capacity;
    char* grown = take_array<char>(c->step_pool2, static_cast<int64_t>(capacity) * w, false);
    if (d->not_levels != nullptr) {
      std::memcpy(grown, d->not_levels, static_cast<size_t>(d->not_level_count) * static_cast<size_t>(w));
      free_from_pool(c->step_pool2, d->not_levels);
    }
    d->not_levels = grown;
    d->not_level_capacity = capacity;
  }
  put_padded_text(d->not_levels + static_cast<int64_t>(d->not_level_count) * w, w, text, length);
  ++d->not_level_count;
}

namespace {

// A response level that the options name but the group lacks ends the
// group. With BY groups it ends that group alone, as the other refusals of
// a group do (the step fails, but the groups that were analysed keep their
// rows in the output data sets); without them it fails the step.
int32_t group_refusal_status(const ProcedureContext* c) { return group_failure_status(c, 112); }

}  // namespace

int32_t settle_response_levels(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  FitFields* f = c->fit;
  DesignVariable* rv = c->response_variable;
  const int32_t n = d->found_levels;
  double* freq = f->level_frequency_totals;
  double* weight = f->level_weight_totals;
  freq[n] = weight[n] = 0;
  int32_t empty = 0;
  for (int32_t i = 0; i < n; ++i) {
    freq[n] += freq[i];
    weight[n] += weight[i];
    if (freq[i] == 0) ++empty;
  }
  int32_t* map = take_array<int32_t>(c->by_pool, n + 1, false);
  for (int32_t i = 0; i < n; ++i) map[i] = i;
  const int32_t old_ref = rv != nullptr ? rv->ref_index : -1;
  d->dropped_levels = empty;
  int32_t result = 0;
  if (empty > 0 && rv != nullptr) {
    int32_t next = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (freq[i] != 0) {
        map[i] = next;
        freq[next] = freq[i];
        weight[next] = weight[i];
        std::swap(rv->level_texts[next], rv->level_texts[i]);
        if (rv->levels != nullptr) std::swap(rv->levels[next], rv->levels[i]);
        ++next;
      } else {
        map[i] = -1;
        note_value_outside_levels(c, rv->level_texts[i], rv->formatted_width);
      }
    }
    // Texts of dropped levels stay behind the kept ones (the swaps above
    // moved them there), so the arrays still own every buffer.
    freq[next] = freq[n];
    weight[next] = weight[n];
    rv->level_count = n - empty;
    rebuild_lookup_view(rv);
    const int32_t count = rv->level_count;
    int32_t ref = old_ref;
    if (cumulative_model(c)) {
      ref = count - 1;
    } else if (old_ref >= 0 && old_ref < n && map[old_ref] < 0) {
      if (c->response_ref_code == kRefFirst) {
        ref = 0;
      } else if (c->response_ref_code == kRefByValue) {
        const char* text = c->response_ref_text != nullptr ? c->response_ref_text : "";
        const std::string shown = cut_for_message(text, get_trimmed_length(text, get_text_length(text)));
        host_issue_message(372, 652, rv->descriptor->name_length, rv->descriptor->name, message_length(shown),
                           shown.c_str());
        result = group_refusal_status(c);
        raise_worst_status(c, result);
        ref = count - 1;
      } else {
        ref = count - 1;
      }
    } else if (old_ref >= 0) {
      int32_t kept = 0;
      for (int32_t i = 0; i <= old_ref && i < n; ++i) kept += map[i] >= 0 ? 1 : 0;
      ref = kept - 1;
    }
    rv->ref_index = ref;
    if (!c->multipass) renumber_spilled_records(c, map);
    // Counts of the group.
    const int32_t levels = rv->level_count;
    if (levels == 1) {
      if (!c->noint) {
        host_issue_message(372, 51);
        raise_worst_status(c, 108);
        if (result == 0) result = 108;
      } else {
        c->intercept_count = 1;
      }
    } else if (levels >= 2) {
      c->intercept_count = levels - 1;
    } else {
      c->intercept_count = 0;
    }
    recount_parameters(c);
  }
  map[n] = old_ref;
  d->level_index_map = map;
  c->response_level_count = rv != nullptr ? rv->level_count : n;
  return result;
}

int32_t settle_event_level(ProcedureContext* c) {
  DesignVariable* rv = c->response_variable;
  int32_t result = 0;
  if (!c->events_trials && rv != nullptr && cumulative_model(c) && c->intercept_count <= 1 &&
      c->response_event_code != 0) {
    if (c->intercept_count == 0) {
      rv->ref_index = 1;
    } else if (c->response_event_code == kRefFirst) {
      rv->ref_index = 1;
    } else if (c->response_event_code == kRefLast) {
      rv->ref_index = 0;
    } else {
      const char* text = c->response_event_text != nullptr ? c->response_event_text : "";
      const auto length = static_cast<int32_t>(get_trimmed_length(text, get_text_length(text)));
      auto matches = [&](int32_t level) {
        if (level >= rv->level_count) return false;
        const char* t = rv->level_texts[level];
        const auto l = static_cast<int32_t>(get_trimmed_length(t, rv->formatted_width));
        return l == length && std::memcmp(t, text, static_cast<size_t>(l)) == 0;
      };
      if (matches(0)) {
        rv->ref_index = 1;
      } else if (matches(1)) {
        rv->ref_index = 0;
      } else {
        const std::string shown = cut_for_message(text, length);
        host_issue_message(372, 606, message_length(shown), shown.c_str());
        // Name the levels, so that a misspelt or miscoded EVENT= value can
        // be put right from the log alone.
        std::string levels;
        for (int32_t level = 0; level < rv->level_count; ++level) {
          const char* t = rv->level_texts[level];
          const auto l = static_cast<size_t>(get_trimmed_length(t, rv->formatted_width));
          size_t skip = 0;
          while (skip < l && t[skip] == ' ') ++skip;
          levels += (level ? ", " : "") + cut_for_message(t + skip, static_cast<int64_t>(l - skip));
        }
        host_log_printf("%3zThe levels of the response are: %s.", levels.c_str());
        result = group_refusal_status(c);
        raise_worst_status(c, result);
      }
    }
  }
  if (c->intercept_count >= 1) build_response_level_maps(c, c->by_pool);
  return result;
}

int32_t settle_parameter_status(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  FitFields* f = c->fit;
  const DesignSpec* spec = c->design->spec;
  const int32_t n = d->found_levels;
  const int32_t columns = c->events_trials ? 3 : n + 1;
  // CLASS variables with levels that no used observation has.
  EmptyLevelNode** tail = &d->empty_levels;
  for (int32_t j = 0; j < spec->class_count && d->class_tables != nullptr; ++j) {
    if (j == c->response_index) continue;
    const DesignVariable& v = spec->classes[j];
    const double* table = d->class_tables[j];
    if (table == nullptr) continue;
    int32_t empty = 0;
    for (int32_t l = 0; l < v.level_count; ++l) empty += table[static_cast<int64_t>(l) * columns + columns - 1] == 0;
    if (empty == 0) continue;
    auto* node = take_array<EmptyLevelNode>(c->by_pool, 1);
    node->variable = j;
    node->count = empty;
    node->levels = take_array<int32_t>(c->by_pool, empty);
    int32_t e = 0;
    for (int32_t l = 0; l < v.level_count; ++l)
      if (table[static_cast<int64_t>(l) * columns + columns - 1] == 0) node->levels[e++] = l;
    int32_t reference = (spec->flags & kSpecFullRank) ? v.ref_index : v.level_count - 1;
    if (reference < 0) reference = v.level_count - 1;
    bool reference_empty = std::find(node->levels, node->levels + empty, reference) != node->levels + empty;
    if (reference_empty) {
      for (int32_t l = v.level_count - 1; l >= 0; --l)
        if (std::find(node->levels, node->levels + empty, l) == node->levels + empty) {
          reference = l;
          break;
        }
    }
    node->reference = reference;
    *tail = node;
    tail = &node->next;
  }
  // Parameter status: '1' estimable, '0' fixed at zero.
  const int32_t p = c->parameter_count, u = c->intercept_count;
  char* status = take_array<char>(c->by_pool, p + 1);
  std::memset(status, '1', static_cast<size_t>(p));
  if (c->noint) std::memset(status, '0', static_cast<size_t>(std::min(p, c->ordinal_response ? 1 : u)));
  if ((spec->flags & kSpecFullRank) && d->empty_levels != nullptr) {
    // A BY group's design is built without its column tables unless a
    // post-fitting statement needs them; the columns of an empty level are
    // found through them, so that every group fixes the same columns whatever
    // statements the step has.
    for (int32_t i = 0; i < spec->function_count; ++i)
      if (spec->functions[i].class_count > 0 && spec->functions[i].column_table == nullptr) {
        build_function_tables(c->design, 0, nullptr);
        break;
      }
    int32_t levels[256];
    for (int32_t i = 0; i < spec->function_count; ++i) {
      const DesignFunction& fn = spec->functions[i];
      if (fn.class_count == 0 || fn.class_count > 128) continue;
      for (int32_t col = 0; col < fn.column_count; ++col) {
        const int32_t written = list_column_levels(&fn, col, levels);
        const int32_t own = written - fn.class_count;
        bool empty_level = false;
        for (int32_t q = 0; q < fn.class_count && own >= 0; ++q)
          for (EmptyLevelNode* e = d->empty_levels; e != nullptr; e = e->next)
            if (e->variable == fn.all_classes[q] && std::find(e->levels, e->levels + e->count, levels[own + q]) !=
                                                        e->levels + e->count)
              empty_level = true;
        if (!empty_level) continue;
        const int32_t column = fn.first_column + col;
        const int32_t m = f->column_parameter_counts != nullptr ? f->column_parameter_counts[column] : 1;
        const int32_t at = f->effect_first_parameter[i] + col * m;
        for (int32_t t = 0; t < m && at + t < p; ++t) status[at + t] = '0';
      }
    }
  }
  ZeroColumnNode** ztail = &d->zero_columns;
  for (int32_t j = 0; j < c->slope_column_count && u + j < p; ++j) {
    if (status[u + j] != '0') continue;
    auto* node = take_array<ZeroColumnNode>(c->by_pool, 1);
    node->column = j;
    *ztail = node;
    ztail = &node->next;
  }
  f->group_parameter_chars = status;
  // Effect states of selection ('0' forced in, '1' in the starting model,
  // '2' out) and the model-membership string of the parameters: without
  // selection every effect is in.
  const int32_t n_fun = spec->function_count;
  d->effect_state = take_array<char>(c->by_pool, n_fun + 1);
  std::memset(d->effect_state, '0', static_cast<size_t>(n_fun));
  f->effect_status = d->effect_state;
  f->effects_in_model = n_fun;
  if (c->exactonly || f->flag_strings == nullptr) return 0;
  std::memset(f->flag_strings, '0', static_cast<size_t>(p));
  if (c->noint) {
    const bool several = c->unequal_slopes || c->model_code == 4 || c->model_code == 5 || c->model_code == 6;
    std::memset(f->flag_strings, '3', static_cast<size_t>(std::min(p, several ? u : 1)));
  }
  if (c->selection >= 1 && c->selection <= 4) {
    const int32_t include = std::clamp(c->include, 0, n_fun);
    const int32_t start = std::clamp(std::max(c->start, include), 0, n_fun);
    for (int32_t i = 0; i < n_fun; ++i) d->effect_state[i] = i < include ? '0' : i < start ? '1' : '2';
    // INCLUDE=EQUALSLOPES and START=EQUALSLOPES name the equal-slopes
    // effects wherever the MODEL statement writes them.
    const int32_t include_named = std::max(c->include_equalslopes, 0);
    const int32_t start_named = std::max(c->start_equalslopes, 0);
    std::vector<int32_t> named;  // the equal-slopes effects named, in order
    for (int32_t i = 0; i < n_fun && static_cast<int32_t>(named.size()) < std::max(include_named, start_named); ++i) {
      if (!equal_slopes_effect(c->slopes_layout, i)) continue;
      const auto k = static_cast<int32_t>(named.size());
      if (k < include_named) d->effect_state[i] = '0';
      else if (d->effect_state[i] == '2') d->effect_state[i] = '1';
      named.push_back(i);
    }
    f->effects_in_model = static_cast<int32_t>(std::count_if(
        d->effect_state, d->effect_state + n_fun, [](char state) { return state != '2'; }));
    for (int32_t i = 0; i < n_fun; ++i) {
      if (d->effect_state[i] != '2') continue;
      const int32_t first = f->effect_first_parameter[i];
      for (int32_t t = 0; t < f->effect_parameter_count[i] && first + t < p; ++t) f->flag_strings[first + t] = '2';
    }
    f->selection_step = 0;
    // Under the effect hierarchy an effect forced in (INCLUDE=) or in the
    // starting model (START=) needs every effect it contains there too.
    if ((include > 0 || c->start > 0 || !named.empty()) && c->hierarchy_level != 0 &&
        c->containment_table != nullptr) {
      const auto* table = static_cast<const ContainmentEntry*>(c->containment_table);
      auto lacks_contained = [&](int32_t i) {
        for (int32_t k = 0; k < table[i].count && table[i].functions != nullptr; ++k) {
          const int32_t j = table[i].functions[k];
          if (j >= 0 && j < n_fun && d->effect_state[j] == '2') return true;
        }
        return false;
      };
      bool refused = false;
      for (int32_t i = 0; i < include; ++i)
        if (lacks_contained(i)) {
          host_issue_message(372, 565, include);
          refused = true;
          break;
        }
      for (int32_t i = 0; i < start && !refused; ++i)
        if (lacks_contained(i)) {
          host_issue_message(372, 564, start);
          refused = true;
        }
      for (size_t k = 0; k < named.size() && !refused; ++k)
        if (lacks_contained(named[k])) {
          const std::string_view option = static_cast<int32_t>(k) < include_named ? "INCLUDE" : "START";
          const DesignFunction& fn = spec->functions[named[k]];
          const std::string_view name = fn.name != nullptr ? std::string_view(fn.name) : std::string_view();
          host_issue_message(372, 1217, static_cast<int32_t>(option.size()), option.data(),
                             static_cast<int32_t>(name.size()), name.data());
          refused = true;
        }
      if (refused) {
        raise_worst_status(c, 112);
        return 1;
      }
    }
  }
  return 0;
}

namespace {

// Where each response function of the group takes its value within a
// column of an UNEQUALSLOPES= list written for every response level found
// in the step: the list numbers the response functions of the found levels
// (reference last for the cumulative models, else the reference skipped);
// a group that dropped levels keeps fewer of them. Identity when nothing
// was dropped.
std::vector<int32_t> slope_value_order(const ProcedureContext* c) {
  const DataPassFields* d = c->pass;
  const FitFields* f = c->fit;
  const int32_t k = c->intercept_count, n = d->found_levels;
  std::vector<int32_t> order(static_cast<size_t>(std::max(k, 0)));
  for (int32_t j = 0; j < k; ++j) order[static_cast<size_t>(j)] = j;
  const int32_t* map = d->level_index_map;
  if (map == nullptr || d->dropped_levels == 0 || f->category_inverse == nullptr) return order;
  const int32_t found_ref = cumulative_model(c) ? n - 1 : map[n] >= 0 && map[n] < n ? map[n] : n - 1;
  for (int32_t j = 0; j < k; ++j) {
    const int32_t level = f->category_inverse[j];
    for (int32_t i = 0; i < n; ++i) {
      if (map[i] != level) continue;
      order[static_cast<size_t>(j)] = i < found_ref ? i : i - 1;
      break;
    }
  }
  return order;
}

}  // namespace

int32_t store_unequal_slope_values(ProcedureContext* c) {
  const UnequalSlopesValues* v = c->unequal_slopes_values;
  SlopesLayout* layout = c->slopes_layout;
  if (c->events_trials || !c->unequal_slopes || v == nullptr || layout == nullptr || layout->kinds == nullptr) return 0;
  const DesignSpec* spec = c->design->spec;
  const int32_t k = c->intercept_count;
  // Response functions of the levels found in the step, before a group
  // drops the levels it has no observations of.
  const int32_t found = std::max(c->pass->found_levels, c->response_level_count) - 1;
  // The count of every effect's own list against this group's functions.
  for (int32_t i = 0; i < spec->function_count; ++i) {
    const int32_t kind = layout->kinds[i];
    if (kind != kSlopesUnequalValues && kind != kSlopesSplitValues) continue;
    const DesignFunction& fn = spec->functions[i];
    const int32_t e = v->entry_of_function[i + 1];  // set-up index: the intercept is function 0
    const int32_t start = e > 0 ? v->totals[e - 1] : 0;
    const int32_t count = v->totals[e] - start;
    const int32_t name_length = fn.name != nullptr ? static_cast<int32_t>(std::strlen(fn.name)) : 0;
    if (count < k * fn.column_count || count > fn.column_count * found) {
      host_issue_message(372, 1338, k * fn.column_count, name_length, fn.name != nullptr ? fn.name : "");
      raise_worst_status(c, kStopSetupFailure);
      host_stop_procedure(kStopSetupFailure, 0);
      return 1;
    }
    if (count > k * fn.column_count) host_issue_message(372, 1342, name_length, fn.name != nullptr ? fn.name : "");
  }
  // The multipliers, column by column: the effect's own list, or the common
  // _C_ list for every column. A list as long as the found levels need
  // gives each kept response function its own value.
  const std::vector<int32_t> order = slope_value_order(c);
  for (int32_t i = 0; i < spec->function_count; ++i) {
    const int32_t kind = layout->kinds[i];
    const bool own = kind == kSlopesUnequalValues || kind == kSlopesSplitValues;
    const bool common = kind == kSlopesUnequalC || kind == kSlopesSplitC;
    if ((!own && !common) || layout->blocks == nullptr || layout->blocks[i] == nullptr) continue;
    const DesignFunction& fn = spec->functions[i];
    auto* block = static_cast<double*>(layout->blocks[i]);
    const int32_t e = own ? v->entry_of_function[i + 1] : 0;
    const int32_t start = own ? (e > 0 ? v->totals[e - 1] : 0) : v->c_offset;
    const int32_t count = own ? v->totals[e] - start : v->c_count;
    const int32_t stride = (own ? count == fn.column_count * found : count == found) ? found : k;
    for (int32_t col = 0; col < fn.column_count; ++col)
      for (int32_t j = 0; j < k; ++j) {
        const int32_t from = stride == k ? j : order[static_cast<size_t>(j)];
        block[static_cast<int64_t>(col) * k + j] = v->values[start + (own ? col * stride : 0) + from];
      }
    if (c->model_code == 5 && layout->adjacent_blocks != nullptr && layout->adjacent_blocks[i] != nullptr) {
      sum_multipliers_to_last(block, static_cast<double*>(layout->adjacent_blocks[i]), fn.column_count, k);
    }
  }
  return 0;
}

const double* slope_multipliers(const ProcedureContext* c, int32_t column) {
  const SlopesLayout* layout = c->slopes_layout;
  // The blocks exist only for slopes given by values (also for a model read
  // through INMODEL=, which has no values record). A group with a single
  // response function is the binary model: a value would only rescale its
  // slope, so none applies, as for a response with two levels.
  if (!c->unequal_slopes || c->intercept_count < 2 || layout == nullptr || layout->kinds == nullptr ||
      layout->blocks == nullptr)
    return nullptr;
  const DesignSpec* spec = c->design->spec;
  for (int32_t i = 0; i < spec->function_count; ++i) {
    const DesignFunction& fn = spec->functions[i];
    if (column < fn.first_column || column >= fn.first_column + fn.column_count) continue;
    const int32_t kind = layout->kinds[i];
    if (!(kind == kSlopesUnequalValues || kind == kSlopesUnequalC || kind == kSlopesSplitValues ||
          kind == kSlopesSplitC) || layout->blocks[i] == nullptr)
      return nullptr;
    return static_cast<const double*>(layout->blocks[i]) + static_cast<int64_t>(column - fn.first_column) * c->intercept_count;
  }
  return nullptr;
}
