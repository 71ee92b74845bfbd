// What the model-variable preparation and the one-time output set-up use of
// their neighbours: the table definers of the result tables, the variable
// definers of fit assessment, diagnostics and scoring, the INEST= binding,
// role check and used-variable mask, and the request records of the MODEL
// and TEST statements whose fields the preparation reads. The records are
// laid out in the order their owners keep; where an owner's header exists,
// it replaces the record given here.
#pragma once
#include <cstdint>

struct ProcedureContext;
struct OutputObject;
struct OutputBinding;
struct DataSetObject;
struct StatementNode;
struct HostString;

// ---- records owned by the MODEL and TEST statement processing ---------------
// Laid out and named as the MODEL statement set-up (model_setup.h) and the
// statement driver (statement_driver.h) keep them; only the fields read here.
struct AggregateList {
  int32_t* variables;            // input variable numbers
  int32_t count;
  int32_t* widths;               // formatted widths, filled by the preparation
  int32_t total_width;
  char* buffer;                  // formatted values back to back, in list order
};

struct UnequalSlopesValues {
  int32_t* totals;
  int32_t total_count;
  int32_t c_offset;
  int32_t c_count;               // number of _C_ values
  int32_t c_index;
  int32_t* entry_of_function;
  double* values;
  int32_t* codes;
  int32_t extra_count;
  int32_t* extra;
};

struct ClOptions {
  uint8_t profile_any;           // profile-likelihood limits, parameters or odds ratios
  uint8_t parameter_limits;
  uint8_t oddsratio_limits;
  uint8_t combined_oddsratio_table;
  uint8_t profile_parameters;
  uint8_t profile_oddsratios;
  uint8_t wald_parameters;
  uint8_t wald_oddsratios;
  OutputObject* profile_parameter_table;
  OutputObject* wald_parameter_table;
  OutputObject* oddsratio_table;
  OutputObject* wald_oddsratio_table;
  double alpha;
  double plconv;
};

struct TestRequest {
  TestRequest* next;
  int64_t label_length;
  char* label;
  int32_t equation_count;
  uint8_t print;                 // the statement's PRINT flag
  void* equations;
  void* slot2;
  void* slot3;
};

struct InputBinding;
struct InestRecord {
  DataSetObject* data_set;
  InputBinding* binding;
  int32_t variable_count;
  uint8_t type_present;
  char type_value[8];
  int32_t intercept_count;       // k
  double* values;                // n starting values
  int32_t slope_count;
  double* slopes;                // values + k
};

// ---- INEST= binding, OFFSET= role check, used-variable mask ------------------
void check_variable_roles(ProcedureContext* context);
void mark_used_variables(ProcedureContext* context);
void bind_inest_variables(ProcedureContext* context);

// ---- result-table definers (no rows; each keeps its table object) ------------
void define_chisq_test_table(ProcedureContext* context, OutputObject** slot, HostString* name, HostString* label,
                             double* row, char* effect_text, int32_t effect_width);
void define_response_profile_table(ProcedureContext* context);
int32_t define_simple_statistics_table(ProcedureContext* context);
void define_convergence_status_table(ProcedureContext* context);
void define_class_level_info_table(ProcedureContext* context);
void define_global_tests_table(ProcedureContext* context);
void define_effect_test_table(ProcedureContext* context, int32_t kind, OutputObject** slot);
void define_classification_table(ProcedureContext* context);
OutputObject* define_goodness_of_fit_table(ProcedureContext* context, double* row);
void define_fast_elimination_table(ProcedureContext* context);
void define_model_building_summary_table(ProcedureContext* context);
int32_t define_test_stmts_table(ProcedureContext* context, int32_t print_switch, int32_t label_width);

// ---- output data-set definers ---------------------------------------------------
void define_outroc_variables(ProcedureContext* context, DataSetObject* input, DataSetObject* outroc, int32_t stepping,
                             OutputBinding** slot, int32_t reserved);
void define_output_dataset_variables(ProcedureContext* context, StatementNode* output_request);
void define_outdesign_variables(ProcedureContext* context, int32_t count, char** names, char** labels,
                                DataSetObject* input, DataSetObject* outdesign, OutputBinding** slot);
void bind_scoring_input(ProcedureContext* context, int32_t* mask);
void define_outest_data_set(ProcedureContext* context);
