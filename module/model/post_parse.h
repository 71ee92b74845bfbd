// Post-parse set-up of the working model specification: the design is built
// once so that levels, columns and their names exist before the first BY
// group; slope-copy columns are named; a copy is kept for CONTRAST; the
// intercept design function is removed (the intercepts are counted apart
// from the design columns from then on); and each design function gets its
// combination table, each CLASS variable its coded-column label texts.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct DesignSpec;
struct DesignVariable;

// Coded-column label texts of one CLASS variable, for the codings that do
// not name columns by level. Zero for EFFECT and REFERENCE coding.
struct ClassLabelTable {
  int32_t filled;                // 1 when the texts exist
  int32_t width;                 // characters of a text
  char** texts;                  // one blank-padded text per level
};

// Once per step; stops the step when the design cannot be built.
int32_t build_class_parameter_labels(ProcedureContext* context);
// Once per BY group, on the group's working specification.
void drop_intercept_from_effect_list(ProcedureContext* context);

// The steps, callable on their own.
// Names the columns of slope-copy functions (kinds 6, 7, 8) after the
// columns of the function before them, with the prefix "U_" or "C_".
void name_slope_copy_columns(ProcedureContext* context);
// Replaces the CONTRAST copy when there are CONTRAST requests or the
// design is coded less than full rank.
void keep_contrast_copy(ProcedureContext* context);
// Removes the intercept design function and its column.
void remove_intercept_function(DesignSpec* spec);
// Combination tables of every design function with CLASS variables.
void build_combination_tables(ProcedureContext* context);
// The label tables of the CLASS variables, kept on the context.
void build_class_label_tables(ProcedureContext* context);

// True when function 0 is the intercept function: the specification's
// no-intercept flag is clear and the function has no variables or effects.
bool has_intercept_function(const DesignSpec* spec);
