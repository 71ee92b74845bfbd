// Name-list matching: comparison codes as sets and as multisets, search,
// counting and pairing of fixed-width names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/frame/namelist.h"
#include "platform/grammar.h"

namespace {

// "A B" -> "A   B   " (width 4).
std::string names(const std::vector<std::string>& list, size_t width = 4) {
  std::string s;
  for (const auto& n : list) s += n + std::string(width - n.size(), ' ');
  return s;
}

struct Case {
  std::vector<std::string> first, second;
  int32_t sets, multisets;
};

TEST(NameLists, ComparisonCodes) {
  const Case cases[] = {
      {{"A", "B"}, {"B", "A"}, 0, 0},
      {{"A"}, {"A", "B"}, -1, -1},
      {{"A", "B"}, {"A"}, 1, 1},
      {{"A", "C"}, {"A", "B"}, 999, 999},
      {{}, {}, 0, 0},
      {{}, {"A"}, -1, -1},
      {{"A"}, {}, 1, 1},
      // Repeated names: the set comparison counts the positions of the first
      // list whose name occurs in the second and compares that count with
      // both lengths.
      {{"X", "X"}, {"X", "Y"}, 0, 999},
      {{"X", "Y"}, {"X", "X"}, 999, 999},
      {{"X", "X"}, {"X"}, 0, 999},
      {{"A", "A"}, {"A"}, 0, 999},   // multisets: 2 against 1 occurrence, m = 0
      {{"A", "B", "A"}, {"B", "A", "A"}, 0, 0},
  };
  for (const Case& c : cases) {
    std::string a = names(c.first), b = names(c.second);
    SCOPED_TRACE("[" + a + "] vs [" + b + "]");
    EXPECT_EQ(compare_name_sets(a.data(), static_cast<int32_t>(c.first.size()), b.data(),
                                static_cast<int32_t>(c.second.size()), 4),
              c.sets);
    EXPECT_EQ(compare_name_multisets(a.data(), static_cast<int32_t>(c.first.size()), b.data(),
                                     static_cast<int32_t>(c.second.size()), 4),
              c.multisets);
  }
}

TEST(NameLists, ExactBytesOfTheWidth) {
  std::string a = names({"ab", "AB"}), b = names({"ab "});
  EXPECT_EQ(compare_name_sets(a.data(), 2, b.data(), 1, 4), 1);   // no case folding
  EXPECT_EQ(find_name(a.data(), 2, "AB  ", 4), 1);
  EXPECT_EQ(find_name(a.data(), 2, "AB", 2), 2);                  // width 2 reads "ab", "  "
  std::string five = names({"A", "B", "C", "D", "E"});
  EXPECT_EQ(find_name(five.data(), 5, "Z   ", 4), 5);
  EXPECT_EQ(find_name(five.data(), 0, "A   ", 4), 0);
  EXPECT_EQ(count_name_occurrences(names({"A", "B", "A"}).data(), 3, "A   ", 4), 2);
}

TEST(NameLists, MatchPairsInOrder) {
  std::string a = names({"A", "B", "A"}), b = names({"A", "A"});
  int32_t i[8], j[8];
  ASSERT_EQ(match_name_lists(a.data(), 3, i, b.data(), 2, j, 4), 4);
  EXPECT_EQ(std::vector<int32_t>(i, i + 4), (std::vector<int32_t>{0, 0, 2, 2}));
  EXPECT_EQ(std::vector<int32_t>(j, j + 4), (std::vector<int32_t>{0, 1, 0, 1}));
  EXPECT_EQ(match_name_lists(a.data(), 3, nullptr, b.data(), 2, nullptr, 4), 4);
  EXPECT_EQ(match_name_lists(a.data(), -1, i, b.data(), 2, j, 4), 0);
}

}  // namespace

namespace {

// A name-block list of two blocks, names length-prefixed as the parser
// writes them: {"X", "AGE", "AG"} then {"AGE"}.
TEST(NameLists, FindListedNameMatchesLengthAndText) {
  alignas(8) unsigned char second[40] = {};
  alignas(8) unsigned char first[48] = {};
  auto* b2 = reinterpret_cast<NameBlockList*>(second);
  auto* b1 = reinterpret_cast<NameBlockList*>(first);
  const unsigned char names1[] = {1, 'X', 3, 'A', 'G', 'E', 2, 'A', 'G'};
  const unsigned char names2[] = {3, 'A', 'G', 'E'};
  std::memcpy(b1->names, names1, sizeof names1);
  b1->used = sizeof names1;
  b1->first_index = 0;
  b1->last_index = 2;
  b1->next = b2;
  std::memcpy(b2->names, names2, sizeof names2);
  b2->used = sizeof names2;
  b2->first_index = 3;
  b2->last_index = 3;
  EXPECT_EQ(find_listed_name(b1, 4, "AGE", 3), 1);
  EXPECT_EQ(find_listed_name(b1, 4, "AG", 2), 2);    // the prefix of AGE is not AG
  EXPECT_EQ(find_listed_name(b1, 4, "age", 3), 4);   // exact bytes
  EXPECT_EQ(find_listed_name(b1, 1, "AGE", 3), 1);   // only the first count names
  EXPECT_EQ(find_listed_name(b1, 0, "X", 1), 0);
}

}  // namespace
