// The pivots a fit estimates are those its design determines. Where the
// estimates run away (a cell without one response level, a separated
// stratum) the information vanishes in directions that the used rows
// determine, and a sweep with the usual tolerances would take them for
// dependencies of the design. These helpers sweep exactly the design's
// pivots of the final information and give the Wald statistic of the slopes
// from the information itself, which stays accurate where the covariance
// has a direction of huge variance.
#pragma once
#include <cstdint>

struct ProcedureContext;

// Sweeps in order the first `count` pivots of the packed matrix of order
// `order` that `pivots` marks '1', each one while it stays positive. With
// `floor_relative` > 0 a pivot that has fallen to that fraction of its
// starting diagonal or below is first raised to it, so every marked pivot
// with a positive diagonal is swept; a marked pivot that is not swept has its
// row and column zeroed. status[0 .. order) is reset and gets '1' for each
// swept pivot; `work` holds `order` doubles. Returns the number of pivots
// swept.
int32_t sweep_determined_pivots(double* matrix, int32_t order, int32_t count, const char* pivots, char* status,
                                double* work, double floor_relative);

// The Wald chi-square of the slopes marked '1' in `pivots` (indexes from
// `first_slope` to p - 1) from the unswept packed information of order p:
// b_s' (I_ss - I_si I_ii^-1 I_is) b_s, the intercepts i (marked '1' below
// `first_slope`) swept out first.
double information_wald(const double* information, int32_t p, int32_t first_slope, const double* estimates,
                        const char* pivots);

// After an unconditional fit: when the final sweep rejected a pivot that the
// design determines (the sweep-control string of the global-test inversion),
// sweeps the design's pivots of `information` (bordered, order p + 1, at the
// final estimates) into the covariance block, so that the parameter status
// is the design's. Also keeps the slopes' Wald statistic from the
// information for the global test. Returns 1 when the pivots were swept
// again.
int32_t keep_design_pivots(ProcedureContext* context, const double* information);
