// Installs the routines through which the model code reaches the host's
// statement parser and data layer (the model code keeps behind small tables
// of routines so that it can be tested without a host). The procedure entry
// installs them once per step, before statement parsing.
#pragma once
#include <cstdint>

#include "platform/grammar.h"

void install_host_adapters();

// The parse state's semantic-action routine: hands an effect-building action
// (code and parameter of its argument list) with its token to the effect
// builder.
int32_t effect_semantic_action(ParseState* state, const ParserToken* token, const int16_t* arguments);
