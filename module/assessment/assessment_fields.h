// What fit assessment keeps in the procedure context: the association of
// predicted probabilities and observed responses of the last fit (pair counts,
// probability bins), the equal-slopes score statistic, and the sorted
// probability records of the last association pass. Group arrays come from
// the BY-group pool and are forgotten when a new group starts.
#pragma once
#include <cstdint>

#include "module/frame/assessment_requests.h"

struct OutputObject;

// One observation of the association pass: for a single-trial response the
// response level (as a double) and the case weight; for events/trials the
// event weight and the nonevent weight.
struct HostString;

struct RocProbRecord {
  double response;
  double probability;
  double weight;
  double case_number;
};
static_assert(sizeof(RocProbRecord) == 32);

// One ROC curve of the BY group: its label, area and pair counts, its points
// (cutpoint, sensitivity, 1 - specificity; the first point is (0, 0) at
// cutpoint 1), and the placement components of its records in case-number
// order (two per record for events/trials) for the comparisons.
struct RocCurve {
  const char* label;
  int64_t label_length;
  double area;
  double triple[3];               // discordant, tied, concordant
  double events;                  // X
  double nonevents;               // W
  int64_t point_count;
  double* probability;
  double* sensitivity;
  double* one_minus_specificity;
  // Counts of each point and the case number of its group's first record.
  double* positives;
  double* false_negatives;
  double* false_positives;
  double* negatives;
  double* case_numbers;
  int64_t record_count;
  double* components;
};

// The further goodness-of-fit tests of the GOF option for the current fit:
// the accumulator of the Osius-Rojek terms and the results.
struct GofTests {
  uint8_t active;                 // set up for this fit
  uint8_t binary;
  uint8_t done;                   // the tests were computed
  uint8_t statistics;             // the fit statistics were computed (not NOSTAT)
  uint8_t stukel_done;            // not under FIRTH
  double* c_vector;               // p: Osius-Rojek estimation terms
  double variance;                // Osius-Rojek variance terms
  double profiles;
  double pearson;
  double misclassification, rss, ase, wase, mean_difference, efron;
  double im, im_diagonal, rss_z, osius_rojek_z, spiegelhalter_z, stukel;
  int32_t im_df, im_diagonal_df, stukel_df;
};

struct AssessmentFields {
  // ---- step lifetime ----
  OutputObject* cumulative_model_test_table;  // "CumulativeModelTest", defined at first use
  OutputObject* lackfit_table;                // "LackFitChiSq", defined at first use
  char** lackfit_levels;          // response level texts met by the partitions of the BY groups, in that order
  int32_t lackfit_level_count;
  int32_t lackfit_level_capacity;

  // ---- BY-group lifetime ----
  int32_t bin_count;              // probability bins of the association (0: exact pair counts)
  int32_t bin_levels;             // levels per bin row (intercepts + 1)
  double* bin_table;              // bin_count rows of bin_levels weights
  double equal_slopes_chisq;      // score statistic of the equal-slopes test (missing when not computed)
  uint8_t equal_slopes_done;      // the statistic belongs to the last fit
  double likelihood_ratio;        // -2 log L of the intercept-only fit minus that of the model
  double* slope_work;             // bordered information and per-observation vectors of the test
  int64_t slope_work_size;
  RocProbRecord* records;         // sorted records of the last association pass
  int64_t record_count;
  int64_t record_capacity;
  double last_area;               // area under the ROC curve of the last pass
  double* sorted_estimates;       // the estimates whose predictions the sorted records hold
  int32_t sorted_estimate_count;  // (records_sorted: they still do; any other collection clears it)
  int32_t sorted_estimate_capacity;
  uint8_t records_sorted;
  uint32_t sorted_settings;       // link, intercept, offset and ROC options they were made with
  GofTests gof;                   // further goodness-of-fit tests of the last fit
  RocCurve* curves;               // ROC curves of the group: the model's, then the ROC statements'
  int32_t curve_count;
  int32_t curve_capacity;
  HostString** step_curves;       // graph data of the ROC curve of each selection step
  int32_t step_curve_count;
  int32_t step_curve_capacity;

  // ---- OUTROC= (step lifetime) ----
  double* roc_row;                // _PROB_, _POS_, _FALNEG_, _FALPOS_, _NEG_, _SENSIT_, _1MSPEC_, _STEP_
  char* roc_source;               // _SOURCE_: 256 bytes, the label of the curve being written
};
