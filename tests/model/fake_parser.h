// Test doubles for the model code's seams: a data set of named variables
// behind ModelDataAccess, a parse state with statements, option-slot lists
// and a token stream behind EffectParserAccess, and a small driver that
// feeds an effect text to the semantic actions the way the grammar does.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "module/model/data_access.h"
#include "module/model/effect_term.h"

namespace fake {

struct Variable {
  std::string name;
  int32_t type = 1;        // 1 numeric, 2 character
  int32_t length = 8;
  int32_t format_width = 0;  // 0: no format
};

struct DataSet {
  std::vector<Variable> variables;
  std::vector<std::vector<int32_t>> prepared;  // prepare_formats calls
};

struct Statement {
  std::string keyword;                                   // as written, padded to 8
  std::map<int32_t, std::vector<uint8_t>> slots;         // raw item bytes per slot
  std::vector<std::string> names;                        // EFFECT name list (slot 1)
  int32_t count(int32_t slot) const;
  std::vector<int32_t> ints(int32_t slot) const;
  std::vector<EffectTerm*> terms(int32_t slot) const;
};

struct ParseState {
  std::vector<Statement> statements;
  size_t current = 0;
  int32_t slot = 0;
  int32_t error = 0;
  EffectListState* effect_state = nullptr;
  int32_t trace = 0;
  int32_t hook = 0;
  DataSet* data_set = nullptr;
  std::vector<std::string> tokens;
  size_t cursor = 0;  // index of the current token
  std::vector<EffectToken> scratch;
};

// Installs both access tables for this data set and parse state.
void install(ParseState* ps, DataSet* ds);

// A parse state whose first statement is the procedure statement with empty
// continuous and CLASS lists, followed by the given statements.
ParseState make_parse_state(DataSet* ds, const std::vector<std::string>& keywords);

// Registers variables in the PROC lists (CLASS list for `classes`).
void declare_class(ParseState& ps, const std::vector<std::string>& names);

// Feeds an effect text to the actions: items at the given statement place
// (position and continuous check of actions 7 and 8). `single` uses action 4
// per term instead of the bar-list actions 5 and 6.
void run_effects(ParseState& ps, size_t statement, int32_t slot, const std::string& text, int32_t position = 0,
                 int32_t check = 0, bool single = false);

// Names of the effects stored in a statement slot.
std::vector<std::string> effect_names(const ParseState& ps, size_t statement, int32_t slot);

}  // namespace fake
