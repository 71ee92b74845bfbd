// The parameter-dependent work arrays of the fit, created once per BY group
// from the group's fit work pool after the layout step has fixed the number
// of parameters, and the arrays of a profile-likelihood refit record.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct MemoryPool;
struct ProfileFitRecord;

// Grows the fit's per-parameter arrays to `capacity` slots. The sweep's
// work vector is as long as the largest bordered order the capacity allows
// and the tolerances follow it, so the two never overlap.
void grow_parameter_arrays(ProcedureContext* context, int32_t capacity);

// Bytes of the fit's work arrays that grow as the square of the parameter
// count (the packed matrices and the blocked information), as
// allocate_parameter_work_arrays takes them; in doubles, so that no count
// overflows.
double fit_work_bytes(const ProcedureContext* context);

// 0, or 116 (message 372/563) when the parameter count is too large for
// 32-bit sizes; stops the step with 1016 when a work size exceeds its limit.
int32_t allocate_parameter_work_arrays(ProcedureContext* context, MemoryPool* fit_pool);
// Carves one zeroed block of the host's global pool into the record's seven
// arrays and marks the record attached.
void allocate_fit_record_arrays(ProcedureContext* context, ProfileFitRecord* record);
