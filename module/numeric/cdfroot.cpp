// The CDF root solver (see cdfroot.h): bracketing by factors, then secant
// steps in x (or log x) against the logit of the callback's probability.
#include "module/numeric/cdfroot.h"

#include <bit>
#include <cmath>

#include "module/numeric/expow.h"

namespace {

// Finds the x at which a distribution function supplied as a callback meets a target probability.
// solve_cdf_root keeps its whole state in the caller's request: it reads the target, lets the
// start callback fill in the search settings, brackets the root and then takes secant steps on the
// logit, evaluating through Solver. solve_logit_secant is a smaller search for positive x, whose
// callback returns both log tails. make_upper_quantile_request prepares a request for the first of
// the two.
constexpr double kMinTolerance = 1.053671212772351e-8;

// Holds no state of its own: the callback reads current_x from the request and leaves its result
// in the value cell.
struct Solver {
  CdfRootRequest* r;

  // All three forms give log(P / (1 - P)), so they rise with P. An upper tail of 0.01 as a log,
  // -4.605, gives log 0.99 + 4.605 = 4.595, the same as P = 0.99 in kind 0.
  double logit_of(double v) const {
    switch (r->target_kind) {
      case 0: return std::log(v / (1.0 - v));
      case 1: return v - std::log(-compute_expm1(v));
      default: return std::log(-compute_expm1(v)) - v;
    }
  }

  // Keeps the logit finite: a probability of 0 or 1, or a log of 0, would lead to the log of zero
  // or a division by zero.
  double clamp(double v) const {
    if (r->target_kind == 0) return std::fmin(std::fmax(v, 1.110223024625157e-16), 0.999999999);
    return std::fmin(v, -2.220446049250314e-16);
  }

  // Evaluates at current_x; false when the callback failed.
  bool evaluate() {
    if (r->cdf_callback(r) != 0) return false;
    r->current_value = clamp(*r->value_cell);
    r->current_logit = logit_of(r->current_value);
    // Kind 0 is judged by the relative error of p itself. The log kinds are judged on the logit,
    // with a floor of 1 so that a target logit near 0 can still be met.
    if (r->target_kind == 0) {
      if (std::fabs(r->current_value - r->target) < r->tolerance * std::fabs(r->target)) r->converged = 1;
    } else if (std::fabs(r->current_logit - r->target_logit) <
               r->tolerance * std::fmax(1.0, std::fabs(r->target_logit))) {
      r->converged = 1;
    }
    return true;
  }

  // Whether a value lies below the target on the increasing logit scale.
  bool below(double logit) const { return logit < r->target_logit; }
};

int32_t fail(CdfRootRequest* r, int32_t reason) {
  r->reason = reason;
  return 1;
}

}  // namespace

int32_t solve_cdf_root(CdfRootRequest* r) {
  if (!r->value_cell || r->target_kind < 0 || r->target_kind > 2) return fail(r, 1);
  Solver s{r};
  r->converged = 0;
  r->reason = 0;
  // Must be read before any callback runs, since evaluate takes its values from the same cell.
  r->target = *r->value_cell;
  if (r->target_kind == 0) r->target_logit = std::log(r->target / (1.0 - r->target));
  else r->target_logit = s.logit_of(std::fmin(r->target, -2.220446049250314e-16));
  if (r->tolerance < kMinTolerance) r->tolerance = kMinTolerance;
  // Runs before the start value, factors and bracket are used, so the callback may set them.
  if (r->start_callback && r->start_callback(r) != 0) return fail(r, 1);

  const bool upper = r->target_kind == 2;
  // In additive mode the root may be negative; the value at x = 0 decides its sign.
  if (r->step_mode == 1) {
    r->current_x = 0.0;
    if (!s.evaluate()) return fail(r, 1);
    if (r->converged) return 0;
    // Kinds 0 and 1 compare the raw values (both increase with x); kind 2
    // holds log Q, which decreases.
    const double v = r->current_value;
    const bool value_high = upper ? r->target > v : v > r->target;
    if (value_high) {
      r->start_value = -std::fabs(r->start_value);
      // Multiplying a negative x by a factor above 1 lowers it, so the factors change roles. With
      // start 1 and factors 2 and 0.5, the search begins at -1 and moves up to -0.5 by the new
      // expansion factor. The exchange stays in the request after the return.
      const double t = r->expansion_factor;
      r->expansion_factor = r->contraction_factor;
      r->contraction_factor = t;
    } else {
      r->start_value = std::fabs(r->start_value);
    }
  }

  if (!r->bracket_given) {
    // The first test catches a NaN target whose top sixteen bits are all set. A start made
    // negative above must still not lie below minimum_start.
    if ((std::bit_cast<uint64_t>(r->target) >> 48) == 0xFFFF || r->start_value < r->minimum_start)
      return fail(r, kCdfRootInvalidStart);
    r->current_x = r->start_value;
    if (!s.evaluate()) return fail(r, 1);
    if (r->converged) return 0;
    const bool start_below = s.below(r->current_logit);
    // The logit rises with x for every kind: a logit below the target's
    // moves x by the expansion factor (the contraction factor after the
    // exchange made for a negative start), one above it by the other.
    const double up = r->expansion_factor;
    const double down = r->contraction_factor;
    double prev_x = r->current_x, prev_v = r->current_value, prev_l = r->current_logit;
    bool crossed = false;
    for (int i = 0; i < 68; ++i) {
      // The direction is fixed by the start, and the previous point is kept, so the bracket is the
      // last step: from 1 with factor 2 and a crossing at 8, it is 4 to 8. A start of 0 would not
      // move.
      r->current_x *= start_below ? up : down;
      if (!s.evaluate()) return fail(r, 1);
      if (r->converged) return 0;
      if (s.below(r->current_logit) != start_below) {
        crossed = true;
        break;
      }
      prev_x = r->current_x;
      prev_v = r->current_value;
      prev_l = r->current_logit;
    }
    if (!crossed) return fail(r, 1);
    if (start_below) {
      r->x_below = prev_x; r->value_below = prev_v; r->logit_below = prev_l;
      r->x_above = r->current_x; r->value_above = r->current_value; r->logit_above = r->current_logit;
    } else {
      r->x_above = prev_x; r->value_above = prev_v; r->logit_above = prev_l;
      r->x_below = r->current_x; r->value_below = r->current_value; r->logit_below = r->current_logit;
    }
  } else {
    // The caller supplies just the two x values; their logits are computed here.
    r->current_x = r->x_below;
    if (!s.evaluate()) return fail(r, 1);
    if (r->converged) return 0;
    r->value_below = r->current_value;
    r->logit_below = r->current_logit;
    r->current_x = r->x_above;
    if (!s.evaluate()) return fail(r, 1);
    if (r->converged) return 0;
    r->value_above = r->current_value;
    r->logit_above = r->current_logit;
  }

  const double target = r->target_logit;
  const double near = r->tolerance * std::fabs(target);
  if (std::fabs(r->logit_below - target) < near) {
    r->current_x = r->x_below;
    return 0;
  }
  if (std::fabs(r->logit_above - target) < near) {
    r->current_x = r->x_above;
    return 0;
  }

  // The secant pair is the last two points, xb being the newer. It is separate from the bracket in
  // the request, which supplies the midpoints.
  double xa = r->x_below, la = r->logit_below, xb = r->x_above, lb = r->logit_above;
  for (int step = 1; step <= 70; ++step) {
    if (la == lb) {
      if (std::fabs(lb - target) < near) return 0;
      return fail(r, 1);
    }
    double d, x_new;
    if (r->step_mode == 1) {
      d = (xb - xa) * (target - la) / (lb - la);
      x_new = xa + d;
    } else {
      if (xb <= 0.0 || xa <= 0.0) return fail(r, 1);
      // Interpolates in log x: between 1 and 4 with logits -1 and 1 and target 0, d is 0.693 and
      // x_new is 2. The cap limits growth to a factor of e^5, about 148, over xa.
      d = std::fmin(5.0, std::log(xb / xa) * (target - la) / (lb - la));
      x_new = xa * std::exp(d);
      // The step is accepted by its size in x: d itself is a log step, and
      // comparing it with tolerance |x_new| would accept poor secant points
      // whenever x is large.
      d = x_new - xa;
    }
    if (std::fabs(d) < r->tolerance * std::fabs(x_new) ||
        std::fabs(target - lb) < r->second_tolerance * std::fmax(std::fabs(target), std::fabs(lb))) {
      // The accepted point is not evaluated, so current_value and current_logit still belong to an
      // earlier one.
      r->current_x = x_new;
      if (step == 70) return fail(r, 1);
      return 0;
    }
    xa = xb;
    la = lb;
    xb = x_new;
    r->current_x = x_new;
    if (!s.evaluate()) return fail(r, 1);
    if (r->converged) return 0;
    lb = r->current_logit;
    if (lb == target) {
      r->x_below = r->x_above = x_new;
      return 0;
    }
    if (s.below(lb)) {
      r->x_below = x_new; r->value_below = r->current_value; r->logit_below = lb;
    } else {
      r->x_above = x_new; r->value_above = r->current_value; r->logit_above = lb;
    }
    if (r->midpoint_switch) {
      // Also try the bracket's midpoint and continue from whichever point
      // lies nearer the target.
      double xm = 0.5 * (r->x_below + r->x_above);
      const double keep_x = x_new, keep_l = lb;
      r->current_x = xm;
      if (!s.evaluate()) return fail(r, 1);
      if (r->converged) return 0;
      // An equal logit tells nothing new, so the midpoint is moved halfway toward the bracket end
      // across the target, up to ten times.
      for (int i = 0; i < 10 && r->current_logit == keep_l; ++i) {
        xm = 0.5 * (xm + (s.below(r->current_logit) ? r->x_above : r->x_below));
        r->current_x = xm;
        if (!s.evaluate()) return fail(r, 1);
        if (r->converged) return 0;
      }
      if (s.below(r->current_logit)) {
        r->x_below = xm; r->value_below = r->current_value; r->logit_below = r->current_logit;
      } else {
        r->x_above = xm; r->value_above = r->current_value; r->logit_above = r->current_logit;
      }
      if (std::fabs(r->current_logit - target) < std::fabs(keep_l - target)) {
        xb = xm;
        lb = r->current_logit;
      } else {
        // The midpoint evaluations moved current_x, so it is set back to the secant point.
        r->current_x = keep_x;
      }
    }
  }
  return fail(r, 1);
}

bool solve_logit_secant(double p, double x0, double g, double c, double floor, LogTailsFn tails, void* record,
                        double* answer) {
  // The target logit, to be compared with log P - log Q from the callback; having both tails
  // avoids forming 1 - P.
  const double log_p = std::log(p), target = std::log(p) - std::log1p(-p);
  double lp, lq;
  if (!tails(x0, record, &lp, &lq)) return false;
  if (lp == log_p) {
    *answer = x0;
    return true;
  }
  double x_prev = x0, l_prev = lp - lq, x_last = x0, l_last = l_prev;
  const bool high = lp > log_p;
  // The side found at x0 fixes the factor: c lowers x when P is too high, g raises it. The last
  // two points start the secant steps.
  for (int i = 0; i < 50; ++i) {
    x_prev = x_last;
    l_prev = l_last;
    x_last *= high ? c : g;
    if (!tails(x_last, record, &lp, &lq)) return false;
    l_last = lp - lq;
    if ((lp > log_p) != high) break;
  }
  // Here xa is the newer point, the reverse of solve_cdf_root.
  double xa = x_last, la = l_last, xb = x_prev, lb = l_prev;
  for (int i = 0; i < 70; ++i) {
    if (lb == la) {
      *answer = xa;
      return std::fabs(la - target) < kMinTolerance * std::fmax(1.0, std::fabs(target));
    }
    const double x_new = xa * std::exp((std::log(xb) - std::log(xa)) * (target - la) / (lb - la));
    // Also stops on NaN; x must stay positive because the next step takes its log.
    if (!(x_new > 2.225073858507202e-308) || !std::isfinite(x_new)) return false;
    if (!tails(x_new, record, &lp, &lq)) return false;
    // Unlike in solve_cdf_root, the new point has been evaluated before it is accepted.
    if (std::fabs(x_new - xa) < kMinTolerance * std::fmax(std::fabs(x_new), floor) ||
        std::fabs(lp - lq - target) < kMinTolerance * std::fabs(target)) {
      *answer = x_new;
      return true;
    }
    xb = xa;
    lb = la;
    xa = x_new;
    la = lp - lq;
  }
  return false;
}

CdfRootRequest make_upper_quantile_request(double* log_q_cell, void* record, CdfRootCallback start,
                                           CdfRootCallback cdf) {
  // Zeroing leaves the start value and both factors at 0, so the caller or the start callback has
  // to set them. The cell must hold log q when the solver is called and stay alive until it
  // returns.
  CdfRootRequest s{};
  s.target_kind = 2;
  s.step_mode = 2;
  s.tolerance = kMinTolerance;
  s.second_tolerance = 1e-13;
  s.value_cell = log_q_cell;
  s.minimum_start = 0.0;
  s.user_record = record;
  s.start_callback = start;
  s.cdf_callback = cdf;
  return s;
}
