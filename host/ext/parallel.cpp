// The parallel-loop extension (see parallel.h). A pool owns its threads;
// each takes items from one queue and runs the worker on them. A wait hands
// the pool an event that it signals once every enqueued item has finished;
// the waiting thread blocks on that event through host_wait_events.
#include "host/ext/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "host/vector/services.h"
#include "platform/parallel.h"

namespace host::parallel {

struct Event {
  HostEventObject header;
  std::mutex lock;
  std::condition_variable signalled_cv;
  bool signalled = false;

  void signal() {
    std::lock_guard<std::mutex> g(lock);
    signalled = true;
    signalled_cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> g(lock);
    signalled_cv.wait(g, [this] { return signalled; });
  }
};

namespace {

std::atomic<bool> g_extension_available{true};
// A worker ran out of memory: its item was left unfinished.
std::atomic<bool> g_worker_out_of_memory{false};
std::atomic<bool> g_pool_available{true};

struct Pool {
  HostParallelPool header;
  HostPoolWorkerFn worker = nullptr;
  std::mutex lock;
  std::condition_variable work_cv;
  std::deque<void*> queue;
  int64_t pending = 0;  // enqueued and not yet finished
  Event* waiter = nullptr;
  bool stopping = false;
  std::vector<std::thread> threads;

  void run() {
    for (;;) {
      void* item;
      {
        std::unique_lock<std::mutex> g(lock);
        work_cv.wait(g, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) return;
        item = queue.front();
        queue.pop_front();
      }
      // Memory that runs out on this thread is caught here, never left to
      // end the process, and told on the step's thread when it next waits
      // for the pool or ends.
      try {
        worker(this, item);
        host::fail_allocation_for_test("worker");
      } catch (const std::bad_alloc&) {
        g_worker_out_of_memory.store(true);
      }
      std::lock_guard<std::mutex> g(lock);
      if (--pending == 0 && waiter) {
        waiter->signal();
        waiter = nullptr;
      }
    }
  }

  void stop() {
    {
      std::lock_guard<std::mutex> g(lock);
      stopping = true;
    }
    work_cv.notify_all();
    for (auto& t : threads)
      if (t.joinable()) t.join();
    threads.clear();
  }
};

Pool* as_pool(HostParallelPool* p) { return reinterpret_cast<Pool*>(p); }

void pool_destroy(HostParallelPool* self) {
  Pool* p = as_pool(self);
  p->stop();
  delete p;
}

int32_t pool_enqueue(HostParallelPool* self, void* item, int64_t, int64_t, int64_t) {
  Pool* p = as_pool(self);
  {
    std::lock_guard<std::mutex> g(p->lock);
    if (p->stopping || p->threads.empty()) return 1;
    p->queue.push_back(item);
    ++p->pending;
  }
  p->work_cv.notify_one();
  return 0;
}

void pool_shutdown(HostParallelPool* self, int64_t, int64_t, int64_t) { as_pool(self)->stop(); }

void pool_end_wait(HostParallelPool* self) {
  Pool* p = as_pool(self);
  std::lock_guard<std::mutex> g(p->lock);
  p->waiter = nullptr;
}

int32_t pool_hand_event(HostParallelPool* self, HostEventObject* event) {
  Pool* p = as_pool(self);
  Event* e = reinterpret_cast<Event*>(event);
  std::lock_guard<std::mutex> g(p->lock);
  if (p->pending == 0) e->signal();
  else p->waiter = e;
  return 0;
}

struct Extension {
  HostParallelExtension header;
};

void extension_release(HostParallelExtension* self) { delete reinterpret_cast<Extension*>(self); }

HostParallelPool* extension_create_pool(HostParallelExtension*, void* request, int64_t, int64_t) {
  const auto* r = static_cast<const HostPoolCreateRequest*>(request);
  if (!g_pool_available || !r || r->workers < 1 || r->workers > 1024 || !r->worker) return nullptr;
  auto* p = new Pool;
  std::memset(&p->header, 0, sizeof p->header);
  p->header.destroy = pool_destroy;
  p->header.enqueue = pool_enqueue;
  p->header.shutdown = pool_shutdown;
  p->header.end_wait = pool_end_wait;
  p->header.hand_event = pool_hand_event;
  p->worker = r->worker;
  try {
    for (int64_t i = 0; i < r->workers; ++i) p->threads.emplace_back([p] { p->run(); });
  } catch (const std::exception&) {
    // No thread (or no room for one) to be had, as under an address-space
    // limit: no pool, as when the extension is unavailable.
    p->stop();
    delete p;
    return nullptr;
  }
  return &p->header;
}

}  // namespace

bool worker_ran_out_of_memory() { return g_worker_out_of_memory.exchange(false); }

namespace {

std::u16string text16(const char16_t* name, int64_t length) {
  return name && length > 0 ? std::u16string(name, static_cast<size_t>(length)) : std::u16string();
}

void* load_kernel_extension(HostCoreServices*, const char16_t* name, int64_t length, int64_t) {
  if (!g_extension_available || text16(name, length) != u"vqepdl") return nullptr;
  auto* e = new Extension;
  std::memset(&e->header, 0, sizeof e->header);
  e->header.release = extension_release;
  e->header.create_pool = extension_create_pool;
  return &e->header;
}

void event_release(HostEventObject* self) { delete reinterpret_cast<Event*>(self); }

HostEventObject* make_event(HostCoreServices*, void* cell, int64_t, int64_t) {
  auto* e = new Event;
  std::memset(&e->header, 0, sizeof e->header);
  e->header.release = event_release;
  if (cell) std::memcpy(cell, &e, sizeof e);
  return &e->header;
}

int32_t host_value(HostCoreServices*, const char16_t* name, int64_t length, int32_t, void* result, int64_t* size) {
  if (!result || !size || *size < 4) return 1;
  if (text16(name, length) != u"host.cpucount") return 1;
  const int32_t n = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  std::memset(result, 0, static_cast<size_t>(*size));
  std::memcpy(result, &n, sizeof n);
  return 0;
}

}  // namespace

void install_core_services(HostCoreServices* core) {
  core->entry[kCoreLoadExtension] = reinterpret_cast<void*>(&load_kernel_extension);
  core->entry[kCoreThreadA] = reinterpret_cast<void*>(&make_event);
  core->entry[kCoreHostValue] = reinterpret_cast<void*>(&host_value);
}

void set_extension_available(bool available) { g_extension_available = available; }
void set_pool_creation_available(bool available) { g_pool_available = available; }

}  // namespace host::parallel

namespace hostimpl {

// The wait object keeps the address of its wait record; the record holds the
// event's handle at byte 32.
int32_t host_init_wait(void* wait_object, void* wait_record) {
  if (!wait_object) return 1;
  std::memcpy(wait_object, &wait_record, sizeof wait_record);
  return 0;
}

int32_t host_wait_events(int32_t, int32_t count, int32_t, void** list) {
  for (int32_t i = 0; i < count; ++i) {
    auto* record = static_cast<unsigned char*>(list[i]);
    if (!record) return 1;
    host::parallel::Event* event = nullptr;
    std::memcpy(&event, record + 32, sizeof event);
    if (!event) return 1;
    event->wait();
  }
  // An item a worker could not finish for want of memory stops the step
  // here, on the step's thread: its results are incomplete.
  if (host::on_step_thread() && host::parallel::worker_ran_out_of_memory()) host::stop_out_of_memory();
  return 0;
}

void host_poll_interrupt() {}

}  // namespace hostimpl
