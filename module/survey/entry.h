// The way into a survey analysis. The statements of this procedure never set
// up a survey design; this entry, meant for the tests, names a design to be
// attached to the next step that runs in this process: its strata and
// cluster variables with their levels, the sampling rates per stratum and
// the variance options. The step's WEIGHT statement gives the weights.
#pragma once
#include <cstdint>

struct ProcedureContext;

struct SurveyDesignVariable {
  const char* name;
  int32_t level_count;
  const char* const* levels;    // the formatted values, without blanks around them
};

struct SurveyDesignRequest {
  const SurveyDesignVariable* strata;
  int32_t strata_count;
  const SurveyDesignVariable* clusters;
  int32_t cluster_count;
  // Sampling rate of each combination of strata levels, the first strata
  // variable's level varying slowest (none: no finite population correction).
  const double* stratum_rates;
  uint8_t rates_given;
  double overall_rate;            // rate of an unstratified design
  int32_t variance_adjustment;    // 1 (n - 1)/(n - p), 2 with the small-sample adjustment, 3 none
  double adjust_bound, deff_floor;
  int32_t correction_order;       // Rao-Scott: 0, 1, 2
  uint8_t correction_order_given;
  uint8_t chisq_only;
  uint8_t force_sandwich;
  uint8_t keep_missing;
  double design_df;               // degrees of freedom of the design's t and F statistics;
                                  // 0: the units (clusters, or observations) less the strata
  // Domain analysis: the domain variables and the current domain, one level
  // text per domain variable (null for a variable that does not define it).
  // Observations outside the domain stay in the design with a negligible
  // weight; the tables carry the domain variables' columns.
  const SurveyDesignVariable* domains;
  int32_t domain_count;
  const char* const* domain_levels;
  uint8_t print_strata_info;      // list the strata ("StrataInfo") after each fit
  uint8_t parameter_limits;       // t-based confidence limits in "ParameterEstimates"
};

// Names the design of the next step (null: none). The request must live
// until that step has run; it is used once.
void set_survey_design_request(const SurveyDesignRequest* request);

// Called by the procedure run before the statements: the step's context
// carries a survey-design record from the start (so that the statements
// pass over what a survey analysis does not do).
void announce_survey_design(ProcedureContext* context);
// Called by the procedure run after the statements: attaches the requested
// design, if any, to the step's context.
void attach_survey_design(ProcedureContext* context);
