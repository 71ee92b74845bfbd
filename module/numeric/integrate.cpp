// Trapezoidal integration after a change of variable (see integrate.h). In
// modes 2 and 3 the trapezoid runs in u = ln t, so that both ends of the
// range lie infinitely far out and the rule converges geometrically.
#include "module/numeric/integrate.h"

#include <bit>
#include <cmath>

#include "module/numeric/expow.h"

namespace {

constexpr double kHuge = 1.3407807929943e154;
constexpr double kLargest = 1.7976931348623157e308;

bool is_host_missing(double v) { return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull; }

struct Integrator {
  IntegrationRequest* r;
  double t0 = 0.0;
  double m1 = kHuge, m2 = kHuge;  // magnitudes of the two previous tail terms

  double abscissa(double t) const {
    switch (r->mode) {
      case 1: return t;
      case 2: return r->lower + t;
      default: return (t * r->upper + r->lower) / (1.0 + t);
    }
  }

  // Brings the sums to the integrand's latest exponent; false on overflow.
  bool rescale() {
    if (!r->log_scale || r->term_exponent == r->common_exponent) return true;
    const double s = (static_cast<double>(r->term_exponent) - r->common_exponent) * -r->ln_log_base;
    double factor;
    if (s < -708.3964185) factor = 0.0;
    else if (s > 709.782712893384) return false;
    else factor = compute_exp_checked(s);
    r->estimate *= factor;
    r->sum *= factor;
    m1 *= factor;
    m2 *= factor;
    r->common_exponent = r->term_exponent;
    return true;
  }

  // The mapped term at t; false when the integration must fail.
  bool term(double t, double* out) {
    const double x = abscissa(t);
    double g;
    if ((r->mode == 2 && x == r->lower) || (r->mode == 3 && (x == r->lower || x == r->upper))) {
      r->collapsed = 1;
      r->collapsed_at = x;
      r->collapsed_term = r->last_term;
      if (std::fabs(r->last_term) > std::fabs(r->reference) * r->tolerance) {
        if (r->fail_on_collapse) return false;
      } else if (t > kHuge) {
        return false;
      }
      g = 0.0;
    } else {
      double f = 0.0;
      if (r->integrand(x, r->user_data, &f) != 0 || r->failed) return false;
      switch (r->mode) {
        case 1: g = f; break;
        case 2: g = t * f; break;
        default: g = t * f / ((1.0 + t) * (1.0 + t)); break;
      }
    }
    if (t > kHuge) return false;
    r->last_term = g;
    if (!rescale()) return false;
    *out = g;
    return true;
  }

  double point(double k) const { return r->mode == 1 ? t0 + k : t0 * std::exp(k); }

  // One tail of the initial pass in direction dir; the count of terms taken
  // replaces *count when the tail rule ends it.
  bool tail(int32_t* count, double dir) {
    const double h = r->step;
    m1 = m2 = kHuge;
    const int64_t limit = int64_t{*count} + 1;
    for (int64_t k = 1; k <= limit; ++k) {
      double g;
      if (!term(point(dir * k * h), &g)) return false;
      r->sum += g;
      if (std::fabs(r->sum) > kHuge) {
        r->failed = 1;
        return false;
      }
      const double a = std::fabs(g);
      if (std::fabs(r->tail_tolerance * r->sum) >= (m1 + m2) + a) {
        *count = static_cast<int32_t>(k);
        return true;
      }
      m2 = m1;
      m1 = a;
    }
    *count = static_cast<int32_t>(limit);
    return true;
  }

  double compared(double v) const {
    if (!r->log_scale) return v;
    return std::log(std::fabs(v)) * r->inverse_log_base + r->term_exponent;
  }
};

}  // namespace

int32_t integrate_with_callback(IntegrationRequest* r, double* result) {
  Integrator in{r};
  const double eps = r->tolerance;
  r->estimate = 0.0;
  r->left_terms = r->right_terms = 10000;
  r->tail_tolerance = eps * 0.33333333333333;
  if (r->log_scale) {
    r->ln_log_base = std::log(r->log_base);
    r->inverse_log_base = 1.0 / r->ln_log_base;
  }
  r->step = r->half_step = r->first_step;
  const double a = r->lower, b = r->upper, c = r->scale_point;
  if (r->mode == 3) r->width = b - a;
  switch (r->mode) {
    case 1: in.t0 = c; break;
    case 2: in.t0 = c > a ? c - a : r->first_step; break;
    case 3: {
      double t0 = (c - a) / (b - c);
      if (std::fabs(b) * 1.053671212772351e-8 > std::fabs(c - b) || !(t0 >= 0.0)) t0 = 1.0;
      in.t0 = t0;
      break;
    }
    default: return 1;
  }
  r->scale_point = in.t0;
  const double factor = r->mode == 3 ? b - a : 1.0;

  double centre;
  r->reference = 0.0;
  if (!in.term(in.t0, &centre)) return 1;
  if (is_host_missing(centre) || std::fabs(centre) < (1.0 / eps) / kLargest || r->failed) return 1;
  if (r->log_scale) r->common_exponent = r->term_exponent;
  r->estimate = centre;
  r->sum = 0.0;
  r->reference = r->log_scale ? r->term_exponent + 1.0 : 1.0;

  if (!in.tail(&r->right_terms, 1.0)) return 1;
  r->reference = r->sum + (r->log_scale ? r->term_exponent : 0);
  if (!in.tail(&r->left_terms, -1.0)) return 1;
  double h = r->step;
  double total = (r->sum + r->estimate) * h;
  r->reference = total + (r->log_scale ? r->term_exponent : 0);
  total *= factor;
  r->estimate = total;
  double previous = in.compared(total);
  r->half_step = h / 2;
  r->passes = 0;
  int64_t nl = r->left_terms, nr = r->right_terms;
  const double tol = r->tolerance_kind == 1234567u ? std::pow(eps, 0.75) : std::sqrt(eps);
  const int64_t cap = r->max_evaluations > 32767 ? r->max_evaluations : 32767;

  for (;;) {
    if (++r->passes > r->max_passes) return 1;
    r->sum = 0.0;
    for (int64_t k = 0; k <= nr; ++k) {
      double g;
      if (!in.term(in.point(h / 2 + k * h), &g)) return 1;
      r->sum += g;
    }
    for (int64_t k = 0; k <= nl; ++k) {
      double g;
      if (!in.term(in.point(-(h / 2 + k * h)), &g)) return 1;
      r->sum += g;
    }
    const double mid = r->sum * h * factor;
    r->estimate = (mid + r->estimate) / 2;
    const double now = in.compared(r->estimate);
    h /= 2;
    r->step = h;
    r->half_step = h / 2;
    if (r->left_terms > cap || r->right_terms > cap) return 1;
    nl *= 2;
    nr *= 2;
    r->left_terms = static_cast<int32_t>(r->left_terms + nl);
    r->right_terms = static_cast<int32_t>(r->right_terms + nr);
    const double change = std::fabs(previous - now);
    r->relative_change = now == 0.0 ? kHuge : change / std::fabs(now);
    bool done = false;
    if (r->test_mode == 0) done = change < std::fmax(tol * std::fabs(now), eps);
    else if (r->test_mode == 1)
      done = change < tol * std::fabs(now) || (r->log_scale && r->accept_small_log && std::fabs(now) < eps);
    if (done) {
      *result = r->estimate;
      return 0;
    }
    previous = now;
  }
}
