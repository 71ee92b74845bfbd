// CLASS levelization and level ordering: one pass over a BY group's
// observations finds the distinct formatted values of every CLASS variable
// (with frequency, smallest internal or raw value and first occurrence) and
// the range of every continuous variable; the levels are then ordered by
// ORDER= and DESCENDING, the REF= level is resolved, the orthogonal coding
// matrices are built, and a byte-ordered lookup table lets find_level_index
// map a formatted value back to its level. The collector reads through
// callbacks; the design build installs ones that forward to the design
// object's readers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "module/model/design_object.h"
#include "platform/ztree.h"

struct LevelCollector;
using LevelCallback = int32_t (*)(LevelCollector* collector, DesignSpec* spec);

// A character CLASS variable's current raw value: buffer and storage length,
// and how many leading bytes may be other than blanks (-1: unknown).
struct LevelRawEntry {
  char* buffer;
  uint32_t length;
  int32_t extent;
};
static_assert(sizeof(LevelRawEntry) == 16);

// One level in a variable's level tree; the formatted value (the key) follows
// the fixed part, at byte offset 56. The key holds key_length bytes and a
// character level's raw value raw_length bytes: both stand for fields of
// the variable's widths, blank beyond.
struct LevelTreeNode {
  ZTreeNode header;          // after flattening, header.left links the next level
  union {
    double value;            // numeric: smallest internal value seen
    char* raw;               // character: copy of the smallest raw value (raw_length bytes)
  };
  uint32_t raw_length;
  uint32_t key_length;       // the key's length without its trailing blanks
  int64_t frequency;         // sum of the observation weights
  int64_t first;             // levels the variable had when this one was made
  char key[8];               // key_length bytes (the node is larger)
};
static_assert(offsetof(LevelTreeNode, value) == 24);
static_assert(offsetof(LevelTreeNode, raw_length) == 32);
static_assert(offsetof(LevelTreeNode, frequency) == 40);
static_assert(offsetof(LevelTreeNode, first) == 48);
static_assert(offsetof(LevelTreeNode, key) == 56);
constexpr uint32_t kLevelKeyOffset = 56;

struct LevelCollector {
  MemoryPool* pool;
  uint32_t key_offset;
  int32_t* level_counts;
  ZTreeNode** trees;
  LevelizeState* levelize;   // the threaded pass, when its workers are set up
  double* minima;
  double* maxima;
  int32_t numeric_count;
  int32_t character_count;
  int32_t* numeric_positions;
  int32_t* character_positions;
  int32_t* active;
  double* values;            // continuous variables of the current row
  char** formatted;          // per CLASS variable, its formatted width
  // Per CLASS variable: how many leading bytes of its formatted buffer may be
  // other than blanks (-1: unknown), so that a row costs its own length.
  int32_t* formatted_lengths;
  double* numeric_values;    // per numeric CLASS variable
  LevelRawEntry* raw;        // per character CLASS variable
  void* input;               // the design object once forwarding is installed
  uint8_t formatted_wanted;
  LevelCallback start;
  LevelCallback next;
  LevelCallback fetch_values;
  LevelCallback usage;
  // Per CLASS variable: the level nodes of its tree by formatted value, so
  // that a value met before is counted without a tree search (table size a
  // power of two, half full at most; null slots empty).
  LevelTreeNode*** level_hashes;
  int32_t* level_hash_sizes;
  // The host's range watch over the continuous variables of the design
  // binding the pass reads (null: none; their values are then read and
  // judged here row by row), and whether one was tried in this pass.
  void* watch_binding;
  uint8_t watch_tried;
};

// The host's range watch over raw numbers of a design binding (the data
// services of that name): while on, the load leaves the watched numbers
// unwritten, and a row's numbers are tested and the ranges widened by the
// host, from the values as stored. Installed with the data layer for its
// row access `rows`, and used only while that row access is the installed
// one.
struct LevelRangeAccess {
  const DesignRowAccess* rows;
  int32_t (*watch)(void* binding, const int64_t* offsets, int32_t count);
  int32_t (*widen)(void* binding, int32_t mode);
  int32_t (*ranges)(void* binding, double* minima, double* maxima);
};
extern const LevelRangeAccess* g_level_range_access;
void install_level_range_access(const LevelRangeAccess* access);

// Creates the collector in its own pool and recomputes the specification's
// formatted widths and offsets. Its reading callbacks read `input` (a data
// set) directly; the design build replaces them by the forwarding ones
// (install_level_forwarding).
LevelCollector* create_level_collector(void* input, DesignSpec* spec);
// Makes the collector read through the design object's callbacks.
void install_level_forwarding(LevelCollector* collector, DesignObject* design);
// Releases the callbacks and the collector's pool.
void destroy_level_collector(LevelCollector* collector);

void levelize_observations(void* input, LevelCollector* collector, DesignSpec* spec);
void add_observation_levels(void* input, LevelCollector* collector, DesignSpec* spec);
// Bytes of a level node whose key is `length` bytes long.
inline int64_t level_node_size(int32_t length) { return static_cast<int64_t>(sizeof(LevelTreeNode)) + length; }
// Enters a level of CLASS variable `i` in its tree: a node holding the
// first `key_length` bytes of the formatted value. Gives the node that
// holds the value, with `added` false when it was there before (the new
// node is then released).
LevelTreeNode* insert_level_node(LevelCollector* collector, int32_t i, const char* key, int32_t key_length,
                                 bool* added);
// A character level's raw value: its first `length` bytes (the rest blank).
void set_level_raw(LevelCollector* collector, LevelTreeNode* node, const char* raw, int64_t length);
// Keeps the smaller of the level's raw value and `raw`, compared as
// blank-padded fields.
void lower_level_raw(LevelCollector* collector, LevelTreeNode* node, const char* raw, int64_t length);
// Releases the collector's buffers of the current row's values, which the
// level lists no longer need once the pass is done.
void release_level_row_buffers(LevelCollector* collector, const DesignSpec* spec);
// Whether the current row takes part in the levels (every CLASS value that
// must be present is, and no continuous value is missing).
bool levelize_row_complete(const LevelCollector* collector, const DesignSpec* spec);
// Widens the ranges of the continuous variables by the current row.
void update_continuous_ranges(LevelCollector* collector, const DesignSpec* spec);
// Whether the current row takes part in the levels, the ranges widened by
// it when it does (levelize_row_complete and update_continuous_ranges, or
// the host's range watch when one is on).
bool admit_level_row(LevelCollector* collector, const DesignSpec* spec);
// Ends the range watch: with `keep`, its ranges are folded into the
// collector's first.
void end_range_watch(LevelCollector* collector, const DesignSpec* spec, bool keep);
int32_t build_level_list(MemoryPool* pool, LevelCollector* collector, DesignSpec* spec, int32_t position,
                         char*** level_texts);
// Level position of a formatted value (left-aligned in place unless the
// variable keeps its values as they are), or -1.
int32_t find_level_index(void* handle, const DesignVariable* variable, char* text);
// Hash of a formatted value of `width` bytes; levels are hashed by their
// length without trailing blanks.
uint64_t hash_level_text(const char* text, int32_t width);
// The same lookup given how many leading bytes of `text` may be other than
// blanks (-1: unknown, the whole width): the cost follows that length. An
// extent below -1 is a level the reader already found from the value
// (value_level_extent): it is given back as it is.
int32_t find_level_index(void* handle, const DesignVariable* variable, char* text, int32_t extent);
// Builds (or, with the table already there, refills) the variable's hash
// table over its lookup texts. A table too small for the texts is dropped:
// the lookup then searches the sorted texts. The table of levels by value
// (build_value_levels) is made alongside.
void build_lookup_hash(MemoryPool* pool, DesignVariable* variable);
int32_t center_scale_numeric(MemoryPool* pool, LevelCollector* collector, DesignSpec* spec, int32_t position,
                             double out[2]);

// Default callbacks: prepare formatted access to the CLASS variables and
// rewind (1 when the host cannot); advance to the next row (nonzero when
// there is one); read the row's continuous values, formatted and internal
// or raw CLASS values and FREQ value (always 1).
int32_t register_level_variables(LevelCollector* collector, DesignSpec* spec);
int32_t read_level_observation(LevelCollector* collector, DesignSpec* spec);
int32_t extract_level_values(LevelCollector* collector, DesignSpec* spec);

// Forwarding callbacks.
int32_t forward_start_reading(LevelCollector* collector, DesignSpec* spec);
int32_t forward_next_observation(LevelCollector* collector, DesignSpec* spec);
int32_t fetch_levelize_values(LevelCollector* collector, DesignSpec* spec);
int32_t forward_variable_usage(LevelCollector* collector, DesignSpec* spec);

// ---- level ordering and reference levels ----------------------------------
// Orders the levels of CLASS variable `position` (mode 'L': from the
// flattened level list), resolves REF= and builds the coding matrix.
void sort_levels(MemoryPool* pool, LevelCollector* collector, DesignSpec* spec, int32_t position,
                 char*** level_texts, char mode);
int32_t free_pool_block(MemoryPool* pool, void* block);

// The REF= text as both the levelization check and the ordering compare it:
// copied into `buffer` (at least max(width, text length) bytes), blank-filled
// to `width`, left-aligned unless the variable keeps its values as they are.
// Gives the trimmed length.
int32_t normalized_ref_text(const DesignVariable* variable, char* buffer, int32_t width);
// Whether a level text (`level_length` bytes, blanks beyond) matches a
// normalized REF text.
bool level_matches_ref(const DesignVariable* variable, const char* level_text, int32_t level_length, const char* ref,
                       int32_t ref_length);
// A REF= value that is not one of the variable's levels: the error, and a
// note that names the levels (`levels` as append_level_text makes it), so
// that a misspelt value can be put right from the log alone.
void append_level_text(const DesignVariable& variable, const char* text, int32_t length, std::string* levels);
void report_ref_not_a_level(const DesignVariable& variable, const std::string& levels);
