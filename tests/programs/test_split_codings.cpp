// A model whose every effect is split (an equal-slopes and an unequal-slopes
// copy of age, income, illness, reduced, private and freepoor) fits and
// selects alike under every coding of its CLASS variables: the fit
// converges within the default MAXITER without a warning, its Type 3 tests
// are the same, and FORWARD, BACKWARD and STEPWISE take the same steps to
// the same model. The parameters the bounds hold at 0 (aliased columns of a
// less-than-full-rank coding, copies beside their partners, effects out of
// the model) do not count towards the size of the problem that picks the
// optimisation technique.
// R: tests/reference/split_selection_reference.R (its output beside it).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/programs/selection_checks.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

const char* const kCodings[] = {"effect",  "ref",        "glm",     "ordinal",    "poly",
                                "ortheffect", "orthref", "orthpoly", "orthordinal"};

struct EffectTest {
  const char* effect;
  int df;
  double wald;  // ignored when df is 0
};

struct Step {
  const char* entered;
  const char* removed;
  int df;
  double chisq;  // score chi-square of an entry, Wald chi-square of a removal
};

struct Method {
  const char* name;
  const char* options;
  double neg2;                     // R: the end model's -2 log L
  std::vector<EffectTest> type3;   // R: its Type 3 tests
  std::vector<Step> steps;         // R: the summary's statistics
  int zero_df;                     // equal-slopes copies that leave for want of DF
};

// ## lines of tests/reference/split_selection_reference.out.
const std::vector<Method>& methods() {
  static const std::vector<Method> all = {
      // The plain fit, within the default MAXITER=.
      {"fit", "gconv=1e-12", 5639.265097,
       {{"age", 0, 0}, {"U_age", 1, 9.27208417}, {"income", 0, 0}, {"U_income", 1, 4.88865513},
        {"illness", 0, 0}, {"U_illness", 5, 7.39329041}, {"reduced", 0, 0}, {"U_reduced", 1, 8.22941120},
        {"private", 0, 0}, {"U_private", 1, 1.66822572}, {"freepoor", 0, 0}, {"U_freepoor", 1, 0.06525606}},
       {},
       0},
      {"forward", "selection=forward start=equalslopes slentry=0.1 gconv=1e-12", 5647.423286,
       {{"age", 0, 0}, {"U_age", 1, 8.73237603}, {"income", 0, 0}, {"U_income", 1, 3.86885754},
        {"illness", 5, 187.87630685}, {"reduced", 0, 0}, {"U_reduced", 1, 9.50876404},
        {"private", 1, 2.49661901}, {"freepoor", 1, 9.91271938}},
       {{"U_reduced", "", 1, 8.54335049}, {"U_age", "", 1, 5.62545307}, {"U_income", "", 1, 3.86039538}},
       0},
      {"backward", "selection=backward slstay=0.1 gconv=1e-12", 5643.430196,
       {{"U_age", 2, 36.65101710}, {"U_income", 2, 7.34432315}, {"U_illness", 10, 194.09569181},
        {"U_reduced", 2, 294.14250067}, {"U_freepoor", 2, 11.32922546}},
       {{"", "U_private", 2, 4.18009304}},
       6},
      {"stepwise", "selection=stepwise start=equalslopes slentry=0.1 slstay=0.1 gconv=1e-12", 5649.918320,
       {{"illness", 5, 187.45726340}, {"freepoor", 1, 11.21366649}, {"U_age", 2, 35.71749895},
        {"U_income", 2, 7.42538131}, {"U_reduced", 2, 302.31040360}},
       {{"", "private", 1, 2.47693072},
        {"U_reduced", "", 1, 8.61383762},
        {"U_age", "", 1, 5.59822838},
        {"U_income", "", 1, 3.80991762}},
       3},
  };
  return all;
}

constexpr size_t kCodingCount = sizeof(kCodings) / sizeof(kCodings[0]);

double neg2_loglik(const qor_json::Value& fit_statistics) {
  const int row = find_row(fit_statistics, "Criterion", "-2 Log L");
  return row < 0 ? NAN : number(fit_statistics, static_cast<size_t>(row), "InterceptAndCovariates");
}

class SplitCodings : public ::testing::TestWithParam<size_t> {};

TEST_P(SplitCodings, EveryCodingFitsAndSelectsAlike) {
  const char* coding = kCodings[GetParam() % kCodingCount];
  const Method& m = methods()[GetParam() / kCodingCount];
  const std::string what = std::string(m.name) + " param=" + coding;
  const std::string program = std::string("proc pelkanor data=split_dv;\n  class illness private freepoor / param=") +
                              coding +
                              ";\n  model vcat = age income illness reduced private freepoor / equalslopes "
                              "unequalslopes " +
                              m.options + ";\nrun;\n";
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/codings.vrel", program);
  const Report r = run_with_report(dir + "/codings.vrel", std::string(QOR_SOURCE_DIR) + "/tests/programs/data",
                                   dir + "/report.json");
  std::filesystem::remove_all(dir);
  ASSERT_EQ(r.exit_status, 0) << what << "\n" << r.log;
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << what << "\n" << r.log;
  const auto fits = in_step(r, "FitStatistics", 0);
  const auto type3 = in_step(r, "ModelANOVA", 0);
  ASSERT_FALSE(fits.empty()) << what;
  ASSERT_FALSE(type3.empty()) << what;
  expect_close(neg2_loglik(*fits.back()), m.neg2, what + ": -2 Log L", 1e-9);
  const qor_json::Value& t = *type3.back();
  ASSERT_EQ(t["rows"].size(), m.type3.size()) << what;
  for (const EffectTest& e : m.type3) {
    const int row = find_row(t, "Effect", e.effect);
    ASSERT_GE(row, 0) << what << ": no " << e.effect;
    EXPECT_EQ(number(t, static_cast<size_t>(row), "DF"), e.df) << what << " " << e.effect;
    if (e.df > 0)
      expect_close(number(t, static_cast<size_t>(row), "WaldChiSq"), e.wald, what + " " + e.effect, 2e-6);
  }
  size_t zero_df = 0;
  for (size_t i = 0; i < r.json["log"].size(); ++i) zero_df += r.json["log"][i]["number"].number == 609;
  EXPECT_EQ(zero_df, static_cast<size_t>(m.zero_df)) << what << "\n" << r.log;
  if (m.steps.empty()) return;
  const auto summary = in_step(r, "ModelBuildingSummary", 0);
  ASSERT_EQ(summary.size(), 1u) << what;
  const qor_json::Value& s = *summary[0];
  ASSERT_EQ(s["rows"].size(), m.steps.size()) << what;
  const bool stepwise = column(s, "EffectEntered") >= 0 && column(s, "EffectRemoved") >= 0;
  for (size_t i = 0; i < m.steps.size(); ++i) {
    const Step& step = m.steps[i];
    const std::string row = what + " step " + std::to_string(i + 1);
    const bool entry = *step.entered != '\0';
    EXPECT_EQ(text(s, i, entry ? "EffectEntered" : "EffectRemoved"), entry ? step.entered : step.removed) << row;
    if (stepwise) {
      EXPECT_EQ(text(s, i, entry ? "EffectRemoved" : "EffectEntered"), "") << row;
    }
    EXPECT_EQ(number(s, i, "DF"), step.df) << row;
    expect_close(number(s, i, entry ? "ScoreChiSq" : "WaldChiSq"), step.chisq, row, 2e-6);
  }
}

INSTANTIATE_TEST_SUITE_P(Models, SplitCodings, ::testing::Range<size_t>(0, 4 * kCodingCount),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(methods()[info.param / kCodingCount].name) + "_" +
                                  kCodings[info.param % kCodingCount];
                         });

}  // namespace
