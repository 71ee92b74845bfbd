// The host-private model of a data set behind each DataSetObject: variables,
// rows of values, BY-group position and output state; plus missing values,
// formats and the CSV/sidecar reader and writer that fill and save it.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <new>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "host/pool/pool.h"
#include "platform/dataset.h"

namespace host::data {

// ---- missing values ---------------------------------------------------------
// A missing value is a NaN whose byte 5 is the complement of its class code.
double missing_value(char cls);      // '.', '_' or 'A'..'Z'
bool is_missing(double value);       // exponent bits all ones
char missing_class(double value);    // the class character, 0 when not missing
// "." "._" ".A"..".Z" (letters in either case) and the empty text; sets *value.
bool parse_missing_token(std::string_view text, double* value);
std::string missing_token(double value);   // ".", "._", ".A", ...

// Byte-comparable form of a double (big-endian, order preserving; the host's
// missing values sort below every number in class order _ . A ... Z).
uint64_t comparable_bits(double value);

// ---- formats ----------------------------------------------------------------
struct Format {
  std::string name;     // "" (w.d), "F", "BEST", "$", "E"...
  int32_t width = 0;    // 0: none given
  int32_t decimals = 0;
  bool present() const { return width > 0 || !name.empty(); }
};
// Parses "8.3", "BEST12.", "$10.", "F8.2"; false when it is not a format.
bool parse_format(std::string_view text, Format* format);
std::string format_text(const Format& format);   // back to "8.3"
// The shortest text of a number that fits in width (BEST style), or
// asterisks when nothing fits.
std::string best_text(double value, int32_t width);

// ---- the model --------------------------------------------------------------
// Bytes of a variable's or a data set's label that the procedure is given
// and shows, cut between characters; output data sets keep a variable's
// label whole.
constexpr size_t kShownLabelBytes = 256;

struct Variable {
  std::string name;
  uint8_t type = kVarNumeric;
  int32_t length = 8;
  Format format;
  std::string label;
  uint16_t flags = 0;
  bool formats_prepared = false;
  // Output variables: where store_bound_values takes the value from.
  const char* bound_address = nullptr;
  int64_t bound_offset = 0;
  bool from_base = false;          // address relative to the store's base
  DataSetObject* copy_source = nullptr;   // copied definition: value from the source
  int32_t copy_number = 0;
  bool copied_marked = false;             // the source variable carried the copy mark
};

struct Value {
  double number = 0;
  std::string text;
};
using Row = std::vector<Value>;

// An allocator whose resize leaves new elements uninitialized: the CSV
// reader's threads write every element themselves, so the pages of a large
// column are first touched by the thread that fills them, in parallel,
// rather than zeroed by one thread beforehand. A large column starts on a
// huge-page boundary and asks for huge pages, so that filling it costs a
// page fault per 2 MB rather than per 4 KB (faults from many threads into
// many columns at once are dear).
template <typename T>
struct UninitializedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  static constexpr size_t kHugePage = size_t{2} << 20;
  UninitializedAllocator() = default;
  template <typename U>
  UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n < kHugePage / sizeof(T)) return std::allocator<T>::allocate(n);
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    void* block = nullptr;
    if (::posix_memalign(&block, kHugePage, n * sizeof(T)) != 0) throw std::bad_alloc();
    host::pool::prefer_huge_pages(block, n * sizeof(T));
    return static_cast<T*>(block);
  }
  void deallocate(T* p, size_t n) noexcept {
    if (n < kHugePage / sizeof(T)) std::allocator<T>::deallocate(p, n);
    else std::free(p);
  }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using NumberColumn = std::vector<double, UninitializedAllocator<double>>;
using LineColumn = std::vector<int64_t, UninitializedAllocator<int64_t>>;

// A numeric column read from a file whose values are all decimals with few
// digits keeps each value as an integer m, the value being m / 10^d for the
// column's d: both are exact in a double and one division rounds
// correctly, so the value has the very bits its text reads as, in half the
// memory. The lowest codes stand for negative zero and the missing values.
using ScaledColumn = std::vector<int32_t, UninitializedAllocator<int32_t>>;
constexpr int32_t kScaledNegativeZero = INT32_MIN;
constexpr int32_t kScaledMissing = INT32_MIN + 1;   // + 0 for ".", 1 for "._", 2.. for ".A"..".Z"
constexpr int32_t kScaledLargest = 2147483600;      // the largest |m| held as a number
constexpr int32_t kScaledMostDecimals = 9;
// Powers of ten a double holds exactly.
constexpr double kExactPowersOfTen[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
// The code of a missing value or negative zero, and back.
int32_t scaled_special_code(double value);
double scaled_special_value(int32_t code);
inline double scaled_value(int32_t code, int32_t decimals) {
  if (code >= -kScaledLargest) [[likely]]
    return static_cast<double>(code) / kExactPowersOfTen[decimals];
  return scaled_special_value(code);
}
// scaled_value of row r of n scaled columns, column k's codes at columns[k]
// and its divisor 10^d at divisors[k]: the same bits, two divisions to an
// instruction.
void scaled_row_values(const int32_t* const* columns, size_t r, const double* divisors, size_t n, double* values);

// The values of one variable over all rows: numbers for a numeric
// variable, texts for a character one. Rows are stored by column so that a
// numeric value costs its 8 bytes and nothing more, or 4 as a scaled
// decimal (decimals >= 0; numbers is empty then).
struct Column {
  NumberColumn numbers;
  ScaledColumn scaled;
  int32_t decimals = -1;
  std::vector<std::string> texts;
};
// Turns a scaled column into numbers (before rows are added to it).
void unscale_column(Column* column);

struct ByKey {
  int32_t index;   // 0-based variable index
  bool descending;
};

struct DataSet {
  DataSetObject object{};
  std::string library;          // upper case
  std::string member;           // as written
  std::string path;             // the .csv file
  bool output = false;
  bool closed = false;
  bool failed = false;          // an output that must not be written
  std::string member_type = "DATA";
  std::string label;
  // A deque: descriptors handed out point at the names, which must not move
  // when an output data set gains variables.
  std::deque<Variable> variables;
  std::vector<Column> columns;      // one per variable
  size_t row_count = 0;
  // Input: the line of each row in its file; when the rows are the lines
  // one after another from first_row_line on (no blank lines between), the
  // list is left empty and first_row_line alone says where they are.
  LineColumn row_lines;
  int64_t first_row_line = 0;
  // The rows handed out (fetch, and the first row of the BY group), copied
  // out of the columns.
  Row current;
  Row group_first;
  // The row fetched last: its values are copied into `current` only when
  // something asks for the row as a whole (bound numbers are read from the
  // columns directly).
  size_t current_index = 0;
  bool current_loaded = true;
  double created = 0;
  int64_t caller_value = 0;
  int32_t mark_copies = 0;

  // BY groups.
  std::vector<ByKey> by;
  bool notsorted = false;
  bool by_mode = false;
  size_t group_begin = 0;
  size_t group_end = 0;
  size_t cursor = 0;
  const Row* last_row = nullptr;
  // Groups handed out by the current walk of the groups, and the most any
  // walk has handed out: a walk that starts again (a stored model is
  // checked, surveyed, then scored) lists each group with the step once.
  size_t walk_groups = 0;
  size_t listed_groups = 0;
  // The formatted values of its groups (is_group_of), once gathered.
  std::set<std::string> group_texts;
  bool group_texts_known = false;

  // Output rows in the making.
  Row pending;
  // The texts handed out by kDsAttrObservationPlace.
  std::string place_by_group;
  // Output: the rows written before the current BY group's results began
  // (see mark_group_results).
  size_t group_mark = 0;
  bool definitions_finished = false;
};

DataSet* state(const DataSetObject* object);
// Values of row r, by variable index.
inline double number_at(const DataSet& ds, size_t r, size_t variable) {
  if (variable >= ds.columns.size()) return 0.0;
  const Column& column = ds.columns[variable];
  if (column.decimals >= 0) return r < column.scaled.size() ? scaled_value(column.scaled[r], column.decimals) : 0.0;
  return r < column.numbers.size() ? column.numbers[r] : 0.0;
}
const std::string& text_at(const DataSet& ds, size_t r, size_t variable);
Value value_at(const DataSet& ds, size_t r, size_t variable);
// The line of row r in its input file; 0 when the rows have no lines.
int64_t row_line(const DataSet& ds, size_t r);
// Copies row r into *row (one value per variable) and gives row.
const Row* load_row(const DataSet& ds, size_t r, Row* row);
// The row itself with its values in place: the fetched row `current` is
// filled from the columns the first time it is asked for.
const Row* loaded_row(DataSet* ds, const Row* row);
// Appends a row of values (missing ones default) to the columns.
void append_row(DataSet* ds, const Row& row);
int32_t find_variable(const DataSet& ds, std::string_view name);   // 0-based, -1 when absent
// The longest variable name, in bytes.
constexpr size_t kLongestName = 32;
// A name of letters, digits and _, not starting with a digit.
bool valid_name(std::string_view name);
// A name under VALIDVARNAME=ANY: any characters but control ones, not
// starting with a blank.
bool any_name(std::string_view name);

// Formatted value of a variable in exactly `width` characters.
std::string formatted_value(const Variable& variable, const Value& value, int32_t width);
// Width of the formatted value: the format's width, else 12 for numbers and
// the length for texts.
int32_t formatted_width(const Variable& variable);

// ---- CSV --------------------------------------------------------------------
// Reads path (and path + ".meta" when present) into ds. On failure the
// message (naming file, line and column) is in *error. What a run killed
// while it replaced the pair left is put right first, each repair told in
// a NOTE naming the run.
bool read_csv(const std::string& path, DataSet* ds, std::string* error);
// Tests only: when non-zero, the room the chunked reader first gives a large
// file's rows (its guess from sampled line ends otherwise).
extern size_t csv_room_guess_for_testing;
// Tests only: when non-zero, the chunked reader's chunk size in bytes (a
// megabyte otherwise); threads get eight chunks each and files of sixteen
// chunks or more are read in chunks.
extern size_t csv_chunk_bytes_for_testing;
// Tests only: when set, called with the path once the file is open and
// before any of it is read (a test changes the file there).
extern void (*csv_opened_for_testing)(const std::string& path);
// Writes ds atomically (temporary files renamed into place), after what a
// run killed while it replaced the pair left is put right (a NOTE for each
// repair naming the run).
bool write_csv(const DataSet& ds, std::string* error);
// Text of one numeric value as the CSV writer puts it.
std::string number_text(double value);

}  // namespace host::data

namespace host::data {
// Opening the default input and BY-group control (datasets.cpp).
DataSetObject* open_last_created();
int32_t start_by_groups(DataSetObject* object);
int32_t next_by_group(DataSetObject* object);
int32_t rewind_group(DataSetObject* object);
// The results of the current BY group begin: every output data set of the
// step remembers how many rows it has.
void mark_group_results();
// The group's analysis was abandoned: every output data set drops the rows
// written since the mark.
void drop_group_results();
// Releases the bindings of the step (services.cpp).
void release_bindings();
}  // namespace host::data
