// The host_ds_* services and the formatting services the module calls:
// opening and closing, reading rows, BY-group control, variable information,
// input and output bindings, attributes and the BY checks between data sets.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/data/datasets.h"
#include "host/data/model.h"
#include "host/output/report.h"
#include "host/log/log.h"
#include "host/options/options.h"
#include "host/text.h"
#include "host/vector/services.h"

namespace host::data {
namespace {

struct InputItem {
  int32_t index;      // 0-based variable
  int64_t offset;
  char* address;
  int32_t length;
  int32_t mode;
  bool numeric;       // the variable's type, fixed for an input data set
  // Where the last text was put and how many of its bytes were not blank
  // padding: the next text put there re-blanks only those, so a row costs
  // its own value's length rather than the longest value's.
  char* last_target = nullptr;
  size_t last_used = 0;
  // Where each load writes the value's length (kBindValueLength), relative
  // to the item's own place; -1 when not asked.
  int64_t length_offset = -1;
  // Formatted texts of the numeric values met so far, by their bits: a
  // CLASS or response variable takes few distinct values, and formatting
  // each row's value anew would cost more than the rest of the read.
  std::unordered_map<uint64_t, std::string> formatted;
  // A small table in front of the map, a slot per value by its bits: a
  // value found there costs one comparison rather than the map's hashing
  // and search. The slots point at the map's texts, which do not move.
  // Made on the first formatted value.
  struct Slot {
    uint64_t bits;
    const std::string* text;
  };
  static constexpr int32_t kSlotBits = 8;
  std::unique_ptr<Slot[]> slots;
};
// Entries kept per bound variable; values beyond it are formatted each time.
constexpr size_t kFormattedCacheEntries = 4096;
// A raw number of the row and its place after the caller's base.
struct RawNumber {
  size_t index;
  int64_t offset;
};
// Where the raw numbers of a row come from: the column arrays themselves,
// found once rather than for every row. They hold for the data set's
// columns as they were when found (the same column list and row count; the
// columns of an input data set do not change while it is read).
struct RawSources {
  const Column* columns = nullptr;
  size_t column_count = 0;
  size_t row_count = SIZE_MAX;
  size_t readable_rows = 0;                // rows that every source column has
  // Scaled columns: codes, the divisor 10^d of each, and where each goes.
  std::vector<const int32_t*> scaled;
  std::vector<double> divisors;
  std::vector<int64_t> scaled_offsets;
  // The scaled values in runs of adjacent places: count values from
  // value first on go to offset.
  struct Run {
    size_t first;
    size_t count;
    int64_t offset;
  };
  std::vector<Run> runs;
  // Columns of numbers, and variables without a stored column (value 0).
  std::vector<const double*> numbers;
  std::vector<int64_t> number_offsets;
  std::vector<int64_t> zero_offsets;
  std::vector<double> values;              // a row's values
};
// A number under a range watch (host_ds_watch_bound_numbers) and its range
// so far. A scaled column's range is kept as codes while its values come
// from the column itself: the value of a code is worked out once at the end,
// which gives the same double as working out every value, since the
// division by 10^d is monotone and distinct codes give distinct doubles.
// Negative zero's code counts as 0, with a flag for the sign.
struct WatchedNumber {
  size_t item;
  size_t index;
  int32_t decimals = -1;      // the scaled column's, at the start of the watch
  bool coded = false;         // the range so far is in codes
  int32_t low = INT32_MAX;    // no code is as large: nothing seen yet
  int32_t high = INT32_MIN;
  bool low_negative = false;
  bool high_negative = false;
  double low_value = DBL_MAX;
  double high_value = -DBL_MAX;
  // Where the values come from (found with the watch's sources): the codes
  // of a scaled column read as codes, else the numbers (null: no stored
  // column, every value 0).
  const int32_t* codes = nullptr;
  size_t code_rows = 0;
  const double* numbers = nullptr;
  size_t number_rows = 0;
  // The smallest and largest code of the window's rows, found as it opens.
  int32_t window_low = INT32_MAX;
  int32_t window_high = INT32_MIN;
};
// The rows are judged a window at a time, a column at a time: which rows
// have a missing watched value is found for the window's rows when the
// first of them is visited, and the ranges are widened by the rows admitted
// when the window is left (the rows visited, in order, from its first on).
struct RangeWatch {
  bool on = false;
  std::vector<WatchedNumber> numbers;
  std::vector<uint8_t> item_watched;   // per item, as bound when the watch began
  // The data set's columns as they were when the sources were found.
  const Column* columns = nullptr;
  size_t column_count = 0;
  size_t row_count = SIZE_MAX;
  static constexpr size_t kWindowRows = 16384;
  size_t window_begin = 0;
  size_t window_end = 0;               // empty: no window
  size_t last_row = 0;                 // the row visited last in the window
  size_t admitted_count = 0;
  std::vector<uint8_t> missing;        // per window row
  std::vector<uint8_t> admitted;       // per window row
  std::vector<double> row_values;      // a row's values, off the columns
};
struct InputState {
  std::vector<InputItem> items;
  int32_t capacity = 0;
  // The split of the items (plan_items), made for this many items.
  size_t planned_count = SIZE_MAX;
  bool split = false;
  std::vector<RawNumber> raw_numbers;
  std::vector<size_t> others;
  RawSources sources;
  RangeWatch watch;
  bool watched(size_t k) const { return k < watch.item_watched.size() && watch.item_watched[k] != 0; }
};

struct OutputState {
  int32_t capacity = 0;
};

std::vector<std::unique_ptr<InputBinding>>& input_bindings() {
  static std::vector<std::unique_ptr<InputBinding>> all;
  return all;
}
std::vector<std::unique_ptr<OutputBinding>>& output_bindings() {
  static std::vector<std::unique_ptr<OutputBinding>> all;
  return all;
}

const Variable* variable_of(const DataSet* ds, int32_t number) {
  if (!ds || number < 1 || number > static_cast<int32_t>(ds->variables.size())) return nullptr;
  return &ds->variables[static_cast<size_t>(number - 1)];
}

const Row* current_row(const DataSetObject* object) {
  const Row* row = static_cast<const Row*>(object->current_row);
  DataSet* ds = state(object);
  return row && ds ? loaded_row(ds, row) : row;
}

// The row bound values come from: the current row, or between rows the first
// row of the current BY group (so BY values are right as soon as a group
// starts), or else the row read last.
const Row* row_for_values(const DataSetObject* object) {
  if (const Row* row = current_row(object)) return row;
  DataSet* ds = state(object);
  if (!ds) return nullptr;
  if (ds->by_mode && ds->group_begin < ds->group_end) return load_row(*ds, ds->group_begin, &ds->group_first);
  return ds->last_row ? loaded_row(ds, ds->last_row) : nullptr;
}

// Copies n bytes; a field of 8 to 16 bytes (a formatted value's usual
// width) as its first 8 bytes and pieces of 4, 2 and 1 for the rest, without
// a call. The pieces never overlap, so that the reader's loads of the same
// pieces are served by these stores.
inline void copy_field(void* out, const void* in, size_t n) {
  if (n < 8 || n > 16) {
    std::memcpy(out, in, n);
    return;
  }
  char* o = static_cast<char*>(out);
  const char* i = static_cast<const char*>(in);
  std::memcpy(o, i, 8);
  size_t at = 8;
  if (n - at >= 8) {
    std::memcpy(o + at, i + at, 8);
    return;
  }
  if ((n - 8) & 4) {
    std::memcpy(o + at, i + at, 4);
    at += 4;
  }
  if ((n - 8) & 2) {
    std::memcpy(o + at, i + at, 2);
    at += 2;
  }
  if ((n - 8) & 1) o[at] = i[at];
}

void copy_padded(char* out, const std::string& text, int32_t length) {
  size_t n = std::min(text.size(), static_cast<size_t>(length));
  std::memcpy(out, text.data(), n);
  std::memset(out + n, ' ', static_cast<size_t>(length) - n);
}

void fill_descriptor(const Variable& v, int32_t number, VariableDescriptor* d) {
  std::memset(d, 0, sizeof *d);
  size_t n = std::min<size_t>(v.name.size(), sizeof d->name_text);
  std::memset(d->name_text, ' ', sizeof d->name_text);
  std::memcpy(d->name_text, v.name.data(), n);
  d->name = v.name.c_str();   // stays valid as long as the data set
  d->name_length = static_cast<int16_t>(v.name.size());
  d->label = v.label.c_str();
  d->label_length = static_cast<int16_t>(whole_characters(v.label, kShownLabelBytes));  // cut between characters
  std::memcpy(d->label_text, v.label.data(), static_cast<size_t>(d->label_length));
  d->type = v.type;
  d->length = v.length;
  d->number = number;
  d->flags = v.flags;
  d->has_format = v.format.present() ? 1 : 0;
  d->format_applied = v.format.present() ? 1 : 0;
  d->format_width = v.format.width;
  d->format_decimals = v.format.decimals;
  std::snprintf(d->format_name, sizeof d->format_name, "%s", v.format.name.c_str());
  d->formatted_width = formatted_width(v);
}

// Reads a blank-padded name of the given length (negative: NUL-terminated).
std::string padded_name(const char* text, int64_t length) {
  if (!text) return "";
  std::string s = length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(length));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

void scaled_row_values(const int32_t* const* columns, size_t r, const double* divisors, size_t n, double* values) {
  size_t k = 0;
#if defined(__SSE2__)
  // Conversion and division of packed doubles round each element as the
  // scalar instructions do; the special codes are put right afterwards.
  const __m128i lowest = _mm_set1_epi32(-kScaledLargest);
  for (; k + 4 <= n; k += 4) {
    const __m128i c = _mm_setr_epi32(columns[k][r], columns[k + 1][r], columns[k + 2][r], columns[k + 3][r]);
    _mm_storeu_pd(values + k, _mm_div_pd(_mm_cvtepi32_pd(c), _mm_loadu_pd(divisors + k)));
    _mm_storeu_pd(values + k + 2, _mm_div_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(c, 0xEE)), _mm_loadu_pd(divisors + k + 2)));
    for (int special = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmplt_epi32(c, lowest))); special != 0;
         special &= special - 1) {
      const size_t j = k + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(special)));
      values[j] = scaled_special_value(columns[j][r]);
    }
  }
#endif
  for (; k < n; ++k) {
    const int32_t code = columns[k][r];
    values[k] = code >= -kScaledLargest ? static_cast<double>(code) / divisors[k] : scaled_special_value(code);
  }
}

void release_bindings() {
  for (auto& b : input_bindings()) delete static_cast<InputState*>(b->host);
  for (auto& b : output_bindings()) delete static_cast<OutputState*>(b->host);
  input_bindings().clear();
  output_bindings().clear();
}

}  // namespace host::data

namespace hostimpl {
using namespace host::data;

// ---- opening, closing, control -------------------------------------------

int32_t host_ds_open(DataSetObject** data_set, const DataSetOpenRequest* request) {
  if (!data_set || !request) return kDsFailed;
  *data_set = nullptr;
  DataSetObject* object = nullptr;
  if (request->name) {
    std::string name = padded_name(request->name, request->name_length);
    object = request->mode == kOpenOutput ? open_output(name) : open_input(name);
  } else if (request->selector == -1) {
    object = open_last_created();
  } else {
    host::log::error("A data set was opened without a name.");
  }
  if (!object) return kDsFailed;
  *data_set = object;
  return 0;
}

int32_t host_ds_close(DataSetObject* data_set, int32_t mode) {
  (void)mode;
  if (!state(data_set)) return kDsFailed;
  return close(data_set, true) ? 0 : kDsFailed;
}

int32_t host_ds_control(DataSetObject* data_set, int32_t code) {
  if (!state(data_set)) return kDsFailed;
  if (code == kDsControlByGroups) return start_by_groups(data_set);
  if (code == kDsControlRewindGroup) return rewind_group(data_set);
  if (code == kDsControlMarkGroupResults) {
    mark_group_results();
    host::output::mark_group_objects();
    return 0;
  }
  if (code == kDsControlDropGroupResults) {
    drop_group_results();
    host::output::drop_group_objects();
    return 0;
  }
  return kDsFailed;
}

// Each new group of a data set with BY variables tells the output system its
// values: the listing prints them in a BY line and the report records them.
int32_t host_ds_next_by_group(DataSetObject* data_set) {
  DataSet* ds = state(data_set);
  if (!ds) return 0;
  const int32_t more = next_by_group(data_set);
  if (more && !ds->by.empty()) {
    std::vector<host::output::ByVariableValue> values;
    for (const ByValue& v : current_by_values()) values.push_back({v.name, v.text, v.numeric, v.number});
    const bool listed = ds->walk_groups++ < ds->listed_groups;
    ds->listed_groups = std::max(ds->listed_groups, ds->walk_groups);
    host::output::set_by_group(values, listed);
  } else if (!more) {
    host::output::clear_by_group();
  }
  return more;
}

int32_t host_ds_set_mode(DataSetObject* data_set, int32_t mode) {
  DataSet* ds = state(data_set);
  if (!ds) return kDsFailed;
  if (static_cast<uint32_t>(mode) == kOpenInput && ds->output) {
    // A work data set written in this step is read back from memory.
    ds->output = false;
    ds->by_mode = false;
    ds->cursor = 0;
  }
  return 0;
}

// ---- rows -------------------------------------------------------------------

int32_t host_ds_read_next(DataSetReadRequest* request) {
  if (!request || !state(request->data_set)) return kDsFailed;
  DataSetObject* object = request->data_set;
  int32_t rc = object->operations->fetch(request);
  object->status = rc;
  object->memory_row = request->row;
  object->current_row = request->row;
  if (rc == 0) ++object->row_count;
  return rc;
}

int32_t host_ds_fetch(DataSetReadRequest* request) {
  if (!request || !state(request->data_set)) return kDsFailed;
  if (request->operation == kReadOpStart) return rewind_group(request->data_set);
  if (request->operation != kReadOpNext) return kDsFailed;
  return host_ds_read_next(request);
}

int32_t host_ds_request(DataSetReadRequest* request) { return host_ds_fetch(request); }

int32_t host_ds_report_io(DataSetReadRequest* request, int32_t status, int32_t mode, DataSetObject* data_set) {
  if (status == 0 || status == kDsEndOfData) return 0;   // the end of the data is not an error
  DataSetObject* object = data_set ? data_set : request ? request->data_set : nullptr;
  host::log::error(std::string(mode == 4 ? "Writing a row to" : "Reading a row of") + " data set " + display_name(object) +
            " failed (status " + std::to_string(status) + ").");
  if (DataSet* ds = state(object); ds && ds->output) ds->failed = true;
  return 0;
}

int32_t host_ds_get_number(DataSetObject* data_set, int32_t number, double* value) {
  DataSet* ds = state(data_set);
  const Variable* v = variable_of(ds, number);
  const Row* row = ds ? current_row(data_set) : nullptr;
  if (!v || !row || !value) return kDsFailed;
  const Value& x = (*row)[static_cast<size_t>(number - 1)];
  *value = v->type == kVarNumeric ? x.number : missing_value('.');
  return v->type == kVarNumeric ? 0 : kDsFailed;
}

int32_t host_ds_get_char(DataSetObject* data_set, int32_t number, int32_t length, char* buffer) {
  DataSet* ds = state(data_set);
  const Variable* v = variable_of(ds, number);
  const Row* row = ds ? current_row(data_set) : nullptr;
  if (!v || !row || !buffer || length < 0) return kDsFailed;
  const Value& x = (*row)[static_cast<size_t>(number - 1)];
  copy_padded(buffer, v->type == kVarCharacter ? x.text : formatted_value(*v, x, length), length);
  return 0;
}

int32_t host_ds_get_formatted(DataSetObject* data_set, int32_t number, int32_t width, char* buffer) {
  DataSet* ds = state(data_set);
  const Variable* v = variable_of(ds, number);
  const Row* row = ds ? current_row(data_set) : nullptr;
  if (!v || !row || !buffer || width < 0) return kDsFailed;
  std::string text = formatted_value(*v, (*row)[static_cast<size_t>(number - 1)], width);
  std::memcpy(buffer, text.data(), static_cast<size_t>(width));
  return 0;
}

// ---- variable information ---------------------------------------------------

int32_t host_ds_find_variable(DataSetObject* data_set, const char* name, int64_t length, int32_t* number, int32_t) {
  DataSet* ds = state(data_set);
  if (number) *number = 0;
  if (!ds) return kDsNoSuchVariable;
  int32_t i = find_variable(*ds, padded_name(name, length));
  if (i < 0) return kDsNoSuchVariable;
  if (number) *number = i + 1;
  return 0;
}

int32_t host_ds_get_variable_info(DataSetObject* data_set, int32_t number, VariableDescriptor* descriptor) {
  const Variable* v = variable_of(state(data_set), number);
  if (!v || !descriptor) return kDsNoSuchVariable;
  fill_descriptor(*v, number, descriptor);
  return 0;
}

// The flag word of a variable, as the procedure sets it (the copy mark of a
// definition copy).
int32_t host_ds_set_variable_flags(DataSetObject* data_set, int32_t number, uint16_t flags) {
  DataSet* ds = state(data_set);
  if (!ds || number < 1 || number > static_cast<int32_t>(ds->variables.size())) return kDsNoSuchVariable;
  ds->variables[static_cast<size_t>(number - 1)].flags = flags;
  return 0;
}

int32_t host_ds_get_variable_count(DataSetObject* data_set) {
  DataSet* ds = state(data_set);
  return ds ? static_cast<int32_t>(ds->variables.size()) : 0;
}

int32_t host_ds_init_descriptor(VariableDescriptor* descriptor) {
  if (!descriptor) return kDsFailed;
  std::memset(descriptor, 0, sizeof *descriptor);
  std::memset(descriptor->name_text, ' ', sizeof descriptor->name_text);
  return 0;
}

int32_t host_ds_attribute(DataSetObject* data_set, int32_t code, void* value) {
  DataSet* ds = state(data_set);
  if (!ds || !value) return kDsFailed;
  switch (code) {
    case kDsAttrObservations:
    case kDsAttrObservationsAlt: *static_cast<int64_t*>(value) = static_cast<int64_t>(ds->row_count); return 0;
    case kDsAttrCreated: *static_cast<double*>(value) = ds->created; return 0;
    case kDsAttrCreatedSeconds: *static_cast<int64_t*>(value) = static_cast<int64_t>(ds->created); return 0;
    case kDsAttrMemberType: {
      char* out = static_cast<char*>(value);
      std::memset(out, ' ', 8);
      std::memcpy(out, ds->member_type.data(), std::min<size_t>(ds->member_type.size(), 8));
      return 0;
    }
    case kDsAttrHasRows: *static_cast<int32_t*>(value) = ds->row_count == 0 ? 0 : 1; return 0;
    case kDsAttrEncoding:
    case kDsAttrDeletedRows:
    case kDsAttrIsView:
    case kDsAttrPendingChanges: *static_cast<int32_t*>(value) = 0; return 0;
    case kDsAttrViewStamp:
    case kDsAttrViewSource: *static_cast<int64_t*>(value) = 0; return 0;
    case kDsAttrSetMemberType: {
      std::string t(static_cast<const char*>(value), 8);
      while (!t.empty() && (t.back() == ' ' || t.back() == '\0')) t.pop_back();
      t = host::text::upper(t);
      if (!valid_name(t)) return kDsFailed;
      ds->member_type = t;
      return 0;
    }
    case kDsAttrSetLabel: {
      uint16_t len;
      std::memcpy(&len, value, 2);
      const std::string_view given(static_cast<const char*>(value) + 2, len);
      std::string label(given.substr(0, whole_characters(given, kShownLabelBytes)));  // cut between characters
      for (char& c : label)
        if (c == '\n' || c == '\r') c = ' ';
      ds->label = label;
      return 0;
    }
    case kDsAttrSetValue: ds->caller_value = *static_cast<const int64_t*>(value); return 0;
    case kDsAttrObservationPlace: {
      auto* place = static_cast<DataSetObservationPlace*>(value);
      const bool grouped = ds->by_mode && !ds->by.empty() && ds->group_end > ds->group_begin;
      const size_t first = grouped ? ds->group_begin : 0;
      if (place->position < 1 || first + static_cast<size_t>(place->position) > ds->row_count) return kDsFailed;
      const size_t row = first + static_cast<size_t>(place->position) - 1;
      place->observation = static_cast<int64_t>(row) + 1;
      place->line = row_line(*ds, row);
      place->file = ds->path.c_str();
      ds->place_by_group.clear();
      if (grouped)
        for (const ByValue& v : current_by_values())
          ds->place_by_group += (ds->place_by_group.empty() ? "" : " ") + v.name + "=" + v.text;
      place->by_group = ds->place_by_group.c_str();
      return 0;
    }
    case kDsAttrGroupRows: {
      const bool grouped = ds->by_mode && ds->group_end > 0;
      const int64_t rows[2] = {grouped ? static_cast<int64_t>(ds->group_begin) : 0,
                               grouped ? static_cast<int64_t>(ds->group_end) : static_cast<int64_t>(ds->row_count)};
      std::memcpy(value, rows, sizeof rows);
      return 0;
    }
    case kDsAttrSetGroupRows: {
      int64_t rows[2];
      std::memcpy(rows, value, sizeof rows);
      if (ds->output || rows[0] < 0 || rows[1] < rows[0] || static_cast<uint64_t>(rows[1]) > ds->row_count)
        return kDsFailed;
      ds->by_mode = true;
      ds->group_begin = ds->cursor = static_cast<size_t>(rows[0]);
      ds->group_end = static_cast<size_t>(rows[1]);
      data_set->current_row = nullptr;
      return 0;
    }
    case kDsAttrFollowsByOrder: {
      DataSetObject* reference = nullptr;
      std::memcpy(&reference, value, sizeof reference);
      return follows_by_order(reference, data_set) ? 0 : kDsFailed;
    }
    case kDsAttrNameGroupOfRow: {
      DataSetGroupRow at;
      std::memcpy(&at, value, sizeof at);
      if (at.reference && at.row < 0) return kDsFailed;
      const std::vector<ByValue> by =
          at.reference ? by_values_of_row(at.reference, data_set, static_cast<size_t>(at.row)) : current_by_values();
      if (at.reference && by.empty()) return kDsFailed;
      // Only the log's heading: the group is not one the step walks, so
      // the report's list of groups and the listing's BY lines (which head
      // printed output) stay with the step's current group.
      host::log::ByValues tag;
      for (const ByValue& v : by) tag.push_back({v.name, v.text, v.numeric, v.number});
      // The lines belong to the group only when it is one of the step's.
      host::log::name_group(std::move(tag), !at.reference || is_group_of(at.reference, by));
      return 0;
    }
    case kDsAttrMultipass: {
      // Every data set of this host can be read again.
      std::memset(value, 0, 16);
      int32_t one = 1;
      std::memcpy(static_cast<char*>(value) + 12, &one, 4);
      return 0;
    }
    case kDsAttrVariableCount: *static_cast<int32_t*>(value) = static_cast<int32_t>(ds->variables.size()); return 0;
    case kDsAttrMarkCopies: *static_cast<int32_t*>(value) = ds->mark_copies; return 0;
    case kDsAttrLabel: {
      const auto len = static_cast<uint16_t>(whole_characters(ds->label, kShownLabelBytes));  // cut between characters
      std::memcpy(value, &len, 2);
      std::memcpy(static_cast<char*>(value) + 2, ds->label.data(), len);
      return 0;
    }
    case kDsAttrName: {
      uint16_t len = static_cast<uint16_t>(data_set->name.length);
      std::memcpy(value, &len, 2);
      std::memcpy(static_cast<char*>(value) + 2, data_set->name.text, len);
      return 0;
    }
    default: return kDsFailed;
  }
}

// BY variables of the first data set against the second: 1 when one is
// missing or of the other type (the caller stops the step), else 0. Groups
// are matched by value, a text whole whatever its variable's length, so a
// length that differs is no conflict; nor is the order of the rows, which
// only a caller that writes them in their order checks
// (kDsAttrFollowsByOrder).
int32_t host_ds_check_conflict(DataSetObject* data_set, DataSetObject* other) {
  DataSet* a = state(data_set);
  DataSet* b = state(other);
  if (!a || !b) return 1;
  for (const ByKey& key : a->by) {
    const Variable& v = a->variables[static_cast<size_t>(key.index)];
    int32_t j = find_variable(*b, v.name);
    if (j < 0) {
      host::log::error("BY variable " + host::text::upper(v.name) + " is not on data set " + display_name(other) + ".");
      return 1;
    }
    const Variable& w = b->variables[static_cast<size_t>(j)];
    if (w.type != v.type) {
      host::log::error("BY variable " + host::text::upper(v.name) + " is " + (v.type == kVarNumeric ? "numeric" : "character") + " on data set " +
                display_name(data_set) + " but not on data set " + display_name(other) + ".");
      return 1;
    }
  }
  return 0;
}

// Matches the second data set to the first's current BY group: 0 when the
// two are the same data or the second has that group (it becomes its current
// group), 1 when the second has no rows for the group, 2 when it cannot be
// matched at all (no BY variables in common).
int32_t host_ds_same_data(DataSetObject* data_set, DataSetObject* other) {
  DataSet* a = state(data_set);
  DataSet* b = state(other);
  if (!a || !b) return 2;
  if (a == b) return 0;
  if (!a->by_mode || a->by.empty()) return 0;
  if (a->group_begin >= a->row_count) return 1;
  const size_t key_row = a->group_begin;
  std::vector<int32_t> indexes;
  for (const ByKey& key : a->by) {
    int32_t j = find_variable(*b, a->variables[static_cast<size_t>(key.index)].name);
    if (j < 0 || b->variables[static_cast<size_t>(j)].type != a->variables[static_cast<size_t>(key.index)].type) return 2;
    indexes.push_back(j);
  }
  auto matches = [&](size_t r) {
    for (size_t k = 0; k < a->by.size(); ++k) {
      const auto ka = static_cast<size_t>(a->by[k].index);
      const auto kb = static_cast<size_t>(indexes[k]);
      if (a->variables[ka].type == kVarNumeric
              ? comparable_bits(number_at(*a, key_row, ka)) != comparable_bits(number_at(*b, r, kb))
              : text_at(*a, key_row, ka) != text_at(*b, r, kb))
        return false;
    }
    return true;
  };
  size_t begin = 0;
  while (begin < b->row_count && !matches(begin)) ++begin;
  if (begin == b->row_count) return 1;
  size_t end = begin;
  while (end < b->row_count && matches(end)) ++end;
  b->by_mode = true;
  b->group_begin = begin;
  b->group_end = end;
  b->cursor = begin;
  other->current_row = nullptr;
  return 0;
}

// ---- input bindings -----------------------------------------------------------

int32_t host_ds_create_binding(DataSetObject* data_set, int32_t count, InputBinding** binding) {
  if (!binding) return kDsFailed;
  *binding = nullptr;
  if (!state(data_set) || count < 0) return kDsFailed;
  auto b = std::make_unique<InputBinding>();
  b->data_set = data_set;
  auto* s = new InputState;
  s->capacity = count;
  b->host = s;
  *binding = b.get();
  input_bindings().push_back(std::move(b));
  return 0;
}

int32_t host_ds_bind_variable(InputBinding* binding, int32_t number, int64_t offset, void* address, int32_t length,
                              int32_t mode, int32_t, int32_t) {
  if (!binding || !binding->host) return kDsFailed;
  auto* s = static_cast<InputState*>(binding->host);
  const Variable* v = variable_of(state(binding->data_set), number);
  if (mode == kBindValueLength) {
    // The length slot of the item just bound for the same variable.
    if (!v || s->items.empty() || s->items.back().index != number - 1 || address != s->items.back().address ||
        (s->items.back().numeric && s->items.back().mode == kBindRaw))
      return kDsFailed;
    s->items.back().length_offset = offset - s->items.back().offset;
    return 0;
  }
  if (!v || length < 0 || (mode != kBindRaw && mode != kBindFormatted)) return kDsFailed;
  if (static_cast<int32_t>(s->items.size()) >= s->capacity) {
    host::log::error("More variables were bound to data set " + display_name(binding->data_set) + " than the binding has room for.");
    return kDsFailed;
  }
  if (mode == kBindRaw && v->type == kVarNumeric && length != 8) return kDsFailed;
  s->items.push_back({number - 1, offset, static_cast<char*>(address), length, mode, v->type == kVarNumeric, nullptr, 0, -1, {}, {}});
  binding->count = static_cast<int32_t>(s->items.size());
  return 0;
}

int32_t host_ds_finish_binding(InputBinding* binding) { return binding && binding->host ? 0 : kDsFailed; }

namespace {

// One bound value of the current row into its place; gives the length of
// the value before its blank padding (a formatted number: the field width).
size_t load_item_value(InputItem& item, char* target, DataSet* ds, DataSetObject* object, bool direct, size_t r,
                       const Row*& row);

void load_item(InputItem& item, char* target, DataSet* ds, DataSetObject* object, bool direct, size_t r,
               const Row*& row) {
  const size_t used = load_item_value(item, target, ds, object, direct, r, row);
  if (item.length_offset < 0) return;
  const auto length = static_cast<int32_t>(used);
  std::memcpy(target + item.length_offset, &length, 4);
}

size_t load_item_value(InputItem& item, char* target, DataSet* ds, DataSetObject* object, bool direct, size_t r,
                       const Row*& row) {
  const size_t index = static_cast<size_t>(item.index);
  if (item.numeric) {
    const double number = direct ? number_at(*ds, r, index) : (*row)[index].number;
    if (item.mode == kBindRaw) {
      std::memcpy(target, &number, 8);
      return 8;
    }
    const auto bits = std::bit_cast<uint64_t>(number);
    if (!item.slots) item.slots = std::make_unique<InputItem::Slot[]>(size_t{1} << InputItem::kSlotBits);
    InputItem::Slot& slot = item.slots[(bits * 0x9E3779B97F4A7C15ull) >> (64 - InputItem::kSlotBits)];
    const std::string* known = slot.text;
    if (known == nullptr || slot.bits != bits) {
      auto it = item.formatted.find(bits);
      if (it == item.formatted.end()) {
        Value x;
        x.number = number;
        std::string text = formatted_value(ds->variables[index], x, item.length);
        if (item.formatted.size() >= kFormattedCacheEntries) {
          std::memcpy(target, text.data(), static_cast<size_t>(item.length));
          return static_cast<size_t>(item.length);
        }
        it = item.formatted.emplace(bits, std::move(text)).first;
      }
      known = &it->second;
      slot.bits = bits;
      slot.text = known;
    }
    copy_field(target, known->data(), static_cast<size_t>(item.length));
    return static_cast<size_t>(item.length);
  }
  if (row == nullptr) row = row_for_values(object);
  const Variable& v = ds->variables[index];
  const Value& x = (*row)[index];
  if (item.mode == kBindRaw || v.type == kVarCharacter) {
    // A text's formatted value is the text itself, blank-padded.
    const size_t length = static_cast<size_t>(item.length);
    const size_t used = std::min(x.text.size(), length);
    std::memcpy(target, x.text.data(), used);
    const size_t blank_to = item.last_target == target ? std::max(used, item.last_used) : length;
    if (blank_to > used) std::memset(target + used, ' ', blank_to - used);
    item.last_target = target;
    item.last_used = used;
    return used;
  }
  std::string text = formatted_value(v, x, item.length);
  std::memcpy(target, text.data(), static_cast<size_t>(item.length));
  return static_cast<size_t>(item.length);
}

// Splits the items into the raw numbers and the rest, when every item goes
// to the caller's base and no two of them share a byte: then the order in
// which they are written does not matter, and the numbers are copied in a
// loop of their own.
void plan_items(InputState* s) {
  s->planned_count = s->items.size();
  s->raw_numbers.clear();
  s->others.clear();
  s->split = false;
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (size_t k = 0; k < s->items.size(); ++k) {
    const InputItem& item = s->items[k];
    if (item.address != nullptr) return;
    if (s->watched(k)) continue;
    const int64_t length = item.numeric && item.mode == kBindRaw ? 8 : item.length;
    spans.emplace_back(item.offset, item.offset + length);
  }
  std::sort(spans.begin(), spans.end());
  for (size_t k = 1; k < spans.size(); ++k)
    if (spans[k].first < spans[k - 1].second) return;
  for (size_t k = 0; k < s->items.size(); ++k) {
    const InputItem& item = s->items[k];
    if (s->watched(k)) continue;
    if (item.numeric && item.mode == kBindRaw) s->raw_numbers.push_back({static_cast<size_t>(item.index), item.offset});
    else s->others.push_back(k);
  }
  s->split = true;
  s->sources.row_count = SIZE_MAX;
}

bool sources_current(const RawSources& sources, const DataSet& ds) {
  return sources.row_count == ds.row_count && sources.columns == ds.columns.data() &&
         sources.column_count == ds.columns.size();
}

// Finds the column of every raw number of the split items.
void find_sources(InputState* s, const DataSet& ds) {
  RawSources& f = s->sources;
  f.columns = ds.columns.data();
  f.column_count = ds.columns.size();
  f.row_count = ds.row_count;
  f.readable_rows = SIZE_MAX;
  f.scaled.clear();
  f.divisors.clear();
  f.scaled_offsets.clear();
  f.numbers.clear();
  f.number_offsets.clear();
  f.zero_offsets.clear();
  for (const RawNumber& n : s->raw_numbers) {
    if (n.index >= ds.columns.size()) {
      f.zero_offsets.push_back(n.offset);
      continue;
    }
    const Column& column = ds.columns[n.index];
    if (column.decimals >= 0) {
      f.scaled.push_back(column.scaled.data());
      f.divisors.push_back(kExactPowersOfTen[column.decimals]);
      f.scaled_offsets.push_back(n.offset);
      f.readable_rows = std::min(f.readable_rows, column.scaled.size());
    } else {
      f.numbers.push_back(column.numbers.data());
      f.number_offsets.push_back(n.offset);
      f.readable_rows = std::min(f.readable_rows, column.numbers.size());
    }
  }
  f.runs.clear();
  for (size_t k = 0; k < f.scaled_offsets.size(); ++k) {
    if (!f.runs.empty() && f.scaled_offsets[k] == f.runs.back().offset + static_cast<int64_t>(8 * f.runs.back().count))
      ++f.runs.back().count;
    else
      f.runs.push_back({k, 1, f.scaled_offsets[k]});
  }
  f.values.assign(f.scaled.size(), 0.0);
}

// The raw numbers of row r (below readable_rows) into their places.
void load_raw_numbers(RawSources& f, size_t r, char* start) {
  const size_t n = f.scaled.size();
  if (n > 0) {
    double* values = f.values.data();
    scaled_row_values(f.scaled.data(), r, f.divisors.data(), n, values);
    for (const RawSources::Run& run : f.runs) std::memcpy(start + run.offset, values + run.first, 8 * run.count);
  }
  for (size_t k = 0; k < f.numbers.size(); ++k) std::memcpy(start + f.number_offsets[k], &f.numbers[k][r], 8);
  for (const int64_t offset : f.zero_offsets) std::memset(start + offset, 0, 8);
}

}  // namespace

int32_t host_ds_load_bound_values(InputBinding* binding, void* base) {
  if (!binding || !binding->host) return kDsFailed;
  DataSet* ds = state(binding->data_set);
  if (!ds) return kDsFailed;
  // The row just fetched: its numbers are read from the columns, without
  // copying the whole row first.
  const bool direct = binding->data_set->current_row == &ds->current && !ds->current_loaded;
  const size_t r = ds->current_index;
  const Row* row = direct ? nullptr : row_for_values(binding->data_set);
  if (!direct && !row) return kDsFailed;
  auto* s = static_cast<InputState*>(binding->host);
  if (s->planned_count != s->items.size()) plan_items(s);
  if (direct && s->split && base != nullptr) {
    char* const start = static_cast<char*>(base);
    if (!sources_current(s->sources, *ds)) find_sources(s, *ds);
    if (r < s->sources.readable_rows) {
      load_raw_numbers(s->sources, r, start);
    } else {
      for (const RawNumber& n : s->raw_numbers) {
        const double number = number_at(*ds, r, n.index);
        std::memcpy(start + n.offset, &number, 8);
      }
    }
    for (const size_t k : s->others)
      load_item(s->items[k], start + s->items[k].offset, ds, binding->data_set, direct, r, row);
    return 0;
  }
  for (size_t k = 0; k < s->items.size(); ++k) {
    InputItem& item = s->items[k];
    char* target = (item.address ? item.address : static_cast<char*>(base));
    if (!target || s->watched(k)) continue;
    load_item(item, target + item.offset, ds, binding->data_set, direct, r, row);
  }
  return 0;
}

namespace {

// The range of a watched number as doubles.
void watched_values(const WatchedNumber& w, double* low, double* high) {
  if (!w.coded || w.low == INT32_MAX) {
    *low = w.low_value;
    *high = w.high_value;
    return;
  }
  *low = w.low_negative ? -0.0 : scaled_value(w.low, w.decimals);
  *high = w.high_negative ? -0.0 : scaled_value(w.high, w.decimals);
}

void stop_coding(WatchedNumber& w) {
  if (!w.coded) return;
  watched_values(w, &w.low_value, &w.high_value);
  w.coded = false;
}

// Widening by a code (negative zero as key 0 with `negative`), as by its
// double: a value not above the smallest replaces it (of two zeros, the
// later one stays); one above the largest replaces it, and between two
// zeros of either sign fmax picks.
inline void widen_code(WatchedNumber& w, int32_t key, bool negative) {
  if (key <= w.low) {
    w.low = key;
    w.low_negative = negative;
  }
  if (key > w.high) {
    w.high = key;
    w.high_negative = negative;
  } else if (key == w.high && negative != w.high_negative) {
    // The library's fmax at run time, as the doubles meet it: a compiler
    // folding it over constant zeros may pick the other one.
    volatile double m = w.high_negative ? -0.0 : 0.0;
    volatile double x = negative ? -0.0 : 0.0;
    w.high_negative = std::signbit(std::fmax(m, x));
  }
}

// Widening by a double; a missing value (NaN) leaves the range alone.
inline void widen_value(WatchedNumber& w, double x) {
  if (std::isnan(x)) return;
  if (std::isnan(w.low_value) || !(x > w.low_value)) w.low_value = x;
  const double m = w.high_value;
  if (std::isnan(m) || x > m) w.high_value = x;
  else if (!(x < m)) w.high_value = std::fmax(m, x);
}

bool is_missing_code(int32_t code) { return code < -kScaledLargest && code != kScaledNegativeZero; }

// Value of row r of a watched number that is not read as codes.
inline double watched_number(const WatchedNumber& w, const DataSet& ds, size_t r) {
  if (w.numbers != nullptr) return r < w.number_rows ? w.numbers[r] : 0.0;
  return number_at(ds, r, w.index);
}

// Finds where each watched number's values come from; a scaled column that
// is no longer one (or gone) has its range turned into doubles.
void find_watch_sources(RangeWatch& watch, const DataSet& ds) {
  watch.columns = ds.columns.data();
  watch.column_count = ds.columns.size();
  watch.row_count = ds.row_count;
  for (WatchedNumber& w : watch.numbers) {
    const Column* column = w.index < ds.columns.size() ? &ds.columns[w.index] : nullptr;
    w.codes = nullptr;
    w.code_rows = 0;
    w.numbers = nullptr;
    w.number_rows = 0;
    if (w.coded && (column == nullptr || column->decimals != w.decimals)) stop_coding(w);
    if (w.coded) {
      w.codes = column->scaled.data();
      w.code_rows = column->scaled.size();
    } else if (column != nullptr && column->decimals < 0) {
      w.numbers = column->numbers.data();
      w.number_rows = column->numbers.size();
    }
  }
}

// Widens the ranges by the window's admitted rows, a column at a time, and
// closes the window.
void close_window(RangeWatch& watch, const DataSet& ds) {
  if (watch.window_end <= watch.window_begin) return;
  const size_t begin = watch.window_begin;
  const size_t end = watch.last_row + 1;
  const size_t n = end - begin;
  const uint8_t* admitted = watch.admitted.data();
  // Every row of the window admitted: the codes' extremes found as it
  // opened are those of the admitted rows.
  const bool all_window = watch.admitted_count == n && end == watch.window_end;
  watch.window_begin = watch.window_end = 0;
  if (watch.admitted_count == 0) return;
  for (WatchedNumber& w : watch.numbers) {
    if (w.codes == nullptr) {
      for (size_t i = 0; i < n; ++i)
        if (admitted[i] != 0) widen_value(w, watched_number(w, ds, begin + i));
      continue;
    }
    // The smallest and largest code of the rows: when neither is a special
    // code (negative zero, a missing value: below every number's), the
    // range takes both as it would take each.
    const size_t coded = w.code_rows > begin ? std::min(end, w.code_rows) - begin : 0;
    const int32_t* codes = coded > 0 ? w.codes + begin : nullptr;
    int32_t low = w.window_low, high = w.window_high;
    if (!all_window) {
      low = INT32_MAX;
      high = INT32_MIN;
      for (size_t i = 0; i < coded; ++i) {
        const bool take = admitted[i] != 0;
        low = std::min(low, take ? codes[i] : INT32_MAX);
        high = std::max(high, take ? codes[i] : INT32_MIN);
      }
      // Rows beyond the stored codes have the value 0.
      for (size_t i = coded; i < n; ++i)
        if (admitted[i] != 0) {
          low = std::min(low, 0);
          high = std::max(high, 0);
        }
    }
    if (low >= -kScaledLargest) {
      if (low != INT32_MAX) {
        widen_code(w, low, false);
        widen_code(w, high, false);
      }
      continue;
    }
    // Special codes among them: each row in turn.
    for (size_t i = 0; i < n; ++i) {
      if (admitted[i] == 0) continue;
      const int32_t code = i < coded ? codes[i] : 0;
      if (code >= -kScaledLargest) widen_code(w, code, false);
      else if (code == kScaledNegativeZero) widen_code(w, 0, true);
    }
  }
}

// Opens the window at row r: which of its rows have a missing watched value.
// It ends with the BY group, as the reading does.
void open_window(RangeWatch& watch, const DataSet& ds, size_t r) {
  const size_t limit = ds.by_mode && ds.group_end > 0 ? ds.group_end : ds.row_count;
  const size_t end = std::max(r + 1, std::min(r + RangeWatch::kWindowRows, limit));
  const size_t n = end - r;
  watch.window_begin = r;
  watch.window_end = end;
  watch.last_row = r;
  watch.admitted_count = 0;
  watch.missing.assign(n, 0);
  watch.admitted.assign(n, 0);
  uint8_t* missing = watch.missing.data();
  for (WatchedNumber& w : watch.numbers) {
    if (w.codes != nullptr) {
      const size_t coded = w.code_rows > r ? std::min(end, w.code_rows) - r : 0;
      const int32_t* codes = coded > 0 ? w.codes + r : nullptr;
      int32_t low = coded < n ? 0 : INT32_MAX;   // rows beyond the stored codes are 0
      int32_t high = coded < n ? 0 : INT32_MIN;
      for (size_t i = 0; i < coded; ++i) {
        const int32_t code = codes[i];
        missing[i] |= static_cast<uint8_t>(is_missing_code(code));
        low = std::min(low, code);
        high = std::max(high, code);
      }
      w.window_low = low;
      w.window_high = high;
    } else {
      for (size_t i = 0; i < n; ++i) missing[i] |= static_cast<uint8_t>(std::isnan(watched_number(w, ds, r + i)));
    }
  }
}

// A worker thread's own state for reading rows by index: the formatted
// texts it has met per item and a row's scaled values. The binding's plan
// and column sources are made when the cache is, on the calling thread, and
// only read afterwards.
struct RowValueCache {
  struct Item {
    std::unordered_map<uint64_t, std::string> formatted;
    // A slot per value by its bits in front of the map, as the items have.
    std::unique_ptr<InputItem::Slot[]> slots;
    // Where the item's last text went and how many of its bytes were not
    // padding: the next text put there re-blanks only those.
    char* last_target = nullptr;
    size_t last_used = 0;
  };
  const InputState* state = nullptr;
  std::vector<Item> items;
  std::vector<double> values;
};

size_t load_item_at(const InputItem& item, RowValueCache::Item& mine, char* target, const DataSet& ds, size_t r) {
  std::unordered_map<uint64_t, std::string>& formatted = mine.formatted;
  const auto index = static_cast<size_t>(item.index);
  if (item.numeric) {
    const double number = number_at(ds, r, index);
    if (item.mode == kBindRaw) {
      std::memcpy(target, &number, 8);
      return 8;
    }
    const auto bits = std::bit_cast<uint64_t>(number);
    if (!mine.slots) mine.slots = std::make_unique<InputItem::Slot[]>(size_t{1} << InputItem::kSlotBits);
    InputItem::Slot& slot = mine.slots[(bits * 0x9E3779B97F4A7C15ull) >> (64 - InputItem::kSlotBits)];
    const std::string* known = slot.text;
    if (known == nullptr || slot.bits != bits) {
      auto it = formatted.find(bits);
      if (it == formatted.end()) {
        Value x;
        x.number = number;
        std::string text = formatted_value(ds.variables[index], x, item.length);
        if (formatted.size() >= kFormattedCacheEntries) {
          std::memcpy(target, text.data(), static_cast<size_t>(item.length));
          return static_cast<size_t>(item.length);
        }
        it = formatted.emplace(bits, std::move(text)).first;
      }
      known = &it->second;
      slot.bits = bits;
      slot.text = known;
    }
    copy_field(target, known->data(), static_cast<size_t>(item.length));
    return static_cast<size_t>(item.length);
  }
  const std::string& text = text_at(ds, r, index);
  const auto length = static_cast<size_t>(item.length);
  const size_t used = std::min(text.size(), length);
  std::memcpy(target, text.data(), used);
  const size_t blank_to = mine.last_target == target ? std::max(used, mine.last_used) : length;
  if (blank_to > used) std::memset(target + used, ' ', blank_to - used);
  mine.last_target = target;
  mine.last_used = used;
  return used;
}

}  // namespace

int32_t host_ds_watch_bound_numbers(InputBinding* binding, const int64_t* offsets, int32_t count) {
  if (!binding || !binding->host || count < 0 || (count > 0 && offsets == nullptr)) return kDsFailed;
  auto* s = static_cast<InputState*>(binding->host);
  RangeWatch& watch = s->watch;
  watch = RangeWatch{};
  s->planned_count = SIZE_MAX;   // the items are split again, with or without the watched ones
  if (count == 0) return 0;
  const DataSet* ds = state(binding->data_set);
  if (!ds) return kDsFailed;
  std::vector<uint8_t> watched(s->items.size(), 0);
  for (int32_t k = 0; k < count; ++k) {
    size_t found = SIZE_MAX;
    for (size_t i = 0; i < s->items.size(); ++i) {
      const InputItem& item = s->items[i];
      if (item.offset != offsets[k] || item.address != nullptr) continue;
      if (found != SIZE_MAX || !item.numeric || item.mode != kBindRaw || watched[i] != 0) return kDsFailed;
      found = i;
    }
    if (found == SIZE_MAX) return kDsFailed;
    watched[found] = 1;
    WatchedNumber w;
    w.item = found;
    w.index = static_cast<size_t>(s->items[found].index);
    if (w.index < ds->columns.size() && ds->columns[w.index].decimals >= 0) {
      w.decimals = ds->columns[w.index].decimals;
      w.coded = true;
    }
    watch.numbers.push_back(w);
  }
  watch.item_watched = std::move(watched);
  watch.on = true;
  return 0;
}

int32_t host_ds_widen_watched(InputBinding* binding, int32_t mode) {
  if (!binding || !binding->host || (mode != 0 && mode != 1)) return kDsFailed;
  auto* s = static_cast<InputState*>(binding->host);
  RangeWatch& watch = s->watch;
  DataSet* ds = state(binding->data_set);
  if (!watch.on || !ds) return kDsFailed;
  if (watch.columns != ds->columns.data() || watch.column_count != ds->columns.size() ||
      watch.row_count != ds->row_count)
    find_watch_sources(watch, *ds);
  if (binding->data_set->current_row == &ds->current) {
    // The row fetched last, judged in its window; a row before the last
    // one visited or beyond the window starts a new window.
    const size_t r = ds->current_index;
    if (watch.window_end <= watch.window_begin || r <= watch.last_row || r >= watch.window_end) {
      close_window(watch, *ds);
      open_window(watch, *ds, r);
    }
    watch.last_row = r;
    const size_t i = r - watch.window_begin;
    if (mode == 0 && watch.missing[i] != 0) return 0;
    watch.admitted[i] = 1;
    ++watch.admitted_count;
    return 1;
  }
  // Another row (between rows: the BY group's first row or the row read
  // last): its doubles, as the load takes them.
  close_window(watch, *ds);
  const Row* row = row_for_values(binding->data_set);
  if (!row) return kDsFailed;
  const size_t n = watch.numbers.size();
  std::vector<double>& values = watch.row_values;
  values.resize(n);
  bool missing = false;
  for (size_t k = 0; k < n; ++k) {
    values[k] = watch.numbers[k].index < row->size() ? (*row)[watch.numbers[k].index].number : 0.0;
    missing |= std::isnan(values[k]);
  }
  if (missing && mode == 0) return 0;
  for (size_t k = 0; k < n; ++k) {
    WatchedNumber& w = watch.numbers[k];
    if (w.coded) {
      stop_coding(w);
      // Its later values as doubles too.
      w.codes = nullptr;
      watch.row_count = SIZE_MAX;
    }
    widen_value(w, values[k]);
  }
  return 1;
}

int32_t host_ds_watched_ranges(InputBinding* binding, double* minima, double* maxima) {
  if (!binding || !binding->host || !minima || !maxima) return kDsFailed;
  auto* s = static_cast<InputState*>(binding->host);
  const DataSet* ds = state(binding->data_set);
  if (!s->watch.on || !ds) return kDsFailed;
  close_window(s->watch, *ds);
  for (size_t k = 0; k < s->watch.numbers.size(); ++k) watched_values(s->watch.numbers[k], &minima[k], &maxima[k]);
  return 0;
}

int32_t host_ds_row_value_cache(InputBinding* binding, void** cache, int32_t release) {
  if (!cache) return kDsFailed;
  if (release == 1) {
    delete static_cast<RowValueCache*>(*cache);
    *cache = nullptr;
    return 0;
  }
  *cache = nullptr;
  if (!binding || !binding->host) return kDsFailed;
  DataSet* ds = state(binding->data_set);
  if (!ds || ds->output) return kDsFailed;
  auto* s = static_cast<InputState*>(binding->host);
  // Values put at fixed addresses would be shared by the threads.
  for (const InputItem& item : s->items)
    if (item.address != nullptr) return kDsFailed;
  if (s->planned_count != s->items.size()) plan_items(s);
  if (s->split && !sources_current(s->sources, *ds)) find_sources(s, *ds);
  auto* made = new RowValueCache;
  made->state = s;
  made->items.resize(s->items.size());
  made->values.assign(s->sources.scaled.size(), 0.0);
  *cache = made;
  return 0;
}

int32_t host_ds_load_row_values(InputBinding* binding, int64_t index, void* base, void* cache) {
  auto* rc = static_cast<RowValueCache*>(cache);
  if (!binding || !binding->host || !rc || !base || rc->state != binding->host) return kDsFailed;
  const DataSet* ds = state(binding->data_set);
  if (!ds) return kDsFailed;
  const bool grouped = ds->by_mode && ds->group_end > 0;
  const size_t first = grouped ? ds->group_begin : 0;
  const size_t limit = grouped ? ds->group_end : ds->row_count;
  if (index < 0 || static_cast<uint64_t>(index) >= limit - std::min(first, limit)) return kDsEndOfData;
  const size_t r = first + static_cast<size_t>(index);
  const InputState* s = rc->state;
  char* const start = static_cast<char*>(base);
  auto load = [&](size_t k) {
    const InputItem& item = s->items[k];
    const size_t used = load_item_at(item, rc->items[k], start + item.offset, *ds, r);
    if (item.length_offset < 0) return;
    const auto length = static_cast<int32_t>(used);
    std::memcpy(start + item.offset + item.length_offset, &length, 4);
  };
  if (s->split) {
    const RawSources& f = s->sources;
    if (r < f.readable_rows) {
      if (const size_t n = f.scaled.size(); n > 0) {
        scaled_row_values(f.scaled.data(), r, f.divisors.data(), n, rc->values.data());
        for (const RawSources::Run& run : f.runs) std::memcpy(start + run.offset, rc->values.data() + run.first, 8 * run.count);
      }
      for (size_t k = 0; k < f.numbers.size(); ++k) std::memcpy(start + f.number_offsets[k], &f.numbers[k][r], 8);
      for (const int64_t offset : f.zero_offsets) std::memset(start + offset, 0, 8);
    } else {
      for (const RawNumber& n : s->raw_numbers) {
        const double number = number_at(*ds, r, n.index);
        std::memcpy(start + n.offset, &number, 8);
      }
    }
    for (const size_t k : s->others) load(k);
    return 0;
  }
  for (size_t k = 0; k < s->items.size(); ++k) load(k);
  return 0;
}

// ---- output bindings ------------------------------------------------------------

int32_t host_ds_create_output_binding(DataSetObject* data_set, int32_t count, int32_t, OutputBinding** binding) {
  if (!binding) return kDsFailed;
  *binding = nullptr;
  DataSet* ds = state(data_set);
  if (!ds || !ds->output || count < 0) return kDsFailed;
  auto b = std::make_unique<OutputBinding>();
  b->data_set = data_set;
  auto* s = new OutputState;
  s->capacity = count;
  b->host = s;
  *binding = b.get();
  output_bindings().push_back(std::move(b));
  return 0;
}

namespace {
int32_t add_output_variable(OutputBinding* binding, Variable v) {
  DataSet* ds = state(binding->data_set);
  auto* s = static_cast<OutputState*>(binding->host);
  if (ds->definitions_finished) return kDsFailed;
  const bool any_names = host::text::upper(host::options::get("VALIDVARNAME").value_or("V7")).rfind("ANY", 0) == 0;
  if (!(any_names ? any_name(v.name) : valid_name(v.name))) {
    host::log::error("\"" + v.name + "\" is not a valid variable name for data set " + display_name(binding->data_set) + ".");
    return kDsFailed;
  }
  if (find_variable(*ds, v.name) >= 0) {
    host::log::error("Variable " + v.name + " is defined twice in data set " + display_name(binding->data_set) + ".");
    return kDsFailed;
  }
  if (binding->count >= s->capacity) {
    host::log::error("More variables were defined for data set " + display_name(binding->data_set) + " than the binding has room for.");
    return kDsFailed;
  }
  ds->variables.push_back(std::move(v));
  ++binding->count;
  return 0;
}
}  // namespace

int32_t host_ds_define_variable(OutputBinding* binding, const VariableDescriptor* d, int64_t offset, void* address) {
  if (!binding || !binding->host || !d) return kDsFailed;
  Variable v;
  v.name = d->name ? padded_name(d->name, d->name_length > 0 ? d->name_length : -1)
                   : padded_name(d->name_text, d->name_length > 0 ? d->name_length : static_cast<int64_t>(sizeof d->name_text));
  v.type = d->type == kVarCharacter ? kVarCharacter : kVarNumeric;
  v.length = v.type == kVarNumeric ? 8 : d->length;
  if (v.type == kVarCharacter && (v.length < 1 || v.length > 32767)) return kDsFailed;
  if (d->label && d->label_length > 0) v.label = std::string(d->label, static_cast<size_t>(d->label_length));
  for (char& c : v.label)
    if (c == '\n' || c == '\r') c = ' ';
  while (!v.label.empty() && v.label.back() == ' ') v.label.pop_back();
  if (d->has_format) {
    v.format.name = d->format_name;
    v.format.width = d->format_width;
    v.format.decimals = d->format_decimals;
  }
  v.bound_address = static_cast<const char*>(address);
  v.bound_offset = offset;
  v.from_base = address == nullptr;
  return add_output_variable(binding, std::move(v));
}

int32_t host_ds_copy_definitions(OutputBinding* binding, DataSetObject* source, const int32_t* numbers, int32_t count,
                                 int32_t) {
  if (!binding || !binding->host) return kDsFailed;
  DataSet* src = state(source);
  if (!src) return kDsFailed;
  if (!numbers) count = static_cast<int32_t>(src->variables.size());
  for (int32_t i = 0; i < count; ++i) {
    int32_t number = numbers ? (numbers[i] < 0 ? -numbers[i] : numbers[i]) : i + 1;
    const Variable* sv = variable_of(src, number);
    if (!sv) return kDsFailed;
    Variable v;
    v.name = sv->name;
    v.type = sv->type;
    v.length = sv->length;
    v.format = sv->format;
    v.label = sv->label;
    v.copy_source = source;
    v.copy_number = number;
    v.copied_marked = (sv->flags & kVarFlagCopyMark) != 0;
    if (int32_t rc = add_output_variable(binding, std::move(v)); rc != 0) return rc;
  }
  return 0;
}

int32_t host_ds_finish_output_binding(OutputBinding* binding) {
  if (!binding || !binding->host) return kDsFailed;
  state(binding->data_set)->definitions_finished = true;
  return 0;
}

int32_t host_ds_store_bound_values(OutputBinding* binding, void* base) {
  if (!binding || !binding->host) return kDsFailed;
  DataSet* ds = state(binding->data_set);
  ds->pending.assign(ds->variables.size(), Value{});
  for (size_t i = 0; i < ds->variables.size(); ++i) {
    const Variable& v = ds->variables[i];
    Value& out = ds->pending[i];
    if (v.copy_source) {
      const Row* row = row_for_values(v.copy_source);
      if (row) out = (*row)[static_cast<size_t>(v.copy_number - 1)];
      else out.number = missing_value('.');
      continue;
    }
    const char* at = v.from_base ? static_cast<const char*>(base) : v.bound_address;
    if (!at) {
      out.number = missing_value('.');
      continue;
    }
    at += v.bound_offset;
    if (v.type == kVarNumeric) {
      std::memcpy(&out.number, at, 8);
    } else {
      out.text.assign(at, static_cast<size_t>(v.length));
      size_t z = out.text.find('\0');
      if (z != std::string::npos) out.text.resize(z);
      while (!out.text.empty() && out.text.back() == ' ') out.text.pop_back();
    }
  }
  return 0;
}

// ---- formats ----------------------------------------------------------------------

int32_t host_prepare_formats(DataSetObject* data_set, int32_t, const int32_t* numbers, int32_t count) {
  DataSet* ds = state(data_set);
  if (!ds || count < 0 || (count > 0 && !numbers)) return 1;
  int32_t result = 0;
  for (int32_t i = 0; i < count; ++i) {
    int32_t number = numbers[i] < 0 ? -numbers[i] : numbers[i];
    if (!variable_of(ds, number)) {
      result = 1;
      continue;
    }
    ds->variables[static_cast<size_t>(number - 1)].formats_prepared = true;
  }
  return result;
}

int32_t host_format_text(char* buffer, int64_t size, const char* format, va_list ap) {
  if (!buffer || size <= 0 || !format) return 0;
  std::string text = host::log::format(format, ap, nullptr);
  size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

int32_t host_format_numeric_value(const VariableDescriptor* descriptor, void*, const double* value, char* buffer,
                                  int32_t width) {
  if (!descriptor || !value || !buffer || width < 0) return kDsFailed;
  Variable v;
  v.type = kVarNumeric;
  if (descriptor->has_format) {
    v.format.name = descriptor->format_name;
    v.format.width = descriptor->format_width;
    v.format.decimals = descriptor->format_decimals;
  }
  Value x;
  x.number = *value;
  std::string text = formatted_value(v, x, width);
  std::memcpy(buffer, text.data(), static_cast<size_t>(width));
  return 0;
}

int32_t host_format_char_value(const VariableDescriptor* descriptor, void*, const char* value, char* buffer,
                               int32_t width) {
  if (!descriptor || !value || !buffer || width < 0) return kDsFailed;
  int32_t length = descriptor->length > 0 ? descriptor->length : width;
  std::string text(value, static_cast<size_t>(length));
  int32_t shown = descriptor->has_format && descriptor->format_width > 0 ? std::min(descriptor->format_width, width) : width;
  text.resize(static_cast<size_t>(shown), ' ');
  text.resize(static_cast<size_t>(width), ' ');
  std::memcpy(buffer, text.data(), static_cast<size_t>(width));
  return 0;
}

}  // namespace hostimpl
