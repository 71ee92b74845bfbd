// The OUTDESIGN= data set: the design matrix of the analysis, one row per
// observation of the input data set with the BY values, the response (its
// raw value), the frequency, weight and offset values, the intercept and
// every design column of the full model. The variables are defined once per
// step; the data pass writes the rows of each BY group right after the
// group's design is built, through the hook installed here.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct DataSetObject;
struct OutputBinding;

// Defines the variables; `count` is the full model's design-column count
// plus one and `names`/`labels` the column names and labels (index 0 the
// intercept). 0, or 1 when the host cannot create the binding.
int32_t define_outdesign_variables(ProcedureContext* context, int32_t count, char** names, char** labels,
                                   DataSetObject* input, DataSetObject* outdesign, OutputBinding** slot);
// Writes the rows of the current BY group; always 0.
int32_t write_outdesign_data_set(ProcedureContext* context);
