// Influence statistics of one observation of a least-squares fit, and the
// fit statistics of the diagnostics inset.
#include "module/graphics/regression_influence.h"

#include <cmath>

#include "module/frame/missing.h"
#include "module/numeric/expow.h"
#include "module/numeric/tdist.h"

namespace {

// Turns a fit's hat term, weight, response and variance into diagnostics for one observation
// through a shared InfluenceStatistics record. Request bits are closed first, the three setters
// store the inputs, and compute_influence_statistics then reads them all, so it must run last. It
// works from the residual towards the statistics with the observation deleted, and returns early
// once an input is unusable, leaving the rest missing. The inset function stands apart: it keeps
// no record and works from whole-fit sums.
constexpr double kSingular = 1e-12;
constexpr double kSmallVariance = 1.110223024625157e-14;

bool missing(double v) { return is_missing_value(v); }

}  // namespace

// One pass is enough because no later step sets a bit that an earlier step tests. For example,
// byte 2 = 0x80 alone turns on 0x16 in byte 1, which brings in RSTUDENT and leverage, both needed
// by the p-value.
void close_influence_requests(InfluenceStatistics* s) {
  uint8_t* b = s->request;
  b[0] |= 0xC0;
  if (b[0] & 0x32) b[0] |= 0x32, b[1] |= 0x10;
  if ((b[1] & 0x80) || (b[0] & 0x0C)) b[1] |= 0x90, b[0] |= 0x0C;
  if ((b[1] & 0x68) || (b[0] & 0x01)) b[1] |= 0x78, b[0] |= 0x01;
  if ((b[1] & 0x06) || (b[2] & 0x80)) b[1] |= 0x16;
  if (b[1] & 0x01) b[1] |= 0x10;
}

void set_influence_fit(InfluenceStatistics* s, double t, double error_df, double parameter_count) {
  s->t_quantile = t;
  s->error_df = error_df;
  s->parameter_count = parameter_count;
}

void set_influence_observation(InfluenceStatistics* s, double hat_term, double weight, double frequency) {
  s->hat_term = hat_term;
  s->weight = weight;
  s->frequency = (missing(frequency) || frequency > 0) ? frequency : missing_dot();
}

void set_influence_response(InfluenceStatistics* s, double observed, double predicted, double mse) {
  s->observed = observed;
  s->predicted = predicted;
  s->mse = mse;
}

void compute_influence_statistics(InfluenceStatistics* s) {
  // Clears 18 consecutive doubles, residual through rstudent_p, so the field order in the struct
  // matters. The frequency field comes right after them and is an input that must survive.
  double* out = &s->residual;
  for (int i = 0; i < 18; ++i) out[i] = missing_dot();
  const double h0 = s->hat_term, w = s->weight, f = s->frequency, y = s->observed, yhat = s->predicted,
               s2 = s->mse, df = s->error_df, p = s->parameter_count, t = s->t_quantile;
  if (missing(yhat)) return;
  if (!missing(y)) s->residual = y - yhat;
  const double r = s->residual;
  if (!(s->request[1] & kInflLeverage)) return;
  if (!missing(w) && w >= 0) {
    s->leverage = h0 * w;
    s->one_minus_leverage = 1 - s->leverage;
  }
  const double h = s->leverage, q = s->one_minus_leverage;
  if (!missing(s2) && s2 >= 0 && !missing(h0) && h0 >= 0) {
    if (s->request[0] & kInflStdpMean) {
      s->stdp = std::sqrt(h0 * s2);
      if (!missing(t)) s->lclm = yhat - t * s->stdp, s->uclm = yhat + t * s->stdp;
    }
    // The mean limits need no weight, but the individual ones divide by it, so a missing or zero
    // weight ends the work here.
    if (missing(w) || w <= 0) return;
    if (s->request[0] & kInflStdiIndividual) {
      s->stdi = std::sqrt((h + 1) * s2 / w);
      if (!missing(t)) s->lcl = yhat - t * s->stdi, s->ucl = yhat + t * s->stdi;
    }
    if (missing(y)) return;
  }
  if (s->request[0] & kInflResidualGroup) {
    const bool usable = !missing(q) && q > kSingular;
    if (!missing(y) && !missing(f) && usable && !missing(w) && w > 0) s->press = r / q;
    if (missing(s2) || s2 <= 0) return;
    // A missing frequency marks an observation left out of the fit, so its prediction error
    // variance adds leverage, (1/w + h) * s2, where a fitted one has (1 - h) / w * s2.
    if (missing(f)) {
      if (!missing(w) && w > 0 && !missing(h)) s->stdr = std::sqrt((1 / w + h) * s2);
    } else if (usable && !missing(w) && w > 0) {
      s->stdr = std::sqrt(s2 * q / w);
    }
    if (!missing(y) && !missing(f) && usable && !missing(s->press) && !missing(p) && p > 0)
      s->cooks_d = w * h * s->press * s->press / (p * s2);
    if (!missing(y) && !missing(s->stdr) && s->stdr > 0) s->student = r / s->stdr;
  }
  if (missing(q) || q <= kSingular || missing(df) || df <= 1 || missing(r)) return;
  if (!((s->request[1] & (kInflRstudent | kInflCovratio)) || (s->request[2] & kInflRstudentP))) return;
  if (missing(w) || w <= 0 || missing(s2)) return;
  // Error variance with this observation removed, found without refitting. With s2 = 4, df = 11, w
  // = 1, r = 2 and q = 0.8 it is (44 - 5) / 10 = 3.9.
  const double s2i = (s2 * df - w * r * r / q) / (df - 1);
  // Written as a negated comparison so that a NaN is rejected along with tiny or negative
  // variances.
  if (!(s2i >= kSmallVariance)) return;
  if ((s->request[1] & kInflRstudent) && !missing(f)) {
    s->rstudent = r * std::sqrt(w / (q * s2i));
    s->dffits = std::sqrt(h / q) * s->rstudent;
  }
  if ((s->request[2] & kInflRstudentP) && !missing(s->rstudent)) {
    const double pv = compute_t2_upper_prob(s->rstudent * s->rstudent, static_cast<int32_t>(df) - 1);
    s->rstudent_p = pv < 0 ? missing_dot() : pv;
  }
  if ((s->request[1] & kInflCovratio) && !missing(f) && s2 > 0 && !missing(p))
    s->covratio = compute_power_checked(s2i / s2, p) / q;
}

InsetFitStatistics compute_inset_fit_statistics(double n, double p, double sse, double sst, double mse, double edf) {
  const double dot = missing_dot();
  InsetFitStatistics r{};
  r.edf = edf;
  r.mse = mse;
  r.sst = sst;
  const double q = sst > 0 ? sse / sst : dot;
  r.rsquare = sst > 0 && q <= 1 ? 1 - q : dot;
  r.sigmafull = sst > 0 && n > p ? q / (n - p) : 0;
  // As sigmafull comes from this same fit, cp reduces to p: n = 20, p = 3 gives 17 - 20 + 6 = 3.
  r.cp = r.sigmafull != 0 ? q / r.sigmafull - n + 2 * p : dot;
  r.rmse = n > p ? std::sqrt(mse) : 0;
  r.adjrsq = n > p && !missing(r.rsquare) ? 1 - q * (n - 1) / (n - p) : 0;
  r.jp = n > p ? (n + p) * mse / n : dot;
  r.pc = n > p && !missing(q) ? q * (n + p) / (n - p) : dot;
  r.sp = n - 1 > p ? mse / (n - p - 1) : dot;
  r.gmsep = n - 1 > p ? (n + 1) * (n - 2) * r.sp / n : dot;
  // An exact fit (sse of 0) has no logarithm, so aic, sbc and bic are then missing.
  const double base = sse > 0 ? n * std::log(sse / n) : dot;
  r.aic = sse > 0 ? base + 2 * p : dot;
  r.sbc = sse > 0 ? base + p * std::log(n) : dot;
  if (sse > 0 && !missing(q) && q > 0 && r.sigmafull != 0) {
    const double Q = n * r.sigmafull / q;
    r.bic = base + 2 * (p + 2) * Q - 2 * Q * Q;
  } else {
    r.bic = dot;
  }
  return r;
}
