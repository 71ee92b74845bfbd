// The per-BY-group data pass: one pass over the group's observations that
// checks every observation, counts what was used and why the rest was not,
// settles the response levels and parameter counts, prints the descriptive
// tables and leaves the observations in memory or in the spill file behind
// the context's reader pair.
#pragma once
#include <cstdint>

struct ProcedureContext;

// 0 ready for the analysis; -3 the group's levels or design do not fit the
// step's; kDesignRowsOnly the group's OUTDESIGN= rows are written and
// OUTDESIGNONLY asks for nothing more; 108 or 112 a data or response
// condition (worst status raised); another nonzero result of the layout
// step passed through.
int32_t process_by_group_data(ProcedureContext* context);
constexpr int32_t kDesignRowsOnly = -4;
