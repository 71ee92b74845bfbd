// Fields of the procedure context that the per-BY-group data pass keeps for
// the group: counters of the reading pass, the per-level accumulators, the
// response-level bookkeeping, the observation store and what the clean-up
// must release. The frame embeds one DataPassFields in the context; the
// record is cleared with the context, so every field starts at 0 or null.
#pragma once
#include <cstdint>

#include "module/numeric/threadpool.h"

struct ProcedureContext;

struct DesignSpec;
struct DesignFunction;
struct OutputObject;

// One node of the list of CLASS variables with levels that no observation
// of the group has.
struct EmptyLevelNode {
  EmptyLevelNode* next;
  int32_t variable;        // index among the CLASS variables
  int32_t count;           // number of empty levels
  int32_t* levels;         // their indexes, ascending
  int32_t reference;       // reference position; the last non-empty level when the real one is empty
  uint8_t printed;         // set while a ParameterEstimates table prints an effect of the variable
};

// One node of the list of design columns whose parameters are all fixed at 0.
struct ZeroColumnNode {
  ZeroColumnNode* next;
  int32_t column;
};

// A ProfileFitRecord: the seven arrays of one profile-likelihood refit,
// carved from one block of the host's global pool.
struct ProfileFitRecord {
  char state;              // '1' once the arrays are attached
  int32_t search_value;
  void* search_address;
  double* a1;              // p
  double* a2;              // p
  double* a4;              // p + 1
  double* a3;              // floor(p (p + 2) / 2)
  double* a5;              // p
  double* a6;              // p + 1
  double* a7;              // 4p + 1
};

// A stretch of the store block's pages.
struct StoreStretch {
  char* begin;
  char* end;
};

struct DataPassFields {
  // ---- counters of the reading pass ----
  double observations_read;
  double observations_accepted;
  double event_observations;
  int32_t missing_skips;
  int32_t low_frequency_skips;
  int32_t invalid_events_skips;
  // Of the events/trials rows not used for their values: those whose
  // counts cannot be (events above trials, a count below 0), with the
  // reasons met (bits 1, 2, 4) and the first such row; and those whose only
  // fault is that they have no trials (an empty cell), with the first.
  int32_t impossible_counts_skips;
  int32_t impossible_counts_reasons;
  int32_t first_impossible_counts_row;
  double first_impossible_events;
  double first_impossible_trials;
  int32_t no_trials_skips;
  int32_t first_no_trials_row;
  int32_t truncated_frequencies;  // FREQ values that were not whole numbers
  int32_t fractional_frequencies; // of them, the values between 0 and 1
  int32_t current_frequency_kind; // the row just converted: a kFrequency... code
  double skipped_frequency;
  double skipped_weight;
  int32_t observation_counter;    // rows converted in the current input pass
  double observation_used;        // 1, or 0 for the row just converted when it is not usable
  double current_frequency;
  double current_weight;
  uint8_t weight_mode;            // bit 1 WEIGHT statement, bit 2 Williams weights
  uint8_t williams_invalid;       // some observation's 1 + (trials - 1) phi is not positive
  double williams_largest_trials; // the largest number of trials weighted by Williams' method

  // ---- layout of the group ----
  int32_t found_levels;           // response levels found by the layout step
  int32_t levels_minus_one;       // found levels - 1
  int32_t display_width;          // display width of the response levels
  uint8_t plain_response;         // numeric response without a format
  int32_t key_size;               // stratum key size (0: no conditional analysis)
  int32_t record_block_doubles;   // doubles of the working observation buffer
  double* column_minimum;         // optimiser fit: per record slot
  double* column_maximum;
  double* estimates_block;        // p + 1 estimates
  double* start_values;           // 5p: start values, then the 4p work area
  double* penalized_fit;          // FIRTH
  char* selection_status;         // per effect
  char* selection_status2;
  int32_t* level_widths;          // per CLASS variable of the master specification
  void* effect_test_space;        // (functions + 1) x 24 bytes
  int32_t content_code;
  int32_t level_mismatch;
  // The group's design was not built (a REF= value or a variable without
  // levels in the group): its rows cannot be read through the design, whose
  // working arrays still belong to an earlier group.
  int32_t design_unbuilt;
  DesignSpec* group_spec;         // the group's working specification (BY groups)
  DesignFunction* group_functions;// function array of the copy, as allocated
  int32_t* master_first_parameter;// full layout of the master specification
  int32_t* master_parameter_count;

  // ---- accumulators ----
  double* column_summary;         // (variables + 1) references, c sums, c sums of squares, 1 spare
  double* column_means;           // c means (inside column_summary)
  double* variable_std;           // overall standard deviation of each continuous variable (and offset)
  double* variable_mean;          // overall mean of each continuous variable (and offset)
  double** level_statistics;      // n + 1 blocks of k x 4 doubles
  double** level_shifts;          // n blocks of k shifts
  int32_t* shift_state;           // n + 1
  int32_t statistic_count;        // k: continuous variables (+ offset)
  double** class_tables;          // per CLASS variable: frequency, then weight tables
  double binomial_constant;
  int32_t binomial_switch;        // 1 on, 2 abandoned for the group
  double constant_offset;
  double previous_offset;
  uint8_t offset_known;
  double total_frequency;
  double total_weight;
  double normalized_weight;
  double pair_count;              // n (n - 1)
  double discordance_base;        // n^2 - sum n_i^2

  // ---- means for the post-fitting bridge (group pool; null without the bridge) ----
  // The first means take the observations the fit uses, weighted by
  // frequency x weight; the second take those whose frequency, weight,
  // explanatory values, offset and response are usable, weighted by
  // frequency.
  double* postfit_weighted_means;   // one per continuous variable of the specification
  double postfit_weight_total;
  double* postfit_frequency_means;
  double postfit_frequency_total;
  // Less-than-full-rank coding only: 1.0, then the frequency-weighted mean
  // of every design column; and one value per design function (the mean of
  // the sum of its columns, over the observations that have the function).
  double* postfit_column_means;
  double* postfit_function_values;
  // While the pass reads: per design function, the frequency of the
  // observations whose multimember effects in it have no member present.
  double* empty_row_frequency;

  // ---- response levels ----
  char* not_levels;               // fixed-width texts of response values that are not levels
  int32_t not_level_count;
  int32_t not_level_width;
  int32_t not_level_capacity;
  int32_t* level_index_map;       // n + 1: new index of each found level (-1 dropped), then the old reference
  EmptyLevelNode* empty_levels;
  ZeroColumnNode* zero_columns;
  char* effect_state;             // selection: '0' forced, '1' start, '2' out
  int32_t dropped_levels;

  // ---- store ----
  int64_t delivered;              // records delivered by the in-memory readers
  int64_t array_offset;           // offset in doubles of the next in-memory record
  double* pass_block;             // records kept in memory as the pass stores them, or null
  int64_t pass_block_capacity;    // records the block holds
  // Worker threads faulting the block's pages in while the pass fills it.
  ThreadPool store_faulting;
  uint8_t store_faulting_active;
  StoreStretch store_stretches[8];
  // Worker threads building the records of the block, or null.
  struct RecordBuilder* record_builder;
  double stored;                  // stored observations (N)
  double stored_own_weight;       // of them, those fitted with their own weight (not a survey stand-in)
  int32_t store_form;             // 1 memory, 2 spill file, 3 re-read input
  uint8_t store_write_failed;

  // ---- cross-products of the design ----
  double* crossproducts;          // packed, order crossproduct_order
  int32_t crossproduct_order;

  // ---- parameter names of the group ----
  void* group_names;              // ParameterNameRecord per parameter
  void* group_labels;
  int32_t group_name_count;
  int32_t* group_step_positions;  // group_name_count: the step's parameter index of each group parameter

  // ---- descriptive tables ----
  OutputObject* output_handle;
  double row_values[4];           // numeric row of SimpleStatistics
  char row_control[2];
  char name_buffer[33];
  char label_buffer[257];
  char value_buffer[264];
  char value_list[257];           // CLASSLIST: the levels of one CLASS variable, blank separated
  int32_t ordered_value;
  double row_frequency;
  double row_weight;
  double* class_row;              // numeric row of the class-level tables

  // ---- profile-likelihood records ----
  ProfileFitRecord* profile_record;

  // ---- OUTDESIGN= ----
  // Writes the design rows of the group once its design is built; set by
  // the OUTDESIGN= set-up, null without OUTDESIGN=.
  int32_t (*write_design_rows)(ProcedureContext* context);
  void* design_rows_state;

  // ---- OUTPUT OUT= ----
  // The PREDPROBS= request bits of the OUT= data set (2 given, 8 cumulative,
  // 0x10 cross-validated), copied once its variables are defined.
  int32_t output_request_bits;

  // ---- spill-file readers ----
  // Records read from the spill file a block at a time for the record-at-a-
  // time readers (a buffer of the group pool, or null: one read per record).
  double* spill_block;
  int64_t spill_block_capacity;   // records the buffer holds
  int64_t spill_block_count;      // records in it now
  int64_t spill_block_next;       // the next of them to deliver
  int64_t spill_block_first;      // file record index of the buffer's first record
  // Records of the data pass on their way to the spill file, written a
  // buffer at a time (a buffer of the step pool, or null: one write per
  // record): spill_write_count records from record spill_write_first on,
  // room for spill_write_capacity of them.
  double* spill_write_block;
  int64_t spill_write_capacity;
  int64_t spill_write_count;
  int64_t spill_write_first;
};
