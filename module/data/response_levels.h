// What the rest of a BY group's analysis sees of the response once the data
// pass has counted every level: levels without observations are dropped and
// renumbered (in the store as well), the reference and event levels, the
// numbers of intercepts and parameters, empty CLASS levels and the
// parameter status string.
#pragma once
#include <cstdint>

struct ProcedureContext;

// Single-trial syntax, after the reading loop: drops empty levels, orders
// the lookup view, fixes the reference level, renumbers the stored records
// and recounts the intercepts and parameters. 0, 108 or 112.
int32_t settle_response_levels(ProcedureContext* context);
// The event level of a binary cumulative model (EVENT=) and the category
// maps. 0 or 112.
int32_t settle_event_level(ProcedureContext* context);
// UNEQUALSLOPES= values: checks every effect's count against the group's
// response functions (stops the step when wrong) and stores the multipliers
// of each design column in the slopes layout's per-function blocks.
int32_t store_unequal_slope_values(ProcedureContext* context);
// The k multipliers of design column `column` (counted after the intercept),
// or nullptr when its slope is not given by values.
const double* slope_multipliers(const ProcedureContext* context, int32_t column);
// Empty CLASS levels, the parameter status string and the effect states.
// 1 when an INCLUDE= or START= effect lacks an effect that the hierarchy
// requires in the model (message issued), else 0.
int32_t settle_parameter_status(ProcedureContext* context);
// Adds a response value that is not a level to the group's list (once).
void note_value_outside_levels(ProcedureContext* context, const char* text, int32_t length);
