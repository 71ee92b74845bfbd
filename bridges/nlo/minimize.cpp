// The minimization techniques. Every technique works in the subspace that
// the equality constraints (fixed parameters included) and the active
// inequality constraints leave free: x = x0 + Z y with Z an orthonormal
// basis of their null space. Inequalities are kept by an active-set rule:
// a step stops at the first inequality it would cross, which becomes active;
// an active inequality whose Lagrange multiplier turns negative is dropped.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "bridges/nlo/nlo.h"

namespace nlo {

namespace {

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kHuge = 1.7976931348623157e308;

using Vec = std::vector<double>;

double dot(const Vec& a, const Vec& b) {
  double s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

double value_or(double v, double fallback) { return is_missing(v) ? fallback : v; }

struct Minimizer {
  OptimizerBridge* b;
  NloOptions* o;
  NloRun* r;
  int32_t n = 0;
  // Constraint rows a (n each) and right-hand sides; the first `equalities`
  // are equalities, the rest inequalities a'x >= c.
  std::vector<Vec> rows;
  Vec rhs;
  int32_t equalities = 0;
  std::vector<char> active;  // per row: in the working set
  std::vector<char> fixed;   // per parameter: equal bounds
  Vec fixed_value;
  // The technique works on u = scale * x: each parameter divided by the
  // square root of its curvature at the start, so that the problem it sees
  // does not depend on the units of the columns (empty: no scaling).
  Vec scale;
  // The analytic derivatives at the start, in the caller's parameters,
  // kept from the choice of the scale for the first evaluation.
  struct {
    bool valid = false;
    Vec at;  // the start in the scaled parameters
    double value = 0;
    Vec gradient, hessian;
  } start;
  // Current point and derivatives (of the scaled problem).
  Vec x, g, h;  // h full n x n
  double f = 0;
  bool have_hessian = false;
  // Criteria and limits.
  double crit[kNloCriteria];
  double max_iterations = 200, max_calls = kHuge;
  double fsize = 0, xsize = 0;
  double deadline = 0;
  int32_t technique = kNloNewrap;

  // ---- evaluations --------------------------------------------------------
  double unit(int32_t i) const { return scale.empty() ? 1.0 : scale[static_cast<size_t>(i)]; }
  // The caller's parameters of a point of the scaled problem.
  Vec unscaled(const Vec& at) const {
    Vec out(at);
    for (int32_t i = 0; i < n; ++i) out[i] /= unit(i);
    return out;
  }
  int32_t call(NloEvalFn fn, const Vec& at) {
    for (int32_t i = 0; i < n; ++i) r->x[i] = at[i] / unit(i);
    return fn(b);
  }
  bool objective(const Vec& at, double* value) {
    if (call(r->objective, at) != 0 || !std::isfinite(r->f)) return false;
    *value = r->f;
    return true;
  }
  // Gradient by central differences of the objective.
  bool difference_gradient(const Vec& at, Vec& grad) {
    Vec t = at;
    grad.assign(static_cast<size_t>(n), 0.0);
    for (int32_t i = 0; i < n; ++i) {
      const double step = std::cbrt(kEps) * std::max(1.0, std::fabs(at[i]));
      double fp, fm;
      t[i] = at[i] + step;
      if (!objective(t, &fp)) return false;
      t[i] = at[i] - step;
      if (!objective(t, &fm)) return false;
      t[i] = at[i];
      grad[i] = (fp - fm) / (2 * step);
    }
    return true;
  }
  bool gradient_at(const Vec& at, double* value, Vec& grad) {
    if (r->objective_gradient && o->gradient_method != 4) {
      if (call(r->objective_gradient, at) != 0 || !std::isfinite(r->f)) return false;
      *value = r->f;
      grad.assign(r->gradient, r->gradient + n);
      for (int32_t i = 0; i < n; ++i) grad[i] /= unit(i);
      return true;
    }
    if (!difference_gradient(at, grad)) return false;
    return objective(at, value);
  }
  // Hessian: analytic, or differences of analytic gradients (method 6 or an
  // analytic gradient), or second differences of the objective.
  bool hessian_at(const Vec& at, double* value, Vec& grad, Vec& hess) {
    hess.assign(static_cast<size_t>(n) * n, 0.0);
    if (r->objective_gradient_hessian && o->hessian_method == 0 && o->gradient_method != 4) {
      if (call(r->objective_gradient_hessian, at) != 0 || !std::isfinite(r->f)) return false;
      *value = r->f;
      grad.assign(r->gradient, r->gradient + n);
      for (int32_t i = 0; i < n; ++i) grad[i] /= unit(i);
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j <= i; ++j)
          hess[i * n + j] = hess[j * n + i] =
              r->hessian[i * (i + 1) / 2 + j] / (unit(static_cast<int32_t>(i)) * unit(static_cast<int32_t>(j)));
      return true;
    }
    const bool analytic_gradient = r->objective_gradient && o->gradient_method != 4;
    Vec t = at;
    if (analytic_gradient && o->hessian_method == 6) {
      Vec gp, gm;
      double fv;
      for (int32_t i = 0; i < n; ++i) {
        const double step = std::cbrt(kEps) * std::max(1.0, std::fabs(at[i]));
        t[i] = at[i] + step;
        if (!gradient_at(t, &fv, gp)) return false;
        t[i] = at[i] - step;
        if (!gradient_at(t, &fv, gm)) return false;
        t[i] = at[i];
        for (int32_t j = 0; j < n; ++j) hess[static_cast<size_t>(i) * n + j] = (gp[j] - gm[j]) / (2 * step);
      }
      for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < i; ++j)
          hess[static_cast<size_t>(i) * n + j] = hess[static_cast<size_t>(j) * n + i] =
              0.5 * (hess[static_cast<size_t>(i) * n + j] + hess[static_cast<size_t>(j) * n + i]);
    } else {
      double f0;
      if (!objective(at, &f0)) return false;
      Vec step(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) step[i] = std::pow(kEps, 0.25) * std::max(1.0, std::fabs(at[i]));
      for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j <= i; ++j) {
          double v[4];
          const double si[4] = {1, 1, -1, -1}, sj[4] = {1, -1, 1, -1};
          for (int k = 0; k < 4; ++k) {
            t = at;
            t[i] += si[k] * step[i];
            t[j] += sj[k] * step[j];
            if (!objective(t, &v[k])) return false;
          }
          hess[static_cast<size_t>(i) * n + j] = hess[static_cast<size_t>(j) * n + i] =
              (v[0] - v[1] - v[2] + v[3]) / (4 * step[i] * step[j]);
        }
      }
    }
    return gradient_at(at, value, grad);
  }
  bool evaluate(const Vec& at, bool want_hessian) {
    double value;
    Vec grad, hess;
    bool ok;
    if (start.valid && at == start.at) {
      // The derivatives the scale was chosen from, at this very point.
      value = start.value;
      grad = start.gradient;
      hess = start.hessian;
      for (int32_t i = 0; i < n; ++i) {
        grad[i] /= unit(i);
        for (int32_t j = 0; j < n; ++j) hess[static_cast<size_t>(i) * n + j] /= unit(i) * unit(j);
      }
      r->evaluations += 1;
      r->gradient_evaluations += 1;
      if (want_hessian) r->hessian_evaluations += 1;
      ok = true;
    } else {
      ok = want_hessian ? hessian_at(at, &value, grad, hess) : gradient_at(at, &value, grad);
    }
    start.valid = false;
    if (!ok) return false;
    x = at;
    f = value;
    g = grad;
    if (want_hessian) h = hess;
    have_hessian = want_hessian;
    return true;
  }

  // ---- constraints and the working subspace ---------------------------------
  bool read_constraints() {
    rows.clear();
    rhs.clear();
    equalities = 0;
    fixed.assign(static_cast<size_t>(n), 0);
    fixed_value.assign(static_cast<size_t>(n), 0.0);
    // Bounds: equal bounds fix a parameter, finite ones are inequalities.
    std::vector<Vec> ineq_rows;
    Vec ineq_rhs;
    if (o->bounds && o->lower && o->upper) {
      for (int32_t i = 0; i < n; ++i) {
        double lo = o->lower[i], up = o->upper[i];
        if (lo > up) return false;
        Vec a(static_cast<size_t>(n), 0.0);
        a[i] = 1.0;
        if (lo > -kHuge) lo *= unit(i);
        if (up < kHuge) up *= unit(i);
        if (lo == up) {
          fixed[i] = 1;
          fixed_value[i] = lo;
          rows.push_back(a);
          rhs.push_back(lo);
          ++equalities;
          continue;
        }
        if (lo > -kHuge) {
          ineq_rows.push_back(a);
          ineq_rhs.push_back(lo);
        }
        if (up < kHuge) {
          a[i] = -1.0;
          ineq_rows.push_back(a);
          ineq_rhs.push_back(-up);
        }
      }
    }
    if (o->constraints && o->constraint_count > 0) {
      for (int32_t k = 0; k < o->constraint_count; ++k) {
        Vec a(static_cast<size_t>(n), 0.0);
        double c = 0;
        if (r->constraint(b, k, a.data(), &c) != 0) return false;
        for (int32_t i = 0; i < n; ++i) a[i] /= unit(i);
        // Each row is held with unit length (the constraint it states is
        // the same): whether it is negligible, or dependent on the others,
        // is then judged by its direction alone, not by its size in the
        // scaled parameters, which the columns' units and the weights set.
        if (const double length = std::sqrt(dot(a, a)); length > 0 && std::isfinite(length)) {
          for (double& e : a) e /= length;
          c /= length;
        }
        if (k < o->equality_count) {
          rows.insert(rows.begin() + equalities, a);
          rhs.insert(rhs.begin() + equalities, c);
          ++equalities;
        } else {
          ineq_rows.push_back(a);
          ineq_rhs.push_back(c);
        }
      }
    }
    for (size_t k = 0; k < ineq_rows.size(); ++k) {
      rows.push_back(ineq_rows[k]);
      rhs.push_back(ineq_rhs[k]);
    }
    active.assign(rows.size(), 0);
    for (int32_t k = 0; k < equalities; ++k) active[k] = 1;
    return true;
  }
  // The rows of the working set, the orthonormal basis Z (n x r, column
  // major) of their null space, and the pseudo-inverse pieces of M'M.
  void working_rows(std::vector<const Vec*>& m) const {
    m.clear();
    for (size_t k = 0; k < rows.size(); ++k)
      if (active[k]) m.push_back(&rows[k]);
  }
  bool basis(Vec& z, int32_t* dim, Vec* range = nullptr, Vec* range_values = nullptr) const {
    std::vector<const Vec*> m;
    working_rows(m);
    if (m.empty()) {
      z.assign(static_cast<size_t>(n) * n, 0.0);
      for (int32_t i = 0; i < n; ++i) z[static_cast<size_t>(i) * n + i] = 1.0;
      *dim = n;
      if (range) range->clear();
      return true;
    }
    Vec a(static_cast<size_t>(n) * n, 0.0), w;
    for (const Vec* row : m)
      for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) a[static_cast<size_t>(j) * n + i] += (*row)[i] * (*row)[j];
    if (!symmetric_eigen(a, n, w)) return false;
    // The rows have unit length: an eigenvalue is negligible against the
    // largest, with no floor.
    const double top = std::fabs(w[static_cast<size_t>(n) - 1]);
    z.clear();
    if (range) range->clear();
    if (range_values) range_values->clear();
    int32_t r_dim = 0;
    for (int32_t k = 0; k < n; ++k) {
      const double* v = &a[static_cast<size_t>(k) * n];
      if (w[k] <= 1e-10 * top) {
        z.insert(z.end(), v, v + n);
        for (int32_t i = 0; i < n; ++i)
          if (fixed[i]) z[z.size() - static_cast<size_t>(n) + i] = 0.0;
        ++r_dim;
      } else if (range) {
        range->insert(range->end(), v, v + n);
        range_values->push_back(w[k]);
      }
    }
    *dim = r_dim;
    return true;
  }
  // Moves x to the nearest point that satisfies the working set exactly.
  bool project(Vec& at) const {
    std::vector<const Vec*> m;
    working_rows(m);
    if (m.empty()) return true;
    Vec z, range, values;
    int32_t dim;
    if (!basis(z, &dim, &range, &values)) return false;
    // dx = (M'M)^+ M'(c - M x).
    Vec t(static_cast<size_t>(n), 0.0);
    size_t idx = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
      if (!active[k]) continue;
      double resid = rhs[k];
      for (int32_t i = 0; i < n; ++i) resid -= rows[k][i] * at[i];
      for (int32_t i = 0; i < n; ++i) t[i] += rows[k][i] * resid;
      ++idx;
    }
    for (size_t q = 0; q < values.size(); ++q) {
      const double* v = &range[q * n];
      double s = 0;
      for (int32_t i = 0; i < n; ++i) s += v[i] * t[i];
      s /= values[q];
      for (int32_t i = 0; i < n; ++i) at[i] += s * v[i];
    }
    snap(at);
    return true;
  }
  // Parameters fixed by their bounds hold the bound exactly.
  void snap(Vec& at) const {
    for (int32_t i = 0; i < n; ++i)
      if (fixed[i]) at[i] = fixed_value[i];
  }
  double slack(size_t k, const Vec& at) const {
    double s = -rhs[k];
    for (int32_t i = 0; i < n; ++i) s += rows[k][i] * at[i];
    return s;
  }
  // Largest step fraction along s that keeps the inactive inequalities, and
  // the row that blocks it (-1 none).
  double step_limit(const Vec& s, int32_t* blocking) const {
    double limit = kHuge;
    *blocking = -1;
    for (size_t k = static_cast<size_t>(equalities); k < rows.size(); ++k) {
      if (active[k]) continue;
      double as = 0;
      for (int32_t i = 0; i < n; ++i) as += rows[k][i] * s[i];
      if (as >= -1e-14 * std::sqrt(dot(s, s))) continue;
      const double t = std::max(0.0, slack(k, x)) / -as;
      if (t < limit) {
        limit = t;
        *blocking = static_cast<int32_t>(k);
      }
    }
    return limit;
  }
  // Drops the active inequality with the most negative multiplier; true when
  // one was dropped.
  bool release_constraint() {
    std::vector<size_t> act;
    for (size_t k = static_cast<size_t>(equalities); k < rows.size(); ++k)
      if (active[k]) act.push_back(k);
    if (act.empty()) return false;
    std::vector<size_t> all;
    for (size_t k = 0; k < rows.size(); ++k)
      if (active[k]) all.push_back(k);
    const int32_t m = static_cast<int32_t>(all.size());
    // lambda = (M M')^+ M g.
    Vec mm(static_cast<size_t>(m) * m), w, mg(static_cast<size_t>(m));
    for (int32_t i = 0; i < m; ++i) {
      mg[i] = dot(rows[all[i]], g);
      for (int32_t j = 0; j < m; ++j) mm[static_cast<size_t>(j) * m + i] = dot(rows[all[i]], rows[all[j]]);
    }
    if (!symmetric_eigen(mm, m, w)) return false;
    Vec lambda(static_cast<size_t>(m), 0.0);
    const double top = std::fabs(w[static_cast<size_t>(m) - 1]);
    for (int32_t q = 0; q < m; ++q) {
      if (w[q] <= 1e-12 * top) continue;
      const double* v = &mm[static_cast<size_t>(q) * m];
      double s = 0;
      for (int32_t i = 0; i < m; ++i) s += v[i] * mg[i];
      for (int32_t i = 0; i < m; ++i) lambda[i] += v[i] * s / w[q];
    }
    int32_t worst = -1;
    // A multiplier is negative beyond rounding relative to the gradient.
    double most = -1e-8 * std::sqrt(dot(g, g));
    for (int32_t i = 0; i < m; ++i)
      if (all[i] >= static_cast<size_t>(equalities) && lambda[i] < most) {
        most = lambda[i];
        worst = i;
      }
    if (worst < 0) return false;
    active[all[worst]] = 0;
    return true;
  }

  // ---- criteria ---------------------------------------------------------------
  // Gradient-type criteria at the current point; curvature = g' H^-1 g in the
  // subspace (negative when unknown).
  // `largest` is the largest element of the caller's gradient in the subspace.
  int32_t gradient_criterion(double largest, double curvature) const {
    const double size = std::max(std::fabs(f), fsize);
    if (crit[0] > -kHuge && f <= crit[0]) return 1;
    if (crit[2] > 0 && largest <= crit[2]) return 3;
    if (curvature >= 0 && crit[5] > 0 && size > 0 && curvature / size <= crit[5]) return 6;
    if (curvature >= 0 && crit[5] > 0 && size == 0 && curvature <= crit[5]) return 6;
    if (curvature >= 0 && crit[7] > 0 && size > 0 && 0.5 * curvature / size <= crit[7]) return 8;
    if (crit[8] > 0 && have_hessian) {
      double worst = 0;
      for (int32_t i = 0; i < n; ++i) {
        const double d = std::fabs(h[static_cast<size_t>(i) * n + i]);
        if (d > 0 && size > 0) worst = std::max(worst, g[i] * g[i] / (size * d));
      }
      if (std::sqrt(worst) <= crit[8]) return 9;
    }
    return 0;
  }
  // The largest element of the gradient Z gr in the caller's parameters.
  double largest_gradient(const Vec& z, int32_t dim, const Vec& gr) const {
    double largest = 0;
    for (int32_t i = 0; i < n; ++i) {
      double v = 0;
      for (int32_t q = 0; q < dim; ++q) v += z[static_cast<size_t>(q) * n + i] * gr[q];
      largest = std::max(largest, std::fabs(v * unit(i)));
    }
    return largest;
  }
  int32_t step_criterion(const Vec& old_x, double old_f) const {
    const double df = std::fabs(old_f - f);
    if (crit[1] > 0 && df <= crit[1]) return 2;
    double dx2 = 0, rel = 0;
    for (int32_t i = 0; i < n; ++i) {
      // The step's own criteria read the caller's parameters.
      const double xi = x[i] / unit(i), oi = old_x[i] / unit(i);
      const double d = std::fabs(xi - oi);
      dx2 += d * d;
      const double den = std::max({std::fabs(xi), std::fabs(oi), xsize});
      rel = std::max(rel, den > 0 ? d / den : d);
    }
    if (crit[3] > 0 && std::sqrt(dx2) <= crit[3]) return 4;
    if (crit[4] > 0 && df / std::max(std::fabs(old_f), fsize > 0 ? fsize : kEps) <= crit[4]) return 5;
    if (crit[6] > 0 && rel <= crit[6]) return 7;
    return 0;
  }

  bool out_of_calls() const {
    if (r->evaluations >= max_calls) return true;
    if (deadline > 0) {
      const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
      if (now > deadline) return true;
    }
    return false;
  }

  void publish() {
    for (int32_t i = 0; i < n; ++i) o->x[i] = x[i] / unit(i);
    r->f = f;
    double largest = 0;
    for (int32_t i = 0; i < n && i < static_cast<int32_t>(g.size()); ++i) largest = std::max(largest, std::fabs(g[i] * unit(i)));
    r->largest_gradient = largest;
  }
  void history(NloHistoryFn fn) {
    if (!fn) return;
    publish();
    fn(b);
  }

  // Line search of the gradient-only techniques (strong Wolfe conditions);
  // leaves the point at the accepted step, or restores it and gives false.
  bool wolfe_search(const Vec& s, double alpha_max, double alpha0, double* alpha_out) {
    const Vec x0 = x, g0 = g;
    const double f0 = f, d0 = dot(g, s);
    if (!(d0 < 0)) return false;
    const double c1 = 1e-4, c2 = technique == kNloCongra ? 0.1 : 0.9;
    auto at = [&](double t, double* ft, double* dt) {
      Vec trial = x0;
      for (int32_t i = 0; i < n; ++i) trial[i] += t * s[i];
      snap(trial);
      if (!evaluate(trial, false)) return false;
      *ft = f;
      *dt = dot(g, s);
      return std::isfinite(*ft);
    };
    auto zoom = [&](double lo, double flo, double dlo, double hi, double fhi) {
      for (int32_t it = 0; it < 60; ++it) {
        const double width = hi - lo;
        double t = lo - dlo * width * width / (2 * (fhi - flo - dlo * width));
        const double a = std::min(lo, hi), b = std::max(lo, hi);
        if (!std::isfinite(t) || t < a + 0.1 * (b - a) || t > b - 0.1 * (b - a)) t = 0.5 * (lo + hi);
        // A failed evaluation leaves ft unset: the step then counts as too long.
        double ft = kHuge, dt = 0;
        const bool ok = at(t, &ft, &dt);
        if (!ok || ft > f0 + c1 * t * d0 || ft >= flo) {
          hi = t;
          fhi = ok ? ft : kHuge;
        } else {
          if (std::fabs(dt) <= -c2 * d0) return t;
          if (dt * (hi - lo) >= 0) {
            hi = lo;
            fhi = flo;
          }
          lo = t;
          flo = ft;
          dlo = dt;
        }
        if (std::fabs(hi - lo) <= 1e-15 * std::max(1.0, std::fabs(lo))) break;
        if (out_of_calls()) break;
      }
      return lo;
    };
    double previous = 0, f_previous = f0, d_previous = d0;
    double a = std::min(alpha0, alpha_max);
    double chosen = -1;
    for (int32_t it = 0; it < 60; ++it) {
      double fa = kHuge, da = 0;
      const bool ok = at(a, &fa, &da);
      if (!ok || fa > f0 + c1 * a * d0 || (it > 0 && fa >= f_previous)) {
        chosen = zoom(previous, f_previous, d_previous, a, ok ? fa : kHuge);
        break;
      }
      if (std::fabs(da) <= -c2 * d0 || a >= alpha_max) {
        chosen = a;
        break;
      }
      if (da >= 0) {
        chosen = zoom(a, fa, da, previous, f_previous);
        break;
      }
      previous = a;
      f_previous = fa;
      d_previous = da;
      a = std::min(2 * a, alpha_max);
      if (out_of_calls()) break;
    }
    if (!(chosen > 0)) {
      x = x0;
      f = f0;
      g = g0;
      return false;
    }
    Vec trial = x0;
    for (int32_t i = 0; i < n; ++i) trial[i] += chosen * s[i];
    snap(trial);
    if (!evaluate(trial, false) || !(f <= f0)) {
      x = x0;
      f = f0;
      g = g0;
      return false;
    }
    *alpha_out = chosen;
    return true;
  }

  // The scale of each parameter: the power of two nearest below the square
  // root of the curvature of the objective in it at the start (1 where that
  // is not positive, and for a parameter fixed by its bounds). A covariate in other units then gives
  // the technique the same problem. The evaluations made here are not
  // counted against the fit.
  void choose_scale() {
    scale.clear();
    if (n == 0) return;
    const double counted[3] = {r->evaluations, r->gradient_evaluations, r->hessian_evaluations};
    const bool analytic = r->objective_gradient_hessian && o->hessian_method == 0 && o->gradient_method != 4;
    Vec chosen(static_cast<size_t>(n), 1.0);
    // Differences take their steps in the scaled parameters: a second
    // round refines a scale found with steps in the caller's units.
    for (int32_t round = 0; round < (analytic ? 1 : 2); ++round) {
      Vec at(x);
      for (int32_t i = 0; i < n; ++i) at[i] *= unit(i);
      double value;
      Vec grad, hess;
      if (!hessian_at(at, &value, grad, hess)) break;
      if (analytic) {
        start.valid = true;
        start.value = value;
        start.gradient = grad;
        start.hessian = hess;
      }
      for (int32_t i = 0; i < n; ++i) {
        const double d = hess[static_cast<size_t>(i) * n + i];
        // A power of two: the scaling and its undoing are exact, so a start
        // that is not moved comes back bit for bit and constraints hold as
        // exactly as they were given.
        if (std::isfinite(d) && d > 0) chosen[i] = std::ldexp(chosen[i], std::ilogb(std::sqrt(d)));
      }
      if (o->bounds && o->lower && o->upper)
        for (int32_t i = 0; i < n; ++i)
          if (o->lower[i] == o->upper[i]) chosen[i] = 1.0;
      scale = chosen;
    }
    if (start.valid) {
      start.at = x;
      for (int32_t i = 0; i < n; ++i) start.at[i] *= unit(i);
    }
    r->evaluations = counted[0];
    r->gradient_evaluations = counted[1];
    r->hessian_evaluations = counted[2];
  }
  int32_t descent();
  int32_t simplex();
  double true_curvature(const Vec& z, int32_t dim, double* step = nullptr, Vec* vectors = nullptr, Vec* values = nullptr);
  int32_t optimum_reached(const Vec& z, int32_t dim, double criterion);
  int32_t finish(int32_t code);
};

// Reduced quantities: gr = Z'g, hr = Z'HZ (r x r, column-major).
void reduce(const Minimizer& m, const Vec& z, int32_t dim, const Vec& full_g, const Vec* full_h, Vec& gr, Vec* hr) {
  const int32_t n = m.n;
  gr.assign(static_cast<size_t>(dim), 0.0);
  for (int32_t q = 0; q < dim; ++q)
    for (int32_t i = 0; i < n; ++i) gr[q] += z[static_cast<size_t>(q) * n + i] * full_g[i];
  if (!hr || !full_h) return;
  Vec hz(static_cast<size_t>(n) * dim, 0.0);
  for (int32_t q = 0; q < dim; ++q)
    for (int32_t i = 0; i < n; ++i) {
      double s = 0;
      for (int32_t j = 0; j < n; ++j) s += (*full_h)[static_cast<size_t>(i) * n + j] * z[static_cast<size_t>(q) * n + j];
      hz[static_cast<size_t>(q) * n + i] = s;
    }
  hr->assign(static_cast<size_t>(dim) * dim, 0.0);
  for (int32_t a = 0; a < dim; ++a)
    for (int32_t c = 0; c < dim; ++c) {
      double s = 0;
      for (int32_t i = 0; i < n; ++i) s += z[static_cast<size_t>(a) * n + i] * hz[static_cast<size_t>(c) * n + i];
      (*hr)[static_cast<size_t>(c) * dim + a] = s;
    }
}

// Solves (H + shift I) d = -g through the eigen-decomposition (v, w) of H.
Vec shifted_step(const Vec& v, const Vec& w, const Vec& gr, double shift) {
  const size_t dim = gr.size();
  Vec d(dim, 0.0);
  for (size_t q = 0; q < dim; ++q) {
    const double* e = &v[q * dim];
    double s = 0;
    for (size_t i = 0; i < dim; ++i) s += e[i] * gr[i];
    const double den = w[q] + shift;
    if (den <= 0) continue;
    for (size_t i = 0; i < dim; ++i) d[i] -= e[i] * s / den;
  }
  return d;
}

// g' (H + shift)^-1 g for the same decomposition.
double curvature_of(const Vec& v, const Vec& w, const Vec& gr, double shift) {
  const size_t dim = gr.size();
  double total = 0;
  for (size_t q = 0; q < dim; ++q) {
    const double* e = &v[q * dim];
    double s = 0;
    for (size_t i = 0; i < dim; ++i) s += e[i] * gr[i];
    if (w[q] + shift > 0) total += s * s / (w[q] + shift);
  }
  return total;
}

double norm(const Vec& a) { return std::sqrt(dot(a, a)); }

// Trust-region step of length at most radius for the model g'd + d'Hd/2.
Vec trust_step(const Vec& v, const Vec& w, const Vec& gr, double radius, bool* boundary) {
  const double low = std::max(0.0, -w[0]);
  *boundary = false;
  if (w[0] > 0) {
    Vec d = shifted_step(v, w, gr, 0.0);
    if (norm(d) <= radius) return d;
  }
  double lo = low, hi = low + norm(gr) / radius + 1.0;
  while (norm(shifted_step(v, w, gr, hi)) > radius) hi *= 2;
  if (lo == 0 && w[0] <= 0) lo = 1e-300;
  for (int it = 0; it < 200; ++it) {
    const double mid = 0.5 * (lo + hi);
    if (norm(shifted_step(v, w, gr, mid)) > radius) lo = mid;
    else hi = mid;
    if (hi - lo <= 1e-14 * hi) break;
  }
  *boundary = true;
  return shifted_step(v, w, gr, hi);
}

int32_t Minimizer::descent() {
  const bool newton = technique == kNloNewrap || technique == kNloOldrap || technique == kNloNrridg ||
                      technique == kNloTrureg;
  const bool bfgs = technique == kNloQuanew || technique == kNloDbldog;
  const bool trust = technique == kNloTrureg || technique == kNloDbldog;
  if (!evaluate(x, newton)) return -2;
  history(r->history_begin);
  double radius = value_or(o->instep, 0.0) > 0 ? o->instep : std::max(1.0, norm(x));
  double ridge = technique == kNloNrridg ? value_or(o->ridge_init, 0.0) : 0.0;
  Vec bmat;  // quasi-Newton approximation of the reduced Hessian
  double previous_slope = 0, last_alpha = 1;
  Vec previous_direction, previous_gr;
  int32_t subspace_version = -1, version = 0, since_restart = 0;
  bool from_true_hessian = false;  // bmat was set from the true Hessian
  const double min_iterations = value_or(o->min_iterations, 0.0);
  for (;;) {
    Vec z;
    int32_t dim;
    if (!basis(z, &dim)) return -3;
    Vec gr, hr;
    if (newton) reduce(*this, z, dim, g, &h, gr, &hr);
    else reduce(*this, z, dim, g, nullptr, gr, nullptr);
    if (subspace_version != version) {
      // A new working set starts the quasi-Newton matrix and the conjugate
      // directions afresh.
      subspace_version = version;
      bmat.assign(static_cast<size_t>(dim) * dim, 0.0);
      from_true_hessian = false;
      const double scale = 1.0;
      for (int32_t i = 0; i < dim; ++i) bmat[static_cast<size_t>(i) * dim + i] = scale;
      previous_direction.clear();
      since_restart = 0;
    }
    // Model matrix and its decomposition.
    Vec v, w;
    if (newton) {
      v = hr;
    } else if (bfgs) {
      v = bmat;
    }
    if ((newton || bfgs) && !symmetric_eigen(v, dim, w)) return -3;
    double curvature = -1;
    if ((newton || bfgs) && dim > 0) curvature = curvature_of(v, w, gr, w[0] > 0 ? 0.0 : -w[0] + 1e-8);
    if (technique == kNloCongra) curvature = dot(gr, gr);
    if (dim == 0) curvature = 0;
    r->iterations = r->iterations;  // unchanged until a step is taken
    if (r->iterations >= min_iterations) {
      const double largest = largest_gradient(z, dim, gr);
      int32_t c = gradient_criterion(largest, curvature);
      if (c != 0 && !newton && dim > 0 && (c == 6 || c == 8)) {
        // A relative gradient met under an approximate Hessian (or none)
        // is judged again with the true one: a badly spread problem can
        // pass for converged far from its optimum.
        Vec thr, tw;
        const double true_value = true_curvature(z, dim, nullptr, &thr, &tw);
        if (true_value < 0) return -2;
        c = gradient_criterion(largest, true_value);
        if (c == 0) {
          // Not converged: the approximation starts again from the true
          // Hessian (made positive definite); conjugate gradients go on.
          if (bfgs) {
            const double top = std::max(1e-300, std::fabs(tw[static_cast<size_t>(dim) - 1]));
            bmat.assign(static_cast<size_t>(dim) * dim, 0.0);
            for (int32_t q = 0; q < dim; ++q) {
              const double* e = &thr[static_cast<size_t>(q) * dim];
              const double lambda = std::max(std::fabs(tw[q]), 1e-8 * top);
              for (int32_t i = 0; i < dim; ++i)
                for (int32_t j = 0; j < dim; ++j) bmat[static_cast<size_t>(j) * dim + i] += lambda * e[i] * e[j];
            }
            v = bmat;
            if (!symmetric_eigen(v, dim, w)) return -3;
            from_true_hessian = true;
            previous_direction.clear();
          }
        }
      }
      if (c != 0) {
        if (!release_constraint()) return c;
        ++version;
        continue;
      }
    }
    if (r->iterations >= max_iterations) return -8;
    if (out_of_calls()) return -8;
    // Direction in the subspace.
    Vec d;
    bool on_boundary = false;
    double predicted = 0;
    if (technique == kNloCongra) {
      d.assign(static_cast<size_t>(dim), 0.0);
      const int32_t restart = static_cast<int32_t>(value_or(o->restart, static_cast<double>(std::max(dim, 1))));
      double beta = 0;
      if (!previous_direction.empty() && since_restart < restart) {
        double num = 0;
        for (int32_t i = 0; i < dim; ++i) num += gr[i] * (gr[i] - previous_gr[i]);
        const double den = dot(previous_gr, previous_gr);
        beta = den > 0 ? std::max(0.0, num / den) : 0.0;
      } else {
        since_restart = 0;
      }
      for (int32_t i = 0; i < dim; ++i) d[i] = -gr[i] + (beta > 0 ? beta * previous_direction[i] : 0.0);
      if (dot(d, gr) >= 0) {
        for (int32_t i = 0; i < dim; ++i) d[i] = -gr[i];
        since_restart = 0;
      }
      ++since_restart;
    } else if (trust) {
      if (technique == kNloDbldog) {
        // Dogleg between the Cauchy point and the quasi-Newton point.
        Vec pn = shifted_step(v, w, gr, w[0] > 0 ? 0.0 : -w[0] + 1e-8);
        if (norm(pn) <= radius) {
          d = pn;
        } else {
          Vec bg(static_cast<size_t>(dim), 0.0);
          for (int32_t i = 0; i < dim; ++i)
            for (int32_t j = 0; j < dim; ++j) bg[i] += bmat[static_cast<size_t>(j) * dim + i] * gr[j];
          const double gbg = dot(gr, bg);
          const double tau = gbg > 0 ? dot(gr, gr) / gbg : radius / std::max(norm(gr), 1e-300);
          Vec pc(static_cast<size_t>(dim));
          for (int32_t i = 0; i < dim; ++i) pc[i] = -tau * gr[i];
          if (norm(pc) >= radius) {
            const double s = radius / norm(pc);
            d = pc;
            for (double& e : d) e *= s;
          } else {
            Vec diff(static_cast<size_t>(dim));
            for (int32_t i = 0; i < dim; ++i) diff[i] = pn[i] - pc[i];
            const double a = dot(diff, diff), bq = 2 * dot(pc, diff), cq = dot(pc, pc) - radius * radius;
            const double t = (-bq + std::sqrt(std::max(0.0, bq * bq - 4 * a * cq))) / (2 * a);
            d = pc;
            for (int32_t i = 0; i < dim; ++i) d[i] += t * diff[i];
          }
          on_boundary = true;
        }
      } else {
        d = trust_step(v, w, gr, radius, &on_boundary);
      }
      // Predicted decrease of the quadratic model.
      Vec hd(static_cast<size_t>(dim), 0.0);
      const Vec& model = newton ? hr : bmat;
      for (int32_t i = 0; i < dim; ++i)
        for (int32_t j = 0; j < dim; ++j) hd[i] += model[static_cast<size_t>(j) * dim + i] * d[j];
      predicted = -(dot(gr, d) + 0.5 * dot(d, hd));
    } else {
      double shift = 0;
      if (newton) {
        const double top = std::max(1.0, std::fabs(w[static_cast<size_t>(std::max(dim, 1)) - 1]));
        if (technique == kNloNrridg) shift = ridge;
        if (dim > 0 && w[0] + shift <= 1e-12 * top) shift = -w[0] + std::max(1e-8 * top, shift);
      } else if (dim > 0 && w[0] <= 0) {
        shift = -w[0] + 1e-8;
      }
      d = shifted_step(v, w, gr, shift);
    }
    // The full step, cut at the first inequality it would cross.
    Vec s(static_cast<size_t>(n), 0.0);
    for (int32_t q = 0; q < dim; ++q)
      for (int32_t i = 0; i < n; ++i) s[i] += z[static_cast<size_t>(q) * n + i] * d[q];
    if (norm(s) == 0) {
      if (!release_constraint()) return 6;
      ++version;
      continue;
    }
    if (const double length = norm(unscaled(s)); !is_missing(o->max_step) && o->max_step > 0 && length > o->max_step) {
      const double c = o->max_step / length;
      for (double& e : s) e *= c;
      for (double& e : d) e *= c;
    }
    int32_t blocking = -1;
    const double limit = step_limit(s, &blocking);
    double alpha = std::min(1.0, limit);
    const bool blocked = limit <= 1.0;
    const Vec old_x = x, old_g = g, old_gr = gr;
    const double old_f = f;
    const double slope = dot(g, s);
    bool accepted = false;
    if (trust) {
      Vec trial = x;
      for (int32_t i = 0; i < n; ++i) trial[i] += alpha * s[i];
      snap(trial);
      double ft;
      const bool ok = objective(trial, &ft);
      const double actual = ok ? old_f - ft : -kHuge;
      const double rho = predicted > 0 ? actual / (alpha * predicted) : (actual > 0 ? 1.0 : -1.0);
      if (ok && actual > 0 && rho > 1e-4) {
        if (!evaluate(trial, newton)) return -2;
        accepted = true;
        if (rho > 0.75 && on_boundary) radius *= 2;
        else if (rho < 0.25) radius = 0.25 * alpha * norm(d);
      } else {
        radius = 0.25 * alpha * norm(d);
        if (radius <= 1e-14 * std::max(1.0, norm(x))) return -5;
        if (out_of_calls()) return -8;
        continue;
      }
    } else {
      // Backtracking line search with the sufficient-decrease rule; the
      // ridged Newton technique raises its ridge instead of halving.
      if (!newton) {
        double first = 1.0;
        if (technique == kNloCongra && previous_slope < 0 && slope < 0) first = std::min(1.0, last_alpha * previous_slope / slope);
        if (r->iterations == 0) first = std::min(1.0, 1.0 / std::max(1e-300, norm(s)));
        double t = 0;
        accepted = wolfe_search(s, limit, first, &t);
        if (accepted) alpha = t;
        previous_slope = slope;
        last_alpha = t;
      }
      for (int32_t tries = 0; tries < 60 && !accepted && newton; ++tries) {
        Vec trial = x;
        for (int32_t i = 0; i < n; ++i) trial[i] += alpha * s[i];
        snap(trial);
        double ft;
        if (objective(trial, &ft) && ft <= old_f + 1e-4 * alpha * slope) {
          if (!evaluate(trial, newton)) return -2;
          accepted = true;
          break;
        }
        if (out_of_calls()) return -8;
        alpha *= 0.5;
        if (alpha * norm(s) <= 1e-16 * std::max(1.0, norm(x))) break;
      }
      if (technique == kNloNrridg) ridge = accepted ? ridge * 0.25 : std::max(1e-4, ridge * 4);
      if (!accepted) {
        if (technique == kNloNrridg && ridge < 1e12) continue;
        if (!previous_direction.empty() && technique == kNloCongra) {
          previous_direction.clear();
          continue;
        }
        // No decrease is found: where the true relative gradient is met,
        // or (under FCONV=, whose change of f is then 0) the Newton step is
        // below what the arithmetic resolves in the parameters, the point
        // is the optimum (a relative gradient cannot judge an objective
        // whose minimum is 0).
        double newton_step = 0;
        if (const double curvature = true_curvature(z, dim, &newton_step); curvature >= 0) {
          if (const int32_t c = gradient_criterion(largest_gradient(z, dim, gr), curvature); c != 0) return c;
          if (newton_step <= 1e3 * kEps && crit[4] > 0) return 5;
        }
        return -5;
      }
    }
    if (technique == kNloNrridg) r->ridge = ridge;
    r->previous_f = old_f;
    r->iterations += 1;
    if (blocked && alpha >= limit && blocking >= 0) {
      active[static_cast<size_t>(blocking)] = 1;
      project(x);
      ++version;
    }
    // Quasi-Newton update (BFGS of the Hessian approximation) and the
    // conjugate-gradient memory.
    Vec new_gr;
    reduce(*this, z, dim, g, nullptr, new_gr, nullptr);
    if (bfgs && subspace_version == version) {
      Vec sy(static_cast<size_t>(dim)), yy(static_cast<size_t>(dim));
      for (int32_t i = 0; i < dim; ++i) {
        sy[i] = alpha * d[i];
        yy[i] = new_gr[i] - old_gr[i];
      }
      const double ys = dot(yy, sy);
      if (ys > 1e-12 * norm(yy) * norm(sy)) {
        Vec bs(static_cast<size_t>(dim), 0.0);
        for (int32_t i = 0; i < dim; ++i)
          for (int32_t j = 0; j < dim; ++j) bs[i] += bmat[static_cast<size_t>(j) * dim + i] * sy[j];
        const double sbs = dot(sy, bs);
        if (r->iterations == 1 && !from_true_hessian) {
          // Scale the first approximation to the observed curvature.
          const double gamma = dot(yy, yy) / ys;
          for (double& e : bmat) e *= gamma / std::max(1e-300, sbs / dot(sy, sy));
          bs.assign(static_cast<size_t>(dim), 0.0);
          for (int32_t i = 0; i < dim; ++i)
            for (int32_t j = 0; j < dim; ++j) bs[i] += bmat[static_cast<size_t>(j) * dim + i] * sy[j];
        }
        const double sbs2 = dot(sy, bs);
        for (int32_t i = 0; i < dim; ++i)
          for (int32_t j = 0; j < dim; ++j)
            bmat[static_cast<size_t>(j) * dim + i] += yy[i] * yy[j] / ys - bs[i] * bs[j] / sbs2;
      }
    }
    previous_direction = d;
    previous_gr = old_gr;
    if (technique == kNloCongra) previous_gr = old_gr;
    history(r->history_row);
    if (r->iterations >= min_iterations) {
      if (const int32_t c = step_criterion(old_x, old_f); c != 0) {
        if (!release_constraint()) return c;
        ++version;
      }
    }
    (void)old_g;
  }
}

double simplex_objective(const double* y, void* data);

struct SimplexData {
  Minimizer* m;
  const Vec* z;
  const Vec* origin;
  int32_t dim;
};

double simplex_objective(const double* y, void* data) {
  auto* s = static_cast<SimplexData*>(data);
  Minimizer& m = *s->m;
  Vec at = *s->origin;
  for (int32_t q = 0; q < s->dim; ++q)
    for (int32_t i = 0; i < m.n; ++i) at[i] += (*s->z)[static_cast<size_t>(q) * m.n + i] * y[q];
  m.snap(at);
  for (size_t k = static_cast<size_t>(m.equalities); k < m.rows.size(); ++k)
    if (m.slack(k, at) < 0) return HUGE_VAL;
  double f;
  if (!m.objective(at, &f)) return HUGE_VAL;
  return f;
}

int32_t Minimizer::simplex() {
  double f0;
  if (!objective(x, &f0)) return -2;
  f = f0;
  g.assign(static_cast<size_t>(n), 0.0);
  history(r->history_begin);
  Vec z;
  int32_t dim;
  if (!basis(z, &dim)) return -3;
  Vec origin = x;
  SimplexData data{this, &z, &origin, dim};
  // The simplex counts its work in evaluations; one of its iterations
  // stands for 4(dim + 1) of them, and at least 40, so that MAXITER=25 allows
  // 1000. MAXITER= and MAXFUNC= bound the evaluations, and the iterations
  // reported are the evaluations in these units.
  const double per_iteration = std::max(40.0, 4.0 * (dim + 1));
  const double by_iterations = std::max(0.0, std::floor(max_iterations)) * per_iteration;
  if (by_iterations < 1 || max_calls < 1) {
    // No iteration allowed: the start is the result.
    r->iterations = 0;
    history(r->history_row);
    return -8;
  }
  const auto budget = static_cast<int32_t>(std::min({max_calls, by_iterations, 2147483647.0}));
  const double ftol = crit[4] > 0 ? crit[4] : 1e-12;
  int32_t used = 0;
  r->previous_f = f0;
  // The simplex stops on the relative change of the objective, which a
  // flat stretch also shows: its stop counts as convergence only where the
  // true derivatives agree, otherwise it starts again from its best point.
  for (int32_t round = 0;; ++round) {
    SimplexProblem p{dim, simplex_objective, &data, ftol, crit[1], crit[6], budget - used};
    Vec y(static_cast<size_t>(dim), 0.0);
    double best = 0;
    const int32_t spent = nelder_mead(p, y, &best);
    if (spent < 0) return -5;
    used += spent;
    Vec at = origin;
    for (int32_t q = 0; q < dim; ++q)
      for (int32_t i = 0; i < n; ++i) at[i] += z[static_cast<size_t>(q) * n + i] * y[q];
    x = at;
    f = best;
    r->iterations = std::ceil(used / per_iteration);
    history(r->history_row);
    if (used >= budget) {
      // The limit that stopped it: the iterations' when they are used up.
      if (by_iterations <= max_calls) r->iterations = std::max(r->iterations, std::floor(max_iterations));
      return -8;
    }
    const int32_t verdict = optimum_reached(z, dim, std::max(crit[5], 1e-8));
    if (verdict < 0) return verdict;
    if (verdict == 1) break;
    if (round >= 20) return -5;
    origin = x;
  }
  r->effective_criteria[4] = ftol;
  return 5;
}

// g' H^-1 g in the subspace with the true Hessian at the current point
// (negative when the derivatives fail); `step` receives the largest element
// of the Newton step relative to its parameter (at least 1 in the scaled
// units), `vectors` and `values` the eigen-decomposition of the reduced
// Hessian.
double Minimizer::true_curvature(const Vec& z, int32_t dim, double* step, Vec* vectors, Vec* values) {
  if (step) *step = 0;
  if (dim == 0) return 0;
  Vec th, tg, local_vectors, tgr, local_values;
  Vec& thr = vectors ? *vectors : local_vectors;
  Vec& tw = values ? *values : local_values;
  double tf;
  if (!hessian_at(x, &tf, tg, th)) return -1;
  reduce(*this, z, dim, tg, &th, tgr, &thr);
  if (!symmetric_eigen(thr, dim, tw)) return -1;
  const double shift = tw[0] > 0 ? 0.0 : -tw[0] + 1e-8;
  if (step) {
    const Vec d = shifted_step(thr, tw, tgr, shift);
    for (int32_t i = 0; i < n; ++i) {
      double si = 0;
      for (int32_t q = 0; q < dim; ++q) si += z[static_cast<size_t>(q) * n + i] * d[q];
      *step = std::max(*step, std::fabs(si) / std::max(std::fabs(x[i]), 1.0));
    }
  }
  return curvature_of(thr, tw, tgr, shift);
}

// Whether the relative gradient g' H^-1 g / |f| with the true Hessian is
// within `criterion` at the current point: 1 yes, 0 no, negative when the
// derivatives fail. A point on an inequality passes: the simplex keeps
// inequalities by refusing points beyond them, so its gradient there need
// not vanish.
int32_t Minimizer::optimum_reached(const Vec& z, int32_t dim, double criterion) {
  for (size_t k = static_cast<size_t>(equalities); k < rows.size(); ++k)
    if (slack(k, x) <= 1e-7 * (1.0 + std::fabs(rhs[k]))) return 1;
  const double curvature = true_curvature(z, dim);
  if (curvature < 0) return -2;
  const double size = std::max(std::fabs(f), fsize);
  return (size > 0 ? curvature / size : curvature) <= criterion ? 1 : 0;
}

int32_t Minimizer::finish(int32_t code) {
  // The last evaluation is at the point returned, so the caller's running
  // values belong to it.
  snap(x);
  if (code != -2 && n >= 0) {
    double value;
    Vec grad;
    if (gradient_at(x, &value, grad)) {
      f = value;
      g = grad;
    }
  }
  publish();
  history(r->history_end);
  r->counters[0] = r->evaluations;
  r->counters[1] = r->gradient_evaluations;
  return code;
}

}  // namespace

int32_t run_minimization(OptimizerBridge* b) {
  Minimizer m;
  m.b = b;
  m.o = b->options;
  m.r = b->run;
  if (!m.r || !m.o || !m.o->x) return -1;
  m.n = m.o->n;
  m.r->iterations = 0;
  m.r->ridge = 0;
  NloOptions* o = m.o;
  for (int32_t c = 0; c < kNloCriteria; ++c) m.crit[c] = value_or(o->criteria[c], c == 5 ? 1e-8 : 0.0);
  if (is_missing(o->criteria[0])) m.crit[0] = -kHuge;
  for (int32_t c = 0; c < kNloCriteria; ++c) m.r->effective_criteria[c] = m.crit[c];
  m.max_iterations = value_or(o->max_iterations, 200.0);
  m.max_calls = value_or(o->max_function_calls, kHuge);
  m.fsize = value_or(o->fsize, 0.0);
  m.xsize = value_or(o->xsize, 0.0);
  if (!is_missing(o->max_time) && o->max_time > 0)
    m.deadline = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count() + o->max_time;
  m.technique = o->technique > 0 ? o->technique : kNloNrridg;
  if (!technique_supported(m.technique)) return -1;
  m.x.assign(o->x, o->x + m.n);
  m.choose_scale();
  for (int32_t i = 0; i < m.n; ++i) m.x[i] *= m.unit(i);
  if (!m.read_constraints()) return -1;
  // The start satisfies the equalities; an inequality it violates is held
  // as active from the start.
  for (size_t k = static_cast<size_t>(m.equalities); k < m.rows.size(); ++k)
    if (m.slack(k, m.x) < 0) m.active[k] = 1;
  if (!m.project(m.x)) return -3;
  const int32_t code = (m.technique == kNloNmsimp || m.technique == kNloNmsim2) ? m.simplex() : m.descent();
  return m.finish(code);
}

int32_t compute_final_derivatives(OptimizerBridge* b) {
  NloRun* r = b->run;
  NloOptions* o = b->options;
  if (!r || !o || !o->x) return 1;
  Minimizer m;
  m.b = b;
  m.o = o;
  m.r = r;
  m.n = o->n;
  const Vec at(o->x, o->x + m.n);
  double value;
  Vec grad, hess;
  if (!m.hessian_at(at, &value, grad, hess)) return 1;
  // Leave the point record at the final point.
  if (!r->objective_gradient_hessian || o->hessian_method != 0 || o->gradient_method == 4) {
    Vec g2;
    if (!m.gradient_at(at, &value, g2)) return 1;
  }
  r->f = value;
  for (int64_t i = 0; i < m.n; ++i) {
    r->gradient[i] = grad[static_cast<size_t>(i)];
    for (int64_t j = 0; j <= i; ++j) r->hessian[i * (i + 1) / 2 + j] = hess[static_cast<size_t>(i * m.n + j)];
  }
  r->final_derivatives = 1;
  return 0;
}

}  // namespace nlo
