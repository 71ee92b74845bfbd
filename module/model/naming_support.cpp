// Helpers shared by the naming code of the design: see naming_support.h.
#include "module/model/naming_support.h"
#include "module/frame/message_word.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>

#include "module/frame/host_access.h"

void* pool_alloc_or_stop(MemoryPool* pool, int64_t size, bool zeroed) {
  // A size of zero or less is raised to one byte, so callers may pass a computed size of 0 for an
  // empty array.
  return alloc_or_stop(pool, size <= 0 ? 1 : size, zeroed ? kPoolZeroed : kPoolPlain);
}

void* design_alloc(DesignObject* design, int64_t size, bool zeroed) {
  // Memory comes from the design's own pool when it has one, otherwise from the global pool, so
  // its lifetime follows that pool and not the caller's.
  MemoryPool* pool = design && design->access && design->access->pool ? design->access->pool
                                                                        : g_service_vector->global_pool;
  return pool_alloc_or_stop(pool, size, zeroed);
}

int32_t format_bounded(char* buffer, int64_t size, const char* format, ...) {
  if (buffer == nullptr || size <= 0) return 0;
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buffer, static_cast<size_t>(size), format, ap);
  va_end(ap);
  if (n < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // vsnprintf reports the length the full text would have had. With a 256-byte buffer and a
  // 300-character text this returns 255, the characters really stored.
  return n < size ? n : static_cast<int32_t>(size - 1);
}

const char* level_tag_word(int32_t param) {
  switch (param) {
    case kParamOrthEffect: return "OEFF";
    case kParamOrthRef: return "OREF";
    case kParamPolynomial: return "POLY";
    case kParamOrthPoly: return "OPOLY";
    case kParamOrthOrdinal: return "OORD";
    case kParamOrthBathtub: return "OBATH";
    // Null tells the caller to name columns by their level texts.
    default: return nullptr;
  }
}

int32_t reference_level_index(const DesignVariable* variable) {
  const int32_t n = variable->level_count;
  const int32_t r = variable->ref_index;
  // The test for FIRST comes before the range test because it is a special code. With 3 levels, an
  // index of 5 falls through to the last level, 2; without levels the result is 0.
  if (r == kRefFirst) return 0;
  if (r >= 0 && r < n) return r;
  return n > 0 ? n - 1 : 0;  // LAST, and a text that matched no level
}

bool columns_skip_reference(int32_t param) {
  return param == kParamEffect || param == kParamReference || param == kParamOrdinal;
}

int32_t coded_column_level(const DesignVariable* variable, int32_t position) {
  if (!columns_skip_reference(variable->param)) return position;
  // Columns from the reference on move up one level. With 4 levels and reference 1, positions 0,
  // 1, 2 stand for levels 0, 2, 3.
  return position >= reference_level_index(variable) ? position + 1 : position;
}

int32_t variable_name_length(const DesignVariable* variable) {
  // Tests the same pointers as variable_name, so a missing name gives length 0 together with an
  // empty text.
  return variable->descriptor && variable->descriptor->name ? variable->descriptor->name_length : 0;
}

const char* variable_name(const DesignVariable* variable) {
  return variable->descriptor && variable->descriptor->name ? variable->descriptor->name : "";
}

std::string distinct_generated_name(const std::string& name, std::vector<std::string>* used, int32_t limit) {
  auto same = [](const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
    return true;
  };
  auto taken = [&](const std::string& n) {
    for (const std::string& u : *used)
      if (same(u, n)) return true;
    return false;
  };
  std::string out = name;
  // Numbering starts at 2 and the base is cut to make room for the digits: with limit 5, a taken
  // "Dosage" becomes "Dosa2". A name that is still free is kept whole, without a check against the
  // limit.
  for (int32_t k = 2; taken(out); ++k) {
    const std::string digits = std::to_string(k);
    const size_t room = limit > static_cast<int32_t>(digits.size()) ? static_cast<size_t>(limit) - digits.size() : 0;
    out = name.substr(0, whole_characters(name, room)) + digits;
  }
  // Recording the result makes later calls with the same list avoid it.
  used->push_back(out);
  return out;
}
