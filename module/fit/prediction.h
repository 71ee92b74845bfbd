// Prediction for one linear predictor per response function (binary and
// cumulative models): linear predictors, cumulative and individual
// probabilities, standard errors and limits, the most probable level; the
// estimability check of a design row and the slope part of a linear
// predictor in the several-slope layout.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct DesignSpec;

struct PredictionRequest {
  ProcedureContext* context;
  double (*inverse_link)(double);
  uint8_t individual_wanted;
  uint8_t no_probabilities;
  uint8_t check_estimable;
  uint8_t check_settings;
  uint8_t no_intercept;
  uint8_t single_level;
  uint8_t generalized_logit;
  uint8_t several_slopes;
  int32_t intercept_count;
  int32_t slope_column_count;
  int32_t parameter_count;
  int32_t* category_map;
  int32_t* category_inverse;
  int32_t estimated_slope_count;
  int32_t* category_inverse_copy;
  const char* parameter_status;
  const double* estimates;
  const double* design_row;
  const double* offset;
  double fixed_predictor;
  double* individual_probs;
  double* cumulative_probs;
  double* lower_limits;
  double* upper_limits;
  double* work;
  const double* covariance;
  double* linear_predictors;
  double* std_errors;
  double* prob_std_errors;
  double intercept_scale;
  double z_quantile;
  double singular_tolerance;
  int32_t model_code;
  void* contrast_workspace;
  DesignSpec* contrast_spec;
};

int32_t predict_one_observation(PredictionRequest* request);
// A request filled from the context's fitted model (counts, level maps,
// parameter status, link, model code) for the given estimates and
// covariance, with intercept scale 1; the caller adds rows and outputs.
PredictionRequest context_prediction_request(ProcedureContext* context, const double* estimates,
                                             const double* covariance);
// The kernel of the generalized, adjacent-category and continuation-ratio
// logits (model codes 4 to 6); `work` holds 2p + intercepts doubles.
int32_t predict_one_observation_multi(PredictionRequest* request);

// Gradient in the parameters (p doubles into `gradient`) of the probability
// of level j of a model with several linear predictors (model codes 4 to 6),
// given every level's probability; `derivative` is scratch of v doubles.
// Parameters the request's status marks '0' get 0.
void level_probability_gradient(const PredictionRequest* request, const double* probs, int32_t j,
                                double* derivative, double* gradient);

// The several-slope layout's per-column parameter counts (1 shared, v per
// response function) and, per design function, an optional multiplier vector.
struct SlopeColumnLayout {
  const int32_t* column_parameter_counts;
  int32_t function_count;
  const int32_t* function_column_counts;
  const double* const* multipliers;   // per design function, or null
};

double compute_linear_predictor_row(const double* slopes, int32_t response_function, int32_t stride,
                                    const int32_t* column_parameter_counts, const double* design_row, int32_t m,
                                    const int32_t* function_column_counts, int32_t function_count,
                                    const double* const* multipliers);

// The coefficient rows of the estimability test: the matrix H (k x k, by rows)
// of the contrast computations followed by its saved copy.
struct ContrastWorkspace {
  int32_t* dimension;
  double* h;
  const double* allowance;  // the allowances of H's entries, k x k by rows (null: none)
};
// 1 when the request's design row is not estimable, else 0.
int32_t check_prediction_estimable(ProcedureContext* context, PredictionRequest* request);
// During effect selection: the columns of the effects outside the current
// model are set to 0 in H (width x width, by rows) and in each of the
// row_count coefficient rows (width doubles each).
void remove_excluded_effects_from_rows(ProcedureContext* context, int32_t width, int32_t row_count, double* rows,
                                       double* h);
