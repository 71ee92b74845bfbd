// What the fit-assessment passes share: the records of the context they read
// (fit layout, data-pass totals, result-table row, their own fields) and the
// pool of their group arrays: the group's pool, or the step's first pool
// where a caller runs the analysis without one.
#pragma once
#include "module/assessment/assessment_fields.h"
#include "module/data/fit_fields.h"
#include "module/data/pass_fields.h"
#include "module/frame/context.h"
#include "module/report/report_fields.h"

inline MemoryPool* assessment_pool(ProcedureContext* c) { return c->by_pool != nullptr ? c->by_pool : c->step_pool; }
