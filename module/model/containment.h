// Effect containment: which design functions contain which, compared over
// their CLASS variables, continuous variables and constructed effects. Effect
// selection uses the lists to keep its hierarchy.
#pragma once
#include <cstdint>

#include "module/model/design_object.h"

// An allocator object for the result lists when the pool switch is clear:
// its first member allocates (object, size in bytes, 0).
struct ContainmentAllocator {
  void* (*allocate)(ContainmentAllocator* self, int64_t size, int32_t flags);
};

enum : int32_t { kContainNone = 0, kContainVariables = 1, kContainClass = 2 };
enum : int32_t { kContainBackward = 3 };

struct ContainmentRequest {
  DesignObject* design;
  MemoryPool* pool;                 // result lists, when use_pool is 1
  ContainmentAllocator* allocator;  // result lists, when use_pool is 0
  int32_t use_pool;
  int32_t rule;                     // kContainNone, kContainVariables, kContainClass
  int32_t second_selector;          // kContainBackward asks for the variable rule under rule 0
  int32_t* contained_by_counts;     // per design function, zero-filled by the caller
  int32_t* contains_counts;
  int32_t** contained_by_lists;     // ascending function indexes, null when none
  int32_t** contains_lists;
};

// 0 on success and when nothing is asked; -2 when the work pool cannot be
// made, an allocation fails, or the specification has no design functions.
int32_t compute_effect_containment(ContainmentRequest* request);
