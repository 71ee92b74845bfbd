// Information-matrix inversion with the candidate (model-membership) string
// and -2 log L alone at a given parameter vector. The iterations use the
// latter for their repair trials; the fit driver the former for the global
// score test.
#pragma once
#include <cstdint>

struct ProcedureContext;

int32_t invert_information_matrix(ProcedureContext* context);
int32_t invert_information_matrix_basic(ProcedureContext* context);
// -2 log L at the parameters (under FIRTH the penalised one, with the
// penalty of the information at the parameters), left in the context's
// -2 log L; returns the evaluation's status (nonzero: the point is not
// usable, as under the tolerate-failure switch).
int32_t evaluate_neg2_loglik(ProcedureContext* context, double* parameters);
