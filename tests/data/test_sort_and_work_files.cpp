// Utility files and the sort: positioning rules of work files, their removal
// at the end of a step, and the sort checked against std::stable_sort on
// random records (several keys, both directions, special missing values),
// in memory and spilled to sorted runs.
#include <algorithm>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "host/data/model.h"
#include "host/data/step_files.h"
#include "host/vector/services.h"
#include "module/frame/sort_call.h"
#include "tests/data/data_fixture.h"

namespace {

using WorkFileTest = DataTest;

// One file goes through the whole sequence. Each record is two doubles, 16 bytes, so record i
// starts at byte 16 * i, and the steps depend on the place the step before left.
TEST_F(WorkFileTest, PositionReadWriteSeekAndRemoval) {
  UtilityFileDescription description{};
  std::memcpy(description.member_type, "UTILITY ", 8);
  description.flags = 0x80000008u;
  UtilityFile* f = nullptr;
  ASSERT_EQ(host_util_create(&f, &description), 0);
  double rec[2];
  for (int i = 0; i < 3; ++i) {
    rec[0] = i;
    rec[1] = 10 * i;
    ASSERT_EQ(host_util_write(f, rec, 16), 0);
  }
  // The place is told as a double here, while host_util_get_position below gives an int64_t. Both
  // count bytes: three records of 16 make 48.
  double where = -1;
  ASSERT_EQ(host_util_tell(f, &where), 0);
  EXPECT_EQ(where, 48);
  // Rewrite record 1 in place, then read everything from the start.
  ASSERT_EQ(host_util_seek(f, 16.0), 0);
  // The write covers bytes 16 to 31 and must not cut the file there: record 2 still reads as 2, 20
  // below.
  rec[0] = 7;
  rec[1] = 70;
  ASSERT_EQ(host_util_write(f, rec, 16), 0);
  ASSERT_EQ(host_util_position(f, 0), 0);
  double all[6];
  ASSERT_EQ(host_util_read(f, all, 48), 0);
  EXPECT_EQ(std::vector<double>(all, all + 6), (std::vector<double>{0, 0, 7, 70, 2, 20}));
  // The read of 48 bytes ended exactly at the end of the file. The next read reports the end and
  // leaves the place at 48, as the position asked for below shows.
  EXPECT_EQ(host_util_read(f, rec, 16), kUtilEndOfFile);
  int64_t pos = -1;
  ASSERT_EQ(host_util_get_position(f, &pos), 0);
  EXPECT_EQ(pos, 48);
  // Seek and read one record; a read that runs past the end is the end of file.
  ASSERT_EQ(host_util_seek(f, 32.0), 0);
  ASSERT_EQ(host_util_read(f, rec, 16), 0);
  EXPECT_EQ(rec[1], 20);
  // Byte 40 lies inside the file, but 40 + 16 = 56 is past its 48 bytes. Half a record is reported
  // as the end of file, not as a short success.
  ASSERT_EQ(host_util_seek(f, 40.0), 0);
  EXPECT_EQ(host_util_read(f, rec, 16), kUtilEndOfFile);
  // Emptying (by position or by seek) starts the file afresh.
  ASSERT_EQ(host_util_position(f, kUtilEmpty), 0);
  EXPECT_EQ(host_util_read(f, rec, 16), kUtilEndOfFile);
  // The file needs some content again, so that the seek to -2.0 has something to empty; otherwise
  // a size of 0 would prove nothing.
  ASSERT_EQ(host_util_write(f, all, 8), 0);
  ASSERT_EQ(host_util_seek(f, -2.0), 0);
  EXPECT_EQ(f->size, 0);
  EXPECT_NE(host_util_position(f, 8), 0);   // beyond the end

  // The name is taken while the step still runs, because the directory is looked up again after
  // end_step.
  std::string dir = host::data::step_temp_dir();
  ASSERT_TRUE(std::filesystem::is_directory(dir));
  EXPECT_EQ(host_util_close(f, kUtilCloseDelete), 0);
  // Only the directory's lock (held while the step runs) is left.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"lock"});
  // The directory goes with the step, also when the step failed.
  UtilityFile* g = nullptr;
  ASSERT_EQ(host_util_create(&g, &description), 0);
  // This file is left open with data in it, so that end_step has to remove a work file no one
  // closed.
  host_util_write(g, all, 48);
  host::data::end_step(3000);
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// Positional reads: several threads at once over writes still in the
// stream's buffer, the file's place left alone, the end and a file shorter
// than its recorded size told apart.
TEST_F(WorkFileTest, PositionalReadsOnSeveralThreads) {
  UtilityFileDescription description{};
  std::memcpy(description.member_type, "UTILITY ", 8);
  description.flags = 0x80000008u;
  UtilityFile* f = nullptr;
  ASSERT_EQ(host_util_create(&f, &description), 0);
  constexpr int kCount = 4000;
  std::vector<double> values(kCount);
  for (int i = 0; i < kCount; ++i) values[static_cast<size_t>(i)] = i * 0.5;
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(host_util_write(f, &values[static_cast<size_t>(i)], 8), 0);
  // The place is set to a value that is neither the start nor the end, so that a positional read
  // that moved it would show up in the check of the place below.
  ASSERT_EQ(host_util_position(f, 16), 0);
  constexpr int kThreads = 4;
  std::vector<std::vector<double>> got(kThreads, std::vector<double>(kCount / kThreads));
  // No read is expected to return -9, so a thread that never stored its status fails the check for
  // 0.
  std::vector<int32_t> status(kThreads, -9);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Thread t reads 1000 values from byte 8000 * t; thread 2 starts at byte 16000, which is
      // values[2000] = 1000.0. Each thread writes its own element of status and its own buffer in
      // got, both sized beforehand, so no lock is needed.
      status[static_cast<size_t>(t)] = hostimpl::host_util_read_at(f, int64_t{8} * t * (kCount / kThreads),
                                                                   got[static_cast<size_t>(t)].data(), 8 * (kCount / kThreads));
    });
  // The results may be compared only after the join, which makes the threads' writes visible here.
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(status[static_cast<size_t>(t)], 0);
    EXPECT_TRUE(std::equal(got[static_cast<size_t>(t)].begin(), got[static_cast<size_t>(t)].end(),
                           values.begin() + t * (kCount / kThreads)));
  }
  int64_t place = -1;
  ASSERT_EQ(host_util_get_position(f, &place), 0);
  EXPECT_EQ(place, 16);
  double one = 0;
  // An ordinary read goes on from byte 16, the third value: 2 * 0.5 = 1.0.
  ASSERT_EQ(host_util_read(f, &one, 8), 0);
  EXPECT_EQ(one, 1.0);
  // The last value starts at byte 31992, so 16 bytes would run to 32008 in a file of 32000. That
  // is the end of file, whereas a negative offset is an error, -1.
  EXPECT_EQ(host_util_read_at(f, 8 * (kCount - 1), &one, 16), kUtilEndOfFile);
  EXPECT_EQ(host_util_read_at(f, -8, &one, 8), -1);
  f->size += 8;  // the host claims a value the file does not hold
  // Byte 32000 now lies within the recorded size of 32008, but there is no data behind it. That
  // must be an error and not the end of file, or lost data would look like a normal end.
  EXPECT_EQ(host_util_read_at(f, 8 * kCount, &one, 8), -1);
  f->size -= 8;
  EXPECT_EQ(host_util_close(f, kUtilCloseDelete), 0);
}

// Record: 0 char[8] name, 8 double a, 16 int64 sequence, 24 double b, 32 double c.
constexpr int32_t kRecord = 40;
struct Rec {
  unsigned char bytes[kRecord];
  // The fields are copied out with memcpy, since a byte array promises no alignment for a double.
  double get(int32_t offset) const {
    double d;
    std::memcpy(&d, bytes + offset, 8);
    return d;
  }
  // The sequence is the record's index in the input. No sort key covers it, so it shows in which
  // order records with equal keys came out.
  int64_t seq() const {
    int64_t s;
    std::memcpy(&s, bytes + 16, 8);
    return s;
  }
};

// Reference order of one numeric field, written from the missing-value
// convention: every missing value below every number, classes _ < . < A..Z.
int compare_numbers(double x, double y) {
  auto rank = [](double v) -> std::pair<int, double> {
    // The class is zero for a number. Rank 100 puts numbers above the highest missing rank, Z = 2
    // + 25 = 27. The second member is 0.0 for missing values, so two of the same class tie and no
    // NaN is ever compared.
    char c = host::data::missing_class(v);
    if (!c) return {100, v};
    return {c == '_' ? 0 : c == '.' ? 1 : 2 + (c - 'A'), 0.0};
  };
  auto a = rank(x), b = rank(y);
  if (a.first != b.first) return a.first < b.first ? -1 : 1;
  // -0.0 and 0.0 compare equal here, so their order is left to the next key or to the input order.
  return a.second < b.second ? -1 : a.second > b.second ? 1 : 0;
}

std::vector<Rec> random_records(int n, uint32_t seed) {
  std::mt19937 gen(seed);
  // So few distinct values (1.0 stands twice, zero has both signs) give many ties in 3000 records,
  // which is what brings the later keys and the stability into play.
  const double values[] = {-2.5, -0.0, 0.0, 1.0, 1.0, 3.75, 1e300, -1e-300,
                           host::data::missing_value('.'), host::data::missing_value('_'),
                           host::data::missing_value('A'), host::data::missing_value('Z')};
  // Names are padded to the 8 bytes of the field and copied without a terminator. beta and Beta
  // differ under the bytewise comparison.
  const char* names[] = {"alpha   ", "beta    ", "Beta    ", "b       ", "        "};
  std::vector<Rec> recs(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Rec& r = recs[static_cast<size_t>(i)];
    std::memcpy(r.bytes, names[gen() % 5], 8);
    double a = values[gen() % 12], b = values[gen() % 12], c = static_cast<double>(gen() % 7);
    int64_t s = i;
    std::memcpy(r.bytes + 8, &a, 8);
    std::memcpy(r.bytes + 16, &s, 8);
    std::memcpy(r.bytes + 24, &b, 8);
    std::memcpy(r.bytes + 32, &c, 8);
  }
  return recs;
}

// The records are taken by value because the copy is sorted in place; the caller's records stay in
// input order for the sort under test.
std::vector<int64_t> expected_order(std::vector<Rec> recs, const std::vector<SortField>& keys) {
  std::stable_sort(recs.begin(), recs.end(), [&](const Rec& x, const Rec& y) {
    for (const SortField& k : keys) {
      int c = k.type == kSortKeyNumeric ? compare_numbers(x.get(k.offset), y.get(k.offset))
                                        : std::memcmp(x.bytes + k.offset, y.bytes + k.offset, static_cast<size_t>(k.length));
      // The first key that differs decides. Descending turns the test round for that key, missing
      // values included, but records equal in all keys keep their input order in both directions.
      if (c != 0) return k.order == kSortAscending ? c < 0 : c > 0;
    }
    // Equal records must give false: std::stable_sort needs a strict ordering.
    return false;
  });
  std::vector<int64_t> seq;
  for (const Rec& r : recs) seq.push_back(r.seq());
  return seq;
}

class SortTest : public DataTest {
 protected:
  void TearDown() override {
    // The limit outlives the test object, so the small one that forces spilling must not reach the
    // next test, even when this one fails.
    host::data::set_sort_memory_limit(int64_t{64} << 20);
    DataTest::TearDown();
  }
  UtilityFile* work_file() {
    UtilityFileDescription description{};
    std::memcpy(description.member_type, "UTILITY ", 8);
    UtilityFile* f = nullptr;
    // EXPECT, since the ASSERT macros return without a value and cannot stand in a function that
    // returns one.
    EXPECT_EQ(host_util_create(&f, &description), 0);
    return f;
  }
  // Sorts through run_host_sort with the host's standard routines.
  std::vector<int64_t> sort(const std::vector<Rec>& recs, const std::vector<SortField>& keys) {
    UtilityFile* in = work_file();
    UtilityFile* out = work_file();
    for (const Rec& r : recs) EXPECT_EQ(host_util_write(in, r.bytes, kRecord), 0);
    SortRequest request{};
    Rec buffer;
    // Slot -1 asks for the standard start routine; slots 0 to 2 are the exits.
    request.start_routine = host_sort_standard_exit(-1);
    for (int32_t slot = 0; slot < 3; ++slot) request.exit_routines[slot] = host_sort_standard_exit(slot);
    request.input = in;
    request.output = out;
    request.record_length = kRecord;
    request.record_count = static_cast<int64_t>(recs.size());
    request.record_buffer = buffer.bytes;
    request.key_count = static_cast<int32_t>(keys.size());
    request.keys = keys.data();
    EXPECT_EQ(run_host_sort(&request), 0);
    std::vector<int64_t> seq;
    // The output is read without positioning it first, so the sort has to leave it at its first
    // record.
    Rec r;
    while (host_util_read(out, r.bytes, kRecord) == 0) seq.push_back(r.seq());
    host_util_close(in, 1);
    host_util_close(out, 1);
    // The request must come back without wrappers, so that no pointer to a released one stays in
    // it.
    for (void* w : request.wrapped_exits) EXPECT_EQ(w, nullptr);
    EXPECT_EQ(request.wrapped_start, nullptr);
    return seq;
  }
};

SortField key(int32_t offset, int16_t type, int16_t order) {
  // The length is fixed at 8, which fits both the doubles and the name field of Rec.
  return SortField{offset, 8, type, order, 0};
}

TEST_F(SortTest, MatchesStableSortInMemoryAndWhenSpilled) {
  const std::vector<std::vector<SortField>> key_sets = {
      {key(8, kSortKeyNumeric, kSortAscending)},
      {key(8, kSortKeyNumeric, kSortDescending), key(24, kSortKeyNumeric, kSortDescending)},
      {key(0, kSortKeyCharacter, kSortDescending), key(24, kSortKeyNumeric, kSortAscending)},
      {key(32, kSortKeyNumeric, kSortAscending), key(0, kSortKeyCharacter, kSortAscending),
       key(8, kSortKeyNumeric, kSortDescending)},
  };
  const std::vector<Rec> recs = random_records(3000, 12345);
  for (size_t k = 0; k < key_sets.size(); ++k) {
    SCOPED_TRACE(k);
    std::vector<int64_t> want = expected_order(recs, key_sets[k]);
    host::data::set_sort_memory_limit(int64_t{64} << 20);
    EXPECT_EQ(sort(recs, key_sets[k]), want);
    // 3000 records of 40 bytes are 120000 bytes, far below the 64 MiB limit, so no run is written.
    EXPECT_EQ(host::data::last_sort_run_count(), 0);
    // About 40 runs of 75 records, merged.
    host::data::set_sort_memory_limit(75 * (kRecord + 24));
    // The same order is wanted after the merge, so ties between records in different runs must
    // also come out in input order.
    EXPECT_EQ(sort(recs, key_sets[k]), want);
    // The bound is below the 40 runs reckoned above, so a somewhat different number of records per
    // run does not fail the test.
    EXPECT_GE(host::data::last_sort_run_count(), 30);
  }
}

struct Collected {
  std::vector<double> keys;
  std::vector<int64_t> seq;
  int32_t key_length = 0;
  int32_t stop_after = -1;
};

// Output exit that gathers what the sort delivers. A nonzero return asks the sort to stop; the
// record that reaches stop_after is already stored by then, so a limit of 10 leaves exactly 10. A
// negative limit never stops.
int32_t collect(SortOutputBlock* block, const void* keyed) {
  auto* c = static_cast<Collected*>(block->caller_data);
  c->key_length = block->key_length;
  const auto* bytes = static_cast<const unsigned char*>(keyed);
  int64_t s;
  double a;
  // The record follows its key. With a key of 8 bytes the sequence is at 8 + 16 = 24 and the
  // double at 8 + 8 = 16.
  std::memcpy(&s, bytes + block->key_length + 16, 8);
  std::memcpy(&a, bytes + block->key_length + 8, 8);
  c->seq.push_back(s);
  c->keys.push_back(a);
  return c->stop_after >= 0 && static_cast<int32_t>(c->seq.size()) >= c->stop_after ? 1 : 0;
}

TEST_F(SortTest, OwnOutputExitGetsKeyedRecordsAndCanStop) {
  std::vector<Rec> recs = random_records(50, 7);
  UtilityFile* in = work_file();
  for (const Rec& r : recs) host_util_write(in, r.bytes, kRecord);
  SortField keys[] = {key(8, kSortKeyNumeric, kSortAscending)};
  // Both rounds sort the same input file, whose place is not reset here, so the sort itself must
  // begin at the first record.
  for (int32_t stop : {-1, 10}) {
    Collected c;
    c.stop_after = stop;
    SortRequest request{};
    request.exit_routines[0] = host_sort_standard_exit(0);
    request.exit_routines[1] = host_sort_standard_exit(1);
    // The exit slots are untyped, so the compiler does not check the signature: collect must keep
    // the parameters the sort calls it with.
    request.exit_routines[2] = reinterpret_cast<void*>(&collect);
    request.caller_data = &c;
    request.input = in;
    request.record_length = kRecord;
    request.key_count = 1;
    request.keys = keys;
    int32_t status = run_host_sort(&request);
    EXPECT_EQ(c.key_length, 8);
    if (stop < 0) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(c.seq, expected_order(recs, {keys[0]}));
      // Plain < would not do, because missing values are NaN and compare false with everything;
      // compare_numbers gives them their place.
      EXPECT_TRUE(std::is_sorted(c.keys.begin(), c.keys.end(), [](double x, double y) { return compare_numbers(x, y) < 0; }));
    } else {
      EXPECT_EQ(status, kSortStopped);
      EXPECT_EQ(c.seq.size(), 10u);
    }
  }
}

TEST_F(SortTest, BadRequestsAreRefused) {
  SortField bad[] = {key(36, kSortKeyNumeric, kSortAscending)};   // runs past a 40-byte record
  SortRequest request{};
  request.input = work_file();
  request.output = work_file();
  request.record_length = kRecord;
  request.key_count = 1;
  request.keys = bad;
  EXPECT_NE(run_host_sort(&request), 0);
  // Keys are counted from 1 in the message, so keys[0] is key 1.
  EXPECT_NE(errors().find("key 1 lies outside the record"), std::string::npos);
}

// Counting stand-ins for the callback services, in a copy of the vector.
int g_wraps = 0, g_releases = 0;
// Hands back the routine itself, so the sort calls the real routine through its wrapper and still
// does its work.
void* counting_wrap(void* routine, void*) {
  ++g_wraps;
  return routine;
}
int32_t counting_release(void*) {
  ++g_releases;
  return 0;
}
int g_wraps_before_sort = -1;
// Runs as the start routine and keeps the number of wrappers made so far, which separates those
// made before the sort from those made during it.
int32_t note_start(SortRequest*) {
  g_wraps_before_sort = g_wraps;
  return 0;
}
int32_t second_routine(SortRequest*, void*) { return 0; }

TEST_F(SortTest, WrappersAreMadeAroundTheSortAndAllReleased) {
  HostServiceVector* saved = g_service_vector;
  HostServiceVector copy = *saved;
  // Copying the vector copies just the pointer to its tables. The table list and the two changed
  // tables are copied too, so that the replaced slots do not reach the host's own tables.
  std::vector<HostServiceSlot*> tables(saved->tables, saved->tables + kHostTableCount);
  std::vector<HostServiceSlot> kernel(saved->tables[kTableKernel], saved->tables[kTableKernel] + kHostSlotsPerTable);
  std::vector<HostServiceSlot> compare(saved->tables[kTableCompare], saved->tables[kTableCompare] + kHostSlotsPerTable);
  kernel[3] = reinterpret_cast<void*>(&counting_wrap);
  compare[0] = reinterpret_cast<void*>(&counting_release);
  tables[kTableKernel] = kernel.data();
  tables[kTableCompare] = compare.data();
  copy.tables = tables.data();

  for (bool with_second : {false, true}) {
    SCOPED_TRACE(with_second);
    UtilityFile* in = work_file();
    UtilityFile* out = work_file();
    double v = 1;
    host_util_write(in, &v, 8);
    SortField keys[] = {key(0, kSortKeyNumeric, kSortAscending)};
    SortRequest request{};
    request.start_routine = reinterpret_cast<void*>(&note_start);
    if (with_second) request.second_routine = reinterpret_cast<void*>(&second_routine);
    for (int32_t slot = 0; slot < 3; ++slot) request.exit_routines[slot] = host_sort_standard_exit(slot);
    request.input = in;
    request.output = out;
    request.record_length = 8;
    request.key_count = 1;
    request.keys = keys;
    g_wraps = g_releases = 0;
    // The copy is in force for the sort alone; files are written and read through the host's own
    // services. No ASSERT may stand between the two assignments, since it would return with the
    // pointer left on local data.
    g_service_vector = &copy;
    int32_t status = run_host_sort(&request);
    g_service_vector = saved;
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g_wraps_before_sort, with_second ? 2 : 1);   // the start wrapper (and the second routine)
    EXPECT_EQ(g_wraps, g_wraps_before_sort + 3);           // one per filled exit slot, during the sort
    EXPECT_EQ(g_releases, g_wraps);                        // every wrapper released
    EXPECT_EQ(request.wrapped_start, nullptr);
    EXPECT_EQ(request.wrapped_second, nullptr);
    for (void* w : request.wrapped_exits) EXPECT_EQ(w, nullptr);
    // The record must still arrive in the output, so the counts come from a sort that really ran.
    double back = 0;
    EXPECT_EQ(host_util_read(out, &back, 8), 0);
    EXPECT_EQ(back, 1);
  }
}

}  // namespace
