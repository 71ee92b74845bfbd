// The table of numeric CLASS levels by the bits of their internal values.
#include "module/model/value_levels.h"

#include "module/frame/host_access.h"
#include "module/model/design_records.h"

void build_value_levels(MemoryPool* pool, DesignVariable* v) {
  const int32_t n = v->level_count;
  const bool numeric = v->descriptor != nullptr && v->descriptor->type == 1 && v->levels != nullptr && n > 0;
  if (!numeric) {
    v->value_levels = nullptr;
    v->value_level_mask = 0;
    return;
  }
  int64_t size = 16;
  while (size < 2 * static_cast<int64_t>(n)) size *= 2;
  if (size > (int64_t{1} << 29)) {
    // As many levels as that: the texts decide alone.
    v->value_levels = nullptr;
    v->value_level_mask = 0;
    return;
  }
  if (pool != nullptr) {
    v->value_levels = take_zeroed_array<DesignValueLevel>(pool, size);
    v->value_level_mask = static_cast<int32_t>(size - 1);
  } else if (v->value_levels == nullptr || size > static_cast<int64_t>(v->value_level_mask) + 1) {
    v->value_levels = nullptr;
    v->value_level_mask = 0;
    return;
  }
  const auto mask = static_cast<uint32_t>(v->value_level_mask);
  for (uint32_t s = 0; s <= mask; ++s) v->value_levels[s] = {0, -1, 0};
  for (int32_t l = 0; l < n; ++l) {
    const auto bits = std::bit_cast<uint64_t>(v->levels[l].value);
    uint32_t slot = value_level_slot(bits, mask);
    // Two levels never share a value (a value has one formatted text); were
    // they to, the first keeps it.
    while (v->value_levels[slot].level >= 0 && v->value_levels[slot].bits != bits) slot = (slot + 1) & mask;
    if (v->value_levels[slot].level < 0) v->value_levels[slot] = {bits, l, 0};
  }
}
