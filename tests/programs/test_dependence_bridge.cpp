// CONTRAST after fits through the optimisation bridge beside a dependence
// (tests/programs/dependence_bridge.vrel on data/dep_bridge.csv): the
// cumulative logit with unequal slopes of x5 and of every effect, the
// generalized logit with equal slopes of x5 and a WEIGHT, the
// adjacent-category and continuation-ratio logits, slopes given by values,
// the binary logit under NLO with an OFFSET, and two CLASS models (unequal
// slopes of g; adjacent-category with a WEIGHT), each with the dependent
// column written last and first. A row the dependence leaves undetermined
// (x1 or x2 alone beside d3 = x1 + 2 x2 - 0.5 x3; g A vs B beside gB3 =
// 1000 [g = B]) is refused with the WARNING and no test in both orders; an
// estimable one (x1 + d3, g A vs C) has the same test in both orders, R's
// Wald chi-square on the kept model with the observed information
// (tests/reference/dependence_bridge_reference.R, its output beside it; the
// expected information differs by up to 1.3 % on the cumulative and
// continuation-ratio models). TEST tests the parameters as the fit holds
// them, so its equations follow the order. A refused row asked for with
// ESTIMATE= is .A.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::expect_close;
using qor_programs::find_row;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

struct Model {
  const char* name;
  const char* refused[2];  // labels refused in both orders (null when none)
  const char* estimable;
  int df;
  double r_observed;  // dependence_bridge_reference.out
};

// In program order; each model is two steps (dependent column last, then first).
const Model kModels[] = {
    {"cumulative, UNEQUALSLOPES=x5", {"x1", "x2"}, "x1+d3", 1, 8.18946064},
    {"cumulative, UNEQUALSLOPES", {"x1", "x2"}, "x1+d3", 2, 8.23159268},
    {"generalized logit, EQUALSLOPES=x5, WEIGHT", {"x1", "x2"}, "x1+d3", 2, 31.90184731},
    {"adjacent-category logit", {"x1", "x2"}, "x1+d3", 1, 7.89653672},
    {"continuation-ratio logit", {"x1", "x2"}, "x1+d3", 1, 8.05819166},
    {"cumulative, UNEQUALSLOPES=(x5=1 2)", {"x1", "x2"}, "x1+d3", 1, 8.14545496},
    {"binary logit, NLO, OFFSET", {"x1", "x2"}, "x1+d3", 1, 4.19653240},
    {"cumulative, UNEQUALSLOPES=g", {"gAB", nullptr}, "gAC", 2, 1.40990846},
    {"adjacent-category logit, CLASS g, WEIGHT", {"gAB", nullptr}, "gAC", 1, 0.21629833},
};

size_t count_of(const std::string& where, const std::string& what) {
  size_t n = 0;
  for (size_t at = where.find(what); at != std::string::npos; at = where.find(what, at + 1)) ++n;
  return n;
}

TEST(DependenceBridge, ContrastRefusesRowsOffTheDependenceAndTestsTheRestAsR) {
  const Report r = qor_programs::run_program("tests/programs/dependence_bridge.vrel", "tests/programs/data");
  const auto tests = r.tables("ContrastTest");
  constexpr size_t kModelCount = sizeof kModels / sizeof kModels[0];
  ASSERT_EQ(tests.size(), 2 * kModelCount) << r.log;
  for (size_t m = 0; m < kModelCount; ++m) {
    const Model& model = kModels[m];
    double chisq[2];
    for (int order = 0; order < 2; ++order) {
      const auto& t = *tests[2 * m + static_cast<size_t>(order)];
      const std::string where = std::string(model.name) + (order == 0 ? ", dependent last" : ", dependent first");
      for (const char* label : model.refused) {
        if (label == nullptr) continue;
        const int row = find_row(t, "Contrast", label);
        ASSERT_GE(row, 0) << where << " " << label;
        EXPECT_EQ(number(t, static_cast<size_t>(row), "DF"), 0) << where << " " << label;
        EXPECT_TRUE(std::isnan(number(t, static_cast<size_t>(row), "WaldChiSq"))) << where << " " << label;
      }
      const int row = find_row(t, "Contrast", model.estimable);
      ASSERT_GE(row, 0) << where;
      EXPECT_EQ(number(t, static_cast<size_t>(row), "DF"), model.df) << where;
      chisq[order] = number(t, static_cast<size_t>(row), "WaldChiSq");
      expect_close(chisq[order], model.r_observed, where + " " + model.estimable + " against R", 1e-5);
    }
    expect_close(chisq[1], chisq[0], std::string(model.name) + ": the two orders", 1e-8);
  }
  // Its ESTIMATE= rows (one per response function) are .A in both orders.
  const auto estimates = r.tables("ContrastEstimate");
  ASSERT_EQ(estimates.size(), 2u);
  for (const auto* t : estimates) {
    ASSERT_EQ((*t)["rows"].size(), 2u);
    for (size_t row = 0; row < 2; ++row)
      EXPECT_EQ((*t)["rows"][row][static_cast<size_t>(qor_programs::column(*t, "Estimate"))]["missing"].text, "A");
  }
  // The documented WARNING, once per refused statement and step.
  EXPECT_EQ(count_of(r.log, "WARNING: The CONTRAST x1 is not estimable; it is not tested."), 14u);
  EXPECT_EQ(count_of(r.log, "WARNING: The CONTRAST x2 is not estimable; it is not tested."), 14u);
  EXPECT_EQ(count_of(r.log, "WARNING: The CONTRAST gAB is not estimable; it is not tested."), 4u);

  // TEST on the parameters as fitted (first model): with d3 last the fit
  // leaves d3 out, so x1 = 0 is x1 + d3's hypothesis and x1 + d3 = 0 names a
  // parameter set to 0 ('#'); with d3 first it leaves x3 out, so x1 = 0 is
  // another hypothesis (R 0.17556223 on that kept model) and x1 + d3 = 0 is
  // tested.
  const auto statements = r.tables("TestStmts");
  ASSERT_GE(statements.size(), 2u);
  const auto& last = *statements[0];
  const auto& first = *statements[1];
  expect_close(number(last, 0, "WaldChiSq"), 8.18946064, "TEST x1 = 0, d3 last", 1e-5);
  EXPECT_EQ(text(last, 1, "Status"), "#");
  EXPECT_EQ(number(last, 1, "DF"), 0);
  expect_close(number(first, 0, "WaldChiSq"), 0.17556223, "TEST x1 = 0, d3 first", 1e-5);
  expect_close(number(first, 1, "WaldChiSq"), 8.18946064, "TEST x1 + d3 = 0, d3 first", 1e-5);
}

}  // namespace
