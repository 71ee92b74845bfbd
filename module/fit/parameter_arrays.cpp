// Growth of the fit's per-parameter arrays and the full-layout expansion.
// The sweep's work vector is as long as the largest bordered order the
// capacity allows and the tolerances follow it, so the two never overlap.
#include "module/fit/parameter_arrays.h"

#include <algorithm>
#include <cstring>

#include "module/fit/loglik_state.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"

void fill_doubles(double value, double* array, int64_t n) {
  for (int64_t i = 0; i < n; ++i) array[i] = value;
}

void grow_parameter_arrays(ProcedureContext* c, int32_t a) {
  FitFields* f = &c->fit;
  if (a <= f->capacity) return;
  const int32_t old = f->capacity;
  const int32_t p = c->parameter_count;
  const int64_t a64 = a;
  if (a64 * (a64 + 1) / 2 > 268435455) {
    host_issue_message(372, 1101, p, 53687091);
    host_stop_procedure(kStopMemoryExhausted, 0);
    return;
  }
  auto grow_chars = [&](MemoryPool* pool, char* old_block, char** first, char** second) {
    char* block = static_cast<char*>(pool_alloc_zeroed(pool, 2 * a64));
    if (old_block) {
      std::memcpy(block, old_block, static_cast<size_t>(p));
      std::memcpy(block + a, old_block + old, static_cast<size_t>(p));
      free_from_pool(pool, old_block);
    }
    *first = block;
    *second = block + a;
    return block;
  };
  char* fit_status = nullptr;
  char* second_flags = nullptr;
  f->status_block = grow_chars(c->fit_pool, f->status_block, &f->sweep_template.status_out, &fit_status);
  c->parameter_status = f->status_block;
  c->loglik.fit_status = fit_status;
  f->flag_strings = grow_chars(c->by_pool, f->flag_strings, &f->flag_strings, &second_flags);
  f->sweep_template.candidates = second_flags;
  if (f->current_matrix) free_from_pool(c->fit_pool, f->current_matrix);
  if (f->second_matrix) free_from_pool(c->fit_pool, f->second_matrix);
  f->current_matrix = f->second_matrix = nullptr;
  if (a64 * (a64 + 1) / 2 > 0) {
    f->current_matrix = static_cast<double*>(pool_alloc_zeroed(c->fit_pool, 8 * (a64 * (a64 + 1) / 2)));
    f->second_matrix = static_cast<double*>(pool_alloc_zeroed(c->fit_pool, 8 * (a64 * (a64 + 1) / 2)));
  }
  // Work vector of a + 1 doubles (the order of the largest bordered matrix
  // is a), then a tolerances.
  double* work = static_cast<double*>(pool_alloc_zeroed(c->fit_pool, 8 * (2 * a64 + 1)));
  double* tol = work + a + 1;
  if (f->work_area) {
    std::memcpy(work, f->work_area, sizeof(double) * static_cast<size_t>(p));
    if (f->tolerances) std::memcpy(tol, f->tolerances, sizeof(double) * static_cast<size_t>(p));
    free_from_pool(c->fit_pool, f->work_area);
  }
  f->work_area = work;
  f->tolerances = tol;
  f->sweep_template.work = work;
  f->sweep_template.tolerances = tol;
  c->loglik.sweep_work = work;
  c->loglik.pivot_tolerances = tol;
  f->capacity = a;
}

void expand_estimates_to_full_layout(double* matrix, double* estimates, int32_t m, int32_t a, int32_t g) {
  if (m >= 1) {
    for (int32_t i = m - 1; i >= 0; --i) matrix[g + i + 1] = matrix[g + i];
    for (int32_t i = m - 1; i >= 0; --i) estimates[i + 1] = estimates[i];
  }
  matrix[g] = 0.0;
  estimates[0] = 0.0;
  if (a >= 1) {
    // Target rows of the new triangle, from the last up: row r (r = m .. 1)
    // gets a leading 0 followed by old row r - 1.
    int64_t j = a - 1;
    for (int64_t r = m; r >= 1 && j >= 0; --r) {
      const int64_t start = r * (r + 1) / 2;
      for (int64_t col = r; col >= 1; --col) matrix[start + col] = matrix[j--];
      matrix[start] = 0.0;
    }
  }
  if (m >= 1) matrix[1] = 0.0;
  matrix[0] = 0.0;
}
