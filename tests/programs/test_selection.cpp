// End-to-end tests of effect selection on the birth-weight data: the
// sequence of entered and removed effects and every step's statistics
// against a step-by-step R computation of the same rules
// (tests/reference/selection_reference.R, whose output is quoted below as
// "## <tag>"), FAST elimination against a hand sweep of the bordered
// covariance, best subsets against an enumeration, and the collinearity
// and option checks.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/programs/selection_checks.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

const Report& selection_report() {
  static const Report r = run_program("tests/programs/selection.vrel", "examples");
  return r;
}

}  // namespace

TEST(Selection, AllConfigurationsRun) {
  const Report& r = selection_report();
  ASSERT_EQ(r.exit_status, 0) << r.log;
  for (size_t s = 0; s < r.json["steps"].size(); ++s) EXPECT_EQ(r.json["steps"][s]["status"].number, 0) << s;
  // Each step notes its selection method once, before the selection.
  std::map<std::string, int> methods;
  for (size_t i = 0; i < r.json["notes"].size(); ++i) ++methods[r.json["notes"][i]["text"].text];
  EXPECT_EQ(methods["Forward selection is in effect."], 6);
  EXPECT_EQ(methods["Backward elimination is in effect."], 8);
  EXPECT_EQ(methods["Stepwise selection is in effect."], 4);
  EXPECT_EQ(methods["Best subset selection is in effect."], 1);
}

TEST(Selection, IncludedOrStartingEffectsNeedTheEffectsTheyContain) {
  const Report r = run_program("tests/programs/selection_hierarchy.vrel", "examples");
  ASSERT_EQ(r.json["steps"].size(), 3u) << r.log;
  const double status[3] = {112, 112, 0};
  for (size_t s = 0; s < 3; ++s) EXPECT_EQ(r.json["steps"][s]["status"].number, status[s]) << s << r.log;
  std::map<int, int> messages;
  for (size_t i = 0; i < r.json["log"].size(); ++i)
    if (r.json["log"][i]["catalogue"].number == 372) ++messages[static_cast<int>(r.json["log"][i]["number"].number)];
  EXPECT_EQ(messages[565], 1);
  EXPECT_EQ(messages[564], 1);
  EXPECT_FALSE(r.tables("ParameterEstimates").empty()) << "the third step fits";
}

TEST(Selection, ForwardEntersByScoreTestsUnderEachHierarchy) {
  const Report& r = selection_report();
  // ## forward-single (SLENTRY=0.2): the interaction never qualifies.
  expect_summary(r, 0, "EffectEntered", "ScoreChiSq",
                 {{"ptl", 1, 1, 7.26709088294, 0.00702294621503}, {"ht", 1, 2, 4.72175909813, 0.0297832597883},
                  {"lwt", 1, 3, 6.89989738395, 0.00862006972404}, {"race", 2, 4, 5.26587586282, 0.0718670114265},
                  {"smoke", 1, 5, 5.9361595408, 0.0148333060587}, {"ui", 1, 6, 3.03366342033, 0.0815536888727}});
  // ## forward-none (SLENTRY=0.9).
  expect_summary(r, 1, "EffectEntered", "ScoreChiSq",
                 {{"ptl", 1, 1, 7.26709088294, 0.00702294621503}, {"ht", 1, 2, 4.72175909813, 0.0297832597883},
                  {"lwt", 1, 3, 6.89989738395, 0.00862006972404}, {"race", 2, 4, 5.26587586282, 0.0718670114265},
                  {"smoke", 1, 5, 5.9361595408, 0.0148333060587}, {"ui", 1, 6, 3.03366342033, 0.0815536888727},
                  {"age", 1, 7, 0.552930031356, 0.457122950275}, {"ftv", 1, 8, 0.143667197498, 0.704662200291},
                  {"age*ftv", 1, 9, 9.21002730705, 0.0024069310294}});
  // ## forward-multiple: age*ftv enters with age and ftv, tested jointly (3 DF).
  expect_summary(r, 2, "EffectEntered", "ScoreChiSq",
                 {{"ptl", 1, 1, 7.26709088294, 0.00702294621503}, {"<= age*ftv", 3, 4, 10.8199379308, 0.0127404711149},
                  {"ui", 1, 5, 4.32650675948, 0.0375231790509}, {"ht", 1, 6, 4.88894932614, 0.0270291303257},
                  {"lwt", 1, 7, 6.48212750795, 0.0108964482887}, {"smoke", 1, 8, 3.12842554378, 0.0769380120754},
                  {"race", 2, 9, 5.32044666614, 0.069932601738}});
  // ## forward-include2-stop4: age and lwt forced, two entries up to STOP=4.
  expect_summary(r, 3, "EffectEntered", "ScoreChiSq",
                 {{"ht", 1, 3, 8.04602677471, 0.00456035634769}, {"ptl", 1, 4, 6.08149414879, 0.0136605183989}});
}

TEST(Selection, ScoreTestsOfTheFirstStepAndTheResidualChiSquare) {
  const Report& r = selection_report();
  const auto candidates = in_step(r, "EffectNotInModel", 0);
  ASSERT_FALSE(candidates.empty());
  const auto& t = *candidates[0];
  // ## candidate 1: every effect out of the intercept-only model (single
  // hierarchy: age*ftv is not listed).
  const SummaryRow kRows[] = {{"age", 1, 0, 2.67369847387, 0.10201869933},    {"lwt", 1, 0, 5.43815343272, 0.0197014871328},
                       {"race", 2, 0, 5.0048130109, 0.0818876981248},  {"smoke", 1, 0, 4.92370543436, 0.0264906425305},
                       {"ptl", 1, 0, 7.26709088294, 0.00702294621503}, {"ht", 1, 0, 4.38795494221, 0.0361937021732},
                       {"ui", 1, 0, 5.40076526274, 0.0201279242037},   {"ftv", 1, 0, 0.749194952043, 0.386731233462}};
  ASSERT_EQ(t["rows"].size(), std::size(kRows));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    EXPECT_EQ(text(t, i, "Effect"), kRows[i].effect);
    EXPECT_EQ(number(t, i, "DF"), kRows[i].df);
    expect_close(number(t, i, "ScoreChiSq"), kRows[i].chisq, kRows[i].effect);
    expect_close(number(t, i, "ProbChiSq"), kRows[i].p, kRows[i].effect);
  }
  // ## residual0: all ten columns out of the model.
  const auto residual = in_step(r, "ResidualChiSq", 0);
  ASSERT_FALSE(residual.empty());
  expect_close(number(*residual[0], 0, "ChiSq"), 38.3015700695, "residual chi-square");
  EXPECT_EQ(number(*residual[0], 0, "DF"), 10);
}

TEST(Selection, BackwardRemovesByWaldTests) {
  const Report& r = selection_report();
  // ## backward-single: age stays while age*ftv is in the model.
  expect_summary(r, 4, "EffectRemoved", "WaldChiSq",
                 {{"ptl", 1, 8, 1.93353218688, 0.164372523413}, {"race", 2, 7, 5.45323194573, 0.0654403673697}});
  // ## backward-single-residual: the score test of the removed effects after each refit.
  const auto residual = in_step(r, "ResidualChiSq", 4);
  ASSERT_EQ(residual.size(), 2u);
  expect_close(number(*residual[0], 0, "ChiSq"), 1.97794240813, "residual after step 1");
  expect_close(number(*residual[1], 0, "ChiSq"), 7.72696950857, "residual after step 2");
  EXPECT_EQ(number(*residual[1], 0, "DF"), 3);
  // DETAILS lists the Wald tests of the effects eligible for removal.
  EXPECT_FALSE(in_step(r, "EffectInModel", 4).empty());
  // ## backward-none.
  expect_summary(r, 5, "EffectRemoved", "WaldChiSq",
                 {{"ptl", 1, 8, 1.93353218688, 0.164372523413},
                  {"race", 2, 7, 5.45323194573, 0.0654403673697},
                  {"age", 1, 6, 3.1075246424, 0.0779313177715}});
  // ## backward-include1-stop5.
  expect_summary(r, 6, "EffectRemoved", "WaldChiSq",
                 {{"ptl", 1, 8, 1.93353218688, 0.164372523413}, {"race", 2, 7, 5.45323194573, 0.0654403673697}});
}

TEST(Selection, StepwiseAlternatesAndStopsOnACycle) {
  const Report& r = selection_report();
  const auto& single = *in_step(r, "ModelBuildingSummary", 7)[0];
  ASSERT_EQ(single["rows"].size(), 6u);
  expect_close(number(single, 5, "ScoreChiSq"), 3.03366342033, "ui");
  // ## stepwise-none: age enters, is removed at once, and the selection stops.
  const auto& none = *in_step(r, "ModelBuildingSummary", 8)[0];
  ASSERT_EQ(none["rows"].size(), 8u);
  EXPECT_EQ(text(none, 6, "EffectEntered"), "age");
  expect_close(number(none, 6, "ScoreChiSq"), 0.552930031356, "age entered");
  EXPECT_EQ(text(none, 7, "EffectRemoved"), "age");
  EXPECT_EQ(number(none, 7, "NumberInModel"), 6);
  expect_close(number(none, 7, "WaldChiSq"), 0.551457527376, "age removed");
  expect_close(number(none, 7, "ProbChiSq"), 0.457722760098, "age removed");
  EXPECT_NE(r.listing.find("removed at once"), std::string::npos);
}

TEST(Selection, FastEliminationSweepsTheBorderedCovariance) {
  const Report& r = selection_report();
  const auto fast = in_step(r, "FastElimination", 9);
  ASSERT_EQ(fast.size(), 1u);
  const auto& t = *fast[0];
  // ## fast: effect, DF, chi-square, p, residual chi-square, residual DF, residual p.
  expect_fast_rows(t, {{"ptl", 1, 1.93353218688, 0.164372523413, 1.93353218688, 1, 0.164372523413},
               {"age", 1, 3.26167629656, 0.0709165969608, 5.19520848344, 2, 0.0744517330772},
               {"race", 2, 4.79141620263, 0.0911081422806, 9.98662468607, 4, 0.0406535911002},
               {"smoke", 1, 3.28844112508, 0.0697692331453, 13.2750658112, 5, 0.0209330352906}});
  // One refit after the run: the summary lists the four removals under one step.
  const auto& summary = *in_step(r, "ModelBuildingSummary", 9)[0];
  ASSERT_EQ(summary["rows"].size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(number(summary, i, "Step"), 1);
}

TEST(Selection, BestSubsetsMatchAnEnumeration) {
  const Report& r = selection_report();
  const auto& t = *in_step(r, "BestSubsets", 10)[0];
  // ## subset: the three best subsets of each size of seven single-column effects.
  const struct {
    int size;
    double chisq;
    const char* variables;
  } kRows[] = {{1, 7.26709088294, "ptl"},
               {1, 5.43815343272, "lwt"},
               {1, 5.40076526274, "ui"},
               {2, 12.8533781387, "lwt ht"},
               {2, 11.8317719683, "ptl ht"},
               {2, 11.1635679957, "lwt ptl"},
               {3, 18.3434437776, "lwt ptl ht"},
               {3, 17.7061387233, "lwt ht ui"},
               {3, 17.0628591657, "lwt smoke ht"},
               {4, 21.4188569779, "lwt smoke ht ui"},
               {4, 21.3861634409, "lwt ptl ht ui"},
               {4, 21.068641012, "lwt smoke ptl ht"},
               {5, 23.998337492, "lwt smoke ptl ht ui"},
               {5, 22.7836936451, "age lwt ptl ht ui"},
               {5, 22.5678339151, "age lwt smoke ptl ht"},
               {6, 25.2010746266, "age lwt smoke ptl ht ui"},
               {6, 24.00671608, "lwt smoke ptl ht ui ftv"},
               {6, 22.7963340682, "age lwt ptl ht ui ftv"},
               {7, 25.2153057147, "age lwt smoke ptl ht ui ftv"}};
  ASSERT_EQ(t["rows"].size(), std::size(kRows));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    EXPECT_EQ(number(t, i, "NumberOfVariables"), kRows[i].size);
    expect_close(number(t, i, "ScoreChiSq"), kRows[i].chisq, kRows[i].variables);
    EXPECT_EQ(text(t, i, "VariablesInModel"), kRows[i].variables);
    EXPECT_EQ(text(t, i, "control_var"), i % 3 == 0 ? "1" : "") << i;
  }
}

TEST(Selection, CollinearCandidatesAndRefusedOptions) {
  const Report r = run_program("tests/programs/selection_checks.vrel", "tests/programs/data");
  // lwt2 = 2 lwt: tied with lwt, the earlier effect enters; afterwards lwt2
  // has no degree of freedom left and is listed without statistics.
  const auto candidates = in_step(r, "EffectNotInModel", 0);
  ASSERT_EQ(candidates.size(), 4u);
  EXPECT_EQ(text(*candidates[3], 0, "Effect"), "lwt2");
  EXPECT_EQ(number(*candidates[3], 0, "DF"), 0);
  EXPECT_TRUE(std::isnan(number(*candidates[3], 0, "ScoreChiSq")));
  const auto& forward = *in_step(r, "ModelBuildingSummary", 0)[0];
  ASSERT_EQ(forward["rows"].size(), 3u);
  EXPECT_EQ(text(forward, 2, "EffectEntered"), "lwt");
  // The best-subset search leaves lwt2 out with the dependency note and equation.
  EXPECT_NE(r.listing.find("lwt2 = 2 * lwt"), std::string::npos);
  const auto& subsets = *in_step(r, "BestSubsets", 1)[0];
  for (size_t i = 0; i < subsets["rows"].size(); ++i)
    EXPECT_EQ(text(subsets, i, "VariablesInModel").find("lwt2"), std::string::npos);
  // A CLASS effect with two columns cannot take part in SELECTION=SCORE.
  EXPECT_NE(r.log.find("ERROR: SELECTION=SCORE needs every effect to have one design column."), std::string::npos);
  EXPECT_TRUE(in_step(r, "BestSubsets", 2).empty());
  // Combinations that are reset with a warning.
  for (const char* message :
       {"STOP= does not apply to this selection as given and is reset.", "SLENTRY= is ignored for this selection method.",
        "SLSTAY= is ignored for this selection method.", "SEQUENTIAL is ignored under HIERARCHY=MULTIPLE.",
        "FAST is ignored under HIERARCHY=MULTIPLE.", "HIERARCHY= and BUILDRULE= are ignored under SELECTION=SCORE."})
    EXPECT_NE(r.log.find(message), std::string::npos) << message;
  // Under the multiple hierarchy the interaction leaves alone (its main
  // effects are also kept by nothing else, but alone it has the larger p-value).
  const auto& multiple = *in_step(r, "ModelBuildingSummary", 6)[0];
  ASSERT_EQ(multiple["rows"].size(), 1u);
  EXPECT_EQ(text(multiple, 0, "EffectRemoved"), "lwt*ptl");
}

TEST(Selection, FirthScoreTestsUsePenalisedDerivatives) {
  const Report& r = selection_report();
  // ## firth: the penalised score statistics of tests/reference/selection_firth_reference.R.
  const auto candidates = in_step(r, "EffectNotInModel", 11);
  ASSERT_EQ(candidates.size(), 4u);
  const auto& first = *candidates[0];
  expect_close(number(first, find_row(first, "Effect", "ptl"), "ScoreChiSq"), 7.685533334, "ptl", 1e-7);
  expect_close(number(first, find_row(first, "Effect", "age"), "ScoreChiSq"), 2.596887546, "age", 1e-7);
  expect_close(number(*candidates[1], find_row(*candidates[1], "Effect", "ht"), "ScoreChiSq"), 5.181280582, "ht", 1e-7);
  expect_close(number(*candidates[3], 0, "ScoreChiSq"), 1.825651943, "age last", 1e-7);
  const auto& summary = *in_step(r, "ModelBuildingSummary", 11)[0];
  ASSERT_EQ(summary["rows"].size(), 4u);
  EXPECT_EQ(text(summary, 3, "EffectEntered"), "age");
}

TEST(Selection, StopresConfirmsOrUndoesEachRemovalByTheResidualScoreTest) {
  const Report& r = selection_report();
  // ## backward-none and backward-none-residual: ptl and race leave (their
  // residual chi-squares are not significant); removing age would make the
  // residual chi-square significant at SLSTAY, so it stays.
  expect_summary(r, 12, "EffectRemoved", "WaldChiSq",
                 {{"ptl", 1, 8, 1.93353218688, 0.164372523413}, {"race", 2, 7, 5.45323194573, 0.0654403673697}});
  const auto residual = in_step(r, "ResidualChiSq", 12);
  ASSERT_EQ(residual.size(), 3u);
  const struct {
    const char* effect;
    double chisq;
    int df;
  } kResidual[] = {{"ptl", 1.97794240813, 1}, {"race", 7.72696950857, 3}, {"age", 10.7207772701, 4}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(text(*residual[i], 0, "EffectRemoved"), kResidual[i].effect);
    expect_close(number(*residual[i], 0, "ChiSq"), kResidual[i].chisq, kResidual[i].effect);
    EXPECT_EQ(number(*residual[i], 0, "DF"), kResidual[i].df);
  }
  EXPECT_NE(r.listing.find("the removal is undone"), std::string::npos);
}

TEST(Selection, StartBeginsFromTheFirstEffects) {
  const Report& r = selection_report();
  // ## backward-start5: from age lwt race smoke ptl only.
  expect_summary(r, 15, "EffectRemoved", "WaldChiSq",
                 {{"age", 1, 4, 0.85493411665, 0.35516023714}, {"ptl", 1, 3, 3.34571095362, 0.0673803651361}});
  // ## stepwise-start3: the starting model age lwt race meets a removal
  // phase first; then entries.
  const auto& t = *in_step(r, "ModelBuildingSummary", 16)[0];
  const struct {
    const char* entered;
    const char* removed;
    int in_model;
    double chisq, p;
  } kRows[] = {{"", "age", 2, 0.589185163383, 0.442734384063},
               {"smoke", "", 3, 8.1931962573, 0.0042047778136},
               {"ht", "", 4, 7.49022475623, 0.00620348129177},
               {"ui", "", 5, 4.21875301277, 0.0399795319568},
               {"ptl", "", 6, 2.23894596341, 0.134572686085}};
  ASSERT_EQ(t["rows"].size(), std::size(kRows));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    EXPECT_EQ(text(t, i, "EffectEntered"), kRows[i].entered) << i;
    EXPECT_EQ(text(t, i, "EffectRemoved"), kRows[i].removed) << i;
    EXPECT_EQ(number(t, i, "NumberInModel"), kRows[i].in_model) << i;
    expect_close(number(t, i, *kRows[i].entered ? "ScoreChiSq" : "WaldChiSq"), kRows[i].chisq, kRows[i].removed);
    expect_close(number(t, i, "ProbChiSq"), kRows[i].p, kRows[i].entered);
  }
}

TEST(Selection, MultipleHierarchyRemovesAnInteractionWithItsOwnMainEffects) {
  const Report& r = selection_report();
  // ## backward-multiple: age*ftv leaves with age and ftv (3 DF, joint Wald test).
  expect_summary(r, 17, "EffectRemoved", "WaldChiSq",
                 {{"ptl", 1, 8, 1.93353218688, 0.164372523413},
                  {"race", 2, 7, 5.45323194573, 0.0654403673697},
                  {"smoke", 1, 6, 4.14880580069, 0.0416638978508},
                  {"<= age*ftv", 3, 3, 10.6987171628, 0.0134717363275},
                  {"ui", 1, 2, 4.59981913157, 0.0319753293653}});
  // ## stepwise-multiple: the interaction enters with its main effects and
  // nothing meets SLSTAY=0.35 for removal.
  const auto& t = *in_step(r, "ModelBuildingSummary", 18)[0];
  const struct {
    const char* entered;
    int df, in_model;
    double chisq;
  } kRows[] = {{"ptl", 1, 1, 7.26709088294}, {"<= age*ftv", 3, 4, 10.8199379308}, {"ui", 1, 5, 4.32650675948},
               {"ht", 1, 6, 4.88894932614},  {"lwt", 1, 7, 6.48212750795},       {"smoke", 1, 8, 3.12842554378},
               {"race", 2, 9, 5.32044666614}};
  ASSERT_EQ(t["rows"].size(), std::size(kRows));
  for (size_t i = 0; i < std::size(kRows); ++i) {
    EXPECT_EQ(text(t, i, "EffectEntered"), kRows[i].entered) << i;
    EXPECT_EQ(number(t, i, "DF"), kRows[i].df) << i;
    EXPECT_EQ(number(t, i, "NumberInModel"), kRows[i].in_model) << i;
    expect_close(number(t, i, "ScoreChiSq"), kRows[i].chisq, kRows[i].entered);
  }
}

TEST(Selection, SequentialFollowsTheEffectOrder) {
  const Report& r = selection_report();
  // ## forward-sequential and ## backward-sequential.
  expect_summary(r, 13, "EffectEntered", "ScoreChiSq",
                 {{"age", 1, 1, 2.67369847387, 0.10201869933}, {"lwt", 1, 2, 4.40273497669, 0.0358813434848},
                  {"race", 2, 3, 4.56760478544, 0.101896020479}, {"smoke", 1, 4, 8.03429757476, 0.00458998062908},
                  {"ptl", 1, 5, 3.99241569313, 0.045705492013}, {"ht", 1, 6, 7.23343569737, 0.00715581327545},
                  {"ui", 1, 7, 2.78675048262, 0.0950467871671}});
  expect_summary(r, 14, "EffectRemoved", "WaldChiSq",
                 {{"ftv", 1, 7, 0.14348195145, 0.704843728218}, {"ui", 1, 6, 2.72681174698, 0.0986760928432}});
}

// OUTROC= during a forward selection: one curve per step in step order,
// _STEP_ the step's number, each with as many points as its model has
// distinct predicted probabilities and its first point at the largest
// (tests/reference/selection_roc_reference.R); the final model printed
// after the summary adds no curve; the ROC statement's curve has a missing
// _STEP_.
TEST(Selection, OutrocHoldsOneCurvePerStep) {
  const std::string work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  std::filesystem::copy_file(root + "/examples/birthwt.csv", work + "/birthwt.csv");
  const qor_test::RunResult run = qor_test::run_vrel("--work " + work + " " + root + "/tests/programs/selection_roc.vrel");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  const std::string content = qor_test::read_file(work + "/rocsteps.csv");
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(content);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    std::vector<std::string> cells;
    std::istringstream cellstream(line);
    for (std::string cell; std::getline(cellstream, cell, ',');) cells.push_back(cell);
    rows.push_back(cells);
  }
  ASSERT_GT(rows.size(), 1u);
  const auto& header = rows[0];
  ASSERT_GE(header.size(), 3u);
  EXPECT_EQ(header[1], "_STEP_");
  EXPECT_EQ(header[2], "_PROB_");
  struct Curve {
    std::string step;
    size_t points;
    double first_probability;
  };
  std::vector<Curve> curves;
  for (size_t i = 1; i < rows.size(); ++i) {
    if (curves.empty() || curves.back().step != rows[i][1]) curves.push_back({rows[i][1], 0, std::stod(rows[i][2])});
    ++curves.back().points;
  }
  const Curve kExpected[] = {{"0", 1, 0.312169312169},
                             {"1", 4, 0.80864480815},
                             {"2", 6, 0.80336239426},
                             {"3", 102, 0.867895687296},
                             {"4", 124, 0.844741430368}};
  ASSERT_EQ(curves.size(), std::size(kExpected) + 1);
  for (size_t i = 0; i < std::size(kExpected); ++i) {
    EXPECT_EQ(curves[i].step, kExpected[i].step) << i;
    EXPECT_EQ(curves[i].points, kExpected[i].points) << i;
    expect_close(curves[i].first_probability, kExpected[i].first_probability, "first point of step " + curves[i].step,
                 1e-8);
  }
  EXPECT_EQ(curves.back().step, ".");
  EXPECT_EQ(rows.back()[0], "smoke only");
}

// After a selection that leaves out age, listed between lwt and ptl, the
// covariance and correlation tables and the last gradient name the kept
// parameters: tests/reference/selection_names.R, glm(low ~ lwt + ptl + ht).
TEST(Selection, SelectedModelTablesNameTheKeptParameters) {
  const Report r = run_program("tests/programs/selection_names.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const char* names[] = {"Intercept", "lwt", "ptl", "ht"};
  const double cov[4][4] = {
      {0.70811083563054, -0.00546881645622741, -0.0438317975129035, 0.171022461958091},
      {-0.00546881645622741, 4.44326757355649e-05, 0.000156022211103943, -0.00164901631973858},
      {-0.0438317975129035, 0.000156022211103943, 0.107541339905034, 0.00552883175400133},
      {0.171022461958091, -0.00164901631973858, 0.00552883175400133, 0.496875526622938}};
  const double cor[4][4] = {{1, -0.974970542449635, -0.15883673069427, 0.288322630011745},
                            {-0.974970542449635, 1, 0.0713752221673064, -0.350953773980851},
                            {-0.15883673069427, 0.0713752221673064, 1, 0.0239178341174071},
                            {0.288322630011745, -0.350953773980851, 0.0239178341174071, 1}};
  const auto covbs = r.tables("CovB");
  const auto corrbs = r.tables("CorrB");
  ASSERT_EQ(covbs.size(), 2u);  // forward, backward
  ASSERT_EQ(corrbs.size(), 2u);
  for (size_t s = 0; s < 2; ++s) {
    const auto& covb = *covbs[s];
    const auto& corrb = *corrbs[s];
    ASSERT_EQ(covb["rows"].size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(text(covb, i, "RowName"), names[i]) << "step " << s;
      EXPECT_EQ(text(corrb, i, "RowName"), names[i]) << "step " << s;
      EXPECT_EQ(covb["columns"][i + 1]["name"].text, names[i]) << "step " << s;
      for (size_t j = 0; j < 4; ++j) {
        expect_close(number(covb, i, names[j]), cov[i][j], "covb " + std::to_string(s) + " " + names[i] + "," + names[j], 1e-5);
        expect_close(number(corrb, i, names[j]), cor[i][j], "corrb " + std::to_string(s) + " " + names[i] + "," + names[j], 1e-5);
      }
    }
  }
  // Forward: the gradients of the steps name Intercept; Intercept, ptl;
  // Intercept, ptl, ht; Intercept, lwt, ptl, ht.
  const auto gradients = r.tables("LastGradient");
  ASSERT_GE(gradients.size(), 4u);
  const std::vector<std::vector<std::string>> expected = {
      {"Intercept"}, {"Intercept", "ptl"}, {"Intercept", "ptl", "ht"}, {"Intercept", "lwt", "ptl", "ht"}};
  for (size_t g = 0; g < 4; ++g) {
    const auto& columns = (*gradients[g])["columns"];
    std::vector<std::string> seen;
    for (size_t j = 0; j < columns.size(); ++j)
      if (columns[j]["name"].text != "RowName") seen.push_back(columns[j]["name"].text);
    EXPECT_EQ(seen, expected[g]) << "gradient " << g;
  }
}
