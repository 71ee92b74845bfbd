// End-to-end analyses: vrel runs the programs of this folder on the example
// data sets and the JSON report's tables are compared with R. Every expected
// number comes from tests/reference/glm_reference.R (output in
// glm_reference.out): glm for the binary fits, MASS::polr and the expected
// information computed there for the cumulative logit fit. The programs
// converge tightly (GCONV=1e-18), so estimates, standard errors and the
// statistics built on them agree to 1e-6 relative.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::find_row;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::run_program;
using qor_programs::text;

constexpr double kTight = 1e-6;

using qor_programs::expect_close;

// ---- beetles: events/trials under three links -------------------------------
struct LinkCase {
  // The name goes into the failure messages and selects nothing: the program fixes the links
  // itself, so the rows of kLinks have to stay in the order of its steps.
  const char* link;
  // The coefficients are on the scale of their link, so they differ between rows that describe the
  // same data. The dose at which half are killed, -intercept / slope, hardly moves: 60.7175 /
  // 34.2703 = 1.7717 for the logit and 34.9353 / 19.7279 = 1.7709 for the probit. The BY-group
  // test reads row 0 as well, so the logit has to stay first.
  double intercept, slope, se_intercept, se_slope, neg2_full;
};
// glm(cbind(killed, n - killed) ~ dose, binomial(link)), "## tight" and
// "## beetles" sections.
const LinkCase kLinks[] = {
    {"logit", -60.7174545616353, 34.2703257341469, 5.18071146331916, 2.91214007062348, 372.470806544},
    {"probit", -34.9352588978296, 19.7279342105748, 2.64791779946623, 1.48723504135336, 371.358333559},
    {"cloglog", -39.5723106061374, 22.0411698207576, 3.2402726196725, 1.79935519098109, 364.685014179},
};
// One value serves the three links. With an intercept alone the fitted probability is the overall
// share 291/481 under whichever link, and -2 (291 log(291/481) + 190 log(190/481)) = 645.441.
const double kBeetlesNeg2InterceptOnly = 645.441024927;

// One program fits the three links in three steps, and the tables are matched to kLinks by
// position: the s-th table of a name is taken to come from step s.
TEST(Beetles, EventsTrialsUnderLogitProbitAndCloglog) {
  const Report r = run_program("tests/programs/beetles_links.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  const auto fit = r.tables("FitStatistics");
  const auto profile = r.tables("ResponseProfile");
  // The sizes are asserted, not just expected, because the loop below indexes these lists up to 2
  // and a shorter list would be read past its end.
  ASSERT_EQ(estimates.size(), 3u) << r.log;
  ASSERT_EQ(fit.size(), 3u);
  ASSERT_EQ(profile.size(), 3u);
  for (size_t s = 0; s < 3; ++s) {
    const LinkCase& c = kLinks[s];
    EXPECT_EQ(static_cast<int>(r.json["steps"][s]["status"].number), 0) << c.link;
    const auto& pe = *estimates[s];
    // The numbers below are read by row position, so the test stops here if the rows are not the
    // intercept and then the dose. Otherwise a changed row order would show up as wrong estimates.
    ASSERT_EQ(text(pe, 0, "Variable"), "Intercept");
    ASSERT_EQ(text(pe, 1, "Variable"), "dose");
    expect_close(number(pe, 0, "Estimate"), c.intercept, std::string(c.link) + " intercept");
    expect_close(number(pe, 1, "Estimate"), c.slope, std::string(c.link) + " slope");
    expect_close(number(pe, 0, "StdErr"), c.se_intercept, std::string(c.link) + " se intercept");
    expect_close(number(pe, 1, "StdErr"), c.se_slope, std::string(c.link) + " se slope");
    const int m2 = find_row(*fit[s], "RowId", "M2LOGL");
    // A missing row comes back as a negative index. The test stops before such an index is used to
    // read a cell.
    ASSERT_GE(m2, 0);
    expect_close(number(*fit[s], m2, "InterceptOnly"), kBeetlesNeg2InterceptOnly, std::string(c.link) + " -2 log L 0");
    expect_close(number(*fit[s], m2, "InterceptAndCovariates"), c.neg2_full, std::string(c.link) + " -2 log L");
    // 291 killed of 481 exposed ("## programs").
    EXPECT_EQ(number(*profile[s], 0, "Count"), 291);
    // The survivors are the rest of the exposed, 481 - 291 = 190. Counts are whole numbers that a
    // double holds exactly, so they are compared without a tolerance.
    EXPECT_EQ(number(*profile[s], 1, "Count"), 190);
  }
  EXPECT_EQ(r.listing.find("ERROR"), std::string::npos);
}

// Both groups are expected to reproduce the logit fit of the beetles test. If two such groups were
// pooled by mistake, the estimates would not change, but the information would double and the
// slope's standard error would fall from 2.912 to 2.912 / sqrt(2) = 2.059. The check of the
// standard error is therefore the one that tells separate fits from a pooled one.
TEST(ByGroups, EachGroupIsAnalysedAndLabelledWithItsValues) {
  const Report r = run_program("tests/programs/by_groups.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // The groups are listed on the step, and each table repeats the value of its own group under
  // "by". Both places are checked, since a reader of the JSON may start from either.
  const auto& groups = r.json["steps"][0]["by"];
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0]["g"].number, 1);
  EXPECT_EQ(groups[1]["g"].number, 2);
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    // Group k has g = k + 1, so the tables must also come in the order of the groups: table 0
    // belongs to g = 1 and table 1 to g = 2.
    EXPECT_EQ((*estimates[k])["by"]["g"].number, static_cast<double>(k + 1));
    expect_close(number(*estimates[k], 0, "Estimate"), kLinks[0].intercept, "intercept");
    expect_close(number(*estimates[k], 1, "Estimate"), kLinks[0].slope, "slope");
    expect_close(number(*estimates[k], 1, "StdErr"), kLinks[0].se_slope, "se slope");
  }
  EXPECT_NE(r.listing.find("g=2"), std::string::npos);
}

// ---- birthwt: binary response with a CLASS variable -------------------------
TEST(Birthwt, StandardAnalysisWithAClassVariable) {
  const Report r = run_program("tests/programs/birthwt.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.step_status(), 0);

  const auto& info = r.table("ModelInfo");
  // This table is made of label and value pairs. Rows are looked up by label, so a row added or
  // moved in the table does not disturb the test. Values are compared as text, even the number of
  // levels.
  EXPECT_EQ(text(info, find_row(info, "Label1", "Response Variable"), "Value1"), "low");
  EXPECT_EQ(text(info, find_row(info, "Label1", "Number of Response Levels"), "Value1"), "2");
  EXPECT_EQ(text(info, find_row(info, "Label1", "Model"), "Value1"), "binary logit");

  // 189 observations, 130 with low = 0 (the first ordered level, modelled).
  const auto& nobs = r.table("NObs");
  EXPECT_EQ(number(nobs, find_row(nobs, "Label", "Number of Observations Read"), "N"), 189);
  EXPECT_EQ(number(nobs, find_row(nobs, "Label", "Number of Observations Used"), "N"), 189);
  const auto& profile = r.table("ResponseProfile");
  // Which outcome comes first fixes the sign of the coefficients below. The model is for low = 0,
  // so the positive lwt estimate means that a higher weight makes low = 0 more likely, and the
  // negative smoke estimate means the opposite for smoking.
  EXPECT_EQ(text(profile, 0, "Outcome"), "0");
  EXPECT_EQ(number(profile, 0, "Count"), 130);
  EXPECT_EQ(number(profile, 1, "Count"), 59);

  // Effect coding with "other" as reference: its row is all -1.
  const auto& levels = r.table("ClassLevelInfo");
  // X1 is the column of black and X2 that of white, in the order of the sorted level names. The -1
  // row makes the effect of "other" minus the sum of the two estimates: -(0.724978 - 0.506693) =
  // -0.218285.
  const struct { const char* value; double x1, x2; } kCoding[] = {{"black", 1, 0}, {"other", -1, -1}, {"white", 0, 1}};
  for (const auto& k : kCoding) {
    const int row = find_row(levels, "Value", k.value);
    ASSERT_GE(row, 0) << k.value;
    EXPECT_EQ(number(levels, row, "X1"), k.x1) << k.value;
    EXPECT_EQ(number(levels, row, "X2"), k.x2) << k.value;
  }

  const auto& convergence = r.table("ConvergenceStatus");
  EXPECT_EQ(number(convergence, 0, "Status"), 0);

  // "## report birthwt": -2 log L, AIC and SC with 1 and 6 parameters.
  const auto& fit = r.table("FitStatistics");
  // The criteria follow from M2LOGL. AIC adds 2 per parameter: 214.577 + 2 * 6 = 226.577. SBC adds
  // log(189) = 5.24175 per parameter: 214.577 + 6 * 5.24175 = 246.028. With one parameter the
  // penalties are 2 and 5.24175.
  const struct { const char* id; double io, full; } kFit[] = {
      {"AIC", 236.671996193, 226.577234534}, {"SBC", 239.913743208, 246.027716624}, {"M2LOGL", 234.671996193, 214.577234534}};
  for (const auto& k : kFit) {
    const int row = find_row(fit, "RowId", k.id);
    ASSERT_GE(row, 0) << k.id;
    expect_close(number(fit, row, "InterceptOnly"), k.io, k.id);
    expect_close(number(fit, row, "InterceptAndCovariates"), k.full, k.id);
  }

  const auto& global = r.table("GlobalTests");
  // The likelihood ratio is the difference of the two M2LOGL values above: 234.671996 - 214.577235
  // = 20.094762. The score and Wald statistics test the same hypothesis in other ways, so they are
  // near it but not equal.
  const struct { const char* test; double chisq, p; } kGlobal[] = {{"Likelihood Ratio", 20.0947616591, 0.00119957683038},
                                                                  {"Score", 18.6377175836, 0.00224474257874},
                                                                  {"Wald", 16.4985957418, 0.00555576234558}};
  for (const auto& k : kGlobal) {
    const int row = find_row(global, "Test", k.test);
    ASSERT_GE(row, 0) << k.test;
    expect_close(number(global, row, "ChiSq"), k.chisq, k.test);
    // Five slopes are tested together: one each for age, lwt and smoke, and two for the three
    // levels of race.
    EXPECT_EQ(number(global, row, "DF"), 5);
    expect_close(number(global, row, "ProbChiSq"), k.p, k.test);
  }

  const auto& type3 = r.table("Type3Analysis");
  // For an effect with one degree of freedom this is the Wald statistic of its single parameter,
  // so age, lwt and smoke repeat the values of the estimates table below. Only race, with two, is
  // a joint test that appears nowhere else.
  const struct { const char* effect; double df, chisq, p; } kType3[] = {{"age", 1, 0.432736590411, 0.510649191172},
                                                                       {"lwt", 1, 3.8473901158, 0.0498234620659},
                                                                       {"race", 2, 7.84258198042, 0.0198154966123},
                                                                       {"smoke", 1, 7.6997340873, 0.00552289613107}};
  for (const auto& k : kType3) {
    const int row = find_row(type3, "Effect", k.effect);
    ASSERT_GE(row, 0) << k.effect;
    EXPECT_EQ(number(type3, row, "DF"), k.df);
    expect_close(number(type3, row, "WaldChiSq"), k.chisq, k.effect);
    expect_close(number(type3, row, "ProbChiSq"), k.p, k.effect);
  }

  // R's race1 is white, race2 black (contr.sum over white, black, other).
  const auto& pe = r.table("ParameterEstimates");
  // The columns hang together: wald is (est / se) squared and exp is e to the est. For lwt,
  // (0.01252566 / 0.00638583)^2 = 3.84739 and e^0.01252566 = 1.012604. NAN in stb marks a row
  // whose standardized estimate the loop does not compare.
  const struct { const char* variable; const char* level; double est, se, wald, p, exp, stb; } kEstimates[] = {
      {"Intercept", "", -1.05742958074, 1.06191593077, 0.991568309689, 0.319359367778, 0.347347492525, NAN},
      {"age", "", 0.0224782798746, 0.0341704945836, 0.432736590411, 0.510649191172, 1.02273282004, 0.0656661193632},
      {"lwt", "", 0.0125256640164, 0.0063858343068, 3.8473901158, 0.0498234620659, 1.0126044387, 0.211173877157},
      {"race", "white", 0.724978008785, 0.259040514756, 7.83275021585, 0.00513079735856, 2.06468569452, NAN},
      {"race", "black", -0.506693364286, 0.319128614743, 2.52091927791, 0.112345074871, 0.602484485422, NAN},
      {"smoke", "", -1.05443864782, 0.37999987351, 7.6997340873, 0.00552289613107, 0.348387940756, -0.284503113495}};
  for (const auto& k : kEstimates) {
    // The level is part of the key because race has two rows, and the variable name alone would
    // not tell white from black.
    const int row = find_row(pe, "Variable", k.variable, "ClassVal0", k.level);
    ASSERT_GE(row, 0) << k.variable << " " << k.level;
    const std::string what = std::string(k.variable) + " " + k.level;
    EXPECT_EQ(number(pe, row, "DF"), 1) << what;
    expect_close(number(pe, row, "Estimate"), k.est, what);
    expect_close(number(pe, row, "StdErr"), k.se, what);
    expect_close(number(pe, row, "WaldChiSq"), k.wald, what);
    expect_close(number(pe, row, "ProbChiSq"), k.p, what);
    expect_close(number(pe, row, "ExpEst"), k.exp, what);
    // The guard is needed because a comparison with NaN fails whatever the table holds.
    if (!std::isnan(k.stb)) expect_close(number(pe, row, "StandardizedEst"), k.stb, what);
  }
  // The intercept has no standardized estimate.
  EXPECT_TRUE(std::isnan(number(pe, find_row(pe, "Variable", "Intercept"), "StandardizedEst")));

  // Odds ratios with Wald limits; a level against the reference under effect
  // coding is exp(b_level - sum of the other levels' b) ("or race1/race2").
  const auto& odds = r.table("OddsRatios");
  // For white against other the log odds ratio is 2 * 0.724978 - 0.506693 = 0.943263, and
  // e^0.943263 = 2.56835. The limits are e^(est -/+ 1.96 se): for lwt the lower exponent is
  // 0.01252566 - 1.959964 * 0.00638583 = 0.0000097, so the limit lies just above 1, in line with
  // its p-value just below 0.05. The blanks inside the labels belong to the key.
  const struct { const char* effect; double est, lower, upper; } kOdds[] = {
      {"age", 1.02273282004, 0.956480708793, 1.09357398593},
      {"lwt", 1.0126044387, 1.00000965881, 1.02535784555},
      {"race  white vs other", 2.56834739032, 1.13594241163, 5.80699184203},
      {"race  black vs other", 0.749455212456, 0.266912983662, 2.10436790212},
      {"smoke", 0.348387940756, 0.165427091822, 0.733701813454}};
  for (const auto& k : kOdds) {
    const int row = find_row(odds, "Effect", k.effect);
    ASSERT_GE(row, 0) << k.effect;
    expect_close(number(odds, row, "OddsRatioEst"), k.est, k.effect);
    expect_close(number(odds, row, "LowerCL"), k.lower, k.effect);
    expect_close(number(odds, row, "UpperCL"), k.upper, k.effect);
  }
}

// ---- housing: cumulative logit with FREQ ------------------------------------
TEST(Housing, CumulativeLogitWithFrequencies) {
  const Report r = run_program("tests/programs/housing.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.step_status(), 0);

  const auto& info = r.table("ModelInfo");
  EXPECT_EQ(text(info, find_row(info, "Label1", "Model"), "Value1"), "cumulative logit");
  EXPECT_EQ(text(info, find_row(info, "Label1", "Frequency Variable"), "Value1"), "Freq");
  const auto& nobs = r.table("NObs");
  EXPECT_EQ(number(nobs, find_row(nobs, "Label", "Number of Observations Used"), "N"), 72);
  // FREQ makes a row count as often as its frequency says, so the 72 rows stand for 567 + 446 +
  // 668 = 1681 responses, the sum of the profile below.
  EXPECT_EQ(number(nobs, find_row(nobs, "Label", "Sum of Frequencies Used"), "N"), 1681);
  // Data order of the response; totals per level ("## programs").
  const auto& profile = r.table("ResponseProfile");
  // Read by position, because the order is what is tested. Sorted names would give High, Low,
  // Medium, and a cumulative model fitted in that order would be a different model.
  const struct { const char* level; double count; } kProfile[] = {{"Low", 567}, {"Medium", 446}, {"High", 668}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(text(profile, i, "Outcome"), kProfile[i].level);
    EXPECT_EQ(number(profile, i, "Count"), kProfile[i].count);
  }

  // "## report housing": polr's -2 log L of both models and the tests from
  // the expected information.
  const auto& fit = r.table("FitStatistics");
  const int m2 = find_row(fit, "RowId", "M2LOGL");
  expect_close(number(fit, m2, "InterceptOnly"), 3648.87762105, "-2 log L 0");
  expect_close(number(fit, m2, "InterceptAndCovariates"), 3479.14929906, "-2 log L");
  const auto& global = r.table("GlobalTests");
  // Again the difference of the two values above: 3648.877621 - 3479.149299 = 169.728322.
  expect_close(number(global, find_row(global, "Test", "Likelihood Ratio"), "ChiSq"), 169.728321987, "LR");
  expect_close(number(global, find_row(global, "Test", "Wald"), "ChiSq"), 158.245140732, "Wald");
  expect_close(number(global, find_row(global, "Test", "Wald"), "ProbChiSq"), 1.3933226357e-31, "Wald p");
  const auto& type3 = r.table("Type3Analysis");
  const struct { const char* effect; double df, chisq, p; } kType3[] = {{"Infl", 2, 104.465962238, 2.06778093412e-23},
                                                                       {"Type", 3, 54.6101469864, 8.31531821803e-12},
                                                                       {"Cont", 1, 14.2751478898, 0.000157936403096}};
  for (const auto& k : kType3) {
    const int row = find_row(type3, "Effect", k.effect);
    ASSERT_GE(row, 0) << k.effect;
    EXPECT_EQ(number(type3, row, "DF"), k.df);
    expect_close(number(type3, row, "WaldChiSq"), k.chisq, k.effect);
    // The tolerance is wider because a far tail magnifies errors. With two degrees of freedom p is
    // e^(-x/2), so a relative error in x = 104.466 grows about 52 times in the p-value of Infl.
    expect_close(number(type3, row, "ProbChiSq"), k.p, k.effect, 1e-5);
  }

  // Parameters theta = (zeta, -beta) ("housing est" with the slopes negated,
  // "housing expected se"): polr models logit P(Sat <= k) = zeta_k - eta,
  // the procedure zeta_k + x'theta.
  const auto& pe = r.table("ParameterEstimates");
  // Three response levels need two intercepts, told apart by the level they reach up to. For the
  // reference levels Low, Tower and Low, P(Low) = 1 / (1 + e^0.496135) = 0.378 and P(Low or
  // Medium) = 1 / (1 + e^-0.690708) = 0.666, so Medium has 0.288. The intercepts must rise, or a
  // level would get a negative probability.
  const struct { const char* variable; const char* level; double est, se; } kEstimates[] = {
      {"Intercept", "Low", -0.49613513844868, 0.124540776611875},
      {"Intercept", "Medium", 0.690708260091438, 0.1252121411222},
      {"Infl", "Medium", -0.566393737969712, 0.104963006482506},
      {"Infl", "High", -1.28881911099488, 0.126704850228822},
      {"Type", "Apartment", 0.572350001879875, 0.118747368515901},
      {"Type", "Atrium", 0.366186370358083, 0.156765857179549},
      {"Type", "Terrace", 1.09101465872808, 0.151513706083828},
      {"Cont", "High", -0.360284004329207, 0.0953574596677629}};
  for (const auto& k : kEstimates) {
    const int row = find_row(pe, "Variable", k.variable, "ClassVal0", k.level);
    ASSERT_GE(row, 0) << k.variable << " " << k.level;
    const std::string what = std::string(k.variable) + " " + k.level;
    expect_close(number(pe, row, "Estimate"), k.est, what);
    expect_close(number(pe, row, "StdErr"), k.se, what);
  }

  // Odds ratios exp(theta) with Wald limits ("housing or").
  const auto& odds = r.table("OddsRatios");
  // The classification variables are compared with their reference level, so a ratio is just e to
  // the slope: e^-1.288819 = 0.275596 for Infl High. Shorter level names are padded to the longest
  // of their variable, as in "High   vs" beside "Medium vs", and the lookup needs those blanks.
  const struct { const char* effect; double est, lower, upper; } kOdds[] = {
      {"Infl Medium vs Low", 0.567568553406, 0.462033698361, 0.697209021674},
      {"Infl High   vs Low", 0.275596039339, 0.214991657462, 0.353284298544},
      {"Type Apartment vs Tower", 1.77242736879, 1.40439897622, 2.23689907985},
      {"Type Atrium    vs Tower", 1.44222400541, 1.06070198219, 1.96097501157},
      {"Type Terrace   vs Tower", 2.97729347728, 2.21234547055, 4.00673247822},
      {"Cont High vs Low", 0.697478211108, 0.578578416022, 0.840812310828}};
  for (const auto& k : kOdds) {
    const int row = find_row(odds, "Effect", k.effect);
    ASSERT_GE(row, 0) << k.effect;
    expect_close(number(odds, row, "OddsRatioEst"), k.est, k.effect);
    expect_close(number(odds, row, "LowerCL"), k.lower, k.effect);
    expect_close(number(odds, row, "UpperCL"), k.upper, k.effect);
  }
}

// Cumulative probit and complementary log-log ("housing probit est",
// "housing cloglog est": polr's zeta and -beta, and its -2 log L).
TEST(Housing, CumulativeProbitAndComplementaryLogLog) {
  const Report r = run_program("tests/programs/housing_links.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  // This local array hides the beetles array of the same name. The link text is also what the log
  // is searched for, so it has to be the full wording. The theta values stand in the row order of
  // the table: two intercepts, two slopes for Infl, three for Type and one for Cont.
  const struct { const char* link; double theta[8]; double neg2; } kLinks[] = {
      {"probit",
       {-0.299827920641, 0.426720834746, -0.346422760282, -0.782914645476, 0.34753674436, 0.217887532751,
        0.664173494505, -0.222385829993},
       3479.68884256},
      {"complementary log-log",
       {-0.796208216902, 0.0553758163415, -0.382046981467, -0.915374791164, 0.407197036962, 0.280527686011,
        0.742454745743, -0.20922528303},
       3484.05317036}};
  const auto estimates = r.tables("ParameterEstimates");
  const auto fit = r.tables("FitStatistics");
  ASSERT_EQ(estimates.size(), 2u) << r.log;
  ASSERT_EQ(fit.size(), 2u);
  for (size_t s = 0; s < 2; ++s) {
    const auto& k = kLinks[s];
    // The log names the whole link.
    EXPECT_NE(r.log.find(std::string("fitting the cumulative ") + k.link + " model"), std::string::npos) << r.log;
    // Rows are read by position here, without a check of their names, so a change in the parameter
    // order of the table shows up as wrong estimates.
    for (size_t i = 0; i < 8; ++i)
      expect_close(number(*estimates[s], i, "Estimate"), k.theta[i], std::string(k.link) + " " + std::to_string(i));
    expect_close(number(*fit[s], find_row(*fit[s], "RowId", "M2LOGL"), "InterceptAndCovariates"), k.neg2, k.link);
  }
}

// ---- the examples as a new user runs them -----------------------------------
TEST(Examples, RunWithTheirStandardAnalysis) {
  // These runs check that the usual tables come out, not their numbers, which the tests above
  // compare. Failures do not stop the loop, so one broken example does not hide the state of the
  // next.
  for (const char* name : {"beetles", "birthwt", "housing"}) {
    const Report r = run_program(std::string("examples/") + name + ".vrel", "examples");
    EXPECT_EQ(r.exit_status, 0) << name << "\n" << r.log;
    EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << name << "\n" << r.log;
    // The beetles example asks for its odds ratio per 0.1 unit with Wald
    // limits, which takes the place of the default odds-ratio table.
    const char* odds = std::string(name) == "beetles" ? "CLoddsWald" : "OddsRatios";
    // Exactly one table of each name is asked for, so a table printed twice fails as well as a
    // missing one.
    for (const char* table : {"ModelInfo", "ResponseProfile", "ConvergenceStatus", "FitStatistics", "GlobalTests",
                              "ParameterEstimates", odds})
      EXPECT_EQ(r.tables(table).size(), 1u) << name << " " << table;
    // The JSON tables do not prove that anything was printed, so one title is looked for in the
    // listing too.
    EXPECT_NE(r.listing.find("Analysis of Maximum Likelihood Estimates"), std::string::npos) << name;
  }
}

}  // namespace
