// Host text services for multi-byte sessions. This host's encoding is
// single-byte, so the case-blind comparison works on ASCII letters; it keeps
// the ordering convention of the module's own padded comparison.
#include <cctype>

#include "host/vector/services.h"

namespace hostimpl {

int32_t host_mb_compare_nocase(const char* a, int32_t length_a, const char* b, int32_t length_b, void*) {
  if (!a || length_a < 0) length_a = 0;
  if (!b || length_b < 0) length_b = 0;
  auto up = [](char c) { return static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c))); };
  const int32_t m = length_a < length_b ? length_a : length_b;
  for (int32_t j = 0; j < m; ++j) {
    const unsigned char ca = up(a[j]), cb = up(b[j]);
    if (ca != cb) return ca > cb ? j + 1 : -(j + 1);
  }
  const bool a_longer = length_a > length_b;
  const char* longer = a_longer ? a : b;
  const int32_t end = a_longer ? length_a : length_b;
  for (int32_t j = m; j < end; ++j) {
    const unsigned char c = up(longer[j]);
    if (c == ' ') continue;
    const bool below = c < 0x20;
    return (a_longer == below) ? -(j + 1) : (j + 1);
  }
  return 0;
}

}  // namespace hostimpl
