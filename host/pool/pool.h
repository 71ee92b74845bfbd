// Host memory pools: blocks are tracked per pool, released one by one or all
// together when the pool is destroyed. Tests can make the next allocation or
// pool creation fail.
#pragma once
#include <cstdint>

#include "platform/host_vector.h"

namespace host::pool {

MemoryPool* create(int32_t kind);
void destroy(MemoryPool* pool);

// Number of live pools and blocks (for leak checks in tests).
int64_t live_pools();

// A block of address space kept aside for the out-of-memory message: taken
// at the start of every step (when it is not held already) and given back
// when the message cannot otherwise be written.
void keep_reserve();
void release_reserve();
int64_t live_blocks(MemoryPool* pool);

// Failure injection: the n-th next allocation (1 = the next one) or pool
// creation fails. 0 disarms.
void fail_allocation_after(int64_t n);
void fail_pool_creation_after(int64_t n);

// The remembered failure of the calling thread (allocations with flags whose
// 0x1000 bit is clear).
int32_t alloc_failed();
void clear_alloc_failed_flag();

// Asks the kernel to back a large block (a data set's columns) with huge
// pages where it can: touching it the first time then costs a
// page fault per 2 MB instead of per 4 KB. Small blocks are left alone.
void prefer_huge_pages(void* block, size_t size);

}  // namespace host::pool
