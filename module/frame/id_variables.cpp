// Formatted ID values of the current observation.
#include "module/frame/id_variables.h"

#include <cstring>

#include "module/frame/host_access.h"

// Widths 5 and 8 give 13 + 2 = 15, rounded up to 16; a null or empty set gives 0.
int32_t id_text_width(const IdVariableSet* ids) {
  if (ids == nullptr || ids->count <= 0) return 0;
  const int32_t width = ids->text_total + ids->count;
  return (width + 7) / 8 * 8;
}

void format_id_values(const IdVariableSet* ids, char* out, int32_t width) {
  if (width <= 0) return;
  std::memset(out, ' ', static_cast<size_t>(width));
  if (ids == nullptr || ids->text_binding == nullptr) return;
  // A failed load leaves the field all blank, because the fill above has already run.
  if (host_ds_load_bound_values(ids->text_binding, nullptr) != 0) return;
  int32_t at = 0, offset = 0;
  for (int32_t i = 0; i < ids->count; ++i) {
    const char* value = ids->text_buffer + offset;
    int32_t a = 0, b = ids->text_widths[i];
    // The offset moves by the full width, not the trimmed one, to reach the next value's slot.
    offset += ids->text_widths[i];
    while (a < b && value[a] == ' ') ++a;
    while (b > a && (value[b - 1] == ' ' || value[b - 1] == '\0')) --b;
    // Skipping a position leaves a blank from the fill as separator, even after an empty value.
    if (i > 0) ++at;
    for (int32_t k = a; k < b && at < width; ++k) out[at++] = value[k];
  }
}
