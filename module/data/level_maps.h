// The two maps that tie a BY group's numbering to the rest of the
// procedure: response categories for the likelihood (reference level last)
// and the group's parameters to the step-wide parameter layout, with the
// group's own parameter-name and label records.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct MemoryPool;

int32_t build_response_level_maps(ProcedureContext* context, MemoryPool* pool);
// 0, or -3 when a design column of the group matches no column of the
// step's layout (message issued; the group is not analysed).
int32_t build_design_column_map(ProcedureContext* context);
// The step's design column (0-based, intercept not counted) of each of the
// group's k design columns, -1 for a column the step lacks; made before the
// group's rows are written to OUTDESIGN=.
void map_group_design_columns(ProcedureContext* context, int32_t k, int32_t* map);
