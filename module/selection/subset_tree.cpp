// Leaps-and-bounds search for the best subsets of candidate columns by the
// score chi-square.
//
// The candidates' information bordered by the score row (unit diagonal) is
// scaled to unit diagonal; sweeping the pivots of a set T leaves on the
// score row's diagonal the residual r(T) = 1 - chi-square(T), which can only
// fall when a candidate is added. Two working copies are kept: A with the
// node's base set S swept in and B with its full set U (S and every free
// candidate) swept in. A gives the residuals of S plus one candidate, B
// those of U less one; a subtree is skipped when its full set cannot beat
// the worst subset kept for any size it could still fill. Every move down
// or up the tree is the sweep of one pivot, undone by sweeping it again.
// The sweeps do not divide the pivot's row, so that the swept positions'
// diagonals and cross terms stay in proportion to those of the inverse.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "module/selection/subset_search.h"

namespace {

constexpr double kTwo52 = 4503599627370496.0;
constexpr int32_t kBitsPerBlock = 52;

inline size_t index_packed_lower(int32_t i, int32_t j) {
  const int64_t lo = std::min(i, j), hi = std::max(i, j);
  return static_cast<size_t>(lo + hi * (hi + 1) / 2);
}

// Subsets are bit sets in blocks of 52 bits held as exact integers in
// doubles; matrix position c has bit n - 1 - c.
void split_subset_position(int32_t* block, int32_t* bit, int32_t c, int32_t n, int32_t bits) {
  const int32_t b = n - 1 - c;
  *block = b / bits;
  *bit = b % bits;
}

struct SubsetSearchWorkspace {
  const SubsetSearchInput* input = nullptr;
  int32_t n = 0;       // order of the bordered matrix (candidates and the score row)
  int32_t a = 0;       // candidates; position a of A and B is the score row
  int32_t forced = 0;
  int32_t best = 1, smallest = 1, largest = 1;
  int32_t blocks = 1;
  int32_t ordered = 0;  // positions forced .. ordered-1 are ordered; the rest were left out
  std::vector<double> m0, A, B;
  std::vector<int32_t> order;        // working position -> matrix position
  std::vector<int32_t> forced_list;  // forced positions swept in: the list of every later sweep
  std::vector<int32_t> base_list;    // positions swept into A beyond the forced ones
  std::vector<double> entry_diagonal, negsq, scale;
  std::vector<double> kept_values, kept_sets, powers;
  std::vector<double> full_set, base_set, scratch;
  double criterion = 0, tolerance = 0, tolerance_1000 = 0;
  double nodes = 0, node_limit = kTwo52;
  double smallest_tolerance = 0;
  bool checks = false;  // tolerance checks: some subsets of the full set are near-collinear
  int64_t evaluated = 0;
  // Projection: a probe follows one child per node, chosen with a
  // probability proportional to the size of its subtree before pruning;
  // the inclusions met, each divided by the
  // probability of reaching its node, estimate the search's total.
  bool probing = false;
  uint64_t random_state = 0x9E3779B97F4A7C15ull;
  double reach = 1, estimate = 0;

  double uniform() {
    // splitmix64: a fixed sequence, so that the projection is reproducible.
    uint64_t z = (random_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 9007199254740992.0;
  }

  double& at(std::vector<double>& m, int32_t i, int32_t j) { return m[index_packed_lower(i, j)]; }
  double residual_with(std::vector<double>& m, int32_t j) {
    const double c = at(m, a, j);
    return at(m, a, a) - c * c / at(m, j, j);
  }
  void add_bit(double* set, int32_t c, double sign) {
    int32_t block, bit;
    split_subset_position(&block, &bit, c, n, kBitsPerBlock);
    set[block] += sign * powers[static_cast<size_t>(bit)];
  }
};

// Sweep of pivot k without dividing its row: the diagonal is negated (h);
// the forced positions on the list get their diagonals and their cross terms
// with rows first..end-1 updated; so does the block of those rows. A second
// sweep of the same pivot undoes the first. Set mode 1 adds the pivot's bit,
// 0 removes it, 2 leaves the set.
void sweep_packed_pivot(SubsetSearchWorkspace& ws, std::vector<double>& m, double* set, int32_t k,
                        const std::vector<int32_t>& list, int32_t first, int32_t end, int32_t mode) {
  if (mode == 1) ws.add_bit(set, ws.order[static_cast<size_t>(k)], 1.0);
  if (mode == 0) ws.add_bit(set, ws.order[static_cast<size_t>(k)], -1.0);
  double& pivot = ws.at(m, k, k);
  pivot = -pivot;
  const double h = pivot;
  if (first >= end) return;
  for (int32_t v : list) {
    const double kv = ws.at(m, k, v), f = kv / h;
    ws.at(m, v, v) += kv * f;
    for (int32_t r = first; r < end; ++r)
      if (r != k) ws.at(m, r, v) += ws.at(m, r, k) * f;
  }
  for (int32_t r = first; r < end; ++r) {
    if (r == k) continue;
    const double f = ws.at(m, r, k) / h;
    if (f == 0) continue;
    for (int32_t s = r; s < end; ++s)
      if (s != k) ws.at(m, s, r) += ws.at(m, s, k) * f;
  }
}

// Exchanges working positions i and j in both matrices (rows and columns
// over the forced list and the positions forced..a) and in the order.
void swap_subset_pivots(SubsetSearchWorkspace& ws, int32_t i, int32_t j) {
  if (i == j) return;
  std::swap(ws.order[static_cast<size_t>(i)], ws.order[static_cast<size_t>(j)]);
  for (std::vector<double>* m : {&ws.A, &ws.B}) {
    for (int32_t v : ws.forced_list) std::swap(ws.at(*m, i, v), ws.at(*m, j, v));
    for (int32_t t = ws.forced; t <= ws.a; ++t)
      if (t != i && t != j) std::swap(ws.at(*m, i, t), ws.at(*m, j, t));
    std::swap(ws.at(*m, i, i), ws.at(*m, j, j));
  }
}

// The candidates' part of M0 in working order scaled to unit diagonal, the
// score row last; the set is emptied.
void scale_packed_submatrix(SubsetSearchWorkspace& ws, std::vector<double>& dest, double* set) {
  std::fill(set, set + ws.blocks, 0.0);
  for (int32_t j = 0; j <= ws.a; ++j)
    for (int32_t i = 0; i <= j; ++i) {
      const int32_t ci = ws.order[static_cast<size_t>(i)], cj = ws.order[static_cast<size_t>(j)];
      dest[index_packed_lower(i, j)] = ws.scale[static_cast<size_t>(ci)] * ws.m0[index_packed_lower(ci, cj)] *
                                       ws.scale[static_cast<size_t>(cj)];
    }
}

// Smallest tolerance of the swept positions of m once position j is swept in,
// j's own included: negsq[k] / (m[k, k] - m[j, k]^2 / d) is 1 over k's
// diagonal of the inverse of the enlarged set (candidates at unit scale).
double min_tolerance_after_entry(SubsetSearchWorkspace& ws, std::vector<double>& m, const std::vector<double>& negsq,
                                 const std::vector<int32_t>& list, const std::vector<int32_t>* more, int32_t j,
                                 double threshold) {
  const double d = ws.at(m, j, j);
  if (d < threshold) return d;
  double result = d;
  for (const std::vector<int32_t>* l : {&list, more}) {
    if (!l) continue;
    for (int32_t k : *l) {
      const double jk = ws.at(m, j, k);
      result = std::min(result, negsq[static_cast<size_t>(k)] / (ws.at(m, k, k) - jk * jk / d));
    }
  }
  return result;
}

double base_tolerance(SubsetSearchWorkspace& ws, int32_t j) {
  return min_tolerance_after_entry(ws, ws.A, ws.negsq, ws.forced_list, &ws.base_list, j, ws.tolerance);
}

std::vector<int32_t> decode(const SubsetSearchWorkspace& ws, const double* set) {
  std::vector<double> work(set, set + ws.blocks);
  std::vector<int32_t> out;
  for (int32_t c = 0; c < ws.n; ++c) {
    int32_t block, bit;
    split_subset_position(&block, &bit, c, ws.n, kBitsPerBlock);
    if (work[static_cast<size_t>(block)] >= ws.powers[static_cast<size_t>(bit)]) {
      out.push_back(c);
      work[static_cast<size_t>(block)] -= ws.powers[static_cast<size_t>(bit)];
    }
  }
  return out;
}

// The value a subset of size s is compared with: its residual inside
// START=..STOP=; outside, the worst kept value itself (never an improvement).
double compute_subset_criterion(const SubsetSearchWorkspace& ws, double residual, int32_t size) {
  const double worst = ws.kept_values[static_cast<size_t>(ws.best) * static_cast<size_t>(size) - 1];
  return worst > 0 && (size < ws.smallest || size > ws.largest) ? worst : residual;
}

bool improvable(const SubsetSearchWorkspace& ws, double residual, int32_t size) {
  if (size < 1 || size > ws.a) return false;
  const double worst = ws.kept_values[static_cast<size_t>(ws.best) * static_cast<size_t>(size) - 1];
  return compute_subset_criterion(ws, residual, size) < worst;
}

// Keeps the subset when it beats the worst kept one of its size and is not
// kept already; the list stays ascending, a tie goes behind the kept value.
void insert_best_subset(SubsetSearchWorkspace& ws, double residual, const double* set, int32_t size) {
  if (!improvable(ws, residual, size)) return;
  const size_t nb = static_cast<size_t>(ws.blocks);
  const size_t first = static_cast<size_t>(ws.best) * static_cast<size_t>(size - 1), end = first + static_cast<size_t>(ws.best);
  for (size_t e = first; e < end; ++e)
    if (std::equal(set, set + nb, ws.kept_sets.begin() + static_cast<std::ptrdiff_t>(e * nb))) return;
  size_t at = end - 1;
  for (; at > first && ws.kept_values[at - 1] > residual; --at) {
    ws.kept_values[at] = ws.kept_values[at - 1];
    std::copy_n(ws.kept_sets.begin() + static_cast<std::ptrdiff_t>((at - 1) * nb), nb,
                ws.kept_sets.begin() + static_cast<std::ptrdiff_t>(at * nb));
  }
  ws.kept_values[at] = residual;
  std::copy_n(set, nb, ws.kept_sets.begin() + static_cast<std::ptrdiff_t>(at * nb));
}

// Offers a subset; with the tolerance checks on and `check`, only when none
// of its (swept) columns is nearly a combination of the others.
void offer(SubsetSearchWorkspace& ws, double residual, const double* set, int32_t size, bool check) {
  ++ws.evaluated;
  if (!improvable(ws, residual, size)) return;
  if (check && ws.checks) {
    const SubsetSearchInput& in = *ws.input;
    if (subset_min_tolerance(in.g, in.candidates, decode(ws, set)) < ws.criterion) return;
  }
  insert_best_subset(ws, residual, set, size);
}

// The base plus each unswept position after `from` (free or left out).
void offer_base_plus_one(SubsetSearchWorkspace& ws, int32_t from, int32_t base_size) {
  for (int32_t j = from; j < ws.a; ++j) {
    if (ws.checks && base_tolerance(ws, j) < ws.criterion) continue;
    ws.scratch = ws.base_set;
    ws.add_bit(ws.scratch.data(), ws.order[static_cast<size_t>(j)], 1.0);
    offer(ws, ws.residual_with(ws.A, j), ws.scratch.data(), base_size + 1, false);
  }
}

void sweep_a(SubsetSearchWorkspace& ws, int32_t k, int32_t mode) {
  sweep_packed_pivot(ws, ws.A, ws.base_set.data(), k, ws.forced_list, ws.forced, ws.a + 1, mode);
}
void sweep_b(SubsetSearchWorkspace& ws, int32_t k, int32_t mode) {
  sweep_packed_pivot(ws, ws.B, ws.full_set.data(), k, ws.forced_list, ws.forced, ws.a + 1, mode);
}

// The node at level `level`: positions before it are decided (the included
// ones swept into A), positions level..ordered-1 are free and swept into B
// with the base. Returns 0, or 11 at the node limit.
int32_t search_subset_tree(SubsetSearchWorkspace& ws, int32_t level, int32_t base_size) {
  if (ws.nodes >= ws.node_limit) return kSubsetsNodeLimit;
  const int32_t a = ws.a;
  // With the checks on, a free candidate that cannot enter the base with
  // enough tolerance takes part in no subset below: it leaves the full set.
  int32_t free_from = level;
  if (ws.checks)
    for (int32_t p = level; p < ws.ordered; ++p)
      if (base_tolerance(ws, p) < ws.criterion) {
        swap_subset_pivots(ws, p, free_from);
        sweep_b(ws, free_from, 0);
        ++free_from;
      }
  auto restore = [&] {
    for (int32_t p = free_from - 1; p >= level; --p) sweep_b(ws, p, 1);
  };
  const int32_t m = ws.ordered, k = m - free_from, full_size = base_size + k;
  const double full_residual = ws.at(ws.B, a, a);
  if (free_from > level) offer(ws, full_residual, ws.full_set.data(), full_size, true);
  // Node test: can the full set beat a kept subset of a size only the
  // subtree can fill? Candidates left out of the ordering can join a
  // subset below once a candidate spanning them is excluded, so while there
  // are any, the sizes they could add count too.
  bool open = false;
  const int32_t largest_size = ws.ordered < a ? std::min(a, full_size + a - ws.ordered) : full_size - 1;
  for (int32_t s = largest_size; s >= base_size + 2 && !open; --s) open = improvable(ws, full_residual, s);
  if (!open) {
    restore();
    return 0;
  }
  // The full set less each free candidate; then the free candidates sorted
  // by that residual, largest first (a tie stays behind).
  std::vector<double> drop(static_cast<size_t>(k));
  for (int32_t t = 0; t < k; ++t) {
    const int32_t p = free_from + t;
    drop[static_cast<size_t>(t)] = ws.residual_with(ws.B, p);
    ws.scratch = ws.full_set;
    ws.add_bit(ws.scratch.data(), ws.order[static_cast<size_t>(p)], -1.0);
    offer(ws, drop[static_cast<size_t>(t)], ws.scratch.data(), full_size - 1, true);
  }
  std::vector<int32_t> sorted(static_cast<size_t>(k));
  for (int32_t t = 0; t < k; ++t) sorted[static_cast<size_t>(t)] = t;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](int32_t x, int32_t y) { return drop[static_cast<size_t>(x)] > drop[static_cast<size_t>(y)]; });
  {
    std::vector<int32_t> where(static_cast<size_t>(k)), holder(static_cast<size_t>(k));
    for (int32_t t = 0; t < k; ++t) where[static_cast<size_t>(t)] = holder[static_cast<size_t>(t)] = t;
    for (int32_t t = 0; t < k; ++t) {
      const int32_t o = sorted[static_cast<size_t>(t)], from = where[static_cast<size_t>(o)];
      if (from == t) continue;
      swap_subset_pivots(ws, free_from + t, free_from + from);
      const int32_t other = holder[static_cast<size_t>(t)];
      holder[static_cast<size_t>(from)] = other;
      where[static_cast<size_t>(other)] = from;
      holder[static_cast<size_t>(t)] = o;
      where[static_cast<size_t>(o)] = t;
    }
  }
  std::vector<double> x(static_cast<size_t>(k));
  for (int32_t t = 0; t < k; ++t) x[static_cast<size_t>(t)] = drop[static_cast<size_t>(sorted[static_cast<size_t>(t)])];
  // Leap: child i holds the first i sorted candidates and lacks the i-th,
  // so its subsets have sizes base+i .. full-1 and residuals of at least
  // x[i]. The deepest child that can improve a kept list is reached by
  // including the candidates before it. Candidates left out of the
  // ordering are not bounded by x: then every child is visited.
  int32_t deepest = -1;
  if (ws.ordered < a) deepest = k - 1;
  for (int32_t i = k - 1; i >= 0 && deepest < 0; --i)
    for (int32_t s = base_size + i; s <= full_size - 2 && deepest < 0; ++s)
      if (improvable(ws, x[static_cast<size_t>(i)], s)) deepest = i;
  // A probe goes to one child: child i leaves k - i - 1 candidates free.
  int32_t chosen = -1;
  if (ws.probing && deepest >= 0) {
    double total = 0;
    for (int32_t i = 0; i <= deepest; ++i) total += std::ldexp(1.0, -i);
    double draw = ws.uniform() * total;
    chosen = deepest;
    for (int32_t i = 0; i < deepest; ++i)
      if ((draw -= std::ldexp(1.0, -i)) < 0) {
        chosen = i;
        break;
      }
    ws.estimate += deepest / ws.reach;
    ws.reach *= std::ldexp(1.0, -chosen) / total;
  }
  // Descent: each inclusion is one sweep of A; the enlarged base plus one
  // candidate is offered at once.
  const int32_t descend = chosen >= 0 ? chosen : deepest;
  for (int32_t t = 0; t < descend; ++t) {
    if (ws.nodes >= ws.node_limit) return kSubsetsNodeLimit;
    const int32_t p = free_from + t;
    if (ws.checks && base_tolerance(ws, p) < ws.criterion) {
      deepest = t;
      break;
    }
    const double d = ws.at(ws.A, p, p);
    ws.negsq[static_cast<size_t>(p)] = -d * d;
    sweep_a(ws, p, 1);
    ws.base_list.push_back(p);
    ws.nodes += 1;
    offer_base_plus_one(ws, p + 1, base_size + t + 1);
  }
  // The children, deepest first: exclude the i-th candidate from B, search,
  // put it back, then drop the last inclusion from A.
  if (chosen > deepest) chosen = deepest;  // the descent stopped early
  for (int32_t i = chosen >= 0 ? chosen : deepest; i >= 0; --i) {
    const int32_t p = free_from + i;
    if (chosen >= 0 && i != chosen) {
      if (i > 0) {
        sweep_a(ws, p - 1, 0);
        ws.base_list.pop_back();
      }
      continue;
    }
    sweep_b(ws, p, 0);
    // A candidate left out of the ordering may become usable without it.
    std::vector<int32_t> promoted;
    for (int32_t q = ws.ordered; q < a; ++q) {
      if (!(ws.at(ws.B, q, q) > ws.tolerance_1000)) continue;
      swap_subset_pivots(ws, q, ws.ordered);
      const int32_t into = ws.ordered++;
      sweep_b(ws, into, 1);
      promoted.push_back(ws.order[static_cast<size_t>(into)]);
    }
    if (!promoted.empty())
      offer(ws, ws.at(ws.B, a, a), ws.full_set.data(), full_size - 1 + static_cast<int32_t>(promoted.size()), true);
    const int32_t code = search_subset_tree(ws, p + 1, base_size + i);
    if (code != 0) return code;
    for (auto c = promoted.rbegin(); c != promoted.rend(); ++c) {
      int32_t pos = p + 1;
      while (ws.order[static_cast<size_t>(pos)] != *c) ++pos;
      sweep_b(ws, pos, 0);
      swap_subset_pivots(ws, pos, ws.ordered - 1);
      --ws.ordered;
    }
    sweep_b(ws, p, 1);
    if (i > 0) {
      sweep_a(ws, p - 1, 0);
      ws.base_list.pop_back();
    }
  }
  restore();
  return 0;
}

}  // namespace

SubsetSearchResult search_best_subsets(const SubsetSearchInput& in) {
  SubsetSearchResult out;
  const int32_t w = in.candidates;
  out.kept.assign(static_cast<size_t>(w + 1), {});
  // t0 = sqrt(w^2 2^-52): the search refuses 671089 candidates or more.
  const double t0 = w / 67108864.0;
  if (t0 >= 0.01) {
    out.code = kSubsetsTooMany;
    return out;
  }
  SubsetSearchWorkspace ws;
  ws.input = &in;
  ws.a = w;
  ws.n = w + 1;
  ws.forced = std::clamp(in.forced, 0, w);
  ws.best = std::max(1, in.best);
  ws.smallest = std::max(1, in.smallest);
  ws.largest = std::min(w, std::max(1, in.largest));
  ws.blocks = (ws.n - 1) / kBitsPerBlock + 1;
  ws.node_limit = in.node_limit > 0 ? in.node_limit : kBestSubsetNodeLimit;
  const size_t order = static_cast<size_t>(ws.n), packed = order * (order + 1) / 2;
  ws.powers.resize(static_cast<size_t>(std::min(ws.n, kBitsPerBlock)));
  for (size_t b = 0; b < ws.powers.size(); ++b) ws.powers[b] = std::ldexp(1.0, static_cast<int>(b));
  // M0: the candidates' information bordered by the score row, unit corner.
  ws.m0.assign(packed, 0.0);
  for (int32_t i = 0; i < w; ++i) {
    ws.m0[index_packed_lower(w, i)] = in.u[static_cast<size_t>(i)];
    for (int32_t j = 0; j <= i; ++j) ws.m0[index_packed_lower(i, j)] = in.g[static_cast<size_t>(i) * w + j];
  }
  ws.m0[index_packed_lower(w, w)] = 1.0;
  ws.order.resize(order);
  ws.scale.assign(order, 1.0);
  for (int32_t k = 0; k <= w; ++k) ws.order[static_cast<size_t>(k)] = k;
  for (int32_t k = 0; k < w; ++k) {
    const double tolerance = k < static_cast<int32_t>(in.tolerances.size()) ? in.tolerances[static_cast<size_t>(k)] : 1.0;
    const double d = ws.m0[index_packed_lower(k, k)];
    if (!(d > 1.110223024625157e-14 * tolerance)) {
      out.code = kSubsetsNoVariance;
      return out;
    }
    ws.scale[static_cast<size_t>(k)] = 1.0 / std::sqrt(d);
  }
  // SINGULAR= is the criterion (t0 when outside [0, 1)); the entry
  // tolerance is the smaller of it and t0.
  const bool outside = in.singular < 0 || in.singular >= 1;
  ws.criterion = outside ? t0 : in.singular;
  ws.tolerance = outside ? t0 : std::min(in.singular, t0);
  ws.tolerance_1000 = ws.tolerance / 1000;
  out.criterion = ws.criterion;
  ws.A.resize(packed);
  ws.B.resize(packed);
  ws.full_set.assign(static_cast<size_t>(ws.blocks), 0.0);
  ws.scratch = ws.full_set;
  ws.entry_diagonal.assign(order, 0.0);
  ws.negsq.assign(order, 0.0);
  scale_packed_submatrix(ws, ws.B, ws.full_set.data());
  // Forced candidates: each is swept in unless it is (nearly) a combination
  // of the earlier ones; such a one takes part in no sweep and no subset.
  const int32_t F = ws.forced;
  for (int32_t k = 0; k < F; ++k) {
    const double d = ws.at(ws.B, k, k);
    ws.entry_diagonal[static_cast<size_t>(k)] = d;
    ws.negsq[static_cast<size_t>(k)] = -d * d;
    if (d < ws.tolerance) {
      out.forced_collinear = true;
      continue;
    }
    sweep_packed_pivot(ws, ws.B, ws.full_set.data(), k, ws.forced_list, k + 1, w + 1, 1);
    ws.forced_list.push_back(k);
  }
  const double forced_residual = ws.at(ws.B, w, w);
  out.forced_chisq = F > 0 ? 1.0 - forced_residual : 0.0;
  out.forced_set = ws.forced_list;
  const int32_t forced_size = static_cast<int32_t>(ws.forced_list.size());
  ws.A = ws.B;
  ws.base_set = ws.full_set;
  // Ordering: from the forced part, repeatedly the candidate of the largest
  // score increment among those that can enter with the entry tolerance.
  ws.smallest_tolerance = ws.criterion;
  std::vector<int32_t> ordered_list;
  double widest_left = -1;
  ws.ordered = w;
  for (int32_t k = F; k < w; ++k) {
    int32_t best = -1, widest = -1;
    double best_gain = 0, best_tolerance = 0, widest_tolerance = 0;
    for (int32_t j = k; j < w; ++j) {
      const double tolerance =
          min_tolerance_after_entry(ws, ws.B, ws.negsq, ws.forced_list, &ordered_list, j, ws.tolerance);
      if (widest < 0 || tolerance > widest_tolerance) {
        widest = j;
        widest_tolerance = tolerance;
      }
      if (tolerance < ws.tolerance) continue;
      const double c = ws.at(ws.B, w, j), gain = c * c / ws.at(ws.B, j, j);
      if (best < 0 || gain > best_gain) {
        best = j;
        best_gain = gain;
        best_tolerance = tolerance;
      }
    }
    if (k == F && ws.criterion > widest_tolerance) {
      out.code = kSubsetsNoEntry;
      return out;
    }
    if (best < 0) {
      ws.ordered = k;
      widest_left = widest_tolerance;
      break;
    }
    swap_subset_pivots(ws, k, best);
    ws.smallest_tolerance = best_tolerance;
    const double d = ws.at(ws.B, k, k);
    ws.entry_diagonal[static_cast<size_t>(k)] = d;
    ws.negsq[static_cast<size_t>(k)] = -d * d;
    sweep_b(ws, k, 1);
    ordered_list.push_back(k);
  }
  out.all_ordered = ws.ordered == w;
  out.smallest_tolerance = ws.smallest_tolerance;
  if (in.v132score) {
    // The forward variant applies to few ordered candidates or an ordering
    // that stopped with a usable candidate left; the tree search below
    // offers every admissible subset either way.
    out.variant_note = !out.all_ordered && widest_left > ws.tolerance_1000;
    out.forward_variant = ws.ordered - F < 4 || out.variant_note;
  }
  ws.checks = !(out.all_ordered && ws.smallest_tolerance >= ws.criterion);
  // BEST= entries per size: a list longer than memory allows is refused.
  const double entries = static_cast<double>(ws.best) * w, doubles = entries * (1 + ws.blocks);
  try {
    if (doubles > 268435456.0) throw std::bad_alloc();
    ws.kept_values.assign(static_cast<size_t>(entries), 2.0);
    ws.kept_sets.assign(ws.kept_values.size() * static_cast<size_t>(ws.blocks), 0.0);
  } catch (const std::bad_alloc&) {
    out.code = kSubsetsNoMemory;
    out.memory = doubles * sizeof(double);
    return out;
  }
  // The root: the full set and the forced part plus one.
  offer(ws, ws.at(ws.B, w, w), ws.full_set.data(), forced_size + ws.ordered - F, true);
  offer_base_plus_one(ws, F, forced_size);
  // A trial on a copy with a thousandth of the node limit: a search that
  // ends within it is the search itself. Otherwise probes from the root,
  // pruned by the subsets the trial kept, project the whole search's
  // inclusions (at most another thousandth of the limit; a probe cut short
  // counts with what it had reached), and the search runs from the start.
  std::vector<double> m0 = std::move(ws.m0);
  SubsetSearchWorkspace trial = ws;
  trial.node_limit = std::max(1.0, std::floor(ws.node_limit / 1000));
  if (search_subset_tree(trial, F, forced_size) == 0) {
    const double limit = ws.node_limit;
    ws = std::move(trial);
    ws.node_limit = limit;
    out.projected = ws.nodes;
    if (in.projected) in.projected(in.projected_context, out.projected, ws.node_limit);
    out.code = kSubsetsDone;
  } else {
    SubsetSearchWorkspace pilot = ws;
    pilot.kept_values = trial.kept_values;
    pilot.kept_sets = trial.kept_sets;
    // The search makes at least the inclusions the trial could not finish in.
    const double at_least = trial.nodes;
    trial = SubsetSearchWorkspace{};
    pilot.probing = true;
    pilot.node_limit = std::max(1.0, std::floor(ws.node_limit / 1000));
    constexpr int32_t kProbes = 64;
    double sum = 0;
    int32_t probes = 0;
    for (int32_t code = 0; code == 0 && probes < kProbes; ++probes) {
      pilot.reach = 1;
      pilot.estimate = 0;
      code = search_subset_tree(pilot, F, forced_size);
      sum += pilot.estimate;
    }
    pilot = SubsetSearchWorkspace{};
    out.projected = std::max(sum / probes, at_least);
    if (in.projected) in.projected(in.projected_context, out.projected, ws.node_limit);
    out.code = search_subset_tree(ws, F, forced_size);
  }
  ws.m0 = std::move(m0);
  out.nodes = ws.nodes;
  out.node_limit = ws.node_limit;
  out.evaluated = ws.evaluated;
  if (out.code != kSubsetsDone) return out;
  const size_t nb = static_cast<size_t>(ws.blocks);
  for (int32_t s = 1; s <= w; ++s)
    for (int32_t e = (s - 1) * ws.best; e < s * ws.best; ++e) {
      const double* set = ws.kept_sets.data() + static_cast<size_t>(e) * nb;
      if (std::all_of(set, set + nb, [](double v) { return v == 0; })) continue;
      out.kept[static_cast<size_t>(s)].push_back(KeptSubset{1.0 - ws.kept_values[static_cast<size_t>(e)], decode(ws, set)});
    }
  return out;
}
