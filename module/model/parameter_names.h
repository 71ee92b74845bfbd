// Names and labels of the model's parameters: the intercepts (one per
// response function) first, then the design columns, or under unequal
// slopes one copy of a column per response function. Names serve as OUTEST=
// variable names and as the parameter names of tables, so they are legal,
// at most the name limit long and unique.
#pragma once
#include <cstdint>

struct ProcedureContext;

// One entry of the name or label array.
struct ParameterText {
  int64_t length;
  char* text;
};

// Builds the context's parameter names and labels. Always 0.
int32_t build_parameter_names(ProcedureContext* context);

// Makes the names of `count` entries distinct by numeric suffixes within
// `limit` characters. 0 all were distinct, 1 some were changed, 2 out of
// memory (the rest are left as they are).
int32_t make_parameter_names_unique(ProcedureContext* context, ParameterText* names, int32_t count, int32_t limit);
