// Parses step texts for the grammar tests over a stub data set.
#include "tests/statements/grammar/parse_support.h"

#include <cstring>
#include <memory>

#include "host/log/log.h"
#include "module/statements/parse_state.h"
#include "tests/support/host_fixture.h"

namespace grammar_test {

// Gives the grammar tests one call that parses a step without real data. parse installs hooks that
// hand out stub data sets with a fixed list of variables, runs the host parser on the text, and
// returns the state, the result and the log lines written meanwhile. During the run record_action
// finds the Parsed being filled through g_current, so parses must not be nested or run at the same
// time. The remaining helpers read nodes, lists and flags from the result.
SemanticActionFn g_also_on_action = nullptr;

namespace {
struct StubDataSet {
  std::string name;
};
// Owns the stubs and is not emptied, so the data set pointers kept in a returned Parsed stay
// valid. Holding them by pointer keeps their addresses fixed when the vector grows.
std::vector<std::unique_ptr<StubDataSet>> g_sets;
Parsed* g_current = nullptr;

int32_t record_action(ParseState* state, const ParserToken* token, const int16_t* arguments) {
  std::vector<int> a;
  // The first element is the number of arguments that follow: {2, 14, 5} is recorded as 14, 5.
  for (int i = 0; i < arguments[0]; ++i) a.push_back(arguments[1 + i]);
  if (g_current) g_current->effect_actions.push_back(a);
  if (g_also_on_action) g_also_on_action(state, token, arguments);
  return 0;
}
}  // namespace

const std::vector<host::parser::VarInfo>& stub_variables() {
  static const std::vector<host::parser::VarInfo> v = {
      {"x1", true}, {"x2", true}, {"x3", true}, {"y", true},   {"a", true},     {"b", true},     {"c", true},
      {"n", true},  {"w", true},  {"s", false}, {"t", false}, {"abc1", true}, {"abc2", true}, {"z", true},
      {"data", true}};
  return v;
}

// Numbers start at 1, which leaves 0 for a name that is not there. The comparison minds case:
// "abc1" gives 12, "ABC1" gives 0.
int variable_number(const std::string& name) {
  const auto& v = stub_variables();
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].name == name) return static_cast<int>(i) + 1;
  return 0;
}

const StatementNode* Parsed::node(const std::string& keyword, int which) const {
  for (const StatementNode* n = state.first; n; n = n->next) {
    // The keyword field has a fixed width and is padded with blanks, so it is copied by length and
    // trimmed before comparing.
    std::string k(n->keyword, kStatementKeywordBytes);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    // which is counted down only when the keyword matches, so other statements in between do not
    // disturb the count.
    if (k == keyword && which-- == 0) return n;
  }
  return nullptr;
}

Parsed parse(const std::string& text, int32_t trace_mode, bool record_effects, const ParserHookTable* hooks) {
  qor_test::install_host();
  host::parser::DataSetHooks h;
  h.open = [](const std::string& name, const std::string&, bool, std::string* why) -> void* {
    // The name "missing" is reserved for tests of a data set that cannot be opened; all other
    // names succeed.
    if (name == "missing") {
      *why = "it does not exist";
      return nullptr;
    }
    g_sets.push_back(std::make_unique<StubDataSet>(StubDataSet{name}));
    return g_sets.back().get();
  };
  h.variables_of = [](void* ds) { return ds ? stub_variables() : std::vector<host::parser::VarInfo>{}; };
  h.name_of = [](void* ds) { return static_cast<StubDataSet*>(ds)->name; };
  host::parser::set_data_set_hooks(h);
  Parsed p;
  // The stub data set stands for the DATA= data set when none is named.
  static StubDataSet default_set{"WORK.DEFAULT"};
  p.state.input_data_set = &default_set;
  if (record_effects) p.state.semantic_action = record_action;
  g_current = &p;
  // Marks the end of the log before the parse, so that p.log receives only lines added from here
  // on.
  const size_t first_entry = host::log::entries().size();
  p.result = host::parser::run_on_text(build_grammar_descriptor(), &p.state, trace_mode, hooks, text);
  g_current = nullptr;
  const auto& e = host::log::entries();
  for (size_t i = first_entry; i < e.size(); ++i) p.log += e[i].text + "\n";
  // The hooks belong to the host parser; putting them back keeps the stubs out of tests that use
  // real data sets.
  host::parser::reset_data_set_hooks();
  return p;
}

// Takes second as an array of 32-bit integers, so the slot must hold a variable or code list; on a
// number list it would misread the memory.
std::vector<int32_t> ints(const OptionValueSlot& s) {
  const auto* p = static_cast<const int32_t*>(s.second);
  return std::vector<int32_t>(p, p + s.value.list.count);
}

std::vector<double> numbers(const OptionValueSlot& s) {
  const auto* p = static_cast<const double*>(s.second);
  return std::vector<double>(p, p + s.value.list.count);
}

std::vector<int> flags_of(const StatementNode* n) {
  std::vector<int> f;
  // Walks the flag bytes bit by bit, so the numbers come out in ascending order without repeats.
  for (int b = 0; b < 8 * kStatementFlagBytes; ++b)
    if (statement_flag(n, b)) f.push_back(b);
  return f;
}

}  // namespace grammar_test
