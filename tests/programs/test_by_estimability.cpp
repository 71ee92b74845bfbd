// BY groups whose groups have different empty settings, under EFFECT, REF
// and GLM coding and for binary, cumulative and generalized-logit responses:
// an empty first CLASS level in one group only (every frequency of c = p is 0
// in g1, none in g2), and an empty interaction cell that differs between the
// groups (a = 1, b = 1 in g1; a = 0, b = 1 in g2), so that each group's
// stored dependencies must be its own. The fitting step has an LSMEANS
// statement and the INEST= step none, so only the first builds the group's
// column tables for post-fitting use: the column of an empty level must be
// the one fixed at 0 in both, so that the OUTEST= data set reads back as
// INEST= of the same model. Every channel (OUTPUT, SCORE, INMODEL= scoring,
// OUTPUT of the INEST= step) gives each group's own fit: R on the group's
// used rows (tests/reference/by_estimability_reference.R, its output beside
// it), missing at a group's empty setting and a value at the same setting of
// the other group.
#include <cmath>
#include <filesystem>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

struct Csv : qor_test::CsvData {
  std::string at(size_t row, const std::string& name) const {
    for (size_t i = 0; i < header.size(); ++i)
      if (header[i] == name) return row < rows.size() && i < rows[row].size() ? rows[row][i] : "";
    ADD_FAILURE() << "no column " << name;
    return "";
  }
};

bool missing_text(const std::string& v) { return v.empty() || v[0] == '.'; }

// R's probabilities of one data row (0-based): P(yb=1) of glm, then
// P(y=1..3) of polr, then P(y=1..3) of multinom; empty: not estimable.
struct Expected {
  size_t row;
  std::vector<double> p;
};

// ## row lines of by_estimability_reference.out (FREQ f2).
const std::vector<Expected> kLevelRows = {
    {0, {0.549125244335, 0.483283225442, 0.417367514087, 0.0993492604714, 0.452311542554, 0.510008119985, 0.0376803374613}},
    {1, {}},
    {4, {0.752525682887, 0.177546452249, 0.499079370253, 0.323374177497, 0.261833608624, 0.350667657366, 0.387498734009}},
    {60, {0.741266169488, 0.225812448759, 0.317328564153, 0.456858987088, 0.2623858296, 0.266763993639, 0.470850176761}},
    {61, {0.474645550716, 0.582933815976, 0.267744650986, 0.149321533038, 0.499041613914, 0.397598820871, 0.103359565214}},
    {63, {0.473398214864, 0.487670772592, 0.307401665115, 0.204927562293, 0.533593265475, 0.272671636472, 0.193735098053}},
};

// ## f3 row lines (FREQ f3).
const std::vector<Expected> kCellRows = {
    {2, {0.666666562922, 0.350176585402, 0.42537636476, 0.224447049839, 0.348377410594, 0.482351226234, 0.169271363171}},
    {3, {}},
    {60, {0.760375470221, 0.304287639051, 0.350200009673, 0.345512351276, 0.241179418648, 0.471854750629, 0.286965830723}},
    {62, {}},
    {63, {0.744649886156, 0.282519707877, 0.347846931041, 0.369633361082, 0.256855023451, 0.415016445711, 0.328128530838}},
};

// The empty settings: the FREQ variable, CLASS variables, MODEL effects, a
// post-fitting statement, R's rows, and whether g1's c = p columns are the
// ones fixed at 0 under EFFECT coding.
struct Setting {
  const char* name;
  const char* freq;
  const char* classes;
  const char* effects;
  const char* postfit;
  const std::vector<Expected>* rows;
  bool empty_level;
};

const Setting kSettings[] = {
    {"empty first level in g1", "f2", "c", "c x", "lsmeans c / at x=0;", &kLevelRows, true},
    {"different empty cells", "f3", "a b", "a b a*b x", "lsmeans a*b / at x=0;", &kCellRows, false},
};

struct Response {
  const char* name;
  const char* model;       // response and options of MODEL
  std::vector<int> levels; // response levels whose probability is checked
  size_t first;            // position of the first of them in an Expected row
};

const Response kResponses[] = {
    {"binary", "yb(event='1') = $ / gconv=1e-12", {1}, 0},
    {"cumulative", "y = $ / gconv=1e-12", {1, 2, 3}, 1},
    {"generalized logit", "y = $ / link=glogit gconv=1e-12", {1, 2, 3}, 4},
};

const char* const kCodings[] = {"effect", "ref", "glm"};

// One empty setting, response and coding: every channel against R.
void check_channels(const Setting& set, const Response& r, const char* coding) {
  namespace fs = std::filesystem;
  const std::string what = std::string(set.name) + ", " + r.name + " param=" + coding;
  std::string model = r.model;
  model.replace(model.find('$'), 1, set.effects);
  std::string restart = model;
  restart.replace(restart.find("gconv=1e-12"), 11, "maxiter=0");
  const std::string fit = std::string(" by g;\n freq ") + set.freq + ";\n class " + set.classes + " / param=" +
                          coding + ";\n";
  const std::string program =
      "proc pelkanor data=by_estimability outest=e outmodel=m;\n" + fit + " model " + model + ";\n " +
      set.postfit + "\n output out=o predprobs=individual;\n score data=by_estimability out=s;\nrun;\n"
      "proc pelkanor inmodel=m;\n by g;\n score data=by_estimability out=si;\nrun;\n"
      "proc pelkanor data=by_estimability inest=e outest=e2;\n" + fit + " model " + restart +
      ";\n output out=o2 predprobs=individual;\nrun;\n";
  const std::string work = qor_test::make_temp_dir();
  fs::copy_file(std::string(QOR_SOURCE_DIR) + "/tests/programs/data/by_estimability.csv",
                work + "/by_estimability.csv");
  qor_test::write_file(work + "/prog.vrel", program);
  const qor_programs::Report rep = qor_programs::run_with_report(work + "/prog.vrel", work, work + "/r.json");
  EXPECT_EQ(rep.exit_status, 0) << what << "\n" << rep.log;
  EXPECT_EQ(rep.log.find("WARNING"), std::string::npos) << what << "\n" << rep.log;
  Csv sets[6];
  const char* names[6] = {"o", "s", "si", "o2", "e", "e2"};
  for (int i = 0; i < 6; ++i) {
    const std::string path = work + "/" + names[i] + ".csv";
    ASSERT_TRUE(fs::exists(path)) << what << ": no " << names[i] << "\n" << rep.log;
    sets[i] = {qor_test::read_csv(path)};
  }
  fs::remove_all(work);

  // Each group's probabilities, in every channel; OUTPUT writes one row
  // per response function (the same PREDPROBS= on each).
  for (int i = 0; i < 4; ++i) {
    const Csv& t = sets[i];
    const bool output = names[i][0] == 'o';
    ASSERT_EQ(t.rows.size() % 120, 0u) << what << " " << names[i];
    const size_t per = t.rows.size() / 120;
    for (const Expected& e : *set.rows) {
      for (size_t l = 0; l < r.levels.size(); ++l) {
        const std::string column = (output ? "IP_" : "P_") + std::to_string(r.levels[l]);
        const std::string cell = t.at(e.row * per, column);
        const std::string where = what + " " + names[i] + " row " + std::to_string(e.row + 1) + " " + column;
        if (e.p.empty()) {
          EXPECT_TRUE(missing_text(cell)) << where << ": " << cell;
          continue;
        }
        ASSERT_FALSE(missing_text(cell)) << where;
        EXPECT_NEAR(std::stod(cell), e.p[r.first + l], 1e-6) << where;
      }
    }
  }
  // The OUTEST= data set read back as INEST= (no iteration) gives the
  // same estimates and log likelihood.
  const Csv& e = sets[4];
  const Csv& e2 = sets[5];
  ASSERT_EQ(e.header, e2.header) << what;
  ASSERT_EQ(e.rows.size(), e2.rows.size()) << what;
  for (size_t row = 0; row < e.rows.size(); ++row)
    for (const std::string& column : e.header) {
      if (column == "_STATUS_") continue;
      const std::string a = e.at(row, column), b = e2.at(row, column);
      if (missing_text(a) || missing_text(b) || column == "g" || column[0] == '_') {
        if (column != "_LNLIKE_") {
          EXPECT_EQ(a, b) << what << " OUTEST row " << row << " " << column;
          continue;
        }
      }
      EXPECT_NEAR(std::stod(b), std::stod(a), 1e-7 * std::max(1.0, std::fabs(std::stod(a))))
          << what << " OUTEST row " << row << " " << column;
    }
  // Under EFFECT coding the column of the empty level is the one fixed
  // at 0 in g1, in the step with a post-fitting statement and in the
  // one without.
  if (set.empty_level && std::string(coding) == "effect")
    for (const Csv* t : {&e, &e2})
      for (size_t row = 0; row < t->rows.size(); ++row) {
        if (t->at(row, "g") != "g1") continue;
        for (const std::string& column : t->header) {
          if (column.rfind("cp", 0) == 0) {
            EXPECT_EQ(std::stod(t->at(row, column)), 0.0) << what << " " << column;
          }
        }
      }
}

// One test per setting, response and coding.
class ByEstimability : public ::testing::TestWithParam<std::tuple<size_t, size_t, size_t>> {};

TEST_P(ByEstimability, EmptySettingsDifferingBetweenGroupsEveryChannel) {
  const auto [set, response, coding] = GetParam();
  check_channels(kSettings[set], kResponses[response], kCodings[coding]);
}

INSTANTIATE_TEST_SUITE_P(Codings, ByEstimability,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kSettings)),
                                            ::testing::Range<size_t>(0, std::size(kResponses)),
                                            ::testing::Range<size_t>(0, std::size(kCodings))),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, size_t, size_t>>& info) {
                           std::string name = std::string(kSettings[std::get<0>(info.param)].name) + " " +
                                              kResponses[std::get<1>(info.param)].name + " " +
                                              kCodings[std::get<2>(info.param)];
                           return qor_test::param_name(name);
                         });

}  // namespace
