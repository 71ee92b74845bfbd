// The conditional log likelihood of a STRATA model over the observations of
// a BY group, with its gradient and Hessian. A stratum contributes the
// probability that its events are exactly the subjects observed as events,
// given their number: exp(sum of the events' linear predictors) over the sum
// of exp(sum of eta) over every subset of that size. The denominator is built
// subject by subject with a recursion over subset sizes, either on the log
// scale (the default: no overflow whatever the linear predictors) or on a
// rescaled natural scale (NOLOGSCALE). Records of a stratum must come
// consecutively; the model-building driver sorts them so.
#include "module/conditional/conditional.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/data/strata_pass.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/frame/missing.h"
#include "module/frame/output_call.h"
#include "module/model/design_records.h"
#include "module/numeric/expow.h"
#include "module/numeric/loggamma.h"
#include "module/numeric/packed.h"
#include "platform/output.h"
#include "platform/strata.h"

namespace {

constexpr double kLogZero = -708.3964185;
constexpr double kLargest = 1.7976931348623157e308;
constexpr double kTiniest = 2.2250738585072014e-308;
constexpr double kRescaleLimit = 1e12;

// What one evaluation needs to know of the group.
struct Pass {
  ProcedureContext* c;
  StrataRecord* strata;
  const char* columns;    // column status string
  int32_t k;              // explanatory columns of the record
  int32_t p, h, level;    // parameters, packed size, request level
  int32_t d;              // cells per block
  double* values;         // d cells
  double* grads;          // d x p
  double* hessians;       // d x h
  int32_t event_level;    // single trial: the response level index of an event
  int32_t m, r;           // events and non-events of the current stratum
  int32_t s;              // subjects processed in the stratum
  double t, u;            // rescaled form: reference and switch bound
  bool seen;              // rescaled form: the stratum has had a subject record
  double loglik;
  double* gradient;       // of log L while accumulating
  double* hessian;        // of log L while accumulating
  double* work_g;         // rescaled form: p
  double* work_h;         // rescaled form: h
};

int32_t* stratum_counts(RunFrame* frame, double number) {
  OutputAttribute items[2]{};
  items[0].type = ITEM_DOUBLE;
  items[0].value.number = number;
  items[1].type = ITEM_POINTER;
  send_object_message(frame->stratum_table, MSG_FIND_KEY, 2, items);
  return static_cast<int32_t*>(items[1].value.pointer);
}

int32_t event_level_of(const ProcedureContext* c) {
  const DesignVariable* rv = c->response_variable;
  const int32_t ref = rv != nullptr ? rv->ref_index : 1;
  return ref == 0 ? 1 : 0;
}

void reset_stratum(Pass& q, bool rescaled) {
  const int64_t d = q.d;
  if (rescaled) {
    std::fill(q.values, q.values + d, 0.0);
    q.t = 0;
    q.u = -kLargest;
    q.seen = false;
  } else {
    std::fill(q.values, q.values + d, kLogZero);
  }
  if (q.level >= 1) std::fill(q.grads, q.grads + d * q.p, 0.0);
  if (q.level >= 2) std::fill(q.hessians, q.hessians + d * q.h, 0.0);
  q.s = 0;
}

// Log-scale form, one subject with row x and predictor eta. Cells are
// updated from the largest size down, so that each update reads the cell
// below it as it was before this subject.
void step_logscale(Pass& q, const double* x, double eta) {
  const int32_t lo = std::max(0, q.s - q.r), hi = std::min(q.m, q.s + 1) - 1;
  const int32_t p = q.p, h = q.h;
  double* w0 = q.strata->w0;
  double* w1 = q.strata->w1;
  for (int32_t k = hi; k >= lo; --k) {
    const double W = q.values[k];
    const double X = eta + (k > 0 ? q.values[k - 1] : 0.0);
    const double L = X > W ? X + compute_log1p(compute_exp_checked(W - X)) : W + compute_log1p(compute_exp_checked(X - W));
    const double a = compute_exp_checked(W - L), b = compute_exp_checked(X - L);
    w0[k] = a;
    w1[k] = b;
    q.values[k] = L;
    if (q.level < 1) continue;
    double* u = q.grads + static_cast<int64_t>(k) * p;
    const double* below = k > 0 ? q.grads + static_cast<int64_t>(k - 1) * p : nullptr;
    if (q.level >= 2) {
      // H = w0 H_k + w1 H_(k-1) + w0 w1 (u - v)(u - v)', v = x + g_(k-1).
      double* H = q.hessians + static_cast<int64_t>(k) * h;
      const double* Hb = k > 0 ? q.hessians + static_cast<int64_t>(k - 1) * h : nullptr;
      int64_t e = 0;
      for (int32_t i = 0; i < p; ++i) {
        const double di = u[i] - (x[i] + (below ? below[i] : 0.0));
        for (int32_t j = 0; j <= i; ++j, ++e) {
          const double dj = u[j] - (x[j] + (below ? below[j] : 0.0));
          H[e] = a * H[e] + b * (Hb ? Hb[e] : 0.0) + a * b * di * dj;
        }
      }
    }
    for (int32_t i = 0; i < p; ++i) u[i] = a * u[i] + b * (x[i] + (below ? below[i] : 0.0));
  }
}

void close_logscale(Pass& q) {
  const int32_t top = q.m - 1;
  q.loglik -= q.values[top];
  if (q.level >= 1) add_scaled_vector(q.gradient, q.grads + static_cast<int64_t>(top) * q.p, q.p, -1.0);
  if (q.level >= 2) add_scaled_vector(q.hessian, q.hessians + static_cast<int64_t>(top) * q.h, q.h, -1.0);
}

// Rescaled form: cell k holds the subset sum of size k+1 times
// exp(-(k+1) t); every cell of size j is rescaled by exp(-j a) when the
// reference t moves by a.
void rescale_cells(Pass& q, double a) {
  for (int32_t k = 0; k < q.d; ++k) {
    const double f = compute_exp_checked(-(k + 1) * a);
    if (q.values[k] != 0.0) q.values[k] *= f;
    if (q.level >= 1)
      for (int32_t i = 0; i < q.p; ++i) q.grads[static_cast<int64_t>(k) * q.p + i] *= f;
    if (q.level >= 2)
      for (int32_t i = 0; i < q.h; ++i) q.hessians[static_cast<int64_t>(k) * q.h + i] *= f;
  }
}

void prepare_rescaled_record(Pass& q, double eta) {
  if (!q.seen) {
    q.seen = true;
    q.t = eta;
    q.u = eta + 1;
    return;
  }
  if (eta > q.u) {
    rescale_cells(q, eta - q.t);
    q.t = eta;
    q.u = eta + 1;
  }
  // Keep every cell below the limit: find the largest, scale its size down.
  for (;;) {
    double largest = 0;
    int32_t cell = 0;
    for (int32_t k = 0; k < q.d; ++k) {
      double v = std::fabs(q.values[k]);
      if (q.level >= 1)
        for (int32_t i = 0; i < q.p; ++i) v = std::max(v, std::fabs(q.grads[static_cast<int64_t>(k) * q.p + i]));
      if (q.level >= 2)
        for (int32_t i = 0; i < q.h; ++i) v = std::max(v, std::fabs(q.hessians[static_cast<int64_t>(k) * q.h + i]));
      if (v > largest) {
        largest = v;
        cell = k;
      }
    }
    if (!(largest > kRescaleLimit)) break;
    const double a = std::log(largest / kRescaleLimit) / (cell + 1);
    rescale_cells(q, a);
    q.t += a;
  }
  q.u = q.t + 1;
}

void step_rescaled(Pass& q, const double* x, double eta) {
  const int32_t lo = std::max(0, q.s - q.r), hi = std::min(q.m, q.s + 1) - 1;
  const int32_t p = q.p, h = q.h;
  const double w = compute_exp_checked(eta - q.t);
  for (int32_t k = hi; k >= lo; --k) {
    const double B = k > 0 ? q.values[k - 1] : 1.0;
    const double* G = k > 0 ? q.grads + static_cast<int64_t>(k - 1) * p : nullptr;
    if (q.level >= 2) {
      double* H = q.hessians + static_cast<int64_t>(k) * h;
      const double* Hb = k > 0 ? q.hessians + static_cast<int64_t>(k - 1) * h : nullptr;
      int64_t e = 0;
      for (int32_t i = 0; i < p; ++i)
        for (int32_t j = 0; j <= i; ++j, ++e) {
          const double gi = G ? G[i] : 0.0, gj = G ? G[j] : 0.0;
          H[e] += w * ((Hb ? Hb[e] : 0.0) + x[i] * gj + gi * x[j] + B * x[i] * x[j]);
        }
    }
    if (q.level >= 1) {
      double* g = q.grads + static_cast<int64_t>(k) * p;
      for (int32_t i = 0; i < p; ++i) g[i] += w * ((G ? G[i] : 0.0) + B * x[i]);
    }
    q.values[k] += w * B;
  }
}

void close_rescaled(Pass& q) {
  const int32_t top = q.m - 1;
  const double B = q.values[top];
  if (std::fabs(B) < kTiniest) {
    host_issue_message(372, 604);
    raise_worst_status(q.c, 112);
    host_stop_procedure(112, 0);
  }
  if (q.level >= 1) {
    scale_vector(q.work_g, q.grads + static_cast<int64_t>(top) * q.p, q.p, 1.0 / B);
    add_scaled_vector(q.gradient, q.work_g, q.p, -1.0);
  }
  if (q.level >= 2) {
    add_scaled_vector(q.hessian, q.hessians + static_cast<int64_t>(top) * q.h, q.h, -1.0 / B);
    std::fill(q.work_h, q.work_h + q.h, 0.0);
    add_scaled_outer_product_packed(q.work_g, q.p, 1.0, q.work_h);
    add_vector(q.hessian, q.hessian, q.work_h, q.h);
  }
  q.loglik += std::log(1.0 / B) - q.m * q.t;
}

// The observation-indicator mode: the last `indicators` (1 or 2) of the p
// parameters are indicators of the observation whose number is `obs`. Its
// first pass with subjects marks indicator 0, its event pass after a
// non-event pass with subjects indicator 1 (with two). With a divisor d >= 1
// the first n / d of the pass's n subjects carry the mark (all of them when
// n < 2 or n / d < 1), else only its first subject.
struct Indicator {
  int32_t count = 0;   // 0: off
  double obs = 0;
  double divisor = 0;
};

int32_t evaluate(RunFrame* frame, const double* beta, double* hessian, double* gradient, int32_t p, int32_t h,
                 bool rescaled, const Indicator& mark = Indicator{}) {
  ProcedureContext* c = frame->context;
  FitFields* f = c->fit;
  Pass q{};
  q.c = c;
  q.strata = frame->strata;
  q.columns = frame->column_status;
  q.k = c->slope_column_count;
  q.p = p;
  q.h = h;
  q.level = hessian ? 2 : gradient ? 1 : 0;
  q.d = q.strata->cell_count;
  q.values = q.strata->cells;
  q.grads = q.values + q.d;
  q.hessians = q.grads + static_cast<int64_t>(q.d) * p;
  q.event_level = event_level_of(c);
  q.gradient = gradient;
  q.hessian = hessian;
  q.work_g = frame->conditional_work_g;
  q.work_h = frame->conditional_work_h;
  if (gradient) std::fill(gradient, gradient + p, 0.0);
  if (hessian) std::fill(hessian, hessian + h, 0.0);

  double* rec = f->record_block + 1;
  const int32_t ks = q.k;
  // Rows with the indicators: plain (all 0) and marked.
  const int32_t model_p = p - mark.count;
  std::vector<double> plain, marked;
  if (mark.count > 0) {
    plain.assign(static_cast<size_t>(p), 0.0);
    marked.assign(static_cast<size_t>(p), 0.0);
  }
  double previous = -1;
  int32_t remaining = 0;
  bool skip_stratum = false;
  for (int32_t rr = c->read_first(c, rec, f->response_values); rr >= 0; rr = c->read_next(c, rec, f->response_values)) {
    if (rr > 0) continue;
    // Columns outside the model leave the row.
    int32_t n = 0;
    for (int32_t j = 0; j < ks; ++j)
      if (!q.columns || q.columns[j] != '0') rec[n++] = rec[j];
    const double number = rec[f->stratum_slot];
    if (number != previous) {
      previous = number;
      const int32_t* counts = stratum_counts(frame, number);
      remaining = counts[q.strata->count_positions[kStratumRecords]];
      const int32_t level0 = counts[q.strata->count_positions[kStratumLevel0]];
      const int32_t level1 = counts[q.strata->count_positions[kStratumLevel1]];
      const bool events_first = c->events_trials || q.event_level == 0;
      q.m = events_first ? level0 : level1;
      q.r = events_first ? level1 : level0;
      skip_stratum = level0 == 0 || level1 == 0;
      reset_stratum(q, rescaled);
    }
    --remaining;
    if (skip_stratum) continue;
    const double* x = rec;
    const bool this_one = mark.count > 0 && rec[f->observation_slot] == mark.obs;
    if (mark.count > 0) {
      std::copy(rec, rec + model_p, plain.begin());
      std::copy(rec, rec + model_p, marked.begin());
      x = plain.data();
    }
    double eta = 0;
    for (int32_t i = 0; i < p; ++i) eta += x[i] * beta[i];
    if (f->offset_slot >= 0) eta += rec[f->offset_slot];
    const double freq = std::floor(rec[f->frequency_slot]);
    if (rescaled) prepare_rescaled_record(q, eta);
    int32_t next_element = 0;  // the indicator the next pass with subjects marks
    // One pass of `count` subjects; returns how many carried the mark.
    auto subjects = [&](double count) {
      double carriers = 0;
      int32_t element = -1;
      if (this_one && count >= 1 && next_element < mark.count) {
        element = next_element++;
        if (mark.divisor >= 1) {
          const double share = std::floor(count / mark.divisor);
          carriers = count >= 2 && share >= 1 ? share : count;
        } else {
          carriers = 1;
        }
        std::fill(marked.begin() + model_p, marked.end(), 0.0);
        marked[static_cast<size_t>(model_p + element)] = 1.0;
      }
      for (double i = 0; i < count; ++i) {
        const double* row = i < carriers ? marked.data() : x;
        if (rescaled) step_rescaled(q, row, eta);
        else step_logscale(q, row, eta);
        ++q.s;
      }
      return std::pair<double, int32_t>(carriers, element);
    };
    auto event_terms = [&](double count, std::pair<double, int32_t> carried) {
      q.loglik += count * eta;
      if (!gradient) return;
      add_scaled_vector(gradient, x, p, count);
      if (carried.second >= 0) gradient[model_p + carried.second] += carried.first;
    };
    if (c->events_trials) {
      const double J = std::floor(rec[f->response_slot]);
      subjects(freq * (std::floor(rec[f->trials_slot]) - J));
      event_terms(J * freq, subjects(J * freq));
    } else {
      const auto carried = subjects(freq);
      if (static_cast<int32_t>(rec[f->response_slot]) == q.event_level) event_terms(freq, carried);
    }
    if (remaining == 0 && q.m > 0) {
      if (rescaled) close_rescaled(q);
      else close_logscale(q);
    }
  }
  f->neg2_loglik = -2.0 * q.loglik;
  if (gradient)
    for (int32_t i = 0; i < p; ++i) gradient[i] = -gradient[i];
  if (hessian)
    for (int32_t i = 0; i < h; ++i) {
      hessian[i] = -hessian[i];
      if (std::fabs(hessian[i]) < c->singular) hessian[i] = 0.0;
    }
  return 0;
}

}  // namespace

int32_t eval_conditional_loglik_logscale(RunFrame* frame, const double* beta, double* hessian, double* gradient,
                                         int32_t p, int32_t h) {
  return evaluate(frame, beta, hessian, gradient, p, h, false);
}

int32_t eval_conditional_loglik_rescaled(RunFrame* frame, const double* beta, double* hessian, double* gradient,
                                         int32_t p, int32_t h) {
  return evaluate(frame, beta, hessian, gradient, p, h, true);
}

int32_t eval_conditional_loglik(RunFrame* frame, const double* beta, double* hessian, double* gradient, int32_t p,
                                int32_t h) {
  if (frame->rescaled_conditional) return eval_conditional_loglik_rescaled(frame, beta, hessian, gradient, p, h);
  return eval_conditional_loglik_logscale(frame, beta, hessian, gradient, p, h);
}

int32_t eval_conditional_loglik_marked(RunFrame* frame, const double* beta, double* hessian, double* gradient,
                                       int32_t p, int32_t h, int32_t indicators, double obs, double divisor) {
  Indicator mark;
  mark.count = indicators;
  mark.obs = obs;
  mark.divisor = divisor;
  return evaluate(frame, beta, hessian, gradient, p, h, frame->rescaled_conditional != 0, mark);
}

int32_t order_strata_by_predictor(RunFrame* frame, const double* beta, int32_t p, double* column_sd) {
  ProcedureContext* c = frame->context;
  FitFields* f = c->fit;
  const char* columns = frame->column_status;
  const int32_t ks = c->slope_column_count;
  const int32_t event_level = event_level_of(c);
  std::vector<double> first(static_cast<size_t>(p)), sum(static_cast<size_t>(p), 0.0), squares(static_cast<size_t>(p), 0.0);
  double subjects = 0;
  int32_t informative = 0, ordered = 0;
  double previous = -1;
  bool started = false, constant = true;
  double lowest_event = kLargest, highest_other = -kLargest;
  bool events = false, others = false;
  auto close_stratum = [&]() {
    if (!started || !events || !others || constant) return;
    ++informative;
    if (lowest_event > highest_other) ++ordered;
  };
  double* rec = f->record_block + 1;
  for (int32_t rr = c->read_first(c, rec, f->response_values); rr >= 0; rr = c->read_next(c, rec, f->response_values)) {
    if (rr > 0) continue;
    int32_t n = 0;
    for (int32_t j = 0; j < ks; ++j)
      if (!columns || columns[j] != '0') rec[n++] = rec[j];
    const double number = rec[f->stratum_slot];
    if (!started || number != previous) {
      close_stratum();
      started = true;
      previous = number;
      constant = true;
      events = others = false;
      lowest_event = kLargest;
      highest_other = -kLargest;
      std::copy(rec, rec + p, first.begin());
    }
    const double freq = std::floor(rec[f->frequency_slot]);
    double event_count = 0, other_count = 0;
    if (c->events_trials) {
      event_count = freq * std::floor(rec[f->response_slot]);
      other_count = freq * std::floor(rec[f->trials_slot]) - event_count;
    } else if (static_cast<int32_t>(rec[f->response_slot]) == event_level) {
      event_count = freq;
    } else {
      other_count = freq;
    }
    if (!(event_count > 0) && !(other_count > 0)) continue;
    double eta = 0;
    for (int32_t i = 0; i < p; ++i) {
      eta += rec[i] * beta[i];
      if (rec[i] != first[static_cast<size_t>(i)]) constant = false;
      sum[static_cast<size_t>(i)] += (event_count + other_count) * rec[i];
      squares[static_cast<size_t>(i)] += (event_count + other_count) * rec[i] * rec[i];
    }
    subjects += event_count + other_count;
    if (event_count > 0) {
      events = true;
      lowest_event = std::min(lowest_event, eta);
    }
    if (other_count > 0) {
      others = true;
      highest_other = std::max(highest_other, eta);
    }
  }
  close_stratum();
  for (int32_t i = 0; i < p; ++i) {
    const double mean = subjects > 0 ? sum[static_cast<size_t>(i)] / subjects : 0.0;
    const double v = subjects > 1 ? (squares[static_cast<size_t>(i)] - subjects * mean * mean) / (subjects - 1) : 0.0;
    column_sd[i] = v > 0 ? std::sqrt(v) : 0.0;
  }
  if (informative == 0 || ordered == 0) return 0;
  return ordered == informative ? 2 : 1;
}
