// The exact analysis by Monte Carlo (METHOD=NETWORKMC) when the sample
// misses the observed statistic, and ADDTOBS. On exact_bc40.csv (40 rows,
// `model mal = thick nuc`) the observed statistic of nuc is the largest of
// its support, with probability 6.958e-06: 200,000 draws miss it for about
// half the seeds. The exact values are R's enumeration
// (tests/reference/exact_mc_reference.R, output in exact_mc_reference.out).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::expect_close;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

constexpr int kSeeds = 10;
constexpr double kDraws = 200000;

// R: thick given nuc and nuc given thick, each observed at the top of its
// support (median-unbiased estimates, no upper limit), and the joint test.
struct Exact {
  double score, score_p, probability, probability_p, estimate, lower, p;
};
const Exact kThick = {3.55645161290321, 0.2, 0.2, 0.6, 0.268935855557925, -0.422866985821601, 0.4};
const Exact kNuc = {18.263556209724,   6.95807066616569e-06, 6.95807066616569e-06, 6.95807066616569e-06,
                    0.83751584181524, 0.353350956353035,    1.39161413323314e-05};
const double kJoint[] = {32.1119039811805, 4.97198966774725e-11, 2.48599483387363e-11, 1.1684175719206e-09};

std::string step(const std::string& options, const std::string& exact) {
  return "proc pelkanor data=exact_bc40 exactonly;\n" + (options.empty() ? "" : "  exactoptions " + options + ";\n") +
         "  model mal(event='1') = thick nuc;\n  exact 'two' " + exact + (exact.find('/') == std::string::npos ? " /" : "") +
         " estimate=both;\nrun;\n";
}

std::string sampled(int seed, bool add) {
  return "method=networkmc n=200000 seed=" + std::to_string(seed) + (add ? " addtobs" : "");
}

Report run(const std::string& program) {
  return qor_programs::run_in_fresh_work(program, {"exact_bc40.csv"}, {}).report;
}

// The log of step k (1-based): from its heading to the next one.
std::string step_log(const std::string& log, int k) {
  const size_t from = log.find("-- Step " + std::to_string(k) + ",");
  const size_t to = log.find("-- Step " + std::to_string(k + 1) + ",");
  return from == std::string::npos ? "" : log.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

const std::string kMissed = "WARNING: The Monte Carlo sample of 200000 draws for ";

// Sample standard deviation.
double spread(const std::vector<double>& v) {
  double mean = 0, sum = 0;
  for (double x : v) mean += x / static_cast<double>(v.size());
  for (double x : v) sum += (x - mean) * (x - mean);
  return std::sqrt(sum / static_cast<double>(v.size() - 1));
}

// The default method against R; then JOINT by NETWORKMC with seeds 1-10:
// where the sample misses nuc's observed statistic, its probability and
// p-values are 0 with no standard error and a WARNING, and its estimate is
// the median-unbiased one with the observed point counted once, never a
// bound of the solver. Every estimate and lower limit lies within 4 Monte
// Carlo standard errors (the spread over the seeds) of the exact one. Last,
// seed 2 (a miss) with ADDTOBS: the observed statistic joins each sample.
TEST(ExactMonteCarlo, ASampleThatMissesTheObservedStatisticSaysSoAndKeepsItsEstimate) {
  std::string program = step("", "thick nuc / joint");
  for (int seed = 1; seed <= kSeeds; ++seed) program += step(sampled(seed, false), "thick nuc / joint");
  program += step(sampled(2, true), "thick nuc / joint");
  const Report r = run(program);
  ASSERT_EQ(r.exit_status, 1) << r.log;  // the misses' WARNINGs
  const auto tests = r.tables("ExactTests"), estimates = r.tables("ExactParmEst");
  ASSERT_EQ(tests.size(), static_cast<size_t>(kSeeds + 2));
  ASSERT_EQ(estimates.size(), static_cast<size_t>(kSeeds + 2));
  // The default method: rows thick, nuc, joint (two each).
  const Exact* exact[] = {&kThick, &kNuc};
  for (size_t v = 0; v < 2; ++v) {
    const std::string what = v == 0 ? "thick" : "nuc";
    expect_close(number(*tests[0], 2 * v, "Statistic"), exact[v]->score, what + " score", 1e-9);
    expect_close(number(*tests[0], 2 * v, "ExactPValue"), exact[v]->score_p, what + " score p", 1e-9);
    expect_close(number(*tests[0], 2 * v + 1, "Statistic"), exact[v]->probability, what + " probability", 1e-9);
    expect_close(number(*tests[0], 2 * v + 1, "ExactPValue"), exact[v]->probability_p, what + " probability p", 1e-9);
    expect_close(number(*estimates[0], v, "Estimate"), exact[v]->estimate, what + " estimate");
    expect_close(number(*estimates[0], v, "LowerCL"), exact[v]->lower, what + " lower");
    EXPECT_TRUE(std::isnan(number(*estimates[0], v, "UpperCL"))) << what;
    expect_close(number(*estimates[0], v, "PValue"), exact[v]->p, what + " p", 1e-9);
    EXPECT_EQ(text(*estimates[0], v, "Indicator"), "*") << what;
  }
  for (size_t k = 0; k < 4; ++k)
    expect_close(number(*tests[0], 4 + k / 2, k % 2 ? "ExactPValue" : "Statistic"), kJoint[k], "joint", 1e-9);

  std::vector<std::vector<double>> values(4);  // thick and nuc estimates and lower limits
  int misses = 0;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    const auto& t = *tests[static_cast<size_t>(seed)];
    const auto& e = *estimates[static_cast<size_t>(seed)];
    const std::string what = "seed " + std::to_string(seed);
    const std::string log = step_log(r.log, seed + 1);
    // nuc's sample and the joint one (drawn apart) each miss or not.
    const bool missed = number(t, 3, "Statistic") == 0, joint_missed = number(t, 5, "Statistic") == 0;
    misses += missed;
    for (size_t row : {2u, 3u, 4u, 5u}) {
      const bool miss = row < 4 ? missed : joint_missed;
      const double p = number(t, row, "ExactPValue"), error = number(t, row, "MCStdErr");
      EXPECT_EQ(p == 0, miss) << what << " row " << row;
      if (miss) EXPECT_TRUE(std::isnan(error)) << what << " row " << row << ": a standard error " << error;
      else EXPECT_GT(error, 0) << what << " row " << row;
    }
    EXPECT_EQ(number(e, 1, "PValue") == 0, missed) << what;
    EXPECT_EQ(std::isnan(number(e, 1, "MCStdErr")), missed) << what;
    EXPECT_EQ(log.find(kMissed + "nuc holds no draw"), missed ? log.find(kMissed) : std::string::npos) << log;
    EXPECT_EQ(log.find(kMissed + "thick, nuc holds no draw") != std::string::npos, joint_missed) << log;
    EXPECT_EQ(log.find(kMissed + "thick holds"), std::string::npos) << log;
    for (size_t v = 0; v < 2; ++v) {
      EXPECT_EQ(text(e, v, "Indicator"), "*") << what;
      EXPECT_TRUE(std::isnan(number(e, v, "UpperCL"))) << what;
      values[2 * v].push_back(number(e, v, "Estimate"));
      values[2 * v + 1].push_back(number(e, v, "LowerCL"));
    }
  }
  EXPECT_GE(misses, 2);
  EXPECT_LE(misses, 8);
  const double reference[] = {kThick.estimate, kThick.lower, kNuc.estimate, kNuc.lower};
  for (size_t k = 0; k < 4; ++k) {
    const double error = spread(values[k]);
    for (size_t s = 0; s < values[k].size(); ++s)
      EXPECT_NEAR(values[k][s], reference[k], 4 * error) << "value " << k << " seed " << s + 1;
  }
  // Seed 2 missed nuc's observed statistic; with ADDTOBS it is one draw of
  // 200,001 in each sample, the estimates are those it was counted once
  // for, and no WARNING is written.
  ASSERT_EQ(number(*tests[2], 3, "Statistic"), 0);
  const auto& t = *tests[kSeeds + 1];
  const auto& e = *estimates[kSeeds + 1];
  expect_close(number(t, 3, "Statistic"), 1 / (kDraws + 1), "nuc probability", 1e-12);
  expect_close(number(t, 5, "Statistic"), 1 / (kDraws + 1), "joint probability", 1e-12);
  expect_close(number(t, 1, "Statistic"), (number(*tests[2], 1, "Statistic") * kDraws + 1) / (kDraws + 1),
               "thick probability", 1e-12);
  EXPECT_GT(number(t, 3, "MCStdErr"), 0);
  EXPECT_EQ(number(e, 1, "Estimate"), number(*estimates[2], 1, "Estimate"));
  EXPECT_EQ(number(e, 1, "LowerCL"), number(*estimates[2], 1, "LowerCL"));
  EXPECT_EQ(step_log(r.log, kSeeds + 2).find("WARNING"), std::string::npos) << r.log;
}

// nuc alone by NETWORKMC with seeds 1-10, without and with ADDTOBS: the
// observed statistic counts one draw more of 200,001 (a point drawn twice
// counts 3), every p-value has a standard error, and an estimate changes
// only where the observed point was drawn.
TEST(ExactMonteCarlo, AddtobsAddsTheObservedStatisticToTheSample) {
  std::string program;
  for (int seed = 1; seed <= kSeeds; ++seed) program += step(sampled(seed, false), "nuc") + step(sampled(seed, true), "nuc");
  const Report r = run(program);
  const auto tests = r.tables("ExactTests"), estimates = r.tables("ExactParmEst");
  ASSERT_EQ(tests.size(), static_cast<size_t>(2 * kSeeds)) << r.log;
  ASSERT_EQ(estimates.size(), static_cast<size_t>(2 * kSeeds));
  int drawn = 0;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    const auto& without = *tests[static_cast<size_t>(2 * seed - 2)];
    const auto& with = *tests[static_cast<size_t>(2 * seed - 1)];
    const std::string what = "seed " + std::to_string(seed);
    const double count = number(without, 1, "Statistic") * kDraws;
    EXPECT_NEAR(count, std::round(count), 1e-6) << what;
    drawn += count > 0;
    expect_close(number(with, 1, "Statistic"), (std::round(count) + 1) / (kDraws + 1), what + " probability", 1e-12);
    for (size_t row = 0; row < 2; ++row) EXPECT_GT(number(with, row, "MCStdErr"), 0) << what;
    EXPECT_EQ(step_log(r.log, 2 * seed).find("WARNING"), std::string::npos) << what;
    const double a = number(*estimates[static_cast<size_t>(2 * seed - 2)], 0, "Estimate");
    const double b = number(*estimates[static_cast<size_t>(2 * seed - 1)], 0, "Estimate");
    if (count == 0) EXPECT_EQ(a, b) << what;
    else EXPECT_LT(b, a) << what << ": one draw more at the top lowers the median-unbiased estimate";
  }
  EXPECT_GE(drawn, 2);
  EXPECT_LE(drawn, 8);
}

}  // namespace
