// Building a DesignSpec from the parsed statements: variables, constructed
// effects and the design functions of one statement's effect list.
#pragma once
#include <cstdint>

#include "module/model/design_records.h"

// Builds the specification (see the statement processing for the three call
// forms). A slot below 0 means none. 0 on success, 1 on an error whose
// message has been issued and whose code has been raised in the record.
int32_t build_model_spec(DesignSpec* spec, void* data_set, int32_t continuous_slot, int32_t class_slot,
                         void* statement, int32_t effect_slot, int32_t no_intercept, int32_t full_rank);

// Describes data-set variable `number` into the record; false (with a
// message and the code raised) when the data layer cannot.
bool describe_variable(DesignSpec* spec, void* data_set, int32_t number, DesignVariable* variable);

// Display name of a design function that holds constructed effects.
void build_function_name(DesignSpec* spec, DesignFunction* function);

// The builder of the EFFECT statements' constructed effects, called once per
// specification (while its effects-made byte is 0); nonzero ends the build.
using ConstructedEffectBuilder = int32_t (*)(DesignSpec* spec, void* data_set, void* parse_state);
extern ConstructedEffectBuilder g_constructed_effect_builder;

