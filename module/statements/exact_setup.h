// EXACTOPTIONS settings of the exact-analysis engine.
#pragma once
#include <cstdint>

#include "module/frame/context.h"
#include "platform/grammar.h"

// Fills the engine's settings from EXACTOPTIONS(...) of the PROC statement
// and the EXACTOPTIONS statement (null when the step has none; its options
// win), the MODEL convergence options and the registry; 0, or 3000 for a
// value out of range.
int32_t apply_exact_options(ProcedureContext* context, StatementNode* proc, StatementNode* statement,
                            int32_t exact_level);

// Checks the MIDPFACTOR= of `node` (first and second value in slots
// `first` and `second`) that `where` names, and settles `factors`: a
// WARNING for PROPORTIONAL (then 0.5) and for a second value (unused).
void settle_midp_factors(const StatementNode* node, int32_t first, int32_t second, const char* where, double factors[2]);

// The rules after the statement loop that keep, drop or refuse the exact
// analysis (EXACTONLY without EXACT, options the analysis cannot honour).
void apply_exact_closing_rules(ProcedureContext* context, int32_t exact_conflict);
