// MODEL statement estimation options: convergence criteria and their bits,
// SINGULAR= by coding, CODING=, Firth, ridging, optimiser, NOFIT, the model
// label and the lack-of-fit values.
#include <gtest/gtest.h>

#include <string>

#include "tests/statements/stmt_fixture.h"

namespace {

using ms_test::run;

// In the cases, bit 1 goes with ABSFCONV=, 2 with GCONV=, 4 with FCONV= and 8 with XCONV= or
// CONVERGE=. 0x20 is added when GCONV= is written out, which tells it from the default that has
// bit 2 alone.
struct ConvCase {
  const char* options;
  uint32_t bits;
  double absfconv, gconv, fconv, xconv;
  int fconv_given;
  std::vector<int32_t> messages;
};

// Naming another criterion drops the default bit 2, though gconv still holds 1e-8: XCONV=0 gives
// bits 8, not 10. A zero is handled by criterion: XCONV=0 and ABSFCONV=0 are stored as 1e-12 with
// a note each (377 and 378), while FCONV=0 is kept as 0 without one.
TEST(Estimation, ConvergenceCriteria) {
  const ConvCase cases[] = {
      // Default: GCONV= alone, XCONV= still stored, FCONV= left at -1 for the
      // driver (which turns it into 0).
      {"", 2, 0, 1e-8, -1, 1e-4, 0, {}},
      {"GCONV=1e-6", 2 | 0x20, 0, 1e-6, -1, 1e-4, 0, {}},
      {"XCONV=0", 8, 0, 1e-8, -1, 1e-12, 0, {377}},
      {"CONVERGE=1e-5", 8, 0, 1e-8, -1, 1e-5, 0, {}},
      {"ABSFCONV=0", 1, 1e-12, 1e-8, -1, 1e-4, 0, {378}},
      {"FCONV=1e-7", 4, 0, 1e-8, 1e-7, 1e-4, 1, {}},
      {"FCONV=0 GCONV=1e-9 ABSFCONV=1e-3", 1 | 2 | 4 | 0x20, 1e-3, 1e-9, 0, 1e-4, 1, {}},
  };
  for (const ConvCase& k : cases) {
    SCOPED_TRACE(k.options);
    auto r = run(std::string("PROC PELKANOR; MODEL y = x1 / ") + k.options + ";");
    ASSERT_FALSE(r->stopped) << r->log;
    const ProcedureContext& c = *r->context;
    EXPECT_EQ(c.convergence_bits, k.bits);
    // These comparisons are exact, without a tolerance, so an option's text must convert to the
    // same double as the literal in the table.
    EXPECT_EQ(c.absfconv, k.absfconv);
    EXPECT_EQ(c.gconv, k.gconv);
    EXPECT_EQ(c.fconv, k.fconv);
    // Tells FCONV=0 from no FCONV= at all, where the stored value is -1.
    EXPECT_EQ(c.fconv_given, k.fconv_given);
    EXPECT_EQ(c.xconv, k.xconv);
    EXPECT_EQ(r->numbers(), k.messages) << r->log;
  }
}

// One variable with such a coding is enough for the smaller default: a(PARAM=ORTHREF) beside a
// plain b already gives 1.11e-12 instead of 1.11e-9. An explicit SINGULAR= wins over the coding's
// default, as the last case shows with ORDINAL.
TEST(Estimation, SingularDefaultFollowsTheCoding) {
  struct Case {
    const char* program;
    double singular;
  } cases[] = {
      {"PROC PELKANOR; CLASS a; MODEL y = a;", 1.110223024625157e-09},
      {"PROC PELKANOR; CLASS a / PARAM=REF; MODEL y = a;", 1.110223024625157e-09},
      {"PROC PELKANOR; CLASS a(PARAM=ORTHREF) b; MODEL y = a b;", 1.110223024625157e-12},
      {"PROC PELKANOR; CLASS a / PARAM=ORDINAL; MODEL y = a;", 1.110223024625157e-12},
      {"PROC PELKANOR; CLASS a / PARAM=ORTHORDINAL; MODEL y = a;", 1.110223024625157e-12},
      {"PROC PELKANOR; CLASS a / PARAM=ORDINAL; MODEL y = a / SINGULAR=1e-7;", 1e-7},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.program);
    auto r = run(k.program);
    ASSERT_FALSE(r->stopped) << r->log;
    EXPECT_EQ(r->context->singular, k.singular);
  }
}

// The coding number and the full-rank flag are held in different places, the context and the spec,
// and have to agree whichever option chose GLM.
TEST(Estimation, CodingAndFullRank) {
  auto effect = run("PROC PELKANOR; CLASS a; MODEL y = a;");
  EXPECT_EQ(effect->context->coding, 0);
  EXPECT_TRUE(effect->spec.flags & kSpecFullRank);
  auto glm = run("PROC PELKANOR; CLASS a; MODEL y = a / CODING=GLM;");
  EXPECT_EQ(glm->context->coding, 1);
  EXPECT_FALSE(glm->spec.flags & kSpecFullRank);
  // PARAM=GLM clears the full-rank flag, which forces CODING= to 1.
  auto param = run("PROC PELKANOR; CLASS a / PARAM=GLM; MODEL y = a;");
  EXPECT_EQ(param->context->coding, 1);
}

// A Firth factor of 0 switches the method off along with its ALLOWSELECTION, so that case expects
// zeros throughout. HALVING and RIDGING=NONE both end in ridging mode 0, but only RIDGING= sets
// the given switch, and with both written RIDGING=ABSOLUTE decides the mode. LINK=CRLOGIT selects
// the optimiser and Newton-Raphson without any NLO= option.
TEST(Estimation, FirthRidgingAndOptimiser) {
  struct Case {
    const char* options;
    int firth, allow, ridging_switch, ridging_mode, optimizer, newton, derivative;
    double factor;
  } cases[] = {
      {"", 0, 0, 0, 1, 0, 0, 0, 0.5},
      {"FIRTH", 1, 0, 0, 1, 0, 0, 0, 0.5},
      {"FIRTH(ALLOWSELECTION 0.25)", 1, 1, 0, 1, 0, 0, 0, 0.25},
      {"FIRTH(ALLOWSELECTION 0)", 0, 0, 0, 1, 0, 0, 0, 0},
      {"HALVING", 0, 0, 0, 0, 0, 0, 0, 0.5},
      {"HALVING RIDGING=ABSOLUTE", 0, 0, 1, 2, 0, 0, 0, 0.5},
      {"RIDGING=NONE", 0, 0, 1, 0, 0, 0, 0, 0.5},
      {"NLO=FINITEHESS", 0, 0, 0, 1, 1, 0, 2, 0.5},
      {"LINK=CRLOGIT", 0, 0, 0, 1, 1, 1, 0, 0.5},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    auto r = run(std::string("PROC PELKANOR; MODEL y = x1 / ") + k.options + ";");
    ASSERT_EQ(r->parse_result, 0) << r->log;
    ASSERT_FALSE(r->stopped) << r->log;
    const ProcedureContext& c = *r->context;
    EXPECT_EQ(c.firth, k.firth);
    EXPECT_EQ(c.firth_allow_selection, k.allow);
    EXPECT_EQ(c.firth_factor, k.factor);
    EXPECT_EQ(c.ridging_given, k.ridging_switch);
    EXPECT_EQ(c.ridging, k.ridging_mode);
    EXPECT_EQ(c.optimizer_fit, k.optimizer);
    EXPECT_EQ(c.newton_raphson, k.newton);
    EXPECT_EQ(c.derivative_technique, k.derivative);
  }
}

// A value of -1 marks a limit or lack-of-fit setting that the statement did not give.
TEST(Estimation, DefaultsOfLimitsAndLackOfFit) {
  auto r = run("PROC PELKANOR; MODEL y = x1;");
  ASSERT_FALSE(r->stopped) << r->log;
  const ProcedureContext& c = *r->context;
  EXPECT_EQ(c.maxiter, 25);
  EXPECT_EQ(c.maxfunction, -1);
  EXPECT_EQ(c.halfmax, 50);
  // This field holds a character, '0' or '1'. Both are nonzero, so it must be compared with the
  // character and not tested as a boolean.
  EXPECT_EQ(c.nocheck, '0');
  EXPECT_EQ(c.lackfit_dfreduce, 2);
  EXPECT_EQ(c.lackfit_df, -1);
  EXPECT_EQ(c.lackfit_ngroups, -1);
  EXPECT_EQ(c.hlteps, 1e-6);
  EXPECT_EQ(c.gof_cutpoint, 0.5);
  EXPECT_EQ(c.run_frame->rescaled_conditional, 0);
  // The model label defaults to the catalogue's "Model".
  ASSERT_NE(c.model_label, nullptr);
  // The label is read by its stored length, not up to a terminator.
  EXPECT_EQ(std::string(c.model_label, static_cast<size_t>(c.model_label_length)), "Model");

  auto given = run("PROC PELKANOR; MODEL y = x1 / LACKFIT(DF=5 NGROUPS=7) MAXITER=3 NOCHECK NOLOGSCALE;");
  ASSERT_FALSE(given->stopped) << given->log;
  const ProcedureContext& g = *given->context;
  EXPECT_EQ(g.lackfit_dfreduce, 0);  // a positive DF= replaces the reduction
  EXPECT_EQ(g.lackfit_df, 5);
  EXPECT_EQ(g.lackfit_ngroups, 7);
  EXPECT_EQ(g.maxiter, 3);
  EXPECT_EQ(g.nocheck, '1');
  EXPECT_EQ(g.run_frame->rescaled_conditional, 1);
}

// HLTEPS=0.02 ends the set-up with stop code 2000 and message 722; the value is not reduced to the
// limit with a note.
TEST(Estimation, HltepsAboveTheLimitStops) {
  auto r = run("PROC PELKANOR; MODEL y = x1 / HLTEPS=0.02;");
  EXPECT_TRUE(r->stopped);
  EXPECT_EQ(r->stop_code, 2000);
  EXPECT_TRUE(r->has(722));
}

// The run goes on with note 67, and the ignored options leave their context fields at 0 as if they
// had not been written.
TEST(Estimation, NofitSkipsSelectionAndFitOptions) {
  auto r = run("PROC PELKANOR; MODEL y = x1 x2 / NOFIT SELECTION=FORWARD CTABLE RSQUARE;");
  ASSERT_FALSE(r->stopped) << r->log;
  const ProcedureContext& c = *r->context;
  EXPECT_TRUE(r->has(67));
  EXPECT_EQ(c.selection, 0);
  EXPECT_EQ(c.forward, 0);
  EXPECT_EQ(c.ctable, 0);
  EXPECT_EQ(c.rsquare, 0);
}

// EXPB stays switched on and the run continues; only note 313 is added. The log calls the link
// NORMIT although the statement says PROBIT, so a search for the written name would not test the
// same thing.
TEST(Estimation, ExpbWithANonLogitLinkIsNoted) {
  auto r = run("PROC PELKANOR; MODEL y = x1 / LINK=PROBIT EXPB;");
  ASSERT_FALSE(r->stopped) << r->log;
  EXPECT_EQ(r->context->expb, 1);
  EXPECT_TRUE(r->has(313));
  EXPECT_NE(r->log.find("NORMIT"), std::string::npos) << r->log;
}

}  // namespace
