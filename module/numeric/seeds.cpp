// Seed-point selection (see seeds.h). Distances are squared Euclidean; each
// sum stops as soon as it reaches the bound it is compared with. The nearest
// seed of seed i is always taken among seeds with a smaller index, so the
// smallest nearest distance names the closest pair of the set.
#include "module/numeric/seeds.h"

#include "module/frame/text.h"

namespace {

// Offers one weighted point at a time to a growing set of at most k seeds, which may add it, merge
// it into its nearest seed, let it replace a seed or ignore it. The nearest seed is found first;
// the last digit of mode and the radius then choose the action. The caller holds the set between
// calls, and its arrays need room for k + 1 seeds because replacement uses the slot after the last
// one.
constexpr double kLargest = 1.7976931348623157e308;

// Squared distance, abandoned (returning a value >= bound) once it reaches
// the bound.
double distance(const double* a, const double* b, int32_t p, double bound) {
  double s = 0.0;
  for (int32_t c = 0; c < p; ++c) {
    const double d = a[c] - b[c];
    s += d * d;
    if (s >= bound) return s;
  }
  return s;
}

struct SeedSet {
  int32_t p;
  int32_t* nearest;
  double* nearest_distance;
  double* weights;
  double* seeds;
  double* row(int64_t i) const { return seeds + i * p; }
};

}  // namespace

int32_t select_seed_points(int32_t mode, int32_t p, int32_t k, double r2, double w, const double* x,
                           int32_t* nearest, double* nearest_distance, double* weights, double* seeds,
                           int32_t* count) {
  if (!(w > 0.0) || has_missing_value(x, p)) return 1;
  // Mode 23 gives m = 3 and d = 2: seeds 0 and 1 are then neither merged into nor replaced.
  const int32_t m = mode % 10, d = mode / 10;
  SeedSet s{p, nearest, nearest_distance, weights, seeds};
  const int32_t n = *count;

  // Nearest seed g at squared distance f.
  int32_t g = 0;
  double f = kLargest;
  for (int32_t i = 0; i < n; ++i) {
    const double dist = distance(x, s.row(i), p, f);
    if (dist < f) {
      f = dist;
      g = i;
      if ((m == 0 || m == 2) && dist <= r2) return 0;
    }
  }

  auto merge = [&](int32_t into) {
    // The old weight is needed until every coordinate is averaged: weight 3 at 2 and weight 1 at 6
    // give 3.
    const double total = weights[into] + w;
    double* c = s.row(into);
    for (int32_t j = 0; j < p; ++j) c[j] = (weights[into] * c[j] + w * x[j]) / total;
    weights[into] = total;
    return 0;
  };

  auto replace = [&]() -> int32_t {
    if (n == 1 || d >= n) return 0;
    int32_t h = n;
    double best = f;
    // Looks for a pair of seeds closer together than the new point is to its nearest seed; h == n
    // means there is none.
    for (int32_t i = 0; i < n; ++i)
      if ((i >= d || nearest[i] >= d) && nearest_distance[i] < best) {
        best = nearest_distance[i];
        h = i;
      }
    int32_t o;
    if (h == n) {
      if (m == 2) return 0;
      o = g;
    } else {
      o = nearest[h];
    }
    // The candidate sits in the spare slot so that the comparisons below can treat it as seed n;
    // *count stays unchanged.
    double* slot = s.row(n);
    for (int32_t j = 0; j < p; ++j) slot[j] = x[j];
    weights[n] = w;
    nearest[n] = g;
    nearest_distance[n] = f;

    int32_t goes;
    if (h < d) {
      goes = o;
    } else if (o >= d) {
      // The stored distance covers only seeds before o, so the later ones are scanned here,
      // leaving out its partner h.
      double t = nearest_distance[o];
      for (int32_t j = o + 1; j <= n; ++j) {
        if (j == h) continue;
        const double dist = distance(s.row(o), s.row(j), p, t);
        if (dist < t) t = dist;
      }
      bool h_crowded = false;
      // The member of the close pair with the nearer third seed goes, and h on a tie. For seeds 0,
      // 10, 11 and new point 20, t = 100 while 11 lies 81 from 20, so 11 is replaced.
      for (int32_t j = 0; j <= n && !h_crowded; ++j)
        if (j != o && j != h && distance(s.row(h), s.row(j), p, kLargest) <= t) h_crowded = true;
      goes = h_crowded ? h : o;
    } else {
      goes = h;
    }
    if (goes == n) return 0;

    double* target = s.row(goes);
    for (int32_t j = 0; j < p; ++j) target[j] = x[j];
    weights[goes] = w;
    // Seeds before the replaced one look only at lower indices, so their entries stay valid.
    for (int32_t j = goes; j < n; ++j) {
      if (j == 0) {
        nearest[0] = 0;
        nearest_distance[0] = kLargest;
        continue;
      }
      // A seed that pointed at the replaced one has lost its reference and needs a full search;
      // the others only compare with the newcomer.
      if (j == goes || nearest[j] == goes) {
        int32_t bi = 0;
        double bd = kLargest;
        for (int32_t i = 0; i < j; ++i) {
          const double dist = distance(s.row(j), s.row(i), p, bd);
          if (dist < bd) {
            bd = dist;
            bi = i;
          }
        }
        nearest[j] = bi;
        nearest_distance[j] = bd;
      } else if (j > goes) {
        const double dist = distance(s.row(j), s.row(goes), p, nearest_distance[j]);
        if (dist < nearest_distance[j]) {
          nearest[j] = goes;
          nearest_distance[j] = dist;
        }
      }
    }
    return 0;
  };

  if (n < k) {
    // An empty set leaves f at kLargest, so the first point passes for any smaller r2.
    if (f > r2) {
      double* c = s.row(n);
      for (int32_t j = 0; j < p; ++j) c[j] = x[j];
      weights[n] = w;
      nearest[n] = g;
      nearest_distance[n] = f;
      *count = n + 1;
      return 0;
    }
    if (m == 0 || m == 2 || m == 3) return 0;
    if (m == 1) return g >= d ? merge(g) : 0;
    return replace();
  }
  if (m == 0) return 0;
  // When the nearest seed is a fixed one, the point cannot be merged and competes for a place
  // instead.
  if (m == 1) return g >= d ? merge(g) : replace();
  return replace();
}
