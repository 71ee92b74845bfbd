// The data-set readers of a pass over the BY group's observations: they
// fetch the input rows through the host and turn each into an observation
// record (process_input_observation), returning 0 for a usable observation,
// the reason bits for one to skip and -1 at the end.
#pragma once
#include <cstdint>

#include "module/data/fit_fields.h"

struct ProcedureContext;
struct DataSetObject;
struct DesignObject;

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

// What making a row's frequency whole did to it.
enum : int32_t { kFrequencyWhole = 0, kFrequencyTruncated = 1, kFrequencyFraction = 2 };

// The data set the pass reads, or null.
DataSetObject* input_data_set(ProcedureContext* context);

int32_t read_first_observation(ProcedureContext* context, double* record, void* response_values);
int32_t read_next_observation(ProcedureContext* context, double* record, void* response_values);
int32_t process_input_observation(ProcedureContext* context, double* record, void* response_values);
// The design columns of the row the reader has just mapped, also when it is
// not usable: the block of every design function that uses a missing value
// or a value that is no level is missing (all of them under constructed
// effects, whose values are not kept for such a row).
void build_partial_design_row(ProcedureContext* context, double* record);
// The skip reasons of a row the design has just mapped (`found`, what the
// mapping reported): the response or events/trials checks, the offset and
// the frequency, which is made whole. Events and trials are given for the
// events/trials syntax. One-thread and worker readers share it.
// The offset, frequency, weight, response and trials slots of a row's
// record, once its skip reasons are known.
void fill_record_slots(const ProcedureContext* context, const DesignObject* design, int32_t flags, double weight,
                       double frequency, double events, double trials, double* record);
int32_t row_skip_reasons(const ProcedureContext* context, const DesignObject* design, int32_t found,
                         const double* responses, double* frequency, double* events, double* trials,
                         int32_t* frequency_kind = nullptr);
// The group's rows as they stand, without conversion (the first call with
// `first` rewinds the group): for a group whose design was not built, whose
// rows still get their place in OUT=. False at the end of the group.
bool fetch_group_row(ProcedureContext* context, bool first);

// For the life of the object the readers run with the given switches: the
// reader mode, zero-filled design slots, and whether the weight slot holds
// the weight times the frequency; the caller's come back after.
class ReaderSwitches {
 public:
  ReaderSwitches(FitFields& f, int32_t mode, uint8_t weight_times_frequency)
      : f_(f), mode_(f.reader_mode), fill_(f.zero_fill), times_(f.weight_times_frequency) {
    f.reader_mode = mode;
    f.zero_fill = 1;
    f.weight_times_frequency = weight_times_frequency;
  }
  ~ReaderSwitches() {
    f_.reader_mode = mode_;
    f_.zero_fill = fill_;
    f_.weight_times_frequency = times_;
  }
  ReaderSwitches(const ReaderSwitches&) = delete;
  ReaderSwitches& operator=(const ReaderSwitches&) = delete;

 private:
  FitFields& f_;
  int32_t mode_;
  uint8_t fill_, times_;
};

// For the life of the object the readers give every observation its design
// row, with the weight alone in the weight slot.
class ObservationRereading : public ReaderSwitches {
 public:
  explicit ObservationRereading(FitFields& f) : ReaderSwitches(f, 1, 0) {}
};
