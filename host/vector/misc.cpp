// Small host services: time, text, callbacks.
#include <cctype>
#include <chrono>

#include "host/vector/services.h"

namespace hostimpl {

double host_get_time() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

int64_t host_get_clock_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int32_t host_upcase_text(char* text, int64_t length) {
  for (int64_t i = 0; i < length; ++i) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
  return 0;
}

// Callbacks need no wrapping on this platform.
void* host_wrap_callback(void* routine, void*) { return routine; }
int32_t host_release_callback(void*) { return 0; }

}  // namespace hostimpl

#include "host/log/log.h"
#include "platform/arithmetic_exception.h"

namespace hostimpl {

// The ERROR says what went wrong in the user's terms; a NOTE after it names
// the exception and the routine for a report of the fault.
void host_raise_exception(uint32_t code, const char* where) {
  const ArithmeticFaultMessage m = arithmetic_fault_message(code);
  host::log::issue(kArithmeticFaultCatalogue, m.error);
  host::log::issue(kArithmeticFaultCatalogue, kArithmeticFaultNote, m.what, where && *where ? " in " : "",
                   where ? where : "", code);
  host_stop_procedure(112, 0);
}

}  // namespace hostimpl
