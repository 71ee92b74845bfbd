// The first step of a BY group's data pass: the group's own specification
// and design (with BY variables), the observation record layout, the
// working buffers, the response-level checks, the parameter layout and the
// fit work pool with its arrays.
#pragma once
#include <cstdint>

struct ProcedureContext;

// 0 ready; -1 the response cannot be analysed in this group; -3 the group's
// CLASS levels do not fit the step's or its design could not be built;
// another nonzero value from the work-array allocation.
int32_t set_up_observation_layout(ProcedureContext* context);

// Whether the fit's counted need (its work arrays and the input's records
// kept in memory) plus `extra` bytes stays within the step's memory budget
// (STEPMEMORY=); if not, the budget's ERROR naming the effect with the most
// parameters, the step's status raised, and false. True when the host
// cannot tell the budget.
bool within_memory_budget(ProcedureContext* context, double extra);
