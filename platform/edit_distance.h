// How far a misspelt name is from a known one: the number of single
// characters inserted, deleted or replaced, or of two neighbours swapped,
// that turn one text into the other. The runner, the parser and the module
// name the nearest known names by it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

inline size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the table: the one before the last for the swaps.
  std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}
