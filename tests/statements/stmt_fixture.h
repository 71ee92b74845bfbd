// Test support for the MODEL statement set-up: parses a step text with the
// real grammar and host parser over a stub data set (the module's effect
// builder running as the parser's semantic-action routine), builds the
// CLASS variables as the statement driver does, then runs setup_model and
// keeps the context, the status or stop code and the log's message numbers.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "module/model/design_records.h"
#include "module/statements/model_setup.h"
#include "tests/support/test_context.h"

namespace ms_test {

struct Run {
  ~Run();
  ParseState state{};
  TestContextPtr context;
  RunFrame frame{};
  DesignSpec spec{};
  int32_t parse_result = 0;
  int32_t status = -99;          // setup_model's result (when it returned)
  bool stopped = false;
  int32_t stop_code = 0;
  int32_t exact_conflict = 0;
  int32_t conditional_conflict = 0;
  std::vector<std::pair<int32_t, int32_t>> messages;  // catalogue, number in log order
  std::string log;

  bool has(int32_t number) const;               // catalogue 372
  std::vector<int32_t> numbers() const;          // catalogue 372 numbers in order
  const DesignVariable* response() const { return context->response_variable; }
  std::vector<std::string> function_names() const;
  std::vector<int32_t> kinds() const;            // slopes kinds of functions 1..n-1
};

// Variables of the stub input data set: y, r (character), x1, x2, x3, a, b,
// c, n, w, off, s (character), ev, tr, longnameeffectvariable.
int variable_number(const std::string& name);

// Parses `text` (a whole step starting with PROC) and runs the set-up.
// `before` may preset context fields as the statement driver would.
std::unique_ptr<Run> run(const std::string& text,
                         const std::function<void(ProcedureContext*)>& before = nullptr);

}  // namespace ms_test
