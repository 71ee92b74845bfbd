// Effect terms as the statement parser's semantic actions build them, the
// effect-list state hung on the parse state, and the effect chain that holds
// every distinct effect of a step once. The model specification builder
// reads the chain and the statements' effect lists after parsing.
//
// The effect builder reaches the parser's records only through the routines
// of EffectParserAccess, which the procedure installs (forwarding to the
// parse state, statement nodes, option slots and tokens of the host parser)
// and tests replace with a small fake.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_vector.h"

// A growable list of 32-bit references.
struct IntList {
  int32_t count;
  int32_t capacity;
  int32_t* items;
};

struct EffectTerm {
  EffectTerm* next;            // bar list, local crossing list or effect chain
  IntList continuous;          // indexes into the PROC continuous-variable list
  IntList crossed;             // CLASS-list indexes and constructed-effect codes
  IntList nesting;             // CLASS-list indexes
  IntList nested_vars;         // never filled by this grammar
  int32_t nested_value_count;
  int32_t nested_value_capacity;
  char (*nested_values)[16];
  int32_t status;              // -1 conflicting nested values; last nesting index
  int32_t kind;                // always 0 here
  char* name;
  int32_t name_length;
  // The data-set variable of an effect that a _NUMERIC_ or _CHARACTER_ list
  // of the MODEL statement alone brought in (0 for an effect named as
  // such): the step leaves it out when the variable has another part.
  int32_t listed_variable;
};

// A constructed effect (the k-th EFFECT statement) is named by this code.
constexpr int32_t kConstructedCodeBase = 10000000;
inline int32_t constructed_effect_code(int32_t k) { return -(kConstructedCodeBase + k); }
inline bool is_constructed_code(int32_t reference) { return reference <= -kConstructedCodeBase; }
inline int32_t constructed_effect_index(int32_t code) { return -code - kConstructedCodeBase; }

// Kinds of references for add_term_item.
enum : int32_t {
  kItemContinuous = 1, kItemCrossed = 2, kItemNesting = 3, kItemNestedValue = 4,
  kItemContinuous2 = 5, kItemCrossed2 = 6,
};
// Classes of a resolved name.
enum : int32_t { kClassContinuous = 1, kClassClass = 2, kClassConstructed = 6 };

// A token as the semantic actions see it.
struct EffectToken {
  const char* text;
  int32_t length;              // -1: treat as 32 characters
  double number;               // numeric value of a number token
  int32_t quoted_name;         // a name literal 'text'N (text without quotes and N)
  int32_t name_token;          // 1 for a name or a name literal
  int32_t offset, end;         // byte offsets in the step's text (0, 0 when unknown)
};

struct EffectListState {
  int32_t name_limit;
  int32_t variable_slot;       // PROC slot of new continuous variables: 1
  int32_t position;            // 0 may be new, 1 must exist, 2 classification
  int32_t continuous_check;
  EffectTerm* current;
  EffectTerm* bar_head;
  EffectTerm** bar_tail;
  EffectTerm* chain_head;
  EffectTerm** chain_tail;
  int32_t names_collected;
  int32_t constructed_count;
  char** constructed_names;
  int32_t bar_limit;
  int32_t start_count;
  int32_t action_code;
  int32_t counters[9];
  char prefix_token[33];
  int32_t prefix_length;       // 0: no prefix recorded
  char crossed_name[33];
  int32_t crossed_name_length; // 0: none
  double chain_position;
  int32_t habit_notes;         // bits: the notes on R habits already given in the step
  // Character variables among the continuous effects of the statement being
  // read (`character_statement`), named together when its effect list ends;
  // `character_start` is the continuous-list count before the first of them.
  IntList character_variables;
  void* character_statement;
  int32_t character_start;
  int32_t character_date_like;  // one of them holds dates or times
};

// What the effect builder needs of the parser. `ps` is the parse state, a
// `node` one statement node.
struct EffectParserAccess {
  int32_t (*get_error_state)(void* ps);
  void (*set_error_state)(void* ps, int32_t code);
  EffectListState* (*get_effect_state)(void* ps);
  void (*set_effect_state)(void* ps, EffectListState* state);
  int32_t (*semantic_trace)(void* ps);
  // Installs handle_effect_parse_action as the semantic-action hook unless
  // one is installed; gives 1 when it installed it.
  int32_t (*install_hook)(void* ps);
  void* (*input_data_set)(void* ps);
  void* (*first_statement)(void* ps);
  void* (*current_statement)(void* ps);
  void* (*next_statement)(void* node);
  const char* (*statement_keyword)(void* node);  // 8 bytes, blank-padded
  int32_t (*current_slot)(void* ps);
  // Option-slot lists: count, items, append (gives the new index, -1 when the
  // list can't take it, below -1 when memory ran out), cut back to a count.
  int32_t (*slot_count)(void* node, int32_t slot);
  void* (*slot_items)(void* node, int32_t slot);
  int32_t (*slot_append)(void* node, int32_t slot, const void* item, int32_t item_size);
  void (*slot_truncate)(void* node, int32_t slot, int32_t count);
  // Name list of an EFFECT statement's slot 1: the index-th name; 1 past the end.
  int32_t (*get_listed_name)(void* node, int32_t slot, int32_t index, const char** text, int32_t* length);
  // The token after the current one (ahead 1) or after that (2); drop passes
  // over the next token. False when there is none.
  bool (*peek_token)(void* ps, int32_t ahead, EffectToken* token);
  void (*drop_token)(void* ps);
};
extern const EffectParserAccess* g_effect_parser_access;
void install_effect_parser_access(const EffectParserAccess* access);

// Statement option slots of the procedure statement.
constexpr int32_t kProcContinuousSlot = 1;
constexpr int32_t kProcClassSlot = 2;

// ---- effect-list state and semantic actions ------------------------------
EffectListState* create_effect_list_state(void* ps, int32_t name_limit, int32_t variable_slot);
int32_t hook_effect_builder(void* ps);
// The semantic-action hook: code and parameter of an action of kind 39, with
// the current token.
int32_t handle_effect_parse_action(void* ps, const EffectToken* token, int32_t code, int32_t parameter);

EffectTerm* new_effect_term(EffectListState* state);
void add_term_item(int32_t reference, EffectTerm* term, int32_t item_kind, const char* value_text);
void free_effect_term(EffectTerm* term);
int32_t store_statement_effect(void* ps, void* node, int32_t slot, EffectTerm* effect);
int32_t get_max_char_bytes();
// A data-set variable named "intercept" (any case) is not the model's
// intercept: its effect, columns and parameters are named with a number
// after it ("intercept2", or the first such name the data set and the
// EFFECT statements leave free), which the effect lists also accept for it.
// Any other name is given back unchanged.
std::string intercept_variable_name(void* ps, const std::string& name);
// The variable number of the data set's "intercept" variable when `name` is
// its distinct name; 0 otherwise.
int32_t intercept_variable_of(void* ps, const std::string& name);
// Once the step's statements are parsed, for the statements that name
// model variables (ODDSRATIO, UNITS, EFFECTPLOT) and their tables: the name
// under which the model shows a data-set variable (the distinct name of a
// variable named "intercept", any other name as it is), and the variable
// that a name stands for (the data set's variable of that name, else the
// "intercept" variable when the name is its distinct name; 0 when none).
std::string model_variable_name(const std::string& name);
int32_t model_variable_number(void* data_set, const std::string& name);

// ---- effect chain ---------------------------------------------------------
// Searches a list for the term; -1 error, 0 duplicate or dropped (found is
// the list's equal effect or null), 1 new effect (found is the term).
int32_t add_effect(void* ps, EffectTerm* term, EffectTerm** head, EffectTerm*** tail, EffectTerm** found,
                   int32_t* position_counter, int32_t position);
int32_t compare_effect_terms(const EffectTerm* term, const EffectTerm* other, int32_t* order);
int32_t cross_effects(void* ps);
int32_t add_named_effect_term(void* ps, EffectTerm* term, int32_t variable_number);
// Takes out of the statement's effect list the effects that a _NUMERIC_ or
// _CHARACTER_ list alone brought in for one of `variables` (data-set
// variable numbers); gives their variables in list order.
std::vector<int32_t> leave_out_listed_variables(void* statement, int32_t effect_slot, const std::vector<int32_t>& variables);
// A NOTE for the first effect of the statement's effect list that crosses
// variables none of which is an effect of its own there or nests another.
void note_crossing_without_main_effects(void* ps, void* statement, int32_t effect_slot);
void name_effect(void* ps, EffectTerm* term);
void print_effect_term(void* ps, const EffectTerm* term);
// Copy of a term's lists and kind with an empty name buffer.
EffectTerm* copy_effect_term(EffectListState* state, const EffectTerm* term);
