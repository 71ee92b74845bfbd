// The cell and column tables of the design functions and the design row of
// one observation. A function's columns are the Kronecker product of its
// constructed effects' value vectors with its CLASS block innermost; the
// CLASS block is coded (full rank) or an indicator of the observation's
// observed cell (less than full rank). The row callbacks read an observation,
// map its CLASS values to levels and flag it unusable for missing or unknown
// values; compute_design_row then fills the row.
#pragma once
#include <cstdint>

#include "module/model/design_object.h"
#include "platform/ztree.h"

// Observation flags.
enum : int32_t {
  kObsBadWeight = 0x01,
  kObsExplanatoryMissing = 0x02,
  kObsResponseMissing = 0x04,
  kObsNotALevel = 0x08,
  kObsContinuousMissing = 0x10,
  kObsUsedValueMissing = 0x20,
  kObsAllMembersMissing = 0x40,
  kObsUnusable = 0x01 | 0x02 | 0x04 | 0x20,
};

// The specification's selection of what rows and checks need: '1' used, '0'
// not; applied only when `active` is '1'.
struct DesignUsageMask {
  char active;
  char* functions;
  char* effects;
  char* continuous;
  char* classes;
};

// Calls mark(is_class, index) for every CLASS and continuous variable whose
// values the columns of design function `function` depend on: its own, the
// members of its constructed effects, and the variables that place a lag
// effect's row among the fitted rows (WITHIN=, PERIOD= and the design-role
// variable), which no column holds but every lagged value is read by. A
// variable may be named more than once.
template <class Mark>
void for_each_function_variable(const DesignSpec* spec, int32_t function, Mark&& mark) {
  const DesignFunction& f = spec->functions[function];
  for (int32_t k = 0; k < f.class_count; ++k) mark(true, f.all_classes ? f.all_classes[k] : f.crossed[k]);
  for (int32_t k = 0; k < f.continuous_count; ++k) mark(false, f.continuous[k]);
  for (int32_t k = 0; k < f.effect_count && spec->effects != nullptr; ++k) {
    const DesignEffect& e = spec->effects[f.effects[k]];
    for (int32_t m = 0; m < e.class_count; ++m) mark(true, e.classes[m]);
    for (int32_t m = 0; m < e.continuous_count; ++m) mark(false, e.continuous[m]);
    if (e.kind != kEffectLag || e.lag == nullptr) continue;
    for (int32_t m = 0; m < e.lag->within_count; ++m) mark(true, e.lag->within[m]);
    if (e.lag->period >= 0) mark(true, e.lag->period);
    if (e.lag->design_role >= 0) mark(false, e.lag->design_role);
  }
}

// The usage mask in its inactive form, as the readers make it on the first
// observation with a CLASS value that is not a level (full-rank coding):
// made ahead for copies of the design read on worker threads.
DesignUsageMask* make_usage_mask(DesignObject* design, DesignSpec* spec);

// What the constructed-effect code provides to the design: the per-BY-group
// expansion (0 on success) and the value vector of one effect for the current
// observation. Without it, a design with constructed effects cannot be built.
struct ConstructedEffectStage {
  int32_t (*expand)(DesignObject* design);
  void (*compute_vector)(DesignObject* design, DesignEffect* effect);
};
extern const ConstructedEffectStage* g_constructed_effect_stage;

void compute_design_row(DesignObject* design, const double* values, const int32_t* levels, double* row);
// The design row of the design object's current CLASS level indexes and
// numeric values (interaction products included, the row hook called), as
// for an observation with those values; nonzero, with the row not to be
// used: 1 when a value is missing or a level does not exist, 2 when the
// level combination is no cell of the less-than-full-rank coding (no used
// observation had it).
int32_t build_design_row_for_setting(DesignObject* design, double* row);
// The same, with the functions whose `left_out` entry is nonzero outside
// the model (after effect selection): their cells are not looked up (an
// unseen one does not fail the row) and their columns are zero.
int32_t build_design_row_for_model(DesignObject* design, double* row, const char* left_out);
// The columns of one design function (or of the run of functions that
// continue it) for the design object's current values and the functions'
// row states, written into a full-length row; the other columns are left
// as they are. compute_function_rows with count 0 finds the run itself and
// gives the number of columns written.
void compute_function_row(DesignObject* design, int32_t function, double* row);
int32_t compute_function_rows(DesignObject* design, int32_t function, int32_t count, double* row);
// From the weighted sum of a group's design rows (`sums`, a full-length
// row): one value per design function, scale x the sum of its columns
// (divided by its divisor when that is given, not missing and not 0), and
// a column-weight array on every function with spline, polynomial or
// collection effects, replacing the one it had. Nothing happens when sums
// or out is null.
void scale_function_columns(DesignObject* design, const double* sums, double* out, const double* divisors,
                            double scale);
// 1 plus the number of functions after `function` that continue it (split
// polynomial or spline members with the same number of constructed effects).
int32_t function_run_length(const DesignSpec* spec, int32_t function);
int32_t compute_class_block(DesignObject* design, int32_t function, double* block);
int32_t find_cell_index(const DesignFunction* function, const int32_t* levels);
int32_t read_observation_row(DesignObject* design, double* responses, void* word = nullptr);
int32_t read_observation_row_weighted(DesignObject* design, double* weight, void* word = nullptr);
int32_t map_observation_levels(DesignObject* design, double* responses, double* weight, double* frequency);
// How the members of multimember effect `e` stand in the design object's
// current row (level -1 for a member that is missing or no level): usable;
// all missing, which under NOEFFECT leaves the row in with the effect's
// columns zero; or unusable: all missing without NOEFFECT, a present member
// whose weight is missing, or STDIZE weights of the present members whose
// sum is missing or 0. The fit and scoring judge a row by it alike.
enum class MemberRow : int32_t { kUsable, kAllMissing, kUnusable };
MemberRow multimember_row(const DesignObject* design, const DesignEffect& e);
// 1 when every constructed effect of the function can be evaluated for the
// current observation; otherwise 0 with 0x22 added to *flags.
int32_t check_effect_missing(int32_t* flags, DesignObject* design, DesignSpec* spec, int32_t function);

// Adds weight * z z' to a packed symmetric matrix, z being the current
// observation's design row followed by the response values.
void add_design_row_crossproducts(DesignObject* design, double* packed, double weight, int32_t response_count,
                                  const double* responses);
// Notes every CLASS variable that has exactly one level.
void note_single_level_variables(DesignObject* design);
// The levels one design column of a function stands for: the levels of the
// CLASS variables of its multimember and collection effects at the effect's
// column, then the function's own CLASS levels. Gives the count written.
int32_t list_column_levels(const DesignFunction* function, int32_t column, int32_t* output);

// ---- cell and column tables -------------------------------------------------
// The sequential pass collecting the observed cells of every function with
// CLASS variables (less-than-full-rank coding).
void collect_observed_cells(DesignObject* design);
// The observed-cell table of every function with CLASS variables from its
// tree of distinct cell records (level indexes at byte offset 24).
void make_observed_cell_tables(DesignObject* design, ZTreeNode** roots);
int32_t build_function_column_table(DesignSpec* spec, MemoryPool* pool, DesignFunction* function, int32_t* scratch);
// Full-rank tables (full rank only) and column tables of the listed
// functions, or of all when count is 0.
int32_t build_function_tables(DesignObject* design, int32_t count, const int32_t* functions);
// The union level table of each multimember effect (each member's level map
// on the per-member table is an int32 array: level -> union column) and the
// collection level table of each collection effect. 0, or 1 at the first
// empty table or failed allocation.
int32_t alloc_effect_level_tables(MemoryPool* pool, DesignSpec* spec);
