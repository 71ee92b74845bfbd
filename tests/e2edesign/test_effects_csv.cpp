// End-to-end model specification: MODEL statements parsed by the real
// grammar over a CSV data set, their effect lists and the step's effect
// chain, the messages of effect-syntax errors and what they leave behind,
// effect-name shortening, the design functions built from the effects, and
// the design observation readers on CSV rows (both record layouts, weights,
// frequencies, missing values and the truncation warnings).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "module/model/design_object.h"
#include "module/model/effect_term.h"
#include "module/model/design_records.h"
#include "tests/e2edesign/e2e_support.h"

namespace host {
HostProcedureRecord* procedure_record();
}

namespace {

using Names = std::vector<std::string>;

// Variable numbers: y 1, x 2, A 3, B 4, C 5, a1 6, a2 7, a3 8, abc1 9,
// abc2 10, abd 11, ch 12 (character), LONGNAMEVARIABLE1 13 and
// LONGNAMEVARIABLE2 14 (17 characters each).
const char* kEffectCsv =
    "y,x,A,B,C,a1,a2,a3,abc1,abc2,abd,ch,LONGNAMEVARIABLE1,LONGNAMEVARIABLE2\n"
    "1,1,p,1,u,1,2,3,4,5,6,k,1,2\n0,2,q,2,v,2,3,4,5,6,7,m,3,4\n"
    "1,3,p,2,u,1,2,3,4,5,6,k,1,2\n0,4,q,1,v,2,3,4,5,6,7,m,3,4\n";

struct Parsed {
  Names model, chain;
  std::vector<int32_t> continuous;  // the PROC continuous-variable list
  std::vector<EffectTerm*> terms;
};

Parsed read_parse(const ParseState* ps) {
  Parsed p;
  p.terms = e2e::slot_terms(e2e::statement(ps, "MODEL"), 10);
  p.model = e2e::term_names(p.terms);
  p.chain = e2e::chain_names(ps);
  p.continuous = e2e::slot_ints(ps->first, kProcContinuousSlot);
  return p;
}

// Runs the step; the parse is read during the step or, when the step
// stopped in the statement processing, from the parse state it left.
e2e::StepRun run_model(const std::string& model, Parsed* parsed,
                       const std::function<void(ProcedureContext*, ParseState*)>& more = nullptr) {
  e2e::StepRun run = e2e::run_setup({{"e.csv", kEffectCsv}}, "proc pelkanor data=e; class A B C; model " + model + ";",
                                    [&](ProcedureContext* c, ParseState* ps) {
                                      *parsed = read_parse(ps);
                                      if (more) more(c, ps);
                                    });
  if (!run.inspected) *parsed = read_parse(static_cast<ParseState*>(host::procedure_record()->parse_state));
  return run;
}

TEST(CsvEffects, RepeatsRangesAndPrefixesInOneModel) {
  Parsed p;
  const e2e::StepRun run = run_model("y = x*x A*A a1-a3 abc:", &p);
  ASSERT_TRUE(run.inspected) << run.dump();
  EXPECT_EQ(p.model, (Names{"x*x", "A", "a1", "a2", "a3", "abc1", "abc2"}));
  EXPECT_EQ(p.chain, p.model);
  ASSERT_EQ(p.terms.size(), 7u);
  // x*x keeps x twice; A*A is the one-variable effect A.
  ASSERT_EQ(p.terms[0]->continuous.count, 2);
  EXPECT_EQ(p.terms[0]->continuous.items[0], p.terms[0]->continuous.items[1]);
  EXPECT_EQ(p.terms[1]->crossed.count, 1);
  // Each continuous variable once, in order of first use: x, a1-a3, abc1,
  // abc2 (abd does not match the prefix).
  EXPECT_EQ(p.continuous, (std::vector<int32_t>{2, 6, 7, 8, 9, 10}));
  EXPECT_EQ(run.status, 0);
}

TEST(CsvEffects, BarListsExpandInCrossingOrder) {
  struct Case {
    const char* model;
    Names names;
    int32_t note;  // 16: the note of catalogue 174 expected once
  };
  const Case cases[] = {
      {"y = A|B|C @2", {"A", "B", "A*B", "C", "A*C", "B*C"}, 0},
      {"y = A|B|C", {"A", "B", "A*B", "C", "A*C", "B*C", "A*B*C"}, 0},
      // A(B)*B would hold B crossed and nesting: dropped.
      {"y = A(B)|B", {"A(B)", "B"}, 0},
      {"y = A*B @1", {"A*B"}, 16},  // a limit without bars is ignored
  };
  for (const Case& c : cases) {
    Parsed p;
    const e2e::StepRun run = run_model(c.model, &p);
    EXPECT_TRUE(run.inspected) << c.model << run.dump();
    EXPECT_EQ(p.model, c.names) << c.model;
    EXPECT_EQ(p.chain, c.names) << c.model;
    EXPECT_EQ(run.count(174, 16), c.note == 16 ? 1 : 0) << c.model << run.dump();
    EXPECT_EQ(run.count_severity("ERROR"), 0) << c.model << run.dump();
  }
}

TEST(CsvEffects, SyntaxErrorsStopTheStepAndUndoTheirRegistrations) {
  struct Case {
    const char* model;
    int32_t catalogue, number;
    Names kept;                        // effects stored before the error
    std::vector<int32_t> continuous;   // the PROC continuous list left behind
  };
  const Case cases[] = {
      {"y = x A nosuch", 174, 6, {"x", "A"}, {2}},
      // A character variable outside CLASS: x stays the only continuous variable.
      {"y = x ch", 174, 8, {"x", "ch"}, {2}},
      {"y = x A(x)", 174, 1, {"x"}, {2}},
      // The real grammar takes no bar after a range: a syntax error, found
      // before the data set is opened, so no effect is read.
      {"y = a1-a3|B", 0, 0, {}, {}},
  };
  for (const Case& c : cases) {
    Parsed p;
    const e2e::StepRun run = run_model(c.model, &p);
    EXPECT_FALSE(run.inspected) << c.model;
    EXPECT_EQ(run.status, 3000) << c.model << run.dump();
    EXPECT_EQ(run.count(c.catalogue, c.number), 1) << c.model << run.dump();
    EXPECT_EQ(p.model, c.kept) << c.model;
    EXPECT_EQ(p.continuous, c.continuous) << c.model;
  }
}

TEST(CsvEffects, LongNamesAreShortenedToTheLimit) {
  Parsed p;
  e2e::StepRun run = run_model("y = LONGNAMEVARIABLE1*LONGNAMEVARIABLE2", &p);
  ASSERT_TRUE(run.inspected) << run.dump();
  // Limit 20: 9 + 1 + 10 characters.
  EXPECT_EQ(p.model, (Names{"LONGNAMEV*LONGNAMEVA"}));
  std::string many = "y = x";
  for (int i = 1; i < 17; ++i) many += "*x";
  run = run_model(many, &p);
  ASSERT_TRUE(run.inspected) << run.dump();
  EXPECT_EQ(p.model, (Names{"LONGNAME EFFECT"}));
  EXPECT_EQ(run.count(174, 10), 1) << run.dump();
  ASSERT_EQ(p.terms.size(), 1u);
  EXPECT_EQ(p.terms[0]->continuous.count, 17);
}

TEST(CsvEffects, DesignFunctionsOfTheModel) {
  Parsed p;
  const e2e::StepRun run = run_model("y = x A A*B(C)", &p, [](ProcedureContext* c, ParseState*) {
    const DesignSpec* s = c->design->spec;
    // The set-up built the intercept function first and then removed it from
    // the design: it sits just before the first remaining function.
    EXPECT_STREQ(s->functions[-1].name, "Intercept");
    EXPECT_EQ(s->functions[-1].class_count, 0);
    EXPECT_EQ(s->functions[-1].continuous_count, 0);
    ASSERT_EQ(s->function_count, 3);
    EXPECT_STREQ(s->functions[0].name, "x");
    EXPECT_STREQ(s->functions[1].name, "A");
    EXPECT_STREQ(s->functions[2].name, "A*B(C)");
    // CLASS positions: A 0, B 1, C 2 (the CLASS statement's order).
    const DesignFunction& f = s->functions[2];
    ASSERT_EQ(f.class_count, 3);
    EXPECT_EQ(f.crossed_count, 2);
    EXPECT_EQ(f.nesting_count, 1);
    EXPECT_EQ(std::vector<int32_t>(f.all_classes, f.all_classes + 3), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(f.crossed, f.all_classes);
    EXPECT_EQ(f.nesting, f.all_classes + 2);
    // Two levels each, EFFECT coding: one crossed column in each of C's two
    // levels; columns numbered on from x (0) and A (1).
    EXPECT_EQ(f.first_column, 2);
    EXPECT_EQ(f.column_count, 2);
    EXPECT_EQ(s->total_columns, 4);
    EXPECT_EQ(s->functions[0].continuous_count, 1);
  });
  EXPECT_TRUE(run.inspected) << run.dump();
  EXPECT_EQ(p.model, (Names{"x", "A", "A*B(C)"}));
}

TEST(CsvEffects, EffectStatementIsSetUp) {
  // The EFFECT statement's effect is made and the MODEL term that names it
  // refers to it; the set-up is not refused.
  e2e::StepRun run = e2e::run_setup({{"e.csv", kEffectCsv}},
                                    "proc pelkanor data=e; class A; effect e = collection(a1 a2); model y = e A;", nullptr);
  EXPECT_EQ(run.status, 0) << run.dump();
  EXPECT_EQ(run.count(372, 1902), 0) << run.dump();
}

// ---- design observation readers ------------------------------------------------
// A character (length 1), L character (length 9), F numeric with format 8.1,
// weight w, frequency n; row 2 has w missing, row 3 x missing.
const char* kReaderCsv =
    "y,x,A,L,F,w,n\n"
    "1,1.5,p,longvalue,-5,2,3\n0,2.5,q,short,2,.,1\n1,.,p,longvalue,2,1,2\n0,0.5,q,short,-5,3,1\n";
const char* kReaderMeta = "var.F.format=8.1\n";

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

struct RowRead {
  double z = -7, y = -7, w = -7, f = -7;
  std::vector<std::string> c;  // formatted CLASS values
  std::vector<double> u;       // numeric CLASS values
  std::vector<std::string> b;  // character CLASS values
};

std::vector<RowRead> read_rows(DesignObject* d) {
  std::vector<RowRead> rows;
  const DesignSpec* s = d->spec;
  d->start_callback(d);
  while (d->next_callback(d)) {
    RowRead r;
    char text[8][40] = {};
    char* cp[8];
    for (int i = 0; i < 8; ++i) cp[i] = text[i];
    double z[4] = {-7, -7, -7, -7};
    d->reader(d, "zcywf", z, cp, &r.y, &r.w, &r.f);
    r.z = z[0];
    for (int32_t i = 0; i < s->class_count; ++i) r.c.emplace_back(text[i], static_cast<size_t>(s->classes[i].formatted_width));
    double u[8] = {};
    char raw[8][40] = {};
    struct Entry {
      char* buffer;
      char pad[8];
    } b[8];
    for (int i = 0; i < 8; ++i) b[i].buffer = raw[i];
    d->reader(d, "ub", u, b);
    for (int32_t i = 0, nu = 0, nb = 0; i < s->class_count; ++i) {
      const ModelVariableInfo* v = s->classes[i].descriptor;
      if (v->type == 1) r.u.push_back(u[nu++]);
      else { r.b.emplace_back(raw[nb], static_cast<size_t>(v->length)); ++nb; }
    }
    rows.push_back(r);
  }
  return rows;
}

TEST(CsvReaders, FormattedAndPlainLayoutsWithWeightAndFrequency) {
  const e2e::StepRun run = e2e::run_setup(
      {{"r.csv", kReaderCsv}, {"r.csv.meta", kReaderMeta}},
      "proc pelkanor data=r; class A L F; weight w; freq n; model y = x A L F;", [](ProcedureContext* c, ParseState*) {
        DesignObject* d = c->design;
        const DesignSpec* s = d->spec;
        // CLASS A, L, F, then the response y appended.
        ASSERT_EQ(s->class_count, 4);
        EXPECT_EQ(e2e::variable_name(s->classes[3]), "y");
        ASSERT_EQ(d->weight_count, 1);
        ASSERT_NE(d->frequency, nullptr);
        const std::vector<RowRead> rows = read_rows(d);
        ASSERT_EQ(rows.size(), 4u);
        // Formatted values as the host writes them, each in its variable's
        // width: A 1, L 9, F its format's 8, y (unformatted numeric) 12.
        EXPECT_EQ(rows[0].c, (Names{"p", "longvalue", "    -5.0", "           1"}));
        EXPECT_EQ(rows[1].c, (Names{"q", "short    ", "     2.0", "           0"}));
        EXPECT_EQ(rows[0].z, 1.5);
        EXPECT_EQ(rows[0].y, 1);
        EXPECT_EQ(rows[0].w, 2);
        EXPECT_EQ(rows[0].f, 3);
        // A missing weight reads as the ordinary missing value.
        EXPECT_EQ(bits(rows[1].w), 0xFFFFD10000000000u);
        EXPECT_EQ(rows[1].f, 1);
        EXPECT_TRUE(std::isnan(rows[2].z));
        EXPECT_EQ(rows[2].w, 1);
        EXPECT_EQ(rows[3].w, 3);
        // Internal values of the numeric CLASS variables F and y; raw bytes of A and L.
        EXPECT_EQ(rows[0].u, (std::vector<double>{-5, 1}));
        EXPECT_EQ(rows[1].u, (std::vector<double>{2, 0}));
        EXPECT_EQ(rows[0].b, (Names{"p", "longvalue"}));
        EXPECT_EQ(rows[1].b, (Names{"q", "short    "}));
      });
  EXPECT_TRUE(run.inspected) << run.dump();
  EXPECT_EQ(run.count_severity("ERROR"), 0) << run.dump();
}

TEST(CsvReaders, NoWeightLeavesTheCallersValue) {
  const e2e::StepRun run = e2e::run_setup({{"r.csv", kReaderCsv}}, "proc pelkanor data=r; model y = x;",
                                          [](ProcedureContext* c, ParseState*) {
                                            const std::vector<RowRead> rows = read_rows(c->design);
                                            ASSERT_EQ(rows.size(), 4u);
                                            for (const RowRead& r : rows) {
                                              EXPECT_EQ(r.w, -7);
                                              EXPECT_EQ(r.f, -7);
                                            }
                                            EXPECT_EQ(rows[3].z, 0.5);
                                          });
  EXPECT_TRUE(run.inspected) << run.dump();
}

TEST(CsvReaders, TruncationIsReportedOncePerVariable) {
  // TRUNCATE=3: L ("longvalue") and F ("-5.0" under format 8.1) are cut; A
  // (one letter) is not, and neither is the 0/1 response y, whose own message
  // would name it. Every layout and every row read leaves one message per
  // variable that was cut.
  const e2e::StepRun run = e2e::run_setup(
      {{"r.csv", kReaderCsv}, {"r.csv.meta", kReaderMeta}}, "proc pelkanor data=r truncate=3; class A L F; model y = x A L F;",
      [](ProcedureContext* c, ParseState*) {
        for (int pass = 0; pass < 2; ++pass) {
          const std::vector<RowRead> rows = read_rows(c->design);
          ASSERT_EQ(rows.size(), 4u);
          EXPECT_EQ(rows[0].c[0], "p  ");
          EXPECT_EQ(rows[0].c[1], "lon");
          EXPECT_EQ(rows[1].c[1], "sho");
        }
      });
  EXPECT_TRUE(run.inspected) << run.dump();
  int l = 0, f = 0, a = 0;
  for (const auto& e : run.log) {
    if (e.catalogue != 172 || e.number != 14) continue;
    l += e.text.find("variable L ") != std::string::npos;
    f += e.text.find("variable F ") != std::string::npos;
    a += e.text.find("variable A ") != std::string::npos;
  }
  EXPECT_EQ(l, 1) << run.dump();
  EXPECT_EQ(f, 1) << run.dump();
  EXPECT_EQ(a, 0) << run.dump();
  EXPECT_EQ(run.count(372, 530), 0) << run.dump();
}

TEST(CsvReaders, TruncatedResponseValuesAreReported) {
  const e2e::StepRun run = e2e::run_setup({{"r.csv", "y,x\nhigh,1\nlow,2\nhigh,3\nlow,2\n"}},
                                          "proc pelkanor data=r truncate=2; model y = x;",
                                          [](ProcedureContext* c, ParseState*) { read_rows(c->design); });
  ASSERT_EQ(run.count(372, 530), 1) << run.dump();
  for (const auto& e : run.log) {
    if (e.catalogue == 372 && e.number == 530) {
      EXPECT_EQ(e.text, "The formatted values of the response variable y are truncated to 2 characters.");
    }
  }
}

}  // namespace
