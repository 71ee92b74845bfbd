// The sweep operator on packed symmetric matrices: per-pivot tolerances from
// the SINGULAR value, one-pivot sweeping that records linear dependencies,
// and the driver that sweeps a range of pivots in order of decreasing
// (relative) diagonal with an optional log-determinant. Single pivot steps
// are the host's service host_sweep_packed (frame/host_access.h).
#pragma once
#include <cstdint>

#include "module/numeric/threadpool.h"

// One per worker of the threaded sweep: the worker updates rows
// [first_row, end_row) for the current pivot step.
struct SweepWorkItem {
  int32_t first_row;
  int32_t end_row;
  int32_t order;
  int32_t pivot;
  double* matrix;
  double* multipliers;  // w2
  double* pivot_row;    // w1
};

// Optional output of sweep_pivot_packed: a dense row-major matrix Q with rows
// of *row_length doubles; column k receives the coefficients that express a
// rejected row k through the rows swept before it, and Q(k,k) = 1 marks a
// swept row.
struct SweepDependencyRecord {
  const int32_t* row_length;
  double* coefficients;
};

// The tolerance of a pivot whose diagonal (before any sweep) is `diagonal`:
// the pivot counts only while its current value stays above this. It is
// the diagonal times the SINGULAR= value (clamped to [2^-53 + 2 ulp, 1]),
// so that a column's units never decide its fate: scaling a column by a
// power of two scales its pivot and its tolerance alike. Only a diagonal
// that is not positive (a column of zeros, or rounding of one) gets the
// floor 1.110223024625157e-16. Every sweep that judges pivots uses this.
double relative_pivot_tolerance(double diagonal, double singular);

// One tolerance per pivot of the packed matrix of order p
// (relative_pivot_tolerance of each diagonal). The intercept count is kept
// for the callers' sake; intercepts are judged like every other pivot.
void compute_sweep_tolerances(double* tolerances, const double* packed, int32_t p, double singular,
                              int32_t intercept_count);

// The tolerance of the pivot of a constraint row that borders the packed
// matrix of order p (its row `row` >= p holds the constraint's
// coefficients), read before any sweep: negative, so that the pivot is
// taken at any value whose magnitude exceeds it. Once the parameters are
// swept the pivot is -a'H^-1 a, which is at least sum a_j^2 / h_jj over
// the number of parameters; the tolerance is that sum times 1.11e-16, so
// a constraint the earlier ones already state is rejected whatever the
// size of the information (the weights' scale) or of the columns.
double constraint_pivot_tolerance(const double* packed, int32_t p, int32_t row);

// Sweeps pivot k with the given tolerance; 1 when the pivot step was made.
// A rejected row gets its dependency recorded and its row and column zeroed.
int32_t sweep_pivot_packed(double* packed, int32_t k, int32_t n, char* status, double* work, double tolerance,
                           const SweepDependencyRecord* dependencies);

// Sweeps pivots first..last of the packed matrix of order n, largest
// (relative) diagonal first, until no candidate is above the tolerance.
// letters: '0' clear the status first, 'd' keep the starting diagonal in
// `saved_diagonal` and choose by the ratio to it, 'f' (with d) pass over
// rows whose saved diagonal is 0, 'z' zero rows left unswept. Returns the number of
// pivots swept; *log_determinant (when given) receives the sum of the logs of
// the swept pivots.
int32_t sweep_matrix_threaded(double* packed, int32_t first, int32_t last, int32_t n, char* status,
                              double* saved_diagonal, double* work, double tolerance, double* log_determinant,
                              const char* letters, ThreadPool* pool, int32_t threads);

// Threaded set-up: below `minimum` rows (0 means 250) or with fewer than two
// threads the sweep stays on the calling thread unless forced. Rows are
// split so that every worker gets about the same share of the triangle.
int32_t setup_threaded_sweep(int32_t threads, int32_t order, int32_t minimum, uint8_t force, ThreadPool* pool);
void teardown_threaded_sweep(ThreadPool* pool);
// One pivot step, through the host's service or the workers.
void sweep_pivot_threaded(double* packed, int32_t k, char* status, double tolerance, ThreadPool* pool);
// The worker's update of its rows for the current pivot step (every row
// of its range but the pivot's, less w2[j] times w1); the number of rows
// its range covers. The second form takes the work item alone.
int64_t run_sweep_worker(void* pool_value, void* item);
int64_t run_sweep_worker_item(const SweepWorkItem* item);
