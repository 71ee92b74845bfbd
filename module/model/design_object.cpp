// The design object's reset and response mapping, and the design observation
// readers: the packed record layouts bound to the input data set, the reader
// that scatters a row by a letter specification, and the default start and
// next callbacks.
#include "module/model/design_object.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string_view>

#include "module/frame/host_access.h"
#include "module/frame/text.h"
#include "module/model/field_bytes.h"
#include "module/model/value_levels.h"

const DesignRowAccess* g_design_row_access = nullptr;
void install_design_row_access(const DesignRowAccess* access) { g_design_row_access = access; }

namespace {

// Frees a block of the design: through the design pool, or through the
// global pool for blocks a copy of the specification made there.
void release_block(DesignObject* design, void* block) {
  if (block == nullptr) return;
  MemoryPool* pool = design->access ? design->access->pool : nullptr;
  if (pool != nullptr && pool->release(pool, block, -1, 4) == 0) return;
  MemoryPool* global = g_service_vector->global_pool;
  global->release(global, block, -1, 4);
}

template <typename T>
void release(DesignObject* design, T*& pointer) {
  release_block(design, pointer);
  pointer = nullptr;
}

constexpr uint64_t kOrdinaryMissingBits = 0xFFFFD10000000000ull;

bool has_descriptor(const DesignVariable& v) { return v.descriptor != nullptr; }

void normalise_weight_count(DesignObject* d) {
  if (d->weights != nullptr && d->weight_count == 0) d->weight_count = 1;
  if (d->weights == nullptr && d->weight_count != 0) d->weight_count = 0;
}

[[noreturn]] void binding_failed(const char* what) {
  host_log_printf("%1zThe design observation record could not be bound to the input data set (%s).", what);
  host_stop_procedure(kStopSetupFailure, 0);
  __builtin_unreachable();
}

// Whether truncating a CLASS variable's formatted values to its formatted
// width can change them at all: only then is a value-by-value check needed.
bool may_truncate(const DesignVariable& v) {
  if (v.truncation_reported) return false;
  const ModelVariableInfo* info = v.descriptor;
  const int32_t display = info->has_format ? info->format_width : info->length;
  return v.formatted_width < std::max(display, formatted_width_for(-1, info));
}

std::string_view trimmed(const uint8_t* text, int32_t width) {
  std::string_view s(reinterpret_cast<const char*>(text), static_cast<size_t>(width));
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// Reports, once per variable, a formatted value that the truncation changed:
// the value at the formatted width differs from the same value formatted at
// its full width. Values that fit the width raise nothing.
void truncation_check(DesignVariable& v, const uint8_t* value, const uint8_t* full) {
  if (v.truncation_reported || trimmed(value, v.formatted_width) == trimmed(full, v.truncation_probe_width)) return;
  report_value_truncation(v);
}

// How many leading bytes of a loaded text of `width` bytes may be other than
// blanks: from the host's length slot when it filled one (so the rest is
// never read), then less the value's own trailing blanks.
int32_t value_extent(const uint8_t* text, int32_t width, const uint8_t* record, int64_t block, int32_t slot) {
  int32_t n = width;
  if (block > 0) {
    int32_t given;
    std::memcpy(&given, record + block + 4 * static_cast<int64_t>(slot), 4);
    if (given >= 0 && given < width) n = given;
  }
  return static_cast<int32_t>(get_trimmed_length(reinterpret_cast<const char*>(text), n));
}

// Copies a text into a blank-padded buffer of `width` bytes by its extent,
// blanking only what the previous value there may have used (-1: unknown).
void copy_by_extent(char* out, const uint8_t* text, int32_t width, int32_t extent, int32_t* previous) {
  const int32_t before = *previous < 0 || *previous > width ? width : *previous;
  std::memcpy(out, text, static_cast<size_t>(extent));
  if (before > extent) std::memset(out + extent, ' ', static_cast<size_t>(before - extent));
  *previous = extent;
}

// Where the CLASS variables' own values start in the plain record: behind
// the continuous values, offset, responses, trials, third value, weights
// and FREQ value.
int64_t plain_class_values_offset(const DesignObject* d) {
  int64_t at = 8 * (static_cast<int64_t>(d->spec->other_count) + d->response_count);
  for (const DesignValueSlot* slot : {d->offset, d->trials, d->third})
    if (slot != nullptr) at += 8;
  return at + 8 * static_cast<int64_t>(d->weight_count == 0 ? 1 : d->weight_count) + 8;
}

// The observation mapping's read from the plain record alone: when every
// CLASS variable is a number without a format (whose distinct values rarely
// share a text) with levels by value, and no truncation is to be checked,
// the plain record is loaded and each value's level looked up, the level
// going to c_lengths (value_level_extent). False when that does not hold or
// some value is not found: the formatted record is then loaded (and the
// lengths written here are all written again).
bool levels_from_values(DesignObject* d, const DesignFields& fields) {
  if (!fields.levels_by_value || fields.c == nullptr || fields.c_lengths == nullptr || fields.b != nullptr)
    return false;
  const DesignSpec* s = d->spec;
  for (int32_t i = 0; i < s->class_count; ++i) {
    const DesignVariable& v = s->classes[i];
    if (!has_descriptor(v)) continue;
    if (v.descriptor->type == 2 || v.descriptor->has_format || v.value_levels == nullptr ||
        v.truncation_probe_width > 0 || fields.c[i] == nullptr)
      return false;
  }
  uint8_t* record = d->access->plain_record;
  g_design_row_access->load_row(d->access->plain_binding, record);
  const uint8_t* p = record + plain_class_values_offset(d);
  for (int32_t i = 0; i < s->class_count; ++i) {
    const DesignVariable& v = s->classes[i];
    if (!has_descriptor(v)) continue;
    double x;
    std::memcpy(&x, p, 8);
    p += 8;
    const int32_t level = find_value_level(&v, x);
    if (level < 0) return false;
    fields.c_lengths[i] = value_level_extent(level);
  }
  return true;
}

}  // namespace

void report_value_truncation(DesignVariable& v) {
  if (v.truncation_reported) return;
  const ModelVariableInfo* info = v.descriptor;
  int32_t catalogue = v.truncation_catalogue, number = v.truncation_number;
  if (catalogue == 0 || number == 0) {
    catalogue = 172;
    number = 14;
  }
  host_issue_message(catalogue, number, info->name_length, info->name, v.formatted_width);
  v.truncation_reported = 1;
}

int32_t reset_design(DesignObject* design, int32_t flags) {
  if (design == nullptr) return 0;
  DesignSpec* spec = design->spec;
  if ((flags & 1) && spec != nullptr) {
    spec->total_columns = 0;
    for (int32_t i = 0; i < spec->function_count; ++i) {
      DesignFunction& f = spec->functions[i];
      f.observed_cells = nullptr;
      if (f.column_table != f.full_rank_cells) release_block(design, f.column_table);
      f.column_table = nullptr;
      release(design, f.full_rank_cells);
      release(design, f.column_weights);
    }
    for (int32_t i = 0; i < spec->class_count; ++i) spec->classes[i].level_count = 0;
    for (int32_t i = 0; i < spec->other_count; ++i) spec->others[i].level_count = 0;
    for (int32_t i = 0; i < spec->effect_count; ++i) {
      DesignEffect& e = spec->effects[i];
      if (e.kind == kEffectPolynomial && !e.split_member) continue;
      if (e.labels != nullptr)
        for (int32_t c = 0; c < e.column_count; ++c) release_block(design, e.labels[c]);
      release(design, e.labels);
      release(design, e.label_lengths);
    }
  }
  if (flags & 1) {
    design->largest_level_count = 0;
    design->observation_count = 0;
  }
  if (flags & 2) {
    release(design, design->level_indexes);
    release(design, design->numeric_values);
    release(design, design->formatted_values);
    release(design, design->formatted_lengths);
    release(design, design->level_scratch);
    release(design, design->response_level_slots);
  }
  return 0;
}

void map_response_variables(DesignObject* design) {
  const DesignSpec* spec = design->spec;
  for (int32_t r = 0; r < design->response_count; ++r) {
    int32_t* slot = nullptr;
    const ModelVariableInfo* info = design->responses[r].descriptor;
    for (int32_t j = 0; info != nullptr && spec != nullptr && j < spec->class_count; ++j) {
      const ModelVariableInfo* c = spec->classes[j].descriptor;
      if (c != nullptr && c->number == info->number && design->level_indexes != nullptr) {
        slot = &design->level_indexes[j];
        break;
      }
    }
    if (design->response_level_slots != nullptr) design->response_level_slots[r] = slot;
  }
}

int64_t observation_record_size(const DesignObject* d, bool formatted) {
  const DesignSpec* s = d->spec;
  int64_t size = 8 * static_cast<int64_t>(s->other_count);
  if (d->offset) size += 8;
  size += 8 * static_cast<int64_t>(d->response_count);
  if (d->trials) size += 8;
  if (d->third) size += 8;
  for (int32_t i = 0; formatted && i < s->class_count; ++i)
    if (has_descriptor(s->classes[i])) size += s->classes[i].formatted_width;
  size += 8 * static_cast<int64_t>(d->weight_count > 0 ? d->weight_count : 1);
  size += 8;
  for (int32_t i = 0; i < s->class_count; ++i) {
    const DesignVariable& v = s->classes[i];
    if (has_descriptor(v)) size += v.descriptor->type == 2 ? v.descriptor->length : 8;
  }
  return size;
}

void define_observation_store(DesignObject* d, int32_t formatted) {
  for (int32_t layout = 1; layout >= 0; --layout) {
    const bool is_formatted = layout == 1;
    if (is_formatted && !formatted) continue;
    void*& binding = is_formatted ? d->access->formatted_binding : d->access->plain_binding;
    uint8_t*& record = is_formatted ? d->access->formatted_record : d->access->plain_record;
    if (binding != nullptr) continue;
    DesignSpec* s = d->spec;
    const int64_t size = observation_record_size(d, is_formatted);
    int64_t probe_bytes = 0;
    int32_t probes = 0;
    for (int32_t i = 0; is_formatted && i < s->class_count; ++i) {
      DesignVariable& v = s->classes[i];
      v.truncation_probe_width = 0;
      if (!has_descriptor(v) || !may_truncate(v)) continue;
      v.truncation_probe_offset = static_cast<int32_t>(size + probe_bytes);
      v.truncation_probe_width = std::max(v.descriptor->has_format ? v.descriptor->format_width : v.descriptor->length,
                                          formatted_width_for(-1, v.descriptor));
      probe_bytes += v.truncation_probe_width;
      ++probes;
    }
    // Two value-length slots per CLASS variable after the rest, all -1 (no
    // length given) until the host fills them.
    const int64_t length_block = size + probe_bytes;
    const int64_t length_bytes = 8 * static_cast<int64_t>(s->class_count);
    const bool lengths = g_design_row_access != nullptr && g_design_row_access->bind_value_length != nullptr &&
                         length_bytes > 0;
    const int64_t total = length_block + (lengths ? length_bytes : 0);
    if (record != nullptr) free_from_pool(g_service_vector->global_pool, record);
    record = static_cast<uint8_t*>(spec_alloc(total > 0 ? total : 1));
    if (lengths) std::memset(record + length_block, 0xFF, static_cast<size_t>(length_bytes));
    (is_formatted ? d->formatted_length_block : d->plain_length_block) = lengths ? length_block : 0;
    // A host that cannot fill a slot leaves it at -1: the reader then finds
    // the value's end itself.
    auto bind_length = [&](int32_t number, int64_t slot) {
      if (lengths) g_design_row_access->bind_value_length(binding, number, slot);
    };
    if (g_design_row_access == nullptr) binding_failed("no row access");
    int64_t capacity = static_cast<int64_t>(s->other_count) + d->response_count + d->weight_count + 2;
    if (d->trials) ++capacity;
    if (d->offset) ++capacity;
    if (d->third) ++capacity;
    capacity += (is_formatted ? 2 : 1) * static_cast<int64_t>(s->class_count) + probes;
    binding = g_design_row_access->create_binding(d->access->data_set, static_cast<int32_t>(checked_bytes(capacity, 1)));
    if (binding == nullptr) binding_failed("no binding");
    int64_t offset = 0;
    auto bind = [&](int32_t number, int32_t width, int32_t kind) {
      if (g_design_row_access->bind_variable(binding, number, offset, width, kind) != 0) binding_failed("variable");
    };
    for (int32_t i = 0; i < s->other_count; ++i, offset += 8)
      if (has_descriptor(s->others[i])) bind(s->others[i].descriptor->number, 8, 8);
    auto bind_slot = [&](DesignValueSlot* slot) {
      if (slot == nullptr) return;
      if (slot->descriptor) bind(slot->descriptor->number, 8, 8);
      offset += 8;
    };
    bind_slot(d->offset);
    for (int32_t i = 0; i < d->response_count; ++i, offset += 8) {
      const ModelVariableInfo* info = d->responses[i].descriptor;
      if (info != nullptr && info->type == 1) bind(info->number, 8, 8);
    }
    bind_slot(d->trials);
    bind_slot(d->third);
    if (is_formatted) {
      for (int32_t i = 0; i < s->class_count; ++i) {
        DesignVariable& v = s->classes[i];
        if (!has_descriptor(v)) continue;
        if (g_model_data_access != nullptr)
          g_model_data_access->prepare_formats(d->access->data_set, 70, &v.descriptor->number, 1);
        bind(v.descriptor->number, v.formatted_width, 4);
        bind_length(v.descriptor->number, length_block + 8 * static_cast<int64_t>(i));
        offset += v.formatted_width;
      }
    }
    if (d->weight_count == 0) {
      offset += 8;
    } else {
      for (int32_t i = 0; i < d->weight_count; ++i, offset += 8)
        if (d->weights[i].descriptor) bind(d->weights[i].descriptor->number, 8, 8);
    }
    if (d->frequency != nullptr && d->frequency->descriptor != nullptr) bind(d->frequency->descriptor->number, 8, 8);
    offset += 8;
    for (int32_t i = 0; i < s->class_count; ++i) {
      DesignVariable& v = s->classes[i];
      if (!has_descriptor(v)) continue;
      if (v.descriptor->type == 2) {
        bind(v.descriptor->number, v.descriptor->length, 8);
        bind_length(v.descriptor->number, length_block + 8 * static_cast<int64_t>(i) + 4);
        offset += v.descriptor->length;
      } else {
        bind(v.descriptor->number, 8, 8);
        offset += 8;
      }
    }
    for (int32_t i = 0; is_formatted && i < s->class_count; ++i) {
      const DesignVariable& v = s->classes[i];
      if (v.truncation_probe_width == 0) continue;
      offset = v.truncation_probe_offset;
      bind(v.descriptor->number, v.truncation_probe_width, 4);
    }
    if (g_design_row_access->finish_binding(binding) != 0) binding_failed("finish");
  }
}

int32_t read_design_observation(DesignObject* d, const char* letters, ...) {
  DesignFields out{};
  va_list ap;
  va_start(ap, letters);
  for (const char* p = letters; *p; ++p) {
    switch (*p) {
      case 'z': out.z = va_arg(ap, double*); break;
      case 'y': out.y = va_arg(ap, double*); break;
      case 'w': out.w = va_arg(ap, double*); break;
      case 'f': out.f = va_arg(ap, double*); break;
      case 'c': out.c = va_arg(ap, char**); out.want_c = true; break;
      case 'u': out.u = va_arg(ap, double*); break;
      case 'b': out.b = va_arg(ap, DesignFields::RawEntry*); break;
      default: break;
    }
  }
  va_end(ap);
  return read_design_fields(d, out);
}

int32_t read_design_fields(DesignObject* d, const DesignFields& fields) {
  double* z = fields.z;
  double* y = fields.y;
  double* w = fields.w;
  double* f = fields.f;
  char** c = fields.c;
  double* u = fields.u;
  DesignFields::RawEntry* b = fields.b;
  const bool want_c = fields.want_c;

  normalise_weight_count(d);
  if ((d->access->formatted_binding == nullptr && want_c) || d->access->plain_binding == nullptr)
    define_observation_store(d, want_c ? 1 : 0);
  // The formatted record is loaded only where a text is needed: not when
  // every CLASS value of the row tells its level (levels_from_values, which
  // then has loaded the plain record). A worker thread reads its row by
  // index into records of its own and always takes the formatted one.
  const bool worker = d->access->row_cache != nullptr;
  const bool by_values = want_c && !worker && levels_from_values(d, fields);
  const bool formatted = want_c && !by_values;
  void* binding = formatted ? d->access->formatted_binding : d->access->plain_binding;
  uint8_t* record = formatted ? d->access->formatted_record : d->access->plain_record;
  if (worker)
    g_design_row_access->load_row_at(binding, d->access->row_index, record, d->access->row_cache);
  else if (!by_values)
    g_design_row_access->load_row(binding, record);

  const DesignSpec* s = d->spec;
  const uint8_t* p = record;
  auto take = [&](double* out) {
    double v;
    std::memcpy(&v, p, 8);
    p += 8;
    if (out) *out = v;
    return v;
  };
  if (z) std::memcpy(z, p, 8 * static_cast<size_t>(s->other_count));
  p += 8 * static_cast<size_t>(s->other_count);
  if (d->offset) take(&d->offset->value);
  if (y) std::memcpy(y, p, 8 * static_cast<size_t>(d->response_count));
  p += 8 * static_cast<size_t>(d->response_count);
  if (d->trials) take(&d->trials->value);
  if (d->third) take(&d->third->value);
  if (formatted) {
    // The CLASS variables' own values follow their texts, the weights and
    // the FREQ value: where a value tells its level, its text is not read.
    const uint8_t* raw = nullptr;
    if (fields.levels_by_value && c != nullptr && fields.c_lengths != nullptr) {
      int64_t texts = 0;
      for (int32_t i = 0; i < s->class_count; ++i)
        if (has_descriptor(s->classes[i])) texts += s->classes[i].formatted_width;
      raw = p + texts + 8 * static_cast<int64_t>(d->weight_count == 0 ? 1 : d->weight_count) + 8;
    }
    for (int32_t i = 0; i < s->class_count; ++i) {
      DesignVariable& v = s->classes[i];
      if (!has_descriptor(v)) continue;
      if (v.truncation_probe_width > 0) truncation_check(v, p, record + v.truncation_probe_offset);
      if (raw != nullptr) {
        const uint8_t* own = raw;
        raw += v.descriptor->type == 2 ? v.descriptor->length : 8;
        if (v.value_levels != nullptr && v.descriptor->type != 2 && c[i]) {
          double x;
          std::memcpy(&x, own, 8);
          if (const int32_t level = find_value_level(&v, x); level >= 0) {
            fields.c_lengths[i] = value_level_extent(level);
            p += v.formatted_width;
            continue;
          }
        }
      }
      if (c && c[i]) {
        if (fields.c_lengths != nullptr)
          copy_by_extent(c[i], p, v.formatted_width,
                         value_extent(p, v.formatted_width, record, d->formatted_length_block, 2 * i),
                         &fields.c_lengths[i]);
        else
          field_bytes::copy_field(c[i], p, static_cast<size_t>(v.formatted_width));
      }
      p += v.formatted_width;
    }
  }
  if (d->weight_count == 0) {
    p += 8;
  } else {
    double sum = 0;
    bool missing = false;
    for (int32_t i = 0; i < d->weight_count; ++i) {
      const double v = take(nullptr);
      if (std::isnan(v)) missing = true;
      sum += v;
    }
    if (w) *w = missing ? std::bit_cast<double>(kOrdinaryMissingBits) : sum / d->weight_count;
  }
  if (f && d->frequency != nullptr) take(f);
  else p += 8;
  if (!u && !b) return 1;
  int32_t numeric = 0, character = 0;
  for (int32_t i = 0; i < s->class_count; ++i) {
    const DesignVariable& v = s->classes[i];
    if (!has_descriptor(v)) continue;
    if (v.descriptor->type == 2) {
      if (b && b[character].buffer) {
        const int32_t length = v.descriptor->length;
        const int64_t block = formatted ? d->formatted_length_block : d->plain_length_block;
        copy_by_extent(b[character].buffer, p, length, value_extent(p, length, record, block, 2 * i + 1),
                       &b[character].extent);
      }
      ++character;
      p += v.descriptor->length;
    } else {
      double value;
      std::memcpy(&value, p, 8);
      if (u) u[numeric] = value;
      ++numeric;
      p += 8;
    }
  }
  return 1;
}

int32_t rewind_input_observations(DesignObject* d) {
  return g_design_row_access->rewind(d->access->data_set) != 0 ? 1 : 0;
}

int32_t request_input_start(DesignObject* d) {
  g_design_row_access->request_start(d->access->data_set);
  return 0;
}

int32_t next_input_observation(DesignObject* d) {
  if (d->access == nullptr || d->access->data_set == nullptr) return 0;
  return g_design_row_access->next_row(d->access->data_set) != 0 ? 1 : 0;
}

int32_t request_input_observation(DesignObject* d) {
  if (d->access == nullptr || d->access->data_set == nullptr) return 0;
  return g_design_row_access->request_next(d->access->data_set) == 0 ? 1 : 0;
}

void install_observation_readers(DesignObject* d) {
  const bool request = d->spec != nullptr && (d->spec->flags & kSpecRequestReading) != 0;
  if (d->start_callback == nullptr)
    d->start_callback = reinterpret_cast<DesignStartCallback>(host_wrap_callback(
        reinterpret_cast<void*>(request ? &request_input_start : &rewind_input_observations), g_module_word));
  if (d->next_callback == nullptr)
    d->next_callback = reinterpret_cast<DesignNextCallback>(host_wrap_callback(
        reinterpret_cast<void*>(request ? &request_input_observation : &next_input_observation), g_module_word));
  if (d->reader == nullptr)
    d->reader = reinterpret_cast<DesignReadCallback>(
        host_wrap_callback(reinterpret_cast<void*>(&read_design_observation), g_module_word));
}
