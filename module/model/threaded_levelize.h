// CLASS levelization and the observed-cell pass on worker threads. The
// design build's thread reads the observations and copies what the workers
// need into blocks of rows; each worker keeps its own trees (the levels it
// formatted, the raw values it has seen, the cells it met), and the reading
// thread merges them once every worker is idle, so the result is the one of
// the single-thread passes. Formatting runs through a format pool: one
// formatting entry per worker. Everything here is switched on only by the
// design object's threaded switch; any failure falls back to one thread.
#pragma once
#include <atomic>
#include <cstdint>

#include "module/model/avl_tree.h"
#include "module/model/levelize.h"
#include "module/numeric/threadpool.h"

struct VariableDescriptor;
struct DataSetObject;

// ---- format pool -----------------------------------------------------------
struct FormatPool;

// One worker's formatting entry: the value to format goes in, the text comes
// out (output, output_length).
struct FormatEntry {
  char* output;
  int64_t output_length;
  double numeric_value;
  char* text_buffer;       // largest storage length + largest display width
  int32_t character_length;
  FormatPool* pool;
};

struct FormatPool {
  int32_t workers;
  int32_t variables;
  int32_t largest_width;
  int32_t largest_storage;
  int32_t* types;          // 1 numeric, 2 character
  int32_t* display_widths;
  int32_t* format_widths;
  int32_t* format_decimals;
  int32_t* numbers;
  VariableDescriptor* descriptors;
  DataSetObject* data_set;
  FormatEntry* entries;
  // The host's value formatters, taken once on the creating thread.
  int32_t (*format_numeric)(const VariableDescriptor*, void*, const double*, char*, int32_t);
  int32_t (*format_character)(const VariableDescriptor*, void*, const char*, char*, int32_t);
};

// Result codes: 0 success; 1 an allocation or a variable's format failed;
// 2 no variables or no workers. `widths` gives each variable's display
// width (the width of its formatted reads).
FormatPool* create_format_pool(DataSetObject* data_set, const int32_t* numbers, int32_t count, int32_t workers,
                               int32_t* result, const int32_t* widths);
void free_format_pool(FormatPool** pool);
// 0 the text is in the entry's output; 1 no pool; 2 variable out of range;
// 3 the format gave no text.
int32_t format_variable_value(FormatEntry* entry, int32_t variable);

// ---- threaded levelization and cell pass ------------------------------------
struct NodeChunk;
struct LevelizeState;

struct LevelizeBlock {
  int32_t rows;
  int32_t capacity;
  int32_t dispatch_count;
  int32_t owner;
  int32_t stride;
  uint8_t* storage;
  uint8_t* write;
  uint8_t* active;  // capacity x CLASS variables, with a usage callback
  DesignSpec* spec;
  LevelCollector* collector;
};

struct LevelizeThread {
  LevelizeState* state;
  int32_t index;
  LevelizeBlock* block;
  FormatEntry* format;
  std::atomic<int32_t> work;   // set while the block belongs to the worker
  std::atomic<int32_t> error;  // a failure code, 0 none
  ThreadedAvlNode** level_trees;   // per CLASS variable
  ThreadedAvlNode** lookup_trees;  // per CLASS variable: raw value -> text
  ThreadedAvlNode** cell_trees;    // per function with CLASS variables
  NodeChunk* chunks;               // every node this worker made
  int32_t exception_code;
  int32_t* row_scratch;
};

struct LevelizeState {
  int64_t observations;
  uint8_t workers_running;
  uint8_t lookup_wanted;
  uint8_t ready;
  uint8_t batches_ready;
  uint8_t workers_created;
  uint8_t lookup_kept;
  uint8_t keep;
  int32_t stride;
  int32_t error_code;
  int32_t class_count;       // the cell pass: functions with CLASS variables
  int32_t workers;
  int32_t longest_storage;
  int32_t owned;
  int32_t rows_per_block;
  int32_t* column_offsets;
  int32_t* column_lengths;
  int32_t* functions;        // the cell pass: indexes of those functions
  ThreadPool threads;
  LevelizeBlock* blocks;
  LevelizeThread* records;
  FormatPool* formats;
  DesignObject* design;
};

// Error codes of a worker failure (message numbers of catalogue 174).
constexpr int32_t kLevelizeWorkerFailed = 55;
constexpr int32_t kLevelizeWorkerNoMemory = 56;
constexpr int32_t kWorkerCodeNoMemory = static_cast<int32_t>(0x803FC002u);
constexpr int32_t kWorkerCodeFailed = static_cast<int32_t>(0x803FC009u);

// 1 when the workers are running, 0 to levelize on this thread.
int32_t setup_threaded_levelize(DesignObject* design, LevelCollector* collector);
// The reading side; false when the pass failed and must be run again on
// this thread from the first observation.
bool run_threaded_levelize(LevelCollector* collector, DesignSpec* spec);
// mode 0 after a complete pass, 1 after a failure.
void finish_threaded_levelize(LevelizeState* state, DesignSpec* spec, int32_t mode);
// Numbers worker 0's lookup tree of a CLASS variable with the final level
// positions (after the variable's levels are ordered).
void number_lookup_tree(LevelizeState* state, const DesignVariable* variable, int32_t position);

// 1 when the workers and blocks are ready for the cell pass.
int32_t collect_level_combinations(DesignObject* design);
// The threaded cell pass; the observed-cell tables are made as by the
// single-thread pass.
void run_threaded_cell_pass(DesignObject* design);
// Stops every worker and releases what the two threaded passes built.
void stop_levelize_threads(DesignObject* design);

// Test hooks: a nonzero value makes the next worker allocation fail, so the
// fall-back paths can be exercised.
extern std::atomic<int32_t> g_levelize_fail_allocation;
