// What a user coming from R meets first: programs with the usual slips
// (a stray level of a binary response, a semicolon- or tab-separated file,
// R's formula habits, unknown levels in scored data, FREQ values that are
// not whole numbers, several steps in one log) and the messages each must
// print, in the log and, where said, the listing. The wide odds-ratio tables
// keep within the line size, and log-axis ticks read as plain numbers.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

// The fixtures: newcomer_habits.csv is 40 rows as R's write.csv writes them
// (row names, a dotted column name), FREQ values f of which 17 are not whole
// numbers and 10 lie between 0 and 1; newcomer_typo.csv spells the response
// "Yes" in 4 rows among "yes" and "no". The counts expected of them come
// from tests/reference/newcomer_messages.R.
using RunOutput = WorkRun;

// Runs a program with both fixtures at hand, so a case can say data=newcomer_habits or
// data=newcomer_typo and bring no file of its own. The written map adds further files, file name
// to whole contents. The options are passed on unchanged; they are empty except where a test sets
// the line size.
RunOutput run_in_work(const std::string& program, const std::map<std::string, std::string>& written,
                      const std::string& options = "") {
  // The two fixtures are named as files of the test data directory, while the entries of written
  // carry their text with them. A case that needs a malformed or very small file therefore spells
  // it out beside its program, where the expected counts can be checked by eye.
  return run_in_fresh_work(program, {"newcomer_habits.csv", "newcomer_typo.csv"}, written, options);
}

// A slip of a newcomer's program and what its run must print.
struct Slip {
  // Serves both as the trace text of a failure and, through param_name, as the test's name, so two
  // slips need descriptions that still differ once turned into names.
  const char* what;
  std::string program;
  // File name to contents, written in addition to the two fixtures. The binary.csv entries give
  // the string its length, 18 bytes, because the text holds a zero byte: built from the plain
  // literal it would end after 14 bytes (6 + 6 + 2), just before that byte, and the file would no
  // longer be the unreadable one the slip is about.
  std::map<std::string, std::string> files;
  // In this table 0 goes with runs that print at most notes, 1 with runs that finish with a
  // warning, as an ignored EVENT= does, and 2 with runs stopped by an error. A message that
  // changes from note to warning needs this number changed as well.
  int exit;
  // Each entry may be a fragment of a message. Where the log holds something that differs from run
  // to run, such as the path of the WORK directory, the message is split into the text before it
  // and the text after it. A text may be listed twice: "NOTE: File " stands after each of the two
  // step headings in the slip with several steps.
  std::vector<std::string> log;    // in this order
  // Left empty for the slips that exit with 2. Where a note matters to someone who reads the
  // results and not the log, as with the three levels of a response or the truncated FREQ values,
  // its text is expected here too.
  std::vector<std::string> listing;  // in this order
  // Mostly the general message that a specific one replaces, such as "expected one of" or "and 66
  // more", or the note that a neighbouring slip expects. An entry passes whenever its text is not
  // found, so if a message is reworded its absent entries must follow, or they go on passing
  // without testing anything.
  std::vector<std::string> absent;   // from the log
  // For notes that several parts of one program could each set off: I(age^2) and log(f) in the
  // same MODEL statement share a single note on expressions. The default lets the other entries
  // leave this last field out.
  std::vector<std::string> once = {};  // in the log exactly once
};

// The table is built at the first call and not changed afterwards, so the suite can pass indexes
// around and the reference stays valid. Being local to the function, it does not depend on the
// order in which static objects of different source files are set up.
const std::vector<Slip>& slips() {
  // Decimal commas appear in the rows (23,3) but not in the header, which has 3 semicolons and no
  // comma. The expected message reports just those header counts. A comma added to a column name
  // here would take away the sign by which the file is recognised.
  static const std::string semicolons =
      "\"\";\"survived\";\"sex\";\"age\"\n\"1\";\"yes\";\"female\";23,3\n\"2\";\"no\";\"male\";57,7\n";
  // Many slips stand beside a counterpart that must stay quiet. Two names of 22 characters share
  // their first 20, survival_time_months, and get a note, while NAMELEN=32 keeps them apart
  // without one. Counts in the messages can be traced in the same way: of the five rows of
  // fresh.csv, rows 2 and 5 have class 4th and row 4 has sex Yes, which gives 3 observations
  // without a prediction, the first being observation 2.
  static const std::vector<Slip> all = {
      {"EVENT= on a response of three levels",
       "proc pelkanor data=newcomer_typo;\n class sex;\n model survived(event='yes') = sex age;\nrun;\n",
       {},
       1,
       {"WARNING: The EVENT= option does not apply to the CLOGIT link and is ignored.",
        "NOTE: The PELKANOR procedure is fitting the cumulative logit model.",
        "NOTE: The response survived has 3 levels (Yes, no, yes), so the cumulative logit model is fitted. EVENT= "
        "applies to a binary response (two levels); check the response's values if it should have two."},
       {"The response survived has 3 levels (Yes, no, yes), so the cumulative logit model is fitted."},
       {}},
      {"a response of three levels without EVENT=",
       "proc pelkanor data=newcomer_typo;\n class sex;\n model survived = sex age;\nrun;\n",
       {},
       0,
       {"NOTE: The PELKANOR procedure is fitting the cumulative logit model.",
        "NOTE: The response survived has 3 levels: Yes, no, yes. They are ordered by their text; for another order "
        "use ORDER=DATA (the order in which the levels first appear in the data) or numeric codes that sort in that "
        "order."},
       {},
       {"EVENT="}},
      // Two long variable names that agree in their first 20 characters
      // would print alike in every table: a NOTE says so and names the
      // option; with NAMELEN= they stay apart and nothing is said.
      {"two long names cut alike",
       "proc pelkanor data=longnames;\n model y(event='1') = survival_time_months_a survival_time_months_b;\nrun;\n",
       {{"longnames.csv", "y,survival_time_months_a,survival_time_months_b\n1,1,3\n0,2,1\n1,3,4\n0,4,2\n1,5,6\n"
                          "0,6,3\n1,7,2\n0,8,7\n1,2,5\n0,5,1\n"}},
       0,
       {"NOTE: Two effects of the model are both named survival_time_months: effect names are cut to 20 characters. "
        "NAMELEN= (up to 200) keeps them apart."},
       {},
       {},
       {"both named"}},
      {"two long names kept apart by NAMELEN=",
       "proc pelkanor data=longnames namelen=32;\n model y(event='1') = survival_time_months_a survival_time_months_b;\n"
       "run;\n",
       {{"longnames.csv", "y,survival_time_months_a,survival_time_months_b\n1,1,3\n0,2,1\n1,3,4\n0,4,2\n1,5,6\n"
                          "0,6,3\n1,7,2\n0,8,7\n1,2,5\n0,5,1\n"}},
       0,
       {},
       {"survival_time_months_a", "survival_time_months_b"},
       {"both named"}},
      // Levels in the order of the data or of numeric codes are as meant.
      {"a text response of three levels in the data's order",
       "proc pelkanor data=newcomer_typo order=data;\n class sex;\n model survived = sex age;\nrun;\n",
       {},
       0,
       {"NOTE: The response survived has 3 levels: "},
       {},
       {"ordered by their text"}},
      {"a numeric response of three levels",
       "proc pelkanor data=codes;\n model y = x;\nrun;\n",
       {{"codes.csv", "y,x\n1,1\n2,2\n3,3\n1,2\n2,3\n3,1\n1,3\n2,1\n3,2\n1,1\n"}},
       0,
       {"NOTE: The response y has 3 levels: 1, 2, 3."},
       {},
       {"ordered by their text"}},
      {"write.csv2: quoted names, semicolons and decimal commas",
       "proc pelkanor data=semi;\n class sex;\n model survived(event='yes') = sex age;\nrun;\n",
       {{"semi.csv", semicolons}},
       2,
       {"semi.csv, line 1: the header has no comma but 3 semicolons: the file looks semicolon-separated (as R's "
        "write.csv2 writes). vrel reads comma-separated files: write the data with R's write.csv or pandas' to_csv."},
       {},
       {"cannot be opened", "could not be opened", "closing quote"}},
      {"readr's write_csv2: unquoted names",
       "proc pelkanor data=semi2;\n class sex;\n model survived(event='yes') = sex;\nrun;\n",
       {{"semi2.csv", "survived;sex\nyes;female\nno;male\n"}},
       2,
       {"semi2.csv, line 1: the header has no comma but 1 semicolon: the file looks semicolon-separated"},
       {},
       {"cannot be opened", "not a valid name", "not found"}},
      {"a tab-separated file",
       "proc pelkanor data=tabs;\n class sex;\n model survived(event='yes') = sex age;\nrun;\n",
       {{"tabs.csv", "survived\tsex\tage\nyes\tfemale\t23\nno\tmale\t57\n"}},
       2,
       {"tabs.csv, line 1: the header has no comma but 2 tabs: the file looks tab-separated. vrel reads "
        "comma-separated files"},
       {},
       {"cannot be opened", "fields; the header has"}},
      {"+ between effects",
       "proc pelkanor data=newcomer_habits;\n class sex;\n model survived(event='yes') = sex + age;\nrun;\n",
       {},
       2,
       {"Line 3, column 36: Syntax error at \"+\" in the MODEL statement: effects are separated by blanks, not by "
        "\"+\" (R's a*b is written a b a*b, or a|b)."},
       {},
       {"and 66 more"}},
      // R's formula habits that fit another model print a NOTE once in a
      // step; the model stays as written. The forms that mean what they say
      // print none.
      // A whole variable name against the next one is R's a:b: the
      // interaction meant is missing, so the step ends with a warning.
      {"R's a:b, a name-prefix list written against a name",
       "proc pelkanor data=newcomer_habits;\n class sex;\n model survived(event='yes') = sex:age age:sex;\nrun;\n",
       {},
       1,
       {"WARNING: sex:age is not an interaction: sex: is a name-prefix list (the variables whose names begin with "
        "sex, here sex), so the model has no interaction of sex and age. R's a:b is written sex*age."},
       {"Analysis of Maximum Likelihood Estimates", "Intercept", "sex        female   1", "age                 1"},
       {"NOTE: sex:"},
       {"name-prefix list"}},
      {"a name-prefix list apart from the next name",
       "proc pelkanor data=newcomer_habits;\n class sex;\n model survived(event='yes') = sex: age;\nrun;\n",
       {},
       0,
       {"NOTE: sex: is a name-prefix list: it stands for the variables whose names begin with sex (here sex). An "
        "interaction is written sex*age."},
       {},
       {"WARNING"}},
      {"a name-prefix list of two variables written against a name",
       "proc pelkanor data=newcomer_habits;\n class sex;\n model survived(event='yes') = se:age;\nrun;\n",
       {},
       0,
       {"NOTE: se: is a name-prefix list: it stands for the variables whose names begin with se (here sex, "
        "Sepal_Length). An interaction is written sex*age."},
       {},
       {}},
      {"R's a*b, an interaction without its main effects",
       "proc pelkanor data=newcomer_habits;\n class sex passengerClass;\n"
       " model survived(event='yes') = age sex*passengerClass age*f*sex;\nrun;\n",
       {},
       0,
       {"NOTE: The effect sex*passengerClass crosses variables none of which is an effect of its own, so the model "
        "has their interaction without the main effects. If the main effects were meant, write sex passengerClass "
        "sex*passengerClass or sex|passengerClass."},
       {"age   ", "sex*passengerClass  female  1st"},
       {},
       {"main effects were meant"}},
      {"three variables crossed",
       "proc pelkanor data=newcomer_habits;\n class sex;\n model survived(event='yes') = age*f*sex;\nrun;\n",
       {},
       0,
       {"If the main effects were meant, write age f sex age*f age*sex f*sex age*f*sex or age|f|sex."},
       {},
       {}},
      {"a square, main effects with their interaction, an ordinary prefix list",
       "proc pelkanor data=newcomer_habits;\n class sex;\n model survived(event='yes') = age*age sex age sex*age se: f;"
       "\nrun;\n",
       {},
       0,
       {},
       {},
       {"name-prefix list", "main effects were meant", "Expressions"}},
      {"nested effects, a crossing whose variable nests another, bars",
       "proc pelkanor data=newcomer_habits;\n class sex passengerClass;\n"
       " model survived(event='yes') = age*sex passengerClass(sex) age(passengerClass) sex|passengerClass;\nrun;\n",
       {},
       1,
       {},
       {},
       {"name-prefix list", "main effects were meant", "Expressions", "not found"}},
      {"R's ~ between the response and the effects",
       "proc pelkanor data=newcomer_habits;\n model survived ~ age + f;\nrun;\n",
       {},
       2,
       {"Line 2, column 17: Syntax error at \"~\" in the MODEL statement: the response and the effects are separated "
        "by \"=\", not by \"~\" (R's y ~ a + b is written y = a b)."},
       {},
       {"expected one of", "Syntax error at \"+\""}},
      {"R's I(x^2) and log(x)",
       "proc pelkanor data=newcomer_habits;\n model survived(event='yes') = I(age^2) log(f);\nrun;\n",
       {},
       2,
       {"Syntax error at \"^\"",
        "NOTE: Expressions such as log(x), I(x^2) or y>0 are not computed in a program: make the variable in the CSV "
        "file first and name it here (x*x is the square of x)."},
       {},
       {},
       {"Expressions such as"}},
      {"log(x) alone", "proc pelkanor data=newcomer_habits;\n model survived(event='yes') = age log(f);\nrun;\n", {}, 2,
       {"Variable log not found.", "NOTE: Expressions such as log(x)"}, {}, {}},
      {"a comparison as the response", "proc pelkanor data=newcomer_habits;\n model survived>0 = age;\nrun;\n", {}, 2,
       {"Syntax error at \">\"", "NOTE: Expressions such as log(x)"}, {}, {}},
      {"a power", "proc pelkanor data=newcomer_habits;\n model survived(event='yes') = age^2;\nrun;\n", {}, 2,
       {"Syntax error at \"^\"", "NOTE: Expressions such as log(x)"}, {}, {}},
      {"a file name in quotes for DATA=",
       "proc pelkanor data='newcomer_habits.csv';\n model survived(event='yes') = age;\nrun;\n",
       {},
       2,
       {"Syntax error at 'newcomer_habits.csv'; expected a data-set name.",
        "NOTE: DATA=newcomer_habits reads the file newcomer_habits.csv from the WORK directory, which is \"",
        "\" here (vrel --work DIR sets it): name the data set without quotes and without \".csv\"."},
       {},
       {}},
      {"a file name for DATA=",
       "proc pelkanor data=newcomer_habits.csv;\n model survived(event='yes') = age;\nrun;\n",
       {},
       2,
       {"Library NEWCOMER_HABITS is not assigned.",
        "NOTE: DATA=newcomer_habits reads the file newcomer_habits.csv from the WORK directory, which is \""},
       {},
       {}},
      {"a file name for an output data set",
       "proc pelkanor data=newcomer_habits;\n model survived(event='yes') = age;\n output out='pred.csv' p=p;\nrun;\n",
       {},
       2,
       {"Syntax error at 'pred.csv'; expected a data-set name.",
        "NOTE: OUT=pred writes the file pred.csv in the WORK directory"},
       {},
       {}},
      {"profile-likelihood limits with STRATA",
       "proc pelkanor data=newcomer_habits;\n strata passengerClass;\n"
       " model survived(event='yes') = age f / clparm=pl clodds=both;\n oddsratio age / cl=pl;\nrun;\n",
       {},
       2,
       {"ERROR: CLPARM=PL cannot be used with the STRATA statement.",
        "NOTE: Profile-likelihood limits are not available with the STRATA statement; Wald limits are: write "
        "CLPARM=WALD, CLODDS=WALD and CL=WALD in the ODDSRATIO statement."},
       {},
       {}},
      {"ODDSRATIO statements with profile-likelihood limits and STRATA",
       "proc pelkanor data=newcomer_habits;\n strata passengerClass;\n class sex;\n"
       " model survived(event='yes') = age sex;\n oddsratio age / cl=both;\n oddsratio sex / cl=pl;\nrun;\n",
       {},
       2,
       {"ERROR: ODDSRATIO / CL=BOTH cannot be used with the STRATA statement.",
        "NOTE: Profile-likelihood limits are not available with the STRATA statement; Wald limits are: write "
        "CL=WALD in the ODDSRATIO statements."},
       {},
       {}},
      {"the Wald forms with STRATA",
       "proc pelkanor data=newcomer_habits;\n strata passengerClass;\n"
       " model survived(event='yes') = age f / clparm=wald clodds=wald;\n oddsratio age / cl=wald;\nrun;\n",
       {},
       0,
       {},
       {"Strata Summary"},
       {"cannot be used", "Wald limits are"}},
      {"options without the slash",
       "proc pelkanor data=newcomer_habits;\n class sex;\n model survived(event='yes') = sex age selection=stepwise;\nrun;\n",
       {},
       2,
       {"Syntax error at \"=\" in the MODEL statement",
        "NOTE: Options follow a \"/\" after the effects: write \"/ selection=...\" rather than \"selection=...\"."},
       {},
       {}},
      // The step's text is read against the grammar before its data set is
      // opened: a syntax error comes alone, whether the data set is missing
      // or cannot be read (names are looked up only once the statements
      // hold to the grammar); well-formed statements meet the data set's
      // error.
      {"a syntax error beside a data set that does not exist",
       "proc pelkanor data=nosuch;\n class nosuchclass;\n model survived(event='yes') = age + sex;\nrun;\n",
       {},
       2,
       {"Syntax error at \"+\" in the MODEL statement: effects are separated by blanks, not by \"+\""},
       {},
       {"does not exist", "NOSUCH"}},
      {"a data set that does not exist", "proc pelkanor data=nosuch;\n model survived(event='yes') = age sex;\nrun;\n",
       {}, 2, {"ERROR: Data set WORK.NOSUCH does not exist"}, {}, {"Syntax error"}},
      {"a syntax error beside a data set that cannot be read",
       "proc pelkanor data=binary;\n model y(event='1') = x + z;\nrun;\n",
       {{"binary.csv", std::string("y,x,z\n1,2,3\n0,\0,1\n", 18)}},
       2,
       {"Syntax error at \"+\""},
       {},
       {"binary.csv", "BINARY"}},
      {"a data set that cannot be read", "proc pelkanor data=binary;\n model y(event='1') = x z;\nrun;\n",
       {{"binary.csv", std::string("y,x,z\n1,2,3\n0,\0,1\n", 18)}}, 2, {"binary.csv"}, {}, {"Syntax error"}},
      {"a dotted R name the CSV reader renamed",
       "proc pelkanor data=newcomer_habits;\n model survived(event='yes') = Sepal.Length;\nrun;\n",
       {},
       2,
       {"Syntax error at \".\" in the MODEL statement: a name has no \".\"; the CSV reader reads a column Sepal.Length "
        "as the variable Sepal_Length."},
       {},
       {}},
      {"a dotted name with digits after the dot",
       "proc pelkanor data=dots;\n model y(event='1') = dist.100;\nrun;\n",
       {{"dots.csv", "y,dist.100,assoc.x\n1,0.5,a\n0,1.5,b\n1,0.7,a\n0,2.0,b\n1,1.1,b\n0,0.9,a\n"}},
       2,
       {"Syntax error at \".100\" in the MODEL statement: a name has no \".\"; the CSV reader reads a column dist.100 "
        "as the variable dist_100."},
       {},
       {"and 66 more"}},
      {"a dotted name in CLASS",
       "proc pelkanor data=dots;\n class assoc.x;\n model y(event='1') = assoc_x;\nrun;\n",
       {{"dots.csv", "y,dist.100,assoc.x\n1,0.5,a\n0,1.5,b\n1,0.7,a\n0,2.0,b\n1,1.1,b\n0,0.9,a\n"}},
       2,
       {"Syntax error at \".\" in the CLASS statement: a name has no \".\"; the CSV reader reads a column assoc.x as "
        "the variable assoc_x."},
       {},
       {"expected one of"}},
      {"CLASS after MODEL",
       "proc pelkanor data=newcomer_habits;\n model survived(event='yes') = sex;\n class sex;\nrun;\n",
       {},
       2,
       {"Variable sex is a character variable and cannot be used as a continuous variable.",
        "NOTE: A character variable in an effect must be a CLASS variable, and the CLASS statement must come before "
        "the MODEL statement."},
       {},
       {}},
      {"a misspelled option",
       "proc pelkanor data=newcomer_habits;\n class sex;\n model survived(event='yes') = sex age / selction=stepwise;\nrun;\n",
       {},
       2,
       {"Syntax error at \"selction\" in the MODEL statement: SELCTION is not an option here; the nearest is "
        "SELECTION; expected one of: "},
       {},
       {}},
      {"WHERE",
       "proc pelkanor data=newcomer_habits;\n where age > 10;\n model survived(event='yes') = age;\nrun;\n",
       {},
       2,
       {"Syntax error at \"where\": WHERE is not supported in the PELKANOR step; subset the data first (a CSV file "
        "that holds only the rows to analyse) and name it in DATA=."},
       {},
       {"nearest is SCORE"}},
      {"a misspelled procedure name",
       "proc pelkanr data=newcomer_habits;\n model survived(event='yes') = age;\nrun;\n",
       {},
       2,
       {"Procedure PELKANR not found; the nearest is PELKANOR."},
       {},
       {}},
      {"SCORE data with levels the model does not know",
       "proc pelkanor data=newcomer_habits;\n class sex passengerClass;\n"
       " model survived(event='yes') = sex passengerClass age;\n score data=fresh out=scored;\nrun;\n",
       {{"fresh.csv", "sex,passengerClass,age\nfemale,1st,30\nmale,4th,40\nfemale,2nd,50\nYes,1st,20\nmale,4th,10\n"}},
       1,
       {"WARNING: The SCORE data set WORK.FRESH has observations with CLASS levels or values the model does not know; "
        "their predictions are missing.",
        "NOTE: Observations of the SCORE data set WORK.FRESH without a prediction because a CLASS value is not a level "
        "of the model: 3; the first is observation 2, passengerClass='4th'."},
       {},
       {}},
      {"FREQ values that are not whole numbers",
       "proc pelkanor data=newcomer_habits;\n class sex;\n freq f;\n model survived(event='yes') = sex;\nrun;\n",
       {},
       0,
       {"NOTE: FREQ values that are not whole numbers were truncated to integers: 17. Values between 0 and 1 among "
        "them, whose observations are not used: 10."},
       {"10 observations having nonpositive frequencies or weights were excluded",
        "FREQ values that are not whole numbers were truncated to integers: 17. Values between 0 and 1 among them,"},
       {}},
      {"several steps",
       "proc pelkanor data=newcomer_habits;\n model survived(event='yes') = age;\nrun;\n"
       "proc pelkanor data=newcomer_habits;\n  model survived(event='yes') = pclass;\nrun;\n",
       {},
       2,
       {"-- Step 1, line 1: proc pelkanor data=newcomer_habits; --\n",
        "NOTE: File ", "the first column has no name",
        "-- Step 2, line 4: proc pelkanor data=newcomer_habits; --\n",
        "NOTE: File ", "the first column has no name",
        "ERROR: Line 5, column 33: Variable pclass not found."},
       {},
       {}},
  };
  return all;
}

}  // namespace

// Each slip prints what happened and what to do: one test per slip.
class NewcomerSlip : public ::testing::TestWithParam<size_t> {};

// Takes one slip by its index, runs it once and holds the exit status, log and listing of that
// single run against the entry. The checks are non-fatal, so one failing run shows everything that
// differs.
TEST_P(NewcomerSlip, PrintsWhatHappenedAndWhatToDo) {
  // The reference points into the static table and so outlives the test body.
  const Slip& c = slips()[GetParam()];
  // The helpers called below report failures from their own lines; the trace adds which slip was
  // being run.
  SCOPED_TRACE(c.what);
  const RunOutput run = run_in_work(c.program, c.files);
  const Report& r = run.report;
  // The log is attached because a wrong status says little by itself: the log shows which error or
  // warning led to it.
  EXPECT_EQ(r.exit_status, c.exit) << r.log;
  expect_in_order(r.log, c.log, "the log");
  expect_in_order(r.listing, c.listing, "the listing");
  // Only the log is searched here. A text that must stay out of the listing needs a check of its
  // own.
  for (const std::string& t : c.absent) EXPECT_EQ(r.log.find(t), std::string::npos) << t << "\n" << r.log;
  // Presence and uniqueness are tested apart, so a failure tells a note that is missing from one
  // that is repeated.
  for (const std::string& t : c.once) {
    const size_t first = r.log.find(t);
    EXPECT_NE(first, std::string::npos) << t << "\n" << r.log;
    // With no first match there is nothing to count: npos + 1 wraps round to 0, and the second
    // search would only repeat the first one.
    if (first != std::string::npos) {
      // The search resumes one character after the start of the first match, not after its end, so
      // a repeat that overlaps the first would be noticed as well.
      EXPECT_EQ(r.log.find(t, first + 1), std::string::npos) << t << "\n" << r.log;
    }
  }
}

// The range leaves out its upper end, so the indexes run from 0 to size - 1 and a slip added to
// the table is picked up without a change here. The parameter is the index and not the Slip, which
// keeps it a plain number to copy and print.
INSTANTIATE_TEST_SUITE_P(Slips, NewcomerSlip, ::testing::Range<size_t>(0, slips().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names and refuses duplicates, while the descriptions hold blanks,
                           // quotes and signs such as "+" and "~"; hence the pass through
                           // param_name.
                           return qor_test::param_name(slips()[info.param].what);
                         });

// R's comparison as the response, deny == "yes": the one level it names,
// or with != the other one, is what EVENT= takes. "= =" and "==" after an
// option are not that comparison and get the usual message.
TEST(NewcomerMessages, RComparisonAsTheResponseSaysHowToNameTheEvent) {
  // The first three cases are comparisons that R accepts and must get the advice on EVENT=. The
  // last two have a doubled "=" that is no comparison of the response and must get the ordinary
  // list of what was expected. Together they mark both edges of the rule.
  const struct {
    // What follows " model " in the program. That prefix is 7 characters long, so the text begins
    // at column 8.
    const char* model;
    // The column is that of the sign refused. In survived == "yes" the name fills columns 8 to 15
    // and the signs stand at 17 and 18. The first "=" is the one a MODEL statement needs, so the
    // error falls on the second, at column 18. Without the blank it is column 17. With != the "!"
    // itself is refused, also at column 17.
    std::string message;
    // The message of the other kind: the advice must not come with the general list, and the
    // ordinary syntax error must not come with the advice.
    std::string absent;
  } cases[] = {
      {"survived == \"yes\" = age",
       "Line 2, column 18: Syntax error at \"=\" in the MODEL statement: a program computes no expressions; R's "
       "survived == \"yes\" is written survived(event='yes').",
       "expected one of"},
      {"survived=='no'=age",
       "Line 2, column 17: Syntax error at \"=\" in the MODEL statement: a program computes no expressions; R's "
       "survived == 'no' is written survived(event='no').",
       "expected one of"},
      {"survived != \"no\" = age",
       "Line 2, column 17: Syntax error at \"!\" in the MODEL statement: a program computes no expressions; R's "
       "survived != \"no\" makes the level other than 'no' the event: write survived(event='...') with that level.",
       "Expressions such as"},
      {"survived = = age", "Syntax error at \"=\"; expected one of: a name", "computes no expressions"},
      {"survived(event='yes') = age / alpha==0.1", "Syntax error at \"=\"; expected one of: an integer, a number.",
       "computes no expressions"},
  };
  // The cases share one test, so the checks inside are non-fatal and the trace names the
  // statement; a failure in one case leaves the later ones to run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    const RunOutput run =
        run_in_work(std::string("proc pelkanor data=newcomer_habits;\n model ") + c.model + ";\nrun;\n", {});
    // Each of the five is a syntax error, with or without advice. The advice explains the error
    // and does not turn the statement into one that runs.
    EXPECT_EQ(run.report.exit_status, 2) << run.report.log;
    expect_in_order(run.report.log, {c.message}, "the log");
    // An entry for this field must not be empty: find of an empty text gives 0, not npos, and the
    // check would fail for any log.
    EXPECT_EQ(run.report.log.find(c.absent), std::string::npos) << run.report.log;
  }
}

// R's habits that the grammar refuses or that run as something else: each
// says what is written here. The statements follow "proc pelkanor
// data=newcomer_habits;" unless the program is given whole.
TEST(NewcomerMessages, RHabitsSayWhatIsWrittenHere) {
  // Kept apart because several spellings end in the same advice after different beginnings. For
  // "age -1" the sign refused is the "1", for "0 + age" it is the "0", and for "age + 0" the
  // advice follows the one on "+" between effects.
  const std::string noint = "R's -1 and 0 + (no intercept) are the MODEL option NOINT: write y = a b / NOINT.";
  // Shared by the MODEL and the PROC statement: family= is refused in either place with the same
  // words, and only the statement named before them differs.
  const std::string family = "R's family= is not needed: the model follows the response's levels (binary, ordinal "
                             "or nominal), and the link is the MODEL option LINK= (LOGIT, PROBIT, CLOGLOG).";
  const struct {
    // Either a whole program or only the statements after PROC. Which one is decided by how the
    // text begins, so statements meant to be wrapped start with a blank.
    std::string statements;
    // It is 2 in each case listed, since the habits gathered here are all refused. A habit that
    // runs with a warning would carry 1.
    int exit;
    std::vector<std::string> log;  // in this order
    // The general message that the advice takes the place of. Left empty where nothing needs to be
    // ruled out, as for factor(survived), whose advice comes in a separate note after the syntax
    // error.
    std::string absent;
  } cases[] = {
      {"# a comment as in R\nproc pelkanor data=newcomer_habits;\n model survived(event='yes') = age;\nrun;\n",
       2,
       {"ERROR: Statement # is not valid outside a procedure step.",
        "NOTE: A comment is written /* ... */, or as a statement * ... ; (\"#\" begins no comment): the statement "
        "that begins with \"#\" runs on to the next \";\" and takes in the statements up to it."},
       "expected one of"},
      {" # a comment as in R\n model survived(event='yes') = age;", 2,
       {"Syntax error at \"#\": a comment is written /* ... */, or as a statement * ... ; (\"#\" begins no comment "
        "here)."},
       "expected one of"},
      {" model survived(event='yes') = age -1;", 2, {"Syntax error at \"1\" in the MODEL statement: " + noint},
       "expected one of"},
      {" model survived(event='yes') = age - 1;", 2, {noint}, "expected one of"},
      {" model survived(event='yes') = -1 age;", 2, {noint}, "expected one of"},
      {" model survived(event='yes') = 0 + age;", 2, {"Syntax error at \"0\" in the MODEL statement: " + noint},
       "expected one of"},
      {" model survived(event='yes') = age + 0;", 2,
       {"Syntax error at \"+\" in the MODEL statement: effects are separated by blanks, not by \"+\" (R's a*b is "
        "written a b a*b, or a|b); " + noint},
       "expected one of"},
      {" class relevel(sex, 'male');\n model survived(event='yes') = sex;", 2,
       {"Syntax error at \"sex\" in the CLASS statement: R's relevel(sex, ...) is written sex(ref='male') in the "
        "CLASS statement."},
       "expected one of"},
      {" model factor(survived) = age;", 2,
       {"Syntax error at \"survived\"", "NOTE: Expressions such as log(x), I(x^2) or y>0 are not computed"}, ""},
      {" class sex / ref='male';\n model survived(event='yes') = sex;", 2,
       {"Syntax error at 'male' in the CLASS statement: after the \"/\" REF= takes FIRST or LAST; a level is given "
        "per variable, in parentheses after it: sex(ref='male')."},
       "expected one of"},
      {" class sex(ref='Male');\n model survived(event='yes') = sex;", 2,
       {"ERROR: The REF= value of variable sex is not one of its levels.",
        "NOTE: The levels of variable sex are: female, male."},
       ""},
      {" model survived(event='yes') = age / family=binomial;", 2,
       {"Syntax error at \"family\" in the MODEL statement: " + family}, "expected one of"},
      {"proc pelkanor data=newcomer_habits family=binomial;\n model survived(event='yes') = age;\nrun;\n", 2,
       {"Syntax error at \"family\" in the PELKANOR statement: " + family}, "expected one of"},
      {" model survived(event='yes') = age / hosmer;", 2,
       {"Syntax error at \"hosmer\" in the MODEL statement: the Hosmer-Lemeshow test is the MODEL option LACKFIT."},
       "expected one of"},
      {" model survived(event='yes') = age / auc;", 2,
       {"Syntax error at \"auc\" in the MODEL statement: the area under the ROC curve is the c statistic of the "
        "\"Association of Predicted Probabilities and Observed Responses\" table, printed for a binary response; "
        "PLOTS=ROC on the PROC statement draws the curve."},
       "expected one of"},
      {" model survived(event='yes') = age;\n score newdata=newcomer_habits out=s;", 2,
       {"Syntax error at \"newdata\" in the SCORE statement: the data set to score is named by DATA=."},
       "expected one of"},
      {" model survived(event='yes') = age;\n score data=newcomer_habits out=s type='response';", 2,
       {"Syntax error at \"type\" in the SCORE statement: no TYPE= is needed: the P_ variables of the scored data set "
        "are probabilities (R's type='response')."},
       "expected one of"},
      {" model survived(event='yes') = age;\n output out=o residuals=r;", 2,
       {"Syntax error at \"residuals\" in the OUTPUT statement: residuals are named by their kind: RESCHI= "
        "(Pearson), RESDEV= (deviance)."},
       "expected one of"},
      {" class sex / param=treatment;\n model survived(event='yes') = sex;", 2,
       {"Syntax error at \"treatment\" in the CLASS statement: R's treatment contrasts are PARAM=REF."},
       "expected one of"},
      {" model survived(event='yes') = age;\n oddsratio age / cl=profile;", 2,
       {"Syntax error at \"profile\" in the ODDSRATIO statement: profile-likelihood confidence limits are PL."},
       "expected one of"},
      {" model survived(event='yes') = age / clodds=profile;", 2,
       {"Syntax error at \"profile\" in the MODEL statement: profile-likelihood confidence limits are PL."},
       "expected one of"},
  };
  // The statements themselves are the trace, as these cases have no description.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    // rfind with position 0 can match only at the start, so it asks whether the text begins with
    // "proc ". A "#" as the very first character also marks a whole program, because that case is
    // about a comment standing before any step. The case " # a comment as in R" begins with a
    // blank, is wrapped, and so tests the same sign inside a step, where the message is a
    // different one.
    const std::string program = c.statements.rfind("proc ", 0) == 0 || c.statements[0] == '#'
                                    ? c.statements
                                    : "proc pelkanor data=newcomer_habits;\n" + c.statements + "\nrun;\n";
    // No extra files are written: the cases use newcomer_habits or are refused before any other
    // data set matters.
    const RunOutput run = run_in_work(program, {});
    EXPECT_EQ(run.report.exit_status, c.exit) << run.report.log;
    expect_in_order(run.report.log, c.log, "the log");
    // Without this test an empty text would be found at position 0 and the case would fail,
    // whatever the log says.
    if (!c.absent.empty()) {
      EXPECT_EQ(run.report.log.find(c.absent), std::string::npos) << run.report.log;
    }
  }
}

// One coefficient per level under the default effect coding, as R's
// treatment contrasts would take them: ESTIMATE is refused and CONTRAST
// uses the first values, and both say how many the effect takes.
TEST(NewcomerMessages, CoefficientsPerLevelUnderEffectCodingSayHowManyTheEffectTakes) {
  // Under effect coding an effect has one column fewer than it has levels. The two levels of sex
  // give 1 column, so the values -1 1 are one too many and ESTIMATE is not run. passengerClass has
  // 2 columns, so of 1 -1 0 the CONTRAST statement uses 1 -1 and drops the last.
  const RunOutput estimate = run_in_work(
      "proc pelkanor data=newcomer_habits;\n class sex passengerClass;\n"
      " model survived(event='yes') = sex passengerClass;\n estimate 'x' sex -1 1;\n"
      " contrast 'y' passengerClass 1 -1 0;\nrun;\n",
      {});
  // The texts follow the log and not the program: the warning from the CONTRAST statement comes
  // before the refusal of the ESTIMATE statement, although ESTIMATE is written first. Each message
  // is followed by the note that gives the number of columns of its own effect.
  expect_in_order(estimate.report.log,
                  {"WARNING: More values are given for the effect passengerClass than it has coefficients; only the "
                   "first 2 are used.",
                   "NOTE: The effect passengerClass has 2 design columns under its CLASS coding;",
                   "ESTIMATE: the effect SEX takes at most 1 coefficient, not 2; the statement is not run.",
                   "NOTE: The effect sex has 1 design column under its CLASS coding; PARAM=GLM takes one coefficient "
                   "per level, and PARAM=REF one per level other than the reference."},
                  "the log");
  // Under PARAM=GLM the same coefficients are the effect's own.
  const RunOutput glm = run_in_work(
      "proc pelkanor data=newcomer_habits;\n class sex passengerClass / param=glm;\n"
      " model survived(event='yes') = sex passengerClass;\n estimate 'x' sex -1 1;\n"
      " contrast 'y' passengerClass 1 -1 0;\nrun;\n",
      {});
  // With a column per level, sex takes two values and passengerClass three, which is what the
  // statements give. The fragments leave out the effect names, so a message about either effect
  // would be caught.
  for (const char* absent : {"design column", "takes at most", "More values"}) {
    EXPECT_EQ(glm.report.log.find(absent), std::string::npos) << glm.report.log;
  }
}

// BY on a file not sorted by its variable says how to sort it, in R and
// pandas too;
// a bare ROC statement says that it is the intercept-only model.
TEST(NewcomerMessages, UnsortedByAndBareRocSayWhatTheyAre) {
  // The rows of newcomer_habits are not in order of sex, and this test depends on that: a fixture
  // sorted by sex would run through and print none of these messages.
  const RunOutput by = run_in_work(
      "proc pelkanor data=newcomer_habits;\n by sex;\n model survived(event='yes') = age;\nrun;\n", {});
  // Unsorted data stop the step; they are not sorted on the user's behalf.
  EXPECT_EQ(by.report.exit_status, 2) << by.report.log;
  // The note repeats the variable as the program writes it, sex, inside the R and pandas calls,
  // since names are case-sensitive there, while the error before it has SEX in capitals. Both
  // calls state where missing values go, because the default of either would put them last.
  expect_in_order(by.report.log,
                  {"is not sorted in ascending sequence of the BY variable SEX",
                   "NOTE: Sort the rows by the BY variables first, in byte order (\"B\" before \"a\") with missing "
                   "values first; in R: d[order(d$sex, na.last = FALSE, method = \"radix\"), ] (a plain order() puts "
                   "\"a\" before \"B\" and missing values last); in pandas: d.sort_values([\"sex\"], "
                   "na_position=\"first\") (its default puts missing values last)."},
                  "the log");
  // Two ROC statements, one bare and one with an effect, so the run shows both that the bare one
  // is remarked on and that the other is not. The bare one has no label and is reported as ROC1.
  const RunOutput roc = run_in_work(
      "proc pelkanor data=newcomer_habits;\n model survived(event='yes') = age;\n roc;\n roc 'age' age;\nrun;\n", {});
  // A ROC model without effects is allowed, so the run ends with 0 and the remark is a note.
  EXPECT_EQ(roc.report.exit_status, 0) << roc.report.log;
  // Held in a variable because its length is needed below, to search the rest of the log.
  const std::string note = "NOTE: The ROC model ROC1 has no effects: it is the intercept-only model (with the offset, "
                           "if any), whose area under the curve is 0.5 without an offset. PLOTS=ROC draws the fitted "
                           "model's curve.";
  expect_in_order(roc.report.log, {note}, "the log");
  // Looks for a second remark behind the first. The note contains "has no effects" itself, so the
  // search has to start after its last character. If the note is missing, npos plus the length
  // wraps to the length less one, a small valid position, and the check before this one has the
  // failure to report.
  EXPECT_EQ(roc.report.log.find("has no effects", roc.report.log.find(note) + note.size()), std::string::npos)
      << roc.report.log;
}

// One step's log has no step heading.
TEST(NewcomerMessages, OneStepHasNoStepHeading) {
  // The counterpart of the slip with several steps, where each step is announced by its number,
  // its line and its PROC statement.
  const RunOutput run = run_in_work("proc pelkanor data=newcomer_habits;\n model survived(event='yes') = age;\nrun;\n", {});
  EXPECT_EQ(run.report.exit_status, 0) << run.report.log;
  // Only the beginning that the headings share is searched for, so a heading with any number or
  // statement text would be caught.
  EXPECT_EQ(run.report.log.find("-- Step"), std::string::npos) << run.report.log;
}

// The truncated FREQ values count as their integer parts: 66 is the sum of
// the floors of f.
TEST(NewcomerMessages, TruncatedFrequenciesSumTheirIntegerParts) {
  // The values of f are truncated before they count: 2.7 would count as 2, and a value between 0
  // and 1 becomes 0 and takes its row out of the analysis. Both effects show in the table of
  // observation counts.
  const RunOutput run =
      run_in_work("proc pelkanor data=newcomer_habits;\n freq f;\n model survived(event='yes') = age;\nrun;\n", {});
  // The numbers are read from the report's table and not from the printed listing, so they do not
  // depend on its layout.
  const auto& nobs = run.report.table("NObs");
  // 40 rows less the 10 whose frequency lies between 0 and 1. The row is found by its label, so
  // its place in the table does not matter.
  EXPECT_EQ(number(nobs, find_row(nobs, "Label", "Number of Observations Used"), "N"), 30);
  // Summing the values first and truncating the total afterwards would give a different number, so
  // this tells truncation row by row from truncation of the sum.
  EXPECT_EQ(number(nobs, find_row(nobs, "Label", "Sum of Frequencies Used"), "N"), 66);
}

// ODDSRATIO, CLODDS= and CLPARM= tables with both kinds of limits share the
// two-line header of the Odds Ratio Estimates table, keep within
// LINESIZE=80, and keep the long labels for tools; the log-scale plot's
// ticks read 10, 100.
TEST(NewcomerMessages, LimitTablesFitTheLineSizeAndLogTicksArePlain) {
  // One program asks for Wald and profile-likelihood limits in all three places that offer them:
  // CLODDS= and CLPARM= on the MODEL statement and CL= on the ODDSRATIO statements. UNITS makes
  // the odds ratio of age one per 10, and LOGBASE=10 gives the plot the axis whose ticks are
  // looked at in the end.
  const RunOutput run = run_in_work(
      "proc pelkanor data=newcomer_habits plots(only)=oddsratio(logbase=10);\n class sex / param=ref;\n"
      " model survived(event='yes') = sex age / clodds=both clparm=both;\n"
      " oddsratio sex / cl=both;\n oddsratio age / cl=both;\n units age=10;\nrun;\n",
      {}, "-o LINESIZE=80");
  const Report& r = run.report;
  // Fatal, unlike the status checks of the other tests: the tables and the plot below exist only
  // if the run succeeded, and reading them after a failure would bury the cause.
  ASSERT_EQ(r.exit_status, 0) << r.log;
  size_t start = 0;
  // Goes through the listing line by line. For "ab\ncd" it checks "ab" from 0 and "cd" from 3. A
  // last line without a line break is still checked, and after a final line break start equals the
  // size and the loop ends.
  while (start < r.listing.size()) {
    const size_t end = r.listing.find('\n', start);
    // When no line break follows, the length passed is npos, which substr takes as up to the end.
    // Subtracting start from npos would be wrong only in meaning, not in result, but the case is
    // spelled out.
    const std::string line = r.listing.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The length is counted in bytes without the line break, so a line of exactly 80 passes.
    // Titles, notes and tables are all included, not just the odds-ratio tables.
    EXPECT_LE(line.size(), 80u) << line;
    // Steps over the line break, or to the end of the listing when there was none; either way
    // start grows and the loop cannot stall.
    start = end == std::string::npos ? r.listing.size() : end + 1;
  }
  // Three requests times two kinds of limits: the OddsRatios pair from the ODDSRATIO statements,
  // the CLodds pair from CLODDS=BOTH and the Clparm pair from CLPARM=BOTH.
  for (const char* name : {"OddsRatiosWald", "OddsRatiosPL", "CLoddsWald", "CLoddsPL", "ClparmWald", "ClparmPL"}) {
    SCOPED_TRACE(name);
    const auto& t = r.table(name);
    // The place of the column differs between tables, since some have a unit column and others do
    // not, so it is looked up by name. A negative place means that there is no such column, and
    // the fatal check after it keeps that from being used as an index.
    const int lower = column(t, "LowerCL");
    ASSERT_GE(lower, 0);
    // A tool that reads the report sees one label per column and no header row above it, so the
    // label has to say by itself which limit it is. The label is tested in two pieces, which
    // leaves the words between and around them free.
    EXPECT_NE(t["columns"][static_cast<size_t>(lower)]["label"].text.find("Lower"), std::string::npos);
    EXPECT_NE(t["columns"][static_cast<size_t>(lower)]["label"].text.find("Confidence Limit"), std::string::npos)
        << t["columns"][static_cast<size_t>(lower)]["label"].text;
  }
  // The rows of the listing's headers, ending at the columns' own headers.
  expect_in_order(r.listing,
                  {"Odds Ratio Estimates and Wald Confidence Intervals\n", "95% Wald\n", "Confidence Limits\n",
                   "Point  -----------------\n", "Effect              Unit  Estimate    Lower     Upper\n",
                   "sex female vs male     1   25.2728",
                   "Odds Ratio Estimates and Profile-Likelihood Confidence Intervals\n", "95% Profile-\n",
                   "Likelihood\n", "Confidence Limits\n", "Point  -----------------\n",
                   "Effect              Unit  Estimate    Lower     Upper\n",
                   "Parameter Estimates and 95% Profile-Likelihood Confidence Intervals\n", "95% Profile-\n",
                   "Likelihood\n", "Confidence Limits\n", "-----------------\n",
                   "Parameter          Estimate     Lower    Upper\n",
                   "Parameter Estimates and 95% Wald Confidence Intervals\n", "95% Wald\n", "Confidence Limits\n",
                   "-----------------\n", "Parameter          Estimate     Lower    Upper\n",
                   "Odds Ratio Estimates and 95% Profile-Likelihood Confidence Intervals\n", "95% Profile-\n",
                   "Likelihood\n", "Confidence Limits\n", "-----------------\n",
                   "Effect              Unit  Estimate    Lower     Upper\n",
                   "Odds Ratio Estimates and 95% Wald Confidence Intervals\n", "95% Wald\n", "Confidence Limits\n",
                   "-----------------\n", "Effect              Unit  Estimate    Lower     Upper\n"},
                  "the listing");
  // The blank at the end matters: the heading "Confidence Limits" has an "s" in that place and
  // does not match, while a long label such as one ending in "Confidence Limit" and followed by
  // padding would. This shows that the long labels stay out of the printed tables.
  EXPECT_EQ(r.listing.find("Confidence Limit "), std::string::npos);
  // The HTML output breaks the shared heading at the same places as the listing does, with a
  // line-break element for each new line.
  EXPECT_NE(run.html.find("95% Profile-<br>Likelihood<br>Confidence Limits"), std::string::npos);
  // The odds ratios run from 0.46 to 198: ticks at 1, 10 and 100.
  EXPECT_NE(run.html.find(">10</text>"), std::string::npos);
  // Needed beside the check for 10, as neither text contains the other: each is held between the
  // closing sign of its tag and the start of the end tag.
  EXPECT_NE(run.html.find(">100</text>"), std::string::npos);
  // A tick in exponent form, 1e+01 or 1e+02, would contain this text. The search covers the whole
  // page, so numbers in its tables are held to the same rule.
  EXPECT_EQ(run.html.find("e+0"), std::string::npos);
}
