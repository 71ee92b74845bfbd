// The profile-likelihood endpoint search. From the estimate, each endpoint
// is approached by Newton steps on the quadratic approximation of
// F = -log L, each step solving for the extreme of c'b on the level set
// F = T + q/2 (T the minimum, q the 1-df chi-square quantile); steps whose
// F moves too far from the level, or whose Hessian cannot be factored, are
// halved. An endpoint ends when both the gap to the level and the Newton
// decrement are within the convergence criterion.
#include "module/oddsratios/profile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module/fit/likelihood.h"
#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/numeric/normal.h"
#include "module/report/support.h"

namespace {

constexpr double kTiny = 1.491668147e-154;

// Cholesky factor of a packed symmetric matrix in place; false when a pivot
// is not above the tolerance relative to its diagonal.
bool factor_packed(double* a, int32_t n, double tolerance) {
  for (int32_t i = 0; i < n; ++i) {
    double* ri = a + static_cast<int64_t>(i) * (i + 1) / 2;
    for (int32_t j = 0; j <= i; ++j) {
      const double* rj = a + static_cast<int64_t>(j) * (j + 1) / 2;
      double sum = ri[j];
      for (int32_t k = 0; k < j; ++k) sum -= ri[k] * rj[k];
      if (j < i) {
        ri[j] = sum / rj[j];
      } else {
        if (!(sum > tolerance * std::max(1.0, std::fabs(ri[i])))) return false;
        ri[i] = std::sqrt(sum);
      }
    }
  }
  return true;
}

// Solves (L L') y = b in place with a packed factor.
void solve_factored(const double* l, int32_t n, double* b) {
  for (int32_t i = 0; i < n; ++i) {
    const double* ri = l + static_cast<int64_t>(i) * (i + 1) / 2;
    double sum = b[i];
    for (int32_t k = 0; k < i; ++k) sum -= ri[k] * b[k];
    b[i] = sum / ri[i];
  }
  for (int32_t i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int32_t k = i + 1; k < n; ++k) sum -= l[static_cast<int64_t>(k) * (k + 1) / 2 + i] * b[k];
    b[i] = sum / l[static_cast<int64_t>(i) * (i + 1) / 2 + i];
  }
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// Evaluation of F, its gradient and Hessian at a reduced vector through the
// context's likelihood state; the state and -2 log L are given back after.
class Evaluator {
 public:
  explicit Evaluator(ProcedureContext* c) : c_(c), s_(c->loglik) {
    const int32_t p = c->parameter_count;
    full_.assign(static_cast<size_t>(p), 0.0);
    matrix_.assign(static_cast<size_t>(p) * (p + 1) / 2 + p + 1, 0.0);
    saved_[0] = s_->parameters;
    saved_[1] = s_->information;
    saved_[2] = s_->gradient;
    saved_[3] = s_->corner;
    saved_newton_ = s_->newton;
    saved_tolerate_ = c->fit->tolerate_failure;
    saved_neg2_ = c->fit->neg2_loglik;
    // The observed information gives Newton steps for every link; a failed
    // evaluation comes back as a status instead of ending the step.
    s_->newton = 1;
    c->fit->tolerate_failure = 1;
  }
  ~Evaluator() {
    s_->parameters = saved_[0];
    s_->information = saved_[1];
    s_->gradient = saved_[2];
    s_->corner = saved_[3];
    s_->newton = saved_newton_;
    c_->fit->tolerate_failure = saved_tolerate_;
    c_->fit->neg2_loglik = saved_neg2_;
  }
  Evaluator(const Evaluator&) = delete;
  Evaluator& operator=(const Evaluator&) = delete;

  // F = -log L; g and H of F over the search space. Returns the likelihood
  // status (nonzero: failed).
  int32_t evaluate(const ProfileSearch& r, const std::vector<double>& x, double* f, std::vector<double>& g,
                   std::vector<double>& h) {
    const int32_t p = c_->parameter_count;
    std::fill(full_.begin(), full_.end(), 0.0);
    for (int32_t i = 0; i < r.n; ++i) full_[static_cast<size_t>(r.free[i])] = x[static_cast<size_t>(i)];
    const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
    std::fill(matrix_.begin(), matrix_.end(), 0.0);
    s_->parameters = full_.data();
    s_->information = matrix_.data();
    s_->gradient = matrix_.data() + tri;
    s_->corner = matrix_.data() + tri + p;
    const int32_t status = evaluate_likelihood(s_);
    const double neg2 = *s_->neg2_loglik;
    *f = std::isfinite(neg2) && neg2 < 1.7976931348623157e308 ? neg2 / 2 : 1.7976931348623157e308;
    for (int32_t i = 0; i < r.n; ++i) {
      const int32_t a = r.free[i];
      g[static_cast<size_t>(i)] = -matrix_[static_cast<size_t>(tri + a)];
      for (int32_t j = 0; j <= i; ++j) {
        const int32_t b = r.free[j];
        const int32_t hi = std::max(a, b), lo = std::min(a, b);
        h[static_cast<size_t>(i) * (i + 1) / 2 + j] = matrix_[static_cast<size_t>(hi) * (hi + 1) / 2 + lo];
      }
    }
    return status;
  }

 private:
  ProcedureContext* c_;
  LoglikState* s_;
  std::vector<double> full_, matrix_;
  double* saved_[4];
  int32_t saved_newton_;
  uint8_t saved_tolerate_;
  double saved_neg2_;
};

// Ordinal intercepts must stay increasing along the search; under NOINT the
// first intercept is fixed at 0, so the free ones must not fall below it.
bool intercepts_out_of_order(const ProcedureContext* c, const ProfileSearch& r, const std::vector<double>& x) {
  if (!c->ordinal_response || c->intercept_count < 2 || c->unequal_slopes) return false;
  int32_t k = 0;
  while (k < r.n && r.free[k] < c->intercept_count) ++k;
  if (c->noint && k > 0 && x[0] < 0) return true;
  for (int32_t j = 1; j < k; ++j)
    if (x[static_cast<size_t>(j - 1)] > x[static_cast<size_t>(j)]) return true;
  return false;
}

// One endpoint: s = +1 the lower, -1 the upper. Returns false when the
// iteration limit was reached.
bool search_endpoint(ProcedureContext* c, ProfileSearch& r, Evaluator& ev, double sign, double* value) {
  const int32_t n = r.n;
  const double z = compute_normal_quantile(1 - r.alpha / 2);
  const double f_half = z * z / 2;
  std::vector<double> x = r.start, previous = r.start, d(static_cast<size_t>(n), 0.0);
  std::vector<double> g(static_cast<size_t>(n)), h(static_cast<size_t>(n) * (n + 1) / 2), w(static_cast<size_t>(n));
  std::vector<double> hc(static_cast<size_t>(n)), hg(static_cast<size_t>(n));
  r.evaluations = 0;
  double v = 1, m = f_half;
  if (r.iteration_limit < 1) return false;
  for (;;) {
    double shrink = 1;
    while (intercepts_out_of_order(c, r, x)) {
      shrink /= 2;
      for (int32_t i = 0; i < n; ++i) x[i] = previous[i] - shrink * d[i];
      if (shrink < 1e-30) break;
    }
    double f = 0;
    const int32_t status = ev.evaluate(r, x, &f, g, h);
    ++r.evaluations;
    bool reject = false;
    double gap = r.target + f_half - f;
    if (f == 1.7976931348623157e308) {
      reject = true;
    } else if (std::fabs(gap) > 1.5 * std::min(std::fabs(m), f_half) || status != 0) {
      m = gap;
      reject = true;
    } else if (!factor_packed(h.data(), n, r.singular)) {
      m = gap;
      reject = true;
    } else {
      hc = r.contrast;
      solve_factored(h.data(), n, hc.data());
      hg = g;
      solve_factored(h.data(), n, hg.data());
      const double a = dot(g, hg), nn = dot(r.contrast, hc);
      if (std::fabs(nn) <= kTiny || (a + 2 * gap) / nn < 0) {
        m = gap;
        reject = true;
      } else {
        const double o = sign * std::sqrt((a + 2 * gap) / nn);
        for (int32_t i = 0; i < n; ++i) {
          w[i] = g[i] + o * r.contrast[i];
          d[i] = hg[i] + o * hc[i];
        }
        const double decrement = std::fabs(dot(w, d));
        if (std::max(std::fabs(gap), decrement) <= r.convergence) {
          if (r.evaluations >= r.iteration_limit) return false;
          *value = dot(r.contrast, x);
          return true;
        }
        previous = x;
        for (int32_t i = 0; i < n; ++i) x[i] -= d[i];
        v = 1;
        m = gap;
        if (r.evaluations >= r.iteration_limit) return false;
        continue;
      }
    }
    if (reject) {
      v /= 2;
      for (int32_t i = 0; i < n; ++i) x[i] = previous[i] - v * d[i];
      if (r.evaluations >= r.iteration_limit) return false;
    }
  }
}

}  // namespace

void prepare_profile_search(ProcedureContext* c, ProfileSearch* r) {
  const int32_t p = c->parameter_count;
  r->free.clear();
  r->start.clear();
  for (int32_t i = 0; i < p; ++i) {
    if (c->parameter_status[i] != '1' || report::membership(c, i) >= '2') continue;
    r->free.push_back(i);
    r->start.push_back(c->estimates[i]);
  }
  r->n = static_cast<int32_t>(r->free.size());
  r->target = c->fit->fitted_neg2_loglik / 2;
  r->singular = c->singular > 0 ? c->singular : 1e-8;
}

int32_t search_profile_limits(ProcedureContext* c, ProfileSearch* r, const double* full_contrast) {
  r->contrast.assign(static_cast<size_t>(r->n), 0.0);
  for (int32_t i = 0; i < r->n; ++i) r->contrast[static_cast<size_t>(i)] = full_contrast[r->free[i]];
  Evaluator ev(c);
  const double dot_missing = report::missing();
  int32_t result = 0;
  if (!search_endpoint(c, *r, ev, 1.0, &r->lower)) {
    r->lower = dot_missing;
    result = 2;
  }
  if (!search_endpoint(c, *r, ev, -1.0, &r->upper)) {
    r->upper = dot_missing;
    result = 2;
  }
  return result;
}
