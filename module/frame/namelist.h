// Lists of fixed-width, blank-padded names (n names of w bytes back to back):
// set and multiset comparison with the containment codes shared by design
// construction and the linear hypotheses, search, counting and pairing.
#pragma once
#include <cstdint>

// Comparison codes.
enum : int32_t {
  kNamesEqual = 0,
  kNamesFirstInSecond = -1,    // the first is contained in the larger second
  kNamesFirstContains = 1,     // the first contains the smaller second
  kNamesUnrelated = 999,
};

// The lists taken as sets: m, the number of names of the first list that
// occur in the second, compared with both counts.
int32_t compare_name_sets(const char* first, int32_t first_count, const char* second, int32_t second_count,
                          int32_t width);
// Repeated names count: positions whose name occurs as often in both lists.
int32_t compare_name_multisets(const char* first, int32_t first_count, const char* second, int32_t second_count,
                               int32_t width);
// Index of the first equal name, or count when there is none.
int32_t find_name(const char* list, int32_t count, const char* name, int32_t width);
int32_t count_name_occurrences(const char* list, int32_t count, const char* name, int32_t width);
// Index of the first name of a statement's name-block list that has exactly
// this length and text, or count when there is none.
struct NameBlockList;
int32_t find_listed_name(const NameBlockList* list, int32_t count, const char* name, int32_t length);
// Every pair (i, j) of equal names, i in order then j in order; the k-th
// pair's indexes go to first_index[k] and second_index[k] when given.
// Returns the number of pairs.
int32_t match_name_lists(const char* first, int32_t first_count, int32_t* first_index, const char* second,
                         int32_t second_count, int32_t* second_index, int32_t width);
