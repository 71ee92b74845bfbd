// Information-matrix inversion with the candidate (model-membership) string
// and -2 log L alone at a given parameter vector. The iterations use the
// latter for their repair trials; the fit driver the former for the global
// score test.
#pragma once
#include <cstdint>

struct ProcedureContext;

int32_t invert_information_matrix(ProcedureContext* context);
int32_t invert_information_matrix_basic(ProcedureContext* context);
// -2 log L at the parameters, left in the context's -2 log L; returns 0.
int32_t evaluate_neg2_loglik(ProcedureContext* context, double* parameters, double* information_buffer);
