// The observation store of a BY group: after the data pass, every usable
// observation record is kept in memory (one block of the group pool) or in
// the step's spill file, and the context's reader pair delivers them again
// for every later pass of the analysis.
#pragma once
#include <cstdint>

struct ProcedureContext;

int32_t first_buffered_observation(ProcedureContext* context, double* record, void* unused);
int32_t next_buffered_observation(ProcedureContext* context, double* record, void* unused);
int32_t first_utility_observation(ProcedureContext* context, double* record, void* unused);
int32_t next_utility_observation(ProcedureContext* context, double* record, void* unused);

// Chooses the store at the end of the data pass: the input readers stay
// under MULTIPASS; otherwise the records are loaded into memory when allowed
// and possible, else the spill-file readers are installed.
void install_observation_store(ProcedureContext* context);

// Appends one record to the spill file; a failed write stops the step.
void write_spilled_record(ProcedureContext* context, const double* record);
