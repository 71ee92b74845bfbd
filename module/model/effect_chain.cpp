// The effect chain: every distinct effect of a step once, in order of first
// appearance. Holds the term comparison, the chain step (search, checks that
// depend on the statement position, the @n limit), the expansion of bar lists
// into crossed effects, and the display names of effects with their
// shortening to the name limit.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "module/frame/host_access.h"
#include "module/model/data_access.h"
#include "module/model/effect_term.h"
#include "module/model/design_records.h"

// Set by install_effect_parser_access and dereferenced by P() without a check, so it has to be
// installed before effects are searched, named or crossed.
const EffectParserAccess* g_effect_parser_access = nullptr;
void install_effect_parser_access(const EffectParserAccess* access) { g_effect_parser_access = access; }

namespace {

const EffectParserAccess& P() { return *g_effect_parser_access; }

EffectListState* state_of(void* ps) { return P().get_effect_state(ps); }

bool tracing(void* ps) { return P().semantic_trace(ps) != 0; }

// Nested variables with values are not counted: a*b(c) gives 3, while a(b=1) gives 1. An empty
// term gives 0, which is how the intercept passes the position check in add_effect.
int32_t references_of(const EffectTerm* t) { return t->continuous.count + t->crossed.count + t->nesting.count; }

int32_t compare_ints(int32_t a, int32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The shorter list sorts first whatever its items, so (9) comes before (1,2). Items are compared
// in stored order, which makes (1,2) and (2,1) different lists.
int32_t compare_lists(const IntList& a, const IntList& b) {
  if (int32_t c = compare_ints(a.count, b.count)) return c;
  for (int32_t i = 0; i < a.count; ++i)
    if (int32_t c = compare_ints(a.items[i], b.items[i])) return c;
  return 0;
}

// Blank-padded byte comparison of two 16-character values.
int32_t compare_values(const char* a, const char* b) {
  // The bytes are compared as unsigned, so codes above 127 sort after the ASCII characters even
  // where char is signed.
  for (int i = 0; i < 16; ++i)
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
  return 0;
}

// The text of a component of an effect name.
std::string component_text(void* ps, const EffectListState* state, int32_t reference, int32_t slot) {
  // Constructed effects carry their own names in the state. Any other reference is a position in
  // the first statement's slot, and the entry there is the variable number used to look up the
  // name. A reference that cannot be resolved gives an empty string.
  if (is_constructed_code(reference)) {
    const int32_t k = constructed_effect_index(reference);
    if (k >= 0 && k < state->constructed_count && state->constructed_names[k]) return state->constructed_names[k];
    return std::string();
  }
  void* proc = P().first_statement(ps);
  if (reference < 0 || reference >= P().slot_count(proc, slot)) return std::string();
  const int32_t number = static_cast<const int32_t*>(P().slot_items(proc, slot))[reference];
  ModelVariableInfo info{};
  if (g_model_data_access == nullptr ||
      g_model_data_access->get_variable_info(P().input_data_set(ps), number, &info) != 0 || info.name == nullptr)
    return std::string();
  return std::string(info.name, static_cast<size_t>(info.name_length));
}

// The effect a term stands for, as written (crossed components joined by
// "*", nesting in parentheses), for messages about it.
std::string term_text(void* ps, const EffectTerm* term) {
  const EffectListState* state = state_of(ps);
  if (!state) return std::string();
  std::string name;
  // Each component brings its own trailing star, and the last star is then dropped or overwritten:
  // "a*b*" becomes "a*b", then "a*b(c*d*" becomes "a*b(c*d)". Continuous variables come before
  // class variables.
  for (int32_t i = 0; i < term->continuous.count; ++i)
    (name += component_text(ps, state, term->continuous.items[i], kProcContinuousSlot)) += '*';
  for (int32_t i = 0; i < term->crossed.count; ++i)
    (name += component_text(ps, state, term->crossed.items[i], kProcClassSlot)) += '*';
  if (!name.empty()) name.pop_back();
  if (term->nesting.count > 0) {
    name += '(';
    for (int32_t i = 0; i < term->nesting.count; ++i)
      (name += component_text(ps, state, term->nesting.items[i], kProcClassSlot)) += '*';
    name.back() = ')';
  }
  return name;
}

void set_term_name(EffectListState* state, EffectTerm* term, const std::string& name) {
  // Room for name_limit characters and a terminator at the widest character size, with a floor of
  // 25 characters, or more if the name itself is longer. At one byte per character, a limit of 20
  // gives 25 bytes and a limit of 40 gives 41.
  const int64_t buffer = std::max<int64_t>(static_cast<int64_t>(get_max_char_bytes()) * std::max(state->name_limit + 1, 25),
                                           static_cast<int64_t>(name.size()) + 1);
  if (term->name == nullptr || static_cast<int64_t>(name.size()) + 1 > buffer) term->name = static_cast<char*>(spec_alloc(buffer));
  std::memcpy(term->name, name.data(), name.size());
  term->name[name.size()] = '\0';
  term->name_length = static_cast<int32_t>(name.size());
}

void dump_list(void* ps, const char* lead, const IntList& list) {
  std::string line;
  if (list.count > 0) {
    line = lead;
    // The longest int32_t takes 11 characters, so 16 bytes hold any item with its terminator.
    char buf[16];
    for (int32_t i = 0; i < list.count; ++i) {
      std::snprintf(buf, sizeof buf, "%5d", list.items[i]);
      line += buf;
    }
  }
  (void)ps;
  // An empty list is still logged, as an empty line, so every term prints the same number of
  // lines.
  host_log_printf("%s", line.c_str());
}

}  // namespace

// Zero means the same effect. The first difference decides, taken in the order continuous,
// crossed, nesting, nested variables, nested values, kind. The result is both returned and stored
// in *order. Names play no part, so a term can be compared before it has one.
int32_t compare_effect_terms(const EffectTerm* term, const EffectTerm* other, int32_t* order) {
  int32_t c = compare_lists(term->continuous, other->continuous);
  if (c == 0) c = compare_lists(term->crossed, other->crossed);
  if (c == 0) c = compare_lists(term->nesting, other->nesting);
  if (c == 0) c = compare_lists(term->nested_vars, other->nested_vars);
  if (c == 0) c = compare_ints(term->nested_value_count, other->nested_value_count);
  // The counts are equal when this loop runs, so both value arrays can be indexed up to the same
  // bound.
  for (int32_t i = 0; c == 0 && i < term->nested_value_count; ++i)
    c = compare_values(term->nested_values[i], other->nested_values[i]);
  if (c == 0) c = compare_ints(term->kind, other->kind);
  *order = c;
  return c;
}

void print_effect_term(void* ps, const EffectTerm* term) {
  host_log_printf("Effect %s: ", term->name ? term->name : "");
  dump_list(ps, " Cont  vars:", term->continuous);
  dump_list(ps, " Cross vars:", term->crossed);
  dump_list(ps, " Nest  vars:", term->nesting);
  dump_list(ps, " Nestv vars:", term->nested_vars);
  std::string values;
  if (term->nested_value_count > 0) {
    values = " Nestv values:";
    // The values are fixed 16-character fields, so the length is given explicitly instead of
    // relying on a terminator.
    for (int32_t i = 0; i < term->nested_value_count; ++i) values += " " + std::string(term->nested_values[i], 16);
  }
  host_log_printf("%s", values.c_str());
}

// Returns 1 for a new effect, 0 for one not added and -1 on an error. After 1 the term is in the
// chain, or for position 2 handed back through *found. After 0 the caller still owns it and must
// free it. The statement errors below free the term before returning -1, so callers must not touch
// it then.
int32_t add_effect(void* ps, EffectTerm* term, EffectTerm** head, EffectTerm*** tail, EffectTerm** found,
                   int32_t* position_counter, int32_t position) {
  EffectListState* state = state_of(ps);
  const bool trace = tracing(ps);
  if (trace) {
    host_log_printf("");  // a blank line before each chain step
    host_log_printf("ADDEFF: Current effect ptr = *efa    = %12p", static_cast<void*>(term));
    host_log_printf("ADDEFF: Head ptr           = *efhead = %12p", static_cast<void*>(*head));
    host_log_printf("ADDEFF: Tail ptr           = *eftail = %12p", static_cast<void*>(*tail));
    host_log_printf("ADDEFF: Search the effect chain:");
  }
  *position_counter = 1;
  *found = nullptr;
  for (EffectTerm* e = *head; e != nullptr; e = e->next) {
    if (trace) print_effect_term(ps, e);
    int32_t order;
    if (compare_effect_terms(term, e, &order) == 0) {
      *found = e;
      break;
    }
    // The counter is the 1-based place of the entry being tested. A match at the third entry
    // leaves 3, and no match in a chain of three leaves 4, the place a new effect would take.
    ++*position_counter;
  }
  if (state) state->chain_position = *position_counter;

  if (*found == nullptr) {
    // Stops before the increment after the append could overflow the counter.
    if (*position_counter >= INT32_MAX) {
      host_issue_message(174, 21, 2147483647);
      host_stop_procedure(kStopSetupFailure, 0);
      return -1;
    }
    if (trace) {
      host_log_printf("    New effect -- add it to the effect chain");
      print_effect_term(ps, term);
    }
    // At position 1 a statement may only name effects that are already in the chain, so a new one
    // is an error. A term without references is let through.
    if (position == 1 && references_of(term) > 0) {
      const char* keyword = P().statement_keyword(P().current_statement(ps));
      // Keywords are fixed 8-character fields padded with blanks, so the padding is cut off for
      // the message.
      int32_t length = 8;
      while (length > 0 && keyword[length - 1] == ' ') --length;
      const std::string name = term_text(ps, term);
      host_issue_message(174, 2, length, keyword, static_cast<int32_t>(name.size()), name.c_str());
      // Cuts the first statement's continuous slot back to start_count entries, so the rejected
      // effect leaves no additional variables there.
      void* proc = P().first_statement(ps);
      if (state && P().slot_count(proc, kProcContinuousSlot) > state->start_count)
        P().slot_truncate(proc, kProcContinuousSlot, state->start_count);
      free_effect_term(term);
      P().set_error_state(ps, kStopStatementError);
      return -1;
    }
  }

  // This check comes before the duplicate exit, so it also applies to a continuous effect that is
  // already in the chain.
  if (state && state->continuous_check && term->continuous.count > 0) {
    bool has_effect_statement = false;
    for (void* node = P().first_statement(ps); node != nullptr; node = P().next_statement(node)) {
      if (std::memcmp(P().statement_keyword(node), "EFFECT", 6) == 0) {
        has_effect_statement = true;
        break;
      }
    }
    if (!has_effect_statement) {
      host_issue_message(174, 3);
      free_effect_term(term);
      P().set_error_state(ps, kStopStatementError);
      // Puts the bar list into its empty form, with the tail pointing at the head, so that the
      // next append starts a fresh list instead of following old terms.
      state->bar_head = nullptr;
      state->bar_tail = &state->bar_head;
      return -1;
    }
  }

  // *found points at the earlier entry, so the caller can record that one for its statement and
  // free its own copy.
  if (*found != nullptr) {
    if (trace) {
      host_log_printf("Duplicate");
      print_effect_term(ps, *found);
    }
    return 0;
  }
  // The @n limit; 0 means no limit. With a limit of 2, a*b passes and a*b*c is dropped. *found
  // stays null here, which tells this case from a duplicate, and callers must test it before use.
  if (state && state->bar_limit != 0 && references_of(term) > state->bar_limit) return 0;
  // The term counts as new but is not linked, so the chain, its tail and the counter stay as they
  // are.
  if (position == 2) {
    *found = term;
    return 1;
  }
  **tail = term;
  // The tail is the address of the last next pointer, so the link must be cleared before the tail
  // moves there. Callers walking another list must save the old next first.
  term->next = nullptr;
  *tail = &term->next;
  ++*position_counter;
  *found = term;
  return 1;
}

// Collects the components in the order they are written, shortens the longest ones until the name
// fits the limit, then joins them. A name that cannot be made to fit becomes "LONGNAME EFFECT"
// with a message.
void name_effect(void* ps, EffectTerm* term) {
  EffectListState* state = state_of(ps);
  struct Component {
    std::string text;
    int32_t width;
    bool value;
  };
  std::vector<Component> parts;
  // A variable named "intercept" is not the model's intercept, alone or
  // crossed: it goes by its distinct name (intercept2*x).
  auto variable = [&](int32_t reference, int32_t slot) {
    std::string text = component_text(ps, state, reference, slot);
    // Constructed effects keep their names as they are; the intercept rule applies to variables.
    return is_constructed_code(reference) ? text : intercept_variable_name(ps, text);
  };
  for (int32_t i = 0; i < term->continuous.count; ++i)
    parts.push_back({variable(term->continuous.items[i], kProcContinuousSlot), 0, false});
  for (int32_t i = 0; i < term->crossed.count; ++i)
    parts.push_back({variable(term->crossed.items[i], kProcClassSlot), 0, false});
  for (int32_t i = 0; i < term->nesting.count; ++i)
    parts.push_back({variable(term->nesting.items[i], kProcClassSlot), 0, false});
  for (int32_t i = 0; i < term->nested_value_count; ++i) {
    const int32_t var = i < term->nested_vars.count ? term->nested_vars.items[i] : -1;
    parts.push_back({variable(var, kProcClassSlot), 0, false});
    // Trailing blanks are padding of the 16-character field and would use up the name limit.
    std::string value(term->nested_values[i], 16);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    parts.push_back({value, 0, true});
  }
  const int32_t limit = state ? state->name_limit : 20;
  // Each nested value adds two parts, its variable and its value, so b=1 counts as 2 towards the
  // 16.
  if (parts.size() > 16) {
    host_issue_message(174, 10, static_cast<int32_t>(parts.size()));
    set_term_name(state, term, "LONGNAME EFFECT");
    return;
  }
  const bool has_nesting = term->nesting.count > 0 || term->nested_value_count > 0;
  // One separator is counted for each part. In a*b(c) the three parts give 6, which is the full
  // length, since the parentheses stand where stars would.
  int64_t total = 0;
  int32_t widest = 0;
  for (Component& c : parts) {
    c.width = static_cast<int32_t>(c.text.size());
    total += c.width + 1;
    widest = std::max(widest, c.width);
  }
  // Without nesting, the last component has no separator after it: a*b is 4 - 1 = 3.
  if ((term->continuous.count > 0 || term->crossed.count > 0) && !has_nesting) total -= 1;
  // Takes one character at a time from the widest names, left to right, and stops once the total
  // fits. With a limit of 20, temperature*concentration starts at 25. The second name drops to 11
  // (23), both drop to 10 (21), then the first drops to 9 (20), giving temperatu*concentrat. No
  // name is cut below one character.
  while (total > limit && widest > 1) {
    --widest;
    for (Component& c : parts) {
      if (total <= limit) break;
      // Values are not shortened, since a cut value would name a different level.
      if (!c.value && c.width > widest) {
        c.width = widest;
        --total;
      }
    }
  }
  if (total > limit) {
    host_issue_message(174, 10, static_cast<int32_t>(parts.size()));
    set_term_name(state, term, "LONGNAME EFFECT");
    return;
  }
  // A term with no components at all is the intercept.
  if (parts.empty()) {
    set_term_name(state, term, "Intercept");
    return;
  }
  std::string name;
  // The parts before this index stand outside the parentheses; the nesting parts follow, then the
  // variable and value pairs.
  const size_t outer = static_cast<size_t>(term->continuous.count + term->crossed.count);
  for (size_t i = 0; i < outer; ++i) name += parts[i].text.substr(0, static_cast<size_t>(parts[i].width)) + "*";
  if (has_nesting) {
    // The star after the last outer component becomes the opening parenthesis.
    if (!name.empty()) name.back() = '(';
    else name = "(";
    size_t i = outer;
    for (; i < outer + static_cast<size_t>(term->nesting.count); ++i)
      name += parts[i].text.substr(0, static_cast<size_t>(parts[i].width)) + "*";
    bool first_value = true;
    for (; i + 1 < parts.size() + 1 && i < parts.size(); i += 2) {
      // A blank separates the nesting variables from the first pair, so "a(b*" becomes "a(b " and
      // the finished name is a(b c=1). Without nesting variables the name ends in "(" here and is
      // left alone.
      if (first_value && !name.empty() && name.back() == '*') name.back() = ' ';
      first_value = false;
      name += parts[i].text.substr(0, static_cast<size_t>(parts[i].width)) + "=" + parts[i + 1].text + " ";
    }
    // Overwrites the separator after the last nesting part or pair.
    name.back() = ')';
  } else {
    name.pop_back();
  }
  set_term_name(state, term, name);
}

// Makes a deep copy, so items can be added to the copy, and either term freed, without touching
// the other. The name, the chain link and listed_variable are not copied.
EffectTerm* copy_effect_term(EffectListState* state, const EffectTerm* term) {
  EffectTerm* copy = new_effect_term(state);
  auto copy_list = [](IntList& to, const IntList& from) {
    to = from;
    // The assignment above also copied the pointer. It is cleared so that a list with zero
    // capacity does not share the source's array.
    to.items = nullptr;
    if (from.capacity > 0) {
      to.items = static_cast<int32_t*>(spec_alloc(checked_bytes(from.capacity, sizeof(int32_t))));
      // The full capacity is allocated but only the items in use are copied.
      std::memcpy(to.items, from.items, static_cast<size_t>(from.count) * sizeof(int32_t));
    }
  };
  copy_list(copy->continuous, term->continuous);
  copy_list(copy->crossed, term->crossed);
  copy_list(copy->nesting, term->nesting);
  copy_list(copy->nested_vars, term->nested_vars);
  copy->nested_value_count = term->nested_value_count;
  copy->nested_value_capacity = term->nested_value_capacity;
  if (term->nested_value_capacity > 0) {
    copy->nested_values = static_cast<char(*)[16]>(spec_alloc(checked_bytes(term->nested_value_capacity, 16)));
    std::memcpy(copy->nested_values, term->nested_values, static_cast<size_t>(term->nested_value_count) * 16);
  }
  copy->status = term->status;
  copy->kind = term->kind;
  return copy;
}

// Expands the bar list into a local chain, then passes that chain to the step's chain. For a|b|c
// the local chain grows as a, b, a*b, c, a*c, b*c, a*b*c: each new term is appended and then
// crossed with everything that stood before it. Returns 0, or -1 on an error.
int32_t cross_effects(void* ps) {
  EffectListState* state = state_of(ps);
  EffectTerm* first = state->bar_head;
  if (first == nullptr) {
    host_internal_error("AddBarEffects: barhead is null");
    host_stop_procedure(kStopSetupFailure, 0);
    return -1;
  }
  // The rest of the list is detached first, because add_effect overwrites the next pointer.
  EffectTerm* rest = first->next;
  first->next = nullptr;
  EffectTerm* local_head = nullptr;
  EffectTerm** local_tail = &local_head;
  int32_t local_position = 0;
  EffectTerm* found = nullptr;
  // Position 0 keeps the position rules out of the local chain; duplicates and the @n limit are
  // handled here already.
  int32_t r = add_effect(ps, first, &local_head, &local_tail, &found, &local_position, 0);
  if (r < 0) return -1;
  if (r == 0) free_effect_term(first);

  for (EffectTerm* t = rest; t != nullptr;) {
    EffectTerm* after = t->next;
    t->next = nullptr;
    // The end of the chain is noted before the term is added, so the crossing below stops there.
    // Without this bound, the products appended during the loop would be crossed with the same
    // term again.
    EffectTerm* last = local_head;
    while (last != nullptr && last->next != nullptr) last = last->next;
    r = add_effect(ps, t, &local_head, &local_tail, &found, &local_position, 0);
    if (r < 0) return -1;
    // A term that was a duplicate or over the limit is still crossed with the earlier effects, so
    // it cannot be freed until the loop is done.
    const bool t_kept = r == 1;
    for (EffectTerm* e = local_head; e != nullptr && last != nullptr; e = e->next) {
      EffectTerm* c = copy_effect_term(state, e);
      for (int32_t i = 0; i < t->continuous.count; ++i) add_term_item(t->continuous.items[i], c, kItemContinuous, nullptr);
      for (int32_t i = 0; i < t->crossed.count; ++i) add_term_item(t->crossed.items[i], c, kItemCrossed, nullptr);
      for (int32_t i = 0; i < t->nesting.count; ++i) add_term_item(t->nesting.items[i], c, kItemNesting, nullptr);
      for (int32_t i = 0; i < t->nested_vars.count; ++i)
        add_term_item(t->nested_vars.items[i], c, kItemNestedValue,
                      i < t->nested_value_count ? t->nested_values[i] : nullptr);
      // A variable cannot be both crossed and nesting in one effect. For a|b(a) the product a*b(a)
      // has a on both sides and is discarded, leaving a and b(a). Constructed effects are exempt
      // from this test.
      bool conflict = c->status < 0;
      for (int32_t i = 0; !conflict && i < c->crossed.count; ++i)
        for (int32_t j = 0; j < c->nesting.count; ++j)
          if (!is_constructed_code(c->crossed.items[i]) && c->crossed.items[i] == c->nesting.items[j]) conflict = true;
      if (conflict) {
        if (tracing(ps)) {
          host_log_printf("CrossEffects: discarded effect");
          print_effect_term(ps, c);
        }
        free_effect_term(c);
      } else {
        EffectTerm* f = nullptr;
        r = add_effect(ps, c, &local_head, &local_tail, &f, &local_position, 0);
        if (r < 0) return -1;
        if (r == 0) free_effect_term(c);
      }
      if (e == last) break;
    }
    if (!t_kept) free_effect_term(t);
    t = after;
  }
  // The terms of the bar list are now in the local chain or freed, so the list is emptied before
  // any later exit.
  state->bar_head = nullptr;
  state->bar_tail = &state->bar_head;

  void* statement = P().current_statement(ps);
  const int32_t slot = P().current_slot(ps);
  for (EffectTerm* e = local_head; e != nullptr;) {
    // Saved first, because the append clears e->next and a duplicate is freed at the end of the
    // pass.
    EffectTerm* after = e->next;
    int32_t position = 0;
    // Here the statement's real position applies, so a product that is new to the step can still
    // be refused.
    r = add_effect(ps, e, &state->chain_head, &state->chain_tail, &state->current, &position, state->position);
    if (r < 0) return -1;
    // Only new effects need a name; a duplicate is represented by the chain entry that already has
    // one.
    if (r == 1) name_effect(ps, e);
    // An effect of the MODEL statement named as such stays, whatever a
    // _NUMERIC_ or _CHARACTER_ list of the statement also brought in.
    if (r == 0 && state->current != nullptr && std::memcmp(P().statement_keyword(statement), "MODEL   ", 8) == 0)
      state->current->listed_variable = 0;
    // The statement gets the chain's entry, not the local term, so equal effects share one object.
    if (state->current != nullptr) store_statement_effect(ps, statement, slot, state->current);
    if (P().get_error_state(ps) != 0) return -1;
    if (tracing(ps) && state->current) host_log_printf("%s", state->current->name ? state->current->name : "");
    if (r == 0) free_effect_term(e);
    e = after;
  }
  return 0;
}

// Adds a single effect without bar expansion and records it for the current statement. Returns 1
// if it was new, 0 if not, and -1 on an error. The term belongs to the chain or is freed
// afterwards, so callers should go on with state->current.
int32_t add_named_effect_term(void* ps, EffectTerm* term, int32_t variable_number) {
  EffectListState* state = state_of(ps);
  int32_t position = 0;
  const int32_t r =
      add_effect(ps, term, &state->chain_head, &state->chain_tail, &state->current, &position, state->position);
  if (r < 0) return -1;
  if (r == 1) {
    // With -1 the name is composed from the components and shortened to the limit. With a variable
    // number the variable's own name is used in full, and if the lookup fails the term's name is
    // left as it was.
    if (variable_number == -1) {
      name_effect(ps, term);
    } else {
      ModelVariableInfo info{};
      if (g_model_data_access != nullptr &&
          g_model_data_access->get_variable_info(P().input_data_set(ps), variable_number, &info) == 0 && info.name) {
        const std::string name =
            intercept_variable_name(ps, std::string(info.name, static_cast<size_t>(info.name_length)));
        term->name = static_cast<char*>(spec_alloc(static_cast<int64_t>(name.size()) + 1));
        std::memcpy(term->name, name.data(), name.size());
        term->name_length = static_cast<int32_t>(name.size());
      }
    }
  }
  if (state->current != nullptr)
    store_statement_effect(ps, P().current_statement(ps), P().current_slot(ps), state->current);
  // state->current is the earlier entry or null in this case, so freeing the term does not affect
  // what the statement stored.
  if (r == 0) free_effect_term(term);
  return P().get_error_state(ps) != 0 ? -1 : r;
}

// Removes from the statement the effects whose listed_variable is among the given variables, and
// returns those numbers in statement order. With listed values 4, 0, 7 and variables {7}, the
// first two stay and {7} is returned. The effects are not freed, as the chain may still hold them.
std::vector<int32_t> leave_out_listed_variables(void* statement, int32_t effect_slot, const std::vector<int32_t>& variables) {
  std::vector<int32_t> left_out;
  if (g_effect_parser_access == nullptr || statement == nullptr || variables.empty()) return left_out;
  const int32_t count = P().slot_count(statement, effect_slot);
  auto** terms = static_cast<EffectTerm**>(P().slot_items(statement, effect_slot));
  int32_t kept = 0;
  for (int32_t i = 0; i < count; ++i) {
    EffectTerm* t = terms[i];
    // Zero marks an effect that is not tied to a list, so it is kept whatever the variables
    // contain.
    if (t->listed_variable != 0 && std::find(variables.begin(), variables.end(), t->listed_variable) != variables.end())
      left_out.push_back(t->listed_variable);
    else
      terms[kept++] = t;
  }
  // The kept pointers were moved to the front in their old order, so cutting the tail completes
  // the removal.
  if (kept < count) P().slot_truncate(statement, effect_slot, kept);
  return left_out;
}

// R's a*b means a + b + a:b; here a*b is the interaction alone. A crossed
// effect of two or more different variables, none of which is an effect of
// its own in the list or nests another effect, most often means R's form:
// the NOTE says how to write it. x*x (a square) and nested effects are as
// meant and get none.
void note_crossing_without_main_effects(void* ps, void* statement, int32_t effect_slot) {
  const EffectListState* state = state_of(ps);
  if (state == nullptr || statement == nullptr) return;
  const int32_t count = P().slot_count(statement, effect_slot);
  auto* const* terms = static_cast<EffectTerm* const*>(P().slot_items(statement, effect_slot));
  struct Component {
    int32_t slot, reference;
    bool operator==(const Component&) const = default;
  };
  const auto components = [](const EffectTerm* t) {
    std::vector<Component> parts;
    for (int32_t i = 0; i < t->continuous.count; ++i) parts.push_back({kProcContinuousSlot, t->continuous.items[i]});
    for (int32_t i = 0; i < t->crossed.count; ++i) parts.push_back({kProcClassSlot, t->crossed.items[i]});
    // This removes adjacent repeats. The slot is part of the comparison, so class reference 3 and
    // continuous reference 3 stay two variables.
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());  // x*x is one variable
    return parts;
  };
  const auto stands_alone = [&](const Component& c) {
    for (int32_t i = 0; i < count; ++i) {
      const EffectTerm* t = terms[i];
      // Exactly one reference guarantees that front() exists.
      if (t->nested_value_count == 0 && t->nesting.count == 0 && references_of(t) == 1 &&
          components(t).front() == c)
        return true;
      // Nesting items refer to the class slot, so a continuous component with the same number must
      // not match them.
      if (c.slot == kProcClassSlot)
        for (int32_t k = 0; k < t->nesting.count; ++k)
          if (t->nesting.items[k] == c.reference) return true;
    }
    return false;
  };
  for (int32_t i = 0; i < count; ++i) {
    const EffectTerm* t = terms[i];
    if (t->nesting.count > 0 || t->nested_value_count > 0) continue;
    const std::vector<Component> parts = components(t);
    // One component that stands alone is enough to suppress the note: with a and a*b in the list,
    // a*b is taken as meant.
    if (parts.size() < 2 || std::any_of(parts.begin(), parts.end(), stands_alone)) continue;
    std::vector<std::string> names;
    for (const Component& c : parts) names.push_back(component_text(ps, state, c.reference, c.slot));
    // R's a*b*c: every main effect and interaction, shown in full for up to
    // three variables, then its bar form.
    std::string written;
    const size_t k = names.size();
    if (k <= 3) {
      // Going by size puts main effects before interactions. For three variables this gives a b c
      // a*b a*c b*c a*b*c, followed by "or a|b|c". Four or more variables get the bar form alone,
      // as the full list would have at least 15 terms.
      for (size_t size = 1; size <= k; ++size)
        for (uint32_t mask = 1; mask < (1u << k); ++mask) {
          if (static_cast<size_t>(std::popcount(mask)) != size) continue;
          std::string term;
          for (size_t j = 0; j < k; ++j)
            if (mask & (1u << j)) term += (term.empty() ? "" : "*") + names[j];
          written += (written.empty() ? "" : " ") + term;
        }
      written += " or ";
    }
    for (size_t j = 0; j < k; ++j) written += (j ? "|" : "") + names[j];
    const std::string effect = term_text(ps, t);
    host_issue_message(174, 4172, static_cast<int32_t>(effect.size()), effect.data(), written.c_str());
    // Only the first such effect in the list is reported.
    return;
  }
}
