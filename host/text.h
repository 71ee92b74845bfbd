// Small text helpers the host's readers, registries and renderers share:
// upper- and lower-casing for case-insensitive names and trimming of blanks.
#pragma once
#include <cctype>
#include <string>
#include <string_view>

namespace host::text {

// The text in upper case (ASCII letters; other bytes unchanged).
inline std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

// The text in lower case (ASCII letters; other bytes unchanged).
inline std::string lower(std::string_view s) {
  std::string l(s);
  for (char& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l;
}

// The text without leading and trailing characters from the blanks.
inline std::string trim(std::string_view s, std::string_view blanks = " \t\r") {
  const size_t a = s.find_first_not_of(blanks);
  if (a == std::string_view::npos) return "";
  const size_t b = s.find_last_not_of(blanks);
  return std::string(s.substr(a, b - a + 1));
}

// The text without trailing spaces.
inline std::string rtrim(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return std::string(s.substr(0, e));
}

}  // namespace host::text
