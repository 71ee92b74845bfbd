// Starting values of an offset model from weighted seeds: the BY group's
// observations are clustered around at most k seed points, each seed's
// smoothed response proportions give working responses on the link scale,
// and the weighted normal equations over the seeds are written, as one
// packed bordered matrix of order p + 1, into the caller's working matrix.
// The callers sweep it with compute_newton_step.
#pragma once
#include <cstdint>

struct ProcedureContext;

// mask: one byte per design value (the m explanatory columns, then the
// offset column); a zero byte leaves the column out. matrix receives
// (p + 1)(p + 2) / 2 doubles; with no usable seed it is left as it was.
// Always returns 1.
int32_t compute_starting_values(ProcedureContext* context, int32_t k, const uint8_t* mask, double* matrix);

// The seed count the fits start from: NCLUSTER= when given, else the
// parameters in the model plus 10, less 5 when five times that exceeds the
// BY group's total frequency.
int32_t default_seed_count(const ProcedureContext* context);
