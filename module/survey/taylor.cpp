// Taylor-linearization covariance of the estimates of a survey design: the
// sandwich A G A, A the inverse information and G the design-based
// covariance of the estimated score totals. Each primary sampling unit (a
// cluster, or an observation without clusters) contributes its total of
// score contributions; within a stratum the unit totals are centred on the
// stratum mean by running (Welford) updates, weighted by
// n_h (1 - f_h) / (n_h - 1) and summed over strata. A second G at the
// intercept-only estimates serves the Rao-Scott score test.
#include "module/survey/survey.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/numeric/products.h"
#include "module/survey/records.h"

namespace {

// Number of elements of a packed lower triangle with n rows, so tri(3) is 6.
inline int64_t tri(int64_t n) { return n * (n + 1) / 2; }
// Row-wise position in the packed lower triangle. The indices are swapped when i < j, so (2,1) and
// (1,2) both give 4 and a symmetric matrix can be addressed in either order.
inline int64_t packed_at(int64_t i, int64_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// The storage comes zeroed, and the sums below rely on that for their starting values. A request
// for 0 doubles still gets one.
double* take(ProcedureContext* c, int64_t doubles) {
  return static_cast<double*>(pool_alloc_zeroed(c->by_pool, 8 * std::max<int64_t>(doubles, 1)));
}

// One of the two accumulations: at the estimates, or at the reference vector.
struct ScoreSet {
  // The pointers are not owned. total belongs to the open unit, mean and M to the open stratum,
  // and G, A and gradient run over all records. D holds R derivatives per parameter, W, M, G and A
  // are packed triangles, and dev is scratch.
  const double* beta;
  double *mean, *total, *dev, *D, *W, *M, *G, *A;
  double* gradient;  // total score over all observations (set 2 only)
};

}  // namespace

// One pass over the ordered records feeds both score sets. Afterwards G is scaled, the bread is
// formed, and the product is spread from kernel order (q) to model slots (P). The result is the
// error code, which is also kept in the state.
int32_t compute_taylor_covariance(ProcedureContext* c) {
  SurveyRecord* rec = c->survey_design;
  SurveyState* st = rec->state;
  const SurveyCounts n = survey_counts(c);
  const int32_t R = n.R, s = n.s, P = n.P, q = n.q, p = n.p;
  st->parameter_count = q;
  if (q == 0) {
    host_issue_message(718, 8118);
    st->error_code = 3000;
    raise_worst_status(c, 3000);
    return 3000;
  }
  char* status = c->parameter_status;
  if (!st->saved_status_ready) {
    st->saved_status = static_cast<char*>(pool_alloc_zeroed(c->step_pool, P + 1));
    st->saved_status_ready = 1;
  }
  // The copy must precede the rest, because status is rewritten after the pass while the bread
  // still needs to know which parameters were left out on entry.
  std::memcpy(st->saved_status, status, static_cast<size_t>(P));
  // With reuse no record is read: the covariance is at most copied from the stored one, and the
  // error code already in the state is returned again.
  if (st->reuse_covariance) {
    if (st->copy_stored_covariance && st->stored_covariance)
      std::memcpy(c->covariance, st->stored_covariance, sizeof(double) * static_cast<size_t>(tri(P)));
    return st->error_code;
  }

  // The tens digit stands for strata and the units digit for clusters: 0 neither, 1 clusters, 10
  // strata, 11 both.
  const int32_t design_code = (rec->stratum_index_column != 0 ? 10 : 0) + (rec->cluster_index_column != 0 ? 1 : 0);
  const int32_t strat_col = rec->stratum_index_column, clus_col = rec->cluster_index_column;
  FitFields* f = c->fit;
  // Kernel-ordered work storage.
  st->score_covariance = take(c, tri(q));
  st->null_score_covariance = take(c, tri(P));
  st->bread = take(c, tri(q));
  st->null_information = take(c, tri(q));
  ScoreSet set[2];
  for (int32_t k = 0; k < 2; ++k) {
    set[k].mean = take(c, q);
    set[k].total = take(c, q);
    set[k].dev = take(c, q);
    set[k].D = take(c, static_cast<int64_t>(q) * R);
    set[k].W = take(c, tri(R));
    set[k].M = take(c, tri(q));
    // The first set writes straight into the state's matrices. The second needs a G of its own in
    // kernel order, because null_score_covariance is laid out by model slot and is filled only at
    // the end.
    set[k].G = k == 0 ? st->score_covariance : take(c, tri(q));
    set[k].A = k == 0 ? st->bread : st->null_information;
    set[k].gradient = take(c, q);
  }
  set[0].beta = c->estimates;
  // The second set is taken at the intercept-only estimates under every link
  // (the probit link too: at the estimates its score totals are 0 and the
  // global score test would always be 0).
  set[1].beta = rec->null_estimates ? rec->null_estimates : c->estimates;
  double* kw[4];
  for (double*& w : kw) w = take(c, R + 1);
  // The first q doubles hold the score of one pseudo-observation, and the quadratic form works
  // from position q on, so the two do not overlap.
  double* qwork = take(c, std::max<int64_t>(9LL * q, R + 1));
  // A leading 1 is put before the explanatory values for the intercept, except where the model has
  // none and the generalized logit or a single response function applies.
  const bool with_row = !(n.noint && (n.glogit || R == 1));
  double* row = take(c, s + 1);
  row[0] = 1.0;

  // The records, in design order: by stratum, then by cluster.
  SurveyRecords records = read_survey_records(c);
  std::vector<int64_t> order(static_cast<size_t>(records.count));
  std::iota(order.begin(), order.end(), 0);
  if (st->sort_records && design_code != 0) {
    // Only indices are sorted, and ties keep their record order. Strata and clusters are
    // recognised by a change of value between neighbours, so the records of one unit must be
    // adjacent.
    std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
      const double* x = records.at(a);
      const double* y = records.at(b);
      if (strat_col > 0 && x[strat_col] != y[strat_col]) return x[strat_col] < y[strat_col];
      return clus_col > 0 && x[clus_col] < y[clus_col];
    });
  }
  if (design_code != 0 && design_code != 1 && design_code != 10 && design_code != 11) {
    host_issue_message(718, 8117);
    st->error_code = 1012;
    raise_worst_status(c, 1012);
    return 1012;
  }

  const bool clustered = design_code == 1 || design_code == 11;
  // The starting values differ from the -1 used for an absent column, so the first record opens
  // its stratum and cluster.
  double current_stratum = -99, current_cluster = -99;
  double units = 0;  // n_u: clusters, or the frequency total of the observations
  // Adds the finished stratum to both G. With 4 units and a rate of 0.25 the factor is 4 * 0.75 /
  // 3 = 1. A single unit has no spread to measure and would divide by zero, so it adds nothing and
  // is reported.
  auto close_stratum = [&](double stratum) {
    if (units != 1) {
      const int32_t index = static_cast<int32_t>(stratum);
      const double rate = st->rates_given && st->stratum_rates ? st->stratum_rates[index] : 0.0;
      const double factor = units * (1 - rate) / (units - 1);
      for (auto& z : set)
        for (int64_t i = 0; i < tri(q); ++i) z.G[i] += factor * z.M[i];
    } else {
      host_issue_message(718, clustered ? 8119 : 8121);
    }
  };
  for (int64_t j = 0; j < records.count; ++j) {
    const double* r = records.at(order[static_cast<size_t>(j)]);
    const double stratum = strat_col > 0 ? r[strat_col] : -1;
    const double cluster = clus_col > 0 ? r[clus_col] : -1;
    const double freq = c->freq_given ? r[f->frequency_slot] : 1.0;
    // The frequency is taken out of the weight because it enters separately through the multiplier
    // m: a stored 6 with frequency 3 gives w = 2.
    const double w = r[f->weight_slot] / (freq > 0 ? freq : 1.0);
    const double offset = c->offset_given && f->offset_slot >= 0 ? r[f->offset_slot] : 0.0;
    if (with_row) std::memcpy(row + 1, r, sizeof(double) * static_cast<size_t>(s));
    const double* design_row = with_row ? row : r;
    // Pseudo-observations: (response level, multiplier).
    double pseudo[2][2];
    int32_t pseudo_count = 0;
    if (c->events_trials) {
      const double events = r[f->response_slot], trials = r[f->trials_slot];
      // With 3 events in 10 trials and frequency 2 the record becomes (1, 14) and (0, 6). A part
      // whose count is not positive is left out.
      if ((trials - events) * freq > 0) pseudo[pseudo_count][0] = 1, pseudo[pseudo_count++][1] = (trials - events) * freq;
      if (events * freq > 0) pseudo[pseudo_count][0] = 0, pseudo[pseudo_count++][1] = events * freq;
    } else {
      pseudo[0][0] = r[f->response_slot];
      pseudo[0][1] = freq;
      pseudo_count = 1;
    }
    for (int32_t u = 0; u < pseudo_count; ++u) {
      const int32_t level = static_cast<int32_t>(pseudo[u][0]);
      const double m = pseudo[u][1];
      // Opens units and strata. The second pseudo-observation of a record finds the same indices,
      // so it does not open its cluster again, but without clusters it adds its own m to units. M
      // is not cleared here; the first unit does that below.
      switch (design_code) {
        case 1:
          if (cluster != current_cluster) {
            for (auto& z : set) std::fill(z.total, z.total + q, 0.0);
            current_cluster = cluster;
            units += 1;
          }
          break;
        case 10:
          if (stratum != current_stratum) {
            for (auto& z : set) std::fill(z.mean, z.mean + q, 0.0), std::fill(z.total, z.total + q, 0.0);
            units = 0;
            current_stratum = stratum;
          }
          units += m;
          break;
        case 11:
          if (stratum != current_stratum) {
            for (auto& z : set) std::fill(z.mean, z.mean + q, 0.0), std::fill(z.total, z.total + q, 0.0);
            units = 0;
            current_stratum = stratum;
            // Cluster numbers may repeat across strata, so the old one is forgotten and the first
            // cluster here counts as new.
            current_cluster = -99;
          }
          if (cluster != current_cluster) {
            for (auto& z : set) std::fill(z.total, z.total + q, 0.0);
            current_cluster = cluster;
            units += 1;
          }
          break;
        default: units += m; break;
      }
      // Without clusters each pseudo-observation is a unit of its own, so its total starts from
      // zero.
      if (!clustered)
        for (auto& z : set) std::fill(z.total, z.total + q, 0.0);
      // Look-ahead, after the last pseudo-observation of the record.
      double next_stratum = current_stratum, next_cluster = current_cluster;
      if (u == pseudo_count - 1 && design_code != 0) {
        if (j + 1 < records.count) {
          const double* x = records.at(order[static_cast<size_t>(j + 1)]);
          next_stratum = strat_col > 0 ? x[strat_col] : -1;
          next_cluster = clus_col > 0 ? x[clus_col] : -1;
        } else {
          // Past the last record, a value unlike the current indices closes the last cluster and
          // stratum.
          next_stratum = next_cluster = -363;
        }
        // Cluster 3 of one stratum followed by cluster 3 of the next would look like one cluster;
        // this makes the change visible.
        if (design_code == 11 && next_stratum != current_stratum) next_cluster = -99;
      }
      for (int32_t k = 0; k < 2; ++k) {
        ScoreSet& z = set[k];
        const int32_t kind = st->link_kind;
        std::fill(qwork, qwork + q, 0.0);
        if (kind == 3 || (kind == 0 && R == 1)) {
          accumulate_glogit_derivs(design_row, offset, m, w, level, z.beta, f->category_map, s, R, kw[0], z.D,
                                   qwork, z.W, 0, c->noint, c->events_trials, design_code);
        } else if (kind == 0 || kind == 1 || kind == 2) {
          accumulate_cumulative_derivs(r, offset, m, w, level, z.beta, kw[0], q, s, R, kw[1], kw[2], z.D, qwork, z.W,
                                       kind, c->noint, c->events_trials, design_code, f->category_map);
        } else {
          continue;
        }
        for (int32_t i = 0; i < q; ++i) {
          z.total[i] += qwork[i];
          // With clusters the contribution is added as delivered; otherwise m is applied here,
          // just as it serves as the weight in the update of M.
          z.gradient[i] += clustered ? qwork[i] : m * qwork[i];
        }
        // A parameter whose status is '0' gets zero derivatives and so adds nothing to the
        // information.
        for (int32_t i = 0; i < q; ++i)
          if (status[model_slot(n, i)] == '0') std::fill(z.D + static_cast<int64_t>(i) * R, z.D + static_cast<int64_t>(i + 1) * R, 0.0);
        // Under Newton-Raphson the information is not built here; the bread is read from
        // c->covariance instead.
        if (!c->newton_raphson) compute_packed_quadratic_form(z.W, R, z.D, q, z.A, qwork + q, 1);
        if (clustered) {
          if (u == pseudo_count - 1 && next_cluster != current_cluster) {
            if (units != 1) {
              // The deviation must use the mean before this unit. Totals 2 and 6 give a deviation
              // of 4, M = 1/2 * 16 = 8 and then mean 4, which matches (2-4)^2 + (6-4)^2.
              for (int32_t i = 0; i < q; ++i) z.dev[i] = z.total[i] - z.mean[i];
              update_packed_rank_one(z.M, z.dev, (units - 1) / units, q);
              combine_vectors_skip_missing(z.mean, z.total, (units - 1) / units, 1 / units, q);
            } else {
              std::memcpy(z.mean, z.total, sizeof(double) * static_cast<size_t>(q));
              std::fill(z.M, z.M + tri(q), 0.0);
            }
          }
        } else {
          // Frequency already in the stratum before this one. With score 1 at frequency 3, then
          // score 5 at frequency 1, a = 3, M grows by 3/4 * 16 = 12 and the mean becomes 2.
          const double a = units - m;
          if (a != 0) {
            for (int32_t i = 0; i < q; ++i) z.dev[i] = z.total[i] - z.mean[i];
            update_packed_rank_one(z.M, z.dev, a * m / (a + m), q);
            combine_vectors_skip_missing(z.mean, z.total, a / (a + m), m / (a + m), q);
          } else {
            std::memcpy(z.mean, z.total, sizeof(double) * static_cast<size_t>(q));
            std::fill(z.M, z.M + tri(q), 0.0);
          }
        }
      }
      // Done once after both sets, since they share units, and before the next record resets it.
      if ((design_code == 10 || design_code == 11) && u == pseudo_count - 1 && next_stratum != current_stratum)
        close_stratum(current_stratum);
    }
  }

  // The (n - 1) / (n - p) factor.
  const double obs = st->use_alt_obs_count ? st->alt_obs_count : st->obs_count;
  // With 101 observations and p = 5 this is 100/96; when observations do not exceed p it stays 1.
  double factor = obs > p ? (obs - 1) / (obs - p) : 1.0;
  if (st->variance_adjustment == 3) factor = 1.0;
  if (design_code == 0 || design_code == 1) {
    const double rate = st->rates_given ? st->overall_rate : 0.0;
    // With one unit in the whole sample no variance can be formed: every status becomes '0' and
    // c->covariance keeps its contents.
    if (units == 1) {
      host_issue_message(718, design_code == 1 ? 8120 : 8122);
      std::fill(status, status + P, '0');
      st->error_code = 4;
      raise_worst_status(c, 4);
      return 4;
    }
    // Without strata nothing was added to G during the pass, so M of the whole sample takes its
    // place.
    for (auto& z : set) std::memcpy(z.G, z.M, sizeof(double) * static_cast<size_t>(tri(q)));
    factor *= units * (1 - rate) / (units - 1);
  }
  for (auto& z : set) scale_vector_skip_missing(z.G, factor, tri(q));

  // Bread.
  double* A = st->bread;
  const bool inverted = !c->newton_raphson;
  if (!inverted) {
    // c->covariance must be read before it is cleared further down.
    for (int32_t i = 0; i < q; ++i)
      for (int32_t k = 0; k <= i; ++k) A[packed_at(i, k)] = c->covariance[packed_at(model_slot(n, i), model_slot(n, k))];
  } else {
    std::fill(status, status + P, '0');
    char* kernel_status = static_cast<char*>(pool_alloc_zeroed(c->by_pool, q + 1));
    // The sweep uses its own codes: '2' for a parameter left out on entry, '0' for the others. Its
    // resulting codes become the new status.
    for (int32_t k = 0; k < q; ++k) kernel_status[k] = st->saved_status[model_slot(n, k)] == '0' ? '2' : '0';
    double* tolerances = take(c, q);
    invert_packed_by_sweep(q, R, A, kernel_status, tolerances, qwork, c->singular > 0 ? c->singular : 1e-12);
    for (int32_t k = 0; k < q; ++k) status[model_slot(n, k)] = kernel_status[k];
  }
  for (int32_t k = 0; k < q; ++k) {
    // The saved status decides, as status may have been overwritten. Symmetric addressing clears
    // row and column in one loop.
    if (st->saved_status[model_slot(n, k)] != '0') continue;
    for (int32_t l = 0; l < q; ++l) A[packed_at(k, l)] = 0;
  }

  // Covariance, in kernel order first.
  double* V = take(c, tri(q));
  if (design_code > 0 || st->force_sandwich) {
    compute_packed_sandwich_product(q, A, st->score_covariance, V, qwork);
    if (st->variance_adjustment == 2) {
      // T is the trace of A times G; off-diagonal elements count twice because only one triangle
      // is stored.
      double T = 0;
      for (int32_t i = 0; i < q; ++i)
        for (int32_t k = 0; k <= i; ++k) T += (i == k ? 1.0 : 2.0) * A[packed_at(i, k)] * st->score_covariance[packed_at(i, k)];
      const double kappa = std::max(T / p, st->deff_floor);
      const double m = clustered ? st->cluster_count : obs;
      // For p = 2 and m = 12 lambda is 0.2, capped at adjust_bound. The bound also applies when p
      // >= m, where the quotient would be negative or undefined.
      const double lambda = p >= m ? st->adjust_bound : std::min(st->adjust_bound, p / (m - p));
      for (int64_t i = 0; i < tri(q); ++i) V[i] += kappa * lambda * A[i];
    }
  } else {
    std::memcpy(V, A, sizeof(double) * static_cast<size_t>(tri(q)));
  }
  // Slots outside the kernel's q parameters stay 0.
  std::fill(c->covariance, c->covariance + tri(P), 0.0);
  std::fill(st->null_score_covariance, st->null_score_covariance + tri(P), 0.0);
  for (int32_t i = 0; i < q; ++i)
    for (int32_t k = 0; k <= i; ++k) {
      const int64_t to = packed_at(model_slot(n, i), model_slot(n, k));
      c->covariance[to] = V[packed_at(i, k)];
      st->null_score_covariance[to] = set[1].G[packed_at(i, k)];
    }
  // The gradient at the reference vector, for the global score test.
  if (rec->null_gradient) {
    std::fill(rec->null_gradient, rec->null_gradient + P, 0.0);
    for (int32_t i = 0; i < q; ++i) rec->null_gradient[model_slot(n, i)] = set[1].gradient[i];
  }
  for (int32_t i = 0; i < P; ++i) {
    double& d = c->covariance[packed_at(i, i)];
    // A negative variance is set to 0, while a missing one is kept as missing.
    if (!is_missing_value(d) && d < 0) d = 0;
  }
  return st->error_code;
}
