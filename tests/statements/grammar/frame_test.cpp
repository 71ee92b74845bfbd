// The module's side of parsing: the parse state and its DEBUG trace
// switches, the grammar descriptor, the parser call with its trace mode, and
// the token source as the effect actions see it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/host.h"
#include "host/log/log.h"
#include "host/options/options.h"
#include "host/pool/pool.h"
#include "module/statements/grammar_tables.h"
#include "module/frame/host_access.h"
#include "module/statements/parse_state.h"
#include "tests/statements/grammar/parse_support.h"
#include "tests/support/host_fixture.h"

namespace {

// Checks the state that a step sets up before parsing, then the token source as routines called
// during a parse see it. The first tests call init_parse_state and build_grammar_descriptor
// directly or inside a host step. The later ones hang a routine on the semantic action or on the
// statement hooks, let a parse call it, and compare what it left in global vectors. Those globals
// and the host's options outlive a test, so each test clears or resets what it uses.
struct DebugCase {
  std::string value;
  int syntax;
  int semantic;
};

class ParseStateTest : public ::testing::Test {
 protected:
  void SetUp() override { qor_test::install_host(); }
  void TearDown() override { host::options::reset_to_defaults(); }
  // Resets the options before setting DEBUG, so no case inherits the text of the one before. A
  // null value leaves DEBUG at its default, which differs from setting it to an empty string.
  ParseState* init_with_debug(const std::string* value) {
    host::options::reset_to_defaults();
    if (value) host::options::set("DEBUG", *value);
    init_parse_state();
    return current_parse_state();
  }
};

TEST_F(ParseStateTest, DebugSwitchesFollowTheOptionText) {
  // The lengths straddle 200 characters: SEM starts at offset 250 in the first text, "syn" ends
  // exactly at character 200 in the second, and "sem" ends at 201 in the third, behind 198 blanks.
  // All three must be found, so neither a cut at 200 nor leading blanks may hide a switch.
  const std::string long_sem = std::string(250, 'x') + "SEM";
  const std::string exactly_200 = std::string(197, 'y') + "syn";
  const std::string just_over = std::string(198, ' ') + "sem";
  const DebugCase cases[] = {
      {"syn", 1, 0},          {"XSEMANTICS", 0, 1}, {"   ", 0, 0},       {"syn sem", 1, 1},
      {"", 0, 0},             {long_sem, 0, 1},     {exactly_200, 1, 0}, {just_over, 0, 1},
  };
  for (const DebugCase& c : cases) {
    ParseState* st = init_with_debug(&c.value);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->syntax_trace, c.syntax) << "DEBUG of length " << c.value.size();
    EXPECT_EQ(st->semantic_trace, c.semantic) << "DEBUG of length " << c.value.size();
  }
  ParseState* none = init_with_debug(nullptr);
  EXPECT_EQ(none->syntax_trace + none->semantic_trace, 0);
  EXPECT_EQ(none->first, nullptr);
  EXPECT_EQ(host_procedure_record()->parse_state, none);
}

TEST_F(ParseStateTest, OutOfMemoryStopsTheStep) {
  for (int which = 0; which < 2; ++which) {
    host::pool::fail_allocation_after(1);
    // Stays -1 if nothing is thrown, so a call that survives the failed allocation fails the
    // comparison with 1016 below.
    int32_t code = -1;
    try {
      if (which == 0) init_parse_state();
      else build_grammar_descriptor();
    } catch (const host::StepStop& stop) {
      code = stop.code;
    }
    // The failure setting belongs to the host's pool and not to this test; left on, it would reach
    // the next round and later tests.
    host::pool::fail_allocation_after(0);
    EXPECT_EQ(code, 1016) << which;
  }
}

TEST_F(ParseStateTest, DescriptorPointsAtTheGeneratedTables) {
  GrammarDescriptor* d = build_grammar_descriptor();
  EXPECT_EQ(d->version, 1);
  EXPECT_EQ(d->terminal_count, kGrammarCounts.terminals);
  // Terminals are numbered from 1, so with N terminals they take 1 to N and the first nonterminal
  // is N + 1.
  EXPECT_EQ(d->first_nonterminal, kGrammarCounts.terminals + 1);
  EXPECT_EQ(d->token_class_count, 19);
  EXPECT_EQ(d->class_code, 127);
  EXPECT_EQ(d->punct_code, 63);
  EXPECT_EQ(d->parse_table_entries, kGrammarCounts.parse_pairs);
  EXPECT_EQ(d->rhs, kGrammarRhs);
  EXPECT_EQ(d->displacements, kGrammarDisplacements);
  EXPECT_EQ(d->reserved40, nullptr);
  EXPECT_EQ(d->parser_routine_a, nullptr);
  // Word i of the terminal code table holds i + 1; token classes come first.
  for (int i = 0; i < d->terminal_count; ++i) ASSERT_EQ(d->terminal_codes[i], i + 1);
  for (int i = 0; i < 19; ++i) EXPECT_EQ(d->terminal_classes[i], 10);
  EXPECT_FALSE(is_debug_dump_enabled());
}

TEST_F(ParseStateTest, ParserCallCompletesTheDescriptorAndPassesTheTraceMode) {
  const std::string both = "SYN,SEM";
  init_with_debug(&both);
  host::StepSource source;
  source.procedure = "PELKANOR";
  source.text = "PROC PELKANOR NOCOV;";
  // The parser reads the current step's text: run it as a step.
  static GrammarDescriptor* seen = nullptr;
  // The step entry is a lambda without captures, so it hands its results out through these
  // function statics. The start values, null and -1, show whether the entry ran at all.
  static int32_t result = -1;
  auto entry = [](void*, void*, void*, void*) {
    init_parse_state();
    seen = build_grammar_descriptor();
    ParserHookTable hooks{};
    result = parse_statements(seen, &hooks);
  };
  // init_parse_state runs again inside the step and takes the trace switches from DEBUG at that
  // moment, so the option has to be in place before run_step.
  host::options::set("DEBUG", both);
  // The log keeps lines from earlier work; remembering its size lets the loop below look just at
  // what this step wrote.
  const size_t first = host::log::entries().size();
  host::run_step(entry, source);
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(result, 0);
  EXPECT_NE(seen->parser_routine_a, nullptr);
  EXPECT_NE(seen->parser_routine_b, nullptr);
  EXPECT_EQ(seen->token_source, host_get_token_source());
  EXPECT_EQ(host_get_token(seen->token_source), nullptr);  // no parse is running now
  bool syn = false, sem = false;
  const auto& e = host::log::entries();
  for (size_t i = first; i < e.size(); ++i) {
    // rfind with position 0 can match only at the start of the text, so it serves as a prefix
    // test.
    syn = syn || e[i].text.rfind("SYN: ", 0) == 0;
    sem = sem || e[i].text.rfind("SEM: ", 0) == 0;
  }
  EXPECT_TRUE(syn);
  EXPECT_TRUE(sem);
}

// Inside an effect action the current token is the name the action is about
// and the next token the one after it; dropping passes over a token.
std::vector<std::string> g_seen;
// Notes, for each effect action whose first argument is 1, the current token, the next one and the
// length reported for the current text. args[0] holds the argument count, so args[1] is the first
// argument.
int32_t look_at_tokens(ParseState* state, const ParserToken*, const int16_t* args) {
  if (args[1] != 1) return 0;
  EXPECT_EQ(state->open_slot, 10);  // the MODEL statement's effect list
  void* source = host_get_token_source();
  const ParserToken* cur = host_get_token(source);
  const ParserToken* next = host_get_next_token(source);
  std::string s = std::string(cur->text) + " " + next->text;
  if (next->text[0] == '*') {
    // For a*b the next token is the star; dropping it makes b the next token, and the note becomes
    // "a * b 1". The following action then has b as its current token, which gives "b x1 1".
    host_drop_token(source);
    s += std::string(" ") + host_get_next_token(source)->text;
  }
  // Three bytes take a text of at most two characters: "a" gives 1 and "x1" gives 2, while "abc"
  // gives -1.
  char buf[3];
  s += " " + std::to_string(host_get_token_text(cur, buf, sizeof buf));
  g_seen.push_back(s);
  return 0;
}

TEST(TokenSource, EffectActionsSeeTheNameAndWhatFollows) {
  g_seen.clear();
  grammar_test::g_also_on_action = look_at_tokens;
  // The last argument turns on effect recording; without it parse installs no semantic action and
  // g_also_on_action is never called.
  grammar_test::Parsed p = grammar_test::parse("PROC PELKANOR; MODEL y = abc: a*b x1;", 0, true);
  // The pointer is global, so a later parse that records effects would still call this routine if
  // it were not cleared.
  grammar_test::g_also_on_action = nullptr;
  ASSERT_EQ(p.result, 0) << p.log;
  // Texts longer than the buffer give -1.
  EXPECT_EQ(g_seen, (std::vector<std::string>{"abc : -1", "a * b 1", "b x1 1", "x1 ; 2"}));
}

// The effect builder's shorthands reach the same variable-list expansion.
std::vector<std::vector<int32_t>> g_lists;
int32_t expand_in_action(ParseState* state, const ParserToken*, const int16_t* args) {
  if (args[1] != 14) return 0;  // once, at the EFFECT statement
  struct Ask {
    const char* first;
    const char* second;
    // Chooses the shorthand. As used here, 2 and 3 take a first and a last variable, 6 takes a
    // prefix and 8 takes no name and yields the character variables.
    int32_t form;
  } asks[] = {{"x1", "x3", 2}, {"abc", nullptr, 6}, {"x3", "x1", 3}, {nullptr, nullptr, 8}};
  for (const Ask& a : asks) {
    int32_t* numbers = nullptr;
    int32_t n = host_list_variables(state, a.first, a.first ? static_cast<int32_t>(std::strlen(a.first)) : 0, a.second,
                                    a.second ? static_cast<int32_t>(std::strlen(a.second)) : 0, a.form, &numbers);
    // A negative count means that the expansion failed and numbers must not be read, so the
    // failure is noted as a list holding just -1.
    g_lists.push_back(n < 0 ? std::vector<int32_t>{-1} : std::vector<int32_t>(numbers, numbers + n));
  }
  return 0;
}

TEST(TokenSource, ShorthandExpansionForTheEffectBuilder) {
  g_lists.clear();
  grammar_test::g_also_on_action = expand_in_action;
  grammar_test::Parsed p = grammar_test::parse("PROC PELKANOR; EFFECT e = SPLINE(x1);", 0, true);
  grammar_test::g_also_on_action = nullptr;
  // Numbers are 1-based positions in stub_variables: x1 to x3 are 1 to 3, abc1 and abc2 are 12 and
  // 13, s and t are 10 and 11. The reversed pair x3, x1 fails and gives {-1}.
  EXPECT_EQ(g_lists, (std::vector<std::vector<int32_t>>{{1, 2, 3}, {12, 13}, {-1}, {10, 11}}));
  EXPECT_NE(p.log.find("X3--X1 the first variable comes after the second"), std::string::npos) << p.log;
}

}  // namespace

namespace {

// Statement capture as the post-fitting layer does it: tokenizer option 30
// records each statement's text into an attached buffer, and a look-ahead
// over the PROC statement takes nothing from the parse.
std::vector<std::string> g_peeked, g_texts;
char g_text[256];
// The 256 repeats the size of g_text; change the two together.
TokenTextBuffer g_buffer{0, 256, nullptr, g_text};

// Hook for the start of a statement: walks ahead from the current token to the semicolon and notes
// each text. It acts once, at the first statement, because later calls find g_peeked filled or
// another current node.
int32_t peek_whole_statement(ParseState* st, const ParserToken*) {
  if (st->current != st->first || !g_peeked.empty()) return 0;
  void* source = host_get_token_source();
  for (const ParserToken* t = host_get_token(source); t && t->status != -1;) {
    t = host_get_next_token_alt(source, t, nullptr);
    g_peeked.push_back(t->text);
    if (t->text[0] == ';') break;
  }
  return 0;
}
int32_t keep_text(ParseState*, const ParserToken*) {
  // Copies the text out by its length, since the same buffer serves the next statement.
  g_texts.emplace_back(g_buffer.text, static_cast<size_t>(g_buffer.length));
  return 0;
}

TEST(TokenSource, StatementTextsAndLookAheadForTheCapture) {
  qor_test::install_host();
  void* source = host_get_token_source();
  // The buffer is attached before recording is switched on, and below recording is switched off
  // before the buffer is detached, so recording is not left on without a buffer.
  ASSERT_EQ(host_attach_token_buffer(source, &g_buffer), 0);
  ASSERT_EQ(host_set_tokenizer_option(source, kTokenizerRecordText, 1), 0);
  EXPECT_EQ(host_get_tokenizer_option(source, kTokenizerRecordText), 1);
  ParserHookTable hooks{};
  hooks.entry[kHookStatement].begin = peek_whole_statement;
  hooks.entry[kHookStatement].end = keep_text;
  g_peeked.clear();
  g_texts.clear();
  grammar_test::Parsed p = grammar_test::parse(
      "PROC PELKANOR DATA=lib.x(keep=a) NOCOV;\n  CLASS a;\n  MODEL y = a / LINK=LOGIT;", 0, false, &hooks);
  host_set_tokenizer_option(source, kTokenizerRecordText, 0);
  host_attach_token_buffer(source, nullptr);
  ASSERT_EQ(p.result, 0) << p.log;
  // The walk sees lib.x as three tokens and the data set options as plain tokens. The list starts
  // at DATA because the walk steps on from the current token before it notes anything.
  EXPECT_EQ(g_peeked, (std::vector<std::string>{"DATA", "=", "lib", ".", "x", "(", "keep", "=", "a", ")", "NOCOV", ";"}));
  // The data set is still read as one name with its options.
  EXPECT_EQ(p.state.first->slots[26].kind, kSlotDataSet);
  // parse starts with a default stub as the input data set; DATA= must replace it with the very
  // object held in slot 26.
  EXPECT_EQ(p.state.input_data_set, p.state.first->slots[26].value.pointer);
  // Each text runs from the first word of its statement through the semicolon, without the line
  // break and indent before it.
  EXPECT_EQ(g_texts, (std::vector<std::string>{"PROC PELKANOR DATA=lib.x(keep=a) NOCOV;", "CLASS a;",
                                               "MODEL y = a / LINK=LOGIT;"}));
}

}  // namespace
