// One-time output set-up, the last step before the first BY group: the work
// files the later passes need, the shared chi-square and observation rows,
// the tables every BY group fills (defined without rows), the variables of
// the output data sets whose layout is fixed before the data are read, the
// OUTMODEL= data set with its six model variables, and the index-plot
// buffers. The steps are callable on their own for tests.
#pragma once
#include <cstdint>

struct ProcedureContext;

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
