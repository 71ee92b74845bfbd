// A word of the user's as a log message shows it, for the host and the
// module alike: quoted texts of the program and values of the data can be
// tens of kilobytes long, and a message that echoed one whole would swell
// the log and every report. Header-only and free of host services.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Longest word a message shows whole.
constexpr size_t kLongestShownWord = 64;

// Bytes of the longest start of the text that takes at most `most` bytes
// and does not end inside a UTF-8 character: a text held in a field of
// fixed width is cut there. A byte that starts no well-formed sequence (a
// Latin-1 letter) is a character of its own.
inline size_t whole_characters(std::string_view text, size_t most) {
  if (text.size() <= most) return text.size();
  for (size_t back = 1; back <= 3 && back <= most; ++back) {
    const auto c = static_cast<unsigned char>(text[most - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
    if (length <= back) return most;
    // The sequence reaches past the cut: it is a character when its
    // continuation bytes are there.
    const size_t start = most - back;
    for (size_t k = 1; k < length; ++k)
      if (start + k >= text.size() || (static_cast<unsigned char>(text[start + k]) & 0xC0) != 0x80) return most;
    return start;
  }
  return most;
}

// The word, or, when longer than `most` bytes, its first bytes (never
// ending inside a UTF-8 character) followed by "... (N bytes)".
inline std::string cut_for_message(std::string_view word, size_t most = kLongestShownWord) {
  if (word.size() <= most) return std::string(word);
  return std::string(word.substr(0, whole_characters(word, most - 4))) + "... (" + std::to_string(word.size()) + " bytes)";
}
