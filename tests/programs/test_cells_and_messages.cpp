// Cells and messages that must read as what they mean, one case each:
// odds-ratio p-values below 1e-4, the whole convergence reason, the
// response over the class-by-response tables, equation coefficients as they
// print, no goodness-of-fit table without statistics, the range message of
// integer options beyond 32 bits, syntax errors that never offer the token
// they refuse, equal plot range ends, OUTDESIGNONLY alone, statements an
// INMODEL= step has no use for, the semantic trace's line breaks, a bridge
// fit's own reason for not converging, and the Response Profile's JSON label.
//
// Expected p-values: tests/reference/names_messages.R (VGAM's cumulative
// family and MASS::polr; output in names_messages.out).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

// Runs one case's program in a fresh temporary directory and returns its log, listing, JSON report
// and exit status. The directory is deleted before the return, so a check can read only what the
// Report already holds, and a file one case writes there can't reach another. That is why a case
// that stores a model with outmodel=m and then uses inmodel=m keeps both steps in one program
// text.
Report run_cells(const std::string& program, const std::string& options) {
  const std::string dir = qor_test::make_temp_dir();
  // The data file goes next to the program so that data=cells_messages can be met from the run's
  // own directory; QOR_SOURCE_DIR makes the source path independent of where the test is started.
  // This overload of copy_file throws if the file is missing, so the case fails here rather than
  // later on a confusing log.
  std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/cells_messages.csv",
                             dir + "/cells_messages.csv");
  qor_test::write_file(dir + "/p.vrel", program);
  // The options come before the program path on the command line; with empty options only a
  // leading blank remains.
  Report r = run_with_report(options + " " + dir + "/p.vrel", dir, dir + "/report.json");
  std::filesystem::remove_all(dir);
  return r;
}

// The first non-empty lines after `title` in the listing, trimmed.
std::vector<std::string> lines_after(const std::string& listing, const std::string& title, size_t count) {
  std::vector<std::string> out;
  // This is a plain substring search that stops at the first match, so when a title is printed by
  // several steps, only the earliest table is seen. A caller that wants a later one passes the
  // listing cut from that point on.
  size_t at = listing.find(title);
  if (at == std::string::npos) return out;
  // Skips whatever is left of the title's own line. If the title is on the last line with no
  // newline after it, this gives npos and the result is empty.
  at = listing.find('\n', at);
  // On each pass `at` is the newline just before the line to read, so the line begins at at + 1.
  // Fewer than `count` lines come back when the listing ends first, so callers check the size
  // before they index.
  while (at != std::string::npos && out.size() < count) {
    const size_t end = listing.find('\n', at + 1);
    std::string line = listing.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
    const size_t b = line.find_first_not_of(' ');
    // Only blanks are trimmed, and a line of nothing but blanks isn't counted. For "  x  1 " the
    // first non-blank is at 2 and the last at 5, so 5 - 2 + 1 = 4 characters are kept: "x  1".
    if (b != std::string::npos) out.push_back(line.substr(b, line.find_last_not_of(' ') - b + 1));
    at = end;
  }
  return out;
}

// The list that follows "expected one of: " on the log line of the error
// at `found`.
std::string expected_list(const std::string& log, const std::string& found) {
  // `found` carries its quotes, as in "\"|\"", because the log prints the refused token quoted.
  const size_t at = log.find("Syntax error at " + found);
  if (at == std::string::npos) return "";
  const size_t end = log.find('\n', at);
  const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
  // Cutting at "expected " matters: the text before it names the refused token, both after "Syntax
  // error at" and in constructs such as "cannot be followed by \")\" here". Searching the whole
  // line for the token would therefore always find it.
  const size_t list = line.find("expected ");
  return list == std::string::npos ? "" : line.substr(list);
}

// One row of the case table, filled by position, so a new field or a changed order affects every
// row below. The text lists are matched as substrings; anything that needs structure, order or
// numbers goes in `check`.
struct CellCase {
  const char* what;
  std::string program;
  std::string options;
  // A negative value means the exit status isn't compared, as in the class-by-response case with
  // -1.
  int exit;
  std::vector<std::string> log;      // each in the log
  std::vector<std::string> listing;  // each in the listing
  std::vector<std::string> absent;   // in neither
  // Runs after the text checks; nullptr leaves it empty and it is skipped.
  std::function<void(const Report&)> check;
};

// GoogleTest finds this by argument-dependent lookup and shows the description in failure output
// instead of the struct's raw bytes.
void PrintTo(const CellCase& c, std::ostream* os) { *os << c.what; }

// A syntax error in the MODEL effect list: the construct that refused the
// token is named, and the token is not among those expected.
CellCase refused(const char* what, const std::string& effects, const std::string& found, const std::string& construct) {
  // Both the log text and the check are built from the same `found`. The lambda captures it by
  // value because the case lives in a static table, long after this function's parameters are
  // gone.
  return {what,
          "proc pelkanor data=cells_messages;\n class c;\n model y(event='1') = " + effects + ";\nrun;\n",
          "",
          2,
          {"Syntax error at " + found + " in the MODEL statement: " + construct + "; expected one of: a name, "},
          {},
          {},
          [found](const Report& r) {
            const std::string list = expected_list(r.log, found);
            // An empty list means the error line wasn't in the log at all. Without this check the
            // next one would pass, since a search in an empty string finds nothing.
            EXPECT_FALSE(list.empty()) << r.log;
            // The search is for the token with its quotes, so for a refused comma the bare commas
            // that separate the list's entries don't count as a match.
            EXPECT_EQ(list.find(found), std::string::npos) << list;
          }};
}

// The table is built once, on the first call, and handed out by reference. A case's position
// decides its test name, so a row inserted in the middle renumbers those after it.
const std::vector<CellCase>& cell_cases() {
  static const std::string bars = "a variable-list shorthand cannot be combined with bars or another shorthand";
  static const std::vector<CellCase> all = {
      {"odds-ratio p-values below 1e-4 read <.0001 in the Wald and profile-likelihood tables",
       "proc pelkanor data=cells_messages;\n model o = x z / orpvalue gconv=1e-12;\n oddsratio x / cl=both;\nrun;\n",
       "",
       0,
       {},
       {},
       {},
       [](const Report& r) {
         for (const char* t : {"Odds Ratio Estimates and Wald Confidence Intervals",
                               "Odds Ratio Estimates and Profile-Likelihood Confidence Intervals"}) {
           const std::vector<std::string> lines = lines_after(r.listing, t, 8);
           bool found = false;
           // A row for x must start with "x " and end in the six characters "<.0001". The size
           // test comes first because size() - 6 is unsigned and would wrap on a shorter line.
           for (const std::string& l : lines) found = found || (l.rfind("x ", 0) == 0 && l.size() > 6 && l.substr(l.size() - 6) == "<.0001");
           EXPECT_TRUE(found) << t << "\n" << r.listing;
         }
         // The report keeps the full number where the listing prints only the bound: 2.6e-08 and
         // 1.3e-09 are both below 1e-4.
         expect_close(number(r.table("OddsRatiosWald"), 0, "pValue"), 2.61908563e-08, "Wald p", 1e-5);
         expect_close(number(r.table("OddsRatiosPL"), 0, "pValue"), 1.32597107e-09, "likelihood-ratio p", 1e-5);
       }},
      {"the convergence reason is whole in the listing and the JSON",
       "proc pelkanor data=cells_messages;\n model o = x z;\n initial 0.5 0.5 0 0;\nrun;\n",
       "",
       2,
       {},
       {"The intercepts are not in strictly increasing order; the fit stopped before convergence."},
       {},
       [](const Report& r) {
         EXPECT_EQ(text(r.table("ConvergenceStatus"), 0, "Reason"),
                   "The intercepts are not in strictly increasing order; the fit stopped before convergence.");
       }},
      {"class-by-response tables name the response over its levels",
       "proc pelkanor data=cells_messages simple;\n class c;\n weight w;\n model o = x c;\nrun;\n"
       "proc pelkanor data=cells_messages simple;\n class c;\n model y/g = x c;\nrun;\n",
       "",
       -1,
       {},
       {},
       {},
       [](const Report& r) {
         const std::vector<std::string> f = lines_after(r.listing, "Class Level Frequencies by Response", 3);
         ASSERT_EQ(f.size(), 3u) << r.listing;
         EXPECT_EQ(f[0], "o");
         // The second line must be a rule made only of dashes. It can't be empty, because
         // lines_after drops blank lines.
         EXPECT_EQ(f[1].find_first_not_of('-'), std::string::npos) << f[1];
         EXPECT_EQ(f[2].rfind("Class  Value", 0), 0u) << f[2];
         const std::vector<std::string> w = lines_after(r.listing, "Class Level Weights by Response", 1);
         ASSERT_EQ(w.size(), 1u) << r.listing;
         EXPECT_EQ(w[0], "o");
         // The first step prints a frequency and a weight table, so searching on from the weight
         // title lands on the second step's frequency table. If the weight title is missing, the
         // inner search gives npos, the outer one does too, and the assertion below stops the
         // case.
         const size_t second = r.listing.find("Class Level Frequencies by Response", r.listing.find("Weights by Response"));
         ASSERT_NE(second, std::string::npos);
         EXPECT_EQ(lines_after(r.listing.substr(second), "Class Level Frequencies by Response", 1),
                   std::vector<std::string>{"Outcome"});
       }},
      {"equations leave out a coefficient that prints as 1",
       "proc pelkanor data=cells_messages;\n class c / param=glm;\n model o = c x z x3;\nrun;\n",
       "",
       0,
       {},
       {"cc = Intercept_1 + Intercept_2 - ca - cb", "x3 = x + 2 * z"},
       {"1 *"},
       nullptr},
      {"no goodness-of-fit table without its statistics; the scaling stays a note",
       "proc pelkanor data=cells_messages;\n model o = x / scale=williams;\nrun;\n"
       "proc pelkanor data=cells_messages;\n model y(event='1') = x / scale=pearson;\nrun;\n"
       "proc pelkanor data=cells_messages;\n model y(event='1') = x / scale=1.5;\nrun;\n",
       "",
       1,
       {"WARNING: The Williams scale needs an events/trials response: no scaling is done.",
        "WARNING: SCALE=PEARSON is ignored: a single-trial response needs AGGREGATE for the deviance and Pearson "
        "statistics."},
       {"The covariance matrix has been multiplied by the heterogeneity factor (SCALE=1.5 squared) 2.25."},
       {"Deviance and Pearson Goodness-of-Fit Statistics", "Williams weights"},
       [](const Report& r) {
         // None of the three steps may put the table in the report, including the third, where
         // SCALE=1.5 does scale the covariance matrix.
         EXPECT_TRUE(r.tables("GoodnessOfFit").empty());
         bool noted = false;
         const qor_json::Value& notes = r.json["notes"];
         // The factor is 1.5 * 1.5 = 2.25, and one note holding that text is enough, wherever it
         // stands among the notes.
         for (size_t i = 0; i < notes.size(); ++i)
           noted = noted || notes[i]["text"].text.find("heterogeneity factor (SCALE=1.5 squared) 2.25") != std::string::npos;
         EXPECT_TRUE(noted);
       }},
      {"MAXITER= beyond 32 bits: the range message with its bound",
       "proc pelkanor data=cells_messages;\n model y(event='1') = x / maxiter=3000000000;\nrun;\n",
       "",
       2,
       {"The value 3000000000 for MAXITER= is out of range: it must be between 0 and 2147483647."},
       {},
       {"expected an integer"},
       nullptr},
      {"PLOTS MAXPOINTS= beyond 32 bits: the range message with its bound",
       "proc pelkanor data=cells_messages plots(maxpoints=3000000000);\n model y(event='1') = x;\nrun;\n",
       "",
       2,
       {"The value 3000000000 for MAXPOINTS= is out of range: it must be between 1 and 2147483647."},
       {},
       {"expected an integer"},
       nullptr},
      {"EXACTOPTIONS counts beyond 32 bits: the procedure's own range message",
       "proc pelkanor data=cells_messages;\n class c;\n model y(event='1') = c;\n exact c;\n"
       " exactoptions method=networkmc n=3000000000;\nrun;\n"
       "proc pelkanor data=cells_messages exactoptions(seed=3000000000);\n class c;\n model y(event='1') = c;\n"
       " exact c;\nrun;\n",
       "",
       2,
       {"ERROR: The value of N= must be less than 2147483647.", "ERROR: The value of SEED= must be less than 2147483647."},
       {},
       {"expected an integer", "out of range"},
       nullptr},
      refused("a range beside bars", "x-z|c", "\"|\"", bars),
      refused("bars beside a range", "c|x-z", "\"-\"", bars),
      refused("a parenthesis after an effect", "x )", "\")\"", "an effect cannot be followed by \")\" here"),
      refused("an equals sign after an effect", "x = g", "\"=\"", "an effect cannot be followed by \"=\" here"),
      refused("a bracket after an effect", "x [", "\"[\"", "an effect cannot be followed by \"[\" here"),
      refused("a comma after an effect", "x, c", "\",\"", "an effect cannot be followed by \",\" here"),
      {"equal range ends are not below each other",
       "proc pelkanor data=cells_messages plots(only)=effect(yview=(1,1)) plots=oddsratio(range=(2,2));\n"
       " model y(event='1') = x;\nrun;\n",
       "",
       1,
       {"WARNING: The YVIEW= range is not valid (its lower end is not below its upper end); the default range is used.",
        "WARNING: The RANGE= range is not valid (its lower end is not below its upper end); the default range is used."},
       {},
       {"is above"},
       nullptr},
      {"OUTDESIGNONLY without OUTDESIGN= is a note",
       "proc pelkanor data=cells_messages outdesignonly;\n model y(event='1') = x;\nrun;\n",
       "",
       0,
       {"NOTE: OUTDESIGNONLY is ignored without OUTDESIGN=."},
       {},
       {"WARNING"},
       nullptr},
      {"LSMEAN is refused under INMODEL= as LSMEANS is",
       "proc pelkanor data=cells_messages outmodel=m;\n class c;\n model y(event='1') = x c;\nrun;\n"
       "proc pelkanor inmodel=m;\n lsmean c;\n score data=cells_messages out=s;\nrun;\n",
       "",
       2,
       {"ERROR: The LSMEAN statement cannot be used with INMODEL=."},
       {},
       {},
       nullptr},
      {"ODDSRATIO and NLOPTIONS under INMODEL= are noted as ignored",
       "proc pelkanor data=cells_messages outmodel=m;\n class c;\n model y(event='1') = x c;\nrun;\n"
       "proc pelkanor inmodel=m;\n oddsratio nosuchvar;\n nloptions tech=newrap;\n score data=cells_messages out=s;\nrun;\n",
       "",
       0,
       {"NOTE: The ODDSRATIO statement is ignored with INMODEL=: the step fits no model; it scores with the stored one.",
        "NOTE: The NLOPTIONS statement is ignored with INMODEL=: the step fits no model; it scores with the stored one."},
       {},
       {"WARNING", "ERROR"},
       nullptr},
      {"the semantic trace breaks its lines",
       "proc pelkanor data=cells_messages;\n model y(event='1') = x;\nrun;\n",
       "-o DEBUG=SEM",
       0,
       {"\n\nADDEFF: Current effect ptr = *efa"},
       {},
       {"\\nADDEFF"},
       nullptr},
      {"a bridge fit that does not converge says so, not that a ridged step failed",
       "proc pelkanor data=cells_messages;\n model y(event='1') = x z / nlo gconv=1e-20;\n"
       " nloptions tech=congra maxiter=5000;\nrun;\n"
       "proc pelkanor data=cells_messages;\n model y(event='1') = x z / nlo gconv=1e-20;\n"
       " nloptions tech=trureg maxiter=5000;\nrun;\n"
       "proc pelkanor data=cells_messages;\n model y(event='1') = x z / nlo;\n nloptions tech=congra maxfunc=3;\nrun;\n",
       "",
       1,
       {"WARNING: The optimization did not converge; the estimates are those of the last iteration.",
        "WARNING: The maximum number of function calls (3) was reached before convergence"},
       {},
       {"ridged", "step halving"},
       [](const Report& r) {
         const auto tables = r.tables("ConvergenceStatus");
         // One table for each of the three steps, in program order; the assertion guards the
         // indexing below.
         ASSERT_EQ(tables.size(), 3u);
         EXPECT_EQ(text(*tables[0], 0, "Reason"), "The optimization did not converge.");
         EXPECT_EQ(text(*tables[1], 0, "Reason"), "The optimization did not converge.");
         // The reason leaves out the limit itself, while the log's warning for the same step gives
         // it as "(3)".
         EXPECT_EQ(text(*tables[2], 0, "Reason"), "The maximum number of function calls was reached before convergence.");
         for (const qor_json::Value* t : tables) EXPECT_EQ(number(*t, 0, "Status"), 2);
       }},
      {"the Response Profile's JSON label is the response's name alone",
       "proc pelkanor data=cells_messages;\n model y(event='1') = x;\nrun;\n",
       "",
       0,
       {},
       {"Ordered Value         y  Total Frequency"},
       {},
       [](const Report& r) { EXPECT_EQ(r.table("ResponseProfile")["columns"][1]["label"].text, "y"); }},
  };
  return all;
}

// Needs no state of its own; it ties the parameter type to the test and its instantiation below.
class CellsAndMessages : public ::testing::TestWithParam<CellCase> {};

TEST_P(CellsAndMessages, ReadAsMeant) {
  const CellCase& c = GetParam();
  const Report r = run_cells(c.program, c.options);
  // The log is printed on a mismatch because it holds the messages that explain the status.
  if (c.exit >= 0) {
    EXPECT_EQ(r.exit_status, c.exit) << r.log;
  }
  for (const std::string& t : c.log) EXPECT_NE(r.log.find(t), std::string::npos) << t << "\n" << r.log;
  for (const std::string& t : c.listing) EXPECT_NE(r.listing.find(t), std::string::npos) << t << "\n" << r.listing;
  // Each text must be missing from both outputs. An empty string here would fail every time, as it
  // is found at position 0.
  for (const std::string& t : c.absent) {
    EXPECT_EQ(r.log.find(t), std::string::npos) << t << "\n" << r.log;
    EXPECT_EQ(r.listing.find(t), std::string::npos) << t << "\n" << r.listing;
  }
  // Calling an empty std::function throws, hence the test first.
  if (c.check) c.check(r);
}

// Test names allow only letters, digits and underscores, so the descriptions can't serve as names;
// the index gives case0, case1 and so on, and PrintTo supplies the description.
INSTANTIATE_TEST_SUITE_P(Cases, CellsAndMessages, ::testing::ValuesIn(cell_cases()),
                         [](const ::testing::TestParamInfo<CellCase>& info) {
                           return "case" + std::to_string(info.index);
                         });

}  // namespace
