// Survey-design variance: the survey state behind the survey-design record,
// the stratum and cluster of each observation, the Taylor-linearization and
// simple-random-sampling covariances with their score-contribution kernels,
// the Rao-Scott global tests, the survey summary tables and the domain
// columns. Everything here runs only when the context carries a survey
// record (module/frame/survey_record.h), which only the test entry of
// module/survey/entry.h sets up.
#pragma once
#include <cstdint>

#include "module/frame/survey_record.h"

struct VariableDescriptor;

struct InputBinding;
struct ModelVariableInfo;
struct VariableDescriptor;

// One strata or cluster variable.
struct SurveyVariable {
  int32_t number;                 // variable number in the input data set (from 1)
  uint8_t character;              // character variable
  int32_t length;                 // raw length in bytes (8 for a numeric variable)
  uint32_t key;                   // key of the variable in level_dictionary
  uint32_t blank_level_allowed;   // a blank formatted value is looked up instead of excluding the row
  uint8_t formatted_key;          // look the value up by its formatted text (tag 1217), else 1218
  int32_t formatted_length;       // width of the formatted text
  const char* name;               // name, for the summary tables
  int32_t name_length;
  const char* const* levels;      // level texts, by level identifier - 1
  const VariableDescriptor* descriptor;  // the data set's descriptor (domain variables)
  double value;                   // numeric value slot of "StrataInfo"
  char text[64];                  // character value buffer of "StrataInfo"
};

// The current domain record (its counts and the domain-variable value slots).
struct SurveyDomain {
  int32_t counts[4];              // observations, not in the domain, used in it, frequencies used in it
  double weight_sum;
  double total;
  int32_t variable_count;
  const SurveyVariable* variables;
  double* values;                 // one numeric slot per domain variable
  char* texts;                    // 256 characters per domain variable
  const char* const* levels;      // the current domain's level per variable (null: not part of it)
  InputBinding* binding;          // loads the current row's formatted domain values into buffer
  char* buffer;                   // formatted_length characters per domain variable, 8-aligned
};

// Covariance record of a domain analysis.
struct SurveyDomainCovariance {
  double* design_covariance;
  double* null_score_covariance;
  double* srs_covariance;
};

// How the variances are estimated, as the "VarianceEstimation" summary shows
// it: the method and the counts, texts and switches of its entries.
struct SurveyVarianceMethod {
  int32_t method;                 // 1 Taylor series, 2 balanced repeated replication, 6 jackknife, ...
  int32_t method5_count;          // shown for method 5
  int32_t base_count;             // shown for every method but 1
  uint8_t has_method6_text;       // method 6: a text ...
  int32_t method6_text_length;
  const char* method6_text;
  uint8_t has_method6_double;     // ... and a double
  double method6_double;
  uint8_t two_text;               // the fixed two-text entry
  uint8_t state_text;             // the survey state's text (method_text below)
  uint8_t replace_method_text;    // another text in place of the method's
};

struct SurveyState {
  ProcedureContext* context;      // the step's context: output manager, NOPRINT, WEIGHT switch, record
  uint8_t population_totals_given;
  uint8_t use_alt_obs_count;      // NOMCAR
  uint8_t keep_missing;
  double overall_rate;
  uint8_t force_sandwich;
  double adjust_bound;
  double deff_floor;
  int32_t sort_records;
  char blank_text[256];
  uint8_t has_strata;
  SurveyVariable* strata_vars;
  int32_t strata_var_count;
  int32_t strata_count;
  InputBinding* value_binding;
  char* value_buffer;
  double* stratum_totals;
  double* stratum_rates;          // indexed by stratum index
  double* stratum_cluster_counts;
  double* stratum_obs_counts;
  int32_t* strata_level_ids;
  int32_t* cluster_level_ids;
  int32_t* stratum_key;           // key buffer of the stratum being listed
  uint8_t has_clusters;
  SurveyVariable* cluster_vars;
  int32_t cluster_var_count;
  int32_t cluster_count;
  int32_t error_code;
  uint8_t rates_given;
  double obs_count;
  const SurveyVarianceMethod* variance_method;  // null: Taylor series
  int32_t subtracted_count;       // shown subtracted from the base count when not 0
  int32_t method_text_length;     // the text the method record's state_text shows
  const char* method_text;
  char* saved_status;
  uint8_t saved_status_ready;
  uint8_t df_exceeds_rank;
  SurveyDomain* current_domain;
  uint8_t reuse_covariance;
  uint8_t copy_stored_covariance;
  uint8_t show_matrices;
  uint8_t debug_log;
  double* stored_covariance;
  SurveyDomainCovariance* domain_covariance;
  OutputObject* strata_info_table;
  OutputObject* strata_info_handle;
  OutputObject* level_dictionary;
  OutputObject* strata_index;
  OutputObject* cluster_index;
  OutputObject* domain_summary_factoid;
  OutputObject* variance_estimation_factoid;
  int32_t link_kind;              // 0 logit, 1 probit, 2 complementary log-log, 3 generalized logit
  int32_t parameter_count;
  double* score_covariance;       // G at the estimates (kernel order)
  double* bread;                  // A (kernel order)
  double* null_score_covariance;  // G at null_estimates (model order)
  double* null_information;       // information at null_estimates (kernel order)
  int32_t variance_adjustment;    // 1 (n-1)/(n-p), 2 with the small-sample adjustment, 3 neither
  int32_t correction_order;       // Rao-Scott: 0 none, 1 first order, 2 second order
  uint8_t correction_order_given;
  double* srs_covariance;
  double mean_design_effect;
  double design_effect_cv2;
  double alt_obs_count;
  int32_t prepared_group;         // BY group whose arrays the entry last set up
};

// The variance-method code of the state (1 without a method record).
inline int32_t variance_method_code(const SurveyState* st) {
  return st->variance_method != nullptr ? st->variance_method->method : 1;
}

// ---- score-contribution kernels ----------------------------------------------
int32_t accumulate_cumulative_derivs(const double* x, double offset, double f, double w, int32_t level,
                                     const double* beta, double* density, int32_t q, int32_t s, int32_t R,
                                     double* probability, double* cumulative, double* D, double* score, double* W,
                                     int32_t link, uint8_t noint, uint8_t events_trials, int32_t design_code,
                                     const int32_t* level_map);
int32_t accumulate_glogit_derivs(const double* x, double offset, double f, double w, int32_t level,
                                 const double* beta, const int32_t* level_map, int32_t s, int32_t d,
                                 double* probability, double* D, double* score, double* W, uint8_t accumulate,
                                 uint8_t noint, uint8_t events_trials, int32_t design_code);
void update_packed_rank_one(double* A, const double* v, double c, int32_t n);
void scale_vector_skip_missing(double* x, double c, int64_t n);
void combine_vectors_skip_missing(double* y, const double* x, double a, double b, int32_t n);
int32_t invert_packed_by_sweep(int32_t n, int32_t m, double* A, char* status, double* tolerances, double* work,
                               double singular);

// ---- the passes -------------------------------------------------------------
int32_t find_observation_stratum_cluster(ProcedureContext* context, int32_t* stratum, int32_t* cluster);
int32_t compute_taylor_covariance(ProcedureContext* context);
int32_t compute_srs_covariance(ProcedureContext* context, SurveyRecord* record);
int32_t compute_survey_global_tests(ProcedureContext* context, int32_t suppress_printing, int32_t lr_available,
                                    int32_t estimated_slopes, double lr_chisq, double test_df);
double compute_score_chisq_by_sweep(ProcedureContext* context, const double* v, const double* M, const char* status);

// ---- tables -----------------------------------------------------------------
int32_t print_survey_design_summary(SurveyState* state, int32_t selector);
void print_strata_info(SurveyState* state);
int32_t add_domain_columns(SurveyState* state, OutputObject* table);
int32_t set_current_domain_values(SurveyState* state);
// Whether the current input row lies outside the current domain.
int32_t observation_outside_domain(ProcedureContext* context);
// The design-based t statistic of estimate a with standard error b into the
// record's t fields (value, two-sided p-value, limits at alpha).
void compute_survey_t_statistics(SurveyRecord* record, double a, double b, double alpha);

// After a successful fit: the simple-random-sampling pass when asked for,
// then the Taylor pass; a result above 4 ends the caller's work.
int32_t run_survey_fit_passes(ProcedureContext* context);
// In a domain analysis: counts the stored observations of the BY group in
// and outside the domain and emits "DomainSummary".
int32_t summarize_domain(ProcedureContext* context);

// The operations installed with every survey record.
extern const SurveyOperations kSurveyOperations;
