// Result tables of a fit: the definers the output set-up calls once per step,
// the printers of one reported fit (fit statistics, global tests, Type 3
// analysis, parameter estimates, odds ratios, dependency equations), the
// note senders and the Wald-test services they rest on.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct ProcedureContext;
struct MemoryPool;
struct OutputObject;
struct HostString;
struct EstimateTables;

// ---- table definers (output set-up) -----------------------------------------
void define_chisq_test_table(ProcedureContext* context, OutputObject** slot, HostString* name, HostString* label,
                             double* row, char* effect_text, int32_t effect_width);
void define_class_level_info_table(ProcedureContext* context);
void define_global_tests_table(ProcedureContext* context);
void define_fit_statistics_table(ProcedureContext* context, int32_t neg2loglike);
void define_neg2loglike_table(ProcedureContext* context);
// The -2 log L of a model without slopes or without effects, under
// events/trials with and without the log binomial coefficients.
void print_neg2loglike_table(ProcedureContext* context);
int32_t define_simple_statistics_table(ProcedureContext* context);
void define_classification_table(ProcedureContext* context);
void define_fast_elimination_table(ProcedureContext* context);
void define_model_building_summary_table(ProcedureContext* context);
// Returns the table; the caller keeps it with the scale request.
OutputObject* define_goodness_of_fit_table(ProcedureContext* context, double* row);
int32_t define_test_stmts_table(ProcedureContext* context, int32_t print_switch, int32_t label_width);
// kind 0: model effects with Wald statistics (the Type 3 table).
void define_effect_test_table(ProcedureContext* context, int32_t kind, OutputObject** slot);

// ---- descriptive output --------------------------------------------------------
void print_nobs_table(ProcedureContext* context, int32_t weighted, int32_t normalize);

// ---- one reported fit -----------------------------------------------------------
int32_t print_fit_results(ProcedureContext* context, double* covariance, int32_t mode);
void print_type3_analysis(ProcedureContext* context);
void print_type3_analysis_lmatrix(ProcedureContext* context);
void define_estimate_tables(ProcedureContext* context, EstimateTables* tables);
void define_parameter_estimates_table(ProcedureContext* context, EstimateTables* tables);
int32_t print_parameter_estimates(ProcedureContext* context, int32_t mode, double* estimates, const double* std_errors,
                                  const int32_t* widths);
int32_t set_class_value_columns(ProcedureContext* context, EstimateTables* tables, double* estimates,
                                const double* std_errors, double* chisq, double* pvalue, int32_t intercepts);
void define_odds_ratios_table(ProcedureContext* context, EstimateTables* tables, const int32_t* widths);
void print_odds_ratios(ProcedureContext* context, EstimateTables* tables, const double* estimates,
                       const double* covariance, const int32_t* widths);
// Column dynamics: the widths of the class-value columns of a parameter
// table, and the width of the Effect column of an odds-ratio table.
void set_class_value_labels(const EstimateTables* tables, OutputObject* table);
void set_effect_width_dynamic(OutputObject* table, int32_t width);
// Parameter column text (effect name, then the CLASS levels) of a column of
// a design function, into the estimate tables' row text.
void put_parameter_row_text(ProcedureContext* context, EstimateTables* tables, int32_t function, int32_t column);
// Response level of response function j (the reference level skipped), trimmed.
std::string_view response_level_text(const ProcedureContext* context, int32_t function);

// ---- odds ratios of the model's main effects ---------------------------------------
// 0 when odds ratios can be formed for the design function; otherwise the
// reason: 64 interaction, 2 constructed effects, 16 coding neither EFFECT nor
// REFERENCE, 32 CLASS variable also in another effect, 8 continuous variable
// also in another effect (12 when an ODDSRATIO statement names it).
int32_t classify_effect_for_odds_ratio(const ProcedureContext* context, int32_t function);
// Reference level of a CLASS main effect (the last level under GLM coding), -1 otherwise.
int32_t odds_ratio_reference_level(const ProcedureContext* context, int32_t function);
int32_t odds_ratio_column_level(const ProcedureContext* context, int32_t function, int32_t column);
// Log odds ratio of a column's level against the reference level (or of a
// unit change of a continuous variable) and its standard error; false when
// the column gives none (reference column, parameter not estimated). With
// several response functions `response_function` chooses whose parameters.
// Rows of odds ratios per column of a block: one per response function when
// its slopes differ by response function (its own or through values).
int32_t odds_ratio_functions(const ProcedureContext* context, int32_t function);
// The multiplier of column `column` of a block in response function
// `response_function` (slopes given by values), 1 when it has none.
double odds_ratio_multiplier(const ProcedureContext* context, int32_t function, int32_t column,
                             int32_t response_function);
// The log odds ratio of a column of an eligible block and its standard
// error; false when the column has no odds ratio. `estimable` (when given)
// says whether the fit determines it (combination_estimable of its
// coefficients).
bool parameter_log_odds_ratio(const ProcedureContext* context, int32_t function, int32_t column,
                              const double* estimates, const double* covariance, double* log_or, double* se,
                              int32_t response_function = 0, bool* estimable = nullptr);
// The Effect text of that odds ratio into the estimate tables' effect text.
void put_odds_ratio_effect_text(ProcedureContext* context, EstimateTables* tables, int32_t function, int32_t column);
// Blanks the Effect field as far as earlier rows wrote, then puts `name` at
// its start.
void put_effect_name(EstimateTables* tables, std::string_view name);
// The comparison of a CLASS effect's column for the odds-ratio plot, with
// trimmed levels ("a vs b"); empty for other effects.
std::string odds_ratio_comparison_text(ProcedureContext* context, int32_t function, int32_t column);
// An odds ratio as the log names it: effect and comparison with trimmed
// levels, and the response level of a function of its own (-1: none).
std::string odds_ratio_row_text(ProcedureContext* context, int32_t function, int32_t column, int32_t response);

// ---- confidence-limit tables (CLPARM=, CLODDS=, UNITS) -------------------------------
OutputObject* define_clparm_table(ProcedureContext* context, int32_t profile, double alpha, double* row);
OutputObject* define_clodds_table(ProcedureContext* context, int32_t profile, int32_t combined, double alpha,
                                  double* row);

// The equations of the dependencies among the parameters that `swept`
// holds (parameter_dependence): the fit's own matrix, or a matrix of the
// caller's whose dependence entries solve_dependences wrote.
void print_equation_table(ProcedureContext* context, const char* status, const double* swept);

// ---- notes ----------------------------------------------------------------------
int32_t print_output_note(OutputObject* object, HostString* key, HostString* text, int32_t kind);
int32_t print_output_note_alt(OutputObject* object, HostString* key, HostString* text, int32_t kind);
int32_t print_output_lines(OutputObject* object, int32_t value, uint8_t flag, HostString* text, int32_t kind,
                           int32_t second_kind);
// Note listing the effects whose status character equals ("EQUAL") or is
// below ("LESS", with the intercepts first) the given character.
void print_effects_in_model_note(ProcedureContext* context, const char* word, char status);
// Message 2010: the plots named by `plots` are not drawn because the BY
// group has more observations than MAXPOINTS=; in the log and, where the
// plots would be, in the step's output. `severity` is 3 (a NOTE) or 2 (a
// WARNING, where the step's status is raised for it); `advice` follows
// the advice on MAXPOINTS=NONE.
void note_plots_over_maxpoints_limit(ProcedureContext* context, int32_t severity, const std::string& plots,
                                     const std::string& advice = "");

// ---- Wald tests ----------------------------------------------------------------
void compute_type3_wald_tests(ProcedureContext* context);
// The Wald chi-square of the D rows l (p values each, altered: entries of
// parameters the fit set to 0 are cleared) by the bordered sweep of
// [L V L' | L b]; triple receives the chi-square, its p-value and the
// degrees of freedom (the pivots the sweep accepts; with none, -0 and a
// missing p-value).
void rows_wald_test(ProcedureContext* context, double* l, int32_t D, int32_t p, MemoryPool* pool, double* triple);
// The Wald test that the parameters marked in `chosen` (one byte per
// parameter) are 0, when the fit does not determine all of them: reduced to
// the part it determines, into triple, and true. False when every chosen
// parameter is determined: the caller's sweep of them gives the test.
bool reduced_parameter_wald(ProcedureContext* context, const uint8_t* chosen, double* triple);
double get_special_missing_i();
double get_special_missing_a();
double compute_clamped_exp_limit(double source, double bound);
