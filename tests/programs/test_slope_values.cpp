// Cumulative logits with slopes given by values (UNEQUALSLOPES=(effect=values)),
// end to end through slope_values.vrel. Expected numbers from
// tests/reference/slope_values_reference.R (output in
// slope_values_reference.out): VGAM::vglm(cumulative) with a constraint
// matrix cbind(v) per design column, and standard errors from the observed
// information (numDeriv), which the optimiser fit's covariance uses.
#include <gtest/gtest.h>

#include <iterator>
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

TEST(SlopeValues, CumulativeLogitWithGivenSlopeValuesMatchesVgam) {
  const Report r = run_program("tests/programs/slope_values.vrel", "examples");
  const auto estimates = r.tables("ParameterEstimates");
  const auto fits = r.tables("FitStatistics");
  ASSERT_EQ(estimates.size(), 2u) << r.log;
  ASSERT_EQ(fits.size(), 2u);
  struct Model {
    const char* name;
    const Row* rows;
    size_t count;
    double neg2;
  } models[] = {{"effect values", kEffectValues, std::size(kEffectValues), 3520.10596703002},
                {"common values", kCommonValues, std::size(kCommonValues), 3496.21673539502}};
  for (size_t m = 0; m < 2; ++m) {
    const auto& t = *estimates[m];
    ASSERT_EQ(t["rows"].size(), models[m].count) << models[m].name;
    for (size_t i = 0; i < models[m].count; ++i) {
      expect_close(number(t, i, "Estimate"), models[m].rows[i].est,
                   std::string(models[m].name) + " estimate " + std::to_string(i), 1e-6);
      expect_close(number(t, i, "StdErr"), models[m].rows[i].se, std::string(models[m].name) + " SE " + std::to_string(i),
                   1e-6);
    }
    expect_close(number(*fits[m], 2, "InterceptAndCovariates"), models[m].neg2, models[m].name, 1e-10);
  }
  // A list of the wrong length stops its step: one value where Cont needs
  // two, five where Infl's two columns need four.
  EXPECT_NE(r.log.find("ERROR: The UNEQUALSLOPES= option needs 2 values for the effect Cont."), std::string::npos)
      << r.log;
  EXPECT_NE(r.log.find("ERROR: The UNEQUALSLOPES= option needs 4 values for the effect Infl."), std::string::npos)
      << r.log;
}

}  // namespace
