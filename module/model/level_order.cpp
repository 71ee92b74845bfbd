// Level ordering and reference levels: the keyed Shell sort that puts a CLASS
// variable's levels into ORDER= / DESCENDING order (its exact comparison and
// swap sequence decides the order of tied levels), the resolution of REF= to
// a level position, moving the reference level last in a less-than-full-rank
// design, and the hand-off to the coding matrix of the orthogonal codings.
#include <cmath>
#include <cstring>
#include <utility>

#include "module/frame/host_access.h"
#include "module/frame/text.h"
#include "module/model/coding.h"
#include "module/model/levelize.h"

namespace {

struct KeyCode {
  char letter;
  int32_t direction;  // +1 ascending, -1 descending
};

KeyCode parse_code(const char* code) {
  if (code == nullptr || *code == 0) return {0, 1};
  if (code[0] == '-') return {code[1], -1};
  return {code[0], 1};
}

int32_t sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int32_t compare_by_letter(const uint8_t* a, const uint8_t* b, char letter, int32_t length) {
  switch (letter) {
    case 'L':
    case 'X': {
      int64_t x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 'D': {
      double x, y;
      std::memcpy(&x, a, 8);
      std::memcpy(&y, b, 8);
      // Every missing value sorts below every number; two missing are equal.
      if (std::isnan(x)) return std::isnan(y) ? 0 : -1;
      if (std::isnan(y)) return 1;
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    default:
      return sign(std::memcmp(a, b, static_cast<size_t>(length)));
  }
}

int32_t secondary_length(char letter, int32_t key_length) {
  return (letter == 'D' || letter == 'L') ? 8 : key_length - 8;
}

bool out_of_order(const uint8_t* a, const uint8_t* b, KeyCode primary, KeyCode secondary, int32_t key_length) {
  if (primary.letter != 'X') return compare_by_letter(a, b, primary.letter, key_length) == primary.direction;
  const int32_t c = compare_by_letter(a, b, 'X', 8);
  if (c != 0) return c == primary.direction;
  const int32_t s = compare_by_letter(a + 8, b + 8, secondary.letter, secondary_length(secondary.letter, key_length));
  return s == secondary.direction;
}

void* order_alloc(MemoryPool* pool, int64_t bytes) {
  if (bytes <= 0) return nullptr;
  return alloc_or_stop(pool, bytes, kPoolZeroed);
}

// Reorders texts and level records: new position i takes old position p[i].
void apply_permutation(MemoryPool* pool, DesignVariable& v, char** texts, const int64_t* p, int32_t n) {
  auto** old_texts = static_cast<char**>(order_alloc(pool, checked_bytes(n, sizeof(char*))));
  auto* old_levels = static_cast<DesignLevelRecord*>(order_alloc(pool, checked_bytes(n, sizeof(DesignLevelRecord))));
  std::memcpy(old_texts, texts, sizeof(char*) * static_cast<size_t>(n));
  std::memcpy(static_cast<void*>(old_levels), v.levels, sizeof(DesignLevelRecord) * static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    texts[i] = old_texts[p[i]];
    v.levels[i] = old_levels[p[i]];
  }
  free_pool_block(pool, old_texts);
  free_pool_block(pool, old_levels);
}

bool valid_order_letter(int32_t letter) {
  return letter == 'D' || letter == 'F' || letter == 'I' || letter == 'M' || letter == 'X' || letter == 'Y' ||
         letter == 'Z';
}

}  // namespace

void swap_sort_records(uint8_t* a, uint8_t* b, char primary, char secondary, int32_t key_length) {
  int32_t bytes;
  if (primary == 'X') bytes = 8 + secondary_length(secondary, key_length);
  else if (primary == 'D' || primary == 'L') bytes = 8;
  else bytes = key_length;
  for (int32_t i = 0; i < bytes; ++i) std::swap(a[i], b[i]);
}

void shell_sort_keyed(uint8_t* records, int32_t n, int64_t* permutation, const char* primary_code,
                      const char* secondary_code, int32_t key_length, int32_t record_length) {
  if (n < 2) return;
  const KeyCode primary = parse_code(primary_code);
  const KeyCode secondary = parse_code(secondary_code);
  for (int32_t gap = n / 2; gap > 0; gap /= 2) {
    for (int32_t i = gap; i < n; ++i) {
      for (int32_t j = i - gap; j >= 0; j -= gap) {
        uint8_t* a = records + static_cast<int64_t>(j) * record_length;
        uint8_t* b = records + static_cast<int64_t>(j + gap) * record_length;
        if (!out_of_order(a, b, primary, secondary, key_length)) break;
        swap_sort_records(a, b, primary.letter, secondary.letter, key_length);
        if (permutation != nullptr) std::swap(permutation[j], permutation[j + gap]);
      }
    }
  }
}

int32_t free_pool_block(MemoryPool* pool, void* block) {
  if (block != nullptr) pool->release(pool, block, -1, 4);
  return 0;
}

int32_t normalized_ref_text(const DesignVariable* v, char* buffer, int32_t width) {
  const int32_t length = v->ref_text != nullptr ? static_cast<int32_t>(get_text_length(v->ref_text)) : 0;
  const int32_t field = length > width ? length : width;
  std::memset(buffer, ' ', static_cast<size_t>(field));
  if (length > 0) std::memcpy(buffer, v->ref_text, static_cast<size_t>(length));
  if (!v->keep_as_is) justify_text_in_field(buffer, field, 'L', nullptr, nullptr);
  return static_cast<int32_t>(get_trimmed_length(buffer, field));
}

bool level_matches_ref(const DesignVariable* v, const char* level_text, const char* ref, int32_t ref_length) {
  const int32_t width = v->formatted_width;
  if (ref_length > width) return false;
  char stack_buffer[256];
  char* text = width <= 256 ? stack_buffer : static_cast<char*>(order_alloc(g_service_vector->global_pool, width));
  std::memcpy(text, level_text, static_cast<size_t>(width));
  if (!v->keep_as_is) justify_text_in_field(text, width, 'L', nullptr, nullptr);
  const bool match = get_trimmed_length(text, width) == ref_length &&
                     (ref_length == 0 || std::memcmp(text, ref, static_cast<size_t>(ref_length)) == 0);
  if (text != stack_buffer) free_from_pool(g_service_vector->global_pool, text);
  return match;
}

void sort_levels(MemoryPool* pool, LevelCollector* c, DesignSpec* spec, int32_t position, char*** level_texts,
                 char /*mode*/) {
  DesignVariable& v = spec->classes[position];
  char** texts = *level_texts;
  const int32_t n = v.level_count;
  const bool character = v.descriptor != nullptr && v.descriptor->type == 2;
  const int32_t width = v.formatted_width;
  const int32_t raw_length = character ? v.descriptor->length : 8;

  // 1. Normalise the settings.
  if (!valid_order_letter(v.order)) v.order = spec->default_order;
  if (!valid_order_letter(v.order)) v.order = 'M';
  if (v.ref_index != kRefFirst && v.ref_index != kRefLast && v.ref_index != kRefByValue &&
      !(v.ref_index >= 0 && v.ref_index < n))
    v.ref_index = kRefLast;
  if (v.descending != 0 && v.descending != 1) v.descending = 0;
  const bool descending = v.descending == 1;

  // 2. Choose the sort: the key bytes, the codes.
  char letter = static_cast<char>(v.order);
  bool as_internal = false;
  bool sort = true;
  if (letter == 'M') {
    if (!character && v.descriptor != nullptr && !v.descriptor->has_format) {
      as_internal = true;
      letter = 'I';
    } else if (!descending) {
      sort = false;
    }
  }
  if (sort && n > 1) {
    const char* primary = nullptr;
    const char* secondary = nullptr;
    int32_t key_length = 8;
    enum class KeyPart { First, Frequency, Value, Formatted } second_part = KeyPart::First, first_part = KeyPart::First;
    bool frequency_first = false;
    switch (letter) {
      case 'D': primary = descending ? "-L" : "L"; first_part = KeyPart::First; break;
      case 'F': primary = descending ? "L" : "-L"; first_part = KeyPart::Frequency; break;
      case 'I':
        first_part = KeyPart::Value;
        key_length = raw_length;
        primary = character ? (descending ? "-S" : "S") : (descending ? "-D" : "D");
        break;
      case 'M': primary = "-S"; first_part = KeyPart::Formatted; key_length = width; break;
      case 'X':
        frequency_first = true; second_part = KeyPart::Formatted; key_length = 8 + width;
        primary = descending ? "X" : "-X"; secondary = descending ? "-S" : "S";
        break;
      case 'Y':
        frequency_first = true; second_part = KeyPart::First; key_length = 16;
        primary = descending ? "X" : "-X"; secondary = descending ? "-L" : "L";
        break;
      default:  // 'Z'
        frequency_first = true; second_part = KeyPart::Value; key_length = 8 + raw_length;
        primary = descending ? "X" : "-X";
        secondary = character ? (descending ? "-S" : "S") : (descending ? "-D" : "D");
        break;
    }
    const int32_t record_length = key_length;
    auto* records = static_cast<uint8_t*>(order_alloc(pool, checked_bytes(n, record_length)));
    auto* p = static_cast<int64_t*>(order_alloc(pool, checked_bytes(n, 8)));
    // 3. Records in the current order, from the flattened level list.
    auto* node = reinterpret_cast<LevelTreeNode*>(c->trees[position]);
    auto put = [&](uint8_t* at, KeyPart part, const LevelTreeNode* nd, int32_t i) {
      switch (part) {
        case KeyPart::First: std::memcpy(at, &nd->first, 8); break;
        case KeyPart::Frequency: std::memcpy(at, &nd->frequency, 8); break;
        case KeyPart::Value:
          if (character) {
            std::memset(at, ' ', static_cast<size_t>(raw_length));
            std::memcpy(at, v.levels[i].raw, static_cast<size_t>(v.levels[i].raw_length));
          } else {
            std::memcpy(at, &v.levels[i].value, 8);
          }
          break;
        case KeyPart::Formatted: std::memcpy(at, nd->key, static_cast<size_t>(width)); break;
      }
    };
    for (int32_t i = 0; i < n && node != nullptr; ++i, node = reinterpret_cast<LevelTreeNode*>(node->header.left)) {
      uint8_t* rec = records + static_cast<int64_t>(i) * record_length;
      p[i] = i;
      if (frequency_first) {
        put(rec, KeyPart::Frequency, node, i);
        put(rec + 8, second_part, node, i);
      } else {
        put(rec, first_part, node, i);
      }
    }
    uint8_t* copy = nullptr;
    if (as_internal) {
      copy = static_cast<uint8_t*>(order_alloc(pool, checked_bytes(n, record_length)));
      std::memcpy(copy, records, static_cast<size_t>(n) * static_cast<size_t>(record_length));
    }
    // 4. Sort; 5. apply the permutation.
    shell_sort_keyed(records, n, p, primary, secondary, key_length, record_length);
    apply_permutation(pool, v, texts, p, n);
    if (as_internal && !descending && (spec->flags & kSpecMaster) == 0 &&
        std::memcmp(records, copy, static_cast<size_t>(n) * static_cast<size_t>(record_length)) != 0)
      v.internal_order_mark = 1;
    free_pool_block(pool, copy);
    free_pool_block(pool, records);
    free_pool_block(pool, p);
  }

  // 5a. A BY group's frequency order is the step's: its levels follow the
  // step's list (levelled on every group), whose frequencies are those of the
  // whole input. Ordering by the group's own frequencies would give the
  // groups different level orders, events and reference levels, and refuse
  // every group whose ranking differs from the whole data's.
  const bool by_frequency = v.order == 'F' || v.order == 'X' || v.order == 'Y' || v.order == 'Z';
  if (by_frequency && v.step_levels != nullptr && v.step_levels != &v && n > 1) {
    const DesignVariable& step = *v.step_levels;
    auto position = [&](int32_t i) {
      for (int32_t l = 0; l < step.level_count && step.level_texts != nullptr; ++l)
        if (compare_blank_padded_bytes(texts[i], width, step.level_texts[l], step.formatted_width) == 0) return l;
      return step.level_count + i;  // not a level of the step: after them, in the group's order
    };
    auto* key = static_cast<int64_t*>(order_alloc(pool, checked_bytes(n, 8)));
    auto* p = static_cast<int64_t*>(order_alloc(pool, checked_bytes(n, 8)));
    for (int32_t i = 0; i < n; ++i) {
      key[i] = position(i);
      p[i] = i;
    }
    // Insertion sort: stable, and the level counts are small.
    for (int32_t i = 1; i < n; ++i)
      for (int32_t j = i; j > 0 && key[p[j - 1]] > key[p[j]]; --j) std::swap(p[j - 1], p[j]);
    apply_permutation(pool, v, texts, p, n);
    free_pool_block(pool, key);
    free_pool_block(pool, p);
  }

  // 6. Resolve REF=. The text is normalised exactly as the design build's
  // check normalises it, so a value the check accepted is always found here.
  if (v.ref_index == kRefFirst) {
    v.ref_index = 0;
  } else if (v.ref_index == kRefLast) {
    v.ref_index = n - 1;
  } else if (v.ref_index == kRefByValue) {
    const int32_t length = v.ref_text != nullptr ? static_cast<int32_t>(get_text_length(v.ref_text)) : 0;
    auto* ref = static_cast<char*>(order_alloc(pool, (length > width ? length : width) + 1));
    const int32_t ref_length = normalized_ref_text(&v, ref, width);
    int32_t found = -1;
    for (int32_t i = 0; i < n && found < 0; ++i)
      if (level_matches_ref(&v, texts[i], ref, ref_length)) found = i;
    free_pool_block(pool, ref);
    if (found < 0) {
      host_issue_message(172, 394, v.descriptor ? v.descriptor->name_length : 0, v.descriptor ? v.descriptor->name : "");
      host_stop_procedure(kStopDataSetError, 0);
      return;
    }
    v.ref_index = found;
  }
  // The cumulative (ORDINAL) coding always measures from the first level: its
  // coded rows, its columns in the cell tables and its labels all take level
  // 0 as the base, so that is its reference level whatever REF= said.
  if (v.param == kParamOrdinal && n > 0) v.ref_index = 0;
  const int32_t r = v.ref_index;

  // 7. Less than full rank: the reference level goes last.
  if ((spec->flags & kSpecFullRank) == 0 && n > 1 && r >= 0 && r != n - 1 && v.keep_ref_in_place == 0) {
    auto* p = static_cast<int64_t*>(order_alloc(pool, checked_bytes(n, 8)));
    for (int32_t i = 0; i < n - 1; ++i) p[i] = i < r ? i : i + 1;
    p[n - 1] = r;
    apply_permutation(pool, v, texts, p, n);
    free_pool_block(pool, p);
  }

  // 8. Coding matrix of the orthogonal codings.
  v.coding = nullptr;
  if (n > 1) v.coding = build_coding_matrix(pool, &v, n, r);
  *level_texts = texts;
}
