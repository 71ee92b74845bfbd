// Sweep tolerances, the dependency-recording one-pivot sweep and the sweep
// driver (see sweep.h). Each pivot step is the host's sweep service, or for
// large matrices on request the same step split by rows over worker threads.
#include "module/numeric/sweep.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "module/frame/host_access.h"
#include "module/numeric/packed.h"

namespace {

// Two units in the last place above 2^-53: the tolerance of a pivot whose
// diagonal is not positive, and the smallest SINGULAR= value in force.
const double kTinyTolerance = std::bit_cast<double>(uint64_t{0x3CA0000000000002});
// A later candidate must beat the best by more than this to replace it, so
// the earlier row wins near-ties.
const double kNearTieMargin = std::bit_cast<double>(uint64_t{0x3E46A09E667F3BCE});
constexpr double kSmallestNormal = 2.2250738585072014e-308;

// Marks a row the driver chose but the sweep rejected, so that no later pass
// of the same call chooses it again; it counts as unswept meanwhile and is
// set back to '0' before the driver returns.
constexpr char kRejectedMark = 'r';

inline int64_t diag_pos(int64_t i) { return i * (i + 3) / 2; }

bool has_letter(const char* letters, char c) { return letters && std::strchr(letters, c); }

// Zeroes row and column k of the packed matrix of order n, diagonal included.
void zero_row_and_column(double* a, int64_t k, int64_t n) {
  double* row = a + k * (k + 1) / 2;
  for (int64_t m = 0; m <= k; ++m) row[m] = 0.0;
  int64_t pos = diag_pos(k);
  for (int64_t j = k + 1; j < n; ++j) {
    pos += j;
    a[pos] = 0.0;
  }
}

}  // namespace

double relative_pivot_tolerance(double diagonal, double singular) {
  double a = singular;
  if (!(a > kTinyTolerance)) a = kTinyTolerance;
  else if (a > 1.0) a = 1.0;
  if (!(diagonal > 0.0)) return kTinyTolerance;
  // A diagonal so small that the product underflows still rejects an
  // exactly vanished pivot.
  return std::max(diagonal * a, std::numeric_limits<double>::denorm_min());
}

void compute_sweep_tolerances(double* tolerances, const double* packed, int32_t p, double singular, int32_t) {
  for (int64_t i = 0; i < p; ++i) tolerances[i] = relative_pivot_tolerance(packed[diag_pos(i)], singular);
}

double constraint_pivot_tolerance(const double* packed, int32_t p, int32_t row) {
  const double* a = packed + int64_t{row} * (row + 1) / 2;
  double size = 0;
  for (int64_t j = 0; j < p; ++j) {
    const double h = packed[diag_pos(j)];
    if (a[j] != 0 && h > 0) size += a[j] / h * a[j];
  }
  return -relative_pivot_tolerance(std::isfinite(size) ? size : 0.0, 0.0);
}

int32_t sweep_pivot_packed(double* packed, int32_t k, int32_t n, char* status, double* work, double tolerance,
                           const SweepDependencyRecord* dependencies) {
  check_packed_order(n, "the sweep");
  const char before = status[k];
  host_sweep_packed(packed, k, n, status, work, tolerance);
  // Success is judged by the flip of the status byte, so that undoing an
  // earlier sweep of k is not mistaken for a rejection.
  if (status[k] != before) {
    if (status[k] == '1' && dependencies) {
      const int64_t c = *dependencies->row_length;
      dependencies->coefficients[k * c + k] = 1.0;
    }
    return 1;
  }
  const double* row = packed + int64_t{k} * (k + 1) / 2;
  if (dependencies) {
    const int64_t c = *dependencies->row_length;
    for (int64_t i = 0; i < k; ++i)
      if (std::fabs(row[i]) > tolerance) dependencies->coefficients[i * c + k] = row[i];
  }
  zero_row_and_column(packed, k, n);
  return 0;
}

int32_t setup_threaded_sweep(int32_t threads, int32_t order, int32_t minimum, uint8_t force, ThreadPool* pool) {
  MemoryPool* memory = g_service_vector->task_pool;
  if (minimum == 0) minimum = 250;
  pool->order = order;
  pool->elapsed = 0.0;
  if ((threads < 2 || order < minimum) && !force) {
    pool->single_thread = 1;
    pool->vectors = static_cast<double*>(alloc_or_stop(memory, int64_t{order} * 8 + 8, kPoolZeroed));
    return 0;
  }
  pool->work_items = static_cast<SweepWorkItem*>(alloc_or_stop(memory, int64_t{threads} * sizeof(SweepWorkItem), kPoolZeroed));
  pool->vectors = static_cast<double*>(alloc_or_stop(memory, int64_t{order} * 16 + 8, kPoolZeroed));
  pool->thread_count = threads;
  // Row i of the triangle has i + 1 elements, so equal shares end at
  // sqrt(i + 1) times the first share's end.
  const int32_t s = static_cast<int32_t>(std::sqrt(1.0 / threads) * order);
  int32_t start = 0;
  for (int32_t i = 0; i < threads; ++i) {
    SweepWorkItem& item = pool->work_items[i];
    item.first_row = start;
    item.end_row = i == threads - 1 ? order : static_cast<int32_t>(std::sqrt(i + 1.0) * s);
    item.order = order;
    start = item.end_row;
  }
  create_thread_pool(pool, threads, 1, run_sweep_worker);
  return 0;
}

void teardown_threaded_sweep(ThreadPool* pool) {
  MemoryPool* memory = g_service_vector->task_pool;
  if (pool->vectors) free_from_pool(memory, pool->vectors);
  pool->vectors = nullptr;
  if (!pool->single_thread) {
    if (pool->work_items) free_from_pool(memory, pool->work_items);
    pool->work_items = nullptr;
    destroy_thread_pool(pool);
  }
}

int64_t run_sweep_worker(void*, void* raw) { return run_sweep_worker_item(static_cast<const SweepWorkItem*>(raw)); }

int64_t run_sweep_worker_item(const SweepWorkItem* item) {
  double* a = item->matrix;
  const double* w1 = item->pivot_row;
  const double* w2 = item->multipliers;
  for (int64_t j = item->first_row; j < item->end_row; ++j) {
    if (j == item->pivot) continue;
    double* row = a + j * (j + 1) / 2;
    const double m = w2[j];
    for (int64_t c = 0; c <= j; ++c) row[c] -= m * w1[c];
  }
  return item->end_row - item->first_row;
}

void sweep_pivot_threaded(double* packed, int32_t k, char* status, double tolerance, ThreadPool* pool) {
  const int64_t n = pool->order;
  if (pool->single_thread) {
    host_sweep_packed(packed, k, pool->order, status, pool->vectors, tolerance);
    host_poll_interrupt();
    return;
  }
  if (k < 0 || k >= n) {
    char text[64];
    std::snprintf(text, sizeof text, "sweep: invalid k: %i", k);
    host_internal_error(text);
    return;
  }
  double* row_k = packed + int64_t{k} * (k + 1) / 2;
  const double d = row_k[k];
  if (!(tolerance >= 0.0 ? d > tolerance : std::fabs(d) > std::fabs(tolerance))) return;
  const double b = 1.0 / d;
  row_k[k] = b;
  const bool swept = status[k] == '1';
  status[k] = swept ? '0' : '1';
  auto same_side = [&](int64_t i) { return (status[i] == '1') == swept; };
  double* w1 = pool->vectors;
  double* w2 = pool->vectors + n;
  for (int64_t m = 0; m < k; ++m) {
    const double v = row_k[m];
    w1[m] = v;
    const double w = v * b;
    w2[m] = same_side(m) ? w : -w;
    row_k[m] = -w;
  }
  w1[k] = 0.0;
  w2[k] = 0.0;
  int64_t pos = diag_pos(k);
  for (int64_t j = k + 1; j < n; ++j) {
    pos += j;
    const double v = packed[pos];
    w1[j] = same_side(j) ? v : -v;
    packed[pos] = v * b;
    w2[j] = packed[pos];
  }
  const double started = host_get_time();
  for (int32_t i = 0; i < pool->thread_count; ++i) {
    SweepWorkItem& item = pool->work_items[i];
    item.pivot = k;
    item.matrix = packed;
    item.multipliers = w2;
    item.pivot_row = w1;
  }
  for (int32_t i = 0; i < pool->thread_count; ++i) enqueue_pool_work(pool, &pool->work_items[i]);
  wait_pool_work(pool);
  pool->elapsed += host_get_time() - started;
  host_poll_interrupt();
}

int32_t sweep_matrix_threaded(double* packed, int32_t first, int32_t last, int32_t n, char* status,
                              double* saved_diagonal, double* work, double tolerance, double* log_determinant,
                              const char* letters, ThreadPool* pool, int32_t threads) {
  check_packed_order(n, "the sweep");
  // A pool is made here only for larger matrices when more than one thread
  // is asked for (a negative count asks the host for its processor count);
  // it lives for this call.
  ThreadPool* own_pool = nullptr;
  if (!pool && n > 250) {
    if (threads < 0) threads = get_host_cpu_count();
    if (threads > 1) {
      own_pool = static_cast<ThreadPool*>(alloc_or_stop(g_service_vector->task_pool, sizeof(ThreadPool), kPoolZeroed));
      setup_threaded_sweep(threads, n, 0, 0, own_pool);
      pool = own_pool;
    }
  }
  double select_above, sweep_tolerance;
  if (tolerance >= 0.0) {
    select_above = tolerance;
    sweep_tolerance = tolerance < kSmallestNormal ? tolerance : kSmallestNormal;
  } else {
    select_above = -tolerance;
    sweep_tolerance = -kSmallestNormal;
  }
  if (log_determinant) *log_determinant = 0.0;
  if (has_letter(letters, '0'))
    for (int32_t i = 0; i < n; ++i) status[i] = '0';
  const bool use_saved = saved_diagonal != nullptr;
  if (use_saved && has_letter(letters, 'd')) {
    const bool flush = has_letter(letters, 'f');
    for (int64_t i = 0; i < n; ++i) {
      const double d = packed[diag_pos(i)];
      // Only a diagonal that is 0 (or not a number) is flushed: a small one
      // belongs to a column in small units, and the choice by the ratio to
      // it is already relative.
      saved_diagonal[i] = flush && !(std::fabs(d) > 0.0) ? 0.0 : d;
    }
  }

  // Candidates outside the matrix do not exist.
  const int64_t lo = first < 0 ? 0 : first;
  const int64_t hi = last >= n ? int64_t{n} - 1 : last;
  int32_t swept = 0;
  bool any_rejected = false;
  for (int64_t pass = lo; pass <= hi; ++pass) {
    int64_t best = -1;
    double best_score = 0.0;
    double bar = select_above;
    for (int64_t i = lo; i <= hi; ++i) {
      if (status[i] != '0') continue;
      if (use_saved && saved_diagonal[i] == 0.0) continue;
      double score = packed[diag_pos(i)];
      if (use_saved) score = score / std::fabs(saved_diagonal[i]);
      if (tolerance < 0.0) score = std::fabs(score);
      if (score > bar) {
        best = i;
        best_score = score;
        bar = score + kNearTieMargin;
      }
    }
    if (!(best_score > select_above) || best < 0) break;
    const double pivot_value = packed[diag_pos(best)];
    if (pool) sweep_pivot_threaded(packed, static_cast<int32_t>(best), status, sweep_tolerance, pool);
    else host_sweep_packed(packed, static_cast<int32_t>(best), n, status, work, sweep_tolerance);
    if (status[best] == '1') {
      // Only pivots really swept enter the count and the log-determinant.
      ++swept;
      if (log_determinant) *log_determinant += std::log(pivot_value);
    } else {
      status[best] = kRejectedMark;
      any_rejected = true;
    }
  }
  if (any_rejected)
    for (int64_t i = lo; i <= hi; ++i)
      if (status[i] == kRejectedMark) status[i] = '0';

  if (has_letter(letters, 'z'))
    for (int64_t i = lo; i <= hi; ++i)
      if (status[i] == '0') zero_row_and_column(packed, i, n);
  if (own_pool) {
    teardown_threaded_sweep(own_pool);
    free_from_pool(g_service_vector->task_pool, own_pool);
  }
  return swept;
}
