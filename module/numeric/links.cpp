// Link-distribution callbacks. They take no memory and call no host
// service: closed forms only. The symmetric links evaluate an interval at
// c = -|x| (reflection), and the normal link shifts its logarithms by an
// integer before exponentiating, so every exponential they take has a
// non-positive argument; small half-widths use series that avoid the
// cancelling difference of two probabilities.
#include "module/numeric/links.h"

#include <cmath>

#include "module/numeric/expow.h"
#include "module/numeric/loggamma.h"
#include "module/numeric/normal.h"

namespace {

constexpr double kSmallestNormal = 2.225073858507202e-308;
constexpr double kSmallProbability = 1.491668147e-153;
constexpr double kLogLargest = 709.782712893384;
constexpr double kHalfLog2Pi = 0.9189385332046728;
constexpr double kLogShiftLimit = 2147483647.0;

// Derivatives of -log P for P = F(U) - F(L), U = x + w, L = x - w, from the
// densities and their slopes at both ends.
void interval_derivatives(double p, double f_u, double f_l, double df_u, double df_l, double* out) {
  const double px = f_u - f_l;
  const double pw = f_u + f_l;
  const double pxx = df_u - df_l;  // also the second derivative in w
  const double pxw = df_u + df_l;
  const double p2 = p * p;
  out[0] = -px / p;
  out[1] = (px * px - pxx * p) / p2;
  out[2] = -pw / p;
  out[3] = (px * pw - pxw * p) / p2;
  out[4] = (pw * pw - pxx * p) / p2;
}

// Outputs 1 and 4 change sign when the interval was evaluated at -x.
void undo_reflection(double x, double* out) {
  if (x > 0) {
    out[0] = -out[0];
    out[3] = -out[3];
  }
}

bool bad_interval_arguments(double x, double w) { return std::isnan(x) || std::isnan(w); }

// Far in the lower tail (upper end U below kFarLowerTail) the logistic and
// extreme-value links have F = f = f' = e^y to double precision, so the
// probability of an interval of half-width w and its derivatives underflow
// together. Scaled by e^-U they are F(U) = 1, F(L) = e^-2w, P = 1 - e^-2w:
// the ratios the derivatives are made of stay exact. The callers add the
// terms of the links' own corrections (e^U and e^L, both tiny).
constexpr double kFarLowerTail = -36.0;

}  // namespace

// ---- logit ----------------------------------------------------------------
// Every exponential below is of a non-positive argument (-|x|, less a
// positive half-width), so it takes the inline form of the checked one.

int32_t logit_link_logprob(int32_t mode, const double* args, void*, double* out) {
  const double x = args[0];
  if (std::isnan(x)) return 1;
  const double ax = std::fabs(x);
  const double c = -ax;
  switch (mode) {
    case kLinkDensity:
      out[0] = 2 * compute_log1p(exp_of_nonpositive(c)) + ax;
      return 0;
    case kLinkUpperTail: {
      const double d = compute_log1p(exp_of_nonpositive(c));
      out[0] = x > 0 ? d + ax : d;
      return 0;
    }
    case kLinkLowerTail: {
      const double d = compute_log1p(exp_of_nonpositive(c));
      out[0] = x <= 0 ? d + ax : d;
      return 0;
    }
    case kLinkInterval: {
      const double w = args[1];
      if (std::isnan(w) || w <= kSmallestNormal) return 1;
      const double ec = exp_of_nonpositive(c);
      const double sum = ec + exp_of_nonpositive(-w);
      if (sum <= kSmallestNormal) return 1;
      const double m = w < 1.053671212772351e-8 ? std::log(2 * w) : compute_log1p(-exp_of_nonpositive(-2 * w));
      out[0] = compute_log1p(exp_of_nonpositive(c - w)) - c + std::log(sum) - m;
      return 0;
    }
    default:
      return 1;
  }
}

int32_t logit_link_derivs(int32_t mode, const double* args, void*, double* out) {
  const double x = args[0];
  if (std::isnan(x)) return 1;
  const double e = exp_of_nonpositive(-std::fabs(x));
  const double d = 1.0 + e;
  const double density = e / (d * d);
  switch (mode) {
    case kLinkDensity: {
      const double slope = (1.0 - e) / d;
      out[0] = x > 0 ? slope : (x < 0 ? -slope : 0.0);
      out[1] = 2 * density;
      return 0;
    }
    case kLinkUpperTail:
      out[0] = x >= 0 ? 1.0 / d : e / d;
      out[1] = density;
      return 0;
    case kLinkLowerTail:
      out[0] = x < 0 ? -1.0 / d : -e / d;
      out[1] = density;
      return 0;
    case kLinkInterval: {
      const double w = args[1];
      if (bad_interval_arguments(x, w) || w <= 0) return 1;
      const double c = -std::fabs(x);
      const double u = c + w, l = c - w;
      const double eu = exp_of_nonpositive(-std::fabs(u));
      const double el = exp_of_nonpositive(l);
      const double f_upper = u > 0 ? 1.0 / (1.0 + eu) : eu / (1.0 + eu);
      const double f_lower = el / (1.0 + el);
      const double dens_u = eu / ((1.0 + eu) * (1.0 + eu));
      const double dens_l = el / ((1.0 + el) * (1.0 + el));
      const double slope_u = (u > 0 ? -dens_u : dens_u) * (1.0 - eu) / (1.0 + eu);
      const double slope_l = dens_l * (1.0 - el) / (1.0 + el);
      const double p = f_upper - f_lower;
      if (std::fabs(p) < kSmallProbability) {
        // Both ends far in the lower tail: the same terms scaled by e^-u,
        // e^-2w standing for e^(l - u). The difference of the two scaled
        // probabilities is (1 - e^-2w) / ((1 + e^u)(1 + e^l)) exactly.
        if (!(u < kFarLowerTail)) return 1;
        const double eu_far = exp_of_nonpositive(u), el_far = exp_of_nonpositive(l), r = exp_of_nonpositive(-2 * w);
        const double su = 1.0 / (1.0 + eu_far), sl = 1.0 / (1.0 + el_far);
        const double p_far = -compute_expm1(-2 * w) * su * sl;
        if (!(p_far >= kSmallProbability)) return 1;
        const double du = su * su, dl = r * sl * sl;
        interval_derivatives(p_far, du, dl, du * (1.0 - eu_far) * su, dl * (1.0 - el_far) * sl, out);
        undo_reflection(x, out);
        return 0;
      }
      interval_derivatives(p, dens_u, dens_l, slope_u, slope_l, out);
      undo_reflection(x, out);
      return 0;
    }
    default:
      return 1;
  }
}

// ---- normal ---------------------------------------------------------------

namespace {

// e^(p - q) with both logarithms first reduced by the integer part of the
// larger; false when that shift does not fit a 32-bit integer.
bool ratio_of_logs(double p, double q, double* r) {
  const double big = std::fmax(p, q);
  if (!(std::fabs(big) < kLogShiftLimit)) return false;
  const double g = std::trunc(big);
  *r = compute_exp_checked((p - g) - (q - g));
  return true;
}

// Refusals common to both normal interval callbacks; fills c.
bool normal_interval_refused(double x, double w, double* c) {
  if (bad_interval_arguments(x, w)) return true;
  *c = -std::fabs(x);
  if (*c - w >= *c + w || w <= 0) return true;
  if (w < 1e-5 && std::fabs(w * *c) > 0.001) return true;
  return false;
}

}  // namespace

int32_t normal_link_logprob(int32_t mode, const double* args, void*, double* out) {
  const double x = args[0];
  if (std::isnan(x)) return 1;
  switch (mode) {
    case kLinkDensity:
      out[0] = 0.5 * x * x + kHalfLog2Pi;
      return 0;
    case kLinkUpperTail:
    case kLinkLowerTail: {
      double lower, upper, density;
      if (compute_normal_log_probs(x, &lower, &upper, &density) != 0) return 1;
      out[0] = mode == kLinkUpperTail ? -upper : -lower;
      return 0;
    }
    case kLinkInterval: {
      const double w = args[1];
      double c;
      if (normal_interval_refused(x, w, &c)) return 1;
      if (w < 1e-5) {
        const double s = c * c, w2 = w * w, w4 = w2 * w2;
        out[0] = 0.2257913526447274 - std::log(w) + w2 / 6 - w4 / 90 +
                 s * (0.5 - w2 / 6 + (1.0 / 45 + s / 180) * w4);
        return 0;
      }
      double a, b, upper, density;
      if (compute_normal_log_probs(c + w, &a, &upper, &density) != 0) return 1;
      if (compute_normal_log_probs(c - w, &b, &upper, &density) != 0) return 1;
      const double big = std::fmax(a, b);
      if (!(std::fabs(big) < kLogShiftLimit)) return 1;
      const double g = std::trunc(big);
      out[0] = -(std::log(compute_exp_checked(a - g) - compute_exp_checked(b - g)) + g);
      return 0;
    }
    default:
      return 1;
  }
}

int32_t normal_link_derivs(int32_t mode, const double* args, void*, double* out) {
  const double x = args[0];
  if (std::isnan(x)) return 1;
  switch (mode) {
    case kLinkDensity:
      out[0] = x;
      out[1] = 1.0;
      return 0;
    case kLinkUpperTail:
    case kLinkLowerTail: {
      double lower, upper, density, r;
      if (compute_normal_log_probs(x, &lower, &upper, &density) != 0) return 1;
      if (mode == kLinkUpperTail) {
        if (!ratio_of_logs(density, upper, &r)) return 1;  // phi / (1 - Phi)
        out[0] = r;
        out[1] = r * (r - x);
      } else {
        if (!ratio_of_logs(density, lower, &r)) return 1;  // phi / Phi
        out[0] = -r;
        out[1] = r * (r + x);
      }
      return 0;
    }
    case kLinkInterval: {
      const double w = args[1];
      double c;
      if (normal_interval_refused(x, w, &c)) return 1;
      if (w < 1e-5) {
        const double s = c * c, w2 = w * w, w3 = w2 * w, w4 = w2 * w2;
        out[0] = c * (1 - w2 / 3 + (2.0 / 45 + s / 45) * w4);
        out[1] = 1 - w2 / 3 + (2.0 / 45 + s / 15) * w4;
        out[2] = -1 / w + w / 3 - (2.0 / 45) * w3 + s * ((s / 45 + 4.0 / 45) * w3 - w / 3);
        out[3] = c * ((4.0 / 45) * s + 8.0 / 45) * w3 - (2.0 / 3) * c * w;
        out[4] = 1 / w2 + 1.0 / 3 - s / 3 + (-2.0 / 15 + (4.0 / 15 + s / 15) * s) * w2;
        undo_reflection(x, out);
        return 0;
      }
      const double u = c + w, l = c - w;
      double cdf_u, cdf_l, dens_u, dens_l, unused;
      if (compute_normal_log_probs(u, &cdf_u, &unused, &dens_u) != 0) return 1;
      if (compute_normal_log_probs(l, &cdf_l, &unused, &dens_l) != 0) return 1;
      const double big = std::fmax(cdf_u, cdf_l);
      if (!(std::fabs(big) < kLogShiftLimit)) return 1;
      const double g = std::trunc(big);
      // Every term carries the common factor e^g, which cancels.
      const double p = compute_exp_checked(cdf_u - g) - compute_exp_checked(cdf_l - g);
      const double f_u = compute_exp_checked(dens_u - g);
      const double f_l = compute_exp_checked(dens_l - g);
      if (p * p <= kSmallestNormal) return 1;
      interval_derivatives(p, f_u, f_l, -u * f_u, -l * f_l, out);
      undo_reflection(x, out);
      return 0;
    }
    default:
      return 1;
  }
}

// ---- extreme value (complementary log-log) ---------------------------------

int32_t cloglog_link_logprob(int32_t mode, const double* args, void*, double* out) {
  const double x = args[0];
  if (std::isnan(x)) return 1;
  if (x >= 354.891356446692) {
    if (mode == kLinkLowerTail) {
      out[0] = 0.0;
      return 0;
    }
    out[0] = 1.3407807929943e154;
    return 1;
  }
  switch (mode) {
    case kLinkDensity:
      out[0] = compute_exp_checked(x) - x;
      return 0;
    case kLinkUpperTail:
      out[0] = compute_exp_checked(x);
      return 0;
    case kLinkLowerTail:
      out[0] = x < -21 ? -x : -compute_log1p(-compute_exp_checked(-compute_exp_checked(x)));
      return 0;
    case kLinkInterval: {
      const double w = args[1];
      if (std::isnan(w)) return 1;
      if (w >= kLogLargest) {
        out[0] = 1.7976931348623156e305;
        return 1;
      }
      if (w <= 0) return 1;
      const double e_low = compute_exp_checked(x - w);
      if (x > 0) {
        if (x + w >= kLogLargest) return 1;
        const double q = compute_exp_checked(e_low - compute_exp_checked(x + w));
        if (q >= 1.0) return 1;
        out[0] = e_low - compute_log1p(-q);
        return 0;
      }
      // The upper end's probability counts as 1 where its exponential would
      // not fit a double.
      if (x + w >= kLogLargest) {
        out[0] = -compute_log1p(compute_expm1(-e_low));
        return 0;
      }
      const double a = compute_expm1(-e_low);                   // -F(L)
      const double b = -compute_expm1(-compute_exp_checked(x + w));  // F(U)
      if (b <= kSmallestNormal || a / b <= -0.9999999999999996) {
        // F(U) underflows: P = e^-e^L (1 - e^(e^L - e^U)), and with U far
        // in the lower tail e^L - e^U = -e^U (1 - e^-2w) to double precision.
        if (!(x + w < kFarLowerTail) || w <= kSmallestNormal) return 1;
        out[0] = e_low - (x + w) - std::log(-compute_expm1(-2 * w));
        return 0;
      }
      out[0] = -(compute_log1p(a / b) + std::log(b));
      return 0;
    }
    default:
      return 1;
  }
}

int32_t cloglog_link_derivs(int32_t mode, const double* args, void*, double* out) {
  const double x = args[0];
  if (std::isnan(x)) return 1;
  if (x >= kLogLargest) {
    if (mode == kLinkLowerTail) {
      out[0] = out[1] = 0.0;
      return 0;
    }
    return 1;
  }
  const double e = compute_exp_checked(x);
  switch (mode) {
    case kLinkDensity:
      out[0] = e - 1.0;
      out[1] = e;
      return 0;
    case kLinkUpperTail:
      out[0] = out[1] = e;
      return 0;
    case kLinkLowerTail: {
      if (x <= -70.9782712893384) {
        out[0] = -1.0;
        out[1] = 0.0;
        return 0;
      }
      const double f = compute_exp_checked(x - e);
      const double g = e < 1.053671212772351e-8 ? -f / e : -f / (1.0 - compute_exp_checked(-e));
      out[0] = g;
      out[1] = g * (1.0 - e + g);
      return 0;
    }
    case kLinkInterval: {
      const double w = args[1];
      if (std::isnan(w) || w <= 0 || x + w >= kLogLargest) return 1;
      const double u = x + w, l = x - w;
      const double eu = compute_exp_checked(u), el = compute_exp_checked(l);
      const double f_u = compute_exp_checked(u - eu), f_l = compute_exp_checked(l - el);
      // P = e^-EL - e^-EU as e^-EL (1 - e^(EL - EU)): the plain difference
      // of two numbers near 1 loses every digit in the lower tail.
      const double p = -compute_exp_checked(-el) * compute_expm1(el - eu);
      if (std::fabs(p) < kSmallProbability) {
        // Far in the lower tail: the terms scaled by e^-u, where
        // P e^-u = e^-EL (1 - e^-2w) to double precision.
        if (!(u < kFarLowerTail)) return 1;
        const double p_far = -compute_exp_checked(-el) * compute_expm1(-2 * w);
        if (!(p_far >= kSmallProbability)) return 1;
        const double fu = compute_exp_checked(-eu), fl = compute_exp_checked(-2 * w - el);
        interval_derivatives(p_far, fu, fl, (1.0 - eu) * fu, (1.0 - el) * fl, out);
        return 0;
      }
      interval_derivatives(p, f_u, f_l, (1.0 - eu) * f_u, (1.0 - el) * f_l, out);
      return 0;
    }
    default:
      return 1;
  }
}
