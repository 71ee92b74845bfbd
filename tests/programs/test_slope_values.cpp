// Cumulative logits with slopes given by values (UNEQUALSLOPES=(effect=values)),
// end to end through slope_values.vrel. Expected numbers from
// tests/reference/slope_values_reference.R (output in
// slope_values_reference.out): VGAM::vglm(cumulative) with a constraint
// matrix cbind(v) per design column, and standard errors from the observed
// information (numDeriv), which the optimiser fit's covariance uses.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::expect_close;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::run_program;
using qor_programs::text;

struct Row {
  double est, se;
};
// Intercepts Low, Medium; InflMedium, InflHigh, TypeApartment, TypeAtrium,
// TypeTerrace, ContHigh.
// "## effect values housing": Infl (1, 0.5) and (1, 2), Cont (1, 2.5).
const Row kEffectValues[] = {
    {-0.8882032197625578, 0.1103789717411609}, {0.4141026933835852, 0.1194029269353535},
    {-0.3342449812814630, 0.1110228702735259}, {-0.4809756825029299, 0.0566880599288815},
    {0.5330111958553213, 0.1184144396134568},  {0.3217231827435726, 0.1534454935107156},
    {1.0741494751623371, 0.1497082667709871},  {-0.0790365488124296, 0.0411170688254665},
};
// "## common values housing": _C_ = (1, 1.5) for every effect.
const Row kCommonValues[] = {
    {-0.553416863527133, 0.0974430004460847}, {0.714669379302852, 0.1359755299150611},
    {-0.410626137037011, 0.0803444817358690}, {-0.906662819124521, 0.0920438963014802},
    {0.378702105660090, 0.0855218040242642},  {0.309657779605361, 0.1106838384024426},
    {0.798648530450231, 0.1161262933851133},  {-0.215616838453929, 0.0708917301889817},
};

// Every row of a parameter estimates table against R's estimate and
// standard error.
void expect_estimates(const qor_json::Value& t, const Row* rows, size_t count, const std::string& name, double se_tol) {
  ASSERT_EQ(t["rows"].size(), count) << name;
  for (size_t i = 0; i < count; ++i) {
    expect_close(number(t, i, "Estimate"), rows[i].est, name + " estimate " + std::to_string(i), 1e-6);
    expect_close(number(t, i, "StdErr"), rows[i].se, name + " SE " + std::to_string(i), se_tol);
  }
}

struct Model {
  const char* name;
  const Row* rows;
  size_t count;
  double neg2;
};

// The fits of a program in order: estimates, standard errors and -2 log L.
void expect_models(const Report& r, const Model* models, size_t count, double se_tol) {
  const auto estimates = r.tables("ParameterEstimates");
  const auto fits = r.tables("FitStatistics");
  ASSERT_GE(estimates.size(), count) << r.log;
  ASSERT_GE(fits.size(), count);
  for (size_t m = 0; m < count; ++m) {
    expect_estimates(*estimates[m], models[m].rows, models[m].count, models[m].name, se_tol);
    expect_close(number(*fits[m], 2, "InterceptAndCovariates"), models[m].neg2, models[m].name, 1e-10);
  }
}

TEST(SlopeValues, CumulativeLogitWithGivenSlopeValuesMatchesVgam) {
  const Report r = run_program("tests/programs/slope_values.vrel", "examples");
  ASSERT_EQ(r.tables("ParameterEstimates").size(), 2u) << r.log;
  const Model models[] = {{"effect values", kEffectValues, std::size(kEffectValues), 3520.10596703002},
                          {"common values", kCommonValues, std::size(kCommonValues), 3496.21673539502}};
  expect_models(r, models, std::size(models), 1e-6);
  // A list of the wrong length stops its step: one value where Cont needs
  // two, five where Infl's two columns need four.
  EXPECT_NE(r.log.find("ERROR: The UNEQUALSLOPES= option needs 2 values for the effect Cont."), std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("ERROR: The UNEQUALSLOPES= option needs 4 values for the effect Infl."), std::string::npos)
      << r.log;
}


// The other links, slope_values_links.vrel. Expected numbers from
// tests/reference/slope_values_links_reference.R (output in
// slope_values_links_reference.out): VGAM::vglm with constraint matrices
// (multinomial, acat(reverse = TRUE), sratio, cumulative), standard errors
// from the observed information (numDeriv), and the association of 500 bins
// of the rounded mean score.
const Row kGlogit[] = {
    {-0.399935644242545, 0.1402099091012338}, {-0.338826956136883, 0.1449177600050390},
    {-0.363558019245380, 0.1269104200966383}, {-0.556238091243384, 0.0823228241986412},
    {0.615698325238193, 0.1496071471086360},  {0.288106122303036, 0.1561900693939074},
    {0.304999813027663, 0.2042728281817085},  {0.543250380507566, 0.1997676207175816},
    {1.319672096775125, 0.1932128763056856},  {0.719349920953856, 0.2103219633405922},
    {-0.043503642398771, 0.0511146131404414},
};
// Reference level Low: the values (v1, v2) go to Medium and High.
const Row kGlogitRefFirst[] = {
    {-0.375571672827833, 0.1570879966247158}, {0.141824266206962, 0.1439649248159181},
    {0.478464153218702, 0.1305118142057321},  {0.673194861763931, 0.0743714348339929},
    {-0.401848051508963, 0.1711075851615659}, {-0.727814242385398, 0.1538817590709023},
    {0.175602572570096, 0.2214955034797293},  {-0.424718075750843, 0.2095914335662633},
    {-0.612074086667226, 0.2041248223723083}, {-1.416217829952259, 0.1985769558840380},
    {0.174391505034447, 0.0488990083301064},
};
const Row kAlogit[] = {
    {0.239458020895465, 0.0956647728479449},  {-0.158597340797922, 0.1007628019316600},
    {-0.467317079538291, 0.0885994626687129}, {-0.514309825700052, 0.0509785350658518},
    {0.366140437472226, 0.0775238620797657},  {0.221184088964145, 0.1020008149290864},
    {0.700269838310811, 0.0989792859171706},  {-0.118789784576606, 0.0343340087720652},
};
const Row kCrlogit[] = {
    {-0.718878613182722, 0.1060790551661238}, {-0.208847297744323, 0.1234654560750310},
    {-0.475327175232312, 0.1066604102716145}, {-0.632996306757529, 0.0706513052008232},
    {0.469925935684324, 0.1049685931970814},  {0.323738936866780, 0.1365562874304517},
    {0.941893281004477, 0.1319490066971613},  {-0.106937870289735, 0.0471732293333299},
};
const Row kCrlogitCommon[] = {
    {-0.569743295625187, 0.0950330861226368}, {-0.120309897210001, 0.1368557559589083},
    {-0.379197049399871, 0.0751932502033306}, {-0.880523812491014, 0.0906257308633076},
    {0.373162872801561, 0.0847124721168617},  {0.303141621299724, 0.1094559907402276},
    {0.753444778234264, 0.1090607402752395},  {-0.199973062443922, 0.0682181519399310},
};

// Percent concordant, discordant, tied; Somers' D, gamma, tau-a, c.
struct Association {
  double values[7];
};

void expect_association(const qor_json::Value& f, const Association& e, const std::string& what) {
  ASSERT_EQ(f["rows"].size(), 4u) << what;
  const double first[3] = {e.values[0], e.values[1], e.values[2]};
  for (size_t r = 0; r < 3; ++r)
    expect_close(number(f, r, "Value1"), first[r], what + " percent " + std::to_string(r), 1e-6);
  EXPECT_EQ(number(f, 3, "Value1"), 929566) << what;
  for (size_t r = 0; r < 4; ++r)
    expect_close(number(f, r, "Value2"), e.values[3 + r], what + " statistic " + std::to_string(r), 1e-6);
}

TEST(SlopeValues, OtherLinksWithGivenSlopeValuesMatchVgam) {
  const Report r = run_program("tests/programs/slope_values_links.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 6u) << r.log;
  const Model models[] = {{"glogit", kGlogit, std::size(kGlogit), 3538.04754156466},
                          {"glogit ref first", kGlogitRefFirst, std::size(kGlogitRefFirst), 3490.155477118},
                          {"alogit", kAlogit, std::size(kAlogit), 3481.23927559458},
                          {"crlogit", kCrlogit, std::size(kCrlogit), 3507.34397575001},
                          {"crlogit common", kCrlogitCommon, std::size(kCrlogitCommon), 3498.9197847553}};
  expect_models(r, models, std::size(models), 1e-5);
  // The parameter table names the response functions of the reference-first
  // generalized logit.
  EXPECT_EQ(text(*estimates[1], 0, "Response"), "Medium");
  EXPECT_EQ(text(*estimates[1], 1, "Response"), "High");

  // LS-means of Cont after the generalized logit: Infl's and Cont's
  // columns enter response function j through their multipliers
  // ("## lsmeans glogit").
  const auto lsmeans = r.tables("LSMeans");
  ASSERT_EQ(lsmeans.size(), 1u);
  const Row means[] = {{-0.146441788978554, 0.0730191058452296}, {-0.189945431377325, 0.0699802759760236},
                       {-0.382568747565588, 0.1029240782691780}, {-0.491327853562515, 0.0909283828064546}};
  ASSERT_EQ((*lsmeans[0])["rows"].size(), std::size(means));
  for (size_t i = 0; i < std::size(means); ++i) {
    expect_close(number(*lsmeans[0], i, "Estimate"), means[i].est, "LS-mean " + std::to_string(i), 1e-6);
    expect_close(number(*lsmeans[0], i, "StdErr"), means[i].se, "LS-mean SE " + std::to_string(i), 1e-5);
  }

  // Association of the mean score: the adjacent-category and
  // continuation-ratio fits, and the cumulative fit with the same values.
  const auto association = r.tables("Association");
  ASSERT_EQ(association.size(), 4u);
  expect_association(*association[0], {{61.983119003922262, 32.157587519336978, 5.859293476740760, 0.298255314845853,
                                        0.316818649297223, 0.196345712586046, 0.649127657422926}},
                     "alogit");
  expect_association(*association[1], {{61.777216464457609, 32.745173554110195, 5.477609981432195, 0.290320429103474,
                                        0.307144613087380, 0.191122064530750, 0.645160214551737}},
                     "crlogit");
  expect_association(*association[2], {{61.659742288336709, 32.271941960011446, 6.068315751651845, 0.293878003283253,
                                        0.312863551457527, 0.193464066173763, 0.646939001641626}},
                     "crlogit common");
  expect_association(*association[3], {{61.580888285500976, 33.094368769942101, 5.324742944556924, 0.284865195155589,
                                        0.300886635025208, 0.187530806492734, 0.642432597577794}},
                     "cumulative");

  // Odds ratios of a slope given by values: response function j's is
  // exp(v_j b), with limits exp(v_j (b -+ z se)).
  const double z = 1.959963984540054;
  struct OddsRow {
    const char* label;
    double v, b, se;
  };
  // ODDSRATIO Infl and Cont after the adjacent-category fit: Infl Medium
  // (1, 0.5), Infl High (1, 2), Cont (1, 2.5).
  const auto wald = r.tables("OddsRatiosWald");
  ASSERT_EQ(wald.size(), 1u);
  const auto& infl = *wald[0];
  const OddsRow infl_rows[] = {{"Sat Low: Infl Medium vs Low", 1, kAlogit[2].est, kAlogit[2].se},
                               {"Sat Medium: Infl Medium vs Low", 0.5, kAlogit[2].est, kAlogit[2].se},
                               {"Sat Low: Infl High vs Low", 1, kAlogit[3].est, kAlogit[3].se},
                               {"Sat Medium: Infl High vs Low", 2, kAlogit[3].est, kAlogit[3].se}};
  ASSERT_EQ(infl["rows"].size(), 8u);
  for (size_t i = 0; i < std::size(infl_rows); ++i) {
    const OddsRow& o = infl_rows[i];
    EXPECT_EQ(text(infl, i, "Effect"), o.label);
    expect_close(number(infl, i, "OddsRatioEst"), std::exp(o.v * o.b), o.label, 1e-6);
    expect_close(number(infl, i, "LowerCL"), std::exp(o.v * (o.b - z * o.se)), o.label, 1e-5);
    expect_close(number(infl, i, "UpperCL"), std::exp(o.v * (o.b + z * o.se)), o.label, 1e-5);
  }
  // Medium vs High takes both columns: exp(v1_j b1 - v2_j b2).
  expect_close(number(infl, 4, "OddsRatioEst"), std::exp(kAlogit[2].est - kAlogit[3].est), "Medium vs High Low", 1e-6);
  expect_close(number(infl, 5, "OddsRatioEst"), std::exp(0.5 * kAlogit[2].est - 2 * kAlogit[3].est),
               "Medium vs High Medium", 1e-6);
  EXPECT_EQ(text(infl, 7, "Effect"), "Sat Medium: Cont High vs Low");
  expect_close(number(infl, 7, "OddsRatioEst"), std::exp(2.5 * kAlogit[7].est), "Cont Medium", 1e-6);
  expect_close(number(infl, 7, "LowerCL"), std::exp(2.5 * (kAlogit[7].est - z * kAlogit[7].se)), "Cont Medium", 1e-5);

  // CLODDS=WALD after the cumulative fit: one row per response function
  // for Infl and Cont, one for Type (equal slopes). Estimates of
  // slope_values_reference.R's "effect values housing" fit.
  const auto clodds = r.tables("CLoddsWald");
  ASSERT_EQ(clodds.size(), 1u);
  const auto& cl = *clodds[0];
  ASSERT_EQ(cl["rows"].size(), 9u);
  const OddsRow cl_rows[] = {{"Low", 1, kEffectValues[2].est, kEffectValues[2].se},
                             {"Medium", 0.5, kEffectValues[2].est, kEffectValues[2].se},
                             {"Low", 1, kEffectValues[3].est, kEffectValues[3].se},
                             {"Medium", 2, kEffectValues[3].est, kEffectValues[3].se}};
  for (size_t i = 0; i < std::size(cl_rows); ++i) {
    const OddsRow& o = cl_rows[i];
    EXPECT_EQ(text(cl, i, "Sat"), o.label) << i;
    expect_close(number(cl, i, "OddsRatioEst"), std::exp(o.v * o.b), "CLODDS " + std::to_string(i), 1e-6);
    expect_close(number(cl, i, "LowerCL"), std::exp(o.v * (o.b - z * o.se)), "CLODDS " + std::to_string(i), 1e-5);
    expect_close(number(cl, i, "UpperCL"), std::exp(o.v * (o.b + z * o.se)), "CLODDS " + std::to_string(i), 1e-5);
  }
  EXPECT_EQ(text(cl, 4, "Sat"), "");
  expect_close(number(cl, 8, "OddsRatioEst"), std::exp(2.5 * kEffectValues[7].est), "CLODDS Cont Medium", 1e-6);
  // CLPARM=WALD names an intercept's response level in the response
  // column only.
  const auto clparm = r.tables("CLparmWald");
  ASSERT_EQ(clparm.size(), 1u);
  EXPECT_EQ(text(*clparm[0], 1, "Sat"), "Medium");
  EXPECT_EQ(text(*clparm[0], 1, "ClassVal0"), "");
  EXPECT_EQ(text(*clparm[0], 2, "ClassVal0"), "Medium");
}


// A BY group whose Medium rows have frequency 0: a list written for the four
// levels found gives the group's response functions (Low, High) the first
// and third value of each column, with a warning per effect. Expected
// values: "## dropped level" of slope_values_links_reference.R (vglm acat
// with those values as constraints).
TEST(SlopeValues, ByGroupThatDropsALevelTakesTheValuesOfItsResponseFunctions) {
  const Report r = run_program("tests/programs/slope_values_by.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 1) << r.log;  // the surplus values warn
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u) << r.log;
  const Row dropped[] = {{0.656282295545521, 0.1088165522237629},  {0.514188108205341, 0.1344315864375124},
                         {-0.221165835091059, 0.0595545288401195}, {-0.443874627040487, 0.0468891865633734},
                         {0.184325585023545, 0.0891135498928876},  {0.196267189675283, 0.1234017591558169},
                         {0.564859291537938, 0.1216884924856257},  {-0.309629810738225, 0.0944228697531059}};
  expect_estimates(*estimates[1], dropped, std::size(dropped), "block 2", 1e-5);
  EXPECT_EQ(text(*estimates[1], 1, "Response"), "High");
  for (const char* effect : {"Infl.", "Cont."})
    EXPECT_NE(r.log.find(std::string("WARNING: The UNEQUALSLOPES= option gives more values than this BY group needs "
                                     "for the effect ") + effect),
              std::string::npos)
        << effect;
}

}  // namespace

namespace {

// CLODDS=PL under EFFECT coding: "## profile odds ratios effect coding" of
// slope_values_links_reference.R (the likelihood maximised under each
// contrast fixed, by optim, and its root by uniroot).
TEST(SlopeValues, ProfileOddsRatiosCombineTheMultipliersOfEveryColumn) {
  const Report r = run_program("tests/programs/slope_values_profile.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto tables = r.tables("CLoddsPL");
  ASSERT_EQ(tables.size(), 1u) << r.log;
  const auto& t = *tables[0];
  const struct {
    const char* effect;
    const char* response;
    double estimate, lower, upper;
  } rows[] = {{"Infl Low    vs High", "Low", 3.31631608117679, 2.48081826574049, 4.45417211233514},
              {"Infl Low    vs High", "Medium", 2.12112574639324, 1.77466893417965, 2.54075688281451},
              {"Infl Medium vs High", "Low", 2.12112574639324, 1.77466893417965, 2.54075688281451},
              {"Infl Medium vs High", "Medium", 1.97587798264074, 1.52620463648459, 2.56287211916978}};
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(text(t, i, "Effect"), rows[i].effect) << i;
    EXPECT_EQ(text(t, i, "Sat"), rows[i].response) << i;
    expect_close(number(t, i, "OddsRatioEst"), rows[i].estimate, "PL estimate " + std::to_string(i), 1e-6);
    expect_close(number(t, i, "LowerCL"), rows[i].lower, "PL lower " + std::to_string(i), 1e-5);
    expect_close(number(t, i, "UpperCL"), rows[i].upper, "PL upper " + std::to_string(i), 1e-5);
  }
}

}  // namespace
