// Registry file reader and the registry services.
#include "host/registry/registry.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "host/vector/services.h"
#include "host/text.h"

namespace host::registry {
namespace {

// Reads lines of keys and typed values into one global map of maps and answers the host's open and
// query services from it. parse sorts the lines and has parse_value turn each value into raw
// bytes; a load replaces the map only when the whole text is good. Names are upper-cased both when
// stored and when looked up. An opened handle is the address of a key's entry in the global map,
// so it holds only until the next successful load or clear.
struct Value {
  int32_t type = 0;
  std::vector<uint8_t> bytes;  // raw value as the query hands it out
};

// Key path to value name to value, with both names in upper case.
std::map<std::string, std::map<std::string, Value>> g_keys;

using host::text::upper;

using host::text::trim;

// Copies the object representation, so numbers are kept in the machine's own byte order.
template <typename T>
std::vector<uint8_t> bytes_of(T v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Splits at the first colon only, so "string:a:b" gives the text "a:b". *out is written only on
// success, *why only on failure.
bool parse_value(const std::string& text, Value* out, std::string* why) {
  size_t colon = text.find(':');
  if (colon == std::string::npos) {
    *why = "a value is written TYPE:VALUE";
    return false;
  }
  std::string type = upper(trim(text.substr(0, colon)));
  std::string v = text.substr(colon + 1);
  std::string tv = trim(v);
  char* end = nullptr;
  // strtoll and strtoull set errno on overflow but never reset it, so a stale error would refuse a
  // good number.
  errno = 0;
  if (type == "INT") {
    long long n = std::strtoll(tv.c_str(), &end, 10);
    // *end catches trailing text such as "12x"; empty text needs its own test, because there *end
    // is already the terminator.
    if (tv.empty() || *end || errno || n < INT32_MIN || n > INT32_MAX) {
      *why = "not a 32-bit signed integer";
      return false;
    }
    *out = {kRegistrySigned, bytes_of(static_cast<int32_t>(n))};
  } else if (type == "UINT") {
    unsigned long long n = std::strtoull(tv.c_str(), &end, 10);
    // strtoull accepts a minus sign and wraps: "-18446744073709551615" would come out as 1, hence
    // the sign test.
    if (tv.empty() || *end || errno || n > UINT32_MAX || tv[0] == '-') {
      *why = "not a 32-bit unsigned integer";
      return false;
    }
    *out = {kRegistryUnsigned, bytes_of(static_cast<uint32_t>(n))};
  } else if (type == "DOUBLE") {
    double d = std::strtod(tv.c_str(), &end);
    if (tv.empty() || *end) {
      *why = "not a number";
      return false;
    }
    *out = {kRegistryDouble, bytes_of(d)};
  } else if (type == "STRING") {
    // Strings keep their blanks except the one after the colon.
    std::string s = v;
    // Works on the untrimmed text: two blanks after the colon leave one in the value.
    if (!s.empty() && s[0] == ' ') s.erase(0, 1);
    while (!s.empty() && (s.back() == '\r')) s.pop_back();
    *out = {kRegistryString, std::vector<uint8_t>(s.begin(), s.end())};
  } else if (type == "BINARY") {
    if (tv.size() % 2) {
      *why = "binary values are an even number of hexadecimal digits";
      return false;
    }
    std::vector<uint8_t> b;
    for (size_t i = 0; i < tv.size(); i += 2) {
      // Both digits are checked first, so stoi cannot throw; "0A0B" gives the bytes 10 and 11.
      if (!std::isxdigit(static_cast<unsigned char>(tv[i])) || !std::isxdigit(static_cast<unsigned char>(tv[i + 1]))) {
        *why = "binary values are hexadecimal digits";
        return false;
      }
      b.push_back(static_cast<uint8_t>(std::stoi(tv.substr(i, 2), nullptr, 16)));
    }
    *out = {kRegistryBinary, b};
  } else {
    *why = "unknown value type \"" + type + "\" (int, uint, double, string, binary)";
    return false;
  }
  return true;
}

bool parse(std::istream& in, const std::string& name, std::string* error) {
  // Filled locally, so a syntax error leaves the keys of an earlier load in place.
  std::map<std::string, std::map<std::string, Value>> keys;
  std::string line, key;
  int lineno = 0;
  while (std::getline(in, line)) {
    ++lineno;
    // The trimmed copy only classifies the line; values are cut from the raw line to keep a
    // string's trailing blanks.
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    auto fail = [&](const std::string& why) {
      *error = name + ":" + std::to_string(lineno) + ": " + why;
      return false;
    };
    if (t[0] == '[') {
      if (t.back() != ']') return fail("a key line is [PATH]");
      key = upper(trim(t.substr(1, t.size() - 2)));
      // Creates the key even if no value follows, so it can be opened; a repeated key line adds to
      // the same key.
      keys[key];
      continue;
    }
    if (key.empty()) return fail("a value before any [KEY] line");
    size_t eq = line.find('=');
    if (eq == std::string::npos) return fail("a value line is NAME = TYPE:VALUE");
    std::string vname = upper(trim(line.substr(0, eq)));
    if (vname.empty()) return fail("a value line has no name");
    Value v;
    std::string why;
    if (!parse_value(line.substr(eq + 1), &v, &why)) return fail(why);
    // A name given twice under a key keeps its last value.
    keys[key][vname] = v;
  }
  g_keys = std::move(keys);
  return true;
}

}  // namespace

bool load(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": the registry file cannot be opened";
    return false;
  }
  return parse(in, path, error);
}

bool load_text(const std::string& text, std::string* error) {
  std::istringstream in(text);
  return parse(in, "registry", error);
}

void clear() { g_keys.clear(); }

const std::map<std::string, Value>* find_key(const std::string& path) {
  auto it = g_keys.find(upper(path));
  return it == g_keys.end() ? nullptr : &it->second;
}

}  // namespace host::registry

namespace hostimpl {

// Status of a query whose value does not fit the caller's buffer.
constexpr int32_t kStatusRegistryValueTooLarge = static_cast<int32_t>(0x8001b00au);

int32_t host_registry_open_key(const char* path, int64_t length, void** handle) {
  // A negative length means the path ends at its null character.
  std::string p = length < 0 ? std::string(path) : std::string(path, static_cast<size_t>(length));
  const void* key = host::registry::find_key(p);
  if (!key) return static_cast<int32_t>(kHostStatusRegistryNoKey);
  *handle = const_cast<void*>(key);
  return 0;
}

int32_t host_registry_query_value(void* handle, const char* name, int64_t length, void* buffer, int64_t capacity,
                                  int32_t flags, int32_t* type, int64_t* value_length) {
  (void)flags;
  using Values = std::map<std::string, host::registry::Value>;
  const Values* values = static_cast<const Values*>(handle);
  const std::string n = host::text::upper(length < 0 ? std::string_view(name)
                                                    : std::string_view(name, static_cast<size_t>(length)));
  auto it = values->find(n);
  if (it == values->end()) return static_cast<int32_t>(kHostStatusRegistryNoValue);
  const auto& v = it->second;
  *type = v.type;
  // Set before the size check, so a caller whose buffer is too small still learns the size needed.
  if (value_length) *value_length = static_cast<int64_t>(v.bytes.size());
  // A value larger than the caller's buffer is a failed read, not a silently
  // shortened value.
  if (capacity < 0 || v.bytes.size() > static_cast<size_t>(capacity)) return kStatusRegistryValueTooLarge;
  if (!v.bytes.empty()) std::memcpy(buffer, v.bytes.data(), v.bytes.size());
  return 0;
}

// The handle points into the global map and owns nothing, so there is nothing to free.
int32_t host_registry_close_key(void*) { return 0; }

}  // namespace hostimpl
