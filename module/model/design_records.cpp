// Model specification records: allocation helpers, the formatted-width rule,
// copying a specification for a BY group, a ROC statement or the post-parse
// labelling, and finding an effect among the design functions.
#include "module/model/design_records.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "module/frame/host_access.h"
#include "module/model/effect_term.h"

// Allocates the arrays that hang on a model specification, derives formatted widths, copies
// specifications and compares effects. A copy starts as a plain structure assignment; the arrays
// that later work rewrites are then replaced by new blocks from the global pool, while the
// remaining pointers go on sharing the source's tables. Replaced option records are remembered by
// address, so effects and lag groups that shared a record in the source share its copy too.
// Effects are compared by their index lists, or by text when a function carries no term. Sizes
// pass through a count check before they reach the pool.
void* spec_alloc(int64_t size) {
  return alloc_or_stop(g_service_vector->global_pool, size, kPoolZeroed);
}

void spec_free(void* block) {
  if (block != nullptr) free_from_pool(g_service_vector->global_pool, block);
}

int64_t checked_bytes(int64_t count, int64_t element_size) {
  // A count inside the range also keeps the product below from overflowing 64 bits: 2147483647
  // elements of 8 bytes give 17179869176.
  if (count < 0 || count > INT32_MAX) {
    // Counts the records keep in 32 bits must not wrap. (Not the message
    // of too many effects: the count may be of anything.)
    const std::string entries = std::to_string(count);
    host_issue_message(372, 5954, entries.c_str(), 2147483647);
    host_stop_procedure(kStopSetupFailure, 0);
    return 0;
  }
  return count * element_size;
}

void* take_zeroed(MemoryPool* pool, int64_t bytes) {
  // An empty array is represented by null here, whereas spec_alloc passes a size of zero on to the
  // pool call.
  if (bytes <= 0) return nullptr;
  return alloc_or_stop(pool, bytes, kPoolZeroed);
}

const ModelVariableInfo* widest_class_variable(const DesignSpec* spec) {
  const DesignVariable* widest = nullptr;
  // A null specification ends the loop before its first pass. The comparison is strict, so among
  // equal widths the first variable wins.
  for (int32_t i = 0; spec && i < spec->class_count; ++i)
    if (!widest || spec->classes[i].formatted_width > widest->formatted_width) widest = &spec->classes[i];
  return widest ? widest->descriptor : nullptr;
}

int32_t formatted_width_for(int32_t setting, const ModelVariableInfo* descriptor) {
  // The setting decides first: 0 gives 16 and a positive value is taken as it is. A negative
  // setting lets the variable decide: its format width if that is positive, else the length for
  // type 2, else 12. With setting -1, a type 2 variable of length 20 gets 20, but 8 if it has a
  // format of width 8.
  if (setting == 0) return 16;
  if (setting > 0) return setting;
  if (descriptor == nullptr) return 12;
  if (descriptor->has_format && descriptor->format_width > 0) return descriptor->format_width;
  if (descriptor->type == 2) return descriptor->length;
  return 12;
}

void raise_spec_code(DesignSpec* spec, int32_t code) {
  if (code > spec->highest_code) spec->highest_code = code;
}

namespace {

template <typename T>
T* copy_array(const T* source, int64_t count) {
  // A zero count gives null even where the source pointer is set, so a copy never keeps a pointer
  // to an empty source array.
  if (source == nullptr || count <= 0) return nullptr;
  T* out = static_cast<T*>(spec_alloc(checked_bytes(count, sizeof(T))));
  std::memcpy(static_cast<void*>(out), source, static_cast<size_t>(count) * sizeof(T));
  return out;
}

MomentSums* copy_moments(const MomentSums* source, int32_t other_count) {
  if (source == nullptr) return nullptr;
  // The record is copied whole first, which carries the scalar sums over. The two sum arrays are
  // sized by the number of other variables, the index list by its own count.
  MomentSums* out = copy_array(source, 1);
  out->sums = copy_array(source->sums, other_count);
  out->sums_of_squares = copy_array(source->sums_of_squares, other_count);
  out->variables = copy_array(source->variables, source->variable_count);
  return out;
}

// The per-BY-group arrays of an option record are written by the expansion
// of each copy, so every copy gets its own record and its own work arrays;
// the step-lifetime tables (monomials, WITHIN lists) stay shared.
PolynomialOptions* copy_polynomial(const PolynomialOptions* source) {
  PolynomialOptions* out = copy_array(source, 1);
  out->centres = copy_array(source->centres, source->variable_count);
  out->scales = copy_array(source->scales, source->variable_count);
  out->work = copy_array(source->work, source->variable_count);
  return out;
}

LagOptions* copy_lag(const LagOptions* source) {
  LagOptions* out = copy_array(source, 1);
  out->design_role_work = copy_array(source->design_role_work, 3);
  // The source's tables describe the source's groups. Clearing the pointers together with their
  // counts makes the copy start as if its expansion had not run, with the position unknown (-1).
  out->tables = nullptr;
  out->table_count = 0;
  out->lag_table = nullptr;
  out->position = -1;
  out->group_keys = out->secondary_table = out->secondary_keys = nullptr;
  out->secondary_count = 0;
  return out;
}

// Effects whose labels the design reset frees must not share them with the
// source, or the source would keep pointers to freed texts.
void copy_effect_labels(DesignEffect& effect) {
  if (effect.labels == nullptr) {
    effect.label_lengths = copy_array(effect.label_lengths, effect.column_count);
    return;
  }
  // The pointer array comes zero-filled, so a column whose label is null stays null in the copy.
  char** labels = static_cast<char**>(spec_alloc(checked_bytes(effect.column_count, sizeof(char*))));
  for (int32_t i = 0; i < effect.column_count; ++i) {
    const char* text = effect.labels[i];
    if (text == nullptr) continue;
    // A stored length takes precedence over strlen. The block is one byte longer and zero-filled,
    // which terminates the copied text without a separate write.
    const int64_t length = effect.label_lengths ? effect.label_lengths[i] : static_cast<int64_t>(std::strlen(text));
    labels[i] = static_cast<char*>(spec_alloc(length + 1));
    std::memcpy(labels[i], text, static_cast<size_t>(length));
  }
  effect.labels = labels;
  effect.label_lengths = copy_array(effect.label_lengths, effect.column_count);
}

}  // namespace

// After the assignment the target shares every pointer with the source, and the steps below
// replace them one by one. What they do not touch, such as the effect groups, the column names and
// the usage mask, stays shared, so neither side may free or rewrite it alone.
void copy_model_design(const DesignSpec* source, DesignSpec* target, MemoryPool* /*pool*/) {
  *target = *source;

  if (source->class_count > 0) {
    // Class variables are rebuilt field by field instead of copied. Fields not listed stay zero,
    // among them the level count, the level texts and the lookup tables, because levels belong to
    // the data the copy will read.
    target->classes = static_cast<DesignVariable*>(
        spec_alloc(checked_bytes(source->class_count, sizeof(DesignVariable))));
    target->largest_width = 0;
    target->total_width = 0;
    for (int32_t i = 0; i < source->class_count; ++i) {
      const DesignVariable& from = source->classes[i];
      DesignVariable& to = target->classes[i];
      to.descriptor = from.descriptor;
      to.order = from.order;
      to.param = from.param;
      to.missing = from.missing;
      to.multimember_member = from.multimember_member;
      to.ref_text = from.ref_text;
      to.ref_index = from.ref_index;
      to.descending = from.descending;
      to.keep_ref_in_place = from.keep_ref_in_place;
      to.response = from.response;
      // Each variable's offset is the sum of the widths before it in the block of formatted
      // values. Widths 8, 16 and 4 give offsets 0, 8 and 24, a total of 28 and a largest width of
      // 16.
      to.formatted_width = formatted_width_for(target->width_setting, to.descriptor);
      to.offset = target->total_width;
      target->total_width += to.formatted_width;
      if (to.formatted_width > target->largest_width) target->largest_width = to.formatted_width;
    }
  }

  if (source->other_count > 0) {
    target->others = static_cast<DesignVariable*>(
        spec_alloc(checked_bytes(source->other_count, sizeof(DesignVariable))));
    // The descriptor alone is carried over, so centre and half range start at zero in the copy.
    for (int32_t i = 0; i < source->other_count; ++i) target->others[i].descriptor = source->others[i].descriptor;
  }

  // The FREQ variable record belongs to the design object, not to the arrays.
  if (source->function_count > 0) {
    target->functions = copy_array(source->functions, source->function_count);
    // The copied functions still point to the source specification, and code that reaches the
    // effects through a function would otherwise work on the wrong one.
    for (int32_t i = 0; i < source->function_count; ++i) target->functions[i].spec = target;
    // Row states are rewritten per observation: each copy has its own.
    target->row_states = static_cast<FunctionRowEntry*>(
        spec_alloc(checked_bytes(source->function_count, sizeof(FunctionRowEntry))));
  }

  // Effects are copied even when there are no functions, so that no copy
  // shares mutable effect records with its source.
  target->effects = copy_array(source->effects, source->effect_count);
  // Maps each source option record to its copy. Two effects pointing to one polynomial record get
  // one common copy, so what is written through one is seen through the other.
  std::unordered_map<const void*, void*> copied_options;
  for (int32_t e = 0; e < target->effect_count; ++e) {
    DesignEffect& effect = target->effects[e];
    if (effect.polynomial != nullptr) {
      auto [it, fresh] = copied_options.try_emplace(effect.polynomial, nullptr);
      if (fresh) it->second = copy_polynomial(effect.polynomial);
      effect.polynomial = static_cast<PolynomialOptions*>(it->second);
    }
    if (effect.lag != nullptr) {
      auto [it, fresh] = copied_options.try_emplace(effect.lag, nullptr);
      if (fresh) it->second = copy_lag(effect.lag);
      effect.lag = static_cast<LagOptions*>(it->second);
    }
    // An effect of polynomial kind that is not a split member goes on sharing its label texts and
    // lengths with the source.
    const bool labels_kept = effect.kind == kEffectPolynomial && !effect.split_member;
    if (!labels_kept) copy_effect_labels(effect);
    effect.computed = 0;
  }
  if (source->lag_group_count > 0 && source->lag_groups != nullptr) {
    // Must follow the effect loop, which fills the map. The pointer list is copied, then each
    // entry that has a copied record is redirected to it; an entry no effect refers to keeps
    // pointing to the source's record.
    target->lag_groups = copy_array(source->lag_groups, source->lag_group_count);
    for (int32_t i = 0; i < target->lag_group_count; ++i) {
      auto it = copied_options.find(target->lag_groups[i]);
      if (it != copied_options.end()) target->lag_groups[i] = static_cast<LagOptions*>(it->second);
    }
  }
  target->moments = copy_moments(source->moments, source->other_count);
  target->weighted_moments = copy_moments(source->weighted_moments, source->other_count);

  // The pointer comparison keeps this loop from writing into the source's functions if the target
  // still shares them.
  for (int32_t i = 0; i < target->function_count && target->functions != source->functions; ++i) {
    DesignFunction& function = target->functions[i];
    if (function.effect_count > 0) function.effect_base = target;
  }
}

bool effects_equal(const EffectSignature* a, const EffectSignature* b) {
  if (b == nullptr) return false;
  // The lists are compared position by position after all four counts agree, so order matters:
  // crossed variables 0, 1 and 1, 0 are two different effects. The first signature must not be
  // null.
  const IntList* la[4] = {&a->continuous, &a->crossed, &a->nesting, &a->nested_vars};
  const IntList* lb[4] = {&b->continuous, &b->crossed, &b->nesting, &b->nested_vars};
  for (int k = 0; k < 4; ++k)
    if (la[k]->count != lb[k]->count) return false;
  for (int k = 0; k < 4; ++k)
    for (int32_t i = 0; i < la[k]->count; ++i)
      if (la[k]->items[i] != lb[k]->items[i]) return false;
  return true;
}

bool find_equal_effect(const EffectSignature* signature, const DesignSpec* spec, const int32_t* selection,
                       int32_t* index, int32_t* run_length) {
  *index = -1;
  *run_length = 0;
  for (int32_t i = 0; i < spec->function_count; ++i) {
    const DesignFunction& function = spec->functions[i];
    bool match;
    // A function with a term is compared by its variables. One without is compared by text, its
    // label taking precedence over its name, and lengths are compared before bytes.
    if (function.term != nullptr) {
      match = effects_equal(function.term, signature);
    } else {
      const char* text = function.label ? function.label : function.name;
      const size_t length = text ? std::strlen(text) : 0;
      match = text != nullptr && signature->name != nullptr && static_cast<int64_t>(length) == signature->name_length &&
              std::memcmp(text, signature->name, length) == 0;
    }
    if (match) {
      // A run starts at a matching function that is no copy, or at a copy the selection marks. If
      // functions 2, 3 and 4 match and the last two are copies, the result is index 2 with run
      // length 3; if the selection marks 3, the search ends there with length 1.
      if (!function.copy || (selection != nullptr && selection[i] > 0)) {
        if (*index >= 0) return true;
        *index = i;
        *run_length = 0;
      }
      ++*run_length;
    } else if (*index >= 0) {
      // A run is contiguous, so the first function that does not match ends it.
      break;
    }
  }
  return *index >= 0;
}

int32_t function_column_count(DesignSpec* spec, DesignFunction* function, int32_t cell_count) {
  function->cell_count = cell_count;
  int64_t columns = cell_count;
  for (int32_t i = 0; i < function->effect_count; ++i) {
    columns *= spec->effects[function->effects[i]].column_count;
    // Testing after each factor keeps the 64-bit product from overflowing. With 6 cells and
    // effects of 4 and 3 columns the result is 72. Beyond 32 bits checked_bytes is called for its
    // message and stop.
    if (columns > INT32_MAX) return static_cast<int32_t>(checked_bytes(columns, 1));
  }
  return static_cast<int32_t>(columns);
}
