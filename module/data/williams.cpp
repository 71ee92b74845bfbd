// Williams' overdispersion for events/trials responses: each observation
// with n trials is weighted by 1 / (1 + phi (n - 1)), phi being estimated per
// BY group by alternating one reweighted least-squares step of the binomial
// model with a moment update of phi that equates the weighted Pearson
// chi-square with its expectation, until the chi-square stops changing. The
// input is read twice (a rank pass that finds the estimable parameters and a
// pass that keeps one working record per usable observation); the iteration
// then works on those records alone.
#include "module/data/williams.h"

#include <cmath>
#include <cstring>

#include "module/data/input_readers.h"
#include "module/data/fit_fields.h"
#include "module/data/pass_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/scale_record.h"
#include "module/numeric/dense.h"
#include "module/numeric/expow.h"
#include "module/numeric/links.h"
#include "module/numeric/normal.h"
#include "module/numeric/packed.h"
#include "module/numeric/sweep.h"

namespace {

constexpr double kSmallVariance = 2.812644285236322e-102;
constexpr double kLogLargest = 709.782712893384;

// eta -> mean, variance and d(eta)/d(mean); false when not computable.
bool mean_and_variance(int32_t link, double eta, double* mu, double* variance, double* slope) {
  if (link == 1) {
    const double t = eta * eta / 2 + 0.9189385332046728;
    *mu = compute_normal_cdf(eta);
    *variance = *mu * compute_normal_cdf(-eta);
    if (*variance < kSmallVariance || t > kLogLargest) return false;
    *slope = compute_exp_checked(t);
    return true;
  }
  if (link == 2) {
    if (eta > kLogLargest) return false;
    const double t = -compute_exp_checked(eta), a = compute_exp_checked(t);
    *mu = -std::expm1(t);
    *variance = *mu * a;
    if (*variance < kSmallVariance) return false;
    *slope = -1.0 / (a * t);
    return true;
  }
  double q;
  if (eta < 0) {
    const double e = compute_exp_checked(eta);
    q = 1.0 / (1.0 + e);
    *mu = e * q;
  } else {
    const double e = compute_exp_checked(-eta);
    *mu = 1.0 / (1.0 + e);
    q = e * *mu;
  }
  *variance = *mu * q;
  if (*variance < kSmallVariance) return false;
  *slope = 1.0 / *variance;
  return true;
}

// Empirical link value z of a proportion p and its working weight for n trials.
void link_and_weight(int32_t link, double p, double n, double* z, double* w) {
  if (link == 1) {
    const double c = compute_normal_quantile(p);
    *z = c;
    *w = n * compute_exp_checked(-1.8378770664093456 - c * c) / (p * (1 - p));
  } else if (link == 2) {
    const double c = std::log1p(-p);
    *z = std::log(-c);
    *w = n * (1 - p) * c * c / p;
  } else {
    *z = std::log(p) - std::log1p(-p);
    *w = n * p * (1 - p);
  }
}

struct Iteration {
  ProcedureContext* context;
  bool firth;             // FIRTH: the normal equations are penalized
  int32_t active;         // K
  int32_t has_offset;     // d
  int32_t width;          // doubles per working record
  int32_t count;          // N
  double bound;           // lower bound of phi
  double phi;
  double* records;
  double* accumulator;    // packed, K + 1 rows: A, then c and a spare value
  double* estimates;      // K
  double* scratch;        // K
  double previous;        // Pearson chi-square of the previous step
  double tolerance;
  int32_t link;
};

// Brings the expanded equations back to the active parameters: the rows and
// columns of the parameters with status '1' in order, then the active
// entries of the vector and a cleared spare value; the active estimates
// from the context's estimates.
void compress_to_active(ProcedureContext* c, double* matrix, double* estimates, int32_t k, int32_t p) {
  const char* status = c->parameter_status;
  const int64_t full = static_cast<int64_t>(p) * (p + 1) / 2;
  int64_t at = 0;
  for (int64_t r = 0; r < p; ++r) {
    if (status[r] != '1') continue;
    for (int64_t q = 0; q <= r; ++q)
      if (status[q] == '1') matrix[at++] = matrix[r * (r + 1) / 2 + q];
  }
  int32_t a = 0;
  for (int32_t i = 0; i < p; ++i) {
    if (status[i] != '1') continue;
    matrix[at + a] = matrix[full + i];
    estimates[a] = c->estimates[i];
    ++a;
  }
  for (int32_t i = a; i <= k; ++i) matrix[at + i] = 0.0;
}

// FIRTH: adds the penalty's gradient at the active estimates to the
// right-hand side c of the normal equations (A, c) in the accumulator, with
// A as the information. The penalty works on the layout of all parameters;
// when some are not active the equations are expanded into it and brought
// back afterwards. The penalty's pass reads the input as a likelihood pass
// does, with the Williams weights of the current phi.
int32_t penalize_equations(Iteration* it) {
  ProcedureContext* c = it->context;
  RunFrame* frame = c->run_frame;
  if (frame == nullptr || frame->penalize_williams_equations == nullptr) return 0;
  FitFields* f = c->fit;
  const int32_t k = it->active, p = c->parameter_count;
  c->read_first = read_first_observation;
  c->read_next = read_next_observation;
  f->reader_mode = c->loglik->reader_mode;
  f->weight_times_frequency = 1;
  f->zero_fill = 1;
  int32_t result;
  if (k == p) {
    result = frame->penalize_williams_equations(c, it->accumulator, it->estimates);
  } else {
    expand_active_covariance(c, it->accumulator, it->accumulator + static_cast<int64_t>(k) * (k + 1) / 2,
                             it->estimates, k, p);
    result = frame->penalize_williams_equations(c, it->accumulator, c->estimates);
    compress_to_active(c, it->accumulator, it->estimates, k, p);
  }
  f->reader_mode = 0;
  f->weight_times_frequency = 0;
  return result;
}

// Record layout: x (K), [offset], f, w, r, n, z, H.
int32_t fit_step(Iteration* it) {
  const int32_t k = it->active, d = it->has_offset;
  double* a = it->accumulator;
  // Each pivot of the factor is judged against its own diagonal, as the
  // sweeps judge theirs: a column in small units keeps its place in the
  // step (an absolute floor would drop it, and phi and the fit with it).
  // The right-hand side's row (k) has no pivot to judge.
  for (int32_t row = 0; row <= k; ++row) {
    const double diagonal = a[static_cast<int64_t>(row) * (row + 3) / 2];
    append_cholesky_row(row, a, row < k ? relative_pivot_tolerance(diagonal, 1e-12) : 0.0);
  }
  double* rhs = a + static_cast<int64_t>(k) * (k + 1) / 2;
  solve_packed_lower_transposed(k, a, rhs);
  std::memcpy(it->estimates, rhs, sizeof(double) * static_cast<size_t>(k));
  double chisq = 0, su = 0, sn = 0;
  for (int32_t i = 0; i < it->count; ++i) {
    double* rec = it->records + static_cast<int64_t>(i) * it->width;
    const double* x = rec;
    const double offset = d ? rec[k] : 0.0;
    double* tail = rec + k + d;
    const double f = tail[0], w = tail[1], r = tail[2], n = tail[3];
    const double h_old = tail[5];
    const double eta0 = compute_dot_product(x, it->estimates, k);
    double mu, variance, slope;
    if (!mean_and_variance(it->link, eta0 + offset, &mu, &variance, &slope)) return -1;
    chisq += f * w * (r / n - mu) * (r / n - mu) / ((1 + (n - 1) * it->phi) * variance / n);
    std::memcpy(it->scratch, x, sizeof(double) * static_cast<size_t>(k));
    solve_packed_lower(k, a, it->scratch);
    const double h = compute_dot_product(it->scratch, it->scratch, k);
    const double base = w / (slope * slope * variance / n);
    const double u = f * (h_old / base) * (1 - h * h_old);
    su += u;
    sn += u * (n - 1);
    tail[4] = eta0 + (r / n - mu) * slope;
    tail[5] = base;
  }
  if (it->tolerance > std::fabs(chisq - it->previous)) return 0;
  it->previous = chisq;
  const double updated = (chisq - su) / sn;
  it->phi = updated > it->bound ? updated : 0.999 * it->bound;
  std::memset(a, 0, sizeof(double) * static_cast<size_t>((k + 1) * (k + 2) / 2));
  for (int32_t i = 0; i < it->count; ++i) {
    double* rec = it->records + static_cast<int64_t>(i) * it->width;
    double* tail = rec + k + d;
    const double f = tail[0], n = tail[3], z = tail[4];
    const double h = tail[5] / (1 + (n - 1) * it->phi);
    add_scaled_outer_product_packed(rec, k, f * h, a);
    add_scaled_vector(a + static_cast<int64_t>(k) * (k + 1) / 2, rec, k, f * h * z);
    tail[5] = h;
  }
  if (it->firth) {
    // The penalty's pass weighs the observations with the new phi.
    ProcedureContext* c = it->context;
    const double saved_phi = c->williams_scale;
    const int32_t saved_mode = c->pass->weight_mode;
    c->williams_scale = it->phi;
    c->pass->weight_mode |= 2;
    const int32_t penalized = penalize_equations(it);
    c->williams_scale = saved_phi;
    c->pass->weight_mode = saved_mode;
    if (penalized != 0) return -1;
  }
  return 1;
}

int32_t fail(ProcedureContext* c, int32_t status, int32_t result) {
  raise_worst_status(c, status);
  return result;
}

}  // namespace

void expand_active_covariance(ProcedureContext* c, double* matrix, double* vector, const double* estimates,
                              int32_t k, int32_t p) {
  const char* status = c->parameter_status;
  // Active index of every parameter, -1 when it is not active.
  int32_t* index = static_cast<int32_t*>(pool_alloc_zeroed(c->fit_pool, 4 * static_cast<int64_t>(p)));
  double* values = c->fit->work_area;  // the vector and its spare value during the move
  std::memcpy(values, vector, sizeof(double) * static_cast<size_t>(k + 1));
  int32_t a = 0;
  for (int32_t i = 0; i < p; ++i) index[i] = status[i] == '1' ? a++ : -1;
  // Backwards, so that no entry is overwritten before it moves: an active
  // entry never moves to an earlier place.
  for (int64_t r = p - 1; r >= 0; --r) {
    for (int64_t q = r; q >= 0; --q) {
      const int64_t ar = index[r], aq = index[q];
      matrix[r * (r + 1) / 2 + q] = ar >= 0 && aq >= 0 ? matrix[ar * (ar + 1) / 2 + aq] : 0.0;
    }
  }
  double* full_vector = matrix + static_cast<int64_t>(p) * (p + 1) / 2;
  for (int32_t i = 0; i < p; ++i) {
    full_vector[i] = index[i] >= 0 ? values[index[i]] : 0.0;
    c->estimates[i] = index[i] >= 0 ? estimates[index[i]] : 0.0;
  }
  free_from_pool(c->fit_pool, index);
}

int32_t estimate_williams_scale(ProcedureContext* c) {
  ScaleRecord* scale = c->scale;
  if (scale == nullptr || scale->williams_weight_given) return 0;
  FitFields* f = c->fit;
  const int32_t p = c->parameter_count, m = c->slope_column_count;
  const int32_t d = c->offset_given ? 1 : 0;
  const int32_t link = c->link_code;
  double* record = f->record_block + 1;
  f->reader_mode = 0;
  f->weight_times_frequency = 0;
  f->zero_fill = 1;
  MemoryPool* pool = c->fit_pool;

  // Rank pass: the expected information at the estimates' starting point
  // (all zero), swept to find the estimable parameters.
  const int64_t order = p + 1;
  auto* matrix = static_cast<double*>(pool_alloc_zeroed(pool, 8 * order * (order + 1) / 2));
  auto* v = static_cast<double*>(pool_alloc_zeroed(pool, 8 * (p + 1)));
  double s1 = 0, s2 = 0;
  int32_t usable = 0;
  for (int32_t r = read_first_observation(c, record, f->response_values); r >= 0;
       r = read_next_observation(c, record, f->response_values)) {
    if (r > 0) continue;
    ++usable;
    const double fr = record[f->frequency_slot], w = record[f->weight_slot], n = record[f->trials_slot];
    s1 += fr * n;
    s2 += fr * w * n;
    const double eta = 0.0;
    double a = 0, b = 0, e = 0;
    c->link_callback(kLinkDensity, &eta, nullptr, &a);
    c->link_callback(kLinkUpperTail, &eta, nullptr, &b);
    c->link_callback(kLinkLowerTail, &eta, nullptr, &e);
    v[0] = c->noint ? 0.0 : 1.0;
    std::memcpy(v + 1, record, sizeof(double) * static_cast<size_t>(m));
    add_scaled_outer_product_packed(v, p, fr * w * n * compute_exp_checked(e + b - 2 * a), matrix);
  }
  auto release = [&](double* records) {
    free_from_pool(pool, matrix);
    free_from_pool(pool, v);
    if (records) free_from_pool(pool, records);
  };
  if (usable == 0) {
    host_issue_message(372, c->offset_given ? 10 : 50);
    release(nullptr);
    return fail(c, 108, 1);
  }
  const double factor = c->normalize && s2 > 0 ? s1 / s2 : 1.0;
  if (c->noint && f->flag_strings) f->flag_strings[0] = '3';
  // Sweep every candidate pivot (model-membership below '2') with the
  // SINGULAR= tolerances; the accepted ones are the active parameters.
  char* status = c->parameter_status;
  std::memset(status, '0', static_cast<size_t>(p + 1));
  compute_sweep_tolerances(f->tolerances, matrix, p, c->singular, c->intercept_count);
  for (int32_t i = 0; i < p; ++i)
    if (f->flag_strings == nullptr || f->flag_strings[i] < '2')
      host_sweep_packed(matrix, i, p + 1, status, f->work_area, f->tolerances[i]);
  int32_t k = 0;
  for (int32_t i = 0; i < p; ++i) k += c->parameter_status[i] == '1';

  // Record pass: the working records and the first normal equations.
  Iteration it{};
  it.context = c;
  it.firth = c->firth == 1;
  it.active = k;
  it.has_offset = d;
  it.width = k + d + 6;
  it.link = link;
  it.tolerance = scale->williams_tolerance > 0 ? scale->williams_tolerance : 1e-4;
  it.previous = -0.0002;
  it.records = static_cast<double*>(pool_alloc_zeroed(pool, 8 * static_cast<int64_t>(usable) * it.width));
  it.accumulator = matrix;  // reused: K + 1 <= p + 1 rows
  std::memset(matrix, 0, sizeof(double) * static_cast<size_t>(order * (order + 1) / 2));
  // The estimates the first penalty is taken at: zero, the point at which
  // the rank pass weighed the observations (no fit of the group has run).
  it.estimates = v;
  std::memset(v, 0, sizeof(double) * static_cast<size_t>(p + 1));
  f->weight_scale = factor;
  it.scratch = static_cast<double*>(pool_alloc_zeroed(pool, 8 * (k + 1)));
  double largest_trials = 0;
  for (int32_t r = read_first_observation(c, record, f->response_values); r >= 0 && it.count < usable;
       r = read_next_observation(c, record, f->response_values)) {
    if (r > 0) continue;
    const double fr = record[f->frequency_slot], w = factor * record[f->weight_slot];
    const double events = record[f->response_slot], n = record[f->trials_slot];
    largest_trials = std::fmax(largest_trials, n);
    double z, w0;
    link_and_weight(link, (events + 0.5) / (n + 1), n, &z, &w0);
    if (d) z -= record[f->offset_slot];
    const double h = w0 * w;
    double* rec = it.records + static_cast<int64_t>(it.count) * it.width;
    int32_t at = 0;
    if (c->parameter_status[0] == '1') rec[at++] = 1.0;
    for (int32_t j = 0; j < m; ++j)
      if (c->parameter_status[j + 1] == '1') rec[at++] = record[j];
    if (d) rec[at++] = record[f->offset_slot];
    const double tail[6] = {fr, w, events, n, z, h};
    std::memcpy(rec + at, tail, sizeof tail);
    add_scaled_outer_product_packed(rec, k, fr * h, matrix);
    add_scaled_vector(matrix + static_cast<int64_t>(k) * (k + 1) / 2, rec, k, fr * h * z);
    ++it.count;
  }
  const auto done = [&](int32_t result) {
    free_from_pool(pool, it.scratch);
    release(it.records);
    return result;
  };
  if (it.count == 0) {
    host_issue_message(372, c->offset_given ? 10 : 50);
    raise_worst_status(c, 108);
    return done(1);
  }
  if (k >= it.count) {
    host_issue_message(372, 419);
    raise_worst_status(c, group_failure_status(c, 112));
    return done(1);
  }
  if (largest_trials - 1 <= 1e-12) {
    host_issue_message(372, 384);
    raise_worst_status(c, group_failure_status(c, 112));
    return done(1);
  }
  it.bound = -1.0 / (largest_trials - 1);

  int32_t result = 1;
  if (it.firth && penalize_equations(&it) != 0) result = -1;
  if (result > 0) result = fit_step(&it);
  for (int32_t left = c->maxiter; result > 0 && left > 0; --left) result = fit_step(&it);
  const int32_t residual_df = it.count - k;
  if (result != 0) {
    host_issue_message(372, 385);
    raise_worst_status(c, group_failure_status(c, 112));
    return done(2);
  }
  if (it.phi - 1 > 1e-12) {
    host_issue_message(372, 405, it.phi);
    raise_worst_status(c, group_failure_status(c, 112));
    return done(3);
  }
  if (std::fabs(residual_df - it.previous) > 0.5 && std::fabs(it.phi - 0.999 * it.bound) < 1e-12) {
    host_issue_message(372, 417, it.phi, it.previous, residual_df);
    raise_worst_status(c, group_failure_status(c, 112));
    return done(4);
  }
  scale->value = it.phi;
  return done(0);
}
