// One entry of the effect containment table the statement set-up builds for
// effect selection (the context's containment_table): a count and its list
// of design functions. Entry i lists what function i contains, entry n + i
// what contains function i (n design functions).
#pragma once
#include <cstdint>

struct ContainmentEntry {
  int32_t count;
  int32_t* functions;
};
