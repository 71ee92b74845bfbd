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

  // One tail of the initial pass in direction dir. With the tail rule the
  // count of terms taken replaces *count; without it the tail takes
  // exactly *count + 1 terms and the count stays.
  bool tail(int32_t* count, double dir, bool rule) {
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
      if (!rule) continue;
      const double a = std::fabs(g);
      if (std::fabs(r->tail_tolerance * r->sum) >= (m1 + m2) + a) {
        *count = static_cast<int32_t>(k);
        return true;
      }
      m2 = m1;
      m1 = a;
    }
    if (rule) *count = static_cast<int32_t>(limit);
    return true;
  }

  // The image t0 of the scale point, which replaces it; false for a mode
  // the integrator does not know.
  bool map_scale_point() {
    const double a = r->lower, b = r->upper, c = r->scale_point;
    if (r->mode == 3) r->width = b - a;
    switch (r->mode) {
      case 1: t0 = c; break;
      case 2: t0 = c > a ? c - a : r->first_step; break;
      case 3: {
        double t = (c - a) / (b - c);
        if (std::fabs(b) * 1.053671212772351e-8 > std::fabs(c - b) || !(t >= 0.0)) t = 1.0;
        t0 = t;
        break;
      }
      default: return false;
    }
    r->scale_point = t0;
    return true;
  }

  // The trapezoid at the current step from t0 outwards: the centre term,
  // the right and the left tail, the estimate and the next half step.
  bool first_pass(bool rule) {
    if (r->mode < 1 || r->mode > 3) return false;
    double centre;
    r->reference = 0.0;
    if (!term(t0, &centre)) return false;
    if (is_host_missing(centre) || std::fabs(centre) < (1.0 / r->tolerance) / kLargest || r->failed) return false;
    if (r->log_scale) r->common_exponent = r->term_exponent;
    r->estimate = centre;
    r->sum = 0.0;
    r->reference = r->log_scale ? r->term_exponent + 1.0 : 1.0;
    if (!tail(&r->right_terms, 1.0, rule)) return false;
    r->reference = r->sum + (r->log_scale ? r->term_exponent : 0);
    if (!tail(&r->left_terms, -1.0, rule)) return false;
    const double h = r->step;
    const double total = (r->sum + r->estimate) * h;
    r->reference = total + (r->log_scale ? r->term_exponent : 0);
    r->estimate = r->mode == 3 ? total * (r->upper - r->lower) : total;
    r->half_step = h / 2;
    r->passes = 0;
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
  if (!in.map_scale_point()) return 1;
  const double factor = r->mode == 3 ? r->upper - r->lower : 1.0;
  if (!in.first_pass(true)) return 1;
  double h = r->step;
  double previous = in.compared(r->estimate);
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

int32_t integrate_trapezoid_pass(IntegrationRequest* r, int32_t flag) {
  Integrator in{r};
  r->step = r->half_step;
  if (flag != 0) {
    if (!in.map_scale_point()) return 1;
  } else {
    in.t0 = r->scale_point;
  }
  return in.first_pass(flag != 0) ? 0 : 1;
}
