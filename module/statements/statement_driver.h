// The request records the statement driver builds for TEST, CONTRAST and ID,
// and the driver's phases that tests and the MODEL set-up reach directly.
#pragma once
#include <cstdint>

#include "module/frame/context.h"
#include "module/statements/model_setup.h"
#include "platform/dataset.h"
#include "platform/grammar.h"

struct TestRequest {
  TestRequest* next;
  int64_t label_length;
  char* label;
  int32_t equation_count;
  uint8_t print;
  void* equations;             // slot 1
  void* slot2;
  void* slot3;
};

struct ContrastRequest {
  ContrastRequest* next;
  MemoryPool* pool;            // the host's global pool
  int32_t row_structure_count; // count of slot 4
  int32_t effect_entry_count;  // count of slot 1
  void* slot3;
  int32_t slot3_count;
  void* coefficients;          // slot 2
  int32_t* row_structure;      // copy of slot 4
  int32_t lmatrix_variant;     // 1 when the model's coding selection word is 1
  void* effects;               // slot 1
  char* label;                 // slot 5
  uint8_t e;                   // E
  uint8_t estimate;            // 1 EXP, 2 PARM, 3 BOTH, 4 PROB, 5 ALL; 0 absent
  void* slot8;
  int32_t intercept_count;     // count of slot 7
  double epsilon;              // EPSILON=, default 1e-4
  double alpha;                // ALPHA=, clamped to [1e-4, 0.9999]
  void* intercepts;            // slot 7
};

struct IdVariableSet {
  int32_t count;
  int32_t* numbers;
  int32_t* widths;             // 8 for numeric, else the length rounded up to 8
  int32_t total_width;
  VariableDescriptor** descriptors;
  uint8_t* row_buffer;
  uint8_t* second_buffer;
  InputBinding* binding;
};

struct ModelVariableInfo;
// PROC statement options read before the model specification is built; the
// FREQ and WEIGHT variables' descriptions (null when not given).
void process_proc_first_options(ProcedureContext* context, StatementNode* proc, ModelVariableInfo** freq,
                                ModelVariableInfo** weight);
// Phases 16 onwards, after the MODEL statement's set-up.
int32_t process_statements_after_model(ProcedureContext* context, int32_t exact_conflict, int32_t conditional_conflict,
                                       int32_t model_count);
void record_test_statement(ProcedureContext* context, StatementNode* node);
void record_contrast_statement(ProcedureContext* context, StatementNode* node, int32_t coding_selection);
// Every OUTPUT statement from `first` on; 1 when the step must stop.
int32_t record_output_statements(ProcedureContext* context, StatementNode* first);
void record_performance_statement(ProcedureContext* context, StatementNode* node);
void record_id_statement(ProcedureContext* context, StatementNode* proc);
void record_starting_values(ProcedureContext* context, StatementNode* proc);
