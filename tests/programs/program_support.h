// Support of the end-to-end tests: runs vrel with --json on a program,
// parses the report and looks up tables, columns and cells by name.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/support/json_reader.h"

namespace qor_programs {

struct Report {
  int exit_status = -1;
  std::string listing;   // standard output
  std::string log;       // standard error
  qor_json::Value json;  // the --json report (null when the runner wrote none)

  // The tables of that name (table name, template path or its last part), in
  // output order.
  std::vector<const qor_json::Value*> tables(const std::string& name) const;
  // The only (or first) table of that name; fails the test when absent.
  const qor_json::Value& table(const std::string& name) const;
  // The step status of the first step.
  int step_status() const;
};

// Runs `program` (a path below the source tree) with WORK = `work` (also
// below the source tree).
Report run_program(const std::string& program, const std::string& work);
// Runs vrel on the program at path `program` with WORK = `work`, writing
// the JSON report to `json` and reading it back.
Report run_with_report(const std::string& program, const std::string& work, const std::string& json);

// A run in a folder of its own: the report and the HTML page.
struct WorkRun {
  Report report;
  std::string html;
};
// Runs `program` with WORK = a fresh temporary folder that holds copies of
// the `data` files of tests/programs/data and the files `written` (name ->
// text), with a JSON and an HTML report and the further command-line
// `options`; the folder is removed afterwards.
WorkRun run_in_fresh_work(const std::string& program, const std::vector<std::string>& data,
                          const std::map<std::string, std::string>& written, const std::string& options = "");
// The log of each step of a run ("-- Step N, ..." opens one).
std::vector<std::string> step_logs(const std::string& log);
// How many times `what` occurs in `where`.
size_t occurrences(const std::string& where, const std::string& what);
// A number written with 17 significant digits (it reads back exactly).
std::string g17(double v);
// Each text must be found in `where`, in the order given.
void expect_in_order(const std::string& where, const std::vector<std::string>& texts, const char* what);

// Column position of a column name (case-insensitive) in a table; -1 when absent.
int column(const qor_json::Value& table, const std::string& name);
// The number in (row, column name); NaN when missing or not a number.
double number(const qor_json::Value& table, size_t row, const std::string& name);
// The text in (row, column name), trimmed; numbers are not converted.
std::string text(const qor_json::Value& table, size_t row, const std::string& name);
// The first row whose column `key` holds text `value` (trimmed, case-insensitive); -1 when none.
int find_row(const qor_json::Value& table, const std::string& key, const std::string& value);
// Same, over two key columns.
int find_row(const qor_json::Value& table, const std::string& key1, const std::string& value1,
             const std::string& key2, const std::string& value2);

// |actual - expected| within tol relative to |expected|.
inline void expect_close(double actual, double expected, const std::string& what, double tol = 1e-6) {
  EXPECT_NEAR(actual, expected, tol * std::fabs(expected)) << what;
}

}  // namespace qor_programs
