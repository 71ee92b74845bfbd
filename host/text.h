// Small text helpers the host's readers, registries and renderers share:
// upper- and lower-casing for case-insensitive names and trimming of blanks.
#pragma once
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_word.h"

namespace host::text {

// Appends one byte as a log line may show it: a control character as \r,
// \n, \t or \xNN, so that no text of the user's starts a line of its own.
inline void append_spelled_out(std::string& out, unsigned char c) {
  if (c == '\r') out += "\\r";
  else if (c == '\n') out += "\\n";
  else if (c == '\t') out += "\\t";
  else if (c < 0x20 || c == 0x7F) {
    const char* hex = "0123456789ABCDEF";
    out += std::string("\\x") + hex[c >> 4] + hex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

// The text with each control character spelled out as append_spelled_out
// does: a value of the user's shown on a listing, report or log line stays
// on that line.
inline std::string spelled_out(std::string_view s) {
  bool plain = true;
  for (const char c : s) plain = plain && static_cast<unsigned char>(c) >= 0x20 && c != 0x7F;
  if (plain) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (const char c : s) append_spelled_out(out, static_cast<unsigned char>(c));
  return out;
}

// The lines of a text the procedure composed with line breaks (a note of
// several paragraphs, a table's footnotes sent as one text).
inline std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  for (size_t nl; (nl = s.find('\n', from)) != std::string_view::npos; from = nl + 1) lines.push_back(s.substr(from, nl - from));
  lines.push_back(s.substr(from));
  return lines;
}

// A word of the user's (a name, a value) as a message shows it: a very
// long one cut, and its length given.
using ::cut_for_message;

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

// The text as valid UTF-8: valid UTF-8 sequences stay as they are; every
// other byte from 0x80 up is taken as a Latin-1 character and encoded, so
// that data and programs saved in Latin-1 still give valid reports.
inline std::string to_utf8(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      o += static_cast<char>(c);
      ++i;
      continue;
    }
    // Length of a well-formed sequence starting here (0: not one).
    size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (n > 0 && i + n <= s.size()) {
      const auto c1 = static_cast<unsigned char>(s[i + 1]);
      // The second byte's range excludes overlong forms, surrogates and
      // code points beyond U+10FFFF.
      const unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
      const unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
      bool ok = c1 >= lo && c1 <= hi;
      for (size_t k = 2; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
      if (ok) {
        o.append(s.substr(i, n));
        i += n;
        continue;
      }
    }
    o += static_cast<char>(0xC0 | (c >> 6));
    o += static_cast<char>(0x80 | (c & 0x3F));
    ++i;
  }
  return o;
}

// Characters the text takes on a fixed-width line: code points of its UTF-8
// form (Latin-1 bytes count one each, as to_utf8 reads them).
inline size_t display_width(std::string_view s) {
  bool ascii = true;
  for (char c : s) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return s.size();
  size_t n = 0;
  for (char c : to_utf8(s)) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace host::text
