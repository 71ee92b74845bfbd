// Worker threads converting the rows of a data set in memory into the
// observation records of the in-memory block; see threaded_records.h.
#include "module/data/threaded_records.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "module/data/fit_fields.h"
#include "module/data/input_readers.h"
#include "module/data/pass_fields.h"
#include "module/data/pass_support.h"
#include "module/frame/host_access.h"
#include "module/frame/roc_request.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"
#include "module/model/design_row.h"
#include "module/model/wide_values.h"
#include "module/numeric/threadpool.h"
#include "platform/dataset.h"

using namespace data_pass;

namespace {

// Below this many rows the workers are not worth starting.
constexpr int64_t kThreadedRecordsMinimumRows = 16 * int64_t{kRecordChunkRows};
constexpr int32_t kMostWorkers = 8;

// What a chunk's worker left in its `done`.
constexpr int32_t kChunkConverted = 1, kChunkFailed = 2;

// A chunk of the ring: the rows it converts, the design the worker reads
// them with, and the side buffers the calling thread reads.
struct ChunkSlot {
  std::atomic<int32_t> done{0};  // 0 while queued or running
  RecordBuilder* owner = nullptr;
  RecordChunk chunk{};
  // The worker's design: a copy of the pass's with its own values, levels,
  // formatted values, row states and record buffer.
  DesignObject design{};
  DesignSpec spec{};
  DesignDataAccess access{};
  DesignValueSlot offset{}, trials{}, third{};
  std::vector<double> numeric, level_scratch, responses;
  std::vector<int32_t> level_indexes, formatted_lengths;
  std::vector<char*> formatted_values;
  std::vector<char> formatted_bytes;
  std::vector<int32_t*> response_slots;
  std::vector<FunctionRowEntry> row_states;
  std::vector<uint64_t> record;  // the formatted layout's record, aligned
  // Side buffers.
  std::vector<int32_t> flags;
  std::vector<double> frequency, weight, values;
  std::vector<int32_t> levels;
  std::vector<char> response_texts;
};

}  // namespace

struct RecordBuilder {
  ProcedureContext* c = nullptr;
  ThreadPool pool{};
  bool pool_active = false;
  int64_t rows = 0;
  int64_t chunk_count = 0;
  int64_t next_chunk = 0;   // the chunk the calling thread takes next
  int64_t queued = 0;       // chunks handed to the workers so far
  int32_t slot_count = 0;
  std::unique_ptr<ChunkSlot[]> slots;
  DesignUsageMask* pending_mask = nullptr;
  int32_t response_width = 0;
};

namespace {

bool design_readable_on_workers(ProcedureContext* c) {
  const DesignObject* design = c->design;
  const DesignSpec* spec = design->spec;
  if (spec == nullptr || design->access == nullptr || design->access->row_cache != nullptr) return false;
  if (g_design_row_access == nullptr || g_design_row_access->load_row_at == nullptr ||
      g_design_row_access->row_cache == nullptr)
    return false;
  if (spec->effect_count > 0 || spec->lag_tables_built || design->usage_function != nullptr ||
      design->row_hook != nullptr)
    return false;
  if (design->reader != reinterpret_cast<DesignReadCallback>(&read_design_observation)) return false;
  for (int32_t j = 0; j < spec->class_count; ++j)
    if (spec->classes[j].truncation_probe_width > 0) return false;
  return !has_wide_class_value(spec);
}

bool pass_allows_workers(ProcedureContext* c) {
  const DataPassFields* d = c->pass;
  const FitFields* f = c->fit;
  if (c->multipass || c->by_count > 0 || c->data_on_disk || c->survey_design != nullptr) return false;
  // Williams' weights keep the largest number of trials in the pass.
  if (c->events_trials && (d->weight_mode & 2)) return false;
  if (d->pass_block == nullptr || d->key_size > 0 || c->conditional) return false;
  if (f->reader_mode != 0 || f->zero_fill != 0 || f->weight_times_frequency != 1) return false;
  // The check of a ROC statement's predictor reads the current row.
  for (const RocRequest* r = c->roc_requests; r != nullptr; r = r->next)
    if (r->pred_given && r->predictor_number > 0) return false;
  // Whether the host can read the rows by index shows when the workers'
  // caches are made.
  return input_data_set(c) != nullptr;
}

int32_t worker_count(int64_t rows) {
  const int32_t forced = test_thread_hook("zrec", 4);
  if (forced == 0) return 0;
  uint8_t threads_on = 0;
  int32_t cpus = 0;
  get_thread_options(&threads_on, &cpus);
  if (forced == 1) return std::clamp(cpus - 1, 1, kMostWorkers);
  if (!threads_on || cpus < 2 || rows < kThreadedRecordsMinimumRows) return 0;
  return std::min(cpus - 1, kMostWorkers);
}

// The slot's design: the pass's, with every array it writes while reading a
// row its own.
void copy_design(ChunkSlot* s, ProcedureContext* c, DesignUsageMask* mask, void* cache) {
  const DesignObject* from = c->design;
  const DesignSpec* spec = from->spec;
  s->spec = *spec;
  s->row_states.assign(static_cast<size_t>(std::max(spec->function_count, 1)), FunctionRowEntry{});
  s->spec.row_states = s->row_states.data();
  if (mask != nullptr) s->spec.usage_mask = mask;
  s->design = *from;
  s->design.spec = &s->spec;
  s->access = *from->access;
  // The record with the value-length slots behind it, as the pass's holds
  // it (the slots the host does not fill stay -1).
  int64_t bytes = observation_record_size(from, true);
  if (from->formatted_length_block > 0)
    bytes = std::max(bytes, from->formatted_length_block + 8 * static_cast<int64_t>(spec->class_count));
  s->record.assign(static_cast<size_t>(bytes + 15) / 8, 0);
  s->access.formatted_record = reinterpret_cast<uint8_t*>(s->record.data());
  if (from->access->formatted_record != nullptr)
    std::memcpy(s->access.formatted_record, from->access->formatted_record, static_cast<size_t>(bytes));
  s->access.row_cache = cache;
  s->access.row_index = 0;
  s->design.access = &s->access;
  auto own_slot = [](DesignValueSlot* mine, const DesignValueSlot* theirs) -> DesignValueSlot* {
    if (theirs == nullptr) return nullptr;
    *mine = *theirs;
    return mine;
  };
  s->design.offset = own_slot(&s->offset, from->offset);
  s->design.trials = own_slot(&s->trials, from->trials);
  s->design.third = own_slot(&s->third, from->third);
  const auto classes = static_cast<size_t>(spec->class_count);
  s->numeric.assign(static_cast<size_t>(spec->other_count) + 1, 0.0);
  s->level_indexes.assign(classes + 1, 0);
  s->formatted_lengths.assign(classes + 1, -1);
  s->formatted_values.assign(classes + 1, nullptr);
  size_t text_bytes = 0;
  for (size_t j = 0; j < classes; ++j) text_bytes += static_cast<size_t>(std::max(spec->classes[j].formatted_width, 0)) + 1;
  s->formatted_bytes.assign(text_bytes + 1, ' ');
  for (size_t j = 0, at = 0; j < classes; ++j) {
    const int32_t width = spec->classes[j].formatted_width;
    if (width <= 0 || from->formatted_values == nullptr || from->formatted_values[j] == nullptr) continue;
    s->formatted_values[j] = s->formatted_bytes.data() + at;
    s->formatted_values[j][width] = '\0';
    at += static_cast<size_t>(width) + 1;
  }
  s->level_scratch.assign(static_cast<size_t>(std::max(from->largest_level_count, 1)), 0.0);
  s->responses.assign(static_cast<size_t>(std::max(from->response_count, 0)) + 1, 0.0);
  s->design.numeric_values = s->numeric.data();
  s->design.level_indexes = s->level_indexes.data();
  s->design.formatted_lengths = s->formatted_lengths.data();
  s->design.formatted_values = s->formatted_values.data();
  s->design.level_scratch = s->level_scratch.data();
  // The response slots point at the level indexes of the design they
  // belong to.
  s->response_slots.assign(static_cast<size_t>(std::max(from->response_count, 0)) + 1, nullptr);
  for (int32_t r = 0; from->response_level_slots != nullptr && r < from->response_count; ++r) {
    int32_t* slot = from->response_level_slots[r];
    if (slot != nullptr && slot >= from->level_indexes && slot < from->level_indexes + spec->class_count)
      s->response_slots[static_cast<size_t>(r)] = s->level_indexes.data() + (slot - from->level_indexes);
  }
  s->design.response_level_slots = from->response_level_slots != nullptr ? s->response_slots.data() : nullptr;
}

// Row `row` into its record at the block's place `row`, as the one-thread
// reader converts it, and what the calling thread needs of it into the side
// buffers at `i`.
void convert_row(ChunkSlot* s, const ProcedureContext* c, int64_t row, int32_t i, double* record) {
  DesignObject* design = &s->design;
  const DesignSpec* spec = design->spec;
  s->access.row_index = row;
  double weight = 1, frequency = 1;
  double* responses = c->fit->response_values != nullptr ? s->responses.data() : nullptr;
  const int32_t found = map_observation_levels(design, responses, &weight, &frequency);
  double events = 0, trials = 0;
  int32_t frequency_kind = kFrequencyWhole;
  const int32_t flags = row_skip_reasons(c, design, found, responses, &frequency, &events, &trials, &frequency_kind);
  const int32_t level = c->response_index >= 0 ? design->level_indexes[c->response_index] : -1;

  const int32_t k = c->slope_column_count;
  const double fill = ordinary_missing();
  if (flags == 0) {
    compute_design_row(design, design->numeric_values, design->level_indexes, record);
    for (int32_t j = std::max(spec->total_columns, 0); j < k; ++j) record[j] = fill;
  } else {
    for (int32_t j = 0; j < k; ++j) record[j] = fill;
  }
  // The workers run only where the weight slot holds weight times frequency.
  fill_record_slots(c, design, flags, weight, frequency, events, trials, record);

  s->flags[static_cast<size_t>(i)] = flags | ((found & kObsNotALevel) ? kRowNotALevelMark : 0) |
                                     (frequency_kind == kFrequencyTruncated ? kRowTruncatedFrequencyMark : 0) |
                                     (frequency_kind == kFrequencyFraction
                                          ? kRowTruncatedFrequencyMark | kRowFractionalFrequencyMark
                                          : 0);
  s->frequency[static_cast<size_t>(i)] = frequency;
  s->weight[static_cast<size_t>(i)] = weight;
  const auto others = static_cast<size_t>(spec->other_count), classes = static_cast<size_t>(spec->class_count);
  if (others > 0) std::memcpy(&s->values[i * others], design->numeric_values, 8 * others);
  if (classes > 0) std::memcpy(&s->levels[i * classes], design->level_indexes, 4 * classes);
  const auto width = static_cast<size_t>(s->owner->response_width);
  if (width > 0 && level < 0 && !c->events_trials) std::memcpy(&s->response_texts[i * width], design->formatted_values[c->response_index], width);
}

// Marks a chunk done however its worker ends: converted, or failed part
// way (memory ran out), which the calling thread then acts on.
class ChunkDone {
 public:
  explicit ChunkDone(ChunkSlot* s) : s_(s) {}
  ~ChunkDone() {
    s_->done.store(value_, std::memory_order_release);
    s_->done.notify_one();
  }
  ChunkDone(const ChunkDone&) = delete;
  ChunkDone& operator=(const ChunkDone&) = delete;
  void converted() { value_ = kChunkConverted; }

 private:
  ChunkSlot* s_;
  int32_t value_ = kChunkFailed;
};

int64_t convert_chunk(void*, void* item) {
  auto* s = static_cast<ChunkSlot*>(item);
  ChunkDone done(s);
  const RecordBuilder* b = s->owner;
  const ProcedureContext* c = b->c;
  const int32_t doubles = c->record_doubles;
  double* block = c->pass->pass_block;
  for (int32_t i = 0; i < s->chunk.rows; ++i) {
    const int64_t row = s->chunk.first_row + i;
    if (i == s->chunk.rows / 2) worker_allocation_test_point("records");
    convert_row(s, c, row, i, block + row * doubles);
  }
  done.converted();
  return 0;
}

void queue_chunk(RecordBuilder* b) {
  ChunkSlot* s = &b->slots[static_cast<size_t>(b->queued % b->slot_count)];
  s->chunk.first_row = b->queued * kRecordChunkRows;
  s->chunk.rows = static_cast<int32_t>(std::min<int64_t>(kRecordChunkRows, b->rows - s->chunk.first_row));
  s->done.store(0, std::memory_order_relaxed);
  ++b->queued;
  enqueue_pool_work(&b->pool, s);
}

}  // namespace

RecordBuilder* start_record_builder(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  if (d->record_builder != nullptr || !pass_allows_workers(c)) return nullptr;
  // The reader the first row read on this thread would install.
  if (c->design->reader == nullptr)
    c->design->reader = reinterpret_cast<DesignReadCallback>(
        host_wrap_callback(reinterpret_cast<void*>(&read_design_observation), g_module_word));
  if (!design_readable_on_workers(c)) return nullptr;
  const int64_t rows = d->pass_block_capacity;
  const int32_t workers = worker_count(rows);
  if (workers < 1 || rows < 1) return nullptr;
  DesignObject* design = c->design;
  DesignSpec* spec = design->spec;
  // What the first row read on this thread would settle: the reader, the
  // weight count and the record layouts.
  if (design->weights != nullptr && design->weight_count == 0) design->weight_count = 1;
  if (design->weights == nullptr && design->weight_count != 0) design->weight_count = 0;
  if (design->access->formatted_binding == nullptr || design->access->plain_binding == nullptr)
    define_observation_store(design, 1);

  auto* b = new RecordBuilder;
  b->c = c;
  b->rows = rows;
  b->chunk_count = (rows + kRecordChunkRows - 1) / kRecordChunkRows;
  b->slot_count = static_cast<int32_t>(std::min<int64_t>(2 * int64_t{workers} + 2, b->chunk_count));
  b->slots = std::make_unique<ChunkSlot[]>(static_cast<size_t>(b->slot_count));
  if (c->response_index >= 0 && c->response_index < spec->class_count && design->formatted_values != nullptr &&
      design->formatted_values[c->response_index] != nullptr)
    b->response_width = std::max(spec->classes[c->response_index].formatted_width, 0);
  d->record_builder = b;
  if ((spec->flags & kSpecFullRank) != 0 && spec->usage_mask == nullptr && spec->class_count > 0)
    b->pending_mask = make_usage_mask(design, spec);
  const auto others = static_cast<size_t>(spec->other_count), classes = static_cast<size_t>(spec->class_count);
  for (int32_t k = 0; k < b->slot_count; ++k) {
    ChunkSlot* s = &b->slots[static_cast<size_t>(k)];
    s->owner = b;
    void* cache = nullptr;
    if (g_design_row_access->row_cache(design->access->formatted_binding, &cache, 0) != 0 || cache == nullptr) {
      finish_record_builder(c);
      return nullptr;
    }
    copy_design(s, c, b->pending_mask, cache);
    s->flags.assign(kRecordChunkRows, 0);
    s->frequency.assign(kRecordChunkRows, 0.0);
    s->weight.assign(kRecordChunkRows, 0.0);
    s->values.assign(kRecordChunkRows * others + 1, 0.0);
    s->levels.assign(kRecordChunkRows * classes + 1, 0);
    s->response_texts.assign(kRecordChunkRows * static_cast<size_t>(b->response_width) + 1, ' ');
    s->chunk.flags = s->flags.data();
    s->chunk.frequency = s->frequency.data();
    s->chunk.weight = s->weight.data();
    s->chunk.values = s->values.data();
    s->chunk.levels = s->levels.data();
    s->chunk.response_texts = s->response_texts.data();
    s->chunk.response_width = b->response_width;
  }
  if (create_thread_pool(&b->pool, workers, 0, convert_chunk) != 0) {
    finish_record_builder(c);
    return nullptr;
  }
  b->pool_active = true;
  while (b->queued < b->slot_count) queue_chunk(b);
  return b;
}

const RecordChunk* next_record_chunk(RecordBuilder* b) {
  // The chunk given before goes back to the workers with the next rows.
  if (b->next_chunk > 0 && b->queued < b->chunk_count) queue_chunk(b);
  if (b->next_chunk >= b->chunk_count) return nullptr;
  ChunkSlot* s = &b->slots[static_cast<size_t>(b->next_chunk % b->slot_count)];
  s->done.wait(0, std::memory_order_acquire);
  // A chunk its worker could not finish for want of memory: its records are
  // incomplete, and the step stops (the clean-up joins the workers).
  if (s->done.load(std::memory_order_acquire) == kChunkFailed) stop_for_worker_out_of_memory();
  ++b->next_chunk;
  return &s->chunk;
}

void note_row_without_level(RecordBuilder* b) {
  DesignSpec* spec = b->c->design->spec;
  if (b->pending_mask != nullptr && spec->usage_mask == nullptr) spec->usage_mask = b->pending_mask;
}

void finish_record_builder(ProcedureContext* c) {
  DataPassFields* d = c->pass;
  RecordBuilder* b = d != nullptr ? d->record_builder : nullptr;
  if (b == nullptr) return;
  // Destroying the pool finishes the queued chunks and joins the threads.
  if (b->pool_active) destroy_thread_pool(&b->pool);
  b->pool_active = false;
  DesignObject* design = c->design;
  const DesignSpec* spec = design->spec;
  // The design as the one-thread reader leaves it: holding the last row.
  if (b->next_chunk > 0 && b->next_chunk == b->chunk_count) {
    const ChunkSlot* s = &b->slots[static_cast<size_t>((b->next_chunk - 1) % b->slot_count)];
    for (int32_t j = 0; j < spec->class_count; ++j) {
      if (design->formatted_values != nullptr && design->formatted_values[j] != nullptr && s->formatted_values[j] != nullptr)
        std::memcpy(design->formatted_values[j], s->formatted_values[j],
                    static_cast<size_t>(std::max(spec->classes[j].formatted_width, 0)));
      if (design->formatted_lengths != nullptr) design->formatted_lengths[j] = s->formatted_lengths[j];
    }
    if (design->offset != nullptr) design->offset->value = s->offset.value;
    if (design->trials != nullptr) design->trials->value = s->trials.value;
    if (design->third != nullptr) design->third->value = s->third.value;
    if (spec->row_states != nullptr && spec->function_count > 0)
      std::memcpy(spec->row_states, s->row_states.data(), sizeof(FunctionRowEntry) * static_cast<size_t>(spec->function_count));
  }
  for (int32_t k = 0; k < b->slot_count; ++k) {
    ChunkSlot* s = &b->slots[static_cast<size_t>(k)];
    if (s->access.row_cache != nullptr) g_design_row_access->row_cache(design->access->formatted_binding, &s->access.row_cache, 1);
  }
  d->record_builder = nullptr;
  delete b;
}
