// Estimability of the post-fitting statements does not depend on a
// covariate's units: LSMEANS, their differences, ESTIMATE, LSMESTIMATE and
// SLICE under REF, EFFECT and GLM coding, with x and db in units of 10^k for
// k = -12 .. 12, db aliased with a CLASS dummy and not. A row is estimable
// exactly when R's two solutions of the normal equations agree, and its
// values are R's at k = 0 (the slopes of x and db per unit scale with
// 10^-k); Tukey's adjustment is over the LS-means that an estimable
// difference compares. R: tests/reference/postfit_units_estimability.R, which also
// writes the data.
#include <cmath>
#include <string>

#include "tests/programs/program_support.h"

using namespace qor_programs;

namespace {

constexpr double kNot = NAN;  // not estimable: R's two solutions differ

struct Value {
  double estimate, std_err;
};
struct Expected {
  Value lsmeans_g[3], lsmeans_h[2];
  Value diffs[3];      // a-b, a-c, b-c
  double tukey[3];     // their Tukey-adjusted p-values
  Value estimates[4];  // a-c, a-b, x per unit, db per unit (at k = 0)
  Value lsmestimates[2];
  int slice_df;
  double slice[2];     // h = u, h = v
};

// alias = 0, then alias = 1 (R's output, "== alias" blocks).
const Expected kR[2] = {
    {{{0.284394913696, 0.2050926714}, {0.624390741823, 0.213186483325}, {0.548416463737, 0.215731525168}},
     {{0.248177960572, 0.168051400784}, {0.723290118932, 0.178124478487}},
     {{-0.339995828127, 0.295824091418}, {-0.264021550042, 0.297395647703}, {0.0759742780853, 0.303340625328}},
     {0.483710855889, 0.648032866753, 0.966011037124},
     {{-0.264021550042, 0.297395647703},
      {-0.339995828127, 0.295824091418},
      {0.000649600138629, 0.000259019178814},
      {0.130175438214, 0.121852706073}},
     {{-0.264021550042, 0.297395647703}, {-0.339995828127, 0.295824091418}},
     2,
     {1.8856845747, 2.22975085877}},
    {{{kNot, kNot}, {kNot, kNot}, {kNot, kNot}},
     {{0.24871401345, 0.167710208648}, {0.718965928663, 0.177707360994}},
     {{kNot, kNot}, {-0.248898784111, 0.296413860396}, {kNot, kNot}},
     {kNot, 0.401076490004, kNot},  // Tukey over the two LS-means compared
     {{-0.248898784111, 0.296413860396}, {kNot, kNot}, {0.000658606451177, 0.000258028604908}, {kNot, kNot}},
     {{-0.248898784111, 0.296413860396}, {kNot, kNot}},
     1,
     {0.180061564511, 2.36073066397}},
};

void expect_row(const qor_json::Value& t, size_t row, Value r, double scale, const std::string& what) {
  const double estimate = number(t, row, "Estimate"), std_err = number(t, row, "StdErr");
  if (std::isnan(r.estimate)) {
    EXPECT_TRUE(std::isnan(estimate)) << what << " is not estimable, printed " << estimate;
    return;
  }
  ASSERT_FALSE(std::isnan(estimate)) << what << " is estimable, refused";
  const double e = r.estimate * scale, s = r.std_err * scale;
  EXPECT_NEAR(estimate, e, 2e-6 * std::max(std::fabs(e), s)) << what;
  EXPECT_NEAR(std_err, s, 1e-6 * s) << what;
}

}  // namespace

TEST(PostfitUnits, EstimabilityAndValuesHoldInEveryUnitAndCoding) {
  const Report r = run_program("tests/programs/postfit_units.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const char* codings[] = {"REF", "EFFECT", "GLM"};
  int seen[5] = {};
  for (const qor_json::Value& t : r.json["tables"].items) {
    const std::string name = t["name"].text;
    const int step = static_cast<int>(t["step"].number);
    const int alias = static_cast<int>(t["by"]["alias"].number), k = static_cast<int>(t["by"]["k"].number);
    ASSERT_TRUE(step >= 0 && step < 3 && (alias == 0 || alias == 1)) << name;
    const Expected& x = kR[alias];
    const std::string what = std::string(codings[step]) + " alias=" + std::to_string(alias) + " k=" + std::to_string(k) + " " + name;
    const size_t rows = t["rows"].size();
    if (name == "LSMeans") {
      ++seen[0];
      ASSERT_TRUE(rows == 3 || rows == 2) << what;
      for (size_t i = 0; i < rows; ++i)
        expect_row(t, i, rows == 3 ? x.lsmeans_g[i] : x.lsmeans_h[i], 1, what + " row " + std::to_string(i));
    } else if (name == "Diffs") {
      ++seen[1];
      ASSERT_EQ(rows, 3u) << what;
      for (size_t i = 0; i < rows; ++i) {
        expect_row(t, i, x.diffs[i], 1, what + " row " + std::to_string(i));
        if (!std::isnan(x.tukey[i])) {
          EXPECT_NEAR(number(t, i, "Adjp"), x.tukey[i], 1e-5 * x.tukey[i]) << what << " row " << i;
        }
      }
    } else if (name == "Estimate") {
      ++seen[2];
      ASSERT_EQ(rows, 4u) << what;
      for (size_t i = 0; i < rows; ++i)
        expect_row(t, i, x.estimates[i], i >= 2 ? std::pow(10.0, -k) : 1, what + " " + text(t, i, "Label"));
    } else if (name == "LSMEstimates") {
      ++seen[3];
      ASSERT_EQ(rows, 2u) << what;
      for (size_t i = 0; i < rows; ++i) expect_row(t, i, x.lsmestimates[i], 1, what + " " + text(t, i, "Label"));
    } else if (name == "SliceTests") {
      ++seen[4];
      ASSERT_EQ(rows, 2u) << what;
      for (size_t i = 0; i < rows; ++i) {
        EXPECT_EQ(number(t, i, "NumDF"), x.slice_df) << what << " row " << i;
        EXPECT_NEAR(number(t, i, "ChiSq"), x.slice[i], 1e-6 * x.slice[i]) << what << " row " << i;
      }
    }
  }
  // Three codings x 18 groups: two LS-means tables, one of each other.
  EXPECT_EQ(seen[0], 108);
  for (int s = 1; s < 5; ++s) EXPECT_EQ(seen[s], 54) << s;
}
