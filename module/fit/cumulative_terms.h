// One record's terms of the cumulative model P(Y <= j) = F(alpha_j + s),
// s = offset + x'beta, shared by the one-thread and the threaded passes so
// that both add the same numbers in the same order.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "module/frame/context.h"
#include "module/numeric/expow.h"
#include "module/numeric/links.h"
#include "module/numeric/loggamma.h"

namespace cumulative {

// Most intercepts a pass of the logit link's record_terms_logit takes.
constexpr int32_t kMaxIntercepts = 256;

// exp(532.3...) is the largest inverse probability kept: a category whose
// probability underflows gets this weight instead of an infinite one.
constexpr double kLogCap = 532.337034670038;

// What the terms of a record are: the link could not give an interval
// probability; ordinary; or so far in a tail (a record whose linear
// predictor an offset puts hundreds of units from the cut points) that a
// category probability is below exp(-kLogCap). There the densities
// underflow and the inverse probabilities are capped, so their products,
// which stay of ordinary size, are taken on the log scale instead.
enum class Terms { failed, ordinary, far };

// far when every value is exact and finite and some category is beyond the
// cap; values a callback could not give keep the capped arithmetic.
inline Terms classify_terms(int32_t k, const double* ell, const double* phi, bool exact) {
  if (!exact) return Terms::ordinary;
  bool far = false;
  for (int32_t j = 0; j <= k; ++j) {
    if (!std::isfinite(ell[j]) || (j < k && !std::isfinite(phi[j]))) return Terms::ordinary;
    far = far || ell[j] >= kLogCap;
  }
  return far ? Terms::far : Terms::ordinary;
}

// Fills the densities f (k + 1, f[k] = 0), their negative logs phi (k),
// the negative log probabilities ell (k + 1) and the weighted inverse
// probabilities r (k + 1) of a record with linear predictor part s and
// weight w.
inline Terms record_terms(LinkProbCallback link, int32_t k, const double* a, double s, double w, double* f,
                          double* ell, double* r, double* phi) {
  double eta = a[0] + s;
  bool exact = link(kLinkDensity, &eta, nullptr, &phi[0]) == 0;
  f[0] = std::exp(-phi[0]);
  exact = link(kLinkLowerTail, &eta, nullptr, &ell[0]) == 0 && exact;
  for (int32_t j = 1; j < k; ++j) {
    eta = a[j] + s;
    exact = link(kLinkDensity, &eta, nullptr, &phi[j]) == 0 && exact;
    f[j] = std::exp(-phi[j]);
    const double interval[2] = {(a[j - 1] + a[j]) / 2 + s, (a[j] - a[j - 1]) / 2};
    if (link(kLinkInterval, interval, nullptr, &ell[j]) != 0) return Terms::failed;
  }
  eta = a[k - 1] + s;
  exact = link(kLinkUpperTail, &eta, nullptr, &ell[k]) == 0 && exact;
  f[k] = 0.0;
  for (int32_t j = 0; j <= k; ++j)
    r[j] = w * ((ell[j] >= kLogCap || std::isnan(ell[j])) ? std::exp(kLogCap) : std::exp(ell[j]));
  return classify_terms(k, ell, phi, exact);
}

// record_terms for the logit link with the arithmetic of its callback
// (logit_link_logprob), less the work the calls repeat: the tails at the
// first and last intercepts share the log term of the density there, and
// the terms of each interval's half-width alone are the same for every
// record. The same numbers as record_terms(logit_link_logprob, ...).
struct LogitIntervals {
  // For j = 1..k-1: the half-width w_j = (a_j - a_{j-1}) / 2, whether the
  // link takes it, exp(-w_j) and the log of the width's probability term.
  double half[kMaxIntercepts], tail[kMaxIntercepts], log_width[kMaxIntercepts];
  bool usable[kMaxIntercepts];
};

inline void start_logit_intervals(int32_t k, const double* a, LogitIntervals* v) {
  // The link's smallest normal number, as it spells it.
  constexpr double kSmallestNormal = 2.225073858507202e-308;
  for (int32_t j = 1; j < k; ++j) {
    const double w = (a[j] - a[j - 1]) / 2;
    v->half[j] = w;
    v->usable[j] = !(std::isnan(w) || w <= kSmallestNormal);
    if (!v->usable[j]) continue;
    v->tail[j] = exp_of_nonpositive(-w);
    v->log_width[j] = w < 1.053671212772351e-8 ? std::log(2 * w) : compute_log1p(-exp_of_nonpositive(-2 * w));
  }
}

// exps(x, count, out) gives exp_of_nonpositive of count values (all the
// record's exponentials of non-positive arguments are taken in one call).
template <class Exps>
inline Terms record_terms_logit(int32_t k, const double* a, const LogitIntervals& v, double s, double w, double* f,
                                double* ell, double* r, double* phi, Exps&& exps) {
  constexpr double kSmallestNormal = 2.225073858507202e-308;
  // -|a_j + s| for j < k, then each interval's -|midpoint| and that less
  // its half-width.
  double args[3 * kMaxIntercepts], e[3 * kMaxIntercepts];
  for (int32_t j = 0; j < k; ++j) args[j] = -std::fabs(a[j] + s);
  for (int32_t j = 1; j < k; ++j) {
    const double mid = (a[j - 1] + a[j]) / 2 + s;
    if (std::isnan(mid) || !v.usable[j]) return Terms::failed;
    const double c = -std::fabs(mid);
    args[k + 2 * (j - 1)] = c;
    args[k + 2 * (j - 1) + 1] = c - v.half[j];
  }
  exps(args, 3 * k - 2, e);
  // At intercept j: the density's -log f = 2 log(1 + e^-|x|) + |x|.
  double x = a[0] + s, ax = std::fabs(x);
  double l = compute_log1p(e[0]);
  phi[0] = 2 * l + ax;
  f[0] = std::exp(-phi[0]);
  ell[0] = x <= 0 ? l + ax : l;
  for (int32_t j = 1; j < k; ++j) {
    x = a[j] + s;
    ax = std::fabs(x);
    l = compute_log1p(e[j]);
    phi[j] = 2 * l + ax;
    f[j] = std::exp(-phi[j]);
    const double c = args[k + 2 * (j - 1)];
    const double sum = e[k + 2 * (j - 1)] + v.tail[j];
    if (sum <= kSmallestNormal) return Terms::failed;
    ell[j] = compute_log1p(e[k + 2 * (j - 1) + 1]) - c + std::log(sum) - v.log_width[j];
  }
  ell[k] = x > 0 ? l + ax : l;
  f[k] = 0.0;
  for (int32_t j = 0; j <= k; ++j)
    r[j] = w * ((ell[j] >= kLogCap || std::isnan(ell[j])) ? std::exp(kLogCap) : std::exp(ell[j]));
  return classify_terms(k, ell, phi, true);
}

// Adds the record's intercept gradient to g (when not null) and returns the
// factor of its slope gradient (the slope gradient is that times x).
inline double add_intercept_gradient(int32_t k, int32_t cat, const double* f, const double* r, double* g) {
  double slope_gradient;
  if (cat == 0) {
    slope_gradient = f[0] * r[0];
    if (g) g[0] += slope_gradient;
  } else if (cat == k) {
    slope_gradient = -f[k - 1] * r[k];
    if (g) g[k - 1] += slope_gradient;
  } else {
    const double va = -f[cat - 1] * r[cat], vb = f[cat] * r[cat];
    if (g) {
      g[cat - 1] += va;
      g[cat] += vb;
    }
    slope_gradient = va + vb;
  }
  return slope_gradient;
}

// Adds the record's intercept band and intercept-by-slope terms to the
// packed information of order k + m and returns the factor of its slope
// block (the block is that times x x').
inline double add_intercept_information(int32_t k, int32_t m, const double* f, const double* r, const double* x,
                                        double* info) {
  double tsum = 0;
  for (int32_t j = 0; j < k; ++j) {
    const double fm = j > 0 ? f[j - 1] : 0.0;
    const double fp = f[j + 1];
    const double d = r[j] + r[j + 1];
    info[static_cast<int64_t>(j) * (j + 1) / 2 + j] += d * f[j] * f[j];
    if (j >= 1) info[static_cast<int64_t>(j) * (j + 1) / 2 + j - 1] += -r[j] * f[j] * f[j - 1];
    const double tj = f[j] * (d * f[j] - r[j] * fm - r[j + 1] * fp);
    // Column j of the rows k + i: each row is one longer than the last.
    double* out = info + static_cast<int64_t>(k) * (k + 1) / 2 + j;
    for (int32_t i = 0; i < m; out += k + i + 1, ++i) *out += x[i] * tj;
    tsum += tj;
  }
  return tsum;
}

// w exp(x): a product of densities and an inverse probability formed on
// the log scale, its exponent capped as the inverse probabilities are.
inline double scaled_exp(double w, double x) { return w * std::exp(std::min(x, kLogCap)); }

// add_intercept_gradient of a far record: f_j r_c = w exp(ell_c - phi_j).
inline double add_intercept_gradient_far(int32_t k, int32_t cat, double w, const double* phi, const double* ell,
                                         double* g) {
  double slope_gradient;
  if (cat == 0) {
    slope_gradient = scaled_exp(w, ell[0] - phi[0]);
    if (g) g[0] += slope_gradient;
  } else if (cat == k) {
    slope_gradient = -scaled_exp(w, ell[k] - phi[k - 1]);
    if (g) g[k - 1] += slope_gradient;
  } else {
    const double va = -scaled_exp(w, ell[cat] - phi[cat - 1]), vb = scaled_exp(w, ell[cat] - phi[cat]);
    if (g) {
      g[cat - 1] += va;
      g[cat] += vb;
    }
    slope_gradient = va + vb;
  }
  return slope_gradient;
}

// add_intercept_information of a far record, each product of two densities
// and an inverse probability formed on the log scale.
inline double add_intercept_information_far(int32_t k, int32_t m, double w, const double* phi, const double* ell,
                                            const double* x, double* info) {
  double tsum = 0;
  for (int32_t j = 0; j < k; ++j) {
    // d_j f_j^2, r_j f_j f_{j-1} and r_{j+1} f_j f_{j+1}.
    const double own = scaled_exp(w, ell[j] - 2 * phi[j]) + scaled_exp(w, ell[j + 1] - 2 * phi[j]);
    const double below = j > 0 ? scaled_exp(w, ell[j] - phi[j] - phi[j - 1]) : 0.0;
    const double above = j + 1 < k ? scaled_exp(w, ell[j + 1] - phi[j] - phi[j + 1]) : 0.0;
    info[static_cast<int64_t>(j) * (j + 1) / 2 + j] += own;
    if (j >= 1) info[static_cast<int64_t>(j) * (j + 1) / 2 + j - 1] += -below;
    const double tj = own - below - above;
    double* out = info + static_cast<int64_t>(k) * (k + 1) / 2 + j;
    for (int32_t i = 0; i < m; out += k + i + 1, ++i) *out += x[i] * tj;
    tsum += tj;
  }
  return tsum;
}

}  // namespace cumulative
