// Statement capture: the look-ahead capture's blank rules, captured texts
// always ending in ";", and the buffer growing past its first capacity.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/host.h"
#include "host/parser/parser.h"
#include "module/frame/host_access.h"
#include "module/statements/parse_state.h"
#include "module/statements/statements.h"
#include "tests/statements/run/run_support.h"
#include "tests/support/host_fixture.h"

namespace host {
// Checks statement capture from two sides: texts put into the buffer by hand and appended, and
// tokens read ahead from a statement hook while the grammar parses a step. The hook has no
// parameter for its target, so it writes to g_capture, which has to be created before the parse
// starts. In both cases texts() flattens the linked list for comparison.
HostProcedureRecord* procedure_record();
}

namespace {

std::vector<std::string> texts(const StatementCapture* c) {
  std::vector<std::string> out;
  for (const CapturedStatement* s = c->first; s; s = s->next) {
    // The stored length leaves out the terminating null, so it has to equal strlen.
    EXPECT_EQ(static_cast<size_t>(s->length), std::strlen(s->text));
    out.emplace_back(s->text);
  }
  return out;
}

TEST(Capture, AppendedTextsEndInASemicolon) {
  qor_test::install_host();
  StatementCapture* c = create_statement_capture(nullptr);
  ASSERT_NE(c, nullptr);
  for (const char* t : {"model y = x", "run;"}) {
    // Appending works from the buffer's text and length together, so both are set by hand. The
    // first text lacks a semicolon and gains one; the second has one and must not get another.
    std::strcpy(c->buffer->text, t);
    c->buffer->length = static_cast<int32_t>(std::strlen(t));
    append_captured_statement(c);
  }
  c->buffer->length = 0;
  append_captured_statement(c);  // an empty buffer adds nothing
  EXPECT_EQ(texts(c), (std::vector<std::string>{"model y = x;", "run;"}));
  EXPECT_EQ(c->count, 2);
  free_statement_capture(c);
}

// Runs the look-ahead capture at the beginning of the CLASS statement.
StatementCapture* g_capture = nullptr;
int32_t capture_class(ParseState*, const ParserToken*) {
  const ParserToken* t = host_get_token(host_get_token_source());
  // Only the CLASS statement is captured; at the start of another statement the hook returns 0
  // without reading ahead.
  if (t && std::strcmp(t->text, "class") == 0) capture_statement_tokens(g_capture, t, t->length + 1, nullptr);
  return 0;
}

TEST(Capture, LookAheadBlankRules) {
  const std::string work = run_test::make_work({{"a.csv", "y,a,b\n1,p,2\n"}});
  host::Settings settings;
  settings.work_dir = work;
  settings.log_to_stderr = false;
  host::initialize(settings);
  qor_test::install_host();
  ParseState state{};
  host::procedure_record()->parse_state = &state;
  g_capture = create_statement_capture(nullptr);
  ParserHookTable hooks{};
  hooks.entry[kHookStatement].begin = capture_class;
  // Reading ahead takes nothing from the parse: the statement still parses.
  EXPECT_EQ(host::parser::run_on_text(build_grammar_descriptor(), &state, 0, &hooks,
                                      "proc pelkanor data=a; class a(param=ref) b; model y = b;"),
            0);
  // The source has no blank before the closing parenthesis, but the captured text does: "ref)"
  // becomes "ref )", while "a(" and "b;" stay closed up.
  EXPECT_EQ(texts(g_capture), (std::vector<std::string>{"class a(param=ref ) b;"}));
  free_statement_capture(g_capture);
  // state is a local variable, so the record must not keep its address after the test.
  host::procedure_record()->parse_state = nullptr;
  std::filesystem::remove_all(work);
}

}  // namespace
