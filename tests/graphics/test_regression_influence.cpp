// Influence statistics of one observation of a weighted least-squares fit
// and the fit statistics of the diagnostics inset, against lm
// (tests/reference/regression_influence_reference.R), with the missing-value
// and singularity guards.
#include <gtest/gtest.h>

#include <cmath>

#include "module/frame/missing.h"
#include "module/graphics/regression_influence.h"

namespace {

// h0, fitted, residual, leverage, stdp, lclm, uclm, stdi, lcl, ucl, press,
// Cook's D, stdr, studentized, rstudent, dffits, covratio, rstudent p-value.
const double kExpected[8][18] = {
    {0.3348623853211010, 1.0362385321100946, 0.1637614678899054, 0.3348623853211008, 0.2937534118434568, 0.3174498273560667, 1.7550272368641133, 0.5864999560683212, -0.3988751610894887, 2.4713522253096687, 0.2462068965517198, 0.0393855873263182, 0.4140049088221052, 0.3955544110716632, 0.3658923638337802, 0.2596155938088758, 2.0535251955549798, 0.7294159839530814},
    {0.2110091743119266, 2.0467889908256862, -0.1467889908256864, 0.4220183486238532, 0.2331848899157030, 1.4762061201830177, 2.6173718614683548, 0.4280429401756722, 0.9994056477108970, 3.0941723339404756, -0.2539682539682510, 0.1056308386075847, 0.2728926031687870, -0.5379002183320293, -0.5033191368427484, -0.4300828096998676, 2.2569350343800556, 0.6361241258296302},
    {0.1330275229357799, 3.0573394495412840, 0.3426605504587158, 0.1330275229357799, 0.1851486238289659, 2.6042970876710037, 3.5103818114115608, 0.5403435429467359, 1.7351664306152537, 4.3795124684673112, 0.3952380952380954, 0.0403208455992615, 0.4726638536980707, 0.7249561136900502, 0.6928303801535309, 0.2713907366275281, 1.3827187894320725, 0.5192722128516675},
    {0.1009174311926606, 4.0678899082568805, -0.2678899082568807, 0.1513761467889908, 0.1612622926537875, 3.6732952932195180, 4.4624845232942398, 0.4447466859883311, 2.9796339715545814, 5.1561458449591759, -0.3156756756756756, 0.0439037356366053, 0.3818226821885934, -0.7016081567531445, -0.6684865596594045, -0.2823343930250640, 1.4298568593752727, 0.5334397589157847},
    {0.1146788990825688, 5.0784403669724769, 0.4215596330275231, 0.1146788990825688, 0.1719061815746779, 4.6578010939923171, 5.4990796399526332, 0.5359504331205053, 3.7670169005436316, 6.3898638334013187, 0.4761658031088085, 0.0504510781575068, 0.4776393997932802, 0.8825897386395927, 0.8637052491800310, 0.3108543211820561, 1.2316078372747958, 0.4272304302159829},
    {0.1743119266055046, 6.0889908256880743, -0.3889908256880741, 0.3486238532110092, 0.2119401745791744, 5.5703919007765554, 6.6075897505995860, 0.4168503368715041, 5.0689947962434143, 7.1089868551327271, -0.5971830985915505, 0.4824725861241109, 0.2897014465766172, -1.3427300080298281, -1.4655487650018904, -1.0721681399221024, 1.0817373703586062, 0.2026687782199277},
    {0.2798165137614680, 7.0995412844036689, 0.8004587155963311, 0.2798165137614678, 0.2685260397859957, 6.4424817353102890, 7.7566008334970453, 0.5742798669130071, 5.6943290721802748, 8.5047534966270604, 1.1114649681528674, 0.6707110030970235, 0.4307956562632926, 1.8580937480648803, 2.6031343491827719, 1.6226007566560199, 0.3604466536872504, 0.0480669388152221},
    {0.4311926605504588, 8.1100917431192663, -0.5100917431192669, 0.2155963302752294, 0.3333384535139681, 7.2944419307735995, 8.9257415554649295, 0.7915155005355398, 6.1733230844939104, 10.0468604017446186, -0.6502923976608198, 0.0884502885928611, 0.6358205237375232, -0.8022574359833670, -0.7751092890542647, -0.4063626795166502, 1.4630650017952262, 0.4733199787929036}};
const double kX[8] = {1, 2, 3, 4, 5, 6, 7, 8};
const double kY[8] = {1.2, 1.9, 3.4, 3.8, 5.5, 5.7, 7.9, 7.6};
const double kW[8] = {1, 2, 1, 1.5, 1, 2, 1, 0.5};
constexpr double kS2 = 0.257691131498471, kT = 2.44691185114497;

InfluenceStatistics everything() {
  InfluenceStatistics s{};
  s.request[0] = 0xE9;
  s.request[1] = 0x35;
  s.request[2] = 0x80;
  close_influence_requests(&s);
  set_influence_fit(&s, kT, 6, 2);
  return s;
}

TEST(RegressionInfluence, AgreesWithLmForAWeightedLine) {
  for (int i = 0; i < 8; ++i) {
    InfluenceStatistics s = everything();
    set_influence_observation(&s, kExpected[i][0], kW[i], 1);
    set_influence_response(&s, kY[i], kExpected[i][1], kS2);
    compute_influence_statistics(&s);
    const double got[16] = {s.residual, s.leverage, s.stdp,  s.lclm,    s.uclm,     s.stdi,   s.lcl,      s.ucl,
                            s.press,    s.cooks_d,  s.stdr,  s.student, s.rstudent, s.dffits, s.covratio, s.rstudent_p};
    for (int j = 0; j < 16; ++j) EXPECT_NEAR(got[j], kExpected[i][j + 2], 1e-9) << "observation " << i << " statistic " << j;
    EXPECT_NEAR(s.one_minus_leverage, 1 - kExpected[i][3], 1e-12);
  }
  (void)kX;
}

TEST(RegressionInfluence, MissingInputsAndSingularLeverage) {
  // A missing prediction leaves everything missing, the residual too.
  InfluenceStatistics s = everything();
  set_influence_observation(&s, 0.3, 1, 1);
  set_influence_response(&s, 1.0, missing_dot(), kS2);
  compute_influence_statistics(&s);
  for (const double* v = &s.residual; v <= &s.rstudent_p; ++v) EXPECT_TRUE(is_missing_value(*v));

  // A missing observed value: leverage, STDP and the mean limits, but no
  // residual group.
  s = everything();
  set_influence_observation(&s, 0.3, 1, 1);
  set_influence_response(&s, missing_dot(), 2.0, kS2);
  compute_influence_statistics(&s);
  EXPECT_DOUBLE_EQ(s.leverage, 0.3);
  EXPECT_DOUBLE_EQ(s.stdp, std::sqrt(0.3 * kS2));
  EXPECT_DOUBLE_EQ(s.uclm, 2.0 + kT * s.stdp);
  EXPECT_TRUE(is_missing_value(s.residual));
  EXPECT_TRUE(is_missing_value(s.press));
  EXPECT_TRUE(is_missing_value(s.stdr));

  // A missing frequency (an observation not in the fit): STDR of a new
  // observation, no PRESS, Cook's D, RSTUDENT, DFFITS or COVRATIO. A
  // frequency of 0 counts as missing.
  s = everything();
  set_influence_observation(&s, 0.3, 2, 0);
  set_influence_response(&s, 1.5, 2.0, kS2);
  compute_influence_statistics(&s);
  EXPECT_DOUBLE_EQ(s.stdr, std::sqrt((1.0 / 2 + 0.6) * kS2));
  for (double v : {s.press, s.cooks_d, s.rstudent, s.dffits, s.covratio}) EXPECT_TRUE(is_missing_value(v));

  // Leverage 1: nothing that divides by 1 - h.
  s = everything();
  set_influence_observation(&s, 1.0, 1, 1);
  set_influence_response(&s, 1.5, 1.5, kS2);
  compute_influence_statistics(&s);
  EXPECT_DOUBLE_EQ(s.residual, 0);
  for (double v : {s.press, s.cooks_d, s.stdr, s.rstudent, s.dffits, s.covratio}) EXPECT_TRUE(is_missing_value(v));

  // A weight of 0 is not a usable weight: no STDI.
  s = everything();
  set_influence_observation(&s, 0.3, 0, 1);
  set_influence_response(&s, 1.5, 2.0, kS2);
  compute_influence_statistics(&s);
  EXPECT_DOUBLE_EQ(s.leverage, 0);
  EXPECT_TRUE(is_missing_value(s.stdi));
}

TEST(RegressionInfluence, RequestClosureIsIdempotentAndFollowsDependencies) {
  InfluenceStatistics s{};
  s.request[0] = 0x08;  // STDI asks for the leverage
  close_influence_requests(&s);
  EXPECT_EQ(s.request[0], 0xCC);
  EXPECT_EQ(s.request[1], 0x90);
  const uint8_t once[3] = {s.request[0], s.request[1], s.request[2]};
  close_influence_requests(&s);
  EXPECT_EQ(s.request[0], once[0]);
  EXPECT_EQ(s.request[1], once[1]);
  EXPECT_EQ(s.request[2], once[2]);
  // Without the leverage bit only the residual is computed.
  InfluenceStatistics r{};
  set_influence_observation(&r, 0.3, 1, 1);
  set_influence_response(&r, 1.5, 2.0, kS2);
  compute_influence_statistics(&r);
  EXPECT_DOUBLE_EQ(r.residual, -0.5);
  EXPECT_TRUE(is_missing_value(r.leverage));
}

TEST(InsetFitStatistics, AgreesWithLmAndGuardsSmallSamples) {
  const double sse = 1.54614678899083, sst = 46.071;
  const InsetFitStatistics f = compute_inset_fit_statistics(8, 2, sse, sst, sse / 6, 6);
  EXPECT_NEAR(f.rsquare, 0.966439912548223, 1e-12);
  EXPECT_NEAR(f.adjrsq, 0.960846564639593, 1e-12);
  EXPECT_NEAR(f.rmse, 0.507632870782095, 1e-12);
  EXPECT_NEAR(f.aic, -9.1494051873684, 1e-10);
  EXPECT_NEAR(f.sbc, -8.99052210400873, 1e-10);
  EXPECT_NEAR(f.cp, 2, 1e-12);  // the model is its own full model: Cp = p
  // n <= p: zeros and missing values instead of divisions by n - p.
  const InsetFitStatistics g = compute_inset_fit_statistics(2, 2, 0.5, 4, 0, 0);
  EXPECT_EQ(g.adjrsq, 0);
  EXPECT_EQ(g.rmse, 0);
  EXPECT_EQ(g.sigmafull, 0);
  for (double v : {g.cp, g.jp, g.pc, g.sp, g.gmsep}) EXPECT_TRUE(is_missing_value(v));
}

}  // namespace
