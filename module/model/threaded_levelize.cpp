// CLASS levelization and the observed-cell pass on worker threads (see
// threaded_levelize.h). Workers call no host service that can stop the step:
// they format through the formatters the pool took on the reading thread,
// take their nodes from chunks of their own and report a failure through
// their error flag; the reading thread acts on it.
#include "module/model/threaded_levelize.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "module/frame/host_access.h"
#include "module/frame/text.h"
#include "module/model/design_row.h"
#include "module/model/wide_values.h"
#include "module/model/tree.h"
#include "platform/dataset.h"
#include "platform/host_vector.h"

// Finds the CLASS levels, and then the observed level combinations, of a data set with one reading
// thread and several workers. The reading thread packs observations into the rows of a block; each
// block belongs to one worker, and dispatch_block hands it over through that worker's work flag
// and takes an idle worker's block in return. Workers fill trees of their own without locks, and
// the reading thread merges them after wait_idle. setup_threaded_levelize must return 1 before
// run_threaded_levelize, and collect_level_combinations must do so before run_threaded_cell_pass.
// The second pass builds on the worker records that the first one keeps.
std::atomic<int32_t> g_levelize_fail_allocation{0};

// ---- format pool -----------------------------------------------------------

namespace {

// A count of zero or less still takes one element. Callers read fields they have not set, such as
// largest_width in create_format_pool, so they depend on spec_alloc handing out zeroed memory.
template <typename T>
T* pool_array(int64_t count) {
  return static_cast<T*>(spec_alloc(checked_bytes(count > 0 ? count : 1, static_cast<int64_t>(sizeof(T)))));
}

template <typename F>
F host_slot(int32_t table, int32_t slot) {
  g_service_vector->table_used[table] = 1;
  return reinterpret_cast<F>(g_service_vector->tables[table][slot]);
}

}  // namespace

// Sets *result to 2 for unusable arguments, 1 when a variable's description cannot be read, and 0
// on success. Everything that needs the host, the descriptors and the two formatter addresses, is
// fetched here, so that format_variable_value later works from the pool alone.
FormatPool* create_format_pool(DataSetObject* data_set, const int32_t* numbers, int32_t count, int32_t workers,
                               int32_t* result, const int32_t* widths) {
  *result = 2;
  if (numbers == nullptr || count <= 0 || workers <= 0) return nullptr;
  auto* p = pool_array<FormatPool>(1);
  p->workers = workers;
  p->variables = count;
  p->data_set = data_set;
  p->types = pool_array<int32_t>(count);
  p->display_widths = pool_array<int32_t>(count);
  p->format_widths = pool_array<int32_t>(count);
  p->format_decimals = pool_array<int32_t>(count);
  p->numbers = pool_array<int32_t>(count);
  p->descriptors = pool_array<VariableDescriptor>(count);
  for (int32_t v = 0; v < count; ++v) {
    VariableDescriptor& d = p->descriptors[v];
    if (host_ds_get_variable_info(data_set, numbers[v], &d) != 0) {
      *result = 1;
      free_format_pool(&p);
      return nullptr;
    }
    // Types become 1 for numeric and 2 for character; format_variable_value picks the formatter by
    // this code.
    p->types[v] = d.type == kVarCharacter ? 2 : 1;
    p->display_widths[v] = widths[v];
    p->format_widths[v] = d.format_width;
    p->format_decimals[v] = d.format_decimals;
    p->numbers[v] = numbers[v];
    if (widths[v] > p->largest_width) p->largest_width = widths[v];
    const int32_t storage = d.type == kVarCharacter ? d.length : 8;
    if (storage > p->largest_storage) p->largest_storage = storage;
  }
  p->format_numeric =
      host_slot<decltype(p->format_numeric)>(kTableStep, 102);
  p->format_character =
      host_slot<decltype(p->format_character)>(kTableStep, 103);
  p->entries = pool_array<FormatEntry>(workers);
  for (int32_t w = 0; w < workers; ++w) {
    FormatEntry& e = p->entries[w];
    e.pool = p;
    // One buffer per worker serves every variable: the raw value goes in front, sized for the
    // longest storage, and the formatted text behind it, sized for the widest format. With storage
    // 20 and width 12 the buffer has 33 bytes and output starts at byte 20. Separate buffers are
    // what lets workers format at the same time.
    e.text_buffer = pool_array<char>(int64_t{p->largest_storage} + p->largest_width + 1);
    e.output = e.text_buffer + p->largest_storage;
  }
  *result = 0;
  return p;
}

// Also takes a pool that create_format_pool left half built: entries is still null then, so the
// loop over the text buffers has to be guarded. The caller's pointer is cleared, which makes a
// second call do nothing.
void free_format_pool(FormatPool** pool) {
  FormatPool* p = *pool;
  if (p == nullptr) return;
  if (p->entries != nullptr)
    for (int32_t w = 0; w < p->workers; ++w) spec_free(p->entries[w].text_buffer);
  for (void* block : {static_cast<void*>(p->entries), static_cast<void*>(p->types),
                      static_cast<void*>(p->display_widths), static_cast<void*>(p->format_widths),
                      static_cast<void*>(p->format_decimals), static_cast<void*>(p->numbers),
                      static_cast<void*>(p->descriptors)})
    spec_free(block);
  spec_free(p);
  *pool = nullptr;
}

// The caller first puts the value into numeric_value, or into text_buffer with character_length.
// Returns 0 on success, 1 without a pool, 2 for a variable out of range and 3 when the formatter
// fails. In the last case output_length stays 0, so stale output is not taken for a result.
int32_t format_variable_value(FormatEntry* entry, int32_t variable) {
  FormatPool* p = entry->pool;
  if (p == nullptr) return 1;
  if (variable < 0 || variable >= p->variables) return 2;
  entry->output_length = 0;
  const int32_t width = p->display_widths[variable];
  const VariableDescriptor* d = &p->descriptors[variable];
  int32_t status;
  if (p->types[variable] == 1) {
    status = p->format_numeric(d, nullptr, &entry->numeric_value, entry->output, width);
  } else {
    // The formatter reads the storage length: blank-fill behind a shorter value.
    const int32_t length = d->length > 0 ? d->length : width;
    // The buffer is reused from value to value, so without the fill the tail of an earlier, longer
    // value would be formatted along with this one.
    if (entry->character_length < length)
      std::memset(entry->text_buffer + entry->character_length, ' ',
                  static_cast<size_t>(length - entry->character_length));
    status = p->format_character(d, nullptr, entry->text_buffer, entry->output, width);
  }
  if (status != 0) return 3;
  entry->output_length = width;
  return 0;
}

// ---- worker memory ---------------------------------------------------------

struct NodeChunk {
  NodeChunk* next;
  int64_t capacity;
  int64_t used;
};

namespace {

constexpr int64_t kLevelChunkNodes = 50;
constexpr int64_t kLookupChunkNodes = 25;
constexpr int64_t kCellChunkNodes = 50;

int64_t round8(int64_t n) { return (n + 7) & ~int64_t{7}; }

// A node from the worker's current chunk (zero-filled); null when no memory.
void* take_node(LevelizeThread* w, int64_t size, int64_t per_chunk) {
  // Sizes are rounded up to 8 so that the next node in the chunk stays aligned: a request for 53
  // bytes takes 56, and a new chunk for 50 such nodes has room for 2800.
  size = round8(size);
  NodeChunk* c = w->chunks;
  // Only the newest chunk is tried. Nodes of different sizes share the chunks, so the rest of an
  // older chunk may stay unused; a new chunk holds at least one node of the size asked for.
  if (c == nullptr || c->capacity - c->used < size) {
    // The switch simulates exhausted memory, but it acts only when a new chunk is needed; nodes
    // that still fit the current chunk are handed out as before.
    if (g_levelize_fail_allocation.load(std::memory_order_relaxed) != 0) return nullptr;
    const int64_t capacity = size * per_chunk;
    c = static_cast<NodeChunk*>(std::calloc(1, sizeof(NodeChunk) + static_cast<size_t>(capacity)));
    if (c == nullptr) return nullptr;
    c->capacity = capacity;
    c->next = w->chunks;
    w->chunks = c;
  }
  void* node = reinterpret_cast<uint8_t*>(c + 1) + c->used;
  c->used += size;
  return node;
}

// Nodes have no storage of their own, so this ends the life of every tree node the worker made.
// Tree roots that point into the chunks must not be followed afterwards.
void free_chunks(NodeChunk** chunks) {
  for (NodeChunk* c = *chunks; c != nullptr;) {
    NodeChunk* next = c->next;
    std::free(c);
    c = next;
  }
  *chunks = nullptr;
}

// A worker's level node; the key (the formatted text, the variable's
// formatted width) follows, then a character variable's raw value.
struct WorkerLevelNode {
  ThreadedAvlNode header;
  int64_t frequency;
  int64_t first;   // ordinal of the first observation
  double value;
  // Points into the same node, behind the key rounded up to 8: with a formatted width of 12 the
  // raw value starts 16 bytes after the key. It stays null for a numeric variable, which uses
  // value instead.
  char* raw;
  int32_t raw_length;
  int32_t reserved;
};
// A lookup node: the raw value as key, then its formatted text.
struct LookupNode {
  ThreadedAvlNode header;
  int32_t level;  // level position, once numbered
  int32_t reserved;
  char* text;
};
constexpr int32_t kLevelNodeKey = sizeof(WorkerLevelNode);
constexpr int32_t kLookupNodeKey = sizeof(LookupNode);
constexpr int32_t kCellNodeKey = sizeof(ThreadedAvlNode);
// Keys start right behind the structures, and the cell pass reads and writes them as integers in
// place, so the offsets have to keep the alignment.
static_assert(kLevelNodeKey % 8 == 0 && kLookupNodeKey % 8 == 0 && kCellNodeKey % 8 == 0);

char* node_key(void* node, int32_t offset) { return static_cast<char*>(node) + offset; }

bool is_character(const DesignVariable& v) { return v.descriptor != nullptr && v.descriptor->type == 2; }

// A worker's work that threw for want of memory: the step stops once the
// workers are released, rather than repeating the pass on one thread.
constexpr int32_t kWorkerCodeThrewNoMemory = 1;

// The memory the step may use, in kilobytes: the host's limit, or 2 GB when
// the host cannot tell. The block sizes below are taken as fractions of it
// in 64 bits, so a limit of many gigabytes does not wrap.
int64_t block_memory_limit_kb() {
  constexpr int64_t kFallbackKb = 2 * 1024 * 1024;
  int64_t kb = 0;
  return host_get_memory_limit(&kb, 0) >= 0 && kb > 0 ? kb : kFallbackKb;
}

// The release store pairs with the acquire loads in dispatch_block and wait_idle, so the reading
// thread that sees the code also sees what the worker wrote before it.
void fail_worker(LevelizeThread* w, int32_t code) {
  w->error.store(code, std::memory_order_release);
}

// Levelization of one block by its worker.
bool levelize_block(LevelizeThread* w) {
  LevelizeState* s = w->state;
  LevelizeBlock* b = w->block;
  DesignSpec* spec = b->spec;
  const int32_t nc = spec->class_count;
  const bool per_variable = (spec->flags2 & kSpecPerVariableLevels) != 0;
  // Works through each row in two steps: the raw value is looked up first, and only a raw value
  // new to this worker is formatted. The formatted text then finds the level. Values 1.2 and 1.4
  // that both format as "1" give two lookup nodes but one level.
  for (int32_t r = 0; r < b->rows; ++r) {
    const uint8_t* row = b->storage + int64_t{r} * b->stride;
    int64_t ordinal;
    std::memcpy(&ordinal, row, 8);
    int64_t weight = 1;
    if (spec->freq != nullptr) {
      double f;
      std::memcpy(&f, row + 8, 8);
      weight = (std::isnan(f) || f < 1 || f > 9.223372036854776e18) ? 0 : static_cast<int64_t>(f);
    }
    for (int32_t i = 0; i < nc; ++i) {
      const DesignVariable& v = spec->classes[i];
      // The active bytes are laid out row by row with one byte per CLASS variable, as the reading
      // thread wrote them; a zero leaves this variable out for this observation only.
      if (b->active != nullptr && b->active[int64_t{r} * nc + i] == 0) continue;
      const bool character = is_character(v);
      const char* raw = reinterpret_cast<const char*>(row + s->column_offsets[i]);
      const int32_t raw_length = s->column_lengths[i];
      double x = 0;
      if (!character) std::memcpy(&x, raw, 8);
      const bool present = character ? get_trimmed_length(raw, raw_length) != 0 : !std::isnan(x);
      // Decides whether a missing value may form a level. It may not for a multimember member,
      // nor, when levels are taken per variable, for a variable without its missing option; such
      // values are skipped below.
      const bool always = v.multimember_member == 0 && (!per_variable || v.missing != 0);
      if (!always && !present) continue;

      // The key is the full stored value compared as bytes, not as a number, so two values that
      // compare equal but differ in their bits get separate lookup nodes. They still meet in one
      // level if their texts agree.
      auto* seen = reinterpret_cast<LookupNode*>(find_avl_by_bytes(w->lookup_trees[i], raw, kLookupNodeKey, raw_length));
      if (seen == nullptr) {
        const int32_t width = v.formatted_width;
        seen = static_cast<LookupNode*>(take_node(w, int64_t{kLookupNodeKey} + round8(raw_length) + width, kLookupChunkNodes));
        if (seen == nullptr) return false;
        std::memcpy(node_key(seen, kLookupNodeKey), raw, static_cast<size_t>(raw_length));
        seen->text = node_key(seen, kLookupNodeKey) + round8(raw_length);
        seen->level = -1;
        FormatEntry* e = w->format;
        if (character) {
          std::memcpy(e->text_buffer, raw, static_cast<size_t>(raw_length));
          e->character_length = raw_length;
        } else {
          e->numeric_value = x;
        }
        // The text is blank-filled to its full width first because the whole width is the level's
        // key. If formatting fails the text stays blank, and the value falls into the level with
        // the blank text.
        std::memset(seen->text, ' ', static_cast<size_t>(width));
        if (format_variable_value(e, i) == 0)
          std::memcpy(seen->text, e->output, static_cast<size_t>(e->output_length < width ? e->output_length : width));
        // The key must be in the node before this call, since the tree orders the node by it.
        insert_avl_by_bytes(&w->lookup_trees[i], &seen->header, kLookupNodeKey, raw_length);
      } else if (!orders_by_frequency(v.order)) {
        // A repeated raw value cannot lower the level's smallest raw value, and a worker gets its
        // rows in ascending ordinals, so its first observation stands as well. Under such an order
        // the frequency therefore counts only the first sighting of each raw value by each worker.
        continue;  // only the frequencies would change
      }

      const int32_t width = v.formatted_width;
      auto* level = reinterpret_cast<WorkerLevelNode*>(find_avl_by_bytes(w->level_trees[i], seen->text, kLevelNodeKey, width));
      if (level == nullptr) {
        // Character levels keep their raw value behind the key, with room for the full storage
        // length, so that a smaller raw value can later overwrite it in place.
        const int64_t raw_room = character ? raw_length : 0;
        level = static_cast<WorkerLevelNode*>(take_node(w, int64_t{kLevelNodeKey} + round8(width) + raw_room, kLevelChunkNodes));
        if (level == nullptr) return false;
        std::memcpy(node_key(level, kLevelNodeKey), seen->text, static_cast<size_t>(width));
        if (character) {
          level->raw = node_key(level, kLevelNodeKey) + round8(width);
          std::memcpy(level->raw, raw, static_cast<size_t>(raw_length));
          level->raw_length = raw_length;
        } else {
          level->value = x;
        }
        level->frequency = weight;
        level->first = ordinal;
        insert_avl_by_bytes(&w->level_trees[i], &level->header, kLevelNodeKey, width);
      } else {
        // Of all raw values that share this text the level keeps the smallest: by bytes for
        // character values, by number for numeric ones, with a missing value below every number.
        // The result thus does not depend on which worker saw which value, and merge_levels
        // applies the same rule to numeric levels.
        if (character) {
          if (std::memcmp(raw, level->raw, static_cast<size_t>(raw_length)) < 0)
            std::memcpy(level->raw, raw, static_cast<size_t>(raw_length));
        } else if (std::isnan(x) || (!std::isnan(level->value) && x < level->value)) {
          level->value = x;
        }
        // The sum stops at INT64_MAX. The test subtracts instead of adding, because the addition
        // itself could overflow.
        level->frequency = weight > INT64_MAX - level->frequency ? INT64_MAX : level->frequency + weight;
      }
    }
  }
  return true;
}

// The cells of one block of level-index rows.
bool collect_block_cells(LevelizeThread* w) {
  LevelizeState* s = w->state;
  LevelizeBlock* b = w->block;
  DesignSpec* spec = b->spec;
  const bool every = (spec->flags2 & kSpecPerVariableLevels) != 0;
  for (int32_t r = 0; r < b->rows; ++r) {
    // Copying the row gives properly typed integers to index, since the block is plain bytes.
    std::memcpy(w->row_scratch, b->storage + int64_t{r} * b->stride, 4 * static_cast<size_t>(spec->class_count));
    for (int32_t k = 0; k < s->class_count; ++k) {
      const DesignFunction& f = spec->functions[s->functions[k]];
      const int32_t n = f.class_count;
      // Up to 64 class variables the key is built on the stack, and a node is taken only if the
      // cell is new. A longer key is built directly in a node, which remains unused in its chunk
      // when the row is skipped.
      int32_t key[64];
      int32_t* keys = n <= 64 ? key : nullptr;
      void* node = nullptr;
      if (keys == nullptr) {
        node = take_node(w, int64_t{kCellNodeKey} + 4 * int64_t{n}, kCellChunkNodes);
        if (node == nullptr) return false;
        keys = reinterpret_cast<int32_t*>(node_key(node, kCellNodeKey));
      }
      bool negative = false;
      // The nesting variables come first in the key and the crossed ones after them. With nesting
      // {2} and crossed {0, 1}, level indexes 5, 7, 3 give the key 3, 5, 7. Both lists together
      // must fill exactly the function's class_count entries.
      for (int32_t m = 0; m < f.nesting_count; ++m) keys[m] = w->row_scratch[f.nesting[m]];
      for (int32_t m = 0; m < f.crossed_count; ++m) keys[f.nesting_count + m] = w->row_scratch[f.crossed[m]];
      for (int32_t m = 0; m < n; ++m) negative |= keys[m] < 0;
      // With per-variable levels a row reaches the workers even if some variables have no level,
      // so the decision falls here, function by function: one function may skip the row while
      // another still counts its cell. Without that flag the reading thread has already left out
      // whole rows.
      if (every && negative) continue;
      if (node == nullptr) {
        if (find_avl_by_bytes(w->cell_trees[k], keys, kCellNodeKey, 4 * n) != nullptr) continue;
        node = take_node(w, int64_t{kCellNodeKey} + 4 * int64_t{n}, kCellChunkNodes);
        if (node == nullptr) return false;
        std::memcpy(node_key(node, kCellNodeKey), keys, 4 * static_cast<size_t>(n));
      }
      insert_avl_by_bytes(&w->cell_trees[k], static_cast<ThreadedAvlNode*>(node), kCellNodeKey, 4 * n);
    }
  }
  return true;
}

// Hands the worker's block back, emptied, however its work ends: work that
// throws part way (memory ran out) is recorded for the reading thread.
class BlockHandBack {
 public:
  explicit BlockHandBack(LevelizeThread* w) : w_(w) {}
  ~BlockHandBack() {
    // The order in this destructor matters: the failure is recorded and the block emptied before
    // work drops to 0. Once it is 0 the reading thread may refill the block, and it must be able
    // to find the error by then.
    if (!finished_) fail_worker(w_, kWorkerCodeThrewNoMemory);
    w_->block->rows = 0;
    w_->work.store(0, std::memory_order_release);
  }
  BlockHandBack(const BlockHandBack&) = delete;
  BlockHandBack& operator=(const BlockHandBack&) = delete;
  void finished() { finished_ = true; }

 private:
  LevelizeThread* w_;
  bool finished_ = false;
};

// Runs once for each dispatched block, and batches_ready selects the pass. After an error the
// worker no longer processes its blocks but still hands them back, so that the reading thread does
// not wait for ever.
int64_t levelize_worker(void*, void* item) {
  auto* w = static_cast<LevelizeThread*>(item);
  BlockHandBack hand_back(w);
  if (w->error.load(std::memory_order_acquire) == 0) {
    worker_allocation_test_point("levels");
    const bool ok = w->state->batches_ready ? collect_block_cells(w) : levelize_block(w);
    if (!ok) fail_worker(w, kWorkerCodeNoMemory);
  }
  hand_back.finished();
  return 0;
}

// ---- the reading side, shared by both passes --------------------------------

void empty_block(LevelizeBlock* b) {
  b->rows = 0;
  b->write = b->storage;
}

// Hands the current block to its worker and finds an idle one; false when a
// worker reported a failure (*code receives it).
bool dispatch_block(LevelizeState* s, LevelizeBlock** current, int32_t* code) {
  LevelizeBlock* b = *current;
  ++b->dispatch_count;
  LevelizeThread* owner = &s->records[b->owner];
  // The flag must be up before the block is queued. Set afterwards, it could overwrite the 0 of a
  // worker that had already finished, and that worker would look busy from then on.
  owner->work.store(1, std::memory_order_release);
  enqueue_pool_work(&s->threads, owner);
  // Since each worker has only one block, an idle worker's block is free to fill. The reading
  // thread spins here while all are busy, which also limits the rows waiting in memory to one
  // block per worker.
  for (;;) {
    for (int32_t i = 0; i < s->workers; ++i) {
      LevelizeThread* w = &s->records[i];
      if (const int32_t e = w->error.load(std::memory_order_acquire); e != 0) {
        *code = e;
        return false;
      }
      if (w->work.load(std::memory_order_acquire) == 0) {
        *current = w->block;
        empty_block(*current);
        return true;
      }
    }
    std::this_thread::yield();
  }
}

// Waits until every worker is idle; false when one reported a failure.
bool wait_idle(LevelizeState* s, int32_t* code) {
  // Finding a busy worker starts the scan again from the first. Only the reading thread raises
  // work flags and it is in this loop, so an idle worker stays idle and the scan comes to an end.
  for (int32_t i = 0; i < s->workers;) {
    LevelizeThread* w = &s->records[i];
    if (w->work.load(std::memory_order_acquire) != 0) {
      std::this_thread::yield();
      i = 0;
      continue;
    }
    ++i;
  }
  // Errors are read only after all workers are idle; a check made earlier could miss a failure in
  // a block still being worked on.
  for (int32_t i = 0; i < s->workers; ++i)
    if (const int32_t e = s->records[i].error.load(std::memory_order_acquire); e != 0) {
      *code = e;
      return false;
    }
  return true;
}

// Creates the worker records and the thread pool; false on failure.
bool create_workers(LevelizeState* s) {
  s->records = new (std::nothrow) LevelizeThread[static_cast<size_t>(s->workers)]();
  if (s->records == nullptr) return false;
  for (int32_t i = 0; i < s->workers; ++i) {
    s->records[i].state = s;
    s->records[i].index = i;
    s->records[i].work.store(0);
    s->records[i].error.store(0);
  }
  s->workers_created = 1;
  return create_thread_pool(&s->threads, s->workers, 0, &levelize_worker) == 0;
}

bool create_blocks(LevelizeState* s, DesignSpec* spec, LevelCollector* c, int32_t active_bytes) {
  s->blocks = pool_array<LevelizeBlock>(s->workers);
  for (int32_t i = 0; i < s->workers; ++i) {
    LevelizeBlock* b = &s->blocks[i];
    b->capacity = s->rows_per_block;
    b->owner = i;
    b->stride = s->stride;
    b->spec = spec;
    b->collector = c;
    b->storage = pool_array<uint8_t>(int64_t{s->stride} * s->rows_per_block);
    if (active_bytes > 0) b->active = pool_array<uint8_t>(int64_t{active_bytes} * s->rows_per_block);
    empty_block(b);
    // Fixes the pairing of block i with worker i; dispatch_block finds the worker through owner,
    // and the worker finds its rows through this pointer.
    s->records[i].block = b;
  }
  return true;
}

// Stops the threads and releases every worker's trees and blocks; worker 0's
// nodes survive when `keep_first` is set (its lookup trees are kept).
void release_workers(LevelizeState* s, bool keep_first) {
  // The threads have to end first, because the trees, scratch rows and blocks released below are
  // theirs to use while they run.
  if (s->threads.pool != nullptr || s->threads.extension != nullptr) destroy_thread_pool(&s->threads);
  s->workers_running = 0;
  if (s->records != nullptr) {
    for (int32_t i = 0; i < s->workers; ++i) {
      LevelizeThread& w = s->records[i];
      // Worker 0's chunks hold its level nodes as well as its lookup nodes, so keeping the lookup
      // trees keeps all of its chunks.
      if (!(keep_first && i == 0)) {
        free_chunks(&w.chunks);
        spec_free(w.lookup_trees);
        w.lookup_trees = nullptr;
      }
      spec_free(w.level_trees);
      spec_free(w.cell_trees);
      spec_free(w.row_scratch);
      w.level_trees = nullptr;
      w.cell_trees = nullptr;
      w.row_scratch = nullptr;
    }
  }
  if (s->blocks != nullptr) {
    for (int32_t i = 0; i < s->workers; ++i) {
      spec_free(s->blocks[i].storage);
      spec_free(s->blocks[i].active);
    }
    spec_free(s->blocks);
    s->blocks = nullptr;
  }
  s->workers_created = 0;
}

void report_worker_failure(LevelizeState* s, DesignSpec* spec) {
  // Codes below 43 are silent: 0 stands for no failure or one handled elsewhere, and 1 for a setup
  // that gave up.
  if (s->error_code >= 43) {
    host_issue_message(174, 66);
    host_issue_message(174, s->error_code);
    raise_spec_code(spec, kStopSetupFailure);
  }
}

int32_t failure_error_code(int32_t worker_code) {
  return worker_code == kWorkerCodeNoMemory ? kLevelizeWorkerNoMemory : kLevelizeWorkerFailed;
}

}  // namespace

// ---- threaded levelization --------------------------------------------------

int32_t setup_threaded_levelize(DesignObject* design, LevelCollector* c) {
  DesignSpec* spec = design->spec;
  // Each return of 0 from here on means that no threaded pass is set up. The checks come before
  // anything is allocated, so at this point there is nothing to undo.
  if (design->threaded == 0 || spec->class_count == 0 || has_wide_class_value(spec)) return 0;
  for (int32_t i = 0; i < spec->class_count; ++i)
    if (spec->classes[i].descriptor == nullptr || spec->classes[i].descriptor->number < 1) return 0;
  if (design->access == nullptr || design->access->data_set == nullptr) return 0;

  LevelizeState* s = design->levelize;
  if (s == nullptr) {
    s = pool_array<LevelizeState>(1);
    s->owned = 1;
    design->levelize = s;
  }
  s->design = design;
  s->error_code = 0;
  s->lookup_wanted = s->ready = s->batches_ready = s->workers_created = 0;
  c->levelize = s;

  // Undoes a partial setup and turns threading off for the design, so the later cell pass does not
  // try it either. The worker count is cleared only after finish_threaded_levelize, which needs it
  // to walk the records and blocks.
  auto give_up = [&]() {
    finish_threaded_levelize(s, spec, 1);
    design->threaded = 0;
    s->workers = 0;
    s->error_code = 1;
    c->levelize = nullptr;
    return 0;
  };

  if (s->owned || s->workers == 0) {
    uint8_t threads_on = 0;
    int32_t cpus = 0;
    get_thread_options(&threads_on, &cpus);
    if (!threads_on) return give_up();
    // Two workers per processor, so 4 processors give 8 workers and 8 blocks.
    s->workers = 2 * cpus;
    if (s->workers < 1) return give_up();
  }
  // The lookup trees are worth merging and keeping only if the caller asked for them or some
  // design function has class variables, as the cell pass then follows.
  s->lookup_wanted = s->keep;
  for (int32_t f = 0; f < spec->function_count; ++f)
    if (spec->functions[f].class_count > 0) s->lookup_wanted = 1;
  for (int32_t i = 0; i < spec->class_count; ++i) {
    DesignVariable& v = spec->classes[i];
    // The zero test is needed on its own: strchr also finds the terminating zero of its string, so
    // an unset order would pass as a valid letter.
    if (std::strchr("DFIMXYZ", v.order) == nullptr || v.order == 0) v.order = spec->default_order;
  }

  // Row layout: ordinal, FREQ value, then each CLASS variable's raw value.
  s->class_count = spec->class_count;
  s->column_offsets = pool_array<int32_t>(spec->class_count);
  s->column_lengths = pool_array<int32_t>(spec->class_count);
  // With a FREQ variable, a 5-byte character variable and a numeric one, the offsets are 16 and 24
  // and the stride is 32. Without FREQ the values start at 8.
  int32_t offset = spec->freq != nullptr ? 16 : 8;
  s->longest_storage = 0;
  for (int32_t i = 0; i < spec->class_count; ++i) {
    const DesignVariable& v = spec->classes[i];
    const int32_t length = is_character(v) ? v.descriptor->length : 8;
    s->column_offsets[i] = offset;
    s->column_lengths[i] = length;
    offset += static_cast<int32_t>(round8(length));
    if (is_character(v) && length > s->longest_storage) s->longest_storage = length;
  }
  s->stride = offset;

  if (!create_workers(s)) return give_up();

  // Rows per block from the observation count, capped so that the blocks
  // stay within a fifth of a quarter of the memory allowed for them.
  const int64_t budget = block_memory_limit_kb() * 256;
  const int32_t active_bytes = c->usage != nullptr ? spec->class_count : 0;
  const int64_t per_row = int64_t{s->stride} + active_bytes;
  const int64_t all_workers = per_row * s->workers;
  if (s->owned) {
    int64_t n = 0;
    if (host_ds_attribute(design->access->data_set, kDsAttrObservationsAlt, &n) != 0) n = 0;
    // Small data sets are cut into about two blocks per worker and larger ones into four. With 8
    // workers, 100000 observations give 6250 rows per block and 1000000 give 31250. An unknown or
    // zero count gives 1000.
    int64_t rows = n < 1 ? 1000 : n < 200000 ? n / (2 * int64_t{s->workers}) : n / (4 * int64_t{s->workers});
    // With a stride of 40, no active bytes, 8 workers and the 2 GB fallback, the cap is 536870912
    // / 1600 = 335544 rows. The minimum of 20 rows below is applied last and wins over the cap.
    if (rows > budget / (5 * all_workers)) rows = budget / (5 * all_workers);
    if (rows < 20) rows = 20;
    s->rows_per_block = static_cast<int32_t>(rows);
  } else if (int64_t{s->rows_per_block} * all_workers > budget) {
    // A row count set by the caller is kept unless all blocks together exceed the whole quarter;
    // then it is cut to what fits, but to no less than one row.
    s->rows_per_block = static_cast<int32_t>(budget / all_workers > 0 ? budget / all_workers : 1);
  }
  create_blocks(s, spec, c, active_bytes);

  for (int32_t i = 0; i < s->workers; ++i) {
    LevelizeThread& w = s->records[i];
    w.level_trees = pool_array<ThreadedAvlNode*>(spec->class_count);
    w.lookup_trees = pool_array<ThreadedAvlNode*>(spec->class_count);
  }
  int32_t* numbers = pool_array<int32_t>(spec->class_count);
  int32_t* widths = pool_array<int32_t>(spec->class_count);
  for (int32_t i = 0; i < spec->class_count; ++i) {
    numbers[i] = spec->classes[i].descriptor->number;
    widths[i] = spec->classes[i].formatted_width;
  }
  int32_t result = 0;
  s->formats = create_format_pool(design->access->data_set, numbers, spec->class_count, s->workers, &result, widths);
  spec_free(numbers);
  spec_free(widths);
  if (result != 0) return give_up();
  for (int32_t i = 0; i < s->workers; ++i) s->records[i].format = &s->formats->entries[i];
  s->ready = 1;
  return 1;
}

namespace {

// Folds every worker's lookup trees into worker 0's, and every worker's
// level trees into the collector's.
void merge_levels(LevelizeState* s, LevelCollector* c, DesignSpec* spec) {
  LevelizeThread& first = s->records[0];
  for (int32_t i = 0; i < spec->class_count; ++i) {
    const DesignVariable& v = spec->classes[i];
    const int32_t raw_length = s->column_lengths[i];
    // Nodes are copied, not relinked, because the other workers' chunks are freed by
    // release_workers while worker 0's survive.
    if (s->lookup_wanted) {
      for (int32_t w = 1; w < s->workers; ++w) {
        for (ThreadedAvlNode* n = first_avl_node(s->records[w].lookup_trees[i]); n != nullptr; n = next_avl_node(n)) {
          const char* key = node_key(n, kLookupNodeKey);
          if (find_avl_by_bytes(first.lookup_trees[i], key, kLookupNodeKey, raw_length) != nullptr) continue;
          auto* copy = static_cast<LookupNode*>(
              take_node(&first, int64_t{kLookupNodeKey} + round8(raw_length) + v.formatted_width, kLookupChunkNodes));
          if (copy == nullptr) host_report_alloc_failure(int64_t{kLookupNodeKey} + raw_length + v.formatted_width);
          std::memcpy(node_key(copy, kLookupNodeKey), key, static_cast<size_t>(raw_length));
          copy->text = node_key(copy, kLookupNodeKey) + round8(raw_length);
          copy->level = -1;
          std::memcpy(copy->text, reinterpret_cast<LookupNode*>(n)->text, static_cast<size_t>(v.formatted_width));
          insert_avl_by_bytes(&first.lookup_trees[i], &copy->header, kLookupNodeKey, raw_length);
        }
      }
    }
    const bool character = is_character(v);
    for (int32_t w = 0; w < s->workers; ++w) {
      for (ThreadedAvlNode* n = first_avl_node(s->records[w].level_trees[i]); n != nullptr; n = next_avl_node(n)) {
        const auto* from = reinterpret_cast<const WorkerLevelNode*>(n);
        const char* key = node_key(n, kLevelNodeKey);
        bool added = false;
        // The key is blank-padded to the formatted width, and the collector is given the length
        // without the trailing blanks.
        auto* got = insert_level_node(c, i, key, static_cast<int32_t>(get_trimmed_length(key, v.formatted_width)), &added);
        if (got == nullptr) continue;
        const int64_t raw_extent = character ? get_trimmed_length(from->raw, from->raw_length) : 0;
        if (added) {
          if (character) set_level_raw(c, got, from->raw, raw_extent);
          else got->value = from->value;
          got->frequency = from->frequency;
          got->first = from->first;
          ++c->level_counts[i];
        } else {
          // Each worker saw only part of the data, so the earliest observation has to be the
          // smallest over all workers. With first seen at 900 by one and at 120 by another, the
          // level ends with 120, whichever tree is merged first.
          if (from->first < got->first) got->first = from->first;
          if (character) {
            lower_level_raw(c, got, from->raw, raw_extent);
          } else if (std::isnan(from->value) || (!std::isnan(got->value) && from->value < got->value)) {
            got->value = from->value;
          }
          got->frequency =
              from->frequency > INT64_MAX - got->frequency ? INT64_MAX : got->frequency + from->frequency;
        }
      }
      s->records[w].level_trees[i] = nullptr;
    }
  }
}

}  // namespace

bool run_threaded_levelize(LevelCollector* c, DesignSpec* spec) {
  LevelizeState* s = c->levelize;
  const int32_t nc = spec->class_count;
  c->formatted_wanted = 0;
  for (int32_t i = 0; i < s->workers; ++i) empty_block(&s->blocks[i]);
  LevelizeBlock* current = &s->blocks[0];
  s->observations = 0;
  s->workers_running = 1;
  c->start(c, spec);
  int32_t code = 0;
  bool ok = true;
  while (ok && c->next(c, spec) != 0) {
    c->fetch_values(c, spec);
    // The ordinal counts each observation read, including those dropped just below, so that a
    // level's first observation refers to the position in the input.
    ++s->observations;
    if (c->usage != nullptr && c->usage(c, spec) == 0) continue;
    if (!admit_level_row(c, spec)) continue;
    uint8_t* row = current->write;
    std::memcpy(row, &s->observations, 8);
    if (spec->freq != nullptr) std::memcpy(row + 8, &spec->freq_value, 8);
    for (int32_t i = 0, ni = 0, ci = 0; i < nc; ++i) {
      if (is_character(spec->classes[i])) {
        std::memcpy(row + s->column_offsets[i], c->raw[ci++].buffer, static_cast<size_t>(s->column_lengths[i]));
      } else {
        std::memcpy(row + s->column_offsets[i], &c->numeric_values[ni++], 8);
      }
    }
    if (current->active != nullptr)
      for (int32_t i = 0; i < nc; ++i) current->active[int64_t{current->rows} * nc + i] = c->active[i] != 0;
    current->write += current->stride;
    ++current->rows;
    if (current->rows == current->capacity) ok = dispatch_block(s, &current, &code);
  }
  // The last block goes out even when it is partly filled or empty; an empty one costs the worker
  // nothing. Merging may start only after wait_idle, as the trees still change until then.
  if (ok) ok = dispatch_block(s, &current, &code) && wait_idle(s, &code);
  if (!ok) {
    int32_t ignored = 0;
    // One worker has failed, but others may still be inside their blocks. They must be idle before
    // their memory is released.
    wait_idle(s, &ignored);
    end_range_watch(c, spec, false);
    const bool threw = code == kWorkerCodeThrewNoMemory;
    // A worker that threw leaves no error code, so finish_threaded_levelize reports nothing and
    // the step is stopped below, after everything has been released.
    s->error_code = threw ? 0 : failure_error_code(code);
    s->lookup_wanted = 0;
    finish_threaded_levelize(s, spec, 1);
    s->workers = 0;
    c->levelize = nullptr;
    if (threw) stop_for_worker_out_of_memory();
    return false;
  }
  merge_levels(s, c, spec);
  finish_threaded_levelize(s, spec, 0);
  return true;
}

// Mode 0 ends a successful pass and may keep worker 0's lookup trees along with the records and
// column layout; any other mode releases them all. The threads, blocks and format pool go in both
// cases.
void finish_threaded_levelize(LevelizeState* s, DesignSpec* spec, int32_t mode) {
  if (s == nullptr) return;
  const bool keep = mode == 0 && s->lookup_wanted;
  release_workers(s, keep);
  if (s->workers_running == 0 && s->error_code >= 43) report_worker_failure(s, spec);
  s->lookup_kept = keep ? 1 : 0;
  free_format_pool(&s->formats);
  if (!keep) {
    delete[] s->records;
    s->records = nullptr;
    spec_free(s->column_offsets);
    spec_free(s->column_lengths);
    s->column_offsets = s->column_lengths = nullptr;
  }
  // This flag carries over to the second pass: collect_level_combinations declines unless the
  // lookup trees were kept.
  s->ready = keep ? 1 : 0;
}

// Runs after the first pass has kept its trees, and gives each raw value its level position by
// searching the variable's levels for the formatted text. Later a raw value can lead to its level
// without being formatted again.
void number_lookup_tree(LevelizeState* s, const DesignVariable* v, int32_t position) {
  if (s == nullptr || !s->lookup_kept || s->records == nullptr) return;
  const int32_t width = v->formatted_width;
  char* text = pool_array<char>(int64_t{width} + 1);
  for (ThreadedAvlNode* n = first_avl_node(s->records[0].lookup_trees[position]); n != nullptr; n = next_avl_node(n)) {
    auto* node = reinterpret_cast<LookupNode*>(n);
    std::memcpy(text, node->text, static_cast<size_t>(width));
    node->level = find_level_index(nullptr, v, text);
  }
  spec_free(text);
}

// ---- threaded cell pass ---------------------------------------------------

int32_t collect_level_combinations(DesignObject* design) {
  DesignSpec* spec = design->spec;
  LevelizeState* s = design->levelize;
  // A return of 0 leaves the cell pass unthreaded, and 1 means that run_threaded_cell_pass can
  // follow. Kept records and at least one function with class variables are required.
  if (s == nullptr || design->threaded == 0 || spec->class_count == 0 || s->workers == 0 || !s->ready ||
      s->records == nullptr)
    return 0;
  int32_t n = 0;
  for (int32_t f = 0; f < spec->function_count; ++f) n += spec->functions[f].class_count > 0;
  if (n == 0) return 0;

  // Worker 0 keeps its lookup trees; the pool and the other records are new.
  s->workers_running = 0;
  if (create_thread_pool(&s->threads, s->workers, 0, &levelize_worker) != 0) {
    stop_levelize_threads(design);
    return 0;
  }
  s->workers_created = 1;
  s->class_count = n;
  // Maps the position k of a cell tree to the function's number, so that trees exist only for
  // functions with class variables.
  s->functions = pool_array<int32_t>(n);
  for (int32_t f = 0, k = 0; f < spec->function_count; ++f)
    if (spec->functions[f].class_count > 0) s->functions[k++] = f;
  // A row is now just one 4-byte level index per CLASS variable, rounded up to 8: three variables
  // need 12 bytes and take 16.
  s->stride = static_cast<int32_t>((4 * int64_t{spec->class_count} + 7) & ~int64_t{7});
  // About a tenth of the memory limit in bytes. The rows per block carry over from the first pass
  // and are only ever lowered here: with the 2 GB fallback, 8 workers and a stride of 16, the
  // ceiling is 1671168.
  const int64_t cap = block_memory_limit_kb() * 102;
  if (cap < int64_t{s->workers} * s->stride * s->rows_per_block)
    s->rows_per_block = static_cast<int32_t>(cap / (int64_t{s->workers} * s->stride));
  if (s->rows_per_block < 1) s->rows_per_block = 1;
  for (int32_t i = 0; i < s->workers; ++i) {
    LevelizeThread& w = s->records[i];
    w.cell_trees = pool_array<ThreadedAvlNode*>(n);
    w.row_scratch = pool_array<int32_t>(spec->class_count);
    w.work.store(0);
    w.error.store(0);
  }
  create_blocks(s, spec, nullptr, 0);
  // Switches levelize_worker from levels to cells, so it has to be set before the first block is
  // dispatched.
  s->batches_ready = 1;
  return 1;
}

void run_threaded_cell_pass(DesignObject* design) {
  DesignSpec* spec = design->spec;
  LevelizeState* s = design->levelize;
  MemoryPool* pool = create_pool_or_stop(0x1006);
  double* responses = nullptr;
  double* weight = nullptr;
  double* frequency = nullptr;
  if ((spec->flags & kSpecNoCellBuffers) == 0) {
    responses = static_cast<double*>(alloc_or_stop(pool, 8 * int64_t{design->response_count} + 8, kPoolZeroed));
    weight = static_cast<double*>(alloc_or_stop(pool, 8, kPoolZeroed));
    frequency = static_cast<double*>(alloc_or_stop(pool, 8, kPoolZeroed));
  }
  const bool every = (spec->flags2 & kSpecPerVariableLevels) != 0;
  s->error_code = 0;
  LevelizeBlock* current = &s->blocks[0];
  s->observations = 0;
  s->workers_running = 1;
  int32_t code = 0;
  bool ok = true;
  design->start_callback(design);
  while (ok && design->next_callback(design) != 0) {
    ++s->observations;
    const int32_t flags = map_observation_levels(design, responses, weight, frequency);
    // Without per-variable levels, a row with any flag other than these two is left out for all
    // functions. With them every row goes to the workers, which skip it function by function.
    if (!every && (flags & ~(kObsNotALevel | kObsAllMembersMissing)) != 0) continue;
    std::memcpy(current->write, design->level_indexes, 4 * static_cast<size_t>(spec->class_count));
    current->write += current->stride;
    if (++current->rows == current->capacity) ok = dispatch_block(s, &current, &code);
  }
  if (ok) ok = dispatch_block(s, &current, &code) && wait_idle(s, &code);

  const int32_t nf = spec->function_count;
  auto** roots = static_cast<ZTreeNode**>(alloc_or_stop(pool, 8 * int64_t{nf} + 8, kPoolZeroed));
  // Cleared before the outcome is looked at, so a failed pass leaves no function with an earlier
  // table.
  for (int32_t fi = 0; fi < nf; ++fi) spec->functions[fi].observed_cells = nullptr;
  if (ok) {
    for (int32_t k = 0; k < s->class_count; ++k) {
      const int32_t fi = s->functions[k];
      DesignFunction& f = spec->functions[fi];
      const int32_t n = f.class_count;
      for (int32_t w = 0; w < s->workers; ++w) {
        for (ThreadedAvlNode* node = first_avl_node(s->records[w].cell_trees[k]); node != nullptr;
             node = next_avl_node(node)) {
          // The key follows a 24-byte node header: three class variables give a 40-byte record
          // with the key in bytes 24 to 35.
          auto* record = static_cast<uint8_t*>(alloc_or_stop(pool, 4 * int64_t{n} + 28, kPoolZeroed));
          std::memcpy(record + 24, node_key(node, kCellNodeKey), 4 * static_cast<size_t>(n));
          // Several workers may have met the same cell. The insertion returns the new record only
          // if the key was not there yet, so each distinct cell is counted once and a duplicate
          // record goes back to the pool.
          if (insert_ztree_node(&roots[fi], reinterpret_cast<ZTreeNode*>(record), 4 * n, 24, &compare_int_keys) ==
              reinterpret_cast<ZTreeNode*>(record))
            ++f.observed_cell_count;
          else
            free_from_pool(pool, record);
        }
      }
    }
    make_observed_cell_tables(design, roots);
  } else {
    int32_t ignored = 0;
    wait_idle(s, &ignored);
    s->error_code = code == kWorkerCodeThrewNoMemory ? 0 : failure_error_code(code);
  }
  // Comes after the merge because the cell keys lie in the workers' chunks, and after error_code
  // is set because the failure is reported from there.
  stop_levelize_threads(design);
  host_destroy_pool(pool);
  if (code == kWorkerCodeThrewNoMemory) stop_for_worker_out_of_memory();
}

void stop_levelize_threads(DesignObject* design) {
  LevelizeState* s = design->levelize;
  if (s == nullptr) return;
  // Has to be read before release_workers, which clears the flag; a failure is reported only for a
  // pass that had started.
  const bool was_running = s->workers_running != 0;
  release_workers(s, false);
  if (was_running && s->error_code > 42) report_worker_failure(s, design->spec);
  delete[] s->records;
  s->records = nullptr;
  free_format_pool(&s->formats);
  spec_free(s->column_offsets);
  spec_free(s->column_lengths);
  spec_free(s->functions);
  s->column_offsets = s->column_lengths = s->functions = nullptr;
  s->lookup_kept = 0;
  s->batches_ready = 0;
  s->workers_created = 0;
  s->ready = 0;
}
