// The host sort: fixed-length records from an input work file (or the
// caller's input exit), ordered by SortField keys, stable, delivered to the
// output work file or the caller's output exit with the sort key in front.
// Records beyond the memory setting go to sorted runs in work files, which
// are then merged.
#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>
#include <queue>
#include <string>
#include <vector>

#include "host/data/datasets.h"
#include "host/data/model.h"
#include "host/data/step_files.h"
#include "host/log/log.h"
#include "host/vector/services.h"

namespace host::data {
namespace {

// Sorts fixed-length records by putting a byte-comparable key in front of each one, so that a
// plain memcmp settles the order. host_sort checks the request, runs the start routine, then pulls
// records through the input and record exits into one Batch. A batch that reaches the memory limit
// is sorted and spilled as a run; at the end the records reach the output exit straight from
// memory or through a merge of the runs.
int64_t g_memory_limit = int64_t{64} << 20;
int64_t g_last_runs = 0;

int32_t standard_start(SortRequest*) { return 0; }

int32_t standard_input(SortRequest* request, void* record) {
  int32_t rc = hostimpl::host_util_read(request->input, record, request->record_length);
  return rc == 0 ? 0 : kUtilEndOfFile;
}

int32_t standard_record(SortRequest*, void*) { return 0; }

// The key in front is skipped, so the file gets only the caller's record. A nonzero result stops
// the sort.
int32_t standard_output(SortOutputBlock* block, const void* keyed_record) {
  if (!block->output) return 1;
  return hostimpl::host_util_write(block->output, static_cast<const char*>(keyed_record) + block->key_length,
                                   block->record_length) == 0
             ? 0
             : 1;
}

// The start routine may fill the wrapped exits, so this must run after it. A wrapped exit wins
// over the caller's plain one, and the standard exit serves when neither is set.
void* exit_routine(const SortRequest* request, int32_t slot) {
  if (request->wrapped_exits[slot]) return request->wrapped_exits[slot];
  if (request->exit_routines[slot]) return request->exit_routines[slot];
  return hostimpl::host_sort_standard_exit(slot);
}

// The key of a record in its byte-comparable form.
void build_key(const SortRequest* request, const unsigned char* record, unsigned char* key) {
  for (int32_t k = 0; k < request->key_count; ++k) {
    const SortField& f = request->keys[k];
    std::memcpy(key, record + f.offset, static_cast<size_t>(f.length));
    if (f.type == kSortKeyNumeric) hostimpl::host_make_numeric_key(key, f.length);
    // Flipping every bit reverses the memcmp order: A (0x41) becomes 0xBE and B (0x42) becomes
    // 0xBD, so B sorts first.
    if (f.order == kSortDescending)
      for (int16_t i = 0; i < f.length; ++i) key[i] = static_cast<unsigned char>(~key[i]);
    key += f.length;
  }
}

// Keyed records back to back: key_length + record_length bytes each.
struct Batch {
  std::vector<unsigned char> bytes;
  int64_t width = 0;
  int64_t key_length = 0;
  int64_t count() const { return width ? static_cast<int64_t>(bytes.size()) / width : 0; }
  const unsigned char* at(int64_t i) const { return bytes.data() + i * width; }
};

// Orders indexes instead of moving whole records. Equal keys keep their input order, and with no
// keys memcmp compares 0 bytes, so the input order stands.
std::vector<int64_t> sorted_order(const Batch& batch) {
  std::vector<int64_t> order(static_cast<size_t>(batch.count()));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int64_t a, int64_t b) {
    return std::memcmp(batch.at(a), batch.at(b), static_cast<size_t>(batch.key_length)) < 0;
  });
  return order;
}

// Only a complete run joins runs, whose owner must then close it; on failure the partial file is
// closed here.
bool spill_run(const Batch& batch, std::vector<UtilityFile*>* runs) {
  UtilityFile* run = create_utility_file("UTILITY ", 0);
  if (!run) return false;
  for (int64_t i : sorted_order(batch))
    if (hostimpl::host_util_write(run, batch.at(i), batch.width) != 0) {
      close_utility_file(run);
      return false;
    }
  hostimpl::host_util_position(run, 0);
  runs->push_back(run);
  return true;
}

}  // namespace

void set_sort_memory_limit(int64_t bytes) { g_memory_limit = bytes > 0 ? bytes : 1; }
int64_t sort_memory_limit() { return g_memory_limit; }
// Gives 0 after a sort done in memory; a sort that fails leaves the previous count.
int64_t last_sort_run_count() { return g_last_runs; }

}  // namespace host::data

namespace hostimpl {

// host_sort also compares its chosen exits with these pointers to learn whether it must position
// the input and output files itself.
void* host_sort_standard_exit(int32_t slot) {
  using namespace host::data;
  switch (slot) {
    case -1: return reinterpret_cast<void*>(&standard_start);
    case kSortExitInput: return reinterpret_cast<void*>(&standard_input);
    case kSortExitRecord: return reinterpret_cast<void*>(&standard_record);
    case kSortExitOutput: return reinterpret_cast<void*>(&standard_output);
    default: return nullptr;
  }
}

int32_t host_make_numeric_key(void* value, int32_t length) {
  if (length != 8) return -1;
  double d;
  std::memcpy(&d, value, 8);
  uint64_t bits = host::data::comparable_bits(d);
  auto* out = static_cast<unsigned char*>(value);
  // The highest byte goes first, whatever the machine's byte order, so memcmp agrees with the
  // integer order: 1.0 starts BF F0 and -1.0 starts 40 0F.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  return 0;
}

int32_t host_sort(SortRequest* request) {
  using namespace host::data;
  if (!request) return -1;
  auto fail = [&](const std::string& why) {
    host::log::error("The sort cannot run: " + why);
    request->host_status = -1;
    return -1;
  };
  if (request->record_length <= 0) return fail("the record length is not positive.");
  if (request->key_count < 0 || (request->key_count > 0 && !request->keys)) return fail("the sort keys are missing.");
  int64_t key_length = 0;
  for (int32_t k = 0; k < request->key_count; ++k) {
    const SortField& f = request->keys[k];
    // The sum is taken in 64 bits so it cannot overflow. In a 20-byte record an 8-byte key may
    // start at 12 but not at 13.
    if (f.offset < 0 || f.length <= 0 || int64_t{f.offset} + f.length > request->record_length)
      return fail("key " + std::to_string(k + 1) + " lies outside the record.");
    // build_key ignores the result of host_make_numeric_key, so the length has to be settled here.
    if (f.type == kSortKeyNumeric && f.length != 8) return fail("a numeric key must be 8 bytes long.");
    if (f.type != kSortKeyNumeric && f.type != kSortKeyCharacter) return fail("unknown key type " + std::to_string(f.type) + ".");
    if (f.order != kSortAscending && f.order != kSortDescending) return fail("unknown key order " + std::to_string(f.order) + ".");
    key_length += f.length;
  }

  // The start routine (the caller's wrapper fills the wrapped exits).
  void* start = request->wrapped_start ? request->wrapped_start : request->start_routine;
  if (start) {
    int32_t rc = reinterpret_cast<SortStartFn>(start)(request);
    if (rc != 0) {
      request->host_status = rc;
      return rc;
    }
  }
  auto input = reinterpret_cast<SortInputFn>(exit_routine(request, kSortExitInput));
  auto record_exit = reinterpret_cast<SortRecordFn>(exit_routine(request, kSortExitRecord));
  auto output = reinterpret_cast<SortOutputFn>(exit_routine(request, kSortExitOutput));
  bool standard_in = reinterpret_cast<void*>(input) == host_sort_standard_exit(kSortExitInput);
  if (standard_in) {
    if (!request->input) return fail("there is no input work file.");
    host_util_position(request->input, 0);   // the whole input file is sorted
  }

  Batch batch;
  batch.key_length = key_length;
  batch.width = key_length + request->record_length;
  std::vector<unsigned char> record(static_cast<size_t>(request->record_length));
  std::vector<UtilityFile*> runs;
  auto release_runs = [&] {
    for (UtilityFile* r : runs) close_utility_file(r);
  };
  int64_t limit = sort_memory_limit();
  // A record_count of 0 or less sets no bound. Records dropped by the record exit still count
  // towards it, since n rises on continue too.
  for (int64_t n = 0; request->record_count <= 0 || n < request->record_count; ++n) {
    if (input(request, record.data()) != 0) break;
    if (record_exit(request, record.data()) != 0) continue;
    size_t at = batch.bytes.size();
    batch.bytes.resize(at + static_cast<size_t>(batch.width));
    // The key is built after the record exit has run, so changes it makes to the record affect the
    // order.
    build_key(request, record.data(), batch.bytes.data() + at);
    std::memcpy(batch.bytes.data() + at + key_length, record.data(), record.size());
    // The check follows the append, so a batch may pass the limit by less than one record: with
    // 100 bytes each and a limit of 250 it spills at 300.
    if (static_cast<int64_t>(batch.bytes.size()) >= limit) {
      if (!spill_run(batch, &runs)) {
        release_runs();
        return fail("a work file for sorted runs cannot be written.");
      }
      batch.bytes.clear();
    }
  }

  // The output: the standard exit starts the output file afresh.
  bool standard_out = reinterpret_cast<void*>(output) == host_sort_standard_exit(kSortExitOutput);
  if (standard_out) {
    if (!request->output) {
      release_runs();
      return fail("there is no output work file.");
    }
    // All input is in memory or in runs by now, so emptying the output loses nothing even if it is
    // the same file as the input.
    host_util_position(request->output, kUtilEmpty);
  }
  SortOutputBlock block{request->caller_data, request->output, static_cast<int32_t>(key_length), request->record_length};
  int32_t status = 0;
  if (runs.empty()) {
    for (int64_t i : sorted_order(batch))
      if (output(&block, batch.at(i)) != 0) {
        status = kSortStopped;
        break;
      }
  } else {
    // The leftover batch becomes the last run, so run numbers still follow input order.
    if (batch.count() > 0 && !spill_run(batch, &runs)) {
      release_runs();
      return fail("a work file for sorted runs cannot be written.");
    }
    batch.bytes.clear();
    batch.bytes.shrink_to_fit();
    // Merge: ties go to the earlier run, which holds the earlier records.
    const size_t width = static_cast<size_t>(key_length + request->record_length);
    std::vector<std::vector<unsigned char>> heads(runs.size(), std::vector<unsigned char>(width));
    // priority_queue puts the greatest element on top, so the test is reversed to bring up the
    // smallest key. With equal heads in runs 0 and 2, later(2, 0) is true and run 0 comes first.
    auto later = [&](size_t a, size_t b) {
      int c = std::memcmp(heads[a].data(), heads[b].data(), static_cast<size_t>(key_length));
      return c != 0 ? c > 0 : a > b;
    };
    std::priority_queue<size_t, std::vector<size_t>, decltype(later)> queue(later);
    for (size_t r = 0; r < runs.size(); ++r)
      if (host_util_read(runs[r], heads[r].data(), static_cast<int64_t>(width)) == 0) queue.push(r);
    while (!queue.empty()) {
      size_t r = queue.top();
      // The run leaves the queue before its head is overwritten, because the queue's order depends
      // on the heads of the runs inside it.
      queue.pop();
      if (output(&block, heads[r].data()) != 0) {
        status = kSortStopped;
        break;
      }
      if (host_util_read(runs[r], heads[r].data(), static_cast<int64_t>(width)) == 0) queue.push(r);
    }
  }
  g_last_runs = static_cast<int64_t>(runs.size());
  release_runs();
  if (standard_out) host_util_position(request->output, 0);
  request->host_status = status;
  return status;
}

}  // namespace hostimpl
