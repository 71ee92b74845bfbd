// The per-parameter work arrays of the fit: growing them when a fit needs
// more parameter slots, moving conditional results into the full layout
// (intercept position first), and filling a run of doubles.
#pragma once
#include <cstdint>

struct ProcedureContext;

void expand_estimates_to_full_layout(double* matrix, double* estimates, int32_t m, int32_t a, int32_t g);
void fill_doubles(double value, double* array, int64_t n);
