// Statement labels written before a statement ("name: TEST ...;") and the
// other statements' forms that the grammar must accept: numbered ranges of
// new names, several PREDPROBS= names without parentheses, an unquoted
// SOCKET= file name and SLICEBY(variable='level').
#include <gtest/gtest.h>

#include "host/parser/parser.h"
#include "tests/statements/grammar/parse_support.h"

namespace {

using namespace grammar_test;
using host::parser::listed_names;
using host::parser::slot_text;

// Parses whole steps through the shared parse helper and looks at the slots of the resulting
// nodes, or at the log when the step must fail. The tests cover where a statement label ends up,
// which statements refuse one, and several less common ways of writing options.
TEST(StatementLabels, GoToTheLabelSlotOfTestAndModel) {
  Parsed p = parse(
      "PROC PELKANOR;\n"
      "  first: MODEL x1 = x2 x3;\n"
      "  equal: TEST x2 = x3;\n"
      "  TEST 'quoted': x2 = 0;\n"
      "  TEST x3 = 0;\n");
  ASSERT_EQ(p.result, 0) << p.log;
  EXPECT_EQ(slot_text(p.node("MODEL")->slots[57]), "first");
  // The second argument of node counts statements of one keyword from 0, in source order.
  EXPECT_EQ(slot_text(p.node("TEST", 0)->slots[4]), "equal");
  EXPECT_EQ(slot_text(p.node("TEST", 1)->slots[4]), "quoted");
  // Kind 0 marks a slot that nothing has set: a TEST without a label leaves it alone.
  EXPECT_EQ(p.node("TEST", 2)->slots[4].kind, 0);
}

TEST(StatementLabels, BeforeOtherStatementsAreErrorsAtTheLabel) {
  struct Case {
    const char* text;
    const char* where;
  } cases[] = {{"PROC PELKANOR; MODEL x1 = x2; odds: ODDSRATIO x2;", "column 31: A label such as \"odds:\""},
               {"PROC PELKANOR; cls: CLASS s; MODEL x1 = s;", "column 16: A label such as \"cls:\""}};
  // The column is that of the label, not of the statement after it: in the first text MODEL starts
  // at 16, its semicolon is at 29 and "odds" at 31.
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_NE(p.result, 0) << c.text;
    EXPECT_NE(p.log.find(c.where), std::string::npos) << c.text << "\n" << p.log;
  }
}

TEST(OtherStatementForms, RangesSeveralNamesFileNamesAndSliceLevels) {
  Parsed p = parse(
      "PROC PELKANOR; MODEL x1 = x2 x3;\n"
      "  OUTPUT OUT=o DFBETAS=d1-d3 dint PREDPROBS=i x;\n"
      "  NLOPTIONS SOCKET=myfile;\n"
      "  SLICE x2 / SLICEBY(x3='1' x2=2);\n");
  ASSERT_EQ(p.result, 0) << p.log;
  const StatementNode* out = p.node("OUTPUT");
  // d1-d3 is written out into its three names, and the single name after it joins the same list in
  // source order.
  EXPECT_EQ(listed_names(out->slots[9]), (std::vector<std::string>{"d1", "d2", "d3", "dint"}));
  EXPECT_EQ(listed_names(out->slots[16]), (std::vector<std::string>{"i", "x"}));
  // An unquoted file name is stored in upper case.
  EXPECT_EQ(slot_text(p.node("NLOPTIONS")->slots[48]), "MYFILE");
  EXPECT_NE(p.node("SLICE"), nullptr);

  // The range runs downwards, from 3 to 1, so it is refused rather than read as empty or reversed.
  Parsed bad = parse("PROC PELKANOR; MODEL x1 = x2; OUTPUT OUT=o DFBETAS=d3-d1;");
  EXPECT_NE(bad.result, 0);
  EXPECT_NE(bad.log.find("\"d3-d1\" is not a range of names"), std::string::npos) << bad.log;
}

}  // namespace
