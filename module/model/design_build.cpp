// The design build of a BY group: reading callbacks, levelization and
// centring, the REF= check, per-observation arrays, the observed-cell pass,
// label widths, column counts, cell and column tables, unique column names
// and the row callbacks. The constructed effects are expanded through the
// stage their own code installs.
#include "module/model/design_build.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/text.h"
#include "module/numeric/threadpool.h"
#include "module/model/design_matrix.h"
#include "module/model/design_row.h"
#include "module/model/labels.h"
#include "module/model/levelize.h"
#include "module/model/names.h"
#include "module/model/threaded_levelize.h"
#include "module/model/tree.h"
#include "module/model/wide_values.h"


namespace {

// The host's longest variable name: the frame's record of it, else the
// host's own answer.
int32_t longest_name_allowed(const DesignObject* design) {
  HostTaskRecord* task = g_service_vector->task;
  HostProcedureRecord* procedure = task != nullptr && task->step != nullptr ? task->step->procedure : nullptr;
  const auto* context = procedure != nullptr ? static_cast<const ProcedureContext*>(procedure->context) : nullptr;
  // The recorded length counts only when the running procedure's context holds this very design
  // and the record is above 0.
  if (context != nullptr && context->design == design && context->host_name_length > 0)
    return context->host_name_length;
  return host_get_max_name_length();
}

// Looks the variable up again by name in the design's data set and writes the number through the
// const pointer, so whatever shares the descriptor sees the change. A name the data set lacks gets
// 0; a negative number is left as it is.
void refresh_number(DesignObject* design, const ModelVariableInfo* const_info) {
  auto* info = const_cast<ModelVariableInfo*>(const_info);
  if (info == nullptr || info->number < 0 || g_model_data_access == nullptr ||
      g_model_data_access->find_variable == nullptr)
    return;
  info->number = g_model_data_access->find_variable(design->access->data_set, info->name, info->name_length);
}

// Whether the REF= value of a variable is among the levels the collector saw,
// compared as the ordering will compare it.
bool ref_value_found(const DesignVariable& v, LevelCollector* c, int32_t position) {
  const int32_t length = v.ref_text != nullptr ? static_cast<int32_t>(get_text_length(v.ref_text)) : 0;
  MemoryPool* global = g_service_vector->global_pool;
  auto* ref = static_cast<char*>(take_zeroed(global, (length > v.formatted_width ? length : v.formatted_width) + 1));
  const int32_t ref_length = normalized_ref_text(&v, ref, v.formatted_width);
  bool found = false;
  ZTreeNode* root = c->trees[position];
  for (ZTreeNode* node = next_ztree_node(root); node != nullptr; node = next_ztree_node(root)) {
    const auto* level = reinterpret_cast<LevelTreeNode*>(node);
    if (level_matches_ref(&v, level->key, static_cast<int32_t>(level->key_length), ref, ref_length)) {
      found = true;
      // next_ztree_node receives just the root, so the position of the walk is kept with the tree.
      // Leaving early has to end the walk, or the next one over this tree could resume in the
      // middle.
      end_ztree_iteration(root);
      break;
    }
  }
  free_from_pool(global, ref);
  return found;
}

// Levelization and centring; 0, or 2 when a REF= value is not a level.
int32_t levelize(DesignObject* design, DesignSpec* spec, MemoryPool* pool) {
  void* data_set = design->access->data_set;
  LevelCollector* c = create_level_collector(data_set, spec);
  // Released however this ends, also when the step stops while the levels
  // are found.
  struct CollectorRelease {
    LevelCollector* c;
    ~CollectorRelease() { destroy_level_collector(c); }
  } release{c};
  // A very long CLASS value is held at its variable's width by every level
  // and by the design: the step's memory budget refuses it before the pass
  // over the data makes the observation store, and again, with the levels
  // found, before the level lists are made.
  if (wide_class_values_refused(spec, nullptr)) host_stop_procedure(kStopMemoryExhausted, 0);
  install_level_forwarding(c, design);
  // The test switch turns the worker threads on or off; unset, the design
  // object's own switch stays.
  const int32_t hook = test_thread_hook("zlev", 4);
  if (hook >= 0) design->threaded = hook;
  if (design->threaded == 0 || setup_threaded_levelize(design, c) == 0) {
    for (int32_t j = 0; j < spec->class_count; ++j) {
      const ModelVariableInfo* info = spec->classes[j].descriptor;
      if (info != nullptr && info->number > 0 && g_model_data_access != nullptr)
        g_model_data_access->prepare_formats(data_set, 70, &info->number, 1);
    }
  }
  levelize_observations(data_set, c, spec);
  release_level_row_buffers(c, spec);
  if (wide_class_values_refused(spec, c->level_counts)) {
    stop_levelize_threads(design);
    host_stop_procedure(kStopMemoryExhausted, 0);
  }
  for (int32_t j = 0; j < spec->class_count; ++j) {
    DesignVariable& v = spec->classes[j];
    // The first build saves the requested reference; later builds start from it and not from
    // whatever ref_index holds by then. A saved_ref of 0 counts as not yet saved.
    if (v.saved_ref != 0) v.ref_index = v.saved_ref;
    else v.saved_ref = v.ref_index;
    // A variable without levels is no REF= error; build_design tests for empty variables
    // afterwards. When no level matches, the search has walked the tree to its end, so the loop
    // below can start a new walk to list the levels in the message.
    if (v.ref_index == kRefByValue && c->level_counts[j] > 0 && !ref_value_found(v, c, j)) {
      std::string levels;
      ZTreeNode* root = c->trees[j];
      for (ZTreeNode* node = next_ztree_node(root); node != nullptr; node = next_ztree_node(root)) {
        const auto* level = reinterpret_cast<LevelTreeNode*>(node);
        append_level_text(v, level->key, static_cast<int32_t>(level->key_length), &levels);
      }
      report_ref_not_a_level(v, levels);
      raise_spec_code(spec, 112);
      stop_levelize_threads(design);
      return 2;
    }
  }
  for (int32_t j = 0; j < spec->class_count; ++j) {
    DesignVariable& v = spec->classes[j];
    if (c->level_counts[j] != 0) v.level_count = build_level_list(pool, c, spec, j, &v.level_texts);
  }
  for (int32_t k = 0; k < spec->other_count; ++k) {
    DesignVariable& v = spec->others[k];
    double out[2] = {0, 0};
    v.level_count = center_scale_numeric(pool, c, spec, k, out);
    // With no levels found, centre and half_range keep their earlier values, so level_count has to
    // be tested before they are used.
    if (v.level_count != 0) {
      v.centre = out[0];
      v.half_range = out[1];
    }
  }
  return 0;
}

void label_widths(DesignSpec* spec) {
  for (int32_t j = 0; j < spec->class_count; ++j) {
    DesignVariable& v = spec->classes[j];
    v.widest_label = 0;
    v.largest_count_field = 0;
    // Stands in for the number of digits in the level count: 9 gives log10(9.5) = 0.98 and 10
    // gives log10(10.5) = 1.02. Adding 5 and truncating yields 5 and 6, four characters plus the
    // digits; the second group of cases leaves room for one more.
    const double digits = std::log10(v.level_count + 0.5);
    switch (v.param) {
      case kParamOrthEffect: case kParamOrthRef: case kParamPolynomial: case kParamOrthOrdinal:
        v.widest_label = static_cast<int32_t>(digits + 5.0);
        break;
      case kParamOrthPoly: case kParamOrthBathtub:
        v.widest_label = static_cast<int32_t>(digits + 6.0);
        break;
      default:
        if (v.descriptor == nullptr || v.descriptor->type != 2) break;
        for (int32_t l = 0; l < v.level_count; ++l) {
          const int32_t t = static_cast<int32_t>(get_trimmed_length(v.level_texts[l], v.formatted_width));
          if (t > v.widest_label) v.widest_label = t;
          if (v.levels[l].raw_length > v.largest_count_field) v.largest_count_field = v.levels[l].raw_length;
        }
        break;
    }
  }
}

template <typename F>
void* wrap(F* routine) {
  return host_wrap_callback(reinterpret_cast<void*>(routine), g_module_word);
}

}  // namespace

// Runs the steps of one build in a fixed order: levels first, since the arrays, the cell pass and
// the column counts are sized from them, then the effects, the columns and their names, and last
// the row callbacks. Returns 0, 1 when a variable has no usable values, 2 when a REF= value is not
// a level, and 6 when multimember effects disagree on MISSING or the constructed effects cannot be
// expanded.
int32_t build_design(DesignObject* design) {
  DesignSpec* spec = design->spec;
  MemoryPool* pool = design->access != nullptr && design->access->pool != nullptr ? design->access->pool
                                                                                  : g_service_vector->global_pool;
  spec->lag_tables_built = 0;

  // A multimember effect's members must agree on MISSING.
  for (int32_t e = 0; e < spec->effect_count; ++e) {
    const DesignEffect& effect = spec->effects[e];
    if (effect.kind != kEffectMultimember || effect.class_count == 0) continue;
    int32_t with_missing = 0;
    for (int32_t m = 0; m < effect.class_count; ++m) with_missing += spec->classes[effect.classes[m]].missing != 0;
    if (with_missing != 0 && with_missing != effect.class_count) {
      host_issue_message(174, 85, effect.name_length, effect.name);
      host_stop_procedure(kStopDataSetError, 0);
      return 6;
    }
  }
  for (int32_t j = 0; j < spec->class_count; ++j)
    if (spec->classes[j].missing && spec->classes[j].multimember_member) spec->classes[j].multimember_member = 0;
  for (MomentSums* m : {spec->moments, spec->weighted_moments}) {
    if (m == nullptr) continue;
    for (int32_t k = 0; k < spec->other_count; ++k) {
      if (m->sums) m->sums[k] = 0;
      if (m->sums_of_squares) m->sums_of_squares[k] = 0;
    }
  }
  if (design->frequency != nullptr && spec->freq == nullptr) spec->freq = design->frequency;
  // Brings weight_count into line with the pointer before it bounds the loop below: no weights
  // give 0, and weights with a count of 0 are taken as one.
  if (design->weights == nullptr) design->weight_count = 0;
  else if (design->weight_count == 0) design->weight_count = 1;

  install_observation_readers(design);
  if (design->access != nullptr && design->access->data_set != nullptr) {
    for (int32_t r = 0; r < design->response_count; ++r) refresh_number(design, design->responses[r].descriptor);
    for (int32_t w = 0; w < design->weight_count; ++w) refresh_number(design, design->weights[w].descriptor);
    if (design->frequency != nullptr) refresh_number(design, design->frequency->descriptor);
    if (design->trials != nullptr) refresh_number(design, design->trials->descriptor);
    if (design->offset != nullptr) refresh_number(design, design->offset->descriptor);
  }

  // Levels already present are kept and the data pass is skipped. The first entry speaks for its
  // whole list, and a 0 in either one levelizes both lists, so a caller who wants new levels must
  // clear one of these two counts.
  if ((spec->class_count > 0 && spec->classes[0].level_count == 0) ||
      (spec->other_count > 0 && spec->others[0].level_count == 0)) {
    const int32_t r = levelize(design, spec, pool);
    if (r != 0) return r;
  }
  for (int32_t fi = 0; fi < spec->function_count; ++fi) spec->functions[fi].strides = nullptr;

  // With kSpecPerVariableLevels set, empty variables are let through. A usage_function exempts the
  // CLASS variables from the test but not the continuous ones.
  if ((spec->flags2 & kSpecPerVariableLevels) == 0) {
    bool empty = false;
    for (int32_t j = 0; j < spec->class_count && design->usage_function == nullptr; ++j)
      empty |= spec->classes[j].level_count == 0;
    // A continuous variable with no non-missing value has no centre at all.
    for (int32_t k = 0; k < spec->other_count; ++k)
      empty |= spec->others[k].level_count == 0 || !std::isfinite(spec->others[k].centre);
    if (empty) {
      stop_levelize_threads(design);
      return 1;
    }
  }

  design->numeric_values = take_zeroed_array<double>(pool, spec->other_count);
  design->level_indexes = take_zeroed_array<int32_t>(pool, spec->class_count);
  design->formatted_values = take_zeroed_array<char*>(pool, spec->class_count);
  design->formatted_lengths = take_zeroed_array<int32_t>(pool, spec->class_count);
  for (int32_t j = 0; j < spec->class_count; ++j) design->formatted_lengths[j] = -1;
  design->response_level_slots = take_zeroed_array<int32_t*>(pool, design->response_count);
  map_response_variables(design);
  int32_t largest = 0;
  for (int32_t j = 0; j < spec->class_count; ++j) {
    const DesignVariable& v = spec->classes[j];
    design->formatted_values[j] = v.formatted_width > 0 ? take_zeroed_array<char>(pool, v.formatted_width + 1) : nullptr;
    largest = max_int(largest, v.level_count);
  }
  design->largest_level_count = largest;
  design->level_scratch = take_zeroed_array<double>(pool, largest);
  // Comes from spec_alloc and not from the pool of the arrays above, and is made once: a later
  // build that finds the pointer set uses the same array.
  if (spec->row_states == nullptr && spec->function_count > 0)
    spec->row_states = static_cast<FunctionRowEntry*>(
        spec_alloc(checked_bytes(spec->function_count, sizeof(FunctionRowEntry))));

  const bool full_rank = (spec->flags & kSpecFullRank) != 0;
  if (!full_rank) {
    // A function without CLASS variables has exactly one cell; the others start from 0 for the
    // pass below to count. A full-rank design skips the pass, since its cell numbers follow from
    // the level counts alone.
    for (int32_t fi = 0; fi < spec->function_count; ++fi)
      spec->functions[fi].observed_cell_count = spec->functions[fi].class_count == 0 ? 1 : 0;
    if (spec->class_count > 0) {
      if (collect_level_combinations(design) == 1) run_threaded_cell_pass(design);
      else collect_observed_cells(design);
    }
  }
  // The threads have to last through the cell pass, which may run on them. The error returns
  // between levelization and this point stop them too, and a new return placed there must do the
  // same.
  stop_levelize_threads(design);
  label_widths(spec);

  if (spec->effect_count > 0) {
    if (g_constructed_effect_stage == nullptr || g_constructed_effect_stage->expand == nullptr) {
      host_log_printf("%1zThe constructed effects of the model cannot be expanded.");
      return 6;
    }
    // The separate error results 3, 4 and 5 of the expansion all reach the caller as 6.
    if (g_constructed_effect_stage->expand(design) != 0) return 6;
  }

  int64_t running = 0;
  for (int32_t fi = 0; fi < spec->function_count; ++fi) {
    DesignFunction& f = spec->functions[fi];
    f.first_column = static_cast<int32_t>(running);
    int64_t cells;
    if (full_rank) {
      cells = 1;
      for (int32_t m = 0; m < f.crossed_count; ++m) {
        const int32_t n = spec->classes[f.crossed[m]].level_count;
        // A crossed variable contributes one less than its levels, a nesting variable all of them.
        // With 3 levels for A and 2 for B, A*B has 2 * 1 = 2 cells and A(B) has 2 * 2 = 4. Without
        // an intercept the first crossed variable of function 0 keeps all its levels, so A alone
        // has 3.
        cells *= (fi == 0 && m == 0 && (spec->flags & kSpecNoIntercept)) ? n : n - 1;
      }
      for (int32_t m = 0; m < f.nesting_count; ++m) cells *= spec->classes[f.nesting[m]].level_count;
    } else {
      cells = f.observed_cell_count;
    }
    f.column_count = function_column_count(spec, &f, static_cast<int32_t>(checked_bytes(cells, 1)));
    running += f.column_count;
    // The 64-bit sum goes through checked_bytes after each addition, before it is narrowed to
    // int32 for the next first_column or for total_columns.
    checked_bytes(running, 1);
  }
  spec->total_columns = static_cast<int32_t>(running);

  if ((spec->flags & kSpecLabelFree) == 0) {
    for (int32_t e = 0; e < spec->effect_count; ++e) make_effect_column_labels(design, &spec->effects[e]);
    build_function_tables(design, 0, nullptr);
    spec->longest_column_name = 0;
    spec->longest_column_label = 0;
    export_class_column_info(design);
    if ((spec->class_count > 0 || spec->effect_count > 0) && spec->column_names != nullptr)
      make_column_names_unique(spec, pool, longest_name_allowed(design));
  }

  // A callback that is already set stays, so a later build does not wrap the routine again.
  if (design->response_callback == nullptr)
    design->response_callback = reinterpret_cast<DesignRowCallback>(wrap(&read_observation_row));
  if (design->weight_callback == nullptr)
    design->weight_callback = reinterpret_cast<DesignWeightCallback>(wrap(&read_observation_row_weighted));
  design->response_count_copy = design->response_count;
  design->response_values = take_zeroed_array<double>(pool, design->response_count);
  design->cache_list = nullptr;
  install_design_matrix_methods(design);
  return 0;
}

// Takes the columns in order: the first to use a name keeps it, and a later one with the same name
// gets a number at its end. Names that are replaced go back to names_pool, so the column names
// must have been taken from that pool.
void make_column_names_unique(DesignSpec* spec, MemoryPool* names_pool, int32_t max_name_length) {
  if (spec->column_names == nullptr || spec->total_columns <= 0) return;
  MemoryPool* pool = create_pool_or_stop(0);
  int32_t longest = 0;
  for (int32_t c = 0; c < spec->total_columns; ++c)
    if (spec->column_names[c] != nullptr)
      longest = max_int(longest, static_cast<int32_t>(std::strlen(spec->column_names[c])));
  // Leaves room behind the longest name for as many digits as the column count has, up to the
  // limit: a longest name of 5 and 120 columns give 5 + 1 + 2 = 8.
  const int32_t width = min_int(
      max_name_length,
      longest + 1 + static_cast<int32_t>(std::log10(static_cast<float>(spec->total_columns) + 1.0f)));
  ZTreeNode* root = nullptr;
  for (int32_t c = 0; c < spec->total_columns; ++c) {
    // Each block is a tree node with its data behind it: a 4-byte counter at offset 24 and the
    // name, which is the search key, at offset 28. The counter starts at 1 for the name's own use,
    // so the first repeat is numbered 2.
    auto* block = static_cast<uint8_t*>(take_zeroed(pool, width + 32));
    int32_t counter = 1;
    std::memcpy(block + 24, &counter, 4);
    char* text = reinterpret_cast<char*>(block + 28);
    std::memset(text, ' ', static_cast<size_t>(width));
    const char* name = spec->column_names[c] != nullptr ? spec->column_names[c] : "";
    const int32_t n = min_int(width, static_cast<int32_t>(std::strlen(name)));
    std::memcpy(text, name, static_cast<size_t>(n));
    text[n] = 0;
    bool changed = false;
    if (c > 0) {
      // Repeats until the text is new, because a numbered name can itself be taken. For x, x2, x
      // the third column finds x, whose counter becomes 2, and turns into x2; that finds the
      // second column, whose counter goes from 1 to 2, giving x2 again, then to 3, giving x3. The
      // counters rise with every match, so the same number is not tried for ever.
      for (ZTreeNode* found = find_ztree_node(&root, block, 0, 28, &compare_record_strings); found != nullptr;
           found = find_ztree_node(&root, block, 0, 28, &compare_record_strings)) {
        int32_t k;
        std::memcpy(&k, reinterpret_cast<uint8_t*>(found) + 24, 4);
        ++k;
        std::memcpy(reinterpret_cast<uint8_t*>(found) + 24, &k, 4);
        std::memcpy(block + 24, &k, 4);
        const int32_t digits = static_cast<int32_t>(std::log10(static_cast<float>(k))) + 1;
        // Digits that do not fit behind the name overwrite its end: n = 8, width = 8 and k = 12
        // give at = 6, so six characters of the name remain.
        const int32_t at = n + digits > width ? width - digits : n;
        format_int_right_justified(k, text + at, digits);
        text[at + digits] = 0;
        changed = true;
      }
    }
    if (changed) {
      const size_t length = std::strlen(text);
      // A longer text needs new storage, as does a column that had no name. Otherwise the new text
      // has at most n characters and the old string has at least n, so it is copied in place.
      if (length > static_cast<size_t>(n) || spec->column_names[c] == nullptr) {
        if (spec->column_names[c] != nullptr) names_pool->release(names_pool, spec->column_names[c], -1, 4);
        spec->column_names[c] = static_cast<char*>(take_zeroed(names_pool, static_cast<int64_t>(length) + 1));
      }
      std::memcpy(spec->column_names[c], text, length + 1);
      spec->flags2 |= kSpecNamesSuffixed;
    } else if (spec->column_names[c] != nullptr && std::strlen(spec->column_names[c]) > static_cast<size_t>(n)) {
      spec->column_names[c][n] = 0;  // cut to the longest name allowed
    }
    // Inserted after the search and under its final text, so later columns are compared with the
    // name as stored, cut or numbered.
    insert_ztree_node(&root, reinterpret_cast<ZTreeNode*>(block), 0, 28, &compare_record_strings);
  }
  host_destroy_pool(pool);
}
