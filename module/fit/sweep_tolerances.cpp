// Sweep inversion with tolerances over the host's one-pivot sweep.
#include "module/fit/sweep_tolerances.h"

#include "module/data/fit_fields.h"
#include "module/frame/host_access.h"
#include "module/numeric/sweep.h"

// Sets every tolerance from the matrix as passed in, then sweeps the selected pivots in index
// order, in place. Rows past the forced pivots are never pivots themselves, but order includes
// them, so each sweep is handed the whole bordered matrix.
int32_t sweep_with_tolerances(const SweepRequest* r, double* matrix, int32_t mode) {
  const int32_t main = r->main_pivots;
  const int32_t order = main + r->extra_rows;
  for (int32_t i = 0; i < order; ++i) r->status_out[i] = '0';
  compute_sweep_tolerances(r->tolerances, matrix, main, r->tolerance_factor, r->intercept_pivots);
  const int32_t swept = main + r->forced_pivots;
  // Must precede the loop below, whose sweeps change the matrix these tolerances are read from.
  for (int32_t i = main; i < swept; ++i) r->tolerances[i] = constraint_pivot_tolerance(matrix, main, i);
  int32_t count = 0;
  for (int32_t i = 0; i < swept; ++i) {
    const bool selected = mode != 0 ? r->candidates[i] < '2' : r->subset[i] == '1';
    if (selected) host_sweep_packed(matrix, i, order, r->status_out, r->work, r->tolerances[i]);
    // Goes by status, not selection, so a selected pivot that does not end at '1' is not counted.
    if (r->status_out[i] == '1') ++count;
  }
  return count;
}
