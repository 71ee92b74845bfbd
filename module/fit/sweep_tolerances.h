// Inversion of a packed symmetric matrix (usually the information matrix,
// possibly with constraint rows behind the parameters) by sweeping its
// pivots in order with per-pivot tolerances from the SINGULAR= value.
#pragma once
#include <cstdint>

struct SweepRequest;

// Candidate mode (mode != 0) sweeps pivots whose candidate character is below
// '2'; subset mode sweeps those marked '1'. Returns the number of pivots among
// the parameters and forced pivots that end with status '1'.
int32_t sweep_with_tolerances(const SweepRequest* request, double* matrix, int32_t mode);
