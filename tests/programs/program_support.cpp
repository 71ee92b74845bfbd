// Support of the end-to-end tests (see program_support.h).
#include "tests/programs/program_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <limits>

#include "tests/support/host_fixture.h"

namespace qor_programs {

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative char values.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips blanks only, not tabs or line ends. An all-blank text must return early, since there is
// no first character to cut from.
std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

// Inputs, program and both reports share one new folder, so runs cannot see each other's files.
// `options` goes in as written, after the report options and before the program path.
WorkRun run_in_fresh_work(const std::string& program, const std::vector<std::string>& data,
                          const std::map<std::string, std::string>& written, const std::string& options) {
  const std::string dir = qor_test::make_temp_dir();
  for (const std::string& f : data)
    std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/" + f, dir + "/" + f);
  for (const auto& [name, content] : written) qor_test::write_file(dir + "/" + name, content);
  qor_test::write_file(dir + "/p.vrel", program);
  WorkRun out;
  const qor_test::RunResult run = qor_test::run_vrel("--work " + dir + " --json " + dir + "/report.json --html " + dir +
                                                     "/report.html " + options + " " + dir + "/p.vrel");
  out.report.exit_status = run.exit_status;
  out.report.listing = run.out;
  out.report.log = run.err;
  // A run may end without writing a report. The JSON value then stays as default-constructed, and
  // the exit status and log still reach the caller.
  if (std::filesystem::exists(dir + "/report.json"))
    out.report.json = qor_json::parse(qor_test::read_file(dir + "/report.json"));
  if (std::filesystem::exists(dir + "/report.html")) out.html = qor_test::read_file(dir + "/report.html");
  std::filesystem::remove_all(dir);
  return out;
}

// Text before the first marker is dropped, and the last step runs to the end of the log. Each
// search starts one character past the current marker, as it would otherwise find the same one
// again.
std::vector<std::string> step_logs(const std::string& log) {
  std::vector<std::string> steps;
  for (size_t at = log.find("-- Step "); at != std::string::npos;) {
    const size_t next = log.find("-- Step ", at + 1);
    steps.push_back(log.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return steps;
}

// The longest results, such as -1.7976931348623157e+308, take 24 characters and so fit the buffer
// with their terminator.
std::string g17(double v) {
  char b[40];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Advancing by one character counts overlapping matches too: "aa" occurs twice in "aaa".
size_t occurrences(const std::string& where, const std::string& what) {
  size_t n = 0;
  for (size_t at = where.find(what); at != std::string::npos; at = where.find(what, at + 1)) ++n;
  return n;
}

// The search position moves past each text found, so one occurrence cannot serve two entries. A
// missing text records a failure but leaves the position alone, and the remaining texts are still
// checked.
void expect_in_order(const std::string& where, const std::vector<std::string>& texts, const char* what) {
  size_t at = 0;
  for (const std::string& t : texts) {
    const size_t found = where.find(t, at);
    EXPECT_NE(found, std::string::npos) << what << " lacks (after the previous text): " << t << "\n" << where;
    if (found != std::string::npos) at = found + t.size();
  }
}

// The pointers lead into this report's own JSON tree, so they hold only while the Report lives and
// its `json` is unchanged.
std::vector<const qor_json::Value*> Report::tables(const std::string& name) const {
  std::vector<const qor_json::Value*> found;
  const qor_json::Value& all = json["tables"];
  for (size_t i = 0; i < all.size(); ++i) {
    const qor_json::Value& t = all[i];
    const std::string& path = t["template"].text;
    // The part after the last dot: "A.B.Fit" gives "Fit", and a path without a dot is taken whole.
    const std::string last = path.substr(path.rfind('.') == std::string::npos ? 0 : path.rfind('.') + 1);
    if (lower(t["name"].text) == lower(name) || lower(path) == lower(name) || lower(last) == lower(name))
      found.push_back(&t);
  }
  return found;
}

// EXPECT records the failure without leaving the function, so a reference is still owed; the
// static empty value serves for that and lets the caller's further lookups run.
const qor_json::Value& Report::table(const std::string& name) const {
  static const qor_json::Value none;
  auto found = tables(name);
  EXPECT_FALSE(found.empty()) << "no table " << name;
  return found.empty() ? none : *found.front();
}

int Report::step_status() const { return static_cast<int>(json["steps"][0]["status"].number); }

// A report that does not parse becomes a test failure instead of an exception, so the caller still
// gets the exit status, listing and log.
Report run_with_report(const std::string& program, const std::string& work, const std::string& json) {
  Report r;
  const qor_test::RunResult run = qor_test::run_vrel("--work " + work + " --json " + json + " " + program);
  r.exit_status = run.exit_status;
  r.listing = run.out;
  r.log = run.err;
  if (std::filesystem::exists(json)) {
    try {
      r.json = qor_json::parse(qor_test::read_file(json));
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  return r;
}

// Only the JSON report goes to the temporary folder. It has been parsed into the result by the
// time the folder is removed.
Report run_program(const std::string& program, const std::string& work) {
  const std::string dir = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  Report r = run_with_report(root + "/" + program, root + "/" + work, dir + "/report.json");
  std::filesystem::remove_all(dir);
  return r;
}

// The position found here also indexes the cells of each row, which number(), text() and
// find_row() rely on.
int column(const qor_json::Value& table, const std::string& name) {
  const qor_json::Value& columns = table["columns"];
  for (size_t c = 0; c < columns.size(); ++c)
    if (lower(columns[c]["name"].text) == lower(name)) return static_cast<int>(c);
  return -1;
}

// An unknown column fails the test, then reads column 0, because -1 cast to size_t would be a huge
// index. A row of -1 from find_row() does become such an index; it lies past the end of the rows,
// and the result is NaN.
double number(const qor_json::Value& table, size_t row, const std::string& name) {
  const int c = column(table, name);
  EXPECT_GE(c, 0) << "no column " << name << " in " << table["name"].text;
  const qor_json::Value& v = table["rows"][row][static_cast<size_t>(c < 0 ? 0 : c)];
  return v.kind == qor_json::Value::kNumber ? v.number : std::numeric_limits<double>::quiet_NaN();
}

std::string text(const qor_json::Value& table, size_t row, const std::string& name) {
  const int c = column(table, name);
  EXPECT_GE(c, 0) << "no column " << name << " in " << table["name"].text;
  return trim(table["rows"][row][static_cast<size_t>(c < 0 ? 0 : c)].text);
}

// An unknown key column gives -1 just like an absent row, without failing the test. Only the cell
// is trimmed: " X1 " matches "x1", but a `value` with outer blanks matches nothing.
int find_row(const qor_json::Value& table, const std::string& key, const std::string& value) {
  const int c = column(table, key);
  if (c < 0) return -1;
  const qor_json::Value& rows = table["rows"];
  for (size_t r = 0; r < rows.size(); ++r)
    if (lower(trim(rows[r][static_cast<size_t>(c)].text)) == lower(value)) return static_cast<int>(r);
  return -1;
}

// Both cells must match in the same row, which picks out a row when the first key repeats down the
// table.
int find_row(const qor_json::Value& table, const std::string& key1, const std::string& value1,
             const std::string& key2, const std::string& value2) {
  const int c1 = column(table, key1), c2 = column(table, key2);
  if (c1 < 0 || c2 < 0) return -1;
  const qor_json::Value& rows = table["rows"];
  for (size_t r = 0; r < rows.size(); ++r)
    if (lower(trim(rows[r][static_cast<size_t>(c1)].text)) == lower(value1) &&
        lower(trim(rows[r][static_cast<size_t>(c2)].text)) == lower(value2))
      return static_cast<int>(r);
  return -1;
}

}  // namespace qor_programs
