// One-time output set-up, the last step before the first BY group: the work
// files the later passes need, the shared chi-square and observation rows,
// the tables every BY group fills (defined without rows), the variables of
// the output data sets whose layout is fixed before the data are read, the
// OUTMODEL= data set with its six model variables, and the index-plot
// buffers. The steps are callable on their own for tests.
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

// Settings of the profile-likelihood limits, made once per step.
struct ProfileLikelihoodSettings {
  int32_t maxiter;         // MAXITER=
  double singular;         // SINGULAR=
  double alpha;            // confidence-limit alpha
  double plconv;           // PLCONV=
};

void prepare_outputs(ProcedureContext* context);

// The steps, in the order prepare_outputs runs them.
void create_work_files(ProcedureContext* context);
// Doubles of the shared chi-square row.
int32_t chisq_row_length(const ProcedureContext* context);
void allocate_chisq_row(ProcedureContext* context);
void define_summary_tables(ProcedureContext* context);
void define_observation_outputs(ProcedureContext* context);
void create_outmodel_data_set(ProcedureContext* context);
void prepare_scoring_inputs(ProcedureContext* context);
void define_selection_tables(ProcedureContext* context);
void allocate_index_plot_buffers(ProcedureContext* context);
void prepare_profile_settings(ProcedureContext* context);
