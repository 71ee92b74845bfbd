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

// The word, or, when longer than `most` bytes, its first bytes (never
// ending inside a UTF-8 character) followed by "... (N bytes)".
inline std::string cut_for_message(std::string_view word, size_t most = kLongestShownWord) {
  if (word.size() <= most) return std::string(word);
  size_t n = most - 4;
  while (n > 0 && (static_cast<unsigned char>(word[n]) & 0xC0) == 0x80) --n;
  return std::string(word.substr(0, n)) + "... (" + std::to_string(word.size()) + " bytes)";
}
