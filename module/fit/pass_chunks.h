// The worker threads of the likelihood passes shared among threads: a pool
// whose workers each hold a slot of storage for their rank-k blocks while
// they run a chunk, and the chunks of a pass handed to them a wave at a
// time (each wave waited for before the next, so the calling thread can add
// the wave's chunk sums in chunk order).
#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>

#include "module/data/observation_store.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "module/numeric/threadpool.h"

// Storage for the rank-k blocks: one slot per worker, taken by a chunk for
// as long as it runs (no more chunks run at once than there are workers).
struct BlockSlots {
  double* storage;
  int64_t doubles;  // per slot
  int32_t* busy;
  int32_t count;
};

inline int32_t take_slot(BlockSlots* slots) {
  for (int32_t k = 0;; k = (k + 1) % slots->count) {
    int32_t expected = 0;
    if (std::atomic_ref<int32_t>(slots->busy[k]).compare_exchange_strong(expected, 1, std::memory_order_acquire))
      return k;
  }
}

inline void give_slot(BlockSlots* slots, int32_t k) {
  std::atomic_ref<int32_t>(slots->busy[k]).store(0, std::memory_order_release);
}

// A slot held by a chunk while it runs, given back however the chunk ends:
// a chunk that throws part way (memory ran out) leaves no slot the other
// chunks would wait for.
class HeldSlot {
 public:
  explicit HeldSlot(BlockSlots* slots) : slots_(slots), index_(take_slot(slots)) {}
  ~HeldSlot() { give_slot(slots_, index_); }
  HeldSlot(const HeldSlot&) = delete;
  HeldSlot& operator=(const HeldSlot&) = delete;
  double* storage() const { return slots_->storage + index_ * slots_->doubles; }

 private:
  BlockSlots* slots_;
  int32_t index_;
};

// Doubles between the starts of two chunks' sums: whole cache lines and one
// spare line, so that chunks running at once never write the same line.
inline int64_t padded_chunk(int64_t doubles) { return (doubles + 7) / 8 * 8 + 8; }

// A pool of `threads` workers running `worker` on the items handed to run,
// with a block slot of `slot_doubles` doubles per worker in `slots`. With a
// single worker the calling thread runs the items itself, in order: the
// chunks and the order their sums are added in stay those of any pool, so
// the pass gives the same bits with threads off as with any worker count.
class PassThreads {
 public:
  PassThreads(MemoryPool* pool, int32_t threads, int64_t slot_doubles, BlockSlots* slots, PoolWorkerFn worker)
      : pool_(pool), slots_(slots), worker_(worker), inline_(threads <= 1) {
    threads = std::max(threads, 1);
    slots->count = threads;
    slots->doubles = slot_doubles;
    slots->storage = static_cast<double*>(alloc_or_stop(pool, threads * slot_doubles * 8, kPoolPlain));
    slots->busy = static_cast<int32_t*>(alloc_or_stop(pool, threads * static_cast<int64_t>(sizeof(int32_t)), kPoolZeroed));
    started_ = inline_ || create_thread_pool(&threads_, threads, 0, worker) == 0;
  }
  ~PassThreads() {
    if (started_ && !inline_) destroy_thread_pool(&threads_);
    free_from_pool(pool_, slots_->storage);
    free_from_pool(pool_, slots_->busy);
    slots_->storage = nullptr;
    slots_->busy = nullptr;
  }
  PassThreads(const PassThreads&) = delete;
  PassThreads& operator=(const PassThreads&) = delete;
  // False when the threads could not be had.
  bool started() const { return started_; }
  // Runs items[0..count) and waits for all of them.
  template <class Chunk>
  void run(Chunk* items, int64_t count) {
    start(items, count);
    wait();
  }
  // Hands items[0..count) to the workers (on the calling thread: runs
  // them); wait() waits for them.
  template <class Chunk>
  void start(Chunk* items, int64_t count) {
    for (int64_t k = 0; k < count; ++k) {
      if (inline_)
        worker_(nullptr, &items[k]);
      else
        enqueue_pool_work(&threads_, &items[k]);
    }
  }
  void wait() {
    if (!inline_) wait_pool_work(&threads_);
  }

 private:
  MemoryPool* pool_;
  BlockSlots* slots_;
  PoolWorkerFn worker_;
  bool inline_;
  ThreadPool threads_{};
  bool started_ = false;
};

// Whether a shared pass can take the stored records: held in memory, or in
// the spill file, which the calling thread then reads a wave at a time.
inline bool stored_records_for_workers(const ProcedureContext* c) {
  return stored_records_in_memory(c) || stored_records_spilled(c);
}

// Chunks per wave of a pass over spilled records, per worker, and the
// bytes of one of its two record buffers at most (wide records: shorter
// waves, down to a single chunk).
inline constexpr int64_t kSpilledWaveChunksPerWorker = 2;
inline constexpr int64_t kSpilledWaveBytes = int64_t{64} << 20;

inline int64_t spilled_wave_chunks(const ProcedureContext* c, int64_t chunk_rows, int32_t threads) {
  const int64_t chunk_bytes = std::max<int64_t>(1, chunk_rows * c->record_bytes);
  return std::clamp<int64_t>(kSpilledWaveBytes / chunk_bytes, 1, kSpilledWaveChunksPerWorker * threads);
}

// Runs the chunks of a pass over the `rows` stored records, chunk i over
// records [i chunk_rows, (i + 1) chunk_rows), a wave of `wave_chunks`
// chunks at a time: setup(chunk, i, records, count) prepares items[] for
// chunk i whose `count` records begin at `records`; after each wave,
// reduce(chunk) takes the wave's chunks in chunk order and gives false to
// end the pass. Records in memory are used in place; spilled records are
// read by reader threads into one of two buffers of a wave each, the next
// wave's while the workers run this one. False when reduce ended the
// pass or a read of the spill file failed: *read_status then receives the
// failure, for stop_on_spilled_read_failure once the threads are gone.
// Spilled records give the chunks the same records as in memory: the sums
// are those of the in-memory pass, whatever the thread counts.
template <class Chunk, class Setup, class Reduce>
bool run_record_waves(ProcedureContext* c, MemoryPool* pool, PassThreads* threads, Chunk* items, int64_t rows,
                      int64_t chunk_rows, int64_t wave_chunks, int32_t* read_status, Setup setup, Reduce reduce) {
  const int64_t chunks = (rows + chunk_rows - 1) / chunk_rows;
  const int64_t stride = c->record_doubles;
  const int64_t wave_rows = wave_chunks * chunk_rows;
  const int64_t waves = (chunks + wave_chunks - 1) / wave_chunks;
  const bool in_memory = stored_records_in_memory(c);
  double* buffers[2] = {nullptr, nullptr};
  if (!in_memory) {
    const int64_t doubles = std::min(wave_rows, rows) * stride;
    buffers[0] = static_cast<double*>(alloc_or_stop(pool, doubles * 8, kPoolPlain));
    buffers[1] = waves > 1 ? static_cast<double*>(alloc_or_stop(pool, doubles * 8, kPoolPlain)) : nullptr;
  }
  // Spilled waves are read by a few reader threads of their own (the
  // kernel's copies then run side by side), the next wave's while the
  // workers run this one.
  std::optional<SpillReaders> readers;
  if (!in_memory) readers.emplace(c, static_cast<int32_t>(std::max<int64_t>(1, wave_chunks / kSpilledWaveChunksPerWorker)));
  int32_t status = 0;
  auto load = [&](int64_t wave) -> const double* {
    const int64_t first = wave * wave_rows;
    if (in_memory) return c->memory_observations + first * stride;
    double* out = buffers[wave % 2];
    if (status == 0) readers->start(first, std::min(wave_rows, rows - first), out);
    return out;
  };
  auto loaded = [&] {
    if (in_memory) return;
    if (const int32_t s = readers->wait(); status == 0) status = s;
  };
  const double* current = load(0);
  loaded();
  bool going = status == 0;
  for (int64_t wave = 0; going && wave < waves; ++wave) {
    const int64_t first = wave * wave_chunks;
    const int64_t count = std::min(wave_chunks, chunks - first);
    for (int64_t i = 0; i < count; ++i) {
      const int64_t begin = (first + i) * chunk_rows;
      setup(items[i], first + i, current + i * chunk_rows * stride, std::min(chunk_rows, rows - begin));
    }
    threads->start(items, count);
    const double* next = wave + 1 < waves ? load(wave + 1) : nullptr;
    threads->wait();
    if (next != nullptr) loaded();
    for (int64_t i = 0; going && i < count; ++i) going = reduce(items[i]);
    going = going && status == 0;
    current = next;
  }
  readers.reset();
  if (buffers[0] != nullptr) free_from_pool(pool, buffers[0]);
  if (buffers[1] != nullptr) free_from_pool(pool, buffers[1]);
  *read_status = status;
  return going;
}
