// Result tables of a cumulative logit model (housing satisfaction, reference
// coding, frequencies) against R (tests/reference/glm_reference.R, section
// "report housing": polr estimates with the expected information).
#include <gtest/gtest.h>

#include <cmath>

#include "module/frame/context.h"
#include "module/report/report.h"
#include "tests/report/report_fixture.h"

namespace {

using namespace report_test;
using names_test::ClassDef;
using names_test::FunctionDef;

// Fits a cumulative logit model with three ordered response levels and checks its printed tables
// against reference values. The harness supplies the data and the fit, while the hand-built spec
// supplies the class levels and effects that the report uses to label rows and group columns for
// the joint tests. Both describe the same eight parameters, so their column order must agree. The
// spec is attached to the context and the tables are defined before the fit is run and printed.
TEST(Ordinal, InterceptRowsShowTheirResponseLevelsAndTestsMatchR) {
  fit_test::Layout layout;
  // Three response levels need two cumulative intercepts. Reference coding gives each effect one
  // column less than its levels: 2 + 3 + 1 = 6 slopes.
  layout.intercepts = 2;
  layout.slopes = 6;
  fit_test::Harness h(layout, fit_test::housing());
  h.set_names({"Intercept_Low", "Intercept_Medium", "InflMedium", "InflHigh", "TypeApartment", "TypeAtrium",
               "TypeTerrace", "ContHigh"});
  names_test::SpecFixture spec;
  const int32_t infl = spec.add_class(ClassDef("Infl", {"Low", "Medium", "High"}, 0, kParamReference, kRefFirst));
  const int32_t type =
      spec.add_class(ClassDef("Type", {"Tower", "Apartment", "Atrium", "Terrace"}, 0, kParamReference, kRefFirst));
  const int32_t cont = spec.add_class(ClassDef("Cont", {"Low", "High"}, 0, kParamReference, kRefFirst));
  // The response is a class but belongs to no effect. Being added fourth, it is the classes[3]
  // that response_variable points to below.
  spec.add_class(ClassDef("Sat", {"Low", "Medium", "High"}));
  spec.add_function(FunctionDef({infl}));
  spec.add_function(FunctionDef({type}));
  spec.add_function(FunctionDef({cont}));
  spec.finish(true);
  static const char* const kNames[] = {"Infl", "Type", "Cont"};
  for (int32_t i = 0; i < 3; ++i) spec.spec.functions[i].name = const_cast<char*>(kNames[i]);
  ProcedureContext* c = h.context();
  c->design->spec = &spec.spec;
  c->response_variable = &spec.spec.classes[3];
  // A very small gradient limit keeps the iterations going until the estimates agree closely with
  // the reference; stopping earlier could leave differences in the later digits.
  c->gconv = 1e-18;
  define_fit_tables(c);
  ASSERT_EQ(h.fit(), 0);
  print_fit_results(c, c->covariance, 0);

  const auto* pe = find_block("Vrel.Pelkanor.ParameterEstimates");
  ASSERT_NE(pe, nullptr);
  ASSERT_EQ(pe->rows.size(), 8u);
  const char* variables[8] = {"Intercept", "Intercept", "Infl", "Infl", "Type", "Type", "Type", "Cont"};
  // An intercept row shows the response level it cumulates up to. High has no row, because the
  // probability of being at or below the last level is 1.
  const char* levels[8] = {"Low", "Medium", "Medium", "High", "Apartment", "Atrium", "Terrace", "High"};
  const double est[8] = {-0.496135138449, 0.690708260091, -0.56639373797, -1.28881911099,
                         0.57235000188,   0.366186370358, 1.09101465873,  -0.360284004329};
  const double se[8] = {0.124540776612, 0.125212141122, 0.104963006483, 0.126704850229,
                        0.118747368516, 0.15676585718,  0.151513706084, 0.0953574596678};
  for (size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text(*pe, i, "Variable"), variables[i]);
    EXPECT_EQ(text(*pe, i, "ClassVal0"), levels[i]);
    EXPECT_REL(number(*pe, i, "Estimate"), est[i]);
    EXPECT_REL(number(*pe, i, "StdErr"), se[i]);
  }
  const auto* gt = find_block("Vrel.Pelkanor.GlobalTests");
  ASSERT_NE(gt, nullptr);
  // This is the drop in -2 Log L, 3648.878 - 3479.149 = 169.728.
  EXPECT_REL(number(*gt, 0, "ChiSq"), 169.728321987);
  EXPECT_EQ(number(*gt, 0, "DF"), 6);
  EXPECT_REL(number(*gt, 2, "ChiSq"), 158.245140732);
  EXPECT_REL(number(*gt, 2, "ProbChiSq"), 1.3933226357e-31);
  const auto* t3 = find_block("Vrel.Pelkanor.Type3Analysis");
  ASSERT_NE(t3, nullptr);
  const double wald[3][3] = {{104.465962238, 2, 2.06778093412e-23},
                             {54.6101469864, 3, 8.31531821803e-12},
                             {14.2751478898, 1, 0.000157936403096}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_REL(number(*t3, i, "WaldChiSq"), wald[i][0]);
    EXPECT_EQ(number(*t3, i, "DF"), wald[i][1]);
    EXPECT_REL(number(*t3, i, "ProbChiSq"), wald[i][2]);
  }
  // Intercept-only columns count both intercepts: AIC = L0 + 4.
  const auto* fs = find_block("Vrel.Pelkanor.FitStatistics");
  ASSERT_NE(fs, nullptr);
  EXPECT_REL(number(*fs, 0, "InterceptOnly"), 3648.87762105 + 4);
  // The full model counts all eight parameters, so AIC adds 2 x 8 = 16.
  EXPECT_REL(number(*fs, 0, "InterceptAndCovariates"), 3479.14929906 + 16);
  // Small p-values print as "<.0001".
  const std::string listing = host::output::render_listing(*t3, 100);
  // Infl and Type fall below the printing limit; Cont, at 0.000158, does not.
  EXPECT_NE(listing.find("<.0001"), std::string::npos) << listing;
}

}  // namespace
