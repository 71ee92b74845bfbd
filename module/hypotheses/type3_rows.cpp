// Type 3 hypotheses of the less-than-full-rank coding. The candidate rows
// are the rows of H = G^- G (the general form of the estimable functions).
// For one effect: eliminate from the active rows the columns of every
// effect that does not contain it (an entry counts when it exceeds the
// allowance the dependencies leave in it and the rounding of its terms; the
// pivot is the entry largest against that rounding),
// move pivot rows into the effect's own row positions, drop negligible
// rows, then make the effect's rows orthogonal to the remaining rows of the
// effects that contain it. The
// effect's active rows are its hypothesis. For large designs the
// projection's row updates of one pivot are shared among worker threads;
// every row gets the same operations in the same order either way.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "module/frame/host_access.h"
#include "module/hypotheses/hypotheses.h"
#include "module/hypotheses/type3_request.h"
#include "module/model/design_records.h"
#include "module/numeric/packed.h"

namespace {

// Whether entry (i, m) of the candidate rows is nonzero: beyond what the
// dependencies leave unfixed in it and beyond the tolerance times the terms
// it was formed from (rounding of the elimination); without that record,
// beyond the tolerance.
bool nonzero(const HypothesisRequest* r, int32_t i, int32_t m, double tol) {
  const double v = std::fabs(r->rows[i][m]);
  if (r->terms == nullptr) return v > tol;
  const int64_t at = static_cast<int64_t>(i) * r->n + m;
  return v > r->allowance[at] + tol * r->terms[at];
}

// Scales row g so that its entry in column m is 1, makes it inactive and
// eliminates column m from every other active row with it (the terms and
// allowances of the entries follow).
void pivot_on(HypothesisRequest* r, int32_t g, int32_t m, double tol) {
  double** rows = r->rows;
  int32_t* status = r->workspace->status;
  const int32_t n = r->n;
  const double entry = rows[g][m];
  auto record = [&](double* base, int32_t i) { return base + static_cast<int64_t>(i) * n; };
  if (entry != 1.0) {
    scale_vector(rows[g], rows[g], n, 1.0 / entry);
    if (r->terms != nullptr) {
      scale_vector(record(r->terms, g), record(r->terms, g), n, 1.0 / std::fabs(entry));
      scale_vector(record(r->allowance, g), record(r->allowance, g), n, 1.0 / std::fabs(entry));
    }
  }
  status[g] = 0;
  for (int32_t o = 0; o < n; ++o) {
    if (!status[o]) continue;
    const double t = rows[o][m];
    if (nonzero(r, o, m, tol)) {
      combine_scaled_vector(rows[o], rows[o], rows[g], n, -t);
      if (r->terms != nullptr) {
        combine_scaled_vector(record(r->terms, o), record(r->terms, o), record(r->terms, g), n, std::fabs(t));
        combine_scaled_vector(record(r->allowance, o), record(r->allowance, o), record(r->allowance, g), n,
                              std::fabs(t));
      }
    } else if (t != 0.0) {
      rows[o][m] = 0.0;
    }
  }
}

void eliminate(HypothesisRequest* r, int32_t k) {
  DesignSpec* spec = r->spec;
  const HypothesisWorkspace* ws = r->workspace;
  int32_t* status = ws->status;
  const int32_t n = r->n;
  const double tol = ws->tolerance;
  double** rows = r->rows;
  int32_t start = 0;
  if (!ws->intercept_block) {
    if (k != 0) status[0] = 0;
    start = 1;
  }
  for (int32_t l = start; l < spec->function_count; ++l) {
    if (l == k || cached_effect_containment(r, l, k) == kRelationContains) continue;
    const DesignFunction& f = spec->functions[l];
    for (int32_t m = f.first_column; m < f.first_column + f.column_count && m < n; ++m) {
      // The pivot is the active row whose entry stands furthest above the
      // rounding of its terms: an entry just past that rounding (a residue
      // the eliminations left, which the decimals of the data decide) would
      // scale its row by its inverse and swamp the rows it is taken from.
      int32_t g = -1;
      double best = 0;
      for (int32_t i = 0; i < n; ++i) {
        if (!status[i] || !nonzero(r, i, m, tol)) continue;
        const double terms = r->terms != nullptr ? r->terms[static_cast<int64_t>(i) * n + m] : 1.0;
        const double clear = std::fabs(r->rows[i][m]) / terms;
        if (g < 0 || clear > best) {
          g = i;
          best = clear;
        }
      }
      if (g >= 0) pivot_on(r, g, m, tol);
    }
  }
  const DesignFunction& effect = spec->functions[k];
  const int32_t first = effect.first_column, end = first + effect.column_count;
  for (int32_t c = first; c < end && c < n; ++c) {
    if (status[c]) continue;
    int32_t p = -1;
    for (int32_t i = 0; i < first && p < 0; ++i)
      if (status[i] && nonzero(r, i, c, tol)) p = i;
    for (int32_t i = end; i < n && p < 0; ++i)
      if (status[i] && nonzero(r, i, c, tol)) p = i;
    if (p < 0) continue;
    pivot_on(r, p, c, tol);
    std::memcpy(rows[c], rows[p], sizeof(double) * static_cast<size_t>(n));
    status[c] = 1;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (!status[i]) continue;
    bool negligible = true;
    for (int32_t j = 0; j < n && negligible; ++j) negligible = !nonzero(r, i, j, tol);
    if (negligible) status[i] = 0;
  }
}

// Projects the pivot row out of one active row (the same arithmetic on the
// calling thread and in a worker).
inline void project_one(const double* pivot, double* row, int32_t n, double norm, double tol) {
  const double c = compute_dot_product(pivot, row, n) / norm;
  if (std::fabs(c) > tol) combine_scaled_vector(row, row, pivot, n, -c);
}

constexpr int32_t kThreadedListMinimum = 300;

// Starts the workers; false (after message 172/600) when no pool could be made.
bool start_projection_workers(ProjectionPool* p, int32_t n) {
  MemoryPool* task = g_service_vector->task_pool;
  p->items = static_cast<ProjectionItem*>(
      alloc_or_stop(task, int64_t{p->workers} * static_cast<int64_t>(sizeof(ProjectionItem)), kPoolZeroed));
  p->block.active = static_cast<int32_t*>(alloc_or_stop(task, int64_t{std::max(n, 1)} * 4, kPoolZeroed));
  for (int32_t w = 0; w < p->workers; ++w) p->items[w].block = &p->block;
  if (create_thread_pool(&p->threads, p->workers, 0, project_rows_worker) == 0) return true;
  host_issue_message(172, 600);
  free_from_pool(task, p->items);
  free_from_pool(task, p->block.active);
  p->items = nullptr;
  p->block.active = nullptr;
  return false;
}

void stop_projection_workers(ProjectionPool* p) {
  MemoryPool* task = g_service_vector->task_pool;
  free_from_pool(task, p->items);
  free_from_pool(task, p->block.active);
  p->items = nullptr;
  p->block.active = nullptr;
  destroy_thread_pool(&p->threads);
}

void project(HypothesisRequest* r, int32_t k) {
  const HypothesisWorkspace* ws = r->workspace;
  int32_t* status = ws->status;
  const int32_t n = r->n;
  const double tol = ws->tolerance;
  double** rows = r->rows;
  const DesignFunction& effect = r->spec->functions[k];
  const int32_t first = effect.first_column, end = first + effect.column_count;
  ProjectionPool* p = r->pool;
  const bool threaded = p != nullptr && (n >= p->minimum_order || p->force) && start_projection_workers(p, n);
  for (int32_t i = 0; i < n; ++i) {
    if (!status[i] || (i >= first && i < end)) continue;
    status[i] = 0;
    const double e = compute_dot_product(rows[i], rows[i], n);
    if (e <= tol) continue;
    if (!threaded) {
      for (int32_t l = 0; l < n; ++l)
        if (status[l]) project_one(rows[i], rows[l], n, e, tol);
      continue;
    }
    ProjectionBlock& b = p->block;
    b.tolerance = tol;
    b.norm = e;
    b.pivot = rows[i];
    b.rows = rows;
    b.n = n;
    b.status = status;
    int32_t count = 0;
    for (int32_t l = 0; l < n; ++l)
      if (status[l]) b.active[count++] = l;
    if (count < kThreadedListMinimum) {
      for (int32_t j = 0; j < count; ++j) project_one(b.pivot, rows[b.active[j]], n, e, tol);
      continue;
    }
    const int32_t share = count / p->workers;
    for (int32_t w = 0; w < p->workers; ++w) {
      p->items[w].start = w * share;
      p->items[w].end = w == p->workers - 1 ? count : (w + 1) * share;
    }
    for (int32_t w = 0; w < p->workers; ++w) enqueue_pool_work(&p->threads, &p->items[w]);
    wait_pool_work(&p->threads);
  }
  if (threaded) stop_projection_workers(p);
}

}  // namespace

int64_t project_rows_worker(void*, void* raw) {
  const auto* item = static_cast<const ProjectionItem*>(raw);
  const ProjectionBlock& b = *item->block;
  for (int32_t j = item->start; j < item->end; ++j) project_one(b.pivot, b.rows[b.active[j]], b.n, b.norm, b.tolerance);
  return item->end - item->start;
}

void reduce_hypothesis_rows(int32_t mode, HypothesisRequest* request, int32_t effect) {
  if (mode == 0) eliminate(request, effect);
  else if (mode == 3) project(request, effect);
}

CoefficientRows* build_type3_hypothesis(int32_t mode, int32_t k, HypothesisWorkspace* ws, MemoryPool* pool) {
  DesignSpec* spec = ws->spec;
  const int32_t n = ws->columns;
  const DesignFunction& f = spec->functions[k];
  const int32_t first = f.first_column, end = first + f.column_count;
  MemoryPool* global = g_service_vector->global_pool;
  HypothesisRequest request{};
  request.workspace = ws;
  request.n = n;
  request.spec = spec;
  request.rows = static_cast<double**>(take_zeroed(global, 8 * static_cast<int64_t>(std::max(n, 1))));
  for (int32_t i = 0; i < n; ++i) request.rows[i] = ws->h + static_cast<int64_t>(i) * n;
  uint8_t threads_on = 0;
  int32_t cpus = 0;
  get_thread_options(&threads_on, &cpus);
  ProjectionPool workers{};
  if (threads_on && cpus > 1) {
    workers.workers = cpus;
    workers.minimum_order = 300;
    workers.force = 0;
    request.pool = &workers;
  }
  if (mode == 3) {
    // The elimination works on the rows with every column in its own scale
    // (row i times s_i, column m over s_m, by powers of two, so exactly),
    // and judges each entry against what it may be without being a
    // coefficient: a dependence coefficient that carries the ratio of two
    // columns' units is then told from rounding in any units. The rows go
    // back to the columns' units for the projection.
    std::vector<int> shift(static_cast<size_t>(n), 0);
    if (ws->scale != nullptr)
      for (int32_t j = 0; j < n; ++j)
        if (std::isfinite(ws->scale[j]) && ws->scale[j] > 0) std::frexp(ws->scale[j], &shift[static_cast<size_t>(j)]);
    auto rescale = [&](int sign) {
      for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
          if (request.rows[i][j] != 0.0)
            request.rows[i][j] =
                std::ldexp(request.rows[i][j], sign * (shift[static_cast<size_t>(i)] - shift[static_cast<size_t>(j)]));
    };
    rescale(1);
    // Each entry's terms and allowance, in the same scales: an entry of a
    // column the sweep rejected is that column's dependence coefficient,
    // fixed only to within its allowance, and one the eliminations leave
    // within their rounding of its terms is 0.
    std::vector<double> terms(static_cast<size_t>(n) * n), allowance(static_cast<size_t>(n) * n, 0.0);
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j) {
        const size_t at = static_cast<size_t>(i) * n + j;
        terms[at] = std::fabs(request.rows[i][j]);
        if (ws->allowance != nullptr && ws->allowance[at] != 0.0)
          allowance[at] = std::ldexp(ws->allowance[at], shift[static_cast<size_t>(i)] - shift[static_cast<size_t>(j)]);
      }
    request.terms = terms.data();
    request.allowance = allowance.data();
    reduce_hypothesis_rows(0, &request, k);
    request.terms = request.allowance = nullptr;
    rescale(-1);
    reduce_hypothesis_rows(3, &request, k);
  }
  free_from_pool(global, request.rows);
  int32_t df = 0;
  for (int32_t i = first; i < end && i < n; ++i) df += ws->status[i] != 0;
  auto* result = static_cast<CoefficientRows*>(take_zeroed(pool, sizeof(CoefficientRows)));
  result->spec = spec;
  result->row_count = df;
  result->values = take_zeroed_array<double>(pool, std::max<int64_t>(int64_t{df} * n, 1));
  int32_t next = 0;
  for (int32_t i = first; i < end && i < n; ++i)
    if (ws->status[i])
      std::memcpy(result->values + static_cast<int64_t>(next++) * n, ws->h + static_cast<int64_t>(i) * n,
                  sizeof(double) * static_cast<size_t>(n));
  return result;
}

void free_coefficient_rows(MemoryPool* pool, CoefficientRows* rows) {
  if (rows == nullptr) return;
  if (rows->values != nullptr) free_from_pool(pool, rows->values);
  free_from_pool(pool, rows);
}
