// The DETAILS tables of the constructed effects (effect_details.cpp).
#pragma once

#include "module/model/design_records.h"
#include "platform/output.h"

// Writes the tables of every EFFECT statement given DETAILS, under `parent`;
// nothing when no effect asks for them.
void print_constructed_effect_info(OutputObject* parent, const DesignSpec* spec);
