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

#include <cstdio>
#include "host/log/log.h"

namespace hostimpl {

// The ERROR says what went wrong in the user's terms; a NOTE after it names
// the exception and the routine for a report of the fault.
void host_raise_exception(uint32_t code, const char* where) {
  const char* said = code == 0xC0000091u
                         ? "A computation overflowed: a result grew beyond the largest number that can be held. Values "
                           "of the data or of the options may be too large for the model; rescaling them may help."
                     : code == 0xC000008Eu ? "A computation divided by zero."
                     : code == 0xC0000090u ? "A computation had no defined result (such as infinity minus infinity)."
                     : code == 0xE0000001u ? "A negative number was raised to a power that is not a whole number."
                                           : "A computation failed with an arithmetic exception.";
  const char* what = code == 0xC0000091u ? "floating-point overflow"
                     : code == 0xC000008Eu ? "floating-point division by zero"
                     : code == 0xC0000090u ? "invalid floating-point operation"
                     : code == 0xE0000001u ? "negative base raised to a non-integer power"
                                           : "arithmetic exception";
  char buf[200];
  std::snprintf(buf, sizeof buf, "The computation that failed: %s%s%s (exception 0x%08X).", what,
                where && *where ? " in " : "", where ? where : "", code);
  host::log::write(host::log::kError, 0, 0, said);
  host::log::write(host::log::kNote, 0, 0, buf);
  host_stop_procedure(112, 0);
}

}  // namespace hostimpl
