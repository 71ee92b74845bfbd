// Builds the service vector: the fifteen tables filled from the service lists,
// the task and procedure records, the character tables and the pools.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "host/ext/parallel.h"
#include "host/host.h"
#include "host/log/log.h"
#include "host/pool/pool.h"
#include "host/vector/services.h"
#include "platform/services/slots.h"

namespace host {
namespace {

struct VectorStorage {
  HostServiceVector vector{};
  HostServiceSlot* table_pointers[kHostTableCount] = {};
  uint8_t used[kHostTableCount] = {};
  HostServiceSlot tables[kHostTableCount][kHostSlotsPerTable] = {};
  uint8_t upcase[256];
  uint8_t char_class[256];
  HostTaskRecord task{};
  HostTaskStep task_step{};
  HostProcedureRecord procedure{};
  HostProcessorRecord processor{};
  uint32_t features = 0;
  HostEncodingRecord encoding{};
  HostCoreServices core{};
};

VectorStorage* g_storage = nullptr;

namespace host_slot_of = service_slot;

// Every service is entered through this guard: a std::bad_alloc thrown by
// the host's own containers while the procedure's step runs ends the step
// with the out-of-memory stop (its clean-up runs while the procedure's frame
// is alive) instead of unwinding through the module. On other threads (the
// procedure's workers, a test calling services directly) it goes on as it
// was thrown.
template <auto Service, typename Signature = decltype(Service)>
struct Guarded;
template <auto Service, typename Result, typename... Args>
struct Guarded<Service, Result (*)(Args...)> {
  static Result call(Args... args) {
    try {
      return Service(args...);
    } catch (const std::bad_alloc&) {
      if (!on_step_thread()) throw;
      stop_out_of_memory();
    }
  }
};

void fill_slot(int32_t table, int32_t slot, void* routine, const char* name) {
  HostServiceSlot& s = g_storage->tables[table][slot];
  if (s != nullptr) {
    std::fprintf(stderr, "host: two services share table %d slot %d (%s)\n", table, slot, name);
    std::abort();
  }
  s = routine;
}

void build() {
  g_storage = new VectorStorage;
  VectorStorage& st = *g_storage;
// host_load_extension finds a library beside its caller by its return
// address, so it is entered directly.
#define QOR_SERVICE(ret, name, t, s, params, args)                                                   \
  fill_slot(t, s,                                                                                    \
            std::string_view(#name) == "host_load_extension" ? reinterpret_cast<void*>(&hostimpl::name) \
                                                             : reinterpret_cast<void*>(&Guarded<&hostimpl::name>::call), \
            #name);
#define QOR_SERVICE_VA(ret, name, t, s, params, args, last) \
  fill_slot(t, s, reinterpret_cast<void*>(&Guarded<&hostimpl::name>::call), #name);
#include "platform/services/all.def"
#undef QOR_SERVICE
#undef QOR_SERVICE_VA
  // Test-only: a host that offers only the services of the procedure's
  // original contract, without the data-pass services the module probes
  // for (see docs/architecture.md).
  if (const char* e = std::getenv("QOR_TEST_WITHOUT_PASS_SERVICES"); e != nullptr && *e != '\0') {
#define QOR_CLEAR(name) st.tables[host_slot_of::name##_table][host_slot_of::name] = nullptr;
    QOR_CLEAR(host_ds_load_row_values)
    QOR_CLEAR(host_ds_row_value_cache)
    QOR_CLEAR(host_ds_watch_bound_numbers)
    QOR_CLEAR(host_ds_widen_watched)
    QOR_CLEAR(host_ds_watched_ranges)
    QOR_CLEAR(host_util_read_at)
#undef QOR_CLEAR
  }
  for (int32_t t = 0; t < kHostTableCount; ++t) st.table_pointers[t] = st.tables[t];
  for (int c = 0; c < 256; ++c) {
    st.upcase[c] = static_cast<uint8_t>(c < 128 ? std::toupper(c) : c);
    uint8_t cls = 0;
    if (c < 128 && std::isalpha(c)) cls |= 1;
    if (c < 128 && std::isdigit(c)) cls |= 2;
    if (c == '_') cls |= 4;
    st.char_class[c] = cls;
  }
  st.task.current = reinterpret_cast<void*>(1);
  st.task.step = &st.task_step;
  st.task_step.procedure = &st.procedure;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) st.features |= 0x20;
#endif
  st.processor.features = &st.features;
  st.encoding.encoding_id = 20;  // single-byte Latin-1 style encoding
  host::parallel::install_core_services(&st.core);

  HostServiceVector& v = st.vector;
  v.tables = st.table_pointers;
  v.table_used = st.used;
  v.task = &st.task;
  v.task_pool = pool::create(0x1000);
  v.upcase_table = st.upcase;
  v.char_class_table = st.char_class;
  v.multibyte_handler = nullptr;
  v.global_pool = pool::create(0x1000);
  v.encoding = &st.encoding;
  v.current_task_slot = nullptr;
  v.processor = &st.processor;
  v.core = &st.core;
  v.platform_switch = 0;
}

}  // namespace

HostServiceVector* service_vector() {
  if (!g_storage) build();
  return &g_storage->vector;
}

HostProcedureRecord* procedure_record() {
  service_vector();
  return &g_storage->procedure;
}

}  // namespace host
