// The binary and cumulative logit passes shared among worker threads: over
// records held in memory they give the one-thread pass's log likelihood,
// gradient and information to rounding (single-trial and events/trials
// responses, sparse and dense rows, row orders that fill several blocks of
// the matrix update, weights and frequencies, 2 and 8 workers, chunks of
// uneven length), the same sums for any worker count, and they leave a pass
// that meets a value that is not finite or a failed interval probability to
// the calling thread. Also run under ThreadSanitizer by the test command.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "host/ext/random.h"
#include "host/options/options.h"
#include "module/fit/cumulative_terms.h"
#include "module/data/fit_fields.h"
#include "module/data/observation_store.h"
#include "module/data/pass_fields.h"
#include "module/fit/likelihood.h"
#include "module/fit/link_functions.h"
#include "module/fit/threaded_pass.h"
#include "module/numeric/links.h"
#include "tests/fit/fit_harness.h"

namespace {

using fit_test::Harness;
using fit_test::InMemory;
using fit_test::Layout;
using fit_test::Obs;

std::vector<Obs> simulated(int n, int m, bool events_trials, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> z(0.0, 1.0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<Obs> d(static_cast<size_t>(n));
  for (Obs& o : d) {
    double eta = 0.3;
    // One continuous value, then indicators that are mostly 0: rows with
    // few nonzero values take the sparse update, the others the dense one.
    for (int j = 0; j < m; ++j) {
      o.x.push_back(j == 0 ? z(rng) : u(rng) < 0.3 ? 1.0 : 0.0);
      eta += 0.4 * (j % 2 ? -1 : 1) * o.x.back();
    }
    const double p = 1.0 / (1.0 + std::exp(-eta));
    o.weight = 0.5 + u(rng);
    if (events_trials) {
      o.trials = 1 + static_cast<int>(u(rng) * 5);
      o.response = std::floor(p * o.trials + u(rng) * 0.99);
    } else {
      o.response = u(rng) < p ? 0 : 1;  // level 0 is the event
    }
  }
  return d;
}


struct Sums {
  double neg2 = 0;
  std::vector<double> gradient, information;
};

// One evaluation at the given parameters (n of them; 0: the slope columns
// and one intercept); the test switch picks the path. With direct_t the
// cumulative threaded pass is called itself, its -2 log L part into direct_t.
Sums evaluate(Harness& h, const std::vector<double>& beta, int switch_value, int32_t n = 0,
              double* direct_t = nullptr) {
  host::set_macro_number("_testthreadfit", switch_value);
  ProcedureContext* c = h.context();
  LoglikState* s = c->loglik;
  if (n == 0) n = c->slope_column_count + 1;
  Sums out;
  out.gradient.assign(static_cast<size_t>(n), 0.0);
  out.information.assign(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
  std::vector<double> parameters = beta;
  s->parameters = parameters.data();
  s->gradient = out.gradient.data();
  s->information = out.information.data();
  s->neg2_loglik = &out.neg2;
  s->newton = 0;
  if (direct_t != nullptr) {
    EXPECT_TRUE(evaluate_cumulative_threaded(s, direct_t));
  } else {
    evaluate_likelihood(s);
  }
  return out;
}

void expect_close(const Sums& a, const Sums& b, double tol) {
  EXPECT_NEAR(a.neg2, b.neg2, tol * std::fabs(b.neg2));
  for (size_t i = 0; i < a.gradient.size(); ++i) EXPECT_NEAR(a.gradient[i], b.gradient[i], tol * (1 + std::fabs(b.gradient[i]))) << i;
  for (size_t i = 0; i < a.information.size(); ++i)
    EXPECT_NEAR(a.information[i], b.information[i], tol * std::fabs(b.information[0])) << i;
}

class ThreadedPass : public ::testing::Test {
 protected:
  void TearDown() override {
    host::options::reset_to_defaults();
    host::clear_macros();
  }
};

TEST_F(ThreadedPass, GivesTheOneThreadSumsForEveryResponseFormAndWorkerCount) {
  struct Case {
    bool events_trials;
    int rows, slopes;
    bool frequencies;
  } cases[] = {
      // 1003 records: four chunks of 251 and a shorter last one.
      {false, 1003, 4, false},
      {true, 1003, 4, false},
      // Chunks of 1501 rows fill several blocks of the matrix update; a
      // row order of 10 leaves part of the last tile empty; FREQ counts.
      {false, 6001, 9, true},
      {true, 6001, 9, true},
      // 70 slopes: the nonzero positions of a row span two 64-bit words.
      {false, 1003, 70, false},
  };
  for (const Case& k : cases) {
    const bool events_trials = k.events_trials;
    Layout layout;
    layout.slopes = k.slopes;
    layout.events_trials = events_trials;
    auto data = simulated(k.rows, k.slopes, events_trials, 11);
    if (k.frequencies)
      for (size_t i = 0; i < data.size(); ++i) data[i].freq = static_cast<double>(1 + i % 3);
    Harness h(layout, data);
    InMemory store(h);
    std::vector<double> beta = {0.2, 0.35, -0.3, 0.1, -0.05};
    beta.resize(static_cast<size_t>(k.slopes) + 1, 0.05);
    const Sums serial = evaluate(h, beta, 0);
    EXPECT_GT(serial.information[0], 0.0);
    Sums first;
    for (const char* cpus : {"2", "8"}) {
      host::options::set("CPUCOUNT", cpus);
      const Sums threaded = evaluate(h, beta, 1);
      expect_close(threaded, serial, 1e-13);
      // The sums above came from the workers, not from a fallback.
      LoglikState* s = h.context()->loglik;
      std::vector<double> parameters = beta, gradient(serial.gradient.size(), 0.0),
                          information(serial.information.size(), 0.0);
      s->parameters = parameters.data();
      s->gradient = gradient.data();
      s->information = information.data();
      double t = 0;
      ASSERT_TRUE(evaluate_binary_threaded(s, &t)) << cpus << " " << k.rows;
      EXPECT_EQ(2 * t, threaded.neg2);
      EXPECT_EQ(gradient, threaded.gradient);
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

// The cumulative logit pass on worker threads gives the one-thread sums
// (three and four response levels, an offset, some records far in the
// lower tail, weights and frequencies,
// several blocks of the slope update per chunk); other links and a failed
// interval probability stay on the calling thread.
TEST_F(ThreadedPass, CumulativeLogitGivesTheOneThreadSums) {
  struct Case {
    int intercepts, slopes, rows;
    bool offset;
  } cases[] = {{2, 3, 1003, false}, {3, 6, 6001, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.intercepts);
    Layout layout;
    layout.intercepts = k.intercepts;
    layout.slopes = k.slopes;
    layout.offset = k.offset;
    std::mt19937 rng(17);
    std::normal_distribution<double> z(0.0, 1.0);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<Obs> data(static_cast<size_t>(k.rows));
    for (size_t i = 0; i < data.size(); ++i) {
      Obs& o = data[i];
      double eta = 0.0;
      for (int j = 0; j < k.slopes; ++j) {
        o.x.push_back(j % 3 == 2 ? (u(rng) < 0.4 ? 1.0 : 0.0) : z(rng));
        eta += 0.3 * (j % 2 ? -1 : 1) * o.x.back();
      }
      if (k.offset) eta += o.offset = 0.5 * u(rng);
      const double latent = eta + std::log(1.0 / u(rng) - 1.0);
      o.response = std::min<double>(k.intercepts, std::floor(latent + 0.5 * k.intercepts + 0.5));
      o.response = std::max(0.0, o.response);
      // A few records an offset puts far below every cut point, in each
      // category: their terms are taken on the log scale.
      if (k.offset && i % 499 == 3) {
        o.offset = -800.0;
        o.response = static_cast<double>(i % (k.intercepts + 1));
      }
      o.weight = 0.5 + u(rng);
      o.freq = static_cast<double>(1 + i % 3);
    }
    Harness h(layout, data);
    InMemory store(h);
    ProcedureContext* c = h.context();
    LoglikState* s = c->loglik;
    const int p = k.intercepts + k.slopes;
    std::vector<double> beta(static_cast<size_t>(p), 0.1);
    for (int j = 0; j < k.intercepts; ++j) beta[j] = -1.0 + j;
    auto run = [&](int switch_value, bool direct, double* t) {
      return evaluate(h, beta, switch_value, p, direct ? t : nullptr);
    };
    const Sums serial = run(0, false, nullptr);
    EXPECT_GT(serial.information[0], 0.0);
    for (const char* cpus : {"2", "8"}) {
      host::options::set("CPUCOUNT", cpus);
      const Sums threaded = run(1, false, nullptr);
      expect_close(threaded, serial, 1e-13);
      double t = 0;
      const Sums direct = run(1, true, &t);
      EXPECT_EQ(2 * t, threaded.neg2);
      EXPECT_EQ(direct.gradient, threaded.gradient);
      EXPECT_EQ(direct.information, threaded.information);
    }
    // Another link's callback is not shared.
    const LinkProbCallback logit = s->link_callback;
    s->link_callback = probit_link_logprob_safe;
    double t = -1;
    std::vector<double> parameters = beta, gradient(static_cast<size_t>(p), 0.0);
    s->parameters = parameters.data();
    s->gradient = gradient.data();
    s->information = nullptr;
    EXPECT_FALSE(evaluate_cumulative_threaded(s, &t));
    s->link_callback = logit;
    // Intercepts out of order: the interval probability fails in a worker
    // and the pass is left to the calling thread.
    std::swap(parameters[0], parameters[1]);
    EXPECT_FALSE(evaluate_cumulative_threaded(s, &t));
    EXPECT_EQ(t, -1);
    EXPECT_EQ(gradient, std::vector<double>(static_cast<size_t>(p), 0.0));
  }
}

// The logit link's record terms of the cumulative pass give the bits of the
// link's callback: ordinary, far and infinite predictors, half-widths on
// both sides of the small-width series, and the failures (intercepts out
// of order or equal, a predictor that is not a number).
TEST_F(ThreadedPass, CumulativeLogitRecordTermsAreTheCallbacksBits) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
  struct Case {
    std::vector<double> a;
    double s;
    bool ok;
  } cases[] = {
      {{-1.0, 0.2, 1.5}, 0.3, true},
      {{-1.0, 0.2, 1.5}, -37.5, true},
      {{-1.0, 0.2, 1.5}, 800.0, true},
      {{-1.0, 0.2, 1.5}, -inf, true},
      {{-2.0, 5e-9, 1e-8, 40.0}, 1e-9, true},
      {{0.5, -0.5}, 0.0, false},
      {{0.5, 0.5, 1.0}, 0.0, false},
      {{-1.0, 1.0}, nan, false},
  };
  for (const Case& k : cases) {
    const auto n = static_cast<int32_t>(k.a.size());
    std::vector<double> f(n + 1, -1), ell(n + 1, -1), r(n + 1, -1), phi(n, -1), f2 = f, ell2 = ell, r2 = r,
                        phi2 = phi;
    cumulative::LogitIntervals intervals;
    cumulative::start_logit_intervals(n, k.a.data(), &intervals);
    const cumulative::Terms terms = cumulative::record_terms_logit(n, k.a.data(), intervals, k.s, 1.5, f.data(),
                                                                   ell.data(), r.data(), phi.data(), exp_of_nonpositive_of);
    EXPECT_EQ(terms, cumulative::record_terms(logit_link_logprob, n, k.a.data(), k.s, 1.5, f2.data(), ell2.data(),
                                              r2.data(), phi2.data()));
    const bool ok = terms != cumulative::Terms::failed;
    EXPECT_EQ(ok, k.ok) << k.s;
    // Only the record 800 from the last cut point is beyond the cap.
    EXPECT_EQ(terms == cumulative::Terms::far, k.s == 800.0) << k.s;
    if (!ok) continue;
    for (int32_t j = 0; j <= n; ++j) {
      EXPECT_EQ(std::bit_cast<uint64_t>(f[j]), std::bit_cast<uint64_t>(f2[j])) << k.s << " " << j;
      EXPECT_EQ(std::bit_cast<uint64_t>(ell[j]), std::bit_cast<uint64_t>(ell2[j])) << k.s << " " << j;
      EXPECT_EQ(std::bit_cast<uint64_t>(r[j]), std::bit_cast<uint64_t>(r2[j])) << k.s << " " << j;
      if (j < n) {
        EXPECT_EQ(std::bit_cast<uint64_t>(phi[j]), std::bit_cast<uint64_t>(phi2[j])) << k.s << " " << j;
      }
    }
  }
}

// The binary pass's probabilities and the exponentials of the cumulative
// pass, four at a time, are the bits of the one-thread pass's: at and near 0, where exp(-|eta|) rounds to 1, is
// subnormal or underflows, and over ordinary predictors of both signs
// (a count that leaves a remainder after the fours).
TEST_F(ThreadedPass, LogisticProbabilitiesFourAtATimeAreTheOneThreadBits) {
  std::vector<double> eta = {0.0, -0.0, 1e-300, 2.7e-20, 2.8e-20, 1e-10, 0.5, 36.7, 700.0, 707.5, 708.0, 708.39,
                             708.3964185, 708.4, 745.2, 1e300};
  const size_t fixed = eta.size();
  for (size_t i = 0; i < fixed; ++i) eta.push_back(-eta[i]);
  std::mt19937 rng(29);
  std::normal_distribution<double> z(0.0, 4.0);
  for (int i = 0; i < 2001; ++i) eta.push_back(z(rng));
  const auto n = static_cast<int32_t>(eta.size());
  std::vector<double> e(eta.size()), p(eta.size()), q(eta.size());
  logistic_probabilities_of(eta.data(), n, e.data(), p.data(), q.data());
  for (int32_t k = 0; k < n; ++k) {
    const LogisticProbabilities expected = logistic_probabilities(eta[k]);
    EXPECT_EQ(std::bit_cast<uint64_t>(e[k]), std::bit_cast<uint64_t>(expected.e)) << eta[k];
    EXPECT_EQ(std::bit_cast<uint64_t>(p[k]), std::bit_cast<uint64_t>(expected.p)) << eta[k];
    EXPECT_EQ(std::bit_cast<uint64_t>(q[k]), std::bit_cast<uint64_t>(expected.q)) << eta[k];
  }
  // The exponentials alone, a value that is not a number passed through.
  std::vector<double> x(eta.size()), out(eta.size());
  for (size_t i = 0; i < eta.size(); ++i) x[i] = i == 5 ? std::nan("") : -std::fabs(eta[i]);
  exp_of_nonpositive_of(x.data(), n, out.data());
  for (int32_t k = 0; k < n; ++k)
    EXPECT_EQ(std::bit_cast<uint64_t>(out[k]), std::bit_cast<uint64_t>(exp_of_nonpositive(x[k]))) << x[k];
}

TEST_F(ThreadedPass, FitsTheSameModelAsTheCallingThread) {
  Layout layout;
  layout.slopes = 3;
  Harness serial_fit(layout, simulated(2000, 3, false, 5));
  InMemory serial_store(serial_fit);
  host::set_macro_number("_testthreadfit", 0);
  ASSERT_EQ(serial_fit.fit(), 0);
  const std::vector<double> expected = serial_fit.estimates();
  const double neg2 = serial_fit.neg2();

  Harness threaded_fit(layout, simulated(2000, 3, false, 5));
  InMemory threaded_store(threaded_fit);
  host::set_macro_number("_testthreadfit", 1);
  ASSERT_EQ(threaded_fit.fit(), 0);
  const std::vector<double> got = threaded_fit.estimates();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-12 * (1 + std::fabs(expected[i]))) << i;
  EXPECT_NEAR(threaded_fit.neg2(), neg2, 1e-12 * neg2);
}

TEST_F(ThreadedPass, LeavesAPassWithAValueThatIsNotFiniteToTheCallingThread) {
  Layout layout;
  layout.slopes = 2;
  auto data = simulated(400, 2, false, 3);
  data[350].x[1] = 1e308;  // 5 x 1e308: eta overflows in the last chunk only
  Harness h(layout, data);
  InMemory store(h);
  host::set_macro_number("_testthreadfit", 1);
  LoglikState* s = h.context()->loglik;
  std::vector<double> parameters = {0.1, 0.5, 5.0}, gradient(3, 0.0), information(6, 0.0);
  s->parameters = parameters.data();
  s->gradient = gradient.data();
  s->information = information.data();
  double t = -1;
  EXPECT_FALSE(evaluate_binary_threaded(s, &t));
  EXPECT_EQ(t, -1);
  EXPECT_EQ(gradient, std::vector<double>(3, 0.0));
  EXPECT_EQ(information, std::vector<double>(6, 0.0));
  // Records outside memory are not shared either.
  data[350].x[1] = 1.0;
  Harness plain(layout, data);
  EXPECT_FALSE(evaluate_binary_threaded(plain.context()->loglik, &t));
}

}  // namespace
