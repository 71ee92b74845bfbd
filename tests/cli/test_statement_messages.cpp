// End-to-end checks that a syntax error names the statement it is in (the
// one whose keyword opens it, also for statements whose options the PROC
// statement's node keeps, such as CLASS and WEIGHT), that an unknown
// statement name is called so with the nearest known one, that a statement
// name read as a variable hints at a missing ";", and that text between RUN
// or QUIT and its ";" is named in a WARNING rather than ignored.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/log_check.h"

namespace {

struct StatementCase {
  const char* name;
  const char* program;
  int exit_status;
  std::vector<std::string> in_log;  // in this order
  std::vector<std::string> not_in_log;
};

void PrintTo(const StatementCase& c, std::ostream* os) { *os << c.name; }

class StatementMessages : public ::testing::TestWithParam<StatementCase> {};

TEST_P(StatementMessages, InTheLog) {
  const StatementCase& c = GetParam();
  qor_cli_test::expect_log(c.program, {}, c.exit_status, c.in_log, c.not_in_log);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatementMessages,
    ::testing::Values(
        StatementCase{"class_option", "proc pelkanor data=birthwt;\n  class race / parm=ref;\n  model low = lwt race;\nrun;\n", 2,
                      {"ERROR: Line 2, column 16: Syntax error at \"parm\" in the CLASS statement: PARM is not an option here; "
                       "the nearest is PARAM; expected one of: "},
                      {"PELKANOR statement"}},
        StatementCase{"class_variable_option",
                      "proc pelkanor data=birthwt;\n  class race(rf='white');\n  model low = lwt race;\nrun;\n", 2,
                      {"ERROR: Line 2, column 14: Syntax error at \"rf\" in the CLASS statement"}, {"PELKANOR statement"}},
        StatementCase{"weight_option", "proc pelkanor data=birthwt;\n  weight lwt / normalise;\n  model low = age;\nrun;\n", 2,
                      {"Syntax error at \"normalise\" in the WEIGHT statement: NORMALISE is not an option here; the nearest is "
                       "NORMALIZE; expected one of: \";\", NORMALIZE."},
                      {"PELKANOR statement"}},
        StatementCase{"freq_after_class", "proc pelkanor data=birthwt;\n  class race;\n  freq lwt junk;\n  model low = age;\nrun;\n", 2,
                      {"Syntax error at \"junk\" in the FREQ statement"}, {"PELKANOR statement"}},
        // The statements with nodes of their own name themselves, as before;
        // an error in the PROC statement names the procedure.
        StatementCase{"model_option", "proc pelkanor data=birthwt;\n  model low = lwt / clodd=pl;\nrun;\n", 2,
                      {"Syntax error at \"clodd\" in the MODEL statement"}, {}},
        StatementCase{"units_option", "proc pelkanor data=birthwt;\n  model low = lwt;\n  units lwt=10 / defualt=2;\nrun;\n", 2,
                      {"Syntax error at \"defualt\" in the UNITS statement"}, {}},
        StatementCase{"proc_option", "proc pelkanor data=birthwt\n  model low = lwt;\nrun;\n", 2,
                      {"Syntax error at \"model\" in the PELKANOR statement"}, {}},
        StatementCase{"misspelled_statement", "proc pelkanor data=birthwt;\n  modle low = lwt;\nrun;\n", 2,
                      {"ERROR: Line 2, column 3: Syntax error at \"modle\": MODLE is not a statement name of the "
                       "PELKANOR step; the nearest is MODEL; expected one of: "},
                      {"PELKANOR statement"}},
        StatementCase{"misspelled_statement_after_model",
                      "proc pelkanor data=birthwt;\n  model low = lwt;\n  oddsratoi lwt;\nrun;\n", 2,
                      {"ODDSRATOI is not a statement name of the PELKANOR step; the nearest is ODDSRATIO;"}, {}},
        StatementCase{"missing_semicolon_after_class", "proc pelkanor data=birthwt;\n  class race\n  model low = lwt race;\nrun;\n", 2,
                      {"ERROR: Line 3, column 3: MODEL is read as a name of the CLASS statement. A \";\" may be missing before "
                       "MODEL.",
                       "ERROR: Line 3, column 13: Syntax error at \"=\" in the CLASS statement"},
                      {}},
        StatementCase{"missing_semicolon_before_run", "proc pelkanor data=birthwt;\n  model low = lwt\nrun;\n", 2,
                      {"Variable run not found. A \";\" may be missing before RUN."}, {}},
        // A variable that only looks like a statement name gets no hint when
        // the data set has it.
        StatementCase{"unknown_variable_no_hint", "proc pelkanor data=birthwt;\n  class racex;\n  model low = lwt;\nrun;\n", 2,
                      {"Variable RACEX not found in WORK.BIRTHWT."}, {"may be missing"}},
        StatementCase{"text_after_run",
                      "proc pelkanor data=birthwt;\n  model low(event='1') = lwt;\nrun / best=100000 junk;\n", 1,
                      {"WARNING: The text \"/ best=100000 junk\" after RUN is ignored: the RUN statement takes no options "
                       "(", "p.vrel, line 3, column 1)."},
                      {"ERROR"}},
        StatementCase{"text_after_run_and_quit",
                      "proc pelkanor data=birthwt;\n  model low(event='1') = lwt;\nrun junk;\nquit now;\nrun;\n", 1,
                      {"WARNING: The text \"junk\" after RUN is ignored", "WARNING: The text \"now\" after QUIT is ignored"},
                      {"ERROR"}},
        StatementCase{"plain_run", "proc pelkanor data=birthwt;\n  model low(event='1') = lwt;\nrun ;\nquit;\n", 0, {},
                      {"WARNING"}}));

}  // namespace
