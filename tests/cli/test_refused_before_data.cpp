// What a user coming from R meets when a statement is refused before the
// data are read: an optimisation technique written as the MODEL statement's
// TECHNIQUE= points to NLOPTIONS and NLO; a name longer than 32 characters
// gives the name its CSV column is read under (and that name works); R's
// forms after the first syntax error of a MODEL statement each get their
// note.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/cli/log_check.h"

namespace {

struct RefusedCase {
  const char* name;
  const char* program;
  std::map<std::string, std::string> files;
  int exit_status;
  std::vector<std::string> in_log;  // in this order
  std::vector<std::string> not_in_log;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedBeforeData : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedBeforeData, InTheLog) {
  const RefusedCase& c = GetParam();
  qor_cli_test::expect_log(c.program, c.files, c.exit_status, c.in_log, c.not_in_log);
}

// A CSV file whose second column has a name of 33 characters.
const std::map<std::string, std::string> kLongName = {
    {"coeur.csv",
     "event,age_at_baseline_examination_years\n0,41\n1,63\n0,38\n1,57\n0,45\n1,52\n0,60\n1,49\n0,44\n1,66\n"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedBeforeData,
    ::testing::Values(
        RefusedCase{"technique_quanew_on_model",
                     "proc pelkanor data=birthwt;\n  model low(event='1') = age lwt / nlo technique=quanew;\nrun;\n",
                     {}, 2,
                     {"ERROR: Line 2, column 50: Syntax error at \"quanew\" in the MODEL statement: TECHNIQUE= of the MODEL "
                      "statement takes FISHER or NEWTON; QUANEW is a technique of the optimisation bridge: write NLO among "
                      "the MODEL options and TECHNIQUE=QUANEW on the NLOPTIONS statement (NLOPTIONS TECHNIQUE=QUANEW;)."},
                     {"expected one of"}},
        RefusedCase{"technique_short_form_on_model",
                     "proc pelkanor data=birthwt;\n  model low(event='1') = age lwt / tech=cg;\nrun;\n", {}, 2,
                     {"CG is a technique of the optimisation bridge: write NLO among the MODEL options and TECHNIQUE=CG on "
                      "the NLOPTIONS statement"},
                     {}},
        // What the message advises runs.
        RefusedCase{"technique_quanew_on_nloptions",
                     "proc pelkanor data=birthwt;\n  model low(event='1') = age lwt / nlo;\n  nloptions technique=quanew;\nrun;\n",
                     {}, 0, {}, {"ERROR", "WARNING"}},
        // An unknown MODEL technique that is not the bridge's keeps the plain list.
        RefusedCase{"technique_unknown",
                     "proc pelkanor data=birthwt;\n  model low(event='1') = age lwt / technique=irls;\nrun;\n", {}, 2,
                     {"Syntax error at \"irls\" in the MODEL statement; expected one of: FISHER, NEWTON."},
                     {"optimisation bridge"}},
        RefusedCase{"name_longer_than_32",
                     "proc pelkanor data=coeur;\n  model event(event='1') = age_at_baseline_examination_years;\nrun;\n",
                     kLongName, 2,
                     {"The name age_at_baseline_examination_years is longer than 32 characters. A CSV column of that name "
                      "is read under its first 32 characters, age_at_baseline_examination_year."},
                     {}},
        RefusedCase{"name_cut_to_32_is_read",
                     "proc pelkanor data=coeur;\n  model event(event='1') = age_at_baseline_examination_year;\nrun;\n",
                     kLongName, 0, {"age_at_baseline_examination_year"}, {"ERROR"}},
        // The error at the "," of poly(lwt, 2), then a note for each of R's
        // forms in the statement, those after the error too, each once.
        RefusedCase{"r_forms_after_the_error",
                     "proc pelkanor data=birthwt;\n"
                     "  model low(event='1') = poly(lwt, 2) age factor(race) log(age) lwt^2 as.factor(smoke);\nrun;\n",
                     {}, 2,
                     {"Syntax error at \",\"", "NOTE: R's poly(x, 2) is a constructed effect",
                      "NOTE: R's factor(x) and as.factor(x) are written CLASS x",
                      "NOTE: Expressions such as log(x), I(x^2) or y>0 are not computed in a program"},
                     {"NOTE: R's factor(x) and as.factor(x) are written CLASS x: name x in a CLASS statement before the "
                      "MODEL statement and x among the effects (PARAM=REF REF=FIRST gives R's treatment contrasts).\nNOTE: "
                      "R's factor(x)"}},
        // Only the MODEL statement's effects: a later statement's calls are
        // not read as R's forms.
        RefusedCase{"r_forms_in_the_model_statement_only",
                     "proc pelkanor data=birthwt;\n  model low(event='1') = age, lwt;\n  units age=factor(2);\nrun;\n", {}, 2,
                     {"Syntax error at \",\""}, {"R's factor(x)", "Expressions such as"}}));

}  // namespace
