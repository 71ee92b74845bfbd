// Readers over the stored observation records. The spill file holds record
// i at bytes i R .. (i + 1) R - 1 in input order; the in-memory array is
// either the block the pass filled directly or the whole file read back in
// one call. The record-at-a-time readers of the spill file read it a block
// at a time; the shared passes read it in waves on reader threads (see
// SpillReaders). Only the end of the file ends a pass: any
// other failed read or write of the spill file stops the step with a message,
// so a damaged store never passes for a shorter data set.
#include "module/data/observation_store.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "module/data/input_readers.h"
#include "module/data/pass_support.h"
#include "module/data/threaded_records.h"
#include "module/numeric/threadpool.h"
#include "platform/dataset.h"
#include "module/data/pass_fields.h"

using namespace data_pass;

namespace {

// Largest in-memory block: its size must fit a signed 32-bit count.
constexpr int64_t kMemoryLimit = 2147483647;
// Optional allocation: a failure returns null and does not stop the step.
constexpr uint32_t kOptionalAllocation = 8228;

// Blocks from this size on have their pages faulted in by worker threads.
constexpr int64_t kPrefaultBytes = int64_t{32} << 20;

// Asks the kernel to fault a stretch's pages in, writable, without writing
// them: the pass may be filling the same pages at the same time. A kernel
// without the request leaves them to be faulted in by the pass.
int64_t fault_in_stretch(void*, void* raw) {
  const auto* stretch = static_cast<const StoreStretch*>(raw);
#ifdef MADV_POPULATE_WRITE
  ::madvise(stretch->begin, static_cast<size_t>(stretch->end - stretch->begin), MADV_POPULATE_WRITE);
#else
  (void)stretch;
#endif
  return 0;
}

// The store block is as long as the data set and the data pass fills all of
// it, one record at a time on the calling thread, where each fresh page
// would stop the pass while the kernel clears it. Worker threads fault the
// pages in meanwhile, each over one stretch, leaving a processor to the
// pass; finish_store_faulting waits for them.
void start_store_faulting(DataPassFields* d, void* block, int64_t bytes) {
  if (bytes < kPrefaultBytes || test_thread_hook("fit", 3) == 0) return;
  uint8_t threads_on = 0;
  int32_t cpus = 0;
  get_thread_options(&threads_on, &cpus);
  if (!threads_on || cpus < 2) return;
  const int32_t workers = std::min(cpus - 1, 8);
  // Whole pages: the block's first and last partial pages are left to the
  // pass.
  const auto first = (reinterpret_cast<uintptr_t>(block) + 4095) / 4096 * 4096;
  const auto last = (reinterpret_cast<uintptr_t>(block) + static_cast<uintptr_t>(bytes)) / 4096 * 4096;
  if (last <= first) return;
  const uintptr_t pages = (last - first) / 4096;
  for (int32_t k = 0; k < workers; ++k) {
    d->store_stretches[k].begin = reinterpret_cast<char*>(first + pages * k / workers * 4096);
    d->store_stretches[k].end = reinterpret_cast<char*>(first + pages * (k + 1) / workers * 4096);
  }
  d->store_faulting = ThreadPool{};
  if (create_thread_pool(&d->store_faulting, workers, 0, fault_in_stretch) != 0) return;
  // Active from here on, so that a clean-up after a failed enqueue still
  // joins the threads.
  d->store_faulting_active = 1;
  for (int32_t k = 0; k < workers; ++k) enqueue_pool_work(&d->store_faulting, &d->store_stretches[k]);
}

[[noreturn]] void spill_failure(ProcedureContext* c, int32_t status) {
  host_issue_message(372, 1920, status);
  raise_worst_status(c, kStopFatalAnalysis);
  host_stop_procedure(kStopFatalAnalysis, 0);
  // host_stop_procedure does not return under the host's runner; a vector
  // that returns still must not continue the pass.
  std::abort();
}

int32_t read_spilled(ProcedureContext* c, double* record) {
  const int32_t status = host_util_read(c->spill_file, record, c->record_bytes);
  if (status == 0) return 0;
  if (status == kUtilEndOfFile) return -1;
  spill_failure(c, status);
}

// Bytes of the spill readers' block buffer at most.
constexpr int64_t kSpillBlockBytes = int64_t{1} << 20;

// The next spilled record for the record-at-a-time readers. The stored
// records are read a block at a time into the group's buffer; past them
// (or without a buffer) one record at a time as before, so the end of the
// file and every failed read are met exactly where the single reads meet
// them. A block read stops at the stored records.
int32_t next_spilled(ProcedureContext* c, double* record) {
  DataPassFields* d = c->pass;
  if (d->spill_block_next >= d->spill_block_count) {
    const int64_t first = d->spill_block_first + d->spill_block_count;
    const int64_t left = static_cast<int64_t>(d->stored) - first;
    const int64_t count = d->spill_block == nullptr ? 0 : std::min(d->spill_block_capacity, left);
    d->spill_block_first = first;
    d->spill_block_count = 0;
    d->spill_block_next = 0;
    // A file shorter than the stored records ends where a single read ends.
    const int32_t status = count < 1 ? kUtilEndOfFile : host_util_read(c->spill_file, d->spill_block, count * c->record_bytes);
    if (status == kUtilEndOfFile) {
      const int32_t r = read_spilled(c, record);
      if (r == 0) ++d->spill_block_first;
      return r;
    }
    if (status != 0) spill_failure(c, status);
    d->spill_block_count = count;
  }
  std::memcpy(record, d->spill_block + d->spill_block_next * c->record_doubles, static_cast<size_t>(c->record_bytes));
  ++d->spill_block_next;
  return 0;
}

}  // namespace

int32_t first_buffered_observation(ProcedureContext* c, double* record, void*) {
  DataPassFields* d = c->pass;
  d->delivered = 0;
  d->array_offset = 0;
  if (d->stored < 1) return -1;
  std::memcpy(record, c->memory_observations, static_cast<size_t>(c->record_bytes));
  d->delivered = 1;
  d->array_offset = c->record_doubles;
  return 0;
}

bool stored_records_in_memory(const ProcedureContext* c) {
  return c->read_first == first_buffered_observation && c->memory_observations != nullptr && c->observations_in_memory;
}

int32_t next_buffered_observation(ProcedureContext* c, double* record, void*) {
  DataPassFields* d = c->pass;
  if (static_cast<double>(d->delivered) >= d->stored) return -1;
  std::memcpy(record, c->memory_observations + d->array_offset, static_cast<size_t>(c->record_bytes));
  d->array_offset += c->record_doubles;
  ++d->delivered;
  return 0;
}

bool stored_records_spilled(const ProcedureContext* c) {
  return c->read_first == first_utility_observation && c->spill_file != nullptr && !c->observations_in_memory;
}

int32_t read_spilled_records(ProcedureContext* c, int64_t first, int64_t count, double* out) {
  if (count < 1) return 0;
  // The spill readers' place is kept: a pass of the readers may be under way.
  int64_t place = 0;
  int32_t status = host_util_get_position(c->spill_file, &place);
  if (status == 0) status = host_util_position(c->spill_file, first * c->record_bytes);
  if (status == 0) status = host_util_read(c->spill_file, out, count * c->record_bytes);
  if (const int32_t back = host_util_position(c->spill_file, place); status == 0) status = back;
  // The end of the file before the last record is a failure here too.
  return status;
}

void stop_on_spilled_read_failure(ProcedureContext* c, int32_t status) { spill_failure(c, status); }

SpillReaders::SpillReaders(ProcedureContext* c, int32_t threads) : context_(c), file_(c->spill_file) {
  HostServiceVector* v = g_service_vector;
  // Reader threads call the entry directly (the inline wrapper marks the
  // table used, a write that belongs to the calling thread); a host without
  // it gets the one-thread reads.
  v->table_used[service_slot::host_util_read_at_table] = 1;
  read_at_ = QOR_HOST_OFFERS(host_util_read_at)
                 ? reinterpret_cast<ReadAt>(v->tables[service_slot::host_util_read_at_table][service_slot::host_util_read_at])
                 : nullptr;
  threads = std::min(threads, kMostThreads);
  if (threads < 2 || read_at_ == nullptr) return;
  auto* pool = static_cast<ThreadPool*>(pool_alloc(g_service_vector->global_pool, sizeof(ThreadPool), kOptionalAllocation));
  if (pool == nullptr) {
    host_clear_alloc_failure();
    return;
  }
  *pool = ThreadPool{};
  if (create_thread_pool(pool, threads, 0, read_piece) != 0) {
    free_from_pool(g_service_vector->global_pool, pool);
    return;
  }
  threads_ = pool;
  thread_count_ = threads;
}

SpillReaders::~SpillReaders() {
  if (threads_ == nullptr) return;
  destroy_thread_pool(threads_);
  free_from_pool(g_service_vector->global_pool, threads_);
}

int64_t SpillReaders::read_piece(void*, void* raw) {
  auto* piece = static_cast<Piece*>(raw);
  piece->status = piece->owner->read_at_(piece->owner->file_, piece->offset, piece->out, piece->bytes);
  return 0;
}

void SpillReaders::start(int64_t first, int64_t count, double* out) {
  pieces_ = 0;
  status_ = 0;
  if (count < 1) return;
  if (threads_ == nullptr) {
    status_ = read_spilled_records(context_, first, count, out);
    return;
  }
  const int64_t bytes = context_->record_bytes;
  const int64_t per_piece = (count + thread_count_ - 1) / thread_count_;
  for (int64_t at = 0; at < count; at += per_piece) {
    const int64_t n = std::min(per_piece, count - at);
    piece_[pieces_] = Piece{this, (first + at) * bytes, n * bytes, out + at * context_->record_doubles, 0};
    enqueue_pool_work(threads_, &piece_[pieces_]);
    ++pieces_;
  }
}

int32_t SpillReaders::wait() {
  if (pieces_ > 0) {
    wait_pool_work(threads_);
    for (int32_t k = 0; k < pieces_ && status_ == 0; ++k) status_ = piece_[k].status;
    pieces_ = 0;
  }
  return status_;
}

int32_t first_utility_observation(ProcedureContext* c, double* record, void*) {
  const int32_t status = host_util_position(c->spill_file, 0);
  if (status != 0) spill_failure(c, status);
  DataPassFields* d = c->pass;
  d->spill_block_first = d->spill_block_count = d->spill_block_next = 0;
  return next_spilled(c, record);
}

int32_t next_utility_observation(ProcedureContext* c, double* record, void*) { return next_spilled(c, record); }

void begin_observation_store(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  // Nothing of an earlier pass goes to the emptied file: the pass's first
  // spilled record starts the write buffer again.
  d->spill_write_count = 0;
  d->spill_write_first = -1;
  d->pass_block = nullptr;
  d->pass_block_capacity = 0;
  if (c->multipass || c->data_on_disk || c->by_count > 0 || c->record_bytes <= 0) return;
  DataSetObject* ds = input_data_set(c);
  int64_t rows = 0;
  if (ds == nullptr || host_ds_attribute(ds, kDsAttrObservations, &rows) != 0 || rows < 1) return;
  if (rows > (kMemoryLimit - 1) / c->record_bytes) return;
  auto* block = static_cast<double*>(pool_alloc(c->by_pool, rows * c->record_bytes, kOptionalAllocation));
  if (block == nullptr) {
    host_clear_alloc_failure();
    return;
  }
  start_store_faulting(d, block, rows * c->record_bytes);
  d->pass_block = block;
  d->pass_block_capacity = rows;
}

void finish_store_faulting(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  // Worker threads still building records (a step stopped in the pass).
  if (d != nullptr && d->record_builder != nullptr) finish_record_builder(c);
  if (d == nullptr || !d->store_faulting_active) return;
  // Destroying the pool finishes its queued work and joins its threads; the
  // flag is cleared only then, so that the abort clean-up joins them should
  // this stop part way.
  destroy_thread_pool(&d->store_faulting);
  d->store_faulting_active = 0;
}

double* stored_record_in_memory(ProcedureContext* c, int64_t i) {
  DataPassFields* d = c->pass;
  if (d->pass_block == nullptr || i < 0 || i >= d->pass_block_capacity) return nullptr;
  return d->pass_block + i * c->record_doubles;
}

double* next_record_place(ProcedureContext* c, double* scratch) {
  DataPassFields* d = c->pass;
  // A conditional analysis keeps the stratum key behind the record: that
  // record is built in the working buffer, which has room for the key.
  if (c->multipass || d->pass_block == nullptr || d->key_size > 0) return scratch;
  const auto i = static_cast<int64_t>(d->stored);
  return i < d->pass_block_capacity ? d->pass_block + i * c->record_doubles : scratch;
}

namespace {

// Bytes of the data pass's spill write buffer at most.
constexpr int64_t kSpillWriteBytes = int64_t{1} << 20;

// The spill file's records from `first` on go through the write buffer:
// the first record of a pass, or the first after the pass's memory block.
// The buffer is taken once per step, when it can be had; its records are
// counted by this pass's record length.
void start_spill_writes(ProcedureContext* c, int64_t first) {
  DataPassFields* d = c->pass;
  d->spill_write_count = 0;
  d->spill_write_first = first;
  if (d->spill_write_block == nullptr) {
    d->spill_write_block = static_cast<double*>(pool_alloc(c->step_pool, kSpillWriteBytes, kOptionalAllocation));
    if (d->spill_write_block == nullptr) host_clear_alloc_failure();
  }
  d->spill_write_capacity = d->spill_write_block != nullptr ? kSpillWriteBytes / std::max(c->record_bytes, 1) : 0;
}

// Writes the buffered records after those already in the file.
void write_spill_buffer(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  const int64_t count = d->spill_write_count;
  if (count < 1) return;
  d->spill_write_count = 0;
  d->spill_write_first += count;
  const int32_t status = host_util_write(c->spill_file, d->spill_write_block, count * c->record_bytes);
  if (status != 0) spill_failure(c, status);
}

}  // namespace

void write_spilled_record(ProcedureContext* c, const double* record) {
  DataPassFields* d = c->pass;
  if (d->pass_block != nullptr) {
    const auto i = static_cast<int64_t>(d->stored);
    if (i < d->pass_block_capacity) {
      double* place = d->pass_block + i * c->record_doubles;
      if (place != record) std::memcpy(place, record, static_cast<size_t>(c->record_bytes));
      return;
    }
    // More records than the data set had rows: the block goes to the spill
    // file and the rest follow it there.
    const int32_t status = host_util_write(c->spill_file, d->pass_block, i * c->record_bytes);
    if (status != 0) spill_failure(c, status);
    d->pass_block = nullptr;
    d->pass_block_capacity = 0;
  }
  const auto stored = static_cast<int64_t>(d->stored);
  if (d->spill_write_first + d->spill_write_count != stored) start_spill_writes(c, stored);
  if (d->spill_write_capacity < 2) {
    const int32_t status = host_util_write(c->spill_file, record, c->record_bytes);
    if (status != 0) spill_failure(c, status);
    d->spill_write_first = stored + 1;
    return;
  }
  std::memcpy(d->spill_write_block + d->spill_write_count * c->record_doubles, record, static_cast<size_t>(c->record_bytes));
  if (++d->spill_write_count == d->spill_write_capacity) write_spill_buffer(c);
}

void flush_spilled_records(ProcedureContext* c) { write_spill_buffer(c); }

void install_observation_store(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  if (!c->multipass) flush_spilled_records(c);
  if (c->multipass) {
    d->store_form = 3;
    return;
  }
  if (d->pass_block != nullptr) {
    // The records stayed in memory through the pass.
    c->memory_observations = d->pass_block;
    c->observations_in_memory = 1;
    c->read_first = first_buffered_observation;
    c->read_next = next_buffered_observation;
    d->store_form = 1;
    d->pass_block = nullptr;
    d->pass_block_capacity = 0;
    return;
  }
  if (!c->data_on_disk && d->stored >= 1) {
    // The size is computed and tested in 64 bits, and the test applies to
    // exactly the bytes requested.
    const int64_t count = static_cast<int64_t>(d->stored);
    const int64_t bytes =
        count <= kMemoryLimit / (c->record_bytes > 0 ? c->record_bytes : 1) ? count * c->record_bytes : kMemoryLimit;
    if (bytes < kMemoryLimit) {
      auto* block = static_cast<double*>(pool_alloc(c->by_pool, bytes, kOptionalAllocation));
      if (block != nullptr) {
        int32_t status = host_util_position(c->spill_file, 0);
        if (status == 0) status = host_util_read(c->spill_file, block, bytes);
        if (status != 0) spill_failure(c, status);
        c->memory_observations = block;
        c->observations_in_memory = 1;
        c->read_first = first_buffered_observation;
        c->read_next = next_buffered_observation;
        d->store_form = 1;
      } else {
        host_clear_alloc_failure();
      }
    }
  }
  if (!c->observations_in_memory) {
    c->read_first = first_utility_observation;
    c->read_next = next_utility_observation;
    d->store_form = 2;
    // The readers' block buffer: optional, they read one record at a time
    // without it.
    d->spill_block = nullptr;
    d->spill_block_capacity = d->spill_block_count = d->spill_block_next = d->spill_block_first = 0;
    const int64_t records = std::min<int64_t>(static_cast<int64_t>(d->stored), kSpillBlockBytes / std::max(c->record_bytes, 1));
    if (records >= 2) {
      d->spill_block = static_cast<double*>(pool_alloc(c->by_pool, records * c->record_bytes, kOptionalAllocation));
      if (d->spill_block != nullptr) d->spill_block_capacity = records;
      else host_clear_alloc_failure();
    }
  }
}
