// Post-parse set-up of the working model specification (see post_parse.h).
#include "module/model/post_parse.h"

#include <algorithm>
#include <cstring>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/model/slopes_layout.h"
#include "module/model/design_build.h"
#include "module/model/naming_support.h"


namespace {

MemoryPool* procedure_pool(ProcedureContext* context) {
  return context->step_pool != nullptr ? context->step_pool : g_service_vector->global_pool;
}

// The design object calls its readers through host-wrapped pointers, so a routine has to pass
// through here before it is installed. If wrapping fails the step stops, and no null callback is
// stored.
template <typename Fn>
void* wrap_or_stop(Fn routine) {
  void* wrapped = host_wrap_callback(reinterpret_cast<void*>(routine), g_module_word);
  if (wrapped == nullptr) host_stop_procedure(kStopSetupFailure, 0);
  return wrapped;
}

// Start and next belong together and are replaced as a pair, so a design never begins a pass with
// one reader and continues it with another.
void install_readers(DesignObject* design, DesignStartCallback start, DesignNextCallback next) {
  design->start_callback = reinterpret_cast<DesignStartCallback>(wrap_or_stop(start));
  design->next_callback = reinterpret_cast<DesignNextCallback>(wrap_or_stop(next));
}

// Taken from the design's pool, so that free_design_block can later give the text back to the pool
// it came from.
char* design_text(DesignObject* design, const char* text, int64_t length) {
  char* copy = static_cast<char*>(design_alloc(design, length + 1, false));
  if (length > 0) std::memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = '\0';
  return copy;
}

// Chooses the pool by the same rule as design_alloc: the design's own, or the global one when it
// has none. The two must stay in step, or a block would be returned to the wrong pool.
void free_design_block(DesignObject* design, void* block) {
  if (block == nullptr) return;
  MemoryPool* pool = design->access && design->access->pool ? design->access->pool : g_service_vector->global_pool;
  free_from_pool(pool, block);
}

}  // namespace

bool has_intercept_function(const DesignSpec* spec) {
  if (spec == nullptr || spec->function_count <= 0 || (spec->flags & kSpecNoIntercept) != 0) return false;
  const DesignFunction& f = spec->functions[0];
  // A function with no crossed, nesting or continuous variables and no effects can only be the
  // constant column.
  return f.crossed_count == 0 && f.nesting_count == 0 && f.continuous_count == 0 && f.effect_count == 0;
}

// Must run while the intercept function is still in place: the walk starts at function 1, and the
// kinds array does not count the intercept, hence the index f - 1.
void name_slope_copy_columns(ProcedureContext* context) {
  DesignObject* design = context->design;
  DesignSpec* spec = design->spec;
  const SlopesLayout* layout = context->slopes_layout;
  if (layout == nullptr || layout->kinds == nullptr || spec->function_count <= 1 || spec->column_names == nullptr)
    return;
  // h is the column being named and s the column its name is taken from. An ordinary function with
  // first column 1 and 2 columns sets s = 1 and h = 3, so a copy after it names columns 3 and 4
  // from columns 1 and 2.
  int32_t h = 1, s = 0;
  for (int32_t f = 1; f < spec->function_count; ++f) {
    const DesignFunction& function = spec->functions[f];
    const int32_t kind = layout->kinds[f - 1];
    if (kind == 6 || kind == 7 || kind == 8) {
      const char* prefix = kind == 6 ? "U_" : "C_";
      for (int32_t j = 0; j < function.column_count && h < spec->total_columns && s < spec->total_columns; ++j) {
        const char* source = spec->column_names[s] ? spec->column_names[s] : "";
        const int64_t length = static_cast<int64_t>(std::strlen(source));
        // Two characters for the prefix and one for the terminator.
        char* name = static_cast<char*>(design_alloc(design, length + 3, false));
        std::memcpy(name, prefix, 2);
        std::memcpy(name + 2, source, static_cast<size_t>(length));
        name[length + 2] = '\0';
        free_design_block(design, spec->column_names[h]);
        spec->column_names[h] = name;
        // A label that is already filled is kept. An empty one gets the source column's name
        // without the prefix.
        if (spec->column_labels != nullptr && (spec->column_labels[h] == nullptr || spec->column_labels[h][0] == '\0'))
          spec->column_labels[h] = design_text(design, source, length);
        ++h;
        ++s;
      }
      spec->flags2 &= static_cast<uint8_t>(~kSpecNamesSuffixed);
    } else {
      s = function.first_column;
      h = function.first_column + function.column_count;
    }
  }
}

void keep_contrast_copy(ProcedureContext* context) {
  if (context->contrast_requests == nullptr && context->coding != 1) return;
  MemoryPool* pool = procedure_pool(context);
  // Called once per BY group through drop_intercept_from_effect_list, so the copy of the group
  // before is released first. Its arrays go before the structure that holds their pointers.
  if (DesignSpec* old = context->contrast_spec) {
    spec_free(old->classes);
    spec_free(old->others);
    spec_free(old->effects);
    spec_free(old->functions);
    free_from_pool(pool, old);
  }
  auto* copy = static_cast<DesignSpec*>(pool_alloc_or_stop(pool, sizeof(DesignSpec), true));
  copy_model_design(context->design->spec, copy, pool);
  context->contrast_spec = copy;
}

void remove_intercept_function(DesignSpec* spec) {
  // Only a specification that still carries its intercept function loses
  // it; a second call, or a model without an intercept, keeps its effects.
  if (!has_intercept_function(spec)) return;
  spec->total_columns -= spec->functions[0].column_count > 0 ? 1 : 0;
  // The array is not moved; the pointer steps past entry 0 and so no longer holds the address
  // where the array began. Function indexes all drop by one.
  spec->functions += 1;
  spec->function_count -= 1;
  // Columns are renumbered to match: a function that began at column 1 now begins at 0. The column
  // names are not shifted and keep the intercept at entry 0.
  for (int32_t f = 0; f < spec->function_count; ++f) spec->functions[f].first_column -= 1;
}

void build_combination_tables(ProcedureContext* context) {
  DesignObject* design = context->design;
  DesignSpec* spec = design->spec;
  for (int32_t f = 0; f < spec->function_count; ++f) {
    DesignFunction& function = spec->functions[f];
    const int32_t crossed = function.crossed_count, nesting = function.nesting_count;
    const int32_t width = crossed + nesting;
    if (width == 0) continue;
    int64_t inner = 1, outer = 1;
    // A crossed variable contributes one position fewer than it has levels, a nesting variable all
    // its levels. A crossed variable with a single level makes the product 0, and the function
    // then gets no table.
    for (int32_t i = 0; i < crossed; ++i) inner *= std::max(spec->classes[function.crossed[i]].level_count - 1, 0);
    for (int32_t i = 0; i < nesting; ++i) outer *= std::max(spec->classes[function.nesting[i]].level_count, 0);
    const int64_t rows = inner * outer;
    if (rows == 0) {
      function.observed_cells = nullptr;
      continue;
    }
    auto* table = static_cast<int32_t*>(design_alloc(design, checked_bytes(rows * width, sizeof(int32_t)), false));
    for (int64_t o = 0; o < outer; ++o)
      for (int64_t c = 0; c < inner; ++c) {
        // Rows are grouped by nesting combination, with the crossed combinations running inside
        // each group.
        int32_t* row = table + (o * inner + c) * width;
        int64_t rest = c;
        // Reads c as a number whose digits are the column positions, the last variable changing
        // fastest. For two crossed variables of 3 levels each, c = 2 gives position 1 for the
        // first and 0 for the second. The radix cannot be 0 here, because an empty product was
        // skipped above.
        for (int32_t i = crossed - 1; i >= 0; --i) {
          const DesignVariable& v = spec->classes[function.crossed[i]];
          const int32_t radix = v.level_count - 1;
          // The table holds level indexes, not column positions, so the position is translated
          // according to the variable's coding.
          row[i] = coded_column_level(&v, static_cast<int32_t>(rest % radix));
          rest /= radix;
        }
        rest = o;
        for (int32_t i = nesting - 1; i >= 0; --i) {
          const int32_t radix = spec->classes[function.nesting[i]].level_count;
          row[crossed + i] = static_cast<int32_t>(rest % radix);
          rest /= radix;
        }
      }
    function.observed_cells = table;
  }
}

void build_class_label_tables(ProcedureContext* context) {
  const DesignSpec* spec = context->design->spec;
  if (spec->class_count <= 0) return;
  auto* tables = static_cast<ClassLabelTable*>(spec_alloc(checked_bytes(spec->class_count, sizeof(ClassLabelTable))));
  // Every text must hold a 16-character tag and the widest level text.
  const int32_t text_bytes = std::max({spec->largest_width, 2 * context->level_text_width, 16});
  for (int32_t v = 0; v < spec->class_count; ++v) {
    const DesignVariable& variable = spec->classes[v];
    ClassLabelTable& table = tables[v];
    const int32_t n = variable.level_count;
    // EFFECT and REFERENCE columns are named by level and need no table, so their entries are not
    // filled.
    if (variable.param == kParamEffect || variable.param == kParamReference || n <= 0) continue;
    table.filled = 1;
    table.width = 16;
    table.texts = static_cast<char**>(spec_alloc(checked_bytes(n, sizeof(char*))));
    for (int32_t i = 0; i < n; ++i) {
      table.texts[i] = static_cast<char*>(spec_alloc(text_bytes + 1));
      std::memset(table.texts[i], ' ', static_cast<size_t>(text_bytes));
    }
    if (const char* tag = level_tag_word(variable.param)) {
      for (int32_t i = 0; i < n; ++i) {
        char text[24];
        const int32_t length = format_bounded(text, sizeof text, "%s%d", tag, i + 1);
        // Copied without the terminator, so the blanks behind the tag remain. Numbers start at 1:
        // tag "POLY" gives "POLY1" for the first level.
        std::memcpy(table.texts[i], text, static_cast<size_t>(std::min(length, 16)));
      }
    } else if (variable.param == kParamOrdinal || variable.param == kParamBathtub) {
      table.width = spec->largest_width;
      // Held to the allocated size, so that a wide format cannot write past the text.
      const int32_t w = std::min(std::max(variable.formatted_width, 0), text_bytes);
      for (int32_t i = 0; i < n && variable.level_texts != nullptr; ++i) {
        // Column i is labelled with the level after it, and the last entry wraps round to the
        // first level: with 3 levels the order is 1, 2, 0.
        const char* level = variable.level_texts[i + 1 < n ? i + 1 : 0];
        if (level != nullptr) std::memcpy(table.texts[i], level, static_cast<size_t>(w));
      }
    }
  }
  context->class_label_tables = tables;
}

// Builds the design once with the request readers, names the slope copies, then restores the
// normal readers and flags before the intercept is dropped. The order matters: column names exist
// only after the build, and the copies are named by indexes that still count the intercept.
int32_t build_class_parameter_labels(ProcedureContext* context) {
  DesignObject* design = context->design;
  DesignSpec* spec = design->spec;
  if (context->by_count > 0) spec->flags |= kSpecRequestReading;
  install_readers(design, &request_input_start, &request_input_observation);
  spec->flags |= kSpecRawContinuous;
  const int32_t result = build_design(design);
  if (result != 0) {
    // Only result 1 gets this message, but any nonzero result stops the step.
    if (result == 1) host_issue_message(372, 632);
    host_stop_procedure(kStopWrongValueType, 0);
  }
  name_slope_copy_columns(context);
  install_readers(design, &rewind_input_observations, &next_input_observation);
  // Both flags served this one build and are cleared so that later builds of the same
  // specification do not inherit them.
  spec->flags &= static_cast<uint8_t>(~(kSpecRawContinuous | kSpecRequestReading));
  drop_intercept_from_effect_list(context);
  if (context->coding == 0) build_class_label_tables(context);
  return 0;
}

void drop_intercept_from_effect_list(ProcedureContext* context) {
  // The copy must come before the removal, so that the CONTRAST specification keeps the intercept
  // function. The combination tables come after it and are built on the reduced function list.
  keep_contrast_copy(context);
  remove_intercept_function(context->design->spec);
  if (context->coding != 0) return;
  build_combination_tables(context);
}
