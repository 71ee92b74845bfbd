// Effect terms built by the semantic actions and the effect chain: bar-list
// expansion with @n, crossing and nesting rules, duplicates per statement
// kind, variable-list shorthands, statement positions and their errors, and
// effect names with their shortening to the name limit.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/log/log.h"
#include "module/frame/host_access.h"
#include "tests/model/fake_parser.h"
#include "tests/support/host_fixture.h"

namespace {

using Names = std::vector<std::string>;

// An empty contains matches any text, since find returns 0 for it, so the default checks the
// catalogue and number alone.
bool logged(int32_t catalogue, int32_t number, const std::string& contains = "") {
  for (const auto& e : host::log::entries())
    if (e.catalogue == catalogue && e.number == number && e.text.find(contains) != std::string::npos) return true;
  return false;
}

// Several tests call SetUp() again between cases, because an error or a filled effect chain would
// carry over into the next case. Setup must therefore rebuild everything it uses.
class Effects : public ::testing::Test {
 protected:
  void SetUp() override {
    qor_test::install_host();
    host::log::clear_entries();
    // Cleared first because repeated setup would otherwise append the variables a second time and
    // shift nothing but leave duplicates. Numbers count from 1 in this order: x is 2, z is 3, and
    // a1 to a3 are 7 to 9.
    ds.variables.clear();
    for (const char* n : {"y", "x", "z", "A", "B", "C", "a1", "a2", "a3", "abc1", "abc2", "abd", "LONGNAMEVARIABLE1",
                          "LONGNAMEVARIABLE2"})
      ds.variables.push_back({n});
    ds.variables.push_back({"ch", 2, 4});
    // Statement 0 is PROC, so MODEL is 1, CONTRAST 2, ESTIMATE 3 and EFFECTPLOT 4.
    ps = fake::make_parse_state(&ds, {"MODEL", "CONTRAST", "ESTIMATE", "EFFECTPLOT"});
    fake::install(&ps, &ds);
    fake::declare_class(ps, {"A", "B", "C"});
    create_effect_list_state(&ps, 20, 1);
  }
  std::vector<int32_t> continuous_numbers() { return ps.statements[0].ints(kProcContinuousSlot); }
  Names model(const std::string& text) {
    fake::run_effects(ps, 1, 10, text);
    return fake::effect_names(ps, 1, 10);
  }
  Names model_at(size_t statement, const std::string& text) {
    fake::run_effects(ps, statement, 10, text);
    return fake::effect_names(ps, statement, 10);
  }
  // The chain holds each distinct effect once, whichever statement named it, so its length shows
  // whether a mention made a new effect or found an old one.
  int chain_length() {
    int n = 0;
    for (EffectTerm* e = ps.effect_state->chain_head; e; e = e->next) ++n;
    return n;
  }
  fake::DataSet ds;
  fake::ParseState ps;
};

// The limit drops crossings with more variables than n, so @2 removes only A*B*C from the full
// list. A(B)|B yields no crossing, as B would be both crossed and nesting.
TEST_F(Effects, BarListsExpandInCrossingOrderAndHonourTheLimit) {
  struct Case {
    const char* text;
    Names names;
  } cases[] = {
      {"A|B|C", {"A", "B", "A*B", "C", "A*C", "B*C", "A*B*C"}},
      {"A|B|C @2", {"A", "B", "A*B", "C", "A*C", "B*C"}},
      {"A|B @1", {"A", "B"}},
      {"A(B)|B", {"A(B)", "B"}},
      {"x|A", {"x", "A", "x*A"}},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(model(c.text), c.names) << c.text;
    EXPECT_EQ(ps.error, 0) << c.text;
    EXPECT_EQ(chain_length(), static_cast<int>(c.names.size())) << c.text;
  }
}

// Five mentions leave four effects. A repeated continuous variable counts, so x*x stays a square,
// while a repeated CLASS variable adds nothing.
TEST_F(Effects, CrossingRulesForRepeatsAndOrder) {
  EXPECT_EQ(model("x*x A*A B*A A*B C(A B)"), (Names{"x*x", "A", "A*B", "C(A*B)"}));
  const auto terms = ps.statements[1].terms(10);
  ASSERT_EQ(terms.size(), 4u);
  EXPECT_EQ(terms[0]->continuous.count, 2);  // x kept twice
  EXPECT_EQ(terms[0]->continuous.items[0], terms[0]->continuous.items[1]);
  EXPECT_EQ(terms[1]->crossed.count, 1);     // A*A is A
  EXPECT_EQ(terms[2]->crossed.count, 2);     // B*A and A*B are one effect
  EXPECT_EQ(terms[3]->nesting.count, 2);
  EXPECT_EQ(chain_length(), 4);
}

TEST_F(Effects, StatementsKeepEffectsOnceOrEveryMention) {
  model("A B A");
  EXPECT_EQ(fake::effect_names(ps, 1, 10), (Names{"A", "B"}));
  fake::run_effects(ps, 2, 1, "A A B", 1, 0, true);  // CONTRAST keeps repeats
  EXPECT_EQ(ps.error, 0);
  const auto terms = ps.statements[2].terms(1);
  ASSERT_EQ(terms.size(), 3u);
  // Repeats are the same pointer, not equal copies, so the chain still has two entries after five
  // more or less repeated mentions.
  EXPECT_EQ(terms[0], terms[1]);
  EXPECT_EQ(terms[0], ps.statements[1].terms(10)[0]);  // the chain's effect
  EXPECT_EQ(chain_length(), 2);
}

// Uses the same arguments as the accepted CONTRAST above, but no MODEL effect matches A*C. The
// refusal must leave neither a chain entry nor a term on the statement.
TEST_F(Effects, EffectThatMustExistIsRefused) {
  model("A B");
  fake::run_effects(ps, 2, 1, "A*C", 1, 0, true);
  EXPECT_EQ(ps.error, 2000);
  EXPECT_TRUE(logged(174, 2, "CONTRAST"));
  EXPECT_EQ(chain_length(), 2);
  EXPECT_EQ(ps.statements[2].count(1), 0);
}

// No MODEL has run and the effect must exist, yet the intercept is accepted and is the only entry
// in the chain.
TEST_F(Effects, InterceptIsTheEmptyEffect) {
  fake::run_effects(ps, 3, 6, "INTERCEPT", 1, 0, true);
  EXPECT_EQ(ps.error, 0);
  EXPECT_EQ(fake::effect_names(ps, 3, 6), (Names{"Intercept"}));
  EXPECT_EQ(chain_length(), 1);
}

// The cases are an unknown name, a continuous variable used for nesting, and a character variable
// outside CLASS.
TEST_F(Effects, NameErrorsStopTheStatement) {
  struct Case {
    const char* text;
    int32_t message;
  } cases[] = {{"A nosuch", 6}, {"A(x)", 1}, {"ch", 8}};
  for (const Case& c : cases) {
    SetUp();
    const auto before = continuous_numbers();
    model(c.text);
    EXPECT_EQ(ps.error, 2000) << c.text;
    EXPECT_TRUE(logged(174, c.message)) << c.text;
    // The refused character variable must not stay behind in the list of continuous variables.
    if (c.message == 8) {
      EXPECT_EQ(continuous_numbers(), before);
    }
  }
}

TEST_F(Effects, LimitWithoutBarsIsIgnoredWithANote) {
  EXPECT_EQ(model("A*B @1"), (Names{"A*B"}));
  EXPECT_EQ(ps.error, 0);
  EXPECT_TRUE(logged(174, 16));
}

TEST_F(Effects, RangeShorthandAddsOneEffectPerVariable) {
  EXPECT_EQ(model("a1-a3"), (Names{"a1", "a2", "a3"}));
  EXPECT_EQ(ps.error, 0);
  EXPECT_EQ(continuous_numbers(), (std::vector<int32_t>{7, 8, 9}));
}

// The prefix selects abc1 and abc2; abd shares only two letters with it and stays out.
TEST_F(Effects, PrefixShorthandAddsEachMatchOnce) {
  EXPECT_EQ(model("abc:"), (Names{"abc1", "abc2"}));
  EXPECT_EQ(ps.error, 0);
  EXPECT_EQ(chain_length(), 2);
}

TEST_F(Effects, ShorthandsCannotBeMixed) {
  model("a1-a3|B");
  EXPECT_EQ(ps.error, 2000);
  EXPECT_TRUE(logged(174, 4));
}

// z is not a CLASS variable beforehand. Naming it in this position appends its number to the CLASS
// list of the PROC statement.
TEST_F(Effects, ClassificationPositionAddsNewVariablesToTheClassList) {
  fake::run_effects(ps, 4, 5, "z", 2, 0, true);
  EXPECT_EQ(ps.error, 0);
  const auto classes = ps.statements[0].ints(kProcClassSlot);
  EXPECT_EQ(classes.back(), 3);  // z
  EXPECT_EQ(chain_length(), 0);  // position 2 effects stay out of the chain
  EXPECT_EQ(fake::effect_names(ps, 4, 5), (Names{"z"}));
}

TEST_F(Effects, LongNamesAreShortenedToTheLimit) {
  // The full name has 17 + 1 + 17 = 35 characters. Shortening to 20 leaves 9 and 10 around the
  // star.
  EXPECT_EQ(model("LONGNAMEVARIABLE1*LONGNAMEVARIABLE2"), (Names{"LONGNAMEV*LONGNAMEVA"}));
  std::string many = "x";
  // Makes 17 factors joined by 16 stars. Only 4 of the 20 characters would be left for 17 names,
  // so a fixed name is used with a message, and the statement goes on.
  for (int i = 1; i < 17; ++i) many += "*x";
  SetUp();
  EXPECT_EQ(model(many), (Names{"LONGNAME EFFECT"}));
  EXPECT_TRUE(logged(174, 10));
  EXPECT_EQ(ps.error, 0);
}

TEST_F(Effects, EffectStatementAfterEffectsIsAnError) {
  model("A");
  handle_effect_parse_action(&ps, nullptr, 14, 0);
  EXPECT_EQ(ps.error, 2000);
  EXPECT_TRUE(logged(174, 5));
}

// Both forms select by position in the data set, so the first also takes the CLASS variables that
// lie between x and a2.
TEST_F(Effects, VariableListShorthands) {
  struct Case {
    const char* text;
    Names names;
  } cases[] = {
      {"x-NUMERIC-a2", {"x", "z", "A", "B", "C", "a1", "a2"}},
      {"A--C", {"A", "B", "C"}},
  };
  for (const Case& c : cases) {
    SetUp();
    EXPECT_EQ(model(c.text), c.names) << c.text;
    EXPECT_EQ(ps.error, 0) << c.text;
  }
  // A character variable outside CLASS cannot be continuous.
  SetUp();
  model("_CHARACTER_");
  EXPECT_EQ(ps.error, 2000);
  EXPECT_TRUE(logged(174, 8, "ch"));
}

// Names of constructed effects may not repeat, whatever their case, and may not equal a data set
// variable. Parsing the first MODEL effect is what brings the error out.
TEST_F(Effects, ConstructedEffectNamesAreCheckedOnce) {
  struct Case {
    Names names;
    int32_t message;
  } cases[] = {{{"spl", "SPL"}, 22}, {{"x"}, 30}};
  for (const Case& c : cases) {
    SetUp();
    ps = fake::make_parse_state(&ds, {});
    for (const auto& n : c.names) {
      ps.statements.push_back(fake::Statement{"EFFECT  ", {}, {n}});
    }
    ps.statements.push_back(fake::Statement{"MODEL   ", {}, {}});
    // The parse state was replaced, so the fake parser and the effect list state are set up again
    // before anything is parsed.
    fake::install(&ps, &ds);
    create_effect_list_state(&ps, 20, 1);
    fake::run_effects(ps, ps.statements.size() - 1, 10, "A");
    EXPECT_EQ(ps.error, 2000);
    EXPECT_TRUE(logged(174, c.message));
  }
}

TEST_F(Effects, ConstructedEffectsJoinTermsAsCodes) {
  ps = fake::make_parse_state(&ds, {"EFFECT", "EFFECT", "MODEL"});
  ps.statements[1].names = {"spl"};
  ps.statements[2].names = {"pol"};
  fake::install(&ps, &ds);
  fake::declare_class(ps, {"A"});
  create_effect_list_state(&ps, 20, 1);
  // Constructed effects are ordered by their EFFECT statements and go before the CLASS variables,
  // whatever the order in the text.
  EXPECT_EQ(model_at(3, "A*pol*spl"), (Names{"spl*pol*A"}));
  const EffectTerm* t = ps.statements[3].terms(10)[0];
  ASSERT_EQ(t->crossed.count, 3);
  // The code falls by 1 for each further EFFECT statement, which keeps constructed effects apart
  // from CLASS positions: those count up from 0, as A shows.
  EXPECT_EQ(t->crossed.items[0], -10000000);
  EXPECT_EQ(t->crossed.items[1], -10000001);
  EXPECT_EQ(t->crossed.items[2], 0);
  fake::run_effects(ps, 3, 10, "A(spl)");
  EXPECT_EQ(ps.error, 2000);
  EXPECT_TRUE(logged(174, 31));
}

TEST_F(Effects, ContinuousCheckNeedsAnEffectStatement) {
  fake::run_effects(ps, 3, 6, "x", 0, 1, true);
  EXPECT_EQ(ps.error, 0);  // the EFFECTPLOT keyword begins with EFFECT
  // This state has no statement whose keyword begins with EFFECT, so the same request now fails.
  ps = fake::make_parse_state(&ds, {"MODEL", "LSMEANS"});
  fake::install(&ps, &ds);
  create_effect_list_state(&ps, 20, 1);
  fake::run_effects(ps, 2, 6, "x", 0, 1);
  EXPECT_EQ(ps.error, 2000);
  EXPECT_TRUE(logged(174, 3));
}

TEST_F(Effects, SemanticTraceDumpsTheChainSearch) {
  ps.trace = 1;
  // The bar list has already made A*B, so the second mention has to search the chain and pass over
  // named effects.
  model("A|B A*B");  // the duplicate's search passes the named A*B
  bool search = false, dump = false, discarded = false;
  for (const auto& e : host::log::entries()) {
    search = search || e.text.find("ADDEFF: Search the effect chain:") != std::string::npos;
    dump = dump || e.text.find("Effect A*B: ") != std::string::npos;
    discarded = discarded || e.text.find("discarded") != std::string::npos;
  }
  EXPECT_TRUE(search);
  EXPECT_TRUE(dump);
  EXPECT_FALSE(discarded);
}

// A prefix list may not be part of a crossing, and a prefix that matches no variable is reported
// like an unknown name.
TEST_F(Effects, PrefixErrors) {
  model("A*abc:");
  EXPECT_EQ(ps.error, 2000);
  EXPECT_TRUE(logged(174, 93));
  SetUp();
  model("qq:");
  EXPECT_EQ(ps.error, 2000);
  EXPECT_TRUE(logged(174, 6));
}

}  // namespace
