// Firth's penalty: log L* = log L + c ln det I. The log determinant comes
// from sweeping a copy of the information matrix pivot by pivot (the sum of
// the logarithms of the accepted pivots); the penalty's gradient
// c tr(I^-1 dI/dbeta_i) needs the third derivative of the log likelihood in
// the linear predictor, one pass over the observations per parameter, or a
// single pass for the binary logit, where the familiar h (1/2 - P) score
// adjustment does the same. Where a caller asks for it, the penalty's
// curvature comes from the third moments sum a v_i v_j v_k of the design
// rows, formed in one pass that also gives the gradient.
#include "module/fit/firth.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "module/data/fit_fields.h"
#include "module/fit/likelihood.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/numeric/expow.h"
#include "module/numeric/links.h"
#include "module/numeric/packed.h"
#include "module/numeric/products.h"
#include "module/numeric/sweep.h"

#include <vector>

#include "module/data/pass_fields.h"

namespace {

constexpr double kThirdDerivativeCap = 1.3407807929942596e154;
// The penalty's curvature is formed when its size relative to the
// information (the gauge below) exceeds this share; below it the step of
// the information alone already moves by nearly the whole Newton step.
constexpr double kCurvatureShare = 1e-3;

// Marks the parameters that enter the determinant ('0') and those left out
// ('2'); gives their number.
int32_t select_parameters(LoglikState* s) {
  const ProcedureContext* c = s->context;
  const FitFields* f = c->fit;
  const int32_t k = s->intercept_count, p = s->parameter_count;
  char* status = s->fit_status;
  int32_t entering = 0;
  for (int32_t i = 0; i < k && i < p; ++i) {
    const bool enters = !s->no_intercept || (!s->nominal && i > 0);
    status[i] = enters ? '0' : '2';
    entering += enters;
  }
  // A column of an empty level, fixed at 0 before the fit, is left out of
  // the determinant, which is then the same under every coding.
  std::vector<char> empty_level(static_cast<size_t>(std::max(p, 1)), 0);
  if (c->pass != nullptr && c->parameter_status != nullptr && !c->unequal_slopes && !s->nominal)
    for (const ZeroColumnNode* z = c->pass->zero_columns; z != nullptr; z = z->next)
      if (k + z->column < p && c->parameter_status[k + z->column] == '0') empty_level[static_cast<size_t>(k + z->column)] = 1;
  for (int32_t i = k; i < p; ++i) status[i] = empty_level[static_cast<size_t>(i)] ? '2' : '0';
  if ((s->submodel_number != 0 || s->selection_on) && f->effect_first_parameter != nullptr) {
    for (int32_t e = 0; e < f->effect_count; ++e) {
      if (s->effect_status == nullptr || s->effect_status[e] <= '1') continue;
      const int32_t first = f->effect_first_parameter[e];
      for (int32_t q = 0; q < f->effect_parameter_count[e] && first + q < p; ++q) status[first + q] = '2';
    }
  }
  for (int32_t i = k; i < p; ++i) entering += status[i] == '0';
  return entering;
}

// First and second derivatives in eta of W, the weight of v v' in the
// information the penalty uses for one term: the expected weight
// f^2 / (F (1 - F)) under Fisher scoring, the observed second derivative of
// the term's negative log probability under Newton-Raphson, for an event
// (true) or a non-event.
struct WeightSlopes {
  double first;
  double second;
};

WeightSlopes weight_slopes(const LoglikState* s, double eta, bool event) {
  double d = 0, u = 0, l = 0;
  s->link_callback(kLinkDensity, &eta, nullptr, &d);
  s->link_callback(kLinkUpperTail, &eta, nullptr, &u);
  s->link_callback(kLinkLowerTail, &eta, nullptr, &l);
  if (s->link_family == 0) {
    // W = PQ under both techniques.
    const double p = compute_exp_checked(-l), q = compute_exp_checked(-u);
    return {p * q * (q - p), p * q * (1.0 - 6.0 * p * q)};
  }
  // A = f/F and B = f/(1 - F) never overflow where the terms are finite;
  // every weight below is a product with A or B, so a vanishing one ends it
  // (the far tail of the complementary log-log, whose e^eta overflows).
  const double a = compute_exp_checked(l - d);
  const double b = compute_exp_checked(u - d);
  // Slope of the log density, l1 = (ln f)', and its derivatives.
  double l1, l2, l3;
  if (s->link_family == 1) {
    l1 = -eta;
    l2 = -1.0;
    l3 = 0.0;
  } else {
    const double x = std::exp(eta);
    if (s->newton && !event) return {x, x};  // -ln(1 - F) = e^eta
    l1 = 1.0 - x;
    l2 = -x;
    l3 = -x;
  }
  if (!s->newton) {
    // W = A B; (ln W)' = 2 l1 - A + B, with A' = A (l1 - A), B' = B (l1 + B).
    if (a == 0.0 || b == 0.0) return {0.0, 0.0};
    const double w = a * b;
    const double s1 = 2.0 * l1 - a + b;
    const double s2 = 2.0 * l2 - a * (l1 - a) + b * (l1 + b);
    return {w * s1, w * (s1 * s1 + s2)};
  }
  if (event) {
    // -ln F: W = A (A - l1), W' = A K with K = (l1 - A)(2A - l1) - l1'.
    if (a == 0.0) return {0.0, 0.0};
    const double ap = a * (l1 - a);
    const double k = (l1 - a) * (2.0 * a - l1) - l2;
    const double kp = (l2 - ap) * (2.0 * a - l1) + (l1 - a) * (2.0 * ap - l2) - l3;
    return {a * k, ap * k + a * kp};
  }
  // -ln(1 - F): W = B (B + l1), W' = B K with K = (l1 + B)(2B + l1) + l1'.
  if (b == 0.0) return {0.0, 0.0};
  const double bp = b * (l1 + b);
  const double k = (l1 + b) * (2.0 * b + l1) + l2;
  const double kp = (l2 + bp) * (2.0 * b + l1) + (l1 + b) * (2.0 * bp + l2) + l3;
  return {b * k, bp * k + b * kp};
}

// Design row v: 1 (0 under NOINT) in the constant slot in front of the
// record, then the design values; entries of parameters that did not enter
// are set to 0 once the linear predictor is formed.
template <typename Term>
void for_each_term(LoglikState* s, Term term) {
  ProcedureContext* c = s->context;
  const int32_t m = s->slope_count, p = s->parameter_count;
  double* v = s->record_with_constant;
  double* rec = s->record;
  for (int32_t r = c->read_first(c, rec, s->reader_aux); r >= 0; r = c->read_next(c, rec, s->reader_aux)) {
    if (r > 0) continue;
    const double w = rec[s->weight_slot] * *s->weight_scale;
    rec[s->weight_slot] = w;
    double eta = (s->no_intercept ? 0.0 : s->parameters[0]) + compute_dot_product(s->parameters + 1, rec, m);
    if (s->has_offset) eta += rec[s->offset_slot];
    v[0] = s->no_intercept ? 0.0 : 1.0;
    for (int32_t i = 0; i < p; ++i)
      if (s->fit_status[i] != '1') v[i] = 0.0;
    if (s->events_trials) {
      const double events = rec[s->response_slot];
      const double nonevents = rec[c->fit->trials_slot] - events;
      if (nonevents != 0.0) term(eta, false, nonevents, w);
      if (events != 0.0) term(eta, true, events, w);
    } else {
      const int32_t level = static_cast<int32_t>(std::floor(rec[s->response_slot] + 0.5));
      term(eta, s->category_map[level] == 0, 1.0, w);
    }
  }
}

int64_t packed_size(int64_t n) { return n * (n + 1) / 2; }

// Work space of the curvature for e parameters: the e blocks D_i of the
// third moments (packed e x e each), the inverse over them, its Cholesky
// factor and a scratch matrix (e x e each), the accumulators of the two
// signs of the second-derivative part, the compact row.
struct CurvatureWork {
  double* blocks;
  double* inverse;
  double* factor;
  double* scratch;
  double* second_positive;
  double* second_negative;
  double* row;
  CurvatureWork(double* w, int64_t e) {
    const int64_t t = packed_size(e);
    blocks = w;
    inverse = blocks + e * t;
    factor = inverse + t;
    scratch = factor + e * e;
    second_positive = scratch + e * e;
    second_negative = second_positive + t;
    row = second_negative + t;
  }
};

// The third moments of one row: block i (packed e x e, the e blocks te
// apart) takes a x_i times the row's packed outer product over its leading
// packed_size(i + 1) entries, the pairs (j, k) with i >= j >= k. Compiled
// for each vector width the processor may have; every form does the same
// products and sums in the same order (no fused multiply-add), so the
// moments do not depend on the processor.
[[gnu::always_inline]] inline void add_row_moments(double* blocks, const double* x, const double* outer, double a,
                                                   int32_t e, int64_t te) {
  for (int32_t i = 0; i < e; ++i) {
    if (x[i] == 0.0) continue;
    double* block = blocks + i * te;
    const double ai = a * x[i];
    const int64_t stretch = static_cast<int64_t>(i + 1) * (i + 2) / 2;
    for (int64_t k = 0; k < stretch; ++k) block[k] += ai * outer[k];
  }
}
[[gnu::target("avx512f")]] void add_row_moments_512(double* blocks, const double* x, const double* outer, double a,
                                                    int32_t e, int64_t te) {
  add_row_moments(blocks, x, outer, a, e, te);
}
[[gnu::target("avx2")]] void add_row_moments_256(double* blocks, const double* x, const double* outer, double a,
                                                 int32_t e, int64_t te) {
  add_row_moments(blocks, x, outer, a, e, te);
}
void add_row_moments_plain(double* blocks, const double* x, const double* outer, double a, int32_t e, int64_t te) {
  add_row_moments(blocks, x, outer, a, e, te);
}
using RowMoments = void (*)(double*, const double*, const double*, double, int32_t, int64_t);
RowMoments widest_row_moments() {
  static const RowMoments widest = widest_tile_kernel() == 2   ? add_row_moments_512
                                   : widest_tile_kernel() == 1 ? add_row_moments_256
                                                               : add_row_moments_plain;
  return widest;
}

// The compact row of the accepted parameters.
void compact_row(const double* v, const std::vector<int32_t>& index, double* x) {
  for (size_t i = 0; i < index.size(); ++i) x[i] = v[index[i]];
}

// The penalty's gradient (when `gradient`) and curvature from one pass over
// the observations: D_i = sum a v_i v v' with a = W' w n gives the gradient
// c tr(M D_i) and, with S = sum W'' w n h v v' (h = v'Mv), the negative
// Hessian c (tr(M D_i M D_j) - S_ij) of c ln det I; M is the swept matrix
// over the accepted parameters. The first curvature block receives it, the
// second its part without the positive terms of S (positive semidefinite).
// -1 when a weight overflows while the iterations run.
int32_t penalty_curvature(LoglikState* s, const double* matrix, bool gradient) {
  const int32_t p = s->parameter_count;
  const double factor = s->firth_factor;
  const bool running = s->context->fit->iterations_running != 0;
  std::vector<int32_t> index;
  for (int32_t i = 0; i < p; ++i)
    if (s->fit_status[i] == '1') index.push_back(i);
  const int32_t e = static_cast<int32_t>(index.size());
  const int64_t te = packed_size(e);
  CurvatureWork w(s->firth_curvature_work, e);
  std::memset(w.blocks, 0, sizeof(double) * static_cast<size_t>(e * te));
  std::memset(w.second_positive, 0, sizeof(double) * static_cast<size_t>(2 * te));
  for (int32_t i = 0; i < e; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      const int64_t a = index[static_cast<size_t>(i)], b = index[static_cast<size_t>(j)];
      w.inverse[packed_size(i) + j] = matrix[packed_size(a) + b];
    }
  const double* v = s->record_with_constant;
  double* x = w.row;
  const RowMoments add_moments = widest_row_moments();
  bool overflow = false;
  for_each_term(s, [&](double eta, bool event, double count, double weight) {
    if (overflow) return;
    const WeightSlopes slopes = weight_slopes(s, eta, event);
    if ((std::fabs(slopes.first) > kThirdDerivativeCap || std::fabs(slopes.second) > kThirdDerivativeCap) &&
        running) {
      overflow = true;
      return;
    }
    compact_row(v, index, x);
    const double a = slopes.first * weight * count;
    // Third moments over i >= j >= k; the other orders are filled after.
    // The entries (j, k) with j <= i of block i are the leading
    // packed_size(i + 1) of its triangle, so each block takes a multiple of
    // the row's packed outer product x x' over one contiguous stretch.
    double* outer = w.scratch;  // e x e doubles, unused until the pass is over
    for (int32_t j = 0, at = 0; j < e; ++j)
      for (int32_t k = 0; k <= j; ++k, ++at) outer[at] = x[j] * x[k];
    add_moments(w.blocks, x, outer, a, e, te);
    // h = x'Mx, the trace of M times the outer product.
    const double h = compute_packed_trace_product(w.inverse, outer, e);
    const double bh = slopes.second * weight * count * h;
    add_scaled_vector(bh > 0 ? w.second_positive : w.second_negative, outer, static_cast<int32_t>(te), bh);
  });
  if (overflow) return -1;
  // The moments are symmetric in (i, j, k): each entry with i < j is read
  // from its sorted place, which is never written here.
  for (int32_t i = 0; i < e; ++i)
    for (int32_t j = i + 1; j < e; ++j)
      for (int32_t k = 0; k <= j; ++k) {
        const int32_t mid = std::max(i, k), low = std::min(i, k);
        w.blocks[i * te + packed_size(j) + k] = w.blocks[j * te + packed_size(mid) + low];
      }
  if (gradient)
    for (int32_t i = 0; i < e; ++i)
      s->gradient[index[static_cast<size_t>(i)]] += factor * compute_packed_trace_product(w.inverse, w.blocks + i * te, e);
  if (s->firth_curvature == nullptr) return 0;

  // M = L L' (Cholesky, row-major lower factor); tr(M D_i M D_j) is the
  // inner product of G_i = L' D_i L and G_j, each formed in place of D_i.
  double* f = w.factor;
  std::memset(f, 0, sizeof(double) * static_cast<size_t>(e * e));
  for (int32_t j = 0; j < e; ++j) {
    double d = w.inverse[packed_size(j) + j];
    for (int32_t k = 0; k < j; ++k) d -= f[j * e + k] * f[j * e + k];
    if (!(d > 0)) continue;  // the column stays 0
    const double root = std::sqrt(d);
    f[j * e + j] = root;
    for (int32_t i = j + 1; i < e; ++i) {
      double t = w.inverse[packed_size(i) + j];
      for (int32_t k = 0; k < j; ++k) t -= f[i * e + k] * f[j * e + k];
      f[i * e + j] = t / root;
    }
  }
  double* y = w.scratch;
  for (int32_t i = 0; i < e; ++i) {
    double* block = w.blocks + i * te;
    // y = D_i L.
    for (int32_t r = 0; r < e; ++r)
      for (int32_t col = 0; col < e; ++col) {
        double sum = 0;
        for (int32_t k = col; k < e; ++k) {
          const int32_t hi = std::max(r, k), lo = std::min(r, k);
          sum += block[packed_size(hi) + lo] * f[k * e + col];
        }
        y[r * e + col] = sum;
      }
    // G_i = L' y, lower triangle.
    for (int32_t r = 0; r < e; ++r)
      for (int32_t col = 0; col <= r; ++col) {
        double sum = 0;
        for (int32_t k = r; k < e; ++k) sum += f[k * e + r] * y[k * e + col];
        block[packed_size(r) + col] = sum;
      }
  }
  const int64_t tp = packed_size(p);
  double* exact = s->firth_curvature;
  double* semidefinite = exact + tp;
  std::memset(exact, 0, sizeof(double) * static_cast<size_t>(2 * tp));
  for (int32_t i = 0; i < e; ++i)
    for (int32_t j = 0; j <= i; ++j) {
      const double t = compute_packed_trace_product(w.blocks + i * te, w.blocks + j * te, e);
      const int64_t at = packed_size(index[static_cast<size_t>(i)]) + index[static_cast<size_t>(j)];
      const int64_t ij = packed_size(i) + j;
      exact[at] = factor * (t - w.second_positive[ij] - w.second_negative[ij]);
      semidefinite[at] = factor * (t - w.second_negative[ij]);
    }
  s->firth_curvature_made = 1;
  return 0;
}

}  // namespace

bool firth_uses_observed_information(const ProcedureContext* c) {
  return c->newton_raphson != 0 || c->optimizer_fit != 0;
}

int32_t apply_firth_penalty(LoglikState* s, double* log_likelihood) {
  ProcedureContext* c = s->context;
  const int32_t p = s->parameter_count;
  const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
  s->firth_curvature_made = 0;
  s->firth_rank = 0;
  double* matrix = s->firth_matrix;
  if (matrix != s->information) std::memcpy(matrix, s->information, sizeof(double) * static_cast<size_t>(tri));
  if (select_parameters(s) == 0) return 0;

  // Log determinant over the entering pivots, each judged against its own
  // diagonal as the fit's sweep judges it, so that the determinant takes
  // exactly the columns the fit estimates whatever their units.
  double log_det = 0.0;
  for (int64_t i = 0; i < p; ++i)
    s->pivot_tolerances[i] = relative_pivot_tolerance(matrix[i * (i + 3) / 2], s->singular);
  for (int32_t j = 0; j < p; ++j) {
    if (s->fit_status[j] >= '2') continue;
    const double d = matrix[static_cast<int64_t>(j) * (j + 3) / 2];
    if (d > s->pivot_tolerances[j]) {
      log_det += std::log(d);
      ++s->firth_rank;
    }
    host_sweep_packed(matrix, j, p, s->fit_status, s->sweep_work, s->pivot_tolerances[j]);
  }
  *log_likelihood += s->firth_factor * log_det;
  if (s->gradient == nullptr) return 0;

  const double factor = s->firth_factor;
  const bool running = c->fit->iterations_running != 0;
  const bool curvature = s->firth_curvature != nullptr && s->firth_curvature_work != nullptr;
  const double* v = s->record_with_constant;
  if (s->link_family == 0 && s->intercept_count <= 1 && !c->newfirth) {
    // Binary logit: gradient += 2c PQ (1/2 - P) h w n v with h = v'I^-1 v.
    // The same pass gauges the curvature against the information: the
    // traces of M times the second-derivative part and times the diagonal
    // terms of the third-moment part, per parameter.
    double gauge = 0;
    for_each_term(s, [&](double eta, bool, double count, double w) {
      double l = 0;
      if (s->link_callback(kLinkLowerTail, &eta, nullptr, &l) != 0) fail_evaluation(s, 4883);
      const double prob = compute_exp_checked(-l);
      double h = 0;
      compute_packed_quadratic_form(matrix, p, v, 1, &h, s->sweep_work, 0);
      const double pq = prob * (1.0 - prob);
      add_scaled_vector(s->gradient, v, p, 2.0 * factor * pq * (0.5 - prob) * h * w * count);
      if (curvature) {
        const double a = pq * (1.0 - 2.0 * prob) * w * count, b = pq * (1.0 - 6.0 * pq) * w * count;
        gauge += std::fabs(b) * h * h + a * a * h * h * h;
      }
    });
    int32_t e = 0;
    for (int32_t i = 0; i < p; ++i) e += s->fit_status[i] == '1';
    if (curvature && e > 0 && factor * gauge > kCurvatureShare * e) return penalty_curvature(s, matrix, false);
    return 0;
  }
  if (curvature) return penalty_curvature(s, matrix, true);
  double* derivs = s->firth_derivs;
  for (int32_t i = 0; i < p; ++i) {
    std::memset(derivs, 0, sizeof(double) * static_cast<size_t>(tri));
    bool overflow = false;
    for_each_term(s, [&](double eta, bool event, double count, double w) {
      if (overflow || v[i] == 0.0) return;
      const double a = weight_slopes(s, eta, event).first;
      if (std::fabs(a) > kThirdDerivativeCap && running) {
        overflow = true;
        return;
      }
      add_scaled_outer_product_packed(v, p, a * w * count * v[i], derivs);
    });
    if (overflow) return -1;
    for (int64_t r = 0; r < p; ++r)
      for (int64_t q = 0; q <= r; ++q)
        if (s->fit_status[r] != '1' || s->fit_status[q] != '1') derivs[r * (r + 1) / 2 + q] = 0.0;
    s->gradient[i] += factor * compute_packed_trace_product(matrix, derivs, p);
  }
  return 0;
}

void signed_design_rows(LoglikState* s, const std::vector<int32_t>& columns, std::vector<double>& rows) {
  set_reader_switches(s);
  const double* v = s->record_with_constant;
  for_each_term(s, [&](double, bool event, double count, double w) {
    if (!(w > 0) || !(count > 0)) return;
    for (int32_t j : columns) rows.push_back(event ? v[j] : -v[j]);
  });
}

int32_t penalize_williams_equations(ProcedureContext* c, double* matrix, double* estimates) {
  LoglikState* s = c->loglik;
  const LoglikState saved = *s;
  copy_context_to_loglik_state(c);
  const int64_t p = c->parameter_count;
  s->parameters = estimates;
  s->information = matrix;
  s->gradient = matrix + p * (p + 1) / 2;
  s->corner = nullptr;
  s->firth_curvature = nullptr;
  // The iteration weighs every parameter the rank pass kept; no effect is
  // left out by a selection at this point.
  s->selection_on = 0;
  s->submodel_number = 0;
  double log_likelihood = 0.0;
  const int32_t result = apply_firth_penalty(s, &log_likelihood);
  *s = saved;
  return result;
}
