// Writer of the OUTMODEL= data set: after a BY group's model is fitted, the
// model is stored as a flat list of typed rows (response, CLASS variables
// with levels and codings, other variables, link, flags, role variables,
// estimates, covariance) closed by a totals row that the INMODEL= reader
// checks. The data set and its variables are created by the one-time output
// set-up; model building calls the writer once per BY group.
#pragma once
#include <cstdint>

struct ProcedureContext;

// Row buffer of the OUTMODEL= writer: L8 + 64 bytes, L the widest formatted
// level (the label width when that is 0), L8 rounded up to 8.
struct OutmodelRow {
  char type[8];            // _TYPE_, one character used
  char name[32];           // _NAME_
  char category[8];        // _CATEGORY_: L8 bytes from here, then the three numbers
};

// Byte offsets of the numeric fields of an OutmodelRow of category width L8.
constexpr int64_t outmodel_row_bytes(int32_t l8) { return int64_t{l8} + 64; }
constexpr int64_t outmodel_name_index_offset(int32_t l8) { return 40 + int64_t{l8}; }

// Writes every row of the current BY group; always returns 0.
int32_t write_outmodel_data_set(ProcedureContext* context);
int32_t write_outmodel_rows(ProcedureContext* context);
void set_three_values(double value, double* values);
