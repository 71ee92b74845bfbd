// The width beyond which a CLASS variable's values keep the design passes
// on one thread. Each worker of the threaded levels and record passes holds
// the design's formatted values at the variable's full width, so a wide
// variable would cost its width once per worker slot; on one thread a row
// costs one copy of its value.
#pragma once
#include <cstdint>

#include "module/model/design_records.h"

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
