// Covariance of the estimates that simple random sampling of the same
// observations would give: the sandwich of the inverse information and the
// weighted covariance of the per-observation score contributions, scaled
// for the sample size. The Rao-Scott design effects compare the design
// covariance with it.
#include "module/survey/survey.h"

#include <algorithm>
#include <cstring>

#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/numeric/products.h"
#include "module/survey/records.h"

namespace {
inline int64_t tri(int64_t n) { return n * (n + 1) / 2; }
inline int64_t packed_at(int64_t i, int64_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }
}  // namespace

int32_t compute_srs_covariance(ProcedureContext* c, SurveyRecord* record) {
  SurveyState* st = record->state;
  MemoryPool* pool = host_create_pool(0, 1024, 2);
  if (!pool) host_stop_procedure(116, 0);
  // A request for zero doubles still gets one, so an empty dimension yields a real block.
  auto take = [&](int64_t doubles) { return static_cast<double*>(pool_alloc_zeroed(pool, 8 * std::max<int64_t>(doubles, 1))); };
  // Every return below goes through done, which frees the scratch pool; the result must therefore
  // not live in that pool.
  auto done = [&](int32_t result) {
    host_destroy_pool(pool);
    return result;
  };
  const SurveyCounts n = survey_counts(c);
  const int32_t c0 = n.R, k = n.s, p = n.P, len = n.q, r = n.p;
  // Without slopes, a correction that was asked for explicitly raises code 4, while a default one
  // is switched off quietly.
  if (k == 0) {
    if (st->correction_order != 0 && st->correction_order_given) {
      host_issue_message(718, 5056);
      st->error_code = 4;
    } else {
      st->correction_order = 0;
    }
    return done(st->error_code);
  }
  st->parameter_count = len;
  if (len == 0) {
    host_issue_message(718, 8118);
    st->error_code = 3000;
    raise_worst_status(c, 3000);
    return done(3000);
  }
  const char* status = c->parameter_status;
  // A reference, so the allocation below is stored in the state or in the domain record itself.
  double*& destination = record->domain_analysis && !st->force_sandwich && st->domain_covariance
                             ? st->domain_covariance->srs_covariance
                             : st->srs_covariance;
  // Sized for the glogit layout, which also covers the smaller one: c0=2 and k=3 give 8 slots and
  // 36 doubles, against 5 slots and 15.
  if (!destination) destination = static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * tri(static_cast<int64_t>(c0) * (k + 1))));
  double* V0 = take(tri(p));
  std::memcpy(V0, c->covariance, sizeof(double) * static_cast<size_t>(tri(p)));
  double *mean = take(len), *score = take(len), *dev = take(len);
  double *Q = take(tri(len)), *I = take(tri(len)), *A = take(tri(len)), *G = take(tri(len));
  double *D = take(static_cast<int64_t>(c0) * len), *W = take(tri(c0));
  double* kw[3];
  for (double*& w : kw) w = take(c0 + 1);
  double* work = take(std::max<int64_t>(9LL * len, c0 + 1));
  // row puts a constant 1 before the columns for the intercept; without an intercept the glogit
  // kernel reads x directly.
  const bool with_row = !(n.noint && (n.glogit || c0 == 1));
  double* row = take(k + 1);
  row[0] = 1.0;
  FitFields* f = c->fit;

  SurveyRecords records = read_survey_records(c);
  double S = 0;
  for (int64_t j = 0; j < records.count; ++j) {
    const double* x = records.at(j);
    const double freq = c->freq_given ? x[f->frequency_slot] : 1.0;
    // The kernels take frequency and weight separately, so the frequency is divided out: a slot
    // value of 6 with frequency 3 gives w = 2.
    const double w = x[f->weight_slot] / (freq > 0 ? freq : 1.0);
    const double offset = c->offset_given && f->offset_slot >= 0 ? x[f->offset_slot] : 0.0;
    if (with_row) std::memcpy(row + 1, x, sizeof(double) * static_cast<size_t>(k));
    double passes[2][2];
    int32_t count = 0;
    if (c->events_trials) {
      const double events = x[f->response_slot], trials = x[f->trials_slot];
      // Splits a record into nonevents (level 1) and events (level 0): frequency 2, 5 trials and 3
      // events give masses 4 and 6. An empty side is left out.
      if (freq * (trials - events) > 0) passes[count][0] = 1, passes[count++][1] = freq * (trials - events);
      if (freq * events > 0) passes[count][0] = 0, passes[count++][1] = freq * events;
    } else {
      passes[0][0] = x[f->response_slot];
      passes[0][1] = freq;
      count = 1;
    }
    for (int32_t u = 0; u < count; ++u) {
      const int32_t level = static_cast<int32_t>(passes[u][0]);
      const double m = passes[u][1];
      std::fill(score, score + len, 0.0);
      const int32_t kind = st->link_kind;
      // A logit with one intercept also goes through the glogit kernel, where row supplies its
      // intercept column.
      if (kind == 3 || (kind == 0 && c0 == 1))
        accumulate_glogit_derivs(with_row ? row : x, offset, m, w, level, c->estimates, f->category_map, k, c0, kw[0], D,
                                 score, W, 0, c->noint, c->events_trials, 0);
      else if (kind == 0 || kind == 1 || kind == 2)
        accumulate_cumulative_derivs(x, offset, m, w, level, c->estimates, kw[0], len, k, c0, kw[1], kw[2], D, score, W,
                                     kind, c->noint, c->events_trials, 0, f->category_map);
      // D holds c0 doubles per kernel parameter; clearing those with status '0' keeps them out of
      // the information.
      for (int32_t i = 0; i < len; ++i)
        if (status[model_slot(n, i)] == '0') std::fill(D + static_cast<int64_t>(i) * c0, D + static_cast<int64_t>(i + 1) * c0, 0.0);
      if (!c->newton_raphson) compute_packed_quadratic_form(W, c0, D, len, I, work, 1);
      // Seeds the mean while no mass has been added, which also avoids dividing by zero in the
      // update below.
      if (S == 0) {
        std::memcpy(mean, score, sizeof(double) * static_cast<size_t>(len));
        std::fill(Q, Q + tri(len), 0.0);
      } else {
        // The deviation must use the old mean, so it is taken before the mean moves. With S=4 and
        // m=2, Q gains 8/6 of its square and the mean becomes 4/6 old plus 2/6 new.
        for (int32_t i = 0; i < len; ++i) dev[i] = score[i] - mean[i];
        update_packed_rank_one(Q, dev, S * m / (S + m), len);
        combine_vectors_skip_missing(mean, score, S / (S + m), m / (S + m), len);
      }
      S += m;
    }
  }
  const double obs = st->use_alt_obs_count ? st->alt_obs_count : st->obs_count;
  const double f1 = obs > r ? (obs - 1) / (obs - r) : 1.0;
  // The factor S / (S - 1) below needs S above 1.
  if (S <= 1) {
    if (st->correction_order != 0) {
      host_issue_message(718, 5054);
      st->error_code = 4;
    }
    return done(st->error_code);
  }
  std::memcpy(G, Q, sizeof(double) * static_cast<size_t>(tri(len)));
  // With S = obs = 100 and r = 4 the factor is 100/99 * 99/96 = 100/96.
  scale_vector_skip_missing(G, S / (S - 1) * f1, tri(len));
  if (c->newton_raphson) {
    // The fitted covariance already serves as the inverse information here and needs just
    // reordering to kernel order.
    for (int32_t i = 0; i < len; ++i)
      for (int32_t j = 0; j <= i; ++j) A[packed_at(i, j)] = V0[packed_at(model_slot(n, i), model_slot(n, j))];
  } else {
    char* kernel_status = static_cast<char*>(pool_alloc_zeroed(pool, len + 1));
    for (int32_t i = 0; i < len; ++i) kernel_status[i] = status[model_slot(n, i)] == '0' ? '2' : '0';
    std::memcpy(A, I, sizeof(double) * static_cast<size_t>(tri(len)));
    invert_packed_by_sweep(len, c0, A, kernel_status, take(len), work, c->singular > 0 ? c->singular : 1e-12);
  }
  // packed_at folds both triangles together, so this clears the row and the column of a status '0'
  // parameter, and its variance comes out 0.
  for (int32_t i = 0; i < len; ++i) {
    if (status[model_slot(n, i)] != '0') continue;
    for (int32_t j = 0; j < len; ++j) A[packed_at(i, j)] = 0;
  }
  double* V = take(tri(len));
  compute_packed_sandwich_product(len, A, G, V, work);
  double* out = take(tri(p));
  // Model slots can arrive in reverse order, which packed_at absorbs: glogit with R=2, s=1 and
  // intercepts maps kernel pair (2,1) to (1,2). Slots without a kernel parameter stay 0.
  for (int32_t i = 0; i < len; ++i)
    for (int32_t j = 0; j <= i; ++j) out[packed_at(model_slot(n, i), model_slot(n, j))] = V[packed_at(i, j)];
  for (int32_t i = 0; i < p; ++i) {
    double& d = out[packed_at(i, i)];
    // Sets a negative variance to 0 but lets a missing value through unchanged.
    if (!is_missing_value(d) && d < 0) d = 0;
  }
  std::memcpy(destination, out, sizeof(double) * static_cast<size_t>(tri(p)));
  return done(st->error_code);
}
