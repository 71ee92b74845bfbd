// End-to-end test of the OUTROC= data set: vrel writes the ROC points of the
// low-birth-weight model into a temporary WORK library, and the points are
// compared with pROC's coordinates of the glm probabilities
// (tests/reference/roc_reference.R, output in roc_reference.out).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/host_fixture.h"

namespace {

// Rows of a CSV file with a header row, as numbers by column name.
struct Csv {
  // Cell c of a row belongs to names[c]. Nothing checks that a row is as long as the header, so a
  // short row shows up only when at() reaches past its end and throws.
  std::vector<std::string> names;
  std::vector<std::vector<double>> rows;
  // The first matching name wins. An unknown name records a failure without stopping the test, and
  // the NAN returned then fails the caller's comparison too.
  double at(size_t row, const std::string& name) const {
    for (size_t c = 0; c < names.size(); ++c)
      if (names[c] == name) return rows.at(row).at(c);
    ADD_FAILURE() << "no column " << name;
    return NAN;
  }
};

Csv read_csv(const std::string& text) {
  Csv csv;
  std::istringstream in(text);
  std::string line;
  // Splitting is at bare commas, without quoting. An empty last cell is dropped: "1,2," gives two
  // cells.
  auto split = [](const std::string& l) {
    std::vector<std::string> out;
    std::stringstream s(l);
    std::string cell;
    while (std::getline(s, cell, ',')) out.push_back(cell);
    return out;
  };
  if (std::getline(in, line)) csv.names = split(line);
  while (std::getline(in, line)) {
    std::vector<double> row;
    // std::stod throws on an empty or non-numeric cell, so this reader suits all-numeric files
    // only.
    for (const std::string& cell : split(line)) row.push_back(std::stod(cell));
    csv.rows.push_back(row);
  }
  return csv;
}

TEST(Outroc, PointsAgreeWithPROC) {
  const std::string work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  const qor_test::RunResult run =
      qor_test::run_vrel("--work " + work + " --lib ex=" + root + "/examples " + root + "/tests/assessment/outroc.vrel");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  ASSERT_TRUE(std::filesystem::exists(work + "/rocpts.csv")) << run.err;
  const Csv roc = read_csv(qor_test::read_file(work + "/rocpts.csv"));
  // The points are in memory by now, so the directory can go before the checks, whatever their
  // outcome.
  std::filesystem::remove_all(work);
  EXPECT_EQ(roc.names, (std::vector<std::string>{"_PROB_", "_POS_", "_NEG_", "_FALPOS_", "_FALNEG_", "_SENSIT_",
                                                  "_1MSPEC_"}));
  // "## birthwt": 178 points, their sums, and five of them.
  ASSERT_EQ(roc.rows.size(), 178u);
  double sens = 0, mspec = 0;
  for (size_t i = 0; i < roc.rows.size(); ++i) {
    sens += roc.at(i, "_SENSIT_");
    mspec += roc.at(i, "_1MSPEC_");
    // 130 events and 59 nonevents in every row.
    EXPECT_EQ(roc.at(i, "_POS_") + roc.at(i, "_FALNEG_"), 130);
    EXPECT_EQ(roc.at(i, "_NEG_") + roc.at(i, "_FALPOS_"), 59);
    // Strict descent also rules out a probability listed twice. The first row has no predecessor
    // to compare with.
    if (i > 0) {
      EXPECT_LT(roc.at(i, "_PROB_"), roc.at(i - 1, "_PROB_"));
    }
  }
  // The reference sums are printed to about ten decimals, hence a wider tolerance than for the
  // single points below.
  EXPECT_NEAR(sens, 98.1461538462, 1e-9);
  EXPECT_NEAR(mspec, 65.813559322, 1e-9);
  // Points are numbered from 1. Point 1 has one of the 130 events, 1/130 = 0.00769, and no false
  // positive; point 50 has 46/130 = 0.3538 and 4/59 = 0.0678.
  const struct {
    size_t point;
    double sens, mspec;
  } points[] = {{1, 0.00769230769231, 0},
                {2, 0.0153846153846, 0},
                {50, 0.353846153846, 0.0677966101695},
                {100, 0.638461538462, 0.35593220339},
                {178, 1, 1}};
  for (const auto& p : points) {
    EXPECT_NEAR(roc.at(p.point - 1, "_SENSIT_"), p.sens, 1e-11) << p.point;
    EXPECT_NEAR(roc.at(p.point - 1, "_1MSPEC_"), p.mspec, 1e-11) << p.point;
  }
}

// "## outroc curves": every curve's points follow the model's, named by
// their label in _SOURCE_ (a character column, read here by position).
TEST(Outroc, RocStatementCurvesAreNamedInSource) {
  const std::string work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  const qor_test::RunResult run = qor_test::run_vrel("--work " + work + " --lib ex=" + root + "/examples " + root +
                                                     "/tests/assessment/outroc_curves.vrel");
  ASSERT_EQ(run.exit_status, 0) << run.err;
  std::istringstream in(qor_test::read_file(work + "/curves.csv"));
  std::filesystem::remove_all(work);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "_SOURCE_,_PROB_,_POS_,_NEG_,_FALPOS_,_FALNEG_,_SENSIT_,_1MSPEC_");
  // The zero initializers matter: sums[label] creates the entry at a curve's first row, and adding
  // starts from there.
  struct Sums {
    int points = 0;
    double sens = 0, mspec = 0;
  };
  std::map<std::string, Sums> sums;
  std::vector<std::string> order;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) cells.push_back(cell);
    // With _SOURCE_ in front, _SENSIT_ is cell 6 and _1MSPEC_ cell 7; the count guards these fixed
    // positions.
    ASSERT_EQ(cells.size(), 8u) << line;
    // A label is added only when it differs from the previous row's, so a curve whose rows were
    // interrupted by another's would appear twice and fail the comparison of the order.
    if (order.empty() || order.back() != cells[0]) order.push_back(cells[0]);
    Sums& t = sums[cells[0]];
    ++t.points;
    t.sens += std::stod(cells[6]);
    t.mspec += std::stod(cells[7]);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"Model", "age only", "lwt"}));
  const struct {
    const char* source;
    int points;
    double sens, mspec;
  } expected[] = {{"Model", 171, 91.4153846154, 65.6101694915},
                  {"age only", 24, 10.6, 9.30508474576},
                  {"lwt", 75, 35.3, 28.5423728814}};
  for (const auto& e : expected) {
    // A label absent from the file gets a zero entry here, so it is reported as 0 points.
    EXPECT_EQ(sums[e.source].points, e.points) << e.source;
    EXPECT_NEAR(sums[e.source].sens, e.sens, 1e-9) << e.source;
    EXPECT_NEAR(sums[e.source].mspec, e.mspec, 1e-9) << e.source;
  }
}

}  // namespace
