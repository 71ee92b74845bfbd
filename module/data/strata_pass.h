// Conditional-analysis (STRATA) support of the data pass: the stratum key
// and filing of every stored observation with the exact engine, the stratum
// table of the group, the check that some stratum is informative, the work
// space of the conditional likelihood and the stratum summary table.
#pragma once
#include <cstdint>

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
// The conditional log likelihood (defined with the conditional analysis)
// with indicators of one observation: the last `indicators` (1 or
// 2) of the p parameters belong to the subjects of the record whose
// observation number is `obs` (its non-event subjects, then its event
// subjects, with two); with divisor >= 1 one frequency unit of the record
// carries them. The diagnostics pass reads the derivatives at indicator
// value 0.
int32_t eval_conditional_loglik_marked(RunFrame* frame, const double* beta, double* hessian, double* gradient,
                                       int32_t p, int32_t h, int32_t indicators, double obs, double divisor);

