// One ROC curve request: a sub-model of the MODEL statement's effects or a
// ready-made predictor (PRED=). The statement layer allocates the first
// record as soon as a ROC statement exists, before the MODEL statement is
// set up, so that the set-up knows that curves will be requested.
#pragma once
#include <cstdint>

#include "module/frame/context.h"

struct DesignSpec;
struct ModelVariableInfo;

struct RocRequest {
  RocRequest* next;
  DesignSpec* specification;     // the curve's own model specification
  ModelVariableInfo* predictor;  // host descriptor of the PRED= variable
  char* label;                   // zero-terminated
  int32_t link_code;             // 0 logit (also GLOGIT), 1 probit, 2 complementary log-log
  int32_t effect_count;          // effects of the statement, 1 with PRED=
  int32_t predictor_number;      // the PRED= variable's number in the input data set
  uint8_t use_offset;            // 1 unless NOOFFSET, set only when the model has an offset
  uint8_t noint;
  uint8_t pred_given;
  uint8_t generalized_logit;     // LINK=GLOGIT with a response not in events/trials form
  LinkProbCallback link_callback;
};
