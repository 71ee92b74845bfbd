// BY steps in which one group fails (no usable row, an effect selection
// that keeps nothing in a conditional model, no conditional column left,
// Williams' estimation, the starting values of INEST=, a conditional
// likelihood the fit cannot start from, a start where the information
// vanishes, the link's derivatives or a category probability fail, the
// information overflows, a guarded computation overflows), with and
// without STRATA: the failing group ends alone, also when it comes first. The step fails with the status of a refused group, every
// output data set is written, each good group's rows are those of the same
// group run alone, and the failed group's rows are there with their
// statistics missing (no OUTEST= or OUTMODEL= rows for it). One good
// group's estimate per case against R: tests/reference/by_failures_reference.R,
// quoted as "## <tag>".
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

struct Csv : qor_test::CsvData {
  std::string at(size_t row, const std::string& name) const {
    const int c = column(name);
    return c < 0 || row >= rows.size() || static_cast<size_t>(c) >= rows[row].size() ? "" : rows[row][c];
  }
};

bool missing_text(const std::string& v) { return v.empty() || v == "." || (v.size() == 2 && v[0] == '.'); }

struct StepRun {
  Report report;
  std::map<std::string, Csv> sets;  // output data sets written, by name
};

// Runs `program` with WORK holding the data file `data` (under the name
// "d", restricted to the rows whose `by` value is `only` unless it is
// empty, the rows whose `by` value is `first` ahead of the others) and the
// extra files; reads back the named output data sets.
StepRun run_step(const std::string& program, const std::string& data, const std::string& by, const std::string& only,
                 const std::map<std::string, std::string>& extra, const std::vector<std::string>& outputs,
                 const std::string& first = "") {
  namespace fs = std::filesystem;
  const std::string work = qor_test::make_temp_dir();
  const Csv input{qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/" + data + ".csv")};
  std::string text;
  for (size_t k = 0; k < input.header.size(); ++k) text += (k ? "," : "") + input.header[k];
  text += "\n";
  for (const bool leading : {true, false})
    for (size_t i = 0; i < input.rows.size(); ++i) {
      if ((!only.empty() && input.at(i, by) != only) || (input.at(i, by) == first) != leading) continue;
      for (size_t k = 0; k < input.rows[i].size(); ++k) text += (k ? "," : "") + input.rows[i][k];
      text += "\n";
    }
  qor_test::write_file(work + "/d.csv", text);
  for (const auto& [name, body] : extra) qor_test::write_file(work + "/" + name, body);
  qor_test::write_file(work + "/prog.vrel", program);
  StepRun run;
  run.report = run_with_report(work + "/prog.vrel", work, work + "/report.json");
  for (const std::string& name : outputs)
    if (fs::exists(work + "/" + name + ".csv")) run.sets[name] = {qor_test::read_csv(work + "/" + name + ".csv")};
  fs::remove_all(work);
  return run;
}

std::vector<std::vector<std::string>> group_rows(const Csv& t, const std::string& by, const std::string& group) {
  std::vector<std::vector<std::string>> out;
  const int c = t.column(by);
  for (const auto& row : t.rows)
    if (c >= 0 && static_cast<size_t>(c) < row.size() && row[c] == group) out.push_back(row);
  return out;
}

struct Case {
  std::string name;
  std::string data, by;
  std::string statements;  // every statement of the step between BY and RUN
  bool strata;             // a conditional analysis: OUTPUT and OUTEST= only
  std::string good, failed;  // BY values of a good group and of the failing group
  std::string error;         // the failing group's ERROR
  std::map<std::string, std::string> extra;  // INEST= files
  std::string proc_options;                  // INEST= and the like
  std::string parameter;                     // an OUTEST= column of the good group ...
  double expected;                           // ... and R's value of it
  bool failing_first = false;                // the failing group's rows first (BY ... NOTSORTED)
};

// The ERROR and NOTE of an overflow in a guarded BLAS routine.
std::string overflow_in(const std::string& routine) {
  return "rescaling them may help.\nNOTE: The computation that failed: floating-point overflow in " + routine +
         " (exception 0xC0000091).";
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // ## bwtxr: every low of smoke = 1 is missing.
      {"no usable row (STRATA)", "by_bwtxr", "smoke", "strata ptl;\n model low = lwt10 / gconv=1e-12;", true, "0", "1",
       "ERROR: No valid observations are found", {}, "", "lwt10", 0.22890449883},
      {"no usable row", "by_bwtxr", "smoke", "model low = lwt10 / gconv=1e-12;", false, "0", "1",
       "ERROR: No valid observations are found", {}, "", "lwt10", 0.238863715221},
      // ## cs3b: in bg=2 the forward selection enters nothing.
      {"the selection keeps no effect (STRATA)", "by_cs3b", "bg",
       "strata st; class c / param=ref;\n model y(event='1') = c s / selection=forward slentry=0.3 gconv=1e-12;", true,
       "1", "2", "ERROR: The effect selection kept no effect, and the conditional (STRATA) analysis needs", {}, "", "cp",
       -1.53471174803},
      // ## strata_constant: in g=2, x is constant within every stratum.
      {"no column is left (STRATA)", "by_strata_constant", "g", "strata st;\n model y(event='1') = x / gconv=1e-12;",
       true, "1", "2", "ERROR: No explanatory column is left in the conditional model.", {}, "", "x", 0.535942827886},
      // esoph without the youngest age class: the Williams iteration of
      // A=young does not converge.
      {"Williams' estimation fails", "by_esoc", "A",
       "class alcc;\n model r/n = alcc age tob / offset=off scale=williams;", false, "old", "young",
       "ERROR: The estimation of the Williams scale parameter did not converge.", {}, "", "", 0},
      // INEST= gives the second group a missing starting value.
      {"a group's starting values are missing", "by_bwtht", "ht", "model low = lwt10 / gconv=1e-12;", false, "0", "1",
       "ERROR: The starting values contain a missing or infinite value",
       {{"start.csv", "ht,Intercept,lwt10\n0,-1.5,0.2\n1,.,0.2\n"}}, " inest=start", "lwt10", 0.194097960182},
      {"a group's starting values are missing (STRATA)", "by_bwtht", "ht",
       "strata ptl;\n model low = lwt10 / gconv=1e-12;", true, "0", "1",
       "ERROR: The starting values contain a missing or infinite value", {{"start.csv", "ht,lwt10\n0,0.2\n1,.\n"}},
       " inest=start", "lwt10", 0.19947261967},
      // ## cso: in g=2 one stratum's offsets are +1e308 and -1e308.
      {"the conditional likelihood is not finite at the start (STRATA)", "by_cso", "g",
       "strata st;\n model y(event='1') = x / offset=off gconv=1e-12;", true, "1", "2",
       "ERROR: The conditional likelihood is not finite at the start of the fit", {}, "", "x", 0.0576580531035},
      // ## cs2: INEST= starts g=2 at x = 1e300, where every stratum's
      // conditional probabilities are 0 or 1.
      {"a start where the information vanishes (STRATA)", "by_cs2", "g",
       "strata st;\n model y(event='1') = x z / gconv=1e-12;", true, "1", "2",
       "ERROR: The information matrix is zero at the current estimates while the gradient is not",
       {{"start.csv", "g,x,z\n1,0,0\n2,1e300,0\n"}}, " inest=start", "x", 0.072927735964},
      // ## cs2 logit: the same start without STRATA, where every predicted
      // probability is 0 or 1.
      {"a start where the information vanishes", "by_cs2", "g", "model y(event='1') = x z / gconv=1e-12;", false, "1",
       "2", "ERROR: The information matrix is zero at the current estimates while the gradient is not",
       {{"start.csv", "g,Intercept,x,z\n1,0,0,0\n2,0,1e300,0\n"}}, " inest=start", "x", 0.072830299169},
      // ## cs2 cloglog: at that start (given to g=1, so that the group after
      // it is fitted as usual) the derivatives of the complementary log-log
      // link cannot be computed.
      {"the link's derivatives fail at the start", "by_cs2", "g", "model y(event='1') = x z / link=cloglog gconv=1e-12;",
       false, "2", "1", "ERROR: The derivatives of the link could not be computed at the estimates reached from the",
       {{"start.csv", "g,Intercept,x,z\n1,0,1e300,0\n2,0,0,0\n"}}, " inest=start", "x", 0.0736443975833},
      // ## cs2x: xb is x times 1e160 in g=2, so that the generalized logit's
      // information overflows; the good group's logits are those of y=0
      // against y=1.
      {"the information overflows", "by_cs2x", "g", "model y = xb z / link=glogit gconv=1e-12;", false, "1", "2",
       "ERROR: The gradient or information matrix has an infinite or missing value", {}, "", "xb", -0.072830299169},
      // ## cs2x cloglog: the cumulative complementary log-log of r started at
      // x = 1e300 in g=2 cannot compute a category probability.
      {"a category probability fails at the start", "by_cs2x", "g", "model r = x z / link=cloglog gconv=1e-12;", false,
       "1", "2", "ERROR: The starting values of the intercepts are not in increasing order: a category probability",
       {{"start.csv", "g,Intercept_0,Intercept_1,Intercept_2,x,z\n1,-1,0,1,0,0\n2,-1,0,1,1e300,0\n"}}, " inest=start",
       "x", -1.5083070929161},
      // ## cs2x probit: the cumulative probit from that start, where the
      // probabilities of the observed responses underflow (-2 log L too
      // large to hold, nothing can be swept).
      {"the probabilities underflow at the start", "by_cs2x", "g", "model r = x z / link=probit gconv=1e-12;", false,
       "1", "2", "ERROR: The information matrix is zero at the current estimates while the gradient is not",
       {{"start.csv", "g,Intercept_0,Intercept_1,Intercept_2,x,z\n1,-1,0,1,0,0\n2,-1,0,1,1e300,0\n"}}, " inest=start",
       "x", -1.52125618336},
  };
  return all;
}

// Groups whose information overflows in a guarded computation.
const std::vector<Case>& overflow_cases() {
  static const std::vector<Case> all = {
      // ## cs2x logit, probit binary, firth logit, firth cloglog, cumulative
      // logit: in g=2 the information of a binary or equal-slopes cumulative
      // fit, and of the score tests of FORWARD selection, overflows inside
      // the guarded BLAS update. The generalized logit (above),
      // adjacent-category and unequal-slopes fits meet the infinite
      // information in their own check.
      {"logit, Fisher scoring: the guarded update overflows", "by_cs2x", "g",
       "model y(event='1') = xb z / technique=fisher gconv=1e-12;", false, "1", "2", overflow_in("dsyrk"), {}, "",
       "xb", 0.072830299169},
      {"logit, Newton-Raphson: the guarded update overflows", "by_cs2x", "g",
       "model y(event='1') = xb z / technique=newton gconv=1e-12;", false, "1", "2", overflow_in("dsyrk"), {}, "",
       "xb", 0.072830299169},
      {"probit: the guarded update overflows", "by_cs2x", "g", "model y(event='1') = xb z / link=probit gconv=1e-12;",
       false, "1", "2", overflow_in("dsyrk"), {}, "", "xb", 0.0426627864657},
      {"FIRTH logit: the guarded update overflows", "by_cs2x", "g", "model y(event='1') = xb z / firth gconv=1e-12;",
       false, "1", "2", overflow_in("dsyrk"), {}, "", "xb", 0.0680828776446},
      {"FIRTH complementary log-log: the guarded update overflows", "by_cs2x", "g",
       "model y(event='1') = xb z / link=cloglog firth gconv=1e-12;", false, "1", "2", overflow_in("dsyrk"), {}, "",
       "xb", 0.0604552520339},
      {"cumulative logit, Fisher scoring: the guarded update overflows", "by_cs2x", "g",
       "model r = xb z / technique=fisher gconv=1e-12;", false, "1", "2", overflow_in("dsyrk"), {}, "", "xb",
       -2.65573323291},
      {"cumulative logit, Newton-Raphson: the guarded update overflows", "by_cs2x", "g",
       "model r = xb z / technique=newton gconv=1e-12;", false, "1", "2", overflow_in("daxpy"), {}, "", "xb",
       -2.65573323291},
      {"FORWARD selection: a score test's update overflows", "by_cs2x", "g",
       "model y(event='1') = xb z / selection=forward slentry=0.99 gconv=1e-12;", false, "1", "2",
       overflow_in("dsyrk"), {}, "", "xb", 0.072830299169},
      {"adjacent-category logit: the information overflows", "by_cs2x", "g",
       "model r = xb z / link=alogit gconv=1e-12;", false, "1", "2",
       "ERROR: The gradient or information matrix has an infinite or missing value", {}, "", "", 0},
      {"unequal slopes of z: the information overflows", "by_cs2x", "g", "model r = xb z / unequalslopes=z gconv=1e-12;",
       false, "1", "2", "ERROR: The gradient or information matrix has an infinite or missing value", {}, "", "", 0},
      {"logit, failing group first: the guarded update overflows", "by_cs2x", "g",
       "model y(event='1') = xb z / gconv=1e-12;", false, "1", "2", overflow_in("dsyrk"), {}, "", "xb",
       0.072830299169, true},
      {"cumulative logit, Newton-Raphson, failing group first: the guarded update overflows", "by_cs2x", "g",
       "model r = xb z / technique=newton gconv=1e-12;", false, "1", "2", overflow_in("daxpy"), {}, "", "xb",
       -2.65573323291, true},
  };
  return all;
}

std::string program_of(const Case& c) {
  std::string p = "proc pelkanor data=d outest=est" + std::string(c.strata ? "" : " outmodel=mod") + c.proc_options +
                  ";\n by " + c.by + (c.failing_first ? " notsorted" : "") + ";\n " + c.statements + "\n output out=o p=p;\n";
  if (!c.strata) p += " score data=d out=s;\n";
  return p + "run;\n";
}

// A report value as text, numbers to the last bit.
std::string json_text(const qor_json::Value& v) {
  switch (v.kind) {
    case qor_json::Value::kNull: return "null";
    case qor_json::Value::kBool: return v.boolean ? "true" : "false";
    case qor_json::Value::kNumber: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.17g", v.number);
      return buf;
    }
    case qor_json::Value::kString: return "\"" + v.text + "\"";
    case qor_json::Value::kArray: {
      std::string out = "[";
      for (const auto& item : v.items) out += json_text(item) + ",";
      return out + "]";
    }
    case qor_json::Value::kObject: {
      std::string out = "{";
      for (const auto& [key, item] : v.members) out += key + ":" + json_text(item) + ",";
      return out + "}";
    }
  }
  return "";
}

// The tables of the BY group whose `by` value is `value`, each as its name
// and rows, in output order.
std::vector<std::string> group_tables(const Report& r, const std::string& by, const std::string& value) {
  std::vector<std::string> out;
  const qor_json::Value& tables = r.json["tables"];
  for (size_t i = 0; i < tables.size(); ++i) {
    const qor_json::Value& t = tables[i];
    const qor_json::Value& v = t["by"][by];
    if ((v.kind == qor_json::Value::kString ? v.text : json_text(v)) == value)
      out.push_back(t["name"].text + " " + json_text(t["rows"]));
  }
  return out;
}

// The step failed with `status` (exit 2) and logged `error`.
::testing::AssertionResult step_failed(const Report& r, int status, const std::string& error) {
  if (r.exit_status != 2 || r.json.is_null() || r.step_status() != status || r.log.find(error) == std::string::npos)
    return ::testing::AssertionFailure() << "exit " << r.exit_status << ", expected status " << status << " and \""
                                         << error << "\"; log:\n" << r.log;
  return ::testing::AssertionSuccess();
}

// Each channel: the good group's tables and rows equal those of the group
// run alone; the failing group's OUTPUT and SCORE rows are there with
// missing statistics, and it has no OUTEST= or OUTMODEL= rows.
void check_failing_group(const Case& c) {
  {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> outputs =
        c.strata ? std::vector<std::string>{"o", "est"} : std::vector<std::string>{"o", "s", "est", "mod"};
    const StepRun all = run_step(program_of(c), c.data, c.by, "", c.extra, outputs, c.failing_first ? c.failed : "");
    const StepRun alone = run_step(program_of(c), c.data, c.by, c.good, c.extra, outputs);
    const Report& r = all.report;
    ASSERT_TRUE(step_failed(r, 108, c.error));
    EXPECT_EQ(r.log.find("was not replaced"), std::string::npos) << r.log;
    EXPECT_EQ(alone.report.exit_status, 0) << alone.report.log;
    EXPECT_EQ(group_tables(r, c.by, c.good), group_tables(alone.report, c.by, c.good));
    const Csv input{qor_test::read_csv(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/" + c.data + ".csv")};
    for (const std::string& name : outputs) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(all.sets.count(name) && alone.sets.count(name)) << r.log;
      const Csv& t = all.sets.at(name);
      EXPECT_EQ(t.header, alone.sets.at(name).header);
      const auto good = group_rows(t, c.by, c.good);
      EXPECT_FALSE(good.empty());
      EXPECT_EQ(good, group_rows(alone.sets.at(name), c.by, c.good));
      const auto failed = group_rows(t, c.by, c.failed);
      if (name == "est" || name == "mod") {
        EXPECT_TRUE(failed.empty());
        continue;
      }
      // One row per input row of the group, its statistics missing.
      EXPECT_EQ(failed.size(), group_rows(input, c.by, c.failed).size());
      std::vector<int> statistics;
      for (size_t k = 0; k < t.header.size(); ++k)
        if (t.header[k] == "p" || t.header[k].rfind("P_", 0) == 0) statistics.push_back(static_cast<int>(k));
      ASSERT_FALSE(statistics.empty());
      for (const auto& row : failed)
        for (int k : statistics) EXPECT_TRUE(missing_text(row[k])) << t.header[k] << " = " << row[k];
    }
    if (!c.parameter.empty()) {
      const Csv& est = all.sets.at("est");
      const int column = est.column(c.parameter);
      ASSERT_GE(column, 0) << c.parameter;
      const auto rows = group_rows(est, c.by, c.good);
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NEAR(std::stod(rows[0][column]), c.expected, 1e-5 * std::max(1.0, std::fabs(c.expected)));
    }
  }
}

}  // namespace

// Each way a group's fit cannot start or finish ends that group alone: one
// test per case.
class ByFailingGroup : public ::testing::TestWithParam<size_t> {};

TEST_P(ByFailingGroup, EndsAloneAndTheOthersKeepTheirRows) { check_failing_group(cases()[GetParam()]); }

INSTANTIATE_TEST_SUITE_P(Cases, ByFailingGroup, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return qor_test::param_name(cases()[info.param].name); });

// An overflow inside the BLAS guard (binary, equal-slopes cumulative,
// FIRTH, FORWARD's score tests) ends its group alone with the ERROR and the
// NOTE naming the routine, as the fits that meet the infinite information
// in their own check do; also when the failing group comes first. One test
// per case.
class ByOverflow : public ::testing::TestWithParam<size_t> {};

TEST_P(ByOverflow, EndsItsGroupAlone) { check_failing_group(overflow_cases()[GetParam()]); }

INSTANTIATE_TEST_SUITE_P(Cases, ByOverflow, ::testing::Range<size_t>(0, overflow_cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return qor_test::param_name(overflow_cases()[info.param].name);
                         });

// Without BY groups, a fit that cannot start fails the step with its ERROR:
// nothing of the fit is printed (no convergence status, fit statistics or
// estimates) and the OUTPUT data set is not written.
TEST(ByFailures, WithoutByGroupsAFitThatCannotStartFailsTheStep) {
  const struct {
    const char* data;
    const char* model;  // the STRATA and MODEL statements
    std::map<std::string, std::string> extra;
    const char* proc_options;
    const char* error;
  } cases[] = {
      {"by_cso", "strata st;\n model y(event='1') = x / offset=off;", {}, "",
       "ERROR: The conditional likelihood is not finite at the start of the fit"},
      {"by_cs2", "strata st;\n model y(event='1') = x z;", {{"start.csv", "x,z\n1e15,0\n"}}, " inest=start",
       "ERROR: The information matrix is zero at the current estimates while the gradient is not"},
      {"by_cs2", "strata st;\n model y(event='1') = x z;", {{"start.csv", "x,z\n1e300,0\n"}}, " inest=start",
       "ERROR: The information matrix is zero at the current estimates while the gradient is not"},
      {"by_cs2", "model y(event='1') = x z;", {{"start.csv", "Intercept,x,z\n0,1e300,0\n"}}, " inest=start",
       "ERROR: The information matrix is zero at the current estimates while the gradient is not"},
      {"by_cs2", "model y(event='1') = x z / link=cloglog;", {{"start.csv", "Intercept,x,z\n0,1e300,0\n"}},
       " inest=start", "ERROR: The derivatives of the link could not be computed at the estimates reached from the"},
      {"by_cs2x", "model y = xb z / link=glogit;", {}, "",
       "ERROR: The gradient or information matrix has an infinite or missing value"},
      {"by_cs2x", "model y(event='1') = xb z;", {}, "", "ERROR: A computation overflowed"},
      {"by_cs2x", "model r = xb z / technique=newton;", {}, "", "ERROR: A computation overflowed"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.data) + (k.extra.empty() ? "" : " " + k.extra.begin()->second));
    const std::string program = "proc pelkanor data=d" + std::string(k.proc_options) + ";\n " + k.model +
                                "\n output out=o p=p;\nrun;\n";
    const StepRun run = run_step(program, k.data, "g", "2", k.extra, {"o"});
    const Report& r = run.report;
    ASSERT_TRUE(step_failed(r, 112, k.error));
    EXPECT_EQ(r.log.find("separation"), std::string::npos) << r.log;
    EXPECT_EQ(run.sets.count("o"), 0u);
    const qor_json::Value& tables = r.json["tables"];
    for (size_t i = 0; i < tables.size(); ++i) {
      const std::string name = tables[i]["name"].text;
      EXPECT_EQ(name.find("Convergence"), std::string::npos) << name;
      EXPECT_NE(name, "FitStatistics");
      EXPECT_NE(name, "ParameterEstimates");
    }
  }
}
