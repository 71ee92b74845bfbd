// A bounded set of weighted seed points (cluster centres) offered one
// weighted point per call: the point is ignored, becomes a seed, is merged
// into its nearest seed, or replaces a seed so that the seeds stay as far
// apart as possible. Starting values of the fit stand the seeds in for the
// data. The whole set lives in caller-owned arrays of k + 1 entries.
#pragma once
#include <cstdint>

// mode = 10 * protected seeds + behaviour (0..9); r2 the squared radius, w
// the point's weight, x its p coordinates. 1 (nothing changed) for a weight
// that is not positive or a missing coordinate, else 0.
int32_t select_seed_points(int32_t mode, int32_t p, int32_t k, double r2, double w, const double* x,
                           int32_t* nearest, double* nearest_distance, double* weights, double* seeds,
                           int32_t* count);
