// A procedure context for tests that build one outside a step: zeroed, with
// the records it holds by pointer attached behind it in the same block.
#pragma once
#include <cstdlib>
#include <memory>

#include "module/statements/context_records.h"

struct TestContextBlock {
  ProcedureContext context;
  ContextRecords records;
};

// A zeroed context with its records; release it with std::free (or hold it
// in a TestContextPtr).
inline ProcedureContext* new_test_context() {
  auto* block = static_cast<TestContextBlock*>(std::calloc(1, sizeof(TestContextBlock)));
  if (!block) std::abort();
  attach_context_records(&block->context, &block->records);
  return &block->context;
}

struct TestContextFree {
  void operator()(ProcedureContext* context) const { std::free(context); }
};
using TestContextPtr = std::unique_ptr<ProcedureContext, TestContextFree>;
inline TestContextPtr make_test_context() { return TestContextPtr(new_test_context()); }
