// The option record of one spline effect: what the EFFECT statement asked
// for and what the knot placement fills in (knots and basis sizes). The
// builder takes it zero-filled from the host's global pool.
#pragma once
#include <cstdint>

struct SplineOptions {
  uint8_t natural_cubic;         // NATURALCUBIC
  uint8_t separate;              // split into single effects (SEPARATE, split, MULTISCALE)
  uint8_t knot_method;           // 1 EQUAL, 2 MULTISCALE, 3 LIST, 4 RANGEFRACTIONS, 5 PERCENTILES, 6 LISTWITHBOUNDARY
  uint8_t basis;                 // 1 B-spline, 2 truncated power functions
  uint8_t tpf_terms;             // 2 intercept and powers, 1 NOINT, 0 NOPOWERS
  uint8_t data_boundary;         // DATABOUNDARY
  uint8_t split;                 // SPLIT, or the specification's split-all flag
  int32_t start_scale;           // STARTLEVEL, default 0
  int32_t end_scale;             // ENDSCALE, default 7
  int32_t knot_count;
  int32_t total_knots;
  int32_t* knot_counts;          // per variable
  int32_t* scale;                // scale of a multiscale split member
  int32_t degree;                // DEGREE, default 3
  int32_t basis_per_variable;    // basis functions per variable
  double* basis_work;            // degree + 1 doubles
  double knot_min;               // KNOTMIN (NaN when absent)
  double knot_max;               // KNOTMAX (NaN when absent)
  double* knot_list;             // sorted ascending
  double* boundary_work;         // 2 x degree doubles
  double** knots;                // per variable knot vectors
  int32_t percentile_form;       // 2: n equally spaced percentiles
  double* percentile_list;       // sorted ascending
};
