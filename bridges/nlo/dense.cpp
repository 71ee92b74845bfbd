// Dense kernels of the bridge: the symmetric eigen-decomposition behind the
// null-space bases, the multipliers and every Newton-type step. It is the
// bridge's own code (Householder reduction to tridiagonal form, then the
// implicit QL iteration), not a library call: the matrices are small, and a
// library routine whose work buffer is refused under an address-space limit
// may retry for ever instead of failing. The same arithmetic runs with and
// without a limit, so results do not depend on it.
#include <algorithm>
#include <cmath>
#include <vector>

#include "bridges/nlo/nlo.h"

namespace nlo {

namespace {

// Reduces the symmetric matrix in v (column-major, lower triangle read) to
// tridiagonal form by Householder reflections from the last row up, and
// leaves the product of the reflections in v: diagonal in d, subdiagonal in
// e[1..n-1] (e[0] = 0).
void reduce_to_tridiagonal(double* v, int32_t n, double* d, double* e) {
  auto at = [v, n](int32_t row, int32_t col) -> double& {
    return v[static_cast<size_t>(col) * static_cast<size_t>(n) + static_cast<size_t>(row)];
  };
  for (int32_t j = 0; j < n; ++j) d[j] = at(n - 1, j);
  for (int32_t i = n - 1; i > 0; --i) {
    // Row i to the left of the diagonal is in d[0..i-1]; scale it so that
    // its squares can neither overflow nor vanish.
    double scale = 0.0, h = 0.0;
    for (int32_t k = 0; k < i; ++k) scale += std::fabs(d[k]);
    if (scale == 0.0) {
      e[i] = d[i - 1];
      for (int32_t j = 0; j < i; ++j) {
        d[j] = at(i - 1, j);
        at(i, j) = 0.0;
        at(j, i) = 0.0;
      }
    } else {
      for (int32_t k = 0; k < i; ++k) {
        d[k] /= scale;
        h += d[k] * d[k];
      }
      double f = d[i - 1];
      double g = std::sqrt(h);
      if (f > 0) g = -g;
      e[i] = scale * g;
      h -= f * g;
      d[i - 1] = f - g;
      for (int32_t j = 0; j < i; ++j) e[j] = 0.0;
      // e = A u over the leading i x i block (its lower triangle).
      for (int32_t j = 0; j < i; ++j) {
        f = d[j];
        at(j, i) = f;
        g = e[j] + at(j, j) * f;
        for (int32_t k = j + 1; k < i; ++k) {
          g += at(k, j) * d[k];
          e[k] += at(k, j) * f;
        }
        e[j] = g;
      }
      f = 0.0;
      for (int32_t j = 0; j < i; ++j) {
        e[j] /= h;
        f += e[j] * d[j];
      }
      const double hh = f / (h + h);
      for (int32_t j = 0; j < i; ++j) e[j] -= hh * d[j];
      // The rank-two update of the block, A -= u q' + q u'.
      for (int32_t j = 0; j < i; ++j) {
        f = d[j];
        g = e[j];
        for (int32_t k = j; k < i; ++k) at(k, j) -= f * e[k] + g * d[k];
        d[j] = at(i - 1, j);
        at(i, j) = 0.0;
      }
    }
    d[i] = h;
  }
  // Accumulate the reflections (stored in the columns above the diagonal).
  for (int32_t i = 0; i < n - 1; ++i) {
    at(n - 1, i) = at(i, i);
    at(i, i) = 1.0;
    const double h = d[i + 1];
    if (h != 0.0) {
      for (int32_t k = 0; k <= i; ++k) d[k] = at(k, i + 1) / h;
      for (int32_t j = 0; j <= i; ++j) {
        double g = 0.0;
        for (int32_t k = 0; k <= i; ++k) g += at(k, i + 1) * at(k, j);
        for (int32_t k = 0; k <= i; ++k) at(k, j) -= g * d[k];
      }
    }
    for (int32_t k = 0; k <= i; ++k) at(k, i + 1) = 0.0;
  }
  for (int32_t j = 0; j < n; ++j) {
    d[j] = at(n - 1, j);
    at(n - 1, j) = 0.0;
  }
  at(n - 1, n - 1) = 1.0;
  e[0] = 0.0;
}

// Diagonalizes the tridiagonal matrix (d, e from the reduction) by the
// implicit QL iteration with Wilkinson-type shifts, applying each rotation
// to the columns of v. False when an eigenvalue has not split off after 30
// iterations on average per eigenvalue.
bool diagonalize_tridiagonal(double* v, int32_t n, double* d, double* e) {
  auto at = [v, n](int32_t row, int32_t col) -> double& {
    return v[static_cast<size_t>(col) * static_cast<size_t>(n) + static_cast<size_t>(row)];
  };
  for (int32_t i = 1; i < n; ++i) e[i - 1] = e[i];
  e[n - 1] = 0.0;
  const double eps = std::ldexp(1.0, -52);
  const int64_t max_iterations = 30 * static_cast<int64_t>(n);
  int64_t iterations = 0;
  double shift_total = 0.0, largest = 0.0;
  for (int32_t l = 0; l < n; ++l) {
    largest = std::max(largest, std::fabs(d[l]) + std::fabs(e[l]));
    // The first negligible subdiagonal element at or after l (e[n-1] is 0).
    int32_t m = l;
    while (m < n - 1 && std::fabs(e[m]) > eps * largest) ++m;
    if (m > l) {
      do {
        if (++iterations > max_iterations) return false;
        // Shift from the leading 2 x 2 block.
        double g = d[l];
        double p = (d[l + 1] - g) / (2.0 * e[l]);
        double r = std::hypot(p, 1.0);
        if (p < 0) r = -r;
        d[l] = e[l] / (p + r);
        d[l + 1] = e[l] * (p + r);
        const double dl1 = d[l + 1];
        double h = g - d[l];
        for (int32_t i = l + 2; i < n; ++i) d[i] -= h;
        shift_total += h;
        // The QL sweep from m up to l.
        p = d[m];
        double c = 1.0, c2 = 1.0, c3 = 1.0, s = 0.0, s2 = 0.0;
        const double el1 = e[l + 1];
        for (int32_t i = m - 1; i >= l; --i) {
          c3 = c2;
          c2 = c;
          s2 = s;
          g = c * e[i];
          h = c * p;
          r = std::hypot(p, e[i]);
          e[i + 1] = s * r;
          s = e[i] / r;
          c = p / r;
          p = c * d[i] - s * g;
          d[i + 1] = h + s * (c * g + s * d[i]);
          for (int32_t k = 0; k < n; ++k) {
            h = at(k, i + 1);
            at(k, i + 1) = s * at(k, i) + c * h;
            at(k, i) = c * at(k, i) - s * h;
          }
        }
        p = -s * s2 * c3 * el1 * e[l] / dl1;
        e[l] = s * p;
        d[l] = c * p;
      } while (std::fabs(e[l]) > eps * largest);
    }
    d[l] += shift_total;
    e[l] = 0.0;
  }
  return true;
}

}  // namespace

bool symmetric_eigen(std::vector<double>& a, int32_t n, std::vector<double>& w) {
  w.assign(static_cast<size_t>(std::max(n, 1)), 0.0);
  if (n <= 0) return n == 0;
  const size_t size = static_cast<size_t>(n) * static_cast<size_t>(n);
  if (a.size() < size) return false;
  // A non-finite element would keep the iteration from ever splitting.
  for (int32_t j = 0; j < n; ++j)
    for (int32_t i = j; i < n; ++i)
      if (!std::isfinite(a[static_cast<size_t>(j) * n + i])) return false;
  std::vector<double> e(static_cast<size_t>(n));
  reduce_to_tridiagonal(a.data(), n, w.data(), e.data());
  if (!diagonalize_tridiagonal(a.data(), n, w.data(), e.data())) return false;
  // Ascending eigenvalues, their vectors moved with them.
  for (int32_t i = 0; i < n - 1; ++i) {
    int32_t k = i;
    for (int32_t j = i + 1; j < n; ++j)
      if (w[j] < w[k]) k = j;
    if (k == i) continue;
    std::swap(w[i], w[k]);
    std::swap_ranges(a.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(i) * n),
                     a.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(i + 1) * n),
                     a.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(k) * n));
  }
  return true;
}

}  // namespace nlo
