// Where an arithmetic exception goes: to the host's stop, or (inside a BY
// group's analysis) to the group's end (see arithmetic_fault.h).
#include "module/frame/arithmetic_fault.h"

#include "module/frame/host_access.h"

namespace {
thread_local int32_t g_group_scopes = 0;
}  // namespace

GroupFaultScope::GroupFaultScope() { ++g_group_scopes; }
GroupFaultScope::~GroupFaultScope() { --g_group_scopes; }

void report_arithmetic_fault(uint32_t code, const char* where) {
  if (g_group_scopes == 0) {
    host_raise_exception(code, where);
    return;
  }
  const ArithmeticFaultMessage m = arithmetic_fault_message(code);
  host_issue_message(kArithmeticFaultCatalogue, m.error);
  host_issue_message(kArithmeticFaultCatalogue, kArithmeticFaultNote, m.what, where && *where ? " in " : "",
                     where ? where : "", code);
  throw GroupArithmeticFault{code};
}
