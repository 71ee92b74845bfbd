// Estimability of the post-fitting statements when a CLASS level or an
// interaction cell has no used rows, and constructed effects read through
// their variable's value. Expected values come from R (scripts and their
// output in tests/reference/: estimability_codings.R,
// empty_reference_level.R, constructed_effects_postfit.R).
#include <cmath>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

using namespace qor_programs;

namespace {

constexpr double kNot = NAN;  // the quantity is not estimable

// The tables of one name that belong to step `step`, in output order.
std::vector<const qor_json::Value*> step_tables(const Report& r, const std::string& name, int step) {
  std::vector<const qor_json::Value*> out;
  for (const qor_json::Value* t : r.tables(name))
    if (static_cast<int>((*t)["step"].number) == step) out.push_back(t);
  return out;
}

int column_index_or_fail(const qor_json::Value& t, const std::string& name) {
  const int c = column(t, name);
  EXPECT_GE(c, 0) << "no column " << name << " in " << t["name"].text;
  return c;
}

// A row's value: R's number, or missing for a quantity that is not
// estimable (`special` names the missing kind the statement writes: "A"
// for odds ratios, "" for the plain missing value).
void expect_value(const qor_json::Value& t, size_t row, const std::string& column, double expected, const std::string& what,
                  const char* special = "", double tol = 1e-6) {
  const int c = column_index_or_fail(t, column);
  if (c < 0) return;
  const qor_json::Value& cell = t["rows"][row][static_cast<size_t>(c)];
  if (std::isnan(expected)) {
    EXPECT_NE(cell.kind, qor_json::Value::kNumber) << what << " " << column << ": " << cell.number;
    if (*special) {
      EXPECT_EQ(cell["missing"].text, special) << what << " " << column;
    }
    return;
  }
  EXPECT_EQ(cell.kind, qor_json::Value::kNumber) << what << " " << column;
  EXPECT_NEAR(cell.number, expected, tol * std::max(1.0, std::fabs(expected))) << what << " " << column;
}

}  // namespace

// cs3.csv: the cell (r, s=1) is empty (R's cr:s1 is NA). Under EFFECT, REF
// and GLM coding every statement gives R's value for each estimable
// quantity and marks the same ones not estimable.
TEST(Estimability, AnEmptyCellGivesTheSameAnswersUnderEveryCoding) {
  const Report r = run_program("tests/programs/estimability_codings.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 1) << r.log;  // the CONTRAST that is not estimable warns
  ASSERT_EQ(r.json["steps"].size(), 4u) << r.log;
  struct Mean {
    double estimate, se;
  };
  // LS-means of c*s in level order, then of c (R: cell logits and their averages).
  const Mean cells[] = {{-0.405465108108, 0.645497224368}, {0.0, 0.632455532034},
                        {0.405465108108, 0.645497224368},  {0.405465108108, 0.645497224368},
                        {1.098612288668, 0.516397779494},  {kNot, kNot}};
  const Mean c_means[] = {{-0.202732554054, 0.451848057058}, {0.405465108108, 0.456435464588}, {kNot, kNot}};
  const Mean c_diffs[] = {{-0.608197662162, 0.642261628933}, {kNot, kNot}, {kNot, kNot}};  // p-q, p-r, q-r
  // Simple differences within s=0 (p-q, p-r, q-r) and s=1 (p-q, p-r, q-r).
  const Mean simple[] = {{-0.810930216216, 0.912870929175}, {-1.504077396776, 0.826639784509},
                         {-0.693147180560, 0.826639784509}, {-0.405465108108, 0.903696114115},
                         {kNot, kNot},                      {kNot, kNot}};
  const Mean lsmestimates[] = {{kNot, kNot}, {0.608197662162, 0.642261628933}};  // r-p, q-p
  struct Odds {
    const char* effect;
    double estimate, lower, upper;
  };
  const Odds odds[] = {{"s 0 vs 1 at c=p", 0.666666666667, 0.113417798727, 3.918648126078},
                       {"s 0 vs 1 at c=q", 1.0, 0.167094769796, 5.984627772748},
                       {"s 0 vs 1 at c=r", kNot, kNot, kNot},
                       {"c p vs r at s=0", 0.2222222222222, 0.0439693885217, 1.1231158246604},
                       {"c q vs r at s=0", 0.5, 0.0989311241739, 2.5270106054860},
                       {"c p vs r at s=1", kNot, kNot, kNot},
                       {"c q vs r at s=1", kNot, kNot, kNot}};
  struct Point {
    const char* c;
    const char* s;
    double p, lower, upper;
  };
  const Point points[] = {{"p", "0", 0.4, 0.158342011362, 0.702595089151},
                          {"q", "0", 0.6, 0.297404910849, 0.841657988638},
                          {"r", "0", 0.75, 0.521609340325, 0.891942033747},
                          {"p", "1", 0.5, 0.22450734898, 0.77549265102},
                          {"q", "1", 0.6, 0.297404910849, 0.841657988638}};
  const char* codings[] = {"EFFECT", "REF", "GLM"};
  for (int step = 0; step < 3; ++step) {
    const std::string k = codings[step];
    const auto lsmeans = step_tables(r, "LSMeans", step);
    ASSERT_EQ(lsmeans.size(), 2u) << k;
    ASSERT_EQ((*lsmeans[0])["rows"].size(), 6u) << k;
    for (size_t i = 0; i < 6; ++i) {
      expect_value(*lsmeans[0], i, "Estimate", cells[i].estimate, k + " c*s " + std::to_string(i));
      expect_value(*lsmeans[0], i, "StdErr", cells[i].se, k + " c*s " + std::to_string(i));
    }
    ASSERT_EQ((*lsmeans[1])["rows"].size(), 3u) << k;
    const auto diffs = step_tables(r, "Diffs", step);
    ASSERT_EQ(diffs.size(), 1u) << k;
    ASSERT_EQ((*diffs[0])["rows"].size(), 3u) << k;
    for (size_t i = 0; i < 3; ++i) {
      expect_value(*lsmeans[1], i, "Estimate", c_means[i].estimate, k + " c " + std::to_string(i));
      expect_value(*lsmeans[1], i, "StdErr", c_means[i].se, k + " c " + std::to_string(i));
      expect_value(*diffs[0], i, "Estimate", c_diffs[i].estimate, k + " diff " + std::to_string(i));
      expect_value(*diffs[0], i, "StdErr", c_diffs[i].se, k + " diff " + std::to_string(i));
    }
    // SLICE: s=0 tests p0 = q0 = r0 (R's Wald chi-square); s=1 holds the
    // empty cell r1 and tests its estimable part, p1 = q1.
    const auto slices = step_tables(r, "SliceTests", step);
    ASSERT_EQ(slices.size(), 1u) << k;
    ASSERT_EQ((*slices[0])["rows"].size(), 2u) << k;
    expect_value(*slices[0], 0, "NumDF", 2, k + " slice s=0");
    expect_value(*slices[0], 0, "ChiSq", 3.330074559347, k + " slice s=0", "", 1e-5);
    expect_value(*slices[0], 1, "NumDF", 1, k + " slice s=1");
    expect_value(*slices[0], 1, "ChiSq", 0.201308514971, k + " slice s=1", "", 1e-5);
    const auto simple_diffs = step_tables(r, "SimpleDiffs", step);
    ASSERT_EQ(simple_diffs.size(), 1u) << k;
    ASSERT_EQ((*simple_diffs[0])["rows"].size(), 6u) << k;
    for (size_t i = 0; i < 6; ++i) {
      expect_value(*simple_diffs[0], i, "Estimate", simple[i].estimate, k + " simple " + std::to_string(i));
      expect_value(*simple_diffs[0], i, "StdErr", simple[i].se, k + " simple " + std::to_string(i));
    }
    const auto lsmestimate = step_tables(r, "LSMEstimates", step);
    ASSERT_EQ(lsmestimate.size(), 1u) << k;
    ASSERT_EQ((*lsmestimate[0])["rows"].size(), 2u) << k;
    for (size_t i = 0; i < 2; ++i) {
      expect_value(*lsmestimate[0], i, "Estimate", lsmestimates[i].estimate, k + " lsmestimate " + std::to_string(i));
      expect_value(*lsmestimate[0], i, "StdErr", lsmestimates[i].se, k + " lsmestimate " + std::to_string(i));
    }
    const auto wald = step_tables(r, "OddsRatiosWald", step);
    ASSERT_EQ(wald.size(), 1u) << k;
    ASSERT_EQ((*wald[0])["rows"].size(), 7u) << k;
    for (size_t i = 0; i < 7; ++i) {
      const std::string what = k + " " + odds[i].effect;
      EXPECT_EQ(text(*wald[0], i, "Effect"), odds[i].effect) << k;
      expect_value(*wald[0], i, "OddsRatioEst", odds[i].estimate, what, "A");
      expect_value(*wald[0], i, "LowerCL", odds[i].lower, what, "A");
      expect_value(*wald[0], i, "UpperCL", odds[i].upper, what, "A");
    }
    // EFFECTPLOT draws the five estimable cells only.
    std::vector<const qor_json::Value*> plots;
    for (size_t g = 0; g < r.json["graphs"].size(); ++g)
      if (r.json["graphs"][g]["name"].text == "EffectPlot" &&
          static_cast<int>(r.json["graphs"][g]["step"].number) == step)
        plots.push_back(&r.json["graphs"][g]);
    ASSERT_EQ(plots.size(), 1u) << k;
    const qor_json::Value* fit = nullptr;
    for (size_t d = 0; d < (*plots[0])["data"].size(); ++d)
      if ((*plots[0])["data"][d]["name"].text == "PhantomFit") fit = &(*plots[0])["data"][d];
    ASSERT_NE(fit, nullptr) << k;
    ASSERT_EQ((*fit)["rows"].size(), 5u) << k;
    for (const Point& pt : points) {
      const int row = find_row(*fit, "_XVAR", pt.c, "_GROUP", pt.s);
      ASSERT_GE(row, 0) << k << " " << pt.c << pt.s;
      const std::string what = k + " plot " + pt.c + pt.s;
      expect_value(*fit, static_cast<size_t>(row), "_PROB", pt.p, what);
      expect_value(*fit, static_cast<size_t>(row), "_LOWER", pt.lower, what);
      expect_value(*fit, static_cast<size_t>(row), "_UPPER", pt.upper, what);
    }
    const auto estimates = step_tables(r, "Estimate", step);
    ASSERT_EQ(estimates.size(), 2u) << k;
    expect_value(*estimates[0], 0, "Estimate", 0.405465108108, k + " estimate q0");
    expect_value(*estimates[0], 0, "StdErr", 0.645497224368, k + " estimate q0");
    expect_value(*estimates[1], 0, "Estimate", kNot, k + " estimate r1");
    const auto contrasts = step_tables(r, "ContrastTest", step);
    ASSERT_EQ(contrasts.size(), 1u) << k;
    ASSERT_EQ((*contrasts[0])["rows"].size(), 2u) << k;
    expect_value(*contrasts[0], 0, "WaldChiSq", 0.789129378687, k + " contrast p0-q0");
    expect_value(*contrasts[0], 1, "DF", 0, k + " contrast r1-p1");
    expect_value(*contrasts[0], 1, "WaldChiSq", kNot, k + " contrast r1-p1");
  }
  // A CLUSTER= statement whose rows are all not estimable (this ended the
  // step with SIGSEGV in the plot's labels).
  const auto cluster = step_tables(r, "OddsRatiosWald", 3);
  ASSERT_EQ(cluster.size(), 1u);
  ASSERT_EQ((*cluster[0])["rows"].size(), 2u);
  for (size_t i = 0; i < 2; ++i) expect_value(*cluster[0], i, "OddsRatioEst", kNot, "cluster row", "A");
}

// fz.csv: the reference level z has only rows of frequency 0. Its
// comparisons and LS-mean are not estimable under every coding; a vs c and
// b vs c are estimable (they were printed as "a vs z" and "b vs z", or
// marked .A). fab.csv, GLM coding: the empty level ab sorts second, and the
// coefficients of CONTRAST and ESTIMATE are given per listed level.
TEST(Estimability, AnEmptyReferenceLevelAndPerLevelCoefficients) {
  const Report r = run_program("tests/programs/empty_reference_level.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 1) << r.log;
  ASSERT_EQ(r.json["steps"].size(), 4u) << r.log;
  struct Odds {
    const char* effect;
    double estimate, lower, upper;
  };
  const Odds odds[] = {{"c a vs b", 0.961297946767, 0.108222841678, 8.538805007583},
                       {"c a vs c", 0.6874192343468, 0.0601462734013, 7.8565998694041},
                       {"c a vs z", kNot, kNot, kNot},
                       {"c b vs c", 0.7150948742360, 0.0615766379137, 8.3044592313682},
                       {"c b vs z", kNot, kNot, kNot},
                       {"c c vs z", kNot, kNot, kNot}};
  const double means[][2] = {{-0.00848861951171, 0.81906381342970},
                             {0.0309822602927, 0.7390149247019},
                             {0.366322314144, 0.951410655718},
                             {kNot, kNot}};
  const char* codings[] = {"REF", "EFFECT", "GLM"};
  for (int step = 0; step < 3; ++step) {
    const std::string k = codings[step];
    const auto wald = step_tables(r, "OddsRatiosWald", step);
    ASSERT_EQ(wald.size(), 1u) << k;
    ASSERT_EQ((*wald[0])["rows"].size(), 6u) << k;
    for (const Odds& o : odds) {
      const int row = find_row(*wald[0], "Effect", o.effect);
      ASSERT_GE(row, 0) << k << " " << o.effect;
      const std::string what = k + " " + o.effect;
      expect_value(*wald[0], static_cast<size_t>(row), "OddsRatioEst", o.estimate, what, "A");
      expect_value(*wald[0], static_cast<size_t>(row), "LowerCL", o.lower, what, "A");
      expect_value(*wald[0], static_cast<size_t>(row), "UpperCL", o.upper, what, "A");
    }
    const auto lsmeans = step_tables(r, "LSMeans", step);
    ASSERT_EQ(lsmeans.size(), 1u) << k;
    ASSERT_EQ((*lsmeans[0])["rows"].size(), 4u) << k;
    for (size_t i = 0; i < 4; ++i) {
      expect_value(*lsmeans[0], i, "Estimate", means[i][0], k + " LS-mean " + std::to_string(i));
      expect_value(*lsmeans[0], i, "StdErr", means[i][1], k + " LS-mean " + std::to_string(i));
    }
  }
  // fab: a - b = -0.0395 (SE 1.1144), not a - c; weight on ab is not estimable.
  EXPECT_EQ(r.log.find("only the first"), std::string::npos) << r.log;
  EXPECT_EQ(r.log.find("takes at most"), std::string::npos) << r.log;
  const auto contrast = step_tables(r, "ContrastTest", 3);
  ASSERT_EQ(contrast.size(), 1u);
  ASSERT_EQ((*contrast[0])["rows"].size(), 2u);
  expect_value(*contrast[0], 0, "WaldChiSq", 0.00125460773269, "contrast a-b", "", 1e-5);
  expect_value(*contrast[0], 1, "DF", 0, "contrast a-ab");
  const auto by_row = step_tables(r, "ContrastEstimate", 3);
  ASSERT_EQ(by_row.size(), 1u);
  expect_value(*by_row[0], 0, "Estimate", -0.03947087980445, "contrast a-b estimate", "", 1e-5);
  expect_value(*by_row[0], 0, "StdErr", 1.11435310351997, "contrast a-b se", "", 1e-5);
  const auto estimates = step_tables(r, "Estimate", 3);
  ASSERT_EQ(estimates.size(), 2u);
  expect_value(*estimates[0], 0, "Estimate", -0.03947087980445, "estimate a-b", "", 1e-5);
  expect_value(*estimates[0], 0, "StdErr", 1.11435310351997, "estimate a-b", "", 1e-5);
  expect_value(*estimates[1], 0, "Estimate", kNot, "estimate a-ab");
}

// pima_glu.csv with p = polynomial(glu / degree=2): glu is a setting
// variable of bmi's odds ratio through p*bmi (one row per AT value, not
// one at glu's mean); one value of p in ESTIMATE is glu's value for both
// terms (120 and 14400, not 120 and 0); the odds ratio of glu, held only by
// p, is computed through p at glu's mean, with a note naming p.
TEST(Estimability, ConstructedEffectsAreReadThroughTheirVariable) {
  const Report r = run_program("tests/programs/constructed_postfit.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto wald = r.tables("OddsRatiosWald");
  ASSERT_EQ(wald.size(), 2u) << r.log;
  ASSERT_EQ((*wald[0])["rows"].size(), 2u);
  const double at[][3] = {{1.089642909290, 0.997072758575, 1.190807450664},
                          {1.09295190207, 1.00300707426, 1.19096254742}};
  const char* labels[] = {"bmi at glu=100", "bmi at glu=150"};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(text(*wald[0], i, "Effect"), labels[i]);
    expect_value(*wald[0], i, "OddsRatioEst", at[i][0], labels[i]);
    expect_value(*wald[0], i, "LowerCL", at[i][1], labels[i]);
    expect_value(*wald[0], i, "UpperCL", at[i][2], labels[i]);
  }
  const auto& estimate = r.table("Estimate");
  expect_value(estimate, 0, "Estimate", -1.169583310270, "estimate glu 120");
  expect_value(estimate, 0, "StdErr", 0.240011156787, "estimate glu 120");
  expect_value(estimate, 0, "Mu", 0.236930311159, "estimate glu 120");
  ASSERT_EQ((*wald[1])["rows"].size(), 1u);
  EXPECT_EQ(text(*wald[1], 0, "Effect"), "glu");
  expect_value(*wald[1], 0, "OddsRatioEst", 1.03892086762, "glu");
  expect_value(*wald[1], 0, "LowerCL", 1.02322900422, "glu");
  expect_value(*wald[1], 0, "UpperCL", 1.05485337567, "glu");
  EXPECT_NE(r.log.find("The odds ratio of glu is computed through the constructed effect p"), std::string::npos) << r.log;
  // EFFECTPLOT AT(glu=120): the first grid point of bmi (15.23) with both
  // terms of p at 120.
  const qor_json::Value* fit = nullptr;
  for (size_t g = 0; g < r.json["graphs"].size() && fit == nullptr; ++g)
    for (size_t d = 0; d < r.json["graphs"][g]["data"].size(); ++d)
      if (r.json["graphs"][g]["name"].text == "EffectPlot" && r.json["graphs"][g]["data"][d]["name"].text == "PhantomFit")
        fit = &r.json["graphs"][g]["data"][d];
  ASSERT_NE(fit, nullptr);
  expect_value(*fit, 0, "_XVAR", 15.23, "effect plot grid");
  expect_value(*fit, 0, "_PROB", 0.0766523279839, "effect plot at glu=120");
}
