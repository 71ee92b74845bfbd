// What the log echoes of a program or a data file: a name literal's
// control characters are spelled out (a program cannot write a log line of
// its own choosing), a file whose lines end in CR alone is named as such,
// and a very long header name, and any very long word of the program, is
// cut where a message names it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"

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

}  // namespace
