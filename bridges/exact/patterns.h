// The engine's working form of a BY group: covariate patterns in integer
// units with their trials and their responses per response function, the
// conditional distributions built from them, and the limits of a run. A
// binary response has one response function (the events); a nominal
// response with k + 1 levels has k (the counts of the levels that are not
// the reference). The sufficient statistics are indexed by coordinates
// v = column x k + function: column v / k of the design, counted over the
// responses of function v % k.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "bridges/exact/engine.h"

namespace exact {

using Clock = std::chrono::steady_clock;

struct Patterns {
  int32_t columns = 0;                // design columns
  int32_t functions = 1;              // response functions
  std::vector<double> step;           // data units per key, per column
  std::vector<int64_t> keys;          // pattern x column
  std::vector<int64_t> trials;
  std::vector<int64_t> counts;        // pattern x function
  std::vector<int32_t> stratum;       // consecutive stratum ordinal per pattern
  int32_t strata = 1;
  bool stratified = false;            // hold each stratum's event count
  size_t size() const { return trials.size(); }
  int32_t coordinates() const { return columns * functions; }
  int64_t key(size_t i, int32_t v) const {
    return keys[i * static_cast<size_t>(columns) + static_cast<size_t>(v / functions)];
  }
  int32_t function_of(int32_t v) const { return v % functions; }
  // The observed value of a coordinate.
  int64_t observed(int32_t v) const;
  // A sum of keys of coordinate v in the data's units (about the column's
  // origin).
  double statistic(int64_t sum, int32_t v) const {
    return static_cast<double>(sum) * step[static_cast<size_t>(v / functions)];
  }
};

// The ways one pattern's trials can fall: for each, the responses per
// function and the log of the number of subject-level outcomes it stands
// for (a binomial or multinomial coefficient).
struct Moves {
  int32_t functions = 1;
  std::vector<int64_t> y;             // move x function
  std::vector<double> log_weight;
  size_t size() const { return log_weight.size(); }
  int64_t at(size_t m, int32_t function) const { return y[m * static_cast<size_t>(functions) + static_cast<size_t>(function)]; }
};
Moves moves_of(const Patterns& p, size_t i);

// What the patterns from position i on can still add to each nuisance
// statistic: the smallest and largest sums, (patterns + 1) x nuisance, the
// last row 0. A partial sum outside them cannot reach the observed total.
struct RemainingBounds {
  size_t width = 0;
  std::vector<int64_t> min, max;
  bool reachable(size_t i, size_t a, int64_t sum, int64_t target) const {
    return sum + min[i * width + a] <= target && sum + max[i * width + a] >= target;
  }
};
RemainingBounds remaining_bounds(const Patterns& p, const std::vector<int32_t>& nuisance);

// The conditional distribution of the interest statistics: support points
// (in the data's units) and their log counts (or log sample counts).
struct Distribution {
  int32_t dimension = 0;
  std::vector<double> points;   // support x dimension
  std::vector<double> log_count;
  std::vector<double> observed; // dimension
  int64_t samples = 0;          // Monte Carlo sample size (0: exact)
  // A Markov chain's draws in consecutive batches: per batch, the sample
  // count of every support point (the batch means give the standard
  // errors of the estimates, which the draws' correlation widens).
  std::vector<std::vector<double>> batches;
  size_t size() const { return log_count.size(); }
};

// Status notes in the log while a distribution is built: one after every
// `every` units of work (STATUSN=; samples drawn, or covariate patterns
// added to an enumeration) and one whenever `seconds` have passed since the
// previous note (STATUSTIME=); 0 turns either off.
struct Progress {
  ExactNoteFn note = nullptr;
  int64_t every = 0;
  double seconds = 0;
  std::string what;  // the statistics being built
  Clock::time_point last;
  void begin(std::string name) {
    what = std::move(name);
    last = Clock::now();
  }
  void advance(int64_t done, int64_t total, const char* unit);
};

struct Limits {
  Clock::time_point start;
  double max_seconds;
  size_t max_states;
  Progress* progress;
  // MCMC: candidate moves the chain may refuse in a row (MAXCANDIDATE=).
  double max_candidates;
};

bool out_of_time(const Limits& limits);

// The clock is read after every 65,536 moves tried, so that a stage whose
// states each try a great many splits still sees MAXTIME= within a moment.
struct TimeWatch {
  size_t tried = 0;
  bool spent(size_t moves, const Limits& limits) {
    tried += moves;
    if (tried < 65536) return false;
    tried = 0;
    return out_of_time(limits);
  }
};

int32_t fail(ExactEngine* e, int32_t code, const char* message);
int32_t memory_limit(ExactEngine* e);
int32_t time_limit(ExactEngine* e);
double log_add(double a, double b);

// Orders the support points, so that the sums over them are reproducible.
void sort_distribution(Distribution& out);

// Whether a Monte Carlo distribution lacks the observed statistic: no draw
// reached it (its point is there with a count of 0).
bool observed_missed(const Distribution& d);

// Monte Carlo estimates of the conditional distribution of the interest
// coordinates (binary responses): NETWORKMC samples response vectors
// independently through the network of the nuisance statistics; MCMC runs
// a chain of exchanges of responses between subjects of a stratum. The
// seed is the module's uniform generator's state and is advanced.
// With `add_observed` (ADDTOBS) the observed statistic joins the sample as
// one draw more.
struct Sampler {
  ExactUniformFn uniform;
  int32_t* seed;
  int64_t samples;
  int64_t burn_in, thinning;
  int32_t max_swaps;
  bool add_observed;
  double next() const { return uniform(seed); }
};
int32_t network_sample(ExactEngine* e, const Patterns& p, const std::vector<int32_t>& interest, const Limits& limits,
                       const Sampler& sampler, Distribution& out);
int32_t chain_sample(ExactEngine* e, const Patterns& p, const std::vector<int32_t>& interest, const Limits& limits,
                     const Sampler& sampler, Distribution& out);

}  // namespace exact
