// Model specification records: the parsed model of a step (DesignSpec) with
// its variables, constructed effects and design functions, from which every
// BY group's design is built; plus copying a specification and finding an
// effect among its design functions. Every array hanging on a specification
// comes from the host's global pool and lives for the step.
#pragma once
#include <cstdint>

#include "module/model/data_access.h"
#include "platform/host_vector.h"

struct EffectTerm;
using EffectSignature = EffectTerm;
struct SplineOptions;
struct DesignUsageMask;
struct DesignSpec;
struct DesignValueLevel;

// One level of a CLASS variable: internal value (numeric) or raw bytes.
struct DesignLevelRecord {
  double value;
  const char* raw;
  int32_t raw_length;
  int32_t count;
};

struct DesignVariable {
  ModelVariableInfo* descriptor;
  // CLASS: number of levels. Continuous: centring result (0 no value, 1 zero
  // range, 2 otherwise).
  int32_t level_count;
  char** level_texts;          // CLASS: level texts in level order
  double centre;               // continuous: (max + min) / 2
  double half_range;           // continuous: (max - min) / 2
  char** lookup_texts;         // level texts in byte order
  int32_t* lookup_index;       // level index of each lookup text
  int32_t formatted_width;
  int32_t widest_label;
  int32_t largest_count_field;
  int32_t offset;              // position in the block of formatted values
  int32_t order;               // ORDER= letter
  int32_t keep_as_is;
  int32_t internal_order_mark;
  int32_t truncation_reported;
  int32_t truncation_catalogue;
  int32_t truncation_number;
  // Formatted layout: a second copy of the value at its untruncated width,
  // read to tell whether the truncation cut anything (0: no copy).
  int32_t truncation_probe_width;
  int32_t truncation_probe_offset;
  // A model read from INMODEL=: the width at which its fit cut the
  // variable's formatted values into levels (0: whole values; -1: the
  // stored model does not say).
  int32_t stored_level_cut;
  int32_t param;               // parameterization code, see DesignParam
  int32_t missing;
  int32_t multimember_member;
  char* ref_text;
  int32_t ref_index;           // -1 FIRST, -2 LAST, -3 by value, else a level
  int32_t saved_ref;
  int32_t keep_ref_in_place;
  int32_t descending;
  int32_t cprefix;
  int32_t lprefix;
  double* coding;              // levels x (levels - 1), orthogonal codings
  DesignLevelRecord* levels;
  int32_t response;            // the variable is the response
  // Hash table over the lookup texts: position in lookup_texts + 1 per slot,
  // 0 empty; null when not built (the lookup then searches the sorted texts).
  int32_t* lookup_hash;
  int32_t lookup_hash_mask;    // table size - 1
  // Beside the table (its size): each lookup text's length without trailing
  // blanks, so that a value is compared by its own length.
  int32_t* lookup_lengths;
  // A BY group's copy: the step's variable, levelled on every group. A
  // frequency order puts the group's levels in the step's order, so that
  // every group orders (and names) its levels alike.
  const DesignVariable* step_levels;
  // Numeric CLASS: an open-addressed table from the bits of each level's
  // internal value to the level (size value_level_mask + 1, level -1 in an
  // empty slot), so that a value met again is mapped without its formatted
  // text; null when not built. Read-only while observations are mapped.
  DesignValueLevel* value_levels;
  int32_t value_level_mask;
};

// ORDER= letters that rank the levels by their frequency (FREQ and its
// tie-breaking forms).
inline bool orders_by_frequency(int32_t order) { return order == 'F' || order == 'X' || order == 'Y' || order == 'Z'; }

enum DesignParam : int32_t {
  kParamEffect = 0, kParamOrthEffect = 1, kParamReference = 2, kParamOrthRef = 3,
  kParamPolynomial = 4, kParamOrthPoly = 5, kParamGlm = 6, kParamOrdinal = 7,
  kParamOrthOrdinal = 8, kParamBathtub = 9, kParamOrthBathtub = 10,
};

enum : int32_t { kRefFirst = -1, kRefLast = -2, kRefByValue = -3 };

enum DesignEffectKind : int32_t {
  kEffectMultimember = 1, kEffectCollection = 2, kEffectSpline = 3,
  kEffectPolynomial = 4, kEffectLag = 5,
};

struct PolynomialOptions {
  uint8_t no_separation;
  uint8_t standardization;     // 0 none, 1 CENTER, 2 SCALE, 3 CENTERSCALE
  uint8_t label_style;         // 1 expanded, 0 exponent form
  uint8_t include_name;
  uint8_t method;              // 1 MOMENTS, 2 WMOMENTS, 3 RANGE
  int32_t variable_count;
  int32_t degree;
  int32_t max_exponent;
  int32_t monomial_count;
  int32_t* per_degree;         // degree entries
  int32_t* degree_start;       // degree + 1 entries
  int32_t* monomial_variables;
  int32_t* first_term;         // variable_count x degree
  double* centres;             // per variable, filled by the expansion
  double* scales;
  double* work;
  char* prefix;
  int32_t prefix_length;
  char* exponent_symbol;
  int32_t exponent_length;
  char* product_symbol;
  int32_t product_length;
};

struct LagOptions {
  int32_t lag;
  int32_t within_count;
  int32_t* within;             // indexes into the CLASS variables
  int32_t lagged;              // index of the lagged variable among CLASS variables
  int32_t period;
  int32_t design_role;         // index among the other variables, -1 none
  uint8_t levels;              // DETAILS(LEVELS)
  int64_t* design_role_work;   // three 8-byte words
  // Filled by the constructed-effect expansion.
  void* tables;
  int32_t table_count;
  int32_t period_levels;       // level count of the PERIOD variable
  int32_t group_count;         // WITHIN groups (levels of the WITHIN variable)
  int32_t* lag_table;          // groups x period levels: lagged level + 1, 0 none
  int32_t position;            // lag position of the current observation, -1 unknown
  // With several WITHIN variables or a design role, groups are the observed
  // combinations of WITHIN levels, numbered in key order: their level
  // indexes (within_count per group). Observations of design role 0 have
  // groups and a lag table of their own.
  int32_t* group_keys;
  int32_t secondary_count;
  int32_t* secondary_table;
  int32_t* secondary_keys;
};

struct MomentSums {
  double* sums;                // per other variable of the specification
  double* sums_of_squares;
  double frequency_sum;
  double observation_count;
  double factor_sum;
  int32_t variable_count;      // variables that need moments
  int32_t* variables;          // their indexes, ascending
};

struct DesignEffect {
  char* name;
  int32_t name_length;
  char* group_name;
  int32_t group_name_length;
  int32_t kind;                // DesignEffectKind
  int32_t continuous_count;
  int32_t* continuous;
  int32_t class_count;
  int32_t* classes;
  int32_t column_count;
  int32_t value_count;
  int32_t input_count;
  void** member_table;
  void* union_levels;
  void* collection_levels;
  int32_t longest_label;
  int32_t* label_lengths;
  char** labels;
  int32_t group_size;
  int32_t master;
  int32_t statement_effect_count;
  uint8_t split_member;
  uint8_t later_column;
  uint8_t owns_lists;
  uint8_t computed;
  uint8_t details;
  uint8_t zero_when_all_missing;
  uint8_t standardized_weights;
  double* values;
  double weight_sum;
  uint8_t delimiter;
  SplineOptions* spline;
  PolynomialOptions* polynomial;
  LagOptions* lag;
};

// The current observation's factor and cell for one design function.
struct FunctionRowEntry {
  double factor;
  int32_t cell;
};

struct DesignFunction {
  char* name;
  char* label;
  int32_t first_column;
  int32_t column_count;
  int32_t cell_count;
  int32_t continuous_count;
  int32_t* continuous;
  int32_t crossed_count;
  int32_t* crossed;            // first part of all_classes
  int32_t nesting_count;
  int32_t* nesting;            // second part of all_classes
  int32_t effect_count;
  int32_t* effects;            // indexes into the specification's effects
  int32_t class_count;         // crossed + nesting
  int32_t* all_classes;        // block of 2 x class_count: list, then strides
  int32_t observed_cell_count;
  int32_t column_row_width;
  int32_t* observed_cells;
  int32_t* full_rank_cells;
  int32_t* column_table;
  int32_t* strides;            // second half of the all_classes block
  int32_t extended_class_count;
  int32_t* extended_classes;   // CLASS variables of the effects, then own
  DesignSpec* effect_base;     // the specification's effects, when it has any
  DesignSpec* spec;
  void* containment_cache;
  double* column_weights;
  uint8_t multimember_all_missing;
  uint8_t copy;
  EffectTerm* term;
};

// First flag byte.
enum : uint8_t {
  kSpecLabelFree = 0x01, kSpecRequestReading = 0x02, kSpecMaster = 0x04,
  kSpecNoCellBuffers = 0x08, kSpecFullRank = 0x10, kSpecRawContinuous = 0x20,
  kSpecNoIntercept = 0x40,
};
// Second flag byte.
enum : uint8_t {
  kSpecNeverSplit = 0x04, kSpecZeroWeightAccepted = 0x10, kSpecSplitSplines = 0x20,
  kSpecPerVariableLevels = 0x40, kSpecNamesSuffixed = 0x80,
};

struct EffectGroup {
  int32_t first;
  int32_t count;
};

struct DesignSpec {
  int32_t total_columns;
  uint8_t flags;
  uint8_t flags2;
  int32_t class_count;
  DesignVariable* classes;
  int32_t other_count;
  DesignVariable* others;
  DesignVariable* freq;
  double freq_value;
  int32_t effect_count;
  uint8_t effects_made;
  DesignEffect* effects;
  int32_t term_count;
  int32_t* term_function_counts;
  int32_t group_count;
  EffectGroup* groups;
  int32_t function_count;
  DesignFunction* functions;
  FunctionRowEntry* row_states;
  int32_t default_order;
  int32_t default_param;
  int32_t default_missing;
  int32_t default_ref;
  int32_t default_cprefix;
  int32_t default_lprefix;
  int32_t default_descending;
  char** column_names;
  char** column_labels;
  int32_t longest_column_name;
  int32_t longest_column_label;
  int32_t width_setting;       // TRUNCATE: -1 not given, 0 bare, n
  int32_t largest_width;
  int32_t total_width;
  int32_t name_limit;
  DesignUsageMask* usage_mask;
  MomentSums* moments;
  MomentSums* weighted_moments;
  int32_t lag_group_count;
  LagOptions** lag_groups;
  uint8_t lag_tables_built;
  void* usage_area;
  int32_t highest_code;
};

// Formatted width of a variable under a TRUNCATE setting (see DesignSpec).
int32_t formatted_width_for(int32_t setting, const ModelVariableInfo* descriptor);

// The CLASS variable (the response among them) with the widest formatted
// values, whose width the outputs' level texts take; null with none.
const ModelVariableInfo* widest_class_variable(const DesignSpec* spec);

// Issues, once per variable, the message that its formatted values were cut
// to `formatted_width` (the variable's own catalogue entry, else 172/14).
void report_value_truncation(DesignVariable& v);

// Raises the specification's highest return code to at least `code`.
void raise_spec_code(DesignSpec* spec, int32_t code);

// Makes `target` a working copy of `source`. The pool argument is accepted
// and not used: every array of the copy comes from the host's global pool.
void copy_model_design(const DesignSpec* source, DesignSpec* target, MemoryPool* pool = nullptr);

// True when b is not null and both signatures are the same effect.
bool effects_equal(const EffectSignature* a, const EffectSignature* b);

// Finds the design function that is the given effect; writes its index (-1
// when none) and the number of functions in its run of Kronecker copies.
bool find_equal_effect(const EffectSignature* signature, const DesignSpec* spec,
                       const int32_t* selection, int32_t* index, int32_t* run_length);

// Column count of one design function: its cell count times the column
// counts of its constructed effects; the cell count is stored in the function.
int32_t function_column_count(DesignSpec* spec, DesignFunction* function, int32_t cell_count);

// Step-lifetime allocation from the host's global pool, zero-filled. A
// request that cannot be met is reported and stops the step with 1016.
void* spec_alloc(int64_t size);
void spec_free(void* block);
// Element count times element size, checked: a count beyond 32 bits stops
// the step with a message and 1012.
int64_t checked_bytes(int64_t count, int64_t element_size);
// A zero-filled block from the pool, null for no bytes; a request that
// cannot be met is reported and stops the step with 1016.
void* take_zeroed(MemoryPool* pool, int64_t bytes);
// A zero-filled array of count elements, the count checked as above.
template <typename T>
T* take_zeroed_array(MemoryPool* pool, int64_t count) {
  return static_cast<T*>(take_zeroed(pool, checked_bytes(count, static_cast<int64_t>(sizeof(T)))));
}
