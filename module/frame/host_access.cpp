// Host service access: the saved vector, pool wrappers and the status check.
#include "module/frame/host_access.h"

#include <cstring>

// These stay null or zero until mcn_main fills them; the task and parse-state lookups below
// dereference the vector unchecked.
HostServiceVector* g_service_vector = nullptr;
void* g_module_word = nullptr;
uint32_t g_processor_features = 0;
HostCoreServices* g_core_services = nullptr;

void* pool_alloc(MemoryPool* pool, int64_t size, uint32_t flags) {
  return pool->allocate(pool, size, flags);
}

// A failed allocation comes back to the caller as null, unlike in alloc_or_stop.
void* pool_alloc_zeroed(MemoryPool* pool, int64_t size) {
  return pool->allocate(pool, size, kPoolZeroed);
}

void* alloc_or_stop(MemoryPool* pool, int64_t size, uint32_t flags) {
  void* block = pool_alloc(pool, size, flags);
  if (block == nullptr) {
    host_report_alloc_failure(size);
    host_stop_procedure(kStopMemoryExhausted, 0);
  }
  return block;
}

int32_t free_from_pool(MemoryPool* pool, void* block) {
  pool->release(pool, block, -1, 4);
  return 0;
}

// Call this only for a failed status: 0 is not tolerated and would stop the procedure too. Every
// status is reported first, even the tolerated one.
void check_host_status(int32_t status) {
  host_report_status(0, status);
  // Unsigned, so the shift is plain for negative values. 0x1F835 passes: shifted by 11 it gives
  // 0x3F, and its low 11 bits are 0x35. Bits 22-31 are ignored.
  const uint32_t u = static_cast<uint32_t>(status);
  // The one tolerated status: 0x3F in bits 11-21 and 0x35 in bits 0-10.
  if (((u >> 11) & 0x7FFu) == 0x3Fu && (u & 0x7FFu) == 0x35u) return;
  host_stop_procedure(kStopHostCallFailed, 0);
}

HostProcedureRecord* host_procedure_record() {
  HostTaskRecord* task = g_service_vector->task;
  return task->step->procedure;
}

ParseState* current_parse_state() {
  return static_cast<ParseState*>(host_procedure_record()->parse_state);
}

HostTaskRecord* host_current_task() {
  HostServiceVector* v = g_service_vector;
  HostTaskRecord* task = v->task;
  // The slot, when present, takes precedence over the task's own field. The value 1 is a marker
  // for the vector's task itself, not an address; a null word is returned as null.
  void* word = v->current_task_slot ? *v->current_task_slot : task->current;
  return word == reinterpret_cast<void*>(1) ? task : static_cast<HostTaskRecord*>(word);
}

void stop_not_available(const char* what) {
  host_issue_message(372, 1902, static_cast<int32_t>(std::strlen(what)), what);
  host_stop_procedure(kStopSetupFailure, 0);
  __builtin_unreachable();
}

int64_t catalogue_text_or_stop(int32_t catalogue, int32_t number, const char** text) {
  *text = nullptr;
  int64_t length = 0;
  const int32_t status = host_fetch_message_text(catalogue, number, text, &length);
  // Clearing *text beforehand lets this also catch a fetch that reports success but sets no text.
  if (status != 0 || *text == nullptr) {
    host_report_status(0, status);
    host_stop_procedure(kStopCatalogueText, 0);
  }
  return length;
}

MemoryPool* create_pool_or_stop(int32_t kind) {
  MemoryPool* pool = host_create_pool(0, 1024, kind);
  if (!pool) {
    host_log_printf("%1zA memory pool could not be created.");
    host_stop_procedure(kStopPoolNotCreated, 0);
  }
  return pool;
}
