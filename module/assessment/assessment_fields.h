// What fit assessment keeps in the procedure context: the association of
// predicted probabilities and observed responses of the last fit (pair counts,
// probability bins), the equal-slopes score statistic, and the sorted
// probability records of the last association pass. Group arrays come from
// the BY-group pool and are forgotten when a new group starts.
#pragma once
#include <cstdint>

struct OutputObject;

// One observation of the association pass: for a single-trial response the
// response level (as a double) and the case weight; for events/trials the
// event weight and the nonevent weight.
struct RocProbRecord {
  double response;
  double probability;
  double weight;
  double case_number;
};
static_assert(sizeof(RocProbRecord) == 32);

// The SCALE=, AGGREGATE and GOF request that model set-up makes, with the
// statistics the goodness of fit writes for each BY group.
struct ScaleRecord {
  uint8_t williams_weight_given;
  int32_t kind;                  // -1 none, -2 fixed, -3 deviance, -4 Pearson, -5 Williams
  int32_t aggregation;           // 0 on, 1 off, 2 AGGREGATE=NONE
  double williams_tolerance;     // 1e-4 for Williams
  double value;                  // fixed scale squared, or the Williams weight
  // Written by the goodness of fit of each BY group.
  int32_t profiles;              // covariate profiles
  double pearson;                // Pearson chi-square
  double deviance;               // deviance
  double scale;                  // factor applied to the covariance; missing when none
};

// The CTABLE request: the PPROB= cutpoints and the PEVENT= prior event
// probabilities, as model set-up stores them.
struct ClassificationRequest {
  int32_t pprob_count;
  double* pprob;
  int32_t pevent_count;
  double* pevent;
};

// One record of the classification table: the event indicator, the
// cross-validated event probability and the frequency of the observation
// (or of its event or nonevent part).
struct PredictedProbRecord {
  double event;
  double probability;
  double frequency;
};
static_assert(sizeof(PredictedProbRecord) == 24);

struct AssessmentFields {
  // ---- step lifetime ----
  OutputObject* cumulative_model_test_table;  // "CumulativeModelTest", defined at first use
  OutputObject* lackfit_table;                // "LackFitChiSq", defined at first use

  // ---- BY-group lifetime ----
  int32_t bin_count;              // probability bins of the association (0: exact pair counts)
  int32_t bin_levels;             // levels per bin row (intercepts + 1)
  double* bin_table;              // bin_count rows of bin_levels weights
  double concordant2;             // twice the concordant pair count
  double discordant2;             // twice the discordant pair count
  uint8_t counts_set;             // the pair counts belong to the last fit
  double equal_slopes_chisq;      // score statistic of the equal-slopes test (missing when not computed)
  uint8_t equal_slopes_done;      // the statistic belongs to the last fit
  double likelihood_ratio;        // -2 log L of the intercept-only fit minus that of the model
  double* slope_work;             // bordered information and per-observation vectors of the test
  int64_t slope_work_size;
  RocProbRecord* records;         // sorted records of the last association pass
  int64_t record_count;
  int64_t record_capacity;
  double last_area;               // area under the ROC curve of the last pass

  // ---- OUTROC= (step lifetime) ----
  double* roc_row;                // _PROB_, _POS_, _FALNEG_, _FALPOS_, _NEG_, _SENSIT_, _1MSPEC_, _STEP_
};
