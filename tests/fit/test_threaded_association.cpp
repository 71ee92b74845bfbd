// The association records of a binary logit fit collected and sorted on
// worker threads: over records held in memory they are the one-thread
// collection's records bit for bit, in the same order (ties of equal
// probabilities by decreasing case number, probabilities of exactly 0 and
// 1), and give the same pair counts and area, for single-trial and
// events/trials responses, frequencies of 1 among others, weights, offsets,
// ROCOPTIONS(WEIGHTED), probabilities from a few values and nearly all
// distinct (spread wide, or crowded into a few buckets), small data cut into
// a few chunks and data of many chunks, 2 to 8 workers. The
// pass of a cumulative model (equal-slopes score test and binned pair
// counts) with its records' terms formed on worker threads gives the
// one-thread pass's statistic and counts bit for bit. Also run under
// ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "host/ext/random.h"
#include "host/options/options.h"
#include "module/assessment/assessment.h"
#include "module/assessment/assessment_fields.h"
#include "module/data/observation_store.h"
#include "module/data/pass_fields.h"
#include "module/report/report_fields.h"
#include "tests/fit/fit_harness.h"

namespace {

using fit_test::Harness;
using fit_test::Layout;
using fit_test::Obs;

// Covariates from a few values, so that many probabilities are equal (or,
// `continuous`, from a normal distribution, so that nearly all differ); every
// 50th observation far out, so that its probability is exactly 0 or 1.
std::vector<Obs> simulated(int n, int m, bool events_trials, uint32_t seed, bool continuous = false) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> level(0, 4);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<Obs> d(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Obs& o = d[static_cast<size_t>(i)];
    for (int j = 0; j < m; ++j)
      o.x.push_back(i % 50 == 7 ? (i % 100 == 7 ? 30000.0 : -30000.0) : continuous ? z(rng) : level(rng));
    o.weight = 0.5 + u(rng);
    o.freq = 1 + (i % 3);
    o.offset = 0.25 * (i % 4);
    if (events_trials) {
      o.trials = 1 + static_cast<int>(u(rng) * 5);
      o.response = std::floor(u(rng) * (o.trials + 1));
    } else {
      o.response = u(rng) < 0.4 ? 0 : 1;
    }
  }
  return d;
}

struct Collected {
  std::vector<RocProbRecord> records;
  double triple[3] = {0, 0, 0};
  double area = 0;
};

// Reads the harness's n records into *block and leaves them in memory, as
// the data pass leaves the records it stored.
void hold_in_memory(ProcedureContext* c, int64_t n, std::vector<double>* block) {
  c->fit->weight_times_frequency = 1;
  const int32_t stride = c->record_doubles;
  block->assign(static_cast<size_t>(n * stride) + 1, 0.0);
  int32_t r = c->read_first(c, block->data(), nullptr);
  for (int64_t i = 1; r >= 0 && i < n; ++i) r = c->read_next(c, block->data() + i * stride, nullptr);
  c->memory_observations = block->data();
  c->observations_in_memory = 1;
  c->pass->stored = static_cast<double>(n);
  c->pass->observations_accepted = static_cast<double>(n);
  c->read_first = first_buffered_observation;
  c->read_next = next_buffered_observation;
}

// The records, pair counts and area of one collection, the test switch
// picking the path; the data held in memory as the data pass leaves them.
Collected collect(const Layout& layout, const std::vector<Obs>& data, const std::vector<double>& estimates,
                  bool weighted, int switch_value) {
  Harness h(layout, data);
  ProcedureContext* c = h.context();
  std::vector<double> block;
  hold_in_memory(c, static_cast<int64_t>(data.size()), &block);
  std::vector<double> beta = estimates;
  c->estimates = beta.data();
  c->rocopt_weighted = weighted ? 1 : 0;
  host::set_macro_number("_testthreadassoc", switch_value);
  Collected out;
  EXPECT_EQ(compute_roc_and_association(c, 0, out.triple), 0);
  host::set_macro_number("_testthreadassoc", 0);
  out.area = c->assessment->last_area;
  const AssessmentFields& a = *c->assessment;
  out.records.assign(a.records, a.records + a.record_count);
  return out;
}

class ThreadedAssociation : public ::testing::Test {
 protected:
  void TearDown() override {
    host::options::reset_to_defaults();
    host::clear_macros();
  }
};

TEST_F(ThreadedAssociation, GivesTheOneThreadRecordsInTheSameOrder) {
  struct Case {
    const char* name;
    int rows;
    bool events_trials, offset, weighted;
    const char* cpus;
    bool no_slopes;  // one probability for every record
    bool continuous;  // nearly every probability its own
    double slope_scale;
  } cases[] = {
      {"single trial, few rows", 120, false, false, false, "2", false, false, 1},
      {"single trial, offset, weighted", 2001, false, true, true, "8", false, false, 1},
      {"events/trials", 3000, true, false, false, "8", false, false, 1},
      {"events/trials, offset, weighted", 900, true, true, true, "2", false, false, 1},
      {"many chunks", 150000, false, true, false, "8", false, false, 1},
      {"one probability", 5000, false, false, false, "8", true, false, 1},
      // Crowded buckets, sorted by the further bytes of their keys: distinct
      // probabilities over a wide range, and nearly all of them within a
      // few thousand units of the last place (the extremes far off).
      {"continuous, many chunks", 150000, false, false, true, "8", false, true, 1},
      {"continuous, narrow range, events/trials", 60000, true, false, false, "4", false, true, 1e-12},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    host::options::set("CPUCOUNT", k.cpus);
    Layout layout;
    layout.slopes = 3;
    layout.events_trials = k.events_trials;
    layout.offset = k.offset;
    const std::vector<Obs> data = simulated(k.rows, 3, k.events_trials, 11, k.continuous);
    const double b = k.slope_scale;
    const std::vector<double> beta =
        k.no_slopes ? std::vector<double>{0.2, 0, 0, 0} : std::vector<double>{0.2, -0.7 * b, 0.45 * b, 0.3 * b};
    const Collected one = collect(layout, data, beta, k.weighted, 0);
    const Collected many = collect(layout, data, beta, k.weighted, 1);
    ASSERT_EQ(one.records.size(), static_cast<size_t>(k.rows));
    ASSERT_EQ(many.records.size(), one.records.size());
    int ties = 0;
    for (size_t i = 0; i < one.records.size(); ++i) {
      ASSERT_EQ(std::memcmp(&one.records[i], &many.records[i], sizeof(RocProbRecord)), 0) << "position " << i;
      ties += i > 0 && one.records[i].probability == one.records[i - 1].probability;
    }
    // The data make the order rest on the case numbers and the extremes, or,
    // continuous, on the probabilities themselves.
    const bool narrow = k.slope_scale < 1;
    if (k.continuous && !narrow) {
      EXPECT_LT(ties, k.rows / 10);
    } else {
      EXPECT_GT(ties, k.no_slopes ? k.rows - 2 : k.rows / 4);
    }
    if (narrow) {
      EXPECT_LT(one.records[k.rows / 50].probability - one.records[k.rows - k.rows / 50].probability, 1e-11);
    }
    if (!k.no_slopes && !narrow) {
      EXPECT_EQ(one.records.front().probability, 1.0);
      EXPECT_EQ(one.records.back().probability, 0.0);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(std::bit_cast<uint64_t>(many.triple[i]), std::bit_cast<uint64_t>(one.triple[i]));
    EXPECT_EQ(std::bit_cast<uint64_t>(many.area), std::bit_cast<uint64_t>(one.area));
  }
}

// Ordered responses with levels 0..k from a cumulative logit model.
std::vector<Obs> ordinal(int n, int m, int k, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Obs> d(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    Obs& o = d[static_cast<size_t>(i)];
    double eta = 0;
    for (int j = 0; j < m; ++j) {
      o.x.push_back(j == 0 ? z(rng) : std::floor(u(rng) * 3));
      eta += (j % 2 ? -0.3 : 0.5) * o.x.back() * (1 + 0.2 * (i % 3));  // slopes that differ a little by level
    }
    o.weight = 0.5 + u(rng);
    o.freq = 1 + (i % 2);
    o.offset = 0.1 * (i % 5);
    const double l = std::log(u(rng) / (1 - u(rng)));
    o.response = 0;
    for (int c = 0; c < k; ++c) o.response += l > eta + (c - 0.5 * (k - 1)) ? 1 : 0;
  }
  return d;
}

TEST_F(ThreadedAssociation, CumulativePassGivesTheOneThreadStatisticAndCounts) {
  struct Case {
    const char* name;
    int rows, intercepts;
    bool offset;
  } cases[] = {{"two intercepts, few blocks", 3000, 2, false}, {"three intercepts, offset, many blocks", 70000, 3, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    host::options::set("CPUCOUNT", "4");
    Layout layout;
    layout.intercepts = k.intercepts;
    layout.slopes = 3;
    layout.offset = k.offset;
    Harness h(layout, ordinal(k.rows, 3, k.intercepts, 7));
    ProcedureContext* c = h.context();
    ASSERT_EQ(h.fit(), 0);
    const std::vector<double> beta = h.estimates();
    std::vector<double> block;
    hold_in_memory(c, static_cast<int64_t>(h.data.size()), &block);
    c->concordance_bins = -1;  // the default 500 bins
    struct Outcome {
      uint64_t chisq, concordant, discordant;
      std::vector<double> table;
    } outcome[2];
    for (int threaded = 0; threaded < 2; ++threaded) {
      host::set_macro_number("_testthreadassoc", threaded);
      ASSERT_EQ(compute_equal_slopes_and_association(c, beta.data()), 0);
      host::set_macro_number("_testthreadassoc", 0);
      const AssessmentFields& a = *c->assessment;
      ASSERT_TRUE(a.equal_slopes_done);
      ASSERT_EQ(a.bin_count, 500);
      outcome[threaded] = {std::bit_cast<uint64_t>(a.equal_slopes_chisq), std::bit_cast<uint64_t>(c->report->concordant2),
                           std::bit_cast<uint64_t>(c->report->discordant2),
                           std::vector<double>(a.bin_table, a.bin_table + 500 * (k.intercepts + 1))};
    }
    EXPECT_GT(std::bit_cast<double>(outcome[0].chisq), 0.0);
    EXPECT_GT(std::bit_cast<double>(outcome[0].concordant), 0.0);
    EXPECT_EQ(outcome[1].chisq, outcome[0].chisq);
    EXPECT_EQ(outcome[1].concordant, outcome[0].concordant);
    EXPECT_EQ(outcome[1].discordant, outcome[0].discordant);
    EXPECT_EQ(outcome[1].table, outcome[0].table);
  }
}

}  // namespace
