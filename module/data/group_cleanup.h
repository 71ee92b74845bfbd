// The end of a BY group's life: the fit work pool with the arrays in it,
// and the group's pool, specification copy and group-scoped context fields.
#pragma once

struct ProcedureContext;

// Destroys the fit work pool and clears every context pointer into it.
void release_fit_work_arrays(ProcedureContext* context);
// Releases the group's specification copy, destroys the group pool and
// clears the fields that pointed into it. Safe after a pass that ended early.
void release_by_group_resources(ProcedureContext* context);
