// Prediction kernel of the models with several linear predictors whose level
// probabilities are not cumulative: the generalized and adjacent-category
// logits (a normalized exponential of the linear predictors or of their
// reverse cumulative sums) and the continuation-ratio logit (P(Y = j | Y >=
// j) = 1 / (1 + exp(-eta_j))). It gives the linear predictors with their
// standard errors, every level's probability with a delta-method standard
// error and limits, and the most probable level. Outputs are indexed by
// response level; the reference category has the linear predictor 0.
#include <bit>
#include <cmath>
#include <cstring>

#include "module/data/fit_fields.h"
#include "module/data/response_levels.h"
#include "module/fit/prediction.h"
#include "module/frame/context.h"
#include "module/numeric/expow.h"
#include "module/numeric/packed.h"
#include "module/numeric/products.h"

namespace {

constexpr double kNegativeVarianceTolerance = -1.110223024625157e-13;

bool all_exponent_bits(double v) {
  return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// A variance q made usable: tiny negatives are 0, larger ones missing.
double settle_variance(double q) {
  if (q < 0 && q > kNegativeVarianceTolerance) return 0.0;
  if (q <= kNegativeVarianceTolerance) return numeric_missing_value();
  return q;
}

// Every design column has one parameter per response function (the
// generalized logit of the MODEL statement); otherwise the column parameter
// counts say which columns share one slope.
bool plain_layout(const PredictionRequest* r) {
  const ProcedureContext* c = r->context;
  return r->model_code == 4 && (c == nullptr || c->slopes_layout == nullptr);
}

// Calls visit(parameter, design value, response function or -1 for all,
// multipliers) for the intercepts and the slopes of every design column;
// `scale` is the value of the intercept's design column. A shared slope
// given by UNEQUALSLOPES= values acts on response function i times
// multipliers[i]; other parameters have no multipliers (null).
template <typename Visit>
void for_each_parameter(const PredictionRequest* r, double scale, Visit visit) {
  const int32_t v = r->intercept_count, m = r->slope_column_count, p = r->parameter_count;
  const bool plain = plain_layout(r);
  const int32_t* counts = (!plain && r->context != nullptr) ? r->context->fit->column_parameter_counts : nullptr;
  for (int32_t i = 0; i < v; ++i) visit(i, scale, i, nullptr);
  int32_t q = v;
  for (int32_t t = 0; t < m && q < p; ++t) {
    const double x = r->design_row ? r->design_row[t] : 0.0;
    const int32_t n = plain ? v : (counts != nullptr ? counts[t] : 1);
    if (n == v && v > 1) {
      for (int32_t i = 0; i < v && q < p; ++i) visit(q++, x, i, nullptr);
    } else {
      visit(q++, x, -1, r->context != nullptr ? slope_multipliers(r->context, t) : nullptr);
    }
  }
}

// log(1 / (1 + exp(-x))) without overflow.
double log_inverse_logit(double x) { return x < 0 ? x - std::log1p(std::exp(x)) : -std::log1p(std::exp(-x)); }

}  // namespace

void level_probability_gradient(const PredictionRequest* r, const double* probs, int32_t j, double* derivative,
                                double* gradient) {
  const int32_t v = r->intercept_count, p = r->parameter_count;
  const int32_t* categories = r->category_map;
  const int32_t* by_category = r->category_inverse_copy ? r->category_inverse_copy : r->category_inverse;
  auto level_of = [&](int32_t k) { return by_category ? by_category[k] : k; };
  const double pj = probs[j];
  const int32_t fj = categories ? categories[j] : j;
  std::memset(gradient, 0, sizeof(double) * static_cast<size_t>(p));
  // The derivatives of p_j in the linear predictors.
  if (r->model_code == 4) {
    for (int32_t k = 0; k < v; ++k) derivative[k] = pj * ((k == fj ? 1.0 : 0.0) - probs[level_of(k)]);
  } else if (r->model_code == 5) {
    double cumulative = 0.0;
    for (int32_t l = 0; l < v; ++l) {
      cumulative += probs[l];
      derivative[l] = pj * ((l >= fj ? 1.0 : 0.0) - cumulative);
    }
  } else {
    // Continuation-ratio logit: log p_j falls with the hazard h_l of every
    // category before its own and rises with 1 - h of its own; the hazard
    // is a level's probability over the probability of it and all later
    // levels.
    double tail = probs[level_of(v)];
    for (int32_t l = v - 1; l >= 0; --l) {
      const double pl = probs[level_of(l)];
      tail += pl;
      const double hazard = tail > 0 ? pl / tail : 1.0;
      derivative[l] = l < fj ? -pj * hazard : l == fj ? pj * (1.0 - hazard) : 0.0;
    }
  }
  // Carried to the parameters through the design.
  double total = 0.0;
  for (int32_t k = 0; k < v; ++k) total += derivative[k];
  for_each_parameter(r, r->no_intercept ? 0.0 : r->intercept_scale, [&](int32_t q, double x, int32_t f, const double* mult) {
    if (r->parameter_status && r->parameter_status[q] == '0') return;
    if (f >= 0) {
      gradient[q] += x * derivative[f];
    } else if (mult != nullptr) {
      for (int32_t k = 0; k < v; ++k) gradient[q] += x * derivative[k] * mult[k];
    } else {
      gradient[q] += x * total;
    }
  });
}

int32_t predict_one_observation_multi(PredictionRequest* r) {
  const int32_t v = r->intercept_count, p = r->parameter_count;
  const double missing = numeric_missing_value();
  const double s = r->intercept_scale;
  const double z = r->z_quantile;
  const double offset = r->offset ? *r->offset : 0.0;
  const bool probabilities = !r->no_probabilities;
  auto level = [&](int32_t i) { return r->category_inverse ? r->category_inverse[i] : i; };
  double* values = r->individual_probs;
  double* scratch = r->work;
  double* coefficients = r->work ? r->work + p : nullptr;

  if (values) values[level(v)] = 0.0;
  double top = 0.0;
  int32_t best = level(v);
  for (int32_t i = 0; i < v; ++i) {
    double eta = offset;
    for_each_parameter(r, r->no_intercept ? 0.0 : s, [&](int32_t q, double x, int32_t f, const double* mult) {
      if (f < 0 || f == i) eta += x * r->estimates[q] * (mult != nullptr ? mult[i] : 1.0);
    });
    if (probabilities && values) values[level(i)] = eta;
    if (eta > top) best = level(i);
    top = std::fmax(eta, top);
    if (r->linear_predictors) r->linear_predictors[level(i)] = eta;
    if (r->std_errors && coefficients) {
      std::memset(coefficients, 0, sizeof(double) * static_cast<size_t>(p));
      for_each_parameter(r, r->no_intercept ? 0.0 : 1.0, [&](int32_t q, double x, int32_t f, const double* mult) {
        if (f >= 0 && f != i) return;
        if (r->parameter_status && r->parameter_status[q] == '0') return;
        coefficients[q] = x * (mult != nullptr ? mult[i] : 1.0);
      });
      double q = 0;
      compute_packed_quadratic_form(r->covariance, p, coefficients, 1, &q, scratch, 0);
      q = settle_variance(q);
      r->std_errors[level(i)] = all_exponent_bits(q) ? missing : std::sqrt(q);
    }
  }
  if (r->linear_predictors) r->linear_predictors[level(v)] = missing;
  if (r->std_errors) r->std_errors[level(v)] = missing;

  if (!probabilities) {
    if (r->lower_limits && r->upper_limits && r->linear_predictors && r->std_errors) {
      for (int32_t l = 0; l <= v; ++l) {
        const double eta = r->linear_predictors[l], se = r->std_errors[l];
        const bool bad = all_exponent_bits(eta) || all_exponent_bits(se);
        r->lower_limits[l] = bad ? missing : eta - z * se;
        r->upper_limits[l] = bad ? missing : eta + z * se;
      }
    }
    return best;
  }

  // Probabilities: a normalized exponential of the linear predictors, or of
  // their reverse cumulative sums for the adjacent-category logit; for the
  // continuation-ratio logit each level's conditional probability times the
  // probability of passing the levels before it, in logs.
  if (r->model_code == 6) {
    double survival = 0.0;
    for (int32_t i = 0; i < v; ++i) {
      const double eta = values[level(i)];
      values[level(i)] = compute_exp_checked(survival + log_inverse_logit(eta));
      survival += log_inverse_logit(-eta);
    }
    values[level(v)] = compute_exp_checked(survival);
    best = find_index_of_max(values, v + 1);
  }
  if (r->model_code == 5) {
    double run = 0.0;
    for (int32_t i = v - 1; i >= 0; --i) {
      values[level(i)] += run;
      run = values[level(i)];
    }
  }
  if (r->model_code != 6) {
    const double largest = find_vector_max(values, v + 1);
    double sum = 0.0;
    for (int32_t l = 0; l <= v; ++l) sum += values[l] = compute_exp_checked(values[l] - largest);
    scale_vector(values, values, v + 1, 1.0 / sum);
  }
  if (r->model_code == 5) best = find_index_of_max(values, v + 1);

  if (!r->prob_std_errors && !r->lower_limits) return best;
  // Delta method: the gradient of p_j in the parameters.
  double* gradient = coefficients;
  double* derivative = gradient + p;
  for (int32_t j = 0; j <= v; ++j) {
    const double pj = values[j];
    level_probability_gradient(r, values, j, derivative, gradient);
    double q = 0;
    compute_packed_quadratic_form(r->covariance, p, gradient, 1, &q, scratch, 0);
    q = settle_variance(q);
    const bool bad = all_exponent_bits(q);
    if (r->prob_std_errors) r->prob_std_errors[j] = bad ? missing : std::sqrt(q);
    if (r->lower_limits && r->upper_limits) {
      const double w = bad ? 0.0 : z * std::sqrt(q);
      r->lower_limits[j] = bad ? missing : std::fmin(1.0, std::fmax(0.0, pj - w));
      r->upper_limits[j] = bad ? missing : std::fmin(1.0, std::fmax(0.0, pj + w));
    }
  }
  return best;
}
