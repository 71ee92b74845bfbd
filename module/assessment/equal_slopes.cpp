// The pass that follows every fit: at the fitted equal-slopes estimates of a
// cumulative model it accumulates the score vector and the observed
// information of the model in which every response function has its own
// slopes, and sweeps the information bordered by the score to get the score
// statistic of the equal-slopes (proportional odds) assumption. In the same
// pass it bins the predicted mean scores (or probabilities) for the
// association pair counts; a binary response without bins takes its exact
// counts from the sorted-probability pass instead.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "module/assessment/assessment.h"
#include "module/assessment/group_pool.h"
#include "module/data/observation_store.h"
#include "module/data/pass_fields.h"
#include "module/data/pass_support.h"
#include "module/fit/threaded_pass.h"
#include "module/frame/host_access.h"
#include "module/numeric/threadpool.h"
#include "module/fit/prediction.h"
#include "module/fit/sweep_tolerances.h"
#include "module/frame/context.h"
#include "module/frame/scale_record.h"
#include "module/numeric/chisq.h"
#include "module/numeric/expow.h"
#include "module/numeric/links.h"
#include "module/numeric/normal.h"
#include "module/numeric/packed.h"
#include "module/numeric/sweep.h"
#include "module/report/report.h"
#include "module/report/support.h"

namespace {

constexpr double kTinyProbability = 1e-15;
constexpr int64_t kWorkLimit = 268435455;

int64_t packed_index(int64_t i, int64_t j) { return i * (i + 1) / 2 + j; }

// A probability too small to divide by is replaced by a smooth positive
// value that meets 1e-15 at 1e-15.
double guarded(double p) { return p < kTinyProbability ? std::exp(1e15 * p - 35.5387763949106) : p; }

// The bins of the association statistics. Few bins are a dense table
// indexed by bin; many bins (a tiny BINWIDTH=) would cost memory and time in
// proportion to their number although at most one bin per observation holds
// anything, so then only the weights met are kept, as (bin, level, weight)
// in record order, and gathered into the occupied bins, in bin order, when
// the pairs are counted. Both give the same sums, added in the same order.
constexpr int32_t kDenseBinLimit = 65536;

struct BinWeight {
  int32_t bin;
  int32_t level;
  double weight;
};

struct BinStore {
  double* table = nullptr;  // dense: bins rows of `levels` weights
  int32_t levels = 0;
  std::vector<BinWeight>* sparse = nullptr;
  void add(int32_t bin, int32_t level, double weight) const {
    if (sparse != nullptr) sparse->push_back({bin, level, weight});
    else table[static_cast<int64_t>(bin) * levels + level] += weight;
  }
};

}  // namespace

// A bin costs a pointer and a row of k + 1 counts: the bins are capped so
// that they fit in the step's memory limit (1024 KB when the host cannot
// tell it). A capped request is kept capped in the context, so the note
// comes once.
int32_t cap_association_bins(ProcedureContext* c, int32_t b) {
  int64_t kilobytes = 0;
  if (host_get_memory_limit(&kilobytes, 0) < 0) kilobytes = 1024;
  const double limit = static_cast<double>(kilobytes) * (1024.0 / (8.0 + 8.0 * (c->intercept_count + 1))) - 1;
  const int32_t capped = static_cast<int32_t>(std::clamp(std::floor(limit + 0.5), 1.0, 2147483647.0));
  // A request at the rounded cap is left as it is (and not noted again).
  if (b <= capped) return b;
  c->concordance_bins = std::min(c->concordance_bins, capped);
  host_issue_message(372, 1001, 1.0 / capped, capped);
  return capped;
}

namespace {

// Number of probability bins of the association statistics for this group.
int32_t association_bins(ProcedureContext* c) {
  const int32_t k = c->intercept_count;
  int32_t b = c->concordance_bins;
  if (b < 0) {
    const double accepted = c->events_trials ? c->pass->observations_accepted : c->pass->stored;
    if (k == 1) {
      if (accepted < 5000000) return 0;
      host_issue_message(372, 1232);
    }
    b = 500;
  }
  if (b == 0) return 0;
  // ROC curves need the exact counts of the sorted probabilities.
  if (k == 1 && (c->roc_requests != nullptr || (c->plot_request & 1) || (c->roc_options & 4))) return 0;
  return cap_association_bins(c, b);
}

struct SlopeTest {
  int32_t k, w, order;  // intercepts, slope columns, O = k (w + 1)
  double* bordered;     // packed, order O + 1
  double* z;            // (1, x)
  double* tolerances;   // O
  double* sweep_work;   // O + 1
  char* status;         // O + 1
};

// Adds coef z z' to block (bi, bj) of the information, bi >= bj.
void add_block(SlopeTest& t, int32_t bi, int32_t bj, double coef) {
  const int32_t n = t.w + 1;
  for (int32_t i = 0; i < n; ++i) {
    const int64_t row = static_cast<int64_t>(bi) * n + i;
    const int32_t last = bi == bj ? i : n - 1;
    const double ci = coef * t.z[i];
    for (int32_t j = 0; j <= last; ++j) t.bordered[packed_index(row, static_cast<int64_t>(bj) * n + j)] += ci * t.z[j];
  }
}

void add_score(SlopeTest& t, int32_t b, double coef) {
  const int32_t n = t.w + 1;
  const int64_t base = packed_index(t.order, 0);
  for (int32_t i = 0; i < n; ++i) t.bordered[base + static_cast<int64_t>(b) * n + i] += coef * t.z[i];
}

// One observation of ordered level S with linear predictors a_j + s.
void accumulate_test(SlopeTest& t, int32_t link, const double* intercepts, double s, int32_t S, double uw) {
  const int32_t n = t.k;
  double F1, f1, d1, F0, f0, d0;
  if (S == 0) {
    evaluate_link_cdf_derivs(link, intercepts[0] + s, &F1, &f1, &d1);
    const double P = guarded(F1);
    const double g = f1 / P;
    add_score(t, 0, uw * g);
    add_block(t, 0, 0, uw * (g * g - d1 / P));
  } else if (S == n) {
    evaluate_link_cdf_derivs(link, intercepts[n - 1] + s, &F0, &f0, &d0);
    const double P = guarded(1 - F0);
    const double g = -f0 / P;
    add_score(t, n - 1, uw * g);
    add_block(t, n - 1, n - 1, uw * (g * g + d0 / P));
  } else {
    evaluate_link_cdf_derivs(link, intercepts[S] + s, &F1, &f1, &d1);
    evaluate_link_cdf_derivs(link, intercepts[S - 1] + s, &F0, &f0, &d0);
    const double P = guarded(F1 - F0);
    const double g0 = -f0 / P, g1 = f1 / P;
    add_score(t, S - 1, uw * g0);
    add_score(t, S, uw * g1);
    add_block(t, S - 1, S - 1, uw * (g0 * g0 + d0 / P));
    add_block(t, S, S, uw * (g1 * g1 - d1 / P));
    add_block(t, S, S - 1, uw * g1 * g0);
  }
}

// Space of the test in the group pool, kept for the next fit of the group;
// false (with message 372/28 and a warning status) when it is too large.
bool test_space(ProcedureContext* c, SlopeTest& t) {
  AssessmentFields& a = *c->assessment;
  const int64_t order = t.order;
  const int64_t tri = (order + 1) * (order + 2) / 2;
  if (order + 1 > kWorkLimit || tri > kWorkLimit - 3 * (order + 1)) {
    host_issue_message(372, 28);
    raise_worst_status(c, 4);
    return false;
  }
  const int64_t doubles = tri + (t.w + 1) + order + (order + 1) + (order + 1 + 7) / 8;
  if (a.slope_work == nullptr || a.slope_work_size < doubles) {
    a.slope_work = data_pass::take_array<double>(assessment_pool(c), doubles, false);
    a.slope_work_size = doubles;
  }
  t.bordered = a.slope_work;
  t.z = t.bordered + tri;
  t.tolerances = t.z + t.w + 1;
  t.sweep_work = t.tolerances + order;
  t.status = reinterpret_cast<char*>(t.sweep_work + order + 1);
  std::memset(t.bordered, 0, sizeof(double) * static_cast<size_t>(tri));
  t.z[0] = 1.0;
  return true;
}

// Score statistic: sweep every pivot of a slope in the model, minus the corner.
double finish_test(ProcedureContext* c, SlopeTest& t) {
  const int32_t n = t.w + 1;
  compute_sweep_tolerances(t.tolerances, t.bordered, t.order, c->singular, 0);
  std::memset(t.status, '0', static_cast<size_t>(t.order + 1));
  for (int32_t j = 0; j < t.w; ++j) {
    const int32_t parameter = t.k + j;
    const bool out = report::membership(c, parameter) > '1' || c->parameter_status[parameter] == '0';
    if (!out) continue;
    for (int32_t b = 0; b < t.k; ++b) t.status[b * n + j + 1] = '*';
  }
  for (int32_t i = 0; i < t.order; ++i)
    if (t.status[i] != '*') host_sweep_packed(t.bordered, i, t.order + 1, t.status, t.sweep_work, t.tolerances[i]);
  return -t.bordered[packed_index(t.order, t.order)];
}

// Concordant and discordant pairs of the bins: a pair counts when its two
// observations lie in different bins and have different levels.
void count_bin_pairs(ProcedureContext* c, int32_t bins, int32_t levels, std::vector<BinWeight>* sparse) {
  AssessmentFields& a = *c->assessment;
  double* table = a.bin_table;
  std::vector<double> occupied;
  if (sparse != nullptr) {
    // The occupied bins in bin order, each row's weights added in record
    // order (the sort is stable), with the two spare rows behind them.
    std::stable_sort(sparse->begin(), sparse->end(),
                     [](const BinWeight& x, const BinWeight& y) { return x.bin < y.bin; });
    int32_t rows = 0;
    for (size_t i = 0; i < sparse->size(); ++i) rows += i == 0 || (*sparse)[i].bin != (*sparse)[i - 1].bin;
    occupied.assign((static_cast<size_t>(rows) + 2) * static_cast<size_t>(levels), 0.0);
    int64_t row = -1;
    for (size_t i = 0; i < sparse->size(); ++i) {
      if (i == 0 || (*sparse)[i].bin != (*sparse)[i - 1].bin) ++row;
      occupied[static_cast<size_t>(row * levels + (*sparse)[i].level)] += (*sparse)[i].weight;
    }
    table = occupied.data();
    bins = rows;
  }
  double* before = table + static_cast<int64_t>(bins) * levels;  // spare rows behind the table
  double* total = before + levels;
  std::fill(before, before + 2 * levels, 0.0);
  for (int32_t b = 0; b < bins; ++b)
    for (int32_t l = 0; l < levels; ++l) total[l] += table[static_cast<int64_t>(b) * levels + l];
  double C = 0, D = 0;
  int32_t nonempty = 0;
  for (int32_t b = 0; b < bins; ++b) {
    const double* row = table + static_cast<int64_t>(b) * levels;
    bool any = false;
    for (int32_t l = 0; l < levels; ++l) any = any || row[l] != 0;
    if (!any) continue;
    ++nonempty;
    double lower_before = 0, lower_after = 0;
    for (int32_t S = 1; S < levels; ++S) {
      lower_before += before[S - 1];
      lower_after += total[S - 1] - before[S - 1] - row[S - 1];
      C += row[S] * lower_before;
      D += row[S] * lower_after;
    }
    for (int32_t l = 0; l < levels; ++l) before[l] += row[l];
  }
  if (nonempty <= 1) C = D = 0;
  c->report->concordant2 = 2 * C;
  c->report->discordant2 = 2 * D;
  c->report->association_counts_set = 1;
}

// The pass of a cumulative model with one linear predictor over records held
// in memory, with worker threads: the records go in blocks, the workers form
// each record's terms (level, bin, and the coefficients of its score and
// information updates) into their own slots, and this thread adds them
// record by record in record order, as the one-thread pass does, while the
// workers form the next block's terms. The sums are the one-thread pass's
// bit for bit.
struct OrdinalTerms {
  double coef[5];  // score and block coefficients, as accumulate_test forms them
  int32_t level;
  int32_t bin;     // clamped to the table
};

struct OrdinalJob {
  const double* records;
  int64_t stride;
  int32_t k, w, link;
  const double* estimates;  // k intercepts, then the slopes
  bool has_offset, events_trials, test;
  int32_t bins;
  double o;                 // rounding of the mean scores
  int32_t offset_slot, weight_slot, response_slot;
  double weight_scale;
};

struct OrdinalItem {
  const OrdinalJob* job;
  OrdinalTerms* terms;  // of the records [begin, end)
  int64_t begin, end;
};

// The terms of one record, with the arithmetic of accumulate_test and of
// the one-thread pass's mean score.
void form_terms(const OrdinalJob& j, const double* rec, OrdinalTerms* out) {
  const int32_t k = j.k;
  const double uw = rec[j.weight_slot] * j.weight_scale;
  double lp = compute_dot_product(j.estimates + k, rec, j.w);
  if (j.has_offset) lp += rec[j.offset_slot];
  const int32_t level = j.events_trials ? 0 : static_cast<int32_t>(std::floor(rec[j.response_slot] + 0.5));
  out->level = level;
  const double* intercepts = j.estimates;
  if (j.test && level >= 0 && level <= k) {
    const int32_t S = level;
    double F1, f1, d1, F0, f0, d0;
    if (S == 0) {
      evaluate_link_cdf_derivs(j.link, intercepts[0] + lp, &F1, &f1, &d1);
      const double P = guarded(F1);
      const double g = f1 / P;
      out->coef[0] = uw * g;
      out->coef[1] = uw * (g * g - d1 / P);
    } else if (S == k) {
      evaluate_link_cdf_derivs(j.link, intercepts[k - 1] + lp, &F0, &f0, &d0);
      const double P = guarded(1 - F0);
      const double g = -f0 / P;
      out->coef[0] = uw * g;
      out->coef[1] = uw * (g * g + d0 / P);
    } else {
      evaluate_link_cdf_derivs(j.link, intercepts[S] + lp, &F1, &f1, &d1);
      evaluate_link_cdf_derivs(j.link, intercepts[S - 1] + lp, &F0, &f0, &d0);
      const double P = guarded(F1 - F0);
      const double g0 = -f0 / P, g1 = f1 / P;
      out->coef[0] = uw * g0;
      out->coef[1] = uw * g1;
      out->coef[2] = uw * (g0 * g0 + d0 / P);
      out->coef[3] = uw * (g1 * g1 - d1 / P);
      out->coef[4] = uw * g1 * g0;
    }
  }
  if (j.bins >= 1) {
    double mean = 0, previous = 0, F = 0, d = 0, dd = 0;
    for (int32_t q = 0; q <= k; ++q) {
      double cum = 1;
      if (q < k) {
        evaluate_link_cdf_derivs(j.link, intercepts[q] + lp, &F, &d, &dd);
        cum = F;
      }
      mean += q * (cum - previous);
      previous = cum;
    }
    mean = std::floor(mean * j.o + 0.5) / j.o;
    const int32_t b = mean == k ? j.bins - 1 : static_cast<int32_t>(std::floor(mean / k * j.bins));
    out->bin = std::clamp(b, 0, j.bins - 1);
  }
}

int64_t ordinal_worker(void*, void* raw) {
  const auto* item = static_cast<const OrdinalItem*>(raw);
  const OrdinalJob& j = *item->job;
  for (int64_t i = item->begin; i < item->end; ++i)
    form_terms(j, j.records + i * j.stride, &item->terms[i - item->begin]);
  return item->end - item->begin;
}

// Runs the pass with worker threads; false, with nothing added, where it
// must run on the calling thread alone: records not in memory, threads off
// or too few records, a link other than the logit, probit and
// complementary log-log, or no thread pool.
bool ordinal_pass_threaded(ProcedureContext* c, const double* estimates, SlopeTest& t, bool test, const BinStore& store, int32_t bins,
                           double o) {
  FitFields& f = *c->fit;
  LoglikState& s = *c->loglik;
  if (!stored_records_in_memory(c)) return false;
  if (c->link_code < 0 || c->link_code > 2 || c->intercept_count < 2) return false;
  const auto rows = static_cast<int64_t>(c->pass->stored);
  if (rows < 1 || static_cast<double>(rows) != c->pass->stored) return false;
  const int32_t workers = association_workers(rows);
  if (workers < 1) return false;

  OrdinalJob job{};
  job.records = c->memory_observations;
  job.stride = c->record_doubles;
  job.k = c->intercept_count;
  job.w = c->slope_column_count;
  job.link = c->link_code;
  job.estimates = estimates;
  job.has_offset = c->offset_given != 0;
  job.events_trials = c->events_trials != 0;
  job.test = test;
  job.bins = bins;
  job.o = o;
  job.offset_slot = f.offset_slot;
  job.weight_slot = f.weight_slot;
  job.response_slot = f.response_slot;
  job.weight_scale = f.weight_scale;

  // Blocks of half a chunk keep the two term buffers small.
  const int64_t block_rows =
      rows >= kThreadedPassMinimumRows ? kPassChunkRows / 2 : std::max<int64_t>(1, (rows + 3) / 4);
  const int64_t blocks = (rows + block_rows - 1) / block_rows;
  // A block's terms in a few pieces: about what this thread adds meanwhile.
  constexpr int32_t kTermPieces = 4;
  MemoryPool* pool = g_service_vector->global_pool;
  auto* items = static_cast<OrdinalItem*>(alloc_or_stop(pool, kTermPieces * static_cast<int64_t>(sizeof(OrdinalItem)), kPoolZeroed));
  auto* buffers = static_cast<OrdinalTerms*>(alloc_or_stop(pool, 2 * block_rows * static_cast<int64_t>(sizeof(OrdinalTerms)), kPoolPlain));
  ThreadPool threads{};
  if (create_thread_pool(&threads, std::min(workers, kTermPieces), 0, ordinal_worker) != 0) {
    free_from_pool(pool, items);
    free_from_pool(pool, buffers);
    return false;
  }
  const int32_t k = job.k, w = job.w;
  for (int64_t round = 0; round <= blocks; ++round) {
    if (round < blocks) {
      // The next block's terms, on the workers.
      const int64_t base = round * block_rows, end = std::min(rows, base + block_rows);
      const int64_t piece = (end - base + kTermPieces - 1) / kTermPieces;
      OrdinalTerms* terms = buffers + (round % 2) * block_rows;
      int32_t count = 0;
      for (int64_t b = base; b < end; b += piece) items[count++] = {&job, terms + (b - base), b, std::min(end, b + piece)};
      for (int32_t i = 0; i < count; ++i) enqueue_pool_work(&threads, &items[i]);
    }
    if (round >= 1) {
      // The previous block's sums, here, in record order.
      const int64_t base = (round - 1) * block_rows, end = std::min(rows, base + block_rows);
      const OrdinalTerms* terms = buffers + ((round - 1) % 2) * block_rows - base;
      for (int64_t i = base; i < end; ++i) {
        const OrdinalTerms& e = terms[i];
        const double* rec = job.records + i * job.stride;
        const int32_t S = e.level;
        if (test && S >= 0 && S <= k) {
          std::memcpy(t.z + 1, rec, sizeof(double) * static_cast<size_t>(w));
          if (S == 0) {
            add_score(t, 0, e.coef[0]);
            add_block(t, 0, 0, e.coef[1]);
          } else if (S == k) {
            add_score(t, k - 1, e.coef[0]);
            add_block(t, k - 1, k - 1, e.coef[1]);
          } else {
            add_score(t, S - 1, e.coef[0]);
            add_score(t, S, e.coef[1]);
            add_block(t, S - 1, S - 1, e.coef[2]);
            add_block(t, S, S, e.coef[3]);
            add_block(t, S, S - 1, e.coef[4]);
          }
        }
        if (bins >= 1)
          store.add(e.bin, std::clamp(S, 0, k), rec[f.frequency_slot]);
      }
    }
    if (round < blocks) wait_pool_work(&threads);
  }
  destroy_thread_pool(&threads);
  free_from_pool(pool, items);
  free_from_pool(pool, buffers);
  // The readers' state and record as the one-thread pass leaves them.
  c->pass->delivered = rows;
  c->pass->array_offset = rows * c->record_doubles;
  double* rec = s.record;
  std::memcpy(rec, c->memory_observations + (rows - 1) * c->record_doubles, static_cast<size_t>(c->record_bytes));
  rec[f.weight_slot] = rec[f.weight_slot] * f.weight_scale;
  if (test) std::memcpy(t.z + 1, rec, sizeof(double) * static_cast<size_t>(w));
  return true;
}

}  // namespace

void reset_assessment_for_group(ProcedureContext* c) {
  OutputObject* table = c->assessment->cumulative_model_test_table;
  OutputObject* lackfit = c->assessment->lackfit_table;
  double* roc_row = c->assessment->roc_row;
  char* roc_source = c->assessment->roc_source;
  char** levels = c->assessment->lackfit_levels;
  const int32_t level_count = c->assessment->lackfit_level_count;
  const int32_t level_capacity = c->assessment->lackfit_level_capacity;
  *c->assessment = AssessmentFields{};
  c->assessment->lackfit_levels = levels;
  c->assessment->lackfit_level_count = level_count;
  c->assessment->lackfit_level_capacity = level_capacity;
  c->assessment->roc_row = roc_row;
  c->assessment->roc_source = roc_source;
  c->assessment->cumulative_model_test_table = table;
  c->assessment->lackfit_table = lackfit;
  if (c->scale != nullptr) c->scale->unscaled_valid = 0;
  // The pair counts belong to a fit of this group.
  c->report->association_counts_set = 0;
}

void evaluate_link_cdf_derivs(int32_t link, double x, double* F, double* f, double* fprime) {
  switch (link) {
    case 0: {
      if (!std::isfinite(x)) {
        *F = *f = *fprime = 0;
        return;
      }
      if (x < 0) {
        const double e = std::exp(x);
        *F = e / (1 + e);
        *f = *F * (1 - *F);
        *fprime = *f * (1 - 2 * *F);
      } else {
        const double e = std::exp(-x);
        *F = 1 / (1 + e);
        *f = *F * (1 - *F);
        *fprime = *f * (e - 1) * *F;
      }
      return;
    }
    case 1:
      *F = compute_normal_cdf(x);
      *f = 0.3989422804014327 * std::exp(-x * x / 2);
      *fprime = -x * *f;
      return;
    case 2:
      if (x < 709.782712893384) {
        const double t = std::exp(x), u = std::exp(-t);
        *F = 1 - u;
        *f = u * t;
        *fprime = *f * (1 - t);
      } else {
        *F = 1;
        *f = *fprime = 0;
      }
      return;
    default:
      return;
  }
}

void scale_triangular_rows(double* out, const double* v, int32_t m) {
  for (int32_t i = 0; i < m; ++i)
    for (int32_t j = 0; j <= i; ++j) *out++ = v[i] * v[j];
}

int32_t compute_equal_slopes_and_association(ProcedureContext* c, const double* estimates) {
  AssessmentFields& a = *c->assessment;
  c->report->association_counts_set = 0;
  a.equal_slopes_done = 0;
  a.equal_slopes_chisq = numeric_missing_value();
  if (c->noprint) return 0;
  FitFields& f = *c->fit;
  LoglikState& s = *c->loglik;
  const int32_t k = c->intercept_count, w = c->slope_column_count;
  int32_t in_model = 0;
  for (int32_t j = k; j < c->parameter_count; ++j) in_model += report::membership(c, j) <= '1';
  SlopeTest t{k, w, k * (w + 1), nullptr, nullptr, nullptr, nullptr, nullptr};
  bool test = k > 1 && !c->noint && !c->unequal_slopes && c->ordinal_response && !c->nominal_response &&
              in_model > 0 && w > 0;
  if (test) test = test_space(c, t);

  const int32_t bins = association_bins(c);
  const int32_t levels = k + 1;
  std::vector<BinWeight> sparse_bins;
  BinStore store;
  store.levels = levels;
  if (bins > kDenseBinLimit) {
    store.sparse = &sparse_bins;
  } else if (bins >= 1) {
    const int64_t cells = static_cast<int64_t>(bins) * levels + 2 * levels;
    if (a.bin_table == nullptr || a.bin_count != bins || a.bin_levels != levels)
      a.bin_table = data_pass::take_array<double>(assessment_pool(c), cells, false);
    std::fill(a.bin_table, a.bin_table + cells, 0.0);
    store.table = a.bin_table;
  }
  a.bin_count = bins;
  c->report->association_bins = bins;
  a.bin_levels = levels;
  // Rounding of the mean scores, so that equal scores share a bin.
  double o = 1e12;
  if (bins >= 1 && k > 1) {
    uint32_t status = 0;
    const double digits = std::trunc(std::log10(static_cast<double>(bins) / k));
    o = compute_power_with_status(10.0, digits, &status) * 1e8;
    if (status != 0 || !(o <= 9007199254740.988)) o = 1e12;
  }

  // Models whose response functions do not share one linear predictor.
  const bool per_function =
      k > 1 && !c->nominal_response && (c->unequal_slopes || c->model_code == 5 || c->model_code == 6);
  bool shared = false;
  if ((test || bins >= 1) && k > 1 && !per_function) {
    f.reader_mode = s.reader_mode;
    f.zero_fill = 1;
    f.weight_times_frequency = 1;
    shared = ordinal_pass_threaded(c, estimates, t, test, store, bins, o);
  }
  if ((test || bins >= 1) && !shared) {
    f.reader_mode = s.reader_mode;
    f.zero_fill = 1;
    f.weight_times_frequency = 1;
    double* rec = s.record;
    const double* slopes = estimates + k;
    std::vector<double> level_probs(static_cast<size_t>(k) + 1), cumulative(static_cast<size_t>(k) + 1);
    double no_offset = 0;
    PredictionRequest request = context_prediction_request(c, estimates, nullptr);
    request.individual_probs = level_probs.data();
    request.cumulative_probs = cumulative.data();
    for (int32_t r = c->read_first(c, rec, s.reader_aux); r >= 0; r = c->read_next(c, rec, s.reader_aux)) {
      if (r > 0) continue;
      const double uw = rec[f.weight_slot] * f.weight_scale;
      rec[f.weight_slot] = uw;
      double lp = compute_dot_product(slopes, rec, w);
      if (c->offset_given) lp += rec[f.offset_slot];
      const int32_t level = c->events_trials ? 0 : static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
      if (test) {
        std::memcpy(t.z + 1, rec, sizeof(double) * static_cast<size_t>(w));
        accumulate_test(t, c->link_code, estimates, lp, level, uw);
      }
      if (bins < 1) continue;
      const double v = rec[f.frequency_slot];
      auto bin_of = [&](double p) { return p >= 1 ? bins - 1 : static_cast<int32_t>(std::floor(p * bins)); };
      if (k > 1) {
        // Mean score sum j P(Y = j). One linear predictor: from the
        // cumulative probabilities; otherwise from the prediction kernels,
        // which know the slopes per response function and the adjacent-
        // category and continuation-ratio probabilities.
        double mean = 0, previous = 0, F, d, dd;
        if (per_function) {
          request.design_row = rec;
          request.offset = c->offset_given ? rec + f.offset_slot : &no_offset;
          if (c->model_code == 5 || c->model_code == 6) predict_one_observation_multi(&request);
          else predict_one_observation(&request);
          for (int32_t j = 0; j <= k; ++j) mean += j * level_probs[static_cast<size_t>(j)];
        } else {
          for (int32_t j = 0; j <= k; ++j) {
            double cum = 1;
            if (j < k) {
              evaluate_link_cdf_derivs(c->link_code, estimates[j] + lp, &F, &d, &dd);
              cum = F;
            }
            mean += j * (cum - previous);
            previous = cum;
          }
        }
        mean = std::floor(mean * o + 0.5) / o;
        const int32_t b = mean == k ? bins - 1 : static_cast<int32_t>(std::floor(mean / k * bins));
        store.add(std::clamp(b, 0, bins - 1), std::clamp(level, 0, k), v);
      } else {
        // The probability of the second level, so that a higher level with
        // a higher bin makes a concordant pair as for ordinal responses.
        double F, d, dd;
        evaluate_link_cdf_derivs(c->link_code, (c->noint ? 0.0 : estimates[0]) + lp, &F, &d, &dd);
        const int32_t b = std::clamp(bin_of(1 - F), 0, bins - 1);
        if (c->events_trials) {
          const double events = rec[f.response_slot];
          store.add(b, 0, events * v);
          store.add(b, 1, (rec[f.trials_slot] - events) * v);
        } else {
          const int32_t ordered = f.category_map != nullptr ? f.category_map[level] : level;
          store.add(b, std::clamp(ordered, 0, 1), v);
        }
      }
    }
  }
  a.likelihood_ratio = std::isfinite(f.intercept_only_neg2) ? f.intercept_only_neg2 - f.fitted_neg2_loglik
                                                             : numeric_missing_value();
  if (test) {
    a.equal_slopes_chisq = finish_test(c, t);
    a.equal_slopes_done = 1;
  }

  // Pair counts.
  if (c->nominal_response && k > 1) {
    c->report->concordant2 = c->report->discordant2 = 0;
    c->report->association_counts_set = 1;
  } else if (bins < 1) {
    if (c->roc_requests != nullptr || c->roccontrast_seen) return 0;
    double triple[3] = {0, 0, 0};
    compute_roc_and_association(c, 2, triple);
    c->report->concordant2 = 2 * triple[2];
    c->report->discordant2 = 2 * triple[0];
    c->report->association_counts_set = 1;
  } else {
    count_bin_pairs(c, bins, levels, store.sparse);
  }
  return 0;
}

void print_equal_slopes_test(ProcedureContext* c) {
  AssessmentFields& a = *c->assessment;
  const int32_t k = c->intercept_count;
  if (c->noprint || !a.equal_slopes_done || k <= 1) return;
  int32_t estimated = 0;
  for (int32_t j = k; j < c->parameter_count; ++j) estimated += c->parameter_status[j] == '1';
  if (estimated == 0) return;
  double* row = report::chisq_row(c);
  const int32_t df = (k - 1) * estimated;
  row[0] = a.equal_slopes_chisq;
  row[1] = df;
  row[2] = std::isfinite(row[0]) ? compute_chisq_upper_prob(row[0], df) : numeric_missing_value();
  OutputObject*& table = a.cumulative_model_test_table;
  if (table == nullptr)
    define_chisq_test_table(c, &table, host_make_string("CumulativeModelTest", -1), report::label0(193), row,
                            nullptr, 0);
  report::start_output(c, table, c->link_code == 0 ? "Vrel.Pelkanor.ProportionalOdds" : "Vrel.Pelkanor.EqualSlopes");
  report::add_row(table);
  report::finish_output(c, table);
}
