// Parse-state set-up and the parser call: the module's side of statement
// parsing. The procedure entry calls init_parse_state first; statement
// processing builds a grammar descriptor and runs the host parser over it.
#pragma once
#include <cstdint>

#include "platform/grammar.h"

// Creates the step's ParseState on the host procedure record and reads the
// DEBUG option's SYN / SEM trace switches.
void init_parse_state(void* a = nullptr, void* b = nullptr, void* c = nullptr, void* d = nullptr);

// A fresh descriptor of the module's grammar tables (task pool).
GrammarDescriptor* build_grammar_descriptor();

// Completes the descriptor and runs the host parser with the given hooks;
// the host parser's result is passed through.
int32_t parse_statements(GrammarDescriptor* descriptor, const ParserHookTable* hooks);

// The descriptor dump is never enabled.
bool is_debug_dump_enabled();

