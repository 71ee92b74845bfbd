// Storage of the result tables that lives in the procedure context: the
// shared numeric row and text buffers the table columns are bound to, the
// table objects defined once per step, the parameter-estimate layout shared
// with the odds-ratio table, and the per-fit arrays (standard errors, Wald
// statistics, per-effect Type 3 results) that later steps read.
#pragma once
#include <cstdint>

#include "platform/host_string.h"

struct OutputObject;

// Head of the shared row of doubles the chi-square tables bind to; the frame
// allocates at least max(response levels + 1, 14) doubles behind it.
struct ChiSqRow {
  double element[1];
};

constexpr int32_t kVariableNameBuffer = 32;
constexpr int32_t kReportLabelBuffer = 259;
constexpr int32_t kResponseTextCapacity = 256;

// Parameter-estimate and odds-ratio table layout, one per step.
struct EstimateTables {
  OutputObject* estimates_table;
  OutputObject* odds_ratios_table;
  int32_t variable_width;
  int32_t class_value_count;
  int32_t* class_value_widths;
  int32_t text_width;
  int32_t effect_name_width;
  int32_t effect_width;
  int32_t* clodds_positions;
  uint8_t want_standardized;
  uint8_t want_partial_corr;
  uint8_t want_exp;
  uint8_t want_label;
  char* row_text;
  // The odds-ratio tables' Effect field, effect_width bytes: zero bytes
  // (which the tables show as blanks) beyond the first effect_text_used,
  // which are blanks or the row's text. A row blanks only what the rows
  // before it wrote (clear_effect_text), so a field made wide by a long
  // CLASS value costs memory only as far as the texts reach.
  char* effect_text;
  int32_t effect_text_used;
};

// Row of the classification table (CTABLE), filled row by row by the
// classification printer.
struct ClassificationRecord {
  char control;
  int32_t prior_given;                      // PEVENT= values given
  double prob_level;
  double correct_events;
  double incorrect_nonevents;
  double incorrect_events;
  double correct_nonevents;
  double sensitivity;
  double specificity;
  double correct;
  double false_positive;
  double false_negative;
  double prior_event;
  double ppv;
  double npv;
};

// Row of the model-building summary, written by the selection steps.
struct SummaryRow {
  int32_t step;
  int32_t df;
  int32_t number_in_model;
  double score_chisq;
  double wald_chisq;
  double prob_chisq;
  char entered[kReportLabelBuffer + 1];
  char removed[kReportLabelBuffer + 1];
};

struct ReportFields {
  // Receives each row of the model's odds-ratio table (the odds-ratio plot
  // draws them); null when nothing listens.
  void (*odds_ratio_row_sink)(void* data, const char* label, int32_t length, double estimate, double lower,
                              double upper);
  void* odds_ratio_row_data;
  // Receives the two label lines of the row just sunk (effect and comparison).
  void (*odds_ratio_lines_sink)(void* data, const char* first, int32_t first_length, const char* second,
                                int32_t second_length);
  // Tables defined once per step.
  OutputObject* fit_statistics_table;       // ordinary FitStatistics
  OutputObject* extended_fit_statistics_table;  // one-column FitStatistics of GOF
  // The GOF statistics of the current fit, left by the goodness-of-fit step
  // for the extended FitStatistics table.
  uint8_t gof_statistics;
  double gof_misclassification;
  double gof_ase;
  double gof_wase;
  double gof_efron;
  double gof_mean_difference;
  OutputObject* global_tests_table;
  OutputObject* model_anova_table;          // Type 3 analysis
  OutputObject* class_level_info_table;
  OutputObject* simple_statistics_table;
  OutputObject* classification_table;
  OutputObject* fast_elimination_table;
  OutputObject* model_building_summary_table;
  OutputObject* test_stmts_table;
  OutputObject* output_handle;              // handle of the output being written
  // Bound text buffers.
  char variable_name[kVariableNameBuffer];
  char label[kReportLabelBuffer + 1];
  char response_text[kResponseTextCapacity];
  int32_t response_text_width;
  char formatted_value[kResponseTextCapacity];
  char estimate_type[4];                    // "MLE ", "CMLE", "PMLE"
  double exp_estimate;                      // ExpEst of the current row
  double exp_limits[2];
  // Class-level information: design values of the current row.
  char control_char;
  int32_t class_design_columns;
  double* class_design_values;
  // Per-fit arrays (fit pool), sized for `array_capacity` parameters.
  void* array_pool;                         // pool the arrays came from
  int32_t array_capacity;
  double* std_errors;                       // p
  double* wald_chisq;                       // p
  double* wald_pvalue;                      // p
  double* workspace;                        // (p + 1)(p + 2) / 2
  double* tolerances;                       // p + 1
  double* sweep_work;                       // p + 1
  char* sweep_status;                       // p + 1
  double* type3_wald_results;               // 3 per design function
  int32_t type3_capacity;
  // Switches.
  uint8_t rank_drop_switch;
  uint8_t type3_note_shown;
  uint8_t with_constant;                    // log-likelihood constant is part of the model
  int32_t final_model;
  int32_t model_building_failed;
  int32_t design_row_fill;
  double loglik_constant;                   // sum of the log binomial coefficients
  EstimateTables estimate_tables;
  ClassificationRecord classification_row;
  SummaryRow summary_row;
  char events_trials_outcome[32];           // outcome text of the events/trials syntax
  // Texts of the odds-ratio plot's hidden columns in the odds-ratio limit
  // tables, set by their printers for each row (null: blank).
  HostString* plot_effect_label;            // _EffectLabel
  HostString* plot_statistics;              // _OR_Stats
  HostString* plot_at;                      // _AT
  HostString* plot_unit;                    // _UNIT
  HostString* plot_effect_lines[2];         // _Effect1, _Effect2
  uint8_t test_print_switch;                // some TEST statement has PRINT
  // Association of the last fit, left by fit assessment.
  double concordant2;                       // twice the concordant pair count
  double discordant2;                       // twice the discordant pair count
  int32_t association_bins;                 // probability bins used (0: exact counts)
  uint8_t association_counts_set;           // the counts belong to the last fit
};
