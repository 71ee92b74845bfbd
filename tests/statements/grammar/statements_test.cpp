// Statement-level behaviour of the grammar and the host parser: nodes, the
// statements kept on the PROC node, lists and their expansion, the effect
// actions, hooks, and the messages for typing mistakes.
#include <gtest/gtest.h>

#include <cmath>

#include "host/parser/parser.h"
#include "module/frame/host_access.h"
#include "tests/statements/grammar/parse_support.h"

namespace {

using namespace grammar_test;
using host::parser::listed_names;
using host::parser::slot_text;

// Reads a list slot whose second pointer holds parallel text pointers, one per entry counted in
// value.list.count. The slot's kind is not looked at, so the caller must pass a slot known to hold
// such a list. A count of zero gives an empty vector.
std::vector<std::string> texts(const OptionValueSlot& s) {
  std::vector<std::string> v;
  for (int i = 0; i < s.value.list.count; ++i) {
    OptionValueSlot t{};
    // slot_text takes a single text slot, so each pointer is wrapped in a zeroed temporary one
    // that carries the text kind.
    t.kind = kSlotText;
    t.second = static_cast<void* const*>(s.second)[i];
    v.push_back(slot_text(t));
  }
  return v;
}

TEST(ProcStatement, WithoutOptionsHasZeroFlagsAndEmptySlots) {
  Parsed p = parse("PROC PELKANOR;");
  ASSERT_EQ(p.result, 0) << p.log;
  const StatementNode* n = p.state.first;
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->next, nullptr);
  // The length of 9 covers the eight letters and the blank after them, so a longer keyword with
  // the same beginning would fail here.
  EXPECT_EQ(std::string(n->keyword, 9), "PELKANOR ");
  EXPECT_EQ(n->highest_slot, 116);
  for (int i = 0; i < kStatementFlagBytes; ++i) EXPECT_EQ(n->flags[i], 0) << "flag byte " << i;
  // highest_slot is itself a valid index, hence the <= : 117 slots are looked at. Kind 0 marks a
  // slot that no option has filled.
  for (int s = 0; s <= n->highest_slot; ++s) EXPECT_EQ(n->slots[s].kind, 0) << "slot " << s;
}

// Each case lists the complete set of flags, so a flag set by mistake fails as surely as a missing
// one. All the PLOTS forms share flag 27, and the two ONLY forms that ask for ROC and EFFECT share
// 32, 33 and 34, whatever the order or letter case.
TEST(ProcStatement, FlagsAndValuesOfTheEdgeCases) {
  struct Case {
    const char* options;
    std::vector<int> flags;
  } cases[] = {
      {"NOCOV", {4}},
      {"PLOTS(ONLY)=(ROC EFFECT)", {27, 32, 33, 34}},
      {"PLOTS=ALL", {27, 35}},
      {"PLOTS(UNPACK)", {23, 27, 42, 43, 44, 45, 49, 64}},
      {"plots(only maxpoints=none)=(effect(clband=no) roc(id=1mspec))", {27, 32, 33, 34, 60}},
  };
  for (const Case& c : cases) {
    Parsed p = parse(std::string("PROC PELKANOR ") + c.options + ";");
    ASSERT_EQ(p.result, 0) << c.options << "\n" << p.log;
    EXPECT_EQ(flags_of(p.state.first), c.flags) << c.options;
  }
  // The last case is parsed again because the loop's result is gone. This time the values inside
  // the nested parentheses are checked, which the flags alone do not show.
  Parsed p = parse("proc pelkanor plots(only maxpoints=none)=(effect(clband=no) roc(id=1mspec));");
  const StatementNode* n = p.state.first;
  EXPECT_EQ(n->slots[99].value.number, -1);   // MAXPOINTS=NONE
  EXPECT_EQ(n->slots[89].value.number, 0);    // CLBAND=NO keeps the off value
  EXPECT_EQ(n->slots[53].value.number, 4);    // ID=1 MSPEC
}

// A quoted REF= is split over two parallel slots: the code that says a text was given in slot 40,
// and the text itself in slot 41.
TEST(ProcStatement, QuotedReferenceGivesCodeThreeAndAText) {
  Parsed p = parse("PROC PELKANOR REF='x y' ALPHA=0.1 DATA=mine(keep=a b);");
  ASSERT_EQ(p.result, 0) << p.log;
  const StatementNode* n = p.state.first;
  EXPECT_EQ(n->slots[40].kind, kSlotCodeList);
  EXPECT_EQ(ints(n->slots[40]), std::vector<int32_t>{-3});  // keyword codes arrive negated
  EXPECT_EQ(texts(n->slots[41]), std::vector<std::string>{"x y"});
  EXPECT_EQ(n->slots[25].given, 1);
  EXPECT_DOUBLE_EQ(n->slots[25].value.number, 0.1);
  EXPECT_EQ(n->slots[26].kind, kSlotDataSet);
  // The parser state and slot 26 must hold the same pointer, not two descriptions of the data set.
  EXPECT_EQ(p.state.input_data_set, n->slots[26].value.pointer);
}

TEST(ProcNodeStatements, MakeNoNodeOfTheirOwn) {
  Parsed p = parse(
      "PROC PELKANOR;\n"
      "  FREQ n; WEIGHT w / NORMALIZE; ID x1 x2; INITIAL 1 TO 5 BY 2, 7;\n"
      "  CLASS a b(PARAM=REF REF='q') / PARAM=GLM;\n"
      "  BY DESCENDING y NOTSORTED;\n");
  ASSERT_EQ(p.result, 0) << p.log;
  const StatementNode* n = p.state.first;
  // None of the six statements after PROC may add a node, so the PROC node stays the only one and
  // their values are read from its slots.
  EXPECT_EQ(n->next, nullptr);
  EXPECT_EQ(listed_names(n->slots[27]), std::vector<std::string>{"n"});
  EXPECT_EQ(listed_names(n->slots[35]), std::vector<std::string>{"w"});
  EXPECT_TRUE(statement_flag(n, 7));
  EXPECT_EQ(ints(n->slots[100]), (std::vector<int32_t>{1, 2}));
  // The range 1 TO 5 BY 2 expands to 1, 3, 5, and the single value 7 after the comma is appended
  // to the same list.
  EXPECT_EQ(numbers(n->slots[29]), (std::vector<double>{1, 3, 5, 7}));
  EXPECT_EQ(ints(n->slots[2]), (std::vector<int32_t>{variable_number("a"), variable_number("b")}));
  // Per-variable options: the variable's position in the CLASS list and,
  // in parallel, the option's code.
  EXPECT_EQ(ints(n->slots[3]), std::vector<int32_t>{2});
  EXPECT_EQ(ints(n->slots[4]), std::vector<int32_t>{-2});
  // Slots 9, 10 and 11 run in parallel for the REF= option: second CLASS variable, code -3 for a
  // quoted value, and the text q. Slots 3 and 4 do the same for PARAM= without a text.
  EXPECT_EQ(ints(n->slots[9]), std::vector<int32_t>{2});
  EXPECT_EQ(ints(n->slots[10]), std::vector<int32_t>{-3});
  EXPECT_EQ(texts(n->slots[11]), std::vector<std::string>{"q"});
  int32_t length = 0;
  const char* text = host_get_token_text_at(&n->slots[11], 0, &length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "q");
  // Only one text was given, so index 1 is past the end and the accessor answers null. Callers can
  // use that to stop.
  EXPECT_EQ(host_get_token_text_at(&n->slots[11], 1, &length), nullptr);
  EXPECT_EQ(ints(n->slots[5]), std::vector<int32_t>{-6});  // GLM among the global options
  // BY: DESCENDING negates the variable, NOTSORTED ends the list with 0.
  EXPECT_EQ(ints(n->slots[0]), (std::vector<int32_t>{-variable_number("y"), 0}));
}

// Nested lists are stored flat, with a parallel list of 1-based group numbers to tell which item
// each entry belongs to. The cases use groups of unequal size, so that a wrong group number shows.
TEST(ProcNodeStatements, PerItemListsFollowTheirGroups) {
  Parsed p = parse(
      "PROC PELKANOR PLOTS=EFFECT(X=(a*b c) AT(x1=1 2 x2='u' 'v'));\n"
      "CLASS x1-x3(PARAM=EFFECT) a b(PARAM=POLY);");
  ASSERT_EQ(p.result, 0) << p.log;
  const StatementNode* n = p.state.first;
  EXPECT_EQ(listed_names(n->slots[70]), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ints(n->slots[71]), (std::vector<int32_t>{1, 1, 2}));  // crossing of each variable
  EXPECT_EQ(listed_names(n->slots[64]), (std::vector<std::string>{"x1", "x2"}));
  EXPECT_EQ(numbers(n->slots[65]), (std::vector<double>{1, 2}));
  EXPECT_EQ(ints(n->slots[82]), (std::vector<int32_t>{1, 1}));     // both values are x1's
  EXPECT_EQ(texts(n->slots[84]), (std::vector<std::string>{"u", "v"}));
  EXPECT_EQ(ints(n->slots[85]), (std::vector<int32_t>{2, 2}));     // both texts are x2's
  // One entry for each variable in slot 64: 0 for x1, whose values are numbers, and -1 for x2,
  // whose values are quoted texts.
  EXPECT_EQ(ints(n->slots[66]), (std::vector<int32_t>{0, -1}));
  // The codings: x1-x3 share the first, a has none, b the second.
  EXPECT_EQ(ints(n->slots[2]), (std::vector<int32_t>{1, 2, 3, 5, 6}));
  // These are positions in the CLASS list, not variable numbers: b is variable 6 but the fifth
  // name listed, so it appears as 5. Variable a, in fourth place, is absent because it has no
  // options.
  EXPECT_EQ(ints(n->slots[3]), (std::vector<int32_t>{1, 2, 3, 5}));
  EXPECT_EQ(ints(n->slots[4]), (std::vector<int32_t>{0, 0, 0, -4}));
}

// GLM is accepted after the slash of CLASS, as the test above shows, but not in the parentheses of
// one variable. The error must point at the value GLM, in column 15, and not at PARAM=.
TEST(ProcNodeStatements, PerVariableGlmCodingIsRefused) {
  Parsed p = parse("PROC PELKANOR;\nCLASS a(PARAM=GLM);");
  EXPECT_NE(p.result, 0);
  EXPECT_EQ(p.state.error, 2000);
  EXPECT_NE(p.log.find("Line 2, column 15"), std::string::npos) << p.log;
  EXPECT_NE(p.log.find("REFERENCE"), std::string::npos) << p.log;  // the codings it accepts
}

// The numbers are positions in the test data set. A single dash counts through name suffixes,
// while a double dash takes everything between two positions: x2--a also picks up y, which is
// variable 4 and sits between x3 and a. The numeric and character forms filter such a positional
// range by type.
TEST(VariableLists, ShorthandsExpandInDataSetOrder) {
  struct Case {
    const char* list;
    std::vector<int32_t> numbers;
  } cases[] = {
      {"x1-x3", {1, 2, 3}},
      {"x2--a", {2, 3, 4, 5}},
      {"x1-numeric-t", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {"x1-character-t", {10, 11}},
      {"abc:", {12, 13}},
      {"_numeric_", {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15}},
      {"_char_", {10, 11}},
      {"_ALL_", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {"'y'n z", {4, 14}},
  };
  for (const Case& c : cases) {
    Parsed p = parse(std::string("PROC PELKANOR; ID ") + c.list + ";");
    ASSERT_EQ(p.result, 0) << c.list << "\n" << p.log;
    EXPECT_EQ(ints(p.state.first->slots[100]), c.numbers) << c.list;
  }
}

// A shorthand that cannot match is an error and not an empty list: numbered ranges must ascend, a
// positional range must start no later than it ends, and a prefix must match at least one
// variable.
TEST(VariableLists, UnknownNamesAndBadRangesAreErrors) {
  struct Case {
    const char* list;
    const char* message;
  } cases[] = {
      {"nosuch", "Variable NOSUCH not found"},
      {"x3-x1", "ascending numbers"},
      {"a--x1", "comes after"},
      {"q:", "No variable of the input data set begins with Q"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(std::string("PROC PELKANOR; ID ") + c.list + ";");
    EXPECT_NE(p.result, 0) << c.list;
    EXPECT_NE(p.log.find(c.message), std::string::npos) << c.list << "\n" << p.log;
  }
}

TEST(ValueLists, RangesStepsAndTheirErrors) {
  Parsed ok = parse("PROC PELKANOR; MODEL x1 = / PPROB=(0.1 to 0.3 by 0.1, 0.5) PEVENT=0.2 0.4;");
  ASSERT_EQ(ok.result, 0) << ok.log;
  const StatementNode* m = ok.node("MODEL");
  std::vector<double> pp = numbers(m->slots[25]);
  // The range must give 0.1, 0.2 and 0.3 before the separate 0.5. In binary, 0.1 + 0.1 + 0.1 is
  // slightly more than 0.3, so an expansion that compared exactly with the end would lose the
  // third value. For the same reason that value is compared with a tolerance.
  ASSERT_EQ(pp.size(), 4u);
  EXPECT_NEAR(pp[2], 0.3, 1e-12);
  EXPECT_EQ(numbers(m->slots[23]), (std::vector<double>{0.2, 0.4}));
  // Without BY the range is not counted downwards, so 5 to 1 is reported.
  Parsed down = parse("PROC PELKANOR; INITIAL 5 to 1;");
  EXPECT_NE(down.log.find("never reaches its end value"), std::string::npos) << down.log;
  Parsed frac = parse("PROC PELKANOR; EFFECT s = SPLINE(x1 / KNOTMETHOD=RANGEFRACTIONS(0.5 1.5));");
  EXPECT_NE(frac.log.find("out of range"), std::string::npos) << frac.log;
}

TEST(ModelStatement, ResponseLinkScaleAndLimits) {
  Parsed p = parse(
      "PROC PELKANOR; model y/n = x1 / LINK=CUMLOGIT SCALE=WILLIAMS(0.5) START=EQUALSLOPES "
      "CLPARM=BOTH CLODDS=PL;");
  ASSERT_EQ(p.result, 0) << p.log;
  const StatementNode* m = p.node("MODEL");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->highest_slot, 67);
  EXPECT_EQ(ints(m->slots[26]), std::vector<int32_t>{variable_number("y")});
  EXPECT_EQ(ints(m->slots[38]), std::vector<int32_t>{variable_number("n")});
  // LINK=CUMLOGIT is stored as 0, the same number that LINK=LOGIT gives in the next test.
  EXPECT_EQ(m->slots[17].value.number, 0);
  // SCALE=WILLIAMS(0.5) is split: the name is kept as text in slot 30 and the number in slot 39.
  EXPECT_EQ(slot_text(m->slots[30]), "WILLIAMS");
  EXPECT_EQ(m->slots[39].value.number, 0.5);
  EXPECT_EQ(m->slots[35].value.number, -1);
  EXPECT_EQ(ints(m->slots[6]), (std::vector<int32_t>{-11, -8}));
  EXPECT_EQ(m->slots[10].kind, kSlotEffectList);
}

// A name is a keyword only where the grammar expects one: a variable called
// DATA is a variable in CLASS and MODEL, and DATA= is still the option.
TEST(ModelStatement, NamesThatAreKeywordsElsewhere) {
  Parsed p = parse("PROC PELKANOR DATA=d; CLASS data; MODEL y = data model / LINK=LOGIT;");
  ASSERT_EQ(p.result, 0) << p.log;
  EXPECT_EQ(ints(p.state.first->slots[2]), std::vector<int32_t>{variable_number("data")});
  EXPECT_EQ(p.state.first->slots[26].kind, kSlotDataSet);
  EXPECT_EQ(p.node("MODEL")->slots[17].value.number, 0);
}

// Both spellings must give the same flags and the same variable number, so case is ignored for
// variable names as well as for keywords.
TEST(ModelStatement, KeywordsCompareInUpperCase) {
  Parsed lower = parse("proc pelkanor nocov; model y = x1 / noint;");
  Parsed upper = parse("PROC PELKANOR NOCOV; MODEL Y = X1 / NOINT;");
  ASSERT_EQ(lower.result, 0) << lower.log;
  ASSERT_EQ(upper.result, 0) << upper.log;
  for (const Parsed* p : {&lower, &upper}) {
    const StatementNode* m = p->node("MODEL");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(flags_of(m), std::vector<int>{18});
    EXPECT_EQ(ints(m->slots[26]), std::vector<int32_t>{variable_number("y")});
    EXPECT_EQ(flags_of(p->state.first), std::vector<int>{4});
  }
}

// The effect-building actions reach the semantic-action routine with their
// operation codes in the order of the text.
TEST(EffectActions, ModelItemsTermsBarsAndShorthands) {
  Parsed p = parse("PROC PELKANOR; MODEL y = a b*c(x1) a|b@2 x1-x3 abc: _numeric_;", 0, true);
  ASSERT_EQ(p.result, 0) << p.log;
  using V = std::vector<std::vector<int>>;
  V item = {{7, 0}, {8, 0}};
  V expect;
  // Appends one item's actions to expect. The whole sequence is compared at the end, so an action
  // that is missing, repeated or out of place anywhere fails the test.
  auto add = [&](V v) { expect.insert(expect.end(), v.begin(), v.end()); };
  add(item); add({{0}, {1}, {5}, {6}});                          // a
  // Compared with the plain a, the crossed c adds a second {1} and the nested x1 adds a {2}, both
  // before the closing {5}, {6}.
  add(item); add({{0}, {1}, {1}, {2}, {5}, {6}});                // b*c(x1)
  add(item); add({{0}, {1}, {5}, {10, 0}, {0}, {1}, {5}, {12}, {6}});  // a|b@2
  // A range has the same shape as the bar above, but the second number of action 10 is 1 instead
  // of 0, and there is no {12} because no @ limit follows.
  add(item); add({{0}, {1}, {5}, {10, 1}, {0}, {1}, {5}, {6}});  // x1-x3
  add(item); add({{0}, {1}, {5}, {10, 5}, {6}});                 // abc:
  // A name list such as _NUMERIC_ names no variable of its own, so {0}, {1}, {5} do not appear
  // before action 10.
  add(item); add({{10, 6}, {6}});                                // _NUMERIC_
  EXPECT_EQ(p.effect_actions, expect);
}

// MODEL y = with nothing after it adds no actions, so in those cases the list shows the later
// statement alone. INTERCEPT gives {0}, {4} without the {1} of a variable. The CONTRAST case
// repeats its opening pair {7, 1}, {8, 0} for the entry after the comma.
TEST(EffectActions, PlacesOfTheOtherStatements) {
  struct Case {
    const char* text;
    std::vector<std::vector<int>> actions;
  } cases[] = {
      {"EFFECT e = SPLINE(x1);", {{14}}},
      {"MODEL y = / EQUALSLOPES=(INTERCEPT x1);", {{0}, {4}, {0}, {1}, {5}, {6}}},
      {"MODEL y = x1; EXACT INTERCEPT x1;", {{7, 0}, {8, 0}, {0}, {1}, {5}, {6}, {0}, {4}, {7, 1}, {8, 0}, {0}, {1}, {5}, {6}}},
      {"MODEL y = ; CONTRAST 'c' x1 1 -1, x2 1;", {{7, 1}, {8, 0}, {0}, {1}, {4}, {7, 1}, {8, 0}, {0}, {1}, {4}}},
      {"MODEL y = ; LSMEANS a / SLICEBY=b;", {{7, 1}, {8, 1}, {0}, {1}, {5}, {6}, {7, 0}, {8, 1}, {0}, {1}, {5}, {6}}},
      {"MODEL y = ; EFFECTPLOT BOX(X=a PLOTBY=b);", {{7, 0}, {8, 1}, {0}, {1}, {4}, {7, 2}, {8, 0}, {0}, {1}, {4}}},
  };
  for (const Case& c : cases) {
    Parsed p = parse(std::string("PROC PELKANOR; ") + c.text, 0, true);
    ASSERT_EQ(p.result, 0) << c.text << "\n" << p.log;
    EXPECT_EQ(p.effect_actions, c.actions) << c.text;
  }
}

TEST(OtherStatements, NodesOfTheEdgeCases) {
  Parsed p = parse(
      "PROC PELKANOR; MODEL y = x1;\n"
      "PERFORMANCE NOTHREADS; PERFORMANCE THREADS=NO; PERFORMANCE NTHREADS=1;\n"
      "EFFECTPLOT / CLM; OUTPUT P=phat; SCORE;\n"
      "TEST x1 - 2*x2 = 3, x3{1 2};\n"
      "UNITS x1 = SD -SD 2 2*SD / DEFAULT=1;\n"
      "ROCCONTRAST 'r' 1 -1 0, 0 1 -1 / E;\n"
      "STORE OUT=work.fit / LABEL='m';\n"
      "CONTRAST 'c' x1 1 -1 x2 1, INTERCEPT 1 x3 1 2 - 3 / ESTIMATE=BOTH;\n"
      "ESTIMATE 'e' a [1, 1] [-1, 2], 'f' INTERCEPT 1 x1 2 / EXP CL ADJUST=BON;\n"
      "LSMESTIMATE a 'd' 1 -1, 'g' [1, 2] / ELSM;\n");
  ASSERT_EQ(p.result, 0) << p.log;
  // NOTHREADS, THREADS=NO and NTHREADS=1 are three spellings of one setting and must all store 1
  // in slot 2.
  for (int i = 0; i < 3; ++i) {
    const StatementNode* perf = p.node("PERFORMANCE", i);
    ASSERT_NE(perf, nullptr);
    EXPECT_EQ(perf->slots[2].value.number, 1) << i;
  }
  const StatementNode* ep = p.node("EFFECTPLOT");
  // No plot type was typed, yet slot 2 is filled with keyword number 0, so an omitted type does
  // not look like an empty slot.
  EXPECT_EQ(ep->slots[2].kind, kSlotKeyword);
  EXPECT_EQ(ep->slots[2].value.number, 0);
  EXPECT_EQ(ep->slots[1].value.number, 13165);
  EXPECT_EQ(flags_of(ep), std::vector<int>{2});
  EXPECT_EQ(p.node("OUTPUT")->slots[1].kind, 0);
  EXPECT_EQ(listed_names(p.node("OUTPUT")->slots[3]), std::vector<std::string>{"phat"});
  const StatementNode* score = p.node("SCORE");
  for (int s = 0; s <= score->highest_slot; ++s) EXPECT_EQ(score->slots[s].kind, 0) << s;
  const StatementNode* test = p.node("TEST");
  // The twelve codes read as six pairs, one for each number in slot 3. The coefficient of x2 is
  // stored there as a positive 2; the subtraction is carried by its pair's first code, -2, where
  // x1 and x3 have -1.
  EXPECT_EQ(ints(test->slots[1]), (std::vector<int32_t>{-1, 0, -2, 0, -4, -1, -3, -5, -1, 0, -6, -5}));
  EXPECT_EQ(listed_names(test->slots[2]), (std::vector<std::string>{"x1", "x2", "x3"}));
  // A coefficient per parameter, the constant, a filler per equation end.
  EXPECT_EQ(numbers(test->slots[3]), (std::vector<double>{1, 2, 3, 1, 1, 1}));
  EXPECT_EQ(numbers(test->slots[5]), (std::vector<double>{1, 2}));
  const StatementNode* units = p.node("UNITS");
  EXPECT_EQ(listed_names(units->slots[2]), std::vector<std::string>{"x1"});
  // Read together with slot 3: SD is code -1 with 1, -SD is -1 with -1, the plain 2 is 0 with 2,
  // and 2*SD is -1 with 2. The final -2 closes the list of x1, and its 1 in slot 3 only keeps the
  // two lists the same length.
  EXPECT_EQ(ints(units->slots[1]), (std::vector<int32_t>{-1, -1, 0, -1, -2}));
  EXPECT_EQ(numbers(units->slots[3]), (std::vector<double>{1, -1, 2, 2, 1}));  // one value per code
  EXPECT_EQ(ints(units->slots[4]), std::vector<int32_t>{0});
  EXPECT_EQ(numbers(units->slots[5]), std::vector<double>{1});
  const StatementNode* rc = p.node("ROCCONTRAST");
  EXPECT_EQ(flags_of(rc), (std::vector<int>{2, 4}));
  EXPECT_EQ(rc->slots[2].value.number, 2);
  EXPECT_EQ(numbers(rc->slots[4]), (std::vector<double>{1, -1, 0, 0, 1, -1}));
  EXPECT_EQ(ints(rc->slots[5]), (std::vector<int32_t>{1, 1, 1, 2, 2, 2}));  // row of each number
  EXPECT_EQ(ints(test->slots[6]), (std::vector<int32_t>{3, 3}));              // braces belong to x3
  EXPECT_EQ(ints(units->slots[6]), std::vector<int32_t>{5});                 // run ends at code 5
  const StatementNode* con = p.node("CONTRAST");
  EXPECT_EQ(slot_text(con->slots[5]), "c");
  // A minus sign separated from its number still negates it, so "- 3" arrives as -3. The lists
  // nest by counts: slot 4 says two entries in each row, four in all, and slot 3 splits the seven
  // coefficients among those four entries.
  EXPECT_EQ(numbers(con->slots[2]), (std::vector<double>{1, -1, 1, 1, 1, 2, -3}));
  EXPECT_EQ(ints(con->slots[3]), (std::vector<int32_t>{2, 1, 1, 3}));      // coefficients of each entry
  EXPECT_EQ(ints(con->slots[4]), (std::vector<int32_t>{2, 2}));            // entries of each row
  EXPECT_EQ(ints(con->slots[8]), (std::vector<int32_t>{0, 0, -1, 0}));    // entry kinds: INTERCEPT third
  EXPECT_EQ(con->slots[7].kind, 0);                                        // no INTERCEPT(n)
  EXPECT_EQ(con->slots[9].value.number, 3);
  EXPECT_EQ(p.node("ESTIMATE")->slots[1].value.number, 13165);
  EXPECT_EQ(p.node("LSMESTIMATE")->slots[6].kind, kSlotEffectList);
  const StatementNode* store = p.node("STORE");
  EXPECT_EQ(listed_names(store->slots[1]), std::vector<std::string>{"work.fit"});
  EXPECT_EQ(slot_text(store->slots[5]), "m");
}

TEST(Errors, UnknownOptionRangeAndMissingSemicolon) {
  struct Case {
    const char* text;
    const char* where;
    const char* what;
  } cases[] = {
      {"PROC PELKANOR NOSUCH;", "Line 1, column 15", "expected one of: \";\", ALPHA, COVOUT, DATA"},
      {"PROC PELKANOR ALPHA=1.5;", "Line 1, column 21", "for ALPHA= is out of range: it must be between 0 and 1"},
      {"PROC PELKANOR NAMELEN=10;", "Line 1, column 23", "must be between 20 and 200"},
      {"PROC PELKANOR DATA=d\nMODEL y = x1;", "Line 2, column 1", "\";\""},
      {"PROC PELKANOR;\nMODEL y = x1", "Line 2, column 13", "Syntax error at the end of the step"},
      {"PROC PELKANOR;\nMODEL y = x1 / LINK=LOGI;", "Line 2, column 21", "PROBIT"},
      {"PROC PELKANOR;\nMODEL y = x1 / MAXITER=2.5;", "Line 2, column 24", "an integer"},
      {"PROC PELKANOR ALPHA=\xa8 0.1);", "Line 1, column 21", "a number"},
      {"PROC PELKANOR;\nMODEL y = x1 / ALPHA=;", "Line 2, column 22", "a number"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_NE(p.result, 0) << c.text;
    // Range errors and syntax errors leave the same number, 2000, in the state, so only the log
    // tells them apart.
    EXPECT_EQ(p.state.error, 2000) << c.text;
    EXPECT_NE(p.log.find(c.where), std::string::npos) << c.text << "\n" << p.log;
    EXPECT_NE(p.log.find(c.what), std::string::npos) << c.text << "\n" << p.log;
  }
}

// One parse must report both faulty statements, so an error may skip the rest of its own statement
// but not the next one.
TEST(Errors, ParsingResumesAfterTheFailedStatement) {
  Parsed p = parse("PROC PELKANOR;\nMODEL y = x1 / BAD;\nSCORE ALPHA=7;\nID x1;");
  EXPECT_NE(p.log.find("Line 2"), std::string::npos) << p.log;
  EXPECT_NE(p.log.find("Line 3"), std::string::npos) << p.log;
  // The statement after the errors is still read.
  EXPECT_EQ(ints(p.state.first->slots[100]), std::vector<int32_t>{1});
}

// The hooks: begin with the keyword as the current token, end after the
// statement; one pair per statement, the PROC statement included.
std::vector<std::string> g_hook_calls;
// Records the token as typed and the first three letters of the current node's keyword. For MODEL
// the node must already be current when this runs, otherwise the record would show PEL and not
// MOD.
int32_t on_begin(ParseState* st, const ParserToken* tok) {
  g_hook_calls.push_back("begin " + std::string(tok->text) + " " + std::string(st->current->keyword, 3));
  return 0;
}
// The current node must still be the statement's own at this point, so it may not be changed
// before the end hook has run.
int32_t on_end(ParseState* st, const ParserToken*) {
  g_hook_calls.push_back("end " + std::string(st->current->keyword, 3));
  return 0;
}

TEST(Hooks, BeginAndEndOfEveryStatement) {
  // The table starts zeroed, so only the statement entry has functions.
  ParserHookTable hooks{};
  hooks.entry[kHookStatement].begin = on_begin;
  hooks.entry[kHookStatement].end = on_end;
  // The list is global because the hooks are plain functions; clearing it keeps calls from an
  // earlier run out of the comparison.
  g_hook_calls.clear();
  Parsed p = parse("PROC PELKANOR; CLASS a; model y = a;", 0, false, &hooks);
  ASSERT_EQ(p.result, 0) << p.log;
  // CLASS shows PEL in both calls because it is kept on the PROC node, while MODEL has a node of
  // its own. The lower-case model proves that the hook sees the text as typed.
  EXPECT_EQ(g_hook_calls, (std::vector<std::string>{"begin PELKANOR PEL", "end PEL", "begin CLASS PEL", "end PEL",
                                                    "begin model MOD", "end MOD"}));
}

}  // namespace
