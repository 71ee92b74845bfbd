// Prediction kernel for one linear predictor per response function, and the
// estimability check that callers run before it.
#include "module/fit/prediction.h"

#include <bit>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "module/frame/context.h"
#include "module/numeric/expow.h"
#include "module/numeric/packed.h"
#include "module/numeric/products.h"
#include "module/data/fit_fields.h"
#include "module/data/response_levels.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"

namespace {

// True for an infinity or any NaN: both have all eleven exponent bits set, whatever the sign and
// fraction, so one mask tests for every value that is not finite.
bool all_exponent_bits(double v) {
  return (std::bit_cast<uint64_t>(v) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull;
}

// The parameter that response function i uses for each column, multiplied
// where a multiplier applies, written into c (p doubles).
void several_slope_coefficients(const PredictionRequest* r, int32_t i, double* c, double* eta) {
  // Parameters start after the v intercepts, and a column takes one position when shared or a run
  // of them otherwise. With v = 2 and counts {1, 2}, column 0 uses parameter 2, while column 1
  // uses parameter 3 for i = 0 and 4 for i = 1. At most one entry of c is written per column, so
  // the caller must clear c first. *eta receives the slope part alone, without intercept or
  // offset.
  ProcedureContext* ctx = r->context;
  const int32_t v = r->intercept_count;
  const int32_t m = r->slope_column_count;
  const int32_t* given = ctx ? ctx->fit->column_parameter_counts : nullptr;
  // Without a column-count layout every column has one parameter per
  // response function.
  std::vector<int32_t> own;
  if (given == nullptr) own.assign(static_cast<size_t>(std::max(m, 0)), v);
  const int32_t* counts = given ? given : own.data();
  // Shared slopes given by UNEQUALSLOPES= values act through the
  // multipliers of their design function (the functions cover the design
  // columns in order).
  std::vector<int32_t> function_columns;
  std::vector<const double*> multipliers;
  bool any_multiplier = false;
  int32_t covered = 0;
  const DesignSpec* spec = ctx && ctx->design ? ctx->design->spec : nullptr;
  for (int32_t fn = 0; spec != nullptr && fn < spec->function_count && covered < m; ++fn) {
    const DesignFunction& d = spec->functions[fn];
    if (d.column_count <= 0) continue;
    // The column ranges must join up from column 0. At the first gap the list ends, and covered
    // tells how far it reached.
    if (d.first_column != covered) break;
    function_columns.push_back(d.column_count);
    multipliers.push_back(slope_multipliers(ctx, d.first_column));
    any_multiplier = any_multiplier || multipliers.back() != nullptr;
    covered += d.column_count;
  }
  // With multipliers, the row function walks the columns through the function list and would drop
  // those past its end. An incomplete list therefore makes the loop below add up the terms itself.
  const bool by_functions = !any_multiplier || covered >= m;
  double sum = 0;
  int32_t pos = v;
  for (int32_t j = 0; j < m; ++j) {
    const int32_t count = counts[j];
    const int32_t q = count == 1 ? pos : pos + i;
    double x = r->design_row ? r->design_row[j] : 0.0;
    if (count == 1 && ctx != nullptr)
      if (const double* mult = slope_multipliers(ctx, j)) x *= mult[i];
    if (!by_functions) sum += x * r->estimates[q];
    // A parameter with status '0' gets coefficient 0 and so adds nothing to the variance; the sum
    // for eta is not affected by this test.
    if (c) c[q] = (r->parameter_status && r->parameter_status[q] == '0') ? 0.0 : x;
    pos += count;
  }
  if (by_functions && r->design_row != nullptr)
    sum = compute_linear_predictor_row(r->estimates + v, i, v, counts, r->design_row, m, function_columns.data(),
                                       static_cast<int32_t>(function_columns.size()),
                                       any_multiplier ? multipliers.data() : nullptr);
  *eta = sum;
}

}  // namespace

// The value-initialized request leaves everything not set here at zero or null. That includes
// z_quantile and singular_tolerance, which a caller wanting limits or the estimability check has
// to fill in. The pointers are borrowed from the context and the arguments, so these must outlive
// the request.
PredictionRequest context_prediction_request(ProcedureContext* c, const double* estimates, const double* covariance) {
  PredictionRequest r{};
  const FitFields* f = c->fit;
  r.context = c;
  r.inverse_link = c->inverse_link;
  r.no_intercept = c->noint;
  r.intercept_count = c->intercept_count;
  r.slope_column_count = c->slope_column_count;
  r.parameter_count = c->parameter_count;
  r.category_map = f->category_map;
  r.category_inverse = f->category_inverse;
  r.category_inverse_copy = f->category_inverse_copy;
  r.parameter_status = c->parameter_status;
  r.estimates = estimates;
  r.covariance = covariance;
  r.intercept_scale = 1.0;
  r.several_slopes = c->unequal_slopes;
  r.model_code = c->model_code;
  return r;
}

// Fills whichever output arrays are not null, indexed through category_inverse, and returns the
// most probable level, 0 when probabilities are off, or -2 for single_level. Asking for standard
// errors or limits requires work (2p doubles are touched, the second half as coefficient row),
// covariance and, with one set of slopes, design_row. lower_limits and upper_limits must be given
// together.
int32_t predict_one_observation(PredictionRequest* r) {
  const int32_t v = r->intercept_count;
  const int32_t p = r->parameter_count;
  const int32_t m = r->slope_column_count;
  const double z = r->z_quantile;
  const double missing = numeric_missing_value();
  const bool variance = r->lower_limits || r->std_errors;
  const bool probs = !r->no_probabilities;
  double* c = r->work ? r->work + p : nullptr;
  const double offset = r->offset ? *r->offset : 0.0;
  auto level = [&](int32_t i) { return r->category_inverse ? r->category_inverse[i] : i; };
  double single = 0;
  // With one set of slopes the slope part is the same for every response function, so it is
  // computed once and the loop adds just the intercept.
  if (!r->several_slopes) {
    if (variance) {
      std::memset(c, 0, sizeof(double) * static_cast<size_t>(p));
      for (int32_t j = 0; j < m; ++j) c[v + j] = r->design_row[j];
      if (r->estimated_slope_count < m)
        for (int32_t j = v; j < p; ++j)
          if (r->parameter_status && r->parameter_status[j] == '0') c[j] = 0.0;
      single = compute_dot_product(r->estimates + v, c + v, m) + offset;
      if (!r->no_intercept) c[0] = 1.0;
    } else if (r->design_row) {
      single = compute_dot_product(r->estimates + v, r->design_row, m) + offset;
    } else {
      // Without a design row the caller's fixed_predictor is taken as it is; the offset is not
      // added to it.
      single = r->fixed_predictor;
    }
  }
  // The inverse link gives cumulative probabilities, and differences of neighbours give the
  // individual ones. For v = 2 with cumulative 0.2 and 0.7, the individual values are 0.2, 0.5 and
  // 0.3, so the second level wins. The comparisons are strict, so a tie keeps the earlier level.
  double best = 0, previous = 0;
  int32_t best_level = level(0);
  for (int32_t i = 0; i < v; ++i) {
    double eta;
    if (r->several_slopes) {
      // The coefficient row is rebuilt for each response function, since each uses different slope
      // positions; entries left from the previous one would enter the variance.
      if (variance) std::memset(c, 0, sizeof(double) * static_cast<size_t>(p));
      double part = 0;
      several_slope_coefficients(r, i, variance ? c : nullptr, &part);
      eta = r->estimates[i] + offset + part;
      if (variance && !r->no_intercept) c[i] = 1.0;
    } else {
      eta = single + r->estimates[i];
    }
    const int32_t l = level(i);
    double pi = 0;
    if (probs) {
      pi = r->inverse_link(eta);
      if (i == 0) {
        if (r->individual_probs) r->individual_probs[l] = pi;
        if (r->cumulative_probs) r->cumulative_probs[l] = pi;
        best = pi;
        best_level = l;
      } else {
        const double d = pi - previous;
        if (r->cumulative_probs) r->cumulative_probs[l] = pi;
        if (r->individual_probs) r->individual_probs[l] = d;
        if (d > best) {
          best = d;
          best_level = l;
        }
      }
      previous = pi;
    }
    if (r->linear_predictors) r->linear_predictors[l] = eta;
    if (variance) {
      // The linear predictor of response function i has intercept i alone.
      if (!r->several_slopes && i > 0) {
        // The 1 moves from the first intercept to intercept i for this quadratic form and is put
        // back afterwards, so the slope coefficients are reused without a rebuild.
        c[i] = 1.0;
        c[0] = 0.0;
      }
      double q = 0;
      compute_packed_quadratic_form(r->covariance, p, c, 1, &q, nullptr, 0);
      if (!r->several_slopes && i > 0) {
        c[i] = 0.0;
        c[0] = r->no_intercept ? 0.0 : 1.0;
      }
      // Rounding can leave a zero variance slightly negative, which is taken as 0; a clearly
      // negative one becomes missing. A NaN fails both comparisons and is caught by the exponent
      // test that follows.
      if (q < 0 && q > -1.110223024625157e-13) q = 0;
      else if (q <= -1.110223024625157e-13) q = missing;
      if (all_exponent_bits(q)) {
        if (r->std_errors) r->std_errors[l] = missing;
        if (r->lower_limits) {
          r->lower_limits[l] = missing;
          r->upper_limits[l] = missing;
        }
      } else {
        const double se = std::sqrt(q);
        if (r->std_errors) r->std_errors[l] = se;
        if (r->lower_limits) {
          double lo = eta - z * se, hi = eta + z * se;
          // Limits are formed on the linear predictor and then carried through the inverse link,
          // so they belong to the cumulative probability, not the individual one. With a logistic
          // link, eta = 0, se = 0.5 and z = 1.96 give -0.98 and 0.98, hence about 0.273 and 0.727.
          // With probabilities off they stay on the linear predictor scale.
          if (probs) {
            lo = r->inverse_link(lo);
            hi = r->inverse_link(hi);
            if (lo < 0) lo = 0;
            if (hi > 1) hi = 1;
            if (i > 0) {
              if (lo > 1) lo = 1;
              if (hi < 0) hi = 0;
            }
          }
          r->lower_limits[l] = lo;
          r->upper_limits[l] = hi;
        }
      }
    }
  }
  // The last category has no linear predictor of its own and takes what remains up to 1, so the
  // output arrays and category_inverse need v + 1 entries.
  const int32_t last = level(v);
  if (probs) {
    const double d = 1.0 - previous;
    if (r->individual_probs) r->individual_probs[last] = d;
    if (r->cumulative_probs) r->cumulative_probs[last] = 1.0;
    if (d > best) best_level = last;
  }
  if (r->linear_predictors) r->linear_predictors[last] = missing;
  if (r->std_errors) r->std_errors[last] = missing;
  if (r->lower_limits) {
    // The last cumulative probability is 1 by construction, so both its limits are 1; when
    // cumulative probabilities are not being produced there is nothing to bound and they are
    // missing.
    const bool ones = r->cumulative_probs && probs;
    r->lower_limits[last] = ones ? 1.0 : missing;
    r->upper_limits[last] = ones ? 1.0 : missing;
  }
  if (r->single_level) return -2;
  return probs ? best_level : 0;
}

// `slopes` points past the intercepts, and pos advances by each column's count to find its first
// parameter. When multipliers are given, the function column counts must add up to at least m, as
// columns beyond them contribute nothing.
double compute_linear_predictor_row(const double* slopes, int32_t i, int32_t stride, const int32_t* counts,
                                    const double* x, int32_t m, const int32_t* function_columns,
                                    int32_t function_count, const double* const* multipliers) {
  if (m <= 0) return 0.0;
  double sum = 0;
  int32_t pos = 0;
  if (multipliers) {
    int32_t j = 0;
    for (int32_t fn = 0; fn < function_count; ++fn) {
      for (int32_t kcol = 0; kcol < function_columns[fn] && j < m; ++kcol, ++j) {
        if (counts[j] == 1) {
          double term = slopes[pos] * x[j];
          // A function's multipliers are stored column after column, stride values each: with
          // stride 3, its second column (kcol = 1) for i = 2 reads entry 5.
          if (multipliers[fn]) term *= multipliers[fn][i + kcol * stride];
          sum += term;
        } else {
          sum += slopes[pos + i] * x[j];
        }
        pos += counts[j];
      }
    }
    return sum;
  }
  for (int32_t j = 0; j < m; ++j) {
    sum += (counts[j] == 1 ? slopes[pos] : slopes[pos + i]) * x[j];
    pos += counts[j];
  }
  return sum;
}

// Both H and the rows lose whole columns, while the rows of H stay as they are. Effects whose
// status is '0' or '1' are kept. Outside effect selection nothing is changed.
void remove_excluded_effects_from_rows(ProcedureContext* ctx, int32_t n, int32_t row_count, double* rows, double* h) {
  const FitFields* f = ctx->fit;
  if (!ctx->loglik->selection_on || f->effect_status == nullptr || n <= 0) return;
  // The rows have one intercept column per intercept only with one set of
  // slopes of a cumulative model; several sets of slopes (or a nominal
  // response) have a single intercept column.
  const bool several = ctx->nominal_response || ctx->unequal_slopes;
  // d is the number of intercept columns ahead of the effects: with three intercepts and one set
  // of slopes, an effect whose first column is 2 begins at column 5.
  const int32_t d = ctx->ordinal_response && !several ? ctx->intercept_count : 1;
  for (int32_t fn = 0; fn < f->effect_count; ++fn) {
    if (f->effect_status[fn] <= '1') continue;
    for (int32_t col = 0; col < f->effect_column_count[fn]; ++col) {
      const int32_t at = f->effect_first_column[fn] + d + col;
      if (at < 0 || at >= n) continue;
      for (int32_t i = 0; i < n; ++i) h[static_cast<int64_t>(i) * n + at] = 0.0;
      for (int32_t r = 0; r < row_count; ++r) rows[static_cast<int64_t>(r) * n + at] = 0.0;
    }
  }
}

// A result of 0 also covers the cases where no check was asked for or no workspace was given. The
// row is built in the fit's work area, overwriting its first n doubles.
int32_t check_prediction_estimable(ProcedureContext* ctx, PredictionRequest* r) {
  if (ctx->estimability_check != '1' || !r->check_estimable || !r->contrast_workspace) return 0;
  const ContrastWorkspace* ws = static_cast<const ContrastWorkspace*>(r->contrast_workspace);
  const int32_t n = *ws->dimension;
  const int32_t v = r->intercept_count;
  const int32_t m = r->slope_column_count;
  double* row = ctx->fit->work_area;
  std::memset(row, 0, sizeof(double) * static_cast<size_t>(n));
  // The coefficient row of the prediction: the first intercept (a setting
  // of CLASS levels is estimable only together with it under the
  // less-than-full-rank coding), then the design row.
  if (!r->no_intercept && v > 0 && n > 0) row[0] = 1;
  for (int32_t j = 0; j < m && v + j < n; ++j) row[v + j] = r->design_row[j];
  double* h = ws->h;
  // H is restored from the saved copy behind it on each call, because the loop below clears
  // columns in place and the excluded effects may differ next time.
  std::memcpy(h, h + static_cast<int64_t>(n) * n, sizeof(double) * static_cast<size_t>(n) * n);
  if (ctx->loglik->selection_on && ctx->fit->effect_status) {
    const int32_t d = ctx->ordinal_response ? v : 1;
    for (int32_t fn = 0; fn < ctx->fit->effect_count; ++fn) {
      if (ctx->fit->effect_status[fn] <= '1') continue;
      for (int32_t col = 0; col < ctx->fit->effect_column_count[fn]; ++col) {
        const int32_t at = ctx->fit->effect_first_column[fn] + d + col;
        if (at >= n) continue;
        for (int32_t i = 0; i < n; ++i) h[static_cast<int64_t>(i) * n + at] = 0.0;
        row[at] = 0.0;
      }
    }
  }
  // A row holding a missing or infinite value counts as not estimable, before any arithmetic with
  // H.
  for (int32_t j = 0; j < n; ++j)
    if (all_exponent_bits(row[j])) return 1;
  return row_reproduced_by(row, n, h, ws->allowance, n, r->singular_tolerance) ? 0 : 1;
}
