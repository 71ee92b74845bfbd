// The records model fitting keeps in the procedure context: the likelihood
// state that every evaluation of -2 log L, gradient and information works on,
// the default sweep request, and the fit fields (observation-record slots,
// response maps, work arrays, convergence values and the fields the
// iteration-history and convergence-status tables are bound to). The data
// pass lays these records out and fills the layout fields once per BY group,
// so they stand here, below model fitting, which reads and writes the rest.
// The frame only names them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

struct ProcedureContext;
struct OutputObject;
struct DesignSpec;

using FitLinkCallback = int32_t (*)(int32_t mode, const double* arguments, void* reserved, double* output);
struct LoglikState;
using LinearPredictorHook = void (*)(LoglikState* state, double* record, double* linear_predictor);

struct LoglikState {
  ProcedureContext* context;
  double* parameters;             // current parameter vector, intercepts first
  double* corner;                 // corner of the bordered matrix (set to 0 by every evaluation)
  double* gradient;               // gradient of log L, or null
  double* information;            // packed information matrix, or null
  double* neg2_loglik;            // -2 log L output
  uint8_t starting_values_given;  // INEST= or INITIAL supplied the start
  uint8_t intercept_barrier;      // ALLOWC1 in effect
  uint8_t derivative_failed;
  char* fit_status;
  char* effect_status;
  uint8_t submodel_number;
  uint8_t firth;
  uint8_t selection_on;
  uint8_t nominal;
  uint8_t unequal_slopes;
  uint8_t no_intercept;
  uint8_t has_offset;
  double singular;
  double barrier_level;
  double* pivot_tolerances;
  double* densities;
  double firth_factor;
  double* weight_scale;
  double* cross_terms;            // cumulative kernel: k intercept-by-slope terms, then a packed m x m block
  double* firth_matrix;
  double* firth_derivs;
  // Firth's penalty's curvature: where a caller wants it (the iterations,
  // the profile search) it points to two packed p x p blocks that receive
  // the penalty's negative Hessian and its positive semidefinite part, and
  // firth_curvature_made says whether they were written; the work space is
  // laid out with the work arrays (null where the model is too large).
  double* firth_curvature;
  double* firth_curvature_work;
  uint8_t firth_curvature_made;
  // The number of pivots that entered the penalty's determinant at the last
  // evaluation: a point where it falls has lost a term of -infinity, not
  // gained a better objective.
  int32_t firth_rank;
  double* category_sums;
  double* inverse_probs;
  double* sweep_work;
  double* nominal_work;
  double* block_storage;          // blocked accumulation of the information over rows, or null
  int32_t block_order;            // largest row length block_storage holds
  double* record;                 // observation record the readers fill
  double* record_with_constant;   // one slot earlier: (1, x)
  void* reader_aux;
  int32_t coding;
  int32_t reader_mode;
  int32_t intercept_count;
  int32_t parameter_count;
  int32_t link_family;
  int32_t* status;
  int32_t record_slots;
  int32_t offset_slot;
  int32_t response_slot;
  int32_t* category_map;
  int32_t* category_inverse;
  int32_t* category_inverse_copy;
  int32_t slope_count;
  int32_t weight_slot;
  int32_t events_trials;
  int32_t newton;
  FitLinkCallback deriv_callback;
  FitLinkCallback link_callback;
  LinearPredictorHook linear_predictor_hook;
  int32_t model_code;
  void* reference_subset;
  DesignSpec* design_spec;
  void* design_functions;
};

// Firth's penalty's curvature: models with more parameters than this get
// none (its work space grows with the cube of their number); the doubles of
// the work space for p parameters, 0 above the limit (third-moment blocks,
// three packed and two square matrices, a row).
constexpr int64_t kFirthCurvatureLimit = 100;
inline int64_t firth_curvature_work_size(int64_t p) {
  if (p > kFirthCurvatureLimit) return 0;
  const int64_t t = p * (p + 1) / 2;
  return p * t + 3 * t + 2 * p * p + p;
}

// Description of one inversion by sweep_with_tolerances; the fit fields keep
// the default request for the full parameter vector.
struct SweepRequest {
  uint64_t reserved;
  double* work;
  double tolerance_factor;
  double* tolerances;
  int32_t intercept_pivots;
  int32_t slope_pivots;
  int32_t main_pivots;
  int32_t extra_rows;
  int32_t forced_pivots;
  int32_t nominal;
  int32_t unequal_slopes;
  char* status_out;
  char* candidates;
  char* subset;
};

// A parameter-name record: 24 bytes, the name's length at byte 8 and the
// address of its text at byte 16.
struct ParameterNameRecord {
  uint64_t reserved;
  int32_t length;
  int32_t reserved2;
  const char* text;
};
static_assert(sizeof(ParameterNameRecord) == 24);

// Fields of the context that model fitting reads and writes, besides the
// likelihood state. Layout fields are set by the data pass of the BY group.
struct FitFields {
  // ---- observation record layout and reader switches ----
  int32_t offset_slot;            // -1 without OFFSET=
  int32_t frequency_slot;
  int32_t weight_slot;
  int32_t response_slot;          // response level index, or events
  int32_t trials_slot;            // -1 without events/trials
  int32_t stratum_slot;           // -1 without a conditional analysis
  int32_t observation_slot;       // -1 without a conditional analysis
  double* record_block;           // working observation buffer: slot 0 the constant, the record from slot 1
  double* response_values;        // response-value buffer handed to the readers
  int32_t reader_mode;
  uint8_t zero_fill;              // design slots start at 0
  uint8_t weight_times_frequency; // weight slot holds weight x frequency
  uint8_t tolerate_failure;       // evaluations return -1 instead of stopping
  uint8_t offset_varies;          // the offset is not constant over the observations
  uint8_t group_fit_failed;       // an evaluation of a BY group's fit failed with its ERROR

  // ---- response levels ----
  int32_t level_count;            // n of the category maps
  int32_t reference_level;
  int32_t* category_map;
  int32_t* category_inverse;
  int32_t* category_inverse_copy;
  int32_t* response_level_map;    // ordered response level of each response function
  double* level_weight_totals;    // k + 1 per-level weight totals, then their sum
  double* level_frequency_totals; // k + 1 per-level frequency totals, then their sum
  double total_frequency;
  double observations_used;
  double weight_scale;            // 1, or the NORMALIZE factor
  double* column_std;             // standard deviation of each design column (m)

  // ---- effects of the model ----
  int32_t effect_count;
  int32_t* effect_first_parameter;
  int32_t* effect_parameter_count;
  int32_t* effect_first_column;
  int32_t* effect_column_count;
  char* effect_status;            // '2' and above: effect not in the model
  int32_t* column_parameter_counts; // per design column: 1, or k with unequal slopes
  int32_t effects_in_model;

  // ---- parameter strings and arrays ----
  char* status_block;             // parameter status string, then the status of the current fit
  char* flag_strings;             // model-membership string, then the second flag string
  char* sweep_control;            // p characters
  char* group_parameter_chars;    // data pass: p characters ('1' estimable)
  double* current_matrix;         // bordered, order p + 1
  uint8_t current_matrix_ready;   // current_matrix and neg2_loglik hold the evaluation at the starting estimates
  double* second_matrix;          // bordered, order p + 1
  double* estimate_work;          // 2p: previous estimates, trial estimates
  double* work_area;              // general work area (the sweep's work vector)
  double* tolerances;             // per-pivot tolerances, never overlapping the work area
  // The saved bordered matrix of the global test. Where a row of a
  // parameter the fit did not estimate meets an estimated one it holds that
  // parameter's dependence as solved on its own terms (dependence_solve.h;
  // 0 for a column the dependence does not hold), or a stored model's
  // (INMODEL=) dependencies.
  double* saved_matrix;
  // The allowances of those dependence coefficients, in the layout of
  // saved_matrix; null when none were found or stored.
  double* saved_allowances;
  double* saved_information;      // saved information for a post-fitting bridge, or null
  double* firth_work_matrix;
  double* firth_step_curvature;   // FIRTH: the iterations' curvature blocks of the current and the trial point
  double* level_work;             // 2 (k + 1): correct-prediction counts, level probabilities
  double* prediction_work;        // 2p scratch of the prediction kernel
  int32_t capacity;
  SweepRequest sweep_template;

  // ---- starting values ----
  double* intercept_only_estimates;
  double* unpenalized_io_estimates;
  double intercept_only_neg2;
  double* constant_values;        // CONSTANT$= values
  int32_t constant_count;
  int32_t seed_count;

  // ---- fit results and convergence ----
  double neg2_loglik;
  double fitted_neg2_loglik;
  // Conditional fits: -2 log L at slopes of 0 and at the estimates, each
  // less the part the offsets fix; their difference is the likelihood-ratio
  // statistic with its digits kept under far offsets.
  double conditional_null_free_neg2;
  double conditional_fitted_free_neg2;
  double global_score;
  int32_t estimated_slope_count;
  int32_t iteration;
  double ridge_value;
  char step_label[8];
  double largest_last_step;
  double last_change;
  double largest_gradient;
  uint8_t iterations_running;
  double separation_threshold;
  int32_t convergence_status;     // Status column
  int32_t null_model;             // NullModel column
  char reason[256];               // Reason column
  // While set, the convergence row waits (its table's template kept) so
  // that fits repeated without some columns print the last one's only.
  uint8_t defer_convergence_row;
  const char* deferred_convergence_template;
  int32_t selection_step;         // selection step number (1 for the first fit)
  int32_t roc_statement;          // current ROC statement number, 0 for the main model
  int32_t conditional_separation;  // last conditional fit: 6 complete, 5 quasi-complete separation, else 0
  // The last fit's Wald chi-square of its estimated slopes from the
  // information itself (the missing value when not kept): where estimates
  // run away the covariance matrix, swamped by the variances of those
  // directions, cannot be inverted back.
  double information_wald;
  uint8_t order_violation;        // the last evaluation found an observation's cumulative predictors decreasing
  uint8_t optimizer_past_limit;   // the optimiser's iteration count is past its limit (set per evaluation)
  uint8_t far_tail_warned;        // the group's log already names a record far in a tail (once per group)
  uint8_t vanished_told;          // the group's log already says the information vanished (once per group)

  // ---- output ----
  OutputObject* history_table;
  OutputObject* convergence_table;
  OutputObject* neg2loglike_table;
  OutputObject* current_output;
  ParameterNameRecord* parameter_names;   // all parameters, intercepts first
  ParameterNameRecord* active_names;      // first name record of the model being fitted
  ParameterNameRecord* compact_names;     // names of the current model's parameters (group pool)
  double chisq_row[3];
  char criterion_text[64];        // Neg2LogLike Criterion column
  char row_id[8];                 // Neg2LogLike RowId column
  char equals[1];                 // Neg2LogLike Equals column
  // ---- fit through the optimisation bridge (bounds, constraints, last status) ----
  void* optimizer_state;          // in the fit work pool
  double* refit_coefficients;     // likelihood-ratio refit under c'b = 0 (p values), else null
  double refit_rhs;               // its right-hand side (0 for the p values)
  uint8_t refit_keeps_start;      // the refit starts at the estimates as given (intercepts not rounded)
  // Equality constraints of a constrained fit (tied intercepts), p
  // coefficients per row; the inversions border the information matrix
  // with them. Set by the fit driver, in the fit work pool.
  double* constraint_rows;
  int32_t constraint_row_count;
  // ---- copies kept after a conditional (STRATA) fit, in the fit work pool ----
  char* conditional_status_copy;          // the parameter status string (k + 1 characters)
  double* conditional_covariance_copy;    // the covariance block (packed, then k + 2 doubles)
  double* conditional_postfit_covariance; // a second copy, made only for a post-fitting bridge
  // The dependencies of the final conditional model, in the layout of
  // saved_matrix (packed, order p): row k of a parameter the fit set to 0
  // holds its coefficients on the earlier estimated ones, over the rows of
  // the informative strata centred within their stratum.
  double* conditional_dependencies;
  // The allowances of those coefficients, in the same layout.
  double* conditional_allowances;

};

// Number of equality-constraint rows of the fit (0 without constraints).
inline int32_t constraint_count(const FitFields* f) {
  return f->constraint_rows != nullptr ? f->constraint_row_count : 0;
}

// Writes the constraint rows below a packed p x p matrix: row p + j holds
// constraint j's coefficients, then zeros over the constraint block.
inline void border_with_constraint_rows(const FitFields* f, int32_t p, double* packed) {
  const int64_t tri = static_cast<int64_t>(p) * (p + 1) / 2;
  for (int64_t j = 0; j < constraint_count(f); ++j) {
    double* row = packed + tri + j * p + j * (j + 1) / 2;
    std::memcpy(row, f->constraint_rows + j * p, sizeof(double) * static_cast<size_t>(p));
    std::memset(row + p, 0, sizeof(double) * static_cast<size_t>(j + 1));
  }
}
