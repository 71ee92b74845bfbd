// The design object embedded in the procedure context: the procedure's working
// view of its design (data access, response and weight variables, the current
// model specification, the current observation's levels and values, the
// cross-product cache and the observation callbacks). The design subsystem
// completes this record; the fields below are the leading ones, in their
// order, including those the procedure frame sets during one-time set-up.
#pragma once
#include <cstdint>

struct DesignDataAccess;
struct DesignSpec;
struct DesignVariable;

struct DesignObject {
  DesignDataAccess* data_access;        // input data set, bindings, record buffers, design pool
  int32_t response_count;               // response-side variables (1 after MODEL set-up)
  DesignVariable* response_variables;   // [0] response or events, [1] trials, last the OFFSET= variable
  DesignVariable* weight_variables;     // the WEIGHT statement's variable(s), or null
  DesignVariable* freq_variable;        // the FREQ statement's variable, or null
  DesignVariable* trials_variable;      // single-value slot of the trials variable, or null
  DesignVariable* offset_variable;      // single-value slot of the OFFSET= variable, or null
  DesignVariable* third_slot;           // further single-value slot, or null
  int32_t weight_count;                 // number of weight variables
  DesignSpec* spec;                     // working specification of the current BY group
};
