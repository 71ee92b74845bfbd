// The fields the linear hypotheses keep in the procedure context for one BY
// group: the hypothesis workspace (the estimability matrix H and the
// candidate rows of the Type 3 construction), the work arrays of the
// CONTRAST statements and those of the TEST statements. Everything hanging
// here comes from the BY group's pool and goes with it.
#pragma once
#include <cstdint>

struct DesignSpec;

// H = G^- G of the design at the intercept-only model, with the status of
// its pivots. The working copies come first and the masters right behind
// them, so a user restores the working state with one copy.
struct HypothesisWorkspace {
  DesignSpec* spec;            // the CONTRAST design specification
  double* h;                   // 2 c x c doubles, row-major: working H, then master H
  int32_t* status;             // 2 c ints: working status, then master (1 = pivot swept)
  double* scale;               // c doubles: each column's scale, sqrt of G's diagonal (1 where it is 0)
  double* allowance;           // c x c doubles, row-major as H: how far the dependence of each column
                               // the sweep rejected leaves each of its coefficients unfixed
  double tolerance;            // 1e-8, the Type 3 row reduction's
  int32_t columns;             // c
  int32_t intercept_block;     // the intercept function spans several columns under
                               // the less-than-full-rank coding: it is eliminated like any effect
};

struct HypothesisFields {
  HypothesisWorkspace* workspace;
  int32_t parameter_count;     // copy of the total parameter count
  int32_t largest_term_count;  // b: most effect terms of one CONTRAST statement
  int32_t functions_per_row;   // rf
  int32_t row_capacity;        // K
  double* coefficient_row;     // b x rf doubles
  double* quadratic_form;      // not allocated (nullptr): each CONTRAST makes its own
                               // bordered matrix after the fit (ContrastPass)
  int32_t* term_functions;     // b ints
  double* tolerances;          // K doubles
  double* sweep_work;          // K + 1 doubles
  char* sweep_status;          // K + 1 characters
  int32_t* row_flags;          // K ints
  // TEST statements: sized for the largest equation count M.
  int32_t test_capacity;
  char* test_status;           // M + 1 characters
  char* equation_names;        // M names of 10 characters
  double* test_matrix;         // packed, order M + 1
  double* test_tolerances;     // M doubles, then the sweep work vector of M + 1
};
