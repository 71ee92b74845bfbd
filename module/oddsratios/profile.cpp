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
#include "module/frame/host_access.h"
#include "module/data/fit_fields.h"
#include "module/frame/context.h"
#include "module/conditional/optimizer.h"
#include "module/frame/scale_record.h"
#include "module/numeric/normal.h"
#include "module/report/support.h"
#include "platform/nlo_bridge.h"

namespace {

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
    const int32_t p = c_->parameter_count;
    std::fill(full_.begin(), full_.end(), 0.0);
    for (int32_t i = 0; i < r.n; ++i) full_[static_cast<size_t>(r.free[i])] = x[static_cast<size_t>(i)];
    const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
    std::fill(matrix_.begin(), matrix_.end(), 0.0);
    s_->parameters = full_.data();
    s_->information = matrix_.data();
    s_->gradient = matrix_.data() + tri;
    s_->corner = matrix_.data() + tri + p;
    s_->firth_curvature = curvature_.empty() ? nullptr : curvature_.data();
    s_->firth_curvature_made = 0;
    int32_t status = evaluate_likelihood(s_);
    curvature_made_ = !curvature_.empty() && s_->firth_curvature_made != 0;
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
    for (int32_t i = 0; i < r.n; ++i) g[static_cast<size_t>(i)] = -matrix_[static_cast<size_t>(tri + r.free[i])] / scale_;
    reduce_hessian(r, 0, h);
    return status;
  }

  // Whether F is a penalised likelihood (FIRTH), which need not be concave.
  bool penalised() const { return s_->firth == 1; }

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

// One endpoint: s = +1 the lower, -1 the upper.
ProfileOutcome search_endpoint(ProcedureContext* c, ProfileSearch& r, Evaluator& ev, double sign, double* value) {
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
  bool singular = false;
  std::vector<double> tangent;  // H^-1 c at the last accepted point
  auto give_up = [&]() {
    if (level_never_reached(r, ev, previous, tangent, r.target + f_half)) return ProfileOutcome::kFlat;
    return singular ? ProfileOutcome::kSingular : ProfileOutcome::kIterationLimit;
  };
  // A penalised likelihood need not be concave, and its profile can have
  // more than one valley: the search can end where one valley reaches the
  // level while another one, lower there, reaches farther. Each endpoint
  // found is checked: F is minimised over c'x = that value from the
  // estimate moved there along c, by Newton steps within the hyperplane
  // and, where those stay above the level, by the optimiser's quasi-Newton
  // search from the same start (its first steps follow the gradient, which
  // reaches valleys that Newton steps from there do not); a point below
  // the level means the limit lies beyond, and the search goes on from it.
  const bool checked = ev.penalised() && r.basis.empty();
  bool checking = false, check_started = false, quasi_point = false;
  int32_t valleys = 0;
  double found = 0, check_f = 0;
  std::vector<double> check_start;
  auto confirm = [&]() {
    *value = found;
    return ProfileOutcome::kFound;
  };
  // Puts the point the quasi-Newton search reached at c'x = found into x,
  // once per check; the evaluation there judges it (a failed search leaves
  // its start, or a point that is not below the level).
  auto check_ends = [&]() {
    if (quasi_point) return false;
    const int32_t p = c->parameter_count;
    std::vector<double> point(static_cast<size_t>(p), 0.0), contrast(static_cast<size_t>(p), 0.0);
    for (int32_t i = 0; i < n; ++i) {
      point[static_cast<size_t>(r.free[i])] = check_start[static_cast<size_t>(i)];
      contrast[static_cast<size_t>(r.free[i])] = r.contrast[static_cast<size_t>(i)];
    }
    double neg2 = 0;
    minimize_on_hyperplane(c, contrast.data(), found, kNloQuanew, point.data(), &neg2);
    for (int32_t i = 0; i < n; ++i) x[static_cast<size_t>(i)] = point[static_cast<size_t>(r.free[i])];
    quasi_point = true;
    return true;
  };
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
    double gap = r.target + f_half - f;
    if (checking) {
      const bool usable = f != 1.7976931348623157e308 && status == 0;
      if (usable && gap > 4 * r.convergence && gap <= f_half) {
        // Below the level at the endpoint's c'x (and not below the
        // estimate's F): the limit lies beyond; the search goes on from
        // here, with the evaluations of one endpoint afresh (each valley
        // gone on to lies farther, and there are no more of them than
        // evaluations allowed).
        if (++valleys > r.iteration_limit) return give_up();
        r.evaluations = 0;
        checking = false;
        previous = x;
        std::fill(d.begin(), d.end(), 0.0);
        level = gap;
      } else if (quasi_point) {
        return confirm();
      } else if (!usable || (check_started && f > check_f)) {
        if (!check_started || r.evaluations >= r.iteration_limit) {
          if (check_ends()) continue;
          return confirm();
        }
        v /= 2;
        for (int32_t i = 0; i < n; ++i) x[i] = previous[i] - v * d[i];
        continue;
      } else {
        if (step_at(hyperplane_step) != 0 || decrement <= r.convergence || r.evaluations >= r.iteration_limit) {
          if (check_ends()) continue;
          return confirm();
        }
        expand_step(r, du, d);
        previous = x;
        check_f = f;
        check_started = true;
        for (int32_t i = 0; i < n; ++i) x[i] -= d[i];
        v = 1;
        continue;
      }
    }
    if (f == 1.7976931348623157e308) {
      reject = true;
    } else if (std::fabs(gap) > 1.5 * std::min(std::fabs(level), f_half) || status != 0) {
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
        if (!checked) return confirm();
        // The check starts at the estimate moved along c to c'x = found.
        const double moved = (found - dot(r.contrast, r.start)) / dot(r.contrast, r.contrast);
        for (int32_t i = 0; i < n; ++i) x[i] = r.start[i] + moved * r.contrast[i];
        previous = x;
        check_start = x;
        std::fill(d.begin(), d.end(), 0.0);
        checking = true;
        check_started = false;
        quasi_point = false;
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
}

int32_t search_profile_limits(ProcedureContext* c, ProfileSearch* r, const double* full_contrast) {
  r->contrast.assign(static_cast<size_t>(r->n), 0.0);
  for (int32_t i = 0; i < r->n; ++i) r->contrast[static_cast<size_t>(i)] = full_contrast[r->free[i]];
  Evaluator ev(c);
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
  return result;
}

void MissingProfileLimits::add(ProfileOutcome outcome, const char* option, int32_t iteration_limit, int32_t times) {
  if (outcome == ProfileOutcome::kFound || times <= 0) return;
  total_ += times;
  switch (outcome) {
    case ProfileOutcome::kFlat: flat_ += times; break;
    case ProfileOutcome::kSingular: singular_ += times; break;
    case ProfileOutcome::kNoContrast: no_contrast_ += times; break;
    default: iterations_[{option, iteration_limit}] += times; break;
  }
}

void MissingProfileLimits::report() {
  if (total_ == 0) return;
  // The table's words, then one part per reason with its count.
  constexpr int32_t kTableWords[] = {5627, 5628, 5629};
  constexpr int32_t kIterationsPart = 5626, kSingularPart = 5622, kFlatPart = 5620, kNoContrastPart = 5625;
  auto text = [](int32_t number, auto... arguments) {
    char buffer[1024] = {};
    host_get_message_text(buffer, sizeof buffer - 1, 372, number, arguments...);
    return std::string(buffer);
  };
  std::string reasons;
  auto add_part = [&](const std::string& part) { reasons += (reasons.empty() ? "" : "; ") + part; };
  for (const auto& [key, count] : iterations_)
    add_part(text(kIterationsPart, count, static_cast<int32_t>(key.first.size()), key.first.c_str(), key.second));
  if (flat_ > 0) add_part(text(kFlatPart, flat_));
  if (singular_ > 0) add_part(text(kSingularPart, singular_));
  if (no_contrast_ > 0) add_part(text(kNoContrastPart, no_contrast_));
  const std::string table = text(kTableWords[table_]);
  host_issue_message(372, 5621, static_cast<int32_t>(table.size()), table.c_str(), total_,
                     static_cast<int32_t>(reasons.size()), reasons.c_str());
  total_ = singular_ = flat_ = no_contrast_ = 0;
  iterations_.clear();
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
