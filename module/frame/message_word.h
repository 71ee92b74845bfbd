// A word of the user's as a log message shows it. Quoted texts of the
// program (EVENT=, REF=, labels, AT values, option values) and values of the
// data (CLASS levels, BY values) can be tens of kilobytes long; a message
// that echoed one whole would swell the log and every report. The cut is
// the host's own (platform/message_word.h), so that messages look alike.
// Header-only and free of host services: the bridge libraries use it too.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_word.h"

// A counted text as the module keeps one, cut alike: a null text or a
// length below 1 is the empty word.
inline std::string cut_for_message(const char* text, int64_t length) {
  if (text == nullptr || length <= 0) return {};
  return cut_for_message(std::string_view(text, static_cast<size_t>(length)));
}

// A text put together from names and words of the user's (a comparison of
// two CLASS levels, say) with each long one of `words` cut where it stands.
// The longest words go first, so that a word standing inside another is
// not cut in its place.
inline std::string cut_words_in(std::string text, std::vector<std::string> words) {
  std::sort(words.begin(), words.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& word : words) {
    if (word.size() <= kLongestShownWord) break;
    const std::string shown = cut_for_message(word);
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + shown.size()))
      text.replace(at, word.size(), shown);
  }
  return text;
}

// The length of a cut word as the counted-text argument of a message.
inline int32_t message_length(const std::string& shown) { return static_cast<int32_t>(shown.size()); }
