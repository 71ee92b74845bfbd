// Association of predicted event probabilities and observed responses of a
// binary model: one pass over the BY group's observations writes a record
// per observation (probability, event and nonevent weight, case number),
// the records are sorted by decreasing probability, and a walk counts the
// concordant, discordant and tied event/nonevent pairs and the area under
// the ROC curve. The records stay sorted in the group pool for the ROC
// output that follows the walk.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "module/assessment/assessment.h"
#include "module/assessment/group_pool.h"
#include "module/assessment/assessment_fields.h"
#include "module/data/input_readers.h"
#include "module/diagnostics/cross_validation.h"
#include "module/frame/message_word.h"
#include "module/data/pass_support.h"
#include "module/frame/context.h"
#include "module/frame/dsname.h"
#include "module/frame/output_datasets.h"
#include "module/frame/roc_request.h"
#include "module/report/support.h"
#include "module/numeric/expow.h"
#include "module/numeric/links.h"
#include "module/numeric/loggamma.h"
#include "module/numeric/packed.h"
#include "module/numeric/threadpool.h"
#include "module/data/observation_store.h"
#include "module/data/pass_fields.h"
#include "module/fit/threaded_pass.h"
#include "module/frame/host_access.h"

namespace {

constexpr double kDefaultRocEps = 1.053671212772351e-8;

// An association record's response and weight.
struct ResponseWeight {
  double response;
  double weight;
};

// An association record's response and weight from its stored record: the
// events and nonevents of an events/trials record, else the response level
// with the record's frequency (or weight).
inline ResponseWeight response_and_weight(const double* rec, double frequency, bool events_trials,
                                          int32_t response_slot, int32_t trials_slot) {
  if (events_trials) {
    const double events = rec[response_slot];
    return {events * frequency, (rec[trials_slot] - events) * frequency};
  }
  return {rec[response_slot], frequency};
}

// Makes room for `count` records in the group pool.
RocProbRecord* record_space(ProcedureContext* c, int64_t count) {
  AssessmentFields& a = *c->assessment;
  if (a.records != nullptr && a.record_capacity >= count) return a.records;
  if (a.records != nullptr) free_from_pool(assessment_pool(c), a.records);
  a.records = data_pass::take_array<RocProbRecord>(assessment_pool(c), std::max<int64_t>(count, 1), false);
  a.record_capacity = std::max<int64_t>(count, 1);
  return a.records;
}

// Event probability F(eta) through the link's lower-tail callback.
double event_probability(ProcedureContext* c, double eta) {
  double neg_log = 0;
  c->link_callback(kLinkLowerTail, &eta, nullptr, &neg_log);
  return -neg_log < -708.3964185 ? 0.0 : compute_exp_checked(-neg_log);
}

}  // namespace

int64_t collect_roc_records(ProcedureContext* c, const double* estimates, int32_t predictor) {
  FitFields& f = *c->fit;
  LoglikState& s = *c->loglik;
  const int32_t m = c->slope_column_count;
  // Room for every stored observation; events/trials keep one record each.
  // Under ROCOPTIONS(CROSSVALIDATE) an events/trials observation leaves one
  // record for its events and one for its nonevents.
  c->assessment->records_sorted = 0;
  const bool cross_validate = c->rocopt_x_work && predictor == 0;
  const bool slopes = cross_validate && model_has_slopes(c);
  const int64_t capacity =
      static_cast<int64_t>(std::max(c->pass->stored, c->pass->observations_accepted)) * (cross_validate ? 2 : 1) + 1;
  RocProbRecord* records = record_space(c, capacity);
  f.reader_mode = s.reader_mode;
  f.zero_fill = 1;
  f.weight_times_frequency = 1;
  // A PRED= variable is read from the input rows themselves.
  const ObservationReader first = predictor > 0 ? read_first_observation : c->read_first;
  const ObservationReader next = predictor > 0 ? read_next_observation : c->read_next;
  double* rec = s.record;
  int64_t n = 0;
  double case_number = 0;
  for (int32_t r = first(c, rec, s.reader_aux); r >= 0; r = next(c, rec, s.reader_aux)) {
    case_number += 1;
    if (r > 0) continue;
    if (n >= capacity) break;
    if (cross_validate) {
      const double frequency = c->rocopt_weighted ? rec[f.weight_slot] * f.weight_scale : rec[f.frequency_slot];
      const double w = rec[f.weight_slot] / rec[f.frequency_slot] * f.weight_scale;
      double events = 0;
      if (c->events_trials) {
        events = rec[f.response_slot];
      } else {
        const auto level = static_cast<int32_t>(std::floor(rec[f.response_slot] + 0.5));
        events = (f.category_map != nullptr ? f.category_map[level] : level) == 0 ? 1 : 0;
      }
      double p1 = 0, p0 = 0;
      cross_validated_probabilities(c, slopes, events, w, &p1, &p0);
      if (!c->events_trials) {
        records[n++] = {rec[f.response_slot], events > 0 ? p1 : p0, frequency, case_number};
        continue;
      }
      const double nonevents = rec[f.trials_slot] - events;
      if (events * frequency > 0) records[n] = {events * frequency, p1, 0.0, static_cast<double>(n)}, ++n;
      if (nonevents * frequency > 0 && n < capacity)
        records[n] = {0.0, p0, nonevents * frequency, static_cast<double>(n)}, ++n;
      continue;
    }
    RocProbRecord& out = records[n++];
    if (predictor > 0) {
      double value = numeric_missing_value();
      if (host_ds_get_number(c->data, predictor, &value) != 0 || !std::isfinite(value)) value = numeric_missing_value();
      out.probability = value;
    } else {
      double eta = (c->noint ? 0.0 : estimates[0]) + compute_dot_product(estimates + 1, rec, m);
      if (c->offset_given) eta += rec[f.offset_slot];
      out.probability = event_probability(c, eta);
    }
    out.case_number = case_number;
    // Under ROCOPTIONS(WEIGHTED) each observation counts by its weight
    // (times its frequency and the normalisation factor).
    const double frequency = c->rocopt_weighted ? rec[f.weight_slot] * f.weight_scale : rec[f.frequency_slot];
    const ResponseWeight rw = response_and_weight(rec, frequency, c->events_trials, f.response_slot, f.trials_slot);
    out.response = rw.response;
    out.weight = rw.weight;
  }
  return n;
}

namespace {

// The order of the association records as a comparison.
bool precedes(const RocProbRecord& x, const RocProbRecord& y) {
  auto key = [](double p) { return std::isnan(p) ? -HUGE_VAL : p; };
  if (key(x.probability) != key(y.probability)) return key(x.probability) > key(y.probability);
  return x.case_number > y.case_number;
}

// The same order of probabilities as unsigned integers, smallest first:
// decreasing probability, -0 with +0, a missing value with -infinity last.
uint64_t order_key(double p) {
  if (std::isnan(p) || p == -HUGE_VAL) return ~uint64_t{0};
  if (p == 0.0) p = 0.0;
  const uint64_t bits = std::bit_cast<uint64_t>(p);
  const uint64_t increasing = (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
  return ~increasing;
}

// One byte's step of an in-place radix sort: each item moves to the place
// of its digit (0..255) through a cycle of swaps, then the items of each
// digit that has more than one go on to `next_byte`; when all items share
// one digit, all of them go on at once.
template <typename T, typename Digit, typename Next>
void sort_by_byte(T* r, int64_t n, Digit digit, Next next_byte) {
  int64_t count[256] = {};
  for (int64_t i = 0; i < n; ++i) ++count[digit(r[i])];
  int64_t start[257];
  start[0] = 0;
  for (int32_t d = 0; d < 256; ++d) {
    if (count[d] == n) {
      next_byte(r, n);
      return;
    }
    start[d + 1] = start[d] + count[d];
  }
  int64_t next[256];
  std::copy(start, start + 256, next);
  for (int32_t d = 0; d < 256; ++d) {
    while (next[d] < start[d + 1]) {
      T held = r[next[d]];
      for (int32_t e = digit(held); e != d; e = digit(held)) std::swap(held, r[next[e]++]);
      r[next[d]++] = held;
    }
  }
  for (int32_t d = 0; d < 256; ++d)
    if (count[d] > 1) next_byte(r + start[d], count[d]);
}

// Sorts by the byte of the key at `shift` in place (each record moves to
// its bucket through a cycle of swaps), then each bucket by the next byte;
// small buckets and records whose keys are equal are left to the
// comparison, which orders them by case number.
void radix_sort_records(RocProbRecord* r, int64_t n, int32_t shift) {
  if (n <= 64 || shift < 0) {
    std::sort(r, r + n, precedes);
    return;
  }
  auto digit = [shift](const RocProbRecord& x) {
    return static_cast<int32_t>((order_key(x.probability) >> shift) & 0xFF);
  };
  sort_by_byte(r, n, digit, [shift](RocProbRecord* rest, int64_t m) { radix_sort_records(rest, m, shift - 8); });
}

// The settings besides the estimates that the records' probabilities and
// weights depend on.
uint32_t record_settings(const ProcedureContext* c) {
  return static_cast<uint32_t>(c->link_code & 0xFF) | (c->noint ? 1u << 8 : 0u) | (c->offset_given ? 1u << 9 : 0u) |
         (c->rocopt_weighted ? 1u << 10 : 0u) | (c->rocopt_x_work ? 1u << 11 : 0u);
}

bool records_still_sorted(ProcedureContext* c) {
  const AssessmentFields& a = *c->assessment;
  const int32_t p = c->parameter_count;
  return a.records_sorted && a.records != nullptr && c->estimates != nullptr && a.sorted_estimate_count == p &&
         a.sorted_settings == record_settings(c) &&
         (p == 0 || std::memcmp(a.sorted_estimates, c->estimates, sizeof(double) * static_cast<size_t>(p)) == 0);
}

void remember_sorted_estimates(ProcedureContext* c) {
  AssessmentFields& a = *c->assessment;
  const int32_t p = c->parameter_count;
  if (c->estimates == nullptr || p < 0) return;
  if (a.sorted_estimates == nullptr || a.sorted_estimate_capacity < p) {
    if (a.sorted_estimates != nullptr) free_from_pool(assessment_pool(c), a.sorted_estimates);
    a.sorted_estimates = data_pass::take_array<double>(assessment_pool(c), std::max(p, 1), false);
    a.sorted_estimate_capacity = std::max(p, 1);
  }
  if (p > 0) std::memcpy(a.sorted_estimates, c->estimates, sizeof(double) * static_cast<size_t>(p));
  a.sorted_estimate_count = p;
  a.sorted_settings = record_settings(c);
  a.records_sorted = 1;
}

}  // namespace

void sort_association_records(RocProbRecord* records, int64_t count) {
  if (records != nullptr && count > 1) radix_sort_records(records, count, 56);
}

double walk_association(const RocProbRecord* records, int64_t count, double eps, const int32_t* event_of_level,
                        double* triple) {
  double C = 0, D = 0, T = 0;
  double events_before = 0, nonevents_before = 0;
  double group_events = 0, group_nonevents = 0, group_first = 0;
  bool open = false;
  for (int64_t i = 0; i < count; ++i) {
    const RocProbRecord& r = records[i];
    if (!std::isfinite(r.probability)) continue;
    double e = 0, w = 0;
    if (event_of_level != nullptr) {
      const auto level = static_cast<int64_t>(std::floor(r.response + 0.5));
      if (event_of_level[level] == 0) e = r.weight;
      else w = r.weight;
    } else {
      e = r.response;
      w = r.weight;
    }
    // Every record is compared with its group's first record, not with its
    // neighbour, so ties do not chain.
    if (open && std::fabs(r.probability - group_first) > eps) {
      T += group_events * group_nonevents;
      events_before += group_events;
      nonevents_before += group_nonevents;
      group_events = group_nonevents = 0;
      open = false;
    }
    if (!open) {
      group_first = r.probability;
      open = true;
    }
    C += events_before * w;
    D += nonevents_before * e;
    group_events += e;
    group_nonevents += w;
  }
  T += group_events * group_nonevents;
  const double X = events_before + group_events, W = nonevents_before + group_nonevents;
  if (triple != nullptr) {
    triple[0] = D;
    triple[1] = T;
    triple[2] = C;
  }
  return (X != 0 && W != 0) ? (C + T / 2) / (X * W) : numeric_missing_value();
}

int32_t association_workers(int64_t rows) { return shared_pass_workers("assoc", 5, rows); }

namespace {

// The association records of a binary logit fit over records held in
// memory, collected and sorted on worker threads. Every stored record is
// kept (case number = position + 1), so each worker writes its own records'
// slots; the probabilities are those of the one-thread collection, and the
// order is the one comparison that defines it (decreasing probability, then
// decreasing case number), so the sorted records are the same bits for any
// number of threads. Steps: probabilities of each chunk into (probability
// bits, position and response) pairs; a histogram of each chunk's leading
// key bits; a stable scatter of the pairs into buckets; each bucket sorted on
// its own; each sorted position's record written from its pair alone, or
// with the response and weight its position took from its stored record in
// the first step.
struct SortPair {
  uint64_t bits;  // of a probability in [+0, 1]: larger bits, larger probability
  // The position in the upper 32 bits; in the lower, 0 when the response and
  // weight are kept aside, else the response level + 1 of a record of
  // weight 1 (the common case: no frequency, no weight in the association).
  uint64_t tag;
};

inline int64_t position_of(const SortPair& x) { return static_cast<int64_t>(x.tag >> 32); }

// The lower bits of a pair's tag for a response and weight: a response
// level below 2^31 with a weight of exactly 1, or 0 (kept aside).
inline uint64_t response_code(const ResponseWeight& rw) {
  if (std::bit_cast<uint64_t>(rw.weight) != std::bit_cast<uint64_t>(1.0)) return 0;
  if (!(rw.response >= 0.0 && rw.response < 2147483648.0)) return 0;
  const auto level = static_cast<uint32_t>(rw.response);
  if (std::bit_cast<uint64_t>(static_cast<double>(level)) != std::bit_cast<uint64_t>(rw.response)) return 0;
  return uint64_t{level} + 1;
}

// Decreasing probability, then decreasing position (the tags of two
// positions are in the order of the positions).
inline bool pair_precedes(const SortPair& x, const SortPair& y) {
  return x.bits != y.bits ? x.bits > y.bits : x.tag > y.tag;
}

constexpr int32_t kBucketBits = 14;
constexpr int32_t kBuckets = 1 << kBucketBits;

// Sorts a few pairs by insertion.
void insertion_sort_pairs(SortPair* r, int64_t n) {
  for (int64_t i = 1; i < n; ++i) {
    const SortPair x = r[i];
    int64_t k = i;
    for (; k > 0 && pair_precedes(x, r[k - 1]); --k) r[k] = r[k - 1];
    r[k] = x;
  }
}

// Sorts the pairs of one bucket, whose keys top - bits agree above bit
// `low + 8`: in place by the key's byte at bit `low` (each pair moves to its
// digit through a cycle of swaps; a negative `low` takes the byte's bits
// that remain), then each digit's pairs by the next byte. Small groups, and
// pairs of one probability, are left to the comparison, which orders them
// by decreasing position.
void radix_sort_pairs(SortPair* r, int64_t n, uint64_t top, int32_t low) {
  constexpr int64_t kSmall = 32;
  if (n <= kSmall) {
    insertion_sort_pairs(r, n);
    return;
  }
  if (low <= -8) {
    std::sort(r, r + n, [](const SortPair& x, const SortPair& y) { return pair_precedes(x, y); });
    return;
  }
  auto digit = [top, low](const SortPair& x) {
    const uint64_t key = top - x.bits;
    return static_cast<int32_t>((low >= 0 ? key >> low : key << -low) & 0xFF);
  };
  sort_by_byte(r, n, digit, [top, low](SortPair* rest, int64_t m) { radix_sort_pairs(rest, m, top, low - 8); });
}

struct RocSortJob {
  const double* records;
  int64_t stride;
  int32_t m;
  const double* estimates;
  bool noint, has_offset, events_trials, weighted;
  int32_t offset_slot, response_slot, weight_slot, frequency_slot, trials_slot;
  double weight_scale;
  SortPair* pairs;   // in position order
  ResponseWeight* response_weights;  // in position order
  SortPair* sorted;  // in bucket order, then sorted
  RocProbRecord* out;
  uint64_t top;      // the largest probability bits
  int32_t shift;
  uint32_t* counts;  // per range of positions and bucket: counts, then places
  const int64_t* bucket_start;
};

enum RocSortStep : int32_t { kStepProbabilities, kStepHistogram, kStepScatter, kStepSortBuckets, kStepWrite };

struct RocSortItem {
  RocSortJob* job;
  int32_t step;
  int64_t chunk;
  int64_t begin, end;  // positions, or buckets for kStepSortBuckets
  uint64_t low, high;  // the chunk's smallest and largest probability bits
  int32_t unusual;     // a probability outside [+0, 1] or not a number
};

inline int32_t bucket_of(const RocSortJob& j, uint64_t bits) {
  return static_cast<int32_t>((j.top - bits) >> j.shift);
}

int64_t roc_sort_worker(void*, void* raw) {
  auto* item = static_cast<RocSortItem*>(raw);
  const RocSortJob& j = *item->job;
  switch (item->step) {
    case kStepProbabilities: {
      // A batch of rows at a time, each step over the batch: the linear
      // predictors, exp(-|eta|), the negative log of the lower tail
      // (logit_link_logprob's arithmetic: log1p(exp(-|eta|)), plus |eta|
      // when eta <= 0; 0 when eta is not a number), and its exponential.
      // exp_of_nonpositive_of gives the bits of compute_exp_checked for
      // arguments <= 0 and +0 below -708.3964185, so the probabilities are
      // those of the one-thread collection.
      constexpr int32_t kRows = 32;
      double eta[kRows], x[kRows], e[kRows], p[kRows];
      uint64_t low = ~uint64_t{0}, high = 0;
      for (int64_t first = item->begin; first < item->end; first += kRows) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(kRows, item->end - first));
        for (int32_t k = 0; k < count; ++k) {
          const double* rec = j.records + (first + k) * j.stride;
          // A later row's record is fetched while this one is worked.
          constexpr int64_t kAhead = 8;
          if (first + k + kAhead < item->end) {
            const char* ahead = reinterpret_cast<const char*>(rec + kAhead * j.stride);
            for (int64_t line = 0; line < j.stride * static_cast<int64_t>(sizeof(double)); line += 64)
              __builtin_prefetch(ahead + line);
          }
          double v = (j.noint ? 0.0 : j.estimates[0]) + compute_dot_product(j.estimates + 1, rec, j.m);
          if (j.has_offset) v += rec[j.offset_slot];
          eta[k] = v;
          x[k] = -std::fabs(v);
        }
        exp_of_nonpositive_of(x, count, e);
        for (int32_t k = 0; k < count; ++k) {
          double neg_log = 0;
          if (!std::isnan(eta[k])) {
            const double d = compute_log1p(e[k]);
            neg_log = eta[k] <= 0 ? d + -x[k] : d;
          }
          x[k] = -neg_log;
        }
        exp_of_nonpositive_of(x, count, p);
        for (int32_t k = 0; k < count; ++k) {
          const int64_t i = first + k;
          const double* rec = j.records + i * j.stride;
          const uint64_t bits = std::bit_cast<uint64_t>(p[k]);
          if (!(p[k] >= 0.0) || (bits >> 63) != 0) item->unusual = 1;
          const double frequency = j.weighted ? rec[j.weight_slot] * j.weight_scale : rec[j.frequency_slot];
          const ResponseWeight rw =
              response_and_weight(rec, frequency, j.events_trials, j.response_slot, j.trials_slot);
          const uint64_t code = response_code(rw);
          if (code == 0) j.response_weights[i] = rw;
          j.pairs[i] = {bits, static_cast<uint64_t>(i) << 32 | code};
          low = std::min(low, bits);
          high = std::max(high, bits);
        }
      }
      item->low = low;
      item->high = high;
      break;
    }
    case kStepHistogram: {
      uint32_t* count = j.counts + item->chunk * kBuckets;
      for (int64_t i = item->begin; i < item->end; ++i) ++count[bucket_of(j, j.pairs[i].bits)];
      break;
    }
    case kStepScatter: {
      uint32_t* place = j.counts + item->chunk * kBuckets;
      for (int64_t i = item->begin; i < item->end; ++i) j.sorted[place[bucket_of(j, j.pairs[i].bits)]++] = j.pairs[i];
      break;
    }
    case kStepSortBuckets:
      for (int64_t b = item->begin; b < item->end; ++b) {
        SortPair* first = j.sorted + j.bucket_start[b];
        SortPair* last = j.sorted + j.bucket_start[b + 1];
        if (last - first < 2) continue;
        // The scatter left a bucket in increasing position: one probability
        // throughout (as every record of a model without slopes has) only
        // needs the positions reversed.
        const uint64_t bits = first->bits;
        if (std::all_of(first, last, [bits](const SortPair& x) { return x.bits == bits; })) std::reverse(first, last);
        else radix_sort_pairs(first, last - first, j.top, j.shift - 8);
      }
      break;
    case kStepWrite:
      for (int64_t i = item->begin; i < item->end; ++i) {
        // The responses and weights kept aside are read in probability
        // order, so a few sorted positions ahead are asked for early.
        constexpr int64_t kAhead = 16;
        if (i + kAhead < item->end) {
          SortPair ahead;
          std::memcpy(&ahead, j.sorted + i + kAhead, sizeof ahead);
          if (static_cast<uint32_t>(ahead.tag) == 0) __builtin_prefetch(j.response_weights + position_of(ahead));
        }
        // The pair and the record share bytes: copied through memcpy.
        SortPair s;
        std::memcpy(&s, j.sorted + i, sizeof s);
        const int64_t position = position_of(s);
        const auto code = static_cast<uint32_t>(s.tag);
        const ResponseWeight rw =
            code != 0 ? ResponseWeight{static_cast<double>(code - 1), 1.0} : j.response_weights[position];
        const RocProbRecord out{rw.response, std::bit_cast<double>(s.bits), rw.weight,
                                static_cast<double>(position + 1)};
        std::memcpy(j.out + i, &out, sizeof out);
      }
      break;
    default:
      break;
  }
  return item->end - item->begin;
}

// Collects and sorts the fitted model's records on worker threads into the
// group pool's record space; false, with the records left to the one-thread
// collection, where that collection must run: a PRED= variable, cross
// validation, records not in memory, a link other than the logit, threads
// off or too few records, no room for the responses and weights kept aside,
// or no thread pool.
bool collect_sorted_records_threaded(ProcedureContext* c, int64_t* count) {
  FitFields& f = *c->fit;
  LoglikState& s = *c->loglik;
  if (c->rocopt_x_work || c->link_callback != logit_link_logprob || c->estimates == nullptr) return false;
  if (!stored_records_in_memory(c)) return false;
  const auto rows = static_cast<int64_t>(c->pass->stored);
  // Positions fit the 32-bit bucket places and the upper half of a tag.
  if (rows < 1 || rows > INT32_MAX || static_cast<double>(rows) != c->pass->stored) return false;
  const int32_t workers = association_workers(rows);
  if (workers < 1) return false;

  MemoryPool* pool = g_service_vector->global_pool;
  const int64_t chunk_rows = pass_chunk_rows(rows);
  const int64_t chunks = (rows + chunk_rows - 1) / chunk_rows;
  const int64_t capacity = static_cast<int64_t>(std::max(c->pass->stored, c->pass->observations_accepted)) + 1;
  RocProbRecord* records = record_space(c, capacity);
  c->assessment->records_sorted = 0;
  f.reader_mode = s.reader_mode;
  f.zero_fill = 1;
  f.weight_times_frequency = 1;

  RocSortJob job{};
  job.records = c->memory_observations;
  job.stride = c->record_doubles;
  job.m = c->slope_column_count;
  job.estimates = c->estimates;
  job.noint = c->noint != 0;
  job.has_offset = c->offset_given != 0;
  job.events_trials = c->events_trials != 0;
  job.weighted = c->rocopt_weighted != 0;
  job.offset_slot = f.offset_slot;
  job.response_slot = f.response_slot;
  job.weight_slot = f.weight_slot;
  job.frequency_slot = f.frequency_slot;
  job.trials_slot = f.trials_slot;
  job.weight_scale = f.weight_scale;
  // The responses and weights kept aside: only the pages of those records
  // that need them are touched. Without room for them the one-thread
  // collection, which needs none, takes over.
  job.response_weights = static_cast<ResponseWeight*>(
      pool_alloc(pool, rows * static_cast<int64_t>(sizeof(ResponseWeight)), kPoolPlain));
  if (job.response_weights == nullptr) return false;
  // The pairs share the record space (16 of its 32 bytes per record): in
  // position order in its upper half, bucketed and sorted in its lower half;
  // the records are then written from the top down (see below).
  job.pairs = reinterpret_cast<SortPair*>(records) + rows;
  job.sorted = reinterpret_cast<SortPair*>(records);
  job.out = records;
  // The histogram and the scatter go in one range of positions per worker,
  // each range with its own row of bucket counts.
  const int64_t ranges_of_positions = std::min<int64_t>(workers, chunks);
  const int64_t range_rows = (rows + ranges_of_positions - 1) / ranges_of_positions;
  job.counts = static_cast<uint32_t*>(alloc_or_stop(pool, ranges_of_positions * kBuckets * 4, kPoolZeroed));
  auto* bucket_start = static_cast<int64_t*>(alloc_or_stop(pool, (kBuckets + 1) * 8, kPoolZeroed));
  job.bucket_start = bucket_start;
  const int64_t item_count = std::max<int64_t>(chunks, 1);
  auto* items = static_cast<RocSortItem*>(alloc_or_stop(pool, item_count * static_cast<int64_t>(sizeof(RocSortItem)), kPoolZeroed));
  auto release = [&] {
    free_from_pool(pool, job.counts);
    free_from_pool(pool, job.response_weights);
    free_from_pool(pool, bucket_start);
    free_from_pool(pool, items);
  };
  ThreadPool threads{};
  if (create_thread_pool(&threads, static_cast<int32_t>(std::min<int64_t>(workers, chunks)), 0, roc_sort_worker) != 0) {
    release();
    return false;
  }
  auto run = [&](int32_t step, int64_t n) {
    for (int64_t k = 0; k < n; ++k) {
      items[k].job = &job;
      items[k].step = step;
      enqueue_pool_work(&threads, &items[k]);
    }
    wait_pool_work(&threads);
  };
  for (int64_t k = 0; k < chunks; ++k) {
    items[k].chunk = k;
    items[k].begin = k * chunk_rows;
    items[k].end = std::min(rows, items[k].begin + chunk_rows);
  }
  run(kStepProbabilities, chunks);
  uint64_t low = ~uint64_t{0}, high = 0;
  bool unusual = false;
  for (int64_t k = 0; k < chunks; ++k) {
    low = std::min(low, items[k].low);
    high = std::max(high, items[k].high);
    unusual = unusual || items[k].unusual != 0;
  }
  if (unusual) {
    // Not expected of the logit link; the one-thread collection orders
    // such values by its comparison.
    destroy_thread_pool(&threads);
    release();
    return false;
  }
  job.top = high;
  job.shift = std::max(0, static_cast<int32_t>(std::bit_width(high - low)) - kBucketBits);
  for (int64_t k = 0; k < ranges_of_positions; ++k) {
    items[k].chunk = k;
    items[k].begin = std::min(rows, k * range_rows);
    items[k].end = std::min(rows, items[k].begin + range_rows);
  }
  run(kStepHistogram, ranges_of_positions);
  // Each range's place in each bucket: buckets in order, ranges in order
  // within a bucket, so the scatter keeps the position order in a bucket.
  int64_t place = 0;
  for (int32_t b = 0; b < kBuckets; ++b) {
    bucket_start[b] = place;
    for (int64_t k = 0; k < ranges_of_positions; ++k) {
      uint32_t& cell = job.counts[k * kBuckets + b];
      const int64_t n = cell;
      cell = static_cast<uint32_t>(place);
      place += n;
    }
  }
  bucket_start[kBuckets] = place;
  run(kStepScatter, ranges_of_positions);
  // Runs of buckets of about one chunk's records each.
  int64_t ranges = 0;
  for (int32_t b = 0; b < kBuckets && ranges < item_count;) {
    int32_t e = b + 1;
    while (e < kBuckets && bucket_start[e] - bucket_start[b] < chunk_rows) ++e;
    if (ranges == item_count - 1) e = kBuckets;
    items[ranges].begin = b;
    items[ranges].end = e;
    ++ranges;
    b = e;
  }
  run(kStepSortBuckets, ranges);
  // Record i takes the bytes of sorted pairs 2i and 2i + 1 and reads pair
  // i: the records of [ceil(hi/2), hi) read only pairs below hi and
  // overwrite only pairs from hi on, whose records are written already. So
  // the upper halves run on the workers, and the short rest on this thread,
  // from the last record down.
  int64_t hi = rows;
  while (hi > chunk_rows) {
    const int64_t lo = (hi + 1) / 2;
    int64_t n = 0;
    for (int64_t b = lo; b < hi; b += chunk_rows, ++n) {
      items[n].begin = b;
      items[n].end = std::min(hi, b + chunk_rows);
    }
    run(kStepWrite, n);
    hi = lo;
  }
  for (int64_t i = hi; i-- > 0;) {
    RocSortItem tail{};
    tail.job = &job;
    tail.step = kStepWrite;
    tail.begin = i;
    tail.end = i + 1;
    roc_sort_worker(nullptr, &tail);
  }
  destroy_thread_pool(&threads);
  release();
  // The readers' state and record as the one-thread collection leaves them.
  c->pass->delivered = rows;
  c->pass->array_offset = rows * c->record_doubles;
  std::memcpy(s.record, c->memory_observations + (rows - 1) * c->record_doubles, static_cast<size_t>(c->record_bytes));
  *count = rows;
  return true;
}

}  // namespace

int32_t compute_roc_and_association(ProcedureContext* c, int32_t mode, double* triple) {
  AssessmentFields& a = *c->assessment;
  FitFields& f = *c->fit;
  const double* totals = f.level_frequency_totals;
  if (totals == nullptr || totals[0] == 0 || totals[1] == 0) return 0;
  // The association table and the ROC output of one fit read the same
  // sorted records: they are collected and sorted again only when the
  // estimates differ from those they were made with, or when another
  // collection (a PRED= curve) has overwritten them.
  if (mode != 1 && !records_still_sorted(c)) {
    int64_t count = 0;
    if (collect_sorted_records_threaded(c, &count)) {
      a.record_count = count;
    } else {
      a.record_count = collect_roc_records(c, c->estimates, 0);
      // Decreasing probability, then decreasing case number; a probability
      // that could not be formed sorts last (the walk passes over it).
      sort_association_records(a.records, a.record_count);
    }
    remember_sorted_estimates(c);
  }
  const double eps = c->roc_eps > 0 ? c->roc_eps : kDefaultRocEps;
  double counts[3];
  const double area = walk_association(a.records, a.record_count, eps, c->events_trials ? nullptr : f.category_map, counts);
  if (mode == 0) a.last_area = area;
  if (triple != nullptr)
    for (int32_t i = 0; i < 3; ++i) triple[i] = counts[i];
  return 0;
}

namespace {

// One variable of the OUTROC= data set, bound to its place in the ROC row.
void define_roc_variable(ProcedureContext* c, OutputBinding* binding, const char* name, int32_t label, uint8_t type,
                         int32_t length, void* address) {
  VariableDescriptor d;
  host_ds_init_descriptor(&d);
  d.name = name;
  d.name_length = static_cast<int16_t>(std::strlen(name));
  d.type = type;
  d.length = length;
  const char* text = nullptr;
  int64_t text_length = 0;
  if (host_fetch_message_text(372, label, &text, &text_length) == 0 && text != nullptr) {
    d.label = text;
    d.label_length = static_cast<int16_t>(whole_characters(std::string_view(text, static_cast<size_t>(text_length)), 256));
  }
  if (host_ds_define_variable(binding, &d, 0, address) != 0) {
    host_log_printf("%1zThe variable %s of the OUTROC= data set cannot be defined.", name);
    raise_worst_status(c, kStopDataSetError);
    host_stop_procedure(kStopDataSetError, 0);
  }
}

}  // namespace

bool release_outroc_without_curve(ProcedureContext* c) {
  if (c->outroc == nullptr) return false;
  // Under BY a group may lack a level and be binary, so only without BY
  // does a response of more than two levels rule every curve out.
  const bool many_levels = !c->events_trials && c->by_count == 0 && c->response_level_count > 2;
  const char* reason = c->selection == 4                        ? "under SELECTION=SCORE"
                       : c->nofit && c->roc_requests == nullptr ? "under NOFIT"
                       : many_levels ? "because the response has more than two levels"
                                     : nullptr;
  if (reason == nullptr) return false;
  DataSetNameRecord* name = get_data_set_name_record(c->outroc);
  host_log_printf("%2zOUTROC=%*s is not written %s: no ROC curve is computed.", static_cast<int32_t>(name->length),
                  name->text, reason);
  release_unwritten_output(c->outroc);
  return true;
}

void define_outroc_variables(ProcedureContext* c, DataSetObject* input, DataSetObject* outroc, int32_t stepping,
                             OutputBinding** slot, int32_t score) {
  // _SOURCE_ names the curve of each row when ROC statements or a
  // ROCCONTRAST statement compare curves (never for SCORE).
  // (ROCCI alone makes a curve record for the fitted model only.)
  const bool statements = c->roc_requests != nullptr && !(c->roc_request_state == 2 && !c->nofit);
  const bool with_source = !score && (c->roc_options & 0x10) && (statements || c->roccontrast_seen);
  char label[2 + 256];
  const int32_t length = host_get_message_text(label + 2, 256, 372, 282);
  const auto label_length = static_cast<uint16_t>(std::clamp(length, 0, 255));
  std::memcpy(label, &label_length, 2);
  host_ds_attribute(outroc, kDsAttrSetLabel, label);
  double*& row = c->assessment->roc_row;
  if (row == nullptr) row = data_pass::take_array<double>(c->step_pool, 10, true);
  OutputBinding* binding = nullptr;
  if (host_ds_create_output_binding(outroc, c->by_count + 8 + (stepping || with_source ? 1 : 0), 32, &binding) != 0 ||
      !binding) {
    const int32_t size = host_get_alloc_failure();
    if (size > 0) host_report_alloc_failure(size);
    *slot = nullptr;
    return;
  }
  if (c->by_count > 0 && input != nullptr)
    open_output_with_keep_list(binding, input, c->by_variable_numbers, c->by_count, 0);
  if (with_source) {
    // The curve's label: as long as the longest label it can hold.
    int32_t length = report::message_length(372, 334);
    for (const RocRequest* r = c->roc_requests; r != nullptr; r = r->next)
      if (r->label != nullptr) length = std::max(length, static_cast<int32_t>(std::strlen(r->label)));
    if (stepping) length = std::max(length, 10);
    if (!c->nofit) length = std::max(length, static_cast<int32_t>(c->model_label_length));
    length = std::clamp(length, 1, 256);
    char*& source = c->assessment->roc_source;
    if (source == nullptr) source = data_pass::take_array<char>(c->step_pool, 256, false);
    std::memset(source, ' ', 256);
    define_roc_variable(c, binding, "_SOURCE_", 283, kVarCharacter, length, source);
  }
  if (stepping) define_roc_variable(c, binding, "_STEP_", 284, kVarNumeric, 8, &row[7]);
  define_roc_variable(c, binding, "_PROB_", 286, kVarNumeric, 8, &row[0]);
  define_roc_variable(c, binding, "_POS_", 288, kVarNumeric, 8, &row[1]);
  define_roc_variable(c, binding, "_NEG_", 372, kVarNumeric, 8, &row[4]);
  define_roc_variable(c, binding, "_FALPOS_", 370, kVarNumeric, 8, &row[3]);
  define_roc_variable(c, binding, "_FALNEG_", 368, kVarNumeric, 8, &row[2]);
  define_roc_variable(c, binding, "_SENSIT_", 374, kVarNumeric, 8, &row[5]);
  define_roc_variable(c, binding, "_1MSPEC_", 376, kVarNumeric, 8, &row[6]);
  if (host_ds_finish_output_binding(binding) != 0) {
    host_log_printf("%1zThe OUTROC= data set cannot be prepared.");
    raise_worst_status(c, kStopDataSetError);
    host_stop_procedure(kStopDataSetError, 0);
  }
  *slot = binding;
}

void walk_roc_points(ProcedureContext* c, void (*sink)(void* data, const double* point), void* data) {
  AssessmentFields& a = *c->assessment;
  const double eps = c->roc_eps > 0 ? c->roc_eps : kDefaultRocEps;
  const int32_t* event_of_level = c->events_trials ? nullptr : c->fit->category_map;
  // Event and nonevent weight of one record.
  auto split = [&](const RocProbRecord& r, double* e, double* w) {
    *e = *w = 0;
    if (event_of_level != nullptr) {
      const auto level = static_cast<int64_t>(std::floor(r.response + 0.5));
      (event_of_level[level] == 0 ? *e : *w) = r.weight;
    } else {
      *e = r.response;
      *w = r.weight;
    }
  };
  // The totals are those of the records the curve walks: the event level is
  // the one EVENT= names, which need not be the first ordered level, and the
  // last point is then (1, 1).
  double X = 0, W = 0;
  for (int64_t i = 0; i < a.record_count; ++i) {
    if (!std::isfinite(a.records[i].probability)) continue;
    double e, w;
    split(a.records[i], &e, &w);
    X += e;
    W += w;
  }
  double pos = 0, falpos = 0;
  double row[8];
  auto ratio = [](double a, double b) { return b > 0 ? a / b : numeric_missing_value(); };
  auto emit = [&](double group_events, double group_nonevents, double probability, double case_number) {
    pos += group_events;
    falpos += group_nonevents;
    row[0] = probability;
    row[1] = pos;
    row[2] = X - pos;
    row[3] = falpos;
    row[4] = W - falpos;
    row[5] = ratio(pos, X);
    row[6] = ratio(falpos, W);
    row[7] = case_number;
    sink(data, row);
  };
  double ge = 0, gn = 0, first = 0, smallest = 0, first_case = 0;
  bool open = false;
  for (int64_t i = 0; i < a.record_count; ++i) {
    const RocProbRecord& r = a.records[i];
    if (!std::isfinite(r.probability)) continue;
    double e, w;
    split(r, &e, &w);
    if (open && std::fabs(r.probability - first) > eps) {
      emit(ge, gn, smallest, first_case);
      ge = gn = 0;
      open = false;
    }
    if (!open) {
      first = r.probability;
      first_case = r.case_number;
      open = true;
    }
    smallest = r.probability;
    ge += e;
    gn += w;
  }
  if (open) emit(ge, gn, smallest, first_case);
}

namespace {
struct OutrocWriter {
  ProcedureContext* c;
  OutputBinding* binding;
  DataSetObject* out;
  double* row;
};
void write_outroc_row(void* data, const double* point) {
  auto* w = static_cast<OutrocWriter*>(data);
  std::memcpy(w->row, point, 7 * sizeof(double));
  if (w->binding->flags & kBindingOwnRoutine) w->binding->store(w->binding, w->binding->row_base);
  else host_ds_store_bound_values(w->binding, nullptr);
  const int32_t status = w->out->operations->write(w->out);
  if (status != 0) {
    DataSetReadRequest request{};
    request.data_set = w->out;
    host_ds_report_io(&request, status, 4, w->out);
  }
  ++w->c->outroc_group_rows;
}
}  // namespace

bool outroc_wanted(const ProcedureContext* c) {
  return c->outroc != nullptr && (c->outroc_binding != nullptr || c->outroc_deferred);
}

void issue_outroc_message(int32_t number, DataSetObject* outroc) {
  DataSetNameRecord* name = get_data_set_name_record(outroc);
  host_issue_message(372, number, static_cast<int32_t>(name->length), name->text);
}

void note_group_without_roc_rows(ProcedureContext* c) {
  const bool silent = c->by_count <= 0 || !outroc_wanted(c) || c->outroc_group_rows > 0;
  c->outroc_group_rows = 0;
  if (silent) return;
  const bool many_levels = !c->group_failed && !c->events_trials && c->intercept_count > 1;
  issue_outroc_message(many_levels ? kOutrocGroupManyLevels : kOutrocGroupWithoutModel, c->outroc);
}

void release_outroc_without_rows(ProcedureContext* c) {
  if (c->outroc == nullptr || c->outroc_binding != nullptr || !c->outroc_deferred) return;
  issue_outroc_message(c->by_count > 0 ? kOutrocNoGroupCurve : kOutrocNoCurve, c->outroc);
  release_unwritten_output(c->outroc);
}

void write_roc_points(ProcedureContext* c) {
  AssessmentFields& a = *c->assessment;
  DataSetObject* out = c->outroc;
  if (out == nullptr) return;
  // The data set is defined with its first curve: a step without any
  // leaves a data set of that name as it is.
  if (c->outroc_binding == nullptr && c->outroc_deferred) {
    c->outroc_deferred = 0;
    const int32_t stepping = c->selection >= 1 && c->selection <= 3 ? 1 : 0;
    define_outroc_variables(c, c->data, out, stepping, &c->outroc_binding, 0);
  }
  OutputBinding* binding = c->outroc_binding;
  double* row = a.roc_row;
  if (binding == nullptr || row == nullptr) return;
  if (c->by_count > 0) position_at_group_start(c);
  row[7] = c->fit->roc_statement != 0 ? numeric_missing_value() : c->fit->selection_step - 1;
  if (char* source = a.roc_source) {
    // The raw label of the curve: the ROC statement's, or the model's.
    const char* label = c->model_label;
    int64_t length = c->model_label_length;
    const RocRequest* r = c->roc_requests;
    for (int32_t i = 1; r != nullptr && i < c->fit->roc_statement; ++i) r = r->next;
    if (c->fit->roc_statement != 0 && r != nullptr && r->label != nullptr) {
      label = r->label;
      length = static_cast<int64_t>(std::strlen(label));
    }
    // The field holds 256 bytes: a longer label is cut between characters.
    std::memset(source, ' ', 256);
    if (label != nullptr && length > 0)
      std::memcpy(source, label, whole_characters(std::string_view(label, static_cast<size_t>(length)), 256));
  }
  OutrocWriter w{c, binding, out, row};
  walk_roc_points(c, write_outroc_row, &w);
}
