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
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "module/fit/firth.h"
#include "module/fit/likelihood.h"
#include "module/fit/separation.h"
#include "module/frame/host_access.h"
#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/conditional/optimizer.h"
#include "module/frame/scale_record.h"
#include "module/numeric/normal.h"
#include "module/report/support.h"
#include "platform/nlo_bridge.h"

namespace {

// Keeps y among the fit's points of the region where it holds the largest
// or the smallest value of a search coordinate met so far.
void remember_region_point(ProfileSearch& r, const std::vector<double>& y) {
  r.region_points.resize(2 * static_cast<size_t>(r.n));
  for (int32_t i = 0; i < r.n; ++i) {
    auto& high = r.region_points[2 * static_cast<size_t>(i)];
    auto& low = r.region_points[2 * static_cast<size_t>(i) + 1];
    if (high.empty() || y[static_cast<size_t>(i)] > high[static_cast<size_t>(i)]) high = y;
    if (low.empty() || y[static_cast<size_t>(i)] < low[static_cast<size_t>(i)]) low = y;
  }
}

// Cholesky factor of a packed symmetric matrix, taken on its equilibrated
// form D^-1/2 A D^-1/2 (D the diagonal), so that a pivot is judged against
// its own column's curvature: a parameter of a covariate in small units has
// a small diagonal without being any nearer to dependence, and its pivots
// scale with that diagonal. `scale` receives D^-1/2. Fails on a diagonal
// that is not positive and finite, and on a pivot that is not above the
// tolerance, which is then relative: a truly dependent direction still
// fails.
bool factor_packed(double* a, int32_t n, double tolerance, std::vector<double>& scale) {
  scale.assign(static_cast<size_t>(n), 0.0);
  for (int32_t i = 0; i < n; ++i) {
    const double d = a[static_cast<int64_t>(i) * (i + 1) / 2 + i];
    if (!(d > 0) || !std::isfinite(d)) return false;
    scale[static_cast<size_t>(i)] = 1 / std::sqrt(d);
  }
  for (int32_t i = 0; i < n; ++i) {
    double* ri = a + static_cast<int64_t>(i) * (i + 1) / 2;
    for (int32_t j = 0; j <= i; ++j) ri[j] *= scale[static_cast<size_t>(i)] * scale[static_cast<size_t>(j)];
  }
  for (int32_t i = 0; i < n; ++i) {
    double* ri = a + static_cast<int64_t>(i) * (i + 1) / 2;
    for (int32_t j = 0; j <= i; ++j) {
      const double* rj = a + static_cast<int64_t>(j) * (j + 1) / 2;
      double sum = ri[j];
      for (int32_t k = 0; k < j; ++k) sum -= ri[k] * rj[k];
      if (j < i) {
        ri[j] = sum / rj[j];
      } else {
        if (!(sum > tolerance)) return false;
        ri[i] = std::sqrt(sum);
      }
    }
  }
  return true;
}

// Solves A y = b in place with the packed factor of the equilibrated
// matrix and its scale: y = D^-1/2 (L L')^-1 D^-1/2 b.
void solve_factored(const double* l, int32_t n, const std::vector<double>& scale, double* b) {
  for (int32_t i = 0; i < n; ++i) b[i] *= scale[static_cast<size_t>(i)];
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
  for (int32_t i = 0; i < n; ++i) b[i] *= scale[static_cast<size_t>(i)];
}

double dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

// The point beyond `found` (the farther side of the endpoint: -sign) of all
// the points of the region the fit's searches met, by more than `margin`;
// null when there is none.
const std::vector<double>* region_point_beyond(const ProfileSearch& r, double sign, double found, double margin) {
  const std::vector<double>* best = nullptr;
  double farthest = margin;
  for (const auto& point : r.region_points) {
    if (point.empty()) continue;
    const double beyond = -sign * (dot(r.contrast, point) - found);
    if (beyond > farthest) {
      farthest = beyond;
      best = &point;
    }
  }
  return best;
}

// The standard error of c'x with the coordinates taken as independent: the
// path's first step, and the scale of the margin by which a point of the
// region counts as beyond a limit.
double contrast_standard_error(const ProfileSearch& r) {
  double sum = 0;
  if (r.standard_errors.size() == static_cast<size_t>(r.n))
    for (int32_t i = 0; i < r.n; ++i) sum += std::pow(r.contrast[i] * r.standard_errors[i], 2);
  return std::sqrt(sum);
}

double region_margin(const ProfileSearch& r) { return 1e-3 * std::max(contrast_standard_error(r), r.convergence); }

// The contrast over the search coordinates.
void take_contrast(ProfileSearch& r, const double* full_contrast) {
  r.contrast.assign(static_cast<size_t>(r.n), 0.0);
  for (int32_t i = 0; i < r.n; ++i) r.contrast[static_cast<size_t>(i)] = full_contrast[r.free[i]];
}

// Evaluation of F, its gradient and Hessian at a reduced vector through the
// context's likelihood state; the state and -2 log L are given back after.
// Under SCALE= all three are divided by the scale, as the target is.
class Evaluator {
 public:
  explicit Evaluator(ProcedureContext* c)
      : c_(c), s_(c->loglik), scale_(scale_factor_in_force(c->scale, c->scale_given)) {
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
    // evaluation comes back as a status instead of ending the step. Under
    // FIRTH the evaluation keeps the penalty the fit maximised (built on
    // the information the fit used), and the Hessian takes the penalty's
    // curvature too.
    s_->newton = 1;
    c->fit->tolerate_failure = 1;
    if (s_->firth == 1 && s_->firth_curvature_work != nullptr)
      curvature_.assign(static_cast<size_t>(p) * (p + 1), 0.0);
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
    const int32_t status = evaluate_at(r, x, f, true);
    const int64_t tri = static_cast<int64_t>(c_->parameter_count) * (c_->parameter_count + 1) / 2;
    for (int32_t i = 0; i < r.n; ++i) g[static_cast<size_t>(i)] = -matrix_[static_cast<size_t>(tri + r.free[i])] / scale_;
    reduce_hessian(r, 0, h);
    return status;
  }

  // F alone, without its derivatives (the information is still formed:
  // under FIRTH the penalty is its determinant).
  int32_t value(const ProfileSearch& r, const std::vector<double>& x, double* f) { return evaluate_at(r, x, f, false); }

  // Whether F is a penalised likelihood (FIRTH), which need not be concave.
  bool penalised() const { return s_->firth == 1; }

 private:
  // One evaluation at x; with `derivatives` the gradient too, and under
  // FIRTH the penalty's curvature.
  int32_t evaluate_at(const ProfileSearch& r, const std::vector<double>& x, double* f, bool derivatives) {
    const int32_t p = c_->parameter_count;
    std::fill(full_.begin(), full_.end(), 0.0);
    for (int32_t i = 0; i < r.n; ++i) full_[static_cast<size_t>(r.free[i])] = x[static_cast<size_t>(i)];
    const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
    std::fill(matrix_.begin(), matrix_.end(), 0.0);
    s_->parameters = full_.data();
    s_->information = matrix_.data();
    s_->gradient = matrix_.data() + tri;
    s_->corner = matrix_.data() + tri + p;
    if (!derivatives) s_->gradient = nullptr;
    s_->firth_curvature = curvature_.empty() || !derivatives ? nullptr : curvature_.data();
    s_->firth_curvature_made = 0;
    int32_t status = evaluate_likelihood(s_);
    if (derivatives) curvature_made_ = !curvature_.empty() && s_->firth_curvature_made != 0;
    s_->firth_curvature = nullptr;
    // Under FIRTH a point where fewer pivots enter the penalty's
    // determinant than at the estimate (the first point evaluated) has lost
    // a term of -infinity: it is not a point of the likelihood.
    if (s_->firth == 1) {
      if (rank_ < 0) rank_ = s_->firth_rank;
      if (s_->firth_rank < rank_ && status == 0) status = 1;
    }
    const double neg2 = *s_->neg2_loglik;
    *f = std::isfinite(neg2) && neg2 < 1.7976931348623157e308 ? neg2 / 2 / scale_ : 1.7976931348623157e308;
    return status;
  }

 public:
  // The signed design rows of the data over the search coordinates (see
  // signed_design_rows), read with the state pointing at the start.
  void signed_rows(const ProfileSearch& r, std::vector<double>& rows) {
    std::fill(full_.begin(), full_.end(), 0.0);
    for (int32_t i = 0; i < r.n; ++i) full_[static_cast<size_t>(r.free[i])] = r.start[static_cast<size_t>(i)];
    s_->parameters = full_.data();
    signed_design_rows(s_, r.free, rows);
  }

  // The Hessian of the last evaluation with only the positive semidefinite
  // part of the penalty's curvature, where the whole of it does not leave
  // the Hessian positive definite; false when the evaluation made none.
  bool semidefinite_hessian(const ProfileSearch& r, std::vector<double>& h) const {
    if (!curvature_made_) return false;
    h.assign(static_cast<size_t>(r.n) * (r.n + 1) / 2, 0.0);
    reduce_hessian(r, 1, h);
    return true;
  }

 private:
  // H of F over the search space: the information, plus the penalty's
  // curvature block `which` (0 all of it, 1 its semidefinite part) when
  // the evaluation made it.
  void reduce_hessian(const ProfileSearch& r, int32_t which, std::vector<double>& h) const {
    const int64_t tri = static_cast<int64_t>(c_->parameter_count) * (c_->parameter_count + 1) / 2;
    const double* added = curvature_made_ ? curvature_.data() + which * tri : nullptr;
    for (int32_t i = 0; i < r.n; ++i) {
      const int32_t a = r.free[i];
      for (int32_t j = 0; j <= i; ++j) {
        const int32_t b = r.free[j];
        const int64_t at = static_cast<int64_t>(std::max(a, b)) * (std::max(a, b) + 1) / 2 + std::min(a, b);
        const double value = matrix_[static_cast<size_t>(at)] + (added ? added[at] : 0.0);
        h[static_cast<size_t>(i) * (i + 1) / 2 + j] = value / scale_;
      }
    }
  }

  ProcedureContext* c_;
  LoglikState* s_;
  double scale_;
  std::vector<double> full_, matrix_, curvature_;
  bool curvature_made_ = false;
  int32_t rank_ = -1;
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

// Coordinates of a search-space vector in the null space of the fit's
// equality constraints (all of it when there are none).
void reduce_vector(const ProfileSearch& r, const std::vector<double>& v, std::vector<double>& out) {
  if (r.basis.empty()) {
    out = v;
    return;
  }
  out.assign(static_cast<size_t>(r.m), 0.0);
  for (int32_t k = 0; k < r.m; ++k)
    for (int32_t i = 0; i < r.n; ++i) out[k] += r.basis[static_cast<size_t>(k) * r.n + i] * v[i];
}

// Z'HZ of a packed search-space matrix.
void reduce_matrix(const ProfileSearch& r, const std::vector<double>& h, std::vector<double>& out) {
  if (r.basis.empty()) {
    out = h;
    return;
  }
  const int32_t n = r.n;
  auto at = [&](int32_t i, int32_t j) {
    return h[static_cast<size_t>(std::max(i, j)) * (std::max(i, j) + 1) / 2 + std::min(i, j)];
  };
  std::vector<double> hz(static_cast<size_t>(n) * r.m, 0.0);  // H Z, column by column
  for (int32_t k = 0; k < r.m; ++k)
    for (int32_t i = 0; i < n; ++i) {
      double sum = 0;
      for (int32_t j = 0; j < n; ++j) sum += at(i, j) * r.basis[static_cast<size_t>(k) * n + j];
      hz[static_cast<size_t>(k) * n + i] = sum;
    }
  out.assign(static_cast<size_t>(r.m) * (r.m + 1) / 2, 0.0);
  for (int32_t a = 0; a < r.m; ++a)
    for (int32_t b = 0; b <= a; ++b) {
      double sum = 0;
      for (int32_t i = 0; i < n; ++i) sum += r.basis[static_cast<size_t>(a) * n + i] * hz[static_cast<size_t>(b) * n + i];
      out[static_cast<size_t>(a) * (a + 1) / 2 + b] = sum;
    }
}

// The search-space step of a null-space step.
void expand_step(const ProfileSearch& r, const std::vector<double>& du, std::vector<double>& d) {
  if (r.basis.empty()) {
    d = du;
    return;
  }
  d.assign(static_cast<size_t>(r.n), 0.0);
  for (int32_t k = 0; k < r.m; ++k)
    for (int32_t i = 0; i < r.n; ++i) d[i] += r.basis[static_cast<size_t>(k) * r.n + i] * du[k];
}

// An orthonormal basis of the null space of the fit's equality constraints
// over the free parameters (Gram-Schmidt: the constraint rows first, then
// the unit vectors); no basis when the fit has no constraints.
void build_null_space(const ProcedureContext* c, ProfileSearch* r) {
  r->basis.clear();
  r->m = r->n;
  const FitFields* f = c->fit;
  const int32_t rows = constraint_count(f);
  if (rows == 0 || r->n == 0) return;
  const int32_t n = r->n, p = c->parameter_count;
  std::vector<std::vector<double>> span, null;
  auto orthogonalize = [&](std::vector<double>& v) {
    for (int pass = 0; pass < 2; ++pass)
      for (const auto* set : {&span, &null})
        for (const auto& q : *set) {
          const double a = dot(q, v);
          for (int32_t i = 0; i < n; ++i) v[i] -= a * q[i];
        }
    return std::sqrt(dot(v, v));
  };
  for (int32_t j = 0; j < rows; ++j) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v[i] = f->constraint_rows[static_cast<int64_t>(j) * p + r->free[i]];
    const double size = std::sqrt(dot(v, v));
    const double left = orthogonalize(v);
    if (size == 0 || left <= 1e-10 * size) continue;
    for (double& x : v) x /= left;
    span.push_back(std::move(v));
  }
  if (span.empty()) return;
  const size_t wanted = static_cast<size_t>(n) - span.size();
  for (int32_t i = 0; i < n && null.size() < wanted; ++i) {
    std::vector<double> v(static_cast<size_t>(n), 0.0);
    v[i] = 1;
    const double left = orthogonalize(v);
    if (left <= 1e-8) continue;
    for (double& x : v) x /= left;
    null.push_back(std::move(v));
  }
  r->m = static_cast<int32_t>(null.size());
  r->basis.reserve(static_cast<size_t>(r->m) * n);
  for (const auto& z : null) r->basis.insert(r->basis.end(), z.begin(), z.end());
}

// Whether the likelihood stays within the limit's level far beyond the
// point the search reached: from that point, along the profile's tangent
// H^-1 c there, to where c'x has moved 1000 times as far from the estimate
// as the search got, F is still below the level. The profile at that value
// of c'x lies at or below F there, so the limit, if finite, is farther
// still: the likelihood levels off in that direction (as under separation).
// A failed evaluation there proves nothing.
bool level_never_reached(ProfileSearch& r, Evaluator& ev, const std::vector<double>& reached,
                         const std::vector<double>& tangent, double level) {
  const int32_t n = r.n;
  if (tangent.empty()) return false;
  std::vector<double> far(static_cast<size_t>(n)), g(static_cast<size_t>(n)), h(static_cast<size_t>(n) * (n + 1) / 2);
  double moved = 0, along = 0;
  for (int32_t i = 0; i < n; ++i) {
    moved += r.contrast[i] * (reached[i] - r.start[i]);
    along += r.contrast[i] * tangent[i];
  }
  if (moved == 0 || !(along != 0) || !std::isfinite(moved / along)) return false;
  const double t = 999 * moved / along;
  for (int32_t i = 0; i < n; ++i) far[i] = reached[i] + t * tangent[i];
  double f = 0;
  const int32_t status = ev.evaluate(r, far, &f, g, h);
  return status == 0 && f < 1.7976931348623157e308 && f < level;
}

constexpr double kFailedValue = 1.7976931348623157e308;

// Eigenvalues (into `values`) and eigenvectors (the columns of `vectors`,
// row-major k x k) of a symmetric k x k matrix `a` (row-major, destroyed),
// by cyclic Jacobi rotations.
void symmetric_eigen(std::vector<double>& a, int32_t k, std::vector<double>& values, std::vector<double>& vectors) {
  auto at = [&](std::vector<double>& m, int32_t i, int32_t j) -> double& { return m[static_cast<size_t>(i) * k + j]; };
  vectors.assign(static_cast<size_t>(k) * k, 0.0);
  for (int32_t i = 0; i < k; ++i) at(vectors, i, i) = 1;
  for (int32_t sweep = 0; sweep < 60; ++sweep) {
    double off = 0, all = 0;
    for (int32_t i = 0; i < k; ++i)
      for (int32_t j = 0; j < k; ++j) {
        all += at(a, i, j) * at(a, i, j);
        if (i != j) off += at(a, i, j) * at(a, i, j);
      }
    if (!(off > 1e-30 * all)) break;
    for (int32_t p = 0; p < k; ++p)
      for (int32_t q = p + 1; q < k; ++q) {
        if (at(a, p, q) == 0) continue;
        const double theta = (at(a, q, q) - at(a, p, p)) / (2 * at(a, p, q));
        const double t = (theta >= 0 ? 1 : -1) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
        const double cs = 1 / std::sqrt(t * t + 1), sn = t * cs;
        for (int32_t r = 0; r < k; ++r) {
          const double rp = at(a, r, p), rq = at(a, r, q);
          at(a, r, p) = cs * rp - sn * rq;
          at(a, r, q) = sn * rp + cs * rq;
        }
        for (int32_t r = 0; r < k; ++r) {
          const double pr = at(a, p, r), qr = at(a, q, r);
          at(a, p, r) = cs * pr - sn * qr;
          at(a, q, r) = sn * pr + cs * qr;
        }
        for (int32_t r = 0; r < k; ++r) {
          const double vp = at(vectors, r, p), vq = at(vectors, r, q);
          at(vectors, r, p) = cs * vp - sn * vq;
          at(vectors, r, q) = sn * vp + cs * vq;
        }
      }
  }
  values.resize(static_cast<size_t>(k));
  for (int32_t i = 0; i < k; ++i) values[static_cast<size_t>(i)] = at(a, i, i);
}

// The principal axes of F's curvature within the hyperplane c'x = const
// at the last evaluation (Hessian h), taken in standard-error units so that
// they do not depend on the parameters' units: per axis the direction in
// the search space and the curvature of F along it (per standard-error
// unit of the direction, which has length 1 in those units).
void hyperplane_axes(const ProfileSearch& r, const std::vector<double>& h, std::vector<std::vector<double>>& axes,
                     std::vector<double>& curvatures) {
  const int32_t n = r.n;
  const auto& se = r.standard_errors;
  axes.clear();
  curvatures.clear();
  // An orthonormal basis of the vectors orthogonal to S c (S the standard
  // errors): the unit vectors with S c taken out.
  std::vector<double> sc(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) sc[i] = se[i] * r.contrast[i];
  const double size = std::sqrt(dot(sc, sc));
  if (!(size > 0)) return;
  for (double& v : sc) v /= size;
  std::vector<std::vector<double>> basis;
  for (int32_t i = 0; i < n && static_cast<int32_t>(basis.size()) < n - 1; ++i) {
    std::vector<double> v(static_cast<size_t>(n), 0.0);
    v[i] = 1;
    for (int pass = 0; pass < 2; ++pass) {
      double a = dot(sc, v);
      for (int32_t j = 0; j < n; ++j) v[j] -= a * sc[j];
      for (const auto& q : basis) {
        a = dot(q, v);
        for (int32_t j = 0; j < n; ++j) v[j] -= a * q[j];
      }
    }
    const double left = std::sqrt(dot(v, v));
    if (left <= 1e-8) continue;
    for (double& x : v) x /= left;
    basis.push_back(std::move(v));
  }
  const int32_t k = static_cast<int32_t>(basis.size());
  if (k == 0) return;
  auto hessian = [&](int32_t i, int32_t j) {
    return h[static_cast<size_t>(std::max(i, j)) * (std::max(i, j) + 1) / 2 + std::min(i, j)] * se[i] * se[j];
  };
  std::vector<double> m(static_cast<size_t>(k) * k, 0.0), values, vectors;
  for (int32_t a = 0; a < k; ++a)
    for (int32_t b = 0; b <= a; ++b) {
      double sum = 0;
      for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) sum += basis[a][i] * hessian(i, j) * basis[b][j];
      m[static_cast<size_t>(a) * k + b] = m[static_cast<size_t>(b) * k + a] = sum;
    }
  symmetric_eigen(m, k, values, vectors);
  for (int32_t e = 0; e < k; ++e) {
    std::vector<double> axis(static_cast<size_t>(n), 0.0);
    for (int32_t a = 0; a < k; ++a)
      for (int32_t i = 0; i < n; ++i) axis[i] += vectors[static_cast<size_t>(a) * k + e] * basis[a][i] * se[i];
    axes.push_back(std::move(axis));
    curvatures.push_back(values[static_cast<size_t>(e)]);
  }
}

// The check's rays pair no more than this many principal axes of the
// hyperplane (the flattest), and its look along the axes hops from valley to
// valley no more than this many times, each hop minimising from at most
// kLookDips points that lie beyond a ridge: the rays number 2k + 4 * 15 at
// most for k axes, so that the check's evaluations grow as the parameters.
// Where the gate stays shut, the look takes one hop along the two flattest
// axes, and one such point.
constexpr size_t kPairedAxes = 6;
constexpr int32_t kLookHops = 3;
constexpr size_t kLookDips = 2;
constexpr size_t kShutLookAxes = 2;
// Evaluations of the minimisation from the estimate at each step of the
// walk beyond a crossing (on completely separated data it can otherwise run
// to MAXITER= along the flat directions at every step).
constexpr int32_t kBeyondFromEstimate = 12;

// The principal axes ordered from the least curvature (the most negative
// first): the ways along which F rises least from a valley, where another
// valley within the level's reach can lie.
std::vector<size_t> flattest_axes(const std::vector<double>& curvatures) {
  std::vector<size_t> order(curvatures.size());
  for (size_t e = 0; e < order.size(); ++e) order[e] = e;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return curvatures[a] < curvatures[b]; });
  return order;
}

// Whether, and in which direction, the data are separated: a direction d
// over the search coordinates with x'd >= 0 at every event and <= 0 at
// every non-event, found on the design columns in standard-error units so
// that a covariate's units change nothing, and brought back to the
// parameters' units.
void find_separation(ProfileSearch& r, Evaluator& ev) {
  r.separation_known = true;
  r.separation.clear();
  if (static_cast<int32_t>(r.standard_errors.size()) != r.n || r.n == 0) return;
  if (std::any_of(r.standard_errors.begin(), r.standard_errors.end(), [](double se) { return !(se > 0); })) return;
  std::vector<double> rows, u;
  ev.signed_rows(r, rows);
  for (size_t k = 0; k < rows.size(); ++k) rows[k] *= r.standard_errors[k % static_cast<size_t>(r.n)];
  if (!find_separating_direction(rows, r.n, u)) return;
  for (int32_t i = 0; i < r.n; ++i) u[static_cast<size_t>(i)] *= r.standard_errors[static_cast<size_t>(i)];
  r.separation = std::move(u);
}

// One endpoint: s = +1 the lower, -1 the upper. With `seeds` (the endpoint
// found before, `seeds_at`, searched again) the search starts from the
// valley of the first seed that, moved onto c'x = seeds_at, lies within the
// level's height above the level and leads below it; where none does, the
// endpoint (*value on entry) stays as it was.
ProfileOutcome search_endpoint(ProcedureContext* c, ProfileSearch& r, Evaluator& ev, double sign, double* value,
                               const std::vector<std::vector<double>>* seeds = nullptr, double seeds_at = 0) {
  const int32_t n = r.n, m = r.m;
  const double z = compute_normal_quantile(1 - r.alpha / 2);
  const double f_half = z * z / 2;
  std::vector<double> x = r.start, previous = r.start, d(static_cast<size_t>(n), 0.0);
  std::vector<double> g(static_cast<size_t>(n)), h(static_cast<size_t>(n) * (n + 1) / 2);
  // The Newton step works in the null space of the constraints: gradient,
  // Hessian and contrast reduced to it, the step brought back.
  std::vector<double> gu, hu, cu, du(static_cast<size_t>(m)), w(static_cast<size_t>(m)), scale;
  std::vector<double> hc(static_cast<size_t>(m)), hg(static_cast<size_t>(m));
  reduce_vector(r, r.contrast, cu);
  // The step at an evaluation: du (x moves by minus its expansion), its
  // decrement |(g + O c)'d|, and H^-1 c in hc (the tangent). Kinds: 0 a
  // step, 1 the level out of the model's reach, 2 H not factored.
  std::vector<double> semidefinite;
  double decrement = 0;
  // H^-1 c in hc and H^-1 g in hg; returns N = c'H^-1c, positive for a
  // positive definite H and a contrast that touches the search space (only
  // exactly 0 means it does not).
  auto solve_tangent = [&]() {
    hc = cu;
    solve_factored(hu.data(), m, scale, hc.data());
    hg = gu;
    solve_factored(hu.data(), m, scale, hg.data());
    return dot(cu, hc);
  };
  // The step for the multiplier o of c: du = H^-1 (g + o c), its decrement.
  auto combine = [&](double o) {
    for (int32_t i = 0; i < m; ++i) {
      w[i] = gu[i] + o * cu[i];
      du[i] = hg[i] + o * hc[i];
    }
    decrement = std::fabs(dot(w, du));
    return 0;
  };
  auto quadratic_step = [&](double gap) {
    const double nn = solve_tangent(), a = dot(gu, hg);
    if (!(nn > 0) || (a + 2 * gap) / nn < 0) return 1;
    return combine(sign * std::sqrt((a + 2 * gap) / nn));
  };
  // The Newton step of F within c'x = const (O keeps c'x): the check's.
  auto hyperplane_step = [&]() {
    const double nn = solve_tangent();
    if (!(nn > 0)) return 1;
    return combine(-dot(cu, hg) / nn);
  };
  auto step_at = [&](auto&& step) {
    reduce_vector(r, g, gu);
    reduce_matrix(r, h, hu);
    if (factor_packed(hu.data(), m, r.singular, scale)) return step();
    // A penalty's curvature can leave H indefinite away from the estimate,
    // where the quadratic model has no extreme to aim at. The model then
    // takes H plus the least share (1/1024, 1/256, ..., all) of what the
    // penalty's semidefinite curvature adds to it that makes it positive
    // definite: a Hessian barely indefinite (near an endpoint) keeps its
    // steps nearly Newton's.
    if (!ev.semidefinite_hessian(r, semidefinite)) return 2;
    std::vector<double> exact, safe;
    reduce_matrix(r, h, exact);
    reduce_matrix(r, semidefinite, safe);
    for (double share = 1.0 / 1024; share < 1; share *= 4) {
      for (size_t i = 0; i < exact.size(); ++i) hu[i] = exact[i] + share * (safe[i] - exact[i]);
      if (factor_packed(hu.data(), m, r.singular, scale) && step() == 0) return 0;
    }
    hu = safe;
    if (!factor_packed(hu.data(), m, r.singular, scale)) return 2;
    return step();
  };
  r.evaluations = 0;
  double v = 1, level = f_half;
  if (r.iteration_limit < 1) return ProfileOutcome::kIterationLimit;
  if (std::all_of(cu.begin(), cu.end(), [](double a) { return a == 0; })) return ProfileOutcome::kNoContrast;
  // Why the endpoint was not found: the last evaluation's information could
  // not be factored, or the search ran out of evaluations; either way a
  // likelihood that never reaches the level on this side is named first.
  // After a check whose starts reached different valleys, running out of
  // evaluations is told apart.
  bool singular = false, distinct_valleys = false;
  std::vector<double> tangent;  // H^-1 c at the last accepted point
  auto give_up = [&]() {
    if (level_never_reached(r, ev, previous, tangent, r.target + f_half)) return ProfileOutcome::kFlat;
    if (singular) return ProfileOutcome::kSingular;
    return distinct_valleys ? ProfileOutcome::kValleys : ProfileOutcome::kIterationLimit;
  };

  // A penalised likelihood need not be concave, and its profile can have
  // more than one valley: the search can end where the valley it follows
  // reaches the level while another one, lower there, reaches farther. The
  // limit is where the profile, minimised over all the other parameters,
  // reaches the level; so each endpoint found is checked by minimising F
  // over c'x = that value from several starts, and where the lowest valley
  // found lies below the level the limit lies beyond: the search goes on
  // from there.
  const bool checked = ev.penalised() && r.basis.empty();
  double found = 0;
  const double contrast_size = dot(r.contrast, r.contrast);
  // Below the level: any valley lower than the level, a valley lower even
  // than the estimate's own value included (the estimate is then a local
  // maximum, and the profile goes on from that valley all the same).
  auto below_level = [&](double f) { return f != kFailedValue && r.target + f_half - f > 4 * r.convergence; };
  // A point whose F lies below the estimate's: kept (the lowest) for the
  // NOTE that the estimate is a local maximum.
  auto note_point = [&](double f, const std::vector<double>& y) {
    if (checked && below_level(f)) remember_region_point(r, y);
    if (!ev.penalised() || f == kFailedValue || !(f < r.target - 4 * r.convergence) || !(f < r.higher_f)) return;
    r.higher_f = f;
    r.higher_point = y;
  };
  // A point moved along c onto c'x = t.
  auto onto_hyperplane = [&](const std::vector<double>& point, double t) {
    std::vector<double> y = point;
    const double moved = (t - dot(r.contrast, point)) / contrast_size;
    for (int32_t i = 0; i < n; ++i) y[i] += moved * r.contrast[i];
    return y;
  };
  // Newton steps of F within the hyperplane from y, halved while they do
  // not lower F, until the decrement is within the convergence criterion or
  // a whole step lowers F by less than a tenth of it (F levels off towards
  // an asymptote, as along a direction of separation, where the decrement
  // need not fall: F is known to within the criterion); each start has the
  // endpoint's number of evaluations (or `limit`). Leaves the point reached
  // in y and gives F there.
  auto newton_on_hyperplane = [&](std::vector<double>& y, int32_t* evaluations = nullptr,
                                  int32_t limit = std::numeric_limits<int32_t>::max()) {
    limit = std::min(limit, r.iteration_limit);
    double fy = 0;
    if (ev.evaluate(r, y, &fy, g, h) != 0 || fy == kFailedValue) return kFailedValue;
    std::vector<double> step(static_cast<size_t>(n)), trial(static_cast<size_t>(n));
    int32_t used = 1;
    while (used < limit) {
      if (step_at(hyperplane_step) != 0 || decrement <= r.convergence) break;
      expand_step(r, du, step);
      bool lowered = false, level_off = false;
      for (double t = 1; used < limit && !lowered; t /= 2) {
        for (int32_t i = 0; i < n; ++i) trial[i] = y[i] - t * step[i];
        double ft = 0;
        const int32_t status = ev.evaluate(r, trial, &ft, g, h);
        ++used;
        if (status == 0 && ft < fy) {
          level_off = t == 1 && fy - ft < r.convergence / 10;
          y = trial;
          fy = ft;
          lowered = true;
        }
      }
      if (!lowered || level_off) break;
    }
    if (evaluations != nullptr) *evaluations = used;
    note_point(fy, y);
    return fy;
  };
  // The optimiser's quasi-Newton search over the hyperplane from y (its
  // first steps follow the gradient, which reaches valleys that Newton
  // steps from there do not); y receives the point reached, F there is
  // given.
  auto quasi_newton_on_hyperplane = [&](std::vector<double>& y) {
    const int32_t p = c->parameter_count;
    std::vector<double> point(static_cast<size_t>(p), 0.0), contrast(static_cast<size_t>(p), 0.0);
    for (int32_t i = 0; i < n; ++i) {
      point[static_cast<size_t>(r.free[i])] = y[static_cast<size_t>(i)];
      contrast[static_cast<size_t>(r.free[i])] = r.contrast[static_cast<size_t>(i)];
    }
    double neg2 = 0;
    minimize_on_hyperplane(c, contrast.data(), found, kNloQuanew, point.data(), &neg2);
    for (int32_t i = 0; i < n; ++i) y[static_cast<size_t>(i)] = point[static_cast<size_t>(r.free[i])];
    double fy = 0;
    if (ev.value(r, y, &fy) != 0) return kFailedValue;
    note_point(fy, y);
    return fy;
  };
  // The valley reached from a start: Newton's, and where that stays above
  // the level and `quasi` asks for it, the quasi-Newton search's if lower.
  struct Valley {
    std::vector<double> x;
    double f = kFailedValue;
  };
  auto valley_from = [&](const std::vector<double>& start, bool quasi) {
    Valley valley{start, kFailedValue};
    valley.f = newton_on_hyperplane(valley.x);
    if (quasi && !below_level(valley.f)) {
      std::vector<double> y = start;
      const double fy = quasi_newton_on_hyperplane(y);
      if (fy < valley.f) valley = {y, fy};
    }
    return valley;
  };
  // The profile followed by continuation: path_x minimises F over the
  // hyperplane c'x = path_t (F there path_f), reached from the estimate
  // hyperplane by hyperplane, each minimised by Newton steps from the
  // previous minimiser carried along the path's secant; path_step is the
  // next step in c'x, doubled after a step that took few evaluations and
  // moved F little, halved (and the step taken again) where F moved by more
  // than the level's height or the minimisation failed.
  std::vector<double> path_x, path_before;
  bool regular = false;
  double path_t = 0, path_t_before = 0, path_f = kFailedValue, path_step = 0;
  auto path_from = [&](const std::vector<double>& y, double fy) {
    path_x = y;
    path_before.clear();
    path_t = dot(r.contrast, y);
    path_f = fy;
  };
  bool from_estimate_due = true;
  auto advance = [&](double t_to, bool also_from_estimate = false) {
    if (path_f == kFailedValue) return false;
    if (!(path_step > 0)) path_step = std::max(std::fabs(t_to - path_t) / 4, 1e-8);
    std::vector<double> y(static_cast<size_t>(n));
    for (int32_t steps = 0; path_t != t_to; ++steps) {
      if (steps >= 4 * r.iteration_limit) return false;
      const bool last = std::fabs(t_to - path_t) <= path_step;
      const double t_next = last ? t_to : path_t + (t_to > path_t ? path_step : -path_step);
      y = path_x;
      if (!path_before.empty() && path_t != path_t_before)
        for (int32_t i = 0; i < n; ++i) y[i] += (t_next - path_t) * (path_x[i] - path_before[i]) / (path_t - path_t_before);
      y = onto_hyperplane(y, t_next);
      int32_t used = 0;
      double fy = newton_on_hyperplane(y, &used);
      if (also_from_estimate && from_estimate_due) {
        std::vector<double> z = onto_hyperplane(r.start, t_next);
        const double fz = newton_on_hyperplane(z, nullptr, kBeyondFromEstimate);
        if (fz != kFailedValue && fy != kFailedValue && fz - fy > 2 * f_half) from_estimate_due = false;
        if (fz < fy) {
          fy = fz;
          y = std::move(z);
        }
      }
      if (fy == kFailedValue || !(std::fabs(fy - path_f) <= f_half)) {
        path_step /= 2;
        if (path_step < 1e-8 * (1 + std::fabs(path_t))) return false;
        continue;
      }
      if (used <= 4 && std::fabs(fy - path_f) <= f_half / 2) path_step *= 2;
      path_before = std::move(path_x);
      path_t_before = path_t;
      path_x = y;
      path_t = t_next;
      path_f = fy;
    }
    return true;
  };
  // The starts: the profile followed from the estimate (or from the last
  // valley gone on from) to the hyperplane; (a) the estimate moved onto it; (b) the last
  // point the search accepted, moved there; (c) at a crossing that is not
  // regular, on separated data, the lowest of the points along the
  // direction of separation from (a),
  // s = 1, 2, 4, ... standard errors out, as long as F keeps falling (a
  // valley of the penalised likelihood can lie far out that way, where the
  // likelihood alone keeps rising), and the starts of the look along the
  // principal axes and of the rays below. A regular crossing has (a) and
  // (b) alone: the profile there is near the quadratic of the estimate, and
  // the wider starts would cost more than all its other searches. Gives the
  // lowest valley; notes when they are not all one.
  auto lowest_valley = [&](const std::vector<double>& accepted) {
    std::vector<Valley> valleys;
    if (!regular && advance(found)) valleys.push_back({path_x, path_f});
    const std::vector<double> from_estimate = onto_hyperplane(r.start, found);
    valleys.push_back(valley_from(from_estimate, !regular));
    valleys.push_back(valley_from(onto_hyperplane(accepted, found), false));
    // The probe along the direction of separation: its lowest point is a
    // start; where it stays more than twice the level's height above the
    // level (the gate stays shut), the look below takes two axes and one hop
    // and the rays are spared (the valley from the probe's point can still
    // lie below the level, and is found all the same).
    std::vector<double> along_separation;
    double probe = kFailedValue;
    // The wider starts: at a crossing that is not regular, on separated data.
    const bool wide = !regular && !r.separation.empty();
    if (wide) {
      std::vector<double> along = r.separation;
      const double share = dot(r.contrast, along) / contrast_size;
      double size = 0;
      for (int32_t i = 0; i < n; ++i) {
        along[i] -= share * r.contrast[i];
        size += along[i] * along[i] / (r.standard_errors[i] * r.standard_errors[i]);
      }
      size = std::sqrt(size);
      if (size > 1e-6) {
        std::vector<double> y(static_cast<size_t>(n));
        double fy = 0;
        for (double t = 1; t <= 64; t *= 2) {
          for (int32_t i = 0; i < n; ++i) y[i] = from_estimate[i] + t / size * along[i];
          if (ev.value(r, y, &fy) != 0 || !(fy < probe)) break;
          along_separation = y;
          probe = fy;
        }
      }
    }
    if (!along_separation.empty()) valleys.push_back(valley_from(along_separation, true));
    const bool gate_open = probe - (r.target + f_half) <= 2 * f_half;
    if (wide) {
      // The penalised likelihood of separated data can hold a row of small
      // valleys side by side (each observation's term flattening out where
      // its linear predictor grows), or valleys along a curved trough. From
      // the lowest valley found, F is looked at along the principal axes of
      // its curvature within the hyperplane, at a quarter, a half, one and
      // two times the distance at which the valley's quadratic model would
      // rise by the level's height, both ways; a point lower than the valley
      // leads to a lower one, from which the same is done again. Where none
      // is lower, a point lower than both its neighbours along its axis (the
      // valley the first), within twice the level's height of the level,
      // lies beyond a ridge: the lowest such start minimisations too.
      size_t lowest = 0;
      for (size_t k = 1; k < valleys.size(); ++k)
        if (valleys[k].f < valleys[lowest].f) lowest = k;
      Valley best = valleys[lowest];
      std::vector<std::vector<double>> axes;
      std::vector<double> curvatures, y(static_cast<size_t>(n));
      bool axes_at_best = false;  // axes and curvatures are best.x's
      const int32_t hops = gate_open ? kLookHops : 1;
      const size_t dip_starts = gate_open ? kLookDips : 1;
      constexpr double kMultiples[] = {0.25, 0.5, 1.0, 2.0};
      for (int32_t hop = 0; hop < hops && best.f != kFailedValue; ++hop) {
        double fb = 0;
        if (ev.evaluate(r, best.x, &fb, g, h) != 0) break;
        hyperplane_axes(r, h, axes, curvatures);
        axes_at_best = true;
        bool lowered = false;
        std::vector<std::pair<double, std::vector<double>>> dips;
        // Where the gate stays shut, the two flattest axes alone.
        std::vector<size_t> looked(axes.size());
        for (size_t e = 0; e < looked.size(); ++e) looked[e] = e;
        if (!gate_open) {
          looked = flattest_axes(curvatures);
          looked.resize(std::min<size_t>(looked.size(), kShutLookAxes));
        }
        for (size_t e : looked) {
          const double reach = std::sqrt(2 * f_half / std::max(std::fabs(curvatures[e]), 1e-3 * f_half));
          double seen[2][4];  // F at the multiples, forwards and backwards
          std::vector<double> points[2][4];
          for (auto& side : seen) std::fill(std::begin(side), std::end(side), kFailedValue);
          for (int32_t k = 0; k < 4 && !lowered; ++k)
            for (int32_t way = 0; way < 2 && !lowered; ++way) {
              const double multiple = way == 0 ? kMultiples[k] : -kMultiples[k];
              for (int32_t i = 0; i < n; ++i) y[i] = best.x[i] + multiple * reach * axes[e][i];
              double fy = 0;
              if (ev.value(r, y, &fy) != 0) continue;
              seen[way][k] = fy;
              points[way][k] = y;
              if (!(fy < best.f - 4 * r.convergence)) continue;
              Valley next = valley_from(y, false);
              if (next.f < best.f - 4 * r.convergence) {
                best = std::move(next);
                lowered = true;
              }
            }
          if (lowered) break;
          for (int32_t way = 0; way < 2; ++way)
            for (int32_t k = 0; k < 3; ++k) {
              const double before = k == 0 ? best.f : seen[way][k - 1], at = seen[way][k];
              if (at == kFailedValue || before == kFailedValue || seen[way][k + 1] == kFailedValue) continue;
              if (at < before && at < seen[way][k + 1] && at - (r.target + f_half) <= 2 * f_half)
                dips.emplace_back(at, points[way][k]);
            }
        }
        if (!lowered) {
          std::sort(dips.begin(), dips.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
          for (size_t k = 0; k < dips.size() && k < dip_starts && !lowered; ++k) {
            Valley next = valley_from(dips[k].second, false);
            if (next.f < best.f - 4 * r.convergence) {
              best = std::move(next);
              lowered = true;
            }
          }
        }
        if (!lowered) break;
        axes_at_best = false;
      }
      // A valley can also lie beyond a ridge higher than the level, many
      // standard errors away from every start. From the lowest valley, F is
      // sampled along rays in standard-error units: each principal axis and
      // the sum and difference of each pair of them, both ways, at 2^(j/2)
      // times the axis's reach (j = 0, ..., 10), a ray left once F there lies
      // more than three times the level's height above the level and keeps
      // rising. The points lower than both their neighbours on a ray (the
      // valley itself the ray's first neighbour) that lie within twice the
      // level's height of the level are the starts of a few more
      // minimisations, the lowest first. The axes are those of the look's
      // last hop where it did not leave its valley.
      double fb = 0;
      if (gate_open && best.f != kFailedValue && !axes_at_best && ev.evaluate(r, best.x, &fb, g, h) == 0) {
        hyperplane_axes(r, h, axes, curvatures);
        axes_at_best = true;
      }
      if (gate_open && best.f != kFailedValue && axes_at_best) {
        std::vector<std::vector<double>> rays;
        std::vector<double> reaches;
        for (size_t e = 0; e < axes.size(); ++e)
          reaches.push_back(std::sqrt(2 * f_half / std::max(std::fabs(curvatures[e]), 1e-3 * f_half)));
        const std::vector<size_t> order = flattest_axes(curvatures);
        for (size_t a = 0; a < order.size(); ++a) {
          const size_t e = order[a];
          for (double way : {1.0, -1.0}) {
            std::vector<double> ray(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i) ray[i] = way * reaches[e] * axes[e][i];
            rays.push_back(std::move(ray));
          }
          for (size_t b = a + 1; a < kPairedAxes && b < std::min(order.size(), kPairedAxes); ++b) {
            const size_t o = order[b];
            for (double we : {1.0, -1.0})
              for (double wo : {1.0, -1.0}) {
                std::vector<double> ray(static_cast<size_t>(n));
                for (int32_t i = 0; i < n; ++i)
                  ray[i] = (we * reaches[e] * axes[e][i] + wo * reaches[o] * axes[o][i]) / std::sqrt(2.0);
                rays.push_back(std::move(ray));
              }
          }
        }
        struct Start {
          double f;
          std::vector<double> x;
        };
        std::vector<Start> starts;
        const double top = r.target + f_half;
        for (const auto& ray : rays) {
          double before = best.f, at = kFailedValue;
          std::vector<double> at_x;
          for (int32_t j = 0; j <= 10; ++j) {
            const double multiple = std::pow(2.0, j / 2.0);
            for (int32_t i = 0; i < n; ++i) y[i] = best.x[i] + multiple * ray[i];
            double fy = 0;
            if (ev.value(r, y, &fy) != 0 || fy == kFailedValue) break;
            if (at != kFailedValue && at < before && at < fy && at - top <= 2 * f_half) starts.push_back({at, at_x});
            before = at == kFailedValue ? before : at;
            at = fy;
            at_x = y;
            if (fy - top > 3 * f_half && fy > before) break;
          }
        }
        std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) { return a.f < b.f; });
        for (size_t k = 0; k < starts.size() && k < 4; ++k) {
          Valley next = valley_from(starts[k].x, true);
          if (next.f < best.f - 4 * r.convergence) best = std::move(next);
        }
      }
      valleys.push_back(std::move(best));
    }
    size_t lowest = 0;
    for (size_t k = 1; k < valleys.size(); ++k)
      if (valleys[k].f < valleys[lowest].f) lowest = k;
    for (const Valley& valley : valleys)
      if (valley.f != kFailedValue && valley.f - valleys[lowest].f > 4 * r.convergence) distinct_valleys = true;
    return valleys[lowest];
  };
  // The path starts at the estimate, its first step one standard error of
  // c'x.
  if (checked) {
    path_from(r.start, r.target);
    path_step = contrast_standard_error(r);
  }
  // From a valley below the level the profile is followed outwards while it
  // stays below the level; the search starts again from its last point
  // below the level.
  auto climb = [&]() {
    if (!(path_step > 0)) path_step = std::max(std::fabs(path_t - dot(r.contrast, r.start)) / 8, 1e-8);
    for (int32_t k = 0; k < 4 * r.iteration_limit; ++k) {
      const std::vector<double> keep_x = path_x, keep_before = path_before;
      const double keep_t = path_t, keep_t_before = path_t_before, keep_f = path_f;
      if (!advance(path_t - sign * path_step)) break;
      if (!below_level(path_f)) {
        path_x = keep_x;
        path_before = keep_before;
        path_t = keep_t;
        path_t_before = keep_t_before;
        path_f = keep_f;
        break;
      }
    }
  };
  // Beyond a crossing that is not regular the profile is followed outwards
  // (as many steps as the endpoint has evaluations, each at most half a
  // standard error or a sixteenth of the distance from the estimate) while
  // it stays within the level's height above the level, each hyperplane
  // minimised from the path and from the estimate moved there, the lower
  // kept: where it falls below the level again, the limit lies farther,
  // and the search goes on from there.
  const double first_step = path_step, estimate_t = dot(r.contrast, r.start);
  auto dips_beyond = [&]() {
    from_estimate_due = true;
    for (int32_t k = 0; k < r.iteration_limit; ++k) {
      path_step = std::min(path_step, std::max(first_step / 2, std::fabs(path_t - estimate_t) / 16));
      if (!advance(path_t - sign * path_step, true)) return false;
      if (below_level(path_f)) return true;
      if (path_f > r.target + 2 * f_half) return false;
    }
    return false;
  };
  int32_t valleys_gone_on = 0;
  // The farthest c'x gone on to from a valley below the level: a point of
  // the region is a start to go on from only beyond it.
  bool gone_on = false;
  double gone_to = 0;
  bool fresh = false;  // the first evaluation from a valley gone on from is kept whatever its gap
  // From the path's valley below the level: the profile followed outwards
  // while it stays below the level, and the search started again from the
  // path's last point. Each valley gone on to lies farther, and there are no
  // more of them than evaluations allowed (false then); the search from one
  // has the endpoint's evaluations afresh.
  auto go_on = [&]() {
    if (++valleys_gone_on > r.iteration_limit) return false;
    climb();
    gone_on = true;
    gone_to = path_t;
    x = path_x;
    previous = x;
    std::fill(d.begin(), d.end(), 0.0);
    level = r.target + f_half - path_f;
    r.evaluations = 0;
    v = 1;
    fresh = true;
    return true;
  };
  // The endpoint found before is searched again from a point met after it:
  // the profile is followed outwards from that point's valley, as from any
  // valley below the level, and the search starts from the path's last point.
  if (checked && seeds != nullptr) {
    // The seeds moved there, the lowest three within the level's height
    // above the level minimised, the lowest first.
    std::vector<std::pair<double, std::vector<double>>> moved;
    for (const auto& seed : *seeds) {
      std::vector<double> y = onto_hyperplane(seed, seeds_at);
      double fy = 0;
      if (ev.value(r, y, &fy) == 0 && fy < r.target + 2 * f_half) moved.emplace_back(fy, std::move(y));
    }
    std::sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Valley start;
    for (size_t k = 0; k < moved.size() && k < 3 && !below_level(start.f); ++k) start = valley_from(moved[k].second, false);
    if (!below_level(start.f)) return ProfileOutcome::kFound;  // *value stays
    path_from(start.x, start.f);
    if (!go_on()) return give_up();
  }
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
    singular = false;
    const double gap = r.target + f_half - f;
    if (status == 0) note_point(f, x);
    const bool kept = fresh && status == 0;
    fresh = false;
    if (f == kFailedValue) {
      reject = true;
    } else if ((!kept && std::fabs(gap) > 1.5 * std::min(std::fabs(level), f_half)) || status != 0) {
      level = gap;
      reject = true;
    } else if (const int32_t kind = step_at([&]() { return quadratic_step(gap); }); kind != 0) {
      level = gap;
      reject = true;
      singular = kind == 2;
    } else {
      if (std::max(std::fabs(gap), decrement) <= r.convergence) {
        if (r.evaluations >= r.iteration_limit) return give_up();
        found = dot(r.contrast, x);
        if (!checked) {
          *value = found;
          return ProfileOutcome::kFound;
        }
        // Where the profile's slope at the crossing times the distance from
        // the estimate, P'(t) (t - t^) (P' the multiplier of c there), is
        // within a tenth of the 2 (P(t) - P(t^)) a quadratic profile has,
        // the crossing is regular: the profile is not followed to it, nor
        // beyond it.
        const double slope = dot(g, r.contrast) / contrast_size;
        regular = std::fabs(slope * (found - estimate_t) / (2 * f_half) - 1) < 0.1;
        if (!regular) r.irregular = true;
        Valley lowest = lowest_valley(previous);
        path_from(lowest.x, lowest.f);
        if (!below_level(lowest.f) && (regular || !dips_beyond())) {
          // Where a search of the fit met a point of the region beyond the
          // crossing (and beyond any valley this one went on from), the
          // limit lies beyond it: the search goes on from its valley.
          const double from = gone_on && -sign * (gone_to - found) > 0 ? gone_to : found;
          const std::vector<double>* known = region_point_beyond(r, sign, from, region_margin(r));
          Valley beyond = known != nullptr ? valley_from(*known, false) : Valley{};
          if (!below_level(beyond.f)) {
            if (r.endpoint_points.size() < 4 * static_cast<size_t>(n)) r.endpoint_points.push_back(x);
            *value = found;
            return ProfileOutcome::kFound;
          }
          path_from(beyond.x, beyond.f);
        }
        if (!go_on()) return give_up();
        continue;
      }
      expand_step(r, du, d);
      expand_step(r, hc, tangent);
      previous = x;
      for (int32_t i = 0; i < n; ++i) x[i] -= d[i];
      v = 1;
      level = gap;
      if (r.evaluations >= r.iteration_limit) return give_up();
      continue;
    }
    if (reject) {
      v /= 2;
      for (int32_t i = 0; i < n; ++i) x[i] = previous[i] - v * d[i];
      if (r.evaluations >= r.iteration_limit) return give_up();
    }
  }
}

// Once per step: the NOTE that a search met a point of higher penalised
// likelihood than the estimate's, with -2 Log L there and the point.
void note_local_maximum(ProcedureContext* c, const ProfileSearch& r) {
  if (c->firth_local_maximum_noted || r.higher_point.size() != static_cast<size_t>(r.n)) return;
  c->firth_local_maximum_noted = 1;
  const double scale = scale_factor_in_force(c->scale, c->scale_given);
  std::string point;
  for (int32_t i = 0; i < r.n; ++i) {
    char number[40];
    std::snprintf(number, sizeof number, "=%.6g", r.higher_point[static_cast<size_t>(i)]);
    point += (i ? ", " : "") + std::string(report::parameter_name(c, r.free[i])) + number;
  }
  host_issue_message(372, 5624, 2 * r.higher_f * scale, 2 * r.target * scale, static_cast<int32_t>(point.size()),
                     point.c_str());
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
  r->target = c->fit->fitted_neg2_loglik / 2 / scale_factor_in_force(c->scale, c->scale_given);
  build_null_space(c, r);
  r->singular = c->singular > 0 ? c->singular : 1e-8;
  r->standard_errors.clear();
  r->separation.clear();
  r->separation_known = false;
  r->region_points.clear();
  r->endpoint_points.clear();
  r->irregular = false;
  if (c->covariance == nullptr) return;
  for (int32_t i : r->free) {
    const double variance = c->covariance[static_cast<int64_t>(i) * (i + 3) / 2];
    r->standard_errors.push_back(variance > 0 && std::isfinite(variance) ? std::sqrt(variance) : 0.0);
  }
}

int32_t search_profile_limits(ProcedureContext* c, ProfileSearch* r, const double* full_contrast) {
  take_contrast(*r, full_contrast);
  Evaluator ev(c);
  if (ev.penalised() && r->basis.empty() && !r->separation_known) find_separation(*r, ev);
  const double dot_missing = report::missing();
  int32_t result = 0;
  r->lower_outcome = search_endpoint(c, *r, ev, 1.0, &r->lower);
  if (r->lower_outcome != ProfileOutcome::kFound) {
    r->lower = dot_missing;
    result = 2;
  }
  r->upper_outcome = search_endpoint(c, *r, ev, -1.0, &r->upper);
  if (r->upper_outcome != ProfileOutcome::kFound) {
    r->upper = dot_missing;
    result = 2;
  }
  note_local_maximum(c, *r);
  return result;
}

bool extend_profile_limits(ProcedureContext* c, ProfileSearch* r, const double* full_contrast, double* lower,
                           ProfileOutcome* lower_outcome, double* upper, ProfileOutcome* upper_outcome) {
  if (r->region_points.empty() && r->endpoint_points.empty()) return false;
  take_contrast(*r, full_contrast);
  const double margin = region_margin(*r);
  // A point of the region beyond the limit is the start; otherwise the
  // crossings of the fit's other limits, moved onto the limit's hyperplane,
  // are (a valley of another limit's search can lie on this hyperplane
  // below the level). Copies: the searches below add to both.
  auto search_again = [&](double sign, double* limit, ProfileOutcome* outcome) {
    if (!std::isfinite(*limit)) return false;
    std::vector<std::vector<double>> seeds;
    double at = *limit;
    if (const auto* point = region_point_beyond(*r, sign, *limit, margin)) {
      seeds.push_back(*point);
      at = dot(r->contrast, *point);
    } else if (r->irregular || !r->separation.empty()) {
      seeds = r->endpoint_points;
    }
    if (seeds.empty()) return false;
    // A search again that does not end at a crossing beyond the limit found
    // before leaves that limit as it was.
    Evaluator ev(c);
    double again = *limit;
    if (search_endpoint(c, *r, ev, sign, &again, &seeds, at) != ProfileOutcome::kFound || !(-sign * (again - *limit) > 0))
      return false;
    *limit = again;
    *outcome = ProfileOutcome::kFound;
    return true;
  };
  const bool lower_moved = search_again(1.0, lower, lower_outcome);
  const bool upper_moved = search_again(-1.0, upper, upper_outcome);
  note_local_maximum(c, *r);
  return lower_moved || upper_moved;
}

void MissingProfileLimits::add(ProfileOutcome outcome, const char* option, int32_t iteration_limit, int32_t times) {
  if (outcome == ProfileOutcome::kFound || times <= 0) return;
  total_ += times;
  switch (outcome) {
    case ProfileOutcome::kFlat: flat_ += times; break;
    case ProfileOutcome::kSingular: singular_ += times; break;
    case ProfileOutcome::kNoContrast: no_contrast_ += times; break;
    case ProfileOutcome::kValleys: valleys_[{option, iteration_limit}] += times; break;
    default: iterations_[{option, iteration_limit}] += times; break;
  }
}

void MissingProfileLimits::report() {
  if (total_ == 0) return;
  // The table's words, then one part per reason with its count.
  constexpr int32_t kTableWords[] = {5627, 5628, 5629};
  constexpr int32_t kIterationsPart = 5626, kSingularPart = 5622, kFlatPart = 5620, kNoContrastPart = 5625,
                    kValleysPart = 5623;
  auto text = [](int32_t number, auto... arguments) {
    char buffer[1024] = {};
    host_get_message_text(buffer, sizeof buffer - 1, 372, number, arguments...);
    return std::string(buffer);
  };
  std::string reasons;
  auto add_part = [&](const std::string& part) { reasons += (reasons.empty() ? "" : "; ") + part; };
  for (const auto& [key, count] : iterations_)
    add_part(text(kIterationsPart, count, static_cast<int32_t>(key.first.size()), key.first.c_str(), key.second));
  for (const auto& [key, count] : valleys_)
    add_part(text(kValleysPart, count, static_cast<int32_t>(key.first.size()), key.first.c_str(), key.second));
  if (flat_ > 0) add_part(text(kFlatPart, flat_));
  if (singular_ > 0) add_part(text(kSingularPart, singular_));
  if (no_contrast_ > 0) add_part(text(kNoContrastPart, no_contrast_));
  const std::string table = text(kTableWords[table_]);
  host_issue_message(372, 5621, static_cast<int32_t>(table.size()), table.c_str(), total_,
                     static_cast<int32_t>(reasons.size()), reasons.c_str());
  total_ = singular_ = flat_ = no_contrast_ = 0;
  iterations_.clear();
  valleys_.clear();
}

double profile_likelihood_ratio_pvalue(ProcedureContext* c, double target, const double* full_contrast) {
  const int32_t p = c->parameter_count;
  double variance = 0;
  if (c->covariance) {
    for (int32_t i = 0; i < p; ++i) {
      if (full_contrast[i] == 0 || c->parameter_status[i] != '1') continue;
      for (int32_t j = 0; j < p; ++j) {
        if (full_contrast[j] == 0 || c->parameter_status[j] != '1') continue;
        const int32_t a = std::max(i, j), b = std::min(i, j);
        variance += full_contrast[i] * full_contrast[j] * c->covariance[static_cast<int64_t>(a) * (a + 1) / 2 + b];
      }
    }
  }
  if (!(variance > 0) || !std::isfinite(variance)) return likelihood_ratio_pvalue(c, target, full_contrast);
  const double size = std::sqrt(variance);
  std::vector<double> scaled(full_contrast, full_contrast + p);
  for (double& v : scaled) v /= size;
  return likelihood_ratio_pvalue(c, target, scaled.data());
}
