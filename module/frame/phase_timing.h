// The analysis phases that add their seconds to the run frame's timing
// record (PERFORMANCE DETAILS) and a scope timer that does the adding.
#pragma once
#include <cstdint>

#include "module/frame/context.h"
#include "module/frame/host_access.h"

// Elements of the timing record filled inside the module; the exact engine's
// counters fill others.
enum : int32_t {
  kPhasePreparation = 1,    // sorting the observations of the conditional analysis
  kPhaseModelBuilding = 2,  // fitting and selecting the model, with its printed results
  kPhaseCollinearity = 3,   // the collinearity check of the conditional analysis
};

// Adds the seconds it lived (or until stop) to one element of the timing record; nothing
// when timing is off.
class PhaseTimer {
 public:
  PhaseTimer(ProcedureContext* c, int32_t element)
      : record_(c->run_frame && c->run_frame->timing ? c->run_frame->timing_record : nullptr),
        element_(element),
        start_(record_ ? host_get_time() : 0.0) {}
  ~PhaseTimer() { stop(); }
  // Adds the seconds so far; the timer adds nothing more afterwards.
  void stop() {
    if (record_) record_[element_] += host_get_time() - start_;
    record_ = nullptr;
  }
  PhaseTimer(const PhaseTimer&) = delete;
  PhaseTimer& operator=(const PhaseTimer&) = delete;

 private:
  double* record_;
  int32_t element_;
  double start_;
};
