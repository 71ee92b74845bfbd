// The units of a continuous model variable for its odds ratios: its own
// UNITS list, else the DEFAULT= list, else the single unit 1; a unit given
// as a multiple of SD is multiplied by the variable's standard deviation.
#pragma once
#include <cstdint>
#include <vector>

struct ProcedureContext;

std::vector<double> units_of(const ProcedureContext* context, int32_t continuous_variable);
