// The design object's cache of matrices derived from the weighted sums of
// squares and cross-products of [X Y] (X the design row, Y the response
// values of an observation): the cross-products themselves, their sweep and
// Cholesky factor, coefficients, residual, total and model SSCP, and tests
// of linear hypotheses. Each matrix is made on its first request and handed
// out again afterwards; the blocks live in the design pool.
#pragma once
#include <cstdint>

#include "module/model/design_object.h"

enum DesignMatrixKind : int32_t {
  DM_CROSSPRODUCTS = 0,
  DM_SWEPT = 1,
  DM_COEFFICIENTS = 2,
  DM_RELEASE = 3,
  DM_CHOLESKY = 4,
  DM_INVERSE_FACTOR = 5,
  DM_RESIDUAL_SSCP = 6,
  DM_TOTAL_SSCP = 7,
  DM_MODEL_SSCP = 8,
  DM_HYPOTHESIS = 9,
  DM_STORE = 10,
  DM_SINGULARITY = 12,
};

struct DesignMatrixNode {
  uint32_t kind;
  void* block;
  DesignMatrixNode* next;
};

// Made with the swept cross-products: which X pivots were swept, and for
// each one that was not, its dependency on the earlier columns (column j of
// H, rows addressed with the design column count as stride).
struct SingularityRecord {
  DesignSpec* spec;
  double* h;
  int32_t* pivot_flags;
  double tolerance;
};

struct HypothesisRows {
  void* reserved;
  int32_t count;  // k
  double* rows;   // k rows of nX doubles
};

// Fields of letters that were not asked for are left as they were.
struct HypothesisResult {
  double* sscp;       // 's': packed, order e
  int32_t df;         // 'd'
  int32_t count;      // k with 'e', e * k with only 'v'
  double* estimates;  // 'e': e * k, response by response
  double* variance;   // 'v': packed for order e * k; the first k(k+1)/2 hold L G L'
};

// Kinds 0, 1, 4, 5, 11, 12: no further argument. 2, 6, 7, 8: the response
// index (int). 9: (HypothesisRows*, int response index or negative for all,
// const char* letters). 10: (int kind, void* block).
void* get_design_matrix(DesignObject* design, int32_t kind, ...);

// Fills the six method slots (accumulate, factor, coefficients, residual
// SSCP, total SSCP, hypothesis) with host-callable routines.
int32_t install_design_matrix_methods(DesignObject* design);

double* accumulate_crossproducts(DesignObject* design);
double* factor_crossproducts(DesignObject* design);
double* get_coefficient_block(DesignObject* design);
double* get_residual_sscp(DesignObject* design);
double* get_total_sscp(DesignObject* design);
HypothesisResult* test_linear_hypothesis(DesignObject* design, const HypothesisRows* rows, int32_t response,
                                         const char* letters);

// Row adders: add one observation of the given weight to the packed matrix.
void add_dense_design_row(DesignObject* design, DesignSpec* spec, double* row, double* packed, double weight);
void add_sparse_mapped_row(DesignObject* design, DesignSpec* spec, double* row, double* packed, double weight);
void add_sparse_design_row(DesignObject* design, DesignSpec* spec, double* row, double* packed, double weight);
