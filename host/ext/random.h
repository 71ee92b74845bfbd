// The host's macro symbol table for numeric macro variables that the module
// sets (the seeds of random-number runs); readable by the runner and tests.
#pragma once
#include <string_view>

namespace host {

// Value of a numeric macro variable set by the module; false when unset.
bool macro_number(std::string_view name, double* value);
// Sets one (tests; the module sets its own through the host service).
void set_macro_number(std::string_view name, double value);
// Forgets every macro variable (between independent runs in tests).
void clear_macros();

}  // namespace host
