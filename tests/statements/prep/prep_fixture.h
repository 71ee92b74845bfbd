// Test support for the preparation tests: a WORK directory with CSV data
// sets, a cleared procedure context with its two step pools, a small model
// specification built by hand, parsing of step texts over the real data
// sets, and the log entries and stop code of what a test runs.
#pragma once
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/log/log.h"
#include "module/frame/context.h"
#include "platform/grammar.h"
#include "tests/data/data_fixture.h"
#include "module/model/design_records.h"
#include "tests/support/test_context.h"

namespace prep_test {

class PrepTest : public DataTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs f; gives the stop code, or -1 when it returned.
  int32_t stop_code(const std::function<void()>& f);
  // "CAT/NUM" of every catalogue message logged since the test began.
  std::vector<std::string> messages() const;
  // Texts of every log entry since the test began, one per line.
  std::string log_text() const;

  // A CLASS variable of the specification for input variable `number`.
  int32_t add_class(const std::string& name, int32_t number, int32_t levels, int32_t width = 4);
  int32_t add_other(const std::string& name, int32_t number);
  // A design function over CLASS variables (crossed) and other variables.
  int32_t add_function(const std::string& name, std::vector<int32_t> classes, std::vector<int32_t> others);
  // Points the context at the specification built so far.
  void finish_spec();

  // Parses a whole step over the WORK data sets; the nodes live as long as
  // the test.
  const ParseState& parse(const std::string& text);
  StatementNode* node(const std::string& keyword, int which = 0);

  TestContextPtr owner_;
  ProcedureContext* ctx = nullptr;
  DesignSpec spec{};

 private:
  std::deque<ModelVariableInfo> infos_;
  std::deque<std::string> texts_;
  std::deque<std::vector<int32_t>> lists_;
  std::vector<DesignVariable> classes_;
  std::vector<DesignVariable> others_;
  std::vector<DesignFunction> functions_;
  std::vector<std::unique_ptr<ParseState>> states_;
  int32_t* keep(std::vector<int32_t> v);
};

}  // namespace prep_test
