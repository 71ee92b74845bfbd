// The passes of the generalized logit, adjacent-category logit,
// continuation-ratio logit and the cumulative model with unequal (and
// partial) slopes shared among worker threads: over records held in memory
// they give the one-thread pass's log likelihood, gradient and information
// to rounding (an offset, weights and frequencies, chunks of uneven length,
// 2 and 8 workers), the same bits for any worker count, the one-thread
// pass's order-violation flag, and they leave a pass that meets a value
// that is not finite, or a crossed interval under the barrier, to the
// calling thread. Also run under ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "host/ext/random.h"
#include "host/host.h"
#include "host/options/options.h"
#include "module/data/fit_fields.h"
#include "module/data/observation_store.h"
#include "module/data/pass_fields.h"
#include "module/fit/likelihood.h"
#include "module/fit/nominal.h"
#include "module/frame/host_access.h"
#include "platform/dataset.h"
#include "tests/fit/fit_harness.h"

namespace {

using fit_test::Harness;
using fit_test::InMemory;
using fit_test::Layout;
using fit_test::Obs;


struct Sums {
  double neg2 = 0;
  std::vector<double> gradient, information;
  uint8_t violation = 0;
};

enum class Kind { glogit, alogit, cratio, cumulative };

struct Case {
  Kind kind;
  int intercepts, slopes, rows;
  bool offset;
  int link;                     // cumulative: 0 logit, 1 probit, 2 cloglog
  std::vector<int32_t> counts;  // cumulative: parameters per column (k or 1)
};

class ThreadedNominalPass : public ::testing::Test {
 protected:
  void TearDown() override {
    host::options::reset_to_defaults();
    host::clear_macros();
  }
};

std::vector<Obs> nominal_data(const Case& k, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Obs> d(static_cast<size_t>(k.rows));
  for (size_t i = 0; i < d.size(); ++i) {
    Obs& o = d[i];
    for (int j = 0; j < k.slopes; ++j) o.x.push_back(j % 3 == 2 ? (u(rng) < 0.4 ? 1.0 : 0.0) : z(rng));
    o.response = static_cast<double>(rng() % static_cast<uint32_t>(k.intercepts + 1));
    o.weight = 0.5 + u(rng);
    o.freq = static_cast<double>(1 + i % 3);
    if (k.offset) o.offset = 0.3 * u(rng);
  }
  return d;
}

// Sets the harness's likelihood state to the case's model; the parameter count.
int32_t set_model(Harness& h, const Case& k, std::vector<double>* densities, std::vector<double>* work) {
  ProcedureContext* c = h.context();
  LoglikState* s = c->loglik;
  const int32_t q = k.intercepts, m = k.slopes;
  int32_t p = q + m;
  switch (k.kind) {
    case Kind::glogit:
      s->model_code = c->model_code = 4;
      p = q * (m + 1);
      break;
    case Kind::alogit:
      s->model_code = c->model_code = 5;
      break;
    case Kind::cratio:
      s->model_code = c->model_code = 6;
      break;
    case Kind::cumulative:
      s->model_code = c->model_code = 1 + k.link;
      s->link_family = c->link_code = k.link;
      s->unequal_slopes = c->unequal_slopes = 1;
      c->fit->column_parameter_counts = const_cast<int32_t*>(k.counts.data());
      p = q;
      for (int32_t n : k.counts) p += n;
      break;
  }
  s->parameter_count = c->parameter_count = p;
  densities->assign(static_cast<size_t>(4 * q + 4), 0.0);
  work->assign(static_cast<size_t>(2 * p + 3), 0.0);
  s->densities = densities->data();
  s->sweep_work = work->data();
  return p;
}

Sums evaluate_at(Harness& h, const std::vector<double>& beta, int switch_value) {
  host::set_macro_number("_testthreadfit", switch_value);
  ProcedureContext* c = h.context();
  LoglikState* s = c->loglik;
  const auto p = static_cast<int32_t>(beta.size());
  Sums out;
  out.gradient.assign(static_cast<size_t>(p), 0.0);
  out.information.assign(static_cast<size_t>(p) * (p + 1) / 2, 0.0);
  std::vector<double> parameters = beta;
  s->parameters = parameters.data();
  s->gradient = out.gradient.data();
  s->information = out.information.data();
  s->neg2_loglik = &out.neg2;
  s->newton = 0;
  c->fit->order_violation = 0;
  evaluate_likelihood(s);
  out.violation = c->fit->order_violation;
  host::set_macro_number("_testthreadfit", 0);
  return out;
}

void expect_close(const Sums& a, const Sums& b, double tol) {
  EXPECT_NEAR(a.neg2, b.neg2, tol * std::fabs(b.neg2));
  double scale = 0;
  for (double v : b.information) scale = std::max(scale, std::fabs(v));
  for (size_t i = 0; i < a.gradient.size(); ++i)
    EXPECT_NEAR(a.gradient[i], b.gradient[i], tol * (scale + std::fabs(b.gradient[i]))) << i;
  for (size_t i = 0; i < a.information.size(); ++i) EXPECT_NEAR(a.information[i], b.information[i], tol * scale) << i;
  EXPECT_EQ(a.violation, b.violation);
}

// Parameters: increasing intercepts, small slopes of both signs.
std::vector<double> parameters_of(const Case& k, int32_t p) {
  std::vector<double> beta(static_cast<size_t>(p));
  for (int32_t i = 0; i < p; ++i) beta[i] = 0.15 * std::sin(1.7 * i + 0.4);
  for (int32_t j = 0; j < k.intercepts; ++j) beta[j] = k.kind == Kind::glogit ? 0.2 * j - 0.1 : -1.0 + j;
  return beta;
}

TEST_F(ThreadedNominalPass, NominalAndOrdinalKernelsGiveTheOneThreadSums) {
  const Case cases[] = {
      // 1003 records: four chunks of 251 and a shorter last one.
      {Kind::glogit, 3, 4, 1003, false, 0, {}},
      // Several blocks of the pairs' updates per chunk; an offset.
      {Kind::glogit, 4, 9, 6001, true, 0, {}},
      {Kind::alogit, 3, 5, 1003, true, 0, {}},
      {Kind::cratio, 4, 3, 1003, false, 0, {}},
      // Partial slopes: columns with a slope per response function and
      // shared ones; three links.
      {Kind::cumulative, 3, 4, 1003, false, 0, {3, 1, 3, 1}},
      {Kind::cumulative, 3, 4, 1003, true, 1, {1, 3, 1, 3}},
      {Kind::cumulative, 2, 3, 1003, false, 2, {2, 2, 2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.kind) * 10 + k.link);
    Layout layout;
    layout.intercepts = k.intercepts;
    layout.slopes = k.slopes;
    layout.offset = k.offset;
    Harness h(layout, nominal_data(k, 23));
    InMemory store(h);
    std::vector<double> densities, work;
    const int32_t p = set_model(h, k, &densities, &work);
    const std::vector<double> beta = parameters_of(k, p);
    const Sums serial = evaluate_at(h, beta, 0);
    ASSERT_GT(serial.information[0], 0.0);
    Sums first;
    for (const char* cpus : {"2", "8"}) {
      host::options::set("CPUCOUNT", cpus);
      const Sums threaded = evaluate_at(h, beta, 1);
      expect_close(threaded, serial, 1e-12);
      // The sums came from the workers, not from a fallback.
      host::set_macro_number("_testthreadfit", 1);
      LoglikState* s = h.context()->loglik;
      std::vector<double> parameters = beta, gradient(static_cast<size_t>(p), 0.0),
                          information(serial.information.size(), 0.0);
      s->parameters = parameters.data();
      s->gradient = gradient.data();
      s->information = information.data();
      double log_likelihood = 0;
      ASSERT_TRUE(evaluate_nominal_shared(s, &log_likelihood)) << cpus;
      EXPECT_EQ(-2 * log_likelihood, threaded.neg2);
      EXPECT_EQ(gradient, threaded.gradient);
      EXPECT_EQ(information, threaded.information);
      // The chunks and their order do not depend on the workers: same bits.
      if (first.gradient.empty()) {
        first = threaded;
      } else {
        EXPECT_EQ(threaded.neg2, first.neg2);
        EXPECT_EQ(threaded.gradient, first.gradient);
        EXPECT_EQ(threaded.information, first.information);
      }
    }
  }
}

// Predictors out of order in the cumulative model: the flag is set as on
// one thread; under the barrier a crossed interval of an observed category
// sends the pass to the calling thread, as does a value that is not finite.
TEST_F(ThreadedNominalPass, NominalPassFlagsCrossingsAndLeavesTheHardCasesToTheCallingThread) {
  const Case k{Kind::cumulative, 3, 2, 1003, false, 0, {3, 3}};
  Layout layout;
  layout.intercepts = k.intercepts;
  layout.slopes = k.slopes;
  auto data = nominal_data(k, 31);
  Harness h(layout, data);
  InMemory store(h);
  std::vector<double> densities, work;
  const int32_t p = set_model(h, k, &densities, &work);
  // Close intercepts and slopes that differ: many records cross.
  std::vector<double> beta = {-0.1, 0.0, 0.1, 0.8, -0.5, 0.2, 0.3, -0.6, 0.1};
  ASSERT_EQ(static_cast<int32_t>(beta.size()), p);
  const Sums serial = evaluate_at(h, beta, 0);
  EXPECT_EQ(serial.violation, 1);
  expect_close(evaluate_at(h, beta, 1), serial, 1e-12);

  LoglikState* s = h.context()->loglik;
  auto shared = [&](const std::vector<double>& at) {
    host::set_macro_number("_testthreadfit", 1);
    std::vector<double> parameters = at, gradient(static_cast<size_t>(p), 0.0);
    s->parameters = parameters.data();
    s->gradient = gradient.data();
    s->information = nullptr;
    double log_likelihood = -1;
    const bool done = evaluate_nominal_shared(s, &log_likelihood);
    host::set_macro_number("_testthreadfit", 0);
    if (!done) {
      EXPECT_EQ(log_likelihood, -1);
      EXPECT_EQ(gradient, std::vector<double>(static_cast<size_t>(p), 0.0));
    }
    return done;
  };
  EXPECT_TRUE(shared(beta));
  s->intercept_barrier = 1;
  EXPECT_FALSE(shared(beta));
  s->intercept_barrier = 0;
  std::vector<double> huge = beta;
  huge[3] = 1e308;
  store.block[static_cast<size_t>(5 * h.context()->record_doubles)] = 1e10;
  EXPECT_FALSE(shared(huge));
}

// Spilled records: reader threads read them from the spill file a wave of
// chunks at a time (positional reads, after the file's unflushed writes)
// and the calling thread hands them to the workers in the chunks of the
// in-memory pass, so the sums are the in-memory pass's bits for any worker
// count (70 000 records: five chunks, several waves), and the spill
// readers' place in the file is kept.
class ThreadedSpilledPass : public ThreadedNominalPass {};

struct Spilled {
  UtilityFile* file = nullptr;
  Spilled(Harness& h, const InMemory& store) {
    UtilityFileDescription description{};
    std::memcpy(description.member_type, "UTILITY ", 8);
    description.flags = 0x80000008u;
    EXPECT_EQ(host_util_create(&file, &description), 0);
    EXPECT_EQ(host_util_write(file, store.block.data(), static_cast<int64_t>(store.block.size() * 8)), 0);
    ProcedureContext* c = h.context();
    c->spill_file = file;
    c->memory_observations = nullptr;
    c->observations_in_memory = 0;
    c->read_first = first_utility_observation;
    c->read_next = next_utility_observation;
  }
  ~Spilled() { host_util_close(file, kUtilCloseDelete); }
};

TEST_F(ThreadedSpilledPass, GivesTheInMemoryBitsForAnyWorkerCount) {
  const Case cases[] = {
      {Kind::glogit, 2, 2, 70000, true, 0, {}},
      {Kind::cumulative, 2, 3, 70000, false, 0, {}},  // equal slopes: the cumulative logit pass
      {Kind::cumulative, 1, 3, 70000, true, 0, {}},   // one intercept: the binary logit pass
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.kind) * 10 + k.intercepts);
    Layout layout;
    layout.intercepts = k.intercepts;
    layout.slopes = k.slopes;
    layout.offset = k.offset;
    Harness h(layout, nominal_data(k, 41));
    InMemory store(h);
    std::vector<double> densities, work;
    int32_t p = k.intercepts + k.slopes;
    if (k.kind == Kind::glogit) p = set_model(h, k, &densities, &work);
    const std::vector<double> beta = parameters_of(k, p);
    host::options::set("CPUCOUNT", "3");
    const Sums memory = evaluate_at(h, beta, 1);
    const Sums serial = evaluate_at(h, beta, 0);
    expect_close(memory, serial, 1e-12);
    Spilled spill(h, store);
    ASSERT_EQ(host_util_position(spill.file, 8 * 1000), 0);
    for (const char* cpus : {"2", "8"}) {
      host::options::set("CPUCOUNT", cpus);
      const Sums threaded = evaluate_at(h, beta, 1);
      EXPECT_EQ(threaded.neg2, memory.neg2) << cpus;
      EXPECT_EQ(threaded.gradient, memory.gradient) << cpus;
      EXPECT_EQ(threaded.information, memory.information) << cpus;
      int64_t place = -1;
      ASSERT_EQ(host_util_get_position(spill.file, &place), 0);
      EXPECT_EQ(place, 8 * 1000);
    }
    // The spill readers on the calling thread give the one-thread sums.
    expect_close(evaluate_at(h, beta, 0), serial, 1e-15);
    // A file shorter than the stored count stops the step once the workers
    // are done with the buffers (a read of the last wave fails).
    h.context()->pass->stored += 1;
    int32_t code = 0;
    try {
      evaluate_at(h, beta, 1);
    } catch (const host::StepStop& stop) {
      code = stop.code;
    }
    EXPECT_EQ(code, 112);
    h.context()->pass->stored -= 1;
  }
}

}  // namespace
