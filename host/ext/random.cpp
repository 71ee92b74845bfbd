// Macro symbol table services: one table for the session (every task
// environment maps to it), holding the numeric macro variables the module
// sets, such as the seed a random-number run started with.
#include "host/ext/random.h"

#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "host/text.h"
#include "host/vector/services.h"

namespace host {
namespace {

struct MacroTable {
  std::mutex lock;
  std::map<std::string, double> numbers;
};

MacroTable& session_table() {
  static MacroTable table;
  return table;
}

// Macro names are case-insensitive and blank-padded.
std::string normalized_name(std::string_view name) {
  return host::text::upper(host::text::rtrim(name));
}

}  // namespace

bool macro_number(std::string_view name, double* value) {
  MacroTable& t = session_table();
  std::lock_guard<std::mutex> g(t.lock);
  auto it = t.numbers.find(normalized_name(name));
  if (it == t.numbers.end()) return false;
  *value = it->second;
  return true;
}

void set_macro_number(std::string_view name, double value) {
  MacroTable& t = session_table();
  std::lock_guard<std::mutex> g(t.lock);
  t.numbers[normalized_name(name)] = value;
}

void clear_macros() {
  MacroTable& t = session_table();
  std::lock_guard<std::mutex> g(t.lock);
  t.numbers.clear();
}

}  // namespace host

namespace hostimpl {

void* host_get_symbol_table(void*) { return &host::session_table(); }

int32_t host_set_macro_number(void* table, const char* name, int32_t name_length, double value, int32_t, int32_t) {
  if (table != &host::session_table() || name == nullptr || name_length <= 0) return -1;
  const std::string key = host::normalized_name(std::string_view(name, static_cast<size_t>(name_length)));
  if (key.empty()) return -1;
  host::MacroTable& t = host::session_table();
  std::lock_guard<std::mutex> g(t.lock);
  t.numbers[key] = value;
  return 0;
}

int32_t host_get_macro_number(void* table, const char* name, int32_t name_length, double* value, int32_t, int32_t) {
  if (table != &host::session_table() || name == nullptr || name_length <= 0 || !value) return -1;
  return host::macro_number(std::string_view(name, static_cast<size_t>(name_length)), value) ? 0 : -1;
}

}  // namespace hostimpl
