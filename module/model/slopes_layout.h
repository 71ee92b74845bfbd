// The equal/unequal-slopes layout of a MODEL statement: per design function
// (after the intercept function) a slope kind 1..8 and a one-character
// marker, plus the per-function blocks the unequal-slopes values use.
#pragma once
#include <cstdint>

struct SlopesLayout {
  char* equal_slopes;            // '1' for a function with one set of columns
  void** blocks;                 // per function, when UNEQUALSLOPES= values are given
  void** adjacent_blocks;        // adjacent-category model
  double* coefficients;          // square matrix of the generalized logit model
  void** third_blocks;
  int32_t coefficient_order;
  int32_t* kinds;                // slope kind 1..8 per function
};

// The values of UNEQUALSLOPES=(effect=values ... _C_=values).
struct UnequalSlopesValues {
  int32_t* totals;               // running totals of values per entry
  int32_t total_count;
  int32_t c_offset;              // offset of the _C_ entry's values
  int32_t c_count;               // number of _C_ values
  int32_t c_index;               // index of the _C_ entry, -1 none
  int32_t* entry_of_function;    // per design function, the entry whose values it takes
  double* values;
  int32_t* codes;                // -1 effect, -2 _C_
  int32_t extra_count;           // the further list (slot 56)
  int32_t* extra;
};

// Slopes kinds of design functions (index k - 1 for function k).
enum : int32_t {
  kSlopesUnclassified = 0, kSlopesEqual = 1, kSlopesUnequal = 2, kSlopesUnequalValues = 3,
  kSlopesUnequalC = 4, kSlopesSplitEqual = 5, kSlopesSplitUnequal = 6, kSlopesSplitValues = 7,
  kSlopesSplitC = 8,
};

// Parameters per design column of function f: one under equal slopes, one
// per response function (u) for a function with unequal slopes. Under
// partial slopes the function's kind decides (2 and 6 are the unequal kinds).
inline int32_t slope_copies(const SlopesLayout* layout, bool unequal, int32_t f, int32_t u) {
  if (!unequal) return 1;
  const int32_t* kinds = layout ? layout->kinds : nullptr;
  if (kinds && !(kinds[f] == 2 || kinds[f] == 6)) return 1;
  return u;
}

// An effect with one slope per column shared by every response function:
// equal slopes (kind 1) or the equal-slopes copy of a split effect (kind 5).
// An effect whose slopes are given by UNEQUALSLOPES= values has one set of
// columns too but is not one of them. Without kinds the marker decides.
inline bool equal_slopes_effect(const SlopesLayout* layout, int32_t f) {
  if (layout == nullptr) return false;
  if (layout->kinds) return layout->kinds[f] == kSlopesEqual || layout->kinds[f] == kSlopesSplitEqual;
  return layout->equal_slopes != nullptr && layout->equal_slopes[f] == '1';
}

// The adjacent-category logit's second block of a function with values:
// each column's multipliers summed from a response function to the last
// (k response functions, column by column).
inline void sum_multipliers_to_last(const double* block, double* sums, int32_t columns, int32_t k) {
  for (int64_t col = 0; col < columns; ++col) {
    double run = 0.0;
    for (int32_t j = k - 1; j >= 0; --j) sums[col * k + j] = run += block[col * k + j];
  }
}
