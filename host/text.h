// Small text helpers the host's readers, registries and renderers share:
// upper- and lower-casing for case-insensitive names, trimming of blanks,
// and the one spelling of a text of the user's on every listing, log, page
// and graph line (spelled_out).
#pragma once
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_word.h"
#include "platform/shown_text.h"

namespace host::text {

// The reading of UTF-8, the spelling of a text of the user's and the
// columns it takes, shared with the module (platform/shown_text.h).
using ::character_at;
using ::hidden_format_character;
using ::spelled_out;
using ::utf8_sequence_length;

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
  for (size_t i = 0; i < s.size();) {
    if (const size_t n = utf8_sequence_length(s, i); n > 0) {
      o.append(s.substr(i, n));
      i += n;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i++]);
    o += static_cast<char>(0xC0 | (c >> 6));
    o += static_cast<char>(0x80 | (c & 0x3F));
  }
  return o;
}

// Columns the text takes on a fixed-width line: two for an East Asian wide
// or full-width character, one for any other (a byte that is not UTF-8
// counts one, as to_utf8 reads it). The module's line-printer plots count
// the same way (platform/shown_text.h).
inline size_t display_width(std::string_view s) { return text_columns(s); }

}  // namespace host::text
