// Shared helpers of the numerical-library tests: random symmetric positive
// definite matrices in packed storage, packed/full conversions in long
// double, the reference LAPACK routines used as independent references, and
// a check that a call stopped the step with a given log text.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/host.h"
#include "host/log/log.h"

extern "C" {
// Reference LAPACK (packed Cholesky factor and inverse). 'U' packed storage
// is the upper triangle by columns, the same memory as our lower triangle by
// rows.
void dpptrf_(const char* uplo, const int* n, double* ap, int* info, size_t uplo_len);
void dpptri_(const char* uplo, const int* n, double* ap, int* info, size_t uplo_len);
}

namespace numtest {

// Relative error (absolute when the reference is 0).
inline double rel(double got, double want) { return want == 0 ? std::fabs(got) : std::fabs(got / want - 1); }

// The worst error a test saw, printed when the test ends.
struct Worst {
  const char* what;
  double value = 0;
  void see(double e) { value = std::fmax(value, e); }
  ~Worst() { std::printf("[ worst ] %s: %.3g\n", what, value); }
};

using LMatrix = std::vector<std::vector<long double>>;

inline int64_t pos(int64_t i, int64_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

inline LMatrix unpack(const std::vector<double>& packed, int n) {
  LMatrix m(n, std::vector<long double>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) m[i][j] = packed[pos(i, j)];
  return m;
}

// A = B B' + n I with B uniform on (-1, 1): positive definite and well
// conditioned.
inline std::vector<double> random_spd(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> b(static_cast<size_t>(n) * n);
  for (auto& v : b) v = u(rng);
  std::vector<double> a(static_cast<size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      long double s = i == j ? n : 0;
      for (int k = 0; k < n; ++k) s += static_cast<long double>(b[i * n + k]) * b[j * n + k];
      a[pos(i, j)] = static_cast<double>(s);
    }
  return a;
}

inline std::vector<double> random_vector(int n, std::mt19937& rng, double lo = -1.0, double hi = 1.0) {
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(n);
  for (auto& x : v) x = u(rng);
  return v;
}

// Inverse by reference LAPACK: Cholesky factor then inverse, in place.
inline std::vector<double> lapack_inverse(std::vector<double> a, int n) {
  int info = 0;
  dpptrf_("U", &n, a.data(), &info, 1);
  EXPECT_EQ(info, 0);
  dpptri_("U", &n, a.data(), &info, 1);
  EXPECT_EQ(info, 0);
  return a;
}

// Runs f, expects it to stop the step with `code` and the log to gain an
// ERROR containing `text`.
template <class F>
void expect_stop(F f, int32_t code, const std::string& text) {
  const size_t before = host::log::entries().size();
  bool stopped = false;
  try {
    f();
  } catch (const host::StepStop& stop) {
    stopped = true;
    EXPECT_EQ(stop.code, code);
  }
  EXPECT_TRUE(stopped);
  const auto& entries = host::log::entries();
  int errors = 0;
  bool found = false;
  // The text is the ERROR's, or that of a NOTE after it (the routine and
  // exception of a floating-point fault).
  for (size_t i = before; i < entries.size(); ++i) {
    if (entries[i].severity == host::log::kError) ++errors;
    else if (entries[i].severity != host::log::kNote || errors == 0) continue;
    if (entries[i].text.find(text) != std::string::npos) found = true;
  }
  EXPECT_EQ(errors, 1);
  EXPECT_TRUE(found) << "no ERROR (or NOTE after it) containing: " << text;
}

}  // namespace numtest
