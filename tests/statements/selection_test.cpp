// MODEL statement effect selection: method codes, the corrections of entry
// and stay levels and of the INCLUDE=/START=/STOP= counts, options without
// effect for the method, hierarchy rules and the SELECTION=SCORE
// restrictions, each with its message.
#include <gtest/gtest.h>

#include <string>

#include "tests/statements/stmt_fixture.h"

namespace {

using ms_test::run;

// Feeds MODEL statement options through ms_test::run and compares the fields left in the
// ProcedureContext, and the catalogue 372 numbers logged, with expected values. Tables of option
// strings cover the methods, the hierarchy settings and the refusals, while option combinations
// with several side effects get runs of their own. Each run starts from a fresh context, so rows
// do not influence each other. The context belongs to the returned Run, which therefore has to
// stay alive while the context is read.
struct SelectionCase {
  const char* options;  // on a model of three effects
  int32_t selection;
  int stepwise, backward, forward;
  int32_t include, start, stop, maxstep;
  double slentry, slstay;
  std::vector<int32_t> messages;
};

TEST(Selection, MethodsCountsAndCorrections) {
  // The three effects are the ceiling for the counts. For example, INCLUDE=5 ends as 3 with
  // message 223, and START=5 as 3 with 188. SLENTRY=1.5 and SLSTAY=-1 both return to 0.05 and log
  // 219 once each. The last row names no method, so its counts, levels and flags all stay 0 and
  // its eight messages follow one another in a fixed order.
  const SelectionCase cases[] = {
      // options; method; stepwise, backward, forward; include, start, stop,
      // maxstep; slentry, slstay; messages
      // A bare BACKWARD asks for stepwise selection starting from all effects.
      {"BACKWARD", 3, 1, 0, 0, 0, 3, 3, 6, 0.05, 0.05, {}},
      {"STEPWISE", 3, 1, 0, 0, 0, 0, 3, 6, 0.05, 0.05, {}},
      {"SELECTION=BACKWARD", 2, 0, 1, 0, 0, 3, 0, 6, 0, 0.05, {}},
      {"SELECTION=FORWARD FAST SLSTAY=0.1", 1, 0, 0, 1, 0, 0, 3, 6, 0.05, 0, {250, 226}},
      // Under backward elimination SLENTRY= is not even stored.
      {"SELECTION=BACKWARD SLENTRY=0.2", 2, 0, 1, 0, 0, 3, 0, 6, 0, 0.05, {225}},
      {"SELECTION=STEPWISE STOP=1", 3, 1, 0, 0, 0, 0, 3, 6, 0.05, 0.05, {228}},
      {"SELECTION=STEPWISE MAXSTEP=4 SLENTRY=1.5 SLSTAY=-1", 3, 1, 0, 0, 0, 0, 3, 4, 0.05, 0.05, {219, 219}},
      {"SELECTION=FORWARD INCLUDE=5 MAXSTEP=2", 1, 0, 0, 1, 3, 0, 3, 0, 0.05, 0, {223, 232}},
      {"SELECTION=FORWARD START=5", 1, 0, 0, 1, 0, 3, 3, 6, 0.05, 0, {188}},
      {"SELECTION=FORWARD START=2 STOP=1", 1, 0, 0, 1, 0, 2, 3, 6, 0.05, 0, {228}},
      {"SELECTION=FORWARD START=1 STOP=2", 1, 0, 0, 1, 0, 1, 2, 6, 0.05, 0, {}},
      {"SELECTION=BACKWARD START=1 STOP=2", 2, 0, 1, 0, 0, 1, 0, 6, 0, 0.05, {228}},
      {"SELECTION=BACKWARD STOP=7", 2, 0, 1, 0, 0, 3, 0, 6, 0, 0.05, {189}},
      {"SELECTION=FORWARD INCLUDE=EQUALSLOPES", 1, 0, 0, 1, 3, 0, 3, 6, 0.05, 0, {}},
      {"INCLUDE=1 START=1 STOP=1 DETAILS FAST SEQUENTIAL SLENTRY=0.1 STOPRES", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
       {220, 221, 224, 225, 229, 222, 227, 228}},
  };
  for (const SelectionCase& k : cases) {
    SCOPED_TRACE(k.options);
    auto r = run(std::string("PROC PELKANOR; MODEL y = x1 x2 x3 / ") + k.options + ";");
    // A failed assertion leaves the whole test, so later rows are not run; the expectations
    // further down let the loop continue.
    ASSERT_EQ(r->parse_result, 0) << r->log;
    ASSERT_FALSE(r->stopped) << r->log;
    const ProcedureContext& c = *r->context;
    EXPECT_EQ(c.selection, k.selection);
    EXPECT_EQ(c.stepwise, k.stepwise);
    EXPECT_EQ(c.backward, k.backward);
    EXPECT_EQ(c.forward, k.forward);
    EXPECT_EQ(c.include, k.include);
    EXPECT_EQ(c.start, k.start);
    EXPECT_EQ(c.stop, k.stop);
    EXPECT_EQ(c.maxstep, k.maxstep);
    // The doubles are compared exactly, which works because the levels expected in the table are
    // the plain values 0.05 and 0.
    EXPECT_EQ(c.slentry, k.slentry);
    EXPECT_EQ(c.slstay, k.slstay);
    // Comparing the whole vector also fixes the order and the repeats, as in the row that expects
    // 219 twice.
    EXPECT_EQ(r->numbers(), k.messages) << r->log;
    // One byte is expected for these three effects under stepwise selection, which includes the
    // bare BACKWARD row, and none otherwise.
    EXPECT_EQ(c.effect_set_bytes, c.stepwise ? 1 : 0);
  }
}

TEST(Selection, VariantsUnderAMultipleHierarchy) {
  // MULTIPLECLASS sets two fields at once, level 2 and the class-only flag. SEQUENTIAL and FAST
  // are both given but end at 0, each switched off under this hierarchy.
  auto r = run("PROC PELKANOR; MODEL y = x1 x2 / SELECTION=STEPWISE HIERARCHY=MULTIPLECLASS SEQUENTIAL FAST;");
  ASSERT_FALSE(r->stopped) << r->log;
  EXPECT_EQ(r->context->hierarchy_level, 2);
  EXPECT_EQ(r->context->hierarchy_class_only, 1);
  EXPECT_EQ(r->context->sequential, 0);
  EXPECT_EQ(r->context->fast, 0);
  EXPECT_EQ(r->numbers(), (std::vector<int32_t>{523, 519}));
  EXPECT_NE(r->log.find("MULTIPLECLASS"), std::string::npos);

  // STOPRES survives backward elimination and turns FAST off, whereas under stepwise selection
  // STOPRES itself is dropped and NORESCHI is kept.
  auto stopres = run("PROC PELKANOR; MODEL y = x1 x2 / SELECTION=BACKWARD FAST STOPRES;");
  EXPECT_EQ(stopres->context->stopres, 1);
  EXPECT_EQ(stopres->context->fast, 0);
  EXPECT_EQ(stopres->numbers(), (std::vector<int32_t>{251}));
  auto stepwise = run("PROC PELKANOR; MODEL y = x1 x2 / SELECTION=STEPWISE STOPRES NORESCHI;");
  EXPECT_EQ(stepwise->context->stopres, 0);
  EXPECT_EQ(stepwise->context->noreschi, 1);
  EXPECT_EQ(stepwise->numbers(), (std::vector<int32_t>{229}));
}

// With no option the level is 1 for all effects. HIERARCHY= and BUILDRULE= act on the same two
// fields and can combine: CLASS gives the class-only flag and MULTIPLE the level 2.
TEST(Selection, HierarchyAndBuildRule) {
  struct Case {
    const char* options;
    int32_t level, class_only;
  } cases[] = {{"", 1, 0},
               {"HIERARCHY=NONE", 0, 0},
               {"HIERARCHY=SINGLECLASS", 1, 1},
               {"HIERARCHY=CLASS BUILDRULE=MULTIPLE", 2, 1},
               {"BUILDRULE=NONE", 0, 0}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    auto r = run(std::string("PROC PELKANOR; MODEL y = x1 / ") + k.options + ";");
    ASSERT_FALSE(r->stopped) << r->log;
    EXPECT_EQ(r->context->hierarchy_level, k.level);
    EXPECT_EQ(r->context->hierarchy_class_only, k.class_only);
  }
}

TEST(Selection, ScoreRestrictions) {
  auto r = run(
      "PROC PELKANOR; MODEL y = x1 x2 / SELECTION=SCORE BEST=2 HIERARCHY=MULTIPLE CLPARM=WALD CL COVB SCALE=D "
      "CTABLE;");
  ASSERT_FALSE(r->stopped) << r->log;
  const ProcedureContext& c = *r->context;
  EXPECT_EQ(c.selection, 4);
  EXPECT_EQ(c.best, 2);
  EXPECT_EQ(c.hierarchy_level, 1);  // reset with 372/1213
  EXPECT_EQ(c.cl_options, nullptr);
  EXPECT_EQ(c.scale, nullptr);
  EXPECT_EQ(c.covb, 0);
  EXPECT_EQ(c.ctable, 0);
  // Six numbers in log order, 301 three times among them; dropping or moving one of the checks in
  // the set-up changes this list.
  EXPECT_EQ(r->numbers(), (std::vector<int32_t>{1213, 301, 301, 302, 234, 301})) << r->log;
  EXPECT_NE(r->log.find("CLPARM=WALD"), std::string::npos);
}

// The text parses cleanly in each row, so the refusal comes from the set-up, which halts the step
// with the expected stop code. The message needs only to be present; others may accompany it.
TEST(Selection, Refusals) {
  struct Case {
    const char* options;
    int32_t message, stop;
  } cases[] = {
      {"SELECTION=FORWARD FIRTH", 989, 2000},
      {"SELECTION=SCORE FIRTH(ALLOWSELECTION)", 988, 2000},
      {"SELECTION=SCORE UNEQUALSLOPES", 1327, 1012},
      {"SELECTION=SCORE EQUALSLOPES=(INTERCEPT x1)", 1336, 1012},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    auto r = run(std::string("PROC PELKANOR; MODEL y = x1 x2 / ") + k.options + ";");
    ASSERT_EQ(r->parse_result, 0) << r->log;
    EXPECT_TRUE(r->stopped) << r->log;
    EXPECT_EQ(r->stop_code, k.stop);
    EXPECT_TRUE(r->has(k.message)) << r->log;
  }
}

}  // namespace
