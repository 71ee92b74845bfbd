// Test support for the grammar tests: a parse of a step text into a fresh
// parse state, over a stub data set whose variables are fixed, with the
// semantic-action calls recorded.
#pragma once
#include <string>
#include <vector>

#include "host/parser/parser.h"
#include "platform/grammar.h"

namespace grammar_test {

struct Parsed {
  ParseState state{};
  int32_t result = 0;
  std::vector<std::vector<int>> effect_actions;  // arguments of each !39 call
  std::string log;                               // log lines written during the parse
  const StatementNode* node(const std::string& keyword, int which = 0) const;
};

// Called from the recording semantic-action routine when set (tests that
// look at the token source during an effect action).
extern SemanticActionFn g_also_on_action;

// Installs the host, the stub data sets and parses text (a whole step,
// starting with PROC).
Parsed parse(const std::string& text, int32_t trace_mode = 0, bool record_effects = false,
             const ParserHookTable* hooks = nullptr);

// Variables of the stub input data set, in data-set order (s and t are
// character variables).
const std::vector<host::parser::VarInfo>& stub_variables();
int variable_number(const std::string& name);

std::vector<int32_t> ints(const OptionValueSlot& s);
std::vector<double> numbers(const OptionValueSlot& s);
std::vector<int> flags_of(const StatementNode* n);

}  // namespace grammar_test
