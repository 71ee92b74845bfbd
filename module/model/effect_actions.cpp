// The semantic actions of the effect syntax: while the host parser reads a
// statement's effects it calls handle_effect_parse_action with an action
// code; the actions resolve and classify names, collect them into effect
// terms, expand bar lists and variable-list shorthands, and hand every
// finished term to the effect chain. Each statement keeps, in one of its
// option slots, pointers to the chain's effects that it names.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "module/frame/host_access.h"
#include "module/model/data_access.h"
#include "module/model/effect_term.h"
#include "module/model/design_records.h"
#include "platform/formula_functions.h"

const ModelDataAccess* g_model_data_access = nullptr;
void install_model_data_access(const ModelDataAccess* access) { g_model_data_access = access; }

namespace {

const EffectParserAccess& P() { return *g_effect_parser_access; }
const ModelDataAccess* D() { return g_model_data_access; }

void fail(void* ps, int32_t code) { P().set_error_state(ps, code); }

// Notes after an effect-syntax error that say what was most likely meant.
constexpr int32_t kOptionWithoutSlashNote = 4100;
constexpr int32_t kRenamedColumnNote = 4101;
constexpr int32_t kCharacterNotClassNote = 4102;
// Several character variables among the continuous effects of a statement.
constexpr int32_t kCharacterVariablesError = 4103;
// After it, for a column of dates or times (catalogue 372).
constexpr int32_t kDateColumnNote = 5820;
// Notes on R formula habits that would fit another model or fail: an
// expression (log(x)), a name-prefix list written as R's a:b. Each is given
// once in a step.
constexpr int32_t kExpressionNote = 4170;
constexpr int32_t kPrefixListNote = 4171;
constexpr int32_t kPrefixListWarning = 5350;
enum : int32_t { kNotedExpression = 1, kNotedPrefixList = 2 };
constexpr int32_t kModelEffectSlot = 10;

std::string token_text(const EffectToken* token) {
  if (token == nullptr || token->text == nullptr) return std::string();
  const int32_t length = token->length < 0 ? 32 : std::min(token->length, 32);
  return std::string(token->text, static_cast<size_t>(length));
}

bool is_token(const EffectToken& token, char c) { return token.length == 1 && token.text && token.text[0] == c; }

// Case-insensitive equality of two names through the host's upper-case table,
// the shorter taken as padded with blanks.
bool names_equal(const char* a, int32_t la, const char* b, int32_t lb) {
  const uint8_t* up = g_service_vector->upcase_table;
  const int32_t n = std::max(la, lb);
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t x = i < la ? static_cast<uint8_t>(a[i]) : ' ';
    const uint8_t y = i < lb ? static_cast<uint8_t>(b[i]) : ' ';
    if (up[x] != up[y]) return false;
  }
  return true;
}

void grow(IntList& list, int32_t first_capacity) {
  if (list.count < list.capacity) return;
  const int64_t capacity = list.capacity == 0 ? first_capacity : 2 * static_cast<int64_t>(list.capacity);
  auto* items = static_cast<int32_t*>(spec_alloc(checked_bytes(capacity, sizeof(int32_t))));
  if (list.count > 0) std::memcpy(items, list.items, static_cast<size_t>(list.count) * sizeof(int32_t));
  spec_free(list.items);
  list.items = items;
  list.capacity = static_cast<int32_t>(capacity);
}

// Codes first (the one nearer zero first), then indexes ascending.
bool sorts_before(int32_t a, int32_t b) {
  const bool ca = a <= -2, cb = b <= -2;
  if (ca != cb) return ca;
  return ca ? a > b : a < b;
}

void reset_item(EffectListState* st) {
  std::memset(st->counters, 0, sizeof st->counters);
  st->bar_limit = 0;
}

int32_t proc_list_count(void* ps, int32_t slot) { return P().slot_count(P().first_statement(ps), slot); }
const int32_t* proc_list(void* ps, int32_t slot) {
  return static_cast<const int32_t*>(P().slot_items(P().first_statement(ps), slot));
}

bool variable_name(void* ps, int32_t number, std::string* name, ModelVariableInfo* out = nullptr) {
  ModelVariableInfo info{};
  if (D() == nullptr || D()->get_variable_info(P().input_data_set(ps), number, &info) != 0 || info.name == nullptr)
    return false;
  *name = std::string(info.name, static_cast<size_t>(info.name_length));
  if (out) *out = info;
  return true;
}

// Collects the names of the EFFECT statements before MODEL, once.
void collect_constructed_names(void* ps, EffectListState* st) {
  std::vector<void*> nodes;
  for (void* node = P().first_statement(ps); node != nullptr; node = P().next_statement(node)) {
    const char* keyword = P().statement_keyword(node);
    if (std::memcmp(keyword, "MODEL   ", 8) == 0) break;
    if (std::memcmp(keyword, "EFFECT ", 7) != 0) continue;
    const char* text;
    int32_t length;
    if (P().get_listed_name(node, 1, 0, &text, &length) != 0) return;  // name not parsed yet
    nodes.push_back(node);
  }
  st->names_collected = 1;
  st->constructed_count = 0;
  if (nodes.empty()) return;
  st->constructed_names = static_cast<char**>(spec_alloc(checked_bytes(static_cast<int64_t>(nodes.size()), sizeof(char*))));
  for (void* node : nodes) {
    const char* text;
    int32_t length;
    P().get_listed_name(node, 1, 0, &text, &length);
    void* ds = P().input_data_set(ps);
    if (ds != nullptr && D() != nullptr && D()->find_variable(ds, text, length) != 0) {
      host_issue_message(174, 30, length, text);
      fail(ps, kStopStatementError);
      return;
    }
    for (int32_t i = 0; i < st->constructed_count; ++i) {
      const char* earlier = st->constructed_names[i];
      if (static_cast<int32_t>(std::strlen(earlier)) == length && names_equal(earlier, length, text, length)) {
        host_issue_message(174, 22, length, text);
        fail(ps, kStopStatementError);
        return;
      }
    }
    char* copy = static_cast<char*>(spec_alloc(length + 1));
    std::memcpy(copy, text, static_cast<size_t>(length));
    st->constructed_names[st->constructed_count++] = copy;
  }
}

// The note on a function of a formula named `name`.
int32_t function_note(const std::string& name) {
  const auto n = static_cast<int32_t>(name.size());
  for (const FormulaFunctionNote& f : kFormulaFunctionNotes)
    if (static_cast<int32_t>(std::strlen(f.name)) == n && names_equal(f.name, n, name.data(), n)) return f.note;
  return kExpressionNote;
}

// What an unknown name most often means to a user coming from R: a function
// of a formula (factor(x), log(x)), an option written without the "/"
// before it ("selection=stepwise"), or a dotted name whose column the CSV
// reader renamed ("Sepal.Length" read as Sepal_Length).
void hint_unknown_name(void* ps, const std::string& name) {
  EffectToken next{}, after{};
  if (!P().peek_token(ps, 1, &next)) return;
  // A function call: R's log(x) or I(x^2). A known name before "(" is a
  // nested effect and never gets here.
  if (is_token(next, '(')) {
    EffectListState* st = P().get_effect_state(ps);
    if (st == nullptr || (st->habit_notes & kNotedExpression)) return;
    host_issue_message(174, function_note(name));
    st->habit_notes |= kNotedExpression;
    return;
  }
  if (is_token(next, '=')) {
    host_issue_message(174, kOptionWithoutSlashNote, static_cast<int32_t>(name.size()), name.data(),
                       static_cast<int32_t>(name.size()), name.data());
    return;
  }
  std::string rest;
  if (is_token(next, '.') && P().peek_token(ps, 2, &after)) {
    rest = token_text(&after);
    if (rest.empty() || !(std::isalpha(static_cast<unsigned char>(rest[0])) || rest[0] == '_')) return;
  } else if (!next.name_token && next.text != nullptr && next.length > 1 && next.text[0] == '.' &&
             std::isdigit(static_cast<unsigned char>(next.text[1]))) {
    // dist.100: the dot and the digits after it read as the number .100.
    rest = token_text(&next).substr(1);
  } else {
    return;
  }
  const std::string renamed = name + "_" + rest;
  void* ds = P().input_data_set(ps);
  if (ds == nullptr || D() == nullptr || D()->find_variable(ds, renamed.data(), static_cast<int32_t>(renamed.size())) == 0)
    return;
  const std::string dotted = name + "." + rest;
  host_issue_message(174, kRenamedColumnNote, static_cast<int32_t>(dotted.size()), dotted.data(),
                     static_cast<int32_t>(renamed.size()), renamed.data(), static_cast<int32_t>(renamed.size()),
                     renamed.data());
}

}  // namespace

std::string intercept_variable_name(void* ps, const std::string& name) {
  if (!names_equal(name.data(), static_cast<int32_t>(name.size()), "INTERCEPT", 9) || name.size() != 9) return name;
  EffectListState* st = P().get_effect_state(ps);
  void* ds = P().input_data_set(ps);
  const int32_t limit = st != nullptr && st->name_limit > 0 ? st->name_limit : 20;
  auto taken = [&](const std::string& candidate) {
    const auto n = static_cast<int32_t>(candidate.size());
    if (ds != nullptr && D() != nullptr && D()->find_variable(ds, candidate.data(), n) != 0) return true;
    for (int32_t i = 0; st != nullptr && i < st->constructed_count; ++i) {
      const char* c = st->constructed_names[i];
      if (c != nullptr && static_cast<int32_t>(std::strlen(c)) == n && names_equal(c, n, candidate.data(), n)) return true;
    }
    return false;
  };
  for (int32_t k = 2;; ++k) {
    const std::string digits = std::to_string(k);
    const size_t room = limit > static_cast<int32_t>(digits.size()) ? static_cast<size_t>(limit) - digits.size() : 0;
    const std::string candidate = name.substr(0, std::min(name.size(), room)) + digits;
    if (!taken(candidate)) return candidate;
  }
}

std::string model_variable_name(const std::string& name) {
  void* ps = current_parse_state();
  if (ps == nullptr || g_effect_parser_access == nullptr) return name;
  return intercept_variable_name(ps, name);
}

int32_t model_variable_number(void* data_set, const std::string& name) {
  if (data_set != nullptr && D() != nullptr)
    if (const int32_t number = D()->find_variable(data_set, name.data(), static_cast<int32_t>(name.size())); number > 0)
      return number;
  void* ps = current_parse_state();
  if (ps == nullptr || g_effect_parser_access == nullptr || P().input_data_set(ps) != data_set) return 0;
  return intercept_variable_of(ps, name);
}

int32_t intercept_variable_of(void* ps, const std::string& name) {
  void* ds = P().input_data_set(ps);
  if (ds == nullptr || D() == nullptr) return 0;
  const int32_t number = D()->find_variable(ds, "intercept", 9);
  std::string own;
  if (number == 0 || !variable_name(ps, number, &own)) return 0;
  const std::string distinct = intercept_variable_name(ps, own);
  const auto n = static_cast<int32_t>(name.size());
  return static_cast<int32_t>(distinct.size()) == n && names_equal(distinct.data(), n, name.data(), n) ? number : 0;
}

namespace {

// A name as a data-set variable (its number), the distinct name of a
// variable named "intercept", or an EFFECT statement (its code, with
// *constructed set); 0 with the error state set otherwise.
int32_t resolve_term_variable(void* ps, const std::string& name, bool* constructed) {
  EffectListState* st = P().get_effect_state(ps);
  *constructed = false;
  void* ds = P().input_data_set(ps);
  if (ds != nullptr && D() != nullptr) {
    const int32_t number = D()->find_variable(ds, name.data(), static_cast<int32_t>(name.size()));
    if (number != 0) return number;
  }
  for (int32_t i = 0; i < st->constructed_count; ++i) {
    const char* c = st->constructed_names[i];
    const int32_t lc = static_cast<int32_t>(std::strlen(c));
    if (lc == static_cast<int32_t>(name.size()) && names_equal(c, lc, name.data(), lc)) {
      *constructed = true;
      return constructed_effect_code(i);
    }
  }
  if (const int32_t number = intercept_variable_of(ps, name); number != 0) return number;
  // Punctuation where a name belongs (nested parentheses) is a syntax error,
  // which the parser reports at the token; it is not a variable name.
  const bool is_name = !(name.size() == 1 && std::ispunct(static_cast<unsigned char>(name[0])) && name[0] != '_');
  if (is_name) {
    host_issue_message(174, 6, static_cast<int32_t>(name.size()), name.data());
    hint_unknown_name(ps, name);
  }
  fail(ps, kStopStatementError);
  return 0;
}

// Class of a resolved name and its reference (list index or code). A
// variable in neither PROC list joins the CLASS list for classification
// effects and the continuous list otherwise.
int32_t classify_term_variable(void* ps, int32_t value, int32_t* reference, bool constructed) {
  if (constructed) {
    *reference = value;
    return kClassConstructed;
  }
  for (int32_t slot : {kProcContinuousSlot, kProcClassSlot}) {
    const int32_t n = proc_list_count(ps, slot);
    const int32_t* items = proc_list(ps, slot);
    for (int32_t i = 0; i < n; ++i)
      if (items[i] == value) {
        *reference = i;
        return slot == kProcContinuousSlot ? kClassContinuous : kClassClass;
      }
  }
  EffectListState* st = P().get_effect_state(ps);
  const int32_t slot = st->position == 2 ? kProcClassSlot : st->variable_slot;
  const int32_t index = P().slot_append(P().first_statement(ps), slot, &value, sizeof(int32_t));
  if (index == -1) host_stop_procedure(kStopStatementError, 0);
  if (index < 0) host_stop_procedure(kStopMemoryExhausted, 0);
  *reference = index;
  return slot == kProcClassSlot ? kClassClass : kClassContinuous;
}

bool add_classified(EffectTerm* term, int32_t cls, int32_t reference) {
  if (term == nullptr) return false;
  add_term_item(reference, term, cls == kClassContinuous ? kItemContinuous : kItemCrossed, nullptr);
  return true;
}

void append_to_bar_list(void* ps, EffectListState* st, EffectTerm* term) {
  term->next = nullptr;
  *st->bar_tail = term;
  st->bar_tail = &term->next;
  if (P().semantic_trace(ps)) print_effect_term(ps, term);
}

// The next token, passing over a one-character ';'.
bool next_token(void* ps, EffectToken* token) {
  if (!P().peek_token(ps, 1, token)) return false;
  if (is_token(*token, ';')) {
    P().drop_token(ps);
    return P().peek_token(ps, 1, token);
  }
  return true;
}

bool is_model_effect_list(void* ps) {
  void* node = P().current_statement(ps);
  return node != nullptr && std::memcmp(P().statement_keyword(node), "MODEL   ", 8) == 0 &&
         P().current_slot(ps) == kModelEffectSlot;
}

// R writes an interaction a:b; here "wc:" is the list of the variables whose
// names begin with wc. When the MODEL effect list has a prefix list written
// against the next name (wc:lwg), or one that stands only for the variable
// named like it, a NOTE names what it stands for and how an interaction is
// written. `colon` is the ":" token.
void note_prefix_list(void* ps, EffectListState* st, const std::string& prefix, const EffectToken& colon,
                      const int32_t* numbers, int32_t n) {
  if ((st->habit_notes & kNotedPrefixList) || !is_model_effect_list(ps)) return;
  EffectToken after{};
  if (!P().peek_token(ps, 2, &after) || !after.name_token) return;
  std::vector<std::string> names;
  for (int32_t i = 0; i < n; ++i) {
    std::string v;
    if (variable_name(ps, numbers[i], &v)) names.push_back(v);
  }
  const bool adjacent = colon.end > 0 && colon.end == after.offset;
  const bool only_itself = names.size() == 1 && names_equal(names[0].data(), static_cast<int32_t>(names[0].size()),
                                                            prefix.data(), static_cast<int32_t>(prefix.size()));
  if (!adjacent && !only_itself) return;
  constexpr size_t kNamesShown = 8;
  std::string list;
  for (size_t i = 0; i < names.size() && i < kNamesShown; ++i) list += (i ? ", " : "") + names[i];
  if (names.size() > kNamesShown) list += ", ...";
  const std::string next = token_text(&after);
  // The interaction's first variable: the one named like the prefix when
  // there is one, else the list's first.
  std::string first = names.empty() ? prefix : names[0];
  bool names_a_variable = false;
  for (const std::string& v : names)
    if (names_equal(v.data(), static_cast<int32_t>(v.size()), prefix.data(), static_cast<int32_t>(prefix.size()))) {
      first = v;
      names_a_variable = true;
    }
  const auto length = [](const std::string& text) { return static_cast<int32_t>(text.size()); };
  // A whole variable name written against the next name is R's a:b: the
  // interaction meant is not in the model, so the step ends with a warning.
  if (adjacent && names_a_variable)
    host_issue_message(174, kPrefixListWarning, length(prefix), prefix.data(), length(next), next.data(), length(prefix),
                       prefix.data(), length(prefix), prefix.data(), list.c_str(), length(first), first.data(),
                       length(next), next.data(), length(first), first.data(), length(next), next.data());
  else
    host_issue_message(174, kPrefixListNote, length(prefix), prefix.data(), length(prefix), prefix.data(), list.c_str(),
                       length(first), first.data(), length(next), next.data());
  st->habit_notes |= kNotedPrefixList;
}

void action_crossed_name(void* ps, EffectListState* st, const EffectToken* token) {
  const std::string name = token_text(token);
  EffectToken next{};
  const bool has_next = next_token(ps, &next);
  int32_t value;
  bool constructed = false;
  if (has_next && is_token(next, ':')) {
    const bool after_star = st->crossed_name_length > 0 &&
                            names_equal(st->crossed_name, st->crossed_name_length, name.data(), static_cast<int32_t>(name.size()));
    if (st->counters[0] || st->counters[1] || st->counters[2] || st->counters[3] || st->counters[4] || after_star) {
      host_issue_message(174, 93);
      fail(ps, kStopStatementError);
      free_effect_term(st->current);
      st->current = nullptr;
      return;
    }
    std::memcpy(st->prefix_token, name.data(), name.size());
    st->prefix_length = static_cast<int32_t>(name.size());
    void* ds = P().input_data_set(ps);
    if (ds == nullptr || D() == nullptr) {
      host_issue_message(174, 94);
      fail(ps, kStopSetupFailure);
      return;
    }
    int32_t* numbers = nullptr;
    const int32_t n = D()->list_variables(ds, kListPrefix, name.data(), static_cast<int32_t>(name.size()), nullptr, 0, &numbers);
    if (n <= 0) {
      host_issue_message(174, 6, static_cast<int32_t>(name.size()), name.data());
      fail(ps, kStopStatementError);
      free_effect_term(st->current);
      st->current = nullptr;
      return;
    }
    note_prefix_list(ps, st, name, next, numbers, n);
    value = numbers[0];
  } else {
    value = resolve_term_variable(ps, name, &constructed);
    if (value == 0) return;
  }
  int32_t reference;
  const int32_t cls = classify_term_variable(ps, value, &reference, constructed);
  st->crossed_name_length = 0;
  if (has_next && is_token(next, '*')) {
    EffectToken after{};
    if (P().peek_token(ps, 2, &after)) {
      if (is_token(after, ';')) P().peek_token(ps, 3, &after);
      const std::string text = token_text(&after);
      std::memcpy(st->crossed_name, text.data(), text.size());
      st->crossed_name_length = static_cast<int32_t>(text.size());
    }
  }
  add_classified(st->current, cls, reference);
}

void action_nesting_name(void* ps, EffectListState* st, const EffectToken* token) {
  const std::string name = token_text(token);
  bool constructed = false;
  const int32_t value = resolve_term_variable(ps, name, &constructed);
  if (value == 0) return;
  if (constructed) {
    host_issue_message(174, 31, static_cast<int32_t>(name.size()), name.data());
    fail(ps, kStopStatementError);
    return;
  }
  int32_t reference;
  const int32_t cls = classify_term_variable(ps, value, &reference, false);
  if (st->current == nullptr) return;
  st->current->status = reference;
  if (cls == kClassContinuous) {
    host_issue_message(174, 1);
    fail(ps, kStopStatementError);
    return;
  }
  add_term_item(reference, st->current, kItemNesting, nullptr);
}

// One end of a range shorthand: its only variable's number and name.
bool get_range_endpoint(void* ps, EffectTerm* term, int32_t* number, std::string* name, int32_t* cls) {
  if (term == nullptr) return false;
  const int32_t refs = term->continuous.count + term->crossed.count + term->nesting.count;
  if (refs != 1) {
    host_issue_message(174, 7);
    fail(ps, kStopStatementError);
    return false;
  }
  if (term->continuous.count == 1) {
    *cls = kClassContinuous;
    *number = proc_list(ps, kProcContinuousSlot)[term->continuous.items[0]];
  } else {
    const int32_t ref = term->crossed.count ? term->crossed.items[0] : term->nesting.items[0];
    if (is_constructed_code(ref)) {
      host_issue_message(174, 4);
      fail(ps, kStopStatementError);
      host_stop_procedure(kStopStatementError, 0);
      return false;
    }
    *cls = kClassClass;
    *number = proc_list(ps, kProcClassSlot)[ref];
  }
  return variable_name(ps, *number, name);
}

// Drops a continuous range end that was registered only for the range.
void release_range_endpoint(void* ps, EffectListState* st, int32_t reference) {
  for (EffectTerm* e = st->chain_head; e != nullptr; e = e->next)
    for (int32_t i = 0; i < e->continuous.count; ++i)
      if (e->continuous.items[i] == reference) return;
  if (reference >= st->start_count && reference < proc_list_count(ps, kProcContinuousSlot))
    P().slot_truncate(P().first_statement(ps), kProcContinuousSlot, reference);
}

void finish_shorthand(void* ps, EffectListState* st, int32_t k) {
  std::string first, second;
  if (k >= 1 && k <= 4) {
    EffectTerm* a = st->bar_head;
    EffectTerm* b = a ? a->next : nullptr;
    int32_t na = 0, nb = 0, ca = 0, cb = 0;
    if (!get_range_endpoint(ps, a, &na, &first, &ca) || !get_range_endpoint(ps, b, &nb, &second, &cb)) return;
    const int32_t ra = ca == kClassContinuous ? a->continuous.items[0] : -1;
    const int32_t rb = cb == kClassContinuous ? b->continuous.items[0] : -1;
    if (rb >= 0) release_range_endpoint(ps, st, rb);
    if (ra >= 0) release_range_endpoint(ps, st, ra);
    free_effect_term(a);
    free_effect_term(b);
    st->bar_head = nullptr;
    st->bar_tail = &st->bar_head;
  } else if (k == 5) {
    if (st->prefix_length == 0) {
      host_issue_message(174, 93);
      fail(ps, kStopStatementError);
      return;
    }
    first.assign(st->prefix_token, static_cast<size_t>(st->prefix_length));
    st->prefix_length = 0;
  }
  st->bar_head = nullptr;
  st->bar_tail = &st->bar_head;
  void* ds = P().input_data_set(ps);
  if (ds == nullptr || D() == nullptr) {
    host_issue_message(174, 94);
    fail(ps, kStopSetupFailure);
    return;
  }
  int32_t* numbers = nullptr;
  const int32_t n = D()->list_variables(ds, k + 1, first.data(), static_cast<int32_t>(first.size()), second.data(),
                                        static_cast<int32_t>(second.size()), &numbers);
  if (n < 0) {
    fail(ps, kStopStatementError);
    return;
  }
  const int32_t saved_position = st->position;
  for (int32_t i = 0; i < n; ++i) {
    EffectTerm* term = new_effect_term(st);
    int32_t reference;
    st->position = saved_position == 2 ? 0 : saved_position;  // new variables go to the continuous list
    const int32_t cls = classify_term_variable(ps, numbers[i], &reference, false);
    st->position = saved_position;
    add_classified(term, cls, reference);
    if (k == 5) {
      append_to_bar_list(ps, st, term);
      if (cross_effects(ps) < 0) break;
    } else {
      const int32_t added = add_named_effect_term(ps, term, numbers[i]);
      if (added < 0) break;
      // A variable of the data set that a _NUMERIC_ or _CHARACTER_ list of
      // the MODEL statement brings in: marked, so that the step can leave
      // out the response, the OFFSET=, FREQ, WEIGHT, STRATA and BY variables and the
      // row names once every statement is read.
      if (added == 1 && (k == 6 || k == 7) && is_model_effect_list(ps)) term->listed_variable = numbers[i];
    }
  }
  st->bar_head = nullptr;
  st->bar_tail = &st->bar_head;
}

// Whether another effect of the MODEL statement follows the item just
// read: the token after it (`next`) is a name; the list ends at "/" or ";".
bool effect_list_goes_on(const EffectToken* next) { return next != nullptr && next->name_token != 0; }

// The character variables the statement's effects take as continuous,
// named in one ERROR (with the CLASS statement that would take them when
// there are several); the statement fails.
void report_character_variables(void* ps, EffectListState* st) {
  IntList& found = st->character_variables;
  std::vector<std::string> names;
  for (int32_t i = 0; i < found.count; ++i)
    if (std::string name; variable_name(ps, found.items[i], &name)) names.push_back(name);
  if (names.size() == 1) {
    host_issue_message(174, 8, static_cast<int32_t>(names[0].size()), names[0].data());
  } else {
    std::string listed, statement;
    for (size_t i = 0; i < names.size(); ++i) {
      listed += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
      statement += " " + names[i];
    }
    host_issue_message(174, kCharacterVariablesError, listed.c_str(), statement.c_str());
  }
  // Several are named with the CLASS statement that takes them; one with
  // the rule.
  if (names.size() == 1) host_issue_message(174, kCharacterNotClassNote);
  if (st->character_date_like) host_issue_message(372, kDateColumnNote);
  P().slot_truncate(P().first_statement(ps), kProcContinuousSlot, st->character_start);
  found.count = 0;
  st->character_statement = nullptr;
  fail(ps, kStopStatementError);
}

void finish_item(void* ps, EffectListState* st, const EffectToken* next) {
  const int32_t bars = st->counters[0];
  int32_t sum = 0;
  for (int i = 0; i < 8; ++i) sum += st->counters[i];
  if (sum == bars) {
    if (cross_effects(ps) < 0) return;
  } else {
    if (sum != 1) {
      host_issue_message(174, 4);
      fail(ps, kStopStatementError);
      return;
    }
    int32_t k = 1;
    while (k < 8 && st->counters[k] == 0) ++k;
    finish_shorthand(ps, st, k);
    if (P().get_error_state(ps) != 0) return;
  }
  // Character variables cannot be continuous: those of the MODEL
  // statement's effects are named in one message when the list ends.
  void* statement = P().current_statement(ps);
  if (st->character_statement != statement) {
    st->character_statement = statement;
    st->character_variables.count = 0;
    st->character_date_like = 0;
  }
  const int32_t n = proc_list_count(ps, kProcContinuousSlot);
  for (int32_t i = st->start_count; i < n; ++i) {
    const int32_t number = proc_list(ps, kProcContinuousSlot)[i];
    std::string name;
    ModelVariableInfo info{};
    if (!variable_name(ps, number, &name, &info) || info.type != 2) continue;
    IntList& found = st->character_variables;
    if (std::find(found.items, found.items + found.count, number) != found.items + found.count) continue;
    if (found.count == 0) st->character_start = st->start_count;
    grow(found, 8);
    found.items[found.count++] = number;
    if (info.date_like) st->character_date_like = 1;
  }
  reset_item(st);
  if (st->character_variables.count > 0 && !(is_model_effect_list(ps) && effect_list_goes_on(next)))
    report_character_variables(ps, st);
}

}  // namespace

int32_t get_max_char_bytes() { return 1; }

EffectListState* create_effect_list_state(void* ps, int32_t name_limit, int32_t variable_slot) {
  auto* st = static_cast<EffectListState*>(spec_alloc(sizeof(EffectListState)));
  st->name_limit = name_limit;
  st->variable_slot = variable_slot;
  st->bar_tail = &st->bar_head;
  st->chain_tail = &st->chain_head;
  P().set_effect_state(ps, st);
  P().install_hook(ps);
  return st;
}

int32_t hook_effect_builder(void* ps) {
  P().install_hook(ps);
  return 0;
}

EffectTerm* new_effect_term(EffectListState* state) {
  auto* term = static_cast<EffectTerm*>(spec_alloc(sizeof(EffectTerm)));
  const int32_t limit = state ? state->name_limit : 20;
  term->name = static_cast<char*>(spec_alloc(static_cast<int64_t>(get_max_char_bytes()) * std::max(limit + 1, 25)));
  return term;
}

void add_term_item(int32_t reference, EffectTerm* term, int32_t item_kind, const char* value_text) {
  IntList* list;
  switch (item_kind) {
    case kItemContinuous:
    case kItemContinuous2: list = &term->continuous; break;
    case kItemCrossed:
    case kItemCrossed2: list = &term->crossed; break;
    case kItemNesting: list = &term->nesting; break;
    case kItemNestedValue: list = &term->nested_vars; break;
    default: return;
  }
  int32_t at = list->count;
  if (item_kind != kItemNestedValue) {
    at = 0;
    while (at < list->count && !sorts_before(reference, list->items[at])) ++at;
    // A CLASS variable crossed or nested with itself is that variable once.
    const bool drops_repeat = list != &term->continuous && reference > -2;
    if (drops_repeat && at > 0 && list->items[at - 1] == reference) return;
  }
  grow(*list, 10);
  std::memmove(list->items + at + 1, list->items + at, static_cast<size_t>(list->count - at) * sizeof(int32_t));
  list->items[at] = reference;
  ++list->count;
  if (item_kind == kItemNestedValue) {
    if (term->nested_value_count == term->nested_value_capacity) {
      const int64_t capacity = term->nested_value_capacity == 0 ? 5 : 2 * static_cast<int64_t>(term->nested_value_capacity);
      auto* values = static_cast<char(*)[16]>(spec_alloc(checked_bytes(capacity, 16)));
      if (term->nested_value_count > 0) std::memcpy(values, term->nested_values, static_cast<size_t>(term->nested_value_count) * 16);
      spec_free(term->nested_values);
      term->nested_values = values;
      term->nested_value_capacity = static_cast<int32_t>(capacity);
    }
    char* slot = term->nested_values[term->nested_value_count++];
    std::memset(slot, ' ', 16);
    if (value_text) std::memcpy(slot, value_text, std::min<size_t>(16, std::strlen(value_text)));
  }
}

void free_effect_term(EffectTerm* term) {
  if (term == nullptr) return;
  spec_free(term->continuous.items);
  spec_free(term->crossed.items);
  spec_free(term->nesting.items);
  spec_free(term->nested_vars.items);
  spec_free(term->nested_values);
  spec_free(term->name);
  spec_free(term);
}

int32_t store_statement_effect(void* ps, void* node, int32_t slot, EffectTerm* effect) {
  (void)ps;
  const char* keyword = P().statement_keyword(node);
  const bool every_mention = std::memcmp(keyword, "CONTRAST", 8) == 0 || std::memcmp(keyword, "ESTIMATE", 8) == 0 ||
                             std::memcmp(keyword, "RESTRICT", 8) == 0 || std::memcmp(keyword, "SLICE", 5) == 0 ||
                             std::memcmp(keyword, "TEST", 4) == 0 ||
                             // The MODEL statement's EQUALSLOPES= and UNEQUALSLOPES=
                             // lists: a repeated effect is refused by their check.
                             (std::memcmp(keyword, "MODEL", 5) == 0 && (slot == 49 || slot == 52));
  const int32_t count = P().slot_count(node, slot);
  if (!every_mention) {
    auto* const* items = static_cast<EffectTerm* const*>(P().slot_items(node, slot));
    for (int32_t i = 0; i < count; ++i)
      if (items[i] == effect) return 0;
  }
  if (count >= INT32_MAX) {
    host_issue_message(174, 21, 2147483647);
    host_stop_procedure(kStopSetupFailure, 0);
    return -1;
  }
  const int32_t index = P().slot_append(node, slot, &effect, sizeof(EffectTerm*));
  if (index == -1) host_stop_procedure(kStopStatementError, 0);
  if (index < 0) host_stop_procedure(kStopMemoryExhausted, 0);
  return 0;
}

int32_t handle_effect_parse_action(void* ps, const EffectToken* token, int32_t code, int32_t parameter) {
  if (g_effect_parser_access == nullptr || P().get_error_state(ps) != 0) return 0;
  EffectListState* st = P().get_effect_state(ps);
  if (st == nullptr || code > 17) return 0;
  if (!st->names_collected) {
    collect_constructed_names(ps, st);
    if (P().get_error_state(ps) != 0) return 0;
  }
  st->action_code = code;
  switch (code) {
    case 0:
      st->current = new_effect_term(st);
      break;
    case 1:
      action_crossed_name(ps, st, token);
      break;
    case 2:
      action_nesting_name(ps, st, token);
      break;
    case 4:
      if (st->current != nullptr) add_named_effect_term(ps, st->current, -1);
      break;
    case 5:
      if (st->bar_head == nullptr) reset_item(st);
      if (st->current != nullptr) append_to_bar_list(ps, st, st->current);
      st->current = nullptr;
      break;
    case 6:
      finish_item(ps, st, token);
      break;
    case 7:
      st->position = parameter;
      st->start_count = proc_list_count(ps, kProcContinuousSlot);
      break;
    case 8:
      st->continuous_check = parameter;
      break;
    case 10:
      if (st->bar_head == nullptr) reset_item(st);
      if (parameter >= 0 && parameter < 9) ++st->counters[parameter];
      break;
    case 12: {
      bool any = false;
      for (int32_t c : st->counters) any = any || c != 0;
      if (!any) {
        host_issue_message(174, 16);
        st->bar_limit = 0;
      } else {
        st->bar_limit = static_cast<int32_t>(token ? token->number : 0);
      }
      break;
    }
    case 14:
      if (st->chain_head != nullptr) {
        host_issue_message(174, 5, 6, "EFFECT");
        fail(ps, kStopStatementError);
      }
      break;
    default:
      break;
  }
  return 0;
}
