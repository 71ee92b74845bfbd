// The log when memory runs out while it writes a line: every request the
// line makes is refused in turn (the repeat list's growth, its key, the
// line's texts), then the same line is written again, as the
// out-of-memory report does on its second try, and again past the repeat
// limit. The line refused leaves nothing half made: no key without its
// line in the repeat counts (a count written past the list is what the
// sanitizers catch), and the NOTE of the lines not written counts exactly
// those written after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "host/log/log.h"

namespace {
// The n-th request for memory from now on is refused (0: none).
thread_local long g_refuse_in = 0;
}  // namespace

// The test binary's own allocator: malloc, refusing a request when asked.
// Every new and delete of the binary goes through this pair, so free() does
// meet what malloc() gave; the compiler, seeing new inlined beside this
// delete, cannot tell.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (g_refuse_in > 0 && --g_refuse_in == 0) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using host::log::ByValues;
using host::log::entries;

int lines_holding(const std::string& text) {
  int n = 0;
  for (const auto& e : entries()) n += e.text.find(text) != std::string::npos ? 1 : 0;
  return n;
}

TEST(LogMemory, ALineRefusedAtAnyRequestLeavesTheCountsWhole) {
  host::log::set_stderr(false);
  const std::string text = "Out of memory: the step needed more memory than the system could give.";
  bool every_request_tried = false;
  for (long request = 1; !every_request_tried; ++request) {
    SCOPED_TRACE("request " + std::to_string(request) + " refused");
    host::log::clear_entries();
    host::log::start_step_repeats();
    host::log::set_by_group(ByValues{{"g", "1", true, 1}});
    // Sixteen lines of the group: the repeat list is full, so the next new
    // line makes it grow.
    for (int i = 0; i < 16; ++i) host::log::write(host::log::kNote, 0, 0, "Line " + std::to_string(i) + " of the group.");
    bool refused = false;
    g_refuse_in = request;
    try {
      host::log::write(host::log::kError, 0, 0, text);
    } catch (const std::bad_alloc&) {
      refused = true;
    }
    every_request_tried = g_refuse_in > 0;
    g_refuse_in = 0;
    EXPECT_EQ(refused, !every_request_tried);
    // Written again, then 150 times more: 100 written in all, the rest
    // counted in the step's NOTE.
    for (int i = 0; i < 151; ++i) host::log::write(host::log::kError, 0, 0, text);
    host::log::end_step_repeats();
    host::log::set_by_group({});
    const int came = 151 + (refused ? 0 : 1);
    EXPECT_EQ(lines_holding(text), 100 + 1);  // and the NOTE quoting it
    EXPECT_EQ(lines_holding("came " + std::to_string(came) + " times in BY group g=1"), 1);
    EXPECT_EQ(lines_holding("Line 15 of the group."), 1);
    ASSERT_LT(request, 1000);
  }
  host::log::clear_entries();
  host::log::set_stderr(true);
}

}  // namespace
