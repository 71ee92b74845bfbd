// Host strings (counted texts the module uses for names, labels, notes and
// dynamic values) and the value-decimals service. Strings live until the
// host releases them at the end of the step. The module only reads them, so
// one string serves every request for the same text: a step of many BY
// groups, which asks for the same labels in each group, holds each text once.
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "host/log/log.h"
#include "host/output/output.h"
#include "host/vector/services.h"

namespace host::output {
namespace {

struct StringStore {
  std::mutex mutex;
  std::deque<HostString> strings;
  std::unordered_map<std::string, HostString*> by_text;
};

StringStore& store() {
  static StringStore s;
  return s;
}

}  // namespace

HostString* make_host_string(const std::string& text) {
  StringStore& s = store();
  std::lock_guard lock(s.mutex);
  auto [it, added] = s.by_text.try_emplace(text, nullptr);
  if (!added) return it->second;
  HostString& hs = s.strings.emplace_back();
  hs.magic = kHostStringMagic;
  hs.reserved = 0;
  hs.length = static_cast<int64_t>(text.size());
  // The map's key is the text's copy: its node never moves.
  hs.text = const_cast<char*>(it->first.c_str());
  it->second = &hs;
  return &hs;
}

void release_host_strings() {
  StringStore& s = store();
  std::lock_guard lock(s.mutex);
  s.strings.clear();
  s.by_text.clear();
}

}  // namespace host::output

namespace hostimpl {

using host::output::make_host_string;

HostString* host_make_string(const char* text, int64_t length) {
  if (!text) return make_host_string("");
  if (length < 0) return make_host_string(text);
  return make_host_string(std::string(text, static_cast<size_t>(length)));
}

HostString* host_make_label_string(int32_t catalogue, int32_t number) {
  std::string_view t = host::log::catalogue_text(catalogue, number);
  if (t.empty()) return make_host_string(std::to_string(catalogue) + "/" + std::to_string(number));
  std::string text(t);
  // A severity prefix belongs to log lines, not to labels.
  if (text.size() >= 3 && text[0] == '%' && text[2] == 'z') text.erase(0, 3);
  return make_host_string(text);
}

HostString* host_make_message_string(int32_t catalogue, int32_t number, va_list ap) {
  host::log::Severity severity = host::log::kPlain;
  return make_host_string(host::log::message_text(catalogue, number, ap, &severity));
}

HostString* host_make_format_string(const char* format, int64_t length, va_list ap) {
  if (!format) return make_host_string("");
  std::string f = length < 0 ? std::string(format) : std::string(format, static_cast<size_t>(length));
  // "%*v" is a counted variable name; the formatter knows it as "%*s".
  for (size_t p = f.find("%*v"); p != std::string::npos; p = f.find("%*v", p + 3)) f[p + 2] = 's';
  return make_host_string(host::log::format(f.c_str(), ap, nullptr));
}

HostString* host_make_value_string(const char* text, int64_t length, int32_t kind) {
  (void)kind;
  std::string t = text ? (length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length))) : "";
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return make_host_string(t);
}

int64_t host_get_string_length(const HostString* string) { return string ? string->length : 0; }

int32_t host_get_value_decimals(double value, int32_t width) {
  if (!std::isfinite(value)) return 0;
  double a = std::fabs(value);
  int32_t int_digits = a < 1 ? 1 : static_cast<int32_t>(std::floor(std::log10(a))) + 1;
  // Room left for decimals after the integer part, the point and a sign.
  int32_t room = width - int_digits - 1 - (value < 0 ? 1 : 0);
  int32_t limit = std::max(0, std::min(9, room));
  for (int32_t d = 0; d < limit; ++d) {
    double scale = std::pow(10.0, d);
    if (std::fabs(std::round(a * scale) / scale - a) <= 1e-9 * std::max(1.0, a)) return d;
  }
  return limit;
}

}  // namespace hostimpl
