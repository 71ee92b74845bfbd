// Intercept-only fit. The closed forms take 0 log 0 as 0 (the limit of the
// likelihood as an intercept grows without bound), so a response level with
// zero total weight gives a finite -2 log L; a group without positive weight
// gets no closed-form fit and a message.
#include "module/fit/intercept_only.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "module/fit/history.h"
#include "module/fit/inversion.h"
#include "module/fit/iterations.h"
#include "module/fit/link_functions.h"
#include "module/data/fit_fields.h"
#include "module/fit/parameter_arrays.h"
#include "module/fit/starting_values.h"
#include "module/fit/tail_records.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/output_call.h"
#include "module/numeric/expow.h"
#include "module/numeric/packed.h"
#include "module/data/pass_fields.h"

namespace {

constexpr double kClampLow = 1.110223024625157e-13;
constexpr int32_t kTiedLevelsWithoutProbability = 4061;
constexpr double kClampHigh = 0.999999999999889;

double xlogx(double w) { return w > 0 ? w * std::log(w) : 0.0; }

int32_t level_of(const ProcedureContext* c, int32_t j) {
  const FitFields* f = c->fit;
  if (f->response_level_map) return f->response_level_map[j];
  if (f->category_inverse) return f->category_inverse[j];
  return j;
}

double clamp_running(double q) {
  if (std::fabs(q - 1.0) <= kClampLow) return kClampHigh;
  return q > kClampLow ? q : kClampLow;
}

// Warns once that a response level carries no weight.
void note_zero_level(ProcedureContext* c, bool* warned) {
  if (*warned) return;
  *warned = true;
  host_issue_message(372, 1901);
  if (c->worst_status < 4) c->worst_status = 4;
}

// Closed form; returns false when the group has no positive weight.
bool closed_form(ProcedureContext* c, double* est, double* neg2) {
  FitFields* f = c->fit;
  const int32_t k = c->intercept_count;
  const double* wt = f->level_weight_totals;
  // The totals follow the group's levels. A model without intercept may
  // have a single observed response level and still one response function,
  // so the total is not always at k + 1.
  const int32_t levels = c->pass->found_levels > 0 ? c->pass->found_levels : k + 1;
  const double total = wt[levels];
  const int32_t link = c->link_code;
  bool warned = false;
  if (!(total > 0)) {
    host_issue_message(372, 1900);
    if (c->worst_status < 4) c->worst_status = 4;
    return false;
  }
  for (int32_t j = 0; j <= k; ++j)
    if (!(wt[j] > 0) && !(c->noint && k == 1)) note_zero_level(c, &warned);
  if (c->noint && k == 1) {
    const int32_t i = c->events_trials ? 1 : f->reference_level;
    double event = 0, nonevent = 0;
    if (levels >= 2) {
      event = wt[1 - i];
      nonevent = wt[i];
    } else {
      // The one level observed is the event when it maps to category 0.
      event = f->category_map != nullptr && f->category_map[0] == 0 ? total : 0.0;
      nonevent = total - event;
    }
    *neg2 = link == 2 ? (event * (-0.45867514538708193) - nonevent) * (-2.0) : total * 1.3862943611198906;
    return true;
  }
  if (c->noint && k > 1 && c->ordinal_response) {
    const double g = link == 2 ? 0.36787944117144233 : 0.5;
    double q = 1 - g;
    const double rest = total - wt[0];
    double a = std::log(1 - g) * wt[0];
    for (int32_t j = 1; j < k; ++j) {
      q += g * wt[j] / rest;
      est[j] = apply_link_to_probability(link, q);
      a += xlogx(wt[j]);
    }
    *neg2 = (xlogx(wt[k]) - (rest > 0 ? rest * (std::log(rest) - std::log(g)) : 0.0) + a) * (-2.0);
    return true;
  }
  if (c->noint && k > 1 && c->model_code == 6) {
    // Continuation ratios at every parameter 0: each level is reached with
    // probability 1/2 of the remaining mass, P(category j) = 2^-(j+1) for
    // j < k and 2^-k for the last.
    double a = 0;
    for (int32_t j = 0; j <= k; ++j) a += wt[level_of(c, j)] * std::log(0.5) * (j < k ? j + 1.0 : static_cast<double>(k));
    *neg2 = -2.0 * a;
    return true;
  }
  if (c->noint && k > 1) {
    *neg2 = total * 2.0 * std::log(k + 1.0);
    return true;
  }
  if (c->model_code == 4) {
    const int32_t r = f->reference_level;
    double a = xlogx(wt[r]) - xlogx(total);
    int32_t place = 0;
    for (int32_t j = 0; j <= k; ++j) {
      if (j == r) continue;
      est[place++] = (wt[j] > 0 && wt[r] > 0) ? std::log(wt[j] / wt[r]) : numeric_missing_value();
      a += xlogx(wt[j]);
    }
    *neg2 = a * (-2.0);
    return true;
  }
  if (c->model_code == 5) {
    double t = 1, a = 0;
    for (int32_t j = 0; j < k; ++j) {
      t += wt[j] / wt[k];
      est[j] = (wt[j] > 0 && wt[j + 1] > 0) ? std::log(wt[j] / wt[j + 1]) : numeric_missing_value();
      a += wt[j] > 0 ? std::log(wt[j] / wt[k]) * wt[j] : 0.0;
    }
    *neg2 = (a - total * std::log(t)) * (-2.0);
    return true;
  }
  double q = 0, a = 0;
  for (int32_t j = 0; j < k; ++j) {
    const double w = wt[level_of(c, j)];
    q = clamp_running(q + w / total);
    est[j] = apply_link_to_probability(link, q);
    a += xlogx(w);
  }
  const double w = wt[level_of(c, k)];
  *neg2 = (xlogx(w) - xlogx(total) + a) * (-2.0);
  if (c->model_code == 6) {
    // Continuation-ratio logits: log of a level's weight over the weight of
    // the levels after it.
    double rest = total;
    for (int32_t j = 0; j < k; ++j) {
      const double here = wt[level_of(c, j)];
      rest -= here;
      est[j] = (here > 0 && rest > 0) ? std::log(here / rest) : numeric_missing_value();
    }
  }
  return true;
}

// Tied intercepts (one intercept shared by every response function) of a
// nominal, adjacent-category or continuation-ratio model: the intercept-only
// model the fitted one is nested in has the shared intercept alone. Gives
// false when the model has no such tie or the form is not one of these.
bool tied_closed_form(ProcedureContext* c, double* est, double* neg2) {
  const int32_t k = c->intercept_count, code = c->model_code;
  if (!c->intercepts_in_slopes || c->noint || k < 2 || code < 4 || code > 6) return false;
  FitFields* f = c->fit;
  const double* wt = f->level_weight_totals;
  const int32_t levels = c->pass->found_levels > 0 ? c->pass->found_levels : k + 1;
  const double total = wt[levels];
  double alpha = numeric_missing_value();
  double loglik = 0;
  if (code == 4) {
    // Every non-reference level has the same probability: the reference
    // level against the rest is binomial, and the rest share evenly.
    const double ref = wt[f->reference_level], rest = total - ref;
    if (ref > 0 && rest > 0) alpha = std::log(rest / (k * ref));
    loglik = xlogx(rest) + xlogx(ref) - xlogx(total) - rest * std::log(static_cast<double>(k));
  } else if (code == 6) {
    // Each stage continues with the same probability: the fits of the
    // stages reached pool into one binomial.
    double stop = 0, pass = 0;
    for (int32_t j = 0; j <= k; ++j) {
      const double w = wt[level_of(c, j)];
      if (j < k) stop += w;
      pass += w * (j < k ? j : k);
    }
    if (stop > 0 && pass > 0) alpha = std::log(stop / pass);
    loglik = xlogx(stop) + xlogx(pass) - xlogx(stop + pass);
  } else {
    // Adjacent categories: P(level j) is proportional to exp((k - j) a), an
    // exponential family in a whose mean score is solved for by safeguarded
    // Newton steps (the mean rises with a from 0 to k).
    double target = 0;
    for (int32_t j = 0; j <= k; ++j) target += wt[j] * (k - j);
    target /= total;
    auto moments = [&](double a, double* mean, double* variance, double* log_norm) {
      const double top = a > 0 ? a * k : 0.0;
      double z = 0, s1 = 0, s2 = 0;
      for (int32_t i = 0; i <= k; ++i) {
        const double e = std::exp(a * i - top);
        z += e;
        s1 += e * i;
        s2 += e * i * i;
      }
      *mean = s1 / z;
      *variance = s2 / z - *mean * *mean;
      *log_norm = top + std::log(z);
    };
    double mean = 0, variance = 0, log_norm = 0;
    if (target > 0 && target < k) {
      double lo = -1, hi = 1, a = 0;
      moments(lo, &mean, &variance, &log_norm);
      while (mean > target && lo > -1e3) moments(lo *= 2, &mean, &variance, &log_norm);
      moments(hi, &mean, &variance, &log_norm);
      while (mean < target && hi < 1e3) moments(hi *= 2, &mean, &variance, &log_norm);
      for (int32_t it = 0; it < 200; ++it) {
        moments(a, &mean, &variance, &log_norm);
        if (mean < target) lo = a;
        else hi = a;
        double next = variance > 0 ? a + (target - mean) / variance : 0.5 * (lo + hi);
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        if (std::fabs(next - a) <= 1e-15 * std::max(1.0, std::fabs(a))) {
          a = next;
          break;
        }
        a = next;
      }
      moments(a, &mean, &variance, &log_norm);
      alpha = a;
      loglik = alpha * target * total - total * log_norm;
    }
    // One level alone carries weight: the limit of the likelihood is 1.
  }
  for (int32_t j = 0; j < k; ++j) est[j] = alpha;
  *neg2 = -2.0 * loglik;
  return true;
}

void print_note_message(ProcedureContext* c, const char* key, int32_t number) {
  emit_fit_note(c, key, host_make_message_string(372, number), 1);
}

void report_iconvergence(ProcedureContext* c, int32_t message) {
  FitFields* f = c->fit;
  f->convergence_status = c->slope_column_count == 0 ? 3 : 2;
  f->null_model = 1;
  FIT_SET_REASON(c, message);
  emit_convergence_row(c, "Vrel.Pelkanor.IConvergenceStatus");
}

// Tied intercepts of a cumulative model are held a hair apart, so every
// response level between the first and the last gets no probability: when
// one of them is observed the fit cannot describe the data, which the step
// says with a warning status rather than print the fit as if usable.
void warn_tied_levels_without_probability(ProcedureContext* c) {
  const int32_t k = c->intercept_count;
  if (!c->intercepts_in_slopes || k < 2 || c->model_code < 1 || c->model_code > 3 || c->events_trials) return;
  const double* wt = c->fit->level_weight_totals;
  if (wt == nullptr) return;
  for (int32_t j = 1; j < k; ++j) {
    if (wt[level_of(c, j)] > 0) {
      host_issue_message(372, kTiedLevelsWithoutProbability);
      raise_worst_status(c, 4);
      return;
    }
  }
}

}  // namespace

void report_intercept_only_shortfall(ProcedureContext* c, int32_t code) {
  const bool printing = !c->noprint;
  if (code == 1) {
    if (printing) print_note_message(c, "NOTE0400", 400);
    host_issue_message(372, 400);
  } else {
    if (printing) emit_fit_note(c, "NOTE0550", host_make_message_string(372, 550, c->maxiter), 1);
    host_issue_message(372, 550, c->maxiter);
  }
  if (printing)
    emit_fit_note(c, "NOTE0626", host_make_message_string(372, 626, c->procedure_name_length, c->procedure_name), 1);
  host_issue_message(372, 626, c->procedure_name_length, c->procedure_name);
  warn_far_tail_records(c);
}

void compute_analytic_intercepts(ProcedureContext* c, double* out) {
  FitFields* f = c->fit;
  const int32_t k = c->intercept_count;
  const double* wt = f->level_weight_totals;
  const double total = wt[c->pass->found_levels > 0 ? c->pass->found_levels : k + 1];
  double q = 0;
  for (int32_t i = 0; i < k; ++i) {
    q = clamp_running(q + (total > 0 ? wt[level_of(c, i)] / total : 0.0));
    out[i] = apply_link_to_probability(c->link_code, q);
  }
}

int32_t fit_intercept_only_model(ProcedureContext* c) {
  FitFields* f = c->fit;
  const bool printing = !c->noprint;
  const int32_t p = c->parameter_count;
  const int32_t k = c->intercept_count;
  const int32_t m = c->slope_column_count;
  warn_tied_levels_without_probability(c);
  const uint8_t firth = c->firth;
  c->firth = 0;
  c->loglik->firth = 0;
  double* io = f->intercept_only_estimates;
  bool iterated = false;
  if (!c->offset_given) {
    fill_doubles(0.0, io, p);
    double neg2 = 0;
    if (closed_form(c, io, &neg2)) {
      tied_closed_form(c, io, &neg2);
      f->intercept_only_neg2 = neg2;
    } else {
      f->intercept_only_neg2 = 0.0;  // no observation carries weight
    }
  } else {
    iterated = true;
    double* b = c->estimates;
    fill_doubles(0.0, b, p);
    const int32_t s = default_seed_count(c);
    f->seed_count = s;
    if (c->noint && k == 1) {
      evaluate_neg2_loglik(c, b);
      f->intercept_only_neg2 = f->neg2_loglik;
    } else {
      int32_t code = 0;
      if (f->constant_values && f->constant_count > 0) {
        const int32_t n = f->constant_count < p ? f->constant_count : p;
        for (int32_t i = 0; i < n; ++i) b[i] = f->constant_values[i];
        if (contains_nan_value(b, k)) code = 4;
        else if (c->ordinal_response)
          for (int32_t j = 1; j < k; ++j)
            if (b[j - 1] >= b[j]) code = -1;
      } else {
        // Starting intercepts from seeds formed on the offset alone: up to
        // four attempts with 5 more seeds each, until the intercepts of an
        // ordinal model come out increasing.
        std::vector<uint8_t> mask(static_cast<size_t>(m) + 1, 0);
        mask[m] = 1;
        double* working = c->covariance;
        const int64_t order = p + 1;
        for (int32_t attempt = 0; attempt < 4; ++attempt) {
          fill_doubles(0.0, working, order * (order + 1) / 2);
          compute_starting_values(c, s + 5 * attempt, mask.data(), working);
          code = compute_newton_step(c, 1, working, k, b, b);
          if (code >= 0) break;
          fill_doubles(0.0, b, p);
        }
        // When the seeds find no start, or one worse than the intercepts
        // without the offset (0, or the cumulative closed form where the
        // intercepts must increase), the fit starts from those instead: seeds
        // formed on a far-off offset can land where every predicted
        // probability is 0 or 1 and nothing can be fitted.
        std::vector<double> plain(static_cast<size_t>(p), 0.0);
        if (c->ordinal_response && k > 1) compute_analytic_intercepts(c, plain.data());
        bool plain_usable = true;
        if (c->ordinal_response)
          for (int32_t j = 1; j < k; ++j) plain_usable = plain_usable && plain[j - 1] < plain[j];
        if (plain_usable && (code < 0 || seeded_start_is_worse(c, b, plain.data()))) {
          std::memcpy(b, plain.data(), sizeof(double) * static_cast<size_t>(p));
          code = 0;
        }
        if (code > 0) code = 0;
      }
      // The optimiser path defines its own history table.
      if (c->itprint && printing && !c->optimizer_fit) define_iteration_history_table(c, 1, 1);
      const bool ran = code >= 0 && code != 4;
      if (ran) code = fit_newton_raphson(c, 1, 2);
      const int32_t marg = m > 0 ? 2 : 1;
      switch (code) {
        case 0: case 5: case 6:
          if (printing && m == 0) add_note(c->root_output, host_make_message_string(372, 243, f->neg2_loglik, 1), 1, 'c');
          break;
        case 1:
        case 2:
          report_intercept_only_shortfall(c, code);
          break;
        case 4:
          if (printing) report_iconvergence(c, 237);
          host_issue_message(372, 553, marg);
          break;
        case kFitEndedWithError:
          // The ERROR has said why; the intercept-only statistics are missing
          // and the model fit that follows ends the group.
          break;
        case -1:
          if (printing) report_iconvergence(c, 238);
          [[fallthrough]];
        default:
          host_issue_message(372, f->constant_values && f->constant_count > 0 ? 398 : 448, marg);
          break;
      }
      if (code == 0 || code == 5 || code == 6 || code == 1 || code == 2 || code == 4) {
        std::memcpy(io, b, sizeof(double) * static_cast<size_t>(k));
        f->intercept_only_neg2 = (code == 4 && !ran) ? numeric_missing_value() : f->neg2_loglik;
      } else {
        fill_doubles(numeric_missing_value(), io, k);
        f->intercept_only_neg2 = numeric_missing_value();
      }
    }
  }
  c->firth = firth;
  c->loglik->firth = firth;
  if (firth == 1 && f->unpenalized_io_estimates)
    std::memcpy(f->unpenalized_io_estimates, iterated ? c->estimates : io, sizeof(double) * static_cast<size_t>(p));
  return 0;
}
