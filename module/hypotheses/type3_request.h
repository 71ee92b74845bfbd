// The request of one Type 3 row reduction: the workspace whose candidate
// rows and status are reduced in place, row pointers into it, and the
// specification whose design functions give the column blocks.
#pragma once
#include <cstdint>

struct DesignSpec;
struct HypothesisWorkspace;

struct HypothesisRequest {
  HypothesisWorkspace* workspace;
  double** rows;               // n pointers, row k at candidate row k
  int32_t n;
  DesignSpec* spec;
};

// mode 0 eliminates the columns of every effect that does not contain
// effect k; mode 3 projects effect k's rows off every other active row;
// other modes do nothing.
void reduce_hypothesis_rows(int32_t mode, HypothesisRequest* request, int32_t effect);
