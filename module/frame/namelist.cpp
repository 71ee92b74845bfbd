// Name-list matching: exact byte comparison of w-byte names (no case folding,
// no trimming); a count of 0 or less is an empty list.
#include "module/frame/namelist.h"

#include <cstring>

#include "module/frame/text.h"

namespace {

bool same(const char* a, const char* b, int32_t width) {
  return std::memcmp(a, b, static_cast<size_t>(width)) == 0;
}

// The comparison code from m, the number of names of the first list that
// are matched in the second, and the two sizes.
int32_t code_from_matches(int32_t m, int32_t first_count, int32_t second_count) {
  if (m == first_count) return m >= second_count ? kNamesEqual : kNamesFirstInSecond;
  return m < second_count ? kNamesUnrelated : kNamesFirstContains;
}

}  // namespace

int32_t compare_name_sets(const char* first, int32_t first_count, const char* second, int32_t second_count,
                          int32_t width) {
  if (first_count < 0) first_count = 0;
  if (second_count < 0) second_count = 0;
  // m counts the positions of the first list whose name occurs in the second.
  int32_t m = 0;
  for (int32_t i = 0; i < first_count; ++i)
    if (find_name(second, second_count, first + static_cast<int64_t>(i) * width, width) < second_count) ++m;
  return code_from_matches(m, first_count, second_count);
}

int32_t compare_name_multisets(const char* first, int32_t first_count, const char* second, int32_t second_count,
                               int32_t width) {
  if (first_count < 0) first_count = 0;
  if (second_count < 0) second_count = 0;
  int32_t m = 0;
  for (int32_t i = 0; i < first_count; ++i) {
    const char* name = first + static_cast<int64_t>(i) * width;
    if (count_name_occurrences(first, first_count, name, width) == count_name_occurrences(second, second_count, name, width))
      ++m;
  }
  return code_from_matches(m, first_count, second_count);
}

int32_t find_name(const char* list, int32_t count, const char* name, int32_t width) {
  for (int32_t i = 0; i < count; ++i)
    if (same(list + static_cast<int64_t>(i) * width, name, width)) return i;
  return count;
}

int32_t count_name_occurrences(const char* list, int32_t count, const char* name, int32_t width) {
  int32_t n = 0;
  for (int32_t i = 0; i < count; ++i)
    if (same(list + static_cast<int64_t>(i) * width, name, width)) ++n;
  return n;
}

int32_t match_name_lists(const char* first, int32_t first_count, int32_t* first_index, const char* second,
                         int32_t second_count, int32_t* second_index, int32_t width) {
  int32_t k = 0;
  for (int32_t i = 0; i < first_count; ++i)
    for (int32_t j = 0; j < second_count; ++j)
      if (same(first + static_cast<int64_t>(i) * width, second + static_cast<int64_t>(j) * width, width)) {
        if (first_index) first_index[k] = i;
        if (second_index) second_index[k] = j;
        ++k;
      }
  return k;
}

int32_t find_listed_name(const NameBlockList* list, int32_t count, const char* name, int32_t length) {
  for (int32_t i = 0; i < count; ++i) {
    const char* text = nullptr;
    int32_t text_length = 0;
    if (get_listed_name(list, i, &text, &text_length) != 0) break;
    if (text_length == length && std::memcmp(text, name, static_cast<size_t>(length)) == 0) return i;
  }
  return count;
}
