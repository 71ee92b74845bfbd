// The solve of a dependence on its own terms, the choice of those terms one
// column at a time, and their allowances (dependence_solve.h).
#include "module/numeric/dependence_solve.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "module/numeric/sweep.h"

namespace {

constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The allowance in units of the residual's spread: a removal that raises
// the share at most 1 + kappa^2 = 17-fold is within what the data leave
// unfixed.
constexpr double kKappa = 4.0;
// The rounding of reading a share off the rows (each row's residual summed
// once, to about a unit in the last place of its terms), and of the
// cross-products' own share, in units of the coefficients' sum (scaled). A
// term read off the rows stays down to about 4 eps of the column (the
// 17-fold rule on the reading's rounding): below that the rows cannot tell
// it from rounding.
constexpr double kReadRounding = 1 * kEpsilon;
constexpr double kSweptRounding = 256 * kEpsilon;
// The relative accuracy below which a coefficient's rounding cannot show in
// a printed equation (ten significant digits), with a hundredfold margin.
constexpr double kPrintedDigits = 1e-12;
// A dropped term of at most this variance inflation is taken out of the
// solve by undoing its sweep; a more inflated one left its rounding in
// every entry it touched, so the rest is solved again from the
// cross-products.
constexpr double kUndoInflation = 1e4;

// A dense symmetric matrix of order m by rows, swept in place (Goodnight's
// form): after sweeping a set S the S block holds minus the inverse, the
// S-by-other block the coefficients of the other columns on S and the other
// block their residual cross-products.
struct Dense {
  size_t m = 0;
  std::vector<double> a;
  double& at(size_t i, size_t j) { return a[i * m + j]; }
  double at(size_t i, size_t j) const { return a[i * m + j]; }
};

// Sweeps (sign 1) or undoes the sweep of (sign -1) pivot p of the leading
// n-by-n block of a matrix stored by rows of `stride` doubles.
void step_block(double* a, size_t n, size_t stride, size_t p, double sign) {
  const double pivot = a[p * stride + p];
  std::vector<double> row(a + p * stride, a + p * stride + n);
  row[p] = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i == p) continue;
    const double f = a[i * stride + p] / pivot;
    if (f == 0) continue;
    double* r = a + i * stride;
    for (size_t j = 0; j < n; ++j) r[j] -= f * row[j];
  }
  for (size_t j = 0; j < n; ++j) {
    if (j == p) continue;
    const double v = sign * row[j] / pivot;
    a[p * stride + j] = v;
    a[j * stride + p] = v;
  }
  a[p * stride + p] = -1 / pivot;
}

void step_dense(Dense& d, size_t p, double sign) { step_block(d.a.data(), d.m, d.m, p, sign); }

void sweep_dense(Dense& d, size_t p) { step_dense(d, p, 1.0); }

// Whether the current pivot of column p can be told from 0 (each column's
// diagonal is 1 before any sweep).
bool pivot_usable(const Dense& d, size_t p) {
  const double v = d.at(p, p);
  return std::isfinite(v) && v > relative_pivot_tolerance(1.0, 0.0);
}

// The scaled cross-products of the columns, read from the caller's packed
// matrix where they are needed (no dense copy of the whole).
struct Scaled {
  const double* g = nullptr;
  const std::vector<double>* scale = nullptr;
  double operator()(int32_t i, int32_t j) const {
    const double v = i >= j ? g[int64_t{i} * (i + 1) / 2 + j] : g[int64_t{j} * (j + 1) / 2 + i];
    return v / ((*scale)[static_cast<size_t>(i)] * (*scale)[static_cast<size_t>(j)]);
  }
};

// One dependence in the columns' scales: local columns 0..t-1 are the
// terms (in column order), t the dependent column.
struct Problem {
  int32_t own = 0;
  std::vector<int32_t> columns;  // the local terms' column numbers
  std::vector<char> in;          // local term in the current solve
  std::vector<char> fixed;       // local term that is never dropped
  Scaled start;                  // the unswept cross-products
  // Column number of local column i.
  int32_t column(size_t i) const { return i < columns.size() ? columns[i] : own; }
  double start_at(size_t i, size_t j) const { return start(column(i), column(j)); }
};

size_t dependent_of(const Problem& q) { return q.columns.size(); }

double size_of(const std::vector<double>& b) {
  double size = 1;
  for (double v : b)
    if (std::isfinite(v)) size += std::fabs(v);
  return size;
}

// The solve of a dependence on the terms in `in`, swept from the
// cross-products in column order (a pivot that cannot be told from 0 leaves
// the terms): the coefficients, the residual share and each term's variance
// inflation among the terms (of a column outside them, among the terms and
// itself), and, when asked, the swept rows of the terms.
// Only the rows of the terms and the dependent column are swept whole; of
// the other rows, only what their own diagonal needs (the entries in the
// terms' columns), so the cost is the terms' number squared times the
// columns', with every entry as a sweep of the whole matrix gives it.
struct Solved {
  std::vector<char> in;
  std::vector<double> b, inflation;
  double swept = 0;
  // When kept: the swept rows of the terms and the dependent column (minus
  // the inverse among the terms), m + 1 values each, and each local
  // column's row among them (-1 for none).
  std::vector<double> rows;
  std::vector<int64_t> slot;
  double at(size_t i, size_t j) const { return rows[static_cast<size_t>(slot[i]) * slot.size() + j]; }
};

Solved solve_on(const Problem& q, std::vector<char> in, bool keep_rows) {
  const size_t m = dependent_of(q), width = m + 1;
  // The tracked rows: the terms, then the dependent column.
  std::vector<size_t> tracked;
  std::vector<int64_t> slot(width, -1);
  for (size_t j = 0; j < m; ++j)
    if (in[j]) {
      slot[j] = static_cast<int64_t>(tracked.size());
      tracked.push_back(j);
    }
  slot[m] = static_cast<int64_t>(tracked.size());
  tracked.push_back(m);
  const size_t r = tracked.size();
  // Tracked rows whole; of the others, the entries in the tracked columns
  // and the diagonal.
  std::vector<size_t> untracked, place(width, 0);
  for (size_t i = 0; i < width; ++i)
    if (slot[i] < 0) {
      place[i] = untracked.size();
      untracked.push_back(i);
    }
  std::vector<double> rows(r * width), others(untracked.size() * r, 0.0), diagonal(width, 0.0);
  for (size_t a = 0; a < r; ++a)
    for (size_t j = 0; j < width; ++j) rows[a * width + j] = q.start_at(tracked[a], j);
  for (const size_t i : untracked) {
    diagonal[i] = q.start_at(i, i);
    for (size_t a = 0; a < r; ++a) others[place[i] * r + a] = q.start_at(i, tracked[a]);
  }
  std::vector<double> row(width);
  for (size_t a = 0; a + 1 < r; ++a) {
    const size_t p = tracked[a];
    double* pr = rows.data() + a * width;
    const double v = pr[p];
    if (!(std::isfinite(v) && v > relative_pivot_tolerance(1.0, 0.0))) {
      in[p] = 0;
      continue;
    }
    const double pivot = v;
    std::copy(pr, pr + width, row.begin());
    row[p] = 0;
    for (size_t b = 0; b < r; ++b) {
      if (b == a) continue;
      double* tr = rows.data() + b * width;
      const double f = tr[p] / pivot;
      if (f == 0) continue;
      for (size_t j = 0; j < width; ++j) tr[j] -= f * row[j];
    }
    for (const size_t i : untracked) {
      double* o = others.data() + place[i] * r;
      const double f = o[a] / pivot;
      if (f == 0) continue;
      for (size_t b = 0; b < r; ++b) o[b] -= f * row[tracked[b]];
      diagonal[i] -= f * row[i];
    }
    for (size_t j = 0; j < width; ++j) {
      if (j == p) continue;
      const double w = row[j] / pivot;
      pr[j] = w;
      if (slot[j] >= 0) rows[static_cast<size_t>(slot[j]) * width + p] = w;
      else others[place[j] * r + a] = w;
    }
    pr[p] = -1 / pivot;
  }
  Solved s;
  s.b.assign(m, 0.0);
  s.inflation.assign(m, 1.0);
  const double* dependent = rows.data() + (r - 1) * width;
  for (size_t j = 0; j < m; ++j)
    if (in[j]) s.b[j] = rows[static_cast<size_t>(slot[j]) * width + m];
  s.swept = dependent[m];
  for (size_t j = 0; j < m; ++j) {
    // The variance inflation of a term among the terms; of a dropped
    // column among the terms and itself (1 over its residual on them).
    const double d = slot[j] >= 0 ? rows[static_cast<size_t>(slot[j]) * width + j] : diagonal[j];
    double inflation;
    if (in[j]) {
      inflation = -d;
    } else {
      inflation = d > kEpsilon ? 1 / d : 1 / kEpsilon;
    }
    s.inflation[j] = std::isfinite(inflation) && inflation > 1 ? inflation : 1.0;
  }
  if (keep_rows) {
    s.rows = std::move(rows);
    s.slot = std::move(slot);
  }
  s.in = std::move(in);
  return s;
}

// The order in which the terms leave: each time the term whose removal
// raises the share least (the later column on a tie), the dependence solved
// again without it. Stops once the raises add up past `limit`; returns the
// terms dropped and the sum of the raises after each, starting from
// `raised`. `swept(i, j)` gives the solve on the terms in q.in to start
// from. The solve is kept packed at the front of a block (position 0 the
// dependent column, then the terms still in it), so a removal costs the
// square of what is left.
template <class Swept>
std::vector<std::pair<size_t, double>> drop_sequence(const Problem& q, const Swept& swept, double limit, double raised) {
  const size_t t = dependent_of(q);
  std::vector<size_t> local{t};
  for (size_t j = 0; j < t; ++j)
    if (q.in[j] && !q.fixed[j]) local.push_back(j);
  for (size_t j = 0; j < t; ++j)
    if (q.in[j] && q.fixed[j]) local.push_back(j);
  const size_t stride = local.size();
  size_t n = stride;
  // Fixed terms sit behind the others and are never chosen.
  size_t droppable = 1;
  while (droppable < n && !q.fixed[local[droppable]]) ++droppable;
  std::vector<double> a(stride * stride);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) a[i * stride + j] = swept(local[i], local[j]);
  std::vector<std::pair<size_t, double>> drops;
  for (;;) {
    // The raise of removing term j: b_j^2 over its inverse diagonal.
    size_t best = 0;
    double least = 0;
    for (size_t i = 1; i < droppable; ++i) {
      const double b = a[i * stride], inverse = -a[i * stride + i];
      const double raise = inverse > 0 && std::isfinite(inverse) ? b * b / inverse : 0.0;
      if (best == 0 || raise < least || (raise == least && local[i] > local[best])) {
        best = i;
        least = raise;
      }
    }
    if (best == 0 || !(raised + least <= limit)) return drops;
    raised += least;
    drops.emplace_back(local[best], raised);
    const double inflation = -a[best * stride + best];
    const size_t last = droppable - 1;
    if (inflation <= kUndoInflation) {
      step_block(a.data(), n, stride, best, -1.0);
      // Move the dropped term behind the block.
      if (best != last) {
        for (size_t j = 0; j < n; ++j) std::swap(a[best * stride + j], a[last * stride + j]);
        for (size_t i = 0; i < n; ++i) std::swap(a[i * stride + best], a[i * stride + last]);
      }
    }
    std::swap(local[best], local[last]);
    // Fixed terms follow the droppable ones: the one at the end of the
    // block takes the dropped term's place.
    if (n > droppable) {
      for (size_t j = 0; j < n; ++j) std::swap(a[last * stride + j], a[(n - 1) * stride + j]);
      for (size_t i = 0; i < n; ++i) std::swap(a[i * stride + last], a[i * stride + n - 1]);
      std::swap(local[last], local[n - 1]);
    }
    --droppable;
    --n;
    if (inflation > kUndoInflation) {
      // Solved again from the cross-products on what is left.
      for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j) a[i * stride + j] = q.start_at(local[i], local[j]);
      for (size_t i = 1; i < n; ++i)
        if (a[i * stride + i] > relative_pivot_tolerance(1.0, 0.0)) step_block(a.data(), n, stride, i, 1.0);
    }
  }
}

}  // namespace

double dependence_solve_bytes(int64_t terms, int64_t dependents, int64_t n) {
  const double all = static_cast<double>(terms + dependents), one = static_cast<double>(terms + 1);
  const double each = 6.0 * static_cast<double>(terms) + 3.0 * static_cast<double>(n);
  return 8 * (all * all + one * one + static_cast<double>(dependents) * each);
}

void solve_dependences(const double* g, int32_t n, const char* role, const DependenceShareReader& read,
                       double* coefficients, double* allowances) {
  if (n <= 0 || g == nullptr || role == nullptr) return;
  auto at = [&](int64_t i, int64_t j) { return i >= j ? g[i * (i + 1) / 2 + j] : g[j * (j + 1) / 2 + i]; };
  // The columns' scales; a column of zeros is in no dependence.
  std::vector<double> scale(static_cast<size_t>(n), 0.0);
  for (int32_t j = 0; j < n; ++j) {
    const double d = at(j, j);
    if (std::isfinite(d) && d > 0 && std::isfinite(std::sqrt(d))) scale[static_cast<size_t>(j)] = std::sqrt(d);
  }
  // Every term's entry of every dependence starts at 0 (a column of zeros
  // has no terms: a row on it is not estimable).
  for (int32_t k = 0; k < n; ++k) {
    if (role[k] != kDependenceDependent) continue;
    for (int32_t j = 0; j < n; ++j) {
      if (role[j] != kDependenceTerm && role[j] != kDependenceFixedTerm) continue;
      const int64_t hi = std::max(j, k), lo = std::min(j, k);
      if (coefficients != nullptr) coefficients[hi * (hi + 1) / 2 + lo] = 0.0;
      if (allowances != nullptr) allowances[hi * (hi + 1) / 2 + lo] = 0.0;
    }
  }
  std::vector<int32_t> terms, dependents;
  for (int32_t j = 0; j < n; ++j) {
    if (!(scale[static_cast<size_t>(j)] > 0)) continue;
    if (role[j] == kDependenceTerm || role[j] == kDependenceFixedTerm) terms.push_back(j);
    else if (role[j] == kDependenceDependent) dependents.push_back(j);
  }
  if (dependents.empty()) return;

  // The full solves of every dependence at once: the terms' pivots of the
  // scaled cross-products of the terms and the dependent columns.
  const size_t t = terms.size(), all = t + dependents.size();
  std::vector<int32_t> order(terms);
  order.insert(order.end(), dependents.begin(), dependents.end());
  const Scaled scaled{g, &scale};
  Dense full;
  full.m = all;
  full.a.assign(all * all, 0.0);
  for (size_t i = 0; i < all; ++i)
    for (size_t j = 0; j < all; ++j) full.at(i, j) = scaled(order[i], order[j]);
  std::vector<char> usable(t, 0);
  for (size_t j = 0; j < t; ++j)
    if (pivot_usable(full, j)) {
      sweep_dense(full, j);
      usable[j] = 1;
    }

  std::vector<int32_t> columns;
  std::vector<size_t> from;
  for (size_t j = 0; j < t; ++j)
    if (usable[j]) {
      columns.push_back(terms[j]);
      from.push_back(j);
    }
  const size_t m = columns.size();
  const size_t count = dependents.size();
  auto null_vector = [&](const std::vector<double>& b, const std::vector<int32_t>& on, int32_t k) {
    std::vector<double> z(static_cast<size_t>(n), 0.0);
    const double own = scale[static_cast<size_t>(k)];
    for (size_t j = 0; j < on.size(); ++j)
      if (b[j] != 0) z[static_cast<size_t>(on[j])] = -b[j] * own / scale[static_cast<size_t>(on[j])];
    z[static_cast<size_t>(k)] = 1;
    return z;
  };
  // A share read off the rows, or else the cross-products' own, and its
  // rounding.
  auto share_of = [](double measured, double swept, const std::vector<double>& b, double* rounding) {
    const double size = size_of(b);
    if (std::isfinite(measured) && measured >= 0) {
      *rounding = kReadRounding * size * kReadRounding * size;
      return measured;
    }
    *rounding = kSweptRounding * size * size;
    return std::isfinite(swept) ? std::max(swept, 0.0) : 0.0;
  };
  auto problem_on = [&](int32_t own, const std::vector<int32_t>& on) {
    Problem p;
    p.own = own;
    p.columns = on;
    p.in.assign(on.size(), 1);
    p.fixed.assign(on.size(), 0);
    for (size_t j = 0; j < on.size(); ++j) p.fixed[j] = role[on[j]] == kDependenceFixedTerm;
    p.start = scaled;
    return p;
  };

  // Each dependence's full solve.
  struct Choice {
    std::vector<double> full_b;
    double full_swept = 0, size = 0, limit = 0;
    // The terms left after the terms taken out at once (empty: none taken out).
    std::vector<int32_t> rest;
    std::vector<double> rest_b;
    double rest_swept = 0, rest_raised = 0;
    // The chosen solve.
    Solved chosen;
    bool on_rest = false;
  };
  std::vector<Choice> choices(count);
  for (size_t q = 0; q < count; ++q) {
    Choice& choice = choices[q];
    choice.full_b.assign(m, 0.0);
    for (size_t j = 0; j < m; ++j) choice.full_b[j] = full.at(from[j], t + q);
    const double d = full.at(t + q, t + q);
    choice.full_swept = std::max(std::isfinite(d) ? d : 0.0, 0.0);
    choice.size = size_of(choice.full_b);
  }
  // Reads the shares of the null vectors `b` of the dependences `which` on
  // the columns `on` (NaN where not read).
  auto read_shares = [&](const std::vector<size_t>& which, auto&& b_of, auto&& on_of) {
    std::vector<double> out(which.size(), kNaN);
    if (!read || which.empty()) return out;
    std::vector<std::vector<double>> z;
    std::vector<int32_t> own;
    for (const size_t q : which) {
      z.push_back(null_vector(b_of(q), on_of(q), dependents[q]));
      own.push_back(dependents[q]);
    }
    const std::vector<double> shares = read(z, own, false);
    for (size_t i = 0; i < which.size() && i < shares.size(); ++i) out[i] = shares[i];
    return out;
  };
  std::vector<size_t> every(count);
  for (size_t q = 0; q < count; ++q) every[q] = q;
  // One reading of the rows: every full solve's share.
  const std::vector<double> full_read = read_shares(
      every, [&](size_t q) -> const std::vector<double>& { return choices[q].full_b; },
      [&](size_t) -> const std::vector<int32_t>& { return columns; });

  // Each dependence's stop, chosen before any solve is kept: the drops
  // whose raises add up to at most (1 + kappa^2) times the full share plus
  // its rounding (the share read off the rows, else the cross-products'),
  // at least those a share of 0 allows and at most those within the
  // cross-products' share and its rounding. The terms whose removal
  // together raises the share by at most half of that (every term outside
  // an exact dependence, the noise of a rounded one) are taken out at once
  // and the dependence is solved on the rest; a reading of the rows then
  // confirms that their removal together is within the stop, else the
  // terms leave one at a time from the full solve.
  // Taking terms out at once pays from this many on.
  constexpr size_t kAtOnce = 16;
  std::vector<size_t> with_rest;
  for (size_t q = 0; q < count; ++q) {
    Choice& choice = choices[q];
    const double size = choice.size;
    const double read_rounding = kReadRounding * size * kReadRounding * size,
                 swept_rounding = kSweptRounding * size * size;
    const double widest = kKappa * kKappa * (choice.full_swept + 4 * swept_rounding) +
                          (1 + kKappa * kKappa) * std::max(read_rounding, swept_rounding);
    const double fewest = read ? (1 + kKappa * kKappa) * read_rounding
                               : kKappa * kKappa * choice.full_swept + (1 + kKappa * kKappa) * swept_rounding;
    double rounding = 0;
    const double full_share = share_of(full_read[q], choice.full_swept, choice.full_b, &rounding);
    const double wanted = kKappa * kKappa * full_share + (1 + kKappa * kKappa) * rounding;
    choice.limit = std::max(fewest, std::min(wanted, widest));
    if (m < kAtOnce) continue;
    std::vector<std::pair<double, size_t>> raises;
    for (size_t j = 0; j < m; ++j) {
      if (role[columns[j]] == kDependenceFixedTerm) continue;
      const double b = choice.full_b[j], inverse = -full.at(from[j], from[j]);
      raises.emplace_back(inverse > 0 && std::isfinite(inverse) ? b * b / inverse : 0.0, j);
    }
    std::sort(raises.begin(), raises.end(), [](const auto& x, const auto& y) {
      return x.first < y.first || (x.first == y.first && x.second > y.second);
    });
    // Half the stop, or of the one the cross-products' own share gives
    // where that is wider (their rounding, on an exact dependence): the
    // reading confirms either.
    const double at_most =
        std::max(choice.limit, kKappa * kKappa * choice.full_swept + (1 + kKappa * kKappa) * rounding) / 2;
    std::vector<char> out(m, 0);
    double raised = 0;
    size_t taken = 0;
    for (const auto& [raise, j] : raises) {
      if (!(raised + raise <= at_most)) break;
      raised += raise;
      out[j] = 1;
      ++taken;
    }
    if (taken < kAtOnce) continue;
    for (size_t j = 0; j < m; ++j)
      if (!out[j]) choice.rest.push_back(columns[j]);
    const Problem p = problem_on(dependents[q], choice.rest);
    const Solved rest = solve_on(p, p.in, false);
    choice.rest_b = rest.b;
    choice.rest_swept = rest.swept;
    choice.rest_raised = raised;
    with_rest.push_back(q);
  }
  // The shares left after the terms taken out at once.
  std::vector<double> rest_read(count, kNaN);
  {
    const std::vector<double> shares = read_shares(
        with_rest, [&](size_t q) -> const std::vector<double>& { return choices[q].rest_b; },
        [&](size_t q) -> const std::vector<int32_t>& { return choices[q].rest; });
    for (size_t i = 0; i < with_rest.size(); ++i) rest_read[with_rest[i]] = shares[i];
  }

  std::vector<double> chosen_read(count, kNaN);
  for (size_t q = 0; q < count; ++q) {
    Choice& choice = choices[q];
    const double limit = choice.limit;
    Problem p = problem_on(dependents[q], columns);
    std::vector<std::pair<size_t, double>> drops;
    // The terms taken out at once stand where the rows confirm that their
    // removal together keeps the share within the stop.
    double at_once = kNaN;
    if (!choice.rest.empty()) {
      at_once = std::isfinite(rest_read[q]) && std::isfinite(full_read[q])
                    ? std::max(rest_read[q] - full_read[q], 0.0)
                    : (read ? kNaN : std::max(choice.rest_swept - choice.full_swept, 0.0));
    }
    if (std::isfinite(at_once) && at_once <= limit) {
      // Once more on the rest's own solve, whose coefficients no longer
      // carry the rounding of the terms taken out (their raises on the full
      // solve can add up past half the stop where together they lower the
      // share): the terms whose raises there add up to half the stop leave
      // at once too.
      std::vector<int32_t> rest = choice.rest;
      double start = at_once;
      Problem r = problem_on(dependents[q], rest);
      Solved solved = solve_on(r, r.in, true);
      if (rest.size() >= kAtOnce) {
        std::vector<std::pair<double, size_t>> raises;
        for (size_t j = 0; j < rest.size(); ++j) {
          if (!r.in[j] || r.fixed[j]) continue;
          const double b = solved.at(j, rest.size()), inverse = -solved.at(j, j);
          raises.emplace_back(inverse > 0 && std::isfinite(inverse) ? b * b / inverse : 0.0, j);
        }
        std::sort(raises.begin(), raises.end(), [](const auto& x, const auto& y) {
          return x.first < y.first || (x.first == y.first && x.second > y.second);
        });
        std::vector<char> out(rest.size(), 0);
        double raised = start;
        size_t taken = 0;
        for (const auto& [raise, j] : raises) {
          if (!(raised + raise <= limit / 2)) break;
          raised += raise;
          out[j] = 1;
          ++taken;
        }
        if (taken >= kAtOnce) {
          std::vector<int32_t> fewer;
          for (size_t j = 0; j < rest.size(); ++j)
            if (!out[j]) fewer.push_back(rest[j]);
          rest = std::move(fewer);
          start = raised;
          r = problem_on(dependents[q], rest);
          solved = solve_on(r, r.in, true);
          choice.on_rest = false;
        }
      }
      const auto sequence = drop_sequence(
          r, [&](size_t i, size_t j) { return solved.at(i, j); }, limit, start);
      std::vector<char> in(m, 0);
      size_t at = 0;
      for (size_t j = 0; j < m && at < rest.size(); ++j)
        if (columns[j] == rest[at]) {
          in[j] = 1;
          ++at;
        }
      // Local terms of the rest to local terms of the whole.
      std::vector<size_t> whole;
      for (size_t j = 0; j < m; ++j)
        if (in[j]) whole.push_back(j);
      for (const auto& [local, raised] : sequence) in[whole[local]] = 0;
      p.in = std::move(in);
      choice.on_rest = sequence.empty() && rest.size() == choice.rest.size();
    } else {
      const auto sequence = drop_sequence(
          p,
          [&](size_t i, size_t j) { return full.at(i < m ? from[i] : t + q, j < m ? from[j] : t + q); },
          limit, 0.0);
      for (const auto& [local, raised] : sequence) p.in[local] = 0;
    }
    choice.chosen = solve_on(p, p.in, false);
    if (choice.on_rest) chosen_read[q] = rest_read[q];
  }
  full = Dense{};

  // The chosen solves' shares read off the rows (those not read already).
  if (read) {
    std::vector<std::vector<double>> z;
    std::vector<int32_t> own;
    std::vector<size_t> which;
    for (size_t q = 0; q < count; ++q) {
      if (choices[q].on_rest) continue;
      z.push_back(null_vector(choices[q].chosen.b, columns, dependents[q]));
      own.push_back(dependents[q]);
      which.push_back(q);
    }
    const std::vector<double> shares = z.empty() ? std::vector<double>{} : read(z, own, false);
    for (size_t i = 0; i < which.size() && i < shares.size(); ++i) chosen_read[which[i]] = shares[i];
  }

  // One step of refinement from the rows, for the chosen terms only. The
  // coefficients come from a solve of cross-products, whose rounding is the
  // square of the terms' condition; the residual e of the rows, read as the
  // shares are read, gives the correction b += (U'U)^-1 U'e from the same
  // factorisation, U'e the terms' products with e (one more reading of the
  // rows for every dependence together). Where the cross-products weigh the
  // rows unlike the reader (the information at the start under an offset),
  // the step still moves the solve to the rows' own up to that difference.
  if (read) {
    std::vector<std::vector<double>> z;
    std::vector<int32_t> own;
    std::vector<size_t> refined;
    for (size_t q = 0; q < count; ++q) {
      const Solved& c = choices[q].chosen;
      // An exact dependence (nothing left on the rows) needs no step, nor
      // one whose every coefficient the cross-products already give far
      // below the digits an equation prints (1e-10 relative): their error
      // is about their rounding times the terms' largest variance
      // inflation, over the coefficient (all in the scaled columns).
      if (!(std::isfinite(chosen_read[q]) && chosen_read[q] > 0)) continue;
      double inflation = 1;
      for (size_t j = 0; j < m; ++j)
        if (c.in[j]) inflation = std::max(inflation, c.inflation[j]);
      bool needed = false;
      for (size_t j = 0; j < m; ++j)
        if (c.in[j] && !(kSweptRounding * inflation <= kPrintedDigits * std::fabs(c.b[j]))) needed = true;
      if (!needed) continue;
      z.push_back(null_vector(c.b, columns, dependents[q]));
      own.push_back(dependents[q]);
      refined.push_back(q);
    }
    const std::vector<double> products = z.empty() ? std::vector<double>{} : read(z, own, true);
    const auto columns_n = static_cast<size_t>(n);
    for (size_t r = 0; r < refined.size() && products.size() == refined.size() * columns_n; ++r) {
      Solved& c = choices[refined[r]].chosen;
      std::vector<double> h(m, 0.0);
      bool read_all = true;
      for (size_t j = 0; j < m; ++j) {
        if (!c.in[j]) continue;
        h[j] = products[r * columns_n + static_cast<size_t>(columns[j])];
        if (!std::isfinite(h[j])) read_all = false;
      }
      if (!read_all) continue;
      // The factorisation again (it is not kept across the reading).
      const Problem p = problem_on(dependents[refined[r]], columns);
      const Solved again = solve_on(p, c.in, true);
      std::vector<double> b(c.b);
      for (size_t i = 0; i < m; ++i) {
        if (!c.in[i]) continue;
        double step = 0;
        for (size_t j = 0; j < m; ++j)
          if (c.in[j]) step -= again.at(i, j) * h[j];
        b[i] += step;
      }
      if (std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); })) c.b = std::move(b);
    }
  }

  for (size_t q = 0; q < count; ++q) {
    const Solved& c = choices[q].chosen;
    double rounding = 0;
    const double share = share_of(chosen_read[q], c.swept, c.b, &rounding) + rounding;
    const int32_t k = dependents[q];
    const double own = scale[static_cast<size_t>(k)];
    for (size_t j = 0; j < m; ++j) {
      const int32_t col = columns[j];
      const double ratio = own / scale[static_cast<size_t>(col)];
      const int64_t hi = std::max(col, k), lo = std::min(col, k);
      const int64_t at_packed = hi * (hi + 1) / 2 + lo;
      const double b = c.in[j] ? c.b[j] * ratio : 0.0;
      if (coefficients != nullptr) coefficients[at_packed] = col < k ? b : -b;
      if (allowances != nullptr) {
        const double a = kKappa * std::sqrt(share * c.inflation[j]) * ratio;
        allowances[at_packed] = std::isfinite(a) ? a : 0.0;
      }
    }
  }
}
