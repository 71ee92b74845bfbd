// Sizes of the fit work arrays and of a profile-refit record, and the
// response-level limit of the layout step.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/options/options.h"
#include "host/pool/pool.h"
#include "module/assessment/assessment.h"
#include "module/data/pass_fields.h"
#include "module/data/work_arrays.h"
#include "module/frame/host_access.h"
#include "tests/pass/pass_fixture.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_context.h"

namespace {

TEST(PassWorkArrays, TooManyParametersAreRefusedBeforeAnyAllocation) {
  qor_test::install_host();
  auto* c = new_test_context();
  MemoryPool* pool = host_create_pool(0, 1024, 0x1002);
  // 4 (p + 1)(p + 2) reaches 2^31 - 1 at p = 23,169.
  c->parameter_count = 23169;
  c->intercept_count = 1;
  EXPECT_EQ(allocate_parameter_work_arrays(c, pool), 116);
  EXPECT_EQ(c->worst_status, 116);
  EXPECT_EQ(host::pool::live_blocks(pool), 0);
  EXPECT_EQ(c->covariance, nullptr);
  host_destroy_pool(pool);
  std::free(c);
}

int32_t memory_limit_unknown(int64_t*, int32_t) { return -1; }

// A bin costs 8 + 8 (k + 1) bytes: m KB hold m x 1024 / (8 + 8 (k + 1)) - 1
// bins, rounded. When the host cannot tell its limit, 1024 KB is assumed
// (43,690 bins of a binary model, 32,767 with two intercepts); a limit of
// 1 KB holds 42. A capped request stays capped in the context.
TEST(PassWorkArrays, MemoryLimitCapsTheAssociationBins) {
  qor_test::install_host();
  struct Case {
    bool host_fails;
    const char* limit;
    int32_t intercepts, requested, expected;
  };
  const Case cases[] = {{true, "", 1, 100000000, 43690}, {true, "", 2, 100000000, 32767},
                        {false, "1K", 1, 1000, 42},      {false, "1K", 1, 42, 42},
                        {false, "64M", 1, 500, 500}};
  HostServiceVector* v = g_service_vector;
  void* saved = v->tables[kTableStep][25];
  for (const Case& k : cases) {
    auto* c = new_test_context();
    c->intercept_count = k.intercepts;
    c->concordance_bins = k.requested;
    if (k.host_fails) v->tables[kTableStep][25] = reinterpret_cast<void*>(&memory_limit_unknown);
    else host::options::set("STEPMEMORY", k.limit);
    EXPECT_EQ(cap_association_bins(c, k.requested), k.expected) << k.limit << " " << k.intercepts;
    EXPECT_EQ(c->concordance_bins, k.expected);
    v->tables[kTableStep][25] = saved;
    std::free(c);
  }
  host::options::reset_to_defaults();
}

TEST(PassWorkArrays, ProfileRecordArraysShareOneBlock) {
  qor_test::install_host();
  auto* c = new_test_context();
  c->parameter_count = 3;
  ProfileFitRecord record{};
  allocate_fit_record_arrays(c, &record);
  EXPECT_EQ(record.state, '1');
  // b = 7, 37 doubles: A1 at 0, A2 at 3, A3 at 6, A4 at 13, A5 at 17, A6 at
  // 20, A7 at 24 with 13 doubles.
  EXPECT_EQ(record.a2 - record.a1, 3);
  EXPECT_EQ(record.a3 - record.a1, 6);
  EXPECT_EQ(record.a4 - record.a1, 13);
  EXPECT_EQ(record.a5 - record.a1, 17);
  EXPECT_EQ(record.a6 - record.a1, 20);
  EXPECT_EQ(record.a7 - record.a1, 24);
  for (int i = 0; i < 37; ++i) EXPECT_EQ(record.a1[i], 0.0);
  free_from_pool(g_service_vector->global_pool, record.a1);
  std::free(c);
}

TEST(PassWorkArrays, ResponseLevelLimit) {
  // Exactly MAXRESPONSELEVELS= levels pass; one more ends the group.
  for (double limit : {3.0, 2.0}) {
    pass_test::Model m;
    m.response = "y";
    m.continuous = {"x"};
    m.effects = {{"x"}};
    pass_test::PassRun run("y,x\na,1\nb,2\nc,3\na,4\nb,5\nc,6\n", m);
    run.c()->max_response_levels = limit;
    ASSERT_TRUE(run.next_group());
    EXPECT_EQ(run.pass(), limit == 3.0 ? 0 : -1);
    if (limit == 2.0) {
      EXPECT_GE(run.c()->worst_status, 108);
    }
  }
}

}  // namespace
