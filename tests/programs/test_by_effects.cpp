// Constructed effects fitted in BY groups whose levels differ from the
// whole data set's (or whose lag WITHIN values repeat across groups): each group's estimates (R: each group fitted apart,
// tests/reference/by_effects_reference.R), the column labels beside them
// and the OUTEST= row, where every estimate sits under its own column and
// the columns the group lacks are missing.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/programs/program_support.h"
#include "tests/support/host_fixture.h"

namespace {

using qor_programs::number;
using qor_programs::Report;
using qor_programs::text;

struct WorkRun {
  Report report;
  std::string work;
};

// Runs a program of this folder on copies of the named data sets, so that
// the data sets it writes land in a temporary WORK directory.
WorkRun run_in_work(const std::string& program, const std::vector<std::string>& data) {
  WorkRun run;
  run.work = qor_test::make_temp_dir();
  const std::string root = QOR_SOURCE_DIR;
  for (const auto& name : data)
    std::filesystem::copy_file(root + "/tests/programs/data/" + name + ".csv", run.work + "/" + name + ".csv");
  run.report = qor_programs::run_with_report(root + "/" + program, run.work, run.work + "/report.json");
  return run;
}

// A written CSV data set as one map of column name to cell per row.
std::vector<std::map<std::string, std::string>> read_rows(const std::string& path) {
  const qor_test::CsvData csv = qor_test::read_csv(path);
  std::vector<std::map<std::string, std::string>> rows;
  for (const auto& line : csv.rows) {
    std::map<std::string, std::string> row;
    for (size_t j = 0; j < csv.header.size() && j < line.size(); ++j) row[csv.header[j]] = line[j];
    rows.push_back(row);
  }
  return rows;
}

double cell(const std::map<std::string, std::string>& row, const std::string& name) {
  const auto it = row.find(name);
  if (it == row.end()) {
    ADD_FAILURE() << "no column " << name;
    return NAN;
  }
  return it->second == "." ? NAN : std::stod(it->second);
}

struct Parameter {
  const char* label;  // ClassVal0 of the row
  const char* outest; // the OUTEST= column
  double estimate;    // NaN: the group has no such parameter
};

TEST(ByGroupEffects, CollectionAndMultimemberEstimatesKeepTheirColumns) {
  const WorkRun run = run_in_work("tests/programs/by_effects.vrel", {"by_collection", "by_multimember"});
  const Report& r = run.report;
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 6u) << r.log;

  // by_effects_reference.R: polr (signs reversed) on group 1, glm on group 2.
  const std::vector<std::vector<Parameter>> collection = {
      {{"x", "ccx", 0.02075816844802}, {"a:p", "cca_p", -0.0671917900546418}, {"a:q", "cca_q", 0.250018093981934}},
      {{"x", "ccx", -0.815481227115792}, {"a:p", "cca_p", -0.657802433149585}, {"", "cca_q", NAN}}};
  const std::vector<std::vector<Parameter>> multimember = {
      {{"a", "mma", 0.807056311913889}, {"b", "mmb", 0.366679814385371}, {"c", "mmc", 0.194696103528004}},
      {{"a", "mma", -0.477489697637011}, {"b", "mmb", -0.584764000283444}, {"", "mmc", NAN}}};
  const auto coll = read_rows(run.work + "/by_coll.csv");
  const auto mm = read_rows(run.work + "/by_mm.csv");
  ASSERT_EQ(coll.size(), 2u);
  ASSERT_EQ(mm.size(), 2u);
  for (size_t g = 0; g < 2; ++g) {
    const std::string what = "group " + std::to_string(g + 1);
    const auto& pe = *estimates[g];
    const size_t first = g == 0 ? 2 : 1;  // group 2 has one response level fewer
    size_t row = first;
    for (const Parameter& p : collection[g]) {
      if (std::isnan(p.estimate)) {
        EXPECT_TRUE(std::isnan(cell(coll[g], p.outest))) << what << " " << p.outest;
        continue;
      }
      EXPECT_EQ(text(pe, row, "ClassVal0"), p.label) << what;
      EXPECT_NEAR(number(pe, row, "Estimate"), p.estimate, 1e-6) << what << " " << p.label;
      EXPECT_NEAR(cell(coll[g], p.outest), p.estimate, 1e-6) << what << " " << p.outest;
      ++row;
    }
    const auto& pm = *estimates[2 + g];
    row = 1;
    for (const Parameter& p : multimember[g]) {
      if (std::isnan(p.estimate)) {
        EXPECT_TRUE(std::isnan(cell(mm[g], p.outest))) << what << " " << p.outest;
        continue;
      }
      EXPECT_EQ(text(pm, row, "ClassVal0"), p.label) << what;
      EXPECT_NEAR(number(pm, row, "Estimate"), p.estimate, 1e-6) << what << " " << p.label;
      EXPECT_NEAR(cell(mm[g], p.outest), p.estimate, 1e-6) << what << " " << p.outest;
      ++row;
    }
    // The union's last level d is aliased with the intercept: 0 in both groups.
    EXPECT_EQ(cell(mm[g], "mmd"), 0) << what;
    // Spline columns are labelled 1 to 6 in every group.
    const auto& ps = *estimates[4 + g];
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(text(ps, first + k - 1, "ClassVal0"), std::to_string(k)) << what;
  }
  std::filesystem::remove_all(run.work);
}

// The same WITHIN values and periods in both groups: each group has its own
// lag table (R: the lagged columns built per group and fitted by glm).
TEST(ByGroupEffects, LagEffectsHaveATablePerGroup) {
  const Report r = qor_programs::run_program("tests/programs/by_lag.vrel", "tests/programs/data");
  ASSERT_EQ(r.exit_status, 0) << r.log;
  const auto estimates = r.tables("ParameterEstimates");
  ASSERT_EQ(estimates.size(), 2u) << r.log;
  const std::vector<std::vector<double>> want = {{-1.02961941718116, 1.18377009700842},
                                                 {1.01160091167848, -1.01160091167848, -1.29928298413026}};
  const std::vector<std::vector<std::string>> labels = {{"a"}, {"a", "b"}};
  for (size_t g = 0; g < 2; ++g) {
    const auto& pe = *estimates[g];
    ASSERT_EQ(pe["rows"].size(), want[g].size()) << g;
    for (size_t i = 0; i < want[g].size(); ++i)
      EXPECT_NEAR(number(pe, i, "Estimate"), want[g][i], 1e-6) << "group " << g + 1 << " row " << i;
    for (size_t i = 0; i < labels[g].size(); ++i) EXPECT_EQ(text(pe, i + 1, "ClassVal0"), labels[g][i]) << g;
  }
}

}  // namespace
