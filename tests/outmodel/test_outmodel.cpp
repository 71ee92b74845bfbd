// Stored models end to end: vrel fits models with OUTMODEL= (store.vrel), the
// test reads the written CSV and its sidecar and checks the row layout, the
// totals rows and the stored numbers (estimates, covariance and response
// totals against R: tests/reference/outmodel_reference.R, output in
// outmodel_reference.out); then read.vrel reads the stored models back with
// INMODEL= and is refused on damaged or foreign data sets (message numbers
// and step statuses from the JSON report).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/json_reader.h"
#include "tests/support/host_fixture.h"

namespace {

struct Row {
  std::string by, type, name, category;
  double name_index, category_index, misc;  // NaN when missing
};

using qor_test::split_csv_line;

double value_of(const std::string& s) { return s.empty() || s[0] == '.' ? NAN : std::stod(s); }

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  return b == std::string::npos ? "" : s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Rows of a stored model, grouped by the value of its first (BY) column.
std::map<std::string, std::vector<Row>> read_model(const std::string& path, std::string* header) {
  std::istringstream in(qor_test::read_file(path));
  std::string line;
  std::getline(in, line);
  *header = line;
  std::map<std::string, std::vector<Row>> groups;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto f = split_csv_line(line);
    EXPECT_EQ(f.size(), 7u) << line;
    if (f.size() != 7) continue;
    groups[f[0]].push_back({f[0], f[1], f[2], f[3], value_of(f[4]), value_of(f[5]), value_of(f[6])});
  }
  return groups;
}

std::string types(const std::vector<Row>& rows) {
  std::string s;
  for (const Row& r : rows) s += r.type;
  return s;
}

struct Reports {
  std::string dir;
  qor_json::Value store, read, hardened;
};

Reports* g_reports = nullptr;

qor_json::Value run(const std::string& dir, const std::string& program) {
  const std::string json = dir + "/" + program + ".json";
  qor_test::run_vrel("--work " + dir + " --json " + json + " " + std::string(QOR_SOURCE_DIR) + "/tests/outmodel/" +
                     program);
  return qor_json::parse(qor_test::read_file(json));
}

// Rewrites a file line by line; `edit` returns false to drop a line.
template <typename Edit>
void rewrite(const std::string& from, const std::string& to, Edit edit) {
  std::istringstream in(qor_test::read_file(from));
  std::string out, line;
  while (std::getline(in, line))
    if (edit(line)) out += line + "\n";
  qor_test::write_file(to, out);
}

// Rewrites a stored model with an edit and then recomputes every totals row
// (row count and sums of absolute values per BY group), as a deliberate edit
// would, so that only the structural checks can catch the edit.
template <typename Edit>
void rewrite_with_totals(const std::string& from, const std::string& to, Edit edit) {
  std::istringstream in(qor_test::read_file(from));
  std::string out, line;
  std::getline(in, line);
  out += line + "\n";
  // The BY variables come before the six model variables.
  const size_t fields = split_csv_line(line).size(), by = fields - 6;
  long rows = 0;
  double sums[3] = {0, 0, 0};
  while (std::getline(in, line)) {
    if (!edit(line)) continue;
    auto f = split_csv_line(line);
    ++rows;
    if (f.size() == fields && f[by] == "X") {
      char text[200];
      std::snprintf(text, sizeof text, "%sX,%ld,,%.17g,%.17g,%.17g", by ? (f[0] + ",").c_str() : "", rows, sums[0],
                    sums[1], sums[2]);
      out += std::string(text) + "\n";
      rows = 0;
      sums[0] = sums[1] = sums[2] = 0;
      continue;
    }
    for (size_t k = 0; k < 3 && f.size() == fields; ++k) {
      const double v = value_of(f[by + 3 + k]);
      if (std::isfinite(v)) sums[k] += std::fabs(v);
    }
    out += line + "\n";
  }
  qor_test::write_file(to, out);
}

// The line with one field replaced.
std::string with_field(const std::string& line, size_t field, const std::string& value) {
  auto f = split_csv_line(line);
  f[field] = value;
  std::string s;
  for (size_t i = 0; i < f.size(); ++i) s += (i ? "," : "") + f[i];
  return s;
}

class StoredModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_reports = new Reports;
    Reports& r = *g_reports;
    r.dir = qor_test::make_temp_dir();
    for (const char* name : {"outmodel/data/birthwt_by_smoke.csv", "outmodel/data/beetles_twice.csv", "programs/data/seeds.csv",
                             "score/data/ltfr.csv"})
      std::filesystem::copy_file(std::string(QOR_SOURCE_DIR) + "/tests/" + name,
                                 r.dir + "/" + std::filesystem::path(name).filename().string());
    r.store = run(r.dir, "store.vrel");
    const std::string stored = r.dir + "/stored.csv";
    const std::string meta = qor_test::read_file(stored + ".meta");
    // A totals row with one changed digit of its _MISC_ sum.
    rewrite(stored, r.dir + "/changed.csv", [](std::string& line) {
      if (line.rfind("0,X,", 0) == 0) {
        const size_t at = line.rfind(',') + 2;
        line[at] = line[at] == '9' ? '8' : static_cast<char>(line[at] + 1);
      }
      return true;
    });
    // A level row lost from the second group.
    rewrite(stored, r.dir + "/lost.csv", [](std::string& line) { return line.rfind("1,G,race,white,", 0) != 0; });
    // The _MISC_ column dropped.
    rewrite(stored, r.dir + "/no_misc.csv", [](std::string& line) {
      line = line.substr(0, line.rfind(','));
      return true;
    });
    // The totals rows dropped from a data set written today.
    rewrite(stored, r.dir + "/no_totals.csv", [](std::string& line) { return line.find(",X,") == std::string::npos; });
    for (const char* name : {"changed", "lost", "no_totals"}) qor_test::write_file(r.dir + "/" + name + ".csv.meta", meta);
    rewrite(stored + ".meta", r.dir + "/no_misc.csv.meta",
            [](std::string& line) { return line.rfind("var._MISC_.", 0) != 0; });
    r.read = run(r.dir, "read.vrel");
    // Structurally impossible models whose totals rows agree with them.
    rewrite_with_totals(stored, r.dir + "/big_index.csv", [](std::string& line) {
      if (line.rfind("0,G,race,black,", 0) == 0) line = with_field(line, 4, "2000000000");
      return true;
    });
    rewrite_with_totals(stored, r.dir + "/bad_link.csv", [](std::string& line) {
      if (line.rfind("0,L,", 0) == 0) line = with_field(line, 6, "13");
      return true;
    });
    rewrite_with_totals(stored, r.dir + "/bad_type.csv", [](std::string& line) {
      if (line.rfind("0,M,", 0) == 0) line = with_field(line, 1, "Q");
      return true;
    });
    bool dropped = false;
    rewrite_with_totals(stored, r.dir + "/short_cov.csv", [&](std::string& line) {
      if (!dropped && line.rfind("0,E,EFFECT,V,", 0) == 0) return !(dropped = true);
      return true;
    });
    // A level of race gone: its effect keeps more columns than its levels code.
    rewrite_with_totals(stored, r.dir + "/lost_level.csv",
                        [](std::string& line) { return line.rfind("0,G,race,white,", 0) != 0; });
    rewrite_with_totals(stored, r.dir + "/same.csv", [](std::string&) { return true; });
    for (const char* name : {"big_index", "bad_link", "bad_type", "short_cov", "lost_level", "same"})
      qor_test::write_file(r.dir + "/" + name + ".csv.meta", meta);
    // The cells of a*b (effect 2): rows L 0..5 hold (a, b) of three cells.
    const std::string ltfr = r.dir + "/ltfr_stored.csv";
    const std::string ltfr_meta = qor_test::read_file(ltfr + ".meta");
    rewrite_with_totals(ltfr, r.dir + "/cell_level.csv", [](std::string& line) {
      if (line.rfind("E,EFFECT,L,2,3,", 0) == 0) line = with_field(line, 5, "7");
      return true;
    });
    rewrite_with_totals(ltfr, r.dir + "/cell_order.csv", [](std::string& line) {
      // Cells (0,0) and (1,0) exchanged: (1,0), (0,1), (0,0) is not ordered.
      if (line.rfind("E,EFFECT,L,2,0,", 0) == 0) line = with_field(line, 5, "1");
      if (line.rfind("E,EFFECT,L,2,4,", 0) == 0) line = with_field(line, 5, "0");
      return true;
    });
    rewrite_with_totals(ltfr, r.dir + "/cell_same.csv", [](std::string&) { return true; });
    for (const char* name : {"cell_level", "cell_order", "cell_same"})
      qor_test::write_file(r.dir + "/" + name + ".csv.meta", ltfr_meta);
    r.hardened = run(r.dir, "hardened.vrel");
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(g_reports->dir);
    delete g_reports;
    g_reports = nullptr;
  }
};

TEST_F(StoredModel, DataSetHasTheByVariableTheSixModelVariablesAndItsMemberType) {
  const qor_json::Value& steps = g_reports->store["steps"];
  ASSERT_EQ(steps.size(), 5u);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(steps[i]["status"].number, 0);
  std::string header;
  read_model(g_reports->dir + "/stored.csv", &header);
  EXPECT_EQ(header, "smoke,_TYPE_,_NAME_,_CATEGORY_,_NAMEIDX_,_CATIDX_,_MISC_");
  const std::string meta = qor_test::read_file(g_reports->dir + "/stored.csv.meta");
  EXPECT_NE(meta.find("memtype=PELKAMOD"), std::string::npos) << meta;
  EXPECT_NE(meta.find("var._NAME_.length=32"), std::string::npos) << meta;
}

TEST_F(StoredModel, RowsFollowTheLayoutAndEveryGroupClosesWithItsTotals) {
  std::string header;
  for (const char* file : {"stored.csv", "beetles_stored.csv"}) {
    const auto groups = read_model(g_reports->dir + "/" + file, &header);
    ASSERT_EQ(groups.size(), 2u) << file;
    bool first = true;
    for (const auto& [by, rows] : groups) {
      SCOPED_TRACE(std::string(file) + " group " + by);
      // Totals recomputed from the file: count, then sums of |value| of the
      // earlier rows.
      double sums[3] = {0, 0, 0};
      for (size_t i = 0; i + 1 < rows.size(); ++i) {
        const double v[3] = {rows[i].name_index, rows[i].category_index, rows[i].misc};
        for (int k = 0; k < 3; ++k)
          if (std::isfinite(v[k])) sums[k] += std::fabs(v[k]);
      }
      const Row& x = rows.back();
      ASSERT_EQ(x.type, "X");
      EXPECT_EQ(std::stol(trim(x.name)), static_cast<long>(rows.size()));
      EXPECT_NEAR(x.name_index, sums[0], 1e-9 * sums[0]);
      EXPECT_NEAR(x.category_index, sums[1], 1e-9 * sums[1]);
      EXPECT_NEAR(x.misc, sums[2], 1e-9 * sums[2]);
      const std::string t = types(rows);
      if (std::string(file) == "stored.csv") {
        // Y and T rows in the first group only; 3 race levels,
        // parameterization, width and the width at which the fit cut values
        // (0: whole); 2 response levels, 2 response totals, width and cut;
        // age; intercept, age (Z, E), race (G, X, E, E); 10 covariance rows.
        const std::string body = "LMGGGGGGGGGGGGZEEEEEEEEEEEEEEEEEX";
        EXPECT_EQ(t, (first ? "YTTT" : "") + body);
      } else {
        // Events/trials: no T rows and no response G rows, two B rows.
        EXPECT_EQ(t, std::string(first ? "Y" : "") + "LMZBBEEEEEEX");
      }
      first = false;
    }
  }
}

TEST_F(StoredModel, LevelRowsMarkTypeRoleAndReferenceLevel) {
  std::string header;
  const auto groups = read_model(g_reports->dir + "/stored.csv", &header);
  const auto& rows = groups.at("0");
  std::map<std::string, double> race, low;
  for (const Row& r : rows) {
    if (r.type != "G" || r.category_index < 0 || r.name_index < 0) continue;
    (r.name == "race" ? race : low)[r.category] = r.misc;
  }
  // Character CLASS variable (2) with reference level "other"; numeric
  // response (1 + 10) whose reference is its last level.
  EXPECT_EQ(race, (std::map<std::string, double>{{"black", 2}, {"other", -2}, {"white", 2}}));
  EXPECT_EQ(low, (std::map<std::string, double>{{"0", 11}, {"1", -11}}));
  int link_rows = 0;
  for (const Row& r : rows)
    if (r.type == "L") {
      ++link_rows;
      EXPECT_EQ(r.misc, 0);  // logit
    }
  EXPECT_EQ(link_rows, 1);
}

// Without BY groups the rows start with the link row; under NOCOV the
// estimate rows end with the last effect and the totals row still counts
// every row. The orthogonal polynomial coding of race (3 levels) stores its
// 3 x 2 coding matrix.
TEST_F(StoredModel, ModelWithoutByGroupsOrCovariance) {
  std::istringstream in(qor_test::read_file(g_reports->dir + "/nocov_stored.csv"));
  std::string line, t;
  std::getline(in, line);
  EXPECT_EQ(line, "_TYPE_,_NAME_,_CATEGORY_,_NAMEIDX_,_CATIDX_,_MISC_");
  int coding = 0, covariance = 0;
  while (std::getline(in, line)) {
    const auto f = split_csv_line(line);
    t += f[0];
    if (f[0] == "G" && f[1] == "race" && std::stod(f[3]) == 0 && std::stod(f[4]) < 0) ++coding;
    if (f[0] == "E" && f[2] == "V") ++covariance;
    if (f[0] == "X") {
      EXPECT_EQ(std::stol(trim(f[1])), static_cast<long>(t.size()));
    }
  }
  EXPECT_EQ(t.front(), 'L');
  EXPECT_EQ(t.back(), 'X');
  EXPECT_EQ(coding, 6);
  EXPECT_EQ(covariance, 0);
}

// Williams' scale parameter follows the two B rows of the events and the
// trials, in a B row of index -1 (the value given in the program).
TEST_F(StoredModel, WilliamsScaleParameterIsStoredAfterTheEventsAndTrials) {
  std::istringstream in(qor_test::read_file(g_reports->dir + "/williams_stored.csv"));
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<std::string>> b;
  while (std::getline(in, line)) {
    const auto f = split_csv_line(line);
    if (f[0] == "B") b.push_back(f);
  }
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0][3], "0");
  EXPECT_EQ(b[1][3], "1");
  EXPECT_EQ(b[2][3], "-1");
  EXPECT_EQ(trim(b[2][1]), "");
  EXPECT_DOUBLE_EQ(std::stod(b[2][5]), 0.0249378866262056);
}

// From outmodel_reference.out.
struct GroupReference {
  const char* by;
  double totals[2];
  double estimates[4];
  double covariance[10];
};
const GroupReference kReference[] = {
    {"0",
     {86, 29},
     {0.1737896435988146, 0.0464093918571516, -0.3047906672871092, 0.9509763263714665},
     {1.32145799007649312, -0.05631440796811645, 0.00253828969975159, -0.11535882229089944, 0.00634984182030061,
      0.18554039900416441, 0.16536573894049417, -0.00654711493059255, -0.13407710212192100, 0.18113585881099190}},
    {"1",
     {44, 30},
     {-0.2037837114903639, 0.0157719018634347, -0.5825245005780585, 0.3966402506803828},
     {1.336381055364141757, -0.053753733105554168, 0.002325304472460598, 0.103103754109544976,
      -0.002496433389180154, 0.235601503772500498, -0.087250857858546638, 0.000915764626788336,
      -0.074059605255659439, 0.121806683757310463}},
};

TEST_F(StoredModel, StoredNumbersAgreeWithR) {
  std::string header;
  const auto groups = read_model(g_reports->dir + "/stored.csv", &header);
  for (const GroupReference& ref : kReference) {
    SCOPED_TRACE(std::string("smoke ") + ref.by);
    std::vector<double> estimates, covariance, totals;
    for (const Row& r : groups.at(ref.by)) {
      if (r.type == "E" && r.category == "E") estimates.push_back(r.misc);
      if (r.type == "E" && r.category == "V") {
        EXPECT_EQ(r.category_index, static_cast<double>(covariance.size()));
        covariance.push_back(r.misc);
      }
      if (r.type == "G" && r.name == "low" && r.name_index < 0 && r.category_index >= 0) totals.push_back(r.misc);
    }
    ASSERT_EQ(estimates.size(), 4u);
    ASSERT_EQ(covariance.size(), 10u);
    ASSERT_EQ(totals.size(), 2u);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(estimates[i], ref.estimates[i], 1e-6 * std::fabs(ref.estimates[i]));
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(covariance[i], ref.covariance[i], 1e-5 * std::fabs(ref.covariance[i]));
    EXPECT_EQ(totals[0], ref.totals[0]);
    EXPECT_EQ(totals[1], ref.totals[1]);
  }
}

TEST_F(StoredModel, InmodelAcceptsStoredModelsAndRefusesDamagedOrForeignOnes) {
  const qor_json::Value& steps = g_reports->read["steps"];
  // stored (BY), beetles (BY), foreign, changed totals, lost row, BY model
  // without BY, no _MISC_, no totals rows, SCORE by BY group, NOCOV,
  // changed totals without SCORE (not read: the step ends after the checks).
  const int expected[] = {0, 0, 2000, 2000, 2000, 2000, 2000, 1012, 0, 0, 0};
  ASSERT_EQ(steps.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i)
    EXPECT_EQ(steps[i]["status"].number, expected[i]) << "step " << i + 1;
  std::vector<std::pair<int, int>> errors;
  const qor_json::Value& log = g_reports->read["log"];
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i]["severity"].text == "ERROR")
      errors.emplace_back(static_cast<int>(log[i]["catalogue"].number), static_cast<int>(log[i]["number"].number));
  const std::vector<std::pair<int, int>> want = {{372, 792}, {372, 1137}, {372, 1137}, {372, 765}, {372, 761}, {372, 1137}};
  EXPECT_EQ(errors, want);
}

// The stored model with BY groups scores each group's rows with that
// group's model: the OUT= data set of the INMODEL= step equals the one
// written while the models were fitted.
TEST_F(StoredModel, InmodelScoresEveryByGroupWithItsOwnModel) {
  const std::string fitted = qor_test::read_file(g_reports->dir + "/fit_by_smoke.csv");
  const std::string stored = qor_test::read_file(g_reports->dir + "/by_scored.csv");
  ASSERT_FALSE(fitted.empty());
  EXPECT_EQ(stored, fitted);
}

// A stored model is untrusted input: after an edit whose totals rows were
// recomputed, an index far out of range, an unknown link code or row type,
// a covariance list one row short and a CLASS variable that lost a level
// while its effect kept its columns are refused as inconsistent (stop
// 1012) before anything is used; the same file rewritten without an edit is
// read.
TEST_F(StoredModel, InmodelRefusesStructurallyImpossibleModelsWhoseTotalsAgree) {
  const qor_json::Value& steps = g_reports->hardened["steps"];
  ASSERT_EQ(steps.size(), 9u);
  for (size_t i = 0; i < 9; ++i)
    EXPECT_EQ(steps[i]["status"].number, i < 5 || i == 6 || i == 7 ? 1012 : 0) << "step " << i + 1;
  std::vector<int> numbers;
  const qor_json::Value& log = g_reports->hardened["log"];
  for (size_t i = 0; i < log.size(); ++i)
    if (log[i]["severity"].text == "ERROR") numbers.push_back(static_cast<int>(log[i]["number"].number));
  // Five refusals, then the unedited model is scored; two refusals of
  // edited cells, then the unedited GLM-coded model is scored.
  EXPECT_EQ(numbers, (std::vector<int>{1137, 1137, 1137, 1137, 1137, 1137, 1137}));
}


// A model stored before the dependency rows were kept (the form below: a
// model of today without its "D" rows and their allowances, the "A" rows,
// totals recomputed) is still scored,
// rows of the empty cell (a=q, b=v of og.csv) included, with one note per
// step that rows outside the fitted cells may be scored without the
// estimability check. Models stored today give no note: with their
// dependencies, after selection (the left-out parameters marked), under
// NOCOV (no covariance list) and for a fit that estimated every parameter.
TEST(StoredModelNote, AModelWithoutItsDependenciesIsScoredWithOneNote) {
  const std::string dir = qor_test::make_temp_dir();
  // og.csv twice, as BY groups g = 1 and g = 2.
  const std::string og = qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/og.csv");
  std::istringstream in(og);
  std::string line, header, body1, body2;
  std::getline(in, header);
  while (std::getline(in, line)) {
    body1 += "1," + line + "\n";
    body2 += "2," + line + "\n";
  }
  qor_test::write_file(dir + "/og2.csv", "g," + header + "\n" + body1 + body2);
  const std::string model = " by g;\n class a b / param=ref;\n model y(event='1') = a b a*b x";
  qor_test::write_file(dir + "/fit.vrel", "proc pelkanor data=og2 outmodel=m;\n" + model + ";\nrun;\n"
                                          "proc pelkanor data=og2 outmodel=ms;\n" + model +
                                          " / selection=backward slstay=0.5;\nrun;\n"
                                          "proc pelkanor data=og2 outmodel=mn nocov;\n" + model + ";\nrun;\n"
                                          "proc pelkanor data=og2 outmodel=mx;\n by g;\n model y(event='1') = x;\nrun;\n");
  const qor_test::RunResult fit = qor_test::run_vrel("--work " + dir + " " + dir + "/fit.vrel");
  ASSERT_EQ(fit.exit_status, 0) << fit.err;
  bool dropped = false;
  rewrite_with_totals(dir + "/m.csv", dir + "/old.csv", [&](std::string& l) {
    if (l.find(",E,EFFECT,D,") == std::string::npos && l.find(",E,EFFECT,A,") == std::string::npos) return true;
    dropped = true;
    return false;
  });
  ASSERT_TRUE(dropped);
  qor_test::write_file(dir + "/old.csv.meta", qor_test::read_file(dir + "/m.csv.meta"));
  const std::string note = "has parameters that were not estimated but no record of the fit's dependencies";
  struct Scoring {
    const char* model;
    bool noted;
    bool empty_cell_scored;
  };
  for (const Scoring& k : {Scoring{"old", true, true}, Scoring{"m", false, false}, Scoring{"ms", false, true},
                           Scoring{"mn", false, true}, Scoring{"mx", false, true}}) {
    qor_test::write_file(dir + "/score.vrel", std::string("proc pelkanor inmodel=") + k.model +
                                                  ";\n by g;\n score data=og2 out=s;\nrun;\n");
    const qor_test::RunResult r = qor_test::run_vrel("--work " + dir + " " + dir + "/score.vrel");
    EXPECT_EQ(r.exit_status, 0) << k.model << "\n" << r.err;
    const size_t first = r.err.find(note);
    EXPECT_EQ(first != std::string::npos, k.noted) << k.model << "\n" << r.err;
    if (first != std::string::npos) {
      EXPECT_EQ(r.err.find(note, first + 1), std::string::npos) << r.err;
    }
    // The last row of each group is the one in the empty cell.
    const qor_test::CsvData s = qor_test::read_csv(dir + "/s.csv");
    ASSERT_EQ(s.rows.size(), 122u) << k.model;
    const int p = s.column("P_1");
    ASSERT_GE(p, 0);
    for (const size_t row : {size_t{60}, size_t{121}})
      EXPECT_EQ(!std::isnan(value_of(s.rows[row][static_cast<size_t>(p)])), k.empty_cell_scored)
          << k.model << " row " << row;
  }
  std::filesystem::remove_all(dir);
}

// A damaged stored model is refused before the data set of its SCORE
// statement is read: the model's ERROR comes instead of the one that data
// set would give (a row one field short), which a sound model meets.
TEST(StoredModelDamaged, IsRefusedBeforeTheScoredDataSetIsRead) {
  const std::string dir = qor_test::make_temp_dir();
  qor_test::write_file(dir + "/birthwt.csv",
                       qor_test::read_file(std::string(QOR_SOURCE_DIR) + "/examples/birthwt.csv"));
  qor_test::write_file(dir + "/fit.vrel", "proc pelkanor data=birthwt outmodel=mb;\n  class race;\n"
                                          "  model low(event='1') = lwt age race;\nrun;\n");
  const qor_test::RunResult fit = qor_test::run_vrel("--work " + dir + " " + dir + "/fit.vrel");
  ASSERT_EQ(fit.exit_status, 0) << fit.err;
  // _NAMEIDX_ of the response's first G row changed.
  bool edited = false;
  rewrite(dir + "/mb.csv", dir + "/bad.csv", [&](std::string& line) {
    if (!edited && line.rfind("G,low,", 0) == 0) {
      line = with_field(line, 3, "7");
      edited = true;
    }
    return true;
  });
  ASSERT_TRUE(edited);
  qor_test::write_file(dir + "/bad.csv.meta", qor_test::read_file(dir + "/mb.csv.meta"));
  qor_test::write_file(dir + "/short.csv", "low,age,lwt,race\n0,19,182,black\n1,33,155\n");
  const std::string damaged = "The model data set WORK.BAD is damaged or incomplete";
  for (const char* model : {"mb", "bad"}) {
    qor_test::write_file(dir + "/score.vrel", std::string("proc pelkanor inmodel=") + model +
                                                  ";\n  score data=short out=s;\nrun;\n");
    const qor_test::RunResult r = qor_test::run_vrel("--work " + dir + " " + dir + "/score.vrel");
    EXPECT_EQ(r.exit_status, 2) << model << "\n" << r.err;
    const bool sound = std::string(model) == "mb";
    EXPECT_EQ(r.err.find("short.csv") != std::string::npos, sound) << model << "\n" << r.err;
    EXPECT_EQ(r.err.find(damaged) != std::string::npos, !sound) << model << "\n" << r.err;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
