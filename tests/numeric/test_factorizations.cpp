// The packed symmetric indefinite factorization and solve against reference
// LAPACK (dsptrf, dsptrs), and the pivoted QR and Gram-Schmidt against
// LAPACK's pivoted QR (dgeqp3) and the defining identities: reconstruction,
// orthonormal columns, the rank and the column order on the edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "module/numeric/indefinite.h"
#include "module/numeric/qr.h"
#include "tests/numeric/numeric_test_support.h"
#include "tests/support/host_fixture.h"

extern "C" {
void dsptrf_(const char* uplo, const int* n, double* ap, int* ipiv, int* info, size_t);
void dsptrs_(const char* uplo, const int* n, const int* nrhs, const double* ap, const int* ipiv, double* b,
             const int* ldb, int* info, size_t);
void dgeqp3_(const int* m, const int* n, double* a, const int* lda, int* jpvt, double* tau, double* work,
             const int* lwork, int* info);
}

namespace {

using numtest::pos;

class Factorizations : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

// A symmetric indefinite matrix: random entries, a diagonal with mixed
// signs, some zeros on the diagonal to force 2 by 2 blocks.
std::vector<double> random_indefinite(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> a(n * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) a[pos(i, j)] = u(rng);
  for (int i = 1; i < n; i += 3) a[pos(i, i)] = 0;
  return a;
}

// LAPACK's inertia of D: 2 by 2 blocks have one positive and one negative
// eigenvalue when their determinant is negative.
void lapack_inertia(const std::vector<double>& f, const std::vector<int>& ipiv, int n, int* pos_count,
                    int* neg_count, double* log_abs_det, int* det_sign) {
  *pos_count = *neg_count = 0;
  *log_abs_det = 0;
  *det_sign = 1;
  for (int k = 0; k < n;) {
    if (ipiv[k] > 0) {
      const double d = f[pos(k, k)];
      (d > 0 ? *pos_count : *neg_count) += 1;
      *log_abs_det += std::log(std::fabs(d));
      if (d < 0) *det_sign = -*det_sign;
      k += 1;
    } else {
      const double a = f[pos(k, k)], b = f[pos(k + 1, k)], c = f[pos(k + 1, k + 1)];
      const double det = a * c - b * b;
      const double tr = a + c;
      if (det < 0) {
        *pos_count += 1;
        *neg_count += 1;
      } else {
        *(tr > 0 ? pos_count : neg_count) += 2;
      }
      *log_abs_det += std::log(std::fabs(det));
      if (det < 0) *det_sign = -*det_sign;
      k += 2;
    }
  }
}

TEST_F(Factorizations, IndefiniteSolveAgreesWithLapack) {
  std::mt19937 rng(20261214);
  double worst = 0;
  for (int n : {1, 2, 3, 5, 8, 17, 40}) {
    for (int trial = 0; trial < 4; ++trial) {
      auto a = trial == 0 ? numtest::random_spd(n, rng) : random_indefinite(n, rng);
      auto ours = a, theirs = a;
      std::vector<int32_t> piv(n);
      DeterminantAndInertia rec{};
      ASSERT_EQ(factor_packed_symmetric(n, 0.0, &rec, ours.data(), piv.data()), 0) << n << " " << trial;
      std::vector<int> ipiv(n);
      int info = 0;
      dsptrf_("U", &n, theirs.data(), ipiv.data(), &info, 1);
      ASSERT_EQ(info, 0);
      // Two right-hand sides, interleaved with stride 3 (a third column untouched).
      const int m = 2, stride = 3;
      auto rhs = numtest::random_vector(n * stride, rng);
      auto b = rhs;
      solve_packed_symmetric(n, m, stride, ours.data(), b.data(), piv.data());
      for (int c = 0; c < m; ++c) {
        std::vector<double> col(n);
        for (int r = 0; r < n; ++r) col[r] = rhs[r * stride + c];
        const int one = 1;
        dsptrs_("U", &n, &one, theirs.data(), ipiv.data(), col.data(), &n, &info, 1);
        ASSERT_EQ(info, 0);
        double scale = 0;
        for (double v : col) scale = std::max(scale, std::fabs(v));
        for (int r = 0; r < n; ++r) {
          const double e = std::fabs(b[r * stride + c] - col[r]) / scale;
          worst = std::max(worst, e);
          EXPECT_LT(e, 1e-10) << n << " " << trial;
        }
      }
      for (int r = 0; r < n; ++r) EXPECT_EQ(b[r * stride + 2], rhs[r * stride + 2]);
      int pc, nc, sign;
      double logdet;
      lapack_inertia(theirs, ipiv, n, &pc, &nc, &logdet, &sign);
      EXPECT_EQ(rec.positive, pc);
      EXPECT_EQ(rec.negative, nc);
      EXPECT_EQ(rec.negligible, 0);
      const double ours_log = std::log(std::fabs(rec.mantissa)) + rec.exponent * std::log(10.0);
      EXPECT_NEAR(ours_log, logdet, 1e-9 * (1 + std::fabs(logdet)));
      EXPECT_EQ(rec.mantissa > 0 ? 1 : -1, sign);
    }
  }
  std::printf("[ worst ] indefinite solve against dsptrs: %.3g\n", worst);
}

TEST_F(Factorizations, IndefiniteEdgeCases) {
  std::vector<int32_t> p(3, 99);
  DeterminantAndInertia rec{};
  std::vector<double> one{0.5};
  EXPECT_EQ(factor_packed_symmetric(1, 0.5, nullptr, one.data(), p.data()), 1);
  EXPECT_EQ(p[0], 0);
  std::vector<double> diag{2, 0, 3, 0, 0, 5};
  EXPECT_EQ(factor_packed_symmetric(3, 0.0, &rec, diag.data(), p.data()), 0);
  EXPECT_EQ(p, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_DOUBLE_EQ(rec.mantissa, 3.0);
  EXPECT_EQ(rec.exponent, 1);
  EXPECT_EQ(rec.positive, 3);
  std::vector<double> anti{0, 1, 0};
  EXPECT_EQ(factor_packed_symmetric(2, 0.0, &rec, anti.data(), p.data()), 0);
  EXPECT_EQ(p[0], -1);
  EXPECT_EQ(p[1], -1);
  EXPECT_EQ(rec.positive, 1);
  EXPECT_EQ(rec.negative, 1);
  EXPECT_DOUBLE_EQ(rec.mantissa, -1.0);
  EXPECT_EQ(rec.exponent, 0);
  std::vector<double> zero(6, 0.0);
  EXPECT_EQ(factor_packed_symmetric(3, 0.0, &rec, zero.data(), p.data()), 3);
  EXPECT_EQ(p, (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(zero, std::vector<double>(6, 0.0));
  EXPECT_EQ(rec.mantissa, 0);
  EXPECT_EQ(rec.exponent, 0);
  EXPECT_EQ(rec.negligible, 3);
  // Row 2 negligible while a 2 by 2 block is chosen there: rows 1 and 2 are
  // both counted and keep their own index, though row 1 is large.
  std::vector<double> m{4, 5, 0, 1e-12, 2e-12, 0};
  EXPECT_EQ(factor_packed_symmetric(3, 1e-10, &rec, m.data(), p.data()), 2);
  EXPECT_EQ(p[1], 1);
  EXPECT_EQ(p[2], 2);
  EXPECT_EQ(rec.positive, 1);
  EXPECT_EQ(rec.negligible, 2);
}

TEST_F(Factorizations, SingularMatricesCountTheirNegligiblePivots) {
  // Rank-deficient: A = B B' with B of rank r, so n - r pivots are
  // negligible against a tolerance relative to the matrix size.
  std::mt19937 rng(7);
  std::normal_distribution<double> g;
  for (auto [n, r] : {std::pair{4, 2}, std::pair{6, 5}, std::pair{9, 3}}) {
    std::vector<double> b(n * r), a(n * (n + 1) / 2);
    for (auto& v : b) v = g(rng);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        double s = 0;
        for (int k = 0; k < r; ++k) s += b[i * r + k] * b[j * r + k];
        a[pos(i, j)] = s;
      }
    std::vector<int32_t> p(n);
    EXPECT_EQ(factor_packed_symmetric(n, 1e-9, nullptr, a.data(), p.data()), n - r) << n << " " << r;
  }
}

// Q as an explicit n by n matrix applied to R: the product of the
// reflections H_0 ... H_(k-1) from our compact form.
std::vector<double> reconstruct(int n, int p, const std::vector<double>& x, const std::vector<double>& qraux) {
  const int k = std::min(n, p);
  std::vector<double> r(n * p, 0.0);
  for (int l = 0; l < k; ++l) {
    r[l * p + l] = qraux[l];
    for (int j = l + 1; j < p; ++j) r[l * p + j] = x[l * p + j];
  }
  for (int l = k - 1; l >= 0; --l) {
    if (qraux[l] == 0) continue;
    const double u0 = x[l * p + l];
    for (int j = 0; j < p; ++j) {
      double dot = 0;
      for (int i = l; i < n; ++i) dot += x[i * p + l] * r[i * p + j];
      const double t = -dot / u0;
      for (int i = l; i < n; ++i) r[i * p + j] += t * x[i * p + l];
    }
  }
  return r;
}

TEST_F(Factorizations, PivotedQrAgreesWithLapack) {
  std::mt19937 rng(11);
  std::normal_distribution<double> g;
  double worst = 0;
  for (auto [n, p, rank] : {std::tuple{6, 4, 4}, std::tuple{10, 6, 3}, std::tuple{5, 5, 5}, std::tuple{12, 7, 5}}) {
    // X = A B with A n by rank, B rank by p, columns scaled to distinct norms.
    std::vector<double> x(n * p, 0.0);
    std::vector<double> A(n * rank), B(rank * p);
    for (auto& v : A) v = g(rng);
    for (auto& v : B) v = g(rng);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < p; ++j) {
        double s = 0;
        for (int k = 0; k < rank; ++k) s += A[i * rank + k] * B[k * p + j];
        x[i * p + j] = s * (1 + 0.37 * j);
      }
    auto ours = x;
    std::vector<int32_t> jpvt(p, 0);
    std::vector<double> qraux(p), work(p);
    std::vector<double> y(n);
    for (int i = 0; i < n; ++i) y[i] = g(rng);
    auto ys = y;
    const int32_t neg = decompose_qr_pivoted(n, p, 1, p, 1, jpvt.data(), 1e-9, ours.data(), ys.data(), qraux.data(),
                                             work.data());
    EXPECT_EQ(neg, std::min(n, p) - rank);
    // LAPACK on the column-major copy.
    std::vector<double> cm(n * p);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < p; ++j) cm[j * n + i] = x[i * p + j];
    std::vector<int> lp(p, 0);
    std::vector<double> tau(p), lw(1);
    int info = 0, lwork = -1;
    dgeqp3_(&n, &p, cm.data(), &n, lp.data(), tau.data(), lw.data(), &lwork, &info);
    lwork = static_cast<int>(lw[0]);
    lw.resize(lwork);
    dgeqp3_(&n, &p, cm.data(), &n, lp.data(), tau.data(), lw.data(), &lwork, &info);
    ASSERT_EQ(info, 0);
    for (int l = 0; l < rank; ++l) {
      EXPECT_EQ(jpvt[l], lp[l] - 1) << l;
      const double e = std::fabs(std::fabs(qraux[l]) - std::fabs(cm[l * n + l])) / std::fabs(cm[l * n + l]);
      worst = std::max(worst, e);
      EXPECT_LT(e, 1e-12);
    }
    // Q R equals X with its columns in the returned order.
    const auto qr = reconstruct(n, p, ours, qraux);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < p; ++j) EXPECT_NEAR(qr[i * p + j], x[i * p + jpvt[j]], 1e-9) << i << " " << j;
    // The same reflections were applied to y: its norm is kept.
    double n0 = 0, n1 = 0;
    for (int i = 0; i < n; ++i) {
      n0 += y[i] * y[i];
      n1 += ys[i] * ys[i];
    }
    EXPECT_NEAR(n0, n1, 1e-12 * n0);
  }
  std::printf("[ worst ] |diag R| against dgeqp3: %.3g\n", worst);
}

TEST_F(Factorizations, PivotedQrColumnRules) {
  // Without pivoting on a full-rank square matrix: R's diagonal has the sign
  // opposite to the pivot entry before the step.
  std::vector<double> x{2, 1, 0, 1, 3, 1, 0, 1, 4};
  auto ref = x;
  std::vector<double> qraux(3), work(3);
  EXPECT_EQ(decompose_qr_pivoted(3, 3, 0, 3, 0, nullptr, 0.0, x.data(), nullptr, qraux.data(), work.data()), 0);
  EXPECT_LT(qraux[0], 0);
  EXPECT_NEAR(std::fabs(qraux[0]), std::sqrt(5.0), 1e-14);
  const auto qr = reconstruct(3, 3, x, qraux);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(qr[i], ref[i], 1e-13);
  // No entry names the first position.
  std::vector<int32_t> jp{0, 0, 2};
  x = ref;
  EXPECT_EQ(decompose_qr_pivoted(3, 3, 0, 3, 0, jp.data(), 0.0, x.data(), nullptr, qraux.data(), work.data()), -1);
  // An initial zero column moves to the end and is negligible at the last step.
  std::vector<double> z{0, 1, 0, 0, 0, 1, 0, 0, 0};
  jp = {1, 0, 0};
  EXPECT_EQ(decompose_qr_pivoted(3, 3, 0, 3, 0, jp.data(), 0.0, z.data(), nullptr, qraux.data(), work.data()), 1);
  EXPECT_EQ(jp, (std::vector<int32_t>{1, 2, 0}));
  EXPECT_EQ(qraux[2], 0);
  // Equal norms: the later column wins the tie.
  std::vector<double> t{1, 1, 0, 0, 0, 0};
  jp = {0, 0};
  decompose_qr_pivoted(3, 2, 0, 2, 0, jp.data(), 0.0, t.data(), nullptr, qraux.data(), work.data());
  EXPECT_EQ(jp[0], 1);
  // Final column named by position 2 stays last though its norm is largest.
  std::vector<double> f{1, 9, 0, 0, 2, 9, 0, 0, 0};
  jp = {0, -3, 0};
  EXPECT_EQ(decompose_qr_pivoted(3, 3, 0, 3, 0, jp.data(), 0.0, f.data(), nullptr, qraux.data(), work.data()), 1);
  EXPECT_EQ(jp[2], 1);
}

TEST_F(Factorizations, GramSchmidtOrthonormalizesAndDropsDependentColumns) {
  std::mt19937 rng(3);
  std::normal_distribution<double> g;
  const int m = 9, n = 5;
  std::vector<double> x(m * n);
  for (auto& v : x) v = g(rng);
  for (int r = 0; r < m; ++r) x[r * n + 3] = 2 * x[r * n + 0] - x[r * n + 2];  // dependent
  std::vector<double> q(m * n), t(n * (n + 1) / 2);
  EXPECT_EQ(orthonormalize_packed(m, n, x.data(), q.data(), t.data()), 1);
  double worst = 0;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      double s = 0;
      for (int r = 0; r < m; ++r) s += q[r * n + a] * q[r * n + b];
      const double want = a == b && a != 3 ? 1 : 0;
      worst = std::max(worst, std::fabs(s - want));
    }
  EXPECT_LT(worst, 1e-12);
  std::printf("[ worst ] Gram-Schmidt orthonormality: %.3g\n", worst);
  // X = Q T' column by column.
  for (int k = 0; k < n; ++k)
    for (int r = 0; r < m; ++r) {
      double s = 0;
      for (int j = 0; j <= k; ++j) s += q[r * n + j] * t[pos(k, j)];
      EXPECT_NEAR(s, x[r * n + k], 1e-12 * 10);
    }
  // Two equal columns: the second is dropped, T(1,0) its norm.
  std::vector<double> e{3, 3, 4, 4}, eq(4), et(3);
  EXPECT_EQ(orthonormalize_packed(2, 2, e.data(), eq.data(), et.data()), 1);
  EXPECT_DOUBLE_EQ(et[0], 5);
  EXPECT_NEAR(et[1], 5, 1e-14);
  EXPECT_EQ(et[2], 0);
  EXPECT_EQ(eq[1], 0);
  EXPECT_EQ(eq[3], 0);
  std::vector<double> tiny{1e-160, 1, 1e-160, 2}, tq(4), tt(3);
  EXPECT_EQ(orthonormalize_packed(2, 2, tiny.data(), tq.data(), tt.data()), 1);
}

}  // namespace
