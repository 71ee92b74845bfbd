// The conditional fit of matched case-control data (infert) against
// survival::clogit(method = "exact") (tests/reference/conditional_reference.R
// and its .out): estimates, standard errors, both log likelihoods and the
// score test, for 1:m and 1:1 matching, a CLASS covariate coded as
// indicators, strata with two cases, and an uninformative stratum that must
// change nothing. Each case runs in the log-scale and in the rescaled form.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "module/conditional/conditional.h"
#include "module/data/fit_fields.h"
#include "module/data/strata_pass.h"
#include "module/frame/context.h"
#include "module/frame/host_access.h"
#include "platform/nlo_bridge.h"
#include "platform/postfit_bridge.h"
#include "platform/strata.h"
#include "tests/fit/fit_harness.h"

namespace {

struct Row {
  int stratum, cas, spontaneous, induced;
};

std::vector<Row> infert() {
  std::ifstream in(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/infert.csv");
  std::string line;
  std::getline(in, line);
  std::vector<Row> rows;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string cell;
    std::vector<std::string> f;
    while (std::getline(ss, cell, ',')) f.push_back(cell);
    rows.push_back({std::stoi(f[0]), std::stoi(f[1]), std::stoi(f[2]), std::stoi(f[3])});
  }
  return rows;
}

struct Expected {
  std::vector<double> coef, se;
  double loglik0, loglik, score;
};

enum class Variant { kOneToM, kClass, kOneToOne, kTwoCases };

std::vector<fit_test::Obs> build(Variant v) {
  std::vector<Row> rows = infert();
  if (v == Variant::kTwoCases) {
    std::map<int, int> seen;
    for (Row& r : rows)
      if (r.stratum <= 30 && ++seen[r.stratum] == 2) r.cas = 1;
  }
  if (v == Variant::kOneToOne) {
    std::vector<Row> kept;
    std::map<int, int> cases, controls;
    for (const Row& r : rows)
      if ((r.cas == 1 && cases[r.stratum]++ == 0) || (r.cas == 0 && controls[r.stratum]++ == 0)) kept.push_back(r);
    rows = kept;
  }
  // The likelihood reads each stratum's records together (the driver sorts
  // them so).
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.stratum < b.stratum; });
  std::vector<fit_test::Obs> d;
  for (const Row& r : rows) {
    fit_test::Obs o;
    if (v == Variant::kClass) o.x = {r.spontaneous == 1 ? 1.0 : 0.0, r.spontaneous == 2 ? 1.0 : 0.0, double(r.induced)};
    else o.x = {double(r.spontaneous), double(r.induced)};
    o.response = r.cas == 1 ? 0 : 1;  // the event is response level 0
    o.stratum = r.stratum;
    d.push_back(o);
  }
  if (v == Variant::kOneToM) {
    // A stratum of cases only: no information, no change.
    for (int i = 0; i < 2; ++i) {
      fit_test::Obs o;
      o.x = {double(i), 2.0};
      o.response = 0;
      o.stratum = 1000;
      d.push_back(o);
    }
  }
  return d;
}

Expected expected(Variant v) {
  switch (v) {
    case Variant::kOneToM:
      return {{1.98587551667772, 1.40901163187514}, {0.35244353980717, 0.360712436248923}, -90.7793548513448,
              -64.202236924431, 48.4386450788241};
    case Variant::kClass:
      return {{2.04686029590558, 3.93344180050286, 1.40523130651088},
              {0.450810355169736, 0.723907339781754, 0.361170305152916}, -90.7793548513448, -64.1783128993613,
              48.4467778687603};
    case Variant::kOneToOne:
      return {{1.87955628270239, 1.15123135729932}, {0.414852098894007, 0.370023265064092}, -57.5312159864755,
              -38.6224202901809, 31.1863734083016};
    case Variant::kTwoCases:
      return {{1.29798165116354, 0.543795717729952}, {0.279635499633695, 0.273698366770447}, -90.7793548513448,
              -76.6391713611699, 26.5811674478057};
  }
  return {};
}

// The optimisation bridge, loaded as the module loads it.
OptimizerBridge* load_bridge(MemoryPool* pool) {
  static void* handle = dlopen(QOR_NLO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto entry = reinterpret_cast<NloEntryFn>(dlsym(handle, "qor_bridge_entry"));
  auto* b = static_cast<OptimizerBridge*>(pool_alloc_zeroed(pool, sizeof(OptimizerBridge)));
  b->options = static_cast<NloOptions*>(pool_alloc_zeroed(pool, sizeof(NloOptions)));
  void* out = nullptr;
  if (!entry || entry(b, &out) != 0) return nullptr;
  return b;
}

class ConditionalFit : public ::testing::TestWithParam<std::tuple<Variant, bool>> {};

TEST_P(ConditionalFit, AgreesWithTheExactConditionalLikelihoodOfR) {
  const auto [variant, rescaled] = GetParam();
  const std::vector<fit_test::Obs> data = build(variant);
  const int32_t m = static_cast<int32_t>(data[0].x.size());
  fit_test::Layout layout;
  layout.slopes = m;
  layout.strata = true;
  fit_test::Harness h(layout, data);
  ProcedureContext* c = h.context();
  c->noprint = 1;
  c->conditional = 1;
  c->maxfunction = -1;  // MAXFUNCTION= not given
  // R iterates to full precision. The relative gradient criterion bounds
  // d'Hd / (-2 log L) for the remaining step d: GCONV=1e-8 leaves d near
  // 1e-4 here, 1e-15 well below 1e-7.
  c->gconv = 1e-15;
  RunFrame frame{};
  frame.context = c;
  frame.rescaled_conditional = rescaled ? 1 : 0;
  c->run_frame = &frame;
  StrataRecord strata{};
  strata.count_positions[0] = kStratumLevel0;
  strata.count_positions[1] = kStratumLevel1;
  strata.count_positions[2] = kStratumRecords;
  frame.strata = &strata;
  ASSERT_NE(create_stratum_table(c), nullptr);
  std::map<int, std::vector<int32_t>> counts;
  for (const auto& o : data) {
    auto& v = counts[static_cast<int>(o.stratum)];
    v.resize(3);
    ++v[o.response == 0 ? 0 : 1];
    ++v[2];
  }
  int32_t largest = 0;
  for (const auto& [number, v] : counts) {
    add_stratum_entry(c, number, v.data(), 3);
    largest = std::max(largest, v[0]);
  }
  ASSERT_EQ(allocate_conditional_workspace(c, largest, m), 0);
  frame.optimizer = load_bridge(c->fit_pool);
  ASSERT_NE(frame.optimizer, nullptr);

  // With a post-fitting bridge the fit keeps a second covariance copy for
  // it (the rescaled cases stand for that); without one it keeps none.
  PostfitBridge postfit{};
  c->postfit = rescaled ? &postfit : nullptr;
  ASSERT_EQ(fit_conditional_model(&frame), 0);
  c->postfit = nullptr;
  const int64_t block = int64_t{m + 1} * (m + 2) / 2 + m + 2;
  ASSERT_NE(c->fit->conditional_status_copy, nullptr);
  ASSERT_NE(c->fit->conditional_covariance_copy, nullptr);
  EXPECT_EQ(std::string(c->fit->conditional_status_copy, m + 1), std::string(c->parameter_status, m + 1));
  for (int64_t i = 0; i < block; ++i) EXPECT_EQ(c->fit->conditional_covariance_copy[i], c->covariance[i]) << i;
  if (rescaled) {
    ASSERT_NE(c->fit->conditional_postfit_covariance, nullptr);
    for (int64_t i = 0; i < block; ++i) EXPECT_EQ(c->fit->conditional_postfit_covariance[i], c->covariance[i]) << i;
  } else {
    EXPECT_EQ(c->fit->conditional_postfit_covariance, nullptr);
  }
  const Expected e = expected(variant);
  EXPECT_EQ(c->parameter_status[0], '0');
  EXPECT_EQ(c->estimates[0], 0.0);
  for (int32_t j = 0; j < m; ++j) {
    const int64_t i = j + 1;
    EXPECT_NEAR(c->estimates[i], e.coef[static_cast<size_t>(j)], 1e-6) << j;
    EXPECT_NEAR(std::sqrt(c->covariance[i * (i + 3) / 2]), e.se[static_cast<size_t>(j)], 1e-6) << j;
    EXPECT_EQ(c->parameter_status[i], '1');
  }
  EXPECT_NEAR(c->fit->intercept_only_neg2, -2 * e.loglik0, 1e-6);
  EXPECT_NEAR(c->fit->fitted_neg2_loglik, -2 * e.loglik, 1e-6);
  EXPECT_NEAR(c->fit->global_score, e.score, 1e-6);
  EXPECT_EQ(c->fit->estimated_slope_count, m);
  frame.optimizer->operations->close(frame.optimizer);
}

INSTANTIATE_TEST_SUITE_P(Infert, ConditionalFit,
                         ::testing::Combine(::testing::Values(Variant::kOneToM, Variant::kClass, Variant::kOneToOne,
                                                              Variant::kTwoCases),
                                            ::testing::Bool()));

}  // namespace
