// Newton-Raphson and Fisher-scoring iterations. The likelihood evaluation
// decides which information matrix is used; this engine only sweeps the
// bordered matrix (information, gradient row, corner), takes or repairs the
// step, and tests convergence. Nothing is allocated while iterating.
#include "module/fit/iterations.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "module/fit/history.h"
#include "module/fit/inversion.h"
#include "module/fit/likelihood.h"
#include "module/data/fit_fields.h"
#include "module/data/pass_fields.h"
#include "module/fit/parameter_arrays.h"
#include "module/fit/separation.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/numeric/expow.h"
#include "module/numeric/sweep.h"

namespace {

constexpr double kLargest = 1.7976931348623157e308;
// A fit that meets the gradient test at its starting values while a slope's
// gradient is still this many of its standard deviations (per unit of
// average weight) away from 0: the start is not taken as the optimum.
constexpr double kStartScore = 1e-3;

bool member(const FitFields* f, int32_t i) { return !f->flag_strings || f->flag_strings[i] < '2'; }

// Whether starting values that meet the gradient test are still to be
// moved: a slope the step estimates has a gradient that is large in its own
// parameter's terms, its score statistic U_i / sqrt(I_ii) per unit of the
// average weight above kStartScore (about the start's distance from the
// optimum in that parameter's standard errors), so neither the units of
// the column nor the scale of the weights decide it. The relative-gradient
// test weighs the score against the whole -2 log L, which grows with the
// number of observations: in a large sample a start many thousandths of a
// standard error away meets it. `matrix` is the bordered information at
// the start, before the sweep.
bool start_questioned(const ProcedureContext* c, const double* matrix, double unit) {
  const FitFields* f = c->fit;
  const int32_t p = c->parameter_count;
  const double* gradient = matrix + static_cast<int64_t>(p) * (p + 1) / 2;
  for (int32_t i = c->intercept_count; i < p; ++i) {
    if (!member(f, i) || c->parameter_status[i] <= '0') continue;
    const double information = matrix[static_cast<int64_t>(i) * (i + 3) / 2];
    if (information > 0 && std::fabs(gradient[i]) > kStartScore * std::sqrt(information * unit)) return true;
  }
  return false;
}

// No pivot of the information matrix could be swept while the gradient is
// far from zero: every fitted probability is 0 or 1 to machine precision
// (an offset or starting values far outside the data). The step-size
// criterion would read that as convergence and print the estimates as
// valid, so the fit ends with an ERROR instead: with BY groups the group
// alone (the caller is told), without them the step stops. Only the
// parameters of the model being fitted count: a parameter outside it (the
// intercept under NOINT) has a gradient entry that the fit never moves, and
// a model without any (no intercept and no effect, as at the start of a
// selection) has nothing to fit. A gradient entry that is not a number, or
// a -2 log L too large to hold, says the same: the probabilities of the
// observed responses underflowed.
bool information_vanished(ProcedureContext* c, const double* gradient, int32_t n, double neg2_loglik) {
  FitFields* f = c->fit;
  double largest = 0.0;
  bool any = false;
  for (int32_t i = 0; i < n; ++i) {
    if (!member(f, i)) continue;
    any = true;
    largest = std::isnan(gradient[i]) ? kLargest : std::max(largest, std::fabs(gradient[i]));
    if (largest == kLargest) break;
  }
  if (!any || !(largest > 1e-8 * weight_unit(c) || neg2_loglik >= kNeg2LoglikCap)) return false;
  // Under BY the intercept-only fit and the model fit that follows can both
  // meet it: the group's log says it once.
  if (!f->vanished_told) host_issue_message(372, 4881);
  f->vanished_told = 1;
  if (c->by_count > 0) return true;
  raise_worst_status(c, kStopFatalAnalysis);
  host_stop_procedure(kStopFatalAnalysis, 0);
  return true;
}

}  // namespace

double weight_unit(const ProcedureContext* c) {
  if (!c->weight_given || c->pass == nullptr || !(c->pass->total_frequency > 0)) return 1.0;
  const double unit = c->pass->normalized_weight / c->pass->total_frequency;
  return std::isfinite(unit) && unit > 0 ? unit : 1.0;
}

bool seeded_start_is_worse(ProcedureContext* c, const double* seeded, const double* fallback) {
  FitFields* f = c->fit;
  const int32_t p = c->parameter_count;
  const double saved = f->neg2_loglik;
  std::vector<double> point(seeded, seeded + p);
  evaluate_neg2_loglik(c, point.data());
  const double at_seeds = f->neg2_loglik;
  point.assign(fallback, fallback + p);
  evaluate_neg2_loglik(c, point.data());
  const double at_fallback = f->neg2_loglik;
  f->neg2_loglik = saved;
  if (!std::isfinite(at_seeds) || at_seeds >= kNeg2LoglikCap) return true;
  return std::isfinite(at_fallback) && at_fallback < at_seeds;
}

void ridge_packed_diagonal(double* matrix, int32_t n, double r, int32_t absolute) {
  for (int64_t i = 0; i < n; ++i) {
    double& d = matrix[i * (i + 3) / 2];
    d = absolute ? d + r : d * (1.0 + r);
  }
}

int32_t compute_newton_step(ProcedureContext* c, int32_t mode, double* matrix, int32_t n, const double* from,
                            double* to) {
  FitFields* f = c->fit;
  const int32_t p = c->parameter_count;
  const int32_t k = c->intercept_count;
  char* status = c->parameter_status;
  for (int32_t i = 0; i <= p; ++i) status[i] = '0';
  compute_sweep_tolerances(f->tolerances, matrix, n, c->singular, k);
  for (int32_t i = 0; i < n; ++i) {
    const bool selected = member(f, i) && (mode != 0 || f->sweep_control[i] == '1');
    if (selected) host_sweep_packed(matrix, i, p + 1, status, f->work_area, f->tolerances[i]);
  }
  int32_t count = 0;
  const double* border = matrix + static_cast<int64_t>(p) * (p + 1) / 2;
  for (int32_t i = 0; i < n; ++i) {
    if (status[i] == '1') {
      ++count;
      to[i] = from[i] + border[i];
    } else {
      to[i] = from[i];
    }
  }
  // Parameters outside the n pivots are held at their values.
  for (int32_t i = n; i < p; ++i) to[i] = from[i];
  if (c->ordinal_response)
    for (int32_t i = 1; i < k; ++i)
      if (to[i - 1] >= to[i]) return -1;
  return count;
}

int32_t fit_newton_raphson(ProcedureContext* c, int32_t ridging, int32_t mode) {
  FitFields* f = c->fit;
  LoglikState* s = c->loglik;
  const int32_t p = c->parameter_count;
  const int32_t k = c->intercept_count;
  // Optimiser path: the bridge fits in the mode the caller asked for (also
  // under step halving), writes its own history and reports its outcome.
  if (c->optimizer_fit && c->run_frame != nullptr && c->run_frame->maximize != nullptr) {
    f->separation_threshold = 0.75;
    f->iterations_running = 1;
    const int32_t code = c->run_frame->maximize(c, mode);
    f->iterations_running = 0;
    f->history_table = nullptr;
    return f->group_fit_failed ? kFitEndedWithError : code;
  }
  const bool history = f->history_table != nullptr;
  bool open_output;
  const bool absolute = c->ridging == 2;
  if (ridging != 0) {
    open_output = history && !(mode != 0 && c->noint && !c->ordinal_response);
  } else {
    mode = 0;
    open_output = history;
  }
  OutputObject* group = nullptr;
  if (open_output) {
    group = open_itprint_group(c);
    start_history_output(c);
  }
  const char* full_label = c->newton_raphson ? "NEWTON  " : "IRLS    ";
  if (ridging == 0) std::memcpy(f->step_label, "INITIAL ", 8);
  f->separation_threshold = 0.75;
  f->iterations_running = 1;

  double* b = c->estimates;
  double* prev = f->estimate_work;
  double* trial = f->estimate_work + p;
  double* current = f->current_matrix;
  double* working = c->covariance;
  const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
  const size_t bordered_bytes = sizeof(double) * static_cast<size_t>(tri + p + 1);
  fill_doubles(0.0, trial, p);
  const int32_t n = mode != 0 ? k : p;
  // Under Firth's penalty the estimates exist even for separated data, so
  // the separation check (which would end such a fit as if they did not) is
  // not made.
  const bool check_on = mode == 0 && c->nocheck != '1' && c->firth != 1;
  double r = c->ridgeinit;
  double floor = 1e-4;
  const double limit = 2000.0 * std::max(1.0, c->ridgeinit);
  f->ridge_value = 0.0;
  f->iteration = 0;

  // Under FIRTH the step carries the penalty's curvature: each evaluation
  // with derivatives leaves it (where it is not negligible) in the blocks of
  // its point, the current point's and the trial's, which trade places when
  // the trial is accepted.
  double* curvature_now = c->firth == 1 ? f->firth_step_curvature : nullptr;
  double* curvature_trial = curvature_now ? curvature_now + 2 * tri : nullptr;
  bool curvature_now_made = false, curvature_trial_made = false;
  // The penalty's rank at the current point and at the full step's trial:
  // a trial where fewer pivots enter the determinant (the information
  // vanishing in some direction) has lost a term of -infinity from the
  // penalty and is not taken for a better point.
  int32_t rank_now = 0, rank_trial = 0;
  const bool penalised = c->firth == 1;
  auto eval_into = [&](double* params, double* m, double* curvature, bool* made, int32_t* rank) {
    s->parameters = params;
    s->information = m;
    s->gradient = m + tri;
    s->corner = m + tri + p;
    s->firth_curvature = curvature;
    s->firth_curvature_made = 0;
    const int32_t status = evaluate_likelihood(s);
    *made = curvature != nullptr && s->firth_curvature_made != 0;
    *rank = s->firth_rank;
    s->firth_curvature = nullptr;
    return status;
  };
  // A trial's penalised (or plain) -2 log L; a point where the likelihood
  // cannot be evaluated, or where the penalty lost a pivot, counts as the
  // largest value.
  auto trial_value = [&](double* params) {
    const uint8_t tolerate = f->tolerate_failure;
    f->tolerate_failure = 1;
    const int32_t status = evaluate_neg2_loglik(c, params);
    f->tolerate_failure = tolerate;
    if (penalised && s->firth_rank < rank_now) return kLargest;
    return status == 0 && !f->group_fit_failed ? f->neg2_loglik : kLargest;
  };
  // The matrix a step sweeps: the current one, plus the penalty's curvature
  // (none when it was not formed) with `share` of what its positive
  // semidefinite part adds to it: 0 where the sum is positive definite,
  // else the least share (1/1024, 1/256, ..., all) that makes it so.
  bool with_curvature = false;
  double share = 0;
  auto step_matrix = [&](double* m) {
    std::memcpy(m, current, bordered_bytes);
    if (!with_curvature) return;
    const double* exact = curvature_now;
    const double* semidefinite = curvature_now + tri;
    for (int64_t i = 0; i < tri; ++i) m[i] += exact[i] + share * (semidefinite[i] - exact[i]);
  };
  // The selected pivots of a step that its sweep rejected.
  auto pivots_rejected = [&]() {
    for (int32_t i = 0; i < n; ++i) {
      const bool selected = member(f, i) && (mode != 0 || f->sweep_control[i] == '1');
      if (selected && c->parameter_status[i] != '1') return true;
    }
    return false;
  };

  int32_t code = kFitNoIterations;
  const char* criterion = "";
  double criterion_value = 0.0;
  double fval = 0.0, fprev = 0.0;
  const double unit = weight_unit(c);
  if (c->maxiter >= 0) {
    uint32_t bits = c->convergence_bits & 0xF;
    if (bits == 0) bits = 2;
    // The caller may hand over the evaluation at the starting estimates.
    bool have_current = mode == 0 && f->current_matrix_ready != 0;
    f->current_matrix_ready = 0;
    if (have_current) {
      s->parameters = b;
      s->information = current;
      s->gradient = current + tri;
      s->corner = current + tri + p;
      fval = f->neg2_loglik;
    }
    for (;;) {
      if (!have_current) {
        eval_into(b, current, curvature_now, &curvature_now_made, &rank_now);
        fval = f->neg2_loglik;
      }
      have_current = false;
      if (f->group_fit_failed) {
        code = kFitEndedWithError;
        break;
      }
      if (open_output) add_history_row(c);
      // Under FIRTH the step is Newton's on the penalised objective where the
      // information and the penalty's curvature make a positive definite
      // matrix.
      with_curvature = curvature_now_made;
      share = 0;
      step_matrix(working);
      int32_t sc = compute_newton_step(c, mode, working, n, b, trial);
      while (with_curvature && share < 1 && pivots_rejected()) {
        share = share == 0 ? 1.0 / 1024 : std::min(1.0, 4 * share);
        step_matrix(working);
        sc = compute_newton_step(c, mode, working, n, b, trial);
      }
      if (sc == 0 && information_vanished(c, current + tri, n, fval)) {
        code = kFitEndedWithError;
        break;
      }
      const double corner = working[tri + p];
      // Relative to the objective's magnitude: a penalised -2 log L can be
      // below 0, and a signed divisor would then pass any gradient.
      const double relative_gradient = -corner / (std::fabs(fval) / 2 + 1e-6 * unit);
      bool converged = false;
      if (f->iteration == 0) {
        // Starting values the gradient test accepts are taken as the
        // optimum unless a slope's own score questions them (never under
        // MAXITER=0): then the Newton step is taken and the fit goes on.
        if (c->gconv > relative_gradient &&
            (mode != 0 || c->maxiter <= 0 || !start_questioned(c, current, unit))) {
          converged = true;
          criterion = "GCONV";
          criterion_value = c->gconv;
        }
      } else if ((bits & 1) && std::fabs(fval - fprev) / 2 < c->absfconv) {
        converged = true;
        criterion = "ABSFCONV";
        criterion_value = c->absfconv;
      } else if ((bits & 2) && relative_gradient < c->gconv) {
        converged = true;
        criterion = "GCONV";
        criterion_value = c->gconv;
      } else if ((bits & 4) && std::fabs((fval - fprev) / (std::fabs(fprev) + 2e-6 * unit)) < c->fconv) {
        converged = true;
        criterion = "FCONV";
        criterion_value = c->fconv;
      } else if (bits & 8) {
        bool all = true;
        for (int32_t i = 0; i < n && all; ++i) {
          if (c->parameter_status[i] == '0') continue;
          double d = std::fabs(b[i] - prev[i]);
          if (std::fabs(b[i]) >= 0.01) d /= std::fabs(b[i]);
          if (d > c->xconv) all = false;
        }
        if (all) {
          converged = true;
          criterion = "XCONV";
          criterion_value = c->xconv;
        }
      }
      if (converged) {
        code = kFitConverged;
        break;
      }
      if (check_on && f->iteration >= 8) {
        const int32_t sep = check_data_separation(c, b, working);
        if (sep > 0) {
          code = sep;
          break;
        }
      }
      if (f->iteration == c->maxiter) {
        code = kFitMaxIterations;
        break;
      }
      double fnew = kLargest;
      int32_t e = 0;
      if (sc > 0) {
        e = eval_into(trial, working, curvature_trial, &curvature_trial_made, &rank_trial);
        fnew = penalised && rank_trial < rank_now ? kLargest : f->neg2_loglik;
      } else if (ridging == 0) {
        fill_doubles(0.0, trial, p);
      }
      const double t = fval != 0 ? 1e-12 * std::fabs(fval) : 1e-12 * unit;
      if (fnew - fval < t && e == 0) {
        f->ridge_value = 0.0;
        std::memcpy(current, working, bordered_bytes);
        std::memcpy(prev, b, sizeof(double) * static_cast<size_t>(p));
        std::memcpy(b, trial, sizeof(double) * static_cast<size_t>(n));
        if (ridging == 0) std::memcpy(f->step_label, full_label, 8);
        std::swap(curvature_now, curvature_trial);
        curvature_now_made = curvature_trial_made;
        rank_now = rank_trial;
        ++f->iteration;
        fprev = fval;
        fval = fnew;
        have_current = true;
        continue;
      }
      if (ridging == 0) {
        const double nobs = f->observations_used;
        const double t2 = (nobs > 0 && fval / nobs > unit) ? 1e-12 * fval / nobs : 1e-12 * unit;
        int32_t found = 0;
        for (int32_t j = 1; j <= c->halfmax; ++j) {
          for (int32_t i = 0; i < p; ++i)
            if (member(f, i) && c->parameter_status[i] != '0') trial[i] = (b[i] + trial[i]) / 2;
          if (fval - trial_value(trial) > t2) {
            found = j;
            break;
          }
        }
        if (!found) {
          code = kFitNoAcceptableStep;
          break;
        }
        char label[24];
        std::snprintf(label, sizeof label, "HALF(%d)", found);
        std::memset(f->step_label, ' ', 8);
        std::memcpy(f->step_label, label, std::min<size_t>(8, std::strlen(label)));
        std::memcpy(prev, b, sizeof(double) * static_cast<size_t>(p));
        std::memcpy(b, trial, sizeof(double) * static_cast<size_t>(n));
        ++f->iteration;
        fprev = fval;
        continue;
      }
      // Ridging: the trial is built in the first half of the work array.
      r = std::max(floor, r);
      const double first_r = r;
      bool accepted = false;
      for (;;) {
        step_matrix(working);
        ridge_packed_diagonal(working, n, r, absolute);
        const int32_t sc2 = compute_newton_step(c, mode, working, n, b, prev);
        const double fr = sc2 >= 0 ? trial_value(prev) : kLargest;
        if (fr - fval < t) {
          accepted = true;
          break;
        }
        r *= 4;
        if (r > limit) break;
      }
      if (!accepted) {
        f->neg2_loglik = fval;
        code = kFitNoAcceptableStep;
        break;
      }
      f->ridge_value = r;
      if (r == first_r && r > 0) {
        r /= 4;
        if (r < floor / 2) {
          floor = std::max(floor / 4, 1.110223024625157e-16);
          r = 0;
        }
      }
      for (int32_t i = 0; i < n; ++i) std::swap(b[i], prev[i]);
      ++f->iteration;
      fprev = fval;
    }
  }

  // The working matrix of a fit that ends at its estimates holds the
  // sweep of the last step's matrix, which the covariance is read from:
  // under FIRTH that is the information, not the information plus the
  // penalty's curvature that the step took.
  if (with_curvature && (code == kFitConverged || code == kFitMaxIterations || code == 5 || code == 6)) {
    std::vector<double> unused(static_cast<size_t>(p));
    std::memcpy(working, current, bordered_bytes);
    compute_newton_step(c, mode, working, n, b, unused.data());
  }

  // Reporting.
  f->iterations_running = 0;
  if (f->group_fit_failed) code = kFitEndedWithError;
  s->parameters = c->estimates;
  s->information = c->covariance;
  s->gradient = c->covariance + tri;
  s->corner = c->covariance + tri + p;
  if (ridging != 0 && mode != 0 && c->noint && !c->ordinal_response) {
    f->history_table = nullptr;
    return code;
  }
  // A fit that ended where the information vanished has nothing to report.
  if (code == kFitEndedWithError) {
    if (open_output) end_history_output(c);
    release_group(group);
    f->history_table = nullptr;
    return code;
  }
  if (f->saved_information) std::memcpy(f->saved_information, current, bordered_bytes);
  double* gradient = current + tri;
  if (mode == 0 && code != kFitNoIterations) {
    double step = 0, grad = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (!member(f, i)) continue;
      step = std::max(step, std::fabs(trial[i] - b[i]));
      grad = std::max(grad, std::fabs(gradient[i]));
    }
    f->largest_last_step = step;
    f->last_change = std::fabs((f->iteration == 0 ? 0.0 : fprev) - fval);
    f->largest_gradient = grad;
  } else {
    f->largest_last_step = -1;
    f->last_change = 0;
    f->largest_gradient = 0;
  }
  if (open_output) {
    end_history_output(c);
    if (f->iteration != 0) emit_loglike_change(c, fprev - fval);
  }
  if (open_output) emit_last_gradient(c, ridging, mode, n, gradient);
  report_convergence_status(c, code, ridging, mode, history, criterion, criterion_value);
  release_group(group);
  f->history_table = nullptr;
  return code;
}
