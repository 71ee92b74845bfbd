// Vector kernels and packed-storage indexing: results against long-double
// loops, the fixed grouping of the module's dot product, the empty-vector
// rules, the rank-one update's refusals, and the guard that turns a
// floating-point exception inside a guarded kernel into a failed step.
#include <algorithm>
#include <bit>
#include <cfenv>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "module/numeric/packed.h"
#include "tests/numeric/numeric_test_support.h"
#include "tests/support/host_fixture.h"

namespace {

class PackedKernels : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

const double kTwo53 = 9007199254740992.0;

bool is_ordinary_missing(double v) { return std::bit_cast<uint64_t>(v) == 0xFFFFD10000000000ull; }

TEST_F(PackedKernels, IndexOfPackedElementInEitherOrder) {
  EXPECT_EQ(index_packed_lower(3, 1), 7);
  EXPECT_EQ(index_packed_lower(1, 3), 7);
  EXPECT_EQ(index_packed_lower(0, 0), 0);
  EXPECT_EQ(index_packed_lower(2, 2), 5);
  // The largest row index still fits a 32-bit position.
  EXPECT_EQ(index_packed_lower(46340, 46340), 1073767310);
  EXPECT_EQ(index_packed_lower(12, 46340), 1073720982);
}

TEST_F(PackedKernels, IndexBeyondTheOrderLimitStopsInsteadOfWrapping) {
  // 46341 * 46342 / 2 overflows 32-bit arithmetic.
  numtest::expect_stop([] { index_packed_lower(46341, 0); }, 112, "out of range");
  numtest::expect_stop([] { index_packed_lower(0, -1); }, 112, "out of range");
  numtest::expect_stop([] { check_packed_order(46342, "the test"); }, 112, "order 46342 in the test");
  check_packed_order(46341, "the test");  // the largest order passes quietly
}

// The dot product adds each pair of products before it joins the running
// sum (blocks of eight, then four, two, one). Values near 2^53 make the
// grouping visible: y = 1 throughout, so each term is x[k].
TEST_F(PackedKernels, DotProductFollowsThePairwiseGrouping) {
  struct Case {
    std::vector<double> x;
    double expected;
  };
  const std::vector<Case> cases = {
      // (2^53 + 1) rounds to 2^53, (1 - 2^53) is exact: 1. One at a time gives 0.
      {{kTwo53, 1, 1, -kTwo53}, 1.0},
      // 2^53, then +2, +2 exactly, then -2^53: 4. One at a time gives 0.
      {{kTwo53, 0, 1, 1, 1, 1, -kTwo53, 0}, 4.0},
      // Four, then a pair, then a single: 2^53 + 2 + 2, and the last +1 ties
      // to even, leaving 2^53 + 4 (an exact sum would be 2^53 + 5).
      {{kTwo53, 0, 1, 1, 1, 1, 1}, kTwo53 + 4},
      // Fifteen terms: a block of eight, four, two and one.
      {{kTwo53, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, -kTwo53}, 12.0},
      {{3}, 3.0},
      {{}, 0.0},
  };
  for (const auto& c : cases) {
    const std::vector<double> ones(c.x.size(), 1.0);
    EXPECT_EQ(compute_dot_product(c.x.data(), ones.data(), static_cast<int64_t>(c.x.size())), c.expected)
        << "n = " << c.x.size();
  }
}

// The four-term blocks: each block is summed before it joins the running
// sum, where the unrolled kernel adds its pairs one at a time.
TEST_F(PackedKernels, WideDotProductSumsEachBlockOfFourFirst) {
  const struct {
    std::vector<double> x;
    double wide, narrow;
  } cases[] = {
      // Block 2 is 2^53 - 2^53 = 0 and leaves the 1 of block 1; pair by
      // pair, 1 + 2^53 rounds to 2^53 first and the 1 is lost.
      {{1, 0, 0, 0, kTwo53, 0, -kTwo53, 0}, 1.0, 0.0},
      // A block of four, a pair and a single term.
      {{1, 2, 3, 4, 5, 6, 7}, 28.0, 28.0},
      {{3}, 3.0, 3.0},
      {{}, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    const std::vector<double> ones(c.x.size(), 1.0);
    const auto n = static_cast<int64_t>(c.x.size());
    EXPECT_EQ(compute_dot_product_wide(c.x.data(), ones.data(), n), c.wide) << "n = " << n;
    EXPECT_EQ(compute_dot_product(c.x.data(), ones.data(), n), c.narrow) << "n = " << n;
  }
}

TEST_F(PackedKernels, DotProductsAgreeWithLongDoubleLoops) {
  std::mt19937 rng(11);
  for (int n : {1, 2, 3, 5, 8, 9, 16, 31, 100, 1001}) {
    const auto x = numtest::random_vector(n, rng);
    const auto y = numtest::random_vector(n, rng);
    long double ref = 0;
    for (int k = 0; k < n; ++k) ref += static_cast<long double>(x[k]) * y[k];
    const double tol = 1e-15 * n;
    EXPECT_NEAR(compute_dot_product(x.data(), y.data(), n), static_cast<double>(ref), tol) << n;
    EXPECT_NEAR(compute_dot_product_blas(x.data(), y.data(), n), static_cast<double>(ref), tol) << n;
    // x read as column 0 of an n-by-3 row-major matrix.
    std::vector<double> m(static_cast<size_t>(n) * 3, 99.0);
    for (int k = 0; k < n; ++k) m[static_cast<size_t>(k) * 3] = x[k];
    EXPECT_NEAR(compute_column_dot_product(m.data(), 3, y.data(), n), static_cast<double>(ref), tol) << n;
  }
  EXPECT_EQ(compute_dot_product_blas(nullptr, nullptr, 0), 0.0);
  EXPECT_EQ(compute_dot_product_blas(nullptr, nullptr, -4), 0.0);
  EXPECT_EQ(compute_column_dot_product(nullptr, 3, nullptr, 0), 0.0);
}

TEST_F(PackedKernels, EuclideanNormIsScaledAgainstOverflowAndUnderflow) {
  const double v34[] = {3, 4};
  EXPECT_DOUBLE_EQ(compute_euclidean_norm(2, 1, v34), 5.0);
  const double big[] = {1e200, 1e200};
  EXPECT_NEAR(compute_euclidean_norm(2, 1, big) / 1e200, std::sqrt(2.0), 1e-15);
  const double tiny[] = {3e-200, 4e-200};
  EXPECT_NEAR(compute_euclidean_norm(2, 1, tiny) / 1e-200, 5.0, 1e-14);
  const double zeros[] = {0, 0, 0};
  EXPECT_EQ(compute_euclidean_norm(3, 1, zeros), 0.0);
  EXPECT_EQ(compute_euclidean_norm(0, 1, zeros), 0.0);
  // Elements below about 1.1e-16 of the largest add nothing.
  const double negligible[] = {1.0, 1e-17, 1e-17, 1e-17};
  EXPECT_EQ(compute_euclidean_norm(4, 1, negligible), 1.0);
  // Strided: every second element of (3, x, -4, x).
  const double strided[] = {3, 1e300, -4, 1e300};
  EXPECT_DOUBLE_EQ(compute_euclidean_norm(2, 2, strided), 5.0);

  std::mt19937 rng(5);
  for (int n : {1, 7, 64, 333}) {
    const auto x = numtest::random_vector(n, rng, -50, 50);
    long double s = 0;
    for (double e : x) s += static_cast<long double>(e) * e;
    EXPECT_NEAR(compute_euclidean_norm(n, 1, x.data()), static_cast<double>(std::sqrt(s)), 1e-13 * std::sqrt(s));
  }
}

TEST_F(PackedKernels, ExtremesSumsAndEmptyVectors) {
  const double v[] = {1, 3, 3, 2};
  EXPECT_EQ(find_index_of_max(v, 4), 1);  // the first of two equal maxima
  EXPECT_EQ(find_index_of_max(v, 1), 0);
  EXPECT_EQ(find_index_of_max(v, 0), 0);
  const double w[] = {-2, 7, -9, 4};
  EXPECT_EQ(find_vector_min(w, 4), -9);
  EXPECT_EQ(find_vector_max(w, 4), 7);
  EXPECT_EQ(find_max_abs(w, 4), 9);
  EXPECT_EQ(find_max_abs_strided(w, 2, 2), 9);  // -2, -9
  EXPECT_EQ(find_max_abs_strided(w + 1, 2, 2), 7);
  EXPECT_EQ(sum_vector(w, 4), 0);
  EXPECT_TRUE(is_ordinary_missing(find_vector_min(w, 0)));
  EXPECT_TRUE(is_ordinary_missing(find_vector_max(w, -1)));
  EXPECT_EQ(sum_vector(w, 0), 0);
  EXPECT_EQ(find_max_abs(w, 0), 0);
  // An empty vector is not read at all: a null pointer is safe.
  EXPECT_EQ(find_max_abs_strided(nullptr, 1, 0), 0);
  EXPECT_EQ(find_max_abs_strided(nullptr, 3, -2), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double with_nan[] = {1, nan, 2};
  EXPECT_EQ(contains_nan_value(with_nan, 3), 1);
  EXPECT_EQ(contains_nan_value(with_nan, 1), 0);
  EXPECT_EQ(contains_nan_value(with_nan, 0), 0);
}

TEST_F(PackedKernels, ScaledUpdatesInPlaceAndIntoAnotherArray) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (int n : {1, 2, 3, 20}) {
    std::vector<double> x(n), y(n), z(n, -1.0);
    for (int k = 0; k < n; ++k) {
      x[k] = k + 1;
      y[k] = 10 * (k + 1);
    }
    combine_scaled_vector(z.data(), y.data(), x.data(), n, 2.0);
    for (int k = 0; k < n; ++k) EXPECT_EQ(z[k], 12.0 * (k + 1));
    auto y2 = y;
    combine_scaled_vector(y2.data(), y2.data(), x.data(), n, -0.5);  // in place (guarded from 3 on)
    for (int k = 0; k < n; ++k) EXPECT_EQ(y2[k], 9.5 * (k + 1));
    auto y3 = y;
    add_scaled_vector(y3.data(), x.data(), n, 3.0);
    for (int k = 0; k < n; ++k) EXPECT_EQ(y3[k], 13.0 * (k + 1));
    auto y4 = y;
    add_vector(y4.data(), y4.data(), x.data(), n);
    for (int k = 0; k < n; ++k) EXPECT_EQ(y4[k], 11.0 * (k + 1));
    std::vector<double> z2(n);
    add_vector(z2.data(), y.data(), x.data(), n);
    EXPECT_EQ(z2, y4);
    // a == 0: a copy of y into a distinct z even when x holds NaNs; in place
    // nothing changes.
    std::vector<double> nans(n, nan), z3(n, -1.0);
    combine_scaled_vector(z3.data(), y.data(), nans.data(), n, 0.0);
    EXPECT_EQ(z3, y);
    auto y5 = y;
    combine_scaled_vector(y5.data(), y5.data(), nans.data(), n, 0.0);
    EXPECT_EQ(y5, y);
    add_scaled_vector(y5.data(), nans.data(), n, 0.0);
    EXPECT_EQ(y5, y);
  }
}

TEST_F(PackedKernels, CopiesFillsAndGathers) {
  const double src[] = {1, 2, 3, 4, 5, 6};
  double dst[6] = {0};
  copy_strided(dst, src, 2, 3);
  EXPECT_EQ((std::vector<double>(dst, dst + 3)), (std::vector<double>{1, 3, 5}));
  double d2[6] = {0};
  copy_with_strides(d2, 3, src, 2, 2);
  EXPECT_EQ((std::vector<double>(d2, d2 + 6)), (std::vector<double>{1, 0, 0, 3, 0, 0}));
  double f[5] = {0};
  fill_strided(f, 2, 3, 7.0);
  EXPECT_EQ((std::vector<double>(f, f + 5)), (std::vector<double>{7, 0, 7, 0, 7}));
  double z[3];
  multiply_elementwise(z, src, src + 3, 3);
  EXPECT_EQ((std::vector<double>(z, z + 3)), (std::vector<double>{4, 10, 18}));
  add_scalar(z, src, 3, 0.5);
  EXPECT_EQ((std::vector<double>(z, z + 3)), (std::vector<double>{1.5, 2.5, 3.5}));
  const int32_t index[] = {5, 0, 2};
  gather_scaled(z, src, index, 3, -2.0);
  EXPECT_EQ((std::vector<double>(z, z + 3)), (std::vector<double>{-12, -2, -6}));
  scale_vector(z, z, 3, 0.5);
  EXPECT_EQ((std::vector<double>(z, z + 3)), (std::vector<double>{-6, -1, -3}));
}

TEST_F(PackedKernels, RankOneUpdateAddsToTheLowerTriangleOrRefuses) {
  {
    double a[] = {1, 2, 3};
    const double v[] = {0, 2};
    EXPECT_EQ(add_scaled_outer_product_packed(v, 2, 1.0, a), 1);
    EXPECT_EQ((std::vector<double>(a, a + 3)), (std::vector<double>{1, 2, 7}));
  }
  {
    const double special_a = std::bit_cast<double>(uint64_t{0xFFFFBE0000000000});  // class A
    const double ordinary = std::bit_cast<double>(uint64_t{0xFFFFD10000000000});
    double a[] = {1, 2, 3};
    const double v_missing[] = {1, special_a};
    const double v[] = {1, 1};
    EXPECT_EQ(add_scaled_outer_product_packed(v_missing, 2, 1.0, a), 0);
    EXPECT_EQ(add_scaled_outer_product_packed(v, 2, 0.0, a), 0);
    EXPECT_EQ(add_scaled_outer_product_packed(v, 2, ordinary, a), 0);
    EXPECT_EQ((std::vector<double>(a, a + 3)), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(add_scaled_outer_product_packed(v, 0, 1.0, a), 1);
  }
  // Random update of order 9 (rows of three or more go through the guard)
  // against a long-double reference.
  std::mt19937 rng(3);
  const int n = 9;
  auto a = numtest::random_spd(n, rng);
  const auto before = a;
  auto v = numtest::random_vector(n, rng);
  v[4] = 0.0;
  ASSERT_EQ(add_scaled_outer_product_packed(v.data(), n, -0.75, a.data()), 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const long double ref = before[numtest::pos(i, j)] + (-0.75L * v[i]) * v[j];
      EXPECT_NEAR(a[numtest::pos(i, j)], static_cast<double>(ref), 1e-14) << i << "," << j;
    }
}

// A floating-point exception inside a guarded kernel fails the step once, naming
// the first of overflow, division by zero and invalid operation.
TEST_F(PackedKernels, BlasGuardTurnsExceptionsIntoAFailedStep) {
  const double inf = std::numeric_limits<double>::infinity();
  numtest::expect_stop(
      [&] {
        double y[] = {1e308, 1e308, 1e308};
        const double x[] = {1e308, 1e308, 1e308};
        add_scaled_vector(y, x, 3, 10.0);
      },
      112, "A computation overflowed: a result grew beyond the largest number that can be held.");
  // The ERROR holds only the user's sentence; the routine is on the NOTE.
  const auto& entries = host::log::entries();
  const auto error = std::find_if(entries.rbegin(), entries.rend(), [](const auto& e) { return e.severity == host::log::kError; });
  ASSERT_NE(error, entries.rend());
  EXPECT_EQ(error->text.find("exception"), std::string::npos) << error->text;
  EXPECT_EQ(error->text.back(), '.') << error->text;
  numtest::expect_stop(
      [&] {
        double y[] = {1e308, 1e308, 1e308};
        const double x[] = {1e308, 1e308, 1e308};
        add_scaled_vector(y, x, 3, 10.0);
      },
      112, "The computation that failed: floating-point overflow in daxpy (exception 0xC0000091).");
  // Overflow and invalid together: overflow is the one reported.
  numtest::expect_stop(
      [&] {
        double y[] = {1e308, -inf, 0, 0};
        const double x[] = {1e308, inf, 1, 1};
        combine_scaled_vector(y, y, x, 4, 10.0);
      },
      112, "0xC0000091");
  numtest::expect_stop(
      [&] {
        const double x[] = {inf, 1, 1};
        const double y[] = {0, 1, 1};
        compute_dot_product_blas(x, y, 3);
      },
      112, "The computation that failed: invalid floating-point operation in ddot (exception 0xC0000090).");
  // Flags raised before the call do not count against it.
  std::feraiseexcept(FE_INVALID | FE_OVERFLOW);
  const double x[] = {1, 2, 3};
  EXPECT_EQ(compute_dot_product_blas(x, x, 3), 14.0);
  // Outside the guard the module's own arithmetic stays masked.
  const double big[] = {1e308, 1e308};
  EXPECT_EQ(compute_dot_product(big, big, 2), inf);
}

}  // namespace

namespace {

// Sum of a_i v_i v_i' and of g_i v_i over rows, in long double, skipping in
// the matrix the rows the rank-one update refuses.
void reference_sums(const std::vector<std::vector<double>>& rows, const std::vector<double>& a,
                    const std::vector<double>& g, std::vector<long double>* packed, std::vector<long double>* grad) {
  const size_t n = rows[0].size();
  packed->assign(n * (n + 1) / 2, 0.0L);
  grad->assign(n, 0.0L);
  for (size_t r = 0; r < rows.size(); ++r) {
    bool skip = a[r] == 0.0;
    for (double x : rows[r]) skip = skip || std::isnan(x);
    for (size_t i = 0; i < n; ++i) {
      (*grad)[i] += static_cast<long double>(g[r]) * rows[r][i];
      if (skip) continue;
      for (size_t j = 0; j <= i; ++j)
        (*packed)[i * (i + 1) / 2 + j] += static_cast<long double>(a[r]) * rows[r][i] * rows[r][j];
    }
  }
}

}  // namespace

// The blocked accumulation gives the sums of the row-by-row updates: over
// several full blocks and a partial one, with zero and negative weights
// (the rank-2k path), rows with a missing element left out of the matrix,
// and the previous contents of the outputs kept.
TEST_F(PackedKernels, BlockedCrossProductsMatchTheRowByRowSums) {
  std::mt19937 rng(11);
  std::normal_distribution<double> normal;
  const double missing = std::bit_cast<double>(uint64_t{0xFFFFD10000000000});
  struct Case {
    const char* name;
    int order, rows;
    bool negative, missing_rows, gradient;
  } cases[] = {{"positive weights, several blocks", 6, 1000, false, false, true},
               {"negative weights", 4, 300, true, false, true},
               {"missing elements, no gradient", 21, 700, false, true, false},
               {"order one", 1, 40, false, false, true}};
  for (const Case& k : cases) {
    const int n = k.order;
    std::vector<std::vector<double>> rows(k.rows, std::vector<double>(n));
    std::vector<double> a(k.rows), g(k.rows);
    for (int r = 0; r < k.rows; ++r) {
      for (double& x : rows[r]) x = normal(rng);
      a[r] = r % 17 == 0 ? 0.0 : std::fabs(normal(rng)) * (k.negative && r % 5 == 0 ? -1.0 : 1.0);
      g[r] = k.gradient ? normal(rng) : 0.0;
      if (k.missing_rows && r % 13 == 0) rows[r][r % n] = missing;
    }
    std::vector<double> storage(static_cast<size_t>(blocked_cross_products_size(n)));
    ASSERT_GT(storage.size(), 0u) << k.name;
    std::vector<double> packed(static_cast<size_t>(n) * (n + 1) / 2, 1.0), grad(n, 1.0);
    BlockedCrossProducts b;
    start_blocked_cross_products(&b, storage.data(), n, packed.data(), k.gradient ? grad.data() : nullptr);
    for (int r = 0; r < k.rows; ++r) add_blocked_row(&b, rows[r].data(), a[r], g[r]);
    finish_blocked_cross_products(&b);
    std::vector<long double> ref_packed, ref_grad;
    reference_sums(rows, a, g, &ref_packed, &ref_grad);
    for (size_t i = 0; i < packed.size(); ++i)
      EXPECT_NEAR(packed[i], static_cast<double>(1.0L + ref_packed[i]), 1e-11 * k.rows) << k.name << " " << i;
    for (int i = 0; i < n; ++i)
      EXPECT_NEAR(grad[i], k.gradient ? static_cast<double>(1.0L + ref_grad[i]) : 1.0, 1e-11 * k.rows)
          << k.name << " gradient " << i;
  }
  // Storage laid out for an order serves every smaller one; very large
  // orders are left to the row-by-row update.
  for (int n = 1; n < 1024; ++n) EXPECT_LE(blocked_cross_products_size(n), blocked_cross_products_size(n + 1)) << n;
  EXPECT_EQ(blocked_cross_products_size(5000), 0);
}

// The register-tiled block used on worker threads gives the row-by-row
// sums: one row, order one, orders that are not multiples of the tile,
// partial and several full blocks, and weights of both signs (rows of
// negative weight fill the block from the back until the two ends meet).
TEST_F(PackedKernels, RankUpdateBlockMatchesTheRowByRowSums) {
  std::mt19937 rng(23);
  std::normal_distribution<double> normal;
  struct Case {
    int order, rows;
    int negative_every;  // 0: all weights positive; 1: all negative
  } cases[] = {{1, 1, 0}, {1, 37, 2}, {3, 1, 1}, {5, 257, 0}, {6, 1001, 3},
               {21, 513, 2}, {22, 777, 1}, {81, 300, 4}, {130, 260, 2}};
  for (const Case& k : cases) {
    const int n = k.order;
    std::vector<std::vector<double>> rows(k.rows, std::vector<double>(n));
    std::vector<double> a(k.rows), g(k.rows, 0.0);
    for (int r = 0; r < k.rows; ++r) {
      for (double& x : rows[r]) x = normal(rng);
      const bool negative = k.negative_every > 0 && r % k.negative_every == 0;
      a[r] = r % 11 == 5 ? 0.0 : std::fabs(normal(rng)) * (negative ? -1.0 : 1.0);
    }
    std::vector<double> storage(static_cast<size_t>(rank_update_block_size(n)), -7.0);
    std::vector<double> packed(static_cast<size_t>(n) * (n + 1) / 2, 1.0);
    RankUpdateBlock b;
    start_rank_update_block(&b, storage.data(), n, packed.data());
    for (int r = 0; r < k.rows; ++r) add_rank_update_row(&b, rows[r].data(), a[r]);
    flush_rank_update_block(&b);
    std::vector<long double> ref_packed, ref_grad;
    reference_sums(rows, a, g, &ref_packed, &ref_grad);
    for (size_t i = 0; i < packed.size(); ++i)
      EXPECT_NEAR(packed[i], static_cast<double>(1.0L + ref_packed[i]), 1e-12 * k.rows)
          << "order " << n << " rows " << k.rows << " element " << i;
    // Every form of the register tiles gives the same bits, and so does a
    // row (1, x) built in the block from x.
    for (int r = 0; r < k.rows; ++r) rows[r][0] = 1.0;
    bool available = true;  // the processor has the form asked for
    auto sums = [&](int32_t kernel, bool after_one) {
      std::vector<double> out(packed.size(), 1.0);
      start_rank_update_block(&b, storage.data(), n, out.data());
      for (int r = 0; r < k.rows; ++r) {
        if (after_one) {
          add_rank_update_row_after_one(&b, rows[r].data() + 1, a[r]);
        } else {
          add_rank_update_row(&b, rows[r].data(), a[r]);
        }
        if (b.positive + b.negative == b.capacity - 1) flush_rank_update_block_with(&b, kernel);
      }
      available = flush_rank_update_block_with(&b, kernel);
      return out;
    };
    const std::vector<double> plain = sums(0, false);
    for (int32_t kernel : {1, 2}) {
      const std::vector<double> wide = sums(kernel, false);
      if (available) {
        EXPECT_EQ(wide, plain) << "order " << n << " form " << kernel;
      }
    }
    EXPECT_EQ(sums(0, true), plain) << "order " << n;
  }
  EXPECT_EQ(rank_update_block_size(0), 0);
}

// An overflow anywhere in a block fails the step through the guard, as the
// per-call guard does.
TEST_F(PackedKernels, BlockedCrossProductsOverflowFailsTheStep) {
  numtest::expect_stop(
      [&] {
        const int n = 3;
        std::vector<double> storage(static_cast<size_t>(blocked_cross_products_size(n)));
        std::vector<double> packed(6, 0.0), grad(3, 0.0);
        BlockedCrossProducts b;
        start_blocked_cross_products(&b, storage.data(), n, packed.data(), grad.data());
        const double small[] = {1, 2, 3}, huge[] = {1e200, 1, 1};
        for (int r = 0; r < 10; ++r) add_blocked_row(&b, small, 1.0, 1.0);
        add_blocked_row(&b, huge, 1e10, 0.0);
        finish_blocked_cross_products(&b);
      },
      112, "The computation that failed: floating-point overflow in dsyrk (exception 0xC0000091).");
}
