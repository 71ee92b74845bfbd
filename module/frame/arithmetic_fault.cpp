// Where an arithmetic exception goes: to the host's stop, or (inside a BY
// group's analysis) to the group's end (see arithmetic_fault.h).
#include "module/frame/arithmetic_fault.h"

#include <atomic>
#include <thread>

#include "module/frame/host_access.h"

namespace {
// The scopes open and the thread that opened them (the step's). Plain
// globals rather than thread-local ones: the module is loaded at run time,
// and its thread-local storage would be met by every thread of the process.
std::atomic<int32_t> g_group_scopes{0};
std::atomic<std::thread::id> g_scope_thread{};
}  // namespace

GroupFaultScope::GroupFaultScope() {
  g_scope_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  g_group_scopes.fetch_add(1, std::memory_order_relaxed);
}
GroupFaultScope::~GroupFaultScope() { g_group_scopes.fetch_sub(1, std::memory_order_relaxed); }

void report_arithmetic_fault(uint32_t code, const char* where) {
  if (g_group_scopes.load(std::memory_order_relaxed) == 0 ||
      g_scope_thread.load(std::memory_order_relaxed) != std::this_thread::get_id()) {
    host_raise_exception(code, where);
    return;
  }
  const ArithmeticFaultMessage m = arithmetic_fault_message(code);
  host_issue_message(kArithmeticFaultCatalogue, m.error);
  host_issue_message(kArithmeticFaultCatalogue, kArithmeticFaultNote, m.what, where && *where ? " in " : "",
                     where ? where : "", code);
  throw GroupArithmeticFault{code};
}
