// The design object: the procedure's working view of its design, embedded in
// the procedure context for the whole step. It names the data set and the
// variables that feed the design, points to the current DesignSpec, holds the
// levels and values of the observation being read, and carries the callbacks
// through which observations are read and turned into design rows. Also the
// design observation readers: the record layouts, the letter-driven reader
// and the default start/next callbacks.
#pragma once
#include <cstdint>

#include "module/model/design_records.h"

struct DataSetObject;
struct LevelizeState;
struct DesignObject;

// The first member of the design object: input data set, bindings and record
// buffers of the formatted and plain layouts, and the design pool.
struct DesignDataAccess {
  DataSetObject* data_set;
  void* formatted_binding;
  void* plain_binding;
  uint8_t* formatted_record;
  uint8_t* plain_record;
  MemoryPool* pool;
  // Set on a worker thread's copy of the design: its readers load row
  // row_index of the group through load_row_at with this cache instead of
  // the data set's current row.
  void* row_cache;
  int64_t row_index;
};

// A variable record whose first word is the descriptor and whose third word
// receives the current observation's value.
struct DesignValueSlot {
  ModelVariableInfo* descriptor;
  void* reserved;
  double value;
};

using DesignRowCallback = int32_t (*)(DesignObject* design, double* buffer, void* word);
using DesignWeightCallback = int32_t (*)(DesignObject* design, double* weight, void* word);
using DesignStartCallback = int32_t (*)(DesignObject* design);
using DesignNextCallback = int32_t (*)(DesignObject* design);
using DesignReadCallback = int32_t (*)(DesignObject* design, const char* letters, ...);
using DesignUsageCallback = int32_t (*)(int32_t* used, void* usage_area);
using DesignRowHook = int32_t (*)(DesignObject* design);
using DesignCacheMethod = int32_t (*)(DesignObject* design, void* argument);

struct DesignObject {
  DesignDataAccess* access;
  int32_t response_count;
  DesignVariable* responses;
  DesignVariable* weights;
  DesignVariable* frequency;
  DesignValueSlot* trials;
  DesignValueSlot* offset;
  DesignValueSlot* third;
  int32_t weight_count;
  DesignSpec* spec;
  LevelizeState* levelize;
  int32_t observation_count;
  int32_t largest_level_count;
  int32_t* level_indexes;
  int32_t** response_level_slots;
  double* numeric_values;
  double* level_scratch;
  void* cache_list;
  double* response_values;
  int32_t response_count_copy;
  int32_t* column_map;
  int32_t x_column_count;
  void* response_word;
  void* weight_word;
  uint8_t cache_flags;
  double absolute_tolerance;
  double weight_threshold;
  DesignRowCallback response_callback;
  DesignWeightCallback weight_callback;
  DesignCacheMethod cache_methods[6];
  char** formatted_values;
  int32_t threaded;
  uint8_t formatted_wanted;
  DesignStartCallback start_callback;
  DesignNextCallback next_callback;
  DesignReadCallback reader;
  DesignUsageCallback usage_function;
  DesignRowHook row_hook;
  // Per CLASS variable: how many leading bytes of its formatted_values
  // buffer may be other than blanks (-1: unknown, the whole width).
  int32_t* formatted_lengths;
  // Byte offset in the formatted and the plain record of the value-length
  // slots the host fills (0: none): two int32_t per CLASS variable, the
  // formatted value's and the raw value's, -1 where the host gives none.
  int64_t formatted_length_block;
  int64_t plain_length_block;
};

// Releases per-BY-group state: flag 1 the group's design, flag 2 the
// per-observation arrays. A null design object is accepted.
int32_t reset_design(DesignObject* design, int32_t flags);
// Points each response variable at the level index of the CLASS variable
// with the same data-set variable number (null when none).
void map_response_variables(DesignObject* design);

// ---- design observation readers -------------------------------------------
// Loads the current row and scatters it by the letters z y w f c u b, one
// destination pointer per letter in order. Gives 1.
int32_t read_design_observation(DesignObject* design, const char* letters, ...);
// The same with the destinations given by field (null: not wanted); c
// counts only with want_c. The readers of the design's own passes call it
// when the reader is read_design_observation itself, without the letters.
struct DesignFields {
  // A raw value's buffer (its storage length), with how many leading bytes
  // may be other than blanks (-1 unknown): the reader updates it.
  struct RawEntry {
    char* buffer;
    uint32_t length;
    int32_t extent;
  };
  double* z;
  double* y;
  double* w;
  double* f;
  char** c;
  // With c: per CLASS variable, how many leading bytes of c[i] may be other
  // than blanks (-1 unknown), read and updated, so that a value is copied by
  // its own length; null: every field is copied whole.
  int32_t* c_lengths;
  bool want_c;
  // With c and c_lengths: a numeric CLASS value that is the internal value
  // of one of its variable's levels (find_value_level) is not copied; its
  // c_lengths entry carries the level instead (value_level_extent), which
  // find_level_index gives back. The observation mapping asks for this.
  bool levels_by_value;
  double* u;
  RawEntry* b;
};
int32_t read_design_fields(DesignObject* design, const DesignFields& fields);
// Defines the formatted layout (when asked and missing), then the plain one.
void define_observation_store(DesignObject* design, int32_t formatted);
// Record size of a layout (bytes).
int64_t observation_record_size(const DesignObject* design, bool formatted);

int32_t rewind_input_observations(DesignObject* design);
int32_t request_input_start(DesignObject* design);
int32_t next_input_observation(DesignObject* design);
int32_t request_input_observation(DesignObject* design);
// Installs the start, next and read callbacks into empty slots.
void install_observation_readers(DesignObject* design);

// What the readers need of the data layer's row access (installed with the
// data layer; tests install a fake).
struct DesignRowAccess {
  // A binding of `capacity` columns; null on failure.
  void* (*create_binding)(DataSetObject* data_set, int32_t capacity);
  // Binds variable `number` at `offset` of the record: kind 8 numeric double
  // or raw character bytes, kind 4 formatted text of `width` bytes.
  int32_t (*bind_variable)(void* binding, int32_t number, int64_t offset, int32_t width, int32_t kind);
  int32_t (*finish_binding)(void* binding);
  // Loads the data set's current row through the binding into the record.
  int32_t (*load_row)(void* binding, uint8_t* record);
  // Positions before the first row (0 success); advances (nonzero when a row
  // is current); the same through the host's request services.
  int32_t (*rewind)(DataSetObject* data_set);
  int32_t (*next_row)(DataSetObject* data_set);
  int32_t (*request_start)(DataSetObject* data_set);
  int32_t (*request_next)(DataSetObject* data_set);
  // Optional (null: absent): asks that each load of the text of variable
  // `number` just bound also write, as an int32_t at `offset`, the length of
  // the value before its blank padding. Nonzero when the host cannot.
  int32_t (*bind_value_length)(void* binding, int32_t number, int64_t offset);
  // Optional (null: absent): row `index` of the current group (0 its first)
  // through the binding into the record, callable from worker threads with
  // a cache of the thread's own, which row_cache makes (release 0) and
  // frees (release 1) on the calling thread. Nonzero past the last row.
  int32_t (*load_row_at)(void* binding, int64_t index, uint8_t* record, void* cache);
  int32_t (*row_cache)(void* binding, void** cache, int32_t release);
};
extern const DesignRowAccess* g_design_row_access;
void install_design_row_access(const DesignRowAccess* access);
