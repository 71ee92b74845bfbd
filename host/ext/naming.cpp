// The host's naming services: the longest variable name, the legal form of a
// generated variable name under the VALIDVARNAME option, and yes/no options.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/options/options.h"
#include "host/text.h"
#include "host/vector/services.h"

namespace hostimpl {

namespace {

constexpr int32_t kMaxNameLength = 32;

using host::text::upper;

bool name_char(unsigned char c) { return std::isalnum(c) || c == '_'; }

}  // namespace

int32_t host_get_max_name_length() { return kMaxNameLength; }

int32_t host_legalize_name(int32_t, char* name, int64_t length) {
  if (name == nullptr || length <= 0) return 0;
  // Only the text up to its last non-blank is a name; padding stays.
  int64_t n = length;
  while (n > 0 && name[n - 1] == ' ') --n;
  if (n == 0) return 0;
  const std::string rule = upper(host::options::get("VALIDVARNAME").value_or("V7"));
  if (rule.rfind("ANY", 0) == 0) return static_cast<int32_t>(n);
  for (int64_t i = 0; i < n; ++i)
    if (!name_char(static_cast<unsigned char>(name[i]))) name[i] = '_';
  if (std::isdigit(static_cast<unsigned char>(name[0]))) {
    // A name may not begin with a digit: put an underscore in front, giving
    // up the last character when the field is full.
    const int64_t kept = std::min(n, length - 1);
    if (kept <= 0) {
      name[0] = '_';
    } else {
      std::memmove(name + 1, name, static_cast<size_t>(kept));
      name[0] = '_';
      n = kept + 1;
    }
  }
  if (rule == "UPCASE" || rule == "V6")
    for (int64_t i = 0; i < n; ++i) name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  return static_cast<int32_t>(n);
}

int32_t host_get_option_flag(const char* name, int64_t length, int32_t* value) {
  const std::string key = length < 0 ? std::string(name) : std::string(name, static_cast<size_t>(length));
  auto v = host::options::get(key);
  if (!v) return -1;
  const std::string s = upper(*v);
  int32_t on = (s == "YES" || s == "Y" || s == "ON" || s == "TRUE") ? 1 : 0;
  if (!on && !s.empty()) {
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() && *end == '\0' && d != 0) on = 1;
  }
  if (value) *value = on;
  return 0;
}

}  // namespace hostimpl
