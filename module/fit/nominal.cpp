// Generalized-logit and adjacent-category likelihood kernels. Each
// observation's score s and covariance V are taken in the k linear
// predictors; every parameter acts on one linear predictor (its own response
// function) or on all of them (a common slope), times one design value, so
// the gradient is D's and the information D'VD with D built from a factor and
// a response-function index per parameter. The generalized logit as the MODEL
// statement sets it up gives every design column, the constant included, one
// parameter per response function (stored together in response-function
// order); the adjacent-category logit has its own intercepts and a slope per
// design column, shared or per response function as the column's parameter
// count says.
#include "module/fit/nominal.h"

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/data/observation_store.h"
#include "module/data/pass_fields.h"
#include "module/data/response_levels.h"
#include "module/fit/likelihood.h"
#include "module/fit/pass_chunks.h"
#include "module/fit/threaded_pass.h"
#include "module/frame/context.h"
#include "module/numeric/expow.h"
#include "module/numeric/links.h"
#include "module/numeric/packed.h"

namespace {

constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr double kLogFloor = -708.3964185;

enum class Model { glogit, alogit, cumulative, cratio };

// True when every design column has one parameter per response function
// (the generalized logit of the MODEL statement).
bool all_columns_unequal(const LoglikState* s) {
  const ProcedureContext* c = s->context;
  return s->model_code == 4 && !c->common_slopes && c->slopes_layout == nullptr;
}

// Per parameter: the design value it multiplies and the response function
// it acts on (-1: all of them). Intercepts come first; a design column has k
// parameters (one per response function) or one shared parameter.
// A shared slope given by UNEQUALSLOPES= values acts on every response
// function j times its multiplier: `mult` (when given) receives, per
// parameter, the k multipliers or nullptr.
void map_parameters(const LoglikState* s, const double* row, double* factor, int32_t* function,
                    const double** mult = nullptr) {
  const int32_t k = s->intercept_count, m = s->slope_count, p = s->parameter_count;
  const bool unequal = all_columns_unequal(s);
  const int32_t* counts = s->context->fit->column_parameter_counts;
  if (mult != nullptr)
    for (int32_t q = 0; q < p; ++q) mult[q] = nullptr;
  int32_t q = 0;
  for (int32_t j = 0; j < k && q < p; ++j, ++q) {
    factor[q] = row[0];
    function[q] = j;
  }
  for (int32_t a = 0; a < m && q < p; ++a) {
    const double x = row[a + 1];
    const int32_t n = unequal ? k : (counts != nullptr ? counts[a] : 1);
    if (n == k && k > 1) {
      for (int32_t j = 0; j < k && q < p; ++j, ++q) {
        factor[q] = x;
        function[q] = j;
      }
    } else {
      if (mult != nullptr) mult[q] = slope_multipliers(s->context, a);
      factor[q] = x;
      function[q++] = -1;
    }
  }
  for (; q < p; ++q) {
    factor[q] = 0.0;
    function[q] = 0;
  }
}

// log p_c of a category whose probability underflows: theta_c less the log
// of the softmax's normalizer (top its largest theta, sum of the scaled
// exponentials), so that a record an offset puts far from the others
// counts its own log-likelihood, not a floor.
double log_small_probability(double theta_c, double top, double sum) { return theta_c - top - std::log(sum); }

// Category probabilities from the k linear predictors; theta is scratch of
// k + 1 values, probs receives k + 1 values; the largest theta and the sum
// of the scaled exponentials go to top and sum.
void category_probabilities(Model model, const double* eta, int32_t k, double* theta, double* probs, double* top_out,
                            double* sum_out) {
  theta[k] = 0.0;
  if (model == Model::glogit) {
    for (int32_t j = 0; j < k; ++j) theta[j] = eta[j];
  } else {
    double run = 0.0;
    for (int32_t j = k - 1; j >= 0; --j) theta[j] = run += eta[j];
  }
  const double top = find_vector_max(theta, k + 1);
  double sum = 0.0;
  for (int32_t j = 0; j <= k; ++j) sum += probs[j] = compute_exp_checked(theta[j] - top);
  scale_vector(probs, probs, k + 1, 1.0 / sum);
  *top_out = top;
  *sum_out = sum;
}

// Score (k values) and packed covariance (k(k+1)/2) in the linear predictors.
void score_and_covariance(Model model, int32_t category, const double* probs, int32_t k, double* score,
                          double* cov) {
  if (model == Model::glogit) {
    for (int32_t i = 0; i < k; ++i) {
      score[i] = (category == i ? 1.0 : 0.0) - probs[i];
      if (cov == nullptr) continue;
      for (int32_t j = 0; j <= i; ++j) cov[i * (i + 1) / 2 + j] = (i == j ? probs[i] : 0.0) - probs[i] * probs[j];
    }
    return;
  }
  double cumulative = 0.0;
  for (int32_t i = 0; i < k; ++i) {
    cumulative += probs[i];
    score[i] = (category <= i ? 1.0 : 0.0) - cumulative;
  }
  if (cov == nullptr) return;
  // S_i = 1 - score_i - 1[c <= i]; V_ij = S_min (1 - S_max).
  for (int32_t i = 0; i < k; ++i) {
    const double si = (category <= i ? 1.0 : 0.0) - score[i];
    for (int32_t j = 0; j <= i; ++j) {
      const double sj = (category <= j ? 1.0 : 0.0) - score[j];
      cov[i * (i + 1) / 2 + j] = sj * (1.0 - si);
    }
  }
}

// Distribution function, density and the density's derivative of a
// cumulative link: 0 logit, 1 probit, 2 complementary log-log.
void link_values(int32_t link, double x, double* cdf, double* density, double* slope) {
  if (link == 1) {
    *cdf = 0.5 * std::erfc(-x / std::sqrt(2.0));
    *density = std::exp(-0.5 * x * x) / std::sqrt(2.0 * M_PI);
    *slope = -x * *density;
  } else if (link == 2) {
    const double e = std::exp(std::min(x, 700.0));
    *cdf = -std::expm1(-e);
    *density = std::exp(x - e);
    *slope = *density * (1.0 - e);
  } else {
    const double q = 1.0 / (1.0 + std::exp(-x));
    *cdf = q;
    *density = q * (1.0 - q);
    *slope = *density * (1.0 - 2.0 * q);
  }
}

// A crossed interval (eta_c below eta_c-1) of the observed category under
// the barrier: with u(eta) = -log(1 - F(eta)) and Y = u(eta_c) -
// u(eta_c-1) (negative), log p is the linear extension ln Q + (Y - Q)/Q of
// ln Y below the threshold Q, so the likelihood falls steadily with the
// crossing instead of dropping to the floor; it adds no information.
bool barrier_terms(const LoglikState* s, const double* eta, int32_t c, double* score, double* logp) {
  const double q = s->barrier_level;
  double upper = 0, lower = 0, du[2] = {0, 0}, dl[2] = {0, 0};
  double at = eta[c], below = eta[c - 1];
  if (s->link_callback(kLinkUpperTail, &at, nullptr, &upper) != 0 ||
      s->link_callback(kLinkUpperTail, &below, nullptr, &lower) != 0)
    return false;
  const double y = upper - lower;
  if (!(y < q)) return false;
  if (s->deriv_callback(kLinkUpperTail, &at, nullptr, du) != 0 ||
      s->deriv_callback(kLinkUpperTail, &below, nullptr, dl) != 0)
    return false;
  *logp = std::log(q) + (y - q) / q;
  score[c] = du[0] / q;
  score[c - 1] = -dl[0] / q;
  return true;
}

// The cumulative terms of a category whose probability underflows (a record
// an offset puts far in a tail): log p, the score and the negative Hessian
// from the link's callbacks, which take the probabilities on the log scale.
// False, leaving the outputs as they are, when a callback cannot give them.
bool far_tail_terms(const LoglikState* s, const double* eta, int32_t k, int32_t c, double* score, double* neg_hessian,
                    double* logp) {
  if (s->link_callback == nullptr || s->deriv_callback == nullptr) return false;
  double value = 0, d[5] = {0, 0, 0, 0, 0};
  if (c == 0 || c == k) {
    const int32_t j = c == 0 ? 0 : k - 1;
    const int32_t mode = c == 0 ? kLinkLowerTail : kLinkUpperTail;
    double x = eta[j];
    if (s->link_callback(mode, &x, nullptr, &value) != 0 || s->deriv_callback(mode, &x, nullptr, d) != 0 ||
        !std::isfinite(value))
      return false;
    *logp = -value;
    score[j] = -d[0];
    if (neg_hessian) neg_hessian[static_cast<int64_t>(j) * (j + 1) / 2 + j] = d[1];
    return true;
  }
  if (!(eta[c] > eta[c - 1])) return false;  // crossed: no probability to take
  // -log p of the interval in its centre and half-width, turned into
  // derivatives in eta_c (centre + half-width) and eta_c-1 (centre less it).
  const double interval[2] = {(eta[c - 1] + eta[c]) / 2, (eta[c] - eta[c - 1]) / 2};
  if (s->link_callback(kLinkInterval, interval, nullptr, &value) != 0 ||
      s->deriv_callback(kLinkInterval, interval, nullptr, d) != 0 || !std::isfinite(value))
    return false;
  *logp = -value;
  score[c] = -(d[0] + d[2]) / 2;
  score[c - 1] = -(d[0] - d[2]) / 2;
  if (neg_hessian) {
    neg_hessian[static_cast<int64_t>(c) * (c + 1) / 2 + c] = (d[1] + 2 * d[3] + d[4]) / 4;
    neg_hessian[static_cast<int64_t>(c - 1) * c / 2 + c - 1] = (d[1] - 2 * d[3] + d[4]) / 4;
    neg_hessian[static_cast<int64_t>(c) * (c + 1) / 2 + c - 1] = (d[1] - d[4]) / 4;
  }
  return true;
}

// Models with one linear predictor per response function and a likelihood
// that is not of the softmax form: the cumulative model with unequal slopes
// (P(Y <= j) = F(eta_j)) and the continuation-ratio logit (P(Y = j | Y >= j)
// = 1 / (1 + exp(-eta_j))). Gives log p_c, the score in eta and the negative
// Hessian in eta (packed).
double ordinal_terms(const LoglikState* s, Model model, int32_t link, const double* eta, int32_t k, int32_t c,
                     double* score, double* neg_hessian) {
  for (int32_t i = 0; i < k; ++i) score[i] = 0.0;
  if (neg_hessian)
    for (int64_t i = 0; i < static_cast<int64_t>(k) * (k + 1) / 2; ++i) neg_hessian[i] = 0.0;
  double barrier_logp = 0;
  if (model == Model::cumulative && s->intercept_barrier && c > 0 && c < k && eta[c] < eta[c - 1] &&
      barrier_terms(s, eta, c, score, &barrier_logp))
    return barrier_logp;
  if (model == Model::cratio) {
    double logp = 0.0;
    for (int32_t i = 0; i < k && i <= c; ++i) {
      const double q = 1.0 / (1.0 + std::exp(-eta[i]));
      if (i < c) {
        logp += -std::log1p(std::exp(std::min(eta[i], 700.0))) - (eta[i] > 700.0 ? eta[i] - 700.0 : 0.0);
        score[i] = -q;
      } else {
        logp += -std::log1p(std::exp(std::min(-eta[i], 700.0))) - (-eta[i] > 700.0 ? -eta[i] - 700.0 : 0.0);
        score[i] = 1.0 - q;
      }
      if (neg_hessian) neg_hessian[static_cast<int64_t>(i) * (i + 1) / 2 + i] = q * (1.0 - q);
    }
    return logp;
  }
  double fu = 1.0, du = 0.0, su = 0.0, fl = 0.0, dl = 0.0, sl = 0.0;
  if (c < k) link_values(link, eta[c], &fu, &du, &su);
  if (c > 0) link_values(link, eta[c - 1], &fl, &dl, &sl);
  const double p = fu - fl;
  if (!(p > kSmallestNormal)) {
    double logp = kLogFloor;
    far_tail_terms(s, eta, k, c, score, neg_hessian, &logp);
    return logp;
  }
  if (c < k) score[c] = du / p;
  if (c > 0) score[c - 1] = -dl / p;
  if (neg_hessian) {
    if (c < k) neg_hessian[static_cast<int64_t>(c) * (c + 1) / 2 + c] = -(su / p - score[c] * score[c]);
    if (c > 0) neg_hessian[static_cast<int64_t>(c - 1) * c / 2 + c - 1] = -(-sl / p - score[c - 1] * score[c - 1]);
    if (c > 0 && c < k) neg_hessian[static_cast<int64_t>(c) * (c + 1) / 2 + c - 1] = -(du * dl / (p * p));
  }
  return std::log(p);
}

// The parameters' factors, response functions and multipliers are those
// map_parameters gave for the row.
void add_gradient_terms(double* gradient, const LoglikState* s, const double* score, double w, const double* factor,
                        const int32_t* function, const double* const* mult) {
  const int32_t k = s->intercept_count, p = s->parameter_count;
  double total = 0.0;
  for (int32_t j = 0; j < k; ++j) total += score[j];
  for (int32_t q = 0; q < p; ++q) {
    if (factor[q] == 0.0) continue;
    double along = function[q] >= 0 ? score[function[q]] : total;
    if (mult[q] != nullptr) {
      along = 0.0;
      for (int32_t j = 0; j < k; ++j) along += mult[q][j] * score[j];
    }
    gradient[q] += w * factor[q] * along;
  }
}

// The pass on worker threads. The k linear predictors are (1, x) times a
// k x n coefficient matrix gathered from the parameters, so each record's
// score s and covariance V in the predictors give the sums per pair of
// response functions: sum w V_ij (1, x)(1, x)' (a rank-k block per pair,
// weights negative off the diagonal of the generalized logit) and sum
// w s_j (1, x). A parameter acts on (1, x) value c through a direction d in
// the k predictors (a unit vector, the ones vector of a shared slope, or the
// multipliers of UNEQUALSLOPES= values), so its gradient is sum_j d_j
// G_j[c] and the information of two parameters sum_ij d_i d'_j B_ij[c, c'],
// formed once per pass on the calling thread. Chunks of fixed length go to
// the workers a wave at a time and their sums are added in chunk order:
// the same bits for any number of workers.
constexpr int32_t kSharedFunctions = 16;
constexpr int32_t kSharedPairs = kSharedFunctions * (kSharedFunctions + 1) / 2;
constexpr int32_t kSharedOrder = 256;
// Doubles of one chunk's sums at most (a megabyte).
constexpr int64_t kSharedChunkDoubles = int64_t{1} << 17;
// Chunks per wave, per worker.
constexpr int64_t kWaveChunksPerWorker = 8;
// Bytes of the workers' blocks, and of a wave's chunk sums, at most.
constexpr int64_t kSharedPassBytes = int64_t{64} << 20;

struct NominalPass {
  Model model;
  int32_t link;
  const LoglikState* state;  // read only: the ordinal kernel's barrier switch
  int64_t stride;  // doubles per record
  int32_t k, m, n, pairs;
  int32_t width;         // n rounded up to a multiple of 8: a gradient row, and a block row
  int64_t packed;        // n(n + 1)/2
  const double* coef;    // k x n
  bool has_offset, want_gradient, want_information, barrier;
  int32_t offset_slot, weight_slot, response_slot;
  double weight_scale;
  const int32_t* category_map;
  BlockSlots* slots;
};

struct NominalChunk {
  const NominalPass* pass;
  const double* records;  // the chunk's first record
  int64_t rows;
  double t;               // log likelihood
  double* information;    // pairs x packed: pair (i, j), j <= i, at i(i + 1)/2 + j
  double* gradient;       // k rows of width (the padding stays 0)
  int32_t failed;         // a value that is not finite, or a crossing under the barrier
  int32_t order_violation;
};

// Rows per batch: the linear predictors of a batch first, then the
// exponentials of its softmax models in one call (four at a time where the
// processor has 256-bit registers: the same bits), then each row's sums.
constexpr int32_t kNominalBatch = 16;

void nominal_chunk_rows(NominalChunk* ch, RankUpdateBlock* blocks, bool* started, double* storage) {
  const NominalPass& P = *ch->pass;
  const int32_t k = P.k, m = P.m, n = P.n;
  const bool wanted = P.want_gradient || P.want_information;
  const bool ordinal = P.model == Model::cumulative || P.model == Model::cratio;
  const int64_t block_doubles = rank_update_block_size(n);
  double etas[kNominalBatch * kSharedFunctions];
  double differences[kNominalBatch * (kSharedFunctions + 1)], exponentials[kNominalBatch * (kSharedFunctions + 1)];
  double probs[kSharedFunctions + 1], score[kSharedFunctions];
  double cov[kSharedPairs];
  alignas(64) double row_storage[kSharedOrder] = {};
  double* __restrict row = row_storage;
  const int32_t width = P.width;
  double t = 0.0;
  for (int64_t first = 0; first < ch->rows; first += kNominalBatch) {
    const auto count = static_cast<int32_t>(std::min<int64_t>(kNominalBatch, ch->rows - first));
    for (int32_t b = 0; b < count; ++b) {
      const double* rec = ch->records + (first + b) * P.stride;
      const double offset = P.has_offset ? rec[P.offset_slot] : 0.0;
      double* eta = etas + b * k;
      bool finite = true;
      for (int32_t j = 0; j < k; ++j) {
        const double* c = P.coef + static_cast<int64_t>(j) * n;
        eta[j] = offset + c[0] + compute_dot_product(c + 1, rec, m);
        finite = finite && std::isfinite(eta[j]);
      }
      if (!finite) {
        ch->failed = 1;
        return;
      }
      if (ordinal) continue;
      // theta and its largest value, as category_probabilities forms them.
      double* theta = differences + b * (k + 1);
      theta[k] = 0.0;
      if (P.model == Model::glogit) {
        for (int32_t j = 0; j < k; ++j) theta[j] = eta[j];
      } else {
        double run = 0.0;
        for (int32_t j = k - 1; j >= 0; --j) theta[j] = run += eta[j];
      }
      const double top = find_vector_max(theta, k + 1);
      for (int32_t j = 0; j <= k; ++j) theta[j] -= top;
    }
    if (!ordinal) exp_of_nonpositive_of(differences, count * (k + 1), exponentials);
    for (int32_t b = 0; b < count; ++b) {
      const double* rec = ch->records + (first + b) * P.stride;
      const double w = rec[P.weight_slot] * P.weight_scale;
      const int32_t category = P.category_map[static_cast<int32_t>(std::floor(rec[P.response_slot] + 0.5))];
      const double* eta = etas + b * k;
      double logp;
      if (ordinal) {
        if (P.model == Model::cumulative)
          for (int32_t j = 1; j < k; ++j)
            if (eta[j] < eta[j - 1]) ch->order_violation = 1;
        // A crossed interval under the barrier goes through the link's
        // callbacks: the calling thread takes the pass.
        if (P.barrier && category > 0 && category < k && eta[category] < eta[category - 1]) {
          ch->failed = 1;
          return;
        }
        logp = ordinal_terms(P.state, P.model, P.link, eta, k, category, score,
                             wanted && P.want_information ? cov : nullptr);
      } else {
        const double* e = exponentials + b * (k + 1);
        double sum = 0.0;
        for (int32_t j = 0; j <= k; ++j) sum += e[j];
        const double scale = 1.0 / sum;
        for (int32_t j = 0; j <= k; ++j) probs[j] = scale * e[j];
        const double pc = probs[category];
        // differences holds theta less its largest value.
        logp = pc <= kSmallestNormal ? log_small_probability(differences[b * (k + 1) + category], 0.0, sum)
                                     : std::log(pc);
        if (wanted && w != 0.0) {
          if (P.model == Model::glogit) {
            // score_and_covariance's terms, inline.
            for (int32_t i = 0; i < k; ++i) score[i] = (category == i ? 1.0 : 0.0) - probs[i];
            if (P.want_information)
              for (int32_t pair = 0, i = 0; i < k; ++i)
                for (int32_t j = 0; j <= i; ++j, ++pair) cov[pair] = (i == j ? probs[i] : 0.0) - probs[i] * probs[j];
          } else {
            score_and_covariance(P.model, category, probs, k, score, P.want_information ? cov : nullptr);
          }
        }
      }
      t += w * logp;
      if (!wanted || w == 0.0) continue;
      // The row (1, x), once, for the loops below, which run over whole
      // groups of 8 (the zeros past n give zeros).
      row[0] = 1.0;
      std::memcpy(row + 1, rec, sizeof(double) * static_cast<size_t>(m));
      if (P.want_gradient)
        for (int32_t j = 0; j < k; ++j) {
          const double g = w * score[j];
          if (g == 0.0) continue;
          double* __restrict out = ch->gradient + static_cast<int64_t>(j) * width;
          for (int32_t i = 0; i < width; i += 8)
            for (int32_t e = 0; e < 8; ++e) out[i + e] += g * row[i + e];
        }
      if (!P.want_information) continue;
      for (int32_t pair = 0, i = 0; i < k; ++i)
        for (int32_t j = 0; j <= i; ++j, ++pair) {
          const double a = w * cov[pair];
          if (a == 0.0) continue;
          RankUpdateBlock* block = &blocks[pair];
          if (!started[pair]) {
            start_rank_update_block(block, storage + pair * block_doubles, n, ch->information + pair * P.packed);
            started[pair] = true;
          }
          double f;
          double* __restrict z = begin_rank_update_row(block, a, &f);
          for (int32_t i = 0; i < width; i += 8)
            for (int32_t e = 0; e < 8; ++e) z[i + e] = f * row[i + e];
          end_rank_update_row(block);
        }
    }
  }
  for (int32_t pair = 0; pair < P.pairs; ++pair)
    if (started[pair]) {
      flush_rank_update_block(&blocks[pair]);
      started[pair] = false;
    }
  ch->t = t;
  bool finite = std::isfinite(t);
  const int64_t info = P.pairs * P.packed;
  for (int64_t i = 0; finite && P.want_information && i < info; ++i) finite = std::isfinite(ch->information[i]);
  for (int64_t i = 0; finite && P.want_gradient && i < static_cast<int64_t>(k) * P.width; ++i)
    finite = std::isfinite(ch->gradient[i]);
  if (!finite) ch->failed = 1;
}

int64_t nominal_chunk_worker(void*, void* raw) {
  auto* ch = static_cast<NominalChunk*>(raw);
  const HeldSlot slot(ch->pass->slots);
  RankUpdateBlock blocks[kSharedPairs];
  bool started[kSharedPairs] = {};
  nominal_chunk_rows(ch, blocks, started, slot.storage());
  // A chunk that stopped early leaves its blocks unflushed: nothing of it is used.
  return ch->failed ? 0 : ch->rows;
}

// Runs the pass on worker threads into the state's gradient and
// information (cleared by the caller); *log_likelihood receives the log
// likelihood and the fit's order-violation flag is set as the one-thread
// pass sets it. False, with nothing changed, when the pass stays on the
// calling thread: records read through the input readers, threads off or
// too few records,
// too many response functions or design columns for the blocks, no
// threads to be had, or a chunk that met a value that is not finite or a
// crossed interval under the barrier (the calling thread then meets it and
// handles it as it always does).
bool evaluate_shared(LoglikState* s, Model model, double* log_likelihood) {
  ProcedureContext* c = s->context;
  if (!stored_records_for_workers(c)) return false;
  const int32_t k = s->intercept_count, m = s->slope_count, p = s->parameter_count, n = m + 1;
  if (k < 1 || k > kSharedFunctions || n > kSharedOrder || p < 1) return false;
  const int32_t pairs = k * (k + 1) / 2;
  const int64_t packed = static_cast<int64_t>(n) * (n + 1) / 2;
  const int32_t width = (n + 7) / 8 * 8;
  const int64_t sums = pairs * packed + static_cast<int64_t>(k) * width;
  if (sums > kSharedChunkDoubles) return false;
  const auto rows = static_cast<int64_t>(c->pass->stored);
  if (rows < 1) return false;
  const int32_t workers = chunked_pass_workers(rows);
  if (workers < 1) return false;

  // Each parameter's (1, x) position (-1: none) and direction.
  std::vector<double> ids(static_cast<size_t>(n)), factor(static_cast<size_t>(p));
  std::vector<int32_t> function(static_cast<size_t>(p)), column(static_cast<size_t>(p));
  std::vector<const double*> mult(static_cast<size_t>(p));
  for (int32_t i = 0; i < n; ++i) ids[static_cast<size_t>(i)] = i + 1.0;
  map_parameters(s, ids.data(), factor.data(), function.data(), mult.data());
  std::vector<double> direction(static_cast<size_t>(p) * k, 0.0), coef(static_cast<size_t>(k) * n, 0.0);
  for (int32_t q = 0; q < p; ++q) {
    column[q] = static_cast<int32_t>(factor[q]) - 1;
    double* d = &direction[static_cast<size_t>(q) * k];
    for (int32_t j = 0; j < k; ++j)
      d[j] = mult[q] != nullptr ? mult[q][j] : function[q] < 0 || function[q] == j ? 1.0 : 0.0;
    if (column[q] < 0) continue;
    for (int32_t j = 0; j < k; ++j)
      if (d[j] != 0.0) coef[static_cast<size_t>(j) * n + column[q]] += s->parameters[q] * d[j];
  }

  NominalPass pass{};
  pass.model = model;
  pass.link = s->link_family;
  pass.state = s;
  pass.stride = c->record_doubles;
  pass.k = k;
  pass.m = m;
  pass.n = n;
  pass.pairs = pairs;
  pass.width = width;
  pass.packed = packed;
  pass.coef = coef.data();
  pass.has_offset = s->has_offset != 0;
  pass.want_gradient = s->gradient != nullptr;
  pass.want_information = s->information != nullptr;
  pass.barrier = model == Model::cumulative && s->intercept_barrier != 0;
  pass.offset_slot = s->offset_slot;
  pass.weight_slot = s->weight_slot;
  pass.response_slot = s->response_slot;
  pass.weight_scale = *s->weight_scale;
  pass.category_map = s->category_map;

  const int64_t chunk_rows = pass_chunk_rows(rows);
  const int64_t chunks = (rows + chunk_rows - 1) / chunk_rows;
  // The workers' blocks and a wave's chunk sums within kSharedPassBytes
  // each (fewer workers, shorter waves when the blocks are large).
  const int64_t slot_doubles = pairs * rank_update_block_size(n);
  const int64_t per_chunk = padded_chunk(sums);
  const int64_t thread_room = std::max<int64_t>(1, kSharedPassBytes / (8 * slot_doubles));
  const auto pool_threads = static_cast<int32_t>(std::min<int64_t>({workers, chunks, thread_room}));
  const int64_t wave_room = std::max<int64_t>(pool_threads, kSharedPassBytes / (8 * per_chunk));
  const int64_t per_wave = stored_records_in_memory(c) ? kWaveChunksPerWorker * pool_threads
                                                       : spilled_wave_chunks(c, chunk_rows, pool_threads);
  const int64_t wave = std::min<int64_t>({chunks, per_wave, wave_room});
  MemoryPool* pool = g_service_vector->global_pool;
  auto* items = static_cast<NominalChunk*>(alloc_or_stop(pool, wave * static_cast<int64_t>(sizeof(NominalChunk)), kPoolZeroed));
  auto* chunk_sums = static_cast<double*>(alloc_or_stop(pool, wave * per_chunk * 8, kPoolPlain));
  auto* total = static_cast<double*>(alloc_or_stop(pool, sums * 8, kPoolZeroed));
  BlockSlots slots{};
  pass.slots = &slots;
  bool done = false;
  double t = 0.0;
  int32_t violation = 0, read_status = 0;
  {
    PassThreads threads(pool, pool_threads, slot_doubles, &slots, nominal_chunk_worker);
    auto setup = [&](NominalChunk& ch, int64_t index, const double* records, int64_t count) {
      double* own = chunk_sums + (index % wave) * per_chunk;
      std::memset(own, 0, sizeof(double) * static_cast<size_t>(per_chunk));
      ch = NominalChunk{};
      ch.pass = &pass;
      ch.records = records;
      ch.rows = count;
      ch.information = own;
      ch.gradient = own + pairs * packed;
    };
    auto reduce = [&](const NominalChunk& ch) {
      if (ch.failed) return false;
      t += ch.t;
      violation |= ch.order_violation;
      for (int64_t e = 0; e < sums; ++e) total[e] += ch.information[e];
      return true;
    };
    done = threads.started() &&
           run_record_waves(c, pool, &threads, items, rows, chunk_rows, wave, &read_status, setup, reduce);
  }
  if (done) {
    const double* info = total;
    const double* grad = total + pairs * packed;
    auto pair_value = [&](int32_t i, int32_t j, int32_t a, int32_t b) {
      if (j > i) std::swap(i, j);
      if (b > a) std::swap(a, b);
      return info[(i * (i + 1) / 2 + j) * packed + static_cast<int64_t>(a) * (a + 1) / 2 + b];
    };
    for (int32_t q = 0; q < p; ++q) {
      const int32_t cq = column[q];
      const double* dq = &direction[static_cast<size_t>(q) * k];
      if (s->gradient != nullptr && cq >= 0) {
        double sum = 0.0;
        for (int32_t j = 0; j < k; ++j)
          if (dq[j] != 0.0) sum += dq[j] * grad[static_cast<int64_t>(j) * width + cq];
        s->gradient[q] = sum;
      }
      if (s->information == nullptr || cq < 0) continue;
      double* line = s->information + static_cast<int64_t>(q) * (q + 1) / 2;
      for (int32_t r = 0; r <= q; ++r) {
        const int32_t cr = column[r];
        if (cr < 0) continue;
        const double* dr = &direction[static_cast<size_t>(r) * k];
        double sum = 0.0;
        for (int32_t i = 0; i < k; ++i) {
          if (dq[i] == 0.0) continue;
          for (int32_t j = 0; j < k; ++j)
            if (dr[j] != 0.0) sum += dq[i] * dr[j] * pair_value(i, j, cq, cr);
        }
        line[r] = sum;
      }
    }
    if (violation) c->fit->order_violation = 1;
    *log_likelihood = t;
  }
  free_from_pool(pool, items);
  free_from_pool(pool, chunk_sums);
  free_from_pool(pool, total);
  if (read_status != 0) stop_on_spilled_read_failure(c, read_status);
  return done;
}

int32_t evaluate(LoglikState* s, Model model) {
  ProcedureContext* c = s->context;
  const int32_t k = s->intercept_count, p = s->parameter_count;
  if (s->information) std::memset(s->information, 0, sizeof(double) * (static_cast<size_t>(p) * (p + 1) / 2));
  if (s->gradient) std::memset(s->gradient, 0, sizeof(double) * static_cast<size_t>(p));
  if (s->corner) *s->corner = 0.0;
  if (double shared = 0.0; evaluate_shared(s, model, &shared)) {
    if (s->neg2_loglik) *s->neg2_loglik = -2.0 * shared;
    return 0;
  }
  // Scratch: theta and the probabilities, then the linear predictors and the
  // score; in the sweep work the parameter map (p + p/2 doubles, within its
  // 2p + 3); V and its row sums apart, since k(k + 3)/2 more need not fit
  // there when the response has many levels and the model few slopes.
  double* theta = s->densities;
  double* probs = theta + k + 1;
  double* eta = probs + k + 1;
  double* score = eta + k;
  double* factor = s->sweep_work;
  auto* function = reinterpret_cast<int32_t*>(factor + p);
  std::vector<double> covariance_work(static_cast<size_t>(k) * (k + 3) / 2);
  double* cov = covariance_work.data();
  double* row_sums = cov + static_cast<int64_t>(k) * (k + 1) / 2;
  double log_likelihood = 0.0;
  double* rec = s->record;
  double* row = s->record_with_constant;
  const bool wanted = s->gradient != nullptr || s->information != nullptr;
  std::vector<const double*> mult(static_cast<size_t>(p));
  // V times the multipliers, per parameter with multipliers.
  std::vector<double> vm(static_cast<size_t>(p) * static_cast<size_t>(k));
  for (int32_t r = c->read_first(c, rec, s->reader_aux); r >= 0; r = c->read_next(c, rec, s->reader_aux)) {
    if (r > 0) continue;
    row[0] = 1.0;
    const double w = rec[s->weight_slot] * *s->weight_scale;
    rec[s->weight_slot] = w;
    const int32_t category = s->category_map[static_cast<int32_t>(std::floor(rec[s->response_slot] + 0.5))];
    map_parameters(s, row, factor, function, mult.data());
    const double offset = s->has_offset ? rec[s->offset_slot] : 0.0;
    for (int32_t j = 0; j < k; ++j) eta[j] = offset;
    for (int32_t q = 0; q < p; ++q) {
      if (factor[q] == 0.0) continue;
      const double term = factor[q] * s->parameters[q];
      if (function[q] >= 0) {
        eta[function[q]] += term;
      } else if (mult[q] != nullptr) {
        for (int32_t j = 0; j < k; ++j) eta[j] += term * mult[q][j];
      } else {
        for (int32_t j = 0; j < k; ++j) eta[j] += term;
      }
    }
    if (model == Model::cumulative || model == Model::cratio) {
      // P(Y <= j) = F(eta_j) needs eta_0 <= eta_1 <= ...: a decrease makes
      // some category probability negative (the kernel then counts only the
      // observed one), so the fit is flagged.
      if (model == Model::cumulative)
        for (int32_t j = 1; j < k; ++j)
          if (eta[j] < eta[j - 1]) c->fit->order_violation = 1;
      log_likelihood += w * ordinal_terms(s, model, s->link_family, eta, k, category, score,
                                          wanted && s->information ? cov : nullptr);
      if (!wanted || w == 0.0) continue;
    } else {
      double top = 0.0, sum = 1.0;
      category_probabilities(model, eta, k, theta, probs, &top, &sum);
      const double pc = probs[category];
      log_likelihood += w * (pc <= kSmallestNormal ? log_small_probability(theta[category], top, sum) : std::log(pc));
      if (!wanted || w == 0.0) continue;
      score_and_covariance(model, category, probs, k, score, s->information ? cov : nullptr);
    }
    if (s->gradient) add_gradient_terms(s->gradient, s, score, w, factor, function, mult.data());
    if (!s->information) continue;
    double total = 0.0;
    for (int32_t i = 0; i < k; ++i) {
      double sum = 0.0;
      for (int32_t j = 0; j < k; ++j) sum += cov[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i];
      row_sums[i] = sum;
      total += sum;
    }
    auto covariance_of = [&](int32_t a, int32_t b) {
      if (a < 0 && b < 0) return total;
      if (a < 0) return row_sums[b];
      if (b < 0) return row_sums[a];
      return cov[a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a];
    };
    auto cov_at = [&](int32_t a, int32_t b) { return cov[a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a]; };
    for (int32_t q = 0; q < p; ++q) {
      if (mult[q] == nullptr) continue;
      for (int32_t i = 0; i < k; ++i) {
        double sum = 0.0;
        for (int32_t j = 0; j < k; ++j) sum += cov_at(i, j) * mult[q][j];
        vm[static_cast<size_t>(q) * k + i] = sum;
      }
    }
    // d_q' V d_t for parameters q and t, with d a unit vector, the ones
    // vector (a shared slope) or the multipliers.
    auto pair_of = [&](int32_t q, int32_t t) {
      if (mult[q] == nullptr && mult[t] != nullptr) std::swap(q, t);
      if (mult[q] == nullptr) return covariance_of(function[q], function[t]);
      const double* v = &vm[static_cast<size_t>(q) * k];
      if (mult[t] != nullptr) {
        double sum = 0.0;
        for (int32_t j = 0; j < k; ++j) sum += v[j] * mult[t][j];
        return sum;
      }
      if (function[t] >= 0) return v[function[t]];
      double sum = 0.0;
      for (int32_t j = 0; j < k; ++j) sum += v[j];
      return sum;
    };
    double* info = s->information;
    for (int64_t q = 0; q < p; ++q) {
      if (factor[q] == 0.0) continue;
      const double fq = w * factor[q];
      double* line = info + q * (q + 1) / 2;
      for (int64_t t = 0; t <= q; ++t)
        if (factor[t] != 0.0) line[t] += fq * factor[t] * pair_of(static_cast<int32_t>(q), static_cast<int32_t>(t));
    }
  }
  if (s->neg2_loglik) *s->neg2_loglik = -2.0 * log_likelihood;
  return 0;
}

}  // namespace

bool evaluate_nominal_shared(LoglikState* s, double* log_likelihood) {
  const Model model = s->model_code == 4   ? Model::glogit
                      : s->model_code == 5 ? Model::alogit
                      : s->model_code == 6 ? Model::cratio
                                           : Model::cumulative;
  return evaluate_shared(s, model, log_likelihood);
}

int32_t evaluate_likelihood_glogit(LoglikState* s) { return evaluate(s, Model::glogit); }
int32_t evaluate_likelihood_alogit(LoglikState* s) { return evaluate(s, Model::alogit); }
int32_t evaluate_likelihood_cumulative_unequal(LoglikState* s) { return evaluate(s, Model::cumulative); }
int32_t evaluate_likelihood_cratio(LoglikState* s) { return evaluate(s, Model::cratio); }

namespace {
void accumulate_obs_derivs(Model model, double* gradient, const LoglikState* s, int32_t category,
                           const double* probs, const double* row, double w) {
  double* score = s->densities + 3 * s->intercept_count + 2;
  score_and_covariance(model, category, probs, s->intercept_count, score, nullptr);
  double* factor = s->sweep_work;
  auto* function = reinterpret_cast<int32_t*>(s->sweep_work + s->parameter_count);
  std::vector<const double*> mult(static_cast<size_t>(s->parameter_count));
  map_parameters(s, row, factor, function, mult.data());
  add_gradient_terms(gradient, s, score, w, factor, function, mult.data());
}
}  // namespace

void accumulate_obs_derivs_glogit(double* gradient, const LoglikState* s, int32_t category, const double* probs,
                                  const double* row, double w) {
  accumulate_obs_derivs(Model::glogit, gradient, s, category, probs, row, w);
}

void accumulate_obs_derivs_alogit(double* gradient, const LoglikState* s, int32_t category, const double* probs,
                                  const double* row, double w) {
  accumulate_obs_derivs(Model::alogit, gradient, s, category, probs, row, w);
}
