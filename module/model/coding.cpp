// CLASS parameterization coding and the coding matrices of the orthogonal
// parameterizations. The plain codes are computed from the level position;
// the orthogonal ones copy a row of the matrix built here once per BY group:
// the base coding, centred, orthonormalized and scaled to sum of squares n.
#include "module/model/coding.h"

#include <cmath>
#include <cstring>

#include "module/frame/host_access.h"
#include "module/numeric/packed.h"
#include "module/numeric/qr.h"

namespace {

constexpr double kDropTolerance = 1.110223024625157e-13;
constexpr double kTinyNorm = 1.491668147e-154;

// Orthogonal polynomial columns of degrees 1 .. n-1 over the points x,
// orthonormal and orthogonal to the constant, each with a positive leading
// coefficient: the columns that Gram-Schmidt makes of the centred powers
// x, x^2, ..., built stably. The points are first centred and scaled to
// [-1, 1] (the same polynomial spaces), and each new column is the previous
// one times the points, orthogonalized twice against all earlier columns,
// so that neither large values nor many levels lose columns to rounding.
void orthogonal_polynomials(const double* x, double* q, int32_t n, double* work) {
  const int32_t cols = n - 1;
  double mean = 0;
  for (int32_t i = 0; i < n; ++i) mean += x[i];
  mean /= n;
  double spread = 0;
  for (int32_t i = 0; i < n; ++i) spread = std::fmax(spread, std::fabs(x[i] - mean));
  double* t = work;          // scaled points
  double* v = work + n;      // column being built
  for (int32_t i = 0; i < n; ++i) t[i] = spread > 0 ? (x[i] - mean) / spread : 0.0;
  const double constant = 1.0 / std::sqrt(static_cast<double>(n));
  for (int32_t j = 0; j < cols; ++j) {
    for (int32_t i = 0; i < n; ++i) v[i] = t[i] * (j == 0 ? 1.0 : q[i * cols + j - 1]);
    const double start = compute_euclidean_norm(n, 1, v);
    for (int pass = 0; pass < 2; ++pass) {
      double s = 0;
      for (int32_t i = 0; i < n; ++i) s += v[i] * constant;
      for (int32_t i = 0; i < n; ++i) v[i] -= s * constant;
      for (int32_t k = 0; k < j; ++k) {
        s = 0;
        for (int32_t i = 0; i < n; ++i) s += v[i] * q[i * cols + k];
        for (int32_t i = 0; i < n; ++i) v[i] -= s * q[i * cols + k];
      }
    }
    const double b = compute_euclidean_norm(n, 1, v);
    const bool kept = start > kTinyNorm && b > kDropTolerance * start;
    for (int32_t i = 0; i < n; ++i) q[i * cols + j] = kept ? v[i] / b : 0.0;
  }
}

double* take(MemoryPool* pool, int64_t bytes) {
  return static_cast<double*>(alloc_or_stop(pool, bytes, kPoolZeroed));
}

bool needs_matrix(int32_t param) {
  return param == kParamOrthEffect || param == kParamOrthRef || param == kParamOrthPoly ||
         param == kParamOrthOrdinal || param == kParamOrthBathtub;
}

}  // namespace

double* build_coding_matrix(MemoryPool* pool, const DesignVariable* v, int32_t n, int32_t r) {
  if (n <= 1 || !needs_matrix(v->param)) return nullptr;
  const int64_t bytes = 8 * static_cast<int64_t>(n) * (n - 1);
  if (bytes > 2147483647) {
    host_issue_message(172, 405);
    host_stop_procedure(kStopSetupFailure, 0);
    return nullptr;
  }
  const int32_t m = n - 1;
  double* matrix = take(pool, bytes);
  MemoryPool* global = g_service_vector->global_pool;
  double* work = take(global, bytes);

  if (v->param == kParamOrthPoly) {
    double* points = take(global, 8 * static_cast<int64_t>(n) * 3);
    const bool character = v->descriptor != nullptr && v->descriptor->type == 2;
    const double half = (n - 1) / 2.0;
    for (int32_t i = 0; i < n; ++i) points[i] = character ? (i - half) / half : v->levels[i].value;
    orthogonal_polynomials(points, work, n, points + n);
    free_from_pool(global, points);
  } else {
    for (int32_t i = 0; i < n; ++i) {
      double* row = work + static_cast<int64_t>(i) * m;
      switch (v->param) {
        case kParamOrthEffect:
        case kParamOrthRef:
          if (i < r) row[i] = 1;
          else if (i > r) row[i - 1] = 1;
          else if (v->param == kParamOrthEffect)
            for (int32_t k = 0; k < m; ++k) row[k] = -1;
          break;
        case kParamOrthOrdinal:
          for (int32_t k = 0; k < i; ++k) row[k] = 1;
          break;
        default: {  // ORTHBATHTUB
          const double d = std::sqrt(1.5 * n / (static_cast<double>(n) * n - 1));
          for (int32_t k = 0; k < m; ++k) row[k] = k < i ? d : -d;
          break;
        }
      }
    }
    for (int32_t k = 0; k < m; ++k) {
      double mean = 0;
      for (int32_t i = 0; i < n; ++i) mean += work[i * m + k];
      mean /= n;
      for (int32_t i = 0; i < n; ++i) work[i * m + k] -= mean;
    }
    // Modified Gram-Schmidt into a second matrix; the triangular factor is
    // not needed.
    double* q = take(global, 8 * static_cast<int64_t>(n) * m);
    double* t = take(global, 8 * (static_cast<int64_t>(m) * (m + 1) / 2));
    orthonormalize_packed(n, m, work, q, t);
    std::memcpy(work, q, 8 * static_cast<size_t>(n) * m);
    free_from_pool(global, t);
    free_from_pool(global, q);
  }
  const double root = std::sqrt(static_cast<double>(n));
  for (int64_t i = 0; i < static_cast<int64_t>(n) * m; ++i) matrix[i] = work[i] * root;
  free_from_pool(global, work);
  return matrix;
}

void code_class_level(const DesignVariable* v, double* out, int32_t level, int32_t m, double s) {
  if (m <= 0) return;
  for (int32_t k = 0; k < m; ++k) out[k] = 0.0;
  const int32_t r = v->ref_index;
  switch (v->param) {
    case kParamEffect:
    case kParamReference:
      if (level < r) out[level] = s;
      else if (level > r) out[level - 1] = s;
      else if (v->param == kParamEffect)
        for (int32_t k = 0; k < m; ++k) out[k] = -s;
      return;
    case kParamPolynomial: {
      const bool character = v->descriptor != nullptr && v->descriptor->type == 2;
      const double value = character ? level + 1.0 : v->levels[level].value;
      if (value == 0.0) return;  // a missing value counts as non-zero
      for (int32_t k = 0; k < m; ++k) out[k] = s * std::pow(value, k + 1);
      return;
    }
    case kParamOrdinal:
      for (int32_t k = 0; k < level && k < m; ++k) out[k] = s;
      return;
    case kParamBathtub: {
      const double n = m + 1.0;
      const double d = s * std::sqrt(1.5 * n / (n * n - 1));
      for (int32_t k = 0; k < m; ++k) out[k] = k < level ? d : -d;
      return;
    }
    default:
      // A matrix code without a matrix (GLM coding of one variable in a
      // full-rank design) codes every level as zeros.
      if (v->coding == nullptr) return;
      for (int32_t k = 0; k < m; ++k) out[k] = s * v->coding[static_cast<int64_t>(level) * m + k];
      return;
  }
}
