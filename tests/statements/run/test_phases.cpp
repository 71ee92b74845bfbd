// Phases of the statement driver that run after the MODEL statement's set-up
// (not part of this build yet), called directly on parsed statements: the
// post-fitting notice under NOFIT, TEST, CONTRAST, OUTPUT, PERFORMANCE and
// the INITIAL values.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/data/datasets.h"
#include "host/host.h"
#include "host/log/log.h"
#include "host/parser/parser.h"
#include "module/statements/adapters.h"
#include "module/frame/host_access.h"
#include "module/model/effect_term.h"
#include "module/statements/parse_state.h"
#include "module/statements/statement_driver.h"
#include "module/statements/statements.h"
#include "tests/statements/run/run_support.h"
#include "tests/support/host_fixture.h"
#include "tests/support/test_context.h"

namespace host {
// Exercises single phases of the statement driver without running a whole step. The fixture parses
// a step with the real grammar and hooks, so that statement nodes hang off state_, and a test then
// sets flags in context_ and calls one phase with a node. Results are read from context_ and
// frame_, and from the log entries issued since first_log_. Because parse() renews the parse state
// but keeps most of the context, a test that loops over cases has to reset or overwrite what an
// earlier case left behind.
HostProcedureRecord* procedure_record();
}

namespace {

class DriverPhases : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = run_test::make_work({{"a.csv", "y,x,g\n1,2,1\n0,3,1\n1,4,2\n"}});
    host::Settings settings;
    settings.work_dir = work_;
    settings.log_to_stderr = false;
    host::initialize(settings);
    qor_test::install_host();
    context_.run_frame = &frame_;
    frame_.context = &context_;
    context_.step_pool = host_create_pool(0, 1024, 0x1002);
    // The default that a CONTRAST without ALPHA= takes over; ContrastAlphaIsClamped expects 0.05
    // for its third statement.
    context_.alpha = 0.05;
  }
  void TearDown() override {
    host_destroy_pool(context_.step_pool);
    // The record points at state_, a member of this fixture, and must not outlive it.
    host::procedure_record()->parse_state = nullptr;
    std::filesystem::remove_all(work_);
  }
  // Parses the step; the parse state becomes the procedure's.
  void parse(const std::string& text) {
    state_ = ParseState{};
    host::procedure_record()->parse_state = &state_;
    state_.context = &context_;
    install_host_adapters();
    hook_effect_builder(&state_);
    ParserHookTable hooks{};
    hooks.entry[kHookStatement].begin = check_statement_allowed;
    hooks.entry[kHookStatement].end = resolve_input_data_set;
    // Cleared so that a second parse() in one test does not begin with the data set of the first.
    context_.data = nullptr;
    ASSERT_EQ(host::parser::run_on_text(build_grammar_descriptor(), &state_, 0, &hooks, text), 0) << text;
    // Taken after the parse, so messages() leaves out whatever the parse itself logged.
    first_log_ = host::log::entries().size();
  }
  // Finds a statement by keyword, counting matches from 0: node("CONTRAST", 1) is the second
  // CONTRAST. The blank required after the keyword keeps a longer keyword with the same beginning
  // from matching, and which is decremented only on a real match. Returns null when there are too
  // few.
  StatementNode* node(const char* keyword, int which = 0) {
    for (StatementNode* n = state_.first; n; n = n->next)
      if (std::strncmp(n->keyword, keyword, std::strlen(keyword)) == 0 && n->keyword[std::strlen(keyword)] == ' ' && which-- == 0)
        return n;
    return nullptr;
  }
  // Messages issued since the parse, as "catalogue/number text".
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    const auto& e = host::log::entries();
    for (size_t i = first_log_; i < e.size(); ++i)
      out.push_back(std::to_string(e[i].catalogue) + "/" + std::to_string(e[i].number) + " " + e[i].text);
    return out;
  }

  std::string work_;
  ParseState state_{};
  RunFrame frame_{};
  TestContextPtr owned_context_ = make_test_context();
  ProcedureContext& context_ = *owned_context_;
  size_t first_log_ = 0;
};

// With a start position of 0, rfind tries only the beginning of the string, which makes this a
// prefix test.
bool starts(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

TEST_F(DriverPhases, NofitNamesTheFirstPostfitStatementOnce) {
  parse("proc pelkanor data=a nofit; model y = x; estimate 'e' x 1; lsmeans; store out=s;");
  PostfitBridge bridge{};
  context_.postfit = &bridge;
  context_.nofit = 1;
  // Three post-fitting statements follow MODEL, but just one message is expected, naming ESTIMATE
  // as the first of them. The bridge pointer must also be null afterwards.
  EXPECT_EQ(process_statements_after_model(&context_, 0, 0, 1), 0);
  const auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_TRUE(starts(m[0], "372/1057 ")) << m[0];
  EXPECT_NE(m[0].find("ESTIMATE"), std::string::npos) << m[0];
  EXPECT_NE(m[0].find("NOFIT"), std::string::npos) << m[0];
  EXPECT_EQ(context_.postfit, nullptr);
}

TEST_F(DriverPhases, PostfitNoticeNamesItemstoreAsStoreAndIsSilentWithout) {
  parse("proc pelkanor data=a; model y = x; itemstore out=s; estimate 'e' x 1;");
  warn_postfit_statement_ignored("SELECTION=SCORE", 1057);
  auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_NE(m[0].find("STORE statement"), std::string::npos) << m[0];
  parse("proc pelkanor data=a; model y = x; test x = 0;");
  // TEST does not count as a post-fitting statement here, so the same call now logs nothing.
  warn_postfit_statement_ignored("NOFIT", 1057);
  EXPECT_TRUE(messages().empty());
}

TEST_F(DriverPhases, TestStatementsUnderNofitSelectionScoreAndExactonly) {
  parse("proc pelkanor data=a; model y = x; test x = 0;");
  struct Case {
    int selection, nofit, exactonly;
    const char* message;  // null: recorded
  };
  // The first case sets both selection 4 and NOFIT and expects the NOFIT message 1057, so NOFIT
  // takes precedence; selection 4 alone and EXACTONLY alone both give 352. Only the last case,
  // with no flag set, records the test.
  for (const Case& c : {Case{4, 1, 0, "372/1057 "}, Case{4, 0, 0, "372/352 "}, Case{0, 1, 0, "372/1057 "},
                        Case{0, 0, 1, "372/352 "}, Case{0, 0, 0, nullptr}}) {
    context_.selection = c.selection;
    context_.nofit = static_cast<uint8_t>(c.nofit);
    context_.exactonly = static_cast<uint8_t>(c.exactonly);
    // One context serves every case, so the list is emptied and the log mark moved forward before
    // each call.
    context_.test_head = context_.test_tail = nullptr;
    first_log_ = host::log::entries().size();
    record_test_statement(&context_, node("TEST"));
    const auto m = messages();
    if (c.message) {
      ASSERT_EQ(m.size(), 1u);
      EXPECT_TRUE(starts(m[0], c.message)) << m[0];
      EXPECT_EQ(context_.test_head, nullptr);
    } else {
      EXPECT_TRUE(m.empty());
      ASSERT_NE(context_.test_head, nullptr);
      EXPECT_EQ(context_.test_head->equation_count, node("TEST")->slots[1].value.list.count);
    }
  }
}

TEST_F(DriverPhases, ContrastAlphaIsClamped) {
  parse("proc pelkanor data=a; model y = x; contrast 'hi' x 1 / alpha=0.99995; contrast 'lo' x 1 / alpha=0.00001;"
        " contrast 'ok' x 1;");
  // The first two values lie just outside the permitted range: 0.99995 is lowered to 0.9999 and
  // 0.00001 raised to 0.0001, each with its own message. Requests are chained in statement order.
  for (int i = 0; i < 3; ++i) record_contrast_statement(&context_, node("CONTRAST", i), 0);
  const auto m = messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_TRUE(starts(m[0], "372/648 ") && m[0].find("hi") != std::string::npos) << m[0];
  EXPECT_TRUE(starts(m[1], "372/650 ") && m[1].find("lo") != std::string::npos) << m[1];
  ContrastRequest* r = context_.contrast_requests;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->alpha, 0.9999);
  ASSERT_NE(r->next, nullptr);
  EXPECT_EQ(r->next->alpha, 1e-4);
  ASSERT_NE(r->next->next, nullptr);
  EXPECT_EQ(r->next->next->alpha, 0.05);
  EXPECT_EQ(r->next->next->epsilon, 1e-4);
}

TEST_F(DriverPhases, TwoOutputStatementsKeepTheLast) {
  parse("proc pelkanor data=a; model y = x; output out=first p=p1; output out=second p=p2;");
  // Only the first OUTPUT node is passed; the phase finds the later one itself and keeps that as
  // the request.
  EXPECT_EQ(record_output_statements(&context_, node("OUTPUT")), 0);
  EXPECT_EQ(context_.output_request, node("OUTPUT", 1));
  EXPECT_EQ(context_.output_out, node("OUTPUT", 1)->slots[1].value.pointer);
  const auto m = messages();
  int last_only = 0;
  for (const auto& s : m) last_only += starts(s, "500/575 ");
  EXPECT_EQ(last_only, 1);
  // The first OUT= data set was closed at once, quietly (the note says that
  // only the last statement is used); the second stays open: the end of the
  // step closes it, and with no variables it is not written, with a warning.
  auto count = [](const std::vector<std::string>& all, const char* name) {
    int n = 0;
    for (const auto& s : all) n += s.find(name) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count(m, "WORK.FIRST"), 0);
  EXPECT_EQ(count(m, "WORK.SECOND"), 0);
  // Ending the step is what brings up the warning for the second data set, so messages are
  // collected again afterwards.
  host::data::end_step(0);
  const auto after = messages();
  EXPECT_EQ(count(after, "WORK.FIRST"), 0);
  EXPECT_EQ(count(after, "WORK.SECOND"), 1);
}

TEST_F(DriverPhases, OutputAlphaWithoutLimitsGivesANote) {
  parse("proc pelkanor data=a; model y = x; output out=o p=p / alpha=0.1;");
  EXPECT_EQ(record_output_statements(&context_, node("OUTPUT")), 0);
  // The note does not discard the value: ALPHA= is stored even though no limits are requested.
  EXPECT_EQ(context_.output_alpha, 0.1);
  const auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_TRUE(starts(m[0], "372/235 ")) << m[0];
}

TEST_F(DriverPhases, PerformanceTimingSwitch) {
  struct Case {
    const char* options;
    int32_t timing;
  };
  // frame_ is shared by the cases, so the last one also shows that timing goes back to 0 after
  // "alldetails" set it to 1. It comes last because NTHREADS= is checked after the loop.
  for (const Case& c : {Case{"details", 1}, Case{"details notiming", 0}, Case{"alldetails", 1}, Case{"nthreads=3", 0}}) {
    parse(std::string("proc pelkanor data=a; performance ") + c.options + ";");
    record_performance_statement(&context_, node("PERFORMANCE"));
    EXPECT_EQ(frame_.timing, c.timing) << c.options;
    ASSERT_NE(frame_.timing_record, nullptr);
  }
  EXPECT_EQ(frame_.nthreads, 3);
}

TEST_F(DriverPhases, InitialValuesAreAllKept) {
  std::string values;
  for (int i = 0; i < 300; ++i) values += " " + std::to_string(i);
  parse("proc pelkanor data=a; initial" + values + "; model y = x;");
  // The INITIAL statement stands before MODEL and so heads the statement list. Its 300 values run
  // from 0 to 299, which makes the last element 299.
  record_starting_values(&context_, state_.first);
  EXPECT_EQ(context_.start_source, 3);
  ASSERT_EQ(context_.initial_count, 300);
  EXPECT_EQ(context_.initial_values[299], 299.0);
}

}  // namespace

namespace {

// A MODEL request that the conditional analysis cannot give stops the step
// at set-up, naming the first one in the order the checks go.
TEST_F(DriverPhases, StrataRefusesTheFirstConflictingModelRequest) {
  const struct {
    const char* name;
    void (*set)(ProcedureContext*);
    const char* message;
  } kCases[] = {
      {"probit", [](ProcedureContext* c) { c->link_code = 1; }, "372/584 LINK=NORMIT cannot be used with the STRATA"},
      {"weight before nofit", [](ProcedureContext* c) { c->weight_given = 1; c->nofit = 1; },
       "372/585 The WEIGHT statement cannot be used with the STRATA"},
      {"nofit", [](ProcedureContext* c) { c->nofit = 1; }, "372/584 NOFIT cannot be used with the STRATA"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    parse("proc pelkanor data=a; strata g; model y = x;");
    // Each case changes flags in the shared context; the copy is put back at the end so that one
    // case's flags do not trigger the refusal expected in the next. The second case sets WEIGHT
    // and NOFIT together to pin down that WEIGHT is reported first.
    ProcedureContext saved = context_;
    context_.strata_count = 1;
    context_.ordinal_response = 1;
    context_.model_code = 1;
    k.set(&context_);
    // The phase stops the step by throwing StepStop; catching it here lets the test read the log
    // and go on.
    EXPECT_THROW(process_statements_after_model(&context_, 0, -1, 1), host::StepStop);
    const auto m = messages();
    ASSERT_FALSE(m.empty());
    // Other messages may come before the refusal, so only the last one is compared.
    EXPECT_TRUE(starts(m.back(), k.message)) << m.back();
    context_ = saved;
  }
}

}  // namespace
