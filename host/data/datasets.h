// The host's data layer as the runner, the parser and the tests see it:
// opening CSV data sets by name, BY variables, output data sets, the end of a
// step (outputs committed, work files removed) and the sort's memory setting.
// The module reaches the same data sets only through the host_ds_*, host_util_*
// and host_sort services (host/data/services.cpp).
//
// Naming: "name" is <WORK>/name.csv, "lib.name" is <dir of lib>/name.csv.
// Input files are looked up as written, then in lower and in upper case.
// A data set opened for output is written when it is closed (or at the end
// of a step that did not fail): a temporary file renamed over name.csv, with
// the sidecar name.csv.meta written the same way.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dataset.h"

namespace host::data {

// Opens a data set for reading: the whole CSV is read and checked here. On
// any problem an ERROR naming the file (and line and column) goes to the log
// and the result is null. The object lives until it is closed or the step
// ends.
DataSetObject* open_input(const std::string& name);

// Opens a data set for writing; nothing touches the disk before it is closed.
// Null (with an ERROR) when the name or library is not usable.
DataSetObject* open_output(const std::string& name);

// One BY variable as the BY statement gives it.
struct ByVariable {
  std::string name;
  bool descending = false;
};
// Sets the BY variables of an input data set (before BY-group processing
// starts). False, with an ERROR naming the variable, when one is missing.
bool set_by_variables(DataSetObject* data_set, const std::vector<ByVariable>& variables, bool notsorted);

// Whether the rows of `other` follow the BY order of `data_set`'s BY
// variables (found in `other` by name, each ascending or descending as the
// BY statement says): false, after the ERROR and the note a BY step gives
// for unsorted rows, when they do not. True under NOTSORTED, and when a BY
// variable is missing or of the other type (the caller reports that).
bool follows_by_order(DataSetObject* data_set, DataSetObject* other);

// The BY values of the current group of the data set whose groups the step
// walks (the last one advanced by host_ds_next_by_group), for BY-group lines
// and reports: name, formatted text (trimmed) and, for numbers, the value.
// Empty when no group is current or there are no BY variables.
struct ByValue {
  std::string name;
  std::string text;
  bool numeric = false;
  double number = 0;
};
std::vector<ByValue> current_by_values();
// The values of `data_set`'s BY variables (found by name) in a row (from 0)
// of `other`, formatted as there; empty when one is missing.
std::vector<ByValue> by_values_of_row(DataSetObject* data_set, DataSetObject* other, size_t row);
// Whether `values` (formatted as by_values_of_row gives them) are those of
// one of the BY groups of `data_set`, an input data set.
bool is_group_of(DataSetObject* data_set, const std::vector<ByValue>& values);

// Closes a data set: an output data set is written unless it failed. False
// when writing failed (an ERROR is logged). Closing twice is harmless.
// `explicit_close`: the procedure closes the data set itself, as it does one
// it sets aside before defining it (an earlier OUTPUT statement of a step
// that uses only the last one); one without variables is then left
// unwritten without the warning that the end of the step gives.
bool close(DataSetObject* data_set, bool explicit_close = false);

// Ends a step: every data set still open is closed (outputs are written only
// when the step's status is below 112, the first failure code), every work
// file is deleted and the step's temporary directory removed. False when an
// output data set of the step could not be written (then or earlier);
// *out_of_memory (when given) tells whether memory ran out for one.
bool end_step(int32_t status, bool* out_of_memory = nullptr);

// The sort keeps at most this many bytes of records in memory before it
// writes sorted runs to work files and merges them (default 64 MiB).
void set_sort_memory_limit(int64_t bytes);
int64_t sort_memory_limit();
// Number of sorted runs the last sort wrote to work files (0: all in memory).
int64_t last_sort_run_count();

// The name as messages show it: "WORK.NAME".
std::string display_name(const DataSetObject* data_set);

// The file name a data-set name resolves to (for the runner and tests);
// empty with *why set when the library is unknown or the name invalid.
std::string resolve_path(const std::string& name, bool for_output, std::string* why);

// Test hook: makes a data set answer attribute 128 (mark copied variables).
void set_mark_copies(DataSetObject* data_set, int32_t value);

// Makes the statement parser open data sets through this layer (the runner
// calls it once at start-up).
void install_parser_hooks();

}  // namespace host::data
