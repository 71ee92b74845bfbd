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

namespace host::text {

// Length of the well-formed UTF-8 sequence that starts at s[i], or 0 when
// the byte there starts none (a stray continuation byte, an overlong form,
// a surrogate, a code point beyond U+10FFFF or a sequence cut short).
inline size_t utf8_sequence_length(std::string_view s, size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // The second byte's range excludes overlong forms, surrogates and code
  // points beyond U+10FFFF.
  const auto c1 = static_cast<unsigned char>(s[i + 1]);
  const unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
  const unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
  if (c1 < lo || c1 > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// The text as a line of the listing, the log, the HTML page or a graph
// shows it, so that no text of the user's starts a line of its own (or acts
// on a terminal) in any reader: valid UTF-8 stays as it is, except
//   - C0 controls and DEL, written \r, \n, \t or \xNN;
//   - C1 controls U+0080 to U+009F (NEL, the 8-bit CSI), written \x85;
//   - the line and paragraph separators U+2028 and U+2029, written \u2028;
// and a byte that is not part of valid UTF-8 is written \xFF. The result is
// valid UTF-8, and spelling it out again leaves it as it is.
inline std::string spelled_out(std::string_view s) {
  bool plain = true;
  for (const char c : s) plain = plain && static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
  if (plain) return std::string(s);
  const char* hex = "0123456789ABCDEF";
  auto byte = [&](std::string& out, unsigned char c) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  };
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '\r') out += "\\r";
      else if (c == '\n') out += "\\n";
      else if (c == '\t') out += "\\t";
      else if (c < 0x20 || c == 0x7F) byte(out, c);
      else out += static_cast<char>(c);
      ++i;
      continue;
    }
    const size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      byte(out, c);
      ++i;
    } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      byte(out, static_cast<unsigned char>(s[i + 1]));
      i += 2;
    } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 3;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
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
