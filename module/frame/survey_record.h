// The survey-design record that the context's survey-design pointer leads
// to, and the operations of the survey subsystem that the lower subsystems
// (the data pass, the result tables) reach through it. The record is filled
// by whoever sets up a survey analysis; this procedure never does, so every
// survey branch is passed over in an ordinary step. The survey state behind
// `state` is the survey subsystem's own (module/survey/survey.h).
#pragma once
#include <cstdint>

struct ProcedureContext;
struct OutputObject;
struct SurveyState;
struct SurveyRecord;

// Weight given to an observation that stays among the design's observations
// without counting (outside the current domain, or dropped for its values).
constexpr double kSurveyMarkerWeight = 1.110223024625157e-11;

// Operations the survey subsystem installs with the record, so that the data
// pass and the result tables call them without including it.
struct SurveyOperations {
  int32_t (*find_observation_stratum_cluster)(ProcedureContext* context, int32_t* stratum, int32_t* cluster);
  int32_t (*compute_survey_global_tests)(ProcedureContext* context, int32_t suppress_printing, int32_t lr_available,
                                         int32_t estimated_slopes, double lr_chisq, double test_df);
  int32_t (*add_domain_columns)(SurveyState* state, OutputObject* table);
  int32_t (*print_survey_design_summary)(SurveyState* state, int32_t selector);
  // In a domain analysis: whether the current input row lies outside the domain.
  int32_t (*observation_outside_domain)(ProcedureContext* context);
  // The t fields of the record for estimate a with standard error b.
  void (*compute_t_statistics)(SurveyRecord* record, double a, double b, double alpha);
  // After a successful fit: the simple-random-sampling pass when asked for,
  // then the Taylor pass; a result above 4 ends the caller's work.
  int32_t (*run_fit_passes)(ProcedureContext* context);
  // In a domain analysis, after the data pass has stored the BY group's
  // observations: the domain's counts and its "DomainSummary".
  int32_t (*summarize_domain)(ProcedureContext* context);
};

struct SurveyRecord {
  int32_t stratum_index_column;   // 0 no strata; -1 to be placed by the record layout; else the record column
  int32_t cluster_index_column;   // the same for the cluster index
  SurveyState* state;
  uint8_t domain_analysis;
  uint8_t srs_pass;               // simple-random-sampling covariance after the next successful fit
  uint8_t taylor_pass;            // Taylor-linearization covariance after every successful fit
  uint8_t domain_columns;         // tables get one "DomainVar" column per domain variable
  uint8_t scale_likelihood;       // likelihood statistics are multiplied by loglik_scale
  int32_t marker_weight_check;
  double denominator_df;
  double loglik_scale;
  double* null_estimates;         // intercept-only parameter vector
  double* null_gradient;          // gradient at null_estimates
  uint8_t show_gradient;
  uint8_t parameter_limits;       // "ParameterEstimates" gets the t-based "LowerCL" and "UpperCL"
  double t_value, t_prob, t_lower, t_upper;
  double f_value, f_prob;
  double design_df;
  uint8_t chisq_only;
  uint8_t adjust_denominator_df;
  double weight_normalizer;
  double domain_weight_sum;
  const SurveyOperations* operations;
};
