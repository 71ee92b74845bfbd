// Separation check: one pass over the BY group's observations predicting
// each observation's most probable level (complete separation when every
// observation is predicted correctly), then, once the predicted
// probabilities approach 0 or 1, a test of the estimated parameters'
// variances on the scale of their design columns (quasi-complete separation);
// and a direction of separation of the design rows by a small linear program.
#include "module/fit/separation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "module/fit/prediction.h"
#include "module/frame/context.h"
#include "module/data/fit_fields.h"

namespace {
constexpr double kLog5000 = 8.517193191416238;

// Design column of slope parameter i (intercepts first).
int32_t column_of(const ProcedureContext* c, int32_t i) {
  const int32_t k = c->intercept_count;
  return c->unequal_slopes ? (i - k) / k : i - k;
}

bool variance_exploded(const ProcedureContext* c, const double* cov, int32_t i) {
  const double v = cov[static_cast<int64_t>(i) * (i + 3) / 2];
  const double s = c->fit->column_std ? c->fit->column_std[column_of(c, i)] : 0.0;
  return v > 0 && s > 0 && std::log(v) + 2 * std::log(s) > kLog5000;
}
}  // namespace

int32_t check_data_separation(ProcedureContext* c, const double* estimates, const double* covariance) {
  FitFields* f = c->fit;
  const int32_t k = c->intercept_count;
  const int32_t p = c->parameter_count;
  double* counts = f->level_work;
  double* probs = f->level_work + (k + 1);
  std::memset(counts, 0, sizeof(double) * static_cast<size_t>(k + 1));
  f->zero_fill = 1;
  f->weight_times_frequency = 1;

  PredictionRequest r = context_prediction_request(c, estimates, covariance);
  r.individual_probs = probs;
  r.work = f->prediction_work;
  double* rec = f->record_block + 1;
  r.design_row = rec;
  double zero = 0;
  r.offset = c->offset_given ? nullptr : &zero;
  double t = 0;
  for (int32_t rr = c->read_first(c, rec, f->response_values); rr >= 0;
       rr = c->read_next(c, rec, f->response_values)) {
    if (rr > 0) continue;
    if (c->offset_given) r.offset = rec + f->offset_slot;
    const bool several = c->model_code >= 4 && c->model_code <= 6;
    int32_t l = several ? predict_one_observation_multi(&r) : predict_one_observation(&r);
    const double freq = rec[f->frequency_slot];
    if (l == -2) {
      probs[1] = 1 - probs[0];
      l = probs[0] > probs[1] ? 0 : 1;
    }
    if (c->events_trials) {
      t = std::fmax(t, std::fmax(probs[0], probs[1]));
      const double events = rec[f->response_slot];
      if (l == 0) counts[0] += freq * events;
      else counts[1] += freq * (rec[f->trials_slot] - events);
    } else {
      const int32_t o = static_cast<int32_t>(rec[f->response_slot]);
      t = std::fmax(t, probs[l]);
      if (l == o) counts[l] += freq;
    }
  }
  bool complete = true;
  for (int32_t i = k; i >= 0; --i)
    if (counts[i] != f->level_frequency_totals[i]) complete = false;
  if (complete) return 6;
  if (t > f->separation_threshold) f->separation_threshold = t;
  else if (!(t > 0.95)) return 0;
  if (f->effect_count > 0 && f->effect_status && f->effect_first_parameter) {
    for (int32_t fn = 0; fn < f->effect_count; ++fn) {
      if (f->effect_status[fn] >= '2') continue;
      for (int32_t q = 0; q < f->effect_parameter_count[fn]; ++q) {
        const int32_t i = f->effect_first_parameter[fn] + q;
        if (c->parameter_status[i] == '0') continue;
        if (variance_exploded(c, covariance, i)) return 5;
      }
    }
  } else {
    for (int32_t i = k; i < p; ++i) {
      if (c->parameter_status[i] == '0') continue;
      if (variance_exploded(c, covariance, i)) return 5;
    }
  }
  return -1;
}

namespace {

// Gaussian elimination with partial pivoting of a small dense matrix
// (row-major, n x n): P A = L U, with solves of A z = b and A' z = b.
struct DenseLu {
  int32_t n = 0;
  std::vector<double> a;
  std::vector<int32_t> pivot;

  bool factor() {
    pivot.assign(static_cast<size_t>(n), 0);
    double largest = 0;
    for (double v : a) largest = std::fmax(largest, std::fabs(v));
    if (!(largest > 0)) return false;
    for (int32_t k = 0; k < n; ++k) {
      int32_t r = k;
      for (int32_t i = k + 1; i < n; ++i)
        if (std::fabs(at(i, k)) > std::fabs(at(r, k))) r = i;
      if (!(std::fabs(at(r, k)) > 1e-13 * largest)) return false;
      pivot[static_cast<size_t>(k)] = r;
      if (r != k)
        for (int32_t j = 0; j < n; ++j) std::swap(at(k, j), at(r, j));
      for (int32_t i = k + 1; i < n; ++i) {
        const double l = at(i, k) / at(k, k);
        at(i, k) = l;
        for (int32_t j = k + 1; j < n; ++j) at(i, j) -= l * at(k, j);
      }
    }
    return true;
  }
  void solve(std::vector<double>& b) const {
    for (int32_t k = 0; k < n; ++k) std::swap(b[static_cast<size_t>(k)], b[static_cast<size_t>(pivot[static_cast<size_t>(k)])]);
    for (int32_t i = 0; i < n; ++i)
      for (int32_t k = 0; k < i; ++k) b[static_cast<size_t>(i)] -= at(i, k) * b[static_cast<size_t>(k)];
    for (int32_t i = n - 1; i >= 0; --i) {
      for (int32_t k = i + 1; k < n; ++k) b[static_cast<size_t>(i)] -= at(i, k) * b[static_cast<size_t>(k)];
      b[static_cast<size_t>(i)] /= at(i, i);
    }
  }
  void solve_transposed(std::vector<double>& b) const {
    for (int32_t i = 0; i < n; ++i) {
      for (int32_t k = 0; k < i; ++k) b[static_cast<size_t>(i)] -= at(k, i) * b[static_cast<size_t>(k)];
      b[static_cast<size_t>(i)] /= at(i, i);
    }
    for (int32_t i = n - 1; i >= 0; --i)
      for (int32_t k = i + 1; k < n; ++k) b[static_cast<size_t>(i)] -= at(k, i) * b[static_cast<size_t>(k)];
    for (int32_t k = n - 1; k >= 0; --k) std::swap(b[static_cast<size_t>(k)], b[static_cast<size_t>(pivot[static_cast<size_t>(k)])]);
  }

 private:
  double& at(int32_t i, int32_t j) { return a[static_cast<size_t>(i) * n + j]; }
  double at(int32_t i, int32_t j) const { return a[static_cast<size_t>(i) * n + j]; }
};

}  // namespace

// The linear program max c'u over a_i'u >= 0, -1 <= u_j <= 1 (c the sum of
// the rows) is solved through its dual, min sum of the bound multipliers
// over G'y = c, y >= 0, whose columns are -a_i (cost 0) and +-e_j (cost 1):
// a basis has only p columns, the bound columns give a feasible first one,
// and the simplex multipliers of each basis are the current u, so that a
// row the multipliers violate is the column that enters. Bland's rule (the
// first improving column, the first blocking row) keeps the many
// degenerate pivots from cycling.
bool find_separating_direction(const std::vector<double>& rows, int32_t p, std::vector<double>& u) {
  u.assign(static_cast<size_t>(std::max(p, 0)), 0.0);
  if (p <= 0) return false;
  const size_t width = static_cast<size_t>(p), count = rows.size() / width;
  // Distinct rows that are not 0: repeated rows add nothing to the program.
  std::vector<size_t> order;
  for (size_t i = 0; i < count; ++i)
    if (std::any_of(rows.begin() + static_cast<std::ptrdiff_t>(i * width),
                    rows.begin() + static_cast<std::ptrdiff_t>((i + 1) * width), [](double v) { return v != 0; }))
      order.push_back(i);
  auto row = [&](size_t i) { return rows.begin() + static_cast<std::ptrdiff_t>(i * width); };
  std::sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return std::lexicographical_compare(row(x), row(x) + p, row(y), row(y) + p);
  });
  order.erase(std::unique(order.begin(), order.end(), [&](size_t x, size_t y) { return std::equal(row(x), row(x) + p, row(y)); }),
              order.end());
  const size_t m = order.size();
  if (m == 0) return false;
  std::vector<double> a(m * width), cost(width, 0.0);
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < width; ++j) {
      a[i * width + j] = row(order[i])[static_cast<std::ptrdiff_t>(j)];
      cost[j] += a[i * width + j];
    }
  // Column ids: 2j is +e_j, 2j + 1 is -e_j, 2p + i is -a_i.
  const int64_t bounds = 2 * static_cast<int64_t>(p);
  auto column = [&](int64_t id, std::vector<double>& out) {
    std::fill(out.begin(), out.end(), 0.0);
    if (id < bounds) {
      out[static_cast<size_t>(id / 2)] = id % 2 == 0 ? 1.0 : -1.0;
    } else {
      for (size_t j = 0; j < width; ++j) out[j] = -a[static_cast<size_t>(id - bounds) * width + j];
    }
  };
  std::vector<int64_t> basis(width);
  std::vector<double> y(width), pi(width), w(width), col(width);
  for (int32_t j = 0; j < p; ++j) {
    basis[static_cast<size_t>(j)] = cost[static_cast<size_t>(j)] >= 0 ? 2 * j : 2 * j + 1;
    y[static_cast<size_t>(j)] = std::fabs(cost[static_cast<size_t>(j)]);
  }
  DenseLu lu;
  lu.n = p;
  const int64_t limit = 50 * (static_cast<int64_t>(m) + bounds);
  bool optimal = false;
  for (int64_t iteration = 0; iteration < limit && !optimal; ++iteration) {
    lu.a.assign(width * width, 0.0);
    for (size_t k = 0; k < width; ++k) {
      column(basis[k], col);
      for (size_t i = 0; i < width; ++i) lu.a[i * width + k] = col[i];
    }
    if (!lu.factor()) return false;
    for (size_t k = 0; k < width; ++k) pi[k] = basis[k] < bounds ? 1.0 : 0.0;
    lu.solve_transposed(pi);
    // The first column with a negative reduced cost: a bound of u that pi
    // exceeds, or a row that pi puts on the wrong side (judged against the
    // size of its terms).
    int64_t entering = -1;
    for (int64_t id = 0; id < bounds && entering < 0; ++id)
      if ((id % 2 == 0 ? 1 - pi[static_cast<size_t>(id / 2)] : 1 + pi[static_cast<size_t>(id / 2)]) < -1e-9) entering = id;
    for (size_t i = 0; i < m && entering < 0; ++i) {
      double dot = 0, size = 0;
      for (size_t j = 0; j < width; ++j) {
        dot += a[i * width + j] * pi[j];
        size += std::fabs(a[i * width + j] * pi[j]);
      }
      if (dot < -1e-9 * size) entering = bounds + static_cast<int64_t>(i);
    }
    if (entering < 0) {
      optimal = true;
      break;
    }
    column(entering, w);
    lu.solve(w);
    double largest = 0;
    for (double v : w) largest = std::fmax(largest, std::fabs(v));
    int64_t leaving = -1;
    double ratio = 0;
    for (size_t k = 0; k < width; ++k) {
      if (!(w[k] > 1e-12 * largest)) continue;
      const double t = std::fmax(y[k], 0.0) / w[k];
      if (leaving < 0 || t < ratio || (t == ratio && basis[k] < basis[static_cast<size_t>(leaving)])) {
        leaving = static_cast<int64_t>(k);
        ratio = t;
      }
    }
    if (leaving < 0) return false;
    for (size_t k = 0; k < width; ++k) y[k] -= ratio * w[k];
    y[static_cast<size_t>(leaving)] = ratio;
    basis[static_cast<size_t>(leaving)] = entering;
  }
  if (!optimal) return false;
  double total = 0, size = 0;
  for (size_t i = 0; i < m; ++i)
    for (size_t j = 0; j < width; ++j) {
      total += a[i * width + j] * pi[j];
      size += std::fabs(a[i * width + j] * pi[j]);
    }
  if (!(total > 1e-9 * size)) return false;
  u = pi;
  return true;
}
