// How a text of the user's is shown on a fixed-width line, for the host
// (listing, log, page, graphs) and the module (the texts it lays out in
// columns itself: line-printer plots, the odds-ratio comparisons) alike:
// its UTF-8 read character by character, the characters no reader may get
// raw spelled out, and the columns each character takes, so that both sides
// lay a row out as a terminal shows it. Header-only and free of host
// services.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The character that starts at s[i] and its length in bytes: a well-formed
// UTF-8 sequence, else the byte alone, read as a Latin-1 character (a file
// saved in Latin-1).
inline char32_t character_at(std::string_view s, size_t i, size_t* bytes) {
  const size_t n = utf8_sequence_length(s, i);
  const auto c = static_cast<unsigned char>(s[i]);
  *bytes = n == 0 ? 1 : n;
  if (n <= 1) return c;
  char32_t cp = n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
  return cp;
}

// Whether the character is spelled out although it is printable: the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
// to U+2069), which reorder the rest of a line as a viewer shows it (the
// numbers after a level would read reversed), and the invisible characters
// (U+200B to U+200D, U+2060 to U+2064, the deprecated format characters
// U+206A to U+206F, U+180E, U+FEFF), with which two different values would
// show alike.
inline bool hidden_format_character(char32_t cp) {
  return cp == 0x061C || cp == 0x180E || cp == 0xFEFF || (cp >= 0x200B && cp <= 0x200F) ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F);
}

// The text as a line of the listing, the log, the HTML page or a graph
// shows it, so that no text of the user's starts a line of its own (or acts
// on a terminal) in any reader: valid UTF-8 stays as it is, except
//   - C0 controls and DEL, written \r, \n, \t or \xNN;
//   - C1 controls U+0080 to U+009F (NEL, the 8-bit CSI), written \x85;
//   - the line and paragraph separators U+2028 and U+2029, written \u2028;
//   - the bidirectional controls and invisible characters (see
//     hidden_format_character), written \u202E, \u200B;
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
    } else if (n == 2 || n == 3) {
      size_t bytes = 0;
      const char32_t cp = character_at(s, i, &bytes);
      if (cp == 0x2028 || cp == 0x2029 || hidden_format_character(cp)) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 15];
      } else {
        out.append(s.substr(i, n));
      }
      i += n;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Columns the character takes: two for the East Asian wide and full-width
// characters (Hangul Jamo, CJK radicals, punctuation, kana and ideographs,
// Yi, Hangul syllables, compatibility ideographs, vertical and small forms,
// full-width forms, the pictographs terminals draw wide, and the
// supplementary ideographic planes), one for every other character.
inline int32_t character_columns(char32_t cp) {
  if (cp < 0x1100) return 1;
  const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
                    (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
                    (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
                    (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                    (cp >= 0xFE10 && cp <= 0xFE19) || (cp >= 0xFE30 && cp <= 0xFE6F) ||
                    (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) ||
                    (cp >= 0x1F300 && cp <= 0x1F64F) || (cp >= 0x1F900 && cp <= 0x1F9FF) ||
                    (cp >= 0x20000 && cp <= 0x2FFFD) || (cp >= 0x30000 && cp <= 0x3FFFD);
  return wide ? 2 : 1;
}

// Columns the text takes on a fixed-width line: the sum of its characters'
// (a byte that is not UTF-8 counts one, as a Latin-1 character).
inline size_t text_columns(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0, bytes = 0; i < s.size(); i += bytes) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      bytes = 1;
      ++n;
      continue;
    }
    n += static_cast<size_t>(character_columns(character_at(s, i, &bytes)));
  }
  return n;
}

// Columns the text takes once spelled out, as every output shows it.
inline size_t shown_columns(std::string_view s) { return text_columns(spelled_out(s)); }
