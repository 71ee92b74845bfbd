// Requests of fit assessment that model set-up makes and later subsystems
// read: the SCALE= / AGGREGATE / GOF record with the statistics the goodness
// of fit writes into it, the CTABLE request, and the record of one
// classified observation that the observation pass hands to the table.
#pragma once
#include <cstdint>

#include "module/frame/scale_record.h"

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
