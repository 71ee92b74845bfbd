// The module's exports and read-only records laid out byte for byte, the
// hand-over of the service vector, and host service access: table-used flags,
// pool wrappers, the status check, pool creation and the current task.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/log/log.h"
#include "host/pool/pool.h"
#include "module/frame/dsname.h"
#include "module/frame/exports.h"
#include "module/frame/host_access.h"
#include "tests/support/host_fixture.h"

namespace {

// Copies the bytes out with memcpy, so a field can be read at any offset without alignment or
// aliasing rules getting in the way. T must have exactly the width of the field, since nothing
// else limits how many bytes are read.
template <typename T>
T read_at(const void* base, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<const char*>(base) + offset, sizeof v);
  return v;
}

// A NUL-terminated text in a fixed field with only zero bytes after it.
std::string field_text(const void* base, size_t offset, size_t size) {
  const char* p = static_cast<const char*>(base) + offset;
  // The scan stops at the field's size, so a missing terminator gives n == size. That fails the
  // expectation below but does not stop the test, and the whole field is then returned as text.
  const size_t n = strnlen(p, size);
  EXPECT_LT(n, size) << "no terminator in the field at " << offset;
  for (size_t i = n; i < size; ++i) EXPECT_EQ(p[i], '\0') << "byte " << offset + i;
  return std::string(p, n);
}

// Runs the module's entry with the host's vector and 0x5151, a recognisable word that is only
// compared later, never followed as a pointer.
const ImageInformationBlock* install() {
  return mcn_main(host::service_vector(), reinterpret_cast<void*>(0x5151));
}

TEST(Exports, ImageInformationBlockLayout) {
  const ImageInformationBlock* block = install();
  const void* b = block;
  EXPECT_EQ(field_text(b, 0, 24), "QOR_Image_Information=");
  EXPECT_EQ(read_at<uint32_t>(b, 24), 0xB0BDEBEDu);
  EXPECT_EQ(read_at<uint32_t>(b, 28), 8u);
  EXPECT_EQ(field_text(b, 32, 6).size(), 4u);
  EXPECT_FALSE(field_text(b, 38, 20).empty());
  // A date as "Mmm dd yyyy" (the day padded with a blank).
  const std::string date = field_text(b, 58, 30);
  // The index is checked before the character, so a short date yields false instead of a read past
  // its end. The size test comes first in the condition below for the same reason, because
  // date[3], date[4] and date[6] are read directly.
  auto in = [&](size_t i, char lo, char hi) { return i < date.size() && date[i] >= lo && date[i] <= hi; };
  const bool looks_like_date = date.size() == 11 && in(0, 'A', 'Z') && in(1, 'a', 'z') && in(2, 'a', 'z') &&
                               date[3] == ' ' && (date[4] == ' ' || in(4, '0', '9')) && in(5, '0', '9') &&
                               date[6] == ' ' && in(7, '0', '9') && in(8, '0', '9') && in(9, '0', '9') && in(10, '0', '9');
  EXPECT_TRUE(looks_like_date) << date;
  // The pointer at 88 leads back into the block itself: the module list starts at 112, right
  // behind the eight-byte field at 104.
  EXPECT_EQ(read_at<const void*>(b, 88), static_cast<const char*>(b) + 112);
  const char* notice = read_at<const char*>(b, 96);
  ASSERT_NE(notice, nullptr);
  EXPECT_GT(std::strlen(notice), 0u);
  EXPECT_EQ(std::strchr(notice, '\n'), nullptr);
  EXPECT_EQ(field_text(b, 104, 8), "001");
  // The module list: exactly one record, then a zero word.
  const void* record = read_at<const void*>(b, 112);
  EXPECT_NE(record, nullptr);
  EXPECT_EQ(read_at<const void*>(b, 120), nullptr);

  EXPECT_EQ(read_at<uint16_t>(record, 0), 0u);
  EXPECT_EQ(read_at<uint16_t>(record, 2), 0xFFFFu);
  EXPECT_EQ(read_at<uint32_t>(record, 4), 1024u);
  EXPECT_EQ(read_at<uint32_t>(record, 8), 1024u);
  // The name fills bytes 12 to 19 completely and the next field starts at 20, so it is compared as
  // eight raw bytes and not as a terminated string.
  EXPECT_EQ(std::memcmp(static_cast<const char*>(record) + 12, "qorpelka", 8), 0);
  EXPECT_EQ(read_at<uint32_t>(record, 20), 0u);
  EXPECT_EQ(read_at<void*>(record, 24), reinterpret_cast<void*>(&run_procedure));
  EXPECT_EQ(read_at<uint32_t>(record, 32), 3u);
  EXPECT_EQ(read_at<uint32_t>(record, 36), 9683u);
  EXPECT_EQ(read_at<uint32_t>(record, 40), 37994268u);
  EXPECT_EQ(read_at<uint32_t>(record, 44), 15u);
}

TEST(Exports, McnMainKeepsTheVectorAndItsWords) {
  HostServiceVector* v = host::service_vector();
  install();
  EXPECT_EQ(g_service_vector, v);
  EXPECT_EQ(g_module_word, reinterpret_cast<void*>(0x5151));
  // The features are held behind a pointer in the vector, and the module keeps the value found
  // there, whereas the vector and the core services are kept as pointers.
  EXPECT_EQ(g_processor_features, *v->processor->features);
  EXPECT_EQ(g_core_services, v->core);
}

TEST(Exports, VersionBlockIsCopiedByteForByte) {
  unsigned char buffer[256];
  // The 0xAA fill makes both kinds of error visible: a byte changed from 208 on was written out of
  // bounds, and a byte between 136 and 207 that still holds 0xAA was never cleared.
  std::memset(buffer, 0xAA, sizeof buffer);
  ASSERT_EQ(vqvercn1(buffer), 0);
  for (size_t i = 208; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0xAA) << "written past 208 bytes at " << i;
  for (size_t i = 136; i < 208; ++i) EXPECT_EQ(buffer[i], 0) << "byte " << i;
  auto text = [&](int word) { return std::string(read_at<const char*>(buffer, 8 * static_cast<size_t>(word))); };
  // Words 0 to 16 take up 17 * 8 = 136 bytes, which is where the zero area begins. Word 3 is left
  // out because it holds the build time, not a pointer to text.
  for (int w : {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})
    EXPECT_NE(read_at<const char*>(buffer, 8 * static_cast<size_t>(w)), nullptr) << "word " << w;
  EXPECT_EQ(text(2), "");
  // Bytes 28 to 31 are the upper half of word 3 on a little-endian machine.
  EXPECT_EQ(read_at<uint32_t>(buffer, 28), 0u);  // high half of the build time
  EXPECT_EQ(text(4), text(6));
  for (char c : text(4)) EXPECT_FALSE(c >= 'A' && c <= 'Z');
  EXPECT_EQ(text(5).size(), 6u);
  EXPECT_EQ(text(7).size(), 20u);
  EXPECT_EQ(text(8), "");
  EXPECT_EQ(text(9), "version");
  EXPECT_EQ(text(10), "::");
  EXPECT_EQ(text(11), "");
  EXPECT_EQ(text(12), "QOR_VERSION_HOTFIX_NUMBER=" + std::string(39, ' '));
  EXPECT_EQ(text(13).size(), 14u);
  const std::string image = text(14);
  // 24 characters of name, the equals sign and 40 blanks make 65, the same total as word 12 with
  // its 26 + 39.
  ASSERT_EQ(image.size(), 65u);
  EXPECT_EQ(image[24], '=');
  EXPECT_EQ(image.substr(25), std::string(40, ' '));
  EXPECT_EQ(image.substr(0, 24).find(' '), std::string::npos);
  EXPECT_EQ(text(15).size(), 5u);
  const std::string stamp = text(16);  // weekday, month, day, time, zone, year
  // Six parts need exactly five blanks, so a day padded with an extra blank would be counted as a
  // sixth and fail.
  EXPECT_EQ(std::count(stamp.begin(), stamp.end(), ' '), 5) << stamp;

  // The block holds pointers, so equal bytes also mean that a second call hands out the same
  // string addresses, not fresh copies.
  unsigned char again[208];
  ASSERT_EQ(vqvercn1(again), 0);
  EXPECT_EQ(std::memcmp(again, buffer, 208), 0);
}

TEST(Exports, TheSharedLibraryLoadsAndExportsBothEntries) {
  // RTLD_NOW resolves the library's undefined functions during loading, so a missing one fails
  // here and not at a later call.
  void* lib = dlopen(QOR_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto version = reinterpret_cast<VqvercnFn>(dlsym(lib, "vqvercn1"));
  EXPECT_NE(dlsym(lib, "mcn_main"), nullptr);
  ASSERT_NE(version, nullptr);
  // The procedure is not found by name; its address is handed out through the module record
  // instead.
  EXPECT_EQ(dlsym(lib, "run_procedure"), nullptr);
  unsigned char buffer[208];
  EXPECT_EQ(version(buffer), 0);
  EXPECT_EQ(dlclose(lib), 0);
}

// The library's defined dynamic symbols are its two entries only (the
// sanitizer builds' own instrumentation symbols aside): no template instance
// of the standard library or unique object leaks into the host's namespace.
TEST(Exports, NothingButTheTwoEntriesIsExported) {
  // A started pipe does not prove that nm ran properly, as its error text is discarded; the exit
  // status from pclose below does.
  FILE* nm = popen(("nm -D --defined-only " + std::string(QOR_MODULE) + " 2>/dev/null").c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::vector<std::string> names;
  char line[4096];
  while (std::fgets(line, sizeof line, nm) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t space = text.rfind(' ');
    const std::string name = space == std::string::npos ? text : text.substr(space + 1);
    // A line is 16 hex digits, a blank, the type letter, a blank and the name. In
    // "0000000000001139 T mcn_main" the letter is therefore at index 17, and the name follows the
    // last blank.
    const std::string kind = text.size() > 17 ? text.substr(17, 1) : "";
    if (name.empty() || kind == "A") continue;  // version nodes
    if (name.rfind("__asan", 0) == 0 || name.rfind("__odr_asan", 0) == 0 || name.rfind("__tsan", 0) == 0 ||
        name.rfind("__ubsan", 0) == 0 || name.rfind("__sanitizer", 0) == 0)
      continue;
    names.push_back(name);
  }
  ASSERT_EQ(pclose(nm), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"mcn_main", "vqvercn1"}));
}

// Each test starts from an installed host and an empty log, which is what lets the tests below
// expect an exact number of entries.
class HostAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::log::clear_entries();
  }
};

// The service table takes a plain function pointer, so the spy has no object of its own and leaves
// its findings in these globals.
uint8_t g_flag_at_call = 0;
int32_t g_reported = 0;
int32_t spy_report_status(int32_t, int32_t status) {
  // The flag is sampled while the service is running. Looking at it after the call could not tell
  // whether it was set before or after.
  g_flag_at_call = g_service_vector->table_used[kTableStep];
  g_reported = status;
  return 0;
}

TEST_F(HostAccess, EveryCallMarksItsTableBeforeTheServiceRuns) {
  HostServiceVector* v = host::service_vector();
  // The vector belongs to the host and outlives this test, so the replaced entry is saved here and
  // put back right after the call.
  void* saved = v->tables[kTableStep][2];
  v->tables[kTableStep][2] = reinterpret_cast<void*>(&spy_report_status);
  v->table_used[kTableStep] = 0;
  g_flag_at_call = 0;
  host_report_status(0, -5);
  v->tables[kTableStep][2] = saved;
  EXPECT_EQ(g_flag_at_call, 1);
  EXPECT_EQ(g_reported, -5);

  // No spy is used here, so this shows only that the clock call marks its own table, not when it
  // does so.
  v->table_used[kTableTime] = 0;
  host_get_clock_ms();
  EXPECT_EQ(v->table_used[kTableTime], 1);
}

TEST_F(HostAccess, StatusCheckToleratesExactlyOneStatus) {
  // Only bits 0 to 21 decide. The second case adds bits 30 and 22 to the first and is still
  // tolerated. The last two each spoil one field: 0x36 instead of 0x35 in the low bits, and 0x3E
  // instead of 0x3F in bits 11 to 21.
  struct { uint32_t status; bool tolerated; } cases[] = {
      {0x8001F835u, true},   // 0x3F in bits 11-21, 0x35 in bits 0-10
      {0xC041F835u, true},   // higher bits do not matter
      {0x80008001u, false},
      {0x8001F836u, false},
      {0x8001F035u, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    host::log::clear_entries();
    bool stopped = false;
    int32_t code = 0;
    try {
      check_host_status(static_cast<int32_t>(c.status));
    } catch (const host::StepStop& stop) {
      stopped = true;
      code = stop.code;
    }
    EXPECT_EQ(stopped, !c.tolerated);
    if (stopped) {
      EXPECT_EQ(code, 120);
    }
    // Either way the host reports the status first.
    ASSERT_EQ(host::log::entries().size(), 1u);
    EXPECT_EQ(host::log::entries()[0].severity, host::log::kError);
  }
}

// The header must remain the first member, because the spy routines cast the pool pointer they
// receive back to the whole SpyPool.
struct SpyPool {
  MemoryPool header;
  void* block = nullptr;
  int64_t size = 0, mode = 0;
  uint32_t flags = 0;
  int32_t kind = 0;
};
// Returns the pool's own address as a recognisable result. It is no real block: a wrapper that
// wrote to it would overwrite the spy's header.
void* spy_allocate(MemoryPool* pool, int64_t size, uint32_t flags) {
  auto* p = reinterpret_cast<SpyPool*>(pool);
  p->size = size;
  p->flags = flags;
  return p;
}
// The odd result -7 lets the test see that free_from_pool returns 0 regardless of it.
int32_t spy_release(MemoryPool* pool, void* block, int64_t mode, int32_t kind) {
  auto* p = reinterpret_cast<SpyPool*>(pool);
  p->block = block;
  p->mode = mode;
  p->kind = kind;
  return -7;
}

TEST_F(HostAccess, PoolWrappersPassTheirArgumentsThrough) {
  SpyPool spy{{&spy_allocate, &spy_release}};
  MemoryPool* pool = &spy.header;
  EXPECT_EQ(pool_alloc(pool, 40, kPoolRememberPlain), &spy);
  EXPECT_EQ(spy.size, 40);
  EXPECT_EQ(spy.flags, 0x2004u);
  pool_alloc_zeroed(pool, 16);
  EXPECT_EQ(spy.flags, 0x3006u);
  int block = 0;
  EXPECT_EQ(free_from_pool(pool, &block), 0);  // whatever the release routine says
  EXPECT_EQ(spy.block, &block);
  // The caller gives only the pool and the block; mode -1 and kind 4 are supplied by the wrapper.
  EXPECT_EQ(spy.mode, -1);
  EXPECT_EQ(spy.kind, 4);

  // The spy shows which arguments are passed; a real host pool shows their effect, with 64 zero
  // bytes and a live count going from 0 to 1 and back.
  MemoryPool* real = host_create_pool(0, 1024, 0x1006);
  void* zeroed = pool_alloc_zeroed(real, 64);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(std::memcmp(zeroed, std::string(64, '\0').data(), 64), 0);
  EXPECT_EQ(host::pool::live_blocks(real), 1);
  EXPECT_EQ(free_from_pool(real, zeroed), 0);
  EXPECT_EQ(host::pool::live_blocks(real), 0);
  host_destroy_pool(real);
}

TEST_F(HostAccess, FailedPoolCreationIsReportedAndStopsWith116) {
  MemoryPool* pool = create_pool_or_stop(0x1002);
  ASSERT_NE(pool, nullptr);
  host_destroy_pool(pool);

  // The successful creation above must leave the log empty, since exactly one entry is expected
  // after this forced failure.
  host::pool::fail_pool_creation_after(1);
  int32_t code = 0;
  try {
    create_pool_or_stop(2);
  } catch (const host::StepStop& stop) {
    code = stop.code;
  }
  // The forced failure is reset before the assertions, because a failing ASSERT leaves the test at
  // once and would skip the reset.
  host::pool::fail_pool_creation_after(0);
  EXPECT_EQ(code, 116);
  ASSERT_EQ(host::log::entries().size(), 1u);
  EXPECT_EQ(host::log::entries()[0].severity, host::log::kError);
  EXPECT_EQ(host::log::entries()[0].text, "A memory pool could not be created.");
}

TEST_F(HostAccess, CurrentTask) {
  HostServiceVector* v = host::service_vector();
  EXPECT_EQ(host_current_task(), v->task);  // the task record's own word is 1
  HostTaskRecord other{};
  // The slot points to a word that in turn holds the task pointer. A word of 1 is not taken as an
  // address but selects the vector's own task, as the next steps show.
  void* slot_word = &other;
  v->current_task_slot = &slot_word;
  EXPECT_EQ(host_current_task(), &other);
  slot_word = reinterpret_cast<void*>(1);
  EXPECT_EQ(host_current_task(), v->task);
  // The slot must not keep pointing at slot_word, a local that ends with this test.
  v->current_task_slot = nullptr;
  EXPECT_EQ(host_procedure_record(), v->task->step->procedure);
}

TEST(DataSetName, RecordLiesInsideTheDataSetObject) {
  // The record starts at 120, with its text at 8 and its length at 104 within it, so the length
  // occupies bytes 224 to 231 of the object. The length decides where the text ends.
  alignas(8) unsigned char object[256] = {};
  std::memcpy(object + 120 + 8, "WORK.TRIAL", 10);
  const int64_t length = 10;
  std::memcpy(object + 120 + 104, &length, 8);
  DataSetNameRecord* record = get_data_set_name_record(reinterpret_cast<DataSetObject*>(object));
  EXPECT_EQ(reinterpret_cast<unsigned char*>(record), object + 120);
  EXPECT_EQ(std::string(record->text, static_cast<size_t>(record->length)), "WORK.TRIAL");
}

}  // namespace
