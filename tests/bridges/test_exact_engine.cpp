// The exact-analysis engine library against brute force: for small data
// sets every 0/1 response vector is listed, those with the observed
// conditioning statistics (the other columns' sums, and each stratum's
// event count when there are strata) are kept, and the tests are computed
// from that distribution; the engine's estimates and limits must satisfy
// their defining equations under it. The library is loaded as the module
// loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "platform/exact_bridge.h"

namespace {

struct Data {
  int columns;
  std::vector<double> x;   // rows x columns
  std::vector<double> y;
  std::vector<double> stratum;  // empty: none
  int rows() const { return static_cast<int>(y.size()); }
};

// Conditional distribution of the interest columns' sums by listing all
// response vectors: point -> probability under beta = 0.
std::map<std::vector<double>, double> brute_force(const Data& d, const std::vector<int>& interest) {
  const int n = d.rows();
  auto sums = [&](const std::vector<double>& y, int j) {
    double s = 0;
    for (int i = 0; i < n; ++i) s += y[i] * d.x[static_cast<size_t>(i) * d.columns + j];
    return s;
  };
  auto strata_counts = [&](const std::vector<double>& y) {
    std::map<double, double> m;
    if (!d.stratum.empty())
      for (int i = 0; i < n; ++i) m[d.stratum[i]] += y[i];
    return m;
  };
  std::vector<int> nuisance;
  for (int j = 0; j < d.columns; ++j)
    if (std::find(interest.begin(), interest.end(), j) == interest.end()) nuisance.push_back(j);
  std::vector<double> target;
  for (int j : nuisance) target.push_back(sums(d.y, j));
  const auto target_strata = strata_counts(d.y);
  std::map<std::vector<double>, double> f;
  double total = 0;
  std::vector<double> y(static_cast<size_t>(n));
  for (uint32_t bits = 0; bits < (1u << n); ++bits) {
    for (int i = 0; i < n; ++i) y[i] = (bits >> i) & 1u;
    bool keep = strata_counts(y) == target_strata;
    for (size_t a = 0; a < nuisance.size() && keep; ++a) keep = std::fabs(sums(y, nuisance[a]) - target[a]) < 1e-9;
    if (!keep) continue;
    std::vector<double> point;
    for (int j : interest) point.push_back(std::round(sums(y, j) * 1e9) / 1e9);
    f[point] += 1;
    total += 1;
  }
  for (auto& [point, p] : f) p /= total;
  return f;
}

struct Library {
  void* handle = nullptr;
  ExactEntryFn entry = nullptr;
  Library() {
    handle = dlopen(QOR_EXACT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle) entry = reinterpret_cast<ExactEntryFn>(dlsym(handle, "qor_bridge_entry"));
  }
  ~Library() {
    if (handle) dlclose(handle);
  }
};

// One engine run over the data with one request.
struct EngineRun {
  ExactEngine engine{};
  ExactData data{};
  ExactRequest request{};
  std::vector<int32_t> indexes, owners, name_lengths;
  std::vector<const char*> effect_names, names;
  std::vector<int32_t> effect_name_lengths;
  Data source;

  EngineRun(const Library& lib, const Data& d, const std::vector<std::vector<int32_t>>& effects, bool joint,
            int32_t estimate, double alpha)
      : source(d) {
    EXPECT_EQ(lib.entry(&engine, nullptr), 0);
    data.rows = d.rows();
    data.columns = d.columns;
    data.x = source.x.data();
    data.events = source.y.data();
    std::vector<double> ones(static_cast<size_t>(d.rows()), 1.0);
    trials = ones;
    data.trials = trials.data();
    data.stratum = source.stratum.empty() ? nullptr : source.stratum.data();
    for (int j = 0; j < d.columns; ++j) {
      names.push_back("p");
      name_lengths.push_back(1);
    }
    data.names = names.data();
    data.name_lengths = name_lengths.data();
    for (size_t f = 0; f < effects.size(); ++f) {
      for (int32_t j : effects[f]) {
        indexes.push_back(j);
        owners.push_back(static_cast<int32_t>(f));
      }
      effect_names.push_back("e");
      effect_name_lengths.push_back(1);
    }
    request.joint = joint;
    request.estimate = estimate;
    request.alpha = alpha;
    request.midp_factor[0] = 0.5;
    request.midp_factor[1] = 1;
    request.key[0] = 1;
    request.index_count = static_cast<int32_t>(indexes.size());
    request.indexes = indexes.data();
    request.index_effect = owners.data();
    request.effect_count = static_cast<int32_t>(effects.size());
    request.effect_names = effect_names.data();
    request.effect_name_lengths = effect_name_lengths.data();
    engine.settings->response_kind = 3;
    engine.settings->link = 1;
    engine.settings->data = &data;
    engine.requests->first = &request;
    engine.requests->exact_count = 1;
  }
  ~EngineRun() {
    engine.requests->first = nullptr;
    engine.operations->close(&engine);
  }
  int32_t run() { return engine.operations->run(&engine); }
  const ExactResults& results() const { return *engine.requests->results; }
  std::vector<double> trials;
};

// Score and probability p-values from a brute-force distribution (one or
// two dimensions), by their definitions.
struct Expected {
  double score_p, probability_p;
};
Expected expected_tests(const std::map<std::vector<double>, double>& f, const std::vector<double>& observed) {
  const size_t d = observed.size();
  std::vector<double> mean(d, 0), cov(d * d, 0);
  for (const auto& [t, p] : f)
    for (size_t a = 0; a < d; ++a) mean[a] += p * t[a];
  for (const auto& [t, p] : f)
    for (size_t a = 0; a < d; ++a)
      for (size_t b = 0; b < d; ++b) cov[a * d + b] += p * (t[a] - mean[a]) * (t[b] - mean[b]);
  auto score = [&](const std::vector<double>& t) {
    if (d == 1) return (t[0] - mean[0]) * (t[0] - mean[0]) / cov[0];
    const double det = cov[0] * cov[3] - cov[1] * cov[2];
    const double u = t[0] - mean[0], v = t[1] - mean[1];
    return (cov[3] * u * u - 2 * cov[1] * u * v + cov[0] * v * v) / det;
  };
  const double s0 = score(observed), f0 = f.at(observed);
  Expected e{0, 0};
  for (const auto& [t, p] : f) {
    if (score(t) >= s0 - 1e-7 * std::max(1.0, s0)) e.score_p += p;
    if (p <= f0 * (1 + 1e-7)) e.probability_p += p;
  }
  return e;
}

// Tail and mean of a one-dimensional distribution tilted by beta.
struct Tilted {
  double ge, le, mean;
};
Tilted tilt(const std::map<std::vector<double>, double>& f, double t0, double beta) {
  double total = 0, ge = 0, le = 0, mean = 0;
  for (const auto& [t, p] : f) {
    const double w = p * std::exp(beta * t[0]);
    total += w;
    mean += w * t[0];
    if (t[0] >= t0 - 1e-9) ge += w;
    if (t[0] <= t0 + 1e-9) le += w;
  }
  return {ge / total, le / total, mean / total};
}

std::vector<double> observed_sums(const Data& d, const std::vector<int>& interest) {
  std::vector<double> t;
  for (int j : interest) {
    double s = 0;
    for (int i = 0; i < d.rows(); ++i) s += d.y[i] * d.x[static_cast<size_t>(i) * d.columns + j];
    t.push_back(std::round(s * 1e9) / 1e9);
  }
  return t;
}

// Intercept, a covariate in quarter units and a binary one; 14 subjects.
Data covariates() {
  Data d{3, {}, {0, 0, 1, 0, 1, 1, 0, 1, 0, 1, 0, 0, 1, 0}, {}};
  const double x1[] = {0, 0.25, 1.5, 0, 1, 0.75, 0.25, 1.5, 1, 1.25, 0, 1.5, 0.75, 0.5};
  const double x2[] = {1, 0, 1, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 0};
  for (int i = 0; i < 14; ++i) d.x.insert(d.x.end(), {1.0, x1[i], x2[i]});
  return d;
}

// Three strata, no intercept, one covariate; 13 subjects.
Data stratified() {
  Data d{2, {}, {1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0}, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 3}};
  const double x[] = {2, 0, 1, 3, 1, 1, 0, 2, 0, 3, 2, 1, 0};
  const double z[] = {1, 0, 1, 0, 0, 1, 1, 0, 1, 0, 1, 1, 0};
  for (int i = 0; i < 13; ++i) d.x.insert(d.x.end(), {x[i], z[i]});
  return d;
}

TEST(ExactEngine, TestsEqualBruteForceEnumeration) {
  Library lib;
  ASSERT_NE(lib.entry, nullptr) << dlerror();
  struct Case {
    const char* what;
    Data data;
    std::vector<std::vector<int32_t>> effects;
  };
  const Case cases[] = {
      {"covariates", covariates(), {{1}, {2}}},
      {"intercept", covariates(), {{0}}},
      {"strata", stratified(), {{0}, {1}}},
  };
  for (const Case& k : cases) {
    EngineRun run(lib, k.data, k.effects, true, 0, 0.05);
    ASSERT_EQ(run.run(), 0) << k.what;
    const ExactResults& r = run.results();
    ASSERT_EQ(r.count, static_cast<int32_t>(k.effects.size()) + 1) << k.what;
    for (int32_t i = 0; i < r.count; ++i) {
      const ExactResult& x = r.results[i];
      std::vector<int> interest(x.indexes, x.indexes + x.index_count);
      const auto f = brute_force(k.data, interest);
      const Expected e = expected_tests(f, observed_sums(k.data, interest));
      EXPECT_NEAR(x.test->score_p, e.score_p, 1e-12) << k.what << " result " << i;
      EXPECT_NEAR(x.test->probability_p, e.probability_p, 1e-12) << k.what << " result " << i;
      EXPECT_EQ(x.test->support, static_cast<int32_t>(f.size())) << k.what << " result " << i;
    }
  }
}

TEST(ExactEngine, EstimatesAndLimitsSolveTheirEquationsUnderTheEnumeratedDistribution) {
  Library lib;
  ASSERT_NE(lib.entry, nullptr);
  // The last case separates: every event has x >= 1.25 in a subset.
  Data separated{2, {}, {0, 0, 0, 0, 1, 1, 1, 0, 1, 0}, {}};
  const double xs[] = {0, 1, 0.5, 1, 2, 1.5, 2, 0, 1.5, 1};
  for (double v : xs) separated.x.insert(separated.x.end(), {1.0, v});
  struct Case {
    const char* what;
    Data data;
    int32_t column;
    bool median_unbiased;
  };
  const Case cases[] = {
      {"covariate", covariates(), 1, false},
      {"binary", covariates(), 2, false},
      {"strata", stratified(), 0, false},
      {"separated", separated, 1, true},
  };
  const double alpha = 0.1;
  for (const Case& k : cases) {
    EngineRun run(lib, k.data, {{k.column}}, false, 1, alpha);
    ASSERT_EQ(run.run(), 0) << k.what;
    const ExactResults& r = run.results();
    ASSERT_EQ(r.count, 2) << k.what;
    const ExactResult& x = r.results[1];
    ASSERT_EQ(x.kind, 1);
    const ExactEstimate& est = *x.estimates;
    const auto f = brute_force(k.data, {k.column});
    const double t0 = observed_sums(k.data, {k.column})[0];
    EXPECT_EQ(est.type < 2, k.median_unbiased) << k.what;
    if (k.median_unbiased) {
      // The observed statistic is the largest: P(T >= t0) = 1/2 at the MUE,
      // and there is no upper limit.
      EXPECT_NEAR(tilt(f, t0, est.estimate).ge, 0.5, 1e-9) << k.what;
      EXPECT_TRUE(std::isinf(est.upper) && est.upper > 0) << k.what;
      EXPECT_GE(est.status, 8);
    } else {
      EXPECT_NEAR(tilt(f, t0, est.estimate).mean, t0, 1e-9) << k.what;
      EXPECT_NEAR(tilt(f, t0, est.upper).le, alpha / 2, 1e-9) << k.what;
    }
    EXPECT_NEAR(tilt(f, t0, est.lower).ge, alpha / 2, 1e-9) << k.what;
    const Tilted null = tilt(f, t0, 0);
    EXPECT_NEAR(est.p_value, std::min(1.0, 2 * std::min(null.ge, null.le)), 1e-12) << k.what;
  }
}

// The Monte Carlo methods serve binary responses only, and only with the
// module's random numbers at hand.
TEST(ExactEngine, RefusesSamplingOfANominalResponseOrWithoutRandomNumbers) {
  Library lib;
  ASSERT_NE(lib.entry, nullptr);
  for (int which = 0; which < 2; ++which) {
    EngineRun run(lib, covariates(), {{1}}, false, 0, 0.05);
    run.engine.settings->method = which == 0 ? kExactMethodMcmc : kExactMethodNetworkMc;
    if (which == 0) run.engine.settings->response_kind = 4;
    EXPECT_EQ(run.run(), kExactUnsupported);
    ASSERT_NE(run.engine.message, nullptr);
    EXPECT_NE(std::strstr(run.engine.message, which == 0 ? "binary response" : "random numbers"), nullptr);
  }
}

// Monte Carlo runs with a Lehmer generator of the test's own and a note
// writer that counts the status notes.
double lehmer(int32_t* seed) {
  *seed = static_cast<int32_t>(static_cast<int64_t>(*seed) * 16807 % 2147483647);
  return *seed / 2147483647.0;
}
int g_notes = 0;
void count_note(const char*) { ++g_notes; }

// BUILDSUBSETS draws the joint distribution of a statement's statistics
// once (STATUSN=100 notes: 10 for 1000 draws) and takes each effect's
// distribution as the subset of the draws with the other effect at its
// observed value; without it each of the three distributions is drawn. The
// estimates stay within their errors of the enumeration.
TEST(ExactEngine, BuildSubsetsSlicesOneJointSample) {
  Library lib;
  ASSERT_NE(lib.entry, nullptr);
  const Data data = covariates();
  for (const bool subsets : {true, false}) {
    EngineRun run(lib, data, {{1}, {2}}, true, 0, 0.05);
    ExactSettings* s = run.engine.settings;
    s->method = kExactMethodNetworkMc;
    s->uniform = lehmer;
    s->seed = 12345;
    s->sample_size = 1000;
    s->subsets = subsets;
    s->note = count_note;
    s->status_count = 100;
    g_notes = 0;
    ASSERT_EQ(run.run(), 0) << run.engine.message;
    EXPECT_EQ(g_notes, subsets ? 10 : 30);
    const ExactResults& r = run.results();
    ASSERT_EQ(r.count, 3);
    EXPECT_EQ(r.results[2].test->samples, 1000);
    for (int32_t i = 0; i < 3; ++i) {
      const ExactTest& t = *r.results[i].test;
      if (i < 2 && subsets) {
        EXPECT_GT(t.samples, 0);
        EXPECT_LT(t.samples, 1000);
      } else {
        EXPECT_EQ(t.samples, 1000);
      }
      std::vector<int> interest(r.results[i].indexes, r.results[i].indexes + r.results[i].index_count);
      const Expected e = expected_tests(brute_force(data, interest), observed_sums(data, interest));
      EXPECT_LE(std::fabs(t.score_p - e.score_p), 4 * t.score_p_error + 1e-12) << "result " << i << " subsets " << subsets;
    }
  }
}

}  // namespace
