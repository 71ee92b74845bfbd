// Effect selection on models with split effects (an effect with an
// equal-slopes and an unequal-slopes copy). The equal-slopes copy's test has
// no degrees of freedom while its unequal-slopes copy is in the model: it
// leaves first, and the refit is a fresh fit of the effects left, so the
// selection goes on from the right model. Each case runs BACKWARD and
// BACKWARD FAST with DETAILS, and STEPWISE with SLENTRY=0.8 (SLSTAY=0.2) on
// split_dv.csv, whose noise column has no effect and leaves by a regular
// removal. STEPWISE with DETAILS, and BACKWARD with DETAILS and SLSTAY=0.99
// (noise stays), end with the removal of the equal-slopes copies: the
// tables printed last are the final model's, not the last printed step's.
// R: tests/reference/split_selection_reference.R (its output beside it).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/programs/selection_checks.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

struct EffectTest {
  const char* effect;
  int df;
  double wald;
};

struct Fit {
  double neg2;
  std::vector<EffectTest> tests;
};

struct Case {
  const char* name;
  const char* classes;   // the CLASS statement, or ""
  const char* model;     // effects and slopes options
  const char* link;
  std::vector<const char*> zero_df;  // the equal-slopes copies of the split effects
  Fit after;             // R: the model once they left (noise still in)
  Fit end;               // R: the end model
  std::vector<double> end_estimates;  // R: intercepts, age, U_income 1 and 2, reduced; empty when not checked
};

const char* const kOne = "noise age income reduced / equalslopes unequalslopes=(income)";
const char* const kTwo = "noise age income reduced / equalslopes unequalslopes=(income age)";
const char* const kSplitClass = "noise age illness reduced / equalslopes unequalslopes=(illness)";

// ## lines of tests/reference/split_selection_reference.out.
const Fit kOneLogitAfter{5899.780041, {{"noise", 1, 0.00655610}, {"age", 1, 62.07890380},
                                       {"reduced", 1, 381.28352026}, {"U_income", 2, 7.43301278}}};
const Fit kOneLogitEnd{5899.786597, {{"age", 1, 62.07645245}, {"reduced", 1, 381.29522980}, {"U_income", 2, 7.42960452}}};
const Fit kTwoLogitAfter{5892.172776, {{"noise", 1, 0.00558442}, {"reduced", 1, 383.88632430},
                                       {"U_age", 2, 69.64241163}, {"U_income", 2, 10.00251466}}};
const Fit kTwoLogitEnd{5892.178361, {{"reduced", 1, 383.89858810}, {"U_age", 2, 69.64090911}, {"U_income", 2, 9.99943482}}};
const Fit kClassLogitAfter{5675.747196, {{"noise", 1, 0.01026385}, {"age", 1, 46.63765914},
                                         {"reduced", 1, 272.98119058}, {"U_illness", 10, 197.18697389}}};
const Fit kClassLogitEnd{5675.757460, {{"age", 1, 46.62961413}, {"reduced", 1, 272.98747986}, {"U_illness", 10, 197.18389687}}};
const Fit kOneProbitAfter{5882.368390, {{"noise", 1, 0.03435292}, {"age", 1, 60.04807124},
                                        {"reduced", 1, 411.56078216}, {"U_income", 2, 8.30089674}}};
const Fit kOneProbitEnd{5882.402743, {{"age", 1, 60.04275227}, {"reduced", 1, 411.58093862}, {"U_income", 2, 8.29828722}}};
const Fit kTwoProbitAfter{5870.125009, {{"noise", 1, 0.03020925}, {"reduced", 1, 412.31860243},
                                        {"U_age", 2, 72.22153240}, {"U_income", 2, 10.96184827}}};
const Fit kTwoProbitEnd{5870.155218, {{"reduced", 1, 412.33963764}, {"U_age", 2, 72.22041968}, {"U_income", 2, 10.96085053}}};
const Fit kClassProbitAfter{5661.890503, {{"noise", 1, 0.02211685}, {"age", 1, 46.80535103},
                                          {"reduced", 1, 294.05684822}, {"U_illness", 10, 211.38869812}}};
const Fit kClassProbitEnd{5661.912620, {{"age", 1, 46.79356400}, {"reduced", 1, 294.06670783}, {"U_illness", 10, 211.40505931}}};
// The "one end" estimates lines (R prints reduced before income).
const std::vector<double> kOneLogitEstimates{2.05505130, 3.69031045, -1.42004241, 0.25626765, 0.42923783, -0.19626171};
const std::vector<double> kOneProbitEstimates{1.20307236, 2.08157241, -0.77125498, 0.15617601, 0.19832283, -0.11457240};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"one split effect, logit", "", kOne, "logit", {"income"}, kOneLogitAfter, kOneLogitEnd, kOneLogitEstimates},
      {"one split effect, probit", "", kOne, "probit", {"income"}, kOneProbitAfter, kOneProbitEnd,
       kOneProbitEstimates},
      {"two split effects, logit", "", kTwo, "logit", {"income", "age"}, kTwoLogitAfter, kTwoLogitEnd, {}},
      {"two split effects, probit", "", kTwo, "probit", {"income", "age"}, kTwoProbitAfter, kTwoProbitEnd, {}},
      {"split CLASS effect REF, logit", "class illness / param=ref;", kSplitClass, "logit", {"illness"},
       kClassLogitAfter, kClassLogitEnd, {}},
      {"split CLASS effect REF, probit", "class illness / param=ref;", kSplitClass, "probit", {"illness"},
       kClassProbitAfter, kClassProbitEnd, {}},
      {"split CLASS effect GLM, logit", "class illness / param=glm;", kSplitClass, "logit", {"illness"},
       kClassLogitAfter, kClassLogitEnd, {}},
      {"split CLASS effect GLM, probit", "class illness / param=glm;", kSplitClass, "probit", {"illness"},
       kClassProbitAfter, kClassProbitEnd, {}},
  };
  return all;
}

struct Method {
  const char* options;
  bool stepwise;
  bool noise_leaves;  // BACKWARD: noise leaves by a regular removal after the copies
};
const Method kMethods[] = {
    {"selection=backward details slstay=0.2", false, true},
    {"selection=backward fast details slstay=0.2", false, true},
    {"selection=stepwise slentry=0.8 slstay=0.2", true, false},
    {"selection=stepwise slentry=0.8 slstay=0.2 details", true, false},
    {"selection=backward details slstay=0.99", false, false},
};
constexpr int kMethodCount = static_cast<int>(std::size(kMethods));

// The rows of a table with an effect column, DF and a chi-square column
// are R's tests, in any order.
void expect_tests(const qor_json::Value& t, const char* chisq, const std::vector<EffectTest>& tests,
                  const std::string& what) {
  ASSERT_EQ(t["rows"].size(), tests.size()) << what;
  for (const EffectTest& e : tests) {
    const int row = find_row(t, "Effect", e.effect);
    ASSERT_GE(row, 0) << what << ": no " << e.effect;
    EXPECT_EQ(number(t, static_cast<size_t>(row), "DF"), e.df) << what << " " << e.effect;
    expect_close(number(t, static_cast<size_t>(row), chisq), e.wald, what + " " + e.effect, 2e-6);
  }
}

double neg2_loglik(const qor_json::Value& fit_statistics) {
  const int row = find_row(fit_statistics, "Criterion", "-2 Log L");
  return row < 0 ? NAN : number(fit_statistics, static_cast<size_t>(row), "InterceptAndCovariates");
}

class SplitSelection : public ::testing::TestWithParam<size_t> {};

TEST_P(SplitSelection, EqualSlopesCopyLeavesAndSelectionGoesOnFromTheRightModel) {
  const Case& c = cases()[GetParam()];
  std::string program;
  for (const Method& method : kMethods)
    program += std::string("proc pelkanor data=split_dv;\n  ") + c.classes + "\n  model vcat = " + c.model + " " +
               method.options + " link=" + c.link + " gconv=1e-12;\nrun;\n";
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/split.vrel", program);
  const Report r = run_with_report(dir + "/split.vrel", std::string(QOR_SOURCE_DIR) + "/tests/programs/data",
                                   dir + "/report.json");
  std::filesystem::remove_all(dir);
  ASSERT_EQ(r.exit_status, 0) << r.log;
  ASSERT_EQ(r.json["steps"].size(), static_cast<size_t>(kMethodCount)) << r.log;
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  for (int step = 0; step < kMethodCount; ++step) {
    const Method& method = kMethods[step];
    const std::string what = std::string(c.name) + ", " + method.options;
    const bool stepwise = method.stepwise;
    const bool details = std::string(method.options).find("details") != std::string::npos;
    // The end model: BACKWARD keeps noise when it does not leave.
    const Fit& end = stepwise || method.noise_leaves ? c.end : c.after;
    // The equal-slopes copies leave for want of degrees of freedom (under
    // STEPWISE those whose unequal-slopes copy entered after them), and
    // nothing else does.
    std::set<std::string> zero_df;
    for (size_t i = 0; i < r.json["log"].size(); ++i) {
      const qor_json::Value& line = r.json["log"][i];
      if (line["number"].number != 609 || line["step"].number != step) continue;
      const std::string& note = line["text"].text;
      const size_t end = note.find(" was removed");
      ASSERT_EQ(note.rfind("Effect ", 0), 0u) << note;
      ASSERT_NE(end, std::string::npos) << note;
      EXPECT_TRUE(zero_df.insert(note.substr(7, end - 7)).second) << what << ": twice: " << note;
    }
    std::set<std::string> copies(c.zero_df.begin(), c.zero_df.end());
    if (stepwise) {
      EXPECT_FALSE(zero_df.empty()) << what;
      EXPECT_TRUE(std::includes(copies.begin(), copies.end(), zero_df.begin(), zero_df.end())) << what;
    } else {
      EXPECT_EQ(zero_df, copies) << what;
    }

    const auto fits = in_step(r, "FitStatistics", step);
    const auto candidates = in_step(r, "EffectInModel", step);
    const auto type3 = in_step(r, "ModelANOVA", step);
    const auto summary = in_step(r, "ModelBuildingSummary", step);
    const auto estimates = in_step(r, "ParameterEstimates", step);
    ASSERT_GE(fits.size(), stepwise || method.noise_leaves ? 2u : 1u) << what;
    ASSERT_EQ(candidates.empty(), !details) << what;
    ASSERT_FALSE(estimates.empty()) << what;
    ASSERT_FALSE(type3.empty()) << what;
    ASSERT_EQ(summary.size(), 1u) << what;
    // Removing an equal-slopes copy whose unequal-slopes copy is in the
    // model leaves -2 log L as it was: the full model's (BACKWARD) or the
    // model the unequal-slopes copy entered (STEPWISE) is R's fit without
    // the equal-slopes copy.
    expect_close(neg2_loglik(*fits[stepwise ? fits.size() - 1 : 0]), stepwise ? c.end.neg2 : c.after.neg2,
                 what + ": -2 Log L with both copies", 1e-9);
    // The tests the next choice reads, after the copies left: those of the
    // same effects fitted directly (STEPWISE ends there: its end model's).
    if (!stepwise) expect_tests(*candidates.front(), "WaldChiSq", c.after.tests, what + ": tests after the removals");
    // The end model, in the tables printed last: no equal-slopes copy, one
    // estimated parameter per degree of freedom of its tests.
    expect_close(neg2_loglik(*fits.back()), end.neg2, what + ": end -2 Log L", 1e-9);
    expect_tests(*type3.back(), "WaldChiSq", end.tests, what + ": end Type 3");
    const qor_json::Value& last = *estimates.back();
    int estimated = 0, expected = 2;
    for (const EffectTest& e : end.tests) expected += e.df;
    for (size_t i = 0; i < last["rows"].size(); ++i) {
      estimated += number(last, i, "DF") > 0;
      for (const char* copy : c.zero_df) EXPECT_NE(text(last, i, "Variable"), copy) << what << ": last estimates";
    }
    EXPECT_EQ(estimated, expected) << what << ": last estimates";
    if (!c.end_estimates.empty() && &end == &c.end) {
      const char* const keys[][2] = {{"Intercept", "1"}, {"Intercept", "2"}, {"age", ""},
                                     {"U_income", "1"}, {"U_income", "2"}, {"reduced", ""}};
      for (size_t k = 0; k < c.end_estimates.size(); ++k) {
        const int row = find_row(last, "Variable", keys[k][0], "Response", keys[k][1]);
        ASSERT_GE(row, 0) << what << ": no " << keys[k][0] << " " << keys[k][1];
        expect_close(number(last, static_cast<size_t>(row), "Estimate"), c.end_estimates[k],
                     what + ": estimate " + keys[k][0] + " " + keys[k][1], 1e-6);
      }
    }
    // The summary records the regular steps only: noise removed (BACKWARD),
    // entries and no removal (STEPWISE).
    const qor_json::Value& s = *summary[0];
    if (!stepwise && !method.noise_leaves) {
      EXPECT_EQ(s["rows"].size(), 0u) << what;
    } else if (!stepwise) {
      ASSERT_EQ(s["rows"].size(), 1u) << what;
      EXPECT_EQ(text(s, 0, "EffectRemoved"), "noise") << what;
      EXPECT_EQ(number(s, 0, "DF"), 1) << what;
      expect_close(number(s, 0, "WaldChiSq"), c.after.tests[0].wald, what + ": noise", 2e-6);
    } else {
      for (size_t i = 0; i < s["rows"].size(); ++i) EXPECT_EQ(text(s, i, "EffectRemoved"), "") << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Models, SplitSelection, ::testing::Range<size_t>(0, 8),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return qor_test::param_name(cases()[info.param].name);
                         });

}  // namespace
