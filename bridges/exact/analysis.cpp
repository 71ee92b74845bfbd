// The analysis of one BY group. For every EXACT request the engine builds
// the conditional distribution of the sufficient statistics of the terms of
// interest given those of the other model terms (and the stratum event
// counts) by a multivariate shift over the covariate patterns: each pattern
// adds y times its row for y = 0..trials with weight C(trials, y), and
// partial sums that can no longer reach the observed nuisance statistics are
// pruned at every stage (the network idea). Counts are kept on the log
// scale. From the distribution come the exact score and probability tests,
// the conditional maximum-likelihood estimates (or median-unbiased ones
// when the observed statistic is extreme), exact limits and odds ratios.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bridges/exact/engine.h"
#include "bridges/exact/exact_math.h"

namespace exact {

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Covariate patterns: the rows in integer units, merged per stratum.
struct Patterns {
  int32_t columns = 0;
  std::vector<double> scale;          // integer units per column
  std::vector<int64_t> keys;          // pattern x column
  std::vector<int64_t> trials, events;
  std::vector<int32_t> stratum;       // consecutive stratum ordinal per pattern
  int32_t strata = 1;
  bool stratified = false;            // hold each stratum's event count
  size_t size() const { return trials.size(); }
};

int32_t fail(ExactEngine* e, int32_t code, const char* message) {
  e->return_code = code;
  e->message = message;
  return code;
}

// The stop of a distribution that outgrew the engine's memory setting.
int32_t memory_limit(ExactEngine* e) {
  return fail(e, kExactMemoryLimit,
              "The exact analysis stopped: the conditional distribution needs more memory than the engine may "
              "use (see EXACTOPTIONS(ONDISK(PCTRAM=)).");
}

// Smallest power of ten (up to 10^6) that makes every value of the column an
// integer; values finer than that are rounded to it.
double column_scale(const ExactData& d, int32_t j) {
  for (double s = 1; s <= 1e6; s *= 10) {
    bool whole = true;
    for (int32_t i = 0; i < d.rows && whole; ++i) {
      const double v = d.x[static_cast<size_t>(i) * d.columns + j] * s;
      whole = std::fabs(v - std::nearbyint(v)) <= 1e-9 * std::max(1.0, std::fabs(v));
    }
    if (whole) return s;
  }
  return 1e6;
}

int32_t build_patterns(ExactEngine* e, const ExactData& d, Patterns& p) {
  p.columns = d.columns;
  p.scale.resize(static_cast<size_t>(d.columns));
  for (int32_t j = 0; j < d.columns; ++j) p.scale[static_cast<size_t>(j)] = column_scale(d, j);
  // Merge rows of equal stratum and equal integer row; strata keep their
  // order of first appearance.
  std::map<double, int32_t> stratum_ordinal;
  std::map<std::pair<int32_t, std::vector<int64_t>>, size_t> seen;
  std::vector<int64_t> key(static_cast<size_t>(d.columns));
  for (int32_t i = 0; i < d.rows; ++i) {
    const double trials = d.trials ? d.trials[i] : 1.0;
    const double events = d.events[i];
    if (!(trials > 0)) continue;
    if (trials != std::floor(trials) || events != std::floor(events) || events < 0 || events > trials)
      return fail(e, kExactBadData, "The exact analysis needs whole event and trial counts (frequencies).");
    for (int32_t j = 0; j < d.columns; ++j) {
      const double v = d.x[static_cast<size_t>(i) * d.columns + j];
      if (!std::isfinite(v)) return fail(e, kExactBadData, "The exact analysis found a design value that is not finite.");
      key[static_cast<size_t>(j)] = static_cast<int64_t>(std::llround(v * p.scale[static_cast<size_t>(j)]));
    }
    int32_t s = 0;
    if (d.stratum) {
      auto [it, added] = stratum_ordinal.emplace(d.stratum[i], static_cast<int32_t>(stratum_ordinal.size()));
      s = it->second;
    }
    auto [it, added] = seen.emplace(std::make_pair(s, key), p.size());
    if (added) {
      p.keys.insert(p.keys.end(), key.begin(), key.end());
      p.trials.push_back(static_cast<int64_t>(trials));
      p.events.push_back(static_cast<int64_t>(events));
      p.stratum.push_back(s);
    } else {
      p.trials[it->second] += static_cast<int64_t>(trials);
      p.events[it->second] += static_cast<int64_t>(events);
    }
  }
  p.strata = std::max<int32_t>(1, static_cast<int32_t>(stratum_ordinal.size()));
  p.stratified = d.stratum != nullptr;
  // Patterns of a stratum are processed together.
  std::vector<size_t> order(p.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return p.stratum[a] < p.stratum[b]; });
  Patterns sorted = p;
  for (size_t k = 0; k < order.size(); ++k) {
    const size_t i = order[k];
    std::copy_n(p.keys.begin() + static_cast<ptrdiff_t>(i * d.columns), d.columns,
                sorted.keys.begin() + static_cast<ptrdiff_t>(k * d.columns));
    sorted.trials[k] = p.trials[i];
    sorted.events[k] = p.events[i];
    sorted.stratum[k] = p.stratum[i];
  }
  p = std::move(sorted);
  return 0;
}

struct KeyHash {
  size_t operator()(const std::vector<int64_t>& v) const {
    uint64_t h = 1469598103934665603ull;
    for (int64_t x : v) {
      h ^= static_cast<uint64_t>(x) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      h *= 1099511628211ull;
    }
    return static_cast<size_t>(h);
  }
};

double log_add(double a, double b) {
  if (a == -kInfinity) return b;
  if (b == -kInfinity) return a;
  return a > b ? a + std::log1p(std::exp(b - a)) : b + std::log1p(std::exp(a - b));
}

// The conditional distribution of the interest statistics: support points
// (in the data's units) and their log counts.
struct Distribution {
  int32_t dimension = 0;
  std::vector<double> points;   // support x dimension
  std::vector<double> log_count;
  std::vector<double> observed; // dimension
  size_t size() const { return log_count.size(); }
};

struct Limits {
  Clock::time_point start;
  double max_seconds;
  size_t max_states;
};

// Empties the distribution for the points of one enumeration and records
// the observed interest statistics (integer codes) in the data's units.
void start_distribution(Distribution& out, const Patterns& p, const std::vector<int32_t>& interest,
                        const std::vector<int64_t>& observed) {
  const size_t ni = interest.size();
  out.dimension = static_cast<int32_t>(ni);
  out.points.clear();
  out.log_count.clear();
  out.observed.assign(ni, 0);
  for (size_t a = 0; a < ni; ++a)
    out.observed[a] = static_cast<double>(observed[a]) / p.scale[static_cast<size_t>(interest[a])];
}

// Orders the support points, so that the sums over them are reproducible.
void sort_distribution(Distribution& out) {
  const size_t ni = static_cast<size_t>(out.dimension);
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::lexicographical_compare(out.points.begin() + static_cast<ptrdiff_t>(a * ni),
                                        out.points.begin() + static_cast<ptrdiff_t>((a + 1) * ni),
                                        out.points.begin() + static_cast<ptrdiff_t>(b * ni),
                                        out.points.begin() + static_cast<ptrdiff_t>((b + 1) * ni));
  });
  Distribution sorted;
  sorted.dimension = out.dimension;
  sorted.observed = out.observed;
  for (size_t i : order) {
    sorted.points.insert(sorted.points.end(), out.points.begin() + static_cast<ptrdiff_t>(i * ni),
                         out.points.begin() + static_cast<ptrdiff_t>((i + 1) * ni));
    sorted.log_count.push_back(out.log_count[i]);
  }
  out = std::move(sorted);
}

// The patterns in the order that keeps the shift small. A column that is
// nonzero in few patterns (an indicator of a CLASS level, such as a
// stratum) fixes its patterns' event count once they are all seen; patterns
// are grouped by the set of such nuisance columns they touch, and those that
// touch none (the reference level) come last, so that the counts of the
// finished groups are settled before the free one is reached.
Patterns ordered_for(const Patterns& p, const std::vector<int32_t>& interest) {
  const size_t np = p.size();
  const int32_t k = p.columns;
  std::vector<int32_t> sparse;
  for (int32_t j = 0; j < k; ++j) {
    if (std::find(interest.begin(), interest.end(), j) != interest.end()) continue;
    size_t nonzero = 0;
    for (size_t i = 0; i < np; ++i) nonzero += p.keys[i * static_cast<size_t>(k) + static_cast<size_t>(j)] != 0;
    if (nonzero > 0 && 2 * nonzero < np) sparse.push_back(j);
  }
  if (sparse.empty()) return p;
  std::vector<std::pair<std::vector<int32_t>, size_t>> order(np);
  for (size_t i = 0; i < np; ++i) {
    order[i].second = i;
    for (int32_t j : sparse)
      if (p.keys[i * static_cast<size_t>(k) + static_cast<size_t>(j)] != 0) order[i].first.push_back(j);
    // An empty signature sorts after every other one.
    if (order[i].first.empty()) order[i].first.push_back(k);
  }
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (p.stratum[a.second] != p.stratum[b.second]) return p.stratum[a.second] < p.stratum[b.second];
    return a.first < b.first;
  });
  Patterns sorted = p;
  for (size_t r = 0; r < np; ++r) {
    const size_t i = order[r].second;
    std::copy_n(p.keys.begin() + static_cast<ptrdiff_t>(i * k), k, sorted.keys.begin() + static_cast<ptrdiff_t>(r * k));
    sorted.trials[r] = p.trials[i];
    sorted.events[r] = p.events[i];
    sorted.stratum[r] = p.stratum[i];
  }
  return sorted;
}

// The same shift with every partial sum held as a mixed-radix code: at each
// stage a coordinate can only take the values between what the patterns
// seen so far can give and what the remaining ones can still mend, so the
// state is one 64-bit number and coordinates that are settled (a finished
// stratum's indicator, an unused column) cost nothing. Gives 1 when the
// codes would not fit in 62 bits (the caller then uses the general shift).
int32_t coded_distribution(ExactEngine* e, const Patterns& given, const std::vector<int32_t>& interest,
                           const Limits& limits, Distribution& out) {
  const Patterns p = ordered_for(given, interest);
  const int32_t k = p.columns;
  std::vector<int32_t> nuisance;
  for (int32_t j = 0; j < k; ++j)
    if (std::find(interest.begin(), interest.end(), j) == interest.end()) nuisance.push_back(j);
  const size_t nn = nuisance.size(), ni = interest.size(), np = p.size();
  const size_t width = nn + ni + (p.stratified ? 1 : 0);
  std::vector<int32_t> column(nn + ni);
  std::copy(nuisance.begin(), nuisance.end(), column.begin());
  std::copy(interest.begin(), interest.end(), column.begin() + static_cast<ptrdiff_t>(nn));
  auto key_of = [&](size_t i, size_t a) { return p.keys[i * static_cast<size_t>(k) + static_cast<size_t>(column[a])]; };
  std::vector<int64_t> target(nn, 0), observed(ni, 0), stratum_events(static_cast<size_t>(p.strata), 0);
  for (size_t i = 0; i < np; ++i) {
    for (size_t a = 0; a < nn; ++a) target[a] += p.events[i] * key_of(i, a);
    for (size_t a = 0; a < ni; ++a) observed[a] += p.events[i] * key_of(i, nn + a);
    stratum_events[static_cast<size_t>(p.stratum[i])] += p.events[i];
  }
  // Ranges of every coordinate before each stage.
  std::vector<int64_t> lo((np + 1) * width), hi((np + 1) * width);
  {
    std::vector<int64_t> pmin(nn + ni, 0), pmax(nn + ni, 0), rmin(nn + ni, 0), rmax(nn + ni, 0);
    for (size_t i = 0; i < np; ++i)
      for (size_t a = 0; a < nn + ni; ++a) {
        const int64_t v = p.trials[i] * key_of(i, a);
        rmin[a] += std::min<int64_t>(0, v);
        rmax[a] += std::max<int64_t>(0, v);
      }
    int64_t seen_in_stratum = 0, rest_in_stratum = 0;
    for (size_t s = 0; s <= np; ++s) {
      int64_t* l = &lo[s * width];
      int64_t* h = &hi[s * width];
      for (size_t a = 0; a < nn; ++a) {
        l[a] = std::max(pmin[a], target[a] - rmax[a]);
        h[a] = std::min(pmax[a], target[a] - rmin[a]);
      }
      for (size_t a = nn; a < nn + ni; ++a) {
        l[a] = pmin[a];
        h[a] = pmax[a];
      }
      if (p.stratified) {
        if (s == np || s == 0 || p.stratum[s] != p.stratum[s - 1]) {
          seen_in_stratum = 0;
          rest_in_stratum = 0;
          for (size_t i = s; i < np && p.stratum[i] == p.stratum[s]; ++i) rest_in_stratum += p.trials[i];
        }
        const int64_t m = s < np ? stratum_events[static_cast<size_t>(p.stratum[s])] : 0;
        l[width - 1] = std::max<int64_t>(0, m - rest_in_stratum);
        h[width - 1] = std::min<int64_t>(m, seen_in_stratum);
      }
      for (size_t a = 0; a < width; ++a)
        if (h[a] < l[a]) return fail(e, kExactBadData, "The exact analysis found no response vector with the observed statistics.");
      if (s == np) break;
      for (size_t a = 0; a < nn + ni; ++a) {
        const int64_t v = p.trials[s] * key_of(s, a);
        pmin[a] += std::min<int64_t>(0, v);
        pmax[a] += std::max<int64_t>(0, v);
        rmin[a] -= std::min<int64_t>(0, v);
        rmax[a] -= std::max<int64_t>(0, v);
      }
      seen_in_stratum += p.trials[s];
      rest_in_stratum -= p.trials[s];
    }
  }
  // Strides per stage; the product of the ranges must stay below 2^62.
  std::vector<uint64_t> stride((np + 1) * width);
  for (size_t s = 0; s <= np; ++s) {
    long double product = 1;
    uint64_t run = 1;
    for (size_t a = 0; a < width; ++a) {
      stride[s * width + a] = run;
      const uint64_t range = static_cast<uint64_t>(hi[s * width + a] - lo[s * width + a]) + 1;
      product *= static_cast<long double>(range);
      if (product > 4.0e18L) return 1;
      run *= range;
    }
  }
  std::unordered_map<uint64_t, double> current, next;
  current.emplace(0, 0.0);  // every coordinate at its only value 0
  std::vector<int64_t> value(width), moved(width);
  std::vector<double> log_choose;
  for (size_t i = 0; i < np; ++i) {
    if (std::chrono::duration<double>(Clock::now() - limits.start).count() >= limits.max_seconds)
      return fail(e, kExactTimeLimit, "The exact analysis stopped: it reached the time limit of MAXTIME=.");
    const int64_t n = p.trials[i];
    const bool last_of_stratum = i + 1 == np || p.stratum[i + 1] != p.stratum[i];
    log_choose.resize(static_cast<size_t>(n) + 1);
    for (int64_t y = 0; y <= n; ++y)
      log_choose[static_cast<size_t>(y)] = std::lgamma(n + 1.0) - std::lgamma(y + 1.0) - std::lgamma(n - y + 1.0);
    const int64_t* l0 = &lo[i * width];
    const int64_t* l1 = &lo[(i + 1) * width];
    const int64_t* h1 = &hi[(i + 1) * width];
    const uint64_t* s0 = &stride[i * width];
    const uint64_t* s1 = &stride[(i + 1) * width];
    next.clear();
    next.reserve(current.size() * 2);
    for (const auto& [code, weight] : current) {
      uint64_t rest = code;
      for (size_t a = width; a-- > 0;) {
        value[a] = l0[a] + static_cast<int64_t>(rest / s0[a]);
        rest %= s0[a];
      }
      for (int64_t y = 0; y <= n; ++y) {
        bool ok = true;
        uint64_t target_code = 0;
        for (size_t a = 0; a < nn + ni && ok; ++a) {
          moved[a] = value[a] + y * key_of(i, a);
          ok = moved[a] >= l1[a] && moved[a] <= h1[a];
          target_code += static_cast<uint64_t>(moved[a] - l1[a]) * s1[a];
        }
        if (p.stratified && ok) {
          const int64_t count = value[width - 1] + y;
          const int64_t m = stratum_events[static_cast<size_t>(p.stratum[i])];
          if (last_of_stratum) {
            ok = count == m;
            moved[width - 1] = 0;
          } else {
            moved[width - 1] = count;
            ok = count >= l1[width - 1] && count <= h1[width - 1];
          }
          if (ok) target_code += static_cast<uint64_t>(moved[width - 1] - l1[width - 1]) * s1[width - 1];
        }
        if (!ok) continue;
        auto [it, added] = next.emplace(target_code, weight + log_choose[static_cast<size_t>(y)]);
        if (!added) it->second = log_add(it->second, weight + log_choose[static_cast<size_t>(y)]);
      }
    }
    if (next.size() > limits.max_states) return memory_limit(e);
    current.swap(next);
  }
  start_distribution(out, p, interest, observed);
  const int64_t* l = &lo[np * width];
  const uint64_t* st = &stride[np * width];
  for (const auto& [code, weight] : current) {
    uint64_t rest = code;
    for (size_t a = width; a-- > 0;) {
      value[a] = l[a] + static_cast<int64_t>(rest / st[a]);
      rest %= st[a];
    }
    for (size_t a = 0; a < ni; ++a)
      out.points.push_back(static_cast<double>(value[nn + a]) / p.scale[static_cast<size_t>(interest[a])]);
    out.log_count.push_back(weight);
  }
  sort_distribution(out);
  return 0;
}

// Shift over the patterns with pruning; interest columns are the given
// ones, every other column is a nuisance column whose total is held at its
// observed value, and the event count of every stratum is held too.
int32_t conditional_distribution(ExactEngine* e, const Patterns& p, const std::vector<int32_t>& interest,
                                  const Limits& limits, Distribution& out) {
  if (const int32_t rc = coded_distribution(e, p, interest, limits, out); rc != 1) return rc;
  const int32_t k = p.columns;
  std::vector<int32_t> nuisance;
  for (int32_t j = 0; j < k; ++j)
    if (std::find(interest.begin(), interest.end(), j) == interest.end()) nuisance.push_back(j);
  const size_t nn = nuisance.size(), ni = interest.size();
  const size_t width = nn + ni + 1;  // last coordinate: events of the current stratum
  const size_t np = p.size();
  auto key_of = [&](size_t i, int32_t j) { return p.keys[i * static_cast<size_t>(k) + static_cast<size_t>(j)]; };
  // Observed totals, and what the patterns after position i can still add.
  std::vector<int64_t> target(nn, 0), observed_interest(ni, 0);
  for (size_t i = 0; i < np; ++i) {
    for (size_t a = 0; a < nn; ++a) target[a] += p.events[i] * key_of(i, nuisance[a]);
    for (size_t a = 0; a < ni; ++a) observed_interest[a] += p.events[i] * key_of(i, interest[a]);
  }
  std::vector<int64_t> rest_min((np + 1) * nn, 0), rest_max((np + 1) * nn, 0);
  for (size_t i = np; i-- > 0;)
    for (size_t a = 0; a < nn; ++a) {
      const int64_t v = p.trials[i] * key_of(i, nuisance[a]);
      rest_min[i * nn + a] = rest_min[(i + 1) * nn + a] + std::min<int64_t>(0, v);
      rest_max[i * nn + a] = rest_max[(i + 1) * nn + a] + std::max<int64_t>(0, v);
    }
  // Event count and remaining trials of each pattern's stratum.
  std::vector<int64_t> stratum_events(static_cast<size_t>(p.strata), 0), rest_trials(np + 1, 0);
  for (size_t i = 0; i < np; ++i) stratum_events[static_cast<size_t>(p.stratum[i])] += p.events[i];
  for (size_t i = np; i-- > 0;)
    rest_trials[i] = p.trials[i] + (i + 1 < np && p.stratum[i + 1] == p.stratum[i] ? rest_trials[i + 1] : 0);

  using Map = std::unordered_map<std::vector<int64_t>, double, KeyHash>;
  Map current, next;
  current.emplace(std::vector<int64_t>(width, 0), 0.0);
  std::vector<double> log_choose;
  std::vector<int64_t> moved(width);
  size_t work = 0;
  for (size_t i = 0; i < np; ++i) {
    const int64_t n = p.trials[i];
    const int64_t m_s = stratum_events[static_cast<size_t>(p.stratum[i])];
    const bool last_of_stratum = i + 1 == np || p.stratum[i + 1] != p.stratum[i];
    log_choose.resize(static_cast<size_t>(n) + 1);
    for (int64_t y = 0; y <= n; ++y)
      log_choose[static_cast<size_t>(y)] = std::lgamma(n + 1.0) - std::lgamma(y + 1.0) - std::lgamma(n - y + 1.0);
    next.clear();
    if (std::chrono::duration<double>(Clock::now() - limits.start).count() >= limits.max_seconds)
      return fail(e, kExactTimeLimit, "The exact analysis stopped: it reached the time limit of MAXTIME=.");
    for (const auto& [state, weight] : current) {
      for (int64_t y = 0; y <= n; ++y) {
        const int64_t count = state[width - 1] + y;
        if (p.stratified) {
          if (count > m_s) break;
          // The stratum must still be able to reach its event count.
          if (count + (rest_trials[i] - n) < m_s) continue;
        }
        bool reachable = true;
        for (size_t a = 0; a < nn && reachable; ++a) {
          const int64_t s = state[a] + y * key_of(i, nuisance[a]);
          moved[a] = s;
          reachable = s + rest_min[(i + 1) * nn + a] <= target[a] && s + rest_max[(i + 1) * nn + a] >= target[a];
        }
        if (!reachable) continue;
        for (size_t a = 0; a < ni; ++a) moved[nn + a] = state[nn + a] + y * key_of(i, interest[a]);
        moved[width - 1] = last_of_stratum ? 0 : count;
        if (p.stratified && last_of_stratum && count != m_s) continue;
        auto [it, added] = next.emplace(moved, weight + log_choose[static_cast<size_t>(y)]);
        if (!added) it->second = log_add(it->second, weight + log_choose[static_cast<size_t>(y)]);
      }
      if ((++work & 0xfff) == 0 &&
          std::chrono::duration<double>(Clock::now() - limits.start).count() > limits.max_seconds)
        return fail(e, kExactTimeLimit, "The exact analysis stopped: it reached the time limit of MAXTIME=.");
    }
    if (next.size() > limits.max_states) return memory_limit(e);
    current.swap(next);
  }
  start_distribution(out, p, interest, observed_interest);
  for (const auto& [state, weight] : current) {
    for (size_t a = 0; a < ni; ++a)
      out.points.push_back(static_cast<double>(state[nn + a]) / p.scale[static_cast<size_t>(interest[a])]);
    out.log_count.push_back(weight);
  }
  sort_distribution(out);
  return 0;
}

ExactTest* make_test(ExactEngine* e, const Distribution& d, double midp) {
  auto* t = static_cast<ExactTest*>(pool_zeroed(e->pool, sizeof(ExactTest)));
  if (!t) return nullptr;
  TestValues v = exact_tests(d.dimension, d.points, d.log_count, d.observed, midp);
  t->score = v.score;
  t->score_p = v.score_p;
  t->score_mid_p = v.score_mid_p;
  t->probability = v.probability;
  t->probability_p = v.probability_p;
  t->probability_mid_p = v.probability_mid_p;
  t->support = static_cast<int32_t>(d.size());
  t->degenerate = d.size() <= 1;
  return t;
}

ExactEstimate* make_estimate(ExactEngine* e, const ExactRequest& q, const Distribution& d) {
  auto* x = static_cast<ExactEstimate*>(pool_zeroed(e->pool, sizeof(ExactEstimate)));
  if (!x) return nullptr;
  x->key[0] = q.key[0];
  x->key[1] = q.key[1];
  x->alpha = q.alpha;
  const double level = q.one_sided ? q.alpha : q.alpha / 2;
  const double limit_factor = q.midp_limits ? q.midp_factor[0] : 1.0;
  ParameterValues v = exact_parameter(d.points, d.log_count, d.observed[0], level, limit_factor,
                                      q.midp_factor[0], q.one_sided != 0);
  x->estimate = v.estimate;
  x->type = v.median_unbiased ? 0 : 2;
  x->lower = v.lower;
  x->upper = v.upper;
  x->p_value = v.p_value;
  x->mid_p = v.mid_p;
  x->status = std::isinf(v.lower) || std::isinf(v.upper) ? 8 : 0;
  return x;
}

ExactResult* add_result(ExactEngine* e) {
  ExactResults* r = e->requests->results;
  if (r->count == r->capacity) {
    const int32_t capacity = r->capacity ? 2 * r->capacity : 16;
    auto* grown = static_cast<ExactResult*>(pool_zeroed(e->pool, int64_t{capacity} * sizeof(ExactResult)));
    if (!grown) return nullptr;
    if (r->results) {
      std::memcpy(grown, r->results, static_cast<size_t>(r->count) * sizeof(ExactResult));
      e->pool->release(e->pool, r->results, 0, 0);
    }
    r->results = grown;
    r->capacity = capacity;
  }
  ExactResult* x = &r->results[r->count++];
  *x = ExactResult{};
  return x;
}

const char* copy_text(ExactEngine* e, const char* text, int32_t length) {
  auto* t = static_cast<char*>(pool_zeroed(e->pool, length + 1));
  if (t && text && length > 0) std::memcpy(t, text, static_cast<size_t>(length));
  return t;
}

int32_t* copy_ints(ExactEngine* e, const int32_t* values, int32_t count) {
  auto* t = static_cast<int32_t*>(pool_zeroed(e->pool, int64_t{std::max(count, 1)} * sizeof(int32_t)));
  if (t && count > 0) std::memcpy(t, values, static_cast<size_t>(count) * sizeof(int32_t));
  return t;
}

}  // namespace

int32_t run_analysis(ExactEngine* e) {
  e->return_code = 0;
  e->message = nullptr;
  ExactSettings* s = e->settings;
  ExactRequests* r = e->requests;
  if (!s || !r || !r->results) return fail(e, 1, "The exact-analysis engine was not set up.");
  r->results->count = 0;
  if (s->response_kind == 4 || s->link == 4)
    return fail(e, kExactUnsupported,
                "The exact analysis of a nominal response (generalized logits) is not available in this build; "
                "it was skipped.");
  if (s->method == kExactMethodNetworkMc || s->method == kExactMethodMcmc)
    return fail(e, kExactUnsupported,
                "The sampling methods METHOD=NETWORKMC and METHOD=MCMC are not available in this build; use "
                "METHOD=DIRECT or METHOD=NETWORK.");
  const ExactData* d = s->data;
  if (!d || d->rows <= 0 || d->columns <= 0) return 0;
  const auto start = Clock::now();
  Patterns p;
  if (const int32_t rc = build_patterns(e, *d, p); rc != 0) return rc;
  // The memory setting bounds the number of distribution points held at a
  // stage; one point costs about (columns + 8) words in the hash table.
  Limits limits{start, s->max_time >= 0 ? static_cast<double>(s->max_time) : 604800.0,
                s->max_states > 0 ? static_cast<size_t>(s->max_states)
                                  : static_cast<size_t>(std::max(1.0, std::min(1.0, s->memory_fraction) * 4e7))};
  // Distributions already built in this group, by their interest columns
  // (a test of a one-parameter effect and its estimate share one).
  std::map<std::vector<int32_t>, Distribution> built;
  auto distribution_of = [&](const std::vector<int32_t>& columns, const Distribution** out) {
    auto it = built.find(columns);
    if (it == built.end()) {
      Distribution dist;
      if (const int32_t rc = conditional_distribution(e, p, columns, limits, dist); rc != 0) return rc;
      it = built.emplace(columns, std::move(dist)).first;
    }
    *out = &it->second;
    return 0;
  };
  int32_t ordinal = 0;
  for (ExactRequest* q = r->first; q; q = q->next, ++ordinal) {
    if (q->index_count <= 0 || !q->indexes) continue;
    r->current = q;
    // Tests: each effect given the others, and with JOINT all of them.
    std::vector<std::vector<int32_t>> effects(static_cast<size_t>(std::max(q->effect_count, 0)));
    for (int32_t i = 0; i < q->index_count; ++i) {
      const int32_t f = q->index_effect ? q->index_effect[i] : 0;
      if (f >= 0 && f < q->effect_count && q->indexes[i] >= 0 && q->indexes[i] < d->columns)
        effects[static_cast<size_t>(f)].push_back(q->indexes[i]);
    }
    auto test_result = [&](const std::vector<int32_t>& columns, int32_t kind, const char* label, int32_t length) {
      const Distribution* found = nullptr;
      if (const int32_t rc = distribution_of(columns, &found); rc != 0) return rc;
      const Distribution& dist = *found;
      ExactResult* x = add_result(e);
      if (!x) return fail(e, kExactMemoryLimit, "The exact analysis ran out of memory.");
      x->kind = kind;
      x->request = ordinal;
      x->label = copy_text(e, label, length);
      x->label_length = length;
      x->indexes = copy_ints(e, columns.data(), static_cast<int32_t>(columns.size()));
      x->index_count = static_cast<int32_t>(columns.size());
      x->test = make_test(e, dist, q->midp_factor[0]);
      x->missing = dist.size() <= 1;
      return x->test ? 0 : fail(e, kExactMemoryLimit, "The exact analysis ran out of memory.");
    };
    if (!q->joint_only)
      for (int32_t f = 0; f < q->effect_count; ++f) {
        if (effects[static_cast<size_t>(f)].empty()) continue;
        const char* name = q->effect_names ? q->effect_names[f] : "";
        const int32_t length = q->effect_name_lengths ? q->effect_name_lengths[f] : 0;
        if (const int32_t rc = test_result(effects[static_cast<size_t>(f)], 2, name, length); rc != 0) return rc;
      }
    if (q->joint) {
      std::vector<int32_t> all;
      for (const auto& v : effects) all.insert(all.end(), v.begin(), v.end());
      if (!all.empty())
        if (const int32_t rc = test_result(all, 3, "Joint", 5); rc != 0) return rc;
    }
    // Estimates: each parameter given all the others.
    if (q->estimate == 0) continue;
    for (int32_t i = 0; i < q->index_count; ++i) {
      const int32_t j = q->indexes[i];
      if (j < 0 || j >= d->columns) continue;
      const Distribution* found = nullptr;
      if (const int32_t rc = distribution_of({j}, &found); rc != 0) return rc;
      const Distribution& dist = *found;
      ExactResult* x = add_result(e);
      if (!x) return fail(e, kExactMemoryLimit, "The exact analysis ran out of memory.");
      x->kind = 1;
      x->request = ordinal;
      const char* name = d->names ? d->names[j] : "";
      const int32_t length = d->name_lengths ? d->name_lengths[j] : 0;
      x->label = copy_text(e, name, length);
      x->label_length = length;
      x->indexes = copy_ints(e, &j, 1);
      x->index_count = 1;
      x->observed = dist.observed[0];
      x->missing = dist.size() <= 1;
      x->estimates = make_estimate(e, *q, dist);
      x->estimate_count = x->estimates ? 1 : 0;
      if (!x->estimates) return fail(e, kExactMemoryLimit, "The exact analysis ran out of memory.");
    }
  }
  r->current = nullptr;
  if (e->times) e->times[0] += std::chrono::duration<double>(Clock::now() - start).count();
  if (e->name_estimates) e->name_estimates(e);
  return 0;
}

int32_t finish_group(ExactEngine* e) {
  if (e->requests && e->requests->results) e->requests->results->count = 0;
  return 0;
}

}  // namespace exact
