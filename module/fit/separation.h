// Detection of complete and quasi-complete separation of the data for a
// vector of estimates and its covariance matrix.
#pragma once
#include <cstdint>

struct ProcedureContext;

// 6 complete separation, 5 quasi-complete, -1 the variance check found
// nothing, 0 it did not run.
int32_t check_data_separation(ProcedureContext* context, const double* estimates, const double* covariance);
