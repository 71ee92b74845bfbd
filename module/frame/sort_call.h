// The host sort call: makes the caller's sort routines callable by the host,
// runs the host sort over a SortRequest and releases the wrappers again.
#pragma once
#include <cstdint>

#include "platform/dataset.h"

// Runs the host sort; returns its status (0 on success, 1 when an output exit
// stopped it, other values for other failures).
int32_t run_host_sort(SortRequest* request);

// The start routine as the host sees it: calls the caller's start routine
// (kept in the first wrapped-exit slot until now), then wraps every exit
// routine the request holds. Returns the caller's start routine's result.
int32_t wrap_sort_exit_routines(SortRequest* request);
