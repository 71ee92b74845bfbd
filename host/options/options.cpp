// System options and their services.
#include "host/options/options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <thread>

#include <unistd.h>

#include "host/vector/services.h"
#include "host/text.h"

namespace host::options {
namespace {

using host::text::upper;

// Half of the physical memory, in whole megabytes ("" when the system does
// not tell).
std::string default_step_memory() {
  // Read anew on each call, so the start-up value follows the machine the process runs on.
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return "";
  // The pages are halved before the multiplication, which keeps the product smaller; the shift
  // comes last. With 4194304 pages of 4096 bytes: 2097152 * 4096 = 8589934592, and >> 20 gives
  // 8192, so the option reads "8192M".
  const int64_t megabytes = static_cast<int64_t>(pages) / 2 * page >> 20;
  return std::to_string(std::max<int64_t>(1, megabytes)) + "M";
}

// Besides the start-up values, the keys here are the list of known names that is_known and
// set_checked consult, so a new option needs an entry here before a user can set it.
std::map<std::string, std::string> defaults() {
  // hardware_concurrency may return 0 when the count cannot be told; CPUCOUNT is then 1.
  unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  return {{"VALIDVARNAME", "V7"}, {"MSGCASE", "NO"},   {"THREADS", "YES"},
          {"CPUCOUNT", std::to_string(cpus)}, {"FORMCHAR", "|----|+|---+=|-/\\<>*"},
          {"LINESIZE", "132"}, {"PAGESIZE", "60"}, {"DEBUG", ""},
          {"GRAPHICS", "ON"}, {"GRAPHFORMAT", "SVG"}, {"STEPMEMORY", default_step_memory()},
          {"GRAPHWAIT", "120"}};
}

// A size in bytes: digits, then an optional K, M or G; -1 when not a size
// or beyond 2^62 bytes.
int64_t size_in_bytes(const std::string& text) {
  size_t i = 0;
  int64_t n = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    // Tested before the multiplication, so that n * 10 plus a digit cannot overflow 64 bits
    // however many digits follow.
    if (n > (int64_t{1} << 62) / 10) return -1;
    n = n * 10 + (text[i++] - '0');
  }
  if (i == 0) return -1;
  int shift = 0;
  if (i < text.size()) {
    const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i++])));
    shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : -1;
  }
  // The test of shift comes first: an unknown unit leaves it at -1, which must not reach the shift
  // by 62 - shift. Text after the unit is refused too: "12KB" stops at i = 3 of 4. "4G" passes and
  // gives 4 << 30 = 4294967296.
  if (shift < 0 || i != text.size() || n > (int64_t{1} << (62 - shift))) return -1;
  return n << shift;
}

std::map<std::string, std::string>& table() {
  static std::map<std::string, std::string> t = defaults();
  return t;
}

}  // namespace

// Stores without any check, even a name that defaults() lacks; get then finds it while is_known
// still says no.
void set(const std::string& name, const std::string& value) { table()[upper(name)] = value; }

bool is_known(const std::string& name) { return defaults().count(upper(name)) != 0; }

std::string set_checked(const std::string& name, const std::string& value) {
  // The upper-case value serves the comparisons with allowed words only; the table receives the
  // value as the user wrote it.
  const std::string n = upper(name), v = upper(value);
  if (defaults().count(n) == 0) return "Option " + host::text::cut_for_message(n) + " is not known; it is ignored.";
  // The whole text must be used up by strtol, so "60x" fails; a number too large for long comes
  // back as its limit and fails the range.
  auto whole_number = [&](long low, long high) {
    char* end = nullptr;
    const long x = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
    return !value.empty() && end && *end == '\0' && x >= low && x <= high;
  };
  auto one_of = [&](std::initializer_list<const char*> allowed) {
    return std::any_of(allowed.begin(), allowed.end(), [&](const char* a) { return v == a; });
  };
  // Options without a branch below, such as FORMCHAR and DEBUG, stay valid with any value.
  bool valid = true;
  std::string range;
  if (n == "LINESIZE") valid = whole_number(64, 256), range = "a whole number from 64 to 256";
  else if (n == "PAGESIZE") valid = whole_number(15, 32767), range = "a whole number from 15 to 32767";
  else if (n == "CPUCOUNT") valid = whole_number(1, 1024), range = "a whole number from 1 to 1024";
  else if (n == "THREADS" || n == "MSGCASE") valid = one_of({"YES", "NO"}), range = "YES or NO";
  else if (n == "GRAPHICS") valid = one_of({"ON", "OFF"}), range = "ON or OFF";
  else if (n == "GRAPHFORMAT") valid = one_of({"SVG", "PNG"}), range = "SVG or PNG";
  else if (n == "GRAPHWAIT") valid = whole_number(0, 86400), range = "a whole number of seconds from 0 (no limit) to 86400";
  else if (n == "STEPMEMORY") valid = size_in_bytes(value) >= 1024, range = "a size of at least 1K, such as 512M or 4G";
  else if (n == "VALIDVARNAME") valid = one_of({"V7", "V6", "ANY", "UPCASE"}), range = "V7, V6, ANY or UPCASE";
  if (!valid)
    return "The value \"" + host::text::cut_for_message(value) + "\" of option " + n + " is not valid (it must be " + range +
           "); it is ignored.";
  set(n, value);
  return "";
}

// An empty result means the name is not in the table; an option set to an empty text gives an
// empty string instead.
std::optional<std::string> get(const std::string& name) {
  auto& t = table();
  auto it = t.find(upper(name));
  if (it == t.end()) return std::nullopt;
  return it->second;
}

int64_t step_memory_kilobytes() {
  const auto v = get("STEPMEMORY");
  const int64_t bytes = v ? size_in_bytes(*v) : -1;
  // Rounds down to whole kilobytes: "512M" is 536870912 bytes, so 524288. An empty or unreadable
  // value arrives as -1 and stays -1.
  return bytes < 1024 ? -1 : bytes >> 10;
}

// Back to the start-up values (the defaults are restored, not just cleared).
void reset_to_defaults() { table() = defaults(); }

}  // namespace host::options

namespace hostimpl {

// A negative length marks a name that ends at its NUL.
static std::string option_name(const char* name, int64_t length) {
  return length < 0 ? std::string(name) : std::string(name, static_cast<size_t>(length));
}

int32_t host_get_option_text(const char* name, int64_t length, char* buffer, int64_t capacity,
                             int64_t* value_length) {
  auto v = host::options::get(option_name(name, length));
  if (!v) return -1;
  const size_t n = capacity > 0 ? std::min<size_t>(v->size(), static_cast<size_t>(capacity)) : 0;
  if (n) std::memcpy(buffer, v->data(), n);
  // The NUL is written only where room is left: "132" with capacity 4 is terminated, with capacity
  // 3 it is not, so callers must go by *value_length, which counts the bytes copied and not the
  // full value.
  if (static_cast<int64_t>(n) < capacity) buffer[n] = '\0';
  if (value_length) *value_length = static_cast<int64_t>(n);
  return 0;
}

// Returns -1 for a name not in the table and -2 for a value that is neither a number nor YES or
// NO; *value is then left as it was.
int32_t host_get_option_number(const char* name, int64_t length, double* value) {
  auto v = host::options::get(option_name(name, length));
  if (!v) return -1;
  char* end = nullptr;
  double d = std::strtod(v->c_str(), &end);
  // strtod moved nowhere, so the value does not begin with a number.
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

namespace hostimpl {

int32_t host_get_memory_limit(int64_t* kilobytes, int32_t) {
  const int64_t kb = host::options::step_memory_kilobytes();
  // Without a usable STEPMEMORY the caller gets -1 and *kilobytes is not written.
  if (kb < 0 || kilobytes == nullptr) return -1;
  *kilobytes = kb;
  return 0;
}

}  // namespace hostimpl
