// Building the model specification from the parsed statements: the step's
// CLASS and continuous variables from the procedure statement's lists, the
// constructed effects of the EFFECT statements (through their own builder),
// and the design functions of one statement's effect list in Kronecker order
// with the intercept function in front.
#include "module/model/build_model.h"
#include "module/frame/message_word.h"

#include <cstring>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "module/frame/host_access.h"
#include "module/model/constructed_effects.h"
#include "module/model/effect_term.h"

// Turns parsed statements into a filled DesignSpec. build_model_spec reads the continuous and
// CLASS variable lists, runs the constructed-effect builder held in this pointer, then expands the
// terms of one effect list into an array of design functions. The order matters: terms refer to
// constructed effects by group, and function names and class lists are put together from the
// variables and effects already stored in the record. A term that crosses constructed effects
// becomes one function per combination of their group members, with the last effect varying
// fastest.
ConstructedEffectBuilder g_constructed_effect_builder = &build_constructed_effects;


namespace {

// Has no null test of its own; build_model_spec tests the pointer before it asks for the effect
// state and the first statement, and a non-null first statement therefore implies that access
// exists.
const EffectParserAccess& P() { return *g_effect_parser_access; }

// An empty list becomes a null pointer rather than a block of no bytes. The copy matters for
// effect lists, which are later changed in place for each function and must not alias one another.
int32_t* copy_ints(const int32_t* items, int32_t count) {
  if (count <= 0) return nullptr;
  auto* out = static_cast<int32_t*>(spec_alloc(checked_bytes(count, sizeof(int32_t))));
  std::memcpy(out, items, static_cast<size_t>(count) * sizeof(int32_t));
  return out;
}


// Compares without regard to case through the service vector's table, after dropping trailing
// blanks, so "intercept  " matches with a length of 11 while "intercept2" fails the length test.
bool is_intercept_name(const char* name, int32_t length) {
  while (length > 0 && name[length - 1] == ' ') --length;
  if (length != 9) return false;
  const uint8_t* up = g_service_vector->upcase_table;
  for (int32_t i = 0; i < 9; ++i)
    if (up[static_cast<uint8_t>(name[i])] != static_cast<uint8_t>("INTERCEPT"[i])) return false;
  return true;
}

char* copy_text(const char* text, int64_t length) {
  char* out = static_cast<char*>(spec_alloc(length + 1));
  if (length > 0) std::memcpy(out, text, static_cast<size_t>(length));
  return out;
}

// Sets the function's crossed and nesting lists in one block of twice their
// total length (the second half is the stride row).
void set_class_lists(DesignFunction& f, const std::vector<int32_t>& crossed, const std::vector<int32_t>& nesting) {
  // With crossed {2, 0} and nesting {5}, n is 3 and the block holds 6 integers: all_classes reads
  // 2, 0, 5, crossed starts at entry 0, nesting at entry 2 and strides at entry 3. The stride half
  // is placed here but not filled.
  const int32_t n = static_cast<int32_t>(crossed.size() + nesting.size());
  f.crossed_count = static_cast<int32_t>(crossed.size());
  f.nesting_count = static_cast<int32_t>(nesting.size());
  f.class_count = n;
  if (n == 0) {
    f.all_classes = f.crossed = f.nesting = f.strides = nullptr;
    return;
  }
  f.all_classes = static_cast<int32_t*>(spec_alloc(checked_bytes(2 * static_cast<int64_t>(n), sizeof(int32_t))));
  std::copy(crossed.begin(), crossed.end(), f.all_classes);
  std::copy(nesting.begin(), nesting.end(), f.all_classes + crossed.size());
  f.crossed = f.all_classes;
  f.nesting = f.all_classes + crossed.size();
  f.strides = f.all_classes + n;
}

// Builds the function for the first member of every constructed effect in the term. The term's
// crossed list mixes two kinds of reference: values below -9999999 stand for constructed effects
// and become the index of their group's first effect, the others are CLASS indexes. The expansion
// in build_model_spec adds member offsets to these first indexes, so they must not point further
// into a group.
void fill_first_function(DesignSpec* spec, DesignFunction& f, EffectTerm* term) {
  f.term = term;
  f.continuous_count = term->continuous.count;
  f.continuous = copy_ints(term->continuous.items, term->continuous.count);
  const char* name = term->name ? term->name : "";
  const int32_t length = term->name ? term->name_length : 0;
  f.name = is_intercept_name(name, length) ? copy_text("Intercept", 9) : copy_text(name, length);
  f.spec = spec;
  std::vector<int32_t> crossed, nesting(term->nesting.items, term->nesting.items + term->nesting.count);
  std::vector<int32_t> effects;
  for (int32_t i = 0; i < term->crossed.count; ++i) {
    const int32_t ref = term->crossed.items[i];
    if (ref < -9999999) {
      const int32_t k = constructed_effect_index(ref);
      effects.push_back(k >= 0 && k < spec->group_count ? spec->groups[k].first : 0);
    } else {
      crossed.push_back(ref);
    }
  }
  set_class_lists(f, crossed, nesting);
  f.effect_count = static_cast<int32_t>(effects.size());
  f.effects = effects.empty() ? nullptr : copy_ints(effects.data(), f.effect_count);
  if (f.effect_count > 0) f.effect_base = spec;
  // The label shares the name's text. When the term is expanded, name is replaced and label goes
  // on holding the term's own name.
  f.label = f.name;
}

// The result is the product of the member counts of the constructed effects in the term; CLASS
// references leave it unchanged. Groups of 3 and 2 members give 6 functions, and a term without
// constructed effects gives 1.
int64_t term_function_count(const DesignSpec* spec, const EffectTerm* term) {
  int64_t n = 1;
  for (int32_t i = 0; i < term->crossed.count; ++i) {
    const int32_t ref = term->crossed.items[i];
    if (ref >= -9999999) continue;
    const int32_t k = constructed_effect_index(ref);
    if (k >= 0 && k < spec->group_count) n *= spec->groups[k].count;
    // Tested after each factor, so a product beyond the 32-bit range goes to checked_bytes at once
    // instead of being multiplied further.
    if (n > INT32_MAX) return checked_bytes(n, 1);
  }
  return n;
}

// Lists the CLASS variables that the function's constructed effects use and it lacks itself,
// without repeats, followed by its own. Effects over {1, 3} and {3, 4} with own list {4} give
// capacity 5 and the entries 1, 3, 4, -1, -1 with a count of 3.
void extend_function_classes(DesignSpec* spec, DesignFunction& f) {
  int64_t m = 0;
  for (int32_t i = 0; i < f.effect_count; ++i) m += spec->effects[f.effects[i]].class_count;
  if (m <= 0) {
    // With nothing to add, the extended list is the same memory as all_classes, so a write through
    // one shows in the other.
    f.extended_class_count = f.class_count;
    f.extended_classes = f.all_classes;
    return;
  }
  const int64_t capacity = m + f.class_count;
  auto* out = static_cast<int32_t*>(spec_alloc(checked_bytes(capacity, sizeof(int32_t))));
  for (int64_t i = 0; i < capacity; ++i) out[i] = -1;
  int32_t written = 0;
  auto contains = [](const int32_t* list, int32_t n, int32_t v) {
    for (int32_t i = 0; i < n; ++i)
      if (list[i] == v) return true;
    return false;
  };
  for (int32_t i = 0; i < f.effect_count; ++i) {
    const DesignEffect& e = spec->effects[f.effects[i]];
    for (int32_t j = 0; j < e.class_count; ++j) {
      const int32_t v = e.classes[j];
      if (!contains(out, written, v) && !contains(f.all_classes, f.class_count, v)) out[written++] = v;
    }
  }
  for (int32_t i = 0; i < f.class_count; ++i) out[written++] = f.all_classes[i];
  f.extended_class_count = written;
  f.extended_classes = out;
}

// The view points into the descriptor's text, so callers copy it into a string before changing it.
// A variable without a descriptor or name yields an empty view.
std::string_view variable_name(const DesignVariable& v) {
  if (v.descriptor == nullptr || v.descriptor->name == nullptr) return {};
  return {v.descriptor->name, static_cast<size_t>(v.descriptor->name_length)};
}

}  // namespace

// Describes one variable; false (with a message and the code raised) when
// the data layer cannot.
bool describe_variable(DesignSpec* spec, void* data_set, int32_t number, DesignVariable* variable) {
  auto* info = static_cast<ModelVariableInfo*>(spec_alloc(sizeof(ModelVariableInfo)));
  if (g_model_data_access == nullptr || g_model_data_access->get_variable_info(data_set, number, info) != 0) {
    host_log_printf("%1zVariable number %d of the input data set could not be described.", number);
    raise_spec_code(spec, kStopSetupFailure);
    return false;
  }
  // Stored after the call, so the record carries the requested number whatever the data layer put
  // there. The descriptor is attached only on success.
  info->number = number;
  variable->descriptor = info;
  return true;
}

// Joins continuous variables, constructed effects and crossed CLASS variables with '*', then puts
// the nesting variables in parentheses. The variables, effects and groups that the function's
// indexes refer to must already be in the record.
void build_function_name(DesignSpec* spec, DesignFunction* f) {
  // Each component is a base that may be shortened and a suffix that stays:
  // a split member keeps what its EFFECT statement's name gained (":2",
  // "_x_S1"), so that the members stay apart when the name is too long.
  struct Component {
    std::string base, suffix;
  };
  std::vector<Component> outer, nested;
  for (int32_t i = 0; i < f->continuous_count; ++i) outer.push_back({std::string(variable_name(spec->others[f->continuous[i]])), {}});
  for (int32_t i = 0; i < f->effect_count; ++i) {
    const int32_t k = f->effects[i];
    const DesignEffect& e = spec->effects[k];
    std::string name(e.name ? e.name : "", static_cast<size_t>(e.name ? e.name_length : 0));
    // The statement's name is kept by the first effect of its group.
    const DesignEffect* first = &e;
    for (int32_t g = 0; g < spec->group_count; ++g)
      if (k >= spec->groups[g].first && k < spec->groups[g].first + spec->groups[g].count)
        first = &spec->effects[spec->groups[g].first];
    const char* statement = first->group_name;
    const size_t group = statement && first->group_name_length > 0 ? static_cast<size_t>(first->group_name_length) : 0;
    // The name is split only if it is longer than the statement's name and begins with it:
    // statement "sp" and member "sp_x_S1" give base "sp" and suffix "_x_S1".
    if (e.split_member && group > 0 && group < name.size() && name.compare(0, group, statement, group) == 0)
      outer.push_back({name.substr(0, group), name.substr(group)});
    else
      outer.push_back({name, {}});
  }
  for (int32_t i = 0; i < f->crossed_count; ++i) outer.push_back({std::string(variable_name(spec->classes[f->crossed[i]])), {}});
  for (int32_t i = 0; i < f->nesting_count; ++i) nested.push_back({std::string(variable_name(spec->classes[f->nesting[i]])), {}});
  // Every component leaves a trailing '*', which is then overwritten or dropped: "x*a*" becomes
  // "x*a(", the nested b makes it "x*a(b*", and the last character turns into ')', giving
  // "x*a(b)".
  auto compose = [&]() {
    std::string name;
    for (const Component& c : outer) name += c.base + c.suffix + '*';
    if (!nested.empty()) {
      if (!name.empty()) name.back() = '(';
      else name = "(";
      for (const Component& c : nested) name += c.base + c.suffix + '*';
      name.back() = ')';
    } else if (!name.empty()) {
      name.pop_back();
    }
    return name;
  };
  std::string name = compose();
  // A limit of 0 or less leaves the name uncut.
  const int64_t limit = spec->name_limit;
  if (limit > 0 && static_cast<int64_t>(name.size()) > limit) {
    // The longest base loses a character at a time (never the last one), as
    // the names of crossed effects are shortened.
    for (;;) {
      // Ties go to the earlier component, since a later base must be strictly longer to replace
      // it. With limit 10, "alpha*gamma" has 11 characters and becomes "alph*gamma".
      Component* widest = nullptr;
      for (auto* list : {&outer, &nested})
        for (Component& c : *list)
          if (whole_characters(c.base, c.base.size() - 1) > 0 && (widest == nullptr || c.base.size() > widest->base.size()))
            widest = &c;
      if (widest == nullptr) break;
      widest->base.resize(whole_characters(widest->base, widest->base.size() - 1));
      name = compose();
      if (static_cast<int64_t>(name.size()) <= limit) break;
    }
    // Takes effect when the bases can shrink no further and the separators and suffixes alone
    // still exceed the limit; suffixes can be cut here.
    name.resize(whole_characters(name, static_cast<size_t>(limit)));
  }
  f->name = copy_text(name.data(), static_cast<int64_t>(name.size()));
}

// A negative slot skips its stage and leaves what an earlier call stored, so one record can be
// filled over several calls. The defaults below are reset on every call. A return of 1 leaves the
// record partly filled.
int32_t build_model_spec(DesignSpec* spec, void* data_set, int32_t continuous_slot, int32_t class_slot,
                         void* statement, int32_t effect_slot, int32_t no_intercept, int32_t full_rank) {
  void* ps = current_parse_state();
  EffectListState* st = ps && g_effect_parser_access ? P().get_effect_state(ps) : nullptr;
  spec->name_limit = st ? st->name_limit : 20;
  spec->highest_code = 0;
  spec->default_order = 'M';
  spec->default_param = 0;
  spec->default_missing = 0;
  spec->default_ref = kRefLast;
  spec->default_descending = 0;

  void* proc = ps && g_effect_parser_access ? P().first_statement(ps) : nullptr;
  if (continuous_slot >= 0 && proc != nullptr) {
    const int32_t n = P().slot_count(proc, continuous_slot);
    const auto* numbers = static_cast<const int32_t*>(P().slot_items(proc, continuous_slot));
    spec->other_count = n;
    spec->others = n > 0 ? static_cast<DesignVariable*>(spec_alloc(checked_bytes(n, sizeof(DesignVariable)))) : nullptr;
    for (int32_t i = 0; i < n; ++i)
      if (!describe_variable(spec, data_set, numbers[i], &spec->others[i])) return 1;
  }
  if (class_slot >= 0 && proc != nullptr) {
    const int32_t n = P().slot_count(proc, class_slot);
    const auto* numbers = static_cast<const int32_t*>(P().slot_items(proc, class_slot));
    if (n > 0 && g_model_data_access != nullptr) g_model_data_access->prepare_formats(data_set, 70, numbers, n);
    spec->class_count = n;
    spec->classes = n > 0 ? static_cast<DesignVariable*>(spec_alloc(checked_bytes(n, sizeof(DesignVariable)))) : nullptr;
    spec->largest_width = 0;
    spec->total_width = 0;
    spec->default_cprefix = -1;
    spec->default_lprefix = -1;
    for (int32_t i = 0; i < n; ++i) {
      DesignVariable& v = spec->classes[i];
      v.order = 'U';
      v.param = spec->default_param;
      v.missing = spec->default_missing;
      v.ref_index = spec->default_ref;
      v.descending = spec->default_descending;
      v.cprefix = -1;
      v.lprefix = -1;
      if (!describe_variable(spec, data_set, numbers[i], &v)) return 1;
      v.formatted_width = formatted_width_for(spec->width_setting, v.descriptor);
      // The offset is the sum of the widths before this variable: widths 8, 12 and 4 give offsets
      // 0, 8 and 20, a total of 24 and a largest width of 12.
      v.offset = spec->total_width;
      spec->total_width += v.formatted_width;
      if (v.formatted_width > spec->largest_width) spec->largest_width = v.formatted_width;
    }
  }

  // The byte is set after the builder succeeds, so a failed build does not count as made, while a
  // null builder does.
  if (!spec->effects_made) {
    if (g_constructed_effect_builder != nullptr && g_constructed_effect_builder(spec, data_set, ps) != 0) return 1;
    spec->effects_made = 1;
  }

  if (effect_slot >= 0 && statement != nullptr) {
    const int32_t t = P().slot_count(statement, effect_slot);
    auto* const* terms = static_cast<EffectTerm* const*>(P().slot_items(statement, effect_slot));
    // Counting comes first because all functions share one block, whose size must be known before
    // the first is filled.
    std::vector<int32_t> counts(static_cast<size_t>(t));
    int64_t total = 0;
    for (int32_t i = 0; i < t; ++i) {
      counts[static_cast<size_t>(i)] = static_cast<int32_t>(term_function_count(spec, terms[i]));
      total += counts[static_cast<size_t>(i)];
    }
    // Called for its check alone; the total is later narrowed to the 32-bit function_count.
    checked_bytes(total + 1, 1);
    spec->term_count = t;
    spec->term_function_counts = copy_ints(counts.data(), t);
    // Entry 0 is reserved for the intercept and the terms' functions start at entry 1. Without an
    // intercept, spec->functions points at entry 1, which is not the address the allocation
    // returned.
    auto* block = static_cast<DesignFunction*>(spec_alloc(checked_bytes(total + 1, sizeof(DesignFunction))));
    DesignFunction* functions = block + 1;
    int64_t at = 0;
    for (int32_t i = 0; i < t; ++i) {
      DesignFunction& first = functions[at];
      fill_first_function(spec, first, terms[i]);
      const int32_t n = counts[static_cast<size_t>(i)];
      if (n >= 2) {
        first.name = nullptr;
        for (int32_t j = 1; j < n; ++j) {
          DesignFunction& c = functions[at + j];
          c = first;
          // The struct copy shares the class and continuous lists with the first function. The
          // effect list needs its own memory because the loop below adds different offsets to it
          // for each function.
          c.effects = copy_ints(first.effects, first.effect_count);
          c.copy = 1;
        }
        // Works like an odometer: sizes 3 and 2 give strides 2 and 1, so function 3 takes offsets
        // 3/2%3 = 1 and 3/1%2 = 1. The sizes are read before the offsets are added, while the list
        // still names the first members, and the lower bound of 1 keeps the remainder from
        // dividing by zero. The group sizes must agree with the counts behind n for the
        // combinations to be covered once each.
        std::vector<int32_t> size(static_cast<size_t>(first.effect_count)), stride(size.size());
        for (int32_t e = 0; e < first.effect_count; ++e)
          size[static_cast<size_t>(e)] = std::max(1, spec->effects[first.effects[e]].group_size);
        for (int32_t e = first.effect_count - 1; e >= 0; --e)
          stride[static_cast<size_t>(e)] =
              e == first.effect_count - 1 ? 1 : stride[static_cast<size_t>(e) + 1] * size[static_cast<size_t>(e) + 1];
        for (int32_t j = 0; j < n; ++j) {
          DesignFunction& f = functions[at + j];
          for (int32_t e = 0; e < f.effect_count; ++e)
            f.effects[e] += (j / stride[static_cast<size_t>(e)]) % size[static_cast<size_t>(e)];
          build_function_name(spec, &f);
        }
      } else if (first.effect_count > 0) {
        // A single function with constructed effects also gets a composed name; one without them
        // keeps the term's name.
        build_function_name(spec, &first);
      }
      at += n;
    }
    if (no_intercept) spec->flags |= kSpecNoIntercept;
    else spec->flags &= static_cast<uint8_t>(~kSpecNoIntercept);
    if (full_rank) spec->flags |= kSpecFullRank;
    else spec->flags &= static_cast<uint8_t>(~kSpecFullRank);
    if (!no_intercept) {
      block[0].name = copy_text("Intercept", 9);
      block[0].spec = spec;
      spec->functions = block;
      spec->function_count = static_cast<int32_t>(total + 1);
    } else {
      spec->functions = total > 0 ? functions : nullptr;
      spec->function_count = static_cast<int32_t>(total);
    }
    spec->row_states = static_cast<FunctionRowEntry*>(
        spec_alloc(checked_bytes(std::max(spec->function_count, 1), sizeof(FunctionRowEntry))));
  }

  // Must follow the effect builder, since it reads the effects' class lists. It stands outside the
  // effect-list branch, so functions stored by an earlier call are extended again.
  for (int32_t i = 0; i < spec->function_count; ++i) extend_function_classes(spec, spec->functions[i]);
  return 0;
}
