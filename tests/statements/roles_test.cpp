// The OFFSET= role check and the used-variable mask, run on the set-up that
// the MODEL statement leaves.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "host/log/log.h"
#include "tests/statements/stmt_fixture.h"

namespace {

using ms_test::run;

// Runs an operation that may stop the step; the stop code, or -1.
template <typename F>
int32_t stop_code_of(F&& f) {
  try {
    f();
  } catch (const host::StepStop& stop) {
    return stop.code;
  }
  return -1;
}

bool logged(int32_t number) {
  for (const auto& e : host::log::entries())
    if (e.catalogue == 372 && e.number == number) return true;
  return false;
}

TEST(Roles, OffsetCannotBeAnEffectOfItsOwn) {
  auto alone = run("PROC PELKANOR; MODEL y = x1 off / OFFSET=off;");
  ASSERT_FALSE(alone->stopped) << alone->log;
  EXPECT_EQ(stop_code_of([&] { check_variable_roles(alone->context.get()); }), 1012);
  EXPECT_TRUE(logged(21));

  // Crossed with another variable it is accepted.
  auto crossed = run("PROC PELKANOR; MODEL y = x1 x1*off / OFFSET=off;");
  ASSERT_FALSE(crossed->stopped) << crossed->log;
  host::log::clear_entries();
  EXPECT_EQ(stop_code_of([&] { check_variable_roles(crossed->context.get()); }), -1);
  EXPECT_FALSE(logged(21));

  // The response as its own offset is only noted.
  auto response = run("PROC PELKANOR; MODEL y = x1 / OFFSET=y;");
  ASSERT_FALSE(response->stopped) << response->log;
  host::log::clear_entries();
  EXPECT_EQ(stop_code_of([&] { check_variable_roles(response->context.get()); }), -1);
  EXPECT_TRUE(logged(429));
}

TEST(Roles, UsedVariableMask) {
  auto r = run("PROC PELKANOR; CLASS a b c; MODEL y = a b*x1;");
  ASSERT_FALSE(r->stopped) << r->log;
  mark_used_variables(r->context.get());
  ASSERT_NE(r->context->used_variable_mask, nullptr);
  ASSERT_EQ(r->spec.class_count, 4);  // a, b, c and the appended response
  const uint8_t* m = r->context->used_variable_mask;
  EXPECT_EQ(std::vector<int>(m, m + 4), (std::vector<int>{1, 1, 0, 0}));

  // Only the response among the CLASS variables: no mask is kept.
  auto none = run("PROC PELKANOR; MODEL y = x1;");
  ASSERT_FALSE(none->stopped) << none->log;
  mark_used_variables(none->context.get());
  EXPECT_EQ(none->context->used_variable_mask, nullptr);
}

}  // namespace
