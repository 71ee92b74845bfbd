// Uniform generator and seed initialization: the generator's sequence
// against the recurrence in exact integer arithmetic (and values computed by
// hand for the first seeds), and the seed published in the host's macro table.
#include <gtest/gtest.h>

#include <cstdint>

#include "host/ext/random.h"
#include "module/numeric/random.h"
#include "tests/support/host_fixture.h"

namespace {

class Random : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::clear_macros();
  }
};

TEST_F(Random, LehmerSequence) {
  int32_t seed = 1;
  EXPECT_EQ(draw_lehmer_uniform(&seed), 397204094.0 / 2147483647.0);
  EXPECT_EQ(seed, 397204094);
  seed = 2147483646;  // -1 modulo 2^31 - 1
  draw_lehmer_uniform(&seed);
  EXPECT_EQ(seed, 2147483647 - 397204094);
  // Against the plain recurrence s' = s * a mod (2^31 - 1) over a long run;
  // every number strictly inside (0, 1).
  int32_t s = 12345;
  uint64_t ref = 12345;
  for (int i = 0; i < 100000; ++i) {
    const double u = draw_lehmer_uniform(&s);
    ref = ref * 397204094u % 2147483647u;
    ASSERT_EQ(static_cast<uint64_t>(s), ref) << i;
    ASSERT_GT(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
}

TEST_F(Random, SeedInitialization) {
  double v = 0;
  int32_t seed = 12345;
  EXPECT_EQ(init_random_seed(&seed, 1), 0);
  EXPECT_EQ(seed, 12345);
  ASSERT_TRUE(host::macro_number("SYSRANDOM", &v));
  EXPECT_EQ(v, 12345);
  EXPECT_FALSE(host::macro_number("SYSRANEND", &v));

  for (int32_t bad : {0, -5, 2147483647}) {
    seed = bad;
    EXPECT_EQ(init_random_seed(&seed, 0), seed);
    EXPECT_GE(seed, 1);
    EXPECT_LE(seed, 1000000000);
  }
  seed = 0;
  EXPECT_EQ(init_random_seed(&seed, 1), 0);
  ASSERT_TRUE(host::macro_number("SYSRANDOM", &v));
  EXPECT_EQ(v, seed);

  seed = 777;
  EXPECT_EQ(init_random_seed(&seed, 2), 0);
  ASSERT_TRUE(host::macro_number("SYSRANEND", &v));
  EXPECT_EQ(v, 777);
}

}  // namespace
