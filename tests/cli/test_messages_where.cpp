// End-to-end checks that the usual data and statement mistakes get messages
// that say where and what: an unknown MODEL variable with its line and
// column, a hint at a missing ";", the value and line that made a column
// character, R's NA read as missing, the BY order checked before any group
// is analysed, BY groups named in the text log and the levels listed after
// an EVENT= value that is no level.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tests/cli/log_check.h"

namespace {

struct MessageCase {
  const char* name;
  std::map<std::string, std::string> files;  // besides birthwt.csv
  const char* program;
  int exit_status;
  std::vector<std::string> in_log;      // in this order
  std::vector<std::string> not_in_log;
};

void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class MessagesSayWhere : public ::testing::TestWithParam<MessageCase> {};

TEST_P(MessagesSayWhere, InTheLog) {
  const MessageCase& c = GetParam();
  qor_cli_test::expect_log(c.program, c.files, c.exit_status, c.in_log, c.not_in_log);
}

const char kNumbersWithText[] = "y,x\n1,0.5\n0,12O\n1,2.5\n0,0.1\n1,3.2\n0,1.1\n";
const char kNumbersWithNA[] = "y,x\n1,0.5\n0,NA\n1,2.5\n0,0.1\n1,3.2\n0,1.1\n0,2.9\n";
const char kQuotedNA[] = "y,x\n1,0.5\n0,\"NA\"\n1,2.5\n0,0.1\n1,3.2\n0,1.1\n";
const char kByGroups[] = "g,y,x\n1,1,0.5\n2,1,0.1\n2,1,0.7\n3,0,0.2\n3,1,0.9\n3,0,-0.4\n3,1,1.3\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MessagesSayWhere,
    ::testing::Values(
        MessageCase{"unknown_model_variable", {},
                    "proc pelkanor data=birthwt;\n  model low(event='1') = age lwtt;\nrun;\n", 2,
                    {"ERROR: Line 2, column 30: Variable lwtt not found."}, {}},
        MessageCase{"missing_semicolon_before_run", {},
                    "proc pelkanor data=birthwt;\n  model low(event='1') = age lwt\nrun;\n", 2,
                    {"ERROR: Line 3, column 1: Variable run not found. A \";\" may be missing before RUN."}, {}},
        MessageCase{"text_among_numbers", {{"mixed.csv", kNumbersWithText}},
                    "proc pelkanor data=mixed;\n  model y(event='1') = x;\nrun;\n", 2,
                    {"NOTE: File ", "mixed.csv, line 3, column 2: variable x is read as character: the value \"12O\" "
                                    "among its numbers is not a number.",
                     "Variable x is a character variable"},
                    {}},
        MessageCase{"unquoted_na_is_missing", {{"na.csv", kNumbersWithNA}},
                    "proc pelkanor data=na;\n  model y(event='1') = x;\nrun;\n", 0, {}, {"character", "ERROR"}},
        MessageCase{"quoted_na_is_text", {{"qna.csv", kQuotedNA}},
                    "proc pelkanor data=qna;\n  model y(event='1') = x;\nrun;\n", 2,
                    {"variable x is read as character: the value \"NA\""}, {}},
        MessageCase{"by_order_checked_before_any_group", {},
                    "proc pelkanor data=birthwt;\n  by race;\n  model low(event='1') = lwt;\nrun;\n", 2,
                    {"ERROR: Data set WORK.BIRTHWT is not sorted in ascending sequence of the BY variable RACE"},
                    {"only one level", "BY group"}},
        MessageCase{"descending_by_order", {{"desc.csv", "g,y,x\n3,1,0.5\n3,0,0.1\n2,1,0.7\n2,0,0.2\n1,1,0.9\n1,0,-0.4\n"}},
                    "proc pelkanor data=desc;\n  by descending g;\n  model y(event='1') = x;\nrun;\n", 1,
                    {"-- BY group g=3 --", "-- BY group g=2 --", "-- BY group g=1 --"}, {"not sorted"}},
        MessageCase{"by_groups_named_in_the_text_log", {{"bg.csv", kByGroups}},
                    "proc pelkanor data=bg;\n  by g;\n  model y(event='1') = x;\nrun;\n", 2,
                    {"-- BY group g=1 --", "The response has only one level", "-- BY group g=2 --",
                     "The response has only one level"},
                    {}},
        // The heading of a scored group the step does not have (4) is
        // closed before the step's own notes that follow the last group.
        MessageCase{"end_of_step_notes_after_the_by_groups", {{"bg.csv", kByGroups}, {"bgnew.csv", "g,x\n3,0.5\n4,0.2\n"}},
                    "proc pelkanor data=bg outmodel=bgm;\n  by g;\n  model y(event='1') = x;\n"
                    "  score data=bgnew out=bgs;\nrun;\n",
                    2,
                    {"-- BY group g=3 --", "-- BY group g=4 --\nWARNING: The BY group g=4 of the SCORE data set WORK.BGNEW",
                     "-- End of BY groups --\nNOTE: The data set WORK.BGM has", "NOTE: The data set WORK.BGS has"},
                    {}},
        MessageCase{"event_value_not_a_level", {},
                    "proc pelkanor data=birthwt;\n  model low(event='yes') = lwt;\nrun;\n", 2,
                    {"The EVENT= value yes is not a level of the response.",
                     "NOTE: The levels of the response are: 0, 1."},
                    {}}),
    [](const ::testing::TestParamInfo<MessageCase>& i) { return std::string(i.param.name); });

}  // namespace
