// How the module reaches the host: the globals kept by mcn_main, one inline
// wrapper per host service (mark the table used, call the slot through the
// saved vector), the pool wrappers and the status check.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "platform/host_services.h"

// Globals written only by mcn_main and read by every later call.
extern HostServiceVector* g_service_vector;
extern void* g_module_word;
extern uint32_t g_processor_features;
extern HostCoreServices* g_core_services;

#define QOR_UNPAREN(...) __VA_ARGS__

// A table is marked once: a service that worker threads call after the
// calling thread used its table only reads the mark.
#define QOR_SERVICE(ret, name, t, s, params, args)                     \
  inline ret name params {                                             \
    HostServiceVector* v_ = g_service_vector;                          \
    if (v_->table_used[t] == 0) v_->table_used[t] = 1;                 \
    return reinterpret_cast<ret(*) params>(v_->tables[t][s]) args;     \
  }
#define QOR_SERVICE_VA(ret, name, t, s, params, args, last)                        \
  inline ret name(QOR_UNPAREN params, ...) {                                       \
    HostServiceVector* v_ = g_service_vector;                                      \
    if (v_->table_used[t] == 0) v_->table_used[t] = 1;                             \
    va_list ap_;                                                                   \
    va_start(ap_, last);                                                           \
    ret r_ = reinterpret_cast<ret (*)(QOR_UNPAREN params, va_list)>(v_->tables[t][s])( \
        QOR_UNPAREN args, ap_);                                                    \
    va_end(ap_);                                                                   \
    return r_;                                                                     \
  }
#include "platform/services/all.def"
#undef QOR_SERVICE
#undef QOR_SERVICE_VA

// The table and slot of every service (service_slot::), for the probes
// below and for the entries that worker threads call directly.
#include "platform/services/slots.h"

// Whether the host fills a service's slot. The data-pass services that the
// module adds to the host contract (row reads by index, the range watch,
// positioned utility-file reads) are probed before use: a host without them
// gets the paths that need only the other services.
inline bool host_offers(int32_t table, int32_t slot) {
  const HostServiceVector* v = g_service_vector;
  return v != nullptr && v->tables != nullptr && v->tables[table] != nullptr && v->tables[table][slot] != nullptr;
}
#define QOR_HOST_OFFERS(name) host_offers(service_slot::name##_table, service_slot::name)

// Pool wrappers: no argument or result is tested here; callers test for null.
void* pool_alloc(MemoryPool* pool, int64_t size, uint32_t flags);
void* pool_alloc_zeroed(MemoryPool* pool, int64_t size);
int32_t free_from_pool(MemoryPool* pool, void* block);
// A block the caller cannot do without: a request that cannot be met is
// reported with its size and stops the step with 1016.
void* alloc_or_stop(MemoryPool* pool, int64_t size, uint32_t flags);

// Has the host report a failed status; stops the step with 120 unless it is
// the one tolerated status.
void check_host_status(int32_t status);

// Stop codes passed to host_stop_procedure.
enum : int32_t {
  kStopFatalAnalysis = 112,
  kStopPoolNotCreated = 116,
  kStopHostCallFailed = 120,
  kStopWrongValueType = 1008,
  kStopSetupFailure = 1012,
  kStopMemoryExhausted = 1016,
  kStopCatalogueText = 1020,
  kStopStatementError = 2000,
  kStopDataSetError = 3000,
};

// Ends the step with status 1012 after an ERROR saying that the named
// request ("Storing a continuation-ratio model (OUTMODEL=)") is not
// available: a request whose form the module cannot produce.
[[noreturn]] void stop_not_available(const char* what);

// A catalogue text the step cannot do without: gives its length and the
// text through *text; when the host has none it reports the status and the
// step stops with 1020.
int64_t catalogue_text_or_stop(int32_t catalogue, int32_t number, const char** text);

// The current task's procedure record (through the task record).
struct ParseState;
HostProcedureRecord* host_procedure_record();

// The step's parse state, hung on the procedure record by the statement layer.
ParseState* current_parse_state();

// The current task, as needed when a module function is wrapped as a host
// callback: the word in the current-task slot (the task record's first word
// when there is no slot); 1 there means the task record itself.
HostTaskRecord* host_current_task();

// host_create_pool(0, 1024, kind); when the host can make no pool the step
// stops with 116 after an error line in the log.
MemoryPool* create_pool_or_stop(int32_t kind);
