// What a user coming from Python (statsmodels, patsy, pandas) meets first:
// one table of spellings, each with the messages its run must print in the
// log, the listing and the HTML page, and its exit status. Successes and
// failures written as events/trials, SCORE data that lack a variable the
// fit binds, plots left out above MAXPOINTS=, patsy's and numpy's formula
// forms, a date column, a BY sort, INDIVIDUAL on a nominal model, a long
// level list and the statistics SCALE= divides.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

using RunOutput = WorkRun;

// The program is passed as text, not as a path. The map goes from file names to their contents: a
// row that writes "sf.csv" can say data=sf. The file newcomer_habits.csv is handed over with each
// run, so programs can use data=newcomer_habits without writing it.
RunOutput run_in_work(const std::string& program, const std::map<std::string, std::string>& written,
                      const std::string& options = "") {
  return run_in_fresh_work(program, {"newcomer_habits.csv"}, written, options);
}

// Successes s and failures f of six rows, two of them with s > f; the same
// counts with the trials n = s + f.
const std::string kSuccessesFailures = "x,s,f,n\n1,5,3,8\n2,2,6,8\n3,4,4,8\n4,7,2,9\n5,1,8,9\n6,3,5,8\n";
// Empty cells: rows without trials, which R's glm leaves out silently
// (tests/reference/python_habits_reference.R).
const std::string kEmptyCells = "x,e,n\n1,0,0\n2,1,3\n3,2,4\n4,0,2\n5,3,3\n6,1,5\n";

// Eight groups of 20 trials whose events jump up and down, 15 at x=4 but 6 at x=5. A smooth curve
// in x cannot follow that, so the data scatter more than binomial counts should, which is the case
// SCALE= is meant for.
const std::string kScaleData = "x,e,n\n1,2,20\n2,9,20\n3,4,20\n4,15,20\n5,6,20\n6,17,20\n7,9,20\n8,19,20\n";

// A spelling, and what its run prints.
struct Habit {
  // Doubles as the name of the test, by way of param_name, and as the trace printed with a
  // failure. Test names in a suite must be unique, so two rows may not share it.
  const char* what;
  // The whole program text, with its line ends. A spelling that is refused is written here just as
  // the user would type it.
  std::string program;
  // Input files to write for the run, name to contents. Left empty by rows that need nothing
  // beyond newcomer_habits.csv.
  std::map<std::string, std::string> files;
  // In this table 0 goes with runs that print at most notes, 1 with runs that warn, and 2 with
  // runs that report an error. A message that changes from a note to a warning therefore needs a
  // new value here too.
  int exit;
  // Pieces of text, not whole lines. A message with a number that should not be fixed here is
  // split around it: "because the " and " observations used are more than MAXPOINTS=10" leave the
  // count open.
  std::vector<std::string> log;      // in this order
  // The order ties a footnote to its table: in the SCALE=PEARSON row the sentence on -2 Log L has
  // to follow the title "Model Fit Statistics", and the one on the score statistics the title of
  // the global tests.
  std::vector<std::string> listing;  // in this order
  // The markup is part of the text, so the class of a paragraph is tested as well: a plain message
  // has class "note", a warning "note warning" and a footnote "foot".
  std::vector<std::string> html;     // in this order
  // Guards against a second, more general message beside the helpful one, such as "expected one
  // of" after a syntax error that already names the right spelling. Has no order.
  std::vector<std::string> absent;   // from the log
  // Command-line options for the run. Rows that look for a long sentence in the listing set
  // LINESIZE=256, because a sentence broken over two lines would not be found as one string.
  std::string options = "";
  // Comes after options, and the rows are filled in by position, so a row that sets this has to
  // give options as well, if need be as an empty string. The last row does so.
  std::vector<std::string> not_listed = {};  // absent from the listing
};

// The table is built at the first call and shared from then on: the suite takes its size from it,
// a test its row and the name generator its label. It copies the data strings above, so they have
// to be defined before anything that calls this function. To add a case, add a row; nothing else
// needs a change.
const std::vector<Habit>& habits() {
  // The opening of a program, cut off right after the equals sign so that a row adds the plots it
  // wants and the rest of the text. The limit of 10 lies below the number of observations used in
  // newcomer_habits, so the plots that draw observations are left out.
  static const std::string at_most_ten = "proc pelkanor data=newcomer_habits plots(maxpoints=10 only)=";
  // The expected counts follow from the data strings. In kSuccessesFailures, s is greater than f
  // at x=1 (5 and 3) and x=4 (7 and 2), hence "2; the first is observation 1, s=5 and f=3" and
  // exit status 1. With n as the second variable no row has more events than trials, and the same
  // data give no message. For the response of seven levels the note names five and counts the
  // other 7 - 5 = 2.
  static const std::vector<Habit> all = {
      // Successes and failures.
      {"successes over failures drop rows with a warning",
       "proc pelkanor data=sf;\n model s/f = x;\nrun;\n",
       {{"sf.csv", kSuccessesFailures}},
       1,
       {"WARNING: Observations not used because their events/trials values cannot be counts (events greater than "
        "trials): 2; the first is observation 1, s=5 and f=3. The second variable of s/f counts the trials (events "
        "and non-events): R's cbind(s, f) and statsmodels' s + f are written s/n with n = s + f, a column of the CSV "
        "file."},
       {"2 observations with invalid events/trials values were deleted."},
       {},
       {"have no trials"}},
      {"successes over their trials use every row",
       "proc pelkanor data=sf;\n model s/n = x;\nrun;\n",
       {{"sf.csv", kSuccessesFailures}},
       0,
       {},
       {},
       {},
       {"cannot be counts", "have no trials"}},
      {"a negative count",
       "proc pelkanor data=neg;\n model e/n = x;\nrun;\n",
       {{"neg.csv", "x,e,n\n1,-1,3\n2,1,3\n3,2,4\n4,0,2\n5,3,3\n6,1,5\n7,2,4\n"}},
       1,
       {"WARNING: Observations not used because their events/trials values cannot be counts (events below 0): 1; the "
        "first is observation 1, e=-1 and n=3."},
       {},
       {},
       {}},
      {"empty cells drop rows with a note",
       "proc pelkanor data=empty;\n model e/n = x;\nrun;\n",
       {{"empty.csv", kEmptyCells}},
       0,
       {"NOTE: Observations not used because they have no trials (n=0): 1; the first is observation 1."},
       {"1 observation with invalid events/trials values was deleted."},
       {},
       {"WARNING", "cannot be counts"}},
      {"R's cbind(s, f)",
       "proc pelkanor data=sf;\n model cbind(s, f) = x;\nrun;\n",
       {{"sf.csv", kSuccessesFailures}},
       2,
       {"Syntax error at \"s\" in the MODEL statement: R's cbind(s, f) of successes and failures is written s/n with "
        "n = s + f, a column of the CSV file (s/f would read f as the trials)."},
       {},
       {},
       {"Expressions such as", "expected one of"}},
      {"statsmodels' s + f",
       "proc pelkanor data=sf;\n model s + f = x;\nrun;\n",
       {{"sf.csv", kSuccessesFailures}},
       2,
       {"Syntax error at \"+\" in the MODEL statement: statsmodels' s + f of successes and failures is written s/n "
        "with n = s + f, a column of the CSV file (s/f would read f as the trials)."},
       {},
       {},
       {"expected one of"}},
      // SCORE data without a variable the fit binds.
      {"SCORE data without a dropped variable",
       "proc pelkanor data=newcomer_habits outmodel=m;\n class sex;\n"
       " model survived(event='yes') = sex age / selection=stepwise;\n score data=fresh out=s;\nrun;\n",
       {{"fresh.csv", "sex\nfemale\nmale\n"}},
       2,
       {"ERROR: The model variable age is not in the SCORE data set WORK.FRESH. SCORE binds every MODEL variable "
        "before the fit (and before a selection): to score only the selected model's variables, store the model with "
        "OUTMODEL= and score it in a later step with INMODEL=; or add the variable to the data set."},
       {},
       {},
       {}},
      {"SCORE data with a variable of another type",
       "proc pelkanor data=newcomer_habits;\n class sex;\n model survived(event='yes') = sex age;\n"
       " score data=fresh out=s;\nrun;\n",
       {{"fresh.csv", "sex,age\nfemale,young\nmale,old\n"}},
       2,
       {"ERROR: The variable age has another type in the SCORE data set WORK.FRESH than in the model. SCORE binds "
        "every MODEL variable before the fit (and before a selection): give the variable the model's type in the data "
        "set; or, to score only the selected model's variables, store the model with OUTMODEL= and score it in a "
        "later step with INMODEL=."},
       {},
       {},
       {}},
      {"a stored model scored without its variable",
       "proc pelkanor data=newcomer_habits outmodel=m;\n class sex;\n model survived(event='yes') = sex age;\nrun;\n"
       "proc pelkanor inmodel=m;\n score data=fresh out=s;\nrun;\n",
       {{"fresh.csv", "sex\nfemale\nmale\n"}},
       2,
       {"ERROR: The model variable age is not in the SCORE data set WORK.FRESH."},
       {},
       {},
       {"SCORE binds"}},
      // Plots above MAXPOINTS=.
      {"observation plots above MAXPOINTS=",
       at_most_ten + "(influence leverage dpc phat);\n model survived(event='yes') = age;\nrun;\n",
       {},
       0,
       {"NOTE: Plots not drawn because the ", " observations used are more than MAXPOINTS=10: INFLUENCE, LEVERAGE, "
        "DPC and PHAT. PLOTS(MAXPOINTS=NONE) lifts the limit."},
       {"Plots not drawn because the ", "INFLUENCE, LEVERAGE, DPC and PHAT. PLOTS(MAXPOINTS=NONE) lifts the limit."},
       {"<p class=\"note\">Plots not drawn because the ", "DPC and PHAT. PLOTS(MAXPOINTS=NONE) lifts the limit.",
        "NOTE: Plots not drawn"},
       {"The plot is not drawn"},
       "-o LINESIZE=256"},
      {"observation plots and the calibration plot above MAXPOINTS=",
       at_most_ten + "(influence calibration);\n model survived(event='yes') = age;\nrun;\n",
       {},
       0,
       {"more than MAXPOINTS=10: INFLUENCE and CALIBRATION. PLOTS(MAXPOINTS=NONE) lifts the limit."},
       {},
       {},
       {"The plot is not drawn", "MAXPOINTS=10: CALIBRATION"}},
      {"plots the MODEL option INFLUENCE implies above MAXPOINTS=",
       "proc pelkanor data=newcomer_habits plots(maxpoints=10);\n model survived(event='yes') = age / influence;\n"
       "run;\n",
       {},
       0,
       {"more than MAXPOINTS=10: INFLUENCE and DFBETAS (implied by the MODEL option INFLUENCE). "
        "PLOTS(MAXPOINTS=NONE) lifts the limit."},
       {},
       {},
       {}},
      {"an effect plot through a varying offset above MAXPOINTS=",
       at_most_ten + "effect;\n model survived(event='yes') = age / offset=f;\nrun;\n",
       {},
       1,
       {"WARNING: Plots not drawn because the ", " observations used are more than MAXPOINTS=10: the effect plot, "
        "whose curve runs through the observations because the offset varies. PLOTS(MAXPOINTS=NONE) lifts the "
        "limit; NOOFFSET in an EFFECTPLOT statement draws the curve without the offset."},
       {"the effect plot, whose curve runs through the observations because the offset varies"},
       {"<p class=\"note warning\">Plots not drawn because the "},
       {"Observations are not shown", "The plot is not drawn"},
       "-o LINESIZE=256"},
      // Formula forms of patsy and numpy.
      {"patsy's C(x)",
       "proc pelkanor data=newcomer_habits;\n model survived(event='yes') = C(passengerClass);\nrun;\n",
       {},
       2,
       {"Variable C not found.",
        "NOTE: patsy's C(x) is written CLASS x: name x in a CLASS statement before the MODEL statement and x among the "
        "effects; C(x, Treatment(reference='a')) is CLASS x(REF='a') / PARAM=REF."},
       {},
       {},
       {"Expressions such as"}},
      {"numpy's np.log(x)",
       "proc pelkanor data=newcomer_habits;\n model survived(event='yes') = np.log(age);\nrun;\n",
       {},
       2,
       {"Syntax error at \".\" in the MODEL statement: np.log(...) is an expression, which a program does not compute.",
        "NOTE: Expressions such as log(x), I(x^2) or y>0 are not computed in a program: make the variable in the CSV "
        "file first and name it here (x*x is the square of x)."},
       {},
       {},
       {"a name has no", "np_log"}},
      {"Python's x**2",
       "proc pelkanor data=newcomer_habits;\n model survived(event='yes') = age**2;\nrun;\n",
       {},
       2,
       {"Syntax error at \"*\" in the MODEL statement: Python's age**2 is written age*age."},
       {},
       {},
       {"expected a name"}},
      {"patsy's sex[T.male] of a character variable",
       "proc pelkanor data=newcomer_habits;\n model survived(event='yes') = sex[T.male];\nrun;\n",
       {},
       2,
       {"Syntax error at \"[\" in the MODEL statement: patsy's sex[T.level] is a column of a CLASS variable's coding: "
        "write the effect sex, with sex in a CLASS statement."},
       {},
       {},
       {"and 66 more", "column of dates"}},
      {"patsy's x[T.1] of a numeric variable",
       "proc pelkanor data=newcomer_habits;\n model survived(event='yes') = age[T.1];\nrun;\n",
       {},
       2,
       {"Syntax error at \"[\" in the MODEL statement: patsy's age[T.level] is a column of a CLASS variable's coding: "
        "write the effect age, with age in a CLASS statement."},
       {},
       {},
       {"expected one of"}},
      // A date column, a BY sort, INDIVIDUAL, a long level list.
      {"a date column",
       "proc pelkanor data=dated;\n model y(event='1') = when;\nrun;\n",
       {{"dated.csv", "y,when\n1,2020-01-05\n0,2020-02-11\n1,2020-03-17\n0,2020-04-02\n1,2020-05-30\n"}},
       2,
       {"Variable when is a character variable and cannot be used as a continuous variable.",
        "NOTE: A character variable in an effect must be a CLASS variable, and the CLASS statement must come before "
        "the MODEL statement.",
        "NOTE: A column of dates or times is read as text: for a trend over time, make a numeric column of it (days "
        "or years, for example) in the CSV file."},
       {},
       {},
       {}},
      {"a day/month/year column with times",
       "proc pelkanor data=dated;\n model y(event='1') = when;\nrun;\n",
       {{"dated.csv", "y,when\n1,05/01/2020\n0,11/02/2020 08:30\n1,17.3.20\n0,\n1,30-05-2020T12:00:05\n"}},
       2,
       {"Variable when is a character variable and cannot be used as a continuous variable.",
        "NOTE: A column of dates or times is read as text: for a trend over time, make a numeric column of it"},
       {},
       {},
       {}},
      {"BY on rows pandas sorted with missing values last",
       "proc pelkanor data=bysex;\n by sex;\n model y(event='1') = x;\nrun;\n",
       {{"bysex.csv", "y,x,sex\n1,1,F\n0,2,F\n1,3,F\n0,4,M\n1,5,M\n0,6,M\n1,7,\n"}},
       2,
       {"in pandas: d.sort_values([\"sex\"], na_position=\"first\") (its default puts missing values last)."},
       {},
       {},
       {}},
      {"INDIVIDUAL on a generalized-logit effect plot",
       "proc pelkanor data=newcomer_habits plots(only)=effect;\n"
       " model passengerClass = age / link=glogit;\n effectplot fit(x=age) / individual;\nrun;\n",
       {},
       0,
       {"NOTE: INDIVIDUAL of the effect plots applies to ordinal models only; it is ignored."},
       {},
       {},
       {"WARNING"}},
      {"a response of seven levels",
       "proc pelkanor data=seven;\n model y = x;\nrun;\n",
       {{"seven.csv", "y,x\n0,1\n1,3\n2,2\n3,5\n4,4\n5,7\n6,6\n0,2\n1,1\n2,4\n3,3\n4,6\n5,5\n6,8\n"}},
       0,
       {"NOTE: The response y has 7 levels: 0, 1, 2, 3, 4 and 2 more."},
       {},
       {},
       {"...."}},
      // What SCALE= divides.
      {"SCALE=PEARSON",
       "proc pelkanor data=over;\n model e/n = x / scale=pearson aggregate;\nrun;\n",
       {{"over.csv", kScaleData}},
       0,
       {},
       {"Model Fit Statistics", "-2 Log L is divided by the heterogeneity factor ",
        " of SCALE=, by which the covariance matrix is multiplied; AIC and SC add their penalties to it undivided.",
        "Testing Global Null Hypothesis",
        "The likelihood-ratio and score statistics are divided by the heterogeneity factor ",
        " of SCALE=; the Wald statistic is not."},
       {"<p class=\"foot\">-2 Log L is divided by the heterogeneity factor ",
        "<p class=\"foot\">The likelihood-ratio and score statistics are divided"},
       {},
       "-o LINESIZE=256"},
      {"no SCALE=",
       "proc pelkanor data=over;\n model e/n = x / aggregate;\nrun;\n",
       {{"over.csv", kScaleData}},
       0,
       {},
       {"Model Fit Statistics"},
       {},
       {},
       "",
       {"heterogeneity factor", "divided by"}},
  };
  // Returned by reference to a static object, so a test may keep a reference to its row for as
  // long as it runs.
  return all;
}

}  // namespace

// The parameter is the index of a row, not the row itself. An index is cheap to copy and to print,
// and the test and the name generator both look the row up in habits().
class PythonHabit : public ::testing::TestWithParam<size_t> {};

// One run per row, then the comparisons. They are expectations, not assertions, so a wrong exit
// status does not keep the text checks from reporting, and one failing run shows what is off in
// the log, the listing and the page together.
TEST_P(PythonHabit, PrintsWhatHappenedAndWhatToDo) {
  const Habit& c = habits()[GetParam()];
  // Puts the description of the row into each failure message below, including those raised inside
  // expect_in_order, which does not know the row.
  SCOPED_TRACE(c.what);
  const RunOutput run = run_in_work(c.program, c.files, c.options);
  const Report& r = run.report;
  EXPECT_EQ(r.exit_status, c.exit) << r.log;
  // The third argument names the output in the failure message, since the three calls would
  // otherwise look alike. An empty list asks nothing of that output.
  expect_in_order(r.log, c.log, "the log");
  expect_in_order(r.listing, c.listing, "the listing");
  expect_in_order(run.html, c.html, "the page");
  // Searched in the whole log, wherever the expected messages stand. The log is printed with the
  // failure, as the unwanted text alone would not show which statement caused it.
  for (const std::string& t : c.absent) EXPECT_EQ(r.log.find(t), std::string::npos) << t << "\n" << r.log;
  for (const std::string& t : c.not_listed) EXPECT_EQ(r.listing.find(t), std::string::npos) << t << "\n" << r.listing;
}

// The range stops before its end, so the indexes run from 0 to size - 1 and each row becomes a
// test of its own that can be run by name.
INSTANTIATE_TEST_SUITE_P(Habits, PythonHabit, ::testing::Range<size_t>(0, habits().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // Turns the free wording of the row into a name for the test. Without
                           // it the tests would be numbered, and a row inserted in the middle
                           // would rename those after it.
                           return qor_test::param_name(habits()[info.param].what);
                         });

// Rows without trials are left out as R's glm leaves them out: the same
// estimate (tests/reference/python_habits_reference.R), and the events
// over failures fit differs from the one over trials, which uses all rows.
TEST(PythonHabits, EmptyCellsAreLeftOutAsRLeavesThem) {
  // The tight GCONV= keeps the iterations going until the estimate is settled well beyond the 1e-7
  // compared below. With a looser criterion the difference from R could come from where the fit
  // stopped and not from the rows it used.
  const RunOutput run = run_in_work("proc pelkanor data=empty;\n model e/n = x / gconv=1e-12;\nrun;\n",
                                    {{"empty.csv", kEmptyCells}});
  // The tables below exist only if the fit ran, so the test stops here with the log when it did
  // not.
  ASSERT_EQ(run.report.exit_status, 0) << run.report.log;
  const auto& estimates = run.report.table("ParameterEstimates");
  // The slope is small, about -0.025, and is compared by the value R gives after leaving out the
  // empty row. The estimate alone would not show how the row was treated, since a row with no
  // trials adds nothing to the likelihood; the count below does.
  expect_close(number(estimates, static_cast<size_t>(find_row(estimates, "Variable", "x")), "Estimate"),
               -0.02524794869, "x", 1e-7);
  const auto& nobs = run.report.table("NObs");
  // Six rows are written, and the one at x=1 has n=0, so 6 - 1 = 5 are used.
  EXPECT_EQ(number(nobs, static_cast<size_t>(find_row(nobs, "Label", "Number of Observations Used")), "N"), 5);
}

// The footnotes SCALE= adds are in the JSON report's tables too.
TEST(PythonHabits, ScaledStatisticsCarryTheirFootnoteInTheJson) {
  // The same program as the SCALE=PEARSON row of the table. A Habit compares the log, the listing
  // and the page but has no field for the JSON report, so that is checked here.
  const RunOutput run =
      run_in_work("proc pelkanor data=over;\n model e/n = x / scale=pearson aggregate;\nrun;\n", {{"over.csv", kScaleData}});
  ASSERT_EQ(run.report.exit_status, 0) << run.report.log;
  // Each footnote is given up to the point where the factor is printed. The factor itself is left
  // open: this test is about the text being attached to the right table, not about the value.
  const struct {
    const char* table;
    const char* footnote;
  } cases[] = {{"FitStatistics", "-2 Log L is divided by the heterogeneity factor "},
               {"GlobalTests", "The likelihood-ratio and score statistics are divided by the heterogeneity factor "}};
  for (const auto& k : cases) {
    // Both passes of the loop fail on the same source lines, so the trace says which table was
    // being read.
    SCOPED_TRACE(k.table);
    const auto& footnotes = run.report.table(k.table)["footnotes"];
    // Asserted because the next line reads element 0. Exactly one is asked for, so a footnote
    // attached twice fails too.
    ASSERT_EQ(footnotes.size(), 1u);
    // A search backwards from position 0 can match at the very start or not at all, so a result of
    // 0 means that the footnote begins with the text.
    EXPECT_EQ(footnotes[0].text.rfind(k.footnote, 0), 0u) << footnotes[0].text;
  }
}
