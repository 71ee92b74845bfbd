// Internals of the exact-analysis engine: the library's own state behind the
// engine record, its memory pool, the request set-up and the analysis run.
#pragma once
#include <cstdint>

#include "platform/exact_bridge.h"

namespace exact {

// The engine's pool: blocks from the C heap, released with the engine.
MemoryPool* make_pool();
void release_pool(MemoryPool* pool);
void* pool_zeroed(MemoryPool* pool, int64_t size);

// Set-up: counts the EXACT and STRATA statements of the step and makes one
// request per EXACT statement from its options.
int32_t setup_requests(ExactEngine* engine);

// The analysis of one BY group (operation 6) and its clean-up (operation 9).
int32_t run_analysis(ExactEngine* engine);
int32_t finish_group(ExactEngine* engine);

// Installs the strata operations (10, 11, 12, 14, 15) and makes the strata
// record; defined by the strata part of the library, when it is built in.
__attribute__((weak)) int32_t install_strata_operations(ExactEngine* engine, ExactOperations* operations);

}  // namespace exact
