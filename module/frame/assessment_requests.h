// Requests of fit assessment that model set-up makes and later subsystems
// read: the SCALE= / AGGREGATE / GOF record with the statistics the goodness
// of fit writes into it, the CTABLE request, and the record of one
// classified observation that the observation pass hands to the table.
#pragma once
#include <cstdint>

#include "module/frame/scale_record.h"

// AGGREGATE=(variables): the variables whose formatted values form the
// covariate profiles, and the buffer the input binding fills with them.
struct AggregateList {
  int32_t* variables;            // the statement's variable numbers
  int32_t count;
  int32_t* widths;               // filled by the model-variables preparation
  int32_t total_width;
  char* buffer;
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
