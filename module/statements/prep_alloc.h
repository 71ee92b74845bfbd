// Work blocks of the one-time set-up (variables preparation and output
// set-up): a block the set-up cannot do without, and byte counts of arrays
// checked against the 32-bit sizes the records keep.
#pragma once
#include <cstdint>

#include "module/frame/host_access.h"

namespace prep_alloc {

// A pool block, or a stop after the host reports the size that failed.
inline void* take(MemoryPool* pool, int64_t size, bool zeroed) {
  return alloc_or_stop(pool, size, zeroed ? kPoolZeroed : kPoolPlain);
}

// Byte count of count elements, refused beyond 32 bits.
inline int64_t bytes_of(int64_t count, int64_t size) {
  const int64_t total = count * size;
  if (count < 0 || total > INT32_MAX) {
    host_log_printf("%1zA work array of %lld elements is larger than this procedure can hold.",
                    static_cast<long long>(count));
    host_stop_procedure(kStopMemoryExhausted, 0);
  }
  return total;
}

}  // namespace prep_alloc
