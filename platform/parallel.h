// The host's parallel-loop extension as the module sees it: objects that
// carry their operations as routine addresses at fixed byte offsets, each
// called with the object itself first, the create request of a pool, and
// the routines of the core-services table that load the extension, make an
// event object and read a host value.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

struct HostParallelPool;
struct HostEventObject;

// Worker routine: a value of the pool's own and the enqueued item.
using HostPoolWorkerFn = int64_t (*)(void* pool_value, void* item);

struct HostParallelExtension {
  void* reserved0[2];
  void (*release)(HostParallelExtension* self);  // +0x10
  void* reserved1[6];
  HostParallelPool* (*create_pool)(HostParallelExtension* self, void* request, int64_t, int64_t);  // +0x48
};
static_assert(offsetof(HostParallelExtension, release) == 0x10);
static_assert(offsetof(HostParallelExtension, create_pool) == 0x48);

struct HostParallelPool {
  void* reserved0[2];
  void (*destroy)(HostParallelPool* self);                                              // +0x10
  int32_t (*enqueue)(HostParallelPool* self, void* item, int64_t, int64_t, int64_t);    // +0x18
  void (*shutdown)(HostParallelPool* self, int64_t, int64_t, int64_t);                   // +0x20
  void (*end_wait)(HostParallelPool* self);                                             // +0x28
  void* reserved1;                                                                      // +0x30
  int32_t (*hand_event)(HostParallelPool* self, HostEventObject* event);                // +0x38
};
static_assert(offsetof(HostParallelPool, enqueue) == 0x18);
static_assert(offsetof(HostParallelPool, end_wait) == 0x28);
static_assert(offsetof(HostParallelPool, hand_event) == 0x38);

struct HostEventObject {
  void* reserved0[2];
  void (*release)(HostEventObject* self);  // +0x10
};
static_assert(offsetof(HostEventObject, release) == 0x10);

// The 104-byte create request of a pool.
struct HostPoolCreateRequest {
  int64_t workers;
  int64_t workers_again;
  int64_t one;
  HostPoolWorkerFn worker;
  int64_t zero_a;
  int64_t zero_b;
  uint32_t flags;  // 0x80000000
  uint8_t rest[52];
};
static_assert(sizeof(HostPoolCreateRequest) == 104);
static_assert(offsetof(HostPoolCreateRequest, flags) == 48);

struct HostCoreServices;
// Core services at +0x48 (load a kernel extension by 16-bit name), +0x10
// (make an event object; the handle is also stored in the cell given) and
// +0x70 (a host value by 16-bit name into a result of *size bytes).
using HostLoadKernelExtensionFn = void* (*)(HostCoreServices* services, const char16_t* name, int64_t length, int64_t);
using HostMakeEventFn = HostEventObject* (*)(HostCoreServices* services, void* cell, int64_t, int64_t);
using HostValueFn = int32_t (*)(HostCoreServices* services, const char16_t* name, int64_t length, int32_t kind,
                                void* result, int64_t* size);
}
