// Fit work arrays of a BY group. Everything here comes from the fit work
// pool, which release_fit_work_arrays destroys when the group's models are
// built; the profile-record block comes from the host's global pool.
#include "module/data/work_arrays.h"

#include <algorithm>

#include "module/data/pass_support.h"
#include "module/data/fit_fields.h"
#include "module/numeric/packed.h"

using namespace data_pass;

namespace {

constexpr int64_t kWorkLimit = 268435455;

}  // namespace

void grow_parameter_arrays(ProcedureContext* c, int32_t a) {
  FitFields* f = c->fit;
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
  c->loglik->fit_status = fit_status;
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
  c->loglik->sweep_work = work;
  c->loglik->pivot_tolerances = tol;
  f->capacity = a;
}

double fit_work_bytes(const ProcedureContext* c) {
  const double p = c->parameter_count, u = c->intercept_count;
  const double ns = c->gof ? p + 1 + 2 * u : p + 1;
  const double t = (p + 1) * (p + 2) / 2;
  double doubles = ns * (ns + 1) + 2 * t;  // the two bordered matrices, covariance and saved matrix
  if (c->postfit != nullptr || c->optimizer_fit) doubles += t;
  if (c->firth)
    doubles += 2 * (c->gof ? (p + 2 * u) * (p + 2 * u + 1) / 2 : t) + t +
               static_cast<double>(firth_curvature_work_size(c->parameter_count)) +
               (firth_curvature_work_size(c->parameter_count) > 0 ? 2 * p * (p + 1) : 0.0);
  if (u > 1) doubles += p * (p + 1) / 2;
  // The blocked accumulation of the information keeps a full matrix only up
  // to order 1024 (above that it adds row by row).
  if (p + 1 <= 1024) doubles += (p + 1) * (p + 1);
  // After the fit: the covariance matrix the reports read and the packed
  // matrix of the Type 3 tests.
  doubles += 2 * t;
  return 8 * doubles;
}

int32_t allocate_parameter_work_arrays(ProcedureContext* c, MemoryPool* pool) {
  FitFields* f = c->fit;
  const int64_t p = c->parameter_count, u = c->intercept_count, k = c->slope_column_count;
  // Every packed block must keep its byte size within a signed 32-bit count.
  if (4.0 * static_cast<double>(p + 1) * static_cast<double>(p + 2) >= 2147483647.0) {
    host_issue_message(372, 563);
    raise_worst_status(c, kStopPoolNotCreated);
    return kStopPoolNotCreated;
  }
  f->separation_threshold = 0.75;
  const int64_t ns = c->gof ? p + 1 + 2 * u : p + 1;
  const int64_t t = (p + 1) * (p + 2) / 2;

  // Size of the general work area, checked against the limit of the sweep.
  int64_t w = (c->unequal_slopes || !c->ordinal_response) ? (u + 1) * (u + 2) / 2 + t : 0;
  if (c->nominal_response && c->slopes_layout != nullptr) w += p;
  if (c->score_head != nullptr && c->inmodel_data_set == nullptr) w = std::max(w, 4 * p);
  if (w > kWorkLimit || p + 1 > 134217727) {
    host_issue_message(372, 1101, static_cast<int32_t>(p), static_cast<int32_t>(std::min<int64_t>(w, INT32_MAX)));
    host_stop_procedure(kStopMemoryExhausted, 0);
  }
  w = std::max(w, u + 4 * p + 5);
  if (c->gof && !c->firth) w = std::max(w, (p + 2 * u + 1) * (p + 2 * u + 2) / 2);

  // Status strings, the bordered matrices, the sweep work and tolerances.
  SweepRequest& r = f->sweep_template;
  r.tolerance_factor = c->singular;
  r.intercept_pivots = static_cast<int32_t>(u);
  r.slope_pivots = static_cast<int32_t>(k);
  r.main_pivots = static_cast<int32_t>(p);
  r.extra_rows = 1;
  r.forced_pivots = 0;
  r.nominal = c->nominal_response;
  r.unequal_slopes = c->unequal_slopes;
  f->capacity = 0;
  grow_parameter_arrays(c, static_cast<int32_t>(std::max<int64_t>(ns, 1)));
  f->sweep_control = take_array<char>(pool, ns);
  r.subset = f->sweep_control;

  if (c->unequal_slopes || c->model_code == 5 || c->model_code == 6)
    c->loglik->nominal_work = take_array<double>(pool, (u + 1) * (u + 1));

  // Per-observation work vectors of the likelihood.
  LoglikState* s = c->loglik;
  if (u <= 1) {
    double* block = take_array<double>(pool, p + 7);
    s->cross_terms = block;
    s->densities = block + p + 1;
    s->inverse_probs = block + p + 3;
    s->category_sums = block + p + 5;
  } else {
    const int64_t j = p * (p + 1) / 2;
    if (j > kWorkLimit - (5 * u + 5)) {
      host_issue_message(372, 1101, static_cast<int32_t>(p), static_cast<int32_t>(std::min<int64_t>(j, INT32_MAX)));
      host_stop_procedure(kStopMemoryExhausted, 0);
    }
    double* block = take_array<double>(pool, j + 5 * u + 5);
    s->cross_terms = block;
    s->densities = block + j + u;
    s->inverse_probs = block + j + 2 * u + 1;
    s->category_sums = block + j + 3 * u + 2;
  }
  // Blocked accumulation of the information over rows of up to p + 1
  // elements (the binary design row carries the constant even without an
  // intercept).
  if (const int64_t b = blocked_cross_products_size(static_cast<int32_t>(std::min<int64_t>(p + 1, INT32_MAX))); b > 0) {
    s->block_storage = take_array<double>(pool, b);
    s->block_order = static_cast<int32_t>(p + 1);
  } else {
    s->block_storage = nullptr;
    s->block_order = 0;
  }
  f->level_work = take_array<double>(pool, 2 * (u + 1));
  c->covariance = take_array<double>(pool, t);
  f->saved_matrix = take_array<double>(pool, t);
  f->saved_allowances = take_array<double>(pool, t);
  if (c->postfit != nullptr || c->optimizer_fit) f->saved_information = take_array<double>(pool, t);
  if (c->firth) {
    const int64_t q = c->gof ? (p + 2 * u) * (p + 2 * u + 1) / 2 : t;
    s->firth_matrix = take_array<double>(pool, q);
    s->firth_derivs = take_array<double>(pool, q);
    f->firth_work_matrix = take_array<double>(pool, t);
    // The penalty's curvature: its work space and the iterations' blocks
    // (exact and semidefinite, at the current and at the trial point).
    const int64_t curvature = firth_curvature_work_size(p);
    s->firth_curvature_work = curvature > 0 ? take_array<double>(pool, curvature) : nullptr;
    f->firth_step_curvature = curvature > 0 ? take_array<double>(pool, 4 * (p * (p + 1) / 2)) : nullptr;
  }
  // The intercept-only fit runs under NOFIT too: the global score test is
  // taken at its estimates, and with an offset it iterates.
  f->estimate_work = take_array<double>(pool, 3 * p);
  f->intercept_only_estimates = take_array<double>(pool, p);
  f->unpenalized_io_estimates = take_array<double>(pool, p);
  // The rest only when a model is fitted.
  if (c->nofit && c->roc_request_state != 2) return 0;
  f->prediction_work = take_array<double>(pool, 2 * p + u + 1);
  return 0;
}

void allocate_fit_record_arrays(ProcedureContext* c, ProfileFitRecord* record) {
  const int64_t p = c->parameter_count;
  record->state = '1';
  const int64_t b = p * (p + 2) / 2;
  const int64_t total = b + 9 * p + 3;
  double* block = total > 0 ? take_array<double>(g_service_vector->global_pool, total) : nullptr;
  if (block == nullptr) return;
  record->a1 = block;
  record->a2 = block + p;
  record->a3 = block + 2 * p;
  record->a4 = block + 2 * p + b;
  record->a5 = record->a4 + p + 1;
  record->a6 = record->a5 + p;
  record->a7 = record->a6 + p + 1;
}
