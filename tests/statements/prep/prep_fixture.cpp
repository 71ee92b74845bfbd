// Test support for the preparation tests (see prep_fixture.h).
#include "tests/statements/prep/prep_fixture.h"

#include <algorithm>
#include <cstring>

#include "host/data/datasets.h"
#include "host/parser/parser.h"
#include "module/frame/host_access.h"
#include "module/statements/parse_state.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "tests/support/test_context.h"

namespace prep_test {

// Builds the context by hand for tests that call preparation routines directly, and connects the
// parser to the host's data sets. The usual order in a test is to open data, add variables and
// functions, call finish_spec(), and then run the routine inside stop_code(). The base SetUp goes
// first because the rest builds on the data environment it prepares. The parser hooks are global,
// so TearDown must take them back.
void PrepTest::SetUp() {
  DataTest::SetUp();
  owner_ = make_test_context();
  ctx = owner_.get();
  std::memcpy(ctx->procedure_name, "PELKANOR", 8);
  // The eight bytes copied above fill the name without a terminating null, so its length has to be
  // given separately.
  ctx->procedure_name_length = 8;
  ctx->step_pool = create_pool_or_stop(0x1002);
  ctx->step_pool2 = create_pool_or_stop(0x1004);
  ctx->label_width = 8;
  ctx->response_index = -1;
  ctx->concordance_bins = 50;
  ctx->include_equalslopes = 0;
  ctx->start_equalslopes = 0;
  // The data sets statements name are the host's own.
  host::parser::DataSetHooks hooks;
  hooks.open = [](const std::string& name, const std::string&, bool output, std::string*) -> void* {
    return output ? host::data::open_output(name) : host::data::open_input(name);
  };
  hooks.variables_of = [](void* ds) {
    std::vector<host::parser::VarInfo> vars;
    auto* data_set = static_cast<DataSetObject*>(ds);
    const int32_t count = data_set ? host_ds_get_variable_count(data_set) : 0;
    // Variable numbers start at 1, so the loop includes count. A null data set counts as 0
    // variables and gives an empty list.
    for (int32_t i = 1; i <= count; ++i) {
      VariableDescriptor d;
      host_ds_get_variable_info(data_set, i, &d);
      vars.push_back({std::string(d.name, static_cast<size_t>(d.name_length)), d.type == kVarNumeric});
    }
    return vars;
  };
  hooks.name_of = [](void* ds) { return host::data::display_name(static_cast<DataSetObject*>(ds)); };
  host::parser::set_data_set_hooks(hooks);
}

void PrepTest::TearDown() {
  host::parser::reset_data_set_hooks();
  // The host record may still point at a state owned by states_, which is freed with the fixture,
  // so the pointer is cleared first.
  if (HostProcedureRecord* record = host_procedure_record()) record->parse_state = nullptr;
  host_destroy_pool(ctx->step_pool);
  host_destroy_pool(ctx->step_pool2);
  DataTest::TearDown();
}

// Only a StepStop is turned into a code; another exception passes through and fails the test.
int32_t PrepTest::stop_code(const std::function<void()>& f) {
  try {
    f();
  } catch (const host::StepStop& stop) {
    return stop.code;
  }
  return -1;
}

std::vector<std::string> PrepTest::messages() const {
  std::vector<std::string> out;
  const auto& e = host::log::entries();
  for (size_t i = first_entry_; i < e.size(); ++i)
    if (e[i].number != 0) out.push_back(std::to_string(e[i].catalogue) + "/" + std::to_string(e[i].number));
  return out;
}

std::string PrepTest::log_text() const {
  std::string all;
  const auto& e = host::log::entries();
  for (size_t i = first_entry_; i < e.size(); ++i) all += e[i].text + "\n";
  return all;
}

// Owns the list for the life of the test and returns a pointer to its elements. Adding to the end
// of a deque does not move earlier lists, so pointers handed out before stay valid. An empty list
// gives null, to go with a count of 0.
int32_t* PrepTest::keep(std::vector<int32_t> v) {
  if (v.empty()) return nullptr;
  lists_.push_back(std::move(v));
  return lists_.back().data();
}

namespace {
// The text is stored in the deque before its address is taken, so the name outlives the caller's
// string and does not move when more texts are added.
ModelVariableInfo make_info(std::deque<std::string>& texts, const std::string& name, int32_t number) {
  texts.push_back(name);
  ModelVariableInfo i{};
  i.name = texts.back().c_str();
  i.name_length = static_cast<int32_t>(name.size());
  i.type = 1;
  i.length = 8;
  i.number = number;
  return i;
}
}  // namespace

// Returns the index counted from 0 that add_function() takes in its classes list. The descriptor
// points into infos_, a deque, and so survives later additions; classes_ is a vector and may move,
// which is why the specification gets its address only in finish_spec().
int32_t PrepTest::add_class(const std::string& name, int32_t number, int32_t levels, int32_t width) {
  infos_.push_back(make_info(texts_, name, number));
  DesignVariable v{};
  v.descriptor = &infos_.back();
  v.level_count = levels;
  v.formatted_width = width;
  classes_.push_back(v);
  return static_cast<int32_t>(classes_.size()) - 1;
}

// These indexes count separately from those of add_class(), so the first other variable is 0 even
// when CLASS variables exist.
int32_t PrepTest::add_other(const std::string& name, int32_t number) {
  infos_.push_back(make_info(texts_, name, number));
  DesignVariable v{};
  v.descriptor = &infos_.back();
  others_.push_back(v);
  return static_cast<int32_t>(others_.size()) - 1;
}

int32_t PrepTest::add_function(const std::string& name, std::vector<int32_t> classes, std::vector<int32_t> others) {
  DesignFunction f{};
  texts_.push_back(name);
  f.name = texts_.back().data();
  f.crossed_count = static_cast<int32_t>(classes.size());
  f.crossed = keep(classes);
  f.class_count = f.crossed_count;
  f.continuous_count = static_cast<int32_t>(others.size());
  f.continuous = keep(others);
  f.column_count = 1;
  functions_.push_back(f);
  return static_cast<int32_t>(functions_.size()) - 1;
}

// Has to be called again after each further add_ call, because the vectors may have moved and the
// counts changed.
void PrepTest::finish_spec() {
  spec.class_count = static_cast<int32_t>(classes_.size());
  spec.classes = classes_.empty() ? nullptr : classes_.data();
  spec.other_count = static_cast<int32_t>(others_.size());
  spec.others = others_.empty() ? nullptr : others_.data();
  spec.function_count = static_cast<int32_t>(functions_.size());
  spec.functions = functions_.empty() ? nullptr : functions_.data();
  int32_t column = 0;
  for (auto& f : functions_) {
    // Columns are numbered without gaps: two functions of one column each get 0 and 1, and the
    // total is 2.
    f.first_column = column;
    column += f.column_count;
  }
  spec.total_columns = column;
  // The width only grows over repeated calls; a test that needs a smaller one sets it after this
  // call.
  for (const auto& v : classes_) spec.largest_width = std::max(spec.largest_width, v.formatted_width);
  ctx->design->spec = &spec;
}

// ctx->data must be set before, as the state takes its input data set from there. A failed parse
// is recorded but does not end the test. Each state is allocated on its own, so references
// returned earlier stay valid when states_ grows.
const ParseState& PrepTest::parse(const std::string& text) {
  states_.push_back(std::make_unique<ParseState>());
  ParseState* state = states_.back().get();
  std::memset(static_cast<void*>(state), 0, sizeof *state);
  state->input_data_set = ctx->data;
  const int32_t result = host::parser::run_on_text(build_grammar_descriptor(), state, 0, nullptr, text);
  EXPECT_EQ(result, 0) << log_text();
  if (HostProcedureRecord* record = host_procedure_record()) record->parse_state = state;
  return *state;
}

// Searches the latest parse only, so parse() must have run. The counter goes down only on a
// keyword match: which = 1 skips the first match and returns the second, and null means there are
// too few.
StatementNode* PrepTest::node(const std::string& keyword, int which) {
  for (StatementNode* n = states_.back()->first; n; n = n->next) {
    std::string k(n->keyword, kStatementKeywordBytes);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    if (k == keyword && which-- == 0) return n;
  }
  return nullptr;
}

}  // namespace prep_test
