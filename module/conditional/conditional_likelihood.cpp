// The conditional log likelihood of a STRATA model over the observations of
// a BY group, with its gradient and Hessian. A stratum contributes the
// probability that its events are exactly the subjects observed as events,
// given their number: exp(sum of the events' linear predictors) over the sum
// of exp(sum of eta) over every subset of that size. The denominator is built
// subject by subject with a recursion over subset sizes, either on the log
// scale (the default: no overflow whatever the linear predictors) or on a
// rescaled natural scale (NOLOGSCALE). Records of a stratum must come
// consecutively; the model-building driver sorts them so.
//
// Offsets: the log-scale cells hold each subset sum relative to the largest
// sum of offsets a subset of that size has met so far, so that a far offset
// (1e17 or 1e300) never swallows the digits of the slopes' part of a linear
// predictor. log L is then kept in two parts, the part the slopes move and
// the part the offsets fix (the events' offsets less the largest offsets of
// as many subjects, per stratum), whose sum is the log L reported.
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
  double shift;           // rescaled form: the stratum's largest offset so far
  bool shifted;           // rescaled form: `shift` holds an offset
  double loglik;          // the part of log L that the slopes move
  double fixed;           // the part the offsets fix
  double* tops;           // per cell: the largest offset sum of its size so far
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
  std::fill(q.tops, q.tops + d, 0.0);
  if (rescaled) {
    std::fill(q.values, q.values + d, 0.0);
    q.t = 0;
    q.u = -kLargest;
    q.seen = false;
    q.shift = 0;
    q.shifted = false;
  } else {
    std::fill(q.values, q.values + d, kLogZero);
  }
  if (q.level >= 1) std::fill(q.grads, q.grads + d * q.p, 0.0);
  if (q.level >= 2) std::fill(q.hessians, q.hessians + d * q.h, 0.0);
  q.s = 0;
}

// The largest offset sums by size: cell k of the subsets of size k + 1
// after one more subject with offset `offset`; the cell's old top and the
// new subject's candidate, each less the new top, come back in `kept` and
// `added` (both 0 without offsets). Cells run from the largest size down.
void step_tops(Pass& q, int32_t k, double offset, double* kept, double* added) {
  const double candidate = offset + (k > 0 ? q.tops[k - 1] : 0.0);
  // A cell met for the first time has no old top.
  const double top = k == q.s ? candidate : std::max(q.tops[k], candidate);
  *kept = k == q.s ? 0.0 : q.tops[k] - top;
  *added = candidate - top;
  q.tops[k] = top;
}

// Log-scale form, one subject with row x, the slopes' part of its predictor
// eta and its offset. Cells are updated from the largest size down, so that
// each update reads the cell below it as it was before this subject.
void step_logscale(Pass& q, const double* x, double eta, double offset) {
  const int32_t lo = std::max(0, q.s - q.r), hi = std::min(q.m, q.s + 1) - 1;
  const int32_t p = q.p, h = q.h;
  double* w0 = q.strata->w0;
  double* w1 = q.strata->w1;
  for (int32_t k = hi; k >= lo; --k) {
    double kept, added;
    step_tops(q, k, offset, &kept, &added);
    const double W = q.values[k] + kept;
    const double X = eta + (k > 0 ? q.values[k - 1] : 0.0) + added;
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
  q.fixed -= q.tops[top];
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
  // The predictors carried the offsets less the stratum's largest: the
  // subsets' largest offset sum moves from the slopes' part to its own (no
  // change with one event, where that sum is the largest offset).
  q.loglik += q.tops[top] - q.m * q.shift;
  q.fixed -= q.tops[top];
}

// The rescaled form's predictors carry the offset less the stratum's
// largest so far: when that grows, every cell of size j made before shrinks
// by exp(-j (growth)). The largest offset sums by size are kept beside, for
// the split of log L.
double shift_rescaled_offset(Pass& q, double offset) {
  if (!q.shifted || offset > q.shift) {
    if (q.shifted && q.seen) rescale_cells(q, offset - q.shift);
    q.shift = offset;
    q.shifted = true;
  }
  return offset - q.shift;
}

void step_rescaled_tops(Pass& q, double offset) {
  const int32_t lo = std::max(0, q.s - q.r), hi = std::min(q.m, q.s + 1) - 1;
  double kept, added;
  for (int32_t k = hi; k >= lo; --k) step_tops(q, k, offset, &kept, &added);
}

int32_t evaluate(RunFrame* frame, const double* beta, double* hessian, double* gradient, int32_t p, int32_t h,
                 bool rescaled) {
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
  std::vector<double> tops(static_cast<size_t>(std::max(q.d, 1)), 0.0);
  q.tops = tops.data();

  double* rec = f->record_block + 1;
  const int32_t ks = q.k;
  double previous = -1;
  int32_t remaining = 0;
  // The largest magnitude of each column, for the threshold below.
  std::vector<double> largest(hessian ? static_cast<size_t>(p) : 0, 0.0);
  // Each row is taken relative to its stratum's first row: the conditional
  // likelihood, its gradient and Hessian do not change when a column is
  // shifted within a stratum, and a column with a large origin (1e8 + x)
  // keeps the digits of its spread instead of losing them to rounding.
  std::vector<double> base(static_cast<size_t>(std::max(p, 0)), 0.0), shifted(base.size(), 0.0);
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
      std::copy(rec, rec + p, base.begin());
    }
    --remaining;
    if (skip_stratum) continue;
    for (int32_t i = 0; i < p; ++i) shifted[static_cast<size_t>(i)] = rec[i] - base[static_cast<size_t>(i)];
    const double* x = shifted.data();
    double eta = 0;
    for (int32_t i = 0; i < p; ++i) eta += x[i] * beta[i];
    const double offset = f->offset_slot >= 0 ? rec[f->offset_slot] : 0.0;
    for (size_t i = 0; i < largest.size(); ++i) largest[i] = std::max(largest[i], std::fabs(x[i]));
    const double freq = std::floor(rec[f->frequency_slot]);
    const double full_eta = rescaled && f->offset_slot >= 0 ? eta + shift_rescaled_offset(q, offset) : eta;
    if (rescaled) prepare_rescaled_record(q, full_eta);
    // One pass of `count` alike subjects.
    auto subjects = [&](double count) {
      for (double i = 0; i < count; ++i) {
        if (rescaled) {
          step_rescaled(q, x, full_eta);
          step_rescaled_tops(q, offset);
        } else {
          step_logscale(q, x, eta, offset);
        }
        ++q.s;
      }
    };
    auto event_terms = [&](double count) {
      q.loglik += count * eta;
      q.fixed += count * offset;
      if (gradient) add_scaled_vector(gradient, x, p, count);
    };
    if (c->events_trials) {
      const double J = std::floor(rec[f->response_slot]);
      subjects(freq * (std::floor(rec[f->trials_slot]) - J));
      subjects(J * freq);
      event_terms(J * freq);
    } else {
      subjects(freq);
      if (static_cast<int32_t>(rec[f->response_slot]) == q.event_level) event_terms(freq);
    }
    if (remaining == 0 && q.m > 0) {
      if (rescaled) close_rescaled(q);
      else close_logscale(q);
    }
  }
  frame->conditional_free_neg2 = -2.0 * q.loglik;
  frame->conditional_offset_neg2 = -2.0 * q.fixed;
  f->neg2_loglik = frame->conditional_free_neg2 + frame->conditional_offset_neg2;
  if (gradient)
    for (int32_t i = 0; i < p; ++i) gradient[i] = -gradient[i];
  // Elements below SINGULAR= are rounding left by columns constant within
  // strata; for columns of values below 1 the bound shrinks with their
  // magnitudes, so that a covariate in small units keeps its information.
  if (hessian)
    for (int32_t a = 0, i = 0; a < p; ++a)
      for (int32_t b = 0; b <= a; ++b, ++i) {
        hessian[i] = -hessian[i];
        const double bound = c->singular * std::min(1.0, largest[static_cast<size_t>(a)] * largest[static_cast<size_t>(b)]);
        if (std::fabs(hessian[i]) < bound) hessian[i] = 0.0;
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

int32_t order_strata_by_predictor(RunFrame* frame, const double* beta, int32_t p, double* column_sd) {
  ProcedureContext* c = frame->context;
  FitFields* f = c->fit;
  const char* columns = frame->column_status;
  const int32_t ks = c->slope_column_count;
  const int32_t event_level = event_level_of(c);
  // Each stratum's predictors are compared relative to its first row, and
  // the columns' spread is summed from the group's first row, so that a
  // column's origin (1e8 + x) does not swallow its spread.
  std::vector<double> first(static_cast<size_t>(p)), origin(static_cast<size_t>(p), 0.0),
      sum(static_cast<size_t>(p), 0.0), squares(static_cast<size_t>(p), 0.0);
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
      if (!started) std::copy(rec, rec + p, origin.begin());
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
      const auto at = static_cast<size_t>(i);
      eta += (rec[i] - first[at]) * beta[i];
      if (rec[i] != first[at]) constant = false;
      const double d = rec[i] - origin[at];
      sum[at] += (event_count + other_count) * d;
      squares[at] += (event_count + other_count) * d * d;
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

// ---- The observation statistics of a stratum in one sweep ------------------------
//
// The diagnostics need, for every record of a stratum, the conditional
// distribution of K, the number of the record's c subjects among the
// stratum's m events: P(K = t) is proportional to C(c, t) exp(t eta) times
// the subset sum of size m - t over the other records, which is the product
// of the records before it and those after it. Prefix products come from a
// forward pass, suffix products from a backward pass kept at checkpoints
// (about sqrt(records) of them, each block's suffixes rebuilt in turn), so
// a stratum costs a few passes of records x events x slopes.

namespace {

constexpr double kEmpty = -HUGE_VAL;

// Subset sums by size 0..m of a set of subjects on the log scale: cell s
// holds log(sum over subsets of size s of exp(sum of eta)) and the mean
// covariate sum over those subsets (weighted by their terms).
struct SizeSums {
  int32_t top = 0;          // largest size with a term (capped at m)
  std::vector<double> log;  // m + 1
  std::vector<double> mean; // (m + 1) x p
  void reset(int32_t m, int32_t p) {
    top = 0;
    log.assign(static_cast<size_t>(m) + 1, kEmpty);
    log[0] = 0;
    mean.assign((static_cast<size_t>(m) + 1) * static_cast<size_t>(p), 0.0);
  }
};

struct SweepRecord {
  const double* x;  // p slopes' columns
  double eta;
  double passes[2];
  bool first_events;
  double observation;
};

// lc[t] = log C(c, t) + t eta for t = 0..min(c, m).
int32_t binomial_terms(double c, double eta, int32_t m, std::vector<double>& lc) {
  const int32_t tmax = static_cast<int32_t>(std::min<double>(c, m));
  lc.resize(static_cast<size_t>(tmax) + 1);
  lc[0] = 0;
  for (int32_t t = 1; t <= tmax; ++t) lc[static_cast<size_t>(t)] = lc[static_cast<size_t>(t) - 1] + std::log((c - t + 1) / t) + eta;
  return tmax;
}

// Adds c identical subjects with row x and predictor eta: multiplies the
// sums by (1 + exp(eta) z)^c, cut at size m. Sizes are updated from the
// largest down, each reading the smaller ones as they were.
void absorb(SizeSums& a, const SweepRecord& r, int32_t m, int32_t p, std::vector<double>& lc, std::vector<double>& acc) {
  const double c = r.passes[0] + r.passes[1];
  if (!(c >= 1)) return;
  const int32_t tmax = binomial_terms(c, r.eta, m, lc);
  const int32_t top = std::min(m, a.top + tmax);
  acc.assign(static_cast<size_t>(p), 0.0);
  for (int32_t s = top; s >= 0; --s) {
    const int32_t lo = std::max(0, s - a.top), hi = std::min(s, tmax);
    double big = kEmpty;
    for (int32_t t = lo; t <= hi; ++t) big = std::max(big, lc[static_cast<size_t>(t)] + a.log[static_cast<size_t>(s - t)]);
    double* mean = a.mean.data() + static_cast<int64_t>(s) * p;
    if (big == kEmpty) {
      a.log[static_cast<size_t>(s)] = kEmpty;
      std::fill(mean, mean + p, 0.0);
      continue;
    }
    double sum = 0;
    std::fill(acc.begin(), acc.end(), 0.0);
    for (int32_t t = lo; t <= hi; ++t) {
      const double v = lc[static_cast<size_t>(t)] + a.log[static_cast<size_t>(s - t)];
      if (v == kEmpty) continue;
      const double w = std::exp(v - big);
      sum += w;
      const double* below = a.mean.data() + static_cast<int64_t>(s - t) * p;
      for (int32_t j = 0; j < p; ++j) acc[static_cast<size_t>(j)] += w * (below[j] + t * r.x[j]);
    }
    a.log[static_cast<size_t>(s)] = big + std::log(sum);
    for (int32_t j = 0; j < p; ++j) mean[j] = acc[static_cast<size_t>(j)] / sum;
  }
  a.top = top;
}

// The subsets of size s drawn from both sets: their log sum (kEmpty when
// none) and mean covariate sum.
double join(const SizeSums& before, const SizeSums& after, int32_t s, int32_t p, double* mean) {
  const int32_t lo = std::max(0, s - after.top), hi = std::min(s, before.top);
  std::fill(mean, mean + p, 0.0);
  double big = kEmpty;
  for (int32_t l = lo; l <= hi; ++l)
    big = std::max(big, before.log[static_cast<size_t>(l)] + after.log[static_cast<size_t>(s - l)]);
  if (big == kEmpty) return kEmpty;
  double sum = 0;
  for (int32_t l = lo; l <= hi; ++l) {
    const double v = before.log[static_cast<size_t>(l)] + after.log[static_cast<size_t>(s - l)];
    if (v == kEmpty) continue;
    const double w = std::exp(v - big);
    sum += w;
    const double* a = before.mean.data() + static_cast<int64_t>(l) * p;
    const double* b = after.mean.data() + static_cast<int64_t>(s - l) * p;
    for (int32_t j = 0; j < p; ++j) mean[j] += w * (a[j] + b[j]);
  }
  for (int32_t j = 0; j < p; ++j) mean[j] /= sum;
  return big + std::log(sum);
}

// The moments of K for a record between `before` and `after`.
void record_moments(const SweepRecord& r, const SizeSums& before, const SizeSums& after, int32_t m, int32_t p,
                    std::vector<double>& lc, std::vector<double>& work, StratumRecordMoments& out) {
  out.observation = r.observation;
  out.passes[0] = r.passes[0];
  out.passes[1] = r.passes[1];
  out.first_events = r.first_events;
  const double c = r.passes[0] + r.passes[1];
  out.subjects = c;
  out.mean = out.variance = out.spread = 0;
  out.covariance.assign(static_cast<size_t>(p), 0.0);
  if (!(c >= 1)) return;
  const int32_t tmax = binomial_terms(c, r.eta, m, lc);
  // work: per t its log term, then its mean covariate sum of the others.
  work.assign(static_cast<size_t>(tmax + 1) * static_cast<size_t>(p + 1), 0.0);
  double big = kEmpty;
  for (int32_t t = 0; t <= tmax; ++t) {
    double* row = work.data() + static_cast<int64_t>(t) * (p + 1);
    const double L = join(before, after, m - t, p, row + 1);
    row[0] = L == kEmpty ? kEmpty : lc[static_cast<size_t>(t)] + L;
    big = std::max(big, row[0]);
  }
  if (big == kEmpty) return;
  double total = 0;
  for (int32_t t = 0; t <= tmax; ++t) {
    double* row = work.data() + static_cast<int64_t>(t) * (p + 1);
    row[0] = row[0] == kEmpty ? 0.0 : std::exp(row[0] - big);
    total += row[0];
  }
  double mean = 0;
  for (int32_t t = 0; t <= tmax; ++t) {
    double* row = work.data() + static_cast<int64_t>(t) * (p + 1);
    row[0] /= total;
    mean += row[0] * t;
  }
  double variance = 0, spread = 0;
  for (int32_t t = 0; t <= tmax; ++t) {
    const double* row = work.data() + static_cast<int64_t>(t) * (p + 1);
    const double d = t - mean;
    variance += row[0] * d * d;
    spread += row[0] * t * (c - t);
    for (int32_t j = 0; j < p; ++j) out.covariance[static_cast<size_t>(j)] += row[0] * d * (t * r.x[j] + row[1 + j]);
  }
  out.mean = mean;
  out.variance = variance;
  out.spread = spread;
}

}  // namespace

void sweep_conditional_stratum(RunFrame* frame, const double* beta, int32_t p, const double* const* records,
                               int32_t count, std::vector<StratumRecordMoments>& moments) {
  ProcedureContext* c = frame->context;
  const FitFields* f = c->fit;
  const char* columns = frame->column_status;
  const int32_t ks = c->slope_column_count;
  const int32_t event_level = event_level_of(c);
  moments.assign(static_cast<size_t>(std::max(count, 0)), StratumRecordMoments{});
  if (count <= 0) return;
  // The records' slope columns (those of the model) and predictors.
  std::vector<double> xs(static_cast<size_t>(count) * static_cast<size_t>(std::max(p, 1)));
  std::vector<SweepRecord> rs(static_cast<size_t>(count));
  double events = 0;
  // The predictors carry the offsets less the stratum's largest, which
  // changes no probability and keeps the slopes' digits beside a far offset.
  double largest_offset = 0;
  if (f->offset_slot >= 0)
    for (int32_t i = 0; i < count; ++i)
      if (i == 0 || records[i][f->offset_slot] > largest_offset) largest_offset = records[i][f->offset_slot];
  // The slope columns are taken relative to the stratum's first record,
  // which changes no moment (K's distribution moves with differences of
  // the predictors, T by a constant) and keeps a column's spread beside a
  // large origin.
  for (int32_t i = 0; i < count; ++i) {
    const double* rec = records[i];
    double* x = xs.data() + static_cast<int64_t>(i) * std::max(p, 1);
    int32_t n = 0;
    for (int32_t j = 0; j < ks && n < p; ++j)
      if (!columns || columns[j] != '0') x[n++] = rec[j] - records[0][j];
    SweepRecord& r = rs[static_cast<size_t>(i)];
    r.x = x;
    r.eta = 0;
    for (int32_t j = 0; j < p; ++j) r.eta += x[j] * beta[j];
    if (f->offset_slot >= 0) r.eta += rec[f->offset_slot] - largest_offset;
    const double freq = std::floor(rec[f->frequency_slot]);
    r.observation = rec[f->observation_slot];
    if (c->events_trials) {
      const double J = std::floor(rec[f->response_slot]);
      r.passes[0] = std::max(0.0, freq * (std::floor(rec[f->trials_slot]) - J));
      r.passes[1] = std::max(0.0, J * freq);
      r.first_events = false;
    } else {
      r.passes[0] = std::max(0.0, freq);
      r.passes[1] = 0;
      r.first_events = static_cast<int32_t>(rec[f->response_slot]) == event_level;
    }
    events += r.first_events ? r.passes[0] : r.passes[1];
  }
  const int32_t m = static_cast<int32_t>(events);
  for (int32_t i = 0; i < count; ++i) {
    StratumRecordMoments& out = moments[static_cast<size_t>(i)];
    const SweepRecord& r = rs[static_cast<size_t>(i)];
    out.observation = r.observation;
    out.passes[0] = r.passes[0];
    out.passes[1] = r.passes[1];
    out.first_events = r.first_events;
    out.subjects = r.passes[0] + r.passes[1];
    out.covariance.assign(static_cast<size_t>(p), 0.0);
  }
  if (m <= 0) return;

  std::vector<double> lc, acc, work;
  const int32_t block = std::max(1, static_cast<int32_t>(std::ceil(std::sqrt(static_cast<double>(count)))));
  const int32_t blocks = (count + block - 1) / block;
  // Backward: the suffix after each block's last record.
  std::vector<SizeSums> checkpoints(static_cast<size_t>(blocks));
  SizeSums running;
  running.reset(m, p);
  for (int32_t b = blocks - 1; b >= 0; --b) {
    checkpoints[static_cast<size_t>(b)] = running;
    const int32_t first = b * block, end = std::min(count, first + block);
    for (int32_t i = end - 1; i >= first; --i) absorb(running, rs[static_cast<size_t>(i)], m, p, lc, acc);
  }
  // Forward, block by block: the block's suffixes, then its records.
  SizeSums prefix;
  prefix.reset(m, p);
  std::vector<SizeSums> suffixes(static_cast<size_t>(block));
  for (int32_t b = 0; b < blocks; ++b) {
    const int32_t first = b * block, end = std::min(count, first + block);
    running = std::move(checkpoints[static_cast<size_t>(b)]);
    for (int32_t i = end - 1; i >= first; --i) {
      suffixes[static_cast<size_t>(i - first)] = running;
      if (i > first) absorb(running, rs[static_cast<size_t>(i)], m, p, lc, acc);
    }
    for (int32_t i = first; i < end; ++i) {
      record_moments(rs[static_cast<size_t>(i)], prefix, suffixes[static_cast<size_t>(i - first)], m, p, lc, work,
                     moments[static_cast<size_t>(i)]);
      absorb(prefix, rs[static_cast<size_t>(i)], m, p, lc, acc);
    }
  }
}

void record_indicator_derivatives(const StratumRecordMoments& r, int32_t p, int32_t indicators, double divisor,
                                  double singular, double* u, double* H, double* cross) {
  u[0] = u[1] = 0;
  H[0] = H[1] = H[2] = 0;
  std::fill(cross, cross + static_cast<int64_t>(std::max(indicators, 1)) * p, 0.0);
  const double c = r.subjects;
  if (!(c >= 1)) return;
  // The carriers of each indicator: the first pass with subjects marks
  // indicator 0, the next one (with two) indicator 1; with a divisor one
  // frequency unit of the pass, else its first subject.
  double carriers[2] = {0, 0}, observed[2] = {0, 0};
  int32_t next = 0;
  for (int32_t pass = 0; pass < 2 && next < indicators; ++pass) {
    const double count = r.passes[pass];
    if (!(count >= 1)) continue;
    double share = 1;
    if (divisor >= 1) {
      const double units = std::floor(count / divisor);
      share = count >= 2 && units >= 1 ? units : count;
    }
    carriers[next] = share;
    if (pass == 1 || r.first_events) observed[next] = share;
    ++next;
  }
  // Given K the record's selected subjects are any K of its c alike, so a
  // set of a of them holds a K / c on average with a hypergeometric spread.
  // (In counts over c squared, so that a record alone in its stratum gets
  // an exactly singular block.)
  const double within = c > 1 ? r.spread / (c - 1) : 0.0;
  const double a0 = carriers[0], a1 = carriers[1], cc = c * c;
  const double q0 = a0 / c, q1 = a1 / c;
  auto keep = [singular](double v) { return std::fabs(v) < singular ? 0.0 : v; };
  u[0] = q0 * r.mean - observed[0];
  u[1] = q1 * r.mean - observed[1];
  H[0] = keep((a0 * a0 * r.variance + a0 * (c - a0) * within) / cc);
  H[1] = keep(a0 * a1 * (r.variance - within) / cc);
  H[2] = keep((a1 * a1 * r.variance + a1 * (c - a1) * within) / cc);
  for (int32_t e = 0; e < indicators && e < 2; ++e)
    for (int32_t j = 0; j < p; ++j)
      cross[static_cast<int64_t>(e) * p + j] = keep((e == 0 ? q0 : q1) * r.covariance[static_cast<size_t>(j)]);
}
