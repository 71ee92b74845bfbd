// Step runner and readers of the end-to-end tests (see e2e_support.h).
#include "tests/e2edesign/e2e_support.h"

#include <cstring>
#include <filesystem>

#include "host/host.h"
#include "host/log/log.h"
#include "host/output/report.h"
#include "module/statements/adapters.h"
#include "module/frame/host_access.h"
#include "module/statements/parse_state.h"
#include "module/statements/context_records.h"
#include "module/statements/statements.h"
#include "module/model/effect_term.h"
#include "module/model/design_records.h"
#include "tests/support/host_fixture.h"

namespace host {
HostProcedureRecord* procedure_record();
}

namespace e2e {
namespace {

// Hands the inspector to setup_entry, whose four untyped arguments have no room for it. Being
// globals, these two serve one run at a time, so an inspector must not start another run_setup.
std::function<void(ProcedureContext*, ParseState*)> g_inspect;
bool g_inspected = false;

// The procedure entry up to the end of the statement processing, then the
// inspector, then the normal end of the step (its clean-up runs).
struct StepFrame {
  RunFrame run;
  ProcedureContext context;
  ContextRecords records;
};

// Runs as the step's entry point on the host. The context and its records live in this stack
// frame, and the host's record points at them, so they are gone once the step has ended.
void setup_entry(void* a, void* b, void* c, void* d) {
  init_parse_state(a, b, c, d);
  install_host_adapters();
  StepFrame step;
  std::memset(&step, 0, sizeof step);
  ProcedureContext* context = &step.context;
  attach_context_records(context, &step.records);
  step.run.context = context;
  context->run_frame = &step.run;
  HostProcedureRecord* record = host::procedure_record();
  record->context = context;
  // Registered before parsing, so that a stop during the set-up also finds the clean-up in place.
  host_register_cleanup(on_procedure_abort, record);
  // The stop does not return here: after a failed set-up g_inspected stays false and the inspector
  // is not called.
  if (init_context_and_parse(context) != 0) host_stop_procedure(kStopSetupFailure, 0);
  // Set before the call, so a run with a null inspector, or one that leaves early on a failed
  // assertion, still counts as inspected.
  g_inspected = true;
  if (g_inspect) g_inspect(context, static_cast<ParseState*>(record->parse_state));
  host_stop_procedure(0, 0);
}

}  // namespace

int StepRun::count(int32_t catalogue, int32_t number) const {
  int n = 0;
  for (const auto& e : log) n += e.catalogue == catalogue && e.number == number;
  return n;
}

int StepRun::count_severity(const std::string& severity) const {
  int n = 0;
  for (const auto& e : log) n += e.severity == severity;
  return n;
}

std::string StepRun::dump() const {
  std::string s;
  for (const auto& e : log) s += "\n" + e.severity + " " + std::to_string(e.catalogue) + "/" + std::to_string(e.number) + " " + e.text;
  return s;
}

StepRun run_setup(const std::map<std::string, std::string>& files, const std::string& step,
                  const std::function<void(ProcedureContext*, ParseState*)>& inspect) {
  const std::string work = qor_test::make_temp_dir();
  for (const auto& [name, content] : files) qor_test::write_file(work + "/" + name, content);
  host::Settings settings;
  settings.work_dir = work;
  settings.log_to_stderr = false;
  host::initialize(settings);
  qor_test::install_host();
  // Entries already in the log belong to earlier work; only those from this index on are copied
  // into the result.
  const size_t first = host::log::entries().size();
  host::StepSource source;
  source.procedure = "PELKANOR";
  source.text = step;
  g_inspect = inspect;
  g_inspected = false;
  StepRun out;
  host::output::begin_step("PELKANOR");
  out.status = host::run_step(setup_entry, source);
  host::output::end_step(out.status);
  out.inspected = g_inspected;
  // Drops the copy of the inspector, whose captured references may point at locals of the calling
  // test.
  g_inspect = nullptr;
  // Indexed by severity: 2 gives "WARNING", while 0 or a value outside 0 to 3 gives the empty
  // name.
  static const char* kNames[] = {"", "ERROR", "WARNING", "NOTE"};
  const auto& e = host::log::entries();
  for (size_t i = first; i < e.size(); ++i)
    out.log.push_back({kNames[e[i].severity >= 0 && e[i].severity <= 3 ? e[i].severity : 0], e[i].catalogue, e[i].number, e[i].text});
  std::filesystem::remove_all(work);
  return out;
}

// The returned pointers still belong to the step, so use them only inside the inspector. A null
// node, a slot past highest_slot or a slot of another kind gives an empty list.
std::vector<EffectTerm*> slot_terms(const StatementNode* node, int32_t slot) {
  std::vector<EffectTerm*> out;
  if (node == nullptr || slot > node->highest_slot) return out;
  const OptionValueSlot& s = node->slots[slot];
  if (s.kind != kSlotEffectList || s.second == nullptr) return out;
  auto** items = static_cast<EffectTerm**>(s.second);
  out.assign(items, items + s.value.list.count);
  return out;
}

std::vector<std::string> term_names(const std::vector<EffectTerm*>& terms) {
  std::vector<std::string> out;
  // Names are taken by their stored length; a term without one yields an empty string, keeping
  // positions aligned with the input.
  for (const EffectTerm* t : terms) out.emplace_back(t->name ? t->name : "", t->name ? static_cast<size_t>(t->name_length) : 0);
  return out;
}

std::vector<std::string> chain_names(const ParseState* state) {
  std::vector<EffectTerm*> terms;
  auto* effects = static_cast<EffectListState*>(state->effect_list_state);
  for (EffectTerm* t = effects ? effects->chain_head : nullptr; t; t = t->next) terms.push_back(t);
  return term_names(terms);
}

// Unlike slot_terms this does not look at the slot's kind, so the caller must name a slot that
// holds a list of 32-bit integers.
std::vector<int32_t> slot_ints(const StatementNode* node, int32_t slot) {
  std::vector<int32_t> out;
  if (node == nullptr || slot > node->highest_slot) return out;
  const OptionValueSlot& s = node->slots[slot];
  if (s.second == nullptr) return out;
  auto* items = static_cast<const int32_t*>(s.second);
  out.assign(items, items + s.value.list.count);
  return out;
}

const StatementNode* statement(const ParseState* state, const std::string& keyword) {
  for (const StatementNode* n = state->first; n; n = n->next) {
    std::string k(n->keyword, sizeof n->keyword);
    // The keyword field has a fixed width padded with blanks, so "MODEL" plus padding becomes
    // "MODEL". For an all-blank field npos + 1 wraps to 0 and everything is erased.
    k.erase(k.find_last_not_of(' ') + 1);
    if (k == keyword) return n;
  }
  return nullptr;
}

std::string variable_name(const DesignVariable& v) {
  return v.descriptor ? std::string(v.descriptor->name, static_cast<size_t>(v.descriptor->name_length)) : "";
}

}  // namespace e2e
