// Multiplicity adjustments of a family of estimates: Bonferroni and Sidak
// from the number of estimates, Tukey from the studentized range of the
// LS-means compared, Scheffe from the rank of the family, Dunnett from the
// many-to-one maximum (one-dimensional integral when the correlations of
// the differences have one-factor form), and simulation of the maximum
// absolute z statistic from the family's covariance.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>

#include "bridges/postfit/postfit.h"
#include "module/numeric/chisq.h"
#include "module/numeric/normal.h"

namespace postfit {
namespace {

// The largest family whose covariance is formed: the Scheffe, Dunnett and
// simulated adjustments hold up to three k x k matrices of the family.
constexpr size_t kLargestCovarianceFamily = 5000;

const char* adjustment_name(int32_t method) {
  switch (method) {
    case kAdjustScheffe: return "SCHEFFE";
    case kAdjustDunnett: return "DUNNETT";
    default: return "SIMULATE";
  }
}

double phi(double z) { return std::exp(-0.5 * z * z) / std::sqrt(2 * M_PI); }
double Phi(double z) { return compute_normal_cdf(z); }

// Composite Simpson rule over [-9, 9] with 3000 panels: every integrand
// here is a bounded function times the normal density.
template <class F>
double normal_integral(F f) {
  const int n = 3000;
  const double a = -9, h = 18.0 / n;
  double s = f(a) * phi(a) + f(-a) * phi(-a);
  for (int i = 1; i < n; ++i) {
    const double z = a + i * h;
    s += (i % 2 ? 4 : 2) * f(z) * phi(z);
  }
  return s * h / 3;
}

// P(range of k independent standard normals > q), computed as the integral
// of the difference of the two powers so that small values keep their digits.
double range_upper(double q, int32_t k) {
  if (!(q > 0)) return 1;
  return k * normal_integral([&](double z) {
    const double all = Phi(z), inside = all - Phi(z - q);
    return std::pow(all, k - 1) - std::pow(std::max(inside, 0.0), k - 1);
  });
}

// P(max |Z_i| > c) for Z_i = l_i U + sqrt(1 - l_i^2) E_i (one-factor form).
double factor_upper(double c, const std::vector<double>& lambda) {
  if (!(c > 0)) return 1;
  const double inside = normal_integral([&](double u) {
    double prod = 1;
    for (double l : lambda) {
      const double s = std::sqrt(std::max(1 - l * l, 1e-300));
      prod *= Phi((c - l * u) / s) - Phi((-c - l * u) / s);
    }
    return prod;
  });
  return std::clamp(1 - inside, 0.0, 1.0);
}

// Solves upper(c) = alpha for a decreasing upper tail by bisection.
template <class F>
double critical(F upper, double alpha) {
  double lo = 0, hi = 1;
  while (upper(hi) > alpha && hi < 1e3) hi *= 2;
  for (int i = 0; i < 200 && hi - lo > 1e-13 * hi; ++i) {
    const double mid = (lo + hi) / 2;
    (upper(mid) > alpha ? lo : hi) = mid;
  }
  return (lo + hi) / 2;
}

// The covariance L V L' of the estimable rows of the family.
std::vector<double> family_covariance(const Model& m, const std::vector<const Combination*>& rows) {
  const size_t k = rows.size();
  const int32_t n = m.size();
  std::vector<double> a(k * k, 0.0);
  for (size_t r = 0; r < k; ++r)
    for (size_t s = 0; s <= r; ++s) {
      double v = 0;
      for (int32_t i = 0; i < n; ++i) {
        const double li = rows[r]->l[static_cast<size_t>(i)];
        if (li == 0) continue;
        for (int32_t j = 0; j < n; ++j) v += li * m.cov(i, j) * rows[s]->l[static_cast<size_t>(j)];
      }
      a[r * k + s] = a[s * k + r] = v;
    }
  return a;
}

// Lower-triangular factor of a positive semi-definite matrix (columns with a
// non-positive pivot are left zero) and its rank.
std::vector<double> semi_cholesky(const std::vector<double>& a, size_t k, int32_t* rank) {
  std::vector<double> f(k * k, 0.0);
  *rank = 0;
  double scale = 0;
  for (size_t i = 0; i < k; ++i) scale = std::max(scale, a[i * k + i]);
  for (size_t j = 0; j < k; ++j) {
    double d = a[j * k + j];
    for (size_t p = 0; p < j; ++p) d -= f[j * k + p] * f[j * k + p];
    if (!(d > 1e-10 * scale)) continue;
    ++*rank;
    const double root = std::sqrt(d);
    f[j * k + j] = root;
    for (size_t i = j + 1; i < k; ++i) {
      double v = a[i * k + j];
      for (size_t p = 0; p < j; ++p) v -= f[i * k + p] * f[j * k + p];
      f[i * k + j] = v / root;
    }
  }
  return f;
}

std::string covariance_adjustment(const std::vector<const Combination*>& rows, const Model& m, int32_t method,
                                  uint64_t seed, int32_t samples, Adjustment* out, std::string* asking);

// The test-only allocation failure of the simulated maxima (the switch
// QOR_TEST_FAIL_ALLOCATION=adjust-simulate).
void simulation_allocation_test_point() {
  const char* point = std::getenv("QOR_TEST_FAIL_ALLOCATION");
  if (point != nullptr && std::strcmp(point, "adjust-simulate") == 0) throw std::bad_alloc();
}

}  // namespace

std::string make_adjustment(const Model& m, const std::vector<Combination>& family, int32_t method, int32_t means,
                            uint64_t seed, int32_t samples, Adjustment* out) {
  Adjustment& a = *out;
  a = Adjustment{};
  a.method = method;
  std::vector<const Combination*> rows;
  for (const Combination& x : family)
    if (x.estimable && x.std_err > 0) rows.push_back(&x);
  a.family = static_cast<int32_t>(rows.size());
  a.means = means;
  if (method == kAdjustTukey && means < 2) return "ADJUST=TUKEY compares the LS-means of one effect";
  if (method != kAdjustScheffe && method != kAdjustSimulate && method != kAdjustDunnett) return {};
  const size_t k = rows.size();
  if (k == 0) return {};
  if (k > kLargestCovarianceFamily)
    return "ADJUST=" + std::string(adjustment_name(method)) + " needs the covariance of its family of " +
           std::to_string(k) + " estimates, more than the " + std::to_string(kLargestCovarianceFamily) + " it can take";
  // What the adjustment is asking for when an allocation fails.
  std::string asking;
  try {
    return covariance_adjustment(rows, m, method, seed, samples, &a, &asking);
  } catch (const std::bad_alloc&) {
    a.simulated = false;
    a.maxima.clear();
    a.lambda.clear();
    return "ADJUST=" + std::string(adjustment_name(method)) + " is out of memory: " + asking;
  }
}

namespace {
// The adjustments from the family's covariance: Scheffe's rank, Dunnett's
// one-factor form and the simulated maxima.
std::string covariance_adjustment(const std::vector<const Combination*>& rows, const Model& m, int32_t method,
                                  uint64_t seed, int32_t samples, Adjustment* out, std::string* asking) {
  Adjustment& a = *out;
  const size_t k = rows.size();
  *asking = "the covariance of its family of " + std::to_string(k) + " estimates needs " +
            std::to_string(3 * k * k * sizeof(double)) + " bytes";
  const std::vector<double> cov = family_covariance(m, rows);
  const std::vector<double> f = semi_cholesky(cov, k, &a.rank);
  if (method == kAdjustScheffe) return {};
  std::vector<double> sd(k);
  for (size_t i = 0; i < k; ++i) sd[i] = std::sqrt(cov[i * k + i]);
  if (method == kAdjustDunnett) {
    // One-factor form r_ij = l_i l_j: l_i^2 = r_ij r_ik / r_jk from any
    // other two rows; exact when every correlation agrees.
    std::vector<double> r(k * k);
    for (size_t i = 0; i < k; ++i)
      for (size_t j = 0; j < k; ++j) r[i * k + j] = cov[i * k + j] / (sd[i] * sd[j]);
    a.lambda.assign(k, 0.0);
    bool factor = true;
    if (k == 1) a.lambda[0] = 0;
    else if (k == 2) a.lambda[0] = a.lambda[1] = std::sqrt(std::max(r[1], 0.0)), factor = r[1] >= 0;
    else
      for (size_t i = 0; i < k && factor; ++i) {
        const size_t j = (i + 1) % k, l = (i + 2) % k;
        const double v = r[i * k + j] * r[i * k + l] / r[j * k + l];
        factor = std::isfinite(v) && v >= 0 && v < 1;
        a.lambda[i] = factor ? std::sqrt(v) : 0;
      }
    for (size_t i = 0; i < k && factor; ++i)
      for (size_t j = 0; j < i; ++j)
        if (std::fabs(a.lambda[i] * a.lambda[j] - r[i * k + j]) > 1e-10) factor = false;
    if (factor) return {};
    a.lambda.clear();
  }
  // Simulation: max_i |Z_i| / sd_i with Z = F e, e standard normal.
  std::mt19937_64 engine(seed);
  auto uniform = [&] { return (static_cast<double>(engine() >> 11) + 0.5) * 0x1.0p-53; };
  *asking = "its " + std::to_string(samples) + " simulated maxima need " +
            std::to_string(static_cast<size_t>(samples) * sizeof(double)) + " bytes";
  std::vector<double> e(k), z(k);
  simulation_allocation_test_point();
  a.maxima.reserve(static_cast<size_t>(samples));
  for (int32_t s = 0; s < samples; ++s) {
    for (size_t i = 0; i < k; i += 2) {
      const double r = std::sqrt(-2 * std::log(uniform())), t = 2 * M_PI * uniform();
      e[i] = r * std::cos(t);
      if (i + 1 < k) e[i + 1] = r * std::sin(t);
    }
    double top = 0;
    for (size_t i = 0; i < k; ++i) {
      double v = 0;
      for (size_t p = 0; p <= i; ++p) v += f[i * k + p] * e[p];
      top = std::max(top, std::fabs(v) / sd[i]);
    }
    a.maxima.push_back(top);
  }
  std::sort(a.maxima.begin(), a.maxima.end());
  a.simulated = true;
  return {};
}
}  // namespace

double adjusted_p(const Adjustment& a, double z) {
  if (std::isnan(z)) return std::nan("");
  const double p = compute_chisq1_upper_prob(z * z);
  const double x = std::fabs(z);
  if (a.simulated) {
    const auto above = a.maxima.end() - std::lower_bound(a.maxima.begin(), a.maxima.end(), x);
    return static_cast<double>(above) / static_cast<double>(a.maxima.size());
  }
  switch (a.method) {
    case kAdjustBonferroni: return a.family <= 1 ? p : std::min(1.0, p * a.family);
    case kAdjustSidak: return a.family <= 1 ? p : -std::expm1(a.family * std::log1p(-p));
    case kAdjustTukey: return range_upper(x * std::sqrt(2.0), a.means);
    case kAdjustScheffe: return a.rank > 0 ? compute_chisq_upper_prob(z * z, a.rank) : std::nan("");
    case kAdjustDunnett: return factor_upper(x, a.lambda);
    default: return p;
  }
}

namespace {
double compute_critical(const Adjustment& a, double alpha) {
  if (a.simulated) {
    if (a.maxima.empty()) return std::nan("");
    const double at = (1 - alpha) * static_cast<double>(a.maxima.size());
    const size_t i = std::min(a.maxima.size() - 1, static_cast<size_t>(std::max(0.0, std::ceil(at) - 1)));
    return a.maxima[i];
  }
  switch (a.method) {
    case kAdjustBonferroni: return compute_normal_quantile(1 - alpha / (2 * std::max(a.family, 1)));
    case kAdjustSidak:
      return compute_normal_quantile(1 + std::expm1(std::log1p(-alpha) / std::max(a.family, 1)) / 2);
    case kAdjustTukey: return critical([&](double c) { return range_upper(c * std::sqrt(2.0), a.means); }, alpha);
    case kAdjustScheffe:
      return a.rank > 0 ? critical([&](double c) { return compute_chisq_upper_prob(c * c, a.rank); }, alpha) : std::nan("");
    case kAdjustDunnett: return critical([&](double c) { return factor_upper(c, a.lambda); }, alpha);
    default: return compute_normal_quantile(1 - alpha / 2);
  }
}
}  // namespace

double critical_value(const Adjustment& a, double alpha) {
  if (a.cached_alpha != alpha) {
    a.cached_critical = compute_critical(a, alpha);
    a.cached_alpha = alpha;
  }
  return a.cached_critical;
}

}  // namespace postfit
