// The OUTEST= data set: one PARMS row of estimates per BY group and, with
// COVOUT, one COV row per parameter with its row of the covariance matrix.
// The variables are defined once per step after the parameter names exist;
// model building writes the rows of each group after the hypothesis tests.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct OutputBinding;

// The row every OUTEST= writer fills and then writes.
struct OutestRow {
  OutputBinding* binding;   // null when the definition failed
  char type[8];             // _TYPE_
  char link[8];             // _LINK_
  char status[11];          // _STATUS_
  char name[32];            // _NAME_
  char estimation[4];       // _ESTTYPE_
  double* values;           // n parameter slots, then the offset slot with OFFSET=
  double loglik;            // _LNLIKE_
  // Set at definition: the slot count and the full model's parameter names
  // the slots were named from (ParameterText entries).
  int32_t slot_count;
  int32_t name_width;       // characters of _NAME_
  const void* slot_names;
};

// 0, or 1 when the host could not create the output binding.
int32_t define_outest_data_set(ProcedureContext* context);
// The rows of the current BY group; always 0.
int32_t write_outest_data_set(ProcedureContext* context);
// One row of exact estimates: type "EPARMMLE" (median_unbiased false) or
// "EPARMMUE"; values holds one value per parameter of the group's model
// (missing where the row has none); warning marks the row's _STATUS_.
void write_outest_exact_row(ProcedureContext* context, bool median_unbiased, const double* values, bool warning);
