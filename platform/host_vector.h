// The host service vector and the records reached from it: the one contract
// through which the procedure module reaches every host service. Both the
// module and the stand-in host compile against this header; the byte offsets
// the module reads directly are fixed and checked below.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

struct MemoryPool;
using PoolAllocateFn = void* (*)(MemoryPool* pool, int64_t size, uint32_t flags);
using PoolReleaseFn = int32_t (*)(MemoryPool* pool, void* block, int64_t mode, int32_t kind);

// A host memory pool: the first word allocates, the second releases one block.
// The host keeps its own bookkeeping behind these two words.
struct MemoryPool {
  PoolAllocateFn allocate;
  PoolReleaseFn release;
};

// Allocation flags the module passes.
enum : uint32_t {
  kPoolPlain = 0x3004,
  kPoolZeroed = 0x3006,
  kPoolZeroedEffectList = 0x3002,
  kPoolRememberPlain = 0x2004,
  kPoolRememberZeroed = 0x2006,
  kPoolOptionalBit = 0x20,
};

// Table numbers of the host service tables the module uses.
enum HostTable : int32_t {
  kTableKernel = 0,
  kTableCompare = 1,
  kTableText = 4,
  kTableAvl = 10,
  kTableSweep = 11,
  kTableStep = 39,
  kTableLanguage = 40,
  kTableDataStatus = 48,
  kTableMacro = 49,
  kTableTime = 164,
  kTableInternal = 206,
  kTableDataAccess = 212,
  kTableHostString = 329,
  kTableOutput = 335,
  kTableSort = 481,
};
constexpr int32_t kHostTableCount = 482;   // indexable table numbers 0..481
constexpr int32_t kHostSlotsPerTable = 512; // slot numbers 0..511

using HostServiceSlot = void*;

// Core services table: a table of routines at fixed byte offsets.
struct HostCoreServices {
  void* entry[0x5a8 / 8];
};
// Entry indexes (byte offset / 8) of the core services the module uses.
enum : int32_t {
  kCoreThreadA = 0x10 / 8,
  kCoreCreateNamedPool = 0x30 / 8,
  kCoreLoadExtension = 0x48 / 8,
  kCoreThreadB = 0x58 / 8,
  kCoreHostValue = 0x70 / 8,
  kCoreEncodingObject = 0xd8 / 8,
  kCoreSettingByItem = 0x108 / 8,
  kCoreEventWait = 0x5a0 / 8,
};

// The host procedure record of a step: +0x20 holds the procedure context,
// +0xa0 the parse state.
struct HostProcedureRecord {
  uint8_t reserved0[0x20];
  void* context;               // +0x20
  uint8_t reserved1[0xa0 - 0x28];
  void* parse_state;           // +0xa0
  uint8_t reserved2[0x40];
};
static_assert(offsetof(HostProcedureRecord, context) == 0x20);
static_assert(offsetof(HostProcedureRecord, parse_state) == 0xa0);

// The record the task leads to; its +0x50 is the procedure record.
struct HostTaskStep {
  uint8_t reserved0[0x50];
  HostProcedureRecord* procedure; // +0x50
};
static_assert(offsetof(HostTaskStep, procedure) == 0x50);

// The host task record: +0x48 leads to the step record, +0x110 is the task's
// environment handle.
struct HostTaskRecord {
  void* current;                 // +0x00: 1 when the task is the record itself
  uint8_t reserved0[0x40];
  HostTaskStep* step;            // +0x48
  uint8_t reserved1[0x110 - 0x50];
  void* environment;             // +0x110
};
static_assert(offsetof(HostTaskRecord, step) == 0x48);
static_assert(offsetof(HostTaskRecord, environment) == 0x110);

// Processor record: +0x310 points to the 32-bit processor-feature word.
struct HostProcessorRecord {
  uint8_t reserved0[0x310];
  const uint32_t* features;      // +0x310
};
static_assert(offsetof(HostProcessorRecord, features) == 0x310);

// Encoding record: +0x2c identifies the text encoding.
struct HostEncodingRecord {
  uint8_t reserved0[0x2c];
  int32_t encoding_id;           // +0x2c
};
static_assert(offsetof(HostEncodingRecord, encoding_id) == 0x2c);

struct HostServiceVector {
  HostServiceSlot** tables;            // +0x000 tables indexed by table number
  uint8_t* table_used;                 // +0x008 per-table used flags
  uint8_t reserved0[0x10];
  HostTaskRecord* task;                // +0x020
  MemoryPool* task_pool;               // +0x028
  const uint8_t* upcase_table;         // +0x030 256 bytes
  uint8_t reserved1[0x08];
  const uint8_t* char_class_table;     // +0x040 256 bytes, bits 0-2
  uint8_t reserved2[0x20];
  void* multibyte_handler;             // +0x068
  uint8_t reserved3[0x28];
  MemoryPool* global_pool;             // +0x098
  uint8_t reserved4[0x68];
  HostEncodingRecord* encoding;        // +0x108
  uint8_t reserved5[0xb0];
  void** current_task_slot;            // +0x1c0
  uint8_t reserved6[0x28];
  HostProcessorRecord* processor;      // +0x1f0
  uint8_t reserved7[0x98];
  HostCoreServices* core;              // +0x290
  uint8_t reserved8[0x60];
  int64_t platform_switch;             // +0x2f8
};
static_assert(offsetof(HostServiceVector, tables) == 0x000);
static_assert(offsetof(HostServiceVector, table_used) == 0x008);
static_assert(offsetof(HostServiceVector, task) == 0x020);
static_assert(offsetof(HostServiceVector, task_pool) == 0x028);
static_assert(offsetof(HostServiceVector, upcase_table) == 0x030);
static_assert(offsetof(HostServiceVector, char_class_table) == 0x040);
static_assert(offsetof(HostServiceVector, multibyte_handler) == 0x068);
static_assert(offsetof(HostServiceVector, global_pool) == 0x098);
static_assert(offsetof(HostServiceVector, encoding) == 0x108);
static_assert(offsetof(HostServiceVector, current_task_slot) == 0x1c0);
static_assert(offsetof(HostServiceVector, processor) == 0x1f0);
static_assert(offsetof(HostServiceVector, core) == 0x290);
static_assert(offsetof(HostServiceVector, platform_switch) == 0x2f8);

// Status codes of host services that callers test for.
enum : uint32_t {
  kHostStatusNoOperation = 0x80008001u,   // no class of an object serves the key
  kHostStatusRegistryNoKey = 0x8001b004u,
  kHostStatusRegistryNoValue = 0x8001b009u,
  kHostStatusRegistryMask = 0x803fffffu,
};

// Registry value types returned by the registry query.
enum : int32_t {
  kRegistryBinary = 1,
  kRegistryDouble = 2,
  kRegistryString = 3,
  kRegistryUnsigned = 4,
  kRegistrySigned = 5,
};

}  // extern "C"
