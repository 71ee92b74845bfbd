// CLASS statement options applied to the CLASS variable records during the
// MODEL set-up: defaults after the slash, per-variable settings, the
// response's inheritance and the two notes.
#include <gtest/gtest.h>

#include <string>

#include "tests/statements/stmt_fixture.h"
#include "module/model/design_records.h"

namespace {

using ms_test::run;

// The initialisers in the case table are positional and six of the seven fields take plain
// numbers, so swapping two of them still compiles and only shows up as a failed check. A prefix of
// -1 means that neither the variable nor the slash options gave CPREFIX= or LPREFIX=.
struct VarExpect {
  int32_t param, ref, order, descending, missing, cprefix, lprefix;
};

void expect_var(const DesignVariable& v, const VarExpect& e) {
  EXPECT_EQ(v.param, e.param);
  EXPECT_EQ(v.ref_index, e.ref);
  EXPECT_EQ(v.order, e.order);
  EXPECT_EQ(v.descending, e.descending);
  EXPECT_EQ(v.missing, e.missing);
  EXPECT_EQ(v.cprefix, e.cprefix);
  EXPECT_EQ(v.lprefix, e.lprefix);
}

// Options after the slash reach both variables, and a setting in a variable's parentheses replaces
// just that one. With b(DESC ORDER=FREQ) / ORDER=DATA CPREFIX=2, a gets order 'D' while b gets 'F'
// and descending 1, yet both keep cprefix 2.
TEST(ClassOptions, DefaultsAndPerVariableSettings) {
  struct Case {
    const char* class_statement;
    VarExpect a, b;
    std::vector<int32_t> messages;
  } cases[] = {
      {"CLASS a b;", {0, kRefLast, 'M', 0, 0, -1, -1}, {0, kRefLast, 'M', 0, 0, -1, -1}, {}},
      {"CLASS a b / PARAM=REF;", {2, kRefLast, 'M', 0, 0, -1, -1}, {2, kRefLast, 'M', 0, 0, -1, -1}, {}},
      {"CLASS a(PARAM=EFFECT) b / PARAM=REF;", {0, kRefLast, 'M', 0, 0, -1, -1}, {2, kRefLast, 'M', 0, 0, -1, -1}, {}},
      // ORDINAL coding counts from the first level whatever REF= says.
      {"CLASS a(PARAM=ORDINAL REF=LAST) b(REF=FIRST);", {7, kRefFirst, 'M', 0, 0, -1, -1},
       {0, kRefFirst, 'M', 0, 0, -1, -1}, {}},
      {"CLASS a b(DESC ORDER=FREQ) / ORDER=DATA CPREFIX=2;", {0, kRefLast, 'D', 0, 0, 2, -1},
       {0, kRefLast, 'F', 1, 0, 2, -1}, {}},
      {"CLASS a(LPREFIX=3) b / DESCENDING;", {0, kRefLast, 'M', 1, 0, -1, 3}, {0, kRefLast, 'M', 1, 0, -1, -1}, {}},
      // Polynomial codings cannot keep missing values as a level: one note.
      {"CLASS a(MISSING PARAM=POLY) b(MISSING PARAM=ORTHPOLY);", {4, kRefLast, 'M', 0, 0, -1, -1},
       {5, kRefLast, 'M', 0, 0, -1, -1}, {602}},
      {"CLASS a b / MISSING;", {0, kRefLast, 'M', 0, 1, -1, -1}, {0, kRefLast, 'M', 0, 1, -1, -1}, {}},
      {"CLASS a(PARAM=REF) b / PARAM=GLM;", {2, kRefLast, 'M', 0, 0, -1, -1}, {0, kRefLast, 'M', 0, 0, -1, -1},
       {586}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.class_statement);
    auto r = run(std::string("PROC PELKANOR; ") + k.class_statement + " MODEL y = a b;");
    ASSERT_EQ(r->parse_result, 0) << r->log;
    ASSERT_FALSE(r->stopped) << r->log;
    // Indexing classes[0] and classes[1] below relies on this count, so it must end the test when
    // it fails.
    ASSERT_GE(r->spec.class_count, 2);
    expect_var(r->spec.classes[0], k.a);
    expect_var(r->spec.classes[1], k.b);
    // The whole list is compared, so an extra, repeated or reordered message fails the case too.
    EXPECT_EQ(r->numbers(), k.messages) << r->log;
  }
}

// The leading blank of ' 2' does not stay in front: the stored text is "2 ", with the value at the
// left and the blank behind it. The comparison takes two characters by count and needs no
// terminator.
TEST(ClassOptions, QuotedReferenceText) {
  auto r = run("PROC PELKANOR; CLASS a(REF=' 2') b; MODEL y = a b;");
  ASSERT_FALSE(r->stopped) << r->log;
  const DesignVariable& a = r->spec.classes[0];
  EXPECT_EQ(a.ref_index, kRefByValue);
  ASSERT_NE(a.ref_text, nullptr);
  EXPECT_EQ(std::string(a.ref_text, 2), "2 ");
}

// y is the response and a CLASS variable at once. Its settings must arrive both in the context and
// in the response's own record.
TEST(ClassOptions, ResponseInheritsItsClassSettings) {
  auto r = run("PROC PELKANOR; CLASS y(DESC REF=FIRST) a / ORDER=FREQ; MODEL y = a;");
  ASSERT_FALSE(r->stopped) << r->log;
  const ProcedureContext& c = *r->context;
  EXPECT_EQ(c.response_descending, 1);
  EXPECT_EQ(c.response_ref_code, kRefFirst);
  EXPECT_EQ(c.response_order, 'F');
  EXPECT_EQ(r->response()->descending, 1);
  EXPECT_EQ(r->response()->ref_index, kRefFirst);
  // PROC statement settings win over the CLASS ones.
  auto proc = run("PROC PELKANOR; CLASS y(DESC) a / ORDER=FREQ; MODEL y = a;", [](ProcedureContext* ctx) {
    // This order is already in the context when ORDER=FREQ would be inherited, so it must survive
    // as 'I'. DESC was not preset and still comes from CLASS: precedence is decided setting by
    // setting.
    ctx->response_order = 'I';
  });
  ASSERT_FALSE(proc->stopped) << proc->log;
  EXPECT_EQ(proc->context->response_order, 'I');
  EXPECT_EQ(proc->response()->order, 'I');
  EXPECT_EQ(proc->response()->descending, 1);
}

}  // namespace
