// Exact tests, estimates and limits from a conditional distribution (see
// exact_math.h). Probabilities are formed on the log scale relative to the
// largest term so that distributions with counts far beyond the range of a
// double stay exact to rounding.
#include "bridges/exact/exact_math.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace exact {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTies = 1e-7;

// Support points and observed values are whole-number keys divided by
// their column's scale, so equal statistics are equal doubles: no tolerance
// (which would carry the covariate's units) is needed to match them.
bool same(double a, double b) { return a == b; }

// Normalized probabilities of log counts shifted by beta * u.
std::vector<double> probabilities(const std::vector<double>& log_count, const double* u, double beta) {
  std::vector<double> f(log_count.size());
  double top = -kInfinity;
  for (size_t i = 0; i < f.size(); ++i) {
    f[i] = log_count[i] + (u ? beta * u[i] : 0.0);
    top = std::max(top, f[i]);
  }
  double total = 0;
  for (double& v : f) total += (v = std::exp(v - top));
  for (double& v : f) v /= total;
  return f;
}

// Generalized inverse of a small symmetric matrix by sweeping the pivots
// that are not negligible.
std::vector<double> sweep_inverse(std::vector<double> a, int32_t n) {
  std::vector<bool> swept(static_cast<size_t>(n), false);
  std::vector<double> diagonal(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) diagonal[static_cast<size_t>(k)] = a[static_cast<size_t>(k) * n + k];
  auto at = [&](int32_t i, int32_t j) -> double& { return a[static_cast<size_t>(i) * n + j]; };
  for (int32_t k = 0; k < n; ++k) {
    const double pivot = at(k, k);
    if (!(std::fabs(pivot) > 1e-10 * std::max(1e-300, std::fabs(diagonal[static_cast<size_t>(k)])))) {
      for (int32_t i = 0; i < n; ++i) at(i, k) = at(k, i) = 0;
      continue;
    }
    swept[static_cast<size_t>(k)] = true;
    for (int32_t i = 0; i < n; ++i)
      for (int32_t j = 0; j < n; ++j)
        if (i != k && j != k) at(i, j) -= at(i, k) * at(k, j) / pivot;
    for (int32_t i = 0; i < n; ++i)
      if (i != k) {
        at(i, k) /= pivot;
        at(k, i) = at(i, k);
      }
    at(k, k) = -1 / pivot;
  }
  for (double& v : a) v = -v;
  for (int32_t k = 0; k < n; ++k)
    if (!swept[static_cast<size_t>(k)])
      for (int32_t i = 0; i < n; ++i) at(i, k) = at(k, i) = 0;
  return a;
}

// Root of a monotone function of gamma (increasing when rising): the value
// where f(gamma) = target, found by bracketing and bisection. The caller
// passes the unit-free slope gamma = beta times the range of the support,
// so that the bracket's start and the width at which the bisection stops
// mean the same at every scale of the covariate.
double solve(const auto& f, double target, bool rising) {
  double lo = -1, hi = 1;
  auto below = [&](double b) { return rising ? f(b) < target : f(b) > target; };
  for (int32_t k = 0; k < 60 && below(hi); ++k) hi *= 2;
  for (int32_t k = 0; k < 60 && !below(lo); ++k) lo *= 2;
  for (int32_t k = 0; k < 300 && hi - lo > 1e-13 * std::max(1.0, std::fabs(lo) + std::fabs(hi)); ++k) {
    const double mid = 0.5 * (lo + hi);
    if (below(mid)) lo = mid;
    else hi = mid;
  }
  return 0.5 * (lo + hi);
}

}  // namespace

TestValues exact_tests(int32_t d, const std::vector<double>& points, const std::vector<double>& log_count,
                       const std::vector<double>& observed, double midp, std::vector<char>* score_tail,
                       std::vector<char>* probability_tail) {
  TestValues v{kNaN, 1, 1, kNaN, 1, 1};
  const size_t n = log_count.size();
  if (n == 0 || d <= 0) return v;
  const std::vector<double> f = probabilities(log_count, nullptr, 0);
  const size_t du = static_cast<size_t>(d);
  size_t obs = n;
  for (size_t i = 0; i < n && obs == n; ++i) {
    bool equal = true;
    for (size_t a = 0; a < du && equal; ++a) equal = same(points[i * du + a], observed[a]);
    if (equal) obs = i;
  }
  if (obs == n) return v;
  // Probability test.
  const double f0 = f[obs];
  double p = 0, tie = 0;
  if (probability_tail) probability_tail->assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (f[i] <= f0 * (1 + kTies)) {
      p += f[i];
      if (probability_tail) (*probability_tail)[i] = 1;
    }
    if (std::fabs(f[i] - f0) <= kTies * f0) tie += f[i];
  }
  v.probability = f0;
  v.probability_p = std::min(1.0, p);
  v.probability_mid_p = std::min(1.0, p - tie + midp * tie);
  // Score test: quadratic form in the conditional mean and covariance. The
  // form does not change when a coordinate is rescaled, so each is taken
  // relative to its largest magnitude: the squares of a statistic in
  // extreme units (near 1e-300 or 1e300) neither underflow nor overflow.
  std::vector<double> unit(du, 1);
  for (size_t a = 0; a < du; ++a) {
    double largest = 0;
    for (size_t i = 0; i < n; ++i) largest = std::max(largest, std::fabs(points[i * du + a]));
    if (largest > 0 && std::isfinite(largest)) unit[a] = largest;
  }
  auto point = [&](size_t i, size_t a) { return points[i * du + a] / unit[a]; };
  std::vector<double> mean(du, 0), cov(du * du, 0);
  for (size_t i = 0; i < n; ++i)
    for (size_t a = 0; a < du; ++a) mean[a] += f[i] * point(i, a);
  for (size_t i = 0; i < n; ++i)
    for (size_t a = 0; a < du; ++a)
      for (size_t b = 0; b < du; ++b) cov[a * du + b] += f[i] * (point(i, a) - mean[a]) * (point(i, b) - mean[b]);
  const std::vector<double> inverse = sweep_inverse(cov, d);
  auto score = [&](size_t i) {
    double s = 0;
    for (size_t a = 0; a < du; ++a)
      for (size_t b = 0; b < du; ++b) s += (point(i, a) - mean[a]) * inverse[a * du + b] * (point(i, b) - mean[b]);
    return s;
  };
  // A statistic at the mean is 0 up to rounding.
  double s0 = score(obs);
  if (std::fabs(s0) < 1e-12) s0 = 0;
  p = tie = 0;
  if (score_tail) score_tail->assign(n, 0);
  // Ties are judged relative to the observed statistic (a statistic of 0
  // ties with those that are 0 up to rounding): an absolute floor would
  // count as tied the many distinct values of a statistic below 1 whose
  // support is fine, as that of a column spanning many digits is.
  const double tolerance = s0 > 0 ? kTies * s0 : 1e-12;
  for (size_t i = 0; i < n; ++i) {
    const double s = score(i);
    if (s >= s0 - tolerance) {
      p += f[i];
      if (score_tail) (*score_tail)[i] = 1;
    }
    if (std::fabs(s - s0) <= tolerance) tie += f[i];
  }
  v.score = s0;
  v.score_p = std::min(1.0, p);
  v.score_mid_p = std::min(1.0, p - tie + midp * tie);
  return v;
}

ParameterValues exact_parameter(const std::vector<double>& points, const std::vector<double>& log_count, double t,
                                double level, double limit_factor, double midp, bool one_sided) {
  ParameterValues v{kNaN, false, kNaN, kNaN, 1, 1};
  const size_t n = log_count.size();
  if (n == 0) return v;
  const double low = *std::min_element(points.begin(), points.end());
  const double high = *std::max_element(points.begin(), points.end());
  // The search runs on the support mapped onto [0, 1], u = (T - low) /
  // (high - low), and on gamma = beta (high - low): the conditional
  // distribution at beta is that of u at gamma, and neither carries the
  // covariate's units. beta = gamma / (high - low).
  const double range = high - low;
  std::vector<double> u(n);
  for (size_t i = 0; i < n; ++i) u[i] = range > 0 ? (points[i] - low) / range : 0.0;
  // Tail sums at gamma: P(T < t), P(T = t), P(T > t).
  struct Tails { double below, at, above; };
  auto tails = [&](double gamma) {
    const std::vector<double> f = probabilities(log_count, u.data(), gamma);
    Tails s{0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
      if (same(points[i], t)) s.at += f[i];
      else if (points[i] < t) s.below += f[i];
      else s.above += f[i];
    }
    return s;
  };
  auto mean = [&](double gamma) {
    const std::vector<double> f = probabilities(log_count, u.data(), gamma);
    double m = 0;
    for (size_t i = 0; i < n; ++i) m += f[i] * u[i];
    return m;
  };
  const Tails null = tails(0);
  const double upper_tail = null.above + null.at, lower_tail = null.below + null.at;
  const double mid_upper = null.above + midp * null.at, mid_lower = null.below + midp * null.at;
  v.p_value = std::min(1.0, one_sided ? std::min(upper_tail, lower_tail) : 2 * std::min(upper_tail, lower_tail));
  v.mid_p = std::min(1.0, one_sided ? std::min(mid_upper, mid_lower) : 2 * std::min(mid_upper, mid_lower));
  if (same(low, high)) return v;
  const bool at_low = same(t, low), at_high = same(t, high);
  if (!at_low && !at_high) {
    v.estimate = solve(mean, (t - low) / range, true) / range;
  } else {
    // Median-unbiased: the observed value is the median of its own
    // conditional distribution.
    v.median_unbiased = true;
    v.estimate = (at_low ? solve([&](double g) { const Tails s = tails(g); return s.below + s.at; }, 0.5, false)
                         : solve([&](double g) { const Tails s = tails(g); return s.above + s.at; }, 0.5, true)) /
                 range;
  }
  v.lower = at_low ? -kInfinity
                   : solve([&](double g) { const Tails s = tails(g); return s.above + limit_factor * s.at; }, level,
                           true) / range;
  v.upper = at_high ? kInfinity
                    : solve([&](double g) { const Tails s = tails(g); return s.below + limit_factor * s.at; }, level,
                            false) / range;
  return v;
}

}  // namespace exact
