// The INEST= record: the data set of starting values and the binding of its
// variables to one value per parameter of the step's model. The statement
// layer makes and binds it once per step; the fit reads its PARMS row.
#pragma once
#include <cstdint>

struct DataSetObject;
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
