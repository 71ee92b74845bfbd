// The pool of the fit-assessment arrays of a BY group: the group's pool, or
// the step's first pool where a caller runs the analysis without one.
#pragma once
#include "module/frame/context.h"

inline MemoryPool* assessment_pool(ProcedureContext* c) { return c->by_pool != nullptr ? c->by_pool : c->step_pool; }
