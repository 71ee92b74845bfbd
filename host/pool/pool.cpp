// Memory pools and the pool services.
#include "host/pool/pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "host/host.h"
#include "host/log/log.h"
#include "host/vector/services.h"

namespace host::pool {
namespace {

struct HostPool {
  MemoryPool header;  // must stay first: the module reads the two routines
  int32_t kind;
  std::mutex mutex;
  std::unordered_map<void*, int64_t> blocks;
};

std::atomic<int64_t> g_live_pools{0};
std::atomic<int64_t> g_fail_alloc_countdown{0};
std::atomic<int64_t> g_fail_pool_countdown{0};
thread_local bool g_alloc_failed = false;

bool should_fail(std::atomic<int64_t>& countdown) {
  int64_t c = countdown.load();
  while (c > 0) {
    if (countdown.compare_exchange_weak(c, c - 1)) return c == 1;
  }
  return false;
}

}  // namespace

namespace {

void* allocate(MemoryPool* pool, int64_t size, uint32_t flags) {
  HostPool* p = reinterpret_cast<HostPool*>(pool);
  const bool remember = (flags & 0x1000u) == 0;
  if (size < 0 || should_fail(g_fail_alloc_countdown)) {
    if (remember) g_alloc_failed = true;
    return nullptr;
  }
  const bool zeroed = (flags & 0x2u) != 0;
  void* block = zeroed ? std::calloc(1, size > 0 ? static_cast<size_t>(size) : 1)
                       : std::malloc(size > 0 ? static_cast<size_t>(size) : 1);
  if (!block) {
    if (remember) g_alloc_failed = true;
    return nullptr;
  }
  // The pages are first touched by whoever fills the block, so memory a
  // step asks for but never uses costs nothing. They are ordinary pages:
  // the large blocks (observation records) are faulted in ahead by worker
  // threads, where fresh huge pages, each cleared whole on its first touch,
  // were measured to cost more processor time than the faults they save.
  std::lock_guard lock(p->mutex);
  try {
    p->blocks.emplace(block, size);
  } catch (const std::bad_alloc&) {
    // The bookkeeping could not grow: the request fails as a whole.
    std::free(block);
    if (remember) g_alloc_failed = true;
    return nullptr;
  }
  return block;
}

int32_t release(MemoryPool* pool, void* block, int64_t, int32_t) {
  if (!block) return 0;
  HostPool* p = reinterpret_cast<HostPool*>(pool);
  std::lock_guard lock(p->mutex);
  auto it = p->blocks.find(block);
  if (it == p->blocks.end()) return -1;  // not a block of this pool: leave it alone
  std::free(block);
  p->blocks.erase(it);
  return 0;
}

}  // namespace

MemoryPool* create(int32_t kind) {
  if (should_fail(g_fail_pool_countdown)) return nullptr;
  HostPool* p = new HostPool;
  p->header.allocate = &allocate;
  p->header.release = &release;
  p->kind = kind;
  ++g_live_pools;
  return &p->header;
}

void destroy(MemoryPool* pool) {
  if (!pool) return;
  HostPool* p = reinterpret_cast<HostPool*>(pool);
  for (auto& [block, size] : p->blocks) std::free(block);
  delete p;
  --g_live_pools;
}

int64_t live_pools() { return g_live_pools.load(); }

namespace {
// Address space held back so that a step that runs out of memory can still
// unwind (some destructors allocate) and say why. Never touched: under an
// address-space limit it is the mapping, not the pages, that counts.
constexpr size_t kReserveBytes = size_t{8} << 20;
std::atomic<void*> g_reserve{nullptr};

// Called by operator new when the system refuses memory: the request still
// fails, but the reserve is given back first, so the unwinding and the
// message that follow find memory.
void on_refused_new() {
  release_reserve();
  throw std::bad_alloc();
}
}  // namespace

void keep_reserve() {
  if (g_reserve.load() != nullptr) return;
  std::set_new_handler(&on_refused_new);
  void* block = std::malloc(kReserveBytes);
  void* expected = nullptr;
  if (block != nullptr && !g_reserve.compare_exchange_strong(expected, block)) std::free(block);
}

void release_reserve() { std::free(g_reserve.exchange(nullptr)); }

void prefer_huge_pages(void* block, size_t size) {
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  if (block == nullptr || size < 2 * kHuge) return;
  const auto begin = reinterpret_cast<uintptr_t>(block);
  const uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t last = (begin + size) & ~(kHuge - 1);
  // Advice only: a kernel without huge pages refuses it and nothing changes.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

int64_t live_blocks(MemoryPool* pool) {
  HostPool* p = reinterpret_cast<HostPool*>(pool);
  std::lock_guard lock(p->mutex);
  return static_cast<int64_t>(p->blocks.size());
}

void fail_allocation_after(int64_t n) { g_fail_alloc_countdown = n; }
void fail_pool_creation_after(int64_t n) { g_fail_pool_countdown = n; }

int32_t alloc_failed() { return g_alloc_failed ? 1 : 0; }
void clear_alloc_failed_flag() { g_alloc_failed = false; }

}  // namespace host::pool

namespace hostimpl {

MemoryPool* host_create_pool(int32_t, int32_t, int32_t kind) { return host::pool::create(kind); }

int32_t host_destroy_pool(MemoryPool* pool) {
  host::pool::destroy(pool);
  return 0;
}

MemoryPool* host_create_session_pool(int32_t, int32_t kind) { return host::pool::create(kind); }

void host_report_alloc_failure(int64_t size) {
  // A size of 0 or less: the size of the failed request is not known (and
  // the shortage is told once per step).
  if (size <= 0 && !host::first_out_of_memory_report()) return;
  // The message itself needs memory; when even that is refused, the reserve
  // is given back and the message tried once more. Should that fail too,
  // the step runner writes it once the step's memory is freed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      host::log::write(host::log::kError, 0, 0,
                       size > 0 ? "Out of memory: a request for " + std::to_string(size) + " bytes could not be satisfied."
                                : std::string("Out of memory: the step needed more memory than the system could give."));
      return;
    } catch (const std::bad_alloc&) {
      host::pool::release_reserve();
    }
  }
}

int32_t host_get_alloc_failure() { return host::pool::alloc_failed(); }

void host_clear_alloc_failure() { host::pool::clear_alloc_failed_flag(); }

}  // namespace hostimpl
