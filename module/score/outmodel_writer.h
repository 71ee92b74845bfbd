// Writer of the OUTMODEL= data set: after a BY group's model is fitted, the
// model is stored as a flat list of typed rows (response, CLASS variables
// with levels and codings, other variables, link, flags, role variables,
// estimates, covariance) closed by a totals row that the INMODEL= reader
// checks. The data set and its variables are created by the one-time output
// set-up; model building calls the writer once per BY group.
#pragma once
#include <cstdint>

struct ProcedureContext;

// Writes every row of the current BY group; always returns 0.
int32_t write_outmodel_data_set(ProcedureContext* context);
int32_t write_outmodel_rows(ProcedureContext* context);
void set_three_values(double value, double* values);
