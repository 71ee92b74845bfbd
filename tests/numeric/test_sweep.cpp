// The sweep operator: the host's pivot step, the tolerances, the
// dependency-recording sweep and the driver. Inverses and log-determinants
// are checked against reference LAPACK (dpptrf/dpptri) on random positive
// definite matrices; a fixed matrix is checked against values from R
// (tests/reference/sweep_fixed_matrix.R).
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module/frame/host_access.h"
#include "module/numeric/sweep.h"
#include "tests/numeric/numeric_test_support.h"
#include "tests/support/host_fixture.h"

namespace {

using numtest::pos;

class Sweep : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
};

void sweep_all(std::vector<double>& a, int n, std::string& status, double tol = 0.0) {
  std::vector<double> work(n);
  for (int k = 0; k < n; ++k) host_sweep_packed(a.data(), k, n, status.data(), work.data(), tol);
}

TEST_F(Sweep, TwoByTwoExamples) {
  std::vector<double> a = {4, 2, 3};
  std::string st = "00";
  std::vector<double> work(2);
  host_sweep_packed(a.data(), 0, 2, st.data(), work.data(), 0.0);
  EXPECT_EQ(a, (std::vector<double>{0.25, 0.5, 2}));
  EXPECT_EQ(st, "10");
  host_sweep_packed(a.data(), 0, 2, st.data(), work.data(), 0.0);
  EXPECT_EQ(a, (std::vector<double>{4, 2, 3}));
  EXPECT_EQ(st, "00");
  sweep_all(a, 2, st);
  EXPECT_EQ(a, (std::vector<double>{0.375, -0.25, 0.5}));
  EXPECT_EQ(st, "11");
}

// The worker's share of the pivot step on (4, 2; 2, 3), pivot 0: with row
// and column 0 already done by the calling thread (A(0,0) = 1/4, A(1,0) =
// 2/4, w1 = (0, 2), w2 = (0, 0.5)), the workers turn A(1,1) into 3 - 0.5 x 2
// = 2, whether one item covers both rows or each row has its own item.
TEST_F(Sweep, WorkerItemsFinishThePivotStep) {
  for (const std::vector<std::pair<int32_t, int32_t>>& ranges :
       {std::vector<std::pair<int32_t, int32_t>>{{0, 2}}, std::vector<std::pair<int32_t, int32_t>>{{0, 1}, {1, 2}}}) {
    std::vector<double> a = {0.25, 0.5, 3}, w1 = {0, 2}, w2 = {0, 0.5};
    for (const auto& [first, end] : ranges) {
      const SweepWorkItem item{first, end, 2, 0, a.data(), w2.data(), w1.data()};
      EXPECT_EQ(run_sweep_worker_item(&item), end - first);
    }
    EXPECT_EQ(a, (std::vector<double>{0.25, 0.5, 2})) << ranges.size() << " items";
  }
}

TEST_F(Sweep, PivotTolerance) {
  // Non-negative: the diagonal must be above it (signed); negative: the
  // absolute value must be above its absolute value. Rejection changes nothing.
  struct Case {
    double diagonal, tol;
    bool swept;
  };
  for (const Case& c : std::vector<Case>{{2, 2, false}, {2.5, 2, true}, {-3, 1, false}, {-3, -2, true},
                                         {-3, -3, false}, {0, 0, false}, {1e-300, 0, true}}) {
    std::vector<double> a = {c.diagonal, 1, 5};
    const auto before = a;
    std::string st = "00";
    std::vector<double> work(2);
    host_sweep_packed(a.data(), 0, 2, st.data(), work.data(), c.tol);
    EXPECT_EQ(st == "10", c.swept) << c.diagonal << " tol " << c.tol;
    if (!c.swept) {
      EXPECT_EQ(a, before);
    }
  }
}

TEST_F(Sweep, InvalidPivotIsReportedAndIgnored) {
  std::vector<double> a = {4, 2, 3};
  std::string st = "00";
  std::vector<double> work(2);
  const size_t before = host::log::entries().size();
  host_sweep_packed(a.data(), 2, 2, st.data(), work.data(), 0.0);
  host_sweep_packed(a.data(), -1, 2, st.data(), work.data(), 0.0);
  EXPECT_EQ(a, (std::vector<double>{4, 2, 3}));
  EXPECT_EQ(st, "00");
  EXPECT_EQ(host::log::entries().size(), before + 2);
  EXPECT_NE(host::log::entries().back().text.find("outside a matrix of order 2"), std::string::npos);
}

// Sweeping every pivot of a positive definite matrix gives its inverse;
// sweeping them all again (in another order) restores the matrix.
TEST_F(Sweep, FullSweepIsTheInverseAndSweepingTwiceRestores) {
  std::mt19937 rng(2024);
  for (int n = 1; n <= 60; ++n) {
    const auto a0 = numtest::random_spd(n, rng);
    const auto inverse = numtest::lapack_inverse(a0, n);
    auto a = a0;
    std::string st(n, '0');
    std::vector<int> order(n);
    for (int i = 0; i < n; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<double> work(n);
    for (int k : order) host_sweep_packed(a.data(), k, n, st.data(), work.data(), 0.0);
    ASSERT_EQ(st, std::string(n, '1'));
    for (size_t p = 0; p < a.size(); ++p)
      ASSERT_NEAR(a[p], inverse[p], 1e-13 * (1 + std::fabs(inverse[p]))) << "n " << n << " pos " << p;
    std::shuffle(order.begin(), order.end(), rng);
    for (int k : order) host_sweep_packed(a.data(), k, n, st.data(), work.data(), 0.0);
    ASSERT_EQ(st, std::string(n, '0'));
    for (size_t p = 0; p < a.size(); ++p)
      ASSERT_NEAR(a[p], a0[p], 1e-11 * (1 + std::fabs(a0[p]))) << "n " << n << " pos " << p;
  }
}

// Sweeping a subset S leaves inv(A_SS), the Schur complement of the others
// and the coefficients B = inv(A_SS) A_SU (negated where the larger index is
// the swept one). Values from R.
TEST_F(Sweep, FixedMatrixSubsetSweepAgainstR) {
  std::vector<double> a = {10, 2, 8, 3, 1, 6, 1, 2, 1, 5};
  std::string st = "0000";
  std::vector<double> work(4);
  host_sweep_packed(a.data(), 2, 4, st.data(), work.data(), 0.0);
  host_sweep_packed(a.data(), 0, 4, st.data(), work.data(), 0.0);
  EXPECT_EQ(st, "1010");
  const double tol = 1e-15;
  EXPECT_NEAR(a[pos(0, 0)], 0.11764705882352942, tol);
  EXPECT_NEAR(a[pos(2, 0)], -0.058823529411764719, tol);
  EXPECT_NEAR(a[pos(2, 2)], 0.19607843137254904, tol);
  EXPECT_NEAR(a[pos(1, 1)], 7.5686274509803919, 1e-14);
  EXPECT_NEAR(a[pos(3, 1)], 1.7450980392156863, 1e-14);
  EXPECT_NEAR(a[pos(3, 3)], 4.8039215686274508, 1e-14);
  EXPECT_NEAR(a[pos(1, 0)], 0.17647058823529413, tol);    // unswept row 1: B(0, 1)
  EXPECT_NEAR(a[pos(3, 0)], 0.058823529411764705, tol);   // unswept row 3: B(0, 3)
  EXPECT_NEAR(a[pos(3, 2)], 0.13725490196078433, tol);    // unswept row 3: B(2, 3)
  EXPECT_NEAR(a[pos(2, 1)], -0.078431372549019607, tol);  // swept row 2: -B(2, 1)

  // The driver finishes the sweep: the inverse and log-determinant of A.
  double logdet = 0;
  std::vector<double> full = {10, 2, 8, 3, 1, 6, 1, 2, 1, 5};
  std::string st2 = "xxxx";
  EXPECT_EQ(sweep_matrix_threaded(full.data(), 0, 3, 4, st2.data(), nullptr, work.data(), 1e-8, &logdet, "0",
                                  nullptr, 0),
            4);
  EXPECT_NEAR(logdet, 7.4377951216719325, 1e-14);
  const double inverse[] = {0.1218363743378458,     -0.02236609770453208,  0.14420247204237788,
                            -0.05650382577987053,   -0.004120070629782222, 0.20011771630370809,
                            -0.0041200706297822237, -0.052383755150088286, -0.027074749852854622,
                            0.22719246615656269};
  for (int p = 0; p < 10; ++p) EXPECT_NEAR(full[p], inverse[p], 1e-16) << p;
}

// Random subsets against reference LAPACK and long-double products.
TEST_F(Sweep, SubsetSweepGivesTheSchurComplement) {
  std::mt19937 rng(7);
  for (int n : {2, 5, 13, 40}) {
    const auto a0 = numtest::random_spd(n, rng);
    std::vector<int> s, u;
    for (int i = 0; i < n; ++i) (rng() % 2 ? s : u).push_back(i);
    if (s.empty()) s.push_back(u.back()), u.pop_back();
    const int ns = static_cast<int>(s.size());
    std::vector<double> ass(static_cast<size_t>(ns) * (ns + 1) / 2);
    for (int i = 0; i < ns; ++i)
      for (int j = 0; j <= i; ++j) ass[pos(i, j)] = a0[pos(s[i], s[j])];
    const auto inv_ss = numtest::lapack_inverse(ass, ns);
    auto a = a0;
    std::string st(n, '0');
    std::vector<double> work(n);
    for (int k : s) host_sweep_packed(a.data(), k, n, st.data(), work.data(), 0.0);
    for (int i = 0; i < ns; ++i)
      for (int j = 0; j <= i; ++j) EXPECT_NEAR(a[pos(s[i], s[j])], inv_ss[pos(i, j)], 1e-13);
    // B = inv(A_SS) A_SU in long double.
    auto b = [&](int si, int uj) {
      long double t = 0;
      for (int l = 0; l < ns; ++l) t += static_cast<long double>(inv_ss[pos(si, l)]) * a0[pos(s[l], u[uj])];
      return t;
    };
    for (size_t i = 0; i < u.size(); ++i)
      for (size_t j = 0; j <= i; ++j) {
        long double schur = a0[pos(u[i], u[j])];
        for (int l = 0; l < ns; ++l) schur -= static_cast<long double>(a0[pos(u[i], s[l])]) * b(l, static_cast<int>(j));
        EXPECT_NEAR(a[pos(u[i], u[j])], static_cast<double>(schur), 1e-12 * n);
      }
    for (int si = 0; si < ns; ++si)
      for (size_t uj = 0; uj < u.size(); ++uj) {
        const double expected = static_cast<double>(b(si, static_cast<int>(uj)));
        const double got = a[pos(s[si], u[uj])];
        if (u[uj] > s[si]) EXPECT_NEAR(got, expected, 1e-13);
        else EXPECT_NEAR(got, -expected, 1e-13);
      }
  }
}

// The driver's log-determinant is twice the sum of the logs of the Cholesky
// diagonal (reference LAPACK dpptrf).
TEST_F(Sweep, DriverLogDeterminantMatchesCholesky) {
  std::mt19937 rng(99);
  for (int n : {1, 3, 10, 33, 60}) {
    auto a = numtest::random_spd(n, rng);
    auto factor = a;
    int info = 0;
    dpptrf_("U", &n, factor.data(), &info, 1);
    ASSERT_EQ(info, 0);
    double ref = 0;
    for (int i = 0; i < n; ++i) ref += 2 * std::log(factor[pos(i, i)]);
    const auto inverse = numtest::lapack_inverse(a, n);
    std::string st(n, '0');
    std::vector<double> work(n), diag(n);
    double logdet = -1;
    EXPECT_EQ(sweep_matrix_threaded(a.data(), 0, n - 1, n, st.data(), diag.data(), work.data(), 1e-8, &logdet, "dzf0",
                                    nullptr, 0),
              n);
    EXPECT_NEAR(logdet, ref, 1e-12 * (1 + std::fabs(ref)));
    for (size_t p = 0; p < a.size(); ++p) ASSERT_NEAR(a[p], inverse[p], 1e-13);
  }
}

TEST_F(Sweep, Tolerances) {
  // Diagonals 1e9, 0.5, 0 with singular 1e-8: each pivot's tolerance is its
  // diagonal times singular, an intercept's too (the intercept count
  // changes nothing); a diagonal of 0 gets the floor.
  const std::vector<double> a = {1e9, 0, 0.5, 0, 0, 0};
  std::vector<double> tol(3);
  for (int32_t intercepts : {0, 1}) {
    compute_sweep_tolerances(tol.data(), a.data(), 3, 1e-8, intercepts);
    EXPECT_EQ(tol[0], 1e9 * 1e-8);
    EXPECT_EQ(tol[1], 0.5 * 1e-8);
    EXPECT_EQ(tol[2], 1.110223024625157e-16);
  }
  // Singular at or below 2^-53 + 2 ulp acts as that value; 5 acts as 1.
  const std::vector<double> b = {4};
  compute_sweep_tolerances(tol.data(), b.data(), 1, 0.0, 0);
  EXPECT_EQ(tol[0], 4 * 1.110223024625157e-16);
  compute_sweep_tolerances(tol.data(), b.data(), 1, 1e-20, 0);
  EXPECT_EQ(tol[0], 4 * 1.110223024625157e-16);
  compute_sweep_tolerances(tol.data(), b.data(), 1, 5.0, 0);
  EXPECT_EQ(tol[0], 4.0);
  // A small diagonal keeps a tolerance relative to itself (a column in
  // small units is no dependence), and one that is not positive gets the
  // floor; relative_pivot_tolerance is the rule itself.
  const std::vector<double> c = {1e-10};
  compute_sweep_tolerances(tol.data(), c.data(), 1, 1e-7, 0);
  EXPECT_EQ(tol[0], 1e-10 * 1e-7);
  EXPECT_EQ(relative_pivot_tolerance(1e-300, 1e-7), 1e-300 * 1e-7);
  EXPECT_EQ(relative_pivot_tolerance(-3, 1e-7), 1.110223024625157e-16);
  EXPECT_GT(relative_pivot_tolerance(1e-310, 1e-7), 0.0);
}

// The sweep's verdicts do not depend on the units of the columns: with X'X
// of columns 1, x1, x2 = 3 x1 (exactly dependent) and x3, every column
// scaled by its own power of two from 2^-200 to 2^200, the same pivots are
// swept and the dependent one is rejected at every scale; the swept
// matrix is the unscaled one's with the scales put back, bit for bit.
TEST_F(Sweep, VerdictsAreBitIdenticalUnderPowerOfTwoScaling) {
  std::mt19937 rng(5);
  const int n = 4, obs = 30;
  std::uniform_real_distribution<double> u(-2, 2);
  std::vector<double> x(obs * n);
  for (int r = 0; r < obs; ++r) {
    x[r * n] = 1;
    x[r * n + 1] = u(rng);
    x[r * n + 2] = 3 * x[r * n + 1];
    x[r * n + 3] = u(rng);
  }
  auto swept = [&](const int (&e)[4], std::string& status) {
    std::vector<double> a(n * (n + 1) / 2, 0.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        for (int r = 0; r < obs; ++r)
          a[i * (i + 1) / 2 + j] += std::ldexp(x[r * n + i], e[i]) * std::ldexp(x[r * n + j], e[j]);
    std::vector<double> tol(n), work(n + 1);
    compute_sweep_tolerances(tol.data(), a.data(), n, 1e-7, 1);
    status.assign(n, '0');
    for (int k = 0; k < n; ++k) sweep_pivot_packed(a.data(), k, n, status.data(), work.data(), tol[k], nullptr);
    return a;
  };
  const int none[4] = {0, 0, 0, 0};
  std::string base_status;
  const std::vector<double> base = swept(none, base_status);
  EXPECT_EQ(base_status, "1101");
  for (int s : {-200, -60, -30, 30, 60, 200}) {
    const int e[4] = {s / 2, s, -s, s / 3};
    std::string status;
    const std::vector<double> a = swept(e, status);
    EXPECT_EQ(status, base_status) << "scale 2^" << s;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) {
        // A swept side carries the inverse scale, an unswept one its own.
        const int ei = status[i] == '1' ? -e[i] : e[i], ej = status[j] == '1' ? -e[j] : e[j];
        EXPECT_EQ(a[i * (i + 1) / 2 + j], std::ldexp(base[i * (i + 1) / 2 + j], ei + ej)) << "scale 2^" << s << " (" << i << "," << j << ")";
      }
  }
}

// X has columns 1, x1, x2 and x3 = x1 + 2 x2: with A = X'X the fourth
// pivot is rejected, its row and column are zeroed, and its coefficients
// (0, 1, 2) land in column 3 of the dependency matrix.
TEST_F(Sweep, CollinearColumnIsRejectedAndRecorded) {
  std::mt19937 rng(1);
  const int n = 4, obs = 25;
  std::vector<double> x(obs * n);
  std::uniform_real_distribution<double> u(-2, 2);
  for (int r = 0; r < obs; ++r) {
    x[r * n] = 1;
    x[r * n + 1] = u(rng);
    x[r * n + 2] = u(rng);
    x[r * n + 3] = x[r * n + 1] + 2 * x[r * n + 2];
  }
  std::vector<double> a(10, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      for (int r = 0; r < obs; ++r) a[pos(i, j)] += x[r * n + i] * x[r * n + j];
  const auto a0 = a;

  std::vector<double> tol(n), work(n), q(n * n, 0.0);
  compute_sweep_tolerances(tol.data(), a.data(), n, 1e-7, 1);
  const int32_t c = n;
  const SweepDependencyRecord dep{&c, q.data()};
  std::string st(n, '0');
  int swept = 0;
  for (int k = 0; k < n; ++k) swept += sweep_pivot_packed(a.data(), k, n, st.data(), work.data(), tol[k], &dep);
  EXPECT_EQ(swept, 3);
  EXPECT_EQ(st, "1110");
  for (int k = 0; k < 3; ++k) EXPECT_EQ(q[k * n + k], 1.0);
  EXPECT_EQ(q[0 * n + 3], 0.0);  // the intercept coefficient is not above the tolerance
  EXPECT_NEAR(q[1 * n + 3], 1.0, 1e-10);
  EXPECT_NEAR(q[2 * n + 3], 2.0, 1e-10);
  EXPECT_EQ(q[3 * n + 3], 0.0);
  for (int j = 0; j < n; ++j) EXPECT_EQ(a[pos(3, j)], 0.0) << j;

  // The driver finds rank 3 and, with z, zeroes the unswept row.
  auto b = a0;
  std::string st2(n, '1');
  double logdet = 0;
  EXPECT_EQ(sweep_matrix_threaded(b.data(), 0, n - 1, n, st2.data(), nullptr, work.data(), 1e-7, &logdet, "z0",
                                  nullptr, 0),
            3);
  EXPECT_EQ(std::count(st2.begin(), st2.end(), '1'), 3);
  const int left = static_cast<int>(st2.find('0'));
  for (int j = 0; j < n; ++j) EXPECT_EQ(b[pos(left, j)], 0.0);
}

// Undoing an earlier sweep of a pivot is a successful pivot step: the row is
// not mistaken for a rejected one and zeroed.
TEST_F(Sweep, UnsweepingThroughTheDependencySweepKeepsTheMatrix) {
  std::vector<double> a = {4, 2, 3};
  std::string st = "00";
  std::vector<double> work(2);
  EXPECT_EQ(sweep_pivot_packed(a.data(), 0, 2, st.data(), work.data(), 1e-8, nullptr), 1);
  EXPECT_EQ(sweep_pivot_packed(a.data(), 0, 2, st.data(), work.data(), 1e-8, nullptr), 1);
  EXPECT_EQ(st, "00");
  EXPECT_EQ(a, (std::vector<double>{4, 2, 3}));
}

// Row 1 does not beat row 0 by more than the near-tie margin, so row 0 is
// swept first; row 1 is then (numerically) dependent and stays unswept.
TEST_F(Sweep, DriverPrefersTheEarlierRowOnNearTies) {
  std::vector<double> a = {1, 1, 1 + 1e-9, 0, 0, 0.5};
  std::string st = "000";
  std::vector<double> work(3);
  EXPECT_EQ(sweep_matrix_threaded(a.data(), 0, 2, 3, st.data(), nullptr, work.data(), 1e-8, nullptr, nullptr,
                                  nullptr, 0),
            2);
  EXPECT_EQ(st, "101");
  // A clear winner later in the range is taken first (2e-8 is above the
  // margin); the determinant of the leading block is 5e-9, so row 0 is then
  // left below the tolerance.
  std::vector<double> b = {1, std::sqrt(1 + 1.5e-8), 1 + 2e-8, 0, 0, 0.5};
  st = "000";
  EXPECT_EQ(sweep_matrix_threaded(b.data(), 0, 2, 3, st.data(), nullptr, work.data(), 1e-8, nullptr, nullptr,
                                  nullptr, 0),
            2);
  EXPECT_EQ(st, "011");
}

TEST_F(Sweep, DriverWithoutCandidatesChangesNothing) {
  std::vector<double> a = {1e-9, 0, 1e-10};
  const auto a0 = a;
  std::string st = "00";
  std::vector<double> work(3);
  double logdet = 5;
  EXPECT_EQ(sweep_matrix_threaded(a.data(), 0, 1, 2, st.data(), nullptr, work.data(), 1e-8, &logdet, nullptr, nullptr,
                                  0),
            0);
  EXPECT_EQ(a, a0);
  EXPECT_EQ(st, "00");
  EXPECT_EQ(logdet, 0);
  // Only candidates in first..last are swept; a row already swept is no candidate.
  std::vector<double> b = {4, 0, 9, 0, 0, 16};
  st = "100";
  EXPECT_EQ(sweep_matrix_threaded(b.data(), 0, 1, 3, st.data(), nullptr, work.data(), 0, &logdet, nullptr, nullptr, 0),
            1);
  EXPECT_EQ(st, "110");
  EXPECT_DOUBLE_EQ(logdet, std::log(9.0));
}

// A pivot chosen by its ratio to the saved diagonal can still fail the sweep
// tolerance (here a subnormal diagonal). It is neither counted nor added to
// the log-determinant, it is not chosen again, and z zeroes it.
TEST_F(Sweep, DriverCountsOnlyPivotsReallySwept) {
  std::vector<double> a = {2, 0, 1e-310, 0, 0, 3};
  std::vector<double> diag(3), work(3);
  std::string st = "000";
  double logdet = 0;
  EXPECT_EQ(sweep_matrix_threaded(a.data(), 0, 2, 3, st.data(), diag.data(), work.data(), 1e-8, &logdet, "d",
                                  nullptr, 0),
            2);
  EXPECT_EQ(st, "101");
  EXPECT_DOUBLE_EQ(logdet, std::log(6.0));
  EXPECT_EQ(a[pos(1, 1)], 1e-310);
  EXPECT_EQ(sweep_matrix_threaded(a.data(), 0, 2, 3, st.data(), diag.data(), work.data(), 1e-8, &logdet, "dz0",
                                  nullptr, 0),
            2);
  EXPECT_EQ(a[pos(1, 1)], 0.0);
  // With f only a saved diagonal of 0 is flushed, and its row is never
  // chosen; a tiny one (a column in small units) is kept and chosen by its
  // ratio to itself like any other.
  std::vector<double> b = {2, 0, 1e-17, 0, 0, 3};
  st = "000";
  EXPECT_EQ(sweep_matrix_threaded(b.data(), 0, 2, 3, st.data(), diag.data(), work.data(), 1e-8, nullptr, "df",
                                  nullptr, 0),
            3);
  EXPECT_EQ(diag[1], 1e-17);
  EXPECT_EQ(st, "111");
  std::vector<double> z = {2, 0, 0, 0, 0, 3};
  st = "000";
  EXPECT_EQ(sweep_matrix_threaded(z.data(), 0, 2, 3, st.data(), diag.data(), work.data(), 1e-8, nullptr, "df",
                                  nullptr, 0),
            2);
  EXPECT_EQ(diag[1], 0.0);
  EXPECT_EQ(st, "101");
}

TEST_F(Sweep, OrderBeyondTheLimitStops) {
  std::vector<double> work(1);
  std::string st = "0";
  numtest::expect_stop(
      [&] {
        sweep_matrix_threaded(nullptr, 0, 0, 46342, st.data(), nullptr, work.data(), 0, nullptr, nullptr, nullptr, 0);
      },
      112, "exceeds the largest supported order");
}

}  // namespace
