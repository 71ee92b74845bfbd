// What the log echoes of a program or a data file: a name literal's
// control characters are spelled out (a program cannot write a log line of
// its own choosing), a file whose lines end in CR alone is named as such,
// and a very long header name, and any very long word of the program, is
// cut where a message names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"
#include "tests/support/json_reader.h"

namespace {

using qor_reliability::contains;
using qor_reliability::run_shell;
using qor_reliability::TempDir;
using qor_test::write_file;

struct EchoCase {
  const char* name;
  std::string csv;
  std::string program;
  int exit_status;
  std::string message;        // expected in the log
  std::string forbidden;      // no log line may start with it
  size_t longest_log = 4000;  // bytes of standard error at most
};
void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.name; }

class LogEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(LogEcho, SpellsOutWhatCouldBreakALine) {
  const EchoCase& c = GetParam();
  TempDir dir;
  write_file(dir.path + "/d.csv", c.csv);
  write_file(dir.path + "/p.vrel", c.program);
  auto r = run_shell(dir.path, "\"$VREL\" --work . --json r.json p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
  EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  EXPECT_FALSE(contains(r.err, "\r"));
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);)
    EXPECT_TRUE(c.forbidden.empty() || line.rfind(c.forbidden, 0) != 0) << line;
  EXPECT_LE(r.err.size(), c.longest_log);
}

const std::string kData = qor_reliability::logistic_csv(2, 10);
const std::string kModel = "proc pelkanor data=d;\n  model y(event='1') = x;\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, LogEcho,
    ::testing::Values(
        EchoCase{"newline_in_name_literal", kData,
                 "options validvarname=any;\n" + kModel + "  output out=o p='p\nERROR: planted'n;\nrun;\n", 2,
                 "The name 'p\\nERROR: planted'n holds a control character, which no name can hold.", "ERROR: planted"},
        EchoCase{"control_byte_in_name_literal", kData,
                 "options validvarname=any;\n" + kModel + "  output out=o p='p\001q'n;\nrun;\n", 2,
                 "The name 'p\\x01q'n holds a control character", ""},
        EchoCase{"newline_in_quoted_string", kData, kModel + "  model y(event='1') = x / 'a\nERROR: planted';\nrun;\n", 2,
                 "Syntax error at 'a\\nERROR: planted'; expected one of: ", "ERROR: planted"},
        // A value echoed by a message of the procedure, or a BY value of
        // the data in the log's group heading, is one line too.
        EchoCase{"newline_in_event_value", kData,
                 "proc pelkanor data=d;\n  model y(event='a\nERROR: planted') = x;\nrun;\n", 2,
                 "ERROR: The EVENT= value a\\nERROR: planted is not a level of the response.", "ERROR: planted"},
        EchoCase{"newline_in_by_value",
                 "y,x,g\n1,1,\"a\nERROR: planted\"\n0,2,\"a\nERROR: planted\"\n1,3,\"a\nERROR: planted\"\n"
                 "0,5,\"a\nERROR: planted\"\n1,4,\"a\nERROR: planted\"\n",
                 "proc pelkanor data=d;\n  by g;\n  model y(event='1') = x;\nrun;\n", 0,
                 "-- BY group g=a\\nERROR: planted --", "ERROR: planted"},
        EchoCase{"cr_line_ends", "y,x\r1,2\r0,3\r1,4\r0,5\r", kModel + "run;\n", 2,
                 "d.csv, line 1: the lines end in a carriage return alone (CR), which is not read as a line end: save "
                 "the file with LF or CR LF line ends.",
                 ""},
        EchoCase{"long_header_name", "y,x," + std::string(200000, '-') + "\n1,1,1\n0,2,2\n1,3,3\n0,4,4\n",
                 kModel + "run;\n", 0, "the variable name \"-------", "", 2000},
        // A word of a megabyte in the program is cut where a message
        // names it.
        EchoCase{"long_option_name", kData, "options " + std::string(1000000, 'a') + "=1;\n" + kModel + "run;\n", 1,
                 "WARNING: Option " + std::string(60, 'A') + "... (1000000 bytes) is not known; it is ignored.", "",
                 2000},
        EchoCase{"long_option_value", kData, "options linesize=" + std::string(1000000, '9') + ";\n" + kModel + "run;\n",
                 1, "The value \"" + std::string(60, '9') + "... (1000000 bytes)\" of option LINESIZE is not valid", "",
                 2000},
        EchoCase{"long_variable_name", kData, kModel + "  output out=o p=" + std::string(1000000, 'p') + ";\nrun;\n", 2,
                 "The name " + std::string(60, 'p') + "... (1000000 bytes) is longer than 32 characters.", "", 2000},
        EchoCase{"long_procedure_name", kData, "proc " + std::string(1000000, 'q') + ";\nrun;\n", 2,
                 "Procedure " + std::string(60, 'Q') + "... (1000000 bytes) not found.", "", 2000},
        EchoCase{"long_statement_name", kData, std::string(1000000, 's') + " x;\n", 2,
                 "Statement " + std::string(60, 'S') + "... (1000000 bytes) is not valid outside a procedure step.", "",
                 2000}),
    [](const ::testing::TestParamInfo<EchoCase>& i) { return std::string(i.param.name); });

// A word of two megabytes in each place of a program where a message may
// echo it: every message shows it cut, so that no log line, and neither the
// log nor the JSON report, grows with it; a name that long gets no "nearest
// name" (finding one cost seconds and hundreds of megabytes, and any long
// word was told the nearest was EXACT).
struct LongWordCase {
  const char* name;
  std::string program;  // "@" stands for the long word
  std::string message;  // expected in the log, "@" for the cut word
  std::string absent = "";
};
void PrintTo(const LongWordCase& c, std::ostream* os) { *os << c.name; }

class LongWord : public ::testing::TestWithParam<LongWordCase> {};

// The text with each "@" replaced by the word and each "^" by the word in
// upper case, each followed by the suffix.
std::string with_word(std::string text, const std::string& word, const std::string& suffix = "") {
  std::string upper = word;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper += suffix;
  const std::string lower = word + suffix;
  for (size_t at = text.find_first_of("@^"); at != std::string::npos; at = text.find_first_of("@^", at)) {
    const std::string& by = text[at] == '@' ? lower : upper;
    text.replace(at, 1, by);
    at += by.size();
  }
  return text;
}

TEST_P(LongWord, IsCutInEveryMessage) {
  const LongWordCase& c = GetParam();
  std::string word;
  for (int i = 0; i < 1000000; ++i) word += "x_";
  TempDir dir;
  write_file(dir.path + "/d.csv", kData);
  write_file(dir.path + "/p.vrel", with_word(c.program, word));
  auto r = run_shell(dir.path, "\"$VREL\" --work . --json r.json --html r.html p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 2) << r.err;
  EXPECT_TRUE(contains(r.err, with_word(c.message, word.substr(0, 60), "... (2000000 bytes)"))) << r.err;
  if (!c.absent.empty()) {
    EXPECT_FALSE(contains(r.err, c.absent)) << r.err;
  }
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 400u) << line;
  EXPECT_LT(r.err.size(), 2000u);
  EXPECT_LT(qor_test::read_file(dir.path + "/r.json").size(), 20000u);
  EXPECT_LT(qor_test::read_file(dir.path + "/r.html").size(), 40000u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongWord,
    ::testing::Values(
        LongWordCase{"statement_name", kModel + "  @;\nrun;\n",
                     "Syntax error at \"@\": ^ is not a statement name of the PELKANOR step; expected one of: ",
                     "the nearest is"},
        LongWordCase{"option_name", "proc pelkanor data=d;\n  model y(event='1') = x / @=1;\nrun;\n",
                     "Syntax error at \"@\" in the MODEL statement; expected one of: ", "is not an option here"},
        LongWordCase{"option_value", "proc pelkanor data=d;\n  model y(event='1') = x / link=@;\nrun;\n",
                     "Syntax error at \"@\" in the MODEL statement; expected one of: "},
        LongWordCase{"quoted_string", "proc pelkanor data=d;\n  model y(event='1') = x / '@';\nrun;\n",
                     "Syntax error at '@'; expected one of: \";\", ABSFCONV"},
        LongWordCase{"name_literal", "proc pelkanor data=d;\n  model y(event='1') = '@'n;\nrun;\n",
                     "The name '@'n is longer than 32 characters."},
        LongWordCase{"data_set", "proc pelkanor data=@;\n  model y(event='1') = x;\nrun;\n",
                     "\"@\" is not a valid data set name."},
        LongWordCase{"data_set_options", "proc pelkanor data=d(where=(@));\n  model y(event='1') = x;\nrun;\n",
                     "Data set options are not supported: d(where=(x_x_x_x_"},
        LongWordCase{"output_out", kModel + "  output out=@ p=p;\nrun;\n", "\"@\" is not a valid data set name."},
        LongWordCase{"outest", "proc pelkanor data=d outest=@;\n  model y(event='1') = x;\nrun;\n",
                     "\"@\" is not a valid data set name."},
        LongWordCase{"library_name", "libname @ '.';\n" + kModel + "run;\n", "The library name \"@\" is not valid."},
        // A path is cut only far beyond the length of a real one.
        LongWordCase{"library_directory", "libname a '@';\n" + kModel + "run;\n",
                     "... (2000000 bytes)\" cannot be used (File name too long)."},
        LongWordCase{"procedure", "proc @ data=d;\nrun;\n", "Procedure ^ not found.", "the nearest is"}),
    [](const ::testing::TestParamInfo<LongWordCase>& i) { return std::string(i.param.name); });

// A long quoted text of the program (a label, an EVENT= or AT value, an
// option value of a post-fitting statement) or a long value of the data (a
// CLASS or response level, a BY value), where a message of the procedure
// or of a bridge echoes it. Such a word reaches the procedure whole (up to
// the 64 KB of a quoted text, the 32 KB of a character value), so the
// word here is 30,000 bytes.
struct LongValueCase {
  const char* name;
  std::string program;  // "@" stands for the word
  int exit_status;
  std::string message;  // expected in the log, "@" for the cut word
  std::string word = "";  // the word, when not the default one
  std::string csv = "";   // w.csv, when not long_value_csv()
  std::string meta = "";  // w.csv.meta, when there is one
};
void PrintTo(const LongValueCase& c, std::ostream* os) { *os << c.name; }

class LongValue : public ::testing::TestWithParam<LongValueCase> {};

// Data with the word as values ("@"): c has the levels a, b and the word,
// whose rows have frequency f = 0; the binary response r has the levels lo
// and the word; k is the word throughout the second BY group of g.
std::string long_value_csv() {
  std::string csv = "y,x,c,f,r,g,k\n";
  for (int i = 0; i < 30; ++i) {
    const bool second = i >= 15;
    csv += std::to_string(i % 5 == 0 || i % 4 == 1 ? 1 : 0) + "," + std::to_string((i * 37 % 101) / 10.0) + "," +
           (i % 3 == 0 ? "a" : i % 3 == 1 ? "b" : "@") + "," + (i % 3 == 2 ? "0" : "1") + "," +
           (i % 4 < 2 ? "lo" : "@") + "," + (second ? "g2" : "g1") + "," + (second ? "@" : i % 2 ? "a" : "b") + "\n";
  }
  return csv;
}

TEST_P(LongValue, IsCutInEveryMessage) {
  const LongValueCase& c = GetParam();
  std::string word = c.word;
  if (word.empty())
    for (int i = 0; i < 15000; ++i) word += "x_";
  TempDir dir;
  write_file(dir.path + "/d.csv", kData);
  write_file(dir.path + "/w.csv", with_word(c.csv.empty() ? long_value_csv() : c.csv, word));
  if (!c.meta.empty()) write_file(dir.path + "/w.csv.meta", c.meta);
  // Rows to score: a BY value and a level of r the fitted data do not have
  // (the last byte of the word changed).
  write_file(dir.path + "/s.csv",
             with_word("y,x,g,r\n1,1,g1,lo\n0,2,@,", word) + word.substr(0, word.size() - 1) + "y\n");
  write_file(dir.path + "/p.vrel", with_word(c.program, word));
  auto r = run_shell(dir.path, "\"$VREL\" --work . --json r.json p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
  const std::string cut = word.substr(0, 60) + "... (" + std::to_string(word.size()) + " bytes)";
  EXPECT_TRUE(contains(r.err, with_word(c.message, cut))) << r.err;
  std::istringstream lines(r.err);
  for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 400u) << line;
  // The report's log and notes hold the messages as cut; its tables and
  // headings may hold the word itself (a label, a level).
  const qor_json::Value report = qor_json::parse(qor_test::read_file(dir.path + "/r.json"));
  size_t logged = 0;
  for (const qor_json::Value& entry : report["log"].items) logged += entry["text"].text.size();
  for (const qor_json::Value& entry : report["notes"].items)
    if (entry["kind"].text == "note") logged += entry["text"].text.size();
  EXPECT_LT(logged, 4000u);
}

const std::string kClassModel = "proc pelkanor data=w;\n  class g;\n  model y(event='1') = x g;\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, LongValue,
    ::testing::Values(
        // Quoted texts of the program.
        LongValueCase{"event_value", "proc pelkanor data=d;\n  model y(event='@') = x;\nrun;\n", 2,
                      "ERROR: The EVENT= value @ is not a level of the response."},
        LongValueCase{"contrast_label",
                      "proc pelkanor data=d;\n  model y(event='1') = x / noint;\n  contrast '@' intercept 1;\nrun;\n",
                      2,
                      "ERROR: The CONTRAST @ has an intercept coefficient, but the model has no intercept."},
        LongValueCase{"contrast_alpha", kModel + "  contrast '@' x 1 / alpha=1;\nrun;\n", 1,
                      "WARNING: The ALPHA= value of CONTRAST '@' is above the largest allowed value"},
        LongValueCase{"contrast_repeated_effect", kClassModel + "  contrast '@' g 1 g 1;\nrun;\n", 0,
                      "NOTE: The CONTRAST statement '@' names g more than once in a row"},
        LongValueCase{"test_label", kModel + "  test '@': q = 0;\nrun;\n", 2,
                      "ERROR: The name q in the TEST statement @ is not a parameter of the model; the nearest parameter "
                      "name is x."},
        LongValueCase{"roc_label", kModel + "  roc '@' x;\nrun;\n", 0,
                      "NOTE: Convergence criterion (GCONV=1e-08) satisfied for the ROC model @."},
        LongValueCase{"roccontrast_reference", kModel + "  roc 'a' x;\n  roccontrast reference('@');\nrun;\n", 2,
                      "ERROR: No ROC statement has the label @ named as the ROCCONTRAST reference."},
        LongValueCase{"oddsratio_at", "proc pelkanor data=w;\n  class g;\n  model y(event='1') = x g x*g;\n"
                      "  oddsratio x / at(g='@');\nrun;\n", 1,
                      "ERROR: The AT value '@' is not a level of g; the ODDSRATIO statement is ignored."},
        LongValueCase{"effectplot_at", kClassModel + "  effectplot fit(x=x) / at(g='@');\nrun;\n", 1,
                      "ERROR: EFFECTPLOT: the AT value '@' is not a level of G; the plot is not drawn."},
        LongValueCase{"lsmeans_at", kClassModel + "  lsmeans g / at g='@';\nrun;\n", 1,
                      "ERROR: LSMEANS: AT G='@': '@' is not a level of G"},
        LongValueCase{"lsmeans_control", kClassModel + "  lsmeans g / diff=control('@');\nrun;\n", 1,
                      "ERROR: LSMEANS: the control level '@' is not a level of g"},
        LongValueCase{"estimate_alpha", kClassModel + "  estimate 'e' g 1 -1 / alpha=@;\nrun;\n", 1,
                      "ERROR: ALPHA=@ of the ESTIMATE statement is not a number between 0 and 1",
                      "0." + std::string(29998, '0')},
        // Values of the data.
        LongValueCase{"response_levels", "proc pelkanor data=w;\n  class c;\n  model c = x;\nrun;\n", 0,
                      "NOTE: The response c has 3 levels: a, b, @."},
        LongValueCase{"modelled_level", "proc pelkanor data=w;\n  model r = x;\nrun;\n", 0,
                      "the probability that r='lo'. One way to change this to model the probability that r='@' is to "
                      "specify the response variable option EVENT='@'."},
        LongValueCase{"reference_level", "proc pelkanor data=w;\n  class c;\n  model c = x / link=glogit;\nrun;\n", 0,
                      "against the reference category (c='@')."},
        LongValueCase{"one_level_in_by_group",
                      "proc pelkanor data=w;\n  by g;\n  class k;\n  model y(event='1') = x k;\nrun;\n", 0,
                      "NOTE: The CLASS variable k has only one level (@) in this BY group."},
        LongValueCase{"empty_level",
                      "proc pelkanor data=w;\n  class c;\n  freq f;\n  model y(event='1') = x c;\nrun;\n", 1,
                      "NOTE: CLASS variable c has no observations at level @."},
        LongValueCase{"odds_ratio_not_estimable",
                      "proc pelkanor data=w;\n  class c(param=ref ref='a');\n  freq f;\n  model y(event='1') = x c;\n"
                      "  oddsratio c;\nrun;\n",
                      0,
                      "NOTE: The odds ratio c @ vs a is not estimable (CLASS variable c has no used observations at "
                      "level @)"},
        LongValueCase{"score_level",
                      "proc pelkanor data=w;\n  class r;\n  model y(event='1') = x r;\n  score data=s out=o;\nrun;\n", 1,
                      "the first is observation 2, r='@'."},
        LongValueCase{"score_by_group",
                      "proc pelkanor data=s;\n  by g;\n  model y(event='1') = x;\n  score out=o;\nrun;\n", 2,
                      "WARNING: The BY group g=@ of the SCORE data set WORK.S has no model"},
        // Values the data reader or the BY-group check quotes.
        LongValueCase{"number_out_of_range", "proc pelkanor data=w;\n  model y(event='1') = x;\nrun;\n", 2,
                      "w.csv, line 3, column 2: the value @ of variable x is outside the range of numbers that can be "
                      "held.",
                      std::string(30000, '9'), "y,x\n1,1\n0,@\n1,3\n0,4\n"},
        LongValueCase{"text_among_numbers", "proc pelkanor data=w;\n  model y(event='1') = z;\nrun;\n", 0,
                      "w.csv, line 3, column 2: variable x is read as character: the value \"@\" among its numbers is "
                      "not a number.",
                      "", "y,x,z\n1,1,1\n0,@,2\n1,3,4\n0,4,3\n1,5,6\n0,6,5\n"},
        LongValueCase{"text_declared_numeric", "proc pelkanor data=w;\n  model y(event='1') = x;\nrun;\n", 2,
                      "w.csv, line 3, column 2: variable x is declared numeric but the value \"@\" is not a number.",
                      "", "y,x\n1,1\n0,@\n1,3\n0,4\n", "var.x.type=num\n"},
        LongValueCase{"by_order", "proc pelkanor data=w;\n  by r;\n  model y(event='1') = x;\nrun;\n", 2,
                      "has R = 'lo' after '@'."},
        // A quoted text longer than a text block holds is refused, not cut
        // to a text that names another level (here the response's other
        // level, the word without its last "b"), whether an option value,
        // a label or an item of a list.
        LongValueCase{"quoted_event_value_too_long", "proc pelkanor data=w;\n  model r(event='@') = x;\nrun;\n", 2,
                      "ERROR: Line 2, column 17: The quoted string '@' is longer than the 65535 bytes a quoted string "
                      "can hold.",
                      std::string(65535, 'a') + "b",
                      "r,x\n@,1\n" + std::string(65535, 'a') + ",2\n@,3\n" + std::string(65535, 'a') + ",4\n"},
        LongValueCase{"quoted_label_too_long", kModel + "  contrast '@' x 1;\nrun;\n", 2,
                      "The quoted string '@' is longer than the 65535 bytes a quoted string can hold.",
                      std::string(65536, 'c')},
        LongValueCase{"quoted_list_item_too_long", kClassModel + "  oddsratio x / at(g='@');\nrun;\n", 2,
                      "The quoted string '@' is longer than the 65535 bytes a quoted string can hold.",
                      std::string(65536, 'g')},
        // The same for the texts the post-fitting statements read: a
        // label on the first row or a later one, an AT value.
        LongValueCase{"estimate_label_too_long", kModel + "  estimate '@' x 1;\nrun;\n", 2,
                      "ERROR: Line 3, column 12: The quoted string '@' is longer than the 65535 bytes a quoted "
                      "string can hold.",
                      std::string(65536, 'e')},
        LongValueCase{"estimate_later_label_too_long", kModel + "  estimate 'a' x 1, '@' x 2;\nrun;\n", 2,
                      "The quoted string '@' is longer than the 65535 bytes a quoted string can hold.",
                      std::string(200000, 'e')},
        LongValueCase{"lsmestimate_label_too_long", kClassModel + "  lsmestimate g '@' 1 -1;\nrun;\n", 2,
                      "The quoted string '@' is longer than the 65535 bytes a quoted string can hold.",
                      std::string(65536, 'l')},
        LongValueCase{"lsmestimate_later_label_too_long", kClassModel + "  lsmestimate g 'a' 1 -1, '@' -1 1;\nrun;\n",
                      2, "The quoted string '@' is longer than the 65535 bytes a quoted string can hold.",
                      std::string(65536, 'l')},
        LongValueCase{"lsmeans_at_too_long", kClassModel + "  lsmeans g / at g='@';\nrun;\n", 2,
                      "The quoted string '@' is longer than the 65535 bytes a quoted string can hold.",
                      std::string(65536, 'm')},
        // The longest quoted text reaches the procedure whole.
        LongValueCase{"quoted_event_value_longest", "proc pelkanor data=d;\n  model y(event='@') = x;\nrun;\n", 2,
                      "ERROR: The EVENT= value @ is not a level of the response.", std::string(65535, 'e')},
        // A level wider than a character variable holds cannot give its
        // width to an output's level variable: the ERROR names the
        // variable it comes from.
        LongValueCase{"level_too_wide_for_output",
                      "proc pelkanor data=w;\n  model r = x;\n  output out=o p=p;\nrun;\n", 2,
                      "ERROR: The variable _LEVEL_ of the OUTPUT data set cannot be defined: it takes the width of "
                      "variable r, 32768 bytes, and a character variable holds at most 32767 bytes.",
                      std::string(32768, 'L')},
        LongValueCase{"level_too_wide_for_score",
                      "proc pelkanor data=w;\n  class c;\n  model y(event='1') = x c;\n  score data=w out=s;\nrun;\n",
                      2,
                      "ERROR: The variable F_y of a SCORE OUT= data set cannot be defined: it takes the width of "
                      "variable c, 32768 bytes, and a character variable holds at most 32767 bytes.",
                      std::string(32768, 'L')},
        LongValueCase{"level_too_wide_for_outmodel",
                      "proc pelkanor data=w outmodel=m;\n  class c;\n  model y(event='1') = x c;\nrun;\n", 2,
                      "ERROR: The variable _CATEGORY_ of the OUTMODEL= data set cannot be defined: it takes the width "
                      "of variable c, 32768 bytes, and a character variable holds at most 32767 bytes.",
                      std::string(32768, 'L')}),
    [](const ::testing::TestParamInfo<LongValueCase>& i) { return std::string(i.param.name); });

// A variable of the data longer than 32,767 bytes that the outputs only
// copy (not in the model) is written with its length, and the data sets
// written read back.
TEST(LongText, CopiedIntoTheOutputsReadsBack) {
  TempDir dir;
  std::string csv = "y,x,a\n";
  for (int i = 0; i < 12; ++i)
    csv += std::to_string(i % 3 == 0 || i % 5 == 1 ? 1 : 0) + "," + std::to_string(i) + "," +
           (i == 4 ? std::string(40000, 'a') : std::string("b")) + "\n";
  write_file(dir.path + "/d.csv", csv);
  write_file(dir.path + "/p.vrel", "proc pelkanor data=d;\n  model y(event='1') = x;\n  output out=o p=p;\n"
                                   "  score data=d out=s;\nrun;\nproc pelkanor data=o;\n  model y(event='1') = p;\nrun;\n"
                                   "proc pelkanor data=s;\n  model y(event='1') = P_1;\nrun;\n");
  auto r = run_shell(dir.path, "\"$VREL\" --work . p.vrel >/dev/null");
  EXPECT_EQ(r.exit_status, 0) << r.err.substr(0, 2000);
  EXPECT_TRUE(contains(qor_test::read_file(dir.path + "/o.csv.meta"), "var.a.length=40000"));
  EXPECT_TRUE(contains(qor_test::read_file(dir.path + "/o.csv"), std::string(40000, 'a')));
}

// Control characters in a value of the data or a text of the program (a
// BY value, a CLASS level, a CONTRAST label) are spelled out on every line
// of the listing and the HTML page (its tables, headings, graphs and copy
// of the log), as in the log, so that no such value starts a line of its
// own; the JSON report keeps the value itself.
TEST(ReportEcho, ControlCharactersAreSpelledOutOnListingAndPageLines) {
  struct Control {
    const char* name;
    std::string byte, spelled;
  };
  const Control controls[] = {{"newline", "\n", "\\n"}, {"carriage_return", "\r", "\\r"}, {"tab", "\t", "\\t"},
                              {"control_a", "\x01", "\\x01"}};
  enum Place { kBy, kClass, kContrast };
  for (const Control& k : controls)
    for (const Place place : {kBy, kClass, kContrast}) {
      SCOPED_TRACE(std::string(k.name) + " in place " + std::to_string(place));
      const std::string value = "v" + k.byte + "ERROR: planted";
      // 24 rows: BY groups of 12, two levels of c, no separation.
      std::string csv = "y,x,g,c\n";
      for (int i = 0; i < 24; ++i)
        csv += std::string("011010011001011010010110").substr(static_cast<size_t>(i), 1) + "," + std::to_string(i % 12) +
               "," + (place == kBy && i >= 12 ? "\"" + value + "\"" : std::string("b")) + "," +
               (place == kClass && i % 2 ? "\"" + value + "\"" : std::string("plain")) + "\n";
      std::string program = "proc pelkanor data=d;\n";
      if (place == kBy) program += "  by g;\n";
      program += "  class c;\n  model y(event='1') = x c;\n  oddsratio c;\n";
      if (place == kContrast) program += "  contrast '" + value + "' x 1;\n";
      program += "run;\n";
      TempDir dir;
      write_file(dir.path + "/d.csv", csv);
      write_file(dir.path + "/p.vrel", program);
      auto r = run_shell(dir.path, "\"$VREL\" --work . --json r.json --html r.html p.vrel");
      if (k.byte == "\x01" && place != kContrast) {
        // The data reader takes no such byte.
        EXPECT_EQ(r.exit_status, 2) << r.err;
        EXPECT_TRUE(contains(r.err, "the file is not a text file (byte 0x01).")) << r.err;
        continue;
      }
      EXPECT_EQ(r.exit_status, 0) << r.err;
      const std::string shown = "v" + k.spelled + "ERROR: planted";
      const std::string html = qor_test::read_file(dir.path + "/r.html");
      EXPECT_TRUE(contains(r.out, shown)) << r.out;
      EXPECT_TRUE(contains(html, shown));
      for (const std::string& text : {r.out, html}) {
        EXPECT_FALSE(contains(text, value));
        std::string line;
        for (const char c : text + "\n") {
          if (c != '\n' && c != '\r') {
            line += c;
            continue;
          }
          EXPECT_NE(line.rfind("ERROR", 0), 0u) << line;
          line.clear();
        }
      }
      // The JSON report holds the value as it is.
      const qor_json::Value report = qor_json::parse(qor_test::read_file(dir.path + "/r.json"));
      bool found = false;
      for (const qor_json::Value& table : report["tables"].items) {
        found = found || (place == kBy && table["by"]["g"].text == value);
        for (const qor_json::Value& row : table["rows"].items)
          for (const qor_json::Value& cell : row.items) found = found || cell.text == value;
      }
      EXPECT_TRUE(found);
    }
}

// Characters that other readers take as line ends or terminal commands,
// beyond the C0 controls: NEL (U+0085), LS (U+2028), PS (U+2029), the 8-bit
// CSI (U+009B) and bytes that are not UTF-8 (0x9B alone, FF FE). Planted
// before "ERROR: planted" in each place a text of the user's reaches the
// outputs, none may start a line as Python's str.splitlines() splits the
// listing, standard error, the --log file, the HTML page or the SVG graphs,
// and none may stand there raw: each is spelled out (\x85, \u2028, \xFF),
// as are a bidirectional control (U+202E) and a zero-width space (U+200B).
// The JSON report keeps the value: valid UTF-8 as it is, other bytes read
// as Latin-1.

// The lines of the text as str.splitlines() splits it: at LF, CR, VT, FF,
// the separators 0x1C-0x1E, NEL, LS and PS.
std::vector<std::string> python_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    size_t skip = 0;
    if (c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E)) skip = 1;
    else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) skip = 2;
    else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9'))
      skip = 3;
    if (skip == 0) {
      line += text[i];
      continue;
    }
    lines.push_back(line);
    line.clear();
    i += skip - 1;
  }
  lines.push_back(line);
  return lines;
}

// The first raw C1 control, LS or PS character, bidirectional control or
// invisible character, or byte that is not part of valid UTF-8 in the text,
// described; empty when there is none.
std::string first_raw_character(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const size_t n = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    bool valid = n > 0 && i + n <= text.size();
    for (size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (!valid) return "a byte that is not UTF-8 at " + std::to_string(i);
    const auto c1 = static_cast<unsigned char>(text[i + 1]);
    if (c == 0xC2 && c1 <= 0x9F) return "a C1 control at " + std::to_string(i);
    if (c == 0xE2 && c1 == 0x80 && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9'))
      return "a line or paragraph separator at " + std::to_string(i);
    // U+061C, U+180E, U+200B-U+200F, U+202A-U+202E, U+2060-U+2064,
    // U+2066-U+206F, U+FEFF.
    const unsigned c2 = n == 3 ? static_cast<unsigned char>(text[i + 2]) & 0x3Fu : 0;
    const unsigned cp = n == 2 ? ((c & 0x1Fu) << 6) | (c1 & 0x3Fu)
                               : n == 3 ? ((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | c2 : 0;
    if (cp == 0x061C || cp == 0x180E || cp == 0xFEFF || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F))
      return "a bidirectional control or invisible character at " + std::to_string(i);
    i += n;
  }
  return "";
}

struct PlantedSpelling {
  const char* name;
  std::string bytes;    // planted between "v" and "ERROR: planted"
  std::string spelled;  // as the outputs show it
  std::string in_json;  // as the JSON report holds it
};

const PlantedSpelling kPlantedSpellings[] = {
    {"NEL", "\xC2\x85", "\\x85", "\xC2\x85"},
    {"LS", "\xE2\x80\xA8", "\\u2028", "\xE2\x80\xA8"},
    {"PS", "\xE2\x80\xA9", "\\u2029", "\xE2\x80\xA9"},
    {"CSI", "\xC2\x9B", "\\x9B", "\xC2\x9B"},
    {"raw_9B", "\x9B", "\\x9B", "\xC2\x9B"},
    {"FF_FE", "\xFF\xFE", "\\xFF\\xFE", "\xC3\xBF\xC3\xBE"},
    // A right-to-left override would show the numbers after it reversed; a
    // zero-width space would make the value look like "v" alone.
    {"RLO", "\xE2\x80\xAE", "\\u202E", "\xE2\x80\xAE"},
    {"ZWSP", "\xE2\x80\x8B", "\\u200B", "\xE2\x80\x8B"},
};

// Whether a text of the JSON value (a key or a string, at any depth) is the
// given one.
bool json_holds(const qor_json::Value& v, const std::string& text) {
  if (v.kind == qor_json::Value::kString) return v.text == text;
  for (const qor_json::Value& item : v.items)
    if (json_holds(item, text)) return true;
  for (const auto& [key, member] : v.members)
    if (key == text || json_holds(member, text)) return true;
  return false;
}

// A place where a text of the user's reaches the outputs: the data and
// program that put the value there ("@" stands for it), the exit status,
// and the outputs that must show it spelled out.
struct PlantedSource {
  const char* name;
  std::string csv;
  std::string program;
  int exit_status;
  std::vector<std::string> shown_in;  // of listing, stderr, log, html, svg
  bool in_json_tables = true;         // a table or BY group of the JSON holds the value
};
void PrintTo(const PlantedSource& c, std::ostream* os) { *os << c.name; }

// 24 rows of y and x without separation; `third` adds a column (its header
// and its value in row i).
std::string planted_csv(const std::string& header, std::string (*third)(int)) {
  std::string csv = "y,x" + (header.empty() ? "" : "," + header) + "\n";
  for (int i = 0; i < 24; ++i)
    csv += std::string("011010011001011010010110").substr(static_cast<size_t>(i), 1) + "," + std::to_string(i % 12) +
           (header.empty() ? "" : "," + third(i)) + "\n";
  return csv;
}

class PlantedText : public ::testing::TestWithParam<PlantedSource> {};

TEST_P(PlantedText, StartsNoLineAndStandsNowhereRaw) {
  const PlantedSource& c = GetParam();
  for (const PlantedSpelling& k : kPlantedSpellings) {
    SCOPED_TRACE(k.name);
    const std::string value = "v" + k.bytes + "ERROR: planted";
    TempDir dir;
    write_file(dir.path + "/d.csv", with_word(c.csv, value));
    write_file(dir.path + "/p.vrel", with_word(c.program, value));
    auto r = run_shell(dir.path, "\"$VREL\" --work . --log r.log --json r.json --html r.html --graphs G p.vrel");
    EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
    std::string svg;
    if (std::filesystem::is_directory(dir.path + "/G"))
      for (const auto& f : std::filesystem::directory_iterator(dir.path + "/G")) svg += qor_test::read_file(f.path());
    const std::pair<std::string, std::string> outputs[] = {{"listing", r.out},
                                                           {"stderr", r.err},
                                                           {"log", qor_test::read_file(dir.path + "/r.log")},
                                                           {"html", qor_test::read_file(dir.path + "/r.html")},
                                                           {"svg", svg}};
    for (const auto& [where, text] : outputs) {
      SCOPED_TRACE(where);
      for (const std::string& line : python_lines(text)) EXPECT_NE(line.rfind("ERROR: planted", 0), 0u) << line;
      EXPECT_EQ(first_raw_character(text), "");
      const bool shown = std::find(c.shown_in.begin(), c.shown_in.end(), where) != c.shown_in.end();
      EXPECT_EQ(contains(text, "v" + k.spelled + "ERROR: planted"), shown);
    }
    if (c.in_json_tables) {
      const qor_json::Value report = qor_json::parse(qor_test::read_file(dir.path + "/r.json"));
      EXPECT_TRUE(json_holds(report["tables"], "v" + k.in_json + "ERROR: planted"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PlantedText,
    ::testing::Values(
        // A BY value: the listing's and the page's group headings, the
        // log's group heading.
        PlantedSource{"by_value", planted_csv("g", [](int i) { return std::string(i >= 12 ? "@" : "b"); }),
                      "proc pelkanor data=d;\n  by g;\n  model y(event='1') = x;\nrun;\n", 0,
                      {"listing", "stderr", "log", "html"}},
        // A CLASS level: tables and the odds-ratio graph.
        PlantedSource{"class_level", planted_csv("c", [](int i) { return std::string(i % 2 ? "@" : "plain"); }),
                      "proc pelkanor data=d plots(only)=oddsratio;\n  class c;\n  model y(event='1') = x c;\n"
                      "  oddsratio c;\nrun;\n",
                      0, {"listing", "html", "svg"}},
        // Labels in the program text.
        PlantedSource{"labels_in_the_program", planted_csv("", nullptr),
                      "proc pelkanor data=d;\n  model y(event='1') = x;\n  contrast '@' x 1;\n  estimate '@' x 1;\n"
                      "run;\n",
                      0, {"listing", "html"}},
        // A quoted value of the program that an ERROR echoes.
        PlantedSource{"event_value_in_an_error", planted_csv("", nullptr),
                      "proc pelkanor data=d;\n  model y(event='@') = x;\nrun;\n", 2, {"stderr", "log", "html"}, false},
        // A cell of a numeric column that a NOTE quotes.
        PlantedSource{"numeric_cell_in_a_note",
                      planted_csv("z", [](int i) { return i == 3 ? std::string("@") : std::to_string(i); }),
                      "proc pelkanor data=d;\n  model y(event='1') = x;\nrun;\n", 0, {"stderr", "log", "html"}, false},
        // A name of any characters: tables and the effect plot's axis.
        PlantedSource{"validvarname_any_name", planted_csv("@", [](int i) { return std::to_string(i % 5); }),
                      "options validvarname=any;\nproc pelkanor data=d plots(only)=effect;\n"
                      "  model y(event='1') = '@'n;\nrun;\n",
                      0, {"listing", "html", "svg"}},
        // The same name in the line-printer index plots of a run without
        // graphics: the DfBeta plot's heading and axis label.
        PlantedSource{"iplots_name", planted_csv("@", [](int i) { return std::to_string(i % 5); }),
                      "options validvarname=any graphics=off;\nproc pelkanor data=d;\n"
                      "  model y(event='1') = x '@'n / iplots;\nrun;\n",
                      0, {"listing", "html"}}),
    [](const ::testing::TestParamInfo<PlantedSource>& i) { return std::string(i.param.name); });

}  // namespace
