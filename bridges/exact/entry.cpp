// Entry of the exact-analysis engine: makes the settings, the request record
// and the pool, and fills the engine record's operation table. The strata
// operations (10, 11, 12, 14, 15) are installed by the strata part of the
// library when it is present.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bridges/exact/engine.h"

namespace exact {

namespace {

ExactOperations g_operations;

// Pool blocks carry their own link so that the whole pool can be released.
struct Block {
  Block* next;
  Block* previous;
};
struct Pool {
  MemoryPool head;
  Block* blocks;
};

void* pool_allocate(MemoryPool* pool, int64_t size, uint32_t) {
  auto* p = reinterpret_cast<Pool*>(pool);
  if (size < 0) return nullptr;
  auto* b = static_cast<Block*>(std::calloc(1, sizeof(Block) + static_cast<size_t>(size)));
  if (!b) return nullptr;
  b->next = p->blocks;
  if (p->blocks) p->blocks->previous = b;
  p->blocks = b;
  return b + 1;
}

int32_t pool_release(MemoryPool* pool, void* block, int64_t, int32_t) {
  if (!block) return 0;
  auto* p = reinterpret_cast<Pool*>(pool);
  Block* b = static_cast<Block*>(block) - 1;
  if (b->previous) b->previous->next = b->next;
  else p->blocks = b->next;
  if (b->next) b->next->previous = b->previous;
  std::free(b);
  return 0;
}

int32_t op_close(ExactEngine* e) {
  if (e->pool) release_pool(e->pool);
  e->pool = nullptr;
  e->settings = nullptr;
  e->requests = nullptr;
  e->display = nullptr;
  e->times = nullptr;
  e->operations = nullptr;
  return 0;
}

// The engine's time counters (seconds per phase of one BY group's analysis).
constexpr size_t kTimeCounters = 16;

int32_t op_reset_group(ExactEngine* e) {
  e->return_code = 0;
  e->message = nullptr;
  // Each group's phase times start from 0: the driver adds them to its
  // timing record after every group.
  if (e->times) std::fill(e->times, e->times + kTimeCounters, 0.0);
  return 0;
}

int32_t op_options_begin(ExactEngine*) { return 0; }
int32_t op_prepare_step(ExactEngine*) { return 0; }

}  // namespace

MemoryPool* make_pool() {
  auto* p = static_cast<Pool*>(std::calloc(1, sizeof(Pool)));
  if (!p) return nullptr;
  p->head.allocate = pool_allocate;
  p->head.release = pool_release;
  return &p->head;
}

void release_pool(MemoryPool* pool) {
  auto* p = reinterpret_cast<Pool*>(pool);
  while (p->blocks) {
    Block* b = p->blocks;
    p->blocks = b->next;
    std::free(b);
  }
  std::free(p);
}

void* pool_zeroed(MemoryPool* pool, int64_t size) { return pool->allocate(pool, size, kPoolZeroed); }

}  // namespace exact

extern "C" __attribute__((visibility("default"))) int32_t qor_bridge_entry(ExactEngine* engine, void** out) {
  using namespace exact;
  if (!engine) return 1;
  g_operations = ExactOperations{};
  g_operations.close = op_close;
  g_operations.reset_group = op_reset_group;
  g_operations.setup = setup_requests;
  g_operations.options_begin = op_options_begin;
  g_operations.run = run_analysis;
  g_operations.prepare_step = op_prepare_step;
  g_operations.finish_group = finish_group;
  engine->operations = &g_operations;
  if (!engine->pool) engine->pool = make_pool();
  if (!engine->pool) return 1;
  auto* s = static_cast<ExactSettings*>(pool_zeroed(engine->pool, sizeof(ExactSettings)));
  auto* r = static_cast<ExactRequests*>(pool_zeroed(engine->pool, sizeof(ExactRequests)));
  auto* d = static_cast<ExactDisplay*>(pool_zeroed(engine->pool, sizeof(ExactDisplay)));
  auto* t = static_cast<double*>(pool_zeroed(engine->pool, kTimeCounters * sizeof(double)));
  auto* results = static_cast<ExactResults*>(pool_zeroed(engine->pool, sizeof(ExactResults)));
  if (!s || !r || !d || !t || !results) return 1;
  // Defaults of the EXACTOPTIONS settings; the driver overwrites them when
  // the PROC statement carries EXACTOPTIONS.
  s->midp[0] = 0.5;
  s->midp[1] = 1.0;
  s->tolerance = 1e-8;
  s->memory_fraction = 0.5;
  s->max_time = 604800;
  s->sample_size = 10000;
  s->thinning = 1;
  s->max_swaps = 2;
  s->sort = 1;
  s->max_candidates = 1000000;
  s->confidence = 0.05;
  r->results = results;
  engine->settings = s;
  engine->requests = r;
  engine->display = d;
  engine->times = t;
  if (install_strata_operations && install_strata_operations(engine, &g_operations) != 0) return 1;
  if (out) *out = engine->library_state;
  return 0;
}
