// Worker threads borrowed from the host's parallel-loop extension: create a
// pool with a worker routine, enqueue items, wait for all of them, destroy
// the pool. Also the host's thread settings and the test switch that forces
// threaded code paths on or off. The threaded sweep keeps its state in the
// same record.
#pragma once
#include <cstdint>

struct HostParallelExtension;
struct HostParallelPool;
struct SweepWorkItem;

// The four pool operations touch only the first two fields, so any record
// that begins with them can be handed to them.
struct ThreadPool {
  HostParallelExtension* extension;
  HostParallelPool* pool;
  int32_t thread_count;
  int32_t order;
  SweepWorkItem* work_items;
  double* vectors;
  uint8_t single_thread;
  double elapsed;
};

using PoolWorkerFn = int64_t (*)(void* pool_value, void* item);

// Flag bit 0: stop the step on failure. Without it: 1 when the extension did
// not load, 2 when the pool was not created.
int32_t create_thread_pool(ThreadPool* record, int32_t workers, int32_t flags, PoolWorkerFn worker);
void enqueue_pool_work(ThreadPool* record, void* item);
void wait_pool_work(ThreadPool* record);
void destroy_thread_pool(ThreadPool* record);
// The THREADS and CPUCOUNT system options; failure stops the step.
void get_thread_options(uint8_t* threads_on, int32_t* cpu_count);
// "_testthread" and "_testthread<suffix>": -1 unset, 0 off, 1 on.
int32_t test_thread_hook(const char* suffix, int32_t length);
// The processor count the host reports ("host.cpucount"); 0 when unknown.
int32_t get_host_cpu_count();
// On the calling thread after a wait: a worker item that ran out of memory
// part way stops the step with the out-of-memory status, as a refused
// allocation does.
[[noreturn]] void stop_for_worker_out_of_memory();
// Test only: with QOR_TEST_FAIL_ALLOCATION=worker-<pass> in the environment,
// every worker item of that pass throws std::bad_alloc here, as memory
// refused part way through its work would.
void worker_allocation_test_point(const char* pass);
