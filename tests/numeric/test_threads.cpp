// The thread pool over the host's parallel-loop extension and the threaded
// sweep: the threaded pivot steps give the serial sweep's matrix for 1, 2
// and 8 threads, rows are split by the square-root rule, the pool's failures
// stop the step or fall back as asked, and the thread options and the test
// switch read the host's settings.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "host/ext/parallel.h"
#include "host/ext/random.h"
#include "host/options/options.h"
#include "module/frame/host_access.h"
#include "module/numeric/sweep.h"
#include "module/numeric/threadpool.h"
#include "tests/numeric/numeric_test_support.h"
#include "tests/support/host_fixture.h"

namespace {

// Runs the threaded sweep and its thread pool against the serial path and against deliberately
// broken host settings. The fixture resets the host's macros, options and parallel-extension
// switches around each test, because these are shared by the whole process. Sweep tests compare
// packed matrices, pivot status strings and row ranges, while pool tests count worker runs through
// one atomic total. A pool is set up, used, waited on and then torn down, in that order.
class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::clear_macros();
  }
  // Both availability switches go back on here, since the pool failure test ends with pool
  // creation still refused and later tests need a working pool.
  void TearDown() override {
    host::parallel::set_extension_available(true);
    host::parallel::set_pool_creation_available(true);
    host::options::reset_to_defaults();
    host::clear_macros();
  }
};

// An indefinite-enough test matrix: positive definite plus a few rows made
// dependent, so that some pivots are rejected and the sign rule is used.
std::vector<double> test_matrix(int n, std::mt19937& rng) {
  // Row 7 becomes a copy of row 3, so once one of these two pivots is swept nothing is left for
  // the other. With n = 300 that leaves 299 usable pivots, the n - 1 expected below.
  auto a = numtest::random_spd(n, rng);
  for (int j = 0; j < n; ++j) a[numtest::pos(7, j)] = a[numtest::pos(3, j)];
  a[numtest::pos(7, 7)] = a[numtest::pos(3, 3)];
  return a;
}

TEST_F(Threads, ThreadedSweepEqualsSerialSweep) {
  std::mt19937 rng(5);
  const int n = 300;
  const auto a0 = test_matrix(n, rng);
  std::vector<double> work(n);
  auto serial = a0;
  std::string st0(n, '0');
  double logdet0 = 0;
  // A thread count of 0 gives the serial reference; the pivot range 0 to n - 1 includes both ends.
  const int32_t swept0 = sweep_matrix_threaded(serial.data(), 0, n - 1, n, st0.data(), nullptr, work.data(), 1e-9,
                                               &logdet0, "0", nullptr, 0);
  EXPECT_EQ(swept0, n - 1);
  for (int threads : {1, 2, 8}) {
    auto a = a0;
    std::string st(n, '0');
    double logdet = 0;
    const int32_t swept =
        sweep_matrix_threaded(a.data(), 0, n - 1, n, st.data(), nullptr, work.data(), 1e-9, &logdet, "0", nullptr, threads);
    EXPECT_EQ(swept, swept0);
    EXPECT_EQ(st, st0);
    EXPECT_NEAR(logdet, logdet0, 1e-12 * std::fabs(logdet0));
    double worst = 0;
    // Dividing by 1 + |serial| makes the error absolute for entries near zero and relative for
    // large ones.
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - serial[i]) / (1 + std::fabs(serial[i])));
    EXPECT_LT(worst, 1e-13) << threads;
  }
  // Sweeping back half of the pivots through a forced pool restores the
  // serial half-swept state, which exercises pivots on both sides.
  ThreadPool pool{};
  setup_threaded_sweep(3, n, 0, 1, &pool);
  EXPECT_EQ(pool.single_thread, 0);
  auto a = serial;
  auto b = serial;
  std::string sa = st0, sb = st0;
  // Even pivots only, so the dependent pair 3 and 7 is left alone. Each routine gets its own
  // matrix and status copy, because both are updated in place.
  for (int k = 0; k < n; k += 2) {
    sweep_pivot_threaded(a.data(), k, sa.data(), 1e-300, &pool);
    host_sweep_packed(b.data(), k, n, sb.data(), work.data(), 1e-300);
  }
  EXPECT_GE(pool.elapsed, 0.0);
  // Teardown comes before the comparisons, as a failing ASSERT below returns from the test at
  // once.
  teardown_threaded_sweep(&pool);
  EXPECT_EQ(sa, sb);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-13 * (1 + std::fabs(b[i])));
}

TEST_F(Threads, RowsAreSplitByEqualShares) {
  struct Case {
    int threads, n;
    std::vector<int> ends;
  };
  // Row i of a packed triangle holds i + 1 entries, so equal work needs ends at n * sqrt((i + 1) /
  // threads). For 4 threads and n = 1000 this gives 500, 707.1, 866.03 and 1000, cut to whole
  // rows; for 2 threads and n = 251 the first end is 177.48, cut to 177.
  for (const Case& c : {Case{4, 1000, {500, 707, 866, 1000}}, Case{2, 251, {177, 251}}}) {
    ThreadPool pool{};
    setup_threaded_sweep(c.threads, c.n, 0, 0, &pool);
    ASSERT_EQ(pool.single_thread, 0);
    // Ranges are half-open: each must start where the previous one ended, leaving no gap or
    // overlap.
    int start = 0;
    for (int i = 0; i < c.threads; ++i) {
      EXPECT_EQ(pool.work_items[i].first_row, start);
      EXPECT_EQ(pool.work_items[i].end_row, c.ends[i]);
      EXPECT_EQ(pool.work_items[i].order, c.n);
      start = c.ends[i];
    }
    teardown_threaded_sweep(&pool);
    EXPECT_EQ(pool.pool, nullptr);
  }
  ThreadPool small{};
  // Without forcing, order 100 stays on a single thread even though 4 are asked for, and no pool
  // is created.
  setup_threaded_sweep(4, 100, 0, 0, &small);
  EXPECT_EQ(small.single_thread, 1);
  EXPECT_EQ(small.pool, nullptr);
  teardown_threaded_sweep(&small);
}

std::atomic<int> g_runs{0};
// Items hold 1, so the total equals the number of runs; the counter is atomic because workers add
// to it concurrently.
int64_t count_worker(void*, void* item) {
  g_runs += *static_cast<int*>(item);
  return 0;
}

TEST_F(Threads, PoolRunsEveryItemOnceAndReportsFailures) {
  ThreadPool pool{};
  ASSERT_EQ(create_thread_pool(&pool, 4, 1, count_worker), 0);
  std::vector<int> items(100, 1);
  for (int round = 0; round < 3; ++round) {
    g_runs = 0;
    for (auto& i : items) enqueue_pool_work(&pool, &i);
    // The total may be read, and reset for the next round, only after this wait has drained the
    // queue.
    wait_pool_work(&pool);
    EXPECT_EQ(g_runs, 100);
  }
  wait_pool_work(&pool);  // nothing queued: returns at once
  destroy_thread_pool(&pool);
  EXPECT_EQ(pool.pool, nullptr);
  EXPECT_EQ(pool.extension, nullptr);

  host::parallel::set_extension_available(false);
  ThreadPool none{};
  // With a third argument of 0 a failure comes back as a code, 1 for a missing extension and 2 for
  // a refused pool; with 1 the same failure stops the step.
  EXPECT_EQ(create_thread_pool(&none, 2, 0, count_worker), 1);
  EXPECT_EQ(none.extension, nullptr);
  EXPECT_EQ(none.pool, nullptr);
  destroy_thread_pool(&none);
  numtest::expect_stop([&] { create_thread_pool(&none, 2, 1, count_worker); }, 1012, "vqExtensionLoad failed in zpudi");
  // The extension must load again, or the refusal of the pool itself would never be reached.
  host::parallel::set_extension_available(true);
  host::parallel::set_pool_creation_available(false);
  ThreadPool refused{};
  EXPECT_EQ(create_thread_pool(&refused, 2, 0, count_worker), 2);
  destroy_thread_pool(&refused);
  numtest::expect_stop([&] { create_thread_pool(&refused, 2, 1, count_worker); }, 1012, "vqpdlCreate failed in zpudi");
  destroy_thread_pool(&refused);
  // The threaded sweep cannot go on without its pool: the step stops.
  std::mt19937 rng(1);
  auto a = numtest::random_spd(260, rng);
  std::string st(260, '0');
  std::vector<double> work(260);
  numtest::expect_stop([&] { sweep_matrix_threaded(a.data(), 0, 259, 260, st.data(), nullptr, work.data(), 1e-9, nullptr, "0", nullptr, 2); },
                       1012, "vqpdlCreate failed in zpudi");
}

TEST_F(Threads, InvalidPivotIsAnInternalErrorWithoutStop) {
  ThreadPool pool{};
  setup_threaded_sweep(2, 10, 0, 1, &pool);
  std::vector<double> a(55, 1.0);
  std::string st(10, '0');
  const size_t before = host::log::entries().size();
  // Order 10 allows pivots 0 to 9, so 10 is the first invalid one. It must be logged and leave all
  // 55 packed entries (10 * 11 / 2) unchanged.
  sweep_pivot_threaded(a.data(), 10, st.data(), 0, &pool);
  ASSERT_GT(host::log::entries().size(), before);
  EXPECT_NE(host::log::entries().back().text.find("sweep: invalid k: 10"), std::string::npos);
  EXPECT_EQ(a, std::vector<double>(55, 1.0));
  teardown_threaded_sweep(&pool);
}

TEST_F(Threads, ThreadOptionsAndTestSwitch) {
  // Starting at 9, neither 0 nor 1, shows that the call really writes the flag.
  uint8_t on = 9;
  int32_t cpus = 0;
  host::options::set("THREADS", "NO");
  host::options::set("CPUCOUNT", "6");
  get_thread_options(&on, &cpus);
  EXPECT_EQ(on, 0);
  EXPECT_EQ(cpus, 6);
  host::options::set("THREADS", "YES");
  get_thread_options(&on, &cpus);
  EXPECT_EQ(on, 1);
  host::options::set("CPUCOUNT", "many");
  numtest::expect_stop([&] { get_thread_options(&on, &cpus); }, 1012, "problem with global cpucount option");
  // CPUCOUNT is still invalid here, so getting the threads message shows that THREADS is checked
  // first.
  host::options::set("THREADS", "perhaps");
  numtest::expect_stop([&] { get_thread_options(&on, &cpus); }, 1012, "problem with global threads option");
  EXPECT_GE(get_host_cpu_count(), 1);

  EXPECT_EQ(test_thread_hook("zlev", 4), -1);
  host::set_macro_number("_testthreadzlev", 0);
  EXPECT_EQ(test_thread_hook("zlev", 4), 0);
  // A second argument of 0 leaves the suffixed macro out: only _testthread counts, and it is not
  // set yet.
  EXPECT_EQ(test_thread_hook("zlev", 0), -1);
  host::set_macro_number("_testthread", 1);
  EXPECT_EQ(test_thread_hook("zlev", 4), 1);
  host::set_macro_number("_testthread", 0);
  // With the roles swapped, a 1 in either macro wins over a 0 in the other, while length 0 still
  // sees only the general 0.
  host::set_macro_number("_testthreadzlev", 1);
  EXPECT_EQ(test_thread_hook("zlev", 4), 1);
  EXPECT_EQ(test_thread_hook("zlev", 0), 0);
  // This bit pattern is a NaN; with both macros holding it, the result is -1, as when neither is
  // set.
  host::set_macro_number("_testthread", std::bit_cast<double>(0xFFFFD10000000000ull));
  host::set_macro_number("_testthreadzlev", std::bit_cast<double>(0xFFFFD10000000000ull));
  EXPECT_EQ(test_thread_hook("zlev", 4), -1);
}

}  // namespace
