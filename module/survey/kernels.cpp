// Score-contribution kernels of the survey covariance passes: for one
// observation, its score contribution, the derivatives D of its category
// probabilities with respect to the parameters and the weight matrix W (the
// inverse covariance of its category indicators, times frequency and
// weight), so that the information is the sum of D' W D. One kernel serves
// the cumulative links, one the generalized logit (and the binary logit);
// the small vector kernels serve the running moments and the inversion of
// the information.
#include "module/survey/survey.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "module/fit/link_functions.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/numeric/normal.h"
#include "module/numeric/packed.h"

namespace {

constexpr double kExtremeLow = 1e-12;
constexpr double kExtremeHigh = 0.999999999999;

inline int64_t packed_at(int64_t i, int64_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// The largest amount by which a probability lies outside [0, 1], at least
// 2e-12: the shift that pulls extreme probabilities away from 0 and 1.
double outside_amount(const double* pi, int32_t n) {
  double e = 2e-12;
  for (int32_t l = 0; l < n; ++l) {
    if (pi[l] < 0) e = std::max(e, -pi[l]);
    if (pi[l] > 1) e = std::max(e, pi[l] - 1);
  }
  return e;
}

double distribution(int32_t link, double eta) {
  switch (link) {
    case 1: return compute_normal_cdf(eta);
    case 2: return eta > 709.782712893384 ? 1.0 : 1.0 - std::exp(-std::exp(eta));
    default: return 1.0 / (1.0 + std::exp(-eta));
  }
}

}  // namespace

int32_t accumulate_cumulative_derivs(const double* x, double offset, double f, double w, int32_t level,
                                     const double* beta, double* density, int32_t q, int32_t s, int32_t R,
                                     double* pi, double* F, double* D, double* score, double* W, int32_t link,
                                     uint8_t noint, uint8_t, int32_t design_code, const int32_t* level_map) {
  const double xb = compute_dot_product(beta + R, x, s);
  double* eta = density;  // the linear predictors, until the densities replace them
  bool extreme = false;
  for (int32_t k = 0; k < R; ++k) {
    eta[k] = beta[k] + offset + xb;
    F[k] = distribution(link, eta[k]);
    if (F[k] <= kExtremeLow || F[k] >= kExtremeHigh) extreme = true;
  }
  F[R] = 1.0;
  pi[0] = F[0];
  for (int32_t l = 1; l <= R; ++l) pi[l] = F[l] - F[l - 1];
  double e = outside_amount(pi, R + 1);
  if (extreme) {
    e += 1e-12;
    double run = 0;
    for (int32_t l = 0; l <= R; ++l) {
      pi[l] = (pi[l] + e) / (1 + (R + 1) * e);
      run += pi[l];
      F[l] = run;
    }
  }
  // W = f w (diag(1/pi_k) + 1/pi_R) over the first R categories.
  const double fw = f * w;
  for (int32_t k = 0; k < R; ++k) {
    for (int32_t l = 0; l <= k; ++l) W[packed_at(k, l)] = fw / pi[R];
    W[packed_at(k, k)] = pi[k] == 0 ? 0.0 : fw / pi[R] + fw / pi[k];
  }
  // Residual factors.
  const double scale = (design_code == 0 || design_code == 10) ? w : fw;
  const int32_t category = level_map ? level_map[level] : level;
  double r[64];
  double* rr = R + 1 <= 64 ? r : nullptr;
  std::vector<double> big;
  if (!rr) {
    big.assign(static_cast<size_t>(R) + 1, 0.0);
    rr = big.data();
  }
  for (int32_t l = 0; l <= R; ++l) rr[l] = -scale;
  if (category >= 0 && category <= R) rr[category] = pi[category] == 0 ? 0.0 : scale * (1 - pi[category]) / pi[category];
  // Densities.
  for (int32_t k = 0; k < R; ++k) {
    if (link == 1) density[k] = 0.3989422804014327 * std::exp(-eta[k] * eta[k] / 2);
    else if (link == 2) density[k] = F[k] >= 1 ? 0.0 : -(1 - F[k]) * std::log(1 - F[k]);
    else density[k] = F[k] * (1 - F[k]);
  }
  density[R] = 0;
  // D: intercept columns, then the slopes.
  std::fill(D, D + static_cast<int64_t>(q) * R, 0.0);
  const int32_t first = noint ? 1 : 0;
  const int32_t intercepts = R - first;
  for (int32_t k = first; k < R; ++k) {
    double* col = D + static_cast<int64_t>(k - first) * R;
    col[k] = density[k];
    if (k + 1 < R) col[k + 1] = -density[k];
  }
  double slope_sum = 0;
  for (int32_t l = 0; l <= R; ++l) {
    const double g = density[l] - (l > 0 ? density[l - 1] : 0.0);
    slope_sum += rr[l] * g;
    if (l < R)
      for (int32_t j = 0; j < s; ++j) D[static_cast<int64_t>(intercepts + j) * R + l] = x[j] * g;
  }
  // Score.
  const int32_t y = level;
  if (y < R && y - first >= 0) score[y - first] += (rr[y] - rr[y + 1]) * density[y];
  if (y >= 1 && y <= R && y - 1 - first >= 0) score[y - 1 - first] += (rr[y - 1] - rr[y]) * density[y - 1];
  for (int32_t j = 0; j < s; ++j) {
    if (is_missing_value(slope_sum)) score[intercepts + j] = missing_dot();
    else score[intercepts + j] += x[j] * slope_sum;
  }
  return 0;
}

int32_t accumulate_glogit_derivs(const double* x, double offset, double f, double w, int32_t level,
                                 const double* beta, const int32_t* level_map, int32_t s, int32_t d, double* pi,
                                 double* D, double* score, double* W, uint8_t accumulate, uint8_t noint,
                                 uint8_t events_trials, int32_t design_code) {
  const double* xs = noint ? x : x + 1;  // the explanatory values
  const int32_t g = noint ? s : s + 1;
  double top = 0;
  for (int32_t j = 0; j < d; ++j) {
    double eta = (noint ? 0.0 : beta[j]) + offset;
    for (int32_t k = 0; k < s; ++k) eta += xs[k] * beta[d + j + static_cast<int64_t>(k) * d];
    pi[j] = eta;
    top = std::max(top, eta);
  }
  pi[d] = 0;
  double sum = 0;
  for (int32_t j = 0; j <= d; ++j) sum += std::exp(pi[j] - top);
  bool extreme = false;
  for (int32_t j = 0; j <= d; ++j) {
    pi[j] = std::exp(pi[j] - top) / sum;
    if (pi[j] <= kExtremeLow || pi[j] >= kExtremeHigh) extreme = true;
  }
  if (extreme) {
    const double e = outside_amount(pi, d + 1) + 1e-12;
    for (int32_t j = 0; j <= d; ++j) pi[j] = (pi[j] + e) / (1 + (d + 1) * e);
  }
  // V = diag(pi) - pi pi' in W's storage, then D, then W = f w V^-1.
  for (int32_t i = 0; i < d; ++i)
    for (int32_t j = 0; j <= i; ++j) W[packed_at(i, j)] = (i == j ? pi[i] : 0.0) - pi[i] * pi[j];
  for (int32_t j = 0; j < d; ++j)
    for (int32_t k = 0; k < g; ++k) {
      double* col = D + (static_cast<int64_t>(j) * g + k) * d;
      for (int32_t l = 0; l < d; ++l) col[l] = x[k] * W[packed_at(l, j)];
    }
  const double fw = f * w;
  for (int32_t i = 0; i < d; ++i) {
    for (int32_t j = 0; j <= i; ++j) W[packed_at(i, j)] = fw / pi[d];
    W[packed_at(i, i)] += fw / pi[i];
  }
  const double scale = (design_code == 0 || design_code == 10) ? w : fw;
  const int32_t category = level_map ? level_map[level] : level;
  for (int32_t j = 0; j < d; ++j) {
    double r;
    if (events_trials) r = j == 0 ? scale * ((level == 0 ? 1.0 : 0.0) - pi[0]) : 0.0;
    else r = j == category ? scale * (1 - pi[j]) : -scale * pi[j];
    for (int32_t k = 0; k < g; ++k) {
      double& out = score[static_cast<int64_t>(j) * g + k];
      out = accumulate ? out + x[k] * r : x[k] * r;
    }
  }
  return 0;
}

void update_packed_rank_one(double* A, const double* v, double c, int32_t n) {
  for (int64_t i = 0; i < n; ++i) {
    const double a = c * v[i];
    double* row = A + i * (i + 1) / 2;
    for (int64_t j = 0; j <= i; ++j) row[j] += a * v[j];
  }
}

void scale_vector_skip_missing(double* x, double c, int64_t n) {
  if (is_missing_value(c)) {
    std::fill(x, x + n, missing_dot());
    return;
  }
  for (int64_t i = 0; i < n; ++i)
    if (!is_missing_value(x[i])) x[i] *= c;
}

void combine_vectors_skip_missing(double* y, const double* x, double a, double b, int32_t n) {
  if (is_missing_value(a) || is_missing_value(b)) {
    std::fill(y, y + n, missing_dot());
    return;
  }
  for (int32_t i = 0; i < n; ++i) y[i] = a * y[i] + b * x[i];
}

int32_t invert_packed_by_sweep(int32_t n, int32_t m, double* A, char* status, double* tolerances, double* work,
                               double singular) {
  if (n < 1) return -1;
  const int32_t limited = m >= 1 ? std::min(n, m) : 0;
  for (int32_t k = 0; k < n; ++k) {
    double diagonal = A[packed_at(k, k)];
    if (k < limited && diagonal > 94906265.62425153) diagonal = 1;
    tolerances[k] = k < limited ? (diagonal > 0 ? singular * diagonal : singular) : diagonal;
  }
  // Beyond the first m pivots the diagonal itself is the scale of the tolerance.
  for (int32_t k = limited; k < n; ++k) tolerances[k] = tolerances[k] > 0 ? singular * tolerances[k] : singular;
  int32_t swept = 0;
  for (int32_t k = 0; k < n; ++k) {
    if (status[k] == '2') {
      status[k] = '0';
      continue;
    }
    host_sweep_packed(A, k, n, status, work, tolerances[k]);
    swept += status[k] == '1';
  }
  for (int32_t r = 1; r < n; ++r)
    if (status[r] == '0') std::fill(A + static_cast<int64_t>(r) * (r + 1) / 2, A + static_cast<int64_t>(r) * (r + 1) / 2 + r, 0.0);
  return swept;
}
