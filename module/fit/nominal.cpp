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

#include "module/fit/likelihood.h"
#include "module/data/fit_fields.h"
#include "module/data/response_levels.h"
#include <vector>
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

// Category probabilities from the k linear predictors; theta is scratch of
// k + 1 values, probs receives k + 1 values.
void category_probabilities(Model model, const double* eta, int32_t k, double* theta, double* probs) {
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
  if (!(p > kSmallestNormal)) return kLogFloor;
  if (c < k) score[c] = du / p;
  if (c > 0) score[c - 1] = -dl / p;
  if (neg_hessian) {
    if (c < k) neg_hessian[static_cast<int64_t>(c) * (c + 1) / 2 + c] = -(su / p - score[c] * score[c]);
    if (c > 0) neg_hessian[static_cast<int64_t>(c - 1) * c / 2 + c - 1] = -(-sl / p - score[c - 1] * score[c - 1]);
    if (c > 0 && c < k) neg_hessian[static_cast<int64_t>(c) * (c + 1) / 2 + c - 1] = -(du * dl / (p * p));
  }
  return std::log(p);
}

void add_gradient_terms(double* gradient, const LoglikState* s, const double* score, const double* row, double w,
                        double* factor, int32_t* function) {
  const int32_t k = s->intercept_count, p = s->parameter_count;
  std::vector<const double*> mult(static_cast<size_t>(p));
  map_parameters(s, row, factor, function, mult.data());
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

int32_t evaluate(LoglikState* s, Model model) {
  ProcedureContext* c = s->context;
  const int32_t k = s->intercept_count, p = s->parameter_count;
  if (s->information) std::memset(s->information, 0, sizeof(double) * (static_cast<size_t>(p) * (p + 1) / 2));
  if (s->gradient) std::memset(s->gradient, 0, sizeof(double) * static_cast<size_t>(p));
  if (s->corner) *s->corner = 0.0;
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
      category_probabilities(model, eta, k, theta, probs);
      const double pc = probs[category];
      log_likelihood += w * (pc <= kSmallestNormal ? kLogFloor : std::log(pc));
      if (!wanted || w == 0.0) continue;
      score_and_covariance(model, category, probs, k, score, s->information ? cov : nullptr);
    }
    if (s->gradient) add_gradient_terms(s->gradient, s, score, row, w, factor, function);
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

int32_t evaluate_likelihood_glogit(LoglikState* s) { return evaluate(s, Model::glogit); }
int32_t evaluate_likelihood_alogit(LoglikState* s) { return evaluate(s, Model::alogit); }
int32_t evaluate_likelihood_cumulative_unequal(LoglikState* s) { return evaluate(s, Model::cumulative); }
int32_t evaluate_likelihood_cratio(LoglikState* s) { return evaluate(s, Model::cratio); }

namespace {
void accumulate_obs_derivs(Model model, double* gradient, const LoglikState* s, int32_t category,
                           const double* probs, const double* row, double w) {
  double* score = s->densities + 3 * s->intercept_count + 2;
  score_and_covariance(model, category, probs, s->intercept_count, score, nullptr);
  add_gradient_terms(gradient, s, score, row, w, s->sweep_work,
                     reinterpret_cast<int32_t*>(s->sweep_work + s->parameter_count));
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
