// Numeric CLASS values mapped to their levels by their bits. Each level's
// internal value (the smallest value the levelization met among those
// formatting to the level's text) is entered with its level: a row holding
// that very value gets the level without its formatted text being copied,
// aligned, hashed and compared. Every other value (one sharing a level with
// a smaller value, one of no level) is absent and is looked up by its text,
// so the text still decides every level exactly as it did.
#pragma once
#include <bit>
#include <cstdint>

#include "module/model/design_records.h"

struct DesignValueLevel {
  uint64_t bits;
  int32_t level;   // -1: an empty slot
  int32_t unused;
};

// Builds the table of a numeric CLASS variable from its level records in
// level order (character variables and variables without level records get
// none). With a null pool the table there is refilled, or dropped when it is
// too small for the levels.
void build_value_levels(MemoryPool* pool, DesignVariable* variable);

// A value's first slot in a table of mask + 1 slots: the top bits of its
// bits times the golden ratio, so that every bit counts (the bits of small
// whole numbers differ only in their high half).
inline uint32_t value_level_slot(uint64_t bits, uint32_t mask) {
  return static_cast<uint32_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - std::bit_width(mask)));
}

// The level whose internal value has the bits of x, or -1 (look the text up).
inline int32_t find_value_level(const DesignVariable* v, double x) {
  const DesignValueLevel* table = v->value_levels;
  if (table == nullptr) return -1;
  const auto bits = std::bit_cast<uint64_t>(x);
  const auto mask = static_cast<uint32_t>(v->value_level_mask);
  for (uint32_t slot = value_level_slot(bits, mask);; slot = (slot + 1) & mask) {
    const DesignValueLevel& e = table[slot];
    if (e.level < 0) return -1;
    if (e.bits == bits) return e.level;
  }
}

// The mapping read passes a level found from the value to find_level_index
// in place of the text's extent: extents below -1 carry it.
constexpr int32_t value_level_extent(int32_t level) { return -2 - level; }
constexpr int32_t level_of_extent(int32_t extent) { return -2 - extent; }
