// The binary and cumulative logit passes on worker threads (see
// threaded_pass.h). Workers only read the records and the parameters and
// write their own chunk's sums; they call no host service and no BLAS, so
// nothing in them can stop the step. A chunk that meets a value that is not
// finite (or a failed interval probability) marks itself, and the whole pass
// is then left to the calling thread, whose checks report it.
#include "module/fit/threaded_pass.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include "module/data/fit_fields.h"
#include "module/data/observation_store.h"
#include "module/data/pass_fields.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/fit/cumulative_terms.h"
#include "module/fit/likelihood.h"
#include "module/fit/pass_chunks.h"
#include "module/numeric/links.h"
#include "module/numeric/packed.h"
#include "module/numeric/threadpool.h"

namespace {

// Largest row order (intercept and slopes) the shared pass takes: each
// chunk keeps a packed matrix of that order.
constexpr int32_t kLargestOrder = 256;
static_assert(kLargestOrder <= cumulative::kMaxIntercepts);

struct LogitPass {
  int64_t stride;         // doubles per record
  int32_t m;              // slopes; the row is (1, x)
  int32_t n;              // m + 1
  const double* parameters;
  bool no_intercept;
  bool has_offset;
  bool events_trials;
  bool want_information;
  bool want_gradient;
  int32_t offset_slot, weight_slot, response_slot, trials_slot;
  double weight_scale;
  const int32_t* category_map;
  BlockSlots* slots;
};

struct LogitChunk {
  const LogitPass* pass;
  const double* records;  // the chunk's first record
  int64_t rows;
  double t;
  double* information;  // packed lower triangle of order n
  double* gradient;     // n
  RankUpdateBlock* block;  // the dense rows' a v v', while the chunk runs
  int32_t nonfinite;
};

// exp_of_nonpositive of four values in 256-bit registers, each operation
// the one the scalar form takes (no fused multiply-add), so the results are
// the same bits. *scalar receives the lanes whose exponential is not a
// plain normal number of the main range: the caller takes the scalar form
// there.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d exp_of_nonpositive4(__m256d x, int* scalar) {
  const __m256d sign = _mm256_set1_pd(-0.0), half = _mm256_set1_pd(0.5);
  const __m256d negated = _mm256_xor_pd(x, sign);
  const __m128i n = _mm_sub_epi32(
      _mm_setzero_si128(),
      _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(negated, _mm256_set1_pd(1.4426950408889634)), half)));
  const __m256d g = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(n), _mm256_set1_pd(-0.6931471805599453)), x);
  const __m256d z = _mm256_mul_pd(g, g);
  const __m256d gp = _mm256_mul_pd(
      g, _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(1.6520330026827912e-05), z),
                                                   _mm256_set1_pd(0.006943600015117929)),
                                     z),
                       _mm256_set1_pd(0.25)));
  const __m256d q = _mm256_add_pd(
      _mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(0.0004958628849054413), z), _mm256_set1_pd(0.05555386669690012)),
                    z),
      half);
  const __m256d r = _mm256_add_pd(half, _mm256_div_pd(gp, _mm256_sub_pd(q, gp)));
  const __m256i bits = _mm256_castpd_si256(r);
  const __m256i field = _mm256_add_epi64(
      _mm256_add_epi64(_mm256_and_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x7FF)), _mm256_cvtepi32_epi64(n)),
      _mm256_set1_epi64x(1));
  __m256d e = _mm256_castsi256_pd(_mm256_or_si256(
      _mm256_and_si256(bits, _mm256_set1_epi64x(static_cast<long long>(0x800FFFFFFFFFFFFFull))), _mm256_slli_epi64(field, 52)));
  const __m256d nan = _mm256_cmp_pd(x, x, _CMP_UNORD_Q);
  const __m256d underflow = _mm256_cmp_pd(x, _mm256_set1_pd(-708.3964185), _CMP_LT_OQ);
  const __m256d tiny = _mm256_cmp_pd(x, _mm256_set1_pd(-2.710505e-20), _CMP_GT_OQ);
  const __m256d special = _mm256_or_pd(nan, _mm256_or_pd(underflow, tiny));
  e = _mm256_blendv_pd(e, _mm256_setzero_pd(), underflow);
  e = _mm256_blendv_pd(e, _mm256_set1_pd(1.0), tiny);
  e = _mm256_blendv_pd(e, x, nan);
  *scalar = _mm256_movemask_pd(
      _mm256_andnot_pd(special, _mm256_castsi256_pd(_mm256_cmpgt_epi64(_mm256_set1_epi64x(1), field))));
  return e;
}

[[gnu::target("avx2")]] void exp_of_nonpositive_wide(const double* x, int32_t count, double* out) {
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    int scalar = 0;
    _mm256_storeu_pd(out + k, exp_of_nonpositive4(_mm256_loadu_pd(x + k), &scalar));
    if (scalar != 0)
      for (int32_t j = 0; j < 4; ++j) out[k + j] = exp_of_nonpositive(x[k + j]);
  }
  for (; k < count; ++k) out[k] = exp_of_nonpositive(x[k]);
}

// logistic_probabilities four predictors at a time, with the scalar
// arithmetic's bits.
[[gnu::target("avx2")]] void logistic_probabilities_wide(const double* eta, int32_t count, double* e, double* p,
                                                         double* q) {
  const __m256d sign = _mm256_set1_pd(-0.0), one = _mm256_set1_pd(1.0);
  int32_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256d v = _mm256_loadu_pd(eta + k);
    int scalar = 0;
    __m256d ev = exp_of_nonpositive4(_mm256_or_pd(v, sign), &scalar);  // exp(-|eta|)
    _mm256_storeu_pd(e + k, ev);
    if (scalar != 0) {
      for (int32_t j = 0; j < 4; ++j) e[k + j] = exp_of_nonpositive(-std::fabs(eta[k + j]));
      ev = _mm256_loadu_pd(e + k);
    }
    const __m256d d = _mm256_div_pd(one, _mm256_add_pd(one, ev));
    const __m256d o = _mm256_mul_pd(ev, d);
    const __m256d positive = _mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_GT_OQ);
    _mm256_storeu_pd(p + k, _mm256_blendv_pd(o, d, positive));
    _mm256_storeu_pd(q + k, _mm256_blendv_pd(d, o, positive));
  }
  for (; k < count; ++k) {
    const LogisticProbabilities pr = logistic_probabilities(eta[k]);
    e[k] = pr.e;
    p[k] = pr.p;
    q[k] = pr.q;
  }
}

// Rows go through a chunk a batch at a time: first every row's linear
// predictor, then every term's probabilities and log likelihood, then
// every term's sums, each step in row order. The rows of a batch are
// independent, so their arithmetic overlaps, and each sum still takes the
// same additions in the same order as row by row.
constexpr int32_t kBatchRows = 32;
constexpr int64_t kPrefetchRows = 8;

// One binary term of a batch row (a record with events and trials has up to
// two): its linear predictor and weight, then its information and gradient
// factors a and g.
struct BatchTerm {
  double eta, aw, a, g;
  int32_t row;
  bool event;
};

struct BatchRow {
  const double* rec;
  int32_t nonzero;  // with the leading 1; 0 for a dense row
  int32_t first;    // a sparse row's list starts here in the batch's lists
};

// A sparse row has at most half its n <= kLargestOrder values nonzero.
constexpr int32_t kBatchListLength = kBatchRows * (kLargestOrder / 2);

struct Batch {
  BatchRow rows[kBatchRows];
  BatchTerm terms[2 * kBatchRows];
  int32_t nonzero[kBatchListLength];  // positions of the sparse rows' nonzero values
  double values[kBatchListLength];    // and the values there
};

// The count of nonzero values among x[0..m) (a value that is not a number
// counts as nonzero).
int32_t count_nonzero(const double* x, int32_t m) {
  __m128i counts = _mm_setzero_si128();
  int32_t j = 0;
  for (; j + 2 <= m; j += 2)
    counts = _mm_sub_epi64(counts, _mm_castpd_si128(_mm_cmpneq_pd(_mm_loadu_pd(x + j), _mm_setzero_pd())));
  int64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), counts);
  return static_cast<int32_t>(lanes[0] + lanes[1]) + (j < m && x[j] != 0.0 ? 1 : 0);
}

// The bit mask of the nonzero values among x[0..count), count <= 64.
uint64_t nonzero_mask(const double* x, int32_t count) {
  uint64_t mask = 0;
  int32_t j = 0;
  for (; j + 2 <= count; j += 2)
    mask |= static_cast<uint64_t>(_mm_movemask_pd(_mm_cmpneq_pd(_mm_loadu_pd(x + j), _mm_setzero_pd()))) << j;
  if (j < count && x[j] != 0.0) mask |= uint64_t{1} << j;
  return mask;
}

// The first step for the batch's rows: which path each row takes and its
// linear predictor, and the batch's terms. A row with at most half its
// values nonzero (CLASS columns are mostly zero) is sparse: its values go
// to the sums through the list of its nonzero positions (the leading 1
// first). The term count, or -1 when a linear predictor is not finite.
// The batch's rows begin at `first`, with `left` rows of the chunk from there.
int32_t prepare_batch(const LogitPass& p, const double* first, int64_t left, int32_t count, Batch* b) {
  const int32_t m = p.m, n = p.n;
  const double* beta = p.parameters + 1;
  const double alpha = p.no_intercept ? 0.0 : p.parameters[0];
  int32_t terms = 0, list = 0;
  for (int32_t k = 0; k < count; ++k) {
    const double* rec = first + k * p.stride;
    // A later row's record is fetched while this one is worked.
    if (k + kPrefetchRows < left) {
      const char* ahead = reinterpret_cast<const char*>(rec + kPrefetchRows * p.stride);
      for (int64_t line = 0; line < p.stride * static_cast<int64_t>(sizeof(double)); line += 64)
        __builtin_prefetch(ahead + line);
    }
    BatchRow& row = b->rows[k];
    row.rec = rec;
    const double w = rec[p.weight_slot] * p.weight_scale;
    const int32_t nonzero = 1 + count_nonzero(rec, m);
    // The linear predictor: over the nonzero values of a sparse row, else
    // as the one-thread pass forms it.
    double eta = alpha;
    if (2 * nonzero <= n) {
      int32_t* nz = b->nonzero + list;
      double* values = b->values + list;
      row.nonzero = nonzero;
      row.first = list;
      list += nonzero;
      nz[0] = 0;
      values[0] = 1.0;
      int32_t x = 1;
      for (int32_t base = 0; base < m; base += 64)
        for (uint64_t mask = nonzero_mask(rec + base, std::min(64, m - base)); mask != 0; mask &= mask - 1) {
          const int32_t j = base + std::countr_zero(mask);
          nz[x] = j + 1;
          values[x++] = rec[j];
        }
      double dot = 0.0;
      for (x = 1; x < nonzero; ++x) dot += beta[nz[x] - 1] * values[x];
      eta += dot;
    } else {
      row.nonzero = 0;
      eta += compute_dot_product(beta, rec, m);
    }
    if (p.has_offset) eta += rec[p.offset_slot];
    if (!std::isfinite(eta)) return -1;
    auto add = [&](bool event, double aw) {
      BatchTerm& term = b->terms[terms++];
      term.eta = eta;
      term.aw = aw;
      term.row = k;
      term.event = event;
    };
    if (p.events_trials) {
      const double events = rec[p.response_slot];
      const double nonevents = rec[p.trials_slot] - events;
      if (nonevents != 0.0) add(false, nonevents * w);
      if (events != 0.0) add(true, events * w);
    } else {
      const int32_t level = static_cast<int32_t>(std::floor(rec[p.response_slot] + 0.5));
      add(p.category_map[level] == 0, w);
    }
  }
  return terms;
}

// The second step: each term's probabilities, with the arithmetic of the
// one-thread pass; adds the terms' negative log likelihood to t.
double weigh_terms(const LogitPass& p, Batch* b, int32_t terms, double t) {
  double eta[2 * kBatchRows], e[2 * kBatchRows], prob[2 * kBatchRows], nonprob[2 * kBatchRows];
  for (int32_t k = 0; k < terms; ++k) eta[k] = b->terms[k].eta;
  logistic_probabilities_of(eta, terms, e, prob, nonprob);
  for (int32_t k = 0; k < terms; ++k) {
    BatchTerm& term = b->terms[k];
    const double aw = term.aw;
    t += aw * logistic_neg_log(term.eta, e[k], term.event);
    term.a = p.want_information ? aw * prob[k] * nonprob[k] : 0.0;
    term.g = p.want_gradient ? (term.event ? aw * nonprob[k] : -aw * prob[k]) : 0.0;
  }
  return t;
}

// The last step: each term's a v v' and g v. A sparse row changes only the
// sums of its nonzero values (the products of the others are exact
// zeros); a dense row (1, x) goes through the chunk's rank-k block, built
// there from the record's x (its first m values).
void add_batch_sums(const LogitPass& p, LogitChunk* ch, const Batch* b, int32_t terms) {
  const int32_t m = p.m;
  double* gradient = ch->gradient;
  for (int32_t k = 0; k < terms; ++k) {
    const BatchTerm& term = b->terms[k];
    const BatchRow& row = b->rows[term.row];
    const double a = term.a, g = term.g;
    if (row.nonzero > 0) {
      const int32_t* nz = b->nonzero + row.first;
      const double* values = b->values + row.first;
      const int32_t nonzero = row.nonzero;
      if (a != 0.0)
        for (int32_t x = 0; x < nonzero; ++x) {
          const int32_t i = nz[x];
          const double c = a * values[x];
          double* out = ch->information + static_cast<int64_t>(i) * (i + 1) / 2;
          for (int32_t y = 0; y <= x; ++y) out[nz[y]] += c * values[y];
        }
      if (g != 0.0)
        for (int32_t x = 0; x < nonzero; ++x) gradient[nz[x]] += g * values[x];
      continue;
    }
    const double* rec = row.rec;
    add_rank_update_row_after_one(ch->block, rec, a);
    if (g != 0.0) {
      // g times the row's leading 1 is g.
      gradient[0] += g;
      for (int32_t i = 0; i < m; ++i) gradient[i + 1] += g * rec[i];
    }
  }
}

void logit_chunk_rows(LogitChunk* ch) {
  const LogitPass& p = *ch->pass;
  const int32_t n = p.n;
  Batch batch;
  double t = 0.0;
  for (int64_t r = 0; r < ch->rows; r += kBatchRows) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(kBatchRows, ch->rows - r));
    const int32_t terms = prepare_batch(p, ch->records + r * p.stride, ch->rows - r, count, &batch);
    if (terms < 0) {
      ch->nonfinite = 1;
      return;
    }
    t = weigh_terms(p, &batch, terms, t);
    add_batch_sums(p, ch, &batch, terms);
  }
  flush_rank_update_block(ch->block);
  ch->t = t;
  bool finite = std::isfinite(ch->t);
  const int64_t packed = static_cast<int64_t>(n) * (n + 1) / 2;
  for (int64_t i = 0; finite && p.want_information && i < packed; ++i) finite = std::isfinite(ch->information[i]);
  for (int32_t i = 0; finite && p.want_gradient && i < n; ++i) finite = std::isfinite(ch->gradient[i]);
  if (!finite) ch->nonfinite = 1;
}

int64_t logit_chunk_worker(void*, void* raw) {
  auto* ch = static_cast<LogitChunk*>(raw);
  const HeldSlot slot(ch->pass->slots);
  worker_allocation_test_point("fit");
  RankUpdateBlock block;
  start_rank_update_block(&block, slot.storage(), ch->pass->n, ch->information);
  ch->block = &block;
  logit_chunk_rows(ch);
  ch->block = nullptr;
  return ch->nonfinite ? 0 : ch->rows;
}


// The cumulative logit pass: P(Y <= j) = F(alpha_j + o + x'beta) with
// k intercepts and m slopes, the arithmetic of the one-thread pass per
// record (the logit link's terms without its callback). Each chunk keeps its own sums: the packed information of order
// k + m (intercept band and intercept-by-slope terms), the slope block
// through its own rank-k block, and the gradient.
struct CumulativePass {
  int64_t stride;
  int32_t k, m, p;
  const double* parameters;
  bool has_offset;
  bool want_information;
  bool want_gradient;
  int32_t offset_slot, weight_slot, response_slot;
  double weight_scale;
  cumulative::LogitIntervals intervals;  // the logit link's terms of the intervals' half-widths
  BlockSlots* slots;
};

struct CumulativeChunk {
  const CumulativePass* pass;
  const double* records;  // the chunk's first record
  int64_t rows;
  double t;
  double* information;  // packed, order p
  double* gradient;     // p
  double* slopes;       // packed, order m
  double* f;            // k + 1 densities
  double* r;            // k + 1 weighted inverse probabilities
  double* ell;          // k + 1 negative log probabilities
  double* phi;          // k negative log densities
  int32_t failed;       // a callback failed or a sum is not finite
};

void cumulative_chunk_rows(CumulativeChunk* ch, RankUpdateBlock* block) {
  const CumulativePass& P = *ch->pass;
  const int32_t k = P.k, m = P.m;
  const double* a = P.parameters;
  const double* beta = P.parameters + k;
  double* f = ch->f;
  double* r = ch->r;
  double* ell = ch->ell;
  double* phi = ch->phi;
  double t = 0.0;  // kept in a register: the chunk records lie side by side
  for (int64_t row = 0; row < ch->rows; ++row) {
    const double* rec = ch->records + row * P.stride;
    const auto cat = static_cast<int32_t>(std::floor(rec[P.response_slot] + 0.5));
    const double w = rec[P.weight_slot] * P.weight_scale;
    double sl = compute_dot_product(beta, rec, m);
    if (P.has_offset) sl += rec[P.offset_slot];
    const cumulative::Terms terms =
        cumulative::record_terms_logit(k, a, P.intervals, sl, w, f, ell, r, phi, exp_of_nonpositive_of);
    if (terms == cumulative::Terms::failed) {
      ch->failed = 1;
      return;
    }
    const bool far = terms == cumulative::Terms::far;
    t += w * ell[cat];
    if (P.want_gradient) {
      double* g = ch->gradient;
      const double slope_gradient = far ? cumulative::add_intercept_gradient_far(k, cat, w, phi, ell, g)
                                        : cumulative::add_intercept_gradient(k, cat, f, r, g);
      for (int32_t i = 0; i < m; ++i) g[k + i] += slope_gradient * rec[i];
    }
    if (P.want_information)
      add_rank_update_row(block, rec,
                          far ? cumulative::add_intercept_information_far(k, m, w, phi, ell, rec, ch->information)
                              : cumulative::add_intercept_information(k, m, f, r, rec, ch->information));
  }
  flush_rank_update_block(block);
  ch->t = t;
  bool finite = std::isfinite(ch->t);
  const int64_t packed = static_cast<int64_t>(P.p) * (P.p + 1) / 2;
  for (int64_t i = 0; finite && P.want_information && i < packed; ++i) finite = std::isfinite(ch->information[i]);
  const int64_t slope_packed = static_cast<int64_t>(m) * (m + 1) / 2;
  for (int64_t i = 0; finite && P.want_information && i < slope_packed; ++i) finite = std::isfinite(ch->slopes[i]);
  for (int32_t i = 0; finite && P.want_gradient && i < P.p; ++i) finite = std::isfinite(ch->gradient[i]);
  if (!finite) ch->failed = 1;
}

int64_t cumulative_chunk_worker(void*, void* raw) {
  auto* ch = static_cast<CumulativeChunk*>(raw);
  const HeldSlot slot(ch->pass->slots);
  RankUpdateBlock block;
  start_rank_update_block(&block, slot.storage(), ch->pass->m, ch->slopes);
  cumulative_chunk_rows(ch, &block);
  return ch->failed ? 0 : ch->rows;
}

}  // namespace

namespace {

// The stored record count into rows and the worker count for them (0: the
// pass stays on the calling thread).
int32_t stored_rows_and_workers(const ProcedureContext* c, int64_t* rows) {
  *rows = static_cast<int64_t>(c->pass->stored);
  return *rows < 1 ? 0 : chunked_pass_workers(*rows);
}

}  // namespace

// Chunks per wave: all of them over records in memory, a few per worker
// over spilled records (the calling thread reads each wave into a buffer).
static int64_t wave_chunks_of(const ProcedureContext* c, int64_t chunks, int64_t chunk_rows, int32_t pool_threads) {
  if (stored_records_in_memory(c)) return chunks;
  return std::min(chunks, spilled_wave_chunks(c, chunk_rows, pool_threads));
}

bool evaluate_binary_threaded(LoglikState* s, double* t) {
  ProcedureContext* c = s->context;
  if (!stored_records_for_workers(c)) return false;
  if (s->linear_predictor_hook != nullptr || s->link_family != 0) return false;
  const int32_t m = s->slope_count, n = m + 1;
  if (n > kLargestOrder) return false;
  int64_t rows = 0;
  const int32_t workers = stored_rows_and_workers(c, &rows);
  if (workers < 1) return false;

  LogitPass pass{};
  pass.stride = c->record_doubles;
  pass.m = m;
  pass.n = n;
  pass.parameters = s->parameters;
  pass.no_intercept = s->no_intercept != 0;
  pass.has_offset = s->has_offset != 0;
  pass.events_trials = s->events_trials != 0;
  pass.want_information = s->information != nullptr;
  pass.want_gradient = s->gradient != nullptr;
  pass.offset_slot = s->offset_slot;
  pass.weight_slot = s->weight_slot;
  pass.response_slot = s->response_slot;
  pass.trials_slot = c->fit->trials_slot;
  pass.weight_scale = *s->weight_scale;
  pass.category_map = s->category_map;

  const int64_t chunk_rows = pass_chunk_rows(rows);
  const int64_t chunks = (rows + chunk_rows - 1) / chunk_rows;
  const int64_t packed = static_cast<int64_t>(n) * (n + 1) / 2;
  const int64_t per_chunk = padded_chunk(packed + n);
  const int32_t pool_threads = static_cast<int32_t>(std::min<int64_t>(workers, chunks));
  const int64_t wave = wave_chunks_of(c, chunks, chunk_rows, pool_threads);
  MemoryPool* pool = g_service_vector->global_pool;
  auto* items = static_cast<LogitChunk*>(alloc_or_stop(pool, wave * static_cast<int64_t>(sizeof(LogitChunk)), kPoolZeroed));
  auto* sums = static_cast<double*>(alloc_or_stop(pool, wave * per_chunk * 8, kPoolPlain));
  // The chunk sums added in chunk order, from zero as the caller cleared
  // the state's arrays: handed over only when every chunk succeeded.
  auto* total = static_cast<double*>(alloc_or_stop(pool, (packed + n) * 8, kPoolZeroed));
  BlockSlots slots{};
  pass.slots = &slots;
  double neg_log = 0.0;
  bool done = false;
  int32_t read_status = 0;
  {
    PassThreads threads(pool, pool_threads, rank_update_block_size(n), &slots, logit_chunk_worker);
    auto setup = [&](LogitChunk& ch, int64_t index, const double* records, int64_t count) {
      double* own = sums + (index % wave) * per_chunk;
      std::memset(own, 0, sizeof(double) * static_cast<size_t>(per_chunk));
      ch = LogitChunk{};
      ch.pass = &pass;
      ch.records = records;
      ch.rows = count;
      ch.information = own;
      ch.gradient = own + packed;
    };
    auto reduce = [&](const LogitChunk& ch) {
      if (ch.nonfinite) return false;
      neg_log += ch.t;
      if (pass.want_information)
        for (int64_t i = 0; i < packed; ++i) total[i] += ch.information[i];
      if (pass.want_gradient)
        for (int32_t i = 0; i < n; ++i) total[packed + i] += ch.gradient[i];
      return true;
    };
    done = threads.started() &&
           run_record_waves(c, pool, &threads, items, rows, chunk_rows, wave, &read_status, setup, reduce);
  }
  if (done) {
    if (s->information) std::memcpy(s->information, total, sizeof(double) * static_cast<size_t>(packed));
    if (s->gradient) std::memcpy(s->gradient, total + packed, sizeof(double) * static_cast<size_t>(n));
    *t = neg_log;
  }
  free_from_pool(pool, items);
  free_from_pool(pool, sums);
  free_from_pool(pool, total);
  if (read_status != 0) stop_on_spilled_read_failure(c, read_status);
  return done;
}

bool evaluate_cumulative_threaded(LoglikState* s, double* t) {
  ProcedureContext* c = s->context;
  if (!stored_records_for_workers(c)) return false;
  // Only the logit link's callback is known to call no host service.
  if (s->link_callback != logit_link_logprob || s->firth != 0) return false;
  const int32_t k = s->intercept_count, m = s->slope_count, p = s->parameter_count;
  if (k < 2 || m < 1 || p != k + m || p > kLargestOrder) return false;
  int64_t rows = 0;
  const int32_t workers = stored_rows_and_workers(c, &rows);
  if (workers < 1) return false;

  CumulativePass pass{};
  pass.stride = c->record_doubles;
  pass.k = k;
  pass.m = m;
  pass.p = p;
  pass.parameters = s->parameters;
  pass.has_offset = s->has_offset != 0;
  pass.want_information = s->information != nullptr;
  pass.want_gradient = s->gradient != nullptr;
  pass.offset_slot = s->offset_slot;
  pass.weight_slot = s->weight_slot;
  pass.response_slot = s->response_slot;
  pass.weight_scale = *s->weight_scale;
  cumulative::start_logit_intervals(k, s->parameters, &pass.intervals);

  const int64_t chunk_rows = pass_chunk_rows(rows);
  const int64_t chunks = (rows + chunk_rows - 1) / chunk_rows;
  const int64_t packed = static_cast<int64_t>(p) * (p + 1) / 2;
  const int64_t slope_packed = static_cast<int64_t>(m) * (m + 1) / 2;
  const int64_t per_chunk = padded_chunk(packed + p + slope_packed + 4 * static_cast<int64_t>(k + 1));
  const int32_t pool_threads = static_cast<int32_t>(std::min<int64_t>(workers, chunks));
  const int64_t wave = wave_chunks_of(c, chunks, chunk_rows, pool_threads);
  MemoryPool* pool = g_service_vector->global_pool;
  auto* items =
      static_cast<CumulativeChunk*>(alloc_or_stop(pool, wave * static_cast<int64_t>(sizeof(CumulativeChunk)), kPoolZeroed));
  auto* sums = static_cast<double*>(alloc_or_stop(pool, wave * per_chunk * 8, kPoolPlain));
  // As in the binary pass: the chunk sums added in chunk order from zero.
  auto* total = static_cast<double*>(alloc_or_stop(pool, (packed + p) * 8, kPoolZeroed));
  BlockSlots slots{};
  pass.slots = &slots;
  double neg_log = 0.0;
  bool done = false;
  int32_t read_status = 0;
  {
    PassThreads threads(pool, pool_threads, rank_update_block_size(m), &slots, cumulative_chunk_worker);
    auto setup = [&](CumulativeChunk& ch, int64_t index, const double* records, int64_t count) {
      double* own = sums + (index % wave) * per_chunk;
      std::memset(own, 0, sizeof(double) * static_cast<size_t>(per_chunk));
      ch = CumulativeChunk{};
      ch.pass = &pass;
      ch.records = records;
      ch.rows = count;
      ch.information = own;
      ch.gradient = ch.information + packed;
      ch.slopes = ch.gradient + p;
      ch.f = ch.slopes + slope_packed;
      ch.r = ch.f + (k + 1);
      ch.ell = ch.r + (k + 1);
      ch.phi = ch.ell + (k + 1);
    };
    auto reduce = [&](const CumulativeChunk& ch) {
      if (ch.failed) return false;
      neg_log += ch.t;
      if (pass.want_information) {
        for (int64_t e = 0; e < packed; ++e) total[e] += ch.information[e];
        for (int32_t a = 0; a < m; ++a)
          for (int32_t b = 0; b <= a; ++b)
            total[static_cast<int64_t>(k + a) * (k + a + 1) / 2 + k + b] += ch.slopes[static_cast<int64_t>(a) * (a + 1) / 2 + b];
      }
      if (pass.want_gradient)
        for (int32_t e = 0; e < p; ++e) total[packed + e] += ch.gradient[e];
      return true;
    };
    done = threads.started() &&
           run_record_waves(c, pool, &threads, items, rows, chunk_rows, wave, &read_status, setup, reduce);
  }
  if (done) {
    if (s->information) std::memcpy(s->information, total, sizeof(double) * static_cast<size_t>(packed));
    if (s->gradient) std::memcpy(s->gradient, total + packed, sizeof(double) * static_cast<size_t>(p));
    *t = neg_log;
  }
  free_from_pool(pool, items);
  free_from_pool(pool, sums);
  free_from_pool(pool, total);
  if (read_status != 0) stop_on_spilled_read_failure(c, read_status);
  return done;
}

void logistic_probabilities_of(const double* eta, int32_t count, double* e, double* p, double* q) {
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) {
    logistic_probabilities_wide(eta, count, e, p, q);
    return;
  }
  for (int32_t k = 0; k < count; ++k) {
    const LogisticProbabilities pr = logistic_probabilities(eta[k]);
    e[k] = pr.e;
    p[k] = pr.p;
    q[k] = pr.q;
  }
}

void exp_of_nonpositive_of(const double* x, int32_t count, double* out) {
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) {
    exp_of_nonpositive_wide(x, count, out);
    return;
  }
  for (int32_t k = 0; k < count; ++k) out[k] = exp_of_nonpositive(x[k]);
}

int32_t shared_pass_workers(const char* switch_name, int32_t switch_code, int64_t rows) {
  const int32_t forced = test_thread_hook(switch_name, switch_code);
  if (forced == 0) return 0;
  uint8_t threads_on = 0;
  int32_t cpus = 0;
  get_thread_options(&threads_on, &cpus);
  if (forced == 1) return std::max(cpus, 2);
  if (!threads_on || cpus < 2 || rows < kThreadedPassMinimumRows) return 0;
  return cpus;
}

int32_t chunked_pass_workers(int64_t rows) {
  const int32_t workers = shared_pass_workers("fit", 3, rows);
  if (workers > 0 || rows < kThreadedPassMinimumRows || test_thread_hook("fit", 3) == 0) return workers;
  return 1;
}
