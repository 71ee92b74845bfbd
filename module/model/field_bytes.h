// Moves of short text fields (formatted values of 8 to 16 bytes) without a
// library call. A field is moved as its first 8 bytes and then pieces of 4,
// 2 and 1 bytes, never as overlapping words: a later read of the field's
// first word or of its last bytes is then served by one earlier store
// rather than waiting for the stores to reach the cache.
#pragma once
#include <cstdint>
#include <cstring>

namespace field_bytes {

// Bytes [at, at + n) of p as a little-endian word, n from 0 to 8.
inline uint64_t load_piece(const char* p, int32_t n) {
  if (n == 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  }
  uint64_t w = 0;
  int32_t at = 0;
  if (n & 4) {
    uint32_t x;
    std::memcpy(&x, p, 4);
    w = x;
    at = 4;
  }
  if (n & 2) {
    uint16_t x;
    std::memcpy(&x, p + at, 2);
    w |= static_cast<uint64_t>(x) << (8 * at);
    at += 2;
  }
  if (n & 1) w |= static_cast<uint64_t>(static_cast<uint8_t>(p[at])) << (8 * at);
  return w;
}

// Stores the n low bytes of w at p, in the pieces load_piece reads.
inline void store_piece(char* p, uint64_t w, int32_t n) {
  if (n == 8) {
    std::memcpy(p, &w, 8);
    return;
  }
  int32_t at = 0;
  if (n & 4) {
    const auto x = static_cast<uint32_t>(w);
    std::memcpy(p, &x, 4);
    at = 4;
  }
  if (n & 2) {
    const auto x = static_cast<uint16_t>(w >> (8 * at));
    std::memcpy(p + at, &x, 2);
    at += 2;
  }
  if (n & 1) p[at] = static_cast<char>(w >> (8 * at));
}

// Copies n bytes from in to out.
inline void copy_field(void* out, const void* in, size_t n) {
  if (n >= 8 && n <= 16) {
    const auto* i = static_cast<const char*>(in);
    auto* o = static_cast<char*>(out);
    const auto rest = static_cast<int32_t>(n - 8);
    uint64_t head;
    std::memcpy(&head, i, 8);
    const uint64_t tail = load_piece(i + 8, rest);
    std::memcpy(o, &head, 8);
    store_piece(o + 8, tail, rest);
    return;
  }
  std::memcpy(out, in, n);
}

}  // namespace field_bytes
