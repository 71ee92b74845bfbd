// The CovB and CorrB tables of the model-building drivers.
#pragma once
#include <cstdint>

struct ProcedureContext;

// Prints the covariance (COVB) and correlation (CORRB) matrices of the
// estimates from the packed covariance block; always 0.
int32_t print_covb_corrb(ProcedureContext* context, const double* covariance);
