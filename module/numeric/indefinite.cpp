// Symmetric indefinite factorization A = U D U' on the packed lower triangle
// (rows from the bottom up) and the matching solve. Element (i, j), j <= i,
// lies at i(i+1)/2 + j; the factor's multipliers overwrite the entries left
// of the diagonal.
#include "module/numeric/indefinite.h"

#include <cmath>
#include <utility>

namespace {

// The Bunch-Kaufman threshold, which balances the element growth of two 1 by 1 steps against one 2
// by 2 step.
constexpr double kAlpha = 0.6403882032022076;  // (1 + sqrt 17) / 8
constexpr double kTiny = 2.225073858507202e-308;

struct Packed {
  double* a;
  // Takes the indices in either order; (2, 1) and (1, 2) both map to 3 + 1 = 4.
  double& operator()(int64_t i, int64_t j) const { return i >= j ? a[i * (i + 1) / 2 + j] : a[j * (j + 1) / 2 + i]; }
};

// Symmetric exchange of rows and columns p and q (p < q <= k) within the
// leading (k+1) by (k+1) part.
void interchange(Packed A, int64_t p, int64_t q, int64_t k) {
  if (p == q) return;
  if (p > q) std::swap(p, q);
  for (int64_t j = 0; j < p; ++j) std::swap(A(p, j), A(q, j));
  for (int64_t j = p + 1; j < q; ++j) std::swap(A(j, p), A(q, j));
  for (int64_t j = q + 1; j <= k; ++j) std::swap(A(j, p), A(j, q));
  std::swap(A(p, p), A(q, q));
}

// Keeps a nonzero mantissa between 1 and 10 in size: 2.5 times 8 becomes 2.0 with the exponent
// raised by one. Once it is set to 0, later factors leave it 0.
void scale_determinant(DeterminantAndInertia* r, double d) {
  r->mantissa *= d;
  if (std::fabs(r->mantissa) <= kTiny) {
    r->mantissa = 0.0;
    r->exponent = 1.0;
    return;
  }
  while (r->mantissa != 0.0 && std::fabs(r->mantissa) < 1.0) {
    r->mantissa *= 10.0;
    r->exponent -= 1.0;
  }
  while (std::fabs(r->mantissa) >= 10.0) {
    r->mantissa /= 10.0;
    r->exponent += 1.0;
  }
}

}  // namespace

int32_t factor_packed_symmetric(int32_t n, double t, DeterminantAndInertia* record, double* packed,
                                int32_t* pivots) {
  Packed A{packed};
  int32_t count = 0;
  int64_t k = int64_t{n} - 1;
  while (k >= 0) {
    if (k == 0) {
      pivots[0] = 0;
      if (std::fabs(A(0, 0)) <= t) ++count;
      break;
    }
    const double absakk = std::fabs(A(k, k));
    double colmax = 0.0;
    int64_t imax = 0;
    for (int64_t j = 0; j < k; ++j) {
      const double v = std::fabs(A(k, j));
      if (v > colmax) {
        colmax = v;
        imax = j;
      }
    }
    int block = 1;
    bool swap = false;
    // A diagonal that is large enough against its row is used in place, which also covers a row of
    // zeros. Otherwise row imax is examined; its rowmax includes A(k, imax), so it is at least
    // colmax and the division below is by a positive number.
    if (!(absakk >= kAlpha * colmax)) {
      double rowmax = 0.0;
      for (int64_t j = 0; j < imax; ++j) rowmax = std::fmax(rowmax, std::fabs(A(imax, j)));
      for (int64_t j = imax + 1; j <= k; ++j) rowmax = std::fmax(rowmax, std::fabs(A(j, imax)));
      if (std::fabs(A(imax, imax)) >= kAlpha * rowmax) {
        swap = true;
      } else if (absakk >= kAlpha * colmax * (colmax / rowmax)) {
        swap = false;
      } else {
        block = 2;
        swap = imax != k - 1;
      }
    }
    // Negligible rows are counted and passed over with no elimination, since dividing by such a
    // pivot would blow up the remaining rows.
    if (std::fmax(absakk, colmax) <= t) {
      pivots[k] = static_cast<int32_t>(k);
      ++count;
      if (block == 2) {
        pivots[k - 1] = static_cast<int32_t>(k - 1);
        ++count;
      }
      k -= block;
      continue;
    }
    if (block == 1) {
      if (swap) interchange(A, imax, k, k);
      const double r = 1.0 / A(k, k);
      // j must descend: updating row j reads entries 0 to j of row k, and the multiplier
      // overwrites entry j only afterwards. Going upwards would read multipliers as matrix
      // entries.
      for (int64_t j = k - 1; j >= 0; --j) {
        const double m = -A(k, j) * r;
        const double* rowk = packed + k * (k + 1) / 2;
        double* rowj = packed + j * (j + 1) / 2;
        for (int64_t i = 0; i <= j; ++i) rowj[i] += m * rowk[i];
        A(k, j) = m;
      }
      pivots[k] = static_cast<int32_t>(swap ? imax : k);
      k -= 1;
    } else {
      if (swap) interchange(A, imax, k - 1, k);
      if (k >= 2) {
        const double w = 1.0 / A(k, k - 1);
        const double ak = A(k, k) * w, akm1 = A(k - 1, k - 1) * w;
        // The failed pivot tests hold |ak * akm1| below kAlpha squared, about 0.41, so this
        // divisor is at least about 0.59.
        const double d = 1.0 / (1.0 - ak * akm1);
        const double* rowk = packed + k * (k + 1) / 2;
        const double* rowk1 = packed + (k - 1) * k / 2;
        for (int64_t j = k - 2; j >= 0; --j) {
          const double bk = A(k, j) * w, bkm1 = A(k - 1, j) * w;
          const double mk = (akm1 * bk - bkm1) * d, mkm1 = (ak * bkm1 - bk) * d;
          double* rowj = packed + j * (j + 1) / 2;
          for (int64_t i = 0; i <= j; ++i) rowj[i] += rowk[i] * mk + rowk1[i] * mkm1;
          A(k, j) = mk;
          A(k - 1, j) = mkm1;
        }
      }
      // ~(k-1) equals -k, so both forms encode the row exchanged with k - 1. Both entries carry
      // the code, letting either scan direction recognise the block.
      const int32_t v = swap ? ~static_cast<int32_t>(imax) : -static_cast<int32_t>(k);
      pivots[k] = pivots[k - 1] = v;
      k -= 2;
    }
  }

  if (record) {
    record->mantissa = 1.0;
    record->exponent = record->positive = record->negative = record->negligible = 0.0;
    for (int64_t r = 0; r < n;) {
      const bool pair = pivots[r] < 0 && r + 1 < n;
      double d[2];
      int m = 1;
      if (!pair) {
        d[0] = A(r, r);
      } else {
        // The block's determinant is split as d[0] * s, which avoids multiplying two large entries
        // directly. For the block with diagonal 0, 0 and off-diagonal 1 this gives -1 and 1:
        // determinant -1, one negative and one positive.
        const double s = std::fabs(A(r + 1, r));
        d[0] = s > kTiny ? (A(r, r) / s) * A(r + 1, r + 1) - s : 0.0;
        d[1] = s;
        m = 2;
      }
      for (int i = 0; i < m; ++i) {
        if (count == 0) scale_determinant(record, d[i]);
        if (std::fabs(d[i]) <= t) record->negligible += 1.0;
        else if (d[i] > 0.0) record->positive += 1.0;
        else record->negative += 1.0;
      }
      r += m;
    }
    // With any negligible pivot the determinant is reported as 0 and 0; the inertia counts stay
    // valid.
    if (count > 0) record->mantissa = record->exponent = 0.0;
  }
  return count;
}

void solve_packed_symmetric(int32_t n, int32_t m, int32_t stride, const double* packed, double* rhs,
                            const int32_t* p) {
  auto A = [packed](int64_t i, int64_t j) { return packed[i * (i + 1) / 2 + j]; };
  for (int32_t c = 0; c < m; ++c) {
    auto b = [rhs, stride, c](int64_t r) -> double& { return rhs[r * stride + c]; };
    // Backward pass: apply the inverse of U, then of D.
    for (int64_t k = int64_t{n} - 1; k >= 0;) {
      if (p[k] >= 0) {
        if (k >= 1) {
          // Exchange first, then eliminate, in the order the factorization used. The multipliers
          // were stored negated, so they are added.
          if (p[k] != k) std::swap(b(k), b(p[k]));
          for (int64_t j = 0; j < k; ++j) b(j) += A(k, j) * b(k);
        }
        b(k) = b(k) / A(k, k);
        k -= 1;
      } else {
        if (k >= 2) {
          const int64_t q = ~p[k];
          if (q != k - 1) std::swap(b(k - 1), b(q));
          for (int64_t j = 0; j < k - 1; ++j) b(j) += A(k, j) * b(k) + A(k - 1, j) * b(k - 1);
        }
        const double w = 1.0 / A(k, k - 1);
        const double ak = A(k, k) * w, akm1 = A(k - 1, k - 1) * w;
        const double bk = b(k) * w, bkm1 = b(k - 1) * w;
        // The sign is opposite to that of d in the factorization, because this solves with the
        // block while the stored multipliers are negated.
        const double d = 1.0 / (ak * akm1 - 1.0);
        b(k) = (akm1 * bk - bkm1) * d;
        b(k - 1) = (ak * bkm1 - bk) * d;
        k -= 2;
      }
    }
    // Forward pass: apply the inverse of U'.
    for (int64_t k = 0; k < n;) {
      if (p[k] >= 0) {
        if (k >= 1) {
          double s = 0.0;
          // Rows below k already hold final values, so the transposed multipliers can be applied
          // as a dot product. The exchange comes after the sum, undoing the steps in reverse
          // order.
          for (int64_t j = 0; j < k; ++j) s += A(k, j) * b(j);
          b(k) += s;
          if (p[k] != k) std::swap(b(k), b(p[k]));
        }
        k += 1;
      } else {
        if (k >= 1) {
          double s0 = 0.0, s1 = 0.0;
          // Stops before k for both rows: A(k + 1, k) belongs to D, not to the multipliers.
          for (int64_t j = 0; j < k; ++j) {
            s0 += A(k, j) * b(j);
            s1 += A(k + 1, j) * b(j);
          }
          b(k) += s0;
          b(k + 1) += s1;
          const int64_t q = ~p[k];
          if (q != k) std::swap(b(k), b(q));
        }
        k += 2;
      }
    }
  }
}
