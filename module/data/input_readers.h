// The data-set readers of a pass over the BY group's observations: they
// fetch the input rows through the host and turn each into an observation
// record (process_input_observation), returning 0 for a usable observation,
// the reason bits for one to skip and -1 at the end.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct DataSetObject;

// Reason bits of an observation that must not be used.
enum : int32_t {
  kReasonFrequencyWeight = 0x01,
  kReasonExplanatory = 0x02,
  kReasonResponse = 0x04,
  kReasonNotALevel = 0x08,
  kReasonContinuousMissing = 0x10,
  kReasonConstructed = 0x20,
  kReasonAllMembersMissing = 0x40,
  kReasonOffsetMissing = 0x80,
  kReasonEventsTrials = 0x100,
  kReasonSurveyDesign = 0x400,   // missing or unknown stratum or cluster
};

// The data set the pass reads, or null.
DataSetObject* input_data_set(ProcedureContext* context);

int32_t read_first_observation(ProcedureContext* context, double* record, void* response_values);
int32_t read_next_observation(ProcedureContext* context, double* record, void* response_values);
int32_t process_input_observation(ProcedureContext* context, double* record, void* response_values);
