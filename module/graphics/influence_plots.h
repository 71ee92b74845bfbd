// Influence plots: the index plots of residuals and influence statistics,
// the DFBETAS plots, the plots against the predicted probability and the
// leverage, and the DPC plot, drawn from the observation diagnostics of a BY
// group. The diagnostics pass hands over its arrays; they are written as the
// "Influence" graph data object and the graphs name its columns.
#pragma once
#include <cstdint>

#include "platform/host_string.h"

struct ProcedureContext;

// The diagnostics of one BY group, one value per observation (n of them);
// dfbetas holds one array per parameter (null when DFBETAS are not
// computed). Arrays left null are written as missing values.
struct InfluenceArrays {
  int64_t n;
  const double* case_number;
  const double* reschi;
  const double* resdev;
  const double* stdreschi;
  const double* stdresdev;
  const double* reslik;
  const double* hatdiag;
  const double* c;
  const double* cbar;
  const double* difchisq;
  const double* difdev;
  const double* estprob;
  const double* const* dfbetas;
  const char* id_texts = nullptr;  // n texts of id_width bytes: the ID values (the "_ID" column)
  int32_t id_width = 0;
};

// The model's parameters as the DFBETAS plots walk them, one entry per
// parameter slot: names (length and text), status ('1' estimated) and
// activity ('2' or above: not in the current model, as a dropped effect or
// the intercept under NOINT).
struct InfluenceParameters {
  int32_t count;
  const char* const* names;
  const int32_t* name_lengths;
  const char* status;
  const char* activity;
};

// Column name of a parameter's DFBETAS: the name followed by "DfBeta" when
// it fits within max_length, else the name with "Df" at its end, cut to
// max_length. Upper case suffixes under `upper`. Writes at most 64 bytes.
int32_t dfbeta_column_name(const char* name, int32_t length, int32_t max_length, bool upper, char* out);

// Writes the arrays as the graph data object "Influence" and gives its name.
HostString* write_influence_data(ProcedureContext* context, const InfluenceArrays& data,
                                 const InfluenceParameters& parameters);

// Draws the influence graphs that PLOTS= requests from the data object;
// unconditional is 0 for the conditional analysis; c_min and c_max are the
// smallest and largest C statistic of the group.
void emit_influence_plots(ProcedureContext* context, HostString* data_object, const InfluenceParameters& parameters,
                          int32_t unconditional, double c_min, double c_max);
