// The optimisation bridge's own symmetric eigen-decomposition against
// LAPACK's dsyev (linked here as an independent reference only): the same
// eigenvalues in ascending order, orthonormal vectors that satisfy
// A v = lambda v, the vector of each simple eigenvalue the reference's up to
// sign, and false for a matrix with a non-finite element.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "bridges/nlo/nlo.h"

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info);

namespace {

using Matrix = std::vector<double>;  // column-major, n x n

double& at(Matrix& a, int n, int i, int j) { return a[static_cast<size_t>(j) * n + i]; }

// LAPACK's eigenvalues (ascending) and vectors of a.
void reference(Matrix a, int n, Matrix* vectors, std::vector<double>* values) {
  values->assign(static_cast<size_t>(n), 0.0);
  int info = 0, lwork = -1;
  double query = 0;
  dsyev_("V", "L", &n, a.data(), &n, values->data(), &query, &lwork, &info);
  ASSERT_EQ(info, 0);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<size_t>(lwork));
  dsyev_("V", "L", &n, a.data(), &n, values->data(), work.data(), &lwork, &info);
  ASSERT_EQ(info, 0);
  *vectors = a;
}

double next_uniform(uint64_t* state) {
  *state = *state * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<double>(*state >> 11) / 9007199254740992.0 - 0.5;
}

// Q diag(values) Q' for a random orthogonal Q (Gram-Schmidt of random
// columns), so that the spectrum, repeated values included, is chosen.
Matrix with_spectrum(const std::vector<double>& values, uint64_t seed) {
  const int n = static_cast<int>(values.size());
  Matrix q(static_cast<size_t>(n) * n);
  for (double& v : q) v = next_uniform(&seed);
  for (int j = 0; j < n; ++j) {
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < j; ++k) {
        double d = 0;
        for (int i = 0; i < n; ++i) d += at(q, n, i, k) * at(q, n, i, j);
        for (int i = 0; i < n; ++i) at(q, n, i, j) -= d * at(q, n, i, k);
      }
    double norm = 0;
    for (int i = 0; i < n; ++i) norm += at(q, n, i, j) * at(q, n, i, j);
    for (int i = 0; i < n; ++i) at(q, n, i, j) /= std::sqrt(norm);
  }
  Matrix a(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k) at(a, n, i, j) += at(q, n, i, k) * values[k] * at(q, n, j, k);
  for (int i = 0; i < n; ++i)  // exactly symmetric
    for (int j = 0; j < i; ++j) at(a, n, j, i) = at(a, n, i, j);
  return a;
}

Matrix random_symmetric(int n, uint64_t seed, double scale) {
  Matrix a(static_cast<size_t>(n) * n);
  for (int j = 0; j < n; ++j)
    for (int i = j; i < n; ++i) at(a, n, i, j) = at(a, n, j, i) = scale * next_uniform(&seed);
  return a;
}

// M'M for rows of the working set that are not independent: the pattern
// of the null-space basis (a zero eigenvalue of multiplicity n - rank).
Matrix cross_product_of_rows(int n, int rows, uint64_t seed) {
  Matrix m(static_cast<size_t>(rows) * n);
  for (double& v : m) v = std::round(4 * next_uniform(&seed));
  for (int i = 0; i < n; ++i) m[static_cast<size_t>(rows - 1) * n + i] = m[i] + m[static_cast<size_t>(n) + i];
  Matrix a(static_cast<size_t>(n) * n, 0.0);
  for (int r = 0; r < rows; ++r)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) at(a, n, i, j) += m[static_cast<size_t>(r) * n + i] * m[static_cast<size_t>(r) * n + j];
  return a;
}

Matrix diagonal(const std::vector<double>& values) {
  const int n = static_cast<int>(values.size());
  Matrix a(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) at(a, n, i, i) = values[i];
  return a;
}

struct Case {
  std::string name;
  int n;
  Matrix a;
};

TEST(SymmetricEigen, AgreesWithLapackAndKeepsItsContract) {
  std::vector<Case> cases = {
      {"order 1", 1, {-3.5}},
      {"order 2", 2, {2.0, 1.0, 1.0, 2.0}},
      {"unsorted diagonal", 4, diagonal({3.0, -1.0, 2.0, -1.0})},
      {"zero matrix", 3, Matrix(9, 0.0)},
      {"random order 5", 5, random_symmetric(5, 11, 1.0)},
      {"random order 40", 40, random_symmetric(40, 12, 1.0)},
      {"random order 40 scaled 1e-150", 40, random_symmetric(40, 13, 1e-150)},
      {"random order 40 scaled 1e150", 40, random_symmetric(40, 14, 1e150)},
      {"repeated eigenvalues", 7, with_spectrum({1.0, 1.0, 1.0, 5.0, 5.0, -2.0, 1e-9}, 15)},
      {"wide spread (Hessian-like)", 6, with_spectrum({1e-8, 1e-4, 1.0, 1e2, 1e5, 1e8}, 16)},
      {"rank-deficient cross-product", 9, cross_product_of_rows(9, 4, 17)},
      {"near-identity BFGS start", 12, with_spectrum(std::vector<double>(12, 1.0), 18)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = c.n;
    Matrix ref_vectors;
    std::vector<double> ref_values;
    reference(c.a, n, &ref_vectors, &ref_values);
    double norm = 0;
    for (double v : c.a) norm = std::max(norm, std::fabs(v));
    norm *= n;
    const double tol = 1e-13 * std::max(norm, 1e-300);

    Matrix v = c.a;
    std::vector<double> w;
    ASSERT_TRUE(nlo::symmetric_eigen(v, n, w));
    ASSERT_EQ(w.size(), static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
      EXPECT_NEAR(w[k], ref_values[k], tol) << "eigenvalue " << k;
      if (k > 0) {
        EXPECT_LE(w[k - 1], w[k]);
      }
    }
    for (int j = 0; j < n; ++j) {
      // Orthonormal columns.
      for (int k = 0; k <= j; ++k) {
        double d = 0;
        for (int i = 0; i < n; ++i) d += at(v, n, i, j) * at(v, n, i, k);
        EXPECT_NEAR(d, j == k ? 1.0 : 0.0, 1e-13) << "columns " << j << ", " << k;
      }
      // A v_j = w_j v_j.
      double residual = 0;
      for (int i = 0; i < n; ++i) {
        double s = -w[j] * at(v, n, i, j);
        for (int k = 0; k < n; ++k) s += at(c.a, n, i, k) * at(v, n, k, j);
        residual = std::max(residual, std::fabs(s));
      }
      EXPECT_LE(residual, tol) << "column " << j;
      // A simple eigenvalue's vector is LAPACK's up to sign.
      const double gap = std::min(j > 0 ? w[j] - w[j - 1] : INFINITY, j + 1 < n ? w[j + 1] - w[j] : INFINITY);
      if (gap > 1e-6 * norm) {
        double d = 0;
        for (int i = 0; i < n; ++i) d += at(v, n, i, j) * at(ref_vectors, n, i, j);
        EXPECT_NEAR(std::fabs(d), 1.0, 1e-10) << "column " << j;
      }
    }
  }
}

TEST(SymmetricEigen, EmptyAndNonFiniteMatrices) {
  Matrix a;
  std::vector<double> w;
  EXPECT_TRUE(nlo::symmetric_eigen(a, 0, w));
  EXPECT_EQ(w, std::vector<double>{0.0});  // callers read w[max(n, 1) - 1]
  for (double bad : {NAN, INFINITY, -INFINITY}) {
    Matrix b = {1.0, bad, bad, 2.0};
    EXPECT_FALSE(nlo::symmetric_eigen(b, 2, w)) << bad;
  }
}

}  // namespace
