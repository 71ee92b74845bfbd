// Monte Carlo estimates of a conditional distribution, for data whose exact
// distribution is too large to list (binary responses only).
//
// NETWORKMC builds the network of the nuisance statistics alone: stage i
// holds, for every partial sum of the nuisance coordinates (and of the
// current stratum's events) that the first i patterns can reach and the rest
// can still complete, the log count of the ways to reach it. A response
// vector with the observed nuisance statistics is then drawn exactly, from
// the last stage back to the first, each pattern's events chosen with
// probability proportional to its binomial coefficient times the count of
// the state it leaves from. The draws are independent.
//
// MCMC runs a Markov chain over subject-level response vectors: a step
// exchanges the responses of an event and a non-event of the same stratum,
// one to MAXSWAP= times; the step is kept when the nuisance statistics are
// unchanged. The exchanges are symmetric and every kept vector is equally
// likely, so the chain's stationary distribution is the conditional one.
// It moves between all vectors with the observed statistics when the
// nuisance statistics fix the event count of every group of subjects that
// share a stratum and their nuisance values (as stratum terms and CLASS
// indicators do); the chain is refused for other models, whose exchanges
// may not connect those vectors. Burn-in and thinning come from NBI= and
// NTHIN=; a chain that refuses MAXCANDIDATE= candidate moves in a row stops.
//
// Either way the sampled interest statistics form an estimated distribution
// (the sample counts as weights), from which the tests and estimates are
// drawn as from the exact one.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

#include "bridges/exact/patterns.h"

namespace exact {

namespace {

struct VectorHash {
  size_t operator()(const std::vector<int64_t>& v) const {
    uint64_t h = 1469598103934665603ull;
    for (int64_t x : v) {
      h ^= static_cast<uint64_t>(x) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
      h *= 1099511628211ull;
    }
    return static_cast<size_t>(h);
  }
};

std::vector<int32_t> nuisance_coordinates(const Patterns& p, const std::vector<int32_t>& interest) {
  std::vector<int32_t> nuisance;
  for (int32_t v = 0; v < p.coordinates(); ++v)
    if (std::find(interest.begin(), interest.end(), v) == interest.end()) nuisance.push_back(v);
  return nuisance;
}

// The sampled interest statistics as a distribution; the observed point is
// a support point even when no draw reached it (with a count of 0), and
// with ADDTOBS it counts one draw more.
void tabulate(const Patterns& p, const std::vector<int32_t>& interest,
              const std::map<std::vector<int64_t>, int64_t>& tally, const Sampler& sampler, Distribution& out) {
  const size_t ni = interest.size();
  out = Distribution{};
  out.dimension = static_cast<int32_t>(ni);
  out.samples = sampler.samples + (sampler.add_observed ? 1 : 0);
  std::vector<int64_t> observed(ni);
  for (size_t a = 0; a < ni; ++a) {
    observed[a] = p.observed(interest[a]);
    out.observed.push_back(p.statistic(observed[a], interest[a]));
  }
  auto add = [&](const std::vector<int64_t>& point, double log_count) {
    for (size_t a = 0; a < ni; ++a)
      out.points.push_back(p.statistic(point[a], interest[a]));
    out.log_count.push_back(log_count);
  };
  const int64_t added = sampler.add_observed ? 1 : 0;
  for (const auto& [point, count] : tally)
    add(point, std::log(static_cast<double>(count + (point == observed ? added : 0))));
  if (tally.find(observed) == tally.end())
    add(observed, added ? 0.0 : -std::numeric_limits<double>::infinity());
  sort_distribution(out);
}

int32_t no_vector(ExactEngine* e) {
  return fail(e, kExactBadData, "The exact analysis found no response vector with the observed statistics.");
}

// Whether the observed nuisance statistics (with the stratum event counts
// when there are strata) fix the number of events in every cell: the
// subjects of a stratum with equal nuisance values. Exchanges within a cell
// keep the statistics and reach every arrangement of its events, so then
// the chain's moves connect all response vectors with the observed
// statistics. The counts are fixed when the cell counts map one-to-one to
// the statistics: with strata, when the differences of each stratum's cells
// from its first cell are linearly independent; without, when the cells'
// values are. Independence is checked modulo a large prime, which can only
// understate it (a dependence over the rationals stays one modulo the
// prime), so a chain is never passed that the data do not support.
bool cells_fixed(const Patterns& p, const std::vector<int32_t>& nuisance) {
  const size_t nn = nuisance.size();
  std::map<std::pair<int32_t, std::vector<int64_t>>, size_t> cells;
  std::vector<int64_t> key(nn);
  std::map<int32_t, std::vector<int64_t>> first_of_stratum;
  std::vector<std::vector<int64_t>> columns;
  for (size_t i = 0; i < p.size(); ++i) {
    for (size_t a = 0; a < nn; ++a) key[a] = p.key(i, nuisance[a]);
    const int32_t s = p.stratified ? p.stratum[i] : 0;
    if (!cells.emplace(std::make_pair(s, key), i).second) continue;
    if (p.stratified) {
      auto [first, added] = first_of_stratum.emplace(s, key);
      if (added) continue;
      std::vector<int64_t> difference(nn);
      for (size_t a = 0; a < nn; ++a) difference[a] = key[a] - first->second[a];
      columns.push_back(std::move(difference));
    } else {
      columns.push_back(key);
    }
    if (columns.size() > nn) return false;
  }
  constexpr uint64_t kPrime = (uint64_t{1} << 61) - 1;
  auto reduce = [&](int64_t v) {
    const int64_t r = v % static_cast<int64_t>(kPrime);
    return static_cast<uint64_t>(r < 0 ? r + static_cast<int64_t>(kPrime) : r);
  };
  auto multiply = [&](uint64_t a, uint64_t b) {
    return static_cast<uint64_t>(static_cast<unsigned __int128>(a) * b % kPrime);
  };
  auto inverse = [&](uint64_t a) {
    uint64_t result = 1, power = kPrime - 2;
    while (power) {
      if (power & 1) result = multiply(result, a);
      a = multiply(a, a);
      power >>= 1;
    }
    return result;
  };
  // Column-by-column elimination: every column must leave a pivot.
  std::vector<std::vector<uint64_t>> m(columns.size(), std::vector<uint64_t>(nn));
  for (size_t c = 0; c < columns.size(); ++c)
    for (size_t a = 0; a < nn; ++a) m[c][a] = reduce(columns[c][a]);
  std::vector<char> used(nn, 0);
  for (size_t c = 0; c < m.size(); ++c) {
    size_t row = nn;
    for (size_t a = 0; a < nn && row == nn; ++a)
      if (!used[a] && m[c][a] != 0) row = a;
    if (row == nn) return false;
    used[row] = 1;
    const uint64_t scale = inverse(m[c][row]);
    for (size_t later = c + 1; later < m.size(); ++later) {
      const uint64_t factor = multiply(m[later][row], scale);
      if (factor == 0) continue;
      for (size_t a = 0; a < nn; ++a) m[later][a] = (m[later][a] + kPrime - multiply(factor, m[c][a])) % kPrime;
    }
  }
  return true;
}

}  // namespace

int32_t network_sample(ExactEngine* e, const Patterns& p, const std::vector<int32_t>& interest, const Limits& limits,
                       const Sampler& sampler, Distribution& out) {
  const std::vector<int32_t> nuisance = nuisance_coordinates(p, interest);
  const size_t nn = nuisance.size(), ni = interest.size(), np = p.size();
  const size_t width = nn + (p.stratified ? 1 : 0);
  std::vector<int64_t> target(nn);
  for (size_t a = 0; a < nn; ++a) target[a] = p.observed(nuisance[a]);
  const RemainingBounds rest = remaining_bounds(p, nuisance);
  std::vector<int64_t> stratum_events(static_cast<size_t>(p.strata), 0), rest_trials(np + 1, 0);
  for (size_t i = 0; i < np; ++i) stratum_events[static_cast<size_t>(p.stratum[i])] += p.counts[i];
  for (size_t i = np; i-- > 0;)
    rest_trials[i] = p.trials[i] + (i + 1 < np && p.stratum[i + 1] == p.stratum[i] ? rest_trials[i + 1] : 0);
  auto last_of_stratum = [&](size_t i) { return i + 1 == np || p.stratum[i + 1] != p.stratum[i]; };

  // Forward: the log count of every reachable partial state per stage, and
  // its number in the stage.
  struct Reached {
    double log_count;
    size_t number;
  };
  using Map = std::unordered_map<std::vector<int64_t>, Reached, VectorHash>;
  std::vector<Map> stage(np + 1);
  std::vector<Moves> moves(np);
  stage[0].emplace(std::vector<int64_t>(width, 0), Reached{0.0, 0});
  std::vector<int64_t> moved(width);
  size_t held = 1;
  TimeWatch watch;
  for (size_t i = 0; i < np; ++i) {
    if (out_of_time(limits)) return time_limit(e);
    moves[i] = moves_of(p, i);
    const int64_t m_s = stratum_events[static_cast<size_t>(p.stratum[i])];
    for (const auto& [state, weight] : stage[i]) {
      for (size_t m = 0; m < moves[i].size(); ++m) {
        const int64_t y = moves[i].at(m, 0);
        if (p.stratified) {
          const int64_t count = state[width - 1] + y;
          if (count > m_s || count + (rest_trials[i] - p.trials[i]) < m_s) continue;
          if (last_of_stratum(i) && count != m_s) continue;
          moved[width - 1] = last_of_stratum(i) ? 0 : count;
        }
        bool reachable = true;
        for (size_t a = 0; a < nn && reachable; ++a) {
          moved[a] = state[a] + y * p.key(i, nuisance[a]);
          reachable = rest.reachable(i + 1, a, moved[a], target[a]);
        }
        if (!reachable) continue;
        const double w = weight.log_count + moves[i].log_weight[m];
        auto [it, added] = stage[i + 1].emplace(moved, Reached{w, stage[i + 1].size()});
        if (!added) it->second.log_count = log_add(it->second.log_count, w);
        if (added && held + stage[i + 1].size() > limits.max_states) return memory_limit(e);
      }
      if (watch.spent(moves[i].size(), limits)) return time_limit(e);
    }
    held += stage[i + 1].size();
  }
  if (stage[np].size() != 1) return no_vector(e);

  // Backward draws. The ways back from a state (the states of the stage
  // before that reach it, and their chances) are worked out at its first
  // visit and kept, by its number, for the draws that pass it again: the
  // map nodes stay where they are once the network is built.
  using Node = const Map::value_type*;
  struct Ways {
    bool ready = false;
    std::vector<double> chance;  // per move
    std::vector<Node> from;      // per move
    double total = 0;
  };
  std::vector<std::vector<Ways>> ways(np);
  for (size_t i = 0; i < np; ++i) ways[i].resize(stage[i + 1].size());
  std::map<std::vector<int64_t>, int64_t> tally;
  std::vector<int64_t> previous(width), point(ni);
  for (int64_t draw = 0; draw < sampler.samples; ++draw) {
    if ((draw & 0xff) == 0 && out_of_time(limits)) return time_limit(e);
    Node node = &*stage[np].begin();
    std::fill(point.begin(), point.end(), 0);
    for (size_t i = np; i-- > 0;) {
      Ways& back = ways[i][node->second.number];
      if (!back.ready) {
        back.ready = true;
        const std::vector<int64_t>& state = node->first;
        const double here = node->second.log_count;
        back.chance.assign(moves[i].size(), 0.0);
        back.from.assign(moves[i].size(), nullptr);
        for (size_t m = 0; m < moves[i].size(); ++m) {
          const int64_t y = moves[i].at(m, 0);
          for (size_t a = 0; a < nn; ++a) previous[a] = state[a] - y * p.key(i, nuisance[a]);
          if (p.stratified) {
            const int64_t count =
                last_of_stratum(i) ? stratum_events[static_cast<size_t>(p.stratum[i])] : state[width - 1];
            previous[width - 1] = count - y;
            if (previous[width - 1] < 0) continue;
          }
          const auto it = stage[i].find(previous);
          if (it == stage[i].end()) continue;
          back.from[m] = &*it;
          back.total += back.chance[m] = std::exp(it->second.log_count + moves[i].log_weight[m] - here);
        }
      }
      double u = sampler.next() * back.total;
      size_t chosen = moves[i].size();
      for (size_t m = 0; m < moves[i].size(); ++m) {
        if (back.chance[m] <= 0) continue;
        chosen = m;
        if (u < back.chance[m]) break;
        u -= back.chance[m];
      }
      if (chosen == moves[i].size()) return no_vector(e);
      const int64_t y = moves[i].at(chosen, 0);
      node = back.from[chosen];
      for (size_t a = 0; a < ni; ++a) point[a] += y * p.key(i, interest[a]);
    }
    ++tally[point];
    limits.progress->advance(draw + 1, sampler.samples, "samples drawn");
  }
  tabulate(p, interest, tally, sampler, out);
  return 0;
}

int32_t chain_sample(ExactEngine* e, const Patterns& p, const std::vector<int32_t>& interest, const Limits& limits,
                     const Sampler& sampler, Distribution& out) {
  const std::vector<int32_t> nuisance = nuisance_coordinates(p, interest);
  const size_t nn = nuisance.size(), ni = interest.size(), np = p.size();
  if (!cells_fixed(p, nuisance))
    return fail(e, kExactUnsupported,
                "METHOD=MCMC cannot be used for this analysis: the other model terms (a continuous covariate among "
                "them, say) do not fix the number of events among the subjects of a stratum that share their values, "
                "so the chain's exchanges may not reach every response vector with the observed statistics and its "
                "p-values could be wrong. METHOD=NETWORKMC samples such models.");
  std::vector<int64_t> y(p.counts.begin(), p.counts.begin() + static_cast<ptrdiff_t>(np));
  int64_t events = 0;
  std::vector<int64_t> non_events(static_cast<size_t>(p.strata), 0);
  std::vector<size_t> first(static_cast<size_t>(p.strata), np), last(static_cast<size_t>(p.strata), 0);
  for (size_t i = 0; i < np; ++i) {
    const auto s = static_cast<size_t>(p.stratum[i]);
    events += y[i];
    non_events[s] += p.trials[i] - y[i];
    first[s] = std::min(first[s], i);
    last[s] = std::max(last[s], i + 1);
  }
  std::vector<int64_t> point(ni);
  for (size_t a = 0; a < ni; ++a) point[a] = p.observed(interest[a]);
  std::vector<int64_t> change(nn);
  std::vector<std::pair<size_t, size_t>> swaps;
  // One step of the chain; the response vector changes only when the
  // nuisance statistics stay as observed. Gives false when the candidate
  // move was refused.
  auto step = [&]() {
    if (events == 0) return true;
    const int64_t count = 1 + std::min<int64_t>(sampler.max_swaps - 1, static_cast<int64_t>(sampler.next() * sampler.max_swaps));
    swaps.clear();
    std::fill(change.begin(), change.end(), 0);
    for (int64_t k = 0; k < count; ++k) {
      // An event subject, uniformly.
      auto r = static_cast<int64_t>(sampler.next() * static_cast<double>(events));
      size_t a = 0;
      while (a + 1 < np && r >= y[a]) r -= y[a++];
      const auto s = static_cast<size_t>(p.stratum[a]);
      if (non_events[s] == 0) continue;
      // A non-event subject of its stratum, uniformly.
      r = static_cast<int64_t>(sampler.next() * static_cast<double>(non_events[s]));
      size_t b = first[s];
      while (b + 1 < last[s] && r >= p.trials[b] - y[b]) {
        r -= p.trials[b] - y[b];
        ++b;
      }
      if (y[a] <= 0 || p.trials[b] - y[b] <= 0) continue;
      --y[a];
      ++y[b];
      swaps.emplace_back(a, b);
      for (size_t c = 0; c < nn; ++c) change[c] += p.key(b, nuisance[c]) - p.key(a, nuisance[c]);
    }
    const bool kept = std::all_of(change.begin(), change.end(), [](int64_t v) { return v == 0; });
    for (auto it = swaps.rbegin(); it != swaps.rend(); ++it) {
      if (kept) {
        for (size_t c = 0; c < ni; ++c) point[c] += p.key(it->second, interest[c]) - p.key(it->first, interest[c]);
      } else {
        ++y[it->first];
        --y[it->second];
      }
    }
    return kept;
  };
  // A chain that refuses MAXCANDIDATE= candidate moves in a row is taken
  // as stuck: its draws would not represent the distribution.
  double refused = 0;
  auto advance = [&]() {
    refused = step() ? 0 : refused + 1;
    return refused < limits.max_candidates;
  };
  auto stuck = [&]() {
    char text[320];
    std::snprintf(text, sizeof text,
                  "The exact analysis stopped: the Markov chain refused %.0f candidate moves in a row (MAXCANDIDATE=), "
                  "so its draws would not represent the conditional distribution.",
                  limits.max_candidates);
    auto* kept = static_cast<char*>(pool_zeroed(e->pool, static_cast<int64_t>(std::strlen(text)) + 1));
    if (kept) std::memcpy(kept, text, std::strlen(text));
    return fail(e, kExactCandidateLimit, kept ? kept : "The exact analysis stopped: MAXCANDIDATE= was reached.");
  };
  int64_t work = 0;
  for (int64_t k = 0; k < sampler.burn_in; ++k) {
    if ((++work & 0xfff) == 0 && out_of_time(limits)) return time_limit(e);
    if (!advance()) return stuck();
  }
  std::map<std::vector<int64_t>, int64_t> tally;
  const int64_t batches = std::clamp<int64_t>(sampler.samples / 10, 1, 20);
  std::vector<std::map<std::vector<int64_t>, int64_t>> batch_tally(static_cast<size_t>(batches));
  for (int64_t draw = 0; draw < sampler.samples; ++draw) {
    for (int64_t k = 0; k < sampler.thinning; ++k) {
      if ((++work & 0xfff) == 0 && out_of_time(limits)) return time_limit(e);
      if (!advance()) return stuck();
    }
    ++tally[point];
    ++batch_tally[static_cast<size_t>(draw * batches / sampler.samples)][point];
    limits.progress->advance(draw + 1, sampler.samples, "samples drawn");
  }
  tabulate(p, interest, tally, sampler, out);
  // The support in the distribution's order (the integer points sort as
  // their values in the data's units do).
  std::vector<std::vector<int64_t>> support;
  for (const auto& entry : tally) support.push_back(entry.first);
  std::vector<int64_t> observed(ni);
  for (size_t a = 0; a < ni; ++a) observed[a] = p.observed(interest[a]);
  if (tally.find(observed) == tally.end()) support.insert(std::lower_bound(support.begin(), support.end(), observed), observed);
  if (batches >= 2 && support.size() == out.size()) {
    out.batches.assign(static_cast<size_t>(batches), std::vector<double>(out.size(), 0.0));
    for (size_t k = 0; k < batch_tally.size(); ++k)
      for (const auto& [at, count] : batch_tally[k]) {
        const auto i = static_cast<size_t>(std::lower_bound(support.begin(), support.end(), at) - support.begin());
        out.batches[k][i] = static_cast<double>(count);
      }
  }
  return 0;
}

}  // namespace exact
