// System options and their services.
#include "host/options/options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "host/vector/services.h"
#include "host/text.h"

namespace host::options {
namespace {

using host::text::upper;

std::map<std::string, std::string> defaults() {
  unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  return {{"VALIDVARNAME", "V7"}, {"MSGCASE", "NO"},   {"THREADS", "YES"},
          {"CPUCOUNT", std::to_string(cpus)}, {"FORMCHAR", "|----|+|---+=|-/\\<>*"},
          {"LINESIZE", "132"}, {"PAGESIZE", "60"}, {"DEBUG", ""}};
}

std::map<std::string, std::string>& table() {
  static std::map<std::string, std::string> t = defaults();
  return t;
}

}  // namespace

void set(const std::string& name, const std::string& value) { table()[upper(name)] = value; }

std::optional<std::string> get(const std::string& name) {
  auto& t = table();
  auto it = t.find(upper(name));
  if (it == t.end()) return std::nullopt;
  return it->second;
}

// Back to the start-up values (the defaults are restored, not just cleared).
void reset_to_defaults() { table() = defaults(); }

}  // namespace host::options

namespace hostimpl {

static std::string option_name(const char* name, int64_t length) {
  return length < 0 ? std::string(name) : std::string(name, static_cast<size_t>(length));
}

int32_t host_get_option_text(const char* name, int64_t length, char* buffer, int64_t capacity,
                             int64_t* value_length) {
  auto v = host::options::get(option_name(name, length));
  if (!v) return -1;
  const size_t n = capacity > 0 ? std::min<size_t>(v->size(), static_cast<size_t>(capacity)) : 0;
  if (n) std::memcpy(buffer, v->data(), n);
  if (static_cast<int64_t>(n) < capacity) buffer[n] = '\0';
  if (value_length) *value_length = static_cast<int64_t>(n);
  return 0;
}

int32_t host_get_option_number(const char* name, int64_t length, double* value) {
  auto v = host::options::get(option_name(name, length));
  if (!v) return -1;
  char* end = nullptr;
  double d = std::strtod(v->c_str(), &end);
  if (end == v->c_str()) {
    // Switch options (THREADS=YES) read as numbers give 1 and 0.
    const std::string word = host::text::upper(*v);
    if (word == "YES") d = 1;
    else if (word == "NO") d = 0;
    else return -2;
  }
  *value = d;
  return 0;
}

}  // namespace hostimpl
