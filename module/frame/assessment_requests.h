// Requests of fit assessment that model set-up makes and later subsystems
// read: the SCALE= / AGGREGATE / GOF record with the statistics the goodness
// of fit writes into it, the CTABLE request, and the record of one
// classified observation that the observation pass hands to the table.
#pragma once
#include <cstdint>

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
