// The host's statement parser: a tokenizer over the current step's text and
// a table-driven LL(1) parser over the grammar tables the module hands in
// (GrammarDescriptor). It builds the StatementNode list on the module's
// ParseState, runs the semantic actions, calls the module's hooks and writes
// syntax errors to the log. This header is what the runner and the tests use.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/host.h"
#include "platform/grammar.h"

namespace host::parser {

// Column of the step's first word in its program file (1 when unknown).
int32_t step_first_column(const host::StepSource& step);

// A variable of a data set, in data-set order.
struct VarInfo {
  std::string name;
  bool numeric = true;
};

// How the parser reaches data sets: opening the data set a statement names
// (input or output, with its data-set options) and listing the variables of
// an open input data set. The data layer installs its own; the default opens
// nothing but a name record and reads variable names from the CSV header.
struct DataSetHooks {
  std::function<void*(const std::string& name, const std::string& options, bool output, std::string* why)> open;
  std::function<std::vector<VarInfo>(void* data_set)> variables_of;
  std::function<std::string(void* data_set)> name_of;
  // The file an output data set is written to, resolved (absolute, links
  // and dot-segments followed), so that two names of one file are seen as
  // one; empty when unknown.
  std::function<std::string(void* data_set)> file_of;
  // BY variables of the step's input data set, as the BY statement lists
  // them (1-based numbers, negative for DESCENDING); false after an ERROR.
  std::function<bool(void* data_set, const std::vector<int32_t>& numbers, bool notsorted)> set_by;
};
void set_data_set_hooks(DataSetHooks hooks);
void reset_data_set_hooks();

// Parses one text as a step (tests): runs the parser as host_run_parser does
// but on the given text.
int32_t run_on_text(const GrammarDescriptor* grammar, ParseState* state, int32_t trace_mode,
                    const ParserHookTable* hooks, const std::string& text, int32_t first_line = 1,
                    int32_t first_column = 1);

// Whether a step's text holds to the grammar, read with no data set opened
// and no name looked up; the errors it finds are written to the log.
bool grammar_holds(const GrammarDescriptor* grammar, const std::string& text, int32_t first_line = 1,
                   int32_t first_column = 1);

// Releases the nodes, slots and texts of the steps parsed so far (the step
// runner calls it when a new step starts).
void release_step_memory();

// Print each node after parsing (vrel --dump-statements).
void set_dump(bool on);
// The node dump as text (what set_dump prints).
std::string dump_statements(const ParseState* state);

// Texts of name lists and text slots, for readers on the host side.
std::vector<std::string> listed_names(const OptionValueSlot& slot);
std::string slot_text(const OptionValueSlot& slot);

}  // namespace host::parser
