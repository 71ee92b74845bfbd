// Input that a hostile but fair user gives: each case must end with a clear
// message (never a misleading one) and the right exit status; text in
// Latin-1 must still give valid UTF-8 reports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/reliability/shell_run.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_reliability::run_shell;
using qor_test::write_file;

using qor_reliability::TempDir;

// One row of the table below: a program to run and what its run must show. A new case needs only a
// new row, unless it wants a data set that the test body does not write yet.
struct MessageCase {
  const char* name;
  // Held as std::string, not as a C string, because some cases carry a NUL byte in the middle of
  // the program and a C string would end there.
  std::string program;
  // Pasted unquoted into the command line, so the shell splits it into words: "--work . -o
  // linesize=abc" arrives as four arguments.
  const char* options;      // vrel options before the program
  // In the table, NOTE texts go with 0, WARNING texts with 1, and the ERROR text with 2; 3 appears
  // for a WORK directory that does not exist.
  int exit_status;
  // Compared as a substring, so a case may quote just the part of the message that matters and
  // leave out the prefix or the position after it.
  const char* message;      // expected on standard error
  const char* not_message;  // must not appear (null: no check)
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MessageCase. Without it a failing case would be printed as a dump of the object's raw bytes.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class ClearMessages : public ::testing::TestWithParam<MessageCase> {};

// Each case gets its own directory and the full set of data files, though its program reads one or
// two of them at most. Cases therefore share nothing and can run in any order or alone. A program
// names a file by its stem: data=xz reads xz.csv, because the options make the directory the WORK
// library.
TEST_P(ClearMessages, SayWhatIsWrong) {
  const MessageCase& c = GetParam();
  TempDir dir;
  // Two levels of g; the cases that say data=d rely on the columns y, x and g.
  write_file(dir.path + "/d.csv", qor_reliability::logistic_csv(2, 10));
  // The weights are above zero and both responses occur, so neither a nonpositive weight nor a
  // single response level can explain the failure. Only the size of the weights is left for the
  // message to name.
  write_file(dir.path + "/w.csv", "y,x,w\n1,2,1e-300\n0,3,1e-300\n1,4,1e-300\n0,1,1e-300\n1,5,1e-300\n0,2,1e-300\n");
  // Two levels of 16,400 characters: the odds-ratio label of the pair is
  // twice as long as the widest column.
  std::string long_levels = "y,x,g\n";
  // Rows 0, 3 and 6 get level B and the other five level A. As y alternates, both levels see both
  // responses.
  for (int i = 0; i < 8; ++i)
    long_levels += std::to_string(i % 2) + "," + std::to_string(i) + "," + std::string(16400, i % 3 ? 'A' : 'B') + "\n";
  write_file(dir.path + "/long.csv", long_levels);
  std::string xz = "y,x,z\n";
  // With i = 3k + r the sum 7i + k is 22k + 7r, which is odd only for r = 1. So y is 1 in every
  // third row, 13 of the 40, starting at row 1. z runs through all 23 remainders, since 17 and 23
  // have no common factor.
  for (int i = 0; i < 40; ++i)
    xz += std::to_string((i * 7 + i / 3) % 2) + "," + std::to_string(i % 9) + "," + std::to_string((i * 17) % 23) + "\n";
  write_file(dir.path + "/xz.csv", xz);
  // x and z with an 11-level c and a 6-level k: panels and slices.
  std::string panels = "y,x,z,c,k\n";
  // 11 and 6 have no common factor, so the pair (c, k) repeats after 66 rows and 132 rows hold
  // each of the 66 pairs exactly twice. The expected messages count on this: 11 x 316 x 316 =
  // 1,098,416 points, and 11 x 6 x 20,002 = 1,320,132. Changing the number of levels changes both
  // texts.
  for (int i = 0; i < 132; ++i)
    panels += std::to_string((i * 13 + i / 7) % 5 < 2 ? 1 : 0) + "," + std::to_string((i * 37 % 101) / 10.0) + "," +
              std::to_string((i * 17 % 23) / 3.0) + ",c" + std::to_string(i % 11) + ",k" + std::to_string(i % 6) + "\n";
  write_file(dir.path + "/panels.csv", panels);
  // A header without rows: the data set exists and has its variables, so scoring it must complain
  // about missing observations and not about variable types.
  write_file(dir.path + "/empty.csv", "y,x,g\n");
  // One covariate pattern of a billion trials.
  write_file(dir.path + "/bigfreq.csv", "y,x,f\n0,0,1\n1,0,2\n0,1,1e9\n1,1,3\n");
  // 110 levels: 5,995 differences of LS-means.
  write_file(dir.path + "/many.csv", qor_reliability::logistic_csv(110, 4));
  // Level 1x of a and level x of a1 both make the design column name a1x.
  std::string clash = "y,x,a,a1\n";
  // Twelve rows cover the six pairs of a and a1 twice. The term i / 4 flips the parity of y every
  // four rows; without it y would equal i % 2 and be fully determined by a.
  for (int i = 0; i < 12; ++i)
    clash += std::to_string((i * 5 + i / 4) % 2) + "," + std::to_string(i % 7) + "," + (i % 2 ? "1x" : "2x") + "," +
             std::string(1, "xyz"[i % 3]) + "\n";
  write_file(dir.path + "/clash.csv", clash);
  write_file(dir.path + "/p.vrel", c.program);
  // Standard output is discarded, so r.err holds standard error alone and a text in the listing
  // cannot satisfy a check. The program is named relative to the directory, as are the paths in
  // the options, so the command has to run there.
  auto r = run_shell(dir.path, "\"$VREL\" " + std::string(c.options) + " p.vrel >/dev/null");
  // The checks are EXPECT, not ASSERT, so a wrong status does not hide a wrong message; each
  // failure prints the whole of standard error.
  EXPECT_EQ(r.exit_status, c.exit_status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  // The guard is needed because std::string::find must not be given a null pointer.
  if (c.not_message) {
    EXPECT_EQ(r.err.find(c.not_message), std::string::npos) << r.err;
  }
}

const std::string kFit = "proc pelkanor data=d;\n  model y = x;\nrun;\n";

// NUL bytes are appended as characters, since a literal converted to std::string would stop at the
// first one. Columns count from 1: "  model y = x" has 13 characters, so the NUL after it is at
// column 14. Other inputs sit just past a limit: the long name has 1 + 30 + 2 = 33 characters, and
// 110 levels give 110 x 109 / 2 = 5,995 differences. The lambda at the end turns the name field
// into the test name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClearMessages,
    ::testing::Values(
        MessageCase{"name_longer_than_32", "proc pelkanor data=d;\n  model y = xabcdefghijabcdefghijabcdefghijab;\nrun;\n",
                    "--work .", 2, "The name xabcdefghijabcdefghijabcdefghijab is longer than 32 characters", nullptr},
        MessageCase{"nul_in_statement", std::string("proc pelkanor data=d;\n  model y = x") + '\0' + ";\nrun;\n", "--work .", 2,
                    "NUL byte at line 2, column 14", "Syntax error"},
        // Inside a quoted string or a comment alike: no reader of the text
        // may take the part before the NUL for the whole.
        MessageCase{"nul_in_quoted_string",
                    std::string("proc pelkanor data=d;\n  model y(event='1") + '\0' + "x') = x;\nrun;\n", "--work .", 2,
                    "ERROR: The program has a NUL byte at line 2, column 19: it is not a text file.", "modeling"},
        MessageCase{"nul_in_comment", std::string("/* a") + '\0' + " */\n" + "proc pelkanor data=d;\n  model y = x;\nrun;\n",
                    "--work .", 2, "NUL byte at line 1, column 5", "Convergence"},
        MessageCase{"data_set_options", "proc pelkanor data=d(keep=y x);\n  model y = x;\nrun;\n", "--work .", 2,
                    "Data set options are not supported: d(keep=y x).", nullptr},
        MessageCase{"nested_parentheses", "proc pelkanor data=d;\n  model y = x((x));\nrun;\n", "--work .", 2,
                    "Syntax error at \"(\"", "Variable ( not found"},
        MessageCase{"libname_is_a_file", "libname mine 'd.csv';\n", "--work .", 2, "\"d.csv\" is not a directory",
                    "does not exist"},
        MessageCase{"tiny_positive_weights", "proc pelkanor data=w;\n  weight w;\n  model y = x;\nrun;\n", "--work .", 2,
                    "is positive but too small for a fit", "No valid observations"},
        MessageCase{"work_does_not_exist", kFit, "--work ./nowhere", 3, "WORK directory \"./nowhere\" does not exist",
                    nullptr},
        MessageCase{"unknown_option_statement", "options nosuch=3;\n" + kFit, "--work .", 1,
                    "Option NOSUCH is not known; it is ignored. (p.vrel, line 1", nullptr},
        MessageCase{"invalid_option_value", kFit, "--work . -o linesize=abc", 1,
                    "The value \"abc\" of option LINESIZE is not valid", nullptr},
        MessageCase{"simulated_adjustment_of_a_huge_family",
                    "proc pelkanor data=many;\n  class g;\n  model y = g x;\n"
                    "  lsmeans g / diff adjust=simulate(nsamp=100) seed=1;\nrun;\n",
                    "--work .", 1, "ADJUST=SIMULATE needs the covariance of its family of 5995 estimates", nullptr},
        MessageCase{"scheffe_adjustment_of_a_huge_family",
                    "proc pelkanor data=many;\n  class g;\n  model y = g x;\n  lsmeans g / diff adjust=scheffe;\nrun;\n",
                    "--work .", 1, "ADJUST=SCHEFFE needs the covariance of its family of 5995 estimates", nullptr},
        MessageCase{"exact_pattern_of_a_billion_trials",
                    "proc pelkanor data=bigfreq exactonly exactoptions(maxtime=3);\n  freq f;\n"
                    "  model y(event='1') = x;\n  exact x;\nrun;\n",
                    "--work .", 2, "needs more memory than the engine may use", nullptr},
        MessageCase{"spline_of_degree_a_billion",
                    "proc pelkanor data=xz;\n  effect s = spline(x / degree=1000000000);\n  model y = s;\nrun;\n",
                    "--work .", 2, "The model has too many parameters for the fit's work arrays.", nullptr},
        MessageCase{"spline_of_a_billion_equal_knots",
                    "proc pelkanor data=xz;\n  effect s = spline(x / knotmethod=equal(1000000000));\n  model y = s;\nrun;\n",
                    "--work .", 2, "The model has too many parameters for the fit's work arrays.", nullptr},
        MessageCase{"polynomial_of_degree_a_million",
                    "proc pelkanor data=xz;\n  effect p = poly(x / degree=1000000);\n  model y = p;\nrun;\n",
                    "--work .", 2, "The model has too many parameters for the fit's work arrays.", nullptr},
        // C(302, 2) - 1 = 45,450 monomials of two variables up to degree 300.
        MessageCase{"polynomial_of_two_variables_of_degree_300",
                    "proc pelkanor data=xz;\n  effect p = poly(x z / degree=300);\n  model y = p;\nrun;\n",
                    "--work .", 2, "The model has too many parameters for the fit's work arrays.", nullptr},
        MessageCase{"contour_of_a_squared_grid_too_large",
                    "proc pelkanor data=xz;\n  model y(event='1') = x z;\n"
                    "  effectplot contour(x=x y=z) / gridsize=100000;\nrun;\n",
                    "--work .", 1, "GRIDSIZE=100000 of the CONTOUR plot asks for 10000000000 grid points", nullptr},
        // The bound holds for all panels and slices of one request together:
        // 11 panels of 316 x 316 points, 11 panels of 6 curves of 20,002 points.
        MessageCase{"contour_panels_too_many_points",
                    "proc pelkanor data=panels;\n  class c;\n  model y(event='1') = x z c;\n"
                    "  effectplot contour(x=x y=z plotby=c) / gridsize=316;\nrun;\n",
                    "--work .", 1, "would draw 1098416 fitted points (11 panels x 1 slices x 99856 points), more than the 1000000",
                    nullptr},
        MessageCase{"slices_and_panels_too_many_points",
                    "proc pelkanor data=panels;\n  class c k;\n  model y(event='1') = x c k;\n"
                    "  effectplot slicefit(x=x sliceby=k plotby=c) / gridsize=20000;\nrun;\n",
                    "--work .", 1, "would draw 1320132 fitted points (11 panels x 6 slices x 20002 points)", nullptr},
        // The log says what the best-subset search covered.
        MessageCase{"best_subset_search_is_described",
                    "proc pelkanor data=xz;\n  model y(event='1') = x z / selection=score;\nrun;\n", "--work .", 0,
                    "NOTE: The best-subset search over 2 candidate columns (0 forced, subsets of 1 to 2 columns) made ",
                    "projected to make"},
        MessageCase{"several_exactoptions_statements",
                    "proc pelkanor data=xz exactonly;\n  exactoptions maxtime=100;\n  exactoptions maxtime=200;\n"
                    "  model y(event='1') = x;\n  exact x;\nrun;\n",
                    "--work .", 0, "NOTE: The step has 2 EXACTOPTIONS statements; only the last one applies.", nullptr},
        MessageCase{"reversed_knot_bounds",
                    "proc pelkanor data=xz;\n  effect s = spline(x / knotmin=10 knotmax=-10);\n  model y = s;\nrun;\n",
                    "--work .", 1, "WARNING: KNOTMIN=10 is larger than KNOTMAX=-10 in the spline effect s: the bounds are reversed.",
                    nullptr},
        MessageCase{"simulated_adjustment_without_samples",
                    "proc pelkanor data=d;\n  class g;\n  model y = x g;\n"
                    "  lsmeans g / diff adjust=simulate(nsamp=0);\nrun;\n",
                    "--work .", 1, "NSAMP=0 of ADJUST=SIMULATE in the LSMEANS statement is out of range", nullptr},
        MessageCase{"contrast_without_rows", "proc pelkanor data=d;\n  model y = x;\n  contrast 'c';\nrun;\n", "--work .",
                    1, "WARNING: The CONTRAST statement \"c\" has no rows; it is ignored.", nullptr},
        MessageCase{"scoring_a_data_set_without_rows",
                    "proc pelkanor data=d;\n  class g;\n  model y = x g;\n  score data=empty out=s;\nrun;\n", "--work .",
                    1, "Data set WORK.EMPTY has no observations", "another type"},
        // An ERROR that stops a group's model building fails the step.
        MessageCase{"conditional_model_without_explanatory_variables",
                    "proc pelkanor data=d;\n  strata g;\n  model y(event='1') = ;\n  output out=o p=p;\nrun;\n",
                    "--work .", 2, "Data set WORK.O was not replaced because the step failed.", nullptr},
        MessageCase{"by_variable_listed_twice",
                    "proc pelkanor data=d outdesign=dd outdesignonly;\n  by g g;\n  model y(event='1') = x;\nrun;\n",
                    "--work .", 2, "The BY statement names the variable G more than once", "is defined twice"},
        // Names only numbered to be distinct are not called invalid or
        // shortened.
        MessageCase{"design_column_names_made_distinct",
                    "proc pelkanor data=clash outdesign=od outdesignonly;\n  class a a1 / param=ref;\n"
                    "  model y(event='1') = a a1 x;\nrun;\n",
                    "--work .", 1,
                    "WARNING: Some design column names were shortened or numbered to give valid, distinct variable names; "
                    "the variables of data set WORK.OD are named after the adjusted column names.",
                    "not valid variable names"},
        MessageCase{"parameter_names_made_distinct",
                    "proc pelkanor data=clash outest=oe;\n  class a a1 / param=ref;\n  model y(event='1') = a a1 x;\nrun;\n",
                    "--work .", 1,
                    "WARNING: Some parameter names were shortened or numbered to give valid, distinct variable names; "
                    "the variables of data set WORK.OE are named after the adjusted parameter names.",
                    "not valid variable names"},
        MessageCase{"effect_plot_alpha_above_its_range",
                    "proc pelkanor data=d plots(only)=effect(alpha=0.99999 x=x);\n  model y(event='1') = x;\nrun;\n",
                    "--work .", 1, "WARNING: The ALPHA= value of the effect plots is above 0.9999; 0.9999 is used.",
                    "OUTPUT statement"},
        MessageCase{"effect_plot_alpha_below_its_range",
                    "proc pelkanor data=d plots(only)=effect(alpha=0.00001 x=x);\n  model y(event='1') = x;\nrun;\n",
                    "--work .", 1, "WARNING: The ALPHA= value of the effect plots is below 0.0001; 0.0001 is used.",
                    "OUTPUT statement"},
        MessageCase{"class_levels_of_16400_characters", "proc pelkanor data=long;\n  class g;\n  model y = x g;\nrun;\n",
                    "--work .", 0, "", "Output system"}),
    [](const ::testing::TestParamInfo<MessageCase>& i) { return std::string(i.param.name); });

// A message is given once, and only about what the output shows: the
// information matrix that vanishes in both the intercept-only fit and the
// fit of a BY group (an offset of 1e300 there); an odds ratio at an empty
// cell named for the statement whose row the table keeps, not for a later
// statement whose rows only repeat it and are dropped.
TEST(MessagesOnce, NamedOnceAndOnlyForWhatIsShown) {
  TempDir dir;
  std::string by = "g,y,x,z,off\n";
  // Rows 0 to 19 form g1 and rows 20 to 39 form g2, so each BY group is contiguous. The offset of
  // 1e300 pushes every fitted probability of g2 to 0 or 1, where p(1 - p) is 0 and the information
  // matrix vanishes whatever the covariates are.
  for (int i = 0; i < 40; ++i)
    by += std::string(i < 20 ? "g1" : "g2") + "," + std::to_string((i * 7 + i / 3) % 2) + "," + std::to_string(i % 5) +
          "," + std::to_string((i * 13) % 7 / 3.0) + "," + (i < 20 ? "0" : "1e300") + "\n";
  write_file(dir.path + "/by.csv", by);
  // a = 2 never meets b = q: the odds ratio of a at b = q is not estimable.
  std::string cells = "y,a,b\n";
  // Thirty rows make ten blocks of three, one row per level of a. Levels 1 and 3 meet p and q five
  // times each, while level 2 meets p ten times.
  for (int i = 0; i < 30; ++i) {
    const int a = i % 3 + 1;
    // i / 3 is the block number, so b alternates between p and q from block to block: i = 3 gives
    // q, i = 6 gives p. Level 2 is forced to p, which leaves the cell (2, q) empty.
    const char b = a == 2 ? 'p' : "pq"[i / 3 % 2];
    cells += std::to_string((i * 5 + i / 4) % 2) + "," + std::to_string(a) + "," + b + "\n";
  }
  write_file(dir.path + "/cells.csv", cells);
  // Both ODDSRATIO statements ask for the same comparisons of a, the second one spelling out
  // at(b=all), so its rows repeat those of the first. Their order matters: the row kept is the one
  // of nr.
  write_file(dir.path + "/p.vrel",
             "proc pelkanor data=by;\n  by g;\n  model y(event='1') = x z / offset=off;\nrun;\n"
             "proc pelkanor data=cells;\n  class a b / param=ref;\n  model y(event='1') = a b a*b;\n"
             "  oddsratio 'nr' a / diff=ref;\n  oddsratio 'nra' a / diff=ref at(b=all);\nrun;\n");
  auto r = run_shell(dir.path, "\"$VREL\" --work . p.vrel >/dev/null");
  // Counts occurrences in standard error. The search restarts one character after the last hit, so
  // it always moves forward and ends when find returns npos.
  auto count = [&](const std::string& what) {
    int n = 0;
    for (size_t at = r.err.find(what); at != std::string::npos; at = r.err.find(what, at + 1)) ++n;
    return n;
  };
  // Exactly one: the condition arises in two fits of g2, so a message from each fit would make
  // this 2.
  EXPECT_EQ(count("ERROR: The information matrix is zero at the current estimates"), 1) << r.err;
  // The blank after nr belongs to the search text; without it the messages about nra would be
  // counted here too. The lower bound leaves open how many rows carry the note.
  EXPECT_GE(count("NOTE: The odds ratio nr "), 1) << r.err;
  EXPECT_EQ(count("NOTE: The odds ratio nra "), 0) << r.err;
}

// Mixes Latin-1 and UTF-8 bytes in the data and the program, then lets iconv and grep judge the
// JSON and HTML reports.
TEST(Latin1, ReportsAreValidUtf8) {
  TempDir dir;
  // "caf\xE9" and "na\xEFve" are Latin-1; "\xC3\xA9t\xC3\xA9" is already UTF-8.
  std::string csv = "y,x,g\n";
  // A hex escape takes in all hex digits that follow it. These literals work because v and t are
  // not hex digits; a level with a letter from a to f after the escape would have to be split into
  // two adjacent literals.
  const char* levels[] = {"caf\xE9", "na\xEFve", "\xC3\xA9t\xC3\xA9"};
  // Each level gets four rows, two with y = 0 and two with y = 1.
  for (int i = 0; i < 12; ++i) csv += std::to_string(i % 2) + "," + std::to_string(i * 1.5) + "," + levels[i % 3] + "\n";
  write_file(dir.path + "/d.csv", csv);
  // The comment holds Latin-1 bytes as well, so the program text itself is not valid UTF-8 and
  // must still be accepted.
  write_file(dir.path + "/p.vrel", "/* r\xE9sum\xE9 */\nproc pelkanor data=d;\n  class g;\n  model y = x g;\nrun;\n");
  // Each stage has its own exit status: 9 when the run ends with any nonzero status, even for a
  // warning, 7 or 8 when iconv finds an invalid sequence in the JSON or HTML report, and 6 when a
  // level is missing from the JSON. The greps check the conversion: byte E9 must become C3 A9,
  // while the level already in UTF-8 must stay as it is and not be encoded twice, which would turn
  // C3 A9 into C3 83 C2 A9.
  auto r = run_shell(dir.path,
                     "\"$VREL\" --work . --json r.json --html r.html p.vrel >/dev/null || exit 9\n"
                     "iconv -f UTF-8 -t UTF-8 r.json >/dev/null || exit 7\n"
                     "iconv -f UTF-8 -t UTF-8 r.html >/dev/null || exit 8\n"
                     "grep -q 'caf\xC3\xA9' r.json && grep -q '\xC3\xA9t\xC3\xA9' r.json || exit 6\n");
  // Zero means that every stage passed; otherwise the number tells which one stopped the script.
  EXPECT_EQ(r.exit_status, 0) << r.err;
}

}  // namespace
