// What the MODEL and TEST statements say about the names an R user writes:
// _NUMERIC_ leaves out the OFFSET= variable with the other roles; a TEST
// name that is an effect, the beginning of parameter names or a crossing
// written with "*" is pointed to its parameters; the text columns among the
// effects are named in one ERROR. Each case is a program on
// tests/programs/data/model_names.csv (made by tests/reference/model_names.R,
// which also gives the estimates R's glm finds), the log texts it must
// print in order and the texts it must not.
#include <functional>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

struct Case {
  const char* what;
  std::string program;
  int exit;
  std::vector<std::string> log;     // in this order
  std::vector<std::string> absent;  // from the log
  std::function<void(const Report&)> numbers = nullptr;
};

const std::string kStep = "proc pelkanor data=model_names;\n";
const std::string kTestModel = " class g(ref='west');\n model y(event='1') = g x1 x2 x1*x1 x1*g;\n";
const std::string kNotAParameter = "ERROR: The name ";

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // The offset would otherwise enter as an effect of its own, which the
      // step refuses; left out, the fit is R's glm(y ~ x1 + x2, offset = off,
      // weights = f).
      {"_NUMERIC_ leaves out the OFFSET= variable with the other roles",
       kStep + " freq f;\n model y(event='1') = _numeric_ / offset=off gconv=1e-12;\nrun;\n",
       0,
       {"NOTE: Variables left out of the MODEL statement's _NUMERIC_: X (R's row names, the column whose header was "
        "empty), y (the response), off (the OFFSET= variable), f (the FREQ variable)."},
       {"cannot also be an explanatory effect", "ERROR"},
       [](const Report& r) {
         const qor_json::Value& t = r.table("ParameterEstimates");
         const char* names[] = {"Intercept", "x1", "x2"};
         const double expected[3][2] = {{0.154507793462, 0.142696919696},
                                        {0.979231001134, 0.157108152574},
                                        {0.273687383072, 0.247222205486}};
         for (size_t k = 0; k < 3; ++k) {
           const int row = find_row(t, "Variable", names[k]);
           ASSERT_GE(row, 0) << names[k];
           EXPECT_NEAR(number(t, static_cast<size_t>(row), "Estimate"), expected[k][0], 1e-7) << names[k];
           EXPECT_NEAR(number(t, static_cast<size_t>(row), "StdErr"), expected[k][1], 1e-7) << names[k];
         }
         for (const char* name : {"off", "f", "X", "y"}) {
           const int row = find_row(t, "Variable", name);
           // The offset's own row is the offset's: DF 0, estimate 1.
           if (std::string(name) == "off" && row >= 0) EXPECT_EQ(number(t, static_cast<size_t>(row), "DF"), 0);
           else EXPECT_LT(row, 0) << name;
         }
       }},
      {"the OFFSET= variable named beside _NUMERIC_ is an effect, which the step refuses",
       kStep + " model y(event='1') = off _numeric_ / offset=off;\nrun;\n",
       2,
       {"The OFFSET= variable off cannot also be an explanatory effect of its own."},
       {"(the OFFSET= variable)"}},
      // TEST g = 0 as car::linearHypothesis names them: gnorth, gsouth.
      {"a CLASS effect's name in TEST lists its parameters before any nearest name",
       kStep + kTestModel + " test g = 0;\nrun;\n",
       2,
       {kNotAParameter + "g in TEST statement 1 is not a parameter of the model; g is an effect; its parameters are "
                         "gnorth, gsouth."},
       {"nearest"}},
      {"a crossing's name without \"*\" lists its parameters, and the name of a labelled statement too",
       kStep + kTestModel + " test x1_x1 = 0, gnorth = 0;\n both: test x1g = 0;\nrun;\n",
       2,
       {kNotAParameter + "x1_x1 in TEST statement 1 is not a parameter of the model; x1*x1 is an effect; its "
                         "parameter is x1x1.",
        kNotAParameter + "x1g in the TEST statement both is not a parameter of the model; x1*g is an effect; its "
                         "parameters are gnorthx1, gsouthx1."},
       {"nearest"}},
      {"a name that begins parameter names lists them",
       kStep + kTestModel + " test gn = 0;\n test x = 0;\nrun;\n",
       2,
       {kNotAParameter + "gn in TEST statement 1 is not a parameter of the model; the parameter names that begin "
                         "with gn are gnorth, gnorthx1.",
        kNotAParameter + "x in TEST statement 2 is not a parameter of the model; the parameter names that begin with "
                         "x are x1, x2, x1x1."},
       {"nearest"}},
      // Equal to a parameter's name but for case and "_": the nearest name,
      // not a beginning; a reference level has no parameter.
      {"a name equal to a parameter's but for \"_\", and a reference level, keep their messages",
       kStep + kTestModel + " test g_North = 0;\n test gwest = 0;\nrun;\n",
       2,
       {kNotAParameter + "g_North in TEST statement 1 is not a parameter of the model; the nearest parameter name is "
                         "gnorth.",
        kNotAParameter + "gwest in TEST statement 2 is not a parameter of the model; the reference level west of the "
                         "CLASS variable g has no parameter."},
       {"begin with"}},
      {"a crossing written with \"*\" in TEST points to the name without it",
       kStep + kTestModel + " test x1*x1 = 0;\nrun;\n",
       2,
       {"Syntax error at \"*\" in the TEST statement: a parameter is named without \"*\": write x1x1 for the "
        "crossing x1*x1 (where a CLASS variable is crossed, the error for that name lists the parameters, one per "
        "level); a coefficient is written before the name, as in 2*x1."},
       {}},
      {"a coefficient before a name is not a crossing",
       kStep + kTestModel + " test 2*x1 = x2;\nrun;\n",
       0,
       {},
       {"ERROR"}},
      // wa_churn's contract, payment_method, ...: one run names them all.
      {"the text columns among the effects are named in one ERROR with the CLASS statement",
       kStep + " model y(event='1') = x1 contract x2 x1*payment;\nrun;\n",
       2,
       {"The variables contract and payment are character variables and cannot be used as continuous variables: "
        "name them in a CLASS statement before the MODEL statement (CLASS contract payment;)."},
       {"Variable contract is a character variable", "Variable payment is a character variable",
        "A character variable in an effect must be a CLASS variable"}},
      {"three text columns, one of dates, after options, and in a CLASS statement after MODEL",
       kStep + " model y(event='1') = contract payment signup / link=probit;\n class contract;\nrun;\n",
       2,
       {"The variables contract, payment and signup are character variables and cannot be used as continuous "
        "variables: name them in a CLASS statement before the MODEL statement (CLASS contract payment signup;).",
        "NOTE: A column of dates or times is read as text"},
       {"Variable contract is a character variable"}},
      {"one text column keeps its message and the rule",
       kStep + " model y(event='1') = x1 contract;\nrun;\n",
       2,
       {"Variable contract is a character variable and cannot be used as a continuous variable.",
        "NOTE: A character variable in an effect must be a CLASS variable, and the CLASS statement must come before "
        "the MODEL statement."},
       {"The variables"}},
  };
  return all;
}

}  // namespace

class ModelNames : public ::testing::TestWithParam<size_t> {};

TEST_P(ModelNames, SaysWhatTheNamesStandFor) {
  const Case& c = cases()[GetParam()];
  SCOPED_TRACE(c.what);
  const WorkRun run = run_in_fresh_work(c.program, {"model_names.csv"}, {});
  const Report& r = run.report;
  EXPECT_EQ(r.exit_status, c.exit) << r.log;
  expect_in_order(r.log, c.log, "the log");
  for (const std::string& t : c.absent) EXPECT_EQ(r.log.find(t), std::string::npos) << t << "\n" << r.log;
  if (c.numbers) c.numbers(r);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModelNames, ::testing::Range<size_t>(0, cases().size()));
