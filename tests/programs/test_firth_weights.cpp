// Firth's penalised fits with weights of every scale, and their
// profile-likelihood limits, against R (tests/reference/firth_weights_reference.R,
// output firth_weights_reference.out). Each case runs one program whose BY
// groups hold the same data with the weights times 10^k.
//
// FirthWeights: the endometrial data (HG ~ NV + PI + EH, weights 1-4) and a
// nearly separated sample (y ~ x + z, weights 1-4), logit and probit, with
// ridging, with step halving and (logit) through the optimiser, k in -4,
// -3, -2, -1, 0, 2: every fit and
// its intercept-only fit converge within MAXITER=25 to R's penalised
// optimum, the likelihood-ratio chi-square is not negative, and no
// iteration (ITPRINT) raises the penalised -2 log L.
//
// FirthProfile: the endometrial data under the three links, with Fisher
// scoring (the penalty on the expected information) and Newton-Raphson (on
// the observed one), k in -2, 0, 2: every profile-likelihood limit of the
// parameters (and of the odds ratios under the logit link) is R's profile of
// the penalised likelihood that route fitted. At k = -2 the penalised
// likelihood is not concave and its profile has more than one valley: NV's
// upper limit under the logit link and under the complementary log-log
// with Fisher scoring is where the lowest valley crosses the level, farther
// than the valley that holds the estimate reaches (R's "any" lines; the
// same limits by `Rscript penlink.R sc8.csv logit` and `... cloglog`, sc8.csv
// being these data with the weights times 0.01).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

using qor_programs::g17;

// Writes `name`.csv into `work`: the data of tests/programs/data/`source`
// once per k, with k in front and the last column (the weight) times 10^k.
void write_scaled(const std::string& work, const std::string& name, const std::string& source,
                  const std::vector<int>& scales) {
  const auto data = qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/" + source);
  std::string out = "k";
  for (const auto& h : data.header) out += "," + h;
  out += "\n";
  for (int k : scales)
    for (const auto& row : data.rows) {
      out += std::to_string(k);
      for (size_t i = 0; i + 1 < row.size(); ++i) out += "," + row[i];
      out += "," + g17(std::stod(row.back()) * std::pow(10.0, k)) + "\n";
    }
  qor_test::write_file(work + "/" + name + ".csv", out);
}

Report run(const std::string& work, const std::string& body) {
  qor_test::write_file(work + "/f.vrel", body);
  return qor_programs::run_with_report(work + "/f.vrel", work, work + "/f.json");
}

// The tables of one name, one per BY group in BY order.
std::vector<const qor_json::Value*> per_group(const Report& r, const std::string& name) { return r.tables(name); }

double fit_statistic(const qor_json::Value& fit, const char* column) {
  const int row = qor_programs::find_row(fit, "Criterion", "-2 Log L");
  return row < 0 ? NAN : number(fit, static_cast<size_t>(row), column);
}

// ---- Fits ----------------------------------------------------------------------

struct WeightsCase {
  const char* name;
  bool separated;
  bool probit;
  bool halving;  // RIDGING=NONE
  bool nlo;      // the fit through the optimiser (logit only: there the
                 // observed information is the expected one)
};

const WeightsCase kWeightsCases[] = {
    {"endo_logit", false, false, false, false}, {"endo_logit_halving", false, false, true, false},
    {"endo_probit", false, true, false, false}, {"endo_probit_halving", false, true, true, false},
    {"sep_logit", true, false, false, false},   {"sep_logit_halving", true, false, true, false},
    {"sep_probit", true, true, false, false},   {"sep_probit_halving", true, true, true, false},
    {"endo_logit_nlo", false, false, false, true}, {"sep_logit_nlo", true, false, false, true},
};

const std::vector<int> kFitScales = {-4, -3, -2, -1, 0, 2};

// R's penalised optimum per scale: estimates, penalised -2 log L, the
// intercept-only penalised -2 log L and the standard errors from the
// inverse information ("opt" lines of the reference output).
struct Optimum {
  std::vector<double> estimates;
  double neg2, null;
  std::vector<double> se;
};

const std::vector<Optimum>& optima(bool separated, bool probit) {
  static const std::vector<Optimum> endo_logit = {
      {{0.000697514898, 0.007372462676, -2.250138216e-05, -0.002856930718}, 19.99476473, 19.99479079, {57.31714256, 43.39545878, 1.536951865, 25.16930983}},  // k -4
      {{0.00898498961, 0.07065600319, -0.0002359350959, -0.02824597809}, 11.01908398, 11.02159936, {18.13068469, 13.72612311, 0.4861676859, 7.963185135}},  // k -3
      {{0.2059805398, 0.5069148294, -0.002780356932, -0.2629366426}, 3.969097595, 4.161840237, {5.831250576, 4.40812968, 0.1563467206, 2.592951168}},  // k -2
      {{2.099038788, 1.740136551, -0.01885332397, -1.522644516}, 11.11949645, 18.09007803, {2.325602154, 1.859753983, 0.06223741543, 1.170529658}},  // k -1
      {{3.378896019, 4.005921236, -0.03755295265, -2.222043042}, 140.3215725, 239.4627029, {0.9026865941, 1.464410208, 0.02535743713, 0.4567020976}},  // k 0
      {{3.557107695, 8.639376378, -0.04041026939, -2.317067727}, 15047.04555, 25582.36453, {0.09332974139, 1.414730306, 0.002649730457, 0.04699964146}},  // k 2
  };
  static const std::vector<Optimum> endo_probit = {
      {{0.000785050382, 0.008064574341, -2.48124468e-05, -0.003133225932}, 16.25589595, 16.25594146, {35.91827948, 27.19412258, 0.9631439993, 15.77258902}},  // k -4
      {{0.01137920203, 0.07501009431, -0.0002671107172, -0.03065489798}, 7.278227575, 7.282511404, {11.36392842, 8.602971215, 0.304718622, 4.991815822}},  // k -3
      {{0.2273588164, 0.4607581539, -0.002935438122, -0.2495013086}, 0.1297943013, 0.412852613, {3.668274523, 2.776532898, 0.09837820622, 1.635650535}},  // k -2
      {{1.24823472, 1.240287928, -0.01175693331, -0.9136420114}, 6.63315233, 14.29967953, {1.367559818, 1.107173584, 0.03660974845, 0.6688700766}},  // k -1
      {{1.782059501, 2.206799819, -0.0181226531, -1.2123358}, 136.8459223, 235.6559475, {0.4924958248, 0.6659212351, 0.01373396905, 0.2441822574}},  // k 0
      {{1.860686941, 3.683835977, -0.01937863334, -1.252574464}, 15233.08198, 25578.5555, {0.05061670796, 0.4101877743, 0.001438339023, 0.0249368295}},  // k 2
  };
  static const std::vector<Optimum> sep_logit = {
      {{-0.01319242491, 0.002365217142, -0.0005157754735}, 14.81987482, 14.81992275, {32.50661555, 5.364346096, 18.96938568}},  // k -4
      {{-0.1270459804, 0.02282314728, -0.004818381286}, 8.095490844, 8.100114719, {10.28959715, 1.698055915, 6.002238779}},  // k -3
      {{-0.9825013715, 0.1788454567, -0.03027256342}, 2.720500498, 3.07177258, {3.441811863, 0.5695805791, 1.966990653}},  // k -2
      {{-4.979174906, 0.9595599325, 0.184183671}, 2.607488044, 14.95715803, {2.485726385, 0.461376751, 1.050450605}},  // k -1
      {{-65.58588992, 12.501866, 7.047637112}, 6.096685113, 195.9787784, {31.81298063, 6.028846403, 3.793424343}},  // k 0
      {{-209.6276869, 39.98789643, 22.25535895}, 5.609669194, 20854.38784, {29.55762318, 5.589042185, 3.467559816}},  // k 2
  };
  static const std::vector<Optimum> sep_probit = {
      {{-0.01443555186, 0.002588550977, -0.0005628391925}, 12.01570406, 12.01578777, {20.37066205, 3.361632524, 11.88735681}},  // k -4
      {{-0.1352000814, 0.02432571387, -0.00499464947}, 5.288112011, 5.295979057, {6.452190641, 1.064801311, 3.76283593}},  // k -3
      {{-0.8754287518, 0.1603133822, -0.02166362413}, -0.2399994905, 0.2676094863, {2.18068794, 0.3613696779, 1.242024855}},  // k -2
      {{-2.898975683, 0.5532302936, 0.07987757477}, -1.041622763, 12.15288843, {1.284993278, 0.2338112023, 0.5827016748}},  // k -1
      {{-44.25930023, 8.442894871, 4.740327686}, 2.122988034, 193.1744691, {18.84259814, 3.571356905, 2.240327969}},  // k 0
      {{-97.05603185, 18.5170556, 10.27509889}, -1.507695764, 20851.58353, {9.705686934, 1.8353817, 1.137086676}},  // k 2
  };
  if (separated) return probit ? sep_probit : sep_logit;
  return probit ? endo_probit : endo_logit;
}

class FirthWeights : public ::testing::TestWithParam<WeightsCase> {};

TEST_P(FirthWeights, EveryScaleReachesThePenalisedOptimum) {
  const WeightsCase& c = GetParam();
  const std::string work = qor_test::make_temp_dir();
  write_scaled(work, "d", c.separated ? "firth_weights_separated.csv" : "firth_weights_endometrial.csv", kFitScales);
  const std::string model = c.separated ? "y(event='1') = x z" : "HG(event='1') = NV PI EH";
  const Report r = run(work, "proc pelkanor data=d;\n  by k;\n  weight w;\n  model " + model +
                                 " / firth gconv=1e-12 itprint" + (c.probit ? " link=probit" : "") +
                                 (c.halving ? " ridging=none" : "") + (c.nlo ? " nlo" : "") + ";\nrun;\n");
  EXPECT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  // The intercept-only fit's and the model's status rows: all converged.
  for (const auto* status : per_group(r, "ConvergenceStatus"))
    EXPECT_EQ(number(*status, 0, "Status"), 0) << text(*status, 0, "Reason");
  // No accepted iteration raises the penalised -2 log L beyond rounding.
  for (const auto* history : per_group(r, "IterHistory")) {
    const auto& rows = (*history)["rows"];
    for (size_t i = 1; i < rows.size(); ++i) {
      const double before = number(*history, i - 1, "Neg2LogLike"), after = number(*history, i, "Neg2LogLike");
      EXPECT_LE(after - before, 1e-12 * std::fabs(before)) << "iteration " << i;
    }
  }
  const auto estimates = per_group(r, "ParameterEstimates");
  const auto fits = per_group(r, "FitStatistics");
  const auto globals = per_group(r, "GlobalTests");
  const auto& R = optima(c.separated, c.probit);
  ASSERT_EQ(estimates.size(), kFitScales.size()) << r.log;
  ASSERT_EQ(fits.size(), kFitScales.size());
  ASSERT_EQ(globals.size(), kFitScales.size());
  for (size_t g = 0; g < kFitScales.size(); ++g) {
    const std::string where = "k " + std::to_string(kFitScales[g]);
    const auto& t = *estimates[g];
    ASSERT_EQ(t["rows"].size(), R[g].estimates.size()) << where;
    // Estimates within 1e-6 of R's, or within what GCONV=1e-12 leaves
    // them from the optimum: g'H^-1g below 1e-12 |-2 log L| / 2 puts them
    // within sqrt(1e-12 |-2 log L|) standard errors.
    const double neg2 = fit_statistic(*fits[g], "InterceptAndCovariates");
    for (size_t i = 0; i < R[g].estimates.size(); ++i) {
      const double expected = R[g].estimates[i];
      const double tolerance = std::max(1e-6 * std::fabs(expected),
                                         std::sqrt(1e-12 * std::fabs(neg2)) * number(t, i, "StdErr"));
      EXPECT_NEAR(number(t, i, "Estimate"), expected, tolerance) << where << " row " << i;
      // The standard errors come from the information, not from the
      // penalised Hessian the steps took.
      EXPECT_NEAR(number(t, i, "StdErr"), R[g].se[i], 1e-5 * R[g].se[i]) << where << " row " << i;
    }
    const double null = fit_statistic(*fits[g], "InterceptOnly");
    EXPECT_NEAR(neg2, R[g].neg2, 1e-6 * std::fabs(R[g].neg2)) << where;
    EXPECT_NEAR(null, R[g].null, 1e-6 * std::fabs(R[g].null)) << where;
    const int lr = qor_programs::find_row(*globals[g], "Test", "Likelihood Ratio");
    ASSERT_GE(lr, 0) << where;
    EXPECT_GE(number(*globals[g], static_cast<size_t>(lr), "ChiSq"), 0.0) << where;
  }
  std::filesystem::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirthWeights, ::testing::ValuesIn(kWeightsCases),
                         [](const ::testing::TestParamInfo<WeightsCase>& info) { return std::string(info.param.name); });

// An intercept-only fit that stops at MAXITER says so in the log, as the
// model fit does.
TEST(FirthWeights, InterceptOnlyFitThatStopsShortIsLogged) {
  const std::string work = qor_test::make_temp_dir();
  write_scaled(work, "d", "firth_weights_endometrial.csv", {-2});
  const Report r = run(work, "proc pelkanor data=d;\n  weight w;\n  model HG(event='1') = NV PI EH / firth maxiter=1;\nrun;\n");
  qor_programs::expect_in_order(
      r.log,
      {"The maximum number of iterations (1) was reached before the intercept-only model converged.",
       "The intercept-only results are based on the last iteration; the validity of its fit statistics is questionable for PELKANOR."},
      "log");
  std::filesystem::remove_all(work);
}

// ---- Profile-likelihood limits ------------------------------------------------

struct ProfileCase {
  const char* name;
  const char* link;
  bool newton;         // the penalty on the observed information
  const char* options;  // the route's options
};

const ProfileCase kProfileCases[] = {
    {"logit", "logit", false, ""},
    {"logit_newton", "logit", true, " technique=newton"},
    {"logit_nlo", "logit", true, " nlo"},
    {"probit", "probit", false, ""},
    {"probit_newton", "probit", true, " technique=newton"},
    {"cloglog", "cloglog", false, ""},
    {"cloglog_newton", "cloglog", true, " technique=newton"},
};

const std::vector<int> kProfileScales = {-2, 0, 2};

// R's limits per scale: lower and upper of Intercept, NV, PI and EH ("pl"
// lines of the reference output, its "any" lines at k -2, and the "seeded"
// line of firth_weights_seeded_reference.out).
const std::vector<std::vector<double>>& limits(const std::string& link, bool observed) {
  static const std::vector<std::vector<double>> logit = {
      {-7.011030482, 8.635877038, -4.145348128, 6.175712028, -0.220851238, 0.1847169741, -5.207162781, 2.718316885},  // k -2
      {1.698985212, 5.303526715, 1.91832015, 8.875008948, -0.09172920061, 0.01039073226, -3.192321166, -1.385087861},  // k 0
      {3.375385734, 3.741307958, 6.727386838, 13.47326962, -0.04563651106, -0.03524641121, -2.409876113, -2.225622207},  // k 2
  };
  static const std::vector<std::vector<double>> probit_expected = {
      {-4.346608945, 5.827510035, -2.775803439, 3.948897422, -0.1355031552, 0.1228607045, -3.326798193, 1.689055596},  // k -2
      {0.867821766, 2.761078854, 1.169272534, 3.968242666, -0.04269879067, 0.005874257718, -1.700886508, -0.7656710423},  // k 0
      {1.765025912, 1.956972644, 3.100942688, 4.917314276, -0.02184665044, -0.01691445106, -1.300171525, -1.205385799},  // k 2
  };
  static const std::vector<std::vector<double>> probit_observed = {
      {-5.931286704, 8.61237112, -4.12489486, 5.222994756, -0.1958706573, 0.1797610556, -4.739677041, 2.440657589},  // k -2
      {0.8856227708, 2.795803079, 1.179834949, 4.003457798, -0.04340582392, 0.005500169979, -1.717916194, -0.774198118},  // k 0
      {1.765301627, 1.957265578, 3.102350604, 4.923983824, -0.0218532929, -0.01692077155, -1.300312117, -1.205517583},  // k 2
  };
  static const std::vector<std::vector<double>> cloglog_expected = {
      {-5.851241868, 6.123935437, -2.889653722, 4.546509237, -0.1710391751, 0.1209252046, -3.830615891, 1.878867617},  // k -2
      {1.344868438, 4.351225049, 1.07826611, 3.663769231, -0.08160521404, 0.002111001358, -2.817098035, -1.26803034},  // k 0
      {2.802701531, 3.10411295, 2.772285034, 3.718100806, -0.04686920674, -0.03836466743, -2.142656744, -1.986531007},  // k 2
  };
  static const std::vector<std::vector<double>> cloglog_observed = {
      // k -2; the Intercept's lower limit is the "seeded" line of
      // firth_weights_seeded_reference.R: the valley of the estimate crosses
      // at -8.907853601, and from the crossing points of the fit's other
      // limits the profile is below the level there and crosses it farther.
      {-9.226171406, 10.72071763, -3.925348478, 6.65948676, -0.2455573709, 0.233827838, -6.247161212, 2.905137258},
      {1.361168614, 4.386100942, 1.080131698, 3.682993664, -0.08158785384, 0.002579983472, -2.837255582, -1.276823118},  // k 0
      {2.802931577, 3.104362541, 2.774070978, 3.72396736, -0.04686597772, -0.03836103549, -2.142806471, -1.986667613},  // k 2
  };
  if (link == "logit") return logit;
  if (link == "probit") return observed ? probit_observed : probit_expected;
  return observed ? cloglog_observed : cloglog_expected;
}

class FirthProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(FirthProfile, LimitsProfileThePenaltyTheFitUsed) {
  const ProfileCase& c = GetParam();
  const bool logit = std::string(c.link) == "logit";
  const std::string work = qor_test::make_temp_dir();
  write_scaled(work, "d", "firth_weights_endometrial.csv", kProfileScales);
  const Report r =
      run(work, std::string("proc pelkanor data=d;\n  by k;\n  weight w;\n  model HG(event='1') = NV PI EH / firth link=") +
                    c.link + " clparm=pl plconv=1e-8 gconv=1e-12" + (logit ? " clodds=pl" : "") +
                    c.options + ";\nrun;\n");
  EXPECT_EQ(r.exit_status, 0) << r.log;
  EXPECT_EQ(r.log.find("WARNING"), std::string::npos) << r.log;
  const auto parameters = per_group(r, "ClparmPL");
  const auto odds = per_group(r, "CLoddsPL");
  const auto& R = limits(c.link, c.newton);
  ASSERT_EQ(parameters.size(), kProfileScales.size()) << r.log;
  ASSERT_EQ(odds.size(), logit ? kProfileScales.size() : 0u);
  for (size_t g = 0; g < kProfileScales.size(); ++g) {
    const std::string where = "k " + std::to_string(kProfileScales[g]);
    const auto& t = *parameters[g];
    ASSERT_EQ(t["rows"].size(), 4u) << where;
    for (size_t i = 0; i < 4; ++i) {
      const double lower = R[g][2 * i], upper = R[g][2 * i + 1];
      EXPECT_NEAR(number(t, i, "LowerCL"), lower, 1e-4 * std::fabs(lower)) << where << " " << text(t, i, "Parameter");
      EXPECT_NEAR(number(t, i, "UpperCL"), upper, 1e-4 * std::fabs(upper)) << where << " " << text(t, i, "Parameter");
      if (!logit || i == 0) continue;
      // The odds ratio per unit of NV, PI and EH: exp of the slope's limits.
      const auto& o = *odds[g];
      EXPECT_NEAR(number(o, i - 1, "LowerCL"), std::exp(lower), 1e-4 * std::exp(lower)) << where << " odds ratio " << i;
      EXPECT_NEAR(number(o, i - 1, "UpperCL"), std::exp(upper), 1e-4 * std::exp(upper)) << where << " odds ratio " << i;
    }
  }
  std::filesystem::remove_all(work);
}

INSTANTIATE_TEST_SUITE_P(Cases, FirthProfile, ::testing::ValuesIn(kProfileCases),
                         [](const ::testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

}  // namespace
