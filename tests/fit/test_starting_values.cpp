// Starting values through vrel: those of offset models from weighted seeds
// (tests/fit/data/offsets.vrel). The fitted values do not depend on the
// start and come from R (tests/reference/starting_values_reference.R); the
// starting values themselves are checked where they can be worked out by
// hand: one seed with level totals 2, 4 and 3 of N = 9 gives the cumulative
// logits log(2.5/7.5) and log(6.5/3.5), less the offset 0.5.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::expect_close;
using qor_programs::number;
using qor_programs::Report;

const Report& report() {
  static const Report r = qor_programs::run_program("tests/fit/data/offsets.vrel", "tests/fit/data");
  return r;
}

double first_row(const qor_json::Value& history, const char* column) { return number(history, 0, column); }

TEST(SeededStart, OneSeedGivesTheSmoothedCumulativeLogits) {
  const auto histories = report().tables("IterHistory");
  ASSERT_GE(histories.size(), 1u);
  // The intercept-only fit of the first step.
  EXPECT_NEAR(first_row(*histories[0], "Intercept_1"), std::log(2.5 / 7.5) - 0.5, 1e-12);
  EXPECT_NEAR(first_row(*histories[0], "Intercept_2"), std::log(6.5 / 3.5) - 0.5, 1e-12);
}

TEST(SeededStart, FitsAgreeWithRAndTheSeedsStartCloserThanTheInterceptOnlyFit) {
  const Report& r = report();
  EXPECT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  const auto histories = r.tables("IterHistory");
  ASSERT_EQ(estimates.size(), 5u);
  ASSERT_EQ(histories.size(), 6u);
  // polr(factor(y) ~ x + offset(-o)): zeta_1, zeta_2, -beta.
  const double ordinal[] = {-2.8275920948, -0.7616129867, -0.9636906371};
  for (int step : {1, 2}) {
    for (size_t i = 0; i < 3; ++i)
      expect_close(number(*estimates[static_cast<size_t>(step)], i, "Estimate"), ordinal[i], "ordinal estimate", 1e-6);
  }
  // The full-model histories of steps 2 and 3 (each step has an intercept-only
  // history first): from seeds, -2 log L starts below the intercept-only
  // fit's; under OFFSETSTART=NULL the start is that fit, with x at 0.
  const auto& seeded = *histories[3];
  const auto& plain = *histories[5];
  const double io_neg2 = number(*histories[2], (*histories[2])["rows"].size() - 1, "Neg2LogLike");
  EXPECT_LT(first_row(seeded, "Neg2LogLike"), io_neg2 - 1.0);
  EXPECT_NEAR(first_row(plain, "Neg2LogLike"), io_neg2, 1e-9);
  EXPECT_EQ(first_row(plain, "x"), 0.0);
  EXPECT_LT(seeded["rows"].size(), plain["rows"].size());
  // glm(1 - y ~ x, offset = o): with the offset at 800 the intercept-only
  // start left every probability at 1; the seeds start near -800.
  const auto& far = *estimates[3];
  expect_close(number(far, 0, "Estimate"), -799.1386892501, "intercept", 1e-8);
  expect_close(number(far, 1, "Estimate"), -0.3733630455, "slope", 1e-6);
  expect_close(number(far, 0, "StdErr"), 1.6854247320, "intercept SE", 1e-5);
  expect_close(number(far, 1, "StdErr"), 0.6469817108, "slope SE", 1e-5);
  // vglm(multinomial(refLevel = 3), offset in both logits): intercepts, then
  // x per logit.
  const double glogit[] = {-1.3629226603, -1.3517134290, -1.3875852125, -0.7792867050};
  for (size_t i = 0; i < 4; ++i)
    expect_close(number(*estimates[4], i, "Estimate"), glogit[i], "generalized logit estimate", 1e-6);
}

// INITIAL values go, in order, to the parameters the model has: under
// STRATA and NOINT there is no intercept to take the first value (under
// NOINT with an ordinal response, the first intercept is fixed at 0). With
// MAXITER=0 the fit stays at the start, whose -2 log L comes from R
// (tests/reference/initial_values_reference.R: clogit at init with
// iter.max = 0, and the binomial log likelihood). Fewer values than
// parameters leave the others at 0 and more are ignored, each with a note
// naming both counts.
TEST(InitialValues, GoToTheParametersTheModelHasUnderStrataNointAndOrdinaryFits) {
  const Report r = qor_programs::run_program("tests/fit/data/initial.vrel", "tests/fit/data");
  EXPECT_EQ(r.exit_status, 1) << "MAXITER=0 warns: " << r.log;
  const struct {
    std::vector<double> start;
    double neg2;
    const char* note;
  } cases[] = {
      {{0.3, 0}, 37.315353021814, "The number of INITIAL values (1) is below the number of parameters of the model (2)"},
      {{0.3, -0.2}, 37.108027185897, nullptr},
      {{0.3, -0.2}, 37.108027185897, "The number of INITIAL values (3) is above the number of parameters of the model (2)"},
      {{0.3, 0}, 67.002659095782, "The number of INITIAL values (1) is below the number of parameters of the model (2)"},
      {{0.3, -0.2}, 66.058070009659, nullptr},
      {{0.3, -0.2}, 66.058070009659, "The number of INITIAL values (3) is above the number of parameters of the model (2)"},
      {{0.1, 0.3, 0}, 66.066791646101, "The number of INITIAL values (2) is below the number of parameters of the model (3)"},
      {{0.1, 0.3, -0.2}, 65.236646845612, nullptr},
      {{0.1, 0.3, -0.2}, 65.236646845612, "The number of INITIAL values (4) is above the number of parameters of the model (3)"},
      // An ordinal response under NOINT: the first intercept is fixed at 0.
      {{0.5, 0.3, -0.2}, 113.319360099412, nullptr},
  };
  const auto estimates = r.tables("ParameterEstimates");
  const auto statistics = r.tables("FitStatistics");
  ASSERT_EQ(estimates.size(), std::size(cases));
  ASSERT_EQ(statistics.size(), std::size(cases));
  std::vector<std::vector<std::string>> notes(std::size(cases));
  const qor_json::Value& log = r.json["log"];
  for (size_t i = 0; i < log.size(); ++i) {
    const int number = static_cast<int>(log[i]["number"].number);
    const auto step = static_cast<size_t>(log[i]["step"].number);
    if ((number == 5700 || number == 5701) && step < notes.size()) notes[step].push_back(log[i]["text"].text);
  }
  for (size_t k = 0; k < std::size(cases); ++k) {
    const std::string what = "step " + std::to_string(k + 1);
    const qor_json::Value& b = *estimates[k];
    ASSERT_EQ(b["rows"].size(), cases[k].start.size()) << what;
    for (size_t j = 0; j < cases[k].start.size(); ++j)
      EXPECT_EQ(number(b, j, "Estimate"), cases[k].start[j]) << what << " parameter " << j;
    const qor_json::Value& f = *statistics[k];
    // The last row is -2 log L, under "InterceptAndCovariates" where the
    // model has an intercept.
    const char* column = qor_programs::column(f, "WithCovariates") >= 0 ? "WithCovariates" : "InterceptAndCovariates";
    expect_close(number(f, f["rows"].size() - 1, column), cases[k].neg2, what + " -2 log L", 1e-10);
    ASSERT_EQ(notes[k].size(), cases[k].note ? 1u : 0u) << what;
    if (cases[k].note) {
      EXPECT_EQ(notes[k][0].rfind(cases[k].note, 0), 0u) << what << ": " << notes[k][0];
    }
  }
}

}  // namespace
