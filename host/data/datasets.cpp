// Data sets of a step: opening by name, the fetch and write operations of a
// DataSetObject, BY groups, closing and committing outputs, and the end of a
// step.
#include "host/data/datasets.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <new>

#include "host/data/libraries.h"
#include "host/data/model.h"
#include "host/output/report.h"
#include "host/data/step_files.h"
#include "host/files.h"
#include "host/log/log.h"
#include "host/pool/pool.h"
#include "host/text.h"
#include "host/vector/services.h"

namespace host::data {
namespace {

// Keeps the data sets of a running step in one owning list and moves rows in and out of them. An
// input's CSV file is read when it is opened; fetches then advance a cursor over row numbers, and
// values are copied into a row only when loaded_row asks. Written rows gather in columns in memory
// and go to disk when the output is closed. BY variables must be set before groups are walked, and
// each group narrows the range the cursor covers. end_step closes what is still open and empties
// the list, so object pointers from the step must not be used after it.
std::vector<std::unique_ptr<DataSet>>& open_sets() {
  static std::vector<std::unique_ptr<DataSet>> sets;
  return sets;
}

// The data set whose BY groups the step walks.
DataSetObject* g_by_source = nullptr;

// An output data set of the step could not be written; for want of memory.
bool g_write_failed = false;
bool g_write_out_of_memory = false;

// The data set written last in the session ("lib.member"), the default input.
std::string& last_created() {
  // Set only after an output was written successfully, so a failed write leaves the earlier
  // default input in place. It is not reset between steps.
  static std::string name;
  return name;
}

using host::text::upper;

int32_t fetch_row(DataSetReadRequest* request);
int32_t write_row(DataSetObject* object);
const DataSetOperations kOperations = {&fetch_row, &write_row};

// The returned pointer belongs to the list and is valid until end_step clears it. The DataSet sits
// behind a unique_ptr, so its address stays the same when the list grows; the pointers stored
// below depend on that.
DataSet* make_data_set(const std::string& library, const std::string& member, const std::string& path, bool output) {
  auto ds = std::make_unique<DataSet>();
  ds->library = library;
  ds->member = member;
  ds->path = path;
  ds->output = output;
  ds->object.operations = &kOperations;
  // state() casts this pointer back to a DataSet, which is how every operation gets from the
  // object to its host data.
  ds->object.host = ds.get();
  std::string shown = library + "." + upper(member);
  std::snprintf(ds->object.name.text, sizeof ds->object.name.text, "%s", shown.c_str());
  ds->object.name.text_pointer = ds->object.name.text;
  // Counted from the stored text, not from the full name: snprintf cuts a name that is too long
  // for the buffer, and display_name reads exactly this many characters.
  ds->object.name.length = static_cast<int64_t>(std::strlen(ds->object.name.text));
  ds->created = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  DataSet* raw = ds.get();
  open_sets().push_back(std::move(ds));
  return raw;
}

// Splits at the first dot, so "a.b.c" gives library A and member "b.c". The library is put in
// upper case but the member keeps the case it was typed in, because it becomes part of the file
// name.
bool split_name(const std::string& name, std::string* library, std::string* member, std::string* why) {
  size_t dot = name.find('.');
  *library = dot == std::string::npos ? "WORK" : upper(name.substr(0, dot));
  *member = dot == std::string::npos ? name : name.substr(dot + 1);
  // The library is checked only when the name gave one; the default WORK needs no check.
  if (!valid_name(*member) || (dot != std::string::npos && !valid_name(*library))) {
    *why = "\"" + host::text::cut_for_message(name) + "\" is not a valid data set name.";
    return false;
  }
  return true;
}

// BY key comparison of two rows under the given keys: <0, 0, >0 in BY
// order; *which gets the key position that decided.
int compare_keys(const DataSet& ds, const std::vector<ByKey>& keys, size_t a, size_t b, size_t* which) {
  for (size_t k = 0; k < keys.size(); ++k) {
    const ByKey& key = keys[k];
    const auto index = static_cast<size_t>(key.index);
    const Variable& v = ds.variables[index];
    int c = 0;
    if (v.type == kVarNumeric) {
      // Comparing unsigned integers gives any two values a definite order, which < on doubles
      // would not do for a NaN.
      uint64_t kx = comparable_bits(number_at(ds, a, index)), ky = comparable_bits(number_at(ds, b, index));
      c = kx < ky ? -1 : kx > ky ? 1 : 0;
    } else {
      // std::string compares bytes as unsigned values, so "B" (66) comes before "a" (97).
      // sort_hint describes the same order to the user, and the two must agree.
      const std::string& x = text_at(ds, a, index);
      const std::string& y = text_at(ds, b, index);
      c = x < y ? -1 : x > y ? 1 : 0;   // trailing blanks are trimmed
    }
    // Only the sign is turned, so a descending key reverses missing values along with the rest.
    if (key.descending) c = -c;
    if (c != 0) {
      // which may be null, and it is left untouched when the rows are equal under all keys.
      if (which) *which = k;
      return c;
    }
  }
  return 0;
}

int compare_by(const DataSet& ds, size_t a, size_t b, size_t* which) { return compare_keys(ds, ds.by, a, b, which); }

// A value as a message quotes it: a long text cut, as every message cuts
// a word of the user's.
std::string value_text(const Variable& v, const Value& x) {
  if (v.type == kVarNumeric) return number_text(x.number);
  return "'" + host::text::cut_for_message(x.text) + "'";
}

// Moves to the next row without copying its values. The row handed out is the same object each
// time, so its contents belong to the current position only and are not valid until loaded_row has
// filled it.
int32_t fetch_row(DataSetReadRequest* request) {
  DataSetObject* object = request->data_set;
  DataSet* ds = state(object);
  if (!ds || ds->output) {
    request->row = nullptr;
    return kDsFailed;
  }
  // Between entering BY-group processing and the first group (the step's
  // one-time set-up reads the input then) the whole data set is current.
  size_t limit = ds->by_mode && ds->group_end > 0 ? ds->group_end : ds->row_count;
  if (ds->cursor < limit) {
    ds->current_index = ds->cursor++;
    // Without this reset loaded_row would take the values of the previous row for those of the new
    // one.
    ds->current_loaded = false;
    const Row* row = &ds->current;
    request->row = row;
    object->current_row = row;
    ds->last_row = row;
    return 0;
  }
  request->row = nullptr;
  object->current_row = nullptr;
  return kDsEndOfData;
}

// Appends a copy of the pending row. The pending values are not cleared here, so one that is not
// set again appears in the next row too.
int32_t write_row(DataSetObject* object) {
  DataSet* ds = state(object);
  if (!ds || !ds->output || ds->closed) return kDsFailed;
  // The sizes differ when variables were defined since the last write, or after drop_group_results
  // emptied the pending row.
  if (ds->pending.size() != ds->variables.size()) ds->pending.resize(ds->variables.size());
  append_row(ds, ds->pending);
  object->status = 0;
  return 0;
}

}  // namespace

// A null object gives a null state, so callers test the result once instead of testing both
// pointers.
DataSet* state(const DataSetObject* object) { return object ? static_cast<DataSet*>(object->host) : nullptr; }

namespace {
// text_at returns a reference, so the empty text it falls back on has to outlive the call.
const std::string kNoText;
}  // namespace


// A column that is absent or shorter than the row number reads as empty text, as for a variable
// defined after rows were written.
const std::string& text_at(const DataSet& ds, size_t r, size_t variable) {
  if (variable >= ds.columns.size()) return kNoText;
  const std::vector<std::string>& texts = ds.columns[variable].texts;
  return r < texts.size() ? texts[r] : kNoText;
}

Value value_at(const DataSet& ds, size_t r, size_t variable) {
  Value v;
  if (ds.variables[variable].type == kVarNumeric) v.number = number_at(ds, r, variable);
  else v.text = text_at(ds, r, variable);
  return v;
}

int64_t row_line(const DataSet& ds, size_t r) {
  if (r < ds.row_lines.size()) return ds.row_lines[r];
  return ds.row_lines.empty() && ds.first_row_line > 0 && r < ds.row_count ? ds.first_row_line + static_cast<int64_t>(r) : 0;
}

// How to sort a file for its BY variables, in R's and pandas' words as
// well: rows are compared byte by byte (upper case before lower case) with
// missing values first, which neither a plain order() in R nor pandas'
// sort_values() does by default.
std::string sort_hint(const DataSet& ds, const std::vector<ByKey>& by) {
  std::string keys, columns;
  bool any_descending = false;
  for (const ByKey& key : by) {
    const std::string name = host::text::cut_for_message(ds.variables[static_cast<size_t>(key.index)].name);
    // For BY variables g and x, keys becomes d$g, d$x for R and columns becomes "g", "x" for
    // pandas.
    keys += (keys.empty() ? "d$" : ", d$") + name;
    columns += (columns.empty() ? "\"" : ", \"") + name + "\"";
    any_descending |= key.descending;
  }
  const std::string hint = "Sort the rows by the BY variables first, in byte order (\"B\" before \"a\") with missing values "
                           "first";
  // A DESCENDING variable reverses its order, missing values last.
  if (any_descending) return hint + " (reversed for a DESCENDING variable).";
  // Reached only when no key is descending, since both commands sort all their columns in
  // ascending order.
  return hint + "; in R: d[order(" + keys + ", na.last = FALSE, method = \"radix\"), ] (a plain order() puts \"a\" "
         "before \"B\" and missing values last); in pandas: d.sort_values([" + columns +
         "], na_position=\"first\") (its default puts missing values last).";
}

const Row* load_row(const DataSet& ds, size_t r, Row* row) {
  const size_t n = ds.variables.size();
  if (row->size() != n) row->resize(n);
  // Every row of a pass comes through here: the columns are read directly
  // and a numeric value's empty text is left alone.
  const size_t stored = std::min(n, ds.columns.size());
  for (size_t c = 0; c < n; ++c) {
    Value& v = (*row)[c];
    if (ds.variables[c].type == kVarNumeric) {
      v.number = c < stored ? number_at(ds, r, c) : 0.0;
      if (!v.text.empty()) v.text.clear();
    } else {
      v.number = 0;
      v.text = text_at(ds, r, c);
    }
  }
  return row;
}

// Second half of a fetch: fills the shared row on first use and returns at once on later calls for
// the same position. A pointer to any other row is passed back unchanged.
const Row* loaded_row(DataSet* ds, const Row* row) {
  if (row == &ds->current && !ds->current_loaded) {
    load_row(*ds, ds->current_index, &ds->current);
    ds->current_loaded = true;
  }
  return row;
}

void append_row(DataSet* ds, const Row& row) {
  const size_t n = ds->variables.size();
  // A variable defined after rows were written has default values there.
  if (ds->columns.size() < n) ds->columns.resize(n);
  for (size_t c = 0; c < n; ++c) {
    Column& column = ds->columns[c];
    const Value v = c < row.size() ? row[c] : Value{};
    if (ds->variables[c].type == kVarNumeric) {
      // A column with decimals of 0 or more holds its values in scaled, so it is turned into plain
      // doubles before one can be appended.
      if (column.decimals >= 0) unscale_column(&column);
      // Brings the column to exactly row_count entries, so the new value lands at the index of the
      // new row. A variable defined after 3 rows gets 0.0 at indexes 0 to 2 and its first value at
      // 3. A column left one too long by an append that threw is cut back.
      column.numbers.resize(ds->row_count, 0.0);
      column.numbers.push_back(v.number);
    } else {
      column.texts.resize(ds->row_count);
      column.texts.push_back(v.text);
    }
  }
  // Raised last, because the loop uses the old count as the index of the new row.
  ++ds->row_count;
}

void unscale_column(Column* column) {
  NumberColumn numbers(column->scaled.size());
  for (size_t r = 0; r < numbers.size(); ++r) numbers[r] = scaled_value(column->scaled[r], column->decimals);
  column->numbers = std::move(numbers);
  column->scaled = {};
  // Marks the column as plain doubles. It has to follow the loop, which still needs the old number
  // of decimals.
  column->decimals = -1;
}

// Ignores case and returns the first match, or -1 if there is none; callers must test for that
// before using the result as an index.
int32_t find_variable(const DataSet& ds, std::string_view name) {
  std::string u = upper(name);
  for (size_t i = 0; i < ds.variables.size(); ++i)
    if (upper(ds.variables[i].name) == u) return static_cast<int32_t>(i);
  return -1;
}

std::string display_name(const DataSetObject* object) {
  return object ? std::string(object->name.text, static_cast<size_t>(object->name.length)) : std::string();
}

// An empty result means failure, with the reason in why. A path that is returned need not exist
// when reading.
std::string resolve_path(const std::string& name, bool for_output, std::string* why) {
  std::string library, member;
  if (!split_name(name, &library, &member, why)) return "";
  auto dir = host::library_dir(library);
  if (!dir) {
    *why = "Library " + library + " is not assigned.";
    return "";
  }
  std::string base = *dir + "/";
  // An output takes the member name exactly as typed and does not look for a file in another case.
  if (for_output) return base + member + ".csv";
  std::error_code ec;
  // For "Sales" this tries Sales.csv, sales.csv and SALES.csv in that order, and the first that
  // exists wins.
  for (const std::string& m : {member, host::text::lower(member), upper(member)}) {
    if (std::filesystem::exists(base + m + ".csv", ec)) return base + m + ".csv";
  }
  // None was found: the name as typed is returned so that open_input can show the path in its
  // message.
  return base + member + ".csv";
}

DataSetObject* open_input(const std::string& name) {
  std::string why;
  std::string path = resolve_path(name, false, &why);
  if (path.empty()) {
    host::log::error(why);
    // DATA=mroz.csv reads as the member CSV of a library MROZ.
    std::string library, member;
    if (split_name(name, &library, &member, &why) && upper(member) == "CSV" && !host::library_dir(library))
      host::log::write(host::log::kNote, 0, 0, host::file_name_hint(name));
    return nullptr;
  }
  std::string library, member;
  // The result is not tested because resolve_path has already split the same name successfully.
  split_name(name, &library, &member, &why);
  host::output::set_step_data(library + "." + upper(member));
  std::error_code ec;
  // If the test itself fails, ec is set and the file is not reported as absent; read_csv then
  // tries it.
  if (!std::filesystem::exists(path, ec) && !ec) {
    host::log::error("Data set " + library + "." + upper(member) + " does not exist (file " + path + ").");
    return nullptr;
  }
  // A report file of the run must never replace a data set it read.
  host::files::protect(path, "the data set " + library + "." + upper(member));
  host::files::protect(path + ".meta", "the sidecar of data set " + library + "." + upper(member));
  std::string error;
  DataSet* ds = make_data_set(library, member, path, false);
  if (!read_csv(path, ds, &error)) {
    host::log::error(error);
    // The entry stays in the list until the step ends; marked closed, it is passed over by
    // end_step.
    ds->closed = true;
    return nullptr;
  }
  return &ds->object;
}

// Writes no data yet: rows gather in memory until close. A step can therefore read a data set and
// write one of the same name, as the input was read in full when it was opened.
DataSetObject* open_output(const std::string& name) {
  std::string why;
  std::string path = resolve_path(name, true, &why);
  if (path.empty()) {
    host::log::error(why);
    return nullptr;
  }
  std::string library, member;
  split_name(name, &library, &member, &why);
  host::files::protect(path, "the data set " + library + "." + upper(member));
  host::files::protect(path + ".meta", "the sidecar of data set " + library + "." + upper(member));
  return &make_data_set(library, member, path, true)->object;
}

DataSetObject* open_last_created() {
  if (last_created().empty()) {
    host::log::error("There is no data set to read: no DATA= was given and no data set has been created yet.");
    return nullptr;
  }
  return open_input(last_created());
}

bool set_by_variables(DataSetObject* object, const std::vector<ByVariable>& variables, bool notsorted) {
  DataSet* ds = state(object);
  if (!ds) return false;
  std::vector<ByKey> keys;
  for (const ByVariable& b : variables) {
    int32_t i = find_variable(*ds, b.name);
    if (i < 0) {
      host::log::error("BY variable " + upper(b.name) + " is not on data set " + display_name(object) + ".");
      return false;
    }
    keys.push_back({i, b.descending});
  }
  // Stored only after all names were found, so an unknown variable leaves the earlier BY list as
  // it was.
  ds->by = std::move(keys);
  ds->notsorted = notsorted;
  return true;
}

// Checks the other data set against the first one's BY order. True also covers the cases with
// nothing to check: the same data set, NOTSORTED, no BY variables, or a BY variable that is absent
// or of another type.
bool follows_by_order(DataSetObject* data_set, DataSetObject* other) {
  const DataSet* a = state(data_set);
  const DataSet* b = state(other);
  if (!a || !b || a == b || a->notsorted || a->by.empty()) return true;
  std::vector<ByKey> keys;
  for (const ByKey& key : a->by) {
    const int32_t i = find_variable(*b, a->variables[static_cast<size_t>(key.index)].name);
    if (i < 0 || b->variables[static_cast<size_t>(i)].type != a->variables[static_cast<size_t>(key.index)].type)
      return true;
    // The index is the variable's position in the other data set, which may differ from that in
    // the first; the direction comes from the first.
    keys.push_back({i, key.descending});
  }
  size_t which = 0;
  // Neighbours in order mean the whole file is in order, so one pass is enough and the first break
  // is the one reported.
  for (size_t r = 1; r < b->row_count; ++r) {
    if (compare_keys(*b, keys, r - 1, r, &which) <= 0) continue;
    const ByKey& key = keys[which];
    const Variable& v = b->variables[static_cast<size_t>(key.index)];
    host::log::error("Data set " + display_name(other) + " is not sorted in " +
                     (key.descending ? "descending" : "ascending") + " sequence of the BY variable " + upper(v.name) +
                     ": observation " + std::to_string(r + 1) + " (line " + std::to_string(row_line(*b, r)) + " of " +
                     b->path + ") has " + upper(v.name) + " = " +
                     value_text(v, value_at(*b, r, static_cast<size_t>(key.index))) + " after " +
                     value_text(v, value_at(*b, r - 1, static_cast<size_t>(key.index))) + ".");
    host::log::write(host::log::kNote, 0, 0, sort_hint(*b, keys));
    return false;
  }
  return true;
}

bool close(DataSetObject* object, bool explicit_close) {
  DataSet* ds = state(object);
  if (!ds || ds->closed) return true;
  // Set before anything can fail, so a later call, such as the one from end_step, does not write
  // or report the data set again.
  ds->closed = true;
  object->current_row = nullptr;
  if (!ds->output) return true;
  if (ds->failed || object->error_flag) {
    host::log::error("Data set " + display_name(object) + " was not written because writing it failed.");
    g_write_failed = true;
    return false;
  }
  if (ds->variables.empty()) {
    // A CSV file cannot hold a data set without variables.
    if (explicit_close) return true;
    host::log::write(host::log::kWarning, 0, 0, "Data set " + display_name(object) + " was not written: it has no variables.");
    return true;
  }
  std::string error;
  if (!write_csv(*ds, &error)) {
    host::log::error(error + " Data set " + display_name(object) + " was not written; the previous one, if any, is unchanged.");
    g_write_failed = true;
    // The kind of failure is known only from the start of the message, so write_csv must keep
    // these words there for end_step to report lack of memory.
    if (error.rfind("Out of memory", 0) == 0) g_write_out_of_memory = true;
    return false;
  }
  last_created() = ds->library + "." + ds->member;
  host::log::write(host::log::kNote, 0, 0,
                   "The data set " + display_name(object) + " has " + std::to_string(ds->row_count) + " observations and " +
                       std::to_string(ds->variables.size()) + " variables.");
  return true;
}

// Returns false if an output failed to be written at any time in the step, including in an earlier
// close. A failed status of 112 or more discards outputs that are still open; those closed before
// stay written.
bool end_step(int32_t status, bool* out_of_memory) {
  // A name opened for output more than once in the step is warned about once.
  std::vector<std::string> warned;
  bool memory = false;
  for (auto& ds : open_sets()) {
    if (ds->closed) continue;
    // Memory that runs out while one data set is written or told about
    // fails that one; the others are still written and the step's files
    // still removed.
    try {
      if (ds->output && status >= 112) {
        ds->closed = true;
        const std::string name = display_name(&ds->object);
        if (std::find(warned.begin(), warned.end(), name) != warned.end()) continue;
        warned.push_back(name);
        host::log::write(host::log::kWarning, 0, 0, "Data set " + name + " was not replaced because the step failed.");
        continue;
      }
      close(&ds->object);
    } catch (const std::bad_alloc&) {
      ds->closed = true;
      g_write_failed = true;
      memory = true;
      host::pool::release_reserve();
      // Building the message needs memory too. If that fails the message is given up, so that the
      // loop and the clean-up after it still run.
      try {
        host::log::error("Out of memory: data set " + display_name(&ds->object) +
                         " was not written; the previous one, if any, is unchanged.");
      } catch (const std::bad_alloc&) {
      }
    }
  }
  release_bindings();
  // Points into a data set of the list, so it is reset before the list is cleared.
  g_by_source = nullptr;
  open_sets().clear();
  close_step_files();
  // Taken before the flags are reset for the next step.
  const bool written = !g_write_failed;
  g_write_failed = false;
  if (out_of_memory) *out_of_memory = memory || g_write_out_of_memory;
  g_write_out_of_memory = false;
  return written;
}

void set_mark_copies(DataSetObject* object, int32_t value) {
  if (DataSet* ds = state(object)) ds->mark_copies = value;
}

// ---- BY groups ----------------------------------------------------------------

int32_t start_by_groups(DataSetObject* object) {
  DataSet* ds = state(object);
  if (!ds || ds->output) return kDsFailed;
  ds->by_mode = true;
  // A group_end of 0 tells fetch_row that no group has been formed yet, so it offers the whole
  // data set.
  ds->group_begin = ds->group_end = 0;
  ds->cursor = 0;
  ds->walk_groups = 0;
  object->current_row = nullptr;
  return 0;
}

// Each group starts where the last one ended. BY values 1, 1, 2, 2, 2 give rows 0 to 1, then rows
// 2 to 4, and the third call returns 0.
int32_t next_by_group(DataSetObject* object) {
  DataSet* ds = state(object);
  if (!ds || ds->output) return 0;
  if (!ds->by_mode) start_by_groups(object);
  size_t begin = ds->group_end, n = ds->row_count;
  object->current_row = nullptr;
  if (begin >= n) {
    // With cursor and group_end both at the row count, later fetches report end of data instead of
    // repeating the last group.
    ds->group_begin = ds->group_end = ds->cursor = n;
    if (g_by_source == object) g_by_source = nullptr;
    return 0;
  }
  // The whole order is checked before the first group is handed out, so
  // that on unsorted data the sort error is the step's first message and no
  // group is analysed.
  size_t unsorted = n;
  size_t which = 0;
  if (!ds->notsorted && !ds->by.empty()) {
    if (begin == 0) {
      for (size_t i = 1; i < n && unsorted == n; ++i)
        if (compare_by(*ds, i - 1, i, &which) > 0) unsorted = i;
    } else if (compare_by(*ds, begin - 1, begin, &which) > 0) {
      unsorted = begin;
    }
  }
  if (unsorted < n) {
    begin = unsorted;
    {
      const ByKey& key = ds->by[which];
      const Variable& v = ds->variables[static_cast<size_t>(key.index)];
      host::log::error("Data set " + display_name(object) + " is not sorted in " + (key.descending ? "descending" : "ascending") +
                " sequence of the BY variable " + upper(v.name) + ": observation " + std::to_string(begin + 1) + " (line " +
                std::to_string(row_line(*ds, begin)) + " of " + ds->path + ") has " +
                upper(v.name) + " = " + value_text(v, value_at(*ds, begin, static_cast<size_t>(key.index))) +
                " after " + value_text(v, value_at(*ds, begin - 1, static_cast<size_t>(key.index))) + ".");
      host::log::write(host::log::kNote, 0, 0, sort_hint(*ds, ds->by));
      // The walk is ended before the stop is requested, so no rows can be fetched from it
      // afterwards.
      ds->group_begin = ds->group_end = ds->cursor = n;
      hostimpl::host_stop_procedure(3000, 0);
      return 0;
    }
  }
  // end is one past the last row. Only adjacent equal rows are joined, so under NOTSORTED the same
  // BY value can return as a separate group.
  size_t end = begin + 1;
  if (ds->by.empty()) {
    end = n;
  } else {
    while (end < n && compare_by(*ds, begin, end, nullptr) == 0) ++end;
  }
  ds->group_begin = begin;
  ds->group_end = end;
  ds->cursor = begin;
  g_by_source = object;
  return 1;
}

namespace {

ByValue by_value_at(const DataSet& ds, size_t row, size_t index) {
  const Variable& v = ds.variables[index];
  const Value x = value_at(ds, row, index);
  ByValue b;
  b.name = v.name;
  std::string text = formatted_value(v, x, formatted_width(v));
  size_t first = text.find_first_not_of(' ');
  size_t last = text.find_last_not_of(' ');
  // The formatted text is padded to its width, so blanks are trimmed on both sides; a text of
  // blanks alone becomes empty.
  b.text = first == std::string::npos ? "" : text.substr(first, last - first + 1);
  b.numeric = v.type == kVarNumeric;
  b.number = b.numeric ? x.number : 0;
  return b;
}

}  // namespace

// Reads the first row of the group, which stands for all of them as their BY values are equal. The
// list is empty before the first group and after the last.
std::vector<ByValue> current_by_values() {
  std::vector<ByValue> values;
  DataSet* ds = state(g_by_source);
  if (!ds || !ds->by_mode || ds->group_begin >= ds->group_end) return values;
  for (const ByKey& key : ds->by) values.push_back(by_value_at(*ds, ds->group_begin, static_cast<size_t>(key.index)));
  return values;
}

// Gives the values of the first data set's BY variables as found in a row of the other, in BY
// order. If one is missing there the list is empty, not partial.
std::vector<ByValue> by_values_of_row(DataSetObject* data_set, DataSetObject* other, size_t row) {
  std::vector<ByValue> values;
  const DataSet* a = state(data_set);
  const DataSet* b = state(other);
  if (!a || !b || row >= b->row_count) return values;
  for (const ByKey& key : a->by) {
    const int32_t i = find_variable(*b, a->variables[static_cast<size_t>(key.index)].name);
    if (i < 0) return {};
    values.push_back(by_value_at(*b, row, static_cast<size_t>(i)));
  }
  return values;
}

namespace {
std::string group_text(const std::vector<ByValue>& values) {
  std::string key;
  // The separator keeps values apart: without it "ab", "c" and "a", "bc" would give the same key.
  for (const ByValue& v : values) key += v.text + '\x1f';
  return key;
}
}  // namespace

// Compares formatted texts, not raw values, so both sides must be formatted alike and listed in BY
// order. The BY variables must be set before the first call, because the gathered texts are not
// built again.
bool is_group_of(DataSetObject* data_set, const std::vector<ByValue>& values) {
  DataSet* ds = state(data_set);
  if (!ds || ds->output || ds->by.empty() || values.size() != ds->by.size()) return false;
  // The groups' values, gathered once: an input's rows do not change.
  if (!ds->group_texts_known) {
    for (size_t r = 0; r < ds->row_count; ++r) {
      // Only the first row of each run of equal rows is formatted.
      if (r > 0 && compare_by(*ds, r - 1, r, nullptr) == 0) continue;
      std::vector<ByValue> row;
      for (const ByKey& key : ds->by) row.push_back(by_value_at(*ds, r, static_cast<size_t>(key.index)));
      ds->group_texts.insert(group_text(row));
    }
    ds->group_texts_known = true;
  }
  return ds->group_texts.count(group_text(values)) != 0;
}

// Remembers the row count of each output so that drop_group_results can return to it. Call it
// before a group starts to write.
void mark_group_results() {
  for (auto& ds : open_sets())
    if (ds->output) ds->group_mark = ds->row_count;
}

void drop_group_results() {
  for (auto& ds : open_sets()) {
    if (!ds->output || ds->closed || ds->row_count <= ds->group_mark) continue;
    // With a mark of 40 and 43 rows written, the last 3 are removed. Columns already shorter than
    // the mark are left alone; append_row fills them up at the next write.
    const size_t rows = ds->group_mark;
    for (Column& column : ds->columns) {
      if (column.numbers.size() > rows) column.numbers.resize(rows);
      if (column.scaled.size() > rows) column.scaled.resize(rows);
      if (column.texts.size() > rows) column.texts.resize(rows);
    }
    ds->row_count = rows;
    // Values set for the dropped group must not slip into the next row; write_row gives the
    // pending row its size again.
    ds->pending.clear();
  }
}

// Returns to the first row of the current group, or of the whole data set outside BY processing.
// The group's bounds stay, so the same rows can be read once more.
int32_t rewind_group(DataSetObject* object) {
  DataSet* ds = state(object);
  if (!ds || ds->output) return kDsFailed;
  ds->cursor = ds->by_mode ? ds->group_begin : 0;
  object->current_row = nullptr;
  return 0;
}

}  // namespace host::data
