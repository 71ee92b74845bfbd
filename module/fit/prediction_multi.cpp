// Prediction kernel of the models whose level probabilities are a normalized
// exponential of several linear predictors (generalized, adjacent-category
// and continuation-ratio logits): the linear predictors with their standard
// errors, every level's probability with a delta-method standard error and
// limits, and the most probable level. Outputs are indexed by response
// level; the reference category has the linear predictor 0.
#include <bit>
#include <cmath>
#include <cstring>

#include "module/data/fit_fields.h"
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

// Calls visit(parameter, design value, response function or -1 for all) for
// the intercepts and the slopes of every design column; `scale` is the
// value of the intercept's design column.
template <typename Visit>
void for_each_parameter(const PredictionRequest* r, double scale, Visit visit) {
  const int32_t v = r->intercept_count, m = r->slope_column_count, p = r->parameter_count;
  const bool plain = plain_layout(r);
  const int32_t* counts = (!plain && r->context != nullptr) ? r->context->fit->column_parameter_counts : nullptr;
  for (int32_t i = 0; i < v; ++i) visit(i, scale, i);
  int32_t q = v;
  for (int32_t t = 0; t < m && q < p; ++t) {
    const double x = r->design_row ? r->design_row[t] : 0.0;
    const int32_t n = plain ? v : (counts != nullptr ? counts[t] : 1);
    if (n == v && v > 1) {
      for (int32_t i = 0; i < v && q < p; ++i) visit(q++, x, i);
    } else {
      visit(q++, x, -1);
    }
  }
}

}  // namespace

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
    for_each_parameter(r, r->no_intercept ? 0.0 : s, [&](int32_t q, double x, int32_t f) {
      if (f < 0 || f == i) eta += x * r->estimates[q];
    });
    if (probabilities && values) values[level(i)] = eta;
    if (eta > top) best = level(i);
    top = std::fmax(eta, top);
    if (r->linear_predictors) r->linear_predictors[level(i)] = eta;
    if (r->std_errors && coefficients) {
      std::memset(coefficients, 0, sizeof(double) * static_cast<size_t>(p));
      for_each_parameter(r, r->no_intercept ? 0.0 : 1.0, [&](int32_t q, double x, int32_t f) {
        if (f >= 0 && f != i) return;
        if (r->parameter_status && r->parameter_status[q] == '0') return;
        coefficients[q] = x;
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
  // their reverse cumulative sums for the adjacent-category logit.
  if (r->model_code == 5) {
    double run = 0.0;
    for (int32_t i = v - 1; i >= 0; --i) {
      values[level(i)] += run;
      run = values[level(i)];
    }
  }
  const double largest = find_vector_max(values, v + 1);
  double sum = 0.0;
  for (int32_t l = 0; l <= v; ++l) sum += values[l] = compute_exp_checked(values[l] - largest);
  scale_vector(values, values, v + 1, 1.0 / sum);
  if (r->model_code == 5) best = find_index_of_max(values, v + 1);

  if (!r->prob_std_errors && !r->lower_limits) return best;
  // Delta method: the gradient of p_j in the linear predictors, carried to
  // the parameters through the design.
  double* gradient = coefficients;
  double* derivative = gradient + p;
  const int32_t* categories = r->category_map;
  const int32_t* by_category = r->category_inverse_copy ? r->category_inverse_copy : r->category_inverse;
  auto level_of = [&](int32_t k) { return by_category ? by_category[k] : k; };
  for (int32_t j = 0; j <= v; ++j) {
    const double pj = values[j];
    const int32_t fj = categories ? categories[j] : j;
    std::memset(gradient, 0, sizeof(double) * static_cast<size_t>(p));
    if (r->model_code == 4) {
      for (int32_t k = 0; k < v; ++k) derivative[k] = pj * ((k == fj ? 1.0 : 0.0) - values[level_of(k)]);
    } else if (r->model_code == 5) {
      double cumulative = 0.0;
      for (int32_t l = 0; l < v; ++l) {
        cumulative += values[l];
        derivative[l] = pj * ((l >= fj ? 1.0 : 0.0) - cumulative);
      }
    } else {
      // No derivative is formed for the continuation-ratio logit.
      for (int32_t k = 0; k < v; ++k) derivative[k] = 0.0;
    }
    double total = 0.0;
    for (int32_t k = 0; k < v; ++k) total += derivative[k];
    for_each_parameter(r, r->no_intercept ? 0.0 : s, [&](int32_t q, double x, int32_t f) {
      if (r->parameter_status && r->parameter_status[q] == '0') return;
      gradient[q] += x * (f >= 0 ? derivative[f] : total);
    });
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
