// End-to-end fits through the optimisation bridge. Expected numbers of the
// adjacent-category logit come from tests/reference/bridge_reference.R
// (VGAM::vglm(acat(reverse = TRUE, parallel = TRUE)), output in
// bridge_reference.out); the cumulative logit sent through the bridge with
// NLO must reproduce the Newton-Raphson fit of the same model.
#include <gtest/gtest.h>

#include <string>

#include "tests/programs/program_support.h"

namespace {

using qor_programs::expect_close;
using qor_programs::number;
using qor_programs::Report;
using qor_programs::run_program;

struct Row {
  double est, se;
};
// "## acat housing": intercepts Low, Medium, then InflMedium, InflHigh,
// TypeApartment, TypeAtrium, TypeTerrace, ContHigh.
const Row kAcat[] = {
    {0.315773402729108, 0.0967430538917087},   {-0.183676595396220, 0.0979519829058238},
    {-0.363317088933461, 0.0679806048394818},  {-0.827663078020617, 0.0835846651523355},
    {0.369839154185632, 0.0775228754168292},   {0.224568059130075, 0.1021569016039071},
    {0.705968606177880, 0.0992025239224917},   {-0.238954131221761, 0.0621818576119734},
};
constexpr double kAcatNeg2LogL = 3479.93043969335;

// Steps of bridge_fits.vrel: the default technique at GCONV=1e-15, then
// NEWRAP, TRUREG, DBLDOG, QUANEW, CONGRA, NMSIMP at GCONV=FCONV=1e-15 (CONGRA,
// whose relative gradient is g'g/f, at GCONV=1e-12); then the cumulative logit
// by Newton-Raphson, through the bridge (NLO) and with NLO=FINITEHESS.
TEST(BridgeFits, AdjacentCategoryLogitMatchesVgamWithEveryTechnique) {
  const Report r = run_program("tests/programs/bridge_fits.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  const auto fits = r.tables("FitStatistics");
  ASSERT_EQ(estimates.size(), 10u);
  const char* names[] = {"NRRIDG", "NEWRAP", "TRUREG", "DBLDOG", "QUANEW", "CONGRA", "NMSIMP"};
  for (size_t step = 0; step < 7; ++step) {
    // GCONV=1e-15 puts every technique with derivatives within 1e-6 of the
    // optimum; the simplex, stopped by FCONV, within 1e-4.
    const double tol = step == 6 ? 1e-4 : 1e-6;
    const auto& t = *estimates[step];
    for (size_t i = 0; i < 8; ++i) {
      expect_close(number(t, i, "Estimate"), kAcat[i].est, std::string(names[step]) + " estimate " + std::to_string(i), tol);
      expect_close(number(t, i, "StdErr"), kAcat[i].se, std::string(names[step]) + " SE " + std::to_string(i), tol);
    }
    expect_close(number(*fits[step], 2, "InterceptAndCovariates"), kAcatNeg2LogL, names[step], 1e-9);
  }
}

TEST(BridgeFits, CumulativeLogitThroughTheBridgeKeepsTheNewtonFit) {
  const Report r = run_program("tests/programs/bridge_fits.vrel", "examples");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 10u);
  const auto& newton = *estimates[7];
  for (size_t step : {8u, 9u}) {
    const double tol = step == 8 ? 1e-8 : 1e-5;  // finite-difference Hessian
    for (size_t i = 0; i < 8; ++i) {
      expect_close(number(*estimates[step], i, "Estimate"), number(newton, i, "Estimate"), "estimate", 1e-7);
      expect_close(number(*estimates[step], i, "StdErr"), number(newton, i, "StdErr"), "SE", tol);
    }
  }
  // The ordered intercepts stay ordered.
  EXPECT_LT(number(*estimates[8], 0, "Estimate"), number(*estimates[8], 1, "Estimate"));
}

TEST(BridgeFits, RefusedNloptionsTechniqueStopsTheStep) {
  const Report r = run_program("tests/programs/nloptions_refused.vrel", "examples");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_EQ(r.step_status(), 3000);
  EXPECT_NE(r.log.find("NLOPTIONS"), std::string::npos) << r.log;
  EXPECT_TRUE(r.tables("ParameterEstimates").empty());
}

}  // namespace
