// Support of the end-to-end model-specification and design tests: runs one
// PROC PELKANOR step in this process over CSV files in a fresh WORK
// directory, through the real grammar, host parser and data layer, stopping
// right after the statement processing (the design built on the data) so a
// test can inspect the context, the parse state and the design object
// before the step's clean-up releases them.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "module/frame/context.h"
#include "module/model/effect_term.h"
#include "platform/grammar.h"

namespace e2e {

struct LogEntry {
  std::string severity;
  int32_t catalogue = 0;
  int32_t number = 0;
  std::string text;
};

struct StepRun {
  int32_t status = -1;
  bool inspected = false;  // the statement processing succeeded and the inspector ran
  std::vector<LogEntry> log;
  int count(int32_t catalogue, int32_t number) const;
  int count_severity(const std::string& severity) const;
  std::string dump() const;
};

// Runs `step` with the files in WORK; `inspect` sees the context and the
// parse state after the statements were processed. The step then ends with
// status 0 (or the status of a stop during the set-up).
StepRun run_setup(const std::map<std::string, std::string>& files, const std::string& step,
                  const std::function<void(ProcedureContext*, ParseState*)>& inspect);

// Effect lists and names.
std::vector<EffectTerm*> slot_terms(const StatementNode* node, int32_t slot);
std::vector<std::string> term_names(const std::vector<EffectTerm*>& terms);
std::vector<std::string> chain_names(const ParseState* state);
std::vector<int32_t> slot_ints(const StatementNode* node, int32_t slot);
const StatementNode* statement(const ParseState* state, const std::string& keyword);
std::string variable_name(const DesignVariable& v);

}  // namespace e2e
