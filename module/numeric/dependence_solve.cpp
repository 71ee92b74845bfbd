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
// The rounding of reading a share off the rows (each row's terms summed
// once), and of the cross-products' own share, in units of the
// coefficients' sum (scaled).
constexpr double kReadRounding = 64 * kEpsilon;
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

// One dependence in the columns' scales: local columns 0..t-1 are the
// terms (in column order), t the dependent column.
struct Problem {
  int32_t own = 0;
  std::vector<int32_t> columns;  // the local terms' column numbers
  Dense start;                   // the scaled cross-products, unswept
  Dense solve;                   // swept on the terms in `in`
  std::vector<char> in;          // local term in the current solve
  std::vector<char> fixed;       // local term that is never dropped
};

size_t dependent_of(const Problem& q) { return q.columns.size(); }

// Coefficients (scaled) of the current solve, 0 outside it.
std::vector<double> coefficients_of(const Problem& q) {
  const size_t t = dependent_of(q);
  std::vector<double> b(t, 0.0);
  for (size_t j = 0; j < t; ++j)
    if (q.in[j]) b[j] = q.solve.at(j, t);
  return b;
}

double size_of(const std::vector<double>& b) {
  double size = 1;
  for (double v : b)
    if (std::isfinite(v)) size += std::fabs(v);
  return size;
}

// Solves again from the cross-products on the terms in `in`.
void solve_afresh(Problem& q) {
  q.solve = q.start;
  for (size_t j = 0; j < q.in.size(); ++j) {
    if (!q.in[j]) continue;
    if (pivot_usable(q.solve, j)) sweep_dense(q.solve, j);
    else q.in[j] = 0;
  }
}

// The order in which the terms leave: each time the term whose removal
// raises the share least (the later column on a tie), the dependence solved
// again without it. Stops once the raises add up past `limit`; returns the
// terms dropped and the sum of the raises after each. The solve is kept
// packed at the front of a block (position 0 the dependent column, then the
// terms still in it), so a removal costs the square of what is left.
std::vector<std::pair<size_t, double>> drop_sequence(Problem& q, double limit) {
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
  auto load = [&](const Dense& from) {
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) a[i * stride + j] = from.at(local[i], local[j]);
  };
  load(q.solve);
  std::vector<std::pair<size_t, double>> drops;
  double raised = 0;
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
      load(q.start);
      for (size_t i = 1; i < n; ++i)
        if (a[i * stride + i] > relative_pivot_tolerance(1.0, 0.0)) step_block(a.data(), n, stride, i, 1.0);
    }
  }
}

// The number of drops the rule allows: dropping stops at the first removal
// that takes the share past (1 + kappa^2) (full + rounding), i.e. whose
// raises add up past kappa^2 full + (1 + kappa^2) rounding.
size_t allowed_drops(const std::vector<std::pair<size_t, double>>& drops, double full, double rounding) {
  const double limit = kKappa * kKappa * full + (1 + kKappa * kKappa) * rounding;
  size_t n = 0;
  while (n < drops.size() && drops[n].second <= limit) ++n;
  return n;
}

}  // namespace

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
  Dense unswept;
  unswept.m = all;
  unswept.a.assign(all * all, 0.0);
  for (size_t i = 0; i < all; ++i)
    for (size_t j = 0; j < all; ++j) {
      const int32_t ci = order[i], cj = order[j];
      unswept.at(i, j) = at(ci, cj) / (scale[static_cast<size_t>(ci)] * scale[static_cast<size_t>(cj)]);
    }
  Dense full = unswept;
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
  auto null_vector = [&](const std::vector<double>& b, int32_t k) {
    std::vector<double> z(static_cast<size_t>(n), 0.0);
    const double own = scale[static_cast<size_t>(k)];
    for (size_t j = 0; j < m; ++j)
      if (b[j] != 0) z[static_cast<size_t>(columns[j])] = -b[j] * own / scale[static_cast<size_t>(columns[j])];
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

  // Each dependence's order of drops, solved on the cross-products alone.
  // Where the stop falls depends on the full solve's share, which is read
  // off the rows: the candidates are the stops its share could give (none
  // at all, up to the cross-products' share and their rounding), each
  // solved afresh on its terms, and one reading of the rows gives the full
  // solve's share and every candidate's.
  struct Candidate {
    std::vector<char> in;
    std::vector<double> b, inflation;
    Dense solve;  // swept on the candidate's terms (minus their inverse), kept for the refinement
    double swept = 0;
    size_t drops = 0;
  };
  struct Choice {
    std::vector<double> full_b;
    double full_swept = 0;
    std::vector<std::pair<size_t, double>> drops;
    std::vector<Candidate> candidates;
  };
  std::vector<Choice> choices(dependents.size());
  for (size_t q = 0; q < dependents.size(); ++q) {
    Choice& choice = choices[q];
    Problem p;
    p.own = dependents[q];
    p.columns = columns;
    std::vector<size_t> local(from);
    local.push_back(t + q);
    p.start.m = p.solve.m = m + 1;
    p.start.a.assign((m + 1) * (m + 1), 0.0);
    p.solve.a.assign((m + 1) * (m + 1), 0.0);
    for (size_t i = 0; i <= m; ++i)
      for (size_t j = 0; j <= m; ++j) {
        p.start.at(i, j) = unswept.at(local[i], local[j]);
        p.solve.at(i, j) = full.at(local[i], local[j]);
      }
    p.in.assign(m, 1);
    p.fixed.assign(m, 0);
    for (size_t j = 0; j < m; ++j) p.fixed[j] = role[columns[j]] == kDependenceFixedTerm;
    choice.full_b = coefficients_of(p);
    choice.full_swept = std::max(std::isfinite(p.solve.at(m, m)) ? p.solve.at(m, m) : 0.0, 0.0);
    const double size = size_of(choice.full_b);
    const double read_rounding = kReadRounding * size * kReadRounding * size,
                 swept_rounding = kSweptRounding * size * size;
    const double widest = kKappa * kKappa * (choice.full_swept + 4 * swept_rounding) +
                          (1 + kKappa * kKappa) * std::max(read_rounding, swept_rounding);
    choice.drops = drop_sequence(p, widest);
    const size_t fewest = read ? allowed_drops(choice.drops, 0.0, read_rounding)
                               : allowed_drops(choice.drops, choice.full_swept, swept_rounding);
    const size_t most = choice.drops.size();
    for (size_t n = fewest; n <= most; ++n) {
      Candidate c;
      c.drops = n;
      p.in.assign(m, 1);
      for (size_t i = 0; i < n; ++i) p.in[choice.drops[i].first] = 0;
      solve_afresh(p);
      c.in = p.in;
      c.b = coefficients_of(p);
      c.swept = p.solve.at(m, m);
      if (read) c.solve = p.solve;
      c.inflation.assign(m, 1.0);
      for (size_t j = 0; j < m; ++j) {
        // The variance inflation of a term among the terms; of a dropped
        // column among the terms and itself (1 over its residual on them).
        double inflation;
        if (p.in[j]) {
          inflation = -p.solve.at(j, j);
        } else {
          const double residual = p.solve.at(j, j);
          inflation = residual > kEpsilon ? 1 / residual : 1 / kEpsilon;
        }
        c.inflation[j] = std::isfinite(inflation) && inflation > 1 ? inflation : 1.0;
      }
      choice.candidates.push_back(std::move(c));
      if (!read) break;
    }
  }

  // One reading of the rows: every full solve and every candidate.
  std::vector<double> shares;
  if (read) {
    std::vector<std::vector<double>> z;
    std::vector<int32_t> own;
    for (size_t q = 0; q < dependents.size(); ++q) {
      z.push_back(null_vector(choices[q].full_b, dependents[q]));
      own.push_back(dependents[q]);
      for (const Candidate& c : choices[q].candidates) {
        z.push_back(null_vector(c.b, dependents[q]));
        own.push_back(dependents[q]);
      }
    }
    shares = read(z, own, false);
  }

  // The stop each dependence's full share gives, among its candidates, and
  // the chosen candidate's share read off the rows (NaN where not read).
  std::vector<size_t> chosen_of(dependents.size(), 0);
  std::vector<double> chosen_read(dependents.size(), kNaN);
  size_t at_share = 0;
  for (size_t q = 0; q < dependents.size(); ++q) {
    Choice& choice = choices[q];
    const double full_read = read && at_share < shares.size() ? shares[at_share] : kNaN;
    ++at_share;
    std::vector<double> candidate_reads(choice.candidates.size(), kNaN);
    for (size_t i = 0; i < choice.candidates.size(); ++i, ++at_share)
      if (read && at_share < shares.size()) candidate_reads[i] = shares[at_share];
    // The stop the full solve's share gives (the cross-products' own where
    // the rows were not read), among the candidates.
    size_t chosen = 0;
    if (choice.candidates.size() > 1) {
      double rounding = 0;
      const double full = share_of(full_read, choice.full_swept, choice.full_b, &rounding);
      const size_t allowed = allowed_drops(choice.drops, full, rounding);
      while (chosen + 1 < choice.candidates.size() && choice.candidates[chosen + 1].drops <= allowed) ++chosen;
    }
    chosen_of[q] = chosen;
    chosen_read[q] = candidate_reads[chosen];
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
    for (size_t q = 0; q < dependents.size(); ++q) {
      const Candidate& c = choices[q].candidates[chosen_of[q]];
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
      z.push_back(null_vector(c.b, dependents[q]));
      own.push_back(dependents[q]);
      refined.push_back(q);
    }
    const std::vector<double> products = z.empty() ? std::vector<double>{} : read(z, own, true);
    const auto columns_n = static_cast<size_t>(n);
    for (size_t r = 0; r < refined.size() && products.size() == refined.size() * columns_n; ++r) {
      Candidate& c = choices[refined[r]].candidates[chosen_of[refined[r]]];
      std::vector<double> h(m, 0.0);
      bool read_all = true;
      for (size_t j = 0; j < m; ++j) {
        if (!c.in[j]) continue;
        h[j] = products[r * columns_n + static_cast<size_t>(columns[j])];
        if (!std::isfinite(h[j])) read_all = false;
      }
      if (!read_all) continue;
      std::vector<double> b(c.b);
      for (size_t i = 0; i < m; ++i) {
        if (!c.in[i]) continue;
        double step = 0;
        for (size_t j = 0; j < m; ++j)
          if (c.in[j]) step -= c.solve.at(i, j) * h[j];
        b[i] += step;
      }
      if (std::all_of(b.begin(), b.end(), [](double v) { return std::isfinite(v); })) c.b = std::move(b);
    }
  }

  for (size_t q = 0; q < dependents.size(); ++q) {
    const Candidate& c = choices[q].candidates[chosen_of[q]];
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
