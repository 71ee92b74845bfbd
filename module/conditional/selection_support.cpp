// What effect selection needs of the conditional (STRATA) model: the refit
// of the current model behind the collinearity check, the conditional
// information matrix and score vector of every explanatory column at the
// current estimates (the score tests of entry and best subsets), and the
// within-strata testability of the columns out of the model.
#include <cmath>
#include <cstring>
#include <vector>

#include "module/conditional/conditional.h"
#include "module/data/fit_fields.h"
#include "module/fit/parameter_arrays.h"
#include "module/frame/context.h"
#include "module/frame/phase_timing.h"
#include "module/frame/host_access.h"
#include "module/numeric/packed.h"
#include "module/numeric/sweep.h"
#include "platform/exact_bridge.h"
#include "platform/strata.h"

namespace {

int32_t dependency_code(const ProcedureContext* c) {
  const ExactEngine* e = c->exact_engine;
  return e != nullptr && e->settings != nullptr ? e->settings->check_dependency : 0;
}

bool parameter_out(const ProcedureContext* c, int32_t column) {
  const char* flags = c->fit->flag_strings;
  return flags != nullptr && flags[c->intercept_count + column] >= '2';
}

}  // namespace

double* kept_selection_matrix(ProcedureContext* c, int32_t which, int64_t doubles) {
  RunFrame* frame = c->run_frame;
  if (frame->selection_matrix_size < doubles) {
    frame->selection_matrices[0] = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * doubles));
    frame->selection_matrices[1] = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * doubles));
    if (!frame->selection_matrices[0] || !frame->selection_matrices[1]) {
      frame->selection_matrix_size = 0;
      return nullptr;
    }
    frame->selection_matrix_size = doubles;
  }
  std::memset(frame->selection_matrices[which], 0, sizeof(double) * static_cast<size_t>(doubles));
  return frame->selection_matrices[which];
}

int32_t refit_conditional_model(ProcedureContext* c) {
  RunFrame* frame = c->run_frame;
  FitFields* f = c->fit;
  const int32_t k = c->slope_column_count;
  char* mask = frame->column_status;
  // 1. The columns the fit may use.
  if (dependency_code(c) >= 2) {
    std::memset(mask, '1', static_cast<size_t>(k) + 1);
  } else {
    int32_t rc = 0;
    {
      const PhaseTimer timer(c, kPhaseCollinearity);
      rc = find_collinear_columns(c);
    }
    if (rc != 0) {
      raise_worst_status(c, rc);
      host_issue_message(372, 1163);
      std::memset(mask, '1', static_cast<size_t>(k) + 1);
    }
  }
  // 2. The columns of effects out of the model.
  for (int32_t j = 0; j < k; ++j)
    if (parameter_out(c, j)) {
      mask[j] = '0';
      c->estimates[c->intercept_count + j] = 0.0;
    }
  // 3. Fit; refit without the columns a fit finds singular.
  for (int32_t attempt = 0;; ++attempt) {
    const int32_t result = fit_conditional_model(frame);
    if (result != 0) return result;
    std::vector<int32_t> singular;
    for (int32_t j = 0; j < k; ++j)
      if (mask[j] == '1' && c->parameter_status[c->intercept_count + j] == '0') {
        mask[j] = '0';
        singular.push_back(j);
      }
    // The model's results, printed at each step and for the final model,
    // test what this fit's conditional likelihood determines.
    if (singular.empty()) {
      keep_conditional_dependencies(c);
      return 0;
    }
    if (attempt > k) {
      host_issue_message(372, 647, k);
      frame->refit_limit = 1;
      keep_conditional_dependencies(c);
      return 0;
    }
    std::memset(c->parameter_status, '0', static_cast<size_t>(c->parameter_count));
    std::fill(c->estimates, c->estimates + c->parameter_count, 0.0);
    f->iteration = 0;
    note_conditional_columns_left_out(c, singular, mask);
  }
}

void eval_conditional_score_matrix(ProcedureContext* c, const double* estimates, double* matrix) {
  RunFrame* frame = c->run_frame;
  FitFields* f = c->fit;
  const int32_t k = c->slope_column_count, p = c->parameter_count, g = c->intercept_count;
  const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
  std::memset(matrix, 0, sizeof(double) * static_cast<size_t>(tri + p + 1));
  if (k == 0) return;
  // Every column takes part; the columns out of the model sit at 0.
  std::vector<char> mask(frame->column_status, frame->column_status + k + 1);
  std::memset(frame->column_status, '1', static_cast<size_t>(k));
  const double neg2 = f->neg2_loglik;
  const int32_t h = k * (k + 1) / 2;
  std::vector<double> beta(estimates + g, estimates + g + k), hessian(static_cast<size_t>(h)),
      gradient(static_cast<size_t>(k));
  eval_conditional_loglik(frame, beta.data(), hessian.data(), gradient.data(), k, h);
  std::memcpy(frame->column_status, mask.data(), mask.size());
  f->neg2_loglik = neg2;
  // The reduced results (columns only) in front of the matrix, the gradient
  // at the place of the full layout's gradient row; then the intercept's
  // place is put in front of them (the conditional model has one intercept
  // position, p = k + 1).
  std::memcpy(matrix, hessian.data(), sizeof(double) * hessian.size());
  std::memcpy(matrix + tri, gradient.data(), sizeof(double) * gradient.size());
  if (p > k) {
    beta.push_back(0.0);
    expand_estimates_to_full_layout(matrix, beta.data(), k, h, static_cast<int32_t>(tri));
  }
}

int32_t find_testable_columns(ProcedureContext* c, char* testable) {
  RunFrame* frame = c->run_frame;
  FitFields* f = c->fit;
  const int32_t mode = dependency_code(c);
  const int32_t k = c->slope_column_count;
  if (mode == 2) return 1;
  const int32_t s =
      mode == 0 || frame->strata == nullptr || frame->strata->strata_count < 1 ? 1
                                                                               : static_cast<int32_t>(frame->strata->strata_count);
  const int32_t m = k + s;
  const int64_t doubles = static_cast<int64_t>(m) * (m + 3) / 2;
  double* first = kept_selection_matrix(c, 0, doubles);
  double* second = kept_selection_matrix(c, 1, doubles);
  if (!first || !second) return 1;
  std::vector<double> v(static_cast<size_t>(s + c->record_doubles), 0.0), tolerances(static_cast<size_t>(m)),
      work(static_cast<size_t>(m) + 1);
  double* rec = v.data() + s;
  f->zero_fill = 1;
  for (int32_t r = c->read_first(c, rec, f->response_values); r >= 0; r = c->read_next(c, rec, f->response_values)) {
    if (r != 0) continue;
    std::fill(v.begin(), v.begin() + s, 0.0);
    if (s == 1) {
      v[0] = 1.0;
    } else {
      const auto at = static_cast<int64_t>(std::floor(rec[f->stratum_slot] - 0.5));
      if (at >= 0 && at < s) v[static_cast<size_t>(at)] = 1.0;
    }
    add_scaled_outer_product_packed(v.data(), m, 1.0, first);
  }
  compute_sweep_tolerances(tolerances.data(), first, m, c->singular, 0);
  std::vector<char> status(static_cast<size_t>(m) + 1, '0');
  for (int32_t i = 0; i < s; ++i) host_sweep_packed(first, i, m, status.data(), work.data(), tolerances[static_cast<size_t>(i)]);
  for (int32_t j = 0; j < k; ++j)
    if (!parameter_out(c, j))
      host_sweep_packed(first, s + j, m, status.data(), work.data(), tolerances[static_cast<size_t>(s + j)]);
  const int64_t packed = static_cast<int64_t>(m) * (m + 1) / 2;
  for (int32_t j = 0; j < k; ++j) {
    if (!parameter_out(c, j)) continue;
    std::memcpy(second, first, sizeof(double) * static_cast<size_t>(packed));
    std::vector<char> trial(status);
    host_sweep_packed(second, s + j, m, trial.data(), work.data(), tolerances[static_cast<size_t>(s + j)]);
    status[static_cast<size_t>(s + j)] = trial[static_cast<size_t>(s + j)];
  }
  for (int32_t j = 0; j < k; ++j) testable[j] = status[static_cast<size_t>(s + j)] == '1' ? '1' : '0';
  return 0;
}
