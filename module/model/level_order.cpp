// Level ordering and reference levels: the keyed Shell sort that puts a CLASS
// variable's levels into ORDER= / DESCENDING order (its exact comparison and
// swap sequence decides the order of tied levels), the resolution of REF= to
// a level position, moving the reference level last in a less-than-full-rank
// design, and the hand-off to the coding matrix of the orthogonal codings.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "module/frame/host_access.h"
#include "module/frame/message_word.h"
#include "module/frame/text.h"
#include "module/model/coding.h"
#include "module/model/levelize.h"

namespace {

// The levels named after a REF= value that is not one of them.
constexpr int32_t kClassLevelsNote = 5350;

int32_t sign(int64_t v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
int32_t order_of(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// What a level is ordered by: its first occurrence, its frequency, its
// internal (or smallest raw) value, or its formatted value.
enum class KeyPart { None, First, Frequency, Value, Formatted };

struct SortKey {
  KeyPart part;
  int32_t direction;  // +1 ascending, -1 descending
};

// The levels as the sort reads them: the level nodes in list order and the
// level records. Texts are compared where they lie, as blank-padded fields,
// so that sorting costs no copy of a level's value.
struct LevelKeys {
  const LevelTreeNode* const* nodes;
  const DesignLevelRecord* levels;
  bool character;

  int32_t compare(KeyPart part, int64_t a, int64_t b) const {
    switch (part) {
      case KeyPart::First: return order_of(nodes[a]->first, nodes[b]->first);
      case KeyPart::Frequency: return order_of(nodes[a]->frequency, nodes[b]->frequency);
      case KeyPart::Value: {
        if (character)
          return sign(compare_blank_padded_bytes(levels[a].raw, levels[a].raw_length, levels[b].raw,
                                                 levels[b].raw_length));
        const double x = levels[a].value, y = levels[b].value;
        // Every missing value sorts below every number; two missing are equal.
        if (std::isnan(x)) return std::isnan(y) ? 0 : -1;
        if (std::isnan(y)) return 1;
        return x < y ? -1 : (x > y ? 1 : 0);
      }
      case KeyPart::Formatted:
        return sign(compare_blank_padded_bytes(nodes[a]->key, nodes[a]->key_length, nodes[b]->key,
                                               nodes[b]->key_length));
      default: return 0;
    }
  }
};

// Shell sort of the level positions `p`: a pair is swapped when its primary
// key compares in the key's direction, or, equal there, its secondary key
// does. The exact comparison and swap sequence decides the order of tied
// levels.
void shell_sort_levels(const LevelKeys& keys, int64_t* p, int32_t n, SortKey primary, SortKey secondary) {
  auto out_of_order = [&](int64_t a, int64_t b) {
    const int32_t c = keys.compare(primary.part, a, b);
    if (c != 0 || secondary.part == KeyPart::None) return c == primary.direction;
    return keys.compare(secondary.part, a, b) == secondary.direction;
  };
  for (int32_t gap = n / 2; gap > 0; gap /= 2)
    for (int32_t i = gap; i < n; ++i)
      for (int32_t j = i - gap; j >= 0 && out_of_order(p[j], p[j + gap]); j -= gap) std::swap(p[j], p[j + gap]);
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

void append_level_text(const DesignVariable& v, const char* text, int32_t length, std::string* levels) {
  // Enough levels to find a misspelt value among them, on one line.
  constexpr size_t kMostBytes = 240;
  if (levels->size() > kMostBytes) return;
  int32_t start = 0, end = static_cast<int32_t>(get_trimmed_length(text, length));
  if (!v.keep_as_is)
    while (start < end && text[start] == ' ') ++start;
  *levels += (levels->empty() ? "" : ", ") + cut_for_message(text + start, end - start);
  if (levels->size() > kMostBytes) *levels += ", ...";
}

void report_ref_not_a_level(const DesignVariable& v, const std::string& levels) {
  const int32_t name_length = v.descriptor ? v.descriptor->name_length : 0;
  const char* name = v.descriptor ? v.descriptor->name : "";
  host_issue_message(172, 394, name_length, name);
  host_issue_message(172, kClassLevelsNote, name_length, name, levels.c_str());
}

bool level_matches_ref(const DesignVariable* v, const char* level_text, int32_t level_length, const char* ref,
                       int32_t ref_length) {
  if (ref_length > v->formatted_width) return false;
  // The text as the left alignment leaves it, without its trailing blanks:
  // read in place, so that a long level is not copied to be compared.
  int32_t start = 0, end = static_cast<int32_t>(get_trimmed_length(level_text, level_length));
  if (!v->keep_as_is)
    while (start < end && level_text[start] == ' ') ++start;
  return end - start == ref_length &&
         (ref_length == 0 || std::memcmp(level_text + start, ref, static_cast<size_t>(ref_length)) == 0);
}

void sort_levels(MemoryPool* pool, LevelCollector* c, DesignSpec* spec, int32_t position, char*** level_texts,
                 char /*mode*/) {
  DesignVariable& v = spec->classes[position];
  char** texts = *level_texts;
  const int32_t n = v.level_count;
  const bool character = v.descriptor != nullptr && v.descriptor->type == 2;
  const int32_t width = v.formatted_width;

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
    const int32_t up = descending ? -1 : 1;
    SortKey primary{KeyPart::First, up}, secondary{KeyPart::None, 1};
    switch (letter) {
      case 'D': break;
      case 'F': primary = {KeyPart::Frequency, -up}; break;
      case 'I': primary = {KeyPart::Value, up}; break;
      case 'M': primary = {KeyPart::Formatted, -1}; break;
      case 'X': primary = {KeyPart::Frequency, -up}; secondary = {KeyPart::Formatted, up}; break;
      case 'Y': primary = {KeyPart::Frequency, -up}; secondary = {KeyPart::First, up}; break;
      default:  // 'Z'
        primary = {KeyPart::Frequency, -up};
        secondary = {KeyPart::Value, up};
        break;
    }
    // 3. The levels in the current order, from the flattened level list.
    auto* nodes = static_cast<const LevelTreeNode**>(order_alloc(pool, checked_bytes(n, sizeof(LevelTreeNode*))));
    auto* p = static_cast<int64_t*>(order_alloc(pool, checked_bytes(n, 8)));
    auto* node = reinterpret_cast<const LevelTreeNode*>(c->trees[position]);
    for (int32_t i = 0; i < n && node != nullptr; ++i, node = reinterpret_cast<const LevelTreeNode*>(node->header.left)) {
      nodes[i] = node;
      p[i] = i;
    }
    // 4. Sort; 5. apply the permutation. A step-level numeric variable
    // whose internal order moved its levels is marked.
    shell_sort_levels(LevelKeys{nodes, v.levels, character}, p, n, primary, secondary);
    if (as_internal && !descending && (spec->flags & kSpecMaster) == 0)
      for (int32_t i = 0; i < n; ++i)
        if (std::memcmp(&v.levels[p[i]].value, &v.levels[i].value, 8) != 0) v.internal_order_mark = 1;
    apply_permutation(pool, v, texts, p, n);
    free_pool_block(pool, nodes);
    free_pool_block(pool, p);
  }

  // 5a. A BY group's frequency order is the step's: its levels follow the
  // step's list (levelled on every group), whose frequencies are those of the
  // whole input. Ordering by the group's own frequencies would give the
  // groups different level orders, events and reference levels, and refuse
  // every group whose ranking differs from the whole data's.
  const bool by_frequency = orders_by_frequency(v.order);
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
      if (level_matches_ref(&v, texts[i], width, ref, ref_length)) found = i;
    free_pool_block(pool, ref);
    if (found < 0) {
      std::string levels;
      for (int32_t i = 0; i < n; ++i) append_level_text(v, texts[i], width, &levels);
      report_ref_not_a_level(v, levels);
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
