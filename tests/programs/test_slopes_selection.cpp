// INCLUDE=EQUALSLOPES and START=EQUALSLOPES in models with slopes options:
// they name the equal-slopes effects (equal slopes, or the equal-slopes copy
// of a split effect) wherever the MODEL statement writes them, and not an
// effect whose slopes are given by UNEQUALSLOPES= values. With those effects
// written first each run equals its numbered form. End models against
// MASS::polr: tests/reference/slopes_selection_reference.R (quoted "## ").
// Also the odds ratios of split effects (tests/programs/slopes_odds_ratios.vrel).
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/programs/selection_checks.h"

using namespace qor_programs;

namespace {

const Report& slopes_report() {
  static const Report r = run_program("tests/programs/slopes_selection.vrel", "tests/programs/data");
  return r;
}

// The effects listed under the step-0 heading of a program step ("forced
// into every model" under INCLUDE=, "were entered" for a starting model).
std::string starting_effects(const Report& r, int step, const std::string& heading) {
  const qor_json::Value& notes = r.json["notes"];
  for (size_t i = 0; i + 1 < notes.size(); ++i)
    if (static_cast<int>(notes[i]["step"].number) == step && notes[i]["text"].text == heading) {
      std::string list = notes[i + 1]["text"].text;
      while (!list.empty() && list.back() == ' ') list.pop_back();
      return list;
    }
  return "(no \"" + heading + "\")";
}

size_t messages_in_step(const Report& r, int number, int step) {
  size_t n = 0;
  for (size_t i = 0; i < r.json["log"].size(); ++i) {
    const qor_json::Value& line = r.json["log"][i];
    n += line["catalogue"].number == 372 && line["number"].number == number && line["step"].number == step;
  }
  return n;
}

// Two steps took the same selection path to the same model.
void expect_same_selection(const Report& r, int step, int numbered) {
  const std::string what = "step " + std::to_string(step) + " vs " + std::to_string(numbered);
  const auto a = in_step(r, "ModelBuildingSummary", step), b = in_step(r, "ModelBuildingSummary", numbered);
  ASSERT_EQ(a.size(), b.size()) << what;
  if (!a.empty()) {
    ASSERT_EQ((*a[0])["rows"].size(), (*b[0])["rows"].size()) << what;
    for (size_t i = 0; i < (*a[0])["rows"].size(); ++i)
      for (const char* name : {"EffectEntered", "EffectRemoved", "Effect"}) {
        if (column(*a[0], name) < 0) continue;
        EXPECT_EQ(text(*a[0], i, name), text(*b[0], i, name)) << what << " row " << i;
      }
  }
  const auto pa = in_step(r, "ParameterEstimates", step), pb = in_step(r, "ParameterEstimates", numbered);
  ASSERT_FALSE(pa.empty()) << what;
  ASSERT_FALSE(pb.empty()) << what;
  const qor_json::Value &ea = *pa.back(), &eb = *pb.back();
  ASSERT_EQ(ea["rows"].size(), eb["rows"].size()) << what;
  for (size_t i = 0; i < ea["rows"].size(); ++i) {
    EXPECT_EQ(text(ea, i, "Variable"), text(eb, i, "Variable")) << what;
    EXPECT_NEAR(number(ea, i, "Estimate"), number(eb, i, "Estimate"), 1e-9) << what << " row " << i;
  }
}

// The final estimates of a step (intercepts, then slopes).
void expect_end_model(const Report& r, int step, const std::vector<double>& estimates) {
  const auto tables = in_step(r, "ParameterEstimates", step);
  ASSERT_FALSE(tables.empty()) << "step " << step;
  const qor_json::Value& t = *tables.back();
  ASSERT_EQ(t["rows"].size(), estimates.size()) << "step " << step;
  for (size_t i = 0; i < estimates.size(); ++i)
    expect_close(number(t, i, "Estimate"), estimates[i], "step " + std::to_string(step) + " row " + std::to_string(i),
                 1e-5);
}

const std::string kForced = "The following effects are forced into every model:";
const std::string kEntered = "The following effects were entered:";

// ## d1 o ~ x + z, ## d1 o ~ z, ## bw3 o ~ lwt + smoke + ht
const std::vector<double> kD1xz = {-0.4275596066, 0.8023374923, -0.3613540297, 0.2889238549};
const std::vector<double> kD1z = {-0.3871567828, 0.8099024858, 0.2641982595};
const std::vector<double> kBw3 = {-1.739084038, 2.162336651, -0.01897585707, 0.64242757150, 1.72341861607};

struct Case {
  const char* what;
  int step;
  const std::string* heading;
  const char* effects;  // at step 0, after the intercepts (levels 1-3 of d1, 0-2 of bw3)
  int numbered;         // the step of the numbered form, -1 when none
  const std::vector<double>* end;
};

const Case kCases[] = {
    {"bare pair, INCLUDE=EQUALSLOPES", 0, &kForced, "x  z", -1, &kD1xz},
    {"bare pair, INCLUDE=2: the copies of x", 1, &kForced, "x  U_x", -1, nullptr},
    {"named EQUALSLOPES=, FORWARD", 2, &kForced, "z", 3, nullptr},
    {"unequal-slopes effect first", 4, &kForced, "z", -1, &kD1z},
    {"UNEQUALSLOPES= values are not forced", 5, &kForced, "z", -1, nullptr},
    {"START=EQUALSLOPES, STEPWISE", 6, &kEntered, "z", -1, &kD1z},
    {"FORWARD", 8, &kForced, "lwt  smoke  ptl  ht", 9, nullptr},
    {"BACKWARD", 10, &kEntered, "lwt  smoke  ptl  ht", 11, &kBw3},
    {"STEPWISE", 12, &kEntered, "lwt  smoke  ptl  ht", 13, nullptr},
    {"BACKWARD with STOP=2", 14, &kEntered, "lwt  smoke  ptl  ht", -1, &kBw3},
};

}  // namespace

TEST(SlopesSelection, EqualSlopesCountsNameTheEqualSlopesEffects) {
  const Report& r = slopes_report();
  ASSERT_EQ(r.json["steps"].size(), 16u) << r.log;
  for (const Case& c : kCases) {
    // A warning at most (the crossing cumulative predictors of some end
    // models), the same as the numbered form's.
    const double status = r.json["steps"][static_cast<size_t>(c.step)]["status"].number;
    EXPECT_LE(status, 4) << c.what << "\n" << r.log;
    if (c.numbered >= 0) {
      EXPECT_EQ(status, r.json["steps"][static_cast<size_t>(c.numbered)]["status"].number) << c.what;
    }
    const std::string intercepts = c.step < 8 ? "Intercept_1  Intercept_2  " : "Intercept_0  Intercept_1  ";
    EXPECT_EQ(starting_effects(r, c.step, *c.heading), intercepts + c.effects) << c.what;
    if (c.numbered >= 0) expect_same_selection(r, c.step, c.numbered);
    if (c.end != nullptr) expect_end_model(r, c.step, *c.end);
    // STOP= is checked against the resolved START= count.
    EXPECT_EQ(messages_in_step(r, 228, c.step), 0u) << c.what;
  }
  // The bare pair's selection runs over the unequal-slopes copies U_x and
  // U_z: a split effect counts as two effects, so the default STOP= does not
  // end the selection at the two effects written.
  const auto residual = in_step(r, "ResidualChiSq", 0);
  ASSERT_EQ(residual.size(), 1u) << r.log;
  EXPECT_EQ(number(*residual[0], 0, "DF"), 2);
  // Forward selection from the four equal-slopes effects cannot stop at 1.
  EXPECT_EQ(messages_in_step(r, 228, 15), 1u) << r.log;
  // The numbered forms' own paths: age enters beside the four forced
  // effects; backward removes ptl.
  const auto forward = in_step(r, "ModelBuildingSummary", 9);
  ASSERT_EQ(forward.size(), 1u);
  ASSERT_EQ((*forward[0])["rows"].size(), 1u);
  EXPECT_EQ(text(*forward[0], 0, "EffectEntered"), "age");
  const auto backward = in_step(r, "ModelBuildingSummary", 11);
  ASSERT_EQ(backward.size(), 1u);
  EXPECT_EQ(text(*backward[0], 0, "EffectRemoved"), "ptl");
}

TEST(SlopesSelection, AnEqualSlopesEffectWithoutTheEffectsItContainsIsRefused) {
  const Report& r = slopes_report();
  ASSERT_EQ(r.json["steps"].size(), 16u) << r.log;
  EXPECT_EQ(r.json["steps"][7]["status"].number, 112) << r.log;
  const qor_json::Value& log = r.json["log"];
  std::string refusal;
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i]["number"].number == 1217 && log[i]["step"].number == 7) refusal = log[i]["text"].text;
  EXPECT_EQ(refusal,
            "An effect named by INCLUDE=EQUALSLOPES, x*z, is in the model without an effect it contains, which the "
            "effect hierarchy requires.")
      << r.log;
  EXPECT_TRUE(in_step(r, "ParameterEstimates", 7).empty());
}

// A split effect (equal-slopes and unequal-slopes copies both in the model)
// has no odds ratio, and the note says it is tied by the slopes options,
// for a main effect and for an interaction; the equal-slopes copy alone has
// its odds ratio (## bw3 o ~ lwt + age odds ratios).
TEST(SlopesSelection, SplitEffectsHaveOddsRatiosOnlyWithOneCopyInTheModel) {
  static const Report r = run_program("tests/programs/slopes_odds_ratios.vrel", "tests/programs/data");
  ASSERT_EQ(r.json["steps"].size(), 3u) << r.log;
  auto effects = [&](int step) {
    std::vector<std::string> names;
    for (const qor_json::Value* t : in_step(r, "CLoddsWald", step))
      for (size_t i = 0; i < (*t)["rows"].size(); ++i) names.push_back(text(*t, i, "Effect"));
    return names;
  };
  for (int step : {0, 1}) {
    const std::string what = step == 0 ? "split main effect" : "split interaction";
    EXPECT_EQ(messages_in_step(r, 1191, step), 1u) << what << "\n" << r.log;
    EXPECT_EQ(messages_in_step(r, 863, step) + messages_in_step(r, 864, step), 0u) << what;
    EXPECT_EQ(effects(step), std::vector<std::string>{"lwt"}) << what;
  }
  ASSERT_EQ(effects(2), (std::vector<std::string>{"lwt", "age"})) << r.log;
  EXPECT_EQ(messages_in_step(r, 1191, 2), 0u);
  const qor_json::Value& t = *in_step(r, "CLoddsWald", 2).front();
  expect_close(number(t, 0, "OddsRatioEst"), 0.9839262161, "lwt", 1e-6);
  expect_close(number(t, 1, "OddsRatioEst"), 1.0046685937, "age", 1e-6);
  expect_close(number(t, 1, "LowerCL"), 0.9500761239, "age lower", 1e-5);
  expect_close(number(t, 1, "UpperCL"), 1.0623980098, "age upper", 1e-5);
}
