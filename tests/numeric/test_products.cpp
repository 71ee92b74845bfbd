// Packed quadratic forms, traces and row products, dense products, packed
// triangular products and solves, and the Cholesky row append: the worked
// examples, and random cases against long-double loops on the full matrices
// and reference LAPACK's packed Cholesky factor (dpptrf).
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "module/frame/host_access.h"
#include "module/numeric/dense.h"
#include "module/numeric/products.h"
#include "tests/numeric/numeric_test_support.h"
#include "tests/support/host_fixture.h"

namespace {

using numtest::pos;

class Products : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    saved_features_ = g_processor_features;
  }
  void TearDown() override { g_processor_features = saved_features_; }
  uint32_t saved_features_ = 0;
};

const double kTwo53 = 9007199254740992.0;

// Symmetric (not necessarily definite) random packed matrix.
std::vector<double> random_packed(int n, std::mt19937& rng) { return numtest::random_vector(n * (n + 1) / 2, rng); }

// Packed lower triangle with a diagonal away from zero.
std::vector<double> random_lower(int n, std::mt19937& rng) {
  auto l = random_packed(n, rng);
  for (int i = 0; i < n; ++i) l[pos(i, i)] = 1.5 + std::fabs(l[pos(i, i)]);
  return l;
}

TEST_F(Products, WorkedExamples) {
  const double a[] = {2, 1, 3};
  const double ones[] = {1, 1};
  double out[3] = {0, 0, 0};
  compute_packed_quadratic_form(a, 2, ones, 1, out, nullptr, 0);
  EXPECT_EQ(out[0], 7);
  out[0] = 1;
  compute_packed_quadratic_form(a, 2, ones, 1, out, nullptr, 1);
  EXPECT_EQ(out[0], 8);
  const double identity_vectors[] = {1, 0, 0, 1};
  double work[2];
  compute_packed_quadratic_form(a, 2, identity_vectors, 2, out, work, 0);
  EXPECT_EQ((std::vector<double>(out, out + 3)), (std::vector<double>{2, 1, 3}));
  EXPECT_EQ(compute_packed_trace_product(a, a, 2), 15);

  // (a; b, c; d, e, f) with distinct powers of two.
  const double m[] = {1, 2, 4, 8, 16, 32};  // a b c d e f
  double row[3];
  extract_packed_row(row, m + 1, 1, 3);
  EXPECT_EQ((std::vector<double>(row, row + 3)), (std::vector<double>{2, 4, 16}));
  const double x[] = {1, 1, 1};
  for (uint32_t features : {0u, 0x20u}) {
    g_processor_features = features;
    EXPECT_EQ(compute_packed_row_dot_product(m + 1, 1, x, 3), 2 + 4 + 16);
  }
  EXPECT_EQ(compute_packed_rows_dot_product(m, 0, m + 3, 2, 3), 1 * 8 + 2 * 16 + 8 * 32);
  EXPECT_EQ(compute_packed_rows_dot_product(m + 3, 2, m, 0, 3), 1 * 8 + 2 * 16 + 8 * 32);

  // Empty and degenerate counts.
  out[0] = 5;
  compute_packed_quadratic_form(a, 0, ones, 1, out, nullptr, 1);
  EXPECT_EQ(out[0], 5);
  compute_packed_quadratic_form(a, 0, ones, 1, out, nullptr, 0);
  EXPECT_EQ(out[0], 0);
  out[0] = 9;
  compute_packed_quadratic_form(a, 2, ones, 0, out, nullptr, 0);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(compute_packed_trace_product(a, a, 0), 0);
  EXPECT_EQ(compute_packed_row_dot_product(m, 0, x, 0), 0);
  EXPECT_EQ(compute_packed_rows_dot_product(m, 0, m, 0, 0), 0);
}

// Four-wide blocks sum (p1 + p2) + (p3 + p4) before joining the sum; pairs
// join one by one. After 2^53, four halves make 2 in one block but each pair
// (1) ties back to 2^53.
TEST_F(Products, RowTimesVectorBlockingFollowsTheFeatureBit) {
  const double m[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, kTwo53, 0.5, 0.5, 0.5, 0.5};  // row 4 starts at 10
  const double x[] = {1, 1, 1, 1, 1};
  g_processor_features = 0;
  EXPECT_EQ(compute_packed_row_dot_product(m + 10, 4, x, 5), kTwo53);
  g_processor_features = 0x20;
  EXPECT_EQ(compute_packed_row_dot_product(m + 10, 4, x, 5), kTwo53 + 2);
}

TEST_F(Products, RandomCasesAgainstLongDouble) {
  std::mt19937 rng(17);
  for (int n : {1, 2, 3, 7, 12, 25}) {
    const auto a = random_packed(n, rng);
    const auto b = random_packed(n, rng);
    const auto fa = numtest::unpack(a, n);
    const auto fb = numtest::unpack(b, n);
    const double tol = 1e-13 * n;
    // x'Ax for one vector, X'AX for three, with and without accumulation.
    const int m = 3;
    const auto xs = numtest::random_vector(n * m, rng);
    auto qf = [&](int u, int v) {
      long double s = 0;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) s += xs[u * n + i] * fa[i][j] * xs[v * n + j];
      return static_cast<double>(s);
    };
    double one = 0;
    compute_packed_quadratic_form(a.data(), n, xs.data(), 1, &one, nullptr, 0);
    EXPECT_NEAR(one, qf(0, 0), tol);
    std::vector<double> out(6, 1.0), work(n);
    compute_packed_quadratic_form(a.data(), n, xs.data(), m, out.data(), work.data(), 1);
    int idx = 0;
    for (int v = 0; v < m; ++v)
      for (int u = 0; u <= v; ++u, ++idx) EXPECT_NEAR(out[idx], 1.0 + qf(u, v), tol) << n << " " << u << v;

    long double trace = 0;
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < n; ++k) trace += fa[i][k] * fb[k][i];
    EXPECT_NEAR(compute_packed_trace_product(a.data(), b.data(), n), static_cast<double>(trace), tol);

    for (int r = 0; r < n; ++r) {
      std::vector<double> row(n);
      extract_packed_row(row.data(), a.data() + pos(r, 0), r, n);
      for (int k = 0; k < n; ++k) EXPECT_EQ(row[k], a[pos(r, k)]);
      long double rx = 0;
      for (int k = 0; k < n; ++k) rx += fa[r][k] * xs[k];
      for (uint32_t features : {0u, 0x20u}) {
        g_processor_features = features;
        EXPECT_NEAR(compute_packed_row_dot_product(a.data() + pos(r, 0), r, xs.data(), n), static_cast<double>(rx),
                    tol);
      }
      for (int j = 0; j < n; ++j) {
        long double rr = 0;
        for (int k = 0; k < n; ++k) rr += fa[r][k] * fb[j][k];
        EXPECT_NEAR(compute_packed_rows_dot_product(a.data() + pos(r, 0), r, b.data() + pos(j, 0), j, n),
                    static_cast<double>(rr), tol);
      }
    }
    // A row index beyond the count reads only the first n elements of the row.
    if (n > 1) {
      std::vector<double> row(n - 1);
      extract_packed_row(row.data(), a.data() + pos(n - 1, 0), n - 1, n - 1);
      for (int k = 0; k < n - 1; ++k) EXPECT_EQ(row[k], a[pos(n - 1, k)]);
      long double rx = 0;
      for (int k = 0; k < n - 1; ++k) rx += fa[n - 1][k] * xs[k];
      EXPECT_NEAR(compute_packed_row_dot_product(a.data() + pos(n - 1, 0), n - 1, xs.data(), n - 1),
                  static_cast<double>(rx), tol);
    }

    // P Q P, and P Q as a full matrix.
    std::vector<double> c(a.size()), w(n), full(n * n);
    compute_packed_sandwich_product(n, a.data(), b.data(), c.data(), w.data());
    multiply_packed_symmetric(full.data(), a.data(), b.data(), n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        long double pq = 0, pqp = 0;
        for (int k = 0; k < n; ++k) pq += fa[i][k] * fb[k][j];
        for (int k = 0; k < n; ++k)
          for (int l = 0; l < n; ++l) pqp += fa[i][k] * fb[k][l] * fa[l][j];
        EXPECT_NEAR(full[i * n + j], static_cast<double>(pq), tol);
        if (j <= i) {
          EXPECT_NEAR(c[pos(i, j)], static_cast<double>(pqp), tol * n);
        }
      }
  }
}

TEST_F(Products, SandwichWithIdentityIsTheSquare) {
  const double p[] = {2, 1, 3};
  const double identity[] = {1, 0, 1};
  double c[3], work[2];
  compute_packed_sandwich_product(2, p, identity, c, work);
  EXPECT_EQ((std::vector<double>(c, c + 3)), (std::vector<double>{5, 5, 10}));
}

TEST_F(Products, DenseAndTriangularExamples) {
  const double exchange[] = {0, 1, 0};
  const double diag12[] = {1, 0, 2};
  double c[4];
  multiply_packed_symmetric(c, exchange, diag12, 2);
  EXPECT_EQ((std::vector<double>(c, c + 4)), (std::vector<double>{0, 2, 1, 0}));

  const double l[] = {1, 2, 3};
  const double x[] = {1, 1};
  double y[2] = {-7, -7};
  multiply_packed_triangular(2, 2, l, x, y);
  EXPECT_EQ((std::vector<double>(y, y + 2)), (std::vector<double>{3, 3}));
  multiply_packed_triangular(0, 2, l, x, y);
  EXPECT_EQ((std::vector<double>(y, y + 2)), (std::vector<double>{1, 5}));
  multiply_packed_triangular(5, 2, l, x, y);
  EXPECT_EQ((std::vector<double>(y, y + 2)), (std::vector<double>{1, 5}));

  const double singular[] = {2, 1, 0};
  double b[] = {2, 3};
  solve_packed_lower(2, singular, b);
  EXPECT_EQ((std::vector<double>(b, b + 2)), (std::vector<double>{1, 0}));
  double bt[] = {2, 3};
  solve_packed_lower_transposed(2, singular, bt);
  EXPECT_EQ((std::vector<double>(bt, bt + 2)), (std::vector<double>{1, 0}));

  double zeros[6] = {9, 9, 9, 9, 9, 9};
  const double m2[] = {1, 2, 3, 4};
  multiply_matrices(zeros, m2, m2, 3, 0, 2);
  EXPECT_EQ((std::vector<double>(zeros, zeros + 6)), (std::vector<double>(6, 0.0)));
  double prod[4];
  multiply_matrices(prod, m2, m2, 2, 2, 2);
  EXPECT_EQ((std::vector<double>(prod, prod + 4)), (std::vector<double>{7, 10, 15, 22}));
}

TEST_F(Products, CholeskyRowAppendExamples) {
  struct Case {
    std::vector<double> factor_and_row;
    int n;
    double tol;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {{4}, 0, 0.0, {2}},
      {{-1}, 0, 0.0, {0}},
      {{1, 2, 1}, 1, 0.0, {1, 2, 0}},  // s = 1 - 4 = -3
      {{1, 2, 5}, 1, 0.0, {1, 2, 1}},
      {{1, 2, 4.5}, 1, 0.5, {1, 2, 0}},  // s = 0.5 is not above the tolerance
      {{0, 3, 9}, 1, 0.0, {0, 0, 3}},    // a zero earlier pivot leaves a zero
  };
  for (const auto& c : cases) {
    auto v = c.factor_and_row;
    append_cholesky_row(c.n, v.data(), c.tol);
    EXPECT_EQ(v, c.expected);
  }
}

// Building a factor row by row gives LAPACK's packed Cholesky factor; solves
// with it reproduce the right-hand sides.
TEST_F(Products, CholeskyAppendAndSolvesAgainstLapack) {
  std::mt19937 rng(23);
  for (int n : {1, 4, 17, 50}) {
    const auto a = numtest::random_spd(n, rng);
    auto factor = a;
    for (int i = 0; i < n; ++i) append_cholesky_row(i, factor.data(), 1e-12);
    auto ref = a;
    int info = 0;
    dpptrf_("U", &n, ref.data(), &info, 1);
    ASSERT_EQ(info, 0);
    for (size_t p = 0; p < a.size(); ++p) ASSERT_NEAR(factor[p], ref[p], 1e-13 * (1 + std::fabs(ref[p])));

    const auto rhs = numtest::random_vector(n, rng);
    auto b = rhs;
    solve_packed_lower(n, factor.data(), b.data());
    auto bt = rhs;
    solve_packed_lower_transposed(n, factor.data(), bt.data());
    for (int i = 0; i < n; ++i) {
      long double lx = 0, ltx = 0;
      for (int j = 0; j <= i; ++j) lx += factor[pos(i, j)] * static_cast<long double>(b[j]);
      for (int k = i; k < n; ++k) ltx += factor[pos(k, i)] * static_cast<long double>(bt[k]);
      EXPECT_NEAR(static_cast<double>(lx), rhs[i], 1e-13);
      EXPECT_NEAR(static_cast<double>(ltx), rhs[i], 1e-13);
    }
  }
}

TEST_F(Products, DenseProductAgainstLongDouble) {
  std::mt19937 rng(29);
  const int m = 5, k = 7, n = 3;
  const auto a = numtest::random_vector(m * k, rng);
  const auto b = numtest::random_vector(k * n, rng);
  std::vector<double> c(m * n);
  multiply_matrices(c.data(), a.data(), b.data(), m, k, n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      long double s = 0;
      for (int l = 0; l < k; ++l) s += static_cast<long double>(a[i * k + l]) * b[l * n + j];
      EXPECT_NEAR(c[i * n + j], static_cast<double>(s), 1e-14);
    }
}

// trace(inv(L) T T' inv(L')) is the squared Frobenius norm of inv(L) T,
// formed here in long double by forward substitution.
TEST_F(Products, InverseFactorTrace) {
  std::mt19937 rng(31);
  for (int n : {1, 3, 9}) {
    const auto l = random_lower(n, rng);
    const auto t = random_lower(n, rng);
    long double ref = 0;
    for (int col = 0; col < n; ++col) {
      std::vector<long double> w(n);
      for (int i = 0; i < n; ++i) {
        long double s = i >= col ? t[pos(i, col)] : 0;
        for (int j = 0; j < i; ++j) s -= l[pos(i, j)] * w[j];
        w[i] = s / l[pos(i, i)];
      }
      for (auto v : w) ref += v * v;
    }
    std::vector<double> work(2 * n);
    EXPECT_NEAR(compute_inverse_factor_trace(n, l.data(), t.data(), work.data()), static_cast<double>(ref),
                1e-13 * static_cast<double>(ref));
  }
}

}  // namespace
