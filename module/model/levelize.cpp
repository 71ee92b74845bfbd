// CLASS levelization: the collector, the single-thread pass over the
// observations, the level lists and lookup tables written into the CLASS
// variables, and the centre and half range of the continuous variables.
// Level ordering and reference levels are in level_order.cpp.
#include "module/model/levelize.h"
#include "module/model/field_bytes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "module/frame/host_access.h"
#include "module/frame/text.h"
#include "module/model/threaded_levelize.h"
#include "module/model/tree.h"
#include "module/model/value_levels.h"
#include "platform/dataset.h"

namespace {

int32_t effective_width(const DesignVariable& v) {
  if (v.formatted_width == 0) return 16;
  if (v.formatted_width == -1) return formatted_width_for(-1, v.descriptor);
  return v.formatted_width;
}

bool is_character(const DesignVariable& v) { return v.descriptor != nullptr && v.descriptor->type == 2; }

// How many leading bytes of a buffer of `width` bytes may be other than
// blanks, given a known bound (-1: none), less its trailing blanks.
int32_t known_extent(const char* text, int32_t width, int32_t bound) {
  return static_cast<int32_t>(get_trimmed_length(text, bound >= 0 && bound < width ? bound : width));
}

int32_t raw_extent(const LevelRawEntry& e) {
  return known_extent(e.buffer, static_cast<int32_t>(e.length), e.extent);
}

bool raw_blank(const LevelRawEntry& e) { return raw_extent(e) == 0; }

// Observation weight from the FREQ value: whole counts only.
int64_t frequency_weight(const DesignSpec* spec) {
  if (spec->freq == nullptr) return 1;
  const double f = spec->freq_value;
  if (std::isnan(f) || f < 1 || f > 9.223372036854776e18) return 0;
  return static_cast<int64_t>(f);
}

}  // namespace

namespace {
LevelCallback wrapped(LevelCallback routine) {
  return reinterpret_cast<LevelCallback>(host_wrap_callback(reinterpret_cast<void*>(routine), g_module_word));
}

// A CLASS variable whose formatted width is below its display width (its
// format's width, else its storage length) is reported once.
void report_truncation(DesignVariable& v) {
  const ModelVariableInfo* info = v.descriptor;
  if (v.truncation_reported || info == nullptr) return;
  const int32_t display = info->has_format ? info->format_width : info->length;
  if (v.formatted_width < display) report_value_truncation(v);
}
}  // namespace

// Reading the input data set itself, until the design build installs the
// forwarding callbacks.
int32_t register_level_variables(LevelCollector* c, DesignSpec* spec) {
  auto* input = static_cast<DataSetObject*>(c->input);
  for (int32_t i = 0; i < spec->class_count; ++i) {
    const ModelVariableInfo* info = spec->classes[i].descriptor;
    if (info != nullptr && info->number > 0) host_prepare_formats(input, 70, &info->number, 1);
  }
  return host_ds_control(input, kDsControlRewindGroup) != 0 ? 1 : 0;
}

int32_t read_level_observation(LevelCollector* c, DesignSpec*) {
  auto* input = static_cast<DataSetObject*>(c->input);
  if (input == nullptr || g_design_row_access == nullptr) return 0;
  return g_design_row_access->next_row(input) != 0 ? 1 : 0;
}

int32_t extract_level_values(LevelCollector* c, DesignSpec* spec) {
  auto* input = static_cast<DataSetObject*>(c->input);
  for (int32_t k = 0; k < spec->other_count; ++k)
    if (const ModelVariableInfo* info = spec->others[k].descriptor)
      host_ds_get_number(input, info->number, &c->values[k]);
  for (int32_t i = 0, ni = 0, ci = 0; i < spec->class_count; ++i) {
    DesignVariable& v = spec->classes[i];
    const bool character = is_character(v);
    const int32_t my_ni = ni, my_ci = ci;
    character ? ++ci : ++ni;
    const ModelVariableInfo* info = v.descriptor;
    if (info == nullptr) continue;
    report_truncation(v);
    host_ds_get_formatted(input, info->number, v.formatted_width, c->formatted[i]);
    c->formatted_lengths[i] = -1;
    if (character) {
      host_ds_get_char(input, info->number, static_cast<int32_t>(c->raw[my_ci].length), c->raw[my_ci].buffer);
      c->raw[my_ci].extent = -1;
    } else host_ds_get_number(input, info->number, &c->numeric_values[my_ni]);
  }
  if (spec->freq != nullptr && spec->freq->descriptor != nullptr)
    host_ds_get_number(input, spec->freq->descriptor->number, &spec->freq_value);
  return 1;
}

LevelCollector* create_level_collector(void* input, DesignSpec* spec) {
  MemoryPool* pool = create_pool_or_stop(0x1006);
  auto* c = take_zeroed_array<LevelCollector>(pool, 1);
  c->pool = pool;
  c->key_offset = kLevelKeyOffset;
  c->input = input;
  const int32_t nc = spec->class_count;
  const int32_t nz = spec->other_count;
  c->level_counts = take_zeroed_array<int32_t>(pool, nc);
  c->trees = take_zeroed_array<ZTreeNode*>(pool, nc);
  c->active = take_zeroed_array<int32_t>(pool, nc);
  c->formatted = take_zeroed_array<char*>(pool, nc);
  c->formatted_lengths = take_zeroed_array<int32_t>(pool, nc);
  for (int32_t i = 0; i < nc; ++i) c->formatted_lengths[i] = -1;
  c->minima = take_zeroed_array<double>(pool, nz);
  c->maxima = take_zeroed_array<double>(pool, nz);
  c->values = take_zeroed_array<double>(pool, nz);
  for (int32_t i = 0; i < nz; ++i) {
    c->minima[i] = DBL_MAX;
    c->maxima[i] = -DBL_MAX;
  }
  for (int32_t i = 0; i < nc; ++i) (is_character(spec->classes[i]) ? c->character_count : c->numeric_count)++;
  c->numeric_positions = take_zeroed_array<int32_t>(pool, c->numeric_count);
  c->character_positions = take_zeroed_array<int32_t>(pool, c->character_count);
  c->numeric_values = take_zeroed_array<double>(pool, c->numeric_count);
  c->raw = take_zeroed_array<LevelRawEntry>(pool, c->character_count);
  c->level_hashes = take_zeroed_array<LevelTreeNode**>(pool, nc);
  c->level_hash_sizes = take_zeroed_array<int32_t>(pool, nc);

  spec->total_width = 0;
  spec->largest_width = 0;
  int32_t numeric = 0, character = 0;
  for (int32_t i = 0; i < nc; ++i) {
    DesignVariable& v = spec->classes[i];
    v.formatted_width = effective_width(v);
    v.offset = spec->total_width;
    spec->total_width += v.formatted_width;
    if (v.formatted_width > spec->largest_width) spec->largest_width = v.formatted_width;
    c->formatted[i] = take_zeroed_array<char>(pool, v.formatted_width + 1);
    if (is_character(v)) {
      c->character_positions[character] = i;
      c->raw[character].length = static_cast<uint32_t>(v.descriptor->length);
      c->raw[character].extent = -1;
      c->raw[character].buffer = take_zeroed_array<char>(pool, v.descriptor->length + 1);
      ++character;
    } else {
      c->numeric_positions[numeric++] = i;
    }
    c->active[i] = 1;
    if (v.ref_index == 0) v.ref_index = kRefLast;
  }
  c->start = wrapped(&register_level_variables);
  c->next = wrapped(&read_level_observation);
  c->fetch_values = wrapped(&extract_level_values);
  return c;
}

void install_level_forwarding(LevelCollector* c, DesignObject* design) {
  for (LevelCallback* slot : {&c->start, &c->next, &c->fetch_values, &c->usage}) {
    if (*slot != nullptr) host_release_callback(reinterpret_cast<void*>(*slot));
    *slot = nullptr;
  }
  c->input = design;
  c->start = wrapped(&forward_start_reading);
  c->next = wrapped(&forward_next_observation);
  c->fetch_values = wrapped(&fetch_levelize_values);
  c->usage = design->usage_function != nullptr ? wrapped(&forward_variable_usage) : nullptr;
}

void destroy_level_collector(LevelCollector* c) {
  if (c == nullptr) return;
  for (LevelCallback* slot : {&c->start, &c->next, &c->fetch_values, &c->usage}) {
    if (*slot != nullptr) host_release_callback(reinterpret_cast<void*>(*slot));
    *slot = nullptr;
  }
  host_destroy_pool(c->pool);
}

int32_t forward_start_reading(LevelCollector* c, DesignSpec*) {
  auto* design = static_cast<DesignObject*>(c->input);
  design->formatted_wanted = c->formatted_wanted;
  return design->start_callback(design);
}

int32_t forward_next_observation(LevelCollector* c, DesignSpec*) {
  auto* design = static_cast<DesignObject*>(c->input);
  return design->next_callback(design);
}

const LevelRangeAccess* g_level_range_access = nullptr;

void install_level_range_access(const LevelRangeAccess* access) { g_level_range_access = access; }

namespace {

// Puts the continuous variables of the binding just loaded under the host's
// range watch, once per pass: their values are then neither converted nor
// copied row by row. Not when a variable is not bound (its value is the
// record's) or the host cannot.
void begin_range_watch(LevelCollector* c, DesignObject* design, const DesignSpec* spec) {
  c->watch_tried = 1;
  const LevelRangeAccess* access = g_level_range_access;
  const int32_t n = spec->other_count;
  if (access == nullptr || access->rows != g_design_row_access || g_design_row_access == nullptr || n <= 0) return;
  for (int32_t k = 0; k < n; ++k)
    if (spec->others[k].descriptor == nullptr) return;
  void* binding = design->formatted_wanted ? design->access->formatted_binding : design->access->plain_binding;
  if (binding == nullptr) return;
  // The continuous values lead the record, 8 bytes each.
  auto* offsets = take_zeroed_array<int64_t>(c->pool, n);
  for (int32_t k = 0; k < n; ++k) offsets[k] = 8 * int64_t{k};
  const int32_t status = access->watch(binding, offsets, n);
  free_from_pool(c->pool, offsets);
  if (status == 0) c->watch_binding = binding;
}

// A minimum and a maximum folded in as update_range takes a value.
void fold_range(double low, double high, double* minimum, double* maximum) {
  if (std::isnan(*minimum) || !(low > *minimum)) *minimum = low;
  const double m = *maximum;
  if (std::isnan(m) || high > m) *maximum = high;
  else if (!(high < m)) *maximum = std::fmax(m, high);
}

}  // namespace

void end_range_watch(LevelCollector* c, const DesignSpec* spec, bool keep) {
  void* binding = c->watch_binding;
  c->watch_tried = 0;
  if (binding == nullptr) return;
  c->watch_binding = nullptr;
  const LevelRangeAccess* access = g_level_range_access;
  if (keep && access != nullptr) {
    const int32_t count = spec->other_count;
    auto* low = take_zeroed_array<double>(c->pool, count);
    auto* high = take_zeroed_array<double>(c->pool, count);
    if (access->ranges(binding, low, high) == 0)
      for (int32_t k = 0; k < count; ++k) fold_range(low[k], high[k], &c->minima[k], &c->maxima[k]);
    free_from_pool(c->pool, low);
    free_from_pool(c->pool, high);
  }
  if (access != nullptr) access->watch(binding, nullptr, 0);
}

int32_t fetch_levelize_values(LevelCollector* c, DesignSpec* spec) {
  auto* design = static_cast<DesignObject*>(c->input);
  int32_t ok;
  if (design->reader == reinterpret_cast<DesignReadCallback>(&read_design_observation)) {
    DesignFields fields{};
    fields.z = c->watch_binding != nullptr ? nullptr : c->values;
    fields.c = design->formatted_wanted ? c->formatted : nullptr;
    fields.c_lengths = c->formatted_lengths;
    fields.want_c = design->formatted_wanted != 0;
    // The FREQ value comes with the same load.
    fields.f = spec->freq != nullptr ? &spec->freq_value : nullptr;
    fields.u = c->numeric_values;
    fields.b = reinterpret_cast<DesignFields::RawEntry*>(c->raw);
    ok = read_design_fields(design, fields);
    if (c->watch_tried == 0) begin_range_watch(c, design, spec);
    return ok == 1 ? 1 : 0;
  } else {
    // Another reader writes whole fields: their extents are not known.
    if (design->formatted_wanted) ok = design->reader(design, "zcub", c->values, c->formatted, c->numeric_values, c->raw);
    else ok = design->reader(design, "zub", c->values, c->numeric_values, c->raw);
    for (int32_t i = 0; i < spec->class_count; ++i) c->formatted_lengths[i] = -1;
    for (int32_t i = 0; i < c->character_count; ++i) c->raw[i].extent = -1;
  }
  if (spec->freq != nullptr) ok = design->reader(design, "f", &spec->freq_value) == 1 && ok == 1;
  return ok == 1 ? 1 : 0;
}

int32_t forward_variable_usage(LevelCollector* c, DesignSpec* spec) {
  auto* design = static_cast<DesignObject*>(c->input);
  return design->usage_function(c->active, spec->usage_area);
}

void levelize_observations(void* input, LevelCollector* c, DesignSpec* spec) {
  if (c->start == nullptr || c->next == nullptr) return;  // nothing to read through
  // A step stopped during the pass leaves no watch on the design binding.
  struct WatchGuard {
    LevelCollector* c;
    const DesignSpec* spec;
    ~WatchGuard() { end_range_watch(c, spec, false); }
  } guard{c, spec};
  end_range_watch(c, spec, false);
  // A failed threaded pass leaves nothing behind (its watch ended with it):
  // the levels are found again on this thread from the first observation.
  if (c->levelize != nullptr && run_threaded_levelize(c, spec)) {
    end_range_watch(c, spec, true);
    return;
  }
  c->formatted_wanted = 1;
  c->start(c, spec);
  while (c->next(c, spec) != 0) add_observation_levels(input, c, spec);
  end_range_watch(c, spec, true);
}

namespace {
bool value_present(const LevelCollector* c, const DesignSpec* spec, int32_t i, int32_t ni, int32_t ci) {
  return is_character(spec->classes[i]) ? !raw_blank(c->raw[ci]) : !std::isnan(c->numeric_values[ni]);
}
}  // namespace

bool levelize_row_complete(const LevelCollector* c, const DesignSpec* spec) {
  if ((spec->flags2 & kSpecPerVariableLevels) != 0) return true;
  for (int32_t i = 0, ni = 0, ci = 0; i < spec->class_count; ++i) {
    const DesignVariable& v = spec->classes[i];
    const bool character = is_character(v);
    if (v.missing == 0 && v.multimember_member == 0 && !value_present(c, spec, i, ni, ci)) return false;
    character ? ++ci : ++ni;
  }
  const double* values = c->values;
  const int32_t n = spec->other_count;
  int32_t k = 0;
  bool present = true;
#if defined(__SSE2__)
  __m128d missing = _mm_setzero_pd();
  for (; k + 2 <= n; k += 2) {
    const __m128d x = _mm_loadu_pd(values + k);
    missing = _mm_or_pd(missing, _mm_cmpunord_pd(x, x));
  }
  present = _mm_movemask_pd(missing) == 0;
#endif
  for (; k < n; ++k) present &= !std::isnan(values[k]);
  return present;
}

bool admit_level_row(LevelCollector* c, const DesignSpec* spec) {
  if (c->watch_binding == nullptr) {
    if (!levelize_row_complete(c, spec)) return false;
    update_continuous_ranges(c, spec);
    return true;
  }
  // Each variable's present values widen its range; every row takes part.
  if ((spec->flags2 & kSpecPerVariableLevels) != 0) {
    g_level_range_access->widen(c->watch_binding, 1);
    return true;
  }
  for (int32_t i = 0, ni = 0, ci = 0; i < spec->class_count; ++i) {
    const DesignVariable& v = spec->classes[i];
    const bool character = is_character(v);
    if (v.missing == 0 && v.multimember_member == 0 && !value_present(c, spec, i, ni, ci)) return false;
    character ? ++ci : ++ni;
  }
  // A row with a missing continuous value leaves the ranges alone.
  return g_level_range_access->widen(c->watch_binding, 0) == 1;
}

namespace {
void update_range(double x, double* minimum, double* maximum) {
  if (std::isnan(x)) return;
  if (std::isnan(*minimum) || !(x > *minimum)) *minimum = x;
  // fmax only where the two compare equal (it picks between zeros).
  const double m = *maximum;
  if (std::isnan(m) || x > m) *maximum = x;
  else if (!(x < m)) *maximum = std::fmax(m, x);
}
}  // namespace

void update_continuous_ranges(LevelCollector* c, const DesignSpec* spec) {
  const double* values = c->values;
  double* minima = c->minima;
  double* maxima = c->maxima;
  const int32_t n = spec->other_count;
  int32_t k = 0;
#if defined(__SSE2__)
  // Two variables at a time, as update_range takes them: a value that is
  // not missing replaces a minimum it is not above (or a missing minimum)
  // and a maximum it is above (or a missing maximum); where it equals its
  // maximum, fmax picks between the two, as there.
  for (; k + 2 <= n; k += 2) {
    const __m128d x = _mm_loadu_pd(values + k);
    const __m128d low = _mm_loadu_pd(minima + k);
    const __m128d high = _mm_loadu_pd(maxima + k);
    const __m128d present = _mm_cmpord_pd(x, x);
    const __m128d lower = _mm_and_pd(present, _mm_cmpngt_pd(x, low));
    const __m128d higher = _mm_and_pd(present, _mm_cmpnle_pd(x, high));
    _mm_storeu_pd(minima + k, _mm_or_pd(_mm_and_pd(lower, x), _mm_andnot_pd(lower, low)));
    _mm_storeu_pd(maxima + k, _mm_or_pd(_mm_and_pd(higher, x), _mm_andnot_pd(higher, high)));
    if (const int equal = _mm_movemask_pd(_mm_cmpeq_pd(x, high)); equal != 0) {
      if (equal & 1) maxima[k] = std::fmax(maxima[k], values[k]);
      if (equal & 2) maxima[k + 1] = std::fmax(maxima[k + 1], values[k + 1]);
    }
  }
#endif
  for (; k < n; ++k) update_range(values[k], &minima[k], &maxima[k]);
}

uint64_t hash_level_text(const char* text, int32_t width) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(width);
  int32_t i = 0;
  for (; i + 8 <= width; i += 8) {
    uint64_t w;
    std::memcpy(&w, text + i, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 29;
  }
  if (i < width) {
    // The last bytes as a little-endian word, without a call to memcpy.
    const uint64_t w = field_bytes::load_piece(text + i, width - i);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
  }
  h ^= h >> 32;
  return h * 0xFF51AFD7ED558CCDull;
}

namespace {

// Whether two fields of `width` bytes are the same, a word at a time: the
// fields are short, and a call to memcmp costs more than the comparison.
inline bool same_field(const char* a, const char* b, int32_t width) {
  int32_t i = 0;
  for (; i + 8 <= width; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return false;
  }
  for (; i < width; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Left-aligns a blank-padded field in place: the blanks before the text go
// behind it (a field of blanks stays as it is).
void left_align(char* field, int32_t width) {
  int32_t start = 0;
  for (; start + 8 <= width; start += 8)
    if (std::memcmp(field + start, "        ", 8) != 0) break;
  while (start < width && field[start] == ' ') ++start;
  if (start == 0 || start >= width) return;
  if (width >= 8 && width <= 16) {
    // A formatted number's usual field, shifted in registers and written
    // back in the pieces its readers load.
    using Bytes = unsigned __int128;
    auto low_bytes = [](int32_t n) { return n >= 16 ? ~Bytes{0} : (Bytes{1} << (8 * n)) - 1; };
    uint64_t head;
    std::memcpy(&head, field, 8);
    Bytes v = head | static_cast<Bytes>(field_bytes::load_piece(field + 8, width - 8)) << 64;
    v >>= 8 * start;
    const uint64_t blanks = 0x2020202020202020ull;
    v |= ((static_cast<Bytes>(blanks) << 64) | blanks) & low_bytes(width) & ~low_bytes(width - start);
    head = static_cast<uint64_t>(v);
    std::memcpy(field, &head, 8);
    field_bytes::store_piece(field + 8, static_cast<uint64_t>(v >> 64), width - 8);
    return;
  }
  std::memmove(field, field + start, static_cast<size_t>(width - start));
  std::memset(field + width - start, ' ', static_cast<size_t>(start));
}

LevelTreeNode* find_hashed_level(const LevelCollector* c, int32_t i, const char* key, int32_t length, uint64_t hash) {
  const int32_t size = c->level_hash_sizes[i];
  if (size == 0) return nullptr;
  LevelTreeNode* const* table = c->level_hashes[i];
  for (auto slot = static_cast<int32_t>(hash & static_cast<uint64_t>(size - 1));; slot = (slot + 1) & (size - 1)) {
    LevelTreeNode* node = table[slot];
    if (node == nullptr) return nullptr;
    if (static_cast<int32_t>(node->key_length) == length && same_field(node->key, key, length)) return node;
  }
}

void place_hashed_level(LevelTreeNode** table, int32_t size, LevelTreeNode* node, uint64_t hash) {
  auto slot = static_cast<int32_t>(hash & static_cast<uint64_t>(size - 1));
  while (table[slot] != nullptr) slot = (slot + 1) & (size - 1);
  table[slot] = node;
}

// Enters a level node in the variable's table, doubling the table when it
// would be more than half full.
void add_hashed_level(LevelCollector* c, int32_t i, LevelTreeNode* node, uint64_t hash) {
  int32_t size = c->level_hash_sizes[i];
  if (2 * static_cast<int64_t>(c->level_counts[i] + 1) > size) {
    const int32_t grown = size == 0 ? 64 : 2 * size;
    auto** table = take_zeroed_array<LevelTreeNode*>(c->pool, grown);
    for (int32_t s = 0; s < size; ++s)
      if (LevelTreeNode* old = c->level_hashes[i][s])
        place_hashed_level(table, grown, old, hash_level_text(old->key, static_cast<int32_t>(old->key_length)));
    if (c->level_hashes[i] != nullptr) free_from_pool(c->pool, c->level_hashes[i]);
    c->level_hashes[i] = table;
    c->level_hash_sizes[i] = size = grown;
  }
  place_hashed_level(c->level_hashes[i], size, node, hash);
}

}  // namespace

// Level nodes hold their own value's bytes, not the variable's width: the
// bytes beyond `key_length` (and a raw value's beyond `raw_length`) are
// blanks, and the tree orders the keys as the blank-padded fields they
// stand for. So a variable with one long value costs that value's length
// once, not its width at every level.
namespace {
int32_t compare_level_keys(const void* a, const void* b, int32_t, int32_t) {
  const auto* x = static_cast<const LevelTreeNode*>(a);
  const auto* y = static_cast<const LevelTreeNode*>(b);
  const int64_t order = compare_blank_padded_bytes(x->key, x->key_length, y->key, y->key_length);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}
}  // namespace

LevelTreeNode* insert_level_node(LevelCollector* c, int32_t i, const char* key, int32_t key_length, bool* added) {
  const int32_t length = std::max(key_length, 0);
  auto* node = static_cast<LevelTreeNode*>(take_zeroed(c->pool, level_node_size(length)));
  std::memcpy(node->key, key, static_cast<size_t>(length));
  node->key_length = static_cast<uint32_t>(length);
  auto* got = reinterpret_cast<LevelTreeNode*>(
      insert_ztree_node(&c->trees[i], &node->header, length, static_cast<int32_t>(c->key_offset), &compare_level_keys));
  *added = got == node;
  if (got != node) free_from_pool(c->pool, node);
  return got;
}

void set_level_raw(LevelCollector* c, LevelTreeNode* node, const char* raw, int64_t length) {
  const int64_t bytes = std::max<int64_t>(length, 0);
  if (node->raw == nullptr || bytes > node->raw_length) {
    if (node->raw != nullptr) free_from_pool(c->pool, node->raw);
    node->raw = take_zeroed_array<char>(c->pool, bytes + 1);
  }
  std::memcpy(node->raw, raw, static_cast<size_t>(bytes));
  node->raw[bytes] = 0;
  node->raw_length = static_cast<uint32_t>(bytes);
}

void lower_level_raw(LevelCollector* c, LevelTreeNode* node, const char* raw, int64_t length) {
  if (compare_blank_padded_bytes(raw, length, node->raw, node->raw_length) < 0) set_level_raw(c, node, raw, length);
}

void release_level_row_buffers(LevelCollector* c, const DesignSpec* spec) {
  for (int32_t i = 0; i < spec->class_count && c->formatted != nullptr; ++i) {
    if (c->formatted[i] != nullptr) free_from_pool(c->pool, c->formatted[i]);
    c->formatted[i] = nullptr;
  }
  for (int32_t k = 0; k < c->character_count && c->raw != nullptr; ++k) {
    if (c->raw[k].buffer != nullptr) free_from_pool(c->pool, c->raw[k].buffer);
    c->raw[k] = LevelRawEntry{nullptr, 0, -1};
  }
}

void add_observation_levels(void*, LevelCollector* c, DesignSpec* spec) {
  if (c->fetch_values != nullptr) c->fetch_values(c, spec);
  else extract_level_values(c, spec);
  if (c->usage != nullptr && c->usage(c, spec) == 0) return;
  if (!admit_level_row(c, spec)) return;
  const bool per_variable = (spec->flags2 & kSpecPerVariableLevels) != 0;

  const int64_t weight = frequency_weight(spec);
  for (int32_t i = 0, ni = 0, ci = 0; i < spec->class_count; ++i) {
    DesignVariable& v = spec->classes[i];
    const bool character = is_character(v);
    const int32_t my_ni = ni, my_ci = ci;
    character ? ++ci : ++ni;
    if (c->active[i] == 0) continue;
    const bool always = v.multimember_member == 0 && (!per_variable || v.missing != 0);
    if (!always && !value_present(c, spec, i, my_ni, my_ci)) continue;

    // A value is hashed and compared by its length without trailing blanks,
    // so a row costs its own value's length, not the variable's width.
    const char* key = c->formatted[i];
    const int32_t key_length = known_extent(key, v.formatted_width, c->formatted_lengths[i]);
    const uint64_t hash = hash_level_text(key, key_length);
    LevelTreeNode* got = find_hashed_level(c, i, key, key_length, hash);
    LevelTreeNode* node = nullptr;
    if (got == nullptr) {
      bool added = false;
      got = insert_level_node(c, i, key, key_length, &added);
      if (got == nullptr) continue;
      if (added) node = got;
      add_hashed_level(c, i, got, hash);
    }
    if (got == node) {
      if (character) set_level_raw(c, node, c->raw[my_ci].buffer, raw_extent(c->raw[my_ci]));
      else node->value = c->numeric_values[my_ni];
      node->frequency = weight;
      node->first = c->level_counts[i];
      ++c->level_counts[i];
    } else {
      if (character) {
        lower_level_raw(c, got, c->raw[my_ci].buffer, raw_extent(c->raw[my_ci]));
      } else {
        const double x = c->numeric_values[my_ni];
        if (std::isnan(x) || (!std::isnan(got->value) && x < got->value)) got->value = x;
      }
      // Totals saturate rather than wrap: a wrapped total would reorder
      // ORDER=FREQ levels silently.
      got->frequency = weight > INT64_MAX - got->frequency ? INT64_MAX : got->frequency + weight;
    }
  }
}

int32_t build_level_list(MemoryPool* pool, LevelCollector* c, DesignSpec* spec, int32_t position,
                         char*** level_texts) {
  DesignVariable& v = spec->classes[position];
  host_avl_flatten(&c->trees[position]);
  const int32_t n = c->level_counts[position];
  const int32_t width = v.formatted_width;
  char** texts = take_zeroed_array<char*>(pool, n);
  v.lookup_texts = take_zeroed_array<char*>(pool, n);
  v.lookup_index = take_zeroed_array<int32_t>(pool, n);
  v.levels = take_zeroed_array<DesignLevelRecord>(pool, n);
  auto* node = reinterpret_cast<LevelTreeNode*>(c->trees[position]);
  for (int32_t i = 0; i < n && node != nullptr; ++i, node = reinterpret_cast<LevelTreeNode*>(node->header.left)) {
    texts[i] = take_zeroed_array<char>(pool, width + 1);
    std::memset(texts[i], ' ', static_cast<size_t>(width));
    std::memcpy(texts[i], node->key, std::min<size_t>(node->key_length, static_cast<size_t>(width)));
    if (!v.keep_as_is) justify_text_in_field(texts[i], width, 'L', nullptr, nullptr);
    if (is_character(v)) {
      // The raw value moves to the level: the collector's copy goes now.
      char* copy = take_zeroed_array<char>(pool, int64_t{node->raw_length} + 1);
      if (node->raw != nullptr) std::memcpy(copy, node->raw, node->raw_length);
      v.levels[i].raw = copy;
      v.levels[i].raw_length = static_cast<int32_t>(node->raw_length);
      if (node->raw != nullptr) free_from_pool(c->pool, node->raw);
      node->raw = nullptr;
    } else {
      v.levels[i].value = node->value;
    }
  }
  *level_texts = texts;
  v.level_texts = texts;
  v.level_count = n;
  sort_levels(pool, c, spec, position, level_texts, 'L');
  texts = *level_texts;

  // Lookup table: the texts in byte order with their level positions.
  for (int32_t i = 0; i < n; ++i) {
    v.lookup_texts[i] = texts[i];
    v.lookup_index[i] = i;
  }
  for (int32_t gap = n / 2; gap > 0; gap /= 2) {
    for (int32_t i = gap; i < n; ++i) {
      for (int32_t j = i - gap;
           j >= 0 && std::memcmp(v.lookup_texts[j], v.lookup_texts[j + gap], static_cast<size_t>(width)) > 0;
           j -= gap) {
        std::swap(v.lookup_texts[j], v.lookup_texts[j + gap]);
        std::swap(v.lookup_index[j], v.lookup_index[j + gap]);
      }
    }
  }
  build_lookup_hash(pool, &v);
  number_lookup_tree(c->levelize, &v, position);
  return n;
}

void build_lookup_hash(MemoryPool* pool, DesignVariable* v) {
  build_value_levels(pool, v);
  const int32_t n = v->level_count;
  if (v->lookup_hash == nullptr) {
    if (n <= 0 || v->lookup_texts == nullptr || pool == nullptr) return;
    int32_t size = 16;
    while (size < 2 * n && size < (1 << 29)) size *= 2;
    if (size < 2 * n) return;
    v->lookup_hash = take_zeroed_array<int32_t>(pool, size);
    v->lookup_lengths = take_zeroed_array<int32_t>(pool, size);
    v->lookup_hash_mask = size - 1;
  } else if (n > (v->lookup_hash_mask + 1) / 2 || v->lookup_texts == nullptr || v->lookup_lengths == nullptr) {
    v->lookup_hash = nullptr;
    v->lookup_lengths = nullptr;
    v->lookup_hash_mask = 0;
    return;
  } else {
    std::memset(v->lookup_hash, 0, sizeof(int32_t) * static_cast<size_t>(v->lookup_hash_mask + 1));
  }
  const int32_t mask = v->lookup_hash_mask;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t length = known_extent(v->lookup_texts[k], v->formatted_width, -1);
    v->lookup_lengths[k] = length;
    auto slot = static_cast<int32_t>(hash_level_text(v->lookup_texts[k], length) & static_cast<uint64_t>(mask));
    while (v->lookup_hash[slot] != 0) slot = (slot + 1) & mask;
    v->lookup_hash[slot] = k + 1;
  }
}

int32_t find_level_index(void* handle, const DesignVariable* v, char* text) {
  return find_level_index(handle, v, text, -1);
}

int32_t find_level_index(void*, const DesignVariable* v, char* text, int32_t extent) {
  // The reader found the level from the value itself: the text was not read.
  if (extent < -1) return level_of_extent(extent);
  const int32_t width = v->formatted_width;
  // Bytes from `bound` on are blanks: left alignment, hashing and the
  // comparison with the levels stop there.
  const int32_t bound = extent >= 0 && extent < width ? extent : width;
  if (!v->keep_as_is && bound > 0 && text[0] == ' ') left_align(text, bound);
  if (const int32_t* table = v->lookup_hash) {
    const int32_t length = known_extent(text, width, bound);
    const int32_t mask = v->lookup_hash_mask;
    for (auto slot = static_cast<int32_t>(hash_level_text(text, length) & static_cast<uint64_t>(mask));;
         slot = (slot + 1) & mask) {
      const int32_t k = table[slot] - 1;
      if (k < 0) break;
      if (k < v->level_count && v->lookup_lengths[k] == length && same_field(text, v->lookup_texts[k], length))
        return v->lookup_index[k];
    }
    // Not in the table: the sorted texts decide, so that a value is never
    // taken for a non-level on the table's word alone.
  }
  int32_t lo = 0, hi = v->level_count - 1;
  auto compare = [&](int32_t k) { return std::memcmp(text, v->lookup_texts[k], static_cast<size_t>(width)); };
  while (hi - lo > 5) {
    const int32_t mid = (lo + hi) / 2;
    const int32_t r = compare(mid);
    if (r == 0) return v->lookup_index[mid];
    if (r < 0) hi = mid;
    else lo = mid;
  }
  for (int32_t k = lo; k <= hi; ++k)
    if (compare(k) == 0) return v->lookup_index[k];
  return -1;
}

int32_t center_scale_numeric(MemoryPool*, LevelCollector* c, DesignSpec*, int32_t position, double out[2]) {
  if (c->minima[position] == DBL_MAX) return 0;
  out[0] = (c->maxima[position] + c->minima[position]) * 0.5;
  out[1] = (c->maxima[position] - c->minima[position]) * 0.5;
  return out[1] == 0 ? 1 : 2;
}
