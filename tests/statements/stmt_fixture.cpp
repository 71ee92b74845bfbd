// Runs the MODEL statement set-up on a parsed step over a stub data set.
#include "tests/statements/stmt_fixture.h"

#include <cctype>
#include <cstring>

#include "host/host.h"
#include "host/log/log.h"
#include "host/options/options.h"
#include "host/parser/parser.h"
#include "module/frame/host_access.h"
#include "module/statements/parse_state.h"
#include "module/model/build_model.h"
#include "module/model/effect_term.h"
#include "tests/support/host_fixture.h"
#include "module/model/design_object.h"
#include "tests/support/test_context.h"

namespace ms_test {
namespace {

// Parses a step text with the host parser and runs the MODEL set-up on the result, with a fixed
// variable list in place of real data. Two tables of callbacks connect the module to it: kData
// answers questions about variables, and kParser lets the effect builder read and change the
// running parse. run() installs both before parsing, then builds the model specification, calls
// setup_model and copies the log into a Run. The Run owns the parse state, context and
// specification, and its destructor releases the pools.
struct StubVar {
  std::string name;
  bool numeric;
  int32_t format_width;
};

// A variable's number is its position here plus one, so y is 1 and x1 is 3; reordering the rows
// renumbers the variables. The list is static because kData hands out pointers into its strings.
const std::vector<StubVar>& stub_vars() {
  static const std::vector<StubVar> v = {
      {"y", true, 0},  {"r", false, 0}, {"x1", true, 0}, {"x2", true, 0},  {"x3", true, 0},
      {"a", true, 0},  {"b", true, 0},  {"c", true, 0},  {"n", true, 0},   {"w", true, 0},
      {"off", true, 0}, {"s", false, 0}, {"ev", true, 0}, {"tr", true, 0}, {"longnameeffectvariable", true, 0}};
  return v;
}

struct StubDataSet {
  std::string name;
};
// Its address serves as the input data set of both the parse state and the context.
StubDataSet g_input{"WORK.STUB"};
// Owns the data sets opened by the parser hook, which returns raw pointers; entries stay until the
// program ends, so those pointers remain valid.
std::vector<std::unique_ptr<StubDataSet>> g_opened;

std::string upper(std::string s) {
  // The cast matters because toupper is undefined for negative char values other than EOF.
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// The entries are matched to the members of ModelDataAccess by position, so their order must
// follow that struct.
const ModelDataAccess kData = {
    [](void*, int32_t number, ModelVariableInfo* info) -> int32_t {
      const auto& vars = stub_vars();
      // Valid numbers run from 1 to 15, the size of the list; others return 1 and leave info
      // untouched.
      if (number < 1 || number > static_cast<int32_t>(vars.size())) return 1;
      const StubVar& v = vars[static_cast<size_t>(number - 1)];
      *info = ModelVariableInfo{};
      info->name = v.name.c_str();
      info->name_length = static_cast<int32_t>(v.name.size());
      info->type = v.numeric ? 1 : 2;
      info->length = v.numeric ? 8 : 6;
      info->has_format = v.format_width > 0;
      info->format_width = v.format_width;
      info->number = number;
      return 0;
    },
    [](void*, int32_t, const int32_t*, int32_t) -> int32_t { return 0; },
    [](void*, const char* name, int32_t length) -> int32_t {
      // The name is taken by its length rather than a terminator and compared without regard to
      // case; 0 means not found.
      const std::string key = upper(std::string(name, static_cast<size_t>(length)));
      for (size_t i = 0; i < stub_vars().size(); ++i)
        if (upper(stub_vars()[i].name) == key) return static_cast<int32_t>(i + 1);
      return 0;
    },
    [](void*, int32_t, const char*, int32_t, const char*, int32_t, int32_t**) -> int32_t { return -1; },
};

// The effect builder's view of the running host parse.
ParseState* PS(void* ps) { return static_cast<ParseState*>(ps); }
StatementNode* NODE(void* node) { return static_cast<StatementNode*>(node); }

OptionValueSlot* node_slot(void* node, int32_t slot) {
  StatementNode* n = NODE(node);
  // highest_slot is itself a valid index, hence the comparison with > and not >=.
  if (n == nullptr || n->slots == nullptr || slot < 0 || slot > n->highest_slot) return nullptr;
  return &n->slots[slot];
}

// Returns false for a missing token or one with status -1 and then leaves out unchanged. A name
// literal sets both the literal flag and the name flag; a plain name sets the second alone.
bool to_effect_token(const ParserToken* t, EffectToken* out) {
  if (t == nullptr || t->status == -1) return false;
  *out = EffectToken{t->text,
                     t->length,
                     t->number,
                     t->token_class == kTokNameLiteral ? 1 : 0,
                     t->token_class == kTokName || t->token_class == kTokNameLiteral ? 1 : 0,
                     t->offset,
                     t->end};
  return true;
}

int32_t action_trampoline(ParseState* state, const ParserToken* token, const int16_t* arguments) {
  // arguments[0] counts the values after it: the action code, then its parameter. A value not
  // supplied is taken as 0.
  const int32_t count = arguments[0];
  const int32_t code = count >= 1 ? arguments[1] : 0;
  const int32_t parameter = count >= 2 ? arguments[2] : 0;
  EffectToken current{};
  // The token source's current token is preferred and the one passed in is the fallback; if
  // neither is usable, current stays zeroed.
  if (!to_effect_token(host_get_token(host_get_token_source()), &current)) to_effect_token(token, &current);
  return handle_effect_parse_action(state, &current, code, parameter);
}

// Also matched by position. The module sees parse states and nodes as void pointers, and these
// callbacks cast them back.
const EffectParserAccess kParser = {
    [](void* ps) -> int32_t { return PS(ps)->error; },
    [](void* ps, int32_t code) { PS(ps)->error = static_cast<int16_t>(code); },
    [](void* ps) { return static_cast<EffectListState*>(PS(ps)->effect_list_state); },
    [](void* ps, EffectListState* st) { PS(ps)->effect_list_state = st; },
    [](void* ps) -> int32_t { return PS(ps)->semantic_trace; },
    [](void* ps) -> int32_t {
      // An action routine already in place is left alone; the result tells whether this call
      // installed one.
      if (PS(ps)->semantic_action != nullptr) return 0;
      PS(ps)->semantic_action = action_trampoline;
      return 1;
    },
    [](void* ps) -> void* { return PS(ps)->input_data_set; },
    [](void* ps) -> void* { return PS(ps)->first; },
    [](void* ps) -> void* { return PS(ps)->current; },
    [](void* node) -> void* { return NODE(node)->next; },
    [](void* node) -> const char* { return NODE(node)->keyword; },
    [](void* ps) -> int32_t { return PS(ps)->open_slot; },
    [](void* node, int32_t slot) -> int32_t {
      OptionValueSlot* s = node_slot(node, slot);
      return s != nullptr && s->kind != kSlotAbsent && s->second != nullptr ? s->value.list.count : 0;
    },
    [](void* node, int32_t slot) -> void* {
      OptionValueSlot* s = node_slot(node, slot);
      return s != nullptr ? s->second : nullptr;
    },
    [](void* node, int32_t slot, const void* item, int32_t size) -> int32_t {
      // A negative index is handed back before anything is written. The storage pointer is fetched
      // after this call, so the copy goes to the list as the call left it.
      const int32_t index = host_find_parse_list(NODE(node), slot, size);
      if (index < 0) return index;
      std::memcpy(static_cast<char*>(node_slot(node, slot)->second) + static_cast<int64_t>(index) * size, item,
                  static_cast<size_t>(size));
      return index;
    },
    [](void* node, int32_t slot, int32_t count) {
      OptionValueSlot* s = node_slot(node, slot);
      // The count can shrink but not grow: asking for 5 on a list of 3 leaves 3.
      if (s != nullptr && s->value.list.count > count) s->value.list.count = count;
    },
    [](void*, int32_t, int32_t, const char**, int32_t*) -> int32_t { return 1; },
    [](void*, int32_t ahead, EffectToken* token) -> bool {
      void* source = host_get_token_source();
      const ParserToken* t = host_get_next_token(source);
      // With ahead = 1 the loop does not run and the next token is returned; ahead = 3 steps twice
      // further. It stops early at the end of input, which to_effect_token then reports as false.
      for (int32_t i = 1; i < ahead && t != nullptr && t->status != -1; ++i)
        t = host_get_next_token_alt(source, t, nullptr);
      return to_effect_token(t, token);
    },
    [](void*) { host_drop_token(host_get_token_source()); },
};

}  // namespace

// Unlike the lookup in kData, this one is case-sensitive; an unknown name gives 0.
int variable_number(const std::string& name) {
  for (size_t i = 0; i < stub_vars().size(); ++i)
    if (stub_vars()[i].name == name) return static_cast<int>(i) + 1;
  return 0;
}

Run::~Run() {
  // Tests may hold several Runs at once, and a later one has then replaced this pointer, so it is
  // cleared only if it still refers to this Run.
  if (host_procedure_record()->parse_state == &state) host_procedure_record()->parse_state = nullptr;
  if (context && context->step_pool) host_destroy_pool(context->step_pool);
  if (context && context->step_pool2) host_destroy_pool(context->step_pool2);
}

bool Run::has(int32_t number) const {
  for (const auto& m : messages)
    if (m.first == 372 && m.second == number) return true;
  return false;
}

std::vector<int32_t> Run::numbers() const {
  std::vector<int32_t> out;
  for (const auto& m : messages)
    if (m.first == 372) out.push_back(m.second);
  return out;
}

std::vector<std::string> Run::function_names() const {
  std::vector<std::string> out;
  for (int32_t f = 0; f < spec.function_count; ++f)
    out.emplace_back(spec.functions[f].name != nullptr ? spec.functions[f].name : "");
  return out;
}

std::vector<int32_t> Run::kinds() const {
  std::vector<int32_t> out;
  if (context->slopes_layout == nullptr || context->slopes_layout->kinds == nullptr) return out;
  // The kinds array has no place for function 0, the intercept, so function f is at f - 1: for
  // Intercept, a, b the entries 0 and 1 belong to a and b.
  for (int32_t f = 1; f < spec.function_count; ++f) out.push_back(context->slopes_layout->kinds[f - 1]);
  return out;
}

std::unique_ptr<Run> run(const std::string& text, const std::function<void(ProcedureContext*)>& before) {
  qor_test::install_host();
  // Entries of an earlier run would otherwise be collected as messages of this one.
  host::log::clear_entries();
  install_model_data_access(&kData);
  install_effect_parser_access(&kParser);

  host::parser::DataSetHooks hooks;
  // Accepts whatever name the program gives, and variables_of reports the same variables for each
  // data set.
  hooks.open = [](const std::string& name, const std::string&, bool, std::string*) -> void* {
    g_opened.push_back(std::make_unique<StubDataSet>(StubDataSet{name}));
    return g_opened.back().get();
  };
  hooks.variables_of = [](void*) {
    std::vector<host::parser::VarInfo> v;
    for (const auto& s : stub_vars()) v.push_back({s.name, s.numeric});
    return v;
  };
  hooks.name_of = [](void* ds) { return static_cast<StubDataSet*>(ds)->name; };
  host::parser::set_data_set_hooks(hooks);

  auto r = std::make_unique<Run>();
  r->context = make_test_context();
  ProcedureContext* c = r->context.get();
  r->state.input_data_set = &g_input;
  host_procedure_record()->parse_state = &r->state;
  // Must precede the parse, since the effect builder fetches this state through kParser while the
  // parser runs.
  create_effect_list_state(&r->state, 20, kProcContinuousSlot);
  r->parse_result = host::parser::run_on_text(build_grammar_descriptor(), &r->state, 0, nullptr, text);
  host::parser::reset_data_set_hooks();

  c->step_pool = create_pool_or_stop(0x1002);
  c->step_pool2 = create_pool_or_stop(0x1004);
  c->data = reinterpret_cast<DataSetObject*>(&g_input);
  // The design points into the Run, so the context must not be used after the Run is gone.
  c->design->spec = &r->spec;
  c->namelen = 20;
  c->roc_eps = -1;
  c->alpha = 0.05;
  c->run_frame = &r->frame;
  r->frame.context = c;

  StatementNode* model = nullptr;
  for (StatementNode* n = r->state.first; n != nullptr; n = n->next)
    if (std::strncmp(n->keyword, "MODEL ", 6) == 0) model = n;

  try {
    // The CLASS variables, as the statement driver builds them.
    r->spec.width_setting = -1;
    r->spec.flags |= 0x04;
    // A failed parse or a nonzero build result skips the set-up without marking the run as
    // stopped, so tests check parse_result separately.
    if (r->parse_result == 0 && build_model_spec(&r->spec, c->data, 1, 2, r->state.first, -1, 0, 0) == 0) {
      r->spec.flags |= kSpecFullRank;
      // Called after the defaults above are set and before setup_model, so that its presets win.
      if (before) before(c);
      if (model != nullptr)
        r->status = setup_model(c, model, c->alpha, &r->exact_conflict, &r->conditional_conflict);
    }
  } catch (const host::StepStop& stop) {
    r->stopped = true;
    r->stop_code = stop.code;
  }
  for (const auto& e : host::log::entries()) {
    r->messages.emplace_back(e.catalogue, e.number);
    r->log += e.text + "\n";
  }
  return r;
}

}  // namespace ms_test
