// The SCALE= / GOF request record, which the MODEL set-up makes and the data
// pass, model fitting and fit assessment read.
#pragma once
#include <cstdint>

// Fit assessment fills the fields after these.
struct ScaleRecord {
  uint8_t williams_weight_given;
  int32_t kind;                  // -1 none, -2 fixed, -3 deviance, -4 Pearson, -5 Williams
  int32_t aggregation;           // 0 on, 1 off, 2 AGGREGATE=NONE
  double williams_tolerance;     // 1e-4 for Williams
  double value;                  // fixed scale squared, or the Williams weight
};
