// Wide CLASS values: the width beyond which a CLASS variable's values keep
// the design passes on one thread, and the memory its values take when the
// design holds them at the variable's full width, which the step's memory
// budget (system option STEPMEMORY=) counts and refuses by.
#pragma once
#include <cstdint>

#include "module/model/design_records.h"

// Each worker of the threaded levels and record passes holds the design's
// formatted values at the variable's full width, so a wide variable would
// cost its width once per worker slot; on one thread a row costs one copy
// of its value.
constexpr int64_t kWorkerValueWidthLimit = 64 * 1024;

inline bool has_wide_class_value(const DesignSpec* spec) {
  for (int32_t j = 0; spec != nullptr && j < spec->class_count; ++j) {
    const DesignVariable& v = spec->classes[j];
    if (v.formatted_width > kWorkerValueWidthLimit ||
        (v.descriptor != nullptr && v.descriptor->length > kWorkerValueWidthLimit))
      return true;
  }
  return false;
}

// Copies of a CLASS variable's value held at the variable's full width
// (the larger of its formatted width and its storage length): per level
// its text in the level list; per variable the observation store (the
// formatted and the raw record), the design's formatted value, the
// collector's buffers of the current row while the levels are found, and
// the text columns of the estimates and odds-ratio tables.
constexpr double kTextCopiesPerLevel = 1, kTextCopiesPerVariable = 6;

// The CLASS variables' values at their full widths, in bytes, with
// `level_counts[j]` levels of variable j (null: the variables' own level
// counts; at least one level each); `widest` gets the widest variable's
// position (-1 when there is none).
double class_value_bytes(const DesignSpec* spec, const int32_t* level_counts, int32_t* widest);

// A need in megabytes as a refusal states it: rounded up to two
// significant digits, so that a small need is not shown as a whole
// megabyte (nor rounded below the limit it exceeds).
double about_megabytes(double bytes);
// A limit in megabytes as a refusal states it: two significant digits like
// the need, rounded down, so that the need never reads as within it.
double limit_megabytes(double kilobytes);

// With a CLASS variable wider than kWorkerValueWidthLimit: whether its
// CLASS values alone, held at their full widths, would outgrow the step's
// memory budget, the ERROR naming the widest variable given when they
// would. Asked before the pass over the data (`level_counts` null: one
// level each, the ERROR stating the need as at least that much) and after
// it (the levels found), before the level lists are made. False when the
// host cannot tell the budget.
bool wide_class_values_refused(const DesignSpec* spec, const int32_t* level_counts);
