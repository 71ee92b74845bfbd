// MODEL statement set-up: the link table (link and model codes, callbacks,
// model-form switches, default technique), the response record and its
// options, and the refusals of the response and link steps.
#include <gtest/gtest.h>

#include <string>

#include "module/fit/link_functions.h"
#include "module/frame/host_access.h"
#include "module/numeric/links.h"
#include "module/numeric/normal.h"
#include "tests/statements/stmt_fixture.h"
#include "module/model/design_object.h"
#include "module/model/design_records.h"

namespace {

using ms_test::run;

struct LinkCase {
  const char* model;
  int32_t link_code, model_code;
  LinkProbCallback probability, derivative;
  InverseLinkFn inverse;
  // These five are compared, in order, with newton_raphson, nominal_response, unequal_slopes,
  // ordinal_response and common_slopes. Some names differ from the context's, so fill a new row by
  // this mapping.
  int newton, nominal, several, single, common;
};

TEST(ResponseLink, LinkTableByResponseSyntax) {
  // GLOGIT, ALOGIT and CRLOGIT share link code 0 and the logit callbacks; model codes 4 to 6 and
  // the switches tell them apart. They select Newton without a TECHNIQUE= option, while the NORMIT
  // row needs the option to get it. A plain logit has model code 1 for a single response but 0
  // under events/trials syntax, whereas CLOGLOG keeps 2 and 3 in both.
  const LinkCase cases[] = {
      {"MODEL y = x1;", 0, 1, logit_link_logprob, logit_link_derivs, inverse_logit, 0, 0, 0, 1, 1},
      {"MODEL y = x1 / LINK=PROBIT;", 1, 2, probit_link_logprob_safe, normal_link_derivs, compute_normal_cdf, 0, 0,
       0, 1, 1},
      {"MODEL y = x1 / LINK=CLOGLOG;", 2, 3, cloglog_link_logprob_safe, cloglog_link_derivs, inverse_cloglog, 0, 0,
       0, 1, 1},
      {"MODEL y = x1 / LINK=NORMIT TECHNIQUE=NEWTON;", 1, 2, probit_link_logprob_safe, normal_link_derivs,
       compute_normal_cdf, 1, 0, 0, 1, 1},
      {"MODEL y = x1 / LINK=GLOGIT;", 0, 4, logit_link_logprob, logit_link_derivs, inverse_logit, 1, 1, 1, 0, 0},
      {"MODEL y = x1 / LINK=ALOGIT;", 0, 5, logit_link_logprob, logit_link_derivs, inverse_logit, 1, 0, 0, 0, 1},
      {"MODEL y = x1 / LINK=CRLOGIT;", 0, 6, logit_link_logprob, logit_link_derivs, inverse_logit, 1, 0, 0, 0, 1},
      // Under events/trials syntax the nominal and sequential links fall back
      // to the ordinary binary logit.
      {"MODEL ev/tr = x1 / LINK=GLOGIT;", 0, 0, logit_link_logprob, logit_link_derivs, inverse_logit, 0, 0, 0, 1, 1},
      {"MODEL ev/tr = x1 / LINK=CLOGLOG;", 2, 3, cloglog_link_logprob_safe, cloglog_link_derivs, inverse_cloglog, 0,
       0, 0, 1, 1},
  };
  for (const LinkCase& k : cases) {
    SCOPED_TRACE(k.model);
    auto r = run(std::string("PROC PELKANOR; ") + k.model);
    // These checks are fatal because the fields below mean little after a failed set-up. A failure
    // ends the whole test, so the remaining rows are not tried.
    ASSERT_EQ(r->parse_result, 0) << r->log;
    ASSERT_FALSE(r->stopped) << r->log;
    ASSERT_EQ(r->status, 0) << r->log;
    const ProcedureContext& c = *r->context;
    EXPECT_EQ(c.link_code, k.link_code);
    EXPECT_EQ(c.model_code, k.model_code);
    EXPECT_EQ(c.link_callback, k.probability);
    EXPECT_EQ(c.link_derivative, k.derivative);
    EXPECT_EQ(c.inverse_link, k.inverse);
    EXPECT_EQ(c.newton_raphson, k.newton);
    EXPECT_EQ(c.nominal_response, k.nominal);
    EXPECT_EQ(c.unequal_slopes, k.several);
    EXPECT_EQ(c.ordinal_response, k.single);
    EXPECT_EQ(c.common_slopes, k.common);
  }
}

// GLOGIT selects Newton by itself, so an explicit FISHER contradicts the link. The step stops
// instead of quietly switching the technique, and the log names the link.
TEST(ResponseLink, FisherScoringRefusedForSeveralResponseFunctions) {
  auto r = run("PROC PELKANOR; MODEL y = x1 / LINK=GLOGIT TECHNIQUE=FISHER;");
  EXPECT_TRUE(r->stopped);
  EXPECT_EQ(r->stop_code, 3000);
  EXPECT_TRUE(r->has(489)) << r->log;
  EXPECT_NE(r->log.find("GLOGIT"), std::string::npos) << r->log;
}

TEST(ResponseLink, ModelWithoutEffects) {
  // With intercepts: a note and an intercept-only model whose response record
  // is appended with reference LAST and formatted order.
  auto r = run("PROC PELKANOR; MODEL y = ;");
  ASSERT_FALSE(r->stopped) << r->log;
  EXPECT_EQ(r->status, 0);
  EXPECT_TRUE(r->has(3));
  // The program has no CLASS statement, so the single record is the response itself, at index 0.
  ASSERT_EQ(r->spec.class_count, 1);
  EXPECT_EQ(r->context->response_index, 0);
  EXPECT_EQ(r->response(), &r->spec.classes[0]);
  EXPECT_EQ(r->spec.classes[0].ref_index, kRefLast);
  EXPECT_EQ(r->spec.classes[0].order, 'M');
  EXPECT_EQ(r->spec.classes[0].response, 1);
  EXPECT_EQ(r->spec.classes[0].formatted_width, 12);
  EXPECT_EQ(r->spec.classes[0].truncation_number, 530);
  // The appended array belongs to the step (first step pool), not the
  // process-wide pool; freeing it there succeeds only for a block of that pool.
  EXPECT_EQ(free_from_pool(r->context->step_pool, r->spec.classes), 0);
  // The array was just freed and the pointer dangles. Clearing it together with the count keeps
  // later code, including the destruction of the result, from reaching through it.
  r->spec.classes = nullptr;
  r->spec.class_count = 0;
  // Without intercepts there is nothing to fit.
  auto noint = run("PROC PELKANOR; MODEL y = / NOINT;");
  EXPECT_TRUE(noint->stopped);
  EXPECT_EQ(noint->stop_code, 1012);
  // The whole message list is compared in order: the note about missing effects, number 3, is
  // still written before 216 stops the step.
  EXPECT_EQ(noint->numbers(), (std::vector<int32_t>{3, 216})) << noint->log;
}

TEST(ResponseLink, ResponseThatIsAClassVariableKeepsItsRecord) {
  auto r = run("PROC PELKANOR; CLASS a y; MODEL y = a;");
  ASSERT_FALSE(r->stopped) << r->log;
  EXPECT_EQ(r->spec.class_count, 2);
  // y stands second in the CLASS list, so its index is 1 and nothing is appended; the count stays
  // at the two listed variables.
  EXPECT_EQ(r->context->response_index, 1);
  EXPECT_EQ(r->response(), &r->spec.classes[1]);
  EXPECT_EQ(r->response()->response, 1);
  // A response that is no CLASS variable is appended after them.
  auto appended = run("PROC PELKANOR; CLASS a; MODEL y = a;");
  ASSERT_FALSE(appended->stopped) << appended->log;
  // The same count and index as above, reached another way: a is the only listed variable and the
  // response is added behind it.
  EXPECT_EQ(appended->spec.class_count, 2);
  EXPECT_EQ(appended->context->response_index, 1);
}

struct ResponseCase {
  const char* options;
  // The record and the context hold the reference separately. Without REF= the record still gets
  // kRefLast while the context code stays 0, and that 0 is what tells an omitted option from an
  // explicit REF=LAST.
  int32_t ref_index, context_ref, order, descending, missing, event_code;
  const char* ref_text;
  const char* event_text;
};

TEST(ResponseLink, ResponseOptions) {
  const ResponseCase cases[] = {
      {"", kRefLast, 0, 'M', 0, 0, 0, nullptr, nullptr},
      {"(REF=LAST)", kRefLast, kRefLast, 'M', 0, 0, 0, nullptr, nullptr},
      {"(REFERENCE=FIRST)", kRefFirst, kRefFirst, 'M', 0, 0, 0, nullptr, nullptr},
      {"(REF='  lo')", kRefByValue, kRefByValue, 'M', 0, 0, 0, "lo  ", nullptr},
      {"(EVENT='1')", kRefLast, 0, 'M', 0, 0, kRefByValue, nullptr, "1"},
      {"(EVENT=FIRST)", kRefLast, 0, 'M', 0, 0, kRefFirst, nullptr, nullptr},
      {"(DESCENDING)", kRefLast, 0, 'M', 1, 0, 0, nullptr, nullptr},
      {"(ORDER=FREQ DESC)", kRefLast, 0, 'F', 1, 0, 0, nullptr, nullptr},
      {"(ORDER=DATA MISSING)", kRefLast, 0, 'D', 0, 1, 0, nullptr, nullptr},
      {"(ORDER=INTERNAL)", kRefLast, 0, 'I', 0, 0, 0, nullptr, nullptr},
  };
  for (const ResponseCase& k : cases) {
    SCOPED_TRACE(k.options);
    auto r = run(std::string("PROC PELKANOR; MODEL y") + k.options + " = x1;");
    ASSERT_EQ(r->parse_result, 0) << r->log;
    ASSERT_FALSE(r->stopped) << r->log;
    const DesignVariable* v = r->response();
    ASSERT_NE(v, nullptr);
    const ProcedureContext& c = *r->context;
    EXPECT_EQ(v->ref_index, k.ref_index);
    EXPECT_EQ(c.response_ref_code, k.context_ref);
    EXPECT_EQ(v->order, k.order);
    // With 'M' only the record is checked. For a given ORDER= the context must carry the same
    // letter.
    if (k.order != 'M') {
      EXPECT_EQ(c.response_order, k.order);
    }
    EXPECT_EQ(v->descending, k.descending);
    EXPECT_EQ(c.response_descending, k.descending);
    EXPECT_EQ(v->missing, k.missing);
    EXPECT_EQ(c.response_event_code, k.event_code);
    // A null text in the table means that the text is not compared, not that it has to be null.
    if (k.ref_text) {
      ASSERT_NE(v->ref_text, nullptr);
      // Leading blanks are moved to the end and the length is kept: the four characters "  lo"
      // become "lo  ". The comparison takes exactly 4 bytes and needs no terminator.
      EXPECT_EQ(std::string(v->ref_text, 4), k.ref_text);
      // The record and the context share one text buffer, so a change made through either pointer
      // shows in the other.
      EXPECT_EQ(c.response_ref_text, v->ref_text);
    }
    if (k.event_text) {
      ASSERT_NE(c.response_event_text, nullptr);
      // Unlike the reference text, the event text is read up to its terminator.
      EXPECT_EQ(std::string(c.response_event_text), k.event_text);
    }
  }
}

TEST(ResponseLink, ProcStatementResponseOptionsReachTheRecord) {
  // The callback plants the direction and the order but no reference, so kRefFirst has to come
  // from the REF= option in the program text.
  auto r = run("PROC PELKANOR DESCENDING ORDER=DATA REF=FIRST; MODEL y = x1;", [](ProcedureContext* c) {
    // What the PROC statement processing leaves in the context.
    c->response_descending = 1;
    c->response_order = 'D';
  });
  ASSERT_FALSE(r->stopped) << r->log;
  EXPECT_EQ(r->response()->descending, 1);
  EXPECT_EQ(r->response()->order, 'D');
  EXPECT_EQ(r->response()->ref_index, kRefFirst);
  EXPECT_EQ(r->context->response_ref_code, kRefFirst);
}

struct Refusal {
  const char* program;
  int32_t message;
  int32_t stop;
};

TEST(ResponseLink, Refusals) {
  // ALOGIT refuses a reference level with the same message whether it is given on the response or
  // in the CLASS statement; EVENT= has a message of its own. The last row stops with 3000, like
  // GLOGIT with FISHER, but under a different message number.
  const Refusal cases[] = {
      {"PROC PELKANOR; MODEL y(REF=LAST) = x1 / LINK=ALOGIT;", 1193, 1012},
      {"PROC PELKANOR; CLASS y(REF=FIRST); MODEL y = x1 / LINK=ALOGIT;", 1193, 1012},
      {"PROC PELKANOR; MODEL y(EVENT='2') = x1 / LINK=ALOGIT;", 1199, 1012},
      {"PROC PELKANOR; MODEL y = x1 / LINK=CLOGLOG TECHNIQUE=FISHER UNEQUALSLOPES;", 1328, 3000},
  };
  for (const Refusal& k : cases) {
    SCOPED_TRACE(k.program);
    auto r = run(k.program);
    // Parsing has to succeed, so that the refusal is shown to come from the set-up and not from
    // the grammar.
    ASSERT_EQ(r->parse_result, 0) << r->log;
    EXPECT_TRUE(r->stopped) << r->log;
    EXPECT_EQ(r->stop_code, k.stop);
    EXPECT_TRUE(r->has(k.message)) << r->log;
  }
  // A character events variable cannot count events.
  auto character = run("PROC PELKANOR; MODEL s/tr = x1;");
  EXPECT_TRUE(character->stopped);
  EXPECT_EQ(character->stop_code, 1008);
  EXPECT_NE(character->log.find("must be numeric."), std::string::npos) << character->log;
}

TEST(ResponseLink, EventsTrialsRecords) {
  // DESCENDING is planted in the context so that the set-up has something to drop: it must both
  // log the message and put the flag back to 0.
  auto r = run("PROC PELKANOR; MODEL ev/tr = x1 / OFFSET=off;", [](ProcedureContext* c) { c->response_descending = 1; });
  ASSERT_FALSE(r->stopped) << r->log;
  const ProcedureContext& c = *r->context;
  EXPECT_EQ(c.events_trials, 1);
  EXPECT_TRUE(r->has(973));  // PROC DESCENDING has no meaning here
  EXPECT_EQ(c.response_descending, 0);
  // The count is 1 although three slots are filled: events at 0, trials at 1 and the offset at 2.
  // A loop bounded by the count does not reach the last two.
  ASSERT_EQ(c.design->response_count, 1);
  EXPECT_EQ(c.design->responses[0].descriptor->number, ms_test::variable_number("ev"));
  EXPECT_EQ(c.design->responses[1].descriptor->number, ms_test::variable_number("tr"));
  EXPECT_EQ(c.design->responses[2].descriptor->number, ms_test::variable_number("off"));
  ASSERT_NE(c.design->trials, nullptr);
  // The trials and offset pointers are a second way to the same variables: they must share the
  // descriptors of slots 1 and 2.
  EXPECT_EQ(c.design->trials->descriptor, c.design->responses[1].descriptor);
  ASSERT_NE(c.design->offset, nullptr);
  EXPECT_EQ(c.design->offset->descriptor, c.design->responses[2].descriptor);
  EXPECT_EQ(c.offset_given, 3);  // the variable-list kind of the slot
  // Events/trials syntax adds no response record to the CLASS variables, so the index is -1 and
  // must be tested before it is used as a subscript.
  EXPECT_EQ(c.response_index, -1);
  EXPECT_EQ(r->spec.class_count, 0);
  // Label width: the longer of 8 and the "Event"/"Nonevent" texts.
  EXPECT_EQ(c.label_width, 8);
  ASSERT_NE(c.label_buffer, nullptr);
  // The first 17 characters are blank, more than two labels of width 8 would fill, so no label
  // text has been written at this stage.
  EXPECT_EQ(std::string(c.label_buffer, 17), std::string(17, ' '));
}

}  // namespace
