// The thread-pool wrapper over the host's parallel-loop extension (see
// threadpool.h). Every failure of the extension is reported as an internal
// error and stops the step, except a failed creation when the caller asked
// to fall back to its own thread.
#include "module/numeric/threadpool.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "module/frame/host_access.h"
#include "platform/parallel.h"

namespace {

template <class F>
F core_entry(int32_t index) {
  return reinterpret_cast<F>(g_core_services->entry[index]);
}

[[noreturn]] void fail(const char* text) {
  host_internal_error(text);
  host_stop_procedure(kStopSetupFailure, 0);
  __builtin_unreachable();
}

// A numeric macro variable as a switch: -1 unset or not a number, else 0/1.
int32_t macro_switch(void* table, const char* name, int32_t length) {
  double value = 0.0;
  if (host_get_macro_number(table, name, length, &value, 78, 0) < 0) return -1;
  if ((std::bit_cast<uint64_t>(value) & 0x7FF0000000000000ull) == 0x7FF0000000000000ull) return -1;
  return value != 0.0 ? 1 : 0;
}

}  // namespace

int32_t create_thread_pool(ThreadPool* record, int32_t workers, int32_t flags, PoolWorkerFn worker) {
  const bool stop = (flags & 1) != 0;
  static constexpr char16_t kName[] = u"vqepdl";
  void* ext = core_entry<HostLoadKernelExtensionFn>(kCoreLoadExtension)(g_core_services, kName, 6, 0);
  record->extension = static_cast<HostParallelExtension*>(ext);
  if (!record->extension) {
    if (stop) fail("vqExtensionLoad failed in zpudi");
    return 1;
  }
  HostPoolCreateRequest request;
  std::memset(&request, 0, sizeof request);
  request.workers = workers;
  request.workers_again = workers;
  request.one = 1;
  request.worker = worker;
  request.flags = 0x80000000u;
  record->pool = record->extension->create_pool(record->extension, &request, 0, 0);
  if (!record->pool) {
    if (stop) fail("vqpdlCreate failed in zpudi");
    return 2;
  }
  return 0;
}

void enqueue_pool_work(ThreadPool* record, void* item) {
  if (record->pool->enqueue(record->pool, item, 0, 0, 0) != 0) fail("puddleEnque failed");
}

void wait_pool_work(ThreadPool* record) {
  // The wait record: the host's wait object in bytes 64..87, a pointer to it
  // at 40, the event handle at 32; the list entry right after it points back
  // to the record.
  struct alignas(8) WaitBlock {
    unsigned char record[88];
    void* list_entry;
  } block;
  std::memset(&block, 0, sizeof block);
  void* wait_object = block.record + 64;
  std::memcpy(block.record + 40, &wait_object, sizeof wait_object);
  block.list_entry = block.record;
  host_init_wait(wait_object, block.record);
  HostEventObject* event = core_entry<HostMakeEventFn>(kCoreThreadA)(g_core_services, block.record + 32, 0, 0);
  if (!event || record->pool->hand_event(record->pool, event) != 0) {
    if (event) event->release(event);
    fail("zpudlwt failed");
  }
  // Released also when the wait stops the step (a worker ran out of
  // memory).
  struct WaitEnd {
    ThreadPool* record;
    HostEventObject* event;
    ~WaitEnd() {
      event->release(event);
      record->pool->end_wait(record->pool);
    }
  } end{record, event};
  host_wait_events(0, 1, 1, &block.list_entry);
}

void destroy_thread_pool(ThreadPool* record) {
  if (record->pool) {
    record->pool->shutdown(record->pool, 0, 0, 0);
    record->pool->destroy(record->pool);
    record->pool = nullptr;
  }
  if (record->extension) {
    record->extension->release(record->extension);
    record->extension = nullptr;
  }
}

void get_thread_options(uint8_t* threads_on, int32_t* cpu_count) {
  double value = 0.0;
  if (host_get_option_number("THREADS", 7, &value) != 0) fail("problem with global threads option");
  *threads_on = value != 0.0 ? 1 : 0;
  if (host_get_option_number("CPUCOUNT", 8, &value) != 0) fail("problem with global cpucount option");
  *cpu_count = static_cast<int32_t>(value);
}

int32_t test_thread_hook(const char* suffix, int32_t length) {
  void* table = host_get_symbol_table(g_service_vector->task->environment);
  int32_t setting = macro_switch(table, "_testthread", 11);
  if (length != 0) {
    const int64_t size = int64_t{length} + 11 + 1;
    char* name = static_cast<char*>(alloc_or_stop(g_service_vector->task_pool, size, kPoolPlain));
    host_format_text(name, size, "_testthread%*s", length, suffix);
    const int32_t own = macro_switch(table, name, length + 11);
    if (own >= 0 && own > setting) setting = own;
    free_from_pool(g_service_vector->task_pool, name);
  }
  return setting;
}

int32_t get_host_cpu_count() {
  static constexpr char16_t kName[] = u"host.cpucount";
  unsigned char result[8] = {};
  int64_t size = 8;
  if (core_entry<HostValueFn>(kCoreHostValue)(g_core_services, kName, 13, 3, result, &size) != 0) return 0;
  int32_t n = 0;
  std::memcpy(&n, result, sizeof n);
  return n;
}

void stop_for_worker_out_of_memory() {
  host_report_alloc_failure(0);
  host_stop_procedure(kStopMemoryExhausted, 0);
  __builtin_unreachable();
}

void worker_allocation_test_point(const char* pass) {
  const char* point = std::getenv("QOR_TEST_FAIL_ALLOCATION");
  if (point != nullptr && std::strncmp(point, "worker-", 7) == 0 && std::strcmp(point + 7, pass) == 0)
    throw std::bad_alloc();
}
