// What print_fit_results shows by print mode and request, the R-square
// factoid and the criteria with the binomial constant, against R
// (tests/reference/glm_reference.R, "report rsquare" and "report beetles").
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "module/frame/context.h"
#include "module/report/report.h"
#include "tests/report/report_fixture.h"
#include "module/report/report_fields.h"

namespace {

using namespace report_test;

// Checks which tables print_fit_results emits for each print mode and request, and the numbers
// that appear only on request. The tests set flags on the context, fit, print, and then inspect
// the blocks emitted. The block list also holds output from before the printing, so shown() takes
// a start index and collects the names of tables and factoids from there on, leaving out other
// kinds such as notes.
std::set<std::string> shown(size_t from = 0) {
  std::set<std::string> s;
  const auto& blocks = host::output::emitted_blocks();
  for (size_t i = from; i < blocks.size(); ++i)
    if (const auto& b = blocks[i]; b.kind == host::output::Block::kTable || b.kind == host::output::Block::kFactoid) s.insert(b.name);
  return s;
}

TEST(PrintModes, TablesShownByModeAndSelection) {
  struct Case {
    const char* what;
    int32_t mode;
    bool noprint, stepping;
    std::set<std::string> tables;
  };
  const std::set<std::string> all = {"FitStatistics", "GlobalTests", "ModelANOVA", "ParameterEstimates", "OddsRatios"};
  // During stepping, modes 0 and 1 split the full set without overlap: two tables at a step, the
  // other three for the final model. The sets are compared whole, so an extra table fails as well
  // as a missing one.
  const Case cases[] = {
      {"ordinary fit", 0, false, false, all},
      {"NOPRINT", 0, true, false, {}},
      {"selection step", 0, false, true, {"FitStatistics", "GlobalTests"}},
      {"final model", 1, false, true, {"ModelANOVA", "ParameterEstimates", "OddsRatios"}},
      {"final model with DETAILS", 2, false, true, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    BirthWeight bw;
    ProcedureContext* c = bw.c();
    ASSERT_EQ(bw.harness->fit(), 0);
    // Counting after the fit leaves out what the fit itself emitted, such as its convergence
    // status.
    const size_t before = host::output::emitted_blocks().size();
    c->noprint = k.noprint;
    c->any_stepping = k.stepping;
    print_fit_results(c, c->covariance, k.mode);
    EXPECT_EQ(shown(before), k.tables);
  }
}

TEST(PrintModes, AModelWithoutSlopesShowsOnlyItsIntercept) {
  std::vector<fit_test::Obs> data = fit_test::birthwt();
  // Without covariates each observation keeps its response, which matches a layout without slopes
  // and a spec without effects.
  for (auto& o : data) o.x.clear();
  fit_test::Harness h(fit_test::Layout{}, data);
  names_test::SpecFixture spec;
  spec.finish(true);
  ProcedureContext* c = h.context();
  c->design->spec = &spec.spec;
  define_fit_tables(c);
  ASSERT_EQ(h.fit(), 0);
  print_fit_results(c, c->covariance, 0);
  std::set<std::string> s = shown();
  // shown() starts at the first block here, so the convergence status has to be removed before
  // comparing.
  s.erase("ConvergenceStatus");
  EXPECT_EQ(s, (std::set<std::string>{"ParameterEstimates"}));
  const auto* pe = find_block("Vrel.Pelkanor.ParameterEstimates");
  ASSERT_EQ(pe->rows.size(), 1u);
  EXPECT_EQ(text(*pe, 0, "Variable"), "Intercept");
  EXPECT_EQ(column_index(*pe, "ClassVal0"), -1);
}

TEST(PrintModes, RSquareFactoidMatchesR) {
  BirthWeight bw;
  ProcedureContext* c = bw.c();
  c->rsquare = 1;
  ASSERT_EQ(bw.harness->fit(), 0);
  print_fit_results(c, c->covariance, 0);
  const host::output::Block* f = nullptr;
  for (const auto& b : host::output::emitted_blocks())
    if (b.name == "RSquare") f = &b;
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->entries.size(), 2u);
  // With the likelihood ratio 20.0948 and 189 observations, R-square is 1 - exp(-20.0948 / 189) =
  // 0.1009. The second entry divides it by its maximum, 1 - exp(-234.672 / 189) = 0.7111, giving
  // 0.1418.
  EXPECT_REL(f->entries[0].values.at(0).number, 0.100864461713);
  EXPECT_REL(f->entries[1].values.at(0).number, 0.141844242773);
  EXPECT_EQ(f->entries[1].decimals, 4);
}

TEST(PrintModes, EventsTrialsCriteriaWithTheBinomialConstant) {
  fit_test::Layout layout;
  layout.slopes = 1;
  layout.events_trials = true;
  fit_test::Harness h(layout, fit_test::beetles());
  names_test::SpecFixture spec;
  spec.add_other("dose");
  // The effect refers to dose by its index, 0, among the variables that are not classes.
  spec.add_function(names_test::FunctionDef({}, {}, {0}));
  spec.finish(true);
  spec.spec.functions[0].name = const_cast<char*>("dose");
  ProcedureContext* c = h.context();
  c->design->spec = &spec.spec;
  c->gconv = 1e-18;
  c->report->with_constant = 1;
  c->report->loglik_constant = 167.520268615;  // sum of lchoose(n, killed), from R
  define_fit_tables(c);
  ASSERT_EQ(h.fit(), 0);
  print_fit_results(c, c->covariance, 0);
  const auto* fs = find_block("Vrel.Pelkanor.FitStatistics");
  ASSERT_NE(fs, nullptr);
  // The constant enters -2 Log L as -2 x 167.520, giving 37.430; AIC then adds 4 for the intercept
  // and the slope, giving 41.430.
  EXPECT_REL(number(*fs, 0, "WithConstant"), 41.4302693145);
  EXPECT_REL(number(*fs, 2, "WithConstant"), 37.4302693145);
  EXPECT_EQ(fs->dynamics.at("_Binomial").integer, 1);
}

}  // namespace
