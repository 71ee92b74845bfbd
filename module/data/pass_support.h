// Small helpers the data-pass files share: required allocations that stop
// the step when memory runs out, the status raise, the missing value the
// pass writes, and the view of the shared chi-square row as doubles.
#pragma once
#include <cstdint>
#include <cstring>

#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/context.h"
#include "module/frame/text.h"
#include "module/data/pass_fields.h"

namespace data_pass {

// Bytes of count elements of the given size, checked in 64 bits; a count
// beyond what a signed 64-bit size holds stops the step.
inline int64_t element_bytes(int64_t count, int64_t size) {
  if (count <= 0) return 0;
  if (count > (INT64_MAX / 4) / size) {
    host_issue_message(372, 1101, static_cast<int32_t>(count > INT32_MAX ? INT32_MAX : count), 53687091);
    host_stop_procedure(kStopMemoryExhausted, 0);
  }
  return count * size;
}

// A required block: null only for zero bytes; failure stops the step.
inline void* take(MemoryPool* pool, int64_t bytes, bool zeroed) {
  if (bytes <= 0) return nullptr;
  return alloc_or_stop(pool, bytes, zeroed ? kPoolZeroed : kPoolPlain);
}

template <typename T>
T* take_array(MemoryPool* pool, int64_t count, bool zeroed = true) {
  return static_cast<T*>(take(pool, element_bytes(count, static_cast<int64_t>(sizeof(T))), zeroed));
}


// The ordinary missing value the readers write, and the "not applicable"
// value of table cells.
inline double ordinary_missing() { return missing_dot(); }
inline double not_applicable() { return std::bit_cast<double>(kMissingBitsUnderscore); }

// The shared chi-square row as doubles (at least 14 elements); made in the
// step pool the first time it is needed.
inline double* chisq_values(ProcedureContext* c) {
  if (c->chisq_row == nullptr) {
    const int64_t n = (c->pass->found_levels + 1 > 14 ? c->pass->found_levels + 1 : 14);
    c->chisq_row = reinterpret_cast<ChiSqRow*>(take_array<double>(c->step_pool, n));
  }
  return reinterpret_cast<double*>(c->chisq_row);
}

// Length without trailing blanks or NULs.
inline int32_t trimmed(const char* text, int32_t length) {
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\0')) --length;
  return length;
}

}  // namespace data_pass
