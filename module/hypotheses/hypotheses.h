// Linear hypotheses: the per-BY-group hypothesis workspace, effect
// containment, coefficient rows from effect specifications, the Type 3
// hypotheses of the less-than-full-rank coding, Wald tests of parameter
// subsets, the estimability check, and the CONTRAST and TEST statements.
#pragma once
#include <cstdint>

#include "module/hypotheses/hypothesis_fields.h"

struct ProcedureContext;
struct DesignSpec;
struct DesignFunction;
struct MemoryPool;
struct DesignObject;

// ---- workspace ------------------------------------------------------------------
// Builds the group's hypothesis workspace and the CONTRAST work arrays.
void setup_contrast_workspace(ProcedureContext* context);

// ---- effect containment ---------------------------------------------------------
enum : int32_t {
  kRelationUndecided = -99,
  kRelationSame = 0,
  kRelationContains = 1,
  kRelationContained = -1,
  kRelationUnrelated = 999,
};
struct ContainmentCache {
  double* matrix;              // packed cross-products of the design columns
  int32_t** codes;             // [i][j]: code of function i against function j
  MemoryPool* pool;
  int32_t order;
};
int32_t attach_containment_cache(DesignSpec* spec, const double* matrix, int32_t order, int32_t with_level_tables,
                                 MemoryPool* pool);
void release_containment_cache(DesignSpec* spec);
int32_t compare_effect_containment(const DesignFunction* first, const DesignFunction* second);
int32_t test_span_containment(const DesignFunction* a, const DesignFunction* b, const ContainmentCache* cache);
struct HypothesisRequest;
int32_t cached_effect_containment(HypothesisRequest* request, int32_t i, int32_t j);

// ---- coefficient rows -------------------------------------------------------------
struct CoefficientRows {
  DesignSpec* spec;
  int32_t row_count;
  double* values;              // row_count x spec->total_columns, row-major
};
struct CoefficientSpec {
  MemoryPool* pool;            // every allocation of the row builder
  int32_t rows;                // number of rows of the statement
  DesignSpec* spec;            // the CONTRAST design specification
  int32_t term_count;
  int32_t* term_functions;     // matched design function of each term
  int32_t* term_offsets;       // first column of the term within its function (INTERCEPT(n)); null: all 0
  int32_t* value_counts;       // number of values of each term
  double* values;              // all values of the statement in order
  int32_t* row_term_counts;    // number of terms of each row; null: one row of all terms
  int32_t complete_containing; // 1 under the less-than-full-rank coding
  int32_t quiet;               // nonzero: no messages
  // The model's design object, whose specification holds function
  // f - function_shift for function f of `spec`: it evaluates a constructed
  // effect of one variable at a value given in the statement. Null: values
  // are always coefficients.
  DesignObject* design;
  int32_t function_shift;
  // The statement's label, and its flag that the NOTE on a term repeated
  // within a row is out (once per statement, not per BY group); null: no NOTE.
  const char* label;
  uint8_t* repeat_noted;
};
CoefficientRows* build_coefficient_rows(CoefficientSpec* spec);
void free_coefficient_rows(MemoryPool* pool, CoefficientRows* rows);

// ---- Type 3 hypotheses ----------------------------------------------------------
CoefficientRows* build_type3_hypothesis(int32_t mode, int32_t effect, HypothesisWorkspace* workspace,
                                        MemoryPool* pool);

// ---- Wald tests and estimability -------------------------------------------------
struct SubsetWaldRequest {
  int32_t first;               // number of intercepts: never tested
  int32_t parameter_count;
  const char* parameter_status;
  const double* estimates;
  const double* covariance;    // packed
  const double* tolerances;
  double* sweep_work;          // p + 1
  double* workspace;           // (p + 1)(p + 2) / 2
};
double compute_subset_wald_chisq(ProcedureContext* context, SubsetWaldRequest* request, const uint8_t* mask,
                                 double* result);
int32_t count_nonestimable_rows(const CoefficientRows* rows, const HypothesisWorkspace* workspace, double tolerance,
                                int32_t* flags);

// ---- statements -------------------------------------------------------------------
int32_t process_contrast_statements(ProcedureContext* context, int32_t unused);
int32_t build_test_hypotheses(ProcedureContext* context);
void print_test_results(ProcedureContext* context);
