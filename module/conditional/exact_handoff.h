// The exact-analysis engine's part of a BY group: the group's data handed
// to the engine, the run with its tables, and the OUTEST= rows of the exact
// estimates (the engine calls name_exact_estimates back).
#pragma once
#include <cstdint>

#include "module/frame/context.h"

struct ExactEngine;

// Hands the group's design rows and the EXACT requests (as parameter
// indexes) to the engine; needs the readers of the group's observations.
void collect_exact_data(ProcedureContext* context);

// Runs the engine for the group; gives the status that replaces the model
// building's (the model building's status when the engine does not run).
int32_t hand_off_exact_analysis(ProcedureContext* context, int32_t data_pass_result, int32_t status);

// Writes the EPARMMLE and EPARMMUE rows of the OUTEST= data set; 0.
int32_t name_exact_estimates(ExactEngine* engine);

// The engine's tables of the group: exact tests, parameter estimates and
// odds ratios.
void print_exact_tables(ProcedureContext* context);
