// The requests of the TEST and CONTRAST statements: the statement driver
// fills them from the parsed statements, once per step; the linear
// hypotheses read them for every BY group.
#pragma once
#include <cstdint>

struct MemoryPool;

struct TestRequest {
  TestRequest* next;
  int64_t label_length;
  char* label;
  int32_t equation_count;
  uint8_t print;
  void* equations;             // slot 1
  void* slot2;
  void* slot3;
  uint8_t error;               // a name of the statement is not a parameter (set per BY group)
  void* hypotheses;            // the BY group's hypothesis set (linear hypotheses)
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
  uint8_t repeat_noted;        // the NOTE on a term repeated within a row is out
};
