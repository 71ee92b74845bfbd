// The descriptive output of a BY group's data pass: the observation counts
// (NObs), the response profile, the notes on skipped observations, the
// simple statistics by response level and the CLASS-level tables by
// response.
#pragma once
#include <cstdint>

struct ProcedureContext;

// Fills the chi-square row's observation counts and prints the tables and
// notes the options ask for (nothing printed under NOPRINT).
void print_data_pass_tables(ProcedureContext* context);
// Means, standard deviations, minima and maxima per response level and
// overall; the overall standard deviations always go to the context.
void print_simple_statistics(ProcedureContext* context, double** level_sums, int32_t print);
void print_class_levels_by_response(ProcedureContext* context, double** tables, int32_t count);
