// Steps on CSV files as R writes them: write.csv's unquoted NA among quoted
// texts (and readr's form, texts unquoted) is missing, so the model uses
// glm's rows; write.csv(df) with its row-name column and a dotted name
// opens, renamed with NOTEs, or with the names as written under
// VALIDVARNAME=ANY. Expected values: tests/reference/r_csv_files.R.
#include <filesystem>
#include <string>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

// Runs the program in a fresh WORK holding the named data files.
Report run_in_work(const std::string& program, std::initializer_list<const char*> files) {
  const std::string dir = qor_test::make_temp_dir();
  for (const char* f : files)
    std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/" + f, dir + "/" + f);
  qor_test::write_file(dir + "/p.vrel", program);
  Report r = run_with_report(dir + "/p.vrel", dir, dir + "/report.json");
  std::filesystem::remove_all(dir);
  return r;
}

double estimate_of(const qor_json::Value& t, const char* variable, const char* level, const char* column) {
  for (size_t r = 0; r < t["rows"].size(); ++r)
    if (text(t, r, "Variable") == variable && (*level == '\0' || text(t, r, "ClassVal0") == level))
      return number(t, r, column);
  ADD_FAILURE() << "no row " << variable << " " << level;
  return NAN;
}

}  // namespace

TEST(RCsvFiles, UnquotedNaTextsAreMissingAsInGlm) {
  for (const char* file : {"bw_na2", "bw_na2_readr"}) {
    SCOPED_TRACE(file);
    const Report r = run_in_work(std::string("proc pelkanor data=") + file +
                                     ";\n class race / param=ref ref=first;\n model low(event='1') = lwt race;\nrun;\n",
                                 {(std::string(file) + ".csv").c_str()});
    ASSERT_EQ(r.exit_status, 0) << r.log;
    const auto& nobs = r.table("NObs");
    EXPECT_EQ(number(nobs, find_row(nobs, "Label", "Number of Observations Read"), "N"), 189);
    EXPECT_EQ(number(nobs, find_row(nobs, "Label", "Number of Observations Used"), "N"), 173);
    const auto& levels = r.table("ClassLevelInfo");
    EXPECT_EQ(levels["rows"].size(), 3u);
    EXPECT_LT(find_row(levels, "Value", "NA"), 0);
    // glm(low ~ lwt + race, binomial) with race relevelled to black; the
    // fit stops at GCONV, a little before glm's.
    const auto& est = r.table("ParameterEstimates");
    expect_close(estimate_of(est, "lwt", "", "Estimate"), -0.0122974563, "lwt", 1e-4);
    expect_close(estimate_of(est, "lwt", "", "StdErr"), 0.006446533051, "lwt SE", 1e-4);
    expect_close(estimate_of(est, "race", "other", "Estimate"), -0.7347598470, "other", 1e-4);
    expect_close(estimate_of(est, "race", "white", "Estimate"), -1.1683329811, "white", 1e-4);
    expect_close(estimate_of(est, "race", "white", "StdErr"), 0.518934756885, "white SE", 1e-4);
  }
}

// write.csv(infert): "" names the row names, pooled.stratum a column. The
// renamed column is used by its new name, or by its own under ANY (a name
// literal); the fit is clogit's (method = "exact").
TEST(RCsvFiles, WriteCsvWithRowNamesAndDottedNamesOpens) {
  const struct {
    const char* what;
    const char* program;
    bool renamed;
  } cases[] = {
      {"renamed", "proc pelkanor data=infert_rn;\n strata pooled_stratum;\n model case(event='1') = spontaneous induced;\nrun;\n",
       true},
      {"any", "options validvarname=any;\nproc pelkanor data=infert_rn;\n strata 'pooled.stratum'n;\n"
              " model case(event='1') = spontaneous induced;\nrun;\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Report r = run_in_work(c.program, {"infert_rn.csv"});
    ASSERT_EQ(r.exit_status, 0) << r.log;
    EXPECT_NE(r.log.find("infert_rn.csv, line 1, column 1: the first column has no name (as R's write.csv "
                         "writes its row names); it is read as the variable X."),
              std::string::npos)
        << r.log;
    const std::string rename = "column 9: the variable name \"pooled.stratum\" is not a valid name; the column is read "
                               "as the variable pooled_stratum.";
    EXPECT_EQ(r.log.find(rename) != std::string::npos, c.renamed) << r.log;
    const auto& est = r.table("ParameterEstimates");
    expect_close(estimate_of(est, "spontaneous", "", "Estimate"), 2.027885200, "spontaneous", 1e-4);
    expect_close(estimate_of(est, "spontaneous", "", "StdErr"), 0.3460100077, "spontaneous SE", 1e-4);
    expect_close(estimate_of(est, "induced", "", "Estimate"), 1.426510319, "induced", 1e-4);
    expect_close(estimate_of(est, "induced", "", "StdErr"), 0.3502750818, "induced SE", 1e-4);
  }
}

// Files the reader refuses or reads otherwise than a glance suggests: an
// empty name past the first column, and "+-1", a text like "--1" (the
// column turns character, and the NOTE says where).
TEST(RCsvFiles, EmptyNamesAndDoubleSignsAreNamed) {
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/e.csv", "y,,x\n1,2,3\n0,1,2\n");
  qor_test::write_file(dir + "/s.csv", "y,x\n1,2\n0,+-1\n1,3\n");
  const struct {
    const char* data;
    const char* message;
  } cases[] = {
      {"e", "/e.csv, line 1, column 2: the header has an empty variable name: name the column in the header "
            "row."},
      {"s", "/s.csv, line 3, column 2: variable x is read as character: the value \"+-1\" among its numbers "
            "is not a number."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    qor_test::write_file(dir + "/p.vrel", std::string("proc pelkanor data=") + c.data + ";\n model y = x;\nrun;\n");
    const qor_test::RunResult r = qor_test::run_vrel("--work " + dir + " " + dir + "/p.vrel");
    EXPECT_EQ(r.exit_status, 2) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  std::filesystem::remove_all(dir);
}

// Under VALIDVARNAME=ANY a data set the run writes is read back by a later
// step with its names as written; a name that starts with a blank, which
// the reader's trimmed header could not give back, is refused when the
// output is defined.
TEST(RCsvFiles, NamesKeptUnderAnyAreReadBack) {
  const std::string model = "proc pelkanor data=infert_rn;\n model case(event='1') = spontaneous induced;\n";
  const Report kept = run_in_work("options validvarname=any;\n" + model +
                                      " output out=o p='p hat'n xbeta='x.b'n;\nrun;\n"
                                      "proc pelkanor data=o;\n model case(event='1') = 'x.b'n;\nrun;\n",
                                  {"infert_rn.csv"});
  ASSERT_EQ(kept.exit_status, 0) << kept.log;
  EXPECT_EQ(kept.log.find("ERROR"), std::string::npos) << kept.log;

  const Report refused =
      run_in_work("options validvarname=any;\n" + model + " output out=o p=' p'n;\nrun;\n", {"infert_rn.csv"});
  EXPECT_EQ(refused.exit_status, 2) << refused.log;
  EXPECT_NE(refused.log.find("ERROR: \" p\" is not a valid variable name for data set WORK.O."), std::string::npos)
      << refused.log;
}
