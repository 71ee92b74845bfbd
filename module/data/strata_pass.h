// Conditional-analysis (STRATA) support of the data pass: the stratum key
// and filing of every stored observation with the exact engine, the stratum
// table of the group, the check that some stratum is informative, the work
// space of the conditional likelihood and the stratum summary table.
#pragma once
#include <cstdint>
#include <vector>

struct OutputObject;
struct ProcedureContext;

// Start of the group's reading: the engine's strata set-up.
void start_strata_group(ProcedureContext* context);
// A usable observation: its stratum key and number, and its number. False,
// with nothing keyed, when a STRATA variable is missing: the observation is
// then skipped and counted with the missing values.
bool key_stratum_of_observation(ProcedureContext* context, double* record);
// A stored observation: its subjects go to its stratum's counts.
void file_stratum_observation(ProcedureContext* context, const double* record);
// End of the reading: the stratum table, the informative check (372/641,
// 108), the work space (372/629, 1016) and the stratum summary; 0 or the
// group's result.
int32_t finish_strata_group(ProcedureContext* context);

// The stratum table of the group (under the root output object), kept in
// the run frame; one entry per stratum: its number and its counts.
OutputObject* create_stratum_table(ProcedureContext* context);
void add_stratum_entry(ProcedureContext* context, double number, const int32_t* counts, int32_t count);
// The column status strings and the likelihood's work blocks for strata of
// up to `largest_events` events and `parameters` active parameters; 0, or
// 1016 after message 372/629 when they are too large or not available.
int32_t allocate_conditional_workspace(ProcedureContext* context, int32_t largest_events, int32_t parameters);

struct RunFrame;
// One record of a stratum under the conditional distribution of the
// stratum's events at given slopes: K, the number of the record's subjects
// among the events, and its covariance with the events' covariate sum T.
struct StratumRecordMoments {
  double observation = 0;   // the record's observation number
  double passes[2] = {};    // its subjects: non-events (single trial: all), then events
  bool first_events = false;  // single trial: the record is an event
  double subjects = 0;      // c, both passes
  double mean = 0, variance = 0, spread = 0;  // E K, Var K, E[K (c - K)]
  std::vector<double> covariance;  // Cov(K, T), one value per active slope
};

// The moments of every record of one stratum at the active slopes `beta`
// (p values), in one forward-backward sweep over the stratum on the log
// scale: `count` stored records (defined with the conditional analysis).
void sweep_conditional_stratum(RunFrame* frame, const double* beta, int32_t p, const double* const* records,
                               int32_t count, std::vector<StratumRecordMoments>& moments);

// The derivatives of -log L in `indicators` (1 or 2) indicator parameters
// of the subjects of one record, at indicator value 0: with two, one for
// its non-event subjects and one for its event subjects; with divisor >= 1
// one frequency unit of the record carries them. u: gradient (2), H: the
// indicators' Hessian block (H00, H01, H11), cross: their Hessian entries
// with the slopes (indicators x p). Hessian entries below `singular` in
// magnitude are 0.
void record_indicator_derivatives(const StratumRecordMoments& record, int32_t p, int32_t indicators, double divisor,
                                  double singular, double* u, double* H, double* cross);
