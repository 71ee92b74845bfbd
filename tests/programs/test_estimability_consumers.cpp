// Estimability of the consumers that test rows of the parameters: the Type 3
// (joint) tests and SLICE tests, TEST statements, and odds ratios, SCORE
// and OUTPUT after effect selection. Each case runs under EFFECT, REF and GLM
// coding: the same rows are not determined under every coding, and the
// determined ones agree with each other and with R (survival::clogit,
// glm), whose values are stored below.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/programs/selection_checks.h"
#include "tests/support/host_fixture.h"

using namespace qor_programs;

namespace {

constexpr double kNot = NAN;  // not determined: a missing statistic
const char* const kCodings[] = {"EFFECT", "REF", "GLM"};

struct Expected {
  const char* table;  // table names, '|'-separated (the Type 3 table's name follows the coding)
  const char* key;    // key column
  const char* row;    // key text
  const char* column;
  double value;
};

struct Case {
  const char* name;
  const char* data;
  const char* head;          // {P} is the coding
  const char* by_coding[3];  // statements that name parameters, per coding
  std::vector<Expected> expected;
};

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

const qor_json::Value* find_table(const Report& r, const std::string& names) {
  size_t from = 0;
  for (;;) {
    const size_t bar = names.find('|', from);
    const std::string name = names.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
    const std::vector<const qor_json::Value*> found = r.tables(name);
    if (!found.empty()) return found.back();
    if (bar == std::string::npos) return nullptr;
    from = bar + 1;
  }
}

const Case kCases[] = {
    // infert with g constant within every stratum: the conditional fit does
    // not determine g, so its Type 3 test has no degrees of freedom under
    // any coding; the interaction is tested on 2.
    {"type3 after STRATA",
     "inf",
     "class g indc / param={P};\nstrata stratum;\nmodel case(event='1') = g indc g*indc / gconv=1e-12;",
     {"", "", ""},
     {// f <- clogit(case ~ indc + indc:g + strata(stratum)); i <- the two
      // estimated indc:g terms; t(b[i]) %*% solve(V[i,i]) %*% b[i]
      {"ModelANOVA|Type3Analysis", "Effect", "g", "DF", 0},
      {"ModelANOVA|Type3Analysis", "Effect", "g", "WaldChiSq", kNot},
      {"ModelANOVA|Type3Analysis", "Effect", "g*indc", "DF", 2},
      {"ModelANOVA|Type3Analysis", "Effect", "g*indc", "WaldChiSq", 11.36481412}}},
    // inf2: the cell spc=s2 x indc=two is empty. TEST judges its equations
    // by the parameters' status on this route as on the others: indc none
    // vs two at s0, written on the parameters the fit estimated, is tested
    // under every coding; an equation on spcs1indcone, which the fit set to
    // 0 under every coding, is not.
    {"TEST after STRATA",
     "inf2",
     "class spc indc / param={P};\nstrata stratum;\nmodel case(event='1') = spc indc spc*indc / gconv=1e-12;\n"
     "at_z: test spcs1indcone = 0;",
     {"at_s0: test 2*indcnone + indcone + 2*spcs0indcnone + spcs0indcone = 0;",
      "at_s0: test indcnone + spcs0indcnone = 0;",
      "at_s0: test indcnone + spcs0indcnone = 0;"},
     {// (wald(f, s0none - s0two) of tests/reference/estimability_strata.R:
      // -2.822326297 / 0.8015050355)^2
      {"TestStmts", "Label", "at_s0", "WaldChiSq", 12.39943609},
      {"TestStmts", "Label", "at_s0", "DF", 1},
      {"TestStmts", "Label", "at_z", "WaldChiSq", kNot},
      {"TestStmts", "Label", "at_z", "DF", 0}}},
    // inf2 without strata: backward selection drops spc*indc (whose cell
    // s2 x two is empty) and indc; the odds ratios of spc are those of the
    // chosen model. exp(-coef(glm(case ~ spc, binomial))[2:3]) and their
    // ratio.
    {"ODDSRATIO after selection",
     "inf2",
     "class spc indc / param={P};\nmodel case(event='1') = spc indc spc*indc / selection=backward;\noddsratio spc;",
     {"", "", ""},
     {{"OddsRatiosWald", "Effect", "spc s0 vs s2", "OddsRatioEst", 0.1238938053},
      {"OddsRatiosWald", "Effect", "spc s1 vs s2", "OddsRatioEst", 0.1238938053 / 0.3197259492},
      {"OddsRatiosWald", "Effect", "spc s0 vs s1", "OddsRatioEst", 0.3197259492}}},
};

}  // namespace

TEST(EstimabilityConsumers, EveryCodingTestsTheSameDeterminedRows) {
  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    for (int coding = 0; coding < 3; ++coding) {
      const std::string work = qor_test::make_temp_dir();
      const std::string root = QOR_SOURCE_DIR;
      qor_test::write_file(work + "/" + k.data + ".csv",
                           qor_test::read_file(root + "/tests/programs/data/" + k.data + ".csv"));
      const std::string program = replace_all("proc pelkanor data=" + std::string(k.data) + ";\n" + k.head + "\n" +
                                                  k.by_coding[coding] + "\nrun;\n",
                                              "{P}", kCodings[coding]);
      qor_test::write_file(work + "/p.vrel", program);
      const Report r = run_with_report(work + "/p.vrel", work, work + "/report.json");
      const std::string what = std::string(k.name) + " " + kCodings[coding];
      EXPECT_LE(r.exit_status, 1) << what << "\n" << r.log;
      EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << what << "\n" << r.log;
      for (const Expected& e : k.expected) {
        const qor_json::Value* t = find_table(r, e.table);
        if (t == nullptr) {
          ADD_FAILURE() << what << ": no table " << e.table;
          continue;
        }
        const int row = find_row(*t, e.key, e.row);
        if (row < 0) {
          ADD_FAILURE() << what << ": no row " << e.row << " in " << e.table;
          continue;
        }
        const double got = number(*t, static_cast<size_t>(row), e.column);
        const std::string where = what + ": " + e.row + " " + e.column;
        if (std::isnan(e.value)) EXPECT_TRUE(std::isnan(got)) << where << " is " << got;
        else expect_close(got, e.value, where, 1e-5);
      }
      std::filesystem::remove_all(work);
    }
  }
}

// SCORE after effect selection: a row in the cell s2 x two, which only the
// dropped spc*indc interaction lacks, is scored by the chosen model under
// every coding. predict(glm(case ~ spc, binomial, inf2),
// data.frame(spc = c("s2", "s0")), type = "response").
TEST(EstimabilityConsumers, ScoringAfterSelectionUsesTheChosenModel) {
  const double expected[] = {0.6666666667, 0.1985815603};
  for (const char* coding : kCodings) {
    const std::string work = qor_test::make_temp_dir();
    const std::string root = QOR_SOURCE_DIR;
    qor_test::write_file(work + "/inf2.csv", qor_test::read_file(root + "/tests/programs/data/inf2.csv"));
    qor_test::write_file(work + "/new.csv", "case,indc,spc\n1,two,s2\n0,none,s0\n");
    qor_test::write_file(work + "/p.vrel", "proc pelkanor data=inf2;\nclass spc indc / param=" + std::string(coding) +
                                               ";\nmodel case(event='1') = spc indc spc*indc / selection=backward;\n"
                                               "score data=new out=s;\nrun;\n");
    const Report r = run_with_report(work + "/p.vrel", work, work + "/report.json");
    EXPECT_EQ(r.exit_status, 0) << coding << "\n" << r.log;
    const std::string out = qor_test::read_file(work + "/s.csv");
    std::vector<std::vector<std::string>> rows;
    size_t from = 0;
    for (size_t end; (end = out.find('\n', from)) != std::string::npos; from = end + 1)
      rows.push_back(qor_test::split_csv_line(out.substr(from, end - from)));
    ASSERT_EQ(rows.size(), 3u) << coding << "\n" << out;
    int p1 = -1;
    for (size_t k = 0; k < rows[0].size(); ++k)
      if (rows[0][k] == "P_1") p1 = static_cast<int>(k);
    ASSERT_GE(p1, 0) << out;
    for (size_t i = 0; i < 2; ++i)
      expect_close(std::atof(rows[i + 1][static_cast<size_t>(p1)].c_str()), expected[i],
                   std::string(coding) + " row " + std::to_string(i + 1), 1e-5);
    std::filesystem::remove_all(work);
  }
}

// A model stored with OUTMODEL= after effect selection and scored through
// INMODEL= scores as the step's own SCORE does, value for value, under every
// coding and selection method: selection keeps a and b and leaves out a*b,
// whose cell (r, v) has no used row. The predictions of all six cells are
// R's: tests/reference/stored_model_after_selection.R (and .out).
TEST(EstimabilityConsumers, StoredModelAfterSelectionScoresAsTheStep) {
  struct Response {
    const char* model;  // response and options
    std::vector<const char*> columns;
    std::vector<std::vector<double>> expected;  // per cell of new.csv, per column
  };
  const Response responses[] = {
      {"y(event='1') = a b a*b / gconv=1e-15",
       {"P_1"},
       {{0.163562630890}, {0.449824773125}, {0.451821984495}, {0.775087613438}, {0.551724137931}, {0.837292085829}}},
      {"y3 = a b a*b / gconv=1e-15",
       {"P_0", "P_1", "P_2"},
       {{0.829979350510, 0.127006637350, 0.0430140121403},
        {0.469684149291, 0.331763931889, 0.1985519188195},
        {0.607032507916, 0.268592560794, 0.1243749312895},
        {0.218908614163, 0.341973810791, 0.4391175750458},
        {0.238686928311, 0.349600454622, 0.4117126170670},
        {0.053820128830, 0.152049711364, 0.7941301598061}}},
      {"y3 = a b a*b / link=glogit gconv=1e-15",
       {"P_0", "P_1", "P_2"},
       {{0.8555642565576, 0.086718045933, 0.0577176975094},
        {0.4503552886334, 0.316355387049, 0.2332893243171},
        {0.6059742049808, 0.220974261759, 0.1730515332599},
        {0.1748223556833, 0.441822306475, 0.3833553378414},
        {0.2413793103448, 0.344827586207, 0.4137931034483},
        {0.0415557966658, 0.411430694730, 0.5470135086042}}},
  };
  const char* const methods[] = {"forward", "backward", "stepwise"};
  const char* const codings[] = {"EFFECT", "REF", "GLM", "ORTHPOLY"};
  const std::string work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  qor_test::write_file(work + "/sel_cell.csv", qor_test::read_file(root + "/tests/programs/data/sel_cell.csv"));
  qor_test::write_file(work + "/new.csv", "a,b\np,u\np,v\nq,u\nq,v\nr,u\nr,v\n");
  // One program: per case a fitting step that stores the model and scores
  // new.csv, then a step that scores it through the stored model.
  std::string program;
  std::vector<std::string> names;
  for (const Response& r : responses)
    for (const char* method : methods)
      for (const char* coding : codings) {
        const std::string k = std::to_string(names.size());
        names.push_back(std::string(r.model) + " " + method + " " + coding);
        std::string model = r.model;
        model += std::string(model.find('/') == std::string::npos ? " /" : "") + " selection=" + method;
        program += "proc pelkanor data=sel_cell outmodel=om" + k + ";\nclass a b / param=" + coding + ";\nmodel " +
                   model + ";\nscore data=new out=s" + k + ";\nrun;\nproc pelkanor inmodel=om" + k +
                   ";\nscore data=new out=t" + k + ";\nrun;\n";
      }
  qor_test::write_file(work + "/p.vrel", program);
  const Report run = run_with_report(work + "/p.vrel", work, work + "/report.json");
  EXPECT_EQ(run.exit_status, 0) << run.log;
  EXPECT_EQ(run.log.find("cannot estimate"), std::string::npos) << run.log;
  size_t k = 0;
  for (const Response& r : responses)
    for (size_t m = 0; m < std::size(methods) * std::size(codings); ++m, ++k) {
      const std::string& what = names[k];
      const std::string step = qor_test::read_file(work + "/s" + std::to_string(k) + ".csv");
      EXPECT_EQ(qor_test::read_file(work + "/t" + std::to_string(k) + ".csv"), step) << what;
      const qor_test::CsvData s = qor_test::parse_csv(step);
      ASSERT_EQ(s.rows.size(), r.expected.size()) << what;
      for (size_t j = 0; j < r.columns.size(); ++j) {
        const int at = s.column(r.columns[j]);
        ASSERT_GE(at, 0) << what << " " << r.columns[j];
        for (size_t i = 0; i < s.rows.size(); ++i)
          expect_close(std::atof(s.rows[i][static_cast<size_t>(at)].c_str()), r.expected[i][j],
                       what + " " + r.columns[j] + " cell " + std::to_string(i + 1), 1e-6);
      }
    }
  std::filesystem::remove_all(work);
}

// OUTPUT after effect selection: the row y = ., x = 0.5, a = q, b = v lies
// in the cell (q, v), which only the dropped a*b lacks. The chosen model
// (Intercept and x) predicts it under every coding, in OUTPUT as in the
// step's SCORE. tests/reference/output_after_selection.R (its output
// beside it): glm(y ~ x) on og.csv, MASS::polr(factor(y) ~ x) on og_y3.csv.
TEST(EstimabilityConsumers, OutputAfterSelectionPredictsWithTheChosenModel) {
  struct Expected {
    const char* data;
    const char* response;
    size_t lines;                                        // OUTPUT lines per row: one per cumulative function
    std::vector<std::pair<const char*, double>> output;  // OUTPUT variables of the row's first line
    std::vector<std::pair<const char*, double>> scored;  // SCORE variables of the row
  };
  const Expected cases[] = {
      {"og", "y(event='1')", 1, {{"p", 0.690573280081}, {"xb", 0.802800798487}}, {{"P_1", 0.690573280081}}},
      {"og_y3", "y", 2,
       {{"IP_0", 0.0770227529361}, {"IP_1", 0.5501846212556}, {"IP_2", 0.3727926258083}, {"p", 0.0770227529361}},
       {{"P_0", 0.0770227529361}, {"P_1", 0.5501846212556}, {"P_2", 0.3727926258083}}},
  };
  for (const Expected& e : cases) {
    for (const char* coding : kCodings) {
      const std::string what = std::string(e.data) + " " + coding;
      const std::string work = qor_test::make_temp_dir();
      const std::string root = QOR_SOURCE_DIR;
      qor_test::write_file(work + "/" + e.data + ".csv",
                           qor_test::read_file(root + "/tests/programs/data/" + e.data + ".csv"));
      qor_test::write_file(work + "/p.vrel", std::string("proc pelkanor data=") + e.data + ";\nclass a b / param=" +
                                                 coding +
                                                 ";\nmodel " + e.response +
                                                 " = a b a*b x / selection=backward slstay=0.5 "
                                                 "gconv=1e-12;\noutput out=o p=p xbeta=xb predprobs=i;\n"
                                                 "score data=" + e.data + " out=s;\nrun;\n");
      const Report r = run_with_report(work + "/p.vrel", work, work + "/report.json");
      EXPECT_EQ(r.exit_status, 0) << what << "\n" << r.log;
      const qor_test::CsvData o = qor_test::read_csv(work + "/o.csv"), s = qor_test::read_csv(work + "/s.csv");
      std::filesystem::remove_all(work);
      // The row is the data set's 61st and last.
      const size_t lines = e.lines;
      ASSERT_EQ(o.rows.size(), 61 * lines) << what;
      ASSERT_EQ(s.rows.size(), 61u) << what;
      for (const auto& [name, value] : e.output) {
        const int at = o.column(name);
        ASSERT_GE(at, 0) << what << " " << name;
        expect_close(std::atof(o.rows[60 * lines][static_cast<size_t>(at)].c_str()), value, what + " OUTPUT " + name, 1e-6);
      }
      for (const auto& [name, value] : e.scored) {
        const int at = s.column(name);
        ASSERT_GE(at, 0) << what << " " << name;
        expect_close(std::atof(s.rows[60][static_cast<size_t>(at)].c_str()), value, what + " SCORE " + name, 1e-6);
      }
    }
  }
}

namespace {

// Joint tests that the system forms itself when an interaction cell has no
// used row: the Type 3 tests and the SLICE tests. Each coding is run with
// the interaction after and before its main effects.
struct JointCase {
  const char* name;
  const char* data;
  const char* head;  // {P} is the coding, {E} the effects
  const char* orders[2];
  const char* interaction;
  bool no_interaction;  // a model without interactions: every row agrees across codings
  std::vector<Expected> expected;  // under REF coding, as written; table "ModelANOVA" or "SliceTests"
};

// R: tests/reference/joint_tests_estimable.R and .out.
const JointCase kJointCases[] = {
    {"binary",
     "cars_cell",
     "class drv orig / param={P};\nmodel mane(event='1') = {E} / gconv=1e-12;\nslice drv*orig / sliceby=orig;",
     {"drv orig drv*orig hp", "hp drv*orig orig drv"},
     "drv*orig",
     false,
     {{"ModelANOVA", "Effect", "drv*orig", "WaldChiSq", 2.369426799},
      {"ModelANOVA", "Effect", "drv*orig", "DF", 1},
      // REF's orig column is the non-vs-usa effect at rear, whose non cell is empty.
      {"ModelANOVA", "Effect", "orig", "DF", 0},
      {"ModelANOVA", "Effect", "orig", "WaldChiSq", kNot},
      // The slice orig=non holds one estimable difference, 4wd - front.
      {"SliceTests", "Slice", "orig non", "ChiSq", 1.041615828},
      {"SliceTests", "Slice", "orig non", "NumDF", 1},
      {"SliceTests", "Slice", "orig usa", "NumDF", 2}}},
    {"binary, no interaction",
     "cars_cell",
     "class drv orig / param={P};\nmodel mane(event='1') = {E} / gconv=1e-12;",
     {"drv orig hp", "hp orig drv"},
     "",
     true,
     {}},
    {"cumulative",
     "cars_cell",
     "class drv orig / param={P};\nmodel pricee = {E} / gconv=1e-12;\nslice drv*orig / sliceby=orig;",
     {"drv orig drv*orig hp", "hp drv*orig orig drv"},
     "drv*orig",
     false,
     {{"ModelANOVA", "Effect", "drv*orig", "DF", 1}, {"ModelANOVA", "Effect", "orig", "DF", 0}}},
    // Without a continuous variable: the rows without a response once
    // copied from an absent array of variable values (a sanitizer fault).
    {"generalized logits",
     "lung_cell",
     "class ecog sex / param={P};\nmodel agee = {E} / link=glogit gconv=1e-12;",
     {"ecog sex ecog*sex", "ecog*sex sex ecog"},
     "ecog*sex",
     false,
     {{"ModelANOVA", "Effect", "ecog*sex", "WaldChiSq", 0.09762837477},
      {"ModelANOVA", "Effect", "ecog*sex", "DF", 2},
      {"ModelANOVA", "Effect", "sex", "DF", 0}}},
    {"unconditional",
     "lung_cell",
     "class ecog sex / param={P};\nmodel deade(event='1') = {E} / gconv=1e-12;",
     {"ecog sex ecog*sex age", "age ecog*sex sex ecog"},
     "ecog*sex",
     false,
     {{"ModelANOVA", "Effect", "ecog*sex", "WaldChiSq", 4.259430282}, {"ModelANOVA", "Effect", "ecog*sex", "DF", 1}}},
    {"conditional",
     "lung_cell",
     "class ecog sex / param={P};\nstrata inst;\nmodel deade(event='1') = {E} / gconv=1e-12;\n"
     "slice ecog*sex / sliceby=sex;",
     {"ecog sex ecog*sex age", "age ecog*sex sex ecog"},
     "ecog*sex",
     false,
     {{"ModelANOVA", "Effect", "ecog*sex", "WaldChiSq", 6.043602567},
      {"ModelANOVA", "Effect", "ecog*sex", "DF", 1},
      {"ModelANOVA", "Effect", "sex", "DF", 0},
      // The slice sex=f holds one estimable difference, e0 - e1.
      {"SliceTests", "Slice", "sex f", "ChiSq", 9.439058982},
      {"SliceTests", "Slice", "sex f", "NumDF", 1}}},
};

// The printed rows of the joint tests: "table|key" -> (DF, chi-square).
using JointRows = std::map<std::string, std::pair<double, double>>;

JointRows joint_rows(const Report& r) {
  JointRows out;
  for (const qor_json::Value* t : r.tables("ModelANOVA"))
    for (size_t i = 0; i < (*t)["rows"].size(); ++i)
      out["ModelANOVA|" + text(*t, i, "Effect")] = {number(*t, i, "DF"), number(*t, i, "WaldChiSq")};
  for (const qor_json::Value* t : r.tables("SliceTests"))
    for (size_t i = 0; i < (*t)["rows"].size(); ++i)
      out["SliceTests|" + text(*t, i, "Slice")] = {number(*t, i, "NumDF"), number(*t, i, "ChiSq")};
  return out;
}

void expect_same_row(const std::pair<double, double>& a, const std::pair<double, double>& b, const std::string& what) {
  EXPECT_EQ(a.first, b.first) << what << " DF";
  EXPECT_EQ(std::isnan(a.second), std::isnan(b.second)) << what << ": " << a.second << " vs " << b.second;
  if (!std::isnan(a.second) && !std::isnan(b.second)) expect_close(b.second, a.second, what, 1e-6);
}

// Runs the program `body` (its {P} the coding, {E} the effects in the
// given order) on the case's data.
Report run_joint_case(const JointCase& k, int coding, int order, const std::string& body) {
  const std::string work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  qor_test::write_file(work + "/" + k.data + ".csv", qor_test::read_file(root + "/tests/programs/data/" + k.data + ".csv"));
  qor_test::write_file(work + "/p.vrel", replace_all(replace_all(body, "{P}", kCodings[coding]), "{E}", k.orders[order]));
  Report r = run_with_report(work + "/p.vrel", work, work + "/report.json");
  std::filesystem::remove_all(work);
  return r;
}

// The selection methods crossed with the joint-test cases: each one step of
// the program, with and without the hierarchy rule.
const char* const kSelections[] = {"selection=forward slentry=0.5",
                                   "selection=backward",
                                   "selection=stepwise slentry=0.3",
                                   "selection=forward slentry=0.5 hierarchy=none",
                                   "selection=backward hierarchy=none",
                                   "selection=stepwise slentry=0.3 hierarchy=none",
                                   "selection=backward hierarchy=multiple details",
                                   "selection=backward fast",
                                   "selection=backward fast hierarchy=none"};

// Every Type 3 (joint tests) table, every table of the removal candidates
// and of fast elimination, and every summary row of a selection program:
// "step s, table t|effect" -> (DF, chi-square) and "step s, summary
// row|effects entered and removed" -> (DF, p-value).
JointRows selection_rows(const Report& r) {
  JointRows out;
  std::map<std::string, int> seen;
  for (const char* name : {"ModelANOVA", "Type3Analysis", "EffectInModel", "FastElimination"})
    for (const qor_json::Value* t : r.tables(name)) {
      const std::string step = std::string(name) + " step " + std::to_string(static_cast<int>((*t)["step"].number));
      const std::string at = step + ", table " + std::to_string(seen[step]++);
      const bool fast = std::string(name) == "FastElimination";
      for (size_t i = 0; i < (*t)["rows"].size(); ++i) {
        out[at + "|" + text(*t, i, "Effect")] = {number(*t, i, "DF"), number(*t, i, fast ? "ChiSq" : "WaldChiSq")};
        if (fast) out[at + "|" + text(*t, i, "Effect") + " residual"] = {number(*t, i, "ResidualDF"),
                                                                          number(*t, i, "ResidualChiSq")};
      }
    }
  for (const qor_json::Value* t : r.tables("ModelBuildingSummary"))
    for (size_t i = 0; i < (*t)["rows"].size(); ++i) {
      std::string effects;
      for (const char* c : {"EffectEntered", "EffectRemoved"})
        if (column(*t, c) >= 0) effects += "/" + text(*t, i, c);
      out["step " + std::to_string(static_cast<int>((*t)["step"].number)) + ", summary row " +
          std::to_string(static_cast<int>(number(*t, i, "Step"))) + "|" + effects] = {number(*t, i, "DF"),
                                                                                     number(*t, i, "ProbChiSq")};
    }
  return out;
}

class JointTests : public ::testing::TestWithParam<size_t> {};
class SelectionOrders : public ::testing::TestWithParam<size_t> {};  // case * 3 + coding

}  // namespace

// Within a coding both effect orders print the same rows; across codings
// the interaction row (every row without interactions) and the slices print
// the same DF and value; a row with no estimable part prints 0 DF and a
// missing chi-square.
TEST_P(JointTests, TestTheEstimablePartInEveryOrderAndCoding) {
  const JointCase& k = kJointCases[GetParam()];
  std::vector<JointRows> runs;  // coding-major, then order
  for (int coding = 0; coding < 3; ++coding)
    for (int order = 0; order < 2; ++order) {
      const Report r =
          run_joint_case(k, coding, order, "proc pelkanor data=" + std::string(k.data) + ";\n" + k.head + "\nrun;\n");
      const std::string what = std::string(k.name) + " " + kCodings[coding] + " order " + std::to_string(order);
      EXPECT_LE(r.exit_status, 1) << what << "\n" << r.log;
      EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << what << "\n" << r.log;
      runs.push_back(joint_rows(r));
      EXPECT_FALSE(runs.back().empty()) << what << "\n" << r.listing;
      if (coding == 1 && order == 0)
        for (const Expected& e : k.expected) {
          const auto it = runs.back().find(std::string(e.table) + "|" + e.row);
          if (it == runs.back().end()) {
            ADD_FAILURE() << what << ": no row " << e.table << " " << e.row;
            continue;
          }
          const double got = std::string(e.column) == "DF" || std::string(e.column) == "NumDF" ? it->second.first
                                                                                               : it->second.second;
          const std::string where = what + ": " + e.row + " " + e.column;
          if (std::isnan(e.value)) EXPECT_TRUE(std::isnan(got)) << where << " is " << got;
          else expect_close(got, e.value, where, 2e-5);
        }
    }
  for (int coding = 0; coding < 3; ++coding) {
    const JointRows& a = runs[static_cast<size_t>(coding * 2)];
    const JointRows& b = runs[static_cast<size_t>(coding * 2 + 1)];
    EXPECT_EQ(a.size(), b.size()) << k.name << " " << kCodings[coding];
    for (const auto& [key, row] : a) {
      const auto it = b.find(key);
      if (it == b.end()) ADD_FAILURE() << k.name << " " << kCodings[coding] << ": no row " << key << " in the other order";
      else expect_same_row(row, it->second, std::string(k.name) + " " + kCodings[coding] + " orders: " + key);
    }
    for (const auto& [key, row] : runs[0]) {
      const bool common = k.no_interaction || key.rfind("SliceTests|", 0) == 0 || key == "ModelANOVA|" + std::string(k.interaction);
      if (!common || coding == 0) continue;
      const auto it = a.find(key);
      if (it == a.end()) ADD_FAILURE() << k.name << " " << kCodings[coding] << ": no row " << key;
      else expect_same_row(row, it->second, std::string(k.name) + " EFFECT vs " + kCodings[coding] + ": " + key);
    }
  }
}

// Effect selection decides on the same tests and prints them: within a
// coding (one case each) both effect orders take the same steps and print
// the same Type 3 tables, candidate tables and summary rows, under every
// method, with and without the hierarchy rule.
TEST_P(SelectionOrders, TakeTheSameStepsInEveryOrder) {
  const JointCase& k = kJointCases[GetParam() / 3];
  const int coding = static_cast<int>(GetParam() % 3);
  // The case's statements up to the MODEL statement, which takes the method.
  const std::string head = k.head;
  const size_t end = head.find("gconv=1e-12;");
  ASSERT_NE(end, std::string::npos);
  std::string body;
  for (const char* selection : kSelections)
    body += "proc pelkanor data=" + std::string(k.data) + ";\n" + head.substr(0, end) + selection + " gconv=1e-12;\nrun;\n";
  JointRows runs[2];
  for (int order = 0; order < 2; ++order) {
    const Report r = run_joint_case(k, coding, order, body);
    const std::string what = std::string(k.name) + " " + kCodings[coding] + " order " + std::to_string(order);
    EXPECT_LE(r.exit_status, 1) << what << "\n" << r.log;
    EXPECT_EQ(r.log.find("ERROR"), std::string::npos) << what << "\n" << r.log;
    runs[order] = selection_rows(r);
    EXPECT_FALSE(runs[order].empty()) << what << "\n" << r.listing;
  }
  const std::string what = std::string(k.name) + " " + kCodings[coding] + " selection orders: ";
  EXPECT_EQ(runs[0].size(), runs[1].size()) << what;
  for (const auto& [key, row] : runs[0]) {
    const auto it = runs[1].find(key);
    if (it == runs[1].end()) ADD_FAILURE() << what << "no row " << key << " in the other order";
    else expect_same_row(row, it->second, what + key);
  }
}

// Selection on the empty-cell fixtures, the interaction written first,
// against R's Wald tests of the determined parts
// (tests/reference/selection_estimable_part.R and .out): the full model
// kept prints what it prints without selection; under the hierarchy rule the
// interaction goes first, then drv; without it orig goes for 0 DF, then
// drv; EFFECT, the multiple hierarchy's joint test and STRATA likewise.
TEST(SelectionOnAnEmptyCell, DecidesOnTheTestsOfTheDeterminedPart) {
  const std::string model = "model mane(event='1') = {E} / ";
  const Report cars = run_joint_case(
      kJointCases[0], 1, 1,
      "proc pelkanor data=cars_cell;\nclass drv orig / param=ref;\n" + model +
          "selection=backward slstay=0.999 gconv=1e-12;\nrun;\n"
          "proc pelkanor data=cars_cell;\nclass drv orig / param=ref;\n" + model + "gconv=1e-12;\nrun;\n"
          "proc pelkanor data=cars_cell;\nclass drv orig / param=ref;\n" + model + "selection=backward gconv=1e-12;\nrun;\n"
          "proc pelkanor data=cars_cell;\nclass drv orig / param=ref;\n" + model +
          "selection=backward hierarchy=none gconv=1e-12;\nrun;\n"
          "proc pelkanor data=cars_cell;\nclass drv orig / param=effect;\n" + model +
          "selection=forward slentry=0.999 hierarchy=none gconv=1e-12;\nrun;\n"
          "proc pelkanor data=cars_cell;\nclass drv orig / param=ref;\n" + model +
          "selection=backward hierarchy=multiple details gconv=1e-12;\nrun;\n");
  const Report lung = run_joint_case(kJointCases[5], 1, 1,
                                     "proc pelkanor data=lung_cell;\nclass ecog sex / param=ref;\nstrata inst;\n"
                                     "model deade(event='1') = {E} / selection=backward gconv=1e-12;\nrun;\n");
  for (const Report* r : {&cars, &lung}) {
    EXPECT_EQ(r->exit_status, 0) << r->log;
    EXPECT_EQ(r->log.find("ERROR"), std::string::npos) << r->log;
  }
  // The last table of that name in the step: the final model's.
  struct Row {
    const Report* report;
    int step;
    const char* table;
    const char* key;  // Effect (Variable for ParameterEstimates)
    double df;        // -1: not checked
    double chisq;
  };
  const Row rows[] = {
      {&cars, 0, "ModelANOVA", "drv*orig", 1, 2.369426799},
      {&cars, 0, "ModelANOVA", "orig", 0, kNot},
      {&cars, 0, "ModelANOVA", "drv", 2, 2.173548888},
      {&cars, 0, "ModelANOVA", "hp", 1, 8.257756113},
      {&cars, 1, "ModelANOVA", "drv*orig", 1, 2.369426799},
      {&cars, 1, "ModelANOVA", "orig", 0, kNot},
      {&cars, 1, "ModelANOVA", "drv", 2, 2.173548888},
      {&cars, 2, "ParameterEstimates", "orig", -1, 12.50807778},
      {&cars, 2, "ParameterEstimates", "hp", -1, 7.069802543},
      {&cars, 3, "ModelANOVA", "drv*orig", 2, 12.46367906},
      {&cars, 3, "ModelANOVA", "hp", 1, 7.232265743},
      {&cars, 4, "ModelANOVA", "drv", 1, 0.002123734261},
      {&cars, 4, "ModelANOVA", "drv*orig", 1, 2.369426799},
      {&cars, 5, "EffectInModel", "<= drv*orig", 4, 14.1275457},
      {&lung, 0, "ModelANOVA", "ecog*sex", 1, 6.385313695},
      {&lung, 0, "ModelANOVA", "sex", 0, kNot},
  };
  for (const Row& row : rows) {
    const std::string what = std::string(row.report == &cars ? "cars" : "lung") + " step " + std::to_string(row.step) +
                             " " + row.table + " " + row.key;
    const auto tables = in_step(*row.report, row.table, row.step);
    ASSERT_FALSE(tables.empty()) << what;
    const qor_json::Value& t = *(std::string(row.table) == "EffectInModel" ? tables.front() : tables.back());
    const int i = find_row(t, std::string(row.table) == "ParameterEstimates" ? "Variable" : "Effect", row.key);
    ASSERT_GE(i, 0) << what;
    if (row.df >= 0) {
      EXPECT_EQ(number(t, static_cast<size_t>(i), "DF"), row.df) << what;
    }
    const double got = number(t, static_cast<size_t>(i), "WaldChiSq");
    if (std::isnan(row.chisq)) EXPECT_TRUE(std::isnan(got)) << what << " is " << got;
    else expect_close(got, row.chisq, what, 2e-5);
  }
  // Nothing leaves the full model at SLSTAY=0.999; the interaction leaves
  // first under the hierarchy rule; without it orig has no degrees of
  // freedom and leaves before the step that removes drv.
  EXPECT_TRUE(in_step(cars, "ModelBuildingSummary", 0).empty() ||
              (*in_step(cars, "ModelBuildingSummary", 0).front())["rows"].size() == 0);
  expect_summary(cars, 2, "EffectRemoved", "WaldChiSq",
                 {{"drv*orig", 1, 3, 2.369426799, 0.1237324762}, {"drv", 2, 2, 0.9429810505, 0.6240713806}});
  expect_summary(cars, 3, "EffectRemoved", "WaldChiSq", {{"drv", 2, 2, 2.173548888, 0.3373027298}});
  EXPECT_NE(cars.log.find("Effect orig was removed at step 0: its Wald test has no degrees of freedom."),
            std::string::npos)
      << cars.log;
}

// Of an exactly collinear set every member tests 0 DF; the one written last
// leaves alone (in both orders), and the next step decides on the refit
// without it (R: selection_estimable_part.R, glm on the two effects left).
TEST(SelectionOnACollinearSet, TheEffectWrittenLastLeavesAndTheRestIsRefitted) {
  const Report r = run_program("tests/programs/selection_collinear.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const size_t first = r.log.find("Effect twice was removed at step 0: its Wald test has no degrees of freedom.");
  const size_t second = r.log.find("Effect induced was removed at step 0: its Wald test has no degrees of freedom.");
  EXPECT_NE(first, std::string::npos) << r.log;
  EXPECT_NE(second, std::string::npos) << r.log;
  EXPECT_LT(first, second) << r.log;
  EXPECT_EQ(r.log.find("Effect spontaneous was removed"), std::string::npos) << r.log;
  expect_summary(r, 0, "EffectRemoved", "WaldChiSq", {{"induced", 1, 1, 4.134844609, 0.04200892415}});
  expect_summary(r, 1, "EffectRemoved", "WaldChiSq", {{"spontaneous", 1, 1, 0.8590398661, 0.3540075178}});
}

// When nothing else leaves after the collinear member, the last printed step
// shows the fit with it (0 DF, its parameter at 0); the final model is
// printed after the summary, under DETAILS too, on the ordinary and the
// conditional route (R: selection_estimable_part.R, glm and clogit on the
// two effects left).
TEST(SelectionOnACollinearSet, TheTablesPrintedLastAreTheRefitsWithoutTheMember) {
  const Report r = run_program("tests/programs/selection_collinear_details.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  struct Route {
    const char* name;
    std::vector<std::pair<const char*, double>> estimates;
  };
  const Route routes[] = {
      {"ordinary", {{"Intercept", -1.707860071}, {"spontaneous", 1.197205035}, {"induced", 0.418129395}}},
      {"STRATA", {{"spontaneous", 1.985875517}, {"induced", 1.409011632}}},
  };
  for (int step = 0; step < 2; ++step) {
    const Route& route = routes[step];
    const auto estimates = in_step(r, "ParameterEstimates", step);
    ASSERT_GE(estimates.size(), 2u) << route.name;
    // The step's printout still has twice at 0; the last table has not.
    EXPECT_GE(find_row(*estimates[estimates.size() - 2], "Variable", "twice"), 0) << route.name;
    const qor_json::Value& last = *estimates.back();
    EXPECT_LT(find_row(last, "Variable", "twice"), 0) << route.name;
    ASSERT_EQ(last["rows"].size(), route.estimates.size()) << route.name;
    for (const auto& [name, value] : route.estimates) {
      const int i = find_row(last, "Variable", name);
      ASSERT_GE(i, 0) << route.name << " " << name;
      EXPECT_EQ(number(last, static_cast<size_t>(i), "DF"), 1) << route.name << " " << name;
      expect_close(number(last, static_cast<size_t>(i), "Estimate"), value, std::string(route.name) + " " + name, 1e-6);
    }
  }
}

namespace {
std::string case_name(size_t i) {
  std::string name = kJointCases[i].name;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(Cases, JointTests, ::testing::Range<size_t>(0, std::size(kJointCases)),
                         [](const ::testing::TestParamInfo<size_t>& info) { return case_name(info.param); });
INSTANTIATE_TEST_SUITE_P(Cases, SelectionOrders, ::testing::Range<size_t>(0, 3 * std::size(kJointCases)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return case_name(info.param / 3) + "_" + kCodings[info.param % 3];
                         });
